/*
 * Builds movie and music windows in fixed states, without real media or a sound device. Each
 * builder first installs a fake player maker and a canned volume backend, then creates the window,
 * then drives the newest fake through g_last as if media were playing. The subtitle states build
 * on the playing movie and add a canned subtitle source. The maker is reset once a window is set
 * up, but the canned volume backend stays installed.
 */
#include "players/PlayerGallery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "platform/Defaults.h"
#include "platform/Scheduler.h"
#include "players/FakeMediaPlayer.h"
#include "players/ZRListenMouseView.h"
#include "players/ZRMoviePlayerController.h"
#include "players/ZRMusicController.h"
#include "players/ZRPlayerBars.h"
#include "players/ZRSubtitleBar.h"
#include "players/ZRVideoView.h"
#include "players/ZRVolumeControl.h"
#include "tools/QVPrivateTools.h"

namespace {

// A canned picture: a sky over hills with a sun.
QImage cannedFrame() {
    // The same size as the video size movieWindow reports. A new QImage holds undefined pixels, so
    // the sky is filled over the whole picture before anything else is drawn.
    QImage img(1280, 720, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient sky(0, 0, 0, 720);
    sky.setColorAt(0, QColor(40, 90, 160));
    sky.setColorAt(1, QColor(250, 190, 120));
    p.fillRect(img.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 230, 150));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(900, 300), 90, 90);
    p.setBrush(QColor(40, 70, 50));
    // The curve runs from the bottom left corner to the right edge at y 480; the line down and the
    // closing edge turn it into a filled area reaching the bottom of the picture.
    QPainterPath hills;
    hills.moveTo(0, 720);
    hills.cubicTo(300, 420, 600, 640, 1280, 480);
    hills.lineTo(1280, 720);
    hills.closeSubpath();
    p.drawPath(hills);
    return img;
}

// The path is made up from the name. The callers pass type 2 for the movie and 3 for the songs.
ZRFileModelPtr model(const QString &name, int64_t type) {
    auto m = std::make_shared<ZRFileModel>();
    m->name = name;
    m->fileType = type;
    m->path = QStringLiteral("/canned/") + name;
    return m;
}

// Players made while a gallery state is built are fakes; the latest is reachable here.
FakeMediaPlayer *g_last = nullptr;
// A sound output at 60 %, or none (no sound server): the volume slider shows what the state says, whatever
// the machine that draws it has.
class CannedOutput final : public ZRVolumeBackend {
  public:
    // When false, the device id becomes 0 and stands for no output; the other answers stay the
    // same.
    bool present = true;
    uint32_t defaultOutputDevice() override { return present ? 1 : 0; }
    bool hasMute(uint32_t) override { return true; }
    bool muteSettable(uint32_t) override { return true; }
    std::optional<bool> mute(uint32_t) override { return false; }
    // Reports success but stores nothing, as setVolume does, so a volume change made in a gallery
    // window never alters the 0.6 and unmuted state read back.
    bool setMute(uint32_t, bool) override { return true; }
    bool hasVolume(uint32_t) override { return true; }
    bool volumeSettable(uint32_t) override { return true; }
    std::optional<float> volume(uint32_t) override { return 0.6f; }
    bool setVolume(uint32_t, float) override { return true; }
};

// Allocated once and never deleted, because ZRVolumeControl is handed its address and may still
// use it during shutdown.
CannedOutput &cannedOutput() {
    static auto *const o = new CannedOutput;  // the gallery's for its whole run
    return *o;
}

// Must run before the window is built. The maker ignores the video flag and the context and calls
// `done` before it returns, so a player requested in a window's constructor already exists when
// the constructor ends.
void useFakes(bool sound = true) {
    cannedOutput().present = sound;
    ZRVolumeControl::setBackend(&cannedOutput());
    setMediaPlayerMaker([](bool, QObject *, std::function<void(MediaPlayerPtr)> done) {
        auto p = std::make_unique<FakeMediaPlayer>();
        // Taken before the move, which empties `p`. The pointer does not own the fake, so it is
        // good only while the window's player lives.
        g_last = p.get();
        done(std::move(p));
    });
}

// Answers within the request itself, always with the same three files: index 0 is a short English
// cue, 1 a Chinese one, 2 a long cue with two lines. All of them run from 40 to 45 seconds, around
// the 42 second position the movie is set to.
struct CannedSubtitles final : ZRMoviePlayerDelegate {
    void moviePlayerRequestSubtitleWithModel(const ZRFileModelPtr &, ZRSubtitleCompleteBlock done) override {
        auto srt = [](const QString &name, const QString &text) {
            auto m = std::make_shared<ZRSubtitleModel>();
            m->name = name;
            m->subtitleStr = text;
            return m;
        };
        done(true,
             {srt(QStringLiteral("Mountain Trip.en.srt"),
                  QStringLiteral("1\n00:00:40,000 --> 00:00:45,000\nThe sun sets behind the hills.\n\n")),
              srt(QStringLiteral("Mountain Trip.zh.srt"),
                  QString::fromUtf8("1\n00:00:40,000 --> 00:00:45,000\n太阳在山后落下。\n\n")),
              srt(QStringLiteral("Mountain Trip.long.srt"),
                  QString::fromUtf8(
                      "1\n00:00:40,000 --> 00:00:45,000\nÉvening light: the sun sets behind the "
                      "hills, and the valley below goes quiet.\n— Not yet, we keep going!\n\n"))});
    }
};

ZRMoviePlayerWindow *movieWindow(MediaPlayerState state) {
    useFakes();
    auto *w = new ZRMoviePlayerWindow({model(QStringLiteral("Mountain Trip (2019) 1080p.mkv"), 2)}, 0);
    w->resize(960, 600);
    ZRMoviePlayerController *c = w->controller();
    // Read only after the window is built, since its construction is what puts the new fake into
    // g_last.
    FakeMediaPlayer *p = g_last;
    p->setVideoSize(QSize(1280, 720));
    // 2 h 5 min, which is 7,500,000 ms.
    p->setLength(2 * 3600 * 1000 + 5 * 60 * 1000);
    // Every state passes through Playing with a time and a picture first, so paused, ended and
    // error are shown as reached from a running movie.
    p->report(MediaPlayerState::Playing);
    p->reportTime(42 * 1000);
    if (p->frameReady) p->frameReady(cannedFrame());
    c->playControlBar()->setVolumeProgress(0.6);
    if (state == MediaPlayerState::Paused) {
        // The controller changes its own state first, then the player's report follows.
        c->changePlayerStat();
        p->report(MediaPlayerState::Paused);
    }
    if (state == MediaPlayerState::Ended) p->report(MediaPlayerState::Ended);
    if (state == MediaPlayerState::Error) {
        p->report(MediaPlayerState::Error);
        // What the file views show on the playback error.
        auto *msg = new QLabel(QVPrivateTools::localizedOrKey(QStringLiteral("QV_Video_Remind_Failed")), c);
        msg->setObjectName(QStringLiteral("errorMessage"));
        msg->setAlignment(Qt::AlignCenter);
        msg->setStyleSheet(
            QStringLiteral("background: rgba(0,0,0,170); color: white; border-radius: 6px;"
                           "padding: 10px 18px;"));
        // The label needs its final size before it is centred in the 960 by 600 window: at 200
        // wide, its x is 380.
        msg->adjustSize();
        msg->move((960 - msg->width()) / 2, (600 - msg->height()) / 2);
    }
    // An empty maker brings libVLC back for players made later; the window keeps the fake it
    // already has.
    setMediaPlayerMaker(nullptr);
    return w;
}

// A cue over the canned frame: `file` of the canned subtitles, at `location`, with the panel shown or not.
ZRMoviePlayerWindow *subtitleWindow(int64_t location, int file = 0, bool panel = true, int fontSize = 25) {
    // Static, so the source outlives the windows that were given it as delegate. It is set before
    // the subtitle action below, so that it is in place when subtitles are asked for.
    static CannedSubtitles source;
    auto *w = movieWindow(MediaPlayerState::Playing);
    ZRMoviePlayerController *c = w->controller();
    c->setMyDelegate(&source);
    c->playControlBar()->subTitleOrPlayTypeAction();
    ZRSubtitleBar *bar = c->subtitleBar();
    bar->switchBtn()->click();
    // `file` picks the button by position, so it has to match an entry of the canned list, 0 to 2.
    bar->sutitleBtns().value(file)->click();
    bar->fontSlider()->setValue(fontSize);
    if (!panel) bar->hiddenWithAnimation(false);
    QElapsedTimer t;
    t.start();
    // Events are processed here so that the parse result can arrive while this function waits.
    // After 5 seconds it goes on without one, so a failed parse cannot hang the gallery.
    while (!bar->hasParseResult() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    bar->setSubTitleLocationIndex(location);
    // Once shown at its size: the bars, and the cue placed on the picture.
    plat::Scheduler::current()
        .after(200, c,
               [c, bar] {
                   c->listenMouseView()->showBarCallback();
                   // In seconds, unlike the milliseconds given to the fake; 42 lies inside the 40
                   // to 45 second cue.
                   bar->playTimeChangeWithTime(42);
               })
        .detach();
    return w;
}

ZRMusicWindow *musicWindow(int64_t mode, bool sound = true) {
    {
        // The mode is stored before the window is created, so it is already there when the player
        // looks it up. It goes into the standard defaults and remains there afterwards.
        auto s = plat::Defaults::standard();
        s->setValue(QStringLiteral("musicPlayModel"), qlonglong(mode));
        s->sync();
    }
    useFakes(sound);
    auto *w = new ZRMusicWindow(
        {model(QStringLiteral("Evening Song.flac"), 3), model(QStringLiteral("b.mp3"), 3)}, 0);
    FakeMediaPlayer *p = g_last;
    // 4:12, or 252,000 ms; the position of 83 seconds below is 1:23, about a third of the way.
    p->setLength(4 * 60 * 1000 + 12 * 1000);
    p->report(MediaPlayerState::Playing);
    p->reportTime(83 * 1000);
    // Asks the volume control rather than using a fixed 0.6, so the state without an output shows
    // what the control gives for a missing device.
    w->controller()->playControlBar()->setVolumeProgress(ZRVolumeControl::settableVolume());
    setMediaPlayerMaker(nullptr);
    return w;
}

}  // namespace

// Only registers the builders: a window, and the fakes behind it, come into being when an entry is
// called. The frame states hide the panel, and two of them use the long cue at size 30 to show
// wrapping at the top and at the bottom.
void addPlayerGalleryStates(QMap<QString, std::function<QWidget *()>> &m) {
    m["player-movie-playing"] = [] { return movieWindow(MediaPlayerState::Playing); };
    m["player-movie-paused"] = [] { return movieWindow(MediaPlayerState::Paused); };
    m["player-movie-ended"] = [] { return movieWindow(MediaPlayerState::Ended); };
    m["player-movie-error"] = [] { return movieWindow(MediaPlayerState::Error); };
    m["player-subtitles-top"] = [] { return subtitleWindow(0); };
    m["player-subtitles-bottom"] = [] { return subtitleWindow(1); };
    m["player-subtitles-frame-top"] = [] { return subtitleWindow(0, 2, false, 30); };
    m["player-subtitles-frame-bottom"] = [] { return subtitleWindow(1, 2, false, 30); };
    m["player-subtitles-frame-cjk"] = [] { return subtitleWindow(0, 1, false, 25); };
    m["player-music-loop"] = [] { return musicWindow(0); };
    m["player-music-repeat-one"] = [] { return musicWindow(1); };
    m["player-music-random"] = [] { return musicWindow(2); };
    m["player-music-no-sound-output"] = [] { return musicWindow(0, false); };
}
