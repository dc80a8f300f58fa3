// Timer tasks on a driven monotonic clock, the idle time-out, socket registrations and the manager thread.
#include "p2p/platform/p2p_sktaskmgr.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<uint64_t> g_now{1000};
uint64_t fakeClock() {
    return g_now.load();
}

struct TimerRun {
    p2p_TimerTask *task;
    uint64_t at;
    int expired;
};

struct Recorder {
    std::vector<TimerRun> runs;
    static void cb(p2p_TimerTask *t, uint32_t, uint16_t, void *ud, int expired) {
        static_cast<Recorder *>(ud)->runs.push_back({t, g_now.load(), expired});
    }
};

class TimerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_now = 1000;
        p2p_Clock_SetSource(fakeClock);
    }
    void TearDown() override {
        p2p_SockTaskMng_DeInit();
        p2p_Clock_SetSource(nullptr);
    }
};

// The clock is read through its installed ops; null ops, or ops without a clock, put back the system's.
TEST(ClockOps, InstalledClockIsReadUntilRemoved) {
    g_now = 42;
    const p2p_clock_ops fake{fakeClock}, none{nullptr};
    struct Case {
        const p2p_clock_ops *ops;
        bool fake;
    } cases[] = {{&fake, true}, {nullptr, false}, {&fake, true}, {&none, false}};
    for (const Case &c : cases) {
        p2p_Clock_SetOps(c.ops);
        if (c.fake)
            EXPECT_EQ(p2p_Clock_Ms(), 42u);
        else
            EXPECT_NE(p2p_Clock_Ms(), 42u);  // the system's monotonic clock has run far past 42 ms since boot
    }
    p2p_Clock_SetSource(fakeClock);
    EXPECT_EQ(p2p_Clock_Ms(), 42u);
    p2p_Clock_SetSource(nullptr);
    EXPECT_NE(p2p_Clock_Ms(), 42u);
}

TEST_F(TimerTest, PeriodicTaskRunsFirstAtOnceThenEveryPeriodAndNeverExpires) {
    Recorder r;
    p2p_TimerTask *t = p2p_SockTaskMng_AddTimer(50, 0, 7, Recorder::cb, &r);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->id, 1);
    for (uint64_t now : {1000, 1049, 1050, 1099, 1100, 1300}) {
        g_now = now;
        p2p_SockTaskMng_TimerPass();
    }
    ASSERT_EQ(r.runs.size(), 4u);
    EXPECT_EQ(r.runs[0].at, 1000u);
    EXPECT_EQ(r.runs[1].at, 1050u);
    EXPECT_EQ(r.runs[2].at, 1100u);
    EXPECT_EQ(r.runs[3].at, 1300u);
    for (const TimerRun &run : r.runs) EXPECT_EQ(run.expired, 0);
}

TEST_F(TimerTest, LifetimeExpiresExactlyOnce) {
    Recorder r;
    p2p_SockTaskMng_AddTimer(1000, 10000, 0, Recorder::cb, &r);
    for (uint64_t now = 1000; now <= 30000; now += 500) {
        g_now = now;
        p2p_SockTaskMng_TimerPass();
    }
    int expiredRuns = 0;
    for (const TimerRun &run : r.runs) expiredRuns += run.expired;
    EXPECT_EQ(expiredRuns, 1);
    ASSERT_FALSE(r.runs.empty());
    EXPECT_EQ(r.runs.back().expired, 1);
    EXPECT_EQ(r.runs.back().at, 11000u);  // the first run at least 10,000 ms after the first
    EXPECT_EQ(r.runs.size(), 11u);
    EXPECT_EQ(p2p_SockTaskMng_TimerCount(), 0);  // retired and purged
}

TEST_F(TimerTest, ClockStepsBackwardsMakeTheTaskDue) {
    Recorder r;
    p2p_SockTaskMng_AddTimer(1000, 0, 0, Recorder::cb, &r);
    g_now = 5000;
    p2p_SockTaskMng_TimerPass();
    g_now = 4000;
    p2p_SockTaskMng_TimerPass();
    EXPECT_EQ(r.runs.size(), 2u);
}

TEST_F(TimerTest, IdleTimeoutIsTheDivisorOfLivePeriods) {
    auto noop = [](p2p_TimerTask *, uint32_t, uint16_t, void *, int) {};
    EXPECT_EQ(p2p_SockTaskMng_IdleTimeout(), 500u);
    p2p_TimerTask *a = p2p_SockTaskMng_AddTimer(20, 0, 0, noop, nullptr);
    p2p_TimerTask *b = p2p_SockTaskMng_AddTimer(50, 0, 0, noop, nullptr);
    EXPECT_EQ(p2p_SockTaskMng_IdleTimeout(), 10u);
    p2p_SockTaskMng_RemoveTimer(a);
    p2p_SockTaskMng_RemoveTimer(b);
    EXPECT_EQ(p2p_SockTaskMng_IdleTimeout(), 500u);
    p2p_SockTaskMng_AddTimer(1000, 0, 0, noop, nullptr);
    EXPECT_EQ(p2p_SockTaskMng_IdleTimeout(), 500u);
    p2p_SockTaskMng_AddTimer(0, 0, 0, noop, nullptr);  // a zero period is skipped
    EXPECT_EQ(p2p_SockTaskMng_IdleTimeout(), 500u);
    p2p_SockTaskMng_AddTimer(30, 0, 0, noop, nullptr);
    EXPECT_EQ(p2p_SockTaskMng_IdleTimeout(), 10u);
}

struct Surgery {
    p2p_TimerTask *self = nullptr;
    p2p_TimerTask *other = nullptr;
    p2p_TimerTask *added = nullptr;
    int selfRuns = 0, otherRuns = 0, addedRuns = 0;
};

TEST_F(TimerTest, CallbackRemovesItselfAndAnotherAndAddsOne) {
    Surgery s;
    auto otherCb = [](p2p_TimerTask *, uint32_t, uint16_t, void *ud, int) {
        static_cast<Surgery *>(ud)->otherRuns++;
    };
    auto selfCb = [](p2p_TimerTask *t, uint32_t, uint16_t, void *ud, int) {
        auto *s = static_cast<Surgery *>(ud);
        s->selfRuns++;
        EXPECT_EQ(p2p_SockTaskMng_RemoveTimer(t), 1);
        EXPECT_EQ(p2p_SockTaskMng_RemoveTimer(t), 0);  // twice is harmless
        EXPECT_EQ(p2p_SockTaskMng_RemoveTimer(s->other), 1);
        s->added = p2p_SockTaskMng_AddTimer(
            10, 0, 0,
            [](p2p_TimerTask *, uint32_t, uint16_t, void *ud2, int) {
                static_cast<Surgery *>(ud2)->addedRuns++;
            },
            s);
        EXPECT_NE(s->added, nullptr);
        // The tree is not changed under the walk: both retired records are still there.
        EXPECT_EQ(p2p_SockTaskMng_TimerCount(), 3);
    };
    s.self = p2p_SockTaskMng_AddTimer(10, 0, 0, selfCb, &s);
    s.other = p2p_SockTaskMng_AddTimer(10, 0, 0, otherCb, &s);  // id 2: walked after the root
    p2p_SockTaskMng_TimerPass();
    EXPECT_EQ(s.selfRuns, 1);
    EXPECT_EQ(s.otherRuns, 0);
    EXPECT_EQ(p2p_SockTaskMng_TimerCount(), 1);  // purged after the walk
    g_now = 2000;
    p2p_SockTaskMng_TimerPass();
    p2p_SockTaskMng_TimerPass();
    EXPECT_EQ(s.selfRuns, 1);
    EXPECT_EQ(s.otherRuns, 0);
    EXPECT_GE(s.addedRuns, 1);
    EXPECT_EQ(s.added->id, 3);  // retired records still held 1 and 2 when it was added
}

TEST(SocketTasks, ReadAndWriteShareOneEntryUntilBothAreRemoved) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
    auto h = [](int, int, int, void *) {};
    EXPECT_EQ(p2p_SockTaskMng_AddSocket(sv[0], 0, P2P_SOCK_READ, h, nullptr), 0);
    EXPECT_EQ(p2p_SockTaskMng_AddSocket(sv[0], 0, P2P_SOCK_WRITE, h, nullptr), 0);
    EXPECT_EQ(p2p_SockTaskMng_RemoveSocket(sv[0], P2P_SOCK_READ), -1);  // the write event remains
    EXPECT_EQ(p2p_SockTaskMng_RemoveSocket(sv[0], P2P_SOCK_WRITE), 0);
    EXPECT_EQ(p2p_SockTaskMng_RemoveSocket(sv[0], P2P_SOCK_ALL), -1);  // already gone
    std::vector<char> big(P2P_SEND_MAX + 1, 'x');
    EXPECT_EQ(p2p_SockTaskMng_Send(sv[0], 0, big.data(), (int)big.size()), -1);
    EXPECT_EQ(p2p_SockTaskMng_Send(sv[0], 0, big.data(), P2P_SEND_MAX), P2P_SEND_MAX);
    EXPECT_EQ(p2p_SockTaskMng_Send(sv[0], 2, big.data(), 10), -1);
    char buf[2000];
    EXPECT_EQ(recv(sv[1], buf, sizeof buf, 0), P2P_SEND_MAX);
    close(sv[0]);
    close(sv[1]);
    p2p_SockTaskMng_DeInit();
}

TEST(SocketTasks, ThreadDispatchesReadsThenAnIdleEndOfBurst) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
    static std::atomic<int> reads, bursts;
    reads = 0;
    bursts = 0;
    auto h = [](int fd, int, int status, void *) {
        if (status == 0) {
            char b[64];
            (void)!recv(fd, b, sizeof b, MSG_DONTWAIT);
            reads++;
        } else if (status == -1) {
            bursts++;
        }
    };
    p2p_SockTaskMng_AddSocket(sv[0], 0, P2P_SOCK_READ, h, nullptr);
    ASSERT_EQ(p2p_SockTaskMng_Init(), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(send(sv[1], "x", 1, 0), 1);
    for (int i = 0; i < 4000 && (reads < 3 || bursts < 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(reads.load(), 3);
    EXPECT_GE(bursts.load(), 1);
    p2p_SockTaskMng_DeInit();
    close(sv[0]);
    close(sv[1]);
}

TEST(TimerThread, RunsOnItsPeriodAndNeverAfterDeInit) {
    static std::atomic<int> runs;
    static std::atomic<bool> stopped;
    static std::atomic<int> lateRuns;
    runs = 0;
    stopped = false;
    lateRuns = 0;
    auto cb = [](p2p_TimerTask *, uint32_t, uint16_t, void *, int) {
        runs++;
        if (stopped) lateRuns++;
    };
    ASSERT_EQ(p2p_SockTaskMng_Init(), 0);
    p2p_SockTaskMng_AddTimer(10, 0, 0, cb, nullptr);
    for (int i = 0; i < 4000 && runs < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(runs.load(), 5);
    p2p_SockTaskMng_DeInit();
    stopped = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(lateRuns.load(), 0);
}

// The state letter of this process's thread named `name` ('?' when there is none).
char threadState(const char *name) {
    DIR *d = opendir("/proc/self/task");
    if (!d) return '?';
    char state = '?';
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string c;
        if (!std::getline(comm, c) || c != name) continue;
        std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size()) state = line[close + 2];
    }
    closedir(d);
    return state;
}

TEST(TimerThread, DeInitWakesAWaitingThreadAndJoinsWithoutTheLock) {
    // A 60 s idle wait: a thread left to it would hold the stop far beyond the generous bound below.
    p2p_SockTaskMng_SetIdleCap(60000);
    auto cb = [](p2p_TimerTask *, uint32_t, uint16_t, void *, int) {};
    p2p_SockTaskMng_AddTimer(60000, 0, 0, cb, nullptr);
    EXPECT_EQ(p2p_SockTaskMng_IdleTimeout(), 60000u);
    ASSERT_EQ(p2p_SockTaskMng_Init(), 0);
    // Stop it once it sleeps in its wait (nothing else holds the lock it could sleep on).
    const auto t1 = std::chrono::steady_clock::now();
    while (threadState("psl_sktaskmgr") != 'S' &&
           std::chrono::steady_clock::now() - t1 < std::chrono::seconds(15))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(threadState("psl_sktaskmgr"), 'S');
    auto t0 = std::chrono::steady_clock::now();
    p2p_SockTaskMng_DeInit();
    auto took = std::chrono::steady_clock::now() - t0;
    p2p_SockTaskMng_SetIdleCap(0);
    EXPECT_LT(took, std::chrono::seconds(20));  // woken, not left to its 60 s wait
    EXPECT_EQ(threadState("psl_sktaskmgr"), '?');
    EXPECT_FALSE(p2p_SockTaskMng_IsRunning());
    EXPECT_EQ(p2p_SockTaskMng_TimerCount(), 0);
}

// The thread sleeps until its next timer is due (here a minute away on the driven clock): no pass in between.
// A timer added meanwhile wakes it and runs at once; one put to sleep neither runs nor wakes it, and woken
// again it runs on its own phase; stopping it while it sleeps ends it at once.
TEST_F(TimerTest, ThreadSleepsUntilItsNextTimerAndIsWokenByWhatChangesIt) {
    static std::atomic<int> slowRuns, fastRuns;
    static std::atomic<uint64_t> fastAt;
    slowRuns = 0;
    fastRuns = 0;
    fastAt = 0;
    p2p_SockTaskMng_AddTimer(
        60000, 0, 0, [](p2p_TimerTask *, uint32_t, uint16_t, void *, int) { slowRuns++; }, nullptr);
    ASSERT_EQ(p2p_SockTaskMng_Init(), 0);
    p2p_SockTaskMng_WaitPass();
    EXPECT_EQ(slowRuns.load(), 1);
    // Nothing is due for a minute: however long the test looks, the thread makes no pass (a thread on a
    // fixed pace would have made several in this time).
    const uint64_t passes = p2p_SockTaskMng_PassCount();
    const auto t1 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(p2p_SockTaskMng_PassCount(), passes);

    p2p_TimerTask *fast = p2p_SockTaskMng_AddTimer(
        10, 0, 0,
        [](p2p_TimerTask *t, uint32_t, uint16_t, void *, int) {
            fastRuns++;
            fastAt = g_now.load();
            p2p_SockTaskMng_SleepTimer(t);  // nothing more to do
        },
        nullptr);
    while (fastRuns.load() == 0 && std::chrono::steady_clock::now() - t1 < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(fastRuns.load(), 1) << "the added timer did not wake the thread";
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(20));
    // Asleep, it is not run when it falls due.
    g_now = 1050;
    p2p_SockTaskMng_WaitPass();
    EXPECT_EQ(fastRuns.load(), 1);
    // Woken at 1055 it keeps its phase (it last ran at 1000, every 10 ms): not due before 1060.
    g_now = 1055;
    p2p_SockTaskMng_WakeTimer(fast);
    p2p_SockTaskMng_WaitPass();
    EXPECT_EQ(fastRuns.load(), 1);
    g_now = 1060;
    p2p_SockTaskMng_WaitPass();
    EXPECT_EQ(fastRuns.load(), 2);
    EXPECT_EQ(fastAt.load(), 1060u);
    EXPECT_EQ(slowRuns.load(), 1);

    // Asleep again: the thread waits for the minute's timer; the stop ends that wait.
    const auto t0 = std::chrono::steady_clock::now();
    p2p_SockTaskMng_DeInit();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    EXPECT_EQ(threadState("psl_sktaskmgr"), '?');
}

// A pass timer runs at every pass the thread makes for whatever reason, without counting as a run or
// bringing a pass of its own, and by itself at its period; a nudge makes the thread pass at once.
TEST_F(TimerTest, APassTimerRunsAtEveryPassAndAtItsPeriodAndANudgeMakesAPass) {
    static std::atomic<int> passRuns;
    passRuns = 0;
    p2p_SockTaskMng_AddTimer(
        60000, 0, 0, [](p2p_TimerTask *, uint32_t, uint16_t, void *, int) {}, nullptr);
    p2p_SockTaskMng_AddPassTimer(
        30000, [](p2p_TimerTask *, uint32_t, uint16_t, void *, int) { passRuns++; }, nullptr);
    ASSERT_EQ(p2p_SockTaskMng_Init(), 0);
    p2p_SockTaskMng_WaitPass();
    EXPECT_EQ(passRuns.load(), 1);
    const uint64_t runs = p2p_SockTaskMng_RunCount();
    // Neither timer is due for half a minute: each pass the thread makes (woken by a check, or by a nudge,
    // looked for a third of that) runs the pass timer alone.
    p2p_SockTaskMng_WaitPass();
    EXPECT_EQ(passRuns.load(), 2);
    const uint64_t passes = p2p_SockTaskMng_PassCount();
    p2p_SockTaskMng_Nudge();
    const auto t0 = std::chrono::steady_clock::now();
    while (p2p_SockTaskMng_PassCount() == passes &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(p2p_SockTaskMng_PassCount(), passes) << "the nudge made no pass";
    EXPECT_GE(passRuns.load(), 3);
    EXPECT_EQ(p2p_SockTaskMng_RunCount(), runs);
    // At its period it is a run of its own.
    g_now = 31000;
    const int before = passRuns.load();
    p2p_SockTaskMng_WaitPass();
    EXPECT_GT(passRuns.load(), before);
    EXPECT_EQ(p2p_SockTaskMng_RunCount(), runs + 1);
}

}  // namespace
