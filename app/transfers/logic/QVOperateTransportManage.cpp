#include "transfers/logic/QVOperateTransportManage.h"

#include <QSet>
#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkPool.h"
#include "session/QVSingletonData.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVTaskDBMannager.h"
#include "transfers/logic/QVTransportEngine.h"
#include "transfers/logic/QVTransportScanDataManage.h"

#define QVT_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)
#define QVT_LOG_ERROR(msg) PLAT_LOG(::plat::LogLevel::Error, "QV_APP", msg)

namespace {

std::atomic<QVOperateTransportManage *> g_installed{nullptr};

// A folder is keyed as the task it becomes is (makeTasks: every item with the folder flag).
QString keyOf(const QVFileInfoPtr &f) {
    return QVTaskInfo::uuidForItem(*f, f->isFolder);
}

}  // namespace

QVOperateTransportManage &QVOperateTransportManage::shareTransportInstance() {
    if (QVOperateTransportManage *installed = g_installed.load()) return *installed;
    static QVOperateTransportManage *const own = [] {
        auto *m = new QVOperateTransportManage;  // never destroyed
        QVTransportEngine::install(*m);          // kept by the start hook
        m->init();
        return m;
    }();
    own->initTransportData();
    return *own;
}

void QVOperateTransportManage::setShareTransportInstance(QVOperateTransportManage *instance) {
    g_installed.store(instance);
}

void QVOperateTransportManage::init() {
    m_lastInsertType = 0;
    initTransportData();
    m_firstJudge = plat::Scheduler::current().after(1000, nullptr, [this] { judgeTransportTask(); });
}

QString QVOperateTransportManage::currentAccountCode() {
    const QVUserInfoPtr user = QVSingletonData::sharedManager().userInfo;
    return user ? user->authorizationCode() : QString();
}

void QVOperateTransportManage::initTransportData() {
    // Lists loaded for another account (read between a sign-out and the next sign-in, when the session
    // holds no code) are not kept: the next set-up loads the account now signed in.
    if (m_isInitTransportData && m_loadedAccount != currentAccountCode() && m_uploadScanDict.isEmpty() &&
        m_uploadManageDict.isEmpty() && m_downloadScanDict.isEmpty() && m_downloadManageDict.isEmpty())
        resetTransportData();
    if (m_isInitTransportData) return;
    m_loadedAccount = currentAccountCode();
    m_uploadTransportInfo = std::make_shared<QVTransportInfo>();
    m_uploadTransportInfo->getTransportDatas(QVTransportTaskTypeUpload);
    m_downloadTransportInfo = std::make_shared<QVTransportInfo>();
    m_downloadTransportInfo->getTransportDatas(QVTransportTaskTypeDownload);
    // A task stored while it moved data or was being checked (the program ended without a quit) waits
    // again with its progress, so the next pick resumes it.
    for (const QVTransportInfoPtr &list : {m_uploadTransportInfo, m_downloadTransportInfo})
        for (const QVTaskInfoPtr &t : list->transportDatas())
            if (t->taskStatus == QVTransportTaskStatusTransport ||
                t->taskStatus == QVTransportTaskStatusPrepare) {
                t->taskStatus = QVTransportTaskStatusWait;
                t->resumesWithoutCheck = true;
                list->updateTaskStatusToDatabase(t);
            }
    clearTables();
    m_isInitTransportData = true;
}

void QVOperateTransportManage::clearTables() {
    m_uploadScanDict.clear();
    m_uploadManageDict.clear();
    m_downloadScanDict.clear();
    m_downloadManageDict.clear();
}

void QVOperateTransportManage::resetTransportData() {
    if (!m_isInitTransportData) return;
    ++m_generation;  // requests being stored belong to the lists dropped here
    m_uploadTransportInfo.reset();
    m_downloadTransportInfo.reset();
    clearTables();
    m_isInitTransportData = false;
}

void QVOperateTransportManage::startAllTransportTask() {
    initTransportData();
    judgeTransportTask();
}

void QVOperateTransportManage::quitTransportLifeCycle() {
    // The stopped runners and scans report as they stop; none of their reports may start new work.
    m_quitting = true;
    if (m_quitHandle) m_quitHandle();
    for (int64_t type : {QVTransportTaskTypeUpload, QVTransportTaskTypeDownload}) {
        // Copies: a stopped scan's report may touch the tables.
        const auto runners = manageDictWithType(type);
        for (const auto &r : runners)
            if (r) r->quitLifeCycle();
        const auto scans = scanDictWithType(type);
        for (const auto &s : scans)
            if (s) s->stopScanData();
        scanDictWithType(type).clear();
        manageDictWithType(type).clear();
    }
    resetTransportData();
    m_quitting = false;
}

QVTransportInfoPtr QVOperateTransportManage::uploadTransportInfo() {
    static const auto none = std::make_shared<QVTransportInfo>();  // before set-up: an empty list
    return m_uploadTransportInfo ? m_uploadTransportInfo : none;
}

QVTransportInfoPtr QVOperateTransportManage::downloadTransportInfo() {
    static const auto none = std::make_shared<QVTransportInfo>();
    return m_downloadTransportInfo ? m_downloadTransportInfo : none;
}

QVTransportInfoPtr QVOperateTransportManage::getTransportInfoWithType(int64_t type) {
    if (type == QVTransportTaskTypeUpload) return m_uploadTransportInfo;
    if (type == QVTransportTaskTypeDownload) return m_downloadTransportInfo;
    return nullptr;
}

QMap<int64_t, std::shared_ptr<QVTransportScanDataManage>> &QVOperateTransportManage::scanDictWithType(
    int64_t type) {
    return type == QVTransportTaskTypeUpload ? m_uploadScanDict : m_downloadScanDict;
}

QMap<int64_t, std::shared_ptr<QVTransportRunner>> &QVOperateTransportManage::manageDictWithType(
    int64_t type) {
    return type == QVTransportTaskTypeUpload ? m_uploadManageDict : m_downloadManageDict;
}

bool QVOperateTransportManage::getIsInsertNewTransportTask(int64_t type) const {
    if (type == QVTransportTaskTypeUpload) return m_uploadScanDict.isEmpty() && m_uploadManageDict.isEmpty();
    if (type == QVTransportTaskTypeDownload)
        return m_downloadScanDict.isEmpty() && m_downloadManageDict.isEmpty();
    return false;
}

void QVOperateTransportManage::postTransprotTaskCountChange(int64_t) {
    plat::NotificationCenter::defaultCenter().post(kNotif_QVTransportCountChangeNotification);
}

void QVOperateTransportManage::judgeTransportTask() {
    autoStartAllTransportTaskByType(QVTransportTaskTypeUpload);
    autoStartAllTransportTaskByType(QVTransportTaskTypeDownload);
}

void QVOperateTransportManage::autoStartAllTransportTaskByType(int64_t type) {
    const QVTransportInfoPtr list = getTransportInfoWithType(type);
    if (m_quitting || !list || list->transportDatas().isEmpty() || !getIsInsertNewTransportTask(type)) return;
    if (m_startProcess) m_startProcess(type);
}

QList<QVTaskInfoPtr> QVOperateTransportManage::processTransportTaskList(const QVariantMap &dict, int64_t type,
                                                                        int64_t privateUserId) {
    const auto files = dict.value(QStringLiteral("files")).value<QList<QVFileInfoPtr>>();
    const auto target = dict.value(QStringLiteral("targetInfo")).value<QVFileInfoPtr>();
    QVTaskInfo::startTargetAccess(type, target ? target->path : QString());  // once for the request's tasks
    return makeTasks(files, target, type, privateUserId);
}

QList<QVTaskInfoPtr> QVOperateTransportManage::makeTasks(const QList<QVFileInfoPtr> &files,
                                                         const QVFileInfoPtr &target, int64_t type,
                                                         int64_t privateUserId) {
    QList<QVTaskInfoPtr> tasks;
    tasks.reserve(files.size());
    const QString targetPath = target ? target->path : QString();
    for (const QVFileInfoPtr &f : files) {
        if (!f) continue;
        auto t = std::make_shared<QVTaskInfo>();
        const int64_t bucket =
            type == QVTransportTaskTypeDownload ? f->userId : (target ? target->userId : 0);
        t->taskUserType =
            bucket == privateUserId ? QVTransportTaskUserTypePrivate : QVTransportTaskUserTypePublic;
        t->taskType = type;
        t->taskStatus = QVTransportTaskStatusWait;
        t->taskProgress = 0;
        t->taskFinishDate = 0;
        t->storeTaskTargetPath(targetPath);
        if (f->isFolder) {
            t->taskFileType = QVTransportTaskFileTypeFolder;
            auto folder = std::make_shared<QVTaskFolderInfo>();
            folder->transformFolderInfo(f);
            // A new folder item has empty lists: its archive writes no rows.
            t->serializationData = plat::KeyedArchiver::archivedDataWithRootObject(*folder);
        } else {
            t->taskFileType = QVTransportTaskFileTypeFile;
            t->serializationData = plat::KeyedArchiver::archivedDataWithRootObject(*f);
        }
        tasks.append(t);
    }
    return tasks;
}

void QVOperateTransportManage::addNewTransportTasks(const QVariantMap &dict, int64_t type) {
    addNewTransportTasksWithCompletion(dict, type, {});
}

void QVOperateTransportManage::addNewTransportTasksWithCompletion(
    const QVariantMap &dict, int64_t type, std::function<void(QList<QVTaskInfoPtr>)> done) {
    QVPrivateTools::showLoadBoxWithShowText(
        QVPrivateTools::localizedOrKey(QStringLiteral("QV_Remind_Data_Processing")), nullptr);
    m_lastInsertType = type;
    const QVTransportInfoPtr list = getTransportInfoWithType(type);
    const auto files = dict.value(QStringLiteral("files")).value<QList<QVFileInfoPtr>>();
    // The box goes; a failure leaves its text on it for a moment.
    auto finish = [done](QList<QVTaskInfoPtr> added, const QString &failure = QString()) {
        QVPrivateTools::hideLoadBoxWithShowText(failure.isEmpty() ? QStringLiteral("") : failure);
        if (done) done(std::move(added));
    };
    if (!list || files.isEmpty()) {
        finish({});
        return;
    }
    // Snapshots taken here, on the main thread: the workers read no list, no task and no session field.
    // Waiting tasks whose request key was never computed (loaded from the file) have it computed on a
    // worker from copies of their stored item, and join the list's key index on main. The new tasks
    // are made (archived and keyed) in slices side by side; the last slice to end checks them against
    // the list's index and reserves their keys, on its worker; main only sees the result.
    struct Unkeyed {
        QString uuid;  // empty: read from the stored item
        QByteArray data;
        int64_t fileType;
        QString targetPath;
        int64_t userType;
    };
    struct Batch {
        QList<QVTaskInfoPtr> unkeyed;
        std::vector<Unkeyed> unkeyedItems;
        QStringList unkeyedUuids;
        QList<QVTransportInfo::RequestKey> unkeyedKeys;
        QList<QVFileInfoPtr> given;
        std::vector<QList<QVTaskInfoPtr>> slices;
        QList<QVTaskInfoPtr> tasks;
        std::atomic<int> left{0};
    };
    auto batch = std::make_shared<Batch>();
    batch->unkeyed = list->unindexedTasks();
    batch->unkeyedItems.reserve(static_cast<size_t>(batch->unkeyed.size()));
    for (const QVTaskInfoPtr &t : std::as_const(batch->unkeyed))
        batch->unkeyedItems.push_back({t->hasTaskUUID() ? t->taskUUID() : QString(), t->serializationData,
                                       t->taskFileType, t->taskTargetPath(), t->taskUserType});
    batch->given.reserve(files.size());
    for (const QVFileInfoPtr &f : files)
        if (f) batch->given.append(f);
    const auto target = dict.value(QStringLiteral("targetInfo")).value<QVFileInfoPtr>();
    const int64_t privateUserId = QVSingletonData::sharedManager().privateUserId;
    const uint64_t generation = m_generation;
    const qsizetype n = batch->given.size();
    const int slices = static_cast<int>(std::clamp<qsizetype>(n / kFilesPerSlice, 1, kMaxSlices));
    batch->slices.resize(static_cast<size_t>(slices));
    batch->left.store(slices + 1);
    // Main thread: the request, checked and reserved, goes to the database (or is dropped).
    auto store = [this, list, type, generation, finish](QList<QVTaskInfoPtr> fresh) {
        if (generation != m_generation || getTransportInfoWithType(type) != list) {
            // Signed out (or in as someone else) meanwhile: the request belonged to that session.
            list->releaseReservations(fresh);
            QVT_LOG_INFO(QStringLiteral("transfer request dropped: the task lists changed meanwhile"));
            finish({});
            return;
        }
        if (fresh.isEmpty()) {
            finish({});
            return;
        }
        const qsizetype asked = fresh.size();
        list->insertNewTasksAsync(fresh, [this, list, type, generation, asked,
                                          finish](QList<QVTaskInfoPtr> added) {
            const bool sameSession = generation == m_generation && getTransportInfoWithType(type) == list;
            if (!sameSession && !added.isEmpty()) {
                // Stored in the file of the account that asked; its lists show them when it returns.
                QVT_LOG_INFO(
                    QStringLiteral("%1 transfer tasks stored for the previous session").arg(added.size()));
            }
            if (!added.isEmpty() && sameSession) postTransprotTaskCountChange(type);
            QString failure;
            if (added.size() < asked) {
                QVT_LOG_ERROR(QStringLiteral("%1 of %2 new transfer tasks could not be stored")
                                  .arg(asked - added.size())
                                  .arg(asked));
                failure = QVPrivateTools::localizedOrKey(QStringLiteral("QV_SetUI_Failed_Operation"));
            }
            finish(added, failure);
            if (!added.isEmpty() && sameSession) autoStartAllTransportTaskByType(type);
        });
    };
    // Any thread: a file already waiting, or in a request being stored (or twice in this one), is left
    // out; the rest are reserved in one step.
    auto reserve = [batch, list, store] {
        QList<QVTaskInfoPtr> fresh = list->reserveNewTasks(batch->tasks);
        plat::MainQueue::post([store, fresh = std::move(fresh)] { store(fresh); });
    };
    auto sliceDone = [batch, list, reserve] {
        if (batch->left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        batch->tasks.reserve(batch->given.size());
        for (QList<QVTaskInfoPtr> &slice : batch->slices) batch->tasks.append(std::move(slice));
        if (batch->unkeyed.isEmpty()) {
            reserve();
            return;
        }
        // The loaded tasks' keys join the index first, on main (they are main's objects).
        plat::MainQueue::post([batch, list, reserve] {
            list->indexTasks(batch->unkeyed, batch->unkeyedUuids, batch->unkeyedKeys);
            plat::WorkPool::global().async(reserve);
        });
    };
    plat::WorkPool::global().async([batch, type, target, sliceDone] {
        batch->unkeyedUuids.reserve(static_cast<qsizetype>(batch->unkeyedItems.size()));
        batch->unkeyedKeys.reserve(static_cast<qsizetype>(batch->unkeyedItems.size()));
        for (const Unkeyed &u : batch->unkeyedItems) {
            const QString uuid =
                u.uuid.isEmpty() ? QVTaskInfo::uuidForStoredItem(u.data, u.fileType) : u.uuid;
            QString key = QVTaskInfo::requestKeyFor(uuid, u.targetPath, u.userType);
            const size_t hash = qHash(key);
            batch->unkeyedUuids.append(uuid);
            batch->unkeyedKeys.append({hash, std::move(key)});
        }
        QVTaskInfo::startTargetAccess(type, target ? target->path : QString());  // once for the request
        sliceDone();
    });
    for (int i = 0; i < slices; ++i)
        plat::WorkPool::global().async([batch, i, slices, n, target, type, privateUserId, sliceDone] {
            const QList<QVFileInfoPtr> part =
                batch->given.mid(n * i / slices, n * (i + 1) / slices - n * i / slices);
            QList<QVTaskInfoPtr> tasks = makeTasks(part, target, type, privateUserId);
            for (qsizetype k = 0; k < tasks.size(); ++k) {
                tasks[k]->setTaskUUID(keyOf(part[k]));
                tasks[k]->requestKeyHash();  // computed here, not on the main thread
            }
            batch->slices[static_cast<size_t>(i)] = std::move(tasks);
            sliceDone();
        });
}
