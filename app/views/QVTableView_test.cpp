// The table with a load-more footer, and the footers themselves, on real tables of 1,000 rows moved by
// their scroll bars.
#include "views/QVTableView.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>

#include "testing/RowsTable.h"
#include "tools/QVPrivateTools.h"
#include "views/QVBlankLoadMoreCell.h"
#include "views/QVFootRefreshView.h"

namespace {

struct Recorder : QVRefreshViewDelegate {
    int loads = 0;
    QList<int> states;
    void refreshViewDidChangeState(QVFootRefreshView *, int32_t s) override { states.append(s); }
    void refreshViewDidLoading(QVFootRefreshView *) override { ++loads; }
};

struct Table : apptest::RowsTable<QVTableView> {
    Recorder recorder;
    using RowsTable::RowsTable;
    QVAutoFootRefreshView *attachAuto() {
        auto *f = new QVAutoFootRefreshView;
        f->setRefreshDelegate(&recorder);
        view.setFooter(f);
        apptest::drain();
        return f;
    }
};

TEST(TableFooter, TheEndAsksOnceAndTheFooterShowsWhileLoading) {
    Table t(1000);
    QVAutoFootRefreshView *f = t.attachAuto();
    EXPECT_EQ(f->parentWidget(), t.view.viewport());  // among the rows
    EXPECT_EQ(f->observedScrollArea(), &t.view);
    EXPECT_EQ(f->height(), 0);  // no band before the first load
    EXPECT_FALSE(f->isVisible());
    t.bar()->setValue(t.bar()->maximum() / 2);
    EXPECT_EQ(t.recorder.loads, 0);
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(t.recorder.loads, 1);
    EXPECT_EQ(t.recorder.states, (QList<int>{2, 3}));
    EXPECT_EQ(f->titleLabel()->text(), QStringLiteral("Loading…"));
    // The band after the rows: 30 points, right under the last row, scrolled with the rows (the content
    // grows by it); at the end it is the bottom of the viewport.
    EXPECT_EQ(t.view.contentInsets().bottom(), QVAutoFootRefreshView::kTitleHeight);
    EXPECT_EQ(t.bar()->maximum(), t.view.verticalHeader()->length() + QVAutoFootRefreshView::kTitleHeight -
                                      t.view.viewport()->height());
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->geometry().top(), t.view.rowViewportPosition(999) + t.view.rowHeight(999));
    EXPECT_EQ(f->geometry().bottom(), t.view.viewport()->rect().bottom());
    EXPECT_EQ(f->height(), QVAutoFootRefreshView::kTitleHeight);
    t.bar()->setValue(t.bar()->maximum() / 2);  // rows below: off the screen
    EXPECT_FALSE(f->isVisible());
    t.bar()->setValue(t.bar()->maximum());
    // More movement at the end, and leaving it and coming back while the page loads: no second ask.
    t.bar()->setValue(t.bar()->maximum() - 1);
    t.bar()->setValue(t.bar()->maximum());
    t.bar()->setValue(0);
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(t.recorder.loads, 1);
    EXPECT_EQ(f->state(), 3);
    // The reply: "load more", the band stays; the end again asks for the next page.
    t.view.footerFinishedLoading();
    EXPECT_EQ(f->state(), 1);
    EXPECT_EQ(f->titleLabel()->text(), QStringLiteral("Load more"));
    EXPECT_EQ(t.view.contentInsets().bottom(), QVAutoFootRefreshView::kTitleHeight);
    t.bar()->setValue(0);
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(t.recorder.loads, 2);
}

// The footer is never drawn over a row and never while rows remain below the visible part; at the end it is
// right under the last row, in the rows' own text size. Lists of many sizes, at many positions, with the
// band of a plain table and in the place of a paged list's load-more row.
TEST(TableFooter, NeverOverARowAndOnlyBelowTheLastOne) {
    constexpr int kLoadMoreRole = Qt::UserRole + 7;
    for (const bool loadMoreRow : {false, true}) {
        for (const int entries : {0, 1, 5, 11, 12, 60, 4000}) {
            SCOPED_TRACE(QStringLiteral("%1 entries%2")
                             .arg(entries)
                             .arg(loadMoreRow ? QStringLiteral(", load-more row") : QString())
                             .toStdString());
            const int rows = entries + (loadMoreRow && entries > 0 ? 1 : 0);
            Table t(rows);
            if (loadMoreRow) {
                if (rows > entries) t.model.item(entries, 0)->setData(true, kLoadMoreRole);
                t.view.setItemDelegate(new QVBlankLoadMoreCell(kLoadMoreRole, &t.view));
            }
            QVAutoFootRefreshView *f = t.attachAuto();
            f->showPaging(true, false, false);  // "No more items", the band open
            apptest::drain();
            EXPECT_EQ(QFontInfo(f->titleLabel()->font()).pixelSize(), QFontInfo(t.view.font()).pixelSize());
            const int max = t.bar()->maximum();
            for (const int at : {0, max / 3, max / 2, max - 31, max - 15, max - 1, max}) {
                if (at < 0 || at > max) continue;
                SCOPED_TRACE(at);
                t.bar()->setValue(at);
                const QRect vp = t.view.viewport()->rect();
                const QRect foot = f->isVisible() ? f->geometry() : QRect();
                // Each row's whole band (its grid line too) in the viewport.
                const auto rowRect = [&](int r) {
                    return QRect(0, t.view.rowViewportPosition(r), vp.width(), t.view.rowHeight(r));
                };
                // The last entry's bottom; rows remain below while it is past the bottom edge.
                const int lastBottom = entries == 0 ? -t.bar()->value() : rowRect(entries - 1).bottom() + 1;
                EXPECT_EQ(f->geometry().top(), lastBottom) << "right under the last entry";
                EXPECT_EQ(f->isVisible(), lastBottom < vp.height()) << "on screen exactly when its place is";
                for (int r = 0; r < entries; ++r) {
                    const QRect row = rowRect(r).intersected(vp);
                    if (row.isEmpty()) continue;
                    ASSERT_FALSE(row.intersects(foot)) << "over row " << r;
                }
                if (at == max && entries > 0) {
                    EXPECT_TRUE(f->isVisible());
                    EXPECT_EQ(f->titleLabel()->text(), QStringLiteral("No more items"));
                    EXPECT_TRUE(vp.contains(foot)) << "wholly on screen at the end";
                }
            }
        }
    }
}

TEST(TableFooter, LastPageShowsItsTitleAndFreezesTheState) {
    Table t(1000);
    QVAutoFootRefreshView *f = t.attachAuto();
    f->setTargetViewOriginalEdgeInsets(QMarginsF(0, 0, 0, 4));
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(t.view.contentInsets().bottom(), 4 + QVAutoFootRefreshView::kTitleHeight);
    f->setIsLastPage(true);
    EXPECT_EQ(f->state(), 1);
    EXPECT_EQ(f->titleLabel()->text(), QStringLiteral("No more items"));
    EXPECT_EQ(t.view.contentInsets().bottom(), 4 + QVAutoFootRefreshView::kTitleHeight);  // kept
    t.bar()->setValue(0);
    t.bar()->setValue(t.bar()->maximum());
    t.view.footerFinishedLoading();
    EXPECT_EQ(t.recorder.loads, 1);
    EXPECT_EQ(f->state(), 1);
    EXPECT_EQ(f->titleLabel()->text(), QStringLiteral("No more items"));
    // Cleared: an empty title, the state as it was; the end asks again.
    f->setIsLastPage(false);
    EXPECT_TRUE(f->titleLabel()->text().isEmpty());
    t.bar()->setValue(0);
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(t.recorder.loads, 2);
}

TEST(TableFooter, TheBareFooterRestsAtTwoUntilTheNextChangeAtTheEnd) {
    Table t(1000);
    Recorder r;
    auto *f = new QVFootRefreshView(&r, nullptr, &t.view);
    EXPECT_EQ(f->observedScrollArea(), &t.view);
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(f->state(), 2);
    EXPECT_EQ(r.states, QList<int>{2});
    t.bar()->setValue(t.bar()->maximum() - 1);  // the bottom a pixel above the end: unchanged
    EXPECT_EQ(f->state(), 2);
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(f->state(), 3);
    EXPECT_EQ(r.states, (QList<int>{2, 3}));
    EXPECT_EQ(r.loads, 0);  // the bare footer only reports its states
    f->finishedLoading();
    EXPECT_EQ(r.states, (QList<int>{2, 3, 1}));
}

TEST(TableFooter, ContentThatFitsMovesNothing) {
    Table t(3);
    QVAutoFootRefreshView *f = t.attachAuto();
    t.view.resize(320, 400);
    apptest::drain();
    t.bar()->setValue(10);
    EXPECT_EQ(f->state(), 1);
    EXPECT_TRUE(t.recorder.states.isEmpty());
    EXPECT_EQ(t.view.contentInsets().bottom(), 0);
}

// A table that counts its geometry passes and, past a bound no settling table comes near, stops passing
// them on: a layout that feeds itself through posted work then ends instead of running for ever.
struct CountingTableView : QVTableView {
    static constexpr int kBound = 500;
    int geometryPasses = 0;
    void updateGeometries() override {
        if (++geometryPasses <= kBound) QVTableView::updateGeometries();
    }
};

// Rows that fit the viewport with the band closed but not with it open: the scroll bar is needed only with
// the band. The table settles with the bar shown, the band reachable after the last row, and no more passes
// once the posted work is done. (Set off by a resize, a shown table or a new row; each must settle.)
TEST(TableFooter, RowsThatFitOnlyWithoutTheBandSettle) {
    enum class Trigger { Resize, Rows, Band };
    for (const Trigger trigger : {Trigger::Resize, Trigger::Rows, Trigger::Band}) {
        SCOPED_TRACE(int(trigger));
        apptest::RowsTable<CountingTableView> t(10);  // 240 points of rows
        auto *f = new QVAutoFootRefreshView;
        t.view.setFooter(f);
        apptest::drain();
        const int band = QVAutoFootRefreshView::kTitleHeight;
        const int rows = t.view.verticalHeader()->length();
        // A viewport 10 points shorter than the rows once the band is open, 20 taller with it closed.
        const int open = rows - 10;
        if (trigger == Trigger::Rows) {
            f->showPaging(false, true, false);
            apptest::drain();
            t.view.resize(t.view.width(), t.view.height() + (open + 24) - t.view.viewport()->height());
            apptest::drain();
            t.model.appendRow(new QStandardItem(QStringLiteral("one more")));
        } else if (trigger == Trigger::Resize) {
            f->showPaging(false, true, false);
            apptest::drain();
            t.view.resize(t.view.width(), t.view.height() + open - t.view.viewport()->height());
        } else {
            t.view.resize(t.view.width(), t.view.height() + (open + band) - t.view.viewport()->height());
            apptest::drain();
            ASSERT_FALSE(t.bar()->isVisible());  // closed: the rows fit
            f->showPaging(false, true, false);
        }
        // Settled: a round of posted work that starts no further pass, well inside the bound.
        int before = -1;
        for (int round = 0; round < 20 && before != t.view.geometryPasses; ++round) {
            before = t.view.geometryPasses;
            apptest::drain();
        }
        if (t.view.geometryPasses >= CountingTableView::kBound) {
            ADD_FAILURE() << "the table never settles";
            continue;
        }
        EXPECT_EQ(before, t.view.geometryPasses);
        EXPECT_TRUE(t.bar()->isVisible());
        EXPECT_EQ(t.view.contentInsets().bottom(), band);
        EXPECT_EQ(t.bar()->maximum(), t.view.verticalHeader()->length() + band - t.view.viewport()->height());
        EXPECT_GT(t.bar()->maximum(), 0);
        t.bar()->setValue(t.bar()->maximum());
        apptest::drain();
        EXPECT_EQ(t.bar()->value(), t.bar()->maximum());  // resting at the end stays there
        EXPECT_EQ(f->geometry().top(), t.view.verticalHeader()->length() - t.bar()->value());
        EXPECT_EQ(f->geometry().bottom(), t.view.viewport()->rect().bottom());
        EXPECT_EQ(f->width(), t.view.viewport()->width());
    }
}

TEST(TableFooter, AttachingAgainDetachingAndReplacing) {
    Table t(1000);
    QVAutoFootRefreshView *f = t.attachAuto();
    t.view.setFooter(f);  // the same footer: taken off and put back, still watching this table
    EXPECT_EQ(t.view.footer(), f);
    EXPECT_EQ(f->observedScrollArea(), &t.view);
    t.view.setFooter(nullptr);  // off: it watches nothing
    EXPECT_EQ(t.view.footer(), nullptr);
    EXPECT_EQ(f->observedScrollArea(), nullptr);
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(t.recorder.loads, 0);
    t.view.setFooter(f);
    QPointer<QVAutoFootRefreshView> old(f);
    t.view.setFooter(new QVAutoFootRefreshView);  // a different one: the old one goes
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    t.view.footerFinishedLoading();
    EXPECT_EQ(t.view.footer()->state(), 1);
}

TEST(TableFooter, SelectedRowsSnapshotIsFreshAtEveryRead) {
    Table t(1000);
    t.view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    const auto click = [&](int row, Qt::KeyboardModifiers mods) {
        QTest::mouseClick(t.view.viewport(), Qt::LeftButton, mods,
                          t.view.visualRect(t.model.index(row, 0)).center());
    };
    click(2, Qt::NoModifier);
    click(5, Qt::ControlModifier);
    std::set<int> &first = t.view.mutableTempSelectedIndexSet();
    EXPECT_EQ(first, (std::set<int>{2, 5}));
    click(7, Qt::NoModifier);
    std::set<int> &second = t.view.mutableTempSelectedIndexSet();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second, std::set<int>{7});
}

}  // namespace
