// The cloud sign-in: password, refresh token or access token; the profile, its picture and the status
// listener; the remembered bound device.
#include <QCoreApplication>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>
#include <atomic>
#include <memory>
#include <mutex>

#include "model/QVNasDeviceInfo.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "session/QVAccessData.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVFileManager.h"
#include "tools/QVResultCodes.h"

#define QVS_LOG_DEBUG(msg) PLAT_LOG(::plat::LogLevel::Debug, "QV_APP", msg)
#define QVS_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)
#define QVS_LOG_ERROR(msg) PLAT_LOG(::plat::LogLevel::Error, "QV_APP", msg)

namespace {

// Looked up on every call rather than kept, so the first use here also makes the shared object if
// nothing else has yet.
QVSingletonInterfaceManage &locator() {
    return QVSingletonInterfaceManage::sharedManager();
}

// Falls back to a blank record when nothing is stored, so callers can fill in fields without a
// null check. The blank one is not saved here; that is left to the caller.
QVUserInfoPtr storedOrNewUser() {
    QVUserInfoPtr u = QVAccessData::getServiceUserInfo();
    return u ? u : std::make_shared<QVUserInfo>();
}

// Expiry times are kept in seconds with a fraction, so the clock's milliseconds are divided: 1500
// ms gives 1.5.
double nowSeconds() {
    return static_cast<double>(plat::Clock::nowMs()) / 1000.0;
}

// The code of a cloud request that got no usable reply (no route, refused, untrusted, stalled).
constexpr int64_t kNoCloudReply = kQVNoReplyCode;
// 2,097,152 bytes. Checked against the running total while the body arrives and once more when the
// reply has finished.
constexpr qint64 kUserImageMaxBytes = 2 * 1024 * 1024;
// Qt counts this from the last progress of the transfer, so it ends a stalled download, not a slow
// one that keeps moving.
constexpr int kUserImageTimeoutMs = 5000;

// The newest picture request; a worker writes only while its request is still the newest, under the lock,
// so an older picture never replaces a newer one.
std::atomic<uint64_t> g_newestUserImage{0};
// Makes the check of the number and the write one step. Without it an older worker could pass the
// check, lose its turn to a newer one, and then commit its picture over the newer file.
std::mutex g_userImageWrite;

// Decodes the picture and writes it atomically; runs on a worker (a 2 MiB picture takes tens of
// milliseconds to decode and to reach the disk, too long for the main thread).
void storeUserImage(const QByteArray &body, const QString &target, uint64_t id) {
    // The decoded image is thrown away: decoding only proves that the bytes are a picture, and the
    // bytes as received are what gets written. It happens before the lock, so a slow decode does
    // not hold up another worker.
    if (QImage::fromData(body).isNull()) {
        QVS_LOG_ERROR(QStringLiteral("user picture: not an image, not stored"));
        return;
    }
    std::lock_guard<std::mutex> lock(g_userImageWrite);
    // Must stay inside the lock. If request 2 starts just after request 1 has passed here, worker
    // 2 waits for the lock and then replaces the file, so the newest picture still ends up on
    // disk.
    if (id != g_newestUserImage.load()) return;
    // The bytes go to a temporary file that takes the target's place on commit(). When opening,
    // writing or committing fails, the previous picture stays as it was.
    QSaveFile f(target);
    if (!f.open(QIODevice::WriteOnly) || f.write(body) != body.size() || !f.commit())
        QVS_LOG_ERROR(QStringLiteral("user picture: could not be stored"));
}

}  // namespace

void QVSingletonData::setAutoLoginModuleProgress(double percent) {
    // A progress note for the log file (ten per sign-in): the console shows it only when verbose.
    plat::MainQueue::post([percent] { QVS_LOG_DEBUG(QString::asprintf("登录进度执行到 : %f", percent)); });
}

// Seconds from `start` until now, for the log lines: a start 2350 ms ago gives 2.35.
double QVSingletonData::processCodeTimeConsuming(const QDateTime &start) {
    return static_cast<double>(plat::Clock::nowMs() - start.toMSecsSinceEpoch()) / 1000.0;
}

// May run twice for one sign-in. While the service is not started, the three values travel through
// the start request, and its finish handler calls this again with the flag set, so the second pass
// sends the token request.
void QVSingletonData::serviceLogin(const QString &areaCode, const QString &userName,
                                   const QString &password) {
    auto info = std::make_shared<QVNasServiceUserInfo>();
    info->areaCode = areaCode;
    info->userName = userName;
    info->password = password;
    // Has to come before the account service is read, because the framework throws for services
    // asked for before the start.
    if (!isStartSDKService) {
        qvNasStartClientSDKService(info);
        return;
    }
    setAutoLoginModuleProgress(20);
    const QDateTime start = plat::Clock::now();
    // The record with the password lives only as long as this request.
    locator().qvNasAccountService()->qvNasGetRefreshTokenByServiceUserInfo(
        info, [this, info, start](const QVNasResponseInfoPtr &r) {
            QVS_LOG_INFO(QStringLiteral("refresh token request: %1 s").arg(processCodeTimeConsuming(start)));
            // A missing response becomes kNoCloudReply with empty data, so the next step has to
            // look at the code alone.
            processSaveUserInfo(info, r ? r->responseData : QVariant(), r ? r->responseCode : kNoCloudReply);
        });
}

// Carries the login record through the start, since the sign-in can only go on from the reply. A
// missing response counts as a failed start.
void QVSingletonData::qvNasStartClientSDKService(const QVNasServiceUserInfoPtr &loginInfo) {
    locator().zeDuzUdurivOVU().qvSdkStartService([this, loginInfo](const QVNasResponseInfoPtr &r) {
        qvNasStartClientSDKServiceFinish(r && r->responseCode == 0, loginInfo);
    });
}

void QVSingletonData::qvNasStartClientSDKServiceFinish(bool success,
                                                       const QVNasServiceUserInfoPtr &loginInfo) {
    // Set before serviceLogin is called again; otherwise that call would find the service not
    // started and ask for another start. A failure clears it, so the next sign-in tries the start
    // anew.
    isStartSDKService = success;
    if (!success || !loginInfo) {
        deliverModuleCompletionCode(8);
        return;
    }
    serviceLogin(loginInfo->areaCode, loginInfo->userName, loginInfo->password);
}

// Second step of the password sign-in: turns a refusal into a completion code, or stores the
// refresh token and goes straight on to the access token. No completion code is given here on
// success, as the chain is still running.
void QVSingletonData::processSaveUserInfo(const QVNasServiceUserInfoPtr &info, const QVariant &responseDict,
                                          int64_t responseCode) {
    // For example 210011 ends with 2, 220001 with 19, and a code not listed, such as 500, with 18.
    if (responseCode != 0) {
        // The code says what happened, not whether the reply carried data: a refusal may well come with
        // "data": null, and only a request without a usable reply means the service was not reached.
        if (responseCode == kNoCloudReply) {
            deliverModuleCompletionCode(9);
        } else if (responseCode == 210011 || responseCode == 220003) {
            deliverModuleCompletionCode(2);
        } else if (responseCode == 220001) {
            deliverModuleCompletionCode(19);
        } else {
            deliverModuleCompletionCode(18);
        }
        return;
    }
    setAutoLoginModuleProgress(30);
    const QVariantMap data = responseDict.toMap();
    const QString refreshToken = data.value(QStringLiteral("refreshToken")).toString();
    const double expires = data.value(QStringLiteral("expires")).toDouble();
    // A missing or unreadable "expires" also reads as 0. It is logged and the sign-in goes on,
    // with an expiry equal to the present moment.
    if (expires == 0) QVS_LOG_ERROR(QStringLiteral("refresh token without a lifetime"));
    // Starts from the stored record, so fields this reply does not carry keep their earlier
    // values.
    userInfo = storedOrNewUser();
    if (info) {
        userInfo->areaCode = info->areaCode;
        userInfo->userName = info->userName;
    }
    // Read once, so exactly one of the two saves below runs.
    const bool autoLogin = QVAccessData::getIsAutoLoginService();
    if (!autoLogin) QVAccessData::saveServiceUserInfo(userInfo);  // before the new token is put in
    userInfo->setRefreshToken(refreshToken);
    // The reply gives a lifetime, the record keeps a point in time: 3600 s received at
    // 1,700,000,000 is stored as 1,700,003,600.
    userInfo->refreshExprect = expires + nowSeconds();
    if (autoLogin) QVAccessData::saveServiceUserInfo(userInfo);
    qvNasLoginServiceByRefreshToken(refreshToken);
}

// Reached after a password sign-in, or directly with a token; in the second case there may be no
// record in memory yet, so one is loaded or made first.
void QVSingletonData::qvNasLoginServiceByRefreshToken(const QString &refreshToken) {
    if (!userInfo) userInfo = storedOrNewUser();
    const QDateTime start = plat::Clock::now();
    locator().qvNasAccountService()->qvNasGetAccessTokenByRefreshToken(
        refreshToken, [this, start](const QVNasResponseInfoPtr &r) {
            QVS_LOG_INFO(QStringLiteral("access token request: %1 s").arg(processCodeTimeConsuming(start)));
            processAccessToken(r ? r->responseData : QVariant(), r ? r->responseCode : kNoCloudReply);
        });
}

void QVSingletonData::processAccessToken(const QVariant &responseDict, int64_t responseCode) {
    if (responseCode != 0) {
        // Coarser than the password step: apart from the missing reply, each refusal ends with 2.
        deliverModuleCompletionCode(responseCode == kNoCloudReply ? 9 : 2);
        return;
    }
    setAutoLoginModuleProgress(40);
    const QVariantMap data = responseDict.toMap();
    const QString accessToken = data.value(QStringLiteral("accessToken")).toString();
    const double exprect = data.value(QStringLiteral("exprect")).toDouble();
    if (!userInfo) userInfo = storedOrNewUser();
    userInfo->setAccessToken(accessToken);
    // A point in time again, as with the refresh token: the lifetime is added to the present
    // second.
    userInfo->accessExprect = nowSeconds() + exprect;
    // Without automatic sign-in the access token is kept in memory and not saved by this step.
    if (QVAccessData::getIsAutoLoginService()) QVAccessData::saveServiceUserInfo(userInfo);
    qvNasLoginServiceByAccessToken(accessToken);
}

// Last step of the chain. With the service started it finishes at once; otherwise it starts the
// service and calls itself again with the same token.
void QVSingletonData::qvNasLoginServiceByAccessToken(const QString &accessToken) {
    if (isStartSDKService) {
        if (!userInfo) userInfo = storedOrNewUser();
        // The user service is made without a usable token, so the token must be in place before
        // the profile is requested on the next line.
        locator().qvNasUserService()->setAccessToken(accessToken);
        qvGetServiceUser();
        setAutoLoginModuleProgress(50);
        // Sent without waiting for the profile, so name, id and picture may still be on their way
        // when the listener hears of the success.
        deliverModuleCompletionCode(3);
        return;
    }
    const QDateTime start = plat::Clock::now();
    locator().zeDuzUdurivOVU().qvSdkStartService([this, accessToken, start](const QVNasResponseInfoPtr &r) {
        // Set before the repeat call, which then takes the branch above; a failed start ends with
        // 8 instead of trying again.
        isStartSDKService = r && r->responseCode == 0;
        QVS_LOG_INFO(QStringLiteral("start service: %1 s").arg(processCodeTimeConsuming(start)));
        if (isStartSDKService)
            qvNasLoginServiceByAccessToken(accessToken);
        else
            deliverModuleCompletionCode(8);
    });
}

void QVSingletonData::qvGetServiceUser() {
    const QDateTime start = plat::Clock::now();
    locator().qvNasUserService()->qvNasGetUserInfo([this, start](const QVNasResponseInfoPtr &r) {
        QVS_LOG_INFO(QStringLiteral("user info request: %1 s").arg(processCodeTimeConsuming(start)));
        // A failed request is passed on as an invalid value, so the finish step runs in both cases
        // and leaves the known name and id alone.
        qvGetServiceUserFinish(r && r->responseCode == 0 ? r->responseData : QVariant());
    });
}

void QVSingletonData::qvGetServiceUserFinish(const QVariant &data) {
    if (!userInfo) return;  // signed out meanwhile
    const bool present = data.isValid() && !data.isNull();
    const QVariantMap m = data.toMap();
    if (present) {
        const QString nick = m.value(QStringLiteral("nickName")).toString();
        const QString id = m.value(QStringLiteral("userId")).toString();
        // Empty values do not overwrite what the record already holds, so a partial reply cannot
        // erase a known name or id.
        if (!nick.isEmpty()) userInfo->nickName = nick;
        if (!id.isEmpty()) userInfo->serviceUserId = id;
    }
    processUserImage(present ? m.value(QStringLiteral("userImage")).toString() : QString());
    // The id may come from the stored record, so the listener is registered even when this profile
    // request failed. The answer is logged and has no effect on the sign-in.
    if (!userInfo->serviceUserId.isEmpty()) {
        locator().qvNasUserService()->qvNasAddUserStatusChangedListenWithServiceUserId(
            userInfo->serviceUserId, [](const QVNasResponseInfoPtr &r) {
                QVS_LOG_INFO(QStringLiteral("status listener: %1")
                                 .arg(r && r->responseCode == 0 ? QStringLiteral("accepted")
                                                                : QStringLiteral("refused")));
            });
    }
}

// Downloads the picture on the main thread's event loop, collecting the body in pieces, and hands
// the finished bytes to a worker. Failures are logged or dropped and do not touch the sign-in.
void QVSingletonData::processUserImage(const QString &url) {
    if (url.isEmpty() || !userInfo) return;
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        QVS_LOG_ERROR(QStringLiteral("user picture: not an http(s) address, ignored"));
        return;
    }
    // Fixed before the request goes out, so the picture lands under the account it was asked for
    // even if userInfo changes meanwhile.
    const QString target = QVFileManager::getUserHeaderImageCachePath(userInfo->userName);
    if (target.isEmpty()) return;
    static QNetworkAccessManager *nam = nullptr;  // the main thread's, made once
    if (nam == nullptr) nam = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkRequest req(u);
    req.setTransferTimeout(kUserImageTimeoutMs);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Follows redirects except from https down to http.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = nam->get(req);
    // The same number is kept twice: the member for the check in the finished handler, the atomic
    // for the workers.
    const uint64_t id = ++m_userImageRequest;
    g_newestUserImage.store(id);
    // Shared by both handlers and the worker, so the bytes live until the last of them is done.
    auto body = std::make_shared<QByteArray>();
    QPointer<QNetworkReply> guard(reply);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [guard, body] {
        if (!guard) return;
        body->append(guard->readAll());
        if (body->size() > kUserImageMaxBytes) {
            QVS_LOG_ERROR(QStringLiteral("user picture: larger than 2 MiB, dropped"));
            body->clear();
            // Set before abort(), because abort() leads to the finished signal, possibly within
            // this call, and that handler tells the cases apart by this property.
            guard->setProperty("qvTooLarge", true);
            guard->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, guard, body, target, id] {
        if (!guard) return;
        // Deferred, since the reply is still sending the signal that brought us here.
        guard->deleteLater();
        if (guard->property("qvTooLarge").toBool() || guard->error() != QNetworkReply::NoError) {
            if (!guard->property("qvTooLarge").toBool())
                QVS_LOG_ERROR(QStringLiteral("user picture: %1").arg(guard->errorString()));
            return;
        }
        // Picks up bytes that came without a further readyRead, which is why the size is checked
        // again below.
        body->append(guard->readAll());
        // Drops a download that a newer request has overtaken. A request that begins after this
        // point is caught by the worker's own check.
        if (id != m_userImageRequest || body->isEmpty() || body->size() > kUserImageMaxBytes) return;
        plat::WorkPool::global().async([body, target, id] { storeUserImage(*body, target, id); });
    });
}

void QVSingletonData::serviceGetBindDevices() {
    setAutoLoginModuleProgress(53);
    const QDateTime start = plat::Clock::now();
    locator().qvNasUserService()->qvNasGetBindDeviceInfoList([this, start](const QVNasResponseInfoPtr &r) {
        // Moves the handling to the main queue; the copied `r` keeps the response alive until it
        // runs.
        plat::MainQueue::post([this, start, r] {
            QVS_LOG_INFO(QStringLiteral("bound devices request: %1 s").arg(processCodeTimeConsuming(start)));
            processBindDevices(r);
        });
    });
}

// Looks for the remembered device in the account's list and starts connecting to it. A failed
// request ends with 2, a list without that device with 3.
void QVSingletonData::processBindDevices(const QVNasResponseInfoPtr &response) {
    setAutoLoginModuleProgress(58);
    if (!response || response->responseCode != 0) {
        deliverModuleCompletionCode(2);
        return;
    }
    QVNasDeviceInfoPtr match;
    const QString wanted = userInfo ? userInfo->bindDeviceId() : QString();
    for (const QVariant &entry : response->responseData.toList()) {
        const QVariantMap m = entry.toMap();
        // The empty check matters: an entry without "deviceId" also reads as empty and would match
        // when no device is remembered.
        if (m.value(QStringLiteral("deviceId")).toString() != wanted || wanted.isEmpty()) continue;
        match = std::make_shared<QVNasDeviceInfo>();
        match->device_id = m.value(QStringLiteral("deviceId")).toString();
        match->device_type = m.value(QStringLiteral("deviceType")).toString();
        match->dev_name = m.value(QStringLiteral("deviceName")).toString();
        match->online = m.value(QStringLiteral("online")).toBool();
        // Ids are compared in list order and the first match wins; a later duplicate is not looked
        // at.
        break;
    }
    setAutoLoginModuleProgress(60);
    if (!match) {
        deliverModuleCompletionCode(3);
        return;
    }
    qvStartConnectDevice(match, true);
}
