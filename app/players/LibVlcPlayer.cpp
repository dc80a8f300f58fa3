#include "players/LibVlcPlayer.h"

#include <glob.h>
#include <pthread.h>
#include <vlc/vlc.h>

#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "tools/QVLogRedaction.h"

struct LibVlcShared {
    libvlc_media_player_t *mp = nullptr;
    bool withVideo = false;
    LibVlcPlayer *owner = nullptr;  // main thread only; null once the player object is gone
    std::atomic<int> state{int(MediaPlayerState::Stopped)};
    std::atomic<int64_t> time{0};
    std::atomic<int64_t> length{0};
    std::atomic<int> volume{100};
    std::mutex frameMu;  // guards the picture memory and its size
    std::vector<uchar> frame;
    unsigned width = 0, height = 0;
    std::atomic<bool> framePosted{false};
    std::shared_ptr<LibVlcShared> *anchor = nullptr;  // what the callbacks hold
    std::atomic<bool> changingMedia{
        false};  // from a new media to its opening: the old one's stop is not reported
    std::atomic<uint64_t> generation{0};  // bumped at every new media: states of an older one are dropped
    std::atomic<int> visibleWidth{0}, visibleHeight{0};  // the picture without the decoder's padding
};

namespace {

// The one ordered command thread of every libVLC player, started by the first command and ended by
// shutdown() before the program returns from main.
class VlcLane final {
  public:
    static VlcLane &shared() {
        static auto *const s = new VlcLane;  // never destroyed: a command may come after shutdown
        return *s;
    }
    void async(std::function<void()> fn) {
        {
            std::lock_guard lock(m_mu);
            m_jobs.push_back(std::move(fn));
            if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        }
        m_cv.notify_all();
    }
    bool waitForIdle(int ms) {
        std::unique_lock lock(m_mu);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_jobs.empty() && !m_busy; });
    }
    // Runs the queued commands, then ends the thread and joins it; false, with the thread left running,
    // when a command still runs after `ms`.
    bool stop(int ms) {
        std::thread t;
        {
            std::unique_lock lock(m_mu);
            if (!m_thread.joinable()) return true;
            if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms),
                               [&] { return m_jobs.empty() && !m_busy; }))
                return false;
            m_stop = true;
            t = std::move(m_thread);
        }
        m_cv.notify_all();
        t.join();
        std::lock_guard lock(m_mu);
        m_stop = false;  // a later command starts the thread again
        return true;
    }

  private:
    VlcLane() = default;
    void run() {
        pthread_setname_np(pthread_self(), "qv-vlc");
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mu);
                m_cv.wait(lock, [&] { return !m_jobs.empty() || m_stop; });
                if (m_jobs.empty()) return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                m_busy = true;
            }
            try {
                job();
            } catch (...) {
                QVB_LOG_ERROR("libvlc command failed");
            }
            {
                std::lock_guard lock(m_mu);
                m_busy = false;
            }
            m_cv.notify_all();
        }
    }
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

std::mutex g_argsMu;
QStringList g_args;
std::mutex g_probeMu;
std::function<bool()> g_probe;

LibVlcLog &logFilter() {
    static auto *const f = new LibVlcLog;  // never destroyed: libVLC may still log at exit
    return *f;
}

// No sound output: every player plays into libVLC's silent output ("adummy"), from now on.
std::atomic<bool> g_silent{false};
// The players alive, to turn them silent (command thread only).
std::set<libvlc_media_player_t *> g_players;

void playSilently(const char *why) {
    if (g_silent.exchange(true)) return;
    PLAT_LOG(plat::LogLevel::Info, "QV_CLIENT",
             QStringLiteral("no sound output (%1): media plays muted").arg(QLatin1String(why)));
    VlcLane::shared().async([] {
        for (libvlc_media_player_t *mp : g_players) libvlc_audio_output_set(mp, "adummy");
    });
}

// libVLC's own log lines (its threads), with every signature and token hidden.
void vlcLog(void *, int level, const libvlc_log_t *context, const char *fmt, va_list args) {
    if (level < LIBVLC_WARNING) return;
    const char *module = nullptr, *file = nullptr, *objectType = nullptr, *header = nullptr;
    unsigned line = 0;
    uintptr_t id = 0;
    libvlc_log_get_context(context, &module, &file, &line);
    libvlc_log_get_object(context, &objectType, &header, &id);
    char buf[1024];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    bool noSound = false;
    const auto said = logFilter().take(level, module, objectType, fmt, QString::fromUtf8(buf), &noSound);
    if (said) PLAT_LOG(said->level, "QV_CLIENT", said->text);
    if (noSound) playSilently("libVLC could open no audio output");
}

libvlc_instance_t *g_instance = nullptr;  // command thread only

libvlc_instance_t *instance() {  // command thread only
    if (g_instance) return g_instance;
    QStringList args = LibVlcPlayer::instanceArguments();
    if (!g_silent.load() && !LibVlcPlayer::machineMayHaveSound())
        playSilently("neither a sound device nor a sound server on this machine");
    // Silent from the start, no audio output is tried at all (each player's creation would try one).
    const bool outputNamed = std::any_of(
        args.cbegin(), args.cend(), [](const QString &a) { return a.startsWith(QLatin1String("--aout")); });
    if (g_silent.load() && !outputNamed) args << QStringLiteral("--aout=adummy");
    std::vector<QByteArray> bytes;
    for (const QString &a : args) bytes.push_back(a.toUtf8());
    std::vector<const char *> argv;
    for (const QByteArray &b : bytes) argv.push_back(b.constData());
    g_instance = libvlc_new(int(argv.size()), argv.data());
    if (!g_instance) QVB_LOG_ERROR("libvlc_new failed");
    if (g_instance) libvlc_log_set(g_instance, vlcLog, nullptr);
    return g_instance;
}

void post(const std::shared_ptr<LibVlcShared> &s, std::function<void(LibVlcPlayer &)> fn) {
    plat::MainQueue::post([s, fn = std::move(fn)] {
        if (s->owner) fn(*s->owner);
    });
}

// What libVLC's callbacks get as their opaque pointer: a strong reference, freed on the command thread
// once the player is released (after which no callback runs).
using Anchor = std::shared_ptr<LibVlcShared>;

}  // namespace

std::optional<LibVlcLog::Line> LibVlcLog::take(int level, const char *module, const char *objectType,
                                               const char *format, const QString &text, bool *noSound) {
    if (level < LIBVLC_WARNING) return std::nullopt;
    const QString object = QString::fromUtf8(objectType ? objectType : "");
    // No audio output module worked: libVLC plays on without sound (and tries again at the next block).
    const bool noOutput = format != nullptr && std::strcmp(format, "failed to create audio output") == 0;
    if (noOutput && noSound) *noSound = true;
    // Without an output the decoder's wait for its first played block ends this way (on a slow machine
    // before the player turned silent): the missing output again, not a fault of the media.
    const bool waitWithoutOutput =
        format != nullptr && std::strcmp(format, "buffer deadlock prevented") == 0 && m_outputFailed.load();
    if (noOutput) m_outputFailed = true;
    const QString mod = QString::fromUtf8(module ? module : "");
    const QString cause = mod + QChar(0x1f) + object + QChar(0x1f) + QString::fromUtf8(format ? format : "");
    {
        std::lock_guard lock(m_mu);
        if (m_said.contains(cause)) return std::nullopt;
        m_said.insert(cause);
    }
    // An audio output that fails stops nothing: playback goes on without sound, which is said once.
    const bool error =
        level >= LIBVLC_ERROR && object != QLatin1String("audio output") && !noOutput && !waitWithoutOutput;
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return Line{error ? plat::LogLevel::Error : plat::LogLevel::Info,
                QVRedactLogText(QStringLiteral("libvlc %1 %2: %3").arg(mod, object, flat.trimmed()))};
}

void LibVlcLog::newMedia() {
    std::lock_guard lock(m_mu);
    m_said.clear();
}

void LibVlcPlayer::setSoundOutputProbe(std::function<bool()> probe) {
    std::lock_guard lock(g_probeMu);
    g_probe = std::move(probe);
}

bool LibVlcPlayer::machineMayHaveSound() {
    {
        std::lock_guard lock(g_probeMu);
        if (g_probe) return g_probe();
    }
    // A playback device of the kernel's sound system, or a sound server's socket (PulseAudio, PipeWire).
    glob_t found{};
    const bool device = ::glob("/dev/snd/pcmC*D*p", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    if (device || QFileInfo::exists(QStringLiteral("/dev/dsp")) || qEnvironmentVariableIsSet("PULSE_SERVER"))
        return true;
    QStringList sockets{QStringLiteral("/run/pulse/native")};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        sockets << runtime + QStringLiteral("/pulse/native") << runtime + QStringLiteral("/pipewire-0");
    for (const QString &socket : sockets)
        if (QFileInfo::exists(socket)) return true;
    return false;
}

bool LibVlcPlayer::endWasCut(int64_t timeMs, int64_t lengthMs) {
    if (lengthMs <= 0) return false;  // a stream of unknown length ends where it ends
    const int64_t slack = std::max<int64_t>(5000, lengthMs / 100);  // estimated lengths (VBR) are rough
    if (timeMs >= lengthMs - slack) return false;
    QVB_LOG_ERROR(QStringLiteral("stream ended at %1 of %2 ms: taken as broken").arg(timeMs).arg(lengthMs));
    return true;
}

namespace {

void onEvent(const libvlc_event_t *e, void *opaque) {
    // Runs on a libVLC thread: record and post, never call back into libVLC here.
    const std::shared_ptr<LibVlcShared> s = *static_cast<Anchor *>(opaque);
    const uint64_t generation = s->generation.load();
    auto state = [&](MediaPlayerState st) {
        s->state = int(st);
        post(s, [s, st, generation](LibVlcPlayer &p) {
            if (generation == s->generation.load()) p.deliverState(st);
        });
    };
    switch (e->type) {
        case libvlc_MediaPlayerOpening:
            s->changingMedia = false;
            state(MediaPlayerState::Opening);
            break;
        case libvlc_MediaPlayerBuffering:
            if (e->u.media_player_buffering.new_cache < 100.0f &&
                s->state.load() != int(MediaPlayerState::Playing))
                state(MediaPlayerState::Buffering);
            break;
        case libvlc_MediaPlayerPlaying:
            state(MediaPlayerState::Playing);
            if (s->withVideo)  // the picture's own size, read off this thread
                VlcLane::shared().async([s] {
                    unsigned w = 0, h = 0;
                    if (s->mp && libvlc_video_get_size(s->mp, 0, &w, &h) == 0) {
                        s->visibleWidth = int(w);
                        s->visibleHeight = int(h);
                    }
                });
            break;
        case libvlc_MediaPlayerPaused:
            state(MediaPlayerState::Paused);
            break;
        case libvlc_MediaPlayerStopped:
            if (!s->changingMedia.load()) state(MediaPlayerState::Stopped);
            break;
        case libvlc_MediaPlayerEndReached:
            // libVLC ends a stream that breaks off as if it were whole: an end well short of the length is
            // a broken stream, shown as the error it is.
            state(LibVlcPlayer::endWasCut(s->time.load(), s->length.load()) ? MediaPlayerState::Error
                                                                            : MediaPlayerState::Ended);
            break;
        case libvlc_MediaPlayerEncounteredError:
            state(MediaPlayerState::Error);
            break;
        case libvlc_MediaPlayerTimeChanged: {
            const int64_t t = e->u.media_player_time_changed.new_time;
            s->time = t;
            post(s, [t](LibVlcPlayer &p) { p.deliverTime(t); });
            break;
        }
        case libvlc_MediaPlayerLengthChanged:
            s->length = e->u.media_player_length_changed.new_length;
            break;
        default:
            break;
    }
}

unsigned vmemFormat(void **opaque, char *chroma, unsigned *width, unsigned *height, unsigned *pitches,
                    unsigned *lines) {
    LibVlcShared &s = **static_cast<Anchor *>(*opaque);
    std::memcpy(chroma, "RV32", 4);
    std::lock_guard lock(s.frameMu);
    s.width = *width;
    s.height = *height;
    pitches[0] = *width * 4;
    lines[0] = *height;
    s.frame.assign(size_t(*width) * *height * 4, 0);
    return 1;
}
void *vmemLock(void *opaque, void **planes) {
    LibVlcShared &s = **static_cast<Anchor *>(opaque);
    s.frameMu.lock();
    planes[0] = s.frame.data();
    return nullptr;
}
void vmemUnlock(void *opaque, void *, void *const *) {
    (*static_cast<Anchor *>(opaque))->frameMu.unlock();
}
// Pictures are copied on the main thread, one post at a time: frames that come while one waits are dropped.
void vmemDisplay(void *opaque, void *) {
    const std::shared_ptr<LibVlcShared> s = *static_cast<Anchor *>(opaque);
    if (s->framePosted.exchange(true)) return;
    post(s, [](LibVlcPlayer &p) { p.deliverFrame(); });
}

const libvlc_event_type_t kEvents[] = {
    libvlc_MediaPlayerOpening,          libvlc_MediaPlayerBuffering,   libvlc_MediaPlayerPlaying,
    libvlc_MediaPlayerPaused,           libvlc_MediaPlayerStopped,     libvlc_MediaPlayerEndReached,
    libvlc_MediaPlayerEncounteredError, libvlc_MediaPlayerTimeChanged, libvlc_MediaPlayerLengthChanged};

// Command thread: stop and release, then free the callbacks' anchor.
void releasePlayer(Anchor *anchor) {
    LibVlcShared &s = **anchor;
    if (s.mp) {
        g_players.erase(s.mp);
        libvlc_media_player_stop(s.mp);
        libvlc_media_player_release(s.mp);
        s.mp = nullptr;
    }
    delete anchor;
}

}  // namespace

const char *mediaPlayerStateName(MediaPlayerState s) {
    switch (s) {
        case MediaPlayerState::Opening:
            return "Opening";
        case MediaPlayerState::Buffering:
            return "Buffering";
        case MediaPlayerState::Playing:
            return "Playing";
        case MediaPlayerState::Paused:
            return "Paused";
        case MediaPlayerState::Stopped:
            return "Stopped";
        case MediaPlayerState::Ended:
            return "Ended";
        case MediaPlayerState::Error:
            return "Error";
    }
    return "?";
}

void LibVlcPlayer::setInstanceArguments(const QStringList &args) {
    std::lock_guard lock(g_argsMu);
    g_args = args;
}

QStringList LibVlcPlayer::instanceArguments() {
    {
        std::lock_guard lock(g_argsMu);
        if (!g_args.isEmpty()) return g_args;
    }
    const QString env = qEnvironmentVariable("QV_VLC_ARGS");
    if (!env.trimmed().isEmpty()) return env.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return {QStringLiteral("--no-video-title-show"), QStringLiteral("--quiet")};
}

bool LibVlcPlayer::waitForIdle(int ms) {
    return VlcLane::shared().waitForIdle(ms);
}

bool LibVlcPlayer::shutdown(int ms) {
    // The players are released by then (libVLC ends their threads with them). The instance is kept, silent:
    // without a player it runs nothing, and releasing it unloads libVLC's modules, whose allocations for the
    // process's life (some codecs') would then read as leaks of a module no longer known.
    VlcLane::shared().async([] {
        if (!g_players.empty())
            QVB_LOG_ERROR(QString::fromLatin1("libvlc: %1 players still open at exit").arg(g_players.size()));
        if (g_instance) libvlc_log_unset(g_instance);
    });
    return VlcLane::shared().stop(ms);
}

void LibVlcPlayer::make(bool withVideo, QObject *context, std::function<void(MediaPlayerPtr)> done) {
    QPointer<QObject> guard(context);
    VlcLane::shared().async([withVideo, guard, done = std::move(done)]() mutable {
        auto s = std::make_shared<LibVlcShared>();
        s->withVideo = withVideo;
        libvlc_instance_t *inst = instance();
        s->mp = inst ? libvlc_media_player_new(inst) : nullptr;
        auto *anchor = new Anchor(s);
        s->anchor = anchor;
        if (s->mp) {
            g_players.insert(s->mp);
            if (g_silent.load()) libvlc_audio_output_set(s->mp, "adummy");
            libvlc_event_manager_t *em = libvlc_media_player_event_manager(s->mp);
            for (auto ev : kEvents) libvlc_event_attach(em, ev, onEvent, anchor);
            if (withVideo) {
                libvlc_video_set_callbacks(s->mp, vmemLock, vmemUnlock, vmemDisplay, anchor);
                libvlc_video_set_format_callbacks(s->mp, vmemFormat, nullptr);
            }
        }
        plat::MainQueue::post([s, guard, done = std::move(done)] {
            if (!guard || !done) {
                VlcLane::shared().async([a = s->anchor] { releasePlayer(a); });
                return;
            }
            done(MediaPlayerPtr(new LibVlcPlayer(s)));
        });
    });
}

LibVlcPlayer::LibVlcPlayer(std::shared_ptr<LibVlcShared> shared) : m_s(std::move(shared)) {
    m_s->owner = this;
}

LibVlcPlayer::~LibVlcPlayer() {
    m_s->owner = nullptr;  // posts still on their way find no player
    VlcLane::shared().async([a = m_s->anchor] { releasePlayer(a); });
}

void LibVlcPlayer::setMedia(const QUrl &url) {
    m_s->time = 0;
    m_s->length = 0;
    m_s->state = int(MediaPlayerState::Opening);
    m_s->changingMedia = true;
    ++m_s->generation;
    logFilter().newMedia();
    const QByteArray location =
        url.isLocalFile() ? QUrl::fromLocalFile(url.toLocalFile()).toEncoded() : url.toEncoded();
    VlcLane::shared().async([s = m_s, location] {
        if (!s->mp) return;
        libvlc_media_t *m = libvlc_media_new_location(instance(), location.constData());
        if (!m) return;
        libvlc_media_player_set_media(s->mp, m);
        libvlc_media_release(m);
    });
}

void LibVlcPlayer::play() {
    VlcLane::shared().async([s = m_s] {
        if (!s->mp) return;
        if (libvlc_media_player_play(s->mp) != 0) {
            s->state = int(MediaPlayerState::Error);
            post(s, [](LibVlcPlayer &p) { p.deliverState(MediaPlayerState::Error); });
        }
    });
}

void LibVlcPlayer::pause() {
    VlcLane::shared().async([s = m_s] {
        if (s->mp) libvlc_media_player_set_pause(s->mp, 1);
    });
}

void LibVlcPlayer::stop() {
    m_s->changingMedia = false;
    VlcLane::shared().async([s = m_s] {
        if (s->mp) libvlc_media_player_stop(s->mp);
    });
}

bool LibVlcPlayer::isPlaying() const {
    return m_s->state.load() == int(MediaPlayerState::Playing);
}

int64_t LibVlcPlayer::time() const {
    return m_s->time.load();
}

void LibVlcPlayer::setTime(int64_t ms) {
    m_s->time = ms;
    VlcLane::shared().async([s = m_s, ms] {
        if (s->mp) libvlc_media_player_set_time(s->mp, ms);
    });
}

int64_t LibVlcPlayer::length() const {
    return m_s->length.load();
}

int LibVlcPlayer::audioVolume() const {
    return m_s->volume.load();
}

void LibVlcPlayer::setAudioVolume(int volume) {
    m_s->volume = volume;
    VlcLane::shared().async([s = m_s, volume] {
        if (s->mp) libvlc_audio_set_volume(s->mp, volume);
    });
}

QSize LibVlcPlayer::videoSize() const {
    if (m_s->visibleWidth.load() > 0) return QSize(m_s->visibleWidth.load(), m_s->visibleHeight.load());
    std::lock_guard lock(m_s->frameMu);
    return QSize(int(m_s->width), int(m_s->height));
}

void LibVlcPlayer::setAudioPassthrough(bool on) {
    m_passthrough = on;
}

MediaPlayerState LibVlcPlayer::state() const {
    return MediaPlayerState(m_s->state.load());
}

void LibVlcPlayer::deliverState(MediaPlayerState s) {
    if (stateChanged) stateChanged(s);
}

void LibVlcPlayer::deliverTime(int64_t ms) {
    if (timeChanged) timeChanged(ms);
}

void LibVlcPlayer::deliverFrame() {
    // One copy of the visible picture, without the decoder's padding (a 1080p picture is 8 MB).
    QImage copy;
    {
        std::lock_guard lock(m_s->frameMu);
        const int w = int(m_s->width), h = int(m_s->height);
        const int vw = m_s->visibleWidth.load(), vh = m_s->visibleHeight.load();
        if (w && h && !m_s->frame.empty())
            copy = QImage(m_s->frame.data(), vw > 0 ? std::min(vw, w) : w, vh > 0 ? std::min(vh, h) : h,
                          w * 4, QImage::Format_RGB32)
                       .copy();
    }
    m_s->framePosted = false;
    if (!copy.isNull() && frameReady) frameReady(copy);
}

MediaPlayerMaker &currentMediaPlayerMaker() {
    static MediaPlayerMaker maker = LibVlcPlayer::make;
    return maker;
}

void setMediaPlayerMaker(MediaPlayerMaker maker) {
    currentMediaPlayerMaker() = maker ? std::move(maker) : MediaPlayerMaker(LibVlcPlayer::make);
}
