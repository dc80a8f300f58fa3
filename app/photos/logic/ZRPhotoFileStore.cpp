/*
 * Keeps photos on disk in one folder per size, under their storage names, and copies the full ones
 * to the user's downloads folder. Writers build a hidden part file and link it to its final name;
 * photoData reads it back and deletes what is not a picture, which makes room for a new copy. One
 * shared mutex guards the folders: readers and the size counts share it, while writing, removing
 * and the clean-up hold it alone. Copies to downloads and clean-ups run on the work pool and
 * report on the main queue.
 */
#include "photos/logic/ZRPhotoFileStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"

namespace {

// The folders that the clean-up and the two counts go through; a type left out here would be
// neither counted nor cleaned.
const int64_t kTypes[] = {ZRPhotoTypeOrigin, ZRPhotoTypeMiddle, ZRPhotoTypeSmall};

bool readsAsPicture(const QByteArray &data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Asks for the format and the size only, without decoding pixels, so it stays cheap for large
    // photos; a picture cut off after its header can still pass.
    return reader.canRead() && reader.size().isValid();
}

}  // namespace

ZRPhotoFileStore &ZRPhotoFileStore::sharePhotoManager() {
    // Being never deleted, it can be used by pool jobs that captured this, even late in the
    // process's life.
    static auto *const store = new ZRPhotoFileStore;  // lives for the process
    return *store;
}

void ZRPhotoFileStore::install() {
    ZRPhotoFileManager::setSharePhotoManager(&sharePhotoManager());
}

QString ZRPhotoFileStore::cacheDirPathForPhotoType(int64_t type) {
    const QString caches = plat::Paths::cacheLocation();
    // An unknown type keeps the cache root itself. A new type needs its folder here before it
    // joins kTypes, or deleteOldFiles would sweep the whole cache, subfolders included.
    QString folder = caches;
    if (type == ZRPhotoTypeOrigin) folder += QStringLiteral("/ZROriginPhotoDir");
    if (type == ZRPhotoTypeMiddle) folder += QStringLiteral("/ZRMiddleThumbPhotoDir");
    if (type == ZRPhotoTypeSmall) folder += QStringLiteral("/ZRSmallThumbPhotoDir");
    // Made on each call, reads included, so a folder removed while the program runs comes back.
    QDir().mkpath(folder);
    return folder;
}

bool ZRPhotoFileStore::isStream(const QString &path) {
    // The words match anywhere in the path, in the listed letter cases. For such a path
    // copyToDownloads takes the bytes from the cache instead of opening a file.
    for (const char *s : {"HTTP", "http", "https", "HTTPS", "rtmp", "rtsp", "mms"})
        if (path.contains(QLatin1String(s))) return true;
    return false;
}

QByteArray ZRPhotoFileStore::smallThumbnailFromData(const QByteArray &data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The turn stored in the picture is applied after scaling. The box is square, so the result
    // fits either way: 4000 by 3000 becomes 100 by 75, or 75 by 100 when turned.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.isEmpty()) return {};
    // Only shrinks: 80 by 60 keeps its size. Setting the size before the read lets the decoder
    // work at a smaller scale where the format allows it.
    if (size.width() > 100 || size.height() > 100)
        reader.setScaledSize(size.scaled(100, 100, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) return {};
    QByteArray out;
    QBuffer sink(&out);
    sink.open(QIODevice::WriteOnly);
    image.save(&sink, "PNG");
    return out;
}

QString ZRPhotoFileStore::safeStorageName(const QString &name) {
    // A slash would lead out of the cache folder, and a zero character would cut the name short in
    // system calls. The empty result tells callers to refuse the name.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0)) ||
        name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

void ZRPhotoFileStore::cachePhotoWithPhotoStorgeName(const QString &name, int64_t type,
                                                     const QByteArray &data) {
    const QString safe = safeStorageName(name);
    if (data.isEmpty() || safe.isEmpty()) return;
    const QString folder = cacheDirPathForPhotoType(type);
    const QString target = folder + QLatin1Char('/') + safe;
    std::unique_lock lock(m_mu);
    // The first copy stays: new data under a taken name is dropped until photoData or the clean-up
    // removes the old file.
    if (QFileInfo::exists(target)) return;
    // In the target's own folder, because a hard link cannot cross file systems. The object
    // removes its part name when it goes, before the lock is released, so the counts never see the
    // photo twice.
    QTemporaryFile temp(folder + QStringLiteral("/.part-XXXXXX"));
    // Flushed before the link, or the final name could appear while bytes are still in the buffer.
    if (!temp.open() || temp.write(data) != data.size() || !temp.flush()) return;
    // A hard link makes the name appear with the whole file behind it, and fails when the name is taken
    // (another writer came first with the same bytes): either way the name holds a whole file.
    if (::link(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        return;
}

QByteArray ZRPhotoFileStore::photoData(const QString &name, int64_t type) {
    const QString safe = safeStorageName(name);
    if (safe.isEmpty()) return {};
    const QString path = cacheDirPathForPhotoType(type) + QLatin1Char('/') + safe;
    QByteArray data;
    {
        // Held for the read only, so the picture check does not block writers. It must be released
        // before the exclusive lock below: a shared hold cannot be upgraded, and the thread would
        // wait for itself.
        std::shared_lock lock(m_mu);
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        data = f.readAll();
    }
    if (!data.isEmpty() && readsAsPicture(data)) return data;
    // Not a picture: it would be offered again and again; gone, so that the next fetch replaces it.
    std::unique_lock lock(m_mu);
    QFile::remove(path);
    return {};
}

QByteArray ZRPhotoFileStore::originImgDataWithFileModel(const ZRFileModelPtr &model) {
    // An empty result also means "not cached", on which ZRPhotoDownloader goes on to fetch the
    // photo.
    return model ? photoData(model->storageName, ZRPhotoTypeOrigin) : QByteArray();
}

QString ZRPhotoFileStore::reserveDownloadTarget(const QString &folder, const QString &deviceName, QFile &file,
                                                int *error) {
    // Only the last part of the name, without characters a file name cannot hold.
    QString name = deviceName;
    // Names with either separator are cut alike: "a\b/c.jpg" gives "c.jpg".
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    name.remove(QChar(0));
    while (name.startsWith(QLatin1Char('.'))) name.remove(0, 1);  // no hidden files, no "." or ".."
    if (name.trimmed().isEmpty()) name = QStringLiteral("photo");
    // Splits at the last dot, so the number goes before the extension: "a.tar.gz" becomes "a.tar
    // (1).gz". Without a dot it goes at the end.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    QDir().mkpath(folder);
    // A second copy as the desktop names it: "sunset (1).png", "sunset (2).png"...
    for (int n = 0; n < 10000; ++n) {
        const QString candidate =
            folder + QLatin1Char('/') + (n == 0 ? name : base + QStringLiteral(" (%1)").arg(n) + ext);
        // Created exclusively: a file that appears meanwhile is never replaced. The user's file: the modes
        // the user's umask gives, not the program's own.
        const int fd =
            ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // From here the QFile owns the descriptor and closes it. The caller gets the path and an
        // open, empty file, which it has to remove if writing fails.
        if (fd >= 0) {
            file.setFileName(candidate);
            file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
            file.setPermissions(plat::Paths::userFilePermissions());
            return candidate;
        }
        if (errno != EEXIST) {  // not a name clash: the folder refuses
            if (error) *error = errno;
            return {};
        }
    }
    if (error) *error = EEXIST;
    return {};
}

namespace {

// Writes all of `data` to `fd`: 0, or the errno of the write that failed (one that takes nothing and says
// nothing: ENOSPC).
int writeWhole(int fd, const QByteArray &data) {
    for (qsizetype done = 0; done < data.size();) {
        // One write may take less than it was given; the next starts where it stopped.
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        done += n;
    }
    return 0;
}

}  // namespace

void ZRPhotoFileStore::copyToDownloads(const ZRFileModelPtr &model, std::function<void(QString)> done,
                                       QObject *noticeOn) {
    // Without a model neither the notice nor done follows; otherwise done is called on the main
    // queue, with an empty path on failure.
    if (!model) return;
    // A copy, since the job runs on another thread while the caller may change or drop the model.
    const ZRFileModel copy = *model;
    // A QPointer is null both when no view was given and when the view has died. This flag tells
    // them apart: without a view the notice still shows, for a dead one it is left out.
    const bool ownView = noticeOn != nullptr;
    QPointer<QObject> view(noticeOn);
    plat::WorkPool::global().async([this, copy, done = std::move(done), ownView, view] {
        QByteArray data;
        if (isStream(copy.path)) {
            data = photoData(copy.storageName, ZRPhotoTypeOrigin);
        } else {
            QFile f(copy.path);
            if (f.open(QIODevice::ReadOnly)) data = f.readAll();
        }
        const QString folder = plat::Paths::downloads();
        QString target;
        int64_t fault = 0;  // the code of the local fault when the folder refused the file
        // Nothing loaded means no file is created, so no empty photo is left behind.
        if (!data.isEmpty()) {
            QFile file;
            int error = 0;
            // The bytes go straight to the descriptor, past QFile's buffer, so a full disk shows
            // up as the errno of a write.
            target = reserveDownloadTarget(folder, copy.name, file, &error);
            if (target.isEmpty()) {
                fault = qvLocalFaultCode(error, QVNasFaultStep::Create);
            } else if (const int written = writeWhole(file.handle(), data)) {
                fault = qvLocalFaultCode(written, QVNasFaultStep::Write);
            }
            file.close();
            // A half-written photo is removed before the path is cleared; the empty path then
            // selects the failure text and goes to done.
            if (fault != 0 && !target.isEmpty()) QFile::remove(target);
            if (fault != 0) target.clear();
        }
        const bool loaded = !data.isEmpty();
        plat::MainQueue::post([loaded, folder, target, fault, done, ownView, view] {
            const auto text = [](const char *key) {
                return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
            };
            const QString words =
                !loaded ? text("QV_Photo_Save_Not_Loaded")
                : !target.isEmpty()
                    ? internationalizationCopywriterProcessing(text("QV_Photo_Saved"),
                                                               {QDir::toNativeSeparators(target)})
                    : internationalizationCopywriterProcessing(
                          text("QV_Photo_Save_Failed"),
                          {QDir::toNativeSeparators(folder), QVPrivateTools::getErrorMessage(fault)});
            // Long enough to read a path; on the viewer when it asked and is still there.
            if (!ownView || view) QVPrivateTools::showNotice(words, view.data(), 4000);
            if (done) done(target);
        });
    });
}

void ZRPhotoFileStore::copyImageDataFromCacheDirToDownloadsDir(const ZRFileModelPtr &model,
                                                               QObject *noticeOn) {
    copyToDownloads(model, {}, noticeOn);
}

void ZRPhotoFileStore::deleteOldFiles(double maxAgeSeconds, int64_t maxBytes, std::function<void()> done) {
    plat::WorkPool::global().async([this, maxAgeSeconds, maxBytes, done = std::move(done)] {
        struct Entry {
            QString path;
            QDateTime modified;
            int64_t size;
        };
        std::vector<Entry> kept;
        // An age of 0 puts the cut-off at the present, so files last changed up to now are all
        // removed.
        const QDateTime cutOff =
            QDateTime::currentDateTime().addMSecs(static_cast<qint64>(-maxAgeSeconds * 1000));
        {
            std::unique_lock lock(m_mu);
            for (int64_t type : kTypes) {
                // Hidden too: a part file left by a crash counts and goes like any other.
                QDirIterator it(cacheDirPathForPhotoType(type), QDir::Files | QDir::Hidden,
                                QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    const QFileInfo info(it.next());
                    if (info.lastModified() <= cutOff)
                        QFile::remove(info.filePath());
                    else
                        kept.push_back({info.filePath(), info.lastModified(), info.size()});
                }
            }
            int64_t total = 0;
            for (const Entry &e : kept) total += e.size;
            // A limit of 0 or less means no size limit; only the age counts then.
            if (maxBytes > 0 && total > maxBytes) {
                std::sort(kept.begin(), kept.end(),
                          [](const Entry &a, const Entry &b) { return a.modified < b.modified; });
                for (const Entry &e : kept) {
                    // Oldest first, until the rest fits: files of 50, 30 and 40 with a limit of 80
                    // start at 120, and removing the first leaves 70, so the others stay. A file
                    // that cannot be removed keeps its share in the total, and the next is tried.
                    if (total <= maxBytes) break;
                    if (QFile::remove(e.path)) total -= e.size;
                }
            }
        }
        // Posted after the lock is released, and also when nothing had to go.
        plat::MainQueue::post([done] {
            if (done) done();
        });
    });
}

uint64_t ZRPhotoFileStore::getSize() const {
    std::shared_lock lock(m_mu);
    uint64_t total = 0;
    for (int64_t type : kTypes) {
        // Hidden files count as in deleteOldFiles, so both work from the same total.
        QDirIterator it(cacheDirPathForPhotoType(type), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) total += static_cast<uint64_t>(QFileInfo(it.next()).size());
    }
    return total;
}

uint64_t ZRPhotoFileStore::getDiskCount() const {
    std::shared_lock lock(m_mu);
    uint64_t count = 0;
    for (int64_t type : kTypes) {
        // Counts entries rather than files: subfolders are included, unlike in getSize.
        QDirIterator it(cacheDirPathForPhotoType(type),
                        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
    }
    return count;
}
