// The transfer queue as the main thread has it: one object for the process. The queue itself (its tasks,
// their index, the picking and the task database) lives on the database's lane (QVTransferQueue); here
// are the rows of the signed-in account's two lists, kept from what the queue sends (QVTransferRows:
// one signal, immutable snapshots of the rows that changed, applied to the rows main holds), the requests
// (addTransfers: one job each), the runs (each task the queue picks becomes a job, QVTransferTaskJob, at
// most one per direction) and the user's commands (start, pause, clear one task or a direction), which
// reach the queue; the ones that stop a task kill its job at once, so the direction is free before the
// queue hears of it. Nothing here waits for the lane. Main thread.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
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

class QVNasStorageService;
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
    void answered(const QList<QVTaskInfoPtr> &rows, int notStored, const QVTaskDBMannager::OpenFault &fault);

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
    // The path the signed-in account's task database was kept under because it could not be read (its
    // queue lost, a new one started), until the main window takes it to tell the user: each is told once.
    // Empty: nothing to tell. Posted as kNotif_QVTransferListKeptAsideNotification when it comes.
    static QString takeKeptAsideNotice();
    // The notice of `path` comes (the lists' load; the gallery).
    static void noteKeptAside(const QString &path);
    // Why the signed-in account's task database cannot be opened or written (nothing can be stored), until
    // the main window takes it to tell the user: each fault is told once. Null: nothing to tell. Posted as
    // kNotif_QVTransferListCannotOpenNotification when it comes.
    static QVTaskDBMannager::OpenFault takeOpenFaultNotice();
    static void noteOpenFault(const QVTaskDBMannager::OpenFault &fault);
    // The words of the text `key` for `fault`: its "%s" take the file's path and the reason.
    static QString openFaultWords(const QString &key, const QVTaskDBMannager::OpenFault &fault);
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

    // The user's commands; each reaches the queue, and those that stop a task kill its job first.
    // The start of one task, and of every task of a direction.
    void startSingleTransportTask(const QVTaskInfoPtr &task);
    void startAllTransportTaskByType(int64_t type);
    // Pauses one task (status 3) and lets the next waiting task run.
    void pauseSingleTask(const QVTaskInfoPtr &task);
    // Pauses every unfinished task of a direction except those at 7; nothing starts after.
    void pauseAllTaskByType(int64_t type);
    // Removes one task (row, folder rows, side files of its download) and lets the next one run.
    void clearSingleTaskInfo(const QVTaskInfoPtr &task);
    // Removes every unfinished task of a direction.
    void clearAllTaskByType(int64_t type);
    // Finished records: only their rows go.
    void clearSingleFinishedTask(const QVTaskInfoPtr &task);
    void clearAllSuccessTask();

    QVTransferQueue &queue() { return m_queue; }
    // The job running a direction's task (null: none), and its task's id (0: none).
    QVTransferTaskJob *runningJob(int64_t type) const;
    int64_t claimedTaskId(int64_t type) const;

    // The storage service the runs talk to the device through (null, the default: the locator's). Tests
    // give their fake's, or a service of their own.
    void setStorage(std::shared_ptr<QVNasStorageService> storage);
    // Whether the queue picks tasks to run (on from the start). Tests turn it off to prepare rows that
    // nothing starts; a task picked before is handed back.
    void setPicking(bool on);
    // Tests of the queue alone: what runs a task the queue picked (its own copy) in place of its job; true
    // when it runs, until a report of its end. Empty, the default: the task's job.
    using RunHandle = std::function<bool(const QVTaskInfoPtr &task)>;
    void setRunHandle(RunHandle handle) { m_runHandle = std::move(handle); }

  protected:
    QVOperateTransportManage();  // not set up: shareTransportInstance sets its own up

  private:
    // The lists of one account as main asked for them, from the load to the quit or the reset. What the
    // queue sends reaches main only while its session is the current one: whatever an ended session was
    // sent is dropped.
    struct Session {
        QString account;  // the authorization code of the account whose lists these are
    };
    using SessionRef = std::weak_ptr<const Session>;

    void init();
    static QString currentAccountCode();
    void startSession(const QString &code);
    void endSession();
    // Runs `fn` on main later, unless `session` has ended by then.
    static void postFor(const SessionRef &session, std::function<void()> fn);
    bool isCurrent(const SessionRef &session) const {
        const auto s = session.lock();
        return s && s == m_session;
    }
    // A task the queue picked: its job starts (false: not now, no network, quitting, or the direction busy).
    bool run(const QVTaskInfoPtr &task);
    // Stops the job of `taskId` (if one runs) with its task at `status`; and that of a direction.
    void stopTask(int64_t taskId, int64_t status);
    void stopDirection(int64_t type, int64_t status);
    // Applies what waits, a snapshot's changes in portions of a few milliseconds each: the rest goes on
    // at the loop's next turn, so a request of 50,000 files leaves main's loop turning.
    void drain();
    // Applies what is left of the snapshot at the backlog's head and takes it off; false when `clock`
    // passed `budgetNs` first (its place is kept).
    bool apply(const QVTransferSnapshotPtr &snapshot, const QElapsedTimer &clock, qint64 budgetNs);
    // Makes a long list ready for the snapshot's `added` new rows and `leaving` rows that leave it, a portion
    // at a time: a list of its own, with room for the new rows, is filled beside the one shown, then takes
    // its place. Needed when the list must grow, or when a window holds it too. False when `clock` passed
    // `budgetNs` first. (Grown by appends, a list of 65,000 rows moves them all into fresh memory at once,
    // 5-8 ms of main's time; a list a window holds is copied whole at its first change.)
    bool makeRoom(int i, qsizetype added, qsizetype leaving, const QElapsedTimer &clock, qint64 budgetNs);
    void clearRows();

    QVTransferQueue m_queue;
    QVTransferRows m_feed;
    // The rest of the backlog at the loop's next turn (see drain).
    QTimer m_drainTimer;
    // The lists asked for (null: none): owned here alone, so that it ends the moment it is dropped.
    std::shared_ptr<const Session> m_session;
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
        bool roomMade[2] = {false, false};
        QList<QVTaskInfoPtr> grown[2];  // see makeRoom
    } m_applying;
    bool m_draining = false, m_drainDue = false;
    qint64 m_applyBudgetNs = kApplyBudgetNs;
    std::shared_ptr<QVNasStorageService> m_storage;
    bool m_picking = true;
    RunHandle m_runHandle;
    // True while quitTransportLifeCycle stops the work: nothing new starts meanwhile.
    bool m_quitting = false;
    // Set by a quit or a log-out: no run starts again until the transfers are started (startAllTransportTask,
    // when a device session is ready), whatever reads the lists meanwhile.
    bool m_stopped = false;
    plat::TimerHandle m_firstJudge;
    QPointer<QVTransferTaskJob> m_running[2];
};
