// Opening a 12 MP JPEG in the photo viewer's road beside curl and a plain QImageReader: the photo served by
// the emulator's web server on loopback (a signed address). The viewer's side is the photo downloader (the
// disk cache when the photo is there, else HTTP) and the decode off main as the photo page does it; the
// plain side is a curl process writing the file and a QImageReader decode of it. Miss: no cached copy;
// hit: the photo cached (by the viewer) or on disk (plain). Per run: open to the decoded picture on main,
// the viewer's pause of 0.3 s not counted (add it for what a user waits), and the main thread's longest gap
// (1 ms heartbeat timer) while the viewer's side runs; main waits idle, as the program does, so that the
// decode thread has its core. Sides alternate, first the viewer.
// `bench_app_photos [runs a side]` (default 10).
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_heartbeat.h"
#include "bench_photo.h"
#include "bench_proc.h"
#include "photos/logic/PhotoDecode.h"
#include "photos/logic/ZRPhotoDownloader.h"
#include "photos/logic/ZRPhotoFileStore.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "web_server.h"

namespace {

constexpr int kLimitMs = 60000;

// The longest gap between beats of a 1 ms timer on main while it runs.
struct Run {
    double ms = 0, gapMs = 0;
    bool ok = false;
};

Run plainOf(const QString &url, const QString &file, bool hit) {
    const benchphoto::PlainRun p = benchphoto::plainRun(url, file, hit);
    Run r;
    r.ms = p.ms;
    r.ok = p.ok;
    return r;
}

Run viewerRun(const ZRFileModelPtr &model, bool hit, Heartbeat &beat) {
    if (!hit)
        QFile::remove(ZRPhotoFileStore::cacheDirPathForPhotoType(0) + QLatin1Char('/') + model->storageName);
    ZRPhotoDownloader downloader;
    Run r;
    bool done = false;
    QElapsedTimer t;
    beat.start();
    t.start();
    downloader.downLoadImageWithModel(model, {}, [&](QByteArray data, std::optional<ZRDownloadError> error) {
        if (error || data.isEmpty()) {
            done = true;
            return;
        }
        // As the page does: decoded off main, handed over whole.
        plat::WorkPool::global().async([&done, &r, &t, data] {
            DecodedPhoto photo = decodePhoto(data);
            plat::MainQueue::post([&done, &r, &t, photo = std::move(photo)] {
                r.ok = !photo.image.isNull();
                r.ms = double(t.nsecsElapsed()) / 1e6;
                done = true;
            });
        });
    });
    benchproc::spinUntil([&] { return done; }, benchproc::Spin::Idle, kLimitMs);
    r.gapMs = beat.stopMs();
    return r;
}

void printSide(const char *what, const std::vector<Run> &v) {
    std::vector<double> ms, gap;
    for (const Run &r : v) {
        ms.push_back(r.ms);
        gap.push_back(r.gapMs);
    }
    benchproc::printSpread(what, ms, "ms");
    if (gap.front() > 0) benchproc::printSpread((std::string(what) + " longest main gap").c_str(), gap, "ms");
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (!benchproc::have_program("curl")) {
        std::fprintf(stderr, "bench_app_photos: curl missing\n");
        return 1;
    }
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    QCoreApplication app(argc, argv);
    plat::Log::setEnabled(false);  // the figures alone on the output
    const QString root = home.path() + "/dev";
    QDir().mkpath(root + "/photos");
    const QByteArray photo = benchphoto::bigJpeg(7);
    {
        QFile f(root + "/photos/big.jpg");
        if (!f.open(QIODevice::WriteOnly) || f.write(photo) != photo.size()) return 1;
    }
    qvemu::WebServer server(root.toStdString(), "127.0.0.1", 0);
    if (!server.start()) {
        std::fprintf(stderr, "bench_app_photos: the web server did not start\n");
        return 1;
    }
    constexpr int64_t kToken = 4242;
    const std::string escaped = "photos/big.jpg";
    const QString url = QStringLiteral("http://127.0.0.1:%1/0/%2?KID=%3&ssig=%4")
                            .arg(server.port())
                            .arg(QString::fromStdString(escaped))
                            .arg(kToken)
                            .arg(QString::fromStdString(qvemu::WebServer::signature(kToken, 0, escaped)));
    auto model = std::make_shared<ZRFileModel>();
    model->path = url;
    model->name = QStringLiteral("big.jpg");
    model->fileType = ZRFileModelPhoto;
    model->storageName = QStringLiteral("bench-big");
    const QString plainFile = home.path() + "/plain.jpg";

    Heartbeat beat;
    // One untimed run a side: the connection pool, the image plugins and the pool threads are warm.
    if (!viewerRun(model, false, beat).ok || !plainOf(url, plainFile, false).ok) {
        std::fprintf(stderr, "bench_app_photos: a warm-up run did not decode the photo\n");
        return 1;
    }
    std::printf("12 MP JPEG (%lld bytes), %d runs a side, sides alternating\n", (long long)photo.size(),
                runs);
    for (bool hit : {false, true}) {
        std::vector<Run> viewer, plain;
        for (int i = 0; i < runs; ++i) {
            const Run a = viewerRun(model, hit, beat);
            const Run b = plainOf(url, plainFile, hit);
            if (!a.ok || !b.ok) {
                std::fprintf(stderr, "bench_app_photos: run %d did not decode the photo\n", i + 1);
                return 1;
            }
            std::printf("%s run %2d  viewer %8.1f ms gap %5.1f ms | plain %8.1f ms\n", hit ? "hit " : "miss",
                        i + 1, a.ms, a.gapMs, b.ms);
            std::fflush(stdout);
            viewer.push_back(a);
            plain.push_back(b);
        }
        printSide(hit ? "hit viewer" : "miss viewer", viewer);
        printSide(hit ? "hit plain curl+QImageReader" : "miss plain curl+QImageReader", plain);
        std::vector<double> a, b, gaps;
        for (const Run &r : viewer) a.push_back(r.ms), gaps.push_back(r.gapMs);
        for (const Run &r : plain) b.push_back(r.ms);
        const double ratio = benchproc::stats(a).median / benchproc::stats(b).median;
        std::printf(
            "%s: ratio of the medians (viewer/plain) %.2f at pause 0 (target 1.2), %.2f with the 0.3 s "
            "pause; viewer's longest gap median %.1f ms (target 16)\n",
            hit ? "hit" : "miss", ratio, (benchproc::stats(a).median + 300) / benchproc::stats(b).median,
            benchproc::stats(gaps).median);
    }
    return 0;
}
