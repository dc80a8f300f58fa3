// File actions against the emulator, two measurements.
// 1. Preparing a copy of 200 folders: the copy operation's first stage (each folder's size and file count,
// then the user space) through the storage and device-user services, the broker, the bridge and the real
// runtime against the emulator, every reply 5 ms late; beside a bare loop that shares none of our code and
// asks each folder's attributes twice, one request after the other, speaking the wire itself (the test
// bed's raw client). Per run: wall time and the requests the device received; then min/median/max per side
// and the ratio of the medians (target: at most a third of the loop's time).
// 2. The picker's folder tree filling with a folder of 5,000 sub-folders (every page listed, rows inserted),
// beside the bare storage-service listing of the same folder page after page (what the tree cannot do
// without); replies not delayed. Per run: wall time of both and the longest gap of a 1 ms heartbeat on the
// main thread while the tree fills (limit 16 ms); then min/median/max and the ratio (target at most 1.5).
// The sides alternate run by run. Runs in a private network namespace (root: the service's discovery ports
// are fixed). Usage: bench_app_file_actions [folders (200)] [reply delay ms (5)] [sub-folders (5000)];
// QV_BENCH_RUNS runs per side (default 5).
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
#include <fstream>
#include <string>
#include <vector>

#include "../tests/netns_util.h"
#include "base/qv_log.h"
#include "bench_proc.h"
#include "bridge/QVNasSDKManagerImplement.h"
#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "command/ppc_qv_client.h"
#include "device.h"
#include "emu_test_util.h"
#include "handlers_device_user.h"
#include "listing/FolderTreeModel.h"
#include "listing/QVSelectPathRules.h"
#include "model/QVNasFileListInfo.h"
#include "model/QVNasPathInfo.h"
#include "operations/QVOperateCopyToManage.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "raw_test_client.h"
#include "runtime/ppc_service.h"
#include "service/QVNasDeviceUserService.h"
#include "service/QVNasStorageService.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchproc::Spin;
using benchproc::spinUntil;

constexpr char kAddr[] = "127.0.0.2";
constexpr char kAuth[] = "auth-bench-copy";

uint64_t received(const qvemu::Device &dev, int cmd) {
    const auto c = dev.counters();
    const auto it = c.requests_by_cmd.find(cmd);
    return it == c.requests_by_cmd.end() ? 0 : it->second;
}

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The copy operation up to the moment it starts sending items, where it is cancelled.
double prepare(const std::vector<std::string> &folders, const QVNasStorageServicePtr &storage,
               const QVNasDeviceUserServicePtr &deviceUser, bool &ok) {
    QList<QVFileInfoPtr> items;
    for (const std::string &p : folders) {
        auto f = std::make_shared<QVFileInfo>();
        f->path = QString::fromStdString(p);
        f->name = f->path.section('/', -1);
        f->isFolder = true;
        f->userId = 1;
        items << f;
    }
    auto target = std::make_shared<QVFileInfo>();
    target->path = QStringLiteral("/dst");
    target->isFolder = true;
    target->userId = 1;
    QVCopyMoveJob op(false, {}, items, target);
    op.setAutoDelete(false);
    op.setServices(storage, deviceUser);
    QObject::connect(&op, &QVCopyMoveJob::itemsStarted, &op, [&op] { op.kill(); });
    const auto t0 = Clock::now();
    op.start();
    spinUntil([&] { return op.hasEnded(); }, Spin::Idle);
    const double ms = msSince(t0);
    const int64_t last = op.code();
    ok = last == kQVCancelledCode;  // cancelled as the items start, not ended by a failure before it
    return ms;
}

// The bare loop: each folder's attributes asked twice, in sequence, one connection per request.
double bareLoop(const std::vector<std::string> &folders, uint16_t port, bool &ok) {
    const auto t0 = Clock::now();
    int seq = 0;
    for (const std::string &p : folders) {
        for (int twice = 0; twice < 2; ++twice) {
            std::string escaped;
            for (char c : p) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
            const std::string text = R"({ "data": [ { "path": ")" + escaped +
                                     R"(", "srcBucketId": 1, "thumbnailType": 0, "attrFlag": 1 } ], )" +
                                     R"("header": { "cmd": 105, "token": 7, "seq": )" +
                                     std::to_string(++seq) + R"(, "error": 0 } })";
            rawtest::RawClient c(kAddr, port);
            const std::string body = rawtest::client_encipher(text, emutest::key());
            rawtest::BlockSpec spec;
            spec.host = kAddr;
            if (!c.send_request(rawtest::request_block(spec, body.size()), body) || !c.read_reply())
                ok = false;
        }
    }
    return msSince(t0);
}

// The tree's top level filled from `folder`: wall time until every sub-folder is a row; `gapMs` the
// longest time between two turns of a 1 ms heartbeat on the main thread meanwhile.
// The tree's lister as the picker's own (every page of the folder through the storage service, answered on
// a worker and gathered on the main thread, entries turned into the app's records), given the bench's
// service: the program's asks the started framework.
struct PagedListing : std::enable_shared_from_this<PagedListing> {
    QVNasStorageServicePtr storage;
    QVNasPathInfoPtr folder;
    QVFolderListCompletion completion;
    QList<QVFileInfoPtr> entries;
    int32_t start = 0;
    void next() {
        auto self = shared_from_this();
        storage->qvNasGetFileListWithStartIndex(
            start, QVSelectPathRules::kPageSize, folder, 4,
            [self](const QVNasResponseInfoPtr &r) { plat::MainQueue::post([self, r] { self->reply(r); }); });
    }
    void reply(const QVNasResponseInfoPtr &r) {
        const auto page = r && r->responseCode == 0 ? r->responseData.value<QVNasFileListInfoPtr>() : nullptr;
        if (!page) return completion(-1, {});
        for (const QVNasFileInfoPtr &f : page->fileList) {
            auto app = std::dynamic_pointer_cast<QVFileInfo>(f);
            if (!app && f) app = QVFileInfo::shareFileInfo(f);
            if (app) entries << app;
        }
        start += page->count;
        if (page->count <= 0 || start >= page->totalCount) return completion(0, entries);
        next();
    }
};

double fillTree(const QVNasStorageServicePtr &storage, const QString &folder, int expected, double &gapMs,
                bool &ok) {
    FolderTreeModel model;
    model.setLister([storage](const QVNasPathInfoPtr &path, QVFolderListCompletion completion) {
        auto l = std::make_shared<PagedListing>();
        l->storage = storage;
        l->folder = path;
        l->completion = std::move(completion);
        l->next();
    });
    QElapsedTimer beat;
    double longest = 0;
    QTimer heartbeat;
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longest = std::max(longest, double(beat.nsecsElapsed()) / 1e6);
        beat.restart();
    });
    const auto t0 = Clock::now();
    beat.start();
    heartbeat.start();
    model.reloadTop(QVNasPathInfo::sharePath(folder, 1), nullptr);
    spinUntil([&] { return !model.isTopLoading(); }, Spin::Busy);
    const double ms = msSince(t0);
    heartbeat.stop();
    gapMs = longest;
    ok = ok && model.rowCount() == expected;
    return ms;
}

// The bare listing: the storage service asked page after page until the folder's end, each answer taken
// to the main thread as any caller must (a folder listing answers on a worker).
double bareListing(const QVNasStorageServicePtr &storage, const QString &folder, int expected, bool &ok) {
    const auto path = QVNasPathInfo::sharePath(folder, 1);
    int32_t start = 0, total = -1, got = 0;
    bool failed = false;
    const auto t0 = Clock::now();
    while (!failed && (total < 0 || start < total)) {
        bool done = false;
        storage->qvNasGetFileListWithStartIndex(
            start, QVSelectPathRules::kPageSize, path, 4, [&](const QVNasResponseInfoPtr &r) {
                plat::MainQueue::post([&, r] {
                    const auto page =
                        r && r->responseCode == 0 ? r->responseData.value<QVNasFileListInfoPtr>() : nullptr;
                    if (!page || page->count <= 0) {
                        failed = true;
                    } else {
                        start += page->count;
                        total = page->totalCount;
                        got += int32_t(page->fileList.size());
                    }
                    done = true;
                });
            });
        spinUntil([&] { return done; }, Spin::Busy);
    }
    const double ms = msSince(t0);
    ok = ok && !failed && got == expected;
    return ms;
}

}  // namespace

int main(int argc, char **argv) {
    if (!qvtest::enter_private_netns().empty()) {
        std::printf("bench_app_file_actions: needs a private network namespace (root); skipped\n");
        return 0;
    }
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    plat::Log::setEnabled(false);
    qv::set_log_enabled(false);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int delayMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 5;
    const int subFolders = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5000;
    const char *runsEnv = std::getenv("QV_BENCH_RUNS");
    const int runs = runsEnv != nullptr ? std::max(1, std::atoi(runsEnv)) : 5;

    char rootTemplate[] = "/tmp/qvbench-copy-XXXXXX";
    const std::string root = mkdtemp(rootTemplate);
    std::vector<std::string> folders;
    for (int i = 0; i < count; ++i) {
        const std::string rel = "/src/folder-" + std::to_string(i);
        std::filesystem::create_directories(root + rel);
        for (int f = 0; f < 3; ++f) std::ofstream(root + rel + "/f" + std::to_string(f) + ".bin") << "xyz";
        folders.push_back(rel);
    }
    std::filesystem::create_directories(root + "/dst");
    for (int i = 0; i < subFolders; ++i)
        std::filesystem::create_directories(root + "/big/sub-" + std::to_string(i));

    qvemu::Device dev(root, kAddr);
    auto users = qvemu::install_device_user_handlers(dev);
    users->update([](qvemu::DeviceUserState &s) { s.auth_codes.insert(kAuth); });
    dev.set_strict(false);
    if (!dev.start()) {
        std::printf("device did not start: %s\n", dev.last_error().c_str());
        return 1;
    }
    ppc_set_broker_address("127.0.0.1:1");  // no broker: the service runs without messaging
    auto &broker = QVNasPrivateInterfaceProtocol::defaultProtocolManager();
    std::atomic<int64_t> startCode{-99};
    broker.qvNasStartServiceWithGatewayIp(
        QStringLiteral("127.0.0.1"), [&](const QVNasResponseInfoPtr &r) { startCode = r->responseCode; });
    spinUntil([&] { return startCode.load() != -99; }, Spin::Idle);
    int64_t token = 0;
    if (startCode.load() != 0 || QV_LoginVantor(kAddr, kAuth, &token) != 0) {
        std::printf("service start (%lld) or login failed\n", static_cast<long long>(startCode.load()));
        return 1;
    }
    QVNasSDKManagerImplement::shareManagerImplement().setSrcToken(token);
    auto storage = std::make_shared<QVNasStorageService>();
    auto deviceUser = std::make_shared<QVNasDeviceUserService>();

    qvemu::Faults late;
    late.reply_delay_ms = delayMs;
    dev.set_faults(late);
    std::printf("bench_app_file_actions: %d folders, replies %d ms late, %d runs per side\n", count, delayMs,
                runs);
    bool ok = true;
    std::vector<double> ours, bare;
    for (int run = 0; run < runs; ++run) {
        const auto oursRun = [&] {
            const uint64_t attr0 = received(dev, 105), space0 = received(dev, 148),
                           all0 = dev.counters().requests_http;
            bool good = true;
            const double ms = prepare(folders, storage, deviceUser, good);
            ok = ok && good;
            ours.push_back(ms);
            std::printf("run %d ours: %.1f ms, %llu attribute + %llu space requests (%llu in all)%s\n", run,
                        ms, static_cast<unsigned long long>(received(dev, 105) - attr0),
                        static_cast<unsigned long long>(received(dev, 148) - space0),
                        static_cast<unsigned long long>(dev.counters().requests_http - all0),
                        good ? "" : " FAILED");
        };
        const auto bareRun = [&] {
            const uint64_t attr0 = received(dev, 105);
            bool good = true;
            const double ms = bareLoop(folders, dev.port(), good);
            ok = ok && good;
            bare.push_back(ms);
            std::printf("run %d bare: %.1f ms, %llu attribute requests%s\n", run, ms,
                        static_cast<unsigned long long>(received(dev, 105) - attr0), good ? "" : " FAILED");
        };
        if (run % 2 == 0) {
            oursRun();
            bareRun();
        } else {
            bareRun();
            oursRun();
        }
    }
    benchproc::printSpread("ours ms", ours);
    benchproc::printSpread("bare ms", bare);
    const double ratio = benchproc::stats(ours).median / benchproc::stats(bare).median;
    std::printf("wall ratio ours / bare (medians): %.3f (target at most 0.333: %s)%s\n", ratio,
                ratio <= 1.0 / 3.0 ? "met" : "NOT met", ok ? "" : "; SOME RUNS FAILED");

    dev.set_faults({});
    std::printf("picker tree: a folder of %d sub-folders, %d runs per side\n", subFolders, runs);
    bool treeOk = true;
    std::vector<double> tree, listing, gaps;
    {
        double gap = 0;
        fillTree(storage, "/big", subFolders, gap, treeOk);  // warm-up, both sides
        bareListing(storage, "/big", subFolders, treeOk);
    }
    for (int run = 0; run < runs; ++run) {
        const auto treeRun = [&] {
            double gap = 0;
            const double ms = fillTree(storage, "/big", subFolders, gap, treeOk);
            tree.push_back(ms);
            gaps.push_back(gap);
            std::printf("run %d tree: %.1f ms, longest main gap %.1f ms\n", run, ms, gap);
        };
        const auto bareRun = [&] {
            const double ms = bareListing(storage, "/big", subFolders, treeOk);
            listing.push_back(ms);
            std::printf("run %d bare listing: %.1f ms\n", run, ms);
        };
        if (run % 2 == 0) {
            treeRun();
            bareRun();
        } else {
            bareRun();
            treeRun();
        }
    }
    benchproc::printSpread("tree ms", tree);
    benchproc::printSpread("bare listing ms", listing);
    benchproc::printSpread("longest main gap ms", gaps);
    const double treeRatio = benchproc::stats(tree).median / benchproc::stats(listing).median;
    const double worstGap = benchproc::stats(gaps).max;
    std::printf(
        "wall ratio tree / bare listing (medians): %.3f (target at most 1.5: %s); longest gap %.1f ms "
        "(limit 16: %s)%s\n",
        treeRatio, treeRatio <= 1.5 ? "met" : "NOT met", worstGap, worstGap <= 16 ? "met" : "NOT met",
        treeOk ? "" : "; SOME RUNS FAILED");
    ok = ok && treeOk;

    std::atomic<bool> stopped{false};
    broker.qvNasStopServiceWithCompletion([&](const QVNasResponseInfoPtr &) { stopped = true; });
    spinUntil([&] { return stopped.load(); }, Spin::Idle);
    plat::MainQueue::close();
    plat::WorkPool::global().waitForDone(10000);
    dev.stop();
    std::filesystem::remove_all(root);
    return ok ? 0 : 1;
}
