/*
 * Checks the viewer's arithmetic with small tables of inputs and expected results, then
 * decodePhoto with pictures built in memory. The decode tests encode a QImage, or assemble a GIF
 * byte by byte, and compare sizes, frames and key times with what went in. No test reads a file
 * from disk or depends on another.
 */
#include "photos/logic/PhotoGeometry.h"

#include <gtest/gtest.h>

using namespace photogeo;

TEST(PhotoGeometry, FittingShrinksAndCentresButNeverEnlarges) {
    const struct {
        QSizeF image, desk;
        QRectF rect;
    } cases[] = {
        {{4000, 3000}, {800, 600}, {0, 0, 800, 600}},
        {{100, 100}, {800, 600}, {350, 250, 100, 100}},
        {{1000, 4000}, {800, 600}, {325, 0, 150, 600}},
        {{1600, 600}, {800, 600}, {0, 150, 800, 300}},
        {{0, 10}, {800, 600}, {}},
        {{10, 10}, {0, 600}, {}},
    };
    // The third row is bound by height: 1000 * 600 / 4000 = 150 wide, so the left edge is (800 -
    // 150) / 2 = 325. The last two rows have a zero side and must give the empty rectangle.
    for (const auto &c : cases) EXPECT_EQ(rectForOriginImgSize(c.image, c.desk), c.rect) << c.image.width();
}

TEST(PhotoGeometry, ScalesForRasterAndFullScreen) {
    EXPECT_DOUBLE_EQ(rasterScale(4000, 800, 2), 5);
    EXPECT_DOUBLE_EQ(rasterScale(4000, 800, 1), 4);
    EXPECT_DOUBLE_EQ(rasterScale(100, 100, 2), 2);
    // The screen allows 1440 / 800 = 1.8 across and 900 / 600 = 1.5 up, and the smaller wins. At
    // 1.5 the photo is 1200 wide, still under its 4000 pixels.
    EXPECT_DOUBLE_EQ(fullScreenFactor({800, 600}, 4000, {1440, 900}), 1.5);
    EXPECT_DOUBLE_EQ(fullScreenFactor({100, 100}, 100, {1440, 900}), 1.0);  // never past its own pixels
}

TEST(PhotoGeometry, ZoomStaysWithinItsLimits) {
    const struct {
        double start, gesture, result;
    } pinches[] = {{1, 5, 4}, {1, -2, 0.25}, {1, 0.5, 1.5}, {2, -0.5, 1.5}};
    for (const auto &p : pinches) EXPECT_DOUBLE_EQ(pinchMagnification(p.start, p.gesture), p.result);
    // The steps run 3.85, 3.95, then 4 in place of 4.05; the remaining turns return nothing and
    // leave m alone.
    double m = 3.85;
    for (int i = 0; i < 5; ++i)
        if (auto next = keyZoomIn(m)) m = *next;
    EXPECT_DOUBLE_EQ(m, 4);
    EXPECT_FALSE(keyZoomIn(4));
    EXPECT_FALSE(keyZoomOut(1));
    EXPECT_FALSE(keyZoomOut(0.5));
    EXPECT_NEAR(*keyZoomOut(1.05), 0.95, 1e-9);  // keys never zoom out below 0.9
}

TEST(PhotoGeometry, GifKeyTimesAreRunningShares) {
    EXPECT_EQ(gifKeyTimes({0.1, 0.1, 0.2}), (QList<double>{0.25, 0.5, 1.0}));
    EXPECT_TRUE(gifKeyTimes({0, 0}).isEmpty());
}

TEST(PhotoGeometry, TheBarRectangleAndStrip) {
    const struct {
        QPointF p;
        bool inBar;
    } clicks[] = {{{350, 50}, true},  {{350, 90}, false}, {{350, 20}, false},
                  {{350, 80}, false}, {{300, 50}, false}, {{699, 79}, true}};
    // In a window 1000 wide the bar runs from 300 to 700, so x 300 is already outside and 699
    // still inside.
    for (const auto &c : clicks) EXPECT_EQ(insideBarRect(c.p, 1000), c.inBar) << c.p.x() << "," << c.p.y();
    // Without a window width the bar is taken to run from -200 to 200, which holds x 0.
    EXPECT_TRUE(insideBarRect({0, 50}, 0));
    EXPECT_TRUE(inBarStrip({10, 99}, 1000));
    EXPECT_FALSE(inBarStrip({10, 100}, 1000));
    EXPECT_FALSE(inBarStrip({0, 50}, 1000));
}

TEST(PhotoGeometry, IndexAfterDelete) {
    const struct { int64_t index, count, result; } cases[] = {{0, 0, -1}, {2, 2, 1}, {1, 3, 1}, {0, 4, 0}};
    // While a later photo exists the index stays and the next one slides into it; at the end it
    // steps back, down to -1 when the list is empty.
    for (const auto &c : cases) EXPECT_EQ(indexAfterDelete(c.index, c.count), c.result);
}

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include "photos/logic/PhotoDecode.h"

TEST(PhotoDecode, APictureOverTheLimitDecodesScaledAndJunkDecodesToNothing) {
    QImage big(5000, 2500, QImage::Format_RGB32);
    big.fill(Qt::green);
    QByteArray data;
    QBuffer b(&data);
    b.open(QIODevice::WriteOnly);
    big.save(&b, "JPG", 50);
    const DecodedPhoto d = decodePhoto(data, 1000);
    EXPECT_EQ(d.image.size(), QSize(1000, 500));
    // The decoded image is scaled down, but pixelSize still reports the source's own size.
    EXPECT_EQ(d.pixelSize, QSize(5000, 2500));
    EXPECT_FALSE(d.isGIF);
    EXPECT_TRUE(decodePhoto("junk").image.isNull());
    EXPECT_TRUE(decodePhoto({}).image.isNull());
}

// Every photo type the file lists open in the viewer decodes (TIFF and WebP come from Qt's extra image
// format plugins).
TEST(PhotoDecode, EachSupportedStillFormatDecodes) {
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QStringList missing;
    for (const char *format : {"JPG", "PNG", "BMP", "TIFF", "WEBP"}) {
        // A missing plugin is noted and passed over, so the other formats are still checked before
        // the test reports itself skipped.
        if (!QImageReader::supportedImageFormats().contains(QByteArray(format).toLower())) {
            missing << QString::fromLatin1(format);
            continue;
        }
        QByteArray data;
        QBuffer b(&data);
        b.open(QIODevice::WriteOnly);
        ASSERT_TRUE(img.save(&b, format)) << format;
        const DecodedPhoto d = decodePhoto(data);
        EXPECT_EQ(d.image.size(), QSize(64, 48)) << format;
        EXPECT_FALSE(d.isGIF) << format;
    }
    if (!missing.isEmpty())
        GTEST_SKIP() << "no Qt image plugin for " << missing.join(", ").toStdString()
                     << " (scripts/install-deps installs qt6-image-formats-plugins)";
}

// A 1 x 1 animated GIF with one frame per delay (hundredths of a second).
static QByteArray makeGif(const QList<int> &delaysCs) {
    // The explicit length is needed because the data holds zero bytes, at which a plain C string
    // would end. The same goes for the pieces added below.
    QByteArray g("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff", 19);
    g += QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int d : delaysCs) {
        g += QByteArray("\x21\xf9\x04\x00", 4);
        // The delay takes two bytes, low byte first.
        g += static_cast<char>(d & 0xff);
        g += static_cast<char>(d >> 8);
        g += QByteArray("\x00\x00", 2);
        g += QByteArray("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
    }
    g += ';';
    return g;
}

TEST(PhotoDecode, AGifGivesItsFramesAndKeyTimesOrIsPlayedLazilyPastTheCap) {
    const QByteArray gif = makeGif({10, 10, 20});
    const DecodedPhoto d = decodePhoto(gif);
    ASSERT_TRUE(d.isGIF);
    EXPECT_EQ(d.frames.size(), 3);
    EXPECT_EQ(d.keyTimes, (QList<double>{0.25, 0.5, 1.0}));
    // The delays 10 + 10 + 20 hundredths make 0.4 seconds.
    EXPECT_NEAR(d.totalTime, 0.4, 1e-9);
    EXPECT_TRUE(d.lazyData.isEmpty());
    const DecodedPhoto lazy = decodePhoto(gif, 4096, 6);  // two 1 x 1 frames pass 6 bytes
    EXPECT_TRUE(lazy.isGIF);
    EXPECT_TRUE(lazy.frames.isEmpty());
    // Past the cap no frames are kept; the untouched GIF bytes are handed back for playing, along
    // with one still image.
    EXPECT_EQ(lazy.lazyData, gif);
    EXPECT_FALSE(lazy.image.isNull());
}

// A still picture larger than the page gets a copy at the page's size (aspect kept); one that fits, an
// unknown page and an animation get none.
TEST(PhotoDecode, AStillPictureLargerThanThePageGetsACopyAtThePageSize) {
    const struct {
        QSize picture, fit, display;
    } cases[] = {
        {{2000, 1000}, {1000, 700}, {1000, 500}},
        {{1000, 3000}, {1000, 700}, {233, 700}},
        {{800, 600}, {1000, 700}, {}},
        {{2000, 1000}, {}, {}},
        {{1001, 10}, {1000, 700}, {1000, 9}},
    };
    // The copy's sides are rounded down: 1000 * 700 / 3000 = 233.3 gives 233, and 10 * 1000 / 1001
    // = 9.99 gives 9.
    for (const auto &c : cases) {
        QImage img(c.picture, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        QByteArray data;
        QBuffer b(&data);
        b.open(QIODevice::WriteOnly);
        img.save(&b, "PNG");
        const DecodedPhoto d = decodePhoto(data, 4096, 96ll << 20, c.fit);
        EXPECT_EQ(d.image.size(), c.picture);
        // A default QSize is -1 x -1 and so not valid, which is how a row says that no copy is
        // expected.
        EXPECT_EQ(d.display.isNull(), !c.display.isValid()) << c.picture.width();
        if (c.display.isValid()) {
            EXPECT_EQ(d.display.size(), c.display) << c.picture.width();
        }
        if (!d.display.isNull()) {
            // PNG is lossless, so the centre pixel can be compared exactly.
            EXPECT_EQ(d.display.pixel(d.display.width() / 2, d.display.height() / 2),
                      QColor(Qt::darkCyan).rgb());
        }
    }
}
