// The device choice's plain rules: the bound list's order, where a connect's code leads, the row texts.
#include "devicechoice/logic/DeviceChoiceLogic.h"

#include <gtest/gtest.h>

#include <QVariantMap>

namespace {

QVariantMap entry(const char *id, const char *name, QVariant online) {
    return {{QStringLiteral("deviceId"), QString::fromLatin1(id)},
            {QStringLiteral("deviceName"), QString::fromLatin1(name)},
            {QStringLiteral("deviceType"), QStringLiteral("T1")},
            {QStringLiteral("online"), online}};
}

}  // namespace

TEST(DeviceChoiceLogic, OnlineDevicesComeFirstInReplyOrder) {
    const QVariantList reply{entry("A", "off-1", false), entry("B", "on-1", true), entry("C", "off-2", 0),
                             entry("D", "on-2", 1), entry("", "no id", true)};
    QStringList ids;
    for (const auto &d : devicechoice::boundDevicesFromReply(reply)) ids << d->device_id;
    EXPECT_EQ(ids, (QStringList{"B", "D", "A", "C"}));
    const auto first = devicechoice::boundDevicesFromReply(reply).value(0);
    EXPECT_EQ(first->dev_name, "on-1");
    EXPECT_EQ(first->device_type, "T1");
    EXPECT_TRUE(first->online);
    EXPECT_TRUE(devicechoice::boundDevicesFromReply(QVariant()).isEmpty());
    EXPECT_TRUE(devicechoice::boundDevicesFromReply(QStringLiteral("not a list")).isEmpty());
}

TEST(DeviceChoiceLogic, ConnectCodesLeadOnFromTheBoundList) {
    using N = devicechoice::BoundConnectNext;
    const struct {
        uint64_t code;
        N next;
    } cases[] = {{0, N::FirmwareCheck}, {14, N::UpdateInformation}, {9, N::ConnectError},
                 {15, N::ConnectError}, {20, N::ConnectError},      {21, N::ConnectError},
                 {23, N::ConnectError}, {99, N::ConnectError}};
    for (const auto &c : cases) EXPECT_EQ(devicechoice::boundConnectNext(c.code), c.next) << c.code;
}

TEST(DeviceChoiceLogic, ConnectCodesLeadOnFromTheLocalList) {
    using N = devicechoice::LocalConnectNext;
    const struct {
        uint64_t code;
        N next;
    } cases[] = {{0, {N::MainWindow, -1}},
                 {1, {N::Bind, -1}},
                 {4, {N::LoginFailed, -1}},
                 {15, {N::ErrorView, devicechoice::OperateNotReady}},
                 {16, {N::ErrorView, devicechoice::OperateNotReady}},
                 {17, {N::ErrorView, devicechoice::OperateNotReady}},
                 {20, {N::ErrorView, devicechoice::OperateUpgradeRemind}},
                 {21, {N::ErrorView, devicechoice::OperateUpdateDatabase}},
                 {22, {N::ErrorView, devicechoice::OperateNotReady}},
                 {23, {N::ErrorView, devicechoice::OperateNotReady}},
                 {3, {N::Failed, -1}},
                 {6, {N::Failed, -1}},
                 {9, {N::Failed, -1}},
                 {14, {N::Failed, -1}}};
    for (const auto &c : cases) EXPECT_EQ(devicechoice::localConnectNext(c.code), c.next) << c.code;
}

TEST(DeviceChoiceLogic, RowTexts) {
    QVNasDeviceInfo d;
    d.dev_name = QStringLiteral("Home NAS");
    d.online = true;
    EXPECT_EQ(devicechoice::deviceRowText(d, false), "Home NAS    online");
    EXPECT_EQ(devicechoice::deviceRowText(d, true), "Home NAS    online    on this network");
    d.online = false;
    EXPECT_EQ(devicechoice::deviceRowText(d, false), "Home NAS    offline");
}
