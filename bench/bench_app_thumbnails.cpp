// Filling the thumbnails of the rows in view through the thumbnail queue beside curl: N picture rows
// (default 40, the rows a list window shows) whose "&THUMBNAIL=small" answers come from the emulator's web
// server on loopback (signed addresses). The queue's side asks for all N at once, as the file list does when
// its rows come into view, and waits until every one is in the cache folder; the plain side is one
// `curl --parallel --parallel-max 10` process fetching the same addresses. Per run: the wall time, the
// requests the server saw and the most it answered at once. Sides alternate, first the queue.
// `bench_app_thumbnails [runs a side] [rows]` (defaults 10, 40).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_proc.h"
#include "photos/logic/QVNasImageDownLibrary.h"
#include "photos/logic/QVRemoteImgListOperator.h"
#include "platform/Log.h"
#include "web_server.h"

namespace {

// Upper bound for the wait in queueRun. A run that reaches it ends with answers outstanding and so
// comes back with ok false.
constexpr int kLimitMs = 60000;

// One timed fetch of the whole set, by either side. The defaults describe a failed run, so ok has
// to be earned by the side that fills it.
struct Run {
    double ms = 0;
    uint64_t requests = 0;
    int peak = 0;
    bool ok = false;
};

// Both sides share one server and its counters run on, so each side calls this before its first
// request. Otherwise a run would also report the requests and the peak of the run before it.
void resetCounters(qvemu::WebServer &server) {
    server.requests = 0;
    server.thumbnails = 0;
    server.peak_in_flight = 0;
}

Run queueRun(qvemu::WebServer &server, const QStringList &urls) {
    const QString folder = QVNasImageDownLibrary::cacheFolder(1);
    // Emptying the folder makes each run start without the thumbnails the last one stored, which
    // could otherwise be answered from disk.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    resetCounters(server);
    Run r;
    // Declared outside the block below because the callbacks hold them by reference: they outlive
    // the queue.
    int done = 0, ok = 0;
    QElapsedTimer t;
    t.start();
    {
        QVRemoteImgListOperator queue;
        for (int i = 0; i < urls.size(); ++i) {
            auto info = std::make_shared<QVNasImageDownInfo>();
            info->imagePath = urls[i];
            info->type = 1;
            info->cacheName = QStringLiteral("bench-%1").arg(i);
            info->imageShowRow = i;
            queue.getRemoteImgByInfo(info, [&](const QVNasImageDownInfoPtr &, float p) {
                // A value strictly between 0 and 1 is progress and is skipped. Anything else ends
                // the row, but just exactly 1 counts as fetched: 0.5 changes nothing, 1.0 raises
                // both counters, and 0 or a negative value raises done alone.
                if (p > 0.0f && p < 1.0f) return;
                ++done;
                ok += p == 1.0f;
            });
        }
        benchproc::spinUntil([&] { return done == urls.size(); }, benchproc::Spin::Busy, kLimitMs);
        // Read before the block closes, so the time includes building the queue but not tearing it
        // down.
        r.ms = double(t.nsecsElapsed()) / 1e6;
    }
    // Holds for a timeout as well as for failed rows: with 40 addresses and 39 successes the run
    // is not ok.
    r.ok = ok == urls.size();
    r.requests = server.requests.load();
    r.peak = server.peak_in_flight.load();
    return r;
}

Run curlRun(qvemu::WebServer &server, const QString &config, const QString &outDir) {
    // Recreated empty before the process starts, since curl does not make missing output folders
    // unless told to.
    QDir(outDir).removeRecursively();
    QDir().mkpath(outDir);
    resetCounters(server);
    // The addresses and output names come from the config file. With -f an HTTP error status is a
    // failed transfer instead of a saved error page.
    const benchproc::Sample s = benchproc::run_tool({"curl", "-s", "--no-progress-meter", "-f", "--parallel",
                                                     "--parallel-max", "10", "-K", config.toStdString()});
    Run r;
    r.ms = s.wall * 1000;
    r.ok = s.rc == 0;
    r.requests = server.requests.load();
    r.peak = server.peak_in_flight.load();
    return r;
}

void printSide(const char *what, const std::vector<Run> &v) {
    std::vector<double> ms, peak, req;
    for (const Run &r : v) {
        ms.push_back(r.ms);
        peak.push_back(r.peak);
        req.push_back(double(r.requests));
    }
    benchproc::printSpread(what, ms, "ms");
    benchproc::printSpread((std::string(what) + " requests").c_str(), req);
    benchproc::printSpread((std::string(what) + " server concurrency").c_str(), peak);
}

}  // namespace

int main(int argc, char **argv) {
    // Both arguments are held to at least 1; text that is no number gives 0 from atoi and so
    // becomes 1. The medians then have a value to work on and the division by rows is never by
    // zero.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int rows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;
    if (!benchproc::have_program("curl")) {
        std::fprintf(stderr, "bench_app_thumbnails: curl missing\n");
        return 1;
    }
    QTemporaryDir home;
    // Set before the application object and the first cacheFolder call, so that paths taken from
    // these variables fall inside the temporary home, which is deleted at exit.
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    QCoreApplication app(argc, argv);
    plat::Log::setEnabled(false);  // the figures alone on the output
    const QString root = home.path() + "/dev";
    QDir().mkpath(root + "/photos");
    // Port 0 lets the system choose a free one; the addresses below take it from server.port().
    qvemu::WebServer server(root.toStdString(), "127.0.0.1", 0);
    if (!server.start()) {
        std::fprintf(stderr, "bench_app_thumbnails: the web server did not start\n");
        return 1;
    }
    constexpr int64_t kToken = 4242;
    QStringList urls;
    const QString config = home.path() + "/curl.cfg";
    const QString outDir = home.path() + "/curl-out";
    QFile cfg(config);
    if (!cfg.open(QIODevice::WriteOnly)) return 1;
    QTextStream cfgOut(&cfg);
    for (int i = 0; i < rows; ++i) {
        // The same string goes into the address and into the signature, so the two must stay
        // identical. Row 0 gives photos/p0.jpg, which has no character that needs escaping.
        const std::string escaped = "photos/p" + std::to_string(i) + ".jpg";
        QFile f(root + "/photos/p" + QString::number(i) + ".jpg");
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write("not read: the thumbnail is generated");
        const QString url = QStringLiteral("http://127.0.0.1:%1/0/%2?KID=%3&ssig=%4&THUMBNAIL=small")
                                .arg(server.port())
                                .arg(QString::fromStdString(escaped))
                                .arg(kToken)
                                .arg(QString::fromStdString(qvemu::WebServer::signature(kToken, 0, escaped)));
        urls << url;
        // One url and output pair per row, so curl fetches the same signed addresses that the
        // queue gets.
        cfgOut << "url = \"" << url << "\"\noutput = \"" << outDir << "/p" << i << ".jpg\"\n";
    }
    // The stream keeps its own buffer, so it is flushed before the file closes; curl must find
    // every pair when it reads the config.
    cfgOut.flush();
    cfg.close();

    // One untimed run a side.
    if (!queueRun(server, urls).ok || !curlRun(server, config, outDir).ok) {
        std::fprintf(stderr, "bench_app_thumbnails: a warm-up run did not fetch every thumbnail\n");
        return 1;
    }
    std::printf("%d thumbnails, %d runs a side, sides alternating\n", rows, runs);
    std::vector<Run> queue, plain;
    for (int i = 0; i < runs; ++i) {
        const Run a = queueRun(server, urls);
        const Run b = curlRun(server, config, outDir);
        // One incomplete run ends the benchmark, because its time would cover fewer thumbnails and
        // distort the medians.
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "bench_app_thumbnails: run %d did not fetch every thumbnail\n", i + 1);
            return 1;
        }
        std::printf(
            "run %2d  queue %7.1f ms %3llu requests peak %2d | curl %7.1f ms %3llu requests peak %2d\n",
            i + 1, a.ms, (unsigned long long)a.requests, a.peak, b.ms, (unsigned long long)b.requests,
            b.peak);
        std::fflush(stdout);
        queue.push_back(a);
        plain.push_back(b);
    }
    printSide("queue", queue);
    printSide("curl --parallel-max 10", plain);
    std::vector<double> a, b, ra;
    // The greatest peak over all queue runs, not a median, so a single run above the target shows.
    int peak = 0;
    for (const Run &r : queue)
        a.push_back(r.ms), ra.push_back(double(r.requests)), peak = std::max(peak, r.peak);
    for (const Run &r : plain) b.push_back(r.ms);
    // A median of 44 requests for 40 rows prints 1.10 per row. The targets are printed for the
    // reader alone: missing one does not change the exit code.
    std::printf(
        "ratio of the medians (queue/curl) %.2f (target 1.3); requests per row %.2f (target 1.1); "
        "the queue's greatest server concurrency %d (target 10)\n",
        benchproc::stats(a).median / benchproc::stats(b).median, benchproc::stats(ra).median / rows, peak);
    return 0;
}
