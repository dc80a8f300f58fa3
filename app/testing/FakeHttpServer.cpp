/*
 * Serves queued replies over HTTP or TLS on the loopback address, for tests that need a real
 * socket. Each connection gets its own buffer, which collects bytes until a whole request is
 * there; the request is then recorded and answered with the next queued reply. Once a reply is
 * written the connection is closed, so a client opens a new one for its next request.
 */
#include "testing/FakeHttpServer.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <memory>

FakeHttpServer::FakeHttpServer(const QString &certFile, const QString &keyFile) {
    if (certFile.isEmpty()) return;
    QFile cert(certFile), key(keyFile);
    // A file that cannot be opened leaves the server on plain HTTP, which shows in the scheme of
    // baseUrl().
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) return;
    m_tls = QSslConfiguration::defaultConfiguration();
    m_tls.setLocalCertificateChain(QSslCertificate::fromData(cert.readAll(), QSsl::Pem));
    const QByteArray pem = key.readAll();
    m_tls.setPrivateKey(QSslKey(pem, QSsl::Rsa, QSsl::Pem));
    // The key's algorithm has to be named when it is read, and a wrong one gives a null key, so EC
    // is tried after RSA.
    if (m_tls.privateKey().isNull()) m_tls.setPrivateKey(QSslKey(pem, QSsl::Ec, QSsl::Pem));
    m_tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_https = true;
}

FakeHttpServer::~FakeHttpServer() {
    for (const auto &s : m_sockets)
        if (s) s->abort();
}

bool FakeHttpServer::start() {
    // Port 0 lets the system pick a free port, so baseUrl() is of use only after this.
    return listen(QHostAddress::LocalHost, 0);
}

QString FakeHttpServer::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_https ? "https" : "http").arg(serverPort());
}

void FakeHttpServer::incomingConnection(qintptr handle) {
    QTcpSocket *socket = nullptr;
    if (m_https) {
        auto *ssl = new QSslSocket(this);
        ssl->setSslConfiguration(m_tls);
        if (!ssl->setSocketDescriptor(handle)) {
            delete ssl;
            return;
        }
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
    }
    m_sockets << socket;
    // Shared with the lambda, so the bytes read so far last as long as the connection to
    // readyRead.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] { serve(socket, buffer.get()); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void FakeHttpServer::serve(QTcpSocket *socket, QByteArray *buffer) {
    buffer->append(socket->readAll());
    const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    qsizetype length = 0;
    for (const QByteArray &line : buffer->left(headEnd).split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.toLower().startsWith("content-length:")) length = l.mid(15).trimmed().toLongLong();
    }
    // With a head of 100 bytes and a Content-Length of 20, the request is complete at 124 bytes,
    // the blank line's 4 included.
    if (buffer->size() < headEnd + 4 + length) return;  // the body is still coming
    requests << buffer->left(headEnd + 4 + length);
    buffer->remove(0, headEnd + 4 + length);
    const FakeHttpReply reply = replies.isEmpty() ? FakeHttpReply{404, {}} : replies.takeFirst();
    // The request is recorded and the reply used up, but the socket stays open and the client goes
    // on waiting.
    if (reply.noAnswer) return;
    if (reply.reset) {
        socket->abort();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
    out += "Content-Type: application/json\r\nConnection: close\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body;
    socket->write(out);
    // Closes only after the pending bytes are written, where abort() would drop them.
    socket->disconnectFromHost();
}
