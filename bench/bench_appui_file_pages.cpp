// A page reply to rows shown, per page of 500, for folders of 500, 5,000, 20,000 and 100,000 entries: the
// file list's model (QVFileListModel over QVFileListing, two insert ranges per page) in a QTableView, beside
// a bare model that appends the same entries in one insert range, their pages alternating. A page counts
// from the reply to the table having laid out and painted its viewport. Prints every run's median, p95, min
// and max per side, the last page over the first and ours over the bare one.
// Targets: the last page at most 1.5x the first; ours at most 2x the bare model's.
//   bench_appui_file_pages [runs]   (default 3)
//   bench_appui_file_pages --memory [runs]   (default 5): the resident memory 100,000 entries (200 pages)
//   add to a shown table, ours against the bare model, each side a fresh process of this program, sides
//   alternating; grown (as the allocator holds it) and held (after malloc_trim), with the load average.
#include <malloc.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_proc.h"
#include "listing/QVFileListModel.h"

namespace {

using benchproc::rssKb;

// The bare side: names and sizes in plain vectors, one insert range per page.
class Bare final : public QAbstractTableModel {
  public:
    int rowCount(const QModelIndex &p) const override { return p.isValid() ? 0 : int(names.size()); }
    int columnCount(const QModelIndex &p) const override { return p.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex &i, int role) const override {
        if (role != Qt::DisplayRole) return {};
        return i.column() == 0 ? QVariant(names[size_t(i.row())])
                               : QVariant(QString::number(sizes[size_t(i.row())]));
    }
    void append(const QList<QVNasFileInfoPtr> &page) {
        beginInsertRows({}, int(names.size()), int(names.size() + page.size()) - 1);
        for (const auto &e : page) {
            names.push_back(e->name);
            sizes.push_back(e->size);
        }
        endInsertRows();
    }
    std::vector<QString> names;
    std::vector<uint64_t> sizes;
};

// The bare side of the memory figures: what a plain table keeps of each listed entry (its name, path,
// size, date and whether it is a folder), in a vector of plain rows.
class BareRows final : public QAbstractTableModel {
  public:
    struct Row {
        QString name, path;
        uint64_t size = 0, date = 0;
        bool isFolder = false;
    };
    int rowCount(const QModelIndex &p) const override { return p.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex &p) const override { return p.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex &i, int role) const override {
        if (role != Qt::DisplayRole) return {};
        const Row &r = rows[size_t(i.row())];
        return i.column() == 0   ? QVariant(r.name)
               : i.column() == 1 ? QVariant(QString::number(r.size))
                                 : QVariant(QString::number(r.date));
    }
    void append(const QList<QVNasFileInfoPtr> &page) {
        beginInsertRows({}, int(rows.size()), int(rows.size() + page.size()) - 1);
        for (const auto &e : page) rows.push_back({e->name, e->path, e->size, e->date, e->isFolder});
        endInsertRows();
    }
    std::vector<Row> rows;
};

QVNasFileListInfoPtr makePage(int start, int total) {
    auto p = std::make_shared<QVNasFileListInfo>();
    const int end = std::min(total, start + 500);
    for (int i = start; i < end; ++i) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->isFolder = i % 5 == 0;
        e->name = e->isFolder ? QStringLiteral("Folder %1").arg(i) : QStringLiteral("IMG_%1.jpg").arg(i);
        e->path = QStringLiteral("/big/") + e->name;
        e->size = uint64_t(i) * 1031;
        e->date = 1'700'000'000 + uint64_t(i);
        e->userId = 7;
        p->fileList.append(e);
    }
    p->count = end - start;
    p->totalCount = total;
    return p;
}

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void shown(QTableView &v, QImage &img) {
    QApplication::processEvents();
    v.viewport()->render(&img);
}

struct Figures {
    double median, p95, min, max;
};
Figures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.front(), v.back()};
}

// One side in this process: 100,000 entries paged into a shown table; prints "before grown held" in KiB.
int memorySide(bool oursSide) {
    constexpr int kTotal = 100000;
    auto folder = std::make_shared<QVFileInfo>();
    folder->path = QStringLiteral("/big");
    folder->userId = 7;
    QVFileListing listing(QVFileListing::Folder, folder);
    QVFileListModel ours(listing, [](const QString &k) { return k; });
    BareRows bare;
    QTableView view;
    view.setModel(oursSide ? static_cast<QAbstractItemModel *>(&ours) : &bare);
    view.verticalHeader()->setDefaultSectionSize(40);
    view.resize(900, 600);
    view.show();
    QImage img(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    shown(view, img);
    {
        // A page made and dropped first, so that neither side counts the first page's one-time costs.
        const auto warm = makePage(0, 500);
        (void)warm;
    }
    malloc_trim(0);
    const long before = rssKb();
    auto request = listing.reload(4);
    for (int start = 0; start < kTotal; start += 500) {
        const auto page = makePage(start, kTotal);
        if (oursSide) {
            auto response = std::make_shared<QVNasResponseInfo>();
            response->responseData = QVariant::fromValue(page);
            ours.handleReply(0, QVFilePage::fromResponse(response));
            request = listing.loadMore(4);
        } else {
            bare.append(page->fileList);
        }
        shown(view, img);
    }
    const int rows = view.model()->rowCount();
    const long grown = rssKb();
    malloc_trim(0);
    const long held = rssKb();
    std::printf("%ld %ld %ld %d\n", before, grown, held, rows);
    return rows >= kTotal ? 0 : 1;  // ours has a row for the list's end
}

int memoryFigures(const char *self, int runs) {
    std::printf(
        "100,000 entries in 200 pages into a shown table, a fresh process per side, sides alternating\n");
    std::vector<double> grownOurs, grownBare, heldOurs, heldBare, ratios;
    for (int run = 0; run < runs; ++run) {
        double g[2] = {0, 0}, h[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const bool oursSide = (k == 0) == (run % 2 == 0);
            const std::string cmd =
                std::string(self) + (oursSide ? " --memory-side ours" : " --memory-side bare");
            FILE *p = ::popen(cmd.c_str(), "r");
            long before = 0, grown = 0, held = 0;
            int rows = 0;
            const bool ok = p && std::fscanf(p, "%ld %ld %ld %d", &before, &grown, &held, &rows) == 4;
            if (p) ::pclose(p);
            if (!ok || rows < 100000) {
                std::fprintf(stderr, "bench_appui_file_pages: a memory side failed\n");
                return 1;
            }
            g[oursSide ? 0 : 1] = double(grown - before) / 1024.0;
            h[oursSide ? 0 : 1] = double(held - before) / 1024.0;
        }
        grownOurs.push_back(g[0]), grownBare.push_back(g[1]), heldOurs.push_back(h[0]),
            heldBare.push_back(h[1]);
        ratios.push_back(g[0] / std::max(0.1, g[1]));
        std::printf(
            "run %d  ours grown %6.1f MiB held %6.1f | bare grown %6.1f held %6.1f | ours/bare %.2f | load "
            "%.1f\n",
            run + 1, g[0], h[0], g[1], h[1], g[0] / std::max(0.1, g[1]), benchproc::loadAverage1());
        std::fflush(stdout);
    }
    benchproc::printSpread("ours grown", grownOurs, "MiB");
    benchproc::printSpread("bare grown", grownBare, "MiB");
    benchproc::printSpread("ours held after malloc_trim", heldOurs, "MiB");
    benchproc::printSpread("bare held after malloc_trim", heldBare, "MiB");
    benchproc::printSpread("ours/bare grown, run by run", ratios);
    const double mo = benchproc::stats(grownOurs).median, mb = benchproc::stats(grownBare).median;
    std::printf("grown: ours/bare (medians) %.2f (target 2), %.0f against %.0f bytes an entry\n", mo / mb,
                mo * 1048576 / 100000, mb * 1048576 / 100000);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::strcmp(argv[1], "--memory") == 0)
        return memoryFigures(argv[0], argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
    QApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--memory-side") == 0)
        return memorySide(std::strcmp(argv[2], "ours") == 0);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("folder   run  side  pages  median_ms  p95_ms  min_ms  max_ms  last/first\n");
    for (const int total : {500, 5000, 20000, 100000}) {
        for (int run = 0; run < runs; ++run) {
            auto folder = std::make_shared<QVFileInfo>();
            folder->path = QStringLiteral("/big");
            folder->userId = 7;
            QVFileListing listing(QVFileListing::Folder, folder);
            QVFileListModel ours(listing, [](const QString &k) { return k; });
            Bare bare;
            QTableView oursView, bareView;
            oursView.setModel(&ours);
            bareView.setModel(&bare);
            for (QTableView *v : {&oursView, &bareView}) {
                v->verticalHeader()->setDefaultSectionSize(40);
                v->resize(900, 600);
                v->show();
            }
            QImage img(oursView.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
            std::vector<double> a, b;
            auto request = listing.reload(4);
            for (int start = 0; start < total; start += 500) {
                const auto page = makePage(start, total);
                // Ours is converted where the device answered (a worker), as the list job does.
                const QVFilePage converted = [&] {
                    auto response = std::make_shared<QVNasResponseInfo>();
                    response->responseData = QVariant::fromValue(page);
                    return QVFilePage::fromResponse(response);
                }();
                // Alternate which side goes first.
                for (int side = 0; side < 2; ++side) {
                    const bool oursNow = (side == 0) == (start / 500 % 2 == 0);
                    const auto t0 = std::chrono::steady_clock::now();
                    if (oursNow) {
                        ours.handleReply(0, converted);
                        shown(oursView, img);
                        a.push_back(msSince(t0));
                    } else {
                        bare.append(page->fileList);
                        shown(bareView, img);
                        b.push_back(msSince(t0));
                    }
                }
                request = listing.loadMore(4);
                if (!request) break;
            }
            const Figures fa = figures(a), fb = figures(b);
            std::printf("%7d  %3d  ours  %5zu  %9.3f  %6.3f  %6.3f  %6.3f  %10.2f\n", total, run, a.size(),
                        fa.median, fa.p95, fa.min, fa.max, a.back() / a.front());
            std::printf("%7d  %3d  bare  %5zu  %9.3f  %6.3f  %6.3f  %6.3f  %10.2f\n", total, run, b.size(),
                        fb.median, fb.p95, fb.min, fb.max, b.back() / b.front());
            std::printf("%7d  %3d  ours/bare median %.2f\n", total, run, fa.median / fb.median);
        }
    }
    return 0;
}
