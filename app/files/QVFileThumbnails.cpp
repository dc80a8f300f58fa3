#include "files/QVFileThumbnails.h"

#include <QElapsedTimer>
#include <QImageReader>
#include <QPixmapCache>

#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "tools/QVFileManager.h"

QVFileThumbnails &QVFileThumbnails::shared() {
    static QVFileThumbnails t;
    return t;
}

namespace {
qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
}  // namespace

QString QVFileThumbnails::keyFor(QVFileInfo &e) {
    return QStringLiteral("qv-thumb:") + e.cacheName();
}

bool QVFileThumbnails::wantsThumbnail(QVFileInfo &e) {
    if (!hasThumbnails(e)) return false;
    QPixmap pm;
    if (QPixmapCache::find(keyFor(e), &pm)) return false;  // decoded from its file already
    return !QVFileManager::isExistsFile(e.thumbnail_path());
}

QPixmap QVFileThumbnails::pixmapFor(QVFileInfo &e, std::function<void()> ready) {
    if (!hasThumbnails(e)) return {};
    const QString key = keyFor(e);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm)) return pm;
    if (m_pending.contains(key) || m_unreadable.contains(key)) return {};
    const qint64 now = monotonicMs();
    if (const auto absent = m_absentSince.constFind(key);
        absent != m_absentSince.cend() && now - *absent < kAbsentForMs)
        return {};
    const QString path = e.thumbnail_path();
    if (!QVFileManager::isExistsFile(path)) {
        if (m_absentSince.size() >= 8192) m_absentSince.clear();  // stale answers, from rows long gone
        m_absentSince.insert(key, now);
        return {};
    }
    m_absentSince.remove(key);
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
    m_absentSince.remove(key);
}
