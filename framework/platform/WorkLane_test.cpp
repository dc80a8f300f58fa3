// The work lane on pools of the tests' own: order and width, the next job taken by the thread whose job
// ended, a job taken back before it started, a close with jobs queued, and the scope.
#include "platform/WorkLane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "platform/WorkPool.h"

using namespace std::chrono_literals;

namespace {

// Jobs that wait at a gate until the test opens it, and what ran where.
struct Board {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
    int maxAtOnce = 0;
    int atOnce = 0;
    std::vector<int> ran, dropped;
    std::vector<std::thread::id> threads;
    std::vector<std::thread::id> dropThreads;

    std::function<void()> job(int n, bool gated) {
        return [this, n, gated] {
            std::unique_lock<std::mutex> l(mu);
            ++atOnce;
            maxAtOnce = std::max(maxAtOnce, atOnce);
            ran.push_back(n);
            threads.push_back(std::this_thread::get_id());
            if (gated) {
                ++waiting;
                cv.notify_all();
                cv.wait(l, [&] { return open; });
                --waiting;
            }
            --atOnce;
            cv.notify_all();
        };
    }
    std::function<void()> drop(int n) {
        return [this, n] {
            std::lock_guard<std::mutex> l(mu);
            dropped.push_back(n);
            dropThreads.push_back(std::this_thread::get_id());
        };
    }
    bool waitWaiting(int n) {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, 10s, [&] { return waiting >= n; });
    }
    bool waitRan(size_t n) {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, 10s, [&] { return ran.size() >= n && atOnce == 0; });
    }
    void release() {
        std::lock_guard<std::mutex> l(mu);
        open = true;
        cv.notify_all();
    }
};

}  // namespace

TEST(WorkLane, RunsEveryJobOnceAtMostWidthAtOnce) {
    plat::WorkPool pool("t-lane", 8, 60s, 0us);
    auto lane = plat::WorkLane::create(pool, 2);
    Board b;
    for (int i = 0; i < 6; ++i) lane->async(i, b.job(i, true), b.drop(i));
    ASSERT_TRUE(b.waitWaiting(2));
    EXPECT_EQ(lane->running(), 2);
    EXPECT_EQ(lane->queued(), 4);  // the other four wait in the lane, not on the pool
    b.release();
    ASSERT_TRUE(b.waitRan(6));
    ASSERT_TRUE(pool.waitForDone(10000));
    // Started in order; two that start together may reach the board either way round.
    std::vector<int> ran = b.ran;
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_LE(b.maxAtOnce, 2);
    EXPECT_TRUE(b.dropped.empty());
    EXPECT_EQ(lane->running(), 0);
}

TEST(WorkLane, TheThreadWhoseJobEndedTakesTheNextAtOnceInOrder) {
    // Width 1 on a pool of eight threads: every job runs on the thread of the first, which takes the next
    // one itself instead of handing it to the pool (a new pool job could land on any of its threads).
    plat::WorkPool pool("t-lane", 8, 60s, 0us);
    auto lane = plat::WorkLane::create(pool, 1);
    Board b;
    lane->async(0, b.job(0, true), b.drop(0));
    ASSERT_TRUE(b.waitWaiting(1));
    for (int i = 1; i < 20; ++i) lane->async(i, b.job(i, false), b.drop(i));
    EXPECT_EQ(lane->queued(), 19);
    b.release();
    ASSERT_TRUE(b.waitRan(20));
    ASSERT_TRUE(pool.waitForDone(10000));
    std::vector<int> order(20);
    std::iota(order.begin(), order.end(), 0);
    EXPECT_EQ(b.ran, order);
    EXPECT_EQ(std::set<std::thread::id>(b.threads.begin(), b.threads.end()).size(), 1u);
    EXPECT_NE(b.threads.front(), std::this_thread::get_id());
}

TEST(WorkLane, AJobTakenBackBeforeItStartedDropsInsteadAndNeverRuns) {
    plat::WorkPool pool("t-lane", 8, 60s, 0us);
    auto lane = plat::WorkLane::create(pool, 1);
    Board b;
    lane->async(1, b.job(1, true), b.drop(1));
    ASSERT_TRUE(b.waitWaiting(1));
    lane->async(2, b.job(2, false), b.drop(2));
    lane->async(3, b.job(3, false), b.drop(3));
    EXPECT_TRUE(lane->dropQueued(2));
    EXPECT_FALSE(lane->dropQueued(2));  // gone
    EXPECT_FALSE(lane->dropQueued(1));  // running: left to its own cancel
    EXPECT_EQ(b.dropped, std::vector<int>{2});
    EXPECT_EQ(b.dropThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
    b.release();
    ASSERT_TRUE(b.waitRan(2));
    ASSERT_TRUE(pool.waitForDone(10000));
    EXPECT_EQ(b.ran, (std::vector<int>{1, 3}));
}

TEST(WorkLane, ACloseDropsEveryQueuedJobAndEveryLaterOneWhileTheRunningOnesEnd) {
    plat::WorkPool pool("t-lane", 8, 60s, 0us);
    auto lane = plat::WorkLane::create(pool, 2);
    Board b;
    for (int i = 0; i < 5; ++i) lane->async(i, b.job(i, true), b.drop(i));
    ASSERT_TRUE(b.waitWaiting(2));
    lane->close();
    EXPECT_EQ(lane->queued(), 0);
    EXPECT_EQ(b.dropped, (std::vector<int>{2, 3, 4}));  // in order, here
    lane->async(5, b.job(5, false), b.drop(5));
    EXPECT_EQ(b.dropped, (std::vector<int>{2, 3, 4, 5}));
    b.release();
    ASSERT_TRUE(b.waitRan(2));
    ASSERT_TRUE(pool.waitForDone(10000));
    // The two running jobs were released together: either may end first.
    std::vector<int> ran = b.ran;
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));
    EXPECT_EQ(lane->running(), 0);
}

TEST(WorkLane, ALaneLetGoWhileItsJobRunsStillRunsWhatItHoldsQueued) {
    plat::WorkPool pool("t-lane", 4, 60s, 0us);
    Board b;
    {
        auto lane = plat::WorkLane::create(pool, 1);
        lane->async(0, b.job(0, true), b.drop(0));
        ASSERT_TRUE(b.waitWaiting(1));
        lane->async(1, b.job(1, false), b.drop(1));
        std::weak_ptr<plat::WorkLane> weak = lane;
        lane.reset();
        EXPECT_FALSE(weak.expired());  // the running job holds it
        b.release();
        ASSERT_TRUE(b.waitRan(2));  // the job queued runs: the lane was not closed
    }
    ASSERT_TRUE(pool.waitForDone(10000));
    EXPECT_EQ(b.ran, (std::vector<int>{0, 1}));
}
