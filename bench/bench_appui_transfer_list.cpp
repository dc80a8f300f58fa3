// The download list with 20,000 tasks against a bare QTableView over a minimal model with the same texts and
// a painted bar (no code of ours on that side). Sides alternate in every step. Prints, for each side: load
// and refresh times, the frame times of scrolling top to bottom page by page (min/median/max), the resident
// memory before and after the scroll, and the longest main-thread gap (1 ms heartbeat) while two tasks report
// progress 20 times a second each, with the share of that time the main thread spent on the reports.
// Targets: frame time at most 1.5x the bare view's and under 16 ms; no gap over 16 ms; RSS growth under 5
// MiB.
//   bench_appui_transfer_list [tasks] [runs]   (defaults 20000, 3)
#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "QVNotifications.h"
#include "appkit/Make.h"
#include "bench_proc.h"
#include "platform/NotificationCenter.h"
#include "tools/QVPrivateTools.h"
#include "transfers/QVTransferListViewController.h"
#include "transfers/logic/QVTransferCommands.h"

namespace {

using benchproc::rssMiB;

using Clock = std::chrono::steady_clock;
// Milliseconds with their fraction since t0, read from the steady clock, so a change of the system
// time during a run cannot distort a result.
double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Pads the number to five digits: 7 gives "IMG_00007 holiday picture.jpg". Both sides take their
// names from here, so they lay out the same text.
QString nameOf(int i) {
    return QStringLiteral("IMG_%1 holiday picture.jpg").arg(i, 5, 10, QLatin1Char('0'));
}

// ---- the subject's data: tasks in memory, as the scheduler would hold them ----

class Tasks final : public QVTransferCommands {
  public:
    explicit Tasks(int n) {
        // Only the first two tasks are in transport, and they are the two that the progress run
        // reports on. Progress repeats every 100 rows: row 250 starts at 0.50, the same share that
        // bareRows gives its row 250.
        for (int i = 0; i < n; ++i) {
            auto t = std::make_shared<QVTaskInfo>();
            t->task_id = i + 1;
            t->taskType = QVTransportTaskTypeDownload;
            t->taskFileType = QVTransportTaskFileTypeFile;
            t->taskStatus = i < 2 ? QVTransportTaskStatusTransport : QVTransportTaskStatusWait;
            t->taskProgress = (i % 100) / 100.0;
            t->setTaskTargetPath(QStringLiteral("/nonexistent/target"));
            auto f = std::make_shared<QVFileInfo>();
            f->path = QStringLiteral("/Photos/") + nameOf(i);
            f->name = nameOf(i);
            f->size = 1'000'000 + uint64_t(i) * 37;
            t->setTaskOperateInfo(f);
            rows.append(t);
        }
    }
    // Only type 2 gets rows; other types get an empty list. The returned list shares its task
    // objects with `rows`, so a task changed later through `rows` is the same object the caller
    // was handed.
    QList<QVTaskInfoPtr> transportDatas(int64_t type) override {
        return type == 2 ? rows : QList<QVTaskInfoPtr>{};
    }
    QList<QVTaskInfoPtr> rows;
};

// ---- the baseline: a bare table with the same texts and a painted bar ----

struct BareRow {
    QString name, size, state;
    int progress;
};

class BareModel final : public QAbstractTableModel {
  public:
    std::vector<BareRow> rows;
    // A valid parent has no children, which is how Qt expects a flat table to answer; columnCount
    // follows the same rule.
    int rowCount(const QModelIndex &p) const override {
        return p.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex &p) const override { return p.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex &i, int role) const override {
        if (role != Qt::DisplayRole) return {};
        const BareRow &r = rows[static_cast<size_t>(i.row())];
        switch (i.column()) {
            case 0:
                return r.name;
            case 1:
                return r.size;
            case 2:
                return r.progress;
            default:
                return QString();
        }
    }
    // The swap must stay between the begin and end calls: they make an attached view drop its old
    // indexes and read the row count again.
    void reset(std::vector<BareRow> next) {
        beginResetModel();
        rows = std::move(next);
        endResetModel();
    }
    // Leaves out column 0, since a progress report does not change the name. The caller must store
    // the new value first, because the view reads it when it repaints.
    void touch(int row) { Q_EMIT dataChanged(index(row, 1), index(row, 3)); }
};

class BareBar final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Not owned, and paint uses it without a check, so it must be set before the first paint.
    const BareModel *model = nullptr;
    void paint(QPainter *p, const QStyleOptionViewItem &o, const QModelIndex &i) const override {
        // Goes to the row directly instead of through data(), so the view's row numbers must equal
        // the vector's positions; a sorting proxy between them would break this.
        const BareRow &r = model->rows[static_cast<size_t>(i.row())];
        const QRect rc = o.rect.adjusted(6, 4, -8, -4);
        p->drawText(QRect(rc.left(), rc.top(), rc.width(), rc.height() / 2 + 2),
                    Qt::AlignBottom | Qt::AlignLeft, r.state);
        QStyleOptionProgressBar bar;
        // A cell 48 high leaves 40 after the margins: the text gets the upper 22, the bar starts
        // 26 down and is 6 high, and 8 remain below it.
        bar.rect = QRect(rc.left(), rc.top() + rc.height() / 2 + 6, rc.width(), 6);
        bar.maximum = 100;
        bar.progress = r.progress;
        bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
        QApplication::style()->drawControl(QStyle::CE_ProgressBarGroove, &bar, p);
        QApplication::style()->drawControl(QStyle::CE_ProgressBarContents, &bar, p);
    }
};

// Called inside the timed load and refresh steps of the bare side, so building these strings
// counts towards its times.
std::vector<BareRow> bareRows(int n) {
    std::vector<BareRow> rows;
    rows.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) rows.push_back({nameOf(i), QString(), QStringLiteral("Waiting"), i % 100});
    return rows;
}

struct Stats {
    double min, median, max;
};
// Sorts its own copy, so the caller's order stays. Needs at least one value. With an even count
// the median is the upper of the two middle values: for 1, 2, 3, 4 it is 3.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// Scrolls a table from top to bottom a page at a time, rendering each frame; the frame times.
std::vector<double> scrollFrames(QTableView *view, QImage &image, int &value) {
    std::vector<double> frames;
    (void)value;
    QScrollBar *bar = view->verticalScrollBar();
    bar->setValue(0);
    // The last step is clamped to the end: with a maximum of 100 and a page of 40 the frames are
    // at 0, 40, 80 and 100. A table that fits its viewport has a maximum of 0 and still yields one
    // frame, so the result is never empty.
    for (int v = 0;; v += bar->pageStep()) {
        const auto t0 = Clock::now();
        bar->setValue(std::min(v, bar->maximum()));
        image.fill(Qt::white);
        view->viewport()->render(&image);
        frames.push_back(msSince(t0));
        if (v >= bar->maximum()) break;
    }
    return frames;
}

// Two rows report progress 20 times a second each for `ms`; the longest gap of a 1 ms heartbeat and the
// share of the time spent in the reports.
std::pair<double, double> progressRun(const std::function<void(int)> &report, int ms) {
    double longest = 0, busy = 0;
    QElapsedTimer wall;
    wall.start();
    auto last = Clock::now();
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    // A tick is delivered only when the thread gets back to its event loop, so a stall of 12 ms
    // shows up as a gap of at least about 12 ms.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    QTimer reports;
    reports.setTimerType(Qt::PreciseTimer);
    int n = 0;
    QObject::connect(&reports, &QTimer::timeout, [&] {
        const auto t0 = Clock::now();
        report(n++ % 2);
        QApplication::processEvents();  // the repaint of the reported row
        // Covers the report and whatever the nested processEvents handled, heartbeat ticks
        // included, not just the repaint.
        busy += msSince(t0);
    });
    heartbeat.start(1);
    // 25 ms makes 40 reports a second, and n++ % 2 deals them to the two rows in turn, 20 each.
    reports.start(25);
    while (wall.elapsed() < ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    // Divides by the time that really passed, which can exceed `ms`. The share is a fraction: 40
    // ms busy in 2000 ms gives 0.02, printed by main as 2.00 %.
    return {longest, busy / static_cast<double>(wall.elapsed())};
}

}  // namespace

int main(int argc, char **argv) {
    // Must come before the QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    // The progress run indexes rows 0 and 1, so the task count must be at least 2.
    Tasks tasks(n);
    QVTransferCommands::setShared(&tasks);
    std::printf("download list with %d tasks, %d runs, sides alternated\n", n, runs);
    std::vector<double> loadS, loadB, refreshS, refreshB, framesS, framesB, rssS, rssB, gapS, gapB, busyS,
        busyB;
    for (int run = 0; run < runs; ++run) {
        for (int side = 0; side < 2; ++side) {
            // Run 0 measures the subject first, run 1 the bare table first, and so on.
            const bool subject = (side + run) % 2 == 0;  // which side goes first alternates too
            const double rss0 = rssMiB();
            auto t0 = Clock::now();
            // Destroys this side's widget at the end of the loop body, before the other side
            // starts; `view`, `list` and `bare` only borrow from it.
            std::unique_ptr<QWidget> owner;
            QTableView *view = nullptr;
            BareModel *bare = nullptr;
            QVDownloadViewController *list = nullptr;
            if (subject) {
                list = appkit::make<QVDownloadViewController>();
                owner.reset(list);
                list->resize(900, 600);
                list->show();  // shown: the refresh copies the 20,000 rows
                QApplication::processEvents();
                view = list->tableView();
            } else {
                auto *table = new QTableView;
                owner.reset(table);
                bare = new BareModel;
                // The view does not take ownership of its model or delegate; as children of the
                // table, both are deleted with it.
                bare->setParent(table);
                table->setModel(bare);
                auto *bar = new BareBar(table);
                bar->model = bare;
                table->setItemDelegateForColumn(2, bar);
                table->verticalHeader()->hide();
                // Fixed rows of 48 spare the view from asking for content heights.
                table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
                table->verticalHeader()->setDefaultSectionSize(48);
                table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
                table->resize(900, 600);
                bare->reset(bareRows(n));
                table->show();
                QApplication::processEvents();
                view = table;
            }
            const double load = msSince(t0);
            t0 = Clock::now();
            if (subject)
                list->refreshButtonAction();
            else
                bare->reset(bareRows(n));
            // Lets the events and repaints caused by the refresh run inside the timed span.
            QApplication::processEvents();
            const double refresh = msSince(t0);
            // One image serves all frames, which keeps its allocation out of the frame times.
            QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
            const double before = rssMiB();
            int value = 0;
            const std::vector<double> frames = scrollFrames(view, image, value);
            const double growth = rssMiB() - before;
            // Brings the bare table's rows 0 and 1 back into view, so that the reports on them
            // lead to real repaints.
            view->verticalScrollBar()->setValue(0);
            const auto [gap, busy] = progressRun(
                [&](int row) {
                    if (subject) {
                        const QVTaskInfoPtr t = tasks.rows[row];
                        // Wraps at 1, keeping the value within 0 and 1 however long the run lasts.
                        // The bare row below wraps likewise, from 99 to 0.
                        t->taskProgress = std::fmod(t->taskProgress + 0.001, 1.0);
                        t->taskTransportSpeed = 4'000'000;
                        plat::NotificationCenter::defaultCenter().post(
                            QString::fromLatin1(kNotif_QVTransportFilesNotification), QVariant::fromValue(t));
                    } else {
                        bare->rows[static_cast<size_t>(row)].progress =
                            (bare->rows[static_cast<size_t>(row)].progress + 1) % 100;
                        bare->touch(row);
                    }
                },
                2000);
            const Stats f = stats(frames);
            std::printf(
                "run %d %-8s load %8.1f ms  refresh %7.1f ms  frames %zu: min %.3f median %.3f max %.3f ms  "
                "rss %+.2f MiB (before scroll %.1f, start %.1f)  longest gap %.2f ms  busy %.2f %%\n",
                run, subject ? "subject" : "bare", load, refresh, frames.size(), f.min, f.median, f.max,
                growth, before, rss0, gap, busy * 100);
            // Frames of all runs are pooled, while the other figures add one value per run, so
            // their medians are taken over runs.
            auto &fr = subject ? framesS : framesB;
            fr.insert(fr.end(), frames.begin(), frames.end());
            (subject ? loadS : loadB).push_back(load);
            (subject ? refreshS : refreshB).push_back(refresh);
            (subject ? rssS : rssB).push_back(growth);
            (subject ? gapS : gapB).push_back(gap);
            (subject ? busyS : busyB).push_back(busy);
        }
    }
    const Stats fs = stats(framesS), fb = stats(framesB);
    std::printf("frames, all runs: subject median %.3f max %.3f ms; bare median %.3f max %.3f ms\n",
                fs.median, fs.max, fb.median, fb.max);
    // Above 1 means the subject was slower: medians of 3 ms and 2 ms print as 1.50.
    std::printf("ratios (subject / bare): frame median %.2f, frame max %.2f, load %.2f, refresh %.2f\n",
                fs.median / fb.median, fs.max / fb.max, stats(loadS).median / stats(loadB).median,
                stats(refreshS).median / stats(refreshB).median);
    // Growth and gap show the worst run, as their targets are upper limits.
    std::printf("subject: rss growth max %.2f MiB; longest gap max %.2f ms; busy median %.2f %%\n",
                stats(rssS).max, stats(gapS).max, stats(busyS).median * 100);
    // Cleared while `tasks` still exists, so the shared pointer never outlives the local object;
    // the lists that used it are already destroyed.
    QVTransferCommands::setShared(nullptr);
    return 0;
}
