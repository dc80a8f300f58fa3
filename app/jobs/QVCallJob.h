// A job whose work is one call given when it is made: work that runs on a worker, on a lane or through a
// service whose answer comes on main, without a hand-written hop back. On start the work gets `done`, which
// may be called once from any thread, also after the job is gone:
//  - on main while the job runs, the job ends at once (no second turn of the main loop);
//  - on another thread, the end is handed to main and dropped there if the job ended meanwhile;
//  - after the job's end (a kill, a time-out), nothing happens.
// What the work computes travels in the caller's own state (a shared record filled before `done`); `code`
// becomes the job's result code. A kill runs `cancel` (if any) on main.
#pragma once

#include <functional>

#include "jobs/QVJob.h"

class QVCallJob : public QVJob {
    Q_OBJECT
  public:
    using Done = std::function<void(int64_t code)>;
    using Work = std::function<void(Done done)>;

    explicit QVCallJob(Work work, std::function<void()> cancel = {}, QObject *parent = nullptr);

  protected:
    void doStart() override;
    void doKill() override;

  private:
    Work m_work;
    std::function<void()> m_cancel;
};
