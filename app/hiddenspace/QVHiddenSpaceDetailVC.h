// One folder of the hidden space as a paged table (folders before files, a load-more row), with the
// select-all box, double-click to open a folder (at most one opening a second) and the calls to its
// delegate: selection kind and loading. Pages come from the hidden-space listing of the storage service;
// the rows and their paging are QVFileListing's, so a reply answers only the latest request and the next
// page starts at the device's offset. Each page is a job run through the list's state: the indicator shows
// only while one runs, an empty folder draws its picture with words, a failed one its reason with "Try
// again". The operations announce the folders they changed, and the list asks its rows again whenever
// this program changed the folder it shows (at once when shown, else when it next shows).
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

#include "hiddenspace/QVHiddenSpaceCell.h"
#include "jobs/QVListState.h"
#include "listing/QVFileListModel.h"
#include "listing/QVFileListing.h"
#include "model/QVNasResponseInfo.h"
#include "operations/QVMediaOpener.h"
#include "operations/QVOperateCopyToManage.h"
#include "platform/Scheduler.h"
#include "views/BaseViewController.h"
#include "views/QVListStateView.h"
#include "views/QVRefreshTableView.h"
#include "views/QVSelectPathWindowController.h"
#include "views/QVSetWindowController.h"

class QVHiddenSpaceDetailVC;

// What a browser tells its delegate; a browser forwards its child's calls to its own delegate.
struct QVHiddenSpaceViewControllerTableViewSelectedRowDelegate {
    virtual ~QVHiddenSpaceViewControllerTableViewSelectedRowDelegate() = default;
    virtual void hiddenSpaceTableViewSelectedRowWithType(uint64_t type) = 0;
    virtual void hiddenSpaceTableViewIsLoadingDataWithIsFinished(bool finished) = 0;
    virtual void hiddenSpaceTableViewWillRename() = 0;
    virtual void hiddenSpaceTableViewDidFinishedRename() = 0;
    // A browser for an opened folder has been made (the lock screen stacks it and adds its breadcrumb).
    virtual void hiddenSpaceFileControllerDidPush(QVHiddenSpaceDetailVC *browser) = 0;
};

class QVHiddenSpaceDetailVC : public BaseViewController,
                              public QVRefreshTableViewDelegate,
                              public QVHiddenSpaceViewControllerTableViewSelectedRowDelegate,
                              public DidClickedHiddenSpaceFileNameCellChexboxDelegate {
    Q_OBJECT
  public:
    static constexpr int64_t kLoadMoreDelayMs = 500;
    static constexpr int64_t kOpenGuardMs = 1000;

    explicit QVHiddenSpaceDetailVC(QVFileInfoPtr folder, QWidget *parent = nullptr);
    ~QVHiddenSpaceDetailVC() override;

    void viewDidLoad() override;
    const QVFileInfoPtr &globalFileInfo() const { return m_listing->folder(); }
    void setSelectedDelegate(QVHiddenSpaceViewControllerTableViewSelectedRowDelegate *d) { m_delegate = d; }
    // Start 0 reloads; any other start asks for the next page.
    void loadFileListWithStartIndex(int64_t start);
    // Asks the rows again without the indicator, keeping the scroll position and the marked rows where
    // their entries remain (after this program changed the folder, and the refresh key).
    Q_SLOT void refreshList();
    // The browser goes away (the lock screen's breadcrumb).
    void dismiss();
    void clearSeletedRows();
    // Opens the folder of that row in a new browser; false when refused (not a folder, or within a second
    // of the last opening).
    bool openFolderAtRow(int row);

    QVFileListing &listing() { return *m_listing; }
    QVFileListModel *model() const { return m_model; }
    QVRefreshTableView *tableView() const { return m_table; }
    QCheckBox *selectAllButton() const { return m_all; }
    bool isShowingEmptyPicture() const {
        return m_state && m_state->state() == QVListState::State::Empty && m_stateView->isVisible();
    }
    QVListState *listState() const { return m_state; }
    QVListStateView *listStateView() const { return m_stateView; }
    // The loading indicator is visible (the browser's own bubbles, driven by the list's state).
    QList<int> selectedRows() const;

    // The context menu as it would open on that row (-1: empty space); shown at `globalPos` unless null.
    QMenu *menuForRow(int row, const QPoint *globalPos = nullptr);
    // The menu's actions; `clickedRow` -1 acts on the marked rows (the lock screen's tool bar).
    void menuDownloadItemAction(int clickedRow = -1);
    void menuDeleteItemAction(int clickedRow = -1);
    // Opens the picker for the rows acted on: out of the hidden space into the private space, or to
    // another folder of the hidden space. What the picker shows is what moves.
    void menuMoveOutItemAction(int clickedRow = -1);
    void menuMoveWithinItemAction(int clickedRow = -1);
    void menuRenameItemAction(int clickedRow = -1);
    // Downloads the entries of the rows into `folder` (files only: folders of the hidden space are
    // refused with a message); deletes them after the confirmation; renames one to `typed`.
    void startMenuDownloadTask(const QList<int> &rows, const QString &folder);
    void startDeleteTask(const QList<int> &rows);
    void renameRow(int row, const QString &typed);
    // The rename question while it is open.
    QInputDialog *renameQuestion() const { return m_renameQuestion; }
    // Moves the entries into `target` with the move operation (progress overlay with a cancel button);
    // the moved ones leave every list. `replace`: names the user agreed to replace at the target.
    void moveFileOperateWithPathInfo(const QVNasPathInfoPtr &target, const QList<QVFileInfoPtr> &entries,
                                     const QStringList &replace = {});
    QVSelectPathWindowController *selectPathWindowCtrl() const { return m_selectPathWindowCtrl; }
    // The download-folder window while it is open (asked when no folder is remembered).
    QVSetWindowController *setWindowController() const { return m_setWindowController; }
    QVCopyMoveJob *currentMove() const { return m_move.data(); }
    bool isRenaming() const { return m_isRenaming; }
    // The text of the last notice shown (or of the report of a move that left items behind).
    QString lastNotice() const { return m_lastNotice; }
    // That report while it is open.
    QMessageBox *report() const { return m_report; }
    // Where the rename asks for the new name and the download for its folder (tests and the gallery
    // answer without a dialog). Null: the dialogs.
    static void setNameAsker(std::function<std::optional<QString>(const QString &current)> asker);
    static void setFolderAsker(std::function<QString()> asker);

    // Where pages come from: the storage service unless replaced (the gallery and benchmarks answer from
    // memory). The answer may come on any thread.
    using PageSource = QVFileListing::PageSource;
    static void setPageSource(PageSource source);  // null: the storage service again

    // The name cells' check boxes and hover buttons (rows outside the list are ignored).
    void didClickedHiddenSpaceFileNameCellChexboxWithState(bool marked, int row) override;
    void fileCellHiddenSpaceOperationMenuType(unsigned operation, int row) override;
    QVHiddenSpaceCell *nameCell() const { return m_cell; }
    // The viewers opened from this folder.
    QVMediaOpener *media() const { return m_media; }
    // A double click (or Return): a folder opens in a new browser, a picture, music or video in its viewer.
    void openRow(int row);
    // Backspace or Alt+Up in the list: the lock screen goes up one level.
    std::function<void()> goToParent;
    // Asks the thumbnail library for the pictures and videos in view that have none in the hidden
    // partition yet (each once per browser).
    void requestVisibleThumbnails();
    void dropThumbnailRequests();  // this list's thumbnail requests, and what it remembers of them

    // QVRefreshTableViewDelegate
    void refreshViewDidLoading(QVRefreshTableView *view) override;

    // Forwarded from an opened folder's browser.
    void hiddenSpaceTableViewSelectedRowWithType(uint64_t type) override;
    void hiddenSpaceTableViewIsLoadingDataWithIsFinished(bool finished) override;
    void hiddenSpaceTableViewWillRename() override;
    void hiddenSpaceTableViewDidFinishedRename() override;
    void hiddenSpaceFileControllerDidPush(QVHiddenSpaceDetailVC *browser) override;

  protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    // Renames `entry` as typed (nothing when not typed or gone from the list).
    void answerRename(const QVFileInfoPtr &entry, const std::optional<QString> &typed);
    void send(const std::optional<QVFileListRequest> &request, QVListState::Kind kind);
    void handleReply(int64_t code, const QVFilePage &page, QVListState::Kind kind);
    void selectionChanged();
    void updateEmptyPicture();
    void notice(const QString &key);
    void startMove(bool out, const QList<int> &rows);
    void askFolderAndDownload(const QList<int> &rows);
    void askFolderAndDownloadEntries(const QList<QVFileInfoPtr> &entries);
    void downloadEntries(const QList<QVFileInfoPtr> &entries, const QString &folder);
    void confirmDelete(const QList<int> &rows);
    void hoverRow(int row);
    QList<QVFileInfoPtr> entriesOf(const QList<int> &rows) const;

    std::unique_ptr<QVFileListing> m_listing;
    QVFileListModel *m_model = nullptr;
    QVHiddenSpaceCell *m_cell = nullptr;
    QVMediaOpener *m_media = nullptr;
    QSet<QString> m_askedThumbnails;
    QVRefreshTableView *m_table = nullptr;
    QCheckBox *m_all = nullptr;
    QVListState *m_state = nullptr;
    QVListStateView *m_stateView = nullptr;
    bool m_staleWhileHidden = false;
    QVHiddenSpaceViewControllerTableViewSelectedRowDelegate *m_delegate = nullptr;
    plat::TimerHandle m_loadMore;
    plat::TimerHandle m_openGuard;
    QMenu *m_menu = nullptr;
    QAction *m_downloadItem = nullptr, *m_moveOutItem = nullptr, *m_moveWithinItem = nullptr;
    QAction *m_deleteItem = nullptr, *m_renameItem = nullptr;
    QPointer<QVSelectPathWindowController> m_selectPathWindowCtrl;
    QPointer<QVSetWindowController> m_setWindowController;
    QPointer<QMessageBox> m_report;
    QPointer<QInputDialog> m_renameQuestion;
    QPointer<QVCopyMoveJob> m_move;
    int m_menuRow = -1;
    bool m_isRenaming = false;
    QString m_lastNotice;
};
