// Preparing a copy of 200 folders: the copy operation's first stage (each folder's size and file count,
// then the user space) through the storage and device-user services, the broker, the bridge and the real
// runtime against the emulator, every reply 5 ms late; beside a bare loop that shares none of our code and
// asks each folder's attributes twice, one request after the other, speaking the wire itself (the test
// bed's raw client). Per run: wall time and the requests the device received; then min/median/max per side
// and the ratio of the medians (target: at most a third of the loop's time).
// The sides alternate run by run. Runs in a private network namespace (root: the service's discovery ports
// are fixed). Usage: bench_app_copy_prepare [folders (200)] [reply delay ms (5)]; QV_BENCH_RUNS runs per
// side (default 5).
#include <QCoreApplication>
#include <QStandardPaths>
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
#include "files/logic/QVOperateCopyToManage.h"
#include "handlers_device_user.h"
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

// The copy operation up to the moment it starts sending items (status 2), where it is cancelled.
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
    auto op = QVOperateCopyToManage::create();
    QVOperateCopyMoveManage *raw = op.get();
    op->setServices(storage, deviceUser);
    int64_t last = 0;
    op->setTaskOperateListener(
        [&, raw](const QVNasTaskOperateStatusInfoPtr &s) {
            last = s->status;
            if (s->status == 2) raw->cancelTaskOperate();
        },
        {});
    const auto t0 = Clock::now();
    op->startCopyFiles({}, items, target);
    spinUntil([&] { return op->isFinished(); }, Spin::Idle);
    const double ms = msSince(t0);
    ok = last == 5;  // cancelled at status 2, not ended by a failure before it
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

}  // namespace

int main(int argc, char **argv) {
    if (!qvtest::enter_private_netns().empty()) {
        std::printf("bench_app_copy_prepare: needs a private network namespace (root); skipped\n");
        return 0;
    }
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    plat::Log::setEnabled(false);
    qv::set_log_enabled(false);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int delayMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 5;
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
    std::printf("bench_app_copy_prepare: %d folders, replies %d ms late, %d runs per side\n", count, delayMs,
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
    std::atomic<bool> stopped{false};
    broker.qvNasStopServiceWithCompletion([&](const QVNasResponseInfoPtr &) { stopped = true; });
    spinUntil([&] { return stopped.load(); }, Spin::Idle);
    plat::MainQueue::close();
    plat::WorkPool::global().waitForDone(10000);
    dev.stop();
    std::filesystem::remove_all(root);
    return ok ? 0 : 1;
}
