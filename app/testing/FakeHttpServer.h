// A loopback HTTP(S) stub for tests: a server on 127.0.0.1 (TLS with the build's test certificate when
// given one) that answers each request with the next scripted reply (status and body, or a reset, or no
// answer at all) and records every raw request. Main thread; the test spins the event loop.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

struct FakeHttpReply {
    int status = 200;
    QByteArray body;
    bool reset = false;     // drop the connection instead of answering
    bool noAnswer = false;  // keep the connection open and never answer
};

class FakeHttpServer final : public QTcpServer {
  public:
    // With certificate and key files: HTTPS; without: plain HTTP.
    explicit FakeHttpServer(const QString &certFile = {}, const QString &keyFile = {});
    ~FakeHttpServer() override;
    bool start();  // on 127.0.0.1, any free port
    QString baseUrl() const;
    QList<FakeHttpReply> replies;  // used in order; then 404
    QList<QByteArray> requests;    // head and body of each request, as received

  protected:
    void incomingConnection(qintptr handle) override;

  private:
    void serve(QTcpSocket *socket, QByteArray *buffer);
    QSslConfiguration m_tls;
    bool m_https = false;
    QList<QPointer<QTcpSocket>> m_sockets;
};
