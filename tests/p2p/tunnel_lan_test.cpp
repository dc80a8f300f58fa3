// The tunnel over real LAN sessions: this process is the client on 192.168.30.2; the device namespace holds
// the test servers, the device daemon in tunnel mode and nginx on port 80 (see lan_topology.h). Local
// ports mapped through the tunnel reach nginx byte-exact; authentication, taken ports, drops and clean
// stops are checked against the real session layer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/client_file_task.h"
#include "base/qv_log.h"
#include "command/download_process.h"
#include "command/frame_state.h"
#include "command/ppc_qv_client.h"
#include "command/ppc_sys_file_client.h"
#include "command/qv_net_connect.h"
#include "lan_topology.h"
#include "link/connect_pool.h"
#include "link/qvcrypt.h"
#include "p2p/platform/tnl_test_util.h"
#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_session.h"
#include "p2p/stream/rsc_recv.h"
#include "p2p/tunnel/tnl_api.h"
#include "p2p/tunnel/tnl_core.h"

namespace fs = std::filesystem;

namespace {

using namespace qvtest;
using Clock = std::chrono::steady_clock;

constexpr const char *kUid = "QVTESTTNL00000000001";
const uint8_t kAuth[128] = {9, 8, 7};

int64_t msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

std::string sha256Of(const std::string &path) {
    FILE *p = popen(("sha256sum " + path).c_str(), "r");
    if (!p) return "";
    char buf[128] = {};
    const size_t n = fread(buf, 1, 64, p);
    pclose(p);
    return std::string(buf, n);
}

// nginx's files, made once: a page and a 100 MB file in /dev/shm.
std::string g_www;

struct Drops {
    std::mutex m;
    std::vector<int> codes;
    std::vector<std::string> threads;
    Clock::time_point at;
};
Drops g_drops;

void onDrop(int code, int, void *) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> l(g_drops.m);
    g_drops.codes.push_back(code);
    g_drops.threads.push_back(name);
    g_drops.at = Clock::now();
}

class TunnelLan : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/dev/shm/qv-tunnel-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        g_www = tmpl;
        chmod(tmpl, 0755);
        fs::create_directories(g_www + "/www");
        const std::vector<uint8_t> page = tnltest::pattern(70000, 3);
        std::ofstream(g_www + "/www/page.html", std::ios::binary)
            .write((const char *)page.data(), page.size());
        std::ofstream big(g_www + "/www/big.bin", std::ios::binary);
        for (int i = 0; i < 100; ++i) {
            const std::vector<uint8_t> mb = tnltest::pattern(1 << 20, 1000 + i);
            big.write((const char *)mb.data(), mb.size());
        }
        // The emulated device's folder: 1,200 entries and the same 100 MB file.
        fs::create_directories(g_www + "/dev/big");
        char name[32];
        for (int i = 0; i < 1200; ++i) {
            snprintf(name, sizeof name, "/f%05d.jpg", i);
            std::ofstream(g_www + "/dev/big" + name) << i;
        }
        fs::create_hard_link(g_www + "/www/big.bin", g_www + "/dev/big.bin");
        // A 16 MB file for the SDK's download through the tunnel in the fast lane: the tunnelled road is
        // slow on a loaded machine (the whole 100 MB runs with QV_TUNNEL_FULL=1, label "slow").
        std::ofstream mid(g_www + "/dev/mid.bin", std::ios::binary);
        for (int i = 0; i < 16; ++i) {
            const std::vector<uint8_t> mb = tnltest::pattern(1 << 20, 2000 + i);
            mid.write((const char *)mb.data(), mb.size());
        }
        std::ofstream(g_www + "/nginx.conf")
            << "user root;\ndaemon off;\nworker_processes 1;\npid " << g_www << "/nginx.pid;\nerror_log "
            << g_www
            << "/error.log;\nevents { worker_connections 256; }\n"
               "http { access_log off; client_body_temp_path "
            << g_www << "/tmp; server { listen 127.0.0.1:80; listen 192.168.30.3:80; root " << g_www
            << "/www; } }\n";
    }
    static void TearDownTestSuite() {
        if (!g_www.empty()) fs::remove_all(g_www);
    }

    void SetUp() override {
        const std::string why = net.up();
        if (!why.empty()) GTEST_SKIP() << why;
        if (system("command -v nginx >/dev/null 2>&1") != 0) GTEST_SKIP() << "nginx is not installed";
        ASSERT_FALSE(g_www.empty()) << "no folder in /dev/shm";
        ASSERT_TRUE(servers.start(net.ns_argv({QV_P2P_SERVERS}))) << "p2p-servers did not start";
        ASSERT_TRUE(nginx.start(net.ns_argv({"sh", "-c",
                                             "echo up; exec nginx -p " + g_www + " -c " + g_www +
                                                 "/nginx.conf -e " + g_www + "/error.log"})));
        startDaemon(0);
        ASSERT_TRUE(waitHttp()) << "nginx did not answer in the device's namespace";
        PSL_Set_LanSearch_Port(PSL_DEFAULT_LAN_PORT);  // the daemon's; an earlier test may have moved it
        ASSERT_EQ(0, PeerTunnelAgent_Initialize(4));
    }
    void TearDown() override {
        PeerTunnelAgent_DeInitialize();
        daemon.reap();
        nginx.reap();
        servers.reap();
    }
    void startDaemon(int authResult) {
        daemon.reap();
        ASSERT_TRUE(daemon.start(net.ns_argv(
            {QV_P2P_DAEMON, "--uid", kUid, "--tunnel", "1", "--auth-result", std::to_string(authResult)})))
            << "daemon did not start: " << daemon.line;
    }
    // Until nginx answers, or has ended: its start takes what the machine gives it.
    bool waitHttp() {
        while (nginx.running()) {
            if (run(net.in_ns("curl -sf -o /dev/null http://127.0.0.1:80/page.html")) == 0) return true;
            usleep(100000);
        }
        return false;
    }
    // curl through a local port into a file; true when it matches nginx's file by SHA-256.
    bool fetch(int port, const std::string &name, const std::string &out) {
        const std::string cmd =
            "curl -sf --max-time 120 -o " + out + " http://127.0.0.1:" + std::to_string(port) + "/" + name;
        if (run(cmd) != 0) return false;
        const std::string want = sha256Of(g_www + "/www/" + name);
        return !want.empty() && sha256Of(out) == want;
    }

    // One connect, map, transfer, unmap, abort and stop: "" or what failed.
    std::string runCycle(int i) {
        if (PeerTunnelAgent_Initialize(4) != 0) return "initialize";
        const int s = PeerTunnelAgent_Connect(kUid, kAuth, sizeof kAuth, nullptr);
        if (s < 0) {
            PeerTunnelAgent_DeInitialize();
            return "connect " + std::to_string(s);
        }
        const int m = PeerTunnelAgent_PortMapping(s, 8080, 80);
        const bool ok = m >= 0 && fetch(8080, "page.html", g_www + "/cycle-" + std::to_string(i));
        PeerTunnelAgent_StopPortMapping(m);
        PeerTunnelAgent_Abort(s);
        if (PeerTunnelAgent_DeInitialize() != 0) return "deinitialize";
        return ok ? "" : "transfer";
    }

    LanTopology net;
    Child servers, daemon, nginx;
};

// Run twice: the device reachable over TCP (direct-LAN mappings), and with its LAN-test port blocked by the
// device's firewall (tunnelled mappings through the stream).
class TunnelLanModes : public TunnelLan, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        TunnelLan::SetUp();
        if (IsSkipped() || HasFatalFailure() || !GetParam()) return;
        if (system("command -v nft >/dev/null 2>&1") != 0) GTEST_SKIP() << "nft is not installed (nftables)";
        // New TCP connections from the client to the device's ephemeral ports: the LAN-test listener.
        ASSERT_EQ(0, run(net.in_ns("nft add table ip qvtest")));
        ASSERT_EQ(0,
                  run(net.in_ns("nft 'add chain ip qvtest input { type filter hook input priority 0; }'")));
        ASSERT_EQ(0,
                  run(net.in_ns("nft add rule ip qvtest input ip saddr 192.168.30.2 ct state new tcp dport "
                                "32768-60999 drop")));
    }
    bool tunnelled() const { return GetParam(); }
    void expectMapping(int m) {
        if (tunnelled()) {
            EXPECT_GE(m, 0);
            EXPECT_LT(m, 256);
        } else {
            EXPECT_GE(m, TNL_LAN_MAPPING_BASE);
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Lan, TunnelLanModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "Tunnelled" : "Direct");
                         });

TEST_P(TunnelLanModes, ConnectsOnTheLanAndCarriesNginxByteExact) {
    const auto t0 = Clock::now();
    int err = 12345;
    const int s = PeerTunnelAgent_Connect(kUid, kAuth, sizeof kAuth, &err);
    const int64_t took = msSince(t0);
    ASSERT_GE(s, 0) << s;
    EXPECT_EQ(0, err);
    // Printed, not asserted: its time is what the machine gives it (a blocked test port costs the TCP test's
    // thousand 1-ms passes on top). What it did is checked below: a LAN session, its mappings of the kind
    // the mode makes.
    printf("tunnel connect with authentication took %lld ms\n", (long long)took);
    PSLSessionInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(0, PSL_Session_Check_Ex(s, &info));
    EXPECT_EQ(PSL_MODE_LAN, info.mode);
    const int m1 = PeerTunnelAgent_PortMapping(s, 13111, 13111);
    const int m2 = PeerTunnelAgent_PortMapping(s, 8080, 80);
    expectMapping(m1);
    expectMapping(m2);
    ASSERT_GE(m2, 0);
    EXPECT_TRUE(fetch(8080, "page.html", g_www + "/got-page"));
    const auto t1 = Clock::now();
    EXPECT_TRUE(fetch(8080, "big.bin", g_www + "/got-big"));
    printf("100 MB %s in %lld ms\n", tunnelled() ? "through the tunnel" : "direct on the LAN",
           (long long)msSince(t1));
    fs::remove(g_www + "/got-big");
    // 16 connections at once.
    std::vector<std::future<bool>> many;
    for (int i = 0; i < 16; ++i)
        many.push_back(std::async(std::launch::async, [this, i] {
            return fetch(8080, "page.html", g_www + "/got-page-" + std::to_string(i));
        }));
    for (auto &f : many) EXPECT_TRUE(f.get());
    EXPECT_EQ(0, PeerTunnelAgent_StopPortMapping(m2));
    EXPECT_NE(0, run("curl -sf --max-time 5 -o /dev/null http://127.0.0.1:8080/page.html"));
    EXPECT_EQ(0, PeerTunnelAgent_StopPortMapping(m1));
    EXPECT_EQ(0, PeerTunnelAgent_Abort(s));
}

// The SDK's own calls against the emulated device, through local port 13111 only.
TEST_P(TunnelLanModes, SdkListsAndDownloadsThroughTheMappedPort) {
    Child emu;
    ASSERT_TRUE(emu.start(net.ns_argv({QV_DEVICE_EMU, "--root", g_www + "/dev", "--addr", "0.0.0.0"})))
        << emu.line;
    const int s = PeerTunnelAgent_Connect(kUid, kAuth, sizeof kAuth, nullptr);
    ASSERT_GE(s, 0);
    const int m = PeerTunnelAgent_PortMapping(s, 13111, 13111);
    expectMapping(m);
    ASSERT_GE(m, 0);
    qv::set_log_enabled(false);
    ASSERT_EQ(0, qv_crypt_init());
    qv_net_connect_install();
    ASSERT_EQ(0, init_connect_pool());
    qv_set_device_port(13111);
    qv_frame_set_current_device("127.0.0.1");
    std::vector<std::string> names;
    path_info folder{"/big", 0, 0};
    for (int offset : {0, 500, 1000}) {
        file_list_page *page = nullptr;
        ASSERT_EQ(0, QV_FileGetList(&folder, offset, 500, 0, &page, 5));
        EXPECT_EQ(1200, page->totalCount);
        for (file_dnode *n = page->list; n; n = n->next) names.emplace_back(n->name);
        ppc_destory_file_list(page->list);
        free(page);
    }
    EXPECT_EQ(1200u, names.size());
    EXPECT_EQ(1200u, std::set<std::string>(names.begin(), names.end()).size());
    fs::create_directories(g_www + "/dl");
    client_file_task *t = client_file_task_new();
    t->token = 5;
    const bool whole = !tunnelled() || getenv("QV_TUNNEL_FULL") != nullptr;
    const std::string name = whole ? "big.bin" : "mid.bin";
    const std::string remote = "/" + name;
    path_info file{remote.c_str(), 1, 0};
    const auto t0 = Clock::now();
    EXPECT_EQ(0, QV_FileDownload((g_www + "/dl").c_str(), &file, t));
    printf("QV_FileDownload of %s %s in %lld ms\n", whole ? "100 MB" : "16 MB",
           tunnelled() ? "through the tunnel" : "direct on the LAN", (long long)msSince(t0));
    client_file_task_free(t);
    EXPECT_EQ(sha256Of(g_www + "/dev/" + name), sha256Of(g_www + "/dl/" + name));
    fs::remove_all(g_www + "/dl");
    destory_connect_pool();
    qv_crypt_release();
    qv_frame_reset();
    qv_set_device_port(0);
    qv::set_log_enabled(true);
    PeerTunnelAgent_StopPortMapping(m);
    PeerTunnelAgent_Abort(s);
}

TEST_F(TunnelLan, RefusedAuthenticationCarriesTheDevicesResult) {
    ASSERT_NO_FATAL_FAILURE(startDaemon(-5));
    int err = 0;
    EXPECT_EQ(TNL_ERR_AUTH_REFUSED, PeerTunnelAgent_Connect(kUid, kAuth, sizeof kAuth, &err));
    EXPECT_EQ(-5, err);
    EXPECT_EQ(TNL_ERR_ARGUMENT, PeerTunnelAgent_Connect(kUid, kAuth, 1001, &err));
    EXPECT_EQ(TNL_ERR_ARGUMENT, PeerTunnelAgent_Connect(kUid, kAuth, -1, &err));
}

TEST_F(TunnelLan, TakenLocalPortIsRefusedAndNothingKept) {
    const int s = PeerTunnelAgent_Connect(kUid, kAuth, sizeof kAuth, nullptr);
    ASSERT_GE(s, 0);
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8080);
    ASSERT_EQ(0, bind(holder, (sockaddr *)&a, sizeof a));
    ASSERT_EQ(0, listen(holder, 1));
    EXPECT_EQ(TNL_ERR_BIND, PeerTunnelAgent_PortMapping(s, 8080, 80));
    close(holder);
    const int m = PeerTunnelAgent_PortMapping(s, 8080, 80);
    EXPECT_EQ(TNL_LAN_MAPPING_BASE, m);  // the first entry was left free
    EXPECT_TRUE(fetch(8080, "page.html", g_www + "/got-page"));
    PeerTunnelAgent_StopPortMapping(m);
    PeerTunnelAgent_Abort(s);
}

TEST_F(TunnelLan, KilledDeviceIsReportedOnceWithinTenSeconds) {
    PSL_Set_Session_Timeout(3);
    {
        std::lock_guard<std::mutex> l(g_drops.m);
        g_drops.codes.clear();
        g_drops.threads.clear();
    }
    PeerTunnelAgent_SetStatusCallback(onDrop, nullptr);
    const int s = PeerTunnelAgent_Connect(kUid, kAuth, sizeof kAuth, nullptr);
    ASSERT_GE(s, 0);
    const auto t0 = Clock::now();
    daemon.kill_now(SIGKILL);
    ASSERT_TRUE(tnltest::waitFor(
        [] {
            std::lock_guard<std::mutex> l(g_drops.m);
            return !g_drops.codes.empty();
        },
        10000));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(g_drops.at - t0).count(), 10000);
    sleep(2);
    std::lock_guard<std::mutex> l(g_drops.m);
    ASSERT_EQ(1u, g_drops.codes.size());
    EXPECT_EQ(TNL_ERR_DROPPED, g_drops.codes[0]);
    EXPECT_EQ("tnl_sessionstat", g_drops.threads[0]);
    PeerTunnelAgent_Abort(s);
    PSL_Set_Session_Timeout(60);
}

TEST_F(TunnelLan, TwentyCyclesLeaveNoThreadsOrDescriptors) {
    const std::vector<std::string> ours = {"tnl_", "psl_", "rsc_send"};
    ASSERT_EQ(0, PeerTunnelAgent_DeInitialize());
    ASSERT_TRUE(tnltest::waitFor([&] { return tnltest::threadsNamed(ours).empty(); }, 20000));
    const int fds = tnltest::openDescriptors();
    for (int i = 0; i < 20; ++i) {
        // Each cycle on a thread of its own, waited for as long as it takes: one that hangs meets the test's
        // time-out, and the last cycle named here is the one that hung.
        printf("cycle %d\n", i);
        fflush(stdout);
        std::string failed;
        std::thread([&] { failed = runCycle(i); }).join();
        EXPECT_EQ("", failed) << "cycle " << i;
    }
    EXPECT_TRUE(tnltest::waitFor([&] { return tnltest::threadsNamed(ours).empty(); }, 20000))
        << tnltest::threadsNamed(ours).size() << " threads left";
    EXPECT_EQ(fds, tnltest::openDescriptors());
    ASSERT_EQ(0, PeerTunnelAgent_Initialize(4));  // for the fixture's stop
}

// The P2P servers silent (stopped) and a device they alone could find: the connect would wait about a minute
// for them. A connect stop from another thread (again until the connect returns: a stop before the connect
// has begun finds nothing to stop) ends it at once; the agent's de-initialisation then leaves no thread of
// ours, and with the servers back a new connect carries a page.
TEST_F(TunnelLan, AConnectStoppedWhileTheServersAreSilentEndsAtOnceAndLeavesNothing) {
    const std::vector<std::string> ours = {"tnl_", "psl_", "rsc_send"};
    const char *absent = "QVTESTTNL00000000099";  // on no network here: only the servers could find it
    ASSERT_EQ(0, kill(servers.pid, SIGSTOP));
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{servers.pid};
    std::future<int> connect = std::async(
        std::launch::async, [&] { return PeerTunnelAgent_Connect(absent, kAuth, sizeof kAuth, nullptr); });
    const auto t0 = Clock::now();
    int stops = 0;
    while (connect.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        PeerTunnelAgent_Connect_Stop(absent);
        ++stops;
        ASSERT_LT(msSince(t0), 20000)
            << "the stop did not end the connect (it waits about 65 s for the servers)";
    }
    const int64_t took = msSince(t0);
    const int r = connect.get();
    EXPECT_LT(r, 0);
    printf("connect stopped after %lld ms (%d stops), result %d\n", (long long)took, stops, r);
    kill(servers.pid, SIGCONT);
    ASSERT_EQ(0, PeerTunnelAgent_DeInitialize());
    EXPECT_TRUE(tnltest::waitFor([&] { return tnltest::threadsNamed(ours).empty(); }, 20000))
        << tnltest::threadsNamed(ours).size() << " threads left";
    ASSERT_EQ(0, PeerTunnelAgent_Initialize(4));
    const int s = PeerTunnelAgent_Connect(kUid, kAuth, sizeof kAuth, nullptr);
    ASSERT_GE(s, 0);
    const int m = PeerTunnelAgent_PortMapping(s, 8080, 80);
    EXPECT_GE(m, 0);
    EXPECT_TRUE(fetch(8080, "page.html", g_www + "/after-stop"));
    PeerTunnelAgent_StopPortMapping(m);
    PeerTunnelAgent_Abort(s);
}

// The tunnel's and the session layer's getters, asked of every session while a connect is under way: each
// must answer while it waits (none takes a lock the connect holds across its waits). False when the connect
// returned before they all had answered.
bool gettersAnswerWhile(std::future<int> &connect) {
    for (int s = 0; s < 4; ++s) {
        PeerTunnel_GetLastIOTime(s);
        PSLSessionInfo info{};
        info.size = sizeof info;
        PSL_Session_Check_Ex(s, &info);
        PSLSessionInfoShort brief{};
        PSL_Session_Check(s, &brief);
    }
    PeerTunnel_GetVersion();
    return connect.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

// Stops a connect to `uid` under way on another thread, again until it returns (a stop before the connect
// has begun finds nothing to stop): its result, or 0 when it went on past 20 s.
int stopConnect(std::future<int> &connect, const char *uid) {
    const auto t0 = Clock::now();
    while (connect.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        PeerTunnelAgent_Connect_Stop(uid);
        if (msSince(t0) > 20000) return 0;
    }
    return connect.get();
}

// The getters while a connect waits: first for the P2P servers (silent, stopped) to find a device they alone
// could find, then for a device that takes the session and never answers the authentication (a plain stream
// sink in place of the tunnel's device side): each time they answer with the connect still under way.
TEST_F(TunnelLan, GettersAnswerWhileAConnectWaitsForTheServersOrTheDevicesAnswer) {
    const char *absent = "QVTESTTNL00000000099";  // on no network here: only the servers could find it
    ASSERT_EQ(0, kill(servers.pid, SIGSTOP));
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{servers.pid};
    std::future<int> connect = std::async(
        std::launch::async, [&] { return PeerTunnelAgent_Connect(absent, kAuth, sizeof kAuth, nullptr); });
    // In its rounds: the session layer looks for the device.
    ASSERT_TRUE(tnltest::waitFor([] { return _PSL_ConnectsUnderWay() > 0; }, 10000)) << "no connect";
    EXPECT_TRUE(gettersAnswerWhile(connect)) << "the getters waited for the connect to the servers";
    int r = stopConnect(connect, absent);
    EXPECT_LT(r, 0);
    ASSERT_NE(0, r) << "the stop did not end the connect";
    kill(servers.pid, SIGCONT);

    daemon.reap();
    ASSERT_TRUE(daemon.start(net.ns_argv({QV_P2P_DAEMON, "--uid", kUid, "--stream", "sink"})))
        << "daemon did not start: " << daemon.line;
    connect = std::async(std::launch::async,
                         [&] { return PeerTunnelAgent_Connect(kUid, kAuth, sizeof kAuth, nullptr); });
    // The session is made and the connect has not returned: it waits for the device (the stream's set-up,
    // then the authentication's answer, which never comes).
    int sid = -1;
    ASSERT_TRUE(tnltest::waitFor(
        [&] {
            for (int s = 0; s < 4; ++s) {
                PSLSessionInfoShort brief{};
                if (PSL_Session_Check(s, &brief) == 0) sid = s;
            }
            return sid >= 0 || connect.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        20000))
        << "no session to the device";
    ASSERT_GE(sid, 0) << "the connect returned without a session: " << connect.get();
    EXPECT_TRUE(gettersAnswerWhile(connect)) << "the getters waited for the device's answer";
    EXPECT_EQ(TNL_ERR_SESSION, PeerTunnel_GetLastIOTime(sid));  // not the tunnel's until authenticated
    PSLSessionInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(0, PSL_Session_Check_Ex(sid, &info));
    EXPECT_EQ(PSL_MODE_LAN, info.mode);
    EXPECT_TRUE(gettersAnswerWhile(connect));
    r = stopConnect(connect, kUid);
    EXPECT_LT(r, 0);
    ASSERT_NE(0, r) << "the stop did not end the connect";
    printf("the connect waiting for the device on session %d ended by the stop: %d\n", sid, r);
}

// Socket helpers for the service tests: a local connection, every byte sent, and reading to the end.
int dialLocal(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, (sockaddr *)&a, sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

bool sendFilePrefix(int fd, const std::string &path, size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buf(1 << 16);
    for (size_t left = bytes; left > 0;) {
        const size_t n = std::min(left, buf.size());
        if (!in.read(buf.data(), (std::streamsize)n)) return false;
        for (size_t off = 0; off < n;) {
            const ssize_t w = send(fd, buf.data() + off, n - off, MSG_NOSIGNAL);
            if (w <= 0) return false;
            off += (size_t)w;
        }
        left -= n;
    }
    return true;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Resident memory of this process, in bytes.
size_t residentBytes() {
    std::ifstream st("/proc/self/status");
    std::string key;
    size_t kb = 0;
    while (st >> key) {
        if (key == "VmRSS:") {
            st >> kb;
            break;
        }
    }
    return kb * 1024;
}

uint64_t progressOf(const std::string &path) {
    uint64_t n = 0;
    std::ifstream(path) >> n;
    return n;
}

std::string sha256OfPrefix(const std::string &path, size_t bytes) {
    FILE *p = popen(("head -c " + std::to_string(bytes) + " " + path + " | sha256sum").c_str(), "r");
    if (!p) return "";
    char buf[128] = {};
    const size_t n = fread(buf, 1, 64, p);
    pclose(p);
    return std::string(buf, n);
}

// Uploads through a mapping: the device's sink answers the SHA-256 and size of what reached it, once the
// client has half-closed its connection.
TEST_P(TunnelLanModes, UploadsArriveWholeAndTheHalfClosedClientGetsTheAnswer) {
    Child sink;
    ASSERT_TRUE(sink.start(net.ns_argv({"python3", QV_TCP_SERVICE, "sink", "9000"}))) << sink.line;
    const int s = PeerTunnelAgent_Connect(kUid, kAuth, sizeof kAuth, nullptr);
    ASSERT_GE(s, 0);
    const int m = PeerTunnelAgent_PortMapping(s, 9000, 9000);
    expectMapping(m);
    ASSERT_GE(m, 0);
    // The tunnelled road is slow on a loaded machine: 16 MB there unless QV_TUNNEL_FULL=1 (label "slow").
    const bool whole = !tunnelled() || getenv("QV_TUNNEL_FULL") != nullptr;
    for (const size_t bytes : {size_t(1) << 20, whole ? size_t(100) << 20 : size_t(16) << 20}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes up");
        const int fd = dialLocal(9000);
        ASSERT_GE(fd, 0);
        const auto t0 = Clock::now();
        ASSERT_TRUE(sendFilePrefix(fd, g_www + "/www/big.bin", bytes));
        ASSERT_EQ(0, shutdown(fd, SHUT_WR));
        char answer[128] = {};
        size_t got = 0;
        timeval tv{120, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        for (ssize_t r;
             got < sizeof answer - 1 && (r = recv(fd, answer + got, sizeof answer - 1 - got, 0)) > 0;)
            got += (size_t)r;
        close(fd);
        printf("%zu bytes up %s in %lld ms\n", bytes,
               tunnelled() ? "through the tunnel" : "direct on the LAN", (long long)msSince(t0));
        const std::string want = sha256OfPrefix(g_www + "/www/big.bin", bytes) + " " + std::to_string(bytes);
        EXPECT_EQ(want + "\n", std::string(answer, got));
    }
    PeerTunnelAgent_StopPortMapping(m);
    PeerTunnelAgent_Abort(s);
}

// A reader at about 64 KB/s on a 100 MB source: the device stops reading its service while the client's
// side is full, the client's memory stays flat, and once the reader speeds up the file arrives whole.
TEST_P(TunnelLanModes, SlowReaderHoldsTheServiceBackAndGetsTheWholeFile) {
    const std::string progress = g_www + "/source-progress";
    fs::remove(progress);
    Child source;
    ASSERT_TRUE(source.start(
        net.ns_argv({"python3", QV_TCP_SERVICE, "source", "9001", g_www + "/www/big.bin", progress})))
        << source.line;
    const int s = PeerTunnelAgent_Connect(kUid, kAuth, sizeof kAuth, nullptr);
    ASSERT_GE(s, 0);
    const int m = PeerTunnelAgent_PortMapping(s, 9001, 9001);
    expectMapping(m);
    ASSERT_GE(m, 0);
    const size_t rssBefore = residentBytes();
    const int fd = dialLocal(9001);
    ASSERT_GE(fd, 0);
    int small = 65536;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(0, shutdown(fd, SHUT_WR));  // the source answers a half-closed client
    const std::string out = g_www + "/got-source";
    std::ofstream got(out, std::ios::binary);
    std::vector<char> buf(1 << 20);
    size_t have = 0, rssPeak = rssBefore;
    uint64_t sentMid = 0;
    const auto t0 = Clock::now();
    for (int tick = 0; tick < 24; ++tick) {  // 16 KiB every 250 ms for 6 s
        const ssize_t r = recv(fd, buf.data(), 16384, MSG_DONTWAIT);
        if (r > 0) {
            got.write(buf.data(), r);
            have += (size_t)r;
        }
        if (tick == 15) sentMid = progressOf(progress);
        rssPeak = std::max(rssPeak, residentBytes());
        usleep(250000);
    }
    const uint64_t sentLate = progressOf(progress);
    printf("slow phase: read %zu bytes, the source sent %llu at 4 s and %llu at 6 s, client RSS +%zu KiB\n",
           have, (unsigned long long)sentMid, (unsigned long long)sentLate, (rssPeak - rssBefore) / 1024);
    EXPECT_GT(sentMid, 0u) << "the source was never read";
    // Socket buffers on both sides, the device's watermarks and the stream's window: far below 100 MB.
    EXPECT_LT(sentLate, uint64_t(40) << 20) << "the device kept reading its service";
    EXPECT_LT(sentLate - sentMid, uint64_t(4) << 20)
        << "the source kept being read while the client was full";
    // The client holds at most its buffer for the connection and the stream's receive window (where a pause
    // that arrives late leaves the rest), whatever the file's size. Sanitizers hold freed memory back
    // (quarantine, shadow), so resident size says nothing there.
    if (!kSanitized) {
        const size_t bound = TNL_TO_LOCAL_CAP + size_t(RSC_RECV_WINDOW) * RSC_MAX_DATA + (size_t(4) << 20);
        EXPECT_LT(rssPeak - rssBefore, bound);
    }
    // Now at full speed: the rest arrives, byte-exact.
    timeval tv{120, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (ssize_t r; (r = recv(fd, buf.data(), buf.size(), 0)) > 0;) {
        got.write(buf.data(), r);
        have += (size_t)r;
    }
    got.close();
    close(fd);
    printf("100 MB from the source %s in %lld ms\n", tunnelled() ? "through the tunnel" : "direct on the LAN",
           (long long)msSince(t0));
    EXPECT_EQ(size_t(100) << 20, have);
    EXPECT_EQ(sha256Of(g_www + "/www/big.bin"), sha256Of(out));
    fs::remove(out);
    PeerTunnelAgent_StopPortMapping(m);
    PeerTunnelAgent_Abort(s);
}

// A long-running program that opens and closes tunnel sessions keeps a flat resident size: each session's
// threads free memory in the allocator's per-thread arenas, which must not keep it (the heap in use is flat).
// The full ten minutes run with QV_TUNNEL_RSS=1 (label "slow"); QV_TUNNEL_RSS_SECONDS sets the length.
TEST_P(TunnelLanModes, SessionsForTenMinutesKeepTheResidentSizeFlat) {
    if (!tunnelled()) GTEST_SKIP() << "the stream carries the tunnelled mode only";
    if (!getenv("QV_TUNNEL_RSS")) GTEST_SKIP() << "QV_TUNNEL_RSS is not set (label \"slow\")";
    if (kSanitized) GTEST_SKIP() << "sanitizers hold freed memory back";
    const int seconds = getenv("QV_TUNNEL_RSS_SECONDS") ? atoi(getenv("QV_TUNNEL_RSS_SECONDS")) : 600;
    const auto t0 = Clock::now();
    // The resident size once the first minute (a tenth of the run) has warmed the allocator up, and the
    // largest after it.
    const int64_t warmMs = (int64_t)seconds * 100;
    size_t warm = 0, peak = 0;
    int cycles = 0, minute = 0;
    while (msSince(t0) < (int64_t)seconds * 1000) {
        const int s = PeerTunnelAgent_Connect(kUid, kAuth, sizeof kAuth, nullptr);
        ASSERT_GE(s, 0) << "cycle " << cycles;
        const int m = PeerTunnelAgent_PortMapping(s, 8080, 80);
        ASSERT_GE(m, 0);
        // Four connections at once, 8 MB each: the session's threads and the stream's buffers all busy.
        std::vector<std::future<int>> gets;
        for (int k = 0; k < 4; ++k)
            gets.push_back(std::async(std::launch::async, [] {
                return run("curl -sf --max-time 120 -r 0-8388607 -o /dev/null http://127.0.0.1:8080/big.bin");
            }));
        for (auto &g : gets) EXPECT_EQ(0, g.get()) << "cycle " << cycles;
        EXPECT_EQ(0, PeerTunnelAgent_StopPortMapping(m));
        EXPECT_EQ(0, PeerTunnelAgent_Abort(s));
        ++cycles;
        const size_t rss = residentBytes();
        if (msSince(t0) < warmMs)
            warm = std::max(warm, rss);
        else
            peak = std::max(peak, rss);
        if (msSince(t0) / 60000 >= minute) {
            const struct mallinfo2 mi = mallinfo2();
            printf("minute %d: %d cycles, RSS %zu MiB, heap in use %zu MiB, held free %zu MiB\n", minute,
                   cycles, rss >> 20, mi.uordblks >> 20, mi.fordblks >> 20);
            fflush(stdout);
            ++minute;
        }
    }
    printf("%d cycles; RSS after the warm-up %zu MiB, largest later %zu MiB\n", cycles, warm >> 20,
           peak >> 20);
    // Without a bound the thread arenas kept some 17 MiB more after ten minutes (and more the longer it
    // runs).
    EXPECT_LT(peak, warm + (size_t(12) << 20)) << "the resident size grew with the sessions";
}

}  // namespace
