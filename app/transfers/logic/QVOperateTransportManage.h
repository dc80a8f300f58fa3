// The transfer queue as the main thread has it: one object for the process. The queue itself (its tasks,
// their index, the picking and the task database) lives on the database's lane (QVTransferQueue); here
// are the rows of the signed-in account's two lists, kept from what the queue sends (QVTransferRows:
// one signal, immutable snapshots of the rows that changed, applied to the rows main holds), the requests
// (addTransfers: one job each) and the hooks through which the transfer engine runs each direction's
// task as a job (QVTransportEngine). Nothing here waits for the lane. Main thread.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "QVNotifications.h"
#include "jobs/QVJob.h"
#include "model/QVFileInfo.h"
#include "platform/Scheduler.h"
#include "transfers/logic/QVTaskInfo.h"
#include "transfers/logic/QVTransferQueue.h"

class QVTransferTaskJob;
class QVOperateTransportManage;

// Every change of the rows main holds, as the queue sent it (after the rows took it).
class QVTransferRows final : public QObject {
    Q_OBJECT
  Q_SIGNALS:
    void changed(const QVTransferSnapshotPtr &snapshot);
};

// A transfer request as a job: the files become waiting tasks on the queue's lane (those waiting already
// left out), stored in one transaction. One result on main: success with the tasks that joined (added()),
// or a failure with its words when some could not be stored. The window shows the request's box while it
// runs and its failure when it ends (nothing global).
class QVTransferEnqueueJob : public QVJob {
    Q_OBJECT
  public:
    QVTransferEnqueueJob(QVOperateTransportManage &manager, QList<QVFileInfoPtr> files, QVFileInfoPtr target,
                         QVTransferDirection direction, QObject *parent = nullptr);
    // After the result: the rows of the tasks that joined, in the request's order.
    const QList<QVTaskInfoPtr> &added() const { return m_added; }
    QVTransferDirection direction() const { return m_direction; }

  protected:
    void doStart() override;

  private:
    void answered(const QList<QVTaskInfoPtr> &rows, int notStored);

    QVOperateTransportManage &m_manager;
    QList<QVFileInfoPtr> m_files;
    QVFileInfoPtr m_target;
    QVTransferDirection m_direction;
    QList<QVTaskInfoPtr> m_added;
};

class QVOperateTransportManage {
  public:
    // The scheduler: the one a test installed, else the process's own, set up on every call (so the
    // first call after a reset loads the lists of whichever account is signed in).
    static QVOperateTransportManage &shareTransportInstance();
    // Installs a stand-in (not owned; null: back to the process's own).
    static void setShareTransportInstance(QVOperateTransportManage *instance);
    virtual ~QVOperateTransportManage();
    QVOperateTransportManage(const QVOperateTransportManage &) = delete;
    QVOperateTransportManage &operator=(const QVOperateTransportManage &) = delete;

    // The lists of an account were asked for (since the last reset).
    bool isInitTransportData() const { return m_session != nullptr; }
    // And they have reached main.
    bool isLoaded() const { return m_loaded; }
    int64_t lastInsertType() const { return m_lastInsertType; }

    // Asks the queue for the lists of the account signed in (only while none are asked for, or when they are
    // another account's and nothing runs).
    void initTransportData();
    // Drops the rows and the queue's lists; the stored tasks stay.
    void resetTransportData();
    // Loads the lists if needed and tries to start a task of each direction.
    virtual void startAllTransportTask();
    // Stops every run (their tasks go back to waiting) and drops the state.
    virtual void quitTransportLifeCycle();

    // A request: one waiting task per file not waiting already in that direction, into `target` (for an
    // upload a device folder, its bucket as user id; for a download a local folder). Returns the request's
    // job, started; the direction's next task starts once the tasks are stored.
    virtual QVTransferEnqueueJob *addTransfers(const QList<QVFileInfoPtr> &files, const QVFileInfoPtr &target,
                                               QVTransferDirection direction);
    // One waiting task per file (each with its own copy of the item, archived, and its request key), in
    // the request's order; `privateUserId` the signed-in user's bucket. Any thread.
    static QList<QVTaskInfoPtr> makeTasks(const QList<QVFileInfoPtr> &files, const QVFileInfoPtr &target,
                                          QVTransferDirection direction, int64_t privateUserId);

    // The rows main holds: a direction's unfinished tasks in list order, its finished ones newest first.
    virtual QList<QVTaskInfoPtr> rows(int64_t type) const;
    virtual QList<QVTaskInfoPtr> finishedRows(int64_t type) const;
    // The row of a task (either list; null: none).
    QVTaskInfoPtr row(int64_t taskId) const;
    QVTransferRows *rowsFeed() { return &m_feed; }
    // Changes the queue sent are still being applied (a big request's rows go in over several turns of
    // main's loop).
    bool isApplying() const { return !m_backlog.empty(); }
    // Runs `fn` on main once the changes the queue sent before are applied (at once when none wait).
    void afterRows(std::function<void()> fn);
    // The time main gives the changes at one turn of its loop (tests: 0 applies a portion a turn).
    static constexpr qint64 kApplyBudgetNs = 3'000'000;
    void setApplyBudgetNs(qint64 ns) { m_applyBudgetNs = ns; }

    // True when the type is 1 or 2 and no job runs a task of that direction.
    bool getIsInsertNewTransportTask(int64_t type) const;
    void postTransprotTaskCountChange(int64_t type);
    // Tries to start a task of each direction.
    void judgeTransportTask();

    // What runs a task the queue picked (its own copy): true when it started. Until the engine installs
    // one, the queue picks nothing.
    using RunHandle = std::function<bool(const QVTaskInfoPtr &task)>;
    void setRunHandle(RunHandle handle);
    // What stops the run of a task the queue names (status 3 paused, 4 waiting).
    void setStopHandle(std::function<void(int64_t taskId, int64_t status)> handle) {
        m_stop = std::move(handle);
    }
    // Runs first in quitTransportLifeCycle, so that the engine stops its runs.
    void setQuitTransportHandle(std::function<void()> handle) { m_quitHandle = std::move(handle); }
    // True while quitTransportLifeCycle stops the work: nothing new starts meanwhile.
    bool isQuitting() const { return m_quitting; }

    QVTransferQueue &queue() { return m_queue; }
    // The job running a direction's task (null: none); set by the engine.
    QVTransferTaskJob *runningJob(int64_t type) const;
    void setRunningJob(int64_t type, QVTransferTaskJob *job);

  protected:
    QVOperateTransportManage();  // not set up: shareTransportInstance sets its own up

  private:
    void init();
    static QString currentAccountCode();
    void startSession(const QString &code);
    void endSession();
    // Applies what waits, a snapshot's changes in portions of a few milliseconds each: the rest goes on
    // at the loop's next turn, so a request of 50,000 files leaves main's loop turning.
    void drain();
    // Applies what is left of the snapshot at the backlog's head and takes it off; false when `clock`
    // passed `budgetNs` first (its place is kept).
    bool apply(const QVTransferSnapshotPtr &snapshot, const QElapsedTimer &clock, qint64 budgetNs);
    void clearRows();

    QVTransferQueue m_queue;
    QVTransferRows m_feed;
    // The lists asked for: what the queue sends is heard while this lives (a job that never ends by itself;
    // a quit kills it, and whatever the queue sent before is dropped).
    QPointer<QVJob> m_session;
    QString m_sessionAccount;
    bool m_loaded = false;
    int64_t m_lastInsertType = 0;
    QList<QVTaskInfoPtr> m_rows[2], m_finished[2];
    // The rows by task id: ordered, so that the many new rows of a request (the highest ids) go in at the
    // end one by one, with no rehash of the whole index in one turn of main's loop.
    std::map<int64_t, QVTaskInfoPtr> m_byId;
    QVTaskInfoPtr byId(int64_t taskId) const {
        const auto it = m_byId.find(taskId);
        return it == m_byId.end() ? nullptr : it->second;
    }
    // What the queue sent and main has not applied yet, in order: snapshots, and work to run after them.
    struct Pending {
        QVTransferSnapshotPtr snapshot;
        std::function<void()> then;
    };
    std::deque<Pending> m_backlog;
    // The snapshot at the head, part applied.
    struct Applying {
        qsizetype next = 0;
        bool started = false, counts = false;
        QList<QVTaskInfoPtr> changed;
        QSet<int64_t> heard, removed;
    } m_applying;
    bool m_draining = false, m_drainDue = false;
    qint64 m_applyBudgetNs = kApplyBudgetNs;
    RunHandle m_run;
    std::function<void(int64_t, int64_t)> m_stop;
    std::function<void()> m_quitHandle;
    bool m_quitting = false;
    // Set by a quit or a log-out: no run starts again until the transfers are started (startAllTransportTask,
    // when a device session is ready), whatever reads the lists meanwhile.
    bool m_stopped = false;
    plat::TimerHandle m_firstJudge;
    QPointer<QVTransferTaskJob> m_running[2];
};
