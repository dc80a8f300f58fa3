#include "files/QVFilesViewController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "QVNotifications.h"
#include "appkit/ImageNamed.h"
#include "files/QVFileActions.h"
#include "files/QVFileNameCell.h"
#include "files/QVFileThumbnails.h"
#include "files/logic/QVFileNaming.h"
#include "jobs/QVExistsJob.h"
#include "jobs/QVFilePage.h"
#include "jobs/QVFolderChanges.h"
#include "listing/QVFileTableRules.h"
#include "operations/QVRenameJob.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"
#include "views/ListKeys.h"
#include "views/QVBlankLoadMoreCell.h"
#include "views/QVFootRefreshView.h"
#include "views/QVListStateView.h"

namespace {
QString text(const QString &key) {
    return QVPrivateTools::localizedOrKey(key);
}

QVFilesViewController::PageSource &pageSource() {
    static QVFilesViewController::PageSource source;
    return source;
}

// Hands the footer's own loading (scrolled to the end of the rows) to `loading`.
class FooterWatch final : public QObject, public QVRefreshViewDelegate {
  public:
    FooterWatch(QObject *parent, std::function<void()> loading)
        : QObject(parent), m_loading(std::move(loading)) {}
    void refreshViewDidLoading(QVFootRefreshView *) override {
        if (m_loading) m_loading();
    }

  private:
    std::function<void()> m_loading;
};

QVFilesViewController::SearchSource &searchSource() {
    static QVFilesViewController::SearchSource source;
    return source;
}

// The device search of the session's search key as a list job: result batches on main while it runs, its
// end the search's answer. One search at a time in the application: a search still running is closed
// first and this one is sent once the close is answered. A killed search is left to run out (its
// batches go nowhere); the next search closes it.
class QVSearchJob final : public QVJob {
  public:
    using Batch = std::function<void(const QList<QVNasFileInfoPtr> &files, int32_t status)>;
    QVSearchJob(QString key, int64_t order, Batch batch, QObject *parent)
        : QVJob(parent), m_key(std::move(key)), m_order(order), m_batch(std::move(batch)) {}

  protected:
    void doStart() override {
        const MainPoster post = mainPoster();
        QVSearchJob *self = this;  // touched only in `post`'s work, on main while it runs
        if (const QVFilesViewController::SearchSource &standIn = searchSource()) {
            standIn(
                m_key,
                [post, self](const QList<QVNasFileInfoPtr> &files, int32_t status) {
                    post([self, files, status] {
                        if (self->m_batch) self->m_batch(files, status);
                    });
                },
                [post, self](int64_t code) { post([self, code] { self->finish(code); }); });
            return;
        }
        auto send = [post, self, key = m_key, order = m_order, progress = progressReporter()] {
            QVSingletonData &session = QVSingletonData::sharedManager();
            auto handle = std::make_shared<QVNasRequestInfoPtr>();
            *handle = QVSingletonInterfaceManage::sharedManager()
                          .qVNasStorageService()
                          ->qvNasSearchForMultiWithSearchTitle(
                              {key}, 0, order,
                              [post, self, progress](const QVNasRequestInfoPtr &,
                                                     const QList<QVNasFileInfoPtr> &files, int32_t status) {
                                  progress(files.size(), 0);  // results keep the job alive
                                  post([self, files, status] {
                                      if (self->m_batch) self->m_batch(files, status);
                                  });
                              },
                              [post, self, handle](const QVNasResponseInfoPtr &r) {
                                  // A closed search ends late: it clears the handle only while that handle is
                                  // its own.
                                  QVSingletonData &s = QVSingletonData::sharedManager();
                                  if (s.searchRequestInfo && *handle &&
                                      s.searchRequestInfo->clientCommandSeq == (*handle)->clientCommandSeq)
                                      s.searchRequestInfo = nullptr;
                                  const int64_t code = r ? r->responseCode : kQVNoResponseCode;
                                  post([self, code] { self->finish(code); });
                              });
            session.searchRequestInfo = *handle;
        };
        QVSingletonData &session = QVSingletonData::sharedManager();
        if (const QVNasRequestInfoPtr running = session.searchRequestInfo) {
            QVSingletonInterfaceManage::sharedManager()
                .qVNasStorageService()
                ->qvNasCloseSearchForMultiRequest(running,
                                                  [post, running, send](const QVNasResponseInfoPtr &) {
                                                      QVSingletonData &s = QVSingletonData::sharedManager();
                                                      if (s.searchRequestInfo == running)
                                                          s.searchRequestInfo = nullptr;
                                                      post(send);
                                                  });
            return;
        }
        send();
    }

  private:
    QString m_key;
    int64_t m_order;
    Batch m_batch;
};
}  // namespace

void QVFilesViewController::setPageSource(PageSource source) {
    pageSource() = std::move(source);
}

void QVFilesViewController::setSearchSource(SearchSource source) {
    searchSource() = std::move(source);
}

QVFileInfoPtr QVFilesViewController::makePublicRow() {
    auto p = std::make_shared<QVFileInfo>();
    p->path = QStringLiteral("/");
    p->name = text(QStringLiteral("QV_All_Folder_Public"));
    p->isFolder = true;
    p->type = QVFileTypeFolder;
    p->userId = QVSingletonData::sharedManager().publicUserId;
    p->setModify_time(QString());
    p->setDefault_imageName(QStringLiteral("Folder-p"));
    return p;
}

QVFilesViewController::QVFilesViewController(QVFileListing::Kind kind, QVFileInfoPtr folder, QWidget *parent)
    : BaseViewController(parent) {
    QVFileInfoPtr publicRow;
    // The root of the private space lists the public space first.
    if (kind == QVFileListing::Root && folder && folder->path == QStringLiteral("/") &&
        folder->userId == QVSingletonData::sharedManager().privateUserId)
        publicRow = makePublicRow();
    m_listing = std::make_unique<QVFileListing>(kind, std::move(folder), std::move(publicRow));
}

QVFilesViewController::~QVFilesViewController() {
    // The table asks the model, and the model reads the listing, until they are gone: they go first.
    if (m_table) m_table->viewport()->removeEventFilter(this);
    if (m_editor) m_editor->removeEventFilter(this);
    delete m_table;
    delete m_model;
}

void QVFilesViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setObjectName(QStringLiteral("QVFilesViewController"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new QVRefreshTableView(this);
    m_table->setObjectName(QStringLiteral("files.list"));
    m_model = new QVFileListModel(*m_listing, text, this);
    m_table->setModel(m_model);
    auto *nameCell = new QVFileNameCell(m_table);
    QPointer<QWidget> viewport(m_table->viewport());
    nameCell->thumbnailReady = [viewport] {
        if (viewport) viewport->update();
    };
    m_table->setItemDelegateForColumn(QVFileListModel::NameColumn, nameCell);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setShowGrid(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(40);
    m_table->horizontalHeader()->setSectionResizeMode(QVFileListModel::NameColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionsMovable(false);
    m_table->setWordWrap(false);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->setColumnWidth(QVFileListModel::SizeColumn, 110);
    m_table->setColumnWidth(QVFileListModel::DateColumn, 170);
    m_table->setRefreshDelegate(this, this);
    m_table->addBoundChangedNotifi();
    layout->addWidget(m_table);
    auto *footer = new QVAutoFootRefreshView;
    m_table->setFooter(footer);
    m_table->setItemDelegate(new QVBlankLoadMoreCell(QVFileListModel::IsLoadMoreRole, m_table));
    connect(footer, &QVAutoFootRefreshView::retryRequested, this, [this] { retryFailedPage(); });
    if (m_listing->kind() == QVFileListing::Search) {
        // Scrolled to the end, the footer would say it loads: a search has no further page, so its own
        // state stands (a failed search is tried again by a click, not by the scroll).
        QPointer<QVFilesViewController> self(this);
        auto *watch = new FooterWatch(footer, [self] {
            if (self) self->tellFooter();
        });
        footer->setRefreshDelegate(watch, watch);
    }
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChangedAction(); });
    m_fileActions = new QVFileActions(this);
    connect(m_table, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &i) { openRow(i.row()); });
    ListKeyActions keys;
    keys.open = [this](int row) { openRow(row); };
    keys.parent = [this] {
        if (goToParent) goToParent();
    };
    keys.remove = [this] { performMenuAction(Delete, -1); };
    keys.rename = [this] { performMenuAction(Rename, -1); };
    keys.refresh = [this] { refreshList(); };
    keys.selectAll = [this] { selectAllRows(); };
    ListKeys::install(m_table, std::move(keys));
    ListKeys::registerRefresh(this, this);
    m_state = new QVListState(this);
    m_stateView = new QVListStateView(m_state, m_table);
    // With no row the state view draws the animation over the whole list (the footer too); a reload over
    // rows shows the window's own bubbles (showAmazingLoading), wired to the state below. Never both.
    if (m_listing->kind() == QVFileListing::Search)
        m_stateView->setEmptyLook(QStringLiteral("Blank-page_no-content"),
                                  text(QStringLiteral("QV_List_Empty_Search")));
    connect(m_stateView, &QVListStateView::retryRequested, this, [this] { refreshList(); });
    bindListState(m_state, m_stateView);
    connect(m_state, &QVListState::changed, this, [this] { tellFooter(); });
    followFolderChanges();
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex i = m_table->indexAt(pos);
        if (!i.isValid()) return;
        QMenu *menu = buildContextMenu(i.row());
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_table->viewport()->mapToGlobal(pos));
    });
    m_table->viewport()->setMouseTracking(true);
    m_table->viewport()->installEventFilter(this);
    if (tableViewSelectedRowWithType) tableViewSelectedRowWithType(0);
    if (m_listing->kind() == QVFileListing::Search) {
        if (!::isEmpty(QVSingletonData::sharedManager().searchKey)) searchLoadData();
        return;
    }
    loadData();
    // Opening any list other than search results forgets the search text.
    QVSingletonData::sharedManager().searchKey = QString();
}

void QVFilesViewController::forwardReportsTo(QVFilesViewController *opener) {
    QPointer<QVFilesViewController> o(opener);
    tableViewSelectedRowWithType = [o](uint64_t type) {
        if (o && o->tableViewSelectedRowWithType) o->tableViewSelectedRowWithType(type);
    };
    tableViewIsLoadingDataWithIsFinished = [o](bool finished) {
        if (o && o->tableViewIsLoadingDataWithIsFinished) o->tableViewIsLoadingDataWithIsFinished(finished);
    };
    tableViewWillRename = [o] {
        if (o && o->tableViewWillRename) o->tableViewWillRename();
    };
    tableViewDidFinishedRename = [o] {
        if (o && o->tableViewDidFinishedRename) o->tableViewDidFinishedRename();
    };
}

void QVFilesViewController::tellFooter() {
    QVAutoFootRefreshView *footer = loadMoreFooter();
    if (footer == nullptr) return;
    const bool search = m_listing->kind() == QVFileListing::Search;
    // A page under way (or a search running) is not the end of the listing; a quiet refresh says nothing.
    const bool loading =
        search ? m_searchRunning
               : m_state && m_state->isRunning() && m_state->runningKind() != QVListState::Kind::Refresh;
    if (search) {
        // A search that failed after some results: they stay, and the footer says they are not all.
        const bool failed = !loading && m_state && m_state->failedOverRows();
        footer->showPaging(m_listing->isLastPage() && !loading && !failed, loading, failed,
                           failed ? text(QStringLiteral("QV_Search_Failed_Over_Results")) : QString(),
                           failed ? m_state->failureText() : QString());
        return;
    }
    footer->showPaging(m_listing->isLastPage() && !loading && !m_loadFailed, loading, m_loadFailed);
}

void QVFilesViewController::retryFailedPage() {
    if (m_listing->kind() == QVFileListing::Search) {
        if (m_state && m_state->failedOverRows() && !m_searchRunning) searchLoadData();
        return;
    }
    if (!m_loadFailed || m_listing->isRequesting()) return;
    const int64_t order = QVFileListing::sequenceType(*plat::Defaults::standard());
    // A failed first page left no paging to go on with: the list starts again.
    if (const auto next = m_listing->loadMore(order)) {
        if (tableViewIsLoadingDataWithIsFinished) tableViewIsLoadingDataWithIsFinished(false);
        send(next, QVListState::Kind::More);
    } else {
        loadData();
    }
}

void QVFilesViewController::loadData(bool fromDevice) {
    m_loadMore = {};
    m_reopen = {};
    closeEditor();
    m_isRenaming = false;
    m_isCreatingDir = false;
    if (m_table) m_table->clearSelection();
    send(m_listing->reload(QVFileListing::sequenceType(*plat::Defaults::standard()), fromDevice),
         QVListState::Kind::Reload);
}

void QVFilesViewController::refreshList() {
    if (m_listing->kind() == QVFileListing::Search)
        searchLoadData();
    else
        loadData(true);  // the user's own refresh: the device is asked, not the command cache
}

void QVFilesViewController::refreshShownPages() {
    if (!m_state || m_listing->kind() == QVFileListing::Search) return;
    // A reload under way brings the folder as it is now; a name being edited keeps its row until it ends.
    if (m_state->isRunning() && m_state->runningKind() == QVListState::Kind::Reload) return;
    if (isEditingName() || m_isCreatingDir || m_isRenaming) {
        m_refreshPending = true;
        return;
    }
    m_refreshPending = false;
    m_loadMore = {};
    if (const auto r = m_listing->refresh(QVFileListing::sequenceType(*plat::Defaults::standard())))
        send(r, QVListState::Kind::Refresh);
    else
        loadData();  // nothing answered yet: the first page
}

void QVFilesViewController::followFolderChanges() {
    connect(&QVFolderChanges::shared(), &QVFolderChanges::folderChanged, this,
            [this](qint64 bucket, const QString &path) {
                if (m_listing->kind() == QVFileListing::Search) return;
                const QVFolderRef shown{m_listing->folder()->userId, m_listing->folder()->path};
                if (!QVFolderChanges::covers(shown, {bucket, path})) return;
                if (!m_state || m_state->takeFolderChange()) refreshShownPages();
            });
    // Changes announced while the list was asking: once more, now that it has its answer.
    if (m_state) connect(m_state, &QVListState::refreshDue, this, [this] { refreshShownPages(); });
}

void QVFilesViewController::send(const std::optional<QVFileListRequest> &request, QVListState::Kind kind) {
    if (!request || !m_state) return;
    // Thumbnails asked for the rows of before go: only the rows in view after the reply ask.
    dropThumbnailRequests();
    m_loadFailed = false;
    const QVFileListRequest r = *request;
    auto *job = QVFileListing::pageJob(r, QVFileListing::Space::Files, pageSource(), this);
    connect(job, &QVJob::result, this,
            [this, job, kind](qint64 code, const QString &) { handleReply(code, job->batch(), kind); });
    m_state->run(job, kind);
    tellFooter();
}

void QVFilesViewController::handleReply(int64_t code, const QVFilePage &page, QVListState::Kind kind) {
    // A newer request of this list took its place: the listing already asks for that one.
    if (code == kQVSupersededCode) return;
    if (code == kQVCancelledCode) {
        m_listing->dropRequest();
        tellFooter();
        return;
    }
    const bool refresh = kind == QVListState::Kind::Refresh;
    if (refresh && m_listing->refreshGoesOn(code, page)) {
        // A refresh page put aside: the next shown page is asked; the rows change when the last is in.
        m_model->handleReply(code, page);
        send(m_listing->continueRefresh(), QVListState::Kind::Refresh);
        return;
    }
    // A quiet refresh keeps what the user looks at: the selected entries and the first row in view.
    // The current row too: it is what Return opens, and a reset would leave none (the list taking the focus
    // back then makes the first row current).
    QList<QVFileInfoPtr> selected;
    QVFileInfoPtr top, current;
    int topRow = -1;
    if (refresh) {
        for (const QModelIndex &i : m_table->selectionModel()->selectedRows())
            if (auto e = m_model->entry(i.row())) selected.append(e);
        topRow = m_table->rowAt(0);
        top = m_model->entry(topRow);
        if (m_table->currentIndex().isValid()) current = m_model->entry(m_table->currentIndex().row());
    }
    const int scroll = m_table->verticalScrollBar()->value();
    const QVFileListChange change = m_model->handleReply(code, page);
    if (change.stale) return;
    m_table->setIsLastPage(m_listing->isLastPage());
    m_table->finishedLoading();
    // A failed quiet refresh keeps its rows and leaves the paging as it was.
    m_loadFailed = change.failed && !refresh;
    if (refresh && change.reset) {
        const QList<int> rows = m_listing->rowsOf(selected);
        QItemSelection keep;
        for (int r : rows)
            keep.select(m_model->index(r, 0), m_model->index(r, QVFileListModel::ColumnCount - 1));
        m_table->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
        const QList<int> currentNow = current ? m_listing->rowsOf({current}) : QList<int>();
        if (!currentNow.isEmpty())
            m_table->selectionModel()->setCurrentIndex(m_model->index(currentNow.front(), 0),
                                                       QItemSelectionModel::NoUpdate);
        // The first row in view stays first: moved by as many rows as entries came or went above it.
        const QList<int> topNow = top ? m_listing->rowsOf({top}) : QList<int>();
        const int moved = topNow.isEmpty() ? 0 : topNow.front() - topRow;
        m_table->verticalScrollBar()->setValue(scroll +
                                               moved * m_table->verticalHeader()->defaultSectionSize());
    } else if (tableViewSelectedRowWithType && change.reset) {
        tableViewSelectedRowWithType(0);
    }
    if (tableViewIsLoadingDataWithIsFinished) tableViewIsLoadingDataWithIsFinished(true);
    updateEmptyPicture();
    // A failure over rows that stay (a load-more, the root list's public-space row) is said here; with no
    // row the list's own state says it.
    if (change.failed && m_model->entryCount() > 0 && !refresh)
        showProgressHUDAutoDismissWithOnlyInfo(QVJob::textForCode(code));
    tellFooter();
    requestVisibleThumbnails();
}

void QVFilesViewController::refreshViewDidLoading(QVRefreshTableView *view) {
    (void)view;
    if (m_listing->isLastPage() || m_listing->kind() == QVFileListing::Search) return;
    if (tableViewIsLoadingDataWithIsFinished) tableViewIsLoadingDataWithIsFinished(false);
    m_loadMore = plat::Scheduler::current().after(kLoadMoreDelayMs, this, [this] {
        const auto r = m_listing->loadMore(QVFileListing::sequenceType(*plat::Defaults::standard()));
        if (r)
            send(r, QVListState::Kind::More);
        else
            m_table->finishedLoading();  // nothing asked for: the table may ask again
    });
}

void QVFilesViewController::selectionChangedAction() {
    QList<int> rows;
    for (const QModelIndex &i : m_table->selectionModel()->selectedRows()) rows.append(i.row());
    const QList<int> entries = filetable::entryRows(m_listing->kind(), rows);
    for (int r = m_listing->publicCount(); r < m_model->entryCount(); ++r)
        m_model->entry(r)->isSelected = false;
    for (int r : entries)
        if (auto e = m_model->entry(r)) e->isSelected = true;
    if (tableViewSelectedRowWithType)
        tableViewSelectedRowWithType(filetable::selectionType(m_listing->kind(), rows));
    if (m_hoverRow >= 0) hoverRow(m_hoverRow);  // a selected row shows no hover menu
    m_table->viewport()->update();
}

uint64_t QVFilesViewController::selectionType() const {
    if (!m_table || !m_table->selectionModel()) return 0;
    QList<int> rows;
    for (const QModelIndex &i : m_table->selectionModel()->selectedRows()) rows.append(i.row());
    return filetable::selectionType(m_listing->kind(), rows);
}

bool QVFilesViewController::isLoadingPage() const {
    if (m_listing->kind() == QVFileListing::Search) return m_searchRunning;
    return m_state && m_state->isRunning() && m_state->runningKind() != QVListState::Kind::Refresh;
}

void QVFilesViewController::updateEmptyPicture() {
    // The rows shown decide between the rows and the list's empty or failed state.
    if (m_state) m_state->setRowCount(m_model ? m_model->entryCount() : 0);
}

void QVFilesViewController::showMessage(const QString &key) {
    m_lastMessageKey = key;
    showProgressHUDAutoDismissWithOnlyInfo(text(key));
}

// ---- opening a folder ----

QVFilesViewController *QVFilesViewController::tableViewDidClickTwoAction(int row) {
    const QVFileInfoPtr e = m_model->entry(row);
    if (!e || !e->isFolder || e.get() == m_editEntry.get()) return nullptr;
    const int64_t now = plat::Clock::nowMs();
    if (m_lastDoubleClickMs >= 0 && now - m_lastDoubleClickMs < kDoubleClickIntervalMs) return nullptr;
    m_lastDoubleClickMs = now;
    auto folder = std::make_shared<QVFileInfo>(*e);
    folder->isSelected = false;
    folder->isSearchResult = false;
    // The folder opened is left unticked here: coming back, the keyboard goes on from its row (still the
    // current one), and nothing is selected that the user did not choose.
    if (m_table) m_table->selectionModel()->clearSelection();
    auto *list = new QVFilesViewController(QVFileListing::Folder, folder, this);
    list->hide();
    list->forwardReportsTo(this);
    list->fileActionHandler = fileActionHandler;
    list->viewDidLoad();
    plat::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(kNotif_com_qvNas_filesController_DidPush), QVariant::fromValue<QObject *>(list));
    return list;
}

void QVFilesViewController::openRow(int row) {
    if (tableViewDidClickTwoAction(row)) return;
    if (QVFileInfoPtr e = m_fileActions->entryAtRow(row); e && !e->isFolder) m_fileActions->openEntry(e);
}

void QVFilesViewController::dismiss() {
    dropThumbnailRequests();
    m_loadMore = {};
    m_reopen = {};
    closeEditor();
    hide();
    deleteLater();
}

// ---- search ----

void QVFilesViewController::searchLoadData() {
    if (m_listing->kind() != QVFileListing::Search || !m_state) return;
    const QString key = QVSingletonData::sharedManager().searchKey;
    // No key, or no service yet: nothing is asked and nothing is drawn.
    if (::isEmpty(key) ||
        (!searchSource() && !QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService()))
        return;
    m_model->beginSearch();
    m_searchRunning = true;
    QPointer<QVFilesViewController> self(this);
    auto *job = new QVSearchJob(
        key, QVFileListing::sequenceType(*plat::Defaults::standard()),
        [self](const QList<QVNasFileInfoPtr> &files, int32_t status) {
            if (self) self->searchBatch(files, status);
        },
        this);
    job->setTimeoutMs(QVListState::kPageTimeoutMs);
    connect(job, &QVJob::result, this, [this](qint64 code, const QString &why) { searchEnded(code, why); });
    m_state->run(job, QVListState::Kind::Reload);
    tellFooter();
}

void QVFilesViewController::searchEnded(int64_t code, const QString &why) {
    if (code == kQVSupersededCode) return;  // the newer search goes on
    // Ended in any way: the rows received so far stay; with none, the list's state says why. A failure
    // after some results is said over them: the reason now, and the footer (with a way to search again)
    // once the list's state has taken the result.
    m_model->endSearch();
    m_searchRunning = false;
    m_table->setIsLastPage(true);
    updateEmptyPicture();
    if (!qvIsQuietCode(code) && m_model->entryCount() > 0)
        showProgressHUDAutoDismissWithOnlyInfo(why.isEmpty() ? QVJob::textForCode(code) : why);
    tellFooter();
}

void QVFilesViewController::searchBatch(const QList<QVNasFileInfoPtr> &files, int32_t status) {
    if (status == 1) {
        if (files.isEmpty()) return;
        m_model->appendSearchResults(files);
    } else if (status == 2) {
        m_model->endSearch();
        m_searchRunning = false;
        m_table->setIsLastPage(true);
    } else {
        return;
    }
    updateEmptyPicture();
    tellFooter();
}

void QVFilesViewController::selectAllRows() {
    m_table->selectAll();
    if (m_listing->kind() == QVFileListing::Search || m_listing->isLastPage()) return;
    // Only the rows loaded so far are ticked: said, with how many, so that what follows (a move, a
    // delete) is not taken for the whole folder.
    const qsizetype ticked = m_table->selectionModel()->selectedRows().size();
    const int32_t total = std::max<int32_t>(m_listing->totalCount(), int32_t(ticked));
    m_lastMessageKey = QStringLiteral("QV_Files_Select_All_Loaded");
    showProgressHUDAutoDismissWithOnlyInfo(internationalizationCopywriterProcessing(
        text(m_lastMessageKey), {QString::number(ticked), QString::number(total)}));
}

// ---- new folder and rename ----

void QVFilesViewController::openEditor(const QVFileInfoPtr &entry, const QString &value) {
    const int row = m_listing->rowOf(entry.get());
    if (row < 0) return;
    if (!m_editor) {
        m_editor = new QLineEdit(m_table->viewport());
        m_editor->setObjectName(QStringLiteral("files.nameEditor"));
        connect(m_editor, &QLineEdit::editingFinished, this, [this] { controlTextDidEndEditing(); });
        m_editor->installEventFilter(this);  // Escape cancels
    }
    m_editEntry = entry;
    hoverRow(-1);
    m_table->scrollTo(m_model->index(row, QVFileListModel::NameColumn));
    const QRect cell = m_table->visualRect(m_model->index(row, QVFileListModel::NameColumn));
    m_editor->setGeometry(cell.adjusted(QVFileNameCell::kTextLeft, 6, -4, -6));
    m_editor->setText(value);
    m_editor->selectAll();
    m_editor->show();
    m_editor->setFocus();
}

void QVFilesViewController::closeEditor() {
    m_editEntry.reset();
    if (m_editor && m_editor->isVisible()) {
        const QSignalBlocker block(m_editor);
        m_editor->hide();
        m_table->setFocus();
    }
}

void QVFilesViewController::cancelNameEditing() {
    if (!m_editEntry) return;
    const QVFileInfoPtr e = m_editEntry;
    const bool renaming = m_isRenaming, naming = m_isCreatingDir && !renaming;
    m_reopen = {};
    closeEditor();
    m_isRenaming = false;
    // Nothing goes to the device: a new folder's row goes, a renamed entry keeps its name (a creation on
    // its way goes on).
    if (naming) {
        m_isCreatingDir = false;
        dropNewFolderRow(e);
        return;
    }
    m_model->rowChanged(m_listing->rowOf(e.get()));
    if (renaming && tableViewDidFinishedRename) tableViewDidFinishedRename();
    if (m_refreshPending) refreshShownPages();
}

void QVFilesViewController::addNewFolderOperation() {
    if (m_isCreatingDir) {
        showMessage(QStringLiteral("QV_MAC_Creating_Folder"));
        return;
    }
    if (m_listing->kind() == QVFileListing::Search) {
        PLAT_LOG(::plat::LogLevel::Error, "QV_APP",
                 QStringLiteral("a new folder is not made in search results"));
        return;
    }
    m_table->clearSelection();
    auto e = std::make_shared<QVFileInfo>();
    e->name = text(QStringLiteral("QV_Task_Build_NewFolder"));
    e->path = filenaming::appendComponent(m_listing->folder()->path, e->name);
    e->userId = m_listing->folder()->userId;
    e->isFolder = true;
    e->type = QVFileTypeFolder;
    e->setModify_time(QVPrivateTools::getFolderTimes());
    e->setCreate_time(QVPrivateTools::getFolderTimes());
    e->setDefault_imageName(QStringLiteral("Folder"));
    m_model->insertNewFolder(e);
    updateEmptyPicture();
    m_isCreatingDir = true;
    m_newFolder = e;
    openEditor(e, e->name);
}

void QVFilesViewController::beginRename(int row) {
    const QVFileInfoPtr e = m_model->entry(row);
    if (!e || row < m_listing->publicCount()) return;
    if (e == m_editEntry && isEditingName()) return;  // its name is in the editor already
    m_isRenaming = true;
    if (tableViewWillRename) tableViewWillRename();
    openEditor(e, filenaming::editorText(*e));
}

void QVFilesViewController::dropNewFolderRow(const QVFileInfoPtr &entry) {
    if (entry == m_newFolder) newFolderSettled(false);
    m_model->removeEntryObject(entry.get());
    updateEmptyPicture();
    if (m_refreshPending) refreshShownPages();  // the folder changed meanwhile
}

void QVFilesViewController::controlTextDidEndEditing() {
    if (!m_editEntry || !m_editor) return;
    const QVFileInfoPtr e = m_editEntry;
    const QString typed = m_editor->text();
    closeEditor();
    // The new folder's own name, not yet sent (a rename may be typed while a creation is on its way).
    const bool naming = m_isCreatingDir && !m_isRenaming;
    // 1. Nothing typed: a new folder is dropped, a rename ends.
    if (::isEmpty(typed)) {
        showMessage(QStringLiteral("QV_MAC_Input_Empty"));
        if (naming) {
            m_isCreatingDir = false;
            dropNewFolderRow(e);
        }
        m_isRenaming = false;
        if (m_refreshPending) refreshShownPages();
        return;
    }
    // 2. A name the device cannot take: said, then the editor opens again.
    if (!QVFileManager::checkFileName(typed)) {
        showMessage(typed.contains(QLatin1Char('/')) ? QStringLiteral("QV_More_Rename_No_Slash")
                                                     : QStringLiteral("QV_More_Rename_Special_Characters"));
        QPointer<QVFilesViewController> self(this);
        const bool creating = naming;
        m_reopen = plat::Scheduler::current().after(kReopenEditorDelayMs, this, [self, e, creating] {
            if (!self || self->m_listing->rowOf(e.get()) < 0) return;
            if (creating)
                self->openEditor(e, e->name);
            else
                self->beginRename(self->m_listing->rowOf(e.get()));
        });
        return;
    }
    if (m_listing->rowOf(e.get()) < 0) return;
    // 3. A rename (a file edited without its suffix gets it back), or the new folder under the first free
    // name from the typed one.
    if (m_isRenaming) {
        if (e == m_newFolder) {
            // The device has not made it yet (or not under this row's name): the rename waits for it.
            m_renameAfterCreate = typed;
            return;
        }
        startRename(e, typed);
        return;
    }
    if (m_isCreatingDir) {
        showProgressHUDWithInfo(text(QStringLiteral("QV_MAC_Creating_Folder")));
        QPointer<QVFilesViewController> self(this);
        startAutoRenameFolderName(typed, 0, [self, e](const QString &free) {
            if (!self) return;
            if (free.isNull()) {
                // No free name among the candidates: nothing is made, and the row does not pretend.
                self->m_isCreatingDir = false;
                self->showMessage(QStringLiteral("QV_Task_Build_Failed"));
                self->dropNewFolderRow(e);
                return;
            }
            self->createFolderNamed(e, free);
        });
    }
}

void QVFilesViewController::startRename(const QVFileInfoPtr &e, const QString &typed) {
    const filenaming::RenameTarget target = filenaming::renameTarget(*e, typed);
    if (target.name == e->name) {
        m_isRenaming = false;
        if (tableViewDidFinishedRename) tableViewDidFinishedRename();
        if (m_refreshPending) refreshShownPages();
        return;
    }
    showAmazingLoading();
    auto *job = new QVRenameJob(e, target.name, target.path, this);
    connect(job, &QVJob::result, this, [this, e](qint64 code, const QString &) { renameAnswered(e, code); });
    job->start();
}

void QVFilesViewController::newFolderSettled(bool made) {
    const QVFileInfoPtr e = std::move(m_newFolder);
    m_newFolder.reset();
    const QString typed = std::exchange(m_renameAfterCreate, QString());
    if (typed.isNull()) return;
    if (made && m_listing->rowOf(e.get()) >= 0) {
        startRename(e, typed);
        return;
    }
    // Not made: there is nothing to rename, and the creation's failure has been said.
    m_isRenaming = false;
    if (tableViewDidFinishedRename) tableViewDidFinishedRename();
}

void QVFilesViewController::renameAnswered(const QVFileInfoPtr &entry, int64_t code) {
    hiddenAmazingLoading();
    m_isRenaming = false;
    // On success the job has given the entry its new name.
    showMessage(QVRenameJob::replyKey(code));
    m_model->rowChanged(m_listing->rowOf(entry.get()));
    if (tableViewDidFinishedRename) tableViewDidFinishedRename();
}

void QVFilesViewController::startAutoRenameFolderName(const QString &name, int count,
                                                      std::function<void(const QString &)> completion) {
    if (count >= filenaming::kFreeNameTries) return completion(QString());
    const QString candidate = filenaming::freeNameCandidate(name, count);
    // Each candidate is asked from a worker (the check's exchange runs on its caller's thread); the answer
    // comes back here on main, and not at all once the window is gone.
    auto *job = qvMakeExistsJob(
        QVSingletonInterfaceManage::sharedManager().qVNasStorageService(),
        QVNasPathInfo::sharePath(filenaming::appendComponent(m_listing->folder()->path, candidate),
                                 m_listing->folder()->userId),
        this);
    connect(job, &QVJob::result, this,
            [this, name, count, candidate, completion](qint64 code, const QString &) {
                // 0: taken, try the next; anything else (also a failed check) counts as free.
                if (code == 0)
                    startAutoRenameFolderName(name, count + 1, completion);
                else
                    completion(candidate);
            });
    job->start();
}

void QVFilesViewController::createFolderNamed(const QVFileInfoPtr &entry, const QString &name) {
    entry->name = name;
    m_model->rowChanged(m_listing->rowOf(entry.get()));
    const QString path = filenaming::appendComponent(m_listing->folder()->path, name);
    const QVNasPathInfoPtr at = QVNasPathInfo::sharePath(path, m_listing->folder()->userId);
    auto *job = new QVOperationJob(
        [at](QVJobDone done, std::function<void(qint64, qint64)>) {
            return QVSingletonInterfaceManage::sharedManager()
                .qVNasStorageService()
                ->qvNasCreateFolderWithPathInfo(at, std::move(done));
        },
        {}, this);
    job->setChangedFolders({QVFolderRef{m_listing->folder()->userId, m_listing->folder()->path}});
    connect(job, &QVJob::result, this, [this, entry, name, path](qint64 code, const QString &) {
        m_isCreatingDir = false;
        hideProgressHUD();
        if (code != kQVSuccessCode) {
            // Not made on the device: the row goes, so it does not look made.
            showMessage(QStringLiteral("QV_Task_Build_Failed"));
            dropNewFolderRow(entry);
            return;
        }
        showMessage(QStringLiteral("QV_MAC_File_Creat_Done"));
        entry->path = path;
        entry->name = name;
        m_model->rowChanged(m_listing->rowOf(entry.get()));
        if (entry == m_newFolder) newFolderSettled(true);
    });
    job->start();
}

// ---- hover menu and context menu ----

void QVFilesViewController::fileCellOperationMenuType(uint64_t type, int row) {
    if (type == Rename) {
        if (row >= 0) beginRename(row);
        return;
    }
    if (fileActionHandler) {
        fileActionHandler(type, row);
        return;
    }
    if (m_fileActions) m_fileActions->fileCellOperationMenuType(type, row);
}

void QVFilesViewController::performMenuAction(uint64_t type, int clickedRow) {
    if (type == Rename) {
        if (clickedRow < 0) {
            const QModelIndexList rows = m_table->selectionModel()->selectedRows();
            if (rows.size() == 1) clickedRow = rows.first().row();
        }
        if (clickedRow >= 0) beginRename(clickedRow);
        return;
    }
    if (fileActionHandler) {
        fileActionHandler(type, -1);
        return;
    }
    if (!m_fileActions) return;
    switch (type) {
        case Download:
            m_fileActions->menuDownloadItemAction(clickedRow);
            break;
        case Copy:
            m_fileActions->menuCopyItemAction(clickedRow);
            break;
        case Move:
            m_fileActions->menuMoveItemAction(clickedRow);
            break;
        case Delete:
            m_fileActions->menuDeleteItemAction(clickedRow);
            break;
        case HiddenSpace:
            m_fileActions->menuHidenSpaceItemAction(clickedRow);
            break;
        case Share:
            m_fileActions->menuShareItemAction(clickedRow);
            break;
        default:
            break;
    }
}

QMenu *QVFilesViewController::buildContextMenu(int clickedRow) {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("files.contextMenu"));
    QList<int> rows;
    for (const QModelIndex &i : m_table->selectionModel()->selectedRows()) rows.append(i.row());
    const filetable::MenuVisibility v =
        filetable::menuVisibility(m_listing->kind(), clickedRow, m_model->entryCount(), rows, m_isRenaming);
    struct Item {
        MenuType type;
        const char *key;
        bool shown;
    };
    // The order of the menu: download, copy, move, delete, rename, share, hidden space.
    const Item items[] = {{Download, "QV_Task_Download_Mobile", v.download},
                          {Copy, "QV_MAC_Copy_To", v.copy},
                          {Move, "QV_MAC_Cut_To", v.move},
                          {Delete, "QV_Task_Delete", v.del},
                          {Rename, "QV_Task_Rename", v.rename},
                          {Share, "QV_Task_Share", v.share},
                          {HiddenSpace, "QV_Private_Title", v.hiddenSpace}};
    QPointer<QVFilesViewController> self(this);
    for (const Item &it : items) {
        QAction *a = menu->addAction(text(QString::fromLatin1(it.key)));
        a->setData(qulonglong(it.type));
        a->setVisible(it.shown);
        const uint64_t type = it.type;
        connect(a, &QAction::triggered, this, [self, type, clickedRow] {
            if (self) self->performMenuAction(type, clickedRow);
        });
    }
    return menu;
}

void QVFilesViewController::hoverRow(int row) {
    const QVFileInfoPtr e = m_model ? m_model->entry(row) : nullptr;
    const bool show = e && row >= m_listing->publicCount() && !e->isSelected && e.get() != m_editEntry.get();
    if (!show) {
        m_hoverRow = -1;
        if (m_hoverMenu) m_hoverMenu->hide();
        return;
    }
    if (!m_hoverMenu) {
        m_hoverMenu = new QWidget(m_table->viewport());
        m_hoverMenu->setObjectName(QStringLiteral("files.hoverMenu"));
        auto *row = new QHBoxLayout(m_hoverMenu);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        struct B {
            MenuType type;
            const char *image;
            const char *key;
        };
        const B buttons[] = {{Download, "toolbar_btn_download", "QV_Task_Download_Mobile"},
                             {Copy, "toolbar_btn_copy", "QV_MAC_Copy_To"},
                             {Move, "toolbar_btn_move", "QV_MAC_Cut_To"},
                             {Delete, "toolbar_btn_delete", "QV_Task_Delete"},
                             {Rename, "toolbar_btn_rename", "QV_Task_Rename"},
                             {HiddenSpace, "toolbar_btn_hidden", "QV_Private_Title"},
                             {Share, "toolbar_btn_share", "QV_Task_Share"}};
        for (const B &b : buttons) {
            auto *t = new QToolButton(m_hoverMenu);
            t->setObjectName(QStringLiteral("files.hover.%1").arg(int(b.type)));
            t->setIcon(QIcon(appkit::imageNamed(QString::fromLatin1(b.image))));
            t->setIconSize(QSize(18, 18));
            t->setAutoRaise(true);
            t->setToolTip(text(QString::fromLatin1(b.key)));
            t->setFocusPolicy(Qt::NoFocus);
            const uint64_t type = b.type;
            connect(t, &QToolButton::clicked, this, [this, type] {
                if (m_hoverRow >= 0) fileCellOperationMenuType(type, m_hoverRow);
            });
            row->addWidget(t);
        }
    }
    m_hoverRow = row;
    placeHoverMenu();
}

void QVFilesViewController::placeHoverMenu() {
    if (!m_hoverMenu || m_hoverRow < 0) return;
    const QRect cell = m_table->visualRect(m_model->index(m_hoverRow, QVFileListModel::NameColumn));
    const QSize size = m_hoverMenu->sizeHint();
    m_hoverMenu->setGeometry(cell.right() - size.width() - 8, cell.center().y() - size.height() / 2,
                             size.width(), size.height());
    m_hoverMenu->show();
    m_hoverMenu->raise();
}

bool QVFilesViewController::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_editor) {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent *>(event)->key() != Qt::Key_Escape)
            return BaseViewController::eventFilter(watched, event);
        cancelNameEditing();
        return true;
    }
    if (m_table && watched == m_table->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
            const int row = m_table->rowAt(pos.y());
            if (row != m_hoverRow) hoverRow(row);
        } else if (event->type() == QEvent::Leave) {
            // Leaving for the hover menu's own buttons keeps it.
            if (!m_hoverMenu || !m_hoverMenu->underMouse()) hoverRow(-1);
        }
    }
    return BaseViewController::eventFilter(watched, event);
}

// ---- thumbnails ----

void QVFilesViewController::setTableViewIsScrollAnimated(bool isScrollAnimated, const QRectF &endRect) {
    (void)endRect;  // the rows in view are read from the table itself
    dropThumbnailRequests();
    m_isScrollAnimated = isScrollAnimated;
    requestVisibleThumbnails();
}

void QVFilesViewController::requestVisibleThumbnails() {
    ++m_thumbnailLook;  // an answer to an earlier look is for rows of before
    m_lookingForThumbnails = false;
    if (!m_table || m_isScrollAnimated || m_listing->isRequesting() || !isVisible()) return;
    const int first = m_table->rowAt(0);
    if (first < 0) return;
    int last = m_table->rowAt(m_table->viewport()->height() - 1);
    if (last < 0) last = m_model->entryCount() - 1;
    QList<QVFileInfoPtr> entries;
    QList<int> rows;
    for (int r = first; r <= last && r < m_model->entryCount(); ++r) {
        const QVFileInfoPtr e = m_model->entry(r);
        if (!e || e->isFolder || !QVFileThumbnails::hasThumbnails(*e) || QVFileThumbnails::isDecoded(*e))
            continue;
        entries.append(e);
        rows.append(r);
    }
    if (entries.isEmpty()) return;
    // Which of them have a file in the cache already is looked at on a worker; the rows still showing
    // their entry when the answer is in (and not scrolling, nor loading) ask the library.
    const quint64 look = m_thumbnailLook;
    m_lookingForThumbnails = true;
    QVFileThumbnails::shared().findMissing(
        entries, this, [this, look, entries, rows](const QList<bool> &missing) {
            if (look != m_thumbnailLook) return;
            m_lookingForThumbnails = false;
            if (m_isScrollAnimated || m_listing->isRequesting() || !isVisible()) return;
            for (qsizetype i = 0; i < entries.size(); ++i)
                if (missing[i] && m_model->entry(rows[i]) == entries[i])
                    startRequestThumbnail(entries[i], rows[i]);
        });
}

void QVFilesViewController::dropThumbnailRequests() {
    QVNasImageDownLibrary::shareImageDownloadLibrary().closeRemoveRequestsOf(this);
    ++m_thumbnailLook;
    m_lookingForThumbnails = false;
}

void QVFilesViewController::startRequestThumbnail(const QVFileInfoPtr &entry, int row) {
    auto info = std::make_shared<QVNasImageDownInfo>();
    // The stream address needs the running service (its services throw before the start).
    if (QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService())
        info->imagePath = QVFileManager::qvFormatResultPath(entry->path, entry->userId);
    info->type = 1;
    info->cacheName = entry->cacheName();
    info->imageSize = 0;
    info->imageShowRow = row;
    info->owner = this;
    QPointer<QVFilesViewController> self(this);
    QVNasImageDownLibrary::shareImageDownloadLibrary().insertToDownloadLibrary(
        info, [self](const QVNasImageDownInfoPtr &i, float progress) {
            if (!self) return;
            if (progress >= 1.0f)
                self->gridViewReloadDataWithInfo(i, true);
            else if (progress == 0.0f)
                self->gridViewReloadDataWithInfo(i, false);
        });
}

bool QVFilesViewController::gridViewReloadDataWithInfo(const QVNasImageDownInfoPtr &info, bool success) {
    if (!info) return false;
    // The file is new whichever row shows its entry now.
    if (success) QVFileThumbnails::shared().forget(info->cacheName);
    const int row = int(info->imageShowRow);
    const QVFileInfoPtr e = m_model->entry(row);
    // The row now shows another entry: this thumbnail is not its own.
    if (!e || e->cacheName() != info->cacheName) return false;
    m_model->rowChanged(row);
    return true;
}
