// The task list of one transfer direction: its unfinished tasks (as loaded newest first, then those
// added while the program runs) and its finished ones (most recently finished first), and the database
// calls that keep them stored. Beside the unfinished list stands an index of its request keys (a listed
// task is in it exactly when it holds its request key), so that a request is checked against the waiting
// tasks without walking the list.
//
// The transfer queue's lists live on its lane (QVTransferQueue): nothing else reads or changes them, and
// they hold no lock. A list told its owner's lane (setOwnerLane) reports every use from another thread to
// the hook tests install; the windows read the rows the queue hands to main instead.
#pragma once

#include <QList>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "transfers/logic/QVTaskInfo.h"

class QVTaskDBMannager;
namespace plat {
class SerialQueue;
}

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

    // `db` null: the shared task database.
    explicit QVTransportInfo(QVTaskDBMannager *db = nullptr) : m_db(db) {}
    virtual ~QVTransportInfo() = default;

    // The lane that owns this list (null: none named, as in tests of the list alone).
    void setOwnerLane(const plat::SerialQueue *lane) { m_lane = lane; }
    // Tests: called with a use of an owned list from a thread other than its lane (null: none).
    static void setOffLaneHookForTests(std::function<void()> hook);

    QVTaskDBMannager &dbManager() const;
    int64_t transportTaskType() const;
    void setTransportTaskType(int64_t type);
    const QList<QVTaskInfoPtr> &transportDatas() const;
    void setTransportDatas(const QList<QVTaskInfoPtr> &tasks);
    // The unfinished task of the same id leaves for the head of the finished list as `task`; false when
    // none is listed.
    bool moveTaskToFinished(const QVTaskInfoPtr &task);
    // The unfinished task of the same id becomes `task`; false when none is listed.
    bool replaceListedTask(const QVTaskInfoPtr &task);
    const QList<QVTaskInfoPtr> &successDatas() const;
    void setSuccessDatas(const QList<QVTaskInfoPtr> &tasks);
    // The unfinished task of that id (null: none).
    QVTaskInfoPtr unfinishedTask(int64_t taskId) const;
    // The finished task of that id (null: none).
    QVTaskInfoPtr finishedTask(int64_t taskId) const;

    // Remembers the type and loads its unfinished and finished rows (a failed query reads as empty).
    void getTransportDatas(int64_t type);
    // Inserts the tasks in one transaction; each stored one takes its row id and joins transportDatas;
    // one that cannot be stored is dropped. Returns the tasks that joined.
    QList<QVTaskInfoPtr> insertNewTasks(const QList<QVTaskInfoPtr> &tasks);
    // Tasks already stored (their row ids set) join the unfinished list and its index.
    void appendStoredTasks(const QList<QVTaskInfoPtr> &tasks);
    // A request's tasks, one look-up each: takeRequestKey puts a key in the index for a task about to be
    // stored and answers true, or false when a listed task or one taken before holds it. Each key taken
    // then either joins the list with its task (appendKeyedTasks: stored, row ids set) or is given back
    // (giveBackRequestKeys). reserveRequestKeys makes room for `more` keys first (the index grows once).
    bool takeRequestKey(RequestKey key);
    void reserveRequestKeys(qsizetype more);
    void appendKeyedTasks(const QList<QVTaskInfoPtr> &tasks);
    void giveBackRequestKeys(const QList<QVTaskInfoPtr> &tasks);

    // The unfinished tasks whose request key is not known yet (loaded from the file).
    QList<QVTaskInfoPtr> unindexedTasks() const;
    // Gives those tasks their keys (`uuids[i]` and its request key, made by requestKeyFor) and indexes
    // the ones still listed.
    void indexTasks(const QList<QVTaskInfoPtr> &tasks, const QStringList &uuids,
                    const QList<RequestKey> &keys);
    // True when a listed task has the key.
    bool hasRequestKey(const RequestKey &key) const;
    bool updateTaskToDatabase(const QVTaskInfoPtr &task);
    // The whole row for a folder task and a finished task, else status, error, progress and finish date.
    bool updateTaskStatusToDatabase(const QVTaskInfoPtr &task);
    bool batchUpdateTaskToStatus(int64_t status, bool isUpdateSame);
    // Deletes the row, its folder file rows and a file item's stored bookmark; the task leaves its list.
    bool deleteTaskToDatabase(const QVTaskInfoPtr &task);
    // By status class (5 finished, 7 name exists, else every unfinished); the matching tasks leave memory.
    // The tasks that left, in `removed` when given.
    bool clearTaskListToDatabase(int64_t status, QList<QVTaskInfoPtr> *removed = nullptr);
    int64_t getNowMaxTaskId();

  private:
    void checkLane() const;
    void index(const QVTaskInfoPtr &t);
    void unindex(const QVTaskInfoPtr &t);
    void rebuildIndex();

    QVTaskDBMannager *m_db;
    const plat::SerialQueue *m_lane = nullptr;
    int64_t m_transportTaskType = 0;
    QList<QVTaskInfoPtr> m_transportDatas;
    QList<QVTaskInfoPtr> m_successDatas;
    std::unordered_map<RequestKey, int, RequestKeyHash> m_keyIndex;  // key -> listed tasks holding it
};
using QVTransportInfoPtr = std::shared_ptr<QVTransportInfo>;
