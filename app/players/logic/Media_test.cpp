/*
 * Checks the rules the viewers rest on without any window: which names and models each viewer
 * accepts, which cues the parser finds, how a play time finds its cue, and how subtitle bytes
 * become text. A parser test passes a text and a type, 0 for SRT or 1 for ASS, to parseWithString.
 * The result holds start and end times in two arrays with matching indexes, and the cue texts in a
 * dictionary keyed by start time. The encoding test joins both halves: it decodes file bytes and
 * parses the outcome.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include "players/logic/CrossAssistTool.h"
#include "players/logic/QVSubtitleParser.h"
#include "players/logic/ZRFileModel.h"

namespace {

// Each name runs through all three tests, so one that slipped into a second list would fail as
// well. Near misses are refused on purpose: the lists hold "tif" and "mpg", not "tiff" and "mpeg".
TEST(CrossAssistTool, ExtensionTests) {
    struct Case {
        const char *name;
        bool photo, movie, music;
    } cases[] = {
        {"a.JPG", true, false, false},
        {"a.Jpeg", true, false, false},
        {"song.M4R", false, false, true},
        {"clip.ts", false, true, false},
        {"clip.M2TS", false, true, false},
        {"x.tiff", false, false, false},
        {"x.mpeg", false, false, false},
        {"x.webm", false, false, false},
        {"x.webp", false, false, false},
        {"nodot", false, false, false},
        {"enddot.", false, false, false},
        {"song.mp3.zip", false, false, false},
        {"/dir.mp4/file", false, false, false},  // only the last path component counts
        {"/dir/b.tga", true, false, false},
        {"x.mp3 ", false, false, false},  // no trimming
        {"", false, false, false},
    };
    for (const auto &c : cases) {
        const QString n = QString::fromUtf8(c.name);
        EXPECT_EQ(CrossAssistTool::isSupportPhotoType(n), c.photo) << c.name;
        EXPECT_EQ(CrossAssistTool::isSupportMovieType(n), c.movie) << c.name;
        EXPECT_EQ(CrossAssistTool::isSupportMusicType(n), c.music) << c.name;
    }
}

TEST(CrossAssistTool, ListsHoldTheirExtensions) {
    for (const char *e : {"aac", "m4a", "ac3", "ape", "flac", "m4r", "mp3", "ogg", "wav", "wma", "dts", "ra",
                          "mid", "m3u", "ram"})
        EXPECT_TRUE(CrossAssistTool::isSupportMusicType(QStringLiteral("a.") + QLatin1String(e))) << e;
    for (const char *e : {"3gp", "avi", "flv", "mkv", "mov", "mp4", "mpg", "rm", "rmvb", "wmv", "m2ts", "ts",
                          "tp", "swf", "asf", "vob"})
        EXPECT_TRUE(CrossAssistTool::isSupportMovieType(QStringLiteral("a.") + QLatin1String(e))) << e;
    for (const char *e : {"bmp", "gif", "jpg", "jpeg", "png", "ico", "tif", "heic", "svg", "tga"})
        EXPECT_TRUE(CrossAssistTool::isSupportPhotoType(QStringLiteral("a.") + QLatin1String(e))) << e;
}

// Type 0 matches no viewer and an empty name has no extension, so a fresh model is refused. After
// that the movie type alone is enough with the name "noext", and the name "clip.mkv" alone is
// enough with type 0.
TEST(ZRFileModel, FreshModelIsRefusedByEveryViewerAndDescribesItself) {
    ZRFileModel m;
    EXPECT_TRUE(m.name.isEmpty());
    EXPECT_EQ(m.fileType, 0);
    EXPECT_EQ(m.portValue, 0);
    EXPECT_FALSE(CrossAssistTool::musicPlayerAccepts(m));
    EXPECT_FALSE(CrossAssistTool::moviePlayerAccepts(m));
    EXPECT_FALSE(CrossAssistTool::photoPageAccepts(m));
    m.fileType = ZRFileModelMovie;
    m.name = QStringLiteral("noext");
    EXPECT_TRUE(CrossAssistTool::moviePlayerAccepts(m));
    m.fileType = 0;
    m.name = QStringLiteral("clip.mkv");
    EXPECT_TRUE(CrossAssistTool::moviePlayerAccepts(m));
    m.path = QStringLiteral("/p");
    m.fileType = 2;
    EXPECT_EQ(m.debugDescription(), QStringLiteral("path___/p   name____clip.mkv  type___2"));
}

// In these raw strings \r and \n stay as two characters each, for the regex engine to read, and
// count as such in the sizes. The SRT pattern wants two characters for the hour and the ASS
// pattern exactly one, which decides the hour cases in EdgeCases.
TEST(QVSubtitleParser, PatternsVerbatim) {
    EXPECT_EQ(QVSubtitleParser::srtPattern(),
              QString::fromUtf8(R"((..):(..):(..),... --> (..):(..):(..),...(?: !!!)?\r?\n((.+\r?\n)*))"));
    EXPECT_EQ(QVSubtitleParser::srtPattern().size(), 67);
    EXPECT_EQ(QVSubtitleParser::assPattern(),
              QString::fromUtf8(
                  R"(.+,(.):(..):(..)\...,(.):(..):(..)\...,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,(.+\r?\n))"));
    EXPECT_EQ(QVSubtitleParser::assPattern().size(), 84);
    EXPECT_EQ(QVSubtitleParser::filterPattern(), QString::fromUtf8(R"((\{[^\}]*\}))"));
    EXPECT_EQ(QVSubtitleParser::filterPattern().size(), 12);
}

// An expected cue. Times are whole seconds with the fraction cut off, not rounded: 00:00:01,500
// gives 1 and 00:00:04,999 gives 4.
struct Cue {
    float start, end;
    const char *text;
};

// SRT text is a run of non-empty lines that each end in a break. A last line without a break is
// therefore lost, and a cue left with no text gives no entry. Two cues that start at 2.1 and 2.9 s
// both fall on second 2: their texts are joined under one key and the first one's end, 3, stays.
// Hours count in full: 01:02:03 is 3600 + 120 + 3 = 3723. Tags in braces and \N are replaced for
// ASS only.
TEST(QVSubtitleParser, EdgeCases) {
    const char *assLine = "Dialogue: 0,0:00:05.10,0:00:07.00,Default,,0,0,0,,{\\b1}Hello\\NWorld\n";
    struct Case {
        const char *what;
        uint64_t type;
        const char *text;
        std::vector<Cue> want;
    } cases[] = {
        {"srt basic", 0, "1\n00:00:01,500 --> 00:00:03,200\nHello\n\n", {{1, 3, "Hello\n"}}},
        {"srt crlf", 0, "1\r\n00:00:01,500 --> 00:00:03,200\r\nHello\r\n\r\n", {{1, 3, "Hello\r\n"}}},
        {"one-digit hours", 0, "1\n0:00:01,500 --> 00:00:03,200\nHello\n\n", {}},
        {"no arrow", 0, "1\n00:00:01,500 00:00:03,200\nHello\n\n", {}},
        {"runs on without an empty line",
         0,
         "1\n00:00:01,000 --> 00:00:02,000\nA\n2\n00:00:05,000 --> 00:00:06,000\nB\n\n",
         {{1, 2, "A\n2\n00:00:05,000 --> 00:00:06,000\nB\n"}}},
        {"timing line then empty line", 0, "1\n00:00:01,000 --> 00:00:02,000\n\nA\n", {}},
        {"last line without break", 0, "1\n00:00:01,000 --> 00:00:02,000\nA", {}},
        {"last cue of two lines without break", 0, "1\n00:00:01,000 --> 00:00:02,000\nA\nB", {{1, 2, "A\n"}}},
        {"ass tags and \\N", 1, assLine, {{5, 7, "Hello\nWorld\n"}}},
        {"same text in srt keeps \\N",
         0,
         "1\n00:00:05,100 --> 00:00:07,000\n{\\b1}Hello\\NWorld\n\n",
         {{5, 7, "Hello\\NWorld\n"}}},
        {"ass \\n and other sequences stay",
         1,
         "Dialogue: 0,0:00:05.10,0:00:07.00,Default,,0,0,0,,a\\nb\\hc\n",
         {{5, 7, "a\\nb\\hc\n"}}},
        {"ass two-digit hours", 1, "Dialogue: 0,00:00:05.10,00:00:07.00,Default,,0,0,0,,x\n", {}},
        {"ass comment taken too",
         1,
         "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,note\n",
         {{1, 2, "note\n"}}},
        {"angle markup kept", 0, "1\n00:00:01,000 --> 00:00:02,000\n<i>x</i>\n\n", {{1, 2, "<i>x</i>\n"}}},
        {"same start second merges",
         0,
         "1\n00:00:02,100 --> 00:00:03,000\nA\n\n2\n00:00:02,900 --> 00:00:05,000\nB\n\n",
         {{2, 3, "A\nB\n"}}},
        {"hours count", 0, "1\n01:02:03,000 --> 01:02:04,999\nX\n\n", {{3723, 3724, "X\n"}}},
    };
    for (const auto &c : cases) {
        const auto r = QVSubtitleParser::parseWithString(QString::fromUtf8(c.text), c.type);
        // The sizes have to agree before the loop below indexes the arrays. A failing ASSERT
        // leaves the whole test, so later cases do not run.
        ASSERT_EQ(r.beginTimeArray.size(), qsizetype(c.want.size())) << c.what;
        ASSERT_EQ(r.endTimeArray.size(), qsizetype(c.want.size())) << c.what;
        ASSERT_EQ(r.subtitlesDict.size(), qsizetype(c.want.size())) << c.what;
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(r.beginTimeArray[i], c.want[i].start) << c.what;
            EXPECT_EQ(r.endTimeArray[i], c.want[i].end) << c.what;
            // Whole seconds are exact in a float, so looking up the expected start finds the key.
            const auto cue = r.subtitlesDict.value(c.want[i].start);
            ASSERT_TRUE(cue) << c.what;
            EXPECT_EQ(cue->subtitle, QString::fromUtf8(c.want[i].text)) << c.what;
        }
    }
}

// A null string is not an error: the result is simply empty.
TEST(QVSubtitleParser, MissingTextGivesEmptyContainers) {
    const auto r = QVSubtitleParser::parseWithString(QString(), 0);
    EXPECT_TRUE(r.subtitlesDict.isEmpty());
    EXPECT_TRUE(r.beginTimeArray.isEmpty());
    EXPECT_TRUE(r.endTimeArray.isEmpty());
}

// The second argument is the index the search starts from, and -1 means no cue. Both ends belong
// to a cue: second 1 is the first cue's start and second 6 the second cue's end, while 3 lies in
// the gap.
TEST(QVSubtitleParser, LookupScansForwardFromTheTimePoint) {
    const auto r = QVSubtitleParser::parseWithString(
        QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:05,000 --> 00:00:06,000\nB\n\n"), 0);
    EXPECT_EQ(r.indexForTime(1, 0), 0);
    EXPECT_EQ(r.indexForTime(3, 0), -1);
    EXPECT_EQ(r.indexForTime(6, 0), 1);
    EXPECT_EQ(r.indexForTime(1, 1), -1);  // earlier cue not found past the time point
}

// Cues out of order in the file: the early stop never hides a later cue that holds the time.
TEST(QVSubtitleParser, LookupFindsLaterCuesOfAnUnorderedFile) {
    // Indexes follow the file, not the clock: the cue at 9 s is 0, the one at 1 s is 1, the one at
    // 5 s is 2. A search for second 1 that gave up at the first cue starting later would stop at
    // index 0 and miss it.
    const auto r = QVSubtitleParser::parseWithString(
        QStringLiteral("1\n00:00:09,000 --> 00:00:10,000\nLate\n\n2\n00:00:01,000 --> 00:00:02,000\nEarly\n\n"
                       "3\n00:00:05,000 --> 00:00:06,000\nMiddle\n\n"),
        0);
    ASSERT_EQ(r.beginTimeArray.size(), 3);
    EXPECT_EQ(r.indexForTime(1, 0), 1);
    EXPECT_EQ(r.indexForTime(5, 0), 2);
    EXPECT_EQ(r.indexForTime(9, 0), 0);
    EXPECT_EQ(r.indexForTime(7, 0), -1);
    EXPECT_EQ(r.indexForTime(9, 1), -1);
    QVSubtitleParseResult plain = r;  // without the bound: the same answers
    plain.suffixMinBegin.clear();
    // 0 and 11 lie outside all three cues and 7 in a gap, so misses are compared as well as hits,
    // from each start index.
    for (float t : {1.f, 5.f, 9.f, 7.f, 0.f, 11.f})
        for (qsizetype from : {0, 1, 2}) EXPECT_EQ(plain.indexForTime(t, from), r.indexForTime(t, from)) << t;
}

// The same cues from UTF-8, UTF-8 with a mark, and UTF-16 with and without one.
TEST(ZRSubtitleTextDecoder, SameCuesFromEveryEncoding) {
    // The Chinese characters do not exist in Latin-1 and the German letters take two bytes in
    // UTF-8, so a wrongly chosen encoding would change the cue's text.
    const QString text = QString::fromUtf8("1\n00:00:01,000 --> 00:00:02,000\n你好 Grüße\n\n");
    // Without the flag the encoder writes no mark, so for the last input the decoder has just the
    // bytes themselves to recognise UTF-16 by.
    auto utf16 = [&](QStringConverter::Encoding e, bool bom) {
        QStringEncoder enc(e, bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        return QByteArray(enc.encode(text));
    };
    const QByteArray inputs[] = {
        text.toUtf8(),
        QByteArray("\xEF\xBB\xBF") + text.toUtf8(),
        utf16(QStringConverter::Utf16LE, true),
        utf16(QStringConverter::Utf16BE, true),
        utf16(QStringConverter::Utf16LE, false),
    };
    QTemporaryDir dir;
    int i = 0;
    for (const QByteArray &bytes : inputs) {
        // The counter moves on here, so the failure messages further down number the inputs from 1
        // while the files start at s0.srt.
        QFile f(dir.filePath(QStringLiteral("s%1.srt").arg(i++)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString decoded = ZRSubtitleTextDecoder::decode(f.readAll());
        const auto r = QVSubtitleParser::parseWithString(decoded, 0);
        ASSERT_EQ(r.beginTimeArray.size(), 1) << i;
        // The size check above ensures there is one cue; its start, second 1, is the key used
        // here.
        EXPECT_EQ(r.subtitlesDict.value(1)->subtitle, QString::fromUtf8("你好 Grüße\n")) << i;
    }
    // In UTF-8 the byte E9 opens a three-byte sequence, which the line break after it cuts short.
    // The bytes are therefore not valid UTF-8 and have to be read as Latin-1, where E9 is é.
    EXPECT_EQ(ZRSubtitleTextDecoder::decode(QByteArray("caf\xE9\n")),
              QString::fromUtf8("café\n"));  // Latin-1
}

}  // namespace
