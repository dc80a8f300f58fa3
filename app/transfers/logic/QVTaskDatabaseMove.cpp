#include "transfers/logic/QVTaskDatabaseMove.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "tools/QVFileManager.h"

#define QVT_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)
#define QVT_LOG_ERROR(msg) PLAT_LOG(::plat::LogLevel::Error, "QV_APP", msg)

namespace taskdbmove {

namespace {

constexpr char kMoving[] = ".moving";

bool exists(const std::string &p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

bool isFile(const std::string &p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool endsWith(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Makes a folder's entries (a rename, a new name, a removal) durable.
void syncFolder(const std::string &dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::string folderOf(const std::string &path) {
    return path.substr(0, path.rfind('/'));
}

std::vector<std::string> namesIn(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
    return out;
}

// A whole copy of `from` at `to`, synced: true, or false with nothing at `to`.
bool copySynced(const std::string &from, const std::string &to) {
    const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                ok = false;
            else
                done += w;
        }
        if (!ok) break;
    }
    ok = ok && fsync(out) == 0;
    ok = close(out) == 0 && ok;
    close(in);
    if (!ok) unlink(to.c_str());
    return ok;
}

// Moves one file. `replace`: an entry at `to` is replaced (a journal left there by a cut run); else the move
// fails rather than replace. Across file systems: a synced copy beside `to`, renamed into place, and only
// then the old one removed. True when the file is at `to` and gone from `from`.
bool moveFile(const std::string &from, const std::string &to, bool replace) {
    const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) {
        syncFolder(folderOf(to));
        syncFolder(folderOf(from));
        return true;
    }
    if (errno != EXDEV) {
        QVT_LOG_ERROR(QStringLiteral("task database: %1 not moved to %2 (%3)")
                          .arg(QString::fromStdString(from), QString::fromStdString(to),
                               QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    const std::string staged = to + kMoving;
    if (!copySynced(from, staged)) {
        QVT_LOG_ERROR(QStringLiteral("task database: %1 not copied to %2")
                          .arg(QString::fromStdString(from), QString::fromStdString(staged)));
        return false;
    }
    if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, to.c_str(), flags) != 0) {
        QVT_LOG_ERROR(QStringLiteral("task database: %1 not put in place (%2)")
                          .arg(QString::fromStdString(to), QString::fromLocal8Bit(std::strerror(errno))));
        unlink(staged.c_str());
        return false;
    }
    syncFolder(folderOf(to));
    unlink(from.c_str());
    syncFolder(folderOf(from));
    return true;
}

// The journal files that belong with a database and must never be separated from it.
constexpr const char *kJournals[] = {"-journal", "-wal"};

// Sets the old copy aside in its own folder; its journals keep their place beside it under the new name.
bool setAside(const std::string &db) {
    const std::string aside =
        db + ".superseded-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddHHmmsszzz").toStdString();
    // The journals first: a database renamed without them would be read without its last transactions.
    for (const char *j : kJournals)
        if (exists(db + j) && rename((db + j).c_str(), (aside + j).c_str()) != 0) return false;
    unlink((db + "-shm").c_str());
    const bool ok = rename(db.c_str(), aside.c_str()) == 0;
    syncFolder(folderOf(db));
    if (ok)
        QVT_LOG_INFO(
            QStringLiteral("task database: the data folder already has %1; the copy in the caches is "
                           "kept as %2")
                .arg(QString::fromStdString(db.substr(db.rfind('/') + 1)), QString::fromStdString(aside)));
    return ok;
}

}  // namespace

QString oldFolder() {
    return plat::Paths::cacheLocation() + QStringLiteral("/QVFileCaches/QVDatabaseCache");
}

QString newFolder() {
    return QVFileManager::getTaskDatabaseFolder();
}

Result moveDatabases(const QString &fromFolder, const QString &toFolder) {
    Result r;
    const std::string from = QFile::encodeName(fromFolder).toStdString();
    const std::string to = QFile::encodeName(toFolder).toStdString();
    std::vector<std::string> dbs;
    for (const std::string &n : namesIn(from))
        if (endsWith(n, ".db") && isFile(from + '/' + n)) dbs.push_back(n);
    if (dbs.empty()) return r;
    if (!QFileInfo(QVFileManager::createFile(toFolder)).isDir()) {
        QVT_LOG_ERROR(QStringLiteral("task database: %1 cannot be made; the databases stay in %2")
                          .arg(toFolder, fromFolder));
        r.failed = static_cast<int>(dbs.size());
        return r;
    }
    // Copies of a run cut before they were put in place.
    for (const std::string &n : namesIn(to))
        if (endsWith(n, kMoving)) unlink((to + '/' + n).c_str());
    for (const std::string &n : dbs) {
        const std::string src = from + '/' + n, dst = to + '/' + n;
        if (exists(dst)) {
            setAside(src) ? ++r.setAside : ++r.failed;
            continue;
        }
        // No connection is open on it: the shared-memory index is rebuilt from the log.
        unlink((src + "-shm").c_str());
        bool ok = true;
        std::vector<std::string> movedJournals;
        for (const char *j : kJournals) {
            if (!ok || !exists(src + j)) continue;
            ok = moveFile(src + j, dst + j, true);
            if (ok) movedJournals.push_back(j);
        }
        ok = ok && moveFile(src, dst, false);
        if (!ok) {
            // The database stays where it was and is opened there: its journals go back beside it.
            for (const std::string &j : movedJournals) moveFile(dst + j, src + j, true);
        }
        if (ok) {
            ++r.moved;
            QVT_LOG_INFO(QStringLiteral("task database %1 moved from the caches to %2")
                             .arg(QString::fromStdString(n), toFolder));
        } else {
            ++r.failed;
        }
    }
    return r;
}

void moveFromCachesOnce() {
    static std::once_flag once;
    std::call_once(once, [] { moveDatabases(oldFolder(), newFolder()); });
}

}  // namespace taskdbmove
