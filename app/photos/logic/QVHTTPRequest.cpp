/*
 * Runs one GET on a network manager and turns the reply's signals into delegate calls. The headers
 * decide first: a status of 400 or above ends the request there, otherwise the length is noted and
 * body chunks follow with a progress figure. Success, failure and cancelling alike detach the
 * reply, then tell the delegate, then mark the request done. The credential and TLS settings are
 * process-wide; TLS is read when a request starts, the credential when a challenge arrives.
 */
#include "photos/logic/QVHTTPRequest.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

std::optional<QVHTTPCredential> &credential() {
    static std::optional<QVHTTPCredential> c;
    return c;
}
std::optional<QSslConfiguration> &tlsConfiguration() {
    static std::optional<QSslConfiguration> t;
    return t;
}

}  // namespace

// Cuts at the first "?", so "host/f?sig=1" becomes "host/f"; an address without a query comes back
// whole.
QString QVRedactedAddress(const QString &address) {
    const qsizetype q = address.indexOf(QLatin1Char('?'));
    return q < 0 ? address : address.left(q);
}

QNetworkAccessManager *QVHTTPRequest::sharedNetwork() {
    // The application object owns the manager and deletes it with itself; the QPointer then reads
    // null, so a later call makes a new one instead of returning a dangling pointer.
    static QPointer<QNetworkAccessManager> nam;
    if (!nam) nam = new QNetworkAccessManager(QCoreApplication::instance());
    return nam;
}

void QVHTTPRequest::setCredential(std::optional<QVHTTPCredential> c) {
    credential() = std::move(c);
}
void QVHTTPRequest::setTlsConfiguration(const QSslConfiguration &tls) {
    tlsConfiguration() = tls;
}

QVHTTPRequest::QVHTTPRequest(const QString &path, QNetworkAccessManager *network)
    : m_path(path.isNull() ? QString(QLatin1String("")) : path),
      m_network(network ? network : sharedNetwork()) {}

QVHTTPRequest::~QVHTTPRequest() {
    m_delegate = nullptr;
    dropReply();
}

QString QVHTTPRequest::concatenatedURLWithPath(const QString &path) {
    // A "%" is taken to mean that the text is escaped already: a second pass would turn "%20" into
    // "%2520". Without one, "a b" becomes "a%20b".
    if (path.contains(QLatin1Char('%'))) return path;
    // Everything a URL may carry as it stands is kept; spaces, controls and non-ASCII letters are escaped.
    return QString::fromLatin1(path.toUtf8().toPercentEncoding(":/?&=#[]@!$'()*+,;~"));
}

void QVHTTPRequest::start() {
    // An object runs once: a second start does nothing, during the fetch or after its end, so
    // trying again takes a new object.
    if (m_executing || m_done) return;
    m_relativePath = concatenatedURLWithPath(m_path);
    QNetworkRequest request(QUrl::fromEncoded(m_relativePath.toUtf8(), QUrl::TolerantMode));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(60000);
    if (tlsConfiguration()) request.setSslConfiguration(*tlsConfiguration());
    m_executing = true;
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &QVHTTPRequest::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &QVHTTPRequest::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &QVHTTPRequest::onFinished);
    // This signal belongs to the manager and fires for the other requests on it too, which is why
    // onAuthentication compares the reply first.
    connect(m_network, &QNetworkAccessManager::authenticationRequired, this,
            &QVHTTPRequest::onAuthentication);
    if (m_delegate) m_delegate->downRequestDidBegin(this);
}

void QVHTTPRequest::onMetaData() {
    if (!m_reply || m_responded) return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    if (status.toInt() >= 400) {
        cancelWithCode(status.toInt());
        return;
    }
    if (status.toInt() / 100 == 3) return;  // a redirect: the next answer counts
    // From here on later header signals are ignored, so the byte count below is not reset in the
    // middle of a body.
    m_responded = true;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    m_contentLength = length.isValid() ? length.toLongLong() : -1;
    m_currentLength = 0;
    if (m_delegate) m_delegate->downRequestDidBegin(this);
}

void QVHTTPRequest::onReadyRead() {
    if (!m_reply) return;
    if (!m_responded) onMetaData();
    // onMetaData may have ended the request on an error status, which clears m_reply; the error
    // page is then not passed on as picture data.
    if (!m_reply) return;
    const QByteArray chunk = m_reply->readAll();
    if (chunk.isEmpty()) return;
    // With 250 of 1000 bytes the progress is 0.25; with the length unknown (-1) it is -250.
    m_currentLength += chunk.size();
    // Negative while the length is unknown.
    const float progress = static_cast<float>(m_currentLength) / static_cast<float>(m_contentLength);
    if (m_delegate) m_delegate->downRequestWithDataDidReceivedProgress(this, chunk, progress);
}

void QVHTTPRequest::onFinished() {
    if (!m_reply) return;
    // Hands over what is still buffered before success is reported. The delegate may cancel during
    // that call, hence the second check of m_reply.
    onReadyRead();
    if (!m_reply) return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 400) {
        cancelWithCode(status.toInt());
        return;
    }
    const QNetworkReply::NetworkError error = m_reply->error();
    dropReply();
    if (error != QNetworkReply::NoError) {
        didFail({QString::fromLatin1(kQVNetworkErrorDomain), static_cast<int>(error), {}});
        return;
    }
    if (m_delegate) m_delegate->downRequestDidSucceedWithResult(this);
    didFinish();
}

void QVHTTPRequest::onAuthentication(QNetworkReply *reply, QAuthenticator *auth) {
    if (reply != m_reply) return;
    // One try with the configured credential, for its own host only; otherwise the challenge stays
    // unanswered and the request ends with the status.
    const auto &c = credential();
    if (!c || m_challenges > 0) return;
    if (reply->url().host().compare(c->host, Qt::CaseInsensitive) != 0) return;
    ++m_challenges;
    auth->setUser(c->user);
    auth->setPassword(c->password);
}

// Reports to the delegate before it returns. An owner that wants a silent cancel has to clear the
// delegate first.
void QVHTTPRequest::cancelWithCode(int code) {
    dropReply();
    m_cancelled = true;
    QVRequestError error{QString::fromLatin1(kQVDownloadErrorDomain), code, {}};
    if (code == 403) error.description = QStringLiteral("Forbidden Request");
    if (code == 500) error.description = QStringLiteral("Unexpected condition, Internal Server Error");
    didFail(error);
}

void QVHTTPRequest::didFail(const QVRequestError &error) {
    if (m_delegate) m_delegate->downRequestDidFailWithError(this, error);
    didFinish();
}

// Runs after the delegate's final call, so isExecuting() is still true inside that call. It
// touches members, so the delegate must not delete the request there directly; deleteLater is the
// way.
void QVHTTPRequest::didFinish() {
    if (!m_executing) return;
    m_executing = false;
    m_done = true;
}

void QVHTTPRequest::dropReply() {
    if (!m_reply) return;
    QNetworkReply *reply = m_reply;
    // Cleared and disconnected before the abort, because abort() emits finished, which would
    // otherwise come back as a second ending.
    m_reply = nullptr;
    reply->disconnect(this);
    disconnect(m_network, &QNetworkAccessManager::authenticationRequired, this,
               &QVHTTPRequest::onAuthentication);
    // Aborted from the event loop: the reply may be in the middle of telling us about itself.
    QMetaObject::invokeMethod(
        reply,
        [reply] {
            if (reply->isRunning()) reply->abort();
            reply->deleteLater();
        },
        Qt::QueuedConnection);
}
