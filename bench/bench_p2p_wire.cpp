// Session packets over loopback: 1,416-byte data packets sent with _PSL_SendPacket (scrambling), carried by
// the connection manager and read by the datagram framing (descrambling), next to a bare sendto/recvfrom pair
// moving the same bytes. The two sides alternate; every run is printed, then min/median/max and the ratio of
// the medians. Last, the scrambler alone in MB/s.
//
// Environment: QV_BENCH_PACKETS (100000 per run), QV_BENCH_RUNS (5 per side).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "p2p/platform/tconn_manager.h"
#include "p2p/session/psl_messages.h"
#include "p2p/session/psl_packet.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWindow = 200;  // packets in flight at most, so neither side loses datagrams to a full buffer

// User plus system time of all threads of the process. Callers take the difference of two
// readings, so work done before the first one drops out.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + (double)u.ru_stime.tv_sec +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double pps;
    double cpuUs;  // CPU per packet, both threads together
};

// The receiving end of runSdk. The connection manager delivers to onRecv while the sending loop
// polls `received`, hence the atomic.
struct SdkSide {
    std::atomic<long> received{0};
    // Static because the connection takes a plain function pointer; the object itself travels in
    // `arg`.
    static void onRecv(LinuxConn *, const char *, uint16_t, uint8_t *buf, int64_t len, void *arg) {
        uint8_t plain[PSL_UDP_RECV_MAX];
        PSLPacketHeader h{};
        // Only a datagram that decodes to the full packet size counts. The release here pairs with
        // the acquire loads in runSdk.
        if (psl_ReadDatagram(buf, (size_t)len, plain, &h) == PSL_UDP_RECV_MAX)
            static_cast<SdkSide *>(arg)->received.fetch_add(1, std::memory_order_release);
    }
};

Run runSdk(long packets) {
    LinuxConnMgr *mgr = nullptr;
    LinuxConnMgr_getInstance(&mgr);
    // The connection keeps this object's address, so both connections are destroyed below before
    // it leaves scope.
    SdkSide side;
    LinuxConn *rx = nullptr, *tx = nullptr;
    LinuxConnMgr_createConnection(mgr, LINUXCONN_UDP, LINUXCONN_SERVER, 0, &rx);
    LinuxConnMgr_createConnection(mgr, LINUXCONN_UDP, LINUXCONN_SERVER, 0, &tx);
    // Set before the open, so no datagram can arrive while there is no callback to count it.
    LinuxConn_setRecvCallback(rx, SdkSide::onRecv, &side);
    // Zero asks for any free port; the open writes the chosen one back, and the sender needs it as
    // its destination.
    uint16_t rxPort = 0, txPort = 0;
    LinuxConn_open(rx, nullptr, &rxPort, 0, nullptr, nullptr, nullptr, nullptr);
    LinuxConn_open(tx, nullptr, &txPort, 0, nullptr, nullptr, nullptr, nullptr);
    // 1,388 bytes of payload and 28 of framing make the 1,416-byte packet.
    std::vector<uint8_t> data(1388, 0x42);
    uint8_t pkt[PSL_SEND_MAX];
    // Built once, outside the clock: the loop measures sending, carrying and reading, not
    // building.
    int n = psl_Build_Data(pkt, sizeof pkt, 0x0407, 1, 7, 0, 0, 1, 0x11111111, 0x22222222, data.data(),
                           data.size());
    double c0 = cpuSeconds();
    auto t0 = Clock::now();
    // Sends at most kWindow packets ahead of the receiver: with nothing received yet, i = 200
    // gives 200 - 0 >= 200 and waits until the first one is counted.
    for (long i = 0; i < packets; ++i) {
        while (i - side.received.load(std::memory_order_acquire) >= kWindow) std::this_thread::yield();
        // Stepping back cancels the loop's increment, so a send that failed is tried again under
        // the same number.
        if (_PSL_SendPacket(tx, pkt, (uint16_t)n, "127.0.0.1", rxPort) != n) --i;
    }
    // Waits for the packets still in flight, so the time covers reception too. The 30 seconds run
    // from t0, not from the last send.
    while (side.received.load(std::memory_order_acquire) < packets &&
           Clock::now() - t0 < std::chrono::seconds(30))
        std::this_thread::yield();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = cpuSeconds() - c0;
    LinuxConnMgr_destroyConnection(mgr, rx);
    LinuxConnMgr_destroyConnection(mgr, tx);
    LinuxConnMgr_release(mgr);
    // For example, 100,000 packets in 0.5 s with 0.4 s of CPU give 200,000 packets/s and 4 us per
    // packet.
    return {packets / secs, cpu / packets * 1e6};
}

// The same window, retry and packet size as runSdk on plain sockets, with a reader thread in place
// of the connection manager and no scrambling.
Run runBare(long packets) {
    int rx = socket(AF_INET6, SOCK_DGRAM, 0), tx = socket(AF_INET6, SOCK_DGRAM, 0);
    int off = 0, buf = 1024000;
    setsockopt(rx, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // A full window is 200 x 1,416 = 283,200 bytes of data. The kernel may grant less than
    // requested, as it caps the size at its own limit.
    setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    setsockopt(tx, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    bind(rx, (sockaddr *)&a, sizeof a);
    socklen_t al = sizeof a;
    // The bind used port 0, so the port the kernel chose has to be read back.
    getsockname(rx, (sockaddr *)&a, &al);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = a.sin6_port;
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
    // Keeps the reader from blocking for ever: after a second without a datagram recvfrom returns
    // -1 and the thread leaves its loop.
    timeval tv{1, 0};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::atomic<long> received{0};
    std::thread reader([&] {
        uint8_t b[2048];
        sockaddr_storage from{};
        while (received.load() < packets) {
            socklen_t fl = sizeof from;
            if (recvfrom(rx, b, sizeof b, 0, (sockaddr *)&from, &fl) != PSL_UDP_RECV_MAX) break;
            received.fetch_add(1, std::memory_order_release);
        }
    });
    std::vector<uint8_t> pkt(PSL_UDP_RECV_MAX, 0x42);
    double c0 = cpuSeconds();
    auto t0 = Clock::now();
    for (long i = 0; i < packets; ++i) {
        while (i - received.load(std::memory_order_acquire) >= kWindow) std::this_thread::yield();
        if (sendto(tx, pkt.data(), pkt.size(), 0, (sockaddr *)&to, sizeof to) != (ssize_t)pkt.size()) --i;
    }
    // Ends the timed span once the reader is done, and has to come before the sockets it reads
    // from are closed.
    reader.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = cpuSeconds() - c0;
    close(rx);
    close(tx);
    return {packets / secs, cpu / packets * 1e6};
}

// Packets/s and CPU are sorted apart, so the two medians may come from different runs. Needs at
// least one run; for an even count the median is the upper middle value, the third of four.
void summary(const char *name, std::vector<Run> runs, double *medianPps) {
    std::vector<double> pps, cpu;
    for (const Run &r : runs) {
        pps.push_back(r.pps);
        cpu.push_back(r.cpuUs);
    }
    std::sort(pps.begin(), pps.end());
    std::sort(cpu.begin(), cpu.end());
    *medianPps = pps[pps.size() / 2];
    printf("%-6s packets/s min %.0f median %.0f max %.0f | CPU us/packet min %.2f median %.2f max %.2f\n",
           name, pps.front(), pps[pps.size() / 2], pps.back(), cpu.front(), cpu[cpu.size() / 2], cpu.back());
}

}  // namespace

int main() {
    long packets = getenv("QV_BENCH_PACKETS") ? atol(getenv("QV_BENCH_PACKETS")) : 100000;
    int runs = getenv("QV_BENCH_RUNS") ? atoi(getenv("QV_BENCH_RUNS")) : 5;
    printf("1,416-byte packets over loopback, %ld per run, %d runs a side, alternating\n", packets, runs);
    std::vector<Run> sdk, bare;
    for (int r = 0; r < runs; ++r) {
        sdk.push_back(runSdk(packets));
        printf("run %d sdk  %.0f packets/s  %.2f us CPU/packet\n", r + 1, sdk.back().pps, sdk.back().cpuUs);
        bare.push_back(runBare(packets));
        printf("run %d bare %.0f packets/s  %.2f us CPU/packet\n", r + 1, bare.back().pps, bare.back().cpuUs);
    }
    double sdkMed = 0, bareMed = 0;
    summary("sdk", sdk, &sdkMed);
    summary("bare", bare, &bareMed);
    printf("ratio sdk/bare (median packets/s): %.2f\n", sdkMed / bareMed);

    // Source and destination are separate buffers of one full packet, so each call scrambles the
    // 1,416 bytes a data packet has.
    std::vector<uint8_t> src(PSL_UDP_RECV_MAX, 0x5a), dst(PSL_UDP_RECV_MAX);
    std::vector<double> mbs;
    for (int r = 0; r < runs; ++r) {
        // 200,000 x 1,416 bytes is about 283 MB per run.
        const int reps = 200000;
        auto t0 = Clock::now();
        for (int i = 0; i < reps; ++i) {
            _PSL_Scramble(src.data(), dst.data(), (uint16_t)src.size(), (uint16_t)src.size());
            // Each pass changes one source byte by the last output, so the compiler cannot drop or
            // merge the calls. Both indexes wrap at the buffer's size: i = 1 mixes dst[7] into
            // src[1].
            src[i % src.size()] ^= dst[(i * 7) % dst.size()];  // keep the work observable
        }
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        // Here a MB is 10^6 bytes, so 283.2 MB in 0.1 s prints as 2832.
        mbs.push_back((double)reps * src.size() / secs / 1e6);
        printf("run %d scrambler %.0f MB/s\n", r + 1, mbs.back());
    }
    std::sort(mbs.begin(), mbs.end());
    printf("scrambler MB/s min %.0f median %.0f max %.0f\n", mbs.front(), mbs[mbs.size() / 2], mbs.back());
    return 0;
}
