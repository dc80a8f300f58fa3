#include "shell/SingleInstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Log.h"
#include "platform/Scheduler.h"

namespace {

QString runtimeDir() {
    const QByteArray env = qgetenv("XDG_RUNTIME_DIR");
    if (!env.isEmpty() && QDir(QString::fromLocal8Bit(env)).exists()) return QString::fromLocal8Bit(env);
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

// The data folder of this HOME (XDG_DATA_HOME), as the program's own data lives under it; readable before
// any application object exists.
QString dataDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/qvnas/tessera");
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString &name, QObject *parent) : QObject(parent) {
    m_lockPath = QStringLiteral("%1/%2.lock").arg(dataDir(), name);
    // One runtime folder may serve several HOMEs of one user: the socket is named after the lock file.
    const QByteArray tag =
        QCryptographicHash::hash(m_lockPath.toUtf8(), QCryptographicHash::Sha1).toHex().left(10);
    m_path =
        QStringLiteral("%1/%2-%3-%4.sock").arg(runtimeDir(), name).arg(::getuid()).arg(QLatin1String(tag));
}

SingleInstanceGuard::~SingleInstanceGuard() {
    release();
}

void SingleInstanceGuard::release() {
    if (m_server != nullptr) m_server->close();
    // The lock goes with the descriptor; the file stays (removing it could split a later pair of launches).
    if (m_lockFd >= 0) ::close(m_lockFd);
    m_lockFd = -1;
}

void SingleInstanceGuard::setReopenHandler(std::function<void()> handler) {
    m_onReopen = std::move(handler);
    if (m_onReopen && std::exchange(m_reopenHeld, false)) m_onReopen();
}

bool SingleInstanceGuard::lock() {
    if (m_lock != Lock::Untried) return m_lock != Lock::HeldElsewhere;
    QDir().mkpath(QFileInfo(m_lockPath).absolutePath());
    const int fd = ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        QVF_LOG_ERROR(QStringLiteral("single instance: cannot open the lock file %1: %2")
                          .arg(m_lockPath, QString::fromLocal8Bit(std::strerror(errno))));
        m_lock = Lock::Unavailable;
        return true;  // go on without a guard
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        m_lockFd = fd;
        m_lock = Lock::Held;
        return true;
    }
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
        m_lock = Lock::HeldElsewhere;
        return false;
    }
    QVF_LOG_ERROR(QStringLiteral("single instance: cannot lock %1: %2")
                      .arg(m_lockPath, QString::fromLocal8Bit(std::strerror(err))));
    m_lock = Lock::Unavailable;
    return true;
}

bool SingleInstanceGuard::sendReopen(const QString &socketPath, int timeoutMs) {
    QLocalSocket s;
    s.connectToServer(socketPath);
    if (!s.waitForConnected(timeoutMs)) return false;
    s.write(kReopenMessage, static_cast<qint64>(std::strlen(kReopenMessage)));
    if (!s.waitForBytesWritten(timeoutMs)) return false;
    s.disconnectFromServer();
    return true;
}

bool SingleInstanceGuard::sendReopenWithin(const QString &socketPath, int boundMs) {
    const QDeadlineTimer deadline(boundMs);
    for (;;) {
        if (sendReopen(socketPath, static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            return true;
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);  // the first instance holds the lock but does not listen yet
    }
}

bool SingleInstanceGuard::claim() {
    if (m_server != nullptr) return true;
    if (!lock()) {
        // Another instance runs: ask it to reopen and leave.
        if (!sendReopenWithin(m_path, kReachBoundMs))
            QVF_LOG_ERROR(QStringLiteral("single instance: the running instance did not answer"));
        return false;
    }
    // Without a lock file, an instance that answers is the only sign of another.
    if (m_lock == Lock::Unavailable && sendReopen(m_path, 1000)) return false;
    // This process holds the lock: a socket there is left by a crashed run.
    QLocalServer::removeServer(m_path);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(4);
    if (!server->listen(m_path)) {
        QVF_LOG_ERROR(QStringLiteral("single instance: cannot listen: %1").arg(server->errorString()));
        delete server;
        return true;  // go on without a guard
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::onNewConnection);
    return true;
}

void SingleInstanceGuard::onNewConnection() {
    while (QLocalSocket *s = m_server->nextPendingConnection()) {
        QPointer<QLocalSocket> sock(s);
        auto buffer = std::make_shared<QByteArray>();
        const qsizetype want = static_cast<qsizetype>(std::strlen(kReopenMessage));
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        // A client that says nothing is dropped after a while.
        plat::Scheduler::current()
            .after(3000, s,
                   [sock] {
                       if (sock) sock->abort();
                   })
            .detach();
        connect(s, &QLocalSocket::readyRead, this, [this, sock, buffer, want] {
            if (!sock) return;
            buffer->append(sock->read(want + 1 - buffer->size()));
            if (!QByteArray(kReopenMessage).startsWith(*buffer) || buffer->size() > want) {
                QVF_LOG_ERROR(QStringLiteral("single instance: unexpected message dropped"));
                sock->abort();
                return;
            }
            if (buffer->size() == want) {
                sock->disconnectFromServer();
                QVF_LOG_INFO(QStringLiteral("single instance: another launch asked for the window"));
                if (m_onReopen)
                    m_onReopen();
                else
                    m_reopenHeld = true;  // no handler yet: it gets the message when it comes
            }
        });
    }
}
