/*
 * Turns a device reply, connect completion codes and device data into plain values that a window
 * can act on. The functions keep no state and do not call each other, so they can be used in any
 * order. The two connect functions read the same codes by different rules, so a change to one does
 * not carry over to the other.
 */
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
        // A missing flag converts to false, so such a device is listed as offline.
        dev->online = m.value(QStringLiteral("online")).toBool();
        if (dev->device_id.isEmpty()) continue;
        (dev->online ? online : offline).append(dev);
    }
    return online + offline;
}

BoundConnectNext boundConnectNext(QVModuleCompletionCode code) {
    if (code == QVModuleCompletion::kDeviceReady) return BoundConnectNext::FirmwareCheck;
    if (code == QVModuleCompletion::kFirmwareUpdateRequired) return BoundConnectNext::UpdateInformation;
    return BoundConnectNext::ConnectError;
}

LocalConnectNext localConnectNext(QVModuleCompletionCode code) {
    // Unlike in boundConnectNext, kFirmwareUpdateRequired has no case here and ends in Failed.
    switch (code) {
        case QVModuleCompletion::kDeviceReady:
            return {LocalConnectNext::MainWindow, -1};
        case QVModuleCompletion::kConnectedWithoutLogin:
            return {LocalConnectNext::Bind, -1};
        case QVModuleCompletion::kBindFailed:
            return {LocalConnectNext::LoginFailed, -1};
        // These five states share one operate number, so the result no longer tells them apart.
        case QVModuleCompletion::kDeviceSyncing:
        case QVModuleCompletion::kDeviceInitialising:
        case QVModuleCompletion::kDeviceExpanding:
        case QVModuleCompletion::kDeviceNotReady2001:
        case QVModuleCompletion::kDeviceNotReady3000:
            return {LocalConnectNext::ErrorView, OperateNotReady};
        case QVModuleCompletion::kDeviceUpdatingFirmware:
            return {LocalConnectNext::ErrorView, OperateUpgradeRemind};
        case QVModuleCompletion::kDeviceUpdatingDatabase:
            return {LocalConnectNext::ErrorView, OperateUpdateDatabase};
        default:
            return {LocalConnectNext::Failed, -1};
    }
}

QString deviceRowText(const QVNasDeviceInfo &device, bool onLocalNetwork) {
    // Both values go into one arg() call, so a device name that itself contains "%2" is shown as
    // it is; chained calls would replace it with the status.
    QString text =
        QStringLiteral("%1    %2")
            .arg(device.dev_name, device.online ? QStringLiteral("online") : QStringLiteral("offline"));
    if (onLocalNetwork) text += QStringLiteral("    on this network");
    return text;
}

}  // namespace devicechoice
