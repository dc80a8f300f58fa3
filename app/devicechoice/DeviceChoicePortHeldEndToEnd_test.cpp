// A second copy of the program on the same computer: LAN discovery's port is held (here by the test, bound
// as the program binds it) when the service starts. The real framework and SDK against the device emulator
// (its own process on 127.0.0.2, answering discovery too), in a network namespace of the test's own (ctest
// runs it through scripts/netns-run as app_device_choice_port_held_e2e).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "devicechoice/QVDeviceChoiceWindowController.h"
#include "devicechoice/logic/DeviceChoiceLogic.h"
#include "model/QVUserInfo.h"
#include "netns_util.h"
#include "platform/NetworkMonitor.h"
#include "platform/WorkPool.h"
#include "service/QVNasClientMacFramework.h"
#include "session/QVSessionSequence.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/EmulatorSession.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

using apptest::answerOf;
using apptest::broker;
using apptest::spinUntil;

namespace {

constexpr char kAuth[] = "auth-port-held-e2e";
constexpr char kDeviceId[] = "DEV-PORT-HELD";
constexpr uint16_t kDiscoveryPort = 27213;

class E2EFramework final : public QVNasClientMacFramework {
  public:
    E2EFramework() { initService(); }
    void markStarted(bool on) { setIsStartService(on); }
};

QString words(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

class DeviceChoicePortHeld : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("QV_NETNS") != QLatin1String("1"))
            GTEST_SKIP()
                << "runs as the ctest app_device_choice_port_held_e2e, in a network namespace of its "
                   "own (scripts/netns-run)"
                << qEnvironmentVariable("QV_NETNS_SKIP").toStdString();
        ASSERT_TRUE(root.isValid());
        QVSingletonData::sharedManager().resetForTests();
        ASSERT_TRUE(emulator.start(
            QStringLiteral(QV_DEVICE_EMU),
            {"--root", root.path(), "--addr", "127.0.0.2", "--auth-code", kAuth, "--device-id", kDeviceId,
             "--name", "Den", "--discovery", "127.0.0.1", "--lan-ip", "127.0.0.2"}));
        QByteArray line = "started";
        while (!line.isEmpty() && !line.startsWith("qv-device-emu: serving")) line = emulator.readLine();
        ASSERT_TRUE(line.startsWith("qv-device-emu: serving")) << line.toStdString();
        // The first copy of the program: discovery's port, bound as the program binds it.
        holder = qvtest::hold_udp_port(kDiscoveryPort);
        ASSERT_GE(holder, 0);
        fw = std::make_unique<E2EFramework>();
        // After the framework's start of the monitor: a namespace with only loopback reads as no network.
        plat::NetworkMonitor::shared().setStatusForTests(plat::NetworkMonitor::Status::Local);
        const auto started =
            answerOf([](auto d) { broker().qvNasStartServiceWithGatewayIp("127.0.0.1", d); });
        ASSERT_TRUE(started && started->responseCode == 0);
        serviceStarted = true;
        fw->markStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(fw.get());
    }
    void TearDown() override {
        window.reset();
        if (holder >= 0) ::close(holder);
        if (serviceStarted) {
            answerOf([](auto d) { broker().qvNasLogoutDeviceWithCompletion(d); });
            answerOf([](auto d) { broker().qvNasStopServiceWithCompletion(d); });
            fw->markStarted(false);
        }
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVSingletonData::sharedManager().resetForTests();
        plat::WorkPool::global().waitForDone(10000);
    }
    // The device search of the window's "Add" (the devices on this network), to its answer.
    void search() {
        vc->operate(devicechoice::OperateLocalList);
        ASSERT_TRUE(
            spinUntil([&] { return vc->currentShowStatus() == devicechoice::StatusLocalDevices; }, 30000));
    }

    QTemporaryDir root;
    fwtest::ChildProcess emulator;
    int holder = -1;
    bool serviceStarted = false;
    std::unique_ptr<E2EFramework> fw;
    std::unique_ptr<QVDeviceChoiceWindowController> window;
    QVDeviceChoiceViewController *vc = nullptr;
};

}  // namespace

TEST_F(DeviceChoicePortHeld, TheSearchAndTheLanLineSayWhyTheKnownAddressConnectsAndAFreedPortFindsTheDevice) {
    // The account's device, last reached on this network at its address there.
    auto user = std::make_shared<QVUserInfo>();
    user->setBindDeviceId(QString::fromLatin1(kDeviceId));
    user->lanDeviceId = QString::fromLatin1(kDeviceId);
    user->lanDeviceAddress = QStringLiteral("127.0.0.2");
    QVSingletonData::sharedManager().userInfo = user;

    QVDeviceChoiceViewController::setRequestsOnLoad(false);  // no account service here
    window = std::make_unique<QVDeviceChoiceWindowController>();
    QVDeviceChoiceViewController::setRequestsOnLoad(true);
    vc = window->contentViewController();
    vc->showWindowType = [](uint64_t) {};
    window->show();

    // The search says why it finds nothing, and so does the bound view's LAN line.
    ASSERT_NO_FATAL_FAILURE(search());
    QVAddLocalDeviceView *lan = vc->addLocalDeviceView;
    EXPECT_EQ(lan->localTableView->count(), 0);
    EXPECT_TRUE(lan->noLocalDevcieView->isVisible());
    EXPECT_EQ(lan->noLocalDevcieView->text(), words("QV_Device_Choice_Port_Held_Search"));
    EXPECT_FALSE(vc->selectDevice->lanStateLabel->isHidden());
    EXPECT_EQ(vc->selectDevice->lanStateLabel->text(), words("QV_Device_Choice_Port_Held_Bar"));

    // The account's device is reached at its known address, on this network, without the internet.
    auto device = std::make_shared<QVNasDeviceInfo>();
    device->device_id = QString::fromLatin1(kDeviceId);
    device->dev_name = QStringLiteral("Den");
    device->online = true;
    QVSessionSequence *job = QVSessionSequence::qvStartConnectDevice(device, false);
    auto ended = std::make_shared<std::optional<quint64>>();
    QObject::connect(job, &QVSessionSequence::ended,
                     [ended](quint64 code, const QString &) { *ended = code; });
    job->start();
    ASSERT_TRUE(spinUntil([&] { return ended->has_value(); }, 60000));
    EXPECT_EQ(**ended, static_cast<quint64>(QVModuleCompletion::kConnectedWithoutLogin));
    const QVNasDeviceConnectServicePtr connection =
        QVSingletonInterfaceManage::sharedManager().qvNasDeviceConnectService();
    EXPECT_EQ(connection->connectType(), 1);
    ASSERT_TRUE(connection->deviceInfo());
    EXPECT_EQ(connection->deviceInfo()->ip, QStringLiteral("127.0.0.2"));
    const auto login = answerOf([](auto d) {
        broker().qvNasLoginDeviceWithAuthCode(QString::fromLatin1(kAuth), QStringLiteral("127.0.0.2"), d);
    });
    ASSERT_TRUE(login);
    EXPECT_EQ(login->responseCode, 0);

    // The first copy quits: the next search lists the device, and the LAN line goes.
    ::close(holder);
    holder = -1;
    vc->setCurrentShowStatus(devicechoice::StatusBoundDevices);
    ASSERT_NO_FATAL_FAILURE(search());
    ASSERT_EQ(lan->localTableView->count(), 1);
    EXPECT_EQ(lan->localTableView->item(0)->text(), QStringLiteral("Den"));
    EXPECT_FALSE(lan->noLocalDevcieView->isVisible());
    EXPECT_TRUE(vc->selectDevice->lanStateLabel->isHidden());
}
