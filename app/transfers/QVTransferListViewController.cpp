/*
 * Drives one transfer table from three sources: jobs built in load(), scheduler notifications and
 * reports from the cells. The model holds a copy of the scheduler's rows, replaced whole by load()
 * and copyRows() or singly by showRowOf(), and checkTopButtonsStatus() then derives the bulk
 * buttons from that copy. Model signals, scrolling and viewport resizes lead to fitColumns(),
 * which sizes two columns from the visible rows. viewDidLoad() has to run before the list is
 * shown, because it creates the model, table and buttons the other methods share. While
 * m_bulkRunning is set, load() starts no job and the bulk buttons stay disabled.
 */
#include "transfers/QVTransferListViewController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "QVNotifications.h"
#include "appkit/ImageNamed.h"
#include "appkit/PlainWidgets.h"
#include "tools/QVPrivateTools.h"
#include "transfers/QVTransferListJob.h"
#include "transfers/QVTransportShowErrorViewController.h"
#include "transfers/logic/QVTransferCommands.h"
#include "views/QVTableView.h"
#include "views/QVTransferEmptyText.h"

namespace {
QString loc(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

// Buttons start disabled: with no rows copied yet there is nothing for a bulk command to act on.
// checkTopButtonsStatus() enables them later.
QPushButton *topButton(QWidget *parent, const char *objectName, const char *key, const char *image) {
    auto *b = new QPushButton(appkit::imageNamed(QString::fromLatin1(image)), loc(key), parent);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setEnabled(false);
    return b;
}
}  // namespace

QVTransferListViewController::QVTransferListViewController(int64_t type, QWidget *parent)
    : BaseViewController(parent), m_type(type) {}

QVTransferListViewController::~QVTransferListViewController() {
    // The table asks the model while it goes: it goes first.
    delete m_tableView;
}

void QVTransferListViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    // Any type other than upload gets the download names and texts.
    const bool upload = m_type == QVTransportTaskTypeUpload;
    setObjectName(upload ? QStringLiteral("QVUploadViewController")
                         : QStringLiteral("QVDownloadViewController"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);
    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    m_allStartButton = topButton(this, "allStartButton", "QV_Tasklist_Start_All", "transport_start");
    m_allSupposedButton = topButton(this, "allSupposedButton", "QV_Tasklist_Pause_All", "transport_pause");
    m_allDeleteButton = topButton(this, "allDeleteButton", "QV_Tasklist_Delete_All", "transport_delete");
    m_refreshButton = topButton(this, "refreshButton", "QV_Device_Choice_Refresh", "transport_refresh");
    // Refresh does not depend on the rows, so checkTopButtonsStatus() leaves it alone and it is
    // enabled here once.
    m_refreshButton->setEnabled(true);
    top->addWidget(m_allStartButton);
    top->addWidget(m_allSupposedButton);
    top->addWidget(m_allDeleteButton);
    top->addStretch(1);
    top->addWidget(m_refreshButton);
    column->addLayout(top);

    m_tableView = new QVTableView(this);
    m_tableView->setObjectName(upload ? QStringLiteral("transfers.uploadList")
                                      : QStringLiteral("transfers.downloadList"));
    // False selects the model's unfinished mode, in which data() also looks up the bytes of
    // partial files and replaceRow() can skip cells already drawn with the same content.
    m_model = new QVTransferTaskModel(false, this);
    m_tableView->setModel(m_model);
    // A Qt view does not take ownership of its delegates. The name and buttons cells are also
    // given this controller, so that their clicks come back through the delegate interfaces it
    // implements.
    m_tableView->setItemDelegateForColumn(QVTransferTaskModel::NameColumn,
                                          new QVOperateFileNameCell(m_tableView, this));
    m_tableView->setItemDelegateForColumn(QVTransferTaskModel::SizeColumn,
                                          new QVOperateFileSizeCell(m_tableView));
    m_tableView->setItemDelegateForColumn(QVTransferTaskModel::StateColumn,
                                          new QVOperateStateCell(m_tableView));
    m_tableView->setItemDelegateForColumn(QVTransferTaskModel::OperateColumn,
                                          new QVOperateButtonsCell(m_tableView, this));
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setShowGrid(false);
    m_tableView->setWordWrap(false);
    // Without tracking, the viewport gets mouse moves only while a button is held, and the cells
    // could not follow the pointer.
    m_tableView->setMouseTracking(true);
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(48);
    // Sections exist only once the model is set, so the per-column resize mode and widths have to
    // come after setModel().
    QHeaderView *header = m_tableView->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QVTransferTaskModel::NameColumn, QHeaderView::Stretch);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    m_tableView->setColumnWidth(QVTransferTaskModel::SizeColumn, kSizeColumnStartWidth);
    m_tableView->setColumnWidth(QVTransferTaskModel::StateColumn, kStateColumnWrapWidth);
    m_tableView->setColumnWidth(QVTransferTaskModel::OperateColumn, 110);
    // The viewport is watched rather than the table, because its width is the one fitColumns()
    // shares out; it also changes when a vertical scroll bar comes or goes.
    m_tableView->viewport()->installEventFilter(this);
    // Changes that alter which rows exist or are visible may narrow the columns; dataChanged,
    // which comes with each progress repaint, may only widen them.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { fitColumnsSoon(); });
    connect(m_model, &QAbstractItemModel::layoutChanged, this, [this] { fitColumnsSoon(); });
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] { fitColumnsSoon(false); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] { fitColumnsSoon(); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] { fitColumnsSoon(); });
    // Only visible rows are measured, so scrolling brings in texts that the last fit did not see.
    connect(m_tableView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fitColumnsSoon(); });
    column->addWidget(m_tableView, 1);
    new QVTransferEmptyText(m_tableView,
                            loc(upload ? "QV_Tasklist_Empty_Upload" : "QV_Tasklist_Empty_Download"));

    m_listState = new QVListState(this);
    bindListState(m_listState, nullptr);  // no state view: the list's own bubbles

    connect(m_allStartButton, &QPushButton::clicked, this, [this] { allStartAction(); });
    connect(m_allSupposedButton, &QPushButton::clicked, this, [this] { allSuspendAction(); });
    connect(m_allDeleteButton, &QPushButton::clicked, this, [this] { allDeleteAction(); });
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { refreshButtonAction(); });
    connect(m_tableView, &QTableView::doubleClicked, this,
            [this](const QModelIndex &i) { showErrorFileTaskInfo(i); });
    // A click on a column header deselects every row.
    connect(header, &QHeaderView::sectionClicked, this, [this] { m_tableView->clearSelection(); });
    // The check boxes follow the selection; they are drawn from it.
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_tableView->viewport()->update(); });

    auto &center = plat::NotificationCenter::defaultCenter();
    // Both observers ask for delivery on the main thread, since their handlers change the model
    // and widgets directly.
    m_filesObserver = center.addObserver(
        QString::fromLatin1(kNotif_QVTransportFilesNotification), this,
        [this](const plat::Notification &n) { qv_transportFilesFinishChange(n.object); },
        plat::Delivery::Main);
    m_countObserver = center.addObserver(
        QString::fromLatin1(kNotif_QVTransportCountChangeNotification), this,
        [this](const plat::Notification &) { qv_transportAnimationChange(); }, plat::Delivery::Main);
}

// Merges the requests of one event loop turn into a single fit. Permission to narrow is sticky: a
// progress change (false) followed by an inserted row (true) gives one fit that may narrow,
// whichever came first.
void QVTransferListViewController::fitColumnsSoon(bool mayNarrow) {
    m_fitMayNarrow = m_fitMayNarrow || mayNarrow;
    if (m_fitPending) return;
    m_fitPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Both flags are reset before the fit runs, so a change raised during it queues a new
            // fit instead of being lost.
            m_fitPending = false;
            fitColumns(std::exchange(m_fitMayNarrow, false));
        },
        Qt::QueuedConnection);
}

void QVTransferListViewController::fitColumns(bool mayNarrow) {
    if (!m_tableView) return;
    // The rows on screen only: a list of thousands is not measured on every progress report.
    const QFontMetrics fm(m_tableView->font());
    const int rows = m_model->rowCount();
    // rowAt() gives -1 where there is no row. At the top that means an empty table and becomes 0;
    // at the bottom it means the rows end above the viewport's edge, so the last row is taken.
    // With no rows the loop does not run and the texts want 0.
    const int first = std::max(m_tableView->rowAt(0), 0);
    int last = m_tableView->rowAt(m_tableView->viewport()->height() - 1);
    if (last < 0) last = rows - 1;
    int nameWant = 0, nameLeast = 0, sizeWant = 0, stateWant = 0, failureWant = 0;
    // The size is checked only here, between fits, so one fit may push the cache past its limit;
    // the next one then starts from an empty cache.
    if (m_widthsFont != m_tableView->font() || m_widths.size() > kWidthCacheSize) {
        m_widths.clear();
        m_widthsFont = m_tableView->font();
    }
    for (int r = first; r <= last && r < rows; ++r) {
        const QVTaskInfoPtr t = m_model->task(r);
        if (!t) continue;
        const QString title = t->getTaskTitle(), size = transferlist::sizeText(*t);
        // Each column wants the width of its widest visible text. The measuring lambdas capture
        // locals by reference, which holds because cachedWidth() calls them before it returns or
        // not at all.
        nameWant = std::max(
            nameWant, cachedWidth(u'n', title, [&] { return operatecell::nameCellWidthFor(fm, title); }));
        // A folder's count of files left beside a part of its own name.
        if (const QVNasFileInfoPtr item = t->getTaskOperateInfo(); item && title != item->name)
            nameLeast = std::max(nameLeast, cachedWidth(u'l', title + QChar(0) + item->name, [&] {
                                     // The key of this width joins the title and the item's name
                                     // with a null character, so that two pairs which read the
                                     // same when joined do not share an entry.
                                     return operatecell::nameCellLeastFor(fm, title, item->name);
                                 }));
        sizeWant = std::max(sizeWant,
                            cachedWidth(u's', size, [&] { return operatecell::sizeCellWidthFor(fm, size); }));
        // Failures are collected apart from other states, because only their width is capped
        // below.
        const transferlist::StateText state = transferlist::stateText(*t);
        const int want =
            cachedWidth(u't', state.text, [&] { return operatecell::stateCellWidthFor(fm, state.text); });
        // A failure's reason wraps onto a second line: it asks for no more than kStateColumnWrapWidth.
        if (state.red)
            failureWant = std::max(failureWant, want);
        else
            stateWant = std::max(stateWant, want);
    }
    // In steps, so that a rate, a time left or a size that changes by a digit does not move the columns.
    constexpr int kStep = 24;
    // Rounds up to a multiple of 24: 100 and 120 both give 120, 121 gives 144, and 0 stays 0.
    const auto stepped = [](int w) { return (w + kStep - 1) / kStep * kStep; };
    QHeaderView *header = m_tableView->horizontalHeader();
    // A column header's own width, measured once per title.
    const auto headerWant = [&](int column) {
        return cachedWidth(u'h', m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(),
                           [&] { return header->sectionSizeHint(column); });
    };
    // The operate column keeps its fixed width. A viewport of 1000 with 110 for that column leaves
    // 890 for name, size and state.
    const int room =
        m_tableView->viewport()->width() - m_tableView->columnWidth(QVTransferTaskModel::OperateColumn);
    // The state column wants the larger of its two groups, with failures capped. An ordinary text
    // of 130 steps to 144, a failure reason of 400 steps to 408 and is cut to 270, so the column
    // asks for 270.
    const operatecell::ColumnWidths w = operatecell::listColumnWidths(
        room, nameWant, stepped(sizeWant), headerWant(QVTransferTaskModel::SizeColumn),
        std::max(stepped(stateWant), std::min(stepped(failureWant), kStateColumnWrapWidth)),
        std::max(kStateColumnMinWidth, headerWant(QVTransferTaskModel::StateColumn)),
        std::max(kNameMinWidth, stepped(nameLeast)));
    // A column is resized (the whole table and header redrawn) only when its width changes, and, for a
    // change of texts alone, only to widen it.
    const auto fit = [this, mayNarrow](int column, int width) {
        // With mayNarrow false, a column at 168 whose texts now want 144 stays at 168, while one
        // that wants 192 is widened.
        const int now = m_tableView->columnWidth(column);
        if (width == now || (!mayNarrow && width < now)) return;
        m_tableView->setColumnWidth(column, width);
    };
    // The name column is not set here: it is in Stretch mode, so the header gives it whatever
    // these two leave.
    fit(QVTransferTaskModel::SizeColumn, w.size);
    fit(QVTransferTaskModel::StateColumn, w.state);
}

// The kind is the first character of the key, so the same text measured as a name and as a size
// keeps separate widths. `measure` runs only on a miss. The key carries no font, which is why
// fitColumns() has to empty the cache when the font changes.
int QVTransferListViewController::cachedWidth(QChar kind, const QString &text,
                                              const std::function<int()> &measure) {
    const QString key = kind + text;
    const auto known = m_widths.constFind(key);
    if (known != m_widths.cend()) return *known;
    const int width = measure();
    m_widths.insert(key, width);
    return width;
}

bool QVTransferListViewController::eventFilter(QObject *watched, QEvent *event) {
    // The type first: while the table is being destroyed its viewport still hears events.
    if (event->type() == QEvent::Resize && m_tableView && watched == m_tableView->viewport()) fitColumns();
    return BaseViewController::eventFilter(watched, event);
}

// Sorted because selectedRows() follows the order of the selection, not of the table. Empty before
// the view is loaded.
QList<int> QVTransferListViewController::selectedRowS() const {
    QList<int> rows;
    if (!m_tableView || !m_tableView->selectionModel()) return rows;
    for (const QModelIndex &i : m_tableView->selectionModel()->selectedRows()) rows.append(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Spontaneous events come from the window system, such as restoring a minimized window. They are
// ignored here and in hideEvent(), so a minimized list still counts as shown and goes on following
// notifications.
void QVTransferListViewController::showEvent(QShowEvent *event) {
    BaseViewController::showEvent(event);
    if (event->spontaneous()) return;
    m_isShow = true;
    // Notifications were dropped while the list was hidden, so the rows are fetched again. If a
    // bulk command is still running, load() returns and that command's own result brings them.
    refreshButtonAction();
}

void QVTransferListViewController::hideEvent(QHideEvent *event) {
    BaseViewController::hideEvent(event);
    if (event->spontaneous()) return;
    m_isShow = false;
}

// The immediate counterpart of load(): the rows are replaced before it returns, without a job. It
// leaves the buttons alone, so callers follow it with checkTopButtonsStatus().
void QVTransferListViewController::copyRows() {
    m_model->setRows(QVTransferCommands::shared().transportDatas(m_type));
    if (m_listState) m_listState->setRowCount(m_model->rowCount());
}

void QVTransferListViewController::clearSelecteS() {
    if (m_tableView) m_tableView->clearSelection();
}

void QVTransferListViewController::refreshButtonAction() {
    clearSelecteS();
    load(nullptr);
}

// Looks at every row of the model, not only the selected ones. It has to be called after each
// change of the rows and of m_bulkRunning, as nothing else updates these three buttons.
void QVTransferListViewController::checkTopButtonsStatus() {
    QList<transferlist::RowStatus> rows;
    for (const QVTaskInfoPtr &t : m_model->rows())
        rows.append(transferlist::RowStatus(t->taskStatus, t->taskErrorCode, t->taskWait.standsStill()));
    const transferlist::TopButtons b = transferlist::topButtons(rows);
    m_allStartButton->setEnabled(b.startAll && !m_bulkRunning);
    m_allSupposedButton->setEnabled(b.pauseAll && !m_bulkRunning);
    m_allDeleteButton->setEnabled(b.deleteAll && !m_bulkRunning);
}

void QVTransferListViewController::load(std::function<void()> command) {
    // A bulk command is not superseded by a refresh (its rows come after it anyway), nor run twice.
    if (m_bulkRunning) return;
    // Read before `command` is moved into the job, since the moved-from function no longer tells
    // whether there was one.
    const bool bulk = bool(command);
    // Copied so that the function handed to the job does not reach back into this controller.
    const int64_t type = m_type;
    auto *job = new QVTransferListJob(
        std::move(command), [type] { return QVTransferCommands::shared().transportDatas(type); }, this);
    // Connected before run(), so that no result is missed. On a failure the old rows stay and only
    // the buttons are worked out again.
    connect(job, &QVJob::result, this, [this, job, bulk](qint64 code) {
        // Cleared on failure too, and ahead of checkTopButtonsStatus(); otherwise the bulk buttons
        // would stay disabled and load() would go on refusing.
        if (bulk) m_bulkRunning = false;
        if (code != kQVSuccessCode) return checkTopButtonsStatus();
        m_model->setRows(job->rows());
        m_listState->setRowCount(m_model->rowCount());
        checkTopButtonsStatus();
    });
    // Set before the job is run, so a second click cannot queue another command.
    if (bulk) {
        m_bulkRunning = true;
        checkTopButtonsStatus();
    }
    m_listState->run(job, bulk ? QVListState::Kind::Reload : QVListState::Kind::Refresh);
}

// The command captures only the type and goes through load(), which fetches the rows again once it
// has run.
void QVTransferListViewController::allStartAction() {
    const int64_t type = m_type;
    runBulk([type] { QVTransferCommands::shared().startAllTransportTaskByType(type); });
}

void QVTransferListViewController::allSuspendAction() {
    const int64_t type = m_type;
    runBulk([type] { QVTransferCommands::shared().pauseAllTaskByType(type); });
}

void QVTransferListViewController::allDeleteAction() {
    QPointer<QVTransferListViewController> self(this);
    appkit::openConfirmSheet(
        this, QStringLiteral("transfers.deleteAllConfirm"), loc("QV_Tasklist_Tip_Remove"),
        loc("QV_Control_Definite"), loc("QV_Control_Cancel"), [self] {
            const int64_t type = self->m_type;
            self->runBulk([type] { QVTransferCommands::shared().clearAllTaskByType(type); });
        });
}

// The upload and download lists hear the same notification, so a task of the other direction is
// dropped. A hidden list drops it as well, because showEvent() reloads.
void QVTransferListViewController::qv_transportFilesFinishChange(const QVariant &object) {
    if (!m_isShow) return;
    const QVTaskInfoPtr task = object.value<QVTaskInfoPtr>();
    if (!task || task->taskType != m_type) return;
    // A try at the device after a pause, nothing moved yet: shown only if it lasts (see kShowTryAfterMs).
    const bool tryBegun = task->rowState() == QVTaskRowState::Retrying;
    auto notShown = m_triesNotShown.find(task->task_id);
    // The first notice of a try starts the timer and later ones do not restart it. A try that ends
    // after 300 ms cancels the timer below and shows only its outcome; one still going at 1000 ms
    // is shown by the timer.
    if (tryBegun) {
        if (notShown == m_triesNotShown.end())
            m_triesNotShown.emplace(task->task_id,
                                    plat::Scheduler::current().after(kShowTryAfterMs, this, [this, task] {
                                        m_triesNotShown.erase(task->task_id);
                                        if (m_isShow) showRowOf(task);
                                    }));
        return;
    }
    // The try has ended or moved on, so its pending timer must not repaint the row later.
    if (notShown != m_triesNotShown.end()) {
        notShown->second.cancel();
        m_triesNotShown.erase(notShown);
    }
    showRowOf(task);
}

// The task is found by id in the scheduler's current list and its position there is used as the
// model's row, so the copy has to keep the scheduler's order. A task no longer listed repaints
// nothing, but the buttons are still worked out.
void QVTransferListViewController::showRowOf(const QVTaskInfoPtr &task) {
    const QList<QVTaskInfoPtr> datas = QVTransferCommands::shared().transportDatas(m_type);
    for (int i = 0; i < datas.size(); ++i) {
        if (datas[i]->task_id != task->task_id || i >= m_model->rowCount()) continue;
        // A folder's title carries its file count: the name column too.
        const int first = task->taskFileType == QVTransportTaskFileTypeFolder
                              ? QVTransferTaskModel::NameColumn
                              : QVTransferTaskModel::SizeColumn;
        m_model->replaceRow(i, task, first, QVTransferTaskModel::OperateColumn);
    }
    // The bulk buttons follow every change of a row's state (a clash found, a task started or ended).
    checkTopButtonsStatus();
}

// Nothing is read from the notification about which task came or went, so the whole list is
// copied. The selection goes first, as its row numbers may stand for other tasks afterwards.
void QVTransferListViewController::qv_transportAnimationChange() {
    if (!m_isShow) return;
    m_tableView->clearSelection();
    copyRows();
    // The count changed: the bulk buttons must not offer what no longer applies.
    checkTopButtonsStatus();
}

// The check box has no state of its own: it changes the table's selection, whose signal repaints
// the boxes. Other rows keep their selection because no Clear flag is given.
void QVTransferListViewController::didClickedTrasnportFileNameCellChexboxWithState(bool state,
                                                                                   int64_t currentRow) {
    const QModelIndex index = m_model->index(static_cast<int>(currentRow), 0);
    if (!index.isValid()) return;
    m_tableView->selectionModel()->select(
        index,
        (state ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

// Puts the row's own task back, which makes replaceRow() compare the size and state cells with
// what was last drawn and repaint those that differ.
void QVTransferListViewController::trasnportTaskStatus(int64_t status, int64_t row) {
    (void)status;
    if (row >= 0 && row < m_model->rowCount())
        m_model->replaceRow(static_cast<int>(row), m_model->task(static_cast<int>(row)),
                            QVTransferTaskModel::SizeColumn, QVTransferTaskModel::StateColumn);
    checkTopButtonsStatus();
}

void QVTransferListViewController::transportDeleteTaskWithRow(int64_t row) {
    (void)row;
    // The scheduler's list already lost the task (and a count change may have reloaded the rows since the
    // row number was taken): the rows come from it again, so no other task is dropped.
    copyRows();
    checkTopButtonsStatus();
}

void QVTransferListViewController::showErrorFileTaskInfo(const QModelIndex &index) {
    const QVTaskInfoPtr task = m_model->task(index.row());
    if (!index.isValid() || !task) return;
    // Only a folder has a list of failed files to open; a double click on any other row does
    // nothing.
    if (task->taskStatus != QVTransportTaskStatusFail || task->taskFileType != QVTransportTaskFileTypeFolder)
        return;
    // Deleted later rather than at once, as the old popover may still have events to handle.
    // Reassigning the pointer makes its late rowsLoaded fail the check below.
    if (m_showErrorCtrl) m_showErrorCtrl->deleteLater();
    m_showErrorCtrl = new QVTransportShowErrorViewController(this);
    m_showErrorCtrl->viewDidLoad();
    // Shown once its rows are in, beside the list at its left edge: never an empty list with a count of 0.
    QPointer<QVTransportShowErrorViewController> popover = m_showErrorCtrl;
    connect(
        popover, &QVTransportShowErrorViewController::rowsLoaded, this,
        [this, popover] {
            if (!popover || popover != m_showErrorCtrl) return;  // another one was opened meanwhile
            // Mapped to the screen when the rows arrive, not at the double click, so a window
            // moved meanwhile still gets the popover in place.
            const QPoint at = mapToGlobal(QPoint(0, 0));
            popover->move(at.x() + 8, at.y() + 48);
            popover->show();
        },
        Qt::SingleShotConnection);
    // Given last, after the connection, so that rowsLoaded cannot come before anything listens.
    m_showErrorCtrl->setTaskInfo(task);
}
