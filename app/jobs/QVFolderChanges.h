// Device folders this program has just changed: an operation that adds, removes or renames entries in a
// folder (an upload or folder upload finished, restore, a move into or out of the hidden space, copy,
// move, new folder, rename, delete, purge) announces the folder when it ends, and every open list showing
// that folder asks its shown pages again. Announced on main; a list compares with covers(). The transfers'
// runners post each uploaded file's folder as a notification, which is announced here; a folder upload's
// end announces the folder it went into from the transfer engine.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>

struct QVFolderRef {
    int64_t bucket = kAnyBucket;  // the device's bucket of the folder; kAnyBucket: whatever bucket
    QString path;                 // the folder's device path ("/" the root)
    static constexpr int64_t kAnyBucket = -1;

    // The folder holding `entryPath` (the root for a top-level entry).
    static QVFolderRef parentOf(int64_t bucket, const QString &entryPath);
    bool operator==(const QVFolderRef &other) const;
};

class QVFolderChanges final : public QObject {
    Q_OBJECT
  public:
    static QVFolderChanges &shared();

    // On main. Folders repeated in one call are announced once.
    void announce(const QList<QVFolderRef> &folders);
    void announce(const QVFolderRef &folder) { announce(QList<QVFolderRef>{folder}); }

    // Whether a change of `changed` concerns the list showing `shown`: same folder (paths compared without
    // a trailing '/'), and same bucket unless either is kAnyBucket.
    static bool covers(const QVFolderRef &shown, const QVFolderRef &changed);

  Q_SIGNALS:
    void folderChanged(qint64 bucket, const QString &path);

  private:
    QVFolderChanges() = default;
};
