// The stand-in windows through the whole road on the scripted framework: sign in, choose the device,
// connect and log in, see the ids, log out, quit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "appkit/ProgressOverlay.h"
#include "mainwindow/QVMainWindowController.h"
#include "model/QVNasDeviceStatusInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "session/QVAccessData.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shell/ShellServices.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"
#include "views/QVProgressBoxWidget.h"

namespace {

using apptest::spinUntil;

// Drives the application delegate and its windows against a scripted framework, from the login
// window to the end of the program. The fixture's launch() sets up the shared singletons and opens
// the login window; the helpers then script the answers, sign in, choose the device and quit.
// Answers have to be scripted before the click that asks for them. The session data and the
// interface manager are process-wide and outlive a test, so quitAndTidy detaches the fixture's
// objects from them. The last test goes without the delegate and checks only the text of the
// device rows.
QVariantMap map(std::initializer_list<std::pair<const char *, QVariant>> kv) {
    QVariantMap m;
    for (const auto &[k, v] : kv) m.insert(QString::fromLatin1(k), v);
    return m;
}

// What the road from the sign-in to the device answers: the tokens, one bound device, its status, code,
// login and users.
void scriptTheRoadToTheDevice(FakeFramework &fake) {
    fake.script("qvNasGetRefreshTokenByServiceUserInfo",
                FakeAnswer().withData(map({{"refreshToken", "refresh-xyz"}, {"expires", 3600}})));
    fake.script("qvNasGetAccessTokenByRefreshToken",
                FakeAnswer().withData(map({{"accessToken", "access-abc"}, {"exprect", 7200}})));
    fake.setDefaultAnswer("qvNasGetBindDeviceInfoList",
                          FakeAnswer().withData(QVariantList{map({{"deviceId", "QV7F3A21"},
                                                                  {"deviceName", "Living-room NAS"},
                                                                  {"deviceType", "2"},
                                                                  {"online", true}})}));
    auto st = std::make_shared<QVNasDeviceStatusInfo>();
    fake.script("getDeviceStatus", FakeAnswer().withData(QVariant::fromValue(st)));
    fake.script("qvNasGetDeviceAuthCode", FakeAnswer().withData(map({{"auth_code", "auth-123456"}})));
    fake.script("qvNasLoginDeviceWithIp", FakeAnswer().withData(qlonglong(777)));
    // The ids end up in the session: "public" with 2 is expected as publicUserId, and the entry
    // named like the sign-in phone number, with 5, as privateUserId.
    QList<QVNasDeviceUserInfoPtr> users;
    for (auto [name, id] : {std::pair{"public", 2}, std::pair{"13800000000", 5}}) {
        auto u = std::make_shared<QVNasDeviceUserInfo>();
        u->nick_name = QString::fromLatin1(name);
        u->user_id = id;
        users.append(u);
    }
    fake.script("qvNasGetDeviceUserInfoList", FakeAnswer().withData(QVariant::fromValue(users)));
}

// From the login window to the main window, as a user goes: the password sign-in, then the device chosen.
void signInAndChooseTheDevice(AppDelegate &delegate) {
    // Good only until the windows switch: once the device choice is open, the delegate answers
    // null for the login window.
    QVLoginViewController *login = delegate.loginWindow()->contentViewController();
    QTest::mouseClick(login->qrSwitchPasswordButton, Qt::LeftButton);
    login->phoneNumTextField->setText("13800000000");
    QTest::keyClicks(login->phonePasswordTextField, "lantern-42");
    QTest::mouseClick(login->phoneLoginBtn, Qt::LeftButton);
    // The tokens are fetched in between, so the next window comes some event-loop turns after the
    // click.
    ASSERT_TRUE(spinUntil([&] { return delegate.deviceChoiceWindow() != nullptr; }));
    EXPECT_EQ(delegate.loginWindow(), nullptr);
    QVDeviceChoiceViewController *choice = delegate.deviceChoiceWindow()->contentViewController();
    // The window opens before its list has arrived; row 0 can be chosen only once the one scripted
    // device is there.
    ASSERT_TRUE(spinUntil([&] { return choice->devices().size() == 1; }));
    choice->selectDevice->selecDeviceTableView->setCurrentRow(0);
    QTest::mouseClick(choice->selectDevice->nextButton, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return delegate.mainWindow() != nullptr; }));
}

// The program's end and the test's tidying.
void quitAndTidy(AppDelegate &delegate, FakeFramework &fake) {
    // Two flags, so that a callback reporting false is told apart from one that has not run yet.
    bool done = false, stopped = false;
    delegate.applicationWillTerminate([&](bool s) {
        done = true;
        stopped = s;
    });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(fake.callCount("qvSdkStopService"), 1);
    // The host is a plain pointer to the fixture's box, so it is cleared before the box is
    // destroyed.
    QVPrivateTools::setProgressBoxHost(nullptr);
    // Calls still held are let go while the framework is attached, and the event rounds after it
    // let their handlers run before the session is reset.
    fake.releaseAllHeld();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // The manager outlives the fixture, whose member the framework is; a pointer left here would
    // dangle in the next test.
    QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
    QVSingletonData::sharedManager().resetForTests();
}

// The program's shell on the scripted framework, launched by the test: its login window open.
class ShellFlow : public ::testing::Test {
  protected:
    // The order matters: clean singletons and the framework first, then the delegate, then the
    // progress box, and the launch itself last.
    void launch() {
        QVSingletonData::sharedManager().resetForTests();
        // Forgets a user stored by an earlier test, so that this launch begins at the login
        // window.
        QVAccessData::saveServiceUserInfo(nullptr);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        // Takes the address of self, which is still null here. The window hook reads through it at
        // each call and wires nothing while it is null, so self has to be set before the launch
        // opens a window.
        AppDelegateServices services = programServices(&self);
        services.initCrashHandler = [] {};  // not in a test process
        delegate = std::make_unique<AppDelegate>(services);
        self = delegate.get();
        // The delegate is asked for its window at each call rather than once, so the box follows
        // the switch from login to device choice to main window.
        box = std::make_unique<QVProgressBoxWidget>([this] { return delegate->currentShellWindow(); });
        QVPrivateTools::setProgressBoxHost(box.get());
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(spinUntil([&] { return delegate->loginWindow() != nullptr; }));
    }

    // Members are destroyed in reverse order: the box, whose callback uses the delegate, goes
    // first, then the delegate, and the framework last. The pointer self also outlives the
    // delegate, whose services hold its address.
    FakeFramework fake;
    AppDelegate *self = nullptr;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<QVProgressBoxWidget> box;
};

TEST_F(ShellFlow, SignInConnectShowIdsLogOutAndQuit) {
    QVSingletonData &data = QVSingletonData::sharedManager();
    // A fatal assertion inside launch() leaves only launch(); the wrapper ends the test as well,
    // before a missing window is used.
    ASSERT_NO_FATAL_FAILURE(launch());
    AppDelegate &delegate = *this->delegate;
    EXPECT_TRUE(data.isStartSDKService);

    scriptTheRoadToTheDevice(fake);
    signInAndChooseTheDevice(delegate);
    EXPECT_EQ(fake.lastCall("qvNasGetRefreshTokenByServiceUserInfo").args.size(), 1);
    // A QVariant of another type gives a null pointer here, so the check below covers both the
    // call and the type of its argument.
    const auto connected = fake.lastCall("qvNasConnect").args.value(0).value<QVNasDeviceInfoPtr>();
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->device_id, "QV7F3A21");

    QVMainViewController *main = delegate.mainWindow()->contentViewController();
    // The name comes from the scripted device list, so this shows that the chosen entry reached
    // the main window.
    EXPECT_EQ(main->leftViewController()->deviceNameLabel->text(), "Living-room NAS");
    EXPECT_EQ(data.publicUserId, 2);
    EXPECT_EQ(data.privateUserId, 5);

    // The log-out button belongs to the user panel, which is checked for after this click and
    // before its button is used.
    QTest::mouseClick(main->topViewController()->userImageButton, Qt::LeftButton);
    ASSERT_TRUE(main->topViewController()->userInfoViewCtrl());
    QTest::mouseClick(main->topViewController()->userInfoViewCtrl()->logoutButton, Qt::LeftButton);
    // Waits for both halves of the switch; from here on the pointer main must not be used.
    ASSERT_TRUE(
        spinUntil([&] { return delegate.loginWindow() != nullptr && delegate.mainWindow() == nullptr; }));
    EXPECT_EQ(fake.callCount("qvNasLogoutDevice"), 1);
    EXPECT_EQ(data.privateUserId, 0);
    // Logging out keeps the user's record but empties its token: "access-abc" becomes "", while
    // the phone number stays as the user name.
    const QVUserInfoPtr stored = QVAccessData::getServiceUserInfo();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken(), "");
    EXPECT_EQ(stored->userName, "13800000000");

    quitAndTidy(delegate, fake);
}

// The device's connection lost under the main window, the reconnect's first try waiting on a connect that
// does not answer (a tunnel's may take a minute): its box is up, and a click where the bar's Device list
// shows, made on the window as a hand makes it, reaches the button and opens the device list.
TEST_F(ShellFlow, TheBarsDeviceListAnswersWhileTheReconnectsBoxIsUp) {
    QVSingletonData &data = QVSingletonData::sharedManager();
    ASSERT_NO_FATAL_FAILURE(launch());
    AppDelegate &delegate = *this->delegate;
    scriptTheRoadToTheDevice(fake);
    signInAndChooseTheDevice(delegate);
    QVMainWindowController *window = delegate.mainWindow();
    ASSERT_NE(window, nullptr);
    window->resize(1100, 700);
    // The click below goes through the native window handle, so the window has to be on screen
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // Scripted before the drop is fired, because the drop starts the reconnect, and its first
    // connect must already find the silent outcome.
    fake.scriptConnect({FakeConnectOutcome::Silent, 0, {}});
    fake.fireDisconnected(QVNasDeviceConnectService::DropCause::ConnectionLost);
    QVReconnectNotice *bar = window->contentViewController()->reconnectNotice();
    QPushButton *deviceList = bar->deviceListButton();
    // The bar and the box both on screen, the try still under way.
    ASSERT_TRUE(spinUntil([&] {
        return deviceList->isVisible() && box->box() != nullptr && box->box()->isVisible() &&
               data.isStartReconnect();
    }));
    EXPECT_EQ(box->box()->labelText(),
              QStringLiteral("The connection to the device was lost. Reconnecting…"));
    // The button's centre in the window's coordinates, since the click is delivered to the window
    // and not to the button.
    const QPoint at = deviceList->mapTo(window, deviceList->rect().center());
    // Sent to the native window, so Qt itself finds the widget under the point. A box lying over
    // the button would take the click, which a click sent straight to the button would not show.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(spinUntil([&] { return delegate.deviceChoiceWindow() != nullptr; }))
        << "the click went to "
        << (window->childAt(at) ? window->childAt(at)->metaObject()->className() : "-");
    // wireMain turns the retries on for the main window and off when that window is destroyed, so
    // leaving for the device list ends them.
    EXPECT_FALSE(data.reconnectRetries());
    quitAndTidy(delegate, fake);
}

TEST_F(ShellFlow, DeviceChoiceRowsSayWhichDevicesAreOnTheLocalNetwork) {
    // The switch is static and applies to every such window, so it is off only while this one is
    // built. The rows then come from the test alone.
    QVDeviceChoiceViewController::setRequestsOnLoad(false);
    QVDeviceChoiceWindowController w;
    QVDeviceChoiceViewController::setRequestsOnLoad(true);
    QVSelectDeviceView *view = w.contentViewController()->selectDevice;
    QList<QVNasDeviceInfoPtr> devices;
    for (auto [id, name, online] :
         {std::tuple{"A1", "Home NAS", true}, std::tuple{"B2", "Office NAS", false}}) {
        auto d = std::make_shared<QVNasDeviceInfo>();
        d->device_id = QString::fromLatin1(id);
        d->dev_name = QString::fromLatin1(name);
        d->online = online;
        devices.append(d);
    }
    w.contentViewController()->setBindDeviceList(devices);
    // Chosen before the local ids change, to show that rewriting the rows keeps the selection.
    view->selecDeviceTableView->setCurrentRow(0);
    // Reads the table afresh at each call, so each expectation sees the rows as the last update
    // left them.
    const auto rows = [&] {
        QStringList out;
        for (int i = 0; i < view->selecDeviceTableView->count(); ++i)
            out << view->selecDeviceTableView->item(i)->text();
        return out;
    };
    EXPECT_EQ(rows(), (QStringList{"Home NAS    online", "Office NAS    offline"}));
    // A1 is in the list and gains the mark; Z9 is not, and must not add a row.
    w.contentViewController()->setLocalDeviceIds({QStringLiteral("A1"), QStringLiteral("Z9")});
    EXPECT_EQ(rows(), (QStringList{"Home NAS    online    on this network", "Office NAS    offline"}));
    EXPECT_EQ(view->selectedDeviceRow(), 0);  // the choice stays
    // An empty list takes the mark away again: the ids replace the earlier ones and do not add to
    // them.
    w.contentViewController()->setLocalDeviceIds({});
    EXPECT_EQ(rows(), (QStringList{"Home NAS    online", "Office NAS    offline"}));
}

}  // namespace
