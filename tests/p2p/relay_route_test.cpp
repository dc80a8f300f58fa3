// A relayed session and the direct path beside it (topology A: the test servers, the device daemon and this
// process as the client on the loopback of the test's own namespace). nftables drops UDP between the
// client's main port and the daemon's, both ways or one way, so the relay on S1 carries the session while
// both sides try the direct path: the client answers the device's address unasked (as a knock does) and the
// device tries the path with answers of its own. The session must stay on a route that works: on the relay
// while the direct path is blocked, and back on the relay within seconds once a direct path it took goes
// quiet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lan_topology.h"
#include "p2p/platform/tnl_test_util.h"
#include "p2p/session/psl_byuid.h"
#include "p2p/session/psl_channels.h"
#include "p2p/session/psl_hello.h"
#include "p2p/session/psl_lan.h"
#include "p2p/session/psl_session.h"
#include "p2p/stream/rsc_api.h"
#include "server_log.h"
#include "stream_pattern.h"

namespace {

using namespace qvtest;
using Clock = std::chrono::steady_clock;

constexpr const char *kUid = "QVTESTRRT00000000001";

int64_t msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Which way the direct path drops the UDP between the two ports.
enum Blocked { kBoth, kToClient, kToDevice, kNone };

class RelayRoute : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = ownNamespaceMissing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (run("command -v nft") != 0) GTEST_SKIP() << "nft is not installed";
        ASSERT_TRUE(logDir_.make("/tmp/qv-relayroute"));
        ASSERT_EQ(0, run("nft add table inet qvroute"));
        ASSERT_EQ(0, run("nft 'add chain inet qvroute out { type filter hook output priority 0; }'"));
    }
    void TearDown() override {
        RSC_DeInitialize();
        PSL_DeInitialize();
        daemon.reap();
        servers.reap();
        run("nft delete table inet qvroute");
    }

    // The servers (with serverFlags), the daemon registered with them (with deviceFlags), the client's
    // library started with the LAN lookup off and its main socket open; the direct path blocked both ways.
    void bringUp(const std::vector<std::string> &deviceFlags,
                 const std::vector<std::string> &serverFlags = {}) {
        std::vector<std::string> s{QV_P2P_SERVERS, "--log", logDir_.log};
        s.insert(s.end(), serverFlags.begin(), serverFlags.end());
        ASSERT_TRUE(servers.start(s)) << "p2p-servers did not start";
        std::vector<std::string> argv{QV_P2P_DAEMON, "--uid", kUid, "--register", "1"};
        argv.insert(argv.end(), deviceFlags.begin(), deviceFlags.end());
        ASSERT_TRUE(daemon.start(argv)) << "daemon did not register: " << daemon.line;
        ASSERT_EQ(sscanf(daemon.line.c_str(), "ready %d", &devicePort_), 1) << daemon.line;
        ASSERT_EQ(PSL_Initialize(0), 0);
        ASSERT_EQ(PSL_Set_LanLookup_Time(0), 0);
        ASSERT_EQ(_PSL_OpenMainSocket(), 0);
        clientPort_ = ntohs(_PSL_MainPort());
        ASSERT_NO_FATAL_FAILURE(block(kBoth));
    }
    void block(Blocked b) {
        ASSERT_EQ(0, run("nft flush chain inet qvroute out"));
        const std::string c = std::to_string(clientPort_), d = std::to_string(devicePort_);
        if (b == kBoth || b == kToDevice) {
            ASSERT_EQ(0, run("nft add rule inet qvroute out udp sport " + c + " udp dport " + d + " drop"));
        }
        if (b == kBoth || b == kToClient) {
            ASSERT_EQ(0, run("nft add rule inet qvroute out udp sport " + d + " udp dport " + c + " drop"));
        }
    }
    int connectThroughTheRelay() {
        int sid = -1;
        for (int attempt = 0; attempt < 3 && sid < 0; ++attempt) sid = PSL_Connect_ByUID(kUid);
        if (sid >= 0) {
            EXPECT_EQ(mode(sid), PSL_MODE_RELAY);
        }
        return sid;
    }
    int mode(int sid) {
        PSLSessionInfo info{};
        info.size = sizeof info;
        return PSL_Session_Check_Ex(sid, &info) == 0 ? info.mode : -1;
    }
    bool connected(int sid) {
        psl_session_lock();
        PSLSessionRecord *r = _PSL_Session(sid);
        const bool up = r && r->state.load() == PSL_STATE_CONNECTED;
        psl_session_unlock();
        return up;
    }
    // The client answers the device's direct address unasked, with the session's words (what a side that
    // took the direct path knocks with).
    void knock(int sid) {
        p2p_NetAddr device{};
        ASSERT_EQ(p2p_Net_ResolveAddr("127.0.0.1", htons((uint16_t)devicePort_), &device), 0);
        psl_session_lock();
        PSLSessionRecord *r = _PSL_Session(sid);
        if (r)
            _PSL_SendHello(MSG_P2P_HELLO_R, _PSL_MainConn(), &device, kUid, r->randomID, r->mac, 1, 0,
                           PSL_HELLO_BY_CLIENT);
        psl_session_unlock();
    }
    // Knocks every 200 ms for ms, while the session must stay connected and on the relay.
    void knockAndStayRelayed(int sid, int ms) {
        const auto t0 = Clock::now();
        while (msSince(t0) < ms) {
            knock(sid);
            ASSERT_TRUE(connected(sid)) << "timed out after " << msSince(t0) << " ms";
            ASSERT_EQ(mode(sid), PSL_MODE_RELAY);
            usleep(200000);
        }
    }

    LogDir logDir_;
    int clientPort_ = 0, devicePort_ = 0;
    Child servers, daemon;
};

struct Case {
    const char *name;
    Blocked blocked;
};
const Case kCases[] = {{"both ways", kBoth}, {"to the client", kToClient}, {"to the device", kToDevice}};

// An idle session whose direct path is blocked (each way in turn) while the other side knocks on it for
// longer than the client's session time-out: it stays connected on the relay and echoes through it. (Before,
// a device that heard the knock took the direct path, and the client heard nothing more.)
TEST_F(RelayRoute, ABlockedDirectPathLeavesAnIdleSessionOnTheRelay) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        tnltest::LogLines log;
        ASSERT_NO_FATAL_FAILURE(bringUp({}));
        ASSERT_EQ(PSL_Set_Session_Timeout(5), 5);
        const int sid = connectThroughTheRelay();
        ASSERT_GE(sid, 0);
        ASSERT_NO_FATAL_FAILURE(block(c.blocked));
        ASSERT_NO_FATAL_FAILURE(knockAndStayRelayed(sid, 12000));
        EXPECT_TRUE(echo(sid, "still through the relay"));
        // The client's log tells the session's one route, and no move.
        const std::string session = "p2p: session " + std::to_string(sid);
        EXPECT_EQ(log.count(session + " on the relay (UDP) route"), 1) << log.all();
        EXPECT_EQ(log.count(session + " on the direct route"), 0) << log.all();
        PSL_Session_Close(sid);
        PSL_DeInitialize();
        daemon.reap();
        servers.reap();
    }
}

// The same under a transfer: a stream each way (the daemon's --stream duplex) keeps moving, every byte the
// other side's, while the device hears the knocks over a path that drops its own packets.
TEST_F(RelayRoute, ABlockedDirectPathLeavesATransferOnTheRelay) {
    ASSERT_NO_FATAL_FAILURE(bringUp({"--stream", "duplex"}));
    ASSERT_EQ(PSL_Set_Session_Timeout(5), 5);
    ASSERT_GT(RSC_Initialize(), 0);
    const int sid = connectThroughTheRelay();
    ASSERT_GE(sid, 0);
    const int id = RSC_Create(sid, 30000, 0);
    ASSERT_GE(id, 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<uint8_t> out(1 << 15);
        for (uint64_t off = 0; !done; off += out.size()) {
            fillPattern(off, out.data(), out.size());
            if (RSC_Write(id, out.data(), (int)out.size()) != (int)out.size()) break;
        }
    });
    ASSERT_NO_FATAL_FAILURE(block(kToClient));
    std::atomic<bool> knocking{true};
    std::thread knocker([&] {
        while (knocking) {
            knock(sid);
            usleep(200000);
        }
    });
    // Eight seconds of the device's data, read as it comes: it never stalls past the session's time-out.
    std::vector<uint8_t> buf(1 << 16);
    uint64_t got = 0;
    long long bad = -1;
    const auto t0 = Clock::now();
    auto last = Clock::now();
    bool stalled = false;
    while (msSince(t0) < 8000 && !stalled) {
        const int n = RSC_Read(id, buf.data(), (int)buf.size(), 200);
        if (n > 0) {
            const size_t k = checkPattern(kDevicePatternBase + got, buf.data(), (size_t)n);
            if (k != (size_t)n && bad < 0) bad = (long long)(got + k);
            got += (uint64_t)n;
            last = Clock::now();
        } else if (n != RSC_ERR_TIMEOUT || msSince(last) > 4000) {
            stalled = true;
        }
    }
    knocking = false;
    knocker.join();
    EXPECT_FALSE(stalled) << "the stream stopped after " << got << " bytes";
    EXPECT_EQ(bad, -1) << "bytes the device never sent, from offset " << bad;
    EXPECT_GT(got, 0u);
    EXPECT_TRUE(connected(sid));
    EXPECT_EQ(mode(sid), PSL_MODE_RELAY);
    printf("%llu bytes from the device through the relay while it heard the knocks\n",
           (unsigned long long)got);
    done = true;
    RSC_Abort(id);
    writer.join();
    PSL_Session_Close(sid);
}

// The servers list each side's own address among its peer's (as where they see both sides at one address:
// a port guessed from the other's may be one's own), so each side's hellos toward its peer reach its own
// socket, while the direct path between the two is blocked. Neither takes its own hello for the other's: the
// session comes up on the relay and carries echoes on it for longer than a wrongly taken path would keep the
// traffic before going back (6 s) and than the session's time-out; the client's log names no other route.
// (Before, the device answered itself, took its own answer as the client's and sent its side to itself.)
TEST_F(RelayRoute, ASideThatHearsItsOwnHelloStaysOnTheRelay) {
    tnltest::LogLines log;
    ASSERT_NO_FATAL_FAILURE(bringUp({}, {"--peer-lists-own"}));
    ASSERT_EQ(PSL_Set_Session_Timeout(5), 5);
    const int sid = connectThroughTheRelay();
    ASSERT_GE(sid, 0);
    const auto t0 = Clock::now();
    for (int i = 0; msSince(t0) < 10000; ++i) {
        ASSERT_TRUE(echo(sid, "relayed " + std::to_string(i))) << "after " << msSince(t0) << " ms";
        ASSERT_EQ(mode(sid), PSL_MODE_RELAY);
        usleep(200000);
    }
    EXPECT_TRUE(connected(sid));
    const std::string session = "p2p: session " + std::to_string(sid);
    EXPECT_EQ(log.count(session + " on the relay (UDP) route"), 1) << log.all();
    EXPECT_EQ(log.count(session + " on the direct route"), 0) << log.all();
    PSL_Session_Close(sid);
}

// With the path open both sides take it once it answered both ways (the relay still holds the session);
// when it then drops everything, both give the traffic back to the relay within seconds, and the session
// carries echoes again without a time-out.
TEST_F(RelayRoute, ADirectPathThatGoesQuietGivesTheSessionBackToTheRelay) {
    ASSERT_NO_FATAL_FAILURE(bringUp({}));
    ASSERT_EQ(PSL_Set_Session_Timeout(20), 20);
    const int sid = connectThroughTheRelay();
    ASSERT_GE(sid, 0);
    ASSERT_NO_FATAL_FAILURE(block(kNone));
    const auto t0 = Clock::now();
    while (mode(sid) != PSL_MODE_P2P && msSince(t0) < 10000) {
        knock(sid);
        usleep(200000);
    }
    ASSERT_EQ(mode(sid), PSL_MODE_P2P) << "the open path was never taken";
    printf("on the direct path %lld ms after the first knock\n", (long long)msSince(t0));
    EXPECT_TRUE(echo(sid, "straight"));

    ASSERT_NO_FATAL_FAILURE(block(kBoth));
    const auto t1 = Clock::now();
    while (mode(sid) != PSL_MODE_RELAY && msSince(t1) < 20000) usleep(100000);
    const int64_t back = msSince(t1);
    printf("mode %d %lld ms after the path went quiet\n", mode(sid), (long long)back);
    ASSERT_EQ(mode(sid), PSL_MODE_RELAY);
    EXPECT_LT(back, 10000);
    // The device gives its side back too: echoes come through the relay.
    bool echoed = false;
    for (int i = 0; i < 20 && !echoed; ++i) echoed = echo(sid, "back through the relay " + std::to_string(i));
    EXPECT_TRUE(echoed);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(echo(sid, "relayed " + std::to_string(i)));
    EXPECT_TRUE(connected(sid));
    PSL_Session_Close(sid);
}

}  // namespace
