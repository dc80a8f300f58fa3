#include "transfers/QVTransferTaskModel.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QSet>

#include "platform/MainQueue.h"
#include "platform/Scheduler.h"
#include "platform/WorkPool.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVTransferRows.h"

QVTransferTaskModel::QVTransferTaskModel(bool finished, QObject *parent)
    : QAbstractTableModel(parent), m_finished(finished) {
    // Back in the program the user may have moved or deleted the files meanwhile.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive) recheckLocalItems();
        });
}

int QVTransferTaskModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int QVTransferTaskModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QVTransferTaskModel::data(const QModelIndex &index, int role) const {
    const QVTaskInfoPtr t = task(index.row());
    if (!t) return {};
    if (!m_finished && role != LocalItemRole) applyDiskBytes(*t);
    if (role == TaskRole) return QVariant::fromValue(t);
    if (role == LocalItemRole) return localItemPresent(*t);
    switch (index.column()) {
        case NameColumn:
            if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return t->getTaskTitle();
            break;
        case SizeColumn:
            if (role == Qt::DisplayRole)
                return m_finished ? transferlist::sizeFigure(static_cast<uint64_t>(t->getTaskTotalBytes()))
                                  : transferlist::sizeText(*t);
            break;
        case StateColumn:
            if (role == Qt::ToolTipRole) return transferlist::stateTooltip(*t);
            break;
        case OperateColumn:
            // What the row's first button does, for assistive tools (the cell draws the buttons itself).
            if (role == Qt::AccessibleTextRole && !m_finished)
                return QVPrivateTools::localizedOrKey(
                    QString::fromLatin1(transferlist::beginButton(t->taskStatus, t->taskErrorCode).tooltip));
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
    m_painted.clear();  // every cell is drawn again
    // A reload looks at every row's local item again; rows gone take their answers with them.
    QSet<int64_t> ids;
    for (const QVTaskInfoPtr &t : m_rows)
        if (t) ids.insert(t->task_id);
    for (auto it = m_localItems.begin(); it != m_localItems.end();) {
        if (!ids.contains(it.key())) {
            it = m_localItems.erase(it);
            continue;
        }
        it->fresh = false;
        it->generation = ++m_localGeneration;
        ++it;
    }
    for (auto it = m_diskLooks.begin(); it != m_diskLooks.end();) {
        if (!ids.contains(it.key())) {
            it = m_diskLooks.erase(it);
            continue;
        }
        it->fresh = false;
        it->generation = ++m_localGeneration;
        ++it;
    }
    endResetModel();
}

void QVTransferTaskModel::replaceRow(int row, const QVTaskInfoPtr &task, int firstColumn, int lastColumn) {
    if (row < 0 || row >= m_rows.size() || !task) return;
    const QVTaskInfoPtr before = m_rows[row];
    m_rows[row] = task;
    // A task that changed its state (finished, failed, started again) may have made or removed its item.
    if (before && before->taskStatus != task->taskStatus) {
        if (auto it = m_localItems.find(task->task_id); it != m_localItems.end()) {
            it->fresh = false;
            it->generation = ++m_localGeneration;
            lastColumn = OperateColumn;
        }
        // Paused or waiting again: the partial file holds what the run wrote up to its stop.
        if (auto it = m_diskLooks.find(task->task_id); it != m_diskLooks.end()) {
            it->fresh = false;
            it->generation = ++m_localGeneration;
            firstColumn = std::min(firstColumn, static_cast<int>(SizeColumn));
            lastColumn = std::max(lastColumn, static_cast<int>(StateColumn));
        }
    }
    // Cell by cell: a view repaints a single changed cell alone, but everything it shows for a range of
    // cells, even one row's (a task trying the device every few seconds would redraw the whole list). A
    // cell drawn with what it would show now is left alone.
    for (int column = firstColumn; column <= lastColumn; ++column) {
        const auto drawn = m_painted.constFind(qint64(row) * ColumnCount + column);
        if (drawn != m_painted.cend() && *drawn == shownKey(row, column)) continue;
        Q_EMIT dataChanged(index(row, column), index(row, column));
    }
}

QString QVTransferTaskModel::shownKey(int row, int column) const {
    const QVTaskInfoPtr t = task(row);
    if (!t || m_finished) return {};
    const QString id = QString::number(t->task_id) + QLatin1Char('|');
    switch (column) {
        case SizeColumn:
            return id + data(index(row, column), Qt::DisplayRole).toString();
        case StateColumn: {
            applyDiskBytes(*t);
            const transferlist::StateText state = transferlist::stateText(*t);
            return id + (state.red ? QLatin1Char('!') : QLatin1Char(' ')) +
                   QString::number(static_cast<int>(transferlist::shownProgress(*t) * 100)) +
                   QLatin1Char('|') + state.text;
        }
        case OperateColumn: {
            const transferlist::BeginButton begin =
                transferlist::beginButton(t->taskStatus, t->taskErrorCode);
            // The location button as last looked at (a row drawn before any answer reads not there).
            const auto local = m_localItems.constFind(t->task_id);
            const bool present =
                local != m_localItems.cend() && local->path == transferlist::localPath(*t) && local->present;
            return id + QLatin1String(begin.image) + (begin.enabled ? QLatin1Char('+') : QLatin1Char('-')) +
                   (present ? QLatin1Char('+') : QLatin1Char('-'));
        }
        default:
            return {};
    }
}

void QVTransferTaskModel::notePainted(const QModelIndex &index) const {
    if (m_finished || !index.isValid() || index.column() == NameColumn) return;
    m_painted.insert(qint64(index.row()) * ColumnCount + index.column(),
                     shownKey(index.row(), index.column()));
}

void QVTransferTaskModel::recheckLocalItems() {
    for (LocalItem &item : m_localItems) {
        item.fresh = false;
        item.generation = ++m_localGeneration;
    }
    for (DiskLook &look : m_diskLooks) {
        look.fresh = false;
        look.generation = ++m_localGeneration;
    }
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, OperateColumn), index(static_cast<int>(m_rows.size()) - 1, OperateColumn),
                           {LocalItemRole});
}

bool QVTransferTaskModel::localItemPresent(QVTaskInfo &task) const {
    const QString path = transferlist::localPath(task);
    if (path.isEmpty()) return false;
    LocalItem &item = m_localItems[task.task_id];
    if (item.path != path) {
        item = LocalItem{};
        item.path = path;
    }
    if (!item.fresh && !item.asked) {
        item.asked = true;
        item.generation = ++m_localGeneration;
        // The rows drawn in one pass are looked at together.
        if (m_localToAsk.isEmpty())
            QMetaObject::invokeMethod(
                const_cast<QVTransferTaskModel *>(this), [this] { askLocalItems(); }, Qt::QueuedConnection);
        m_localToAsk.append({task.task_id, path});
    }
    return item.present;
}

void QVTransferTaskModel::askLocalItems() const {
    QList<std::pair<int64_t, quint64>> keys;
    QStringList paths;
    for (const auto &[id, path] : std::exchange(m_localToAsk, {})) {
        const auto it = m_localItems.constFind(id);
        if (it == m_localItems.cend() || it->path != path) continue;
        keys.append({id, it->generation});
        paths.append(path);
    }
    if (keys.isEmpty()) return;
    QPointer<QVTransferTaskModel> self(const_cast<QVTransferTaskModel *>(this));
    // The pointer is read on main only; the answer is dropped when the model went meanwhile.
    plat::WorkPool::global().async([self = std::move(self), keys, paths]() mutable {
        QList<bool> present;
        present.reserve(paths.size());
        for (const QString &p : paths) present.append(QFileInfo::exists(p));
        plat::MainQueue::post([self = std::move(self), keys = std::move(keys), present = std::move(present)] {
            if (self) self->localItemsAnswered(keys, present);
        });
    });
}

void QVTransferTaskModel::localItemsAnswered(const QList<std::pair<int64_t, quint64>> &keys,
                                             const QList<bool> &present) {
    QSet<int64_t> repaint;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const auto it = m_localItems.find(keys[i].first);
        if (it == m_localItems.end() || !it->asked) continue;
        it->asked = false;
        // An answer that a recheck overtook is shown, and the row looked at again when drawn.
        it->fresh = it->generation == keys[i].second;
        if (it->present != present[i] || !it->fresh) repaint.insert(keys[i].first);
        it->present = present[i];
    }
    if (repaint.isEmpty()) return;
    for (int r = 0; r < m_rows.size(); ++r)
        if (m_rows[r] && repaint.contains(m_rows[r]->task_id))
            Q_EMIT dataChanged(index(r, OperateColumn), index(r, OperateColumn), {LocalItemRole});
}

void QVTransferTaskModel::applyDiskBytes(QVTaskInfo &task) const {
    task.taskDiskBytes = -1;
    if (!transferlist::showsDiskBytes(task)) return;
    // Drawing asks often: a fresh answer is taken as it stands (a row whose target or name changes is a
    // new row, looked at again).
    if (const auto it = m_diskLooks.constFind(task.task_id);
        it != m_diskLooks.cend() && it->fresh && it->progress == task.taskProgress) {
        task.taskDiskBytes = it->bytes;
        return;
    }
    const QString path = transferlist::partialFilePath(task);
    if (path.isEmpty()) return;
    DiskLook &look = m_diskLooks[task.task_id];
    if (look.path != path) {
        look = DiskLook{};
        look.path = path;
    }
    // A look from before the task last ran is stale: the run wrote more since. A row paused by its own
    // button is the same task object as before its start, so no change of state reaches replaceRow; the
    // progress its run reported tells that it ran (an answer under way is for before).
    if (look.progress != task.taskProgress) {
        look.progress = task.taskProgress;
        look.fresh = false;
        look.generation = ++m_localGeneration;
    }
    if (!look.fresh && !look.asked) {
        look.asked = true;
        look.generation = ++m_localGeneration;
        if (m_diskToAsk.isEmpty())
            QMetaObject::invokeMethod(
                const_cast<QVTransferTaskModel *>(this), [this] { askDiskLooks(); }, Qt::QueuedConnection);
        m_diskToAsk.append({task.task_id, path});
    }
    task.taskDiskBytes = look.bytes;
}

void QVTransferTaskModel::askDiskLooks() const {
    QList<std::pair<int64_t, quint64>> keys;
    QStringList paths;
    for (const auto &[id, path] : std::exchange(m_diskToAsk, {})) {
        const auto it = m_diskLooks.constFind(id);
        if (it == m_diskLooks.cend() || it->path != path) continue;
        keys.append({id, it->generation});
        paths.append(path);
    }
    if (keys.isEmpty()) return;
    QPointer<QVTransferTaskModel> self(const_cast<QVTransferTaskModel *>(this));
    plat::WorkPool::global().async([self = std::move(self), keys, paths]() mutable {
        QList<int64_t> bytes;
        bytes.reserve(paths.size());
        for (const QString &p : paths) {
            const QFileInfo fi(p);
            bytes.append(fi.isFile() && !fi.isSymLink() ? fi.size() : -1);
        }
        plat::MainQueue::post([self = std::move(self), keys = std::move(keys), bytes = std::move(bytes)] {
            if (self) self->diskLooksAnswered(keys, bytes);
        });
    });
}

void QVTransferTaskModel::diskLooksAnswered(const QList<std::pair<int64_t, quint64>> &keys,
                                            const QList<int64_t> &bytes) {
    QSet<int64_t> repaint, follow;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const auto it = m_diskLooks.find(keys[i].first);
        if (it == m_diskLooks.end() || !it->asked) continue;
        it->asked = false;
        it->fresh = it->generation == keys[i].second;
        if (it->bytes != bytes[i] || !it->fresh) repaint.insert(keys[i].first);
        // The stopped run's request may still write its last blocks (its cancel ends it at a block's
        // end): a partial file that grew since the last look is looked at again until it stands still.
        if (it->fresh && it->bytes != bytes[i] && bytes[i] >= 0) follow.insert(keys[i].first);
        it->bytes = bytes[i];
    }
    if (!follow.isEmpty())
        plat::Scheduler::current()
            .after(kDiskFollowMs, this,
                   [this, follow] {
                       for (const int64_t id : follow)
                           if (const auto it = m_diskLooks.find(id); it != m_diskLooks.end() && it->fresh) {
                               it->fresh = false;
                               it->generation = ++m_localGeneration;
                           }
                       // Drawn again, the rows ask for their looks.
                       for (int r = 0; r < m_rows.size(); ++r)
                           if (m_rows[r] && follow.contains(m_rows[r]->task_id))
                               for (int column : {SizeColumn, StateColumn})
                                   Q_EMIT dataChanged(index(r, column), index(r, column));
                   })
            .detach();
    if (repaint.isEmpty()) return;
    // The figures in the size cell, the bar under the state's words; cell by cell (see replaceRow).
    for (int r = 0; r < m_rows.size(); ++r)
        if (m_rows[r] && repaint.contains(m_rows[r]->task_id))
            for (int column : {SizeColumn, StateColumn})
                Q_EMIT dataChanged(index(r, column), index(r, column));
}

void QVTransferTaskModel::removeRowAt(int row) {
    if (row < 0 || row >= m_rows.size()) return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    m_painted.clear();  // the rows below moved up
    endRemoveRows();
}
