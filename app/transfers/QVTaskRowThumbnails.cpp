/*
 * Serves a row's icon from QPixmapCache or queues a decode on the work pool, returning a null
 * pixmap meanwhile. A key waits in m_pending until the decode's result is posted back, which
 * caches the pixmap or marks the key unreadable. A pixmap evicted from the cache is simply decoded
 * again on the next request.
 */
#include "transfers/QVTaskRowThumbnails.h"

#include <QImageReader>
#include <QPixmapCache>

#include "platform/MainQueue.h"
#include "platform/WorkPool.h"

QVTaskRowThumbnails &QVTaskRowThumbnails::shared() {
    static QVTaskRowThumbnails t;
    return t;
}

QPixmap QVTaskRowThumbnails::pixmapFor(const QString &path, std::function<void()> ready) {
    if (path.isEmpty()) return {};
    const QString key = keyOf(path);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm)) return pm;
    if (m_unreadable.contains(key)) return {};
    // Later requests for a path being decoded join its waiting list, so the file is read once.
    if (auto it = m_pending.find(key); it != m_pending.end()) {
        if (ready) it->append(std::move(ready));
        return {};
    }
    QList<std::function<void()>> waiting;
    if (ready) waiting.append(std::move(ready));
    m_pending.insert(key, std::move(waiting));
    plat::WorkPool::global().async([key, path] {
        const bool onMain = plat::isMainThread();
        QImageReader reader(path);
        reader.setAllocationLimit(kAllocationLimitMb);
        // Large pictures are read at a reduced size where the format allows it.
        const QSize full = reader.size();
        // A 4000x3000 picture is read at 48x36; an unknown size is invalid here and is handled
        // after the read.
        if (full.isValid() && (full.width() > kSide || full.height() > kSide))
            reader.setScaledSize(full.scaled(kSide, kSide, Qt::KeepAspectRatio));
        QImage image = reader.read();
        if (!image.isNull() && (image.width() > kSide || image.height() > kSide))
            image = image.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // The QPixmap is made on the main thread; only the QImage crosses threads.
        plat::MainQueue::post([key, onMain, image = std::move(image)] {
            QVTaskRowThumbnails &t = shared();
            ++t.m_decodes;
            if (onMain) ++t.m_decodesOnMain;
            // Taken out before the callbacks run, since one may call pixmapFor again and change
            // m_pending.
            const QList<std::function<void()>> waiting = t.m_pending.take(key);
            if (image.isNull())
                t.m_unreadable.insert(key);
            else
                QPixmapCache::insert(key, QPixmap::fromImage(image));
            for (const auto &ready : waiting) ready();
        });
    });
    return {};
}

void QVTaskRowThumbnails::forget(const QString &path) {
    const QString key = keyOf(path);
    QPixmapCache::remove(key);
    m_unreadable.remove(key);
}
