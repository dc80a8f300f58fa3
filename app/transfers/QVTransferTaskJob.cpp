/*
 * Turns the state of one scheduler task into a job's progress and single result. doStart()
 * subscribes, starts the task if needed and calls follow(), which each later notification calls
 * again. follow() reads the scheduler's lists afresh every time, so it does not depend on which
 * notification came.
 */
#include "transfers/QVTransferTaskJob.h"

#include "QVNotifications.h"
#include "transfers/logic/QVTransferCommands.h"

namespace {

QVTaskInfoPtr findTask(const QList<QVTaskInfoPtr> &tasks, int64_t id) {
    for (const QVTaskInfoPtr &t : tasks)
        if (t && t->task_id == id) return t;
    return nullptr;
}

}  // namespace

QVTransferTaskJob::QVTransferTaskJob(QVTaskInfoPtr task, QObject *parent)
    : QVJob(parent), m_task(std::move(task)) {}

void QVTransferTaskJob::doStart() {
    if (!m_task) return finish(kQVNoResponseCode);
    auto &center = plat::NotificationCenter::defaultCenter();
    // Subscribed before the task is started, so that a change made by the start itself is not
    // missed.
    m_filesObserver = center.addObserver(
        QString::fromLatin1(kNotif_QVTransportFilesNotification), this,
        [this](const plat::Notification &n) {
            const QVTaskInfoPtr t = n.object.value<QVTaskInfoPtr>();
            if (t && t->task_id == m_task->task_id) follow();
        },
        plat::Delivery::Main);
    m_countObserver = center.addObserver(
        QString::fromLatin1(kNotif_QVTransportCountChangeNotification), this,
        [this](const plat::Notification &) { follow(); }, plat::Delivery::Main);
    const int64_t status = m_task->taskStatus;
    if (status != QVTransportTaskStatusTransport && status != QVTransportTaskStatusPrepare &&
        status != QVTransportTaskStatusFinish)
        QVTransferCommands::shared().startSingleTransportTask(m_task);
    // The task may already have ended, with no further notification to come.
    follow();
}

void QVTransferTaskJob::follow() {
    if (!isRunning()) return;
    QVTransferCommands &commands = QVTransferCommands::shared();
    const int64_t type = m_task->taskType;
    // Looked up first: a finished task missing from the queue would otherwise be reported as
    // cancelled.
    if (findTask(commands.successDatas(type), m_task->task_id)) return finish(kQVSuccessCode);
    const QVTaskInfoPtr t = findTask(commands.transportDatas(type), m_task->task_id);
    if (!t) return finish(kQVCancelledCode);  // taken off the queue
    m_task = t;
    switch (t->taskStatus) {
        case QVTransportTaskStatusFinish:
            return finish(kQVSuccessCode);
        case QVTransportTaskStatusFail:
            // A failure without a code still needs an error to report.
            return finish(t->taskErrorCode != 0 ? t->taskErrorCode : kQVUnknownErrorCode);
        case QVTransportTaskStatusSameName:
            return finish(kQVNameTakenCode);
        case QVTransportTaskStatusPause:
            return finish(kQVCancelledCode);
        case QVTransportTaskStatusTransport: {
            const qint64 total = t->getTaskTotalBytes();
            // Progress is a fraction: 0.25 of 4000 bytes reports 1000.
            Q_EMIT progress(static_cast<qint64>(t->taskProgress * static_cast<double>(total)), total);
            return;
        }
        default:
            return;  // waiting or preparing: not moving yet
    }
}

// The observers go first, so the pause is not followed as a result.
void QVTransferTaskJob::doKill() {
    m_filesObserver = {};
    m_countObserver = {};
    if (m_task) QVTransferCommands::shared().pauseSingleTask(m_task);
}
