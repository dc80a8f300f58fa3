#include "transfers/logic/QVTransportInfo.h"

#include "transfers/logic/QVBookmarkAccessManage.h"
#include "transfers/logic/QVTaskDBMannager.h"

namespace {
// A file item's stored bookmark goes with its task (the bookmark of a local file picked for upload).
void dropBookmarkOf(const QVTaskInfoPtr &task, QVTaskDBMannager &db) {
    if (auto file = std::dynamic_pointer_cast<QVFileInfo>(task->getTaskOperateInfo(db)))
        QVBookmarkAccessManage::removeBookmarkForPath(file->path);
}
}  // namespace

QVTaskDBMannager &QVTransportInfo::dbManager() const {
    return m_db ? *m_db : QVTaskDBMannager::shareTaskDBInstance();
}

int64_t QVTransportInfo::transportTaskType() const {
    std::lock_guard lock(m_mu);
    return m_transportTaskType;
}
void QVTransportInfo::setTransportTaskType(int64_t type) {
    std::lock_guard lock(m_mu);
    m_transportTaskType = type;
}
QList<QVTaskInfoPtr> QVTransportInfo::transportDatas() const {
    std::lock_guard lock(m_mu);
    return m_transportDatas;
}
void QVTransportInfo::setTransportDatas(const QList<QVTaskInfoPtr> &tasks) {
    std::lock_guard lock(m_mu);
    m_transportDatas = tasks;
    rebuildIndexLocked();
}
bool QVTransportInfo::moveTaskToFinished(const QVTaskInfoPtr &task) {
    std::lock_guard lock(m_mu);
    for (qsizetype i = 0; i < m_transportDatas.size(); ++i) {
        if (m_transportDatas[i]->task_id != task->task_id) continue;
        unindexLocked(m_transportDatas.takeAt(i));
        m_successDatas.prepend(task);
        return true;
    }
    return false;
}

bool QVTransportInfo::replaceListedTask(const QVTaskInfoPtr &task) {
    std::lock_guard lock(m_mu);
    for (QVTaskInfoPtr &t : m_transportDatas) {
        if (t->task_id != task->task_id) continue;
        if (t != task) {
            unindexLocked(t);
            t = task;
            indexLocked(t);
        }
        return true;
    }
    return false;
}

QList<QVTaskInfoPtr> QVTransportInfo::successDatas() const {
    std::lock_guard lock(m_mu);
    return m_successDatas;
}
void QVTransportInfo::setSuccessDatas(const QList<QVTaskInfoPtr> &tasks) {
    std::lock_guard lock(m_mu);
    m_successDatas = tasks;
}

void QVTransportInfo::getTransportDatas(int64_t type) {
    QVTaskDBMannager &db = dbManager();
    const QList<QVTaskInfoPtr> unfinished =
        db.selectAllTaskData(type, false).value_or(QList<QVTaskInfoPtr>{});
    const QList<QVTaskInfoPtr> finished = db.selectAllTaskData(type, true).value_or(QList<QVTaskInfoPtr>{});
    std::lock_guard lock(m_mu);
    m_transportTaskType = type;
    m_transportDatas = unfinished;
    m_successDatas = finished;
    rebuildIndexLocked();
}

QList<QVTaskInfoPtr> QVTransportInfo::insertNewTasks(const QList<QVTaskInfoPtr> &tasks) {
    const QList<QVTaskInfoPtr> stored = dbManager().addTaskRecords(tasks);
    std::lock_guard lock(m_mu);
    m_transportDatas.append(stored);
    for (const QVTaskInfoPtr &t : stored) indexLocked(t);
    return stored;
}

void QVTransportInfo::insertNewTasksAsync(const QList<QVTaskInfoPtr> &tasks,
                                          std::function<void(QList<QVTaskInfoPtr>)> done) {
    std::weak_ptr<QVTransportInfo> self = weak_from_this();
    // The stored tasks join the list on the lane, right after the commit, together with the end of
    // their reservations: the main thread only hears of them.
    dbManager().addTaskRecordsAsync(
        tasks,
        [self, tasks](const QList<QVTaskInfoPtr> &stored) {
            const auto list = self.lock();
            if (!list) return;
            std::lock_guard lock(list->m_mu);
            list->m_transportDatas.append(stored);
            for (const QVTaskInfoPtr &t : stored) list->indexLocked(t);
            for (const QVTaskInfoPtr &t : tasks)
                if (t->hasRequestKey()) list->m_reserved.erase(RequestKey::of(t));
        },
        std::move(done));
}

void QVTransportInfo::indexLocked(const QVTaskInfoPtr &t) {
    if (t && t->hasRequestKey()) ++m_keyIndex[RequestKey::of(t)];
}

void QVTransportInfo::unindexLocked(const QVTaskInfoPtr &t) {
    if (!t || !t->hasRequestKey()) return;
    const auto it = m_keyIndex.find(RequestKey::of(t));
    if (it != m_keyIndex.end() && --it->second <= 0) m_keyIndex.erase(it);
}

void QVTransportInfo::rebuildIndexLocked() {
    m_keyIndex.clear();
    for (const QVTaskInfoPtr &t : std::as_const(m_transportDatas)) indexLocked(t);
}

QList<QVTaskInfoPtr> QVTransportInfo::unindexedTasks() const {
    std::lock_guard lock(m_mu);
    QList<QVTaskInfoPtr> out;
    for (const QVTaskInfoPtr &t : m_transportDatas)
        if (t && !t->hasRequestKey()) out.append(t);
    return out;
}

void QVTransportInfo::indexTasks(const QList<QVTaskInfoPtr> &tasks, const QStringList &uuids,
                                 const QList<RequestKey> &keys) {
    if (tasks.isEmpty()) return;
    std::lock_guard lock(m_mu);
    // Only those still listed join the index: one that left meanwhile left unindexed.
    std::unordered_set<const QVTaskInfo *> listed;
    listed.reserve(static_cast<size_t>(m_transportDatas.size()));
    for (const QVTaskInfoPtr &t : std::as_const(m_transportDatas)) listed.insert(t.get());
    for (qsizetype i = 0; i < tasks.size() && i < keys.size() && i < uuids.size(); ++i) {
        const QVTaskInfoPtr &t = tasks[i];
        if (t->hasRequestKey()) continue;
        t->setRequestKey(uuids[i], keys[i].key, keys[i].hash);
        if (listed.count(t.get())) indexLocked(t);
    }
}

QList<QVTaskInfoPtr> QVTransportInfo::reserveNewTasks(const QList<QVTaskInfoPtr> &tasks) {
    QList<QVTaskInfoPtr> fresh;
    fresh.reserve(tasks.size());
    std::lock_guard lock(m_mu);
    m_reserved.reserve(m_reserved.size() + static_cast<size_t>(tasks.size()));
    for (const QVTaskInfoPtr &t : tasks) {
        RequestKey key = RequestKey::of(t);
        if (m_keyIndex.count(key) || !m_reserved.insert(std::move(key)).second) continue;
        fresh.append(t);
    }
    return fresh;
}

void QVTransportInfo::releaseReservations(const QList<QVTaskInfoPtr> &tasks) {
    std::lock_guard lock(m_mu);
    for (const QVTaskInfoPtr &t : tasks)
        if (t->hasRequestKey()) m_reserved.erase(RequestKey::of(t));
}

bool QVTransportInfo::hasRequestKey(const RequestKey &key) const {
    std::lock_guard lock(m_mu);
    return m_keyIndex.count(key) || m_reserved.count(key);
}

void QVTransportInfo::insertAutoBackupTasks(const QVTaskInfoPtr &task) {
    if (!task) return;
    QVTaskDBMannager &db = dbManager();
    if (task->serializationData.isEmpty()) {
        auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(task->getTaskOperateInfo(db));
        if (folder) {
            folder->fileInfos.clear();
            folder->errorFileInfos.clear();
            task->archiveTaskOperateInfo(folder, db);
        }
    }
    task->task_id = db.addTaskRecord(task);
}

bool QVTransportInfo::updateTaskToDatabase(const QVTaskInfoPtr &task) {
    return task && dbManager().updateTaskRecord(task);
}

bool QVTransportInfo::updateTaskStatusToDatabase(const QVTaskInfoPtr &task) {
    if (!task) return false;
    if (task->taskFileType == QVTransportTaskFileTypeFolder ||
        task->taskStatus == QVTransportTaskStatusFinish)
        return dbManager().updateTaskRecord(task);
    return dbManager().updateTaskStatus(task);
}

bool QVTransportInfo::batchUpdateTaskToStatus(int64_t status, bool isUpdateSame) {
    return dbManager().updateTaskToStatus(status, isUpdateSame, transportTaskType());
}

bool QVTransportInfo::deleteTaskToDatabase(const QVTaskInfoPtr &task) {
    if (!task) return false;
    QVTaskDBMannager &db = dbManager();
    if (!db.deleteTaskData(task)) return false;
    dropBookmarkOf(task, db);
    std::lock_guard lock(m_mu);
    if (task->taskStatus == QVTransportTaskStatusFinish)
        m_successDatas.removeAll(task);
    else if (m_transportDatas.removeAll(task) > 0)
        unindexLocked(task);
    return true;
}

bool QVTransportInfo::clearTaskListToDatabase(int64_t status) {
    QVTaskDBMannager &db = dbManager();
    if (!db.deleteTaskList(transportTaskType(), status)) return false;
    QList<QVTaskInfoPtr> removed;
    {
        std::lock_guard lock(m_mu);
        if (status == QVTransportTaskStatusSameName) {
            for (qsizetype i = m_transportDatas.size() - 1; i >= 0; --i)
                if (m_transportDatas[i]->taskStatus == QVTransportTaskStatusSameName) {
                    removed.append(m_transportDatas.takeAt(i));
                    unindexLocked(removed.last());
                }
        } else if (status == QVTransportTaskStatusFinish) {
            removed = std::exchange(m_successDatas, {});
        } else {
            removed = std::exchange(m_transportDatas, {});
            m_keyIndex.clear();
        }
    }
    for (const QVTaskInfoPtr &t : removed) dropBookmarkOf(t, db);
    return true;
}

int64_t QVTransportInfo::getNowMaxTaskId() {
    return dbManager().selectNowMaxTaskId();
}
