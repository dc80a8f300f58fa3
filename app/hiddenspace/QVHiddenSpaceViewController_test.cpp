// The hidden-space tab driven like a user against the scripted framework: status, set, unlock, lock,
// the browser with opened sub-folders, the breadcrumb, the reset window and logout.
#include "hiddenspace/QVHiddenSpaceViewController.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QTest>

#include "QVNotifications.h"
#include "model/QVNasDeviceInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "photos/logic/QVNasImageDownLibrary.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "session/QVAccessData.h"
#include "session/QVSessionSequence.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/WindowManagerProbe.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

namespace {

using apptest::drain;
using apptest::spinUntil;
using Face = QVHiddenLockFlow::Face;

// A thumbnail of the hidden space as the image library leaves it in its partition.
QString storeHiddenThumbnail() {
    const QString path =
        QVNasImageDownLibrary::cacheFolder(1, QVImageCacheHiddenSpace) + QStringLiteral("/t1");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("picture");
    return path;
}

constexpr const char kStatus[] = "qvNasGetHideSpacePasswordStatus";
constexpr const char kSet[] = "qvNasSetHideSpacePassword";
constexpr const char kLogin[] = "qvNasLoginHideSpaceByPassword";
constexpr const char kInfo[] = "qvNasGetHideSpaceInfo";
constexpr const char kLogout[] = "qvNasLogoutHideSpace";
constexpr const char kList[] = "qvNasGetHideSpaceFileListByStartIndex";

FakeAnswer info(int64_t userId) {
    auto u = std::make_shared<QVNasDeviceUserInfo>();
    u->user_id = userId;
    return FakeAnswer().withData(QVariant::fromValue(u));
}

FakeAnswer folderPage(const QStringList &folders) {
    auto p = std::make_shared<QVNasFileListInfo>();
    for (const QString &n : folders) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->isFolder = true;
        e->name = n;
        e->path = QStringLiteral("/") + n;
        e->userId = 9;
        p->fileList.append(e);
    }
    p->count = int32_t(folders.size());
    p->totalCount = int32_t(folders.size());
    return FakeAnswer().withData(QVariant::fromValue(p));
}

void type(ZRActiveSecureTextField *f, const QString &text) {
    f->secureTextField()->clear();
    QTest::keyClicks(f->secureTextField(), text);
}

class HiddenTab : public ::testing::Test {
  protected:
    void SetUp() override {
        QVSingletonData::sharedManager().resetForTests();
        fake.setStarted(true);
        fake.setDefaultAnswer(kList, folderPage({"a", "b"}));
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    }
    void TearDown() override {
        vc.reset();
        fake.releaseAllHeld();
        drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVSingletonData::sharedManager().resetForTests();
    }
    void open(const FakeAnswer &status) {
        fake.script(kStatus, status);
        vc = std::make_unique<QVHiddenSpaceViewController>();
        vc->resize(900, 600);
        vc->viewDidLoad();
        vc->show();
        drain();
        ASSERT_TRUE(spinUntil([&] { return vc->face() != Face::Checking; }));
    }
    void unlockWith(const QString &pw) {
        fake.script(kLogin, FakeAnswer());
        fake.script(kInfo, info(9));
        type(vc->passwordTextField(), pw);
        vc->lockEnterButtonAction();
        ASSERT_TRUE(spinUntil([&] { return vc->face() == Face::Unlocked || vc->face() == Face::Locked; }));
        drain();
    }
    QString notice() { return vc->lastNotice(); }

    FakeFramework fake;
    plat::FakeScheduler clock;
    std::unique_ptr<QVHiddenSpaceViewController> vc;
};

}  // namespace

TEST_F(HiddenTab, AFailedStatusShowsNothingAndIsAskedAgainOnTheNextShowing) {
    open(FakeAnswer().withCode(110001));
    EXPECT_EQ(vc->face(), Face::NoStatus);
    EXPECT_FALSE(vc->lockView()->isVisible());
    EXPECT_FALSE(vc->setPwDeskView()->isVisible());
    fake.script(kStatus, FakeAnswer().withData(1));
    vc->hide();
    vc->show();
    ASSERT_TRUE(spinUntil([&] { return vc->face() == Face::Locked; }));
    EXPECT_EQ(fake.callCount(kStatus), 2);
    EXPECT_TRUE(vc->lockView()->isVisible());
    vc->hide();
    vc->show();
    drain();
    EXPECT_EQ(fake.callCount(kStatus), 2);
}

TEST_F(HiddenTab, SettingAFirstPasswordOpensTheSpaceWithItUnasked) {
    open(FakeAnswer().withData(0));
    ASSERT_EQ(vc->face(), Face::SetPanel);
    EXPECT_TRUE(vc->setPwDeskView()->isVisible());
    struct Case {
        int a, b;
        const char *error;
    };
    for (const Case c : {Case{5, 5, "The password must be 6 to 32 characters long"},
                         Case{33, 33, "The password must be 6 to 32 characters long"},
                         Case{6, 7, "The passwords do not match"}}) {
        type(vc->setPwField(), QString(c.a, 'k'));
        type(vc->setPwFieldAgain(), QString(c.b, 'k'));
        vc->complateSettingPW();
        EXPECT_EQ(vc->pwSetErrorMsgField()->text(), QString::fromUtf8(c.error)) << c.a;
        EXPECT_TRUE(vc->pwSetErrorMsgField()->isVisible());
    }
    EXPECT_EQ(fake.callCount(kSet), 0);
    fake.script(kLogin, FakeAnswer());
    fake.script(kInfo, info(9));
    type(vc->setPwField(), QString(32, 'k'));
    type(vc->setPwFieldAgain(), QString(32, 'k'));
    vc->complateSettingPW();
    // The lock view does not ask for what was just typed: the space opens with it.
    ASSERT_TRUE(spinUntil([&] { return vc->face() == Face::Unlocked; }));
    EXPECT_EQ(fake.lastCall(kSet).args.value(0).toString(), QString(32, 'k'));
    EXPECT_EQ(fake.lastCall(kLogin).args.value(0).toString(), QString(32, 'k'));
    EXPECT_TRUE(QVSingletonData::sharedManager().isLoginHideSpace);
    EXPECT_FALSE(vc->lockView()->isVisible());
    EXPECT_NE(vc->rootBrowser(), nullptr);
    EXPECT_TRUE(vc->setPwField()->inputStr().isEmpty());  // nothing kept after the reply
}

TEST_F(HiddenTab, ReturnInTheSetPanelPressesItsDefaultButtonAndInTheLockViewUnlocksOnce) {
    open(FakeAnswer().withData(0));
    ASSERT_EQ(vc->face(), Face::SetPanel);
    // The field Return is pressed in, what it holds, and what the user sees.
    struct Case {
        bool again;
        int a, b;
        const char *error;  // null: the password is set
    } cases[] = {{false, 6, 7, "The passwords do not match"},
                 {true, 5, 5, "The password must be 6 to 32 characters long"},
                 {true, 8, 8, nullptr}};
    // The new password opens the space at once; refused here, the lock view stays.
    fake.script(kLogin, FakeAnswer().withCode(110001));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a);
        type(vc->setPwField(), QString(c.a, 'k'));
        type(vc->setPwFieldAgain(), QString(c.b, 'k'));
        QTest::keyClick((c.again ? vc->setPwFieldAgain() : vc->setPwField())->secureTextField(),
                        Qt::Key_Return);
        drain();
        if (c.error) {
            EXPECT_EQ(vc->pwSetErrorMsgField()->text(), QString::fromUtf8(c.error));
            EXPECT_EQ(fake.callCount(kSet), 0);
        } else {
            ASSERT_TRUE(spinUntil([&] { return vc->face() == Face::Locked; }));
            EXPECT_EQ(fake.callCount(kSet), 1);
        }
    }
    // The lock view's entry unlocks through its own field: one login per Return.
    fake.script(kLogin, FakeAnswer());
    fake.script(kInfo, info(9));
    type(vc->passwordTextField(), QStringLiteral("kkkkkkkk"));
    QTest::keyClick(vc->passwordTextField()->secureTextField(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return vc->face() == Face::Unlocked; }));
    EXPECT_EQ(fake.callCount(kLogin), 2);  // the set's own, then one for the Return
}

TEST_F(HiddenTab, AWrongPasswordShowsItsTextAndEmptiesTheField) {
    open(FakeAnswer().withData(1));
    type(vc->passwordTextField(), QStringLiteral("short"));
    vc->lockEnterButtonAction();
    EXPECT_EQ(fake.callCount(kLogin), 0);
    EXPECT_EQ(notice(), QStringLiteral("Password (6 to 32 characters)"));
    fake.script(kLogin, FakeAnswer().withCode(110401));
    type(vc->passwordTextField(), QStringLiteral("wrongpass"));
    vc->lockEnterButtonAction();
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(kLogin) == 1 && vc->face() == Face::Locked; }));
    drain();
    EXPECT_EQ(notice(), QVPrivateTools::getErrorMessage(110401));
    EXPECT_TRUE(vc->passwordTextField()->inputStr().isEmpty());
    EXPECT_FALSE(QVSingletonData::sharedManager().isLoginHideSpace);
}

TEST_F(HiddenTab, UnlockLockAndUnlockAgainKeepsOpenedSubFolders) {
    open(FakeAnswer().withData(1));
    unlockWith(QStringLiteral("secret1"));
    ASSERT_EQ(vc->face(), Face::Unlocked);
    EXPECT_TRUE(QVSingletonData::sharedManager().isLoginHideSpace);
    ASSERT_NE(vc->rootBrowser(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return vc->rootBrowser()->model()->entryCount() == 2; }));
    // Two folders deep.
    ASSERT_TRUE(vc->rootBrowser()->openFolderAtRow(0));
    ASSERT_TRUE(spinUntil([&] { return vc->frontBrowser()->model()->entryCount() == 2; }));
    clock.advance(QVHiddenSpaceDetailVC::kOpenGuardMs);
    ASSERT_TRUE(vc->frontBrowser()->openFolderAtRow(1));
    ASSERT_EQ(vc->openedBrowsers().size(), 2);
    EXPECT_EQ(vc->breadCrumbView()->items().size(), 2);
    EXPECT_EQ(vc->frontBrowser()->globalFileInfo()->name, QStringLiteral("b"));
    // Lock tells the device and empties the hidden cache partition.
    const QString thumbnail = storeHiddenThumbnail();
    ASSERT_TRUE(QFile::exists(thumbnail));
    vc->lockButtonAction();
    drain();
    EXPECT_FALSE(QFile::exists(thumbnail));
    EXPECT_EQ(vc->face(), Face::Locked);
    EXPECT_EQ(fake.callCount(kLogout), 1);
    EXPECT_FALSE(QVSingletonData::sharedManager().isLoginHideSpace);
    EXPECT_TRUE(vc->lockView()->isVisible());
    const int rootPages = fake.callCount(kList);
    unlockWith(QStringLiteral("secret1"));
    EXPECT_EQ(vc->openedBrowsers().size(), 2);
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(kList) == rootPages + 1; }));
    EXPECT_EQ(fake.lastCall(kList).args.value(0).toInt(), 0);
    // Breadcrumb: the last item changes nothing, the first trims, the start button closes all.
    vc->breadcrumbViewDidTapItemAtIndex(vc->breadCrumbView(), 1);
    EXPECT_EQ(vc->openedBrowsers().size(), 2);
    vc->breadcrumbViewDidTapItemAtIndex(vc->breadCrumbView(), 0);
    EXPECT_EQ(vc->openedBrowsers().size(), 1);
    vc->breadCrumbView()->didTapStartButton();
    drain();
    EXPECT_TRUE(vc->openedBrowsers().isEmpty());
    EXPECT_EQ(vc->frontBrowser(), vc->rootBrowser());
}

// Locked and unlocked again before the device answered the lock: the password goes out only after that
// answer, so the device cannot take the lock after the unlock and close the space just opened.
TEST_F(HiddenTab, AnUnlockRightAfterTheLockWaitsForTheLocksAnswer) {
    open(FakeAnswer().withData(1));
    unlockWith(QStringLiteral("secret1"));
    ASSERT_EQ(vc->face(), Face::Unlocked);
    fake.script(kLogout, FakeAnswer().held());
    vc->lockButtonAction();
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(kLogout) == 1; }));
    const int logins = fake.callCount(kLogin);
    fake.script(kLogin, FakeAnswer());
    fake.script(kInfo, info(9));
    type(vc->passwordTextField(), QStringLiteral("secret1"));
    vc->lockEnterButtonAction();
    vc->lockEnterButtonAction();  // pressed again while it waits: still one unlock
    drain();
    EXPECT_EQ(fake.callCount(kLogin), logins);
    EXPECT_EQ(vc->face(), Face::Unlocking);
    ASSERT_TRUE(fake.releaseHeld(QString::fromLatin1(kLogout)));
    ASSERT_TRUE(spinUntil([&] { return vc->face() == Face::Unlocked; }));
    EXPECT_EQ(fake.callCount(kLogin), logins + 1);
    EXPECT_EQ(fake.lastCall(kLogin).args.value(0).toString(), QStringLiteral("secret1"));
    EXPECT_TRUE(QVSingletonData::sharedManager().isLoginHideSpace);
}

TEST_F(HiddenTab, AFolderOpenedTwiceWithinASecondOpensOnce) {
    open(FakeAnswer().withData(1));
    unlockWith(QStringLiteral("secret1"));
    ASSERT_TRUE(spinUntil([&] { return vc->rootBrowser()->model()->entryCount() == 2; }));
    EXPECT_TRUE(vc->rootBrowser()->openFolderAtRow(0));
    EXPECT_FALSE(vc->rootBrowser()->openFolderAtRow(0));
    EXPECT_EQ(vc->openedBrowsers().size(), 1);
}

TEST_F(HiddenTab, InfoFailureAfterUnlockLeavesItLockedOnBothSides) {
    open(FakeAnswer().withData(1));
    fake.script(kLogin, FakeAnswer());
    fake.script(kInfo, FakeAnswer().withCode(1));
    type(vc->passwordTextField(), QStringLiteral("secret1"));
    vc->lockEnterButtonAction();
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(kLogout) == 1; }));
    EXPECT_EQ(vc->face(), Face::Locked);
    EXPECT_FALSE(QVSingletonData::sharedManager().isLoginHideSpace);
    EXPECT_EQ(notice(), QStringLiteral("The hidden space cannot be opened"));
}

TEST_F(HiddenTab, TheResetWindowsCompletionSendsTheResetOnlyWithBothTexts) {
    open(FakeAnswer().withData(1));
    vc->lockForgetButtonAction();
    ASSERT_NE(vc->resetWindow(), nullptr);
    QVTestViewController *reset = vc->resetWindow()->contentViewController();
    reset->cancelButtonAction();
    drain();
    EXPECT_EQ(vc->resetWindow(), nullptr);
    EXPECT_EQ(fake.callCount(QStringLiteral("qvNasResetHideSpacePasswordByVerifyCode")), 0);
    vc->lockForgetButtonAction();
    reset = vc->resetWindow()->contentViewController();
    QTest::keyClicks(reset->verifCodeTextField()->textField(), QStringLiteral("123456"));
    type(reset->firstPwTextField(), QStringLiteral("newpass1"));
    type(reset->secondPwTextField(), QStringLiteral("newpass1"));
    reset->sureButtonAction();
    ASSERT_TRUE(spinUntil([&] { return !notice().isEmpty(); }));
    const FakeCall c = fake.lastCall(QStringLiteral("qvNasResetHideSpacePasswordByVerifyCode"));
    EXPECT_EQ(c.args.value(0).toString(), QStringLiteral("123456"));
    EXPECT_EQ(c.args.value(1).toString(), QStringLiteral("newpass1"));
    EXPECT_EQ(notice(), QStringLiteral("Done"));
    EXPECT_EQ(vc->face(), Face::Locked);
}

// The reset window names where its code goes: the account's phone number, typed at a password sign-in; a
// scanned (QR code) sign-in knows one only from the stored record of the same account (the cloud's profile
// carries none). Without a number it says the code goes to the account's phone, its button on: the device
// knows the number.
TEST_F(HiddenTab, TheResetWindowNamesWhereTheCodeGoesOrSaysNoneCanBeSent) {
    const auto map = [](const char *k1, const char *v1, const char *k2, const char *v2) {
        return QVariantMap{{QString::fromLatin1(k1), QString::fromLatin1(v1)},
                           {QString::fromLatin1(k2), QString::fromLatin1(v2)}};
    };
    const QString none =
        QStringLiteral("A verification code will be sent by SMS to the phone number of this account.");
    const struct {
        const char *what;
        bool password;
        const char *storedNumber;  // the stored account record's (null: none stored)
        const char *storedId;
        QString words;
        bool canAsk;
    } cases[] = {
        {"a password sign-in", true, nullptr, "", "A verification code will be sent by SMS to 13800000000.",
         true},
        {"a scanned sign-in, nothing stored", false, nullptr, "", none, true},
        {"a scanned sign-in, this account stored", false, "13911112222", "u-1",
         "A verification code will be sent by SMS to 13911112222.", true},
        {"a scanned sign-in, another account stored", false, "13911112222", "u-2", none, true},
    };
    int listened = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QVSingletonData::sharedManager().resetForTests();
        QVSingletonData::sharedManager().isStartSDKService = true;
        QVAccessData::saveIsAutoLoginService(true);
        QVUserInfoPtr stored;
        if (c.storedNumber) {
            stored = std::make_shared<QVUserInfo>();
            stored->areaCode = QStringLiteral("86");
            stored->userName = QString::fromLatin1(c.storedNumber);
            stored->serviceUserId = QString::fromLatin1(c.storedId);
        }
        QVAccessData::saveServiceUserInfo(stored);
        if (c.password)
            fake.script("qvNasGetRefreshTokenByServiceUserInfo",
                        FakeAnswer().withData(map("refreshToken", "rt-typed", "expires", "3600")));
        fake.script("qvNasGetAccessTokenByRefreshToken",
                    FakeAnswer().withData(map("accessToken", "ak-1", "exprect", "7200")));
        fake.script("qvNasGetUserInfo", FakeAnswer().withData(map("nickName", "Ann", "userId", "u-1")));
        QVSessionSequence *signIn =
            c.password ? QVSessionSequence::serviceLogin(QStringLiteral("86"), QStringLiteral("13800000000"),
                                                         QStringLiteral("pw"))
                       : QVSessionSequence::qvNasLoginServiceByRefreshToken(QStringLiteral("rt-scanned"));
        signIn->start();
        ++listened;
        ASSERT_TRUE(spinUntil([&] {
            return fake.callCount(QStringLiteral("qvNasAddUserStatusChangedListenWithServiceUserId")) ==
                   listened;
        }));
        drain();
        open(FakeAnswer().withData(1));
        vc->lockForgetButtonAction();
        ASSERT_NE(vc->resetWindow(), nullptr);
        QVTestViewController *reset = vc->resetWindow()->contentViewController();
        EXPECT_EQ(reset->topInfoLabel()->text().toStdString(), c.words.toStdString());
        EXPECT_EQ(reset->verificationCodeButton()->isEnabled(), c.canAsk);
        reset->cancelButtonAction();
        drain();
    }
    QVAccessData::saveServiceUserInfo(nullptr);
}

// The reset's answers, one row each: what the reset window then says and keeps. A refusal keeps the window
// open with the new password typed and the code field emptied for a new code, which then goes out with the
// kept password; success closes it with a notice. (The device answers every code it does not hold, a wrong,
// used or replaced one, with the one code 10016.)
TEST_F(HiddenTab, TheResetsAnswersAreSaidOnItsWindowWhichKeepsWhatWasTyped) {
    const QString kReset = QStringLiteral("qvNasResetHideSpacePasswordByVerifyCode");
    struct Case {
        const char *name;
        FakeAnswer answer;
        bool silent;         // no answer: the request's time runs out
        const char *words;   // on the reset window; null: it closed
        const char *notice;  // the tab's notice
    };
    const Case cases[] = {
        {"wrong code", FakeAnswer().withCode(110016), false,
         "The verification code is wrong or no longer valid. Ask for a new code and enter it.", ""},
        {"used or replaced code", FakeAnswer().withCode(110016), false,
         "The verification code is wrong or no longer valid. Ask for a new code and enter it.", ""},
        {"user not found", FakeAnswer().withCode(113002), false, "The user name does not exist", ""},
        {"no answer", FakeAnswer().held(), true, nullptr, ""},
        {"success", FakeAnswer(), false, nullptr, "Done"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(FakeAnswer().withData(1));
        vc->lockForgetButtonAction();
        ASSERT_NE(vc->resetWindow(), nullptr);
        QPointer<QVResetPasswordWindowController> window = vc->resetWindow();
        QVTestViewController *reset = window->contentViewController();
        QTest::keyClicks(reset->verifCodeTextField()->textField(), QStringLiteral("123456"));
        type(reset->firstPwTextField(), QStringLiteral("newpass1"));
        type(reset->secondPwTextField(), QStringLiteral("newpass1"));
        const int sent = fake.callCount(kReset);
        fake.script(kReset, c.answer);
        reset->sureButton()->click();
        ASSERT_EQ(fake.callCount(kReset), sent + 1);
        EXPECT_TRUE(window && window->isVisible());  // open while the device answers
        EXPECT_FALSE(reset->sureButton()->isEnabled());
        if (c.silent) clock.advance(QVHiddenLockFlow::kRequestTimeoutMs);
        const QString words = c.words    ? QString::fromUtf8(c.words)
                              : c.silent ? QVPrivateTools::getErrorMessage(kQVTimedOutCode)
                                         : QString();
        if (words.isEmpty()) {
            ASSERT_TRUE(spinUntil([&] { return !window || !window->isVisible(); }));
            EXPECT_EQ(vc->resetWindow(), nullptr);
            EXPECT_EQ(notice(), QString::fromUtf8(c.notice));
            continue;
        }
        ASSERT_TRUE(spinUntil([&] { return reset->sureButton()->isEnabled(); }));
        drain();
        ASSERT_TRUE(window && window->isVisible());
        EXPECT_EQ(vc->resetWindow(), window.data());
        EXPECT_TRUE(reset->errorInfoLabel()->isVisible());
        EXPECT_EQ(reset->errorInfoLabel()->text(), words);
        EXPECT_TRUE(reset->verifCodeTextField()->inputStr().isEmpty());
        EXPECT_EQ(reset->firstPwTextField()->inputStr(), QStringLiteral("newpass1"));
        EXPECT_EQ(reset->secondPwTextField()->inputStr(), QStringLiteral("newpass1"));
        EXPECT_EQ(notice(), QString::fromUtf8(c.notice));
        // A new code goes out with the password kept; its success closes the window.
        fake.script(kReset, FakeAnswer());
        QTest::keyClicks(reset->verifCodeTextField()->textField(), QStringLiteral("654321"));
        EXPECT_FALSE(reset->errorInfoLabel()->isVisible());
        reset->sureButton()->click();
        ASSERT_TRUE(spinUntil([&] { return !window || !window->isVisible(); }));
        const FakeCall again = fake.lastCall(kReset);
        EXPECT_EQ(again.args.value(0).toString(), QStringLiteral("654321"));
        EXPECT_EQ(again.args.value(1).toString(), QStringLiteral("newpass1"));
        EXPECT_EQ(notice(), QStringLiteral("Done"));
        vc.reset();
        drain();
    }
}

TEST_F(HiddenTab, LogoutClosesTheBrowsersAndAsksAfreshNextTime) {
    open(FakeAnswer().withData(1));
    unlockWith(QStringLiteral("secret1"));
    ASSERT_TRUE(spinUntil([&] { return vc->rootBrowser()->model()->entryCount() == 2; }));
    vc->rootBrowser()->openFolderAtRow(0);
    const QString thumbnail = storeHiddenThumbnail();
    QVSingletonData::sharedManager().isLoginHideSpace = false;
    QVSingletonData::sharedManager().qvHiddenSpaceInfo.reset();
    plat::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotif_com_qvNas_UserLogout));
    drain();
    EXPECT_EQ(vc->rootBrowser(), nullptr);
    EXPECT_TRUE(vc->openedBrowsers().isEmpty());
    EXPECT_FALSE(QFile::exists(thumbnail));
    fake.script(kStatus, FakeAnswer().withData(1));
    vc->hide();
    vc->show();
    ASSERT_TRUE(spinUntil([&] { return vc->face() == Face::Locked; }));
}

// Through the tunnel (the device at 127.0.0.1) the link waits 60 s for an answer: the status, the unlock and
// the space's details each answered after 25 s are heard. The unlock opens the browser, the session reads
// unlocked, and no logout goes out (the screen and the device agree: open).
TEST_F(HiddenTab, AnswersAfterTwentyFiveSecondsOverTheTunnelAreHeard) {
    auto device = std::make_shared<QVNasDeviceInfo>();
    device->ip = QStringLiteral("127.0.0.1");
    QVSingletonData::sharedManager().setCurrentConnectDeviceInfo(device);
    const auto answerLate = [&](const char *method) {
        ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
        clock.advance(25'000);
        drain();
        ASSERT_TRUE(fake.releaseHeld(QString::fromLatin1(method)));
    };
    fake.script(kStatus, FakeAnswer().withData(1).held());
    vc = std::make_unique<QVHiddenSpaceViewController>();
    vc->resize(900, 600);
    vc->viewDidLoad();
    vc->show();
    answerLate(kStatus);
    ASSERT_TRUE(spinUntil([&] { return vc->face() != Face::Checking; }));
    EXPECT_EQ(vc->face(), Face::Locked);

    fake.script(kLogin, FakeAnswer().held());
    fake.script(kInfo, info(9).held());
    type(vc->passwordTextField(), QStringLiteral("secret1"));
    vc->lockEnterButtonAction();
    answerLate(kLogin);
    EXPECT_EQ(vc->face(), Face::Unlocking);
    answerLate(kInfo);
    ASSERT_TRUE(spinUntil([&] { return vc->face() != Face::Unlocking; }));
    drain();
    EXPECT_EQ(vc->face(), Face::Unlocked);
    EXPECT_TRUE(QVSingletonData::sharedManager().isLoginHideSpace);
    EXPECT_EQ(fake.callCount(kLogout), 0);
    EXPECT_TRUE(notice().isEmpty());
}

// The lock screen's bubbles show only while a face waits for the device: never over the password form,
// the lock view or the unlocked browser, whichever way the status, setting and unlocking end.
TEST_F(HiddenTab, NoIndicatorOverAFaceThatDoesNotWait) {
    struct Case {
        const char *name;
        FakeAnswer status;
        Face face;
        bool silent = false;  // the device never answers the status: its wait ends as a failed status
    };
    const Case cases[] = {
        {"no password yet: the set form", FakeAnswer().withData(0), Face::SetPanel},
        {"a password: the lock view", FakeAnswer().withData(1), Face::Locked},
        {"status failed", FakeAnswer().withCode(110001), Face::NoStatus},
        {"the device silent on the status", FakeAnswer().withData(1), Face::NoStatus, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVSingletonData::sharedManager().resetForTests();  // locked again, as a new session
        fake.script(kStatus, c.status.held());
        vc = std::make_unique<QVHiddenSpaceViewController>();
        vc->resize(900, 600);
        vc->viewDidLoad();
        vc->show();
        ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
        EXPECT_TRUE(vc->isShowingIndicator());  // checking: it waits
        // Shown again while it waits (another tab and back): still waiting, still the bubbles.
        vc->hide();
        vc->show();
        drain();
        EXPECT_TRUE(vc->isShowingIndicator());
        if (c.silent)
            clock.advance(QVHiddenLockFlow::kRequestTimeoutMs);
        else
            fake.releaseHeld(kStatus);
        ASSERT_TRUE(spinUntil([&] { return vc->face() == c.face; }));
        drain();
        EXPECT_FALSE(vc->isShowingIndicator());
        if (c.silent) {
            // Its late answer changes nothing; the next showing asks again.
            fake.releaseHeld(kStatus);
            drain();
            EXPECT_EQ(vc->face(), Face::NoStatus);
            fake.script(kStatus, FakeAnswer().withData(1));
            vc->hide();
            vc->show();
            ASSERT_TRUE(spinUntil([&] { return vc->face() == Face::Locked; }));
            EXPECT_EQ(fake.callCount(kStatus), 2);
        }
        if (c.face == Face::SetPanel) {
            // Setting a password waits, and its failure leaves the form without bubbles.
            fake.script(kSet, FakeAnswer().withCode(110001).held());
            type(vc->setPwField(), QString(8, 'k'));
            type(vc->setPwFieldAgain(), QString(8, 'k'));
            vc->complateSettingPW();
            ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
            EXPECT_TRUE(vc->isShowingIndicator());
            fake.releaseHeld(kSet);
            ASSERT_TRUE(spinUntil([&] { return vc->face() == Face::SetPanel; }));
            drain();
            EXPECT_TRUE(vc->setPwDeskView()->isVisible());
            EXPECT_FALSE(vc->isShowingIndicator());
        }
        if (c.face == Face::Locked) {
            unlockWith(QStringLiteral("secret-42"));
            EXPECT_EQ(vc->face(), Face::Unlocked);
            ASSERT_TRUE(
                spinUntil([&] { return vc->rootBrowser() && !vc->rootBrowser()->listState()->isRunning(); }));
            drain();
            EXPECT_FALSE(vc->isShowingIndicator());
            EXPECT_FALSE(vc->rootBrowser()->isShowingIndicator());
        }
        vc.reset();
        fake.clearCalls();
    }
}

// The bar's buttons follow the selection of the browser in front: Ctrl+A then Escape leaves nothing
// selected and nothing to act on, and after Backspace the bar shows what the folder now in front has
// selected, not what the folder left had.
TEST_F(HiddenTab, TheBarFollowsTheSelectionOfTheBrowserInFront) {
    open(FakeAnswer().withData(1));
    unlockWith(QStringLiteral("secret1"));
    ASSERT_TRUE(spinUntil([&] { return vc->rootBrowser()->model()->entryCount() == 2; }));
    QVHiddenSpaceDetailVC *root = vc->rootBrowser();
    root->tableView()->setFocus();
    QTest::keyClick(root->tableView(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(root->selectedRows().size(), 2);
    EXPECT_TRUE(vc->downloadButton()->isEnabled());
    QTest::keyClick(root->tableView(), Qt::Key_Escape);
    EXPECT_TRUE(root->selectedRows().isEmpty());
    EXPECT_FALSE(root->selectAllButton()->isChecked());
    EXPECT_FALSE(vc->downloadButton()->isEnabled());
    EXPECT_FALSE(vc->deleteButton()->isEnabled());

    // A folder opened, a row of it selected, then Backspace: the folder in front has nothing selected.
    ASSERT_TRUE(root->openFolderAtRow(0));
    QVHiddenSpaceDetailVC *inner = vc->frontBrowser();
    ASSERT_TRUE(spinUntil([&] { return inner->model()->entryCount() == 2; }));
    inner->tableView()->setFocus();
    inner->tableView()->selectRow(1);
    ASSERT_TRUE(vc->deleteButton()->isEnabled());
    QTest::keyClick(inner->tableView(), Qt::Key_Backspace);
    drain();
    ASSERT_EQ(vc->frontBrowser(), root);
    EXPECT_TRUE(root->selectedRows().isEmpty());
    EXPECT_FALSE(vc->deleteButton()->isEnabled());
    EXPECT_FALSE(vc->downloadButton()->isEnabled());
    // And the other way: a selection in the folder in front is offered.
    root->tableView()->selectRow(1);
    EXPECT_TRUE(vc->deleteButton()->isEnabled());
}

// A move into the hidden space from the file list unlocks it there (the file list asked its password):
// showing the tab again shows the browser, not the lock view the tab was left on.
TEST_F(HiddenTab, AnUnlockElsewhereShowsTheBrowserWhenTheTabShowsAgain) {
    open(FakeAnswer().withData(1));
    ASSERT_EQ(vc->face(), Face::Locked);
    vc->hide();
    auto space = std::make_shared<QVFileInfo>();
    space->path = QStringLiteral("/");
    space->userId = 9;
    space->isFolder = true;
    QVSingletonData::sharedManager().qvHiddenSpaceInfo = space;
    QVSingletonData::sharedManager().isLoginHideSpace = true;
    vc->show();
    drain();
    EXPECT_EQ(vc->face(), Face::Unlocked);
    ASSERT_NE(vc->rootBrowser(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return vc->rootBrowser()->model()->entryCount() == 2; }));
    EXPECT_EQ(fake.callCount(kLogin), 0);  // no second password asked
}

namespace {
// The tab's fixture for a test of the window suite.
struct TabForWindowTests : HiddenTab {
    void TestBody() override {}
    using HiddenTab::open;
    using HiddenTab::SetUp;
    using HiddenTab::TearDown;
    using HiddenTab::vc;
};
}  // namespace

// Under a window manager (openbox): the reset-password window names the hidden space's window as its owner
// and stays over it after a click on it, which reaches that window; Escape closes it.
TEST(UnderWindowManager, TheResetPasswordWindowStaysOverTheHiddenSpacesWindow) {
    if (const QString why = apptest::noWindowManager(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    TabForWindowTests t;
    t.SetUp();
    t.open(FakeAnswer().withData(1));
    apptest::expectTiedToItsWindow(
        t.vc.get(),
        [&]() -> QWidget * {
            t.vc->lockForgetButtonAction();
            return t.vc->resetWindow();
        },
        false, QStringLiteral("hidden-reset-password"));
    t.TearDown();
}
