/*
 * Carries the transfer screens' commands and list reads to the single QVOperateTransportManage,
 * through an object that setShared() can swap for another. Commands and row lists are passed
 * straight on. The two failed-file calls go to the manager's queue instead, wrapped by ask() in a
 * job whose result signal hands the answer to the caller.
 */
#include "transfers/logic/QVTransferCommands.h"

#include <QPointer>
#include <atomic>

#include "jobs/QVCallJob.h"
#include "transfers/logic/QVOperateTransportManage.h"

namespace {
std::atomic<QVTransferCommands *> g_installed{nullptr};

QVOperateTransportManage &manager() {
    return QVOperateTransportManage::shareTransportInstance();
}
}  // namespace

QVTransferCommands &QVTransferCommands::shared() {
    // Loaded once into `c`, so the pointer tested is the pointer returned even if setShared()
    // stores another in between.
    if (QVTransferCommands *c = g_installed.load()) return *c;
    static auto *const own = new QVTransferCommands;  // never destroyed
    return *own;
}

void QVTransferCommands::setShared(QVTransferCommands *commands) {
    g_installed.store(commands);
}

void QVTransferCommands::startSingleTransportTask(const QVTaskInfoPtr &task) {
    manager().startSingleTransportTask(task);
}
void QVTransferCommands::pauseSingleTask(const QVTaskInfoPtr &task) {
    manager().pauseSingleTask(task);
}
void QVTransferCommands::clearSingleTaskInfo(const QVTaskInfoPtr &task) {
    manager().clearSingleTaskInfo(task);
}
void QVTransferCommands::startAllTransportTaskByType(int64_t type) {
    manager().startAllTransportTaskByType(type);
}
void QVTransferCommands::pauseAllTaskByType(int64_t type) {
    manager().pauseAllTaskByType(type);
}
void QVTransferCommands::clearAllTaskByType(int64_t type) {
    manager().clearAllTaskByType(type);
}

void QVTransferCommands::clearSingleFinishedTask(const QVTaskInfoPtr &task) {
    manager().clearSingleFinishedTask(task);
}

void QVTransferCommands::clearAllSuccessTask() {
    manager().clearAllSuccessTask();
}

QList<QVTaskInfoPtr> QVTransferCommands::transportDatas(int64_t type) {
    return manager().rows(type);
}

QList<QVTaskInfoPtr> QVTransferCommands::successDatas(int64_t type) {
    return manager().finishedRows(type);
}

namespace {
// A question to the queue's lane as a job: its answer comes back to main once, while the job runs.
template <typename Answer>
void ask(std::function<void(std::function<void(Answer)>)> send, std::function<void(Answer)> done) {
    // Shared by the sending lambda and the result handler, so the slot lives as long as either
    // still holds it.
    auto answer = std::make_shared<Answer>();
    auto *job = new QVCallJob([send = std::move(send), answer](QVCallJob::Done finished) {
        send([answer, finished](Answer a) {
            *answer = std::move(a);
            // Must follow the assignment above: the result handler moves the answer out of the
            // slot.
            finished(kQVSuccessCode);
        });
    });
    // Connected before start(), so no result can be missed. With the job as context, the
    // connection ends with it, and `done` is then not called.
    QObject::connect(job, &QVJob::result, job,
                     [answer, done = std::move(done)](qint64 code, const QString &) {
                         // Any other code drops the answer without calling `done`; an empty `done`
                         // is accepted.
                         if (code == kQVSuccessCode && done) done(std::move(*answer));
                     });
    job->start();
}
}  // namespace

void QVTransferCommands::failedFiles(const QVTaskInfoPtr &task,
                                     std::function<void(QList<QVFolderTaskFileEntry>)> done) {
    // A null task returns without calling `done`, so a caller must not count on an answer.
    if (!task) return;
    ask<QList<QVFolderTaskFileEntry>>(
        [id = task->task_id,
         type = task->taskType](std::function<void(QList<QVFolderTaskFileEntry>)> answer) {
            manager().queue().failedFiles(id, type, std::move(answer));
        },
        std::move(done));
}

void QVTransferCommands::removeFailedFile(const QVTaskInfoPtr &task, const QString &cacheName,
                                          std::function<void(bool)> done) {
    if (!task) return;
    // Id and type are copied here, so the job neither keeps the task alive nor reads its fields
    // later.
    ask<bool>(
        [id = task->task_id, type = task->taskType, cacheName](std::function<void(bool)> answer) {
            manager().queue().removeFailedFile(id, type, cacheName, std::move(answer));
        },
        std::move(done));
}
