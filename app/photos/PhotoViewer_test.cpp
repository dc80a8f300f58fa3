// The photo viewer driven like a user: a fake data source over local pictures (and the loopback picture
// server for a stream), fake time for the bar and the reload after a delete, synthetic keys and mouse.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "photos/ZROnePageViewController.h"
#include "photos/ZRPhotoControlBar.h"
#include "photos/ZRPhotoShowWindow.h"
#include "photos/logic/ZRPhotoFileStore.h"
#include "photos/logic/photo_test_server.h"
#include "platform/Paths.h"
#include "platform/Scheduler.h"
#include "platform/WorkPool.h"
#include "testing/app_test_util.h"

using apptest::spinUntil;

namespace {

// Answers from a list the test can edit and records what the viewer tells it. deleteAnswer decides
// how a delete ends: true removes the photo and reports success, false reports failure and keeps
// the list, and no value drops the callback without calling it.
struct FakePhotos final : ZRNewPhotoVCDelegate {
    QList<ZRFileModelPtr> photos;
    std::optional<bool> deleteAnswer = true;  // none: never answers
    QList<int64_t> deleted;
    QList<ZRFileModelPtr> downloaded;
    int closed = 0;
    int64_t numberOfPhotosInNewShowVC(ZRNewPhotoController *) override { return photos.size(); }
    ZRFileModelPtr newShowVCFileModelForIndex(ZRNewPhotoController *, int64_t i) override {
        return i >= 0 && i < photos.size() ? photos[i] : nullptr;
    }
    void newShowVCConformDeleteBtnDidClickedWithIndex(ZRNewPhotoController *, int64_t i,
                                                      std::function<void(bool)> done) override {
        deleted << i;
        if (!deleteAnswer) return;
        // The photo leaves the list before done runs, so a viewer that asks for the count inside
        // the callback gets the new one.
        if (*deleteAnswer) photos.removeAt(i);
        done(*deleteAnswer);
    }
    void newShowVCConformDeleteModel(ZRNewPhotoController *sender, int64_t i, const ZRFileModelPtr &m,
                                     std::function<void(bool)> done) override {
        // Records the model and hands on to the base class. The delete test relies on that call
        // ending in the index version above, as it expects one entry in both lists.
        deletedModels << m;
        ZRNewPhotoVCDelegate::newShowVCConformDeleteModel(sender, i, m, std::move(done));
    }
    QList<ZRFileModelPtr> deletedModels;
    void newShowVCDownLoadBtnDidClickedWithIndex(ZRNewPhotoController *, int64_t,
                                                 const ZRFileModelPtr &m) override {
        downloaded << m;
    }
    void newShowVCWillClose(ZRNewPhotoController *) override { ++closed; }
    bool hiddenSpace = false;
    bool newShowVCShowsHiddenSpace(ZRNewPhotoController *) override { return hiddenSpace; }
};

// The type can be set to make a model that is not a photo; the test of pages that cannot show one
// passes 0.
ZRFileModelPtr localModel(const QString &path, int64_t type = ZRFileModelPhoto) {
    auto m = std::make_shared<ZRFileModel>();
    m->path = path;
    m->name = QFileInfo(path).fileName();
    m->fileType = type;
    m->storageName = m->name;
    return m;
}

// Holds a viewer in its window over pictures told apart by width: photo i is 40 + 10 * i pixels
// wide. A test calls open, which builds a new viewer, and then acts on it. clock stands still
// until the test advances it, so the bar's three seconds and the delay after a delete pass on
// demand. data is declared before window and so outlives the viewer that points to it.
class PhotoViewer : public ::testing::Test {
  protected:
    void SetUp() override {
        ZROnePageViewController::setDecodePauseMs(0);
        for (int i = 0; i < 4; ++i) {
            const QString path = dir.filePath(QStringLiteral("p%1.png").arg(i));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(testPicture(40 + 10 * i, 30));
            data.photos << localModel(path);
        }
    }
    // Undoes the process-wide setting made in SetUp for the tests that follow.
    void TearDown() override { ZROnePageViewController::setDecodePauseMs(300); }
    // The viewer in its window, opened at `index` with the first `count` photos.
    void open(int count, int64_t index) {
        data.photos = data.photos.mid(0, count);
        viewer = new ZRNewPhotoWidget;
        window.setContent(viewer);
        window.resize(1000, 700);
        window.show();
        // The source comes before showWithIndex, which needs it to find the photo.
        viewer->setPhotoVCDelegate(&data, nullptr);
        viewer->showWithIndex(index);
        waitShown();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        apptest::drain();  // the layout's final geometry, which the pointer's strip is measured in
    }
    bool waitShown() {
        // didLoad is also true for a picture that could not be decoded, and it does not tell which
        // photo is shown, so tests that depend on this compare the width or the index as well.
        return spinUntil([&] { return viewer->currentPage()->didLoad() && !viewer->isAnimating(); });
    }
    ZRPhotoControlBar *bar() { return viewer->controlBar(); }
    plat::FakeScheduler clock;
    QTemporaryDir dir;
    FakePhotos data;
    ZRPhotoShowWindow window;
    ZRNewPhotoWidget *viewer = nullptr;
};

TEST_F(PhotoViewer, PagingFollowsTheIndexAndStopsAtBothEnds) {
    open(3, 0);
    EXPECT_FALSE(bar()->previousBtn->isEnabled());
    EXPECT_TRUE(bar()->nextBtn->isEnabled());
    EXPECT_TRUE(bar()->deleteBtn->isEnabled());
    EXPECT_EQ(viewer->currentPage()->originImg().width(), 40);
    QTest::keyClick(viewer, Qt::Key_Left);  // at 0: nothing
    EXPECT_EQ(viewer->currentShowIndex(), 0);
    // From index 0 the keys lead to 1, 2, 2 and 1: the second Right at the last photo has nowhere
    // to go. Width 50 belongs to index 1 and 60 to index 2.
    const struct {
        Qt::Key key;
        int64_t index;
        int width;
    } steps[] = {
        {Qt::Key_Right, 1, 50}, {Qt::Key_Right, 2, 60}, {Qt::Key_Right, 2, 60}, {Qt::Key_Left, 1, 50}};
    for (const auto &s : steps) {
        QTest::keyClick(viewer, s.key, Qt::ShiftModifier);  // any modifier
        ASSERT_TRUE(waitShown());
        // Loaded and idle does not tell one photo from another; the width does.
        ASSERT_TRUE(spinUntil([&] { return viewer->currentPage()->originImg().width() == s.width; }));
        EXPECT_EQ(viewer->currentShowIndex(), s.index);
    }
    QTest::mouseClick(bar()->nextBtn, Qt::LeftButton);
    ASSERT_TRUE(waitShown());
    EXPECT_EQ(viewer->currentShowIndex(), 2);
    EXPECT_FALSE(bar()->nextBtn->isEnabled());
}

TEST_F(PhotoViewer, ASinglePhotoHasNoPagingAndAZoomedPageIgnoresSwipes) {
    open(1, 0);
    EXPECT_FALSE(bar()->previousBtn->isEnabled());
    EXPECT_FALSE(bar()->nextBtn->isEnabled());
    viewer->close();
    delete viewer;
    // SetUp appends to the list, so the one photo left from the first half has to go first. open
    // then makes a new viewer in place of the deleted one.
    data.photos.clear();
    SetUp();
    open(3, 1);
    // At zoom 2 the sideways scroll must not page. The same two events are sent again at zoom 1,
    // where they lead from 1 to 2, so the zoom alone makes the difference.
    viewer->currentPage()->setPageMagnification(2);
    QWheelEvent begin(QPointF(500, 300), QPointF(500, 300), QPoint(-30, 0), QPoint(-30, 0), Qt::NoButton,
                      Qt::NoModifier, Qt::ScrollBegin, false);
    QWheelEvent end(QPointF(500, 300), QPointF(500, 300), QPoint(0, 0), QPoint(0, 0), Qt::NoButton,
                    Qt::NoModifier, Qt::ScrollEnd, false);
    QApplication::sendEvent(viewer, &begin);
    QApplication::sendEvent(viewer, &end);
    EXPECT_EQ(viewer->currentShowIndex(), 1);
    viewer->currentPage()->setPageMagnification(1);
    QApplication::sendEvent(viewer, &begin);
    QApplication::sendEvent(viewer, &end);
    ASSERT_TRUE(waitShown());
    EXPECT_EQ(viewer->currentShowIndex(), 2);  // a swipe to the left goes on
    // A plain wheel (no phase) never swipes.
    QWheelEvent wheel(QPointF(500, 300), QPointF(500, 300), QPoint(0, 0), QPoint(-120, 0), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewer, &wheel);
    EXPECT_EQ(viewer->currentShowIndex(), 2);
}

TEST_F(PhotoViewer, KeyZoomStopsAtFourAndOnlyZoomsOutAboveOne) {
    open(2, 0);
    ZROnePageViewController *page = viewer->currentPage();
    QTest::keyClick(viewer, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(page->viewMagnification(), 1);
    // In steps of 0.1 the first 30 presses reach 4 and the last 10 change nothing, so one step out
    // lands on 3.9.
    for (int i = 0; i < 40; ++i) QTest::keyClick(viewer, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(page->viewMagnification(), 4);
    QTest::keyClick(viewer, Qt::Key_Equal);  // without the modifier: nothing
    QTest::keyClick(viewer, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_NEAR(page->viewMagnification(), 3.9, 1e-9);
    QTest::mouseDClick(viewer, Qt::LeftButton, Qt::NoModifier, QPoint(500, 200));
    EXPECT_DOUBLE_EQ(page->viewMagnification(), 1);
}

// One row of the delete table: where the viewer opens, how the source answers and which button is
// pressed, then the index right after the answer and the width on screen once the reload delay has
// passed.
struct DeleteCase {
    const char *name;
    int count;
    int64_t at;
    std::optional<bool> answer;
    bool confirm;
    int64_t indexAfter;
    int shownWidth;  // 0: an empty page
};

// Runs the viewer fixture once for each row of the table; the row picks its own photo count and
// start index through open.
class PhotoViewerDelete : public PhotoViewer, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(PhotoViewerDelete, EndsWhereExpected) {
    const DeleteCase c = GetParam();
    data.deleteAnswer = c.answer;
    open(c.count, c.at);
    QTest::mouseClick(bar()->deleteBtn, Qt::LeftButton);
    auto *box = window.findChild<QMessageBox *>(QStringLiteral("photoDeleteAlert"));
    ASSERT_TRUE(box);
    // The photo shown, by its name, then where it goes.
    EXPECT_EQ(box->informativeText(), "“" + data.photos[c.at]->name +
                                          "”\n\nThey go to the device's recycle bin, from which they can be "
                                          "restored.");
    // The button taken by position is a starting value. The loop replaces it with one of the
    // wanted role, so the order of the buttons does not matter.
    QAbstractButton *press = box->buttons().value(c.confirm ? 0 : 1);
    for (QAbstractButton *b : box->buttons())
        if ((box->buttonRole(b) == QMessageBox::AcceptRole) == c.confirm) press = b;
    // Kept before the click, because a successful delete shifts the list: in middle_shows_the_next
    // index 1 then holds another photo.
    const ZRFileModelPtr shown = data.photos[c.at];
    press->click();
    apptest::drain();
    if (c.confirm) {
        ASSERT_EQ(data.deletedModels.size(), 1);
        EXPECT_EQ(data.deletedModels[0], shown);  // the model shown travels with the index
    }
    // A cancelled question must not reach the source at all. A failed delete does reach it, so
    // that row counts 1 as well.
    EXPECT_EQ(data.deleted.size(), c.confirm ? 1 : 0);
    // The index is settled before the clock moves: -1 once the only photo is gone, 1 after the
    // last of three is deleted at 2, and still 1 when the next photo moves up.
    EXPECT_EQ(viewer->currentShowIndex(), c.indexAfter);
    // Lets the delayed reload run. In middle_shows_the_next the widths 40, 50 and 60 have become
    // 40 and 60, so index 1 must now show 60; after a failure or a cancel it stays at 50.
    clock.advance(500);
    ASSERT_TRUE(spinUntil([&] {
        return viewer->currentPage()->originImg().width() == c.shownWidth ||
               (c.shownWidth == 0 && viewer->currentPage()->originImg().isNull());
    }));
    if (c.shownWidth == 0) {
        EXPECT_FALSE(bar()->deleteBtn->isEnabled());
        EXPECT_FALSE(bar()->downloadBtn->isEnabled());
    }
}

// The row names end up in the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, PhotoViewerDelete,
                         ::testing::Values(DeleteCase{"only_photo", 1, 0, true, true, -1, 0},
                                           DeleteCase{"last_of_three", 3, 2, true, true, 1, 50},
                                           DeleteCase{"middle_shows_the_next", 3, 1, true, true, 1, 60},
                                           DeleteCase{"failed_stays", 3, 1, false, true, 1, 50},
                                           DeleteCase{"cancelled", 3, 1, true, false, 1, 50}),
                         [](const auto &i) { return std::string(i.param.name); });

// A photo of the hidden space is not said to go to the recycle bin: the question says what is known.
TEST_F(PhotoViewer, TheDeleteQuestionOfAHiddenSpacePhotoPromisesNoRecycleBin) {
    data.hiddenSpace = true;
    // The source is set not to answer a delete; the question is cancelled below, so no answer is
    // needed.
    data.deleteAnswer = std::nullopt;
    open(2, 0);
    QTest::mouseClick(bar()->deleteBtn, Qt::LeftButton);
    auto *box = window.findChild<QMessageBox *>(QStringLiteral("photoDeleteAlert"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->informativeText(),
              "“" + data.photos[0]->name + "”\n\nThey are deleted from the hidden space on the device.");
    EXPECT_FALSE(box->informativeText().contains("recycle bin"));
    for (QAbstractButton *b : box->buttons())
        if (box->buttonRole(b) != QMessageBox::AcceptRole) {
            b->click();
            break;
        }
    apptest::drain();
    EXPECT_TRUE(data.deleted.isEmpty());
}

TEST_F(PhotoViewer, PagesThatCannotShowAPhotoReportItAndAnEarlierLoadNeverLands) {
    // A page by itself, without a viewer around it: it takes a model and reports through the
    // callback whether the photo is not shown.
    ZROnePageViewController page;
    page.resize(400, 300);
    QFile junk(dir.filePath("broken.jpg"));
    junk.open(QIODevice::WriteOnly);
    junk.write("not a jpeg");
    // Closing writes the buffered bytes out before the page reads the file.
    junk.close();
    // A photo that cannot be decoded counts as loaded and gets the failure image; a model that is
    // no photo, or no model, is not loaded and gets no image. The rows share one page, so each one
    // also checks that the state left by the row before is gone.
    const struct {
        ZRFileModelPtr model;
        bool notShown, didLoad, failureImage;
    } cases[] = {
        {localModel(dir.filePath("p0.png")), false, true, false},
        {localModel(dir.filePath("broken.jpg")), true, true, true},
        {localModel(dir.filePath("notes.txt"), 0), true, false, false},
        {nullptr, true, false, false},
    };
    for (const auto &c : cases) {
        std::optional<bool> reported;
        page.prepareLoadModel(c.model, [&](bool notShown) { reported = notShown; });
        ASSERT_TRUE(spinUntil([&] { return reported.has_value(); }));
        EXPECT_EQ(*reported, c.notShown);
        EXPECT_EQ(page.didLoad(), c.didLoad);
        EXPECT_EQ(page.showsFailureImage(), c.failureImage);
    }
    // Two loads at once: only the second one's picture and report count.
    int firstReports = 0;
    bool second = false;
    // The second load starts without waiting for the first. After its report the pool gets up to 5
    // s to finish and the queue is drained, so that a late result of the first has had its chance
    // to arrive. The width must then be 50, not the 70 of p3.
    page.prepareLoadModel(localModel(dir.filePath("p3.png")), [&](bool) { ++firstReports; });
    page.prepareLoadModel(localModel(dir.filePath("p1.png")), [&](bool) { second = true; });
    ASSERT_TRUE(spinUntil([&] { return second; }));
    plat::WorkPool::global().waitForDone(5000);
    apptest::drain();
    EXPECT_EQ(firstReports, 0);
    EXPECT_EQ(page.originImg().width(), 50);
}

TEST_F(PhotoViewer, TheBarHidesAfterThreeSecondsUnlessThePointerCameFirst) {
    open(2, 0);
    EXPECT_TRUE(bar()->isVisible());
    // open does not advance the clock, so the whole three seconds pass here.
    clock.advance(3000);
    EXPECT_FALSE(bar()->isVisible());
    // With the time over, the bar follows the pointer: y = 650 is 50 pixels above the bottom edge
    // and shows it, y = 100 hides it.
    QTest::mouseMove(viewer, QPoint(500, 650));  // the bottom strip
    EXPECT_TRUE(bar()->isVisible());
    QTest::mouseMove(viewer, QPoint(500, 100));
    EXPECT_FALSE(bar()->isVisible());
}

TEST_F(PhotoViewer, TheBarStaysWhenThePointerCameDuringTheFirstSeconds) {
    open(2, 0);
    QTest::mouseMove(viewer, QPoint(500, 300));  // a move from wherever the pointer was left before
    QTest::mouseMove(viewer, QPoint(500, 650));
    // Reaching the strip within the first seconds has switched automatic hiding off. The checks
    // below rest on this: neither leaving the strip nor the end of the three seconds hides the
    // bar.
    ASSERT_FALSE(viewer->autoHidesBar());
    QTest::mouseMove(viewer, QPoint(500, 100));  // leaving early does not hide it
    EXPECT_TRUE(bar()->isVisible());
    clock.advance(3000);
    EXPECT_TRUE(bar()->isVisible());
}

TEST_F(PhotoViewer, KeysForAnotherWindowDoNothingHere) {
    open(3, 0);
    QWidget other;
    other.show();
    QTest::keyClick(&other, Qt::Key_Right);
    apptest::drain();
    EXPECT_EQ(viewer->currentShowIndex(), 0);
    // The key goes to the window and not to the viewer inside it, and it still pages: what counts
    // is the window a key belongs to.
    QTest::keyClick(&window, Qt::Key_Right);
    ASSERT_TRUE(waitShown());
    EXPECT_EQ(viewer->currentShowIndex(), 1);
}

TEST_F(PhotoViewer, DownloadHandsTheShownModelAndCloseTellsTheDataSource) {
    open(3, 1);
    QTest::mouseClick(bar()->downloadBtn, Qt::LeftButton);
    ASSERT_EQ(data.downloaded.size(), 1);
    // Compared as shared pointers, so the source must get the shown model itself and not an equal
    // copy.
    EXPECT_EQ(data.downloaded[0], data.photos[1]);
    QTest::mouseClick(bar()->leftRotationBtn, Qt::LeftButton);
    EXPECT_EQ(viewer->currentPage()->quarterTurns(), 1);
    // Four quarter turns come round to 0: one from the button and three from this loop.
    for (int i = 0; i < 3; ++i) viewer->currentPage()->makeLeftRotation();
    EXPECT_EQ(viewer->currentPage()->quarterTurns(), 0);
    // The window is a member of the fixture and not on the heap, so it must not delete itself when
    // it closes.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.close();
    EXPECT_EQ(data.closed, 1);
}

TEST_F(PhotoViewer, AStreamPhotoComesFromTheServerOnceThenFromTheCache) {
    PicServer server;
    const QByteArray pic = testPicture(120, 80, "JPG");
    server.answer = [&](const QByteArray &) { return picReply(200, pic); };
    auto m = std::make_shared<ZRFileModel>();
    m->path = server.base() + "/1/s.jpg?KID=1&ssig=s";
    m->name = "s.jpg";
    m->fileType = ZRFileModelPhoto;
    m->storageName = "stream-key";
    // A copy cached under this storage name by an earlier run would spare the first load its
    // request, and the count of 1 below would fail.
    QFile::remove(ZRPhotoFileStore::cacheDirPathForPhotoType(0) + "/stream-key");
    data.photos = {m};
    open(1, 0);
    ASSERT_TRUE(spinUntil([&] { return viewer->currentPage()->originImg().width() == 120; }));
    EXPECT_EQ(server.targets.size(), 1);
    viewer->showWithIndex(0);
    ASSERT_TRUE(spinUntil([&] { return viewer->currentPage()->originImg().width() == 120; }));
    EXPECT_EQ(server.targets.size(), 1);  // the second time from the cache
    // Saving it writes the device's bytes into Downloads.
    QString written;
    // The callback hands over the path of the written file. Its bytes are compared with the
    // encoded picture the server sent, so the photo must be stored as received.
    ZRPhotoFileStore::sharePhotoManager().copyToDownloads(m, [&](QString p) { written = p; });
    ASSERT_TRUE(spinUntil([&] { return !written.isEmpty(); }));
    QFile f(written);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), pic);
    QFile::remove(written);
}

// A photo larger than the page is painted from its copy at the page's size, and from the whole picture once
// zoomed past that copy: the page shows the photo either way, and turning it keeps it.
TEST_F(PhotoViewer, ALargePhotoShowsAtTheFittedSizeAndZoomedPastIt) {
    // One flat colour, saved without loss as PNG, so a pixel inside the photo can be compared
    // exactly even after scaling.
    QImage big(3000, 2000, QImage::Format_RGB32);
    big.fill(QColor(10, 200, 30));
    const QString path = dir.filePath("big.png");
    ASSERT_TRUE(big.save(path));
    data.photos = {localModel(path)};
    open(1, 0);
    ASSERT_TRUE(spinUntil([&] { return !viewer->currentPage()->originImg().isNull(); }));
    ZROnePageViewController *page = viewer->currentPage();
    // The window is 1000 pixels wide and the picture 3000, so at zoom 1 the photo is shown much
    // reduced, while 3 and 4 ask for more pixels than a copy of that size has. The last two rows
    // do the same after a quarter turn.
    const struct {
        double zoom;
        int turns;
    } cases[] = {{1, 0}, {3, 0}, {1, 1}, {4, 1}};
    for (const auto &c : cases) {
        page->setViewMagnification(c.zoom);
        while (page->quarterTurns() != c.turns) page->makeLeftRotation();
        const QImage shot = page->grab().toImage();
        EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)), QColor(10, 200, 30))
            << c.zoom << " " << c.turns;
    }
}

// The next photo arriving repaints the page only where the old photo stood and the new one stands (the
// page paints its own background, so nothing behind it is repainted), and what the old photo left around
// the new one is the background again.
TEST_F(PhotoViewer, ANewPhotoRepaintsOnlyItsOwnRectangle) {
    const QColor green(10, 200, 30);
    // The second picture is smaller in both directions, so the old photo leaves a border around
    // the new one that can be checked.
    const QSize sizes[] = {{300, 150}, {100, 50}};
    for (int i = 0; i < 2; ++i) {
        QImage img(sizes[i], QImage::Format_RGB32);
        img.fill(green);
        ASSERT_TRUE(img.save(dir.filePath(QStringLiteral("flat%1.png").arg(i))));
    }
    data.photos = {localModel(dir.filePath("flat0.png"))};
    open(1, 0);
    ZROnePageViewController *page = viewer->currentPage();
    ASSERT_TRUE(spinUntil([&] { return !page->originImg().isNull(); }));
    apptest::drain();
    // Where the photo shows: the green pixels of the page, with a pixel around for smoothed edges.
    const auto photoOnPage = [&] {
        // grab paints the page itself, so this must not run while the paint filter below is
        // installed.
        const QImage shot = page->grab().toImage();
        QRect r;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (QColor(shot.pixel(x, y)) == green) r |= QRect(x, y, 1, 1);
        return r.adjusted(-1, -1, 1, 1);
    };
    const QRect before = photoOnPage();
    ASSERT_FALSE(before.isEmpty());
    // The old photo has to be much narrower than the page; otherwise a repaint of the whole page
    // could not be told from one of the photo's own rectangle.
    ASSERT_LT(before.width(), page->width() / 2);

    // Listens to paint events from outside: for the page it adds up the painted regions, for the
    // widgets behind it counts the events. Returning false lets the painting go ahead.
    struct Paints final : QObject {
        QWidget *page;
        QRegion onPage;
        int behind = 0;
        bool eventFilter(QObject *o, QEvent *e) override {
            if (e->type() == QEvent::Paint) {
                if (o == page)
                    onPage += static_cast<QPaintEvent *>(e)->region();
                else
                    ++behind;
            }
            return false;
        }
    } paints;
    paints.page = page;
    page->installEventFilter(&paints);
    // Goes up through the parents to the window, since a repaint behind the page could show at any
    // of them.
    for (QWidget *w = page->parentWidget(); w; w = w->parentWidget()) w->installEventFilter(&paints);

    bool loaded = false;
    page->prepareLoadModel(localModel(dir.filePath("flat1.png")), [&](bool) { loaded = true; });
    ASSERT_TRUE(spinUntil([&] { return loaded && page->originImg().width() == 100; }));
    // The picture can be in place before it has been painted, so the test waits for a first paint
    // and then drains the queue to catch the ones that follow.
    ASSERT_TRUE(spinUntil([&] { return !paints.onPage.isEmpty(); }));
    apptest::drain();
    page->removeEventFilter(&paints);  // a grab paints the whole page
    for (QWidget *w = page->parentWidget(); w; w = w->parentWidget()) w->removeEventFilter(&paints);
    const QRect after = photoOnPage();
    EXPECT_LT(after.width(), before.width());
    // before | after is the rectangle around both photos. Subtracting it from the painted region
    // leaves what was painted outside, which must be nothing.
    EXPECT_TRUE((paints.onPage - QRegion(before | after)).isEmpty())
        << "painted " << paints.onPage.boundingRect().width() << "x" << paints.onPage.boundingRect().height();
    EXPECT_EQ(paints.behind, 0);
    EXPECT_TRUE(page->testAttribute(Qt::WA_OpaquePaintEvent));

    const QImage shot = page->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)), green);
    // before starts one pixel outside the photo, so 5 pixels in is inside the old photo's left
    // edge. The assertion makes sure that the new photo does not cover this point, where the
    // background must be back.
    const QPoint oldOnly(before.left() + 5, before.center().y());
    ASSERT_FALSE(after.contains(oldOnly));
    EXPECT_EQ(QColor(shot.pixel(oldOnly)), page->palette().color(page->backgroundRole()));
}

// The viewer driven by keys alone, in a window of its own (it goes when closed): the arrows page, the
// window's title follows the photo, Esc closes it and the data source hears of the close.
TEST_F(PhotoViewer, KeysPageAndEscCloses) {
    data.photos = data.photos.mid(0, 3);
    // A window on the heap that deletes itself when closed. The QPointer turns null at that
    // moment, which lets the last check see it.
    QPointer<ZRPhotoShowWindow> w = new ZRPhotoShowWindow;
    auto *content = new ZRNewPhotoWidget;
    w->setContent(content);
    w->resize(800, 560);
    w->show();
    content->setPhotoVCDelegate(&data, nullptr);
    content->showWithIndex(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->windowTitle(), "p0.png");
    const struct {
        Qt::Key key;
        int64_t index;  // -1: the window is closed
    } steps[] = {{Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Left, 1}, {Qt::Key_Escape, -1}};
    for (const auto &s : steps) {
        QTest::keyClick(content, s.key);
        // After Esc the content may be gone together with its window, so the loop ends before
        // touching it again.
        if (s.index < 0) break;
        ASSERT_TRUE(spinUntil([&] {
            return !content->isAnimating() && content->currentShowIndex() == s.index;
        })) << s.index;
        EXPECT_EQ(w->windowTitle(), QStringLiteral("p%1.png").arg(s.index));
    }
    EXPECT_EQ(data.closed, 1);
    // The deletion may still be waiting in the event queue after the key press, so events are run
    // until the pointer is null.
    EXPECT_TRUE(spinUntil([&] { return w.isNull(); }));  // closed and gone
}

}  // namespace
