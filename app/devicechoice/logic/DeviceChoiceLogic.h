// The device choice's rules without widgets: the bound list as shown, what a connect's completion code
// leads to, and the text of each device row.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <cstdint>

#include "model/QVNasDeviceInfo.h"
#include "session/QVModuleCompletion.h"

namespace devicechoice {

// What the panels ask of the window, by the number they pass.
enum Operate : int {
    OperateReloadBound = 0,
    OperateLocalList = 1,
    OperateNotReady = 2,
    OperateUpdateInfo = 3,
    OperateSwitchAccount = 4,
    OperateLoadingOn = 5,
    OperateLoadingOff = 6,
    OperateUpgradeRemind = 7,
    OperateUpdateDatabase = 8,
    OperateUnreachable = 9,  // the connect error view: the device cannot be reached
    OperateUidRefused = 10,  // the connect error view: the P2P servers do not know the device
};

// The views, one at a time.
enum ShowStatus : int64_t {
    StatusLoading = 0,
    StatusNoBindDevice = 1,
    StatusBoundDevices = 2,
    StatusLocalDevices = 3,
    StatusConnectError = 4,
    StatusUpdateInfo = 5,
};

// The reply's devices, online ones first; reply order kept within each group. Entries without an id are
// dropped: nothing could connect to them.
QList<QVNasDeviceInfoPtr> boundDevicesFromReply(const QVariant &responseData);

// A connect started from the bound list: kDeviceReady goes on to the firmware check, kFirmwareUpdateRequired
// to the update information, anything else to the connect error view.
enum class BoundConnectNext { FirmwareCheck, UpdateInformation, ConnectError };
BoundConnectNext boundConnectNext(QVModuleCompletionCode code);

// A connect started from the local-network list (the device is bound on the way): kConnectedWithoutLogin
// binds, kDeviceReady opens the main window, kBindFailed is a failed login (a prompt), the device states that
// need the user's attention show the connect error view with their text (`operate`); anything else says the
// connect failed and keeps the list.
struct LocalConnectNext {
    enum Kind { Bind, MainWindow, LoginFailed, ErrorView, Failed } kind = Failed;
    int operate = -1;  // for ErrorView: OperateNotReady, OperateUpgradeRemind or OperateUpdateDatabase
    bool operator==(const LocalConnectNext &) const = default;
};
LocalConnectNext localConnectNext(QVModuleCompletionCode code);

// "NAME    online" or "NAME    offline", with "    on this network" for a device found on the local network.
QString deviceRowText(const QVNasDeviceInfo &device, bool onLocalNetwork);

}  // namespace devicechoice
