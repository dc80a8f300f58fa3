/*
 * Builds the device choice window and decides which of its panels is on screen. Panels report user
 * actions through callbacks into operate() or a few device hooks, and the controller answers by
 * changing its status, starting a request or handing over to the firmware flow, which calls back
 * through hooks of its own. A status picks one base panel, while the loading and connecting
 * overlays hide that panel for a time and leave the status alone. Answers that arrive late are
 * sorted out by a request number and by a flag saying whether the rows are the account's. The
 * panels exist once viewDidLoad() has run, and the other methods rely on that.
 */
#include "devicechoice/QVDeviceChoiceWindowController.h"

#include <QPointer>
#include <QVBoxLayout>

#include "QVNotifications.h"
#include "appkit/Make.h"
#include "devicechoice/logic/DeviceChoiceLogic.h"
#include "model/QVNasResponseInfo.h"
#include "model/QVUserInfo.h"
#include "platform/Log.h"
#include "session/QVAccessTokenRenewal.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "session/QVWindowSwitch.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"

#define QVD_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)

namespace {

constexpr int kPanelWidth = 500;
constexpr int kPanelHeight = 330;

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

// Shared by all controllers and read once, at the end of viewDidLoad(), so a change has no effect
// on a controller that has already loaded.
bool g_requestsOnLoad = true;

}  // namespace

QVDeviceChoiceViewController::QVDeviceChoiceViewController(QWidget *parent) : BaseViewController(parent) {
    // Set in the constructor because the window later copies this size to fix its own.
    setFixedSize(kPanelWidth, kPanelHeight);
}

QVDeviceChoiceViewController::~QVDeviceChoiceViewController() = default;

void QVDeviceChoiceViewController::setRequestsOnLoad(bool on) {
    g_requestsOnLoad = on;
}

void QVDeviceChoiceViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    // A child widget does not paint its palette's Window colour unless this is on; without it the
    // white set above would not be drawn.
    setAutoFillBackground(true);

    selectDevice = new QVSelectDeviceView(this);
    noBindDevice = new QVNoBindDeviceView(this);
    addLocalDeviceView = new QVAddLocalDeviceView(this);
    connectErrorView = new QVConnectErrorView(this);
    // A second pointer to the error panel's own label, so operate() can change the words without
    // going through the panel.
    errorMsgLab = connectErrorView->errorMsgLab;
    loadingView = new QWidget(this);
    loadingView->setObjectName(QStringLiteral("choice.loading"));
    loadingView->setAutoFillBackground(true);
    circularIndicator = new QVCircularIndicator(loadingView);
    // Centres the 48 pixel indicator: x = (500 - 48) / 2 = 226 and y = (330 - 48) / 2 = 141.
    circularIndicator->setGeometry((kPanelWidth - 48) / 2, (kPanelHeight - 48) / 2, 48, 48);
    // Both builders must run before the loop below, which calls every pointer in allViews()
    // without a null check. makeUpdateViews() also creates m_firmwareUpdate, which the
    // firmwareStep callback uses unchecked.
    makeConnectingView();
    makeUpdateViews();
    for (QWidget *v : allViews()) {
        v->setGeometry(0, 0, kPanelWidth, kPanelHeight);
        v->hide();
    }

    // The panels hold the handle; it reaches this controller only while it lives.
    QPointer<QVDeviceChoiceViewController> self(this);
    const QVOperateHandle handle = [self](int type) {
        if (self) self->operate(type);
    };
    selectDevice->setOperateHandle(handle);
    noBindDevice->setOperateHandle(handle);
    addLocalDeviceView->setOperateHandle(handle);
    addLocalDeviceView->openMainWindow = [self](const QVNasDeviceInfoPtr &device) {
        if (self) self->openMainWindow(device);
    };
    addLocalDeviceView->portHeldFound = [self](bool held) {
        if (self) self->setDiscoveryPortHeld(held);
    };
    connectErrorView->setOperateHandle(handle);
    selectDevice->openMainWindow = [self](const QVNasDeviceInfoPtr &device) {
        if (self) self->openMainWindow(device);
    };
    selectDevice->connecting = [self](const QVNasDeviceInfoPtr &device, bool onThisNetwork) {
        if (self) self->showConnecting(device, onThisNetwork);
    };
    // A forced update goes straight to the update information; otherwise the flow first checks
    // whether the device has newer firmware, and that check decides what comes next.
    selectDevice->firmwareStep = [self](const QVNasDeviceInfoPtr &device, bool forced) {
        if (!self) return;
        if (forced)
            self->m_firmwareUpdate->showForcedUpdate(device);
        else
            self->m_firmwareUpdate->checkFirmware(device);
    };

    // The status starts at -1, so this first change is not taken for a repeat. With requests on
    // load turned off, the loading view stays until something else sets a status.
    setCurrentShowStatus(devicechoice::StatusLoading);
    m_showTypeObserver = plat::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kNotif_com_qvNas_deviceShowType), this,
        [self](const plat::Notification &n) {
            if (self) self->showInfoTypeNotification(n);
        },
        plat::Delivery::Main);
    // Comes last because it can switch panels before it returns: with the service not started it
    // goes straight to the view for no bound device.
    if (g_requestsOnLoad) requestBindDeviceList();
}

void QVDeviceChoiceViewController::showInfoTypeNotification(const plat::Notification &n) {
    // Only the number 3: "show the bound devices"; the list's answer then settles the view.
    const QVariant &o = n.object;
    // The type is tested before the value because QVariant would also convert the string "3" to
    // the number 3; a string, a bool or an empty object is ignored.
    const bool isNumber = o.typeId() == QMetaType::Int || o.typeId() == QMetaType::LongLong ||
                          o.typeId() == QMetaType::UInt || o.typeId() == QMetaType::ULongLong;
    if (isNumber && o.toLongLong() == 3) setCurrentShowStatus(devicechoice::StatusBoundDevices);
}

// The one entry for the numbered requests of the panels; an unknown number does nothing. The error
// cases write the label themselves, so the words change even when the error view is already up and
// setCurrentShowStatus() returns early.
void QVDeviceChoiceViewController::operate(int type) {
    switch (type) {
        case devicechoice::OperateReloadBound:
            requestBindDeviceList();
            break;
        case devicechoice::OperateLocalList:
            requestLocalDeviceList();
            break;
        case devicechoice::OperateNotReady:
            errorMsgLab->setText(text("QV_MAC_Login_Device_Notready"));
            setCurrentShowStatus(devicechoice::StatusConnectError);
            break;
        case devicechoice::OperateUpdateInfo:
            setCurrentShowStatus(devicechoice::StatusUpdateInfo);
            break;
        case devicechoice::OperateSwitchAccount:
            // The session is cleared before the login window is asked for, so that window does not
            // start with the old account's data.
            session().restoreSingletonData(true);
            // The owner assigns this callback after construction, and calling an empty
            // std::function throws, hence the check.
            if (showWindowType) showWindowType(QVShowWindowTypeLogin);
            break;
        case devicechoice::OperateLoadingOn:
            showHideLoadingView(true);
            break;
        case devicechoice::OperateLoadingOff:
            // Loading off ends either kind of wait, so both overlays are taken down; each call
            // does nothing when its overlay is not up.
            hideConnecting();
            showHideLoadingView(false);
            break;
        case devicechoice::OperateUnreachable:
            errorMsgLab->setText(text("QV_Device_Choice_Unreachable"));
            setCurrentShowStatus(devicechoice::StatusConnectError);
            break;
        case devicechoice::OperateUidRefused:
            errorMsgLab->setText(text("QV_Device_Choice_Uid_Refused"));
            setCurrentShowStatus(devicechoice::StatusConnectError);
            break;
        case devicechoice::OperateUpgradeRemind:
            errorMsgLab->setText(text("QV_Setting_Upgrade_Remind"));
            setCurrentShowStatus(devicechoice::StatusConnectError);
            break;
        case devicechoice::OperateUpdateDatabase:
            errorMsgLab->setText(text("QV_Update_Database"));
            setCurrentShowStatus(devicechoice::StatusConnectError);
            break;
        default:
            break;
    }
}

// Gives the base panel of a status, or null for an unknown one. The connecting overlay and the
// confirmation, progress and result panels of the update have no status and are shown by their own
// methods.
QWidget *QVDeviceChoiceViewController::viewOf(int64_t status) const {
    switch (status) {
        case devicechoice::StatusLoading:
            return loadingView;
        case devicechoice::StatusNoBindDevice:
            return noBindDevice;
        case devicechoice::StatusBoundDevices:
            return selectDevice;
        case devicechoice::StatusLocalDevices:
            return addLocalDeviceView;
        case devicechoice::StatusConnectError:
            return connectErrorView;
        case devicechoice::StatusUpdateInfo:
            return deviceUpdateView;
        default:
            return nullptr;
    }
}

// Used to size the panels at load and to hide them on each change. A new panel has to be added
// here, or it would stay visible when another one is shown.
QList<QWidget *> QVDeviceChoiceViewController::allViews() const {
    return {selectDevice,
            noBindDevice,
            addLocalDeviceView,
            connectErrorView,
            loadingView,
            connectingView,
            deviceUpdateView,
            deviceUpdateRemindView,
            deviceUpdateProressView,
            deviceUpdateFinshView};
}

// Hides the overlays along with the panels, so a change of status during a connect also removes
// the connecting view. Callers that must not disturb an overlay have to check for it first.
void QVDeviceChoiceViewController::resetAllViewToHide() {
    circularIndicator->stopAnimation();
    connectingIndicator->stopAnimation();
    for (QWidget *v : allViews()) v->hide();
}

void QVDeviceChoiceViewController::setCurrentShowStatus(int64_t status) {
    // Repeating the current status changes nothing on screen, not even an overlay lying over it.
    // That is why requestBindDeviceList() takes the loading overlay down itself before it sets the
    // bound status.
    if (status == m_currentShowStatus) return;
    m_currentShowStatus = status;
    resetAllViewToHide();
    m_nowShowView = viewOf(status);
    // An unknown status is still recorded, but leaves the window with no panel shown.
    if (!m_nowShowView) return;
    // The message is fetched at the moment of showing, so a message that changes later appears
    // only when the panel is shown afresh.
    if (m_nowShowView == deviceUpdateView) updateMessageLabel->setText(m_firmwareUpdate->message());
    // resetAllViewToHide() has just stopped this indicator, so it has to be started again.
    if (m_nowShowView == loadingView) circularIndicator->startAnimation();
    m_nowShowView->move(0, 0);
    m_nowShowView->show();
    m_nowShowView->raise();
}

// Lays the loading view over the current panel or takes it away again. The status is untouched, so
// hiding the overlay brings back m_nowShowView.
void QVDeviceChoiceViewController::showHideLoadingView(bool show) {
    if (show) hideConnecting();  // the plain overlay takes over (the firmware check after a connect)
    if (show && !loadingView->isVisible()) {
        circularIndicator->startAnimation();
        loadingView->show();
        loadingView->raise();
        // While the status is StatusLoading the overlay and the current panel are the same widget,
        // which must not be hidden right after it was shown.
        if (m_nowShowView && m_nowShowView != loadingView) m_nowShowView->hide();
    } else if (!show && loadingView->isVisible()) {
        circularIndicator->stopAnimation();
        loadingView->hide();
        if (m_nowShowView) m_nowShowView->show();
    }
}

// ---- a connect under way ----

void QVDeviceChoiceViewController::makeConnectingView() {
    connectingView = new QWidget(this);
    connectingView->setObjectName(QStringLiteral("choice.connecting"));
    connectingView->setAutoFillBackground(true);
    connectingIndicator = new QVCircularIndicator(connectingView);
    connectingIndicator->setGeometry((kPanelWidth - 48) / 2, 70, 48, 48);
    connectingLabel = new QLabel(connectingView);
    connectingLabel->setObjectName(QStringLiteral("choice.connectingText"));
    // The text contains a device's name. Plain text shows a name with angle brackets as typed,
    // where the label's automatic mode could read it as markup.
    connectingLabel->setTextFormat(Qt::PlainText);
    connectingLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    connectingLabel->setWordWrap(true);
    QFont f = connectingLabel->font();
    f.setPixelSize(14);
    connectingLabel->setFont(f);
    // The label is 420 wide and runs from y = 136 to 216, between the indicator, which ends at
    // 118, and the Cancel button, which starts at 236.
    connectingLabel->setGeometry(40, 136, kPanelWidth - 80, 80);
    connectingCancelButton = new QVButton(connectingView);
    connectingCancelButton->setObjectName(QStringLiteral("choice.cancelConnect"));
    connectingCancelButton->setShowHelpButtonCss();
    connectingCancelButton->setText(text("QV_Control_Cancel"));
    connectingCancelButton->setGeometry((kPanelWidth - 140) / 2, 236, 140, 34);
    connect(connectingCancelButton, &QAbstractButton::clicked, this,
            &QVDeviceChoiceViewController::cancelConnect);
}

void QVDeviceChoiceViewController::showConnecting(const QVNasDeviceInfoPtr &device, bool onThisNetwork) {
    // The name is cut to half the label's width, 210 of 420 pixels, measured in the label's own
    // font. Cutting in the middle keeps both ends, where similar names often differ. A null device
    // gives an empty name.
    const QString name = device ? connectingLabel->fontMetrics().elidedText(device->dev_name, Qt::ElideMiddle,
                                                                            connectingLabel->width() / 2)
                                : QString();
    connectingLabel->setText(internationalizationCopywriterProcessing(
        text(onThisNetwork ? "QV_Device_Choice_Connecting" : "QV_Device_Choice_Connecting_Internet"),
        {name}));
    connectingIndicator->startAnimation();
    connectingView->move(0, 0);
    connectingView->show();
    connectingView->raise();
    if (m_nowShowView && m_nowShowView != connectingView) m_nowShowView->hide();
    // The list that had the keyboard is now hidden, so the focus moves to Cancel, the one control
    // on this overlay.
    connectingCancelButton->setFocus(Qt::OtherFocusReason);
}

void QVDeviceChoiceViewController::hideConnecting() {
    // isHidden() tells whether the overlay itself was hidden, not whether the window is on screen,
    // so an overlay put up in a window not yet shown is still taken down.
    if (connectingView->isHidden()) return;
    connectingIndicator->stopAnimation();
    connectingView->hide();
    if (m_nowShowView) m_nowShowView->show();
}

void QVDeviceChoiceViewController::cancelConnect() {
    // Without the connecting overlay there is nothing to cancel here. A bind from the local list
    // runs under the loading overlay, so this call does not end it.
    if (connectingView->isHidden()) return;
    QVD_LOG_INFO(QStringLiteral("connect cancelled by the user"));
    // Tells the session to stop the attempt; the overlay then goes at once, without waiting for an
    // answer.
    session().cancelConnect();
    hideConnecting();
    // The device stays chosen: Connect tries again.
    selectDevice->nextButton->setFocus(Qt::OtherFocusReason);
}

void QVDeviceChoiceViewController::requestBindDeviceList() {
    // Before the SDK service has started the services throw: no list, as a failed request gives.
    if (!QVSingletonInterfaceManage::sharedManager().zeDuzUdurivOVU().isStartService()) {
        setBindDeviceList({});
        return;
    }
    // The rows at once (the account's last list, else the devices found here), the list on its way.
    const uint64_t request = ++m_cloudRequest;
    showHideLoadingView(false);  // an unbind's overlay: its reload answers it
    // Applies until the account's list has been shown once. A later reload keeps the account's
    // previous rows on screen while the new list is on its way.
    if (!m_cloudListShown) {
        selectDevice->setRowsFoundHere(true);
        selectDevice->setShowDeviceList(m_localDevices, true);
    }
    selectDevice->setCloudRows(QVSelectDeviceView::CloudRows::Loading);
    setCurrentShowStatus(devicechoice::StatusBoundDevices);
    QPointer<QVDeviceChoiceViewController> self(this);
    // The timer carries its request number. If Try again has raised m_cloudRequest from 1 to 2,
    // the timer of request 1 finds 1 != 2 and does nothing. When it does count, it changes the
    // line over the rows and leaves the request running.
    m_cloudWait = plat::Scheduler::current().after(kCloudListWaitMs, this, [self, request] {
        if (!self || request != self->m_cloudRequest) return;
        QVD_LOG_INFO(QStringLiteral("bound device list: no answer within %1 ms").arg(kCloudListWaitMs));
        self->cloudListMissing();
    });
    // Placed after the timer has been started because cloudListSignInExpired() cancels it. Left
    // running, the wait would replace the expiry message with the failure message ten seconds
    // later.
    if (session().signInExpired()) return cloudListSignInExpired();
    // Kept as a callable so that the renewal can send the same request a second time with a new
    // completion once it has a fresh access token.
    auto ask = [](QVNasCompletionBlock done) {
        QVSingletonInterfaceManage::sharedManager().qvNasUserService()->qvNasGetBindDeviceInfoList(
            std::move(done));
    };
    auto answered = [self, request](const QVNasResponseInfoPtr &r) {
        if (!self) return;
        // A null response counts as a failure and is logged as -1.
        if (r && r->responseCode == 0) {
            // Any answer that brings the list is taken, a late one too.
            self->cloudListArrived(devicechoice::boundDevicesFromReply(r->responseData));
            return;
        }
        QVD_LOG_INFO(QStringLiteral("bound device list failed: %1").arg(r ? r->responseCode : -1));
        // A list that could not be had is not an empty one: said over the rows, with Try again.
        if (request == self->m_cloudRequest) self->cloudListMissing();
    };
    // On the account calls' road: refused for its access token (expired, unknown), renewed once and the
    // list asked for again.
    QVAccessTokenRenewal::call(ask, [self, request, answered](const QVNasResponseInfoPtr &r) {
        if (!self) return;
        // Caught before answered(), which would treat it as an ordinary failure and offer Try
        // again, although asking again cannot help until the user signs in.
        if (r && r->responseCode == kQVSignInExpiredCode) {
            if (request == self->m_cloudRequest) self->cloudListSignInExpired();
            return;
        }
        answered(r);
    });
}

// Changes only the line over the rows; the rows already shown stay. The wait is cancelled so that
// its failure message cannot replace this one.
void QVDeviceChoiceViewController::cloudListSignInExpired() {
    m_cloudWait.cancel();
    selectDevice->setCloudRows(QVSelectDeviceView::CloudRows::SignInExpired);
}

void QVDeviceChoiceViewController::cloudListArrived(const QList<QVNasDeviceInfoPtr> &devices) {
    m_cloudWait.cancel();
    m_cloudListShown = true;
    selectDevice->setRowsFoundHere(false);
    selectDevice->setCloudRows(QVSelectDeviceView::CloudRows::Loaded);
    // The list belongs to the bound view and its empty form; another view (the local network's, a
    // connect) keeps the screen, and the rows wait under it.
    const bool listShown = m_currentShowStatus == devicechoice::StatusBoundDevices ||
                           m_currentShowStatus == devicechoice::StatusNoBindDevice;
    const bool covered = loadingView->isVisible() || !connectingView->isHidden();  // a connect's or unbind's
    // An empty list switches to the view for no bound device only when the list is on screen and
    // uncovered. Under an overlay such a switch would hide the overlay too, so the rows are just
    // emptied beneath it.
    if (listShown && !covered && devices.isEmpty()) return setBindDeviceList(devices);
    // A device chosen among those found here stays chosen when the account lists it.
    selectDevice->setShowDeviceList(devices, true);
    // Matters when the view for no bound device was up and the account now has devices; if the
    // bound view is already the status, nothing happens.
    if (listShown && !covered) setCurrentShowStatus(devicechoice::StatusBoundDevices);
}

// Reached both when the wait runs out and when the request fails. m_cloudListShown is not touched,
// so the rows stay what they were: the account's earlier list or the devices found here.
void QVDeviceChoiceViewController::cloudListMissing() {
    m_cloudWait.cancel();
    selectDevice->setCloudRows(QVSelectDeviceView::CloudRows::Failed);
}

void QVDeviceChoiceViewController::setLocalDevices(const QList<QVNasDeviceInfoPtr> &devices) {
    QSet<QString> ids;
    QList<QVNasDeviceInfoPtr> rows;
    for (const QVNasDeviceInfoPtr &d : devices) {
        // Drops null entries, empty ids and repeats: D2, D2, null and an empty id leave one row,
        // D2. The loop over m_localDevices below relies on this, since it reads ids without a null
        // check.
        if (!d || d->device_id.isEmpty() || ids.contains(d->device_id)) continue;
        ids.insert(d->device_id);
        // It answered on this network: it is on.
        auto row = std::make_shared<QVNasDeviceInfo>(*d);
        // Set on a copy, so the caller's own record keeps the value it came with.
        row->online = true;
        rows.append(row);
    }
    QSet<QString> before;
    for (const QVNasDeviceInfoPtr &d : m_localDevices) before.insert(d->device_id);
    m_localDevices = rows;
    // Done on every call, whatever list the rows show, so the account's rows gain or lose their
    // local mark as devices come and go.
    selectDevice->setLocalDeviceIds(ids);
    // Until the account's list comes, the devices found here are the rows (replaced only when they
    // change, so that a row chosen meanwhile stays chosen).
    if (!m_cloudListShown && ids != before &&
        selectDevice->cloudRows() != QVSelectDeviceView::CloudRows::Loaded) {
        selectDevice->setRowsFoundHere(true);
        selectDevice->setShowDeviceList(m_localDevices, true);
    }
}

// Shows the given list without looking at what is on screen, unlike cloudListArrived(), which
// comes here only when the list is in view and nothing covers it.
void QVDeviceChoiceViewController::setBindDeviceList(const QList<QVNasDeviceInfoPtr> &devices) {
    m_cloudListShown = true;
    selectDevice->setRowsFoundHere(false);
    if (devices.isEmpty()) {
        setCurrentShowStatus(devicechoice::StatusNoBindDevice);
        return;
    }
    selectDevice->setShowDeviceList(devices);
    setCurrentShowStatus(devicechoice::StatusBoundDevices);
}

void QVDeviceChoiceViewController::requestLocalDeviceList() {
    // Uses the status, not the overlay, so a new scan from the local list really leaves that view,
    // and the result can then set StatusLocalDevices as a change.
    setCurrentShowStatus(devicechoice::StatusLoading);
    QPointer<QVDeviceChoiceViewController> self(this);
    session().singletonGetDeviceInfoList([self](const QList<QVNasDeviceInfoPtr> &devices, bool portHeld) {
        if (self) self->scanLocalDeviceFinish(devices, portHeld);
    });
}

void QVDeviceChoiceViewController::scanLocalDeviceFinish(const QList<QVNasDeviceInfoPtr> &devices,
                                                         bool portHeld) {
    setDiscoveryPortHeld(portHeld);
    // The devices of the bound list are marked as such among those found.
    QSet<QString> bound;
    if (m_cloudListShown)  // before the account's list the rows are only the devices found here
        for (const QVNasDeviceInfoPtr &d : selectDevice->devices())
            if (d) bound.insert(d->device_id);
    addLocalDeviceView->setBoundDeviceIds(bound);
    addLocalDeviceView->setShowDeviceList(devices, portHeld);
    setCurrentShowStatus(devicechoice::StatusLocalDevices);
}

// The device must not be null. Its id and the connection are stored before the callback, so the
// main window finds both in the session when it opens.
void QVDeviceChoiceViewController::openMainWindow(const QVNasDeviceInfoPtr &device) {
    // The connected device is the account's device from now on: the next start connects to it again.
    if (session().userInfo) session().userInfo->setBindDeviceId(device->device_id);
    session().setConnectedDevice(device);
    if (showWindowType) showWindowType(QVShowWindowTypeMain);
}

// ---- firmware update ----

void QVDeviceChoiceViewController::makeUpdateViews() {
    deviceUpdateView =
        new QVDeviceUpdatePanel(QStringLiteral("update"), text("QV_Firmware_Update_Title"),
                                text("QV_Firmware_Update_Now"), text("QV_Control_Cancel"), false, this);
    updateMessageLabel = deviceUpdateView->messageLabel;
    deviceUpdateRemindView =
        new QVDeviceUpdatePanel(QStringLiteral("updateRemind"), text("QV_Firmware_Update_Title"),
                                text("QV_Firmware_Update_Start"), text("QV_Control_Cancel"), false, this);
    deviceUpdateRemindView->messageLabel->setText(text("QV_Firmware_Update_Confirm"));
    // None of this panel's buttons is connected: the user waits here, and the flow brings up the
    // next panel through its showView hook.
    deviceUpdateProressView = new QVDeviceUpdatePanel(
        QStringLiteral("updateProgress"), text("QV_Firmware_Updating"), QString(), QString(), true, this);
    deviceUpdateProressView->messageLabel->setText(text("QV_Firmware_Update_Keep_Power"));
    updateProgressIndicator = deviceUpdateProressView->progressIndicator;
    deviceUpdateFinshView =
        new QVDeviceUpdatePanel(QStringLiteral("updateResult"), text("QV_Firmware_Update_Title"),
                                text("QV_Firmware_Reconnect"), QString(), false, this);
    updateResultLabel = deviceUpdateFinshView->messageLabel;
    updateResultLabel->setAlignment(Qt::AlignCenter);

    // The panels follow one another: information, confirmation, progress, result. The buttons only
    // tell the flow, which answers through the hooks with the panel to show.
    connect(deviceUpdateView->primaryButton, &QAbstractButton::clicked, this,
            &QVDeviceChoiceViewController::showUpdateRemind);
    // Both Cancel buttons share one slot. What follows depends on the flow: an offered update is
    // put off and the main window opens, while a forced one leads back to the bound list.
    connect(deviceUpdateView->secondaryButton, &QAbstractButton::clicked, this,
            &QVDeviceChoiceViewController::cancelButton);
    connect(deviceUpdateRemindView->primaryButton, &QAbstractButton::clicked, this,
            &QVDeviceChoiceViewController::startUpdateFwVersion);
    connect(deviceUpdateRemindView->secondaryButton, &QAbstractButton::clicked, this,
            &QVDeviceChoiceViewController::cancelButton);
    connect(deviceUpdateFinshView->primaryButton, &QAbstractButton::clicked, this,
            &QVDeviceChoiceViewController::reconnectDevice);

    QPointer<QVDeviceChoiceViewController> self(this);
    devicechoice::FirmwareUpdateFlow::Hooks hooks;
    hooks.openMainWindow = [self](const QVNasDeviceInfoPtr &device) {
        if (self) self->openMainWindow(device);
    };
    // Shows the bound view with the rows it already has; it does not ask the account for the list
    // again.
    hooks.showBoundList = [self] {
        if (self) self->setCurrentShowStatus(devicechoice::StatusBoundDevices);
    };
    hooks.showLoading = [self] {
        if (self) self->setCurrentShowStatus(devicechoice::StatusLoading);
    };
    hooks.loadingOff = [self] {
        if (self) self->showHideLoadingView(false);
    };
    hooks.showView = [self](devicechoice::FirmwareUpdateFlow::View v) {
        if (self) self->showFirmwareView(v);
    };
    hooks.setProgress = [self](int percent) {
        if (self) self->updateProgressIndicator->setValue(percent);
    };
    hooks.setResult = [self](const QString &result) {
        if (self) self->updateResultLabel->setText(result);
    };
    // The flow gets the hooks and no pointer to the panels. It has to exist before the update
    // buttons can be pressed or the update status set, because those paths use it without a check.
    m_firmwareUpdate = std::make_unique<devicechoice::FirmwareUpdateFlow>(std::move(hooks));
}

void QVDeviceChoiceViewController::showFirmwareView(devicechoice::FirmwareUpdateFlow::View v) {
    using View = devicechoice::FirmwareUpdateFlow::View;
    switch (v) {
        case View::Information:
            // Shown afresh even when the update's status is already set (its message may have changed).
            m_currentShowStatus = -1;
            setCurrentShowStatus(devicechoice::StatusUpdateInfo);
            break;
        // This and the next two panels leave the status at the update's. Going back from them to
        // the information would therefore look like a repeat, which is why that case resets the
        // status first.
        case View::Remind:
            showUpdateFwView(deviceUpdateRemindView);
            break;
        case View::Progress:
            showUpdateFwView(deviceUpdateProressView);
            break;
        case View::Result:
            showUpdateFwView(deviceUpdateFinshView);
            break;
        case View::None:
            break;
    }
}

// Leaves m_nowShowView and the status as they are, so the next setCurrentShowStatus() takes effect
// only if it names a different status.
void QVDeviceChoiceViewController::showUpdateFwView(QWidget *view) {
    resetAllViewToHide();
    view->move(0, 0);
    view->show();
    view->raise();
}

void QVDeviceChoiceViewController::showUpdateRemind() {
    m_firmwareUpdate->showUpdateRemind();
}

void QVDeviceChoiceViewController::startUpdateFwVersion() {
    m_firmwareUpdate->startUpdate();
}

void QVDeviceChoiceViewController::cancelButton() {
    m_firmwareUpdate->cancel();
}

// The flow shows the loading view, logs out of the device and then returns to the bound list,
// where the user connects again.
void QVDeviceChoiceViewController::reconnectDevice() {
    m_firmwareUpdate->reconnect();
}

// ---- window ----

QVDeviceChoiceWindowController::QVDeviceChoiceWindowController(QWidget *parent)
    : QWidget(parent, Qt::Window) {
    m_content = appkit::make<QVDeviceChoiceViewController>(this);
    auto *l = new QVBoxLayout(this);
    // No margins, so the content fills the window exactly.
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(m_content);
    // Runs after m_content has been created because it reads the content's size.
    windowDidLoad();
}

QVDeviceChoiceWindowController::~QVDeviceChoiceWindowController() {
    QVD_LOG_INFO(QStringLiteral("QVDeviceChoiceWindowController dealloc"));
}

void QVDeviceChoiceWindowController::windowDidLoad() {
    // As the login window: title hidden, white, no zoom or miniaturise button.
    setWindowTitle(QStringLiteral("Tessera"));
    // CustomizeWindowHint switches off the default title bar controls, leaving those listed here.
    // Changing the flags hides a window that is already shown, so this belongs before the first
    // show().
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
    // Takes over the fixed 500 by 330 that the content set in its constructor, so the window
    // cannot be resized either.
    setFixedSize(m_content->size());
}
