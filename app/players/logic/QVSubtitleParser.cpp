/*
 * Turns subtitle text into timed cues and raw file bytes into text. parseWithString runs one
 * regular expression over the whole text, merges matches with the same start second into one cue,
 * and keeps the start and end seconds in parallel arrays. A backward pass at the end fills
 * suffixMinBegin, which lets indexForTime give up early. The decoder stands apart: neither class
 * calls the other.
 */
#include "players/logic/QVSubtitleParser.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <limits>

namespace {

// The patterns are written for an engine whose "." stops at every line terminator (CR, LF, VT, FF, NEL,
// LS, PS); PCRE's "." stops only at LF unless told otherwise.
QRegularExpression compiled(const QString &pattern) {
    // PCRE accepts this setting only at the very start of a pattern, so it is put in front.
    return QRegularExpression(QStringLiteral("(*ANY)") + pattern);
}

// The leading decimal number of a text, as a double; 0 when it starts with none (leading blanks skipped).
double leadingNumber(QStringView s) {
    qsizetype i = 0;
    while (i < s.size() && (s[i] == QLatin1Char(' ') || s[i] == QLatin1Char('\t'))) ++i;
    const qsizetype start = i;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) ++i;
    qsizetype digits = 0;
    while (i < s.size() && s[i].isDigit() && s[i].unicode() < 128) ++i, ++digits;
    if (i < s.size() && s[i] == QLatin1Char('.')) {
        ++i;
        while (i < s.size() && s[i].isDigit() && s[i].unicode() < 128) ++i, ++digits;
    }
    // Digits on both sides of the dot count, so "5." and ".5" are numbers, while a lone sign or
    // dot gives 0.
    if (digits == 0) return 0;
    bool ok = false;
    const double v = s.mid(start, i - start).toDouble(&ok);
    return ok ? v : 0;
}

// Reads three neighbouring groups as hours, minutes and seconds: "01", "02", "03" give 3600 + 120
// + 3 = 3723.
float secondsOf(const QRegularExpressionMatch &m, int first) {
    const double h = leadingNumber(m.capturedView(first));
    const double min = leadingNumber(m.capturedView(first + 1));
    const double s = leadingNumber(m.capturedView(first + 2));
    return static_cast<float>(h * 3600 + min * 60 + s);
}

}  // namespace

qsizetype QVSubtitleParseResult::indexForTime(float t, qsizetype from) const {
    const qsizetype n = std::min(beginTimeArray.size(), endTimeArray.size());
    const bool bounded = suffixMinBegin.size() == n;
    for (qsizetype i = std::max<qsizetype>(from, 0); i < n; ++i) {
        // With starts 5, 3, 9 the bounds are 3, 3, 9. At t = 4 the scan goes past index 0, since a
        // start of 3 still follows, and stops at index 2.
        if (bounded && suffixMinBegin[i] > t) return -1;  // every cue from here on starts later
        if (beginTimeArray[i] <= t && t <= endTimeArray[i]) return i;
    }
    return -1;
}

QString QVSubtitleParser::srtPattern() {
    // The text group ends at the first empty line. If "." also matched CR, an empty CRLF line
    // would pass for text and the cue would run on into the next one.
    return QStringLiteral(R"((..):(..):(..),... --> (..):(..):(..),...(?: !!!)?\r?\n((.+\r?\n)*))");
}

QString QVSubtitleParser::assPattern() {
    // Six comma-free fields are skipped before the text, so commas inside the text stay in it.
    // Group 7 is the text here as in the SRT pattern, which lets one loop serve both.
    return QStringLiteral(
        R"(.+,(.):(..):(..)\...,(.):(..):(..)\...,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,(.+\r?\n))");
}

QString QVSubtitleParser::filterPattern() {
    return QStringLiteral(R"((\{[^\}]*\}))");
}

QVSubtitleParseResult QVSubtitleParser::parseWithString(const QString &string, uint64_t subtitleType) {
    QVSubtitleParseResult result;
    if (string.isNull()) return result;
    const bool ass = subtitleType == QVSubtitleTypeASS;
    static const QRegularExpression srt = compiled(srtPattern());
    static const QRegularExpression assRe = compiled(assPattern());
    static const QRegularExpression filter = compiled(filterPattern());
    const QRegularExpression &re = ass ? assRe : srt;
    for (auto it = re.globalMatch(string); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart(7) < 0 || m.capturedLength(7) == 0) continue;
        QString text = m.captured(7);
        text.remove(filter);
        if (ass) text.replace(QStringLiteral("\\N"), QStringLiteral("\n"));
        const float start = secondsOf(m, 1);
        const float end = secondsOf(m, 4);
        // The lookup adds a null pointer for a new start second. Starts of 1,200 and 1,800 both
        // give 1: the second text joins the first cue, whose end stays, and the arrays get no
        // second entry.
        QVSubtitleInfoPtr &cue = result.subtitlesDict[start];
        if (!cue) {
            cue = std::make_shared<QVSubtitleInfo>();
            cue->startDuration = start;
            cue->endDuration = end;
            result.beginTimeArray.append(start);
            result.endTimeArray.append(end);
        }
        cue->subtitle.append(text);
    }
    result.suffixMinBegin.resize(result.beginTimeArray.size());
    float lowest = std::numeric_limits<float>::infinity();
    for (qsizetype i = result.beginTimeArray.size() - 1; i >= 0; --i)
        result.suffixMinBegin[i] = lowest = std::min(lowest, result.beginTimeArray[i]);
    return result;
}

QString ZRSubtitleTextDecoder::decode(const QByteArray &bytes) {
    if (bytes.isEmpty()) return QString(QLatin1String(""));
    if (const auto bom = QStringConverter::encodingForData(bytes)) {
        QStringDecoder d(*bom, QStringDecoder::Flag::Stateless);
        return d.decode(bytes);
    }
    // UTF-16 without a mark: text in Latin scripts has a NUL in every other byte.
    qsizetype evenNul = 0, oddNul = 0;
    const qsizetype probe = std::min<qsizetype>(bytes.size(), 4096);
    for (qsizetype i = 0; i < probe; ++i)
        if (bytes[i] == '\0') (i % 2 ? oddNul : evenNul)++;
    // In UTF-16 "A" is 41 00 in little-endian order, so NULs at odd offsets point to LE. A full
    // probe of 4096 bytes needs more than 512 of them.
    if (probe >= 2 && (oddNul > probe / 8 || evenNul > probe / 8)) {
        QStringDecoder d(oddNul >= evenNul ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return d.decode(bytes);
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    // Latin-1 has a character for each byte value, so this last choice cannot fail.
    return QString::fromLatin1(bytes);
}
