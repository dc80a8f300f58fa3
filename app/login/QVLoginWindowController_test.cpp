// The login window driven like a user: the phone panel's checks and messages, the area codes, the
// automatic sign-in at start, the password sign-in's outcomes and the QR-code sign-in against a scripted
// QR service, with time from plat::FakeScheduler.
#include "login/QVLoginWindowController.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "QVNotifications.h"
#include "appkit/QVColors.h"
#include "model/QVUserInfo.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Locale.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "platform/SecretStore.h"
#include "session/QVAccessData.h"
#include "session/QVSessionSequence.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/QRDecode.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

namespace {

using apptest::drain;
using apptest::map;

// The reply to the QR service's start request: the address to be drawn as a code, the authId on
// its own, and the code's lifetime in seconds. The authId stands both in the address and in its
// own field, so a test can check which session the window then listens to. The cast to qlonglong
// gives the lifetime an integer type that QVariant holds directly.
FakeAnswer qrSession(int64_t expectTime, const QString &authId = QStringLiteral("auth-1")) {
    return FakeAnswer().withData(
        map({{"authUrl", QStringLiteral("https://cloud.example/qr?authId=") + authId},
             {"authId", authId},
             {"expectTime", qlonglong(expectTime)}}));
}

// The fixture holds one login window and the fakes behind it. Tests script the answers of the fake
// framework, open the window, act on its widgets, and then read the panel shown, the calls the
// fake counted and the lists filled by the callbacks set below. The account and the settings sit
// in process-wide singletons, so SetUp and TearDown both put them back.
class LoginWindow : public ::testing::Test {
  protected:
    // Clears whatever an earlier test left in the process-wide state, then puts the fakes in
    // place. The secret store is set before the account is cleared, because the saved account goes
    // into that store, and the framework is set before a window exists, because a window starts
    // its sign-in or its QR code as it opens.
    void SetUp() override {
        QVSingletonData::sharedManager().resetForTests();
        plat::SecretStore::setShared(secrets);  // a keyring unless a test takes it away
        QFile::remove(plat::Defaults::suitePath(QVAccessData::kSuiteName));
        // The answer to the question about keeping the sign-in in a file is remembered in the
        // defaults. It is removed by its key as well as with the suite's file, so that one test's
        // answer does not keep the question from being asked in the next.
        QVAccessData::getQvUserDefaults()->remove(QStringLiteral("QVKeepSignInInFile"));
        QVAccessData::saveServiceUserInfo(nullptr);
        QVAccessData::saveIsAutoLoginService(false);
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        // The lambda reads the member whenever it is asked, so a test can switch the network off
        // and on while the window is open.
        QVLoginViewController::setNetworkCheck([this] { return network; });
        // Addresses are collected instead of being handed to a browser, so a test can compare what
        // would have been opened.
        QVLoginViewController::setOpenURL([this](const QUrl &u) { opened.append(u); });
        // The numbers carried by the device-show notification are collected in the order posted.
        // The sign-ins that succeed in these tests are expected to post 3 beside opening window
        // type 1.
        observer = plat::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(kNotif_com_qvNas_deviceShowType), nullptr,
            [this](const plat::Notification &n) { posted.append(n.object.toLongLong()); });
    }
    // The order matters. The window goes first, so that the answers released next find no window;
    // they are released and drained while the fake is still the framework, so nothing of this test
    // is left queued. The two hooks are then cleared because their lambdas hold this fixture,
    // which is about to be destroyed.
    void TearDown() override {
        window.reset();
        fake.releaseAllHeld();
        drain();
        QVLoginViewController::setNetworkCheck(nullptr);
        QVLoginViewController::setOpenURL(nullptr);
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVSingletonData::sharedManager().resetForTests();
        QVAccessData::saveServiceUserInfo(nullptr);
        QVAccessData::saveIsAutoLoginService(false);
        plat::SecretStore::setShared(nullptr);
        QFile::remove(plat::Defaults::suitePath(QVAccessData::kSuiteName));
        plat::Locale::reset();
    }
    // Opens a new window and returns its controller. The callback is set before show() so that a
    // sign-in started by the opening cannot finish unseen, and the drain lets the queued start-up
    // work run. The old window, if there is one, is destroyed only once the new one is
    // constructed; tests that must not have two at a time reset it themselves beforehand.
    QVLoginViewController *open() {
        window = std::make_unique<QVLoginWindowController>();
        // A plain pointer into the window, which owns the controller. It dangles after
        // window.reset() until the next open(), so nothing may be read through it in between.
        vc = window->contentViewController();
        vc->showWindowType = [this](uint64_t t) { windows.append(t); };
        window->show();
        drain();
        return vc;
    }
    // A stored account whose tokens expire in `accessIn` and `refreshIn` seconds (negative: expired).
    void storeAccount(double accessIn, double refreshIn, const QString &area = QStringLiteral("+86")) {
        auto u = std::make_shared<QVUserInfo>();
        u->userName = QStringLiteral("13800000000");
        u->areaCode = area;
        // The expiry times are absolute seconds, while the clock gives milliseconds. An accessIn
        // of 3600 leaves an hour of validity, and -5 gives a token that ended five seconds ago,
        // which forces the sign-in to use the refresh token instead.
        const double now = static_cast<double>(plat::Clock::nowMs()) / 1000.0;
        u->setAccessToken(QStringLiteral("ak-stored"));
        u->accessExprect = now + accessIn;
        u->setRefreshToken(QStringLiteral("rt-stored"));
        u->refreshExprect = now + refreshIn;
        QVAccessData::saveServiceUserInfo(u);
    }
    // Switches from the QR panel to the phone panel with the button a user would click. The ASSERT
    // ends this helper alone, as fatal assertions do in a function that is called from a test: the
    // test itself goes on after a failure here.
    void toPhonePanel() {
        QTest::mouseClick(vc->qrSwitchPasswordButton, Qt::LeftButton);
        ASSERT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowPhone);
    }
    // Replaces the field's text by key events: the old text is selected and deleted, then the new
    // one is typed a character at a time. So the field's handling of edits runs as it does for a
    // user, which setText would not bring about in full, since it does not emit textEdited. An
    // empty text just leaves the field empty.
    void type(QLineEdit *field, const QString &text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
    // Asks isHidden rather than isVisible, because a child of a panel that is not in front is
    // invisible without having been hidden itself. The answer is therefore about the strip's own
    // state.
    bool errorShown() const { return !vc->connectErrorView->isHidden(); }

    // Declared first and so destroyed last: the fake framework and the window, which may still
    // have work waiting on this time, are gone before it.
    plat::FakeScheduler clock;
    std::shared_ptr<plat::InMemorySecretStore> secrets = std::make_shared<plat::InMemorySecretStore>();
    // Declared before the window, so it outlives the window even if a test ends early and the
    // members are destroyed in their order.
    FakeFramework fake;
    bool network = true;
    std::unique_ptr<QVLoginWindowController> window;
    QVLoginViewController *vc = nullptr;
    // The types passed to showWindowType, in order. The value 1 is the device choice, and an empty
    // list means that no sign-in got as far as opening it.
    QList<uint64_t> windows;
    QList<qlonglong> posted;
    QList<QUrl> opened;
    // Declared after the list its callback appends to, and therefore destroyed before that list.
    plat::ObserverToken observer;
};

// Tries the lengths on both sides of each limit: 5 and 6 digits, and 7, 8, 32 and 33 characters.
// The button looks at lengths alone here: six times the digit 1 is enough to enable it, while
// whether a number fits its area code is checked when the sign-in is asked for.
TEST_F(LoginWindow, LoginButtonFollowsTheLengthsWhileTyping) {
    open();
    toPhonePanel();
    for (int phone : {5, 6}) {
        for (int pw : {7, 8, 32, 33}) {
            type(vc->phoneNumTextField, QString(phone, QLatin1Char('1')));
            type(vc->phonePasswordTextField, QString(pw, QLatin1Char('x')));
            // The length is read back from the field instead of being taken from the loop. With 33
            // typed, a field that kept 33 must leave the button disabled and one that stopped at
            // 32 must have it enabled, so the expectation holds for what is really in the field.
            const int kept = static_cast<int>(vc->phonePasswordTextField->text().size());
            EXPECT_EQ(vc->phoneLoginBtn->isEnabled(), phone == 6 && (kept == 8 || kept == 32))
                << phone << " " << pw;
        }
    }
}

// Most cases break more than one rule at once, and the message shown tells which check came first:
// the empty password, then the network, then the number, then the password's length.
TEST_F(LoginWindow, ChecksRunInOrderBeforeAnyRequestAndTheStripHidesWhenEditingStarts) {
    open();
    toPhonePanel();
    struct Case {
        bool network;
        const char *phone;
        QString password;
        const char *key;  // null: nothing happens
    };
    // In the first row the network is off and the number is too short, yet nothing is said,
    // because an empty password ends the attempt before the other checks. In the second row a
    // single character is enough to reach the network check. In the third both the number and the
    // password are wrong, and the number is reported.
    const Case cases[] = {
        {false, "123", QString(), nullptr},
        {false, "123", QStringLiteral("x"), "No network. Please connect to a network and try again."},
        {true, "123456", QStringLiteral("x"), "This phone number is not valid for the chosen area code"},
        {true, "13800000000", QStringLiteral("short"), "The password has 8 to 32 characters"},
        {true, "13800000000", QString(33, QLatin1Char('y')), "The password has 8 to 32 characters"},
    };
    for (const Case &c : cases) {
        network = c.network;
        // The texts are set directly, so a case starts from its contents whatever the last one
        // left. This also puts the 33-character password in place without typing it.
        vc->phoneNumTextField->setText(QString::fromLatin1(c.phone));
        vc->phonePasswordTextField->setText(c.password);
        vc->phonePasswordTextField->setFocus();
        QTest::keyClick(vc->phonePasswordTextField, Qt::Key_Return);  // Return signs in from either field
        if (c.key == nullptr) {
            EXPECT_FALSE(errorShown());
        } else {
            EXPECT_TRUE(errorShown()) << c.key;
            EXPECT_EQ(vc->connectErrorCodeLabel->text(), QString::fromUtf8(c.key));
            EXPECT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowPhone);
            // One typed digit has to take the strip away, and it also prepares the next case,
            // which starts with the strip hidden. That matters most for a case that expects
            // nothing to be shown.
            QTest::keyClick(vc->phoneNumTextField, Qt::Key_1);
            EXPECT_FALSE(errorShown()) << "editing hides the strip";
        }
    }
    // Counted over the whole table: none of the five attempts got past the checks in the window.
    EXPECT_EQ(fake.callCount("qvNasGetRefreshTokenByServiceUserInfo"), 0);
    // Digits only in the phone field.
    type(vc->phoneNumTextField, QStringLiteral("13a8-0 0"));
    // Eight characters were typed; the letter, the hyphen and the space are dropped and the five
    // digits stay in their order.
    EXPECT_EQ(vc->phoneNumTextField->text(), "13800");
}

// A password of 7 characters never reaches the account service, so nothing says it is wrong: the strip
// says the rule.
TEST_F(LoginWindow, APasswordOfTheWrongLengthGetsTheRuleNotAVerdict) {
    open();
    toPhonePanel();
    vc->phoneNumTextField->setText(QStringLiteral("13800000000"));
    // Seven letters, one below the minimum of 8. The password is typed, so the reason beside the
    // button has already been updated by the time Return is pressed, and the strip then has to
    // take its place.
    type(vc->phonePasswordTextField, QStringLiteral("lantern"));
    QTest::keyClick(vc->phonePasswordTextField, Qt::Key_Return);
    EXPECT_TRUE(errorShown());
    EXPECT_EQ(vc->connectErrorCodeLabel->text(), QStringLiteral("The password has 8 to 32 characters"));
    EXPECT_TRUE(vc->phoneLoginReasonLabel->isHidden()) << "one message at a time";
    EXPECT_EQ(fake.callCount("qvNasGetRefreshTokenByServiceUserInfo"), 0);
    // Typing again: the strip goes, the reason beside the button comes back.
    QTest::keyClick(vc->phonePasswordTextField, Qt::Key_Backspace);
    // Six characters are left after the Backspace, which is still too short. The same rule is
    // therefore shown again, this time by the label beside the button and no longer by the strip.
    EXPECT_FALSE(errorShown());
    EXPECT_FALSE(vc->phoneLoginReasonLabel->isHidden());
    EXPECT_EQ(vc->phoneLoginReasonLabel->text(), QStringLiteral("The password has 8 to 32 characters"));
}

// The password sits in one of two fields, a masked one and a plain one, and the eye swaps them.
// Text the user typed must be carried across in both directions, while the placeholder for a
// remembered sign-in must not be.
TEST_F(LoginWindow, TheEyeKeepsTheTextAndDropsTheRememberedPlaceholder) {
    storeAccount(3600, 7200);
    open();  // remember-me is off: no automatic sign-in, but the placeholder is in
    toPhonePanel();
    // The placeholder is sixteen spaces, a length inside the 8 to 32 that the password rule
    // allows. It shows as a row of masked characters, standing for a sign-in that is remembered by
    // its tokens and not by a password.
    EXPECT_EQ(vc->phonePasswordTextField->text(), QString(16, QLatin1Char(' ')));
    QTest::mouseClick(vc->eyeButton, Qt::LeftButton);
    EXPECT_TRUE(vc->phonePasswordTextField->isHidden());
    // In the plain field the placeholder would be a run of blanks, to which a user would add the
    // password. So turning the eye on empties both fields.
    EXPECT_EQ(vc->phoneShowSecureTextField->text(), "");
    EXPECT_EQ(vc->phonePasswordTextField->text(), "");
    QTest::keyClicks(vc->phoneShowSecureTextField, "lantern-42");
    QTest::mouseClick(vc->eyeButton, Qt::LeftButton);
    EXPECT_TRUE(vc->phoneShowSecureTextField->isHidden());
    // Typed text survives the way back to the masked field, and the next click brings it into the
    // plain one again.
    EXPECT_EQ(vc->phonePasswordTextField->text(), "lantern-42");
    QTest::mouseClick(vc->eyeButton, Qt::LeftButton);
    EXPECT_EQ(vc->phoneShowSecureTextField->text(), "lantern-42");
}

// Goes through the sources of the area code: the region of the preferred language, +86 when that
// region is unknown, and the stored account's code, which comes before both. The code is settled
// as the window opens, so the language or the account is changed before each open().
TEST_F(LoginWindow, AreaCodesComeFromTheStoredAccountOrTheUsersRegion) {
    plat::Locale::setPreferredLanguages({QStringLiteral("en-GB")});
    open();
    EXPECT_EQ(vc->areaCodeString(), "+44");
    EXPECT_EQ(vc->phoneAreaCodeButton->text(), "+44");
    toPhonePanel();
    QTest::mouseClick(vc->phoneAreaCodeButton, Qt::LeftButton);
    QVAreaCodePicker *picker = vc->areaCodePicker;
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible());
    // The picker's rows and areaInfoList have the same length and order. Later steps rely on this
    // when they use a row number as an index into the list.
    ASSERT_EQ(picker->list()->count(), vc->areaCodeListInfo()->areaInfoList.size());
    for (int i = 0; i < picker->list()->count(); ++i)
        EXPECT_EQ(picker->list()->item(i)->text(),
                  areaCodeMenuTitle(*vc->areaCodeListInfo()->areaInfoList[i]));
    // The current code's row is selected.
    ASSERT_GE(picker->currentRow(), 0);
    EXPECT_EQ(vc->areaCodeListInfo()->areaInfoList[picker->currentRow()]->areaCode, 44);
    // Choosing Hong Kong with a click.
    int hk = -1;
    // The two spaces after the code are part of the search, so that a longer code beginning with
    // the same digits does not match. If no row matches, hk stays -1 and the assertion below stops
    // the test before the row is used.
    for (int i = 0; i < picker->list()->count(); ++i)
        if (picker->list()->item(i)->text().startsWith(QStringLiteral("+852  "))) hk = i;
    ASSERT_GE(hk, 0);
    // The row may lie far down the list. It is scrolled into view first, because the click goes to
    // a point in the viewport and would miss a row outside it.
    picker->list()->scrollToItem(picker->list()->item(hk));
    QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {},
                      picker->list()->visualItemRect(picker->list()->item(hk)).center());
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(vc->areaCodeValue(), 852);
    EXPECT_EQ(vc->phoneAreaCodeButton->text(), "+852");
    window.reset();
    // A language tag with a region that has no area code, which leaves the fallback.
    plat::Locale::setPreferredLanguages({QStringLiteral("xx-QQ")});
    open();
    EXPECT_EQ(vc->areaCodeString(), "+86");
    window.reset();
    // Both tokens of this account have expired, and its area code is used all the same: the code
    // does not depend on the tokens still being good. The preferred language is still the unknown
    // one, which alone would have given +86.
    storeAccount(-1, -1, QStringLiteral("+852"));
    open();
    EXPECT_EQ(vc->areaCodeValue(), 852);
}

// With a valid access token the start-up sign-in asks for the user's information; with an expired
// one it first gets a new access token with the refresh token. Both ways end in the same device
// choice, held back until a full second has passed.
TEST_F(LoginWindow, StartUpSignsInByTokenAndOpensTheDeviceChoiceAfterOneSecond) {
    struct Case {
        double accessIn;
        const char *call;
    };
    // The two cases differ only in the access token, which has an hour left in one and ended five
    // seconds ago in the other. The refresh token is good for two hours in both.
    for (const Case &c : {Case{3600, "qvNasGetUserInfo"}, Case{-5, "qvNasGetAccessTokenByRefreshToken"}}) {
        fake.clearCalls();
        windows.clear();
        posted.clear();
        storeAccount(c.accessIn, 7200);
        QVAccessData::saveIsAutoLoginService(true);
        QVSingletonData::sharedManager().isStartSDKService = true;
        fake.setDefaultAnswer("qvNasGetAccessTokenByRefreshToken",
                              FakeAnswer().withData(map({{"accessToken", "ak-new"}, {"exprect", 7200}})));
        open();
        EXPECT_TRUE(vc->phoneAutoLoginBtn->isChecked());
        // open() has already drained the queue, so the answers may be in, and the loading panel
        // still stands: the window waits for the clock.
        EXPECT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowLoading);
        drain();
        EXPECT_GE(fake.callCount(QString::fromLatin1(c.call)), 1) << c.call;
        EXPECT_TRUE(windows.isEmpty());
        // At 999 ms nothing has opened, and the one millisecond more brings the device choice. The
        // two steps pin the delay from both sides.
        clock.advance(999);
        EXPECT_TRUE(windows.isEmpty());
        clock.advance(1);
        EXPECT_EQ(windows, QList<uint64_t>{1});
        EXPECT_EQ(posted, QList<qlonglong>{3});
        // A window that signs in with a stored token does not start the QR service.
        EXPECT_EQ(fake.callCount("qvNasQRCodeServiceInitCompletion"), 0);
        window.reset();
    }
}

// A remembered sign-in at start that fails says why and offers the way on. Every error reply to its token
// but the service's time-out is a refusal, codes never seen before too: it has expired (no password was
// typed), its tokens are given up and the phone panel asks for the password. One that got no reply, or the
// service's time-out, did not have the question answered: it says so and keeps its tokens, with Try again
// (which signs in with it again) and another way (the QR panel).
TEST_F(LoginWindow, AFailedStartUpSignInSaysWhyAndOffersTheWayOn) {
    // One reply to the refresh-token request, and the panel and words it must lead to. withData
    // tells a reply with an empty map as its data from one without data, and http adds a status to
    // the code.
    struct Case {
        int64_t responseCode;
        bool withData;
        int64_t panel;
        const char *text;
        int32_t http = 0;  // the reply's HTTP status (0: as the code alone says)
    };
    // Rows with the same code show what the status adds: 229999 with status 502 is an error of the
    // service, while without a status it counts as no reply and the words name the network. The
    // other way round, 210006 and 210007 stay refusals even with status 500, because the code in
    // the body decides before the status does.
    const Case cases[] = {
        // A server's failure page, with the service's error envelope or with a page of a proxy: no verdict
        // on the token, and words that do not blame the network.
        {200003, true, QVLoginViewController::ShowUnavailable,
         "The sign-in service reported an error. Your remembered sign-in is kept: try again in a moment.",
         500},
        {229999, false, QVLoginViewController::ShowUnavailable,
         "The sign-in service reported an error. Your remembered sign-in is kept: try again in a moment.",
         502},
        {210011, true, QVLoginViewController::ShowPhone,
         "Your sign-in has expired. Enter your password to sign in again."},
        // The service's verdict on the token in its body, whatever the status it came with.
        {210006, true, QVLoginViewController::ShowPhone,
         "Your sign-in has expired. Enter your password to sign in again.", 500},
        {210007, false, QVLoginViewController::ShowPhone,
         "Your sign-in has expired. Enter your password to sign in again.", 500},
        {220003, false, QVLoginViewController::ShowPhone,
         "Your sign-in has expired. Enter your password to sign in again."},
        {229999, false, QVLoginViewController::ShowUnavailable,
         "Your remembered sign-in could not reach the sign-in service. Check the network connection, then "
         "try "
         "again."},
        {220001, true, QVLoginViewController::ShowUnavailable,
         "The sign-in service reported an error. Your remembered sign-in is kept: try again in a moment."},
        // The service's own refusals of a refresh token, under numbers the app has never seen.
        {220002, false, QVLoginViewController::ShowPhone,
         "Your sign-in has expired. Enter your password to sign in again."},
        {220500, true, QVLoginViewController::ShowPhone,
         "Your sign-in has expired. Enter your password to sign in again."},
        {210012, false, QVLoginViewController::ShowPhone,
         "Your sign-in has expired. Enter your password to sign in again."},
        {-3, false, QVLoginViewController::ShowPhone,
         "Your sign-in has expired. Enter your password to sign in again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.responseCode);
        fake.clearCalls();
        windows.clear();
        // The account is stored anew for each case, since a refusal gives its tokens up. The
        // access token is already expired, so the sign-in has to make the refresh request that is
        // scripted next.
        storeAccount(-5, 7200);
        QVAccessData::saveIsAutoLoginService(true);
        // An empty map is data that is present with nothing in it, while a default QVariant is no
        // data at all. The sign-in sees a difference between the two, which is why the table sets
        // this for each row.
        fake.script("qvNasGetAccessTokenByRefreshToken",
                    FakeAnswer()
                        .withCode(c.responseCode)
                        .withHttpStatus(c.http)
                        .withData(c.withData ? QVariant(QVariantMap()) : QVariant()));
        open();
        drain();
        // The second after which a successful sign-in would open the device choice passes here, so
        // the empty list below covers a late opening as well.
        clock.advance(1000);
        drain();
        EXPECT_TRUE(windows.isEmpty());
        ASSERT_EQ(vc->currentShowStatus(), c.panel);
        EXPECT_EQ(fake.callCount("qvNasQRCodeServiceInitCompletion"), 0);
        if (c.panel == QVLoginViewController::ShowPhone) {
            EXPECT_EQ(vc->connectErrorCodeLabel->text(), QString::fromUtf8(c.text));
            EXPECT_EQ(vc->phonePasswordTextField->text(), "");  // no placeholder that would try it again
            EXPECT_EQ(vc->phoneNumTextField->text(), "13800000000");
            // The account itself is still stored, which is where the number in the field comes
            // from. Its two tokens no longer count as effective, so the next start cannot try them
            // again.
            const QVUserInfoPtr kept = QVAccessData::getServiceUserInfo();
            ASSERT_TRUE(kept);
            EXPECT_FALSE(kept->judgeRefreshTokenIsEffective());
            EXPECT_FALSE(kept->judgeAccessTokenIsEffective());
        } else {
            EXPECT_EQ(vc->unavailableReasonLabel->text(), QString::fromUtf8(c.text));
            const QVUserInfoPtr kept = QVAccessData::getServiceUserInfo();
            ASSERT_TRUE(kept);
            // The refresh token is compared by its text and also judged for its validity: an
            // account kept with a spoiled expiry time would be of no use to Try again.
            EXPECT_EQ(kept->refreshToken(), "rt-stored");
            EXPECT_TRUE(kept->judgeRefreshTokenIsEffective());
            EXPECT_TRUE(vc->unavailableRetryButton->isVisible());
            EXPECT_TRUE(vc->unavailableOtherButton->isVisible());
            // Try again: the remembered sign-in again, with Cancel while it runs; this time it succeeds.
            fake.script("qvNasGetAccessTokenByRefreshToken",
                        FakeAnswer().withData(map({{"accessToken", "ak-new"}, {"exprect", 7200}})));
            QTest::mouseClick(vc->unavailableRetryButton, Qt::LeftButton);
            EXPECT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowLoading);
            EXPECT_TRUE(vc->loadingCancelButton->isVisible());
            drain();
            // Two calls since the case began: the failed one at start and the one made by Try
            // again. The device choice then follows after the same second as at start.
            EXPECT_EQ(fake.callCount("qvNasGetAccessTokenByRefreshToken"), 2);
            clock.advance(1000);
            EXPECT_EQ(windows, QList<uint64_t>{1});
        }
        window.reset();
    }
    // The other way: the QR panel, its code asked for.
    windows.clear();
    fake.clearCalls();
    // The last case of the loop was a refusal and gave its tokens up, so an account with good ones
    // is stored again. The setting for automatic sign-in is still on from the loop.
    storeAccount(-5, 7200);
    fake.script("qvNasGetAccessTokenByRefreshToken", FakeAnswer().withCode(229999));
    open();
    drain();
    clock.advance(1000);
    ASSERT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowUnavailable);
    QTest::mouseClick(vc->unavailableOtherButton, Qt::LeftButton);
    drain();
    EXPECT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowQRCode);
    // The QR service is started only by this click. In the loop above, where the window came up on
    // the same panel, the count stayed at 0.
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceInitCompletion"), 1);
    EXPECT_TRUE(windows.isEmpty());
}

// A remembered sign-in waiting for a silent service shows Cancel; Cancel ends it at once (the QR panel, its
// code asked for), and the service's late answer changes nothing. The password sign-in shows no Cancel.
TEST_F(LoginWindow, ASilentRememberedSignInCanBeCancelled) {
    storeAccount(-5, 7200);
    QVAccessData::saveIsAutoLoginService(true);
    // A held answer is kept back by the fake until it is released, so the request stays open for
    // as long as the test likes.
    fake.script("qvNasGetAccessTokenByRefreshToken",
                FakeAnswer().held().withData(map({{"accessToken", "ak-late"}, {"exprect", 7200}})));
    open();
    drain();
    // A minute without an answer does not end the sign-in by itself. The loading panel is still
    // there with its Cancel button, and the one request is still open.
    clock.advance(60000);
    drain();
    ASSERT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowLoading);
    ASSERT_TRUE(vc->loadingCancelButton->isVisible());
    EXPECT_EQ(fake.heldCount(), 1);
    QTest::mouseClick(vc->loadingCancelButton, Qt::LeftButton);
    // Read before the queue is drained: the click itself has to change the panel and end the
    // running sequence, without waiting for the service or for a later event.
    EXPECT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowQRCode);  // at once
    EXPECT_FALSE(QVSingletonData::sharedManager().isSequenceRunning());
    drain();
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceInitCompletion"), 1);
    // Now the answer to the cancelled request arrives, and it is a success. The two seconds that
    // follow are longer than the one second before a device choice opens, so a cancelled sign-in
    // that came back to life would be seen here.
    fake.releaseAllHeld();
    drain();
    clock.advance(2000);
    drain();
    EXPECT_TRUE(windows.isEmpty());
    EXPECT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowQRCode);
    // The password sign-in: no Cancel under its spinner.
    QVSingletonData::sharedManager().isStartSDKService = true;
    // The password request is held as well, which keeps the loading panel in front while its
    // Cancel button is looked at.
    fake.script("qvNasGetRefreshTokenByServiceUserInfo", FakeAnswer().held());
    toPhonePanel();
    type(vc->phoneNumTextField, QStringLiteral("13800000000"));
    type(vc->phonePasswordTextField, QStringLiteral("lantern-42"));
    QTest::mouseClick(vc->phoneLoginBtn, Qt::LeftButton);
    ASSERT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowLoading);
    EXPECT_FALSE(vc->loadingCancelButton->isVisible());
}

// Without a network and without an account the window stays on the QR panel with the cover over
// the code. With a remembered account it goes to the phone panel and gives the reason there.
// Neither way sends a request.
TEST_F(LoginWindow, WithoutNetworkTheQRIsCoveredAndARememberedAccountWaitsOnThePhonePanel) {
    network = false;
    open();
    EXPECT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowQRCode);
    EXPECT_FALSE(vc->qrInvalidView->isHidden());
    EXPECT_EQ(vc->qrImageInvalidLabel->text(), QStringLiteral("The QR code could not be loaded"));
    QTest::mouseClick(vc->qrInvalidButton, Qt::LeftButton);  // does nothing without network
    drain();
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceInitCompletion"), 0);
    window.reset();
    storeAccount(3600, 7200);
    QVAccessData::saveIsAutoLoginService(true);
    open();
    EXPECT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowPhone);
    EXPECT_EQ(vc->connectErrorCodeLabel->text(),
              QStringLiteral("No network. Please connect to a network and try again."));
    // The cover is on the QR panel, which is not in front now, so it is asked whether it was
    // hidden and not whether it is visible. Someone who switches back finds the code covered.
    EXPECT_FALSE(vc->qrInvalidView->isHidden());
    // The stored access token is good for an hour, so the missing network alone holds the sign-in
    // back.
    EXPECT_EQ(fake.callCount("qvNasGetUserInfo"), 0);
}

// The cases run one after another in the same window. Each failure must therefore leave the phone
// panel fit for the next attempt, with no words left over from the one before.
TEST_F(LoginWindow, EveryPasswordSignInOutcomeRestoresAPanelWithItsText) {
    QVSingletonData::sharedManager().isStartSDKService = true;
    open();
    toPhonePanel();
    struct Case {
        int64_t responseCode;
        bool withData;
        const char *key;
    };
    // The code 0 marks the case in which the password request succeeds and the token request after
    // it is refused. The other rows fail the password request itself. 220003 stands twice, with
    // and without data, because the words must be the same for both forms of the reply.
    const Case cases[] = {
        {220003, true,
         "The phone number or the password is wrong. Check them and try again."},  // wrong password:
                                                                                   // kServiceRefused
        {210011, true, "The phone number or the password is wrong. Check them and try again."},
        {220001, true, "The server did not answer in time"},  // kServiceTimeout
        {220500, true,
         "The sign-in service is not available right now. Please try again later."},  // kServiceError
        // The password accepted, the token handed out for it refused: the password is not said to be wrong.
        {0, true,
         "The password was accepted, but the sign-in service then refused the sign-in. Please try again."},
        {229999, false,
         "The sign-in service cannot be reached. Check the network connection and try again."},  // kNoReply:
                                                                                                 // no usable
                                                                                                 // reply
        {220003, false,
         "The phone number or the password is wrong. Check them and try again."},  // the cloud stub's
                                                                                   // refusal: "data": null
    };
    for (const Case &c : cases) {
        if (c.responseCode == 0) {
            fake.script("qvNasGetRefreshTokenByServiceUserInfo",
                        FakeAnswer().withData(map({{"refreshToken", "rt-new"}, {"expires", 3600}})));
            fake.script("qvNasGetAccessTokenByRefreshToken",
                        FakeAnswer().withCode(210011).withData(QVariantMap()));
        } else {
            fake.script("qvNasGetRefreshTokenByServiceUserInfo",
                        FakeAnswer()
                            .withCode(c.responseCode)
                            .withData(c.withData ? QVariant(QVariantMap()) : QVariant()));
        }
        // Both fields are filled again for each case, as the password field is emptied whenever a
        // request leaves.
        type(vc->phoneNumTextField, QStringLiteral("13800000000"));
        type(vc->phonePasswordTextField, QStringLiteral("lantern-42"));
        QTest::mouseClick(vc->phoneLoginBtn, Qt::LeftButton);
        // Read before the queue is drained: the click itself brings the loading panel and empties
        // the password field. The answer is dealt with in the drain, after which the phone panel
        // is back.
        EXPECT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowLoading);
        EXPECT_EQ(vc->phonePasswordTextField->text(), "") << "cleared as the request leaves";
        drain();
        EXPECT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowPhone) << c.responseCode;
        EXPECT_EQ(vc->connectErrorCodeLabel->text(), QString::fromUtf8(c.key)) << c.responseCode;
    }
    // The last request is looked into to see what was sent. The password is in it in full although
    // the field was emptied, so it was taken from the field before that. The assertion on sent
    // also covers an argument of another type, for which value() gives a null pointer.
    const FakeCall call = fake.lastCall("qvNasGetRefreshTokenByServiceUserInfo");
    const auto sent = call.args.value(0).value<QVNasServiceUserInfoPtr>();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->areaCode, "+86");
    EXPECT_EQ(sent->userName, "13800000000");
    EXPECT_EQ(sent->password, "lantern-42");
    EXPECT_TRUE(windows.isEmpty());
}

// A password that was accepted, whose token the service then refuses with any error reply (codes never seen
// before too), is not said to be wrong; no reply and the service's time-out say what they are.
TEST_F(LoginWindow, APasswordSignInsTokenAnswersSayWhatHappened) {
    QVSingletonData::sharedManager().isStartSDKService = true;
    open();
    toPhonePanel();
    const char *refused =
        "The password was accepted, but the sign-in service then refused the sign-in. Please try again.";
    // The same codes as for the password request get other words here, since they come after the
    // password was accepted. 220500 means there that the service is not available, and here that
    // the token was refused. 220001 and 229999 keep the words they have for the password request.
    const struct {
        int64_t code;
        bool withData;
        const char *text;
    } cases[] = {
        {210011, true, refused},
        {220003, false, refused},
        {220002, false, refused},
        {220500, true, refused},
        {-3, false, refused},
        {220001, true, "The server did not answer in time"},
        {229999, false, "The sign-in service cannot be reached. Check the network connection and try again."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // The first step succeeds in each case, so the code in the table is the answer to the
        // second step, the request for an access token.
        fake.script("qvNasGetRefreshTokenByServiceUserInfo",
                    FakeAnswer().withData(map({{"refreshToken", "rt-new"}, {"expires", 3600}})));
        fake.script(
            "qvNasGetAccessTokenByRefreshToken",
            FakeAnswer().withCode(c.code).withData(c.withData ? QVariant(QVariantMap()) : QVariant()));
        type(vc->phoneNumTextField, QStringLiteral("13800000000"));
        type(vc->phonePasswordTextField, QStringLiteral("lantern-42"));
        QTest::mouseClick(vc->phoneLoginBtn, Qt::LeftButton);
        drain();
        EXPECT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowPhone);
        EXPECT_EQ(vc->connectErrorCodeLabel->text(), QString::fromUtf8(c.text));
    }
    EXPECT_TRUE(windows.isEmpty());
}

// The window closed and gone while its sign-in waits: the ending still comes (the job is the session's),
// and nothing of the window is called.
TEST_F(LoginWindow, AWindowGoneWhileItsSignInRunsIsNotCalled) {
    QVSingletonData::sharedManager().isStartSDKService = true;
    fake.script("qvNasGetRefreshTokenByServiceUserInfo",
                FakeAnswer().withData(map({{"refreshToken", "rt-1"}, {"expires", 3600}})));
    // Held at the second step: the password has been accepted and the sign-in is half done when
    // the window goes.
    fake.script("qvNasGetAccessTokenByRefreshToken",
                FakeAnswer().held().withData(map({{"accessToken", "ak-1"}, {"exprect", 7200}})));
    open();
    toPhonePanel();
    type(vc->phoneNumTextField, QStringLiteral("13800000000"));
    type(vc->phonePasswordTextField, QStringLiteral("lantern-42"));
    QTest::mouseClick(vc->phoneLoginBtn, Qt::LeftButton);
    // Waits until the second request has arrived at the fake. Closing the window earlier would
    // test a sign-in still busy with its first step.
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 1; }));
    // The job is taken from the controller while that still exists. A QPointer becomes null when
    // its object is deleted, so the later check on job shows that the job was not destroyed with
    // the window.
    QPointer<QVSessionSequence> job = vc->signInJob();
    ASSERT_TRUE(job);
    QList<quint64> endings;
    // The job is its own receiver, so the connection lasts as long as the job does and does not
    // end with the window.
    QObject::connect(job, &QVSessionSequence::ended, job,
                     [&](quint64 c, const QString &) { endings.append(c); });
    window->close();
    window.reset();
    // The controller went with the window, so the pointer is cleared to keep the rest of the test
    // from using it.
    vc = nullptr;
    ASSERT_TRUE(job && job->isRunning());
    fake.releaseAllHeld();
    ASSERT_TRUE(apptest::spinUntil([&] { return !endings.isEmpty(); }));
    drain();
    // Exactly one ending, and a successful one: the job ran to its end without a window to report
    // to.
    EXPECT_EQ(endings, (QList<quint64>{QVModuleCompletion::kSignedIn}));
    EXPECT_TRUE(windows.isEmpty());  // no device choice opened by a window that is gone
}

// Return in the password field signs in as the button does. The clock is not advanced here: a
// sign-in by password opens the device choice as soon as its answers are in, without the second
// that the start-up sign-in waits.
TEST_F(LoginWindow, ASuccessfulPasswordSignInOpensTheDeviceChoice) {
    QVSingletonData::sharedManager().isStartSDKService = true;
    fake.script("qvNasGetRefreshTokenByServiceUserInfo",
                FakeAnswer().withData(map({{"refreshToken", "rt-1"}, {"expires", 3600}})));
    fake.script("qvNasGetAccessTokenByRefreshToken",
                FakeAnswer().withData(map({{"accessToken", "ak-1"}, {"exprect", 7200}})));
    open();
    toPhonePanel();
    type(vc->phoneNumTextField, QStringLiteral("13800000000"));
    type(vc->phonePasswordTextField, QStringLiteral("lantern-42"));
    QTest::keyClick(vc->phonePasswordTextField, Qt::Key_Return);
    drain();
    EXPECT_EQ(windows, QList<uint64_t>{1});
    EXPECT_EQ(posted, QList<qlonglong>{3});
}

// Signed in, the QR sign-in's context is released (its messaging connection would otherwise live on for
// nothing), and the next login window makes a new one.
TEST_F(LoginWindow, TheSignInReleasesTheQRSessionAndTheNextWindowMakesANewOne) {
    QVSingletonData::sharedManager().isStartSDKService = true;
    fake.script("qvNasQRCodeServiceStartRequestCompletion", qrSession(300));
    fake.script("qvNasGetRefreshTokenByServiceUserInfo",
                FakeAnswer().withData(map({{"refreshToken", "rt-1"}, {"expires", 3600}})));
    fake.script("qvNasGetAccessTokenByRefreshToken",
                FakeAnswer().withData(map({{"accessToken", "ak-1"}, {"exprect", 7200}})));
    open();
    drain();
    // The QR session is made as soon as the window opens on its first panel, even though this user
    // goes on to sign in by password.
    ASSERT_EQ(fake.callCount("qvNasQRCodeServiceCreateCompletion"), 1);
    toPhonePanel();
    type(vc->phoneNumTextField, QStringLiteral("13800000000"));
    type(vc->phonePasswordTextField, QStringLiteral("lantern-42"));
    QTest::keyClick(vc->phonePasswordTextField, Qt::Key_Return);
    drain();
    ASSERT_EQ(windows, QList<uint64_t>{1});
    // The release also clears the initialised flag. Without that the next window would take the
    // service for initialised and would skip the init that it now needs.
    EXPECT_EQ(fake.callCount("qvNasqvQRCodeServiceReleaseCompletion"), 1);
    EXPECT_FALSE(QVSingletonData::sharedManager().isInitQRCodeService);

    fake.script("qvNasQRCodeServiceStartRequestCompletion", qrSession(300));
    // The counts run on from the first window, so 2 for init and for create means one more of
    // each, and the picture shows that the new session led to a code.
    open();
    drain();
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceInitCompletion"), 2);
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceCreateCompletion"), 2);
    EXPECT_FALSE(vc->qrImage().isNull());
}

// Sixteen spaces in the password field stand for the remembered sign-in. With a valid token they
// sign in by that token; without one they are removed and the password is asked for. The password
// request is not made in either case, so the spaces cannot reach the service as a password.
TEST_F(LoginWindow, ThePlaceholderSignsInByTokenWhileOneIsValidAndIsNeverSent) {
    QVSingletonData::sharedManager().isStartSDKService = true;
    storeAccount(-5, -5);  // both expired
    open();
    toPhonePanel();
    // With both tokens expired the test puts the spaces in itself, to see that they are still
    // recognised for what they are. Their length alone would pass the password rule.
    vc->phonePasswordTextField->setText(QString(16, QLatin1Char(' ')));
    vc->phonePasswordTextField->setFocus();
    QTest::keyClick(vc->phonePasswordTextField, Qt::Key_Return);
    drain();
    EXPECT_EQ(fake.callCount("qvNasGetRefreshTokenByServiceUserInfo"), 0);
    EXPECT_EQ(vc->connectErrorCodeLabel->text(), QStringLiteral("Enter the password"));
    EXPECT_EQ(vc->phonePasswordTextField->text(), "");
    window.reset();
    storeAccount(-5, 7200);  // the refresh token still works
    open();
    toPhonePanel();
    vc->phonePasswordTextField->setFocus();
    vc->phonePasswordTextField->setText(QString(16, QLatin1Char(' ')));
    QTest::keyClick(vc->phonePasswordTextField, Qt::Key_Return);
    drain();
    EXPECT_EQ(fake.callCount("qvNasGetRefreshTokenByServiceUserInfo"), 0);
    // The request carries the stored refresh token. Automatic sign-in is off in this test, so the
    // request comes from the Return key and not from the opening of the window.
    EXPECT_EQ(fake.lastCall("qvNasGetAccessTokenByRefreshToken").args.value(0).toString(), "rt-stored");
}

TEST_F(LoginWindow, RememberMeIsStoredAtOnceAndTheWebPagesOpenOverHttps) {
    open();
    toPhonePanel();
    // The setting is written by the click on the box, with no sign-in needed, and the second click
    // takes it back.
    QTest::mouseClick(vc->phoneAutoLoginBtn, Qt::LeftButton);
    EXPECT_TRUE(QVAccessData::getIsAutoLoginService());
    QTest::mouseClick(vc->phoneAutoLoginBtn, Qt::LeftButton);
    EXPECT_FALSE(QVAccessData::getIsAutoLoginService());
    QTest::mouseClick(vc->phoneForgetPasswordBtn, Qt::LeftButton);
    QTest::mouseClick(vc->phoneRegisterButton, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2);
    // The first address is compared as a whole, built from the host the controller names. For the
    // second the scheme and the path are enough.
    EXPECT_EQ(opened[0].toString(),
              "https://" + QVLoginViewController::accountWebHost() + "/api/mobile/reset.html");
    EXPECT_EQ(opened[1].scheme(), "https");
    EXPECT_EQ(opened[1].path(), "/api/mobile/register.html");
}

// Without a keyring, Remember me asks once whether the sign-in may be kept in a file only the user can
// read: kept, the file gets the refresh token alone; not kept, nothing, and the box is unticked.
TEST_F(LoginWindow, WithoutAKeyringRememberMeAsksWhetherToKeepTheSignInInAFile) {
    secrets->setKeepsInKeyring(false);
    QVSingletonData::sharedManager().isStartSDKService = true;
    // The order of the two answers matters: the checks after the loop need the file to have been
    // chosen, which is how the second round ends.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        // Without this the second round would find the answer of the first and might not ask at
        // all.
        QVAccessData::getQvUserDefaults()->remove(QStringLiteral("QVKeepSignInInFile"));
        fake.script("qvNasGetRefreshTokenByServiceUserInfo",
                    FakeAnswer().withData(map({{"refreshToken", "rt-1"}, {"expires", 3600}})));
        fake.script("qvNasGetAccessTokenByRefreshToken",
                    FakeAnswer().withData(map({{"accessToken", "ak-1"}, {"exprect", 7200}})));
        open();
        toPhonePanel();
        QTest::mouseClick(vc->phoneAutoLoginBtn, Qt::LeftButton);
        QMessageBox *question = vc->keepSignInQuestion();
        ASSERT_NE(question, nullptr);
        EXPECT_TRUE(question->isVisible());
        EXPECT_EQ(question->text(),
                  QStringLiteral("No keyring was found on this computer. Tessera can keep your sign-in in a "
                                 "file that only you can read, or not keep it: then you sign in at each "
                                 "start."));
        // The file named by its real path (where the store would write it).
        const QString file = QVAccessData::signInFile();
        EXPECT_TRUE(file.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                    QStringLiteral("/secrets/")))
            << file.toStdString();
        EXPECT_EQ(question->informativeText(), QStringLiteral("The file: ") + file);
        // The buttons are found by their object names, and their titles are checked separately. A
        // changed title then fails on the text and does not look like a missing button.
        auto *button = question->findChild<QPushButton *>(keep ? QStringLiteral("login.keyringKeep")
                                                               : QStringLiteral("login.keyringForget"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), keep ? QStringLiteral("Keep in a file") : QStringLiteral("Don't keep"));
        QTest::mouseClick(button, Qt::LeftButton);
        drain();
        // The answer closes the question and has three effects: the choice is stored, the setting
        // follows it, and the box shows it. Declining therefore also turns off the automatic
        // sign-in that the click had just asked for.
        EXPECT_EQ(vc->keepSignInQuestion(), nullptr);
        EXPECT_EQ(QVAccessData::getKeepSignInInFile(), keep);
        EXPECT_EQ(QVAccessData::getIsAutoLoginService(), keep);
        EXPECT_EQ(vc->phoneAutoLoginBtn->isChecked(), keep);
        // The sign-in: the file keeps the refresh token alone, or nothing.
        type(vc->phoneNumTextField, QStringLiteral("13800000000"));
        type(vc->phonePasswordTextField, QStringLiteral("lantern-42"));
        QTest::keyClick(vc->phonePasswordTextField, Qt::Key_Return);
        drain();
        EXPECT_EQ(windows.size(), 1);
        windows.clear();
        // Both rounds sign in successfully and differ in what is left behind. The bytes are
        // compared whole, so an access token, a name or an expiry time added to the record would
        // fail here. Without consent there must be no record at all, not an empty one.
        if (keep)
            EXPECT_EQ(secrets->load("QVNasServiceUserInfo"), QByteArray(R"({"refreshToken":"rt-1"})"));
        else
            EXPECT_EQ(secrets->load("QVNasServiceUserInfo"), std::nullopt);
        window.reset();
    }
    // Asked once: with the file chosen, ticking the box again asks nothing.
    open();
    toPhonePanel();
    QTest::mouseClick(vc->phoneAutoLoginBtn, Qt::LeftButton);  // off
    QTest::mouseClick(vc->phoneAutoLoginBtn, Qt::LeftButton);  // on again
    EXPECT_EQ(vc->keepSignInQuestion(), nullptr);
    EXPECT_TRUE(QVAccessData::getIsAutoLoginService());
}

// A sign-in an earlier run kept in a file without asking: the question comes first, before any request;
// kept, the file is written again with the refresh token alone and the automatic sign-in goes on.
TEST_F(LoginWindow, ASignInKeptInAFileUnaskedIsAskedAboutBeforeItIsUsed) {
    // The account is saved while the store still reports a keyring, and the keyring is taken away
    // afterwards. The other way round would not give a complete record that nobody was asked
    // about.
    storeAccount(3600, 7200);  // in the keyring's place: every token
    QVAccessData::saveIsAutoLoginService(true);
    secrets->setKeepsInKeyring(false);  // and now there is no keyring
    QVSingletonData::sharedManager().isStartSDKService = true;
    fake.setDefaultAnswer("qvNasGetAccessTokenByRefreshToken",
                          FakeAnswer().withData(map({{"accessToken", "ak-new"}, {"exprect", 7200}})));
    open();
    ASSERT_NE(vc->keepSignInQuestion(), nullptr);
    // open() has drained the queue, so a request that did not wait for the answer would already
    // have been counted. The access token is valid, which is why both calls a start-up sign-in can
    // begin with are checked.
    EXPECT_EQ(fake.callCount("qvNasGetAccessTokenByRefreshToken"), 0);
    EXPECT_EQ(fake.callCount("qvNasGetUserInfo"), 0);
    QTest::mouseClick(vc->keepSignInQuestion()->findChild<QPushButton *>(QStringLiteral("login.keyringKeep")),
                      Qt::LeftButton);
    drain();
    EXPECT_EQ(secrets->load("QVNasServiceUserInfo"), QByteArray(R"({"refreshToken":"rt-stored"})"));
    EXPECT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowLoading);
    // The access token had an hour left, but the record now holds the refresh token alone, and so
    // the sign-in goes on with that.
    EXPECT_EQ(fake.lastCall("qvNasGetAccessTokenByRefreshToken").args.value(0).toString(), "rt-stored");
    clock.advance(1000);
    EXPECT_EQ(windows, QList<uint64_t>{1});
}

// Opens the picker with the keyboard and uses it through its search field: typing narrows the rows
// and selects one, Down moves on, Return takes the selected row and Escape leaves without taking
// it.
TEST_F(LoginWindow, TheAreaCodePickerIsSearchedAndDrivenByKeys) {
    open();
    toPhonePanel();
    vc->phoneAreaCodeButton->setFocus();
    QTest::keyClick(vc->phoneAreaCodeButton, Qt::Key_Space);
    QVAreaCodePicker *picker = vc->areaCodePicker;
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->isVisible());
    // It fits the screen: a few hundred rows in a list of its own height, not a menu the screen's size.
    const QRect screen = vc->phoneAreaCodeButton->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(picker->frameGeometry())) << picker->frameGeometry().height();
    EXPECT_LE(picker->height(), 480);
    const QList<QVAreaCodeInfoPtr> &rows = vc->areaCodeListInfo()->areaInfoList;
    // Gives the area code of a row, or -1 when no row is selected, so that a missing selection
    // fails the comparison instead of reading outside the list.
    const auto code = [&](int row) { return row < 0 ? int64_t(-1) : rows[row]->areaCode; };
    EXPECT_EQ(code(picker->currentRow()), 86);
    // What is typed and pressed, and the row selected after it (the code), the rows left, the code taken.
    struct Case {
        // A row of the table is typed into an emptied search field, then the key is pressed if
        // there is one. The negative values of selected are not codes but mark rows found by
        // position, because which code stands there depends on how the list is sorted.
        const char *typed;
        int key;
        int64_t selected;
        int shownAtMost;  // -1: every row
        int64_t taken;    // 0: the picker stays open
    } cases[] = {
        {"", Qt::Key_Down, -2, -1, 0},  // -2: the row after +86's
        {"86", 0, 86, 3, 0},            // 86, and nothing that only contains it
        {"+852", 0, 852, 1, 0},
        {"land", Qt::Key_Down, -3, -1, 0},  // -3: the second row left
        {"china", Qt::Key_Return, 86, 1, 86},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // The picker stays open from one case to the next as long as nothing was taken. It is
        // opened again only if it has closed.
        if (!picker->isVisible()) QTest::keyClick(vc->phoneAreaCodeButton, Qt::Key_Space);
        QLineEdit *search = picker->searchField();
        EXPECT_TRUE(search->hasFocus());
        search->clear();
        QTest::keyClicks(search, QString::fromLatin1(c.typed));
        // The rows left are read before the key is pressed, since Return closes the picker. The -3
        // case also needs them afterwards: its Down must land on the second of these rows.
        const QList<int> shown = picker->shownRows();
        if (c.shownAtMost >= 0) {
            EXPECT_LE(shown.size(), c.shownAtMost);
        }
        if (c.key != 0) QTest::keyClick(search, Qt::Key(c.key));
        if (c.selected == -2) {
            int after86 = -1;
            // Finds the row after the first one with the code 86. The loop stops one short of the
            // end so that i + 1 is still a row.
            for (int i = 0; i + 1 < rows.size(); ++i)
                if (rows[i]->areaCode == 86 && after86 < 0) after86 = i + 1;
            EXPECT_EQ(picker->currentRow(), after86);
        } else if (c.selected == -3) {
            ASSERT_GE(shown.size(), 2);
            EXPECT_EQ(picker->currentRow(), shown[1]);
        } else {
            EXPECT_EQ(code(picker->currentRow()), c.selected);
        }
        if (c.taken != 0) {
            EXPECT_FALSE(picker->isVisible());
            EXPECT_EQ(vc->areaCodeValue(), c.taken);
            // Taking a row gives the focus back to the button that opened the picker, so someone
            // working with the keyboard goes on from there.
            EXPECT_TRUE(vc->phoneAreaCodeButton->hasFocus());
        }
    }
    // Escape closes without a change.
    vc->chooseAreaCode(0);
    const int64_t before = vc->areaCodeValue();
    QTest::keyClick(vc->phoneAreaCodeButton, Qt::Key_Space);
    QTest::keyClicks(picker->searchField(), QStringLiteral("44"));
    QTest::keyClick(picker->searchField(), Qt::Key_Escape);
    // The search for 44 had already narrowed the list when Escape was pressed, so the unchanged
    // code shows that searching alone chooses nothing.
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(vc->areaCodeValue(), before);
}

// In a Japanese or Chinese session the picker names the regions in that language, starts on the
// language's region, and finds a row by its name in that language, in English or by its code.
TEST_F(LoginWindow, TheAreaCodePickerSpeaksTheSessionsLanguage) {
    struct Case {
        // The titles are whole row texts, with the two spaces after the code and the space at the
        // end, because they are compared with the rows exactly.
        const char *preferred, *code, *home, *france, *frenchLocal;
    } cases[] = {
        {"ja", "+81", "+81  日本 ", "+33  フランス ", "フランス"},
        {"zh-Hans", "+86", "+86  中国 ", "+33  法国 ", "法国"},
        {"zh-Hant", "+886", "+886  台灣 ", "+33  法國 ", "法國"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preferred);
        // The language is changed and then reset before the window opens, since the window takes
        // both its area code and the names in the picker from it.
        plat::Locale::setPreferredLanguages({QString::fromLatin1(c.preferred)});
        QVPrivateTools::resetLanguageForTests();
        open();
        EXPECT_EQ(vc->phoneAreaCodeButton->text(), QString::fromLatin1(c.code));
        toPhonePanel();
        QTest::mouseClick(vc->phoneAreaCodeButton, Qt::LeftButton);
        QVAreaCodePicker *picker = vc->areaCodePicker;
        ASSERT_NE(picker, nullptr);
        QStringList titles;
        for (int i = 0; i < picker->list()->count(); ++i) titles << picker->list()->item(i)->text();
        EXPECT_TRUE(titles.contains(QString::fromUtf8(c.home)));
        EXPECT_TRUE(titles.contains(QString::fromUtf8(c.france)));
        EXPECT_FALSE(titles.contains(QStringLiteral("+33  France ")));
        ASSERT_GE(picker->currentRow(), 0);
        EXPECT_EQ(picker->list()->currentItem()->text(), QString::fromUtf8(c.home));
        const QList<QVAreaCodeInfoPtr> &rows = vc->areaCodeListInfo()->areaInfoList;
        // The same country is looked for by its local name, by its English name in two spellings
        // and by its code. Each search must leave just that row, so capitals do not matter and the
        // English name works although the list does not show it.
        for (const char *q : {c.frenchLocal, "France", "france", "+33"}) {
            picker->searchField()->setText(QString::fromUtf8(q));
            const QList<int> shown = picker->shownRows();
            ASSERT_EQ(shown.size(), 1) << q;
            EXPECT_EQ(rows[shown.first()]->areaCode, 33) << q;
        }
        // The last search left the row of +33 alone, and Return takes it without a move of the
        // selection.
        QTest::keyClick(picker->searchField(), Qt::Key_Return);
        EXPECT_EQ(vc->phoneAreaCodeButton->text(), "+33");
        window.reset();
    }
    // The language is a state of the process like the singletons, so it is reset here once more
    // and the next test does not start in the last one used.
    QVPrivateTools::resetLanguageForTests();
}

// A number refused under one code: the strip's words go once the code changes (+81 to +86 in a Japanese
// session), and once the number changes, whether typed or pasted.
TEST_F(LoginWindow, TheRefusedNumbersWordsGoWhenTheCodeOrTheNumberChanges) {
    plat::Locale::setPreferredLanguages({QStringLiteral("ja")});
    QVPrivateTools::resetLanguageForTests();
    open();
    toPhonePanel();
    ASSERT_EQ(vc->areaCodeString(), "+81");
    // Sets a number and a good password, presses Return, and checks that the number is refused.
    // The expected words are looked up by their key, because the session is in Japanese and the
    // English text would not match. The password is long enough, so nothing but the number can be
    // the reason.
    const auto refuse = [&](const QString &number) {
        vc->phoneNumTextField->setText(number);
        vc->phonePasswordTextField->setText(QStringLiteral("lantern-42"));
        vc->phonePasswordTextField->setFocus();
        QTest::keyClick(vc->phonePasswordTextField, Qt::Key_Return);
        EXPECT_TRUE(errorShown()) << number.toStdString();
        EXPECT_EQ(vc->connectErrorCodeLabel->text(),
                  QVPrivateTools::localizedOrKey(QStringLiteral("QV_Admin_Invite_Error_Phonenumber")));
    };
    // A mainland number under Japan's code, then the code changed to China's.
    refuse(QStringLiteral("13800000000"));
    QTest::mouseClick(vc->phoneAreaCodeButton, Qt::LeftButton);
    ASSERT_NE(vc->areaCodePicker, nullptr);
    vc->areaCodePicker->searchField()->setText(QStringLiteral("+86"));
    QTest::keyClick(vc->areaCodePicker->searchField(), Qt::Key_Return);
    ASSERT_EQ(vc->areaCodeString(), "+86");
    // The picker changed the code without touching either field, so the strip must react to the
    // code itself and not just to edits of the number.
    EXPECT_FALSE(errorShown()) << "the code changed";
    EXPECT_EQ(fake.callCount("qvNasGetRefreshTokenByServiceUserInfo"), 0);
    // A short number refused, then a digit pasted into it (no key reaches the field).
    refuse(QStringLiteral("12345"));
    // end(false) puts the cursor behind the last digit without selecting anything, and insert()
    // then adds the 6 there as a paste would. Five digits become six with no key event, so a strip
    // that listened to keys alone would stay.
    vc->phoneNumTextField->end(false);
    vc->phoneNumTextField->insert(QStringLiteral("6"));
    EXPECT_EQ(vc->phoneNumTextField->text(), "123456");
    EXPECT_FALSE(errorShown()) << "the number changed";
    window.reset();
    QVPrivateTools::resetLanguageForTests();
}

TEST_F(LoginWindow, TheDisabledSignInButtonLooksDisabledAndSaysWhy) {
    open();
    toPhonePanel();
    // Field contents, then whether the button is enabled and the reason beside it.
    struct Case {
        // A null reason means that the label must not be visible at all. The rows follow a user
        // who fills in the form from the top: the number is asked for first, then the password,
        // then its length.
        const char *phone, *password;
        bool enabled;
        const char *reason;
    } cases[] = {
        {"", "", false, "Enter your phone number to sign in"},
        {"13800000000", "", false, "Enter the password"},
        {"13800000000", "short", false, "The password has 8 to 32 characters"},
        {"13800000000", "lantern-42", true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.phone) + "/" + c.password);
        type(vc->phoneNumTextField, QString::fromLatin1(c.phone));
        type(vc->phonePasswordTextField, QString::fromLatin1(c.password));
        EXPECT_EQ(vc->phoneLoginBtn->isEnabled(), c.enabled);
        EXPECT_EQ(vc->phoneLoginReasonLabel->isVisible(), c.reason != nullptr);
        if (c.reason) {
            EXPECT_EQ(vc->phoneLoginReasonLabel->text(), QString::fromUtf8(c.reason));
        }
        // Drawn in the palette's disabled colours while disabled, in the accent colour while enabled.
        const QImage look = vc->phoneLoginBtn->grab().toImage();
        const QColor corner = look.pixelColor(3, 3);
        const QPalette &pal = vc->phoneLoginBtn->palette();
        EXPECT_EQ(corner, c.enabled ? QVColors::accent() : pal.color(QPalette::Disabled, QPalette::Button));
    }
}

// The password window writes its information lines (the number's checks while it is typed among them) to the
// log file alone: the terminal carries errors only.
TEST_F(LoginWindow, ThePasswordWindowsInformationStaysOffTheTerminal) {
    QStringList file;
    // The sink keeps a reference to the local list, so it has to be taken away again before this
    // function returns.
    plat::Log::setFileSink([&file](const QString &line) { file << line; });
    // The capture starts before the window opens, so lines written while it is being built are
    // included. It must be ended by GetCapturedStdout, which also gives the text.
    testing::internal::CaptureStdout();
    open();
    toPhonePanel();
    type(vc->phoneNumTextField, QStringLiteral("1"));
    type(vc->phonePasswordTextField, QStringLiteral("lantern-42"));
    QVSingletonData::sharedManager().signInHasExpired();  // an information line of the session
    drain();
    const std::string terminal = testing::internal::GetCapturedStdout();
    plat::Log::setFileSink({});
    EXPECT_EQ(terminal.find("[INFO]"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("[DEBUG]"), std::string::npos) << terminal;
    // Shows that information lines were written at all. Without it the two checks above would also
    // pass if nothing had been logged.
    EXPECT_TRUE(file.join('\n').contains(QStringLiteral("[INFO]"))) << file.join('\n').toStdString();
}

// The form stays where it is while the reason below the button comes, changes and goes, and while the
// strip over it says that the password is wrong, then goes as the user types again.
TEST_F(LoginWindow, ThePhoneFormDoesNotMoveWhileTypingOrForAWrongPassword) {
    open();
    toPhonePanel();
    // The positions are measured relative to the controller's view, so a move of the whole window
    // does not count, while any shift inside the form does.
    const auto at = [this] { return vc->phoneNumTextField->mapTo(vc, QPoint(0, 0)); };
    const auto button = [this] { return vc->phoneLoginBtn->mapTo(vc, QPoint(0, 0)); };
    const QPoint field = at(), signIn = button();
    const struct {
        // The steps lead the reason label through its states: the number missing, nothing to say,
        // the password missing, both missing, and a password that is too short. The label changes
        // its text or goes, and the fields may not follow it.
        const char *phone, *password;
    } steps[] = {
        {"", "lantern-42"}, {"13800000000", "lantern-42"}, {"13800000000", ""}, {"", ""}, {"138", "short"}};
    for (const auto &s : steps) {
        SCOPED_TRACE(std::string(s.phone) + "/" + s.password);
        type(vc->phonePasswordTextField, QString::fromLatin1(s.password));
        type(vc->phoneNumTextField, QString::fromLatin1(s.phone));
        drain();
        EXPECT_EQ(at(), field);
        EXPECT_EQ(button(), signIn);
    }
    QVSingletonData::sharedManager().isStartSDKService = true;
    // The refusal brings the strip over the form, which is the other thing that could push the
    // fields down.
    fake.script("qvNasGetRefreshTokenByServiceUserInfo",
                FakeAnswer().withCode(220003).withData(QVariant(QVariantMap())));
    type(vc->phoneNumTextField, QStringLiteral("13800000000"));
    type(vc->phonePasswordTextField, QStringLiteral("lantern-42"));
    QTest::mouseClick(vc->phoneLoginBtn, Qt::LeftButton);
    drain();
    ASSERT_TRUE(errorShown());
    EXPECT_EQ(vc->connectErrorCodeLabel->text(),
              QStringLiteral("The phone number or the password is wrong. Check them and try again."));
    EXPECT_EQ(at(), field);
    EXPECT_EQ(button(), signIn);
    type(vc->phonePasswordTextField, QStringLiteral("lantern-43"));
    drain();
    EXPECT_FALSE(errorShown());
    EXPECT_EQ(at(), field);
    EXPECT_EQ(button(), signIn);
}

// The two help buttons at each panel's foot sit apart, each as wide as its whole title: the focus frame
// of one never runs into the other's title.
TEST_F(LoginWindow, TheHelpButtonsOfAPanelsFootSitApartWithTheirWholeTitles) {
    open();
    // sizeHint is the width the button asks for to show its whole title, so a narrower button
    // would cut it. The last line compares the edges within the parent that both buttons share,
    // and the left one must end before the right one begins.
    const auto check = [](QVButton *left, QVButton *right) {
        SCOPED_TRACE(left->objectName().toStdString());
        EXPECT_GE(left->width(), left->sizeHint().width());
        EXPECT_GE(right->width(), right->sizeHint().width());
        EXPECT_LT(left->geometry().right(), right->geometry().left());
    };
    ASSERT_TRUE(vc->qrSwitchPasswordButton->isVisible());
    check(vc->qrSwitchPasswordButton, vc->qrRegisterButton);
    toPhonePanel();
    // The phone panel has just come to the front; the queue is drained so that its layout is
    // settled before the widths are read.
    drain();
    check(vc->phoneForgetPasswordBtn, vc->phoneRegisterButton);
}

TEST_F(LoginWindow, TabReachesEveryPhoneControlInLayoutOrder) {
    open();
    toPhonePanel();
    type(vc->phoneNumTextField, QStringLiteral("13800000000"));
    type(vc->phonePasswordTextField,
         QStringLiteral("lantern-42"));  // the login button takes focus once enabled
    // The walk starts on the area code button, which is why that button is not in the list of
    // widgets expected after it.
    vc->phoneAreaCodeButton->setFocus();
    QList<QWidget *> seen;
    for (int i = 0; i < 9; ++i) {
        // The key goes to whichever widget has the focus at that moment, so each Tab continues
        // from where the last one arrived. Nine are pressed and the first eight stops are
        // compared.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen.append(QApplication::focusWidget());
    }
    const QList<QWidget *> want = {
        vc->phoneNumTextField, vc->phonePasswordTextField, vc->eyeButton,           vc->phoneAutoLoginBtn,
        vc->phoneLoginBtn,     vc->phoneForgetPasswordBtn, vc->phoneRegisterButton, vc->phoneSwitchButton};
    for (int i = 0; i < want.size(); ++i)
        EXPECT_EQ(seen.value(i), want[i])
            << i << " " << (seen.value(i) ? seen.value(i)->objectName().toStdString() : "none");
}

// ---- QR code ----

TEST_F(LoginWindow, AnInitThatAlwaysFailsIsTriedFourTimesOneSecondApart) {
    // Set as the default answer, so the retries fail as the first attempt does. The limit is one
    // attempt at once and three more, and the cover is not brought up afterwards.
    fake.setDefaultAnswer("qvNasQRCodeServiceInitCompletion", FakeAnswer().withCode(110001));
    open();
    drain();
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceInitCompletion"), 1);
    EXPECT_NE(vc->heldHUD(), nullptr);
    for (int n = 2; n <= 4; ++n) {
        // For n = 2 the count is still 1 after 999 ms and becomes 2 with the next millisecond. The
        // same is checked for the third and fourth attempts, so the pause does not grow.
        clock.advance(999);
        drain();
        EXPECT_EQ(fake.callCount("qvNasQRCodeServiceInitCompletion"), n - 1);
        clock.advance(1);
        drain();
        EXPECT_EQ(fake.callCount("qvNasQRCodeServiceInitCompletion"), n);
    }
    // A full minute would have room for many more attempts, so the count of 4 shows that they have
    // stopped. The busy indicator must not be left standing either.
    clock.advance(60000);
    drain();
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceInitCompletion"), 4);
    EXPECT_TRUE(vc->heldHUD() == nullptr || !vc->heldHUD()->isVisible());
    EXPECT_TRUE(vc->qrInvalidView->isHidden());
    EXPECT_FALSE(QVSingletonData::sharedManager().isInitQRCodeService);
}

// Init succeeds and the step after it fails. The retry a second later repeats that step alone:
// init stays at one call, create reaches two, and the code is then requested once.
TEST_F(LoginWindow, ACreateFailureIsRetriedAsACreate) {
    fake.script("qvNasQRCodeServiceCreateCompletion", FakeAnswer().withCode(1));
    fake.script("qvNasQRCodeServiceStartRequestCompletion", qrSession(300));
    open();
    drain();
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceCreateCompletion"), 1);
    clock.advance(1000);
    drain();
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceInitCompletion"), 1);
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceCreateCompletion"), 2);
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceStartRequestCompletion"), 1);
    EXPECT_FALSE(vc->qrImage().isNull());
}

// A failed request for a code is not repeated by itself; the cover with its button waits for the
// user. The click asks for a new code on the service that is already initialised, and the cover
// goes once the code has arrived.
TEST_F(LoginWindow, AStartFailureCoversTheCodeAndItsButtonStartsOver) {
    fake.script("qvNasQRCodeServiceStartRequestCompletion", FakeAnswer().withCode(1));
    open();
    drain();
    EXPECT_FALSE(vc->qrInvalidView->isHidden());
    EXPECT_EQ(vc->qrImageInvalidLabel->text(), QStringLiteral("The QR code could not be loaded"));
    fake.script("qvNasQRCodeServiceStartRequestCompletion", qrSession(300));
    QTest::mouseClick(vc->qrInvalidButton, Qt::LeftButton);
    drain();
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceInitCompletion"), 1);  // once per process
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceStartRequestCompletion"), 2);
    EXPECT_TRUE(vc->qrInvalidView->isHidden());
    // The window has to listen for the sign-in of the code it shows, so the authId passed to the
    // listener must be the one from the second, successful reply.
    EXPECT_EQ(fake.lastCall("qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId").args.value(0).toString(),
              "auth-1");
}

TEST_F(LoginWindow, ACodeIsReplacedThreeMinutesBeforeItExpiresByOneTimerWithAFloor) {
    struct Case {
        int64_t expectTime;
        int64_t replaceAfterSeconds;
    };
    // The delay is the lifetime less 180 seconds, but at least 30. So 300 gives 120 and 600 gives
    // 420, while 180 would give 0 and 100 would give -80, and both are raised to 30. Without the
    // floor a short lifetime would have new codes requested in a tight loop.
    for (const Case &c : {Case{300, 120}, Case{180, 30}, Case{100, 30}, Case{600, 420}}) {
        EXPECT_EQ(QVLoginViewController::qrReplaceDelaySeconds(c.expectTime), c.replaceAfterSeconds);
    }
    fake.setDefaultAnswer("qvNasQRCodeServiceStartRequestCompletion", qrSession(300));
    open();
    drain();
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceStartRequestCompletion"), 1);
    // One millisecond before the 120 seconds are over there is still a single request; the next
    // one falls exactly on the limit.
    clock.advance(119999);
    drain();
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceStartRequestCompletion"), 1);
    clock.advance(1);
    drain();
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceStartRequestCompletion"), 2);
    // A code shown through the cover's button replaces the timer rather than adding one.
    vc->qrCodeInvalidButtonAction();
    drain();
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceStartRequestCompletion"), 3);
    // The new code was asked for at the very moment the second timer had been started. Were both
    // timers running, both would fire within these 120 seconds and the count would be 5.
    clock.advance(120000);
    drain();
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceStartRequestCompletion"), 4);
    // Closing the window ends the replacement.
    window->close();
    // The window is closed but not destroyed, so the controller can still be asked. Ten minutes
    // would be enough for five more replacements at 120 seconds each.
    clock.advance(600000);
    drain();
    EXPECT_EQ(fake.callCount("qvNasQRCodeServiceStartRequestCompletion"), 4);
    EXPECT_FALSE(vc->isQRReplaceScheduled());
}

// A token from the phone must have at least two characters. A single one is treated as a failure:
// the code is covered and nothing is sent. Two already start the sign-in.
TEST_F(LoginWindow, AOneCharacterTokenCoversTheCodeAndTwoCharactersSignIn) {
    fake.setDefaultAnswer("qvNasQRCodeServiceStartRequestCompletion", qrSession(300));
    fake.setDefaultAnswer("qvNasGetAccessTokenByRefreshToken",
                          FakeAnswer().withData(map({{"accessToken", "ak-qr"}, {"exprect", 7200}})));
    QVSingletonData::sharedManager().isStartSDKService = true;
    open();
    drain();
    fake.fireAuthCode(QStringLiteral("x"), 0);
    EXPECT_FALSE(vc->qrInvalidView->isHidden());
    EXPECT_EQ(fake.callCount("qvNasGetAccessTokenByRefreshToken"), 0);
    vc->qrCodeInvalidButtonAction();
    drain();
    fake.fireAuthCode(QStringLiteral("rt"), 0);
    // Read straight after the token arrives, before the queue is drained. Were the replacement
    // still scheduled, a new code could be requested in the middle of the sign-in.
    EXPECT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowLoading);
    EXPECT_FALSE(vc->isQRReplaceScheduled()) << "the replacement stops as the sign-in starts";
    drain();
    EXPECT_EQ(fake.lastCall("qvNasGetAccessTokenByRefreshToken").args.value(0).toString(), "rt");
    EXPECT_EQ(windows, QList<uint64_t>{1});
    EXPECT_EQ(posted, QList<qlonglong>{3});
}

// The token from the phone is refused by the service. The window returns to the QR panel rather
// than to the phone panel, since this user has typed no password, and the cover carries the
// reason.
TEST_F(LoginWindow, AScannedSignInThatFailsShowsANewCodeWithTheReason) {
    fake.setDefaultAnswer("qvNasQRCodeServiceStartRequestCompletion", qrSession(300));
    fake.script("qvNasGetAccessTokenByRefreshToken", FakeAnswer().withCode(210011).withData(QVariantMap()));
    open();
    drain();
    fake.fireAuthCode(QStringLiteral("rt-expired"), 0);
    drain();
    EXPECT_TRUE(windows.isEmpty());
    EXPECT_EQ(vc->currentShowStatus(), QVLoginViewController::ShowQRCode);
    EXPECT_FALSE(vc->qrInvalidView->isHidden());
    EXPECT_EQ(vc->qrImageInvalidLabel->text(),
              QStringLiteral(
                  "The sign-in from the phone was refused; it may have expired. Scan the new code again."));
}

TEST_F(LoginWindow, ALateTokenAfterThePasswordSignInStartedIsIgnored) {
    fake.setDefaultAnswer("qvNasQRCodeServiceStartRequestCompletion", qrSession(300));
    // The password request stays unanswered, so that sign-in is still running when the token from
    // the phone arrives.
    fake.script("qvNasGetRefreshTokenByServiceUserInfo", FakeAnswer().held());
    QVSingletonData::sharedManager().isStartSDKService = true;
    open();
    drain();
    toPhonePanel();
    type(vc->phoneNumTextField, QStringLiteral("13800000000"));
    type(vc->phonePasswordTextField, QStringLiteral("lantern-42"));
    QTest::mouseClick(vc->phoneLoginBtn, Qt::LeftButton);
    fake.fireAuthCode(QStringLiteral("rt-late"), 0);
    drain();
    // A token that was accepted here would have led to this call, as the QR sign-in begins with
    // it. That it stays at 0 shows that the running sign-in was not joined or replaced by a second
    // one.
    EXPECT_EQ(fake.callCount("qvNasGetAccessTokenByRefreshToken"), 0);
}

TEST_F(LoginWindow, TheShownCodeCarriesTheServicesURL) {
    // Two hundred extra characters make a dense code with small modules, which is harder to draw
    // legibly than a short address.
    const QString url = QStringLiteral("https://cloud.example/qr?authId=") + QString(200, QLatin1Char('Z'));
    fake.setDefaultAnswer(
        "qvNasQRCodeServiceStartRequestCompletion",
        FakeAnswer().withData(map({{"authUrl", url}, {"authId", "a"}, {"expectTime", 300}})));
    open();
    drain();
    const QImage shown = vc->qrImageView->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    // The picture may miss the nominal size by up to 20 pixels either way.
    EXPECT_NEAR(shown.width(), QVLoginViewController::kQRImageSize, 20);
    // Images of different formats do not compare as equal even when they look the same, so the
    // pixmap is brought to 8-bit grey first. The comparison then shows that the label holds the
    // controller's picture pixel for pixel, without scaling.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_Grayscale8), vc->qrImage());
    // What is on screen, read back as a phone would.
    const std::optional<QString> read = apptest::decodeQR(vc->qrImageView->grab().toImage());
    // Reading the code back needs an outside program. Where it is missing the test is skipped at
    // this point, after the checks on the picture have already run.
    if (!read) GTEST_SKIP() << "zbarimg is not installed (zbar-tools)";
    EXPECT_EQ(*read, url);
}

TEST_F(LoginWindow, NoPasswordTokenCodeURLOrUserRecordReachesTheLog) {
    // The capture begins before the window opens, so it covers the start, a QR sign-in, and then a
    // password sign-in in a second window. The private values carry distinctive text that could
    // not turn up in a log line by chance.
    plat::LogCapture log;
    const QString url = QStringLiteral("https://cloud.example/qr?authId=SECRET-AUTH-ID-77");
    fake.setDefaultAnswer(
        "qvNasQRCodeServiceStartRequestCompletion",
        FakeAnswer().withData(map({{"authUrl", url}, {"authId", "SECRET-AUTH-ID-77"}, {"expectTime", 300}})));
    fake.setDefaultAnswer(
        "qvNasGetRefreshTokenByServiceUserInfo",
        FakeAnswer().withData(map({{"refreshToken", "rt-SECRET-PW-ROAD"}, {"expires", 3600}})));
    fake.setDefaultAnswer(
        "qvNasGetAccessTokenByRefreshToken",
        FakeAnswer().withData(map({{"accessToken", "ak-SECRET-ACCESS"}, {"exprect", 7200}})));
    QVSingletonData::sharedManager().isStartSDKService = true;
    open();
    drain();
    auto scanned = std::make_shared<QVNasServiceUserInfo>();
    scanned->userName = QStringLiteral("SECRET-SCANNED-USER");
    // The record of the user who scanned the code arrives before the token does, and it must stay
    // out of the log as well.
    fake.fireScanUserInfo(scanned);
    fake.fireAuthCode(QStringLiteral("rt-SECRET-QR-TOKEN"), 0);
    drain();
    window.reset();
    // The QR sign-in has opened a device choice already. The list is emptied so that the single
    // entry expected below belongs to the password sign-in.
    windows.clear();
    open();
    drain();
    toPhonePanel();
    type(vc->phoneNumTextField, QStringLiteral("13800000000"));
    type(vc->phonePasswordTextField, QStringLiteral("SECRET-pw-42"));
    QTest::mouseClick(vc->phoneLoginBtn, Qt::LeftButton);
    drain();
    EXPECT_EQ(windows, QList<uint64_t>{1});
    // An empty capture would contain none of the private values either, so the test first makes
    // sure that something was logged.
    ASSERT_FALSE(log.lines().isEmpty());
    for (const char *secret : {"SECRET-AUTH-ID-77", "SECRET-PW-ROAD", "SECRET-ACCESS", "SECRET-SCANNED-USER",
                               "SECRET-QR-TOKEN", "SECRET-pw-42"})
        EXPECT_FALSE(log.contains(QString::fromLatin1(secret))) << secret;
}

}  // namespace
