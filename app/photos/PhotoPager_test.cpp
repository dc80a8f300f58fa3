// The pager viewer and its input view driven like a user: a fake data source over local pictures, fake
// time for the reload pause and the bar, synthetic keys, clicks and scrolls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "photos/ZRListenMousePicView.h"
#include "photos/ZROnePageViewController.h"
#include "photos/ZRPhotoControlBar.h"
#include "photos/ZRPhotoShowController.h"
#include "photos/logic/photo_test_server.h"
#include "platform/Scheduler.h"
#include "players/logic/ZRMediaViewers.h"
#include "testing/app_test_util.h"

using apptest::spinUntil;

namespace {

// Answers from a plain list and records what the pager tells it. A confirmed delete is just
// written down; the list stays as it is until the test changes it and reloads.
struct PagerPhotos final : ZRPhotoShowVCDelegate {
    QList<ZRFileModelPtr> photos;
    bool answers = true;
    QList<std::pair<int64_t, ZRFileModelPtr>> deleted;
    QList<int64_t> downloaded;
    int closed = 0;
    std::optional<int64_t> numberOfPhotosInPhotoShowVC(ZRPhotoShowController *) override {
        // No value is not the same as a count of zero: it stands for a source that cannot say how
        // many photos it has.
        if (!answers) return std::nullopt;
        return photos.size();
    }
    ZRFileModelPtr photoShowVCFileModelForIndex(ZRPhotoShowController *, int64_t i) override {
        return i >= 0 && i < photos.size() ? photos[i] : nullptr;
    }
    void photoShowVCConformDeleteModel(ZRPhotoShowController *, int64_t i, const ZRFileModelPtr &m) override {
        deleted.append({i, m});
    }
    void photoShowVCDownLoadBtnDidClickedWithIndex(ZRPhotoShowController *, int64_t i) override {
        downloaded << i;
    }
    void photoShowVCWillClose(ZRPhotoShowController *) override { ++closed; }
};

// Takes the place of the shared file manager for one test, so a download leaves a record instead
// of a file.
struct CopyRecorder final : ZRPhotoFileManager {
    QList<ZRFileModelPtr> copied;
    void copyImageDataFromCacheDirToDownloadsDir(const ZRFileModelPtr &m, QObject *) override { copied << m; }
};

// Puts a pager into a visible window over four pictures that differ in width: photo i is 40 + 10 *
// i pixels wide, so the width of the loaded picture tells which photo is on screen. A test calls
// open, acts through keys, clicks or scrolls and waits with waitShown; timed steps move on when
// the test advances clock. The pager belongs to window through its layout, and clock and data are
// declared before window so that they outlive it.
class PhotoPager : public ::testing::Test {
  protected:
    void SetUp() override {
        // A process-wide setting, which is why TearDown sets it to 300 again for the tests that
        // follow.
        ZROnePageViewController::setDecodePauseMs(0);
        for (int i = 0; i < 4; ++i) {
            const QString path = dir.filePath(QStringLiteral("p%1.png").arg(i));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(testPicture(40 + 10 * i, 30));
            auto m = std::make_shared<ZRFileModel>();
            m->path = path;
            m->name = QFileInfo(path).fileName();
            m->fileType = ZRFileModelPhoto;
            m->storageName = m->name;
            data.photos << m;
        }
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        pager = new ZRPhotoShowController;
        layout->addWidget(pager);
        window.resize(1000, 700);
        window.show();
        // Clicks and pointer moves are aimed at positions, so the window is exposed and its
        // pending events handled before a test starts.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        apptest::drain();
    }
    void TearDown() override { ZROnePageViewController::setDecodePauseMs(300); }
    // The pager on the first `count` photos at `index`, once the pause has passed and the photo shows.
    void open(int count, int64_t index) {
        data.photos = data.photos.mid(0, count);
        // The source has to be known before the index is set. The pause before the reload then
        // passes because the clock is advanced by hand.
        pager->setShowVCDelegate(&data);
        pager->setShowIndex(index);
        clock.advance(300);
        // An empty list has no picture to wait for, and std::clamp needs an upper bound, here
        // count - 1, that is not below 0.
        if (count > 0) {
            ASSERT_TRUE(waitShown(40 + 10 * static_cast<int>(std::clamp<int64_t>(index, 0, count - 1))));
        }
    }
    // Three signs must hold together: no page animation runs, the selected page has the picture of
    // this width, and the bar has its delete button on. The result is false if that does not
    // happen in the time spinUntil allows.
    bool waitShown(int width) {
        return spinUntil([&] {
            return !pager->isAnimating() && pager->selectedPage()->originImg().width() == width &&
                   bar()->deleteBtn->isEnabled();
        });
    }
    // A sideways trackpad scroll over the pager, ended.
    void swipe(int dx) {
        // A swipe counts when the scroll ends, so the movement goes out with the begin event and
        // an end event without movement follows.
        for (auto [delta, phase] :
             {std::pair{QPoint(dx, 0), Qt::ScrollBegin}, std::pair{QPoint(), Qt::ScrollEnd}}) {
            QWheelEvent e(QPointF(500, 300), QPointF(500, 300), delta, delta, Qt::NoButton, Qt::NoModifier,
                          phase, false);
            QApplication::sendEvent(pager->listenActionView(), &e);
        }
    }
    ZRPhotoControlBar *bar() { return pager->controlBar(); }
    QList<ZRPhotoBtn *> photoButtons() {
        return {bar()->previousBtn,      bar()->nextBtn,     bar()->leftRotationBtn,
                bar()->rightRotationBtn, bar()->downloadBtn, bar()->deleteBtn};
    }
    plat::FakeScheduler clock;
    QTemporaryDir dir;
    PagerPhotos data;
    QWidget window;
    ZRPhotoShowController *pager = nullptr;
};

TEST_F(PhotoPager, NoPhotosLeavesEveryPhotoButtonOffAndNoPage) {
    open(0, 0);
    apptest::drain();
    for (ZRPhotoBtn *b : photoButtons()) EXPECT_FALSE(b->isEnabled()) << b->identifier().toStdString();
    // A pager that has had no photos yet has no page index, unlike one whose photos have gone,
    // which keeps the single index -1 (see the delete test).
    EXPECT_TRUE(pager->displayPhotoIndexs().isEmpty());
    EXPECT_FALSE(pager->selectedPage()->pageFileModel());
    QTest::keyClick(&window, Qt::Key_Right);
    EXPECT_EQ(pager->currentShowIndex(), 0);
}

TEST_F(PhotoPager, ASourceThatDoesNotCountIsNeverAskedFurther) {
    data.answers = false;
    pager->setShowVCDelegate(&data);
    pager->setShowIndex(1);
    // 1000 ms is well past the 300 ms pause, so a reload waiting for it would have run by now.
    clock.advance(1000);
    apptest::drain();
    EXPECT_TRUE(pager->displayPhotoIndexs().isEmpty());
    EXPECT_FALSE(pager->selectedPage()->pageFileModel());
}

TEST_F(PhotoPager, OpensAtTheIndexAndPagesStopAtBothEnds) {
    open(3, 2);
    EXPECT_EQ(pager->displayPhotoIndexs(), (QList<int64_t>{0, 1, 2}));
    EXPECT_EQ(pager->currentShowIndex(), 2);
    EXPECT_TRUE(bar()->previousBtn->isEnabled());
    EXPECT_FALSE(bar()->nextBtn->isEnabled());
    // The steps build on one another: from the opening at 2 the index goes 2, 2, 1, 0, 0, 0, 1, 2,
    // 1. Each end of the list is tried with both the key and the button.
    const struct {
        std::function<void()> act;
        int64_t index;
    } steps[] = {
        {[&] { QTest::keyClick(&window, Qt::Key_Right); }, 2},  // the last: nothing
        {[&] { QTest::mouseClick(bar()->nextBtn, Qt::LeftButton); }, 2},
        {[&] { QTest::keyClick(&window, Qt::Key_Left, Qt::ShiftModifier); }, 1},  // any modifier
        {[&] { QTest::mouseClick(bar()->previousBtn, Qt::LeftButton); }, 0},
        {[&] { QTest::keyClick(&window, Qt::Key_Left); }, 0},  // the first: nothing
        {[&] { QTest::mouseClick(bar()->previousBtn, Qt::LeftButton); }, 0},
        {[&] { QTest::keyClick(&window, Qt::Key_Right); }, 1},
        {[&] { swipe(-30); }, 2},  // a trackpad swipe to the left goes on
        {[&] { swipe(30); }, 1},
    };
    for (const auto &s : steps) {
        s.act();
        // After a step that does nothing the picture is already there and this returns at once;
        // after a paging step it waits for the new width, such as 50 for index 1.
        ASSERT_TRUE(waitShown(40 + 10 * static_cast<int>(s.index)));
        EXPECT_EQ(pager->currentShowIndex(), s.index);
        EXPECT_EQ(bar()->previousBtn->isEnabled(), s.index != 0);
        EXPECT_EQ(bar()->nextBtn->isEnabled(), s.index != 2);
    }
    // Keys meant for another window do nothing here.
    QWidget other;
    other.show();
    // The steps left the index at 1, where Right would have a photo to go to, so an unchanged
    // index shows that the key was ignored.
    QTest::keyClick(&other, Qt::Key_Right);
    apptest::drain();
    EXPECT_EQ(pager->currentShowIndex(), 1);
}

TEST_F(PhotoPager, KeyZoomStopsAtFourAndZoomsOutOnlyAboveOne) {
    open(2, 0);
    ZROnePageViewController *page = pager->selectedPage();
    // A press changes the zoom by 0.1, so 30 presses lead from 1 to 4 and the other 10 of the 40
    // run against the limit. One step out from there gives 3.9.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int times;
        double after;
    } steps[] = {
        {Qt::Key_Minus, Qt::ControlModifier, 1, 1},   // at 1: nothing
        {Qt::Key_Equal, Qt::ControlModifier, 40, 4},  // stops at 4
        {Qt::Key_Equal, Qt::NoModifier, 1, 4},        // without the modifier: nothing
        {Qt::Key_Minus, Qt::ControlModifier, 1, 3.9},
    };
    for (const auto &s : steps) {
        for (int i = 0; i < s.times; ++i) QTest::keyClick(&window, s.key, s.mods);
        // Repeated steps of 0.1 are not exact in binary, hence the tolerance.
        EXPECT_NEAR(page->viewMagnification(), s.after, 1e-9);
    }
    // Zooms in again so that the double click starts above 1 and its return to 1 is a real change.
    QTest::keyClick(&window, Qt::Key_Equal, Qt::ControlModifier);
    ASSERT_GT(page->viewMagnification(), 1);
    QTest::mouseDClick(pager->listenActionView(), Qt::LeftButton, Qt::NoModifier, QPoint(500, 200));
    EXPECT_DOUBLE_EQ(page->viewMagnification(), 1);
}

TEST_F(PhotoPager, DownloadTellsTheSourceAndCopiesTheSelectedPhoto) {
    CopyRecorder copies;
    // The recorder must be in place before the click. It is a local of this test, so it is taken
    // out right after the click, ahead of the assertion that can leave the test early.
    ZRPhotoFileManager::setSharePhotoManager(&copies);
    open(3, 1);
    QTest::mouseClick(bar()->downloadBtn, Qt::LeftButton);
    ZRPhotoFileManager::setSharePhotoManager(nullptr);
    // One click has two effects: the source hears the index, and the file manager gets the very
    // model object from the source's list, compared as a pointer.
    EXPECT_EQ(data.downloaded, (QList<int64_t>{1}));
    ASSERT_EQ(copies.copied.size(), 1);
    EXPECT_EQ(copies.copied[0], data.photos[1]);
}

TEST_F(PhotoPager, DeleteAsksFirstAndTheReloadFollowsTheSource) {
    open(3, 1);
    // Cancelling comes first, so the count must still be 0 before the second pass brings it to 1.
    // Both passes ask about the same photo at index 1.
    for (bool confirm : {false, true}) {
        QTest::mouseClick(bar()->deleteBtn, Qt::LeftButton);
        auto *box = window.findChild<QMessageBox *>(QStringLiteral("photoDeleteAlert"));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->informativeText(), "“" + data.photos[1]->name +
                                              "”\n\nThey go to the device's recycle bin, from which they can "
                                              "be restored.");
        // The button is found by its role and not by its place: the accept button to confirm, the
        // first with another role to cancel.
        for (QAbstractButton *b : box->buttons())
            if ((box->buttonRole(b) == QMessageBox::AcceptRole) == confirm) {
                b->click();
                break;
            }
        // Lets the events caused by the click run before the count is read and before the next
        // pass looks for a box of the same name.
        apptest::drain();
        ASSERT_EQ(data.deleted.size(), confirm ? 1 : 0);
    }
    EXPECT_EQ(data.deleted[0].first, 1);
    EXPECT_EQ(data.deleted[0].second, data.photos[1]);  // the shown model travels with the index
    // The source removes it and reloads at the same index: the list shrinks, the next photo shows there.
    data.photos.removeAt(1);
    // Widths 40, 50 and 60 have become 40 and 60, so index 1 now shows the 60 picture. It is the
    // last of two, which turns the next button off.
    pager->reloadDataWithIndex(1);
    clock.advance(300);
    ASSERT_TRUE(waitShown(60));
    EXPECT_EQ(pager->displayPhotoIndexs(), (QList<int64_t>{0, 1}));
    EXPECT_FALSE(bar()->nextBtn->isEnabled());
    // A reload at an index past the end shows the last photo and pages from it.
    pager->reloadDataWithIndex(7);
    clock.advance(300);
    ASSERT_TRUE(waitShown(60));
    EXPECT_EQ(pager->currentShowIndex(), 1);
    // Everything gone: the single empty page, the photo buttons off.
    data.photos.clear();
    pager->reloadDataWithIndex(0);
    clock.advance(300);
    apptest::drain();
    // -1 is no place in the list; it stands for the empty page that remains.
    EXPECT_EQ(pager->displayPhotoIndexs(), (QList<int64_t>{-1}));
    EXPECT_TRUE(pager->selectedPage()->originImg().isNull());
    for (ZRPhotoBtn *b : photoButtons()) EXPECT_FALSE(b->isEnabled()) << b->identifier().toStdString();
}

TEST_F(PhotoPager, TheBarHidesAfterThreeSecondsAndCloseTellsTheSource) {
    open(2, 0);
    EXPECT_TRUE(bar()->isVisible());
    // y counts from the top, so 100 is far above the bottom strip and 650 lies in it. A move made
    // this early leaves the bar alone; after the three seconds the bar follows the pointer at
    // once.
    QTest::mouseMove(pager->listenActionView(), QPoint(500, 100));  // too early to hide
    EXPECT_TRUE(bar()->isVisible());
    clock.advance(3000);
    EXPECT_FALSE(bar()->isVisible());
    QTest::mouseMove(pager->listenActionView(), QPoint(500, 650));  // the bottom strip
    EXPECT_TRUE(bar()->isVisible());
    QTest::mouseMove(pager->listenActionView(), QPoint(500, 100));
    EXPECT_FALSE(bar()->isVisible());
    // The close goes to the window around the pager, and the source must still hear of it exactly
    // once.
    window.close();
    EXPECT_EQ(data.closed, 1);
}

// The input view alone in a window 1000 x 700; points are given with the origin at the bottom left.
class ListenView : public ::testing::Test {
  protected:
    void SetUp() override {
        window.resize(1000, 700);
        view = new ZRListenMousePicView(&window);
        view->setGeometry(0, 0, 1000, 700);
        // The callbacks append their names to one list, so a test checks which of them ran, how
        // often and in what order.
        view->showBarBlock = [this] { calls << "show"; };
        view->hideBarBlock = [this] { calls << "hide"; };
        view->doubleClicked = [this] { calls << "double"; };
        view->swipeLeft = [this] { calls << "left"; };
        view->swipeRight = [this] { calls << "right"; };
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Turns a height above the bottom edge into Qt's y, which grows downwards: at(350, 50) is
    // (350, 650).
    static QPoint at(int x, int yUp) { return {x, 700 - yUp}; }
    void scroll(QPoint delta, Qt::ScrollPhase phase) {
        QWheelEvent e(QPointF(500, 300), QPointF(500, 300), delta, delta, Qt::NoButton, Qt::NoModifier, phase,
                      false);
        QApplication::sendEvent(view, &e);
    }
    QWidget window;
    ZRListenMousePicView *view = nullptr;
    QStringList calls;
};

TEST_F(ListenView, ClicksAndPointerAgainstTheBarRectangleAndStrip) {
    // Clicks are judged against the bar's rectangle: at x = 350 a height of 50 is inside and calls
    // nothing, while 20 and 80, its edges, already call show. Moves are judged against a strip
    // along the bottom: height 99 shows the bar, height 100 hides it, and x = 0 lies outside the
    // strip.
    const struct {
        const char *what;
        QPoint point;
        QStringList expected;
    } cases[] = {
        {"click", at(350, 50), {}},  // inside the bar: only the base class
        {"click", at(350, 90), {"show"}}, {"double", at(350, 90), {"double"}},
        {"double", at(350, 50), {}},      {"click", at(350, 20), {"show"}},  // the bounds count as outside
        {"click", at(350, 80), {"show"}}, {"move", at(500, 100), {"hide"}},
        {"move", at(0, 50), {"hide"}},    {"move", at(10, 99), {"show"}},
    };
    for (const auto &c : cases) {
        calls.clear();
        const QString what = QString::fromLatin1(c.what);
        if (what == "click") {
            QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, c.point);
        } else if (what == "double") {
            // A lone double-click event. QTest::mouseDClick would also send the presses and
            // releases around it, which could add calls of their own to the list.
            QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(c.point), view->mapToGlobal(QPointF(c.point)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view, &e);
        } else {
            QMouseEvent e(QEvent::MouseMove, QPointF(c.point), view->mapToGlobal(QPointF(c.point)),
                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view, &e);
        }
        EXPECT_EQ(calls, c.expected) << c.what << " at " << c.point.x() << "," << 700 - c.point.y();
    }
}

TEST_F(ListenView, OnlySidewaysTrackpadScrollsSwipeOnceWhenTheyEnd) {
    // A row runs as its first event, a further -10 sideways and an end. {30, 5} still means right
    // after the -10, and {5, -40} stays silent although the -10 taken alone points left.
    const struct {
        QPoint first;
        Qt::ScrollPhase phase;
        QStringList expected;
    } cases[] = {
        {{-30, 0}, Qt::ScrollBegin, {"left"}},  {{30, 5}, Qt::ScrollBegin, {"right"}},
        {{5, -40}, Qt::ScrollBegin, {}},         // mostly vertical
        {{-30, 0}, Qt::NoScrollPhase, {}},       // a mouse wheel
        {{-30, 0}, Qt::ScrollUpdate, {"left"}},  // tracking starts with the first moving update
    };
    for (const auto &c : cases) {
        calls.clear();
        scroll(c.first, c.phase);
        // The mouse wheel row has no phase in any of its three events, so no end arrives that
        // could set off a swipe.
        scroll({-10, 0}, c.phase == Qt::NoScrollPhase ? Qt::NoScrollPhase : Qt::ScrollUpdate);
        EXPECT_TRUE(calls.isEmpty());  // nothing before the end
        scroll({0, 0}, c.phase == Qt::NoScrollPhase ? Qt::NoScrollPhase : Qt::ScrollEnd);
        EXPECT_EQ(calls, c.expected) << c.first.x() << "," << c.first.y();
    }
}

TEST_F(ListenView, KeysOfItsOwnWindowReachTheBlockAndStillArrive) {
    QList<int> keys;
    // The block sees the key without using it up: the A sent to field is recorded here and must
    // still reach field, where the filter counts it.
    view->keyDownBlock = [&](QKeyEvent *e) { keys << e->key(); };
    auto *field = new QWidget(&window);
    field->setFocusPolicy(Qt::StrongFocus);
    int arrived = 0;
    // Returning false passes the event on to field. keyClick also sends a release, which is not
    // counted.
    struct Counter : QObject {
        int *n;
        explicit Counter(int *n) : n(n) {}
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::KeyPress) ++*n;
            return false;
        }
    } counter(&arrived);
    field->installEventFilter(&counter);
    QTest::keyClick(field, Qt::Key_A);
    QWidget other;
    other.show();
    QTest::keyClick(&other, Qt::Key_B);
    EXPECT_EQ(keys, (QList<int>{Qt::Key_A}));
    EXPECT_EQ(arrived, 1);
}

// The bar's image buttons: the image follows the pointer while the button is on, the disabled image shows
// whatever the pointer does, and the full-screen button changes its images only.
TEST(ZRPhotoBtn, TheImageFollowsThePointerAndTheSwitches) {
    ZRPhotoBtn previous(QStringLiteral("picview_previous"), nullptr);
    ZRPhotoBtn full(QStringLiteral("picview_maxsize"), nullptr);
    EXPECT_EQ(previous.btnType(), 3);
    EXPECT_EQ(full.btnType(), 9);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent leave(QEvent::Leave);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // The steps run in order on two buttons, each starting from the state left before. State 0 is
    // entered, 1 pressed, 2 released and 3 outside, and 0 to 2 share the hover image. While
    // previous is off its state still changes: set to 0 then, it shows the hover image once it is
    // on again. Switching full off leaves its image alone.
    const struct {
        ZRPhotoBtn *button;
        std::function<void()> step;
        int64_t state;
        const char *image;
    } steps[] = {
        {&previous, [] {}, 3, "picview_previous"},
        {&previous, [&] { QApplication::sendEvent(&previous, &enter); }, 0, "picview_previous_hover"},
        {&previous, [&] { QApplication::sendEvent(&previous, &press); }, 1, "picview_previous_hover"},
        {&previous, [&] { QApplication::sendEvent(&previous, &release); }, 2, "picview_previous_hover"},
        {&previous, [&] { QApplication::sendEvent(&previous, &leave); }, 3, "picview_previous"},
        // Off: the disabled image, whatever the pointer does; on again: the image of the pointer's state.
        {&previous, [&] { previous.setMyEnabled(false); }, 3, "picview_previous_disabled"},
        {&previous,
         [&] {
             previous.setMouseState(0);
             previous.setCurrentImg();
         },
         0, "picview_previous_disabled"},
        {&previous, [&] { previous.setMyEnabled(true); }, 0, "picview_previous_hover"},
        {&previous, [&] { previous.setIsFullScreen(true); }, 0, "picview_previous_hover"},
        {&full, [] {}, 3, "picview_maxsize"},
        {&full, [&] { full.setIsFullScreen(true); }, 3, "picview_minisize"},
        {&full, [&] { QApplication::sendEvent(&full, &enter); }, 0, "picview_minisize_hover"},
        {&full, [&] { full.setMyEnabled(false); }, 0, "picview_minisize_hover"},  // keeps its image
        {&full,
         [&] {
             full.setMyEnabled(true);
             full.setIsFullScreen(false);
         },
         0, "picview_maxsize_hover"},
    };
    int i = 0;
    for (const auto &s : steps) {
        s.step();
        EXPECT_EQ(s.button->mouseState(), s.state) << i;
        EXPECT_EQ(s.button->currentImageName(), QString::fromLatin1(s.image)) << i;
        ++i;
    }
}

// The four images of a bar button look different: brightest under the pointer, faintest when off.
TEST(ZRPhotoBtn, TheFourImagesDiffer) {
    ZRPhotoBtn button(QStringLiteral("picview_next"), nullptr);
    // Draws the button onto a transparent image and returns the highest alpha found, from 0 to
    // 255. Without an icon nothing is drawn and the result is 0.
    const auto brightest = [&] {
        QImage img(button.size(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        button.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());  // the image alone, no background
        int most = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) most = std::max(most, qAlpha(img.pixel(x, y)));
        return most;
    };
    const int normal = brightest();
    if (normal == 0) GTEST_SKIP() << "no icon theme with the bar's icons is installed";
    button.setMouseState(0);
    button.setCurrentImg();
    const int hover = brightest();
    // The state is still 0 at this point, so the faint image has to win over the hover image.
    button.setMyEnabled(false);
    const int disabled = brightest();
    EXPECT_GT(hover, normal);
    EXPECT_GT(normal, disabled);
}

}  // namespace
