// The download scan on the device: the same tree as bench_app_queue's local scan (50,000 files in 5,000
// folders, 50 folders of 100) served by the emulator on 127.0.0.2, walked by the scan through the real
// framework and SDK (it also makes the local folders), beside a bare walk of the SDK's listing call in the
// same breadth-first order (pages of 500, no folders made). Sides alternate; every run printed, then
// min/median/max and the ratio of the medians (limit 1.2x), with the main thread's longest gap during our
// scan. Root: the service runs in a network namespace of its own (its discovery binds fixed ports). Not run
// by ctest. Argument: rounds (default 4). QV_STALL_TRACE=MS: main's backtraces whenever it has not turned
// for MS (bench_main_gap.h).
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/netns_util.h"
#include "base/qv_log.h"
#include "bench_main_gap.h"
#include "bench_proc.h"
#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "codec/file_list.h"
#include "command/ppc_sys_file_client.h"
#include "device.h"
#include "handlers.h"
#include "handlers_device_user.h"
#include "platform/Log.h"
#include "runtime/ppc_service.h"
#include "service/QVNasStorageService.h"
#include "transfers/logic/QVTransportScanDataManage.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDevAddr[] = "127.0.0.2";
constexpr char kAuth[] = "auth-bench-queue-device";
constexpr int kFolders = 5000;
constexpr int kFilesPerFolder = 10;
// Filled in by the login callback in main and read by bareScan for its listing calls; 0 means not
// signed in, and main stops before the first scan in that case.
int64_t g_token = 0;

// Turns the main thread's event loop until `done` holds. WaitForMoreEvents sleeps until something
// arrives, so the 10 ms timer guarantees a wake-up and a fresh look at `done` even when its change
// posts no event to this thread. There is no timeout: a condition that stays false keeps the bench
// waiting.
void loopUntil(const std::function<bool()> &done) {
    QEventLoop loop;
    QTimer tick;
    tick.start(10);
    while (!done()) loop.processEvents(QEventLoop::WaitForMoreEvents);
}

using benchgap::Watchdog;

// The defaults stand for a failed run: 0 files cannot match the expected count, so main reports
// the mismatch.
struct Run {
    double ms = 0, gap = 0;
    long files = 0;
};

// Times one scan job from start() to its result signal, with main's event loop turning meanwhile
// so that the watchdog can measure its gaps.
Run oursScan(const QString &localTarget) {
    // Emptied before the clock starts, so every round makes all the local folders again and the
    // deletion is not part of the time.
    QDir(localTarget).removeRecursively();
    QDir().mkpath(localTarget);
    auto entry = std::make_shared<QVFileInfo>();
    entry->path = QStringLiteral("/up");
    entry->name = QStringLiteral("up");
    entry->isFolder = true;
    auto folder = std::make_shared<QVTaskFolderInfo>();
    folder->transformFolderInfo(entry);
    auto *scan = new QVTransportScanDataManage(folder, QVNasPathInfo::sharePath(localTarget, 0),
                                               std::make_shared<QVNasStorageService>());
    QVTaskFolderInfoPtr result;
    bool failed = false;
    // The handler writes to this function's locals by reference, which holds because loopUntil
    // below does not return before the handler has run.
    QObject::connect(scan, &QVJob::result, [&, scan](qint64 code, const QString &) {
        if (code != 0) std::printf("  scan failed: %lld\n", static_cast<long long>(code));
        result = scan->takeScannedFolder();
        failed = code != 0;
    });
    Watchdog dog;
    const double t0 = benchproc::now();
    scan->start();
    // `failed` is needed beside `result`: a failed scan may hand over no folder, and the wait
    // would then never end.
    loopUntil([&] { return result || failed; });
    Run r{(benchproc::now() - t0) * 1000, dog.worstMs(),
          result ? static_cast<long>(result->fileInfos.size()) : 0};
    return r;
}

// The SDK's listing call alone, breadth-first, pages of 500.
Run bareScan() {
    const double t0 = benchproc::now();
    std::deque<std::string> pending{"/up"};
    long files = 0;
    while (!pending.empty()) {
        // A copy, not a reference: pop_front destroys the element, while `p` points into this
        // string for every page of the folder.
        const std::string path = pending.front();
        pending.pop_front();
        // `start` counts entries already received in this folder, files and folders alike, and is
        // the index the next page begins at.
        for (int32_t start = 0;;) {
            path_info p{path.c_str(), 0, 0};
            file_list_page *page = nullptr;
            if (QV_FileGetList(&p, start, 500, 0, &page, g_token) != 0 || page == nullptr) {
                std::printf("  bare listing of %s failed\n", path.c_str());
                return {};
            }
            int32_t got = 0;
            // Folders join the back of the queue and paths leave at the front, which gives the
            // breadth-first order. `got` counts both kinds because `start` moves by entries.
            for (const file_dnode *e = page->list; e != nullptr; e = e->next, ++got) {
                if (e->isFolder)
                    pending.push_back(path + "/" + e->name);
                else
                    ++files;
            }
            // Read before the page is freed. The entry list and the page holding it are released
            // separately, the list first.
            const int32_t total = page->totalCount;
            ppc_destory_file_list(page->list);
            std::free(page);
            start += got;
            // A short page is the last one; the total spares an empty request when a folder's size
            // is a multiple of 500. With 500 entries, start becomes 500 and the loop ends after
            // one call. Here no folder has over 100 entries, so a whole walk is 1 + 50 + 5,000 =
            // 5,051 calls.
            if (got < 500 || start >= total) break;
        }
    }
    // The gap stays 0: this walk blocks the main thread throughout, and main collects gaps from
    // the scan's runs only.
    return Run{(benchproc::now() - t0) * 1000, 0, files};
}

void printRuns(const char *what, const std::vector<double> &v, const char *unit) {
    std::printf("%-34s runs:", what);
    for (double x : v) std::printf(" %.1f", x);
    const benchproc::Stats s = benchproc::stats(v);
    std::printf("  | min %.1f median %.1f max %.1f %s\n", s.min, s.median, s.max, unit);
}

}  // namespace

int main(int argc, char **argv) {
    // Entered before the emulator and the service start, so both open their sockets inside the
    // same namespace. A skip exits with 0.
    if (!qvtest::enter_private_netns().empty()) {
        std::printf("bench_app_queue_device: needs a private network namespace (root); skipped\n");
        return 0;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // mkdtemp replaces the X's in place and returns this same array, so it must be writable and
    // outlive `home`.
    char tmpl[] = "/tmp/qv-bench-queue-device-XXXXXX";
    const char *home = mkdtemp(tmpl);
    if (home == nullptr) return 2;
    // Set before the application object and the service exist, so what they look up through these
    // variables lands in the scratch folder deleted at the end.
    setenv("HOME", home, 1);
    setenv("XDG_CACHE_HOME", (std::string(home) + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    QCoreApplication app(argc, argv);
    benchgap::startStallTrace();
    plat::Log::setEnabled(false);
    qv::set_log_enabled(false);
    // At least two rounds, so each side goes first at least once; text that is not a number
    // becomes 0 and so also gives 2.
    const int rounds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 4;

    const fs::path devRoot = fs::path(home) / "device";
    for (int d = 0; d < kFolders; ++d) {
        // Integer division groups the folders by hundreds: d250 goes into g2, d4999 into g49.
        const fs::path dir = devRoot / "up" / ("g" + std::to_string(d / 100)) / ("d" + std::to_string(d));
        fs::create_directories(dir);
        // Even-numbered files are empty and odd ones hold one byte: f4.txt has 0 bytes, f3.txt has
        // 1.
        for (int f = 0; f < kFilesPerFolder; ++f)
            std::ofstream(dir / ("f" + std::to_string(f) + ".txt"))
                << std::string(static_cast<size_t>(f % 2), 'x');
    }
    qvemu::Device dev(devRoot.string(), kDevAddr);
    auto users = qvemu::install_device_user_handlers(dev);
    // The code must be known to the device before the login below presents it.
    users->update([](qvemu::DeviceUserState &s) { s.auth_codes.insert(kAuth); });
    qvemu::install_listing_handlers(dev);
    dev.set_strict(false);
    if (!dev.start()) {
        std::printf("emulator: %s\n", dev.last_error().c_str());
        return 1;
    }
    ppc_set_broker_address("127.0.0.1:1");  // no broker: the service runs without messaging
    auto &broker = QVNasPrivateInterfaceProtocol::defaultProtocolManager();
    int64_t code = -1;
    bool answered = false;
    broker.qvNasStartServiceWithGatewayIp("127.0.0.1", [&](const QVNasResponseInfoPtr &r) {
        code = r->responseCode;
        answered = true;
    });
    loopUntil([&] { return answered; });
    // Reset before each new request; left true from the last answer, it would let the next
    // loopUntil return at once.
    answered = false;
    broker.qvNasLoginDeviceWithAuthCode(kAuth, kDevAddr, [&](const QVNasResponseInfoPtr &r) {
        code = r->responseCode;
        g_token = r->responseData.toLongLong();
        answered = true;
    });
    loopUntil([&] { return answered; });
    // `code` holds the login's answer by now. A reply that does not convert to a number leaves the
    // token 0 and is caught here too.
    if (code != 0 || g_token == 0) {
        std::printf("service or login failed: %lld\n", static_cast<long long>(code));
        return 1;
    }

    std::printf("== download scan of %d device files in %d folders on the emulator, ms\n",
                kFolders * kFilesPerFolder, kFolders);
    const QString target = QString::fromUtf8(home) + QStringLiteral("/local");
    std::vector<double> ours, bare, gaps;
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
        Run o, b;
        if (r % 2 == 0) {
            o = oursScan(target);
            b = bareScan();
        } else {
            b = bareScan();
            o = oursScan(target);
        }
        // Both sides must find 5,000 x 10 = 50,000 files in every round; one mismatch keeps `ok`
        // false to the end and makes the exit code 1. The speed limits are only printed.
        ok = ok && o.files == kFolders * kFilesPerFolder && b.files == kFolders * kFilesPerFolder;
        ours.push_back(o.ms);
        gaps.push_back(o.gap);
        bare.push_back(b.ms);
    }
    printRuns("scan (framework, SDK, folders made)", ours, "ms");
    printRuns("SDK listing calls alone", bare, "ms");
    printRuns("scan: main thread's longest gap", gaps, "ms");
    benchgap::printStallTraces();  // QV_STALL_TRACE: main's backtraces in the scans' long gaps
    // Medians of 1,200 ms and 1,000 ms, for example, print 1.20, just at the limit.
    std::printf("ratio scan/SDK listing (medians) %.2f (limit 1.2); longest gap %.1f ms (limit 16)%s\n",
                benchproc::median(ours) / benchproc::median(bare), benchproc::stats(gaps).max,
                ok ? "" : "; FILE COUNTS DIFFER");
    // Logout comes first, then the service stop, and the emulator last, so that it is still there
    // to answer the logout.
    answered = false;
    broker.qvNasLogoutDeviceWithCompletion([&](const QVNasResponseInfoPtr &) { answered = true; });
    loopUntil([&] { return answered; });
    answered = false;
    broker.qvNasStopServiceWithCompletion([&](const QVNasResponseInfoPtr &) { answered = true; });
    loopUntil([&] { return answered; });
    dev.stop();
    fs::remove_all(home);
    // _exit does not flush stdio, so without this, output still buffered for a pipe or file would
    // be lost.
    std::fflush(stdout);
    ::_exit(ok ? 0 : 1);  // the SDK's process-wide helpers are not torn down at exit
}
