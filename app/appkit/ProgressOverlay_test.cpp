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
    appkit::Animations::setEnabled(false);
}
