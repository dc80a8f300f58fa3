// The task list of one transfer direction: its unfinished tasks (as loaded newest first, then those
// added while the program runs) and its finished ones (most recently finished first), and the database
// calls that keep them stored. The lists are guarded, since the scheduler changes them from the main
// thread and from its transfer queues; readers get copies. Beside the unfinished list stands an index of
// its request keys (those of the tasks whose key is known: a listed task is in it exactly when it holds
// its request key) and the keys of requests being stored, so that a request is checked against them
// without walking the list.
#pragma once

#include <QList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "transfers/logic/QVTaskInfo.h"

class QVTaskDBMannager;

class QVTransportInfo : public std::enable_shared_from_this<QVTransportInfo> {
  public:
    // A request's key with its hash computed once (by the task).
    struct RequestKey {
        size_t hash;
        QString key;
        bool operator==(const RequestKey &o) const { return hash == o.hash && key == o.key; }
        static RequestKey of(const QVTaskInfoPtr &t) { return {t->requestKeyHash(), t->requestKey()}; }
    };
    struct RequestKeyHash {
        size_t operator()(const RequestKey &k) const noexcept { return k.hash; }
    };

    // `db` null: the shared task database, taken at each use (so it follows the signed-in account).
    explicit QVTransportInfo(QVTaskDBMannager *db = nullptr) : m_db(db) {}
    virtual ~QVTransportInfo() = default;

    QVTaskDBMannager &dbManager() const;
    int64_t transportTaskType() const;
    void setTransportTaskType(int64_t type);
    QList<QVTaskInfoPtr> transportDatas() const;
    void setTransportDatas(const QList<QVTaskInfoPtr> &tasks);
    // The unfinished task of the same id leaves for the head of the finished list as `task`; false when
    // none is listed.
    bool moveTaskToFinished(const QVTaskInfoPtr &task);
    // The unfinished task of the same id becomes `task`; false when none is listed.
    bool replaceListedTask(const QVTaskInfoPtr &task);
    QList<QVTaskInfoPtr> successDatas() const;
    void setSuccessDatas(const QList<QVTaskInfoPtr> &tasks);

    // Remembers the type and loads its unfinished and finished rows (a failed query reads as empty).
    void getTransportDatas(int64_t type);
    // Inserts the tasks in one transaction; each stored one takes its row id and joins transportDatas;
    // one that cannot be stored is dropped. Returns the tasks that joined.
    QList<QVTaskInfoPtr> insertNewTasks(const QList<QVTaskInfoPtr> &tasks);
    // As insertNewTasks, on the database's lane: the main thread goes on meanwhile. After the commit,
    // on the main thread, the stored tasks join transportDatas (when this list still exists) and `done`
    // gets them. Main thread; the list must be held by a shared pointer.
    // The tasks' reservations (reserveNewTasks) end when they joined, on the database's lane.
    void insertNewTasksAsync(const QList<QVTaskInfoPtr> &tasks,
                             std::function<void(QList<QVTaskInfoPtr>)> done);

    // The unfinished tasks whose request key is not known yet (loaded from the file). Main thread.
    QList<QVTaskInfoPtr> unindexedTasks() const;
    // Gives those tasks their keys (`uuids[i]` and its request key, made by requestKeyFor) and indexes
    // the ones still listed. Main thread.
    void indexTasks(const QList<QVTaskInfoPtr> &tasks, const QStringList &uuids,
                    const QList<RequestKey> &keys);
    // Of new tasks whose request keys are computed: those neither listed nor reserved by a request being
    // stored, nor an earlier one of the same key in `tasks`; they are reserved now. Any thread.
    QList<QVTaskInfoPtr> reserveNewTasks(const QList<QVTaskInfoPtr> &tasks);
    // Ends the reservations of tasks that will not be stored. Any thread.
    void releaseReservations(const QList<QVTaskInfoPtr> &tasks);
    // True when a listed task or a request being stored has the key. Any thread.
    bool hasRequestKey(const RequestKey &key) const;
    void insertAutoBackupTasks(const QVTaskInfoPtr &task);
    bool updateTaskToDatabase(const QVTaskInfoPtr &task);
    // The whole row for a folder task and a finished task, else status, error, progress and finish date.
    bool updateTaskStatusToDatabase(const QVTaskInfoPtr &task);
    bool batchUpdateTaskToStatus(int64_t status, bool isUpdateSame);
    // Deletes the row, its folder file rows and a file item's stored bookmark; the task leaves its list.
    bool deleteTaskToDatabase(const QVTaskInfoPtr &task);
    // By status class (5 finished, 7 name exists, else every unfinished); the matching tasks leave memory.
    bool clearTaskListToDatabase(int64_t status);
    int64_t getNowMaxTaskId();

  private:
    void indexLocked(const QVTaskInfoPtr &t);
    void unindexLocked(const QVTaskInfoPtr &t);
    void rebuildIndexLocked();

    QVTaskDBMannager *m_db;
    mutable std::mutex m_mu;
    int64_t m_transportTaskType = 0;
    QList<QVTaskInfoPtr> m_transportDatas;
    QList<QVTaskInfoPtr> m_successDatas;
    std::unordered_map<RequestKey, int, RequestKeyHash> m_keyIndex;  // key -> listed tasks holding it
    std::unordered_set<RequestKey, RequestKeyHash> m_reserved;       // keys of requests being stored
};
using QVTransportInfoPtr = std::shared_ptr<QVTransportInfo>;
