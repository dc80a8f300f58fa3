#include "transfers/logic/QVTransferCommands.h"

#include <atomic>

#include "transfers/logic/QVOperateTransportManage.h"
#include "transfers/logic/QVTransportEngine.h"

namespace {
std::atomic<QVTransferCommands *> g_installed{nullptr};

QVOperateTransportManage &manager() {
    return QVOperateTransportManage::shareTransportInstance();
}

template <typename F>
void withEngine(F f) {
    if (auto engine = QVTransportEngine::installedOn(manager())) f(*engine);
}
}  // namespace

QVTransferCommands &QVTransferCommands::shared() {
    if (QVTransferCommands *c = g_installed.load()) return *c;
    static auto *const own = new QVTransferCommands;  // never destroyed
    return *own;
}

void QVTransferCommands::setShared(QVTransferCommands *commands) {
    g_installed.store(commands);
}

void QVTransferCommands::startSingleTransportTask(const QVTaskInfoPtr &task) {
    if (task) withEngine([&](QVTransportEngine &e) { e.startSingleTransportTask(task); });
}
void QVTransferCommands::pauseSingleTask(const QVTaskInfoPtr &task) {
    if (task) withEngine([&](QVTransportEngine &e) { e.pauseSingleTask(task); });
}
void QVTransferCommands::clearSingleTaskInfo(const QVTaskInfoPtr &task) {
    if (task) withEngine([&](QVTransportEngine &e) { e.clearSingleTaskInfo(task); });
}
void QVTransferCommands::startAllTransportTaskByType(int64_t type) {
    withEngine([&](QVTransportEngine &e) { e.startAllTransportTaskByType(type); });
}
void QVTransferCommands::pauseAllTaskByType(int64_t type) {
    withEngine([&](QVTransportEngine &e) { e.pauseAllTaskByType(type); });
}
void QVTransferCommands::clearAllTaskByType(int64_t type) {
    withEngine([&](QVTransportEngine &e) { e.clearAllTaskByType(type); });
}

void QVTransferCommands::clearSingleFinishedTask(const QVTaskInfoPtr &task) {
    if (!task) return;
    if (const QVTransportInfoPtr list = manager().getTransportInfoWithType(task->taskType))
        list->deleteTaskToDatabase(task);
}

void QVTransferCommands::clearAllSuccessTask() {
    for (int64_t type : {QVTransportTaskTypeUpload, QVTransportTaskTypeDownload})
        if (const QVTransportInfoPtr list = manager().getTransportInfoWithType(type))
            list->clearTaskListToDatabase(QVTransportTaskStatusFinish);
}

QList<QVTaskInfoPtr> QVTransferCommands::transportDatas(int64_t type) {
    const QVTransportInfoPtr list = manager().getTransportInfoWithType(type);
    return list ? list->transportDatas() : QList<QVTaskInfoPtr>{};
}

QList<QVTaskInfoPtr> QVTransferCommands::successDatas(int64_t type) {
    const QVTransportInfoPtr list = manager().getTransportInfoWithType(type);
    return list ? list->successDatas() : QList<QVTaskInfoPtr>{};
}
