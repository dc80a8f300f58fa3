#include "platform/WorkPool.h"

#include <pthread.h>
#include <sched.h>

#include <QThread>
#include <algorithm>
#include <thread>

#include "platform/Log.h"

namespace plat {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a thread that finished a job stays awake for the next: a request answered on main and
// followed by the next one comes back well within this (the answer's hop plus the caller's work).
constexpr std::chrono::microseconds kWorkSpin{200};
constexpr std::chrono::microseconds kMarkSpin{50};
// A yield that came back this late lost the processor; spinning stops pool-wide for a pause after it
// (WorkPool::noSpinPauseNs).
constexpr std::chrono::microseconds kDescheduled{100};
// A spinner looks for a job every yield (a microsecond or two); one silent for this long is off its
// processor.
constexpr int64_t kStaleSpinNs = 50'000;

int64_t toNs(SteadyClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int64_t nowNs() {
    return toNs(SteadyClock::now());
}

}  // namespace

WorkPool::WorkPool(const char *name, int threads, std::chrono::milliseconds expiry,
                   std::chrono::microseconds spin)
    : m_name(name), m_maxThreads(std::max(1, threads)), m_expiry(expiry), m_spin(spin) {}

WorkPool::~WorkPool() {
    stopThreads(-1);
}

bool WorkPool::stopThreads(int ms) {
    std::vector<std::thread> handles;
    {
        std::unique_lock<std::mutex> lock(m_mu);
        const auto done = [&] { return m_queue.empty() && m_running == 0; };
        if (ms < 0)
            m_changed.wait(lock, done);
        else if (!m_changed.wait_for(lock, std::chrono::milliseconds(ms), done))
            return false;  // a job still runs: its thread cannot be joined now
        m_stopping = true;
        for (Sleeper *s : m_sleepers) {
            s->woken = true;
            ++m_waking;
            s->cv.notify_one();
        }
        m_sleepers.clear();
        m_changed.wait(lock, [&] { return m_threads == 0; });
        handles.swap(m_handles);
        m_ended.clear();
        m_stopping = false;  // a later job starts a thread again
    }
    for (std::thread &t : handles) t.join();
    return true;
}

void WorkPool::joinEnded() {
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        for (const std::thread::id id : m_ended) {
            const auto it = std::find_if(m_handles.begin(), m_handles.end(),
                                         [id](const std::thread &t) { return t.get_id() == id; });
            if (it == m_handles.end()) continue;
            ended.push_back(std::move(*it));
            m_handles.erase(it);
        }
        m_ended.clear();
    }
    for (std::thread &t : ended) t.join();  // each has left its loop: only its exit remains
}

WorkPool &WorkPool::global() {
    static auto *const s = new WorkPool("qv-work", 64, std::chrono::seconds(60), kWorkSpin);  // never freed
    return *s;
}

WorkPool &WorkPool::markLane() {
    static auto *const s = new WorkPool("qv-mark", 4, std::chrono::seconds(60), kMarkSpin);
    return *s;
}

int64_t WorkPool::noSpinPauseNs(int64_t previousPauseNs, int64_t previousUntilNs, int64_t nowNs) {
    // One late yield says little: the thread that finished the job's reply, or a kernel thread, had the
    // processor a moment. Late yields that keep coming as soon as spinning resumes mean an overloaded
    // machine, where the pool should sleep between jobs.
    if (previousPauseNs <= 0 || nowNs - previousUntilNs >= previousPauseNs) return kNoSpinShortestNs;
    return std::min(2 * previousPauseNs, kNoSpinLongestNs);
}

int WorkPool::threadCount() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_threads;
}

void WorkPool::async(std::function<void()> fn) {
    bool reap = false;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        m_queue.push_back(Job{std::move(fn), SteadyClock::now()});
        m_queued.store(static_cast<int>(m_queue.size()), std::memory_order_release);
        dispatchLocked();
        reap = !m_ended.empty();
    }
    if (reap) joinEnded();  // threads that expired are joined by the next caller
}

void WorkPool::dispatchLocked() {
    // Spinning threads and threads already woken take queued jobs themselves; only the jobs beyond them
    // wake a sleeper (the last to sleep) or start a thread.
    const int unclaimed = static_cast<int>(m_queue.size()) - m_spinning - m_waking;
    int wake = unclaimed;
    // Spinners that have not looked for a job lately are off their processors (another thread has it
    // until the yield returns): the jobs they would take wake sleepers too, which may be placed on a free
    // processor. Whichever thread comes first takes a job; the other finds the queue empty.
    if (m_spinning > 0 && nowNs() - m_spinBeatNs.load(std::memory_order_relaxed) > kStaleSpinNs)
        wake = static_cast<int>(m_queue.size()) - m_waking;
    for (int n = 0; n < wake; ++n) {
        if (!m_sleepers.empty()) {
            Sleeper *s = m_sleepers.back();
            m_sleepers.pop_back();
            s->woken = true;
            ++m_waking;
            s->cv.notify_one();  // under the lock: the sleeper's record lives on its stack
            continue;
        }
        // No new thread for the spinners' jobs: they take them once they run again.
        if (n >= unclaimed || m_threads >= m_maxThreads) return;  // running threads take the rest in turn
        try {
            m_handles.emplace_back(&WorkPool::threadMain, this);
        } catch (const std::exception &e) {
            QVF_LOG_ERROR(QStringLiteral("%1: no new thread (%2); the job waits for a running one")
                              .arg(QLatin1String(m_name), QLatin1String(e.what())));
            return;
        }
        ++m_threads;
        ++m_waking;
    }
}

void WorkPool::runJob(Job &job) {
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - job.queued).count();
    if (waited > 1000)
        QVF_LOG_INFO(
            QStringLiteral("job on %1 waited %2 ms to start").arg(QLatin1String(m_name)).arg(waited));
    try {
        job.fn();
    } catch (const std::exception &e) {
        QVF_LOG_ERROR(
            QStringLiteral("job on %1 threw: %2").arg(QLatin1String(m_name), QLatin1String(e.what())));
    } catch (...) {
        QVF_LOG_ERROR(QStringLiteral("job on %1 threw").arg(QLatin1String(m_name)));
    }
    // What the job captured goes here, on the pool's thread, outside the lock.
    job.fn = nullptr;
}

void WorkPool::threadMain() {
    pthread_setname_np(pthread_self(), m_name);
    QThread::currentThread()->setObjectName(QLatin1String(m_name));
    std::unique_lock<std::mutex> lock(m_mu);
    --m_waking;
    for (;;) {
        if (!m_queue.empty()) {
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            m_queued.store(static_cast<int>(m_queue.size()), std::memory_order_release);
            ++m_running;
            lock.unlock();
            runJob(job);
            lock.lock();
            --m_running;
            m_changed.notify_all();
            continue;
        }
        if (m_stopping) break;
        if (m_spin.count() > 0 && nowNs() >= m_noSpinUntilNs.load(std::memory_order_relaxed)) {
            // Awake for the next job a little while; yielding lets the caller run on this processor.
            ++m_spinning;
            m_spinBeatNs.store(nowNs(), std::memory_order_relaxed);  // before a submitter can count it
            lock.unlock();
            auto at = SteadyClock::now();
            const auto until = at + m_spin;
            while (m_queued.load(std::memory_order_acquire) == 0 && !m_stopping.load() && at < until) {
                sched_yield();
                const auto after = SteadyClock::now();
                if (after - at > kDescheduled) {
                    // Another thread had this processor: spinning here only delays whoever needs it.
                    const int64_t now = toNs(after);
                    const int64_t pause = noSpinPauseNs(m_noSpinPauseNs.load(std::memory_order_relaxed),
                                                        m_noSpinUntilNs.load(std::memory_order_relaxed), now);
                    m_noSpinPauseNs.store(pause, std::memory_order_relaxed);
                    m_noSpinUntilNs.store(now + pause, std::memory_order_relaxed);
                    break;
                }
                at = after;
                m_spinBeatNs.store(toNs(after), std::memory_order_relaxed);
            }
            lock.lock();
            --m_spinning;
            if (!m_queue.empty()) continue;
            if (m_stopping) break;
        }
        Sleeper me;
        m_sleepers.push_back(&me);
        me.cv.wait_for(lock, m_expiry, [&] { return me.woken; });
        if (me.woken) {
            --m_waking;
            continue;
        }
        // Expired: nobody holds this record any more once it is out of the list.
        m_sleepers.erase(std::find(m_sleepers.begin(), m_sleepers.end(), &me));
        if (m_queue.empty()) break;
    }
    --m_threads;
    m_ended.push_back(std::this_thread::get_id());
    m_changed.notify_all();
}

bool WorkPool::waitForDone(int ms) {
    std::unique_lock<std::mutex> lock(m_mu);
    const auto done = [&] { return m_queue.empty() && m_running == 0; };
    if (ms < 0) {
        m_changed.wait(lock, done);
        return true;
    }
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), done);
}

QString currentThreadName() {
    const QString name = QThread::currentThread()->objectName();
    if (!name.isEmpty()) return name;
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return QString::fromLatin1(buf);
}

}  // namespace plat
