// Running the transfer tasks: each task the queue picks becomes a job on main (QVTransferTaskJob: its name
// check or free-name search, its folder scan, its files), at most one per direction; the user's commands
// (start, pause, clear one task or a direction) reach the queue, and the ones that stop a task kill its
// job at once, so the direction is free before the queue hears of it. It fills the scheduler's run, stop
// and quit hooks. Main thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "service/QVNasStorageService.h"
#include "transfers/logic/QVOperateTransportManage.h"
#include "transfers/logic/QVTaskInfo.h"
#include "transfers/logic/QVTransferTaskJob.h"

class QVTransportEngine : public std::enable_shared_from_this<QVTransportEngine> {
  public:
    static constexpr int64_t kMaxRenameCount = QVTransferTaskJob::kMaxRenameCount;
    static constexpr int64_t kNoFreeName = QVTransferTaskJob::kNoFreeName;

    // Installs a new engine as `manager`'s run hook (the hook keeps it); `storage` null: the locator's.
    static std::shared_ptr<QVTransportEngine> install(QVOperateTransportManage &manager,
                                                      QVNasStorageServicePtr storage = nullptr);
    // The engine last installed on `manager` (null when none is alive).
    static std::shared_ptr<QVTransportEngine> installedOn(const QVOperateTransportManage &manager);

    // The user's start of one task, and of every task of a direction.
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

    // The task whose job runs in the direction (0: none).
    int64_t claimedTaskId(int64_t type) const;

    // "name(n)" for a folder or a name without an extension; "stem(n).ext" otherwise.
    static QString renamedName(const QString &name, bool isFolder, int64_t count) {
        return QVTransferTaskJob::renamedName(name, isFolder, count);
    }

  private:
    QVTransportEngine(QVOperateTransportManage &manager, QVNasStorageServicePtr storage);
    // A task the queue picked: its job starts (false: not now, no network or quitting).
    bool run(const QVTaskInfoPtr &task);
    // Stops the job of `taskId` (if one runs) with its task at `status`.
    void stopTask(int64_t taskId, int64_t status);
    void stopDirection(int64_t type, int64_t status);
    void onQuit();

    QVOperateTransportManage &m_manager;
    QVNasStorageServicePtr m_storage;
};
