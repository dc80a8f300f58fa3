// The transfer scheduler: one object for the process holding the upload and the download task list of
// the signed-in account. It turns transfer requests into stored tasks (de-duplicated against the
// direction's unfinished tasks), keeps the folder scans and runners of each direction (a direction is
// free when it has neither: at most one task per direction runs) and announces changes. Starting the
// next waiting task is a hook, which the transfer engine (QVTransportEngine) fills. Main thread,
// except where noted.
#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>

#include "QVNotifications.h"
#include "model/QVFileInfo.h"
#include "platform/Scheduler.h"
#include "transfers/logic/QVTaskInfo.h"
#include "transfers/logic/QVTransportInfo.h"

class QVTransportScanDataManage;

// What the scheduler keeps of a transfer under way (the runners come with the transfer engine).
struct QVTransportRunner {
    virtual ~QVTransportRunner() = default;
    // Stops the transfer; its task goes back to waiting with its progress.
    virtual void quitLifeCycle() = 0;
};

class QVOperateTransportManage {
  public:
    // The scheduler: the one a test installed, else the process's own, set up on every call (so the
    // first call after a reset loads the lists of whichever account is signed in).
    static QVOperateTransportManage &shareTransportInstance();
    // Installs a stand-in (not owned; null: back to the process's own).
    static void setShareTransportInstance(QVOperateTransportManage *instance);
    virtual ~QVOperateTransportManage() = default;
    QVOperateTransportManage(const QVOperateTransportManage &) = delete;
    QVOperateTransportManage &operator=(const QVOperateTransportManage &) = delete;

    bool isInitTransportData() const { return m_isInitTransportData; }
    int64_t lastInsertType() const { return m_lastInsertType; }

    // Loads both lists from the account's task database (only while not set up, or set up for another
    // account with nothing under way).
    void initTransportData();
    // Drops the lists and the scan and runner tables; the stored tasks stay.
    void resetTransportData();
    // Loads the lists if needed and tries to start a task of each direction.
    virtual void startAllTransportTask();
    // Stops every scan and runner (their tasks go back to waiting) and drops the state.
    virtual void quitTransportLifeCycle();
    // {"files": QList<QVFileInfoPtr>, "targetInfo": QVFileInfoPtr}; type 1 upload, 2 download. Files
    // already waiting in the direction are left out; the rest become stored tasks, announced, and the
    // direction's auto-start runs. Returns at once; `done` (tests) runs after the insertion.
    virtual void addNewTransportTasks(const QVariantMap &dict, int64_t type);
    void addNewTransportTasksWithCompletion(const QVariantMap &dict, int64_t type,
                                            std::function<void(QList<QVTaskInfoPtr>)> done);
    // One waiting task per item of {"files", "targetInfo"} (`type` the direction, `privateUserId` the
    // signed-in user's bucket), in the request's order. Any thread.
    static QList<QVTaskInfoPtr> processTransportTaskList(const QVariantMap &dict, int64_t type,
                                                         int64_t privateUserId);

    virtual QVTransportInfoPtr uploadTransportInfo();
    virtual QVTransportInfoPtr downloadTransportInfo();
    QVTransportInfoPtr getTransportInfoWithType(int64_t type);
    // True when the type is 1 or 2 and that direction has no scan and no runner.
    bool getIsInsertNewTransportTask(int64_t type) const;
    void postTransprotTaskCountChange(int64_t type);

    // The scans and runners of each direction by task id.
    QMap<int64_t, std::shared_ptr<QVTransportScanDataManage>> &scanDictWithType(int64_t type);
    QMap<int64_t, std::shared_ptr<QVTransportRunner>> &manageDictWithType(int64_t type);

    // Tries to start a task of each direction.
    void judgeTransportTask();
    // Nothing when the direction's unfinished list is empty or the direction is busy; else one call of
    // the start hook.
    void autoStartAllTransportTaskByType(int64_t type);
    // The start of the next waiting task of a direction (answers whether one started); until the
    // transfer engine installs it, nothing starts.
    using StartProcessHandle = std::function<bool(int64_t type)>;
    void setStartProcessTransportTaskHandle(StartProcessHandle handle) { m_startProcess = std::move(handle); }
    // Runs first in quitTransportLifeCycle, so that the engine drops its pending checks and claims.
    void setQuitTransportHandle(std::function<void()> handle) { m_quitHandle = std::move(handle); }
    // True while quitTransportLifeCycle stops the work: nothing new starts meanwhile.
    bool isQuitting() const { return m_quitting; }

  protected:
    QVOperateTransportManage() = default;  // not set up: shareTransportInstance sets its own up

  private:
    // Requests of many files are made into tasks in slices of this many, side by side.
    static constexpr qsizetype kFilesPerSlice = 1000;
    static constexpr qsizetype kMaxSlices = 8;
    // One waiting task per file (no access started). Any thread.
    static QList<QVTaskInfoPtr> makeTasks(const QList<QVFileInfoPtr> &files, const QVFileInfoPtr &target,
                                          int64_t type, int64_t privateUserId);
    void init();
    static QString currentAccountCode();
    void clearTables();  // the scan and runner tables of both directions
    bool m_isInitTransportData = false;
    QString m_loadedAccount;  // the code whose lists are loaded
    int64_t m_lastInsertType = 0;
    QVTransportInfoPtr m_uploadTransportInfo, m_downloadTransportInfo;
    QMap<int64_t, std::shared_ptr<QVTransportScanDataManage>> m_uploadScanDict, m_downloadScanDict;
    QMap<int64_t, std::shared_ptr<QVTransportRunner>> m_uploadManageDict, m_downloadManageDict;
    StartProcessHandle m_startProcess;
    std::function<void()> m_quitHandle;
    bool m_quitting = false;
    plat::TimerHandle m_firstJudge;
    uint64_t m_generation = 0;  // counts the drops of the lists
};
