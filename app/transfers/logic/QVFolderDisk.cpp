#include "transfers/logic/QVFolderDisk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>
#include <QList>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qvdisk {

namespace {

// A mountinfo field: "\040" and the like stand for the octal byte.
QByteArray unescaped(const QByteArray &field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        bool ok = false;
        const int v = field[i] == '\\' && i + 3 < field.size() ? field.mid(i + 1, 3).toInt(&ok, 8) : 0;
        if (ok) {
            out.append(static_cast<char>(v));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    return out;
}

bool holds(const QByteArray &mountPoint, const QByteArray &real) {
    if (mountPoint == "/") return real.startsWith('/');
    return real == mountPoint || (real.startsWith(mountPoint) && real[mountPoint.size()] == '/');
}

// The UUID of the file system on the device node `source`, from /dev/disk/by-uuid.
QString uuidOfDevice(const QByteArray &source) {
    if (!source.startsWith("/dev/")) return {};
    struct stat want {};
    if (::stat(source.constData(), &want) != 0 || !S_ISBLK(want.st_mode)) return {};
    DIR *d = ::opendir("/dev/disk/by-uuid");
    if (!d) return {};
    QString found;
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        const QByteArray link = QByteArray("/dev/disk/by-uuid/") + e->d_name;
        if (::stat(link.constData(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == want.st_rdev) {
            found = QString::fromLatin1(e->d_name);
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

QString diskIn(const QByteArray &mountinfo, const QByteArray &real, QString (*uuidOf)(const QByteArray &)) {
    // The longest mount point holding the path; of several at one place, the last (the one on top).
    QByteArray point, type, source;
    for (const QByteArray &line : mountinfo.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        const qsizetype dash = f.indexOf("-");
        if (f.size() < 5 || dash < 6 || dash + 2 >= f.size()) continue;
        const QByteArray mp = unescaped(f[4]);
        if (!holds(mp, real) || mp.size() < point.size()) continue;
        point = mp;
        type = f[dash + 1];
        source = unescaped(f[dash + 2]);
    }
    if (point.isEmpty()) return {};
    const QString uuid = uuidOf ? uuidOf(source) : QString();
    return QString::fromUtf8(point) + '\n' + QString::fromUtf8(type) + '\n' +
           (uuid.isEmpty() ? QString::fromUtf8(source) : QStringLiteral("uuid:") + uuid);
}

QString diskOf(const QString &folder, int *error) {
    // A folder not there (yet, or no more) is on the disk of the nearest folder above it that is: the
    // empty mount point of a disk that is away holds none of the disk's folders.
    char real[PATH_MAX];
    QByteArray path = QFile::encodeName(folder);
    while (::realpath(path.constData(), real) == nullptr) {
        const int err = errno;
        const qsizetype slash = path.lastIndexOf('/');
        if ((err != ENOENT && err != ENOTDIR) || slash <= 0) {
            if (error) *error = err;
            return {};
        }
        path.truncate(slash);
    }
    // The folder answers: a disk that is gone says so above (ENOTCONN, EIO ...).
    struct stat st {};
    if (::stat(real, &st) != 0) {
        if (error) *error = errno;
        return {};
    }
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (!info.open(QIODevice::ReadOnly)) {
        if (error) *error = 0;
        return {};
    }
    const QString disk = diskIn(info.readAll(), QByteArray(real), uuidOfDevice);
    if (disk.isEmpty() && error) *error = 0;
    return disk;
}

}  // namespace qvdisk
