/*
 * Asks QStandardPaths again at each call and keeps no folder of its own; the one value held is the
 * umask taken during static initialisation, from which userFilePermissions() works out its result.
 */
#include "platform/Paths.h"

#include <sys/stat.h>

#include <QStandardPaths>

namespace plat {

namespace {
// Read before main, while the process has one thread and before the program narrows it: umask() is read
// by setting it.
const mode_t g_startUmask = [] {
    const mode_t m = ::umask(077);
    ::umask(m);
    return m;
}();
}  // namespace

QString Paths::cacheLocation() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

QString Paths::appDataLocation() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// Only builds the path; the folder is not created here.
QString Paths::documents() {
    return appDataLocation() + QStringLiteral("/Documents");
}

QString Paths::downloads() {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QFileDevice::Permissions Paths::userFilePermissions() {
    // With a starting umask of 022 this gives 0644: the owner reads and writes, the group and
    // others read. 0666 holds no execute bits, so the table below has none.
    const mode_t mode = 0666 & ~g_startUmask;
    QFileDevice::Permissions p;
    const std::pair<mode_t, QFileDevice::Permissions> bits[] = {
        {S_IRUSR, QFileDevice::ReadOwner | QFileDevice::ReadUser},
        {S_IWUSR, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {S_IRGRP, QFileDevice::ReadGroup},
        {S_IWGRP, QFileDevice::WriteGroup},
        {S_IROTH, QFileDevice::ReadOther},
        {S_IWOTH, QFileDevice::WriteOther},
    };
    for (const auto &[bit, flags] : bits)
        if (mode & bit) p |= flags;
    return p;
}

}  // namespace plat
