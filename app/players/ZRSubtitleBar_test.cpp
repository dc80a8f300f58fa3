/*
 * Drives the subtitle bar with simulated clicks and checks its list, its selection and the cue
 * label it puts on the picture. The fake source holds back the answer to the bar's request, so a
 * test decides when the list arrives. The tests that show cues keep one order: switch on, answer
 * with models, choose a button, wait for the parse, then pass play times in seconds and look at
 * the label. Skipping the wait would send play times to a bar that has no parse result yet.
 */
#include "players/ZRSubtitleBar.h"

#include <gtest/gtest.h>

#include <QTest>

#include "appkit/Animations.h"
#include "tools/QVPrivateTools.h"

namespace {

// Stores the bar's completion block instead of calling it at once, so a test can act while the
// request is still open. One slot is enough because the bar is expected to keep a single request
// open at a time.
struct FakeSubtitleSource final : ZRMoviePlayerDelegate {
    int requests = 0;
    ZRSubtitleCompleteBlock pending;
    void moviePlayerRequestSubtitleWithModel(const ZRFileModelPtr &, ZRSubtitleCompleteBlock done) override {
        ++requests;
        pending = std::move(done);
    }
    // The block is moved out and the slot emptied before the call, so a request made from inside
    // the block can store its own without being wiped afterwards. Call it only while a request is
    // open.
    void answer(bool ok, const QList<ZRSubtitleModelPtr> &list) {
        auto done = std::move(pending);
        pending = nullptr;
        done(ok, list);
    }
};

ZRSubtitleModelPtr srt(const QString &name, const QString &text) {
    auto m = std::make_shared<ZRSubtitleModel>();
    m->name = name;
    m->type = 0;
    m->subtitleStr = text;
    return m;
}

// Two cues, 1 to 2 s and 5 to 6 s, so second 3 falls between them. The empty line after each cue
// ends its text; without it the parser would take the next cue as more text of the first.
const QString kCues =
    QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\nFirst\n\n2\n00:00:05,000 --> 00:00:06,000\nSecond\n\n");

// Members are destroyed in reverse order, so the bar goes first, while the source and the video
// widget it was given still exist. Keep the bar declared last.
struct Panel {
    FakeSubtitleSource source;
    QWidget video;
    ZRSubtitleBar bar;
    Panel() {
        // The tests read the state right after a click, so animations are off before the bar is
        // used.
        appkit::Animations::setEnabled(false);
        video.resize(640, 360);
        bar.setSubtitleDelegate(&source);
        bar.setMovieModel(std::make_shared<ZRFileModel>());
        bar.setDisplayMovieView([this] { return &video; });
    }
    void switchOn() { QTest::mouseClick(bar.switchBtn(), Qt::LeftButton); }
    void choose(int i) { QTest::mouseClick(bar.sutitleBtns().at(i), Qt::LeftButton); }
    // Runs the event loop until the result is there, for at most 5 seconds, and returns false on a
    // timeout; hence the ASSERT around its uses.
    bool parsed() {
        return QTest::qWaitFor([&] { return bar.hasParseResult(); }, 5000);
    }
};

// Index -1 means that no subtitle is chosen and location 0 is the top of the picture. The default
// size 25 is the middle of the slider's range.
TEST(ZRSubtitleBar, LoadsHiddenWithItsDefaults) {
    Panel p;
    EXPECT_TRUE(p.bar.isHidden_());
    EXPECT_EQ(p.bar.selectedSubtitleIndex(), -1);
    EXPECT_EQ(p.bar.currentFont(), 25);
    EXPECT_EQ(p.bar.fontSlider()->minimum(), 20);
    EXPECT_EQ(p.bar.fontSlider()->maximum(), 30);
    EXPECT_EQ(p.bar.subTitleLocationIndex(), 0);
}

TEST(ZRSubtitleBar, SwitchOnTwiceSendsOneRequestAndNoneShowsTheText) {
    Panel p;
    p.switchOn();
    EXPECT_TRUE(p.bar.isLoadingSubTitle());
    QTest::mouseClick(p.bar.switchBtn(), Qt::LeftButton);  // off
    p.switchOn();                                          // on again before the answer
    // Switching off does not withdraw the open request, so the second switch-on has to find it
    // still running and send none.
    EXPECT_EQ(p.source.requests, 1);
    p.source.answer(true, {});
    EXPECT_FALSE(p.bar.isLoadingSubTitle());
    EXPECT_EQ(p.bar.listMessage(), QStringLiteral("No subtitle files found"));
    EXPECT_FALSE(p.bar.listMessage().startsWith(QLatin1String("QV_")));
}

// The steps build on each other: the play times 1, 3 and 5 move forward through the cues, and the
// backward seek afterwards depends on where they left the lookup.
TEST(ZRSubtitleBar, ChooseShowCueAtTopThenBottomAndUnchoose) {
    Panel p;
    p.switchOn();
    p.source.answer(
        true, {srt("a.srt", kCues), srt("b.srt", QStringLiteral("1\n00:00:01,000 --> 00:00:09,000\nB\n\n"))});
    ASSERT_EQ(p.bar.sutitleBtns().size(), 2);
    p.choose(0);
    EXPECT_EQ(p.bar.selectedSubtitleIndex(), 0);
    EXPECT_EQ(p.bar.checkImageName(p.bar.sutitleBtns()[0]), "checkbox_s_checked_normal");
    ASSERT_TRUE(p.parsed());
    QLabel *cue = p.bar.subTitleView();
    EXPECT_EQ(cue->parentWidget(), &p.video);
    p.bar.playTimeChangeWithTime(1);
    EXPECT_EQ(cue->text(), "First");
    EXPECT_EQ(cue->y(), 0);  // top
    p.bar.playTimeChangeWithTime(3);
    EXPECT_EQ(cue->text(), "");  // between cues
    // The new location is checked after the next play time. The picture is 360 high, so the
    // label's y and height have to add up to 360.
    p.bar.checkScreenBottom();
    p.bar.playTimeChangeWithTime(5);
    EXPECT_EQ(cue->text(), "Second");
    EXPECT_EQ(cue->y() + cue->height(), p.video.height());  // bottom
    // After a backward seek the earlier cue is found only once the time point is reset.
    p.bar.playTimeChangeWithTime(1);
    EXPECT_EQ(cue->text(), "");
    p.bar.resetTimePoint();
    p.bar.playTimeChangeWithTime(1);
    EXPECT_EQ(cue->text(), "First");
    // Another file moves the check; the same one again takes the text off the picture.
    p.choose(1);
    EXPECT_EQ(p.bar.checkImageName(p.bar.sutitleBtns()[0]), "checkbox_normal");
    EXPECT_EQ(p.bar.checkImageName(p.bar.sutitleBtns()[1]), "checkbox_s_checked_normal");
    p.choose(1);
    EXPECT_EQ(p.bar.selectedSubtitleIndex(), -1);
    // The label is detached from the picture, not deleted, so the pointer taken earlier can still
    // be read.
    EXPECT_EQ(cue->parentWidget(), nullptr);
}

// A parse of an earlier choice that ends after the choice changed is not applied.
TEST(ZRSubtitleBar, StaleParseIsDropped) {
    Panel p;
    p.switchOn();
    p.source.answer(true, {srt("a.srt", kCues)});
    p.choose(0);
    p.choose(0);  // unchosen before the parse lands
    QTest::qWait(0);
    // This wait is meant to time out: a result applied within the 200 ms fails the test.
    EXPECT_FALSE(QTest::qWaitFor([&] { return p.bar.hasParseResult(); }, 200));
}

TEST(ZRSubtitleBar, CloseSwitchTakesTheCueOff) {
    Panel p;
    p.switchOn();
    p.source.answer(true, {srt("a.srt", kCues)});
    p.choose(0);
    ASSERT_TRUE(p.parsed());
    p.bar.closeSwitchBtn();
    EXPECT_FALSE(p.bar.switchBtn()->isChecked());
    EXPECT_EQ(p.bar.subTitleView()->parentWidget(), nullptr);
    // No expectation follows; the call just has to get through while the label has no parent.
    p.bar.playTimeChangeWithTime(1);  // nothing while off
}

// The cue is drawn whole wherever it stands: inside the picture, below the strip that covers the picture's
// top, every glyph with its outline inside the label, for short, wrapped, multi-line and CJK cues at the
// smallest and largest sizes.
TEST(ZRSubtitleBar, CueIsNeverClipped) {
    const QString longLine = QStringLiteral(
        "A cue long enough that it cannot stand on one line of the picture and wraps onto a second one");
    // Location 0 is the top and 1 the bottom; covered is the height in pixels of the strip over
    // the picture's edge.
    const struct {
        const char *what;
        QString text;
        int size;
        int64_t location;
        int covered;
    } cases[] = {
        {"one line, top, under the strip", QStringLiteral("First"), 25, 0, 35},
        {"one line, top, largest", QStringLiteral("Hg"), 30, 0, 35},
        {"two lines, bottom", QStringLiteral("Top line\nSecond line"), 30, 1, 35},
        {"wrapped, top", longLine, 30, 0, 35},
        {"wrapped, bottom, smallest", longLine, 20, 1, 0},
        {"CJK, top", QString::fromUtf8("太阳在山后落下。\n第二行"), 30, 0, 12},
        {"strip below the picture's top only partly", QStringLiteral("Gyp"), 25, 0, 5},
        {"bottom, above a bar", QStringLiteral("Gyp"), 25, 1, 60},
    };
    for (const auto &c : cases) {
        Panel p;
        // Narrow enough that the long line has to wrap even at size 20.
        p.video.resize(480, 270);
        // Top and bottom get the same margin, so one number serves both locations.
        p.bar.setCovered([&] { return QMargins(0, c.covered, 0, c.covered); });
        p.switchOn();
        p.source.answer(true, {srt("a.srt", QStringLiteral("1\n00:00:01,000 --> 00:00:04,000\n") + c.text +
                                                QStringLiteral("\n\n"))});
        p.choose(0);
        ASSERT_TRUE(p.parsed()) << c.what;
        p.bar.fontSlider()->setValue(c.size);
        p.bar.setSubTitleLocationIndex(c.location);
        p.bar.playTimeChangeWithTime(2);
        auto *cue = qobject_cast<ZRSubtitleCueLabel *>(p.bar.subTitleView());
        ASSERT_TRUE(cue) << c.what;
        EXPECT_EQ(cue->text(), c.text) << c.what;
        const QRect g = cue->geometry();
        EXPECT_TRUE(p.video.rect().contains(g)) << c.what;
        if (c.location == 0) {
            EXPECT_GE(g.top(), c.covered) << c.what;
        } else {
            // QRect::bottom() is the last row inside, not the one after it. With a height of 270
            // and 35 covered, the label's last row is 269 - 35 = 234, right above the strip's
            // first row, 235.
            EXPECT_EQ(g.bottom(), p.video.rect().bottom() - c.covered) << c.what;
        }
        const QRect ink = cue->inkRect();
        EXPECT_FALSE(ink.isEmpty()) << c.what;
        EXPECT_TRUE(cue->rect().contains(ink)) << c.what << " ink " << ink.height() << " in " << g.height();
        // Every line of the laid-out text fits: the label is at least as tall as the lines it holds.
        const QFontMetrics fm(cue->font());
        // Counts only the breaks written in the text: "Top line\nSecond line" gives 2, the long
        // line gives 1 however often it wraps, which is why that one is checked again below.
        const int lines = int(c.text.count(QLatin1Char('\n'))) + 1;
        EXPECT_GE(g.height(), lines * fm.height()) << c.what;
        if (c.text == longLine) {
            EXPECT_GE(g.height(), 2 * fm.height()) << c.what;  // wrapped, not cut
        }
        // Drawn: white glyphs with a dark outline, both inside the label.
        QImage img(cue->size(), QImage::Format_ARGB32);
        // This grey has lightness 128, between the limits 40 and 240 used below, so the fill
        // itself adds to neither count.
        img.fill(QColor(128, 128, 128));
        cue->render(&img);
        int white = 0, dark = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor px = img.pixelColor(x, y);
                if (px.lightness() > 240) ++white;
                if (px.lightness() < 40) ++dark;
            }
        EXPECT_GT(white, 0) << c.what;
        EXPECT_GT(dark, 0) << c.what;
    }
}

}  // namespace
