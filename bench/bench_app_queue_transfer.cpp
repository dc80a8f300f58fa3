// A large download and upload through the transfer queue beside the SDK's call alone: QV_BENCH_MB (default
// 1024) MiB between the emulator on 127.0.0.2 (serving /dev/shm, downloads by sendfile) and /dev/shm, by
// (a) the scheduler and its engine (queued, checked, run by the runner, progress on main) and (b)
// ppc_file_download / ppc_upload_file with a bare callback, on a thread of its own while main turns its loop.
// Sides alternate; every run printed with MB/s, CPU seconds per GiB, the main thread's busy share (its CPU
// time over the wall time) and its longest gap (a 1 ms timer); then min/median/max and the ratio of the
// median rates (limit: at least 0.97, no gap over 16 ms). Root: the service runs in a network namespace of
// its own. Not run by ctest. Argument: rounds (default 4). QV_BENCH_SIDE=queue|sdk runs one side (profiling).
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../tests/netns_util.h"
#include "QVNotifications.h"
#include "base/qv_log.h"
#include "bench_proc.h"
#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "device.h"
#include "handlers_device_user.h"
#include "handlers_download.h"
#include "handlers_fileops.h"
#include "handlers_upload.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "runtime/ppc_service.h"
#include "runtime/ppc_tracked.h"
#include "service/QVNasStorageService.h"
#include "session/QVSingletonData.h"
#include "transfers/QVOperateTransportManage.h"
#include "transfers/QVTransportEngine.h"

namespace fs = std::filesystem;
using benchproc::now;
using benchproc::self_cpu;

namespace {

constexpr char kDevAddr[] = "127.0.0.2";
constexpr char kAuth[] = "auth-bench-queue-transfer";
int64_t g_token = 0;
std::atomic<long> g_bareCalls{0};
void bare_progress(client_file_task *) {
    ++g_bareCalls;
}

// The storage service with the moments the runner hands a file to the framework and the framework's
// answer arrives: what the queue adds before and after the transfer itself.
struct TimedStorage : QVNasStorageService {
    double called = 0, answered = 0;
    QVNasRequestInfoPtr qvNasDownloadFileToLocalPath(const QString &localPath, const QVNasPathInfoPtr &from,
                                                     QVNasTransportProgressBlock progress,
                                                     QVNasCompletionBlock completion) override {
        called = now();
        return QVNasStorageService::qvNasDownloadFileToLocalPath(localPath, from, std::move(progress),
                                                                 stamp(std::move(completion)));
    }
    QVNasRequestInfoPtr qvNasFilePathUploadWithData(const QVNasUploadDataInfoPtr &data,
                                                    QVNasTransportProgressBlock progress,
                                                    QVNasCompletionBlock completion) override {
        called = now();
        return QVNasStorageService::qvNasFilePathUploadWithData(data, std::move(progress),
                                                                stamp(std::move(completion)));
    }
    QVNasCompletionBlock stamp(QVNasCompletionBlock completion) {
        return [this, completion = std::move(completion)](const QVNasResponseInfoPtr &r) {
            answered = now();
            if (completion) completion(r);
        };
    }
};
std::shared_ptr<TimedStorage> g_storage;

void loopUntil(const std::function<bool()> &done) {
    QEventLoop loop;
    QTimer tick;
    tick.start(10);
    while (!done()) loop.processEvents(QEventLoop::WaitForMoreEvents);
}

double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The longest gap between turns of the main thread's event loop while it lives (a 1 ms timer), and the
// most CPU the main thread spent within one gap: a long gap with little CPU is the thread waiting for a
// core on a loaded machine, a long one with as much CPU is work of ours on main.
class Watchdog {
  public:
    Watchdog() {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double t = m_clock.nsecsElapsed() / 1e6, c = threadCpu() * 1e3;
            m_worst = std::max(m_worst, t - m_last);
            m_worstCpu = std::max(m_worstCpu, c - m_lastCpu);
            m_last = t;
            m_lastCpu = c;
        });
        m_clock.start();
        m_lastCpu = threadCpu() * 1e3;
        m_timer.start();
    }
    double worstMs() const { return m_worst; }
    double worstCpuMs() const { return m_worstCpu; }

  private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0, m_worst = 0, m_lastCpu = 0, m_worstCpu = 0;
};

struct Run {
    double wall = 0, cpu = 0, mainShare = 0, gapMs = 0, gapCpuMs = 0;
    // Queue side only: from the request to the runner's call of the framework, from the framework's
    // answer to the task's end, and the task notifications posted meanwhile.
    double headMs = 0, tailMs = 0, storedMs = 0;
    long notes = 0;
    bool ok = false;
};

// One task through the queue: type 2 fetches "/big.bin" into `localFolder`; type 1 sends `localFile` into the
// device folder `deviceFolder` (under `devRoot`).
Run queueTransfer(int64_t type, const fs::path &localFolder, const fs::path &localFile,
                  const std::string &deviceFolder, const fs::path &devRoot, uint64_t bytes, int round) {
    fs::create_directories(type == 2 ? localFolder : devRoot / deviceFolder.substr(1));
    auto user = std::make_shared<QVUserInfo>();
    user->setAuthorizationCode(QStringLiteral("bench-queue-transfer-%1-%2").arg(type).arg(round));
    auto &m = QVOperateTransportManage::shareTransportInstance();
    m.quitTransportLifeCycle();
    QVSingletonData::sharedManager().userInfo = user;
    QVSingletonData::sharedManager().privateUserId = 1;
    m.startAllTransportTask();
    auto file = std::make_shared<QVFileInfo>();
    file->path = type == 2 ? QStringLiteral("/big.bin") : QString::fromStdString(localFile.string());
    file->name = QStringLiteral("big.bin");
    file->size = bytes;
    file->date = 1600000000;
    auto target = std::make_shared<QVFileInfo>();
    target->path = QString::fromStdString(type == 2 ? localFolder.string() : deviceFolder);
    target->isFolder = true;
    target->userId = type == 1 ? 1 : 0;
    QList<QVTaskInfoPtr> added;
    bool answered = false;
    long notes = 0;
    double storedAt = 0;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        kNotif_QVTransportFilesNotification, nullptr, [&](const plat::Notification &) { ++notes; });
    g_storage->called = g_storage->answered = 0;
    Watchdog dog;
    const double c0 = self_cpu(), m0 = threadCpu(), t0 = now();
    m.addNewTransportTasksWithCompletion({{"files", QVariant::fromValue(QList<QVFileInfoPtr>{file})},
                                          {"targetInfo", QVariant::fromValue(target)}},
                                         type, [&](QList<QVTaskInfoPtr> a) {
                                             added = a;
                                             answered = true;
                                             storedAt = now();
                                         });
    loopUntil([&] {
        return answered && (added.isEmpty() || added[0]->taskStatus == QVTransportTaskStatusFinish ||
                            added[0]->taskStatus == QVTransportTaskStatusFail ||
                            added[0]->taskStatus == QVTransportTaskStatusSameName);
    });
    Run r;
    r.wall = now() - t0;
    r.cpu = self_cpu() - c0;
    r.mainShare = (threadCpu() - m0) / r.wall;
    r.gapMs = dog.worstMs();
    r.gapCpuMs = dog.worstCpuMs();
    r.notes = notes;
    r.headMs = (g_storage->called - t0) * 1e3;
    r.storedMs = (storedAt - t0) * 1e3;
    r.tailMs = (t0 + r.wall - g_storage->answered) * 1e3;
    const fs::path landed =
        type == 2 ? localFolder / "big.bin" : devRoot / deviceFolder.substr(1) / "big.bin";
    std::error_code ec;
    r.ok = !added.isEmpty() && added[0]->taskStatus == QVTransportTaskStatusFinish &&
           fs::file_size(landed, ec) == bytes;
    fs::remove_all(type == 2 ? localFolder : devRoot / deviceFolder.substr(1), ec);
    return r;
}

// The SDK call alone, on a thread of its own while the main thread turns its event loop under the same
// watchdog as the queue's runs (so both sides carry the same instrument).
Run bareCall(const std::function<int()> &call) {
    g_bareCalls = 0;
    std::atomic<bool> done{false};
    int rc = -1;
    Watchdog dog;
    const double c0 = self_cpu(), m0 = threadCpu(), t0 = now();
    std::thread worker([&] {
        rc = call();
        done = true;
    });
    loopUntil([&] { return done.load(); });
    worker.join();
    Run r;
    r.wall = now() - t0;
    r.cpu = self_cpu() - c0;
    r.mainShare = (threadCpu() - m0) / r.wall;
    r.gapMs = dog.worstMs();
    r.gapCpuMs = dog.worstCpuMs();
    r.ok = rc == 0;
    return r;
}

Run directUpload(const fs::path &localFile, const std::string &deviceFolder, const fs::path &devRoot,
                 uint32_t seq, uint64_t bytes) {
    fs::create_directories(devRoot / deviceFolder.substr(1));
    const std::string to = deviceFolder + "/big.bin";  // the device path of the file itself
    const std::string from = localFile.string();
    Run r = bareCall([&] {
        path_info dst{to.c_str(), 1, 0};
        return ppc_upload_file(seq, from.c_str(), &dst, g_token, bare_progress, ppc_current_context());
    });
    std::error_code ec;
    r.ok = r.ok && fs::file_size(devRoot / deviceFolder.substr(1) / "big.bin", ec) == bytes;
    fs::remove_all(devRoot / deviceFolder.substr(1), ec);
    return r;
}

Run directDownload(const fs::path &folder, uint32_t seq, uint64_t bytes) {
    fs::create_directories(folder);
    const std::string into = folder.string();
    Run r = bareCall([&] {
        path_info src{"/big.bin", 0, 0};
        return ppc_file_download(seq, into.c_str(), &src, g_token, bare_progress, ppc_current_context());
    });
    std::error_code ec;
    r.ok = r.ok && fs::file_size(folder / "big.bin", ec) == bytes;
    fs::remove_all(folder);
    return r;
}

void printRuns(const char *name, const std::vector<Run> &runs, double mib) {
    if (runs.empty()) return;
    std::vector<double> rate, cpu, share, gap;
    std::printf("%s\n", name);
    for (size_t i = 0; i < runs.size(); ++i) {
        rate.push_back(mib / runs[i].wall);
        cpu.push_back(runs[i].cpu / (mib / 1024));
        share.push_back(runs[i].mainShare * 100);
        gap.push_back(runs[i].gapMs);
        std::printf(
            "  run %zu: %8.1f MB/s  cpu %6.3f s/GiB  main busy %5.1f%%  longest gap %6.1f ms (%.1f ms on "
            "CPU)",
            i + 1, rate.back(), cpu.back(), share.back(), gap.back(), runs[i].gapCpuMs);
        if (runs[i].notes > 0)
            std::printf("  stored %5.1f ms  before the call %5.1f ms  after it %5.1f ms  notifications %ld",
                        runs[i].storedMs, runs[i].headMs, runs[i].tailMs, runs[i].notes);
        std::printf("%s\n", runs[i].ok ? "" : "  FAILED");
    }
    const auto r = benchproc::stats(rate), c = benchproc::stats(cpu), g = benchproc::stats(gap);
    std::printf("  MB/s min %.1f median %.1f max %.1f; cpu s/GiB median %.3f; longest gap max %.1f ms\n",
                r.min, r.median, r.max, c.median, g.max);
}

}  // namespace

int main(int argc, char **argv) {
    if (!qvtest::enter_private_netns().empty()) {
        std::printf("bench_app_queue_transfer: needs a private network namespace (root); skipped\n");
        return 0;
    }
    ::signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/qv-bench-queue-transfer-XXXXXX";
    const char *home = mkdtemp(tmpl);
    if (home == nullptr) return 2;
    setenv("HOME", home, 1);
    setenv("XDG_CACHE_HOME", (std::string(home) + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    QCoreApplication app(argc, argv);
    plat::Log::setEnabled(false);
    qv::set_log_enabled(false);
    const int rounds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 4;
    uint64_t mib = 1024;
    if (const char *e = std::getenv("QV_BENCH_MB"))
        mib = std::max<uint64_t>(1, std::strtoull(e, nullptr, 10));
    fs::path scratch = "/dev/shm";
    if (::access(scratch.c_str(), W_OK) != 0) scratch = fs::temp_directory_path();
    const fs::path base = scratch / ("qv_bench_queue_transfer_" + std::to_string(::getpid()));
    const fs::path devRoot = base / "device";
    fs::create_directories(devRoot);
    benchproc::make_file(devRoot / "big.bin", mib << 20);

    qvemu::Device dev(devRoot.string(), kDevAddr);
    auto users = qvemu::install_device_user_handlers(dev);
    users->update([](qvemu::DeviceUserState &s) { s.auth_codes.insert(kAuth); });
    auto script = std::make_shared<qvemu::DownloadScript>();
    script->use_sendfile = true;  // the emulator must not be the bottleneck
    qvemu::install_download_handler(dev, script);
    qvemu::install_upload_handlers(dev);
    qvemu::install_fileop_handlers(dev);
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
    answered = false;
    broker.qvNasLoginDeviceWithAuthCode(kAuth, kDevAddr, [&](const QVNasResponseInfoPtr &r) {
        code = r->responseCode;
        g_token = r->responseData.toLongLong();
        answered = true;
    });
    loopUntil([&] { return answered; });
    if (code != 0 || g_token == 0) {
        std::printf("service or login failed: %lld\n", static_cast<long long>(code));
        return 1;
    }
    auto engine = QVTransportEngine::install(QVOperateTransportManage::shareTransportInstance(),
                                             g_storage = std::make_shared<TimedStorage>());

    const uint64_t bytes = mib << 20;
    const fs::path localFile = base / "local" / "big.bin";
    fs::create_directories(base / "local");
    benchproc::make_file(localFile, bytes);
    uint32_t seq = 900000;
    // QV_BENCH_SIDE=queue or sdk runs one side alone (for a profiler); no ratio is printed then.
    const std::string side = std::getenv("QV_BENCH_SIDE") ? std::getenv("QV_BENCH_SIDE") : "";
    for (int64_t type : {2, 1}) {
        std::printf("== %s of %llu MiB on %s, queue vs SDK call alone\n", type == 2 ? "download" : "upload",
                    static_cast<unsigned long long>(mib), scratch.c_str());
        std::vector<Run> ours, bare;
        for (int r = 0; r < rounds; ++r) {
            const fs::path q = base / ("q" + std::to_string(r)), d = base / ("d" + std::to_string(r));
            const std::string qd = "/inq" + std::to_string(r), dd = "/ind" + std::to_string(r);
            auto mine = [&] { ours.push_back(queueTransfer(type, q, localFile, qd, devRoot, bytes, r)); };
            auto sdk = [&] {
                bare.push_back(type == 2 ? directDownload(d, ++seq, bytes)
                                         : directUpload(localFile, dd, devRoot, ++seq, bytes));
            };
            if (side == "queue") {
                mine();
            } else if (side == "sdk") {
                sdk();
            } else if (r % 2 == 0) {
                mine();
                sdk();
            } else {
                sdk();
                mine();
            }
        }
        printRuns("queue (scheduler, engine, runner)", ours, static_cast<double>(mib));
        printRuns(
            type == 2 ? "ppc_file_download with a bare callback" : "ppc_upload_file with a bare callback",
            bare, static_cast<double>(mib));
        if (ours.empty() || bare.empty()) continue;
        std::vector<double> ro, rb;
        for (const Run &x : ours) ro.push_back(static_cast<double>(mib) / x.wall);
        for (const Run &x : bare) rb.push_back(static_cast<double>(mib) / x.wall);
        std::printf("ratio queue/SDK MB/s (medians) %.3f (limit >= 0.97)\n\n",
                    benchproc::median(ro) / benchproc::median(rb));
    }
    QVOperateTransportManage::shareTransportInstance().quitTransportLifeCycle();
    answered = false;
    broker.qvNasLogoutDeviceWithCompletion([&](const QVNasResponseInfoPtr &) { answered = true; });
    loopUntil([&] { return answered; });
    answered = false;
    broker.qvNasStopServiceWithCompletion([&](const QVNasResponseInfoPtr &) { answered = true; });
    loopUntil([&] { return answered; });
    dev.stop();
    fs::remove_all(base);
    fs::remove_all(home);
    std::fflush(stdout);
    ::_exit(0);  // the SDK's process-wide helpers are not torn down at exit
}
