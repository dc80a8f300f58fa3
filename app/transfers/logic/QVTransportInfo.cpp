/*
 * Keeps an unfinished and a finished task list in memory beside the task database. Inserts and
 * deletions go to the database first, and the lists change only by what it accepted. Each request
 * key of the unfinished list is counted in a map, so code that adds or removes a task there must
 * adjust its count or rebuild the map. A new request can claim its keys before its tasks are
 * stored, then list those tasks or release the keys.
 */
#include "transfers/logic/QVTransportInfo.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "platform/SerialQueue.h"
#include "transfers/logic/QVBookmarkAccessManage.h"
#include "transfers/logic/QVTaskDBMannager.h"

namespace {
// Tests install and clear the hook while lane threads run: the flag keeps the unhooked path free of a lock.
std::atomic<bool> g_offLaneHooked{false};
std::mutex g_offLaneMu;
std::function<void()> g_offLaneHook;

// A file item's stored bookmark goes with its task (the bookmark of a local file picked for upload).
void dropBookmarkOf(const QVTaskInfoPtr &task, QVTaskDBMannager &db) {
    if (task->taskFileType == QVTransportTaskFileTypeFolder) return;
    // A null item, or one that is no QVFileInfo, fails the cast and leaves the bookmarks alone.
    if (auto file = std::dynamic_pointer_cast<QVFileInfo>(task->getTaskOperateInfo(db)))
        QVBookmarkAccessManage::removeBookmarkForPath(file->path);
}
}  // namespace

void QVTransportInfo::setOffLaneHookForTests(std::function<void()> hook) {
    std::lock_guard<std::mutex> lk(g_offLaneMu);
    // Set before the move below, which leaves `hook` in an unspecified state.
    g_offLaneHooked = static_cast<bool>(hook);
    g_offLaneHook = std::move(hook);
}

void QVTransportInfo::checkLane() const {
    // Relaxed order is enough: the flag only decides whether to take the lock, and the hook itself
    // is read under it.
    if (!m_lane || !g_offLaneHooked.load(std::memory_order_relaxed) || m_lane->isCurrent()) return;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lk(g_offLaneMu);
        // Copied so that it runs with the mutex released; a hook that sets another hook or uses a
        // list would otherwise deadlock.
        hook = g_offLaneHook;
    }
    if (hook) hook();
}

QVTaskDBMannager &QVTransportInfo::dbManager() const {
    return m_db ? *m_db : QVTaskDBMannager::shareTaskDBInstance();
}

int64_t QVTransportInfo::transportTaskType() const {
    checkLane();
    return m_transportTaskType;
}
void QVTransportInfo::setTransportTaskType(int64_t type) {
    checkLane();
    m_transportTaskType = type;
}
// The reference is to the live list, so a later change shows through it and can invalidate
// iterators held by the caller.
const QList<QVTaskInfoPtr> &QVTransportInfo::transportDatas() const {
    checkLane();
    return m_transportDatas;
}
void QVTransportInfo::setTransportDatas(const QList<QVTaskInfoPtr> &tasks) {
    checkLane();
    m_transportDatas = tasks;
    rebuildIndex();
}
bool QVTransportInfo::moveTaskToFinished(const QVTaskInfoPtr &task) {
    checkLane();
    for (qsizetype i = 0; i < m_transportDatas.size(); ++i) {
        if (m_transportDatas[i]->task_id != task->task_id) continue;
        // The listed object is unindexed, not `task`: the two share an id but may be different
        // objects with different keys.
        unindex(m_transportDatas.takeAt(i));
        m_successDatas.prepend(task);
        return true;
    }
    return false;
}

bool QVTransportInfo::replaceListedTask(const QVTaskInfoPtr &task) {
    checkLane();
    for (QVTaskInfoPtr &t : m_transportDatas) {
        if (t->task_id != task->task_id) continue;
        if (t != task) {
            // Must come before the assignment: `t` refers to the list slot, and the old object's
            // key is needed to lower its count.
            unindex(t);
            t = task;
            index(t);
        }
        return true;
    }
    return false;
}

const QList<QVTaskInfoPtr> &QVTransportInfo::successDatas() const {
    checkLane();
    return m_successDatas;
}
void QVTransportInfo::setSuccessDatas(const QList<QVTaskInfoPtr> &tasks) {
    checkLane();
    m_successDatas = tasks;
}

QVTaskInfoPtr QVTransportInfo::unfinishedTask(int64_t taskId) const {
    checkLane();
    for (const QVTaskInfoPtr &t : m_transportDatas)
        if (t->task_id == taskId) return t;
    return nullptr;
}

QVTaskInfoPtr QVTransportInfo::finishedTask(int64_t taskId) const {
    checkLane();
    for (const QVTaskInfoPtr &t : m_successDatas)
        if (t->task_id == taskId) return t;
    return nullptr;
}

void QVTransportInfo::getTransportDatas(int64_t type) {
    checkLane();
    QVTaskDBMannager &db = dbManager();
    m_transportTaskType = type;
    m_transportDatas = db.selectAllTaskData(type, false).value_or(QList<QVTaskInfoPtr>{});
    m_successDatas = db.selectAllTaskData(type, true).value_or(QList<QVTaskInfoPtr>{});
    // Both lists were replaced, so counts left from the previous load must go too.
    rebuildIndex();
}

QList<QVTaskInfoPtr> QVTransportInfo::insertNewTasks(const QList<QVTaskInfoPtr> &tasks) {
    checkLane();
    const QList<QVTaskInfoPtr> stored = dbManager().addTaskRecords(tasks);
    appendStoredTasks(stored);
    return stored;
}

void QVTransportInfo::appendStoredTasks(const QList<QVTaskInfoPtr> &tasks) {
    checkLane();
    m_transportDatas.append(tasks);
    for (const QVTaskInfoPtr &t : tasks) index(t);
}

bool QVTransportInfo::takeRequestKey(RequestKey key) {
    checkLane();
    // A new key starts at 1, standing for the task to come; a key already present keeps its count.
    // Two equal keys in one request thus answer true, then false.
    return m_keyIndex.try_emplace(std::move(key), 1).second;
}

void QVTransportInfo::reserveRequestKeys(qsizetype more) {
    checkLane();
    // A negative `more` cast to size_t would become a huge reservation, hence the floor of 0.
    m_keyIndex.reserve(m_keyIndex.size() + static_cast<size_t>(std::max<qsizetype>(more, 0)));
}

void QVTransportInfo::appendKeyedTasks(const QList<QVTaskInfoPtr> &tasks) {
    checkLane();
    // No call to index here: takeRequestKey already counted these keys. Counting again would make
    // 2, and removing the task would leave 1, so the key would stay taken.
    m_transportDatas.append(tasks);
}

void QVTransportInfo::giveBackRequestKeys(const QList<QVTaskInfoPtr> &tasks) {
    checkLane();
    for (const QVTaskInfoPtr &t : tasks) unindex(t);
}

void QVTransportInfo::index(const QVTaskInfoPtr &t) {
    // A count, not a flag, because insertNewTasks and appendStoredTasks do not refuse a key that
    // is already held.
    if (t && t->hasRequestKey()) ++m_keyIndex[RequestKey::of(t)];
}

void QVTransportInfo::unindex(const QVTaskInfoPtr &t) {
    if (!t || !t->hasRequestKey()) return;
    const auto it = m_keyIndex.find(RequestKey::of(t));
    // Erased at zero because look-ups test for presence, not for the count. With two holders, the
    // first removal goes from 2 to 1 and the key stays.
    if (it != m_keyIndex.end() && --it->second <= 0) m_keyIndex.erase(it);
}

void QVTransportInfo::rebuildIndex() {
    m_keyIndex.clear();
    for (const QVTaskInfoPtr &t : std::as_const(m_transportDatas)) index(t);
}

QList<QVTaskInfoPtr> QVTransportInfo::unindexedTasks() const {
    checkLane();
    QList<QVTaskInfoPtr> out;
    for (const QVTaskInfoPtr &t : m_transportDatas)
        if (t && !t->hasRequestKey()) out.append(t);
    return out;
}

void QVTransportInfo::indexTasks(const QList<QVTaskInfoPtr> &tasks, const QStringList &uuids,
                                 const QList<RequestKey> &keys) {
    checkLane();
    if (tasks.isEmpty()) return;
    // Only those still listed join the index: one that left meanwhile left unindexed.
    std::unordered_set<const QVTaskInfo *> listed;
    // The set compares objects, not ids, and spares a walk of the whole list for each task.
    listed.reserve(static_cast<size_t>(m_transportDatas.size()));
    for (const QVTaskInfoPtr &t : std::as_const(m_transportDatas)) listed.insert(t.get());
    for (qsizetype i = 0; i < tasks.size() && i < keys.size() && i < uuids.size(); ++i) {
        const QVTaskInfoPtr &t = tasks[i];
        // Giving a second key to a task already counted would strand the count under its first
        // key.
        if (t->hasRequestKey()) continue;
        // Set before index, which ignores a task without a key.
        t->setRequestKey(uuids[i], keys[i].key, keys[i].hash);
        if (listed.count(t.get())) index(t);
    }
}

bool QVTransportInfo::hasRequestKey(const RequestKey &key) const {
    checkLane();
    return m_keyIndex.count(key) > 0;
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
    // Only the stored rows change here; tasks in memory keep the status they had.
    return dbManager().updateTaskToStatus(status, isUpdateSame, transportTaskType());
}

bool QVTransportInfo::deleteTaskToDatabase(const QVTaskInfoPtr &task) {
    checkLane();
    if (!task) return false;
    QVTaskDBMannager &db = dbManager();
    // On failure the task stays listed and its bookmark is kept.
    if (!db.deleteTaskData(task)) return false;
    dropBookmarkOf(task, db);
    // Finished tasks are not in the key index, so nothing is unindexed for them. Removal matches
    // the very object passed, not its id.
    if (m_successDatas.removeAll(task) > 0) return true;
    if (m_transportDatas.removeAll(task) > 0) unindex(task);
    return true;
}

bool QVTransportInfo::clearTaskListToDatabase(int64_t status, QList<QVTaskInfoPtr> *removedOut) {
    checkLane();
    QVTaskDBMannager &db = dbManager();
    if (!db.deleteTaskList(transportTaskType(), status)) return false;
    QList<QVTaskInfoPtr> removed;
    if (status == QVTransportTaskStatusSameName) {
        // Walked from the end so that takeAt shifts no task still to be checked. With A and C
        // matching in A, B, C, `removed` holds C, then A.
        for (qsizetype i = m_transportDatas.size() - 1; i >= 0; --i)
            if (m_transportDatas[i]->taskStatus == QVTransportTaskStatusSameName) {
                removed.append(m_transportDatas.takeAt(i));
                unindex(removed.last());
            }
    } else if (status == QVTransportTaskStatusFinish) {
        removed = std::exchange(m_successDatas, {});
    } else {
        removed = std::exchange(m_transportDatas, {});
        m_keyIndex.clear();
    }
    for (const QVTaskInfoPtr &t : removed) dropBookmarkOf(t, db);
    // Replaces whatever the caller's list held; after a failed delete it is left untouched.
    if (removedOut) *removedOut = std::move(removed);
    return true;
}

int64_t QVTransportInfo::getNowMaxTaskId() {
    return dbManager().selectNowMaxTaskId();
}
