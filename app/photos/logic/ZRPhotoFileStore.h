// The photo viewer's disk caches: full-size pictures, middle and small thumbnails under the user's caches
// folder, keyed by the picture's cache name; copying a picture into Downloads; the age and size clean-up.
// Callable from any thread. Files are written whole to a unique temporary file in the cache folder and then
// linked under their name, so that a reader never sees half a picture and a picture already there is never
// replaced; a cached full-size picture that turns out not to decode is deleted when read.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <shared_mutex>

#include "players/logic/ZRMediaViewers.h"

class QFile;

inline constexpr int64_t ZRPhotoTypeOrigin = 0;
inline constexpr int64_t ZRPhotoTypeMiddle = 1;
inline constexpr int64_t ZRPhotoTypeSmall = 2;

class ZRPhotoFileStore final : public ZRPhotoFileManager {
  public:
    static ZRPhotoFileStore &sharePhotoManager();
    // Makes the shared store the installed ZRPhotoFileManager (main thread, at program start).
    static void install();

    // 0 "ZROriginPhotoDir", 1 "ZRMiddleThumbPhotoDir", 2 "ZRSmallThumbPhotoDir", other the caches folder
    // itself; made when missing.
    static QString cacheDirPathForPhotoType(int64_t type);
    // Whether the address is a stream ("http", "rtsp", ... anywhere in it).
    static bool isStream(const QString &path);
    // A small thumbnail (at most 100 pixels on its longer side, PNG) of picture data; empty when the data
    // is no picture.
    static QByteArray smallThumbnailFromData(const QByteArray &data);
    // A cache name made safe as a file name: empty for one that would leave the folder.
    static QString safeStorageName(const QString &name);

    // Stores the data under the name unless something is already there; empty data stores nothing.
    void cachePhotoWithPhotoStorgeName(const QString &name, int64_t type, const QByteArray &data);
    // The cached full-size picture, empty when missing, empty or undecodable (then deleted).
    QByteArray originImgDataWithFileModel(const ZRFileModelPtr &model);
    QByteArray photoData(const QString &name, int64_t type);

    // Copies the picture (cached full-size for a stream, else the local file) into Downloads under a free
    // name, off the main thread; says the file written, or why none was, in the shared box on `noticeOn`
    // (null: the main window; nothing when it has gone meanwhile).
    void copyImageDataFromCacheDirToDownloadsDir(const ZRFileModelPtr &model, QObject *noticeOn) override;
    // As above; `done` runs on the main thread with the file written ("" when nothing was written).
    void copyToDownloads(const ZRFileModelPtr &model, std::function<void(QString)> done,
                         QObject *noticeOn = nullptr);
    // The free target in `folder` for a device name: unsafe characters replaced, " (n)" from 1 before the
    // extension (or at the end when there is none). Created exclusively and left open in `file`; empty when
    // the folder refuses it, the system's errno in `error`.
    static QString reserveDownloadTarget(const QString &folder, const QString &deviceName, QFile &file,
                                         int *error = nullptr);

    // Off the main thread: removes files changed more than `maxAgeSeconds` ago, then the oldest until the
    // three folders hold at most `maxBytes` (0: no cap); `done` on the main thread.
    void deleteOldFiles(double maxAgeSeconds, int64_t maxBytes, std::function<void()> done);
    uint64_t getSize() const;
    uint64_t getDiskCount() const;

  private:
    mutable std::shared_mutex m_mu;  // shared for reads, unique for writes
};
