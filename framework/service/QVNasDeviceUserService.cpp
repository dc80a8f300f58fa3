/*
 * Takes a client through a device session in two steps, login and then registration, and reports
 * the end through a stored callback. m_loginState and m_attempt, both under m_mu, decide what an
 * arriving answer may still do: an accepted login raises the number, as does a logout that finds
 * one running or done, so an answer with an older number changes no state. An unwanted session is
 * closed by a quiet logout, and a login asked for meanwhile is held until that is answered.
 * Callbacks and broker calls run with the mutex released. The remaining methods pass to the broker
 * or create a sub-service on first use.
 */
#include "service/QVNasDeviceUserService.h"

#include <utility>

#include "bridge/DeviceAnswerCodes.h"
#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "platform/Log.h"

namespace {

QVNasPrivateInterfaceProtocol &broker() {
    return QVNasPrivateInterfaceProtocol::defaultProtocolManager();
}

}  // namespace

// A login already under way reports to the new pair, since the callbacks are read when its answer
// arrives and not when it starts.
void QVNasDeviceUserService::qvNasSetLoginDeviceListener(QVNasLoginDeviceListenerBlock listener,
                                                         QVNasLoginDeviceErrorBlock onError) {
    std::lock_guard lock(m_mu);
    m_loginListener = std::move(listener);
    m_loginError = std::move(onError);
}

bool QVNasDeviceUserService::isLoginDevice() const {
    std::lock_guard lock(m_mu);
    return m_loginState == LoginState::LoggedIn;
}

// Holds the token as soon as the login is answered, before the registration, so a value here does
// not mean that isLoginDevice() is true.
int64_t QVNasDeviceUserService::deviceToken() const {
    std::lock_guard lock(m_mu);
    return m_deviceToken;
}

void QVNasDeviceUserService::fail(int64_t type) {
    QVNasLoginDeviceErrorBlock onError;
    {
        std::lock_guard lock(m_mu);
        // Copied out so that the callback runs unlocked: it may call qvNasLoginDeviceWithIp()
        // again, and m_mu is not recursive.
        onError = m_loginError;
    }
    if (onError) onError(type);
}

// ---- login ----

void QVNasDeviceUserService::qvNasLoginDeviceWithIp(const QString &ip, const QString &authCode) {
    // Stays 0 when the login is turned down; an accepted one gets at least 1, because m_attempt is
    // raised before it is read.
    uint64_t attempt = 0;
    bool deferred = false;
    std::weak_ptr<QVNasDeviceUserService> weak = weak_from_this();
    // Holds copies of the address and the code, since it may run after this call has returned, and
    // only a weak pointer, so a pending answer does not keep the service alive.
    auto send = [weak, ip, authCode](uint64_t attempt) {
        broker().qvNasLoginDeviceWithAuthCode(authCode, ip, [weak, attempt](const QVNasResponseInfoPtr &r) {
            if (auto self = weak.lock()) self->qvLoginDeviceFinish(attempt, r);
        });
    };
    {
        std::lock_guard lock(m_mu);
        // A second login while one is under way would open a second session beside the first.
        if (m_loginState == LoginState::LoggedOut) {
            m_loginState = LoginState::LoggingIn;
            attempt = ++m_attempt;
            // The session token is the bridge's one: a login racing an unanswered logout could have its
            // new session ended by it, so it waits for that answer.
            if (m_quietLogouts > 0) {
                deferred = true;
                // The raw `this` holds because the function is run only from the answer in
                // logoutQuietly(), which has locked a shared pointer to the service by then.
                m_deferredLogin = [this, send, attempt] {
                    {
                        std::lock_guard again(m_mu);
                        // A logout may have come during the wait: login 5 is held, the logout
                        // moves m_attempt to 6, and login 5 is then never sent.
                        if (attempt != m_attempt || m_loginState != LoginState::LoggingIn) return;
                    }
                    send(attempt);
                };
            }
        }
    }
    if (attempt == 0) {
        fail(QVNasLoginDeviceErrorTypeAlreadyIn);
        return;
    }
    if (!deferred) send(attempt);
}

void QVNasDeviceUserService::logoutQuietly() {
    {
        std::lock_guard lock(m_mu);
        // Raised before the request goes out, so a login that starts before the answer sees it and
        // waits.
        ++m_quietLogouts;
    }
    std::weak_ptr<QVNasDeviceUserService> weak = weak_from_this();
    broker().qvNasLogoutDeviceWithCompletion([weak](const QVNasResponseInfoPtr &r) {
        if (r && r->responseCode != 0)
            QVF_LOG_ERROR(QStringLiteral("logout of an abandoned login: %1").arg(r->responseCode));
        auto self = weak.lock();
        if (!self) return;
        std::function<void()> next;
        {
            std::lock_guard lock(self->m_mu);
            // Counted down whatever the answer was, or a held login would never go out. With two
            // logouts open, the first answer takes the count from 2 to 1 and the login keeps
            // waiting; the second takes it to 0 and releases it. The exchange empties the slot, so
            // it is sent once.
            if (--self->m_quietLogouts == 0) next = std::exchange(self->m_deferredLogin, {});
        }
        // Run after the lock is released, because the held login takes m_mu itself.
        if (next) next();
    });
}

void QVNasDeviceUserService::qvLoginDeviceFinish(uint64_t attempt, const QVNasResponseInfoPtr &response) {
    // A null response counts as failure -1, so code 0 further down implies a response that can be
    // read.
    const int64_t code = response ? response->responseCode : -1;
    bool abandoned = false;
    bool current = false;
    {
        std::lock_guard lock(m_mu);
        // Login 1 followed by a logout leaves m_attempt at 2: answer 1 is abandoned, and as 1 + 1
        // == 2 its session may be closed. After yet another login m_attempt is 3, and answer 1 is
        // dropped without a logout.
        abandoned = attempt != m_attempt || m_loginState != LoginState::LoggingIn;
        // Nothing newer under way: a session this login opened can be ended without touching another.
        current = m_loginState == LoginState::LoggedOut && attempt + 1 == m_attempt;
        if (!abandoned) {
            if (code == 0) {
                m_deviceToken = response->responseData.toLongLong();
                m_loginState = LoginState::Registering;
            } else {
                // Set before fail() is called, so the error callback can start a new login at
                // once.
                m_loginState = LoginState::LoggedOut;
            }
        }
    }
    if (abandoned) {
        if (code == 0 && current) logoutQuietly();
        return;
    }
    if (code != 0) {
        QVF_LOG_ERROR(QString::asprintf("login device error : %lld", static_cast<long long>(code)));
        fail(code == 1                          ? QVNasLoginDeviceErrorTypeRefused
             : code == kQVNasAnswerUserNotFound ? QVNasLoginDeviceErrorTypeNoUser
                                                : QVNasLoginDeviceErrorTypeFailed);
        return;
    }
    qvRegisterDevice(attempt);
}

void QVNasDeviceUserService::qvRegisterDevice(uint64_t attempt) {
    std::weak_ptr<QVNasDeviceUserService> weak = weak_from_this();
    broker().qvNasRegisterDeviceWithCompletion([weak, attempt](const QVNasResponseInfoPtr &r) {
        if (auto self = weak.lock()) self->qvRegisterDeviceFinish(attempt, r);
    });
}

void QVNasDeviceUserService::qvRegisterDeviceFinish(uint64_t attempt, const QVNasResponseInfoPtr &response) {
    const int64_t code = response ? response->responseCode : -1;
    QVNasLoginDeviceListenerBlock listener;
    int64_t token = 0;
    {
        std::lock_guard lock(m_mu);
        // A logout while registering has already ended the session.
        if (attempt != m_attempt || m_loginState != LoginState::Registering) return;
        if (code == 0) {
            m_loginState = LoginState::LoggedIn;
            // Copied for the call after the lock. The token is copied with it, so the listener
            // gets this login's token even if a logout zeroes m_deviceToken in between.
            listener = m_loginListener;
            token = m_deviceToken;
        } else {
            m_loginState = LoginState::LoggedOut;
            m_deviceToken = 0;
        }
    }
    if (code != 0) {
        // The device does not know this client: the session is of no use, so it is not kept open.
        QVF_LOG_ERROR(QString::asprintf("register device error : %lld", static_cast<long long>(code)));
        // Comes before fail(): a retry made inside the error callback then finds m_quietLogouts
        // above 0 and waits for this logout.
        logoutQuietly();
        fail(QVNasLoginDeviceErrorTypeFailed);
        return;
    }
    if (listener) listener(token);
}

void QVNasDeviceUserService::qvNasLogoutDevice(QVNasCompletionBlock completion) {
    bool send = false;
    {
        std::lock_guard lock(m_mu);
        // These two states have a session to end. In LoggingIn none is known yet, so
        // qvLoginDeviceFinish() closes it if the login still succeeds.
        send = m_loginState == LoginState::LoggedIn || m_loginState == LoginState::Registering;
        // A repeated logout leaves the number alone: after login 1 and logout 2, moving on to 3
        // would fail the attempt + 1 test and leave the late session open.
        if (m_loginState != LoginState::LoggedOut) ++m_attempt;  // an answer still on its way is dropped
        m_loginState = LoginState::LoggedOut;
        m_deviceToken = 0;
    }
    if (send) {
        broker().qvNasLogoutDeviceWithCompletion(std::move(completion));
        return;
    }
    if (completion) {
        auto r = std::make_shared<QVNasResponseInfo>();
        r->clientCommand = 14;
        r->responseCode = 0;
        completion(r);
    }
}

// ---- forwarders ----

void QVNasDeviceUserService::qvNasGetDeviceUserInfoList(QVNasCompletionBlock completion) {
    // Gives the caller no request handle, unlike the other forwarders that take a completion.
    broker().qvNasGetDeviceUserInfoListWithCompletion(std::move(completion));
}
QVNasRequestInfoPtr QVNasDeviceUserService::qvNasGetDeviceVersion(QVNasCompletionBlock completion) {
    return broker().qvNasGetDeviceVersionWithCompletion(std::move(completion));
}
QVNasRequestInfoPtr QVNasDeviceUserService::qvNasGetDeviceInfo(QVNasCompletionBlock completion) {
    return broker().qvNasGetDeviceInfoWithCompletion(std::move(completion));
}
QVNasRequestInfoPtr QVNasDeviceUserService::qvNasGetUserSpaceInfo(QVNasCompletionBlock completion) {
    return broker().qvNasGetUserSpaceWithCompletion(std::move(completion));
}
QVNasRequestInfoPtr QVNasDeviceUserService::qvNasGetDeviceNickName(QVNasCompletionBlock completion) {
    return broker().qvNasGetDeviceNickNameWithCompletion(std::move(completion));
}
QVNasRequestInfoPtr QVNasDeviceUserService::qvNasSetDeviceNickName(const QString &nickName,
                                                                   QVNasCompletionBlock completion) {
    return broker().qvNasSetDeviceNickNameWithName(nickName, std::move(completion));
}
QVNasRequestInfoPtr QVNasDeviceUserService::qvNasDownloadDeviceLogWithLogType(
    int32_t logType, const QString &deviceName, QVNasTransportProgressBlock progressHandel,
    QVNasCompletionBlock completion) {
    return broker().qvNasDeviceDownloadLogWithLogType(logType, deviceName, std::move(progressHandel),
                                                      std::move(completion));
}
QVNasRequestInfoPtr QVNasDeviceUserService::qvNasGetP2PInfoWithCompletion(QVNasCompletionBlock completion) {
    return broker().qvNasGetP2PClientInfoWithCompletion(std::move(completion));
}
bool QVNasDeviceUserService::qvNasGetModuleSupportFlag(int64_t moduleType) {
    return broker().qvNasGetModuleSupportFlag(moduleType);
}

// ---- file-level services ----

QVNasUSBBackupServicePtr QVNasDeviceUserService::qVNasUSBBackupService() {
    // The lock makes concurrent first calls agree on one object. The service keeps its own share,
    // so later calls return the same one for as long as it lives; the three getters below work the
    // same way.
    std::lock_guard lock(m_mu);
    if (!m_usbBackupService) m_usbBackupService = std::make_shared<QVNasUSBBackupService>();
    return m_usbBackupService;
}
QVNasBackupServicePtr QVNasDeviceUserService::qVNasBackupService() {
    std::lock_guard lock(m_mu);
    if (!m_backupService) m_backupService = std::make_shared<QVNasBackupService>();
    return m_backupService;
}
QVNasRecentServicePtr QVNasDeviceUserService::qVNasRecentService() {
    std::lock_guard lock(m_mu);
    if (!m_recentService) m_recentService = std::make_shared<QVNasRecentService>();
    return m_recentService;
}
QVNasStorageServicePtr QVNasDeviceUserService::qVNasStorageService() {
    std::lock_guard lock(m_mu);
    if (!m_storageService) m_storageService = std::make_shared<QVNasStorageService>();
    return m_storageService;
}
