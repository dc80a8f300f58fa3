// The hidden-space browser driven like a user: pages with later folders before earlier files, the menu
// table, delete leaving every list, the rename table with its refusals, downloads of files only.
#include "hiddenspace/QVHiddenSpaceDetailVC.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QScrollBar>
#include <QTest>

#include "platform/Scheduler.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/FakeNeighbours.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

namespace {

using apptest::drain;
using apptest::spinUntil;

constexpr const char kList[] = "qvNasGetHideSpaceFileListByStartIndex";
constexpr const char kRename[] = "qvNasRenameFileWithFromPathInfo";

QString tr(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromUtf8(key));
}

// Entries first..first+n-1 of a folder of `total`; every fourth a folder.
FakeAnswer page(int first, int n, int total) {
    auto p = std::make_shared<QVNasFileListInfo>();
    for (int i = first; i < first + n; ++i) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->isFolder = i % 4 == 0;
        e->name = e->isFolder ? QStringLiteral("dir%1").arg(i) : QStringLiteral("pic%1.jpg").arg(i);
        e->path = QStringLiteral("/box/") + e->name;
        e->userId = 1001;
        p->fileList.append(e);
    }
    p->count = n;
    p->totalCount = total;
    return FakeAnswer().withData(QVariant::fromValue(p));
}

class HiddenBrowser : public ::testing::Test {
  protected:
    void SetUp() override {
        QVSingletonData::sharedManager().resetForTests();
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    }
    void TearDown() override {
        vc.reset();
        QVHiddenSpaceDetailVC::setNameAsker({});
        fake.releaseAllHeld();
        drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVSingletonData::sharedManager().resetForTests();
    }
    void open(const QList<FakeAnswer> &pages) {
        for (const auto &p : pages) fake.script(kList, p);
        auto folder = std::make_shared<QVFileInfo>();
        folder->path = QStringLiteral("/box");
        folder->userId = 1001;
        folder->isFolder = true;
        vc = std::make_unique<QVHiddenSpaceDetailVC>(folder);
        vc->resize(900, 600);
        vc->viewDidLoad();
        vc->show();
        ASSERT_TRUE(spinUntil([&] { return !vc->listing().isRequesting(); }));
        drain();
    }
    void confirmDelete() {
        auto *box = vc->findChild<QMessageBox *>(QStringLiteral("hidden.deleteConfirm"));
        ASSERT_NE(box, nullptr);
        for (QAbstractButton *b : box->buttons())
            if (b->text() == tr("QV_Control_Definite")) QTest::mouseClick(b, Qt::LeftButton);
        drain();
    }
    FakeFramework fake;
    plat::FakeScheduler clock;
    std::unique_ptr<QVHiddenSpaceDetailVC> vc;
};

}  // namespace

TEST_F(HiddenBrowser, LaterPagesFoldersGoBeforeFilesAlreadyShownAndExactly500Ends) {
    open({page(0, 500, 1000), page(500, 500, 1000)});
    const int firstFolders = vc->listing().folderCount();
    QScrollBar *bar = vc->tableView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    drain();
    clock.advance(QVHiddenSpaceDetailVC::kLoadMoreDelayMs);
    ASSERT_TRUE(spinUntil([&] { return vc->model()->entryCount() == 1000; }));
    EXPECT_EQ(fake.lastCall(kList).args.value(0).toInt(), 500);
    EXPECT_GT(vc->listing().folderCount(), firstFolders);
    bool filesBegun = false;
    for (int r = 0; r < vc->model()->entryCount(); ++r) {
        const bool folder = vc->model()->entry(r)->isFolder;
        EXPECT_FALSE(filesBegun && folder) << r;
        filesBegun = filesBegun || !folder;
    }
    EXPECT_TRUE(vc->listing().isLastPage());  // start + count reached the total: no empty page asked for
}

TEST_F(HiddenBrowser, EmptyAndFailedPages) {
    open({page(0, 0, 0)});
    EXPECT_TRUE(vc->isShowingEmptyPicture());
    EXPECT_EQ(vc->model()->rowCount(), 0);
    fake.script(kList, FakeAnswer().withCode(110001));
    vc->loadFileListWithStartIndex(0);
    ASSERT_TRUE(spinUntil([&] { return !vc->listing().isRequesting(); }));
    EXPECT_EQ(vc->model()->rowCount(), 0);
}

TEST_F(HiddenBrowser, MenuTable) {
    open({page(0, 10, 10)});
    struct Case {
        int clicked;
        QList<int> marked;
        bool download, rename;
    };
    const Case cases[] = {{0, {}, true, true},
                          {10, {}, false, false},
                          {2, {2, 3}, true, false},
                          {5, {2, 3}, true, true},
                          {-1, {}, false, false}};
    for (const Case &c : cases) {
        vc->tableView()->clearSelection();
        for (int r : c.marked)
            vc->tableView()->selectionModel()->select(
                vc->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QMenu *m = vc->menuForRow(c.clicked);
        EXPECT_EQ(m->actions().value(0)->isVisible(), c.download) << c.clicked;
        EXPECT_EQ(m->actions().value(2)->isVisible(), c.rename) << c.clicked;
    }
}

TEST_F(HiddenBrowser, DeleteLeavesEveryListAndAFailureKeepsThem) {
    FakeDeleteOperations deletes;
    open({page(0, 10, 10)});
    const QString gone = vc->model()->entry(5)->path;
    vc->menuDeleteItemAction(5);
    confirmDelete();
    ASSERT_TRUE(spinUntil([&] { return vc->model()->entryCount() == 9; }));
    ASSERT_EQ(deletes.operations.size(), 1);
    for (int r = 0; r < vc->model()->entryCount(); ++r) EXPECT_NE(vc->model()->entry(r)->path, gone);
    EXPECT_EQ(vc->lastNotice(), tr("QV_Remind_Operate_Delete_Success"));
    deletes.finalStatus = 3;
    vc->menuDeleteItemAction(1);
    confirmDelete();
    ASSERT_TRUE(spinUntil([&] { return vc->lastNotice() == tr("QV_Remind_Operate_Delete_Failed"); }));
    EXPECT_EQ(vc->model()->entryCount(), 9);
}

TEST_F(HiddenBrowser, RenameRefusalsAreNotSentAndAnswersShowTheirText) {
    open({page(0, 10, 10)});
    struct Case {
        QString typed;
        int64_t answer;  // -1: nothing is sent
        const char *text;
        QString path;  // the entry's path afterwards
    };
    const Case cases[] = {
        {"", -1, "QV_MAC_Input_Empty", "/box/pic1.jpg"},
        {"a/b", -1, "QV_More_Rename_Special_Characters", "/box/pic1.jpg"},
        {"..", -1, "QV_More_Rename_Special_Characters", "/box/pic1.jpg"},
        {"taken", 110218, "QV_More_Rename_BeUsed", "/box/pic1.jpg"},
        {"fresh", 0, "QV_More_Rename_Updata_Success", "/box/fresh.jpg"},
    };
    for (const Case &c : cases) {
        fake.clearCalls();
        if (c.answer >= 0) fake.script(kRename, FakeAnswer().withCode(c.answer));
        QString offered;
        QVHiddenSpaceDetailVC::setNameAsker([&](const QString &current) -> std::optional<QString> {
            offered = current;
            return c.typed;
        });
        vc->menuRenameItemAction(3);  // rows: dir0, dir4, dir8, then pic1.jpg
        ASSERT_TRUE(spinUntil([&] { return !vc->isRenaming(); }));
        drain();
        EXPECT_EQ(offered, QStringLiteral("pic1"));
        EXPECT_EQ(fake.callCount(kRename), c.answer >= 0 ? 1 : 0) << c.typed.toStdString();
        EXPECT_EQ(vc->lastNotice(), tr(c.text)) << c.typed.toStdString();
        EXPECT_EQ(vc->model()->entry(3)->path, c.path);
    }
    const FakeCall call = fake.lastCall(kRename);
    EXPECT_EQ(call.args.value(1).value<QVNasPathInfoPtr>()->operatePath, QStringLiteral("/box/fresh.jpg"));
    EXPECT_EQ(call.args.value(1).value<QVNasPathInfoPtr>()->operateBucketId, 1001);
}

TEST_F(HiddenBrowser, DownloadQueuesFilesAndRefusesFoldersWithAMessage) {
    FakeTransportManage transfers;
    open({page(0, 10, 10)});
    vc->startMenuDownloadTask({0, 3, 4}, QStringLiteral("/tmp/dl"));  // dir0, pic1.jpg, pic2.jpg
    ASSERT_EQ(transfers.added.size(), 1);
    const auto files = transfers.added[0].first.value("files").value<QList<QVFileInfoPtr>>();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0]->name, QStringLiteral("pic1.jpg"));
    EXPECT_EQ(transfers.added[0].second, 2);
    EXPECT_EQ(vc->lastNotice(), tr("QV_Private_Folder_Download_Refused"));
    // A folder alone: refused, nothing queued (never an empty task).
    vc->startMenuDownloadTask({0}, QStringLiteral("/tmp/dl"));
    EXPECT_EQ(transfers.added.size(), 1);
}
