/*
 * Checks the toolbox's helpers for text, dates, sizes, file types, languages, error messages,
 * lists, phone numbers, JSON and replies, largely through tables whose failing row is named in the
 * output. The preferred languages, the time zone, the clock and the log sink are shared by the
 * whole process, so a test that changes one puts it back at its end. The chosen language is kept
 * from its first lookup, so new preferred languages reach the catalogue texts only after
 * resetLanguageForTests(), called second. The list is tested in one thread for its rules and then
 * in eight for its locking.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Locale.h"
#include "tools/Localizer.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVReplyData.h"
#include "tools/QVResultCodes.h"
#include "tools/QVSingletonDateManage.h"
#include "tools/ZRSyncMutableArray.h"

namespace {

// The literals hold Chinese, Japanese and symbols, so they are decoded as UTF-8; read as Latin-1,
// each byte would become a character of its own.
QString u(const char *s) {
    return QString::fromUtf8(s);
}

// The pieces are what lies around the %s marks, so A%sB%sC has three: A, B and C. Two values fill
// it and a fourth value is dropped, yet exactly three return the template as it came. The rule is
// thus one of equal counts, not of too many values.
TEST(Template, FillsPlaceholdersInOrder) {
    struct Case {
        const char *tmpl;
        QStringList values;
        const char *want;
    } cases[] = {
        {"A%sB%sC", {"X", "Y"}, "AXBYC"},
        {"A%sB%sC", {"X", "Y", "Z"}, "A%sB%sC"},  // as many pieces as values: unchanged
        {"A%sB%sC", {"X", "Y", "Z", "W"}, "AXBYC"},
        {"plain", {"X"}, "plain"},
        {"plain", {}, "plain"},
        {"A%sB%sC", {"X"}, "AXBC"},  // too few values: the missing one is empty
        {"A%sB%sC", {}, "ABC"},
        {"%s", {}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(internationalizationCopywriterProcessing(u(c.tmpl), c.values), u(c.want)) << c.tmpl;
}

// Slash, colon, equals sign and ampersand stay as they are, so an address keeps its structure, but
// a value that holds one of them is not escaped either. The space at the end of the second row
// becomes %20, not a plus sign, and 中 goes out as its three UTF-8 bytes.
TEST(UrlEscape, EscapesReservedKeepsPathCharacters) {
    struct Case {
        const char *in, *want;
    } cases[] = {
        {"a-b.c_d~e/f:g=h&i", "a-b.c_d~e/f:g=h&i"},
        {"!*'\"();@+$,?%#[] ", "%21%2A%27%22%28%29%3B%40%2B%24%2C%3F%25%23%5B%5D%20"},
        {"中", "%E4%B8%AD"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(urlEncodeUsingEncoding(u(c.in)), u(c.want)) << c.in;
}

TEST(Text, QuoteDoublingEmojiAndBlank) {
    EXPECT_EQ(replayceString(QString("it's")), "it''s");
    // A value that is not a string gives an empty text, not the number written out.
    EXPECT_EQ(replayceString(QVariant(5)), "");
    EXPECT_EQ(formatEmoji(u("a\U0001F600b")), u("a\u25A1b"));
    EXPECT_EQ(formatEmoji(u("1\u20E3x")), u("\u25A1x"));
    EXPECT_EQ(formatEmoji(u("中文\u00A9")), u("中文\u25A1"));
    // White space alone counts as empty, while spaces around a letter do not make a text empty; an
    // empty list counts as well.
    EXPECT_TRUE(isEmpty(QString(" \n\t ")));
    EXPECT_FALSE(isEmpty(QString(" a ")));
    EXPECT_TRUE(isEmpty(QList<int>{}));
}

TEST(Dates, FormattersAndLeapDay) {
    // The formatters keep the zone of their first use, so this noon has to be built in that same
    // zone. Were they first used under a changed zone, the hour, and perhaps the day, would differ
    // here.
    const QDateTime leap(QDate(2024, 2, 29), QTime(12, 0), plat::Locale::systemTimeZone());
    EXPECT_EQ(QVSingletonDateManage::getCreateDateFormatter().stringFromDate(leap), "2024-02-29");
    EXPECT_EQ(QVSingletonDateManage::getModifyDateFormatter().stringFromDate(leap), "2024-02-29 12:00:00");
    // The half second survives the conversion: 86400.5 * 1000 is 86400500 ms.
    EXPECT_EQ(QVSingletonDateManage::getSystemTimeZoneDate(86400.5).toMSecsSinceEpoch(), 86400500);
}

// Case does not matter, and the suffix comes back in lower case. An empty suffix does not mean an
// unknown type: a.c and x.exe are recognised and still report none. Two numbers go with the
// unknownfile image: -1 for .DS_Store and 7 for a name without a suffix, so the image alone does
// not tell them apart.
TEST(FileType, SuffixTableFirstMatchWins) {
    struct Case {
        const char *name;
        int64_t type;
        const char *image, *suffix;
    } cases[] = {
        {"clip.M2TS", 1, "video", ".m2ts"},  // ".ts" is tested before ".m2ts": video either way
        {"a.c", 4, "file_code", ""},        {"a.m", 4, "file_code", ".m"},
        {"x.exe", 4, "file_bat", ""},       {".DS_Store", -1, "unknownfile", ".ds_store"},
        {"p.JPG", 3, "picture", ".jpg"},    {"s.flac", 2, "music", ".flac"},
        {"a.tar.zip", 5, "zip", ".zip"},    {"noext", 7, "unknownfile", ""},
        {"", 7, "unknownfile", ""},
    };
    for (const Case &c : cases) {
        const QVariantMap r = QVPrivateTools::JudgeReadFileType(u(c.name));
        EXPECT_EQ(r["FileType"].toLongLong(), c.type) << c.name;
        EXPECT_EQ(r["imagePath"].toString(), c.image) << c.name;
        EXPECT_EQ(r["fileSuffix"].toString(), c.suffix) << c.name;
    }
}

// The last dot splits the name and goes with the suffix, so a.b.txt gives a.b and .txt. A leading
// dot splits too, which leaves .word with an empty base, and a dot at the end is a suffix by
// itself. Base and suffix joined give the name again in each row.
TEST(FileType, NameSplit) {
    struct Case {
        const char *name, *base, *suffix;
    } cases[] = {
        {"a.b.txt", "a.b", ".txt"}, {".word", "", ".word"}, {"plain", "plain", ""}, {"end.", "end", "."}};
    for (const Case &c : cases) {
        const QVariantMap r = QVPrivateTools::checkReadFileType(u(c.name));
        EXPECT_EQ(r["fileNameWithOutSuffix"].toString(), c.base) << c.name;
        EXPECT_EQ(r["fileSuffix"].toString(), c.suffix) << c.name;
    }
}

// The unit is picked before rounding: 1048575 is still below 1024 * 1024, so it stays in KB, and
// its 1023.999 rounds to 1024KB; one byte more gives 1.00MB. The decimals shrink as the number
// grows: 1.50KB, 10.0KB, 100KB. Zero is written in KB, and a single byte takes the singular.
TEST(Sizes, TextsAndParse) {
    struct Case {
        uint64_t size;
        const char *want;
    } cases[] = {{0, "0 KB"},          {512, "512 bytes"},        {1536, "1.50KB"},    {10240, "10.0KB"},
                 {102400, "100KB"},    {1048575, "1024KB"},       {1048576, "1.00MB"}, {1073741824, "1.00GB"},
                 {1023, "1023 bytes"}, {5368709120ULL, "5.00GB"}, {1, "1 byte"}};
    // The word for bytes comes from the chosen language, so English is fixed before the table is
    // read.
    plat::Locale::setPreferredLanguages({"en-GB"});
    QVPrivateTools::resetLanguageForTests();
    for (const Case &c : cases) EXPECT_EQ(QVPrivateTools::formattedFileSize(c.size), c.want) << c.size;
    EXPECT_EQ(QVPrivateTools::antiFormatFileSize("512 bytes"), 512u);
    EXPECT_EQ(QVPrivateTools::antiFormatFileSize("512bytes"), 512u);  // as it was once written
    // Nothing is lost on the way back here, since 1.50 * 1024 is exactly 1536; a size whose text
    // was rounded comes back only as near as its digits allow. Text that is no size gives 0, the
    // same as 0 KB, so a caller cannot tell the two apart.
    EXPECT_EQ(QVPrivateTools::antiFormatFileSize("1.50KB"), 1536u);
    EXPECT_EQ(QVPrivateTools::antiFormatFileSize("2.00MB"), 2097152u);
    EXPECT_EQ(QVPrivateTools::antiFormatFileSize("0 KB"), 0u);
    EXPECT_EQ(QVPrivateTools::antiFormatFileSize("junk"), 0u);
    // A count of bytes as each language writes it: the number, a space, its word; read back the same way.
    const struct {
        const char *language, *want;
    } languages[] = {{"en-GB", "569 bytes"},
                     {"ja-JP", "569 バイト"},
                     {"zh-Hans-CN", "569 字节"},
                     {"zh-Hant-TW", "569 位元組"}};
    // 569 is below 1024 and so is written as a plain count, the one form whose word changes with
    // the language. Writing and reading run under the same language.
    for (const auto &l : languages) {
        plat::Locale::setPreferredLanguages({l.language});
        QVPrivateTools::resetLanguageForTests();
        EXPECT_EQ(QVPrivateTools::formattedFileSize(569), QString::fromUtf8(l.want)) << l.language;
        EXPECT_EQ(QVPrivateTools::antiFormatFileSize(QString::fromUtf8(l.want)), 569u) << l.language;
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// 86399 is the last second that needs no days. From 86400 on the days are split off first: 90061
// is 86400 + 3661, so the rest reads 01:01:01 as in the second row.
TEST(Durations, BelowADayAndWithDays) {
    EXPECT_EQ(QVPrivateTools::getTimeWithBootTime(0), "00:00:00");
    EXPECT_EQ(QVPrivateTools::getTimeWithBootTime(3661), "01:01:01");
    EXPECT_EQ(QVPrivateTools::getTimeWithBootTime(86399), "23:59:59");
    // With days the localised template is filled: days, hours, minutes, seconds.
    plat::Locale::setPreferredLanguages({"en-GB"});
    QVPrivateTools::resetLanguageForTests();
    EXPECT_EQ(QVPrivateTools::getTimeWithBootTime(90061), "01 days 01:01:01");
    plat::Locale::setPreferredLanguages({"zh-Hans-CN"});
    QVPrivateTools::resetLanguageForTests();
    // The days have two digits like the other fields, and their word and spacing belong to the
    // language; 2 * 86400 + 5 leaves five seconds after the days.
    EXPECT_EQ(QVPrivateTools::getTimeWithBootTime(2 * 86400 + 5), QString::fromUtf8("02天 00:00:05"));
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// What a question names: one entry by its name, two by both, more by the first and the count.
TEST(ItemsTitle, NamesWhatTheQuestionIsAbout) {
    plat::Locale::setPreferredLanguages({"en-GB"});
    QVPrivateTools::resetLanguageForTests();
    // From three names on only the first is shown, and the count takes in that one too: a.png, b
    // and c make 3 items, not 2 others. With no names the title is empty.
    const struct {
        QStringList names;
        const char *title;
    } cases[] = {{{}, ""},
                 {{"a.png"}, "“a.png”"},
                 {{"a.png", "b"}, "“a.png” and “b”"},
                 {{"a.png", "b", "c"}, "“a.png” and others, 3 items"}};
    for (const auto &c : cases)
        EXPECT_EQ(QVPrivateTools::itemsTitle(c.names), QString::fromUtf8(c.title))
            << c.names.join('|').toStdString();
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// Fixes the digest's form as well as its value: 32 hexadecimal digits in lower case, so a change
// of case would fail here.
TEST(Md5, MatchesKnownDigests) {
    // Digests computed with md5sum.
    EXPECT_EQ(QVPrivateTools::md5ForString(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(QVPrivateTools::md5ForString("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

// A script outranks the region: zh-Hans-HK is Simplified although zh-HK alone is Traditional, and
// zh-Hant-CN is Traditional although zh-CN is not. Without a script, HK, TW and MO mean
// Traditional, and the other Chinese rows mean Simplified. Underscores and an encoding at the end
// do no harm, and a language without a catalogue falls to English.
TEST(Language, FromPreferredLanguage) {
    struct Case {
        const char *preferred, *want;
    } cases[] = {
        {"zh-HK", "zh-Hant"},
        {"zh-TW", "zh-Hant"},
        {"zh-MO", "zh-Hant"},
        {"zh-Hant-CN", "zh-Hant"},
        {"zh-Hans-HK", "zh-Hans"},
        {"zh-SG", "zh-Hans"},
        {"zh-CN", "zh-Hans"},
        {"zh", "zh-Hans"},
        {"zh-Hans-SG", "zh-Hans"},
        {"zh_TW.UTF-8", "zh-Hant"},
        {"ja-JP", "ja"},
        {"ja", "ja"},
        {"en-GB", "en"},
        {"de-DE", "en"},
        {"", "en"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QVPrivateTools::languageForPreferredLanguage(c.preferred), c.want) << c.preferred;

    // The first preference decides, so en-US is not reached. The change to de-DE further down
    // comes without a reset, which is why the answer must still be the old one: the language does
    // not switch in the middle of a run.
    plat::Locale::setPreferredLanguages({"zh-HK", "en-US"});
    QVPrivateTools::resetLanguageForTests();
    EXPECT_EQ(QVPrivateTools::chosenLanguage(), "zh-Hant");
    plat::Locale::setPreferredLanguages({"de-DE"});
    EXPECT_EQ(QVPrivateTools::chosenLanguage(), "zh-Hant");  // fixed at the first lookup
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// The language a Linux desktop asks for: LANGUAGE (a list: its first language with a catalogue wins) unless
// the locale is C, else LC_ALL, LC_MESSAGES, LANG, the first one set.
TEST(Language, FromTheDesktopsLocale) {
    // Where LC_ALL is C, LANGUAGE is ignored and LANG is not reached, so the row with ja and zh_CN
    // reads English. In :ja: the empty entries around the colons are passed over.
    struct Case {
        const char *language, *lcAll, *lcMessages, *lang, *want;
    } cases[] = {
        {"", "", "", "zh_CN.UTF-8", "zh-Hans"},
        {"", "", "", "zh_SG.UTF-8", "zh-Hans"},
        {"", "", "", "zh_CN.GB18030", "zh-Hans"},
        {"", "", "", "zh_TW.UTF-8", "zh-Hant"},
        {"", "", "", "zh_HK.UTF-8", "zh-Hant"},
        {"", "", "", "zh_MO.UTF-8", "zh-Hant"},
        {"", "", "", "ja_JP.UTF-8", "ja"},
        {"", "", "", "ja_JP.eucJP", "ja"},
        {"", "", "", "en_US.UTF-8", "en"},
        {"", "", "", "de_DE.UTF-8", "en"},
        {"", "", "", "fr_FR@euro", "en"},
        {"", "", "", "C.UTF-8", "en"},
        {"", "", "", "POSIX", "en"},
        {"", "", "", "", "en"},
        {"", "ja_JP.UTF-8", "zh_TW.UTF-8", "zh_CN.UTF-8", "ja"},  // LC_ALL first
        {"", "", "zh_TW.UTF-8", "en_US.UTF-8", "zh-Hant"},        // then LC_MESSAGES
        {"zh_TW:zh_CN", "", "", "en_US.UTF-8", "zh-Hant"},
        {"zh_CN:zh", "", "", "zh_TW.UTF-8", "zh-Hans"},
        {"zh-Hans:en", "", "", "en_US.UTF-8", "zh-Hans"},
        {"zh-Hant-TW", "", "", "ja_JP.UTF-8", "zh-Hant"},
        {"zh", "", "", "en_US.UTF-8", "zh-Hans"},
        {"de:ja:zh_CN", "", "", "de_DE.UTF-8", "ja"},  // no German catalogue: the next language
        {"en_GB:ja", "", "", "ja_JP.UTF-8", "en"},
        {"fr", "", "", "ja_JP.UTF-8", "en"},  // a list without a language we have: English, as gettext
        {"ja", "", "", "C.UTF-8", "en"},      // the C locale ignores LANGUAGE
        {"ja", "C", "", "zh_CN.UTF-8", "en"},
        {":ja:", "", "", "en_US.UTF-8", "ja"},
    };
    // Two steps run one after the other: the variables become a list of languages, and the list
    // becomes the one language with a catalogue. The failure text prints the list between them,
    // which shows the step that went wrong.
    for (const Case &c : cases) {
        const QStringList preferred =
            plat::Locale::preferredLanguagesFromEnvironment(c.language, c.lcAll, c.lcMessages, c.lang);
        EXPECT_EQ(Localizer::languageForPreferredLanguages(preferred), c.want)
            << c.language << "|" << c.lcAll << "|" << c.lcMessages << "|" << c.lang << " read "
            << preferred.join(',').toStdString();
    }
}

// The Linguist catalogues, compiled into the library: each language's text of a key; a key no catalogue
// holds comes back as itself.
TEST(Localizer, CataloguePerLanguageAndMissingKeys) {
    // Variants share one catalogue: zh-Hans-HK shows the Simplified text in spite of its region,
    // and de-DE shows the English one.
    struct Case {
        const char *preferred, *language, *text;
    } cases[] = {
        {"en-US", "en", "Delete failed"},      {"de-DE", "en", "Delete failed"},
        {"zh-Hans-CN", "zh-Hans", "删除失败"}, {"zh-Hans-HK", "zh-Hans", "删除失败"},
        {"zh-Hant-HK", "zh-Hant", "刪除失敗"}, {"zh-Hant-TW", "zh-Hant", "刪除失敗"},
        {"ja-JP", "ja", "削除に失敗しました"},
    };
    for (const Case &c : cases) {
        plat::Locale::setPreferredLanguages({c.preferred});
        QVPrivateTools::resetLanguageForTests();
        EXPECT_EQ(QVPrivateTools::chosenLanguage(), c.language) << c.preferred;
        EXPECT_EQ(QVPrivateTools::DPLocalizedString("QV_Remind_Operate_Delete_Failed"), u(c.text))
            << c.preferred;
        // This rule makes a gap in a catalogue visible: the tests below find a missing text
        // because it equals its key or begins with QV_.
        EXPECT_EQ(QVPrivateTools::DPLocalizedString("QV_No_Such_Key"), QString("QV_No_Such_Key"))
            << c.preferred;
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// Qt's own texts (the file dialog, the standard buttons) follow the chosen language, from the system's Qt
// catalogues (a dependency of the program).
TEST(Localizer, QtsOwnTextsFollowTheChosenLanguage) {
    struct Case {
        const char *preferred, *cancel, *fileName;
    } cases[] = {
        {"ja-JP", "キャンセル", "ファイル名(&N):"},
        {"zh-Hans-CN", "取消", "文件名称(&N)："},
        {"zh-Hant-TW", "取消", "檔名(&N)："},
        {"en-US", "Cancel", "File &name:"},
    };
    for (const Case &c : cases) {
        plat::Locale::setPreferredLanguages({c.preferred});
        QVPrivateTools::resetLanguageForTests();
        // Called after the reset in each round, so that Qt's translators are picked for the
        // language just set. Qt looks a text up by its context and its English source, hence the
        // ampersand in the source of the file name label.
        Localizer::installQtTranslations();
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), u(c.cancel)) << c.preferred;
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"), u(c.fileName)) << c.preferred;
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
    // Installed translators stay with the application, so they are brought back in line with the
    // restored language as well.
    Localizer::installQtTranslations();
}

// What the login and connect screens show is in every catalogue: a missing text shows its bare key.
TEST(Localizer, SignInAndConnectTextsInEveryLanguage) {
    const char *keys[] = {"QV_Login_Remind_Enter_Password", "QV_Login_Prompt_Password_Error",
                          "QV_Login_Private_Fail",          "QV_MAC_Login_Device_Notready",
                          "QV_Remind_Network_Change",       "QV_Control_Cancel"};
    for (const char *preferred : {"en-US", "zh-CN", "zh-Hans-HK", "zh-TW", "ja-JP"}) {
        plat::Locale::setPreferredLanguages({preferred});
        QVPrivateTools::resetLanguageForTests();
        for (const char *key : keys) {
            // A text can be missing in two ways: no value or an empty one, which value_or() makes
            // the same, and the key returned in its place.
            const QString text = QVPrivateTools::DPLocalizedString(key).value_or(QString());
            EXPECT_FALSE(text.isEmpty() || text == QLatin1String(key)) << preferred << " " << key;
        }
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

TEST(ErrorMessages, RowsGapsAndDefault) {
    plat::Locale::setPreferredLanguages({"de-DE"});
    QVPrivateTools::resetLanguageForTests();  // de-DE reads English
    // A code without a text of its own, such as -2 or 110101, reads as Error Code with its number.
    // A local fault gets its code from the errno first, so EACCES reads like -16. Where the code
    // is made straight from the base, that step is left out, and the same EACCES reads as a disk
    // error with its reason in brackets.
    struct Case {
        int64_t code;
        const char *want;
    } cases[] = {
        {0, "The task succeeded"},
        {-1, "The device returned an error"},
        {-2, "Error Code : -2"},
        {-3, "The name cannot contain special characters"},
        {-4, "Name not allowed here"},
        {-5, "A link is in the way"},
        {-10,
         "The disk of this folder does not accept this name (characters such as : or ? on a memory card)"},
        {-11, "The name is too long for the disk of this folder"},
        {-12, "The disk of this folder reported an error"},
        {-16, "You have no permission to write to this folder"},
        {qvLocalFaultCode(EACCES), "You have no permission to write to this folder"},
        {qvLocalFaultCode(EROFS), "The folder cannot be written"},
        // A local error with its errno names the system's reason: in words of the catalogue, or the errno's
        // own.
        {qvLocalFaultCode(EIO), "The disk of this folder reported an error (input/output error)"},
        {qvLocalFaultCode(ENOTCONN),
         "The disk of this folder reported an error (the disk is no longer there)"},
        {qvLocalFaultCode(ELOOP), "The disk of this folder reported an error (system error 40)"},
        {kQVLocalErrnoCodeBase - ESTALE,
         "The disk of this folder reported an error (the disk is no longer there)"},
        {kQVLocalErrnoCodeBase - EACCES, "The disk of this folder reported an error (no permission)"},
        {113115, "The file being downloaded or its folder was removed"},
        {113116, "The file cannot be written here: something else holds its name"},
        {-13, "A folder to upload cannot be read"},
        {110001, "The device does not know this command"},
        {110101, "Error Code : 110101"},
        {110228, "Error Code : 110228"},
        {200001, "Error Code : 200001"},
        {229999, "Error Code : 229999"},
        {100002, "Log-out failed"},
        {110017, "Wrong password (110017)"},
        {120000, "Unknown error"},
        {110230, "Could not create the thumbnail"},
        {114000, "Could not get the space information"},
        {120006, "The disk is full"},
        {120011, "The folder cannot be written"},
        {110251, "UCI error"},
    };
    for (const Case &c : cases) EXPECT_EQ(QVPrivateTools::getErrorMessage(c.code), u(c.want)) << c.code;
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// The SDK's one table of local faults as each step meets them (a creation, a write, a read): every errno it
// names, and a rare one, reads in the catalogue's words; the errnos of a dying FUSE mount or network share
// read as the disk gone. The words are written out here, not looked up.
TEST(ErrorMessages, EveryLocalFaultReadsInItsWordsAtEachStep) {
    plat::Locale::setPreferredLanguages({"en-GB"});
    QVPrivateTools::resetLanguageForTests();
    // Alike at every step: the errnos that read so.
    const char *const diskError = "The disk of this folder reported an error ";
    // A used-up quota (EDQUOT) reads as a full disk, since the user can do the same about both.
    // ELOOP has no words in the catalogue and shows its number instead, which stands for the other
    // rare errnos here.
    const struct {
        std::vector<int> errors;
        std::string words;
    } alike[] = {
        {{ENOSPC, EDQUOT}, "The disk is full"},
        {{ENAMETOOLONG}, "The name is too long for the disk of this folder"},
        {{EIO}, diskError + std::string("(input/output error)")},
        {{ENOTCONN, ENODEV, ENXIO, ESTALE, ECONNABORTED, ECONNRESET, EHOSTDOWN, EHOSTUNREACH, ENETDOWN,
          ENETUNREACH, ENOLINK, ETIMEDOUT},
         diskError + std::string("(the disk is no longer there)")},
        {{EFBIG}, diskError + std::string("(the file is too large for this disk)")},
        {{EBUSY, ETXTBSY}, diskError + std::string("(the file is in use)")},
        {{EMFILE, ENFILE}, diskError + std::string("(too many files open)")},
        {{ENOMEM}, diskError + std::string("(not enough memory)")},
        {{EOPNOTSUPP, ENOSYS, ENOLCK}, diskError + std::string("(this disk does not support the operation)")},
        {{ELOOP}, diskError + std::string("(system error 40)")},
    };
    // Runs the two mappings in a row, errno and step to code and then code to text, so a wrong
    // entry in either shows up as wrong words.
    const auto words = [](int error, QVNasFaultStep step) {
        return QVPrivateTools::getErrorMessage(qvLocalFaultCode(error, step)).toStdString();
    };
    for (const auto &a : alike)
        for (const int error : a.errors) {
            SCOPED_TRACE(error);
            for (const QVNasFaultStep step :
                 {QVNasFaultStep::Create, QVNasFaultStep::Write, QVNasFaultStep::Read})
                EXPECT_EQ(words(error, step), a.words);
        }
    // Told apart by the step: a folder that refuses new files, a name refused at its creation, a source gone.
    const std::string refused =
        "The disk of this folder does not accept this name (characters such as : or ? on a memory card)";
    const std::string notThere = diskError + std::string("(the file or folder is no longer there)");
    // The same errno means something else at each step. At a read the fault lies with the source,
    // so EROFS no longer speaks of a folder that cannot be written, and ENOENT says that the file
    // does not exist. EPERM, EINVAL and EILSEQ blame the name only at the creation, the step that
    // hands the disk a new name; later they name the operation or the disk.
    const struct {
        std::vector<int> errors;
        std::string create, write, read;
    } bySteps[] = {
        {{EROFS},
         "The folder cannot be written",
         "The folder cannot be written",
         diskError + std::string("(the disk is read-only)")},
        {{EACCES},
         "You have no permission to write to this folder",
         "You have no permission to write to this folder",
         diskError + std::string("(no permission)")},
        {{EPERM},
         refused,
         diskError + std::string("(the operation is not permitted)"),
         diskError + std::string("(the operation is not permitted)")},
        {{EINVAL, EILSEQ},
         refused,
         diskError + std::string("(the disk does not accept this)"),
         diskError + std::string("(the disk does not accept this)")},
        {{ENOENT, ENOTDIR}, notThere, notThere, "The file does not exist"},
    };
    for (const auto &b : bySteps)
        for (const int error : b.errors) {
            SCOPED_TRACE(error);
            EXPECT_EQ(words(error, QVNasFaultStep::Create), b.create);
            EXPECT_EQ(words(error, QVNasFaultStep::Write), b.write);
            EXPECT_EQ(words(error, QVNasFaultStep::Read), b.read);
        }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// Every refusal the device gives the hidden space's windows (turn on, password, reset, unlock, lock, its
// details) has words of its own, never the bare "Error Code : <code>".
TEST(ErrorMessages, EveryHiddenSpaceRefusalHasWords) {
    // Both questions are asked because they can differ: a code may have no entry at all, or an
    // entry whose text still reads like the default.
    for (int64_t code : {110013, 110015, 110016, 110017, 110019, 113002, 114000}) {
        EXPECT_TRUE(QVPrivateTools::hasErrorMessage(code)) << code;
        EXPECT_FALSE(QVPrivateTools::getErrorMessage(code).startsWith(QLatin1String("Error Code"))) << code;
    }
}

// Every row reads in the session's language: no raw key anywhere, no Chinese in English, no row of another
// language left as the English one (only the default "Error Code : <code>" reads the same everywhere), and
// the Chinese catalogue keeps the device's own texts.
TEST(ErrorMessages, EveryRowIsTranslated) {
    // CJK punctuation, kana and the common ideographs lie at U+3000 and above. Curly quotes and
    // dashes, which an English text may well hold, lie below and pass.
    const auto cjk = [](const QString &t) {
        return std::any_of(t.begin(), t.end(), [](QChar c) { return c.unicode() >= 0x3000; });
    };
    const auto forEachCode = [](const std::function<void(int64_t)> &f) {
        // Runs from -16 to 10, jumps to 100000 and ends at 129999, which makes 30027 codes. A code
        // with a row in the gap between, or outside both ranges, is not covered unless it is added
        // to the lists below.
        for (int64_t code = -16; code < 130000; code = code == 10 ? 100000 : code + 1) f(code);
        // The local errors that name the system's reason in the catalogue's words.
        for (int error : {EIO, ENOTCONN, ENODEV, ENXIO, ESTALE, EFBIG, EBUSY, ETXTBSY, EMFILE, ENFILE, ENOMEM,
                          EOPNOTSUPP, ENOSYS})
            f(qvLocalFaultCode(error));
        // The errnos a read (an upload's source) or a write that is no creation carries as they are.
        for (int error : {EACCES, EPERM, ENOENT, ENOTDIR, EROFS, ENOSPC, EDQUOT, EINVAL, EILSEQ})
            f(kQVLocalErrnoCodeBase - error);
    };
    // English has to go first: its texts are stored by code and are what the other languages are
    // compared with.
    plat::Locale::setPreferredLanguages({"en-US"});
    QVPrivateTools::resetLanguageForTests();
    QHash<int64_t, QString> english;
    // Wrong texts are gathered and reported once at the end, cut to the first 20, since one broken
    // catalogue could otherwise fail at each of its rows.
    QStringList wrong;  // "<language> <code>: <text>"
    forEachCode([&](int64_t code) {
        const QString m = QVPrivateTools::getErrorMessage(code);
        // A text that begins with QV_ is a bare key, that is, a row the catalogue does not hold.
        if (m.startsWith(QLatin1String("QV_")) || cjk(m))
            wrong << QStringLiteral("en %1: %2").arg(code).arg(m);
        english.insert(code, m);
    });
    for (const char *preferred : {"zh-Hans-CN", "zh-Hant-TW", "ja-JP"}) {
        plat::Locale::setPreferredLanguages({preferred});
        QVPrivateTools::resetLanguageForTests();
        int rows = 0;
        forEachCode([&](int64_t code) {
            const QString m = QVPrivateTools::getErrorMessage(code);
            // The default reads the same in every language, so it has to leave before the
            // comparison with English; otherwise each code without a row would count as
            // untranslated.
            if (m.startsWith(QLatin1String("Error Code : "))) return;
            ++rows;
            if (m.startsWith(QLatin1String("QV_")) || m == english.value(code))
                wrong << QStringLiteral("%1 %2: %3").arg(QLatin1String(preferred)).arg(code).arg(m);
        });
        // Without this the test could pass while comparing nothing: if every code fell to the
        // default, the list of wrong texts would be empty too.
        EXPECT_GT(rows, 100) << preferred;
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.mid(0, 20).join(QLatin1Char('\n')).toStdString();
    plat::Locale::setPreferredLanguages({"zh-Hans-CN"});
    QVPrivateTools::resetLanguageForTests();
    EXPECT_EQ(QVPrivateTools::getErrorMessage(110201), u("创建文件失败"));
    // English words inside the Chinese catalogue, kept as the device writes them. They still pass
    // the comparison above, because the English catalogue says Unknown error.
    EXPECT_EQ(QVPrivateTools::getErrorMessage(120000), u("unknow error"));
    plat::Locale::setPreferredLanguages({"en-GB"});
    QVPrivateTools::resetLanguageForTests();
    EXPECT_EQ(QVPrivateTools::getErrorMessage(110201), u("Could not create the file"));
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// A local fault reads in the session's words whatever its errno: the common ones named in the catalogue, a
// rare one as a system error with its number; the C library's English never shows in another language.
TEST(ErrorMessages, LocalFaultsNeverShowTheCLibrarysEnglishInAnotherLanguage) {
    for (const char *preferred : {"ja-JP", "zh-Hans-CN", "zh-Hant-TW"}) {
        SCOPED_TRACE(preferred);
        plat::Locale::setPreferredLanguages({preferred});
        QVPrivateTools::resetLanguageForTests();
        // The last four, ELOOP, EXDEV, EMLINK and 300, have no words in the catalogue and must
        // show their number, which is checked at the end of the loop. The codes are made from the
        // base directly, so EACCES, EPERM and ENOENT keep their errno too.
        for (int error :
             {EIO, ENOTCONN, ESTALE, EHOSTDOWN, EACCES, EPERM, ENOENT, ELOOP, EXDEV, EMLINK, 300}) {
            SCOPED_TRACE(error);
            const QString m = QVPrivateTools::getErrorMessage(kQVLocalErrnoCodeBase - error);
            // This glibc call gives the English description whatever the locale, and null for a
            // number it does not know, such as 300; the check below is for that case.
            const char *own = strerrordesc_np(error);
            if (own) {
                EXPECT_FALSE(m.contains(QString::fromUtf8(own), Qt::CaseInsensitive)) << m.toStdString();
            }
            // Wider than the check before it: no ASCII letter may stand in the text at all,
            // wherever it came from. Digits are allowed, since the rare errnos show their number.
            EXPECT_FALSE(
                std::any_of(m.begin(), m.end(), [](QChar c) { return c.isLetter() && c.unicode() < 0x80; }))
                << "Latin letters in " << m.toStdString();
            if (error == ELOOP || error == EXDEV || error == EMLINK || error == 300) {
                EXPECT_TRUE(m.contains(QString::number(error))) << m.toStdString();
            }
        }
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// --- the thread-safe array ---

using Item = std::shared_ptr<QString>;
// Each call makes a new object, so two items of the same text are equal but not identical; the
// tests below depend on that difference.
Item item(const char *s) {
    return std::make_shared<QString>(QString::fromLatin1(s));
}

TEST(SyncArray, SemanticsTable) {
    ZRSyncMutableArray<Item> a;
    // An index past the end gives null, and removing from an empty list does nothing. Callers can
    // therefore do without a check of the count, which another thread could make stale before the
    // next call anyway.
    EXPECT_EQ(a.objectAtIndex(0), nullptr);
    a.insertObject(item("x"), 0);  // index 0 of an empty list is not below the count
    EXPECT_EQ(a.count(), 0u);
    a.removeLastObject();
    EXPECT_EQ(a.count(), 0u);
    const Item one = item("one");
    a.addObject(one);
    // A null is not stored, so a null from objectAtIndex() means an index out of range and not an
    // empty place in the list.
    a.addObject(nullptr);
    EXPECT_EQ(a.count(), 1u);        // a thread reads its own write at once
    a.insertObject(item("end"), 1);  // at the count: ignored
    EXPECT_EQ(a.count(), 1u);
    // Index 0 was refused while the list was empty and works now that the count is 1. Adding at
    // the end is left to addObject().
    a.insertObject(item("zero"), 0);
    EXPECT_EQ(*a.objectAtIndex(0), "zero");
    EXPECT_EQ(a.objectAtIndex(2), nullptr);
    // Same text, another object: containsObject() and removeObject() go by content,
    // indexOfObject() by identity. Code that looks an element up by a copy of it has to mind which
    // of the two it calls.
    const Item twin = item("one");
    EXPECT_TRUE(a.containsObject(twin));                                     // equal
    EXPECT_EQ(a.indexOfObject(twin), ZRSyncMutableArray<Item>::NSNotFound);  // not identical
    EXPECT_EQ(a.indexOfObject(one), 1u);
    // The null and the index past the end leave the list as it is; only the third call replaces
    // something.
    a.replaceObjectAtIndex(0, nullptr);
    a.replaceObjectAtIndex(5, item("no"));
    a.replaceObjectAtIndex(0, item("first"));
    EXPECT_EQ(*a.objectAtIndex(0), "first");
    // The list is now first, one, one. Removal by content takes both of the last two, where
    // removing a single match would leave a count of 2.
    a.addObject(item("one"));
    a.removeObject(twin);  // every equal element
    EXPECT_EQ(a.count(), 1u);
    a.removeObjectAtIndex(3);
    a.removeObjectAtIndex(0);
    EXPECT_EQ(a.count(), 0u);
}

TEST(SyncArray, SnapshotsAreNotTheLiveList) {
    ZRSyncMutableArray<Item> a;
    a.addObject(item("a"));
    // Both copies are taken before the list is cleared and keep their element, so a loop over one
    // is not disturbed by writers. The shared pointers in the copy keep the items alive as well.
    const QList<Item> snap = a.safeArray();
    const QList<Item> walk = a.objectEnumerator();
    a.removeAllObjects();
    EXPECT_EQ(snap.size(), 1);
    EXPECT_EQ(walk.size(), 1);
    EXPECT_EQ(a.count(), 0u);
}

TEST(SyncArray, EightThreadsReadWriteIterate) {
    ZRSyncMutableArray<Item> a;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&a, t] {
            for (int i = 0; i < 2000; ++i) {
                // Adding t shifts the threads against each other, so different operations meet: at
                // i = 0 the eight threads start with add, remove, walk, read, and the same four
                // again. Over 2000 rounds each thread runs each operation 500 times.
                switch ((t + i) % 4) {
                    case 0:
                        a.addObject(item("v"));
                        break;
                    case 1:
                        a.removeLastObject();
                        break;
                    case 2:
                        // A failed ASSERT here returns from the lambda, so it ends this thread's
                        // loop and not the whole test; the failure is still recorded.
                        for (const Item &x : a.objectEnumerator()) ASSERT_NE(x, nullptr);
                        break;
                    // Count and read are two separate calls, so the list may shrink between them
                    // and leave the index past the end. The null answer covers that, and the value
                    // is not looked at.
                    default:
                        (void)a.objectAtIndex(a.count() / 2);
                        break;
                }
            }
        });
    // A std::thread that is destroyed while still joinable ends the program, and the list must
    // outlive the threads that hold a reference to it.
    for (auto &th : threads) th.join();
    // The final count depends on how the threads met, so only a ceiling is checked. The adds come
    // to 8 * 500 = 4000, well below it; a crash or a data race is what the test is really run for.
    EXPECT_LE(a.count(), 8u * 2000u);
}

}  // namespace

#include "platform/Log.h"
#include "tools/PhoneCheck.h"

namespace {

// The area is the country's calling code, and the same length can be right in one country and
// wrong in another: 1380013800 and 2015550123 both have ten digits, but only the second is a full
// number for its area.
TEST(Phone, MobileNumbersByAreaCode) {
    struct Case {
        const char *number;
        int64_t area;
        bool want;
    } cases[] = {
        {"13800138000", 86, true}, {"1380013800", 86, false}, {"2015550123", 1, true},
        {"abc", 86, false},        {"", 86, false},           {"91234567", 852, true},
    };
    for (const Case &c : cases) EXPECT_EQ(PhoneCheck::isMobileNumber(c.number, c.area), c.want) << c.number;
}

// A number the library cannot parse (typed so far) is the log file's line, in its fixed words, not the
// terminal's.
TEST(Phone, AParseErrorIsAnInformationLineOfTheLogFile) {
    QStringList file;
    // The log sink and the standard output are caught side by side, which shows that the line goes
    // to the one and not to the other.
    plat::Log::setFileSink([&file](const QString &line) { file << line; });
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PhoneCheck::isMobileNumber(QStringLiteral("1"), 0));  // "+01": no such country code
    const std::string terminal = testing::internal::GetCapturedStdout();
    // The sink holds a reference to the local list, so it has to go before the test returns. It is
    // removed ahead of the ASSERT below, which leaves the function when it fails.
    plat::Log::setFileSink({});
    EXPECT_EQ(terminal, "");
    ASSERT_EQ(file.size(), 1) << file.join('\n').toStdString();
    EXPECT_TRUE(file[0].contains(QStringLiteral("[INFO] Mobile Number Error : parse error ")))
        << file[0].toStdString();
}

}  // namespace

#include <QTimeZone>

#include "platform/Clock.h"

namespace {

TEST(StreamTest, ListedSchemesOnly) {
    struct Case {
        const char *path;
        bool want;
    } cases[] = {
        {"http://h/a", true},   {"HTTP://h/a", true},      {"https://h", true}, {"HTTPS://h", true},
        {"rtmp://h", true},     {"/local/rtsp://x", true}, {"mms://h", true},   {"Http://h/a", false},
        {"/plain/path", false}, {"ftp://h", false},        {"", false}};
    for (const Case &c : cases) EXPECT_EQ(QVPrivateTools::isStream(c.path), c.want) << c.path;
}

TEST(Json, FragmentsParseAndTextHasNoLineBreaks) {
    EXPECT_EQ(QVPrivateTools::jsonDataToDictionary("{\"a\":1}").toMap().value("a").toInt(), 1);
    // A bare string or number is taken as a whole document. Text that breaks off, or goes on after
    // a complete value as 1,2 does, gives an invalid QVariant and not the part that could be read.
    EXPECT_EQ(QVPrivateTools::jsonDataToDictionary("\"x\"").toString(), "x");
    EXPECT_EQ(QVPrivateTools::jsonDataToDictionary("3").toInt(), 3);
    EXPECT_FALSE(QVPrivateTools::jsonDataToDictionary("{").isValid());
    EXPECT_FALSE(QVPrivateTools::jsonDataToDictionary("1,2").isValid());
    // Reads the written text back, so the nested list is shown to survive and not only the missing
    // line breaks.
    const QString t = QVPrivateTools::convertToJSONData(QVariantMap{{"a", 1}, {"b", QVariantList{1, 2}}});
    EXPECT_FALSE(t.contains('\n'));
    EXPECT_EQ(QVPrivateTools::jsonDataToDictionary(t.toUtf8()).toMap().value("b").toList().size(), 2);
    // Fragments are written as well: a lone string keeps its quotes, without which it could not be
    // parsed again.
    EXPECT_EQ(QVPrivateTools::convertToJSONData(QString("x")), "\"x\"");
}

TEST(Times, RelativeTextsAndWeekdays) {
    // Today and yesterday are calendar days of a zone, so both the zone and the clock are fixed;
    // otherwise the expected texts would change with the machine and the hour.
    plat::Locale::setSystemTimeZone(QTimeZone("Asia/Shanghai"));
    // Now: 2024-03-01 10:00:00 in Shanghai (02:00 UTC).
    const qint64 now =
        QDateTime(QDate(2024, 3, 1), QTime(10, 0), QTimeZone("Asia/Shanghai")).toSecsSinceEpoch();
    plat::Clock::setFakeMs(now * 1000);
    struct Case {
        qint64 ago;
        const char *want;
    } cases[] = {
        {30, "刚刚"},
        {125, "2分钟前"},
        {3 * 3600, "今天 07:00"},
        {12 * 3600, "昨天 22:00"},  // 29 Feb: the month turned
        {30 * 3600, "昨天 04:00"},  // over a day, below two, the month turned
        {5 * 86400, "02-25 10:00"},
        {400 * 86400, "2023-01-26 10:00"},
    };
    // The day decides, not the hours passed: 30 hours before 10:00 on 1 March is 04:00 on 29
    // February, still yesterday. Five days back is 25 February of the same year, shown without the
    // year; 400 days back falls on 26 January 2023 and shows it.
    for (const Case &c : cases)
        EXPECT_EQ(QVPrivateTools::distanceTimeWithBeforeTime(static_cast<double>(now - c.ago)), u(c.want))
            << c.ago;
    const QDateTime friday = QDateTime(QDate(2024, 3, 1), QTime(10, 0), QTimeZone("Asia/Shanghai"));
    // Of these two language codes only zh gives the Chinese name; zh-Hans gets the short English
    // one, so the caller has to pass the two-letter form that getCurrentLanguage() gives.
    EXPECT_EQ(QVPrivateTools::weekdayStringFromDate(friday, "zh"), u("星期五"));
    EXPECT_EQ(QVPrivateTools::weekdayStringFromDate(friday, "zh-Hans"), "Fri.");
    EXPECT_EQ(QVPrivateTools::getTimeWithDate(friday, false).size(), 10);
    EXPECT_EQ(QVPrivateTools::getTimeNow().size(), 12);
    plat::Clock::clearFake();
    plat::Locale::reset();
}

// No reset is needed between the two changes: getCurrentLanguage() follows the preferred language
// at once, while chosenLanguage() stays fixed. It also drops script and region, so zh-Hans-CN
// gives zh and does not tell Simplified from Traditional.
TEST(Language, CurrentLanguageIsTwoLetters) {
    plat::Locale::setPreferredLanguages({"zh-Hans-CN"});
    EXPECT_EQ(QVPrivateTools::getCurrentLanguage(), "zh");
    plat::Locale::setPreferredLanguages({"en-US"});
    EXPECT_EQ(QVPrivateTools::getCurrentLanguage(), "en");
    plat::Locale::reset();
}

// The figures depend on the machine, so only their sign is checked.
TEST(Machine, MemoryFiguresAndReachability) {
    EXPECT_GT(QVPrivateTools::getAvailableMemory(), 0.0);
    EXPECT_GT(QVPrivateTools::getUsedMemory(), 0.0);
    EXPECT_TRUE(QVPrivateTools::isNetworkEnabled());  // loopback only or no backend: nothing refused
}

}  // namespace

// A reply's data by type: a default when no response came, or (unless any code is taken) when it failed.
TEST(ReplyData, NullAndFailedRepliesGiveADefault) {
    // Builds a reply from the two things that matter here: the code, where 0 is success, and
    // whether a string list is attached.
    const auto reply = [](int64_t code, bool withData) {
        auto r = std::make_shared<QVNasResponseInfo>();
        r->responseCode = code;
        if (withData) r->responseData = QVariant::fromValue(QStringList{QStringLiteral("x")});
        return r;
    };
    // The last two fields are the results expected of qvReplyData() and qvReplyDataAnyCode(). They
    // differ in one row only, the failed reply that still carries data.
    struct Case {
        const char *name;
        QVNasResponseInfoPtr response;
        QStringList data, anyCode;
    };
    const QStringList x{QStringLiteral("x")};
    const Case cases[] = {
        {"no response", nullptr, {}, {}},
        {"success with data", reply(0, true), x, x},
        {"success without data", reply(0, false), {}, {}},
        {"failed with data", reply(110001, true), {}, x},
        {"failed without data", reply(110001, false), {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qvReplyData<QStringList>(c.response), c.data);
        EXPECT_EQ(qvReplyDataAnyCode<QStringList>(c.response), c.anyCode);
        // Holds for the successful string list too: asked for as an int, it gives 0 and is not
        // converted. A caller that names the wrong type thus gets a default that looks like an
        // empty answer.
        EXPECT_EQ(qvReplyData<int>(c.response), 0);  // another type: a default
    }
}
