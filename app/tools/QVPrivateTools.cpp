/*
 * Supplies helpers for localized texts, file types by name, sizes and times as text, JSON, the
 * progress box and readings of memory and network. Texts come from the shared Localizer, mostly
 * through localizedOrKey, whose fallback is the key itself, and templates are then filled in by
 * internationalizationCopywriterProcessing. File types rest on one table of suffixes, searched by
 * rowForName for both the full record and the short one. The box functions share a host pointer
 * that must be set first; while it is null they do nothing. Functions that need the present time
 * read plat::Clock.
 */
#include "tools/QVPrivateTools.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QNetworkInformation>
#include <QTimeZone>
#include <QTranslator>
#include <array>
#include <atomic>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Locale.h"
#include "tools/Localizer.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVFileManager.h"
#include "tools/QVSessionAccess.h"

QString QVPrivateTools::languageForPreferredLanguage(const QString &p) {
    return Localizer::languageForPreferredLanguage(p);
}

QString QVPrivateTools::chosenLanguage() {
    return Localizer::shared().language();
}

std::optional<QString> QVPrivateTools::DPLocalizedString(const QString &key) {
    return Localizer::shared().text(key);
}

// Only a missing text falls back to the key: a text that is present but empty is returned empty. A
// caller that must know whether there is a text can look for a mark in it, as bytesText does with
// %s, or ask DPLocalizedString.
QString QVPrivateTools::localizedOrKey(const QString &key) {
    return DPLocalizedString(key).value_or(key);
}

// Two items are both named; for another count the title holds the first name and the number. That
// number covers the shown item too: a, b and c give the values a and 3, and b is not used.
QString QVPrivateTools::severalItemsTitle(const QString &shown, const QString &other, qsizetype count) {
    if (count == 2)
        return internationalizationCopywriterProcessing(localizedOrKey(QStringLiteral("QV_Tips_Two_Files")),
                                                        {shown, other});
    return internationalizationCopywriterProcessing(localizedOrKey(QStringLiteral("QV_Tips_Files")),
                                                    {shown, QString::number(count)});
}

// An empty list gives a null string, and one name has a text of its own. Only after both returns
// are there at least two names, which the access to names[1] relies on.
QString QVPrivateTools::itemsTitle(const QStringList &names) {
    if (names.isEmpty()) return QString();
    if (names.size() == 1)
        return internationalizationCopywriterProcessing(
            localizedOrKey(QStringLiteral("QV_Select_Path_One_Item")), {names.first()});
    return severalItemsTitle(names[0], names[1], names.size());
}

void QVPrivateTools::resetLanguageForTests() {
    Localizer::shared().reset();
}

namespace {

// One kind of file. The rows hold pointers to literals and views on arrays that live as long as
// the table, so pointers into it stay valid while the program runs.
struct TypeRow {
    // Each entry carries its dot, so a name that merely ends in the letters, such as notmp3, does
    // not match.
    std::initializer_list<const char *> suffixes;
    int64_t fileType;
    // Also the key of the shared image texts in fileTypeForName; rows may repeat it, as the two
    // TXT rows do.
    const char *imagePath;
    const char *fileUTI;
    // False leaves fileSuffix empty in the record although a suffix was found: a.dll gives no
    // suffix, while a.sh gives .sh.
    bool keepSuffix;
};

// Tested in this order; the first suffix that ends the lower-cased name decides.
const TypeRow kTypeRows[] = {
    {{".ds_store"}, QVFileTypeHiddenSystem, "unknownfile", "", true},
    {{".jpg", ".png", ".gif", ".jpeg", ".bmp", ".tiff", ".ico", ".tif", ".tga", ".j2k", ".jp2", ".heic"},
     QVFileTypePicture,
     "picture",
     "public.image",
     true},
    {{".mp3", ".wav", ".mod", ".awf", ".m4a", ".m4r", ".aac", ".ogg", ".dts", ".mp2", ".flac", ".wma",
      ".mmf"},
     QVFileTypeMusic,
     "music",
     "public.audio",
     true},
    {{".avi", ".mov", ".mp4", ".wmv", ".rmvb", ".flv", ".m4v", ".ts", ".mkv", ".swf", ".3gp", ".mpg", ".vob",
      ".asf", ".m2ts"},
     QVFileTypeVideo,
     "video",
     "public.movie",
     true},
    {{".doc", ".docx", ".wps"}, QVFileTypeDocument, "Word", "com.microsoft.word.doc", true},
    {{".xls", ".xlsx"}, QVFileTypeDocument, "Excel", "com.microsoft.excel.xls", true},
    {{".ppt", ".pptx"}, QVFileTypeDocument, "PPT", "com.microsoft.powerpoint.ppt", true},
    {{".pdf"}, QVFileTypeDocument, "PDF", "com.adobe.pdf", true},
    {{".txt"}, QVFileTypeDocument, "TXT", "public.text", true},
    {{".rtf"}, QVFileTypeDocument, "TXT", "public.rtf", true},
    {{".rar", ".zip"}, QVFileTypeArchive, "zip", "public.archive", true},
    {{".html"}, QVFileTypeDocument, "unknownfile", "public.html", true},
    {{".apk"}, QVFileTypeDocument, "Android", "public.apk", true},
    {{".ipa"}, QVFileTypeDocument, "file_ipa", "", true},
    {{".psd"}, QVFileTypeDocument, "file_psd", "", true},
    {{".torrent"}, QVFileTypeDocument, "file_bt", "", true},
    {{".c"}, QVFileTypeDocument, "file_code", "", false},
    {{".m",    ".cp",  ".cpp", ".c++", ".cc",   ".cxx", ".mm",  ".h",  ".hpp",     ".h++", ".hxx",
      ".java", ".jav", ".s",   ".r",   ".defs", ".mig", ".exp", ".js", ".jscript", ".css", ".sh"},
     QVFileTypeDocument,
     "file_code",
     "",
     true},
    {{".exe", ".dll", ".class", ".jar", ".qtz", ".log", ".bat", ".bin", ".ini", ".pem"},
     QVFileTypeDocument,
     "file_bat",
     "",
     false},
};

QVariantMap typeRecord(int64_t type, const char *image, const char *uti, const QString &suffix) {
    // qint64 is long long, while int64_t can be long; the explicit type stores the number under
    // the same variant type in both cases.
    return {{QStringLiteral("FileType"), QVariant::fromValue<qint64>(type)},
            {QStringLiteral("imagePath"), QString::fromLatin1(image)},
            {QStringLiteral("fileUTI"), QString::fromLatin1(uti)},
            {QStringLiteral("fileSuffix"), suffix}};
}

}  // namespace

namespace {
// The row whose suffix ends the name first (case-insensitive), with the suffix; null for none.
const TypeRow *rowForName(const QString &fileName, const char **matched) {
    // Every suffix starts with a dot and has none inside, so at most one of them can end a given
    // name: a.docx ends in .docx and not in .doc, and a.tar.zip in .zip. A suffix with a second
    // dot would make the order of the rows matter.
    for (const TypeRow &row : kTypeRows)
        for (const char *suffix : row.suffixes)
            if (fileName.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) {
                *matched = suffix;
                return &row;
            }
    // matched is left as it was here, so a caller may use it only when a row came back.
    return nullptr;
}
}  // namespace

// Both returns fill the same four keys, so an unknown name still has a fileSuffix, an empty one.
// The suffix comes from the table and not from the name, so A.JPG gives .jpg.
QVariantMap QVPrivateTools::JudgeReadFileType(const QString &fileName) {
    const char *suffix = nullptr;
    if (const TypeRow *row = rowForName(fileName, &suffix))
        return typeRecord(row->fileType, row->imagePath, row->fileUTI,
                          row->keepSuffix ? QString::fromLatin1(suffix) : QString());
    return typeRecord(QVFileTypeUnknown, "unknownfile", "", QString());
}

// Uses the same row search as JudgeReadFileType but returns only the type and the image, which
// spares building a map for each entry.
QVFileTypeInfo QVPrivateTools::fileTypeForName(const QString &fileName) {
    // One shared text per image name, so that entries hold no copy of their own.
    static const QHash<QByteArray, QString> images = [] {
        // Built once, on the first call; C++ guarantees this for a static local even when several
        // threads arrive together. After that the hash is only read.
        QHash<QByteArray, QString> h;
        // Rows with the same image overwrite each other's entry, so each image name ends up with
        // one text.
        for (const TypeRow &row : kTypeRows) h.insert(row.imagePath, QString::fromLatin1(row.imagePath));
        h.insert("unknownfile", QStringLiteral("unknownfile"));
        return h;
    }();
    const char *suffix = nullptr;
    // fromRawData wraps the literal for the lookup without copying it, which is allowed because
    // the literal outlives the call.
    if (const TypeRow *row = rowForName(fileName, &suffix))
        return {row->fileType,
                images.value(QByteArray::fromRawData(row->imagePath, int(qstrlen(row->imagePath))))};
    return {QVFileTypeUnknown, images.value("unknownfile")};
}

QVariantMap QVPrivateTools::checkReadFileType(const QString &fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {{QStringLiteral("fileNameWithOutSuffix"), fileName},
                {QStringLiteral("fileSuffix"), QString()}};
    return {{QStringLiteral("fileNameWithOutSuffix"), fileName.left(dot)},
            {QStringLiteral("fileSuffix"), fileName.mid(dot)}};
}

namespace {
// The "0 KB" text, looked up in the application's own catalogue ("0 KB" itself when it has none).
QString zeroKB() {
    return QVPrivateTools::localizedOrKey(QStringLiteral("0 KB"));
}

// A count of bytes as the chosen language writes it: the number, a space and its word ("569 bytes",
// "569 バイト"); the English form where the catalogue has no such text.
QString bytesText(uint64_t size) {
    const QString key = size == 1 ? QStringLiteral("QV_Size_Byte") : QStringLiteral("QV_Size_Bytes");
    // A missing text comes back as its key, which has no %s, so the check below catches that as
    // well as a text without a place for the number.
    QString format = QVPrivateTools::localizedOrKey(key);
    if (!format.contains(QLatin1String("%s")))
        format = size == 1 ? QStringLiteral("%s byte") : QStringLiteral("%s bytes");
    return internationalizationCopywriterProcessing(format, {QString::number(size)});
}
}  // namespace

// Picks the unit in steps of 1024 and gives fewer decimals as the number grows: 1536 gives 1.50KB,
// 10240 gives 10.0KB and 104857600 gives 100MB. GB is the largest unit, so 1099511627776 reads
// 1024GB.
QString QVPrivateTools::formattedFileSize(uint64_t size) {
    if (size == 0) return zeroKB();
    if (size < 1024) return bytesText(size);
    double value;
    const char *unit;
    // The limit is the last whole byte below 1 MB. Rounding comes after the choice of unit, so
    // 1048575 still counts as KB and reads 1024KB.
    if (size <= 1048575ULL) {
        value = static_cast<double>(size) / 1024.0;
        unit = "KB";
    } else if (size <= 1073741823ULL) {
        value = static_cast<double>(size) / 1048576.0;
        unit = "MB";
    } else {
        value = static_cast<double>(size) / 1073741824.0;
        unit = "GB";
    }
    const char *format = value < 10 ? "%.2f%s" : value < 100 ? "%.1f%s" : "%.0f%s";
    return QString::asprintf(format, value, unit);
}

// Reads back what formattedFileSize writes, as far as the rounded text allows: 1500 is written as
// 1.46KB and read as 1495. Text that fits no form gives 0, the same as a true zero.
uint64_t QVPrivateTools::antiFormatFileSize(const QString &text) {
    // The zero text is a catalogue entry of its own, so it is compared whole before units are
    // looked for.
    if (text == zeroKB()) return 0;
    // Cuts off the unit and the blanks around the number, so that 1.50KB and 1.50 KB read alike.
    auto number = [&](qsizetype unitLength) { return text.left(text.size() - unitLength).trimmed(); };
    // A count of bytes in the chosen language's words, or in English (with its space or, written before,
    // without one).
    for (const QString &format :
         {localizedOrKey(QStringLiteral("QV_Size_Bytes")), localizedOrKey(QStringLiteral("QV_Size_Byte")),
          QStringLiteral("%s bytes"), QStringLiteral("%s byte")}) {
        // The template is cut at its %s into what stands before and after the number: "%s bytes"
        // gives nothing and "bytes", so "569 bytes" leaves 569. A key returned for a missing text
        // has no %s and is passed over.
        const qsizetype at = format.indexOf(QLatin1String("%s"));
        if (at < 0) continue;
        const QString before = format.left(at), after = format.mid(at + 2).trimmed();
        // With nothing after the number, the template has no word to recognise the text by and is
        // skipped.
        if (after.isEmpty() || !text.startsWith(before) || !text.endsWith(after)) continue;
        bool ok = false;
        const uint64_t n =
            text.mid(before.size(), text.size() - before.size() - after.size()).trimmed().toULongLong(&ok);
        // A template can fit although the rest is no number; then the next one is tried.
        if (ok) return n;
    }
    auto scaled = [](double v, double f) { return v > 0 ? static_cast<uint64_t>(v * f) : 0; };
    if (text.endsWith(QLatin1String("KB"))) return scaled(number(2).toFloat(), 1024.0);
    if (text.endsWith(QLatin1String("MB"))) return scaled(number(2).toDouble(), 1048576.0);
    if (text.endsWith(QLatin1String("GB"))) return scaled(number(2).toDouble(), 1073741824.0);
    return 0;
}

// The parts are cut from the same count of seconds: 93784 gives 1 day, 2 hours (26 % 24), 3
// minutes (1563 % 60) and 4 seconds. From one day on they fill the localized template as 01, 02,
// 03 and 04; below that, as with 7384, the text is 02:03:04.
QString QVPrivateTools::getTimeWithBootTime(int64_t s) {
    const int64_t days = s / 86400, hours = (s / 3600) % 24, minutes = (s / 60) % 60, seconds = s % 60;
    // Two digits are the least width and not a limit, so 120 days stay 120. The cast matches %lld
    // where int64_t is long.
    auto two = [](int64_t v) { return QString::asprintf("%02lld", static_cast<long long>(v)); };
    if (days > 0)
        return internationalizationCopywriterProcessing(
            localizedOrKey(QStringLiteral("QV_Admin_HDD_FileSystem_Time")),
            {two(days), two(hours), two(minutes), two(seconds)});
    return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
}

// Hashes the UTF-8 bytes and gives 32 lower-case hex digits, as md5sum does for the same bytes.
// The folders of getCacheOpenInPath bear such names, so another form would no longer match those
// on disk.
QString QVPrivateTools::md5ForString(const QString &text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

namespace {
// The pointer is not owned: whoever sets a host must set null again before destroying it. Each
// function loads it once into a local, so the null check and the call see the same pointer even if
// another thread sets it in between.
std::atomic<QVProgressBoxHost *> g_boxHost{nullptr};
// Hide time in milliseconds for prompts, self-closing boxes and the closing text of a loading box;
// showNotice takes its time from the caller.
constexpr int kBoxHideMs = 1000;
}  // namespace

void QVPrivateTools::setProgressBoxHost(QVProgressBoxHost *host) {
    g_boxHost.store(host);
}
void QVPrivateTools::removeShowHUD() {
    if (auto *h = g_boxHost.load()) h->removeBox();
}
// The present box is removed before the text is looked at, so a prompt with an empty text amounts
// to closing the box.
void QVPrivateTools::showPromptBox(const QString &text) {
    removeShowHUD();
    if (text.isEmpty()) return;
    if (auto *h = g_boxHost.load())
        h->showBox(nullptr, true, text, QVProgressBoxHost::ModeIndeterminate, kBoxHideMs);
}
// -1 asks for no hide time: the box stays until hideLoadBoxWithShowText or a function that removes
// boxes is called. A caller therefore has to end each of its paths, failures included, with such a
// call.
void QVPrivateTools::showLoadBoxWithShowText(const QString &text, QObject *view) {
    removeShowHUD();
    if (auto *h = g_boxHost.load()) h->showBox(view, false, text, QVProgressBoxHost::ModeIndeterminate, -1);
}
// Unlike the loading box, this one goes by itself after kBoxHideMs; withLoading chooses between a
// busy box and plain text.
void QVPrivateTools::showLoadBoxAutoDisappearWithShowText(const QString &text, QObject *view,
                                                          bool withLoading) {
    removeShowHUD();
    if (auto *h = g_boxHost.load())
        h->showBox(view, false, text,
                   withLoading ? QVProgressBoxHost::ModeIndeterminate : QVProgressBoxHost::ModeText,
                   kBoxHideMs);
}
void QVPrivateTools::showNotice(const QString &text, QObject *view, int hideAfterMs) {
    removeShowHUD();
    if (auto *h = g_boxHost.load()) h->showBox(view, false, text, QVProgressBoxHost::ModeText, hideAfterMs);
}
// With a text the box is not removed first: the host is asked to finish with that text and a hide
// time. Without one the box goes at once.
void QVPrivateTools::hideLoadBoxWithShowText(const QString &text) {
    if (text.isEmpty()) {
        removeShowHUD();
        return;
    }
    if (auto *h = g_boxHost.load()) h->finishBox(text, kBoxHideMs);
}

// The system's first preference cut to two letters, en-GB to en. This can differ from
// chosenLanguage, which is the one the texts are taken in. An empty preference list gives a null
// string.
QString QVPrivateTools::getCurrentLanguage() {
    const QStringList preferred = plat::Locale::preferredLanguages();
    return preferred.isEmpty() ? QString() : preferred.first().left(2);
}

// The folder question comes first because a folder may be called a.mp4 and would pass for a video
// by its name. The folder record has neither fileUTI nor fileSuffix, so a reader gets invalid
// variants for those keys.
QVariantMap QVPrivateTools::JudgeFileType(const QString &name, const QString &folderPath) {
    if (QVFileManager::judgePathIsFolder(name, folderPath))
        return {{QStringLiteral("FileType"), QVariant::fromValue<qint64>(QVFileTypeFolder)},
                {QStringLiteral("imagePath"), QStringLiteral("file_folder")}};
    return JudgeReadFileType(name.toLower());
}

// The C locale keeps the digits ASCII whatever the user's region, and year, month, day in this
// order sort by date as plain text.
QString QVPrivateTools::getFolderTimes() {
    return QLocale::c().toString(plat::Clock::now().toLocalTime(), QStringLiteral("yyyy-MM-dd"));
}
QString QVPrivateTools::getTimes() {
    return QLocale::c().toString(plat::Clock::now().toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
QString QVPrivateTools::getTimeWithDate(const QDateTime &date, bool isShowHour) {
    return QLocale::c().toString(date.toLocalTime(), isShowHour ? QStringLiteral("yyyy-MM-dd HH:mm:ss")
                                                                : QStringLiteral("yyyy-MM-dd"));
}
QString QVPrivateTools::getTimeNow() {
    const QTime t = plat::Clock::now().toLocalTime().time();
    // Hours run from 1 to 12: 0 and 12 both give 12, and 13 gives 01. The text has no morning or
    // afternoon mark, so 01:05 and 13:05 read alike.
    const int h12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    return QString::asprintf("%02d:%02d:%02d:%03d", h12, t.minute(), t.second(), t.msec());
}

// beforeTime is in seconds since 1970 and may have a fraction. The checks go from the shortest
// distance up, and each relies on the ones before it having failed. A time ahead of the clock
// gives a negative distance and lands in the first.
QString QVPrivateTools::distanceTimeWithBeforeTime(double beforeTime) {
    const QTimeZone zone = plat::Locale::systemTimeZone();
    // Both moments are put in the same zone, since their day numbers are compared with each other
    // below.
    const QDateTime now = plat::Clock::now().toTimeZone(zone);
    const QDateTime before =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(beforeTime * 1000.0), QTimeZone::utc())
            .toTimeZone(zone);
    const double d = static_cast<double>(now.toMSecsSinceEpoch() - before.toMSecsSinceEpoch()) / 1000.0;
    const QLocale c = QLocale::c();
    const int nowDay = now.date().day(), beforeDay = before.date().day();
    if (d < 60) return QString::fromUtf8("刚刚");
    if (d < 3600) return QString::fromUtf8("%1分钟前").arg(static_cast<long>(d / 60));
    // Distance and calendar day both count: 09:00 seen at 23:00 is today, but 23:50 seen at 01:00
    // is only 4200 seconds old and yet belongs to yesterday.
    if (d < 86400 && nowDay == beforeDay) return QString::fromUtf8("今天 ") + c.toString(before, "HH:mm");
    if (d < 172800 && nowDay != beforeDay) {
        if (nowDay - beforeDay == 1 || (beforeDay - nowDay >= 11 && nowDay == 1))
            return QString::fromUtf8("昨天 ") + c.toString(before, "HH:mm");
        return c.toString(before, "MM-dd HH:mm");
    }
    // 31536000 seconds are 365 days; from there on the year is added, as month and day alone would
    // be ambiguous.
    return c.toString(before,
                      d < 31536000 ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString QVPrivateTools::weekdayStringFromDate(const QDateTime &date, const QString &language) {
    static const char *const zh[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
    static const char *const en[] = {"Sun.", "Mon.", "Tues.", "Wed.", "Thur.", "Fri.", "Sat."};
    // The day is taken in Shanghai whatever zone the date comes in: 2024-02-29 20:00 UTC is
    // already Friday there. dayOfWeek runs from 1 for Monday to 7 for Sunday, and % 7 turns the 7
    // into the first index of the arrays.
    const int weekday = date.toTimeZone(QTimeZone("Asia/Shanghai")).date().dayOfWeek() % 7;  // 0 Sunday
    return QString::fromUtf8(language == QLatin1String("zh") ? zh[weekday] : en[weekday]);
}

bool QVPrivateTools::isNetworkEnabled() {
    // The backend is a plugin (with a system bus connection): loaded once, and not tried again when
    // none is there, so that no later call pays for the search.
    static const bool tried = [] {
        if (!QNetworkInformation::instance()) QNetworkInformation::loadDefaultBackend();
        return true;
    }();
    (void)tried;
    const QNetworkInformation *ni = QNetworkInformation::instance();
    // Without a backend, or while its state is unknown, the network counts as present, so a system
    // that cannot tell does not hold the caller back. Of the known states only Disconnected says
    // no; a merely local connection is enough.
    if (ni == nullptr || ni->reachability() == QNetworkInformation::Reachability::Unknown) return true;
    return ni->reachability() != QNetworkInformation::Reachability::Disconnected;
}

// QJsonDocument holds an array or an object, so the text is put in brackets to let a bare value
// such as 5 through as well. The element count must then be 1: empty input gives none and 1,2
// gives two, and both return an invalid variant, as broken JSON does.
QVariant QVPrivateTools::jsonDataToDictionary(const QByteArray &data) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson("[" + data + "]", &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) return {};
    return doc.array().at(0).toVariant();
}

QString QVPrivateTools::convertToJSONData(const QVariant &object) {
    const QJsonValue v = QJsonValue::fromVariant(object);
    if (v.isUndefined()) {
        qWarning("Got an error: the value cannot be written as JSON");
        return QStringLiteral("");
    }
    QString text;
    if (v.isObject()) {
        text = QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Indented));
    } else if (v.isArray()) {
        text = QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Indented));
    } else {
        // A bare value cannot form a document, so it goes through an array: [5] without its first
        // and last character is 5.
        const QString wrapped =
            QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
        text = wrapped.mid(1, wrapped.size() - 2);  // the fragment alone
    }
    // Indented output puts line feeds between the parts; they go here, while the blanks of the
    // indent stay. Line feeds inside strings are written as escapes, so removing the real ones
    // does not touch a value.
    return text.trimmed().remove(QLatin1Char('\n'));
}

// Free pages times page size in units of 1048576 bytes: 262144 pages of 4096 bytes give 1024.
// sysconf reports failure with -1, and the largest value is returned then, so a comparison with a
// required minimum still passes.
double QVPrivateTools::getAvailableMemory() {
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    if (pages < 0 || size < 0) return static_cast<double>(INT64_MAX);
    return static_cast<double>(pages) * static_cast<double>(size) / 1048576.0;
}

double QVPrivateTools::getUsedMemory() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return static_cast<double>(INT64_MAX);
    const QList<QByteArray> fields = f.readAll().split(' ');
    bool ok = false;
    // The second field is the resident size in pages: 25600 pages of 4096 bytes give 100. ok is
    // still false when the field is missing, so a short file and a field that is no number end in
    // the same return.
    const double resident = fields.size() > 1 ? fields.at(1).toDouble(&ok) : 0;
    if (!ok) return static_cast<double>(INT64_MAX);
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

bool QVPrivateTools::getDeviceModuleIsSupportByType(int64_t type) {
    const QVSessionAccess *session = QVSessionAccess::current();
    // Without a current session no module counts as supported, so the answer can change once there
    // is one.
    return session && session->moduleSupported(type);
}

bool QVPrivateTools::isStream(const QString &path) {
    for (const char *scheme : {"HTTP://", "http://", "https://", "HTTPS://", "rtmp://", "rtsp://", "mms://"})
        if (path.contains(QLatin1String(scheme))) return true;
    return false;
}
