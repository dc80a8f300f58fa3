/*
 * Exercises the queue's ordering, mutual exclusion, waiting, exception handling and destruction.
 * Where pending work matters, a latch parks the drainer inside one job, so the jobs posted behind
 * it cannot start until the test opens the gate. Results are read after a wait on the queue or its
 * pool.
 */
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/WorkPool.h"

namespace {
// Holds a queue's current job until opened.
struct Latch {
    std::promise<void> opened;
    std::shared_future<void> gate = opened.get_future().share();
    std::promise<void> entered;
    std::shared_future<void> held = entered.get_future().share();
    // Good for one run, since a second set_value() on the same promise throws; the latch must
    // outlive the job.
    std::function<void()> job() {
        return [this] {
            entered.set_value();
            gate.wait();
        };
    }
};
}  // namespace

TEST(SerialQueue, JobsRunOneAtATimeInOrderFromEveryThread) {
    plat::SerialQueue q;
    constexpr int kThreads = 6, kEach = 400;
    std::mutex mu;
    // Order is only defined within one posting thread, as the posters interleave freely.
    std::vector<std::vector<int>> seen(kThreads);  // per poster, in running order
    std::atomic<int> inside{0}, overlaps{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                q.post([&, t, i] {
                    // fetch_add returns the previous count, so anything but 0 means another job
                    // was still inside.
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    {
                        std::lock_guard lock(mu);
                        seen[t].push_back(i);
                    }
                    inside.fetch_sub(1);
                });
        });
    for (auto &p : posters) p.join();
    // With the posters joined, all 6 * 400 = 2400 jobs are ahead of drain's marker.
    ASSERT_TRUE(q.drain(10000));
    EXPECT_EQ(overlaps.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[t][i], i);
    }
}

TEST(SerialQueue, DrainWaitsForWhatWasPostedAndTimesOutBehindAHeldJob) {
    plat::SerialQueue q;
    Latch latch;
    std::atomic<int> after{0};
    q.post(latch.job());
    for (int i = 0; i < 10; ++i) q.post([&] { ++after; });
    latch.held.wait();
    EXPECT_FALSE(q.drain(20));  // the held job keeps the rest back
    EXPECT_EQ(after.load(), 0);
    latch.opened.set_value();
    ASSERT_TRUE(q.drain(10000));
    EXPECT_EQ(after.load(), 10);
}

TEST(SerialQueue, RunAndWaitRunsBehindTheOthersAndInlineFromItsOwnJob) {
    plat::SerialQueue q;
    std::vector<int> order;
    q.post([&] { order.push_back(1); });
    // The vector needs no mutex: jobs follow one another, and this call returns after its job has
    // run.
    q.runAndWait([&] {
        order.push_back(2);
        EXPECT_TRUE(q.isCurrent());
        q.runAndWait([&] { order.push_back(3); });  // inline: no wait on itself
        EXPECT_FALSE(q.drain(10));
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(q.isCurrent());
}

TEST(SerialQueue, AThrowingJobDoesNotStopTheQueue) {
    plat::SerialQueue q;
    std::atomic<bool> ran{false};
    q.post([] { throw std::runtime_error("job failed"); });
    q.post([&] { ran = true; });
    ASSERT_TRUE(q.drain(10000));
    EXPECT_TRUE(ran);
}

TEST(SerialQueue, DestroyedWithWorkPendingStillRunsItInOrder) {
    // A pool of its own lets waitForDone() stand in for drain() once the queue is gone; two
    // threads leave room for jobs to overlap if they were not serialized.
    plat::WorkPool pool("qv-test-serial", 2, std::chrono::milliseconds(1000), std::chrono::microseconds(0));
    Latch latch;
    std::mutex mu;
    std::vector<int> order;
    {
        plat::SerialQueue q(&pool);
        q.post(latch.job());
        for (int i = 0; i < 5; ++i)
            q.post([&, i] {
                std::lock_guard lock(mu);
                order.push_back(i);
            });
        latch.held.wait();
    }  // gone, its jobs held and queued
    // The drainer still owns the queue's state, so opening the gate lets it go on to the five
    // jobs.
    latch.opened.set_value();
    ASSERT_TRUE(pool.waitForDone(10000));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}
