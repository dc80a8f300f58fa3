/*
 * Builds the paths of the app's local folders, creating nearly all of them on the way, with file
 * operations, name checks and address conversions beside them. The getters nest: a leaf getter
 * calls its parent's getter and ends in ensureFolder, so asking for a path changes the disk. Names
 * used as path steps go through childPath, whose empty answer means refused and must be tested
 * before use; longer texts become a key through urlFormatAndMD5WithPath. streamAddress and
 * qvAnitFormatResultPath convert between stream addresses and device paths, which lets both forms
 * of one entry share an open-in folder.
 */
#include "tools/QVFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>
#include <cerrno>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/LogSaying.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"
#include "tools/PhoneCheck.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVSessionAccess.h"
#include "tools/QVSingletonDateManage.h"

namespace {

// Creates the folder and each missing parent with mode 0700 (nothing that exists is changed); logs a
// failure and returns the path anyway.
QString ensureFolder(const QString &path) {
    if (QFileInfo(path).isDir()) return path;
    const QString clean = QDir::cleanPath(path);
    // The search starts after a leading "/", so the first step is never an empty name. "/a/b"
    // gives the steps "/a" and "/a/b"; the last one has no slash after it and ends the loop.
    qsizetype from = clean.startsWith('/') ? 1 : 0;
    bool ok = true;
    while (ok) {
        const qsizetype slash = clean.indexOf('/', from);
        const QString step = slash < 0 ? clean : clean.left(slash);
        // EEXIST is normal here, as most parents are already present or another thread may have
        // just made them. It also comes back when a plain file holds the name, which is why isDir
        // is asked once more after the loop.
        if (::mkdir(QFile::encodeName(step).constData(), 0700) != 0 && errno != EEXIST) ok = false;
        if (slash < 0) break;
        from = slash + 1;
    }
    if (!ok || !QFileInfo(path).isDir()) qWarning("not create a new cache directory");
    return path;
}

QString cacheSub(const char *name) {
    return ensureFolder(QVFileManager::getCachesPath() + QLatin1String(name));
}
QString imageSub(const char *name) {
    return ensureFolder(QVFileManager::getImageCachesPath() + QLatin1String(name));
}
QString docSub(const char *name) {
    return ensureFolder(QVFileManager::getDocumentsPath() + QLatin1String(name));
}

}  // namespace

QString QVFileManager::getCachesPath() {
    return ensureFolder(plat::Paths::cacheLocation() + "/QVFileCaches");
}
QString QVFileManager::getLibraryPath() {
    return ensureFolder(plat::Paths::appDataLocation() + "/QVLibraryData");
}
QString QVFileManager::getDocumentsPath() {
    return plat::Paths::documents();
}
QString QVFileManager::getDocumentsFolderPath() {
    return plat::Paths::documents();
}
QString QVFileManager::getDropBoxPath() {
    return docSub("/QVDropBox");
}
QString QVFileManager::getInboxPath() {
    return docSub("/Inbox");
}
QString QVFileManager::getOperateFolderPath() {
    return docSub("/UDiskDocument");
}
QString QVFileManager::getImageCachesPath() {
    return cacheSub("/QVImageCache");
}
QString QVFileManager::getCachesPathDown() {
    return imageSub("/QVDownCaches");
}
QString QVFileManager::getCachesPathMiddle() {
    return imageSub("/QVMiddleCaches");
}
QString QVFileManager::getCachesPathThumbnail() {
    return imageSub("/QVThumbnailCaches");
}
// Must spell the same three steps as getCachesPath, getImageCachesPath and getCachesPathThumbnail;
// if one of those names changes, lookups here miss what the getters' users stored.
QString QVFileManager::cachesPathThumbnailLookup() {
    return plat::Paths::cacheLocation() + QStringLiteral("/QVFileCaches/QVImageCache/QVThumbnailCaches");
}
QString QVFileManager::getSubtitlesCachePath() {
    return cacheSub("/QVSubtitlesCaches");
}
QString QVFileManager::getCachesPathMoivePath() {
    return cacheSub("/QVMovieCaches");
}
QString QVFileManager::getCachesPathMusic() {
    return cacheSub("/QVMusicCaches");
}
QString QVFileManager::getCacheOpenInPath() {
    return cacheSub("/QVOpenInCaches");
}
QString QVFileManager::getTemporaryPath() {
    return cacheSub("/QVTemporary");
}
// Lies beside the QVFileCaches root, not under it, so it has to be listed by itself when the
// caches are cleared.
QString QVFileManager::getAssetBackupDatabaseFolderPath() {
    return ensureFolder(plat::Paths::cacheLocation() + "/QVBackupdataDatabaseCache");
}
QString QVFileManager::getAssetBackupDatabasePath() {
    return getAssetBackupDatabaseFolderPath() + "/QVBackupAssetDatabase.db";
}
QString QVFileManager::getUserHeaderImageCachePath(const QString &address) {
    return imageSub("/QVHeaderImageCaches") + '/' + urlFormatAndMD5WithPath(address);
}
QString QVFileManager::getImageCachesThumbnail(const QString &path) {
    return getCachesPathThumbnail() + '/' + urlFormatAndMD5WithPath(path);
}
QString QVFileManager::getDatabaseCachePath(const QString &name) {
    return childPath(cacheSub("/QVDatabaseCache"), name);
}
QString QVFileManager::getTaskDatabaseFolder() {
    return ensureFolder(plat::Paths::appDataLocation() + "/QVTaskDatabase");
}
QString QVFileManager::getTaskDatabasePath(const QString &name) {
    return childPath(getTaskDatabaseFolder(), name);
}
QString QVFileManager::getCachesFilePath(const QString &name) {
    return childPath(getCachesPath(), name);
}
QString QVFileManager::getDocumentsFilePath(const QString &name) {
    return childPath(getDocumentsPath(), name);
}
QString QVFileManager::getSystemDownloadPath() {
    return plat::Paths::downloads();
}

// The day is taken in local time at each call, so a path kept past midnight still points to the
// previous day's folder.
QString QVFileManager::getDateFolderPath() {
    return ensureFolder(getOperateFolderPath() + '/' +
                        plat::Clock::now().toLocalTime().toString("yyyy-MM-dd"));
}
QString QVFileManager::getSortFolderPath(int64_t type) {
    const char *key = type == QVFileTypeVideo     ? "QV_File_Manager_Video"
                      : type == QVFileTypeMusic   ? "QV_File_Manager_Music"
                      : type == QVFileTypePicture ? "QV_File_Manager_Image"
                                                  : "QV_File_Manager_Document";
    // The folder's name is the localised text, so another language leads to another folder. A text
    // that is not a plain name gives an empty path, and nothing is created.
    const QString folder = childPath(getDocumentsPath(), QVPrivateTools::localizedOrKey(QLatin1String(key)));
    return folder.isEmpty() ? folder : ensureFolder(folder);
}
// The size is part of the key, so an entry whose size changed gets a new folder and does not meet
// its older copy. Without a session the MAC part is empty.
QString QVFileManager::getCacheOpenInPath(const QString &path, uint64_t size) {
    const QVSessionAccess *session = QVSessionAccess::current();
    const QString text = QStringLiteral("%1+%2+%3")
                             .arg(qvAnitFormatResultPath(path))
                             .arg(size)
                             .arg(session ? session->deviceMac() : QString());
    return ensureFolder(getCacheOpenInPath() + '/' + urlFormatAndMD5WithPath(text));
}
// The folder is created before the name is checked, so it exists even when the answer is empty.
QString QVFileManager::getCacheOpenInFilePath(const QString &path, uint64_t size, const QString &name) {
    return childPath(getCacheOpenInPath(path, size), name);
}
QString QVFileManager::getCachesIamge(const QString &name) {
    const QString folder = childPath(getCachesPath(), name);
    return folder.isEmpty() ? folder : ensureFolder(folder);
}
// `path` is one folder name under the cache root, not a path: a "/" in it makes the result empty.
QString QVFileManager::getImage(const QString &name, const QString &path) {
    const QString folder = getCachesIamge(path);
    return folder.isEmpty() ? folder : childPath(folder, name);
}
// Joins with exactly one slash: "/a//" and "//b" give "/a/b", and "/" and "b" give "/b". An empty
// folder gives the name without its leading slashes, a relative path; an empty name returns the
// folder untouched, trailing slashes included.
QString QVFileManager::getFilePath(const QString &folder, const QString &name) {
    if (name.isEmpty()) return folder;
    QString f = folder;
    while (f.size() > 1 && f.endsWith('/')) f.chop(1);
    QString n = name;
    while (n.startsWith('/')) n.remove(0, 1);
    return f.isEmpty() ? n : (f == "/" ? f + n : f + '/' + n);
}

bool QVFileManager::isPlainName(const QString &name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains(QChar(0));
}

QString QVFileManager::childPath(const QString &folder, const QString &name) {
    if (!isPlainName(name)) return {};
    const QString folderClean = QDir::cleanPath(folder);
    const QString result = QDir::cleanPath(folderClean + '/' + name);
    // The slash at the end of the prefix matters: without it "/a/bc" would count as being inside
    // "/a/b".
    if (!result.startsWith(folderClean + '/')) return {};
    return result;
}

QString QVFileManager::createFile(const QString &path) {
    if (!QFileInfo::exists(path)) ensureFolder(path);
    return path;
}

// lstat looks at the link itself, so a link whose target is gone still counts as existing.
bool QVFileManager::isExistsFile(const QString &path) {
    struct stat st;
    return !path.isEmpty() && lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool QVFileManager::removeItemAtPath(const QString &path) {
    const QFileInfo fi(path);
    bool ok;
    // isDir follows links, so the link test must come first; otherwise a link to a folder would be
    // handled as the folder. A missing path also takes this branch, where unlink fails, and the
    // result is a logged failure and false.
    if (fi.isSymLink() || !fi.isDir()) {
        ok = ::unlink(QFile::encodeName(path).constData()) == 0;  // a link itself, never its target
    } else {
        ok = QDir(path).removeRecursively();  // does not descend into linked folders
    }
    if (!ok)
        PLAT_LOG_SAID(plat::LogLevel::Error, "QV_APP", QStringLiteral("本地删除失败 : %1").arg(path),
                      QStringLiteral("local delete failed: %1").arg(path));
    return ok;
}

// An existing `to` is not replaced: the rename fails and both files stay.
bool QVFileManager::movePath(const QString &from, const QString &to) {
    const bool ok = QFile::rename(from, to);
    if (!ok) qWarning("%s", qUtf8Printable(QStringLiteral("Unable to move file: %1 -> %2").arg(from, to)));
    return ok;
}

// 0 stands for a missing file as well as an empty one. For a link it is the size of the link, not
// of its target.
int64_t QVFileManager::fileSizeAtPath(const QString &path) {
    struct stat st;
    if (path.isEmpty() || lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

int64_t QVFileManager::folderSizeWithPath(const QString &path) {
    if (!QFileInfo(path).isDir()) return 0;
    int64_t total = 0;
    // Hidden and System bring in dot files and broken links. Linked folders are not entered, so a
    // link cycle cannot trap the walk. Subfolders add their own entry size, so the total is a
    // little above the sum of the files.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) total += fileSizeAtPath(it.next());
    return total;
}

// The name serves twice, as folder and as file: "a" is written to "a/a.xml" under the cache root.
bool QVFileManager::writeToFile(const QByteArray &data, const QString &name) {
    const QString folder = childPath(getCachesPath(), name);
    if (folder.isEmpty()) {
        qWarning("%s", qUtf8Printable(QStringLiteral("fail to write file : %1").arg(name)));
        return false;
    }
    ensureFolder(folder);
    // QSaveFile replaces the target only at commit, so a failed write leaves the earlier file
    // whole.
    QSaveFile f(folder + '/' + name + ".xml");
    const bool ok =
        f.open(QIODevice::WriteOnly) && f.write(QString::fromUtf8(data).toUtf8()) >= 0 && f.commit();
    if (!ok) qWarning("%s", qUtf8Printable(QStringLiteral("fail to write file : %1").arg(name)));
    return ok;
}

namespace {
// Creates an empty file only when nothing is at the path.
bool claim(const QString &path) {
    // O_EXCL makes the test and the creation one step, so two callers cannot both get the same
    // path. A link at the path, even a broken one, counts as taken.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}
}  // namespace

// The path returned already holds an empty file, so it has to be opened and written; movePath onto
// it would fail.
QString QVFileManager::isExistsFileAndCreate(const QString &path) {
    if (claim(path)) return path;
    // The extension is what follows the last "." of the name; a name without one has none.
    const qsizetype slash = path.lastIndexOf('/');
    const qsizetype dot = path.lastIndexOf('.');
    // The dot must come after the first character of the name: ".profile" and "/a.b/c" have no
    // extension, while "x.tar.gz" splits into "x.tar" and ".gz".
    const bool hasExt = dot > slash + 1;
    const QString stem = hasExt ? path.left(dot) : path;
    const QString ext = hasExt ? path.mid(dot) : QString();
    QString name = stem + QStringLiteral(" 副本");
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = name + ext;
        if (claim(candidate)) return candidate;
        // Only a taken name is worth another try. A missing folder, a refused write or a name
        // grown too long ends the search with an empty path.
        if (errno != EEXIST) return {};
        // The number is added to the previous name, so the tries after " 副本" end in 1, then 12,
        // then 123.
        name += QString::number(n);
    }
    return {};
}

QString QVFileManager::returnFileName(const QString &path) {
    if (path.isEmpty()) return QVPrivateTools::localizedOrKey(QStringLiteral("QV_File_Manager_Unknown"));
    return path.mid(path.lastIndexOf('/') + 1);
}

// "/a/b.txt" gives "a" and "/b.txt" gives an empty name; only a text without any slash gives
// "Documents".
QString QVFileManager::returnFileParentDirectoryWithPath(const QString &path) {
    const QStringList parts = path.split('/');
    if (parts.size() < 2) return QStringLiteral("Documents");
    return parts.at(parts.size() - 2);
}

// The result ends in "/": "/a/b/c.txt" under root "R" gives "R/a/b/", and a path of one step or
// none gives "R/".
QString QVFileManager::returnFileParentPathWithPath(const QString &path, const QString &rootUrl) {
    QStringList parts = path.split('/', Qt::SkipEmptyParts);
    if (!parts.isEmpty()) parts.removeLast();
    QString out = rootUrl;
    for (const QString &p : parts) out += '/' + p;
    return out + '/';
}

// A slash beyond the first character is required, so "/a" has no value while "/a/b" gives "b".
// "/a/" gives a value that is empty, so callers need to tell the two apart.
std::optional<QString> QVFileManager::getFile(const QString &path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (path.size() <= 1 || slash < 1) return std::nullopt;
    return path.mid(slash + 1);
}

QString QVFileManager::getTime(const QString &text) {
    return text.left(10);
}

bool QVFileManager::judgePathIsFolder(const QString &name, const QString &folderPath) {
    // Only a null folder means Documents. An empty but non-null one stays empty, and the name is
    // then looked up from the file system root.
    const QString folder = folderPath.isNull() ? getDocumentsPath() : folderPath;
    const QString full = name.startsWith('/') ? folder + name : folder + '/' + name;
    return QFileInfo(full).isDir();
}

// Cached files are found again by this key, so a change to the character set or the escape format
// orphans what is already on disk.
QString QVFileManager::urlFormatAndMD5WithPath(const QString &text) {
    static const QString encoded = QStringLiteral("?!@#$^&%*+,:;='\"`<>()[]{}/\\| ");
    QString out;
    for (const QChar c : text) {
        // "%" is in the set too, so a literal "%20" becomes "%2520" and stays apart from a space,
        // which becomes "%20". Characters outside the set, such as Chinese ones, pass as they are.
        if (encoded.contains(c))
            out += QString::asprintf("%%%02X", c.unicode());
        else
            out += c;
    }
    return QVPrivateTools::md5ForString(out);
}

bool QVFileManager::isMobileNumber(const QString &number, int64_t areaCode) {
    return PhoneCheck::isMobileNumber(number, areaCode);
}

// Not the same test as isPlainName: ".." passes here, and "a:b" passes there. An empty name fails
// both.
bool QVFileManager::checkFileName(const QString &name) {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[^\\\\/<>*?:\"|]+")));
    return re.match(name).hasMatch();
}

// 7 to 31 characters from the listed set. The curly quotes U+2019 and U+201D are in it; the
// straight quotes, space, "-" and backslash are not.
bool QVFileManager::checkPassword(const QString &password) {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("[a-zA-Z0-9_=\\[\\];\u2019,./~!@#$%^&*()+{}|:\u201D<>?]{7,31}")));
    return re.match(password).hasMatch();
}

QString QVFileManager::qvFormatResultPath(const QString &path, int64_t userId) {
    const QVSessionAccess *session = QVSessionAccess::current();
    if (!session) return streamAddress(QString(), QString());
    return streamAddress(session->deviceAddress(), session->fileUri(path, userId));
}

QString QVFileManager::streamAddress(const QString &deviceAddress, const QString &uri) {
    if (uri.startsWith(QLatin1String("http://"))) return uri;
    QString host = deviceAddress;
    // Only the bare loopback address gets the port; a host that already carries one does not
    // compare equal and is kept.
    if (host == QLatin1String("127.0.0.1")) host += QStringLiteral(":8080");
    return QStringLiteral("http://") + host + (uri.startsWith('/') ? QString() : QStringLiteral("/")) + uri;
}

QString QVFileManager::qvAnitFormatResultPath(const QString &text) {
    if (!text.startsWith(QLatin1String("http://"))) return text;
    // Drop "http://host[:port]", whichever host built it.
    const qsizetype pathStart = text.indexOf('/', 7);
    if (pathStart < 0) return QStringLiteral("/");
    QString rest = text.mid(pathStart);
    // The query goes first, since a "/" inside it could be taken for the end of the space id.
    // Decoding waits until last, because an encoded "?" or "/" in a name would otherwise act as a
    // separator.
    const qsizetype query = rest.indexOf('?');
    if (query >= 0) rest = rest.left(query);
    // "/<space id>/<path>": drop the space id.
    const qsizetype second = rest.indexOf('/', 1);
    rest = second < 0 ? QStringLiteral("/") : rest.mid(second);
    return QUrl::fromPercentEncoding(rest.toUtf8());
}

void QVFileManager::removeCachesFileWithCompletion(std::function<void()> completion) {
    // The paths are taken here, on the caller's thread; the removal runs on a work-pool thread.
    const QStringList folders = {getImageCachesPath(), getCacheOpenInPath(),
                                 getAssetBackupDatabaseFolderPath(), getTemporaryPath()};
    // Shown before the job is queued, so the job's own hide cannot be posted ahead of it.
    QVPrivateTools::showLoadBoxWithShowText(QVPrivateTools::localizedOrKey("QV_Remind_Clear_Wait"), nullptr);
    plat::WorkPool::global().async([folders, completion = std::move(completion)] {
        for (const QString &f : folders) removeItemAtPath(f);
        // The box and the completion are handled back on the main thread, after all the folders
        // have been gone through.
        plat::MainQueue::post([completion] {
            QVPrivateTools::hideLoadBoxWithShowText(
                QVPrivateTools::localizedOrKey("QV_SetUI_Success_Operation"));
            if (completion) completion();
        });
    });
}

uint64_t QVFileManager::freeSpaceOfCacheVolume() {
    struct statvfs st {};
    // The largest value means that a failed query never looks like a full disk: autoClearCache
    // then goes by its fixed limit alone.
    if (statvfs(QFile::encodeName(getCachesPath()).constData(), &st) != 0) return UINT64_MAX;
    // f_bavail counts blocks open to ordinary users, in units of f_frsize: 4096 times 1000000 is
    // 4096000000 bytes. Both are widened before the product so that it cannot wrap in 32 bits.
    return static_cast<uint64_t>(st.f_frsize) * static_cast<uint64_t>(st.f_bavail);
}

QString QVFileManager::folderCachesSize() {
    const uint64_t used = static_cast<uint64_t>(folderSizeWithPath(getImageCachesPath())) +
                          static_cast<uint64_t>(folderSizeWithPath(getCacheOpenInPath()));
    return QVPrivateTools::formattedFileSize(used);
}

// Walks and deletes on the caller's thread, unlike removeCachesFileWithCompletion, so a large
// cache holds the caller up.
void QVFileManager::autoClearCache() {
    const uint64_t used = static_cast<uint64_t>(folderSizeWithPath(getImageCachesPath())) +
                          static_cast<uint64_t>(folderSizeWithPath(getCacheOpenInPath()));
    // 524288000 is 500 * 1024 * 1024, and exactly that much does not yet count as over. 300 MiB
    // used with 200 MiB free also clears. Thumbnails and header images count towards `used` but
    // are kept.
    if (used > 524288000ULL || used >= freeSpaceOfCacheVolume()) {
        removeItemAtPath(getCachesPathDown());
        removeItemAtPath(getCachesPathMiddle());
        removeItemAtPath(getCacheOpenInPath());
    }
    // Runs whatever the sizes are, so nothing in this folder may be expected to outlast a call.
    // The getter recreates the folder first, which avoids a logged failure for a missing one.
    removeItemAtPath(getTemporaryPath());
}
