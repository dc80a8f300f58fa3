#include "transfers/logic/QVOperateTransportManage.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <atomic>

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "session/QVSingletonData.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVTransferTaskJob.h"
#include "transfers/logic/QVTransportEngine.h"

#define QVT_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)

namespace {

std::atomic<QVOperateTransportManage *> g_installed{nullptr};

int slot(int64_t type) {
    return type == QVTransportTaskTypeUpload ? 0 : 1;
}
bool isDirection(int64_t type) {
    return type == QVTransportTaskTypeUpload || type == QVTransportTaskTypeDownload;
}

// The lists of one account as main hears of them: alive from the load to the quit.
class QVTransferSessionJob final : public QVJob {
  public:
    using QVJob::mainPoster;
    using QVJob::QVJob;

  protected:
    void doStart() override {}
};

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
                    if (job && job->isRunning()) job->answered(e.rows, e.notStored);
                });
            });
        });
}

void QVTransferEnqueueJob::answered(const QList<QVTaskInfoPtr> &rows, int notStored) {
    m_added = rows;
    if (notStored > 0) {
        finish(kQVUnknownErrorCode,
               QVPrivateTools::localizedOrKey(QStringLiteral("QV_SetUI_Failed_Operation")));
        return;
    }
    finish(kQVSuccessCode);
}

// ---- the scheduler ----

QVOperateTransportManage &QVOperateTransportManage::shareTransportInstance() {
    if (QVOperateTransportManage *installed = g_installed.load()) return *installed;
    static QVOperateTransportManage *const own = [] {
        auto *m = new QVOperateTransportManage;  // never destroyed
        QVTransportEngine::install(*m);          // kept by the run hook
        m->init();
        return m;
    }();
    own->initTransportData();
    return *own;
}

void QVOperateTransportManage::setShareTransportInstance(QVOperateTransportManage *instance) {
    g_installed.store(instance);
}

QVOperateTransportManage::QVOperateTransportManage() : m_queue(QVTaskDBMannager::shareTaskDBInstance()) {}

QVOperateTransportManage::~QVOperateTransportManage() {
    endSession();
}

void QVOperateTransportManage::init() {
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
    if (m_session && m_sessionAccount != currentAccountCode() && !runningJob(QVTransportTaskTypeUpload) &&
        !runningJob(QVTransportTaskTypeDownload))
        resetTransportData();
    if (m_session) return;
    startSession(currentAccountCode());
}

void QVOperateTransportManage::startSession(const QString &code) {
    auto *session = new QVTransferSessionJob;
    session->setAutoDelete(false);
    session->start();
    m_session = session;
    m_sessionAccount = code;
    m_loaded = false;
    clearRows();
    const QVJob::MainPoster post = session->mainPoster();
    QVTransferQueue::Sink sink;
    sink.changed = [this, post](QVTransferSnapshotPtr snapshot) {
        post([this, snapshot = std::move(snapshot)] {
            m_backlog.push_back({snapshot, nullptr});
            drain();
        });
    };
    // A run or a stop follows the rows the queue sent before it (they may still be going in): it waits
    // behind them, and is dropped with them when the session ends meanwhile.
    const QPointer<QVJob> current = session;
    sink.run = [this, post, current](QVTaskInfoPtr task) {
        post([this, current, task = std::move(task)] {
            afterRows([this, current, task] {
                if (!current || m_session != current) return;
                const bool started = !m_quitting && !m_stopped && m_run && m_run(task);
                if (!started) m_queue.notStarted(task->task_id, task->taskType);
            });
        });
    };
    sink.stop = [this, post, current](int64_t taskId, int64_t status) {
        post([this, current, taskId, status] {
            afterRows([this, current, taskId, status] {
                if (current && m_session == current && m_stop) m_stop(taskId, status);
            });
        });
    };
    m_queue.load(code, std::move(sink));
    m_queue.setPicking(bool(m_run));
}

void QVOperateTransportManage::endSession() {
    if (QVJob *session = m_session.data()) {
        m_session = nullptr;
        session->kill();  // what the queue sent before is dropped
        delete session;
    }
    m_sessionAccount.clear();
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
            const QVTransferSnapshotPtr snapshot = m_backlog.front().snapshot;
            if (!apply(snapshot, clock, m_applyBudgetNs)) break;
            continue;  // apply() took it off the backlog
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
        // After the loop's other work (timers, input, paint): the rest at its next turn.
        QTimer::singleShot(0, &m_feed, [this] {
            m_drainDue = false;
            drain();
        });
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
}

void QVOperateTransportManage::quitTransportLifeCycle() {
    // The stopped runs report as they stop (each report reaches the queue before its quit); none of them
    // may start new work.
    m_quitting = true;
    m_stopped = true;
    if (m_quitHandle) m_quitHandle();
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

void QVOperateTransportManage::setRunHandle(RunHandle handle) {
    m_run = std::move(handle);
    m_queue.setPicking(bool(m_run));
}

QVTransferTaskJob *QVOperateTransportManage::runningJob(int64_t type) const {
    if (!isDirection(type)) return nullptr;
    QVTransferTaskJob *job = m_running[slot(type)].data();
    return job && job->isRunning() ? job : nullptr;
}

void QVOperateTransportManage::setRunningJob(int64_t type, QVTransferTaskJob *job) {
    if (isDirection(type)) m_running[slot(type)] = job;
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
        // No reserve for a request's many rows: QList's reserve copies every row held (a reference count
        // each), where growing by appends moves them, a few times in all.
    }
    const QList<QVTransferChange> &changes = snapshot->changes;
    // A portion at least at every call, whatever the clock says (the time may be up before it starts).
    qsizetype taken = 0;
    for (; a.next < changes.size(); ++a.next, ++taken) {
        if (taken > 0 && (taken & 255) == 0 && clock.nsecsElapsed() > budgetNs) return false;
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
    for (const QVTaskInfoPtr &t : std::as_const(done.changed))
        center.post(kNotif_QVTransportFilesNotification, QVariant::fromValue(t));
    if (done.counts) center.post(kNotif_QVTransportCountChangeNotification);
    return true;
}
