// The scheduler's commands and lists as the transfer screens use them. The process's own forwards to the
// scheduler (the commands reach the queue's lane; the rows are those main holds); tests may install one
// that records (and forwards). Main thread only.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

#include "transfers/logic/QVTaskInfo.h"

class QVTransferCommands {
  public:
    virtual ~QVTransferCommands() = default;
    static QVTransferCommands &shared();
    static void setShared(QVTransferCommands *commands);  // not owned; null: the process's own

    virtual void startSingleTransportTask(const QVTaskInfoPtr &task);
    virtual void pauseSingleTask(const QVTaskInfoPtr &task);
    virtual void clearSingleTaskInfo(const QVTaskInfoPtr &task);
    virtual void startAllTransportTaskByType(int64_t type);
    virtual void pauseAllTaskByType(int64_t type);
    virtual void clearAllTaskByType(int64_t type);
    // Finished records: only their rows go; the transferred files stay where they are.
    virtual void clearSingleFinishedTask(const QVTaskInfoPtr &task);
    virtual void clearAllSuccessTask();

    // The direction's unfinished and finished tasks (1 upload, 2 download).
    virtual QList<QVTaskInfoPtr> transportDatas(int64_t type);
    virtual QList<QVTaskInfoPtr> successDatas(int64_t type);

    // The failed files of a folder task (copies), answered later on main (not at all when the queue's
    // lists went meanwhile).
    virtual void failedFiles(const QVTaskInfoPtr &task,
                             std::function<void(QList<QVFolderTaskFileEntry>)> done);
    // Drops a failed file of a failed folder task by its key (refused while the task is active);
    // `done(removed)`.
    virtual void removeFailedFile(const QVTaskInfoPtr &task, const QString &cacheName,
                                  std::function<void(bool)> done);
};
