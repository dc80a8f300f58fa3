/*
 * Shows the device's recycle bin as a paged list and restores, deletes or empties on request.
 * m_listing makes the page requests, send runs them as jobs under m_state, and handlePage passes
 * the replies to m_model and brings selection, footer and buttons in line. The table's selection
 * is the source of the check marks, which selectionChanged copies into the entries. Operations run
 * from a set of rows through a confirmation sheet to a job, whose result removes rows or refreshes
 * the list. Thumbnails follow their own path and are dropped on scrolling and hiding.
 */
#include "recycle/QVRecycleViewController.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "appkit/ImageNamed.h"
#include "appkit/LoadingBubbles.h"
#include "appkit/PlainWidgets.h"
#include "appkit/ProgressOverlay.h"
#include "jobs/QVFolderChanges.h"
#include "photos/logic/PhotoDecode.h"
#include "photos/logic/QVNasImageDownLibrary.h"
#include "platform/MainQueue.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "views/ListKeys.h"
#include "views/QVBlankLoadMoreCell.h"

namespace {
QString text(const QString &key) {
    return QVPrivateTools::localizedOrKey(key);
}

// Holds the replaceable source of pages. While it is empty, send asks the device's storage
// service.
QVRecycleViewController::PageSource &pageSource() {
    static QVRecycleViewController::PageSource source;
    return source;
}

QPushButton *topButton(QWidget *parent, const char *name, const char *key, const char *image) {
    auto *b = new QPushButton(appkit::imageNamed(QString::fromLatin1(image)), text(QString::fromLatin1(key)),
                              parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}
}  // namespace

void QVRecycleViewController::setPageSource(PageSource source) {
    pageSource() = std::move(source);
}

QVRecycleViewController::QVRecycleViewController(QWidget *parent) : BaseViewController(parent) {}

QVRecycleViewController::~QVRecycleViewController() {
    // Page and thumbnail replies reach for the table and the model, so both kinds of request are
    // ended before these are deleted.
    if (m_state) m_state->cancel();
    dropThumbnailRequests();
    // The table reads the model, and the model the listing: the table goes first, without this
    // controller watching its events while it is taken apart.
    if (m_table) {
        m_table->viewport()->removeEventFilter(this);
        m_table->removeEventFilter(this);
    }
    // The member is cleared before the delete, so handlers that run while the table is taken apart
    // find null and return.
    QVRefreshTableView *table = m_table;
    m_table = nullptr;
    delete table;
    // As a child of this controller the model would otherwise be deleted by QObject's destructor,
    // which runs after m_listing, the data it reads, is gone.
    delete m_model;
    m_model = nullptr;
}

void QVRecycleViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setObjectName(QStringLiteral("QVRecycleViewController"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *top = new QWidget(this);
    top->setObjectName(QStringLiteral("recycle.topBar"));
    top->setAutoFillBackground(true);
    auto *bar = new QHBoxLayout(top);
    bar->setContentsMargins(12, 6, 12, 6);
    m_all = new QCheckBox(text(QStringLiteral("QV_Me_RecycleBin_Select_All")), top);
    m_all->setObjectName(QStringLiteral("recycle.selectAll"));
    bar->addWidget(m_all);
    bar->addStretch(1);
    m_restore = topButton(top, "recycle.restore", "QV_Me_RecycleBin_Btn_Restore", "recycle_restore");
    m_delete = topButton(top, "recycle.delete", "QV_Task_Delete", "recycle_delete");
    m_empty = topButton(top, "recycle.empty", "QV_Me_RecycleBin_Btn_Clear", "recycle_empty");
    m_refresh = topButton(top, "recycle.refresh", "QV_Me_RecycleBin_Btn_Refresh", "recycle_refresh");
    for (QPushButton *b : {m_restore, m_delete, m_empty, m_refresh}) bar->addWidget(b);
    layout->addWidget(top);

    m_table = new QVRefreshTableView(this);
    m_table->setObjectName(QStringLiteral("recycle.list"));
    m_table->setFooter(new QVAutoFootRefreshView);
    m_table->setItemDelegate(new QVBlankLoadMoreCell(QVRecycleListModel::IsLoadMoreRole, m_table));
    // A retry asks for the next page when the listing has one to ask for. With nothing to ask and
    // nothing running it starts over from the first page; while a request runs it does nothing.
    connect(m_table->footer(), &QVAutoFootRefreshView::retryRequested, this, [this] {
        if (auto r = m_listing.loadMore())
            send(*r, QVListState::Kind::More);
        else if (!m_listing.isRequesting())
            loadDataWithStartIndex(0);  // the first page failed
    });
    m_model = new QVRecycleListModel(m_listing, text, this);
    m_table->setModel(m_model);
    m_cell = new QVRecycleCell(m_table);
    m_cell->hoverRow = [this] { return m_hoverRow; };
    m_cell->thumbnail = [this](int row) { return thumbnailForRow(row); };
    // In Qt a column's delegate goes before the table-wide one, so QVRecycleCell draws the name
    // column and QVBlankLoadMoreCell the others.
    m_table->setItemDelegateForColumn(QVRecycleListModel::NameColumn, m_cell);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    // Without tracking, mouse moves arrive only while a button is held, and the hover row would
    // not follow the mouse.
    m_table->setMouseTracking(true);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(40);
    m_table->horizontalHeader()->setSectionResizeMode(QVRecycleListModel::NameColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionsMovable(false);  // the name column stays first
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->setColumnWidth(QVRecycleListModel::SizeColumn, 110);
    m_table->setColumnWidth(QVRecycleListModel::TimeColumn, 170);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setRefreshDelegate(this, this);
    m_table->addBoundChangedNotifi();
    m_table->viewport()->installEventFilter(this);
    m_table->installEventFilter(this);  // Delete and Backspace delete the selection
    ListKeyActions keys;
    keys.selectAll = [this] {
        // An empty list has no last row to end the range at. The range stops at the last entry, so
        // a row past the entries, if the model shows one, is left out.
        if (m_model->entryCount() == 0) return;
        m_table->selectionModel()->select(
            QItemSelection(m_model->index(0, 0), m_model->index(m_model->entryCount() - 1, 0)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    keys.refresh = [this] { refreshList(); };
    ListKeys::install(m_table, std::move(keys));
    layout->addWidget(m_table, 1);

    // The list's state: the loading indicator, the empty bin's picture with its words, a failure with "Try
    // again"; the indicator shows only while a page job of this list runs.
    m_state = new QVListState(this);
    m_stateView = new QVListStateView(m_state, m_table);
    m_stateView->setEmptyLook(QStringLiteral("Blank-page_no-content"),
                              text(QStringLiteral("QV_List_Empty_Recycle_Bin")));
    connect(m_stateView, &QVListStateView::retryRequested, this, [this] { loadDataWithStartIndex(0); });
    bindListState(m_state, m_stateView);
    // Deleting anywhere fills the bin and restoring empties it: every change this program makes is heard.
    connect(&QVFolderChanges::shared(), &QVFolderChanges::folderChanged, this, [this] {
        // A change heard while hidden is only noted, and showEvent refreshes later. While shown,
        // takeFolderChange decides whether to refresh now; the refreshDue handler below covers
        // changes that had to wait.
        if (!isVisible())
            m_staleWhileHidden = true;
        else if (m_state->takeFolderChange())
            refreshList();
    });
    // Changes announced while the bin was asking: once more, now that it has its answer.
    connect(m_state, &QVListState::refreshDue, this, [this] {
        if (isVisible())
            refreshList();
        else
            m_staleWhileHidden = true;
    });

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("recycle.menu"));
    m_recycleItem = m_menu->addAction(text(QStringLiteral("QV_Me_RecycleBin_Btn_Restore")));
    m_deleteItem = m_menu->addAction(text(QStringLiteral("QV_Task_Delete")));
    // m_menuRow is read when the item is triggered, so it is the row that menuForRow stored last.
    connect(m_recycleItem, &QAction::triggered, this, [this] { recycleSomeFilesAction(m_menuRow); });
    connect(m_deleteItem, &QAction::triggered, this, [this] { deleteSomeFilesAction(m_menuRow); });
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // A scroll area reports this position in viewport coordinates, so the viewport maps it,
        // not the table. A click below the rows gives row -1.
        const QPoint global = m_table->viewport()->mapToGlobal(pos);
        menuForRow(m_table->indexAt(pos).isValid() ? m_table->indexAt(pos).row() : -1, &global);
    });

    // clicked comes only from the user. The setChecked calls in send and selectionChanged do not
    // emit it, so they cannot change the selection through this handler.
    connect(m_all, &QCheckBox::clicked, this, [this](bool on) {
        if (!on || m_model->entryCount() == 0) {
            m_table->clearSelection();
            return;
        }
        m_table->selectionModel()->select(
            QItemSelection(m_model->index(0, 0), m_model->index(m_model->entryCount() - 1, 0)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
    connect(m_restore, &QPushButton::clicked, this, [this] { recycleSomeFilesAction(-1); });
    connect(m_delete, &QPushButton::clicked, this, [this] { deleteSomeFilesAction(-1); });
    connect(m_empty, &QPushButton::clicked, this, [this] { clearRecycleBinAction(); });
    connect(m_refresh, &QPushButton::clicked, this, [this] { refreshButtonAction(); });
    // setModel gives the table a new selection model, so this connection has to come after it.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChanged(); });
    connect(m_table->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this] { m_table->clearSelection(); });
    // The list's model resets drop the table's selection without a signal of their own.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { selectionChanged(); });
    // Removing an unselected row can leave a selection that covers the whole list: with 2 of 3
    // entries selected and the third removed, the select-all box has to become ticked.
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] { selectionChanged(); });

    checkTopButtonsStatus();
    // A tab that is not shown asks the device when it first shows.
    m_pendingLoad = true;
    // If the view is already visible no show event may follow, so the pending load is started by
    // hand. The null event makes showEvent skip the base class.
    if (isVisible()) showEvent(nullptr);
}

void QVRecycleViewController::showEvent(QShowEvent *event) {
    if (event) BaseViewController::showEvent(event);
    // The view can be shown before viewDidLoad has built the table; the load then waits for the
    // call at the end of viewDidLoad.
    if (!m_table) return;
    if (m_pendingLoad) {
        m_pendingLoad = false;
        // The first load brings the current state anyway, so a change noted while hidden needs no
        // refresh of its own.
        m_staleWhileHidden = false;
        loadDataWithStartIndex(0);
    } else if (m_staleWhileHidden) {
        m_staleWhileHidden = false;
        refreshList();
    }
}

QList<int> QVRecycleViewController::selectedRows() const {
    QList<int> rows;
    if (!m_table) return rows;
    // Rows past the entries are dropped, so callers can use each result as an entry index. The
    // selection model promises no order, hence the sort.
    for (const QModelIndex &i : m_table->selectionModel()->selectedRows())
        if (i.row() < m_model->entryCount()) rows.append(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// ---- pages ----

void QVRecycleViewController::loadDataWithStartIndex(int32_t start) {
    m_pendingLoad = false;
    if (start == 0) {
        // Lets go of a delayed request for more, which was meant for the list as it stood before
        // this reload.
        m_loadMore = {};
        send(m_listing.reload(), QVListState::Kind::Reload);
        return;
    }
    // A start other than 0 just means "the next page": its value is not used, as the listing knows
    // where it stopped.
    if (auto r = m_listing.loadMore()) send(*r, QVListState::Kind::More);
}

void QVRecycleViewController::refreshList() {
    if (!m_table) return;
    // Nothing listed yet, or a reload under way that brings the entries anyway: no refresh of its own.
    if (!m_listing.hasAnswered()) {
        if (!m_state->isRunning()) loadDataWithStartIndex(0);
        return;
    }
    if (m_state->isRunning() && m_state->runningKind() == QVListState::Kind::Reload) return;
    m_loadMore = {};
    // A refresh differs from a reload in what the user keeps: send clears the selection for a
    // reload, while handlePage puts selection and scroll position back after a refresh. A running
    // request for more does not hold it back.
    send(m_listing.refresh(), QVListState::Kind::Refresh);
}

// Turns a page request into a job. The kind decides what is shown meanwhile and what handlePage
// restores, and the generation travels with the handler so that the model can tell an outdated
// reply.
void QVRecycleViewController::send(const QVRecyclePageRequest &request, QVListState::Kind kind) {
    m_table->footer()->showPaging(false, kind == QVListState::Kind::More, false);
    if (kind == QVListState::Kind::Reload) {
        m_table->clearSelection();
        m_all->setChecked(false);
    }
    auto *job = new QVRequestJob<QVRecyclePage>(
        [request](QVJobDone done, std::function<void(qint64, qint64)>) -> QVNasRequestInfoPtr {
            // A replacement source answers through the callback alone, so there is no device
            // request to hand back to the job.
            if (pageSource()) {
                pageSource()(request, std::move(done));
                return nullptr;
            }
            return QVSingletonInterfaceManage::sharedManager().sendToStorage(
                std::move(done), [&request](QVNasStorageService &storage, QVNasCompletionBlock d) {
                    return storage.qvNasRecycleGetFileListByStartIndex(request.start, request.count,
                                                                       std::move(d));
                });
        },
        &QVRecyclePage::fromResponse, this);
    job->setTimeoutMs(QVListState::kPageTimeoutMs);
    const uint64_t generation = request.generation;
    connect(job, &QVJob::result, this, [this, job, generation, kind](qint64 code, const QString &) {
        handlePage(generation, code, job->batch(), kind);
    });
    // The job is run last, with its time limit set and its handler connected, so that even an
    // immediate answer is heard.
    m_state->run(job, kind);
}

void QVRecycleViewController::handlePage(uint64_t generation, int64_t code, const QVRecyclePage &batch,
                                         QVListState::Kind kind) {
    // A superseded or cancelled page changes nothing: its successor speaks for the list.
    if (code == kQVSupersededCode || code == kQVCancelledCode) return;
    const bool keep = kind == QVListState::Kind::Refresh;
    // Selection and scroll position are read before the model takes the reply, since a reset loses
    // them. Entries are remembered by key, not by row: when an earlier entry has gone, the one
    // from row 4 is found at row 3.
    const int scroll = m_table->verticalScrollBar()->value();
    QSet<QString> selected;
    if (keep)
        for (int r : selectedRows())
            if (auto e = m_model->entry(r)) selected.insert(QVRecycleListModel::thumbnailKey(*e));
    const QVRecycleChange change = m_model->handleReply(generation, code, batch.page);
    // An outdated reply must not touch the footer, the buttons or the table's loading state
    // either.
    if (change.stale) return;
    if (keep && change.reset) {
        // The entries that remain stay selected and in view.
        QItemSelection again;
        for (int r = 0; r < m_model->entryCount(); ++r)
            if (selected.contains(QVRecycleListModel::thumbnailKey(*m_model->entry(r))))
                again.select(m_model->index(r, 0), m_model->index(r, 0));
        if (!again.isEmpty())
            m_table->selectionModel()->select(
                again, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_table->verticalScrollBar()->setValue(scroll);
    }
    m_table->setIsLastPage(m_listing.isLastPage());
    m_table->finishedLoading();
    // A failed page is not shown as the end of the list, even if the listing counts as being at
    // its last page.
    m_table->footer()->showPaging(m_listing.isLastPage() && !change.failed, false, change.failed);
    checkNoTableData();
    checkTopButtonsStatus();
    // Asked for in a later turn of the main queue, once this reply is dealt with. During a scroll
    // nothing is posted, as setTableViewIsScrollAnimated asks when the scroll ends.
    if (!m_isScrollAnimated) plat::MainQueue::post(this, [this] { requestVisibleThumbnails(); });
}

// The table calls this when it wants more rows. The request waits for a short delay, and by then
// the listing may have nothing to ask for, so it is asked again at that moment.
void QVRecycleViewController::refreshViewDidLoading(QVRefreshTableView *view) {
    (void)view;
    if (m_listing.isLastPage()) return;
    m_loadMore = plat::Scheduler::current().after(kLoadMoreDelayMs, this, [this] {
        if (auto r = m_listing.loadMore())
            send(*r, QVListState::Kind::More);
        else
            m_table->finishedLoading();  // nothing asked for: the table may ask again
    });
}

// ---- selection ----

void QVRecycleViewController::selectionChanged() {
    if (!m_table) return;
    const QList<int> rows = selectedRows();
    // All marks are cleared and then set from the selected rows, so mouse, keyboard and check
    // boxes lead to the same state. isSelected is only a copy for painting and click tests;
    // changing it alone selects nothing.
    for (const auto &e : m_listing.entries()) e->isSelected = false;
    for (int r : rows)
        if (auto e = m_model->entry(r)) e->isSelected = true;
    {
        const QSignalBlocker block(m_all);
        // In an empty list 0 selected rows would equal 0 entries and tick the box, hence the first
        // condition.
        m_all->setChecked(m_model->entryCount() > 0 && rows.size() == m_model->entryCount());
    }
    checkTopButtonsStatus();
    // The marks are changed without any signal from the model, so the repaint is asked for here.
    m_table->viewport()->update();
}

// Changes the table's selection, not the mark itself; selectionChanged then updates the mark, the
// select-all box and the buttons. Select and Deselect leave the other rows alone, so boxes can be
// ticked one by one.
void QVRecycleViewController::setRowChecked(int row, bool on) {
    if (!m_model->entry(row)) return;
    m_table->selectionModel()->select(
        m_model->index(row, 0),
        (on ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

void QVRecycleViewController::checkTopButtonsStatus() {
    const bool any = !selectedRows().isEmpty();
    m_restore->setEnabled(any);
    m_delete->setEnabled(any);
    // Emptying needs entries but no selection, unlike the two buttons above.
    m_empty->setEnabled(m_model->entryCount() > 0);
}

void QVRecycleViewController::checkNoTableData() {
    // The empty bin's picture and words are the list state's, from the rows shown after each change.
    m_state->setRowCount(m_model->entryCount());
}

void QVRecycleViewController::resizeEvent(QResizeEvent *event) {
    BaseViewController::resizeEvent(event);
}

void QVRecycleViewController::hideEvent(QHideEvent *event) {
    BaseViewController::hideEvent(event);
    // This also forgets which pictures were asked for, so painting after the next show can request
    // the missing ones again.
    dropThumbnailRequests();
    if (m_table) m_table->clearSelection();
    // A hidden view gets no mouse moves, so an old hover row would still show its buttons on
    // return.
    setHoverRow(-1);
}

// ---- hover, check boxes and hover buttons ----

void QVRecycleViewController::setHoverRow(int row) {
    // Mouse moves come in quick succession; only a change of row is worth a repaint.
    if (row == m_hoverRow) return;
    m_hoverRow = row;
    if (m_table) m_table->viewport()->update();
}

bool QVRecycleViewController::eventFilter(QObject *watched, QEvent *event) {
    if (m_table && watched == m_table && event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        // Without a selection the key goes on to the normal handling. The action gets -1, for no
        // clicked row, and still asks for confirmation.
        if ((k->key() == Qt::Key_Delete || k->key() == Qt::Key_Backspace) && !selectedRows().isEmpty()) {
            deleteSomeFilesAction(-1);
            return true;
        }
    }
    if (!m_table || watched != m_table->viewport()) return BaseViewController::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseMove: {
            // The filter sits on the viewport, so the event position is already in the coordinates
            // that indexAt and visualRect use.
            const QModelIndex i = m_table->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
            // Over the name or the remaining-time cell of a row with an entry.
            const bool over = i.isValid() && m_model->entry(i.row()) &&
                              (i.column() == QVRecycleListModel::NameColumn ||
                               i.column() == QVRecycleListModel::TimeColumn);
            setHoverRow(over ? i.row() : -1);
            break;
        }
        case QEvent::Leave:
            setHoverRow(-1);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto *m = static_cast<QMouseEvent *>(event);
            if (m->button() != Qt::LeftButton) break;
            const QPoint p = m->position().toPoint();
            const QModelIndex i = m_table->indexAt(p);
            if (!i.isValid() || i.column() != QVRecycleListModel::NameColumn || !m_model->entry(i.row()))
                break;
            const QRect cell = m_table->visualRect(i);
            const auto entry = m_model->entry(i.row());
            if (QVRecycleCell::checkBoxRect(cell).contains(p)) {
                // Only the press toggles. A double click arrives as a press and then a
                // double-click event; the second is swallowed, so the row changes once. Returning
                // true also keeps the table from replacing the selection with this row.
                if (event->type() == QEvent::MouseButtonPress) setRowChecked(i.row(), !entry->isSelected);
                return true;
            }
            // The same conditions under which the cell draws its buttons: a checked row, or one
            // without the mouse, has none to hit, and the click selects as usual.
            if (!entry->isSelected && m_hoverRow == i.row()) {
                if (QVRecycleCell::restoreButtonRect(cell).contains(p)) {
                    if (event->type() == QEvent::MouseButtonPress) recycleCellOperationMenuType(0, i.row());
                    return true;
                }
                if (QVRecycleCell::deleteButtonRect(cell).contains(p)) {
                    if (event->type() == QEvent::MouseButtonPress) recycleCellOperationMenuType(1, i.row());
                    return true;
                }
            }
            break;
        }
        default:
            break;
    }
    return BaseViewController::eventFilter(watched, event);
}

// Type 0 restores and 1 deletes; other values do nothing. The row is handled alone, whatever else
// is selected.
void QVRecycleViewController::recycleCellOperationMenuType(int type, int row) {
    if (!m_model->entry(row) || (type != 0 && type != 1)) return;
    confirmAndOperate({row}, type == 0);
}

// ---- menu and actions ----

QMenu *QVRecycleViewController::menuForRow(int row, const QPoint *globalPos) {
    // Stored even when nothing is shown, because the menu's actions read it later. A null position
    // prepares the menu without opening it.
    m_menuRow = row;
    const bool shown = m_listing.menuShowsItems(row, !selectedRows().isEmpty());
    m_recycleItem->setVisible(shown);
    m_deleteItem->setVisible(shown);
    if (shown) checkTopButtonsStatus();
    if (globalPos && shown) m_menu->popup(*globalPos);
    return m_menu;
}

void QVRecycleViewController::recycleSomeFilesAction(int clickedRow) {
    // The listing settles whether the clicked row or the selection is meant. clickedRow is -1 when
    // a top button asked.
    confirmAndOperate(m_listing.targetRows(clickedRow, selectedRows()), true);
}

void QVRecycleViewController::deleteSomeFilesAction(int clickedRow) {
    confirmAndOperate(m_listing.targetRows(clickedRow, selectedRows()), false);
}

void QVRecycleViewController::askConfirmation(const QString &message, std::function<void()> onConfirm) {
    // While a sheet is held, a further question is dropped together with its onConfirm, so that
    // operation does not run.
    if (m_confirm) return;  // one sheet at a time
    m_confirm = appkit::openConfirmSheet(this, QStringLiteral("recycle.confirm"), message,
                                         text(QStringLiteral("QV_Control_Definite")),
                                         text(QStringLiteral("QV_Control_Cancel")), std::move(onConfirm));
}

void QVRecycleViewController::confirmAndOperate(const QList<int> &rows, bool restore) {
    // The entries are taken now: what the sheet asked about is what goes, whatever the list does meanwhile.
    QList<QVNasRecycleFileInfoPtr> entries;
    for (int r : rows)
        if (auto e = m_model->entry(r)) entries.append(e);
    // Rows that have lost their entry are skipped, and with none left no sheet opens.
    if (entries.isEmpty()) return;
    const QString message = restore ? text(QStringLiteral("QV_Me_RecycleBin_Tips_Restore"))
                                    : text(QStringLiteral("QV_Me_RecycleBin_Confirm_Clear")) +
                                          QStringLiteral(" \n ") +
                                          text(QStringLiteral("QV_Me_RecycleBin_Remind_Clear"));
    // The sheet's callback holds shared pointers, so the entries stay alive even if a refresh
    // replaces the list before the user answers.
    askConfirmation(message, [this, entries, restore] { operate(entries, restore); });
}

// Wraps a storage call with progress and completion callbacks in a job. start is kept by the job
// and runs when the job does, so callers can still connect handlers and set changed folders on the
// returned job.
QVOperationJob *QVRecycleViewController::operationJob(
    std::function<void(std::function<void(const QVNasRequestInfoPtr &, int32_t, int64_t, int64_t)>,
                       std::function<void(const QVNasResponseInfoPtr &)>)>
        start) {
    auto *job = new QVOperationJob(
        [start = std::move(start)](QVJobDone done, std::function<void(qint64, qint64)> progress) {
            // Progress comes on an SDK thread; the job brings it to main.
            start(
                [progress](const QVNasRequestInfoPtr &, int32_t, int64_t d, int64_t total) {
                    // A total of 0 or less says nothing about progress and would break the
                    // division below.
                    if (total > 0) progress(d, total);
                },
                std::move(done));
            return QVNasRequestInfoPtr();
        },
        {}, this);
    connect(job, &QVJob::progress, this, [this](qint64 done, qint64 total) {
        // The progress box may have gone by the time this runs, so it is looked up each time. 3 of
        // 12 done shows as 0.25.
        if (heldProgressHUD() && total > 0)
            heldProgressHUD()->setProgress(float(double(done) / double(total)));
    });
    return job;
}

void QVRecycleViewController::operate(const QList<QVNasRecycleFileInfoPtr> &entries, bool restore) {
    showProgressHUDWithProgerssWithInfo(text(restore ? QStringLiteral("QV_Me_RecycleBin_Tips_Restoring")
                                                     : QStringLiteral("QV_Remind_Operate_Delete_Wait")),
                                        QString(), nullptr);
    QVOperationJob *job = operationJob([entries, restore](auto progress, auto done) {
        auto storage = QVSingletonInterfaceManage::sharedManager().qVNasStorageService();
        if (restore)
            storage->qvNasRecycleRestoreFileList(entries, std::move(progress), std::move(done));
        else
            storage->qvNasRecycleDeleteFileList(entries, std::move(progress), std::move(done));
    });
    // A restore puts each entry back into the folder it was deleted from; those lists follow.
    if (restore) {
        // One folder per entry, so two entries from the same folder name it twice. The folders are
        // set before the job starts, as its result may come quickly.
        QList<QVFolderRef> folders;
        for (const auto &e : entries) folders.append(QVFolderRef::parentOf(e->bucketId, e->fullName));
        job->setChangedFolders(folders);
    }
    connect(job, &QVJob::result, this, [this, entries, restore](qint64 code, const QString &) {
        operationDone(entries, restore, code);
    });
    job->start();
}

void QVRecycleViewController::operationDone(const QList<QVNasRecycleFileInfoPtr> &entries, bool restore,
                                            int64_t code) {
    hideProgressHUDWithProgressWithInfo();
    // Lack of space gets a message of its own. Both failures leave rows and selection as they are,
    // so the user can try again.
    if (code == kNoSpaceCode) return showNotice(QStringLiteral("QV_Tasklist_Remind_Nospace_User"));
    if (code != 0) return showNotice(QStringLiteral("QV_SetUI_Failed_Operation"));
    m_table->clearSelection();
    // Removed by entry, not by row number, since rows may have moved while the job ran. No new
    // page is asked for here.
    m_model->removeEntries(entries);
    checkNoTableData();
    checkTopButtonsStatus();
    if (!restore)
        showProgressHUDAutoDismissWithLoadingInfo(text(QStringLiteral("QV_SetUI_Success_Operation")));
    showNotice(QStringLiteral("QV_SetUI_Success_Operation"));
}

void QVRecycleViewController::clearRecycleBinAction() {
    if (m_model->entryCount() == 0) return;
    const QString message = text(QStringLiteral("QV_Me_RecycleBin_Tips_Clear")) + QStringLiteral(" \n ") +
                            text(QStringLiteral("QV_Me_RecycleBin_Remind_Clear"));
    askConfirmation(message, [this] {
        showProgressHUDWithProgerssWithInfo(text(QStringLiteral("QV_Remind_Operate_Delete_Wait")), QString(),
                                            nullptr);
        // Unlike operate, the request names no entries, so there is nothing to take out row by
        // row; emptyingEnded refreshes the list instead.
        QVOperationJob *job = operationJob([](auto progress, auto done) {
            QVSingletonInterfaceManage::sharedManager().qVNasStorageService()->qvNasRecycleEmpty(
                std::move(progress), std::move(done));
        });
        connect(job, &QVJob::result, this, [this](qint64 code, const QString &) { emptyingEnded(code); });
        job->start();
    });
}

namespace {
// Runs `then` once, when `overlay` has finished hiding or is gone, whichever comes first.
void afterHidden(appkit::ProgressOverlay *overlay, QObject *context, std::function<void()> then) {
    // Both connections below share this one function through the pointer, and whichever signal
    // comes first uses it up.
    auto once = std::make_shared<std::function<void()>>(std::move(then));
    auto run = [once] {
        if (!*once) return;
        // Taken out and cleared before the call, because running it may itself set off the other
        // signal, which must then find nothing to run.
        auto f = std::move(*once);
        *once = nullptr;
        f();
    };
    QObject::connect(overlay, &appkit::ProgressOverlay::hidden, context, run);
    // An overlay can be deleted without having reported that it is hidden; without this connection
    // the next step would never run.
    QObject::connect(overlay, &QObject::destroyed, context, run);
}
}  // namespace

void QVRecycleViewController::emptyingEnded(int64_t code) {
    // One message at a time: the "please wait" goes with its job, then the outcome alone, and only once
    // that has gone the list follows the device (emptied, or what a failed emptying left) without an
    // indicator of its own.
    QPointer<QVRecycleViewController> self(this);
    // May run long after the job has ended, so the controller is held weakly and checked at each
    // step.
    auto outcome = [self, code] {
        if (!self) return;
        // Its turn may come only after a message shown before it (the queue shows one at a time).
        appkit::ProgressOverlay *brief = self->showProgressHUDAutoDismissWithOnlyInfo(
            text(code == 0 ? QStringLiteral("QV_SetUI_Success_Operation")
                           : QStringLiteral("QV_SetUI_Failed_Operation")));
        afterHidden(brief, self, [self] {
            if (self) self->refreshList();
        });
    };
    appkit::ProgressOverlay *wait = heldProgressHUD();
    // With no waiting message on screen there is no hidden signal to wait for, so the outcome
    // shows at once.
    if (!wait) return outcome();
    // Connected before the hiding starts, since the overlay might report hidden during that very
    // call.
    afterHidden(wait, this, outcome);
    hideProgressHUDWithProgressWithInfo();
}

void QVRecycleViewController::showNotice(const QString &key) {
    QVPrivateTools::showLoadBoxAutoDisappearWithShowText(text(key), this, false);
}

// ---- thumbnails ----

QPixmap QVRecycleViewController::thumbnailForRow(int row) {
    // Called while a row is painted, so it never waits for the device. It looks in memory, then on
    // disk, and otherwise has the picture requested and returns null for now; the row is repainted
    // when the request ends.
    const auto e = m_model->entry(row);
    if (!e || !QVRecycleListModel::hasThumbnail(e->name)) return {};
    const QString key = QVRecycleListModel::thumbnailKey(*e);
    if (auto it = m_thumbs.constFind(key); it != m_thumbs.constEnd()) return *it;
    const QString path = QVFileManager::getCachesPathThumbnail() + QLatin1Char('/') + key;
    if (QFile::exists(path)) {
        QImageReader reader(path);
        const QSize s = reader.size();
        // The size is taken before decoding, so a picture beyond the limit is turned down without
        // being decoded.
        if (s.isValid() && s.width() <= kQVPhotoMaxSide && s.height() <= kQVPhotoMaxSide) {
            // The target is twice the 28 pixels the cell draws: 4000 x 3000 is read as 56 x 42.
            reader.setScaledSize(s.scaled(56, 56, Qt::KeepAspectRatio));
            const QImage image = reader.read();
            if (!image.isNull()) {
                const QPixmap pm = QPixmap::fromImage(image);
                // Dropping all at once keeps the store bounded without tracking use. Later paints
                // read the pictures from disk again.
                if (m_thumbs.size() > 2000) m_thumbs.clear();
                m_thumbs.insert(key, pm);
                return pm;
            }
        }
        m_failed.insert(key);  // unreadable: the type icon
        return {};
    }
    // Posted so that no request starts in the middle of painting. The row may hold another entry
    // by then, which is why requestThumbnail looks the entry up and tests it afresh.
    if (!m_isScrollAnimated && !e->isFolder && !m_requested.contains(key) && !m_failed.contains(key))
        plat::MainQueue::post(this, [this, row] { requestThumbnail(row); });
    return {};
}

void QVRecycleViewController::requestThumbnail(int row) {
    const auto e = m_model->entry(row);
    if (!e || e->isFolder || m_isScrollAnimated || !QVRecycleListModel::hasThumbnail(e->name)) return;
    const QString key = QVRecycleListModel::thumbnailKey(*e);
    if (m_requested.contains(key) || m_failed.contains(key) || m_thumbs.contains(key)) return;
    // The file is already there, and the next paint of the row will read it.
    if (QFile::exists(QVFileManager::getCachesPathThumbnail() + QLatin1Char('/') + key)) return;
    m_requested.insert(key);
    auto info = std::make_shared<QVNasImageDownInfo>();
    info->imagePath = QVFileManager::qvFormatResultPath(e->fullName, e->bucketId);
    info->type = 1;
    info->cacheName = key;
    info->imageSize = 0;
    info->imageShowRow = row;
    // dropThumbnailRequests passes the same pointer to close this view's requests and no others.
    info->owner = this;
    QPointer<QVRecycleViewController> self(this);
    // Taken now and compared in the callback. After a drop the same key may have been requested
    // anew, and a late answer to the old request must not remove the new one's mark.
    const uint64_t epoch = m_thumbEpoch;
    QVNasImageDownLibrary::shareImageDownloadLibrary().insertToDownloadLibrary(
        info, [self, key, epoch](const QVNasImageDownInfoPtr &i, float progress) {
            // Values between 0 and 1 are progress on the way. 1 or more ends the request well; 0
            // or less is a failure, and the key is not requested again.
            if (!self || (progress > 0.0f && progress < 1.0f)) return;
            // A request dropped by a scroll or a hide is asked again later; a failure shows the type icon.
            if (epoch != self->m_thumbEpoch) return;
            self->m_requested.remove(key);
            if (progress <= 0.0f) self->m_failed.insert(key);
            // Only when the row still shows the entry the picture is for.
            const int r = i ? int(i->imageShowRow) : -1;
            const auto now = self->m_model->entry(r);
            if (now && QVRecycleListModel::thumbnailKey(*now) == key)
                self->m_table->viewport()->update(self->m_table->visualRect(self->m_model->index(r, 0)));
        });
}

void QVRecycleViewController::dropThumbnailRequests() {
    // Raised before the requests are closed, so any callback made during the closing already
    // counts as outdated.
    ++m_thumbEpoch;
    QVNasImageDownLibrary::shareImageDownloadLibrary().closeRemoveRequestsOf(this);
    m_requested.clear();
}

void QVRecycleViewController::requestVisibleThumbnails() {
    if (!m_table || m_isScrollAnimated || m_model->entryCount() == 0) return;
    const int first = std::max(0, m_table->rowAt(0));
    int last = m_table->rowAt(m_table->viewport()->height() - 1);
    // rowAt gives -1 when the rows end above the bottom edge: with 3 rows of 40 pixels in a view
    // 400 high, the last entry is used instead.
    if (last < 0) last = m_model->entryCount() - 1;
    for (int r = first; r <= last && r < m_model->entryCount(); ++r) requestThumbnail(r);
}

void QVRecycleViewController::setTableViewIsScrollAnimated(bool isScrollAnimated, const QRectF &endRect) {
    (void)endRect;
    // Runs at the start and at the end of a scroll. Pictures for rows that have passed are given
    // up, and the flag is set before the visible rows are asked for, because
    // requestVisibleThumbnails returns at once while it is true.
    dropThumbnailRequests();
    m_isScrollAnimated = isScrollAnimated;
    if (!isScrollAnimated) requestVisibleThumbnails();
}
