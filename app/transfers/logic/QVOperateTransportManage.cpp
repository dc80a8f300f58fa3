#include "transfers/logic/QVOperateTransportManage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkPool.h"
#include "session/QVSessionSequence.h"
#include "session/QVSingletonData.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVTransferTaskJob.h"

#define QVT_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)

namespace {

std::atomic<QVOperateTransportManage *> g_installed{nullptr};
// Changes applied between two looks at the clock.
constexpr qsizetype kChangesPerLook = 64;
// Snapshots of at least this many changes are let go of off main.
constexpr qsizetype kReleaseAsideChanges = 4096;
// Lists of at least this many rows are made ready by makeRoom (shorter ones grow or copy at once, fast
// enough).
constexpr qsizetype kRoomAtRows = 8192;
// See takeKeptAsideNotice and takeOpenFaultNotice. Main thread.
QString g_keptAside;
QVTaskDBMannager::OpenFault g_openFault;

int slot(int64_t type) {
    return type == QVTransportTaskTypeUpload ? 0 : 1;
}
bool isDirection(int64_t type) {
    return type == QVTransportTaskTypeUpload || type == QVTransportTaskTypeDownload;
}

}  // namespace

// ---- the request's job ----

QVTransferEnqueueJob::QVTransferEnqueueJob(QVOperateTransportManage &manager, QList<QVFileInfoPtr> files,
                                           QVFileInfoPtr target, QVTransferDirection direction,
                                           QObject *parent)
    : QVJob(parent),
      m_manager(manager),
      m_files(std::move(files)),
      m_target(std::move(target)),
      m_direction(direction) {}

void QVTransferEnqueueJob::doStart() {
    const MainPoster post = mainPoster();
    QVTransferEnqueueJob *self = this;  // touched only in `post`'s work: on main while the job runs
    m_manager.queue().enqueue(
        std::move(m_files), std::move(m_target), m_direction, QVSingletonData::sharedManager().privateUserId,
        [post, self](QVTransferQueue::Enqueued e) {
            post([self, e = std::move(e)]() mutable {
                // The answer follows the rows main's lists take from the same lane (no lookup per task here).
                self->m_manager.afterRows([job = QPointer<QVTransferEnqueueJob>(self), e = std::move(e)] {
                    if (job && job->isRunning()) job->answered(e.rows, e.notStored, e.fault);
                });
            });
        });
}

void QVTransferEnqueueJob::answered(const QList<QVTaskInfoPtr> &rows, int notStored,
                                    const QVTaskDBMannager::OpenFault &fault) {
    m_added = rows;
    if (notStored > 0) {
        // Said with the file that takes no tasks and why, so that the user can put it right.
        finish(kQVUnknownErrorCode,
               fault.isNull() ? QVPrivateTools::localizedOrKey(QStringLiteral("QV_SetUI_Failed_Operation"))
                              : QVOperateTransportManage::openFaultWords(
                                    QStringLiteral("QV_Tasklist_Remind_Task_Not_Stored"), fault));
        return;
    }
    finish(kQVSuccessCode);
}

// ---- the scheduler ----

QVOperateTransportManage &QVOperateTransportManage::shareTransportInstance() {
    if (QVOperateTransportManage *installed = g_installed.load()) return *installed;
    static QVOperateTransportManage *const own = [] {
        auto *m = new QVOperateTransportManage;  // never destroyed
        m->init();
        return m;
    }();
    own->initTransportData();
    return *own;
}

QVTaskDBMannager::OpenFault QVOperateTransportManage::takeOpenFaultNotice() {
    return std::exchange(g_openFault, QVTaskDBMannager::OpenFault{});
}

void QVOperateTransportManage::noteOpenFault(const QVTaskDBMannager::OpenFault &fault) {
    g_openFault = fault;
    plat::NotificationCenter::defaultCenter().post(kNotif_QVTransferListCannotOpenNotification);
}

QString QVOperateTransportManage::openFaultWords(const QString &key,
                                                 const QVTaskDBMannager::OpenFault &fault) {
    return internationalizationCopywriterProcessing(QVPrivateTools::localizedOrKey(key),
                                                    {QDir::toNativeSeparators(fault.path), fault.reason});
}

QString QVOperateTransportManage::takeKeptAsideNotice() {
    return std::exchange(g_keptAside, QString());
}

void QVOperateTransportManage::noteKeptAside(const QString &path) {
    g_keptAside = path;
    plat::NotificationCenter::defaultCenter().post(kNotif_QVTransferListKeptAsideNotification);
}

void QVOperateTransportManage::setShareTransportInstance(QVOperateTransportManage *instance) {
    g_installed.store(instance);
}

QVOperateTransportManage::QVOperateTransportManage() : m_queue(QVTaskDBMannager::shareTaskDBInstance()) {
    m_drainTimer.setSingleShot(true);
    m_drainTimer.setInterval(0);
    QObject::connect(&m_drainTimer, &QTimer::timeout, &m_feed, [this] {
        m_drainDue = false;
        drain();
    });
}

QVOperateTransportManage::~QVOperateTransportManage() {
    endSession();
}

void QVOperateTransportManage::init() {
    // The network state's backend is loaded now, not in the first task's start (a plugin and a bus
    // connection: tens of milliseconds on main).
    QVPrivateTools::isNetworkEnabled();
    m_lastInsertType = 0;
    initTransportData();
    m_firstJudge = plat::Scheduler::current().after(1000, nullptr, [this] { judgeTransportTask(); });
}

QString QVOperateTransportManage::currentAccountCode() {
    const QVUserInfoPtr user = QVSingletonData::sharedManager().userInfo;
    return user ? user->authorizationCode() : QString();
}

void QVOperateTransportManage::initTransportData() {
    // Lists asked for another account (read between a sign-out and the next sign-in, when the session
    // holds no code) are not kept: the lists of the account now signed in are asked for.
    if (m_session && m_session->account != currentAccountCode() && !runningJob(QVTransportTaskTypeUpload) &&
        !runningJob(QVTransportTaskTypeDownload))
        resetTransportData();
    if (m_session) return;
    startSession(currentAccountCode());
}

void QVOperateTransportManage::postFor(const SessionRef &session, std::function<void()> fn) {
    plat::MainQueue::post([session, fn = std::move(fn)] {
        if (!session.expired()) fn();
    });
}

void QVOperateTransportManage::startSession(const QString &code) {
    m_session = std::make_shared<const Session>(Session{code});
    m_loaded = false;
    clearRows();
    const SessionRef current = m_session;
    QVTransferQueue::Sink sink;
    sink.changed = [this, current](QVTransferSnapshotPtr snapshot) {
        postFor(current, [this, snapshot = std::move(snapshot)]() mutable {
            // The backlog holds the only reference: the snapshot is let go of where it is applied.
            m_backlog.push_back({std::move(snapshot), nullptr});
            // A drain due at the loop's next turn takes it then: several changes posted together do not
            // each take the turn's time.
            if (!m_drainDue) drain();
        });
    };
    // A run or a stop follows the rows the queue sent before it (they may still be going in): it waits
    // behind them, and is dropped with them when the session ends meanwhile.
    sink.run = [this, current](QVTaskInfoPtr task) {
        postFor(current, [this, current, task = std::move(task)] {
            afterRows([this, current, task] {
                if (!isCurrent(current)) return;
                const bool started = !m_quitting && !m_stopped && m_picking && run(task);
                if (!started) m_queue.notStarted(task->task_id, task->taskType);
            });
        });
    };
    sink.stop = [this, current](int64_t taskId, int64_t status) {
        postFor(current, [this, current, taskId, status] {
            afterRows([this, current, taskId, status] {
                if (isCurrent(current)) stopTask(taskId, status);
            });
        });
    };
    m_queue.load(code, std::move(sink));
    m_queue.setPicking(m_picking);
}

void QVOperateTransportManage::endSession() {
    m_session = nullptr;  // what the queue sent before is dropped
    m_loaded = false;
}

void QVOperateTransportManage::clearRows() {
    for (int i = 0; i < 2; ++i) {
        m_rows[i].clear();
        m_finished[i].clear();
    }
    m_byId.clear();
    // What the queue sent for these rows goes with them; what waited for it runs all the same (a request's
    // job still gives its one result), from the loop, not from inside this call.
    for (Pending &p : m_backlog)
        if (p.then) plat::MainQueue::post(std::move(p.then));
    m_backlog.clear();
    m_applying = {};
}

void QVOperateTransportManage::afterRows(std::function<void()> fn) {
    if (m_backlog.empty()) {
        fn();
        return;
    }
    m_backlog.push_back({nullptr, std::move(fn)});
}

void QVOperateTransportManage::drain() {
    // Called from a handler of a change being applied here: the loop below goes on with it. (Work run
    // after the rows may call it: it drains what came meanwhile.)
    if (m_draining) return;
    m_draining = true;
    QElapsedTimer clock;
    clock.start();
    while (!m_backlog.empty()) {
        if (m_backlog.front().snapshot) {
            QVTransferSnapshotPtr snapshot = m_backlog.front().snapshot;
            if (!apply(snapshot, clock, m_applyBudgetNs)) break;
            // apply() took it off the backlog. A request's many changes are let go of on a worker: each
            // drops a reference of a row main holds, a cache miss apiece (milliseconds for 50,000).
            if (snapshot->changes.size() >= kReleaseAsideChanges && snapshot.use_count() == 1)
                plat::WorkPool::global().async([s = std::move(snapshot)] {});
            continue;
        }
        std::function<void()> then = std::move(m_backlog.front().then);
        m_backlog.pop_front();
        m_draining = false;
        then();
        m_draining = true;
        if (clock.nsecsElapsed() > m_applyBudgetNs) break;
    }
    m_draining = false;
    if (!m_backlog.empty() && !m_drainDue) {
        m_drainDue = true;
        // After the loop's other work (timers, input, paint): the rest at its next turn. A zero timer, not a
        // posted call: Qt's loop runs timers at idle priority right after it ran them, until it next runs
        // posted events, so with a posted continuation the portions could come twice between two turns of
        // the window's timers.
        m_drainTimer.start();
    }
}

void QVOperateTransportManage::resetTransportData() {
    if (!m_session) return;
    endSession();
    m_queue.quit();
    clearRows();
}

void QVOperateTransportManage::startAllTransportTask() {
    m_stopped = false;
    initTransportData();
    judgeTransportTask();
    // A device session (back): a task waiting for the device tries again now.
    for (int64_t type : {QVTransportTaskTypeUpload, QVTransportTaskTypeDownload})
        if (QVTransferTaskJob *job = runningJob(type)) job->retryNow();
}

void QVOperateTransportManage::quitTransportLifeCycle() {
    // The stopped runs report as they stop (each report reaches the queue before its quit); none of them
    // may start new work.
    m_quitting = true;
    m_stopped = true;
    // Each run stops with its task waiting; their reports reach the queue before the quit.
    for (int64_t type : {QVTransportTaskTypeUpload, QVTransportTaskTypeDownload})
        stopDirection(type, QVTransportTaskStatusWait);
    resetTransportData();
    m_quitting = false;
}

QVTransferEnqueueJob *QVOperateTransportManage::addTransfers(const QList<QVFileInfoPtr> &files,
                                                             const QVFileInfoPtr &target,
                                                             QVTransferDirection direction) {
    m_lastInsertType = qvTaskTypeOf(direction);
    initTransportData();
    auto *job = new QVTransferEnqueueJob(*this, files, target, direction);
    job->start();
    return job;
}

QList<QVTaskInfoPtr> QVOperateTransportManage::makeTasks(const QList<QVFileInfoPtr> &files,
                                                         const QVFileInfoPtr &target,
                                                         QVTransferDirection direction,
                                                         int64_t privateUserId) {
    const int64_t type = qvTaskTypeOf(direction);
    QList<QVTaskInfoPtr> tasks;
    tasks.reserve(files.size());
    const QString targetPath = target ? target->path : QString();
    for (const QVFileInfoPtr &f : files) {
        if (!f) continue;
        auto t = std::make_shared<QVTaskInfo>();
        const int64_t bucket =
            type == QVTransportTaskTypeDownload ? f->userId : (target ? target->userId : 0);
        t->taskUserType =
            bucket == privateUserId ? QVTransportTaskUserTypePrivate : QVTransportTaskUserTypePublic;
        t->taskType = type;
        t->taskStatus = QVTransportTaskStatusWait;
        t->taskProgress = 0;
        t->taskFinishDate = 0;
        t->storeTaskTargetPath(targetPath);
        // The task keeps its item in memory (its own copy: the caller's entry stays the caller's); the
        // archive is what the task table stores.
        if (f->isFolder) {
            t->taskFileType = QVTransportTaskFileTypeFolder;
            auto folder = std::make_shared<QVTaskFolderInfo>();
            folder->transformFolderInfo(f);
            // A new folder item has empty lists: its archive writes no rows.
            t->serializationData = plat::KeyedArchiver::archivedDataWithRootObject(*folder);
            t->setTaskOperateInfo(folder);
        } else {
            t->taskFileType = QVTransportTaskFileTypeFile;
            auto file = std::make_shared<QVFileInfo>(*f);
            t->serializationData = plat::KeyedArchiver::archivedDataWithRootObject(*file);
            t->setTaskOperateInfo(file);
        }
        // A folder is keyed as the task it becomes is (with no size).
        t->setTaskUUID(QVTaskInfo::uuidForItem(*f, f->isFolder));
        t->requestKeyHash();
        tasks.append(t);
    }
    return tasks;
}

QList<QVTaskInfoPtr> QVOperateTransportManage::rows(int64_t type) const {
    return isDirection(type) ? m_rows[slot(type)] : QList<QVTaskInfoPtr>{};
}

QList<QVTaskInfoPtr> QVOperateTransportManage::finishedRows(int64_t type) const {
    return isDirection(type) ? m_finished[slot(type)] : QList<QVTaskInfoPtr>{};
}

QVTaskInfoPtr QVOperateTransportManage::row(int64_t taskId) const {
    return byId(taskId);
}

bool QVOperateTransportManage::getIsInsertNewTransportTask(int64_t type) const {
    return isDirection(type) && !runningJob(type);
}

void QVOperateTransportManage::postTransprotTaskCountChange(int64_t) {
    plat::NotificationCenter::defaultCenter().post(kNotif_QVTransportCountChangeNotification);
}

void QVOperateTransportManage::judgeTransportTask() {
    if (m_quitting || !m_session) return;
    m_queue.judge();
}

void QVOperateTransportManage::setStorage(std::shared_ptr<QVNasStorageService> storage) {
    m_storage = std::move(storage);
}

void QVOperateTransportManage::setPicking(bool on) {
    m_picking = on;
    m_queue.setPicking(on);
}

QVTransferTaskJob *QVOperateTransportManage::runningJob(int64_t type) const {
    if (!isDirection(type)) return nullptr;
    QVTransferTaskJob *job = m_running[slot(type)].data();
    return job && job->isRunning() ? job : nullptr;
}

int64_t QVOperateTransportManage::claimedTaskId(int64_t type) const {
    const QVTransferTaskJob *job = runningJob(type);
    return job ? job->taskId() : 0;
}

// ---- the runs ----

bool QVOperateTransportManage::run(const QVTaskInfoPtr &task) {
    if (m_runHandle) return m_runHandle(task);
    if (!task || m_quitting || !QVPrivateTools::isNetworkEnabled()) return false;
    const int64_t type = task->taskType;
    if (!isDirection(type)) return false;
    if (runningJob(type)) return false;  // one task per direction
    QVTransferQueue &queue = m_queue;
    auto *job = new QVTransferTaskJob(
        task, m_storage,
        [&queue](QVTransferReport r) {
            // A task that steps behind the others rests; once its rest is over its row says it waits for its
            // turn (the task under way goes on), not a retry time gone by.
            if (r.stepsBehind && r.task && r.task->retryState) {
                const int64_t rest = r.task->retryState->restUntilMs - plat::Clock::monotonicMs();
                plat::Scheduler::current()
                    .after(
                        std::max<int64_t>(rest, 0), nullptr,
                        [&queue, id = r.task->task_id, type = r.task->taskType] { queue.restOver(id, type); })
                    .detach();
            }
            queue.report(std::move(r));
        },
        [&queue](int64_t taskId, int64_t t, QVTaskFolderInfoPtr folder,
                 std::function<void(bool, QByteArray)> done) {
            queue.storeScan(taskId, t, std::move(folder), std::move(done));
        });
    job->setLatestRuns(&queue.latestRuns());
    job->setOthersWaiting([this, type, id = task->task_id] {
        const QList<QVTaskInfoPtr> list = rows(type);
        return std::any_of(list.begin(), list.end(), [id](const QVTaskInfoPtr &t) {
            return t && t->task_id != id && t->taskStatus == QVTransportTaskStatusWait;
        });
    });
    m_running[slot(type)] = job;
    job->start();
    return true;
}

void QVOperateTransportManage::stopTask(int64_t taskId, int64_t status) {
    for (int64_t type : {QVTransportTaskTypeUpload, QVTransportTaskTypeDownload})
        if (QVTransferTaskJob *job = runningJob(type); job && job->taskId() == taskId) job->stop(status);
}

void QVOperateTransportManage::stopDirection(int64_t type, int64_t status) {
    if (QVTransferTaskJob *job = runningJob(type)) job->stop(status);
}

// ---- the user's commands ----

void QVOperateTransportManage::startSingleTransportTask(const QVTaskInfoPtr &task) {
    if (!task) return;
    // The session is not connected and tries again later: the user's Start asks for the device now.
    QVSessionSequence::reconnectNow();
    // The task a job holds (waiting for the device, its files set aside): the user's Start brings them all
    // back and tries at once.
    if (QVTransferTaskJob *job = runningJob(task->taskType); job && job->taskId() == task->task_id)
        job->startAgain();
    m_queue.startOne(task->task_id, task->taskType);
}

void QVOperateTransportManage::startAllTransportTaskByType(int64_t type) {
    QVSessionSequence::reconnectNow();  // as Start does
    initTransportData();
    if (QVTransferTaskJob *job = runningJob(type)) job->startAgain();
    m_queue.startAll(type);
}

void QVOperateTransportManage::pauseSingleTask(const QVTaskInfoPtr &task) {
    if (!task) return;
    // The job goes now, its request cancelled; the queue pauses the task and starts the next.
    stopTask(task->task_id, QVTransportTaskStatusPause);
    m_queue.pauseOne(task->task_id, task->taskType);
}

void QVOperateTransportManage::pauseAllTaskByType(int64_t type) {
    stopDirection(type, QVTransportTaskStatusPause);
    m_queue.pauseAll(type);
}

void QVOperateTransportManage::clearSingleTaskInfo(const QVTaskInfoPtr &task) {
    if (!task) return;
    stopTask(task->task_id, QVTransportTaskStatusWait);
    m_queue.clearOne(task->task_id, task->taskType);
}

void QVOperateTransportManage::clearAllTaskByType(int64_t type) {
    stopDirection(type, QVTransportTaskStatusWait);
    m_queue.clearAll(type);
}

void QVOperateTransportManage::clearSingleFinishedTask(const QVTaskInfoPtr &task) {
    if (task) m_queue.clearFinished(task->task_id, task->taskType);
}

void QVOperateTransportManage::clearAllSuccessTask() {
    m_queue.clearAllFinished();
}

// ---- what the queue sent, applied to main's rows ----

bool QVOperateTransportManage::makeRoom(int i, qsizetype added, qsizetype leaving, const QElapsedTimer &clock,
                                        qint64 budgetNs) {
    QList<QVTaskInfoPtr> &rows = m_rows[i];
    QList<QVTaskInfoPtr> &grown = m_applying.grown[i];
    const qsizetype n = rows.size();
    // Needed when the list must grow for the new rows, or when a window holds it too (the list's first change
    // would copy every row at once, a reference count each, to leave the window's as it was).
    const bool grows = added > 0 && rows.capacity() - n < added;
    const bool shared = (added > 0 || leaving > 0) && !rows.isDetached();
    if (grown.isEmpty() && (n < kRoomAtRows || (!grows && !shared))) return true;
    // Not QList::reserve on the list shown: it copies every row (a reference count each) in one go.
    if (grown.isEmpty()) grown.reserve(n + added);
    // The new list's memory is touched a portion at a time (a fresh block: a page fault every 256 rows).
    // While the list shown is main's alone its rows are moved across at the end, all at once (fast, the
    // memory warm); while a window holds it too, each is copied here in turn.
    qsizetype taken = 0;
    while (grown.size() < n) {
        if (taken > 0 && taken % 1024 == 0 && clock.nsecsElapsed() > budgetNs) return false;
        grown.append(rows.isDetached() ? QVTaskInfoPtr() : rows.at(grown.size()));
        ++taken;
    }
    const bool own = rows.isDetached();
    for (qsizetype k = 0; k < n; ++k)
        if (!grown[k]) grown[k] = own ? std::move(rows[k]) : rows.at(k);
    rows.swap(grown);
    grown = {};  // the old list: moved-from rows, or a window's copy, let go of at no cost
    return true;
}

bool QVOperateTransportManage::apply(const QVTransferSnapshotPtr &snapshot, const QElapsedTimer &clock,
                                     qint64 budgetNs) {
    Applying &a = m_applying;
    const auto touched = [&a](const QVTaskInfoPtr &t) {
        if (!a.heard.contains(t->task_id)) {
            a.heard.insert(t->task_id);
            a.changed.append(t);
        }
    };
    if (!a.started) {
        a.started = true;
        if (snapshot->reset) {
            for (int i = 0; i < 2; ++i) {
                m_rows[i].clear();
                m_finished[i].clear();
            }
            m_byId.clear();
            for (int i = 0; i < 2; ++i) {
                m_rows[i] = snapshot->unfinished[i];
                m_finished[i] = snapshot->finished[i];
                for (const QVTaskInfoPtr &t : m_rows[i]) m_byId.insert_or_assign(t->task_id, t);
                for (const QVTaskInfoPtr &t : m_finished[i]) m_byId.insert_or_assign(t->task_id, t);
            }
            m_loaded = snapshot->loaded;
            a.counts = true;
        }
    }
    for (int i = 0; i < 2; ++i)
        if (!a.roomMade[i]) {
            if (!makeRoom(i, snapshot->added[i], snapshot->leaving[i], clock, budgetNs)) return false;
            a.roomMade[i] = true;
        }
    const QList<QVTransferChange> &changes = snapshot->changes;
    // A portion at least at every call, whatever the clock says (the time may be up before it starts).
    qsizetype taken = 0;
    for (; a.next < changes.size(); ++a.next, ++taken) {
        if (taken > 0 && taken % kChangesPerLook == 0 && clock.nsecsElapsed() > budgetNs) return false;
        const QVTransferChange &c = changes[a.next];
        if (!isDirection(c.type)) continue;
        const int i = slot(c.type);
        switch (c.kind) {
            case QVTransferChange::Added:
                m_rows[i].append(c.row);
                // New tasks have the highest ids: each goes in at the index's end.
                m_byId.insert_or_assign(m_byId.end(), c.taskId, c.row);
                a.counts = true;
                break;
            case QVTransferChange::Updated:
                if (const QVTaskInfoPtr t = byId(c.taskId)) {
                    t->takeValuesFrom(*c.row);
                    touched(t);
                }
                break;
            case QVTransferChange::Finished: {
                QVTaskInfoPtr t = byId(c.taskId);
                if (t)
                    t->takeValuesFrom(*c.row);
                else
                    t = c.row;
                for (qsizetype k = 0; k < m_rows[i].size(); ++k)
                    if (m_rows[i][k]->task_id == c.taskId) {
                        m_rows[i].removeAt(k);
                        break;
                    }
                m_finished[i].prepend(t);
                m_byId.insert_or_assign(c.taskId, t);
                touched(t);
                a.counts = true;
                break;
            }
            case QVTransferChange::Removed:
                // Taken out of the lists together below: a whole list cleared is one pass.
                m_byId.erase(c.taskId);
                a.removed.insert(c.taskId);
                a.counts = true;
                break;
        }
    }
    // Applied whole: off the backlog before anyone hears of it (what they do may apply more).
    Applying done = std::exchange(m_applying, {});
    m_backlog.pop_front();
    if (!done.removed.isEmpty()) {
        const auto gone = [&done](const QVTaskInfoPtr &t) { return done.removed.contains(t->task_id); };
        for (int i = 0; i < 2; ++i) {
            m_rows[i].removeIf(gone);
            m_finished[i].removeIf(gone);
        }
        done.changed.removeIf(gone);
    }
    Q_EMIT m_feed.changed(snapshot);
    // The windows and the rest of the program hear of it as before: each changed row, then the count.
    auto &center = plat::NotificationCenter::defaultCenter();
    if (snapshot->reset && !snapshot->keptAside.isEmpty()) noteKeptAside(snapshot->keptAside);
    if (snapshot->reset && !snapshot->openFault.isNull()) noteOpenFault(snapshot->openFault);
    for (const QVTaskInfoPtr &t : std::as_const(done.changed))
        center.post(kNotif_QVTransportFilesNotification, QVariant::fromValue(t));
    if (done.counts) center.post(kNotif_QVTransportCountChangeNotification);
    return true;
}
