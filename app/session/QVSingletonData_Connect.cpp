// The device connect and login: connect, status, bind, authorisation code, device login, the device's
// users; reconnect; log-out, disconnect and stop. Every failure ends in a code for the waiting window.
#include <QPointer>

#include "QVNotifications.h"
#include "model/QVNasDeviceUserInfo.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NetworkMonitor.h"
#include "platform/NotificationCenter.h"
#include "session/QVAccessData.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVReplyData.h"
#include "tools/QVResultCodes.h"

#define QVS_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)
#define QVS_LOG_ERROR(msg) PLAT_LOG(::plat::LogLevel::Error, "QV_APP", msg)

namespace {

QVSingletonInterfaceManage &locator() {
    return QVSingletonInterfaceManage::sharedManager();
}

QVNasDeviceConnectServicePtr connectService() {
    return locator().qvNasDeviceConnectService();
}

QString tr(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

}  // namespace

// Makes the device current and, when the connection holds a different record with the same
// device_id, copies that record's address into it. An empty address is not copied, so a known one
// is not wiped out.
void QVSingletonData::setConnectedDevice(const QVNasDeviceInfoPtr &device) {
    m_currentDeviceInfo = device;
    const QVNasDeviceInfoPtr c = connectService()->deviceInfo();
    if (device && c && c != device && c->device_id == device->device_id && !c->ip.isEmpty())
        device->ip = c->ip;
}

// Starts a connect whose outcome arrives through the three listener callbacks. isAutoLogin travels
// inside the success callback and decides there whether the flow goes on to the login.
void QVSingletonData::qvStartConnectDevice(const QVNasDeviceInfoPtr &device, bool isAutoLogin) {
    // Cleared for each attempt, so that an earlier unreachable result does not colour this one.
    m_lastConnectUnreachable = false;
    QVNasDeviceConnectServicePtr c = connectService();
    // The listener and the device are set before the connect starts, so that its outcome finds
    // both in place.
    c->qvNasSetDeviceWithListener(
        [this, isAutoLogin] { qvConnectDeviceFinishIsAutoLogin(isAutoLogin); },
        [this](int64_t type, const QString &message) { qvConnectDeviceFail(type, message); },
        [this] { qvNasReconnectDevice(); });
    c->setDeviceInfo(device);
    c->qvNasConnect();
}

// With isAutoLogin the chain goes on: status, authorisation code, login, device users, and ends in
// code 0 or a failure code. Without it the waiting window gets code 1 at once and no login is
// started.
void QVSingletonData::qvConnectDeviceFinishIsAutoLogin(bool isAutoLogin) {
    const QVNasDeviceInfoPtr d = connectService()->deviceInfo();
    if (d) currentDevicePublicNetIp = d->ip;
    // The connection may have taken a record of its own (the LAN entry, the tunnel's): the current device
    // takes its address, which stream addresses and device requests are built on.
    if (d && m_currentDeviceInfo && m_currentDeviceInfo != d) m_currentDeviceInfo->ip = d->ip;
    if (isAutoLogin) {
        // Remembers what to do once the device reports status 0: 1 goes on to the login, 2 to the
        // binding. The status answer itself does not tell who asked, so this must be set before
        // the request.
        m_getDeviceStatusCommand = 1;
        qvNasGetDeviceNowStatus();
    } else {
        deliverModuleCompletionCode(1);
    }
}

// Turns a failure type into an optional message box and a completion code. Type 5 gives code 6
// without a box, type 2 gives a box and code 3, and a type outside the table, say 8, gives the
// general login failure text with "code=8" and code 3.
void QVSingletonData::qvConnectDeviceFail(int64_t failType, const QString &) {
    QVPrivateTools::hideLoadBoxWithShowText(QString());
    struct Row {
        int64_t type;
        const char *message;  // a key; null: no message box
        QVModuleCompletionCode code;
    };
    static const Row kRows[] = {
        {1, nullptr, 9},
        {2, "QV_Connect_Fail_Parameter", 3},
        {3, "QV_Connect_Fail_Device_Info", 3},
        {4, "QV_Connect_Fail_P2P_Info", 3},
        {5, nullptr, 6},
        {6, "QV_Connect_Fail_Disconnecting", 3},
        // Unreachable: the waiting window says so in its own words (the device choice's explanation and
        // its OK, the reconnect's end); a box of its own would lie over them.
        {7, nullptr, 3},
    };
    // Set before the code is delivered, so that whoever receives the code can already tell an
    // unreachable device from another failure.
    m_lastConnectUnreachable = failType == 5 || failType == 7;
    for (const Row &r : kRows) {
        if (r.type != failType) continue;
        if (r.message != nullptr) QVPrivateTools::showPromptBox(tr(r.message));
        deliverModuleCompletionCode(r.code);
        return;
    }
    QVPrivateTools::showPromptBox(
        QStringLiteral("%1 code=%2").arg(tr("QV_Login_Private_Fail")).arg(failType));
    deliverModuleCompletionCode(3);
}

// Runs the whole connect and login again for the current device after the connection was lost. It
// does nothing without a current device or while the connection still stands.
void QVSingletonData::qvNasReconnectDevice() {
    if (!m_currentDeviceInfo) return;
    if (connectService()->isConnected()) {
        QVS_LOG_INFO(QStringLiteral("reconnect: still connected, nothing to do"));
        return;
    }
    // The flag stays set through the asynchronous chain until reconnectFinish clears it, so
    // repeated calls in between are dropped.
    if (m_isStartReconnect) return;  // one at a time
    m_isStartReconnect = true;
    restoreFileBrowser();
    if (netWorkStyle != 1 && plat::NetworkMonitor::shared().isNetworkEnabled()) {
        QObject *view = m_reconnectBoxView ? m_reconnectBoxView() : nullptr;
        QVPrivateTools::showLoadBoxWithShowText(tr("QV_Remind_Network_Change"), view);
        // Its own callback: a window waiting in the slot keeps its handler.
        m_reconnectCompletion = [this](QVModuleCompletionCode code) { reconnectFinish(code); };
        // Auto login is passed as true because a reconnect must also renew the login and the
        // device token, not just the connection. The completion is set first so that an early
        // failure reaches it too.
        qvStartConnectDevice(m_currentDeviceInfo, true);
    } else {
        // No attempt was started, so no completion will come to clear the flag; left set, it would
        // block each later reconnect.
        m_isStartReconnect = false;
        QVS_LOG_INFO(QStringLiteral("reconnect: no network"));
    }
}

// Ends a reconnect on success and failure alike: code 0 closes the load box silently, any other
// code closes it with the failure text. The address is taken over again because the connection may
// now use another one.
void QVSingletonData::reconnectFinish(QVModuleCompletionCode code) {
    QVPrivateTools::hideLoadBoxWithShowText(code != 0 ? tr("QV_Reconnect_Failed") : QString());
    const QVNasDeviceInfoPtr d = connectService()->deviceInfo();
    if (m_currentDeviceInfo && d) m_currentDeviceInfo->ip = d->ip;
    m_reconnectCompletion = nullptr;
    m_isStartReconnect = false;
}

// Asks the device for its status; the answer decides the next step of a login or a binding, as
// m_getDeviceStatusCommand says. A missing reply is logged as -1 and ends in code 3 like a refused
// one.
void QVSingletonData::qvNasGetDeviceNowStatus() {
    const QDateTime start = plat::Clock::now();
    connectService()->getDeviceStatus([this, start](const QVNasResponseInfoPtr &r) {
        QVS_LOG_INFO(QStringLiteral("device status request: %1 s").arg(processCodeTimeConsuming(start)));
        if (!r || r->responseCode != 0) {
            QVS_LOG_ERROR(QStringLiteral("device status failed: %1").arg(r ? r->responseCode : -1));
            deliverModuleCompletionCode(3);
            return;
        }
        processNowDeviceStatus(qvReplyData<QVNasDeviceStatusInfoPtr>(r));
    });
}

// Status 0 lets the flow go on; each other status stops it and is translated into a code for the
// waiting window. For example, 3001 and 3002 both become 16, while 3005 and 3006 become 17.
void QVSingletonData::processNowDeviceStatus(const QVNasDeviceStatusInfoPtr &status) {
    if (!status) {
        QVS_LOG_ERROR(QStringLiteral("device status: no status in the answer"));
        deliverModuleCompletionCode(3);
        return;
    }
    switch (status->deviceStatus) {
        case 0:
            invalidModuleFinish(true);
            return;
        case 1000:
            // Stored before code 14 goes out, so that the receiver of the code finds the details
            // there. The pointer is null if the message holds another type.
            qvDeviceOtaInfo = status->deviceStatusMessage.value<QVNasDeviceOtaInfoPtr>();
            deliverModuleCompletionCode(14);
            return;
        case 1001:
            deliverModuleCompletionCode(20);
            return;
        case 2000:
            deliverModuleCompletionCode(21);
            return;
        case 2001:
            deliverModuleCompletionCode(22);
            return;
        case 3000:
            deliverModuleCompletionCode(23);
            return;
        case 3001:
        case 3002:
            deliverModuleCompletionCode(16);
            return;
        case 3003:
        case 3004:
            deliverModuleCompletionCode(15);
            return;
        case 3005:
        case 3006:
            deliverModuleCompletionCode(17);
            return;
        default:
            // A status we do not know: the waiting window must not wait for ever.
            QVS_LOG_ERROR(QStringLiteral("device status %1 unknown").arg(status->deviceStatus));
            deliverModuleCompletionCode(3);
            return;
    }
}

// With ok it resumes the flow that asked for the status: command 2 binds the remembered device,
// command 1 starts the login. Without ok it closes the load box with a message and ends in code 3.
void QVSingletonData::invalidModuleFinish(bool ok) {
    if (!ok) {
        QVPrivateTools::hideLoadBoxWithShowText(tr("QV_Initialize_Remind_Format_Fail"));
        deliverModuleCompletionCode(3);
        return;
    }
    if (m_getDeviceStatusCommand == 2) {
        serviceBindDevice(m_haveBindDeviceInfo);
    } else if (m_getDeviceStatusCommand == 1) {
        qvNasStartLoginDevice();
    }
}

// Entry to the binding: the status is checked first, and only status 0 leads on to
// serviceBindDevice. The device is kept in a member because the status answer does not carry it,
// and the recheck flag is cleared so that each new binding has its one recheck.
void QVSingletonData::serviceBindFirstGetDeviceStatus(const QVNasDeviceInfoPtr &device) {
    m_haveBindDeviceInfo = device;
    m_getDeviceStatusCommand = 2;
    m_bindRecheckDone = false;
    qvNasGetDeviceNowStatus();
}

// Sends the bind request; a null device ends in code 4 without one. Also reached a second time,
// with the same device, after a disk recheck.
void QVSingletonData::serviceBindDevice(const QVNasDeviceInfoPtr &device) {
    if (!device) {
        deliverModuleCompletionCode(4);
        return;
    }
    // A record with the same device_id is kept as it is; only another device replaces it.
    if (!m_haveBindDeviceInfo || m_haveBindDeviceInfo->device_id != device->device_id)
        m_haveBindDeviceInfo = device;
    if (userInfo) userInfo->setBindDeviceId(device->device_id);
    const QDateTime start = plat::Clock::now();
    connectService()->qvNasBindDevice(device, [this, start](const QVNasResponseInfoPtr &r) {
        QVS_LOG_INFO(QStringLiteral("bind request: %1 s").arg(processCodeTimeConsuming(start)));
        // A missing reply becomes -1, which falls through to the general failure below.
        serviceBindDeviceFinish(r ? r->responseCode : -1);
    });
}

void QVSingletonData::serviceBindDeviceFinish(int64_t code) {
    // Both codes count as bound, and the flow continues with a connect and automatic login to the
    // device.
    if (code == 0 || code == 220011) {
        // A local pointer keeps the record alive and unchanged for the connect, while the member
        // is cleared so that no finished binding lingers.
        const QVNasDeviceInfoPtr d = m_haveBindDeviceInfo;
        m_bindRecheckDone = false;
        qvStartConnectDevice(d, true);
        m_haveBindDeviceInfo.reset();
        return;
    }
    if (code == kQVDiskNotReadyCode && !m_bindRecheckDone) {
        // The disk wants initialising: look at the status once more; a second 120002 ends the binding.
        m_bindRecheckDone = true;
        // m_haveBindDeviceInfo is deliberately left set here: status 0 leads back to
        // serviceBindDevice with it. Any other status ends the binding with its own code, for
        // example 1000 with 14.
        m_getDeviceStatusCommand = 2;
        qvNasGetDeviceNowStatus();
        return;
    }
    // The disk code has a text of its own; the other failures share the general one. Both end in
    // code 4, after the binding state is cleared for a later try.
    QVPrivateTools::showPromptBox(code == kQVDiskNotReadyCode ? QVPrivateTools::getErrorMessage(code)
                                                              : tr("QV_SetUI_Failed_Operation"));
    m_bindRecheckDone = false;
    m_haveBindDeviceInfo.reset();
    deliverModuleCompletionCode(4);
}

void QVSingletonData::qvNasStartLoginDevice() {
    qvNasGetDeviceAuthCode();
}

// Asks the connected device for the authorisation code with which the login is made. A missing
// reply is passed on as -1 with empty data.
void QVSingletonData::qvNasGetDeviceAuthCode() {
    const QDateTime start = plat::Clock::now();
    connectService()->qvNasGetDeviceAuthCode([this, start](const QVNasResponseInfoPtr &r) {
        QVS_LOG_INFO(QStringLiteral("auth code request: %1 s").arg(processCodeTimeConsuming(start)));
        qvNasGetDeviceAuthCodeFinish(r ? r->responseCode : -1, r ? r->responseData : QVariant());
    });
}

// Stores the code and then starts the login. The order matters, because
// qvStartLoginDeviceByAuthCode takes the code from userInfo and not from an argument.
void QVSingletonData::qvNasGetDeviceAuthCodeFinish(int64_t responseCode, const QVariant &data) {
    const QString code = data.toMap().value(QStringLiteral("auth_code")).toString();
    if (responseCode != 0 || code.isEmpty()) {
        // An empty code would log in for nothing and name the transfer database ".db".
        QVS_LOG_ERROR(QStringLiteral("auth code request failed: %1").arg(responseCode));
        deliverModuleCompletionCode(3);
        return;
    }
    // Without a user record the code would have nowhere to go and the login would be sent with an
    // empty one.
    if (!userInfo) userInfo = std::make_shared<QVUserInfo>();
    userInfo->setAuthorizationCode(code);
    // The user record goes to storage only when automatic login is switched on; otherwise the code
    // stays in memory.
    if (QVAccessData::getIsAutoLoginService()) QVAccessData::saveServiceUserInfo(userInfo);
    if (m_currentDeviceInfo) m_currentDeviceInfo->device_authCode = code;
    qvStartLoginDeviceByAuthCode();
}

// Logs in with the stored code. The listener is set before the request so that its outcome is not
// missed, and both callbacks carry the start time for the log.
void QVSingletonData::qvStartLoginDeviceByAuthCode() {
    const QDateTime start = plat::Clock::now();
    QVNasDeviceUserServicePtr users = locator().qvNasDeviceUserService();
    users->qvNasSetLoginDeviceListener(
        [this, start](int64_t token) {
            QVS_LOG_INFO(QStringLiteral("device login: %1 s").arg(processCodeTimeConsuming(start)));
            qvNasLoginDeviceFinish(token);
        },
        [this, start](int64_t type) {
            QVS_LOG_INFO(QStringLiteral("device login failed: %1 s").arg(processCodeTimeConsuming(start)));
            qvNasLoginDeviceFail(type);
        });
    // The address comes from the connection's own record, since that is the one the connection
    // really uses.
    const QVNasDeviceInfoPtr d = connectService()->deviceInfo();
    users->qvNasLoginDeviceWithIp(d ? d->ip : QString(),
                                  userInfo ? userInfo->authorizationCode() : QString());
}

// The login alone does not finish the flow: the token is kept on the current device, and the list
// of users must still supply the private user id. The progress moves from 80 here to 88 at the
// request and 93 at its answer.
void QVSingletonData::qvNasLoginDeviceFinish(int64_t deviceToken) {
    setAutoLoginModuleProgress(80);
    isConnectDevice = true;
    if (m_currentDeviceInfo) m_currentDeviceInfo->device_token = deviceToken;
    qvGetDeviceUserInfoList();
}

void QVSingletonData::qvNasLoginDeviceFail(int64_t failType) {
    isConnectDevice = false;
    // Type 3 goes back to the status, so the device's state can give the waiting window a more
    // exact code than 3. The command is set to 1 because the last one may have been a binding.
    if (failType == 3) {
        m_getDeviceStatusCommand = 1;
        qvNasGetDeviceNowStatus();
        return;
    }
    // For other types the connection is dropped first; the box and code 3 follow in the callback,
    // whatever the device answers.
    connectService()->qvNasDisconectDevice([this, failType](const QVNasResponseInfoPtr &) {
        QVPrivateTools::showPromptBox(
            QStringLiteral("%1 : %2").arg(tr("QV_Login_Private_Fail")).arg(failType));
        deliverModuleCompletionCode(3);
    });
}

void QVSingletonData::qvGetDeviceUserInfoList() {
    setAutoLoginModuleProgress(88);
    const QDateTime start = plat::Clock::now();
    locator().qvNasDeviceUserService()->qvNasGetDeviceUserInfoList(
        [this, start](const QVNasResponseInfoPtr &r) {
            QVS_LOG_INFO(QStringLiteral("device users request: %1 s").arg(processCodeTimeConsuming(start)));
            qvGetDeviceUserInfoListFinish(r ? r->responseCode : -1, r ? r->responseData : QVariant());
        });
}

// Picks the public and private user ids out of the device's list, then ends the login. Data of
// another type yields an empty list, which ends in code 3 as a list without a private user does.
void QVSingletonData::qvGetDeviceUserInfoListFinish(int64_t responseCode, const QVariant &list) {
    setAutoLoginModuleProgress(93);
    const auto users = list.value<QList<QVNasDeviceUserInfoPtr>>();
    if (responseCode != 0) {
        QVS_LOG_ERROR(QStringLiteral("device users request failed: %1").arg(responseCode));
        deliverModuleCompletionCode(3);
        return;
    }
    // The public space is the user named "public". The private one is the signed-in user's own: the entry
    // named as the account (its phone number, then its nickname); without such an entry, the first
    // non-public user in the device's order.
    std::optional<int64_t> publicId;
    // Example: the list is public (1), guest (2), 13800000000 (3) and the account's userName is
    // 13800000000. firstPrivate is 2, ownPrivate is 3, and 3 is chosen; without the last entry it
    // would be 2.
    QVNasDeviceUserInfoPtr firstPrivate, ownPrivate;
    const QString phone = userInfo ? userInfo->userName : QString();
    const QString nick = userInfo ? userInfo->nickName : QString();
    for (const QVNasDeviceUserInfoPtr &u : users) {
        if (!u) continue;
        QVS_LOG_INFO(QString::asprintf("QVNasDeviceUserInfo : %s - %lld", qPrintable(u->nick_name),
                                       static_cast<long long>(u->user_id)));
        if (u->nick_name == QLatin1String("public")) {
            publicId = u->user_id;
            continue;
        }
        if (!firstPrivate) firstPrivate = u;
        // Empty account names are left out of the comparison, or a device user without a name
        // would pass for the signed-in one.
        if (!ownPrivate &&
            ((!phone.isEmpty() && u->nick_name == phone) || (!nick.isEmpty() && u->nick_name == nick)))
            ownPrivate = u;
    }
    const QVNasDeviceUserInfoPtr chosen = ownPrivate ? ownPrivate : firstPrivate;
    if (!chosen) {
        QVS_LOG_ERROR(QStringLiteral("device users: no private user"));
        deliverModuleCompletionCode(3);
        return;
    }
    // A missing public user is no failure: publicUserId keeps its value and the login goes on.
    if (publicId) publicUserId = *publicId;
    privateUserId = chosen->user_id;
    singletonProcessFinish();
}

// The end of a successful login. Code 0 goes out before the deviceReady hook runs, and both ids
// are set by then.
void QVSingletonData::singletonProcessFinish() {
    deliverModuleCompletionCode(0);
    if (m_featureHooks.deviceReady) m_featureHooks.deviceReady();
}

// Passes the devices that can be bound to the completion. The callback uses nothing of this
// object, and without a completion the answer is just logged.
void QVSingletonData::singletonGetDeviceInfoList(
    std::function<void(const QList<QVNasDeviceInfoPtr> &)> completion) {
    const QDateTime start = plat::Clock::now();
    locator().qvNasUserService()->qvNasGetCanBindDeviceList(
        [start, completion](const QVNasResponseInfoPtr &r) {
            QVS_LOG_INFO(QStringLiteral("LAN devices request: %1 s").arg(processCodeTimeConsuming(start)));
            if (!completion) return;
            const auto list = qvReplyDataAnyCode<QList<QVNasDeviceInfoPtr>>(r);
            completion(list);
        });
}

// Ends the device session in order: hidden space if unlocked, device log-out, disconnect. Each
// step waits for the previous answer but goes on whatever its code, so a failed log-out still
// leads to the disconnect.
void QVSingletonData::singletonLogoutDevice(std::function<void(bool)> completion) {
    auto logoutDevice = [this, completion] {
        locator().qvNasDeviceUserService()->qvNasLogoutDevice(
            [this, completion](const QVNasResponseInfoPtr &r) {
                QVS_LOG_INFO(QStringLiteral("QV_LogoutDevice %1").arg(r ? r->responseCode : -1));
                singletonDisconnectDevice(completion);
            });
    };
    // With no hidden space open, the chain starts directly at the device log-out.
    if (!isLoginHideSpace) return logoutDevice();
    // An unlocked hidden space is locked on the device before its session ends.
    isLoginHideSpace = false;
    qvHiddenSpaceInfo.reset();
    // The lambda is captured by copy, because the local one is gone by the time the answer
    // arrives.
    locator().qVNasStorageService()->qvNasLogoutHideSpace([logoutDevice](const QVNasResponseInfoPtr &r) {
        QVS_LOG_INFO(QStringLiteral("Hidden space logout %1").arg(r ? r->responseCode : -1));
        logoutDevice();
    });
}

// Last step of the log-out, and usable on its own. The local state is cleared and the deviceGone
// hook runs before the request is sent, so the features are told without waiting for the device.
void QVSingletonData::singletonDisconnectDevice(std::function<void(bool)> completion) {
    isConnectDevice = false;
    // Nothing of the hidden space outlives the device session, whoever is listening.
    isLoginHideSpace = false;
    qvHiddenSpaceInfo.reset();
    if (m_featureHooks.deviceGone) m_featureHooks.deviceGone();
    connectService()->qvNasDisconectDevice([completion](const QVNasResponseInfoPtr &r) {
        QVS_LOG_INFO(QStringLiteral("Disconnect Device : %1").arg(r ? r->responseCode : -1));
        // Posted before the completion and regardless of the reply: for the app the user is logged
        // out even if the device did not confirm it.
        plat::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotif_com_qvNas_UserLogout));
        if (completion) completion(true);
    });
}

// Stops the SDK service. isStartSDKService is cleared only on code 0, so after a failed stop the
// service still counts as running; the completion gets true either way and so means finished, not
// succeeded.
void QVSingletonData::singletonStopService(std::function<void(bool)> completion) {
    isConnectDevice = false;
    locator().zeDuzUdurivOVU().qvSdkStopService([this, completion](const QVNasResponseInfoPtr &r) {
        QVS_LOG_INFO(QStringLiteral("StopService : %1").arg(r ? r->responseCode : -1));
        if (r && r->responseCode == 0) isStartSDKService = false;
        if (completion) completion(true);
    });
}
