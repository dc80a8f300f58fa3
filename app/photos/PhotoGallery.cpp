/*
 * Fills a map from state names to functions that build the photo viewer or the pager in one fixed
 * state. Nothing is built until an entry is called; it then writes generated pictures to the cache
 * folder, unless the state has no photos, wraps their paths in models and passes these on through
 * a small data source owned by the window. Loading goes on after the window is returned, so
 * changes that need the photo wait on a 20 ms timer. The delete question instead waits inside the
 * call, because its box is the widget returned.
 */
#include "photos/PhotoGallery.h"

#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "appkit/MessageQueue.h"
#include "appkit/ProgressOverlay.h"
#include "photos/ZROnePageViewController.h"
#include "photos/ZRPhotoControlBar.h"
#include "photos/ZRPhotoShowController.h"
#include "photos/ZRPhotoShowWindow.h"
#include "photos/logic/ZRPhotoFileStore.h"
#include "platform/Paths.h"
#include "tools/QVPrivateTools.h"
#include "views/QVProgressBoxWidget.h"

// Puts the bytes together by hand: header, colour table, loop block, then for each frame a delay
// block, a rectangle and the packed pixels. w and h must fit in 16 bits. With 0 frames no picture
// is written, and the division by frames is not reached.
QByteArray cannedGif(int w, int h, int frames, int delayCs) {
    // Four colours; every pixel written after a clear code, so that every code is 3 bits wide.
    QByteArray g("GIF89a", 6);
    // GIF stores 16-bit numbers low byte first: 240 goes out as f0 00.
    auto u16 = [&g](int v) {
        g += static_cast<char>(v & 0xff);
        g += static_cast<char>((v >> 8) & 0xff);
    };
    u16(w);
    u16(h);
    g += QByteArray("\xa1\x00\x00", 3);  // a global table of 4 colours
    g += QByteArray("\x20\x20\x28\xf0\xa0\x30\x40\x90\xe0\xf0\xf0\xf0", 12);
    // The explicit lengths matter here and above: these literals hold zero bytes, at which a
    // QByteArray made from a plain C string would stop.
    g += QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int f = 0; f < frames; ++f) {
        g += QByteArray("\x21\xf9\x04\x00", 4);
        u16(delayCs);
        g += QByteArray("\x00\x00", 2);
        g += '\x2c';
        u16(0);
        u16(0);
        u16(w);
        u16(h);
        g += '\x00';
        g += '\x02';  // minimum code size
        QByteArray bits;
        uint32_t acc = 0;
        int n = 0;
        // Packs 3-bit codes from the low bit up. Codes 4 and 2 give 4 | 2 << 3 = 20 with 6 bits
        // waiting; the third code makes 9 bits, so one byte goes out and 1 bit stays.
        auto put = [&](int code) {
            acc |= static_cast<uint32_t>(code) << n;
            n += 3;
            while (n >= 8) {
                bits += static_cast<char>(acc & 0xff);
                acc >>= 8;
                n -= 8;
            }
        };
        // The left edge of the bar for this frame: with w = 240 and 8 frames it runs 0, 30 and so
        // on to 210. The bar is 60 wide, so the last frame cuts it off at the right edge.
        const int barX = (f * w) / frames;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // 4 is the clear code for a minimum code size of 2. It costs 3 more bits a pixel
                // but keeps the decoder's table from growing, which would widen the codes.
                put(4);
                const bool bar = x >= barX && x < barX + w / 4;
                const bool sun =
                    (x - w * 3 / 4) * (x - w * 3 / 4) + (y - h / 4) * (y - h / 4) < (h / 6) * (h / 6);
                // The bar wins where it overlaps the sun. At 240 x 160 the sun has radius 26
                // around (180, 40), and the band at the bottom starts at y = 107.
                put(bar ? 2 : sun ? 1 : (y > h * 2 / 3 ? 3 : 0));
            }
        // 5 ends the pixel data, and the bits still waiting go out as a last byte filled up with
        // zeros. 240 x 160 pixels make 230403 bits, so 28801 bytes.
        put(5);
        if (n > 0) bits += static_cast<char>(acc & 0xff);
        // A block starts with its length in one byte, hence at most 255 bytes of data: 28801 bytes
        // make 112 full blocks and one of 241. The zero byte after the loop ends the series.
        for (qsizetype i = 0; i < bits.size(); i += 255) {
            const QByteArray block = bits.mid(i, 255);
            g += static_cast<char>(block.size());
            g += block;
        }
        g += '\x00';
    }
    g += ';';
    return g;
}

namespace {

QByteArray cannedPhoto() {
    QImage img(1600, 1000, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient sky(0, 0, 0, 1000);
    sky.setColorAt(0, QColor(40, 90, 160));
    sky.setColorAt(1, QColor(250, 190, 120));
    p.fillRect(img.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 230, 150));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(1150, 330), 110, 110);
    p.setBrush(QColor(40, 110, 70));
    QPolygonF hills;
    hills << QPointF(0, 1000) << QPointF(0, 720) << QPointF(400, 560) << QPointF(800, 760)
          << QPointF(1200, 600) << QPointF(1600, 780) << QPointF(1600, 1000);
    p.drawPolygon(hills);
    // The painter must have finished with the image before it is encoded below.
    p.end();
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPG", 90);
    return out;
}

// A name stands for one file in the cache folder: a later call with the same name overwrites it.
QString cannedFile(const QString &name, const QByteArray &data) {
    const QString dir = plat::Paths::cacheLocation() + QStringLiteral("/gallery-photos");
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + name);
    if (f.open(QIODevice::WriteOnly)) f.write(data);
    return f.fileName();
}

// The data source of a gallery window: canned local pictures; lives as long as the window.
class CannedPhotos final : public QObject, public ZRNewPhotoVCDelegate {
  public:
    // The parent is what ties the source to its window; the viewer is handed only a plain pointer.
    explicit CannedPhotos(QObject *parent) : QObject(parent) {}
    QList<ZRFileModelPtr> photos;
    int64_t numberOfPhotosInNewShowVC(ZRNewPhotoController *) override { return photos.size(); }
    ZRFileModelPtr newShowVCFileModelForIndex(ZRNewPhotoController *, int64_t i) override {
        return i >= 0 && i < photos.size() ? photos[i] : nullptr;
    }
};

ZRFileModelPtr model(const QString &name, const QByteArray &data) {
    auto m = std::make_shared<ZRFileModel>();
    m->path = cannedFile(name, data);
    m->name = name;
    m->fileType = ZRFileModelPhoto;
    m->storageName = name;
    return m;
}

// A viewer window on three canned files, opened at `index` of the chosen first file; `then` runs on the
// viewer once its photo has loaded.
QWidget *viewer(const QString &first, const QByteArray &data, bool empty,
                std::function<void(ZRNewPhotoWidget *)> then = {}) {
    // This setting is static, so it holds for the whole process and not just for this window.
    ZROnePageViewController::setDecodePauseMs(0);
    auto *window = new ZRPhotoShowWindow;
    // Closing must not delete the window, since the caller still holds the pointer returned below.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto *content = new ZRNewPhotoWidget;
    window->setContent(content);
    auto *photos = new CannedPhotos(window);
    if (!empty) photos->photos = {model(first, data), model(QStringLiteral("hills-2.jpg"), cannedPhoto())};
    // The source has to be in place before showWithIndex needs photo 0 from it.
    content->setPhotoVCDelegate(photos, nullptr);
    window->resize(1000, 700);
    content->showWithIndex(0);
    if (then) {
        auto *poll = new QTimer(window);
        // The current page is looked up again on each tick. The timer stops before `then` runs, so
        // `then` runs once even if it lets other events through. Timer and connection belong to
        // the window and end with it.
        QObject::connect(poll, &QTimer::timeout, window, [content, then, poll] {
            if (!content->currentPage()->didLoad()) return;
            poll->stop();
            then(content);
        });
        poll->start(20);
    }
    return window;
}

// The pager's data source in the gallery: canned local pictures; lives as long as its window.
class CannedPager final : public QObject, public ZRPhotoShowVCDelegate {
  public:
    explicit CannedPager(QObject *parent) : QObject(parent) {}
    QList<ZRFileModelPtr> photos;
    std::optional<int64_t> numberOfPhotosInPhotoShowVC(ZRPhotoShowController *) override {
        return photos.size();
    }
    ZRFileModelPtr photoShowVCFileModelForIndex(ZRPhotoShowController *, int64_t i) override {
        return i >= 0 && i < photos.size() ? photos[i] : nullptr;
    }
};

// The pager in a dark window like the viewer's, at the second of two canned photos (none when `empty`).
QWidget *pager(bool empty) {
    ZROnePageViewController::setDecodePauseMs(0);
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(QVPrivateTools::localizedOrKey(QStringLiteral("QV_Photo_Viewer")));
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, QColor(20, 20, 20));
    window->setPalette(pal);
    window->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *content = new ZRPhotoShowController;
    layout->addWidget(content);
    auto *photos = new CannedPager(window);
    if (!empty)
        photos->photos = {model(QStringLiteral("hills.jpg"), cannedPhoto()),
                          model(QStringLiteral("bar.gif"), cannedGif(240, 160, 8, 12))};
    content->setShowVCDelegate(photos);
    // Index 1 is the GIF, the last of the two, so there is a page before it and none after it.
    content->setShowIndex(empty ? 0 : 1);
    window->resize(1000, 700);
    return window;
}

}  // namespace

void addPhotoGalleryStates(QMap<QString, std::function<QWidget *()>> &m) {
    m["photo-loading"] = [] {
        auto *w = viewer(QStringLiteral("hills.jpg"), cannedPhoto(), true);
        auto *page = static_cast<ZRPhotoShowWindow *>(w)->content()->currentPage();
        page->setEmptyText(QString());  // no photo list in this canned state: only the ring shows
        page->setRingVisible(true);
        page->setRingProgress(0.4);
        return w;
    };
    m["photo-shown"] = [] { return viewer(QStringLiteral("hills.jpg"), cannedPhoto(), false); };
    // The bytes are no picture in spite of the file's name, so decoding fails and the failure
    // image appears.
    m["photo-failure"] = [] { return viewer(QStringLiteral("broken.jpg"), "not a picture", false); };
    m["photo-turned"] = [] {
        return viewer(QStringLiteral("hills.jpg"), cannedPhoto(), false,
                      [](ZRNewPhotoWidget *v) { v->currentPage()->makeLeftRotation(); });
    };
    m["photo-zoomed"] = [] {
        return viewer(QStringLiteral("hills.jpg"), cannedPhoto(), false,
                      [](ZRNewPhotoWidget *v) { v->currentPage()->setPageMagnification(2); });
    };
    m["photo-gif"] = [] { return viewer(QStringLiteral("bar.gif"), cannedGif(240, 160, 8, 12), false); };
    m["photo-empty"] = [] { return viewer(QStringLiteral("hills.jpg"), cannedPhoto(), true); };
    m["photo-bar-hidden"] = [] {
        return viewer(QStringLiteral("hills.jpg"), cannedPhoto(), false,
                      [](ZRNewPhotoWidget *v) { v->hiddenBar(); });
    };
    // The bar's buttons in their four looks: previous off (the first photo), next under the pointer, turn
    // left pressed, the others with the pointer outside.
    m["photo-bar-buttons"] = [] {
        return viewer(QStringLiteral("hills.jpg"), cannedPhoto(), false, [](ZRNewPhotoWidget *v) {
            v->showBar();
            for (auto [button, state] :
                 {std::pair{v->controlBar()->nextBtn, 0}, std::pair{v->controlBar()->leftRotationBtn, 1}}) {
                // State 0 is the pointer over the button and 1 the press; setCurrentImg then
                // applies the image for the state just set.
                button->setMouseState(state);
                button->setCurrentImg();
            }
        });
    };
    // The question the delete button asks, once the photo is shown: it goes to the device's recycle bin.
    m["photo-delete-question"] = [] {
        QWidget *w = viewer(QStringLiteral("hills.jpg"), cannedPhoto(), false);
        ZRNewPhotoWidget *v = static_cast<ZRPhotoShowWindow *>(w)->content();
        // The nested loop lets the photo load while this call waits. The 60 s timer ends the wait
        // for a photo that does not load, and the question is then asked all the same.
        QEventLoop wait;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            if (v->currentPage()->didLoad()) wait.quit();
        });
        poll.start(20);
        QTimer::singleShot(60'000, &wait, &QEventLoop::quit);
        wait.exec();
        v->deletePhoto();
        auto *box = w->findChild<QMessageBox *>(QStringLiteral("photoDeleteAlert"));
        // If no box of that name turned up, the viewer's window is returned in its place.
        return box ? static_cast<QWidget *>(box) : w;
    };
    // The download button's word on the viewer: the file written, or why none was (a picture not loaded).
    const auto saved = [](bool loaded) {
        QWidget *w = viewer(QStringLiteral("hills.jpg"), cannedPhoto(), false, [loaded](ZRNewPhotoWidget *v) {
            // Static, because its address is handed over as the host and has to stay valid after
            // this callback ends.
            static QVProgressBoxWidget box([] { return static_cast<QWidget *>(nullptr); });
            QVPrivateTools::setProgressBoxHost(&box);
            ZRFileModelPtr model = v->currentPage()->pageFileModel();
            if (!loaded) {
                // A copy takes the wrong path, so the model the page still holds keeps the right
                // one.
                model = std::make_shared<ZRFileModel>(*model);
                model->path = QStringLiteral("/nowhere/hills.jpg");
            }
            ZRPhotoFileStore::sharePhotoManager().copyToDownloads(model, {}, v);
        });
        // Stays false until the viewer's message queue shows an overlay with text, since the
        // outcome of the copy can come after this function has returned.
        w->setProperty("galleryReady", false);
        auto *poll = new QTimer(w);
        QObject::connect(poll, &QTimer::timeout, w, [w, poll] {
            auto *v = static_cast<ZRPhotoShowWindow *>(w)->content();
            appkit::ProgressOverlay *on = appkit::MessageQueue::of(v)->current();
            if (on == nullptr || on->labelText().isEmpty()) return;
            poll->stop();
            w->setProperty("galleryReady", true);
        });
        poll->start(20);
        return w;
    };
    m["photo-saved"] = [saved] { return saved(true); };
    m["photo-save-not-loaded"] = [saved] { return saved(false); };
    m["photo-pager"] = [] { return pager(false); };
    m["photo-pager-empty"] = [] { return pager(true); };
    m["photo-full-screen"] = [] {
        QWidget *w = viewer(QStringLiteral("hills.jpg"), cannedPhoto(), false);
        // The zero delay puts this off until control is back in the event loop, after the caller
        // has received the window. With w as context it is dropped if the window goes first.
        QTimer::singleShot(0, w, [w] { w->showFullScreen(); });
        return w;
    };
}
