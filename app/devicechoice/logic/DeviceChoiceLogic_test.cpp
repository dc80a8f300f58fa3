// The device choice's plain rules: the bound list's order, where a connect's code leads, the row texts.
#include "devicechoice/logic/DeviceChoiceLogic.h"

#include <gtest/gtest.h>

#include <QVariantMap>

namespace {

// The online value is a QVariant so that a test can pass a bool or a number, both of which the
// parser must accept.
QVariantMap entry(const char *id, const char *name, QVariant online) {
    return {{QStringLiteral("deviceId"), QString::fromLatin1(id)},
            {QStringLiteral("deviceName"), QString::fromLatin1(name)},
            {QStringLiteral("deviceType"), QStringLiteral("T1")},
            {QStringLiteral("online"), online}};
}

}  // namespace

// Mixes online and offline entries, gives the flag as bools and as 0 or 1, and adds an online
// entry with an empty id that must not appear.
TEST(DeviceChoiceLogic, OnlineDevicesComeFirstInReplyOrder) {
    const QVariantList reply{entry("A", "off-1", false), entry("B", "on-1", true), entry("C", "off-2", 0),
                             entry("D", "on-2", 1), entry("", "no id", true)};
    QStringList ids;
    for (const auto &d : devicechoice::boundDevicesFromReply(reply)) ids << d->device_id;
    // B and D are online and keep their reply order, then A and C follow in theirs. A plain sort
    // by id would give A, B, C, D and fail here.
    EXPECT_EQ(ids, (QStringList{"B", "D", "A", "C"}));
    const auto first = devicechoice::boundDevicesFromReply(reply).value(0);
    EXPECT_EQ(first->dev_name, "on-1");
    EXPECT_EQ(first->device_type, "T1");
    EXPECT_TRUE(first->online);
    // An invalid variant and a plain string both convert to an empty list, so neither yields a
    // device.
    EXPECT_TRUE(devicechoice::boundDevicesFromReply(QVariant()).isEmpty());
    EXPECT_TRUE(devicechoice::boundDevicesFromReply(QStringLiteral("not a list")).isEmpty());
}

// Only two codes lead anywhere but the error view; the rest of the table, including the bare
// number 99, pins the fallback.
TEST(DeviceChoiceLogic, ConnectCodesLeadOnFromTheBoundList) {
    using N = devicechoice::BoundConnectNext;
    using namespace QVModuleCompletion;
    const struct {
        QVModuleCompletionCode code;
        N next;
    } cases[] = {{kDeviceReady, N::FirmwareCheck},
                 {kFirmwareUpdateRequired, N::UpdateInformation},
                 {kNoReply, N::ConnectError},
                 {kDeviceSyncing, N::ConnectError},
                 {kDeviceUpdatingFirmware, N::ConnectError},
                 {kDeviceUpdatingDatabase, N::ConnectError},
                 {kDeviceNotReady3000, N::ConnectError},
                 {99, N::ConnectError}};
    // The code is streamed into the message so that a failing row of the table can be identified.
    for (const auto &c : cases) EXPECT_EQ(devicechoice::boundConnectNext(c.code), c.next) << c.code;
}

// Covers each case of the switch and then four codes that reach its default.
// kFirmwareUpdateRequired is among those four, although the bound list sends it to the update
// information.
TEST(DeviceChoiceLogic, ConnectCodesLeadOnFromTheLocalList) {
    using N = devicechoice::LocalConnectNext;
    using namespace QVModuleCompletion;
    const struct {
        QVModuleCompletionCode code;
        N next;
    } cases[] = {{kDeviceReady, {N::MainWindow, -1}},
                 {kConnectedWithoutLogin, {N::Bind, -1}},
                 {kBindFailed, {N::LoginFailed, -1}},
                 {kDeviceSyncing, {N::ErrorView, devicechoice::OperateNotReady}},
                 {kDeviceInitialising, {N::ErrorView, devicechoice::OperateNotReady}},
                 {kDeviceExpanding, {N::ErrorView, devicechoice::OperateNotReady}},
                 {kDeviceUpdatingFirmware, {N::ErrorView, devicechoice::OperateUpgradeRemind}},
                 {kDeviceUpdatingDatabase, {N::ErrorView, devicechoice::OperateUpdateDatabase}},
                 {kDeviceNotReady2001, {N::ErrorView, devicechoice::OperateNotReady}},
                 {kDeviceNotReady3000, {N::ErrorView, devicechoice::OperateNotReady}},
                 {kConnectFailed, {N::Failed, -1}},
                 {kDeviceOffline, {N::Failed, -1}},
                 {kNoReply, {N::Failed, -1}},
                 {kFirmwareUpdateRequired, {N::Failed, -1}}};
    // The defaulted operator== compares kind and operate together, so an ErrorView with the wrong
    // operate number fails as well.
    for (const auto &c : cases) EXPECT_EQ(devicechoice::localConnectNext(c.code), c.next) << c.code;
}

// Checks the exact strings, including the four spaces between the parts. The network suffix is
// tested with an online device only; the offline text is checked without it.
TEST(DeviceChoiceLogic, RowTexts) {
    QVNasDeviceInfo d;
    d.dev_name = QStringLiteral("Home NAS");
    d.online = true;
    EXPECT_EQ(devicechoice::deviceRowText(d, false), "Home NAS    online");
    EXPECT_EQ(devicechoice::deviceRowText(d, true), "Home NAS    online    on this network");
    d.online = false;
    EXPECT_EQ(devicechoice::deviceRowText(d, false), "Home NAS    offline");
}
