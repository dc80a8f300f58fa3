// The hidden space, share links and recycle bin through the storage service, the broker, the bridge and
// the real runtime against the emulator, beside the same ppc_ calls made from one plain worker thread:
// - 1,000 requests each of 175 (hidden space on?), 186 (a page of 100 shares) and 201 (a recycle page of
//   500 entries), every answer awaited on the main thread; per run p50 and p99 of both sides, then
//   min/median/max of each and the ratios of the medians (targets: p50 at most 1.3, 1.1 for 201; p99 at
//   most 1.6);
// - a restore of 10,000 recycle entries (one progress report per entry) with every report forwarded to a
//   caller's callback, beside the direct call with a no-op callback: wall time ratio (target at most
//   1.05), every report delivered, and the longest gap of a 1 ms timer on the main thread meanwhile
//   (limit 16 ms).
// The sides alternate run by run. Runs in a private network namespace (root: the service's discovery
// ports are fixed). Usage: bench_fw_extras [requests (1000)] [restore entries (10000)];
// QV_BENCH_RUNS runs per side (default 3).
// Freed memory stays in the process as the program keeps it (plat::keepFreedMemory): with glibc's default,
// freeing a 500-entry page (the SDK's JSON tree and records, the framework's entries) hands the top of the
// pool thread's heap back to the kernel, and the next page faults it in again; that costs more than the
// conversion itself. QV_BENCH_DEFAULT_HEAP=1 keeps glibc's default to show it; every run prints the page
// faults per request.
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/netns_util.h"
#include "base/qv_log.h"
#include "bench_proc.h"
#include "bridge/QVNasSDKManagerImplement.h"
#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "command/ppc_qv_client.h"
#include "device.h"
#include "handlers_admin.h"
#include "handlers_device_user.h"
#include "platform/Heap.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "runtime/ppc_forward.h"
#include "runtime/ppc_service.h"
#include "runtime/ppc_tracked.h"
#include "service/QVNasStorageService.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchproc::pctOfCount;
using benchproc::Stats;
using benchproc::stats;
using benchproc::usSince;

constexpr char kAddr[] = "127.0.0.2";
constexpr char kAuth[] = "auth-bench";

// Minor page faults of the whole process so far (the emulator's included: it serves both sides alike).
long minorFaults() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

void spinUntil(const std::function<bool()> &cond) {
    while (!cond()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// One request kind: the framework's request (its completion given) and the same SDK call made directly.
struct Case {
    const char *name;
    double p50Target;
    std::function<void(QVNasStorageService &, QVNasCompletionBlock)> framework;
    std::function<int(int64_t token)> direct;
};

// Latencies in microseconds of `n` framework requests, each awaited on main before the next.
std::vector<double> frameworkRun(const Case &c, QVNasStorageService &storage, int n, int &failures) {
    std::vector<double> us;
    us.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        bool done = false;
        const auto t0 = Clock::now();
        c.framework(storage, [&](const QVNasResponseInfoPtr &r) {
            if (r->responseCode != 0) ++failures;
            done = true;
        });
        spinUntil([&] { return done; });
        us.push_back(usSince(t0));
    }
    return us;
}

// The same calls from one plain worker thread.
std::vector<double> directRun(const Case &c, int64_t token, int n, int &failures) {
    std::vector<double> us;
    us.reserve(static_cast<size_t>(n));
    std::thread t([&] {
        for (int i = 0; i < n; ++i) {
            const auto t0 = Clock::now();
            if (c.direct(token) != 0) ++failures;
            us.push_back(usSince(t0));
        }
    });
    t.join();
    return us;
}

// A key list as the bridge builds it.
resyscle_list_info *keyList(int n) {
    auto *l = static_cast<resyscle_list_info *>(std::calloc(1, sizeof(resyscle_list_info)));
    l->rDnode =
        static_cast<resyscle_dnode **>(std::calloc(static_cast<size_t>(n) + 1, sizeof(resyscle_dnode *)));
    for (int i = 0; i < n; ++i) {
        l->rDnode[i] = static_cast<resyscle_dnode *>(std::calloc(1, sizeof(resyscle_dnode)));
        l->rDnode[i]->key = i + 1;
    }
    return l;
}

std::atomic<long> g_events{0};
void countEvent(client_file_task *) {
    ++g_events;
}

}  // namespace

int main(int argc, char **argv) {
    if (!qvtest::enter_private_netns().empty()) {
        std::printf("bench_fw_extras: needs a private network namespace (root); skipped\n");
        return 0;
    }
    const bool defaultHeap = std::getenv("QV_BENCH_DEFAULT_HEAP") != nullptr;
    if (!defaultHeap) plat::keepFreedMemory();  // as the program does
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    plat::Log::setEnabled(false);
    qv::set_log_enabled(false);
    const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    const int restoreEntries = argc > 2 ? std::max(10, std::atoi(argv[2])) : 10000;
    const char *runs_env = std::getenv("QV_BENCH_RUNS");
    const int runs = runs_env != nullptr ? std::max(1, std::atoi(runs_env)) : 3;

    char root_tmpl[] = "/tmp/qvbench-extras-XXXXXX";
    const std::string root = mkdtemp(root_tmpl);
    qvemu::Device dev(root, kAddr);
    auto users = qvemu::install_device_user_handlers(dev);
    users->update([](qvemu::DeviceUserState &s) { s.auth_codes.insert(kAuth); });
    auto admin = qvemu::install_admin_handlers(dev);
    const auto fillBin = [&](int n) {
        std::lock_guard lk(admin->mu);
        admin->bin.clear();
        for (int i = 0; i < n; ++i) {
            qvemu::RecycleEntry e;
            e.key = i + 1;
            e.name = "entry-" + std::to_string(i) + ".jpg";
            e.stored = root + "/.none";  // nothing to move back
            e.bucket_id = 1;
            e.size = 123456;
            e.delete_time = 1700000000;
            admin->bin.push_back(std::move(e));
        }
    };
    {
        std::lock_guard lk(admin->mu);
        admin->hide_enabled = true;
        for (int i = 0; i < 100; ++i) {
            qvemu::ShareLink s;
            s.id = i + 1;
            s.name = "share " + std::to_string(i);
            s.url = "http://127.0.0.2/s/" + std::to_string(i + 1);
            s.create_time = 1700000000;
            s.items.emplace_back(1, "/docs/file-" + std::to_string(i));
            admin->shares.push_back(std::move(s));
        }
    }
    fillBin(500);
    dev.set_strict(false);
    if (!dev.start()) {
        std::printf("device did not start: %s\n", dev.last_error().c_str());
        return 1;
    }
    ppc_set_broker_address("127.0.0.1:1");  // no broker: the service runs without messaging
    auto &broker = QVNasPrivateInterfaceProtocol::defaultProtocolManager();
    auto &bridge = QVNasSDKManagerImplement::shareManagerImplement();
    std::atomic<int64_t> startCode{-99};
    broker.qvNasStartServiceWithGatewayIp(
        QStringLiteral("127.0.0.1"), [&](const QVNasResponseInfoPtr &r) { startCode = r->responseCode; });
    spinUntil([&] { return startCode.load() != -99; });
    int64_t token = 0;
    if (startCode.load() != 0 || ppc_current_context() == nullptr ||
        QV_LoginVantor(kAddr, kAuth, &token) != 0) {
        std::printf("service start (%lld) or login failed\n", static_cast<long long>(startCode.load()));
        return 1;
    }
    bridge.setSrcToken(token);
    QVNasStorageService storage;

    const std::vector<Case> cases = {
        {"175 hidden space on?", 1.3, [](auto &s, auto d) { s.qvNasGetHideSpaceEnable(std::move(d)); },
         [](int64_t tk) {
             uint32_t flag = 0;
             return ppc_HideSpaceIsEnable(&flag, tk);
         }},
        {"186 100 shares", 1.3,
         [](auto &s, auto d) { s.qvNasGetShareListByStartIndex(0, 100, std::move(d)); },
         [](int64_t tk) {
             share_list *l = nullptr;
             const int r = ppc_getShareList(0, 100, &l, tk);
             share_list_free(l);
             return r;
         }},
        {"201 500 recycle entries", 1.1,
         [](auto &s, auto d) { s.qvNasRecycleGetFileListByStartIndex(0, 500, std::move(d)); },
         [](int64_t tk) {
             resyscle_list_info *l = nullptr;
             const int r = ppc_RecycleGetList(0, 500, &l, tk);
             ppc_free_resyscle_list(l);
             return r;
         }},
        // 305 (the administration's disk list) goes here once its request exists.
    };

    std::printf("bench_fw_extras: %d requests a run, %d runs per side, restore of %d entries, %s heap\n",
                requests, runs, restoreEntries, defaultHeap ? "glibc's default" : "kept");
    for (const Case &c : cases) {
        int failures = 0;
        directRun(c, token, 20, failures);  // warm-up
        frameworkRun(c, storage, 20, failures);
        std::vector<double> f50, f99, d50, d99;
        for (int run = 0; run < runs; ++run) {
            std::vector<double> f, d;
            long fFaults = 0, dFaults = 0;
            const auto framework = [&] {
                const long before = minorFaults();
                f = frameworkRun(c, storage, requests, failures);
                fFaults = minorFaults() - before;
            };
            const auto direct = [&] {
                const long before = minorFaults();
                d = directRun(c, token, requests, failures);
                dFaults = minorFaults() - before;
            };
            if (run % 2 == 0) {
                framework();
                direct();
            } else {
                direct();
                framework();
            }
            f50.push_back(pctOfCount(f, 0.5));
            f99.push_back(pctOfCount(f, 0.99));
            d50.push_back(pctOfCount(d, 0.5));
            d99.push_back(pctOfCount(d, 0.99));
            std::printf(
                "  %-24s run %d: framework p50 %7.1f p99 %7.1f us, %5.1f faults/req | direct p50 %7.1f p99 "
                "%7.1f us, %5.1f faults/req\n",
                c.name, run, f50.back(), f99.back(), static_cast<double>(fFaults) / requests, d50.back(),
                d99.back(), static_cast<double>(dFaults) / requests);
        }
        const Stats a = stats(f50), b = stats(f99), e = stats(d50), g = stats(d99);
        std::printf(
            "  %-24s framework p50 min %.1f median %.1f max %.1f; p99 min %.1f median %.1f max %.1f us\n",
            c.name, a.min, a.median, a.max, b.min, b.median, b.max);
        std::printf(
            "  %-24s direct    p50 min %.1f median %.1f max %.1f; p99 min %.1f median %.1f max %.1f us\n",
            c.name, e.min, e.median, e.max, g.min, g.median, g.max);
        const double r50 = a.median / e.median, r99 = b.median / g.median;
        std::printf("  %-24s ratio p50 %.3f (target at most %.1f: %s), p99 %.3f (target at most 1.6: %s)%s\n",
                    c.name, r50, c.p50Target, r50 <= c.p50Target ? "met" : "NOT met", r99,
                    r99 <= 1.6 ? "met" : "NOT met", failures ? "  (FAILURES)" : "");
    }

    // ---- restore with progress ----
    QList<QVNasRecycleFileInfoPtr> entries;
    for (int i = 0; i < restoreEntries; ++i) {
        auto e = std::make_shared<QVNasRecycleFileInfo>();
        e->resyscleKey = i + 1;
        entries << e;
    }
    std::vector<double> fwall, dwall, blocks;
    std::vector<long> fevents, devents;
    int32_t seq = 1;
    auto framework = [&] {
        fillBin(restoreEntries);
        long events = 0;
        bool done = false;
        int64_t code = -99;
        QElapsedTimer since;
        since.start();
        qint64 prev = 0, worst = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worst = std::max(worst, since.elapsed() - prev);
            prev = since.elapsed();
        });
        tick.start(1);
        std::atomic<long> delivered{0};
        const auto t0 = Clock::now();
        storage.qvNasRecycleRestoreFileList(
            entries, [&](const QVNasRequestInfoPtr &, int32_t, int64_t, int64_t) { ++delivered; },
            [&](const QVNasResponseInfoPtr &r) {
                code = r->responseCode;
                done = true;
            });
        spinUntil([&] { return done; });
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        tick.stop();
        events = delivered.load();
        fwall.push_back(s);
        fevents.push_back(events);
        blocks.push_back(static_cast<double>(worst));
        std::printf("  restore framework: %ld reports in %8.1f ms, longest main gap %lld ms%s\n", events,
                    s * 1e3, static_cast<long long>(worst), code == 0 ? "" : "  (FAILED)");
    };
    auto direct = [&] {
        fillBin(restoreEntries);
        resyscle_list_info *keys = keyList(restoreEntries);
        g_events = 0;
        int r = -99;
        const auto t0 = Clock::now();
        std::thread t([&] { r = ppc_RecycleRestoreFileList(++seq, keys, countEvent, token); });
        t.join();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        ppc_free_resyscle_list(keys);
        dwall.push_back(s);
        devents.push_back(g_events.load());
        std::printf("  restore direct:    %ld reports in %8.1f ms%s\n", g_events.load(), s * 1e3,
                    r == 0 ? "" : "  (FAILED)");
    };
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            framework();
            direct();
        } else {
            direct();
            framework();
        }
    }
    const Stats fw = stats(fwall), dw = stats(dwall), bl = stats(blocks);
    std::printf("restore framework min %.1f median %.1f max %.1f ms\n", fw.min * 1e3, fw.median * 1e3,
                fw.max * 1e3);
    std::printf("restore direct    min %.1f median %.1f max %.1f ms\n", dw.min * 1e3, dw.median * 1e3,
                dw.max * 1e3);
    const double ratio = fw.median / dw.median;
    bool allDelivered = true;
    for (size_t i = 0; i < fevents.size(); ++i)
        allDelivered = allDelivered && fevents[i] == devents[i] && fevents[i] > 0;
    std::printf("restore wall ratio framework / direct (medians): %.3f (target at most 1.05: %s)\n", ratio,
                ratio <= 1.05 ? "met" : "NOT met");
    std::printf(
        "every report delivered: %s; longest main gap min %.0f median %.0f max %.0f ms (limit 16: %s)\n",
        allDelivered ? "yes" : "NO", bl.min, bl.median, bl.max, bl.max <= 16 ? "met" : "NOT met");

    std::atomic<bool> stopped{false};
    broker.qvNasStopServiceWithCompletion([&](const QVNasResponseInfoPtr &) { stopped = true; });
    spinUntil([&] { return stopped.load(); });
    plat::MainQueue::close();
    plat::WorkPool::global().waitForDone(10000);
    dev.stop();
    std::filesystem::remove_all(root);
    return 0;
}
