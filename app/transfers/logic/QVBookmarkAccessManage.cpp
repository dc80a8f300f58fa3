/*
 * Stores a bookmark per path in the settings and later turns it into access, remembered in a list
 * for the life of the process. A path must be saved before access to it can start, and with the
 * same spelling, because the key is made from the path text as given. The mutex guards only the
 * list; settings and disk are read outside it.
 */
#include "transfers/logic/QVBookmarkAccessManage.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/Log.h"
#include "platform/LogSaying.h"
#include "session/QVAccessData.h"

namespace {
// The bookmark of a path: {"path": the absolute path} (JSON, so that later fields can join).
QByteArray bookmarkData(const QString &path) {
    // A relative path is resolved against the working directory at saving time, so a later change
    // of directory does not move the bookmark.
    return QJsonDocument(QJsonObject{{QStringLiteral("path"), QFileInfo(path).absoluteFilePath()}})
        .toJson(QJsonDocument::Compact);
}
}  // namespace

QString QVBookmarkAccessManage::bookmarkKeyForPath(const QString &path) {
    // For example, "/a" becomes "2f61".
    return QString::fromLatin1(path.toUtf8().toHex());
}

void QVBookmarkAccessManage::saveBookmarkForPath(const QString &path) {
    if (path.isEmpty()) return;
    auto s = QVAccessData::getQvUserDefaults();
    s->setValue(bookmarkKeyForPath(path), bookmarkData(path));
    s->sync();
}

bool QVBookmarkAccessManage::removeBookmarkForPath(const QString &path) {
    if (path.isEmpty()) return false;
    auto s = QVAccessData::getQvUserDefaults();
    const QString key = bookmarkKeyForPath(path);
    if (!s->contains(key)) return false;
    // Only the stored bookmark goes; a path already in the access list keeps answering true in
    // this process.
    s->remove(key);
    s->sync();
    return true;
}

QStringList QVBookmarkAccessManage::startAccessingPathList() const {
    std::lock_guard lock(m_mu);
    return m_startAccessingPathList;
}

bool QVBookmarkAccessManage::qvStartAccessingSecurityScopedResourceByPath(const QString &path) {
    if (path.isEmpty()) return false;
    {
        // The lock ends with this block, so other threads do not wait on the settings and disk
        // checks below.
        std::lock_guard lock(m_mu);
        if (m_startAccessingPathList.contains(path)) return true;
    }
    // A path never bookmarked is refused without a log entry.
    const QByteArray data = QVAccessData::getQvUserDefaults()->value(bookmarkKeyForPath(path)).toByteArray();
    if (data.isEmpty()) return false;
    // Resolving: the bookmark must name a path, and something must still stand there.
    QJsonParseError parseError{};
    // Unparsable data gives an empty object and so an empty target, reported below as unreadable.
    const QString target =
        QJsonDocument::fromJson(data, &parseError).object().value(QStringLiteral("path")).toString();
    QString error;
    if (target.isEmpty())
        error = QStringLiteral("bookmark data unreadable: %1").arg(parseError.errorString());
    else if (!QFileInfo::exists(target))
        error = QStringLiteral("no file or folder at %1").arg(target);
    if (!error.isEmpty()) {
        PLAT_LOG_SAID(plat::LogLevel::Error, "QV_APP",
                      QStringLiteral("获取授权信息失败\n%1\n%2").arg(path, error),
                      QStringLiteral("no access to %1: %2").arg(path, error));
        return false;
    }
    const QFileInfo item(target);
    // A folder also needs execute permission, without which its entries cannot be reached.
    if (!item.isReadable() || (item.isDir() && !item.isExecutable())) {
        PLAT_LOG_SAID(plat::LogLevel::Error, "QV_APP", QStringLiteral("URL启动授权失败\n%1").arg(path),
                      QStringLiteral("%1 cannot be read").arg(path));
        return false;
    }
    std::lock_guard lock(m_mu);
    // Checked again because two threads may both have passed the first check for the same path.
    if (!m_startAccessingPathList.contains(path)) m_startAccessingPathList.append(path);
    return true;
}
