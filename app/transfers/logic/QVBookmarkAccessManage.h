// Access to the local files and folders the user picked for a transfer. The pickers store a bookmark of
// each chosen item in the settings store under its path; before a task touches a local path it asks
// this manager to turn the stored bookmark back into access, once per path and process. On this
// platform a bookmark records the absolute path, and access holds when the item still exists there and
// this user may read it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <mutex>

class QVBookmarkAccessManage final {
  public:
    static QVBookmarkAccessManage &sharedManager() {
        static auto *const s = new QVBookmarkAccessManage;  // never destroyed
        return *s;
    }
    QVBookmarkAccessManage(const QVBookmarkAccessManage &) = delete;
    QVBookmarkAccessManage &operator=(const QVBookmarkAccessManage &) = delete;

    // True when access to the path is held after the call.
    bool qvStartAccessingSecurityScopedResourceByPath(const QString &path);
    QStringList startAccessingPathList() const;

    // The settings key of a path's bookmark (hex of its UTF-8: a "/" would make INI groups).
    static QString bookmarkKeyForPath(const QString &path);
    // What the pickers do for each chosen item: store its bookmark under its path.
    static void saveBookmarkForPath(const QString &path);
    // Removes the stored bookmark of a path, if any; true when there was one.
    static bool removeBookmarkForPath(const QString &path);

  private:
    QVBookmarkAccessManage() = default;
    mutable std::mutex m_mu;  // callers run on the main thread and on the transfer queues
    QStringList m_startAccessingPathList;
};
