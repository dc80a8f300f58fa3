// The table with a load-more footer, and the footers themselves, on real tables of 1,000 rows moved by
// their scroll bars.
#include "views/QVTableView.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>

#include "testing/RowsTable.h"
#include "tools/QVPrivateTools.h"
#include "views/QVFootRefreshView.h"

namespace {

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromUtf8(key));
}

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
    EXPECT_EQ(f->parentWidget(), &t.view);
    EXPECT_EQ(f->height(), 0);  // no band before the first load
    t.bar()->setValue(t.bar()->maximum() / 2);
    EXPECT_EQ(t.recorder.loads, 0);
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(t.recorder.loads, 1);
    EXPECT_EQ(t.recorder.states, (QList<int>{2, 3}));
    EXPECT_EQ(f->titleLabel()->text(), text("正在加载"));
    // The band below the rows: 30 points, right under the viewport, and the last row still reachable.
    EXPECT_EQ(t.view.contentInsets().bottom(), QVAutoFootRefreshView::kTitleHeight);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->geometry().top(), t.view.viewport()->geometry().bottom() + 1);
    EXPECT_EQ(f->height(), QVAutoFootRefreshView::kTitleHeight);
    EXPECT_EQ(t.bar()->maximum(), t.view.verticalHeader()->length() - t.view.viewport()->height());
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
    EXPECT_EQ(f->titleLabel()->text(), text("加载更多"));
    EXPECT_EQ(t.view.contentInsets().bottom(), QVAutoFootRefreshView::kTitleHeight);
    t.bar()->setValue(0);
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(t.recorder.loads, 2);
}

TEST(TableFooter, LastPageShowsItsTitleAndFreezesTheState) {
    Table t(1000);
    QVAutoFootRefreshView *f = t.attachAuto();
    f->setTargetViewOriginalEdgeInsets(QMarginsF(0, 0, 0, 4));
    t.bar()->setValue(t.bar()->maximum());
    EXPECT_EQ(t.view.contentInsets().bottom(), 4 + QVAutoFootRefreshView::kTitleHeight);
    f->setIsLastPage(true);
    EXPECT_EQ(f->state(), 1);
    EXPECT_EQ(f->titleLabel()->text(), text("最后一页"));
    EXPECT_EQ(t.view.contentInsets().bottom(), 4 + QVAutoFootRefreshView::kTitleHeight);  // kept
    t.bar()->setValue(0);
    t.bar()->setValue(t.bar()->maximum());
    t.view.footerFinishedLoading();
    EXPECT_EQ(t.recorder.loads, 1);
    EXPECT_EQ(f->state(), 1);
    EXPECT_EQ(f->titleLabel()->text(), text("最后一页"));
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
