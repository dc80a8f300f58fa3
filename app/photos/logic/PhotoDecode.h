// Decoding a photo off the main thread: one picture, scaled down when it is larger than the screen needs;
// an animated GIF's frames and key times when they fit in a byte cap, else the data kept so that the
// frames are decoded as they play. The result is handed over whole to the main thread.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>

struct DecodedPhoto {
    QImage image;          // the picture, or a GIF's first frame; null when nothing decoded
    QSize pixelSize;       // the picture's own size (before any scaling)
    bool isGIF = false;    // two frames or more
    QList<QImage> frames;  // all frames, when they fit in the cap
    QList<double> keyTimes;
    QList<int> delaysMs;
    double totalTime = 0;  // seconds
    QByteArray lazyData;   // a GIF too large to hold decoded: its data, played frame by frame
    QImage display;        // a still picture larger than the page, scaled smoothly to fit it (else null)
};

// The photo limits: the longest side a picture keeps decoded (and the largest cached thumbnail read);
// the most a GIF's frames may take decoded; the most a list thumbnail's decoding may allocate (MiB).
inline constexpr int kQVPhotoMaxSide = 4096;
inline constexpr qint64 kQVPhotoFrameBytesCap = 96ll << 20;
inline constexpr int kQVThumbnailAllocationLimitMb = 32;

// `maxSide`: the longest side kept (larger pictures decode scaled); `frameBytesCap`: the most a GIF's
// frames may take decoded; `fit`: the page's size in device pixels, for the copy drawn at the fitted size
// (so that painting never scales the whole picture on the main thread).
DecodedPhoto decodePhoto(const QByteArray &data, int maxSide = kQVPhotoMaxSide,
                         qint64 frameBytesCap = kQVPhotoFrameBytesCap, QSize fit = QSize());
