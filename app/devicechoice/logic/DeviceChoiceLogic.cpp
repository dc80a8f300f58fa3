#include "devicechoice/logic/DeviceChoiceLogic.h"

#include <QVariantMap>

namespace devicechoice {

QList<QVNasDeviceInfoPtr> boundDevicesFromReply(const QVariant &responseData) {
    QList<QVNasDeviceInfoPtr> online;
    QList<QVNasDeviceInfoPtr> offline;
    for (const QVariant &entry : responseData.toList()) {
        const QVariantMap m = entry.toMap();
        auto dev = std::make_shared<QVNasDeviceInfo>();
        dev->device_id = m.value(QStringLiteral("deviceId")).toString();
        dev->device_type = m.value(QStringLiteral("deviceType")).toString();
        dev->dev_name = m.value(QStringLiteral("deviceName")).toString();
        dev->online = m.value(QStringLiteral("online")).toBool();
        if (dev->device_id.isEmpty()) continue;
        (dev->online ? online : offline).append(dev);
    }
    return online + offline;
}

BoundConnectNext boundConnectNext(uint64_t code) {
    if (code == 0) return BoundConnectNext::FirmwareCheck;
    if (code == 14) return BoundConnectNext::UpdateInformation;
    return BoundConnectNext::ConnectError;
}

LocalConnectNext localConnectNext(uint64_t code) {
    switch (code) {
        case 0:
            return {LocalConnectNext::MainWindow, -1};
        case 1:
            return {LocalConnectNext::Bind, -1};
        case 4:
            return {LocalConnectNext::LoginFailed, -1};
        case 15:
        case 16:
        case 17:
        case 22:
        case 23:
            return {LocalConnectNext::ErrorView, OperateNotReady};
        case 20:
            return {LocalConnectNext::ErrorView, OperateUpgradeRemind};
        case 21:
            return {LocalConnectNext::ErrorView, OperateUpdateDatabase};
        default:
            return {LocalConnectNext::Failed, -1};
    }
}

QString deviceRowText(const QVNasDeviceInfo &device, bool onLocalNetwork) {
    QString text =
        QStringLiteral("%1    %2")
            .arg(device.dev_name, device.online ? QStringLiteral("online") : QStringLiteral("offline"));
    if (onLocalNetwork) text += QStringLiteral("    on this network");
    return text;
}

}  // namespace devicechoice
