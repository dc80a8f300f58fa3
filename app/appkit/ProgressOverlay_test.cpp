// A progress box over a window: its spinner's frames, its fade and its fraction repaint the box alone, not
// the window's content under the rest of the overlay (a spinner turns as long as a device is being reached).
#include "appkit/ProgressOverlay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QRegion>
#include <QTest>
#include <algorithm>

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

}  // namespace

TEST(ProgressOverlay, ItsFramesFadeAndFractionRepaintTheBoxAlone) {
    appkit::Animations::setEnabled(true);
    plat::FakeScheduler clock;
    PaintLog view;
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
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
        // The fade in, then a second of frames (or of new fractions).
        for (int t = 0; t < 1500; t += 20) {
            clock.advance(20);
            if (mode == appkit::ProgressOverlay::Mode::Determinate) overlay->setProgress(t / 1500.0f);
            QApplication::processEvents();
        }
        EXPECT_GE(overlay->opacity(), 1.0);
        EXPECT_GT(view.paints, 5);
        const QRect box = overlay->boxRect().adjusted(-1, -1, 1, 1);
        EXPECT_TRUE(box.contains(view.painted.boundingRect()))
            << "painted " << view.painted.boundingRect().width() << "x"
            << view.painted.boundingRect().height() << ", the box " << box.width() << "x" << box.height();
        overlay->removeFromSuperview();
        QApplication::processEvents();
    }
    appkit::Animations::setEnabled(false);
}

// A spinner's frames (twelve a second, for as long as a device is being reached) paint the box's rounded
// backdrop from the one drawn for its size: filling the shape again every frame handed its rows to Qt's
// painting threads and woke each of them every frame.
TEST(ProgressOverlay, ItsFramesWakeNoPaintingThread) {
    appkit::Animations::setEnabled(true);
    plat::FakeScheduler clock;
    QWidget view;
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto *overlay = new appkit::ProgressOverlay(&view);
    overlay->setLabelText(QStringLiteral("Connecting to the device…"));
    overlay->showAnimated(true);
    // The fade in, then the first frames at full opacity (the backdrop drawn once).
    for (int t = 0; t < 600; t += 20) {
        clock.advance(20);
        QApplication::processEvents();
    }
    ASSERT_GE(overlay->opacity(), 1.0);
    const long before = std::max(0L, qvtest::thread_wakes("Thread (pooled)"));
    for (int t = 0; t < 2000; t += 20) {
        clock.advance(20);
        QApplication::processEvents();
    }
    const long wakes = std::max(0L, qvtest::thread_wakes("Thread (pooled)")) - before;
    EXPECT_LE(wakes, 2) << "the painting threads woke " << wakes << " times in 24 frames";
    overlay->removeFromSuperview();
    QApplication::processEvents();
    appkit::Animations::setEnabled(false);
}
