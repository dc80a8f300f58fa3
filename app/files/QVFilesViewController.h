// One list of the file browser: the root of the private space (with the public-space row first), a folder
// opened from a list, or search results. The rows and their paging live in QVFileListing and
// QVFileListModel; this view asks the storage service for the pages through list jobs (each page converted
// on the answering thread), shows them in the refreshing table and reports the selection. One QVListState
// per list, driven only by its jobs, decides what is drawn: the loading animation while a reload runs,
// the empty picture with its words, the failure in words with "Try again" (a cut link, a dead device and
// a device that stops answering alike), or the rows. A load-more footer under the rows shows the paging:
// a page under way, the last page, or a failed page with a click to try it again. A change this program
// made to the folder shown (QVFolderChanges) asks the shown pages again, keeping selection and scroll.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <functional>
#include <memory>

#include "jobs/QVListState.h"
#include "listing/QVFileListModel.h"
#include "listing/QVFileListing.h"
#include "model/QVNasResponseInfo.h"
#include "photos/logic/QVNasImageDownLibrary.h"
#include "platform/Scheduler.h"
#include "views/BaseViewController.h"
#include "views/ListKeys.h"
#include "views/QVRefreshTableView.h"

class QVFileActions;
class QVAutoFootRefreshView;
class QVListStateView;

class QVFilesViewController : public BaseViewController,
                              public QVRefreshTableViewDelegate,
                              public QVRefreshableList {
    Q_OBJECT
  public:
    static constexpr int64_t kLoadMoreDelayMs = 500;
    static constexpr int64_t kDoubleClickIntervalMs = 1000;  // a second double click within it is ignored
    static constexpr int64_t kReopenEditorDelayMs = 500;     // after an illegal name
    // The seven actions of the hover menu and the context menu, numbered as the hover menu reports them.
    enum MenuType : uint64_t {
        Download = 0,
        Copy = 1,
        Move = 2,
        Delete = 3,
        Rename = 4,
        HiddenSpace = 5,
        Share = 6
    };

    // `folder` as the list shows it; for a root list, the private space's "/".
    QVFilesViewController(QVFileListing::Kind kind, QVFileInfoPtr folder, QWidget *parent = nullptr);
    ~QVFilesViewController() override;

    void viewDidLoad() override;
    // Reload from the first page; `fromDevice`: its pages are asked of the device whatever the command
    // cache holds.
    void loadData(bool fromDevice = false);
    // F5 and the bar's Refresh: the list asks the device again (a search list searches again).
    void refreshList() override;
    // Asks the pages shown again without the loading animation, keeping the selection and the scroll
    // position where their entries remain (this program changed the folder).
    void refreshShownPages();

    // The top bar (or the list that opened this one): selection type 0/1/2, and loading (false: a
    // further page is asked for, true: a page has arrived).
    std::function<void(uint64_t type)> tableViewSelectedRowWithType;
    std::function<void(bool finished)> tableViewIsLoadingDataWithIsFinished;
    // What those two report, as it is now: the selection's type, and whether a page of rows is under way
    // (a reload or a load-more; a quiet refresh is not). A bar that shows this list again reads them.
    uint64_t selectionType() const;
    bool isLoadingPage() const;
    std::function<void()> tableViewWillRename;
    std::function<void()> tableViewDidFinishedRename;
    // Passes this list's reports on to another list's handlers (a folder list reports to the list that
    // opened it).
    void forwardReportsTo(QVFilesViewController *opener);
    // The load-more footer under the rows (made in viewDidLoad).
    QVAutoFootRefreshView *loadMoreFooter() const { return m_table ? m_table->footer() : nullptr; }
    // Asks again for the page that failed (a failed first page: the whole list). The footer's click.
    void retryFailedPage();

    QVFileListing &listing() { return *m_listing; }
    QVFileListModel *model() const { return m_model; }
    QVRefreshTableView *tableView() const { return m_table; }
    // Delete, download, copy, move, share, the hidden-space move and the viewers (made in viewDidLoad).
    QVFileActions *fileActions() const { return m_fileActions; }
    // The list's state (driven by its jobs) and what draws it when no row is shown.
    QVListState *listState() const { return m_state; }
    QVListStateView *listStateView() const { return m_stateView; }
    bool isShowingEmptyPicture() const { return m_state && m_state->state() == QVListState::State::Empty; }

    // QVRefreshTableViewDelegate
    void refreshViewDidLoading(QVRefreshTableView *view) override;
    // A scroll started (true) or has settled (false, `endRect` the rows in view): every thumbnail request is
    // dropped; once settled, the rows in view ask again.
    void setTableViewIsScrollAnimated(bool isScrollAnimated, const QRectF &endRect) override;
    bool isScrollAnimated() const { return m_isScrollAnimated; }

    // ---- thumbnails ----
    // The rows in view that want a thumbnail ask the image library (not while scrolling or loading a page).
    void requestVisibleThumbnails();
    // A look of requestVisibleThumbnails at the cache is under way.
    bool isLookingForThumbnails() const { return m_lookingForThumbnails; }
    void startRequestThumbnail(const QVFileInfoPtr &entry, int row);
    // Every request of this list goes, and the cache look under way is forgotten.
    void dropThumbnailRequests();
    // A request's outcome; false when the row now shows another entry (nothing changes then).
    bool gridViewReloadDataWithInfo(const QVNasImageDownInfoPtr &info, bool success);

    // ---- opening a folder ----
    // A double click on a folder row makes a folder list for it and announces it with
    // "com.qvNas.filesController.DidPush" (object: the new list, parented to this one until the top bar
    // takes it). Another within kDoubleClickIntervalMs is ignored. The new list, or null.
    QVFilesViewController *tableViewDidClickTwoAction(int row);
    // Ends this list when another controller shows it (the top bar's stack).
    void dismiss();
    // A double click or Return on a row: a folder opens as a list of its own, a file in its viewer.
    void openRow(int row);
    // Backspace or Alt+Up in the list: the top bar goes up one level (none for a root list).
    std::function<void()> goToParent;

    // ---- search (a search list only) ----
    // Searches the session's search key, closing a search still running first.
    void searchLoadData();
    // One batch of results (status 1) or the end (status 2), as the search delivers them.
    void searchBatch(const QList<QVNasFileInfoPtr> &files, int32_t status);

    // Ctrl+A: every row loaded is ticked; while the folder has more to load, a message says how many of
    // the folder's entries that is.
    void selectAllRows();

    // ---- new folder and rename in place ----
    void addNewFolderOperation();
    // Opens the name editor of that row (the file actions' rename starts here).
    void beginRename(int row);
    // The end of the name editor's editing (Return or focus lost).
    void controlTextDidEndEditing();
    // Escape in the name editor: nothing is sent; a new folder's row goes, a rename keeps the old name.
    void cancelNameEditing();
    // Finds the first free folder name from `count` upwards, at most filenaming::kFreeNameTries
    // candidates; `completion` gets the name, or a null string when none was free.
    void startAutoRenameFolderName(const QString &name, int count,
                                   std::function<void(const QString &)> completion);
    QLineEdit *nameEditor() const { return m_editor; }
    bool isEditingName() const { return m_editor != nullptr && m_editor->isVisible(); }
    bool isCreatingDir() const { return m_isCreatingDir; }
    bool isRenaming() const { return m_isRenaming; }
    // The text key of the last brief message shown (tests and the gallery read it).
    QString lastMessageKey() const { return m_lastMessageKey; }

    // ---- hover menu and context menu ----
    // The one place a chosen action arrives, from the hover menu, the context menu or the top bar: rename
    // is handled here, every other type goes to the action handler.
    void fileCellOperationMenuType(uint64_t type, int row);
    // A context-menu or top-bar action: on the clicked row (-1: none) or the selection, by the file actions'
    // rules; with a handler set, only reported to it (row -1), rename excepted.
    void performMenuAction(uint64_t type, int clickedRow);
    // The file actions: receive every chosen action but rename (the row is -1 for the selection).
    std::function<void(uint64_t type, int row)> fileActionHandler;
    // The context menu of a right click on `clickedRow`, built without being shown.
    QMenu *buildContextMenu(int clickedRow);
    // The hover menu over `row`'s name cell (-1: none); shown only on an unselected entry row.
    void hoverRow(int row);
    int hoveredRow() const { return m_hoverRow; }
    QWidget *hoverMenu() const { return m_hoverMenu; }

    // Where pages come from: the storage service unless replaced (the gallery and benchmarks answer from
    // memory). The answer may come on any thread.
    using PageSource = QVFileListing::PageSource;
    static void setPageSource(PageSource source);  // null: the storage service again
    // Where search results come from, likewise: `batch` for each batch (status 1) and the end (2), then
    // `end` with the search's result code. Any thread.
    using SearchSource = std::function<void(
        const QString &key, std::function<void(const QList<QVNasFileInfoPtr> &, int32_t)> batch,
        std::function<void(int64_t code)> end)>;
    static void setSearchSource(SearchSource source);  // null: the storage service again

    // The public-space row of a root list.
    static QVFileInfoPtr makePublicRow();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void send(const std::optional<QVFileListRequest> &request, QVListState::Kind kind);
    void handleReply(int64_t code, const QVFilePage &page, QVListState::Kind kind);
    void searchEnded(int64_t code, const QString &why);
    void selectionChangedAction();
    void updateEmptyPicture();
    void followFolderChanges();
    void tellFooter();
    void showMessage(const QString &key);
    void openEditor(const QVFileInfoPtr &entry, const QString &text);
    void closeEditor();
    void startRename(const QVFileInfoPtr &entry, const QString &typed);
    void renameAnswered(const QVFileInfoPtr &entry, int64_t code);
    // The creation of m_newFolder has ended (`made` or not): a rename typed meanwhile goes now, or ends.
    void newFolderSettled(bool made);
    void createFolderNamed(const QVFileInfoPtr &entry, const QString &name);
    void dropNewFolderRow(const QVFileInfoPtr &entry);
    void placeHoverMenu();

    std::unique_ptr<QVFileListing> m_listing;
    QVFileListModel *m_model = nullptr;
    QVRefreshTableView *m_table = nullptr;
    QVListState *m_state = nullptr;
    QVListStateView *m_stateView = nullptr;
    plat::TimerHandle m_loadMore;
    bool m_loadFailed = false;      // the latest page failed
    bool m_searchRunning = false;   // a search list's search has not ended
    bool m_refreshPending = false;  // the folder changed while a name was being edited
    QLineEdit *m_editor = nullptr;
    QVFileInfoPtr m_editEntry;  // the entry whose name is being edited
    bool m_isCreatingDir = false;
    bool m_isRenaming = false;
    // The new folder from its row's appearance until the device has answered its creation: the device
    // does not know it by its row's name before then. A rename of it typed meanwhile waits here (null:
    // none) and goes once the folder is made, from the name the device gave it.
    QVFileInfoPtr m_newFolder;
    QString m_renameAfterCreate;
    QString m_lastMessageKey;
    plat::TimerHandle m_reopen;
    int64_t m_lastDoubleClickMs = -1;
    bool m_isScrollAnimated = false;
    quint64 m_thumbnailLook = 0;  // requestVisibleThumbnails' latest look; answers to others are dropped
    bool m_lookingForThumbnails = false;
    QWidget *m_hoverMenu = nullptr;
    int m_hoverRow = -1;
    QVFileActions *m_fileActions = nullptr;
};
