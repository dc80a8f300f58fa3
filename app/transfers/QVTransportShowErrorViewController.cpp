/*
 * Shows the failed files of one folder task in a small table and lets the user drop them one at a
 * time. setTaskInfo asks the shared QVTransferCommands for the files, and the answer fills the
 * model, sets m_rowsIn and only then lets the label and the table appear. A click on the cell's
 * button comes back to the controller through the delegate interface, which asks the queue to
 * remove the file and then reads the rows again. Answers may arrive after the popover is gone, so
 * the callbacks hold it by QPointer. viewDidLoad has to run before setTaskInfo, because it creates
 * the model that receives the rows.
 */
#include "transfers/QVTransportShowErrorViewController.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "appkit/ImageNamed.h"
#include "appkit/QVColors.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVTransferCommands.h"
#include "transfers/logic/QVTransferRows.h"
#include "views/QVTableView.h"

namespace {
// Keys are plain literals; a key without a translation comes back as itself, so the label shows
// the key and not an empty text.
QString loc(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}
}  // namespace

// ---- model ----

int QVTransportShowErrorModel::rowCount(const QModelIndex &parent) const {
    // A flat table: a valid parent is a cell, and cells have no children, so both counts are 0
    // there.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}
int QVTransportShowErrorModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QVTransportShowErrorModel::data(const QModelIndex &index, int role) const {
    // Guards the subscript below, which must not be reached with an invalid index (row -1) or a
    // row past the end.
    if (index.row() < 0 || index.row() >= m_rows.size()) return {};
    const QVFolderTaskFileEntry &e = m_rows[index.row()];
    // An entry without file info keeps its row but shows blank cells; userDeleteFileTaskWithRow
    // ignores it as well.
    if (!e.fileInfo) return {};
    switch (index.column()) {
        case NameColumn:
            // Its path in the folder: photos of one name in several subfolders told apart.
            if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
                return m_folder ? m_folder->pathInFolder(e.fileInfo->path, e.fileInfo->name)
                                : e.fileInfo->name;
            if (role == Qt::DecorationRole) return appkit::imageNamed(e.fileInfo->default_imageName());
            break;
        case SizeColumn:
            if (role == Qt::DisplayRole) return transferlist::sizeFigure(e.fileInfo->size);
            break;
        case StatusColumn:
            // The tooltip repeats the cell's text because the column has a fixed width and a long
            // error is elided in it.
            if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
                return transferlist::failedFileErrorText(e.errorCode, e.fileInfo->name);
            if (role == Qt::ForegroundRole) return QColor(Qt::red);
            break;
        default:
            break;
    }
    return {};
}

QVariant QVTransportShowErrorModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == NameColumn) return loc("QV_Files_Column_Name");
    if (section == SizeColumn) return loc("QV_Files_Column_Size");
    if (section == StatusColumn) return loc("QV_Transfer_Column_State");
    return {};
}

// Rows and folder are replaced inside one reset, because data() builds each name from both: new
// rows with the old folder would give wrong paths. Without a folder the plain file names are
// shown.
void QVTransportShowErrorModel::setRows(const QList<QVFolderTaskFileEntry> &rows,
                                        QVTaskFolderInfoPtr folder) {
    beginResetModel();
    m_rows = rows;
    m_folder = std::move(folder);
    endResetModel();
}

// ---- delete cell ----

QVTransportShowErrorOperationCell::QVTransportShowErrorOperationCell(
    QObject *parent, QVTransportShowErrorOperationCellDeleteFileTaskDelegate *delegate,
    std::function<bool()> enabled)
    : QStyledItemDelegate(parent), m_delegate(delegate), m_enabled(std::move(enabled)) {}

// A 20 by 20 square around the cell's centre, used for painting and for hit testing so that the
// two agree. In a 40 by 34 cell at the origin the centre is (19, 16), so the button starts at (9,
// 6).
QRect QVTransportShowErrorOperationCell::buttonRect(const QRect &cell) {
    return QRect(cell.center().x() - 10, cell.center().y() - 10, 20, 20);
}

void QVTransportShowErrorOperationCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                              const QModelIndex &index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    // The cell's background is drawn by the style first, so the icon lies on the same ground as
    // the other columns.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
    const QPixmap pm = appkit::imageNamed(QStringLiteral("transport_delete"));
    painter->save();
    // The state is asked at each paint. save and restore around it keep the faded opacity from
    // reaching the cells painted next with the same painter.
    if (m_enabled && !m_enabled()) painter->setOpacity(0.3);
    painter->drawPixmap(buttonRect(option.rect), pm);
    painter->restore();
}

bool QVTransportShowErrorOperationCell::editorEvent(QEvent *event, QAbstractItemModel *model,
                                                    const QStyleOptionViewItem &option,
                                                    const QModelIndex &index) {
    if (event->type() == QEvent::MouseButtonRelease &&
        buttonRect(option.rect).contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
        // Asked again at the click, since the task may have become active after the button was
        // painted. A release on the disabled button is still consumed, without any action.
        if (m_delegate && (!m_enabled || m_enabled())) m_delegate->userDeleteFileTaskWithRow(index.row());
        return true;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---- controller ----

QVTransportShowErrorViewController::QVTransportShowErrorViewController(QWidget *anchor)
    : BaseViewController(anchor) {
    setWindowFlags(Qt::Popup);
    // Closing destroys the popover, which is why the callbacks given to the queue check a QPointer
    // before they touch it.
    setAttribute(Qt::WA_DeleteOnClose);
}

// The table goes first, while the members are still alive: its cell delegate holds this controller
// as a raw pointer and a lambda that reads m_taskInfo. Left to the QObject base destructor, it
// would be deleted after those members.
QVTransportShowErrorViewController::~QVTransportShowErrorViewController() {
    delete m_tableView;
}

void QVTransportShowErrorViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setObjectName(QStringLiteral("QVTransportShowErrorViewController"));
    resize(600, 340);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    m_countLabel = new QLabel(this);
    m_countLabel->setObjectName(QStringLiteral("countLabel"));
    // Plain text, so that nothing in the translated line is taken for markup.
    m_countLabel->setTextFormat(Qt::PlainText);
    column->addWidget(m_countLabel);
    m_tableView = new QVTableView(this);
    m_tableView->setObjectName(QStringLiteral("transfers.failedFiles"));
    m_model = new QVTransportShowErrorModel(this);
    m_tableView->setModel(m_model);
    // The lambda looks at the current m_taskInfo on every call, so one cell object serves
    // whichever task is set later; without a task the button is disabled.
    m_tableView->setItemDelegateForColumn(QVTransportShowErrorModel::OperationColumn,
                                          new QVTransportShowErrorOperationCell(m_tableView, this, [this] {
                                              return m_taskInfo &&
                                                     transferlist::canEditFailedFiles(*m_taskInfo);
                                          }));
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setShowGrid(false);
    m_tableView->setWordWrap(false);
    m_tableView->setTextElideMode(Qt::ElideMiddle);
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setDefaultSectionSize(34);
    m_tableView->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The names take what the fixed columns leave: 600 less 24 of margins and 350 of columns is
    // about 226 pixels.
    m_tableView->horizontalHeader()->setSectionResizeMode(QVTransportShowErrorModel::NameColumn,
                                                          QHeaderView::Stretch);
    m_tableView->setColumnWidth(QVTransportShowErrorModel::SizeColumn, 80);
    // The error in words ("Could not create the file") needs the room.
    m_tableView->setColumnWidth(QVTransportShowErrorModel::StatusColumn, 230);
    m_tableView->setColumnWidth(QVTransportShowErrorModel::OperationColumn, 40);
    column->addWidget(m_tableView, 1);
    // m_rowsIn is still false here, so this hides the table until the first answer.
    refreshToplabel();
}

// The old task's rows are dropped and m_rowsIn is lowered before the question is asked, so they
// are not seen under the new task while the queue works.
void QVTransportShowErrorViewController::setTaskInfo(const QVTaskInfoPtr &task) {
    m_taskInfo = task;
    m_rowsIn = false;
    if (m_model) m_model->setRows({});
    reloadRows();
}

// m_rowsIn is left as it is: after a deletion the present rows stay visible until the new ones
// replace them.
void QVTransportShowErrorViewController::reloadRows() {
    if (!m_taskInfo) {
        if (m_model) m_model->setRows({});
        refreshToplabel();
        return;
    }
    // Asked of the queue: the rows come when it answers (a popover gone by then hears nothing).
    QPointer<QVTransportShowErrorViewController> self(this);
    // The answer may come before this call returns or much later, so nothing after it may rely on
    // either.
    QVTransferCommands::shared().failedFiles(m_taskInfo, [self](QList<QVFolderTaskFileEntry> rows) {
        if (!self) return;
        // If the task's item is not a folder the cast gives null, and the model falls back to
        // plain names.
        if (self->m_model)
            self->m_model->setRows(rows, self->m_taskInfo ? std::dynamic_pointer_cast<QVTaskFolderInfo>(
                                                                self->m_taskInfo->heldItem())
                                                          : nullptr);
        // Raised after the rows are in the model, because refreshToplabel counts them and shows
        // the table. The signal goes last, so its listeners find the finished state.
        self->m_rowsIn = true;
        self->refreshToplabel();
        Q_EMIT self->rowsLoaded();
    });
}

void QVTransportShowErrorViewController::refreshToplabel() {
    if (!m_countLabel) return;
    // Nothing until the rows are in: no count of 0 and no direction before the task's files are known.
    if (m_tableView) m_tableView->setVisible(m_rowsIn);
    if (!m_rowsIn || !m_taskInfo) {
        m_countLabel->clear();
        return;
    }
    // One row takes the singular text, which has only the direction to fill in; 3 rows take the
    // other with "3" and the direction. 0 rows, once answered, also use the plural.
    const int count = m_model ? m_model->rowCount() : 0;
    const char *direction = m_taskInfo->taskType == QVTransportTaskTypeDownload ? "QV_Task_Download_Mobile"
                                                                                : "QV_Bottom_Bar_Btn_Upload";
    m_countLabel->setText(
        count == 1 ? internationalizationCopywriterProcessing(loc("QV_MAC_Tips_Number_One"), {loc(direction)})
                   : internationalizationCopywriterProcessing(loc("QV_MAC_Tips_Number"),
                                                              {QString::number(count), loc(direction)}));
}

void QVTransportShowErrorViewController::userDeleteFileTaskWithRow(int64_t row) {
    if (!m_taskInfo || !m_model || row < 0 || row >= m_model->rowCount()) return;
    // A copy, not a reference: a reload replaces the model's list.
    const QVFolderTaskFileEntry entry = m_model->rows().at(static_cast<int>(row));
    if (!entry.fileInfo) return;
    // Checked here too, because this method is public and can be called without the button.
    if (!transferlist::canEditFailedFiles(*m_taskInfo)) {
        showProgressHUDAutoDismissWithOnlyInfo(loc("QV_SetUI_Failed_Operation"));
        return;
    }
    // By the file's key: the rows shown may be older than the task's list.
    QPointer<QVTransportShowErrorViewController> self(this);
    QVTransferCommands::shared().removeFailedFile(
        m_taskInfo, entry.fileInfo->cacheName(), [self](bool removed) {
            if (!self) return;
            if (!removed) self->showProgressHUDAutoDismissWithOnlyInfo(loc("QV_SetUI_Failed_Operation"));
            // Read again after a refusal as well: the file may have left the task's list in the
            // meantime, and the table then catches up.
            self->reloadRows();
        });
}
