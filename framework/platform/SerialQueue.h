// A serial queue over a work pool: jobs run one at a time, in the order they were posted (from any thread),
// on whichever pool thread drains the queue; it has no thread of its own.
//
// Contract:
// - post() never blocks on the jobs: the caller only takes the queue's short list lock.
// - Jobs posted by one thread run in that thread's order; a job sees every effect of the jobs before it.
// - A job's exception is its own: it is dropped and the queue goes on.
// - runAndWait() runs a job behind the others and returns when it has run; called from a job of the same
//   queue it runs at once (a queue never waits for itself).
// - drain() waits until every job posted so far has run (shutdown, tests).
// - Destroying the queue does not wait: the jobs already posted still run, in order, on the pool.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace plat {

class WorkPool;

class SerialQueue final {
  public:
    // Over `pool` (null: WorkPool::global()); the pool outlives the jobs posted.
    explicit SerialQueue(WorkPool *pool = nullptr);
    ~SerialQueue() = default;
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    void post(std::function<void()> fn);
    void runAndWait(const std::function<void()> &fn);
    // False after `ms`, or at once when called from a job of this queue.
    bool drain(int ms);
    // True inside a job of this queue.
    bool isCurrent() const;

  private:
    struct State {
        std::mutex mu;
        std::deque<std::function<void()>> jobs;
        bool draining = false;  // a pool job is running the queue
    };
    static void run(const std::shared_ptr<State> &s);
    WorkPool &m_pool;
    std::shared_ptr<State> m_state;  // shared with the draining job, so the queue may go first
};

}  // namespace plat
