/*
 * Checks which overlays a view holds, which are on screen and when they go, on a view of 400 x 300
 * driven by a fake clock. Time passes only through advance(), so the two-second limits are tested
 * to the millisecond. Removed overlays linger as children until their deferred deletion has run,
 * so tests call drainDeletes() before they count. Two tables cover the progress limit and the
 * length of the button text.
 */
#include "views/BaseViewController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>

#include "appkit/Make.h"
#include "platform/Scheduler.h"

namespace {

using appkit::ProgressOverlay;

// Outside a running event loop processEvents() does not carry out deleteLater(), so those events
// are sent explicitly first; null stands for all receivers.
void drainDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Counts hidden overlays as well, at any depth.
int overlaysIn(QWidget *w) {
    return static_cast<int>(w->findChildren<ProgressOverlay *>().size());
}

// The clock is declared first, so it exists before the view is made and is destroyed after it.
struct Fixture {
    plat::FakeScheduler clock;
    std::unique_ptr<BaseViewController> vc{appkit::make<BaseViewController>()};
    Fixture() { vc->resize(400, 300); }
};

// The colour is painted only with the fill switched on, so both are checked.
TEST(BaseViewController, ViewIsWhite) {
    Fixture f;
    EXPECT_EQ(f.vc->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_TRUE(f.vc->autoFillBackground());
}

struct ProgressRow {
    float fraction;
    // Whether the overlay must be gone after this fraction.
    bool removed;
};

class ProgressFraction : public ::testing::TestWithParam<ProgressRow> {};

// 0.989 and 0.99 lie on either side of the limit; 0.99f is slightly above the double 0.99, so it
// counts as reached.
TEST_P(ProgressFraction, HidesAndRemovesFromPointNineNine) {
    Fixture f;
    f.vc->showProgressHUDWithProgerssWithInfo("Copying", "Cancel", [] {});
    ProgressOverlay *shown = f.vc->heldProgressHUD();
    ASSERT_NE(shown, nullptr);
    f.vc->myProgressTaskWithProgress(GetParam().fraction);
    drainDeletes();
    EXPECT_EQ(f.vc->heldProgressHUD() == nullptr, GetParam().removed);
    // An empty pointer shows only that the view let go of the overlay; the count shows that it was
    // really deleted.
    EXPECT_EQ(overlaysIn(f.vc.get()), GetParam().removed ? 0 : 1);
    if (!GetParam().removed) {
        EXPECT_FLOAT_EQ(f.vc->heldProgressHUD()->progress(), GetParam().fraction);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressFraction,
                         ::testing::Values(ProgressRow{0.5f, false}, ProgressRow{0.989f, false},
                                           ProgressRow{0.99f, true}, ProgressRow{1.0f, true}));

// The getter makes a new overlay for the late fraction, but nothing hands it to the message queue,
// so it stays off screen.
TEST(BaseViewController, AfterTheEndAFractionMakesAFreshUnshownOverlay) {
    Fixture f;
    f.vc->showProgressHUDWithProgerssWithInfo("Copying", "", nullptr);
    f.vc->myProgressTaskWithProgress(0.99f);
    drainDeletes();
    f.vc->myProgressTaskWithProgress(0.3f);
    ASSERT_NE(f.vc->heldProgressHUD(), nullptr);
    EXPECT_FALSE(f.vc->heldProgressHUD()->isShown());
    EXPECT_FALSE(f.vc->heldProgressHUD()->isVisible());
}

class ButtonText : public ::testing::TestWithParam<std::pair<const char *, bool>> {};

// "取" takes three bytes in UTF-8 but is one QString character, so it gives no button; "取消" has two
// and does.
TEST_P(ButtonText, ACancelButtonOnlyFromTwoCharacters) {
    Fixture f;
    f.vc->showProgressHUDWithProgerssWithInfo("Deleting", QString::fromUtf8(GetParam().first), [] {});
    EXPECT_EQ(f.vc->heldProgressHUD()->button() != nullptr, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Table, ButtonText,
                         ::testing::Values(std::make_pair("", false), std::make_pair("X", false),
                                           std::make_pair("取", false), std::make_pair("OK", true),
                                           std::make_pair("取消", true)));

// The second show overwrites the stored callback, so a press must run that one alone. The view is
// shown here because a real click is sent to the button.
TEST(BaseViewController, SecondCancellableOverlayReplacesTheFirstAndItsCallback) {
    Fixture f;
    f.vc->show();
    int first = 0;
    int second = 0;
    f.vc->showProgressHUDWithProgerssWithInfo("Moving", "Cancel", [&] { ++first; });
    f.vc->showProgressHUDWithProgerssWithInfo("Moving", "Cancel", [&] { ++second; });
    drainDeletes();
    ASSERT_EQ(overlaysIn(f.vc.get()), 1);
    QPushButton *b = f.vc->heldProgressHUD()->button();
    ASSERT_NE(b, nullptr);
    // The press empties the slot, starts the hide and runs the callback once; after the drain
    // neither overlay nor callback is left.
    QTest::mouseClick(b, Qt::LeftButton);
    drainDeletes();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(f.vc->heldProgressHUD(), nullptr);
    EXPECT_FALSE(f.vc->hasEmptyBlock());
    EXPECT_EQ(overlaysIn(f.vc.get()), 0);
}

// Ending the overlay from code leaves the callback stored; a press or the next cancellable overlay
// replaces it.
TEST(BaseViewController, EndedOverlayKeepsItsCallbackUntilReplaced) {
    Fixture f;
    f.vc->showProgressHUDWithProgerssWithInfo("Deleting", "Cancel", [] {});
    f.vc->hideProgressHUDWithProgressWithInfo();
    EXPECT_TRUE(f.vc->hasEmptyBlock());
}

// Three shows in a row leave one overlay, the last. The text box's margin and offset are read
// before the bar replaces it.
TEST(BaseViewController, ShowsReplaceTheGeneralOverlay) {
    Fixture f;
    f.vc->showNormalProgressHUD();
    EXPECT_EQ(f.vc->heldHUD()->mode(), ProgressOverlay::Mode::Indeterminate);
    f.vc->showProgressHUDWithInfo("Loading");
    f.vc->showProgressHUDWithLabelDeterminate("Half");
    drainDeletes();
    EXPECT_EQ(overlaysIn(f.vc.get()), 1);
    EXPECT_EQ(f.vc->heldHUD()->mode(), ProgressOverlay::Mode::Determinate);
    EXPECT_EQ(f.vc->heldHUD()->labelText(), "Half");
    f.vc->showProgressHUDTextOnlyWithText("Note");
    EXPECT_EQ(f.vc->heldHUD()->margin(), 10);
    EXPECT_EQ(f.vc->heldHUD()->yOffset(), 150);
    f.vc->showProgressHUDWithBar();
    EXPECT_EQ(f.vc->heldHUD()->mode(), ProgressOverlay::Mode::Bar);
    f.vc->hideProgressHUD();
    f.vc->hideProgressHUD();  // nothing shown: nothing happens
    drainDeletes();
    EXPECT_EQ(overlaysIn(f.vc.get()), 0);
}

// Two brief messages close together: never drawn together; the second comes when the first has had its
// whole two seconds, and has its own whole two seconds.
TEST(BaseViewController, SelfDismissingOverlaysGoOneAfterTheOtherEachForTwoSeconds) {
    Fixture f;
    // isVisibleTo() asks whether an overlay would be visible if the view were. The view is never
    // shown in this test, so isVisible() would be false for all of them.
    const auto visible = [&] {
        QStringList out;
        for (auto *o : f.vc->findChildren<ProgressOverlay *>())
            if (o->isVisibleTo(f.vc.get())) out << o->labelText();
        return out;
    };
    f.vc->showProgressHUDAutoDismissWithOnlyInfo("one");
    f.clock.advance(1000);
    f.vc->showProgressHUDAutoDismissWithOnlyInfo("two");
    drainDeletes();
    EXPECT_EQ(visible(), QStringList{"one"});
    EXPECT_EQ(f.vc->heldHUD(), nullptr);  // not kept
    // "one" runs from 0 to 2000 ms. "two" is posted at 1000 and must still wait at 1999; it
    // appears at 2000 and goes at 4000.
    f.clock.advance(999);
    drainDeletes();
    EXPECT_EQ(visible(), QStringList{"one"});
    f.clock.advance(1);
    drainDeletes();
    ASSERT_EQ(overlaysIn(f.vc.get()), 1);
    EXPECT_EQ(visible(), QStringList{"two"});
    f.clock.advance(1999);
    EXPECT_EQ(visible(), QStringList{"two"});
    f.clock.advance(1);
    drainDeletes();
    EXPECT_EQ(overlaysIn(f.vc.get()), 0);
}

// This message sits in the general slot and is not removed when hidden: at 2000 ms it leaves the
// screen, but the same pointer is still held.
TEST(BaseViewController, LoadingAutoDismissKeepsItsOverlayTwoSeconds) {
    Fixture f;
    f.vc->showProgressHUDAutoDismissWithLoadingInfo("Saved");
    ProgressOverlay *h = f.vc->heldHUD();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->isShown());
    f.clock.advance(1999);
    EXPECT_TRUE(h->isShown());
    f.clock.advance(1);
    drainDeletes();
    EXPECT_EQ(f.vc->heldHUD(), h);  // hidden, still held until the next show
    EXPECT_FALSE(h->isShown());
    EXPECT_FALSE(h->isVisible());
}

// A second show removes the first overlay, so one remains. Neither goes through the message queue,
// which is why isShown() stays false.
TEST(BaseViewController, WindowOverlayIsAddedButNotShown) {
    Fixture f;
    f.vc->showProgressHUDInWindow();
    ProgressOverlay *w = f.vc->windowHUD();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget(), f.vc.get());
    EXPECT_FALSE(w->isShown());
    f.vc->showProgressHUDInWindow();
    drainDeletes();
    EXPECT_EQ(overlaysIn(f.vc.get()), 1);
    f.vc->hideProgressHUDInWindow();
    drainDeletes();
    EXPECT_EQ(f.vc->windowHUD(), nullptr);
    EXPECT_EQ(overlaysIn(f.vc.get()), 0);
}

TEST(BaseViewController, LoadingViewIsMadeOnceAndIdempotent) {
    Fixture f;
    appkit::LoadingBubbles *v = f.vc->amazingLoadingView();
    EXPECT_EQ(f.vc->amazingLoadingView(), v);
    // x = 400 / 2 - 50 and y = 300 - 150 - 100.
    EXPECT_EQ(v->geometry(), QRect(150, 50, 100, 100));
    EXPECT_EQ(v->tintColor(), QColor(75, 138, 247));
    f.vc->showAmazingLoading();
    f.vc->showAmazingLoading();
    // The second start must not restart a running animation.
    EXPECT_EQ(v->startCount(), 1);
    f.clock.advance(500);
    EXPECT_GT(v->phase(), 0.4);
    f.vc->hiddenAmazingLoading();
    f.vc->hiddenAmazingLoading();
    EXPECT_FALSE(v->isAnimating());
    // Compared exactly after another 500 ms: once stopped, the clock must not move the phase at
    // all.
    const double stopped = v->phase();
    f.clock.advance(500);
    EXPECT_EQ(v->phase(), stopped);
}

}  // namespace
