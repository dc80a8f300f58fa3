/*
 * Checks the bars, their buttons and the picture lookup through real widgets, with a fake player
 * supplying length and time. The pure conversions run over tables of inputs and expected results.
 * The slider tests send mouse events and read what arrives in the callbacks, so they cover the
 * whole path from pixel to fraction. Their pixel positions depend on the fixed geometry of the
 * control bar.
 */
#include "players/ZRPlayerBars.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "platform/NotificationCenter.h"
#include "players/FakeMediaPlayer.h"
#include "players/PlayerNotifications.h"
#include "players/ZRPlayerImages.h"

namespace {

// The cases sit on both sides of each change of branch: 59499 ms stays at 59 seconds while 59500
// ms rolls over to a minute, and 3599500 ms rolls over to an hour.
TEST(ZRPlayerControlBar, TimeStr) {
    struct Case {
        double ms;
        const char *want;
    } cases[] = {
        {0, "00:00:00"},       {499, "00:00:00"},     {500, "00:00:01"},  // halves away from zero
        {59499, "00:00:59"},   {59500, "00:01:00"},   {3599000, "00:59:59"},    {3599499, "00:59:59"},
        {3599500, "01:00:00"}, {3600000, "01:00:00"}, {360000000, "100:00:00"}, {7322000, "02:02:02"},
    };
    for (const auto &c : cases) EXPECT_EQ(ZRPlayerControlBar::timeStr(c.ms), QLatin1String(c.want)) << c.ms;
}

// Covers the ends where the two conversions differ: 1 is a plain 0.01 as progress but the floor
// 0.001 as volume, while 99 is capped to 0.999 as progress but stays 0.99 as volume.
TEST(ZRPlayerControlBar, SliderFloors) {
    struct Case {
        int value;
        double progress, volume;
    } cases[] = {{-5, 0, 0.001}, {0, 0, 0.001},    {1, 0.01, 0.001},  {2, 0.02, 0.02},
                 {50, 0.5, 0.5}, {98, 0.98, 0.98}, {99, 0.999, 0.99}, {100, 0.999, 1.0}};
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(ZRPlayerControlBar::progressFraction(c.value), c.progress) << c.value;
        EXPECT_DOUBLE_EQ(ZRPlayerControlBar::volumeFraction(c.value), c.volume) << c.value;
    }
}

TEST(ZRPlayerControlBar, ProgressFromThePlayer) {
    ZRPlayerControlBar bar;
    // No `readMediaInfoBlock` is installed yet, so this takes the branch without a player and must
    // show zeros.
    bar.setMediaProgress();
    EXPECT_EQ(bar.leftTimeLab->text(), "00:00:00");
    FakeMediaPlayer player;
    player.setLength(120000);
    player.setCurrentTime(30000);
    bar.readMediaInfoBlock = [&] { return &player; };
    bar.setMediaProgress();
    EXPECT_EQ(bar.leftTimeLab->text(), "00:00:30");
    EXPECT_EQ(bar.rightTimeLab->text(), "00:02:00");
    EXPECT_EQ(bar.playerProgressView->value(), 25);
    // With an unknown length the knob must go to 0 rather than divide by zero.
    player.setLength(0);
    bar.setMediaProgress();
    EXPECT_EQ(bar.playerProgressView->value(), 0);
}

// Two bars open at once: each pairs its own press and release, and time updates leave a held knob alone.
TEST(ZRPlayerControlBar, EachSliderPairsItsOwnPressAndRelease) {
    ZRPlayerControlBar a, b;
    QList<double> fa, fb;
    a.progressChangedBlock = [&](double f) { fa << f; };
    b.progressChangedBlock = [&](double f) { fb << f; };
    FakeMediaPlayer player;
    player.setLength(100000);
    player.setCurrentTime(10000);
    a.readMediaInfoBlock = [&] { return &player; };
    a.show();
    b.show();
    QWidget *sa = a.playerProgressView;
    // The progress slider is 452 - 128 = 324 pixels wide, so x = 162 gives 157 / 310 and rounds to
    // 51. That is why the fraction is later compared with 0.5 within a tolerance.
    QTest::mousePress(sa, Qt::LeftButton, {}, QPoint(sa->width() / 2, 8));
    EXPECT_FALSE(a.changeProgress());
    const int held = a.playerProgressView->value();
    a.setMediaProgress();
    EXPECT_EQ(a.playerProgressView->value(), held);  // not moved while held
    QWidget *sb = b.playerProgressView;
    // Two pixels from the right edge lies past the knob's travel, so the value clamps to 100 and
    // the callback gets 0.999. Bar `a` is still held here and must not report anything.
    QTest::mouseClick(sb, Qt::LeftButton, {}, QPoint(sb->width() - 2, 8));
    EXPECT_EQ(fb, QList<double>{0.999});
    EXPECT_TRUE(fa.isEmpty());
    QTest::mouseRelease(sa, Qt::LeftButton, {}, QPoint(sa->width() / 2, 8));
    ASSERT_EQ(fa.size(), 1);
    EXPECT_NEAR(fa[0], 0.5, 0.02);
    EXPECT_TRUE(a.changeProgress());
    // After the release, updates apply again: 10000 of 100000 ms puts the knob at 10.
    a.setMediaProgress();
    EXPECT_EQ(a.playerProgressView->value(), 10);
}

TEST(ZRPlayerControlBar, VolumeSliderReportsEveryMoveWithItsFloor) {
    ZRPlayerControlBar bar;
    QList<double> got;
    bar.volumeProgressChangedBlock = [&](double v) { got << v; };
    bar.show();
    QWidget *s = bar.volumeProgressView;
    // The slider already stands at 0 and the click clamps to 0, so a report arrives only because
    // `userMoved` is emitted without a change of value.
    QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(0, 8));
    ASSERT_FALSE(got.isEmpty());
    EXPECT_DOUBLE_EQ(got.last(), 0.001);
    bar.setVolumeProgress(0.37);
    EXPECT_EQ(bar.volumeProgressView->value(), 37);
}

// An identifier missing from the button's table, such as "whatever", must fall back to type 0, the
// play button.
TEST(ZRPlayerBtn, PicturesByKindAndMouse) {
    struct Case {
        const char *id;
        int64_t type;
        const char *normal, *hover;
    } cases[] = {
        {"PlayOrPauseBytton", 0, "playDefault", "playHover"},
        {"whatever", 0, "playDefault", "playHover"},
        {"previousMovie", 1, "playBackDefault", "playBackHover"},
        {"nextMovie", 2, "playForwordDefault", "playForwordHover"},
        {"subTitleOrPlayType", 3, "zmDefault", "zmHover"},
        {"StopButton", 4, "btn_stop_normal", "btn_stop_hover"},
        {"CloseButton", 5, "btn_close_normal", "btn_close_hover"},
        {"MiniButton", 6, "btn_min_normal", "btn_min_hover"},
        {"ZoomButton", 7, "btn_zoom_normal", "btn_zoom_hover"},
    };
    for (const auto &c : cases) {
        ZRPlayerBtn b(QString::fromLatin1(c.id));
        EXPECT_EQ(b.mbType(), c.type) << c.id;
        EXPECT_EQ(b.currentImageName(), QLatin1String(c.normal)) << c.id;
        b.setCurrntStat(1);
        EXPECT_EQ(b.currentImageName(), QLatin1String(c.hover)) << c.id;
    }
}

TEST(ZRPlayerBtn, ModesMusicStepsAndPlayPause) {
    ZRPlayerBtn mode(QStringLiteral("subTitleOrPlayType"));
    const char *want[] = {"xh-w", "dq-w", "sj-w"};
    for (int m = 0; m < 3; ++m) {
        mode.choisePlayTypeWithModel(m);
        EXPECT_EQ(mode.currentImageName(), QLatin1String(want[m]));
    }
    // A mode outside 0 to 2 leaves the last picture in place.
    mode.choisePlayTypeWithModel(7);
    EXPECT_EQ(mode.currentImageName(), QLatin1String("sj-w"));  // kept
    ZRPlayerBtn prev(QStringLiteral("previousMovie")), next(QStringLiteral("nextMovie"));
    prev.choiseToPlayMusicBtn();
    next.choiseToPlayMusicBtn();
    EXPECT_EQ(prev.mouseImageNames(), (QStringList{"pre-w", "pre", "pre", "pre"}));
    EXPECT_EQ(next.mouseImageNames(), (QStringList{"next-w", "next", "next", "next"}));
    // Only the two step buttons have music pictures, so a button of type 3 must stay as it was.
    mode.choiseToPlayMusicBtn();
    EXPECT_EQ(mode.currentImageName(), QLatin1String("sj-w"));

    ZRPlayerBtn play(QStringLiteral("PlayOrPauseBytton"));
    play.changePlayOrPauseImage(true);
    EXPECT_EQ(play.currentImageName(), QLatin1String("pauseDetault"));
    play.changePlayOrPauseImage(false);
    EXPECT_EQ(play.currentImageName(), QLatin1String("playDefault"));
    // The picture is read right after the post with no event loop run in between, so the
    // notification has to be delivered before `post` returns.
    plat::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotif_MediaPlayerBegin));
    EXPECT_EQ(play.currentImageName(), QLatin1String("pauseDetault"));
    // Play state concerns type 0 only; a step button must ignore the call.
    prev.changePlayOrPauseImage(true);
    EXPECT_EQ(prev.currentImageName(), QLatin1String("pre-w"));
}

TEST(ZRPlayerImages, EveryNameResolves) {
    for (const QString &n : ZRPlayerImages::knownNames())
        EXPECT_FALSE(ZRPlayerImages::imageNamed(n).isNull()) << n.toStdString();
    // An unknown name must give a null pixmap, which the button's painting and size hint both
    // handle.
    EXPECT_TRUE(ZRPlayerImages::imageNamed(QStringLiteral("no-such-picture")).isNull());
}

TEST(ZRPlayerTitleBar, ShowsPlainTextAndHidesWithoutAnimation) {
    ZRPlayerTitleBar bar;
    // The width is set before the title because `setTitleStr` elides against the bar's current
    // width.
    bar.resize(400, 35);
    bar.setTitleStr(QStringLiteral("<b>clip</b>.mp4"));
    EXPECT_EQ(bar.titleLab()->textFormat(), Qt::PlainText);
    EXPECT_EQ(bar.titleStr(), QStringLiteral("<b>clip</b>.mp4"));
    bar.show();
    bar.hiddenWithAnimation();
    EXPECT_TRUE(bar.isHidden_());
    EXPECT_FALSE(bar.isVisible());
    bar.showWithAnimation();
    EXPECT_TRUE(bar.isVisible());
}

}  // namespace
