#include "shell/ShellServices.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <memory>
#include <optional>

#include "QVNotifications.h"
#include "model/QVNasResponseInfo.h"
#include "photos/logic/QVNasImageDownLibrary.h"
#include "platform/NotificationCenter.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "transfers/logic/QVOperateTransportManage.h"

namespace {

constexpr int kLocalScanShowMs = 500;

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

// The login window signs in by itself; it opens the device choice through the delegate.
void wireLogin(AppDelegate *delegate, QVLoginWindowController *w) {
    QPointer<AppDelegate> d(delegate);
    w->contentViewController()->showWindowType = [d](uint64_t type) {
        if (d) d->setShowWindowType(type);
    };
}

void wireDeviceChoice(AppDelegate *delegate, QVDeviceChoiceWindowController *w) {
    QPointer<QVDeviceChoiceViewController> vc(w->contentViewController());
    QPointer<AppDelegate> d(delegate);
    // The connection service starts its scan of the local network now, so that a connect finds the device
    // there rather than going through the tunnel; the rows say which devices it has found.
    QVNasDeviceConnectServicePtr connection =
        QVSingletonInterfaceManage::sharedManager().qvNasDeviceConnectService();
    // The devices found so far are rows at once, while the account's list is on its way.
    auto *scan = new QTimer(vc);
    // The LAN line follows the connection's word on discovery's port as it changes (a search of the
    // window's own says it in between).
    auto portHeld = std::make_shared<std::optional<bool>>();
    const auto show = [vc, connection, portHeld] {
        if (!vc) return;
        vc->setLocalDevices(connection->localDeviceList());
        const bool held = connection->discoveryPortHeld();
        if (*portHeld != held) vc->setDiscoveryPortHeld(held);
        *portHeld = held;
    };
    QObject::connect(scan, &QTimer::timeout, vc, show);
    scan->start(kLocalScanShowMs);
    show();
    vc->showWindowType = [d](uint64_t type) {
        if (d) d->setShowWindowType(type);
    };
}

// The main window reaches its services itself; the reconnect shows its box over it, under the bar that
// says the device is not connected (whose Try now and Device list answer while the box is up). While it is
// open on the device a failed reconnect is tried again; once it goes (the device list, the sign-in), no more.
void wireMain(AppDelegate *delegate, QVMainWindowController *w) {
    QPointer<AppDelegate> d(delegate);
    session().setReconnectBoxView([d]() -> QObject * {
        return d && d->mainWindow() ? d->mainWindow()->contentViewController()->belowReconnectNotice()
                                    : nullptr;
    });
    session().setReconnectRetries(true);
    QObject::connect(w, &QObject::destroyed, [] { session().setReconnectRetries(false); });
}

}  // namespace

void wireShellWindow(AppDelegate *delegate, QWidget *window, uint64_t type) {
    switch (type) {
        case QVShowWindowTypeLogin:
            if (auto *w = qobject_cast<QVLoginWindowController *>(window)) wireLogin(delegate, w);
            break;
        case QVShowWindowTypeDeviceChoice:
            if (auto *w = qobject_cast<QVDeviceChoiceWindowController *>(window))
                wireDeviceChoice(delegate, w);
            break;
        case QVShowWindowTypeMain:
            if (auto *w = qobject_cast<QVMainWindowController *>(window)) wireMain(delegate, w);
            break;
        default:
            break;
    }
}

AppDelegateServices programServices(AppDelegate **delegate) {
    // A device session starts the transfer queue; the hidden space's cached pictures go with it.
    session().setFeatureHooks({
        .deviceReady = [] { QVOperateTransportManage::shareTransportInstance().startAllTransportTask(); },
        .deviceGone = &QVNasImageDownLibrary::purgeHiddenSpaceCache,
    });
    AppDelegateServices s;
    s.startService = [](QVCodeBlock done) {
        QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().qvSdkStartService(
            [done](const QVNasResponseInfoPtr &r) {
                if (done) done(r ? r->responseCode : -1);
            });
    };
    s.stopService = [](QVCodeBlock done) {
        // A service that never started has nothing to stop (its stop would be refused).
        if (!QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService()) {
            if (done) done(0);
            return;
        }
        session().singletonStopService([done](bool stopped) {
            if (done) done(stopped ? 0 : -1);
        });
    };
    s.disconnectDevice = [](QVCodeBlock done) {
        // Without a running service there is no connection, and the service objects do not exist.
        if (!QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService()) {
            if (done) done(0);
            return;
        }
        session().singletonDisconnectDevice([done](bool) {
            if (done) done(0);
        });
    };
    s.quitTransportLifeCycle = [] {
        QVOperateTransportManage::shareTransportInstance().quitTransportLifeCycle();
    };
    s.setIsStartSDKService = [](bool started) { session().isStartSDKService = started; };
    s.unfinishedTransfers = [] {
        auto &transfers = QVOperateTransportManage::shareTransportInstance();
        if (!transfers.isInitTransportData()) return 0;
        int n = 0;
        for (int64_t type : {QVTransportTaskTypeUpload, QVTransportTaskTypeDownload})
            for (const QVTaskInfoPtr &task : transfers.rows(type))
                if (task && (task->taskStatus == QVTransportTaskStatusTransport ||
                             task->taskStatus == QVTransportTaskStatusPrepare ||
                             task->taskStatus == QVTransportTaskStatusWait))
                    ++n;
        return n;
    };
    s.windowCreated = [delegate](QWidget *window, uint64_t type) {
        if (delegate != nullptr && *delegate != nullptr) wireShellWindow(*delegate, window, type);
    };
    return s;
}
