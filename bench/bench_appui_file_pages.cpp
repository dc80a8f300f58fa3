// A page reply to rows shown, per page of 500, for folders of 500, 5,000, 20,000 and 100,000 entries: the
// file list's model (QVFileListModel over QVFileListing, two insert ranges per page) in a QTableView, beside
// a bare model that appends the same entries in one insert range, their pages alternating. A page counts
// from the reply to the table having laid out and painted its viewport. Prints every run's median, p95, min
// and max per side, the last page over the first and ours over the bare one.
// Targets: the last page at most 1.5x the first; ours at most 2x the bare model's.
//   bench_appui_file_pages [runs]   (default 3)
#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "files/logic/QVFileListModel.h"

namespace {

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

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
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
