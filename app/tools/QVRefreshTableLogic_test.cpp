#include "tools/QVRefreshTableLogic.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// A table of 1,000 points of content seen through 100 points.
struct Machine {
    plat::FakeScheduler clock;
    QVRefreshTableLogic logic;
    int loads = 0;
    QStringList reports;
    Machine() {
        logic.refreshViewDidLoading = [this] { ++loads; };
        logic.setTableViewIsScrollAnimated = [this](bool on, const QRectF &r) {
            reports << QStringLiteral("%1 %2").arg(on ? "YES" : "NO").arg(r.y());
        };
    }
    void scrollTo(double y, double doc = 1000, double visible = 100) {
        logic.prepareForNewDisplay(QRectF(0, 0, 300, doc), QRectF(0, y, 300, visible));
    }
};

TEST(RefreshTableLogic, ContentThatFitsNeverPagesNorReports) {
    Machine m;
    for (double y : {0.0, 10.0, 0.0}) m.scrollTo(y, 100, 100);
    m.scrollTo(0, 80, 100);
    EXPECT_EQ(m.loads, 0);
    EXPECT_TRUE(m.reports.isEmpty());
    EXPECT_EQ(m.clock.pending(), 0);
    EXPECT_EQ(m.logic.state(), 1);
}

TEST(RefreshTableLogic, LoadMoreStates) {
    // Each row: where the bottom goes (or "finish"), then the loads so far and the state.
    const struct {
        const char *step;
        int loads;
        int state;
    } rows[] = {
        {"500", 0, 1},    {"900", 1, 3},  // the end: one request
        {"905", 1, 3},    {"900", 1, 3},  // more movement there: none
        {"400", 1, 3},    {"900", 1, 3},  // leaving the end while loading: still loading, no second ask
        {"finish", 1, 1}, {"900", 2, 3},  // the reply, then the end again: the next page
        {"finish", 2, 1}, {"400", 2, 1}, {"900", 3, 3},
    };
    Machine m;
    for (const auto &r : rows) {
        if (QLatin1String(r.step) == QLatin1String("finish"))
            m.logic.finishedLoading();
        else
            m.scrollTo(QString::fromLatin1(r.step).toDouble());
        EXPECT_EQ(m.loads, r.loads) << r.step;
        EXPECT_EQ(m.logic.state(), r.state) << r.step;
    }
}

TEST(RefreshTableLogic, StateAfterABoundsChange) {
    // The step the table and the load-more footers share: state, end reached, the state moved to (0 none).
    const struct {
        int32_t state;
        bool end;
        int32_t next;
    } rows[] = {{1, true, 2}, {2, true, 3}, {3, true, 0}, {1, false, 0}, {2, false, 0}, {3, false, 0}};
    for (const auto &r : rows)
        EXPECT_EQ(QVRefreshTableLogic::stateAfterBoundsChange(r.state, r.end), r.next) << r.state << r.end;
}

TEST(RefreshTableLogic, TheEndTestUsesSinglePrecision) {
    Machine m;
    // 99,999,999 + 0 rounds to 100,000,000 in single precision: the end.
    m.logic.prepareForNewDisplay(QRectF(0, 0, 1, 100000000.0), QRectF(0, 99999899.0, 1, 100.0));
    EXPECT_EQ(m.loads, 1);
    Machine n;
    n.logic.prepareForNewDisplay(QRectF(0, 0, 1, 1000.0), QRectF(0, 899.5, 1, 100.0));
    EXPECT_EQ(n.loads, 0);
}

TEST(RefreshTableLogic, LastPageFreezesTheState) {
    Machine m;
    m.scrollTo(900);
    ASSERT_EQ(m.logic.state(), 3);
    m.logic.setIsLastPage(true);
    m.logic.finishedLoading();
    EXPECT_EQ(m.logic.state(), 3);
    m.scrollTo(400);
    m.scrollTo(900);
    EXPECT_EQ(m.loads, 1);
    m.logic.setIsLastPage(false);
    m.logic.finishedLoading();
    EXPECT_EQ(m.logic.state(), 1);
    m.scrollTo(900);
    EXPECT_EQ(m.loads, 2);
}

TEST(RefreshTableLogic, ABurstReportsYesOnceAndNoHalfASecondAfterTheLast) {
    Machine m;
    for (int i = 0; i < 5; ++i) {
        m.scrollTo(10.0 * (i + 1));
        m.clock.advance(100);
    }
    EXPECT_EQ(m.reports, QStringList{"YES 0"});
    m.clock.advance(399);
    EXPECT_EQ(m.reports, QStringList{"YES 0"});
    m.clock.advance(1);
    EXPECT_EQ(m.reports, (QStringList{"YES 0", "NO 50"}));
    EXPECT_FALSE(m.logic.isScrollAnimated());
    m.scrollTo(70);
    m.clock.advance(500);
    EXPECT_EQ(m.reports, (QStringList{"YES 0", "NO 50", "YES 0", "NO 70"}));
}

}  // namespace
