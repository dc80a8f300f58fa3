// The records every media viewer receives: the file it shows and the subtitle files offered beside a movie.
#pragma once

#include <QDebug>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

// The media file handed to every viewer.
class ZRFileModel {
  public:
    QString path;          // the stream address of the device file, or a local path
    QString name;          // display name, also what the extension tests look at
    int64_t fileType = 0;  // 1 picture, 2 movie, 3 music; 0 until set
    QString storageName;   // the cache file name of a picture
    QString ipAddress;
    int32_t portValue = 0;

    QString debugDescription() const;
};
using ZRFileModelPtr = std::shared_ptr<ZRFileModel>;
QDebug operator<<(QDebug d, const ZRFileModel &m);

inline constexpr int64_t ZRFileModelPhoto = 1;
inline constexpr int64_t ZRFileModelMovie = 2;
inline constexpr int64_t ZRFileModelMusic = 3;

// One subtitle file offered to the movie player.
class ZRSubtitleModel {
  public:
    QString name;
    uint64_t type = 0;    // 0 SRT, 1 ASS
    QString subtitleStr;  // the whole text, or null when reading failed
};
using ZRSubtitleModelPtr = std::shared_ptr<ZRSubtitleModel>;

using ZRSubtitleCompleteBlock = std::function<void(bool, const QList<ZRSubtitleModelPtr> &)>;
