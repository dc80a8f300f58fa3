// The refreshing table on a real table of 1,000 rows, moved by its scroll bar.
#include "views/QVRefreshTableView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>

#include "platform/Scheduler.h"
#include "testing/RowsTable.h"

namespace {

// Counts page requests and keeps the scroll reports in the order they arrive, so a test can check
// both their number and their sequence.
struct Recorder : QVRefreshTableViewDelegate {
    int loads = 0;
    QList<std::pair<bool, QRectF>> reports;
    void refreshViewDidLoading(QVRefreshTableView *) override { ++loads; }
    void setTableViewIsScrollAnimated(bool on, const QRectF &r) override { reports.append({on, r}); }
};

// The fake clock is in place before the table is made and shown.
struct WithClock {
    plat::FakeScheduler clock;
};

// Bases are built in the order listed, so WithClock has to stay first; a clock held as a member of
// Table would be built after the view.
struct Table : WithClock, apptest::RowsTable<QVRefreshTableView> {
    Recorder recorder;
    explicit Table(int rows) : RowsTable(rows) {
        view.setRefreshDelegate(&recorder);
        clock.advance(1000);  // anything the showing started has settled
        // The recorder is cleared by assignment because the view holds its address as the
        // delegate.
        recorder = Recorder();
    }
};

TEST(RefreshTableView, TheEndAsksOnceAndMoreMovementThereNothing) {
    Table t(1000);
    t.bar()->setValue(t.bar()->maximum() / 2);
    EXPECT_EQ(t.recorder.loads, 0);
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(t.recorder.loads, 1);
    EXPECT_EQ(t.view.state(), 3);
    // One pixel back and down again is a new arrival at the end, but the state is still 3 because
    // finishedLoading() has not been called, so no second request goes out.
    t.bar()->setValue(t.bar()->maximum() - 1);
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(t.recorder.loads, 1);
    // The page arrives: more rows, the state back to 1; the new end asks again.
    const int oldEnd = t.bar()->maximum();
    t.model.insertRows(t.model.rowCount(), 500);
    // The table lays out new rows later, so the test waits for the range to grow; otherwise the
    // next setValue() would stop at the old end.
    ASSERT_TRUE(apptest::spinUntil([&] { return t.bar()->maximum() > oldEnd; }));
    t.view.finishedLoading();
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(t.recorder.loads, 2);
    // The last page: nothing more, whatever the owner says.
    t.view.setIsLastPage(true);
    t.view.finishedLoading();
    // Going to the top first makes the return a real movement to the end, so the unchanged count
    // comes from the last-page mark and not from an idle scroll bar.
    t.bar()->setValue(0);
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(t.recorder.loads, 2);
    EXPECT_EQ(t.view.state(), 3);
}

TEST(RefreshTableView, ContentThatFitsReportsNothing) {
    Table t(3);
    t.view.resize(320, 400);
    apptest::drain();
    // Three rows fit in the 400-pixel view, so the bar has no range and the value is clamped back
    // to 0.
    t.bar()->setValue(10);
    t.clock.advance(1000);
    EXPECT_EQ(t.recorder.loads, 0);
    EXPECT_TRUE(t.recorder.reports.isEmpty());
}

TEST(RefreshTableView, ScrollReportAtTheFirstMoveAndHalfASecondAfterTheLast) {
    Table t(1000);
    // The moves fall at 0, 200 and 400 ms, and the clock stands at 600 ms after the loop. Each gap
    // is shorter than half a second, so the three moves count as one scroll.
    for (int v : {100, 200, 300}) {
        t.bar()->setValue(v);
        t.clock.advance(200);
    }
    ASSERT_EQ(t.recorder.reports.size(), 1);
    EXPECT_TRUE(t.recorder.reports[0].first);
    // The starting report carries an empty rectangle; the real position comes with the settled
    // one.
    EXPECT_EQ(t.recorder.reports[0].second, QRectF());
    // 200 ms have already passed since the last move: 299 more make 499 and nothing is reported,
    // and the next one makes 500.
    t.clock.advance(299);
    EXPECT_EQ(t.recorder.reports.size(), 1);
    t.clock.advance(1);
    ASSERT_EQ(t.recorder.reports.size(), 2);
    EXPECT_FALSE(t.recorder.reports[1].first);
    EXPECT_EQ(t.recorder.reports[1].second.y(), 300);
    EXPECT_EQ(t.recorder.reports[1].second.height(), t.view.viewport()->height());
}

TEST(RefreshTableView, AGoneDelegateHearsNothing) {
    Table t(1000);
    auto guard = std::make_unique<QObject>();
    t.view.setRefreshDelegate(&t.recorder, guard.get());
    // The recorder itself is still alive; the end of the guard is enough to silence the delegate.
    guard.reset();
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(t.recorder.loads, 0);
    // The logic still moves to state 3 at the end of the content, although nobody was there to be
    // asked.
    EXPECT_EQ(t.view.state(), 3);
}

}  // namespace
