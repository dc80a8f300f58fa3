// The account picture: fetched off the main thread from http(s) only, at most 2 MiB, stored atomically only
// when it decodes as an image.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>

#include "session/QVSingletonData.h"
#include "testing/app_test_util.h"
#include "tools/QVFileManager.h"

namespace {

// Answers every GET with `body` (HTTP/1.0, then closes).
class OneBodyServer {
  public:
    // Port 0 lets the system pick a free port, which url() then reads back. The sockets are served
    // by the test thread's own event loop, so nothing is answered until the test spins.
    explicit OneBodyServer(QByteArray body) : m_body(std::move(body)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // A request may arrive in several pieces, so the bytes are collected and the
                    // answer waits for the blank line that ends the HTTP header.
                    m_request += s->readAll();
                    if (!m_request.contains("\r\n\r\n")) return;
                    ++hits;
                    s->write("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             QByteArray::number(m_body.size()) + "\r\n\r\n");
                    s->write(m_body);
                    // Closes only after the pending bytes are written, so a large body is not cut
                    // short.
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/u.png").arg(m_server.serverPort()); }
    int hits = 0;

  private:
    QTcpServer m_server;
    QByteArray m_body;
    QByteArray m_request;
};

QByteArray png() {
    QImage img(8, 8, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

struct ImageRow {
    QByteArray body;
    bool stored;
};

TEST(UserImage, StoredOnlyWhenSmallAndAnImage) {
    QVSingletonData &data = QVSingletonData::sharedManager();
    data.resetForTests();
    data.userInfo = std::make_shared<QVUserInfo>();
    data.userInfo->userName = QStringLiteral("13800000000");
    const QString target = QVFileManager::getUserHeaderImageCachePath(data.userInfo->userName);
    ASSERT_FALSE(target.isEmpty());
    // The second row starts with a valid PNG but carries 3 * 1024 * 1024 = 3145728 more bytes,
    // above the 2 MiB limit of 2097152, so it tests the size and not just the decoding.
    const QList<ImageRow> rows = {{QByteArray("not a picture"), false},
                                  {png() + QByteArray(3 * 1024 * 1024, 'x'), false},
                                  {png(), true}};
    for (const ImageRow &r : rows) {
        // A file left by an earlier row or run would otherwise pass for this row's result.
        QFile::remove(target);
        OneBodyServer server(r.body);
        data.processUserImage(server.url());  // returns at once: the main thread is not held
        // Proves that the request reached the server, so a missing file afterwards means the body
        // was refused and not that nothing was fetched.
        ASSERT_TRUE(apptest::spinUntil([&] { return server.hits == 1; }));
        // The result is ignored because the next line checks the file. A row to be refused gets a
        // short wait of 300 in which a wrongly stored file could still show up.
        apptest::spinUntil([&] { return QFile::exists(target); }, r.stored ? 20000 : 300);
        EXPECT_EQ(QFile::exists(target), r.stored) << r.body.size();
    }
    QFile::remove(target);
    // None of these addresses has a server behind it; the drain lets queued work run before the
    // file is looked for.
    for (const char *url : {"file:///etc/passwd", "ftp://127.0.0.1/x.png", "", "not a url"}) {
        data.processUserImage(QString::fromLatin1(url));
        apptest::drain();
        EXPECT_FALSE(QFile::exists(target)) << url;
    }
    data.resetForTests();
}

}  // namespace
