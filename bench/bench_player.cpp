// The movie player's libVLC road beside a bare Qt+libVLC program doing the same: a generated 1080p30 H.264
// clip streamed from the emulator's web server on loopback (a signed address), opened, played to 2 s,
// sought +5 s, stopped. Per run: open to the first picture on main, the seek to the first picture past it,
// CPU per second played, the main thread's longest gap (1 ms heartbeat timer) over the whole run. The bare
// side makes the same libVLC calls on main, with vmem dropping every picture (nothing copied or posted).
// Sides alternate, first the player. `bench_player [runs a side]` (default 10).
#include <vlc/vlc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "bench_proc.h"
#include "players/LibVlcPlayer.h"
#include "web_server.h"

namespace {

// Upper bound for each wait on playback, so a side that never delivers a picture cannot hang the
// bench.
constexpr int kLimitMs = 60000;
// The seek lands near 7 s, well inside the 20 s clip.
constexpr int64_t kPlayToMs = 2000, kSeekByMs = 5000;

// Given to the player's instance and to the bare one alike, so both buffer the same 300 ms and
// neither needs a sound device.
const QStringList kArgs = {"--aout=dummy", "--no-video-title-show", "--quiet", "--network-caching=300",
                           "--no-lua"};

// The longest gap between beats of a 1 ms timer on main while it runs.
class Heartbeat {
  public:
    Heartbeat() {
        // Qt's default coarse timers may drift by some percent to save wake-ups; a 1 ms beat needs
        // the precise kind.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 t = m_clock.nsecsElapsed();
            // Beats are delivered by main's event loop, so a call that blocks main for 20 ms shows
            // up as a gap of about 20 ms. An idle loop still reads about 1 ms, not 0.
            m_longest = std::max(m_longest, t - m_last);
            m_last = t;
        });
    }
    // Zero for m_last stands for the moment the clock starts, so the wait for the first beat
    // counts as a gap too.
    void start() {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stopMs() {
        m_timer.stop();
        return double(m_longest) / 1e6;
    }

  private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0, m_longest = 0;
};

// cpuPerSec is CPU seconds per second of media: 0.25 means a quarter of one core.
struct Run {
    double openMs = 0, seekMs = 0, cpuPerSec = 0, gapMs = 0;
};

// Covers all threads of the process, so libVLC's decoding is included, as is any work the web
// server does in this process; both sides carry that alike.
double processCpu() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return benchproc::cpu_of(ru);
}

// What a side reports as it plays; written by whichever thread the side delivers on.
struct Progress {
    // Media position in milliseconds. The fields are atomic because main polls them in measure
    // while other threads may write.
    std::atomic<int64_t> time{0};
    std::atomic<int> frames{0};
    // Negative until a seek is asked for; until then pictures count only in `frames`.
    std::atomic<int64_t> seekTarget{-1};
    std::atomic<int> framesPastSeek{0};
    // After a seek, a picture counts once the reported position is within a second of the target:
    // with a target of 7000, from 6000 on. The clip has a key frame at least every 30 frames, one
    // second, so landing on the key frame before the target still counts, while pictures from
    // around 2000 do not.
    void frame() {
        ++frames;
        const int64_t target = seekTarget.load();
        if (target >= 0 && time.load() >= target - 1000) ++framesPastSeek;
    }
};

// One run's steps on either side: `open`, `seek(ms)`, `close`, with progress reported into `p`.
Run measure(Progress &p, const std::function<void()> &open, const std::function<void(int64_t)> &seek,
            const std::function<void()> &close) {
    Heartbeat beat;
    Run r;
    // Started before open(), so time main spends blocked in opening counts as a gap.
    beat.start();
    QElapsedTimer t;
    t.start();
    open();
    benchproc::spinUntil([&] { return p.frames.load() > 0; }, benchproc::Spin::Idle, kLimitMs);
    r.openMs = double(t.nsecsElapsed()) / 1e6;
    // Read after the first picture, which keeps the cost of opening out of the CPU figure.
    const double cpu0 = processCpu();
    const int64_t media0 = p.time.load();
    benchproc::spinUntil([&] { return p.time.load() >= kPlayToMs; }, benchproc::Spin::Idle, kLimitMs);
    // Divided by the media time that passed, not the wall time: 0.5 s of CPU while the position
    // goes from 40 to 2040 ms gives 0.25.
    r.cpuPerSec = (processCpu() - cpu0) / (double(p.time.load() - media0) / 1000.0);
    // Relative to the position actually reached, which can be somewhat past kPlayToMs: 2030 gives
    // 7030.
    const int64_t target = p.time.load() + kSeekByMs;
    // Stored before the seek is issued, because a picture may arrive on another thread before
    // seek() returns and must already find the target.
    p.seekTarget = target;
    t.restart();
    seek(target);
    benchproc::spinUntil([&] { return p.framesPastSeek.load() > 0; }, benchproc::Spin::Idle, kLimitMs);
    r.seekMs = double(t.nsecsElapsed()) / 1e6;
    close();
    r.gapMs = beat.stopMs();
    return r;
}

Run playerRun(const QString &url) {
    Progress p;
    QObject context;
    MediaPlayerPtr player;
    // The player is handed over through a callback, so the wait below is needed before it can be
    // used. That happens before measure starts its clock, so making the player is not part of the
    // open time.
    LibVlcPlayer::make(true, &context, [&](MediaPlayerPtr made) { player = std::move(made); });
    benchproc::spinUntil([&] { return bool(player); }, benchproc::Spin::Idle, kLimitMs);
    // Both callbacks are set before play(), so the first picture cannot slip by uncounted.
    player->timeChanged = [&](int64_t ms) { p.time = ms; };
    player->frameReady = [&](const QImage &) { p.frame(); };
    const Run r = measure(
        p,
        [&] {
            player->setMedia(QUrl(url));
            player->play();
        },
        [&](int64_t ms) { player->setTime(ms); },
        [&] { player.reset(); });         // stop and release on the command thread
    // Also keeps this run's teardown from overlapping the bare run that follows.
    LibVlcPlayer::waitForIdle(kLimitMs);  // the bench's own wait, outside the heartbeat
    return r;
}

// The bare side's vmem: one buffer, every picture dropped.
struct BareVideo {
    // Guards `buf`. Held from bareLock to bareUnlock while libVLC writes a picture, and taken by
    // bareFormat when it resizes the buffer.
    std::mutex mu;
    std::vector<unsigned char> buf;
    Progress *p = nullptr;
};

// libVLC calls this to learn the picture layout. Width and height are left as they came, so
// nothing is scaled; RV32 takes 4 bytes a pixel, so 1920 x 1080 gives a pitch of 7,680, 1,080
// lines and a buffer of 8,294,400 bytes. The return value is the number of picture buffers, and 0
// would mean failure.
unsigned bareFormat(void **opaque, char *chroma, unsigned *w, unsigned *h, unsigned *pitches,
                    unsigned *lines) {
    auto *v = static_cast<BareVideo *>(*opaque);
    std::memcpy(chroma, "RV32", 4);
    pitches[0] = *w * 4;
    lines[0] = *h;
    std::lock_guard lock(v->mu);
    v->buf.assign(size_t(*w) * *h * 4, 0);
    return 1;
}
// Returns with the mutex held; libVLC pairs each lock with an unlock, where bareUnlock lets go.
// The null result is the picture's identifier, not needed with a single buffer.
void *bareLock(void *opaque, void **planes) {
    auto *v = static_cast<BareVideo *>(opaque);
    v->mu.lock();
    planes[0] = v->buf.data();
    return nullptr;
}
void bareUnlock(void *opaque, void *, void *const *) {
    static_cast<BareVideo *>(opaque)->mu.unlock();
}
// Called when a picture is due on screen, so it counts pictures shown rather than merely decoded.
void bareDisplay(void *opaque, void *) {
    static_cast<BareVideo *>(opaque)->p->frame();
}
// Attached for the time-changed event alone, so this member of the event's union is the valid one.
void bareTime(const libvlc_event_t *e, void *opaque) {
    static_cast<Progress *>(opaque)->time = e->u.media_player_time_changed.new_time;
}

// Borrows `inst`, which serves all bare runs. The media player is made here, before measure starts
// its clock, just as playerRun makes its own beforehand.
Run bareRun(libvlc_instance_t *inst, const QString &url) {
    Progress p;
    BareVideo video;
    video.p = &p;
    libvlc_media_player_t *mp = libvlc_media_player_new(inst);
    libvlc_event_attach(libvlc_media_player_event_manager(mp), libvlc_MediaPlayerTimeChanged, bareTime, &p);
    // The video callbacks have to be in place before playback starts; without them libVLC would
    // open a window of its own.
    libvlc_video_set_callbacks(mp, bareLock, bareUnlock, bareDisplay, &video);
    // No cleanup callback: the buffer belongs to `video` and goes with it.
    libvlc_video_set_format_callbacks(mp, bareFormat, nullptr);
    // Holds the bytes that the open step passes to libVLC, so it has to live until measure has run
    // that step.
    const QByteArray location = url.toUtf8();
    return measure(
        p,
        [&] {
            libvlc_media_t *m = libvlc_media_new_location(inst, location.constData());
            libvlc_media_player_set_media(mp, m);
            // The media player keeps its own reference, so the one from creation is dropped here.
            libvlc_media_release(m);
            libvlc_media_player_play(mp);
        },
        [&](int64_t ms) { libvlc_media_player_set_time(mp, ms); },
        [&] {
            // Stop, then release, both before bareRun returns: the callbacks hold pointers to `p`
            // and `video` on its stack.
            libvlc_media_player_stop(mp);
            libvlc_media_player_release(mp);
        });
}

// Turns the list of runs into one list per figure, so each spread is taken on its own and the
// extremes may come from different runs.
void printSide(const char *name, const std::vector<Run> &runs) {
    std::vector<double> open, seek, cpu, gap;
    for (const Run &r : runs) {
        open.push_back(r.openMs);
        seek.push_back(r.seekMs);
        cpu.push_back(r.cpuPerSec);
        gap.push_back(r.gapMs);
    }
    std::printf("%s\n", name);
    benchproc::printSpread("  open to first picture", open, "ms");
    benchproc::printSpread("  seek to picture", seek, "ms");
    benchproc::printSpread("  CPU per second played", cpu, "s");
    benchproc::printSpread("  main thread's longest gap", gap, "ms");
}

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 1, so the medians below have at least
    // one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        std::fprintf(stderr, "bench_player: ffmpeg is needed to make the clip\n");
        return 1;
    }
    // A folder in memory, so disk speed stays out of the figures; the process id keeps two benches
    // at once apart.
    const std::string root = "/dev/shm/bench_player." + std::to_string(::getpid());
    std::filesystem::create_directories(root + "/movies");
    const QString file = QString::fromStdString(root + "/movies/clip.mp4");
    QProcess ff;
    // Makes 20 s of test picture and tone. "-g 30" at 30 frames/s puts a key frame at least every
    // second, which bounds how far a seek has to decode, and "+faststart" moves the index to the
    // front, so playback can start without fetching the end of the file.
    ff.start(QStringLiteral("ffmpeg"), {"-y",
                                        "-loglevel",
                                        "error",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc2=size=1920x1080:rate=30",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=frequency=440:sample_rate=48000",
                                        "-t",
                                        "20",
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "veryfast",
                                        "-b:v",
                                        "8M",
                                        "-g",
                                        "30",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-c:a",
                                        "aac",
                                        "-shortest",
                                        "-movflags",
                                        "+faststart",
                                        file});
    if (!ff.waitForFinished(300000) || ff.exitCode() != 0) {
        std::fprintf(stderr, "bench_player: ffmpeg failed\n");
        return 1;
    }
    // Port 0 leaves the choice to the system, so the address below is built from server.port()
    // after the start.
    qvemu::WebServer server(root, "127.0.0.1", 0);
    if (!server.start()) {
        std::fprintf(stderr, "bench_player: the web server did not start\n");
        return 1;
    }
    constexpr int64_t kToken = 4242;
    const std::string escaped = "movies/clip.mp4";
    // The token and path in the address must be the very ones the signature is computed over.
    const QString url = QStringLiteral("http://127.0.0.1:%1/0/%2?KID=%3&ssig=%4")
                            .arg(server.port())
                            .arg(QString::fromStdString(escaped))
                            .arg(kToken)
                            .arg(QString::fromStdString(qvemu::WebServer::signature(kToken, 0, escaped)));

    // Has to come before the first playerRun, where the player's instance is made.
    LibVlcPlayer::setInstanceArguments(kArgs);
    // Owns the text that argvVlc points into, so it must outlive the libvlc_new call.
    std::vector<QByteArray> bytes;
    std::vector<const char *> argvVlc;
    for (const QString &a : kArgs) bytes.push_back(a.toUtf8());
    for (const QByteArray &b : bytes) argvVlc.push_back(b.constData());
    libvlc_instance_t *inst = libvlc_new(int(argvVlc.size()), argvVlc.data());
    if (!inst) {
        std::fprintf(stderr, "bench_player: libvlc_new failed\n");
        return 1;
    }
    // One untimed run a side: the player's instance is made at its first open, plugins are loaded.
    playerRun(url);
    bareRun(inst, url);

    std::vector<Run> player, bare;
    std::printf("1080p30 H.264, 20 s, %d runs a side, sides alternating\n", runs);
    for (int i = 0; i < runs; ++i) {
        const Run a = playerRun(url);
        const Run b = bareRun(inst, url);
        std::printf(
            "run %2d  player open %7.1f ms seek %7.1f ms cpu %.3f s/s gap %6.1f ms | bare open %7.1f ms "
            "seek %7.1f ms cpu %.3f s/s gap %6.1f ms\n",
            i + 1, a.openMs, a.seekMs, a.cpuPerSec, a.gapMs, b.openMs, b.seekMs, b.cpuPerSec, b.gapMs);
        // Shows each run as it finishes, even when the output goes to a pipe or a file.
        std::fflush(stdout);
        player.push_back(a);
        bare.push_back(b);
    }
    printSide("player", player);
    printSide("bare Qt+libVLC", bare);
    // Takes one figure across all runs by member pointer and returns its median, so the ratios
    // compare medians instead of averaging the ratios of single runs.
    auto med = [](const std::vector<Run> &v, double Run::*f) {
        std::vector<double> x;
        for (const Run &r : v) x.push_back(r.*f);
        return benchproc::stats(x).median;
    };
    std::printf(
        "ratios of the medians (player/bare): open %.2f (target 1.1) seek %.2f (target 1.1) cpu %.2f "
        "(target 1.5); player's longest gap median %.1f ms (target 16)\n",
        med(player, &Run::openMs) / med(bare, &Run::openMs),
        med(player, &Run::seekMs) / med(bare, &Run::seekMs),
        med(player, &Run::cpuPerSec) / med(bare, &Run::cpuPerSec), med(player, &Run::gapMs));
    // Only now, as every bare run used this instance. The server stops next, and the folder it
    // serves goes last.
    libvlc_release(inst);
    server.stop();
    std::filesystem::remove_all(root);
    return 0;
}
