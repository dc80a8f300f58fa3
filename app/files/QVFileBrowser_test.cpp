// The file browser driven like a user against the in-memory device: the top bar and its stack of lists,
// search, new folder and rename in place, the hover menu and the context menu.
#include <gtest/gtest.h>

#include <QFile>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "QVNotifications.h"
#include "appkit/Animations.h"
#include "appkit/ProgressOverlay.h"
#include "files/QVFileNameCell.h"
#include "files/QVFileThumbnails.h"
#include "files/QVFilesViewController.h"
#include "files/QVTopFilesViewController.h"
#include "listing/QVFileListModel.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeDeviceTree.h"
#include "testing/FakeFramework.h"
#include "testing/FakeThumbnailLibrary.h"
#include "testing/NoExchangeOnMain.h"
#include "testing/app_test_util.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "views/QVFootRefreshView.h"

namespace {

using apptest::drain;
using apptest::spinUntil;

constexpr const char kSearch[] = "qvNasSearchForMultiWithSearchTitle";
constexpr const char kClose[] = "qvNasCloseSearchForMultiRequest";
constexpr const char kCreate[] = "qvNasCreateFolderWithPathInfo";
constexpr const char kRename[] = "qvNasRenameFileWithFromPathInfo";
constexpr const char kList[] = "qvNasGetFileListWithStartIndex";

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

struct Browser {
    apptest::NoExchangeOnMain noExchangeOnMain;  // the free-name search asks from a worker
    FakeFramework fake;
    FakeDeviceTree tree;
    Browser() {
        appkit::Animations::setEnabled(false);
        session().resetForTests();
        session().privateUserId = tree.privateBucket();
        session().publicUserId = tree.publicBucket();
        plat::Defaults::standard()->remove(QLatin1String(QVFileListing::kSequenceTypeKey));
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        tree.attach(fake);
    }
    ~Browser() {
        fake.releaseAllHeld();
        drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        session().resetForTests();
    }
    // A list of that kind on `path` of the private space, shown and answered.
    std::unique_ptr<QVFilesViewController> list(QVFileListing::Kind kind, const QString &path) {
        auto f = std::make_shared<QVFileInfo>();
        f->path = path;
        f->name = path.section('/', -1);
        f->isFolder = true;
        f->userId = tree.privateBucket();
        auto c = std::make_unique<QVFilesViewController>(kind, f);
        c->resize(900, 600);
        c->viewDidLoad();
        c->show();
        EXPECT_TRUE(spinUntil([&] { return !c->listing().isRequesting(); }));
        // The rows in view ask for thumbnails once a worker has said which are not in the cache.
        EXPECT_TRUE(spinUntil([&] { return !c->isLookingForThumbnails(); }));
        drain();
        return c;
    }
};

QStringList names(QVFilesViewController &c) {
    QStringList out;
    for (int r = 0; r < c.model()->entryCount(); ++r) out.append(c.model()->entry(r)->name);
    return out;
}

QVNasFileInfoPtr found(const QString &name, bool folder = false) {
    auto e = std::make_shared<QVNasFileInfo>();
    e->name = name;
    e->path = "/x/" + name;
    e->isFolder = folder;
    e->userId = 7;
    return e;
}

// Types the text into the open name editor and presses Return.
void typeName(QVFilesViewController &c, const QString &text) {
    QLineEdit *editor = c.nameEditor();
    ASSERT_TRUE(editor && editor->isVisible());
    editor->setText(text);
    QTest::keyClick(editor, Qt::Key_Return);
}

void scrollToEnd(QVFilesViewController &c) {
    drain();  // the table lays out its new rows first
    QScrollBar *bar = c.tableView()->verticalScrollBar();
    bar->setValue(bar->maximum());
    drain();
}

}  // namespace

// ---- top bar and the double click ----

TEST(FileBrowserTopBar, DoubleClickPushesAListAndACrumbAndTheBarFollowsTheFrontList) {
    Browser b;
    plat::FakeScheduler clock;
    b.tree.addFolder(7, "/docs/inner");
    b.tree.addFile(7, "/docs/a.txt");
    b.tree.addFolder(7, "/music");
    QVTopFilesViewController top;
    top.resize(1000, 700);
    top.viewDidLoad();
    top.show();
    QVFilesViewController *root = top.rootList();
    ASSERT_TRUE(spinUntil([&] { return root->model()->entryCount() == 3; }));
    EXPECT_EQ(session().currentPresentCtrlPathInfo->operatePath, "/");
    EXPECT_EQ(session().currentPresentCtrlPathInfo->operateBucketId, 7);
    // Nothing selected: the six action buttons are hidden; selecting a row shows them.
    EXPECT_TRUE(top.button(QVTopFilesViewController::Download)->isHidden());
    root->tableView()->selectRow(1);
    EXPECT_FALSE(top.button(QVTopFilesViewController::Download)->isHidden());
    root->tableView()->clearSelection();
    EXPECT_TRUE(top.button(QVTopFilesViewController::Delete)->isHidden());

    const QRect docs = root->tableView()->visualRect(root->model()->index(1, 0));
    ASSERT_EQ(root->model()->entry(1)->name, "docs");
    // A double click is a press and release, then the second press as a double click.
    QTest::mouseClick(root->tableView()->viewport(), Qt::LeftButton, {}, docs.center());
    QTest::mouseDClick(root->tableView()->viewport(), Qt::LeftButton, {}, docs.center());
    drain();
    ASSERT_EQ(top.stack().size(), 1);
    // A second double click within a second is ignored.
    root->tableViewDidClickTwoAction(2);
    drain();
    EXPECT_EQ(top.stack().size(), 1);
    QVFilesViewController *docsList = top.frontList();
    ASSERT_TRUE(spinUntil([&] { return docsList->model()->entryCount() == 2; }));
    EXPECT_EQ(top.breadCrumbView()->items().size(), 1);
    EXPECT_EQ(top.breadCrumbView()->items()[0]->title, "docs");
    EXPECT_EQ(session().currentPresentCtrlPathInfo->operatePath, "/docs");

    clock.advance(QVFilesViewController::kDoubleClickIntervalMs);
    ASSERT_NE(docsList->tableViewDidClickTwoAction(0), nullptr);  // "inner"
    drain();
    ASSERT_EQ(top.stack().size(), 2);
    EXPECT_EQ(top.breadCrumbView()->items().size(), 2);
    EXPECT_EQ(session().currentPresentCtrlPathInfo->operatePath, "/docs/inner");
    // The inner list's loading reaches the bar: the new-folder button follows it.
    EXPECT_TRUE(top.button(QVTopFilesViewController::NewFolder)->isEnabled());

    // A tap on the first level dismisses the list after it.
    QPointer<QVFilesViewController> inner = top.frontList();
    top.breadCrumbView()->didTapItemAtIndex(0);
    drain();
    EXPECT_EQ(top.stack().size(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(inner.isNull());
    EXPECT_EQ(top.frontList(), docsList);
    EXPECT_EQ(session().currentPresentCtrlPathInfo->operatePath, "/docs");

    // Start returns to the root.
    top.breadCrumbView()->didTapStartButton();
    drain();
    EXPECT_TRUE(top.stack().isEmpty());
    EXPECT_EQ(top.frontList(), root);
    EXPECT_EQ(session().currentPresentCtrlPathInfo->operatePath, "/");
}

TEST(FileBrowserTopBar, SortButtonsWriteTheKeyReloadTheFrontListAndTheChosenOneDoesNothing) {
    Browser b;
    b.tree.fill(7, "/", 5, 0);
    QVTopFilesViewController top;
    top.resize(1000, 700);
    top.viewDidLoad();
    top.show();
    ASSERT_TRUE(spinUntil([&] { return !top.rootList()->listing().isRequesting(); }));
    EXPECT_EQ(b.fake.lastCall(kList).args.value(3).toLongLong(), 4);
    const int before = b.fake.callCount(kList);
    QTest::mouseClick(top.button(QVTopFilesViewController::CharSort), Qt::LeftButton);
    drain();
    EXPECT_EQ(b.fake.callCount(kList), before);  // already chosen
    EXPECT_TRUE(top.button(QVTopFilesViewController::CharSort)->isChecked());
    QTest::mouseClick(top.button(QVTopFilesViewController::TimeSort), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return b.fake.callCount(kList) == before + 1; }));
    EXPECT_EQ(b.fake.lastCall(kList).args.value(3).toLongLong(), 1);
    EXPECT_EQ(QVFileListing::sequenceType(*plat::Defaults::standard()), 1);
    EXPECT_FALSE(top.button(QVTopFilesViewController::CharSort)->isChecked());
    plat::Defaults::standard()->remove(QLatin1String(QVFileListing::kSequenceTypeKey));
}

// ---- search ----

TEST(FileBrowserSearch, TheSearchNoticePresentsAListWhoseBatchesArriveInOrder) {
    Browser b;
    QVTopFilesViewController top;
    top.resize(1000, 700);
    top.viewDidLoad();
    top.show();
    ASSERT_TRUE(spinUntil([&] { return !top.rootList()->listing().isRequesting(); }));
    QList<QVNasFileInfoPtr> ten, five;
    for (int i = 0; i < 10; ++i) ten.append(found(QStringLiteral("hit %1").arg(i), i % 2 == 0));
    for (int i = 10; i < 15; ++i) five.append(found(QStringLiteral("hit %1").arg(i)));
    b.fake.script(kSearch, FakeAnswer().held().withBatches({{ten, 1}, {five, 1}, {{}, 1}, {{}, 2}}));
    session().searchKey = "hit";
    plat::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotif_com_qvNas_UserSearchInputEnd),
                                                   QVariant(QStringLiteral("hit")));
    drain();
    ASSERT_EQ(top.stack().size(), 1);
    QVFilesViewController *s = top.frontList();
    EXPECT_EQ(s->listing().kind(), QVFileListing::Search);
    EXPECT_EQ(top.breadCrumbView()->items()[0]->title, QStringLiteral("Search results"));
    EXPECT_FALSE(top.button(QVTopFilesViewController::NewFolder)->isEnabled());
    EXPECT_TRUE(top.button(QVTopFilesViewController::Refresh)->isHidden());
    ASSERT_EQ(b.fake.callCount(kSearch), 1);
    EXPECT_EQ(b.fake.lastCall(kSearch).args.value(0).toStringList(), QStringList{"hit"});
    ASSERT_TRUE(session().searchRequestInfo);
    EXPECT_EQ(s->model()->data(s->model()->index(0, 1)).toString(), QString());  // no rows yet
    ASSERT_TRUE(s->loadMoreFooter());
    EXPECT_EQ(s->loadMoreFooter()->titleLabel()->text(), QStringLiteral("Loading…"));  // the search runs
    b.fake.releaseHeld(kSearch);
    ASSERT_TRUE(spinUntil([&] { return s->listing().isLastPage(); }));
    drain();
    QStringList want;
    for (int i = 0; i < 15; ++i) want.append(QStringLiteral("hit %1").arg(i));
    EXPECT_EQ(names(*s), want);  // arrival order, folders and files mixed
    EXPECT_EQ(s->model()->data(s->model()->index(15, 1)).toString(), QStringLiteral("No more"));
    EXPECT_EQ(s->loadMoreFooter()->titleLabel()->text(), QStringLiteral("No more items"));
    EXPECT_FALSE(s->isShowingEmptyPicture());
    EXPECT_FALSE(session().searchRequestInfo);
    // The search list asks for no pages.
    const int lists = b.fake.callCount(kList);
    s->loadData();
    s->refreshViewDidLoading(s->tableView());
    drain();
    EXPECT_EQ(b.fake.callCount(kList), lists);
}

TEST(FileBrowserSearch, NothingFoundShowsTheEmptyPicture) {
    Browser b;
    b.fake.script(kSearch, FakeAnswer().withBatches({{{}, 2}}));
    session().searchKey = "none";
    auto s = b.list(QVFileListing::Search, "");
    ASSERT_TRUE(spinUntil([&] { return s->listing().isLastPage(); }));
    drain();
    EXPECT_EQ(s->model()->rowCount(), 0);
    EXPECT_TRUE(s->isShowingEmptyPicture());
}

TEST(FileBrowserSearch, ANewSearchClosesTheRunningOneFirstAndALateEndKeepsTheNewHandle) {
    Browser b;
    b.fake.script(kSearch, FakeAnswer().held().withBatches({{{found("old")}, 1}, {{}, 2}}));
    session().searchKey = "old";
    auto first = b.list(QVFileListing::Search, "");
    const QVNasRequestInfoPtr oldHandle = session().searchRequestInfo;
    ASSERT_TRUE(oldHandle);
    // The newer search: the close (131) goes first, the search (130) only after its answer.
    b.fake.script(kClose, FakeAnswer().held());
    b.fake.script(kSearch, FakeAnswer().held().withBatches({{{found("new one")}, 1}, {{}, 2}}));
    session().searchKey = "new";
    auto second = b.list(QVFileListing::Search, "");
    EXPECT_EQ(b.fake.callCount(kClose), 1);
    EXPECT_EQ(b.fake.callCount(kSearch), 1);
    EXPECT_EQ(b.fake.lastCall(kClose).args.value(0).value<QVNasRequestInfoPtr>(), oldHandle);
    ASSERT_TRUE(b.fake.releaseHeld(kClose));
    ASSERT_TRUE(spinUntil([&] { return b.fake.callCount(kSearch) == 2; }));
    EXPECT_EQ(b.fake.callNames().lastIndexOf(kClose) < b.fake.callNames().lastIndexOf(kSearch), true);
    const QVNasRequestInfoPtr newHandle = session().searchRequestInfo;
    ASSERT_TRUE(newHandle);
    EXPECT_NE(newHandle->clientCommandSeq, oldHandle->clientCommandSeq);
    // The closed search ends late: its completion leaves the newer handle alone, and its batches are gone.
    ASSERT_TRUE(b.fake.releaseHeld(kSearch));
    drain();
    EXPECT_EQ(session().searchRequestInfo, newHandle);
    EXPECT_EQ(first->model()->entryCount(), 0);
    ASSERT_TRUE(b.fake.releaseHeld(kSearch));
    ASSERT_TRUE(spinUntil([&] { return second->listing().isLastPage(); }));
    EXPECT_EQ(names(*second), QStringList{"new one"});
    EXPECT_FALSE(session().searchRequestInfo);
}

TEST(FileBrowserSearch, TheKeyIsHighlightedCaseSensitivelyAndNamesArePlainText) {
    struct Case {
        const char *name;
        bool result;
        const char *key;
        qsizetype at;
    };
    const Case cases[] = {{"Holiday photo", true, "photo", 8},  {"PHOTO album", true, "photo", -1},
                          {"photo photo", true, "photo", 0},    {"photo", false, "photo", -1},
                          {"<b>x</b>", true, "<b>", 0},         {"name", true, "   ", -1},
                          {"a\u202Eb photo", true, "photo", 4}, {"ctl\x01photo", true, "photo", 4}};
    for (const Case &c : cases)
        EXPECT_EQ(
            QVFileNameCell::searchHighlightAt(QString::fromUtf8(c.name), c.result, QString::fromUtf8(c.key)),
            c.at)
            << c.name;
}

// ---- new folder and rename ----

TEST(FileBrowserNaming, NewFolderRowGoesAfterThePublicRowInARootAndFirstInAFolderNoneInASearch) {
    Browser b;
    b.tree.addFolder(7, "/d/sub");
    b.tree.addFile(7, "/x.txt");
    {
        auto root = b.list(QVFileListing::Root, "/");
        root->addNewFolderOperation();
        EXPECT_EQ(root->model()->entry(1)->name, QStringLiteral("New folder"));
        EXPECT_TRUE(root->isEditingName());
        EXPECT_EQ(root->nameEditor()->text(), QStringLiteral("New folder"));
        // A second one while the first is being named is refused.
        root->addNewFolderOperation();
        EXPECT_EQ(root->lastMessageKey(), "QV_MAC_Creating_Folder");
        EXPECT_EQ(root->model()->entryCount(), 4);
    }
    {
        auto folder = b.list(QVFileListing::Folder, "/d");
        folder->addNewFolderOperation();
        EXPECT_EQ(folder->model()->entry(0)->name, QStringLiteral("New folder"));
    }
    {
        session().searchKey = "x";
        auto search = b.list(QVFileListing::Search, "");
        ASSERT_TRUE(spinUntil([&] { return search->listing().isLastPage(); }));
        const int n = search->model()->entryCount();
        search->addNewFolderOperation();
        EXPECT_EQ(search->model()->entryCount(), n);
        EXPECT_FALSE(search->isEditingName());
    }
}

TEST(FileBrowserNaming, TakenNamesGiveTheNextFreeOneAndTheFolderLandsOnTheDevice) {
    Browser b;
    b.tree.addFolder(7, "/d/N");
    b.tree.addFolder(7, "/d/N(1)");
    auto c = b.list(QVFileListing::Folder, "/d");
    c->addNewFolderOperation();
    typeName(*c, "N");
    ASSERT_TRUE(spinUntil([&] { return !c->isCreatingDir(); }));
    EXPECT_TRUE(b.tree.isFolder(7, "/d/N(2)"));
    EXPECT_EQ(c->model()->entry(0)->name, "N(2)");
    EXPECT_EQ(c->model()->entry(0)->path, "/d/N(2)");
    EXPECT_EQ(c->lastMessageKey(), "QV_MAC_File_Creat_Done");
    EXPECT_EQ(b.fake.callCount("qvNasIsExistedWithPathInfo"), 3);
}

TEST(FileBrowserNaming, EmptyNameDropsTheRowForGoodAndAnIllegalOneReopensTheEditorHalfASecondLater) {
    Browser b;
    plat::FakeScheduler clock;
    b.tree.fill(7, "/big", 700, 0);
    auto c = b.list(QVFileListing::Folder, "/big");
    ASSERT_EQ(c->model()->entryCount(), 500);
    c->addNewFolderOperation();
    ASSERT_EQ(c->model()->entryCount(), 501);
    typeName(*c, "   ");
    EXPECT_EQ(c->lastMessageKey(), "QV_MAC_Input_Empty");
    EXPECT_FALSE(c->isCreatingDir());
    EXPECT_EQ(c->model()->entryCount(), 500);
    EXPECT_EQ(b.fake.callCount(kCreate), 0);
    // The next page does not bring the cancelled row back.
    c->refreshViewDidLoading(c->tableView());
    clock.advance(QVFilesViewController::kLoadMoreDelayMs);
    ASSERT_TRUE(spinUntil([&] { return c->model()->entryCount() == 700; }));
    EXPECT_FALSE(names(*c).contains(QStringLiteral("New folder")));

    c->addNewFolderOperation();
    typeName(*c, "a:b");
    EXPECT_EQ(c->lastMessageKey(), "QV_More_Rename_Special_Characters");
    EXPECT_FALSE(c->isEditingName());
    EXPECT_TRUE(c->isCreatingDir());
    clock.advance(QVFilesViewController::kReopenEditorDelayMs - 1);
    EXPECT_FALSE(c->isEditingName());
    clock.advance(1);
    EXPECT_TRUE(c->isEditingName());
    // A slash is named as such, and the editor comes back as for any illegal name.
    typeName(*c, "a/b");
    EXPECT_EQ(c->lastMessageKey(), "QV_More_Rename_No_Slash");
    EXPECT_FALSE(c->isEditingName());
    clock.advance(QVFilesViewController::kReopenEditorDelayMs);
    EXPECT_TRUE(c->isEditingName());
    typeName(*c, "fine");
    ASSERT_TRUE(spinUntil([&] { return !c->isCreatingDir(); }));
    EXPECT_TRUE(b.tree.isFolder(7, "/big/fine"));
}

TEST(FileBrowserNaming, AFailedCreationRemovesTheRowAndTheFreeNameSearchIsCapped) {
    Browser b;
    b.tree.addFolder(7, "/d");
    auto c = b.list(QVFileListing::Folder, "/d");
    b.tree.failNext(kCreate, 110005);
    c->addNewFolderOperation();
    typeName(*c, "made");
    ASSERT_TRUE(spinUntil([&] { return !c->isCreatingDir(); }));
    EXPECT_EQ(c->lastMessageKey(), "QV_Task_Build_Failed");
    EXPECT_EQ(c->model()->entryCount(), 0);
    EXPECT_TRUE(c->isShowingEmptyPicture());

    // Every candidate taken: the search stops after the cap and nothing is created.
    b.tree.failNext("qvNasIsExistedWithPathInfo", 0, 1000);
    b.fake.clearCalls();
    c->addNewFolderOperation();
    typeName(*c, "busy");
    ASSERT_TRUE(spinUntil([&] { return !c->isCreatingDir(); }));
    EXPECT_EQ(b.fake.callCount("qvNasIsExistedWithPathInfo"), 100);
    EXPECT_EQ(b.fake.callCount(kCreate), 0);
    EXPECT_EQ(c->lastMessageKey(), "QV_Task_Build_Failed");
    EXPECT_EQ(c->model()->entryCount(), 0);
}

TEST(FileBrowserNaming, RenameEditsWithoutTheSuffixAndPutsTheOldNameBackWhenTaken) {
    Browser b;
    b.tree.addFile(7, "/r/a.jpg");
    b.tree.addFile(7, "/r/Makefile");
    b.tree.addFile(7, "/r/taken.jpg");
    b.tree.addFolder(7, "/r/photo/photo");
    auto c = b.list(QVFileListing::Folder, "/r");
    ASSERT_EQ(names(*c), (QStringList{"photo", "Makefile", "a.jpg", "taken.jpg"}));
    QStringList reports;
    c->tableViewWillRename = [&] { reports.append("will"); };
    c->tableViewDidFinishedRename = [&] { reports.append("did"); };

    c->fileCellOperationMenuType(QVFilesViewController::Rename, 2);
    EXPECT_EQ(c->nameEditor()->text(), "a");
    typeName(*c, "b");
    ASSERT_TRUE(spinUntil([&] { return !c->isRenaming(); }));
    EXPECT_TRUE(b.tree.exists(7, "/r/b.jpg"));
    EXPECT_EQ(c->model()->entry(2)->name, "b.jpg");
    EXPECT_EQ(c->lastMessageKey(), "QV_More_Rename_Updata_Success");
    EXPECT_EQ(reports, (QStringList{"will", "did"}));

    c->beginRename(1);
    EXPECT_EQ(c->nameEditor()->text(), "Makefile");
    typeName(*c, "Makefile");  // unchanged: nothing sent
    EXPECT_FALSE(c->isRenaming());
    EXPECT_EQ(b.fake.callCount(kRename), 1);

    c->beginRename(2);
    typeName(*c, "taken");
    ASSERT_TRUE(spinUntil([&] { return !c->isRenaming(); }));
    EXPECT_EQ(c->lastMessageKey(), "QV_More_Rename_BeUsed");
    EXPECT_EQ(c->model()->entry(2)->name, "b.jpg");
    EXPECT_TRUE(b.tree.exists(7, "/r/b.jpg"));
    // A device that refuses an existing target with 10206 means the same.
    c->beginRename(2);
    b.tree.failNext(kRename, 110206);
    typeName(*c, "taken");
    ASSERT_TRUE(spinUntil([&] { return !c->isRenaming(); }));
    EXPECT_EQ(c->lastMessageKey(), "QV_More_Rename_BeUsed");
    EXPECT_EQ(c->model()->entry(2)->name, "b.jpg");

    auto inner = b.list(QVFileListing::Folder, "/r/photo");
    inner->beginRename(0);
    typeName(*inner, "photo2");
    ASSERT_TRUE(spinUntil([&] { return !inner->isRenaming(); }));
    EXPECT_EQ(b.fake.lastCall(kRename).args.value(1).value<QVNasPathInfoPtr>()->operatePath,
              "/r/photo/photo2");
    EXPECT_TRUE(b.tree.isFolder(7, "/r/photo/photo2"));
}

// A rename of the new folder typed while its creation is still on its way waits for the device's answer
// and then renames the folder under the name the device gave it; a creation that failed takes the rename
// with it; a rename the device refuses says so, and the row keeps the name the device has.
TEST(FileBrowserNaming, ARenameRightAfterNewFolderRenamesTheMadeFolder) {
    struct Case {
        const char *what;
        int64_t createCode;
        int64_t renameCode;  // 0: the tree renames
        QStringList onDevice;
        QStringList rows;
        const char *message;
    };
    const Case cases[] = {
        {"renamed", 0, 0, {"Trip renamed", "old"}, {"Trip renamed", "old"}, "QV_More_Rename_Updata_Success"},
        {"creation failed", 110005, 0, {"old"}, {"old"}, "QV_Task_Build_Failed"},
        {"rename refused",
         0,
         110201,
         {"Trip 2026", "old"},
         {"Trip 2026", "old"},
         "QV_More_Rename_Updata_Error"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Browser b;
        b.tree.addFolder(7, "/d/old");
        auto c = b.list(QVFileListing::Folder, "/d");
        int finished = 0;
        c->tableViewDidFinishedRename = [&] { ++finished; };
        b.tree.holdNext(kCreate);
        if (k.createCode != 0) b.tree.failNext(kCreate, k.createCode);
        if (k.renameCode != 0) b.tree.failNext(kRename, k.renameCode);
        c->addNewFolderOperation();
        typeName(*c, "Trip 2026");
        ASSERT_TRUE(spinUntil([&] { return b.fake.heldCount() == 1; }));
        ASSERT_EQ(c->model()->entry(0)->name, "Trip 2026");
        // At once the row's rename: nothing goes before the device has answered the creation.
        c->fileCellOperationMenuType(QVFilesViewController::Rename, 0);
        EXPECT_EQ(c->nameEditor()->text(), "Trip 2026");
        typeName(*c, "Trip renamed");
        drain();
        EXPECT_EQ(b.fake.callCount(kRename), 0);
        EXPECT_TRUE(c->isRenaming());
        ASSERT_TRUE(b.fake.releaseHeld(kCreate));
        ASSERT_TRUE(spinUntil([&] { return !c->isCreatingDir() && !c->isRenaming(); }));
        drain();
        EXPECT_EQ(b.fake.callCount(kRename), k.createCode == 0 ? 1 : 0);
        if (k.createCode == 0) {
            const FakeCall rename = b.fake.lastCall(kRename);
            EXPECT_EQ(rename.args.value(0).value<QVNasPathInfoPtr>()->operatePath, "/d/Trip 2026");
            EXPECT_EQ(rename.args.value(1).value<QVNasPathInfoPtr>()->operatePath, "/d/Trip renamed");
        }
        EXPECT_EQ(b.tree.childNames(7, "/d"), k.onDevice);  // the disk
        EXPECT_EQ(names(*c), k.rows);                       // the screen
        EXPECT_EQ(c->lastMessageKey(), k.message);
        EXPECT_EQ(finished, 1);
        if (k.createCode == 0) {
            EXPECT_EQ(c->model()->entry(0)->path, "/d/" + k.rows.first());
        }
    }
}

TEST(FileBrowserNaming, EscapeCancelsTheEditorAndSendsNothing) {
    struct Case {
        const char *what;
        bool newFolder;
    };
    for (const Case &k : {Case{"new folder", true}, Case{"rename", false}}) {
        SCOPED_TRACE(k.what);
        Browser b;
        plat::FakeScheduler clock;
        b.tree.addFile(7, "/e/a.jpg");
        b.tree.addFolder(7, "/e/sub");
        auto c = b.list(QVFileListing::Folder, "/e");
        const QStringList before = names(*c);
        int finished = 0;
        c->tableViewDidFinishedRename = [&] { ++finished; };
        if (k.newFolder)
            c->addNewFolderOperation();
        else
            c->beginRename(1);
        QLineEdit *editor = c->nameEditor();
        ASSERT_TRUE(editor && editor->isVisible());
        editor->setText("typed but cancelled");
        QTest::keyClick(editor, Qt::Key_Escape);
        drain();
        EXPECT_FALSE(c->isEditingName());
        EXPECT_FALSE(c->isCreatingDir());
        EXPECT_FALSE(c->isRenaming());
        EXPECT_EQ(names(*c), before);  // the new row went; the renamed entry kept its name
        EXPECT_EQ(finished, k.newFolder ? 0 : 1);
        // Nothing reached the device, also not when the editor's focus goes afterwards.
        c->tableView()->setFocus();
        clock.advance(QVFilesViewController::kReopenEditorDelayMs);
        drain();
        EXPECT_EQ(b.fake.callCount(kCreate) + b.fake.callCount(kRename) +
                      b.fake.callCount("qvNasIsExistedWithPathInfo"),
                  0);
        EXPECT_TRUE(b.tree.exists(7, "/e/a.jpg"));
        EXPECT_EQ(b.tree.childNames(7, "/e"), (QStringList{"a.jpg", "sub"}));
        // A double click on the row opens it as usual again (the editor no longer holds it).
        EXPECT_FALSE(c->isEditingName());
    }
}

// Ctrl+A ticks the rows loaded so far; while the folder has more to load, it says how many of how many are
// ticked (a move or a delete that follows is not taken for the whole folder). A folder loaded whole says
// nothing.
TEST(FileBrowserNaming, SelectAllInAFolderNotLoadedWholeSaysHowManyAreTicked) {
    Browser b;
    plat::FakeScheduler clock;
    b.tree.fill(7, "/big", 700, 0);
    auto c = b.list(QVFileListing::Folder, "/big");
    ASSERT_EQ(c->model()->entryCount(), 500);
    c->tableView()->setFocus();
    QTest::keyClick(c->tableView(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(c->tableView()->selectionModel()->selectedRows().size(), 500);
    EXPECT_EQ(c->lastMessageKey(), "QV_Files_Select_All_Loaded");
    auto *hud = c->findChild<appkit::ProgressOverlay *>(QStringLiteral("hud.brief"));
    ASSERT_TRUE(hud);
    EXPECT_EQ(hud->labelText(), "500 items ticked: only those loaded so far, of the folder's 700");
    // The rest loaded: Ctrl+A ticks all, without a word.
    c->refreshViewDidLoading(c->tableView());
    clock.advance(QVFilesViewController::kLoadMoreDelayMs);
    ASSERT_TRUE(spinUntil([&] { return c->model()->entryCount() == 700 && c->listing().isLastPage(); }));
    c->tableView()->clearSelection();
    const auto boxes = c->findChildren<appkit::ProgressOverlay *>(QStringLiteral("hud.brief")).size();
    QTest::keyClick(c->tableView(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(c->tableView()->selectionModel()->selectedRows().size(), 700);
    EXPECT_EQ(c->findChildren<appkit::ProgressOverlay *>(QStringLiteral("hud.brief")).size(), boxes);
}

// ---- the load-more footer ----

TEST(FileBrowserFooter, ShowsLoadingTheLastPageAndAFailedPageThatAClickAsksAgain) {
    Browser b;
    plat::FakeScheduler clock;
    b.tree.fill(7, "/big", 1200, 7);
    b.tree.failNext(kList, 110001);  // the first page fails
    auto c = b.list(QVFileListing::Folder, "/big");
    QVAutoFootRefreshView *footer = c->loadMoreFooter();
    ASSERT_TRUE(footer);
    const auto title = [&] { return footer->titleLabel()->text(); };
    const auto band = [&] { return c->tableView()->contentInsets().bottom(); };
    // A failed first page: the footer says so, and its click lists the folder again.
    EXPECT_EQ(c->model()->entryCount(), 0);
    EXPECT_TRUE(footer->isLoadFailed());
    EXPECT_EQ(title(), QStringLiteral("Loading failed. Click to try again."));
    drain();
    QTest::mouseClick(footer, Qt::LeftButton, {}, footer->rect().center());
    ASSERT_TRUE(spinUntil([&] { return c->model()->entryCount() > 0 && !c->listing().isRequesting(); }));
    EXPECT_EQ(b.fake.callCount(kList), 2);
    EXPECT_EQ(b.fake.lastCall(kList).args.value(0).toInt(), 0);
    EXPECT_FALSE(footer->isLoadFailed());
    EXPECT_EQ(title(), QStringLiteral("Load more"));
    EXPECT_GT(band(), 0);
    // A load-more under way; the footer on screen at the end of the rows.
    b.tree.holdNext(kList);
    scrollToEnd(*c);
    EXPECT_TRUE(footer->isVisible());
    clock.advance(QVFilesViewController::kLoadMoreDelayMs);
    ASSERT_TRUE(spinUntil([&] { return b.fake.heldCount() == 1; }));
    EXPECT_EQ(title(), QStringLiteral("Loading…"));
    EXPECT_EQ(footer->state(), 3);
    b.fake.releaseHeld(kList);
    ASSERT_TRUE(spinUntil([&] { return !c->listing().isRequesting(); }));
    EXPECT_EQ(title(), QStringLiteral("Load more"));
    const int rows = c->model()->entryCount();
    // A failed load-more keeps the rows; a click on the footer asks for that page again, once.
    b.tree.failNext(kList, 110001);
    scrollToEnd(*c);
    clock.advance(QVFilesViewController::kLoadMoreDelayMs);
    ASSERT_TRUE(spinUntil([&] { return b.fake.callCount(kList) == 4 && !c->listing().isRequesting(); }));
    EXPECT_EQ(c->model()->entryCount(), rows);
    EXPECT_TRUE(footer->isLoadFailed());
    EXPECT_EQ(title(), QStringLiteral("Loading failed. Click to try again."));
    const int32_t failedStart = b.fake.lastCall(kList).args.value(0).toInt();
    QTest::mouseClick(footer, Qt::LeftButton, {}, footer->rect().center());
    QTest::mouseClick(footer, Qt::LeftButton, {}, footer->rect().center());  // a second click asks nothing
    ASSERT_TRUE(spinUntil([&] { return !c->listing().isRequesting() && c->model()->entryCount() > rows; }));
    EXPECT_EQ(b.fake.callCount(kList), 5);
    EXPECT_EQ(b.fake.lastCall(kList).args.value(0).toInt(), failedStart);
    // On to the end: the last page.
    while (!c->listing().isLastPage()) {
        const int calls = b.fake.callCount(kList);
        scrollToEnd(*c);
        clock.advance(QVFilesViewController::kLoadMoreDelayMs);
        ASSERT_TRUE(
            spinUntil([&] { return b.fake.callCount(kList) > calls && !c->listing().isRequesting(); }));
    }
    EXPECT_EQ(title(), QStringLiteral("No more items"));
    EXPECT_TRUE(footer->isLastPage());
    EXPECT_EQ(c->model()->entryCount(), 1200 - 1200 / 7);
    // A reload starts the paging over.
    c->tableView()->verticalScrollBar()->setValue(0);
    drain();
    b.tree.holdNext(kList);
    c->loadData();
    EXPECT_FALSE(footer->isLastPage());
    EXPECT_EQ(title(), QStringLiteral("Loading…"));
    b.fake.releaseHeld(kList);
    ASSERT_TRUE(spinUntil([&] { return !c->listing().isRequesting(); }));
    EXPECT_EQ(title(), QStringLiteral("Load more"));
}

// ---- hover menu and context menu ----

TEST(FileBrowserMenus, HoverMenuOnUnselectedRowsOnlyItsSevenButtonsReportTypeAndRow) {
    Browser b;
    b.tree.addFolder(7, "/f");
    b.tree.addFile(7, "/g.txt");
    b.tree.addFile(7, "/h.txt");
    auto c = b.list(QVFileListing::Root, "/");
    QList<std::pair<uint64_t, int>> got;
    c->fileActionHandler = [&](uint64_t type, int row) { got.append({type, row}); };
    QWidget *vp = c->tableView()->viewport();
    // From another row first: a move to where the pointer already is sends nothing.
    QTest::mouseMove(vp, c->tableView()->visualRect(c->model()->index(3, 0)).center());
    QTest::mouseMove(vp, c->tableView()->visualRect(c->model()->index(2, 0)).center());
    drain();
    ASSERT_EQ(c->hoveredRow(), 2);
    ASSERT_TRUE(c->hoverMenu() && c->hoverMenu()->isVisible());
    EXPECT_EQ(c->tableView()->viewport()->findChildren<QWidget *>("files.hoverMenu").size(), 1);
    for (int type = 0; type < 7; ++type) {
        if (type == QVFilesViewController::Rename) continue;
        auto *button = c->hoverMenu()->findChild<QToolButton *>(QStringLiteral("files.hover.%1").arg(type));
        ASSERT_TRUE(button) << type;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_EQ(got.size(), 6);
    for (const auto &[type, row] : got) EXPECT_EQ(row, 2) << type;
    QTest::mouseClick(c->hoverMenu()->findChild<QToolButton *>("files.hover.4"), Qt::LeftButton);
    EXPECT_TRUE(c->isRenaming());
    EXPECT_EQ(got.size(), 6);  // rename stays in the list
    typeName(*c, "g");         // unchanged

    // The public row and selected rows show none.
    c->hoverRow(0);
    EXPECT_EQ(c->hoveredRow(), -1);
    c->tableView()->selectRow(1);
    c->hoverRow(1);
    EXPECT_EQ(c->hoveredRow(), -1);
    EXPECT_FALSE(c->hoverMenu()->isVisible());
}

TEST(FileBrowserMenus, ContextMenuBuiltUnshownFollowsTheVisibilityTable) {
    Browser b;
    b.tree.addFolder(7, "/f");
    b.tree.addFile(7, "/g.txt");
    b.tree.addFile(7, "/h.txt");
    auto c = b.list(QVFileListing::Root, "/");
    auto visible = [&](int row) {
        std::unique_ptr<QMenu> m(c->buildContextMenu(row));
        QList<uint64_t> shown;
        for (QAction *a : m->actions())
            if (a->isVisible()) shown.append(a->data().toULongLong());
        return shown;
    };
    using V = QVFilesViewController;
    const QList<uint64_t> all{V::Download, V::Copy, V::Move, V::Delete, V::Rename, V::Share, V::HiddenSpace};
    EXPECT_EQ(visible(0), QList<uint64_t>{});  // the public row
    EXPECT_EQ(visible(4), QList<uint64_t>{});  // the load-more row
    EXPECT_EQ(visible(1), all);
    c->tableView()->selectionModel()->select(c->model()->index(1, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    c->tableView()->selectionModel()->select(c->model()->index(2, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_FALSE(visible(1).contains(V::Rename));
    EXPECT_TRUE(visible(3).contains(V::Rename));
    QList<std::pair<uint64_t, int>> got;
    c->fileActionHandler = [&](uint64_t type, int row) { got.append({type, row}); };
    std::unique_ptr<QMenu> m(c->buildContextMenu(3));
    m->actions()[0]->trigger();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].first, uint64_t(V::Download));
}

// ---- thumbnails ----

namespace {
// While one lives, a look at the thumbnail cache (a stat or a decode) on the main thread fails the test;
// the looks elsewhere are counted, so that a test can tell its looks were seen at all. `hold` keeps the
// workers waiting right after their looks until released, so that a test can act between a look and its
// answer.
class NoCacheLookOnMain {
  public:
    NoCacheLookOnMain() {
        s_offMain = 0;
        m_previous = QVFileThumbnails::setLookObserverForTests(&seen);
    }
    ~NoCacheLookOnMain() {
        release();
        QVFileThumbnails::setLookObserverForTests(m_previous);
    }
    static int offMain() { return s_offMain.load(); }
    static int held() { return s_held.load(); }
    static void hold() {
        std::lock_guard lock(s_mu);
        s_hold = true;
    }
    static void release() {
        {
            std::lock_guard lock(s_mu);
            s_hold = false;
        }
        s_cv.notify_all();
    }

  private:
    static void seen() {
        if (plat::isMainThread()) {
            ADD_FAILURE() << "the thumbnail cache was looked at on the main thread";
            return;
        }
        ++s_offMain;
        std::unique_lock lock(s_mu);
        ++s_held;
        s_cv.wait(lock, [] { return !s_hold; });
        --s_held;
    }
    static inline std::atomic<int> s_offMain{0};
    static inline std::atomic<int> s_held{0};
    static inline std::mutex s_mu;
    static inline std::condition_variable s_cv;
    static inline bool s_hold = false;
    QVFileThumbnails::LookObserver m_previous = nullptr;
};

struct WithLibrary {
    NoCacheLookOnMain noCacheLookOnMain;
    FakeThumbnailLibrary library;
    WithLibrary() { QVNasImageDownLibrary::setShareImageDownloadLibrary(&library); }
    ~WithLibrary() { QVNasImageDownLibrary::setShareImageDownloadLibrary(nullptr); }
};

// Whether the name cell of `row` shows a picture of `colour` (a thumbnail) where the icon goes.
bool rowShows(QVFilesViewController &c, int row, QColor colour) {
    QTableView *t = c.tableView();
    const QRect cell = t->visualRect(c.model()->index(row, QVFileListModel::NameColumn));
    const QImage shot = t->viewport()->grab(cell).toImage();
    return shot.pixelColor(8 + 24 + 12, cell.height() / 2) == colour;
}
}  // namespace

TEST(FileBrowserThumbnails, OnlyVisiblePicturesAndVideosAskAfterTheScrollSettlesAndLateOnesChangeNothing) {
    Browser b;
    WithLibrary lib;
    // 600 files: jpg, mp4, txt, mp3 in turn (no folders, no dot names).
    for (int i = 0; i < 600; ++i) {
        static const char *const ext[] = {"jpg", "mp4", "txt", "mp3"};
        b.tree.addFile(7, QStringLiteral("/t/f%1.%2").arg(i, 4, 10, QLatin1Char('0')).arg(ext[i % 4]),
                       100 + i);
    }
    QDir(QVFileManager::getCachesPathThumbnail()).removeRecursively();
    // One picture already in the cache asks nothing.
    auto c = b.list(QVFileListing::Folder, "/t");
    // The table reports its first scrollable content as a scroll that settles 0.5 s after the range came; a
    // settle of its own amid the steps below would drop the rows' asks and ask them again. Its report ends
    // first, however long the machine takes to get there.
    ASSERT_TRUE(spinUntil(
        [&] { return c->tableView()->verticalScrollBar()->maximum() > 0 && !c->isScrollAnimated(); }));
    auto cached = c->model()->entry(4);
    ASSERT_EQ(cached->type, 3);
    QDir().mkpath(QVFileManager::getCachesPathThumbnail());
    {
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::red);
        ASSERT_TRUE(img.save(cached->thumbnail_path(), "PNG"));
    }
    const int visible = c->tableView()->rowAt(c->tableView()->viewport()->height() - 1) + 1;
    ASSERT_GT(visible, 8);
    // Scrolling: everything is dropped and nothing asks.
    c->setTableViewIsScrollAnimated(true, {});
    const int before = int(lib.library.requests().size());
    c->requestVisibleThumbnails();
    EXPECT_EQ(int(lib.library.requests().size()), before);
    EXPECT_EQ(lib.library.running() + lib.library.waiting(), 0);
    // Settled: the rows in view without a cached thumbnail ask, pictures and videos only.
    c->setTableViewIsScrollAnimated(false, {});
    ASSERT_TRUE(spinUntil([&] { return !c->isLookingForThumbnails(); }));
    const auto asked = lib.library.requests().mid(before);
    int want = 0;
    for (int r = 0; r < visible; ++r) {
        const auto e = c->model()->entry(r);
        if ((e->type == 1 || e->type == 3) && e != cached) ++want;
    }
    ASSERT_EQ(int(asked.size()), want);
    for (const auto &q : asked) {
        const auto e = c->model()->entry(int(q->imageShowRow));
        EXPECT_EQ(q->type, 1);
        EXPECT_EQ(q->cacheName, e->cacheName());
        EXPECT_TRUE(e->type == 1 || e->type == 3);
        EXPECT_NE(e, cached);
        EXPECT_EQ(q->imagePath, QVFileManager::qvFormatResultPath(e->path, e->userId));
    }
    EXPECT_LE(lib.library.peakRunning(), FakeThumbnailLibrary::kRunningLimit);
    // A finished one reaches its row; a failed one leaves the icon.
    const auto first = asked[0];
    lib.library.finishRunning(1, true);
    const auto done0 = c->model()->entry(int(first->imageShowRow));
    EXPECT_TRUE(QFile::exists(done0->thumbnail_path()));
    lib.library.finishRunning(1, false);
    const auto failedEntry = c->model()->entry(int(asked[1]->imageShowRow));
    QList<bool> missing;
    QVFileThumbnails::shared().findMissing({failedEntry, done0}, c.get(),
                                           [&](const QList<bool> &m) { missing = m; });
    ASSERT_TRUE(spinUntil([&] { return !missing.isEmpty(); }));
    EXPECT_EQ(missing, (QList<bool>{true, false}));
    EXPECT_TRUE(QVFileThumbnails::shared().pixmapFor(*failedEntry, {}).isNull());
    // The decoded thumbnail comes in off the main thread.
    const auto done = c->model()->entry(int(first->imageShowRow));
    // (Its row, repainted when its file came, may have had it decoded already.)
    bool ready = false;
    const bool atOnce = !QVFileThumbnails::shared().pixmapFor(*done, [&] { ready = true; }).isNull();
    ASSERT_TRUE(atOnce || spinUntil([&] { return ready; }));
    EXPECT_FALSE(QVFileThumbnails::shared().pixmapFor(*done, {}).isNull());

    // A page request drops everything; a late answer for a row now showing another entry changes nothing.
    const int closes = lib.library.closeCalls();
    c->loadData();
    EXPECT_GT(lib.library.closeCalls(), closes);
    ASSERT_TRUE(spinUntil([&] { return !c->listing().isRequesting(); }));
    auto stale = std::make_shared<QVNasImageDownInfo>(*asked[2]);
    stale->cacheName = "not-this-row";
    EXPECT_FALSE(c->gridViewReloadDataWithInfo(stale, true));
    EXPECT_TRUE(c->gridViewReloadDataWithInfo(asked[2], false));

    // A row painted before its thumbnail came found no file; the thumbnail then arrives while its row shows
    // another entry: painted later, the entry still shows it (the earlier "no file" is not kept).
    const auto late = c->model()->entry(int(asked[3]->imageShowRow));
    ASSERT_EQ(late->cacheName(), asked[3]->cacheName);
    QFile::remove(late->thumbnail_path());
    EXPECT_TRUE(QVFileThumbnails::shared().pixmapFor(*late, {}).isNull());
    ASSERT_TRUE(spinUntil([&] { return !QVFileThumbnails::shared().isLookingAt(*late); }));
    {
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::blue);
        ASSERT_TRUE(img.save(late->thumbnail_path(), "PNG"));
    }
    auto moved = std::make_shared<QVNasImageDownInfo>(*asked[3]);
    moved->imageShowRow = asked[0]->imageShowRow;  // the row shows another entry now
    EXPECT_FALSE(c->gridViewReloadDataWithInfo(moved, true));
    bool lateReady = false;
    EXPECT_TRUE(QVFileThumbnails::shared().pixmapFor(*late, [&] { lateReady = true; }).isNull());
    ASSERT_TRUE(spinUntil([&] { return lateReady; }));
    EXPECT_FALSE(QVFileThumbnails::shared().pixmapFor(*late, {}).isNull());
    EXPECT_GT(NoCacheLookOnMain::offMain(), 0) << "no look at the cache was seen";
}

TEST(FileBrowserThumbnails, AListDropsOnlyItsOwnRequestsAndAnotherListsThumbnailsStillArrive) {
    Browser b;
    WithLibrary lib;
    // A folder shown over its parent: both lists have pictures in view.
    for (int i = 0; i < 6; ++i) {
        b.tree.addFile(7, QStringLiteral("/p/a%1.jpg").arg(i), 100 + i);
        b.tree.addFile(7, QStringLiteral("/p/sub/b%1.jpg").arg(i), 200 + i);
    }
    QDir(QVFileManager::getCachesPathThumbnail()).removeRecursively();
    auto parent = b.list(QVFileListing::Folder, "/p");
    auto child = b.list(QVFileListing::Folder, "/p/sub");
    QList<QVFileInfoPtr> childEntries;
    for (const auto &q : lib.library.requests())
        if (q->owner == child.get()) childEntries.append(child->model()->entry(int(q->imageShowRow)));
    ASSERT_EQ(childEntries.size(), 6);
    // The parent asks again and scrolls (a folder change, a quiet refresh): the child's requests go on.
    parent->loadData();
    ASSERT_TRUE(spinUntil([&] { return !parent->listing().isRequesting(); }));
    parent->setTableViewIsScrollAnimated(true, {});
    parent->setTableViewIsScrollAnimated(false, {});
    ASSERT_TRUE(spinUntil([&] { return !parent->isLookingForThumbnails(); }));
    lib.library.finishRunning(FakeThumbnailLibrary::kRunningLimit, true);
    lib.library.finishRunning(FakeThumbnailLibrary::kRunningLimit, true);
    for (const auto &e : childEntries)
        EXPECT_TRUE(QFile::exists(e->thumbnail_path())) << e->path.toStdString();
    // The parent asked its own again and has them too.
    for (int r = 0; r < parent->model()->entryCount(); ++r) {
        const auto e = parent->model()->entry(r);
        if (e && !e->isFolder) {
            EXPECT_TRUE(QFile::exists(e->thumbnail_path())) << e->path.toStdString();
        }
    }
    EXPECT_GT(NoCacheLookOnMain::offMain(), 0) << "no look at the cache was seen";
}

// A row drawn while its thumbnail is not in the cache: the file arriving later (found by another list's
// request, or while the row's own look is under way) shows on the row without the list being refreshed.
TEST(FileBrowserThumbnails, ACacheFileArrivingAfterTheRowWasDrawnShowsOnTheRow) {
    Browser b;
    WithLibrary lib;
    for (int i = 0; i < 4; ++i) b.tree.addFile(7, QStringLiteral("/n/p%1.jpg").arg(i), 300 + i);
    QDir(QVFileManager::getCachesPathThumbnail()).removeRecursively();
    auto c = b.list(QVFileListing::Folder, "/n");
    ASSERT_GE(c->model()->entryCount(), 4);
    const QColor colour(10, 200, 30);
    const auto save = [&](const QVFileInfoPtr &e) {
        QDir().mkpath(QVFileManager::getCachesPathThumbnail());
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(colour);
        return img.save(e->thumbnail_path(), "PNG");
    };
    // What another list's request for the same name does when its file is in: only its own row changes.
    const auto arrivedElsewhere = [&](const QVFileInfoPtr &e) {
        auto info = std::make_shared<QVNasImageDownInfo>();
        info->cacheName = e->cacheName();
        info->imageShowRow = -1;
        EXPECT_FALSE(c->gridViewReloadDataWithInfo(info, true));
    };

    // Drawn, and told "none" by the worker: the icon; then the file comes.
    const int row = 0;
    const auto e = c->model()->entry(row);
    ASSERT_TRUE(QVFileThumbnails::hasThumbnails(*e));
    EXPECT_FALSE(rowShows(*c, row, colour));
    ASSERT_TRUE(spinUntil([&] { return !QVFileThumbnails::shared().isLookingAt(*e); }));
    EXPECT_FALSE(rowShows(*c, row, colour));
    ASSERT_TRUE(save(e));
    arrivedElsewhere(e);
    // The row repaints by itself: its thumbnail decoded (only a paint asks for it), then shown.
    ASSERT_TRUE(spinUntil([&] { return QVFileThumbnails::isDecoded(*e); }));
    EXPECT_TRUE(rowShows(*c, row, colour));

    // Drawn while the worker's look is held, the file comes before its answer "none": not kept.
    const int row2 = 1;
    const auto e2 = c->model()->entry(row2);
    NoCacheLookOnMain::hold();
    QVFileThumbnails::shared().forget(e2->cacheName());  // its earlier "none" dropped: it looks again
    EXPECT_FALSE(rowShows(*c, row2, colour));
    ASSERT_TRUE(QVFileThumbnails::shared().isLookingAt(*e2));
    ASSERT_TRUE(spinUntil([&] { return NoCacheLookOnMain::held() > 0; }));
    ASSERT_TRUE(save(e2));
    arrivedElsewhere(e2);
    NoCacheLookOnMain::release();
    ASSERT_TRUE(spinUntil([&] { return QVFileThumbnails::isDecoded(*e2); }));
    EXPECT_TRUE(rowShows(*c, row2, colour));
    EXPECT_GT(NoCacheLookOnMain::offMain(), 0) << "no look at the cache was seen";
}

TEST(FileBrowserThumbnails, AtMostTenRunAndAScrollStartDropsTheWaitingOnesWithZero) {
    WithLibrary lib;
    QList<float> outcomes;
    for (int i = 0; i < 25; ++i) {
        auto q = std::make_shared<QVNasImageDownInfo>();
        q->cacheName = QStringLiteral("c%1").arg(i);
        lib.library.insertToDownloadLibrary(
            q, [&](const QVNasImageDownInfoPtr &, float p) { outcomes.append(p); });
    }
    EXPECT_EQ(lib.library.running(), 10);
    EXPECT_EQ(lib.library.waiting(), 15);
    lib.library.finishRunning(2, true);
    EXPECT_EQ(lib.library.running(), 10);
    lib.library.closeRemoveAllRequest();
    EXPECT_EQ(outcomes.size(), 2 + 13);  // the running ones are dropped without a call
    EXPECT_EQ(outcomes.count(0.0f), 13);
    EXPECT_EQ(lib.library.peakRunning(), 10);

    // With a latency, a running request ends on the scheduler's time with its picture in the cache.
    plat::FakeScheduler clock;
    FakeThumbnailLibrary slow(50);
    auto q = std::make_shared<QVNasImageDownInfo>();
    q->cacheName = "slow";
    float got = -1;
    slow.insertToDownloadLibrary(q, [&](const QVNasImageDownInfoPtr &, float p) { got = p; });
    clock.advance(49);
    EXPECT_EQ(got, -1.0f);
    clock.advance(1);
    EXPECT_EQ(got, 1.0f);
    EXPECT_TRUE(QFile::exists(QVFileManager::getCachesPathThumbnail() + "/slow"));
}
