// A progress box over a window: its spinner's frames, its fade and its fraction repaint the box alone, not
// the window's content under the rest of the overlay (a spinner turns as long as a device is being reached),
// and wake none of Qt's painting threads.
#include "appkit/ProgressOverlay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QRegion>
#include <QTest>
#include <algorithm>
#include <functional>

#include "appkit/Animations.h"
#include "platform/Scheduler.h"
#include "thread_wakes.h"

namespace {

// A view that notes the region of every paint it gets.
class PaintLog : public QWidget {
  public:
    QRegion painted;
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent *e) override {
        ++paints;
        painted += e->region();
    }
};

// A view on screen under the test's clock, with animations on.
class ProgressOverlay : public ::testing::Test {
  protected:
    void SetUp() override {
        appkit::Animations::setEnabled(true);
        view.resize(900, 600);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    void TearDown() override { appkit::Animations::setEnabled(false); }

    plat::FakeScheduler clock;
    PaintLog view;
};

}  // namespace

TEST_F(ProgressOverlay, ItsFramesFadeAndFractionRepaintTheBoxAlone) {
    for (const auto mode :
         {appkit::ProgressOverlay::Mode::Indeterminate, appkit::ProgressOverlay::Mode::Determinate}) {
        SCOPED_TRACE(mode == appkit::ProgressOverlay::Mode::Indeterminate ? "spinner" : "ring");
        auto *overlay = new appkit::ProgressOverlay(&view);
        overlay->setMode(mode);
        overlay->setLabelText(QStringLiteral("Connecting to the device…"));
        overlay->showAnimated(true);
        QApplication::processEvents();
        view.painted = QRegion();
        view.paints = 0;
        long pooled = -1;  // Qt's painting threads' wake-ups once the box is at full opacity
        int paintsAtFull = 0;
        // The fade in, then a second of frames (or of new fractions).
        for (int t = 0; t < 1500; t += 20) {
            clock.advance(20);
            if (mode == appkit::ProgressOverlay::Mode::Determinate) overlay->setProgress(t / 1500.0f);
            QApplication::processEvents();
            if (pooled < 0 && overlay->opacity() >= 1.0) {
                pooled = std::max(0L, qvtest::thread_wakes("Thread (pooled)"));
                paintsAtFull = view.paints;
            }
        }
        EXPECT_GE(overlay->opacity(), 1.0);
        EXPECT_GT(view.paints, 5);
        const QRect box = overlay->boxRect().adjusted(-1, -1, 1, 1);
        EXPECT_TRUE(box.contains(view.painted.boundingRect()))
            << "painted " << view.painted.boundingRect().width() << "x"
            << view.painted.boundingRect().height() << ", the box " << box.width() << "x" << box.height();
        // At full opacity the box's rounded backdrop, drawn once for its size, is blended each frame: filling
        // the shape every frame handed its rows to Qt's painting threads, waking each of them every frame.
        // (A few wake-ups may be another test's window's, still painting.)
        const long woke = std::max(0L, qvtest::thread_wakes("Thread (pooled)")) - pooled;
        const int frames = view.paints - paintsAtFull;
        EXPECT_GT(frames, 5);
        EXPECT_LE(woke, 2 + frames / 4)
            << "Qt's painting threads woke " << woke << " times in " << frames << " frames";
        overlay->removeFromSuperview();
        QApplication::processEvents();
    }
}

// A spinner turns twelve frames a second for its first three seconds, then one a second for as long as the
// wait goes on (a reconnect's box may turn a minute); and it turns only while it can be seen: suppressed by
// the window's message queue, or its view hidden, it keeps no timer, and shown again it turns on.
TEST_F(ProgressOverlay, ItsSpinnerTurnsBriskThenCalmAndOnlyWhileItCanBeSeen) {
    auto *overlay = new appkit::ProgressOverlay(&view);
    overlay->setLabelText(QStringLiteral("Connecting to the device…"));
    overlay->showAnimated(false);
    QApplication::processEvents();
    // The frames drawn over `ms` of the clock, a look at the screen every 20 ms.
    const auto framesOver = [&](int ms) {
        view.paints = 0;
        for (int t = 0; t < ms; t += 20) {
            clock.advance(20);
            QApplication::processEvents();
        }
        return view.paints;
    };
    const int brisk = framesOver(3000);
    EXPECT_GE(brisk, 30);
    EXPECT_LE(brisk, 37);
    const int calm = framesOver(10000);
    EXPECT_GE(calm, 9);
    EXPECT_LE(calm, 11);
    struct Case {
        const char *what;
        std::function<void()> hide, show;
    };
    const Case cases[] = {
        {"suppressed", [&] { overlay->setSuppressed(true); }, [&] { overlay->setSuppressed(false); }},
        {"its view hidden", [&] { view.hide(); }, [&] { view.show(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.hide();
        QApplication::processEvents();
        EXPECT_EQ(clock.pending(), 0);
        EXPECT_EQ(framesOver(5000), 0);
        c.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        EXPECT_GE(framesOver(5000), 4);
    }
    overlay->removeFromSuperview();
    QApplication::processEvents();
}
