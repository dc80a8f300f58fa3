// The top bar driven like a user: the search field's timing and posts, the account pop-over, the log-out.
#include "mainwindow/QVTopViewController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "QVNotifications.h"
#include "appkit/Animations.h"
#include "files/QVFilesViewController.h"
#include "files/QVTopFilesViewController.h"
#include "mainwindow/QVMainWindowController.h"
#include "mainwindow/logic/QVMainWindowTexts.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "session/QVAccessData.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shell/AppDelegate.h"
#include "testing/FakeFramework.h"
#include "testing/FakeNeighbours.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

namespace {

using apptest::drain;
using apptest::spinUntil;

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

struct TopFixture {
    FakeFramework fake;
    FakeTransportManage transports;
    TopFixture() {
        appkit::Animations::setEnabled(false);
        session().resetForTests();
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    }
    ~TopFixture() {
        fake.releaseAllHeld();
        drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        session().resetForTests();
    }
};

struct SearchPosts {
    QStringList objects;
    plat::ObserverToken token = plat::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kNotif_com_qvNas_UserSearchInputEnd), nullptr,
        [this](const plat::Notification &n) { objects << n.object.toString(); });
};

// The main window, shown as the active one.
struct ActiveWindow {
    QVMainWindowController window;
    ActiveWindow() {
        window.show();
        QApplication::setActiveWindow(&window);
    }
    QLineEdit *field() const { return window.contentViewController()->topViewController()->searchField; }
};

// Into the focused search field, then Return.
void typeAndReturn(QLineEdit *field, const char *text) {
    field->setFocus();
    ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

TEST(TopBar, SearchAfterHalfASecondOncePerTextAndClearedOnce) {
    TopFixture f;
    plat::FakeScheduler clock;
    QVMainWindowController w;
    w.show();
    QApplication::setActiveWindow(&w);
    QVTopViewController *top = w.contentViewController()->topViewController();
    QLineEdit *field = top->searchField;
    SearchPosts posts;

    ASSERT_NO_FATAL_FAILURE(typeAndReturn(field, "holiday"));
    clock.advance(QVTopViewController::kSearchDelayMs - 1);
    EXPECT_TRUE(posts.objects.isEmpty());
    clock.advance(1);
    EXPECT_EQ(session().searchKey, "holiday");
    EXPECT_EQ(posts.objects, QStringList{"holiday"});

    // The same text again: nothing.
    QTest::keyClick(field, Qt::Key_Return);
    clock.advance(QVTopViewController::kSearchDelayMs);
    EXPECT_EQ(posts.objects.size(), 1);

    // Editing ended by moving the focus away: no field editor, nothing searched.
    field->selectAll();
    QTest::keyClicks(field, "beach");
    top->userImageButton->setFocusPolicy(Qt::StrongFocus);
    top->userImageButton->setFocus();
    ASSERT_TRUE(spinUntil([&] { return !field->hasFocus(); }));
    clock.advance(QVTopViewController::kSearchDelayMs);
    EXPECT_EQ(posts.objects.size(), 1);
    EXPECT_EQ(session().searchKey, "holiday");

    // Cleared: one post of "", and a second clear posts nothing.
    field->setFocus();
    field->clear();
    EXPECT_EQ(posts.objects, (QStringList{"holiday", ""}));
    EXPECT_EQ(session().searchKey, "");
    field->setText("x");
    field->clear();
    clock.advance(QVTopViewController::kSearchDelayMs);
    EXPECT_EQ(posts.objects.size(), 2);
}

// A search asked for with Return is made even when the window stops being the active one before the half
// second is over (another program or window took the keyboard): the field is still the one being edited in
// its window, with its text selected.
TEST(TopBar, ASearchAskedForGoesOnWhenTheWindowIsLeftWithinTheHalfSecond) {
    TopFixture f;
    plat::FakeScheduler clock;
    ActiveWindow w;
    QLineEdit *field = w.field();
    SearchPosts posts;
    ASSERT_NO_FATAL_FAILURE(typeAndReturn(field, "holiday"));
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(spinUntil([&] { return !field->hasFocus(); }));
    clock.advance(QVTopViewController::kSearchDelayMs);
    EXPECT_EQ(session().searchKey, "holiday");
    EXPECT_EQ(posts.objects, QStringList{"holiday"});
    // Back in the window: the same search is not made twice.
    QApplication::setActiveWindow(&w.window);
    drain();
    clock.advance(QVTopViewController::kSearchDelayMs);
    EXPECT_EQ(posts.objects, QStringList{"holiday"});
}

// Escape in the search field clears it, and the search with it (as the field's clear button does).
TEST(TopBar, EscapeInTheSearchFieldClearsTheSearch) {
    TopFixture f;
    plat::FakeScheduler clock;
    ActiveWindow w;
    QLineEdit *field = w.field();
    SearchPosts posts;
    ASSERT_NO_FATAL_FAILURE(typeAndReturn(field, "holiday"));
    clock.advance(QVTopViewController::kSearchDelayMs);
    ASSERT_EQ(session().searchKey, "holiday");
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(session().searchKey, "");
    EXPECT_EQ(posts.objects, (QStringList{"holiday", ""}));
    EXPECT_TRUE(field->hasFocus());  // the user can type the next search at once
}

// "All files" in the left panel leaves search results: the files go back to the space's top, and the search
// field and the search key are emptied with it; with no search, it changes nothing.
TEST(TopBar, AllFilesLeavesSearchResults) {
    TopFixture f;
    plat::FakeScheduler clock;
    QVMainWindowController w;
    w.show();
    QApplication::setActiveWindow(&w);
    QVMainViewController *main = w.contentViewController();
    QLineEdit *field = main->topViewController()->searchField;
    auto *files = w.findChild<QVTopFilesViewController *>();
    ASSERT_TRUE(files);
    QAbstractButton *allFiles = main->leftViewController()->buttonForTag(330);
    for (const bool fromAFolderOfTheResults : {false, true}) {
        SCOPED_TRACE(fromAFolderOfTheResults);
        field->setFocus();
        ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }));
        field->setText("holiday");
        QTest::keyClick(field, Qt::Key_Return);
        clock.advance(QVTopViewController::kSearchDelayMs);
        drain();
        ASSERT_EQ(session().searchKey, "holiday");
        ASSERT_EQ(files->frontList()->listing().kind(), QVFileListing::Search);
        if (fromAFolderOfTheResults) {
            auto folder = std::make_shared<QVFileInfo>();
            folder->path = "/trips";
            folder->name = "trips";
            folder->isFolder = true;
            auto *inner = new QVFilesViewController(QVFileListing::Folder, folder);
            inner->viewDidLoad();
            plat::NotificationCenter::defaultCenter().post(
                QString::fromLatin1(kNotif_com_qvNas_filesController_DidPush),
                QVariant::fromValue<QObject *>(inner));
            drain();
            ASSERT_EQ(files->stack().size(), 2);
        }
        allFiles->click();
        drain();
        clock.advance(QVTopViewController::kSearchDelayMs);
        drain();
        EXPECT_EQ(files->frontList()->listing().kind(), QVFileListing::Root);
        EXPECT_TRUE(files->stack().isEmpty());
        EXPECT_EQ(field->text(), "");
        EXPECT_TRUE(session().searchKey.isEmpty());
    }
    // No search: a click leaves the files as they are.
    allFiles->click();
    drain();
    EXPECT_EQ(files->frontList()->listing().kind(), QVFileListing::Root);
}

// The disk line says it is reading while the answer is out, never shows zero sizes for a failed or missing
// answer (it says the figures could not be read), asks again on the next opening until an answer was read,
// and then keeps the figures.
TEST(TopBar, PopoverShowsTheFiguresOrSaysTheyCouldNotBeReadAndAsksAgain) {
    TopFixture f;
    auto user = std::make_shared<QVUserInfo>();
    user->nickName = QStringLiteral("Lin");
    session().userInfo = user;
    f.fake.script("qvNasGetUserSpaceInfo", FakeAnswer().withCode(110001).held());
    auto space = std::make_shared<QVNasDeviceUserSpaceInfo>();
    space->diskTotalSize = 2'000'000'000'000;
    space->diskFreeSize = 1'500'000'000'000;
    space->usedSpace = 650'117'120;
    f.fake.script("qvNasGetUserSpaceInfo", FakeAnswer().withData(QVariant::fromValue(space)));
    QVMainWindowController w;
    w.show();
    QVTopViewController *top = w.contentViewController()->topViewController();
    const QString zero = QVPrivateTools::formattedFileSize(0);
    const auto reopen = [&] {
        if (top->popover()) top->popover()->close();
        QTest::mouseClick(top->userImageButton, Qt::LeftButton);
        drain();
    };

    QTest::mouseClick(top->userImageButton, Qt::LeftButton);
    ASSERT_NE(top->popover(), nullptr);
    QVUserInfoViewController *info = top->userInfoViewCtrl();
    ASSERT_NE(info, nullptr);
    drain();
    EXPECT_EQ(info->userNameLabel->text(), "Lin");
    EXPECT_EQ(info->detailLabel->text(), QStringLiteral("Reading the disk usage…"));
    reopen();  // while the request is out, no second one
    EXPECT_EQ(f.fake.callCount("qvNasGetUserSpaceInfo"), 1);
    ASSERT_TRUE(f.fake.releaseHeld("qvNasGetUserSpaceInfo"));
    ASSERT_TRUE(spinUntil([&] {
        return info->detailLabel->text() == QStringLiteral("The disk usage could not be read.");
    })) << info->detailLabel->text().toStdString();
    EXPECT_FALSE(info->detailLabel->text().contains(zero));
    EXPECT_FALSE(info->hasDiskStorage());

    reopen();                                  // the failed read is asked again
    EXPECT_EQ(top->userInfoViewCtrl(), info);  // the controller is kept
    EXPECT_EQ(f.fake.callCount("qvNasGetUserSpaceInfo"), 2);
    ASSERT_TRUE(spinUntil([&] { return info->hasDiskStorage(); }));
    EXPECT_EQ(info->detailLabel->text(),
              mainwindowtext::diskStorageText(QStringLiteral("Disk"), QStringLiteral("My space"),
                                              space->diskTotalSize, space->diskFreeSize, space->usedSpace));
    EXPECT_TRUE(info->detailLabel->text().contains(QVPrivateTools::formattedFileSize(650'117'120)));

    reopen();  // figures read: loaded once, as before
    EXPECT_EQ(f.fake.callCount("qvNasGetUserSpaceInfo"), 2);
}

// Opened before the service runs (a reconnect under way): nothing to ask, so it says the figures could not
// be read, and the next opening with the service running asks.
TEST(TopBar, PopoverOpenedWithoutTheServiceAsksOnTheNextOpening) {
    TopFixture f;
    f.fake.setStarted(false);
    QVMainWindowController w;
    w.show();
    QVTopViewController *top = w.contentViewController()->topViewController();
    QTest::mouseClick(top->userImageButton, Qt::LeftButton);
    QVUserInfoViewController *info = top->userInfoViewCtrl();
    ASSERT_NE(info, nullptr);
    drain();
    EXPECT_EQ(f.fake.callCount("qvNasGetUserSpaceInfo"), 0);
    EXPECT_EQ(info->detailLabel->text(), QStringLiteral("The disk usage could not be read."));
    f.fake.setStarted(true);
    // An answer of code 0 that carries no figures is no reading either.
    top->popover()->close();
    QTest::mouseClick(top->userImageButton, Qt::LeftButton);
    EXPECT_EQ(f.fake.callCount("qvNasGetUserSpaceInfo"), 1);
    EXPECT_EQ(info->detailLabel->text(), QStringLiteral("Reading the disk usage…"));
    ASSERT_TRUE(spinUntil(
        [&] { return info->detailLabel->text() == QStringLiteral("The disk usage could not be read."); }));
    auto space = std::make_shared<QVNasDeviceUserSpaceInfo>();
    space->diskTotalSize = 1 << 30;
    f.fake.script("qvNasGetUserSpaceInfo", FakeAnswer().withData(QVariant::fromValue(space)));
    top->popover()->close();
    QTest::mouseClick(top->userImageButton, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return info->hasDiskStorage(); }));
    EXPECT_EQ(f.fake.callCount("qvNasGetUserSpaceInfo"), 2);
    EXPECT_TRUE(info->detailLabel->text().contains(QVPrivateTools::formattedFileSize(1 << 30)));
}

TEST(TopBar, LogOutStopsTransfersLogsOutDisconnectsClearsAndShowsTheLogin) {
    TopFixture f;
    AppDelegateServices services;
    services.startService = [](QVCodeBlock) {};
    services.stopService = [](QVCodeBlock done) { done(0); };
    services.disconnectDevice = [](QVCodeBlock done) { done(0); };
    services.quitTransportLifeCycle = [] {};
    services.initCrashHandler = [] {};
    services.setIsStartSDKService = [](bool) {};
    AppDelegate delegate(services);
    auto user = std::make_shared<QVUserInfo>();
    user->userName = QStringLiteral("13800000000");
    user->setAccessToken(QStringLiteral("access-abc"));
    session().userInfo = user;
    session().privateUserId = 5;
    delegate.setShowWindowType(QVShowWindowTypeMain);
    ASSERT_NE(delegate.mainWindow(), nullptr);
    f.fake.script("qvNasLogoutDevice", FakeAnswer().held());
    f.fake.script("qvNasDisconectDevice", FakeAnswer().held());

    QVTopViewController *top = delegate.mainWindow()->contentViewController()->topViewController();
    QTest::mouseClick(top->userImageButton, Qt::LeftButton);
    QTest::mouseClick(top->userInfoViewCtrl()->logoutButton, Qt::LeftButton);
    EXPECT_EQ(f.transports.calls, QStringList{"quitTransportLifeCycle"});
    EXPECT_EQ(f.fake.callCount("qvNasLogoutDevice"), 1);
    EXPECT_EQ(f.fake.callCount("qvNasDisconectDevice"), 0);
    ASSERT_TRUE(f.fake.releaseHeld("qvNasLogoutDevice"));
    ASSERT_TRUE(spinUntil([&] { return f.fake.callCount("qvNasDisconectDevice") == 1; }));
    EXPECT_EQ(session().privateUserId, 5);  // not cleared before the disconnect answers
    EXPECT_EQ(delegate.loginWindow(), nullptr);
    ASSERT_TRUE(f.fake.releaseHeld("qvNasDisconectDevice"));
    ASSERT_TRUE(
        spinUntil([&] { return delegate.loginWindow() != nullptr && delegate.mainWindow() == nullptr; }));
    EXPECT_EQ(session().privateUserId, 0);
    const QVUserInfoPtr stored = QVAccessData::getServiceUserInfo();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken(), "");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
