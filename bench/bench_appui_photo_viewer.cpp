// The photo viewer's own window on main: `ZRNewPhotoWidget` (offscreen, 1280 x 800, animations off) opening
// and flipping through 12 MP JPEGs served by the emulator's web server on loopback, beside curl plus a plain
// QImageReader decode of the same photo. Per run: open (or flip) to the first paint of the photo, the
// viewer's pause of 0.3 s not counted (it is set to 0; add it for what a user waits), and the main thread's
// longest gap (1 ms heartbeat timer) from the open to that paint. Miss: nothing cached (the viewer's cache
// emptied, the plain side fetching with curl); hit: the photo in the viewer's cache (the plain side reading
// the file curl wrote). Beside them a bare Qt viewer doing the same hops: curl and a QImageReader decode
// scaled to the window on a thread, the picture handed to main and shown by a QLabel in a window of the
// viewer's size; its longest main gap and the most CPU main spent between two beats are the anchor of the
// viewer's (run by run and of the medians), since on a loaded machine both gaps are mostly the
// scheduler's. The viewer and the bare viewer alternate which goes first; the load average is printed
// with every run. `bench_appui_photo_viewer [runs a side]` (default 8).
// `bench_appui_photo_viewer --memory`: the resident memory above the idle viewer while a 200-frame
// 1000 x 1000 GIF (made by ffmpeg) plays and while 12 MP photos are paged through, and the photo caches'
// growth on disk per photo viewed (scaled to 1,000), before and after the clean-up the program runs at start.
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "appkit/Animations.h"
#include "bench_heartbeat.h"
#include "bench_photo.h"
#include "bench_proc.h"
#include "photos/ZRNewPhotoWidget.h"
#include "photos/ZROnePageViewController.h"
#include "photos/logic/ZRPhotoDownloader.h"
#include "photos/logic/ZRPhotoFileStore.h"
#include "platform/Log.h"
#include "players/logic/ZRMediaViewers.h"
#include "web_server.h"

namespace {

using benchproc::rssMiB;

constexpr int kLimitMs = 60000;
constexpr int kPhotos = 4;

// With QV_STALL_TRACE set: a watchdog thread that takes a backtrace of main whenever main has not beaten
// for 12 ms (or as many ms as the variable says), printed at the end (addresses of the program itself:
// `addr2line -f -C -e`).
std::atomic<qint64> g_lastBeatNs{0};
std::atomic<bool> g_watch{false};
void *g_frames[256][48];
std::atomic<int> g_frameCounts[256];
std::atomic<int> g_traces{0};
pthread_t g_main;

void onStallSignal(int) {
    const int i = g_traces.load();
    if (i >= 256) return;
    g_frameCounts[i] = backtrace(g_frames[i], 48);
    g_traces = i + 1;
}

qint64 monoNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void startWatchdog() {
    const int ms = qEnvironmentVariableIntValue("QV_STALL_TRACE");
    const qint64 limitNs = (ms > 0 ? ms : 12) * qint64(1'000'000);
    g_main = pthread_self();
    signal(SIGUSR2, onStallSignal);
    std::thread([limitNs] {
        qint64 tracedBeat = -1;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const qint64 last = g_lastBeatNs.load();
            if (!g_watch || last == 0 || last == tracedBeat) continue;
            if (monoNs() - last > limitNs) {
                tracedBeat = last;
                pthread_kill(g_main, SIGUSR2);
            }
        }
    }).detach();
}

void printTraces() {
    for (int i = 0; i < g_traces.load(); ++i) {
        std::printf("---- stall %d\n", i);
        char **names = backtrace_symbols(g_frames[i], g_frameCounts[i]);
        for (int k = 0; k < g_frameCounts[i]; ++k) std::printf("  %s\n", names[k]);
        free(names);
    }
}

// The longest gap between beats of a 1 ms timer on main while it runs.
struct Photos final : ZRNewPhotoVCDelegate {
    QList<ZRFileModelPtr> models;
    int64_t numberOfPhotosInNewShowVC(ZRNewPhotoController *) override { return models.size(); }
    ZRFileModelPtr newShowVCFileModelForIndex(ZRNewPhotoController *, int64_t i) override {
        return i >= 0 && i < models.size() ? models[i] : nullptr;
    }
};

// Notes the first paint of a page that shows the awaited photo.
class PaintWatch final : public QObject {
  public:
    QString awaited;
    bool painted = false;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Paint || m_inside || painted) return false;
        auto *page = qobject_cast<ZROnePageViewController *>(watched);
        if (!page || page->originImg().isNull() || !page->pageFileModel() ||
            page->pageFileModel()->storageName != awaited)
            return false;
        m_inside = true;
        static_cast<QObject *>(page)->event(event);  // painted here, so that the time taken counts
        m_inside = false;
        painted = true;
        return true;
    }

  private:
    bool m_inside = false;
};

struct Run {
    double ms = 0, gapMs = 0, busyMs = 0, mainCpuMs = 0;
    bool ok = false;
};

// The bare viewer's window: a QLabel that notes its first paint with a picture.
class BareLabel final : public QLabel {
  public:
    bool painted = false;

  protected:
    void paintEvent(QPaintEvent *e) override {
        QLabel::paintEvent(e);
        if (!pixmap().isNull()) painted = true;
    }
};

// curl (unless a hit) and a decode scaled to the window on a thread, the picture shown by the label on main.
Run bareRun(BareLabel &label, const QString &url, const QString &file, bool hit, Heartbeat &beat) {
    label.clear();
    label.painted = false;
    QApplication::processEvents();
    Run r;
    std::atomic<bool> failed{false};
    const QSize fit = label.size() * label.devicePixelRatioF();
    QElapsedTimer t;
    beat.start();
    const double cpu0 = Heartbeat::threadCpuMs();
    t.start();
    std::thread worker([&, hit] {
        if (!hit) {
            QFile::remove(file);
            if (benchproc::spawn_tool({"curl", "-s", "-f", "-o", file.toStdString(), url.toStdString()}).rc !=
                0) {
                failed = true;
                return;
            }
        }
        QImageReader reader(file);
        reader.setAllocationLimit(0);
        reader.setScaledSize(reader.size().scaled(fit, Qt::KeepAspectRatio));
        QImage img = reader.read();
        if (img.isNull()) {
            failed = true;
            return;
        }
        img.setDevicePixelRatio(label.devicePixelRatioF());
        QMetaObject::invokeMethod(
            &label, [&label, img] { label.setPixmap(QPixmap::fromImage(img)); }, Qt::QueuedConnection);
    });
    benchproc::spinUntil([&] { return label.painted || failed; }, benchproc::Spin::Idle, kLimitMs);
    r.ms = double(t.nsecsElapsed()) / 1e6;
    r.mainCpuMs = Heartbeat::threadCpuMs() - cpu0;
    beat.stop();
    r.gapMs = beat.worstMs();
    r.busyMs = beat.worstBusyMs();
    worker.join();
    r.ok = label.painted;
    return r;
}

Run plainOf(const QString &url, const QString &file, bool hit) {
    const benchphoto::PlainRun p = benchphoto::plainRun(url, file, hit);
    Run r;
    r.ms = p.ms;
    r.ok = p.ok;
    return r;
}

void dropCache(const ZRFileModelPtr &m) {
    for (int64_t type : {ZRPhotoTypeOrigin, ZRPhotoTypeSmall})
        QFile::remove(ZRPhotoFileStore::cacheDirPathForPhotoType(type) + QLatin1Char('/') + m->storageName);
}

// Opens the viewer at photo 0 (`flip` false) or flips from the photo shown to the next (true).
Run viewerRun(ZRNewPhotoWidget &viewer, Photos &photos, PaintWatch &watch, bool hit, bool flip,
              Heartbeat &beat) {
    const int64_t target = flip ? viewer.currentShowIndex() + 1 : 0;
    if (!hit) dropCache(photos.models[target]);
    watch.awaited = photos.models[target]->storageName;
    watch.painted = false;
    Run r;
    QElapsedTimer t;
    g_watch = true;
    beat.start();
    const double cpu0 = Heartbeat::threadCpuMs();
    t.start();
    if (flip)
        viewer.goNext();
    else
        viewer.showWithIndex(0);
    benchproc::spinUntil(
        [&] {
            return watch.painted ||
                   (viewer.currentPage()->didLoad() && viewer.currentPage()->showsFailureImage());
        },
        benchproc::Spin::Idle, kLimitMs);
    r.ms = double(t.nsecsElapsed()) / 1e6;
    r.mainCpuMs = Heartbeat::threadCpuMs() - cpu0;
    r.gapMs = beat.stopMs();
    r.busyMs = beat.worstBusyMs();
    g_watch = false;
    r.ok = watch.painted;
    return r;
}

// The most resident memory seen (sampled every 20 ms) until `done`.
double peakRssUntil(const std::function<bool()> &done, int limitMs) {
    double peak = rssMiB();
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        peak = std::max(peak, rssMiB());
    }
    return peak;
}

int memoryFigures(ZRNewPhotoWidget &viewer, Photos &photos, const QString &gifFile) {
    const QString make =
        QStringLiteral("ffmpeg -v error -f lavfi -i testsrc=size=1000x1000:rate=20 -frames:v 200 -y '%1'")
            .arg(gifFile);
    if (std::system(make.toUtf8().constData()) != 0 || !QFile::exists(gifFile)) {
        std::fprintf(stderr, "bench_appui_photo_viewer: ffmpeg did not make the GIF\n");
        return 1;
    }
    auto gif = std::make_shared<ZRFileModel>();
    gif->path = gifFile;
    gif->name = QStringLiteral("long.gif");
    gif->fileType = ZRFileModelPhoto;
    gif->storageName = QStringLiteral("bench-gif");
    QApplication::processEvents();
    const double idle = rssMiB();
    // The GIF alone in the viewer, played for three seconds.
    photos.models.prepend(gif);
    viewer.showWithIndex(0);
    ZROnePageViewController *page = viewer.currentPage();
    benchproc::spinUntil([&] { return page->didLoad(); }, benchproc::Spin::Idle, kLimitMs);
    QElapsedTimer playing;
    playing.start();
    const double gifPeak = peakRssUntil([&] { return playing.elapsed() > 3000; }, 4000);
    std::printf(
        "GIF 200 frames 1000 x 1000 (%lld bytes): %s, frame %d after 3 s; resident above idle at most "
        "%.1f MiB (target 128)\n",
        (long long)QFileInfo(gifFile).size(), page->isGIF() ? "animated" : "NOT animated",
        page->gifFrameIndex(), gifPeak - idle);
    photos.models.removeFirst();
    // 12 MP photos paged through: at most the two pages' pictures are held.
    const uint64_t diskBefore = ZRPhotoFileStore::sharePhotoManager().getSize();
    double pagesPeak = 0;
    for (int i = 0; i < kPhotos; ++i) {
        dropCache(photos.models[i]);
        if (i == 0)
            viewer.showWithIndex(0);
        else
            viewer.goNext();
        pagesPeak = std::max(pagesPeak, peakRssUntil(
                                            [&] {
                                                return viewer.currentPage()->didLoad() &&
                                                       !viewer.currentPage()->originImg().isNull();
                                            },
                                            kLimitMs));
    }
    QApplication::processEvents();
    const double after = rssMiB();
    std::printf(
        "12 MP photos paged through (%d): resident above idle at most %.1f MiB while paging, %.1f MiB "
        "after (one picture is 45.8 MiB decoded)\n",
        kPhotos, pagesPeak - idle, after - idle);
    // Disk: what each photo viewed added to the caches, and the clean-up at start.
    uint64_t diskAfter = 0;
    benchproc::spinUntil(
        [&] {
            // The small thumbnails follow the hand-over.
            QDir small(ZRPhotoFileStore::cacheDirPathForPhotoType(ZRPhotoTypeSmall));
            return small.entryList(QDir::Files).size() >= kPhotos;
        },
        benchproc::Spin::Idle, kLimitMs);
    diskAfter = ZRPhotoFileStore::sharePhotoManager().getSize();
    const double perPhoto = double(diskAfter - diskBefore) / kPhotos;
    std::printf(
        "disk: %.2f MiB per 12 MP photo viewed, %.0f MiB per 1,000 (same photos); the clean-up at start "
        "keeps the caches to 512 MiB and a week\n",
        perPhoto / 1048576.0, perPhoto * 1000 / 1048576.0);
    bool cleaned = false;
    ZRPhotoFileStore::sharePhotoManager().deleteOldFiles(7 * 24 * 3600, int64_t(perPhoto * 2.5),
                                                         [&] { cleaned = true; });
    benchproc::spinUntil([&] { return cleaned; }, benchproc::Spin::Idle, kLimitMs);
    std::printf("clean-up with a cap of 2.5 photos: %.2f MiB left (was %.2f)\n",
                ZRPhotoFileStore::sharePhotoManager().getSize() / 1048576.0, diskAfter / 1048576.0);
    return 0;
}

void report(const char *what, const std::vector<Run> &viewer, const std::vector<Run> &plain,
            const std::vector<Run> &bare) {
    std::vector<double> a, b, gaps, busy, bareGaps, bareBusy, gapRatio, busyRatio;
    for (const Run &r : viewer) a.push_back(r.ms), gaps.push_back(r.gapMs), busy.push_back(r.busyMs);
    for (const Run &r : plain) b.push_back(r.ms);
    for (size_t i = 0; i < bare.size(); ++i) {
        bareGaps.push_back(bare[i].gapMs);
        bareBusy.push_back(bare[i].busyMs);
        gapRatio.push_back(viewer[i].gapMs / std::max(0.1, bare[i].gapMs));
        busyRatio.push_back(viewer[i].busyMs / std::max(0.1, bare[i].busyMs));
    }
    benchproc::printSpread((std::string(what) + " viewer").c_str(), a, "ms");
    benchproc::printSpread((std::string(what) + " plain curl+QImageReader").c_str(), b, "ms");
    benchproc::printSpread((std::string(what) + " viewer longest main gap").c_str(), gaps, "ms");
    benchproc::printSpread((std::string(what) + " bare Qt viewer longest main gap").c_str(), bareGaps, "ms");
    benchproc::printSpread((std::string(what) + " viewer most main CPU between beats").c_str(), busy, "ms");
    benchproc::printSpread((std::string(what) + " bare Qt viewer most main CPU between beats").c_str(),
                           bareBusy, "ms");
    benchproc::printSpread((std::string(what) + " gap ratio viewer/bare, run by run").c_str(), gapRatio);
    const double va = benchproc::stats(a).median, pb = benchproc::stats(b).median;
    std::printf(
        "%s: viewer/plain (medians) %.2f at pause 0, %.2f with the 0.3 s pause (target 1.2 plus the "
        "pause); longest main gap %.1f ms (max of the runs; target 16), median %.1f against the bare "
        "viewer's %.1f (%.2fx); most CPU between beats median %.1f ms against %.1f (%.2fx)\n",
        what, va / pb, (va + 300) / pb, benchproc::stats(gaps).max, benchproc::stats(gaps).median,
        benchproc::stats(bareGaps).median,
        benchproc::stats(gaps).median / std::max(0.1, benchproc::stats(bareGaps).median),
        benchproc::stats(busy).median, benchproc::stats(bareBusy).median,
        benchproc::stats(busy).median / std::max(0.1, benchproc::stats(bareBusy).median));
}

}  // namespace

int main(int argc, char **argv) {
    const bool memory = argc > 1 && std::strcmp(argv[1], "--memory") == 0;
    const int runs = argc > 1 && !memory ? std::max(1, std::atoi(argv[1])) : 8;
    if (!benchproc::have_program("curl")) {
        std::fprintf(stderr, "bench_appui_photo_viewer: curl missing\n");
        return 1;
    }
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    plat::Log::setEnabled(false);  // the figures alone on the output
    appkit::Animations::setEnabled(false);
    ZROnePageViewController::setDecodePauseMs(0);
    const QString root = home.path() + "/dev";
    QDir().mkpath(root + "/photos");
    qint64 bytes = 0;
    for (int i = 0; i < kPhotos; ++i) {
        const QByteArray photo = benchphoto::bigJpeg(7 + i, (7 + i) * 40);
        bytes = photo.size();
        QFile f(root + QStringLiteral("/photos/big%1.jpg").arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(photo) != photo.size()) return 1;
    }
    qvemu::WebServer server(root.toStdString(), "127.0.0.1", 0);
    if (!server.start()) {
        std::fprintf(stderr, "bench_appui_photo_viewer: the web server did not start\n");
        return 1;
    }
    constexpr int64_t kToken = 4242;
    Photos photos;
    QStringList urls;
    for (int i = 0; i < kPhotos; ++i) {
        const std::string escaped = "photos/big" + std::to_string(i) + ".jpg";
        urls << QStringLiteral("http://127.0.0.1:%1/0/%2?KID=%3&ssig=%4")
                    .arg(server.port())
                    .arg(QString::fromStdString(escaped))
                    .arg(kToken)
                    .arg(QString::fromStdString(qvemu::WebServer::signature(kToken, 0, escaped)));
        auto model = std::make_shared<ZRFileModel>();
        model->path = urls.last();
        model->name = QStringLiteral("big%1.jpg").arg(i);
        model->fileType = ZRFileModelPhoto;
        model->storageName = QStringLiteral("bench-big-%1").arg(i);
        photos.models << model;
    }
    const QString plainFile = home.path() + "/plain.jpg";
    const QString bareFile = home.path() + "/bare.jpg";

    ZRNewPhotoWidget viewer;
    viewer.setPhotoVCDelegate(&photos, nullptr);
    viewer.resize(1280, 800);
    viewer.show();
    PaintWatch watch;
    for (ZROnePageViewController *page : viewer.findChildren<ZROnePageViewController *>())
        page->installEventFilter(&watch);

    if (memory) return memoryFigures(viewer, photos, home.path() + "/long.gif");
    BareLabel bare;
    bare.setAlignment(Qt::AlignCenter);
    QPalette pal = bare.palette();
    pal.setColor(QPalette::Window, QColor(20, 20, 20));
    bare.setPalette(pal);
    bare.setAutoFillBackground(true);
    bare.resize(1280, 800);
    bare.show();
    const bool trace = qEnvironmentVariableIsSet("QV_STALL_TRACE");
    if (trace) startWatchdog();
    Heartbeat beat;
    beat.setOnBeat([] { g_lastBeatNs = monoNs(); });  // the stall watchdog's sign of life
    // One untimed run a side: the connection pool, the image plugins and the pool threads are warm.
    if (!viewerRun(viewer, photos, watch, false, false, beat).ok || !plainOf(urls[0], plainFile, false).ok ||
        !bareRun(bare, urls[0], bareFile, false, beat).ok) {
        std::fprintf(stderr, "bench_appui_photo_viewer: a warm-up run did not show the photo\n");
        return 1;
    }
    std::printf("12 MP JPEG (%lld bytes), viewer 1280 x 800, %d runs a side, sides alternating; load %.1f\n",
                (long long)bytes, runs, benchproc::loadAverage1());
    for (bool hit : {false, true}) {
        for (bool flip : {false, true}) {
            std::vector<Run> viewerRuns, plainRuns, bareRuns;
            for (int i = 0; i < runs; ++i) {
                // A flip goes from photo 0 to 1, 1 to 2, ...; it starts again at 0 once at the end.
                if (flip && viewer.currentShowIndex() + 1 >= kPhotos) {
                    if (!viewerRun(viewer, photos, watch, true, false, beat).ok) return 1;
                }
                Run a, c;
                if (i % 2 == 0) {
                    a = viewerRun(viewer, photos, watch, hit, flip, beat);
                    c = bareRun(bare, urls[i % kPhotos], bareFile, hit, beat);
                } else {
                    c = bareRun(bare, urls[i % kPhotos], bareFile, hit, beat);
                    a = viewerRun(viewer, photos, watch, hit, flip, beat);
                }
                const Run b = plainOf(urls[0], plainFile, hit);
                if (!a.ok || !b.ok || !c.ok) {
                    std::fprintf(stderr, "bench_appui_photo_viewer: run %d did not show the photo\n", i + 1);
                    return 1;
                }
                std::printf(
                    "%s %s run %2d  viewer %8.1f ms gap %5.1f ms busy %5.1f ms main CPU %5.1f ms | bare Qt "
                    "viewer %8.1f ms gap %5.1f ms busy %5.1f ms | plain %8.1f ms | load %.1f\n",
                    hit ? "hit " : "miss", flip ? "flip" : "open", i + 1, a.ms, a.gapMs, a.busyMs,
                    a.mainCpuMs, c.ms, c.gapMs, c.busyMs, b.ms, benchproc::loadAverage1());
                std::fflush(stdout);
                viewerRuns.push_back(a);
                plainRuns.push_back(b);
                bareRuns.push_back(c);
            }
            const std::string what = std::string(hit ? "hit" : "miss") + (flip ? " flip" : " open");
            report(what.c_str(), viewerRuns, plainRuns, bareRuns);
        }
    }
    if (trace) printTraces();
    return 0;
}
