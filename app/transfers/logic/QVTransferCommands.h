// The scheduler's commands and lists as the transfer screens use them. The process's own forwards to the
// scheduler and its engine; tests may install one that records (and forwards). Main thread only.
#pragma once

#include <QList>
#include <cstdint>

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
};
