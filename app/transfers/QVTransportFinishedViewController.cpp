/*
 * Shows the finished uploads and downloads as a table with buttons to refresh it and to clear the
 * records. Every reload goes through load(): a job asks the shared QVTransferCommands for both
 * directions' finished tasks, and its result handler fills the model, refits the state column and
 * updates the clear button. Reloads start when the page is shown, from its buttons, after a record
 * is deleted, and from the transfer count notification while m_isShow is set. viewDidLoad() has to
 * run first, since it creates the table, model and list state that the other methods use.
 */
#include "transfers/QVTransportFinishedViewController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "QVNotifications.h"
#include "appkit/ImageNamed.h"
#include "appkit/PlainWidgets.h"
#include "tools/QVPrivateTools.h"
#include "transfers/QVTransferListJob.h"
#include "transfers/logic/QVTransferCommands.h"
#include "transfers/logic/QVTransferRows.h"
#include "views/QVTableView.h"
#include "views/QVTransferEmptyText.h"

namespace {
QString loc(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}
}  // namespace

QVTransportFinishedViewController::QVTransportFinishedViewController(QWidget *parent)
    : BaseViewController(parent) {}

// The table is deleted here and not left to QWidget's clean-up of children, which runs only after
// this class's own members are gone. Its viewport reports to this object's eventFilter() until the
// end, so it has to go while that override and the members it reads still exist.
QVTransportFinishedViewController::~QVTransportFinishedViewController() {
    delete m_tableView;
}

void QVTransportFinishedViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setObjectName(QStringLiteral("QVTransportFinishedViewController"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);
    auto *top = new QHBoxLayout;
    m_topClearRecordButton = new QPushButton(appkit::imageNamed(QStringLiteral("transport_delete")),
                                             loc("QV_Tasklist_Clear_Records"), this);
    m_topClearRecordButton->setObjectName(QStringLiteral("topClearRecordButton"));
    // There is nothing to clear until a load has found rows; the result handler in load() switches
    // this on and off from the row count.
    m_topClearRecordButton->setEnabled(false);
    m_refreshButton = new QPushButton(appkit::imageNamed(QStringLiteral("transport_refresh")),
                                      loc("QV_Device_Choice_Refresh"), this);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    top->addWidget(m_topClearRecordButton);
    top->addStretch(1);
    top->addWidget(m_refreshButton);
    column->addLayout(top);

    m_tableView = new QVTableView(this);
    m_tableView->setObjectName(QStringLiteral("transfers.finishedList"));
    m_model = new QVTransferTaskModel(true, this);
    m_tableView->setModel(m_model);
    m_tableView->setItemDelegateForColumn(QVTransferTaskModel::NameColumn,
                                          new QVOperateFileNameCell(m_tableView, this));
    m_tableView->setItemDelegateForColumn(QVTransferTaskModel::SizeColumn,
                                          new QVOperateFileSizeCell(m_tableView));
    m_tableView->setItemDelegateForColumn(QVTransferTaskModel::StateColumn,
                                          new QVOperateFinishedStateCell(m_tableView));
    m_tableView->setItemDelegateForColumn(QVTransferTaskModel::OperateColumn,
                                          new QVOperateFinishedButtonsCell(m_tableView, this));
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setShowGrid(false);
    m_tableView->setWordWrap(false);
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(44);
    QHeaderView *header = m_tableView->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The name column takes whatever width the others leave, so narrowing the state column in
    // fitStateColumn() gives that space to the names.
    header->setSectionResizeMode(QVTransferTaskModel::NameColumn, QHeaderView::Stretch);
    header->setHighlightSections(false);
    m_tableView->setColumnWidth(QVTransferTaskModel::SizeColumn, 100);
    // This is only the starting width; fitStateColumn() replaces it once rows have been measured
    // or the viewport is resized.
    m_tableView->setColumnWidth(QVTransferTaskModel::StateColumn, kStateColumnMaxWidth);
    m_tableView->setColumnWidth(QVTransferTaskModel::OperateColumn, 80);
    column->addWidget(m_tableView, 1);
    // The viewport is watched and not the table, because its width also changes when a vertical
    // scroll bar comes or goes.
    m_tableView->viewport()->installEventFilter(this);
    new QVTransferEmptyText(m_tableView, loc("QV_Tasklist_Empty_Finished"));

    m_listState = new QVListState(this);
    // A transfer that finishes changes the scheduler's count: the records follow while the list is shown
    // (a hidden list catches up when shown).
    m_countObserver = plat::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kNotif_QVTransportCountChangeNotification), this,
        [this](const plat::Notification &) {
            if (m_isShow) load(true);
        },
        plat::Delivery::Main);

    connect(m_topClearRecordButton, &QPushButton::clicked, this,
            [this] { clearAllRecordListButtonAction(); });
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { refreshButtonAction(); });
    connect(header, &QHeaderView::sectionClicked, this, [this] { m_tableView->clearSelection(); });
    // setModel() gives the view a new selection model, so this connection has to come after it;
    // one made earlier would listen to the replaced object.
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_tableView->viewport()->update(); });
}

void QVTransportFinishedViewController::showEvent(QShowEvent *event) {
    BaseViewController::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. They neither reload the list nor change m_isShow, so a minimised page still
    // follows the count notification.
    if (event->spontaneous()) return;
    m_isShow = true;
    reloadDataFromDB();
}

void QVTransportFinishedViewController::hideEvent(QHideEvent *event) {
    BaseViewController::hideEvent(event);
    if (!event->spontaneous()) m_isShow = false;
}

void QVTransportFinishedViewController::reloadDataFromDB() {
    load(false);
}

// Reads the records again and replaces all rows. With `quiet` the selected rows are selected again
// afterwards, so a transfer that finishes in the background doesn't cost the user their selection;
// without it no selection is put back.
void QVTransportFinishedViewController::load(bool quiet) {
    QList<int64_t> kept;
    // Task ids are remembered and not row numbers, because a new record can shift the rows.
    if (quiet)
        for (const QModelIndex &i : m_tableView->selectionModel()->selectedRows())
            if (const QVTaskInfoPtr t = m_model->task(i.row())) kept.append(t->task_id);
    auto *job = new QVTransferListJob(
        nullptr,
        [] {
            QVTransferCommands &c = QVTransferCommands::shared();
            return transferlist::finishedRows(c.successDatas(QVTransportTaskTypeUpload),
                                              c.successDatas(QVTransportTaskTypeDownload));
        },
        this);
    // Connected before run() starts the job, so that the result can't arrive unheard.
    connect(job, &QVJob::result, this, [this, job, kept](qint64 code) {
        // A failed load leaves the old rows, column width and button state as they were.
        if (code != kQVSuccessCode) return;
        m_model->setRows(job->rows());
        // The order matters: measuring reads the model's new rows, and fitting uses the width just
        // measured.
        measureStateLines();
        fitStateColumn();
        m_listState->setRowCount(m_model->rowCount());
        m_topClearRecordButton->setEnabled(m_model->rowCount() > 0);
        if (kept.isEmpty()) return;
        QItemSelection again;
        // With tasks 7 and 9 kept and new rows 12, 9, 7, rows 1 and 2 are selected. A kept task
        // that is no longer listed is simply not found.
        for (int r = 0; r < m_model->rowCount(); ++r)
            if (kept.contains(m_model->task(r)->task_id))
                again.select(m_model->index(r, 0), m_model->index(r, QVTransferTaskModel::OperateColumn));
        // One call with the whole selection replaces what was selected, instead of changing it row
        // by row.
        m_tableView->selectionModel()->select(
            again, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
    // The records are in memory and read at once: no loading animation to flash.
    m_listState->run(job, QVListState::Kind::Refresh);
}

void QVTransportFinishedViewController::measureStateLines() {
    // The state's line is one of two texts (upload or download finished) and a time in one format for all
    // rows: one row of each direction is measured, not every row.
    const QFontMetrics metrics(m_tableView->font());
    // Starting from zero lets the width shrink again when a longer line has left the list; an
    // empty list leaves it at zero.
    m_stateLineWidth = 0;
    bool measured[2] = {false, false};
    for (const QVTaskInfoPtr &t : m_model->rows()) {
        const int side = t->taskType == QVTransportTaskTypeUpload ? 0 : 1;
        if (measured[side]) continue;
        measured[side] = true;
        m_stateLineWidth = std::max(m_stateLineWidth, QVOperateFinishedStateCell::widthFor(metrics, *t));
        // For rows upload, upload, download, the first and third are measured and the loop ends
        // there. A list with one direction only is walked to its end.
        if (measured[0] && measured[1]) break;
    }
}

void QVTransportFinishedViewController::fitStateColumn() {
    if (!m_tableView) return;
    const int title = m_tableView->horizontalHeader()->sectionSizeHint(QVTransferTaskModel::StateColumn);
    // What is left for the name and state columns together: a viewport 700 wide with columns of
    // 100 and 80 leaves 520.
    const int room = m_tableView->viewport()->width() -
                     m_tableView->columnWidth(QVTransferTaskModel::SizeColumn) -
                     m_tableView->columnWidth(QVTransferTaskModel::OperateColumn);
    // The names' own width is not measured: they keep kNameMinWidth whatever they are.
    const int width =
        operatecell::stateColumnWidth(room, std::numeric_limits<int>::max() / 2, m_stateLineWidth, title,
                                      kStateColumnMaxWidth, kNameMinWidth);
    // An unchanged width is not set again, which spares the table a needless layout while the
    // window is being resized.
    if (m_tableView->columnWidth(QVTransferTaskModel::StateColumn) != width)
        m_tableView->setColumnWidth(QVTransferTaskModel::StateColumn, width);
}

bool QVTransportFinishedViewController::eventFilter(QObject *watched, QEvent *event) {
    // The type first: while the table is being destroyed its viewport still hears events, and the table is no
    // longer one to ask for its viewport.
    if (event->type() == QEvent::Resize && m_tableView && watched == m_tableView->viewport())
        fitStateColumn();
    return BaseViewController::eventFilter(watched, event);
}

void QVTransportFinishedViewController::refreshButtonAction() {
    m_tableView->clearSelection();
    reloadDataFromDB();
}

void QVTransportFinishedViewController::clearAllRecordListButtonAction() {
    QPointer<QVTransportFinishedViewController> self(this);
    appkit::openConfirmSheet(this, QStringLiteral("transfers.clearRecordsConfirm"),
                             loc("QV_Tasklist_Tip_Remove_Done"), loc("QV_Control_Definite"),
                             loc("QV_Control_Cancel"), [self] {
                                 QVTransferCommands::shared().clearAllSuccessTask();
                                 self->m_tableView->clearSelection();
                                 self->reloadDataFromDB();
                             });
}

// Ticking or unticking a row's box changes that row alone: the Rows flag widens the single index
// to its whole row, and without a Clear flag the other selected rows stay. A row outside the model
// gives an invalid index and is ignored.
void QVTransportFinishedViewController::didClickedTrasnportFileNameCellChexboxWithState(bool state,
                                                                                        int64_t currentRow) {
    const QModelIndex index = m_model->index(static_cast<int>(currentRow), 0);
    if (!index.isValid()) return;
    m_tableView->selectionModel()->select(
        index,
        (state ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

// The row number isn't needed, as the whole list is read again.
void QVTransportFinishedViewController::userDeleteFinishedTaskWithRow(int64_t row) {
    (void)row;
    // The record left the scheduler's list; the others keep their order.
    reloadDataFromDB();
}
