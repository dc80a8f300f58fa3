/*
 * Shows one folder of the hidden space as a table and runs the download, move, delete and rename
 * of its entries. m_listing makes the page requests; send() turns each into a job run by m_state,
 * and handleReply() passes the answer to m_model and brings the table, footer and empty picture in
 * line with it. The table's selection model holds the marks, and selectionChanged() copies them
 * into the entries for the cells to draw. The context menu, the keys and the cell's buttons lead
 * to the same operations. A subfolder opens in a second browser that has this one as its delegate,
 * so its reports climb from browser to browser to whoever shows them.
 */
#include "hiddenspace/QVHiddenSpaceDetailVC.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "appkit/ImageNamed.h"
#include "appkit/LoadingBubbles.h"
#include "appkit/PlainWidgets.h"
#include "appkit/Storyboard.h"
#include "appkit/WindowPlacement.h"
#include "hiddenspace/logic/QVHiddenFileOperations.h"
#include "jobs/QVFolderChanges.h"
#include "jobs/QVRequestJob.h"
#include "operations/QVOperateDeleteBase.h"
#include "operations/QVRenameJob.h"
#include "photos/logic/QVNasImageDownLibrary.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "session/QVAccessData.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVOperateTransportManage.h"
#include "views/ListKeys.h"
#include "views/QVBlankLoadMoreCell.h"

namespace {
QString text(const QString &key) {
    return QVPrivateTools::localizedOrKey(key);
}
// One hook shared by all browsers, made at first use. While it is empty menuRenameItemAction()
// opens its dialog; once set, the hook answers the rename question at once and no window appears.
// An answer of nullopt counts as cancelled.
std::function<std::optional<QString>(const QString &)> &nameAsker() {
    static std::function<std::optional<QString>(const QString &)> asker;
    return asker;
}
// Shared like the name hook, and asked only when no remembered download path is in force. An empty
// answer means that nothing is downloaded.
std::function<QString()> &folderAsker() {
    static std::function<QString()> asker;
    return asker;
}

// Handed to each page job as send() creates it, so a new source takes effect with the next request
// and not for one already running.
QVHiddenSpaceDetailVC::PageSource &pageSource() {
    static QVHiddenSpaceDetailVC::PageSource source;
    return source;
}

// A listing without a folder gives a default reference, so callers need no null test of their own.
QVFolderRef folderOf(const QVFileInfoPtr &folder) {
    return folder ? QVFolderRef{folder->userId, folder->path} : QVFolderRef{};
}
}  // namespace

void QVHiddenSpaceDetailVC::setNameAsker(std::function<std::optional<QString>(const QString &)> asker) {
    nameAsker() = std::move(asker);
}
void QVHiddenSpaceDetailVC::setFolderAsker(std::function<QString()> asker) {
    folderAsker() = std::move(asker);
}

void QVHiddenSpaceDetailVC::setPageSource(PageSource source) {
    pageSource() = std::move(source);
}

// Only the listing exists after this; the widgets and the model come in viewDidLoad(). That is why
// methods that may run earlier, such as selectedRows() and refreshList(), test m_table first.
QVHiddenSpaceDetailVC::QVHiddenSpaceDetailVC(QVFileInfoPtr folder, QWidget *parent)
    : BaseViewController(parent),
      m_listing(std::make_unique<QVFileListing>(QVFileListing::Folder, std::move(folder))) {}

QVHiddenSpaceDetailVC::~QVHiddenSpaceDetailVC() {
    // Taking the table and model apart can still change the selection, and selectionChanged()
    // reports to the delegate; with the pointer cleared first, nothing reaches it from a browser
    // half gone.
    m_delegate = nullptr;
    // A move under way runs to its end (and announces what it changed) without this browser.
    if (m_move && m_move->hasEnded())
        delete m_move.data();
    else if (m_move)
        m_move->setAutoDelete(true);
    // The page job is stopped while the table, model and listing that its reply handler uses are
    // all still there.
    if (m_state) m_state->cancel();
    delete m_selectPathWindowCtrl.data();
    if (m_setWindowController) m_setWindowController->deleteLater();
    // The viewport's events stop reaching this browser before the table goes.
    if (m_table) m_table->viewport()->removeEventFilter(this);
    // Both are children of this widget and would otherwise be deleted by the base class, after the
    // member m_listing is gone. The model was built on *m_listing, so it has to go here, and the
    // view that shows it goes just before.
    delete m_table;
    delete m_model;
}

// Builds the widgets first, then the connections, and asks for the first page last, so that the
// reply finds the table, model, state view and menu in place.
void QVHiddenSpaceDetailVC::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setObjectName(QStringLiteral("QVHiddenSpaceDetailVC"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_all = new QCheckBox(text(QStringLiteral("QV_Me_RecycleBin_Select_All")), this);
    m_all->setObjectName(QStringLiteral("hidden.selectAll"));
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 4, 12, 4);
    bar->addWidget(m_all);
    bar->addStretch(1);
    layout->addLayout(bar);
    m_table = new QVRefreshTableView(this);
    m_table->setObjectName(QStringLiteral("hidden.list"));
    // The footer has to be set before the connect below, which takes its sender from
    // m_table->footer().
    m_table->setFooter(new QVAutoFootRefreshView);
    // This delegate draws the columns that have none of their own; the name column gets m_cell
    // further down, which Qt prefers over the table-wide one.
    m_table->setItemDelegate(new QVBlankLoadMoreCell(QVFileListModel::IsLoadMoreRole, m_table));
    connect(m_table->footer(), &QVAutoFootRefreshView::retryRequested, this, [this] {
        // A failed first page leaves nothing to go on from: the folder is listed again.
        const int64_t order = QVFileListing::sequenceType(*plat::Defaults::standard());
        // With no next page to ask for and no request running, the list starts over from the first
        // page. While a request is still running, the click does nothing, as its reply will settle
        // the footer.
        if (auto r = m_listing->loadMore(order))
            send(r, QVListState::Kind::More);
        else if (!m_listing->isRequesting())
            loadFileListWithStartIndex(0);
    });
    m_model = new QVFileListModel(*m_listing, text, this);
    m_table->setModel(m_model);
    m_cell = new QVHiddenSpaceCell(m_table);
    m_cell->setClickedDelegate(this);
    {
        // A thumbnail is decoded off the main thread and may be ready after the table has gone,
        // hence the guarded pointer.
        QPointer<QVRefreshTableView> table = m_table;
        m_cell->thumbnailReady = [table] {
            if (table) table->viewport()->update();
        };
    }
    m_table->setItemDelegateForColumn(QVFileListModel::NameColumn, m_cell);
    // Without tracking, Qt sends mouse moves only while a button is held, and eventFilter() could
    // not follow the pointer to show the operation buttons.
    m_table->setMouseTracking(true);
    m_table->viewport()->installEventFilter(this);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(40);
    m_table->horizontalHeader()->setSectionResizeMode(QVFileListModel::NameColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionsMovable(false);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->setColumnWidth(QVFileListModel::SizeColumn, 110);
    m_table->setColumnWidth(QVFileListModel::DateColumn, 170);
    m_table->setRefreshDelegate(this, this);
    m_table->addBoundChangedNotifi();
    layout->addWidget(m_table, 1);
    // The list's state over the table: the loading indicator, the empty picture with its words, a failure
    // with "Try again"; the indicator shows only while a page job of this list runs.
    m_state = new QVListState(this);
    m_stateView = new QVListStateView(m_state, m_table);
    // The top of the hidden space, with the path "" or "/", has its own words for being empty. A
    // path such as "/Trips", or a listing without a folder, gets the ordinary empty-folder words.
    const bool top = m_listing->folder() && (m_listing->folder()->path.isEmpty() ||
                                             m_listing->folder()->path == QStringLiteral("/"));
    m_stateView->setEmptyLook(
        QStringLiteral("Blank-page_no-content"),
        text(top ? QStringLiteral("QV_List_Empty_Hidden_Space") : QStringLiteral("QV_List_Empty_Folder")));
    connect(m_stateView, &QVListStateView::retryRequested, this, [this] { loadFileListWithStartIndex(0); });
    bindListState(m_state, m_stateView);
    connect(&QVFolderChanges::shared(), &QVFolderChanges::folderChanged, this,
            [this](qint64 bucket, const QString &path) {
                // Changes elsewhere are ignored. A browser out of sight only notes that it is out
                // of date, and showEvent() does the refresh when it is shown again.
                if (!QVFolderChanges::covers(folderOf(m_listing->folder()), {bucket, path})) return;
                if (isVisible())
                    refreshList();
                else
                    m_staleWhileHidden = true;
            });
    // setModel() replaces the view's selection model, so this connection must come after it.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChanged(); });
    // A model reset drops the selection without emitting selectionChanged, so the marks, the
    // "select all" box and the delegate are brought up to date by hand.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { selectionChanged(); });
    connect(m_table->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this] { m_table->clearSelection(); });
    connect(m_table, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &i) { openRow(i.isValid() ? i.row() : -1); });
    ListKeyActions keys;
    keys.open = [this](int row) { openRow(row); };
    keys.parent = [this] {
        if (goToParent) goToParent();
    };
    // The row -1 stands for "no clicked row", so the operation works on the selection. With
    // nothing selected the key does nothing.
    keys.remove = [this] {
        if (!selectedRows().isEmpty()) menuDeleteItemAction(-1);
    };
    keys.rename = [this] { menuRenameItemAction(-1); };
    keys.refresh = [this] { refreshList(); };
    // The range ends at the last entry, not at the last table row: with 50 entries it covers rows
    // 0 to 49 and leaves out a row the table may show below them for loading more.
    keys.selectAll = [this] {
        if (m_model->entryCount() == 0) return;
        m_table->selectionModel()->select(
            QItemSelection(m_model->index(0, 0), m_model->index(m_model->entryCount() - 1, 0)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    ListKeys::install(m_table, std::move(keys));
    {
        QPointer<QVHiddenSpaceDetailVC> self(this);
        QVMediaOpener::Source source;
        // The list is gathered anew at each call, so the opener sees the entries loaded by then,
        // in the order of the rows. The guarded pointer gives an empty list once the browser is
        // gone.
        source.entries = [self] {
            QList<QVFileInfoPtr> out;
            if (self && self->m_model)
                for (int r = 0; r < self->m_model->entryCount(); ++r) out << self->m_model->entry(r);
            return out;
        };
        source.removeEntry = [self](const QVFileInfoPtr &e) {
            if (self && self->m_model) self->m_model->removeEntry(e->path, e->userId);
        };
        source.hiddenSpace = true;
        source.notice = [self](const QString &key) {
            if (self) self->notice(key);
        };
        source.download = [self](const QList<QVFileInfoPtr> &entries) {
            if (self) self->askFolderAndDownloadEntries(entries);
        };
        m_media = new QVMediaOpener(std::move(source), this);
    }
    // clicked is emitted for the user's click but not for setChecked(), so selectionChanged() can
    // set this box without starting a selection from here.
    connect(m_all, &QCheckBox::clicked, this, [this](bool on) {
        const int n = m_model->entryCount();
        if (!on || n == 0) return m_table->clearSelection();
        m_table->selectionModel()->select(QItemSelection(m_model->index(0, 0), m_model->index(n - 1, 0)),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { requestVisibleThumbnails(); });
    // One menu serves every row: its actions read m_menuRow when triggered, so menuForRow() has to
    // set the row and the visible items before the menu opens.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("hidden.menu"));
    m_downloadItem = m_menu->addAction(text(QStringLiteral("QV_Task_Download_Mobile")));
    m_moveOutItem = m_menu->addAction(text(hiddenops::movePlan(hiddenops::MoveKind::Out).titleKey));
    m_moveWithinItem = m_menu->addAction(text(hiddenops::movePlan(hiddenops::MoveKind::Within).titleKey));
    m_deleteItem = m_menu->addAction(text(QStringLiteral("QV_Task_Delete")));
    m_renameItem = m_menu->addAction(text(QStringLiteral("QV_Task_Rename")));
    connect(m_downloadItem, &QAction::triggered, this, [this] { menuDownloadItemAction(m_menuRow); });
    connect(m_moveOutItem, &QAction::triggered, this, [this] { menuMoveOutItemAction(m_menuRow); });
    connect(m_moveWithinItem, &QAction::triggered, this, [this] { menuMoveWithinItemAction(m_menuRow); });
    connect(m_deleteItem, &QAction::triggered, this, [this] { menuDeleteItemAction(m_menuRow); });
    connect(m_renameItem, &QAction::triggered, this, [this] { menuRenameItemAction(m_menuRow); });
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // For a scroll area such as this table, Qt gives the position in viewport coordinates.
        // Mapping it from the table itself would shift the menu by the height of the header.
        const QPoint global = m_table->viewport()->mapToGlobal(pos);
        const QModelIndex i = m_table->indexAt(pos);
        menuForRow(i.isValid() ? i.row() : -1, &global);
    });
    // The delegate starts from "nothing selected" before the first page has arrived.
    if (m_delegate) m_delegate->hiddenSpaceTableViewSelectedRowWithType(0);
    loadFileListWithStartIndex(0);
}

// ---- operations ----

void QVHiddenSpaceDetailVC::notice(const QString &key) {
    m_lastNotice = text(key);
    showProgressHUDAutoDismissWithOnlyInfo(m_lastNotice);
}

// Sets the menu up for the row, with -1 for a click below the rows. With no position it only
// prepares and returns the menu; with one it also pops it up, provided download, delete or rename
// is on offer.
QMenu *QVHiddenSpaceDetailVC::menuForRow(int row, const QPoint *globalPos) {
    m_menuRow = row;
    const hiddenops::MenuItems items =
        hiddenops::menuItems(row, m_model->entryCount(), selectedRows(), m_isRenaming);
    m_downloadItem->setVisible(items.download);
    m_moveOutItem->setVisible(items.moveOut);
    m_moveWithinItem->setVisible(items.moveWithin);
    m_deleteItem->setVisible(items.remove);
    m_renameItem->setVisible(items.rename);
    if (globalPos && (items.download || items.remove || items.rename)) m_menu->popup(*globalPos);
    return m_menu;
}

void QVHiddenSpaceDetailVC::menuDownloadItemAction(int clickedRow) {
    askFolderAndDownload(hiddenops::targetRows(clickedRow, selectedRows(), m_model->entryCount()));
}

void QVHiddenSpaceDetailVC::askFolderAndDownload(const QList<int> &rows) {
    askFolderAndDownloadEntries(entriesOf(rows));
}

// The folder comes from the first of three sources that applies: the remembered path (the system's
// download folder if that is empty), the folder hook, or the download-folder window. The first two
// carry on at the end of the method; the window returns at once and starts the download from its
// callback.
void QVHiddenSpaceDetailVC::askFolderAndDownloadEntries(const QList<QVFileInfoPtr> &entries) {
    if (entries.isEmpty()) return;
    QString folder;
    if (QVAccessData::getIsRememberDownloadPath()) {
        folder = QVAccessData::getDefaultDownloadPath();
        if (folder.isEmpty()) folder = QVFileManager::getSystemDownloadPath();
    } else if (folderAsker()) {
        folder = folderAsker()();
    } else {
        // The download-folder window, as the file browser asks; an open one gives way to the new one.
        if (m_setWindowController) m_setWindowController->deleteLater();
        m_setWindowController = appkit::Storyboard::instantiateAs<QVSetWindowController>(
            QStringLiteral("QVSetWindow"), QStringLiteral("QVSetWindowController"));
        if (!m_setWindowController) return;
        QWidget *w = m_setWindowController;
        appkit::tieToWindow(w, this);
        // Centres the window on the free part of its screen. With an area of 1920 by 1080 at the
        // origin and a window of 600 by 400, the centres are (959, 539) and (299, 199), so the top
        // left corner lands at (660, 340).
        if (QScreen *s = w->screen()) w->move(s->availableGeometry().center() - w->rect().center());
        w->show();
        w->raise();
        w->activateWindow();
        QPointer<QVHiddenSpaceDetailVC> self(this);
        // The callback keeps its own list of shared pointers, so the entries chosen now are the
        // ones downloaded, even if the list is reloaded while the window is open.
        m_setWindowController->contentViewController()->setHaveDownloadFiles(
            entries, [self, entries](const QString &chosen) {
                if (self && !chosen.isEmpty()) self->downloadEntries(entries, chosen);
            });
        return;
    }
    if (!folder.isEmpty()) downloadEntries(entries, folder);
}

void QVHiddenSpaceDetailVC::startMenuDownloadTask(const QList<int> &rows, const QString &folder) {
    downloadEntries(entriesOf(rows), folder);
}

// Null entries are skipped and folders are left out with a single notice, while the files among
// them still go ahead: two files and a folder give one notice and a transfer of two.
void QVHiddenSpaceDetailVC::downloadEntries(const QList<QVFileInfoPtr> &entries, const QString &folder) {
    QList<QVFileInfoPtr> files;
    bool refused = false;
    for (const QVFileInfoPtr &e : entries) {
        if (!e) continue;
        // A folder download walks the folder with the ordinary listing, which cannot see the hidden space.
        if (e->isFolder) {
            refused = true;
            continue;
        }
        files.append(e);
    }
    if (refused) notice(QStringLiteral("QV_Private_Folder_Download_Refused"));
    if (files.isEmpty()) return;
    // The local folder is described by the same type as a device entry, with userId 0. Its name is
    // the fixed title for downloads, whatever folder was chosen; the path alone says where the
    // files go.
    auto target = std::make_shared<QVFileInfo>();
    target->path = folder;
    target->name = text(QStringLiteral("QV_Bottom_Bar_Button_MyDowmloads"));
    target->userId = 0;
    target->isFolder = true;
    QVTransferEnqueueJob *job = QVOperateTransportManage::shareTransportInstance().addTransfers(
        files, target, QVTransferDirection::Download);
    showJobProgress(job, text(QStringLiteral("QV_Remind_Data_Processing")));
}

void QVHiddenSpaceDetailVC::menuDeleteItemAction(int clickedRow) {
    confirmDelete(hiddenops::targetRows(clickedRow, selectedRows(), m_model->entryCount()));
}

void QVHiddenSpaceDetailVC::confirmDelete(const QList<int> &rows) {
    if (rows.isEmpty()) return;
    appkit::ConfirmSheet sheet;
    sheet.name = QStringLiteral("hidden.deleteConfirm");
    sheet.text = text(QStringLiteral("QV_MAC_File_Delete_Remind"));
    // What it deletes, and only what is known: the device's description of the hidden space says nothing of
    // a recycle bin.
    QStringList names;
    for (int r : rows)
        if (const QVFileInfoPtr e = m_model->entry(r)) names.append(e->name);
    sheet.details = QVPrivateTools::itemsTitle(names) + QStringLiteral("\n\n") +
                    text(QStringLiteral("QV_Private_Delete_Details"));
    sheet.okTitle = text(QStringLiteral("QV_Control_Definite"));
    sheet.cancelTitle = text(QStringLiteral("QV_Control_Cancel"));
    // The sheet answers later, perhaps after this browser has been closed, so the callback deletes
    // only if the browser still exists and the user agreed.
    QPointer<QVHiddenSpaceDetailVC> self(this);
    appkit::openConfirmSheet(this, sheet, [self, rows](bool confirmed) {
        if (self && confirmed) self->startDeleteTask(rows);
    });
}

// Files and folders go to the job as separate lists. Rows without an entry are skipped, and if
// none has one, no job or progress window is started.
void QVHiddenSpaceDetailVC::startDeleteTask(const QList<int> &rows) {
    QList<QVFileInfoPtr> files, folders;
    for (int r : rows)
        if (const QVFileInfoPtr e = m_model->entry(r)) (e->isFolder ? folders : files).append(e);
    if (files.isEmpty() && folders.isEmpty()) return;
    // Unlike the move, the delete passes neither a button title nor a handler, so no way to cancel
    // is offered here.
    showProgressHUDWithProgerssWithInfo(text(QStringLiteral("QV_Remind_Operate_Delete_Wait")), QString(),
                                        nullptr);
    QVJob *job = qvMakeDeleteJob(files, folders);
    // The job announces the folder it changed.
    connect(job, &QVJob::progress, this, [this](qint64 done, qint64 total) {
        // The window may have closed already, and a total of 0 would divide by zero; in both cases
        // the step is passed over.
        if (heldProgressHUD() && total > 0) heldProgressHUD()->setProgress(float(done) / float(total));
    });
    // The lists are captured by value because the entries to take out must be those sent to the
    // device, whatever rows they hold by then. A failure leaves the list as it was.
    connect(job, &QVJob::result, this, [this, files, folders](qint64 code, const QString &) {
        hideProgressHUDWithProgressWithInfo();
        if (code != kQVSuccessCode) {
            notice(QStringLiteral("QV_Remind_Operate_Delete_Failed"));
            return;
        }
        // The deleted entries leave every list, so no later page brings them back.
        m_model->removeEntries(files + folders);
        // Besides clearing the marks, this passes the new row count to the list's state, so
        // deleting the last entry brings up the empty picture.
        clearSeletedRows();
        notice(QStringLiteral("QV_Remind_Operate_Delete_Success"));
    });
    job->start();
}

// Turns row numbers into entries that stay valid while the rows shift. The order is kept, and rows
// the model has no entry for are dropped.
QList<QVFileInfoPtr> QVHiddenSpaceDetailVC::entriesOf(const QList<int> &rows) const {
    QList<QVFileInfoPtr> out;
    for (int r : rows)
        if (const QVFileInfoPtr e = m_model->entry(r)) out.append(e);
    return out;
}

void QVHiddenSpaceDetailVC::menuMoveOutItemAction(int clickedRow) {
    startMove(true, hiddenops::targetRows(clickedRow, selectedRows(), m_model->entryCount()));
}

void QVHiddenSpaceDetailVC::menuMoveWithinItemAction(int clickedRow) {
    startMove(false, hiddenops::targetRows(clickedRow, selectedRows(), m_model->entryCount()));
}

// Opens the folder picker and moves the entries once a target is chosen. `out` selects both the
// start folder, the root of the user's private area or the root of the hidden space, and the plan
// that gives the picker its operation type.
void QVHiddenSpaceDetailVC::startMove(bool out, const QList<int> &rows) {
    // The entries are taken now: a page arriving while the picker is open shifts the rows.
    const QList<QVFileInfoPtr> entries = entriesOf(rows);
    if (entries.isEmpty()) return;
    const QVSingletonData &session = QVSingletonData::sharedManager();
    QVNasPathInfoPtr start;
    if (out) {
        start = QVNasPathInfo::sharePath(QStringLiteral("/"), session.privateUserId);
    } else {
        const QVFileInfoPtr hidden = session.qvHiddenSpaceInfo;
        if (!hidden) return;  // locked meanwhile: nowhere to move within
        start = QVNasPathInfo::sharePath(hidden->path, hidden->userId);
    }
    // Only one picker is open per browser. The old one is hidden at once because deleteLater()
    // takes effect only when control returns to the event loop.
    if (m_selectPathWindowCtrl) {
        m_selectPathWindowCtrl->hide();
        m_selectPathWindowCtrl->deleteLater();
    }
    m_selectPathWindowCtrl = appkit::Storyboard::instantiateAs<QVSelectPathWindowController>(
        QStringLiteral("QVSelectPath"), QStringLiteral("QVSelectPathWindowController"));
    if (!m_selectPathWindowCtrl) return;
    // Over this browser's window, which stays usable; a picker still open goes with the browser.
    appkit::tieToWindow(m_selectPathWindowCtrl, this, Qt::NonModal);
    QWidget *w = m_selectPathWindowCtrl;
    appkit::WindowPlacement::show(w, QStringLiteral("folderPicker"), this);
    QPointer<QVHiddenSpaceDetailVC> self(this);
    QPointer<QVSelectPathViewController> picker = m_selectPathWindowCtrl->contentViewController();
    const hiddenops::MovePlan plan =
        hiddenops::movePlan(out ? hiddenops::MoveKind::Out : hiddenops::MoveKind::Within);
    // Runs when the picker is done. The window is closed in either case, and a null target means
    // that nothing is moved.
    picker->setupWithOperationType(
        plan.pickerType, entries, start, [self, picker, entries](const QVNasPathInfoPtr &target) {
            if (!self) return;
            if (QWidget *w = self->m_selectPathWindowCtrl) {
                w->hide();
                w->deleteLater();
            }
            self->m_selectPathWindowCtrl = nullptr;
            if (!target) return;
            // The picker can still be read here: deleteLater() above has only scheduled the
            // window's deletion, so its contents live on until this callback has returned.
            const QStringList replace = picker ? picker->warnedNames() : QStringList();
            self->moveFileOperateWithPathInfo(target, entries, replace);
        });
}

void QVHiddenSpaceDetailVC::moveFileOperateWithPathInfo(const QVNasPathInfoPtr &target,
                                                        const QList<QVFileInfoPtr> &entries,
                                                        const QStringList &replace) {
    if (m_selectPathWindowCtrl) {
        m_selectPathWindowCtrl->hide();
        m_selectPathWindowCtrl->deleteLater();
        m_selectPathWindowCtrl = nullptr;
    }
    QList<QVFileInfoPtr> files, folders;
    for (const QVFileInfoPtr &e : entries)
        if (e) (e->isFolder ? folders : files).append(e);
    if (!target || (files.isEmpty() && folders.isEmpty())) return;
    auto to = std::make_shared<QVFileInfo>();
    to->path = target->operatePath;
    to->userId = target->operateBucketId;
    to->isFolder = true;
    // The previous move did not delete itself, so one that has ended is freed here. One still
    // running is left to finish and from now on frees itself.
    if (m_move && m_move->hasEnded())
        delete m_move.data();
    else if (m_move)
        m_move->setAutoDelete(true);
    auto *job = new QVCopyMoveJob(true, files, folders, to);
    job->setAutoDelete(false);  // kept as the current move (tests read it); deleted by the next
    m_move = job;
    // The cancel button calls back through a guarded pointer, since the job may be gone by the
    // time it is pressed.
    QPointer<QVCopyMoveJob> weak(job);
    showProgressHUDWithProgerssWithInfo(text(QStringLiteral("QV_Remind_Moving")),
                                        text(QStringLiteral("QV_Control_Cancel")), [weak] {
                                            if (weak) weak->kill();
                                        });
    // A name already at the target is replaced only where the user agreed in the picker; else it fails.
    job->setConflictHandle(
        [replace](const QVFileInfoPtr &item, std::function<void(QVOperateConflictChoice)> answer) {
            answer(replace.contains(item->name) ? QVOperateConflictReplace : QVOperateConflictFail);
        });
    connect(job, &QVJob::progress, this, [this](qint64 done, qint64 total) {
        // The bar stops at 98 percent: with 100 of 100 done it shows 0.98, not 1. The job still
        // has to report its result, and that is what takes the window away.
        if (heldProgressHUD() && total > 0)
            myProgressTaskWithProgress(std::min(float(done) / float(total), 0.98f));
    });
    // The job announces the folders it changed: the one it left and the one it went to.
    connect(job, &QVJob::result, this, [this, job](qint64 code, const QString &words) {
        hideProgressHUDWithProgressWithInfo();
        // What went through has left this folder, even when other items failed.
        const QList<QVFileInfoPtr> moved = job->succeededItems();
        if (!moved.isEmpty()) {
            m_table->clearSelection();
            m_model->removeEntries(moved);
            // Reports "nothing selected" and the new row count, which shows the empty picture if
            // all the entries have left.
            clearSeletedRows();
        }
        // A cancelled move ends without words, as the user asked for it. If of five items three
        // went through and two failed, the three rows are already gone at this point and the sheet
        // tells of the other two. Without failed items, the job's words or, if it has none, a
        // general failure notice are flashed.
        if (code == kQVSuccessCode) {
            notice(QStringLiteral("QV_SetUI_Success_Operation"));
        } else if (code == kQVCancelledCode) {
        } else if (!job->failedItems().isEmpty()) {
            // Which items stayed and why, to be read rather than flashed.
            m_lastNotice = words;
            if (m_report) m_report->deleteLater();
            m_report = appkit::openReportSheet(this, QStringLiteral("hidden.report"), m_lastNotice,
                                               text(QStringLiteral("QV_Control_Definite")));
        } else if (words.isEmpty()) {
            notice(QStringLiteral("QV_SetUI_Failed_Operation"));
        } else {
            // These words are ready to show, whereas notice() expects a text key, so they are
            // stored and shown directly.
            showProgressHUDAutoDismissWithOnlyInfo(m_lastNotice = words);
        }
    });
    job->start();
}

// Without a clicked row the name change applies to the selection, but only when it is a single
// entry: with rows 2 and 5 selected the row stays -1, the model has no entry for it and nothing
// happens.
void QVHiddenSpaceDetailVC::menuRenameItemAction(int clickedRow) {
    int row = clickedRow;
    if (row < 0) {
        const QList<int> rows = selectedRows();
        row = rows.size() == 1 ? rows.first() : -1;
    }
    const QVFileInfoPtr e = m_model->entry(row);
    if (!e) return;
    // The menu takes this flag into account while the question is open. answerRename() clears it
    // if the question was cancelled or the entry has gone; otherwise renameRow() does. Both then
    // send the delegate the call that matches the one below.
    m_isRenaming = true;
    hiddenSpaceTableViewWillRename();
    const QString current = hiddenops::editableName(e->name, e->isFolder);
    if (nameAsker()) {
        answerRename(e, nameAsker()(current));
        return;
    }
    // The question blocks this browser's window alone, over it; the entry is renamed once it is answered.
    auto *ask = new QInputDialog;
    ask->setObjectName(QStringLiteral("hidden.renameQuestion"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(text(QStringLiteral("QV_Task_Rename")));
    ask->setLabelText(QString());  // the title says it all
    ask->setTextValue(current);
    appkit::widenForTitle(ask);
    appkit::tieToWindow(ask, this);
    m_renameQuestion = ask;
    QPointer<QVHiddenSpaceDetailVC> self(this);
    // open() returns at once, so the answer arrives here. finished is emitted before the dialog
    // deletes itself on closing, so its text can still be read; anything but acceptance is passed
    // on as no answer.
    connect(ask, &QDialog::finished, this, [self, ask, e](int result) {
        if (self)
            self->answerRename(
                e, result == QDialog::Accepted ? std::optional<QString>(ask->textValue()) : std::nullopt);
    });
    ask->open();
    // The dialog's layout sets its least width from its field: the field takes the title's width.
    if (auto *field = ask->findChild<QLineEdit *>()) field->setMinimumWidth(appkit::titleBarWidth(ask));
}

// Looks the entry up by its object and not by its path or old row number. If it has left the
// model, or the question was cancelled, the rename ends without a request to the device.
void QVHiddenSpaceDetailVC::answerRename(const QVFileInfoPtr &entry, const std::optional<QString> &typed) {
    // The entry's row now: pages may have come while the question was open.
    int row = -1;
    for (int r = 0; r < m_model->entryCount() && row < 0; ++r)
        if (m_model->entry(r) == entry) row = r;
    if (!typed || row < 0) {
        m_isRenaming = false;
        hiddenSpaceTableViewDidFinishedRename();
        return;
    }
    renameRow(row, *typed);
}

void QVHiddenSpaceDetailVC::renameRow(int row, const QString &typed) {
    const QVFileInfoPtr e = m_model->entry(row);
    if (!e) return;
    // The check takes the old path and name and gives back either an error key, the word that
    // nothing changed, or the new name and path for the job.
    const hiddenops::Rename r = hiddenops::rename(e->path, e->name, e->isFolder, typed);
    if (!r.errorKey.isEmpty() || r.unchanged) {
        // Refused or unchanged: nothing goes to the device.
        m_isRenaming = false;
        if (!r.errorKey.isEmpty()) notice(r.errorKey);
        hiddenSpaceTableViewDidFinishedRename();
        return;
    }
    m_isRenaming = true;
    showAmazingLoading();
    // As a child of this browser, the job cannot outlive it.
    auto *job = new QVRenameJob(e, r.newName, r.newPath, this);
    connect(job, &QVJob::result, this, [this](qint64 code, const QString &) {
        hiddenAmazingLoading();
        updateListIndicator();
        m_isRenaming = false;
        // On success the job has given the entry its new name.
        notice(QVRenameJob::replyKey(code));
        // The entry was changed in place and the model sends no signal for that here, so the
        // repaint is asked for directly.
        if (code == 0) m_table->viewport()->update();
        hiddenSpaceTableViewDidFinishedRename();
    });
    job->start();
}

// Gives the marked rows in ascending order, since the selection model may list them in another.
// Rows past the entries are left out: with 50 entries, a selected row 50 is not counted.
QList<int> QVHiddenSpaceDetailVC::selectedRows() const {
    QList<int> rows;
    if (!m_table) return rows;
    for (const QModelIndex &i : m_table->selectionModel()->selectedRows())
        if (i.row() < m_model->entryCount()) rows.append(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void QVHiddenSpaceDetailVC::dropThumbnailRequests() {
    // Running requests end without a call: the rows they were for ask again when next in view. (A reload
    // after an unlock, whose lock emptied the partition, asks for every thumbnail afresh too.)
    QVNasImageDownLibrary::shareImageDownloadLibrary().closeRemoveRequestsOf(this);
    // requestVisibleThumbnails() skips the names in this set, so without emptying it the pictures
    // whose requests were just closed would not be asked for again.
    m_askedThumbnails.clear();
}

// The start is tested only for being zero: 0 lists the folder afresh, anything else asks for the
// page after those already loaded. The listing itself keeps the position.
void QVHiddenSpaceDetailVC::loadFileListWithStartIndex(int64_t start) {
    dropThumbnailRequests();
    const int64_t order = QVFileListing::sequenceType(*plat::Defaults::standard());
    if (start == 0) {
        m_loadMore = {};
        send(m_listing->reload(order), QVListState::Kind::Reload);
    } else {
        send(m_listing->loadMore(order), QVListState::Kind::More);
    }
}

// Brings the list up to date without losing the user's place: the kind Refresh tells handleReply()
// to restore the marks and the scroll position.
void QVHiddenSpaceDetailVC::refreshList() {
    if (!m_table) return;
    // A reload under way brings the rows anyway.
    if (m_state->isRunning() && m_state->runningKind() == QVListState::Kind::Reload) return;
    m_loadMore = {};
    const int64_t order = QVFileListing::sequenceType(*plat::Defaults::standard());
    if (const auto r = m_listing->refresh(order))
        send(r, QVListState::Kind::Refresh);
    else
        send(m_listing->reload(order), QVListState::Kind::Refresh);  // nothing answered yet: the first page
}

// The list's page requests all pass through here. Having no request is a normal case, for example
// when there is no further page, and the table must then still be told that loading is over.
void QVHiddenSpaceDetailVC::send(const std::optional<QVFileListRequest> &request, QVListState::Kind kind) {
    if (!request) {
        if (m_table) m_table->finishedLoading();
        return;
    }
    // The flags are last page, loading and failed. Only a request for more is shown as loading in
    // the footer.
    if (m_table) m_table->footer()->showPaging(false, kind == QVListState::Kind::More, false);
    const QVFileListRequest r = *request;
    auto *job = QVFileListing::pageJob(r, QVFileListing::Space::Hidden, pageSource(), this);
    // Connected before the job runs so that no reply is missed. The kind travels with the job, so
    // a reply is treated as what it was asked for, even if another request has been made since.
    connect(job, &QVJob::result, this,
            [this, job, kind](qint64 code, const QString &) { handleReply(code, job->batch(), kind); });
    m_state->run(job, kind);
}

// Takes a reply in this order: superseded and cancelled ones leave early, a refresh with pages
// still to come asks for the next, and what remains changes the rows and then the footer, the
// empty picture, the thumbnails and the delegate.
void QVHiddenSpaceDetailVC::handleReply(int64_t code, const QVFilePage &page, QVListState::Kind kind) {
    // A superseded page changes nothing: its successor speaks for the list.
    if (code == kQVSupersededCode) return;
    if (code == kQVCancelledCode) {
        m_listing->dropRequest();  // the same page is asked for next time
        return;
    }
    const bool keep = kind == QVListState::Kind::Refresh;
    if (keep && m_listing->refreshGoesOn(code, page)) {
        // A refresh page put aside: the next shown page is asked; the rows change when the last is in.
        m_model->handleReply(code, page);
        send(m_listing->continueRefresh(), kind);
        return;
    }
    // Taken before the model changes, because new rows can drop the selection and move the view.
    // Marks are remembered by path, as rows shift: an entry marked at row 3 is marked again at row
    // 4 after a new one appears above it.
    const int scroll = m_table->verticalScrollBar()->value();
    QSet<QString> marked;
    if (keep)
        for (int r : selectedRows())
            if (const QVFileInfoPtr e = m_model->entry(r)) marked.insert(e->path);
    const QVFileListChange change = m_model->handleReply(code, page);
    if (change.stale) return;
    if (keep && !change.failed) {
        // The entries that remain stay marked and in view.
        QItemSelection again;
        for (int r = 0; r < m_model->entryCount(); ++r)
            if (marked.contains(m_model->entry(r)->path))
                again.select(m_model->index(r, 0), m_model->index(r, 0));
        // The rows are selected in a single call, so selectionChanged() does not run once for each
        // of them.
        if (!again.isEmpty())
            m_table->selectionModel()->select(
                again, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_table->verticalScrollBar()->setValue(scroll);
    }
    m_table->setIsLastPage(m_listing->isLastPage());
    m_table->finishedLoading();
    // The end of the list is shown only after a page that did not fail. A failure instead sets the
    // third flag, from which the footer's retry leads back to the handler in viewDidLoad().
    m_table->footer()->showPaging(m_listing->isLastPage() && !change.failed, false, change.failed);
    // A failure is drawn by the list's state (its reason and "Try again"), not flashed over it.
    updateEmptyPicture();
    if (change.failed) return;
    // Posted so that it runs after this reply has been dealt with, when the table has its new rows
    // and can say which are in view.
    plat::MainQueue::post(this, [this] { requestVisibleThumbnails(); });
    if (m_delegate) {
        // The types are 0 for nothing marked, 1 for one entry and 2 for several. A refresh that
        // kept three marks therefore reports 2.
        m_delegate->hiddenSpaceTableViewSelectedRowWithType(
            keep && !selectedRows().isEmpty() ? (selectedRows().size() == 1 ? 1 : 2) : 0);
        m_delegate->hiddenSpaceTableViewIsLoadingDataWithIsFinished(true);
    }
}

// Called by the table when it wants the next page. The request waits for a short delay, and its
// handle is kept so that a reload or refresh in the meantime can let go of it. On the last page
// nothing is scheduled.
void QVHiddenSpaceDetailVC::refreshViewDidLoading(QVRefreshTableView *) {
    if (m_listing->isLastPage()) return;
    if (m_delegate) m_delegate->hiddenSpaceTableViewIsLoadingDataWithIsFinished(false);
    m_loadMore = plat::Scheduler::current().after(kLoadMoreDelayMs, this, [this] {
        dropThumbnailRequests();
        // The sort order is read when the delay is over, so a change made during the wait is taken
        // up.
        send(m_listing->loadMore(QVFileListing::sequenceType(*plat::Defaults::standard())),
             QVListState::Kind::More);
    });
}

// Copies the selection into the entries' isSelected, from which the cell decides whether to show
// its operation buttons.
void QVHiddenSpaceDetailVC::selectionChanged() {
    if (!m_table) return;
    const QList<int> rows = selectedRows();
    // All entries are cleared first, since the selection names only the marked rows and not those
    // that have just lost their mark.
    for (int r = 0; r < m_model->entryCount(); ++r) m_model->entry(r)->isSelected = false;
    for (int r : rows) m_model->entry(r)->isSelected = true;
    {
        const QSignalBlocker block(m_all);
        // The box is ticked only when all loaded entries are marked: 50 of 50 ticks it, 49 of 50
        // does not, and an empty list leaves it unticked.
        m_all->setChecked(m_model->entryCount() > 0 && rows.size() == m_model->entryCount());
    }
    if (m_delegate)
        m_delegate->hiddenSpaceTableViewSelectedRowWithType(rows.isEmpty() ? 0 : rows.size() == 1 ? 1 : 2);
    m_table->viewport()->update();
}

void QVHiddenSpaceDetailVC::clearSeletedRows() {
    if (m_table) m_table->clearSelection();
    updateEmptyPicture();
    // Sent explicitly because clearing a selection that is already empty emits no signal, and
    // selectionChanged() would then report nothing.
    if (m_delegate) m_delegate->hiddenSpaceTableViewSelectedRowWithType(0);
}

// A folder opens in a browser of its own; other entries go to the media opener, and a notice
// appears if it does not take them. A row without an entry is ignored.
void QVHiddenSpaceDetailVC::openRow(int row) {
    const QVFileInfoPtr e = m_model ? m_model->entry(row) : nullptr;
    if (!e) return;
    if (e->isFolder) {
        openFolderAtRow(row);
    } else if (m_media && !m_media->openEntry(e)) {
        notice(QStringLiteral("QV_MAC_Preview_Remind"));
    }
}

bool QVHiddenSpaceDetailVC::openFolderAtRow(int row) {
    const QVFileInfoPtr e = m_model ? m_model->entry(row) : nullptr;
    if (!e || !e->isFolder || m_openGuard.isActive()) return false;
    // One opening a second: a double click that repeats does not stack two browsers.
    m_openGuard = plat::Scheduler::current().after(kOpenGuardMs, this, [] {});
    auto *child = new QVHiddenSpaceDetailVC(e);
    // The child reports to this browser, which hands the reports on to its own delegate. The marks
    // here are cleared before the child is shown.
    child->setSelectedDelegate(this);
    clearSeletedRows();
    hiddenSpaceFileControllerDidPush(child);
    return true;
}

// The delegate is let go first, so nothing is reported while the browser waits to be deleted.
// deleteLater() allows a call from within one of the browser's own signals.
void QVHiddenSpaceDetailVC::dismiss() {
    m_delegate = nullptr;
    hide();
    deleteLater();
}

// The check box only changes the selection; the entry's mark follows through selectionChanged().
// The other rows keep theirs, since nothing is cleared here.
void QVHiddenSpaceDetailVC::didClickedHiddenSpaceFileNameCellChexboxWithState(bool marked, int row) {
    if (!m_model->entry(row)) return;
    m_table->selectionModel()->select(
        m_model->index(row, 0),
        (marked ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
    if (marked) hoverRow(-1);  // a marked row shows no buttons
}

// The numbers follow the order of the cell's buttons. A button works on its own row alone,
// whatever else is selected.
void QVHiddenSpaceDetailVC::fileCellHiddenSpaceOperationMenuType(unsigned operation, int row) {
    if (!m_model->entry(row)) return;
    const QList<int> rows{row};
    switch (operation) {
        case 0:
            return askFolderAndDownload(rows);
        case 1:
            return startMove(false, rows);
        case 2:
            return startMove(true, rows);
        case 3:
            return confirmDelete(rows);
        case 4:
            return menuRenameItemAction(row);
        default:
            return;
    }
}

// Mouse moves come in quick succession, so the table is repainted only when the pointer reaches
// another row.
void QVHiddenSpaceDetailVC::hoverRow(int row) {
    if (!m_cell || m_cell->hoverRow() == row) return;
    m_cell->setHoverRow(row);
    m_table->viewport()->update();
}

// Only watches the pointer: each event is passed on, so selecting and scrolling work as usual.
// Over a row past the entries the hover row is -1, as it is when the pointer leaves.
bool QVHiddenSpaceDetailVC::eventFilter(QObject *watched, QEvent *event) {
    if (m_table && watched == m_table->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            const QModelIndex i = m_table->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
            hoverRow(i.isValid() && i.row() < m_model->entryCount() ? i.row() : -1);
        } else if (event->type() == QEvent::Leave) {
            hoverRow(-1);
        }
    }
    return BaseViewController::eventFilter(watched, event);
}

void QVHiddenSpaceDetailVC::requestVisibleThumbnails() {
    // While a page is under way there is no point in asking, as the rows may change; handleReply()
    // posts this call again once a page has been taken in.
    if (!m_table || !isVisible() || m_listing->isRequesting()) return;
    const int first = m_table->rowAt(0);
    if (first < 0) return;
    int last = m_table->rowAt(m_table->viewport()->height() - 1);
    // rowAt() gives -1 below the last row. With 5 rows of 40 pixels in a viewport of 600, the
    // lowest pixel hits none, so the range ends at the last entry, row 4.
    if (last < 0) last = m_model->entryCount() - 1;
    const bool started = QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService();
    for (int r = first; r <= last && r < m_model->entryCount(); ++r) {
        const QVFileInfoPtr e = m_model->entry(r);
        if (!e || e->isFolder || (e->type != QVFileTypeVideo && e->type != QVFileTypePicture)) continue;
        const QString name = e->cacheName();
        // Skips pictures already asked for and those whose thumbnail file exists, so scrolling
        // back and forth does not repeat requests.
        if (m_askedThumbnails.contains(name) ||
            QVFileManager::isExistsFile(QVHiddenSpaceCell::thumbnailPath(*e)))
            continue;
        m_askedThumbnails.insert(name);
        auto info = std::make_shared<QVNasImageDownInfo>();
        // The path is filled in only while the service reports that it has started; otherwise the
        // request goes out without one.
        if (started) info->imagePath = QVFileManager::qvFormatResultPath(e->path, e->userId);
        info->type = 1;
        info->cacheName = name;
        info->imageShowRow = r;
        info->partition = QVImageCacheHiddenSpace;
        // The owner is what dropThumbnailRequests() later uses to close this browser's requests
        // and no others.
        info->owner = this;
        QPointer<QVHiddenSpaceDetailVC> self(this);
        QVNasImageDownLibrary::shareImageDownloadLibrary().insertToDownloadLibrary(
            info, [self](const QVNasImageDownInfoPtr &i, float progress) {
                if (!self || !i) return;
                // At 1 the file is there and a repaint lets the cell pick it up. Exactly 0
                // releases the name for another try, and a value in between, such as 0.4, changes
                // nothing.
                if (progress >= 1.0f) {
                    self->m_table->viewport()->update();
                } else if (progress == 0.0f) {
                    self->m_askedThumbnails.remove(i->cacheName);  // asked again when next in view
                }
            });
    }
}

void QVHiddenSpaceDetailVC::updateEmptyPicture() {
    // The empty picture and its words are the list state's, from the rows shown after each change.
    if (m_state) m_state->setRowCount(m_model->entryCount());
}

void QVHiddenSpaceDetailVC::resizeEvent(QResizeEvent *event) {
    BaseViewController::resizeEvent(event);
}

void QVHiddenSpaceDetailVC::showEvent(QShowEvent *event) {
    BaseViewController::showEvent(event);
    // However many changes came while the browser was out of sight, one refresh covers them.
    if (m_staleWhileHidden) {
        m_staleWhileHidden = false;
        refreshList();
    }
}

// This and the methods below pass reports up the chain: a child browser calls them on its parent,
// which calls its own delegate in turn. The rename code also uses them for this browser's own
// reports.
void QVHiddenSpaceDetailVC::hiddenSpaceTableViewSelectedRowWithType(uint64_t type) {
    if (m_delegate) m_delegate->hiddenSpaceTableViewSelectedRowWithType(type);
}
void QVHiddenSpaceDetailVC::hiddenSpaceTableViewIsLoadingDataWithIsFinished(bool finished) {
    if (m_delegate) m_delegate->hiddenSpaceTableViewIsLoadingDataWithIsFinished(finished);
}
void QVHiddenSpaceDetailVC::hiddenSpaceTableViewWillRename() {
    if (m_delegate) m_delegate->hiddenSpaceTableViewWillRename();
}
void QVHiddenSpaceDetailVC::hiddenSpaceTableViewDidFinishedRename() {
    if (m_delegate) m_delegate->hiddenSpaceTableViewDidFinishedRename();
}
// Hands the new browser on to the delegate. At the end of the chain, where there is none, the
// browser is deleted at once, so the caller must not use it after this call.
void QVHiddenSpaceDetailVC::hiddenSpaceFileControllerDidPush(QVHiddenSpaceDetailVC *browser) {
    if (m_delegate)
        m_delegate->hiddenSpaceFileControllerDidPush(browser);
    else
        delete browser;  // nobody to show it
}
