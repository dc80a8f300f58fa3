#include "files/QVFileThumbnails.h"

#include <QImageReader>
#include <QPixmapCache>

#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "tools/QVFileManager.h"

QVFileThumbnails &QVFileThumbnails::shared() {
    static QVFileThumbnails t;
    return t;
}

bool QVFileThumbnails::wantsThumbnail(QVFileInfo &e) {
    return hasThumbnails(e) && !QVFileManager::isExistsFile(e.thumbnail_path());
}

QPixmap QVFileThumbnails::pixmapFor(QVFileInfo &e, std::function<void()> ready) {
    if (!hasThumbnails(e)) return {};
    const QString key = QStringLiteral("qv-thumb:") + e.cacheName();
    QPixmap pm;
    if (QPixmapCache::find(key, &pm)) return pm;
    if (m_pending.contains(key) || m_unreadable.contains(key)) return {};
    const QString path = e.thumbnail_path();
    if (!QVFileManager::isExistsFile(path)) return {};
    m_pending.insert(key);
    plat::WorkPool::global().async([key, path, ready = std::move(ready)] {
        QImageReader reader(path);
        reader.setAllocationLimit(kAllocationLimitMb);
        QImage image = reader.read();
        if (!image.isNull() && (image.width() > 256 || image.height() > 256))
            image = image.scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        plat::MainQueue::post([key, image = std::move(image), ready] {
            QVFileThumbnails &t = shared();
            t.m_pending.remove(key);
            if (image.isNull())
                t.m_unreadable.insert(key);
            else
                QPixmapCache::insert(key, QPixmap::fromImage(image));
            if (ready) ready();
        });
    });
    return {};
}

void QVFileThumbnails::forget(const QString &cacheName) {
    const QString key = QStringLiteral("qv-thumb:") + cacheName;
    QPixmapCache::remove(key);
    m_unreadable.remove(key);
}
