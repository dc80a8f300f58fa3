// Subtitle file bytes decoded and parsed as SRT and as ASS: cues whose arrays stay in step with the
// dictionary, and a lookup over them, never a crash.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "players/logic/QVSubtitleParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = ZRSubtitleTextDecoder::decode(bytes);
    for (uint64_t type : {QVSubtitleTypeSRT, QVSubtitleTypeASS}) {
        const QVSubtitleParseResult r = QVSubtitleParser::parseWithString(text, type);
        if (r.beginTimeArray.size() != r.endTimeArray.size() ||
            r.beginTimeArray.size() != r.subtitlesDict.size())
            std::abort();
        for (float t : r.beginTimeArray)
            if (!r.subtitlesDict.value(t)) std::abort();
        (void)r.indexForTime(1.0f, 0);
    }
    return 0;
}
