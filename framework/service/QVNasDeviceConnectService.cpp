#include "service/QVNasDeviceConnectService.h"

#include <QElapsedTimer>
#include <QVariantMap>
#include <atomic>
#include <condition_variable>
#include <utility>

#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "broker/QVNotifications.h"
#include "cloud/QVInterfaceManage.h"
#include "model/QVClientSDKTools.h"
#include "platform/CloudSecrets.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"
#include "platform/WorkPool.h"
#include "service/QVNasClientMacFramework.h"

namespace {

constexpr char kTunnelHost[] = "127.0.0.1";
constexpr int kCommandPort = 13111;
constexpr int kMediaPort = 8080;
constexpr int kDeviceMediaPort = 80;
constexpr int kTunnelStarting = -40000;
constexpr int kTunnelDropped = -30006;
constexpr int kTunnelCancelled = -30025;
// The session library's ends of a connect, as the tunnel's start passes them on.
constexpr int kSessionTimeout = -13;
constexpr int kSessionUnreachable = -19;
constexpr int kSessionTimedOut = -23;
constexpr int kSessionAborted = -27;
constexpr int kSessionNoRoute = -55;
constexpr int kSessionAsleep = -90;

// A tunnel start that failed, in words the user can act on, for the terminal's one line of it.
QString tunnelFailureWords(int code) {
    switch (code) {
        case kSessionUnreachable:
        case kSessionNoRoute:
            return QStringLiteral(
                "the device cannot be reached through the internet; connect to it on its own "
                "network, or check that it is switched on and online");
        case kSessionTimeout:
        case kSessionTimedOut:
            return QStringLiteral(
                "the device did not answer through the internet; check that it is switched on "
                "and online");
        case kSessionAsleep:
            return QStringLiteral("the device is asleep; wake it, or connect to it on its own network");
        default:
            return QStringLiteral("the connection to the device through the internet failed");
    }
}

// The tunnel is one per process: its state, and a lane that runs starts and stops one at a time, in the
// order they were asked for. The lane alone changes anything here, so the agent's calls (a connect up to
// its session set-up and 30 s authentication wait, a stop joining the library's threads) hold no lock: what
// other threads read (the getters, main among them) is kept in atomics, each stored as the step it tells
// of is taken, and never waits for the lane.
struct TunnelProcess {
    // Read anywhere.
    std::atomic<int32_t> status{0};
    std::atomic<int64_t> mode{255};
    std::atomic<bool> mapped{false};  // both ports mapped, until a stop begins
    // The lane's own.
    int32_t gsid = -1;
    int32_t map1 = -1, map2 = -1;
    bool up = false;

    plat::SerialQueue lane;
};
TunnelProcess &tunnel() {
    static TunnelProcess t;
    return t;
}

void runOnLane(std::function<void()> job) {
    tunnel().lane.post(std::move(job));
}

// The 128-byte authentication record: user name in bytes 0-63, password in 64-127, each NUL-terminated in
// a zero-filled field.
QByteArray authRecord() {
    QByteArray rec(128, '\0');
    const QByteArray user = cloud::tunnelUserName().left(63), pass = cloud::tunnelPassword().left(63);
    std::copy(user.begin(), user.end(), rec.begin());
    std::copy(pass.begin(), pass.end(), rec.begin() + 64);
    return rec;
}

}  // namespace

// One tunnel start as its lane job and a cancel see it: whether it was given up, and whether its connect
// has returned (after which nothing is left to stop).
struct TunnelStartTicket {
    std::atomic<bool> cancelled{false};
    std::mutex mu;
    std::condition_variable cv;
    bool returned = false;
    void markReturned() {
        {
            std::lock_guard lock(mu);
            returned = true;
        }
        cv.notify_all();
    }
};

namespace {

// Stops what the tunnel holds (lane only).
void stopBody(TunnelAgent &agent) {
    auto &t = tunnel();
    if (!t.up) return;
    t.mapped = false;
    QElapsedTimer timer;
    timer.start();
    if (t.map1 >= 0) agent.stopPortMapping(t.map1);
    if (t.map2 >= 0) agent.stopPortMapping(t.map2);
    agent.abort(t.gsid);
    agent.deInitialize();
    t.map1 = t.map2 = -1;
    t.up = false;
    QVF_LOG_INFO(QStringLiteral("tunnel stopped in %1 s").arg(timer.elapsed() / 1000.0, 0, 'f', 3));
}

// Starts the tunnel to `uid` (lane only): the session and both mappings, or, when any of them fails,
// nothing left behind, so that a later start begins afresh.
bool startBody(TunnelAgent &agent, const QByteArray &uid, TunnelAgent::StatusHandler onStatus,
               TunnelStartTicket &ticket) {
    auto &t = tunnel();
    t.status = kTunnelStarting;
    if (ticket.cancelled) {
        t.gsid = kTunnelCancelled;
        t.status = kTunnelCancelled;
        return false;
    }
    agent.initialize(4);  // -30007 when still initialised: the start goes on
    int errFromDevice = 0;
    t.gsid = agent.connect(uid, authRecord(), &errFromDevice);
    if (ticket.cancelled && t.gsid >= 0) {
        // Given up while the device answered: the session goes with the agent.
        agent.abort(t.gsid);
        t.gsid = kTunnelCancelled;
    }
    uint8_t mode = 255;
    agent.sessionMode(t.gsid, &mode);
    t.mode = mode;
    if (t.gsid < 0) {
        // The one line of the failure (the connect's end echoes it); a cancel is the user's, no failure.
        const bool cancelled = t.gsid == kTunnelCancelled || t.gsid == kSessionAborted;
        PLAT_LOG(cancelled ? plat::LogLevel::Info : plat::LogLevel::Error, "QV_FRAMEWORK",
                 QStringLiteral("%1 (tunnel connect failed: %2, device error %3)")
                     .arg(cancelled ? QStringLiteral("the connection through the internet was cancelled")
                                    : tunnelFailureWords(t.gsid))
                     .arg(t.gsid)
                     .arg(errFromDevice));
        t.status = t.gsid;
        agent.deInitialize();
        return false;
    }
    agent.setStatusHandler(std::move(onStatus));
    t.map1 = t.map2 = -1;
    t.map1 = agent.portMapping(t.gsid, kCommandPort, kCommandPort);
    if (t.map1 < 0)
        QVF_LOG_INFO(QStringLiteral("warning: mapping of %1 failed: %2").arg(kCommandPort).arg(t.map1));
    t.map2 = agent.portMapping(t.gsid, kMediaPort, kDeviceMediaPort);
    if (t.map2 < 0)
        QVF_LOG_INFO(QStringLiteral("warning: mapping of %1 failed: %2").arg(kMediaPort).arg(t.map2));
    const bool ok = t.map1 >= 0 && t.map2 >= 0;
    t.status = ok ? t.gsid : (t.map1 < 0 ? t.map1 : t.map2);
    t.up = true;
    if (!ok) {
        stopBody(agent);
    } else {
        t.mapped = true;
        QVF_LOG_INFO(QStringLiteral("tunnel up: session %1, mode %2, mapped port %3")
                         .arg(t.gsid)
                         .arg(t.mode.load())
                         .arg(kCommandPort));
    }
    return ok;
}

// The service that receives tunnel events: the most recently made one, while it lives.
std::mutex g_registeredMu;
std::weak_ptr<void> g_registered;
const void *g_registeredSelf = nullptr;

}  // namespace

int32_t QVNasDeviceConnectService::qvP2PGetTunnelStatus() {
    return tunnel().status;
}
int64_t QVNasDeviceConnectService::remoteConnectMode() {
    return tunnel().mode;
}
int32_t QVNasDeviceConnectService::qvP2PGetMappedPort() {
    return tunnel().mapped ? kCommandPort : -1;
}

QVNasDeviceConnectService *QVNasDeviceConnectService::alive(const Weak &w) {
    const auto a = w.lock();
    return a ? a->self : nullptr;
}

QVNasDeviceConnectService::QVNasDeviceConnectService(QVNasUserServicePtr userService, Ports ports)
    : m_userService(std::move(userService)), m_ports(std::move(ports)) {
    if (!m_ports.tunnel) m_ports.tunnel = TunnelAgent::runtimeAgent();
    // The cloud look-ups go to the client the user service talks to (the process's shared one by default).
    if (!m_ports.cloud)
        m_ports.cloud = CloudDeviceApi::over(m_userService ? &m_userService->interfaceManage() : nullptr);
    m_anchor = std::make_shared<Anchor>(Anchor{this});
    {
        std::lock_guard lock(g_registeredMu);
        g_registered = m_anchor;
        g_registeredSelf = this;
    }
    m_context = std::make_unique<QObject>();
    auto &center = plat::NotificationCenter::defaultCenter();
    const Weak w = m_anchor;
    m_netToken = center.addObserver(
        QLatin1String(kNotif_QVNasClientMacFrameworkNetworkStatusChange), m_context.get(),
        [w](const plat::Notification &) {
            if (auto s = alive(w)) s->qv_networkChange();
        },
        plat::Delivery::Main);
    m_addToken = center.addObserver(
        QLatin1String(kNotif_QVAutoPushDeviceAddNotification), m_context.get(),
        [w](const plat::Notification &n) {
            if (auto s = alive(w)) s->qv_autoPushDeviceAdd(n.object.value<QVNasDeviceInfoPtr>());
        },
        plat::Delivery::Main);
    m_delToken = center.addObserver(
        QLatin1String(kNotif_QVAutoPushDeviceDelNotification), m_context.get(),
        [w](const plat::Notification &n) {
            if (auto s = alive(w)) s->qv_autoPushDeviceDel(n.object.value<QVNasDeviceInfoPtr>());
        },
        plat::Delivery::Main);
    startScanLocalDevice();
}

QVNasDeviceConnectService::~QVNasDeviceConnectService() {
    std::lock_guard lock(g_registeredMu);
    if (g_registeredSelf == this) {
        g_registered.reset();
        g_registeredSelf = nullptr;
    }
}

QVNasDeviceConnectService *QVNasDeviceConnectService::registeredService() {
    std::lock_guard lock(g_registeredMu);
    const auto anchor = std::static_pointer_cast<Anchor>(g_registered.lock());
    return anchor ? anchor->self : nullptr;
}

void QVNasDeviceConnectService::qvNasSetDeviceWithListener(QVNasConnectedBlock listener,
                                                           QVNasConnectErrorBlock onError,
                                                           QVNasDisconnectedBlock onDisconnected) {
    std::lock_guard lock(m_mu);
    m_listener = std::move(listener);
    m_onError = std::move(onError);
    m_onDisconnected = std::move(onDisconnected);
}
QVNasConnectedBlock QVNasDeviceConnectService::connectedListener() const {
    std::lock_guard lock(m_mu);
    return m_listener;
}
QVNasConnectErrorBlock QVNasDeviceConnectService::errorListener() const {
    std::lock_guard lock(m_mu);
    return m_onError;
}
QVNasDisconnectedBlock QVNasDeviceConnectService::disconnectedListener() const {
    std::lock_guard lock(m_mu);
    return m_onDisconnected;
}
void QVNasDeviceConnectService::setDeviceInfo(const QVNasDeviceInfoPtr &deviceInfo) {
    std::lock_guard lock(m_mu);
    m_deviceInfo = deviceInfo;
}
QVNasDeviceInfoPtr QVNasDeviceConnectService::deviceInfo() const {
    std::lock_guard lock(m_mu);
    return m_deviceInfo;
}
void QVNasDeviceConnectService::setDeviceBc(const QString &deviceBc) {
    std::lock_guard lock(m_mu);
    m_deviceBc = deviceBc;
}
QString QVNasDeviceConnectService::deviceBc() const {
    std::lock_guard lock(m_mu);
    return m_deviceBc;
}
void QVNasDeviceConnectService::setIsHaveRebootDevice(bool isHaveRebootDevice) {
    m_isHaveRebootDevice = isHaveRebootDevice;
}
QString QVNasDeviceConnectService::accessToken() const {
    return m_userService ? m_userService->accessToken() : QString();
}

void QVNasDeviceConnectService::raise(int64_t type, const QString &message, bool saidBelow) {
    PLAT_LOG(saidBelow ? plat::LogLevel::Info : plat::LogLevel::Error, "QV_FRAMEWORK",
             QStringLiteral("connect failed: type %1, %2").arg(type).arg(message));
    if (auto onError = errorListener()) onError(type, message);
}

// ---- connecting ----

void QVNasDeviceConnectService::qvNasConnect() {
    m_lastTunnelError = 0;
    m_lastCloudCode = 0;
    if (m_isHaveDisconnect) {
        const Weak w = m_anchor;
        qvNasDisconectDevice([w](const QVNasResponseInfoPtr &) {
            if (auto s = alive(w)) s->qvNasConnect();
        });
        return;
    }
    if (!QVClientSDKTools::qvClientIsNetworkEnabled()) {
        raise(QVNasConnect_Network_Error, QStringLiteral("No Internet"));
        return;
    }
    if (isConnected()) {
        const auto d = deviceInfo();
        if (!m_devicePublicNetIp.isEmpty() && d && d->ip.isEmpty()) d->ip = m_devicePublicNetIp;
        if (auto listener = connectedListener()) listener();
        return;
    }
    if (m_isProcessConnect) return;
    startPreparationForConnection();
}

bool QVNasDeviceConnectService::isConnected() const {
    return m_connected && !m_isHaveDisconnect;
}

void QVNasDeviceConnectService::startPreparationForConnection() {
    m_isProcessConnect = true;
    if (deviceInfo()) {
        startTryConnect();
        return;
    }
    const QString bc = deviceBc();
    if (bc.isEmpty()) {
        m_isProcessConnect = false;
        raise(QVNasConnect_Parameter_Error, QStringLiteral("deviceInfo and deviceBcCode nil"));
        return;
    }
    const Weak w = m_anchor;
    const uint64_t attempt = m_attempt;
    m_ports.cloud->getDeviceInfoByBC(bc, [w, attempt](const QVNasResponseInfoPtr &r) {
        auto s = alive(w);
        if (!s || s->m_attempt != attempt) return;
        QVNasDeviceInfoPtr record;
        const QVariantMap data = r ? r->responseData.toMap() : QVariantMap();
        if (!data.isEmpty()) {
            record = std::make_shared<QVNasDeviceInfo>();
            record->device_id = data.value(QStringLiteral("deviceId")).toString();
            record->device_type = data.value(QStringLiteral("deviceType")).toString();
            record->dev_name = data.value(QStringLiteral("deviceName")).toString();
            record->online = data.value(QStringLiteral("online")).toBool();
        }
        s->setDeviceInfoForService(record, r ? r->responseCode : 0);
    });
}

void QVNasDeviceConnectService::setDeviceInfoForService(const QVNasDeviceInfoPtr &record, int64_t code) {
    if (m_connectType != 0) return;
    if (record) {
        setDeviceInfo(record);
        startTryConnect();
        return;
    }
    m_isProcessConnect = false;
    raise(QVNasConnect_DeviceInfo_Error,
          QString::asprintf("getDeviceInfoByBC code:%ld", static_cast<long>(code)));
}

void QVNasDeviceConnectService::startTryConnect() {
    const auto d = deviceInfo();
    if (!d->online && (d->ip.isEmpty() || d->ip == QLatin1String(kTunnelHost))) {
        m_isProcessConnect = false;
        raise(QVNasConnect_Offline_Error, QStringLiteral("device offoline"));
        return;
    }
    if (startFinConnectLocalDevice()) return;
    // Discovery's port held, or not known yet (a scan on its way): a scan of its own first.
    if (m_discoveryPortHeld || m_scansOnTheirWay > 0) return scanBeforeTheTunnel();
    serviceGetDeviceP2PInfo();
}

void QVNasDeviceConnectService::setKnownLanAddress(const QString &deviceId, const QString &ip) {
    m_knownDeviceId = ip.isEmpty() ? QString() : deviceId;
    m_knownLanIp = ip;
}

void QVNasDeviceConnectService::scanBeforeTheTunnel() {
    const Weak w = m_anchor;
    const uint64_t attempt = m_attempt;
    startScanLocalDevice([w, attempt] {
        auto s = alive(w);
        if (!s || s->m_attempt != attempt || s->m_connectType != 0 || s->m_isStartP2P) return;
        if (s->startFinConnectLocalDevice()) return;
        if (s->m_discoveryPortHeld) return s->tryKnownLanAddress();
        s->serviceGetDeviceP2PInfo();
    });
}

void QVNasDeviceConnectService::tryKnownLanAddress() {
    const auto d = deviceInfo();
    const QString ip = m_knownLanIp;
    if (!d || ip.isEmpty() || ip == QLatin1String(kTunnelHost) || d->device_id != m_knownDeviceId)
        return serviceGetDeviceP2PInfo();
    QVF_LOG_INFO(
        QStringLiteral("LAN discovery's port is held: trying the device's known address %1").arg(ip));
    const Weak w = m_anchor;
    const uint64_t attempt = m_attempt;
    // The device's status (it answers before a login) says whether a device serves at that address; the
    // login that follows the connect says whether it is this one.
    QVNasPrivateInterfaceProtocol::defaultProtocolManager().qvNasGetDeviceStatus(
        ip, [w, attempt, ip](const QVNasResponseInfoPtr &r) {
            auto s = alive(w);
            if (!s || s->m_attempt != attempt || s->m_connectType != 0 || s->m_isStartP2P) return;
            if (!r || r->responseCode != 0) {
                QVF_LOG_INFO(QStringLiteral("no device answers at %1: through the internet").arg(ip));
                return s->serviceGetDeviceP2PInfo();
            }
            auto record = std::make_shared<QVNasDeviceInfo>(*s->deviceInfo());
            record->ip = ip;
            s->findConnectLocalDeviceFinish(record);
        });
}

bool QVNasDeviceConnectService::startFinConnectLocalDevice() {
    const auto d = deviceInfo();
    if (!d) return false;
    bool matched = false;
    const auto list = m_localDeviceList;  // a connected handler may change the list
    for (const auto &entry : list) {
        if (!entry || entry->device_id != d->device_id) continue;
        if (matched) {
            QVF_LOG_INFO(QStringLiteral("a later LAN entry for the device is not used: %1").arg(entry->ip));
            continue;
        }
        matched = true;
        findConnectLocalDeviceFinish(entry);
    }
    return matched;
}

void QVNasDeviceConnectService::findConnectLocalDeviceFinish(const QVNasDeviceInfoPtr &lanRecord) {
    if (m_isStartP2P || m_connectType != 0) return;
    m_connectType = 1;
    // The LAN record takes over, with one field kept: the cloud knows the device by the type it was bound
    // with (the set record's, from the bind list), not by discovery's model name, so every cloud request of
    // this connection carries the type a connect without a LAN match would. The list's entry stays as found.
    auto record = std::make_shared<QVNasDeviceInfo>(*lanRecord);
    if (const auto set = deviceInfo()) record->device_type = set->device_type;
    setDeviceInfo(record);
    m_devicePublicNetIp = record->ip;
    m_connected = true;
    connectDeviceFinish();
}

void QVNasDeviceConnectService::connectDeviceFinish() {
    m_isProcessConnect = false;
    m_connected = true;
    QVF_LOG_INFO(QStringLiteral("connected, type %1, at %2").arg(m_connectType).arg(m_devicePublicNetIp));
    if (auto listener = connectedListener()) listener();
}

void QVNasDeviceConnectService::serviceGetDeviceP2PInfo() {
    const Weak w = m_anchor;
    const uint64_t attempt = m_attempt;
    m_ports.cloud->getDeviceP2PInfo(deviceInfo(), accessToken(), [w, attempt](const QVNasResponseInfoPtr &r) {
        auto s = alive(w);
        if (!s || s->m_attempt != attempt) return;
        const int64_t code = r ? r->responseCode : QVInterfaceManage::kNoReply;
        const QString uid =
            code == 0 ? r->responseData.toMap().value(QStringLiteral("dev_id")).toString() : QString();
        s->getDeviceP2PInfoFinsh(uid, code);
    });
}

void QVNasDeviceConnectService::getDeviceP2PInfoFinsh(const QString &uid, int64_t code) {
    m_deviceP2pUUID = uid;
    if (m_connectType != 0) return;
    if (uid.isEmpty()) {
        if (!startFinConnectLocalDevice()) {
            m_isProcessConnect = false;
            m_lastCloudCode = code;
            raise(QVNasConnect_P2PInfo_Error,
                  QString::asprintf("getDeviceP2PInfo code:%ld", static_cast<long>(code)));
        }
        return;
    }
    if (startFinConnectLocalDevice()) return;
    // The tunnel is made on the lane; while it is being made a device found on the LAN only joins the
    // list, and the LAN match after the start decides.
    m_isStartP2P = true;
    const Weak w = m_anchor;
    const uint64_t attempt = m_attempt;
    const TunnelAgentPtr agent = m_ports.tunnel;
    const QByteArray uidBytes = uid.toUtf8();
    const auto ticket = std::make_shared<TunnelStartTicket>();
    m_startTicket = ticket;
    runOnLane([w, attempt, agent, uidBytes, ticket] {
        stopBody(*agent);
        const bool ok = startBody(
            *agent, uidBytes,
            [](int errorCode, int sessionId) {
                Weak registered;
                {
                    std::lock_guard lock(g_registeredMu);
                    registered = std::static_pointer_cast<Anchor>(g_registered.lock());
                }
                plat::MainQueue::post([registered, errorCode, sessionId] {
                    if (auto s = alive(registered)) s->tunnelStatus(errorCode, sessionId);
                });
            },
            *ticket);
        ticket->markReturned();
        const int32_t gsid = tunnel().gsid;  // the session id, or the connect's negative error
        uint8_t mode = 255;
        if (ok) agent->sessionMode(gsid, &mode);
        tunnel().mode = mode;
        QVF_LOG_INFO(
            QStringLiteral("tunnel reset: %1, mode %2").arg(ok ? "ok" : "failed").arg(remoteConnectMode()));
        plat::MainQueue::post([w, attempt, agent, ok, gsid] {
            auto s = alive(w);
            if (!s || s->m_attempt != attempt) {
                // Abandoned meanwhile: nobody uses this tunnel.
                if (ok && !s) runOnLane([agent] { stopBody(*agent); });
                return;
            }
            s->tunnelStarted(ok, gsid);
        });
    });
}

void QVNasDeviceConnectService::tunnelStarted(bool ok, int32_t gsid) {
    m_p2pGSID = gsid;
    m_startTicket.reset();
    if (!ok) {
        m_lastTunnelError = gsid < 0 ? gsid : qvP2PGetTunnelStatus();
        // The start left nothing behind; a LAN entry may still save the attempt.
        m_isStartP2P = false;
        if (!startFinConnectLocalDevice()) {
            m_isProcessConnect = false;
            // A connect that failed said why as the tunnel's start ended: this is its echo.
            raise(QVNasConnect_Connect_Error, QString::asprintf("connect fail code:%d", gsid), gsid < 0);
        }
        return;
    }
    if (m_connectType == 1) {
        stopTunnel();
        return;
    }
    m_isStartP2P = false;
    if (startFinConnectLocalDevice()) {
        m_isStartP2P = true;
        stopTunnel();
        return;
    }
    m_isStartP2P = true;
    m_connectType = 2;
    m_devicePublicNetIp = QLatin1String(kTunnelHost);
    if (const auto d = deviceInfo()) d->ip = QLatin1String(kTunnelHost);
    m_connected = true;
    connectDeviceFinish();
}

void QVNasDeviceConnectService::stopTunnel(std::function<void()> then) {
    if (!m_isStartP2P || m_isProcessStopP2P) {
        if (then) then();
        return;
    }
    m_isProcessStopP2P = true;
    const TunnelAgentPtr agent = m_ports.tunnel;
    runOnLane([agent, then = std::move(then)] {
        stopBody(*agent);
        if (then) plat::MainQueue::post(then);
    });
    m_isStartP2P = false;
    m_isProcessStopP2P = false;
}

// ---- disconnecting and events ----

void QVNasDeviceConnectService::qvNasCancelConnect(QVNasCompletionBlock completion) {
    if (const std::shared_ptr<TunnelStartTicket> ticket = std::exchange(m_startTicket, nullptr)) {
        QVF_LOG_INFO(QStringLiteral("connect cancelled: the tunnel's connect is stopped"));
        ticket->cancelled = true;
        // The lane is blocked in the connect: the stop comes from another thread, again until the connect
        // has returned (a stop before the connect has begun would find nothing to stop).
        const TunnelAgentPtr agent = m_ports.tunnel;
        const QByteArray uid = m_deviceP2pUUID.toUtf8();
        plat::WorkPool::global().async([agent, uid, ticket] {
            std::unique_lock lock(ticket->mu);
            while (!ticket->returned) {
                lock.unlock();
                agent->connectStop(uid);
                lock.lock();
                ticket->cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return ticket->returned; });
            }
        });
    } else {
        QVF_LOG_INFO(QStringLiteral("connect cancelled"));
    }
    qvNasDisconectDevice(std::move(completion));
}

void QVNasDeviceConnectService::qvNasDisconectDevice(QVNasCompletionBlock completion) {
    m_devicePublicNetIp.clear();
    m_deviceP2pUUID.clear();
    m_isHaveDisconnect = false;
    // A running attempt is abandoned: its late answers are dropped and a new connect may start at once.
    ++m_attempt;
    m_isProcessConnect = false;
    QVNasDeviceUserServicePtr users;
    {
        std::lock_guard lock(m_mu);
        users = m_deviceUserService;
    }
    if (m_connected && users) {
        const Weak w = m_anchor;
        users->qvNasLogoutDevice([w, completion](const QVNasResponseInfoPtr &r) {
            if (auto s = alive(w))
                s->qvNasDisconetDeviceFinish(r, completion);
            else if (completion)
                completion(r);
        });
        return;
    }
    auto r = std::make_shared<QVNasResponseInfo>();
    qvNasDisconetDeviceFinish(r, std::move(completion));
}

void QVNasDeviceConnectService::qvNasDisconetDeviceFinish(const QVNasResponseInfoPtr &response,
                                                          QVNasCompletionBlock completion) {
    m_connected = false;
    m_connectType = 0;
    // The completion runs once the tunnel's ports are free again.
    stopTunnel([completion, response] {
        if (completion) completion(response);
    });
}

void QVNasDeviceConnectService::qv_networkChange() {
    m_isHaveDisconnect = true;
    networkChangeMethodFinish(DropCause::NetworkChanged);
}

void QVNasDeviceConnectService::networkChangeMethodFinish(DropCause cause) {
    m_lastDropCause = cause;
    m_localDeviceList.clear();
    if (auto onDisconnected = disconnectedListener()) onDisconnected();
    startScanLocalDevice();
}

void QVNasDeviceConnectService::tunnelStatus(int errorCode, int sessionId) {
    if (errorCode != kTunnelDropped) return;
    if (m_connectType != 2 || sessionId != m_p2pGSID) {
        QVF_LOG_INFO(
            QStringLiteral("drop of tunnel session %1 ignored (ours: %2)").arg(sessionId).arg(m_p2pGSID));
        return;
    }
    p2pDisconnect();
}

void QVNasDeviceConnectService::p2pDisconnect() {
    if (!m_connected || m_isHaveRebootDevice) return;
    const Weak w = m_anchor;
    qvNasDisconectDevice([w](const QVNasResponseInfoPtr &) {
        if (auto s = alive(w)) s->networkChangeMethodFinish(DropCause::ConnectionLost);
    });
}

void QVNasDeviceConnectService::qv_autoPushDeviceAdd(const QVNasDeviceInfoPtr &device) {
    if (!device) return;
    m_discoveryPortHeld = false;  // discovery heard a device: the port is its own
    const auto d = deviceInfo();
    if (d && device->device_id == d->device_id && m_isProcessConnect) findConnectLocalDeviceFinish(device);
    for (const auto &entry : m_localDeviceList) {
        if (entry && entry->device_id == device->device_id) {
            if (entry->ip != device->ip)
                QVF_LOG_INFO(QStringLiteral("device %1 also announced at %2; %3 is kept")
                                 .arg(device->device_id, device->ip, entry->ip));
            return;
        }
    }
    m_localDeviceList.append(device);
}

void QVNasDeviceConnectService::qv_autoPushDeviceDel(const QVNasDeviceInfoPtr &device) {
    if (!device) return;
    // Discovery names a device it lost by its address alone.
    const auto same = [&device](const QVNasDeviceInfoPtr &entry) {
        return entry && (device->device_id.isEmpty() ? !device->ip.isEmpty() && entry->ip == device->ip
                                                     : entry->device_id == device->device_id);
    };
    for (qsizetype i = 0; i < m_localDeviceList.size(); ++i) {
        if (same(m_localDeviceList[i])) {
            m_localDeviceList.removeAt(i);
            break;
        }
    }
    // Discovery's beats to the device we reach on the LAN have gone unanswered for some ten seconds (it was
    // killed, stopped or left the network): the connection is lost, as when the tunnel's session drops, and
    // the session's reconnect tells of it and tries again.
    if (m_connectType == 1 && m_connected && !m_isHaveRebootDevice && same(deviceInfo())) {
        QVF_LOG_INFO(QStringLiteral("the device at %1 no longer answers on the LAN: connection lost")
                         .arg(m_devicePublicNetIp));
        lanDeviceLost();
    }
}

void QVNasDeviceConnectService::lanDeviceLost() {
    const Weak w = m_anchor;
    qvNasDisconectDevice([w](const QVNasResponseInfoPtr &) {
        if (auto s = alive(w)) s->networkChangeMethodFinish(DropCause::ConnectionLost);
    });
}

void QVNasDeviceConnectService::startScanLocalDevice(std::function<void()> then) {
    m_localDeviceList.clear();
    ++m_scansOnTheirWay;
    const Weak w = m_anchor;
    QVNasPrivateInterfaceProtocol::defaultProtocolManager().qvNasGetDeviceInfoListWithCompletion(
        [w, then = std::move(then)](const QVNasResponseInfoPtr &r) {
            auto s = alive(w);
            if (!s) return;
            --s->m_scansOnTheirWay;
            s->setScanLocalFinish(r);
            if (then) then();
        });
}

void QVNasDeviceConnectService::setScanLocalFinish(const QVNasResponseInfoPtr &response) {
    if (!response) return;
    m_discoveryPortHeld = response->responseCode == kQVNasDeviceListPortHeld;
    m_localDeviceList = response->responseData.value<QList<QVNasDeviceInfoPtr>>();
}

// ---- requests ----

void QVNasDeviceConnectService::getDeviceStatus(QVNasCompletionBlock completion) {
    const auto d = deviceInfo();
    QVNasPrivateInterfaceProtocol::defaultProtocolManager().qvNasGetDeviceStatus(d ? d->ip : QString(),
                                                                                 std::move(completion));
}

void QVNasDeviceConnectService::qvNasBindDevice(const QVNasDeviceInfoPtr &device,
                                                QVNasCompletionBlock completion) {
    if (!device) return;
    if (device->ip.isEmpty()) {
        if (const auto d = deviceInfo()) device->ip = d->ip;
    }
    const CloudDeviceApiPtr cloud = m_ports.cloud;
    const QVNasUserServicePtr users = m_userService;
    QVNasPrivateInterfaceProtocol::defaultProtocolManager().qvNasGetDeviceBindCodeByIP(
        device->ip, [device, cloud, users, completion](const QVNasResponseInfoPtr &r) {
            if (!r || r->responseCode != 0) {
                if (completion) completion(r);
                return;
            }
            device->device_bindCode = r->responseData.toString();
            cloud->bindDevice(device, users ? users->accessToken() : QString(),
                              [completion](const QVNasResponseInfoPtr &answer) {
                                  if (completion) completion(answer);
                              });
        });
}

void QVNasDeviceConnectService::qvNasGetDeviceAuthCode(QVNasCompletionBlock completion) {
    m_ports.cloud->getDeviceAuthCode(deviceInfo(), accessToken(),
                                     [completion](const QVNasResponseInfoPtr &r) {
                                         if (completion) completion(r);
                                     });
}

void QVNasDeviceConnectService::qvNasGetDeviceByBcCode(const QString &bindCode,
                                                       QVNasCompletionBlock completion) {
    m_ports.cloud->getDeviceInfoByBC(bindCode, [completion](const QVNasResponseInfoPtr &r) {
        if (completion) completion(r);
    });
}

QVNasInitDeviceServicePtr QVNasDeviceConnectService::getInitDeviceService() {
    std::lock_guard lock(m_mu);
    if (!m_initDeviceService) m_initDeviceService = std::make_shared<QVNasInitDeviceService>();
    return m_initDeviceService;
}
QVNasDeviceUserServicePtr QVNasDeviceConnectService::getDeviceUserService() {
    std::lock_guard lock(m_mu);
    if (!m_deviceUserService) m_deviceUserService = std::make_shared<QVNasDeviceUserService>();
    return m_deviceUserService;
}
QVNasDeviceManagerServicePtr QVNasDeviceConnectService::getDeviceManagerService() {
    std::lock_guard lock(m_mu);
    if (!m_deviceManagerService) m_deviceManagerService = std::make_shared<QVNasDeviceManagerService>();
    return m_deviceManagerService;
}
QVNasFWOTAServicePtr QVNasDeviceConnectService::getFWOTAService() {
    std::lock_guard lock(m_mu);
    if (!m_fwOtaService) m_fwOtaService = std::make_shared<QVNasFWOTAService>();
    return m_fwOtaService;
}
