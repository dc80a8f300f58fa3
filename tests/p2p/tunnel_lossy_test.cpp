// The tunnel through a lossy link: the client (this process, in namespace a) connects on the LAN to the
// device daemon in tunnel mode in namespace b, across the link emulator's wire (25 ms each way, 1 % loss,
// reordering and duplication). Direct TCP to the device's test port is dropped, so the mapping runs through
// the stream; an echo service on the device sends every byte back and the client checks each one.
// 4 MB each way here; 32 MB with QV_TUNNEL_LOSSY_FULL=1 (label "slow").
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lan_topology.h"
#include "linkemu_wire.h"
#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_session.h"
#include "p2p/tunnel/tnl_api.h"
#include "stream_pattern.h"

namespace {

using namespace qvtest;
using Clock = std::chrono::steady_clock;

constexpr const char *kUid = "QVTESTTNL00000000002";
const uint8_t kAuth[16] = {5, 4, 3};
constexpr int kEchoPort = 9002;

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// SetUp builds the network from the outside in: wire, device-side children, firewall, and only
// then this process's move into namespace a and the tunnel agent. A missing tool or privilege
// skips the test, while a failure after the wire's namespaces exist fails it.
class TunnelLossy : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char *why = getenv("QV_NETNS_SKIP")) GTEST_SKIP() << why;
        if (!getenv("QV_NETNS")) GTEST_SKIP() << "not in a namespace of the test's own (scripts/netns-run)";
        if (system("command -v nft >/dev/null 2>&1") != 0) GTEST_SKIP() << "nft is not installed (nftables)";
        std::string why;
        net = linkemu::WireNetns::make(&why);
        if (!net) GTEST_SKIP() << why;
        linkemu::Profile p;
        // Delay is in microseconds and rates are in parts per million: 25000 is 25 ms, 10000 is 1
        // %, 5000 is 0.5 %. Both directions get the same profile, so a round trip takes at least
        // about 50 ms.
        p.delayUs = 25000;
        p.lossPpm = 10000;
        p.reorderPpm = 10000;
        p.duplicatePpm = 5000;
        wire = net->splice(1, p, p, &why);
        ASSERT_TRUE(wire) << why;
        const std::string b = net->name('b');
        const auto inB = [&](std::vector<std::string> argv) {
            argv.insert(argv.begin(), {"ip", "netns", "exec", b});
            return argv;
        };
        ASSERT_TRUE(servers.start(inB({QV_P2P_SERVERS}))) << "p2p-servers did not start";
        ASSERT_TRUE(echo.start(inB({"python3", QV_TCP_SERVICE, "echo", std::to_string(kEchoPort)})));
        ASSERT_TRUE(daemon.start(inB({QV_P2P_DAEMON, "--uid", kUid, "--tunnel", "1"})))
            << "daemon did not start: " << daemon.line;
        // New TCP connections from the client to the device's ephemeral ports: the LAN-test listener.
        const std::string nft = "ip netns exec " + b + " nft ";
        ASSERT_EQ(0, run(nft + "add table ip qvtest"));
        ASSERT_EQ(0, run(nft + "'add chain ip qvtest input { type filter hook input priority 0; }'"));
        // Only new connections from the client's address to 32768-60999 match. The chain sets no
        // policy, so nft's default accept lets everything else through.
        ASSERT_EQ(0, run(nft + "add rule ip qvtest input ip saddr " + linkemu::WireNetns::kAddrA +
                         " ct state new tcp dport 32768-60999 drop"));
        // Entered last, so the children and nft commands above are launched from the original
        // namespace, and the agent and the test's socket belong to the client's.
        inA = std::make_unique<InNamespace>(net->name('a'));
        ASSERT_TRUE(inA->ok()) << "cannot enter the client's namespace";
        ASSERT_EQ(0, PeerTunnelAgent_Initialize(4));
        agentUp = true;
    }
    // GoogleTest also calls this after a skip or a failed assertion in SetUp, so any of these
    // members may never have been started. The agent goes first, while its namespace and the link
    // still exist.
    void TearDown() override {
        if (agentUp) PeerTunnelAgent_DeInitialize();
        inA.reset();
        daemon.reap();
        echo.reap();
        servers.reap();
        wire.reset();
        net.reset();
    }
    // A lost search answer sends the connect on towards servers the client cannot reach: abort, try again.
    int connect() {
        // Returns a session of 0 or more, or the last negative result after five attempts. The
        // watchdog bounds each attempt: 300 sleeps of 50 ms give it about 15 s before the abort.
        int s = -1;
        for (int attempt = 0; attempt < 5 && s < 0; ++attempt) {
            std::atomic<bool> done{false};
            std::thread watchdog([&] {
                for (int i = 0; i < 300 && !done; ++i) usleep(50000);
                if (!done) PSL_Connect_Abort_All();
            });
            s = PeerTunnelAgent_Connect(kUid, kAuth, sizeof kAuth, nullptr);
            // Set before the join so that the watchdog leaves at its next 50 ms check instead of
            // sleeping out its 15 s.
            done = true;
            watchdog.join();
        }
        return s;
    }

    std::unique_ptr<linkemu::WireNetns> net;
    std::unique_ptr<linkemu::Wire> wire;
    Child servers, echo, daemon;
    std::unique_ptr<InNamespace> inA;
    bool agentUp = false;
};

TEST_F(TunnelLossy, EchoThroughTheStreamIsByteExact) {
    const int s = connect();
    ASSERT_GE(s, 0) << "no tunnel to the device";
    const int m = PeerTunnelAgent_PortMapping(s, kEchoPort, kEchoPort);
    ASSERT_GE(m, 0);
    EXPECT_LT(m, 256) << "a direct-LAN mapping: the test port was not blocked";
    const size_t bytes = (getenv("QV_TUNNEL_LOSSY_FULL") ? size_t(32) : size_t(4)) << 20;
    // Seconds for the whole transfer; both sizes need roughly 22 to 23 kB/s each way to finish in
    // time.
    const double limit = getenv("QV_TUNNEL_LOSSY_FULL") ? 1500 : 180;

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kEchoPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::connect(fd, (sockaddr *)&a, sizeof a));
    // A one-second receive timeout brings the read loop back to its time limit even when nothing
    // arrives.
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const auto t0 = Clock::now();
    std::atomic<bool> stop{false};
    // Sending needs its own thread: if one thread wrote everything before reading, the echoed data
    // could fill the buffers on the way back and block both directions.
    std::thread writer([&] {
        std::vector<uint8_t> buf(64 * 1024);
        for (size_t off = 0; off < bytes && !stop;) {
            const size_t n = std::min(buf.size(), bytes - off);
            fillPattern(off, buf.data(), n);
            // send may take only part of a block: after 40000 of 65536 bytes, the next call offers
            // the remaining 25536.
            for (size_t put = 0; put < n && !stop;) {
                const ssize_t w = send(fd, buf.data() + put, n - put, MSG_NOSIGNAL);
                if (w <= 0) return;
                put += (size_t)w;
            }
            off += n;
        }
        // Closes only the sending half, so the rest of the echo can still be read.
        shutdown(fd, SHUT_WR);
    });
    std::vector<uint8_t> buf(256 * 1024);
    size_t got = 0;
    std::string failure;
    while (got < bytes) {
        if (secondsSince(t0) > limit) {
            failure = "only " + std::to_string(got) + " bytes back in time";
            break;
        }
        const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            failure = "connection ended after " + std::to_string(got) + " bytes";
            break;
        }
        // The pattern depends on the stream offset, so lost, repeated or swapped data shows up as
        // a mismatch. The result is the index of the first wrong byte, or n when all match.
        const size_t bad = checkPattern(got, buf.data(), (size_t)n);
        if (bad != (size_t)n) {
            failure = "byte " + std::to_string(got + bad) + " differs";
            break;
        }
        got += (size_t)n;
    }
    // The flag ends the writer's loops and the shutdown wakes it from a blocked send; the join
    // could hang without both when the reader gives up early.
    stop = true;
    shutdown(fd, SHUT_RDWR);
    writer.join();
    close(fd);
    EXPECT_EQ(bytes, got) << failure;
    const linkemu::Counters ab = wire->counters(0), ba = wire->counters(1);
    printf("%zu MB each way through the tunnel in %.1f s; link a>b %s; b>a %s\n", bytes >> 20,
           secondsSince(t0), linkemu::describe(ab).c_str(), linkemu::describe(ba).c_str());
    // Proves that the run really met loss; otherwise a pass would say nothing about recovery.
    EXPECT_GT(ab.lost + ba.lost, 0u) << "the link lost nothing";
    EXPECT_EQ(0, PeerTunnelAgent_StopPortMapping(m));
    EXPECT_EQ(0, PeerTunnelAgent_Abort(s));
}

}  // namespace
