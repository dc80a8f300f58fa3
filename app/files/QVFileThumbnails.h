// The list's thumbnails: read from the entry's file in the local thumbnail cache, decoded off the main
// thread by QImageReader with an allocation limit, and kept only in QPixmapCache (bounded by its limit).
// A row painted without its thumbnail looks for the cache file once: the answer "none" is kept until a
// thumbnail for that name arrives (forget) or for kAbsentForMs, so that scrolling does not ask the file
// system again for every row at every frame.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <functional>

#include "model/QVFileInfo.h"
#include "photos/logic/PhotoDecode.h"

class QVFileThumbnails final {
  public:
    static constexpr int kAllocationLimitMb = kQVThumbnailAllocationLimitMb;
    static constexpr qint64 kAbsentForMs = 2000;
    static QVFileThumbnails &shared();

    // Pictures (3) and videos (1) have thumbnails.
    static bool hasThumbnails(const QVFileInfo &e) {
        return e.type == QVFileTypePicture || e.type == QVFileTypeVideo;
    }
    // Whether the row asks the library: a picture or video without a file in the cache (looked at afresh
    // unless its thumbnail is decoded already).
    static bool wantsThumbnail(QVFileInfo &e);

    // The decoded thumbnail, or a null pixmap while none is known; when the cache file exists and is not
    // decoded yet, a decode starts and `ready` runs on the main thread once it is in.
    QPixmap pixmapFor(QVFileInfo &e, std::function<void()> ready);
    // A new cache file arrived for that name: decode it afresh next time.
    void forget(const QString &cacheName);

  private:
    static QString keyFor(QVFileInfo &e);
    QSet<QString> m_pending;
    QSet<QString> m_unreadable;
    QHash<QString, qint64> m_absentSince;  // key -> when its cache file was not found (monotonic ms)
};
