// The link emulator spliced between natA's WAN and the servers' bridge (scripts/nat-topology --emuA) carries
// what the remote routes need: UDP datagrams up to a whole frame and a TCP stream, from this process in the
// client's namespace through natA's masquerade to an address on the bridge, byte-exact and never faster than
// the emulated delay allows (so they did cross the emulator). ctest runs it through the script with a 10 ms
// delay each way (p2p_nat_tests.EmulatorLink).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *kServer = "198.18.0.11";  // S1's address on the bridge
constexpr const char *kWanA = "198.18.0.101";   // natA's WAN: what the bridge sees of the client
constexpr double kOneWayMs = 10;                // the delay the ctest gives the emulator

// A socket made inside network namespace ns (it stays there); the calling thread comes back to its own.
int socketIn(const std::string &ns, int type) {
    const int self = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (self >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) {
        fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (setns(self, CLONE_NEWNET) != 0) abort();  // the rest of the test would run in the wrong place
    }
    if (self >= 0) close(self);
    if (target >= 0) close(target);
    return fd;
}

sockaddr_in addrOf(const char *ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr *)&a, &n);
    return ntohs(a.sin_port);
}

uint64_t fnv(uint64_t h, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = (uint8_t)((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return out;
}

class EmulatorLink : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!getenv("QV_NAT_EMUA") || !getenv("QV_NAT_INET"))
            GTEST_SKIP()
                << "not inside scripts/nat-topology --emuA (root; ctest runs p2p_nat_tests.EmulatorLink)";
        inet_ = getenv("QV_NAT_INET");
    }
    void TearDown() override {
        stop_ = true;
        if (server_.joinable()) server_.join();
        for (int fd : fds_) close(fd);
    }
    int keep(int fd) {
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }

    std::string inet_;
    std::atomic<bool> stop_{false};
    std::thread server_;
    std::vector<int> fds_;
};

TEST_F(EmulatorLink, CarriesUdpAndTcpThroughNatA) {
    // On the bridge: a UDP echo that also answers with the source it saw, and a TCP sink that answers with
    // the byte count and hash of what it read.
    const int udp = keep(socketIn(inet_, SOCK_DGRAM));
    const int lis = keep(socketIn(inet_, SOCK_STREAM));
    ASSERT_GE(udp, 0);
    ASSERT_GE(lis, 0);
    sockaddr_in any = addrOf(kServer, 0);
    ASSERT_EQ(0, bind(udp, (sockaddr *)&any, sizeof any)) << strerror(errno);
    ASSERT_EQ(0, bind(lis, (sockaddr *)&any, sizeof any)) << strerror(errno);
    ASSERT_EQ(0, listen(lis, 4));
    const uint16_t udpPort = boundPort(udp), tcpPort = boundPort(lis);
    server_ = std::thread([&] {
        std::vector<uint8_t> buf(65536);
        while (!stop_) {
            pollfd pf[2] = {{udp, POLLIN, 0}, {lis, POLLIN, 0}};
            if (poll(pf, 2, 100) <= 0) continue;
            if (pf[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                const ssize_t n = recvfrom(udp, buf.data() + 4, buf.size() - 4, 0, (sockaddr *)&from, &fl);
                if (n < 0) continue;
                memcpy(buf.data(), &from.sin_addr, 4);
                sendto(udp, buf.data(), (size_t)n + 4, 0, (sockaddr *)&from, fl);
            }
            if (pf[1].revents & POLLIN) {
                const int c = accept4(lis, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                timeval tv{60, 0};
                setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                uint64_t reply[2] = {0, 1469598103934665603ull};
                for (ssize_t n; (n = recv(c, buf.data(), buf.size(), 0)) > 0;) {
                    reply[0] += (uint64_t)n;
                    reply[1] = fnv(reply[1], buf.data(), (size_t)n);
                }
                (void)!send(c, reply, sizeof reply, MSG_NOSIGNAL);
                close(c);
            }
        }
    });

    // UDP from the client's namespace: a short datagram, a middling one and one that fills a 1,500-byte
    // frame. No loss on this link, but the first one may wait for ARP on both sides: a few tries.
    const int cu = keep(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(cu, 0);
    const sockaddr_in to = addrOf(kServer, udpPort);
    double fastest = 1e9;
    for (size_t size : {1u, 548u, 1472u}) {
        const std::vector<uint8_t> out = pattern(size, (uint32_t)size);
        bool echoed = false;
        for (int attempt = 0; attempt < 5 && !echoed; ++attempt) {
            const auto t0 = Clock::now();
            ASSERT_EQ((ssize_t)size, sendto(cu, out.data(), size, 0, (const sockaddr *)&to, sizeof to));
            pollfd pf{cu, POLLIN, 0};
            if (poll(&pf, 1, 3000) != 1) continue;
            std::vector<uint8_t> in(2048);
            const ssize_t n = recv(cu, in.data(), in.size(), 0);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            ASSERT_EQ(n, (ssize_t)size + 4) << "datagram of " << size;
            char seen[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, in.data(), seen, sizeof seen);
            EXPECT_STREQ(seen, kWanA) << "the bridge sees the client as natA's WAN";
            EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin() + 4)) << "datagram of " << size;
            fastest = std::min(fastest, ms);
            echoed = true;
        }
        ASSERT_TRUE(echoed) << "no echo of a " << size << "-byte datagram through natA and the emulator";
    }
    EXPECT_GE(fastest, 2 * kOneWayMs - 1) << "a round trip faster than the emulated delay: the emulator was "
                                             "not on the path";

    // TCP: 8 MB one way, then the sink's count and hash back.
    const int ct = keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(ct, 0);
    timeval tv{60, 0};
    setsockopt(ct, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(ct, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const sockaddr_in tcpTo = addrOf(kServer, tcpPort);
    ASSERT_EQ(0, connect(ct, (const sockaddr *)&tcpTo, sizeof tcpTo)) << strerror(errno);
    const std::vector<uint8_t> data = pattern(8 << 20, 3);
    for (size_t off = 0; off < data.size();) {
        const ssize_t n = send(ct, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << "TCP send stalled after " << off << " bytes: " << strerror(errno);
        off += (size_t)n;
    }
    ASSERT_EQ(0, shutdown(ct, SHUT_WR));
    uint64_t reply[2] = {};
    size_t got = 0;
    for (ssize_t n; got < sizeof reply && (n = recv(ct, (char *)reply + got, sizeof reply - got, 0)) > 0;)
        got += (size_t)n;
    ASSERT_EQ(got, sizeof reply) << "no answer from the TCP sink";
    EXPECT_EQ(reply[0], data.size());
    EXPECT_EQ(reply[1], fnv(1469598103934665603ull, data.data(), data.size()));
}

}  // namespace
