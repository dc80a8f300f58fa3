// A lane on a work pool: at most `width` of its jobs run at once, started in the order given. A job that
// ends takes the lane's next one on its own thread at once: no trip through the pool's queue and no wake,
// so a caller that is late (main, busy or without a processor) does not hold the lane's stream up. A job
// still queued can be taken back by its key, or every one at a close: its `drop` then runs instead, on the
// thread that took it back. The pool's threads hold the lane while they run its jobs.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace plat {

class WorkPool;

class WorkLane final : public std::enable_shared_from_this<WorkLane> {
  public:
    static std::shared_ptr<WorkLane> create(WorkPool &pool, int width);
    ~WorkLane();
    WorkLane(const WorkLane &) = delete;
    WorkLane &operator=(const WorkLane &) = delete;

    // Queues `run` under `key`; after a close `drop` runs at once instead, on this thread. No exception
    // leaves a job.
    void async(int64_t key, std::function<void()> run, std::function<void()> drop);
    // Takes the job of `key` back when it has not started: its drop runs here and true is answered.
    bool dropQueued(int64_t key);
    // Drops every queued job (their drops run here, in order) and every later one; jobs running go on.
    void close();
    int width() const { return m_width; }
    int running() const;
    int queued() const;

  private:
    WorkLane(WorkPool &pool, int width);
    struct Job {
        int64_t key = 0;
        std::function<void()> run;
        std::function<void()> drop;
    };
    // On a pool thread: runs queued jobs until none is left.
    void drain();

    WorkPool &m_pool;
    const int m_width;
    mutable std::mutex m_mu;
    std::deque<Job> m_queue;
    int m_running = 0;  // pool threads draining the lane
    bool m_closed = false;
};

}  // namespace plat
