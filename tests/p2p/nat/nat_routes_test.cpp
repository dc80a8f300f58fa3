// Remote routes through real kernel NATs (topology B of scripts/nat-topology): this process is the client in
// the namespace "cli" behind natA, the device daemon in tunnel mode and nginx live in "dev" behind natB, and
// the test servers (M, S1 relay, S2, F) in "inet" between them. Each test is one topology variant: ctest runs
// it through the script with that variant's NAT kinds and drop rules (p2p_nat_tests.* in the CMake file).
// Every route carries a file by curl through a tunnel mapping (8080 -> the device's nginx on 80), SHA-256
// equal; the route comes from PSL_Session_Check_Ex, the connect time is printed, the servers' log says how
// the route was made, and the library stops within 5 s leaving no thread and no descriptor behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lan_topology.h"
#include "p2p/session/psl_channels.h"
#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_lan.h"
#include "p2p/session/psl_master.h"
#include "p2p/session/psl_punch.h"
#include "p2p/session/psl_session.h"
#include "p2p/tunnel/tnl_api.h"
#include "server_log.h"

namespace fs = std::filesystem;

namespace {

using namespace qvtest;
using Clock = std::chrono::steady_clock;

constexpr const char *kUid = "QVTESTNAT00000000001";
constexpr const char *kMaster = "198.18.0.10";
constexpr const char *kWanA = "198.18.0.101";  // natA: the client's side
constexpr const char *kWanB = "198.18.0.102";  // natB: the device's side
const uint8_t kAuth[16] = {4, 2};

int64_t msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

std::string output(const std::string &cmd) {
    std::string out;
    if (FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string sha256Of(const std::string &path) {
    return output("sha256sum " + path).substr(0, 64);
}

std::vector<std::string> words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Packets counted by the named nft counter of a NAT's filter table, or -1.
long natCounter(const std::string &ns, const char *name) {
    const std::string text = output("ip netns exec " + ns + " nft list counter ip filt " + name);
    const size_t at = text.find("packets ");
    return at == std::string::npos ? -1 : atol(text.c_str() + at + 8);
}

// What the relay carried for each session, from its totals when the servers stopped: {tag, to the device, to
// the client}.
struct Totals {
    int tag = 0;
    long toDevice = 0, toClient = 0;
};
std::vector<Totals> relayTotals(const std::vector<LogLine> &log, bool tcp) {
    std::vector<Totals> out;
    for (const LogLine &l : log)
        if (l.event == "relay-totals" && l.tcp == tcp) out.push_back({l.tag, l.toDevice, l.toClient});
    return out;
}

// Data packets at least needed for n bytes one way.
long packetsFor(long bytes) {
    return bytes / PSL_DATA_MAX;
}

// What a route test names of the topology it expects.
struct Variant {
    bool symmetricA, symmetricB;
    std::vector<std::string> dropA, dropB;  // parts of the forward rules the script was given
};

class NatRoutes : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *v : {"QV_NAT_CLI", "QV_NAT_DEV", "QV_NAT_NATA", "QV_NAT_NATB", "QV_NAT_INET"})
            if (!getenv(v))
                GTEST_SKIP()
                    << "not inside scripts/nat-topology (root; ctest runs p2p_nat_tests.* through it)";
        cli_ = getenv("QV_NAT_CLI");
        dev_ = getenv("QV_NAT_DEV");
        natA_ = getenv("QV_NAT_NATA");
        natB_ = getenv("QV_NAT_NATB");
        inet_ = getenv("QV_NAT_INET");
        if (system("command -v nginx >/dev/null 2>&1") != 0) GTEST_SKIP() << "nginx is not installed";
        ASSERT_EQ(output("ip netns identify"), cli_ + "\n") << "the client must run in the cli namespace";
        ASSERT_TRUE(logDir_.make("/tmp/qv-natroutes"));
        log_ = logDir_.log;
        char tmpl[] = "/dev/shm/qv-natwww-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        www_ = tmpl;
        chmod(tmpl, 0755);
        fs::create_directories(www_ + "/www");
        // 1 MB, and 100 MB when the long lane asks for it.
        full_ = getenv("QV_NAT_FULL") != nullptr;
        file_ = full_ ? "big.bin" : "one.bin";
        ASSERT_EQ(0, run("dd if=/dev/urandom of=" + www_ + "/www/" + file_ +
                         " iflag=fullblock bs=1M count=" + std::string(full_ ? "100" : "1")));
        ASSERT_EQ(fs::file_size(www_ + "/www/" + file_), (uintmax_t)fileBytes());
        std::ofstream(www_ + "/nginx.conf")
            << "user root;\ndaemon off;\nworker_processes 1;\npid " << www_ << "/nginx.pid;\nerror_log "
            << www_
            << "/error.log;\nevents { worker_connections 64; }\nhttp { access_log off; client_body_temp_path "
            << www_ << "/tmp; server { listen 127.0.0.1:80; root " << www_ << "/www; } }\n";
        ASSERT_TRUE(nginx_.start(
            {"ip", "netns", "exec", dev_, "sh", "-c",
             "echo up; exec nginx -p " + www_ + " -c " + www_ + "/nginx.conf -e " + www_ + "/error.log"}));
    }
    void TearDown() override {
        if (HasFailure()) dumpLog();
        PeerTunnelAgent_DeInitialize();
        _PSL_Master_SetHostsForTest(nullptr, nullptr);
        _PSL_SetReachServersForTest(nullptr);
        daemon_.reap();
        servers_.reap();
        nginx_.reap();
        if (!www_.empty()) fs::remove_all(www_);
    }

    // On a failure: what the servers saw (relayed data left out), for the run's output.
    void dumpLog() const {
        std::ifstream in(log_);
        int shown = 0;
        for (std::string l; std::getline(in, l) && shown < 400;)
            if (l.find("\"dir\":\"relay\"") == std::string::npos) printf("log: %s\n", l.c_str()), ++shown;
        printf("device: %s\n", daemon_.line.c_str());
    }

    // The NAT kinds and drop rules the script was run with, as this test expects them.
    void expectTopology(const Variant &v) {
        const std::string natA = output("ip netns exec " + natA_ + " nft list ruleset");
        const std::string natB = output("ip netns exec " + natB_ + " nft list ruleset");
        ASSERT_NE(natA.find("masquerade"), std::string::npos) << natA;
        ASSERT_EQ(natA.find("fully-random") != std::string::npos, v.symmetricA) << natA;
        ASSERT_EQ(natB.find("fully-random") != std::string::npos, v.symmetricB) << natB;
        for (const std::string &r : v.dropA) ASSERT_NE(natA.find(r), std::string::npos) << r << "\n" << natA;
        for (const std::string &r : v.dropB) ASSERT_NE(natB.find(r), std::string::npos) << r << "\n" << natB;
    }

    // The servers with these flags, the device registered with them, the client's library started with the
    // LAN lookup off and the topology's master; the descriptor baseline taken once its peers run.
    // deviceFlags go to the device daemon, which gets registerMs to register.
    void bringUp(const std::vector<std::string> &flags, const std::vector<std::string> &deviceFlags = {},
                 int registerMs = 40000) {
        std::vector<std::string> argv{"ip", "netns", "exec", inet_, QV_P2P_SERVERS, "--log", log_};
        for (const std::string &w : words(getenv("QV_NAT_SERVERS") ? getenv("QV_NAT_SERVERS") : ""))
            argv.push_back(w);
        argv.insert(argv.end(), flags.begin(), flags.end());
        ASSERT_TRUE(servers_.start(argv)) << "p2p-servers did not start";
        std::vector<std::string> device{"ip", "netns",    "exec", dev_,       QV_P2P_DAEMON, "--uid",
                                        kUid, "--tunnel", "1",    "--master", kMaster};
        device.insert(device.end(), deviceFlags.begin(), deviceFlags.end());
        const auto t0 = Clock::now();
        ASSERT_TRUE(daemon_.start(device, registerMs))
            << "the device did not register through natB: " << daemon_.line;
        printf("the device registered after %lld ms: %s\n", (long long)msSince(t0), daemon_.line.c_str());
        fds_ = tnltest::openDescriptors();
        ASSERT_EQ(0, PeerTunnelAgent_Initialize(4));
        ASSERT_EQ(0, PSL_Set_LanLookup_Time(0));
        _PSL_Master_SetHostsForTest(kMaster, nullptr);
        const char *const fixed[4] = {"198.18.0.13", "198.18.0.13", "198.18.0.13", "198.18.0.13"};
        _PSL_SetReachServersForTest(fixed);
    }

    // Connects through the tunnel agent: the session, its information, the time taken (printed).
    int connect(PSLSessionInfo *info, int64_t *ms) {
        const auto t0 = Clock::now();
        int err = 12345;
        const int s = PeerTunnelAgent_Connect(kUid, kAuth, sizeof kAuth, &err);
        *ms = msSince(t0);
        printf("connect through the NATs: %d (device %d) after %lld ms\n", s, err, (long long)*ms);
        if (s < 0) return s;
        info->size = sizeof *info;
        EXPECT_EQ(0, PSL_Session_Check_Ex(s, info));
        printf("route: mode %d, relay kind %d, far end %s:%u\n", info->mode, info->relayKind, info->remoteIP,
               info->remotePort);
        return s;
    }

    // Connects, checks the route (mode, relay kind, far end; port 0: any) and carries the file through it.
    void connectAndTransfer(int mode, int relayKind, const char *farIp, unsigned farPort) {
        PSLSessionInfo info{};
        int64_t ms = 0;
        const int s = connect(&info, &ms);
        ASSERT_GE(s, 0);
        EXPECT_EQ(info.mode, mode);
        EXPECT_EQ(info.relayKind, relayKind);
        EXPECT_STREQ(info.remoteIP, farIp);
        if (farPort != 0) {
            EXPECT_EQ(info.remotePort, farPort);
        }
        ASSERT_NO_FATAL_FAILURE(transfer(s));
        stopAndCheck(s);
    }

    // The file by curl through a mapping of local 8080 to the device's 80, SHA-256 equal to nginx's.
    void transfer(int s) {
        const int m = PeerTunnelAgent_PortMapping(s, 8080, 80);
        ASSERT_GE(m, 0);
        EXPECT_LT(m, TNL_LAN_MAPPING_BASE) << "a tunnelled mapping: the device is not on this LAN";
        const std::string got = www_ + "/got-" + file_;
        const auto t0 = Clock::now();
        EXPECT_EQ(0, run("curl -sf --max-time " + std::string(full_ ? "600" : "60") + " -o " + got +
                         " http://127.0.0.1:8080/" + file_));
        const int64_t ms = msSince(t0);
        printf("%s through the mapping in %lld ms\n", full_ ? "100 MB" : "1 MB", (long long)ms);
        EXPECT_EQ(fs::exists(got) ? fs::file_size(got) : 0, (uintmax_t)fileBytes());
        EXPECT_EQ(sha256Of(www_ + "/www/" + file_), sha256Of(got));
        fs::remove(got);
        EXPECT_EQ(0, PeerTunnelAgent_StopPortMapping(m));
    }

    // Ends the session and the library within 5 s: no library thread, descriptors at the baseline.
    void stopAndCheck(int s) {
        EXPECT_EQ(0, PeerTunnelAgent_Abort(s));
        const auto t0 = Clock::now();
        EXPECT_EQ(0, PeerTunnelAgent_DeInitialize());
        EXPECT_LT(msSince(t0), 5000);
        for (int i = 0; i < 2000 && libraryThreads() > 0; ++i) usleep(10000);
        EXPECT_EQ(libraryThreads(), 0);
        EXPECT_EQ(tnltest::openDescriptors(), fds_);
    }

    long fileBytes() const { return full_ ? 100L << 20 : 1L << 20; }

    std::string cli_, dev_, natA_, natB_, inet_;
    LogDir logDir_;
    std::string log_, www_, file_;
    bool full_ = false;
    int fds_ = 0;
    Child servers_, daemon_, nginx_;
};

// Both NATs cones, no relay to fall back on: each server that heard the client's punch introduced both sides
// by their public addresses, and the hellos crossed both NATs directly.
TEST_F(NatRoutes, ConeAndConePunchThrough) {
    ASSERT_NO_FATAL_FAILURE(expectTopology({false, false, {}, {}}));
    ASSERT_NO_FATAL_FAILURE(bringUp({"--no-relay"}));
    ASSERT_NO_FATAL_FAILURE(connectAndTransfer(PSL_MODE_P2P, 0, kWanB, 0));

    int punched[2] = {}, toClient[2] = {}, toDevice[2] = {}, forwarded = 0, logins = 0;
    for (const LogLine &l : readLog(log_)) {
        if (l.event == "relay-forward" || l.dir == "relay") ++forwarded;
        // Behind its NAT the device's logins name its own interface address as the first local one.
        if (l.dir == "in" && l.msg == "MSG_LOGIN" && hostOf(l.peer) == kWanB) {
            ++logins;
            EXPECT_EQ(hostOf(l.localList), "192.168.20.2");
        }
        if (l.ep != "S1" && l.ep != "S2") continue;
        const int i = l.ep == "S1" ? 0 : 1;
        if (l.dir == "in" && l.msg == "MSG_PUNCH" && hostOf(l.peer) == kWanA) ++punched[i];
        if (l.dir != "out" || l.msg != "MSG_PEER_ADDRESS") continue;
        if (hostOf(l.peer) == kWanA) ++toClient[i];
        if (hostOf(l.peer) == kWanB) ++toDevice[i];
    }
    EXPECT_GE(logins, 1);
    EXPECT_GE(punched[0] + punched[1], 1);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("server S" + std::to_string(i + 1));
        if (!punched[i]) continue;
        EXPECT_GE(toClient[i], 1);
        EXPECT_GE(toDevice[i], 1);
    }
    EXPECT_EQ(forwarded, 0);
    servers_.reap();
    EXPECT_TRUE(relayTotals(readLog(log_), false).empty());
    EXPECT_TRUE(relayTotals(readLog(log_), true).empty());
}

class NatRelay : public NatRoutes {
  protected:
    void relayCarries(const Variant &v) {
        ASSERT_NO_FATAL_FAILURE(expectTopology(v));
        ASSERT_NO_FATAL_FAILURE(bringUp({}));
        ASSERT_NO_FATAL_FAILURE(
            connectAndTransfer(PSL_MODE_RELAY, 1, "198.18.0.11", 20001));  // the relay on S1
        servers_.reap();  // the relay's totals are logged as the servers stop

        // One session on S1's UDP relay, under one tag R from its first forwarded packet to its totals, with
        // the file's packets toward the client and the stream's acknowledgements toward the device.
        const std::vector<LogLine> log = readLog(log_);
        int tag = 0, forwards = 0;
        for (const LogLine &l : log) {
            if (l.event != "relay-forward") continue;
            EXPECT_EQ(l.ep, "S1");
            if (tag) {
                EXPECT_EQ(l.tag, tag);
            }
            tag = l.tag;
            ++forwards;
        }
        EXPECT_GE(forwards, 2);  // the first packet each way at least
        const std::vector<Totals> totals = relayTotals(log, false);
        ASSERT_EQ(totals.size(), 1u);
        printf("relay tag %d carried %ld packets to the device, %ld to the client\n", totals[0].tag,
               totals[0].toDevice, totals[0].toClient);
        EXPECT_EQ(totals[0].tag, tag);
        EXPECT_GE(totals[0].toClient, packetsFor(fileBytes()));
        EXPECT_GE(totals[0].toDevice, 10);
        EXPECT_TRUE(relayTotals(log, true).empty());
    }
};

// No UDP between the two WAN addresses: punching cannot work, the relay does.
TEST_F(NatRelay, UdpBetweenTheNatsDropped) {
    relayCarries({false, false, {"ip daddr 198.18.0.102", "udp"}, {"ip daddr 198.18.0.101", "udp"}});
}

// Two symmetric NATs: every destination gets a new port, no guess meets the other side's.
TEST_F(NatRelay, SymmetricAndSymmetric) {
    relayCarries({true, true, {}, {}});
}

// The client behind a symmetric NAT, the device behind a cone: the client's guess pool of 230 sockets opens
// mappings toward the device and is closed again with the task, the device's hellos to guessed ports of natA
// fall on its input drop rule, and the connect still ends on a working route.
TEST_F(NatRoutes, SymmetricClientGuessesPorts) {
    ASSERT_NO_FATAL_FAILURE(expectTopology({true, false, {}, {}}));
    ASSERT_NO_FATAL_FAILURE(bringUp({}));
    const long dropsBefore = natCounter(natA_, "wan_input_drops");
    ASSERT_GE(dropsBefore, 0) << "no counter wan_input_drops on natA";
    // Ahead of natA's input drop: the ports of natA the device's new flows aim at, and how many packets.
    const std::string nft = "ip netns exec " + natA_ + " nft ";
    ASSERT_EQ(0, run(nft + "add counter ip filt from_device"));
    ASSERT_EQ(0,
              run(nft + "'add set ip filt device_ports { type inet_service; flags dynamic; size 65535; }'"));
    ASSERT_EQ(
        0, run(nft + "'insert rule ip filt input iifname \"wan\" ip saddr " + kWanB +
               " meta l4proto udp ct state new counter name from_device add @device_ports { udp dport }'"));
    std::atomic<bool> done{false};
    std::atomic<int> peakFds{0}, peakPool{0};
    std::thread watch([&] {
        while (!done) {
            peakFds = std::max(peakFds.load(), tnltest::openDescriptors());
            PslGuessStats g{};
            _PSL_PortGuess_Stats(&g);
            peakPool = std::max(peakPool.load(), g.poolOpen);
            usleep(2000);
        }
    });
    PSLSessionInfo info{};
    int64_t ms = 0;
    const int s = connect(&info, &ms);
    // The pool lives as long as the guess task, which runs out its passes after the connect (longer under the
    // sanitizers): a generous bound.
    const auto guessing = Clock::now();
    for (int i = 0; i < 6000; ++i) {
        PslGuessStats g{};
        _PSL_PortGuess_Stats(&g);
        if (g.poolOpen == 0) break;
        usleep(10000);
    }
    done = true;
    watch.join();
    ASSERT_GE(s, 0);
    EXPECT_EQ(peakPool.load(), PSL_GUESS_POOL);
    EXPECT_GE(peakFds.load(), fds_ + PSL_GUESS_POOL);
    PslGuessStats g{};
    _PSL_PortGuess_Stats(&g);
    EXPECT_EQ(g.poolOpen, 0);
    // Beside the two ports natA showed the servers, the device aimed at ports it guessed, and natA's input
    // rule dropped them all (the device's count read first: both keep counting while the device guesses).
    const long fromDevice = natCounter(natA_, "from_device");
    const long dropsAfter = natCounter(natA_, "wan_input_drops");
    printf(
        "natA input drops: %ld; peak pool %d, peak descriptors %d over %d; pool closed %lld ms after the "
        "connect\n",
        dropsAfter - dropsBefore, peakPool.load(), peakFds.load() - fds_, fds_, (long long)msSince(guessing));
    const std::string set = output(nft + "list set ip filt device_ports");
    const size_t open = set.find("elements = {"), close = set.find('}', open == std::string::npos ? 0 : open);
    int ports = 0;
    if (open != std::string::npos && close != std::string::npos)
        ports = 1 + (int)std::count(set.begin() + (long)open, set.begin() + (long)close, ',');
    printf("the device's new flows into natA: %ld packets to %d ports\n", fromDevice, ports);
    EXPECT_GT(ports, 2) << set;
    EXPECT_GE(dropsAfter - dropsBefore, fromDevice) << "every one of them fell on the input drop";
    EXPECT_GT(fromDevice, 0);
    EXPECT_TRUE(info.mode == PSL_MODE_P2P || info.mode == PSL_MODE_RELAY) << (int)info.mode;
    ASSERT_NO_FATAL_FAILURE(transfer(s));
    stopAndCheck(s);
}

// No UDP leaves natA at all: the client asks M and S1 over TCP 21047 and S1's TCP relay carries the session
// to the device, which stays on UDP.
TEST_F(NatRoutes, UdpFromTheClientDroppedTakesTheTcpRelay) {
    ASSERT_NO_FATAL_FAILURE(expectTopology({false, false, {"meta l4proto udp drop"}, {}}));
    ASSERT_NO_FATAL_FAILURE(bringUp({}));
    ASSERT_NO_FATAL_FAILURE(connectAndTransfer(PSL_MODE_RELAY, 2, "198.18.0.11", 21047));

    bool groupOverTcp = false, queryOverTcp = false, requestOverTcp = false, joinOverTcp = false;
    int udpFromClient = 0, relayedToClient = 0;
    for (const LogLine &l : readLog(log_)) {
        if (l.dir == "relay" && l.tcp) ++relayedToClient;
        if (l.dir != "in" || hostOf(l.peer) != kWanA) continue;
        if (!l.tcp) {
            ++udpFromClient;
            continue;
        }
        if (l.ep == "M" && l.msg == "MSG_QUERY_GROUP") groupOverTcp = true;
        if (l.ep != "S1") continue;
        if (l.msg == "MSG_QUERY_DEVICE" || l.msg == "MSG_QUERY_DEVICE2") queryOverTcp = true;
        if (l.msg == "MSG_RELAY_REQUEST" || l.msg == "MSG_RELAY_REQUEST2") requestOverTcp = true;
        if (l.msg == "MSG_RELAY_JOIN") joinOverTcp = true;
    }
    EXPECT_TRUE(groupOverTcp);
    EXPECT_TRUE(queryOverTcp);
    EXPECT_TRUE(requestOverTcp);
    EXPECT_TRUE(joinOverTcp);
    EXPECT_EQ(udpFromClient, 0) << "natA lets no UDP out";
    EXPECT_GE(relayedToClient, 1);
    servers_.reap();  // the relay's totals are logged as the servers stop
    const std::vector<LogLine> log = readLog(log_);
    const std::vector<Totals> totals = relayTotals(log, true);
    ASSERT_EQ(totals.size(), 1u);
    printf("TCP relay tag %d carried %ld packets to the device, %ld to the client\n", totals[0].tag,
           totals[0].toDevice, totals[0].toClient);
    EXPECT_GE(totals[0].toClient, packetsFor(fileBytes()));
    EXPECT_GE(totals[0].toDevice, 10);
    EXPECT_TRUE(relayTotals(log, false).empty()) << "nothing on the UDP relay";
}

// Log lines of the device's side (natB's WAN address) from the servers' log, counted per server.
struct DeviceTraffic {
    int udp = 0;               // datagrams from natB, any server
    int masterTcpQueries = 0;  // MSG_QUERY_GROUP on M's TCP port
    int accepts[2] = {}, closes = 0, logins[2] = {}, answers = 0, otherNatTypes = 0;
};
DeviceTraffic deviceTraffic(const std::vector<LogLine> &log, size_t from = 0) {
    DeviceTraffic t;
    for (size_t i = from; i < log.size(); ++i) {
        const LogLine &l = log[i];
        if (hostOf(l.peer) != kWanB) continue;
        if (!l.tcp) {
            t.udp += l.dir == "in";
            continue;
        }
        if (l.ep == "M" && l.dir == "in" && l.msg == "MSG_QUERY_GROUP") ++t.masterTcpQueries;
        if (l.ep != "S1" && l.ep != "S2") continue;
        const int s = l.ep == "S1" ? 0 : 1;
        if (l.event == "accept") ++t.accepts[s];
        if (l.event == "closed") ++t.closes;
        if (l.dir == "in" && l.msg == "MSG_LOGIN") {
            ++t.logins[s];
            t.otherNatTypes += l.natType != 10;
        }
        if (l.dir == "out" && l.msg == "MSG_LOGIN_R") ++t.answers;
    }
    return t;
}

// No UDP leaves natB at all: the device registers asynchronously (states 1, 2, then 8) over TCP. Its masters
// are asked for the group on M's TCP 21047; each group server accepts one TCP connection on 21047, the first
// to connect stays and the other is closed by the device; the logins on it carry NAT type 10. When the
// servers hang up every connection, the device is back at once on a new one. A client behind the cone natA
// then reaches it through S1's relay, which greets, attaches and feeds the device on that connection: the
// file by curl through the mapping.
TEST_F(NatRoutes, DeviceWithoutUdpRegistersOverTcp) {
    ASSERT_NO_FATAL_FAILURE(expectTopology({false, false, {}, {"meta l4proto udp drop"}}));
    ASSERT_NO_FATAL_FAILURE(bringUp({}, {"--async", "1"}, 120000));
    EXPECT_NE(daemon_.line.find(" states 1,2,8"), std::string::npos) << daemon_.line;

    const DeviceTraffic reg = deviceTraffic(readLog(log_));
    EXPECT_EQ(reg.udp, 0) << "natB let UDP out";
    EXPECT_GE(reg.masterTcpQueries, 1);
    EXPECT_EQ(reg.accepts[0], 1);
    EXPECT_EQ(reg.accepts[1], 1);
    EXPECT_EQ(reg.closes, 1) << "the surplus connection is closed, the other kept";
    EXPECT_TRUE((reg.logins[0] > 0) != (reg.logins[1] > 0)) << "logins on exactly one server's connection";
    EXPECT_EQ(reg.otherNatTypes, 0) << "a login without NAT type 10";
    EXPECT_GE(reg.answers, 1);

    // The servers hang up: a new connection and a new answered login, at once.
    const size_t mark = readLog(log_).size();
    ASSERT_EQ(0, ::kill(servers_.pid, SIGUSR1));
    const auto t0 = Clock::now();
    DeviceTraffic again;
    while ((again.answers == 0 || again.closes == 0) && msSince(t0) < 20000) {
        usleep(100000);
        again = deviceTraffic(readLog(log_), mark);
    }
    printf("logged in again %lld ms after the servers hung up\n", (long long)msSince(t0));
    EXPECT_GE(again.answers, 1) << "no answered login on a reopened connection";
    EXPECT_EQ(again.accepts[0] + again.accepts[1], 2) << "one reopen, to each group server";
    EXPECT_EQ(again.closes, 1) << "the surplus of the reopen closed";

    ASSERT_NO_FATAL_FAILURE(connectAndTransfer(PSL_MODE_RELAY, 1, "198.18.0.11", 20001));
    servers_.reap();  // the relay's totals are logged as the servers stop

    const std::vector<LogLine> log = readLog(log_);
    EXPECT_EQ(deviceTraffic(log).udp, 0);
    const std::vector<Totals> totals = relayTotals(log, false);
    ASSERT_EQ(totals.size(), 1u);
    printf("relay tag %d carried %ld packets to the device (on its TCP connection), %ld to the client\n",
           totals[0].tag, totals[0].toDevice, totals[0].toClient);
    EXPECT_GE(totals[0].toClient, packetsFor(fileBytes()));
    EXPECT_GE(totals[0].toDevice, 10);
}

}  // namespace
