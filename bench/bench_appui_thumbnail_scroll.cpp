// A list of 2,000 picture rows in an offscreen table wired as the file lists wire thumbnails: every start or
// stop of scrolling drops the outstanding requests; when scrolling has settled the rows in view ask for
// theirs; while it is still, a row the table paints asks too. The thumbnails come through the program's
// thumbnail library from the emulator's web server on loopback ("&THUMBNAIL=small", signed addresses).
// A scripted scroll (a step every 16 ms) goes from the top through several stops; at the top and at each
// stop the 40 rows in view fill. Per run: each fill's time (from the settle to the last of the 40 rows
// showing its picture) beside one `curl --parallel --parallel-max 10` process fetching the same 40
// addresses; the requests the server saw against the rows that needed one; the most it answered at once;
// the main thread's longest gap (1 ms heartbeat); the resident memory after the scroll against before it.
// Sides alternate, first the list. A bare-Qt side scrolls the same script through a plain QTableView whose
// model paints the same thumbnails from files fetched beforehand (read on paint, QPixmapCache): its longest
// gap and the main thread's CPU beside ours. `bench_appui_thumbnail_scroll [runs a side]` (default 5);
// QV_BENCH_DETAIL set: the rows that asked and the longest gap of each stop.
#include <time.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "bench_heartbeat.h"
#include "bench_proc.h"
#include "files/QVFileThumbnails.h"
#include "model/QVFileInfo.h"
#include "photos/logic/QVNasImageDownLibrary.h"
#include "photos/logic/QVRemoteImgListOperator.h"
#include "platform/Log.h"
#include "views/QVRefreshTableView.h"
#include "web_server.h"

namespace {

using benchproc::rssMiB;

constexpr int kRows = 2000;
constexpr int kVisible = 40;
constexpr int kRowHeight = 24;
constexpr int kLimitMs = 60000;
// The rows at the top of the view at each stop of the script (the first is the list as it opens).
const int kStops[] = {0, 300, 310, 900, 1500, 1960};

// CPU time of the calling thread, ms.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The list: one name column whose picture is the row's thumbnail once it is in the cache.
class PictureRows final : public QAbstractTableModel, public QVRefreshTableViewDelegate {
  public:
    PictureRows(const QStringList &urls, QTableView *&table) : m_table(table) {
        for (int i = 0; i < urls.size(); ++i) {
            auto e = std::make_shared<QVFileInfo>();
            e->name = QStringLiteral("p%1.jpg").arg(i);
            e->type = 3;
            e->setCacheName(QStringLiteral("scroll-%1").arg(i));
            e->setThumbnail_path(QVNasImageDownLibrary::cacheFolder(1) + QStringLiteral("/scroll-%1").arg(i));
            m_entries.push_back(e);
        }
        m_urls = urls;
    }
    int rowCount(const QModelIndex &p) const override { return p.isValid() ? 0 : int(m_entries.size()); }
    int columnCount(const QModelIndex &p) const override { return p.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex &index, int role) const override {
        QVFileInfo &e = *m_entries[size_t(index.row())];
        if (role == Qt::DisplayRole) return e.name;
        if (role != Qt::DecorationRole) return {};
        auto *self = const_cast<PictureRows *>(this);
        // While the list is still, a row that is painted without its picture asks for it (once; whether
        // its file is in the cache already is looked at on a worker).
        const int row = index.row();
        if (!m_scrolling && !QVFileThumbnails::isDecoded(e) && self->m_asked.insert(row).second)
            self->askIfMissing({row});
        // Kept by the thumbnails while the file is not there: it may run after this list went.
        return QVFileThumbnails::shared().pixmapFor(e, [self = QPointer<PictureRows>(self), row] {
            if (self) self->dataChanged(self->index(row, 0), self->index(row, 0), {Qt::DecorationRole});
        });
    }
    void setTableViewIsScrollAnimated(bool scrolling, const QRectF &) override {
        QVNasImageDownLibrary::shareImageDownloadLibrary().closeRemoveAllRequest();
        m_scrolling = scrolling;
        m_asked.clear();
        if (scrolling) return;
        ++settles;
        settledAt.restart();
        const int first = m_table->rowAt(0);
        int last = m_table->rowAt(m_table->viewport()->height() - 1);
        if (last < 0) last = rowCount({}) - 1;
        QList<int> rows;
        for (int r = first; r >= 0 && r <= last; ++r)
            if (!QVFileThumbnails::isDecoded(*m_entries[size_t(r)]) && m_asked.insert(r).second)
                rows.append(r);
        askIfMissing(rows);
    }
    // The rows among `rows` without a file in the cache ask for one, unless a scroll started meanwhile.
    void askIfMissing(const QList<int> &rows) {
        if (rows.isEmpty()) return;
        QList<QVFileInfoPtr> entries;
        for (int r : rows) entries.append(m_entries[size_t(r)]);
        QVFileThumbnails::shared().findMissing(entries, this, [this, rows](const QList<bool> &missing) {
            if (m_scrolling) return;
            for (qsizetype i = 0; i < rows.size(); ++i)
                if (missing[i]) request(rows[i]);
        });
    }
    void request(int row) {
        needed.insert(row);
        auto info = std::make_shared<QVNasImageDownInfo>();
        info->imagePath = m_urls[row];
        info->type = 1;
        info->cacheName = m_entries[size_t(row)]->cacheName();
        info->imageShowRow = row;
        QVNasImageDownLibrary::shareImageDownloadLibrary().insertToDownloadLibrary(
            info, [this](const QVNasImageDownInfoPtr &i, float p) {
                if (p < 1.0f) return;
                const int r = int(i->imageShowRow);
                QVFileThumbnails::shared().forget(i->cacheName);
                dataChanged(index(r, 0), index(r, 0), {Qt::DecorationRole});
            });
    }
    // Every row of the view shows its picture.
    bool filled(int first) const {
        for (int r = first; r < first + kVisible && r < rowCount({}); ++r) {
            QVFileInfo &e = *m_entries[size_t(r)];
            if (QVFileThumbnails::shared().pixmapFor(e, {}).isNull()) return false;
        }
        return true;
    }
    std::set<int> needed;  // rows that asked (once each)
    int settles = 0;
    QElapsedTimer settledAt;

  private:
    QTableView *&m_table;
    std::vector<QVFileInfoPtr> m_entries;
    QStringList m_urls;
    bool m_scrolling = false;
    std::set<int> m_asked;  // rows whose cache file was looked for since the last scroll
};

struct Run {
    std::vector<double> fillMs;
    double gapMs = 0, rssBefore = 0, rssAfter = 0, mainCpuMs = 0;
    uint64_t requests = 0;
    size_t needed = 0;
    int peak = 0;
    bool ok = false;
};

void resetCounters(qvemu::WebServer &server) {
    server.requests = 0;
    server.thumbnails = 0;
    server.peak_in_flight = 0;
}

Run listRun(qvemu::WebServer &server, const QStringList &urls) {
    QDir(QVNasImageDownLibrary::cacheFolder(1)).removeRecursively();
    QDir().mkpath(QVNasImageDownLibrary::cacheFolder(1));
    QPixmapCache::clear();
    resetCounters(server);
    Run r;
    QTableView *tablePtr = nullptr;
    PictureRows rows(urls, tablePtr);
    QVRefreshTableView table;
    tablePtr = &table;
    table.setModel(&rows);
    table.setRefreshDelegate(&rows);
    table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table.verticalHeader()->setDefaultSectionSize(kRowHeight);
    table.verticalHeader()->hide();
    table.horizontalHeader()->hide();
    table.horizontalHeader()->setStretchLastSection(true);
    table.setIconSize(QSize(20, 20));
    table.resize(600, kVisible * kRowHeight + 2 * table.frameWidth());
    table.show();
    QApplication::processEvents();
    r.rssBefore = rssMiB();
    const double cpu0 = threadCpuMs();
    Heartbeat beat;
    beat.start();
    bool ok = true;
    for (int stop : kStops) {
        // Scrolls there in steps of 16 ms (a row and a half a step), then waits for the settle and the fill.
        const int target = stop * kRowHeight;
        const int settlesBefore = rows.settles;
        QScrollBar *bar = table.verticalScrollBar();
        if (bar->value() != target) {
            QTimer step;
            step.setInterval(16);
            QObject::connect(&step, &QTimer::timeout, [&] {
                const int v = bar->value();
                const int next = v < target ? std::min(target, v + 36) : std::max(target, v - 36);
                bar->setValue(next);
                if (next == target) step.stop();
            });
            step.start();
            benchproc::spinUntil([&] { return !step.isActive(); }, benchproc::Spin::Idle, kLimitMs);
        } else {
            // The list as it opens: its settle comes as after a change of bounds.
            table.prepareForNewDisplay();
        }
        benchproc::spinUntil([&] { return rows.settles > settlesBefore; }, benchproc::Spin::Idle, kLimitMs);
        benchproc::spinUntil([&] { return rows.filled(stop); }, benchproc::Spin::Idle, kLimitMs);
        ok = ok && rows.filled(stop);
        if (qEnvironmentVariableIsSet("QV_BENCH_DETAIL")) {
            std::printf("stop %d gap so far %.1f ms\n", stop, beat.stopMs());
            beat.start();
        }
        r.fillMs.push_back(double(rows.settledAt.nsecsElapsed()) / 1e6);
    }
    r.gapMs = beat.stopMs();
    r.mainCpuMs = threadCpuMs() - cpu0;
    r.rssAfter = rssMiB();
    r.ok = ok;
    r.requests = server.thumbnails.load();
    r.needed = rows.needed.size();
    if (qEnvironmentVariableIsSet("QV_BENCH_DETAIL")) {
        int start = -2, prev = -2;
        for (int n : rows.needed) {
            if (n != prev + 1) {
                if (start >= 0) std::printf("%d-%d ", start, prev);
                start = n;
            }
            prev = n;
        }
        std::printf("%d-%d\n", start, prev);
    }
    r.peak = server.peak_in_flight.load();
    QVNasImageDownLibrary::shareImageDownloadLibrary().closeRemoveAllRequest();
    return r;
}

// The bare side's table: the name and, where a fetched file is, its picture, read when painted.
class BareRows final : public QAbstractTableModel {
  public:
    explicit BareRows(QString folder) : m_folder(std::move(folder)) {}
    int rowCount(const QModelIndex &p) const override { return p.isValid() ? 0 : kRows; }
    int columnCount(const QModelIndex &p) const override { return p.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex &index, int role) const override {
        if (role == Qt::DisplayRole) return QStringLiteral("p%1.jpg").arg(index.row());
        if (role != Qt::DecorationRole) return {};
        const QString key = QStringLiteral("bare-%1").arg(index.row());
        QPixmap pm;
        if (!QPixmapCache::find(key, &pm)) {
            pm.load(m_folder + QStringLiteral("/p%1.jpg").arg(index.row()));
            if (!pm.isNull()) QPixmapCache::insert(key, pm);
        }
        return pm;
    }

  private:
    QString m_folder;
};

// Fetches the pictures of every row the script shows into `folder`, once.
bool fetchForBare(const QString &home, const QString &folder, const QStringList &urls) {
    QDir().mkpath(folder);
    const QString config = home + "/bare.cfg";
    {
        QFile cfg(config);
        if (!cfg.open(QIODevice::WriteOnly)) return false;
        QTextStream out(&cfg);
        for (int stop : kStops)
            for (int i = stop; i < stop + kVisible && i < urls.size(); ++i)
                out << "url = \"" << urls[i] << "\"\noutput = \"" << folder << "/p" << i << ".jpg\"\n";
    }
    return benchproc::spawn_tool({"curl", "-s", "--no-progress-meter", "-f", "--parallel", "--parallel-max",
                                  "10", "-K", config.toStdString()})
               .rc == 0;
}

// The same scroll script through the bare table: its longest gap and main's CPU.
Run bareRun(const QString &folder) {
    QPixmapCache::clear();
    Run r;
    BareRows rows(folder);
    QTableView table;
    // Pixels, as the lists scroll: the script's steps and stops are in pixels (per item, a step of 36
    // would be 36 rows, and the script a few jumps).
    table.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table.setModel(&rows);
    table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table.verticalHeader()->setDefaultSectionSize(kRowHeight);
    table.verticalHeader()->hide();
    table.horizontalHeader()->hide();
    table.horizontalHeader()->setStretchLastSection(true);
    table.setIconSize(QSize(20, 20));
    table.resize(600, kVisible * kRowHeight + 2 * table.frameWidth());
    table.show();
    QApplication::processEvents();
    const double cpu0 = threadCpuMs();
    Heartbeat beat;
    beat.start();
    QScrollBar *bar = table.verticalScrollBar();
    for (int stop : kStops) {
        const int target = std::min(stop * kRowHeight, bar->maximum());
        if (bar->value() == target) continue;
        QTimer step;
        step.setInterval(16);
        QObject::connect(&step, &QTimer::timeout, [&] {
            const int v = bar->value();
            const int next = v < target ? std::min(target, v + 36) : std::max(target, v - 36);
            bar->setValue(next);
            if (next == target) step.stop();
        });
        step.start();
        benchproc::spinUntil([&] { return !step.isActive(); }, benchproc::Spin::Idle, kLimitMs);
        bool settled = false;  // about as long as the list's settle takes to come, so both sides idle alike
        QTimer::singleShot(200, [&] { settled = true; });
        benchproc::spinUntil([&] { return settled; }, benchproc::Spin::Idle, kLimitMs);
    }
    r.gapMs = beat.stopMs();
    r.mainCpuMs = threadCpuMs() - cpu0;
    r.ok = true;
    return r;
}

Run curlRun(qvemu::WebServer &server, const QString &home, const QStringList &urls) {
    Run r;
    resetCounters(server);
    r.ok = true;
    for (int stop : kStops) {
        const QString outDir = home + "/curl-out";
        QDir(outDir).removeRecursively();
        QDir().mkpath(outDir);
        const QString config = home + "/curl.cfg";
        {
            QFile cfg(config);
            if (!cfg.open(QIODevice::WriteOnly)) return {};
            QTextStream out(&cfg);
            for (int i = stop; i < stop + kVisible && i < urls.size(); ++i)
                out << "url = \"" << urls[i] << "\"\noutput = \"" << outDir << "/p" << i << ".jpg\"\n";
        }
        const benchproc::Sample s =
            benchproc::spawn_tool({"curl", "-s", "--no-progress-meter", "-f", "--parallel", "--parallel-max",
                                   "10", "-K", config.toStdString()});
        r.ok = r.ok && s.rc == 0;
        r.fillMs.push_back(s.wall * 1000);
    }
    r.requests = server.thumbnails.load();
    r.peak = server.peak_in_flight.load();
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!benchproc::have_program("curl")) {
        std::fprintf(stderr, "bench_appui_thumbnail_scroll: curl missing\n");
        return 1;
    }
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    plat::Log::setEnabled(false);  // the figures alone on the output
    const QString root = home.path() + "/dev";
    QDir().mkpath(root + "/photos");
    qvemu::WebServer server(root.toStdString(), "127.0.0.1", 0);
    if (!server.start()) {
        std::fprintf(stderr, "bench_appui_thumbnail_scroll: the web server did not start\n");
        return 1;
    }
    constexpr int64_t kToken = 4242;
    QStringList urls;
    for (int i = 0; i < kRows; ++i) {
        const std::string escaped = "photos/p" + std::to_string(i) + ".jpg";
        QFile f(root + "/photos/p" + QString::number(i) + ".jpg");
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write("not read: the thumbnail is generated");
        urls << QStringLiteral("http://127.0.0.1:%1/0/%2?KID=%3&ssig=%4&THUMBNAIL=small")
                    .arg(server.port())
                    .arg(QString::fromStdString(escaped))
                    .arg(kToken)
                    .arg(QString::fromStdString(qvemu::WebServer::signature(kToken, 0, escaped)));
    }
    QVImageDownLibrary::install();
    const QString bareFolder = home.path() + "/bare-pictures";
    if (!fetchForBare(home.path(), bareFolder, urls)) {
        std::fprintf(stderr, "bench_appui_thumbnail_scroll: the bare side's pictures were not fetched\n");
        return 1;
    }

    // One untimed run a side.
    if (!listRun(server, urls).ok || !curlRun(server, home.path(), urls).ok) {
        std::fprintf(stderr, "bench_appui_thumbnail_scroll: a warm-up run did not fill every view\n");
        return 1;
    }
    std::printf("%d picture rows, %d in view, %zu fills a run (stops at rows", kRows, kVisible,
                std::size(kStops));
    for (int s : kStops) std::printf(" %d", s);
    std::printf("), %d runs a side, sides alternating\n", runs);
    std::vector<double> listFill, curlFill, gaps, perNeeded, rssGrowth, bareGaps, listCpu, bareCpu, gapRatio,
        cpuRatio;
    int peak = 0, curlPeak = 0;
    for (int i = 0; i < runs; ++i) {
        const Run a = listRun(server, urls);
        const Run b = curlRun(server, home.path(), urls);
        const Run q = bareRun(bareFolder);
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "bench_appui_thumbnail_scroll: run %d did not fill every view\n", i + 1);
            return 1;
        }
        const auto med = [](std::vector<double> v) { return benchproc::stats(std::move(v)).median; };
        std::printf(
            "run %2d  list fill median %6.1f ms (max %6.1f), %llu requests for %zu rows, peak %2d, gap %5.1f "
            "ms, "
            "RSS %.1f -> %.1f MiB | curl fill median %6.1f ms (max %6.1f), peak %2d\n",
            i + 1, med(a.fillMs), benchproc::stats(a.fillMs).max, (unsigned long long)a.requests, a.needed,
            a.peak, a.gapMs, a.rssBefore, a.rssAfter, med(b.fillMs), benchproc::stats(b.fillMs).max, b.peak);
        std::printf("        main CPU %.1f ms | bare Qt table: gap %5.1f ms, main CPU %.1f ms\n", a.mainCpuMs,
                    q.gapMs, q.mainCpuMs);
        std::fflush(stdout);
        bareGaps.push_back(q.gapMs);
        listCpu.push_back(a.mainCpuMs);
        bareCpu.push_back(q.mainCpuMs);
        gapRatio.push_back(a.gapMs / std::max(0.1, q.gapMs));
        cpuRatio.push_back(a.mainCpuMs / std::max(0.1, q.mainCpuMs));
        listFill.insert(listFill.end(), a.fillMs.begin(), a.fillMs.end());
        curlFill.insert(curlFill.end(), b.fillMs.begin(), b.fillMs.end());
        gaps.push_back(a.gapMs);
        perNeeded.push_back(double(a.requests) / double(std::max<size_t>(1, a.needed)));
        rssGrowth.push_back(a.rssAfter - a.rssBefore);
        peak = std::max(peak, a.peak);
        curlPeak = std::max(curlPeak, b.peak);
    }
    benchproc::printSpread("list fill of 40 rows", listFill, "ms");
    benchproc::printSpread("curl --parallel-max 10 of the same 40", curlFill, "ms");
    benchproc::printSpread("requests per row needed", perNeeded);
    benchproc::printSpread("list main thread's longest gap", gaps, "ms");
    benchproc::printSpread("RSS after the scroll minus before", rssGrowth, "MiB");
    benchproc::printSpread("bare Qt table's longest gap", bareGaps, "ms");
    benchproc::printSpread("list main thread's CPU during the script", listCpu, "ms");
    benchproc::printSpread("bare Qt table's main CPU during the script", bareCpu, "ms");
    benchproc::printSpread("gap ratio list/bare, run by run", gapRatio);
    benchproc::printSpread("main CPU ratio list/bare, run by run", cpuRatio);
    std::printf("longest gap: list %.1f ms, bare %.1f ms (target: at most 16 ms or the bare side's)\n",
                benchproc::stats(gaps).max, benchproc::stats(bareGaps).max);
    std::printf(
        "fill ratio of the medians (list/curl) %.2f (target 1.3); requests per needed row (median) %.2f "
        "(target "
        "1.1); greatest server concurrency %d (curl %d; target 10); longest main gap %.1f ms (target 16); "
        "RSS "
        "growth at most %.1f MiB (target 64)\n",
        benchproc::stats(listFill).median / benchproc::stats(curlFill).median,
        benchproc::stats(perNeeded).median, peak, curlPeak, benchproc::stats(gaps).max,
        benchproc::stats(rssGrowth).max);
    return 0;
}
