/*
 * Builds the main window: a notice bar on top, and below it a left panel beside a column with the
 * top bar and seven stacked pages. The number of the selected tab lives in the shared session;
 * when the tab notification arrives, the page stack reads that number back from the session, not
 * from the notification. Set-up runs in a fixed order: placeholders fill the stack first, then the
 * real screens replace them by index. Notices about the transfer list wait in the transfer manager
 * until this view is visible and takes them. Leaving the device and signing in again both stop the
 * transfers, end the connection and change windows only in the disconnect's callback.
 */
#include "mainwindow/QVMainWindowController.h"

#include <QDir>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "QVNotifications.h"
#include "appkit/Make.h"
#include "appkit/PlainWidgets.h"
#include "files/QVTopFilesViewController.h"
#include "hiddenspace/QVHiddenSpaceViewController.h"
#include "mainwindow/TransferTabs.h"
#include "platform/Log.h"
#include "platform/NetworkMonitor.h"
#include "recycle/QVRecycleViewController.h"
#include "session/QVSessionSequence.h"
#include "session/QVSingletonData.h"
#include "session/QVWindowSwitch.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVOperateTransportManage.h"
#include "views/NSView_Border.h"

#define QVM_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)

namespace {

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

const char *statusName(plat::NetworkMonitor::Status s) {
    switch (s) {
        case plat::NetworkMonitor::Status::Online:
            return "Online";
        case plat::NetworkMonitor::Status::Local:
            return "Local";
        case plat::NetworkMonitor::Status::Disconnected:
            return "Disconnected";
        default:
            return "Unknown";
    }
}

// The position is the tab's index and also the session's selectedType, so the order must match the
// indexes the screens are installed under: the recycle bin's title stands at 4, the hidden space's
// at 5.
constexpr const char *kTabTitles[QVTabViewController::kTabCount] = {
    "QV_Main_All_Files", "QV_Main_Uploading",    "QV_Main_Downloading", "QV_Main_Transport_Finished",
    "QV_Main_Recycle",   "QV_Main_Hidden_Space", "QV_Main_Share"};

}  // namespace

// ---- QVTabViewController ----

QVTabViewController::QVTabViewController(QWidget *parent) : QStackedWidget(parent) {}

// Must run before any setTabContent, and once: it gives each index a page, and setTabContent
// relies on finding the old page at the index it replaces.
void QVTabViewController::viewDidLoad() {
    setObjectName(QStringLiteral("main.tabs"));
    for (int i = 0; i < kTabCount; ++i) {
        QLabel *page = appkit::plainLabel(this, 20, false, QColor(153, 153, 153));
        page->setText(text(kTabTitles[i]));
        page->setObjectName(QStringLiteral("main.tab%1").arg(i));
        page->setAlignment(Qt::AlignCenter);
        addWidget(page);
    }
    m_tabObserver = plat::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kNotif_com_qvNas_TabChanged), this,
        [this](const plat::Notification &) { tabChangedNotification(); }, plat::Delivery::Main);
    // The selection may have been made before this stack existed, and no notification will come
    // for it. With selectedType already 3, this call opens the stack on page 3.
    tabChangedNotification();
}

void QVTabViewController::tabChangedNotification() {
    const uint64_t type = QVSingletonData::sharedManager().selectedType();
    // The type is unsigned, so this one comparison covers the whole range: 0 to 6 switch the page,
    // 7 or more leaves the current page as it is.
    if (type < kTabCount) setCurrentIndex(static_cast<int>(type));
}

// The stack takes over the content as its child, and the page it replaces is deleted. An index
// outside 0 to 6 or a null content is ignored without a message, and a content refused for its
// index stays with the caller.
void QVTabViewController::setTabContent(int index, QWidget *content) {
    if (index < 0 || index >= kTabCount || content == nullptr) return;
    QWidget *old = widget(index);
    // Both the old page and whether it is shown must be read before the insert, which shifts the
    // indexes. With tab 4 shown, inserting at 4 moves the old page to 5, and it is still the
    // current one.
    const bool shown = currentIndex() == index;
    insertWidget(index, content);
    if (old != nullptr) {
        // removeWidget only takes the page out of the stack and does not delete it, hence the
        // deleteLater, which waits for the event loop in case the page is still handling an event.
        removeWidget(old);
        old->deleteLater();
    }
    // Removing the current page makes the stack choose another one by itself, so the new content
    // has to be selected again. A replaced page that was not shown leaves the user's tab alone.
    if (shown) setCurrentIndex(index);
}

// ---- QVMainViewController ----

namespace {
// The files tab: the top bar over the root list of the user's private space.
void installFilesTab(QVTabViewController *tabs) {
    // Made without a parent; setTabContent hands it to the stack, which owns it from then on.
    auto *files = new QVTopFilesViewController;
    files->viewDidLoad();
    files->setObjectName(QStringLiteral("main.tab0"));  // the tab's name, as the stand-in had it
    tabs->setTabContent(0, files);
}

// The recycle-bin tab lists the device's bin from its first page.
void installRecycleTab(QVTabViewController *tabs) {
    auto *recycle = new QVRecycleViewController;
    recycle->viewDidLoad();
    recycle->setObjectName(QStringLiteral("main.tab4"));
    tabs->setTabContent(QVSelectedTypeRecycleBin, recycle);
}

// The hidden-space tab asks for the password status when it first shows.
void installHiddenSpaceTab(QVTabViewController *tabs) {
    auto *hidden = new QVHiddenSpaceViewController;
    hidden->viewDidLoad();
    hidden->setObjectName(QStringLiteral("main.tab5"));
    tabs->setTabContent(QVSelectedTypeHiddenSpace, hidden);
}
}  // namespace

QVMainViewController::QVMainViewController(QWidget *parent) : BaseViewController(parent) {}

// Builds the view from the outside in. The notice bar and the body are siblings in one column, so
// the bar's buttons stay outside whatever is laid over the body.
void QVMainViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // Along the window's top while the device is not connected (hidden otherwise); never under a box.
    m_reconnectNotice = new QVReconnectNotice(this);
    page->addWidget(m_reconnectNotice);
    connect(m_reconnectNotice, &QVReconnectNotice::tryNowRequested, this,
            [] { QVSessionSequence::reconnectNow(); });
    connect(m_reconnectNotice, &QVReconnectNotice::deviceListRequested, this,
            &QVMainViewController::goToDeviceList);
    connect(m_reconnectNotice, &QVReconnectNotice::signInRequested, this, &QVMainViewController::signInAgain);
    m_belowNotice = new QWidget(this);
    m_belowNotice->setObjectName(QStringLiteral("main.belowReconnectNotice"));
    // The stretch gives the body all the height the bar does not use; a hidden bar takes none.
    page->addWidget(m_belowNotice, 1);
    auto *row = new QHBoxLayout(m_belowNotice);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_left = appkit::make<QVLeftViewController>(m_belowNotice);
    row->addWidget(m_left);
    auto *right = new QVBorderView(m_belowNotice);
    right->setObjectName(QStringLiteral("8"));  // a line along the left edge
    auto *column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_top = appkit::make<QVTopViewController>(right);
    column->addWidget(m_top);
    m_tabs = new QVTabViewController(right);
    // Has to come before the installs below, which replace the placeholders made here.
    m_tabs->viewDidLoad();
    installFilesTab(m_tabs);
    // The installer gets only this callback to place its pages, so it needs no access to the stack
    // itself.
    installTransferAndShareTabs(
        [this](int index, QWidget *content) { m_tabs->setTabContent(index, content); });
    installRecycleTab(m_tabs);
    installHiddenSpaceTab(m_tabs);
    column->addWidget(m_tabs, 1);
    row->addWidget(right, 1);
    // Ctrl+F anywhere in the window goes to the search field, where the tab shows one.
    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setObjectName(QStringLiteral("main.findShortcut"));
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] { focusSearchField(); });
    startNetworkListener();
    // The two notifications only say that something is waiting. The handlers fetch the content
    // from the transfer manager, so the same handlers also serve showEvent, where there is no
    // notification.
    m_keptAsideObserver = plat::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kNotif_QVTransferListKeptAsideNotification), this,
        [this](const plat::Notification &) { showKeptAsideNotice(); }, plat::Delivery::Main);
    m_openFaultObserver = plat::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kNotif_QVTransferListCannotOpenNotification), this,
        [this](const plat::Notification &) { showOpenFaultNotice(); }, plat::Delivery::Main);
}

void QVMainViewController::showEvent(QShowEvent *event) {
    BaseViewController::showEvent(event);
    // A notice that came before the window was on screen.
    QPointer<QVMainViewController> self(this);
    // Put off to the next turn of the event loop, so that the window has finished showing before a
    // sheet opens over it.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->showKeptAsideNotice();
        self->showOpenFaultNotice();
    });
}

void QVMainViewController::showKeptAsideNotice() {
    // This test must stay ahead of the take below, which hands the notice out once: taking it
    // while hidden would lose it. The pointer clears itself when the sheet is deleted, so a later
    // notice can open a new one.
    if (!isVisible() || m_keptAsideNotice) return;  // taken once the sheet can be seen
    const QString kept = QVOperateTransportManage::takeKeptAsideNotice();
    // The usual case when the window shows: nothing is waiting.
    if (kept.isEmpty()) return;
    m_keptAsideNotice = appkit::openReportSheet(
        this, QStringLiteral("main.queueKeptAside"),
        internationalizationCopywriterProcessing(text("QV_Tasklist_Remind_Queue_Kept_Aside"),
                                                 {QDir::toNativeSeparators(kept)}),
        text("QV_Control_Definite"));
}

// Works as showKeptAsideNotice does, with its own sheet pointer, so both sheets can be open at the
// same time.
void QVMainViewController::showOpenFaultNotice() {
    if (!isVisible() || m_openFaultNotice) return;  // taken once the sheet can be seen
    const QVTaskDBMannager::OpenFault fault = QVOperateTransportManage::takeOpenFaultNotice();
    if (fault.isNull()) return;
    m_openFaultNotice =
        appkit::openReportSheet(this, QStringLiteral("main.queueCannotOpen"),
                                QVOperateTransportManage::openFaultWords(
                                    QStringLiteral("QV_Tasklist_Remind_Queue_Cannot_Open"), fault),
                                text("QV_Control_Definite"));
}

void QVMainViewController::goToDeviceList() {
    // No further try of this session: the transfers stop (they go on at the next connect), the connection
    // that is left is ended and the device list opens.
    QVSingletonData &s = QVSingletonData::sharedManager();
    // Turned off first, so that no new try is started while the transfers stop and the connection
    // ends.
    s.setReconnectRetries(false);
    QVM_LOG_INFO(QStringLiteral("device not connected: the user goes to the device list"));
    QVOperateTransportManage::shareTransportInstance().quitTransportLifeCycle();
    // The result is ignored: the device list opens whether or not the disconnect succeeded. The
    // callback captures nothing of this view, so it may run after the view is gone.
    s.singletonDisconnectDevice([](bool) {
        if (QVWindowSwitch *d = QVWindowSwitch::shared()) d->setShowWindowType(QVShowWindowTypeDeviceChoice);
    });
}

void QVMainViewController::signInAgain() {
    // The sign-in has expired: the device's session ends as a sign-out's, and the login window asks for it.
    QVM_LOG_INFO(QStringLiteral("sign-in expired: the user signs in again"));
    QVOperateTransportManage::shareTransportInstance().quitTransportLifeCycle();
    QVSingletonData::sharedManager().singletonDisconnectDevice([](bool) {
        // The session is reset only after the disconnect has ended and before the login window is
        // asked for, so that window starts without the expired sign-in.
        QVSingletonData::sharedManager().restoreSingletonData(true);
        if (QVWindowSwitch *d = QVWindowSwitch::shared()) d->setShowWindowType(QVShowWindowTypeLogin);
    });
}

bool QVMainViewController::focusSearchField() {
    QLineEdit *field = m_top ? m_top->searchField.data() : nullptr;
    // isVisibleTo asks whether the field would show if this view did, so the answer depends on
    // what the tab hides and not on whether the window itself is on screen.
    if (field == nullptr || !field->isVisibleTo(this)) return false;
    field->setFocus(Qt::ShortcutFocusReason);
    // With the old text selected, typing replaces the last search.
    field->selectAll();
    return true;
}

// Registers for changes and then logs the state found at the start. That first state is not shown
// to the user; messages come from networkChanged.
void QVMainViewController::startNetworkListener() {
    plat::NetworkMonitor &monitor = plat::NetworkMonitor::shared();
    // Both statuses handed over are ignored, since networkChanged asks the monitor for the current
    // one.
    monitor.addObserver(
        this, [this](plat::NetworkMonitor::Status, plat::NetworkMonitor::Status) { networkChanged(); });
    const plat::NetworkMonitor::Status s = monitor.status();
    QVM_LOG_INFO(QStringLiteral("Initial reachability status:%1").arg(QLatin1String(statusName(s))));
    if (s == plat::NetworkMonitor::Status::Online || s == plat::NetworkMonitor::Status::Local)
        QVM_LOG_INFO(QStringLiteral("Network wifi! Free!"));
    else if (s == plat::NetworkMonitor::Status::Disconnected)
        QVM_LOG_INFO(QStringLiteral("Network unreachable!"));
}

void QVMainViewController::networkChanged() {
    // The platform's Wi-Fi and wide-area kinds are one here: online or on a local network.
    const plat::NetworkMonitor::Status s = plat::NetworkMonitor::shared().status();
    QVM_LOG_INFO(
        QStringLiteral("notification networkChanged, currentStatus:%1").arg(QLatin1String(statusName(s))));
    // Stays empty for a status that is neither connected nor disconnected; the call at the end is
    // still made, with the empty text.
    QString message;
    if (s == plat::NetworkMonitor::Status::Online || s == plat::NetworkMonitor::Status::Local) {
        QVM_LOG_INFO(QStringLiteral("notification Network wifi! Free!"));
        message = text("QV_MAC_Network_Reconnect");
    } else if (s == plat::NetworkMonitor::Status::Disconnected) {
        QVM_LOG_INFO(QStringLiteral("notification Network unreachable!"));
        message = text("QV_MAC_Network_Disconnect");
    }
    // Only the latest state of the network is worth saying: a newer one takes the older one's place.
    showProgressHUDAutoDismissWithOnlyInfo(message, QStringLiteral("network"));
}

void QVMainViewController::refreshLeftHiddenSpace() {
    // The panel exists only after viewDidLoad, so an earlier call does nothing.
    if (m_left != nullptr) m_left->checkIsSupportHiddenSpace();
}

// ---- QVMainWindowController ----

QVMainWindowController::QVMainWindowController(QWidget *parent) : QMainWindow(parent) {
    m_content = appkit::make<QVMainViewController>(this);
    // The window takes ownership of the content here and deletes it with itself.
    setCentralWidget(m_content);
    windowDidLoad();
}

void QVMainWindowController::windowDidLoad() {
    setWindowTitle(QStringLiteral("Tessera"));  // the window list still names it
    setObjectName(QStringLiteral("main.window"));
    QPalette pal = palette();
    // Child widgets without a palette of their own inherit this white too.
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    setMinimumSize(640, 480);
}
