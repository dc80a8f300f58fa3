// The USB-backup service end to end in the session's network namespace: after a device login, the plug-in
// backup setting read, changed and read back through the service against an emulated device (a mode the
// device's 32 bits cannot carry is refused before anything is sent), and the USB backup states the device
// pushes on the session's reverse push reaching the entry object's delegate, one list per change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "model/QVNasDeviceStatusInfo.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "push_test_util.h"
#include "runtime/ppc_service.h"
#include "service/QVNasStorageService.h"
#include "session_fixture.h"

namespace fs = std::filesystem;
using namespace fwtest;
using namespace fwe2e;

namespace {

int64_t codeOf(const QVNasResponseInfoPtr &r) {
    return r ? r->responseCode : -999;
}

// Each list the delegate received, as "uuid:done/all:state" texts, and whether it came on the main thread.
class UsbDelegate final : public QVNasClientMacFrameworkDelegate {
  public:
    void qvNasClientUSBBackupInfoListChange(const QList<QVNasUSBInfoPtr> &list) override {
        QStringList texts;
        for (const auto &u : list)
            texts << QStringLiteral("%1:%2/%3:%4")
                         .arg(u->dev_uuid)
                         .arg(u->already_cnt_dev)
                         .arg(u->total_cnt_dev)
                         .arg(u->backup_state);
        std::lock_guard l(mu);
        lists << texts.join(QLatin1Char(' '));
        onMain.push_back(plat::isMainThread());
    }
    void qvNasClientUserStatusChangedListen(int32_t) override {}
    QStringList seen() {
        std::lock_guard l(mu);
        return lists;
    }
    std::vector<bool> mainFlags() {
        std::lock_guard l(mu);
        return onMain;
    }

  private:
    std::mutex mu;
    QStringList lists;
    std::vector<bool> onMain;
};

TEST(SessionEndToEnd, PlugInBackupSettingAndPushedUsbStatesThroughTheService) {
    if (const auto why = whyNoNamespace()) GTEST_SKIP() << *why;
    const std::string root = testing::TempDir() + "fw_usb_" + std::to_string(getpid());
    fs::remove_all(root);
    fs::create_directories(root);
    qv::set_log_enabled(qEnvironmentVariableIsSet("QV_TEST_LOG"));
    plat::LogCapture quiet;
    ppc_set_broker_address("127.0.0.1:1");  // refused: the service runs without messaging
    EmulatedDevice d2 = emulate(root, "127.0.0.2", "BIND-0002");
    ASSERT_TRUE(d2.dev->start()) << d2.dev->last_error();
    bridge().setDeviceSdk(nullptr);  // the real SDK
    TestFramework fw;
    UsbDelegate delegate;
    fw.setDelegate(&delegate);
    auto &b = broker();
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        ask([&](auto d) { return b.qvNasLogoutDeviceWithCompletion(d); });
        EXPECT_EQ(codeOf(ask([&](auto d) { return b.qvNasStopServiceWithCompletion(d); })), 0);
        plat::WorkPool::global().waitForDone(10000);
        fw.setDelegate(nullptr);
        finish({d2.dev.get()}, root);
    }};
    ASSERT_EQ(codeOf(ask([&](auto d) { return b.qvNasStartServiceWithGatewayIp("127.0.0.1", d); })), 0);
    const auto login = ask([&](auto d) { return b.qvNasLoginDeviceWithAuthCode(kAuth, "127.0.0.2", d); });
    ASSERT_EQ(codeOf(login), 0);
    const int64_t token = login->responseData.toLongLong();
    auto state = [&] {
        std::lock_guard l(d2.admin->mu);
        return std::pair{d2.admin->usb_backup_mode, d2.admin->ptp_backup_mode};
    };
    auto plugOf = [](const QVNasResponseInfoPtr &r) {
        const auto i = r ? r->responseData.value<QVNasDevicePlugBackupConfigInfoPtr>() : nullptr;
        return i ? std::pair{i->usbBackupMode, i->ptpBackupMode} : std::pair{int64_t{-99}, int64_t{-99}};
    };
    auto setting = [](int64_t usb, int64_t ptp) {
        auto i = std::make_shared<QVNasDevicePlugBackupConfigInfo>();
        i->usbBackupMode = usb;
        i->ptpBackupMode = ptp;
        return i;
    };
    QVNasUSBBackupService usb;

    // The device starts with both backups automatic; USB off, PTP on; read back.
    auto got = ask([&](auto d) { return usb.qvNasGetPlugInBackupInfo(d); });
    EXPECT_EQ(codeOf(got), 0);
    EXPECT_EQ(got->clientCommand, 317);
    EXPECT_EQ(plugOf(got), (std::pair<int64_t, int64_t>{0, 0}));
    const auto set = ask([&](auto d) { return usb.qvNasSetPlugInBackupInfo(setting(1, 0), d); });
    EXPECT_EQ(codeOf(set), 0);
    EXPECT_EQ(set->clientCommand, 318);
    EXPECT_EQ(state(), (std::pair{1, 0}));
    EXPECT_EQ(plugOf(ask([&](auto d) { return usb.qvNasGetPlugInBackupInfo(d); })),
              (std::pair<int64_t, int64_t>{1, 0}));

    // 2^32 would reach the device as 0, "automatic": refused, nothing sent, the setting as it was.
    const uint64_t sets = d2.sent(318);
    EXPECT_EQ(
        codeOf(ask([&](auto d) { return usb.qvNasSetPlugInBackupInfo(setting(int64_t{1} << 32, 1), d); })),
        -1);
    EXPECT_EQ(d2.sent(318), sets);
    EXPECT_EQ(state(), (std::pair{1, 0}));

    // Pushed states: one stick, a second one, the first finished (its last report, then it is gone), the
    // second going on alone. Each change reaches the delegate as the whole list, off the main thread.
    auto pushAndWait = [&](const std::string &value, int lists) {
        d2.push->push(token, qvemu::PushStep::chunk(1, value));
        return spinUntil([&] { return delegate.seen().size() >= lists; }, 20000);
    };
    ASSERT_TRUE(pushAndWait(push_test::usb("stick-A", 3), 1));
    ASSERT_TRUE(pushAndWait(push_test::usb("stick-B", 5), 2));
    ASSERT_TRUE(pushAndWait(push_test::usb("stick-A", 10, -1), 3));  // all copied: state 2
    ASSERT_TRUE(pushAndWait(push_test::usb("stick-B", 6), 4));
    EXPECT_EQ(delegate.seen(), (QStringList{"stick-A:3/10:1", "stick-A:3/10:1 stick-B:5/10:1",
                                            "stick-A:10/10:2 stick-B:5/10:1", "stick-B:6/10:1"}));
    for (bool main : delegate.mainFlags()) EXPECT_FALSE(main);
    // The same text again is no change: nothing more reaches the delegate, while a later change does.
    ASSERT_TRUE(pushAndWait(push_test::usb("stick-B", 6), 4));
    ASSERT_TRUE(pushAndWait(push_test::usb("stick-B", 7), 5));
    EXPECT_EQ(delegate.seen().size(), 5);
    EXPECT_EQ(delegate.seen().last(), "stick-B:7/10:1");
}

}  // namespace
