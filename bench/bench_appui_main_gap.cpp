// The main thread's longest gap while a user signs in, connects and logs in to a device, with the account
// picture (2 MiB) trickled from a loopback server meanwhile. A 1 ms heartbeat timer stamps every turn of the
// main loop; a run's figure is the longest time between two stamps (target: at most 16 ms, one frame).
//
//  app:  the shell's own road on the scripted framework (login window, sign-in, device choice, connect with
//        auto-login, main window), every scripted answer 20 ms late, the picture fetched by the session.
//  bare: a plain Qt program of the same shape sharing none of our code: a window, three 20 ms timer hops,
//        QNetworkAccessManager fetching the same picture, QImage decoding it on the main thread and
//        QSaveFile writing it.
// Sides alternate; every run is printed, then min/median/max per side and the ratio of the medians.
//   bench_appui_main_gap [runs per side]   (QV_BENCH_RUNS, default 7; QV_BENCH_TRACE=1 prints every gap
//   over 16 ms)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_heartbeat.h"
#include "model/QVNasDeviceStatusInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "session/QVAccessData.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shell/ShellServices.h"
#include "test_home.h"
#include "testing/FakeFramework.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "views/QVProgressBoxWidget.h"

namespace {

using Clock = std::chrono::steady_clock;
// Shared by both sides: it delays each answer in the scripted road and spaces the timer hops of
// the bare run, so neither road is shorter merely by waiting less.
constexpr int kAnswerDelayMs = 20;
// With the pause below this caps the transfer near 16 MB/s: a picture just under 2 MiB goes out in
// at most 64 pieces, so the pauses add up to roughly 128 ms and the download overlaps other work
// on the main thread.
constexpr int kChunk = 32 * 1024;
constexpr int kChunkPauseUs = 2000;

// A PNG of noise just under 2 MiB: it does not compress, so its size is its pixels.
QByteArray bigPicture() {
    // Tries sides of 840, 836, 832 and so on until the encoded file fits. At 840 the pixels take
    // 840 * 840 * 3 = 2,116,800 bytes, already over the limit of 2,097,152, so at least one step
    // down is certain. The size must be measured after encoding because PNG adds a filter byte per
    // row and chunk headers.
    for (int side = 840;; side -= 4) {
        QImage img(side, side, QImage::Format_RGB888);
        auto *rng = QRandomGenerator::global();
        for (int y = 0; y < side; ++y) {
            uchar *line = img.scanLine(y);
            // Three bytes per pixel. The side stays a multiple of 4, so a row's side * 3 bytes are
            // also a multiple of 4 and the scan line has no padding left unfilled.
            for (int x = 0; x < side * 3; ++x) line[x] = static_cast<uchar>(rng->bounded(256));
        }
        QByteArray out;
        QBuffer b(&out);
        b.open(QIODevice::WriteOnly);
        img.save(&b, "PNG", 0);
        if (out.size() <= 2 * 1024 * 1024) return out;
    }
}

// Serves `body` to every GET in 32 KiB pieces 2 ms apart, on a thread of its own.
class TrickleServer {
  public:
    explicit TrickleServer(QByteArray body) : m_body(std::move(body)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port is left at 0 for the kernel to choose a free one, and getsockname writes the
        // chosen port back into the same struct. The bench has nothing to measure without a
        // server, hence the exit with 2.
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            std::perror("trickle server");
            std::exit(2);
        }
        m_port = ntohs(a.sin_port);
        // Started last, when the socket is listening and the port is known, because serve() uses
        // the descriptor at once.
        m_thread = std::thread([this] { serve(); });
    }
    ~TrickleServer() {
        // The flag must be set before the shutdown: shutdown wakes the thread out of accept4 with
        // an error, and the loop then rechecks the flag. In the other order the thread could see
        // it still false and go round again. The descriptor is closed only after the join, so the
        // thread cannot accept on a number that has been reused.
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/picture.png").arg(m_port); }

  private:
    // Handles one connection at a time, from request to close, so a second client waits in the
    // listen backlog until the first has its whole picture.
    void serve() {
        while (!m_stop) {
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            // Reached on a transient accept error and also on shutdown; in the second case the
            // loop condition ends the thread.
            if (c < 0) continue;
            std::string req;
            char buf[4096];
            // Reads up to the blank line that ends the request headers and then ignores what was
            // asked. The terminator may be split over two reads, which is why the accumulated text
            // is searched and not just the last buffer.
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                     std::to_string(m_body.size()) + "\r\n\r\n";
            // MSG_NOSIGNAL turns a client that hung up into a failed send; without it SIGPIPE
            // would end the whole bench. A failure clears `ok`, which drops the rest of this
            // picture and leaves the server ready for the next client.
            bool ok = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
            for (qsizetype off = 0; ok && off < m_body.size(); off += kChunk) {
                // The last piece is whatever remains, so the bytes sent add up to the
                // Content-Length announced above.
                const qsizetype n = std::min<qsizetype>(kChunk, m_body.size() - off);
                ok = ::send(c, m_body.constData() + off, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
                ::usleep(kChunkPauseUs);
            }
            ::close(c);
        }
    }
    QByteArray m_body;
    int m_fd = -1;
    uint16_t m_port = 0;
    // Written by the thread that destroys the server and read by the serving thread, hence atomic.
    // The body needs no lock, as it is not changed after construction.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Stamps every turn of the main loop; the longest distance between two stamps, and what was going on.
// With QV_BENCH_TRACE: every outermost event delivery over 8 ms, by receiver and event type, to show where a
// long gap went.
class TracingApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override {
        // Only the outermost delivery is timed. Events sent from inside a handler come back
        // through here with m_depth above 0 and are passed straight on, so their time counts once,
        // towards the event that caused them.
        if (!m_trace || m_depth > 0) return QApplication::notify(receiver, event);
        // Class name and type are copied before delivery, since the handler may destroy the
        // receiver and the event may not outlive the call.
        const QByteArray cls = receiver->metaObject()->className();
        const int type = event->type();
        ++m_depth;
        const auto t0 = Clock::now();
        const bool r = QApplication::notify(receiver, event);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        --m_depth;
        if (ms > 8.0) std::printf("    event %d to %s: %.2f ms\n", type, cls.constData(), ms);
        return r;
    }

  private:
    const bool m_trace = getenv("QV_BENCH_TRACE") != nullptr;
    int m_depth = 0;
};

// Runs the event loop on the calling thread until the condition holds, testing it between passes
// and giving up with false after `ms`. Given a condition that is never true, it simply runs the
// loop for that long, as the idle phases do.
bool spinUntil(const std::function<bool()> &cond, int ms = 20000) {
    const auto t0 = Clock::now();
    while (!cond()) {
        if (Clock::now() - t0 > std::chrono::milliseconds(ms)) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

QVariantMap map(std::initializer_list<std::pair<const char *, QVariant>> kv) {
    QVariantMap m;
    for (const auto &[k, v] : kv) m.insert(QString::fromLatin1(k), v);
    return m;
}

// One run's figures: worstMs is the longest gap between two beats and phase the label it fell
// under, busyMs the most CPU time used between two beats, and totalMs the wall time of the road
// including the closing idle phase. ok stays false unless every step was reached.
struct Run {
    double worstMs = 0;
    double busyMs = 0;
    std::string phase = "-";
    double totalMs = 0;
    bool ok = false;
};

// Scripts every answer the road needs, each late by the same delay. The picture's URL travels in
// the user info, which is how the session learns what to fetch, and the device list holds exactly
// one entry because appRun waits for a size of 1.
void scriptRoad(FakeFramework &fake, const QString &pictureUrl) {
    const FakeAnswer late = FakeAnswer().withDelay(kAnswerDelayMs);
    fake.setDefaultAnswer("qvSdkStartService", late);
    fake.script("qvNasGetRefreshTokenByServiceUserInfo",
                late.withData(map({{"refreshToken", "refresh-xyz"}, {"expires", 3600}})));
    fake.script("qvNasGetAccessTokenByRefreshToken",
                late.withData(map({{"accessToken", "access-abc"}, {"exprect", 7200}})));
    fake.script("qvNasGetUserInfo",
                late.withData(map({{"nickName", "Ann"}, {"userId", "u-1"}, {"userImage", pictureUrl}})));
    fake.setDefaultAnswer("qvNasGetBindDeviceInfoList",
                          late.withData(QVariantList{map({{"deviceId", "QV7F3A21"},
                                                          {"deviceName", "Living-room NAS"},
                                                          {"deviceType", "2"},
                                                          {"online", true}})}));
    fake.script("getDeviceStatus",
                late.withData(QVariant::fromValue(std::make_shared<QVNasDeviceStatusInfo>())));
    fake.script("qvNasGetDeviceAuthCode", late.withData(map({{"auth_code", "auth-123456"}})));
    fake.script("qvNasLoginDeviceWithIp", late.withData(qlonglong(777)));
    QList<QVNasDeviceUserInfoPtr> users;
    // std::pair deduces const char * from both literals although their lengths differ, so the two
    // elements share one type, as a braced list in a range-for requires. The second name is the
    // number typed at sign-in.
    for (auto [name, id] : {std::pair{"public", 2}, std::pair{"13800000000", 5}}) {
        auto u = std::make_shared<QVNasDeviceUserInfo>();
        u->nick_name = QString::fromLatin1(name);
        u->user_id = id;
        users.append(u);
    }
    fake.script("qvNasGetDeviceUserInfoList", late.withData(QVariant::fromValue(users)));
}

Run appRun(Heartbeat &hb, const QString &pictureUrl) {
    QVSingletonData &data = QVSingletonData::sharedManager();
    // The singleton's state and the saved user info outlive a run, so both are reset before the
    // next one, whose first step is to wait for the login window.
    data.resetForTests();
    QVAccessData::saveServiceUserInfo(nullptr);
    const QString picture = QVFileManager::getUserHeaderImageCachePath(QStringLiteral("13800000000"));
    // The picture phase ends when this file exists. One left by the previous run would end it at
    // once, with nothing fetched.
    QFile::remove(picture);
    // Declared outside the inner block so that it outlives the delegate, which may still call the
    // framework while it is torn down.
    FakeFramework fake;
    scriptRoad(fake, pictureUrl);
    QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    Run r;
    {
        // The services are needed to construct the delegate, yet they refer back to it. They
        // therefore get the address of this pointer, which is filled in as soon as the delegate
        // exists and is null until then.
        AppDelegate *self = nullptr;
        AppDelegateServices services = programServices(&self);
        services.initCrashHandler = [] {};
        AppDelegate delegate(services);
        self = &delegate;
        QVProgressBoxWidget box([&delegate] { return delegate.currentShellWindow(); });
        QVPrivateTools::setProgressBoxHost(&box);

        const auto t0 = Clock::now();
        hb.start();
        hb.setPhase("launch");
        delegate.applicationDidFinishLaunching();
        // Each step runs only if the one before succeeded. After a failure the remaining steps are
        // skipped, but the heartbeat is still stopped and the delegate still terminated.
        r.ok = spinUntil(
            [&] { return delegate.loginWindow() != nullptr && delegate.loginWindow()->isVisible(); });
        hb.setPhase("sign-in");
        if (r.ok) {
            QVLoginViewController *login = delegate.loginWindow()->contentViewController();
            // QTest delivers these clicks and keys synchronously, so the work their handlers do on
            // the main thread falls between beats and counts towards the gap.
            QTest::mouseClick(login->qrSwitchPasswordButton, Qt::LeftButton);
            login->phoneNumTextField->setText(QStringLiteral("13800000000"));
            QTest::keyClicks(login->phonePasswordTextField, QStringLiteral("lantern-42"));
            QTest::mouseClick(login->phoneLoginBtn, Qt::LeftButton);
            r.ok = spinUntil([&] {
                return delegate.deviceChoiceWindow() != nullptr &&
                       delegate.deviceChoiceWindow()->contentViewController()->devices().size() == 1;
            });
        }
        hb.setPhase("connect and login");
        if (r.ok) {
            QVSelectDeviceView *choice = delegate.deviceChoiceWindow()->contentViewController()->selectDevice;
            // Row 0 is the single scripted device; it has to be current before the button is
            // pressed.
            choice->selecDeviceTableView->setCurrentRow(0);
            QTest::mouseClick(choice->nextButton, Qt::LeftButton);
            r.ok = spinUntil([&] { return delegate.mainWindow() != nullptr; });
        }
        // The phase names what the road is waiting for, not all that is running. The fetch goes on
        // beside the earlier phases, so the file may already be there and this wait end
        // immediately.
        hb.setPhase("picture");
        if (r.ok) r.ok = spinUntil([&] { return QFile::exists(picture); });
        hb.setPhase("idle");
        // A gap is only known once the beat after it arrives. These 20 ms let the loop stamp again
        // after the last piece of work, which would otherwise be missing from the figure.
        spinUntil([] { return false; }, 20);
        hb.stop();
        r.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        r.worstMs = hb.worstMs();
        r.busyMs = hb.worstBusyMs();
        r.phase = hb.worstPhase();

        bool done = false;
        // Termination reports back through a callback, so the loop must keep turning until it
        // comes. The heartbeat has already stopped, so none of this is counted.
        delegate.applicationWillTerminate([&](bool) { done = true; });
        spinUntil([&] { return done; });
        // The host points at `box`, a local of this block, and must be cleared before the block
        // ends.
        QVPrivateTools::setProgressBoxHost(nullptr);
        fake.releaseAllHeld();
    }
    // Lets events posted during the delegate's destruction run while the fake framework is still
    // installed and alive; only then is the framework pointer cleared.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
    data.resetForTests();
    return r;
}

Run bareRun(Heartbeat &hb, const QString &pictureUrl, const QString &target) {
    QFile::remove(target);
    Run r;
    QNetworkAccessManager nam;
    const auto t0 = Clock::now();
    hb.start();
    hb.setPhase("launch");
    auto window = std::make_unique<QWidget>();
    window->resize(420, 330);
    window->show();
    bool stored = false;
    int hops = 0;
    // The first timer below calls this once and it re-arms itself twice more, so hops reaches 1, 2
    // and 3 at about 20, 40 and 60 ms. The third call arms nothing.
    std::function<void()> hop = [&] {
        if (++hops < 3) QTimer::singleShot(kAnswerDelayMs, hop);
    };
    QTimer::singleShot(kAnswerDelayMs, [&] {
        hb.setPhase("picture");
        QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(pictureUrl)));
        QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
            reply->deleteLater();
            const QByteArray body = reply->readAll();
            // The decoded image is thrown away: decoding is here for its cost on the main thread,
            // and as a check that the picture arrived whole.
            if (reply->error() == QNetworkReply::NoError && !QImage::fromData(body).isNull()) {
                QSaveFile f(target);
                // QSaveFile puts the target in place only on commit, so after a short write no
                // target appears and the check at the end fails the run.
                if (f.open(QIODevice::WriteOnly) && f.write(body) == body.size()) f.commit();
            }
            // Set on failure too, so a failed download ends the wait at once instead of running
            // into the 20 s limit.
            stored = true;
        });
        hop();
    });
    // Waits for the hops as well as the picture, because the pending timer refers to locals of
    // this function.
    r.ok = spinUntil([&] { return stored && hops >= 3; });
    hb.setPhase("idle");
    spinUntil([] { return false; }, 20);
    hb.stop();
    r.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    r.worstMs = hb.worstMs();
    r.busyMs = hb.worstBusyMs();
    r.phase = hb.worstPhase();
    r.ok = r.ok && QFile::exists(target);
    return r;
}

// Takes the vector by value, so sorting leaves the caller's order alone. It must not be empty. The
// median is the element at size / 2: the 4th of 7, or the upper of the middle two when the count
// is even.
void summary(const char *name, const char *what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-5s %s ms: min %.2f  median %.2f  max %.2f\n", name, what, v.front(), v[v.size() / 2],
                v.back());
}

double loadAverage() {
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string h = enterPrivateHome("bench-gap");
    if (h.empty()) return 2;
    // The environment has to be ready before the application object is built, since Qt picks its
    // platform plugin then. A platform set by the caller is kept, so the bench can also run on a
    // real display.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // atoi gives 0 for text that is not a number, so a missing, malformed or negative count falls
    // through to the variable and then to 7. At least one run per side is thus certain, which
    // summary() relies on.
    int runs = argc > 1 ? std::atoi(argv[1]) : 0;
    if (runs <= 0 && getenv("QV_BENCH_RUNS") != nullptr) runs = std::atoi(getenv("QV_BENCH_RUNS"));
    if (runs <= 0) runs = 7;

    TracingApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("qvnas"));
    QCoreApplication::setApplicationName(QStringLiteral("bench_appui_main_gap"));
    const QByteArray picture = bigPicture();
    TrickleServer server(picture);
    std::printf(
        "picture %lld bytes (%.0f KiB pieces every %d ms); scripted answers %d ms late; %d runs a side\n",
        static_cast<long long>(picture.size()), kChunk / 1024.0, kChunkPauseUs / 1000, kAnswerDelayMs, runs);

    Heartbeat hb;
    std::vector<double> appGaps, bareGaps, appBusy, bareBusy;
    const QString bareTarget = QString::fromStdString(h + "/bare-picture.png");
    int failures = 0;
    for (int i = 0; i < 2 * runs; ++i) {
        // Each pair of runs holds one of either side, with the order swapped from pair to pair, so
        // a steady drift in machine load does not favour one of them.
        const bool appSide = (i % 2 == 0) == ((i / 2) % 2 == 0);  // app, bare, bare, app, ...
        const Run r = appSide ? appRun(hb, server.url()) : bareRun(hb, server.url(), bareTarget);
        std::printf(
            "run %2d %-4s longest gap %7.2f ms (during %s), most CPU between beats %6.2f ms, road %7.1f "
            "ms%s\n",
            i / 2 + 1, appSide ? "app" : "bare", r.worstMs, r.phase.c_str(), r.busyMs, r.totalMs,
            r.ok ? "" : "  FAILED");
        std::fflush(stdout);
        if (!r.ok) ++failures;
        (appSide ? appGaps : bareGaps).push_back(r.worstMs);
        (appSide ? appBusy : bareBusy).push_back(r.busyMs);
    }
    summary("app", "longest gap", appGaps);
    summary("bare", "longest gap", bareGaps);
    summary("app", "most CPU between beats", appBusy);
    summary("bare", "most CPU between beats", bareBusy);
    // summary() sorted only its own copies. Sorted here, the middle element gives the median and
    // the last one the worst run; the 16 ms target is judged on that worst run, not on the median.
    std::sort(appGaps.begin(), appGaps.end());
    std::sort(bareGaps.begin(), bareGaps.end());
    const double appMedian = appGaps[appGaps.size() / 2];
    std::printf(
        "ratio of medians app/bare %.2f; app target: longest gap at most 16 ms: %s (worst run %.2f ms)\n",
        appMedian / bareGaps[bareGaps.size() / 2], appGaps.back() <= 16.0 ? "met" : "MISSED", appGaps.back());
    std::printf("load average at the end %.1f on %u CPUs (gaps beyond the CPU figure are the scheduler's)\n",
                loadAverage(), std::thread::hardware_concurrency());
    plat::MainQueue::close();
    // The pools are waited for before the private home is removed, since a task still running
    // could be writing there.
    plat::WorkPool::global().waitForDone(10000);
    plat::WorkPool::markLane().waitForDone(10000);
    QDir(QString::fromStdString(h)).removeRecursively();
    // Only failed runs make the exit code 1; a missed target is printed but does not change it.
    return failures == 0 ? 0 : 1;
}
