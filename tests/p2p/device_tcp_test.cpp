// A device that cannot use UDP to its servers registers over TCP: the masters asked for the group on their
// TCP port, one TCP connection to each server of the group, the first to connect kept as the device's
// server connection and the others closed, logins with NAT type 10 on it. A client then reaches the device
// through the relay, which greets and attaches the device on that connection and forwards its traffic
// there. Topology A: the test servers and the device daemon on the loopback of the test's own namespace,
// the daemon's UDP cut off by an nft rule on its fixed main port.
//
// Also here: the daily restart of the master connections; a client on TCP reaching a device on UDP with the
// UDP relay off; a server that hangs up right after accepting is reopened at once, then with a back-off; and
// the slow refusals of the relay (silent, or -5 alone: -42 once the 60 s relay task ends).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "lan_topology.h"
#include "p2p/session/psl_byuid.h"
#include "p2p/session/psl_channels.h"
#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_lan.h"
#include "p2p/session/psl_punch.h"
#include "p2p/session/psl_register.h"
#include "p2p/session/psl_session.h"
#include "p2p/session/psl_tcplogin.h"
#include "p2p/session/psl_tcproute.h"
#include "server_log.h"

namespace {

using namespace qvtest;
using Clock = std::chrono::steady_clock;

constexpr const char *kUid = "QVTESTTCPDEV00000001";
constexpr int kDeviceUdpPort = 40123;

long msSince(Clock::time_point t0) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

class DeviceTcp : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = ownNamespaceMissing();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(logDir_.make("/tmp/qv-p2pdevtcp"));
        log_ = logDir_.log;
    }
    void TearDown() override {
        PSL_DeInitialize();
        daemon.reap();
        servers.reap();
        if (nft_) (void)run("nft delete table inet qvdevudp");
    }

    void startServers(const std::vector<std::string> &flags) {
        std::vector<std::string> argv{QV_P2P_SERVERS, "--log", log_};
        argv.insert(argv.end(), flags.begin(), flags.end());
        ASSERT_TRUE(servers.start(argv)) << "p2p-servers did not start";
    }

    // Every UDP datagram from or to the device's main port is dropped.
    void blockDeviceUdp() {
        const std::string port = std::to_string(kDeviceUdpPort);
        const std::string rules =
            "table inet qvdevudp {\n chain out {\n  type filter hook output priority 0;\n"
            "  udp sport " +
            port + " drop\n  udp dport " + port + " drop\n }\n}";
        if (run("echo '" + rules + "' | nft -f -") != 0) GTEST_SKIP() << "nft cannot add the rule here";
        nft_ = true;
    }

    int connectClient(long *ms) {
        const auto t0 = Clock::now();
        const int rc = PSL_Connect_ByUID(kUid);
        *ms = msSince(t0);
        printf("connect: %d after %ld ms\n", rc, *ms);
        return rc;
    }

    LogDir logDir_;
    std::string log_;
    bool nft_ = false;
    Child servers, daemon;
};

// UDP cut off: the asynchronous registration reports 1, 2 and then 8 once a login over TCP is answered; the
// masters were asked over TCP, one group server kept the device's connection (the other was closed), the
// logins carry NAT type 10. A client with punching off reaches the device through the relay on S1, which
// greets, attaches and feeds the device on its connection. When the servers drop every TCP connection, the
// device logs in again at once on a new one and a second client session works; so does a client that is on
// TCP itself (the TCP relay, stream to stream).
TEST_F(DeviceTcp, RegistersOverTcpAndIsReachedThroughTheRelay) {
    startServers({});
    if (HasFatalFailure()) return;
    blockDeviceUdp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto t0 = Clock::now();
    ASSERT_TRUE(daemon.start({QV_P2P_DAEMON, "--uid", kUid, "--register", "1", "--async", "1", "--udp-port",
                              std::to_string(kDeviceUdpPort), "--lan-port", "32761"}))
        << "daemon did not register: " << daemon.line;
    printf("registered over TCP after %ld ms: %s\n", msSince(t0), daemon.line.c_str());
    EXPECT_NE(daemon.line.find("states 1,2,8"), std::string::npos) << daemon.line;

    int tcpQueries = 0, udpFromDevice = 0, accepts[2] = {}, closed = 0, logins[2] = {};
    for (const LogLine &l : readLog(log_)) {
        const bool device = l.peer.find(":" + std::to_string(kDeviceUdpPort)) != std::string::npos;
        if (device && !l.tcp) ++udpFromDevice;
        if (l.ep == "M" && l.dir == "in" && l.tcp && l.msg == "MSG_QUERY_GROUP") ++tcpQueries;
        if (l.ep != "S1" && l.ep != "S2") continue;
        const int i = l.ep == "S1" ? 0 : 1;
        if (l.tcp && l.event == "accept") ++accepts[i];
        if (l.tcp && l.event == "closed") ++closed;
        if (l.tcp && l.dir == "in" && l.msg == "MSG_LOGIN") {
            ++logins[i];
            EXPECT_EQ(l.natType, 10);
        }
    }
    EXPECT_EQ(udpFromDevice, 0) << "datagrams of the device's main port got through";
    EXPECT_GE(tcpQueries, 1);
    EXPECT_EQ(accepts[0], 1);
    EXPECT_EQ(accepts[1], 1);
    EXPECT_EQ(closed, 1) << "the surplus connection is closed";
    EXPECT_TRUE((logins[0] > 0) != (logins[1] > 0)) << "logins on exactly one server's connection";

    ASSERT_EQ(PSL_Initialize(0), 0);
    ASSERT_EQ(PSL_Set_LanLookup_Time(0), 0);
    ASSERT_EQ(PSL_Set_Punch_Time(0), 0);
    long ms = 0;
    int sid = connectClient(&ms);
    ASSERT_GE(sid, 0);
    PSLSessionInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(PSL_Session_Check_Ex(sid, &info), 0);
    EXPECT_EQ(info.mode, PSL_MODE_RELAY);
    EXPECT_TRUE(echo(sid, "to a device on TCP"));
    EXPECT_TRUE(echo(sid, std::string(1200, 't')));
    PSL_Session_Close(sid);

    // The servers hang up every TCP connection: the device is back at once on a new one.
    const size_t before = readLog(log_).size();
    ::kill(servers.pid, SIGUSR1);
    int relogins = 0;
    const auto t1 = Clock::now();
    while (relogins == 0 && msSince(t1) < 15000) {
        usleep(100000);
        const std::vector<LogLine> lines = readLog(log_);
        for (size_t i = before; i < lines.size(); ++i)
            relogins += lines[i].tcp && lines[i].dir == "in" && lines[i].msg == "MSG_LOGIN";
    }
    ASSERT_GE(relogins, 1) << "no login on a reopened connection";
    printf("logged in again %ld ms after the servers hung up\n", msSince(t1));
    sid = connectClient(&ms);
    ASSERT_GE(sid, 0);
    EXPECT_TRUE(echo(sid, "again, on the reopened connection"));
    PSL_Session_Close(sid);

    // A client on TCP too: the TCP relay joins its stream to the device's.
    ASSERT_EQ(PSL_DeInitialize(), 0);
    ASSERT_EQ(PSL_Initialize(0), 0);
    ASSERT_EQ(PSL_Set_LanLookup_Time(0), 0);
    ASSERT_EQ(PSL_Set_TCP_Only(), 0);
    sid = connectClient(&ms);
    ASSERT_GE(sid, 0);
    info = PSLSessionInfo{};
    info.size = sizeof info;
    ASSERT_EQ(PSL_Session_Check_Ex(sid, &info), 0);
    EXPECT_EQ(info.mode, PSL_MODE_RELAY);
    EXPECT_EQ(info.relayKind, 2);
    EXPECT_TRUE(echo(sid, "stream to stream"));
    EXPECT_TRUE(echo(sid, std::string(1300, 's')));
    PSL_Session_Close(sid);
}

// The device's status line (SIGUSR1 to the daemon): {registration state, daily refreshes, master restart
// progress, server connections opened}, or all -9 when it did not answer.
struct DeviceStatus {
    int state = -9, refreshes = -9, masters = -9, opens = -9;
};
DeviceStatus askDevice(Child &daemon) {
    ::kill(daemon.pid, SIGUSR1);
    // The daemon's output also carries its log (a session's route, say): the status is the line that reads
    // so.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const std::string line = daemon.readLine(static_cast<int>(left.count()) + 1);
        DeviceStatus d;
        if (sscanf(line.c_str(), "state %d refreshes %d masters %d opens %d", &d.state, &d.refreshes,
                   &d.masters, &d.opens) == 4)
            return d;
    }
    return DeviceStatus{};
}

// The device's day shortened to 3 s. The daily task's first run only marks; each later one closes the master
// connections and opens new ones (M logs the old one closed and a new one accepted) and asks the masters for
// the group again over them. The device's server connection is left alone: the group servers accept nothing
// more, the logins after the restarts go on the same connection and are answered, and a client session
// opened before the first restart echoes through every one of them.
TEST_F(DeviceTcp, DailyRestartOfTheMasterConnectionsKeepsRegistrationAndSessions) {
    startServers({});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(daemon.start({QV_P2P_DAEMON, "--uid", kUid, "--register", "1", "--tcp-only", "1", "--day-ms",
                              "3000", "--lan-port", "32761"}))
        << "daemon did not register: " << daemon.line;
    ASSERT_EQ(PSL_Initialize(0), 0);
    ASSERT_EQ(PSL_Set_LanLookup_Time(0), 0);
    ASSERT_EQ(PSL_Set_Punch_Time(0), 0);
    long ms = 0;
    const int sid = connectClient(&ms);
    ASSERT_GE(sid, 0);
    ASSERT_TRUE(echo(sid, "before the first restart"));
    const DeviceStatus first = askDevice(daemon);
    ASSERT_EQ(first.state, PSL_REG_LOGGED) << "not logged in";
    EXPECT_EQ(first.opens, 1);
    const size_t registered = readLog(log_).size();  // a slow registration may have tried more than once

    // Two restarts, the session in use all along.
    DeviceStatus now;
    int echoes = 0;
    const auto t0 = Clock::now();
    while (msSince(t0) < 60000) {
        now = askDevice(daemon);
        if (now.refreshes >= 2 && now.masters == 2) break;
        EXPECT_TRUE(echo(sid, "during the restarts " + std::to_string(echoes++)));
        usleep(300000);
    }
    printf("after %ld ms: state %d, %d refreshes, masters %d, %d server connections, %d echoes\n",
           msSince(t0), now.state, now.refreshes, now.masters, now.opens, echoes);
    ASSERT_GE(now.refreshes, 2);
    EXPECT_EQ(now.masters, 2) << "no master connection after the restart";
    EXPECT_EQ(now.opens, 1) << "the server connection was opened again";

    // A login on the kept connection, answered, after the last restart (one every 10 s once logged in).
    auto lastMasterAccept = [&](const std::vector<LogLine> &log) {
        size_t at = 0;
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].ep == "M" && log[i].tcp && log[i].event == "accept") at = i;
        return at;
    };
    int loginsAfter = 0, answersAfter = 0;
    const auto t1 = Clock::now();
    while ((loginsAfter == 0 || answersAfter == 0) && msSince(t1) < 30000) {
        usleep(200000);
        const std::vector<LogLine> log = readLog(log_);
        loginsAfter = answersAfter = 0;
        for (size_t i = lastMasterAccept(log); i < log.size(); ++i) {
            if (!log[i].tcp || (log[i].ep != "S1" && log[i].ep != "S2")) continue;
            loginsAfter += log[i].dir == "in" && log[i].msg == "MSG_LOGIN";
            answersAfter += log[i].dir == "out" && log[i].msg == "MSG_LOGIN_R";
        }
    }
    EXPECT_GE(loginsAfter, 1) << "no login after the restart";
    EXPECT_GE(answersAfter, 1) << "no login answered after the restart";
    EXPECT_TRUE(echo(sid, "after the restarts"));
    PSLSessionInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(PSL_Session_Check_Ex(sid, &info), 0);
    EXPECT_EQ(askDevice(daemon).state, PSL_REG_LOGGED);

    // M: the registration's connection closed once the group was known, each restart closed the previous
    // one and opened a new one, and the group was asked on the new ones. The group servers: one connection
    // left open by the registration (the surplus closed, and any earlier try's), nothing accepted after.
    int mAccepts = 0, mClosed = 0, queriesAfterRestart = 0, serverAccepts = 0, serverClosed = 0;
    int serverAcceptsAfter = 0;
    bool restarted = false;
    const std::vector<LogLine> log = readLog(log_);
    for (size_t i = 0; i < log.size(); ++i) {
        const LogLine &l = log[i];
        if (!l.tcp) continue;
        if (l.ep == "M") {
            mAccepts += l.event == "accept";
            mClosed += l.event == "closed";
            if (l.event == "accept" && mAccepts == 2) restarted = true;
            queriesAfterRestart += restarted && l.dir == "in" && l.msg == "MSG_QUERY_GROUP";
        } else {
            serverAccepts += l.event == "accept";
            serverClosed += l.event == "closed";
            serverAcceptsAfter += i >= registered && l.event == "accept";
        }
    }
    printf("M: %d accepts, %d closed, %d group queries after the first restart\n", mAccepts, mClosed,
           queriesAfterRestart);
    EXPECT_GE(mAccepts, 3);
    EXPECT_GE(mClosed, 2);
    EXPECT_LE(mAccepts - mClosed, 1) << "more than one master connection open at once";
    EXPECT_GE(queriesAfterRestart, 2);
    EXPECT_EQ(serverAccepts - serverClosed, 1) << serverAccepts << " accepts, " << serverClosed << " closed";
    EXPECT_GE(serverAccepts, 2) << "the surplus connection of the registration";
    EXPECT_EQ(serverAcceptsAfter, 0) << "a group server connection opened after the registration";
    PSL_Session_Close(sid);
}

// A client on TCP reaches a device on UDP through the TCP relay while the UDP relay is off (--no-relay):
// the device's datagrams for the TCP relay's session are the TCP relay's to forward, not dropped as the
// switched-off UDP relay's. A client that falls back to TCP after a lost answer meets exactly this.
TEST_F(DeviceTcp, TcpClientReachesAUdpDeviceWithTheUdpRelayOff) {
    startServers({"--no-relay"});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(daemon.start({QV_P2P_DAEMON, "--uid", kUid, "--register", "1", "--lan-port", "32761"}))
        << "daemon did not register: " << daemon.line;
    ASSERT_EQ(PSL_Initialize(0), 0);
    ASSERT_EQ(PSL_Set_LanLookup_Time(0), 0);
    ASSERT_EQ(PSL_Set_TCP_Only(), 0);
    long ms = 0;
    const int sid = connectClient(&ms);
    ASSERT_GE(sid, 0);
    PSLSessionInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(PSL_Session_Check_Ex(sid, &info), 0);
    EXPECT_EQ(info.mode, PSL_MODE_RELAY);
    EXPECT_EQ(info.relayKind, 2);
    EXPECT_TRUE(echo(sid, "through the TCP relay to a device on UDP"));
    EXPECT_TRUE(echo(sid, std::string(1300, 'u')));
    PSL_Session_Close(sid);
}

// The wait before each reopen of a row of connections that closed before any login answer: the first at once,
// then 1 s doubling up to the 300 s retry.
TEST(DeviceTcpBackoff, WaitsDoubleFromOneSecondUpToFiveMinutes) {
    const struct {
        int n, ms;
    } cases[] = {{0, 0}, {1, 0}, {2, 1000}, {3, 2000}, {4, 4000}, {10, 256000}, {11, 300000}, {60, 300000}};
    for (const auto &c : cases) EXPECT_EQ(_PSL_TcpLogin_BackoffFor(c.n), c.ms) << "reopen " << c.n;
}

// Group servers that close each TCP connection right after accepting it: the device (this process, TCP
// only) reopens at once the first time and then backs off, so a 10 s window sees a handful of attempts,
// not a storm.
TEST_F(DeviceTcp, AServerThatHangsUpAtOnceIsNotHammered) {
    startServers({"--tcp-close-servers"});
    if (HasFatalFailure()) return;
    ASSERT_EQ(PSL_Initialize(0), 0);
    ASSERT_EQ(PSL_Set_TCP_Only(), 0);
    ASSERT_EQ(PSL_Device_Register(kUid, nullptr, nullptr), 0);
    const auto t0 = Clock::now();
    const int opensAtStart = _PSL_TcpLogin_OpensForTest();
    sleep(10);
    const int opens = _PSL_TcpLogin_OpensForTest() - opensAtStart;
    int accepts = 0;
    for (const LogLine &l : readLog(log_))
        accepts += l.tcp && (l.ep == "S1" || l.ep == "S2") && l.event == "accept";
    printf("%d reopens, %d accepts in %ld ms; next wait %d ms\n", opens, accepts, msSince(t0),
           _PSL_TcpLogin_BackoffMsForTest());
    // At once (often before the window opens), then after 1, 2 and 4 s: three to five in the window.
    EXPECT_GE(opens, 2);
    EXPECT_LE(opens, 6);
    EXPECT_LE(accepts, 2 * (opens + opensAtStart) + 2);
    EXPECT_GE(_PSL_TcpLogin_BackoffMsForTest(), 4000);
    EXPECT_EQ(PSL_DeInitialize(), 0);
}

// Servers that are gone: the connection that carried answered logins closes, is reopened at once, every new
// connection is refused, and the next try waits for the 300 s retry.
TEST_F(DeviceTcp, ServersThatAreGoneAreTriedAgainAfterFiveMinutes) {
    startServers({});
    if (HasFatalFailure()) return;
    ASSERT_EQ(PSL_Initialize(0), 0);
    ASSERT_EQ(PSL_Set_TCP_Only(), 0);
    ASSERT_EQ(PSL_Device_Register(kUid, nullptr, nullptr), 0);
    PSLStatusSummary st{};
    for (int i = 0; i < 100 && st.status != 3; ++i) {
        usleep(100000);
        PSL_Get_Status_Summary(&st);
    }
    ASSERT_EQ(st.status, 3) << "no login answered over TCP";
    const int opens = _PSL_TcpLogin_OpensForTest();
    servers.reap();
    int wait = 0;
    for (int i = 0; i < 100 && wait != 300000; ++i) {
        usleep(100000);
        wait = _PSL_TcpLogin_BackoffMsForTest();
    }
    EXPECT_EQ(wait, 300000);
    EXPECT_EQ(_PSL_TcpLogin_OpensForTest(), opens + 1) << "one reopen at once, then the long wait";
    EXPECT_EQ(PSL_DeInitialize(), 0);
}

// The asynchronous registration's early failures reach its callback: an invalid UID (-10), and a second
// registration while one runs (-11) only for its own caller.
struct StateLog {
    std::vector<std::pair<int, int>> seen;
};
void onState(int state, int error, void *arg) {
    static_cast<StateLog *>(arg)->seen.emplace_back(state, error);
}

TEST_F(DeviceTcp, AsyncRegistrationReportsEarlyFailures) {
    startServers({"--silent", "--no-fixed"});
    if (HasFatalFailure()) return;
    ASSERT_EQ(PSL_Initialize(0), 0);
    StateLog bad, first, second;
    EXPECT_EQ(PSL_Device_Register_Async("bad uid", nullptr, nullptr, onState, &bad), PSL_ERR_UID);
    ASSERT_EQ(bad.seen.size(), 1u);
    EXPECT_EQ(bad.seen[0], std::make_pair(-1, (int)PSL_ERR_UID));
    ASSERT_EQ(PSL_Device_Register_Async(kUid, nullptr, nullptr, onState, &first), 0);
    EXPECT_EQ(PSL_Device_Register_Async(kUid, nullptr, nullptr, onState, &second), PSL_ERR_REGISTERING);
    ASSERT_EQ(second.seen.size(), 1u);
    EXPECT_EQ(second.seen[0], std::make_pair(-1, (int)PSL_ERR_REGISTERING));
    ASSERT_GE(first.seen.size(), 2u);
    EXPECT_EQ(first.seen[0], std::make_pair(1, 0));
    EXPECT_EQ(first.seen[1], std::make_pair(2, 0));
    // A stop in the middle of the silent masters' wait ends the worker within the usual bound.
    const auto t0 = Clock::now();
    EXPECT_EQ(PSL_DeInitialize(), 0);
    EXPECT_LT(msSince(t0), 5000);
}

// The relay's slow refusals: a silent relay, and a -5 with no grant beside it, end the connect with -42
// once the 60 s relay task is over, not before. About two and a half minutes: label "slow".
TEST_F(DeviceTcp, SilentRelayAndNoRelayAloneGiveUpAfterTheRelayTask) {
    if (!getenv("QV_P2P_SLOW")) GTEST_SKIP() << "slow lane only (QV_P2P_SLOW=1)";
    const std::vector<std::vector<std::string>> cases = {{"--no-relay"}, {"--relay-status", "-5"}};
    for (const std::vector<std::string> &flags : cases) {
        SCOPED_TRACE(flags[0]);
        std::vector<std::string> all = flags;
        all.push_back("--no-punch-answer");
        startServers(all);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(daemon.start({QV_P2P_DAEMON, "--uid", kUid, "--register", "1", "--lan-port", "32761"}))
            << daemon.line;
        ASSERT_EQ(PSL_Initialize(0), 0);
        ASSERT_EQ(PSL_Set_LanLookup_Time(0), 0);
        ASSERT_EQ(PSL_Set_Punch_Time(0), 0);
        long ms = 0;
        EXPECT_EQ(connectClient(&ms), PSL_ERR_ROUTES_GAVE_UP);
        EXPECT_GE(ms, 55000);
        EXPECT_LT(ms, 120000);
        PSL_DeInitialize();
        daemon.reap();
        servers.reap();
        unlink(log_.c_str());
    }
}

}  // namespace
