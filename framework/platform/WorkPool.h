// The work pools: the global one (64 threads named "qv-work", for jobs that block in the device SDK) and a
// small lane of 4 threads ("qv-mark") for jobs that only mark state, such as cancels, so that they never
// queue behind the work they cancel.
//
// A thread that has finished a job stays awake for a short while (its spin) and takes the next job
// without being woken; after that it sleeps on a wake-up of its own. The thread that slept last is woken
// first, so that a steady stream of requests keeps landing on the same few warm threads. A spin that
// loses its processor (the machine has more runnable threads than processors) stops, and the pool sleeps
// between jobs for a while: there a woken thread is placed on a free processor, a spinning one is not. The
// while is short after a lone loss (a thread that shared the processor for a moment) and doubles while
// losses recur right after it, up to a ceiling. A job queued while the spinning threads are off their
// processors also wakes a sleeping thread; the first of them to run takes it.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

class WorkPool final {
  public:
    static WorkPool &global();    // 64 threads, expiry 60 s
    static WorkPool &markLane();  // 4 threads

    // A pool of its own (tests): at most `threads` threads, each ending after `expiry` without work; a
    // finished job's thread looks for the next one for `spin` before it sleeps. The destructor waits
    // for the queued jobs and the threads.
    WorkPool(const char *name, int threads, std::chrono::milliseconds expiry, std::chrono::microseconds spin);
    ~WorkPool();
    WorkPool(const WorkPool &) = delete;
    WorkPool &operator=(const WorkPool &) = delete;

    // Runs `fn` on a thread of the pool, jobs starting in the order given. A job that waited over 1 s to
    // start is logged when it starts. No exception leaves a job.
    void async(std::function<void()> fn);
    // Waits until every queued job has run (tests and shutdown); false after `ms`.
    bool waitForDone(int ms);
    int maxThreadCount() const { return m_maxThreads; }
    const char *name() const { return m_name; }
    // Threads alive now (started and not yet expired).
    int threadCount() const;
    // Waits until every queued job has run, then ends the pool's threads and joins them (shutdown, before
    // main returns); false, with nothing ended, when a job still runs after `ms` (-1: no bound). A job
    // given afterwards starts a thread again.
    bool stopThreads(int ms);

    // How long the pool stops spinning after a spin lost its processor at `nowNs`, given the previous
    // stop (its length and end, 0 for none): the shortest stop after a lone loss, twice the previous one
    // (at most the longest) when the loss came within the previous stop's length of its end.
    static int64_t noSpinPauseNs(int64_t previousPauseNs, int64_t previousUntilNs, int64_t nowNs);
    static constexpr int64_t kNoSpinShortestNs = 2'000'000;
    static constexpr int64_t kNoSpinLongestNs = 50'000'000;

  private:
    struct Job {
        std::function<void()> fn;
        std::chrono::steady_clock::time_point queued;
    };
    struct Sleeper {
        std::condition_variable cv;
        bool woken = false;
    };
    void threadMain();
    // Under m_mu: wakes a sleeping thread or starts one when the queued jobs outnumber the threads about
    // to take them.
    void dispatchLocked();
    void runJob(Job &job);
    // Joins the threads that expired (outside the lock).
    void joinEnded();

    const char *m_name;
    const int m_maxThreads;
    const std::chrono::milliseconds m_expiry;
    const std::chrono::microseconds m_spin;

    mutable std::mutex m_mu;
    std::condition_variable m_changed;  // a job ended or a thread left (waitForDone, destructor)
    std::deque<Job> m_queue;
    std::atomic<int> m_queued{0};          // m_queue.size(), read by spinning threads without the lock
    std::vector<Sleeper *> m_sleepers;     // the last to sleep at the back
    std::vector<std::thread> m_handles;    // every thread started and not yet joined
    std::vector<std::thread::id> m_ended;  // threads that left their loop, to be joined
    int m_threads = 0;                     // alive
    int m_running = 0;                     // in a job
    int m_spinning = 0;                    // awake between jobs, looking for the next
    int m_waking = 0;                      // woken or just started, not yet looking
    std::atomic<bool> m_stopping{false};
    // Steady-clock time before which threads do not spin, and the length of that stop. Written by the
    // spinning thread whose yield came back late; a lost update between two such threads only shortens
    // one stop.
    std::atomic<int64_t> m_noSpinUntilNs{0};
    std::atomic<int64_t> m_noSpinPauseNs{0};
    std::atomic<int64_t> m_spinBeatNs{0};  // when a spinning thread last looked for a job
};

// The name of the calling thread as the pools set it ("qv-work", "qv-mark"), else its object name.
QString currentThreadName();

}  // namespace plat
