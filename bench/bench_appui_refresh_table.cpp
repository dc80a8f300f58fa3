// Scripted scrolling of a 100,000-row list to the end and back, frame by frame, in the refreshing table and
// in a plain QTableView over the same model, their frames alternating in one run. A frame moves the scroll
// bar one step (the refreshing table runs its load-more and scroll-report machines) and renders the
// viewport into an image. Prints mean, 99th percentile and worst frame of each and the ratios.
// Targets: mean and worst at most 1.1x the plain table's; worst under 16 ms.
//   bench_appui_refresh_table [step in pixels]   (default 240)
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
#include <numeric>
#include <vector>

#include "views/QVRefreshTableView.h"

namespace {

class Rows final : public QAbstractTableModel {
  public:
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 100000; }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex &i, int role) const override {
        if (role != Qt::DisplayRole) return {};
        switch (i.column()) {
            case 0:
                return QStringLiteral("IMG_%1.jpg").arg(i.row());
            case 1:
                return QStringLiteral("%1 KB").arg((i.row() * 37) % 9000);
            default:
                return QStringLiteral("2026-12-%1 10:00").arg(1 + i.row() % 28);
        }
    }
};

struct Side {
    QTableView *view;
    QImage image;
    std::vector<double> frames;
};

void frame(Side &s, int value) {
    const auto t0 = std::chrono::steady_clock::now();
    s.view->verticalScrollBar()->setValue(value);
    s.image.fill(Qt::white);
    s.view->viewport()->render(&s.image);
    s.frames.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int step = argc > 1 ? std::atoi(argv[1]) : 240;
    Rows model;
    QVRefreshTableView refreshing;
    QTableView plain;
    plain.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    Side sides[] = {{&refreshing, {}, {}}, {&plain, {}, {}}};
    for (Side &s : sides) {
        s.view->setModel(&model);
        s.view->verticalHeader()->setDefaultSectionSize(24);
        s.view->resize(900, 600);
        s.view->show();
        s.image = QImage(s.view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    }
    QApplication::processEvents();
    const int end = refreshing.verticalScrollBar()->maximum();
    std::vector<int> values;
    for (int v = 0; v <= end; v += step) values.push_back(v);
    for (int v = end; v >= 0; v -= step) values.push_back(v);
    for (int v : values) {
        frame(sides[0], v);
        frame(sides[1], v);
    }
    double means[2], worsts[2], p99s[2];
    for (int i = 0; i < 2; ++i) {
        auto f = sides[i].frames;
        means[i] = std::accumulate(f.begin(), f.end(), 0.0) / static_cast<double>(f.size());
        std::sort(f.begin(), f.end());
        worsts[i] = f.back();
        p99s[i] = f[f.size() * 99 / 100];
    }
    std::printf("frames %zu each (step %d px over %d px)\n", values.size(), step, end);
    std::printf("refreshing table: mean %.3f ms, 99th percentile %.3f ms, worst %.3f ms\n", means[0], p99s[0],
                worsts[0]);
    std::printf("plain table:      mean %.3f ms, 99th percentile %.3f ms, worst %.3f ms\n", means[1], p99s[1],
                worsts[1]);
    std::printf("ratio of the means %.3f, of the worst %.3f\n", means[0] / means[1], worsts[0] / worsts[1]);
    return 0;
}
