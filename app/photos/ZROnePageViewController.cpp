#include "photos/ZROnePageViewController.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QMovie>
#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <QtMath>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "appkit/ImageNamed.h"
#include "photos/logic/PhotoGeometry.h"
#include "photos/logic/ZRPhotoDownloader.h"
#include "photos/logic/ZRPhotoFileStore.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "players/logic/CrossAssistTool.h"
#include "tools/QVPrivateTools.h"
#include "views/QVCircularIndicator.h"

namespace {
std::atomic<int> g_pauseMs{300};
}

void ZROnePageViewController::setDecodePauseMs(int ms) {
    g_pauseMs = ms;
}

ZROnePageViewController::ZROnePageViewController(QWidget *parent)
    : QWidget(parent), m_indicator(new QVCircularIndicator(this)) {
    setObjectName(QStringLiteral("ZROnePageViewController"));
    // Every pixel is painted by the page itself (see paintEvent): nothing behind it is repainted with it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);  // the viewer's input view takes the pointer
    m_indicator->resize(50, 50);
    m_indicator->hide();
    connect(&m_gifTimer, &QTimer::timeout, this, &ZROnePageViewController::nextFrame);
    m_gifTimer.setSingleShot(true);
}

ZROnePageViewController::~ZROnePageViewController() {
    stopGif();
}

bool ZROnePageViewController::indicatorVisible() const {
    return !m_indicator->isHidden();
}

void ZROnePageViewController::prepareLoadModel(const ZRFileModelPtr &model, std::function<void(bool)> block) {
    ++m_generation;
    m_model = model;
    m_block = std::move(block);
    stopGif();
    dropDecoded();
    m_quarterTurns = 0;
    m_isError = false;
    setPageMagnification(1);
    m_isError = true;
    m_didLoad = false;
    m_failed = false;
    m_ringVisible = false;
    setShownName(QString());
    hiddenLoading();
    repaintContent();
    loadImage();
}

void ZROnePageViewController::loadImage() {
    if (!m_model ||
        (m_model->fileType != ZRFileModelPhoto && !CrossAssistTool::isSupportPhotoType(m_model->name))) {
        flushImageView();
        m_ringVisible = false;
        finishLoad(true);
        return;
    }
    const uint64_t generation = m_generation;
    const QSize fit = fitPixels();
    QPointer<ZROnePageViewController> self(this);
    if (ZRPhotoFileStore::isStream(m_model->path)) {
        // A newer photo goes first; the disk cache is read and decoded off main (a cached 12 MP photo read
        // on main held it for tens of milliseconds), and only a miss goes to the downloader.
        ZRPhotoDownloader::shareSourceDonwnloader().cancelAllWithout(m_model->path);
        m_ringVisible = false;
        showLoading();
        const QString storageName = m_model->storageName;
        plat::WorkPool::global().async([self, generation, storageName, fit] {
            const QByteArray cached =
                ZRPhotoFileStore::sharePhotoManager().photoData(storageName, ZRPhotoTypeOrigin);
            if (cached.isEmpty()) {
                plat::MainQueue::post([self, generation] {
                    if (self && self->m_generation == generation) self->fetch();
                });
                return;
            }
            DecodedPhoto photo = decodePhoto(cached, kQVPhotoMaxSide, kQVPhotoFrameBytesCap, fit);
            if (g_pauseMs > 0) QThread::msleep(static_cast<unsigned long>(g_pauseMs.load()));
            plat::MainQueue::post([self, generation, photo = std::move(photo)]() mutable {
                if (!self || self->m_generation != generation) return;
                self->m_didLoad = true;
                self->showDecoded(std::move(photo));
            });
        });
        return;
    }
    ZRPhotoDownloader::shareSourceDonwnloader().cancelAll();
    m_ringVisible = false;
    showLoading();
    const QString path = m_model->path;
    plat::WorkPool::global().async([self, path, generation, fit] {
        QFile f(path);
        // A local picture larger than 512 MiB is not read whole.
        const QByteArray data =
            f.open(QIODevice::ReadOnly) && f.size() < (512ll << 20) ? f.readAll() : QByteArray();
        DecodedPhoto photo = decodePhoto(data, kQVPhotoMaxSide, kQVPhotoFrameBytesCap, fit);
        if (g_pauseMs > 0) QThread::msleep(static_cast<unsigned long>(g_pauseMs.load()));
        plat::MainQueue::post([self, generation, photo = std::move(photo)]() mutable {
            if (!self || self->m_generation != generation) return;
            self->m_didLoad = true;
            self->showDecoded(std::move(photo));
        });
    });
}

void ZROnePageViewController::dropDecoded() {
    if (m_decoded.image.isNull() && m_decoded.lazyData.isEmpty()) return;
    // A 12 MP picture is 48 MB: handing its pages back to the system held main for tens of milliseconds.
    auto old = std::make_shared<DecodedPhoto>(std::move(m_decoded));
    m_decoded = DecodedPhoto();
    // Moved into the job, so that the last holder is the worker (a copy left here was freed on main
    // whenever the worker finished first).
    plat::WorkPool::global().async([old = std::move(old)]() mutable { old.reset(); });
}

QSize ZROnePageViewController::fitPixels() const {
    const qreal dpr = devicePixelRatioF();
    return QSize(qCeil(width() * dpr), qCeil(height() * dpr));
}

void ZROnePageViewController::fetch() {
    const uint64_t generation = m_generation;
    hiddenLoading();
    m_ringProgress = 0;
    m_ringVisible = true;
    repaintContent();
    QPointer<ZROnePageViewController> self(this);
    ZRPhotoDownloader::shareSourceDonwnloader().downLoadImageWithModel(
        m_model,
        [self, generation](double p) {
            if (!self || self->m_generation != generation) return;
            self->m_ringVisible = true;
            self->setRingProgress(p);
        },
        [self, generation](QByteArray data, std::optional<ZRDownloadError> error) {
            if (!self || self->m_generation != generation) return;  // an earlier load's late answer
            self->m_didLoad = true;
            self->m_ringVisible = false;
            self->repaintContent();
            if (error || data.isEmpty()) {
                self->showFailure();
                self->finishLoad(true);
                return;
            }
            self->showLoading();
            self->decodeAsync(data, false);
        });
}

void ZROnePageViewController::decodeAsync(const QByteArray &data, bool) {
    const uint64_t generation = m_generation;
    const QSize fit = fitPixels();
    QPointer<ZROnePageViewController> self(this);
    plat::WorkPool::global().async([self, data, generation, fit] {
        DecodedPhoto photo = decodePhoto(data, kQVPhotoMaxSide, kQVPhotoFrameBytesCap, fit);
        if (g_pauseMs > 0) QThread::msleep(static_cast<unsigned long>(g_pauseMs.load()));
        plat::MainQueue::post([self, generation, photo = std::move(photo)]() mutable {
            if (!self || self->m_generation != generation) return;
            self->showDecoded(std::move(photo));
        });
    });
}

void ZROnePageViewController::showDecoded(DecodedPhoto photo) {
    hiddenLoading();
    if (photo.image.isNull()) {
        // Data that does not decode shows the failure image, from the device as from the disk.
        showFailure();
        finishLoad(true);
        return;
    }
    dropDecoded();
    m_decoded = std::move(photo);
    // The name of the photo shown, for assistive tools and the program's automation driver.
    setShownName(m_model ? m_model->name : QString());
    m_isError = false;
    m_failed = false;
    m_frame = 0;
    if (m_decoded.isGIF) {
        if (!m_decoded.lazyData.isEmpty()) {
            m_movieData = new QBuffer(this);
            m_movieData->setData(m_decoded.lazyData);
            m_movie = new QMovie(m_movieData, QByteArray(), this);
            connect(m_movie, &QMovie::frameChanged, this, [this](int n) {
                m_frame = n;
                m_movieFrame = m_movie->currentImage();
                repaintContent();
            });
            m_movie->start();
        } else if (m_decoded.frames.size() > 1) {
            m_gifTimer.start(m_decoded.delaysMs.value(0, 100));
        }
    }
    repaintContent();
    finishLoad(false);
}

void ZROnePageViewController::nextFrame() {
    if (m_decoded.frames.size() < 2) return;
    m_frame = (m_frame + 1) % static_cast<int>(m_decoded.frames.size());
    m_gifTimer.start(m_decoded.delaysMs.value(m_frame, 100));
    repaintContent();
}

void ZROnePageViewController::stopGif() {
    m_gifTimer.stop();
    if (m_movie) {
        m_movie->stop();
        m_movie->deleteLater();
        m_movie = nullptr;
    }
    if (m_movieData) {
        m_movieData->deleteLater();
        m_movieData = nullptr;
    }
    m_movieFrame = QImage();
    m_frame = 0;
}

void ZROnePageViewController::showFailure() {
    setShownName(QString());
    stopGif();
    dropDecoded();
    m_failed = true;
    m_isError = true;
    hiddenLoading();
    repaintContent();
}

void ZROnePageViewController::finishLoad(bool notShown) {
    if (m_block) {
        const auto block = m_block;  // it may start another load
        block(notShown);
    }
}

void ZROnePageViewController::setShownName(const QString &name) {
    setAccessibleName(name);
    setProperty("text", name);
}

void ZROnePageViewController::flushImageView() {
    setShownName(QString());
    stopGif();
    dropDecoded();
    m_failed = false;
    repaintContent();
}

void ZROnePageViewController::setPageMagnification(double m) {
    if (m_isError) return;
    m_viewMagnification = m > 1 ? m : 1;
    m_magnification = m;
    repaintContent();
}

void ZROnePageViewController::setViewMagnification(double m) {
    if (m_isError) return;
    m_viewMagnification = m;
    repaintContent();
}

void ZROnePageViewController::makeLeftRotation() {
    m_quarterTurns = (m_quarterTurns + 1) % 4;
    repaintContent();
}

void ZROnePageViewController::makeRightRotation() {
    m_quarterTurns = (m_quarterTurns + 3) % 4;
    repaintContent();
}

void ZROnePageViewController::enterDefault() {
    if (!m_fullScreen) {
        setPageMagnification(1);
        return;
    }
    m_viewMagnification = 1;
    m_magnification = 1;
    repaintContent();
}

void ZROnePageViewController::willResizeImageViewFullScreen(bool full) {
    m_fullScreen = full;
    repaintContent();
}

void ZROnePageViewController::showLoading() {
    m_indicator->move((width() - 50) / 2, (height() - 50) / 2);
    m_indicator->show();
    m_indicator->raise();
    m_indicator->startAnimation();
}

void ZROnePageViewController::hiddenLoading() {
    m_indicator->stopAnimation();
    m_indicator->hide();
}

void ZROnePageViewController::setRingProgress(double p) {
    // Only a visible change repaints, and only the ring: a progress call comes with every chunk received,
    // and repainting the whole page for each kept main busy while a large photo came in.
    const bool visible =
        std::lround(std::clamp(p, 0.0, 1.0) * 360) != std::lround(std::clamp(m_ringProgress, 0.0, 1.0) * 360);
    m_ringProgress = p;
    if (!visible) return;
    const QPointF centre = QRectF(rect()).center();
    update(QRectF(centre.x() - 42, centre.y() - 42, 84, 84).toAlignedRect());
}

QRectF ZROnePageViewController::fittedRect() const {
    QSizeF size = m_decoded.image.size();
    // A picture decoded scaled stands for its own size.
    if (m_decoded.pixelSize.isValid()) size = m_decoded.pixelSize;
    return photogeo::rectForOriginImgSize(size, QSizeF(this->size()));
}

double ZROnePageViewController::displayScale() const {
    // The page is refitted to its own size, so full screen already shows the photo as large as the screen
    // allows without passing its own pixels.
    return m_magnification < 1 ? m_magnification : m_viewMagnification;
}

void ZROnePageViewController::resizeEvent(QResizeEvent *) {
    m_indicator->move((width() - 50) / 2, (height() - 50) / 2);
    m_shownContent = contentRect();  // a resize repaints the whole page
}

const QImage &ZROnePageViewController::shownImage() const {
    return !m_movieFrame.isNull()                                 ? m_movieFrame
           : m_decoded.isGIF && m_frame < m_decoded.frames.size() ? m_decoded.frames[m_frame]
                                                                  : m_decoded.image;
}

ZROnePageViewController::Placement ZROnePageViewController::placement() const {
    Placement at;
    const QImage &img = shownImage();
    at.image = &img;
    QRectF r = fittedRect();
    if (m_quarterTurns % 2 != 0) {
        // On its side the photo is fitted as it stands, then drawn turned.
        QSizeF size = m_decoded.pixelSize.isValid() ? QSizeF(m_decoded.pixelSize) : QSizeF(img.size());
        const QRectF turned = photogeo::rectForOriginImgSize(size.transposed(), QSizeF(this->size()));
        r = QRectF(0, 0, turned.height(), turned.width());
    }
    r.moveCenter({0, 0});
    at.rect = r;
    const QPointF centre = QRectF(rect()).center();
    at.transform.translate(centre.x(), centre.y());
    at.transform.rotate(-90.0 * m_quarterTurns);  // a left turn goes anticlockwise
    at.transform.scale(displayScale(), displayScale());
    // The copy made at the fitted size off main, unless the photo is drawn larger than that (zoom,
    // a larger page): scaling the whole picture here cost main tens of milliseconds a paint.
    const qreal dpr = devicePixelRatioF();
    const QSizeF drawn = r.size() * displayScale() * dpr;
    const QSize shownSize = m_decoded.display.size();  // `r` stands as the picture does, before the turn
    if (&img == &m_decoded.image && !m_decoded.display.isNull() && drawn.width() <= shownSize.width() + 1 &&
        drawn.height() <= shownSize.height() + 1) {
        at.image = &m_decoded.display;
        // Upright and within a pixel of the copy's size: the copy is drawn pixel for pixel (a blit), not
        // scaled by a fraction of a pixel, which cost main a smooth scaling of the whole page each paint.
        if (m_quarterTurns == 0 && std::abs(drawn.width() - shownSize.width()) <= 1 &&
            std::abs(drawn.height() - shownSize.height()) <= 1) {
            const QPointF c = centre * dpr;
            at.exactAt =
                QPoint(qRound(c.x() - shownSize.width() / 2.0), qRound(c.y() - shownSize.height() / 2.0));
        }
    }
    return at;
}

QRectF ZROnePageViewController::photoRectOnPage(const Placement &at) const {
    if (at.exactAt) {
        const qreal dpr = devicePixelRatioF();
        return QRectF(QPointF(*at.exactAt) / dpr, QSizeF(at.image->size()) / dpr);
    }
    return at.transform.mapRect(at.rect);
}

QRect ZROnePageViewController::contentRect() const {
    if (m_failed || (m_decoded.image.isNull() && !m_emptyText.isEmpty())) return rect();
    QRect content;
    if (!m_decoded.image.isNull())
        // A pixel around it for the smoothed edges.
        content = photoRectOnPage(placement()).toAlignedRect().adjusted(-1, -1, 1, 1) & rect();
    if (m_ringVisible) {
        const QPointF centre = QRectF(rect()).center();
        content |= QRectF(centre.x() - 42, centre.y() - 42, 84, 84).toAlignedRect();
    }
    return content;
}

void ZROnePageViewController::repaintContent() {
    const QRect now = contentRect();
    const QRect dirty = m_shownContent | now;
    m_shownContent = now;
    if (!dirty.isEmpty()) update(dirty);
}

void ZROnePageViewController::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    const QPointF centre = QRectF(rect()).center();
    std::optional<Placement> photo;
    if (!m_failed && !m_decoded.image.isNull()) photo = placement();
    // The background wherever no opaque picture covers a whole pixel: the window's colour, as it showed
    // through before the page painted it itself.
    QRegion background = event->region();
    if (photo && !photo->image->hasAlphaChannel()) {
        const QRectF covered = photoRectOnPage(*photo);
        const QRect inner(QPoint(qCeil(covered.left()), qCeil(covered.top())),
                          QPoint(qFloor(covered.right()) - 1, qFloor(covered.bottom()) - 1));
        if (inner.isValid()) background -= inner;
    }
    const QBrush fill = palette().brush(backgroundRole());
    for (const QRect &r : background) p.fillRect(r, fill);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_failed) {
        const QPixmap fail = appkit::imageNamed(QStringLiteral("loading_image_fali"));
        QRectF r = photogeo::rectForOriginImgSize(fail.deviceIndependentSize(), QSizeF(size()));
        r.moveTop(r.top() - 20);
        p.drawPixmap(r, fail, QRectF(fail.rect()));
        p.setPen(QColor(220, 220, 220));
        QFont font = p.font();
        font.setPixelSize(14);
        p.setFont(font);
        p.drawText(QRectF(0, r.bottom() + 12, width(), 24), Qt::AlignHCenter | Qt::AlignTop,
                   QVPrivateTools::localizedOrKey(QStringLiteral("QV_Photo_Load_Failed")));
    } else if (photo) {
        p.save();
        if (photo->exactAt) {
            // In device pixels, so that the copy lands on the backing store as it is.
            const qreal dpr = devicePixelRatioF();
            p.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
            p.drawImage(*photo->exactAt, *photo->image);
        } else {
            p.setWorldTransform(photo->transform);
            p.drawImage(photo->rect, *photo->image);
        }
        p.restore();
    }
    if (m_decoded.image.isNull() && !m_failed && !m_emptyText.isEmpty()) {
        p.setPen(QColor(200, 200, 200));
        QFont font = p.font();
        font.setPixelSize(16);
        p.setFont(font);
        p.drawText(rect(), Qt::AlignCenter, m_emptyText);
    }
    if (m_ringVisible) {
        const QRectF ring(centre.x() - 38, centre.y() - 38, 76, 76);
        p.setPen(QPen(QColor(255, 255, 255, 77), 4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
        p.setPen(QPen(Qt::white, 4));
        p.drawArc(ring, 90 * 16, -static_cast<int>(std::clamp(m_ringProgress, 0.0, 1.0) * 360 * 16));
    }
}
