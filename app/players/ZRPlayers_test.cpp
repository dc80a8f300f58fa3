/*
 * Drives the movie and music players, their windows and their keys with fake media players, so no
 * real media is opened. A fixture installs a maker of fakes, play() obtains a player from it, and
 * the test then reports states to that player and checks its recorded calls, the notifications and
 * the bars. The volume tests likewise put in their own sound backend. Maker, backend and stored
 * play mode are shared by the whole process, so a test that changes one has to leave it fit for
 * the next.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QSettings>
#include <QTest>

#include "appkit/Animations.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "platform/WorkPool.h"
#include "players/FakeMediaPlayer.h"
#include "players/PlayerNotifications.h"
#include "players/ZRListenMouseView.h"
#include "players/ZRMoviePlayerController.h"
#include "players/ZRMusicController.h"
#include "players/ZRPlayerBars.h"
#include "players/ZRSubtitleBar.h"
#include "players/ZRVideoView.h"
#include "players/ZRVolumeControl.h"

namespace {

// Hands out fake players and keeps the last one.
struct FakeMaker {
    // Not owned: the player belongs to whoever received it, so this pointer dangles once that
    // player is released, until another is made.
    FakeMediaPlayer *last = nullptr;
    int made = 0;
    FakeMaker() {
        // The maker answers within the call, so the fake is in place as soon as play() returns. It
        // captures this object, which is why the destructor takes the maker away again.
        setMediaPlayerMaker([this](bool, QObject *, std::function<void(MediaPlayerPtr)> done) {
            auto p = std::make_unique<FakeMediaPlayer>();
            // Taken before the move below, which leaves p empty.
            last = p.get();
            ++made;
            done(std::move(p));
        });
    }
    // The players dropped by the windows made after it are released on the main queue: let that run.
    ~FakeMaker() {
        // The second pass gives work posted during the first one its turn.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        setMediaPlayerMaker(nullptr);
    }
};

// Keeps the names in the order they arrived, so a test can check which notification came last and
// how often one came, not only that it came.
struct Recorder {
    QStringList names;
    // Holds the details of the latest begin notification only; an earlier one is overwritten.
    QVariantMap lastBeginInfo;
    std::vector<plat::ObserverToken> tokens;
    QObject context;
    Recorder() {
        for (const char *n :
             {kNotif_MediaPlayerBegin, kNotif_MediaPlayerEnd, kNotif_ZRMPMoviePlaybackErrorNotification,
              kNotif_ZRMPMoviePlaybackEndedNotification, kNotif_ZRMoviePlayerDidCloseNotification,
              kNotif_ZRMusicPlaybackErrorNotification, kNotif_ZRMusicPlaybackEndedNotification,
              kNotif_ZRMusicPlayerDidCloseNotification})
            tokens.push_back(plat::NotificationCenter::defaultCenter().addObserver(
                QString::fromLatin1(n), &context, [this](const plat::Notification &note) {
                    names << note.name;
                    if (note.name == QLatin1String(kNotif_MediaPlayerBegin)) lastBeginInfo = note.userInfo;
                }));
    }
};

// Without a path the entry gets a local address whose query holds KID and ssig, so that a test can
// check that neither turns up in a notification's name.
ZRFileModelPtr entry(const QString &name, int64_t type, const QString &path = {}) {
    auto m = std::make_shared<ZRFileModel>();
    m->name = name;
    m->fileType = type;
    m->path = path.isEmpty()
                  ? QStringLiteral("http://127.0.0.2/5/dir/") + name + QStringLiteral("?KID=k&ssig=s")
                  : path;
    return m;
}

// Lets the posted releases of dropped players run.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The member order matters. The maker and the recorder exist before the controller, so they catch
// what play() does in the constructor, and they are destroyed after it, so the maker's destructor
// can still run the releases the controller posted.
struct Movie {
    FakeMaker maker;
    Recorder rec;
    ZRMoviePlayerController c;
    Movie(QList<ZRFileModelPtr> list = {entry(QStringLiteral("clip.mp4"), 2)}) {
        // With animations off, a bar's hidden state can be checked right after the call that
        // changes it.
        appkit::Animations::setEnabled(false);
        c.resize(960, 600);
        c.setPlayMoives(list);
        c.setMovieIndex(0);
        c.play();
    }
    // Valid only while the latest fake lives. For a refused entry no fake is made and the pointer
    // is null; after a replay this is the new player.
    FakeMediaPlayer &p() { return *maker.last; }
    void playing() { p().report(MediaPlayerState::Playing); }
};

// What the program's test driver reads off the picture: whether a frame came, its size and the count.
TEST(ZRVideoViewText, SaysWhetherAndWhatPictureIsShown) {
    ZRVideoView view;
    EXPECT_EQ(view.property("text").toString(), QStringLiteral("no picture"));
    QImage frame(320, 240, QImage::Format_RGB32);
    frame.fill(Qt::blue);
    view.setFrame(frame);
    // The same frame is given twice on purpose: the text counts deliveries, not different
    // pictures.
    view.setFrame(frame);
    EXPECT_EQ(view.property("text").toString(), QStringLiteral("picture 320 x 240, 2 frames"));
}

TEST(ZRMoviePlayer, PlayBeginsWithTheFileNameAndShowsTheTitle) {
    Movie m;
    ASSERT_EQ(m.maker.made, 1);
    EXPECT_TRUE(m.p().calls.contains(QStringLiteral("play")));
    EXPECT_EQ(m.rec.lastBeginInfo.value(kMediaPlayerFilenameKey).toString(), QStringLiteral("clip.mp4"));
    // Loading lasts from play() until the player reports that it is playing; creating the player
    // does not end it.
    EXPECT_TRUE(m.c.isLoading());
    m.playing();
    EXPECT_FALSE(m.c.isLoading());
    EXPECT_EQ(m.c.playTitleBar()->titleStr(), QStringLiteral("clip.mp4"));
    EXPECT_EQ(m.p().audioVolume(), 100);
    for (const QString &n : m.rec.names) EXPECT_FALSE(n.contains("KID=") || n.contains("ssig="));
}

TEST(ZRMoviePlayer, NothingActsWhileLoading) {
    Movie m;
    m.p().setState(MediaPlayerState::Opening);
    // Two keys and the bar's button are tried, and neither a pause nor a seek may reach the
    // player. Key 49 is the one that pauses in the next test.
    m.c.listenedKeyDownEvent(49);
    m.c.listenedKeyDownEvent(124);
    m.c.playControlBar()->playOrPauseAction();
    EXPECT_FALSE(m.p().calls.contains(QStringLiteral("pause")));
    EXPECT_EQ(m.p().calls.filter(QStringLiteral("setTime")).size(), 0);
}

TEST(ZRMoviePlayer, PausesNeverEndTheMovie) {
    Movie m;
    m.playing();
    m.c.listenedKeyDownEvent(49);  // the user's pause
    EXPECT_TRUE(m.p().calls.contains(QStringLiteral("pause")));
    m.p().report(MediaPlayerState::Paused);
    EXPECT_TRUE(m.c.player());
    m.p().report(MediaPlayerState::Playing);
    m.p().report(MediaPlayerState::Paused);  // a pause nobody asked for: still only a pause
    EXPECT_TRUE(m.c.player());
    EXPECT_FALSE(m.c.endPictureShown());
    EXPECT_FALSE(m.rec.names.contains(kNotif_ZRMPMoviePlaybackEndedNotification));
}

TEST(ZRMoviePlayer, Seeks) {
    struct Case {
        const char *what;
        // Times are in milliseconds and a step is 5000. Back from 3000 would be -2000 and stops at
        // 0. Forward from 10000 in a film of 12000 would pass the end and goes to 12000 - 3000 =
        // 9000, which here is even earlier than the present position. The slider's release gives
        // 0.999 * 7200000 = 7192800.
        int64_t now, length;
        std::function<void(ZRMoviePlayerController &)> act;
        int64_t want;
    } cases[] = {
        {"back at 3000", 3000, 60000, [](auto &c) { c.seekBack(); }, 0},
        {"back at 12000", 12000, 60000, [](auto &c) { c.seekBack(); }, 7000},
        {"forward near the end", 10000, 12000, [](auto &c) { c.seekForward(); }, 9000},
        {"forward", 2000, 60000, [](auto &c) { c.seekForward(); }, 7000},
        {"release at 0.999 of two hours", 0, 7200000,
         [](auto &c) { c.playControlBar()->progressChangedBlock(0.999); }, 7192800},
    };
    for (const auto &cs : cases) {
        // A new fixture for each case, so that a call recorded in one cannot satisfy another.
        Movie m;
        m.playing();
        m.p().setCurrentTime(cs.now);
        m.p().setLength(cs.length);
        m.p().setState(MediaPlayerState::Paused);
        cs.act(m.c);
        EXPECT_TRUE(m.p().calls.contains(QStringLiteral("setTime %1").arg(cs.want))) << cs.what;
        EXPECT_EQ(m.p().calls.last(), QStringLiteral("play")) << cs.what;  // a seek while paused plays
    }
}

TEST(ZRMoviePlayer, EndShowsTheEndPictureAndDropsThePlayer) {
    Movie m;
    m.playing();
    m.p().report(MediaPlayerState::Ended);
    EXPECT_FALSE(m.c.player());
    EXPECT_TRUE(m.c.endPictureShown());
    EXPECT_TRUE(m.c.playTitleBar()->isHidden_());
    EXPECT_TRUE(m.c.playControlBar()->isHidden_());
    EXPECT_TRUE(m.rec.names.contains(kNotif_ZRMPMoviePlaybackEndedNotification));
    // The order is part of the check: the general end notification follows the movie's own ended
    // notification.
    EXPECT_EQ(m.rec.names.last(), QString::fromLatin1(kNotif_MediaPlayerEnd));
    m.c.listenedKeyDownEvent(49);  // no player: nothing
    // Lets the posted release of the dropped player run before the window closes.
    settle();
    // Closing after the end reports the close at once.
    m.c.windowWillClose();
    EXPECT_EQ(m.rec.names.last(), QString::fromLatin1(kNotif_ZRMoviePlayerDidCloseNotification));
}

// The end picture's play symbol does what it shows: a click plays the same movie again, from its start, in a
// new player; playing hides the picture and the symbol.
TEST(ZRMoviePlayer, TheEndPicturesPlaySymbolPlaysTheMovieAgain) {
    Movie m;
    // isVisible() is true only if the parents are shown too, so without this the button could
    // never pass the checks below.
    m.c.show();
    m.playing();
    // Copied out now because the first player will be gone when the second one's calls are
    // compared with it. The equality below then means the same media, opened once.
    const QStringList opened = m.p().calls.filter(QStringLiteral("setMedia"));
    ASSERT_EQ(opened.size(), 1);
    m.p().report(MediaPlayerState::Ended);
    settle();
    ASSERT_TRUE(m.c.endPictureShown());
    ASSERT_NE(m.c.replayButton(), nullptr);
    ASSERT_TRUE(m.c.replayButton()->isVisible());
    EXPECT_FALSE(m.c.replayButton()->toolTip().isEmpty());
    QTest::mouseClick(m.c.replayButton(), Qt::LeftButton);
    // The end dropped the first player, so playing again has to ask the maker for a second.
    ASSERT_EQ(m.maker.made, 2);
    EXPECT_EQ(m.p().calls.filter(QStringLiteral("setMedia")), opened);
    EXPECT_TRUE(m.p().calls.contains(QStringLiteral("play")));
    EXPECT_TRUE(m.p().calls.filter(QStringLiteral("setTime")).isEmpty());  // from the start
    EXPECT_FALSE(m.c.endPictureShown());
    EXPECT_FALSE(m.c.replayButton()->isVisible());
    m.playing();
    EXPECT_TRUE(m.c.player());
    EXPECT_FALSE(m.c.endPictureShown());
    settle();
}

TEST(ZRMoviePlayer, ErrorReportsAndDropsThePlayer) {
    Movie m;
    // Reported without any Playing before it: a movie that fails while opening takes this path.
    m.p().report(MediaPlayerState::Error);
    EXPECT_FALSE(m.c.player());
    EXPECT_TRUE(m.rec.names.contains(kNotif_ZRMPMoviePlaybackErrorNotification));
    // The mouse monitor has to go together with the player.
    EXPECT_FALSE(m.c.listenMouseView()->hasMonitor());
    settle();
}

// The bars hid while the movie played; then it fails: they come back with the failure's words and stay, the
// next tick of the bars' clock however late.
TEST(ZRMoviePlayer, AFailureBringsTheBarsBackAndTheyStay) {
    // Declared before the fixture so that the fake clock is in place when the controller is built
    // and outlasts it.
    plat::FakeScheduler clock;
    Movie m;
    m.playing();
    // With no mouse movement, 3000 on the clock is enough for the bars to hide.
    clock.advance(3000);
    ASSERT_TRUE(m.c.playControlBar()->isHidden_());
    m.p().report(MediaPlayerState::Error);
    EXPECT_FALSE(m.c.playControlBar()->isHidden_());
    // Runs the clock well past the time that hid the bars before; after a failure it must not hide
    // them again.
    clock.advance(5000);
    EXPECT_FALSE(m.c.playControlBar()->isHidden_());
    EXPECT_FALSE(m.c.playTitleBar()->isHidden_());
    EXPECT_EQ(m.c.playTitleBar()->titleStr(), QStringLiteral("Something went wrong"));
    settle();
}

TEST(ZRMoviePlayer, NonMovieEntryIsRefusedUnopened) {
    Movie m({entry(QStringLiteral("song.mp3"), 3)});
    // The refusal happens inside the fixture's constructor, before any player is asked for.
    EXPECT_EQ(m.maker.made, 0);
    EXPECT_TRUE(m.rec.names.contains(kNotif_ZRMPMoviePlaybackErrorNotification));
}

TEST(ZRMoviePlayer, SecondMovieReusesThePlayerAndCloseReportsAfterTheStop) {
    Movie m;
    m.playing();
    m.c.setPlayMoives({entry(QStringLiteral("two.mkv"), 0)});
    m.c.setMovieIndex(0);
    m.c.play();
    // The count stays at 1 because the running player is handed the new media instead of being
    // replaced.
    EXPECT_EQ(m.maker.made, 1);
    EXPECT_TRUE(m.p().media.toString().contains(QStringLiteral("two.mkv")));
    m.playing();
    // Closing takes two steps when there is a player: it is told to stop, and the close is
    // announced only when it reports Stopped, and then exactly once.
    m.c.windowWillClose();
    EXPECT_TRUE(m.p().calls.contains(QStringLiteral("stop")));
    EXPECT_FALSE(m.rec.names.contains(kNotif_ZRMoviePlayerDidCloseNotification));
    m.p().report(MediaPlayerState::Stopped);
    EXPECT_EQ(m.rec.names.count(kNotif_ZRMoviePlayerDidCloseNotification), 1);
    EXPECT_FALSE(m.c.player());
    settle();
}

// An output whose volume and mute can both be set. It keeps exactly what it is given, so the tests
// preset and read its fields directly.
class StepVolume final : public ZRVolumeBackend {
  public:
    float vol = 0.5f;
    bool muted = false;
    uint32_t defaultOutputDevice() override { return 1; }
    bool hasMute(uint32_t) override { return true; }
    bool muteSettable(uint32_t) override { return true; }
    std::optional<bool> mute(uint32_t) override { return muted; }
    bool setMute(uint32_t, bool on) override {
        muted = on;
        return true;
    }
    bool hasVolume(uint32_t) override { return true; }
    bool volumeSettable(uint32_t) override { return true; }
    std::optional<float> volume(uint32_t) override { return vol; }
    bool setVolume(uint32_t, float v) override {
        vol = v;
        return true;
    }
};

TEST(ZRMoviePlayer, VolumeKeys) {
    StepVolume backend;
    // The backend is a local object, so it is withdrawn again before the test ends.
    ZRVolumeControl::setBackend(&backend);
    Movie m;
    struct Case {
        // A key moves the volume by 0.05 within limits: 0.03 down would be -0.02 and stops at
        // 0.01, not at silence; 0.98 up would be 1.03 and stops at 1.0.
        float before;
        uint16_t key;
        float after;
    } cases[] = {{0.03f, 125, 0.01f}, {0.98f, 126, 1.0f}, {0.5f, 126, 0.55f}, {0.5f, 125, 0.45f}};
    for (const auto &c : cases) {
        backend.vol = c.before;
        m.c.listenedKeyDownEvent(c.key);
        EXPECT_NEAR(backend.vol, c.after, 1e-6) << c.before;
        // The slider shows whole percents. Rounding keeps a float just under a whole number from
        // losing one.
        EXPECT_EQ(m.c.playControlBar()->volumeProgressView->value(), int(std::lround(c.after * 100)));
    }
    ZRVolumeControl::setBackend(nullptr);
}

// Without a sound server there is no volume to set: the slider is off and says so, rather than standing at
// its left end; once an output answers, it shows and sets that output's volume.
TEST(ZRMoviePlayer, TheVolumeSliderSaysWhenThereIsNoOutput) {
    // Answers as a machine without sound does: device 0, nothing settable, and no value rather
    // than a zero.
    class NoOutput final : public ZRVolumeBackend {
      public:
        uint32_t defaultOutputDevice() override { return 0; }
        bool hasMute(uint32_t) override { return false; }
        bool muteSettable(uint32_t) override { return false; }
        std::optional<bool> mute(uint32_t) override { return std::nullopt; }
        bool setMute(uint32_t, bool) override { return false; }
        bool hasVolume(uint32_t) override { return false; }
        bool volumeSettable(uint32_t) override { return false; }
        std::optional<float> volume(uint32_t) override { return std::nullopt; }
        bool setVolume(uint32_t, float) override { return false; }
    } none;
    ZRVolumeControl::setBackend(&none);
    {
        Movie m;
        ZRPlayerControlBar *bar = m.c.playControlBar();
        EXPECT_FALSE(bar->volumeProgressView->isEnabled());
        EXPECT_EQ(bar->volumeProgressView->toolTip(), "No sound output: the volume cannot be set here.");
        StepVolume output;
        output.vol = 0.7f;
        ZRVolumeControl::setBackend(&output);
        // A single key press is enough for the bar to notice the new output: the slider is
        // enabled, loses its hint and shows 0.7 + 0.05 as 75.
        m.c.listenedKeyDownEvent(126);  // up
        EXPECT_TRUE(bar->volumeProgressView->isEnabled());
        EXPECT_TRUE(bar->volumeProgressView->toolTip().isEmpty());
        EXPECT_EQ(bar->volumeProgressView->value(), 75);
    }
    ZRVolumeControl::setBackend(nullptr);
    settle();
}

// A player window driven by keys alone, each key's effect seen at once: the players' own keys, the system's
// volume keys (not left to the once-a-second refresh) and Esc.
void storeMode(int64_t mode);

// The effect is checked straight after the key, without waiting, so anything that came only with a
// later refresh would fail. The text names the step in the failure message.
struct KeyStep {
    const char *what;
    Qt::Key key;
    std::function<bool()> effect;
};

// The steps run in order on one window and each starts from the state the last one left. A failed
// ASSERT here leaves only this function; the calling test goes on to its last lines.
void runKeySteps(QWidget &window, QWidget *target, const std::vector<KeyStep> &steps) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const KeyStep &st : steps) {
        QTest::keyClick(target, st.key);
        EXPECT_TRUE(st.effect()) << st.what;
    }
}

TEST(PlayerKeys, MovieWindow) {
    StepVolume backend;
    ZRVolumeControl::setBackend(&backend);
    FakeMaker maker;
    ZRMoviePlayerWindow w({entry(QStringLiteral("Trip.mkv"), 2)}, 0);
    // The window's constructor already starts playing, so the fake exists by now.
    FakeMediaPlayer &p = *maker.last;
    p.report(MediaPlayerState::Playing);
    p.setLength(60000);
    p.setCurrentTime(20000);
    EXPECT_EQ(w.windowTitle(), "Trip.mkv");
    auto *slider = w.controller()->playControlBar()->volumeProgressView;
    // The keys go to the control bar, a child widget, so the window must handle them wherever the
    // focus is. The first step rules out a key handled twice, which would pause and then play.
    // After that the position runs 20000, 25000, 20000 and the volume 50, 55, 60, 55; mute
    // silences the player but leaves the stored volume alone, so the slider returns to 55.
    runKeySteps(w, w.controller()->playControlBar(),
                {{"space pauses, once", Qt::Key_Space,
                  [&] { return p.calls.count("pause") == 1 && !p.calls.endsWith("play"); }},
                 {"right seeks on", Qt::Key_Right, [&] { return p.calls.contains("setTime 25000"); }},
                 {"left seeks back", Qt::Key_Left, [&] { return p.calls.contains("setTime 20000"); }},
                 {"up raises the volume", Qt::Key_Up,
                  [&] { return std::abs(backend.vol - 0.55f) < 1e-6 && slider->value() == 55; }},
                 {"the volume-up key, at once", Qt::Key_VolumeUp,
                  [&] { return std::abs(backend.vol - 0.6f) < 1e-6 && slider->value() == 60; }},
                 {"the volume-down key, at once", Qt::Key_VolumeDown,
                  [&] { return std::abs(backend.vol - 0.55f) < 1e-6 && slider->value() == 55; }},
                 {"the mute key silences the movie at once", Qt::Key_VolumeMute,
                  [&] { return backend.muted && p.audioVolume() == 0; }},
                 {"the mute key again", Qt::Key_VolumeMute,
                  [&] { return !backend.muted && p.audioVolume() == 100 && slider->value() == 55; }},
                 {"Esc closes", Qt::Key_Escape, [&] { return !w.isVisible(); }}});
    ZRVolumeControl::setBackend(nullptr);
    settle();
}

TEST(PlayerKeys, MusicWindow) {
    // Stored before the window is built, because the window reads the mode: the right key is
    // expected to go from track 0 to track 1, which mode 0 does and mode 1 would not.
    storeMode(0);
    StepVolume backend;
    ZRVolumeControl::setBackend(&backend);
    FakeMaker maker;
    ZRMusicWindow w({entry("a.mp3", 3), entry("b.wav", 3), entry("c.flac", 3)}, 0);
    FakeMediaPlayer &p = *maker.last;
    p.report(MediaPlayerState::Playing);
    EXPECT_EQ(w.windowTitle(), "a.mp3");
    runKeySteps(w, &w,
                {{"space pauses", Qt::Key_Space, [&] { return p.calls.contains("pause"); }},
                 {"right plays the next", Qt::Key_Right,
                  [&] { return w.controller()->musicIndex() == 1 && w.windowTitle() == "b.wav"; }},
                 {"the volume-up key, at once", Qt::Key_VolumeUp,
                  [&] { return std::abs(backend.vol - 0.55f) < 1e-6; }},
                 {"Esc closes", Qt::Key_Escape, [&] { return !w.isVisible(); }}});
    ZRVolumeControl::setBackend(nullptr);
    settle();
}

// The volume keys belong to the player only while its window is shown; a hidden one leaves them be.
TEST(PlayerKeys, VolumeKeysPassAHiddenPlayerBy) {
    StepVolume backend;
    ZRVolumeControl::setBackend(&backend);
    FakeMaker maker;
    ZRMoviePlayerWindow w({entry(QStringLiteral("Trip.mkv"), 2)}, 0);
    // The key is sent to a shown widget outside the player, whose own window was built but never
    // shown.
    QWidget other;
    other.show();
    QTest::keyClick(&other, Qt::Key_VolumeUp);
    EXPECT_FLOAT_EQ(backend.vol, 0.5f);
    ZRVolumeControl::setBackend(nullptr);
    settle();
}

// Answers a request within the call with a single subtitle and counts the requests, so a test can
// tell when the list was asked for.
struct OneSubtitle final : ZRMoviePlayerDelegate {
    int requests = 0;
    void moviePlayerRequestSubtitleWithModel(const ZRFileModelPtr &, ZRSubtitleCompleteBlock done) override {
        ++requests;
        auto m = std::make_shared<ZRSubtitleModel>();
        m->name = QStringLiteral("clip.srt");
        // The cue lasts from second 1 to second 9, so the times 2000 and 3000 reported in the test
        // both fall inside it.
        m->subtitleStr = QStringLiteral("1\n00:00:01,000 --> 00:00:09,000\nHigh glyphs: ÅÉÎ\n\n");
        done(true, {m});
    }
};

// Which subtitle a movie starts with: none, the switch off, nothing asked of the browser; the list comes
// with the switch and nothing is chosen until the user picks one. A cue at the top then stands below the
// title strip, and the next movie starts without it again.
TEST(ZRMoviePlayer, StartsWithoutSubtitlesAndTheCueClearsTheTitleStrip) {
    // Declared before the fixture, so the delegate outlives the controller that is given its
    // address.
    OneSubtitle source;
    Movie m;
    m.c.show();
    // The positions compared further down need a window that has really been laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m.c));
    m.c.setMyDelegate(&source);
    m.p().setVideoSize(QSize(1280, 720));
    m.playing();
    ZRSubtitleBar *bar = m.c.subtitleBar();
    EXPECT_FALSE(bar->switchBtn()->isChecked());
    EXPECT_EQ(bar->selectedSubtitleIndex(), -1);
    EXPECT_EQ(source.requests, 0);
    m.c.playControlBar()->subTitleOrPlayTypeAction();  // the panel
    QTest::mouseClick(bar->switchBtn(), Qt::LeftButton);
    EXPECT_EQ(source.requests, 1);
    ASSERT_EQ(bar->sutitleBtns().size(), 1);
    EXPECT_EQ(bar->selectedSubtitleIndex(), -1);
    QTest::mouseClick(bar->sutitleBtns()[0], Qt::LeftButton);
    // Parsing ends some time after the click, so the test waits for the result before it reports a
    // time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->hasParseResult(); }, 5000));
    m.p().reportTime(2000);
    QLabel *cue = bar->subTitleView();
    ASSERT_EQ(cue->parentWidget(), static_cast<QWidget *>(m.c.videoView()));
    EXPECT_FALSE(cue->text().isEmpty());
    // The cue is a child of the video view while the bars belong to the player, so its rectangle
    // is converted to the player's coordinates before they are compared.
    auto onPlayer = [&] { return QRect(cue->mapTo(&m.c, QPoint(0, 0)), cue->size()); };
    EXPECT_GT(onPlayer().top(), m.c.playTitleBar()->geometry().bottom());
    EXPECT_TRUE(m.c.videoView()->geometry().contains(onPlayer()));
    // At the bottom: above the control bar while it shows, at the picture's edge once it has gone.
    bar->setSubTitleLocationIndex(1);
    m.c.listenMouseView()->showBarCallback();
    m.p().reportTime(3000);
    EXPECT_LT(onPlayer().bottom(), m.c.playControlBar()->geometry().top());
    // No new time is reported after this, so hiding the bar must itself move the cue down.
    m.c.listenMouseView()->hideBarBlock();
    EXPECT_EQ(onPlayer().bottom(), m.c.videoView()->geometry().bottom());
    // The next movie: off again, the cue off the picture.
    m.c.setPlayMoives({entry(QStringLiteral("two.mkv"), 2)});
    m.c.setMovieIndex(0);
    m.c.play();
    EXPECT_FALSE(bar->switchBtn()->isChecked());
    // Taken out of the video view, not merely emptied or hidden.
    EXPECT_EQ(cue->parentWidget(), nullptr);
    settle();
}

TEST(ZRMoviePlayer, SuitableSize) {
    // The picture keeps its shape and fills the box in one direction. A 1000 by 500 box is wider
    // than 16:9, so the height decides: 1920 * 500 / 1080, about 889 wide. In a 1000 by 1000 box
    // the width decides: 1000 * 1080 / 1920 = 562.5 high.
    EXPECT_EQ(ZRMoviePlayerController::getSuitableSize({1000, 500}, {1920, 1080}),
              QSizeF(1920.0 * 500 / 1080, 500));
    EXPECT_EQ(ZRMoviePlayerController::getSuitableSize({1000, 1000}, {1920, 1080}), QSizeF(1000, 562.5));
    EXPECT_EQ(ZRMoviePlayerController::getSuitableSize({2000, 500}, {1920, 1080}),
              QSizeF(1920.0 * 500 / 1080, 500));
    // A video size with a zero side has no shape to keep, so the box comes back unchanged.
    EXPECT_EQ(ZRMoviePlayerController::getSuitableSize({800, 600}, {0, 1080}), QSizeF(800, 600));
}

// ---- music

TEST(ZRMusicPlayer, ModeTable) {
    // A fixed series in place of chance, with repeated numbers in it, which starts over after six
    // draws.
    uint32_t seq[] = {3, 3, 1, 0, 0, 1};
    size_t at = 0;
    auto draw = [&] { return seq[at++ % 6]; };
    struct Case {
        // Mode 0 wraps round both ends: from 4 of 5 the next is 0, and from 0 the previous is 4.
        // Mode 1 stays on its track, and so does the unknown mode 7. An empty list gives -1 in
        // every mode listed.
        int64_t mode, index, count, next, previous;
    } cases[] = {
        {0, 4, 5, 0, 3},   {0, 0, 5, 1, 4},   {1, 2, 5, 2, 2},   {1, 0, 1, 0, 0},
        {0, 0, 0, -1, -1}, {1, 0, 0, -1, -1}, {2, 0, 0, -1, -1}, {7, 2, 5, 2, 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ZRMusicController::nextIndex(c.mode, c.index, c.count, draw), c.next)
            << c.mode << "/" << c.count;
        EXPECT_EQ(ZRMusicController::previousIndex(c.mode, c.index, c.count, draw), c.previous)
            << c.mode << "/" << c.count;
    }
    // Random: one track restarts it; two tracks always change.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(ZRMusicController::nextIndex(2, 0, 1, draw), 0);
        // With two tracks a draw may name the current one, and the result must still be the other.
        // Twenty rounds take the series through different starting points.
        EXPECT_EQ(ZRMusicController::nextIndex(2, 1, 2, draw), 0);
        EXPECT_EQ(ZRMusicController::nextIndex(2, 0, 2, draw), 1);
    }
}

// Ordered like the movie fixture, for the same reasons. The index is set before play(), which
// starts that track.
struct Music {
    FakeMaker maker;
    Recorder rec;
    ZRMusicController c;
    explicit Music(int64_t index = 0) {
        c.setPlayMusics({entry("a.mp3", 3), entry("b.wav", 3), entry("c.flac", 0)});
        c.setMusicIndex(index);
        c.play();
    }
    FakeMediaPlayer &p() { return *maker.last; }
};

void storeMode(int64_t mode) {
    auto s = plat::Defaults::standard();
    s->setValue(QStringLiteral("musicPlayModel"), qlonglong(mode));
    // Written out at once, so that a controller reading the settings afterwards finds the new
    // mode.
    s->sync();
}

TEST(ZRMusicPlayer, EndPlaysTheNextByModeErrorStays) {
    storeMode(0);
    Music m(2);
    m.p().report(MediaPlayerState::Playing);
    m.p().report(MediaPlayerState::Ended);
    EXPECT_EQ(m.c.musicIndex(), 0);  // after the last, the first
    EXPECT_TRUE(m.p().media.toString().contains(QStringLiteral("a.mp3")));
    m.p().report(MediaPlayerState::Error);
    // Unlike the movie player, the music player keeps its player and its place in the list after
    // an error.
    EXPECT_TRUE(m.c.player());
    EXPECT_EQ(m.c.musicIndex(), 0);
    EXPECT_TRUE(m.rec.names.contains(kNotif_ZRMusicPlaybackErrorNotification));
    // Changed while the controller is running. Under mode 0 the track after 0 would be 1, so
    // staying on 0 means the newly stored mode was followed.
    storeMode(1);
    m.p().report(MediaPlayerState::Ended);
    EXPECT_EQ(m.c.musicIndex(), 0);
    EXPECT_EQ(m.maker.made, 1);  // one player for every track
    storeMode(0);
}

TEST(ZRMusicPlayer, ModeButtonCyclesAndSurvivesARestart) {
    storeMode(0);
    {
        Music m;
        m.c.playControlBar()->subTitleOrPlayTypeAction();
        EXPECT_EQ(m.c.typeNumber(), 1);
        EXPECT_EQ(m.c.playControlBar()->subTitleOrPlayTypeBtn->currentImageName(), "dq-w");
        // The mode is stored on the work pool, so the test waits for that before a second
        // controller reads it.
        ASSERT_TRUE(plat::WorkPool::global().waitForDone(5000));
    }
    Music again;  // a new window reads the stored mode
    EXPECT_EQ(again.c.typeNumber(), 1);
    // Two more presses take the mode from 1 through 2 and back to 0.
    again.c.playControlBar()->subTitleOrPlayTypeAction();
    again.c.playControlBar()->subTitleOrPlayTypeAction();
    EXPECT_EQ(again.c.typeNumber(), 0);
    EXPECT_EQ(again.c.playControlBar()->subTitleOrPlayTypeBtn->currentImageName(), "xh-w");
    ASSERT_TRUE(plat::WorkPool::global().waitForDone(5000));
    EXPECT_EQ(ZRMusicController::storedPlayMode(), 0);
}

TEST(ZRMusicPlayer, RefusedEntryNamesTheFormatAndIndexBeyondPlaysNothing) {
    FakeMaker maker;
    ZRMusicController c;
    // Type 0 alone does not refuse an entry: c.flac has it in the fixture above and plays, while
    // notes.txt is turned away.
    c.setPlayMusics({entry("notes.txt", 0)});
    c.play();
    EXPECT_EQ(maker.made, 0);
    // The title must hold words for the user, not the bare key of a message.
    EXPECT_FALSE(c.musicTitleBar()->titleStr().startsWith(QLatin1String("QV_")));
    // The list has one entry, so index 5 lies beyond it and play() must not ask for a player.
    c.setMusicIndex(5);
    c.play();
    EXPECT_EQ(maker.made, 0);
}

TEST(ZRMusicPlayer, CloseReportsAtOnceWithoutAPlayerElseAfterTheStop) {
    storeMode(0);
    Music m;
    m.p().report(MediaPlayerState::Playing);
    m.c.windowWillClose();
    EXPECT_FALSE(m.rec.names.contains(kNotif_ZRMusicPlayerDidCloseNotification));
    m.p().report(MediaPlayerState::Stopped);
    EXPECT_EQ(m.rec.names.count(kNotif_ZRMusicPlayerDidCloseNotification), 1);
    settle();
    FakeMaker maker;
    Recorder rec;
    // Nothing was played, so there is no player whose stop would have to be awaited, and the close
    // is announced within the call.
    ZRMusicController empty;
    empty.windowWillClose();
    EXPECT_EQ(rec.names.count(kNotif_ZRMusicPlayerDidCloseNotification), 1);
}

}  // namespace
