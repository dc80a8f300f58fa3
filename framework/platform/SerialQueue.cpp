/*
 * Turns a shared pool into an ordered queue: post() appends to a list and, when no drainer is
 * active, submits one pool job that empties it. The list and the draining flag share one mutex. A
 * thread-local pointer to the state tells a job which queue it runs in, so the waiting calls never
 * block on themselves.
 */
#include "platform/SerialQueue.h"

#include <chrono>
#include <condition_variable>

#include "platform/WorkPool.h"

namespace plat {

namespace {
thread_local const void *t_current = nullptr;  // the state of the queue whose job this thread runs
}

SerialQueue::SerialQueue(WorkPool *pool)
    : m_pool(pool ? *pool : WorkPool::global()), m_state(std::make_shared<State>()) {}

void SerialQueue::post(std::function<void()> fn) {
    const std::shared_ptr<State> s = m_state;
    {
        std::lock_guard lock(s->mu);
        s->jobs.push_back(std::move(fn));
        // The drainer clears this flag under the same lock that shows it an empty list, so a job
        // is either seen by it or starts a new one.
        if (s->draining) return;
        s->draining = true;
    }
    m_pool.async([s] { run(s); });
}

void SerialQueue::run(const std::shared_ptr<State> &s) {
    const void *const outer = t_current;
    t_current = s.get();
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(s->mu);
            if (s->jobs.empty()) {
                s->draining = false;
                break;
            }
            job = std::move(s->jobs.front());
            s->jobs.pop_front();
        }
        try {
            job();
        } catch (...) {  // a job's failure is its own; the queue goes on
        }
    }
    t_current = outer;
}

bool SerialQueue::isCurrent() const {
    return t_current == m_state.get();
}

namespace {
struct Mark {
    std::mutex mu;
    std::condition_variable cv;
    bool reached = false;
    void set() {
        std::lock_guard lock(mu);
        reached = true;
        cv.notify_all();
    }
};
}  // namespace

void SerialQueue::runAndWait(const std::function<void()> &fn) {
    if (isCurrent()) {
        fn();
        return;
    }
    auto mark = std::make_shared<Mark>();
    // Capturing fn by reference holds because the caller stays below until set(), which is reached
    // even after a throw.
    post([mark, &fn] {
        try {
            fn();
        } catch (...) {
        }
        mark->set();
    });
    std::unique_lock lock(mark->mu);
    mark->cv.wait(lock, [&] { return mark->reached; });
}

bool SerialQueue::drain(int ms) {
    if (isCurrent()) return false;
    auto mark = std::make_shared<Mark>();
    // Shared ownership lets the marker run after a timeout.
    post([mark] { mark->set(); });
    std::unique_lock lock(mark->mu);
    return mark->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return mark->reached; });
}

}  // namespace plat
