// One transfer task seen as a job, for windows that want one life cycle for everything they start: the
// scheduler's runner moves the task exactly as it does without this; the job follows the task through the
// scheduler's notifications. Progress is the task's bytes done of its total while it moves; the one result
// comes when it ends: success once its record is among the finished ones, the task's error code when it
// failed, kQVNameTakenCode when it stopped on a name at the target, cancelled when it was paused or taken
// off the queue. start() asks the scheduler to start a task that is not moving; kill() pauses it, as its
// pause button does.
#pragma once

#include "jobs/QVJob.h"
#include "platform/NotificationCenter.h"
#include "transfers/logic/QVTaskInfo.h"

class QVTransferTaskJob final : public QVJob {
  public:
    explicit QVTransferTaskJob(QVTaskInfoPtr task, QObject *parent = nullptr);

    const QVTaskInfoPtr &task() const { return m_task; }

  protected:
    void doStart() override;
    void doKill() override;

  private:
    // Where the task stands in the scheduler's lists now.
    void follow();

    QVTaskInfoPtr m_task;
    plat::ObserverToken m_filesObserver, m_countObserver;
};
