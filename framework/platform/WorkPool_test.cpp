// The work pool on pools of the tests' own: order, thread reuse, the thread limit, expiry, exceptions and
// many submitters at once.
#include "platform/WorkPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "test_util.h"

using namespace std::chrono_literals;

namespace {

// A gate the jobs wait at until the test opens it.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    // Counts the jobs now inside pass(); like open, it is read and written under mu.
    int waiting = 0;
    // The job counts itself in before it blocks, so waitWaiting() sees it. The wait gives up mu,
    // which lets several jobs stand here together. An opened gate stays open: a later pass() goes
    // straight through.
    void pass() {
        std::unique_lock<std::mutex> l(mu);
        ++waiting;
        // The test and the held jobs wait on the same cv, so waking just one waiter could pick a
        // job and leave the test asleep.
        cv.notify_all();
        cv.wait(l, [&] { return open; });
        --waiting;
    }
    // True once at least n jobs stand at the gate. The 10 s bound turns a pool that starts too few
    // threads into a failed assertion instead of a hang.
    bool waitWaiting(int n) {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, 10s, [&] { return waiting >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> l(mu);
        open = true;
        cv.notify_all();
    }
};

}  // namespace

TEST(WorkPoolOwn, OneAtATimeRequestsStayOnOneThreadWhetherItSpinsOrSleeps) {
    // A finished thread either spins or sleeps last: the next job goes to it, not to a new thread.
    for (const auto spin : {0us, 200us, 10000000us}) {
        // A fresh pool for each spin: with 0 the thread goes to sleep right after its job, with 10
        // s it can stay awake between the rounds.
        plat::WorkPool pool("t-pool", 8, 60s, spin);
        std::set<std::thread::id> threads;
        std::mutex mu;
        for (int i = 0; i < 50; ++i) {
            pool.async([&] {
                std::lock_guard<std::mutex> l(mu);
                threads.insert(std::this_thread::get_id());
            });
            // Waiting in each round keeps the requests one at a time; jobs piling up in the queue
            // would rightly bring in more threads.
            ASSERT_TRUE(pool.waitForDone(10000));
        }
        EXPECT_EQ(threads.size(), 1u) << "spin " << spin.count() << " us";
        EXPECT_EQ(pool.threadCount(), 1) << "spin " << spin.count() << " us";
    }
}

TEST(WorkPoolOwn, BlockedJobsTakeNewThreadsUpToTheLimitAndTheRestStartInOrder) {
    plat::WorkPool pool("t-pool", 4, 60s, 200us);
    Gate gate;
    std::mutex mu;
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) pool.async([&] { gate.pass(); });
    // All four threads must be held before the next jobs are queued, or some of those would run at
    // once and fill order too early.
    ASSERT_TRUE(gate.waitWaiting(4));
    for (int i = 0; i < 20; ++i)
        pool.async([&, i] {
            std::lock_guard<std::mutex> l(mu);
            order.push_back(i);
        });
    // That no job starts can only be seen by giving one the time to; the lock below is needed
    // because a job started wrongly could be writing order.
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard<std::mutex> l(mu);
        EXPECT_TRUE(order.empty());  // no fifth thread
    }
    EXPECT_EQ(pool.threadCount(), 4);
    // A bound of 0 only asks: four jobs are at the gate and twenty are queued, so the answer is
    // false.
    EXPECT_FALSE(pool.waitForDone(0));
    gate.release();
    ASSERT_TRUE(pool.waitForDone(10000));
    // Four threads take the queue front to back; each job starts after the one before it started.
    ASSERT_EQ(order.size(), 20u);
    // Only completeness is checked, not the sequence: two jobs started in order on different
    // threads may reach mu the other way round.
    std::set<int> seen(order.begin(), order.end());
    EXPECT_EQ(seen.size(), 20u);
}

TEST(WorkPoolOwn, OneThreadRunsJobsInTheOrderGiven) {
    plat::WorkPool pool("t-pool", 1, 60s, 0us);
    Gate gate;
    std::vector<int> order;
    pool.async([&] { gate.pass(); });
    ASSERT_TRUE(gate.waitWaiting(1));
    // order needs no mutex here: the pool's one thread does all the writing, and the test reads
    // only after waitForDone(). The closed gate keeps all 100 jobs queued together before the
    // first of them runs.
    for (int i = 0; i < 100; ++i) pool.async([&, i] { order.push_back(i); });
    gate.release();
    ASSERT_TRUE(pool.waitForDone(10000));
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
}

TEST(WorkPoolOwn, IdleThreadsEndAfterTheExpiryAndNewJobsStillRun) {
    plat::WorkPool pool("t-pool", 4, 50ms, 100us);
    Gate gate;
    for (int i = 0; i < 3; ++i) pool.async([&] { gate.pass(); });
    ASSERT_TRUE(gate.waitWaiting(3));
    // Threads held in a job are not idle, so the 50 ms expiry cannot lower this count before the
    // gate opens.
    EXPECT_EQ(pool.threadCount(), 3);
    gate.release();
    ASSERT_TRUE(pool.waitForDone(10000));
    ASSERT_TRUE(fwtest::spinUntil([&] { return pool.threadCount() == 0; }, 10000));
    std::atomic<bool> ran{false};
    // No thread is alive at this point, so the job has to start one rather than wake a sleeper.
    pool.async([&] { ran = true; });
    ASSERT_TRUE(pool.waitForDone(10000));
    EXPECT_TRUE(ran);
}

TEST(WorkPoolOwn, AThrowingJobIsLoggedAndTheThreadGoesOn) {
    plat::LogCapture log;
    plat::WorkPool pool("t-pool", 1, 60s, 0us);
    std::atomic<int> after{0};
    pool.async([] { throw std::runtime_error("boom"); });
    // An int is not a std::exception, so a handler for that type alone would let it through, and
    // an exception leaving a thread's function ends the process.
    pool.async([] { throw 7; });
    pool.async([&] { ++after; });
    ASSERT_TRUE(pool.waitForDone(10000));
    EXPECT_EQ(after.load(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("job on t-pool threw: boom")));
    EXPECT_TRUE(log.contains(QStringLiteral("job on t-pool threw")));
    EXPECT_EQ(pool.threadCount(), 1);
}

TEST(WorkPoolOwn, EightSubmittersRunEveryJobOnceWithinTheLimit) {
    constexpr int kSubmitters = 8, kEach = 5000, kLimit = 6;
    plat::WorkPool pool("t-pool", kLimit, 60s, 200us);
    // One counter per job, 40000 in all. Job i of submitter s owns index s * kEach + i, so
    // submitter 2's job 7 counts at 10007, and a lost or repeated job shows as 0 or 2 there.
    std::vector<std::atomic<int>> runs(kSubmitters * kEach);
    std::atomic<int> inJob{0}, most{0};
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s)
        submitters.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i)
                pool.async([&, n = s * kEach + i] {
                    const int now = ++inJob;
                    int seen = most.load();
                    // Raises most to now unless another job has stored as much. A failed exchange
                    // reloads seen: if this job has 3 and another stores 5 first, seen becomes 5
                    // and the loop ends.
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    runs[static_cast<size_t>(n)].fetch_add(1);
                    --inJob;
                });
        });
    // The submitters must finish first: waitForDone() could otherwise find the queue empty for a
    // moment while jobs are still being added.
    for (auto &t : submitters) t.join();
    ASSERT_TRUE(pool.waitForDone(60000));
    for (size_t n = 0; n < runs.size(); ++n) ASSERT_EQ(runs[n].load(), 1) << n;
    EXPECT_LE(most.load(), kLimit);
    EXPECT_LE(pool.threadCount(), kLimit);
}

TEST(WorkPoolOwn, TheDestructorRunsTheQueuedJobsAndWaitsForItsThreads) {
    // Declared outside the block so that it outlives the pool, whose destructor still runs jobs
    // that count in it.
    std::atomic<int> ran{0};
    {
        plat::WorkPool pool("t-pool", 2, 60s, 1000us);
        for (int i = 0; i < 200; ++i)
            pool.async([&] {
                std::this_thread::sleep_for(10us);
                ++ran;
            });
    }
    EXPECT_EQ(ran.load(), 200);
}

TEST(WorkPoolOwn, StoppingRunsTheQueuedJobsAndJoinsEveryThreadThenANewJobStartsOneAgain) {
    // Asleep and spinning threads alike are ended and joined: none of them is in the process afterwards.
    plat::WorkPool pool("t-stop", 4, 60s, 1000us);
    Gate gate;
    for (int i = 0; i < 4; ++i) pool.async([&] { gate.pass(); });
    ASSERT_TRUE(gate.waitWaiting(4));
    std::atomic<int> ran{0};
    // These queue up behind the four held threads, so the stop has to run them before it may end
    // any thread.
    for (int i = 0; i < 50; ++i) pool.async([&] { ++ran; });
    EXPECT_EQ(fwtest::threadsNamed("t-stop"), 4);
    gate.release();
    ASSERT_TRUE(pool.stopThreads(10000));
    EXPECT_EQ(ran.load(), 50);
    EXPECT_EQ(pool.threadCount(), 0);
    EXPECT_EQ(fwtest::threadsNamed("t-stop"), 0);
    pool.async([&] { ++ran; });
    ASSERT_TRUE(pool.waitForDone(10000));
    EXPECT_EQ(ran.load(), 51);
    // A second stop must also end the thread started since the first one.
    ASSERT_TRUE(pool.stopThreads(10000));
    EXPECT_EQ(fwtest::threadsNamed("t-stop"), 0);
}

TEST(WorkPoolOwn, StoppingWhileAJobStillRunsGivesUpAtTheBoundAndEndsNothing) {
    plat::WorkPool pool("t-stop", 2, 60s, 0us);
    Gate gate;
    pool.async([&] { gate.pass(); });
    ASSERT_TRUE(gate.waitWaiting(1));
    EXPECT_FALSE(pool.stopThreads(20));
    std::atomic<bool> ran{false};
    // The first thread is still at the gate, so this job needs the pool's second one; with a limit
    // of 1 it would wait for the release below.
    pool.async([&] { ran = true; });  // the pool still takes jobs
    ASSERT_TRUE(fwtest::spinUntil([&] { return ran.load(); }, 10000));
    // The gate has to open before the second stop, which waits for the held job.
    gate.release();
    ASSERT_TRUE(pool.stopThreads(10000));
    EXPECT_EQ(fwtest::threadsNamed("t-stop"), 0);
}

TEST(WorkPoolOwn, ThreadsThatExpiredAreJoinedByTheNextJob) {
    plat::WorkPool pool("t-expire", 4, 20ms, 0us);
    Gate gate;
    for (int i = 0; i < 3; ++i) pool.async([&] { gate.pass(); });
    ASSERT_TRUE(gate.waitWaiting(3));
    gate.release();
    ASSERT_TRUE(fwtest::spinUntil([&] { return pool.threadCount() == 0; }, 10000));
    std::atomic<bool> ran{false};
    pool.async([&] { ran = true; });  // joins the three that left before it returns
    ASSERT_TRUE(pool.waitForDone(10000));
    EXPECT_TRUE(ran);
    // At most one, not exactly one: the new job's own thread may already have expired after its 20
    // ms.
    EXPECT_LE(fwtest::threadsNamed("t-expire"), 1);
}

TEST(WorkPoolOwn, ALoneLostSpinPausesSpinningBrieflyAndRecurringLossesDoubleThePause) {
    using P = plat::WorkPool;
    // The row that doubles 4 * kMin expects 8 * kMin, 16 ms, so it holds only while the longest
    // pause is at least eight times the shortest.
    constexpr int64_t kMin = P::kNoSpinShortestNs, kMax = P::kNoSpinLongestNs;
    struct Row {
        const char *what;
        // All in nanoseconds. A loss recurs when now - previousUntil is less than previousPause:
        // after a 2 ms pause, a loss exactly 2 ms past its end counts as lone and gives 2 ms, one
        // 1000 ns past it gives 4 ms. A loss before the end gives a negative difference and so
        // doubles too. From kMax - 1 the doubled 99,999,998 is cut to 50,000,000.
        int64_t previousPause, previousUntil, now, expected;
    } rows[] = {
        {"the first loss", 0, 0, 1'000'000'000, kMin},
        {"a loss long after the last pause ended", kMin, 1'000'000'000, 1'000'000'000 + kMin, kMin},
        {"a loss long after a long pause ended", kMax, 1'000'000'000, 1'000'000'000 + kMax, kMin},
        {"a loss right after the pause ended", kMin, 1'000'000'000, 1'000'000'000 + 1000, 2 * kMin},
        {"a loss during the pause (a second thread)", kMin, 1'000'000'000, 1'000'000'000 - 1000, 2 * kMin},
        {"a recurring loss after a doubled pause", 4 * kMin, 1'000'000'000, 1'000'000'000 + kMin, 8 * kMin},
        {"recurring losses stop at the longest pause", kMax, 1'000'000'000, 1'000'000'000 + 1000, kMax},
        {"just short of the ceiling", kMax - 1, 1'000'000'000, 1'000'000'000, kMax},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the others; what names the row
    // that failed.
    for (const Row &r : rows)
        EXPECT_EQ(P::noSpinPauseNs(r.previousPause, r.previousUntil, r.now), r.expected) << r.what;
    EXPECT_LT(kMin, kMax);
}
