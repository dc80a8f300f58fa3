/*
 * Limits how many pool threads serve one stream of jobs. async() queues a job and submits a
 * drainer only while fewer than the width are counted; a drainer then loops until the queue is
 * empty. Queue, count and closed flag change under one mutex, but jobs and drops run outside it,
 * so they may call back into the lane.
 */
#include "platform/WorkLane.h"

#include <QString>
#include <algorithm>
#include <exception>
#include <utility>

#include "platform/Log.h"
#include "platform/WorkPool.h"

namespace plat {

namespace {

void runGuarded(const std::function<void()> &fn, const char *what) {
    if (!fn) return;
    try {
        fn();
    } catch (const std::exception &e) {
        QVF_LOG_ERROR(
            QStringLiteral("work lane %1 threw: %2").arg(QLatin1String(what), QLatin1String(e.what())));
    } catch (...) {
        QVF_LOG_ERROR(QStringLiteral("work lane %1 threw").arg(QLatin1String(what)));
    }
}
}  // namespace

std::shared_ptr<WorkLane> WorkLane::create(WorkPool &pool, int width) {
    return std::shared_ptr<WorkLane>(new WorkLane(pool, width));
}

// A width of 0 or less becomes 1; otherwise no drainer would ever start.
WorkLane::WorkLane(WorkPool &pool, int width) : m_pool(pool), m_width(std::max(width, 1)) {}

WorkLane::~WorkLane() {
    // Nothing runs any more (a running job holds the lane): only queued jobs can be left.
    close();
}

void WorkLane::async(int64_t key, std::function<void()> run, std::function<void()> drop) {
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        if (!m_closed) {
            // With width 2 and nothing finished yet, the first two jobs each bring a drainer; the
            // third finds 2 < 2 false and just waits in the queue.
            m_queue.push_back(Job{key, std::move(run), std::move(drop)});
            // Otherwise a thread of the lane takes it when its job ends.
            start = m_running < m_width;
            if (!start) return;
            ++m_running;
        }
    }
    if (start)
        m_pool.async([self = shared_from_this()] { self->drain(); });
    else
        runGuarded(drop, "drop");  // closed
}

void WorkLane::drain() {
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> lock(m_mu);
            if (m_queue.empty()) {
                // Leaving the count in the same locked step as the empty check means a job queued
                // afterwards sees the free place and starts a drainer.
                --m_running;
                return;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        runGuarded(job.run, "job");
    }
}

bool WorkLane::dropQueued(int64_t key) {
    Job job;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        // If a key was queued twice, the earliest job is taken and the other stays.
        auto it = std::find_if(m_queue.begin(), m_queue.end(), [key](const Job &j) { return j.key == key; });
        if (it == m_queue.end()) return false;
        job = std::move(*it);
        m_queue.erase(it);
    }
    runGuarded(job.drop, "drop");
    return true;
}

void WorkLane::close() {
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        m_closed = true;
        dropped.swap(m_queue);
    }
    for (Job &j : dropped) runGuarded(j.drop, "drop");
}

int WorkLane::running() const {
    std::lock_guard<std::mutex> lock(m_mu);
    // Includes drainers submitted to the pool that have not begun yet.
    return m_running;
}

int WorkLane::queued() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return static_cast<int>(m_queue.size());
}

}  // namespace plat
