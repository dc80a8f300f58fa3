// Starting and running transfer tasks: picks the next waiting task of a direction, checks whether its
// target name is taken (status 7) or finds a free "name(n)" for a task the user restarted, puts the task
// into its folder scan or its runner and takes their reports back. It fills the scheduler's start hook.
// Main thread only. A direction's slot is claimed when a task is picked and freed when that task's scan
// or runner ends (or its check says the name is taken), so no probe or hand-over can start a second task
// of the same direction; answers of an earlier pick of a task carry an old generation and are dropped.
#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "service/QVNasStorageService.h"
#include "transfers/logic/QVOperateTransportManage.h"
#include "transfers/logic/QVTaskInfo.h"

class QVTaskDBMannager;

class QVTransportEngine : public std::enable_shared_from_this<QVTransportEngine> {
  public:
    // The search for a free name gives up after this many candidates (the task fails with kNoFreeName).
    static constexpr int64_t kMaxRenameCount = 9999;
    // No name of the item can be placed at the target: booked as a name that cannot be a local name,
    // with its text. The task database keeps a failed task's code, and rows stored with this one read
    // back with that text; a number of its own would show later failures as a bare code beside them.
    // (A target the device could not be asked about fails with the answer's own code.)
    static constexpr int64_t kNoFreeName = kQVUnsafeLocalNameCode;

    // Installs a new engine as `manager`'s start hook (the hook keeps it); `storage` null: the locator's.
    static std::shared_ptr<QVTransportEngine> install(QVOperateTransportManage &manager,
                                                      QVNasStorageServicePtr storage = nullptr);
    // The engine last installed on `manager` (null when none is alive).
    static std::shared_ptr<QVTransportEngine> installedOn(const QVOperateTransportManage &manager);

    // Starts the next waiting task of `type`; true when one was picked.
    bool startProcessTransportTask(int64_t type);
    // The user's start of one task, and of every task of a direction.
    void startSingleTransportTask(const QVTaskInfoPtr &task);
    void startAllTransportTaskByType(int64_t type);
    // Stops whatever works on one task (its runner pauses, its scan or name check is dropped).
    void cancelTransportTask(const QVTaskInfoPtr &task);
    // The same for every task of a direction; nothing new starts meanwhile.
    void cancelAllTransportTask(int64_t type);
    // Pauses one task (status 3) and lets the next waiting task run.
    void pauseSingleTask(const QVTaskInfoPtr &task);
    // Pauses every unfinished task of a direction except those at 7; nothing starts after.
    void pauseAllTaskByType(int64_t type);
    // Removes one task (row, folder rows, side files of its download) and lets the next one run.
    void clearSingleTaskInfo(const QVTaskInfoPtr &task);
    // Removes every unfinished task of a direction.
    void clearAllTaskByType(int64_t type);
    // Every report of a runner (and the engine's own when a scan begins).
    void processTransportHandle(const QVTaskInfoPtr &task);

    // The task holding the direction's slot (0: none).
    int64_t claimedTaskId(int64_t type) const { return m_claimed.value(type, 0); }

    // "name(n)" for a folder or a name without an extension; "stem(n).ext" otherwise.
    static QString renamedName(const QString &name, bool isFolder, int64_t count);

  private:
    QVTransportEngine(QVOperateTransportManage &manager, QVNasStorageServicePtr storage);
    QVNasStorageService &storage();
    // Asks the device whether `path` exists, from a worker; `onMain` gets the response code on main.
    void askExists(const QVNasPathInfoPtr &path, std::function<void(int64_t code)> onMain);
    bool isFree(int64_t type, int64_t taskId) const;  // no scan or runner, no other claim
    void claim(const QVTaskInfoPtr &task);
    void release(int64_t type, int64_t taskId);
    bool isCurrent(const QVTaskInfoPtr &task, uint64_t generation) const;
    int64_t bucketOf(const QVTaskInfoPtr &task) const;
    QString targetFor(const QVTaskInfoPtr &task, const QString &name) const;

    void startProbe(const QVTaskInfoPtr &task);
    void startJudgeIsExist(const QVTaskInfoPtr &task);
    void processTaskExist(bool exists, const QVTaskInfoPtr &task);
    void processTransportSameTask(const QVTaskInfoPtr &task, int64_t count);
    void renameFinish(const QVTaskInfoPtr &task, const QString &newName);
    void failBeforeStart(const QVTaskInfoPtr &task, int64_t code);
    void startNextTaskTransport(const QVTaskInfoPtr &task);
    void scanSuccess(const QVTaskInfoPtr &task, const QVTaskFolderInfoPtr &folder);
    // The scan's rows are stored: the task goes on.
    void scanStored(const QVTaskInfoPtr &task, const QVTaskFolderInfoPtr &folder, const QByteArray &item);
    void scanFail(const QVTaskInfoPtr &task);                  // the scan was stopped
    void scanFailed(const QVTaskInfoPtr &task, int64_t code);  // the scan could not list a folder
    // A folder upload ended (done, failed, paused or stopped): its target folder is announced.
    void announceFolderUpload(const QVTaskInfoPtr &task);
    void post(const QVTaskInfoPtr &task);
    QVTransportInfoPtr listOf(int64_t type) const;
    void onQuit();
    void autoStart(int64_t type);  // nothing during a bulk stop

    QVOperateTransportManage &m_manager;
    QVNasStorageServicePtr m_storage;
    QHash<int64_t, int64_t> m_claimed;      // type -> task id
    QHash<int64_t, uint64_t> m_generation;  // task id -> pick count
    int m_bulk = 0;                         // inside a bulk stop: no auto-start
};
