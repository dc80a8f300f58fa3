// One photo page of the viewer: fetches the photo of a model (the photo downloader for a stream, the disk
// for a local file), decodes it off the main thread, fits it into the page, plays a GIF, turns it by
// quarter turns, zooms, and scales it up in full screen. Each load carries a generation: a result of an
// earlier load that arrives later is dropped. While it loads it shows a progress ring or a spinning
// indicator; a photo that cannot be had shows the failure image. The page paints every pixel of itself
// (its background where no opaque picture covers it), so a repaint never reaches the window behind it, and
// a change repaints only what it changes: the photo's rectangle and what stood there before.
#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QTransform>
#include <QWidget>
#include <functional>
#include <optional>

#include "photos/logic/PhotoDecode.h"
#include "players/logic/ZRFileModel.h"

class QMovie;
class QBuffer;
class QVCircularIndicator;

class ZROnePageViewController : public QWidget {
    Q_OBJECT
  public:
    explicit ZROnePageViewController(QWidget *parent = nullptr);
    ~ZROnePageViewController() override;

    // `block` gets false when the photo is shown, true when it is not.
    void prepareLoadModel(const ZRFileModelPtr &model, std::function<void(bool)> block);
    void flushImageView();
    bool didLoad() const { return m_didLoad; }
    ZRFileModelPtr pageFileModel() const { return m_model; }
    double pageMagnification() const { return m_magnification; }
    void setPageMagnification(double m);
    // The keyboard zoom's own magnification (the view's zoom, apart from the page's), above 1 only.
    double viewMagnification() const { return m_viewMagnification; }
    void setViewMagnification(double m);
    void makeLeftRotation();
    void makeRightRotation();
    int quarterTurns() const { return m_quarterTurns; }
    void enterDefault();
    void willResizeImageViewFullScreen(bool full);
    void resizeImageView() { repaintContent(); }
    void showLoading();
    void hiddenLoading();

    // What tests and the gallery look at.
    bool isError() const { return m_isError; }
    bool showsFailureImage() const { return m_failed; }
    bool ringVisible() const { return m_ringVisible; }
    bool indicatorVisible() const;
    bool isGIF() const { return m_decoded.isGIF; }
    int gifFrameIndex() const { return m_frame; }
    const QImage &originImg() const { return m_decoded.image; }
    // The photo's rectangle on the page before zoom and turns.
    QRectF fittedRect() const;
    // The scale applied on top of the fitted size (zoom, full screen).
    double displayScale() const;
    void setRingProgress(double p);
    // A text shown when the page holds no photo (the viewer's empty list).
    void setEmptyText(const QString &text) {
        m_emptyText = text;
        repaintContent();
    }
    void setRingVisible(bool on) {
        m_ringVisible = on;
        repaintContent();
    }
    // Where the page draws more than its background (the photo as drawn, the failure picture and its text,
    // the empty text, the ring), in the page's coordinates; empty when it shows only its background.
    QRect contentRect() const;

    // The pause between decoding and showing, 0.3 s (the loading ring shows meanwhile); tests set 0.
    static void setDecodePauseMs(int ms);

  protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

  private:
    // Repaints what changed: what the page drew beyond its background before and what it draws now.
    void repaintContent();
    // The picture shown now (a GIF's frame, the copy at the fitted size or the whole picture).
    const QImage &shownImage() const;
    // How the picture is drawn: the painter's transform from the centre, the rectangle around the centre,
    // and, when it is drawn pixel for pixel, its top left in device pixels.
    struct Placement {
        QTransform transform;
        QRectF rect;
        const QImage *image = nullptr;
        std::optional<QPoint> exactAt;
    };
    Placement placement() const;
    QRectF photoRectOnPage(const Placement &at) const;
    void loadImage();
    void fetch();             // the downloader, once the disk cache had nothing
    QSize fitPixels() const;  // the page in device pixels
    void dropDecoded();       // the picture shown is let go of off main
    void decodeAsync(const QByteArray &data, bool local);
    void showDecoded(DecodedPhoto photo);
    void showFailure();
    void setShownName(const QString &name);
    void finishLoad(bool notShown);
    void stopGif();
    void nextFrame();

    ZRFileModelPtr m_model;
    std::function<void(bool)> m_block;
    uint64_t m_generation = 0;
    DecodedPhoto m_decoded;
    double m_magnification = 1;
    double m_viewMagnification = 1;
    int m_quarterTurns = 0;  // + left, - right
    bool m_didLoad = false;
    bool m_isError = true;
    bool m_failed = false;
    bool m_fullScreen = false;
    bool m_ringVisible = false;
    double m_ringProgress = 0;
    int m_frame = 0;
    QTimer m_gifTimer;
    QMovie *m_movie = nullptr;
    QBuffer *m_movieData = nullptr;
    QImage m_movieFrame;
    QVCircularIndicator *m_indicator;
    QString m_emptyText;
    QRect m_shownContent;  // contentRect() when last repainted
};
