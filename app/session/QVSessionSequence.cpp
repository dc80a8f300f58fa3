// The sign-in and the connect in the order they run:
//
//   password:      [start the service] -> refresh token -> access token -> signed in
//   refresh token:                        access token -> signed in
//   access token:                                         signed in
//   signed in:     [start the service] -> token to the user service, kSignedIn
//                  -> profile -> picture, status listener
//
//   remembered device: bound devices -> connect (logging in)
//   connect:       connect -> (no login: kConnectedWithoutLogin)
//                  | status -> auth code -> device login -> users -> kDeviceReady
//   bind:          status -> bind -> connect (logging in)
//                  -> status -> auth code -> device login -> users -> kDeviceReady
//
// Every failure ends in a code for the window that holds the job (and the words the row shows, where it has
// some); the codes are named in QVModuleCompletion.h.
#include "session/QVSessionSequence.h"

#include <optional>

#include "broker/QVNotifications.h"
#include "jobs/QVCallJob.h"
#include "jobs/QVRequestJob.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NetworkMonitor.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "session/QVAccessData.h"
#include "session/QVAccessTokenRenewal.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVReplyData.h"
#include "tools/QVResultCodes.h"
#include "tools/QVRetryPause.h"

#define QVS_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)
#define QVS_LOG_ERROR(msg) PLAT_LOG(::plat::LogLevel::Error, "QV_APP", msg)

namespace {

QVSingletonInterfaceManage &locator() {
    return QVSingletonInterfaceManage::sharedManager();
}

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

QVNasDeviceConnectServicePtr connectService() {
    return locator().qvNasDeviceConnectService();
}

QString words(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

QVUserInfoPtr storedOrNewUser() {
    QVUserInfoPtr u = QVAccessData::getServiceUserInfo();
    return u ? u : std::make_shared<QVUserInfo>();
}

double nowSeconds() {
    return static_cast<double>(plat::Clock::nowMs()) / 1000.0;
}

// The code of a cloud request that got no usable reply (no route, refused, untrusted, stalled).
constexpr int64_t kNoCloudReply = kQVNoReplyCode;

// The tunnel connect's error when the P2P servers refuse the device's UID.
constexpr int32_t kTunnelUidRefused = -30011;

int64_t cloudCode(const QVNasResponseInfoPtr &r) {
    return r ? r->responseCode : kNoCloudReply;
}

int64_t deviceCode(const QVNasResponseInfoPtr &r) {
    return r ? r->responseCode : -1;
}

}  // namespace

QVSessionSequence::QVSessionSequence(Start start, QObject *parent)
    : QVCompositeJob(parent), m_start(std::move(start)) {}

void QVSessionSequence::doStart() {
    QVSingletonData &s = session();
    switch (m_start.entry) {
        case Entry::PasswordSignIn: {
            QVNasServiceUserInfoPtr login = std::move(m_start.login);  // the password goes with its request
            if (s.isStartSDKService) return askRefreshToken(std::move(login));
            return startService([this, login]() mutable { askRefreshToken(std::move(login)); });
        }
        case Entry::RefreshTokenSignIn:
            if (!s.userInfo) s.userInfo = storedOrNewUser();
            return askAccessToken(m_start.token);
        case Entry::AccessTokenSignIn:
            return signedIn(m_start.token);
        case Entry::BoundDevice:
            return withFreshToken([this] { askBoundDevices(); });
        case Entry::Connect:
            return withFreshToken([this] { connectDevice(m_start.device, m_start.autoLogin); });
        case Entry::BindAndConnect:
            s.m_haveBindDeviceInfo = m_start.device;
            m_statusCommand = 2;
            m_bindRecheckDone = false;
            return withFreshToken([this] { askStatus(); });
    }
}

// ---- the cloud sign-in ----

void QVSessionSequence::startService(std::function<void()> started) {
    ask(
        "start service",
        [](QVNasCompletionBlock done) { locator().zeDuzUdurivOVU().qvSdkStartService(std::move(done)); },
        [this, started = std::move(started)](const QVNasResponseInfoPtr &r) {
            QVSingletonData &s = session();
            s.isStartSDKService = r && r->responseCode == 0;
            if (!s.isStartSDKService) return end(QVModuleCompletion::kServiceNotStarted);
            started();
        });
}

void QVSessionSequence::askRefreshToken(QVNasServiceUserInfoPtr login) {
    session().setAutoLoginModuleProgress(20);
    ask(
        "refresh token request",
        [login](QVNasCompletionBlock done) {
            locator().qvNasAccountService()->qvNasGetRefreshTokenByServiceUserInfo(login, std::move(done));
        },
        [this, areaCode = login->areaCode, userName = login->userName](const QVNasResponseInfoPtr &r) {
            const int64_t code = cloudCode(r);
            // The code says what happened, not whether the reply carried data: a refusal may well come
            // with "data": null, and only a request that got no reply at all means the service was not
            // reached. A server's failure page (5xx, or a reply without the service's code) is its own.
            const int32_t http = r ? r->httpStatus : 0;
            if (http >= 500 || (code == kNoCloudReply && http != 0))
                return end(QVModuleCompletion::kServiceError);
            if (code == kNoCloudReply) return end(QVModuleCompletion::kNoReply);
            if (code == 210011 || code == 220003) return end(QVModuleCompletion::kServiceRefused);
            if (code == 220001) return end(QVModuleCompletion::kServiceTimeout);
            if (code != 0) return end(QVModuleCompletion::kServiceError);
            session().setAutoLoginModuleProgress(30);
            const QVariantMap data = r->responseData.toMap();
            const QString refreshToken = data.value(QStringLiteral("refreshToken")).toString();
            const double expires = data.value(QStringLiteral("expires")).toDouble();
            if (expires == 0) QVS_LOG_ERROR(QStringLiteral("refresh token without a lifetime"));
            QVUserInfoPtr &user = session().userInfo;
            user = storedOrNewUser();
            user->areaCode = areaCode;
            user->userName = userName;
            const bool autoLogin = QVAccessData::getIsAutoLoginService();
            if (!autoLogin) QVAccessData::saveServiceUserInfo(user);  // before the new token is put in
            user->setRefreshToken(refreshToken);
            user->refreshExprect = expires + nowSeconds();
            if (autoLogin) QVAccessData::saveServiceUserInfo(user);
            askAccessToken(refreshToken);
        });
}

void QVSessionSequence::askAccessToken(const QString &refreshToken) {
    ask(
        "access token request",
        [refreshToken](QVNasCompletionBlock done) {
            locator().qvNasAccountService()->qvNasGetAccessTokenByRefreshToken(refreshToken, std::move(done));
        },
        [this](const QVNasResponseInfoPtr &r) {
            using Verdict = QVAccessTokenRenewal::Verdict;
            // Only a verdict on the token ends it; a reply that got nowhere or a server's failure of its own
            // leaves the token's worth unknown, and it is kept for another try.
            switch (QVAccessTokenRenewal::judgeTokenReply(r)) {
                case Verdict::Accepted:
                    break;
                case Verdict::Unreachable:
                    return end(QVModuleCompletion::kNoReply);
                case Verdict::ServiceFailed:
                    QVS_LOG_INFO(QStringLiteral("access token request: the service failed (code %1, HTTP %2)")
                                     .arg(cloudCode(r))
                                     .arg(r ? r->httpStatus : 0));
                    return end(QVModuleCompletion::kServiceError);
                case Verdict::ServiceTimeout:
                    return end(QVModuleCompletion::kServiceTimeout);
                case Verdict::Refused:
                    // A remembered or scanned sign-in has expired; a password that was just accepted is not
                    // wrong: the service would not take the token it had just handed out.
                    QVS_LOG_INFO(QStringLiteral("access token refused: code %1").arg(cloudCode(r)));
                    return end(m_start.entry == Entry::PasswordSignIn
                                   ? QVModuleCompletion::kIssuedTokenRefused
                                   : QVModuleCompletion::kServiceRefused);
            }
            session().setAutoLoginModuleProgress(40);
            const QVariantMap data = r->responseData.toMap();
            const QString accessToken = data.value(QStringLiteral("accessToken")).toString();
            QVAccessTokenRenewal::takeAccessToken(accessToken,
                                                  data.value(QStringLiteral("exprect")).toDouble());
            signedIn(accessToken);
        });
}

void QVSessionSequence::signedIn(const QString &accessToken) {
    QVSingletonData &s = session();
    if (!s.isStartSDKService) return startService([this, accessToken] { signedIn(accessToken); });
    if (!s.userInfo) s.userInfo = storedOrNewUser();
    s.clearSignInExpired();
    locator().qvNasUserService()->setAccessToken(accessToken);
    QVAccessTokenRenewal::accessTokenInPlace();
    askProfile();
    s.setAutoLoginModuleProgress(50);
    deliver(QVModuleCompletion::kSignedIn);
}

void QVSessionSequence::askProfile() {
    askAccount(
        "user info request",
        [](QVNasCompletionBlock done) { locator().qvNasUserService()->qvNasGetUserInfo(std::move(done)); },
        [this](const QVNasResponseInfoPtr &r) {
            QVSingletonData &s = session();
            // An account dropped without a sign-out (a sign-out kills this); "signed in" was handed over.
            if (!s.userInfo) return end(QVModuleCompletion::kSignedIn);
            const QVariant data = r && r->responseCode == 0 ? r->responseData : QVariant();
            const bool present = data.isValid() && !data.isNull();
            const QVariantMap m = data.toMap();
            if (present) {
                const QString nick = m.value(QStringLiteral("nickName")).toString();
                const QString id = m.value(QStringLiteral("userId")).toString();
                if (!nick.isEmpty()) s.userInfo->nickName = nick;
                // A token sign-in (a scanned code) takes the stored record, which may be another account's:
                // its phone number (where the hidden space's reset code goes, the name of the private space)
                // is not this account's, and the profile carries none: none is known then. A password
                // sign-in has the number just typed.
                if (m_start.entry != Entry::PasswordSignIn && !id.isEmpty() &&
                    !s.userInfo->serviceUserId.isEmpty() && s.userInfo->serviceUserId != id) {
                    s.userInfo->areaCode.clear();
                    s.userInfo->userName.clear();
                }
                if (!id.isEmpty()) s.userInfo->serviceUserId = id;
            }
            s.processUserImage(present ? m.value(QStringLiteral("userImage")).toString() : QString());
            const QString serviceUserId = s.userInfo->serviceUserId;
            if (serviceUserId.isEmpty()) return end(QVModuleCompletion::kSignedIn);
            askAccount(
                nullptr,
                [serviceUserId](QVNasCompletionBlock done) {
                    locator().qvNasUserService()->qvNasAddUserStatusChangedListenWithServiceUserId(
                        serviceUserId, std::move(done));
                },
                [this](const QVNasResponseInfoPtr &r) {
                    QVS_LOG_INFO(QStringLiteral("status listener: %1")
                                     .arg(r && r->responseCode == 0 ? QStringLiteral("accepted")
                                                                    : QStringLiteral("refused")));
                    end(QVModuleCompletion::kSignedIn);
                });
        });
}

// ---- the remembered device ----

void QVSessionSequence::askBoundDevices() {
    session().setAutoLoginModuleProgress(53);
    askAccount(
        "bound devices request",
        [](QVNasCompletionBlock done) {
            locator().qvNasUserService()->qvNasGetBindDeviceInfoList(std::move(done));
        },
        [this](const QVNasResponseInfoPtr &r) {
            QVSingletonData &s = session();
            s.setAutoLoginModuleProgress(58);
            if (!r || r->responseCode != 0) return end(QVModuleCompletion::kServiceRefused);
            QVNasDeviceInfoPtr match;
            const QString wanted = s.userInfo ? s.userInfo->bindDeviceId() : QString();
            for (const QVariant &entry : r->responseData.toList()) {
                const QVariantMap m = entry.toMap();
                if (m.value(QStringLiteral("deviceId")).toString() != wanted || wanted.isEmpty()) continue;
                match = std::make_shared<QVNasDeviceInfo>();
                match->device_id = m.value(QStringLiteral("deviceId")).toString();
                match->device_type = m.value(QStringLiteral("deviceType")).toString();
                match->dev_name = m.value(QStringLiteral("deviceName")).toString();
                match->online = m.value(QStringLiteral("online")).toBool();
                break;
            }
            s.setAutoLoginModuleProgress(60);
            if (!match) return end(QVModuleCompletion::kConnectFailed);
            connectDevice(match, true);
        });
}

// ---- the device ----

void QVSessionSequence::connectDevice(const QVNasDeviceInfoPtr &device, bool autoLogin) {
    m_start.device = device;
    m_start.autoLogin = autoLogin;
    session().m_lastConnectUnreachable = false;
    session().m_lastConnectUidRefused = false;
    // The connect service answers through listeners: connected, failed (with a type), and later dropped
    // (a reconnect, whoever connected).
    auto failType = std::make_shared<std::optional<int64_t>>();
    m_then = [this, failType, autoLogin](QVJob *) {
        if (failType->has_value()) return connectFailed(**failType);
        QVSingletonData &s = session();
        const QVNasDeviceInfoPtr d = connectService()->deviceInfo();
        if (d) s.currentDevicePublicNetIp = d->ip;
        // Reached on the local network: its address there is remembered (stored with the account).
        if (d && s.userInfo && connectService()->connectType() == 1) {
            s.userInfo->lanDeviceId = d->device_id;
            s.userInfo->lanDeviceAddress = d->ip;
        }
        // The connection may have taken a record of its own (the LAN entry, the tunnel's): the current
        // device takes its address, which stream addresses and device requests are built on.
        if (d && s.m_currentDeviceInfo && s.m_currentDeviceInfo != d) s.m_currentDeviceInfo->ip = d->ip;
        if (!autoLogin) return end(QVModuleCompletion::kConnectedWithoutLogin);
        m_statusCommand = 1;
        askStatus();
    };
    startSubjob(new QVCallJob([device, failType](QVCallJob::Done done) {
        QVNasDeviceConnectServicePtr c = connectService();
        if (const QVUserInfoPtr &u = session().userInfo)
            c->setKnownLanAddress(u->lanDeviceId, u->lanDeviceAddress);
        c->qvNasSetDeviceWithListener([done] { done(kQVSuccessCode); },
                                      [done, failType](int64_t type, const QString &) {
                                          *failType = type;
                                          done(kQVSuccessCode);
                                      },
                                      [] { qvNasReconnectDevice(); });
        c->setDeviceInfo(device);
        c->qvNasConnect();
    }));
}

void QVSessionSequence::connectFailed(int64_t failType) {
    // The cloud refused the P2P id's request for its access token: renewed, the connect goes on.
    if (failType == QVNasConnect_P2PInfo_Error &&
        QVAccessTokenRenewal::accessTokenRefused(connectService()->lastCloudCode()) && !m_renewed) {
        const QVNasDeviceInfoPtr device = m_start.device;
        const bool autoLogin = m_start.autoLogin;
        return renewThen([this, device, autoLogin] { connectDevice(device, autoLogin); },
                         [this, failType] { connectFailed(failType); });
    }
    Q_EMIT linkFailed();
    struct Row {
        int64_t type;
        const char *message;  // a key; null: no words
        QVModuleCompletionCode code;
    };
    static const Row kRows[] = {
        {1, nullptr, QVModuleCompletion::kNoReply},
        {2, "QV_Connect_Fail_Parameter", QVModuleCompletion::kConnectFailed},
        {3, "QV_Connect_Fail_Device_Info", QVModuleCompletion::kConnectFailed},
        {4, "QV_Connect_Fail_P2P_Info", QVModuleCompletion::kConnectFailed},
        {5, nullptr, QVModuleCompletion::kDeviceOffline},
        {6, "QV_Connect_Fail_Disconnecting", QVModuleCompletion::kConnectFailed},
        // Unreachable: the waiting window says so in its own words (the device choice's explanation and
        // its OK, the reconnect's end); words of the sequence's own would lie over them.
        {7, nullptr, QVModuleCompletion::kConnectFailed},
    };
    session().m_lastConnectUnreachable = failType == 5 || failType == 7;
    // The P2P servers' "no such UID" (the tunnel's -30011): no waiting or switching on brings the device.
    session().m_lastConnectUidRefused =
        failType == 7 && connectService()->lastTunnelError() == kTunnelUidRefused;
    for (const Row &r : kRows) {
        if (r.type != failType) continue;
        return end(r.code, r.message != nullptr ? words(r.message) : QString());
    }
    end(QVModuleCompletion::kConnectFailed,
        QStringLiteral("%1 code=%2").arg(words("QV_Login_Private_Fail")).arg(failType));
}

void QVSessionSequence::askStatus() {
    ask(
        "device status request",
        [](QVNasCompletionBlock done) { connectService()->getDeviceStatus(std::move(done)); },
        [this](const QVNasResponseInfoPtr &r) {
            if (!r || r->responseCode != 0) {
                QVS_LOG_ERROR(QStringLiteral("device status failed: %1").arg(deviceCode(r)));
                return end(QVModuleCompletion::kConnectFailed);
            }
            statusAnswered(qvReplyData<QVNasDeviceStatusInfoPtr>(r));
        });
}

void QVSessionSequence::statusAnswered(const QVNasDeviceStatusInfoPtr &status) {
    if (!status) {
        QVS_LOG_ERROR(QStringLiteral("device status: no status in the answer"));
        return end(QVModuleCompletion::kConnectFailed);
    }
    switch (status->deviceStatus) {
        case 0:
            if (m_statusCommand == 2) return bind(session().m_haveBindDeviceInfo);
            if (m_statusCommand == 1) return askAuthCode();
            return;
        case 1000:
            session().qvDeviceOtaInfo = status->deviceStatusMessage.value<QVNasDeviceOtaInfoPtr>();
            return end(QVModuleCompletion::kFirmwareUpdateRequired);
        case 1001:
            return end(QVModuleCompletion::kDeviceUpdatingFirmware);
        case 2000:
            return end(QVModuleCompletion::kDeviceUpdatingDatabase);
        case 2001:
            return end(QVModuleCompletion::kDeviceNotReady2001);
        case 3000:
            return end(QVModuleCompletion::kDeviceNotReady3000);
        case 3001:
        case 3002:
            return end(QVModuleCompletion::kDeviceInitialising);
        case 3003:
        case 3004:
            return end(QVModuleCompletion::kDeviceSyncing);
        case 3005:
        case 3006:
            return end(QVModuleCompletion::kDeviceExpanding);
        default:
            // A status we do not know: the waiting window must not wait for ever.
            QVS_LOG_ERROR(QStringLiteral("device status %1 unknown").arg(status->deviceStatus));
            return end(QVModuleCompletion::kConnectFailed);
    }
}

void QVSessionSequence::bind(const QVNasDeviceInfoPtr &device) {
    QVSingletonData &s = session();
    if (!device) return end(QVModuleCompletion::kBindFailed);
    if (!s.m_haveBindDeviceInfo || s.m_haveBindDeviceInfo->device_id != device->device_id)
        s.m_haveBindDeviceInfo = device;
    if (s.userInfo) s.userInfo->setBindDeviceId(device->device_id);
    askAccount(
        "bind request",
        [device](QVNasCompletionBlock done) { connectService()->qvNasBindDevice(device, std::move(done)); },
        [this](const QVNasResponseInfoPtr &r) { bindAnswered(deviceCode(r)); });
}

void QVSessionSequence::bindAnswered(int64_t code) {
    QVSingletonData &s = session();
    if (code == 0 || code == 220011) {
        const QVNasDeviceInfoPtr d = s.m_haveBindDeviceInfo;
        m_bindRecheckDone = false;
        s.m_haveBindDeviceInfo.reset();
        return connectDevice(d, true);
    }
    if (code == kQVDiskNotReadyCode && !m_bindRecheckDone) {
        // The disk wants initialising: look at the status once more; a second 120002 ends the binding.
        m_bindRecheckDone = true;
        m_statusCommand = 2;
        return askStatus();
    }
    m_bindRecheckDone = false;
    s.m_haveBindDeviceInfo.reset();
    end(QVModuleCompletion::kBindFailed, code == kQVDiskNotReadyCode ? QVPrivateTools::getErrorMessage(code)
                                                                     : words("QV_SetUI_Failed_Operation"));
}

void QVSessionSequence::askAuthCode() {
    askAccount(
        "auth code request",
        [](QVNasCompletionBlock done) { connectService()->qvNasGetDeviceAuthCode(std::move(done)); },
        [this](const QVNasResponseInfoPtr &r) {
            const int64_t responseCode = deviceCode(r);
            const QString code =
                r ? r->responseData.toMap().value(QStringLiteral("auth_code")).toString() : QString();
            if (responseCode != 0 || code.isEmpty()) {
                // An empty code would log in for nothing and name the transfer database ".db".
                QVS_LOG_ERROR(QStringLiteral("auth code request failed: %1").arg(responseCode));
                return end(QVModuleCompletion::kConnectFailed);
            }
            QVSingletonData &s = session();
            if (!s.userInfo) s.userInfo = std::make_shared<QVUserInfo>();
            s.userInfo->setAuthorizationCode(code);
            if (QVAccessData::getIsAutoLoginService()) QVAccessData::saveServiceUserInfo(s.userInfo);
            if (s.m_currentDeviceInfo) s.m_currentDeviceInfo->device_authCode = code;
            logIn();
        });
}

void QVSessionSequence::logIn() {
    // The device login answers through listeners: the session token, or a failure type.
    struct Outcome {
        bool loggedIn = false;
        int64_t token = 0;
        int64_t failType = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    const QDateTime start = plat::Clock::now();
    m_then = [this, outcome, start](QVJob *) {
        const double took = QVSingletonData::processCodeTimeConsuming(start);
        if (!outcome->loggedIn) {
            QVS_LOG_INFO(QStringLiteral("device login failed: %1 s").arg(took));
            return logInFailed(outcome->failType);
        }
        QVS_LOG_INFO(QStringLiteral("device login: %1 s").arg(took));
        QVSingletonData &s = session();
        s.setAutoLoginModuleProgress(80);
        s.isConnectDevice = true;
        if (s.m_currentDeviceInfo) s.m_currentDeviceInfo->device_token = outcome->token;
        askUsers();
    };
    const QVNasDeviceInfoPtr d = connectService()->deviceInfo();
    const QString ip = d ? d->ip : QString();
    const QString authCode = session().userInfo ? session().userInfo->authorizationCode() : QString();
    startSubjob(new QVCallJob([outcome, ip, authCode](QVCallJob::Done done) {
        QVNasDeviceUserServicePtr users = locator().qvNasDeviceUserService();
        users->qvNasSetLoginDeviceListener(
            [outcome, done](int64_t token) {
                outcome->loggedIn = true;
                outcome->token = token;
                done(kQVSuccessCode);
            },
            [outcome, done](int64_t type) {
                outcome->failType = type;
                done(kQVSuccessCode);
            });
        users->qvNasLoginDeviceWithIp(ip, authCode);
    }));
}

void QVSessionSequence::logInFailed(int64_t failType) {
    session().isConnectDevice = false;
    if (failType == 3) {
        m_statusCommand = 1;
        return askStatus();
    }
    ask(
        nullptr, [](QVNasCompletionBlock done) { connectService()->qvNasDisconectDevice(std::move(done)); },
        [this, failType](const QVNasResponseInfoPtr &) {
            end(QVModuleCompletion::kConnectFailed,
                QStringLiteral("%1 : %2").arg(words("QV_Login_Private_Fail")).arg(failType));
        });
}

void QVSessionSequence::askUsers() {
    session().setAutoLoginModuleProgress(88);
    ask(
        "device users request",
        [](QVNasCompletionBlock done) {
            locator().qvNasDeviceUserService()->qvNasGetDeviceUserInfoList(std::move(done));
        },
        [this](const QVNasResponseInfoPtr &r) {
            usersAnswered(deviceCode(r), r ? r->responseData.value<QList<QVNasDeviceUserInfoPtr>>()
                                           : QList<QVNasDeviceUserInfoPtr>());
        });
}

void QVSessionSequence::usersAnswered(int64_t code, const QList<QVNasDeviceUserInfoPtr> &users) {
    QVSingletonData &s = session();
    s.setAutoLoginModuleProgress(93);
    if (code != 0) {
        QVS_LOG_ERROR(QStringLiteral("device users request failed: %1").arg(code));
        return end(QVModuleCompletion::kConnectFailed);
    }
    // The public space is the user named "public". The private one is the signed-in user's own: the entry
    // named as the account (its phone number, then its nickname); without such an entry, the first
    // non-public user in the device's order.
    std::optional<int64_t> publicId;
    QVNasDeviceUserInfoPtr firstPrivate, ownPrivate;
    const QString phone = s.userInfo ? s.userInfo->userName : QString();
    const QString nick = s.userInfo ? s.userInfo->nickName : QString();
    for (const QVNasDeviceUserInfoPtr &u : users) {
        if (!u) continue;
        QVS_LOG_INFO(QString::asprintf("QVNasDeviceUserInfo : %s - %lld", qPrintable(u->nick_name),
                                       static_cast<long long>(u->user_id)));
        if (u->nick_name == QLatin1String("public")) {
            publicId = u->user_id;
            continue;
        }
        if (!firstPrivate) firstPrivate = u;
        if (!ownPrivate &&
            ((!phone.isEmpty() && u->nick_name == phone) || (!nick.isEmpty() && u->nick_name == nick)))
            ownPrivate = u;
    }
    const QVNasDeviceUserInfoPtr chosen = ownPrivate ? ownPrivate : firstPrivate;
    if (!chosen) {
        QVS_LOG_ERROR(QStringLiteral("device users: no private user"));
        return end(QVModuleCompletion::kConnectFailed);
    }
    if (publicId) s.publicUserId = *publicId;
    s.privateUserId = chosen->user_id;
    end(QVModuleCompletion::kDeviceReady);
    // Signed in to the device: the features start what they hold for it (the transfer queue).
    if (s.m_featureHooks.deviceReady) s.m_featureHooks.deviceReady();
}

// ---- the machinery ----

void QVSessionSequence::renewThen(std::function<void()> again, std::function<void()> otherwise) {
    m_renewed = true;
    using Outcome = QVAccessTokenRenewal::Outcome;
    auto outcome = std::make_shared<Outcome>(Outcome::Kept);
    const QDateTime start = plat::Clock::now();
    m_then = [this, outcome, start, again = std::move(again), otherwise = std::move(otherwise)](QVJob *) {
        QVS_LOG_INFO(QStringLiteral("access token renewal: %1 s")
                         .arg(QVSingletonData::processCodeTimeConsuming(start)));
        switch (*outcome) {
            case Outcome::Renewed:
                return again();
            case Outcome::Expired:
                return end(QVModuleCompletion::kSignInExpired, words("QV_Session_Sign_In_Expired"));
            case Outcome::Kept:
                return otherwise();
        }
    };
    startSubjob(new QVCallJob([outcome](QVCallJob::Done done) {
        QVAccessTokenRenewal::renew([outcome, done](Outcome o) {
            *outcome = o;
            done(kQVSuccessCode);
        });
    }));
}

void QVSessionSequence::askAccount(const char *what, std::function<void(QVNasCompletionBlock)> send,
                                   Answer then) {
    ask(
        what,
        [send = std::move(send)](QVNasCompletionBlock done) {
            QVAccessTokenRenewal::call(send, std::move(done));
        },
        [this, then = std::move(then)](const QVNasResponseInfoPtr &r) {
            if (r && r->responseCode == kQVSignInExpiredCode)
                return end(QVModuleCompletion::kSignInExpired, words("QV_Session_Sign_In_Expired"));
            then(r);
        });
}

void QVSessionSequence::withFreshToken(std::function<void()> next) {
    if (m_renewed || !QVAccessTokenRenewal::due()) return next();
    QVS_LOG_INFO(QStringLiteral("the access token runs out soon: renewing it first"));
    // Not answered: the held token may still do.
    renewThen(next, next);
}

void QVSessionSequence::ask(const char *what, std::function<void(QVNasCompletionBlock)> send, Answer then) {
    const QDateTime start = plat::Clock::now();
    m_then = [what, start, then = std::move(then)](QVJob *job) {
        if (what != nullptr)
            QVS_LOG_INFO(QStringLiteral("%1: %2 s")
                             .arg(QLatin1String(what))
                             .arg(QVSingletonData::processCodeTimeConsuming(start)));
        then(static_cast<QVOperationJob *>(job)->response());
    };
    auto *job =
        new QVOperationJob([send = std::move(send)](QVJobDone done, std::function<void(qint64, qint64)>) {
            send(std::move(done));
            return QVNasRequestInfoPtr();
        });
    // The cloud's answers and the connect's own are the sequence's to judge, not the device's roads'.
    job->setOffTheDeviceRoads();
    startSubjob(job);
}

void QVSessionSequence::subjobEnded(QVJob *job, int64_t, const QString &) {
    // One subjob at a time: its answer picks the next step (or the ending). A request's own failure code is
    // read from its response by the step.
    std::function<void(QVJob *)> then = std::move(m_then);
    m_then = nullptr;
    if (then) then(job);
}

void QVSessionSequence::deliver(QVModuleCompletionCode code, const QString &words) {
    if (m_delivered) return;
    m_delivered = true;
    // The window's handler may start the next sequence (which kills nothing of this one: it has ended, or
    // it is a sign-in whose tail a connect leaves running).
    Q_EMIT ended(code, words);
}

void QVSessionSequence::end(QVModuleCompletionCode code, const QString &words) {
    finish(kQVSuccessCode);
    deliver(code, words);
}

void QVSessionSequence::endWith(QVModuleCompletionCode code, const QString &words) {
    if (!isRunning() || m_delivered) return;
    m_then = nullptr;
    QVCompositeJob::doKill();  // the request under way is dropped: its answer would pick a next step
    end(code, words);
}

// ---- starting the sequences ----

namespace {

// Kills the sequence held in `held` (if any) and holds a new one there, not started.
QVSessionSequence *replaceSequence(QPointer<QVJob> &held, QVSessionSequence::Start start) {
    if (held) held->kill(kQVSupersededCode);
    auto *job = new QVSessionSequence(std::move(start));
    held = job;
    return job;
}

}  // namespace

QVSessionSequence *QVSessionSequence::runningSignIn() {
    return qobject_cast<QVSessionSequence *>(session().m_signIn.data());
}

QVSessionSequence *QVSessionSequence::runningConnect() {
    return qobject_cast<QVSessionSequence *>(session().m_connect.data());
}

QVSessionSequence *QVSessionSequence::serviceLogin(const QString &areaCode, const QString &userName,
                                                   const QString &password) {
    auto info = std::make_shared<QVNasServiceUserInfo>();
    info->areaCode = areaCode;
    info->userName = userName;
    info->password = password;
    QVSingletonData &s = session();
    if (s.m_connect) s.m_connect->kill();
    return replaceSequence(s.m_signIn, {.entry = Entry::PasswordSignIn, .login = info});
}

QVSessionSequence *QVSessionSequence::qvNasLoginServiceByRefreshToken(const QString &refreshToken) {
    QVSingletonData &s = session();
    if (s.m_connect) s.m_connect->kill();
    return replaceSequence(s.m_signIn, {.entry = Entry::RefreshTokenSignIn, .token = refreshToken});
}

QVSessionSequence *QVSessionSequence::qvNasLoginServiceByAccessToken(const QString &accessToken) {
    QVSingletonData &s = session();
    if (s.m_connect) s.m_connect->kill();
    return replaceSequence(s.m_signIn, {.entry = Entry::AccessTokenSignIn, .token = accessToken});
}

QVSessionSequence *QVSessionSequence::serviceGetBindDevices() {
    return replaceSequence(session().m_connect, {.entry = Entry::BoundDevice});
}

QVSessionSequence *QVSessionSequence::qvStartConnectDevice(const QVNasDeviceInfoPtr &device,
                                                           bool isAutoLogin) {
    return replaceSequence(session().m_connect,
                           {.entry = Entry::Connect, .device = device, .autoLogin = isAutoLogin});
}

QVSessionSequence *QVSessionSequence::serviceBindFirstGetDeviceStatus(const QVNasDeviceInfoPtr &device) {
    return replaceSequence(session().m_connect, {.entry = Entry::BindAndConnect, .device = device});
}

namespace {

void reconnectFinish(QVModuleCompletionCode code) {
    QVSingletonData &s = session();
    QVPrivateTools::hideLoadBoxWithShowText(
        code != QVModuleCompletion::kDeviceReady ? words("QV_Reconnect_Failed") : QString());
    const QVNasDeviceInfoPtr d = connectService()->deviceInfo();
    if (const QVNasDeviceInfoPtr held = s.heldCurrentDeviceInfo(); held && d) held->ip = d->ip;
}

}  // namespace

namespace {

// Discovery announced the held device on this network while the session tries to reach it again: it answers
// here again, so a try that waits comes at once rather than after the rest of its pause, and one that waits
// for the tunnel (which may take a minute to fail) is given up for a fresh one, which finds the device here.
// Watched from the first try on, for good.
void watchTheLanForTheHeldDevice() {
    static plat::ObserverToken token = plat::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kNotif_QVAutoPushDeviceAddNotification), nullptr,
        [](const plat::Notification &n) {
            const auto seen = n.object.value<QVNasDeviceInfoPtr>();
            QVSingletonData &s = session();
            const QVNasDeviceInfoPtr held = s.heldCurrentDeviceInfo();
            if (!seen || !held || seen->device_id.isEmpty() || seen->device_id != held->device_id ||
                s.signInExpired() || !s.reconnectRetries())
                return;
            if (s.isReconnectTryWaiting()) {
                QVS_LOG_INFO(QStringLiteral("reconnect: the device answers on this network again"));
                QVSessionSequence::reconnectNow();
            } else if (s.isStartReconnect() && connectService()->isStartP2P() &&
                       !connectService()->isConnected()) {
                QVS_LOG_INFO(
                    QStringLiteral("reconnect: the device answers on this network again; the try through the "
                                   "tunnel is given up"));
                s.cancelConnect();
                QVSessionSequence::qvNasReconnectDevice();
            }
        },
        plat::Delivery::Main);
}

}  // namespace

void QVSessionSequence::reconnectTried(bool connected) {
    QVSingletonData &s = session();
    if (connected) {
        if (s.m_reconnectTries > 0)
            QVS_LOG_INFO(
                QStringLiteral("reconnect: connected again after %1 failed tries").arg(s.m_reconnectTries));
        s.m_reconnectTimer.cancel();
        s.m_reconnectTries = 0;
        s.m_reconnectNextTryMs = 0;
        s.m_roadsRefuse = false;  // logged in again: the device answered
        s.postReconnectState();
        return;
    }
    // Only while the main window is open on the device, with a device to reach and a sign-in to reach it
    // with.
    if (!s.m_reconnectRetries || !s.m_currentDeviceInfo || s.m_signInExpired) {
        s.postReconnectState();
        return;
    }
    const int64_t pause = qvRetryPauseMs(s.m_reconnectTries++);
    s.m_reconnectNextTryMs = plat::Clock::nowMs() + pause;
    QVS_LOG_INFO(
        QStringLiteral("reconnect: try %1 failed; tries again in %2 ms").arg(s.m_reconnectTries).arg(pause));
    s.m_reconnectTimer = plat::Scheduler::current().after(pause, nullptr, [] {
        session().m_reconnectNextTryMs = 0;
        qvNasReconnectDevice();
    });
    s.postReconnectState();
}

void QVSessionSequence::reconnectNow() {
    QVSingletonData &s = session();
    if (s.m_signInExpired) return;
    if (s.m_isStartReconnect && s.m_reconnectTries > 0) {
        // A try under way (a tunnel's connect may wait a minute): it is given up and a fresh one starts.
        QVS_LOG_INFO(
            QStringLiteral("reconnect: the try under way is given up for a fresh one, at the user's word"));
        s.cancelConnect();
        qvNasReconnectDevice();
        return;
    }
    if (!s.m_reconnectTimer.isActive()) return;
    QVS_LOG_INFO(QStringLiteral("reconnect: tried now, at the user's word"));
    s.m_reconnectTimer.cancel();
    s.m_reconnectNextTryMs = 0;
    qvNasReconnectDevice();
}

void QVSessionSequence::qvNasReconnectDevice() {
    QVSingletonData &s = session();
    if (!s.m_currentDeviceInfo) return;
    watchTheLanForTheHeldDevice();
    if (connectService()->isConnected()) {
        QVS_LOG_INFO(QStringLiteral("reconnect: still connected, nothing to do"));
        reconnectTried(true);
        return;
    }
    if (s.m_isStartReconnect) return;  // one at a time
    s.m_isStartReconnect = true;
    s.restoreFileBrowser();
    if (s.netWorkStyle != 1 && plat::NetworkMonitor::shared().isNetworkEnabled()) {
        // The first try after the connection dropped shows its box over the main window; a further one,
        // after a failed try, goes quietly: the window's notice says that it runs.
        const bool quiet = s.m_reconnectTries > 0;
        if (!quiet) {
            QObject *view = s.m_reconnectBoxView ? s.m_reconnectBoxView() : nullptr;
            // The words name what happened: a change of this computer's network, or the device's connection
            // lost on its own (a relay gone, the device silent) while the network stayed as it was.
            const bool networkChanged =
                connectService()->lastDropCause() == QVNasDeviceConnectService::DropCause::NetworkChanged;
            QVPrivateTools::showLoadBoxWithShowText(
                words(networkChanged ? "QV_Remind_Network_Change" : "QV_Remind_Connection_Lost"), view);
        } else {
            QVS_LOG_INFO(QStringLiteral("reconnect: try %1").arg(s.m_reconnectTries + 1));
        }
        // Its own ending, heard by no window. The box follows the job: it goes when the link fails, the job's
        // words (if any) come next, then the box's last words.
        QVSessionSequence *job =
            replaceSequence(s.m_connect, {.entry = Entry::Connect, .device = s.m_currentDeviceInfo});
        QObject::connect(job, &QVSessionSequence::ended, job, [quiet](quint64 code, const QString &words) {
            if (!quiet) {
                if (!words.isEmpty()) QVPrivateTools::showPromptBox(words);
                reconnectFinish(code);
            } else if (const QVNasDeviceInfoPtr d = connectService()->deviceInfo(),
                       held = session().heldCurrentDeviceInfo();
                       held && d) {
                held->ip = d->ip;
            }
            session().m_isStartReconnect = false;
            const bool ready = code == QVModuleCompletion::kDeviceReady;
            // A try that failed after its link came up (the device's code or login refused) leaves the link
            // up without a session on it: dropped, so that the next try connects and logs in again instead
            // of taking the bare link for the device.
            if (!ready && connectService()->isConnected()) {
                QVS_LOG_INFO(
                    QStringLiteral("reconnect: the try failed after the link came up; the link goes"));
                connectService()->qvNasDisconectDevice([](const QVNasResponseInfoPtr &) {});
            }
            reconnectTried(ready);
        });
        if (!quiet)
            QObject::connect(job, &QVSessionSequence::linkFailed, job,
                             [] { QVPrivateTools::hideLoadBoxWithShowText(QString()); });
        // Killed (a new connect, a log-out) before its ending: the box goes without a word, and no try
        // follows (whoever killed it has the session now).
        QObject::connect(job, &QVJob::result, job, [quiet](qint64 code, const QString &) {
            QVSingletonData &s = session();
            if (code == kQVSuccessCode || !s.m_isStartReconnect) return;
            if (!quiet) QVPrivateTools::hideLoadBoxWithShowText(QString());
            s.m_isStartReconnect = false;
            s.postReconnectState();
        });
        s.postReconnectState();
        job->start();
    } else {
        s.m_isStartReconnect = false;
        QVS_LOG_INFO(QStringLiteral("reconnect: no network"));
        reconnectTried(false);
    }
}
