#include "transfers/logic/QVTransportDownloadManage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "tools/QVFileManager.h"
#include "transfers/logic/QVSafeLocalPath.h"
#include "transfers/logic/QVTaskDBMannager.h"

std::shared_ptr<QVTransportDownloadManage> QVTransportDownloadManage::initWithData(
    const QVTaskInfoPtr &task, Completion completion, QVNasStorageServicePtr storage, Store store,
    Plan plan) {
    std::shared_ptr<QVTransportDownloadManage> r = ownedOnMain(new QVTransportDownloadManage(
        task, std::move(completion), std::move(storage), std::move(store), std::move(plan)));
    r->setUp();
    // Each file's local folder is made (or checked) just before its download, below the task's folder.
    r->operateNextFileWithCode(kStartCode);
    return r;
}

std::shared_ptr<const QVTransportDownloadManage::LocalFolder> QVTransportDownloadManage::resolveLocalFolder(
    const QString &root, const QString &operatePath, int64_t *refusal) {
    const QString folder = QDir::cleanPath(operatePath);
    *refusal = kQVUnsafeLocalNameCode;
    if (!qvTransportLocalPathUnder(folder, root)) return nullptr;
    const QString rel = folder == root ? QString() : folder.mid(root.size() + (root.endsWith('/') ? 0 : 1));
    auto resolve = [&] {
        s_localFolderResolutions.fetch_add(1, std::memory_order_relaxed);
        return qvsafe::resolveUnder(root, rel, qvsafe::Target::Folder, qvsafe::Create::Folders);
    };
    qvsafe::Resolved r = resolve();
    if (r.fault == qvsafe::PathFault::BadRoot && QDir().mkpath(root)) r = resolve();  // the user's folder
    switch (r.fault) {
        case qvsafe::PathFault::None:
            break;
        case qvsafe::PathFault::BadName:
            return nullptr;
        case qvsafe::PathFault::Link:
        case qvsafe::PathFault::InTheWay:
            *refusal = kQVLocalLinkCode;
            return nullptr;
        case qvsafe::PathFault::Io:
            // The folder takes no more (full, read-only, no permission): said in words like the SDK's.
            PLAT_LOG(::plat::LogLevel::Error, "QV_APP",
                     QStringLiteral("not create a new cache directory: %1").arg(qt_error_string(r.error)));
            *refusal = qvLocalFaultCode(r.error);
            return nullptr;
        default:
            // The folder chosen cannot be opened (the system's fault, said as such), or is not there and
            // cannot be made (a disk taken away): nothing can be written.
            PLAT_LOG(::plat::LogLevel::Error, "QV_APP",
                     QStringLiteral("not create a new cache directory: %1 cannot be opened: %2")
                         .arg(root, qt_error_string(r.error)));
            *refusal = r.error != 0 && r.error != ENOENT && r.error != ENOTDIR ? qvLocalFaultCode(r.error)
                                                                               : kQVFolderNotWritableCode;
            return nullptr;
    }
    struct stat st {};
    if (::fstat(r.folderFd, &st) != 0) {
        *refusal = qvLocalFaultCode(errno);
        return nullptr;
    }
    auto out = std::make_shared<LocalFolder>();
    out->id = {st.st_dev, st.st_ino};
    out->path = QString::fromStdString(r.path);
    out->dir = std::move(r);
    return out;
}

// The SDK writes by path: the path must still lead to the folder resolved (a folder on the way swapped
// for a link since would lead elsewhere). One stat instead of the walk.
bool QVTransportDownloadManage::LocalFolder::stillNamed() const {
    struct stat st {};
    return ::stat(dir.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && std::pair(st.st_dev, st.st_ino) == id;
}

void QVTransportDownloadManage::fileFailed(const QVFolderTaskFileEntry &entry) {
    const std::lock_guard<std::mutex> lock(m_localFoldersMu);
    if (entry.toPathInfo) m_localFolders.remove(entry.toPathInfo->operatePath);
}

namespace {

void logRefusal(const QString &devicePath, int64_t code, const QString &folder) {
    if (qvIsLocalWriteFaultCode(code) || !qvIsRefusedPathCode(code))
        PLAT_LOG(::plat::LogLevel::Error, "QV_APP",
                 QStringLiteral("download of %1 stopped (%2): its local folder %3 cannot be written")
                     .arg(devicePath)
                     .arg(code)
                     .arg(folder));
    else
        PLAT_LOG(::plat::LogLevel::Error, "QV_APP",
                 QStringLiteral("download of %1 refused (%2): its local target is not safe")
                     .arg(devicePath)
                     .arg(code));
}

}  // namespace

// The local folder that receives `entry`, reached below the task's folder without following a link and
// made when missing (once for all the files of one folder); null, with the code to book, when the file
// must not be written there. No look-up per file here: that is localRefusal's, on the worker.
std::shared_ptr<const QVTransportDownloadManage::LocalFolder> QVTransportDownloadManage::localFolderFor(
    const QVFolderTaskFileEntry &entry, const QString &deviceName, int64_t *refusal) {
    *refusal = kQVUnsafeLocalNameCode;
    // The name the file gets here is its device name: both must be plain local names.
    if (!qvsafe::safeChildName(entry.fileInfo->name) || !qvsafe::safeChildName(deviceName)) return nullptr;
    const std::lock_guard<std::mutex> lock(m_localFoldersMu);
    if (m_localFoldersRoot != targetPath()) {
        m_localFolders.clear();
        m_localFoldersRoot = targetPath();
    }
    const QString &key = entry.toPathInfo->operatePath;
    std::shared_ptr<const LocalFolder> folder = m_localFolders.value(key);
    if (folder) return folder;
    folder = resolveLocalFolder(QDir::cleanPath(targetPath()), key, refusal);
    if (!folder) return nullptr;
    if (m_localFolders.size() >= kMaxLocalFolders) m_localFolders.clear();
    m_localFolders.insert(key, folder);
    return folder;
}

int64_t QVTransportDownloadManage::localRefusal(std::shared_ptr<const LocalFolder> folder,
                                                const QString &root, const QString &operatePath,
                                                const std::string &file) {
    s_fileChecks.fetch_add(1, std::memory_order_relaxed);
    if (plat::isMainThread()) s_fileChecksOnMain.fetch_add(1, std::memory_order_relaxed);
    int64_t refusal = 0;
    // A folder on the way changed since it was resolved: resolved again, which refuses a link on the way.
    if (!folder->stillNamed()) {
        folder = resolveLocalFolder(root, operatePath, &refusal);
        if (!folder) return refusal;
    }
    const int folderFd = folder->dir.folderFd;
    // The download writes the name and its side files beside it: none of them may be a link or a folder.
    int error = 0;
    switch (qvsafe::fileFaultAt(folderFd, file, &error)) {
        case qvsafe::PathFault::None:
            break;
        case qvsafe::PathFault::Link:
        case qvsafe::PathFault::InTheWay:
            return kQVLocalLinkCode;
        case qvsafe::PathFault::Io:
            // The folder takes no more (full, read-only, no permission): said in words like the SDK's.
            PLAT_LOG(::plat::LogLevel::Error, "QV_APP",
                     QStringLiteral("not create a new cache directory: %1").arg(qt_error_string(error)));
            return qvLocalFaultCode(error);
        default:
            PLAT_LOG(::plat::LogLevel::Error, "QV_APP",
                     QStringLiteral("local target cannot be checked (errno %1)").arg(error));
            return qvLocalFaultCode(error);
    }
    for (const std::string &side : qvsafe::downloadSideNames(file))
        if (qvsafe::isLinkAt(folderFd, side)) return kQVLocalLinkCode;
    return 0;
}

QVNasRequestInfoPtr QVTransportDownloadManage::sendFile(const QVFolderTaskFileEntry &entry,
                                                        const QVNasLane &lane,
                                                        QVNasTransportProgressBlock progress,
                                                        QVNasCompletionBlock completion,
                                                        int64_t *refusalOut) {
    if (!entry.fileInfo || !entry.toPathInfo) return nullptr;
    const QString devicePath = QVFileManager::qvAnitFormatResultPath(entry.fileInfo->path);
    const QString deviceName = devicePath.section('/', -1, -1, QString::SectionSkipEmpty);
    // The file lands in its entry's folder, which must lie inside the folder the user chose.
    int64_t refusal = kRefusedCode;
    std::shared_ptr<const LocalFolder> folder = localFolderFor(entry, deviceName, &refusal);
    if (!folder) {
        logRefusal(entry.fileInfo->path, refusal, entry.toPathInfo->operatePath);
        *refusalOut = refusal;
        return nullptr;
    }
    // A file sent again after side files of another id stood at its name (restartAfter).
    bool startOver = false;
    {
        const std::lock_guard<std::mutex> lock(m_localFoldersMu);
        startOver = m_startOver && m_startOver == entry.fileInfo;
        if (startOver) m_startOver = nullptr;
    }
    // The look-ups of the file's own names and the device path's check run on the worker that makes the
    // exchange, just before it, in the order they had here; a refusal is the request's answer.
    const QByteArray utf8 = deviceName.toUtf8();
    QVNasLocalCheck check = [folder, root = QDir::cleanPath(targetPath()),
                             operatePath = entry.toPathInfo->operatePath,
                             file = std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                             devicePath, logPath = entry.fileInfo->path, startOver]() -> int64_t {
        if (const int64_t code = localRefusal(folder, root, operatePath, file); code != 0) {
            logRefusal(logPath, code, operatePath);
            return code;
        }
        if (!qvTransportDevicePathAllowed(devicePath)) return kRefusedCode;
        // The folder was checked just now: its descriptor still leads to the folder by that path.
        if (startOver && folder->stillNamed() && !removeIdleSideFiles(folder->dir.folderFd, file))
            PLAT_LOG(::plat::LogLevel::Info, "QV_APP",
                     QStringLiteral("side files of %1 are another download's, at work: kept").arg(logPath));
        return 0;
    };
    if (startOver) {
        // Another id at the name once more, after the start over: another download's partial file holds
        // it. Said in words of its own (the device's code of the same number means something else).
        completion = [completion = std::move(completion)](const QVNasResponseInfoPtr &response) {
            if (!response || response->responseCode != kDeviceFileChanged) return completion(response);
            auto mine = std::make_shared<QVNasResponseInfo>(*response);
            mine->responseCode = kQVPartialOfAnotherCode;
            completion(mine);
        };
    }
    return storage().qvNasDownloadFileToLocalPath(
        folder->path, QVNasPathInfo::sharePath(devicePath, entry.fileInfo->userId), std::move(progress),
        std::move(completion), std::move(check), lane);
}

// The SDK keeps a file's data in its ".qvc" side file until the last byte; the name itself appears whole.
// A run killed between that rename and the removal of the other side files leaves them beside a whole
// file: they are removed, and the file counts as done (fetching it again would make "name(1)").
bool QVTransportDownloadManage::isWholeAtTarget(const QVFolderTaskFileEntry &entry) const {
    if (!entry.fileInfo || !entry.toPathInfo || !qvsafe::safeChildName(entry.fileInfo->name)) return false;
    const QString local = QDir(entry.toPathInfo->operatePath).filePath(entry.fileInfo->name);
    const QFileInfo fi(local);
    if (fi.isSymLink() || !fi.isFile() || fi.size() != static_cast<qint64>(entry.fileInfo->size))
        return false;
    const QString folder = QDir(entry.toPathInfo->operatePath).path();
    const std::vector<std::string> side = qvsafe::downloadSideNames(entry.fileInfo->name.toStdString());
    if (QFileInfo::exists(QDir(folder).filePath(QString::fromStdString(side[0])))) return false;
    for (size_t k = 1; k < side.size(); ++k)
        QFile::remove(QDir(folder).filePath(QString::fromStdString(side[k])));
    return true;
}

void QVTransportDownloadManage::cancelRequest(const QVNasRequestInfoPtr &request) {
    storage().qvNasCancelDownloadFileWithRequest(request, [](const QVNasResponseInfoPtr &) {});
}

void QVTransportDownloadManage::removeSideFiles(const QString &folder, const QString &name, qint64 size) {
    if (!qvsafe::safeChildName(name)) return;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        removeLeftClaim(fd, name.toStdString(), size);
        ::close(fd);
    }
    for (const std::string &side : qvsafe::downloadSideNames(name.toStdString()))
        QFile::remove(QDir(folder).filePath(QString::fromStdString(side)));
}

QList<QVTransportDownloadManage::SideFilesOf> QVTransportDownloadManage::taskSideFiles(
    const QVTaskInfoPtr &task, QVTaskDBMannager &db) {
    QList<SideFilesOf> out;
    if (!task || task->taskType != QVTransportTaskTypeDownload) return out;
    const QVNasFileInfoPtr item = task->getTaskOperateInfo(db);
    if (auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(item)) {
        for (const auto *list : {&folder->fileInfos, &folder->errorFileInfos})
            for (const QVFolderTaskFileEntry &e : *list)
                if (e.fileInfo && e.toPathInfo)
                    out.append(
                        {e.toPathInfo->operatePath, e.fileInfo->name, static_cast<qint64>(e.fileInfo->size)});
    } else if (item) {
        out.append({task->taskTargetPath(), item->name, static_cast<qint64>(item->size)});
    }
    return out;
}

namespace {

// Whether a download is at work on the partial file `partial` in the folder `folderFd`. The SDK writes a
// partial file under a whole-file lock of its open file description: any other description sees it, in
// this process too. A file that cannot be opened is nobody's work.
bool partialAtWork(int folderFd, const std::string &partial) {
    const int fd = ::openat(folderFd, partial.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

// Whether the file `name` in `folderFd` is a download's id file: a regular file of exactly the 32
// upper-case hex digits the SDK writes.
bool isDownloadId(int folderFd, const std::string &name) {
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[34];
    struct stat st {};
    const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, buf, sizeof buf) : -1;
    ::close(fd);
    if (n != 32) return false;
    for (ssize_t i = 0; i < n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(buf[i])) && (buf[i] < 'A' || buf[i] > 'F')) return false;
    return true;
}

bool endsWith(const std::string &s, std::string_view end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// holdsIdlePartials below the open folder `dirFd` (taken over and closed); `budget` counts the entries left
// to look at.
bool idlePartialsUnder(int dirFd, int depth, int &budget) {
    DIR *d = ::fdopendir(dirFd);
    if (d == nullptr) {
        ::close(dirFd);
        return false;
    }
    constexpr std::string_view kId = ".qvc.uuid";
    std::vector<std::string> folders;
    bool found = false;
    while (!found && budget > 0) {
        const dirent *e = ::readdir(d);
        if (e == nullptr) break;
        --budget;
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (e->d_type == DT_DIR) {
            folders.push_back(name);
        } else if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                folders.push_back(name);
        }
        if (!endsWith(name, kId) || !isDownloadId(::dirfd(d), name)) continue;
        // The partial file beside it: the id file's name without ".uuid".
        const std::string partial = name.substr(0, name.size() - 5);
        struct stat st {};
        found = ::fstatat(::dirfd(d), partial.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode) && !partialAtWork(::dirfd(d), partial);
    }
    constexpr int kMaxDepth = 64;
    for (size_t i = 0; !found && depth < kMaxDepth && i < folders.size() && budget > 0; ++i) {
        const int sub =
            ::openat(::dirfd(d), folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) found = idlePartialsUnder(sub, depth + 1, budget);
    }
    ::closedir(d);
    return found;
}

}  // namespace

// Where the file system has neither a no-replace rename nor hard links (FAT, exFAT through FUSE), the SDK
// places a finished file by claiming its name with an empty file of its own, then renaming the partial file
// over it. A kill between the two leaves the claim: empty, of this user, one name, made after the partial
// file's last write, beside the partial file (complete: the file's size, not at work), its id file and its
// resume file (removed only once the file is in place). The next try takes it back; a task deleted instead
// leaves it at the final name unless it goes here. Anything else at the name is the user's and stays: an
// empty file made while the download was still short of its end, too.
bool QVTransportDownloadManage::removeLeftClaim(int folderFd, const std::string &name, qint64 size) {
    const std::vector<std::string> side = qvsafe::downloadSideNames(name);  // data, record, id
    struct stat claim {
    }, data{};
    if (size <= 0 || ::fstatat(folderFd, name.c_str(), &claim, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(claim.st_mode) || claim.st_size != 0 || claim.st_nlink != 1 || claim.st_uid != ::geteuid())
        return false;
    if (!isDownloadId(folderFd, side[2]) ||
        ::fstatat(folderFd, side[0].c_str(), &data, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(data.st_mode) ||
        data.st_size != size || partialAtWork(folderFd, side[0]))
        return false;
    // Made after the partial file was complete: a file the user put there earlier is older.
    if (std::pair(claim.st_mtim.tv_sec, claim.st_mtim.tv_nsec) <
        std::pair(data.st_mtim.tv_sec, data.st_mtim.tv_nsec))
        return false;
    if (::unlinkat(folderFd, name.c_str(), 0) != 0) return false;
    PLAT_LOG(::plat::LogLevel::Info, "QV_APP",
             QStringLiteral("the name claimed by an interrupted placement removed: %1")
                 .arg(QString::fromStdString(name)));
    return true;
}

bool QVTransportDownloadManage::removeLeft(const QString &folder, const QString &name, qint64 size) {
    if (!qvsafe::safeChildName(name)) return true;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
    const std::vector<std::string> side = qvsafe::downloadSideNames(name.toStdString());  // data, record, id
    if (partialAtWork(fd, side[0])) {
        ::close(fd);
        return false;
    }
    removeLeftClaim(fd, name.toStdString(), size);
    bool gone = true;
    for (const std::string &s : side)
        if (::unlinkat(fd, s.c_str(), 0) != 0 && errno != ENOENT) gone = false;
    ::close(fd);
    return gone;
}

namespace {

// removeEmptyFolders below the open folder `dirFd` (taken over and closed), then `name` in `parentFd`.
bool removeEmptyUnder(int parentFd, const std::string &name, int dirFd, int depth) {
    DIR *d = ::fdopendir(dirFd);
    if (d == nullptr) {
        ::close(dirFd);
        return false;
    }
    std::vector<std::string> folders;
    bool answered = true;
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(d);
        if (e == nullptr) {
            answered = errno == 0;
            break;
        }
        const std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        struct stat st {};
        if (e->d_type == DT_DIR ||
            (e->d_type == DT_UNKNOWN && ::fstatat(::dirfd(d), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISDIR(st.st_mode)))
            folders.push_back(entry);
    }
    constexpr int kMaxDepth = 64;
    for (const std::string &f : folders) {
        if (depth >= kMaxDepth) break;
        const int sub = ::openat(::dirfd(d), f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0)
            answered = removeEmptyUnder(::dirfd(d), f, sub, depth + 1) && answered;
        else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
            answered = false;
    }
    ::closedir(d);
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0) return answered;
    return answered && (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT);
}

}  // namespace

bool QVTransportDownloadManage::removeEmptyFolders(const QString &root) {
    const QByteArray path = QFile::encodeName(QDir::cleanPath(root));
    const QByteArray parent = QFile::encodeName(QFileInfo(QDir::cleanPath(root)).path());
    const int parentFd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return errno == ENOENT || errno == ENOTDIR;
    const std::string name = QFileInfo(QDir::cleanPath(root)).fileName().toStdString();
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool answered = fd < 0 ? errno == ENOENT || errno == ENOTDIR || errno == ELOOP : true;
    if (fd >= 0) answered = removeEmptyUnder(parentFd, name, fd, 0);
    ::close(parentFd);
    if (answered && !QFileInfo::exists(QString::fromLocal8Bit(path)))
        PLAT_LOG(::plat::LogLevel::Info, "QV_APP",
                 QStringLiteral("the empty folder of a deleted task removed: %1").arg(root));
    return answered;
}

bool QVTransportDownloadManage::holdsIdlePartials(const QString &path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int budget = kPartialLookEntries;
    return idlePartialsUnder(fd, 0, budget);
}

bool QVTransportDownloadManage::removeIdleSideFiles(int folderFd, const std::string &name) {
    const std::vector<std::string> side = qvsafe::downloadSideNames(name);  // data, record, id
    if (partialAtWork(folderFd, side[0])) return false;
    bool removed = false;
    for (const std::string &s : side) removed = ::unlinkat(folderFd, s.c_str(), 0) == 0 || removed;
    if (removed)
        PLAT_LOG(
            ::plat::LogLevel::Info, "QV_APP",
            QStringLiteral("side files of %1 with another id removed").arg(QString::fromStdString(name)));
    return true;
}

bool QVTransportDownloadManage::restartAfter(int64_t code, const QVFolderTaskFileEntry &entry) {
    if (code != kDeviceFileChanged || !entry.fileInfo || !entry.toPathInfo) return false;
    const std::lock_guard<std::mutex> lock(m_localFoldersMu);
    m_startOver = entry.fileInfo;
    return true;
}
