// A loopback picture server for the photo tests: answers GET on 127.0.0.1 with a generated picture (or
// what the test's answer function says), one request per connection. Requests can be held until the
// test lets them go, so that fetches overlap without timing; counts the peak of requests in flight.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <utility>

struct PicReply {
    int status = 200;
    QByteArray body;
    bool noLength = false;
    QByteArray headers;  // extra header lines, each ending in "\r\n"
};
inline PicReply picReply(int status, QByteArray body, bool noLength = false, QByteArray headers = {}) {
    PicReply r;
    r.status = status;
    r.body = std::move(body);
    r.noLength = noLength;
    r.headers = std::move(headers);
    return r;
}

inline QByteArray testPicture(int w = 16, int h = 12, const char *format = "PNG", QColor colour = Qt::red) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    QPainter(&img).fillRect(0, 0, w / 2, h / 2, Qt::blue);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return out;
}

class PicServer final : public QTcpServer {
  public:
    struct Pending {
        QPointer<QTcpSocket> socket;
        QByteArray target;
        QByteArray head;
    };
    PicServer() { listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }
    ~PicServer() override {
        for (auto &p : held)
            if (p.socket) p.socket->abort();
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

    bool hold = false;
    QList<Pending> held;        // oldest first
    QList<QByteArray> targets;  // every request target, in order
    QList<QByteArray> heads;    // every request head
    int current = 0, peak = 0;
    // With a size, a reply sends its head and that much of its body, then waits for resumeAll().
    qsizetype pauseAfter = 0;
    struct Paused {
        QPointer<QTcpSocket> socket;
        QByteArray rest;
    };
    QList<Paused> paused;
    void resumeAll() {
        for (const Paused &p : std::exchange(paused, {})) {
            if (!p.socket) continue;
            p.socket->write(p.rest);
            p.socket->disconnectFromHost();
        }
    }
    std::function<PicReply(const QByteArray &target)> answer = [](const QByteArray &) {
        return picReply(200, testPicture());
    };

    void releaseAt(qsizetype i) {
        Pending p = held.takeAt(i);
        respond(p);
    }
    void releaseTarget(const QByteArray &part) {
        for (qsizetype i = 0; i < held.size(); ++i)
            if (held[i].target.contains(part)) return releaseAt(i);
    }
    void releaseAll() {
        while (!held.isEmpty()) releaseAt(0);
    }

  protected:
    void incomingConnection(qintptr handle) override {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            const QByteArray head = buffer->left(end);
            buffer->clear();
            const QList<QByteArray> parts = head.split(' ');
            Pending p{socket, parts.size() > 1 ? parts[1] : QByteArray(), head};
            targets << p.target;
            heads << head;
            peak = std::max(peak, ++current);
            if (hold)
                held << p;
            else
                respond(p);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

  private:
    void respond(const Pending &p) {
        --current;
        if (!p.socket) return;
        const PicReply r = answer(p.target);
        QByteArray out =
            "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nConnection: close\r\n" + r.headers;
        if (!r.noLength) out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        out += "\r\n";
        if (pauseAfter > 0 && pauseAfter < r.body.size()) {
            p.socket->write(out + r.body.left(pauseAfter));
            paused << Paused{p.socket, r.body.mid(pauseAfter)};
            return;
        }
        p.socket->write(out + r.body);
        p.socket->disconnectFromHost();
    }
};
