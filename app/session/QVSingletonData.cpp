#include "session/QVSingletonData.h"

#include <QCoreApplication>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>
#include <atomic>
#include <memory>
#include <mutex>

#include "QVNotifications.h"
#include "jobs/QVExistsJob.h"
#include "jobs/QVRequestJob.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkPool.h"
#include "session/QVAccessData.h"
#include "session/QVAccountRoad.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVFileManager.h"
#include "tools/QVReplyData.h"
#include "tools/QVResultCodes.h"
#include "tools/QVRetryPause.h"

#define QVS_LOG_DEBUG(msg) PLAT_LOG(::plat::LogLevel::Debug, "QV_APP", msg)
#define QVS_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)
#define QVS_LOG_ERROR(msg) PLAT_LOG(::plat::LogLevel::Error, "QV_APP", msg)

namespace {

QVSingletonInterfaceManage &locator() {
    return QVSingletonInterfaceManage::sharedManager();
}

QVNasDeviceConnectServicePtr connectService() {
    return locator().qvNasDeviceConnectService();
}

constexpr qint64 kUserImageMaxBytes = 2 * 1024 * 1024;
constexpr int kUserImageTimeoutMs = 5000;

// The newest picture request; a worker writes only while its request is still the newest, under the lock,
// so an older picture never replaces a newer one.
std::atomic<uint64_t> g_newestUserImage{0};
std::mutex g_userImageWrite;

// Decodes the picture and writes it atomically; runs on a worker (a 2 MiB picture takes tens of
// milliseconds to decode and to reach the disk, too long for the main thread).
void storeUserImage(const QByteArray &body, const QString &target, uint64_t id) {
    if (QImage::fromData(body).isNull()) {
        QVS_LOG_ERROR(QStringLiteral("user picture: not an image, not stored"));
        return;
    }
    std::lock_guard<std::mutex> lock(g_userImageWrite);
    if (id != g_newestUserImage.load()) return;
    QSaveFile f(target);
    if (!f.open(QIODevice::WriteOnly) || f.write(body) != body.size() || !f.commit())
        QVS_LOG_ERROR(QStringLiteral("user picture: could not be stored"));
}

}  // namespace

QVSingletonData::QVSingletonData() {
    // The toolbox reads the current device through the locator, which takes it from here.
    QVSingletonInterfaceManage::setCurrentDeviceSource([this] { return m_currentDeviceInfo; });
    // Every device request's end says whether the device's roads got through.
    qvDeviceRequestListener() = [this](int64_t code) { deviceRequestEnded(code); };
}

void QVSingletonData::setCurrentConnectDeviceInfo(const QVNasDeviceInfoPtr &device) {
    m_currentDeviceInfo.reset();
    if (!device) return;
    if (device->ip != QLatin1String("127.0.0.1")) currentDevicePublicNetIp = device->ip;
    m_currentDeviceInfo = device;
    device->device_authCode = userInfo ? userInfo->authorizationCode() : QString();
}

QVFileInfoPtr QVSingletonData::uploadTargetPath() {
    if (!m_uploadTargetPath) restoreUploadPathInfoToRoot();
    return m_uploadTargetPath;
}

void QVSingletonData::restoreUploadPathInfoToRoot() {
    auto root = std::make_shared<QVFileInfo>();
    root->name = QStringLiteral("Tessera");
    root->path = QStringLiteral("/");
    root->userId = privateUserId;
    m_uploadTargetPath = root;
}

void QVSingletonData::setSelectedType(uint64_t type) {
    if (type == m_selectedType) return;
    m_selectedType = type;
    plat::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotif_com_qvNas_TabChanged));
}

void QVSingletonData::restoreSingletonData(bool clearTokens) {
    killSequences();  // signed out: nothing of a sign-in or connect under way acts any more
    QVAccountRoad::signedOut();
    setReconnectRetries(false);
    m_signInExpired = false;
    m_currentDeviceInfo.reset();
    m_uploadTargetPath.reset();
    isConnectDevice = false;
    privateUserId = 0;
    publicUserId = 0;
    // Nothing of the old device may survive into the next session: a hidden-space move would otherwise
    // use the old device's bucket.
    currentDevicePublicNetIp.clear();
    qvDeviceOtaInfo.reset();
    searchKey.clear();
    currentPresentCtrlPathInfo.reset();
    qvRecycleInfo.reset();
    isOpenHideSpace = false;
    isLoginHideSpace = false;
    qvHiddenSpaceInfo.reset();
    searchRequestInfo.reset();
    m_selectedType = 0;  // the next main window starts on all files; no notification, no window observes now
    m_haveBindDeviceInfo.reset();
    if (!userInfo) return;
    userInfo->setAuthorizationCode(QString());
    userInfo->setDevice_p2p_uuid(QString());
    userInfo->setBindDeviceType(QString());
    userInfo->setBindDeviceId(QString());
    userInfo->lanDeviceId.clear();
    userInfo->lanDeviceAddress.clear();
    userInfo->nickName.clear();
    if (clearTokens) {
        userInfo->accessExprect = 0;
        userInfo->setAccessToken(QString());
        userInfo->setRefreshToken(QString());
        userInfo->refreshExprect = 0;
    }
    QVAccessData::saveServiceUserInfo(userInfo);
    userInfo.reset();
}

void QVSingletonData::resetForTests() {
    killSequences();
    m_reconnectBoxView = nullptr;
    m_isStartReconnect = false;
    setReconnectRetries(false);
    m_lastConnectUnreachable = false;
    m_lastConnectUidRefused = false;
    m_signInExpired = false;
    userInfo.reset();
    restoreSingletonData(false);
    isStartSDKService = false;
    isInitQRCodeService = false;
    netWorkStyle = 0;
}

// ---- progress and timing lines of the sequences ----

void QVSingletonData::setAutoLoginModuleProgress(double percent) {
    // A progress note for the log file (ten per sign-in): the console shows it only when verbose.
    QVS_LOG_DEBUG(QString::asprintf("登录进度执行到 : %f", percent));
}

double QVSingletonData::processCodeTimeConsuming(const QDateTime &start) {
    return static_cast<double>(plat::Clock::nowMs() - start.toMSecsSinceEpoch()) / 1000.0;
}

// ---- the sign-in and the connect ----

void QVSingletonData::killSequences() {
    if (m_connect) m_connect->kill();
    if (m_signIn) m_signIn->kill();
}

void QVSingletonData::cancelSignIn() {
    if (m_signIn) m_signIn->kill();
    QVS_LOG_INFO(QStringLiteral("sign-in cancelled"));
}

void QVSingletonData::cancelConnect(std::function<void()> completion) {
    if (m_connect) m_connect->kill();
    isConnectDevice = false;
    connectService()->qvNasCancelConnect([completion](const QVNasResponseInfoPtr &) {
        if (completion) completion();
    });
}

// ---- the reconnect's further tries ----

namespace {
// While the roads refuse, the device is asked one question after a growing pause (whether its public
// space's root exists), so that the bar goes once its command port is back even when nothing else asks it:
// the question's end tells the word through the request road. The session is one: so are these.
plat::TimerHandle g_roadsQuestion;
int g_roadsQuestions = 0;

void stopAskingRoads() {
    g_roadsQuestion.cancel();
    g_roadsQuestions = 0;
}

void askRoadsLater(QVSingletonData &session) {
    if (!session.deviceRoadsRefuse() || !session.reconnectRetries()) return;
    g_roadsQuestion =
        plat::Scheduler::current().after(qvRetryPauseMs(g_roadsQuestions++), nullptr, [&session] {
            const QVNasStorageServicePtr storage =
                QVSingletonInterfaceManage::sharedManager().qVNasStorageService();
            if (!session.deviceRoadsRefuse() || !session.reconnectRetries() || !storage) return;
            QVJob *job =
                qvMakeExistsJob(storage, QVNasPathInfo::sharePath(QStringLiteral("/"), session.publicUserId));
            // Still refused once it ended: the next question waits longer.
            QObject::connect(job, &QVJob::result, job, [&session](qint64, const QString &) {
                if (!g_roadsQuestion.isActive()) askRoadsLater(session);
            });
            job->start();
        });
}
}  // namespace

void QVSingletonData::setReconnectRetries(bool on) {
    m_reconnectRetries = on;
    m_roadsRefuse = false;  // a new session's roads, or none watched
    stopAskingRoads();
    if (!on) stopReconnectTries();
}

void QVSingletonData::stopReconnectTries() {
    const bool was = m_reconnectTimer.isActive() || m_reconnectTries > 0 || m_roadsRefuse;
    m_roadsRefuse = false;
    stopAskingRoads();
    m_reconnectTimer.cancel();
    m_reconnectTries = 0;
    m_reconnectNextTryMs = 0;
    if (was) {
        QVS_LOG_INFO(QStringLiteral("reconnect: no further tries"));
        postReconnectState();
    }
}

QVSingletonData::ReconnectState QVSingletonData::reconnectState() const {
    ReconnectState r;
    if (!m_reconnectRetries) return r;
    r.signInExpired = m_signInExpired;
    // The first try after a drop too: its box says what happened, and the bar that the window is not
    // connected meanwhile (a try through the tunnel may take a minute to fail).
    r.trying = !m_signInExpired && m_isStartReconnect;
    if (m_reconnectTimer.isActive() && !m_signInExpired) r.nextTryMs = m_reconnectNextTryMs;
    // Connected, and the device's roads refuse: a try to connect again says more while one runs or waits.
    r.unreachable = m_roadsRefuse && !r.trying && r.nextTryMs == 0 && !r.signInExpired;
    r.notConnected = r.trying || r.nextTryMs > 0 || r.signInExpired || r.unreachable;
    return r;
}

namespace {
// What the device itself answered: success, or a refusal of its own (its result plus
// kQVNasDeviceCodeBase); not the link's road codes, the framework's "not available" (nothing was sent), a
// cancel, nor the cloud's codes (from 2 * kQVNasDeviceCodeBase on).
bool deviceAnswered(int64_t code) {
    if (code == kQVSuccessCode) return true;
    return code > kQVNasDeviceCodeBase && code < 2 * kQVNasDeviceCodeBase && !qvIsTransientCode(code) &&
           code != kQVNotAvailableCode && code != kQVCancelledCode;
}
}  // namespace

void QVSingletonData::deviceRequestEnded(int64_t code) {
    if (deviceAnswered(code))
        setRoadsRefuse(false);
    else if (qvIsTransientCode(code) && code != kQVNoReplyCode)
        setRoadsRefuse(true);
}

void QVSingletonData::deviceRunEnded(bool answered, int64_t roadCode) {
    if (answered)
        setRoadsRefuse(false);
    else if (roadCode != 0)
        deviceRequestEnded(roadCode);
}

void QVSingletonData::setRoadsRefuse(bool refuse) {
    if (refuse == m_roadsRefuse) return;
    m_roadsRefuse = refuse;
    stopAskingRoads();
    if (refuse) askRoadsLater(*this);
    QVS_LOG_INFO(refuse ? QStringLiteral("the device's roads refuse: it cannot be reached")
                        : QStringLiteral("the device answers on its roads again"));
    postReconnectState();
}

void QVSingletonData::signInHasExpired() {
    QVS_LOG_INFO(QStringLiteral("the sign-in has expired: tokens given up, no further try"));
    m_signInExpired = true;
    if (userInfo) userInfo->forgetTokens();
    // The remembered sign-in ends with it: the next start asks for the password.
    if (const QVUserInfoPtr stored = QVAccessData::getServiceUserInfo()) {
        stored->forgetTokens();
        QVAccessData::saveServiceUserInfo(stored);
    }
    m_reconnectTimer.cancel();
    m_reconnectNextTryMs = 0;
    postReconnectState();
}

void QVSingletonData::postReconnectState() {
    plat::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotif_QVReconnectStateNotification));
}

bool QVSingletonData::isSequenceRunning() const {
    return (m_signIn && m_signIn->isRunning()) || (m_connect && m_connect->isRunning());
}

void QVSingletonData::processUserImage(const QString &url) {
    if (url.isEmpty() || !userInfo) return;
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        QVS_LOG_ERROR(QStringLiteral("user picture: not an http(s) address, ignored"));
        return;
    }
    const QString target = QVFileManager::getUserHeaderImageCachePath(userInfo->userName);
    if (target.isEmpty()) return;
    static QNetworkAccessManager *nam = nullptr;  // the main thread's, made once
    if (nam == nullptr) nam = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkRequest req(u);
    req.setTransferTimeout(kUserImageTimeoutMs);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = nam->get(req);
    const uint64_t id = ++m_userImageRequest;
    g_newestUserImage.store(id);
    auto body = std::make_shared<QByteArray>();
    QPointer<QNetworkReply> guard(reply);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [guard, body] {
        if (!guard) return;
        body->append(guard->readAll());
        if (body->size() > kUserImageMaxBytes) {
            QVS_LOG_ERROR(QStringLiteral("user picture: larger than 2 MiB, dropped"));
            body->clear();
            guard->setProperty("qvTooLarge", true);
            guard->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, guard, body, target, id] {
        if (!guard) return;
        guard->deleteLater();
        if (guard->property("qvTooLarge").toBool() || guard->error() != QNetworkReply::NoError) {
            if (!guard->property("qvTooLarge").toBool())
                QVS_LOG_ERROR(QStringLiteral("user picture: %1").arg(guard->errorString()));
            return;
        }
        body->append(guard->readAll());
        if (id != m_userImageRequest || body->isEmpty() || body->size() > kUserImageMaxBytes) return;
        plat::WorkPool::global().async([body, target, id] { storeUserImage(*body, target, id); });
    });
}

// ---- the device session ----

void QVSingletonData::setConnectedDevice(const QVNasDeviceInfoPtr &device) {
    m_currentDeviceInfo = device;
    const QVNasDeviceInfoPtr c = connectService()->deviceInfo();
    if (device && c && c != device && c->device_id == device->device_id && !c->ip.isEmpty())
        device->ip = c->ip;
}

void QVSingletonData::singletonGetDeviceInfoList(
    std::function<void(const QList<QVNasDeviceInfoPtr> &, bool portHeld)> completion) {
    const QDateTime start = plat::Clock::now();
    // An account call: on the account calls' road.
    QVAccountRoad::call(
        [](QVNasCompletionBlock done) {
            locator().qvNasUserService()->qvNasGetCanBindDeviceList(std::move(done));
        },
        [start, completion](const QVNasResponseInfoPtr &r) {
            QVS_LOG_INFO(QStringLiteral("LAN devices request: %1 s").arg(processCodeTimeConsuming(start)));
            if (!completion) return;
            const auto list = qvReplyDataAnyCode<QList<QVNasDeviceInfoPtr>>(r);
            completion(list, r && r->responseCode == kQVNasDeviceListPortHeld);
        });
}

void QVSingletonData::singletonLogoutDevice(std::function<void(bool)> completion) {
    if (m_connect) m_connect->kill();
    auto logoutDevice = [this, completion] {
        locator().qvNasDeviceUserService()->qvNasLogoutDevice(
            [this, completion](const QVNasResponseInfoPtr &r) {
                QVS_LOG_INFO(QStringLiteral("QV_LogoutDevice %1").arg(r ? r->responseCode : -1));
                singletonDisconnectDevice(completion);
            });
    };
    if (!isLoginHideSpace) return logoutDevice();
    // An unlocked hidden space is locked on the device before its session ends.
    isLoginHideSpace = false;
    qvHiddenSpaceInfo.reset();
    locator().qVNasStorageService()->qvNasLogoutHideSpace([logoutDevice](const QVNasResponseInfoPtr &r) {
        QVS_LOG_INFO(QStringLiteral("Hidden space logout %1").arg(r ? r->responseCode : -1));
        logoutDevice();
    });
}

void QVSingletonData::singletonDisconnectDevice(std::function<void(bool)> completion) {
    // A connect under way (a tunnel's may wait a minute) is stopped at once, not waited for.
    const bool connecting = m_connect && m_connect->isRunning();
    if (m_connect) m_connect->kill();
    stopReconnectTries();  // disconnected on purpose: no try comes after it
    isConnectDevice = false;
    // Nothing of the hidden space outlives the device session, whoever is listening.
    isLoginHideSpace = false;
    qvHiddenSpaceInfo.reset();
    if (m_featureHooks.deviceGone) m_featureHooks.deviceGone();
    auto done = [completion](const QVNasResponseInfoPtr &r) {
        QVS_LOG_INFO(QStringLiteral("Disconnect Device : %1").arg(r ? r->responseCode : -1));
        plat::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotif_com_qvNas_UserLogout));
        if (completion) completion(true);
    };
    if (connecting)
        connectService()->qvNasCancelConnect(std::move(done));
    else
        connectService()->qvNasDisconectDevice(std::move(done));
}

void QVSingletonData::singletonStopService(std::function<void(bool)> completion) {
    isConnectDevice = false;
    locator().zeDuzUdurivOVU().qvSdkStopService([this, completion](const QVNasResponseInfoPtr &r) {
        QVS_LOG_INFO(QStringLiteral("StopService : %1").arg(r ? r->responseCode : -1));
        const bool stopped = r && r->responseCode == 0;
        if (stopped) isStartSDKService = false;
        if (completion) completion(stopped);
    });
}
