/*
 * Checks the input layer and the system volume control with time moved by hand and a fake volume
 * backend. Overlay places the view in an 800 by 500 window and records its callbacks; begin and
 * end are posted as notifications, and advancing the fake clock runs the one-second ticks.
 * VolumeFixture swaps in FakeVolume and collects the messages. The last test joins both halves:
 * the view's tick drives ZRFollowSystemOutput. Clock and backend have to be in place before the
 * code that uses them runs, so the fixtures come first in each test.
 */
#include "players/ZRListenMouseView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "players/FakeMediaPlayer.h"
#include "players/PlayerNotifications.h"
#include "players/ZRVolumeControl.h"

namespace {

void post(const char *name) {
    plat::NotificationCenter::defaultCenter().post(QString::fromLatin1(name));
}

struct Overlay {
    // Declared first, so it is there before the view is built and goes only after the window has
    // deleted its child view and, with it, the timer.
    plat::FakeScheduler clock;
    QWidget window;
    ZRListenMouseView *view = new ZRListenMouseView(&window);
    int shown = 0, hidden = 0, volume = 0, progress = 0, one = 0, two = 0;
    QList<uint16_t> keys;
    QStringList drops;
    Overlay() {
        window.resize(800, 500);
        view->setGeometry(window.rect());
        view->showBarBlock = [this] { ++shown; };
        view->hideBarBlock = [this] { ++hidden; };
        view->updateVolumeBlock = [this] { ++volume; };
        view->setMediaProgressBlock = [this] { ++progress; };
        view->oneClicked = [this] { ++one; };
        view->doubleClicked = [this] { ++two; };
        view->keyDownBlock = [this](uint16_t k) { keys << k; };
        view->dragFileBlock = [this](const QString &p) { drops << p; };
    }
};

TEST(ZRListenMouseView, BarsHideAfterTwoSecondsPointerAfterSixOnlyInside) {
    Overlay o;
    post(kNotif_MediaPlayerBegin);
    EXPECT_TRUE(o.view->timerRunning());
    EXPECT_EQ(o.volume, 1);  // fired once at once
    EXPECT_EQ(o.hidden, 0);  // the spell starts with playback
    o.view->setCursorIn(true);
    o.view->showBarCallback();
    EXPECT_EQ(o.shown, 1);
    // Ticks run at 1 s and 2 s; the second finds exactly 2 s of silence.
    o.clock.advance(2000);
    EXPECT_EQ(o.hidden, 0);  // 2 s is not more than 2 s
    o.clock.advance(1000);
    EXPECT_EQ(o.hidden, 1);
    o.clock.advance(1000);
    EXPECT_EQ(o.hidden, 2);  // on every such tick
    EXPECT_FALSE(o.view->cursorHidden());
    // The clock stands at 4 s. Ticks at 5, 6 and 7 s follow, and only the last finds more than 6 s
    // of silence.
    o.clock.advance(3000);
    EXPECT_TRUE(o.view->cursorHidden());
    // Outside the view only the bars hide.
    o.view->showBarCallback();
    EXPECT_FALSE(o.view->cursorHidden());
    o.view->setCursorIn(false);
    // Eight seconds are past the pointer's limit as well, so only the pointer being outside keeps
    // it visible.
    o.clock.advance(8000);
    EXPECT_FALSE(o.view->cursorHidden());
    // A loose bound: one tick at the start, seven up to the first hidden pointer and eight more
    // make sixteen.
    EXPECT_GT(o.progress, 5);
}

TEST(ZRListenMouseView, ListenForeverHidesNothingButStillRefreshes) {
    Overlay o;
    o.view->listenForver();
    o.view->setCursorIn(true);
    post(kNotif_MediaPlayerBegin);
    // Read after the tick that the begin fires at once, so 60 s add exactly 60 refreshes.
    const int before = o.volume;
    o.clock.advance(60000);
    EXPECT_EQ(o.hidden, 0);
    EXPECT_FALSE(o.view->cursorHidden());
    EXPECT_EQ(o.volume, before + 60);
}

TEST(ZRListenMouseView, EndStopsTheTickAndTheMouseShowsNoMore) {
    Overlay o;
    post(kNotif_MediaPlayerBegin);
    post(kNotif_MediaPlayerEnd);
    EXPECT_TRUE(o.view->isEnd());
    // The end only sets a flag; the timer stops in the tick that follows, hence the second of
    // waiting.
    o.clock.advance(1000);
    EXPECT_FALSE(o.view->timerRunning());
    o.view->showBarCallback();
    EXPECT_EQ(o.shown, 0);
    // A new begin clears the end flag and starts a fresh timer, so one view serves several
    // playbacks in turn.
    post(kNotif_MediaPlayerBegin);
    EXPECT_TRUE(o.view->timerRunning());
}

// A media that ends (a failure shows the bars with its words) while a hide is due: the tick that comes next,
// however late, hides neither the bars nor the pointer.
TEST(ZRListenMouseView, ATickAfterTheEndHidesNothing) {
    Overlay o;
    o.view->setCursorIn(true);
    post(kNotif_MediaPlayerBegin);
    // The last tick ran at 2 s, where nothing hides yet; the bars would go at the tick due at 3 s.
    o.clock.advance(2500);
    EXPECT_EQ(o.hidden, 0);
    post(kNotif_MediaPlayerEnd);
    // The tick at 3 s sees the end flag, hides nothing and cancels the timer, so the remaining
    // seconds bring no ticks.
    o.clock.advance(7000);
    EXPECT_EQ(o.hidden, 0);
    EXPECT_FALSE(o.view->cursorHidden());
    EXPECT_FALSE(o.view->timerRunning());
}

TEST(ZRListenMouseView, ArrowsRestartTheSpellOtherKeysDoNot) {
    Overlay o;
    o.window.show();
    o.window.activateWindow();
    // The filter drops keys unless the player's window is the active one, so the test must wait
    // for the real activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&o.window));
    post(kNotif_MediaPlayerBegin);
    o.view->resetListen();
    struct Case {
        Qt::Key key;
        uint16_t code;
        bool restarts;
    } cases[] = {{Qt::Key_Left, 123, true},
                 {Qt::Key_Right, 124, true},
                 {Qt::Key_Space, 49, false},
                 {Qt::Key_Up, 126, false},
                 {Qt::Key_Down, 125, false}};
    // Each round lasts 3 s, which keeps the ticks on whole seconds after the reset. The key comes
    // at 1.5 s. At the tick at 3 s the silence is 1.5 s after an arrow, so the bars stay, but 3 s
    // after another key, so they hide.
    for (const auto &c : cases) {
        o.view->resetListen();
        o.clock.advance(1500);
        const int hiddenBefore = o.hidden;
        QTest::keyClick(&o.window, c.key);
        EXPECT_EQ(o.keys.last(), c.code);
        o.clock.advance(1500);  // 3 s after the reset, 1.5 s after the key
        EXPECT_EQ(o.hidden > hiddenBefore, !c.restarts) << c.code;
    }
}

// A space typed in another window does not reach the player.
TEST(ZRListenMouseView, KeysOfOtherWindowsAreIgnored) {
    Overlay o;
    QLineEdit other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // The filter sits on the application and sees this key too; it is refused because the line
    // edit belongs to another window.
    QTest::keyClick(&other, Qt::Key_Space);
    EXPECT_TRUE(o.keys.isEmpty());
    // From here the window is shown and active, so only the missing filter can explain that no key
    // arrives.
    o.view->removeMonitor();
    o.window.show();
    o.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&o.window));
    QTest::keyClick(&o.window, Qt::Key_Space);
    EXPECT_TRUE(o.keys.isEmpty());  // monitor removed
}

// Heights are given from the bottom edge, as the region is defined, and turned into Qt's top-left
// y in the call: 80 becomes 420. The limits 45 and 108 are themselves outside, while 45.5 is
// inside. Sideways the band is centred on 400, so 175 and 625 are both in and 174 and 626 both
// out.
TEST(ZRListenMouseView, ClickRegionBorders) {
    const QSizeF win(800, 500);
    struct Case {
        double x, yUp;
        bool in;
    } cases[] = {{400, 80, true},  {400, 200, false}, {400, 45, false}, {400, 108, false}, {400, 45.5, true},
                 {174, 80, false}, {175, 80, true},   {626, 80, false}, {625, 80, true}};
    for (const auto &c : cases)
        EXPECT_EQ(ZRListenMouseView::inControlBarRegion(QPointF(c.x, win.height() - c.yUp), win), c.in)
            << c.x << "," << c.yUp;
}

TEST(ZRListenMouseView, ClicksInAndOutsideTheBarRegion) {
    Overlay o;
    o.window.show();
    post(kNotif_MediaPlayerBegin);
    const int h = o.window.height();
    QTest::mouseDClick(o.view, Qt::LeftButton, {}, QPoint(400, h - 80));
    EXPECT_EQ(o.two, 0);
    QTest::mouseDClick(o.view, Qt::LeftButton, {}, QPoint(400, h - 200));
    EXPECT_EQ(o.two, 1);
    // A double click also sends ordinary presses, so the counters are read again here instead of
    // being expected at zero.
    const int shown = o.shown, one = o.one;
    QTest::mouseClick(o.view, Qt::LeftButton, {}, QPoint(400, h - 80));
    // The press in the band leaves the bars' callback alone but still counts as a click.
    EXPECT_EQ(o.shown, shown);
    EXPECT_EQ(o.one, one + 1);
}

TEST(ZRListenMouseView, DropHandsOnTheFirstFile) {
    Overlay o;
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("folder");
    const QString movie = dir.filePath("m.mp4");
    QFile f(movie);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    auto drop = [&](const QStringList &paths) {
        QList<QUrl> urls;
        for (const QString &p : paths) urls << QUrl::fromLocalFile(p);
        o.view->dropUrls(urls);
    };
    // The folder comes first and is passed over; the movie behind it is the one handed on.
    drop({dir.filePath("folder"), movie});
    EXPECT_EQ(o.drops, QStringList{movie});
    drop({dir.filePath("folder")});
    // A drop of folders alone calls nothing, so the list keeps its single entry.
    EXPECT_EQ(o.drops.size(), 1);
}

// ---- the system volume

class FakeVolume final : public ZRVolumeBackend {
  public:
    uint32_t device = 7;
    bool muted = false;
    float vol = 0.5f;
    bool settable = true;
    std::optional<uint64_t> changes;  // none: the backend cannot tell
    int asked = 0;                    // calls of defaultOutputDevice
    uint32_t defaultOutputDevice() override {
        ++asked;
        return device;
    }
    std::optional<uint64_t> changeCount() override { return changes; }
    bool hasMute(uint32_t) override { return true; }
    bool muteSettable(uint32_t) override { return settable; }
    std::optional<bool> mute(uint32_t) override { return muted; }
    bool setMute(uint32_t, bool on) override {
        muted = on;
        return true;
    }
    bool hasVolume(uint32_t) override { return true; }
    bool volumeSettable(uint32_t) override { return settable; }
    std::optional<float> volume(uint32_t) override { return vol; }
    bool setVolume(uint32_t, float v) override {
        vol = v;
        return true;
    }
};

struct VolumeFixture {
    FakeVolume fake;
    QStringList said;
    VolumeFixture() {
        ZRVolumeControl::setBackend(&fake);
        ZRVolumeControl::setMessageSink([this](const QString &s) { said << s; });
    }
    // Backend and sink are set on the class, not on an object; left in place they would point into
    // a destroyed fixture during the next test.
    ~VolumeFixture() {
        ZRVolumeControl::setBackend(nullptr);
        ZRVolumeControl::setMessageSink(nullptr);
    }
};

// Values outside 0 to 1 change nothing and leave a message. Zero mutes and keeps the old level of
// 0.5, so it can come back later. A value above zero, even 0.001, lifts the mute and sets the
// level.
TEST(ZRVolumeControl, SetSystemVolume) {
    struct Case {
        bool mutedBefore;
        float value;
        bool muted;
        float vol;
        const char *said;
    } cases[] = {
        {false, 1.5f, false, 0.5f, "Requested volume out of range (1.50)"},
        {false, -0.1f, false, 0.5f, "Requested volume out of range (-0.10)"},
        {false, 0.0f, true, 0.5f, nullptr},
        {true, 0.001f, false, 0.001f, nullptr},
        {true, 0.5f, false, 0.5f, nullptr},
    };
    for (const auto &c : cases) {
        VolumeFixture f;
        f.fake.muted = c.mutedBefore;
        ZRVolumeControl::setSystemVolumeValue(c.value);
        EXPECT_EQ(f.fake.muted, c.muted) << c.value;
        EXPECT_FLOAT_EQ(f.fake.vol, c.vol) << c.value;
        // The whole list is compared, so an accepted value must leave no message at all.
        const QStringList want = c.said ? QStringList{QString::fromLatin1(c.said)} : QStringList{};
        EXPECT_EQ(f.said, want) << c.value;
    }
}

TEST(ZRVolumeControl, NoDeviceReadsZeroAndNeverMuted) {
    VolumeFixture f;
    f.fake.device = 0;
    EXPECT_EQ(ZRVolumeControl::getVolume(), 0);
    EXPECT_FALSE(ZRVolumeControl::volumeMute());
    ZRVolumeControl::setSystemVolumeValue(0.5f);
    EXPECT_TRUE(f.said.contains("Unknown device"));
    // Now a device exists but refuses to be set, which gives a different message with the device
    // number in hex.
    f.fake.device = 7;
    f.fake.settable = false;
    ZRVolumeControl::setSystemVolumeValue(0.5f);
    EXPECT_TRUE(f.said.contains("Device 0x7 does not support volume control"));
}

// Without an output device the players' refresh says each text once, and asks the backend again only once
// it reports a change of the outputs (a backend that cannot tell is asked every time).
TEST(ZRVolumeControl, AMissingOutputIsSaidOnceAndAskedForAgainAfterAChange) {
    struct Case {
        const char *name;
        std::optional<uint64_t> changes;
        // With the change count standing still at 5 the backend is asked once in ten ticks; one
        // that cannot tell is asked twice in each tick, which makes 20.
        int askedInTenTicks;
    } cases[] = {{"a backend that reports changes", 5, 1}, {"one that cannot tell", std::nullopt, 20}};
    for (const Case &c : cases) {
        VolumeFixture f;
        f.fake.device = 0;
        f.fake.changes = c.changes;
        FakeMediaPlayer player;
        // Starts at a value no refresh is expected to deliver, so the later checks prove that the
        // callback ran.
        std::optional<double> shown = -1;
        auto tick = [&] { ZRFollowSystemOutput(&player, [&](std::optional<double> v) { shown = v; }); };
        for (int i = 0; i < 10; ++i) tick();
        EXPECT_EQ(f.fake.asked, c.askedInTenTicks) << c.name;
        EXPECT_EQ(f.said, (QStringList{"Cannot find default output device!", "Unknown device"})) << c.name;
        EXPECT_EQ(shown, std::nullopt) << c.name << ": the slider says there is no volume to set";

        // The output comes, and goes again: said again, once.
        f.fake.device = 7;
        // The count has to move, or the missing output would be remembered and the new device not
        // noticed.
        if (c.changes) f.fake.changes = *c.changes + 1;
        tick();
        EXPECT_EQ(shown, 0.5) << c.name;
        f.fake.device = 0;
        if (c.changes) f.fake.changes = *c.changes + 2;
        for (int i = 0; i < 3; ++i) tick();
        EXPECT_EQ(f.said.count("Cannot find default output device!"), 2) << c.name;
        // Two texts for each of the two losses: the output's return in between allows them to be
        // said again.
        EXPECT_EQ(f.said.size(), 4) << c.name << ": " << f.said.join(", ").toStdString();
    }
}

// The player's own volume follows mute within one tick of the overlay.
TEST(ZRVolumeControl, PlayerFollowsMuteWithinATick) {
    VolumeFixture f;
    plat::FakeScheduler clock;
    QWidget window;
    // Lives on the stack with the window as its parent. Declared after the window, it is destroyed
    // first and leaves the window's child list; the other order would delete it twice.
    ZRListenMouseView view(&window);
    FakeMediaPlayer player;
    std::optional<double> shown = -1;
    view.updateVolumeBlock = [&] {
        ZRFollowSystemOutput(&player, [&](std::optional<double> v) { shown = v; });
    };
    post(kNotif_MediaPlayerBegin);
    // The player's own volume does not copy the system level: at 0.5 it still runs at 100, and
    // mute alone takes it to 0.
    EXPECT_EQ(player.audioVolume(), 100);
    f.fake.muted = true;
    clock.advance(1000);
    EXPECT_EQ(player.audioVolume(), 0);
    // While muted the slider keeps showing the system level, not zero.
    EXPECT_EQ(shown, 0.5);
    f.fake.muted = false;
    clock.advance(1000);
    EXPECT_EQ(player.audioVolume(), 100);
    post(kNotif_MediaPlayerEnd);
}

}  // namespace
