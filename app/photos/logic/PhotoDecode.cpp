#include "photos/logic/PhotoDecode.h"

#include <QBuffer>
#include <QImageReader>

#include "photos/logic/PhotoGeometry.h"

DecodedPhoto decodePhoto(const QByteArray &data, int maxSide, qint64 frameBytesCap, QSize fit) {
    DecodedPhoto out;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);  // shown as decoded
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.isEmpty()) return out;
    // A size that would need more than 1 GiB decoded is refused rather than tried.
    if (static_cast<qint64>(size.width()) * size.height() > (256ll << 20)) return out;
    out.pixelSize = size;
    QSize target = size;
    if (size.width() > maxSide || size.height() > maxSide)
        target = size.scaled(maxSide, maxSide, Qt::KeepAspectRatio);
    const bool animated = reader.supportsAnimation() && reader.imageCount() != 1;
    if (target != size) reader.setScaledSize(target);
    QImage first = reader.read();
    if (first.isNull()) return out;
    out.image = first;
    if (!animated) {
        if (fit.isValid() && !fit.isEmpty() &&
            (first.width() > fit.width() || first.height() > fit.height())) {
            const QSize shown = first.size().scaled(fit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            out.display = first.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        return out;
    }
    // A GIF whose frames could not all be held is played from its data at once, without decoding up to
    // the cap first (which held that much memory and a core for nothing).
    const int count = reader.imageCount();
    if (count > 1 && static_cast<qint64>(count) * first.sizeInBytes() > frameBytesCap) {
        out.isGIF = true;
        out.lazyData = data;
        return out;
    }
    QList<QImage> frames{first};
    QList<int> delays{reader.nextImageDelay()};
    qint64 bytes = first.sizeInBytes();
    bool fits = true;
    while (reader.canRead()) {
        const QImage frame = reader.read();
        if (frame.isNull()) break;
        bytes += frame.sizeInBytes();
        if (bytes > frameBytesCap) {
            fits = false;
            break;
        }
        frames << frame;
        delays << reader.nextImageDelay();
    }
    if (!fits) {
        out.isGIF = true;
        out.lazyData = data;
        return out;
    }
    if (frames.size() < 2) return out;
    out.isGIF = true;
    QList<double> seconds;
    for (int &d : delays) {
        if (d <= 0) d = 100;  // a frame without a delay shows for a tenth of a second
        seconds << d / 1000.0;
        out.totalTime += d / 1000.0;
    }
    out.frames = frames;
    out.delaysMs = delays;
    out.keyTimes = photogeo::gifKeyTimes(seconds);
    return out;
}
