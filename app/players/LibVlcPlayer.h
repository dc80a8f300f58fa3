// The media player on libVLC. One libVLC instance per process, made off the main thread at the first open;
// every call that may block in libVLC (creation, media, play, stop, release) runs on one command thread of
// its own, in order, so neither the main thread nor a libVLC callback ever waits for libVLC. Pictures come
// by vmem as RV32 into memory, so playback needs no window system. Events reach the main thread by posts
// and are dropped once the player object is gone.
//
// libVLC's own messages reach the log from warnings up, each cause (its module and message form) once per
// media opened. Without a sound output every player plays into libVLC's silent output, said once: chosen
// before the first player when the machine has neither a sound device nor a sound server, else as soon as
// libVLC reports that it could open no audio output (it would otherwise try again, and log, for every block
// of sound).
#pragma once

#include <QSet>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Log.h"
#include "players/MediaPlayer.h"

struct LibVlcShared;

// What of libVLC's messages reaches the log (thread-safe: libVLC logs from its own threads).
class LibVlcLog final {
  public:
    struct Line {
        plat::LogLevel level;
        QString text;
    };
    // One message of libVLC's `level` (LIBVLC_WARNING, LIBVLC_ERROR...) from `module` on an object of
    // `objectType` ("decoder", "audio output"...), its format and its text: the line to log, if any.
    // `*noSound` becomes true when it says that no audio output could be opened.
    std::optional<Line> take(int level, const char *module, const char *objectType, const char *format,
                             const QString &text, bool *noSound);
    // A media was opened: its causes are said again.
    void newMedia();

  private:
    std::mutex m_mu;
    QSet<QString> m_said;
    std::atomic<bool> m_outputFailed{false};  // no audio output could be made (for the process's life)
};

class LibVlcPlayer final : public MediaPlayer {
  public:
    // The instance's arguments, read once at its creation: these, or QV_VLC_ARGS (blank-separated) when set,
    // else the defaults ("--no-video-title-show", "--quiet").
    static void setInstanceArguments(const QStringList &args);
    static QStringList instanceArguments();
    // Makes a player on the command thread; `done` runs on the main thread unless `context` died.
    static void make(bool withVideo, QObject *context, std::function<void(MediaPlayerPtr)> done);
    // Waits (tests, shutdown; never on the main thread's normal road) until every queued command has run.
    static bool waitForIdle(int ms);
    // At exit, once no player is left: runs the queued commands, silences libVLC's instance (kept, idle)
    // and joins the command thread; false when a command still runs after `ms`. A player made afterwards
    // starts the command thread again.
    static bool shutdown(int ms);

    // Whether an end at `timeMs` of a media `lengthMs` long is a stream that broke off rather than its end.
    static bool endWasCut(int64_t timeMs, int64_t lengthMs);
    // Whether the machine may have a sound output (a sound device node or a sound server's socket); asked
    // before the libVLC instance is made. Tests replace it (an empty function: back to the machine's).
    static void setSoundOutputProbe(std::function<bool()> probe);
    static bool machineMayHaveSound();

    ~LibVlcPlayer() override;
    void setMedia(const QUrl &url) override;
    void play() override;
    void pause() override;
    void stop() override;
    bool isPlaying() const override;
    int64_t time() const override;
    void setTime(int64_t ms) override;
    int64_t length() const override;
    int audioVolume() const override;
    void setAudioVolume(int volume) override;
    QSize videoSize() const override;
    // libVLC 3 has no per-player passthrough switch: recorded only.
    void setAudioPassthrough(bool on) override;
    MediaPlayerState state() const override;

    // Main thread, from the posts.
    void deliverState(MediaPlayerState s);
    void deliverTime(int64_t ms);
    void deliverFrame();

  private:
    explicit LibVlcPlayer(std::shared_ptr<LibVlcShared> shared);
    std::shared_ptr<LibVlcShared> m_s;
    bool m_passthrough = false;
};
