// The recycle-bin tab: the bin's entries page by page (name with thumbnail, size, remaining time), check
// boxes, a context menu and hover buttons per row, and the top bar's restore, delete, empty and refresh.
// Restore and delete work on the right-clicked row, the selection or a hover button's row; emptying
// shows how it went, then the list follows the device. Every request is a job: the list's state (loading,
// filled, empty with its words, failed with "Try again") and its indicator follow the page jobs alone, and
// the operations announce the folders they changed. The list asks its shown entries again whenever this
// program changed a folder (a delete fills the bin, a restore empties it), at once when shown, else when
// it next shows.
#pragma once

#include <QCheckBox>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <functional>
#include <memory>

#include "jobs/QVListState.h"
#include "jobs/QVRequestJob.h"
#include "model/QVNasResponseInfo.h"
#include "platform/Scheduler.h"
#include "recycle/QVRecycleCell.h"
#include "recycle/logic/QVRecycleListModel.h"
#include "recycle/logic/QVRecycleListing.h"
#include "tools/QVResultCodes.h"
#include "views/BaseViewController.h"
#include "views/QVListStateView.h"
#include "views/QVRefreshTableView.h"

class QVRecycleViewController : public BaseViewController, public QVRefreshTableViewDelegate {
    Q_OBJECT
  public:
    static constexpr int64_t kLoadMoreDelayMs = 500;
    static constexpr int32_t kNoSpaceCode = kQVNoUserSpaceCode;

    explicit QVRecycleViewController(QWidget *parent = nullptr);
    ~QVRecycleViewController() override;

    void viewDidLoad() override;
    // Reloads from the first page.
    void loadDataWithStartIndex(int32_t start);
    void refreshButtonAction() { loadDataWithStartIndex(0); }
    // Asks the shown entries again without the indicator, keeping the scroll position and the selection
    // where the entries remain (after this program changed a folder, and the refresh key).
    Q_SLOT void refreshList();

    // The actions of the top bar and the menu. `clickedRow` is the right-clicked row (-1: none).
    void recycleSomeFilesAction(int clickedRow = -1);
    void deleteSomeFilesAction(int clickedRow = -1);
    void clearRecycleBinAction();
    // A hover button of a row: 0 restore, 1 delete.
    void recycleCellOperationMenuType(int type, int row);
    // The context menu as it would open on that row (-1: empty space); shown at `globalPos` unless null.
    QMenu *menuForRow(int row, const QPoint *globalPos = nullptr);

    QVRecycleListing &listing() { return m_listing; }
    QVRecycleListModel *model() const { return m_model; }
    QVRefreshTableView *tableView() const { return m_table; }
    QList<int> selectedRows() const;
    int hoverRow() const { return m_hoverRow; }
    bool isShowingEmptyPicture() const {
        return m_state && m_state->state() == QVListState::State::Empty && m_stateView->isVisible();
    }
    QVListState *listState() const { return m_state; }
    QVListStateView *listStateView() const { return m_stateView; }
    // The loading indicator is visible (the page's own bubbles, driven by the list's state).
    QPushButton *restoreButton() const { return m_restore; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *emptyButton() const { return m_empty; }
    QCheckBox *headerCheckBox() const { return m_all; }
    // The confirmation sheet on screen, if any.
    QMessageBox *confirmation() const { return m_confirm; }

    // Where pages come from: the storage service unless replaced (the gallery and benchmarks answer from
    // memory). The answer may come on any thread.
    using PageSource = std::function<void(const QVRecyclePageRequest &request,
                                          std::function<void(const QVNasResponseInfoPtr &)>)>;
    static void setPageSource(PageSource source);  // null: the storage service again

    // QVRefreshTableViewDelegate
    void refreshViewDidLoading(QVRefreshTableView *view) override;
    void setTableViewIsScrollAnimated(bool isScrollAnimated, const QRectF &endRect) override;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    void send(const QVRecyclePageRequest &request, QVListState::Kind kind);
    void handlePage(uint64_t generation, int64_t code, const QVRecyclePage &batch, QVListState::Kind kind);
    // The emptying's end: its "please wait" is gone, then its outcome alone, then the list follows.
    void emptyingEnded(int64_t code);
    void selectionChanged();
    void setRowChecked(int row, bool on);
    void checkTopButtonsStatus();
    void checkNoTableData();
    void setHoverRow(int row);
    // Restore (true) or delete for good (false) of the given rows, after the confirmation.
    void confirmAndOperate(const QList<int> &rows, bool restore);
    void operate(const QList<QVNasRecycleFileInfoPtr> &entries, bool restore);
    void operationDone(const QList<QVNasRecycleFileInfoPtr> &entries, bool restore, int64_t code);
    // Runs an operation of the storage service as a job with the progress overlay's fraction.
    QVOperationJob *operationJob(
        std::function<void(std::function<void(const QVNasRequestInfoPtr &, int32_t, int64_t, int64_t)>,
                           std::function<void(const QVNasResponseInfoPtr &)>)>
            start);
    void askConfirmation(const QString &message, std::function<void()> onConfirm);
    void showNotice(const QString &key);
    QPixmap thumbnailForRow(int row);
    void requestThumbnail(int row);
    void requestVisibleThumbnails();
    void dropThumbnailRequests();

    QVRecycleListing m_listing;
    QVRecycleListModel *m_model = nullptr;
    QVRefreshTableView *m_table = nullptr;
    QVRecycleCell *m_cell = nullptr;
    QVListState *m_state = nullptr;
    QVListStateView *m_stateView = nullptr;
    bool m_staleWhileHidden = false;
    QCheckBox *m_all = nullptr;
    QPushButton *m_restore = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_empty = nullptr;
    QPushButton *m_refresh = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_recycleItem = nullptr;
    QAction *m_deleteItem = nullptr;
    int m_menuRow = -1;
    int m_hoverRow = -1;
    bool m_isScrollAnimated = false;
    bool m_pendingLoad = false;
    QPointer<QMessageBox> m_confirm;
    plat::TimerHandle m_loadMore;
    QSet<QString> m_requested;  // thumbnail keys asked for and not answered
    QSet<QString> m_failed;     // thumbnail keys that could not be had (the type icon shows)
    QHash<QString, QPixmap> m_thumbs;
    uint64_t m_thumbEpoch = 0;
};
