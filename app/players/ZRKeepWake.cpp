/*
 * Turns the wish for an awake display into a single D-Bus inhibition. setKeepWake records the wish
 * and calls take or release; take sends Inhibit without waiting, and its reply handler stores the
 * cookie that release later hands back with UnInhibit. While a reply is outstanding, m_pending
 * holds back a second request and m_releaseWhenTaken remembers that the inhibition is no longer
 * wanted.
 */
#include "players/ZRKeepWake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QThread>

#include "platform/Log.h"

namespace {
const char kService[] = "org.freedesktop.ScreenSaver";
const char kPath[] = "/org/freedesktop/ScreenSaver";
const char kInterface[] = "org.freedesktop.ScreenSaver";
}  // namespace

ZRKeepWake &ZRKeepWake::shareManager() {
    static auto *const s = new ZRKeepWake;  // never destroyed
    return *s;
}

ZRKeepWake::ZRKeepWake() {
    // The first caller may be on another thread, so the object is tied to the application's
    // thread.
    if (QCoreApplication::instance()) moveToThread(QCoreApplication::instance()->thread());
}

void ZRKeepWake::resetForTests() {
    m_keepWake = false;
    m_cookie.reset();
    m_pending = false;
    m_releaseWhenTaken = false;
    m_loggedNoBus = false;
}

void ZRKeepWake::setKeepWake(bool on) {
    m_keepWake = on;
    if (on)
        take();
    else
        release();
}

void ZRKeepWake::take() {
    // With a cookie held or on its way nothing is sent; only a postponed release is withdrawn. On,
    // off, on before the reply thus ends with the inhibition kept.
    if (m_cookie || m_pending) {
        m_releaseWhenTaken = false;
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Playback goes on without it: information, in the log file (not an error on the terminal).
    if (!bus.isConnected()) {
        if (!m_loggedNoBus)
            PLAT_LOG(plat::LogLevel::Info, "QV_APP",
                     QStringLiteral("keep-awake: no session bus; the display may sleep during playback"));
        m_loggedNoBus = true;
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("tessera") << QStringLiteral("Playing a movie");
    m_pending = true;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_pending = false;
        QDBusPendingReply<uint32_t> reply = *w;
        if (reply.isError()) {
            if (!m_loggedNoBus)
                PLAT_LOG(plat::LogLevel::Info, "QV_APP",
                         QStringLiteral("keep-awake: Inhibit failed: ") + reply.error().name());
            m_loggedNoBus = true;
            return;
        }
        m_cookie = reply.value();
        // m_pending is already false here, so release sends UnInhibit now instead of postponing
        // itself again.
        if (m_releaseWhenTaken || !m_keepWake) release();
    });
}

void ZRKeepWake::release() {
    if (m_pending) {
        m_releaseWhenTaken = true;  // released as soon as the answer brings the cookie
        return;
    }
    if (!m_cookie) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << *m_cookie;
    m_cookie.reset();
    m_releaseWhenTaken = false;
    QDBusConnection::sessionBus().asyncCall(call);
}
