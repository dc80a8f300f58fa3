/*
 * Brings folder paths to one form, so that different spellings compare equal, and signals changed
 * folders. Upload notifications reach the shared object on main and pass through the same
 * announce() as direct calls. It drops repeats, then emits folderChanged with the normalized path.
 */
#include "jobs/QVFolderChanges.h"

#include "QVNotifications.h"
#include "platform/NotificationCenter.h"

namespace {

// Empty and "///" both give "/", and "a/b/" gives "/a/b"; doubled slashes inside a path stay.
QString normalized(const QString &path) {
    QString p = path.isEmpty() ? QStringLiteral("/") : path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    if (!p.startsWith(QLatin1Char('/'))) p.prepend(QLatin1Char('/'));
    return p;
}

}  // namespace

QVFolderRef QVFolderRef::parentOf(int64_t bucket, const QString &entryPath) {
    const QString p = normalized(entryPath);
    // "/a/b/" is first cut to "/a/b", so the last slash is at 2 and the parent is "/a". For "/a"
    // it is at 0, giving the root.
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return {bucket, slash <= 0 ? QStringLiteral("/") : p.left(slash)};
}

bool QVFolderRef::operator==(const QVFolderRef &other) const {
    // Unlike in covers(), kAnyBucket equals only itself here, so announce() keeps {-1, "/a"} and
    // {7, "/a"} as two folders.
    return bucket == other.bucket && normalized(path) == normalized(other.path);
}

QVFolderChanges &QVFolderChanges::shared() {
    // The first call registers the upload observer; later calls reuse the same object.
    static QVFolderChanges *changes = [] {
        auto *c = new QVFolderChanges;  // lives as long as the program
        // A file an upload put into a folder (the transfers post it, on whatever thread answered).
        static plat::ObserverToken uploads = plat::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(kNotif_QVTransportUploadFileDoneNotification), c,
            [c](const plat::Notification &n) {
                c->announce(QVFolderRef{n.userInfo.value(QStringLiteral("bucket")).toLongLong(),
                                        n.userInfo.value(QStringLiteral("path")).toString()});
            },
            plat::Delivery::Main);
        return c;
    }();
    return *changes;
}

bool QVFolderChanges::covers(const QVFolderRef &shown, const QVFolderRef &changed) {
    if (shown.bucket != QVFolderRef::kAnyBucket && changed.bucket != QVFolderRef::kAnyBucket &&
        shown.bucket != changed.bucket)
        return false;
    return normalized(shown.path) == normalized(changed.path);
}

void QVFolderChanges::announce(const QList<QVFolderRef> &folders) {
    QList<QVFolderRef> once;
    for (const QVFolderRef &f : folders)
        if (!once.contains(f)) once.append(f);
    for (const QVFolderRef &f : once) Q_EMIT folderChanged(f.bucket, normalized(f.path));
}
