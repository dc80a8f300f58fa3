// The rows of a transfer list: one task per row in four columns (name, size, state, buttons). The list
// owns the copy of the scheduler's tasks; the model shows it and says which row changed.
#pragma once

#include <QAbstractTableModel>
#include <QList>

#include "transfers/logic/QVTaskInfo.h"

class QVTransferTaskModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { NameColumn = 0, SizeColumn, StateColumn, OperateColumn, ColumnCount };
    enum Role { TaskRole = Qt::UserRole + 1 };
    // `finished`: the size column shows the total size of a finished record.
    explicit QVTransferTaskModel(bool finished, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const QList<QVTaskInfoPtr> &rows() const { return m_rows; }
    QVTaskInfoPtr task(int row) const { return row >= 0 && row < m_rows.size() ? m_rows[row] : nullptr; }
    void setRows(const QList<QVTaskInfoPtr> &rows);
    // Puts `task` at `row` and repaints that row's columns first..last.
    void replaceRow(int row, const QVTaskInfoPtr &task, int firstColumn, int lastColumn);
    void removeRowAt(int row);

    static QVTaskInfoPtr taskOf(const QModelIndex &index) {
        return index.data(TaskRole).value<QVTaskInfoPtr>();
    }

  private:
    bool m_finished;
    QList<QVTaskInfoPtr> m_rows;
};
