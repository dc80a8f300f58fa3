// Keep-awake against a fake org.freedesktop.ScreenSaver on a second connection to the session bus (ctest runs
// these under dbus-run-session), and without any bus.
#include "players/ZRKeepWake.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include "platform/Log.h"
#include "players/FakeMediaPlayer.h"
#include "players/ZRMoviePlayerController.h"

namespace {

// Plays the desktop's screen saver service: its slots are exported on the bus and log each call as
// one line of text, which the tests count and compare.
class FakeScreenSaver final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public:
    QStringList calls;
    // Raised before it is returned, so the first cookie handed out is 42.
    uint32_t next = 41;
  public Q_SLOTS:
    uint Inhibit(const QString &app, const QString &reason) {
        calls << QStringLiteral("Inhibit %1 %2").arg(app, reason);
        return ++next;
    }
    void UnInhibit(uint cookie) { calls << QStringLiteral("UnInhibit %1").arg(cookie); }
};

bool busAvailable() {
    return QDBusConnection::sessionBus().isConnected();
}

// Puts the fake service on a connection of its own, so calls from ZRKeepWake really cross the bus.
// saver is declared before conn and therefore still exists while the destructor takes it off the
// bus.
struct Bus {
    FakeScreenSaver saver;
    QDBusConnection conn =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-saver"));
    Bus() {
        // The manager is one object for the whole process; a cookie left by an earlier test would
        // keep take from sending anything.
        ZRKeepWake::shareManager().resetForTests();
        conn.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
        conn.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                            QDBusConnection::ExportAllSlots);
    }
    ~Bus() {
        conn.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
        conn.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-saver"));
    }
    // Runs the event loop while it waits, at most 5 s. The fake's slots and the reply handler both
    // need that loop, so a plain sleep would see no calls.
    bool waitCalls(int n) {
        return QTest::qWaitFor([&] { return saver.calls.size() >= n; }, 5000);
    }
};

TEST(KeepWakeBus, OneInhibitForTwoBeginsAndUnInhibitWithItsCookie) {
    if (!busAvailable()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    Bus bus;
    ZRKeepWake &k = ZRKeepWake::shareManager();
    k.setKeepWake(true);
    k.setKeepWake(true);
    ASSERT_TRUE(bus.waitCalls(1));
    // The service logs the call before its reply gets back, so the cookie needs a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return k.cookie().has_value(); }, 5000));
    const uint32_t cookie = *k.cookie();
    k.setKeepWake(false);
    ASSERT_TRUE(bus.waitCalls(2));
    EXPECT_EQ(bus.saver.calls.size(), 2);
    EXPECT_TRUE(bus.saver.calls[0].startsWith(QLatin1String("Inhibit ")));
    EXPECT_EQ(bus.saver.calls[1], QStringLiteral("UnInhibit %1").arg(cookie));
}

// An end that comes before the answer releases the inhibition as soon as the cookie arrives.
TEST(KeepWakeBus, EndBeforeTheAnswerStillReleases) {
    if (!busAvailable()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    Bus bus;
    ZRKeepWake &k = ZRKeepWake::shareManager();
    k.setKeepWake(true);
    // No event loop runs between the two calls, so the reply cannot have been handled yet and the
    // release has to be postponed.
    k.setKeepWake(false);
    ASSERT_TRUE(bus.waitCalls(2));
    EXPECT_TRUE(bus.saver.calls[1].startsWith(QLatin1String("UnInhibit ")));
    // Needs no wait: release clears the cookie before it sends UnInhibit, and that call has
    // already arrived.
    EXPECT_FALSE(k.cookie());
}

// The movie player's error and close paths end the inhibition.
TEST(KeepWakeBus, ErrorAndCloseRelease) {
    if (!busAvailable()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    for (bool error : {true, false}) {
        // A new fixture for each round empties the call log, so the counts 1 and 2 hold for both
        // the error and the close.
        Bus bus;
        FakeMediaPlayer *last = nullptr;
        setMediaPlayerMaker([&](bool, QObject *, std::function<void(MediaPlayerPtr)> done) {
            auto p = std::make_unique<FakeMediaPlayer>();
            // Ownership goes on with done; last is only a borrowed pointer for reporting the
            // error.
            last = p.get();
            done(std::move(p));
        });
        {
            // The inner block ends the controller's life before the maker is reset and the fake
            // service goes away.
            ZRMoviePlayerController c;
            auto m = std::make_shared<ZRFileModel>();
            m->name = QStringLiteral("m.mp4");
            m->path = QStringLiteral("/x/m.mp4");
            c.setPlayMoives({m});
            c.play();
            ASSERT_TRUE(bus.waitCalls(1));
            ASSERT_TRUE(
                QTest::qWaitFor([] { return ZRKeepWake::shareManager().cookie().has_value(); }, 5000));
            if (error)
                last->report(MediaPlayerState::Error);
            else
                c.windowWillClose();
            ASSERT_TRUE(bus.waitCalls(2)) << error;
            EXPECT_TRUE(bus.saver.calls[1].startsWith(QLatin1String("UnInhibit "))) << error;
        }
        setMediaPlayerMaker(nullptr);
        QCoreApplication::processEvents();
    }
}

// Without a bus: playback goes on, one log line (information: not an error on the terminal), and the next
// start tries again.
TEST(KeepWake, NoBusLogsOnceAndRetries) {
    if (busAvailable()) GTEST_SKIP() << "a session bus is there";
    plat::LogCapture log;
    ZRKeepWake &k = ZRKeepWake::shareManager();
    k.resetForTests();
    k.setKeepWake(true);
    // Nothing pending shows that take gave up before it built a call.
    EXPECT_FALSE(k.requestPending());
    k.setKeepWake(false);
    k.setKeepWake(true);  // tried again, not logged again
    EXPECT_FALSE(k.requestPending());
    k.setKeepWake(false);
    const QStringList said = log.lines().filter(QStringLiteral("keep-awake"));
    // Two starts but one line: switching off does not clear m_loggedNoBus.
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].contains(QLatin1String("[INFO]"))) << said[0].toStdString();
}

}  // namespace

#include "ZRKeepWake_test.moc"
