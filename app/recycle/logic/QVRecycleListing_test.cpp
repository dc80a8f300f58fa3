// The recycle bin's paging, stale replies, removal and the rows an action works on.
#include "recycle/logic/QVRecycleListing.h"

#include <gtest/gtest.h>

#include "recycle/logic/QVRecycleListModel.h"

namespace {

QVNasRecycleFileListInfoPtr page(int first, int n, int total) {
    auto p = std::make_shared<QVNasRecycleFileListInfo>();
    for (int i = first; i < first + n; ++i) {
        auto e = std::make_shared<QVNasRecycleFileInfo>();
        e->name = QStringLiteral("e%1.jpg").arg(i);
        e->fullName = QStringLiteral("/a/") + e->name;
        e->bucketId = 2;
        p->recycleFileList.append(e);
    }
    p->startIndex = first;
    p->count = n;
    p->totalCount = total;
    return p;
}

// Loads a bin of `total` entries page by page; the page sizes seen.
QList<int> pageThrough(QVRecycleListing &l, int total) {
    QList<int> sizes;
    std::optional<QVRecyclePageRequest> r = l.reload();
    while (r) {
        const int n = std::min(r->count, std::max(0, total - r->start));
        l.handleReply(r->generation, 0, page(r->start, n, total));
        sizes.append(n);
        r = l.loadMore();
        if (sizes.size() > 10) break;
    }
    return sizes;
}

}  // namespace

TEST(RecycleListing, PagesEndWhenShortOrWhenTheTotalIsReached) {
    struct Case {
        int total;
        QList<int> pages;
    };
    const Case cases[] = {
        {0, {0}}, {499, {499}}, {500, {500}}, {501, {500, 1}}, {1000, {500, 500}}, {1200, {500, 500, 200}},
    };
    for (const Case &c : cases) {
        QVRecycleListing l;
        EXPECT_EQ(pageThrough(l, c.total), c.pages) << c.total;
        EXPECT_TRUE(l.isLastPage()) << c.total;
        EXPECT_EQ(l.count(), c.total);
        EXPECT_EQ(l.entry(c.total - 1) ? l.entry(c.total - 1)->name : QString(),
                  c.total ? QStringLiteral("e%1.jpg").arg(c.total - 1) : QString());
    }
}

TEST(RecycleListing, AFullPageWithAnOutdatedTotalAsksForMoreAndAnEmptyPageEnds) {
    // The device's total said 500 when the first page was read but more came in since: a later page
    // still ends on its own size.
    QVRecycleListing l;
    auto r = l.reload();
    l.handleReply(r.generation, 0, page(0, 500, 900));
    ASSERT_FALSE(l.isLastPage());
    auto more = l.loadMore();
    ASSERT_TRUE(more);
    EXPECT_EQ(more->start, 500);
    l.handleReply(more->generation, 0, page(500, 0, 500));
    EXPECT_TRUE(l.isLastPage());
    EXPECT_FALSE(l.loadMore());
}

TEST(RecycleListing, OnlyTheLatestRequestsReplyIsApplied) {
    QVRecycleListing l;
    auto first = l.reload();
    l.handleReply(first.generation, 0, page(0, 500, 1200));
    auto more = l.loadMore();
    ASSERT_TRUE(more);
    EXPECT_FALSE(l.loadMore());  // one at a time
    // A refresh while the second page is under way: the second page's reply is dropped.
    auto again = l.reload();
    EXPECT_TRUE(l.handleReply(more->generation, 0, page(500, 500, 1200)).stale);
    EXPECT_EQ(l.count(), 500);
    const auto c = l.handleReply(again.generation, 0, page(0, 300, 300));
    EXPECT_TRUE(c.reset);
    EXPECT_EQ(l.count(), 300);
    EXPECT_TRUE(l.isLastPage());
}

TEST(RecycleListing, AFailedPageChangesNothing) {
    QVRecycleListing l;
    auto r = l.reload();
    l.handleReply(r.generation, 0, page(0, 500, 1200));
    auto more = l.loadMore();
    EXPECT_TRUE(l.handleReply(more->generation, 110001, nullptr).failed);
    EXPECT_EQ(l.count(), 500);
    EXPECT_FALSE(l.isLastPage());
    // The same page is asked for again.
    EXPECT_EQ(l.loadMore()->start, 500);
    // A failed reload keeps the rows too.
    auto re = l.reload();
    EXPECT_TRUE(l.handleReply(re.generation, 1, nullptr).failed);
    EXPECT_EQ(l.count(), 500);
}

TEST(RecycleListing, RemovedEntriesLeaveAndTheNextPageStartsAtTheListedCount) {
    QVRecycleListing l;
    auto r = l.reload();
    l.handleReply(r.generation, 0, page(0, 500, 1200));
    const QList<QVNasRecycleFileInfoPtr> gone{l.entry(3), l.entry(1)};
    EXPECT_EQ(l.removeEntries(gone), (QList<int>{1, 3}));
    EXPECT_EQ(l.count(), 498);
    EXPECT_EQ(l.entry(1)->name, QStringLiteral("e2.jpg"));
    EXPECT_EQ(l.loadMore()->start, 498);
}

TEST(RecycleListing, TargetRowsOfRightClickSelectionAndNoRow) {
    QVRecycleListing l;
    auto r = l.reload();
    l.handleReply(r.generation, 0, page(0, 10, 10));
    struct Case {
        int clicked;
        QList<int> selected;
        QList<int> targets;
    };
    const Case cases[] = {
        {4, {1, 2}, {4}},           // an unselected row: that row alone
        {2, {2, 1, 5}, {1, 2, 5}},  // a selected row: the whole selection
        {-1, {7, 3}, {3, 7}},       // no clicked row: the selection
        {-1, {}, {}},               //
        {10, {1}, {}},              // the load-more row holds no entry
        {0, {}, {0}},               // row 0 is an entry like any other
    };
    for (const Case &c : cases) EXPECT_EQ(l.targetRows(c.clicked, c.selected), c.targets) << c.clicked;
}

TEST(RecycleListing, MenuItemsHideOnlyOnTheLoadMoreRowOrOnNothing) {
    QVRecycleListing l;
    auto r = l.reload();
    l.handleReply(r.generation, 0, page(0, 3, 3));
    struct Case {
        int clicked;
        bool hasSelection;
        bool shown;
    };
    const Case cases[] = {{0, false, true}, {2, true, true},  {3, false, false},
                          {3, true, false}, {-1, true, true}, {-1, false, false}};
    for (const Case &c : cases) EXPECT_EQ(l.menuShowsItems(c.clicked, c.hasSelection), c.shown) << c.clicked;
}

TEST(RecycleListModel, FooterTextsAndRowsFollowTheListing) {
    QVRecycleListing l;
    QVRecycleListModel m(l, [](const QString &k) { return k; });
    auto r = l.reload();
    m.handleReply(r.generation, 0, page(0, 0, 0));
    EXPECT_EQ(m.rowCount(), 0);  // no footer on an empty bin
    r = l.reload();
    m.handleReply(r.generation, 0, page(0, 500, 1200));
    EXPECT_EQ(m.rowCount(), 501);
    EXPECT_EQ(m.index(500, QVRecycleListModel::SizeColumn).data().toString(),
              QStringLiteral("QV_MAC_Load_More"));
    EXPECT_FALSE(m.flags(m.index(500, 0)) & Qt::ItemIsSelectable);
    auto more = l.loadMore();
    m.handleReply(more->generation, 0, page(500, 200, 700));
    EXPECT_EQ(m.rowCount(), 701);
    EXPECT_EQ(m.index(700, QVRecycleListModel::SizeColumn).data().toString(),
              QStringLiteral("QV_MAC_No_More"));
    m.removeEntries(l.entries());
    EXPECT_EQ(m.rowCount(), 0);
}

TEST(RecycleListModel, CellTexts) {
    QVNasRecycleFileInfo folder;
    folder.isFolder = true;
    folder.name = QStringLiteral("pics.jpg");
    EXPECT_EQ(QVRecycleListModel::sizeText(folder), QStringLiteral("-"));
    QVNasRecycleFileInfo e;
    e.remainSurvivalTime = 3 * 3600 + 2 * 60 + 1;
    EXPECT_EQ(QVRecycleListModel::timeText(e), QStringLiteral("03:02:01"));
    EXPECT_TRUE(QVRecycleListModel::hasThumbnail(QStringLiteral("a.JPG")));
    EXPECT_TRUE(QVRecycleListModel::hasThumbnail(QStringLiteral("a.mp4")));
    EXPECT_FALSE(QVRecycleListModel::hasThumbnail(QStringLiteral("a.txt")));
    // The key changes with the path, the size and the bucket.
    QVNasRecycleFileInfo a, b;
    a.fullName = b.fullName = QStringLiteral("/x.jpg");
    b.bucketId = 7;
    EXPECT_NE(QVRecycleListModel::thumbnailKey(a), QVRecycleListModel::thumbnailKey(b));
}

// A refresh asks for every entry shown from the first (at least a page), whether the device answers them
// all at once or caps the page: the entries then go on from where the answer ended.
TEST(RecycleListing, ARefreshAsksEveryShownEntryAgainFromTheFirst) {
    struct Case {
        int shown, total;  // entries listed before, and in the bin at the refresh
        int cap;           // the most the device answers at once
        int asked;
        int after;  // entries listed after the refresh's answer
        bool last;
    };
    const Case cases[] = {
        {0, 3, 500, 500, 3, true},
        {3, 2, 500, 500, 2, true},
        {700, 700, 1000, 1000, 700, true},
        {700, 690, 500, 1000, 500, false},
        {1000, 1200, 1000, 1000, 1000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        QVRecycleListing l;
        pageThrough(l, c.shown);
        const QVRecyclePageRequest r = l.refresh();
        EXPECT_EQ(r.start, 0);
        EXPECT_EQ(r.count, c.asked);
        const QVRecycleChange change =
            l.handleReply(r.generation, 0, page(0, std::min({c.asked, c.cap, c.total}), c.total));
        EXPECT_TRUE(change.reset);
        EXPECT_EQ(l.count(), c.after);
        EXPECT_EQ(l.isLastPage(), c.last);
        if (!c.last) {
            const auto more = l.loadMore();
            ASSERT_TRUE(more);
            EXPECT_EQ(more->start, c.after);
        }
    }
}
