// bench_p2p_routes (root): the remote routes through two kernel NATs with the link emulator between natA
// and the servers' bridge (scripts/nat-topology --emuA). Rows: round trip 20 and 80 ms, 100 Mbit/s (a queue
// of one round trip's bytes) and uncapped, loss 0, 0.1, 1 and 5 %. Per route (P2P, UDP relay, TCP relay) and
// row: the connect time of 20 tunnel connects (median and p90), then 100 MB by curl through a tunnel mapping
// beside 100 MB by curl straight through both NATs (a DNAT forward on natB to a sender in the device's
// namespace), once with BBR and once with CUBIC on the sender's socket, the three rotating their order, every
// run printed with min/median/max and the ratios of the medians. Every TCP socket of the topology uses a
// congestion control set by the bench: the direct senders their own, and the namespaces' default (so the TCP
// relay's legs) QV_BENCH_RELAY_CC. A last pass runs every route with the emulator's impairment off (no
// delay, rate or loss): the emulator's own ceiling (direct TCP) and each route's, which for the relays is the
// relay's own (5 connects there).
//   bench_p2p_routes [connects] [runs a side]      (QV_BENCH_MB: transfer size, default 100;
//   QV_BENCH_ROUTES=p2p,udp-relay,tcp-relay and QV_BENCH_LOSS=0,0.1,1,5,off pick the routes and passes;
//   QV_BENCH_RTT=20,80 (ms) and QV_BENCH_RATE=100,0 (Mbit/s, 0 uncapped) the rows; QV_BENCH_RELAY_CC: the
//   namespaces' default congestion control, so the relay legs', default cubic; QV_BENCH_SERVER_LOG: a file
//   for the test servers' packet log; QV_BENCH_DEVICE_CUBIC: the device's streams send with the cubic window
//   of the protocol's reference sender; QV_BENCH_SINGLE_SACK: our receiver reports one range per SACK2, as
//   the reference receiver does; QV_BENCH_TCP_CC: the direct anchors, default "bbr,cubic")
// Without root it says so and exits 0. The program runs itself once per route and row inside the topology.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_lan.h"
#include "p2p/session/psl_master.h"
#include "p2p/session/psl_session.h"
#include "p2p/stream/rsc_recv.h"
#include "p2p/tunnel/tnl_api.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *kUid = "QVBENCHNAT0000000001";
const uint8_t kAuth[16] = {4, 2};

struct Route {
    const char *name;
    const char *serverFlags;  // extra p2p-servers flags
    const char *topology;     // extra nat-topology options
    int mode, relayKind;
};
const Route kRoutes[] = {
    {"p2p", "--no-relay", "", PSL_MODE_P2P, 0},
    {"udp-relay", "",
     "--dropA 'ip daddr 198.18.0.102 meta l4proto udp drop' --dropB 'ip daddr 198.18.0.101 meta l4proto udp "
     "drop'",
     PSL_MODE_RELAY, 1},
    {"tcp-relay", "", "--dropA 'meta l4proto udp drop'", PSL_MODE_RELAY, 2},
};

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int sh(const std::string &cmd) {
    const int rc = system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string output(const std::string &cmd) {
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The p-quantile by linear interpolation between neighbours: the median of an even count is the mean of
// the middle two, not the upper one.
double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = p * (double)(v.size() - 1);
    const size_t lo = (size_t)at, hi = std::min(v.size() - 1, lo + 1);
    return v[lo] + (v[hi] - v[lo]) * (at - (double)lo);
}

void summary(const char *what, const std::vector<double> &v, const char *unit) {
    printf("  %-28s min %8.1f  median %8.1f  max %8.1f %s (%zu runs)\n", what, pct(v, 0), pct(v, 0.5),
           pct(v, 1), unit, v.size());
}

// A child process whose first line on stdout says it is ready.
struct Proc {
    FILE *out = nullptr;
    pid_t pid = -1;
    bool start(const std::string &cmd) {
        // "exec" keeps the child's pid the shell's, so the stop reaches it.
        out = popen(("echo $$; exec " + cmd).c_str(), "r");
        if (!out) return false;
        char line[256];
        if (!fgets(line, sizeof line, out)) return false;
        pid = atoi(line);
        return fgets(line, sizeof line, out) != nullptr;
    }
    ~Proc() {
        if (pid > 0) kill(pid, SIGTERM);
        if (out) pclose(out);
    }
};

// The namespaces' default congestion control (the TCP relay's legs and every socket not set otherwise).
std::string relayCc() {
    return getenv("QV_BENCH_RELAY_CC") ? getenv("QV_BENCH_RELAY_CC") : "cubic";
}

// The direct side's server in the device's namespace: one file by sendfile to every GET, on sockets with its
// congestion control set (nginx cannot choose its own, and the namespace's default is another setting).
class DirectSender {
  public:
    DirectSender(std::string cc, int port) : cc_(std::move(cc)), port_(port) {}
    int port() const { return port_; }
    const std::string &cc() const { return cc_; }
    bool start(const std::string &ns, const std::string &file, std::string *why) {
        const int self = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (self >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) {
            lis_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (setns(self, CLONE_NEWNET) != 0) abort();
        }
        if (self >= 0) close(self);
        if (target >= 0) close(target);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port_);
        int one = 1;
        if (lis_ < 0 || setsockopt(lis_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            bind(lis_, (sockaddr *)&a, sizeof a) != 0 || listen(lis_, 8) != 0) {
            *why = std::string("listen in ") + ns + ": " + strerror(errno);
            return false;
        }
        if (setsockopt(lis_, IPPROTO_TCP, TCP_CONGESTION, cc_.c_str(), (socklen_t)cc_.size()) != 0) {
            *why = "congestion control " + cc_ + ": " + strerror(errno);
            return false;
        }
        file_ = file;
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~DirectSender() {
        if (lis_ >= 0) shutdown(lis_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (lis_ >= 0) close(lis_);
    }

  private:
    void serve() {
        for (;;) {
            const int c = accept4(lis_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            setsockopt(c, IPPROTO_TCP, TCP_CONGESTION, cc_.c_str(), (socklen_t)cc_.size());
            char req[2048];
            size_t got = 0;
            for (ssize_t n; got < sizeof req && (n = recv(c, req + got, sizeof req - got, 0)) > 0;) {
                got += (size_t)n;
                if (std::string_view(req, got).find("\r\n\r\n") != std::string_view::npos) break;
            }
            const int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (fd >= 0 && fstat(fd, &st) == 0) {
                const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(st.st_size) +
                                         "\r\nConnection: close\r\n\r\n";
                if (send(c, head.data(), head.size(), MSG_NOSIGNAL) == (ssize_t)head.size()) {
                    off_t off = 0;
                    while (off < st.st_size && sendfile(c, fd, &off, (size_t)(st.st_size - off)) > 0) {
                    }
                }
            }
            if (fd >= 0) close(fd);
            close(c);
        }
    }

    std::string cc_;
    int port_;
    int lis_ = -1;
    std::string file_;
    std::thread thread_;
};

// One route at one loss, inside the topology (this process in the client's namespace).
int inside(const Route &r, int connects, int runs) {
    const std::string dev = getenv("QV_NAT_DEV"), inet = getenv("QV_NAT_INET"), natB = getenv("QV_NAT_NATB"),
                      cli = getenv("QV_NAT_CLI");
    const long mb = getenv("QV_BENCH_MB") ? atol(getenv("QV_BENCH_MB")) : 100;
    char tmpl[] = "/dev/shm/qv-benchnat-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string www = tmpl;
    chmod(tmpl, 0755);
    fs::create_directories(www + "/www");
    sh("dd if=/dev/urandom of=" + www + "/www/big.bin iflag=fullblock bs=1M count=" + std::to_string(mb) +
       " 2>/dev/null");
    std::ofstream(www + "/nginx.conf")
        << "user root;\ndaemon off;\nworker_processes 1;\npid " << www << "/nginx.pid;\nerror_log " << www
        << "/error.log;\nevents { worker_connections 64; }\nhttp { access_log off; "
           "client_body_temp_path "
        << www << "/tmp; server { listen 80; root " << www << "/www; } }\n";
    int rc = 1;
    {
        // The namespaces' default first, so every socket made later (the relay's legs) has it.
        bool ccSet = true;
        for (const std::string &ns : {cli, inet, dev})
            ccSet =
                sh("ip netns exec " + ns + " sysctl -qw net.ipv4.tcp_congestion_control=" + relayCc()) == 0 &&
                ccSet;
        // A namespace may only take an algorithm the machine allows for every user
        // (net.ipv4.tcp_allowed_congestion_control): say what the legs really use.
        if (!ccSet) fprintf(stderr, "bench_p2p_routes: could not set %s as the default\n", relayCc().c_str());
        std::string legs = output("ip netns exec " + cli + " sysctl -n net.ipv4.tcp_congestion_control");
        while (!legs.empty() && legs.back() == '\n') legs.pop_back();
        printf("  relay legs and other sockets: %s\n", legs.c_str());
        Proc nginx, servers, daemon;
        // Direct TCP with each congestion control: natB forwards 8081 and 8083 to them.
        DirectSender bbr("bbr", 8082), cubic("cubic", 8084);
        std::string why;
        std::string flags = getenv("QV_NAT_SERVERS");
        if (!nginx.start("ip netns exec " + dev + " sh -c 'echo up; exec nginx -p " + www + " -c " + www +
                         "/nginx.conf -e " + www + "/error.log'") ||
            !servers.start("ip netns exec " + inet + " " QV_P2P_SERVERS " " + flags + " " + r.serverFlags +
                           (getenv("QV_BENCH_SERVER_LOG")
                                ? std::string(" --log ") + getenv("QV_BENCH_SERVER_LOG")
                                : std::string())) ||
            !daemon.start("ip netns exec " + dev + " " QV_P2P_DAEMON " --uid " + kUid +
                          " --tunnel 1 --master 198.18.0.10" +
                          (getenv("QV_BENCH_DEVICE_CUBIC") ? " --cubic 1" : ""))) {
            fprintf(stderr, "bench_p2p_routes: peers did not start\n");
        } else if (sh("ip netns exec " + natB +
                      " nft 'add table ip bench; add chain ip bench pre { type nat hook prerouting priority "
                      "-100; "
                      "}; add rule ip bench pre iifname \"wan\" tcp dport 8081 dnat to 192.168.20.2:" +
                      std::to_string(bbr.port()) +
                      "; add rule ip bench pre iifname \"wan\" tcp dport 8083 dnat to 192.168.20.2:" +
                      std::to_string(cubic.port()) + "'") != 0) {
            fprintf(stderr, "bench_p2p_routes: DNAT on natB failed\n");
        } else if (!bbr.start(dev, www + "/www/big.bin", &why) ||
                   !cubic.start(dev, www + "/www/big.bin", &why)) {
            fprintf(stderr, "bench_p2p_routes: direct sender: %s\n", why.c_str());
        } else {
            rc = 0;
            if (getenv("QV_BENCH_SINGLE_SACK")) rsc_Test_SetSingleSackRange(1);
            auto begin = [] {
                PeerTunnelAgent_Initialize(4);
                PSL_Set_LanLookup_Time(0);
                _PSL_Master_SetHostsForTest("198.18.0.10", nullptr);
                const char *const fixed[4] = {"198.18.0.13", "198.18.0.13", "198.18.0.13", "198.18.0.13"};
                _PSL_SetReachServersForTest(fixed);
            };
            auto routeOk = [&](int s) {
                PSLSessionInfo info{};
                info.size = sizeof info;
                return PSL_Session_Check_Ex(s, &info) == 0 && info.mode == r.mode &&
                       info.relayKind == r.relayKind;
            };
            std::vector<double> times;
            int wrong = 0, failed = 0;
            for (int i = 0; i < connects; ++i) {
                begin();
                const auto t0 = Clock::now();
                int fromDevice = 0;
                const int s = PeerTunnelAgent_Connect(kUid, kAuth, sizeof kAuth, &fromDevice);
                const double ms = msSince(t0);
                if (s < 0) {
                    ++failed;
                    printf("  connect %d failed: %d (device %d) after %.0f ms\n", i + 1, s, fromDevice, ms);
                } else {
                    times.push_back(ms);
                    wrong += !routeOk(s);
                    PeerTunnelAgent_Abort(s);
                }
                PeerTunnelAgent_DeInitialize();
            }
            printf(
                "  connect: median %.0f ms, p90 %.0f ms, min %.0f, max %.0f (%zu of %d; %d failed, %d on "
                "another route)\n",
                pct(times, 0.5), pct(times, 0.9), pct(times, 0), pct(times, 1), times.size(), connects,
                failed, wrong);

            begin();
            const int s = PeerTunnelAgent_Connect(kUid, kAuth, sizeof kAuth, nullptr);
            const int m = s >= 0 ? PeerTunnelAgent_PortMapping(s, 8080, 80) : -1;
            if (m < 0 || !routeOk(s)) {
                fprintf(stderr, "bench_p2p_routes: no mapping on the route (%d, %d)\n", s, m);
                rc = 1;
            } else {
                auto curl = [&](const std::string &url) {
                    const std::string speed = output(
                        "curl -s --max-time 900 -o /dev/null -w '%{speed_download} %{size_download}' " + url);
                    double bps = 0, size = 0;
                    sscanf(speed.c_str(), "%lf %lf", &bps, &size);
                    return size == (double)(mb << 20) ? bps / 1e6 : 0.0;
                };
                // The sides, their order rotating run by run: the tunnel, direct BBR, direct CUBIC (the
                // anchors QV_BENCH_TCP_CC names, both by default).
                const char *const names[3] = {"tunnel", "direct-bbr", "direct-cubic"};
                const char *const titles[3] = {"through the tunnel", "direct TCP, bbr", "direct TCP, cubic"};
                const char *const urls[3] = {"http://127.0.0.1:8080/big.bin",
                                             "http://198.18.0.102:8081/big.bin",
                                             "http://198.18.0.102:8083/big.bin"};
                const std::string anchors =
                    getenv("QV_BENCH_TCP_CC") ? getenv("QV_BENCH_TCP_CC") : "bbr,cubic";
                std::vector<int> sides{0};
                for (int k = 1; k < 3; ++k)
                    if (("," + anchors + ",").find("," + std::string(names[k] + 7) + ",") !=
                        std::string::npos)
                        sides.push_back(k);
                std::vector<double> got[3];
                for (int i = 0; i < runs; ++i)
                    for (size_t k = 0; k < sides.size(); ++k) {
                        const int side = sides[(k + i) % sides.size()];
                        const double v = curl(urls[side]);
                        printf("  run %d %-13s %8.1f MB/s\n", i + 1, names[side], v);
                        fflush(stdout);
                        got[side].push_back(v);
                    }
                for (int side : sides) summary(titles[side], got[side], "MB/s");
                for (int side : sides)
                    if (side > 0)
                        printf("  tunnel/%s, ratio of the medians: %.2fx\n", names[side],
                               pct(got[side], 0.5) > 0 ? pct(got[0], 0.5) / pct(got[side], 0.5) : 0);
                PeerTunnelAgent_StopPortMapping(m);
            }
            if (s >= 0) PeerTunnelAgent_Abort(s);
            PeerTunnelAgent_DeInitialize();
        }
    }
    fs::remove_all(www);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 5 && strcmp(argv[1], "--inside") == 0) {
        for (const Route &r : kRoutes)
            if (strcmp(r.name, argv[2]) == 0) return inside(r, atoi(argv[3]), atoi(argv[4]));
        return 2;
    }
    const int connects = argc > 1 ? atoi(argv[1]) : 20;
    const int runs = argc > 2 ? atoi(argv[2]) : 3;
    if (geteuid() != 0) {
        printf("bench_p2p_routes: needs root (network namespaces, nft)\n");
        return 0;
    }
    // QV_BENCH_ROUTES ("p2p,udp-relay,tcp-relay") and QV_BENCH_LOSS ("0,1,off") pick what runs; "off" is the
    // emulator passing frames with no delay, rate or loss: the emulator's own ceiling for direct TCP, and
    // for the relay routes the relay's own.
    const std::string only = getenv("QV_BENCH_ROUTES") ? getenv("QV_BENCH_ROUTES") : "";
    const std::string losses = getenv("QV_BENCH_LOSS") ? getenv("QV_BENCH_LOSS") : "0,0.1,1,5,off";
    const std::string rtts = getenv("QV_BENCH_RTT") ? getenv("QV_BENCH_RTT") : "20,80";
    const std::string rates = getenv("QV_BENCH_RATE") ? getenv("QV_BENCH_RATE") : "100,0";
    auto listed = [](const std::string &list, const std::string &item) {
        return ("," + list + ",").find("," + item + ",") != std::string::npos;
    };
    const std::string self = fs::canonical("/proc/self/exe").string();
    struct Pass {
        std::string loss;  // "off": impairment off
        int rttMs, rateMbit;
    };
    std::vector<Pass> passes;
    for (const char *rate : {"100", "0"})
        for (const char *rtt : {"20", "80"})
            for (const char *loss : {"0", "0.1", "1", "5"})
                if (listed(losses, loss) && listed(rtts, rtt) && listed(rates, rate))
                    passes.push_back({loss, atoi(rtt), atoi(rate)});
    if (listed(losses, "off")) passes.push_back({"off", 0, 0});
    for (const Pass &pass : passes) {
        const bool off = pass.loss == "off";
        for (const Route &r : kRoutes) {
            if (!only.empty() && !listed(only, r.name)) continue;
            std::string profile = "delay=0ms";
            if (off) {
                printf("%s, impairment off (the emulator's and the route's own ceiling):\n", r.name);
            } else {
                const std::string rate =
                    pass.rateMbit ? std::to_string(pass.rateMbit) + " Mbit/s" : std::string("uncapped");
                printf("%s, link %d ms RTT, %s, loss %s %%:\n", r.name, pass.rttMs, rate.c_str(),
                       pass.loss.c_str());
                profile = "delay=" + std::to_string(pass.rttMs / 2) + "ms,loss=" + pass.loss + "%";
                // A queue of one round trip's bytes at the rate.
                if (pass.rateMbit)
                    profile += ",rate=" + std::to_string(pass.rateMbit) + "mbit,queue=" +
                               std::to_string(std::max(64, pass.rateMbit * 1000 / 8 * pass.rttMs / 1024)) +
                               "kb";
            }
            fflush(stdout);
            const std::string cmd =
                std::string("QV_LINKEMU=") + QV_LINKEMU + " " + QV_NAT_TOPOLOGY + " --emuA " + profile + " " +
                r.topology + " -- sh -c 'exec ip netns exec \"$QV_NAT_CLI\" \"$0\" \"$@\"' " + self +
                " --inside " + r.name + " " + std::to_string(off ? std::min(connects, 5) : connects) + " " +
                std::to_string(runs);
            if (sh(cmd) != 0) printf("  (the route's run failed)\n");
        }
    }
    return 0;
}
