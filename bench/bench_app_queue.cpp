// The transfer queue. One run prints every round with min/median/max, sides alternating:
//  1. Queueing N files while N wait, for N of 1,000, 10,000 and 50,000: the scheduler from the request to its
//  completion (stored
//     in one transaction and announced), and the main thread's longest gap meanwhile (a 1 ms watchdog
//     timer), beside a plain sqlite3 program sharing none of our code (a hash set of the waiting keys,
//     one prepared-statement transaction of the same rows). The plain side keeps the queue's durability
//     (write-ahead log, `synchronous = NORMAL`, the log copied back after the work, outside the clock) and
//     stores rows of the queue's size (its item as a blob as long as the queue's own, read from the
//     queue's file). Limit: at most 2x, no gap over 16 ms.
//  2. The upload scan of 50,000 local files in 5,000 folders beside `find -printf` over the same tree
//     (limit 3x), with the main thread's longest gap during the scan and the peak RSS.
// Every run of the first part also gives the process's CPU time on each side (a measure that holds on a
// loaded machine) and the most CPU main spent within one gap (a long gap with little CPU is main waiting for
// a core, not work of ours); each size gives the machine's load. Arguments: rounds (default 6);
// QV_BENCH_QUEUE_ONLY=1 in the environment runs the first part only; QV_BENCH_QUEUE_SIZES="50000" (a
// comma-separated list) queues those sizes only, for a profile of one. QV_STALL_TRACE=MS takes backtraces of
// main while a gap lasts longer than MS (every 2 ms of it), printed after the size's figures.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench_main_gap.h"
#include "bench_proc.h"
#include "platform/Log.h"
#include "service/QVNasStorageService.h"
#include "session/QVSingletonData.h"
#include "transfers/logic/QVOperateTransportManage.h"
#include "transfers/logic/QVTaskDBMannager.h"
#include "transfers/logic/QVTransportScanDataManage.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
// Files queued, and as many waiting already.
const int kSizes[] = {1000, 10000, 50000};

double msSince(SteadyClock::time_point t0) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

double cpuMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

using benchgap::printStallTraces;
using benchgap::startStallTrace;
using benchgap::Watchdog;

// Runs the event loop until `cond` holds, sleeping between events as a program's loop does (a loop
// polling without sleep would take a processor from the workers it waits for). The tick bounds a wait
// whose condition changed without an event.
void spinUntil(const std::function<bool()> &cond) {
    QTimer tick;
    tick.start(10);
    while (!cond()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

QList<QVFileInfoPtr> files(int from, int n) {
    QList<QVFileInfoPtr> out;
    out.reserve(n);
    for (int i = from; i < from + n; ++i) {
        auto f = std::make_shared<QVFileInfo>();
        f->name = QStringLiteral("photo %1.jpg").arg(i);
        f->path = QStringLiteral("/share/album/") + f->name;
        f->size = static_cast<uint64_t>(i) * 977u;
        f->date = 1600000000u + static_cast<uint64_t>(i);
        out.append(f);
    }
    return out;
}

QList<QVTaskInfoPtr> queueAndWait(const QList<QVFileInfoPtr> &list) {
    auto target = std::make_shared<QVFileInfo>();
    target->path = QStringLiteral("/tmp/bench-queue-target");
    target->isFolder = true;
    std::optional<QList<QVTaskInfoPtr>> added;
    QVTransferEnqueueJob *job = QVOperateTransportManage::shareTransportInstance().addTransfers(
        list, target, QVTransferDirection::Download);
    QObject::connect(job, &QVJob::result, job,
                     [&added, job](qint64, const QString &) { added = job->added(); });
    spinUntil([&] { return added.has_value(); });
    return *added;
}

struct Run {
    double ms = 0, gap = 0, cpu = 0, gapCpu = 0;
};

Run oursQueue(int round, int kWaiting, int kNew) {
    auto user = std::make_shared<QVUserInfo>();
    user->setAuthorizationCode(QStringLiteral("bench-queue-%1-%2").arg(kNew).arg(round));
    QVSingletonData::sharedManager().userInfo = user;
    auto &m = QVOperateTransportManage::shareTransportInstance();
    m.setPicking(false);  // nothing starts: the queue alone is measured
    m.resetTransportData();
    m.initTransportData();
    spinUntil([&] { return m.isLoaded(); });
    if (queueAndWait(files(0, kWaiting)).size() != kWaiting) std::abort();
    const QList<QVFileInfoPtr> fresh = files(kWaiting, kNew);
    // The jobs of the runs before (deleted once their result is out) go before the clock starts; the rows
    // the last one held are those the reset dropped.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Watchdog dog;
    const double c0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = SteadyClock::now();
    const auto added = queueAndWait(fresh);
    Run r{msSince(t0), dog.worstMs(), cpuMs(CLOCK_PROCESS_CPUTIME_ID) - c0, dog.worstCpuMs()};
    if (added.size() != kNew) std::abort();
    return r;
}

// The mean length of the items the queue stored in its file (read with sqlite3, as any reader of the file
// would), so that the plain side writes rows as long as the queue's.
int queueItemBytes() {
    const std::string path = QVTaskDBMannager::shareTaskDBInstance().dbPath().toStdString();
    sqlite3 *db = nullptr;
    int bytes = 0;
    if (!path.empty() && sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(db, "select avg(length(serializationData)) from taskTable", -1, &q, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW)
            bytes = static_cast<int>(sqlite3_column_double(q, 0));
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    if (bytes <= 0) std::abort();
    return bytes;
}

// The baseline: sqlite3 alone, the same rows, each with an item of `itemBytes` (the file's fields, then
// filler) and the queue's durability settings.
Run bareQueue(const std::string &folder, int round, int kWaiting, int kNew, int itemBytes) {
    const std::string path =
        folder + "/bare-" + std::to_string(kNew) + "-" + std::to_string(round) + ".sqlite";
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "create table if not exists tasks (id integer primary key autoincrement, uuid text, item "
                 "blob, target text, status integer)",
                 nullptr, nullptr, nullptr);
    auto insertAll = [&](int from, int n, const std::unordered_set<std::string> &skip) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "insert into tasks (uuid, item, target, status) values (?,?,?,4)", -1, &st,
                           nullptr);
        int stored = 0;
        std::string item;
        for (int i = from; i < from + n; ++i) {
            const std::string name = "photo " + std::to_string(i) + ".jpg";
            const std::string p = "/share/album/" + name;
            const std::string key = p + "|" + std::to_string(i * 977) + "|" + std::to_string(1600000000 + i);
            if (skip.count(key)) continue;
            item = name + '\n' + p + '\n' + std::to_string(static_cast<long long>(i) * 977) + '\n' +
                   std::to_string(1600000000 + i) + '\n';
            item.resize(static_cast<size_t>(std::max<int>(itemBytes, static_cast<int>(item.size()))), '.');
            sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(st, 2, item.data(), static_cast<int>(item.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, "/tmp/bench-queue-target", -1, SQLITE_STATIC);
            if (sqlite3_step(st) != SQLITE_DONE) std::abort();
            sqlite3_reset(st);
            ++stored;
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        return stored;
    };
    insertAll(0, kWaiting, {});
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // The waiting keys in memory before the clock starts, as the queue's index is (it reads them at the
    // load).
    std::unordered_set<std::string> waiting;
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, "select uuid from tasks where status = 4", -1, &q, nullptr);
    while (sqlite3_step(q) == SQLITE_ROW)
        waiting.insert(reinterpret_cast<const char *>(sqlite3_column_text(q, 0)));
    sqlite3_finalize(q);
    const double c0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = SteadyClock::now();
    const int stored = insertAll(kWaiting, kNew, waiting);
    Run r{msSince(t0), 0, cpuMs(CLOCK_PROCESS_CPUTIME_ID) - c0, 0};
    // The log goes back into the file after the work, as the queue's does.
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    sqlite3_close(db);
    if (stored != kNew) std::abort();
    return r;
}

void printRuns(const char *what, const std::vector<double> &v, const char *unit) {
    std::printf("%-34s runs:", what);
    for (double x : v) std::printf(" %.1f", x);
    std::printf("  | min %.1f median %.1f max %.1f %s\n", benchproc::pct(v, 0), benchproc::median(v),
                benchproc::pct(v, 1), unit);
}

void queueBench(int rounds, const std::string &folder, int n) {
    const int kWaiting = n, kNew = n;
    std::printf("== queueing %d files while %d wait (download list), ms to commit and notify; load %.1f\n",
                kNew, kWaiting, benchproc::load1());
    std::vector<Run> ours, bare;
    int itemBytes = 0;  // known once the queue has written
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            ours.push_back(oursQueue(r, kWaiting, kNew));
            if (itemBytes == 0) itemBytes = queueItemBytes();
            bare.push_back(bareQueue(folder, r, kWaiting, kNew, itemBytes));
        } else {
            bare.push_back(bareQueue(folder, r, kWaiting, kNew, itemBytes));
            ours.push_back(oursQueue(r, kWaiting, kNew));
        }
    }
    std::printf("the queue's item: %d bytes a row (the plain side's the same)\n", itemBytes);
    const auto of = [](const std::vector<Run> &runs, double Run::*field) {
        std::vector<double> v;
        for (const Run &x : runs) v.push_back(x.*field);
        return v;
    };
    const auto perRun = [](const std::vector<double> &a, const std::vector<double> &b) {
        std::vector<double> v;  // each run against the plain run beside it
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) v.push_back(a[i] / b[i]);
        return v;
    };
    const std::vector<double> ms = of(ours, &Run::ms), bareMs = of(bare, &Run::ms), cpu = of(ours, &Run::cpu),
                              bareCpu = of(bare, &Run::cpu), gaps = of(ours, &Run::gap);
    printRuns("scheduler", ms, "ms");
    printRuns("ratio scheduler/plain, run by run", perRun(ms, bareMs), "x");
    printRuns("plain sqlite3", bareMs, "ms");
    printRuns("scheduler: process CPU", cpu, "ms");
    printRuns("plain sqlite3: process CPU", bareCpu, "ms");
    printRuns("scheduler: main thread's longest gap", gaps, "ms");
    printRuns("scheduler: main's CPU within one gap", of(ours, &Run::gapCpu), "ms");
    std::printf(
        "ratio scheduler/plain (medians) %.2f (limit 2.0), of CPU %.2f; longest gap %.1f ms (limit 16)\n\n",
        benchproc::median(ms) / benchproc::median(bareMs),
        benchproc::median(cpu) / benchproc::median(bareCpu), benchproc::pct(gaps, 1));
    printStallTraces();
}

// ---- scan ----

void makeTree(const QString &root) {
    for (int d = 0; d < 5000; ++d) {
        const QString dir = QStringLiteral("%1/up/g%2/d%3").arg(root).arg(d / 100).arg(d);
        QDir().mkpath(dir);
        for (int f = 0; f < 10; ++f) {
            QFile file(QStringLiteral("%1/f%2.txt").arg(dir).arg(f));
            if (!file.open(QIODevice::WriteOnly)) std::abort();
            file.write("x", f % 2);
        }
    }
}

Run oursScan(const QString &root) {
    auto folder = std::make_shared<QVTaskFolderInfo>();
    auto entry = std::make_shared<QVFileInfo>();
    entry->path = root + "/up/";
    entry->name = QStringLiteral("up");
    entry->isFolder = true;
    folder->transformFolderInfo(entry);
    auto *scan = new QVTransportScanDataManage(folder, QVNasPathInfo::sharePath(QStringLiteral("/share"), 1),
                                               std::make_shared<QVNasStorageService>());
    QVTaskFolderInfoPtr result;
    bool failed = false;
    QObject::connect(scan, &QVJob::result, [&, scan](qint64 code, const QString &) {
        result = scan->takeScannedFolder();
        failed = code != 0;
    });
    Watchdog dog;
    const auto t0 = SteadyClock::now();
    scan->start();
    spinUntil([&] { return result || failed; });
    Run r{msSince(t0), dog.worstMs()};
    if (!result || result->fileInfos.size() != 50000) std::abort();
    return r;
}

Run findScan(const QString &root) {
    const auto t0 = SteadyClock::now();
    const std::string cmd = "find '" + root.toStdString() + "/up' -printf '%p %s %T@\\n' > /dev/null";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return Run{msSince(t0), 0};
}

void scanBench(int rounds, const QString &root) {
    std::printf("== upload scan of 50,000 local files in 5,000 folders, ms\n");
    makeTree(root);
    std::vector<double> ours, bare, gaps;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            const Run o = oursScan(root);
            ours.push_back(o.ms);
            gaps.push_back(o.gap);
            bare.push_back(findScan(root).ms);
        } else {
            bare.push_back(findScan(root).ms);
            const Run o = oursScan(root);
            ours.push_back(o.ms);
            gaps.push_back(o.gap);
        }
    }
    printRuns("scan", ours, "ms");
    printRuns("find -printf", bare, "ms");
    printRuns("scan: main thread's longest gap", gaps, "ms");
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf(
        "ratio scan/find (medians) %.2f (limit 3.0); longest gap %.1f ms (limit 16); peak RSS %ld MiB\n\n",
        benchproc::median(ours) / benchproc::median(bare), benchproc::pct(gaps, 1), ru.ru_maxrss / 1024);
}

}  // namespace

int main(int argc, char **argv) {
    char tmpl[] = "/tmp/qv-bench-queue-XXXXXX";
    const char *home = mkdtemp(tmpl);
    if (home == nullptr) return 2;
    setenv("HOME", home, 1);
    setenv("XDG_CACHE_HOME", (std::string(home) + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    QCoreApplication app(argc, argv);
    plat::Log::setEnabled(false);
    startStallTrace();
    const int rounds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 6;
    std::vector<int> sizes(std::begin(kSizes), std::end(kSizes));
    if (const char *only = getenv("QV_BENCH_QUEUE_SIZES")) {
        sizes.clear();
        for (const QByteArray &part : QByteArray(only).split(','))
            if (const int n = part.trimmed().toInt(); n > 0) sizes.push_back(n);
    }
    for (int n : sizes) queueBench(rounds, home, n);
    if (!getenv("QV_BENCH_QUEUE_ONLY")) scanBench(std::max(2, rounds / 2), QString::fromUtf8(home));
    QDir(QString::fromUtf8(home)).removeRecursively();
    return 0;
}
