// The rows of a transfer list: one task per row in four columns (name, size, state, buttons). The list
// owns the copy of the scheduler's tasks; the model shows it and says which row changed. Whether a row's
// local file or folder is there (its location button), and how much of a paused or waiting download its
// partial file holds (its Size column), are looked at on a worker, never while drawing.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

#include "transfers/logic/QVTaskInfo.h"

class QVTransferTaskModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { NameColumn = 0, SizeColumn, StateColumn, OperateColumn, ColumnCount };
    enum Role {
        TaskRole = Qt::UserRole + 1,
        // bool: the row's local file or folder was there when last looked at. A row not looked at yet
        // reads false and is looked at on a worker; its buttons repaint when the answer arrives.
        LocalItemRole,
    };
    // A partial file found to have grown is looked at again after this long, until it stands still.
    static constexpr int64_t kDiskFollowMs = 1000;
    // `finished`: the size column shows the total size of a finished record.
    explicit QVTransferTaskModel(bool finished, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const QList<QVTaskInfoPtr> &rows() const { return m_rows; }
    QVTaskInfoPtr task(int row) const { return row >= 0 && row < m_rows.size() ? m_rows[row] : nullptr; }
    void setRows(const QList<QVTaskInfoPtr> &rows);
    // Puts `task` at `row` and repaints that row's columns first..last (nothing else): of the size, state
    // and button cells only those whose texts, bar or buttons differ from what was last drawn there (a task
    // that tries a gone device again and again changes its state's words alone).
    void replaceRow(int row, const QVTaskInfoPtr &task, int firstColumn, int lastColumn);
    // Said by the size, state and button cells as they draw: what the cell at `index` shows now.
    void notePainted(const QModelIndex &index) const;
    void removeRowAt(int row);
    // Looks again at every row's local item (files may have gone or come meanwhile) and partial file; the
    // answers already known are shown until the new ones arrive.
    void recheckLocalItems();

    static QVTaskInfoPtr taskOf(const QModelIndex &index) {
        return index.data(TaskRole).value<QVTaskInfoPtr>();
    }

  private:
    struct LocalItem {
        QString path;
        bool present = false;
        bool fresh = false;  // answered since the last recheck
        bool asked = false;  // a look is under way
        quint64 generation = 0;
    };
    bool localItemPresent(QVTaskInfo &task) const;
    void askLocalItems() const;
    void localItemsAnswered(const QList<std::pair<int64_t, quint64>> &keys, const QList<bool> &present);

    // The partial file of a paused or waiting download: its size when last looked at (-1: none there).
    struct DiskLook {
        QString path;
        int64_t bytes = -1;
        bool fresh = false;
        bool asked = false;
        quint64 generation = 0;
        // The task's reported progress when it was looked at: a run that moved it since wrote more.
        double progress = -1;
    };
    // Gives `task` what its partial file was found to hold (asking for a look when none is fresh).
    void applyDiskBytes(QVTaskInfo &task) const;
    void askDiskLooks() const;
    void diskLooksAnswered(const QList<std::pair<int64_t, quint64>> &keys, const QList<int64_t> &bytes);

    // What a size, state or button cell shows, as one text to compare (empty for the other cells).
    QString shownKey(int row, int column) const;

    bool m_finished;
    mutable QHash<qint64, QString> m_painted;  // by row * ColumnCount + column: shownKey() when last drawn
    mutable QHash<int64_t, DiskLook> m_diskLooks;  // by task id
    mutable QList<std::pair<int64_t, QString>> m_diskToAsk;
    QList<QVTaskInfoPtr> m_rows;
    mutable QHash<int64_t, LocalItem> m_localItems;  // by task id
    mutable QList<std::pair<int64_t, QString>> m_localToAsk;
    mutable quint64 m_localGeneration = 0;
};
