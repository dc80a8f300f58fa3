// The transfer queue's state and its one owner: the task database's lane (a plat::SerialQueue). The
// signed-in account's tasks of both directions, their request-key index, which task each direction runs
// and the picking of the next one live here and nowhere else; every call below only hands its work to the
// lane and returns, so no thread ever waits for the queue. The queue is the task database's one writer:
// every write of it is the queue's, on that lane (the files' move out of the caches runs once, at the
// program's start before any is opened). A run writes nothing itself: what it wants stored (a folder's
// file ends, its rows, a renamed item) travels with its reports (QVTransferReport::stores) and is stored
// with the task's row, in the order the reports were given, so a run's last report is the last word on its
// row.
//
// The main thread learns what changed through the sink it gave with load(): row changes (fresh copies of
// the rows, never the lane's own tasks), the tasks to run and the runs to stop. A run is a job on main
// (QVTransferTaskJob): the queue hands it a copy of its task with the item read (a folder's file list from
// the database) and hears back from it through report(). A direction runs one task at a time: the queue
// picks the next one only once the run under way has reported its end.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "model/QVFileInfo.h"
#include "transfers/logic/QVTaskDBMannager.h"
#include "transfers/logic/QVTaskInfo.h"
#include "transfers/logic/QVTransportInfo.h"

// One change of the lists, as main applies it to its rows.
struct QVTransferChange {
    enum Kind : uint8_t {
        Added,     // a new unfinished task, at the end of its list
        Updated,   // new values of a listed task
        Finished,  // an unfinished task moved to the head of the finished list, with its values
        Removed,   // a task left its list (unfinished or finished)
    };
    Kind kind = Updated;
    int64_t type = 0;
    int64_t taskId = 0;
    QVTaskInfoPtr row;  // Added, Updated, Finished: the row's values (a copy for main)
};

// What main receives: the whole lists of an account (a reset), or the changes since the last one.
struct QVTransferSnapshot {
    bool reset = false;
    bool loaded = false;  // a reset with the lists of an account (false: no lists, signed out)
    // Reset only: the rows of each direction (index 0 upload, 1 download), in list order.
    QList<QVTaskInfoPtr> unfinished[2], finished[2];
    QList<QVTransferChange> changes;
    // The Added changes of each direction among them, and the Finished and Removed ones (main makes its list
    // ready for them before they go in).
    qsizetype added[2] = {0, 0}, leaving[2] = {0, 0};
    // Reset only: the path the account's task database was kept under because it could not be read (a new,
    // empty one started), when that happened in this load; the user is told once.
    QString keptAside;
    // Reset only: why the account's task database cannot be opened or written (null: it can), when the user
    // has not been told yet; told once.
    QVTaskDBMannager::OpenFault openFault;
};
using QVTransferSnapshotPtr = std::shared_ptr<const QVTransferSnapshot>;

// What a run tells the queue: the task's values as the run has them, what of it to store, and at the end
// the item handed back.
struct QVTransferReport {
    enum class Store { None, Status, Whole };
    QVTaskInfoPtr task;  // the values (a rowCopy of the run's task)
    Store store = Store::None;
    bool ended = false;
    // Ended: whether the direction moves on to the next waiting task (not after a pause or a stop).
    bool movesOn = false;
    // Ended waiting, to rest between tries at a file the device fails while it answers: the waiting tasks
    // that did not step behind go first (the task is picked again when none is left).
    bool stepsBehind = false;
    // Ended: the run's item (a folder with its file lists), back to the queue.
    QVNasFileInfoPtr item;
    // What the run stores with this report, in order, before the task's row and in one transaction with
    // it (left out when the task left the lists meanwhile).
    QList<QVFolderStore> stores;
    // The run's stores alone, between its progress reports: the task's values are not taken and the row
    // changes nothing on screen (the list hears of a running task at most ten times a second).
    bool storesOnly = false;
};

class QVTransportFileRunner;

// The latest run of each task, on main (runs are main's; the lane never sees them): a run stopped while its
// disk held a request (a Pause, a Delete, a quit during the hang) still works on its file once the disk
// answers, and the task's next run, in whatever job, waits for it.
class QVLatestRuns {
  public:
    std::shared_ptr<QVTransportFileRunner> of(int64_t taskId) const { return m_runs.value(taskId).lock(); }
    void set(int64_t taskId, const std::shared_ptr<QVTransportFileRunner> &run) {
        if (m_runs.size() > 64) m_runs.removeIf([](const auto &r) { return r.value().expired(); });
        m_runs.insert(taskId, run);
    }

  private:
    QHash<int64_t, std::weak_ptr<QVTransportFileRunner>> m_runs;
};

class QVTransferQueue {
  public:
    // Where the queue speaks to main; each is called on the lane and hands its work over to main, for the
    // session that loaded the lists (nothing of an ended session arrives).
    struct Sink {
        std::function<void(QVTransferSnapshotPtr)> changed;
        // A task to run (the run's own copy); the run answers with report().
        std::function<void(QVTaskInfoPtr)> run;
        // The run of `taskId` is to stop with its task at `status` (3 paused, 4 waiting).
        std::function<void(int64_t taskId, int64_t status)> stop;
    };

    explicit QVTransferQueue(QVTaskDBMannager &db);
    ~QVTransferQueue();
    QVTransferQueue(const QVTransferQueue &) = delete;
    QVTransferQueue &operator=(const QVTransferQueue &) = delete;

    QVTaskDBMannager &database() { return m_db; }
    plat::SerialQueue &lane() { return m_db.lane(); }

    // The lists of the account `code` (its file opened); the sink hears of them at once (a reset).
    void load(QString code, Sink sink);
    // Drops the lists and stops speaking to the sink; tasks being checked go back to waiting. Main has
    // stopped its runs before (their ends arrive first).
    void quit();
    // Whether a direction with a waiting task may start it (false: tasks wait, until it is on again).
    // Starts nothing by itself: judge() does.
    void setPicking(bool on);
    // Each free direction starts its next waiting task.
    void judge();

    // A request: one waiting task per file not waiting already, stored in one transaction and added to the
    // lists. `done` (on the lane) gets the ids that joined and the number that could not be stored.
    struct Enqueued {
        QList<int64_t> ids;
        // The rows sent to main for them (the very objects main's lists take), in the same order.
        QList<QVTaskInfoPtr> rows;
        int notStored = 0;
        // With notStored: why the file took none of them (null: no account's file).
        QVTaskDBMannager::OpenFault fault;
        bool sameSession = true;  // false: stored for an account signed out meanwhile
    };
    void enqueue(QList<QVFileInfoPtr> files, QVFileInfoPtr target, QVTransferDirection direction,
                 int64_t privateUserId, std::function<void(Enqueued)> done);
    // A download's folder disk is looked at when it is queued; a disk that has not answered in this long
    // holds the request no longer: its tasks are stored without it and take it at their first run. Tests
    // may set another bound (0: this one).
    static constexpr int64_t kDiskLookMs = 5000;
    static void setDiskLookMs(int64_t ms);

    // The user's commands, by task id and direction.
    void startOne(int64_t taskId, int64_t type);
    void startAll(int64_t type);
    void pauseOne(int64_t taskId, int64_t type);
    void pauseAll(int64_t type);
    void clearOne(int64_t taskId, int64_t type);
    void clearAll(int64_t type);
    void clearFinished(int64_t taskId, int64_t type);
    void clearAllFinished();

    // A run's report (the last one with `ended`).
    void report(QVTransferReport r);
    // The rest of `taskId`, which stepped behind the other tasks of its direction, is over: its row says that
    // it waits for its turn behind the task under way (its next try is the pick's).
    void restOver(int64_t taskId, int64_t type);
    // A run that was handed over but not started (no network): its task waits again.
    void notStarted(int64_t taskId, int64_t type);
    // A folder scan's rows stored for the run of `taskId` (read here while the run waits for `done`), the
    // task row taking the scanned item; `done(ok, the item's archive)` on the lane.
    void storeScan(int64_t taskId, int64_t type, QVTaskFolderInfoPtr folder,
                   std::function<void(bool, QByteArray)> done);

    // The failed files of a folder task (copies), on the lane.
    void failedFiles(int64_t taskId, int64_t type, std::function<void(QList<QVFolderTaskFileEntry>)> done);
    // Drops a failed file of a failed folder task (see transferlist::removeFailedFile); `done(removed)`.
    void removeFailedFile(int64_t taskId, int64_t type, QString cacheName, std::function<void(bool)> done);

    // The tasks' latest runs: main's only.
    QVLatestRuns &latestRuns();

    // Tests: runs `fn` on the lane behind everything given before.
    void onLane(std::function<void()> fn);
    // Tests, on the lane: the queue's own task of `taskId`, unfinished or finished (null: none).
    QVTaskInfoPtr taskOnLane(int64_t taskId, int64_t type) const;

  private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;  // shared with the lane's jobs
    QVTaskDBMannager &m_db;
};
