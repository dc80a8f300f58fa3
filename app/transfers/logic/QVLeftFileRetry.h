// What a delete leaves: a deleted download's side files (and the claim of a name its placement left) go on
// a worker, many for a big folder; what the disk did not let go (it failed, or it is away: the folder's disk
// is not the task's) is stored and tried again after a growing pause, and at each load, until it goes. Only
// the program's own names go, never a file a download is at work on or one a task of the queue downloads
// again (then it is that task's). A folder download's own folder goes when left empty.
//
// The transfer queue's: every call is on the task database's lane.
#pragma once

#include <QList>
#include <functional>
#include <memory>
#include <optional>

#include "transfers/logic/QVTaskDBMannager.h"
#include "transfers/logic/QVTaskInfo.h"

class QVLeftFileRetry : public std::enable_shared_from_this<QVLeftFileRetry> {
  public:
    // What the retry asks the queue, on the lane.
    struct Queue {
        // A folder task's item as its row shows it.
        std::function<QVTaskFolderInfoPtr(const QVTaskInfoPtr &)> folderOf;
        // The unfinished downloads (nullopt: no lists loaded, nothing is tried).
        std::function<std::optional<QList<QVTaskInfoPtr>>()> downloads;
        // `then` (on main) once the latest run of the task has no request out: a request under way at the
        // delete still makes its partial file.
        std::function<void(int64_t taskId, std::function<void()> then)> afterRequests;
    };
    QVLeftFileRetry(QVTaskDBMannager &db, Queue queue);

    // `t` is deleted: its side files (and a folder download's own folder, when empty) are removed, once its
    // latest run has no request out.
    void removeSideFiles(const QVTaskInfoPtr &t);
    // The stored files tried again (at a load, and after each pause).
    void retry();

  private:
    void tryLeft(std::shared_ptr<QVSqliteDatabase> file, QList<QVLeftFile> files, bool stored);
    void leftTried(const std::shared_ptr<QVSqliteDatabase> &file, const QList<QVLeftFile> &gone,
                   const QList<QVLeftFile> &stays, bool stored);

    QVTaskDBMannager &m_db;
    Queue m_queue;
    int m_tries = 0;          // the tries in a row that left something
    bool m_trying = false;    // the stored ones being tried
    bool m_timerSet = false;  // their next try is set
};
