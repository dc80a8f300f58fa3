#include "transfers/QVTransferTaskModel.h"

#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVTransferRows.h"

QVTransferTaskModel::QVTransferTaskModel(bool finished, QObject *parent)
    : QAbstractTableModel(parent), m_finished(finished) {}

int QVTransferTaskModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int QVTransferTaskModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QVTransferTaskModel::data(const QModelIndex &index, int role) const {
    const QVTaskInfoPtr t = task(index.row());
    if (!t) return {};
    if (role == TaskRole) return QVariant::fromValue(t);
    switch (index.column()) {
        case NameColumn:
            if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return t->getTaskTitle();
            break;
        case SizeColumn:
            if (role == Qt::DisplayRole)
                return m_finished
                           ? QVPrivateTools::formattedFileSize(static_cast<uint64_t>(t->getTaskTotalBytes()))
                           : transferlist::sizeText(*t);
            break;
        case StateColumn:
            if (role == Qt::ToolTipRole) return transferlist::stateText(*t).text;
            break;
        case OperateColumn:
            // What the row's first button does, for assistive tools (the cell draws the buttons itself).
            if (role == Qt::AccessibleTextRole && !m_finished)
                return QVPrivateTools::localizedOrKey(
                    QString::fromLatin1(transferlist::beginButton(t->taskStatus).tooltip));
            break;
        default:
            break;
    }
    return {};
}

QVariant QVTransferTaskModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case NameColumn:
            return QVPrivateTools::localizedOrKey(QStringLiteral("QV_Files_Column_Name"));
        case SizeColumn:
            return QVPrivateTools::localizedOrKey(QStringLiteral("QV_Files_Column_Size"));
        case StateColumn:
            return QVPrivateTools::localizedOrKey(QStringLiteral("QV_Transfer_Column_State"));
        case OperateColumn:
            return QVPrivateTools::localizedOrKey(QStringLiteral("QV_Transfer_Column_Operate"));
        default:
            return {};
    }
}

void QVTransferTaskModel::setRows(const QList<QVTaskInfoPtr> &rows) {
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

void QVTransferTaskModel::replaceRow(int row, const QVTaskInfoPtr &task, int firstColumn, int lastColumn) {
    if (row < 0 || row >= m_rows.size() || !task) return;
    m_rows[row] = task;
    Q_EMIT dataChanged(index(row, firstColumn), index(row, lastColumn));
}

void QVTransferTaskModel::removeRowAt(int row) {
    if (row < 0 || row >= m_rows.size()) return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}
