#include "transfers/logic/QVTransportEngine.h"

#include <QDateTime>
#include <QDir>
#include <mutex>

#include "jobs/QVFolderChanges.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkPool.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVTaskDBMannager.h"
#include "transfers/logic/QVTransportDownloadManage.h"
#include "transfers/logic/QVTransportScanDataManage.h"
#include "transfers/logic/QVTransportUploadManage.h"

#define QVT_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)

namespace {
std::mutex g_installedMu;
QHash<const QVOperateTransportManage *, std::weak_ptr<QVTransportEngine>> &installedEngines() {
    static auto *const m = new QHash<const QVOperateTransportManage *, std::weak_ptr<QVTransportEngine>>;
    return *m;
}
}  // namespace

std::shared_ptr<QVTransportEngine> QVTransportEngine::installedOn(const QVOperateTransportManage &manager) {
    std::lock_guard lock(g_installedMu);
    return installedEngines().value(&manager).lock();
}

std::shared_ptr<QVTransportEngine> QVTransportEngine::install(QVOperateTransportManage &manager,
                                                              QVNasStorageServicePtr storage) {
    // The network state's backend is loaded now, not in the first task's pick (a plugin and a bus
    // connection: tens of milliseconds on main).
    QVPrivateTools::isNetworkEnabled();
    std::shared_ptr<QVTransportEngine> e(new QVTransportEngine(manager, std::move(storage)));
    manager.setStartProcessTransportTaskHandle(
        [e](int64_t type) { return e->startProcessTransportTask(type); });
    std::weak_ptr<QVTransportEngine> weak = e;
    manager.setQuitTransportHandle([weak] {
        if (auto self = weak.lock()) self->onQuit();
    });
    {
        std::lock_guard lock(g_installedMu);
        installedEngines().insert(&manager, weak);
    }
    return e;
}

QVTransportEngine::QVTransportEngine(QVOperateTransportManage &manager, QVNasStorageServicePtr storage)
    : m_manager(manager), m_storage(std::move(storage)) {}

QVNasStorageService &QVTransportEngine::storage() {
    if (!m_storage) m_storage = QVSingletonInterfaceManage::sharedManager().qVNasStorageService();
    return *m_storage;
}

void QVTransportEngine::askExists(const QVNasPathInfoPtr &path, std::function<void(int64_t code)> onMain) {
    // The device call blocks its thread until the device answers: never the main thread's.
    storage();
    plat::WorkPool::global().async([s = m_storage, path, onMain = std::move(onMain)] {
        s->qvNasIsExistedWithPathInfo(path, [onMain](const QVNasResponseInfoPtr &r) {
            const int64_t code = r ? r->responseCode : -1;
            plat::MainQueue::post([onMain, code] { onMain(code); });
        });
    });
}

QVTransportInfoPtr QVTransportEngine::listOf(int64_t type) const {
    return m_manager.getTransportInfoWithType(type);
}

bool QVTransportEngine::isFree(int64_t type, int64_t taskId) const {
    const int64_t holder = m_claimed.value(type, 0);
    return m_manager.getIsInsertNewTransportTask(type) && (holder == 0 || holder == taskId);
}

void QVTransportEngine::claim(const QVTaskInfoPtr &task) {
    m_claimed.insert(task->taskType, task->task_id);
    m_generation[task->task_id] += 1;
}

void QVTransportEngine::release(int64_t type, int64_t taskId) {
    if (m_claimed.value(type, 0) == taskId) m_claimed.remove(type);
}

bool QVTransportEngine::isCurrent(const QVTaskInfoPtr &task, uint64_t generation) const {
    // Dropped: a later pick of the task, a pause or clear (status no longer 2), or a stop of the engine.
    return m_generation.value(task->task_id) == generation &&
           task->taskStatus == QVTransportTaskStatusPrepare &&
           m_claimed.value(task->taskType, 0) == task->task_id;
}

int64_t QVTransportEngine::bucketOf(const QVTaskInfoPtr &task) const {
    const auto &data = QVSingletonData::sharedManager();
    return task->taskUserType == QVTransportTaskUserTypePublic ? data.publicUserId : data.privateUserId;
}

QString QVTransportEngine::targetFor(const QVTaskInfoPtr &task, const QString &name) const {
    QString path = task->taskTargetPath();
    if (!path.endsWith('/')) path += '/';
    return path + name;
}

void QVTransportEngine::post(const QVTaskInfoPtr &task) {
    plat::NotificationCenter::defaultCenter().post(kNotif_QVTransportFilesNotification,
                                                   QVariant::fromValue(task));
}

QString QVTransportEngine::renamedName(const QString &name, bool isFolder, int64_t count) {
    const QStringList parts = name.split('.');
    if (isFolder || parts.size() < 2) return QStringLiteral("%1(%2)").arg(name).arg(count);
    const QString ext = parts.last();
    return QStringLiteral("%1(%2).%3").arg(name.left(name.size() - ext.size() - 1)).arg(count).arg(ext);
}

void QVTransportEngine::autoStart(int64_t type) {
    if (m_bulk == 0) m_manager.autoStartAllTransportTaskByType(type);
}

void QVTransportEngine::onQuit() {
    // Pending checks and searches are dropped; their tasks wait for the next start.
    for (int64_t type : {QVTransportTaskTypeUpload, QVTransportTaskTypeDownload}) {
        const QVTransportInfoPtr list = listOf(type);
        if (!list) continue;
        for (const QVTaskInfoPtr &t : list->transportDatas()) {
            m_generation[t->task_id] += 1;
            if (t->taskStatus == QVTransportTaskStatusPrepare &&
                !m_manager.scanDictWithType(type).contains(t->task_id) &&
                !m_manager.manageDictWithType(type).contains(t->task_id)) {
                t->taskStatus = QVTransportTaskStatusWait;
                list->updateTaskStatusToDatabase(t);
            }
        }
    }
    // Scans stopped by the quit end as waiting through their own stop blocks, which the generation bump
    // would drop: handle them here.
    for (int64_t type : {QVTransportTaskTypeUpload, QVTransportTaskTypeDownload}) {
        const QVTransportInfoPtr list = listOf(type);
        const auto scans = m_manager.scanDictWithType(type);  // a snapshot
        for (auto it = scans.begin(); it != scans.end(); ++it) {
            if (it.value()) it.value()->stopScanData();
            if (!list) continue;
            for (const QVTaskInfoPtr &t : list->transportDatas())
                if (t->task_id == it.key() && t->taskStatus == QVTransportTaskStatusPrepare) {
                    t->taskStatus = QVTransportTaskStatusWait;
                    list->updateTaskToDatabase(t);
                }
        }
        m_manager.scanDictWithType(type).clear();
    }
    m_claimed.clear();
}

void QVTransportEngine::cancelTransportTask(const QVTaskInfoPtr &task) {
    const int64_t type = task->taskType;
    m_generation[task->task_id] += 1;  // drops the answers of a check, a search or a scan under way
    ++m_bulk;
    if (auto runner = m_manager.manageDictWithType(type).take(task->task_id)) {
        if (auto r = std::dynamic_pointer_cast<QVTransportFileRunner>(runner))
            r->pauseTask();
        else
            runner->quitLifeCycle();
    }
    if (auto scan = m_manager.scanDictWithType(type).take(task->task_id)) scan->stopScanData();
    --m_bulk;
    release(type, task->task_id);
}

void QVTransportEngine::cancelAllTransportTask(int64_t type) {
    if (type != QVTransportTaskTypeUpload && type != QVTransportTaskTypeDownload) return;
    const QList<int64_t> ids =
        m_manager.manageDictWithType(type).keys() + m_manager.scanDictWithType(type).keys();
    for (int64_t id : ids) {
        auto t = std::make_shared<QVTaskInfo>();
        t->task_id = id;
        t->taskType = type;
        cancelTransportTask(t);
    }
    if (const int64_t holder = m_claimed.value(type, 0)) {
        m_generation[holder] += 1;
        m_claimed.remove(type);
    }
}

void QVTransportEngine::pauseSingleTask(const QVTaskInfoPtr &task) {
    cancelTransportTask(task);
    task->taskStatus = QVTransportTaskStatusPause;
    if (const auto list = listOf(task->taskType)) list->updateTaskStatusToDatabase(task);
    post(task);
    autoStart(task->taskType);
}

void QVTransportEngine::pauseAllTaskByType(int64_t type) {
    const QVTransportInfoPtr list = listOf(type);
    if (!list) return;
    ++m_bulk;
    for (const QVTaskInfoPtr &t : list->transportDatas())
        if (t->taskStatus != QVTransportTaskStatusSameName) t->taskStatus = QVTransportTaskStatusPause;
    list->batchUpdateTaskToStatus(QVTransportTaskStatusPause, false);
    cancelAllTransportTask(type);
    for (const QVTaskInfoPtr &t : list->transportDatas())
        if (t->taskStatus != QVTransportTaskStatusSameName) t->taskStatus = QVTransportTaskStatusPause;
    --m_bulk;
}

void QVTransportEngine::clearSingleTaskInfo(const QVTaskInfoPtr &task) {
    cancelTransportTask(task);
    QVTransportDownloadManage::removeTaskSideFiles(task);
    if (const auto list = listOf(task->taskType)) list->deleteTaskToDatabase(task);
    m_manager.postTransprotTaskCountChange(task->taskType);
    autoStart(task->taskType);
}

void QVTransportEngine::clearAllTaskByType(int64_t type) {
    ++m_bulk;
    cancelAllTransportTask(type);
    if (const auto list = listOf(type)) {
        for (const QVTaskInfoPtr &t : list->transportDatas())
            QVTransportDownloadManage::removeTaskSideFiles(t);
        list->clearTaskListToDatabase(QVTransportTaskStatusTransport);
    }
    --m_bulk;
    m_manager.postTransprotTaskCountChange(type);
}

bool QVTransportEngine::startProcessTransportTask(int64_t type) {
    if (m_manager.isQuitting() || !QVPrivateTools::isNetworkEnabled()) return false;
    const QVTransportInfoPtr list = listOf(type);
    if (!list || !isFree(type, 0)) return false;
    for (const QVTaskInfoPtr &task : list->transportDatas()) {
        if (task->taskStatus != QVTransportTaskStatusWait) continue;
        claim(task);
        task->taskStatus = QVTransportTaskStatusPrepare;
        if (task->taskProgress > 0 || std::exchange(task->resumesWithoutCheck, false)) {
            startNextTaskTransport(task);  // under way before: it resumes from its records
        } else {
            post(task);
            startProbe(task);
        }
        return true;
    }
    return false;
}

void QVTransportEngine::startProbe(const QVTaskInfoPtr &task) {
    if (task->isHaveRenameTask)
        processTransportSameTask(task, 1);
    else
        startJudgeIsExist(task);
}

void QVTransportEngine::startJudgeIsExist(const QVTaskInfoPtr &task) {
    const QVNasFileInfoPtr item = task->getTaskOperateInfo();
    if (!item) {
        failBeforeStart(task, -1);
        return;
    }
    const QString path = targetFor(task, item->name);
    if (task->taskType == QVTransportTaskTypeDownload) {
        auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(item);
        const bool underWay =
            folder && (folder->isScanProcess || folder->taskSize > 0 || folder->alreadySize > 0);
        processTaskExist(!underWay && QVFileManager::isExistsFile(path), task);
        return;
    }
    const uint64_t gen = m_generation.value(task->task_id);
    std::weak_ptr<QVTransportEngine> weak = weak_from_this();
    askExists(QVNasPathInfo::sharePath(path, bucketOf(task)), [weak, task, gen](int64_t code) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(task, gen)) return;
        if (code < 0)
            self->failBeforeStart(task, code);  // the device could not be asked: nothing is merged
        else
            self->processTaskExist(code == 0, task);
    });
}

void QVTransportEngine::processTaskExist(bool exists, const QVTaskInfoPtr &task) {
    const int64_t type = task->taskType;
    if (exists) {
        task->taskStatus = QVTransportTaskStatusSameName;
        if (const auto list = listOf(type)) list->updateTaskStatusToDatabase(task);
        post(task);
        release(type, task->task_id);
        autoStart(type);
        return;
    }
    startNextTaskTransport(task);
}

void QVTransportEngine::processTransportSameTask(const QVTaskInfoPtr &task, int64_t count) {
    const QVNasFileInfoPtr item = task->getTaskOperateInfo();
    if (!item) {
        failBeforeStart(task, -1);
        return;
    }
    const bool isFolder = task->taskFileType == QVTransportTaskFileTypeFolder;
    if (task->taskType == QVTransportTaskTypeDownload) {
        // Local candidates are tried in one loop.
        for (; count <= kMaxRenameCount; ++count) {
            const QString name = renamedName(item->name, isFolder, count);
            if (!QVFileManager::isExistsFile(targetFor(task, name))) {
                renameFinish(task, name);
                return;
            }
        }
        failBeforeStart(task, kNoFreeName);
        return;
    }
    if (count > kMaxRenameCount) {
        failBeforeStart(task, kNoFreeName);
        return;
    }
    const QString name = renamedName(item->name, isFolder, count);
    const uint64_t gen = m_generation.value(task->task_id);
    std::weak_ptr<QVTransportEngine> weak = weak_from_this();
    askExists(QVNasPathInfo::sharePath(targetFor(task, name), bucketOf(task)),
              [weak, task, gen, name, count](int64_t code) {
                  auto self = weak.lock();
                  if (!self || !self->isCurrent(task, gen)) return;
                  if (code == 0)
                      self->processTransportSameTask(task, count + 1);
                  else if (code < 0)
                      self->failBeforeStart(task, code);
                  else
                      self->renameFinish(task, name);
              });
}

void QVTransportEngine::renameFinish(const QVTaskInfoPtr &task, const QString &newName) {
    const QVNasFileInfoPtr item = task->getTaskOperateInfo();
    item->name = newName;
    task->archiveTaskOperateInfo(item, QVTaskDBMannager::shareTaskDBInstance());
    task->isHaveRenameTask = false;
    if (const auto list = listOf(task->taskType)) list->updateTaskToDatabase(task);
    post(task);
    startNextTaskTransport(task);
}

void QVTransportEngine::failBeforeStart(const QVTaskInfoPtr &task, int64_t code) {
    task->taskStatus = QVTransportTaskStatusFail;
    task->taskErrorCode = code;
    if (const auto list = listOf(task->taskType)) list->updateTaskStatusToDatabase(task);
    post(task);
    release(task->taskType, task->task_id);
    autoStart(task->taskType);
}

void QVTransportEngine::startNextTaskTransport(const QVTaskInfoPtr &task) {
    const int64_t type = task->taskType;
    if (type != QVTransportTaskTypeUpload && type != QVTransportTaskTypeDownload) return;
    // Idempotent: a task already scanning or running, or a direction held by another task, gets nothing.
    if (!isFree(type, task->task_id)) return;
    const QVTransportInfoPtr list = listOf(type);
    auto folder = task->taskFileType == QVTransportTaskFileTypeFolder
                      ? std::dynamic_pointer_cast<QVTaskFolderInfo>(task->getTaskOperateInfo())
                      : nullptr;
    if (folder && folder->fileInfos.isEmpty() && folder->errorFileInfos.isEmpty() && !folder->isScanProcess) {
        task->taskStatus = QVTransportTaskStatusPrepare;
        if (list) list->updateTaskToDatabase(task);
        post(task);
        auto scan = std::make_shared<QVTransportScanDataManage>(m_storage);
        m_manager.scanDictWithType(type).insert(task->task_id, scan);
        const int64_t bucket = type == QVTransportTaskTypeDownload ? 0 : bucketOf(task);
        const uint64_t gen = m_generation.value(task->task_id);
        std::weak_ptr<QVTransportEngine> weak = weak_from_this();
        // A listing that fails (or a local folder that cannot be read) fails the task with its code; taken
        // for a stop, the task would wait and be picked again at once, over and over.
        scan->setScanFailHandle([weak, task, gen](int64_t code) {
            if (auto self = weak.lock(); self && self->m_generation.value(task->task_id) == gen)
                self->scanFailed(task, code);
        });
        scan->setScanFolder(
            folder, QVNasPathInfo::sharePath(task->taskTargetPath(), bucket),
            [weak, task, gen](const QVTaskFolderInfoPtr &f) {
                if (auto self = weak.lock(); self && self->m_generation.value(task->task_id) == gen)
                    self->scanSuccess(task, f);
            },
            [weak, task, gen] {
                if (auto self = weak.lock(); self && self->m_generation.value(task->task_id) == gen)
                    self->scanFail(task);
            });
        return;
    }
    if (folder && folder->fileInfos.isEmpty() && folder->errorFileInfos.isEmpty() &&
        type == QVTransportTaskTypeDownload) {
        task->taskStatus = QVTransportTaskStatusFinish;  // a scanned folder with nothing in it
        task->taskFinishDate = QDateTime::currentSecsSinceEpoch();
        processTransportHandle(task);
        release(type, task->task_id);
        autoStart(type);
        return;
    }
    task->taskStatus = QVTransportTaskStatusTransport;
    if (task->taskProgress <= 0) task->taskProgress = static_cast<double>(0.01f);
    // Stored as under way, so that a run killed from here on resumes without a new name check (which
    // would find its own partial work and take it for a clash).
    if (list) list->updateTaskStatusToDatabase(task);
    post(task);
    std::weak_ptr<QVTransportEngine> weak = weak_from_this();
    auto report = [weak](const QVTaskInfoPtr &t) {
        if (auto self = weak.lock()) self->processTransportHandle(t);
    };
    // The runner is listed before it starts, so that its first reports find it.
    auto &runners = m_manager.manageDictWithType(type);
    runners.insert(task->task_id, nullptr);
    std::shared_ptr<QVTransportFileRunner> runner;
    if (type == QVTransportTaskTypeDownload)
        runner = QVTransportDownloadManage::initWithData(task, report, m_storage);
    else
        runner = QVTransportUploadManage::initWithData(task, report, m_storage);
    if (!runner->isClosed()) runners.insert(task->task_id, runner);
    // else: it ended while starting and its final report freed the direction
}

void QVTransportEngine::scanSuccess(const QVTaskInfoPtr &task, const QVTaskFolderInfoPtr &folder) {
    // The rows (tens of thousands for a big tree) are stored on the database's lane; the task keeps its
    // scan listed (its direction busy) until they are, and goes on from the answer.
    folder->taskId = task->task_id;
    // Copies of the rows' values: the entries stay with the main thread.
    QList<QVFolderFileRow> rows = QVFolderFileRow::of(folder->rowsToStore());
    if (!rows.isEmpty()) folder->isInsertDatabase = true;
    QByteArray item = plat::KeyedArchiver::archivedDataWithRootObject(*folder);
    const uint64_t gen = m_generation.value(task->task_id);
    std::weak_ptr<QVTransportEngine> weak = weak_from_this();
    QVTaskDBMannager::shareTaskDBInstance().storeFolderScanAsync(
        task->task_id, std::move(rows), QVFolderFileRow::of(folder->errorFileInfos), item,
        [weak, task, folder, item, gen](bool) {
            auto self = weak.lock();
            // Dropped: the task was paused, cleared or picked again, or the engine stopped, meanwhile.
            if (!self || self->m_generation.value(task->task_id) != gen ||
                !self->m_manager.scanDictWithType(task->taskType).contains(task->task_id))
                return;
            self->scanStored(task, folder, item);
        });
}

void QVTransportEngine::scanStored(const QVTaskInfoPtr &task, const QVTaskFolderInfoPtr &folder,
                                   const QByteArray &item) {
    const int64_t type = task->taskType;
    m_manager.scanDictWithType(type).remove(task->task_id);
    task->setTaskOperateInfo(folder);
    task->serializationData = item;
    if (task->taskStatus == QVTransportTaskStatusPrepare) task->taskStatus = QVTransportTaskStatusWait;
    if (const auto list = listOf(type)) list->updateTaskToDatabase(task);
    post(task);
    if (task->taskStatus == QVTransportTaskStatusWait && m_claimed.value(type, 0) == task->task_id) {
        task->taskStatus = QVTransportTaskStatusPrepare;
        startNextTaskTransport(task);
        return;
    }
    release(type, task->task_id);
    autoStart(type);
}

void QVTransportEngine::scanFail(const QVTaskInfoPtr &task) {
    const int64_t type = task->taskType;
    m_manager.scanDictWithType(type).remove(task->task_id);
    if (task->taskStatus == QVTransportTaskStatusPrepare) task->taskStatus = QVTransportTaskStatusWait;
    if (const auto list = listOf(type)) list->updateTaskToDatabase(task);
    post(task);
    release(type, task->task_id);
    autoStart(type);
}

void QVTransportEngine::scanFailed(const QVTaskInfoPtr &task, int64_t code) {
    m_manager.scanDictWithType(task->taskType).remove(task->task_id);
    failBeforeStart(task, code != 0 ? code : -1);
    announceFolderUpload(task);  // the scan may have made some of its empty folders
}

void QVTransportEngine::announceFolderUpload(const QVTaskInfoPtr &task) {
    // Each file's own folder is announced as the file arrives; the folder the task made is a new entry
    // of the task's target, which the open lists of that folder hear of once, at the task's end.
    if (task->taskType != QVTransportTaskTypeUpload || task->taskFileType != QVTransportTaskFileTypeFolder)
        return;
    QVFolderChanges::shared().announce(QVFolderRef{bucketOf(task), task->taskTargetPath()});
}

void QVTransportEngine::processTransportHandle(const QVTaskInfoPtr &task) {
    const int64_t type = task->taskType;
    const QVTransportInfoPtr list = listOf(type);
    const int64_t status = task->taskStatus;
    const bool final = status == QVTransportTaskStatusFinish || status == QVTransportTaskStatusFail ||
                       status == QVTransportTaskStatusPause || status == QVTransportTaskStatusWait ||
                       status == QVTransportTaskStatusSameName;
    if (list) {
        if (status == QVTransportTaskStatusFinish) {
            if (list->moveTaskToFinished(task)) m_manager.postTransprotTaskCountChange(type);
        } else if (status != QVTransportTaskStatusPrepare) {
            list->replaceListedTask(task);
        }
        if (status != QVTransportTaskStatusTransport) list->updateTaskStatusToDatabase(task);
    }
    const bool movesOn = final && m_manager.manageDictWithType(type).contains(task->task_id);
    if (final) {
        // Every end of a runner frees the direction, listed or not.
        m_manager.manageDictWithType(type).remove(task->task_id);
        release(type, task->task_id);
    }
    post(task);
    if (final) announceFolderUpload(task);
    // A wait comes from a stop of the whole engine or of the SDK: nothing new starts then.
    if (movesOn && status != QVTransportTaskStatusWait) autoStart(type);
}

void QVTransportEngine::startSingleTransportTask(const QVTaskInfoPtr &task) {
    const QVTransportInfoPtr list = listOf(task->taskType);
    if (!list) return;
    for (const QVTaskInfoPtr &t : list->transportDatas()) {
        if (t->task_id != task->task_id) continue;
        if (t->taskStatus == QVTransportTaskStatusTransport || t->taskStatus == QVTransportTaskStatusPrepare)
            return;  // already under way
        if (t->taskStatus == QVTransportTaskStatusSameName) t->isHaveRenameTask = true;
        t->taskStatus = QVTransportTaskStatusWait;
        list->updateTaskToDatabase(t);
        post(t);
        break;
    }
    autoStart(task->taskType);
}

void QVTransportEngine::startAllTransportTaskByType(int64_t type) {
    m_manager.initTransportData();
    const QVTransportInfoPtr list = listOf(type);
    if (!list) return;
    for (const QVTaskInfoPtr &t : list->transportDatas()) {
        // A task under way keeps its state: restarting it would start it twice.
        if (t->taskStatus == QVTransportTaskStatusTransport || t->taskStatus == QVTransportTaskStatusPrepare)
            continue;
        if (t->taskStatus == QVTransportTaskStatusSameName) t->isHaveRenameTask = true;
        t->taskStatus = QVTransportTaskStatusWait;
    }
    list->batchUpdateTaskToStatus(QVTransportTaskStatusWait, false);
    autoStart(type);
}
