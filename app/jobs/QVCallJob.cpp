#include "jobs/QVCallJob.h"

#include <atomic>
#include <memory>

QVCallJob::QVCallJob(Work work, std::function<void()> cancel, QObject *parent)
    : QVJob(parent), m_work(std::move(work)), m_cancel(std::move(cancel)) {}

void QVCallJob::doStart() {
    const MainPoster run = mainRunner();
    QVCallJob *self = this;  // touched only in `run`'s work, which runs on main while the job runs
    // Once: a second call of `done` is ignored wherever it comes from.
    auto called = std::make_shared<std::atomic<bool>>(false);
    Done done = [run, self, called](int64_t code) {
        if (called->exchange(true)) return;
        run([self, code] { self->finish(code); });
    };
    if (m_work) m_work(std::move(done));
}

void QVCallJob::doKill() {
    if (m_cancel) m_cancel();
}
