// One request of the hidden space's lock flow as a job: made from the step that asks for it, its answer
// read on the thread that answered, and its result turned back into the flow's reply. The lock screen and
// the file list's way into the space send the flow's requests through it. A device that leaves it
// unanswered for QVHiddenLockFlow::kRequestTimeoutMs ends it as a device that stopped answering.
#pragma once

#include <cstdint>

#include "hiddenspace/logic/QVHiddenLockFlow.h"
#include "jobs/QVRequestJob.h"

// What the flow reads of an answer besides its code.
struct QVHiddenLockAnswer {
    bool yes = false;  // the switch and password-status replies: on, set
    bool wantsUser = false;
    bool hasUser = false;
    int64_t userId = 0;
    // The details' reply without the details cannot be used.
    int64_t codeFor(int64_t code) const {
        return code == kQVSuccessCode && wantsUser && !hasUser ? kQVNoResponseCode : code;
    }
};

class QVHiddenLockJob final : public QVRequestJob<QVHiddenLockAnswer> {
  public:
    // The step's request (not Request::None).
    explicit QVHiddenLockJob(const QVHiddenLockFlow::Step &step, QObject *parent = nullptr);

    QVHiddenLockFlow::Request request() const { return m_request; }
    // After the result: the flow's next step for this answer (the job's code, a time-out's included).
    QVHiddenLockFlow::Step replyTo(QVHiddenLockFlow &flow) const;

  private:
    QVHiddenLockFlow::Request m_request;
};
