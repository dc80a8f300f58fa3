// The file list driven like a user: pages answered by the scripted framework, the table scrolled to its
// end, the load-more delay on a fake clock.
#include "files/QVFilesViewController.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>

#include "appkit/Animations.h"
#include "platform/Defaults.h"
#include "platform/Scheduler.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/NoExchangeOnMain.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

namespace {

using apptest::drain;
using apptest::spinUntil;

// Calls are scripted and counted under this name. Scripted answers are used up in the order they
// were queued, one for each page request.
constexpr const char kList[] = "qvNasGetFileListWithStartIndex";

// The tests declare this before the controller, so the controller is destroyed first, while the
// fake framework is still installed and the session ids are still set.
struct FilesFixture {
    apptest::NoExchangeOnMain noExchangeOnMain;
    FakeFramework fake;
    FilesFixture() {
        appkit::Animations::setEnabled(false);
        QVSingletonData::sharedManager().resetForTests();
        // These two ids tell the spaces apart: entries made by page() carry 2, and the
        // public-space row of a root list is recognised by 1.
        QVSingletonData::sharedManager().privateUserId = 2;
        QVSingletonData::sharedManager().publicUserId = 1;
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    }
    ~FilesFixture() {
        // Answers still held are let go and delivered while the fake exists and is installed. The
        // manager then drops its pointer before the member it points to is destroyed.
        fake.releaseAllHeld();
        drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVSingletonData::sharedManager().resetForTests();
    }
};

// Entries first..first+n-1 of a folder of `total`; names from `names` when given.
FakeAnswer page(int first, int n, int total, int dotEvery = 0) {
    auto p = std::make_shared<QVNasFileListInfo>();
    for (int i = first; i < first + n; ++i) {
        // With dotEvery 7 the entries 6, 13, 20 and so on are missing, so the page from 0 with n =
        // 500 carries 429 entries. With 0 nothing is left out.
        if (dotEvery > 0 && i % dotEvery == dotEvery - 1) continue;  // left out by the storage service
        auto e = std::make_shared<QVNasFileInfo>();
        // Every fourth entry is a folder, so each full page mixes both kinds and later pages bring
        // folders that belong ahead of files already listed.
        e->isFolder = i % 4 == 0;
        e->name = QStringLiteral("entry%1").arg(i);
        e->path = QStringLiteral("/dir/") + e->name;
        e->userId = 2;
        p->fileList.append(e);
    }
    // The count stays n even when entries were left out: the next page has to start at 500, not at
    // the 429 rows received.
    p->count = n;
    p->totalCount = total;
    return FakeAnswer().withData(QVariant::fromValue(p));
}

QVFileInfoPtr folder(const QString &path, int64_t bucket) {
    auto f = std::make_shared<QVFileInfo>();
    f->path = path;
    f->isFolder = true;
    f->userId = bucket;
    return f;
}

void scrollToEnd(QVFilesViewController &c) {
    drain();  // the table lays out its new rows first
    QScrollBar *bar = c.tableView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    // Whatever the scroll has queued runs here, before the caller advances the clock.
    drain();
}

}  // namespace

TEST(FilesList, RootListPagesToTheEndWithThePublicRowFirst) {
    FilesFixture f;
    plat::FakeScheduler clock;
    f.fake.script(kList, page(0, 500, 1200, 7));
    f.fake.script(kList, page(500, 500, 1200, 7));
    f.fake.script(kList, page(1000, 200, 1200, 7));
    QVFilesViewController c(QVFileListing::Root, folder(QStringLiteral("/"), 2));
    c.resize(800, 600);
    c.viewDidLoad();
    c.show();
    // The public-space row alone makes one entry, so only a count above 1 shows that the first
    // page is in.
    ASSERT_TRUE(spinUntil([&] { return c.model()->entryCount() > 1; }));
    for (int want = 2; want <= 3; ++want) {
        scrollToEnd(c);
        EXPECT_EQ(f.fake.callCount(kList), want - 1);  // nothing before the delay
        clock.advance(QVFilesViewController::kLoadMoreDelayMs);
        ASSERT_TRUE(spinUntil([&] { return !c.listing().isRequesting(); }));
        EXPECT_EQ(f.fake.callCount(kList), want);
        // The first argument is the start index: 500 for the second page, 1000 for the third.
        EXPECT_EQ(f.fake.lastCall(kList).args.value(0).toInt(), (want - 1) * 500);
    }
    EXPECT_TRUE(c.listing().isLastPage());
    // Scrolling to the end once more, with the delay elapsed, must not send a fourth request after
    // the last page.
    scrollToEnd(c);
    clock.advance(QVFilesViewController::kLoadMoreDelayMs);
    drain();
    EXPECT_EQ(f.fake.callCount(kList), 3);
    EXPECT_EQ(c.model()->entry(0)->userId, 1);  // the public-space row
    QSet<QString> seen;
    bool filesBegun = false;
    // Row 0 is the public-space row, so the checks for duplicate names and for folders before
    // files begin at row 1.
    for (int r = 1; r < c.model()->entryCount(); ++r) {
        const auto e = c.model()->entry(r);
        EXPECT_FALSE(seen.contains(e->name)) << e->name.toStdString();
        seen.insert(e->name);
        if (!e->isFolder) filesBegun = true;
        EXPECT_FALSE(filesBegun && e->isFolder) << "a folder after files at row " << r;
    }
    // Integer division gives 171 entries left out, so 1029 distinct names must remain across the
    // three pages.
    EXPECT_EQ(seen.size(), 1200 - 1200 / 7);
    EXPECT_FALSE(c.isShowingEmptyPicture());
    // The row after the last entry is the load-more row, which carries the footer text in column
    // 1.
    EXPECT_EQ(c.model()->data(c.model()->index(c.model()->entryCount(), 1)).toString(),
              QStringLiteral("No more"));
}

TEST(FilesList, EmptyPictureOnlyInAnEmptyFolderList) {
    for (const auto kind : {QVFileListing::Root, QVFileListing::Folder}) {
        FilesFixture f;
        f.fake.script(kList, page(0, 0, 0));
        QVFilesViewController c(kind, folder(QStringLiteral("/"), 2));
        c.resize(600, 400);
        c.viewDidLoad();
        c.show();
        ASSERT_TRUE(spinUntil([&] { return !c.listing().isRequesting(); }));
        EXPECT_EQ(c.isShowingEmptyPicture(), kind == QVFileListing::Folder);
        // An empty root list still has the public-space row and the load-more row; an empty folder
        // list has no rows at all.
        EXPECT_EQ(c.model()->rowCount(), kind == QVFileListing::Root ? 2 : 0);
    }
}

TEST(FilesList, FailedLoadMoreKeepsTheRowsAndAsksForThatPageAgain) {
    FilesFixture f;
    plat::FakeScheduler clock;
    f.fake.script(kList, page(0, 500, 700));
    f.fake.script(kList, FakeAnswer().withCode(110001));
    f.fake.script(kList, page(500, 200, 700));
    QVFilesViewController c(QVFileListing::Folder, folder(QStringLiteral("/dir"), 2));
    c.resize(800, 600);
    c.viewDidLoad();
    c.show();
    ASSERT_TRUE(spinUntil([&] { return c.model()->entryCount() == 500; }));
    scrollToEnd(c);
    clock.advance(QVFilesViewController::kLoadMoreDelayMs);
    // Both conditions are needed: the call count rises when the request goes out, while the list
    // is also idle before it is sent.
    ASSERT_TRUE(spinUntil([&] { return f.fake.callCount(kList) == 2 && !c.listing().isRequesting(); }));
    EXPECT_EQ(c.model()->entryCount(), 500);
    // A scroll bar already at its maximum reports no change when set to it again, so the table
    // goes back to the top before the second scroll to the end.
    c.tableView()->verticalScrollBar()->setValue(0);
    drain();
    scrollToEnd(c);
    clock.advance(QVFilesViewController::kLoadMoreDelayMs);
    ASSERT_TRUE(spinUntil([&] { return c.model()->entryCount() == 700; }));
    // The failed page did not move the paging forward: the repeat starts at 500 again.
    EXPECT_EQ(f.fake.lastCall(kList).args.value(0).toInt(), 500);
}

TEST(FilesList, SelectionTypeSkipsThePublicRowAndTheLoadMoreRowIsNotSelectable) {
    FilesFixture f;
    f.fake.script(kList, page(0, 3, 3));
    QVFilesViewController c(QVFileListing::Root, folder(QStringLiteral("/"), 2));
    QList<uint64_t> types;
    c.tableViewSelectedRowWithType = [&](uint64_t t) { types.append(t); };
    c.resize(800, 600);
    c.viewDidLoad();
    c.show();
    ASSERT_TRUE(spinUntil([&] { return c.model()->entryCount() == 4; }));
    types.clear();
    c.tableView()->selectRow(0);
    // For an empty list value() gives 0, so this holds both when type 0 is reported and when
    // nothing is.
    EXPECT_EQ(types.value(types.size() - 1), 0u);
    c.tableView()->selectAll();
    EXPECT_EQ(types.value(types.size() - 1), 2u);
    // Rows 0 to 3 are the public-space row and three entries; row 4 must stay out even of a
    // select-all.
    EXPECT_FALSE(c.tableView()->selectionModel()->isRowSelected(4, {}));  // the load-more row
    EXPECT_FALSE(c.model()->entry(0)->isSelected);
    for (int r = 1; r < 4; ++r) EXPECT_TRUE(c.model()->entry(r)->isSelected);
}

TEST(FilesList, SelectionSurvivesAPageAppendAndTheSortOrderIsByNameFirst) {
    FilesFixture f;
    plat::FakeScheduler clock;
    // The sort order is a stored setting, so a value left from elsewhere is removed to make the
    // list fall back to its default, sent as 4 in the fourth argument.
    plat::Defaults::standard()->remove(QLatin1String(QVFileListing::kSequenceTypeKey));
    f.fake.script(kList, page(0, 500, 600));
    f.fake.script(kList, page(500, 100, 600));
    QVFilesViewController c(QVFileListing::Folder, folder(QStringLiteral("/dir"), 2));
    c.resize(800, 600);
    c.viewDidLoad();
    c.show();
    ASSERT_TRUE(spinUntil([&] { return c.model()->entryCount() == 500; }));
    EXPECT_EQ(f.fake.lastCall(kList).args.value(3).toLongLong(), 4);
    c.tableView()->selectRow(2);
    const auto chosen = c.model()->entry(2);
    ASSERT_TRUE(chosen->isSelected);
    // The order changes while the list is open; the next page request must already carry the new
    // value, 1.
    QVFileListing::setSequenceType(*plat::Defaults::standard(), QVFileListing::kSequenceByTime);
    scrollToEnd(c);
    clock.advance(QVFilesViewController::kLoadMoreDelayMs);
    ASSERT_TRUE(spinUntil([&] { return c.model()->entryCount() == 600; }));
    EXPECT_EQ(f.fake.lastCall(kList).args.value(3).toLongLong(), 1);
    // The folders of the new page went in before the selected row: the selection moved with its entry.
    const QModelIndexList rows = c.tableView()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    // The entry objects are compared, not row numbers, since the row may differ after the append.
    EXPECT_EQ(c.model()->entry(rows[0].row()), chosen);
    plat::Defaults::standard()->remove(QLatin1String(QVFileListing::kSequenceTypeKey));
}
