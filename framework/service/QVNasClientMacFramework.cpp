/*
 * Runs the process-wide entry object of the SDK: one instance is built on first use, wired to
 * logging, two SDK push notifications and the network monitor, and then handed each caller's
 * delegate. A start passes the current broadcast address to the protocol manager, and its answer
 * sets the started flag that the service factories check before they make anything. Network
 * reports are compared with the stored status and address; a change is posted to observers, after
 * the running SDK has been given a new address where there is one. Pushes go straight from the
 * notification to whichever delegate is set at that moment.
 */
#include "service/QVNasClientMacFramework.h"

#include <QVariant>
#include <stdexcept>

#include "bridge/DeviceSdk.h"
#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "broker/QVNotifications.h"
#include "platform/Log.h"
#include "platform/NetIf.h"
#include "platform/Paths.h"
#include "platform/RollingLogFile.h"
#include "service/QVNasServiceAnswer.h"

namespace {

// Builds the answer for a command turned down here, without asking the SDK. It has the same shape
// as an SDK answer, so a completion handles both alike.
QVNasResponseInfoPtr refusal(int32_t command, const QString &message) {
    auto r = std::make_shared<QVNasResponseInfo>();
    r->clientCommand = command;
    r->responseCode = kQVNasResponseCodeNotAvailable;
    r->responseMessage = message;
    return r;
}

void setUpLoggingOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The console keeps its lines; the files roll weekly, 10 files and 10 MiB at most. The SDK's lines
        // (the device exchange) go into the same files, so that a log sent from the program holds them.
        static auto *const files =
            new plat::RollingLogFile(QVNasClientMacFramework::logFolder());  // never freed
        // `files` is static, so both sinks use it without capturing it, and the pointer stays
        // valid for lines logged as the process exits.
        plat::Log::setFileSink([](const QString &line) { files->write(line); });
        DeviceSdk::setLogFileSink([](const QString &line) { files->write(line); });
    });
}

}  // namespace

void QVNasClientMacFramework::setConsoleLevel(plat::LogLevel level) {
    plat::Log::setConsoleLevel(level);
    DeviceSdk::setLogConsoleLevel(level);
}

QString QVNasClientMacFramework::logFolder() {
    return plat::Paths::cacheLocation() + QStringLiteral("/Logs");
}

QVNasClientMacFramework &QVNasClientMacFramework::shareNasClientSdkManager(
    QVNasClientMacFrameworkDelegate *delegate) {
    // The static initialiser runs once even when several threads make the first call. Pushes that
    // arrive before the delegate is stored below find none and are dropped.
    static auto *const s = [] {
        auto *f = new QVNasClientMacFramework;  // never destroyed
        f->initService();
        return f;
    }();
    s->setDelegate(delegate);
    return *s;
}

QVNasClientMacFramework::~QVNasClientMacFramework() = default;

void QVNasClientMacFramework::initService() {
    setUpLoggingOnce();
    auto &center = plat::NotificationCenter::defaultCenter();
    m_usbToken = center.addObserver(QLatin1String(kNotif_QVAutoPushUsbBackupInfoListNotification), nullptr,
                                    [this](const plat::Notification &n) { qv_autoPushUsbBackupInfoList(n); });
    m_userStatusToken =
        center.addObserver(QLatin1String(kNotif_QVAutoPushUserStatusChangeNotification), nullptr,
                           [this](const plat::Notification &n) { qv_autoPushUserStatusChange(n); });
    m_context = std::make_unique<QObject>();
    auto &monitor = plat::NetworkMonitor::shared();
    // Registered before the monitor starts, so that its first report finds the handler. The
    // previous status is ignored because the handler compares with its own `m_netStatus`.
    monitor.addObserver(m_context.get(),
                        [this](plat::NetworkMonitor::Status current, plat::NetworkMonitor::Status) {
                            qvNasMacNetworkChanged(current);
                        });
    monitor.startNotifier();
    QVF_LOG_INFO(
        QStringLiteral("Internet reachability initialization complete. Reachability = %1. Flags = %2")
            .arg(monitor.isNetworkEnabled() ? 1 : 0)
            .arg(static_cast<int>(monitor.status()), 0, 16));
}

// ---- start and stop ----

void QVNasClientMacFramework::qvSdkStartService(QVNasCompletionBlock completion) {
    if (m_isStartService.load()) {
        if (completion) completion(refusal(1, QStringLiteral("sdk service does not allow repeated start")));
        return;
    }
    // Two starts before the first answer would run the service twice.
    if (m_isStarting.load()) {
        if (completion) completion(refusal(1, QStringLiteral("sdk service is starting")));
        return;
    }
    const std::optional<QString> gateway = plat::NetIf::current().broadcastAddress();
    // Only a reported loss of network refuses the start; status 0, no report yet, lets it go on.
    if (m_netStatus == 1) {
        if (completion)
            completion(
                refusal(1, QStringLiteral("No network detected. Please connect to network and try again")));
        return;
    }
    // With no address the start still goes ahead on loopback. A later network report with a real
    // address then differs from the stored one and is passed to the running SDK.
    const QString address = gateway && !gateway->isEmpty() ? *gateway : QStringLiteral("127.0.0.1");
    m_nowGatewayIp = address;
    QVF_LOG_INFO(QStringLiteral("start nas client sdk service"));
    // Set before the call, so that an answer arriving before it returns is not overwritten by a
    // late true.
    m_isStarting.store(true);
    QVNasPrivateInterfaceProtocol::defaultProtocolManager().qvNasStartServiceWithGatewayIp(
        address, [this, completion = std::move(completion)](const QVNasResponseInfoPtr &r) {
            // Stored before `m_isStarting` is cleared: in the other order both flags would be
            // false for a moment and a second start could slip through.
            m_isStartService.store(r && r->responseCode == 0);
            m_isStarting.store(false);
            if (completion) completion(r);
        });
}

void QVNasClientMacFramework::qvSdkStopService(QVNasCompletionBlock completion) {
    // A second stop while one is pending gets the same refusal as a stop without a start.
    if (!m_isStartService.load() || m_isStopping.load()) {
        if (completion)
            completion(
                refusal(2, QStringLiteral("service is not started, please use first 'qvSdkStartService:'")));
        return;
    }
    m_isStopping.store(true);
    QVNasPrivateInterfaceProtocol::defaultProtocolManager().qvNasStopServiceWithCompletion(
        [this, completion = std::move(completion)](const QVNasResponseInfoPtr &r) {
            // 0: the service context is gone; factories and a new start must see that.
            if (r && r->responseCode == 0) m_isStartService.store(false);
            // Cleared after any answer, so a stop that failed leaves the service started and can
            // be tried again.
            m_isStopping.store(false);
            if (completion) completion(r);
        });
}

void QVNasClientMacFramework::qvSdkGetVersion(QVNasCompletionBlock completion) {
    QVNasPrivateInterfaceProtocol::defaultProtocolManager().qvNasGetDeviceVersionWithCompletion(
        std::move(completion));
}

// ---- network ----

void QVNasClientMacFramework::qvNasMacNetworkChanged(plat::NetworkMonitor::Status status) {
    if (status == plat::NetworkMonitor::Status::Unknown) return;  // nothing known: nothing to report
    const int previous = m_netStatus;
    // A local network counts: the devices are on it.
    const int current = status == plat::NetworkMonitor::Status::Disconnected ? 1 : 3;
    const std::optional<QString> gateway = plat::NetIf::current().broadcastAddress();
    // False when either address is absent, so two missing addresses count as a change.
    const bool same = m_nowGatewayIp && gateway && *m_nowGatewayIp == *gateway;
    // Once a status is known, both it and the address must be unchanged to skip the report.
    // Example: 1 -> 3 with the same address goes on, and observers hear that the network is back.
    if (previous != 0 ? (same && previous == current) : same) return;
    QVF_LOG_INFO(QStringLiteral("network status %1 -> %2, gateway %3 -> %4")
                     .arg(previous)
                     .arg(current)
                     .arg(m_nowGatewayIp.value_or(QStringLiteral("(none)")),
                          gateway.value_or(QStringLiteral("(none)"))));
    m_netStatus = current;
    // The SDK is told only while it runs, the network is up and the address is new. Coming back to
    // the same address (1 -> 3) skips this and just posts.
    if (m_isStartService.load() && gateway && !gateway->isEmpty() && m_nowGatewayIp && !same &&
        current != 1) {
        m_nowGatewayIp = *gateway;
        // Observers are told after the SDK has answered, whatever the code, because device
        // connection services rescan the LAN on this notification and should do so after the
        // address was handed over.
        QVNasPrivateInterfaceProtocol::defaultProtocolManager().qvNasDynamicSetGatewayWithGatewayIp(
            *gateway, [this](const QVNasResponseInfoPtr &r) {
                QVF_LOG_INFO(QStringLiteral("gateway change: %1").arg(r ? r->responseCode : -1));
                postNetworkStatus();
            });
        return;
    }
    postNetworkStatus();
}

// Sends the status held when the post is made, which after a gateway change may be newer than the
// one that caused it.
void QVNasClientMacFramework::postNetworkStatus() {
    plat::NotificationCenter::defaultCenter().post(
        QLatin1String(kNotif_QVNasClientMacFrameworkNetworkStatusChange), QVariant::fromValue(m_netStatus));
}

// ---- pushes, on the SDK's threads ----

void QVNasClientMacFramework::qv_autoPushUsbBackupInfoList(const plat::Notification &n) {
    // The delegate is loaded once, so the null check and the call use the same pointer even if
    // another thread replaces it between them.
    if (QVNasClientMacFrameworkDelegate *d = delegate())
        d->qvNasClientUSBBackupInfoListChange(n.object.value<QList<QVNasUSBInfoPtr>>());
}

void QVNasClientMacFramework::qv_autoPushUserStatusChange(const plat::Notification &n) {
    if (QVNasClientMacFrameworkDelegate *d = delegate())
        d->qvNasClientUserStatusChangedListen(static_cast<int32_t>(n.object.toLongLong()));
}

// ---- factories ----

void QVNasClientMacFramework::noStartServiceThrow() {
    throw std::logic_error("service is not started, please use first qvSdkStartService:.");
}

QVNasAccountServicePtr QVNasClientMacFramework::createAccountService() {
    if (!isStartService()) noStartServiceThrow();
    // The list shares ownership, so the service lives on after the caller drops its pointer.
    return keep(m_qvNasAccountServicList, std::make_shared<QVNasAccountService>());
}
QVNasUserServicePtr QVNasClientMacFramework::createUserServiceByAccessToken(const QString &accessToken) {
    if (!isStartService()) noStartServiceThrow();
    return keep(m_qvNasUserServiceList, std::make_shared<QVNasUserService>(accessToken));
}
QVNasDeviceConnectServicePtr QVNasClientMacFramework::createDeviceConnectServiceByUserService(
    const QVNasUserServicePtr &userService, const QString &bcCode) {
    if (!isStartService()) noStartServiceThrow();
    // The constructor already starts a LAN scan and makes this service the receiver of tunnel
    // events in place of the one made before it. The code set next is looked up in the cloud when
    // a connect finds no device record.
    auto s = std::make_shared<QVNasDeviceConnectService>(userService);
    s->setDeviceBc(bcCode);
    return keep(m_qvNasDeviceConnectServiceList, s);
}
QVNasDeviceConnectServicePtr QVNasClientMacFramework::createDeviceConnectServiceByUserService(
    const QVNasUserServicePtr &userService, const QVNasDeviceInfoPtr &deviceInfo) {
    if (!isStartService()) noStartServiceThrow();
    auto s = std::make_shared<QVNasDeviceConnectService>(userService);
    // With a record set, a connect skips the cloud look-up by code and goes straight to trying the
    // device.
    s->setDeviceInfo(deviceInfo);
    return keep(m_qvNasDeviceConnectServiceList, s);
}
