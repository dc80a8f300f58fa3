#include "session/QVAccessTokenRenewal.h"

#include <QList>
#include <algorithm>
#include <memory>

#include "QVNotifications.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "session/QVAccessData.h"
#include "session/QVAccountRoad.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVResultCodes.h"

#define QVT_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)

namespace QVAccessTokenRenewal {

namespace {

// The service's codes (as the framework hands them, 200000 + its error_code) that say the server itself
// failed: its internal-error family, the codes below its request and token verdicts.
constexpr int64_t kServiceFailedFirst = 200001;
constexpr int64_t kServiceFailedLast = 200999;
// The service's own time-out.
constexpr int64_t kServiceTimeoutCode = 220001;

// An account call's refusal of its access token: unknown (10004), expired (10005) and the invalid token
// (10011) the account endpoints answer for a token they do not take.
constexpr int64_t kAccessTokenRefused[] = {210004, 210005, 210011};
// Those and the token request's own verdicts on the refresh token: refused (10006) and expired (10007).
constexpr int64_t kTokenVerdicts[] = {210004, 210005, 210006, 210007, 210011};

constexpr double kMarginSeconds = 60;
// A renewal by the clock that was not answered is tried again after this long.
constexpr int64_t kRetryMs = 60 * 1000;

// One request for a new access token, and who waits for its answer.
struct Request {
    QString refreshToken;  // the one it was sent with
    QList<std::function<void(Outcome)>> waiting;
};

// The request under way, if any.
std::shared_ptr<Request> &current() {
    static std::shared_ptr<Request> r;
    return r;
}

double nowSeconds() {
    return static_cast<double>(plat::Clock::nowMs()) / 1000.0;
}

// The renewal by the clock, set for the held token.
plat::TimerHandle &clockRenewal() {
    static plat::TimerHandle t;
    return t;
}

// The access token the account calls go out with.
QString heldAccessToken() {
    const QVUserInfoPtr &user = QVSingletonData::sharedManager().userInfo;
    return user ? user->accessToken() : QString();
}

QVNasResponseInfoPtr signInExpiredReply() {
    auto r = std::make_shared<QVNasResponseInfo>();
    r->responseCode = kQVSignInExpiredCode;
    return r;
}

// One account call on its way: asked again at most once for its token.
struct Call {
    std::function<void(QVNasCompletionBlock)> send;
    QVNasCompletionBlock done;
    bool renewed = false;
};

void sendCall(const std::shared_ptr<Call> &c) {
    const QString sentWith = heldAccessToken();
    c->send([c, sentWith](const QVNasResponseInfoPtr &r) {
        if (c->renewed || !r || !accessTokenRefused(r->responseCode)) {
            if (c->done) c->done(r);
            return;
        }
        c->renewed = true;
        // Another call (or the clock) renewed it since this one went out: asked again with the new one.
        const QString held = heldAccessToken();
        if (!held.isEmpty() && held != sentWith) {
            QVT_LOG_INFO(QStringLiteral("account call refused (%1) with a token renewed since: asked again")
                             .arg(r->responseCode));
            return sendCall(c);
        }
        QVT_LOG_INFO(QStringLiteral("account call refused for its access token (%1): renewing it")
                         .arg(r->responseCode));
        renew([c, r](Outcome o) {
            switch (o) {
                case Outcome::Renewed:
                    return sendCall(c);
                case Outcome::Expired:
                    if (c->done) c->done(signInExpiredReply());
                    return;
                case Outcome::Kept:
                    if (c->done) c->done(r);
                    return;
            }
        });
    });
}

void finish(const std::shared_ptr<Request> &request, Outcome outcome) {
    if (current() == request) current().reset();
    const QList<std::function<void(Outcome)>> waiting = std::move(request->waiting);
    request->waiting.clear();
    for (const auto &done : waiting)
        if (done) done(outcome);
}

}  // namespace

Verdict judgeTokenReply(const QVNasResponseInfoPtr &reply) {
    const int64_t code = reply ? reply->responseCode : kQVNoReplyCode;
    const int32_t http = reply ? reply->httpStatus : 0;
    if (code == 0 && http < 500) return Verdict::Accepted;
    // The service's verdict on the token is in its body, whatever the status it came with.
    if (tokenVerdict(code)) return Verdict::Refused;
    // A server's failure page, whatever else it carries (its error envelope too), says nothing of the token.
    if (http >= 500) return Verdict::ServiceFailed;
    if (code == kQVNoReplyCode) return http != 0 ? Verdict::ServiceFailed : Verdict::Unreachable;
    if (code == kServiceTimeoutCode) return Verdict::ServiceTimeout;
    if (code >= kServiceFailedFirst && code <= kServiceFailedLast) return Verdict::ServiceFailed;
    return Verdict::Refused;
}

bool accessTokenRefused(int64_t code) {
    return std::find(std::begin(kAccessTokenRefused), std::end(kAccessTokenRefused), code) !=
           std::end(kAccessTokenRefused);
}

bool tokenVerdict(int64_t code) {
    return std::find(std::begin(kTokenVerdicts), std::end(kTokenVerdicts), code) != std::end(kTokenVerdicts);
}

void call(std::function<void(QVNasCompletionBlock)> send, QVNasCompletionBlock done) {
    auto c = std::make_shared<Call>();
    c->send = std::move(send);
    c->done = std::move(done);
    if (!due()) return sendCall(c);
    // Runs out soon: renewed first. Not answered, the held token may still do (and is not renewed again
    // for this call).
    QVT_LOG_INFO(QStringLiteral("the access token runs out soon: renewed before the account call"));
    c->renewed = true;
    renew([c](Outcome o) {
        if (o != Outcome::Expired) return sendCall(c);
        if (c->done) c->done(signInExpiredReply());
    });
}

void renewWhenDue() {
    clockRenewal().cancel();
    const QVUserInfoPtr &user = QVSingletonData::sharedManager().userInfo;
    if (!user || user->accessExprect <= 0 || user->accessLifetime <= 0) return;
    const double lifetime = user->accessLifetime;
    const double margin = std::min(kMarginSeconds, lifetime / 4);
    const double inMs = (user->accessExprect - margin - nowSeconds()) * 1000.0;
    const int64_t delayMs = inMs > 0 ? static_cast<int64_t>(inMs) + 1 : 0;
    clockRenewal() = plat::Scheduler::current().after(delayMs, nullptr, [] {
        if (!due()) return;  // signed out, expired, or renewed by a call meanwhile
        QVT_LOG_INFO(QStringLiteral("the access token runs out soon: renewing it"));
        renew([](Outcome o) {
            if (o != Outcome::Kept) return;  // renewed: set again for the new token
            clockRenewal() = plat::Scheduler::current().after(kRetryMs, nullptr, [] {
                if (!due()) return;
                renewWhenDue();
            });
        });
    });
}

void stopRenewalByClock() {
    clockRenewal().cancel();
}

namespace {
// The session's state takes the road too (it cannot include this file): installed as the program loads.
[[maybe_unused]] const bool g_installed = [] {
    QVAccountRoad::install(&call, &stopRenewalByClock);
    return true;
}();
}  // namespace

void takeAccessToken(const QString &token, double lifetimeSeconds) {
    QVSingletonData &session = QVSingletonData::sharedManager();
    QVUserInfoPtr &user = session.userInfo;
    if (!user) {
        user = QVAccessData::getServiceUserInfo();
        if (!user) user = std::make_shared<QVUserInfo>();
    }
    user->setAccessToken(token);
    user->accessExprect = nowSeconds() + lifetimeSeconds;
    user->accessLifetime = lifetimeSeconds;
    if (QVAccessData::getIsAutoLoginService()) QVAccessData::saveServiceUserInfo(user);
}

void accessTokenInPlace() {
    renewWhenDue();
    plat::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(kNotif_QVAccessTokenChangedNotification));
}

void renew(std::function<void(Outcome)> done) {
    QVSingletonData &session = QVSingletonData::sharedManager();
    const QString refreshToken = session.userInfo ? session.userInfo->refreshToken() : QString();
    // A request under way for the same sign-in answers this caller too.
    if (const std::shared_ptr<Request> &running = current();
        running && running->refreshToken == refreshToken) {
        running->waiting.append(std::move(done));
        return;
    }
    auto request = std::make_shared<Request>();
    request->refreshToken = refreshToken;
    request->waiting.append(std::move(done));
    if (refreshToken.isEmpty()) {
        QVT_LOG_INFO(QStringLiteral("access token renewal: no refresh token held"));
        session.signInHasExpired();
        return finish(request, Outcome::Expired);
    }
    current() = request;
    QVT_LOG_INFO(QStringLiteral("access token renewal"));
    QVSingletonInterfaceManage::sharedManager().qvNasAccountService()->qvNasGetAccessTokenByRefreshToken(
        refreshToken, [request](const QVNasResponseInfoPtr &r) {
            // Signed out, or another account signed in meanwhile: the answer is not this session's.
            QVSingletonData &session = QVSingletonData::sharedManager();
            if (!session.userInfo || session.userInfo->refreshToken() != request->refreshToken)
                return finish(request, Outcome::Kept);
            const Verdict verdict = judgeTokenReply(r);
            const int64_t code = r ? r->responseCode : kQVNoReplyCode;
            if (verdict == Verdict::Accepted) {
                const QVariantMap data = r->responseData.toMap();
                const QString token = data.value(QStringLiteral("accessToken")).toString();
                if (token.isEmpty()) {
                    QVT_LOG_INFO(QStringLiteral("access token renewal: no token in the answer"));
                    return finish(request, Outcome::Kept);
                }
                takeAccessToken(token, data.value(QStringLiteral("exprect")).toDouble());
                QVSingletonInterfaceManage::sharedManager().qvNasUserService()->setAccessToken(token);
                accessTokenInPlace();
                QVT_LOG_INFO(QStringLiteral("access token renewed"));
                return finish(request, Outcome::Renewed);
            }
            if (verdict == Verdict::Refused) {
                QVT_LOG_INFO(QStringLiteral("access token renewal refused: code %1").arg(code));
                session.signInHasExpired();
                return finish(request, Outcome::Expired);
            }
            QVT_LOG_INFO(QStringLiteral("access token renewal not answered: code %1, HTTP %2; tokens kept")
                             .arg(code)
                             .arg(r ? r->httpStatus : 0));
            finish(request, Outcome::Kept);
        });
}

bool due() {
    const QVUserInfoPtr &user = QVSingletonData::sharedManager().userInfo;
    if (!user || user->accessExprect <= 0 || user->refreshToken().isEmpty()) return false;
    const double lifetime = user->accessLifetime;
    const double margin = lifetime > 0 ? std::min(kMarginSeconds, lifetime / 4) : kMarginSeconds;
    return nowSeconds() >= user->accessExprect - margin;
}

}  // namespace QVAccessTokenRenewal
