// The players on libVLC itself, headless (dummy audio, pictures by vmem): media made with ffmpeg and sox
// under the build folder, streamed from a loopback HTTP server that checks the signed query and answers
// ranges. Every wait is for progress (a state reached, a time passed in the media), bounded generously.
#include "players/LibVlcPlayer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vlc/vlc.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "appkit/Animations.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "players/PlayerNotifications.h"
#include "players/ZRMoviePlayerController.h"
#include "players/ZRMusicController.h"
#include "players/ZRPlayerBars.h"
#include "players/ZRVideoView.h"
#include "test_child.h"
#include "tools/QVPrivateTools.h"

namespace {

constexpr int kWaitMs = 30000;  // a bound only: every wait ends as soon as its condition holds

QString mediaDir() {
    // Beside the test program, in the build folder, whatever the working folder.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/player-media");
    QDir().mkpath(dir);
    return dir;
}

// Makes a file once per build folder with the given tool. Test programs run side by side and may make the
// same file at once: each writes its own part file and the first whole one is renamed into place, so no
// test ever reads a file two writers interleaved.
QString makeMedia(const QString &name, const QString &program, const QStringList &args) {
    const QString path = mediaDir() + QLatin1Char('/') + name;
    if (QFile::exists(path)) return path;
    if (QStandardPaths::findExecutable(program).isEmpty()) return {};
    const QString part = path + QStringLiteral(".%1.part").arg(QCoreApplication::applicationPid());
    QProcess p;
    p.start(program, QStringList(args).replaceInStrings(QStringLiteral("OUT"), part));
    const bool made = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!made || !QFile::rename(part, path)) QFile::remove(part);  // renaming fails when another was first
    return QFile::exists(path) ? path : QString();
}

// 20 s: room for a seek of 5 s either way that leaves 5 s before the end wherever the clip was paused.
QString clip() {
    return makeMedia(QStringLiteral("clip-20s.mp4"), QStringLiteral("ffmpeg"),
                     {"-y",
                      "-loglevel",
                      "error",
                      "-f",
                      "lavfi",
                      "-i",
                      "testsrc2=size=640x480:rate=25",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=440:sample_rate=44100",
                      "-t",
                      "20",
                      "-c:v",
                      "libx264",
                      "-preset",
                      "ultrafast",
                      "-b:v",
                      "6M",
                      "-g",
                      "25",
                      "-pix_fmt",
                      "yuv420p",
                      "-c:a",
                      "aac",
                      "-shortest",
                      "-movflags",
                      "+faststart",
                      "-f",
                      "mp4",
                      "OUT"});
}

QString tone(const QString &name, const char *seconds = "1.0") {
    return makeMedia(
        name, QStringLiteral("sox"),
        {"-n", "-r", "44100", "-c", "2", "-t", "wav", "OUT", "synth", seconds, "sine", "440", "vol", "0.5"});
}

// A loopback web server for one file: GET with the right signature → 200, or 206 for a range (416 past the
// end); a wrong signature → 403; another path → 404. With `stallAt`, a response that starts before that
// offset sends the bytes up to it and then nothing more on that connection: what lies beyond is reachable
// only by a request that starts beyond it. With `cutAt`, every response ends at that offset with the
// connection closed, and a request from beyond it is closed unanswered: the stream breaks off for good.
// breakOff() turns a stall into a cut: the held connections close and nothing beyond is served again.
class RangeServer final : public QObject {
  public:
    explicit RangeServer(const QString &file) {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        m_data = f.readAll();
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::bytesWritten, this, [this](qint64 n) { bytesSent += n; });
                auto *pending = new QByteArray;
                connect(s, &QTcpSocket::readyRead, this, [this, s, pending] { serve(s, *pending); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QObject::destroyed, s, [pending] { delete pending; });
            }
        });
    }
    QString url(const QString &query) const {
        return QStringLiteral("http://127.0.0.1:%1/5/movies/clip.mp4?%2")
            .arg(m_server.serverPort())
            .arg(query);
    }
    // Connections that sent everything up to the stall and hold there.
    int stalledConnections() const {
        int n = 0;
        for (const QPointer<QTcpSocket> &s : m_stalled)
            if (s && s->bytesToWrite() == 0 && s->state() == QAbstractSocket::ConnectedState) ++n;
        return n;
    }
    void breakOff(qint64 at) {
        stallAt = 0;
        cutAt = at;
        for (const QPointer<QTcpSocket> &s : std::exchange(m_stalled, {}))
            if (s) s->disconnectFromHost();
    }
    int requests = 0;
    QStringList served;        // "from:status" of each request, for failure messages
    int rangesFromInside = 0;  // requests starting past the first byte: seeks
    qint64 bytesSent = 0;      // handed to the system, all connections together
    qint64 stallAt = 0;
    qint64 cutAt = 0;

  private:
    void serve(QTcpSocket *s, QByteArray &buf) {
        if (s->property("stalled").toBool()) return s->readAll(), void();
        buf += s->readAll();
        for (qsizetype end; (end = buf.indexOf("\r\n\r\n")) >= 0;) {
            const QByteArray head = buf.left(end);
            buf.remove(0, end + 4);
            handle(s, head);
            if (s->property("stalled").toBool()) return;
        }
    }
    void handle(QTcpSocket *s, const QByteArray &head) {
        ++requests;
        const QList<QByteArray> lines = head.split('\n');
        const QByteArray target = lines.value(0).trimmed().split(' ').value(1);
        qint64 from = 0;
        for (const QByteArray &l : lines)
            if (l.toLower().startsWith("range: bytes="))
                from = l.mid(13).split('-').value(0).trimmed().toLongLong();
        if (!target.startsWith("/5/movies/clip.mp4?")) return reply(s, "404 Not Found", {}, {});
        if (!target.endsWith("KID=live&ssig=a%2Bb%2Fc")) return reply(s, "403 Forbidden", {}, {});
        const qint64 size = m_data.size();
        served << QStringLiteral("%1:%2").arg(from).arg(from >= size ? 416 : from > 0 ? 206 : 200);
        if (from >= size)
            return reply(s, "416 Range Not Satisfiable",
                         "Content-Range: bytes */" + QByteArray::number(size) + "\r\n", {});
        if (from > 0) ++rangesFromInside;
        if (cutAt > 0 && from >= cutAt) return s->disconnectFromHost();
        QByteArray headers = "Accept-Ranges: bytes\r\nContent-Type: video/mp4\r\n";
        if (from > 0)
            headers += "Content-Range: bytes " + QByteArray::number(from) + "-" +
                       QByteArray::number(size - 1) + "/" + QByteArray::number(size) + "\r\n";
        const bool stall = stallAt > 0 && from < stallAt;
        const QByteArray body = stall ? m_data.mid(from, stallAt - from) : m_data.mid(from);
        const QByteArray sent = cutAt > 0 ? body.left(cutAt - from) : body;
        s->write("HTTP/1.1 " + QByteArray(from > 0 ? "206 Partial Content" : "200 OK") + "\r\n" + headers +
                 "Content-Length: " + QByteArray::number(size - from) + "\r\n\r\n" + sent);
        if (stall) {
            s->setProperty("stalled", true);
            m_stalled.append(s);
        }
        if (cutAt > 0) s->disconnectFromHost();
    }
    void reply(QTcpSocket *s, const QByteArray &status, const QByteArray &headers, const QByteArray &body) {
        s->write("HTTP/1.1 " + status + "\r\n" + headers +
                 "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
    QByteArray m_data;
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_stalled;
};

// The player has opened the stream, knows its length and plays (or waits for more of it): what comes after
// happens to a stream under way, however slowly a loaded machine plays it.
bool underWay(const ZRMoviePlayerController &c) {
    MediaPlayer *p = c.player();
    if (!p || p->length() <= 0) return false;
    const MediaPlayerState st = p->state();
    return st == MediaPlayerState::Playing || st == MediaPlayerState::Buffering;
}

// Waits until `done` holds while `progress` keeps changing: it fails only once nothing moved for kWaitMs. A
// loaded machine plays a stream slowly, not never; a stream that stopped moving is a failure however long the
// machine has been given.
bool waitWhileMoving(const std::function<bool()> &done, const std::function<std::string()> &progress) {
    std::string last = progress();
    QElapsedTimer still;
    still.start();
    return QTest::qWaitFor(
               [&] {
                   if (done()) return true;
                   if (std::string now = progress(); now != last) {
                       last = std::move(now);
                       still.restart();
                   }
                   return still.elapsed() > kWaitMs;
               },
               std::numeric_limits<int>::max()) &&
           done();
}

// libVLC's own warnings and errors, the last 20, for failure messages.
QString vlcLines(const plat::LogCapture &log) {
    const QStringList lines = log.lines().filter(QStringLiteral("libvlc: "));
    return lines.mid(std::max<qsizetype>(0, lines.size() - 20)).join(QLatin1Char('\n'));
}

struct Names {
    QStringList names;
    QObject context;
    std::vector<plat::ObserverToken> tokens;
    Names() {
        for (const char *n :
             {kNotif_MediaPlayerBegin, kNotif_MediaPlayerEnd, kNotif_ZRMPMoviePlaybackErrorNotification,
              kNotif_ZRMPMoviePlaybackEndedNotification, kNotif_ZRMoviePlayerDidCloseNotification,
              kNotif_ZRMusicPlaybackEndedNotification})
            tokens.push_back(plat::NotificationCenter::defaultCenter().addObserver(
                QString::fromLatin1(n), &context,
                [this](const plat::Notification &note) { names << note.name; }));
    }
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Under the sanitizers libVLC's H.264 decoding here yields no picture at all (the decoder starts, the stream
// is read to its end, nothing comes out), so the tests that need pictures run in the normal build only.
constexpr bool kPicturesDecoded = false;
#else
constexpr bool kPicturesDecoded = true;
#endif

class LibVlc : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        LibVlcPlayer::setInstanceArguments({"--aout=dummy", "--no-video-title-show", "--quiet",
                                            "--network-caching=300", "--file-caching=0", "--no-lua"});
    }
    void SetUp() override { appkit::Animations::setEnabled(false); }
    void TearDown() override { ASSERT_TRUE(LibVlcPlayer::waitForIdle(kWaitMs)); }
};

ZRFileModelPtr movie(const QString &url) {
    auto m = std::make_shared<ZRFileModel>();
    m->path = url;
    m->name = QStringLiteral("clip.mp4");
    m->fileType = 2;
    return m;
}

// The clip plays in real time while the test waits: every seek is made while paused (a key the window takes
// only while it is not loading, pressed in the turn that saw it so), and counts once libVLC reports a time
// from the new place, whatever the player's own time() says meanwhile (a seek sets it at once). A +5 s is
// made only where it lands 5 s or more before the end, so that the pause after it finds the clip under way.
TEST_F(LibVlc, MovieStreamsSeeksByRangeAndEnds) {
    if (!kPicturesDecoded) GTEST_SKIP() << "no decoded pictures under the sanitizers";
    const QString file = clip();
    if (file.isEmpty()) GTEST_SKIP() << "ffmpeg could not make the clip";
    RangeServer server(file);
    Names seen;
    plat::LogCapture log;
    std::vector<int64_t> reported;  // the times libVLC reported, in order, as the window heard them
    {
        ZRMoviePlayerController c;
        c.resize(640, 400);
        c.setPlayMoives(
            {movie(server.url(QStringLiteral("KID=live&ssig=a%2Bb%2Fc")))});  // "+" and "/" escaped
        c.play();
        // The stream under way: bytes served, the state, the time libVLC reports, pictures shown.
        const auto moving = [&] {
            MediaPlayer *p = c.player();
            return std::to_string(server.bytesSent) + " " + std::to_string(c.videoView()->framesShown()) +
                   " " +
                   (p ? std::to_string(p->time()) + " " + mediaPlayerStateName(p->state()) : "no player");
        };
        ASSERT_TRUE(waitWhileMoving([&] { return c.player() && c.player()->time() > 1000; }, moving))
            << moving();
        auto windowHears = c.player()->timeChanged;
        c.player()->timeChanged = [&reported, windowHears](int64_t ms) {
            reported.push_back(ms);
            if (windowHears) windowHears(ms);
        };
        EXPECT_EQ(c.playTitleBar()->titleStr(), QStringLiteral("clip.mp4"));
        EXPECT_TRUE(seen.names.contains(kNotif_MediaPlayerBegin));
        ASSERT_TRUE(waitWhileMoving([&] { return c.videoView()->framesShown() > 0; }, moving)) << moving();
        EXPECT_EQ(c.videoView()->frame().size(), QSize(640, 480));

        const auto state = [&] {
            return std::to_string(c.player() ? c.player()->time() : -1) + " " +
                   (c.player() ? mediaPlayerStateName(c.player()->state()) : "no player") + ", seen " +
                   seen.names.join(' ').toStdString() + ", served " + server.served.join(' ').toStdString() +
                   "\n" + vlcLines(log).toStdString();
        };
        // A key pressed once the window takes keys (it ignores them while loading), in the turn that saw so;
        // `atKey` runs in that turn just before it.
        const auto press = [&](uint16_t key, bool playing, const std::function<void()> &atKey = {}) {
            return QTest::qWaitFor(
                [&] {
                    if (!c.player() || c.player()->isPlaying() != playing || c.isLoading()) return false;
                    if (atKey) atKey();
                    c.listenedKeyDownEvent(key);
                    return true;
                },
                kWaitMs);
        };
        // A user pause (space) changes nothing else.
        const auto pause = [&] {
            return press(49, true) &&
                   QTest::qWaitFor(
                       [&] { return c.player() && c.player()->state() == MediaPlayerState::Paused; },
                       kWaitMs);
        };
        // A seek by its key from the paused clip: it plays again from the new place, `from` being where it
        // was paused. `landed` holds for the first time libVLC reports from the new place; a place is also
        // checked for how long the clip may have played since the key (the reports come every so often).
        const auto seek = [&](uint16_t key, const char *name, const std::function<bool(int64_t)> &landed,
                              const std::function<void(int64_t, int64_t, int64_t)> &checkPlace) {
            int64_t from = 0;
            size_t before = 0;
            QElapsedTimer sinceKey;
            if (!press(key, false, [&] {
                    from = c.player()->time();  // what the window seeks from
                    before = reported.size();
                    sinceKey.start();
                })) {
                ADD_FAILURE() << name << ": the window took no key, at " << state();
                return false;
            }
            int64_t place = -1;
            const bool ok = waitWhileMoving(
                [&] {
                    for (size_t i = before; place < 0 && i < reported.size(); ++i)
                        if (landed(reported[i] - from)) place = reported[i];
                    return place >= 0 && c.player() && c.player()->isPlaying();
                },
                moving);
            EXPECT_TRUE(ok) << name << " from " << from << ": at " << state();
            if (ok) checkPlace(from, place, sinceKey.elapsed());
            return ok;
        };
        const auto forward = [&] {
            return seek(
                124, "+5 s", [](int64_t moved) { return moved >= 4000; },
                [](int64_t from, int64_t place, int64_t playedAtMost) {
                    EXPECT_LE(place, from + 5000 + 1000 + playedAtMost) << "+5 s from " << from;
                });
        };
        const auto back = [&] {
            return seek(
                123, "-5 s", [](int64_t moved) { return moved <= -3000; },
                [](int64_t from, int64_t place, int64_t) {
                    EXPECT_GE(place, from - 5000 - 1000) << "-5 s from " << from;
                });
        };

        ASSERT_TRUE(pause());
        EXPECT_FALSE(c.endPictureShown());
        EXPECT_FALSE(seen.names.contains(kNotif_MediaPlayerEnd));
        const int64_t length = c.player()->length();
        ASSERT_GT(length, 15000);
        // +5 s wherever it lands 5 s or more before the end, -5 s once after the first +5 s (or first, where
        // +5 s has no room), on to the last +5 s with that room; the rest plays to the end.
        bool forwardSeen = false, backSeen = false;
        for (int turn = 0; turn < 10; ++turn) {
            if (turn > 0) {
                ASSERT_TRUE(pause()) << state();
            }
            const int64_t at = c.player()->time();
            const bool roomAhead = at + 5000 <= length - 5000;
            if (roomAhead && (!forwardSeen || backSeen)) {
                ASSERT_TRUE(forward());
                forwardSeen = true;
            } else if (!backSeen) {
                ASSERT_GE(at, 5000) << state();
                ASSERT_TRUE(back());
                backSeen = true;
            } else {
                ASSERT_TRUE(press(49, false)) << state();  // plays on
                break;
            }
        }
        ASSERT_TRUE(forwardSeen && backSeen) << state();
        // The stream was read with range requests: from the start, then from inside the file.
        EXPECT_GE(server.rangesFromInside, 1);

        // To the end: the end picture, bars hidden, the player dropped.
        ASSERT_TRUE(waitWhileMoving(
            [&] { return seen.names.contains(kNotif_ZRMPMoviePlaybackEndedNotification); }, moving))
            << state();
        EXPECT_TRUE(c.endPictureShown());
        EXPECT_TRUE(c.playControlBar()->isHidden_());
        EXPECT_FALSE(c.player());
        EXPECT_EQ(seen.names.last(), QString::fromLatin1(kNotif_MediaPlayerEnd));
    }
    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains(QLatin1String("KID=live"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("a%2Bb"))) << line.toStdString();
    }
}

TEST_F(LibVlc, RefusedStreamsReportAnErrorAndDropThePlayer) {
    const QString file = clip();
    if (file.isEmpty()) GTEST_SKIP() << "ffmpeg could not make the clip";
    RangeServer server(file);
    const QString bad[] = {
        server.url(QStringLiteral("KID=old&ssig=a%2Bb%2Fc")),
        server.url(QStringLiteral("KID=live&ssig=a%2Bb%2Fc")).replace("clip.mp4", "gone.mp4")};
    plat::LogCapture log;
    for (const QString &url : bad) {
        Names seen;
        ZRMoviePlayerController c;
        c.setPlayMoives({movie(url)});
        c.play();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return seen.names.contains(kNotif_ZRMPMoviePlaybackErrorNotification); }, kWaitMs))
            << url.toStdString();
        EXPECT_FALSE(c.player());
        EXPECT_TRUE(seen.names.contains(kNotif_MediaPlayerEnd));
    }
    // libVLC's own lines about the failures name the address without its signature.
    ASSERT_FALSE(log.lines().filter(QStringLiteral("unable to open")).isEmpty());
    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains(QLatin1String("KID=live")) || line.contains(QLatin1String("KID=old")))
            << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("a%2Bb"))) << line.toStdString();
    }
}

// Where an end reported by libVLC is taken as a broken stream.
TEST(LibVlcEnd, ShortOfTheLengthIsACut) {
    struct Case {
        int64_t time, length;
        bool cut;
    } const cases[] = {
        {0, 0, false},                      // unknown length: a live stream ends where it ends
        {4000, 0, false},                   //
        {11760, 12000, false},              // the last time report lags the end
        {7000, 12000, false},               // within 5 s
        {4000, 12000, true},                // a third in
        {0, 12000, true},                   //
        {1000, 1000, false},                // a short track
        {7200000 - 60000, 7200000, false},  // within 1 % of two hours
        {7200000 - 100000, 7200000, true},  //
    };
    for (const Case &c : cases)
        EXPECT_EQ(LibVlcPlayer::endWasCut(c.time, c.length), c.cut) << c.time << " of " << c.length;
}

// The stream breaks off a third of the way in and stays broken: the movie stops with the error shown (not
// the end picture), the window keeps its list and its bars, and the same movie plays again once the
// stream is whole. The stream first holds at the third until the player is under way with the length
// known; only then does it break, so the break always meets a player that can tell it from an end.
TEST_F(LibVlc, CutStreamShowsTheErrorAndKeepsTheWindow) {
    if (!kPicturesDecoded) GTEST_SKIP() << "no decoded pictures under the sanitizers";
    const QString file = clip();
    if (file.isEmpty()) GTEST_SKIP() << "ffmpeg could not make the clip";
    RangeServer server(file);
    const qint64 third = QFileInfo(file).size() / 3;
    server.stallAt = third;
    Names seen;
    plat::LogCapture log;
    ZRMoviePlayerController c;
    c.resize(640, 400);
    c.setPlayMoives({movie(server.url(QStringLiteral("KID=live&ssig=a%2Bb%2Fc")))});
    c.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return underWay(c) && server.stalledConnections() > 0; }, kWaitMs));
    EXPECT_GE(server.bytesSent, third);
    server.breakOff(third);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return seen.names.contains(kNotif_ZRMPMoviePlaybackErrorNotification) ||
                   seen.names.contains(kNotif_ZRMPMoviePlaybackEndedNotification);
        },
        kWaitMs));
    EXPECT_TRUE(seen.names.contains(kNotif_ZRMPMoviePlaybackErrorNotification))
        << seen.names.join(' ').toStdString();
    EXPECT_FALSE(seen.names.contains(kNotif_ZRMPMoviePlaybackEndedNotification));
    EXPECT_FALSE(c.endPictureShown());
    EXPECT_FALSE(c.player());
    EXPECT_EQ(c.playTitleBar()->titleStr(), QStringLiteral("Something went wrong"));
    EXPECT_FALSE(c.playControlBar()->isHidden_());
    EXPECT_EQ(seen.names.count(kNotif_MediaPlayerEnd), 1);
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QLatin1String("KID=live"))) << line.toStdString();

    // Nothing lost: the same entry plays again from the whole stream.
    server.cutAt = 0;
    const qint64 before = server.bytesSent;
    c.play();
    // The player's state is libVLC's at once; the window hears of it by a post: wait for the window.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return c.player() && c.player()->state() == MediaPlayerState::Playing &&
                   c.playTitleBar()->titleStr() == QStringLiteral("clip.mp4");
        },
        kWaitMs))
        << c.playTitleBar()->titleStr().toStdString();
    EXPECT_GT(server.bytesSent, before);
    EXPECT_FALSE(c.endPictureShown());
}

// The stream stops sending a third of the way in and keeps its connection open: closing the window while the
// player waits on it stops the player off the main thread and sends one close notification.
TEST_F(LibVlc, StalledStreamClosesWithOneNotification) {
    const QString file = clip();
    if (file.isEmpty()) GTEST_SKIP() << "ffmpeg could not make the clip";
    RangeServer server(file);
    server.stallAt = QFileInfo(file).size() / 3;
    Names seen;
    ZRMoviePlayerController c;
    c.setPlayMoives({movie(server.url(QStringLiteral("KID=live&ssig=a%2Bb%2Fc")))});
    c.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return underWay(c) && server.stalledConnections() > 0; }, kWaitMs));
    c.windowWillClose();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.names.contains(kNotif_ZRMoviePlayerDidCloseNotification); },
                                kWaitMs));
    EXPECT_FALSE(c.player());
    EXPECT_EQ(seen.names.count(kNotif_ZRMoviePlayerDidCloseNotification), 1);
    EXPECT_FALSE(seen.names.contains(kNotif_ZRMPMoviePlaybackEndedNotification));
}

TEST_F(LibVlc, MusicEndPlaysTheNextTrack) {
    const QString a = tone(QStringLiteral("a.wav")), b = tone(QStringLiteral("b.wav"));
    if (a.isEmpty() || b.isEmpty()) GTEST_SKIP() << "sox could not make the tones";
    auto track = [](const QString &path) {
        auto m = std::make_shared<ZRFileModel>();
        m->path = path;
        m->name = QFileInfo(path).fileName();
        m->fileType = 3;
        return m;
    };
    Names seen;
    ZRMusicController c;
    c.setPlayMusics({track(a), track(b)});
    c.setMusicIndex(0);
    c.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.musicIndex() == 1 && c.player() && c.player()->isPlaying(); },
                                kWaitMs));
    EXPECT_TRUE(seen.names.contains(kNotif_ZRMusicPlaybackEndedNotification));
    EXPECT_TRUE(c.player());
}

// libVLC without a sound output (as recorded): these five messages for every block of sound it decodes,
// about 43 a second of a song, with ALSA's own lines on standard error beside them.
TEST(LibVlcLogLines, EachCauseOncePerMediaAndAMissingOutputIsNoError) {
    struct Message {
        int level;
        const char *module, *object, *format, *text;
    };
    const Message block[] = {
        {LIBVLC_ERROR, "alsa", "audio output", "cannot open ALSA device \"%s\": %s",
         "cannot open ALSA device \"default\": No such file or directory"},
        {LIBVLC_ERROR, "main", "audio output", "%s", "Audio output failed"},
        {LIBVLC_ERROR, "main", "audio output", "The audio device \"%s\" could not be used:\n%s.",
         "The audio device \"default\" could not be used:\nNo such file or directory."},
        {LIBVLC_ERROR, "main", "audio output", "module not functional", "module not functional"},
        {LIBVLC_ERROR, "main", "decoder", "failed to create audio output", "failed to create audio output"},
    };
    LibVlcLog filter;
    QStringList lines;
    bool noSound = false;
    auto take = [&](const Message &m) {
        if (auto line =
                filter.take(m.level, m.module, m.object, m.format, QString::fromUtf8(m.text), &noSound))
            lines << QStringLiteral("%1 %2").arg(line->level == plat::LogLevel::Error ? "ERROR" : "INFO",
                                                 line->text);
    };
    for (int i = 0; i < 129; ++i)
        for (const Message &m : block) take(m);
    EXPECT_TRUE(noSound);
    EXPECT_EQ(
        lines,
        (QStringList{
            "INFO libvlc alsa audio output: cannot open ALSA device \"default\": No such file or directory",
            "INFO libvlc main audio output: Audio output failed",
            "INFO libvlc main audio output: The audio device \"default\" could not be used: No such "
            "file or directory.",
            "INFO libvlc main audio output: module not functional",
            "INFO libvlc main decoder: failed to create audio output"}));

    // Another cause is an error of its own, said once; below warnings nothing is said; a new media says its
    // causes again.
    lines.clear();
    noSound = false;
    const Message unopened{LIBVLC_ERROR, "main", "input", "Your input can't be opened",
                           "Your input can't be opened"};
    const Message late{LIBVLC_WARNING, "main", "audio output", "playback too late (%lld): up-sampling",
                       "playback too late (61000): up-sampling"};
    const Message lateAgain{LIBVLC_WARNING, "main", "audio output", "playback too late (%lld): up-sampling",
                            "playback too late (72000): up-sampling"};
    const Message chatter{LIBVLC_NOTICE, "main", "input", "`%s' successfully opened",
                          "`x' successfully opened"};
    for (const Message &m : {unopened, unopened, late, lateAgain, chatter}) take(m);
    filter.newMedia();
    take(unopened);
    EXPECT_FALSE(noSound);
    EXPECT_EQ(lines, (QStringList{"ERROR libvlc main input: Your input can't be opened",
                                  "INFO libvlc main audio output: playback too late (61000): up-sampling",
                                  "ERROR libvlc main input: Your input can't be opened"}));

    // The decoder's wait for a first played block gives up: an error while an output works, the missing
    // output again once none could be made (seen on a loaded machine before the player turned silent).
    const Message gaveUp{LIBVLC_ERROR, "main", "decoder", "buffer deadlock prevented",
                         "buffer deadlock prevented"};
    LibVlcLog fresh;
    lines.clear();
    for (LibVlcLog *f : {&fresh, &filter}) {
        f->newMedia();
        if (auto line = f->take(gaveUp.level, gaveUp.module, gaveUp.object, gaveUp.format,
                                QString::fromUtf8(gaveUp.text), nullptr))
            lines << QStringLiteral("%1 %2").arg(line->level == plat::LogLevel::Error ? "ERROR" : "INFO",
                                                 line->text);
    }
    EXPECT_EQ(lines, (QStringList{"ERROR libvlc main decoder: buffer deadlock prevented",
                                  "INFO libvlc main decoder: buffer deadlock prevented"}));
}

// A song played on real libVLC with no sound output on the machine, in a child process of its own (one
// libVLC instance per process, and this one's audio output is the machine's, not the tests' silent one):
// it plays to its end, the log says once that there is no sound output and each libVLC cause at most once,
// none as an error; asked beforehand, the machine's answer spares every attempt (nothing of ALSA on standard
// error); not asked (the probe says there may be sound), libVLC's first failures turn the player silent.
TEST(LibVlcSound, WithoutASoundOutputASongPlaysMutedSayingSoOnce) {
    if (LibVlcPlayer::machineMayHaveSound()) GTEST_SKIP() << "this machine has a sound device or server";
    // A song of four seconds: libVLC tries an output for each block of sound (8 lines of ALSA each) until the
    // player turns silent. How many blocks pass before that depends on the machine's speed (24-152 lines
    // seen); without the switch the tries go on through the whole song, over 300 lines a second (1,200 here).
    const QString song = tone(QStringLiteral("long.wav"), "4.0");
    if (song.isEmpty()) GTEST_SKIP() << "sox could not make the tone";
    struct Case {
        const char *probe;  // what the child's probe answers
        const char *why;
        bool outputTried;   // libVLC tried an audio output (and said so)
        int mostAlsaLines;  // fewer than one second of the song gave before the switch
    } cases[] = {{"machine", "neither a sound device nor a sound server on this machine", false, 0},
                 {"sound", "libVLC could open no audio output", true, 300}};
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString err = dir.filePath(QStringLiteral("stderr.txt"));
        qputenv("QV_VLC_SOUND_CHILD", c.probe);
        qputenv("QV_VLC_SOUND_SONG", song.toUtf8());
        qputenv("QV_VLC_SOUND_STDERR", err.toUtf8());
        fwtest::ChildProcess child;
        const bool started = child.start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                                         {QStringLiteral("--gtest_filter=LibVlcSoundChild.Play")});
        for (const char *v : {"QV_VLC_SOUND_CHILD", "QV_VLC_SOUND_SONG", "QV_VLC_SOUND_STDERR"}) qunsetenv(v);
        ASSERT_TRUE(started) << c.probe;
        QStringList log;
        QByteArray end;
        for (;;) {
            const QByteArray line = child.readLine(kWaitMs * 2);
            if (line.isEmpty() || line.startsWith("played") || line.startsWith("failed")) {
                end = line;
                break;
            }
            if (line.startsWith("log: ")) log << QString::fromUtf8(line.mid(5));
        }
        EXPECT_EQ(end, "played") << c.probe << "\n" << log.join('\n').toStdString();
        const QString all = log.join('\n');
        EXPECT_EQ(
            log.filter(QStringLiteral("[INFO] no sound output (%1): media plays muted").arg(c.why)).size(), 1)
            << c.probe << "\n"
            << all.toStdString();
        EXPECT_EQ(log.filter(QStringLiteral("no sound output")).size(), 1) << c.probe << "\n"
                                                                           << all.toStdString();
        EXPECT_TRUE(log.filter(QStringLiteral("[ERROR]")).isEmpty()) << c.probe << "\n" << all.toStdString();
        EXPECT_EQ(!log.filter(QStringLiteral("audio output:")).isEmpty(), c.outputTried) << c.probe << "\n"
                                                                                         << all.toStdString();
        const QStringList libvlc = log.filter(QStringLiteral("libvlc "));
        for (const QString &line : libvlc) {
            const QString text = line.mid(line.indexOf(QStringLiteral("] ")));
            int same = 0;
            for (const QString &other : libvlc) same += other.endsWith(text);
            EXPECT_EQ(same, 1) << c.probe << ": said again: " << text.toStdString();
        }
        QFile errors(err);
        ASSERT_TRUE(errors.open(QIODevice::ReadOnly)) << c.probe;
        const int alsa = QString::fromUtf8(errors.readAll()).count(QStringLiteral("ALSA lib"));
        EXPECT_LE(alsa, c.mostAlsaLines) << c.probe;
    }
}

// The child of the test above: plays the song once with the machine's audio output, and reports.
TEST(LibVlcSoundChild, Play) {
    const QByteArray probe = qgetenv("QV_VLC_SOUND_CHILD");
    if (probe.isEmpty()) GTEST_SKIP() << "runs as the child of LibVlcSound.*";
    const int errors = ::open(qgetenv("QV_VLC_SOUND_STDERR").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(errors, 0);
    ::dup2(errors, STDERR_FILENO);
    LibVlcPlayer::setInstanceArguments({"--no-video-title-show", "--quiet", "--no-lua"});
    if (probe == "sound") LibVlcPlayer::setSoundOutputProbe([] { return true; });
    plat::LogCapture log;
    QObject context;
    MediaPlayerPtr player;
    LibVlcPlayer::make(false, &context, [&](MediaPlayerPtr p) { player = std::move(p); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return player != nullptr; }, kWaitMs));
    bool ended = false, failed = false;
    player->stateChanged = [&](MediaPlayerState s) {
        ended = ended || s == MediaPlayerState::Ended;
        failed = failed || s == MediaPlayerState::Error;
    };
    player->setMedia(QUrl::fromLocalFile(QString::fromUtf8(qgetenv("QV_VLC_SOUND_SONG"))));
    player->play();
    const bool done = QTest::qWaitFor([&] { return ended || failed; }, kWaitMs);
    player.reset();
    ASSERT_TRUE(LibVlcPlayer::waitForIdle(kWaitMs));
    for (const QString &line : log.lines()) std::printf("log: %s\n", qPrintable(line));
    std::printf("%s\n", done && ended ? "played" : "failed");
    std::fflush(stdout);
}

}  // namespace

// libVLC's core and plugins keep allocations for the life of the process (plugin cache, instance).
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libvlccore.so\nleak:libvlc.so\nleak:/vlc/plugins/\n";
}
