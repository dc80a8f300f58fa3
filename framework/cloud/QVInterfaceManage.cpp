/*
 * Sends account and device requests to the cloud service and turns its JSON replies into response
 * objects. The operations build a URL and a body, then meet in startRequestService, which picks
 * the method and time-out and hands the request to the HTTP client. Login, token refresh and the
 * bind-code lookup go through signedPost, which adds a signature to the query; the others carry
 * the access token `ak` instead. Replies are parsed in the client's callback, and the caller's
 * completion is then posted to the main queue. Transport failures and unusable replies both end as
 * kNoReply, told apart by the HTTP status.
 */
#include "cloud/QVInterfaceManage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSslCertificate>
#include <QUrl>
#include <atomic>
#include <cmath>
#include <optional>

#include "cloud/CloudHttp.h"
#include "cloud/CloudSignature.h"
#include "platform/CloudEndpoints.h"
#include "platform/CloudSecrets.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "qv_config.h"

namespace {

constexpr const char *kContentJson = "application/json";
constexpr const char *kDefaultDeviceType = "tessera";

// Query values go out percent-encoded (a token or bind code holding "&", "#" or "+" must arrive intact);
// the signature covers the encoded text, as sent.
QString q(const QString &value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString appIdText() {
    return QString::fromLatin1(cloud::appId());
}

// The path of a URL without its query (which carries tokens and signatures): safe for the log.
QString loggable(const QString &url) {
    const QUrl u(url);
    return u.scheme() + QStringLiteral("://") + u.authority() + u.path();
}

// Makes a new object on each call, because startRequestService writes the HTTP status into the
// result; a shared instance would mix the statuses of different requests.
QVNasResponseInfoPtr noReply() {
    auto info = std::make_shared<QVNasResponseInfo>();
    info->responseCode = QVInterfaceManage::kNoReply;
    return info;
}

// The roots of `tls` that the system bundle lacks, as PEM (the transport trusts the system's besides).
QByteArray extraRoots(const QSslConfiguration &tls) {
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    QByteArray pem;
    for (const QSslCertificate &cert : tls.caCertificates()) {
        if (!system.contains(cert)) pem += cert.toPem();
    }
    // Stays empty when the system already has each root, and the transport then uses the system's
    // roots alone.
    return pem;
}

// Writes the default into the caller's own object, so the filled-in type is still there after the
// request. `device` must not be null.
void fillDeviceType(const QVNasDeviceInfoPtr &device) {
    if (device->device_type.isEmpty()) device->device_type = QString::fromLatin1(kDefaultDeviceType);
}

}  // namespace

QVInterfaceManage::Config QVInterfaceManage::defaultConfig() {
    Config c;
    c.oauthBase = QStringLiteral(QV_CLOUD_OAUTH_BASE);
    c.accountBase = QStringLiteral(QV_CLOUD_ACCOUNT_BASE);
    // A test or a private deployment names its own service and root; TLS stays verified either way.
    if (const std::optional<QUrl> u = cloud::cloudBaseFromEnvironment())
        c.oauthBase = c.accountBase = u->adjusted(QUrl::RemovePath).toString();
    const QString caFile = qEnvironmentVariable(kCloudCaVariable);
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> roots = QSslCertificate::fromPath(caFile, QSsl::Pem);
        // A CA file that yields no certificate is logged and otherwise ignored: the configuration
        // is still returned, with its roots unchanged.
        if (roots.isEmpty())
            QVF_LOG_ERROR(
                QStringLiteral("%1: no PEM certificate in %2").arg(QLatin1String(kCloudCaVariable), caFile));
        else
            c.tls.addCaCertificates(roots);
    }
    return c;
}

// The roots are taken from m_config because `config` has been moved from by then; m_config must
// therefore be initialised before m_http.
QVInterfaceManage::QVInterfaceManage(Config config)
    : m_config(std::move(config)), m_http(std::make_unique<cloud::HttpClient>(extraRoots(m_config.tls))) {}

// Destroying m_http aborts the pending transfers, so their completions are not called.
QVInterfaceManage::~QVInterfaceManage() = default;

namespace {
// Lets stopSharedTransport see whether the shared instance exists without creating it; null until
// the first sharedApiManage call.
std::atomic<QVInterfaceManage *> g_shared{nullptr};
}

QVInterfaceManage &QVInterfaceManage::sharedApiManage() {
    // Never destroyed: a request sent while static objects are torn down is dropped, not a crash.
    static QVInterfaceManage *instance = [] {
        // The initialiser of a function-local static runs once even when several threads make the
        // first call together, so one instance and one transport are made.
        auto *made = new QVInterfaceManage();
        g_shared = made;
        return made;
    }();
    return *instance;
}

void QVInterfaceManage::stopSharedTransport() {
    // Does nothing when no shared instance was made. Otherwise the worker thread is joined,
    // pending requests end without their completion, and requests sent later are dropped too.
    if (QVInterfaceManage *shared = g_shared.load()) shared->m_http->stop();
}

// ---- operations ----

void QVInterfaceManage::qvOAuth2ServiceLogin(const QVNasServiceUserInfoPtr &user, Completion completion) {
    // A null user is not refused here: the request goes out with empty area, phone and password,
    // and the service decides.
    QString area = user ? user->areaCode : QString();
    // The area goes out as bare digits: "+49" is sent as "49".
    area.remove(QLatin1Char('+'));
    QVariantMap body{{QStringLiteral("type"), 1},
                     {QStringLiteral("area"), area},
                     {QStringLiteral("phone"), user ? user->userName : QString()},
                     {QStringLiteral("password"), user ? user->password : QString()}};
    signedPost(m_config.oauthBase + QStringLiteral("/OAuth/authorize"), true, body, std::move(completion));
}

void QVInterfaceManage::qvOAuth2GetAccessToken(const QString &refreshToken, Completion completion) {
    // The flag `true` makes signedPost add "?AppId=" itself, since this URL has no query yet.
    signedPost(m_config.oauthBase + QStringLiteral("/OAuth/getAccessToken"), true,
               {{QStringLiteral("refreshToken"), refreshToken}}, std::move(completion));
}

void QVInterfaceManage::qvOAuth2GetDeviceInfoByBC(const QString &bindCode, Completion completion) {
    // This URL brings its own "?AppId=", so signedPost gets `false` and appends just "&ssig=".
    // Both values go into a single arg call on purpose: chained calls would take the "%26" of an
    // encoded "&" for a place marker.
    const QString url =
        m_config.accountBase +
        QStringLiteral("/api/app/getDeviceInfoByBC?AppId=%1&BC=%2").arg(q(appIdText()), q(bindCode));
    signedPost(url, false, QVariantMap{}, std::move(completion));
}

void QVInterfaceManage::qvOAuth2ServiceGetBindListWithAkToken(const QString &ak, Completion completion) {
    // Body::None makes this a GET; the two empty fields are the JSON map and the raw bytes, unused
    // here.
    startRequestService({accountUrl("/api/v1/getBindList", ak), Body::None, {}, {}}, std::move(completion));
}

void QVInterfaceManage::qvOAuth2ServiceBindDevice(const QVNasDeviceInfoPtr &device, const QString &ak,
                                                  Completion completion) {
    // The one device operation that also sends the bind code, hence `true`; the others pass
    // `false`.
    devicePost("/api/v1/bind", device, ak, true, std::move(completion));
}

void QVInterfaceManage::qvOAuth2ServiceUnbindDevice(const QVNasDeviceInfoPtr &device, const QString &ak,
                                                    Completion completion) {
    devicePost("/api/v1/unbind", device, ak, false, std::move(completion));
}

void QVInterfaceManage::qvOAuth2ServiceGetDeviceAuthCode(const QVNasDeviceInfoPtr &device, const QString &ak,
                                                         Completion completion) {
    devicePost("/api/v1/getDeviceAuthCode", device, ak, false, std::move(completion));
}

void QVInterfaceManage::qvOAuth2ServiceGetDeviceP2PInfo(const QVNasDeviceInfoPtr &device, const QString &ak,
                                                        Completion completion) {
    devicePost("/api/v1/getDeviceP2PInfo", device, ak, false, std::move(completion));
}

void QVInterfaceManage::qvOAuth2ServiceGetUserInfoWithAkToken(const QString &ak, Completion completion) {
    startRequestService({accountUrl("/api/v1/getUserInfo", ak), Body::None, {}, {}}, std::move(completion));
}

void QVInterfaceManage::qvOAuth2ServiceUpdateUserNickName(const QString &nickName, const QString &ak,
                                                          Completion completion) {
    // The body holds the nickname alone. The header image path goes to the same endpoint in a
    // request of its own.
    startRequestService(
        {accountUrl("/api/v1/updateUserInfo", ak), Body::Json, {{QStringLiteral("nickname"), nickName}}, {}},
        std::move(completion));
}

void QVInterfaceManage::qvOAuth2ServiceUpdateUserHeaderImagePath(const QString &path, const QString &ak,
                                                                 Completion completion) {
    startRequestService(
        {accountUrl("/api/v1/updateUserInfo", ak), Body::Json, {{QStringLiteral("uesrImage"), path}}, {}},
        std::move(completion));
}

void QVInterfaceManage::qvOAuth2ServiceUploadUserHeaderImage(const QByteArray &jpeg, const QString &ak,
                                                             Completion completion) {
    // The image travels in the raw bytes field and is wrapped by multipartBody when the request
    // starts; this kind also gets the upload time-out.
    startRequestService({accountUrl("/api/v1/uploadImage", ak), Body::Multipart, {}, jpeg},
                        std::move(completion));
}

void QVInterfaceManage::qvOAuth2GetUserShareInfoByAkToken(const QString &ak, Completion completion) {
    startRequestService({accountUrl("/api/v1/s/getUserShareInfo", ak), Body::None, {}, {}},
                        std::move(completion));
}

// ---- shared parts ----

QString QVInterfaceManage::accountUrl(const char *path, const QString &ak) const {
    // The token is percent-encoded here, so callers pass it raw; encoding it beforehand would
    // escape it twice.
    return m_config.accountBase + QString::fromLatin1(path) + QStringLiteral("?ak=") + q(ak);
}

void QVInterfaceManage::devicePost(const char *path, const QVNasDeviceInfoPtr &device, const QString &ak,
                                   bool withBindCode, Completion completion) {
    QVariantMap body;
    // A null device still sends the request, with an empty JSON object as its body.
    if (device) {
        // Must come before the map is filled, or an empty type would be sent in place of the
        // default.
        fillDeviceType(device);
        body.insert(QStringLiteral("deviceId"), device->device_id);
        body.insert(QStringLiteral("deviceType"), device->device_type);
        if (withBindCode) body.insert(QStringLiteral("bindCode"), device->device_bindCode);
    }
    startRequestService({accountUrl(path, ak), Body::Json, body, {}}, std::move(completion));
}

void QVInterfaceManage::signedPost(const QString &baseUrl, bool oauth, const QVariantMap &body,
                                   Completion completion) {
    // Signs the URL as it stands before "ssig" is added. For the OAuth calls "?AppId=" is missing
    // at this point too, but signedResource appends it to the signed text, so
    // ".../OAuth/authorize" is signed as "/OAuth/authorize?AppId=..." and matches what is sent.
    const QString ssig = getRequestHeader(QStringLiteral("POST"), baseUrl, QString::fromLatin1(kContentJson));
    // ssig is already percent-encoded and must not pass through q(), which would turn "%2B" into
    // "%252B". As with the bind code, the single arg call keeps such sequences from being read as
    // place markers.
    const QString url = oauth ? QStringLiteral("%1?AppId=%2&ssig=%3").arg(baseUrl, q(appIdText()), ssig)
                              : QStringLiteral("%1&ssig=%2").arg(baseUrl, ssig);
    startRequestService({url, Body::Json, body, {}}, std::move(completion));
}

// Despite its name this gives the value of the query key "ssig"; no HTTP header is made from it.
QString QVInterfaceManage::getRequestHeader(const QString &method, const QString &urlString,
                                            const QString &contentType) const {
    return cloud::requestSsig(method, urlString, contentType, m_config.oauthBase, m_config.accountBase);
}

QByteArray QVInterfaceManage::jsonDictionaryToData(const QVariantMap &dict) {
    // The signature does not cover the body, so the layout of the JSON has no effect on it.
    return QJsonDocument(QJsonObject::fromVariantMap(dict)).toJson(QJsonDocument::Indented);
}

// The boundary must equal the one in the Content-Type that startRequestService sets. The empty
// line after the part's headers marks where the image starts.
QByteArray QVInterfaceManage::multipartBody(const QByteArray &image) {
    QByteArray body;
    body += "--AaB03x\r\n";
    body += "Content-Disposition: form-data; name=\"pic\"; filename=\"quiln.png\"\r\n";
    body += "Content-Type: image/png\r\n\r\n";
    body += image;
    // The leading line break belongs to the boundary, not to the image, and the two closing dashes
    // mark the end of the last part.
    body += "\r\n--AaB03x--";
    return body;
}

QVNasResponseInfoPtr QVInterfaceManage::shareResponseInfo(const QJsonValue &reply) {
    if (!reply.isObject()) return noReply();
    const QJsonObject obj = reply.toObject();
    // A reply without "error_code" is no answer of the service (a proxy's page, a half-written reply): it
    // must not pass for success.
    const QJsonValue code = obj.value(QStringLiteral("error_code"));
    // The code must be a JSON number: a reply with the string "0" counts as no reply.
    if (!code.isDouble()) return noReply();
    // A code that is no whole number within ±2^53 (1e300, 2.5) is no answer of the service either; casting
    // it would be undefined.
    const double d = code.toDouble();
    constexpr double kExact = 9007199254740992.0;
    // The range is tested in negated form so that a NaN would be refused as well, and before the
    // cast, which is defined just for values that fit.
    if (!(d >= -kExact && d <= kExact) || d != std::trunc(d)) return noReply();
    auto info = std::make_shared<QVNasResponseInfo>();
    const auto n = static_cast<int64_t>(d);
    // Positive service codes are moved up by kServiceBase, so 7 becomes kServiceBase + 7; zero and
    // negative codes pass unchanged.
    info->responseCode = n > 0 ? kServiceBase + n : n;
    info->responseMessage = obj.value(QStringLiteral("error_msg")).toString();
    const QJsonValue data = obj.value(QStringLiteral("data"));
    info->responseData = data.isUndefined() ? QVariant() : data.toVariant();
    return info;
}

QVNasResponseInfoPtr QVInterfaceManage::replyResponseInfo(const QByteArray &body) {
    if (body.isEmpty()) return noReply();
    // Fragments allowed: parse inside an array and take the first element.
    QJsonParseError err{};
    // QJsonDocument may refuse a bare value at the top level, hence the brackets. The size check
    // below then rejects a body of blanks (no element) and one like "{},{}" (two elements). A
    // parse error gives a null value, which shareResponseInfo reports as no reply.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &err);
    const QJsonValue value =
        err.error == QJsonParseError::NoError && doc.array().size() == 1 ? doc.array().at(0) : QJsonValue();
    return shareResponseInfo(value);
}

void QVInterfaceManage::startRequestService(Request request, Completion completion) {
    const QString where = loggable(request.url);
    // The one way out for results, used by the invalid-URL path as well as by replies. An empty
    // completion is allowed, and its result is dropped.
    auto deliver = [completion = std::move(completion)](QVNasResponseInfoPtr info) {
        if (completion) plat::MainQueue::post([completion, info]() { completion(info); });
    };
    // Strict parsing refuses malformed text where the tolerant mode would repair it, for example
    // by turning a stray "%" into "%25", and so send something other than what was signed.
    const QUrl url(request.url, QUrl::StrictMode);
    if (!url.isValid()) {
        QVF_LOG_ERROR(QStringLiteral("cloud %1: not a valid URL").arg(where));
        deliver(noReply());
        return;
    }
    cloud::HttpRequest http;
    http.url = url.toEncoded().toStdString();
    // The limit counts time with nothing moving, not the whole transfer, so a slow upload that
    // makes progress is not cut off.
    int timeout = request.kind == Body::Json        ? kPostTimeoutMs
                  : request.kind == Body::Multipart ? kUploadTimeoutMs
                                                    : kGetTimeoutMs;
    // A positive override replaces the time-out of all three kinds; zero or less leaves the
    // default.
    if (m_config.timeoutOverrideMs > 0) timeout = m_config.timeoutOverrideMs;
    http.timeoutMs = timeout;
    switch (request.kind) {
        case Body::Json:
            http.post = true;
            http.contentType = kContentJson;
            http.body = jsonDictionaryToData(request.json);
            break;
        case Body::Multipart:
            http.post = true;
            http.contentType = "multipart/form-data; boundary=AaB03x";
            http.body = multipartBody(request.bytes);
            break;
        // `post` stays false, so the request goes out as a GET without body or content type.
        case Body::None:
            break;
    }
    // The reply is parsed on the transport's thread; only the completion runs on main.
    m_http->send(std::move(http), [where, deliver = std::move(deliver)](cloud::HttpResult result) {
        QVNasResponseInfoPtr info;
        // Covers a failed transfer (status 0) and also a real HTTP reply with an empty body: a
        // bare 502 gives kNoReply with httpStatus 502.
        if (result.body.isEmpty()) {
            QVF_LOG_ERROR(QStringLiteral("cloud %1: no reply, %4 (HTTP %2, %3)")
                              .arg(where)
                              .arg(result.status)
                              .arg(QString::fromStdString(result.error))
                              .arg(QVInterfaceManage::kNoReply));
            info = noReply();
        } else {
            // A body that is not the service's JSON, such as a proxy's HTML page, also comes back
            // as kNoReply, so the code logged below can be kNoReply even with HTTP 200.
            info = replyResponseInfo(result.body);
            QVF_LOG_DEBUG(QStringLiteral("cloud %1: HTTP %2, code %3")
                              .arg(where)
                              .arg(result.status)
                              .arg(info->responseCode));
        }
        // The status goes with the answer: a server's failure (5xx) is no verdict on what was asked.
        info->httpStatus = static_cast<int32_t>(result.status);
        // Comes last because the object now passes to the main queue; writing to it here
        // afterwards could race with the completion.
        deliver(std::move(info));
    });
}
