// Connect by UID on the LAN against the device daemon in the LAN topology (see lan_topology.h).
#include "lan_topology.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "p2p/session/psl_byuid.h"
#include "p2p/session/psl_channels.h"
#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_lan.h"
#include "scripted_peer.h"

namespace {

using namespace qvtest;
using Clock = std::chrono::steady_clock;

constexpr const char *kUid = "QVTESTLAN00000000001";

int64_t ms_since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

class LanRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = net.up();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(servers.start(net.ns_argv({QV_P2P_SERVERS}))) << "p2p-servers did not start";
        start_daemon(0);
        ASSERT_EQ(PSL_Initialize(0), 0);
    }
    void TearDown() override {
        PSL_DeInitialize();
        daemon.reap();
        servers.reap();
    }
    void start_daemon(int timeout) {
        daemon.reap();
        std::vector<std::string> argv = {QV_P2P_DAEMON, "--uid", kUid};
        if (timeout) argv.insert(argv.end(), {"--timeout", std::to_string(timeout)});
        ASSERT_TRUE(daemon.start(net.ns_argv(argv))) << "daemon did not start";
        ASSERT_EQ(sscanf(daemon.line.c_str(), "ready %hu", &daemonPort), 1) << daemon.line;
    }
    // Writes and reads back one echo on a channel.
    bool echo(int sid, int channel, const std::string &text) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (PSL_Session_Write(sid, text.data(), (uint32_t)text.size(), channel) != (int)text.size())
                return false;
            std::vector<char> buf(PSL_DATA_MAX);
            const int n = PSL_Session_Read(sid, buf.data(), (int)buf.size(), 1000, channel);
            if (n == (int)text.size()) return memcmp(buf.data(), text.data(), text.size()) == 0;
        }
        return false;
    }

    LanTopology net;
    Child servers;
    Child daemon;
    uint16_t daemonPort = 0;
};

TEST_F(LanRoad, ConnectByUidFindsTheDeviceOnTheLanWithinASecond) {
    const auto t0 = Clock::now();
    const int sid = PSL_Connect_ByUID("qvtestlan00000000001");  // lower case is taken as upper
    const int64_t took = ms_since(t0);
    ASSERT_GE(sid, 0) << sid;
    EXPECT_LT(took, 1000);
    printf("LAN connect took %lld ms\n", (long long)took);
    PSLSessionInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(PSL_Session_Check_Ex(sid, &info), 0);
    EXPECT_EQ(info.mode, PSL_MODE_LAN);
    EXPECT_EQ(info.isIncoming, 0);
    EXPECT_STREQ(info.remoteUID, kUid);
    EXPECT_STREQ(info.remoteIP, "192.168.30.3");
    EXPECT_EQ(info.remotePort, daemonPort);

    EXPECT_TRUE(echo(sid, 0, "ping"));
    EXPECT_TRUE(echo(sid, 0, std::string(PSL_DATA_MAX, 'z')));
    ASSERT_EQ(PSL_Session_Channel_ON(sid, 31), 0);
    EXPECT_TRUE(echo(sid, 31, "on the last channel"));
    EXPECT_EQ(PSL_Session_Write(sid, "x", 1, 32), PSL_ERR_CHANNEL);
    PSL_Session_Close(sid);
}

int count_psl_threads() {
    return static_cast<int>(tnltest::threadsNamed({"psl_"}).size());
}

// Twenty rounds of start, connect, echo, close and stop, each bounded; then no thread or descriptor left.
TEST_F(LanRoad, TwentyConnectCyclesLeaveNothingBehind) {
    PSL_DeInitialize();
    tnltest::waitFor([] { return count_psl_threads() == 0; }, 20000);
    const int fds = tnltest::openDescriptors();
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        ASSERT_EQ(PSL_Initialize(0), 0);
        const int sid = PSL_Connect_ByUID(kUid);
        ASSERT_GE(sid, 0) << "cycle " << i;
        EXPECT_TRUE(echo(sid, 0, "cycle"));
        PSL_Session_Close(sid);
        ASSERT_EQ(PSL_DeInitialize(), 0);
        EXPECT_LT(ms_since(t0), 5000);
    }
    EXPECT_TRUE(tnltest::waitFor([] { return count_psl_threads() == 0; }, 20000));
    EXPECT_EQ(tnltest::openDescriptors(), fds);
    ASSERT_EQ(PSL_Initialize(0), 0);  // for the fixture's stop
}

TEST_F(LanRoad, ConnectErrorsComeBeforeAnySearch) {
    EXPECT_EQ(PSL_Connect_ByUID("QVTESTLAN0000000000"), PSL_ERR_UID);  // 19 characters
    EXPECT_EQ(PSL_Connect_ByUID("QVTESTLAN000000000-1"), PSL_ERR_UID);
    EXPECT_EQ(PSL_Connect_ByUID(nullptr), PSL_ERR_UID);
    EXPECT_EQ(PSL_Connect_ByUID_ToSession(kUid, 3), PSL_ERR_SESSION);  // a free record is not reserved
    // An unknown device: the LAN lookup runs out and the servers' road (unreachable from this side) goes
    // on until the connect is aborted.
    PSL_Set_LanLookup_Time(300);
    std::atomic<int> rc{1};
    std::thread t([&] { rc = PSL_Connect_ByUID("QVTESTNOBODY00000001"); });
    const auto t1 = Clock::now();
    while (!(_PSL_ConnectsUnderWay() > 0 && lanLookupEnded("QVTESTNOBODY00000001")) && rc.load() == 1 &&
           ms_since(t1) < 15000)
        usleep(1000);
    EXPECT_TRUE(lanLookupEnded("QVTESTNOBODY00000001"));
    EXPECT_EQ(rc.load(), 1);
    const auto t0 = Clock::now();
    PSL_Connect_Abort_All();
    t.join();
    EXPECT_EQ(rc.load(), PSL_ERR_ABORTED);
    EXPECT_LT(ms_since(t0), 3000);
    PSL_Set_LanLookup_Time(-1);
}

TEST_F(LanRoad, AbortAllEndsAConnectAtItsNextRound) {
    std::atomic<int> rc{1};
    Clock::time_point ended;
    std::thread t([&] {
        rc = PSL_Connect_ByUID("QVTESTNOBODY00000001");
        ended = Clock::now();
    });
    // A connect clears an earlier abort as it starts: abort only once it is in its rounds.
    const auto t1 = Clock::now();
    while (_PSL_ConnectsUnderWay() < 1 && rc.load() == 1 && ms_since(t1) < 15000) usleep(1000);
    EXPECT_EQ(rc.load(), 1);  // nobody answers: it goes on searching until aborted
    EXPECT_EQ(_PSL_ConnectsUnderWay(), 1);
    const auto aborted = Clock::now();
    PSL_Connect_Abort_All();
    t.join();
    EXPECT_EQ(rc.load(), PSL_ERR_ABORTED);
    // Its next 10 ms round; the bound only tells that from the connect's own 65 s limit.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - aborted).count(), 3000);
    EXPECT_EQ(_PSL_ConnectsUnderWay(), 0);
}

std::mutex g_cbMu;
std::vector<std::pair<int, int>> g_cb;
void on_connect(int state, int error, void *) {
    std::lock_guard<std::mutex> lk(g_cbMu);
    g_cb.push_back({state, error});
}

TEST_F(LanRoad, CallbackConnectReportsPreparedStartedConnected) {
    {
        std::lock_guard<std::mutex> lk(g_cbMu);
        g_cb.clear();
    }
    const int sid = PSL_Connect_ByUID_Start(kUid, on_connect, nullptr);
    ASSERT_GE(sid, 0);
    {
        std::lock_guard<std::mutex> lk(g_cbMu);
        ASSERT_EQ(g_cb.size(), 2u);  // 0 and 1 before the call returns
    }
    tnltest::waitFor(
        [] {
            std::lock_guard<std::mutex> lk(g_cbMu);
            return g_cb.size() >= 3;
        },
        20000);
    std::vector<std::pair<int, int>> seen;
    {
        std::lock_guard<std::mutex> lk(g_cbMu);
        seen = g_cb;
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(0, 0));
    EXPECT_EQ(seen[1], std::make_pair(1, 0));
    EXPECT_EQ(seen[2], std::make_pair(2, 0));
    EXPECT_TRUE(echo(sid, 0, "async"));
}

TEST_F(LanRoad, SearchesListTheDeviceOnce) {
    // A search listens for its window only: on a loaded machine the device may answer after it, so a
    // search that heard nothing is made again (a bound against a hang only); one that heard lists it once.
    PSLLanSearchInfo found[4] = {};
    int heard = 0;
    for (int i = 0; i < 20 && heard == 0; ++i) heard = PSL_Search_LAN(found, 4, 500);
    EXPECT_EQ(heard, 1);
    EXPECT_STREQ(found[0].uid, kUid);
    EXPECT_STREQ(found[0].ip, "192.168.30.3");
    EXPECT_EQ(found[0].port, daemonPort);
    PSLLanSearchAddr addrs[4] = {};
    heard = 0;
    for (int i = 0; i < 20 && heard == 0; ++i) heard = PSL_Search_LAN_Addr(addrs, 4, 300);
    EXPECT_EQ(heard, 1);
    EXPECT_STREQ(addrs[0].uid, kUid);
    EXPECT_EQ(PSL_Search_LAN(nullptr, 4, 100), PSL_ERR_INVALID);
    EXPECT_EQ(PSL_Search_LAN(found, 0, 100), PSL_ERR_INVALID);

    ASSERT_EQ(PSL_LanFind_Begin(3000, 50), 0);
    EXPECT_EQ(PSL_LanFind_Begin(3000, 50), PSL_ERR_SEARCH_RUNNING);
    PSLLanFindInfo recs[8] = {};
    int n = 0;
    tnltest::waitFor([&] { return (n = PSL_LanFind_Fetch(recs, 8, 0)) != 0; }, 20000);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(recs[0].uid, kUid);
    EXPECT_STREQ(recs[0].ip, "192.168.30.3");
    usleep(300000);  // the device answers again and again: still one record, no longer new
    EXPECT_EQ(PSL_LanFind_Fetch(recs, 8, 0), 0);
    EXPECT_EQ(PSL_LanFind_Fetch(recs, 8, 1), 1);
    EXPECT_EQ(PSL_LanFind_Fetch(recs, 8, 2), PSL_ERR_INVALID);
    EXPECT_EQ(PSL_LanFind_End(), 0);
    EXPECT_EQ(PSL_LanFind_End(), PSL_ERR_SEARCH_NONE);
}

std::atomic<int> g_status{0};
std::atomic<int> g_statusCalls{0};
void on_status(int, int error) {
    g_status = error;
    ++g_statusCalls;
}

TEST_F(LanRoad, DeviceClosingIsHeardOnceAndWakesAWaitingRead) {
    const int sid = PSL_Connect_ByUID(kUid);
    ASSERT_GE(sid, 0);
    g_statusCalls = 0;
    ASSERT_EQ(PSL_Session_Set_Status_Callback(sid, on_status), 0);
    ASSERT_EQ(PSL_Session_Write(sid, "CLOSE", 5, 0), 5);
    char buf[64];
    const auto t0 = Clock::now();
    EXPECT_EQ(PSL_Session_Read(sid, buf, sizeof buf, 5000, 0), PSL_ERR_CLOSED_BY_PEER);
    EXPECT_LT(ms_since(t0), 3000);
    usleep(300000);  // the device sends its close three times: heard once
    EXPECT_EQ(g_statusCalls.load(), 1);
    EXPECT_EQ(g_status.load(), PSL_ERR_CLOSED_BY_PEER);
    EXPECT_EQ(PSL_Session_Write(sid, "x", 1, 0), PSL_ERR_CLOSED_BY_PEER);
}

TEST_F(LanRoad, KilledDeviceTimesTheSessionOut) {
    PSL_Set_Session_Timeout(3);
    const int sid = PSL_Connect_ByUID(kUid);
    ASSERT_GE(sid, 0);
    g_statusCalls = 0;
    ASSERT_EQ(PSL_Session_Set_Status_Callback(sid, on_status), 0);
    ASSERT_TRUE(echo(sid, 0, "alive"));
    daemon.kill_now(SIGKILL);
    const auto t0 = Clock::now();
    char buf[64];
    EXPECT_EQ(PSL_Session_Read(sid, buf, sizeof buf, 15000, 0), PSL_ERR_TIMED_OUT);
    EXPECT_LT(ms_since(t0), 7000);
    EXPECT_EQ(g_statusCalls.load(), 1);
    EXPECT_EQ(g_status.load(), PSL_ERR_TIMED_OUT);
    PSL_Set_Session_Timeout(60);
}

// One-datagram hellos (a short hello answer naming the device, a new tag each) open sessions that never
// hear their peer again. They time out, and the daemon closes them: once every slot has been taken that
// way, a client still connects after the time-outs instead of being refused for good.
TEST_F(LanRoad, SessionsThatTimedOutGiveTheirSlotsBack) {
    start_daemon(1);
    ScriptedPeer peer{"192.168.30.2"};
    ASSERT_TRUE(peer.ok());
    const bed::Addr device{{192, 168, 30, 3}, daemonPort};
    for (int tag = 1; tag <= 140; ++tag)
        ASSERT_TRUE(
            peer.send(device, "MSG_P2P_HELLO_R", "short24",
                      {{"UID", std::string(kUid)}, {"randomID", int64_t{tag}}, {"routeFlags", int64_t{0}}}));
    // Every session the daemon opened sends one keep-alive before it times out: the table filled.
    constexpr size_t kDaemonSessions = 128;  // the daemon's table, of the library's default size
    std::set<int> tags;
    const auto t0 = Clock::now();
    while (tags.size() < kDaemonSessions && ms_since(t0) < 20000)
        if (auto a = peer.recv(0x0428, 1000)) tags.insert(a->packet.header.sessionTag);
    ASSERT_EQ(tags.size(), kDaemonSessions);
    int sid = -1, refusals = 0;
    while (sid < 0 && ms_since(t0) < 30000) {
        sid = PSL_Connect_ByUID(kUid);
        refusals += sid == -48;
    }
    printf("connect gave %d after %d refusals, %lld ms after the hellos\n", sid, refusals,
           (long long)ms_since(t0));
    ASSERT_GE(sid, 0) << sid;
    EXPECT_TRUE(echo(sid, 0, "slot"));
    PSL_Session_Close(sid);
}

}  // namespace
