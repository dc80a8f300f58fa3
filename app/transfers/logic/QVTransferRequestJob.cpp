/*
 * Wraps one storage request in a job: starting it sends the request with blocks that feed progress
 * and the final response code back to the job, and killing it cancels what was sent.
 */
#include "transfers/logic/QVTransferRequestJob.h"

QVTransferRequestJob::QVTransferRequestJob(Send send, std::function<int64_t()> refusal,
                                           std::function<void(const QVNasRequestInfoPtr &)> cancel,
                                           bool progress, QObject *parent)
    : QVJob(parent),
      m_send(std::move(send)),
      m_refusal(std::move(refusal)),
      m_cancel(std::move(cancel)),
      m_progress(progress) {
    setTimeoutMs(kTimeoutMs);
}

void QVTransferRequestJob::doStart() {
    // The sender gets a callable block even when progress is off.
    QVNasTransportProgressBlock progress = [](const QVNasRequestInfoPtr &, int32_t, int64_t, int64_t) {};
    if (m_progress) {
        auto report = progressReporter();
        progress = [report](const QVNasRequestInfoPtr &, int32_t, int64_t done, int64_t total) {
            report(done, total);
        };
    }
    const MainPoster run = mainRunner();
    QVTransferRequestJob *self = this;  // touched only in `run`'s work: on main while the job runs
    QVNasCompletionBlock completion = [run, self](const QVNasResponseInfoPtr &r) {
        // Only the code crosses to main; a null response counts as -1.
        const int64_t code = r ? r->responseCode : -1;
        run([self, code] { self->finish(code); });
    };
    m_request = m_send(std::move(progress), std::move(completion));
    // The completion may already have ended the job inside the send call, so a null request counts
    // as a refusal only while the job still runs.
    if (!m_request && isRunning()) finish(m_refusal ? m_refusal() : kQVNoResponseCode);
}

void QVTransferRequestJob::doKill() {
    if (m_cancel && m_request) m_cancel(m_request);
}
