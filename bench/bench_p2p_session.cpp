// bench_p2p_session: the session layer on the LAN topology (root: it makes its own namespaces). The client
// (this process, 192.168.30.2) talks to the device daemon (192.168.30.3) across a veth pair. It measures
// the round trip (write, echo, read) of 64- and 1,388-byte datagrams through a LAN session against a bare
// UDP echo on the same veth that shares none of the library's code, alternating the two sides run by run,
// and the time of 50 connects by UID.
//   bench_p2p_session [round trips per run] [runs per side]
#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/netns_util.h"
#include "../tests/p2p/lan_topology.h"
#include "bench_proc.h"
#include "p2p/session/psl_byuid.h"
#include "p2p/session/psl_channels.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchproc::pctRounded;
using benchproc::usSince;
constexpr const char *kUid = "QVBENCHLAN0000000001";
// Shared by udp_echo_server and bare_run; the two sockets live in different namespaces and meet
// only over the veth.
constexpr uint16_t kEchoPort = 40000;

// The baseline's echo: a plain UDP socket in the device's namespace.
int udp_echo_server() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kEchoPort);
    // The address in `sa` stays zero, which is INADDR_ANY, so the echo answers on the device's
    // veth address without being told it.
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return 1;
    printf("ready\n");
    // The loop below never returns, so when stdout is a pipe the line would sit in stdio's buffer
    // for good without this flush.
    fflush(stdout);
    char buf[2048];
    for (;;) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
        // Errors and empty datagrams get no reply; everything else goes back unchanged to the
        // address it came from.
        if (n > 0) sendto(fd, buf, (size_t)n, 0, reinterpret_cast<sockaddr *>(&from), fl);
    }
}

// Returns one time in microseconds per answered round trip, so the result holds fewer than `n`
// entries when echoes are lost, and the caller reads the answered count from its size.
std::vector<double> bare_run(size_t size, int n) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kEchoPort);
    inet_pton(AF_INET, "192.168.30.3", &to.sin_addr);
    // On a UDP socket connect sends nothing. It fixes the peer, so send and recv need no address
    // and the kernel passes on datagrams from that peer only.
    connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    std::vector<char> out(size, 'b'), in(2048);
    std::vector<double> rt;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        send(fd, out.data(), size, 0);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;  // lost: not counted
        recv(fd, in.data(), in.size(), 0);
        rt.push_back(usSince(t0));
    }
    close(fd);
    return rt;
}

// The counterpart of bare_run over channel 0 of an open session: one datagram in flight at a time,
// and one entry per answered round trip. The caller keeps ownership of `sid`.
std::vector<double> session_run(int sid, size_t size, int n) {
    std::vector<char> out(size, 's'), in(PSL_DATA_MAX);
    std::vector<double> rt;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        PSL_Session_Write(sid, out.data(), (uint32_t)size, 0);
        // An error code or a different length both fail this comparison, so such a round trip adds
        // no sample but still uses up one of the `n` turns.
        if (PSL_Session_Read(sid, in.data(), (int)in.size(), 1000, 0) != (int)size) continue;
        rt.push_back(usSince(t0));
    }
    return rt;
}

// Context switches (voluntary and not) of every thread of a process so far: each wake-up of a blocked
// thread is one, so per round trip they show the hops a datagram takes.
long switches_of(pid_t pid) {
    long sum = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    // A process that is gone has no task directory and counts as 0 switches.
    DIR *d = opendir(dir.c_str());
    if (!d) return 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        // A thread may end between readdir and this open; the stream then fails, getline stops at
        // once and the thread adds nothing.
        std::ifstream st(dir + "/" + e->d_name + "/status");
        std::string line;
        // rfind with position 0 matches only at the start of the line, so
        // "nonvoluntary_ctxt_switches:" does not also pass the first test. atol skips the tab
        // after the colon: "voluntary_ctxt_switches:\t150" adds 150.
        while (std::getline(st, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                sum += atol(line.substr(line.find(':') + 1).c_str());
    }
    closedir(d);
    return sum;
}

// Each vector holds one percentile per run, so the spread printed is between runs, not between
// single round trips. Fractions 0, 0.5 and 1 pick the minimum, median and maximum.
void report(const char *what, const std::vector<double> &p50s, const std::vector<double> &p99s) {
    printf("%-26s p50 min/median/max %8.1f %8.1f %8.1f us   p99 min/median/max %8.1f %8.1f %8.1f us\n", what,
           pctRounded(p50s, 0), pctRounded(p50s, 0.5), pctRounded(p50s, 1), pctRounded(p99s, 0),
           pctRounded(p99s, 0.5), pctRounded(p99s, 1));
}

}  // namespace

int main(int argc, char **argv) {
    // This binary starts itself again with this flag as the echo. The check has to come first, or
    // the child would parse the flag as a number and build a topology of its own.
    if (argc > 1 && std::string(argv[1]) == "--udp-echo") return udp_echo_server();
    const int perRun = argc > 1 ? atoi(argv[1]) : 500;
    const int runs = argc > 2 ? atoi(argv[2]) : 5;
    // Done before the library starts: a network namespace belongs to a thread, and threads created
    // later inherit their creator's. An empty string means success.
    const std::string why = qvtest::enter_private_netns();
    if (!why.empty()) {
        fprintf(stderr, "bench_p2p_session: needs root for its namespaces: %s\n", why.c_str());
        return 1;
    }
    setenv("QV_NETNS", "1", 1);
    qvtest::LanTopology net;
    const std::string down = net.up();
    if (!down.empty()) {
        fprintf(stderr, "bench_p2p_session: %s\n", down.c_str());
        return 1;
    }
    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
    // Cuts the path at the last "/bench/": /b/bench/bench_p2p_session gives
    // /b/tests/p2p-device-daemon.
    const std::string daemonPath =
        std::string(self).substr(0, std::string(self).rfind("/bench/")) + "/tests/p2p-device-daemon";
    // Declared after `net`, so on every return path they are destroyed before the topology they
    // run in.
    qvtest::Child echo, daemon;
    if (!echo.start(net.ns_argv({self, "--udp-echo"})) ||
        !daemon.start(net.ns_argv({daemonPath, "--uid", kUid, "--one-channel", "1"}))) {
        fprintf(stderr, "bench_p2p_session: the echo or the device daemon (%s) did not start\n",
                daemonPath.c_str());
        return 1;
    }
    if (PSL_Initialize(0) != 0) return 1;
    const int sid = PSL_Connect_ByUID(kUid);
    if (sid < 0) {
        fprintf(stderr, "bench_p2p_session: connect failed: %d\n", sid);
        return 1;
    }
    printf("LAN topology over veth; %d round trips per run, %d runs per side, sides alternating\n", perRun,
           runs);
    for (size_t size : {(size_t)64, (size_t)PSL_DATA_MAX}) {
        session_run(sid, size, 50);  // warm-up
        bare_run(size, 50);
        // One entry per run: p50 and p99 of the session and of the bare side.
        std::vector<double> s50, s99, b50, b99;
        for (int r = 0; r < runs; ++r) {
            for (int side = 0; side < 2; ++side) {
                // Even runs start with the session and odd ones with the bare side, so a slow
                // drift of the machine falls on both. For r = 1, side 0 gives (true == false), the
                // bare side, and side 1 gives (false == false), the session.
                const bool sessionFirst = r % 2 == 0;
                const bool isSession = (side == 0) == sessionFirst;
                const pid_t peer = isSession ? daemon.pid : echo.pid;
                // These are counts for whole processes. The session stays open during bare runs,
                // so whatever the library's threads do meanwhile is counted under "here" as well.
                const long self0 = switches_of(getpid()), peer0 = switches_of(peer);
                const auto rt = isSession ? session_run(sid, size, perRun) : bare_run(size, perRun);
                // Divided by the round trips tried, not those answered: 1,500 switches over 500
                // round trips print as 3.00.
                const double self1 = (double)(switches_of(getpid()) - self0) / perRun,
                             peer1 = (double)(switches_of(peer) - peer0) / perRun;
                const double p50 = pctRounded(rt, 0.5), p99 = pctRounded(rt, 0.99);
                printf(
                    "  run %d %-7s %4zu B: %zu/%d answered, p50 %8.1f us, p99 %8.1f us, switches per round "
                    "trip: here %.2f, echo side %.2f\n",
                    r, isSession ? "session" : "bare", size, rt.size(), perRun, p50, p99, self1, peer1);
                (isSession ? s50 : b50).push_back(p50);
                (isSession ? s99 : b99).push_back(p99);
            }
        }
        char what[64];
        snprintf(what, sizeof what, "session %zu B", size);
        report(what, s50, s99);
        snprintf(what, sizeof what, "bare UDP %zu B", size);
        report(what, b50, b99);
        // Above 1 the session is the slower side; 1.50 means its median run took half as long
        // again as the bare one's.
        printf("  ratio of medians of p50: %.2f, of p99: %.2f\n", pctRounded(s50, 0.5) / pctRounded(b50, 0.5),
               pctRounded(s99, 0.5) / pctRounded(b99, 0.5));
    }
    PSL_Session_Close(sid);
    std::vector<double> connects;
    int failed = 0;
    for (int i = 0; i < 50; ++i) {
        const auto t0 = Clock::now();
        const int s = PSL_Connect_ByUID(kUid);
        // Taken before the result is checked, so a failed connect can print how long it took;
        // failures stay out of the percentiles.
        const double ms = usSince(t0) / 1000.0;
        if (s < 0) {
            ++failed;
            printf("  connect %d failed: %d after %.1f ms\n", i, s, ms);
            continue;
        }
        connects.push_back(ms);
        // Closed outside the timed span and before the next connect, so sessions do not pile up
        // over the 50 rounds.
        PSL_Session_Close(s);
    }
    printf("50 connects by UID: %d failed; ms min/p50/p99/max %.1f %.1f %.1f %.1f\n", failed,
           pctRounded(connects, 0), pctRounded(connects, 0.5), pctRounded(connects, 0.99),
           pctRounded(connects, 1));
    PSL_DeInitialize();
    return 0;
}
