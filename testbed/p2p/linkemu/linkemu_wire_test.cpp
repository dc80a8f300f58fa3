// Wire mode (root, else skipped saying why): kernel traffic between two namespaces crosses the emulator's
// link: a UDP round trip takes the configured delay both ways, datagrams are lost exactly as the seeded
// decisions say, and a TCP transfer through loss, reordering and duplication arrives byte-exact. Frames whose
// sender left the checksum to the hardware get it from the emulator.
#include "linkemu_wire.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

using linkemu::Profile;
using linkemu::WireNetns;

// Each test gets its own three namespaces. A test's Wire is a local of the test body, so it stops
// before the fixture deletes them.
class WireMode : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        net = WireNetns::make(&why);
        // A skip in SetUp also keeps the test body from running, so tests can use net without
        // checking it.
        if (!net) GTEST_SKIP() << why;
    }
    // Applies p to both directions. The EXPECT here doesn't end the calling test, so callers
    // assert the pointer themselves.
    std::unique_ptr<linkemu::Wire> splice(uint64_t seed, const Profile &p) {
        std::string why;
        auto w = net->splice(seed, p, p, &why);
        EXPECT_TRUE(w) << why;
        if (w) printf("%s\n", w->banner().c_str());
        return w;
    }
    // A socket of type made in namespace which, bound to addr:port.
    int socketIn(char which, int type, const char *addr, uint16_t port) {
        // Stays -1 if the namespace can't be entered or the bind fails. A socket belongs to the
        // namespace it was made in, so the test can use it from outside.
        int fd = -1;
        net->in(which, [&] {
            fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            inet_pton(AF_INET, addr, &sa.sin_addr);
            if (bind(fd, (sockaddr *)&sa, sizeof sa) != 0) {
                close(fd);
                fd = -1;
            }
        });
        // Bounds recv and accept at 60 s, so that missing traffic fails a test instead of hanging
        // it.
        timeval tv{60, 0};
        if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return fd;
    }
    static sockaddr_in addrOf(const char *addr, uint16_t port) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, addr, &sa.sin_addr);
        return sa;
    }

    std::unique_ptr<WireNetns> net;
};

TEST_F(WireMode, UdpRoundTripTakesTheConfiguredDelayBothWays) {
    Profile p;
    p.delayUs = 20000;
    auto w = splice(1, p);
    ASSERT_TRUE(w);
    int srv = socketIn('b', SOCK_DGRAM, WireNetns::kAddrB, 7000);
    // Port 0 lets the kernel choose; the echo thread answers whatever address the datagram came
    // from.
    int cli = socketIn('a', SOCK_DGRAM, WireNetns::kAddrA, 0);
    ASSERT_GE(srv, 0);
    ASSERT_GE(cli, 0);
    std::thread echo([srv] {
        char b[64];
        // Matches the 11 pings below, so the thread ends by itself after the last reply.
        for (int i = 0; i < 11; ++i) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(srv, b, sizeof b, 0, (sockaddr *)&from, &fl);
            if (n <= 0) return;
            sendto(srv, b, (size_t)n, 0, (sockaddr *)&from, fl);
        }
    });
    const sockaddr_in to = addrOf(WireNetns::kAddrB, 7000);
    std::vector<double> rtt;
    // One ping at a time: the next leaves only after the reply, so each sample holds two crossings
    // of 20 ms and no waiting behind another ping.
    for (int i = 0; i < 11; ++i) {
        char b[8] = "ping";
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(8, sendto(cli, b, 8, 0, (const sockaddr *)&to, sizeof to));
        ASSERT_EQ(8, recv(cli, b, 8, 0));
        rtt.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    echo.join();
    close(srv);
    close(cli);
    // Once sorted, index 5 of the 11 samples is the median, which a few slow rounds on a busy
    // machine hardly move.
    std::sort(rtt.begin(), rtt.end());
    printf("UDP round trip at 20 ms one way: min %.2f median %.2f max %.2f ms\n", rtt.front(), rtt[5],
           rtt.back());
    EXPECT_GE(rtt.front(), 39.9);   // the emulator never releases early
    EXPECT_LT(rtt[5], 40 + 200.0);  // generous: a loaded machine
    // Exact counts work because ARP bypasses the link and IPv6 is off: only the pings and their
    // replies are offered.
    EXPECT_EQ(11u, w->counters(0).offered);
    EXPECT_EQ(11u, w->counters(1).offered);
}

TEST_F(WireMode, DatagramsAreLostExactlyAsTheSeedDecides) {
    Profile p;
    p.delayUs = 1000;
    p.lossPpm = 50000;  // 5 %
    auto w = splice(2, p);
    ASSERT_TRUE(w);
    int srv = socketIn('b', SOCK_DGRAM, WireNetns::kAddrB, 7000);
    int cli = socketIn('a', SOCK_DGRAM, WireNetns::kAddrA, 0);
    ASSERT_GE(srv, 0);
    ASSERT_GE(cli, 0);
    int big = 4 << 20;  // a slow reader under load must not drop what the link delivered
    setsockopt(srv, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    const sockaddr_in to = addrOf(WireNetns::kAddrB, 7000);
    const int n = 1000;
    // Each datagram carries its index, so got tells which ones arrived and not just how many.
    std::vector<int> got;
    std::thread reader([&] {  // reads as they come, until 3 s of silence
        timeval tv{3, 0};
        // Replaces the 60 s timeout from socketIn; the first silence of 3 s makes recv fail and
        // ends the loop.
        setsockopt(srv, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int v;
        while (recv(srv, &v, 4, 0) == 4) got.push_back(v);
    });
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(4, sendto(cli, &i, 4, 0, (const sockaddr *)&to, sizeof to));
        // Pauses 2 ms after every 50 datagrams, so the 1000 don't hit the socket buffers in one
        // burst.
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    reader.join();
    close(srv);
    close(cli);
    // Which datagrams were lost follows from the seed alone.
    linkemu::Decider d(2, 0, p);
    // Replays the decisions with the seed and profile given to splice, one next() per datagram in
    // sending order. This lines up only while nothing else enters direction 0, which the offered
    // count below checks.
    std::vector<int> want;
    for (int i = 0; i < n; ++i)
        if (!d.next().lost) want.push_back(i);
    // Only the set of arrivals matters here, not their order; want is ascending as built. A
    // datagram delivered twice would still show as a difference.
    std::sort(got.begin(), got.end());
    auto c = w->counters(0);
    printf("a>b: %s\n", linkemu::describe(c).c_str());
    EXPECT_EQ((uint64_t)n, c.offered);
    EXPECT_EQ(want, got) << want.size() << " wanted, " << got.size() << " got";
    // 5 % of 1000 is about 50 losses; the bounds catch a profile that wasn't applied without
    // depending on the exact number.
    EXPECT_GT(c.lost, 20u);
    EXPECT_LT(c.lost, 90u);
}

TEST_F(WireMode, KernelTcpCrossesLossReorderingAndDuplicationByteExact) {
    Profile p;
    p.delayUs = 10000;
    p.jitterUs = 1000;
    p.lossPpm = 10000;      // 1 %
    p.reorderPpm = 10000;   // 1 %
    p.duplicatePpm = 5000;  // 0.5 %
    auto w = splice(3, p);
    ASSERT_TRUE(w);
    int lis = socketIn('b', SOCK_STREAM, WireNetns::kAddrB, 7001);
    ASSERT_GE(lis, 0);
    ASSERT_EQ(0, listen(lis, 1));
    int cli = socketIn('a', SOCK_STREAM, WireNetns::kAddrA, 0);
    ASSERT_GE(cli, 0);
    // 4 MiB is roughly 2900 full segments, so at 1 % some 29 losses and as many reorderings are
    // expected, enough for the checks above zero at the end.
    std::vector<uint8_t> src(4 << 20);
    // Pseudo-random bytes make a swapped or repeated segment visible, which a constant fill would
    // hide; the fixed seed repeats the same data each run.
    std::mt19937 r(3);
    for (auto &b : src) b = (uint8_t)r();
    std::vector<uint8_t> got;
    std::thread sink([&] {
        int s = accept(lis, nullptr, nullptr);
        if (s < 0) return;
        timeval tv{60, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::vector<uint8_t> b(65536);
        ssize_t k;
        while ((k = recv(s, b.data(), b.size(), 0)) > 0) got.insert(got.end(), b.begin(), b.begin() + k);
        close(s);
    });
    const sockaddr_in to = addrOf(WireNetns::kAddrB, 7001);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(0, connect(cli, (const sockaddr *)&to, sizeof to));
    size_t off = 0;
    // send may take only part of the data, so off advances by what was accepted. MSG_NOSIGNAL
    // turns a broken connection into an error return instead of a SIGPIPE.
    while (off < src.size()) {
        ssize_t k = send(cli, src.data() + off, src.size() - off, MSG_NOSIGNAL);
        ASSERT_GT(k, 0);
        off += (size_t)k;
    }
    // Closes the sending half, so the sink's recv returns 0 after the last byte and the join can
    // finish.
    shutdown(cli, SHUT_WR);
    sink.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(cli);
    close(lis);
    auto c = w->counters(0);
    printf("4 MiB over TCP in %.2f s; a>b: %s; b>a: %s\n", s, linkemu::describe(c).c_str(),
           linkemu::describe(w->counters(1)).c_str());
    // The sizes are compared first so that a short transfer reports its numbers; the next check
    // compares the content without printing 4 MiB on failure.
    EXPECT_EQ(src.size(), got.size());
    EXPECT_TRUE(src == got);
    EXPECT_GT(c.lost, 0u);
    EXPECT_GT(c.reordered, 0u);
    EXPECT_EQ(0u, w->sendErrors());
}

// What a receiver checks: the one's complement sum over the pseudo-header and the whole segment, checksum
// included, is all ones.
bool checksumHolds(const std::vector<uint8_t> &f) {
    const uint8_t *ip = f.data() + 14;
    const size_t ihl = (size_t)(ip[0] & 0x0f) * 4, total = (size_t)(ip[2] << 8 | ip[3]);
    // Starts with the protocol and segment length, then adds the two addresses from bytes 12 to
    // 19: together the pseudo-header. The stored checksum is the complement of the rest, so adding
    // everything gives 0xffff.
    uint32_t s = ip[9] + (uint32_t)(total - ihl);
    for (size_t i = 12; i < 20; i += 2) s += (uint32_t)(ip[i] << 8 | ip[i + 1]);
    for (size_t i = ihl; i < total; i += 2) s += (uint32_t)(ip[i] << 8 | (i + 1 < total ? ip[i + 1] : 0));
    while (s >> 16) s = (s & 0xffff) + (s >> 16);
    return s == 0xffff;
}

// An Ethernet frame with IPv4 {ihl words, protocol, flags/fragment} and a segment of len bytes whose
// checksum field holds garbage, as a sender that leaves it to the hardware hands it over.
std::vector<uint8_t> frame(uint8_t proto, size_t len, uint16_t frag = 0, uint8_t ihlWords = 5) {
    const size_t ihl = ihlWords * 4u;
    // Zero-filled, so byte 13 already completes the IPv4 type 0x0800. The IP header's own checksum
    // stays 0, which finishChecksum doesn't look at.
    std::vector<uint8_t> f(14 + ihl + len);
    f[12] = 0x08;
    uint8_t *ip = f.data() + 14;
    ip[0] = (uint8_t)(0x40 | ihlWords);
    // The total length is big-endian: a 1480-byte segment behind 20 header bytes is 1500, stored
    // as 0x05 and 0xdc.
    ip[2] = (uint8_t)((ihl + len) >> 8);
    ip[3] = (uint8_t)(ihl + len);
    ip[6] = (uint8_t)(frag >> 8);
    ip[7] = (uint8_t)frag;
    ip[8] = 64;
    ip[9] = proto;
    const uint8_t addrs[8] = {198, 18, 0, 101, 198, 18, 0, 11};
    std::copy(addrs, addrs + 8, ip + 12);
    // The pattern also fills the checksum field: UDP's bytes 6 and 7 become 0xe3 and 0x08. A
    // finishChecksum that summed the old value would fail the check.
    for (size_t i = 0; i < len; ++i) ip[ihl + i] = (uint8_t)(i * 37 + 5);
    return f;
}

TEST(FinishChecksum, FillsTcpAndUdpAndLeavesTheRestAlone) {
    // The refused cases each stop at a different test: ICMP has no known checksum offset, 0x2000
    // sets more-fragments, and a 10-byte TCP segment ends before its checksum field does at byte
    // 18.
    struct Case {
        const char *what;
        std::vector<uint8_t> f;
        bool finished;
    } cases[] = {
        {"UDP, even length", frame(17, 8 + 1000), true},
        {"UDP, odd length", frame(17, 8 + 1), true},
        {"TCP, full frame", frame(6, 1480), true},
        {"TCP, IP options", frame(6, 20 + 7, 0, 6), true},
        {"ICMP", frame(1, 64), false},
        {"UDP fragment", frame(17, 8 + 100, 0x2000), false},
        {"TCP shorter than its header field", frame(6, 10), false},
    };
    for (Case &c : cases) {
        std::vector<uint8_t> before = c.f;
        EXPECT_EQ(c.finished, linkemu::finishChecksum(c.f.data(), c.f.size())) << c.what;
        if (c.finished)
            EXPECT_TRUE(checksumHolds(c.f)) << c.what;
        else
            EXPECT_EQ(before, c.f) << c.what;
    }
    // The frame has 14 + 20 + 100 = 134 bytes, but 133 are passed, so the IP length reaches one
    // byte too far.
    std::vector<uint8_t> cut = frame(17, 100);
    EXPECT_FALSE(linkemu::finishChecksum(cut.data(), cut.size() - 1)) << "IP length beyond the frame";
    std::vector<uint8_t> arp = frame(17, 100);
    arp[13] = 0x06;
    EXPECT_FALSE(linkemu::finishChecksum(arp.data(), arp.size()));
}

TEST_F(WireMode, DatagramsFromASenderWithChecksumOffloadArrive) {
    std::string why;
    bool on = false;
    // make() switched the offloads off; turning them back on for a0 alone makes the kernel hand
    // over unfinished checksums from this sender.
    net->in('a', [&] { on = linkemu::setOffloads("a0", true, &why); });
    if (!on) GTEST_SKIP() << why;
    auto w = splice(1, Profile{});
    ASSERT_TRUE(w);
    int srv = socketIn('b', SOCK_DGRAM, WireNetns::kAddrB, 7002);
    int cli = socketIn('a', SOCK_DGRAM, WireNetns::kAddrA, 0);
    ASSERT_GE(srv, 0);
    ASSERT_GE(cli, 0);
    timeval tv{5, 0};
    setsockopt(srv, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const sockaddr_in to = addrOf(WireNetns::kAddrB, 7002);
    // 1 and 777 bytes give UDP segments of odd length, 9 and 785, for the padded last byte. 1472 +
    // 8 + 20 = 1500 is the largest datagram that fits a 1500-byte MTU unfragmented.
    for (size_t size : {1u, 777u, 1472u}) {
        std::vector<uint8_t> out(size);
        for (size_t i = 0; i < size; ++i) out[i] = (uint8_t)(i * 13 + size);
        ASSERT_EQ((ssize_t)size, sendto(cli, out.data(), size, 0, (const sockaddr *)&to, sizeof to));
        // Larger than the biggest datagram, so recv can't cut one short and hide a wrong length.
        std::vector<uint8_t> in(2048);
        const ssize_t n = recv(srv, in.data(), in.size(), 0);
        ASSERT_EQ((ssize_t)size, n) << "a " << size << "-byte datagram was dropped at the far side";
        EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
    }
    // One per datagram sent. This shows that the checksums really were unfinished, as the
    // datagrams would also arrive if the sender had filled them in.
    EXPECT_GE(w->checksumsFinished(), 3u);
    close(srv);
    close(cli);
}

}  // namespace
