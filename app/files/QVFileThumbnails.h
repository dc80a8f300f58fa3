// The list's thumbnails: read from the entry's file in the local thumbnail cache, decoded off the main
// thread by QImageReader with an allocation limit, and kept only in QPixmapCache (bounded by its limit).
// The cache is never looked at on the main thread (the home folder may sit on a stalled network disk): a
// row painted without its thumbnail has a worker look for the cache file and decode it when there; main
// keeps the last answer. The answer "none" is kept until a thumbnail for that name arrives (forget), which
// repaints the rows that got it, or for kAbsentForMs, so that scrolling does not ask the file system again
// for every row at every frame.
#pragma once

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <functional>
#include <vector>

#include "model/QVFileInfo.h"
#include "photos/logic/PhotoDecode.h"

class QObject;

class QVFileThumbnails final {
  public:
    static constexpr int kAllocationLimitMb = kQVThumbnailAllocationLimitMb;
    static constexpr qint64 kAbsentForMs = 2000;
    static QVFileThumbnails &shared();

    // Pictures (3) and videos (1) have thumbnails.
    static bool hasThumbnails(const QVFileInfo &e) {
        return e.type == QVFileTypePicture || e.type == QVFileTypeVideo;
    }
    // Whether the entry's thumbnail is decoded already (main thread, no disk look).
    static bool isDecoded(QVFileInfo &e);

    // The decoded thumbnail, or a null pixmap while none is known. Otherwise a worker looks for the cache
    // file (not again within kAbsentForMs of a "none") and decodes it when there; `ready` runs on the main
    // thread once the thumbnail is in, or when a file for that name arrives later (forget): it may run
    // long after, so it guards what it touches.
    QPixmap pixmapFor(QVFileInfo &e, std::function<void()> ready);
    // Whether a worker is looking for the entry's cache file (or decoding it) now.
    bool isLookingAt(QVFileInfo &e) const;
    // Which of `entries` (pictures and videos) have no file in the cache: a worker looks, and `answer` gets
    // one flag per entry (true: none) on the main thread, unless `context` went meanwhile.
    void findMissing(const QList<QVFileInfoPtr> &entries, QObject *context,
                     std::function<void(const QList<bool> &missing)> answer);
    // A new cache file arrived for that name: decode it afresh next time; the rows told "none" repaint.
    void forget(const QString &cacheName);

    // Tests: called on the looking thread right after each look at the cache (a file's stat or decode).
    using LookObserver = void (*)();
    static LookObserver setLookObserverForTests(LookObserver observer);

  private:
    struct Look {
        QString path;
        bool stale = false;  // a file arrived while the worker looked: its answer is not kept
        std::vector<std::function<void()>> waiters;
    };
    struct Absent {
        qint64 since = 0;  // monotonic ms
        std::vector<std::function<void()>> waiters;
    };
    static QString keyFor(QVFileInfo &e);
    static void startLook(const QString &key, const QString &path);
    void answered(const QString &key, bool present, QImage image);

    QHash<QString, Look> m_looks;  // key -> the worker's look under way
    QSet<QString> m_unreadable;
    QHash<QString, Absent> m_absent;  // key -> when its cache file was not found, and who asked
};
