// The file browser's list beside a bare Qt table that shares none of its code, sides alternated run by run:
//  gap:    the longest main-thread gap (a 1 ms heartbeat stamps every turn of the loop) while 100,000
//          entries page in (pages of 500 answered on a worker thread: the list's jobs turn each page into
//          file entries there, main gets the typed batch; the bare side gets the same pages by the same hops)
//          and then a search streams 10,000 results in batches of 100, one batch a millisecond. Target: at
//          most 16 ms.
//  scroll: 100,000 rows (a fifth of them pictures with warm thumbnails) scrolled from the top to the end in
//          2,000 steps, each step laid out and painted: the list with its name cell against the same model
//          with a plain cell. Frame mean and worst; target: mean at most 1.5x, worst under 16 ms. (Thumbnails
//          are decoded on the work pool, never in a paint.)
//  rss:    RSS growth per entry after the 100,000 entries are in, and the growth while scrolling (bounded
//          by the pixmap cache's limit).
//  cold:   thumbnails of the rows in view after a scroll settles, against an image library of 10 at a time
//          and 40 ms a request: requests, peak running, drops, from the settle to the first and last picture.
// Every run is printed, then min/median/max per side and the ratios of the medians.
//   bench_appui_file_browse [runs]   (default 3)
#include <QAbstractTableModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QPixmapCache>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_proc.h"
#include "files/QVFileThumbnails.h"
#include "files/QVFilesViewController.h"
#include "platform/MainQueue.h"
#include "platform/Scheduler.h"
#include "platform/WorkPool.h"
#include "session/QVSingletonData.h"
#include "testing/FakeThumbnailLibrary.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchproc::rssKb;
constexpr int kEntries = 100'000;
constexpr int kSearchResults = 10'000;
constexpr int kSteps = 2000;

double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

QVNasFileInfoPtr entryAt(int i, const QString &dir) {
    auto e = std::make_shared<QVNasFileInfo>();
    e->isFolder = i % 5 == 0;
    e->name = e->isFolder ? QStringLiteral("Folder %1").arg(i)
                          : QString::fromLatin1(i % 5 == 1 ? "IMG_%1.jpg" : "Notes %1.txt").arg(i);
    e->path = dir + QLatin1Char('/') + e->name;
    e->size = uint64_t(i) * 1031;
    e->date = 1'700'000'000 + uint64_t(i);
    e->userId = 7;
    return e;
}

QVNasFileListInfoPtr page(int start, int total) {
    auto p = std::make_shared<QVNasFileListInfo>();
    for (int i = start; i < std::min(total, start + 500); ++i) p->fileList.append(entryAt(i, "/big"));
    p->count = int32_t(p->fileList.size());
    p->totalCount = total;
    return p;
}

// The heartbeat: the longest time between two turns of the main loop while it runs.
struct Heartbeat {
    QTimer timer;
    Clock::time_point last = Clock::now();
    double worst = 0;
    Heartbeat() {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] { stamp(); });
        timer.start(1);
    }
    void stamp() {
        const auto now = Clock::now();
        worst = std::max(worst, ms(last, now));
        last = now;
    }
};

void spinUntil(const std::function<bool()> &done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Streams the search results from a worker, a batch of 100 a millisecond, to `deliver` on the main thread.
void streamSearch(QObject *context, std::function<void(const QList<QVNasFileInfoPtr> &, bool last)> deliver) {
    std::atomic<int> delivered{0};
    std::thread worker([&] {
        for (int b = 0; b < kSearchResults / 100; ++b) {
            QList<QVNasFileInfoPtr> batch;
            for (int i = 0; i < 100; ++i) batch.append(entryAt(b * 100 + i, "/found"));
            const bool last = b == kSearchResults / 100 - 1;
            plat::MainQueue::post(context, [&, batch, last] {
                deliver(batch, last);
                ++delivered;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    spinUntil([&] { return delivered == kSearchResults / 100; });
    worker.join();
}

// ---- the bare side: names, sizes and dates in vectors, a plain table ----
class Bare final : public QAbstractTableModel {
  public:
    int rowCount(const QModelIndex &p) const override { return p.isValid() ? 0 : int(names.size()); }
    int columnCount(const QModelIndex &p) const override { return p.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex &i, int role) const override {
        if (role != Qt::DisplayRole) return {};
        const size_t r = size_t(i.row());
        return i.column() == 0 ? QVariant(names[r])
                               : QVariant(QString::number(i.column() == 1 ? sizes[r] : dates[r]));
    }
    void append(const QList<QVNasFileInfoPtr> &rows) {
        if (rows.isEmpty()) return;
        beginInsertRows({}, int(names.size()), int(names.size() + rows.size()) - 1);
        for (const auto &e : rows) {
            names.push_back(e->name);
            sizes.push_back(e->size);
            dates.push_back(e->date);
        }
        endInsertRows();
    }
    std::vector<QString> names;
    std::vector<uint64_t> sizes, dates;
};

struct GapRun {
    double pagingGap = 0, searchGap = 0, pagingMs = 0;
    long rssGrowthKb = 0;
};

GapRun gapBare() {
    GapRun out;
    const long rss0 = rssKb();
    Bare model;
    QTableView view;
    view.setModel(&model);
    view.verticalHeader()->setDefaultSectionSize(40);
    view.resize(900, 600);
    view.show();
    QCoreApplication::processEvents();
    Heartbeat beat;
    const auto t0 = Clock::now();
    std::atomic<int> pagesIn{0};
    // One request at a time, answered on a worker, as the list asks.
    std::function<void(int)> ask = [&](int start) {
        plat::WorkPool::global().async([&, start] {
            auto p = page(start, kEntries);
            plat::MainQueue::post(&view, [&, p, start] {
                model.append(p->fileList);
                ++pagesIn;
                if (start + 500 < kEntries) ask(start + 500);
            });
        });
    };
    ask(0);
    spinUntil([&] { return pagesIn == kEntries / 500; });
    out.pagingMs = ms(t0, Clock::now());
    out.pagingGap = beat.worst;
    out.rssGrowthKb = rssKb() - rss0;
    Bare found;
    QTableView results;
    results.setModel(&found);
    results.resize(900, 600);
    results.show();
    QCoreApplication::processEvents();
    beat.worst = 0;
    beat.last = Clock::now();
    streamSearch(&results, [&](const QList<QVNasFileInfoPtr> &b, bool) { found.append(b); });
    out.searchGap = beat.worst;
    return out;
}

QVFileInfoPtr folder(const QString &path) {
    auto f = std::make_shared<QVFileInfo>();
    f->path = path;
    f->isFolder = true;
    f->userId = 7;
    return f;
}

// Each page asked for as the table asks at its end; the load-more delay is skipped on a fake clock (it is
// waiting, not work).
void pageToTheEnd(QVFilesViewController &list) {
    plat::FakeScheduler clock;
    spinUntil([&] {
        if (list.listing().isLastPage()) return true;
        if (!list.listing().isRequesting()) {
            list.refreshViewDidLoading(list.tableView());
            clock.advance(QVFilesViewController::kLoadMoreDelayMs);
        }
        return false;
    });
}

GapRun gapOurs() {
    GapRun out;
    const long rss0 = rssKb();
    QVFilesViewController list(QVFileListing::Folder, folder(QStringLiteral("/big")));
    list.resize(900, 600);
    list.viewDidLoad();
    list.show();
    Heartbeat beat;
    const auto t0 = Clock::now();
    pageToTheEnd(list);
    out.pagingMs = ms(t0, Clock::now());
    out.pagingGap = beat.worst;
    out.rssGrowthKb = rssKb() - rss0;
    QVSingletonData::sharedManager().searchKey = QStringLiteral("IMG");
    QVFilesViewController results(QVFileListing::Search, folder(QString()));
    results.resize(900, 600);
    results.viewDidLoad();
    results.show();
    QCoreApplication::processEvents();
    beat.worst = 0;
    beat.last = Clock::now();
    streamSearch(&results, [&](const QList<QVNasFileInfoPtr> &b, bool last) {
        results.searchBatch(b, 1);
        if (last) results.searchBatch({}, 2);
    });
    out.searchGap = beat.worst;
    return out;
}

struct ScrollRun {
    double meanMs = 0, worstMs = 0;
    long rssGrowthKb = 0;
};

// Scrolls `view` from the top to the end in kSteps steps, each laid out and painted.
ScrollRun scroll(QTableView &view) {
    ScrollRun out;
    QScrollBar *bar = view.verticalScrollBar();
    bar->setValue(0);
    QCoreApplication::processEvents();
    QImage img(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    const long rss0 = rssKb();
    double sum = 0;
    for (int s = 1; s <= kSteps; ++s) {
        const auto t0 = Clock::now();
        bar->setValue(int(int64_t(bar->maximum()) * s / kSteps));
        QCoreApplication::processEvents();
        view.viewport()->render(&img);
        const double f = ms(t0, Clock::now());
        sum += f;
        out.worstMs = std::max(out.worstMs, f);
    }
    out.meanMs = sum / kSteps;
    out.rssGrowthKb = rssKb() - rss0;
    return out;
}

struct Stats {
    double min, median, max;
};
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}
void printStats(const char *what, const std::vector<double> &ours, const std::vector<double> &bare) {
    const Stats a = stats(ours), b = stats(bare);
    std::printf("%-22s ours min/median/max %8.3f %8.3f %8.3f   bare %8.3f %8.3f %8.3f   ratio %.2f\n", what,
                a.min, a.median, a.max, b.min, b.median, b.max, b.median > 0 ? a.median / b.median : 0.0);
}

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString home =
        QDir::tempPath() + QStringLiteral("/qv-bench-browse-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/cache").toUtf8());
    FakeThumbnailLibrary library(40);
    QVNasImageDownLibrary::setShareImageDownloadLibrary(&library);
    QVFilesViewController::setPageSource(
        [](const QVFileListRequest &r, std::function<void(const QVNasResponseInfoPtr &)> done) {
            plat::WorkPool::global().async([r, done] {
                auto resp = std::make_shared<QVNasResponseInfo>();
                resp->responseData = QVariant::fromValue(page(r.start, kEntries));
                done(resp);
            });
        });

    // ---- gap and rss ----
    std::vector<double> gapPagingOurs, gapPagingBare, gapSearchOurs, gapSearchBare, rssOurs, rssBare,
        pageMsOurs, pageMsBare;
    std::printf("gap: run side paging_ms paging_gap_ms search_gap_ms rss_growth_kb\n");
    for (int run = 0; run < runs; ++run) {
        for (int side = 0; side < 2; ++side) {
            const bool ours = (side == 0) == (run % 2 == 0);
            const GapRun g = ours ? gapOurs() : gapBare();
            std::printf("gap: %d %s %.0f %.2f %.2f %ld\n", run, ours ? "ours" : "bare", g.pagingMs,
                        g.pagingGap, g.searchGap, g.rssGrowthKb);
            (ours ? gapPagingOurs : gapPagingBare).push_back(g.pagingGap);
            (ours ? gapSearchOurs : gapSearchBare).push_back(g.searchGap);
            (ours ? rssOurs : rssBare).push_back(double(g.rssGrowthKb) * 1024.0 / kEntries);
            (ours ? pageMsOurs : pageMsBare).push_back(g.pagingMs);
        }
    }
    printStats("paging: longest gap ms", gapPagingOurs, gapPagingBare);
    printStats("search: longest gap ms", gapSearchOurs, gapSearchBare);
    printStats("paging: whole ms", pageMsOurs, pageMsBare);
    printStats("rss bytes per entry", rssOurs, rssBare);

    // ---- scroll, warm thumbnails ----
    QVFilesViewController list(QVFileListing::Folder, folder(QStringLiteral("/big")));
    list.resize(900, 600);
    list.viewDidLoad();
    list.show();
    pageToTheEnd(list);
    library.closeRemoveAllRequest();
    // Warm: every picture's thumbnail decoded already (small, as the cell draws them), the cache large
    // enough to hold them all.
    QPixmapCache::setCacheLimit(64 * 1024);
    QPixmap thumb(24, 18);
    thumb.fill(QColor(120, 180, 90));
    int pictures = 0;
    for (int r = 0; r < list.model()->entryCount(); ++r) {
        const QVFileInfoPtr e = list.model()->entry(r);
        if (!QVFileThumbnails::hasThumbnails(*e)) continue;
        ++pictures;
        QPixmapCache::insert(QStringLiteral("qv-thumb:") + e->cacheName(), thumb);
    }
    QTableView plain;
    plain.setModel(list.model());
    plain.verticalHeader()->hide();
    plain.verticalHeader()->setDefaultSectionSize(40);
    plain.setShowGrid(false);
    plain.setItemDelegate(new QStyledItemDelegate(&plain));
    plain.resize(list.tableView()->size());
    plain.show();
    std::vector<double> meanOurs, meanBare, worstOurs, worstBare, scrollRss;
    std::printf("scroll: %d rows, %d pictures warm in the pixmap cache (limit %d KiB)\n",
                list.model()->entryCount(), pictures, QPixmapCache::cacheLimit());
    std::printf("scroll: run side mean_ms worst_ms rss_growth_kb\n");
    for (int run = 0; run < runs; ++run) {
        for (int side = 0; side < 2; ++side) {
            const bool ours = (side == 0) == (run % 2 == 0);
            const ScrollRun s = scroll(ours ? *static_cast<QTableView *>(list.tableView()) : plain);
            library.closeRemoveAllRequest();
            std::printf("scroll: %d %s %.3f %.3f %ld\n", run, ours ? "ours" : "bare", s.meanMs, s.worstMs,
                        s.rssGrowthKb);
            (ours ? meanOurs : meanBare).push_back(s.meanMs);
            (ours ? worstOurs : worstBare).push_back(s.worstMs);
            if (ours) scrollRss.push_back(double(s.rssGrowthKb));
        }
    }
    printStats("scroll: frame mean ms", meanOurs, meanBare);
    printStats("scroll: frame worst ms", worstOurs, worstBare);
    std::printf("scroll: rss growth while scrolling (ours) max %.0f KiB\n",
                *std::max_element(scrollRss.begin(), scrollRss.end()));

    // ---- cold thumbnails ----
    QPixmapCache::clear();
    std::printf("cold: run requests peak_running drops settle_to_first_ms settle_to_last_ms\n");
    for (int run = 0; run < runs; ++run) {
        QPixmapCache::clear();
        QDir(home + "/cache").removeRecursively();
        library.closeRemoveAllRequest();
        const int before = int(library.requests().size());
        const int dropsBefore = library.drops();
        QScrollBar *bar = list.tableView()->verticalScrollBar();
        bar->setValue(bar->maximum() / (run + 2));
        QCoreApplication::processEvents();
        // The settle: the table's own timer says so after 0.5 s.
        spinUntil([&] { return !list.isScrollAnimated(); });
        const auto settled = Clock::now();
        const int asked = int(library.requests().size()) - before;
        double first = -1;
        spinUntil([&] {
            const int open = library.running() + library.waiting();
            if (first < 0 && open < asked) first = ms(settled, Clock::now());
            return open == 0;
        });
        const double last = ms(settled, Clock::now());
        std::printf("cold: %d %d %d %d %.1f %.1f\n", run, asked, library.peakRunning(),
                    library.drops() - dropsBefore, first, last);
    }
    QDir(home).removeRecursively();
    QVFilesViewController::setPageSource({});
    QVNasImageDownLibrary::setShareImageDownloadLibrary(nullptr);
    return 0;
}
