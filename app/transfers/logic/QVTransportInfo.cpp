#include "transfers/logic/QVTransportInfo.h"

#include "transfers/logic/QVBookmarkAccessManage.h"
#include "transfers/logic/QVTaskDBMannager.h"

namespace {
// A file item's stored bookmark goes with its task (the bookmark of a local file picked for upload).
void dropBookmarkOf(const QVTaskInfoPtr &task, QVTaskDBMannager &db) {
    if (auto file = std::dynamic_pointer_cast<QVFileInfo>(task->getTaskOperateInfo(db)))
        QVBookmarkAccessManage::removeBookmarkForPath(file->path);
}
}  // namespace

QVTaskDBMannager &QVTransportInfo::dbManager() const {
    return m_db ? *m_db : QVTaskDBMannager::shareTaskDBInstance();
}

int64_t QVTransportInfo::transportTaskType() const {
    std::lock_guard lock(m_mu);
    return m_transportTaskType;
}
void QVTransportInfo::setTransportTaskType(int64_t type) {
    std::lock_guard lock(m_mu);
    m_transportTaskType = type;
}
QList<QVTaskInfoPtr> QVTransportInfo::transportDatas() const {
    std::lock_guard lock(m_mu);
    return m_transportDatas;
}
void QVTransportInfo::setTransportDatas(const QList<QVTaskInfoPtr> &tasks) {
    std::lock_guard lock(m_mu);
    m_transportDatas = tasks;
}
QList<QVTaskInfoPtr> QVTransportInfo::successDatas() const {
    std::lock_guard lock(m_mu);
    return m_successDatas;
}
void QVTransportInfo::setSuccessDatas(const QList<QVTaskInfoPtr> &tasks) {
    std::lock_guard lock(m_mu);
    m_successDatas = tasks;
}

void QVTransportInfo::getTransportDatas(int64_t type) {
    QVTaskDBMannager &db = dbManager();
    const QList<QVTaskInfoPtr> unfinished =
        db.selectAllTaskData(type, false).value_or(QList<QVTaskInfoPtr>{});
    const QList<QVTaskInfoPtr> finished = db.selectAllTaskData(type, true).value_or(QList<QVTaskInfoPtr>{});
    std::lock_guard lock(m_mu);
    m_transportTaskType = type;
    m_transportDatas = unfinished;
    m_successDatas = finished;
}

QList<QVTaskInfoPtr> QVTransportInfo::insertNewTasks(const QList<QVTaskInfoPtr> &tasks) {
    const QList<QVTaskInfoPtr> stored = dbManager().addTaskRecords(tasks);
    std::lock_guard lock(m_mu);
    m_transportDatas.append(stored);
    return stored;
}

void QVTransportInfo::insertNewTasksAsync(const QList<QVTaskInfoPtr> &tasks,
                                          std::function<void(QList<QVTaskInfoPtr>)> done) {
    std::weak_ptr<QVTransportInfo> self = weak_from_this();
    dbManager().addTaskRecordsAsync(tasks, [self, done = std::move(done)](QList<QVTaskInfoPtr> stored) {
        if (const auto list = self.lock()) {
            std::lock_guard lock(list->m_mu);
            list->m_transportDatas.append(stored);
        }
        if (done) done(std::move(stored));
    });
}

void QVTransportInfo::insertAutoBackupTasks(const QVTaskInfoPtr &task) {
    if (!task) return;
    QVTaskDBMannager &db = dbManager();
    if (task->serializationData.isEmpty()) {
        auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(task->getTaskOperateInfo(db));
        if (folder) {
            folder->fileInfos.clear();
            folder->errorFileInfos.clear();
            task->archiveTaskOperateInfo(folder, db);
        }
    }
    task->task_id = db.addTaskRecord(task);
}

bool QVTransportInfo::updateTaskToDatabase(const QVTaskInfoPtr &task) {
    return task && dbManager().updateTaskRecord(task);
}

bool QVTransportInfo::updateTaskStatusToDatabase(const QVTaskInfoPtr &task) {
    if (!task) return false;
    if (task->taskFileType == QVTransportTaskFileTypeFolder ||
        task->taskStatus == QVTransportTaskStatusFinish)
        return dbManager().updateTaskRecord(task);
    return dbManager().updateTaskStatus(task);
}

bool QVTransportInfo::batchUpdateTaskToStatus(int64_t status, bool isUpdateSame) {
    return dbManager().updateTaskToStatus(status, isUpdateSame, transportTaskType());
}

bool QVTransportInfo::deleteTaskToDatabase(const QVTaskInfoPtr &task) {
    if (!task) return false;
    QVTaskDBMannager &db = dbManager();
    if (!db.deleteTaskData(task)) return false;
    dropBookmarkOf(task, db);
    std::lock_guard lock(m_mu);
    if (task->taskStatus == QVTransportTaskStatusFinish)
        m_successDatas.removeAll(task);
    else
        m_transportDatas.removeAll(task);
    return true;
}

bool QVTransportInfo::clearTaskListToDatabase(int64_t status) {
    QVTaskDBMannager &db = dbManager();
    if (!db.deleteTaskList(transportTaskType(), status)) return false;
    QList<QVTaskInfoPtr> removed;
    {
        std::lock_guard lock(m_mu);
        if (status == QVTransportTaskStatusSameName) {
            for (qsizetype i = m_transportDatas.size() - 1; i >= 0; --i)
                if (m_transportDatas[i]->taskStatus == QVTransportTaskStatusSameName)
                    removed.append(m_transportDatas.takeAt(i));
        } else if (status == QVTransportTaskStatusFinish) {
            removed = std::exchange(m_successDatas, {});
        } else {
            removed = std::exchange(m_transportDatas, {});
        }
    }
    for (const QVTaskInfoPtr &t : removed) dropBookmarkOf(t, db);
    return true;
}

int64_t QVTransportInfo::getNowMaxTaskId() {
    return dbManager().selectNowMaxTaskId();
}
