// Subtitle texts (SRT and ASS) into timed cues, in whole seconds, as the movie player's subtitle panel
// scans them: the cues by start second plus the start and end seconds of each distinct cue in file order.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <memory>

// One cue.
class QVSubtitleInfo {
  public:
    float startDuration = 0;
    float endDuration = 0;
    QString subtitle;
};
using QVSubtitleInfoPtr = std::shared_ptr<QVSubtitleInfo>;

// The parse result: "subtitlesDict", "beginTimeArray" and "endTimeArray".
struct QVSubtitleParseResult {
    QMap<float, QVSubtitleInfoPtr> subtitlesDict;
    QList<float> beginTimeArray;
    QList<float> endTimeArray;

    bool isEmpty() const { return beginTimeArray.isEmpty(); }
    // Forward scan from `from`: the first index whose cue holds `t` (start <= t <= end), or -1. The scan
    // stops as soon as no later cue starts by `t`.
    qsizetype indexForTime(float t, qsizetype from) const;
    // The smallest start from each index to the end (filled by the parser; empty: plain scan).
    QList<float> suffixMinBegin;
};
using QVSubtitleParseResultPtr = std::shared_ptr<const QVSubtitleParseResult>;

inline constexpr uint64_t QVSubtitleTypeSRT = 0;
inline constexpr uint64_t QVSubtitleTypeASS = 1;

class QVSubtitleParser final {
  public:
    QVSubtitleParser() = delete;
    // A null text gives three empty containers.
    static QVSubtitleParseResult parseWithString(const QString &string, uint64_t subtitleType);
    static QString srtPattern();
    static QString assPattern();
    static QString filterPattern();
};

// Subtitle file bytes into text: a byte-order mark decides (UTF-8, UTF-16 LE/BE); without one, UTF-16 when
// the bytes look like it (NULs in every other byte), else UTF-8 when valid, else Latin-1.
class ZRSubtitleTextDecoder final {
  public:
    ZRSubtitleTextDecoder() = delete;
    static QString decode(const QByteArray &bytes);
};
