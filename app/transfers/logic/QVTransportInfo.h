// The task list of one transfer direction: its unfinished tasks (as loaded newest first, then those
// added while the program runs) and its finished ones (most recently finished first), and the database
// calls that keep them stored. The lists are guarded, since the scheduler changes them from the main
// thread and from its transfer queues; readers get copies.
#pragma once

#include <QList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "transfers/logic/QVTaskInfo.h"

class QVTaskDBMannager;

class QVTransportInfo : public std::enable_shared_from_this<QVTransportInfo> {
  public:
    // `db` null: the shared task database, taken at each use (so it follows the signed-in account).
    explicit QVTransportInfo(QVTaskDBMannager *db = nullptr) : m_db(db) {}
    virtual ~QVTransportInfo() = default;

    QVTaskDBMannager &dbManager() const;
    int64_t transportTaskType() const;
    void setTransportTaskType(int64_t type);
    QList<QVTaskInfoPtr> transportDatas() const;
    void setTransportDatas(const QList<QVTaskInfoPtr> &tasks);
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
    void insertNewTasksAsync(const QList<QVTaskInfoPtr> &tasks,
                             std::function<void(QList<QVTaskInfoPtr>)> done);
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
    QVTaskDBMannager *m_db;
    mutable std::mutex m_mu;
    int64_t m_transportTaskType = 0;
    QList<QVTaskInfoPtr> m_transportDatas;
    QList<QVTaskInfoPtr> m_successDatas;
};
using QVTransportInfoPtr = std::shared_ptr<QVTransportInfo>;
