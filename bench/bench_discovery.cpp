// LAN discovery in a private network namespace (needs root), the SDK beside a bare UDP client that shares
// none of its code, the two sides alternating run by run:
// 1. First device: from the service start to the first device-added callback; the bare client binds 27213,
//    searches the gateway and asks the first answerer for its details. Target: within the first round
//    (at most 60 ms on loopback).
// 2. 50 devices: from the start until every device is added; each run checks that none is lost or added
//    twice, and counts the datagrams both ways per second. Target: within two rounds (at most 1.1 s).
// Prints every run, then min/median/max of each side.
//
// Usage: bench_discovery [runs (10)]
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../tests/netns_util.h"
#include "base/qv_log.h"
#include "bench_proc.h"
#include "discovery.h"
#include "runtime/ppc_service.h"
#include "runtime/qvad_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchproc::Stats;
using benchproc::stats;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Device-added callbacks by address.
// The callbacks run while the start may still be on its way, so each notes its own time.
std::mutex g_mu;
std::map<std::string, int> g_added;
std::atomic<int> g_added_total{0};
int g_target = 0;               // distinct devices awaited
Clock::time_point g_all_added;  // when the target was reached (under g_mu)
int g_all_added_dgrams = 0;     // the LAN's datagram count then
const emu::DiscoveryLan *g_lan = nullptr;
int lan_datagrams(const emu::DiscoveryLan &lan);
void on_added(const qv_dev_detail *d) {
    std::lock_guard<std::mutex> l(g_mu);
    ++g_added[d->ip];
    if (static_cast<int>(g_added.size()) == g_target && g_added[d->ip] == 1) {
        g_all_added = Clock::now();
        g_all_added_dgrams = lan_datagrams(*g_lan);
    }
    ++g_added_total;
}

int lan_datagrams(const emu::DiscoveryLan &lan) {
    return lan.received(1024) + lan.received(1025) + lan.received(1027) + lan.answered();
}

struct Run {
    double ms = -1;  // until `devices` were added; -1 when they were not within 10 s
    int distinct = 0, duplicates = 0;
    double datagrams_per_s = 0;
};

std::string g_cache_dir;

// The SDK: service start until `devices` distinct devices are added.
Run sdk_run(const emu::DiscoveryLan &lan, int devices) {
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_added.clear();
        g_added_total = 0;
        g_target = devices;
        g_lan = &lan;
    }
    Run r;
    const int dgrams0 = lan_datagrams(lan);
    int32_t err = 0;
    const auto t0 = Clock::now();
    ppc_router_task *ctx =
        ppc_start_Service(g_cache_dir.c_str(), on_added, nullptr, nullptr, "127.0.0.1", &err);
    if (ctx == nullptr) return r;
    while (g_added_total.load() < devices && ms_since(t0) < 10000)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    double ms = 0;
    int dgrams = 0;
    {
        std::lock_guard<std::mutex> l(g_mu);
        ms = std::chrono::duration<double, std::milli>(g_all_added - t0).count();
        dgrams = g_all_added_dgrams - dgrams0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // late duplicates show up here
    ppc_stop_Service(ctx);
    std::lock_guard<std::mutex> l(g_mu);
    r.distinct = static_cast<int>(g_added.size());
    for (const auto &[ip, n] : g_added) r.duplicates += n - 1;
    if (r.distinct >= devices) r.ms = ms;
    r.datagrams_per_s = dgrams / (ms / 1000.0);
    return r;
}

std::string frame_req(int cmd) {
    std::string j = "{ \"data\": [ { \"type\": 3 } ], \"header\": { \"cmd\": " + std::to_string(cmd) +
                    ", \"seq\": 0, \"error\": 0 } }";
    return emu::DiscoveryLan::frame(j);
}

int answer_cmd(const char *buf, ssize_t n) {
    if (n < 4) return 0;
    std::string text(buf + 4, static_cast<size_t>(n - 4));
    const size_t at = text.find("\"cmd\":");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 6);
}

// The same exchange with bare sockets: bind 27213, search the gateway, ask each answerer for its details,
// until `devices` distinct devices have answered with details.
Run bare_run(const emu::DiscoveryLan &lan, int devices) {
    Run r;
    const int dgrams0 = lan_datagrams(lan);
    const auto t0 = Clock::now();
    int l = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(27213);
    bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in g{};
    g.sin_family = AF_INET;
    g.sin_port = htons(27212);
    inet_pton(AF_INET, "127.0.0.1", &g.sin_addr);
    const std::string search = frame_req(1024), detail = frame_req(1025);
    sendto(s, search.data(), search.size(), 0, reinterpret_cast<sockaddr *>(&g), sizeof g);
    std::set<uint32_t> asked, detailed;
    char buf[8200];
    pollfd p{l, POLLIN, 0};
    while (static_cast<int>(detailed.size()) < devices && ms_since(t0) < 10000) {
        if (poll(&p, 1, 100) <= 0) continue;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = recvfrom(l, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
        const int cmd = answer_cmd(buf, n);
        if (cmd == 1024 && asked.insert(from.sin_addr.s_addr).second) {
            from.sin_port = htons(27212);
            sendto(s, detail.data(), detail.size(), 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
        } else if (cmd == 1025) {
            detailed.insert(from.sin_addr.s_addr);
        }
    }
    const double ms = ms_since(t0);
    const int dgrams = lan_datagrams(lan) - dgrams0;
    close(s);
    close(l);
    r.distinct = static_cast<int>(detailed.size());
    if (r.distinct >= devices) r.ms = ms;
    r.datagrams_per_s = dgrams / (ms / 1000.0);
    return r;
}

void print(const char *name, const std::vector<double> &v, const char *unit) {
    const Stats s = stats(v);
    std::printf("%-30s min %9.3f  median %9.3f  max %9.3f %s\n", name, s.min, s.median, s.max, unit);
}

}  // namespace

int main(int argc, char **argv) {
    if (!qvtest::enter_private_netns().empty()) {
        std::printf("bench_discovery: needs a private network namespace (root); skipped\n");
        return 0;
    }
    qv::set_log_enabled(false);
    char tmpl[] = "/tmp/qvbench-disc-XXXXXX";
    g_cache_dir = mkdtemp(tmpl);
    ppc_set_broker_address("127.0.0.1:1");  // refused at once: the service runs without messaging
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    std::printf("== first device (one device at 127.0.0.2; round %u ms)\n", QV_DIS_ROUND_MS);
    std::vector<double> sdk, bare;
    {
        emu::DiscoveryLan lan;
        emu::DiscoveryDevice dev;
        dev.ip = "127.0.0.2";
        dev.device_id = "uuid-2";
        lan.add(dev);
        if (!lan.start()) return 1;
        for (int i = 0; i < runs; ++i) {
            Run a, b;
            if (i % 2 == 0) {
                a = sdk_run(lan, 1);
                b = bare_run(lan, 1);
            } else {
                b = bare_run(lan, 1);
                a = sdk_run(lan, 1);
            }
            std::printf("run %2d (%s first)  sdk %8.3f ms  bare %8.3f ms\n", i, i % 2 == 0 ? "sdk" : "bare",
                        a.ms, b.ms);
            sdk.push_back(a.ms);
            bare.push_back(b.ms);
        }
    }
    print("first device, sdk", sdk, "ms");
    print("first device, bare", bare, "ms");
    std::printf("median ratio sdk/bare: %.2f; sdk max %.3f ms against the 60 ms target: %s\n",
                stats(sdk).median / stats(bare).median, stats(sdk).max,
                stats(sdk).max <= 60 ? "met" : "MISSED");

    std::printf("== 50 devices (127.0.0.2 to 127.0.0.51)\n");
    emu::DiscoveryLan lan;
    for (int n = 2; n < 52; ++n) {
        emu::DiscoveryDevice dev;
        dev.ip = "127.0.0." + std::to_string(n);
        dev.device_id = "uuid-" + std::to_string(n);
        lan.add(dev);
    }
    if (!lan.start()) return 1;
    std::vector<double> all_sdk, all_bare, rate_sdk, rate_bare;
    int problems = 0;
    for (int i = 0; i < runs; ++i) {
        Run a, b;
        if (i % 2 == 0) {
            a = sdk_run(lan, 50);
            b = bare_run(lan, 50);
        } else {
            b = bare_run(lan, 50);
            a = sdk_run(lan, 50);
        }
        const bool bad = a.ms < 0 || a.distinct != 50 || a.duplicates != 0;
        problems += bad;
        std::printf(
            "run %2d (%s first)  sdk %8.3f ms (%d added, %d twice, %7.0f datagrams/s)  bare %8.3f ms (%7.0f "
            "datagrams/s)%s\n",
            i, i % 2 == 0 ? "sdk" : "bare", a.ms, a.distinct, a.duplicates, a.datagrams_per_s, b.ms,
            b.datagrams_per_s, bad ? "  LOST OR DUPLICATED" : "");
        all_sdk.push_back(a.ms);
        all_bare.push_back(b.ms);
        rate_sdk.push_back(a.datagrams_per_s);
        rate_bare.push_back(b.datagrams_per_s);
    }
    print("50 devices, sdk", all_sdk, "ms");
    print("50 devices, bare", all_bare, "ms");
    print("50 devices, sdk datagrams", rate_sdk, "/s");
    print("50 devices, bare datagrams", rate_bare, "/s");
    std::printf(
        "sdk max %.3f ms against two rounds (1,100 ms): %s; runs with a device lost or added twice: %d\n",
        stats(all_sdk).max, stats(all_sdk).max >= 0 && stats(all_sdk).max <= 1100 ? "met" : "MISSED",
        problems);
    std::filesystem::remove_all(g_cache_dir);
    return 0;
}
