// A 10,000-entry recycle bin paged in 500 at a time (answers from memory), each page followed by a scroll
// to the end and one rendered frame: the bin's tab beside a bare QTableView over a plain model fed the
// same pages, their runs alternating. Prints each run's total and longest page (the main thread's longest
// stall), min/median/max over the runs, the ratio of the medians and the RSS growth per 10,000 entries.
//   bench_appui_recycle_bin [runs]   (default 5)
#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_proc.h"
#include "recycle/QVRecycleViewController.h"

namespace {

// Each side's loop runs kTotal / 500 times, 20 here, and the same 500 is written out in plainPage
// and in both loops. Integer division drops a remainder, so a total of 10,200 would still load
// only 20 pages; keep it a multiple of 500.
constexpr int kTotal = 10000;

using Clock = std::chrono::steady_clock;
using benchproc::rssKb;
double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Entry {
    QString name, size, time;
};

// The upper bound is clipped to kTotal: a start of 9,500 gives entries 9,500 to 9,999, and a start
// at or past kTotal gives an empty list.
QList<Entry> plainPage(int start) {
    QList<Entry> out;
    for (int i = start; i < std::min(kTotal, start + 500); ++i)
        out.append({QStringLiteral("File %1.txt").arg(i), QStringLiteral("%1 KB").arg(i % 900),
                    QStringLiteral("%1 days").arg(i % 30)});
    return out;
}

class PlainModel final : public QAbstractTableModel {
  public:
    QList<Entry> rows;
    // A valid parent is a cell, and cells of a flat table have no children, so it must report 0.
    int rowCount(const QModelIndex &p) const override { return p.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex &p) const override { return p.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex &i, int role) const override {
        if (role != Qt::DisplayRole) return {};
        const Entry &e = rows[i.row()];
        return i.column() == 0 ? e.name : i.column() == 1 ? e.size : e.time;
    }
    void append(const QList<Entry> &page) {
        // The last index is inclusive: 500 rows added to an empty model announce 0 to 499. The
        // page must not be empty, as the last index would then fall before the first.
        beginInsertRows({}, int(rows.size()), int(rows.size() + page.size()) - 1);
        rows.append(page);
        endInsertRows();
    }
};

struct Run {
    double total = 0, worst = 0;
};

// Painting happens inside render, before it returns, so its cost falls within the caller's timing.
// The image is reused between pages, and the fill clears the previous frame.
void frame(QTableView *view, QImage &image) {
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    image.fill(Qt::white);
    view->viewport()->render(&image);
}

Run runOurs(long *rssGrowth) {
    QVRecycleViewController::setPageSource(
        [](const QVRecyclePageRequest &r, std::function<void(const QVNasResponseInfoPtr &)> done) {
            auto page = std::make_shared<QVNasRecycleFileListInfo>();
            for (int i = r.start; i < std::min(kTotal, r.start + r.count); ++i) {
                auto e = std::make_shared<QVNasRecycleFileInfo>();
                e->name = QStringLiteral("File %1.txt").arg(i);
                e->fullName = QStringLiteral("/bin/") + e->name;
                e->size = i * 1024;
                e->remainSurvivalTime = (i % 30) * 86400;
                page->recycleFileList.append(e);
            }
            page->count = int32_t(page->recycleFileList.size());
            page->totalCount = kTotal;
            auto resp = std::make_shared<QVNasResponseInfo>();
            resp->responseData = QVariant::fromValue(page);
            done(resp);
        });
    // Read before the controller exists, so the growth covers the widget and the image as well as
    // the entries.
    const long rss0 = rssKb();
    auto *vc = new QVRecycleViewController;
    vc->resize(900, 600);
    vc->viewDidLoad();
    vc->show();
    QImage image(vc->tableView()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    Run run;
    for (int page = 0; page < kTotal / 500; ++page) {
        const auto t0 = Clock::now();
        // Page 0 is not requested here: its load has to be started by viewDidLoad or show, before
        // the clock runs. Later pages start at the number of entries already held, so they follow
        // on without a gap.
        if (page > 0) vc->loadDataWithStartIndex(vc->listing().count());
        while (vc->listing().isRequesting()) QApplication::processEvents();
        frame(vc->tableView(), image);
        const double d = ms(t0, Clock::now());
        run.total += d;
        run.worst = std::max(run.worst, d);
    }
    // Must come before the delete, while the loaded entries are still held.
    if (rssGrowth) *rssGrowth = rssKb() - rss0;
    delete vc;
    return run;
}

Run runPlain() {
    auto *model = new PlainModel;
    auto *view = new QTableView;
    view->setModel(model);
    view->verticalHeader()->setDefaultSectionSize(40);
    view->resize(900, 600);
    view->show();
    QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    Run run;
    for (int page = 0; page < kTotal / 500; ++page) {
        const auto t0 = Clock::now();
        // The page's strings are built inside the timed span, so this side also pays for making
        // its data.
        model->append(plainPage(page * 500));
        // Lets the view handle its pending work for the new rows before frame reads the scroll
        // bar's maximum.
        QApplication::processEvents();
        frame(view, image);
        const double d = ms(t0, Clock::now());
        run.total += d;
        run.worst = std::max(run.worst, d);
    }
    // The view goes first, so it never refers to a destroyed model.
    delete view;
    delete model;
    return run;
}

// Takes the runs by value, so sorting leaves the caller's order alone; needs at least one run. The
// lines for single runs are printed before the sort to keep them in run order.
void print(const char *name, std::vector<Run> runs) {
    for (size_t i = 0; i < runs.size(); ++i)
        std::printf("%s run %zu: total %.2f ms, longest page %.2f ms\n", name, i + 1, runs[i].total,
                    runs[i].worst);
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.total < b.total; });
    // The median is the element at size / 2: the third of five, and with an even count the upper
    // of the middle two.
    std::printf("%s total: min %.2f median %.2f max %.2f ms\n", name, runs.front().total,
                runs[runs.size() / 2].total, runs.back().total);
}

}  // namespace

int main(int argc, char **argv) {
    // Has to be set before QApplication is constructed, which picks the platform plugin; it
    // replaces any value from the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that is not a number makes atoi return 0, which is raised to 1, so the vectors are
    // never empty.
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<Run> ours, plain;
    long growth = 0;
    for (int i = 0; i < n; ++i) {
        // Sides alternate, each starting first in turn.
        if (i % 2 == 0) {
            // Memory growth is taken only in the very first run, before earlier runs can leave
            // freed memory for reuse.
            ours.push_back(runOurs(i == 0 ? &growth : nullptr));
            plain.push_back(runPlain());
        } else {
            plain.push_back(runPlain());
            ours.push_back(runOurs(nullptr));
        }
    }
    print("bin tab", ours);
    print("bare table", plain);
    auto median = [](std::vector<Run> r) {
        std::sort(r.begin(), r.end(), [](const Run &a, const Run &b) { return a.total < b.total; });
        return r[r.size() / 2].total;
    };
    double worst = 0;
    for (const Run &r : ours) worst = std::max(worst, r.worst);
    std::printf("ratio of the medians %.3f; longest page of the bin tab %.2f ms\n",
                median(ours) / median(plain), worst);
    std::printf("RSS growth per 10,000 entries (first run): %ld KB\n", growth);
    return 0;
}
