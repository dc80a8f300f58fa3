/*
 * Keeps one engine per manager and turns queue picks and user commands into calls on the manager's
 * running jobs. `install` wires the manager's hooks: the queue's pick arrives through `run`, which
 * registers a job and starts it, and the job reports back straight to the queue. Pause and clear
 * commands go the other way, first to the job and then to the queue, while starts go to the queue
 * alone. The engine keeps no job state: which job runs is asked of the manager each time.
 */
#include "transfers/logic/QVTransportEngine.h"

#include <QHash>
#include <mutex>

#include "tools/QVPrivateTools.h"

namespace {
std::mutex g_installedMu;
// Allocated once and never deleted, so a lookup late in the process's exit still finds a live map.
// The values are weak: an entry does not keep its engine alive.
QHash<const QVOperateTransportManage *, std::weak_ptr<QVTransportEngine>> &installedEngines() {
    static auto *const m = new QHash<const QVOperateTransportManage *, std::weak_ptr<QVTransportEngine>>;
    return *m;
}
}  // namespace

// A manager without an entry yields an empty weak pointer, so it gives null just as an engine that
// has gone does.
std::shared_ptr<QVTransportEngine> QVTransportEngine::installedOn(const QVOperateTransportManage &manager) {
    std::lock_guard lock(g_installedMu);
    return installedEngines().value(&manager).lock();
}

std::shared_ptr<QVTransportEngine> QVTransportEngine::install(QVOperateTransportManage &manager,
                                                              QVNasStorageServicePtr storage) {
    // The network state's backend is loaded now, not in the first task's start (a plugin and a bus
    // connection: tens of milliseconds on main).
    QVPrivateTools::isNetworkEnabled();
    std::shared_ptr<QVTransportEngine> e(new QVTransportEngine(manager, std::move(storage)));
    std::weak_ptr<QVTransportEngine> weak = e;
    // The stop and quit hooks hold the engine weakly and do nothing once it is gone; only the run
    // hook below owns it.
    manager.setStopHandle([weak](int64_t taskId, int64_t status) {
        if (auto self = weak.lock()) self->stopTask(taskId, status);
    });
    manager.setQuitTransportHandle([weak] {
        if (auto self = weak.lock()) self->onQuit();
    });
    // This strong capture keeps the engine alive after the caller drops the returned pointer; made
    // weak, the engine would die with it.
    manager.setRunHandle([e](const QVTaskInfoPtr &task) { return e->run(task); });
    {
        std::lock_guard lock(g_installedMu);
        installedEngines().insert(&manager, weak);
    }
    return e;
}

QVTransportEngine::QVTransportEngine(QVOperateTransportManage &manager, QVNasStorageServicePtr storage)
    : m_manager(manager), m_storage(std::move(storage)) {}

bool QVTransportEngine::run(const QVTaskInfoPtr &task) {
    if (!task || m_manager.isQuitting() || !QVPrivateTools::isNetworkEnabled()) return false;
    const int64_t type = task->taskType;
    if (type != QVTransportTaskTypeUpload && type != QVTransportTaskTypeDownload) return false;
    if (m_manager.runningJob(type)) return false;  // one task per direction
    QVTransferQueue &queue = m_manager.queue();
    // The callbacks capture the manager's queue, not the engine, so a job's reports do not depend
    // on the engine's lifetime.
    auto *job = new QVTransferTaskJob(
        task, m_storage, [&queue](QVTransferReport r) { queue.report(std::move(r)); },
        [&queue](int64_t taskId, int64_t t, QVTaskFolderInfoPtr folder,
                 std::function<void(bool, QByteArray)> done) {
            queue.storeScan(taskId, t, std::move(folder), std::move(done));
        });
    // Registered before `start`, so whatever the start triggers already finds the direction taken
    // and can stop this job by its id.
    m_manager.setRunningJob(type, job);
    job->start();
    return true;
}

// Only the id is known here, so both directions are searched; an id that no running job carries
// changes nothing.
void QVTransportEngine::stopTask(int64_t taskId, int64_t status) {
    for (int64_t type : {QVTransportTaskTypeUpload, QVTransportTaskTypeDownload})
        if (QVTransferTaskJob *job = m_manager.runningJob(type); job && job->taskId() == taskId)
            job->stop(status);
}

void QVTransportEngine::stopDirection(int64_t type, int64_t status) {
    if (QVTransferTaskJob *job = m_manager.runningJob(type)) job->stop(status);
}

void QVTransportEngine::onQuit() {
    // Each run stops with its task waiting; their reports reach the queue before the quit.
    for (int64_t type : {QVTransportTaskTypeUpload, QVTransportTaskTypeDownload})
        stopDirection(type, QVTransportTaskStatusWait);
}

int64_t QVTransportEngine::claimedTaskId(int64_t type) const {
    const QVTransferTaskJob *job = m_manager.runningJob(type);
    return job ? job->taskId() : 0;
}

void QVTransportEngine::startSingleTransportTask(const QVTaskInfoPtr &task) {
    if (task) m_manager.queue().startOne(task->task_id, task->taskType);
}

void QVTransportEngine::startAllTransportTaskByType(int64_t type) {
    m_manager.initTransportData();
    m_manager.queue().startAll(type);
}

void QVTransportEngine::pauseSingleTask(const QVTaskInfoPtr &task) {
    if (!task) return;
    // The job goes now, its request cancelled; the queue pauses the task and starts the next.
    stopTask(task->task_id, QVTransportTaskStatusPause);
    m_manager.queue().pauseOne(task->task_id, task->taskType);
}

void QVTransportEngine::pauseAllTaskByType(int64_t type) {
    stopDirection(type, QVTransportTaskStatusPause);
    m_manager.queue().pauseAll(type);
}

void QVTransportEngine::clearSingleTaskInfo(const QVTaskInfoPtr &task) {
    if (!task) return;
    stopTask(task->task_id, QVTransportTaskStatusWait);
    m_manager.queue().clearOne(task->task_id, task->taskType);
}

void QVTransportEngine::clearAllTaskByType(int64_t type) {
    stopDirection(type, QVTransportTaskStatusWait);
    m_manager.queue().clearAll(type);
}

void QVTransportEngine::clearSingleFinishedTask(const QVTaskInfoPtr &task) {
    if (task) m_manager.queue().clearFinished(task->task_id, task->taskType);
}

void QVTransportEngine::clearAllSuccessTask() {
    m_manager.queue().clearAllFinished();
}
