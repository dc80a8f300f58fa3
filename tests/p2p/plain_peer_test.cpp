// A relayed session against the device daemon with its plain hello family (--hello plain: no side bits, no
// trial nonce, keep-alives with seq 0; plain_hello.h) and, alike, with the library's own (--hello library),
// in topology A: the test servers, the daemon and this process as the client on the loopback of the test's
// own namespace. S2 sees this side at another port than S1 does (nftables source NAT toward S2), so this
// side counts as behind a symmetric NAT and the device as behind a cone: this side guesses from its pool of
// sockets, as the remote road's program does. nftables drops the UDP between the device's ports and every
// port of this host but the master's, so the relay on S1 carries the session; then the direct path opens,
// except that the device reaches this side's main socket only with answers (as a symmetric NAT lets in only
// what answers its own packets). Both sides must end on the same direct route (the device sending to the
// socket this side sends from), and a stream carried both ways afterwards must go that way, not through the
// relay, also once the pool has closed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lan_topology.h"
#include "p2p/session/psl_byuid.h"
#include "p2p/session/psl_lan.h"
#include "p2p/session/psl_punch.h"
#include "p2p/session/psl_servers.h"
#include "p2p/session/psl_session.h"
#include "p2p/stream/rsc_api.h"
#include "server_log.h"
#include "stream_pattern.h"

namespace {

using namespace qvtest;
using Clock = std::chrono::steady_clock;

constexpr const char *kUid = "QVTESTPLN00000000001";

int64_t msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// The device daemon's hello family.
struct Hello {
    const char *name;
};

class PlainPeer : public ::testing::TestWithParam<Hello> {
  protected:
    void SetUp() override {
        const std::string why = ownNamespaceMissing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (run("command -v nft") != 0) GTEST_SKIP() << "nft is not installed";
        ASSERT_TRUE(logDir_.make("/tmp/qv-plainpeer"));
        ASSERT_EQ(0, run("nft add table inet qvplain"));
        ASSERT_EQ(0, run("nft 'add chain inet qvplain out { type filter hook output priority 0; }'"));
        ASSERT_EQ(0, run("nft add table ip qvplainnat"));
        ASSERT_EQ(0, run("nft 'add chain ip qvplainnat post { type nat hook postrouting priority 100; }'"));
    }
    void TearDown() override {
        abortStream();
        RSC_DeInitialize();
        PSL_DeInitialize();
        daemon_.reap();
        servers_.reap();
        if (HasFailure()) {
            // What the servers saw, a count per message and way.
            std::map<std::string, int> seen;
            for (const LogLine &l : readLog(logDir_.log))
                if (!l.msg.empty()) ++seen[l.ep + " " + l.dir + " " + l.msg];
            for (const auto &[what, n] : seen) printf("servers: %s x%d\n", what.c_str(), n);
        }
        run("nft delete table inet qvplain");
        run("nft delete table ip qvplainnat");
    }

    // The servers, the daemon registered with them (its stream echoing, its routes printed), the client's
    // library with the LAN lookup off and its main socket open, seen by S2 at a port of its own (above the
    // ephemeral range, so that no socket of this host has it); the direct path blocked.
    void bringUp(const std::vector<std::string> &deviceFlags = {}) {
        ASSERT_TRUE(servers_.start({QV_P2P_SERVERS, "--log", logDir_.log})) << "p2p-servers did not start";
        std::vector<std::string> argv{
            QV_P2P_DAEMON,   "--uid",          kUid, "--register", "1", "--stream", "echo", "--hello",
            GetParam().name, "--print-routes", "1"};
        argv.insert(argv.end(), deviceFlags.begin(), deviceFlags.end());
        ASSERT_TRUE(daemon_.start(argv)) << "daemon did not register: " << daemon_.line;
        ASSERT_EQ(sscanf(daemon_.line.c_str(), "ready %d %d", &devicePort_, &deviceLanPort_), 2)
            << daemon_.line;
        ASSERT_EQ(PSL_Initialize(0), 0);
        ASSERT_EQ(PSL_Set_LanLookup_Time(0), 0);
        ASSERT_EQ(_PSL_OpenMainSocket(), 0);
        clientPort_ = ntohs(_PSL_MainPort());
        ASSERT_EQ(0, run("nft add rule ip qvplainnat post ip daddr 127.0.0.3 udp sport " +
                         std::to_string(clientPort_) + " snat to 127.0.0.1:61000-61999"));
        ASSERT_GT(RSC_Initialize(), 0);
        const std::string c = std::to_string(clientPort_), d = std::to_string(devicePort_);
        // The device reaches this side's main socket only with answers to what it sent the device (as a
        // symmetric NAT keeps a mapping for the one destination it was opened toward).
        const std::string ds = "{ " + d + ", " + std::to_string(deviceLanPort_) + " }";
        ASSERT_EQ(0, run("nft add rule inet qvplain out udp sport " + ds + " udp dport " + c +
                         " ct state new counter drop"));
        ASSERT_EQ(0, run("nft add chain inet qvplain shut"));
        ASSERT_EQ(0, run("nft add rule inet qvplain out jump shut"));
        ASSERT_NO_FATAL_FAILURE(blockDirect(true));
    }
    // Everything between the device's ports (its main and LAN sockets) and this host's ports but the
    // master's (the relay and the other servers live at other addresses): the pool's sockets as well as the
    // main one.
    void blockDirect(bool on) {
        ASSERT_EQ(0, run("nft flush chain inet qvplain shut"));
        if (!on) return;
        const std::string d =
            "{ " + std::to_string(devicePort_) + ", " + std::to_string(deviceLanPort_) + " }";
        ASSERT_EQ(0, run("nft add rule inet qvplain shut ip saddr 127.0.0.1 udp sport != 10240 udp dport " +
                         d + " counter drop"));
        ASSERT_EQ(0, run("nft add rule inet qvplain shut udp sport " + d +
                         " ip daddr 127.0.0.1 udp dport != 10240 counter drop"));
    }
    // A session through the relay: this side behind a symmetric NAT as the servers see it (it guesses from
    // its pool), the device not direct, its stream echoing 64 KiB through the relay.
    void connectRelayed(int *sid, int *id) {
        for (int attempt = 0; attempt < 3 && *sid < 0; ++attempt) *sid = PSL_Connect_ByUID(kUid);
        ASSERT_GE(*sid, 0);
        ASSERT_EQ(mode(*sid), PSL_MODE_RELAY);
        ASSERT_EQ(_PSL_NatType(), PSL_NAT_SYMMETRIC) << "S2 saw this side at its own port: no guessing";
        readDeviceRoutes(0);
        ASSERT_NE(deviceKind_, PSL_ROUTE_P2P) << "the device took the blocked path";
        *id = stream_ = RSC_Create(*sid, 30000, 0);
        ASSERT_GE(*id, 0);
        std::string why;
        ASSERT_TRUE(echoBytes(*id, 64 << 10, 0, &why)) << "through the relay: " << why;
    }
    // Opens the direct path; within seconds both sides are on it, the device sending to the socket this
    // side sends from (the times printed).
    void openAndMove(int sid) {
        ASSERT_NO_FATAL_FAILURE(blockDirect(false));
        const auto opened = Clock::now();
        int64_t clientMs = -1, deviceMs = -1;
        while (msSince(opened) < 20000 && (clientMs < 0 || deviceMs < 0)) {
            if (clientMs < 0 && mode(sid) == PSL_MODE_P2P) clientMs = msSince(opened);
            readDeviceRoutes(100);
            if (deviceMs < 0 && deviceKind_ == PSL_ROUTE_P2P) deviceMs = msSince(opened);
        }
        readDeviceRoutes(500);
        const int clientPort = clientRoutePort(sid);
        printf(
            "hello %s: this side direct after %lld ms, the device after %lld ms (-1: never); this side's "
            "route: "
            "mode %d from port %d (main %d), the device's: kind %d to port %d\n",
            GetParam().name, (long long)clientMs, (long long)deviceMs, mode(sid), clientPort, clientPort_,
            deviceKind_, devicePeerPort_);
        ASSERT_EQ(mode(sid), PSL_MODE_P2P) << "this side stayed on the relay";
        ASSERT_EQ(deviceKind_, PSL_ROUTE_P2P) << "the device stayed on the relay";
        ASSERT_EQ(devicePeerPort_, clientPort) << "the device sends where this side does not listen for it";
    }
    // Ends a round: the library, the daemon, the servers, the filter and the NAT rule.
    void tearDownRound() {
        abortStream();
        RSC_DeInitialize();
        PSL_DeInitialize();
        daemon_.reap();
        servers_.reap();
        ASSERT_EQ(0, run("nft flush table inet qvplain"));
        ASSERT_EQ(0, run("nft delete chain inet qvplain shut"));
        ASSERT_EQ(0, run("nft flush chain ip qvplainnat post"));
        deviceKind_ = -1;
        devicePeerPort_ = 0;
    }
    // The stream still open (a failed case leaves it), so that the stream layer can stop.
    void abortStream() {
        if (stream_ >= 0) RSC_Abort(stream_);
        stream_ = -1;
    }
    int mode(int sid) {
        PSLSessionInfo info{};
        info.size = sizeof info;
        return PSL_Session_Check_Ex(sid, &info) == 0 ? info.mode : -1;
    }
    // The local port this side's session sends from (0 when it has no route socket).
    int clientRoutePort(int sid) {
        psl_session_lock();
        PSLSessionRecord *r = _PSL_Session(sid);
        int port = 0;
        if (r && r->routeConn) {
            sockaddr_storage own{};
            socklen_t len = sizeof own;
            if (getsockname(r->routeConn->fd.load(), reinterpret_cast<sockaddr *>(&own), &len) == 0)
                port = ntohs(own.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&own)->sin6_port
                                                       : reinterpret_cast<sockaddr_in *>(&own)->sin_port);
        }
        psl_session_unlock();
        return port;
    }
    // The daemon's route lines read so far: its last route {kind, port} (kind -1 before any; the relay's
    // attach is not reported).
    void readDeviceRoutes(int waitMs) {
        for (std::string l; !(l = daemon_.readLine(waitMs)).empty(); waitMs = 0) {
            int sid = 0, kind = 0;
            unsigned port = 0;
            char host[64] = {};
            if (sscanf(l.c_str(), "route %d %d %63s %u", &sid, &kind, host, &port) == 4) {
                deviceKind_ = kind;
                devicePeerPort_ = (int)port;
            }
        }
    }
    // Bytes through the device's echoing stream: written in 32 KiB pieces, read back and checked; false (with
    // the reason in why) on a pattern error, or when nothing came back for stallMs.
    bool echoBytes(int id, uint64_t bytes, uint64_t base, std::string *why) {
        std::vector<uint8_t> out(1 << 15), in(1 << 16);
        uint64_t sent = 0, got = 0;
        auto last = Clock::now();
        while (got < bytes) {
            if (sent < bytes && sent - got < (1u << 20)) {
                const size_t k = (size_t)std::min<uint64_t>(out.size(), bytes - sent);
                fillPattern(base + sent, out.data(), k);
                if (RSC_Write(id, out.data(), (int)k) != (int)k || RSC_Flush(id) != 0) {
                    *why = "write failed after " + std::to_string(sent);
                    return false;
                }
                sent += k;
            }
            const int n = RSC_Read(id, in.data(), (int)in.size(), sent < bytes ? 0 : 200);
            if (n > 0) {
                if (checkPattern(base + got, in.data(), (size_t)n) != (size_t)n) {
                    *why = "bytes not sent at offset " + std::to_string(got);
                    return false;
                }
                got += (uint64_t)n;
                last = Clock::now();
            } else if (n != RSC_ERR_TIMEOUT) {
                *why = "read " + std::to_string(n) + " after " + std::to_string(got);
                return false;
            } else if (msSince(last) > kStallMs) {
                *why =
                    "nothing came back for " + std::to_string(kStallMs) + " ms after " + std::to_string(got);
                return false;
            }
        }
        return true;
    }

    // Longer than a relay's or a direct path's hiccup, far shorter than the session's time-out.
    static constexpr int64_t kStallMs = 5000;
    LogDir logDir_;
    int stream_ = -1;
    int clientPort_ = 0, devicePort_ = 0, deviceLanPort_ = 0, deviceKind_ = -1, devicePeerPort_ = 0;
    Child servers_, daemon_;
};

// A relayed session whose direct path opens: within seconds both sides send on it, each to the other's
// socket, and 4 MiB each way through the stream afterwards go there (the relay carries a small part of
// them at most), again once the library's guess task has ended.
TEST_P(PlainPeer, ADirectPathThatOpensTakesBothSidesTogether) {
    ASSERT_NO_FATAL_FAILURE(bringUp());
    int sid = -1, id = -1;
    ASSERT_NO_FATAL_FAILURE(connectRelayed(&sid, &id));
    const auto opened = Clock::now();
    ASSERT_NO_FATAL_FAILURE(openAndMove(sid));

    std::string why;
    uint64_t base = 64 << 10;
    ASSERT_TRUE(echoBytes(id, 4 << 20, base, &why)) << "on the direct path: " << why;
    base += 4 << 20;
    // The guess task and its socket pool end by themselves; the session goes on where it is.
    const auto t1 = Clock::now();
    int64_t poolClosedMs = 0;
    for (;;) {
        PslGuessStats g{};
        _PSL_PortGuess_Stats(&g);
        if (!g.taskRunning && !g.poolOpen) break;
        poolClosedMs = msSince(opened);
        ASSERT_TRUE(echoBytes(id, 4 << 10, base, &why)) << "after " << msSince(t1) << " ms: " << why;
        base += 4 << 10;
        usleep(500000);
    }
    readDeviceRoutes(0);
    EXPECT_EQ(mode(sid), PSL_MODE_P2P);
    EXPECT_EQ(deviceKind_, PSL_ROUTE_P2P);
    EXPECT_EQ(devicePeerPort_, clientRoutePort(sid));
    ASSERT_TRUE(echoBytes(id, 4 << 20, base, &why)) << "after the guess task: " << why;

    abortStream();
    PSL_Session_Close(sid);
    PSL_DeInitialize();
    servers_.reap();
    // 8 MiB each way went after the move: the relay carried a small part of it at most.
    long toDevice = 0, toClient = 0;
    for (const LogLine &l : readLog(logDir_.log))
        if (l.event == "relay-totals") toDevice += l.toDevice, toClient += l.toClient;
    printf(
        "the relay carried %ld packets to the device, %ld to this side; the pool closed %lld ms after the "
        "path opened\n",
        toDevice, toClient, (long long)poolClosedMs);
    const long moved = (8L << 20) / PSL_DATA_MAX;
    EXPECT_LT(toDevice, moved / 10);
    EXPECT_LT(toClient, moved / 10);
}

// The servers killed (SIGKILL) under a session and started again at once: a session still on the relay
// (its direct path blocked) ends on both sides and a new one carries the stream through the new relay; a
// session that took its opened direct path stays up there, carrying the stream all along.
TEST_P(PlainPeer, TheRelayKilledUnderTheSession) {
    constexpr int kTimeout = 5;  // seconds of silence that end a session, both sides
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "the direct path opened" : "the direct path blocked");
        ASSERT_NO_FATAL_FAILURE(bringUp({"--timeout", std::to_string(kTimeout)}));
        ASSERT_EQ(PSL_Set_Session_Timeout(kTimeout), kTimeout);
        int sid = -1, id = -1;
        ASSERT_NO_FATAL_FAILURE(connectRelayed(&sid, &id));
        if (opened) {
            ASSERT_NO_FATAL_FAILURE(openAndMove(sid));
        }
        servers_.kill_now(SIGKILL);
        servers_.reap();
        ASSERT_TRUE(servers_.start({QV_P2P_SERVERS, "--log", logDir_.log}))
            << "p2p-servers did not start again";
        const auto killed = Clock::now();
        std::string why;
        uint64_t base = 64 << 10;
        if (opened) {
            // Three of the session's time-outs with the stream going: it stays, on the direct path.
            while (msSince(killed) < 3 * kTimeout * 1000) {
                ASSERT_TRUE(echoBytes(id, 16 << 10, base, &why)) << msSince(killed) << " ms after: " << why;
                base += 16 << 10;
                usleep(200000);
            }
            EXPECT_EQ(mode(sid), PSL_MODE_P2P);
        } else {
            // The old session ends (its relay number is gone); a new one comes through the new relay, once
            // the device has logged in to it again.
            while (mode(sid) >= 0 && msSince(killed) < 10 * kTimeout * 1000) usleep(100000);
            printf("the relayed session ended %lld ms after the kill\n", (long long)msSince(killed));
            ASSERT_LT(mode(sid), 0) << "the session outlived the relay";
            abortStream();
            PSL_Session_Close(sid);
            sid = -1;
            while (sid < 0 && msSince(killed) < 120000) sid = PSL_Connect_ByUID(kUid);
            printf("a new session after %lld ms\n", (long long)msSince(killed));
            ASSERT_GE(sid, 0) << "no new session through the new relay";
            EXPECT_EQ(mode(sid), PSL_MODE_RELAY);
            id = stream_ = RSC_Create(sid, 30000, 0);
            ASSERT_GE(id, 0);
            base = 0;
        }
        ASSERT_TRUE(echoBytes(id, 1 << 20, base, &why)) << "after the kill: " << why;
        abortStream();
        PSL_Session_Close(sid);
        ASSERT_NO_FATAL_FAILURE(tearDownRound());
    }
}

// An idle relayed session, its direct path blocked, nothing sent on it for QV_PLAIN_IDLE_MINUTES (5) with the
// default time-out: still up on both sides, on the relay, and its stream carries 1 MiB each way at the end
// (label slow).
TEST_P(PlainPeer, AnIdleRelayedSessionStaysUp) {
    if (!getenv("QV_P2P_SLOW")) GTEST_SKIP() << "minutes idle: run with the label slow";
    const int minutes = getenv("QV_PLAIN_IDLE_MINUTES") ? atoi(getenv("QV_PLAIN_IDLE_MINUTES")) : 5;
    ASSERT_NO_FATAL_FAILURE(bringUp());
    int sid = -1, id = -1;
    ASSERT_NO_FATAL_FAILURE(connectRelayed(&sid, &id));
    const auto t0 = Clock::now();
    while (msSince(t0) < minutes * 60000LL) {
        ASSERT_EQ(mode(sid), PSL_MODE_RELAY) << "after " << msSince(t0) << " ms idle";
        readDeviceRoutes(1000);
        ASSERT_NE(deviceKind_, PSL_ROUTE_P2P) << "the device took the blocked path";
    }
    std::string why;
    ASSERT_TRUE(echoBytes(id, 1 << 20, 64 << 10, &why)) << "after " << minutes << " min idle: " << why;
    EXPECT_EQ(mode(sid), PSL_MODE_RELAY);
    printf("hello %s: up on the relay after %d min idle\n", GetParam().name, minutes);
    abortStream();
    PSL_Session_Close(sid);
}

INSTANTIATE_TEST_SUITE_P(Hellos, PlainPeer, ::testing::Values(Hello{"plain"}, Hello{"library"}),
                         [](const ::testing::TestParamInfo<Hello> &i) { return std::string(i.param.name); });

}  // namespace
