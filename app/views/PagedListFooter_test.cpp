// The load-more footer under the recycle bin and a hidden-space folder, driven like a user: a page under
// way, a failed page clicked to ask for it again, the last page. (The file lists have their own in
// QVFileBrowser_test.)
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>

#include "hiddenspace/QVHiddenSpaceDetailVC.h"
#include "platform/Scheduler.h"
#include "recycle/QVRecycleViewController.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"
#include "views/QVFootRefreshView.h"

namespace {

using apptest::drain;
using apptest::spinUntil;

FakeAnswer binPage(int first, int n, int total) {
    auto p = std::make_shared<QVNasRecycleFileListInfo>();
    for (int i = first; i < first + n; ++i) {
        auto e = std::make_shared<QVNasRecycleFileInfo>();
        e->name = QStringLiteral("e%1.txt").arg(i);
        e->fullName = QStringLiteral("/bin/") + e->name;
        e->bucketId = 2;
        p->recycleFileList.append(e);
    }
    p->startIndex = first;
    p->count = n;
    p->totalCount = total;
    return FakeAnswer().withData(QVariant::fromValue(p));
}

FakeAnswer folderPage(int first, int n, int total) {
    auto p = std::make_shared<QVNasFileListInfo>();
    for (int i = first; i < first + n; ++i) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->name = QStringLiteral("pic%1.jpg").arg(i);
        e->path = QStringLiteral("/box/") + e->name;
        e->userId = 1001;
        p->fileList.append(e);
    }
    p->count = n;
    p->totalCount = total;
    return FakeAnswer().withData(QVariant::fromValue(p));
}

struct Session {
    FakeFramework fake;
    plat::FakeScheduler clock;
    Session() {
        QVSingletonData::sharedManager().resetForTests();
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    }
    ~Session() {
        fake.releaseAllHeld();
        drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVSingletonData::sharedManager().resetForTests();
    }
};

// One paged list as the test drives it.
struct List {
    QVRefreshTableView *table;
    std::function<int()> rows;
    std::function<bool()> requesting;
    int64_t loadMoreDelayMs;
};

// Scripted: 500 of 700, a failed page, then the last 200. Checks the footer through all of it.
void runFooterRoad(Session &s, const char *method, const List &l) {
    ASSERT_TRUE(spinUntil([&] { return !l.requesting() && l.rows() == 500; }));
    QVAutoFootRefreshView *footer = l.table->footer();
    ASSERT_TRUE(footer);
    const auto title = [&] { return footer->titleLabel()->text(); };
    EXPECT_EQ(title(), QStringLiteral("Load more"));
    drain();
    EXPECT_FALSE(footer->isVisible());  // at the top, with 500 rows below: not on screen
    const auto scrollToEnd = [&] {
        drain();
        l.table->verticalScrollBar()->setValue(l.table->verticalScrollBar()->maximum());
        drain();
        s.clock.advance(l.loadMoreDelayMs);
    };
    // Under way, in the place of the load-more row right under the last entry.
    scrollToEnd();
    EXPECT_TRUE(footer->isVisible());
    const QRect loadMoreRow = l.table->visualRect(l.table->model()->index(l.rows(), 0));
    EXPECT_EQ(footer->geometry().top(), loadMoreRow.top());
    EXPECT_GE(footer->height(), loadMoreRow.height());
    EXPECT_EQ(footer->width(), l.table->viewport()->width());
    ASSERT_TRUE(spinUntil([&] { return s.fake.heldCount() == 1; }));
    EXPECT_EQ(title(), QStringLiteral("Loading…"));
    // Failed: the rows stay, the footer says so; a click asks for the same page again.
    s.fake.releaseHeld(QString::fromLatin1(method));
    ASSERT_TRUE(spinUntil([&] { return !l.requesting(); }));
    EXPECT_EQ(l.rows(), 500);
    EXPECT_TRUE(footer->isLoadFailed());
    EXPECT_EQ(title(), QStringLiteral("Loading failed. Click to try again."));
    ASSERT_EQ(s.fake.callCount(method), 2);
    QTest::mouseClick(footer, Qt::LeftButton, {}, footer->rect().center());
    ASSERT_TRUE(spinUntil([&] { return !l.requesting() && l.rows() == 700; }));
    EXPECT_EQ(s.fake.callCount(method), 3);
    EXPECT_EQ(s.fake.lastCall(method).args.value(0).toInt(), 500);
    EXPECT_EQ(title(), QStringLiteral("No more items"));
    EXPECT_FALSE(footer->isLoadFailed());
}

}  // namespace

TEST(PagedListFooter, RecycleBin) {
    Session s;
    constexpr const char kList[] = "qvNasRecycleGetFileListByStartIndex";
    s.fake.script(kList, binPage(0, 500, 700));
    s.fake.script(kList, FakeAnswer().withCode(110001).held());
    s.fake.script(kList, binPage(500, 200, 700));
    QVRecycleViewController vc;
    vc.resize(900, 600);
    vc.viewDidLoad();
    vc.show();
    runFooterRoad(
        s, kList,
        List{vc.tableView(), [&] { return vc.model()->entryCount(); },
             [&] { return vc.listing().isRequesting(); }, QVRecycleViewController::kLoadMoreDelayMs});
}

TEST(PagedListFooter, HiddenSpaceFolder) {
    Session s;
    constexpr const char kList[] = "qvNasGetHideSpaceFileListByStartIndex";
    s.fake.script(kList, folderPage(0, 500, 700));
    s.fake.script(kList, FakeAnswer().withCode(110001).held());
    s.fake.script(kList, folderPage(500, 200, 700));
    auto folder = std::make_shared<QVFileInfo>();
    folder->path = QStringLiteral("/box");
    folder->userId = 1001;
    folder->isFolder = true;
    QVHiddenSpaceDetailVC vc(folder);
    vc.resize(900, 600);
    vc.viewDidLoad();
    vc.show();
    runFooterRoad(s, kList,
                  List{vc.tableView(), [&] { return vc.model()->entryCount(); },
                       [&] { return vc.listing().isRequesting(); }, QVHiddenSpaceDetailVC::kLoadMoreDelayMs});
}
