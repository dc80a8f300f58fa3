// A serial lane over the global work pool: jobs run one at a time, in the order given, on whichever pool
// thread drains the lane; no thread of its own and nothing the caller waits on.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QVSerialLane final {
  public:
    QVSerialLane();
    QVSerialLane(const QVSerialLane &) = delete;
    QVSerialLane &operator=(const QVSerialLane &) = delete;

    // Queues `fn` behind the jobs already given. Any thread.
    void async(std::function<void()> fn);
    // Waits until every job given so far has run (tests and shutdown); false after `ms`.
    bool waitForDone(int ms);

  private:
    struct State {
        std::mutex mu;
        std::deque<std::function<void()>> jobs;
        bool draining = false;  // a pool job is running the queue
    };
    static void drain(const std::shared_ptr<State> &s);
    std::shared_ptr<State> m_state;  // shared with the draining job, so the lane may go first
};
