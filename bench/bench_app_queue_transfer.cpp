// A large download and upload through the transfer queue beside the SDK's call alone: QV_BENCH_MB (default
// 1024) MiB between the emulator on 127.0.0.2 (serving the scratch folder, downloads by sendfile) and the
// scratch folder (/dev/shm, or the folder of "--dir DIR": a disk's file system), by
// (a) the scheduler and its runs (queued, checked, run by the runner, progress on main) and (b)
// ppc_file_download / ppc_upload_file with a bare callback, on a thread of its own while main turns its loop.
// Sides alternate; every run printed with MB/s, CPU seconds per GiB, the main thread's busy share (its CPU
// time over the wall time) and its longest gap (a 1 ms timer); then min/median/max and the ratio of the
// median rates (limit: at least 0.97, no gap over 16 ms). Root: the service runs in a network namespace of
// its own. Not run by ctest. Argument: rounds (default 4). QV_BENCH_SIDE=queue|sdk runs one side (profiling).
// "folders": downloads also by a curl loop from nginx serving the same folder (one kept-alive connection; the
// SDK loop's target: at least 0.9x its files/s for 4 KiB files, 1.0x for 1 MiB), when nginx is installed.
// QV_BENCH_SIDE=loops: only the SDK loop, the curl loop and a bare client of the wire protocol (no SDK
// code, the same two exchanges a file), downloads (the SDK's own cost per file); =wire: the bare one alone;
// QV_BENCH_KIND=small|large: the 4 KiB or the 1 MiB folders alone; QV_BENCH_TYPE=download|upload: that
// direction alone. QV_STALL_TRACE=MS: main's backtraces whenever it has not turned for MS (bench_main_gap.h),
// printed after the folder runs.
// "shown [rounds]": 1,000 files of 4 KiB chosen at once, uploaded into a folder a list shows (its listing
// requests counted) against the same upload into a folder no list shows (target: at least 0.95x the rate),
// and beside them a list that refreshes on every announcement of its folder, as the lists did before; each
// run with the process's CPU time (main's apart) and the time the list spent asking; the ratio of the medians
// and the median of each round's own ratio. QV_BENCH_SIDE=unshown|shown|each runs that side alone.
// Every run is printed with the machine's load average.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/netns_util.h"
#include "QVNotifications.h"
#include "base/qv_log.h"
#include "base/record_list.h"
#include "bench_main_gap.h"
#include "bench_proc.h"
#include "bench_wire_client.h"
#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "device.h"
#include "handlers_device_user.h"
#include "handlers_download.h"
#include "handlers_fileops.h"
#include "handlers_upload.h"
#include "jobs/QVFolderChanges.h"
#include "jobs/QVListState.h"
#include "listing/QVFileListing.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "runtime/ppc_service.h"
#include "runtime/ppc_tracked.h"
#include "service/QVNasStorageService.h"
#include "session/QVSingletonData.h"
#include "transfers/logic/QVOperateTransportManage.h"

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
    std::atomic<double> called{0}, answered{0};  // written on the runner's lane
    QVNasRequestInfoPtr qvNasDownloadFileToLocalPath(const QString &localPath, const QVNasPathInfoPtr &from,
                                                     QVNasTransportProgressBlock progress,
                                                     QVNasCompletionBlock completion, QVNasLocalCheck check,
                                                     QVNasLane lane) override {
        called = now();
        return QVNasStorageService::qvNasDownloadFileToLocalPath(localPath, from, std::move(progress),
                                                                 stamp(std::move(completion)),
                                                                 std::move(check), std::move(lane));
    }
    QVNasRequestInfoPtr qvNasFilePathUploadWithData(const QVNasUploadDataInfoPtr &data,
                                                    QVNasTransportProgressBlock progress,
                                                    QVNasCompletionBlock completion, QVNasLocalCheck check,
                                                    QVNasLane lane) override {
        called = now();
        return QVNasStorageService::qvNasFilePathUploadWithData(
            data, std::move(progress), stamp(std::move(completion)), std::move(check), std::move(lane));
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

// A request through the scheduler: `done` gets the tasks that joined when the request's job ends.
void enqueueAnd(QVOperateTransportManage &m, const QList<QVFileInfoPtr> &files, const QVFileInfoPtr &target,
                int64_t type, std::function<void(QList<QVTaskInfoPtr>)> done) {
    QVTransferEnqueueJob *job = m.addTransfers(files, target, static_cast<QVTransferDirection>(type));
    QObject::connect(job, &QVJob::result, job,
                     [job, done = std::move(done)](qint64, const QString &) { done(job->added()); });
}

double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

using benchgap::Watchdog;

struct Run {
    double wall = 0, cpu = 0, mainShare = 0, gapMs = 0, gapCpuMs = 0, load = benchproc::load1();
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
    g_storage->called = 0;
    g_storage->answered = 0;
    Watchdog dog;
    const double c0 = self_cpu(), m0 = threadCpu(), t0 = now();
    enqueueAnd(m, QList<QVFileInfoPtr>{file}, target, type, [&](QList<QVTaskInfoPtr> a) {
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
            "CPU)  load %.1f",
            i + 1, rate.back(), cpu.back(), share.back(), gap.back(), runs[i].gapCpuMs, runs[i].load);
        if (runs[i].notes > 0)
            std::printf("  stored %5.1f ms  before the call %5.1f ms  after it %5.1f ms  notifications %ld",
                        runs[i].storedMs, runs[i].headMs, runs[i].tailMs, runs[i].notes);
        std::printf("%s\n", runs[i].ok ? "" : "  FAILED");
    }
    const auto r = benchproc::stats(rate), c = benchproc::stats(cpu), g = benchproc::stats(gap);
    std::printf("  MB/s min %.1f median %.1f max %.1f; cpu s/GiB median %.3f; longest gap max %.1f ms\n",
                r.min, r.median, r.max, c.median, g.max);
}

// The service started and signed in to the emulator (g_token set); false with a line when it failed.
bool clientUp() {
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
        return false;
    }
    return true;
}

void clientDown() {
    auto &broker = QVNasPrivateInterfaceProtocol::defaultProtocolManager();
    bool answered = false;
    broker.qvNasLogoutDeviceWithCompletion([&](const QVNasResponseInfoPtr &) { answered = true; });
    loopUntil([&] { return answered; });
    answered = false;
    broker.qvNasStopServiceWithCompletion([&](const QVNasResponseInfoPtr &) { answered = true; });
    loopUntil([&] { return answered; });
}

void setHome(const std::string &home) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
}

// ---- killed at half way and restarted ----
// A child process (this program again, QV_KILL_ROLE set) moves the file: "queue" through the scheduler
// from its stored queue (the task is added on the first start only), "sdk" by the SDK's call alone. The
// parent kills it with SIGKILL once half the bytes are in, starts it again and waits for its end.

// The child: one start of one side. Exits 0 when the transfer ended whole.
int killChild(const std::string &role) {
    const int64_t type = std::atoll(std::getenv("QV_KILL_TYPE"));
    const std::string local = std::getenv("QV_KILL_LOCAL");       // download folder, or the file to upload
    const std::string devFolder = std::getenv("QV_KILL_DEVICE");  // upload's device folder
    if (!clientUp()) return 3;
    bool ok = false;
    if (role == "sdk") {
        path_info src{"/big.bin", 0, 0};
        const std::string to = devFolder + "/big.bin";
        path_info dst{to.c_str(), 1, 0};
        const uint32_t seq = static_cast<uint32_t>(::getpid());
        ok = (type == 2
                  ? ppc_file_download(seq, local.c_str(), &src, g_token, bare_progress, ppc_current_context())
                  : ppc_upload_file(seq, local.c_str(), &dst, g_token, bare_progress,
                                    ppc_current_context())) == 0;
    } else {
        auto user = std::make_shared<QVUserInfo>();
        user->setAuthorizationCode(QStringLiteral("bench-queue-kill"));
        QVSingletonData::sharedManager().userInfo = user;
        QVSingletonData::sharedManager().privateUserId = 1;
        auto &m = QVOperateTransportManage::shareTransportInstance();
        m.setStorage(std::make_shared<QVNasStorageService>());
        m.startAllTransportTask();
        loopUntil([&] { return m.isLoaded(); });  // the stored queue, from the queue's lane
        if (m.rows(type).isEmpty() && m.finishedRows(type).isEmpty()) {
            auto file = std::make_shared<QVFileInfo>();
            file->path = type == 2 ? QStringLiteral("/big.bin") : QString::fromStdString(local);
            file->name = QStringLiteral("big.bin");
            file->size = std::strtoull(std::getenv("QV_KILL_BYTES"), nullptr, 10);
            file->date = 1600000000;
            auto target = std::make_shared<QVFileInfo>();
            target->path = QString::fromStdString(type == 2 ? local : devFolder);
            target->isFolder = true;
            target->userId = type == 1 ? 1 : 0;
            m.addTransfers({file}, target, static_cast<QVTransferDirection>(type));
        }
        loopUntil([&] { return m.rows(type).isEmpty() && !m.finishedRows(type).isEmpty(); });
        ok = m.finishedRows(type).first()->taskStatus == QVTransportTaskStatusFinish;
    }
    std::fflush(stdout);
    ::_exit(ok ? 0 : 4);
}

pid_t spawnChild(const std::string &role, int64_t type, const std::string &home, const std::string &local,
                 const std::string &devFolder, uint64_t bytes) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    setenv("QV_KILL_ROLE", role.c_str(), 1);
    setenv("QV_KILL_TYPE", std::to_string(type).c_str(), 1);
    setenv("QV_KILL_LOCAL", local.c_str(), 1);
    setenv("QV_KILL_DEVICE", devFolder.c_str(), 1);
    setenv("QV_KILL_BYTES", std::to_string(bytes).c_str(), 1);
    setHome(home);
    ::execl("/proc/self/exe", "bench_app_queue_transfer", static_cast<char *>(nullptr));
    ::_exit(127);
}

// Bytes the device holds of an upload in progress: the ranges listed in "<target>.part.state".
uint64_t uploadHeld(const fs::path &target) {
    std::ifstream in(target.string() + ".part.state");
    uint64_t size = 0, a = 0, b = 0, held = 0;
    if (!(in >> size)) return 0;
    while (in >> a >> b) held += b > a ? b - a : 0;
    return held;
}

// Where the SDK's resume will start: the resume point of the resume file's first record and the partial
// file (0 when there is none).
uint64_t downloadCheckpoint(const fs::path &cfg, const fs::path &partial) {
    FILE *f = std::fopen(cfg.c_str(), "rb");
    if (!f) return 0;
    record_dnode *list = nullptr;
    uint64_t mark = 0;
    const int n = read_list_from_stream(f, &list, &mark);
    std::fclose(f);
    int64_t at = 0;
    const record_dnode *first = list;
    for (const record_dnode *d = list; d; d = d->next) first = d;
    std::error_code ec;
    const auto have = static_cast<int64_t>(fs::file_size(partial, ec));
    if (n >= 1 && first && !ec) at = resume_point(*first, mark, have);
    if (list) destory_record_list(list);
    return static_cast<uint64_t>(std::max<int64_t>(at, 0));
}

uint64_t allocated(const fs::path &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

struct KillRun {
    double atKillMiB = 0, checkpointMiB = 0, resentMiB = 0, restartMs = 0, totalS = 0;
    double rateMiBs = 0;  // the transfer's rate before the kill, from its first byte
    double load = 0;
    bool whole = false, killed = false;
};

std::string sha256(const fs::path &p) {
    QFile f(QString::fromStdString(p.string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex().toStdString();
}

// One side once: started, killed at half way, started again, ended. Re-sent bytes: those moved before the
// kill that move again after it (a download's first range after the restart starts below them; an upload's
// device receives more than the bytes never sent). The SDK's checkpoint bounds what it can skip; the queue
// adds nothing when the re-sent bytes stay within those since the checkpoint.
KillRun killAndRestart(const std::string &role, int64_t type, const fs::path &base, qvemu::Device &dev,
                       qvemu::DownloadScript &script, const fs::path &devRoot, const fs::path &localFile,
                       uint64_t bytes, int round, const std::string &sourceHash) {
    const std::string tag = role + std::to_string(type) + "_" + std::to_string(round);
    const fs::path home = base / ("home_" + tag), local = base / ("local_" + tag);
    const std::string devFolder = "/kill_" + tag;
    fs::create_directories(home);
    fs::create_directories(type == 2 ? local : devRoot / devFolder.substr(1));
    const fs::path partial = type == 2 ? local / "big.bin.qvc" : devRoot / devFolder.substr(1) / "big.bin";
    const fs::path landed = type == 2 ? local / "big.bin" : partial;
    const std::string childLocal = type == 2 ? local.string() : localFile.string();
    // Moved so far: the bytes in the client's partial file (download) or the device's (upload).
    auto held = [&] { return allocated(type == 2 ? partial : fs::path(partial.string() + ".part")); };
    KillRun r;
    const double t0 = now();
    pid_t pid = spawnChild(role, type, home.string(), childLocal, devFolder, bytes);
    int st = 0;
    double firstByte = 0;
    while (held() < bytes / 2) {
        if (firstByte == 0 && held() > 0) firstByte = now();
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;  // it ended before half way
            break;
        }
        ::usleep(500);
    }
    uint64_t atKill = 0, uploadedBefore = 0;
    size_t asksBefore = 0;
    if (pid > 0) {
        const double killedAt = now();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        r.killed = true;
        r.load = benchproc::load1();
        atKill = held();
        if (firstByte > 0 && killedAt > firstByte)
            r.rateMiBs = static_cast<double>(atKill) / (1 << 20) / (killedAt - firstByte);
        // Where the SDK resumes: the resume point of the resume file and the partial file (download), the
        // ranges the device stored (upload).
        r.checkpointMiB =
            static_cast<double>(type == 2 ? downloadCheckpoint(local / "big.bin.qvc.cfg", partial)
                                          : uploadHeld(partial)) /
            (1 << 20);
        uploadedBefore = dev.counters().upload_body_bytes;
        asksBefore = script.copy_asks().size();
        const double t1 = now();
        pid = spawnChild(role, type, home.string(), childLocal, devFolder, bytes);
        int64_t resumeAt = -1;
        for (;;) {
            if (type == 2) {
                const auto asks = script.copy_asks();
                if (asks.size() > asksBefore) {
                    resumeAt = asks[asksBefore].offset;
                    break;
                }
            } else if (dev.counters().upload_body_bytes > uploadedBefore) {
                break;
            }
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            ::usleep(200);
        }
        r.restartMs = (now() - t1) * 1e3;
        if (pid > 0) ::waitpid(pid, &st, 0);
        if (type == 2) {
            r.resentMiB = resumeAt >= 0 && static_cast<uint64_t>(resumeAt) < atKill
                              ? static_cast<double>(atKill - static_cast<uint64_t>(resumeAt)) / (1 << 20)
                              : 0;
        } else {
            const uint64_t after = dev.counters().upload_body_bytes - uploadedBefore;
            const uint64_t missing = bytes - std::min(bytes, atKill);  // never sent before the kill
            r.resentMiB = after > missing ? static_cast<double>(after - missing) / (1 << 20) : 0;
        }
    }
    r.totalS = now() - t0;
    r.atKillMiB = static_cast<double>(atKill) / (1 << 20);
    r.whole = WIFEXITED(st) && WEXITSTATUS(st) == 0 && sha256(landed) == sourceHash;
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::remove_all(type == 2 ? local : devRoot / devFolder.substr(1), ec);
    return r;
}

void runKillBench(qvemu::Device &dev, qvemu::DownloadScript &script, const fs::path &base,
                  const fs::path &devRoot, const fs::path &localFile, uint64_t bytes, int rounds) {
    const std::string hash = sha256(localFile);  // the device's file has the same bytes
    for (int64_t type : {2, 1}) {
        std::printf("== %s of %.0f MiB killed (SIGKILL) at half way and restarted\n",
                    type == 2 ? "download" : "upload", static_cast<double>(bytes) / (1 << 20));
        std::map<std::string, std::vector<KillRun>> runs;
        for (int r = 0; r < rounds; ++r) {
            const char *order[2] = {"queue", "sdk"};
            if (r % 2 == 1) std::swap(order[0], order[1]);
            for (const char *side : order)
                runs[side].push_back(
                    killAndRestart(side, type, base, dev, script, devRoot, localFile, bytes, r, hash));
        }
        for (const char *side : {"queue", "sdk"}) {
            std::printf("%s\n", std::string(side) == "queue" ? "queue (scheduler in the child)"
                                                             : "SDK call alone in the child");
            std::vector<double> resent, resentS, restart;
            for (size_t i = 0; i < runs[side].size(); ++i) {
                const KillRun &k = runs[side][i];
                resent.push_back(k.resentMiB);
                restart.push_back(k.restartMs);
                if (k.rateMiBs > 0) resentS.push_back(k.resentMiB / k.rateMiBs);
                std::printf(
                    "  run %zu: moved at the kill %6.1f MiB at %7.1f MiB/s  SDK resume point %6.1f MiB  "
                    "since it %6.1f MiB  re-sent %6.2f MiB (%.3f s of the transfer)  restart to first %s "
                    "%6.1f ms  total %5.2f s  load %.1f  %s%s\n",
                    i + 1, k.atKillMiB, k.rateMiBs, k.checkpointMiB,
                    std::max(0.0, k.atKillMiB - k.checkpointMiB), k.resentMiB,
                    k.rateMiBs > 0 ? k.resentMiB / k.rateMiBs : 0.0,
                    type == 2 ? "range asked" : "byte at the device", k.restartMs, k.totalS, k.load,
                    k.whole ? "SHA-256 equal" : "NOT WHOLE", k.killed ? "" : "  (ended before the kill)");
            }
            const auto a = benchproc::stats(resent), b = benchproc::stats(restart),
                       c = benchproc::stats(resentS);
            std::printf(
                "  re-sent MiB min %.2f median %.2f max %.2f; as seconds of the transfer min %.3f median "
                "%.3f "
                "max %.3f (target <= 1 s); restart ms min %.1f median %.1f max %.1f\n",
                a.min, a.median, a.max, c.min, c.median, c.max, b.min, b.median, b.max);
        }
        // Per run: bytes re-sent beyond those since the SDK's checkpoint (what the side itself added).
        for (const char *side : {"queue", "sdk"}) {
            double worst = 0;
            for (const KillRun &k : runs[side])
                worst = std::max(worst, k.resentMiB - std::max(0.0, k.atKillMiB - k.checkpointMiB));
            std::printf("%s: re-sent beyond the bytes since the SDK's checkpoint, worst run %.2f MiB%s\n",
                        side, worst, std::string(side) == "queue" ? " (limit 0)" : "");
        }
        std::printf("\n");
    }
}

// ---- folders: many files in one task ----
// Threads of this process now.
int threadCount() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key)
        if (key == "Threads:") {
            int n = 0;
            in >> n;
            return n;
        }
    return 0;
}

struct FolderRun {
    double wall = 0, gapMs = 0, gapCpuMs = 0, maxNotesPerSecond = 0, load = benchproc::load1();
    double firstFile = -1;  // queue: from the add to the task's first report under way (listing and rows)
    double callCpuUs = -1;  // SDK loop: the calling thread's CPU per file (the SDK's own work), microseconds
    double mainCpuUs = -1;  // queue: main's CPU per file, microseconds
    // SDK loop: main's CPU per file while it only turns its loop under the bench's timers (the watchdog, the
    // thread count): the share of the queue's figure that is the instruments', not the queue's
    double idleMainCpuUs = -1;
    double processCpuUs = -1;  // the whole process's CPU per file (the emulator's included, on both sides)
    int threadsPeak = 0;
    bool ok = false;
};

// Files named "f<i>.bin" of `size` bytes in `dir`.
void makeFolder(const fs::path &dir, int files, uint64_t size) {
    fs::create_directories(dir);
    const std::string bytes(size, 'q');
    for (int i = 0; i < files; ++i)
        std::ofstream(dir / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << bytes;
}

int countFiles(const fs::path &dir) {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) ++n;
    return n;
}

// Samples the thread count every 10 ms on main while it lives.
class ThreadPeak {
  public:
    ThreadPeak() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_peak = std::max(m_peak, threadCount()); });
        m_peak = threadCount();
        m_timer.start(10);
    }
    int peak() const { return m_peak; }

  private:
    QTimer m_timer;
    int m_peak = 0;
};

// One folder task through the queue: type 2 fetches the device folder `name` into `local`; type 1 sends
// the local folder `local/name` into the device folder `deviceFolder`. The task's notifications are
// counted per second of the run (the transfer list turns each into a row update).
FolderRun queueFolder(int64_t type, const std::string &name, const fs::path &local,
                      const std::string &deviceFolder, const fs::path &devRoot, int files, int round) {
    auto user = std::make_shared<QVUserInfo>();
    user->setAuthorizationCode(
        QStringLiteral("bench-queue-folder-%1-%2-%3").arg(type).arg(QString::fromStdString(name)).arg(round));
    auto &m = QVOperateTransportManage::shareTransportInstance();
    m.quitTransportLifeCycle();
    QVSingletonData::sharedManager().userInfo = user;
    QVSingletonData::sharedManager().privateUserId = 1;
    m.startAllTransportTask();
    fs::create_directories(type == 2 ? local : devRoot / deviceFolder.substr(1));
    auto item = std::make_shared<QVFileInfo>();
    item->path =
        type == 2 ? QString::fromStdString("/" + name) : QString::fromStdString((local / name).string());
    item->name = QString::fromStdString(name);
    item->isFolder = true;
    item->date = 1600000000;
    auto target = std::make_shared<QVFileInfo>();
    target->path = QString::fromStdString(type == 2 ? local.string() : deviceFolder);
    target->isFolder = true;
    target->userId = type == 1 ? 1 : 0;
    QList<QVTaskInfoPtr> added;
    bool answered = false;
    std::map<long, long> perSecond;
    double t0 = 0, firstFile = -1;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        kNotif_QVTransportFilesNotification, nullptr, [&](const plat::Notification &n) {
            const auto t = n.object.value<QVTaskInfoPtr>();
            if (t && t->taskStatus == QVTransportTaskStatusTransport) {
                ++perSecond[static_cast<long>(now() - t0)];
                if (firstFile < 0) firstFile = now() - t0;
            }
        });
    ThreadPeak threads;
    auto dog = std::make_unique<Watchdog>();  // ends with the run, before the bench's own clean-up
    t0 = now();
    const double mainCpu0 = threadCpu(), processCpu0 = self_cpu();
    enqueueAnd(m, QList<QVFileInfoPtr>{item}, target, type, [&](QList<QVTaskInfoPtr> a) {
        added = a;
        answered = true;
    });
    loopUntil([&] {
        return answered && (added.isEmpty() || added[0]->taskStatus == QVTransportTaskStatusFinish ||
                            added[0]->taskStatus == QVTransportTaskStatusFail ||
                            added[0]->taskStatus == QVTransportTaskStatusSameName);
    });
    FolderRun r;
    r.wall = now() - t0;
    r.mainCpuUs = (threadCpu() - mainCpu0) * 1e6 / std::max(files, 1);
    r.processCpuUs = (self_cpu() - processCpu0) * 1e6 / std::max(files, 1);
    r.gapMs = dog->worstMs();
    r.gapCpuMs = dog->worstCpuMs();
    dog.reset();
    r.threadsPeak = threads.peak();
    r.firstFile = firstFile;
    // Whole seconds only: the last, partial one is left out.
    for (const auto &[sec, n] : perSecond)
        if (sec < static_cast<long>(r.wall))
            r.maxNotesPerSecond = std::max(r.maxNotesPerSecond, static_cast<double>(n));
    const fs::path landed = type == 2 ? local / name : devRoot / deviceFolder.substr(1) / name;
    r.ok = !added.isEmpty() && added[0]->taskStatus == QVTransportTaskStatusFinish &&
           countFiles(landed) == files;
    std::error_code ec;
    fs::remove_all(type == 2 ? local : devRoot / deviceFolder.substr(1), ec);
    return r;
}

// The same files by the SDK's calls alone, one after the other, names known beforehand (no listing).
FolderRun bareFolder(int64_t type, const std::string &name, const fs::path &localFolder,
                     const std::string &deviceFolder, const fs::path &devRoot, int files, uint32_t &seq) {
    const fs::path into = type == 2 ? localFolder / name : devRoot / deviceFolder.substr(1) / name;
    fs::create_directories(into);
    ThreadPeak threads;
    std::atomic<int> failed{0};
    std::vector<uint32_t> seqs;
    for (int i = 0; i < files; ++i) seqs.push_back(++seq);
    const std::string intoLocal = into.string();
    double cpuUs = -1;
    Run b = bareCall([&] {
        const double c0 = threadCpu();
        for (int i = 0; i < files; ++i) {
            const std::string file = "f" + std::to_string(i) + ".bin";
            int rc;
            if (type == 2) {
                const std::string from = "/" + name + "/" + file;
                path_info src{from.c_str(), 0, 0};
                rc = ppc_file_download(seqs[i], intoLocal.c_str(), &src, g_token, bare_progress,
                                       ppc_current_context());
            } else {
                const std::string from = (localFolder / name / file).string(),
                                  to = deviceFolder + "/" + name + "/" + file;
                path_info dst{to.c_str(), 1, 0};
                rc = ppc_upload_file(seqs[i], from.c_str(), &dst, g_token, bare_progress,
                                     ppc_current_context());
            }
            if (rc != 0) ++failed;
        }
        cpuUs = (threadCpu() - c0) * 1e6 / files;
        return failed.load();
    });
    FolderRun r;
    r.callCpuUs = cpuUs;
    r.idleMainCpuUs = b.mainShare * b.wall * 1e6 / std::max(files, 1);
    r.processCpuUs = b.cpu * 1e6 / std::max(files, 1);
    r.wall = b.wall;
    r.gapMs = b.gapMs;
    r.gapCpuMs = b.gapCpuMs;
    r.threadsPeak = threads.peak();
    r.ok = b.ok && countFiles(into) == files;
    std::error_code ec;
    fs::remove_all(type == 2 ? localFolder / name : devRoot / deviceFolder.substr(1), ec);
    return r;
}

// A plain HTTP server of the device's folder (nginx, one worker, sendfile), for the curl loop beside the
// SDK loop; its pid, or -1 without nginx.
pid_t startNginx(const fs::path &base, const fs::path &root, int port) {
    if (!benchproc::have_program("nginx")) return -1;
    const fs::path conf = base / "nginx.conf";
    fs::create_directories(base / "nginx");
    std::ofstream(conf)
        << "daemon off; master_process off; worker_processes 1; error_log /dev/null;\n"
        << "pid " << (base / "nginx" / "pid").string() << ";\nevents {}\nhttp {\n"
        << " access_log off; sendfile on; keepalive_requests 1000000; keepalive_timeout 600;\n"
        << " client_body_temp_path " << (base / "nginx").string() << ";\n"
        << " proxy_temp_path " << (base / "nginx").string() << ";\n"
        << " fastcgi_temp_path " << (base / "nginx").string() << ";\n"
        << " uwsgi_temp_path " << (base / "nginx").string() << ";\n"
        << " scgi_temp_path " << (base / "nginx").string() << ";\n"
        << " server { listen " << kDevAddr << ":" << port << "; root " << root.string() << "; }\n}\n";
    const pid_t pid = benchproc::spawn_nginx(base / "nginx", conf);
    for (int i = 0; i < 500 && !benchproc::port_open(kDevAddr, port); ++i) ::usleep(10000);
    return pid;
}

// The same files by one curl process over one kept-alive connection, one after the other.
FolderRun curlFolder(const std::string &name, const fs::path &localFolder, int files, int port) {
    const fs::path into = localFolder / name;
    fs::create_directories(into);
    const fs::path cfg = localFolder / "curl.cfg";
    {
        std::ofstream out(cfg);
        for (int i = 0; i < files; ++i) {
            const std::string file = "f" + std::to_string(i) + ".bin";
            out << "url = \"http://" << kDevAddr << ":" << port << "/" << name << "/" << file << "\"\n"
                << "output = \"" << (into / file).string() << "\"\n";
        }
    }
    const benchproc::Sample s = benchproc::run_tool({"curl", "-s", "-f", "-K", cfg.string()});
    FolderRun r;
    r.wall = s.wall;
    r.ok = s.rc == 0 && countFiles(into) == files;
    std::error_code ec;
    fs::remove_all(localFolder, ec);
    return r;
}

// The same files by a bare client of the wire protocol (no SDK code): one kept-alive connection, per file
// the attributes and then the data, as the SDK loop does them; the floor of two exchanges a file.
FolderRun wireFolder(const qvemu::Device &dev, const std::string &name, const fs::path &localFolder,
                     int files, uint32_t &seq) {
    const fs::path into = localFolder / name;
    fs::create_directories(into);
    FolderRun r;
    benchwire::Client client(dev.cipher_key(), g_token);
    const std::string intoText = into.string() + "/";
    int failed = 0;
    const double t0 = now(), c0 = threadCpu();
    if (!client.connect(dev.address().c_str(), dev.port())) failed = files;
    for (int i = 0; i < files && failed == 0; ++i) {
        const std::string file = "f" + std::to_string(i) + ".bin";
        if (!client.download("/" + name + "/" + file, intoText + file, ++seq)) ++failed;
    }
    r.callCpuUs = (threadCpu() - c0) * 1e6 / files;
    r.wall = now() - t0;
    r.ok = failed == 0 && countFiles(into) == files;
    std::error_code ec;
    fs::remove_all(localFolder, ec);
    return r;
}

void printFolderRuns(const char *side, const std::vector<FolderRun> &runs, int files, bool notes) {
    std::printf("%s\n", side);
    std::vector<double> rate;
    int threads = 0;
    double worstNotes = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const FolderRun &x = runs[i];
        rate.push_back(files / x.wall);
        threads = std::max(threads, x.threadsPeak);
        worstNotes = std::max(worstNotes, x.maxNotesPerSecond);
        std::printf(
            "  run %zu: %8.1f files/s  %6.2f s  load %5.1f  threads peak %d  longest main gap %5.1f ms (%.1f "
            "on "
            "CPU)",
            i + 1, rate.back(), x.wall, x.load, x.threadsPeak, x.gapMs, x.gapCpuMs);
        if (notes) std::printf("  row notifications at most %.0f in a second", x.maxNotesPerSecond);
        if (x.firstFile >= 0) std::printf("  under way after %.2f s", x.firstFile);
        if (x.processCpuUs >= 0) std::printf("  process CPU %.1f us a file", x.processCpuUs);
        if (x.callCpuUs >= 0) std::printf("  calling thread's CPU %.1f us a file", x.callCpuUs);
        if (x.mainCpuUs >= 0) std::printf("  main's CPU %.1f us a file", x.mainCpuUs);
        if (x.idleMainCpuUs >= 0)
            std::printf("  main's CPU with only the bench's timers turning %.1f us a file", x.idleMainCpuUs);
        std::printf("%s\n", x.ok ? "" : "  FAILED");
    }
    const auto st = benchproc::stats(rate);
    std::printf("  files/s min %.1f median %.1f max %.1f; threads peak %d", st.min, st.median, st.max,
                threads);
    if (notes) std::printf("; row notifications at most %.0f per second (limit 10)", worstNotes);
    std::printf("\n");
    benchgap::printStallTraces();  // QV_STALL_TRACE: main's backtraces in these runs' long gaps
}

void runFolderBench(const qvemu::Device &dev, const fs::path &base, const fs::path &devRoot, int rounds) {
    struct Kind {
        std::string name;
        int files;
        uint64_t size;
        double limit;
    };
    struct KindTarget {
        double curl;  // the SDK loop against the curl loop
    };
    const Kind kinds[] = {{"small", 10000, 4096, 0.95}, {"large", 1000, 1 << 20, 0.97}};
    const KindTarget targets[] = {{0.90}, {1.00}};
    for (const Kind &k : kinds) {
        makeFolder(devRoot / k.name, k.files, k.size);
        makeFolder(base / "src" / k.name, k.files, k.size);
    }
    uint32_t seq = 700000;
    // Downloads: a curl loop from nginx serving the same folder, beside the SDK loop.
    const int httpPort = benchproc::free_port(kDevAddr);
    const char *side = std::getenv("QV_BENCH_SIDE");
    const bool loopsOnly = side && (std::string(side) == "loops" || std::string(side) == "wire");
    const bool curlRuns = !side || std::string(side) == "loops";  // the sides beside which the curl loop runs
    const pid_t nginx = curlRuns ? startNginx(base, devRoot, httpPort) : -1;
    const char *onlyType = std::getenv("QV_BENCH_TYPE");
    for (int64_t type : {2, 1}) {
        if (loopsOnly && type != 2) continue;
        if (onlyType && std::string(onlyType) != (type == 2 ? "download" : "upload")) continue;
        for (size_t ki = 0; ki < std::size(kinds); ++ki) {
            const Kind &k = kinds[ki];
            const char *onlyKind = std::getenv("QV_BENCH_KIND");  // "small" or "large": that kind alone
            if (onlyKind && k.name != onlyKind) continue;
            std::printf("== %s of a folder of %d x %llu KiB in %s, queue vs an SDK-only loop\n",
                        type == 2 ? "download" : "upload", k.files,
                        static_cast<unsigned long long>(k.size >> 10), base.c_str());
            std::vector<FolderRun> ours, bare, curl, wire;
            for (int r = 0; r < rounds; ++r) {
                const std::string tag = std::to_string(type) + k.name + std::to_string(r);
                auto viaCurl = [&] {
                    if (type == 2 && nginx > 0)
                        curl.push_back(curlFolder(k.name, base / ("fc" + tag), k.files, httpPort));
                };
                const fs::path q = type == 2 ? base / ("fq" + tag) : base / "src";
                const fs::path d = type == 2 ? base / ("fd" + tag) : base / "src";
                auto mine = [&] {
                    ours.push_back(queueFolder(type, k.name, q, "/fq" + tag, devRoot, k.files, r));
                };
                auto sdk = [&] {
                    bare.push_back(bareFolder(type, k.name, d, "/fd" + tag, devRoot, k.files, seq));
                };
                auto viaWire = [&] {
                    if (type == 2) wire.push_back(wireFolder(dev, k.name, base / ("fw" + tag), k.files, seq));
                };
                const char *only = std::getenv("QV_BENCH_SIDE");
                if (only && std::string(only) == "queue") {
                    mine();
                } else if (only && std::string(only) == "sdk") {
                    sdk();
                } else if (only && std::string(only) == "wire") {
                    viaWire();
                } else if (loopsOnly) {
                    // The SDK loop, the curl loop and the bare client alone, taking turns.
                    if (r % 2 == 0) {
                        sdk();
                        viaCurl();
                        viaWire();
                    } else {
                        viaWire();
                        viaCurl();
                        sdk();
                    }
                } else if (r % 2 == 0) {
                    mine();
                    sdk();
                    viaCurl();
                } else {
                    viaCurl();
                    sdk();
                    mine();
                }
            }
            if (!curl.empty()) {
                printFolderRuns("curl loop (one kept-alive connection to nginx)", curl, k.files, false);
                std::vector<double> rb, rc, rr;
                for (size_t i = 0; i < bare.size() && i < curl.size(); ++i) {
                    rb.push_back(k.files / bare[i].wall);
                    rc.push_back(k.files / curl[i].wall);
                    rr.push_back(rb.back() / rc.back());
                }
                benchproc::printSpread("ratio SDK loop/curl loop files/s, run by run", rr, "x");
                std::printf("ratio SDK loop/curl loop files/s (medians) %.3f (target >= %.2f)\n",
                            benchproc::median(rb) / benchproc::median(rc), targets[ki].curl);
            }
            if (!wire.empty()) {
                printFolderRuns("bare wire loop (no SDK code; 105 then 106 a file on one connection)", wire,
                                k.files, false);
                std::vector<double> rw, rc, rb;
                for (const FolderRun &x : wire) rw.push_back(k.files / x.wall);
                for (const FolderRun &x : curl) rc.push_back(k.files / x.wall);
                for (const FolderRun &x : bare) rb.push_back(k.files / x.wall);
                if (!rc.empty())
                    std::printf("ratio bare wire loop/curl loop files/s (medians) %.3f\n",
                                benchproc::median(rw) / benchproc::median(rc));
                if (!rb.empty())
                    std::printf("ratio SDK loop/bare wire loop files/s (medians) %.3f\n",
                                benchproc::median(rb) / benchproc::median(rw));
            }
            if (!ours.empty()) printFolderRuns("queue (one folder task)", ours, k.files, true);
            if (!bare.empty())
                printFolderRuns("SDK calls alone, one file after the other", bare, k.files, false);
            if (ours.empty() || bare.empty()) continue;
            std::vector<double> ro, rb;
            for (const FolderRun &x : ours) ro.push_back(k.files / x.wall);
            for (const FolderRun &x : bare) rb.push_back(k.files / x.wall);
            std::printf("ratio queue/SDK files/s (medians) %.3f (limit >= %.2f)\n\n",
                        benchproc::median(ro) / benchproc::median(rb), k.limit);
        }
    }
    if (nginx > 0) {
        ::kill(nginx, SIGTERM);
        ::waitpid(nginx, nullptr, 0);
    }
}

// ---- pause and resume of a large folder task ----
struct PauseRun {
    double pauseGapMs = 0, pauseCpuMs = 0, pauseMs = 0, resumeGapMs = 0, resumeCpuMs = 0, resumeMs = 0;
    bool ok = false;
};

// A download of the device folder "many" (its files under way) paused, then resumed: the longest gap of
// the main thread's loop from each call until the task stands paused, and until it moves data again.
PauseRun pauseAndResume(const fs::path &local, int files, int round) {
    auto user = std::make_shared<QVUserInfo>();
    user->setAuthorizationCode(QStringLiteral("bench-queue-pause-%1").arg(round));
    auto &m = QVOperateTransportManage::shareTransportInstance();
    m.quitTransportLifeCycle();
    QVSingletonData::sharedManager().userInfo = user;
    QVSingletonData::sharedManager().privateUserId = 1;
    m.startAllTransportTask();
    fs::create_directories(local);
    auto item = std::make_shared<QVFileInfo>();
    item->path = QStringLiteral("/many");
    item->name = QStringLiteral("many");
    item->isFolder = true;
    item->date = 1600000000;
    auto target = std::make_shared<QVFileInfo>();
    target->path = QString::fromStdString(local.string());
    target->isFolder = true;
    QList<QVTaskInfoPtr> added;
    bool answered = false;
    enqueueAnd(m, QList<QVFileInfoPtr>{item}, target, 2, [&](QList<QVTaskInfoPtr> a) {
        added = a;
        answered = true;
    });
    PauseRun r;
    loopUntil([&] { return answered; });
    if (added.isEmpty()) return r;
    const QVTaskInfoPtr task = added[0];
    // Under way: scanned, and some files in (the task's progress starts at 0.01; every file is 1/50,000).
    loopUntil([&] {
        return task->taskStatus == QVTransportTaskStatusFail ||
               (task->taskStatus == QVTransportTaskStatusTransport && task->taskProgress > 0.012);
    });
    {
        Watchdog dog;
        const double t0 = now();
        m.pauseSingleTask(task);
        loopUntil([&] { return task->taskStatus == QVTransportTaskStatusPause; });
        // A little longer: what the pause left for later turns of the loop.
        const double until = now() + 0.2;
        loopUntil([&] { return now() >= until; });
        r.pauseMs = (now() - t0 - 0.2) * 1e3;
        r.pauseGapMs = dog.worstMs();
        r.pauseCpuMs = dog.worstCpuMs();
    }
    const double before = task->taskProgress;
    {
        Watchdog dog;
        const double t0 = now();
        m.startSingleTransportTask(task);
        loopUntil(
            [&] { return task->taskStatus == QVTransportTaskStatusFail || task->taskProgress > before; });
        r.resumeMs = (now() - t0) * 1e3;
        r.resumeGapMs = dog.worstMs();
        r.resumeCpuMs = dog.worstCpuMs();
    }
    r.ok = task->taskStatus != QVTransportTaskStatusFail;
    m.pauseSingleTask(task);
    loopUntil([&] { return task->taskStatus == QVTransportTaskStatusPause; });
    m.quitTransportLifeCycle();
    std::error_code ec;
    fs::remove_all(local, ec);
    (void)files;
    return r;
}

void runPauseBench(const fs::path &base, const fs::path &devRoot, int rounds) {
    const int files = 50000;
    // 50 folders of 1,000 files of 100 bytes.
    for (int d = 0; d < 50; ++d) {
        const fs::path dir = devRoot / "many" / ("d" + std::to_string(d));
        fs::create_directories(dir);
        for (int i = 0; i < 1000; ++i)
            std::ofstream(dir / ("f" + std::to_string(i) + ".bin")) << std::string(100, 'p');
    }
    std::printf("== pause and resume of a download folder task of %d files (limit: no gap over 16 ms)\n",
                files);
    std::vector<double> gaps;
    for (int r = 0; r < rounds; ++r) {
        const PauseRun x = pauseAndResume(base / ("pause" + std::to_string(r)), files, r);
        gaps.push_back(std::max(x.pauseGapMs, x.resumeGapMs));
        std::printf(
            "  run %d: pause %6.1f ms, longest gap %5.1f ms (%.1f on CPU); resume to data %6.1f ms, longest "
            "gap "
            "%5.1f ms (%.1f on CPU)%s\n",
            r + 1, x.pauseMs, x.pauseGapMs, x.pauseCpuMs, x.resumeMs, x.resumeGapMs, x.resumeCpuMs,
            x.ok ? "" : "  FAILED");
    }
    const auto st = benchproc::stats(gaps);
    std::printf("  longest gap min %.1f median %.1f max %.1f ms\n\n", st.min, st.median, st.max);
}
}  // namespace

// ---- uploads into the folder a list shows ----
// A list of one device folder as the file browser runs it, without its widgets: the listing, the list state
// and the page jobs, following the folder's announcements. `coalesce` false: a refresh per announcement
// (superseding the one under way), as the lists did before. Its pages are asked of the bench's storage
// service (the bench starts no session of the program's own); every page asked counts as a listing.
class ShownList : public QObject {
  public:
    ShownList(const QString &folder, bool coalesce) : m_coalesce(coalesce) {
        auto f = std::make_shared<QVFileInfo>();
        f->path = folder;
        f->isFolder = true;
        f->userId = 1;
        m_listing = std::make_unique<QVFileListing>(QVFileListing::Folder, f);
        QObject::connect(
            &QVFolderChanges::shared(), &QVFolderChanges::folderChanged, this,
            [this, f](qint64 bucket, const QString &path) {
                if (!QVFolderChanges::covers({f->userId, f->path}, {bucket, path})) return;
                if (!m_coalesce) {
                    if (m_state.isRunning() && m_state.runningKind() == QVListState::Kind::Reload) return;
                    refresh();
                } else if (m_state.takeFolderChange()) {
                    refresh();
                }
            });
        QObject::connect(&m_state, &QVListState::refreshDue, this, [this] { refresh(); });
        send(m_listing->reload(order()), QVListState::Kind::Reload);
    }
    int listings() const { return m_listings; }
    double listingSeconds() const { return m_listingSeconds; }
    int rows() const { return m_listing->rowCount(); }
    // Asking, or a change kept for a refresh still to come.
    bool busy() const { return m_state.isRunning() || m_state.hasChangeKept(); }

  private:
    static int64_t order() { return QVFileListing::sequenceType(*plat::Defaults::standard()); }
    void refresh() {
        if (const auto r = m_listing->refresh(order()))
            send(r, QVListState::Kind::Refresh);
        else
            send(m_listing->reload(order()), QVListState::Kind::Reload);
    }
    void send(const std::optional<QVFileListRequest> &r, QVListState::Kind kind) {
        if (!r) return;
        ++m_listings;
        const double asked = now();
        // Asked of the storage service the queue uses (the program asks the same call through its session).
        auto *job = QVFileListing::pageJob(
            *r, QVFileListing::Space::Files,
            [](const QVFileListRequest &q, QVJobDone done) {
                g_storage->qvNasGetFileListWithStartIndex(q.start, q.count,
                                                          QVNasPathInfo::sharePath(q.path, q.bucketId),
                                                          q.sequenceType, std::move(done));
            },
            this);
        QObject::connect(job, &QVJob::result, this, [this, job, kind, asked](qint64 code, const QString &) {
            m_listingSeconds += now() - asked;
            reply(code, job->batch(), kind);
        });
        m_state.run(job, kind);
    }
    void reply(int64_t code, const QVFilePage &page, QVListState::Kind kind) {
        if (code == kQVSupersededCode) return;
        if (code == kQVCancelledCode) {
            m_listing->dropRequest();
            return;
        }
        if (kind == QVListState::Kind::Refresh && m_listing->refreshGoesOn(code, page)) {
            m_listing->handleReply(code, page);
            send(m_listing->continueRefresh(), kind);
            return;
        }
        m_listing->handleReply(code, page);
        m_state.setRowCount(m_listing->rowCount());
    }

    bool m_coalesce;
    std::unique_ptr<QVFileListing> m_listing;
    QVListState m_state;
    int m_listings = 0;
    double m_listingSeconds = 0;  // from each page asked to its answer on main
};

struct ShownRun {
    double wall = 0, gapMs = 0, listingMs = 0, cpu = 0, mainCpu = 0;
    int listings = 0, rows = 0;
    double load = -1;  // the one-minute load average at the start
    bool ok = false;
};

// Side 0: no list shows the folder; 1: a list shows it; 2: a list that refreshes on every announcement.
ShownRun uploadInto(int side, const fs::path &localDir, const fs::path &devRoot, int files, int round) {
    const QString folder = QStringLiteral("/shown%1s%2").arg(round).arg(side);
    fs::create_directories(devRoot / folder.mid(1).toStdString());
    auto &m = QVOperateTransportManage::shareTransportInstance();
    std::unique_ptr<ShownList> list;
    double firstListing = 0;
    if (side > 0) {
        list = std::make_unique<ShownList>(folder, side == 1);
        loopUntil([&] { return !list->busy(); });
        firstListing = list->listingSeconds();
    }
    QList<QVFileInfoPtr> chosen;
    for (int i = 0; i < files; ++i) {
        auto f = std::make_shared<QVFileInfo>();
        f->name = QStringLiteral("f%1.bin").arg(i);
        f->path = QString::fromStdString((localDir / f->name.toStdString()).string());
        f->size = 4096;
        f->date = 1600000000;
        chosen << f;
    }
    auto target = std::make_shared<QVFileInfo>();
    target->path = folder;
    target->isFolder = true;
    target->userId = 1;
    QList<QVTaskInfoPtr> added;
    bool answered = false;
    ShownRun r;
    r.load = benchproc::load1();
    Watchdog dog;
    const double t0 = now(), cpu0 = self_cpu(), main0 = threadCpu();
    enqueueAnd(m, chosen, target, 1, [&](QList<QVTaskInfoPtr> a) {
        added = a;
        answered = true;
    });
    const auto ended = [&] {
        if (!answered) return false;
        for (const QVTaskInfoPtr &t : added)
            if (t->taskStatus != QVTransportTaskStatusFinish && t->taskStatus != QVTransportTaskStatusFail &&
                t->taskStatus != QVTransportTaskStatusSameName)
                return false;
        return true;
    };
    loopUntil(ended);
    r.wall = now() - t0;
    r.cpu = self_cpu() - cpu0;
    r.mainCpu = threadCpu() - main0;
    r.gapMs = dog.worstMs();
    // The list takes the last announcement's refresh: every new row is there without a refresh of its own.
    if (list) {
        loopUntil([&] { return !list->busy(); });
        r.listings = list->listings() - 1;  // its first page came before the upload
        r.listingMs = (list->listingSeconds() - firstListing) * 1e3;
        r.rows = list->rows();
    }
    r.ok = added.size() == files && countFiles(devRoot / folder.mid(1).toStdString()) == files &&
           (!list || r.rows == std::min(files, 500));
    for (const QVTaskInfoPtr &t : added)
        if (t->taskStatus != QVTransportTaskStatusFinish) r.ok = false;
    return r;
}

void runShownBench(const fs::path &base, const fs::path &devRoot, int rounds) {
    constexpr int kFiles = 1000;
    const fs::path localDir = base / "shown-local";
    makeFolder(localDir, kFiles, 4096);
    // One signed-in account for every run: each run's tasks have ended before the next run adds its own.
    auto user = std::make_shared<QVUserInfo>();
    user->setAuthorizationCode(QStringLiteral("bench-queue-shown"));
    auto &m = QVOperateTransportManage::shareTransportInstance();
    m.quitTransportLifeCycle();
    QVSingletonData::sharedManager().userInfo = user;
    QVSingletonData::sharedManager().privateUserId = 1;
    m.startAllTransportTask();
    const char *names[] = {"into a folder no list shows", "into the folder a list shows",
                           "into the folder a list shows, a refresh per announcement (as before)"};
    // QV_BENCH_SIDE=unshown, shown or each runs that side alone (for a profiler); no ratio is printed then.
    const std::string only = std::getenv("QV_BENCH_SIDE") ? std::getenv("QV_BENCH_SIDE") : "";
    const char *sideNames[] = {"unshown", "shown", "each"};
    std::vector<ShownRun> runs[3];
    for (int r = 0; r < rounds; ++r)
        for (int k = 0; k < 3; ++k) {
            const int side = (k + r) % 3;  // each side first, second and third in turn
            if (!only.empty() && only != sideNames[side]) continue;
            runs[side].push_back(uploadInto(side, localDir, devRoot, kFiles, r));
        }
    std::printf("== %d files of 4 KiB chosen at once, uploaded through the queue\n", kFiles);
    std::vector<double> median(3);
    for (int side = 0; side < 3; ++side) {
        if (runs[side].empty()) continue;
        std::printf("%s\n", names[side]);
        std::vector<double> rate, listings;
        for (size_t i = 0; i < runs[side].size(); ++i) {
            const ShownRun &x = runs[side][i];
            rate.push_back(kFiles / x.wall);
            listings.push_back(x.listings);
            std::printf(
                "  run %zu: %7.1f files/s  %5.2f s  CPU %5.2f s (main %4.2f)  listings %4d (%5.0f ms asking)"
                "  rows shown %3d  longest main gap %5.1f ms  load %.1f%s\n",
                i + 1, rate.back(), x.wall, x.cpu, x.mainCpu, x.listings, x.listingMs, x.rows, x.gapMs,
                x.load, x.ok ? "" : "  FAILED");
        }
        const auto st = benchproc::stats(rate), ls = benchproc::stats(listings);
        median[side] = st.median;
        std::printf("  files/s min %.1f median %.1f max %.1f", st.min, st.median, st.max);
        if (side > 0)
            std::printf("; listings per %d files min %.0f median %.0f max %.0f", kFiles, ls.min, ls.median,
                        ls.max);
        std::printf("\n");
    }
    if (!only.empty()) return;
    std::printf("ratio shown/not shown files/s (medians) %.3f (target >= 0.95); as before %.3f\n",
                median[1] / median[0], median[2] / median[0]);
    // Each round's own ratio: its sides ran within seconds of each other, under much the same load.
    std::vector<double> paired, pairedBefore;
    for (size_t i = 0; i < runs[0].size(); ++i) {
        paired.push_back(runs[0][i].wall / runs[1][i].wall);
        pairedBefore.push_back(runs[0][i].wall / runs[2][i].wall);
    }
    const auto p = benchproc::stats(paired), pb = benchproc::stats(pairedBefore);
    std::printf(
        "ratio shown/not shown files/s, round by round: min %.3f median %.3f max %.3f; as before min %.3f"
        " median %.3f max %.3f\n\n",
        p.min, p.median, p.max, pb.min, pb.median, pb.max);
}

int main(int argc, char **argv) {
    if (const char *role = std::getenv("QV_KILL_ROLE")) {
        // A child of the kill mode: already in the parent's network namespace and home.
        QCoreApplication app(argc, argv);
        plat::Log::setEnabled(false);
        qv::set_log_enabled(false);
        return killChild(role);
    }
    if (!qvtest::enter_private_netns().empty()) {
        std::printf("bench_app_queue_transfer: needs a private network namespace (root); skipped\n");
        return 0;
    }
    ::signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/qv-bench-queue-transfer-XXXXXX";
    const char *home = mkdtemp(tmpl);
    if (home == nullptr) return 2;
    setHome(home);
    QCoreApplication app(argc, argv);
    plat::Log::setEnabled(false);
    qv::set_log_enabled(false);
    benchgap::startStallTrace();
    // "kill [rounds]": the kill-and-restart runs instead of the rates.
    // "folders [rounds]": the folder tasks instead.
    // "--dir DIR" (anywhere): the scratch folder's file system, instead of /dev/shm.
    fs::path scratch = "/dev/shm";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) != "--dir") continue;
        scratch = argv[i + 1];
        for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
        argc -= 2;
        break;
    }
    const bool killMode = argc > 1 && std::string(argv[1]) == "kill";
    const bool foldersMode = argc > 1 && std::string(argv[1]) == "folders";
    // "pause [rounds]": pausing and resuming a folder task of 50,000 files.
    const bool pauseMode = argc > 1 && std::string(argv[1]) == "pause";
    // "shown [rounds]": uploads into the folder a list shows.
    const bool shownMode = argc > 1 && std::string(argv[1]) == "shown";
    const bool named = killMode || foldersMode || pauseMode || shownMode;
    const int roundArg = named ? 2 : 1;
    const int rounds =
        argc > roundArg ? std::max(2, std::atoi(argv[roundArg])) : (named ? (shownMode ? 3 : 2) : 4);
    uint64_t mib = 1024;
    if (const char *e = std::getenv("QV_BENCH_MB"))
        mib = std::max<uint64_t>(1, std::strtoull(e, nullptr, 10));
    if (foldersMode || pauseMode || shownMode) mib = 1;  // no large file needed
    if (::access(scratch.c_str(), W_OK) != 0) scratch = fs::temp_directory_path();
    const fs::path base = scratch / ("qv_bench_queue_transfer_" + std::to_string(::getpid()));
    struct statfs sfs {};
    if (::statfs(scratch.c_str(), &sfs) == 0)
        std::printf("scratch folder %s: %s\n", scratch.c_str(),
                    sfs.f_type == 0x01021994 ? "tmpfs"
                    : sfs.f_type == 0xEF53   ? "ext2/3/4"
                                             : "a disk's file system");
    const fs::path devRoot = base / "device";
    fs::create_directories(devRoot);
    benchproc::make_file(devRoot / "big.bin", mib << 20);

    qvemu::Device dev(devRoot.string(), kDevAddr);
    auto users = qvemu::install_device_user_handlers(dev);
    users->update([](qvemu::DeviceUserState &s) { s.auth_codes.insert(kAuth); });
    auto script = std::make_shared<qvemu::DownloadScript>();
    script->use_sendfile = true;  // the emulator must not be the bottleneck
    // QV_BENCH_PACE_MIBS=N: downloads paced to about N MiB/s (blocks of 256 KiB), a link slower than
    // loopback.
    if (const char *pace = std::getenv("QV_BENCH_PACE_MIBS"); pace && std::atof(pace) > 0) {
        script->block = 256 * 1024;
        script->pause_us = static_cast<int>(250000 / std::atof(pace));
        std::printf("downloads paced to about %s MiB/s\n", pace);
    }
    qvemu::install_download_handler(dev, script);
    qvemu::install_upload_handlers(dev);
    qvemu::install_fileop_handlers(dev);
    dev.set_strict(false);
    if (!dev.start()) {
        std::printf("emulator: %s\n", dev.last_error().c_str());
        return 1;
    }
    if (!clientUp()) return 1;
    QVOperateTransportManage::shareTransportInstance().setStorage(g_storage =
                                                                      std::make_shared<TimedStorage>());

    const uint64_t bytes = mib << 20;
    const fs::path localFile = base / "local" / "big.bin";
    fs::create_directories(base / "local");
    benchproc::make_file(localFile, bytes);
    // Every mode ends the same way: the queue stopped (unless the mode did), the service down, the scratch
    // folders gone, and no exit-time teardown (the SDK's process-wide helpers are not torn down at exit).
    auto finish = [&](bool stopQueue) {
        if (stopQueue) QVOperateTransportManage::shareTransportInstance().quitTransportLifeCycle();
        clientDown();
        dev.stop();
        fs::remove_all(base);
        fs::remove_all(home);
        std::fflush(stdout);
        ::_exit(0);
    };
    if (pauseMode) {
        runPauseBench(base, devRoot, rounds);
        finish(true);
    }
    if (foldersMode) {
        runFolderBench(dev, base, devRoot, rounds);
        finish(true);
    }
    if (shownMode) {
        runShownBench(base, devRoot, rounds);
        finish(true);
    }
    if (killMode) {
        runKillBench(dev, *script, base, devRoot, localFile, bytes, rounds);
        finish(false);
    }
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
        printRuns("queue (scheduler, runs, runner)", ours, static_cast<double>(mib));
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
    finish(true);
}
