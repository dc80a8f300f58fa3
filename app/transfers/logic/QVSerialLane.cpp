/*
 * Jobs wait in a shared state whose draining flag admits one pool job at a time: async raises it
 * when it starts a drain, and drain lowers it once the queue is empty.
 */
#include "transfers/logic/QVSerialLane.h"

#include <chrono>
#include <condition_variable>

#include "platform/WorkPool.h"

QVSerialLane::QVSerialLane() : m_state(std::make_shared<State>()) {}

void QVSerialLane::async(std::function<void()> fn) {
    const std::shared_ptr<State> s = m_state;
    {
        std::lock_guard lock(s->mu);
        s->jobs.push_back(std::move(fn));
        if (s->draining) return;
        s->draining = true;
    }
    plat::WorkPool::global().async([s] { drain(s); });
}

void QVSerialLane::drain(const std::shared_ptr<State> &s) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(s->mu);
            if (s->jobs.empty()) {
                // Lowered under the lock that saw the queue empty, so a job queued right after
                // starts a new drain instead of being stranded.
                s->draining = false;
                return;
            }
            job = std::move(s->jobs.front());
            s->jobs.pop_front();
        }
        try {
            // Run with the mutex released, so a job may itself call async on this lane.
            job();
        } catch (...) {  // a job's failure is its own; the lane goes on
        }
    }
}

bool QVSerialLane::waitForDone(int ms) {
    struct Mark {
        std::mutex mu;
        std::condition_variable cv;
        bool reached = false;
    };
    // Shared, since after a timeout the queued job still runs and touches it.
    auto mark = std::make_shared<Mark>();
    async([mark] {
        std::lock_guard lock(mark->mu);
        mark->reached = true;
        mark->cv.notify_all();
    });
    std::unique_lock lock(mark->mu);
    return mark->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return mark->reached; });
}
