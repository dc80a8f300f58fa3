// Topology A end to end: the test servers, the device daemon registered with them and this process as the
// client, all on the loopback of the test's own namespace, with the LAN lookup off so only the servers can
// lead to the device. The servers' phases find the registered daemon; phase B then reaches it (the remote
// routes themselves are tested in remote_routes_test.cpp).
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "../thread_wakes.h"
#include "lan_topology.h"
#include "p2p/session/psl_byuid.h"
#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_lan.h"
#include "p2p/session/psl_session.h"
#include "server_log.h"

namespace {

using namespace qvtest;
using Clock = std::chrono::steady_clock;

constexpr const char *kUid = "QVTESTSRV00000000001";

// What the connect's remote-route rounds saw of the session, recorded around the servers' own step.
std::atomic<int> g_maxServerState{0}, g_connectMode{0}, g_rounds{0};
// The thread that called the connect, once known, and the rounds that ran on it.
std::atomic<bool> g_callerKnown{false};
pthread_t g_caller{};
std::atomic<int> g_callerRounds{0};

int recordingStep(int sid, int round) {
    const int rc = _PSL_ServerRemoteStep(sid, round);
    psl_session_lock();
    if (PSLSessionRecord *r = _PSL_Session(sid)) {
        if (r->serverState.load() > g_maxServerState.load()) g_maxServerState = r->serverState.load();
        if (r->connectMode.load() != 0) g_connectMode = r->connectMode.load();
    }
    psl_session_unlock();
    ++g_rounds;
    if (g_callerKnown.load() && pthread_equal(pthread_self(), g_caller)) ++g_callerRounds;
    return rc;
}

class ServerRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = ownNamespaceMissing();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(logDir_.make("/tmp/qv-p2proad"));
        log_ = logDir_.log;
        ASSERT_TRUE(servers.start({QV_P2P_SERVERS, "--log", log_})) << "p2p-servers did not start";
    }
    void TearDown() override {
        _PSL_SetRemoteRouteStep(nullptr);
        PSL_DeInitialize();
        daemon.reap();
        servers.reap();
    }

    LogDir logDir_;
    std::string log_;
    Child servers;
    Child daemon;
};

TEST_F(ServerRoad, ConnectByUidFindsTheRegisteredDaemonThroughTheServerPhases) {
    // The daemon's LAN port is not the one this client would search on, and the lookup is off anyway.
    ASSERT_TRUE(daemon.start({QV_P2P_DAEMON, "--uid", kUid, "--register", "1", "--lan-port", "32761"}))
        << "daemon did not register: " << daemon.line;
    unsigned daemonPort = 0;
    char word[16] = {};
    ASSERT_EQ(sscanf(daemon.line.c_str(), "ready %u %*d %15s", &daemonPort, word), 2) << daemon.line;
    EXPECT_STREQ(word, "registered");

    ASSERT_EQ(PSL_Initialize(0), 0);
    PSL_Set_LanLookup_Time(0);
    g_maxServerState = 0;
    g_connectMode = 0;
    g_rounds = 0;
    _PSL_SetRemoteRouteStep(recordingStep);
    const auto t0 = Clock::now();
    const int rc = PSL_Connect_ByUID(kUid);
    const long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    printf("connect ended with %d after %ld ms and %d rounds\n", rc, ms, g_rounds.load());
    // The device's addresses came from the servers in the parallel mode; phase B connected.
    EXPECT_EQ(g_maxServerState.load(), 6);
    EXPECT_EQ(g_connectMode.load(), 1);
    EXPECT_GE(rc, 0);
    EXPECT_LT(ms, 20000);
    PSL_Session_Close(rc);
    // Nothing but the closed session is left in the table.
    psl_session_lock();
    for (int i = 0; i < _PSL_MaxSessions(); ++i)
        if (i != rc) {
            EXPECT_EQ(_PSL_Session(i)->state.load(), PSL_STATE_FREE);
        }
    psl_session_unlock();

    // The servers know the device from the daemon's own logins (its main socket), and were asked for it
    // from another socket: this process's.
    int daemonLogins = 0, otherLogins = 0, queries = 0, queriesFromDaemon = 0;
    for (const LogLine &l : readLog(log_)) {
        if (l.dir != "in") continue;
        if (l.msg == "MSG_LOGIN") (portOf(l.peer) == (int)daemonPort ? daemonLogins : otherLogins)++;
        if (l.msg == "MSG_QUERY_DEVICE" || l.msg == "MSG_QUERY_DEVICE2") {
            ++queries;
            queriesFromDaemon += portOf(l.peer) == (int)daemonPort;
        }
    }
    EXPECT_GE(daemonLogins, 2);  // one per group server at least
    EXPECT_EQ(otherLogins, 0);
    EXPECT_GE(queries, 1);
    EXPECT_EQ(queriesFromDaemon, 0);
}

// An unregistered daemon (LAN only) is unknown to the servers: the connect keeps asking until aborted.
TEST_F(ServerRoad, ADaemonThatOnlyListensIsNotFoundThroughTheServers) {
    ASSERT_TRUE(daemon.start({QV_P2P_DAEMON, "--uid", kUid, "--lan-port", "32761"})) << daemon.line;
    ASSERT_EQ(PSL_Initialize(0), 0);
    PSL_Set_LanLookup_Time(0);
    g_maxServerState = 0;
    _PSL_SetRemoteRouteStep(recordingStep);
    std::atomic<int> rc{1};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread t([&] { rc = PSL_Connect_ByUID(kUid); });
    // A connect clears an earlier abort as it starts: the window below counts once it is in its rounds.
    EXPECT_TRUE(tnltest::waitFor([&] { return rc.load() != 1 || _PSL_ConnectsUnderWay() > 0; }, 20000));
    std::this_thread::sleep_until(t0 + std::chrono::seconds(3));  // three seconds of asking, never found
    EXPECT_EQ(rc.load(), 1);
    EXPECT_LT(g_maxServerState.load(), 6);
    PSL_Connect_Abort_All();
    t.join();
    EXPECT_EQ(rc.load(), PSL_ERR_ABORTED);
}

// A connect that keeps asking (the daemon unknown to the servers, the LAN lookup on for a device that never
// answers) runs its rounds on the task thread's passes (what a round looks at changes there), at a nudge
// (the abort) or after a second without a pass, while its calling thread sleeps until the verdict: it ran
// a round every 10 ms, then one a pass on the calling thread, waking it every pass.
TEST_F(ServerRoad, AConnectThatKeepsAskingRunsItsRoundsOnTheTaskThreadsPassesWhileItsThreadSleeps) {
    ASSERT_TRUE(daemon.start({QV_P2P_DAEMON, "--uid", kUid, "--lan-port", "32761"})) << daemon.line;
    ASSERT_EQ(PSL_Initialize(0), 0);
    g_rounds = 0;
    g_callerRounds = 0;
    g_callerKnown = false;
    _PSL_SetRemoteRouteStep(recordingStep);
    std::atomic<int> rc{1};
    std::thread t([&] {
        pthread_setname_np(pthread_self(), "qv-test-conn");
        g_caller = pthread_self();
        g_callerKnown = true;
        rc = PSL_Connect_ByUID(kUid);
    });
    ASSERT_TRUE(tnltest::waitFor([&] { return rc.load() != 1 || g_rounds.load() > 1; }, 20000));
    const long wakes0 = thread_wakes("qv-test-conn");
    const int rounds0 = g_rounds.load();
    const uint64_t passes0 = p2p_SockTaskMng_PassCount();
    const auto t0 = Clock::now();
    // Thirty passes of the task thread (the LAN lookup's ticks and its repeats, the servers' asks).
    ASSERT_TRUE(tnltest::waitFor([&] { return p2p_SockTaskMng_PassCount() - passes0 >= 30; }, 20000));
    const long wakes = thread_wakes("qv-test-conn") - wakes0;
    const int rounds = g_rounds.load() - rounds0;
    const uint64_t passes = p2p_SockTaskMng_PassCount() - passes0;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    PSL_Connect_Abort_All();
    const auto abortAt = Clock::now();
    t.join();
    const double abortMs = std::chrono::duration<double, std::milli>(Clock::now() - abortAt).count();
    printf(
        "over %.1f s the task thread made %llu passes and ran %d rounds; the connecting thread woke %ld "
        "times and ran %d rounds in all; the abort took %.1f ms\n",
        s, static_cast<unsigned long long>(passes), rounds, wakes, g_callerRounds.load(), abortMs);
    EXPECT_EQ(rc.load(), PSL_ERR_ABORTED);
    EXPECT_GE(rounds, 1);
    EXPECT_LE(rounds, static_cast<int>(passes) + 2);
    EXPECT_EQ(g_callerRounds.load(), 1);  // the first round alone
    EXPECT_LE(wakes, 2);
}

// The device's logins and probes carry this run's instance number (drawn at start, never 0), and its logins
// the local address its main socket reaches the servers from and, with an interface other than loopback
// up, the first entry of its local address list; the servers read both with their own codec.
TEST_F(ServerRoad, LoginsCarryTheInstanceNumberAndTheLocalAddresses) {
    if (geteuid() != 0) GTEST_SKIP() << "an interface of the test's own needs root";
    ASSERT_EQ(system("ip link add qvl0 type veth peer name qvl1 && ip addr add 192.168.77.1/24 dev qvl0 && "
                     "ip link set qvl0 up && ip link set qvl1 up"),
              0);
    ASSERT_TRUE(daemon.start({QV_P2P_DAEMON, "--uid", kUid, "--register", "1", "--lan-port", "32761"}))
        << "daemon did not register: " << daemon.line;
    unsigned daemonPort = 0;
    ASSERT_EQ(sscanf(daemon.line.c_str(), "ready %u", &daemonPort), 1) << daemon.line;
    const std::string port = std::to_string(daemonPort);
    int logins = 0, probes = 0, instance = -1;
    for (const LogLine &l : readLog(log_)) {
        if (l.dir != "in" || portOf(l.peer) != (int)daemonPort) continue;
        if (l.msg == "MSG_LOGIN") {
            ++logins;
            EXPECT_EQ(l.localAddr, "127.0.0.1:" + port);  // the route toward the (loopback) probe address
            EXPECT_EQ(l.localList, "192.168.77.1:" + port);
        } else if (l.msg == "MSG_PROBE" || l.msg == "MSG_PROBE_EX") {
            ++probes;
        } else {
            continue;
        }
        if (instance < 0) instance = l.instance;
        EXPECT_EQ(l.instance, instance) << l.msg;
    }
    EXPECT_GE(logins, 1);
    EXPECT_GE(probes, 1);
    EXPECT_GT(instance, 0);
    EXPECT_LE(instance, 65535);
}

}  // namespace
