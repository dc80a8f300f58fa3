// The device choice driven like a user against the scripted framework: the bound list and its order, the
// marked row, connect and where each completion code leads, the connect error's OK, unbinding, switching
// account, the "show the bound devices" notification and the device's firmware update.
#include "devicechoice/QVDeviceChoiceWindowController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QTest>

#include "QVNotifications.h"
#include "appkit/QVColors.h"
#include "appkit/TextFit.h"
#include "devicechoice/logic/DeviceChoiceLogic.h"
#include "devicechoice/logic/FirmwareUpdateFlow.h"
#include "model/QVUserInfo.h"
#include "platform/Locale.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "session/QVSessionSequence.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shell/AppDelegate.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

namespace {

using apptest::drain;
using apptest::map;

QVariantMap bound(const char *id, const char *name, bool online) {
    return map({{"deviceId", QString::fromLatin1(id)},
                {"deviceName", QString::fromLatin1(name)},
                {"deviceType", QStringLiteral("TS-2")},
                {"online", online}});
}

// The four devices of a reply: offline, online, offline, online.
FakeAnswer fourDevices() {
    return FakeAnswer().withData(QVariantList{bound("D1", "Attic", false), bound("D2", "Study", true),
                                              bound("D3", "Garage", false), bound("D4", "Lounge", true)});
}

// Ends the connect under way with `code` (and `words`), as the device's answers would.
void endConnect(QVModuleCompletionCode code, const QString &words = QString()) {
    QVSessionSequence *job = QVSessionSequence::runningConnect();
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(job->isRunning());
    job->endWith(code, words);
}

// Records the prompts instead of drawing them.
struct PromptRecorder final : QVProgressBoxHost {
    QStringList prompts;
    void removeBox() override {}
    void showBox(QObject *, bool, const QString &text, Mode, int) override { prompts.append(text); }
    void finishBox(const QString &, int) override {}
};

class DeviceChoice : public ::testing::Test {
  protected:
    void SetUp() override {
        QVSingletonData::sharedManager().resetForTests();
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        QVPrivateTools::setProgressBoxHost(&prompts);
    }
    void TearDown() override {
        window.reset();
        fake.releaseAllHeld();
        drain();
        QVPrivateTools::setProgressBoxHost(nullptr);
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVSingletonData::sharedManager().resetForTests();
    }
    QVDeviceChoiceViewController *open(const FakeAnswer &list = fourDevices()) {
        fake.script("qvNasGetBindDeviceInfoList", list);
        window = std::make_unique<QVDeviceChoiceWindowController>();
        vc = window->contentViewController();
        vc->showWindowType = [this](uint64_t t) { windows.append(t); };
        window->show();
        // The bound view at once, the account's list on its way.
        EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusBoundDevices);
        EXPECT_FALSE(vc->loadingView->isVisible());
        drain();
        return vc;
    }
    QVSelectDeviceView *view() const { return vc->selectDevice; }
    QStringList names() const {
        QStringList out;
        for (const auto &d : vc->devices()) out << d->dev_name;
        return out;
    }
    // The window open on the devices of this network, "Den" chosen and Next pressed: its bind is under way.
    void startLocalBind();
    // Signed in, the window open on the bound devices, the second row chosen and Next pressed: its connect is
    // under way, the device silent.
    void startBoundConnect() {
        QVSingletonData::sharedManager().userInfo = std::make_shared<QVUserInfo>();
        fake.scriptConnect({FakeConnectOutcome::Silent, 0, {}});
        open();
        selectRow(1);
        QTest::mouseClick(view()->nextButton, Qt::LeftButton);
        drain();
    }
    void selectRow(int row) {
        QListWidget *list = view()->selecDeviceTableView;
        const QRect r = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Clicks the sheet's button with the text.
    void answerUnbindSheet(const QString &button) {
        QMessageBox *box = view()->findChild<QMessageBox *>(QStringLiteral("choice.unbindConfirm"));
        ASSERT_NE(box, nullptr);
        for (QAbstractButton *b : box->buttons())
            if (b->text() == button) QTest::mouseClick(b, Qt::LeftButton);
        drain();
    }

    FakeFramework fake;
    PromptRecorder prompts;
    std::unique_ptr<QVDeviceChoiceWindowController> window;
    QVDeviceChoiceViewController *vc = nullptr;
    QList<uint64_t> windows;
};

TEST_F(DeviceChoice, BoundListShowsOnlineDevicesFirstInReplyOrder) {
    open();
    EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusBoundDevices);
    EXPECT_EQ(vc->nowShowView(), vc->selectDevice);
    EXPECT_TRUE(vc->selectDevice->isVisible());
    EXPECT_EQ(names(), (QStringList{"Study", "Lounge", "Attic", "Garage"}));
    EXPECT_FALSE(view()->nextButton->isEnabled());
    // Online rows carry the check mark; offline ones do not.
    EXPECT_TRUE(view()->cellAt(0)->imageView->isVisibleTo(view()->cellAt(0)));
    EXPECT_FALSE(view()->cellAt(2)->imageView->isVisibleTo(view()->cellAt(2)));
}

TEST_F(DeviceChoice, EmptyListShowsTheNoDeviceViewAFailedOneSaysSo) {
    open(FakeAnswer().withData(QVariantList{}));
    EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusNoBindDevice);
    EXPECT_TRUE(vc->noBindDevice->isVisible());
    EXPECT_FALSE(vc->loadingView->isVisible());
    // No reply from the account service (a time-out) or a refusal: the failure in words over the rows,
    // with Try again, not "no device".
    for (const FakeAnswer &a : {FakeAnswer().withCode(229999), FakeAnswer().withCode(500)}) {
        open(a);
        EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusBoundDevices);
        EXPECT_TRUE(view()->cloudStateView->isVisible());
        EXPECT_EQ(view()->cloudStateLabel->text(),
                  QStringLiteral("The devices of your account could not be loaded."));
        EXPECT_TRUE(view()->cloudRetryButton->isVisible());
        EXPECT_FALSE(vc->loadingView->isVisible());
        EXPECT_TRUE(view()->switchUserButton->isVisible());
        // Try again asks again, and the list comes.
        fake.script("qvNasGetBindDeviceInfoList", fourDevices());
        QTest::mouseClick(view()->cloudRetryButton, Qt::LeftButton);
        drain();
        EXPECT_FALSE(view()->cloudStateView->isVisible());
        EXPECT_EQ(names(), (QStringList{"Study", "Lounge", "Attic", "Garage"}));
    }
}

// The account's list does not answer: the window is not blank meanwhile. The devices found on this network
// are rows at once (none can be chosen: one may be another account's), a line says the list is loading,
// Switch account leads back; after the wait the line says the list did not come, with Try again; a late
// answer still fills the rows.
TEST_F(DeviceChoice, TheDevicesFoundHereShowAtOnceWhileTheAccountsListIsSilent) {
    plat::FakeScheduler clock;
    open(fourDevices().held());
    auto home = std::make_shared<QVNasDeviceInfo>();
    home->dev_name = QStringLiteral("Home NAS");
    home->device_id = QStringLiteral("D2");
    home->online = false;  // as discovery leaves it: it answered, so it is on
    vc->setLocalDevices({home});
    EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusBoundDevices);
    EXPECT_FALSE(vc->loadingView->isVisible());
    ASSERT_EQ(view()->selecDeviceTableView->count(), 1);
    EXPECT_EQ(view()->selecDeviceTableView->item(0)->text(),
              QStringLiteral("Home NAS    online    on this network"));
    EXPECT_TRUE(view()->cloudStateView->isVisible());
    EXPECT_TRUE(view()->cloudStateIndicator->isAnimating());
    EXPECT_EQ(view()->cloudStateLabel->text(), QStringLiteral("Loading the devices of your account…"));
    EXPECT_FALSE(view()->cloudRetryButton->isVisible());
    EXPECT_TRUE(view()->switchUserButton->isVisible());
    EXPECT_TRUE(view()->switchUserButton->isEnabled());
    EXPECT_FALSE(view()->cellAt(0)->unbindButton->isVisibleTo(view()->cellAt(0))) << "not known to be bound";
    // Not chosen: it may be another account's device; choosing waits for the account's list. The row shows
    // no tick box.
    EXPECT_FALSE(view()->cellAt(0)->isChoosable());
    EXPECT_FALSE(view()->cellAt(0)->imageView->isVisibleTo(view()->cellAt(0)));
    EXPECT_EQ(view()->nextReasonLabel->text(),
              QStringLiteral("Choosing waits for the devices of your account"));
    selectRow(0);
    EXPECT_EQ(view()->selectedDeviceRow(), -1);
    EXPECT_EQ(view()->selectedDeviceInfo(), nullptr);
    EXPECT_FALSE(view()->cellAt(0)->isCellSelected());
    EXPECT_FALSE(view()->nextButton->isEnabled());
    EXPECT_EQ(view()->nextReasonLabel->text(),
              QStringLiteral("Choosing waits for the devices of your account"));
    QTest::keyClick(view()->selecDeviceTableView, Qt::Key_Return);
    EXPECT_EQ(fake.callCount("qvNasConnect"), 0);
    // The wait ends before the request's own time-out.
    clock.advance(QVDeviceChoiceViewController::kCloudListWaitMs - 1);
    EXPECT_FALSE(view()->cloudRetryButton->isVisible());
    clock.advance(1);
    EXPECT_EQ(view()->cloudStateLabel->text(),
              QStringLiteral("The devices of your account could not be loaded."));
    EXPECT_TRUE(view()->cloudRetryButton->isVisible());
    EXPECT_FALSE(view()->cloudStateIndicator->isVisible());
    EXPECT_EQ(view()->selecDeviceTableView->count(), 1);
    // A list that could not be had says no more of the device found here: it still cannot be chosen.
    selectRow(0);
    EXPECT_EQ(view()->selectedDeviceRow(), -1);
    EXPECT_FALSE(view()->nextButton->isEnabled());
    // Try again: loading again at once, a second request.
    fake.script("qvNasGetBindDeviceInfoList", FakeAnswer().held());
    QTest::mouseClick(view()->cloudRetryButton, Qt::LeftButton);
    EXPECT_EQ(fake.callCount("qvNasGetBindDeviceInfoList"), 2);
    EXPECT_EQ(view()->cloudStateLabel->text(), QStringLiteral("Loading the devices of your account…"));
    // The first answer comes late after all: the account's rows, marked as found here.
    ASSERT_TRUE(fake.releaseHeld("qvNasGetBindDeviceInfoList"));
    drain();
    EXPECT_FALSE(view()->cloudStateView->isVisible());
    EXPECT_EQ(names(), (QStringList{"Study", "Lounge", "Attic", "Garage"}));
    EXPECT_EQ(view()->selecDeviceTableView->item(0)->text(),
              QStringLiteral("Study    online    on this network"));
    EXPECT_TRUE(view()->cellAt(0)->unbindButton->isVisibleTo(view()->cellAt(0)));
    // The account's rows can be chosen now.
    EXPECT_TRUE(view()->cellAt(0)->isChoosable());
    EXPECT_TRUE(view()->cellAt(0)->imageView->isVisibleTo(view()->cellAt(0)));
    selectRow(0);
    ASSERT_NE(view()->selectedDeviceInfo(), nullptr);
    EXPECT_EQ(view()->selectedDeviceInfo()->dev_name, QStringLiteral("Study"));
    EXPECT_TRUE(view()->nextButton->isEnabled());
    // Switch account leads back to the sign-in.
    QTest::mouseClick(view()->switchUserButton, Qt::LeftButton);
    EXPECT_EQ(windows, (QList<uint64_t>{QVShowWindowTypeLogin}));
}

// The style of a desktop set to open items on a single click: Qt's item views then emit "activated" for a
// click.
class OneClickOpens final : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *data) const override {
        if (hint == SH_ItemView_ActivateItemOnSingleClick) return 1;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// Where one click opens an item, a click on a device row still only chooses it; Next, Return or a double
// click on the row connect.
TEST_F(DeviceChoice, AClickOnlyChoosesEvenWhereOneClickOpens) {
    const struct {
        const char *how;
        std::function<void()> connect;
    } ways[] = {
        {"Next", [this] { QTest::mouseClick(view()->nextButton, Qt::LeftButton); }},
        {"Return", [this] { QTest::keyClick(view()->selecDeviceTableView, Qt::Key_Return); }},
        {"double click",
         [this] {
             QListWidget *list = view()->selecDeviceTableView;
             QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                                list->visualItemRect(list->item(1)).center());
         }},
    };
    OneClickOpens style;
    for (const auto &way : ways) {
        SCOPED_TRACE(way.how);
        fake.clearCalls();
        fake.scriptConnect({FakeConnectOutcome::Silent, 0, {}});
        open();
        QListWidget *list = view()->selecDeviceTableView;
        list->setStyle(&style);
        ASSERT_TRUE(list->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, list));
        QSignalSpy activated(list, &QAbstractItemView::activated);
        selectRow(1);
        drain();
        EXPECT_EQ(activated.size(), 1) << "the click opens the row, as the desktop says";
        EXPECT_EQ(view()->selectedDeviceRow(), 1);
        EXPECT_TRUE(view()->nextButton->isEnabled());
        EXPECT_EQ(fake.callCount("qvNasConnect"), 0);
        EXPECT_FALSE(vc->isConnectingShown());
        way.connect();
        drain();
        EXPECT_EQ(fake.callCount("qvNasConnect"), 1);
        EXPECT_TRUE(vc->isConnectingShown());
        list->setStyle(nullptr);
        window.reset();
    }
}

TEST_F(DeviceChoice, OfflineRowsCannotBeChosen) {
    open();
    selectRow(2);  // Attic, offline
    EXPECT_FALSE(view()->nextButton->isEnabled());
    EXPECT_EQ(view()->selectedDeviceRow(), -1);
    EXPECT_FALSE(view()->cellAt(2)->isCellSelected());
    QTest::mouseClick(view()->nextButton, Qt::LeftButton);
    EXPECT_EQ(fake.callCount("qvNasConnect"), 0);
    selectRow(1);  // Lounge, online
    EXPECT_TRUE(view()->nextButton->isEnabled());
    EXPECT_EQ(view()->selectedDeviceRow(), 1);
    EXPECT_TRUE(view()->cellAt(1)->isCellSelected());
    selectRow(0);  // the mark moves
    EXPECT_FALSE(view()->cellAt(1)->isCellSelected());
    EXPECT_TRUE(view()->cellAt(0)->isCellSelected());
    EXPECT_EQ(view()->selectedDeviceInfo()->device_id, "D2");
}

TEST_F(DeviceChoice, EachConnectCodeLeadsOn) {
    using namespace QVModuleCompletion;
    const struct {
        QVModuleCompletionCode code;
        int64_t status;  // -1: the main window
    } cases[] = {{kDeviceReady, -1},
                 {kFirmwareUpdateRequired, devicechoice::StatusUpdateInfo},
                 {kNoReply, devicechoice::StatusConnectError},
                 {kDeviceUpdatingDatabase, devicechoice::StatusConnectError},
                 {kConnectFailed, devicechoice::StatusConnectError}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        windows.clear();
        startBoundConnect();
        EXPECT_TRUE(vc->isConnectingShown());
        const auto connected = fake.lastCall("qvNasConnect").args.value(0).value<QVNasDeviceInfoPtr>();
        ASSERT_TRUE(connected);
        EXPECT_EQ(connected->device_id, "D4");
        endConnect(c.code);
        drain();
        EXPECT_EQ(view()->selectedDeviceRow(), -1);
        if (c.status < 0) {
            EXPECT_EQ(windows, (QList<uint64_t>{QVShowWindowTypeMain}));
            EXPECT_EQ(QVSingletonData::sharedManager().userInfo->bindDeviceId(), "D4");
            continue;
        }
        EXPECT_TRUE(windows.isEmpty());
        EXPECT_FALSE(vc->isLoadingShown());
        EXPECT_FALSE(vc->isConnectingShown());
        EXPECT_EQ(vc->currentShowStatus(), c.status);
        if (c.status == devicechoice::StatusConnectError) {
            EXPECT_EQ(vc->errorMsgLab->text(), QStringLiteral("The device is not ready. Try again later."));
        }
    }
}

// A connect that could not reach the device says so, a device the P2P servers do not know in words of its
// own; any other failure keeps "not ready".
TEST_F(DeviceChoice, AnUnreachableDeviceIsNamedAsSuch) {
    const struct {
        int64_t failType;  // the connection's failure
        const char *text;
        int32_t tunnelError = 0;  // the tunnel connect's own error
    } cases[] = {
        {7,
         "The device cannot be reached through the internet: the connection service does not know it. "
         "Connect "
         "to it on its own network, or contact support.",
         -30011},  // the P2P servers refused the device's UID
        {7,
         "The device cannot be reached: it is not on this network, and it could not be reached through the "
         "internet. Check that it is switched on and connected, then try again.",
         -64},  // reported asleep
        {7,
         "The device cannot be reached: it is not on this network, and it could not be reached through the "
         "internet. Check that it is switched on and connected, then try again."},  // neither on this network
                                                                                    // nor through the tunnel
        {5,
         "The device cannot be reached: it is not on this network, and it could not be reached through the "
         "internet. Check that it is switched on and connected, then try again."},  // offline
        {2, "The device is not ready. Try again later."}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.failType << " " << c.tunnelError);
        fake.scriptConnect({FakeConnectOutcome::Error, c.failType, {}, c.tunnelError});
        open();
        selectRow(1);
        QTest::mouseClick(view()->nextButton, Qt::LeftButton);
        drain();
        EXPECT_FALSE(vc->isLoadingShown());
        EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusConnectError);
        EXPECT_EQ(vc->errorMsgLab->text(), QString::fromUtf8(c.text));
    }
}

// While a connect tries, the window says what it does (to a device found here: connecting; to another:
// reaching it through the internet) and offers Cancel, which ends the attempt at once: the connect service
// is told, nothing of the attempt comes afterwards, the device stays chosen and Connect tries again.
TEST_F(DeviceChoice, AConnectSaysWhatItDoesAndCancelEndsItAtOnce) {
    const struct {
        bool onThisNetwork;
        const char *text;
    } cases[] = {{false, "Reaching \"Lounge\" through the internet. This can take up to a minute."},
                 {true, "Connecting to \"Lounge\"…"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.onThisNetwork);
        fake.clearCalls();
        fake.scriptConnect({FakeConnectOutcome::Silent, 0, {}});
        open();
        if (c.onThisNetwork) {
            auto here = std::make_shared<QVNasDeviceInfo>();
            here->device_id = QStringLiteral("D4");
            here->dev_name = QStringLiteral("Lounge");
            vc->setLocalDevices({here});
        }
        selectRow(1);
        QTest::mouseClick(view()->nextButton, Qt::LeftButton);
        drain();
        ASSERT_TRUE(vc->isConnectingShown());
        EXPECT_FALSE(vc->isLoadingShown());
        EXPECT_EQ(vc->connectingLabel->text(), QString::fromUtf8(c.text));
        EXPECT_TRUE(vc->connectingCancelButton->isVisible());
        EXPECT_FALSE(view()->isVisible());
        QTest::mouseClick(vc->connectingCancelButton, Qt::LeftButton);
        EXPECT_FALSE(vc->isConnectingShown());  // at once, before any answer
        drain();
        EXPECT_EQ(fake.callCount("qvNasCancelConnect"), 1);
        EXPECT_FALSE(QVSingletonData::sharedManager().isSequenceRunning());
        EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusBoundDevices);
        EXPECT_TRUE(view()->isVisible());
        EXPECT_EQ(view()->selectedDeviceRow(), 1);
        EXPECT_TRUE(view()->nextButton->isEnabled());
        // Connect again: a new attempt, which ends as it ends (here: the servers refuse the UID).
        fake.scriptConnect({FakeConnectOutcome::Error, 7, {}, -30011});
        QTest::mouseClick(view()->nextButton, Qt::LeftButton);
        drain();
        EXPECT_EQ(fake.callCount("qvNasConnect"), 2);
        EXPECT_FALSE(vc->isConnectingShown());
        EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusConnectError);
        EXPECT_TRUE(vc->errorMsgLab->text().contains(QStringLiteral("does not know it")))
            << vc->errorMsgLab->text().toStdString();
        window.reset();
    }
}

// An unreachable device: one message at a time. The explanation and its OK, and no box with a spinner
// laid over them.
TEST_F(DeviceChoice, AnUnreachableDeviceGetsItsExplanationAlone) {
    for (const int64_t failType : {7, 5}) {
        SCOPED_TRACE(failType);
        prompts.prompts.clear();
        fake.scriptConnect({FakeConnectOutcome::Error, failType, {}});
        open();
        selectRow(1);
        QTest::mouseClick(view()->nextButton, Qt::LeftButton);
        drain();
        EXPECT_TRUE(vc->connectErrorView->isVisible());
        EXPECT_TRUE(vc->errorMsgLab->text().startsWith(QStringLiteral("The device cannot be reached")))
            << vc->errorMsgLab->text().toStdString();
        EXPECT_TRUE(vc->connectErrorView->okButton->isVisible());
        EXPECT_EQ(prompts.prompts, QStringList{});
    }
}

// The connect's own words about its failure come with its ending: the window shows them, then its state.
TEST_F(DeviceChoice, TheConnectsWordsAreShownByTheWindow) {
    fake.scriptConnect({FakeConnectOutcome::Error, 2, {}});
    open();
    selectRow(1);
    QTest::mouseClick(view()->nextButton, Qt::LeftButton);
    drain();
    EXPECT_EQ(prompts.prompts,
              QStringList{QStringLiteral("Parameter error: the connection could not start")});
    EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusConnectError);
    EXPECT_EQ(vc->errorMsgLab->text(), QStringLiteral("The device is not ready. Try again later."));
}

TEST_F(DeviceChoice, ConnectErrorOkLogsOutAndReloads) {
    open();
    vc->operate(devicechoice::OperateNotReady);
    ASSERT_TRUE(vc->connectErrorView->isVisible());
    fake.script("qvNasGetBindDeviceInfoList", fourDevices());
    QTest::mouseClick(vc->connectErrorView->okButton, Qt::LeftButton);
    drain();
    EXPECT_EQ(fake.callCount("qvNasLogoutDevice"), 1);
    EXPECT_EQ(fake.callCount("qvNasGetBindDeviceInfoList"), 2);
    EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusBoundDevices);
    EXPECT_FALSE(vc->isLoadingShown());
}

TEST_F(DeviceChoice, UnbindAsksFirstAndReloads) {
    open();
    selectRow(0);  // Study marked
    // Cancel does nothing.
    QTest::mouseClick(view()->cellAt(0)->unbindButton, Qt::LeftButton);
    answerUnbindSheet(QStringLiteral("Cancel"));
    EXPECT_EQ(fake.callCount("qvNasUnbindDevice"), 0);
    EXPECT_EQ(view()->selectedDeviceRow(), 0);
    // OK unbinds the marked device, forgets the mark and loads the list again.
    fake.script("qvNasUnbindDevice", FakeAnswer().held());
    fake.script("qvNasGetBindDeviceInfoList",
                FakeAnswer().withData(QVariantList{bound("D4", "Lounge", true)}));
    QTest::mouseClick(view()->cellAt(0)->unbindButton, Qt::LeftButton);
    answerUnbindSheet(QStringLiteral("OK"));
    EXPECT_TRUE(vc->isLoadingShown());
    EXPECT_EQ(fake.lastCall("qvNasUnbindDevice").args.value(0).value<QVNasDeviceInfoPtr>()->device_id, "D2");
    ASSERT_TRUE(fake.releaseHeld("qvNasUnbindDevice"));
    drain();
    EXPECT_EQ(view()->selectedDeviceRow(), -1);
    EXPECT_EQ(names(), (QStringList{"Lounge"}));
    EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusBoundDevices);
    // A failure says so and keeps the list.
    fake.script("qvNasUnbindDevice", FakeAnswer().withCode(1));
    QTest::mouseClick(view()->cellAt(0)->unbindButton, Qt::LeftButton);
    answerUnbindSheet(QStringLiteral("OK"));
    EXPECT_EQ(prompts.prompts,
              (QStringList{QStringLiteral("The device could not be unbound. Try again later.")}));
    EXPECT_FALSE(vc->isLoadingShown());
    EXPECT_EQ(names(), (QStringList{"Lounge"}));
    EXPECT_EQ(fake.callCount("qvNasGetBindDeviceInfoList"), 2);
}

TEST_F(DeviceChoice, SwitchAccountOpensTheLoginWindow) {
    auto user = std::make_shared<QVUserInfo>();
    user->setAccessToken(QStringLiteral("token"));
    QVSingletonData::sharedManager().userInfo = user;
    open();
    QTest::mouseClick(view()->switchUserButton, Qt::LeftButton);
    EXPECT_EQ(windows, (QList<uint64_t>{QVShowWindowTypeLogin}));
    EXPECT_EQ(QVSingletonData::sharedManager().userInfo, nullptr);
}

TEST_F(DeviceChoice, OnlyTheNumberThreeShowsTheBoundDevicesAtOnce) {
    open(FakeAnswer().withData(QVariantList{}).held());
    vc->setCurrentShowStatus(devicechoice::StatusLoading);  // elsewhere (as during a firmware check)
    const QString name = QString::fromLatin1(kNotif_com_qvNas_deviceShowType);
    for (const QVariant &other : {QVariant(QStringLiteral("3")), QVariant(2), QVariant()}) {
        plat::NotificationCenter::defaultCenter().post(name, other);
        drain();
        EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusLoading);
    }
    QWidget *loading = vc->nowShowView();
    vc->setCurrentShowStatus(devicechoice::StatusLoading);  // already shown: nothing rebuilt
    EXPECT_EQ(vc->nowShowView(), loading);
    plat::NotificationCenter::defaultCenter().post(name, QVariant(3));
    drain();
    EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusBoundDevices);
    ASSERT_TRUE(fake.releaseHeld("qvNasGetBindDeviceInfoList"));
    drain();
    EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusNoBindDevice);
}

QList<QVNasDeviceInfoPtr> lanDevices(std::initializer_list<const char *> names) {
    QList<QVNasDeviceInfoPtr> out;
    int n = 0;
    for (const char *name : names) {
        auto d = std::make_shared<QVNasDeviceInfo>();
        d->dev_name = QString::fromLatin1(name);
        d->device_id = QStringLiteral("L%1").arg(++n);
        d->device_type = QStringLiteral("TS-4");
        d->online = true;
        out.append(d);
    }
    return out;
}

FakeAnswer scan(const QList<QVNasDeviceInfoPtr> &devices) {
    return FakeAnswer().withData(QVariant::fromValue(devices));
}

void DeviceChoice::startLocalBind() {
    fake.scriptConnect({FakeConnectOutcome::Silent, 0, {}});
    open();
    fake.script("qvNasGetCanBindDeviceList", scan(lanDevices({"Den"})));
    vc->operate(devicechoice::OperateLocalList);
    drain();
    vc->addLocalDeviceView->localTableView->setCurrentRow(0);
    QTest::mouseClick(vc->addLocalDeviceView->nextButton, Qt::LeftButton);
}

TEST_F(DeviceChoice, LanScanEmptyThenTwo) {
    open();
    fake.script("qvNasGetCanBindDeviceList", scan({}));
    QTest::mouseClick(view()->addNewDeviceButton, Qt::LeftButton);
    drain();
    QVAddLocalDeviceView *lan = vc->addLocalDeviceView;
    EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusLocalDevices);
    EXPECT_TRUE(lan->noLocalDevcieView->isVisible());
    EXPECT_FALSE(lan->nextButton->isEnabled());
    fake.script("qvNasGetCanBindDeviceList", scan(lanDevices({"Den", "Loft"})));
    QTest::mouseClick(lan->rescanButton, Qt::LeftButton);
    drain();
    EXPECT_FALSE(lan->noLocalDevcieView->isVisible());
    EXPECT_FALSE(vc->isLoadingShown());
    ASSERT_EQ(lan->localTableView->count(), 2);
    EXPECT_EQ(lan->localTableView->item(1)->text(), "Loft");
    EXPECT_FALSE(lan->cellAt(0)->unbindButton->isVisibleTo(lan->cellAt(0)));
    lan->localTableView->setCurrentRow(0);
    EXPECT_TRUE(lan->nextButton->isEnabled());
    lan->localTableView->setCurrentRow(1);
    EXPECT_FALSE(lan->cellAt(0)->isCellSelected());
    EXPECT_TRUE(lan->cellAt(1)->isCellSelected());
    // Back: the bound list, loaded again.
    fake.script("qvNasGetBindDeviceInfoList", fourDevices());
    QTest::mouseClick(lan->backButton, Qt::LeftButton);
    drain();
    EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusBoundDevices);
}

TEST_F(DeviceChoice, LanConnectBindsUnderTheSameOverlayThenOpensTheMainWindow) {
    QVSingletonData::sharedManager().userInfo = std::make_shared<QVUserInfo>();
    fake.scriptConnect({FakeConnectOutcome::Silent, 0, {}});
    fake.script("getDeviceStatus", FakeAnswer().held());
    open(FakeAnswer().withData(QVariantList{}));
    fake.script("qvNasGetCanBindDeviceList", scan(lanDevices({"Den", "Loft"})));
    QTest::mouseClick(vc->noBindDevice->addButton, Qt::LeftButton);
    drain();
    QVAddLocalDeviceView *lan = vc->addLocalDeviceView;
    lan->localTableView->setCurrentRow(1);
    QTest::mouseClick(lan->nextButton, Qt::LeftButton);
    drain();
    EXPECT_TRUE(vc->isLoadingShown());
    EXPECT_EQ(fake.lastCall("qvNasConnect").args.value(0).value<QVNasDeviceInfoPtr>()->device_id, "L2");
    endConnect(QVModuleCompletion::kConnectedWithoutLogin);
    drain();
    EXPECT_EQ(fake.callCount("getDeviceStatus"), 1);  // the bind road's status read
    EXPECT_TRUE(vc->isLoadingShown());
    endConnect(QVModuleCompletion::kDeviceReady);
    drain();
    EXPECT_FALSE(vc->isLoadingShown());
    EXPECT_EQ(windows, (QList<uint64_t>{QVShowWindowTypeMain}));
    EXPECT_EQ(QVSingletonData::sharedManager().userInfo->bindDeviceId(), "L2");
    EXPECT_EQ(QVSingletonData::sharedManager().userInfo->bindDeviceType(), "TS-4");
}

TEST_F(DeviceChoice, LanConnectCodesSayWhatHappened) {
    using namespace QVModuleCompletion;
    const struct {
        QVModuleCompletionCode code;
        const char *errorText;   // the connect error view's text, or null
        const char *promptText;  // the prompt, or null
    } cases[] = {{kBindFailed, nullptr, "The device was bound, but signing in to it failed. Try again."},
                 {kDeviceSyncing, "The device is not ready. Try again later.", nullptr},
                 {kDeviceInitialising, "The device is not ready. Try again later.", nullptr},
                 {kDeviceExpanding, "The device is not ready. Try again later.", nullptr},
                 {kDeviceUpdatingFirmware,
                  "The device is updating its firmware. Try again when it has finished.", nullptr},
                 {kDeviceUpdatingDatabase,
                  "The device is updating its database. Try again when it has finished.", nullptr},
                 {kDeviceNotReady2001, "The device is not ready. Try again later.", nullptr},
                 {kDeviceNotReady3000, "The device is not ready. Try again later.", nullptr},
                 {kConnectFailed, nullptr, "The device could not be connected. Try again."},
                 {kNoReply, nullptr, "The device could not be connected. Try again."},
                 {kFirmwareUpdateRequired, nullptr, "The device could not be connected. Try again."}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        prompts.prompts.clear();
        startLocalBind();
        endConnect(c.code);
        drain();
        EXPECT_FALSE(vc->isLoadingShown());
        EXPECT_TRUE(windows.isEmpty());
        if (c.errorText) {
            EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusConnectError);
            EXPECT_EQ(vc->errorMsgLab->text(), QString::fromUtf8(c.errorText));
            EXPECT_TRUE(prompts.prompts.isEmpty());
        } else {
            EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusLocalDevices);
            EXPECT_EQ(prompts.prompts, (QStringList{QString::fromUtf8(c.promptText)}));
        }
    }
}

// The window closed and gone while its connect runs: the connect's words are still shown, and nothing of the
// window is called.
TEST_F(DeviceChoice, AWindowGoneWhileItsConnectRunsIsNotCalled) {
    startBoundConnect();
    ASSERT_TRUE(vc->isConnectingShown());
    QPointer<QVSessionSequence> job = view()->connectJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job.data(), QVSessionSequence::runningConnect());
    window.reset();
    vc = nullptr;
    endConnect(QVModuleCompletion::kConnectFailed, QStringLiteral("Operation failed"));
    drain();
    EXPECT_EQ(prompts.prompts, QStringList{QStringLiteral("Operation failed")});
    EXPECT_TRUE(windows.isEmpty());
}

// A bind refused on this network: the bind's words first, then the panel's own.
TEST_F(DeviceChoice, ABindsWordsComeBeforeThePanels) {
    startLocalBind();
    endConnect(QVModuleCompletion::kBindFailed, QStringLiteral("Operation failed"));
    drain();
    EXPECT_EQ(prompts.prompts,
              (QStringList{QStringLiteral("Operation failed"),
                           QStringLiteral("The device was bound, but signing in to it failed. Try again.")}));
    EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusLocalDevices);
}

QVNasDeviceOtaInfoPtr newerFirmware(bool forced) {
    auto info = std::make_shared<QVNasDeviceOtaInfo>();
    info->setVersion(QStringLiteral("2.5.0"));
    info->fileSize = 52428800;
    info->isHaveNewVersion = true;
    info->isNeedForceUpdate = forced;
    return info;
}

class DeviceChoiceFirmware : public DeviceChoice {
  protected:
    // Connects to Lounge and answers the connect with `code`; the update information is then shown.
    void connectNeedingAnUpdate(bool forced) {
        startBoundConnect();
        if (forced) {
            QVSingletonData::sharedManager().qvDeviceOtaInfo = newerFirmware(true);
            endConnect(QVModuleCompletion::kFirmwareUpdateRequired);
        } else {
            fake.script("qvNasHasLatestFWVersionWithLanguage",
                        FakeAnswer().withData(QVariant::fromValue(newerFirmware(false))));
            endConnect(QVModuleCompletion::kDeviceReady);
        }
        drain();
        ASSERT_EQ(vc->currentShowStatus(), devicechoice::StatusUpdateInfo);
        ASSERT_TRUE(vc->deviceUpdateView->isVisible());
        EXPECT_FALSE(vc->isLoadingShown());
        EXPECT_EQ(vc->updateMessageLabel->text(), devicechoice::firmwareUpdateMessage(newerFirmware(forced)));
        EXPECT_TRUE(vc->updateMessageLabel->text().endsWith(QStringLiteral("What's new: -")));
    }
    void click(QAbstractButton *b) {
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isVisible());
        QTest::mouseClick(b, Qt::LeftButton);
        drain();
    }
};

TEST_F(DeviceChoiceFirmware, NothingNewerOpensTheMainWindow) {
    startBoundConnect();
    fake.script("qvNasHasLatestFWVersionWithLanguage", FakeAnswer().held());
    endConnect(QVModuleCompletion::kDeviceReady);
    drain();
    EXPECT_TRUE(vc->isLoadingShown());  // the overlay stays while the check runs
    EXPECT_TRUE(windows.isEmpty());
    ASSERT_TRUE(fake.releaseHeld("qvNasHasLatestFWVersionWithLanguage"));
    drain();
    EXPECT_EQ(windows, (QList<uint64_t>{QVShowWindowTypeMain}));
    EXPECT_EQ(QVSingletonData::sharedManager().userInfo->bindDeviceId(), "D4");
}

TEST_F(DeviceChoiceFirmware, CancelPutsAnOfferedUpdateOffAndLeavesAForcedOneForTheList) {
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced);
        windows.clear();
        connectNeedingAnUpdate(forced);
        click(vc->deviceUpdateView->primaryButton);
        EXPECT_TRUE(vc->deviceUpdateRemindView->isVisible());
        EXPECT_FALSE(vc->deviceUpdateView->isVisible());
        EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusUpdateInfo);
        click(vc->deviceUpdateRemindView->secondaryButton);
        if (forced) {
            EXPECT_TRUE(windows.isEmpty());
            EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusBoundDevices);
            EXPECT_TRUE(vc->selectDevice->isVisible());
            EXPECT_FALSE(vc->deviceUpdateRemindView->isVisible());
        } else {
            EXPECT_EQ(windows, (QList<uint64_t>{QVShowWindowTypeMain}));
        }
        EXPECT_EQ(fake.callCount("startTask") + fake.callCount("qvNasSetUpgradeWithIp"), 0);
    }
}

TEST_F(DeviceChoiceFirmware, UpdateShowsProgressAndResultThenReconnectsThroughTheList) {
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced);
        fake.clearCalls();
        connectNeedingAnUpdate(forced);
        fake.script(forced ? "startTask" : "qvNasSetUpgradeWithIp",
                    FakeAnswer().withFractions({37}).withCode(forced ? 0 : 120001).held());
        click(vc->deviceUpdateView->primaryButton);
        click(vc->deviceUpdateRemindView->primaryButton);
        EXPECT_TRUE(vc->deviceUpdateProressView->isVisible());
        EXPECT_EQ(vc->updateProgressIndicator->value(), 0);
        EXPECT_EQ(fake.callCount(forced ? "createInitDeviceTask" : "qvNasSetUpgradeWithIp"), 1);
        ASSERT_TRUE(fake.releaseHeld());
        drain();
        EXPECT_FALSE(vc->deviceUpdateProressView->isVisible());
        EXPECT_TRUE(vc->deviceUpdateFinshView->isVisible());
        EXPECT_EQ(vc->updateProgressIndicator->value(), 37);
        EXPECT_EQ(
            vc->updateResultLabel->text(),
            QString::fromUtf8(forced ? "The firmware has been updated. Reconnect to the device to go on."
                                     : "The update timed out. Reconnect to the device and try again."));
        fake.script("qvNasLogoutDevice", FakeAnswer().held());
        click(vc->deviceUpdateFinshView->primaryButton);
        EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusLoading);
        EXPECT_TRUE(vc->loadingView->isVisible());
        ASSERT_TRUE(fake.releaseHeld("qvNasLogoutDevice"));
        drain();
        EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusBoundDevices);
        EXPECT_TRUE(vc->selectDevice->isVisible());
        EXPECT_FALSE(vc->deviceUpdateFinshView->isVisible());
        EXPECT_TRUE(windows.isEmpty());
    }
}

}  // namespace

// ---- what the rows say, and the keyboard ----

namespace {

using State = QVSelecteDeviceTableViewCell::State;

class DeviceChoiceKeys : public DeviceChoice {
  protected:
    // Opens the list with the window active and the keyboard in the list.
    void openForKeys() {
        open();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        view()->selecDeviceTableView->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(view()->selecDeviceTableView->hasFocus());
    }
    void key(Qt::Key k) {
        QTest::keyClick(QApplication::focusWidget(), k);
        drain();
    }
};

// The account's list refused for its access token (expired): the token is renewed once with the held
// refresh token and the list asked for again, its rows shown; the renewal refused, the line over the rows
// says that the sign-in has expired and its button signs in again (the login window).
TEST_F(DeviceChoice, AListRefusedForItsTokenRenewsItOrSaysTheSignInHasExpired) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "renewal refused" : "renewed");
        fake.clearCalls();
        windows.clear();
        QVSingletonData &s = QVSingletonData::sharedManager();
        s.userInfo = std::make_shared<QVUserInfo>();
        s.userInfo->setRefreshToken(QStringLiteral("rt-held"));
        fake.script("qvNasGetAccessTokenByRefreshToken",
                    refused ? FakeAnswer().withCode(210006)
                            : FakeAnswer().withData(map({{"accessToken", "ak-renewed"}, {"exprect", 7200}})));
        fake.script("qvNasGetBindDeviceInfoList", FakeAnswer().withCode(210005));
        open(fourDevices());  // the answer after the renewal
        drain();
        EXPECT_EQ(fake.callCount("qvNasGetAccessTokenByRefreshToken"), 1);
        if (!refused) {
            EXPECT_EQ(fake.callCount("qvNasGetBindDeviceInfoList"), 2);
            EXPECT_FALSE(view()->cloudStateView->isVisible());
            EXPECT_EQ(names(), (QStringList{"Study", "Lounge", "Attic", "Garage"}));
        } else {
            EXPECT_EQ(fake.callCount("qvNasGetBindDeviceInfoList"), 1);
            EXPECT_EQ(view()->cloudStateLabel->text(),
                      QStringLiteral("Your sign-in has expired. Sign in again to reach your devices."));
            ASSERT_TRUE(view()->cloudRetryButton->isVisible());
            EXPECT_EQ(view()->cloudRetryButton->text(), QStringLiteral("Sign in again"));
            QTest::mouseClick(view()->cloudRetryButton, Qt::LeftButton);
            EXPECT_EQ(windows, (QList<uint64_t>{QVShowWindowTypeLogin}));
        }
        window.reset();
        s.resetForTests();
    }
}

// An unbind refused for its access token (the window open past the token's lifetime): the token is renewed
// once and the unbind asked again, and the list reloads without the device; the renewal refused, the unbind
// is not asked again and the window says that the sign-in has expired, over the rows too.
TEST_F(DeviceChoice, AnUnbindRefusedForItsTokenRenewsItOrSaysTheSignInHasExpired) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "renewal refused" : "renewed");
        QVSingletonData &s = QVSingletonData::sharedManager();
        s.userInfo = std::make_shared<QVUserInfo>();
        s.userInfo->setRefreshToken(QStringLiteral("rt-held"));
        s.userInfo->setAccessToken(QStringLiteral("ak-old"));
        open();
        fake.clearCalls();
        prompts.prompts.clear();
        fake.script("qvNasUnbindDevice", FakeAnswer().withCode(210005));
        fake.script("qvNasGetAccessTokenByRefreshToken",
                    refused ? FakeAnswer().withCode(210006)
                            : FakeAnswer().withData(map({{"accessToken", "ak-renewed"}, {"exprect", 7200}})));
        fake.script("qvNasGetBindDeviceInfoList",
                    FakeAnswer().withData(QVariantList{bound("D4", "Lounge", true)}));
        QTest::mouseClick(view()->cellAt(0)->unbindButton, Qt::LeftButton);
        answerUnbindSheet(QStringLiteral("OK"));
        drain();
        EXPECT_EQ(fake.callCount("qvNasGetAccessTokenByRefreshToken"), 1);
        EXPECT_FALSE(vc->isLoadingShown());
        if (!refused) {
            EXPECT_EQ(fake.callCount("qvNasUnbindDevice"), 2);
            EXPECT_TRUE(prompts.prompts.isEmpty()) << prompts.prompts.join('|').toStdString();
            EXPECT_EQ(names(), (QStringList{"Lounge"}));
        } else {
            EXPECT_EQ(fake.callCount("qvNasUnbindDevice"), 1);
            const QString expired =
                QStringLiteral("Your sign-in has expired. Sign in again to reach your devices.");
            EXPECT_EQ(prompts.prompts, (QStringList{expired}));
            EXPECT_EQ(view()->cloudStateLabel->text(), expired);
            EXPECT_EQ(view()->cloudRetryButton->text(), QStringLiteral("Sign in again"));
        }
        window.reset();
        s.resetForTests();
    }
}

}  // namespace

// The line over the rows and its button are laid out to their texts in every language: the whole title of
// the button (a long "Sign in again") and every line of the words beside it, neither over the other.
TEST(DeviceChoiceCloudLine, EachStatesWordsAndButtonFitInEveryLanguage) {
    using Rows = QVSelectDeviceView::CloudRows;
    for (const char *language : {"en-US", "ja-JP", "zh-Hans-CN", "zh-Hant-TW"}) {
        plat::Locale::setPreferredLanguages({QString::fromLatin1(language)});
        QVPrivateTools::resetLanguageForTests();
        for (const Rows state : {Rows::Loading, Rows::Failed, Rows::SignInExpired}) {
            SCOPED_TRACE(std::string(language) + " state " + std::to_string(int(state)));
            QVSelectDeviceView view;
            view.show();
            view.setCloudRows(state);
            QApplication::processEvents();
            for (const appkit::CutText &cut : appkit::findCutText(view.cloudStateView))
                ADD_FAILURE() << cut.where.toStdString() << " \"" << cut.text.toStdString() << "\" needs "
                              << cut.needs.width() << "x" << cut.needs.height() << ", has " << cut.has.width()
                              << "x" << cut.has.height();
            const QRect line = view.cloudStateLabel->geometry();
            EXPECT_TRUE(view.cloudStateView->rect().contains(line));
            if (view.cloudRetryButton->isVisible()) {
                EXPECT_FALSE(line.intersects(view.cloudRetryButton->geometry()));
                EXPECT_TRUE(view.cloudStateView->rect().contains(view.cloudRetryButton->geometry()));
            }
            EXPECT_GE(view.selecDeviceTableView->y(), view.cloudStateView->geometry().bottom());
        }
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

TEST_F(DeviceChoice, EachRowShowsItsStateWordAndIcon) {
    open();
    vc->setLocalDeviceIds({QStringLiteral("D4")});
    // Online first (Study, Lounge), then offline (Attic, Garage); Lounge was found on this network.
    const struct {
        State state;
        const char *word;
    } rows[] = {{State::Online, "Online"},
                {State::OnThisNetwork, "On this network"},
                {State::Offline, "Offline"},
                {State::Offline, "Offline"}};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        QVSelecteDeviceTableViewCell *cell = view()->cellAt(row);
        EXPECT_EQ(cell->state(), rows[row].state);
        EXPECT_TRUE(cell->stateLabel->isVisibleTo(cell));
        EXPECT_EQ(cell->stateLabel->text(), QString::fromUtf8(rows[row].word));
        EXPECT_FALSE(cell->stateIcon->pixmap().isNull());
        // The name is not covered by the state.
        EXPECT_LE(cell->deviceNameField->geometry().right(), cell->stateIcon->geometry().left());
    }
    // Found on the network no more: the row says online again.
    vc->setLocalDeviceIds({});
    EXPECT_EQ(view()->cellAt(1)->state(), State::Online);
}

TEST_F(DeviceChoice, NextSaysWhyItCannotBePressed) {
    open();
    EXPECT_FALSE(view()->nextButton->isEnabled());
    EXPECT_TRUE(view()->nextReasonLabel->isVisible());
    EXPECT_EQ(view()->nextReasonLabel->text(), QStringLiteral("Choose an online device to go on"));
    selectRow(2);  // Attic, offline
    EXPECT_FALSE(view()->nextButton->isEnabled());
    EXPECT_TRUE(view()->nextReasonLabel->text().contains(QStringLiteral("Attic")));
    EXPECT_NE(view()->nextReasonLabel->text(), QStringLiteral("Choose an online device to go on"));
    selectRow(1);  // Lounge, online
    EXPECT_TRUE(view()->nextButton->isEnabled());
    EXPECT_TRUE(view()->nextReasonLabel->text().isEmpty());
}

TEST_F(DeviceChoice, ADisabledNextIsDrawnInThePalettesDisabledColours) {
    open();
    QVBlueButton *next = view()->nextButton;
    // A corner pixel, away from the title and the focus ring.
    const auto corner = [next] { return next->grab().toImage().pixelColor(QPoint(next->width() - 4, 4)); };
    ASSERT_FALSE(next->isEnabled());
    EXPECT_EQ(corner(), next->palette().color(QPalette::Disabled, QPalette::Button));
    selectRow(0);
    ASSERT_TRUE(next->isEnabled());
    EXPECT_EQ(corner(), QVColors::accent());
}

TEST_F(DeviceChoiceKeys, ArrowsMoveTheSelectionAndReturnPressesNext) {
    openForKeys();
    fake.scriptConnect({FakeConnectOutcome::Silent, 0, {}});
    // The keyboard starts on the first row, framed but not yet chosen.
    EXPECT_EQ(view()->selecDeviceTableView->currentRow(), 0);
    EXPECT_TRUE(view()->cellAt(0)->isCellFocused());
    EXPECT_FALSE(view()->nextButton->isEnabled());
    const struct {
        Qt::Key key;
        int row;       // the list's row afterwards
        bool next;     // Next can be pressed
        int connects;  // connects asked for so far
    } steps[] = {
        {Qt::Key_Space, 0, true, 0}, {Qt::Key_Down, 1, true, 0},
        {Qt::Key_Down, 2, false, 0}, {Qt::Key_Return, 2, false, 0},  // an offline device: Return does nothing
        {Qt::Key_Down, 3, false, 0}, {Qt::Key_Up, 2, false, 0},
        {Qt::Key_Up, 1, true, 0},    {Qt::Key_Return, 1, true, 1},  // Lounge
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(QKeySequence(s.key).toString().toStdString());
        key(s.key);
        EXPECT_EQ(view()->selecDeviceTableView->currentRow(), s.row);
        EXPECT_EQ(view()->nextButton->isEnabled(), s.next);
        EXPECT_EQ(fake.callCount("qvNasConnect"), s.connects);
        // The keyboard's row is framed while the list has the focus; a connect under way covers the list
        // and the keyboard is on its Cancel.
        if (s.connects == 0)
            for (int r = 0; r < 4; ++r) EXPECT_EQ(view()->cellAt(r)->isCellFocused(), r == s.row) << r;
        else
            EXPECT_TRUE(vc->connectingCancelButton->hasFocus());
    }
    EXPECT_EQ(fake.lastCall("qvNasConnect").args.value(0).value<QVNasDeviceInfoPtr>()->device_id, "D4");
}

TEST_F(DeviceChoiceKeys, TabFollowsTheLayoutAndEveryStopShowsItsFocus) {
    openForKeys();
    key(Qt::Key_Space);  // a device chosen: Next is a stop too
    ASSERT_TRUE(view()->nextButton->isEnabled());
    view()->refreshButton->setFocus(Qt::TabFocusReason);
    const QList<QWidget *> order = {view()->selecDeviceTableView, view()->addNewDeviceButton,
                                    view()->switchUserButton, view()->nextButton, view()->refreshButton};
    for (QWidget *expected : order) {
        key(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), expected)
            << expected->objectName().toStdString() << " expected, not "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                            : "none")
            << " ("
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "")
            << ")";
        // The focus is drawn: the control looks different with it than without.
        if (auto *b = qobject_cast<QAbstractButton *>(expected)) {
            const QImage focused = b->grab().toImage();
            b->clearFocus();
            const QImage plain = b->grab().toImage();
            b->setFocus(Qt::TabFocusReason);
            EXPECT_NE(focused, plain) << b->objectName().toStdString();
        } else {
            EXPECT_TRUE(view()->cellAt(0)->isCellFocused());
        }
    }
    // Leaving the list takes its row's frame away.
    EXPECT_FALSE(view()->cellAt(0)->isCellFocused());
    // The unbind buttons are no stops of their own: Delete on the row asks instead.
    EXPECT_EQ(view()->cellAt(0)->unbindButton->focusPolicy(), Qt::NoFocus);
}

TEST_F(DeviceChoiceKeys, ReturnOnAFocusedButtonPressesThatButtonAndDeleteAsksToUnbind) {
    openForKeys();
    key(Qt::Key_Delete);  // the keyboard's row, Study
    ASSERT_NE(view()->unbindAlert(), nullptr);
    EXPECT_TRUE(view()->unbindAlert()->text().contains(QStringLiteral("Study")));
    answerUnbindSheet(QStringLiteral("Cancel"));
    EXPECT_EQ(fake.callCount("qvNasUnbindDevice"), 0);
    fake.script("qvNasGetCanBindDeviceList", scan({}));
    view()->addNewDeviceButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view()->addNewDeviceButton, Qt::Key_Return);
    drain();
    EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusLocalDevices);
    EXPECT_EQ(fake.callCount("qvNasConnect"), 0);
}

TEST_F(DeviceChoice, TheLocalListMarksDevicesAlreadyBound) {
    open();
    QList<QVNasDeviceInfoPtr> found = lanDevices({"Den", "Study"});
    found[1]->device_id = QStringLiteral("D2");  // bound to the account already
    fake.script("qvNasGetCanBindDeviceList", scan(found));
    QTest::mouseClick(view()->addNewDeviceButton, Qt::LeftButton);
    drain();
    QVAddLocalDeviceView *lan = vc->addLocalDeviceView;
    ASSERT_EQ(lan->localTableView->count(), 2);
    EXPECT_EQ(lan->cellAt(0)->state(), State::None);
    EXPECT_FALSE(lan->cellAt(0)->stateLabel->isVisibleTo(lan->cellAt(0)));
    EXPECT_EQ(lan->cellAt(1)->state(), State::AlreadyBound);
    EXPECT_EQ(lan->cellAt(1)->stateLabel->text(), QStringLiteral("Already bound"));
    EXPECT_TRUE(lan->localTableView->item(1)->text().endsWith(QStringLiteral("already bound")));
}

// A connect that cannot reach the device: its box takes the keyboard, and Return typed to the window (as a
// user types it, to whatever has the focus) is the box's OK: the device logged out, the list asked again.
TEST_F(DeviceChoiceKeys, ReturnTypedToTheWindowIsTheUnreachableBoxsOk) {
    openForKeys();
    fake.scriptConnect({FakeConnectOutcome::Error, 7, {}});
    key(Qt::Key_Down);  // Lounge, chosen
    key(Qt::Key_Return);
    ASSERT_TRUE(apptest::spinUntil([&] { return vc->connectErrorView->isVisible(); }));
    drain();
    EXPECT_TRUE(vc->errorMsgLab->text().startsWith(QStringLiteral("The device cannot be reached")))
        << vc->errorMsgLab->text().toStdString();
    const int lists = fake.callCount("qvNasGetBindDeviceInfoList");
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    drain();
    EXPECT_EQ(fake.callCount("qvNasLogoutDevice"), 1);
    EXPECT_TRUE(
        apptest::spinUntil([&] { return fake.callCount("qvNasGetBindDeviceInfoList") == lists + 1; }));
}

// Return on each of the other panels: its one way on.
TEST_F(DeviceChoiceKeys, ReturnOnTheOtherPanels) {
    openForKeys();
    // The devices found on this network: the list has the keyboard; Space chooses, Return connects.
    fake.script("qvNasGetCanBindDeviceList", scan(lanDevices({"Den", "Loft"})));
    fake.scriptConnect({FakeConnectOutcome::Silent, 0, {}});
    QTest::mouseClick(view()->addNewDeviceButton, Qt::LeftButton);
    drain();
    QVAddLocalDeviceView *lan = vc->addLocalDeviceView;
    ASSERT_EQ(vc->currentShowStatus(), devicechoice::StatusLocalDevices);
    lan->localTableView->setFocus(Qt::TabFocusReason);
    QTest::keyClick(lan->localTableView, Qt::Key_Space);
    EXPECT_TRUE(lan->cellAt(0)->isCellFocused());
    EXPECT_TRUE(lan->nextButton->isEnabled());
    QTest::keyClick(lan->localTableView, Qt::Key_Return);
    drain();
    ASSERT_EQ(fake.callCount("qvNasConnect"), 1);
    EXPECT_EQ(fake.lastCall("qvNasConnect").args.value(0).value<QVNasDeviceInfoPtr>()->device_id, "L1");
    vc->showHideLoadingView(false);

    // The connect error: Return is OK (log out, load the list again).
    vc->operate(devicechoice::OperateNotReady);
    ASSERT_TRUE(vc->connectErrorView->isVisible());
    fake.script("qvNasGetBindDeviceInfoList", FakeAnswer().withData(QVariantList{}));
    QTest::keyClick(vc->connectErrorView, Qt::Key_Return);
    drain();
    EXPECT_EQ(fake.callCount("qvNasLogoutDevice"), 1);
    // No bound device: Return looks for one on this network.
    ASSERT_EQ(vc->currentShowStatus(), devicechoice::StatusNoBindDevice);
    fake.script("qvNasGetCanBindDeviceList", scan({}));
    QTest::keyClick(vc->noBindDevice, Qt::Key_Return);
    drain();
    EXPECT_EQ(vc->currentShowStatus(), devicechoice::StatusLocalDevices);
}
