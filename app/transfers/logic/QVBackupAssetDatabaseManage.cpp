/*
 * Keeps a per-account record of backed-up assets and answers, singly or for a whole list, whether
 * an identifier is in it. The constructor settles the database path and creates the account's
 * table and index; inserts and queries then reuse that path and derive the table from the code
 * passed to them. A code other than the constructor's therefore needs its own createBackupDataBase
 * call first. The insert and both queries share one select.
 */
#include "transfers/logic/QVBackupAssetDatabaseManage.h"

#include <QElapsedTimer>
#include <QFile>

#include "platform/Log.h"
#include "platform/LogSaying.h"
#include "tools/QVFileManager.h"
#include "transfers/logic/QVSqliteDatabase.h"
#include "transfers/logic/QVTaskDBMannager.h"

#define QVT_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)
#define QVT_LOG_ERROR(msg) PLAT_LOG(::plat::LogLevel::Error, "QV_APP", msg)

namespace {

// An open connection, or null after logging the failure.
std::unique_ptr<QVSqliteDatabase> openBackupDatabase(const QString &path) {
    auto db = std::make_unique<QVSqliteDatabase>(path);
    QString error;
    // Evaluated left to right, so open is tried only on a non-empty path where a file already
    // exists.
    if (path.isEmpty() || !QFile::exists(path) || !db->open(&error)) {
        PLAT_LOG_SAID(plat::LogLevel::Error, "QV_APP", QStringLiteral("备份数据库打开失败 %1").arg(error),
                      QStringLiteral("the backup database does not open: %1").arg(error));
        return nullptr;
    }
    return db;
}

QString selectSql(const QString &table) {
    // SQL cannot bind a table name, so it goes into the text; the identifier stays a bound
    // parameter.
    return QStringLiteral("select asset_id from '%1' where asset_localIdentifier = ?").arg(table);
}

}  // namespace

QString QVBackupAssetDatabaseManage::tableName(const QString &authCode) {
    return QStringLiteral("asset_") + QVTaskDBMannager::accountDigest(authCode);
}

QVBackupAssetDatabaseManage::QVBackupAssetDatabaseManage(const QString &authCode, const QString &databasePath)
    : m_databasePath(databasePath) {
    createBackupDataBase(authCode);
}

void QVBackupAssetDatabaseManage::createBackupDataBase(const QString &authCode) {
    const QString path =
        m_databasePath.isEmpty() ? QVFileManager::getAssetBackupDatabasePath() : m_databasePath;
    // openBackupDatabase refuses a missing file, so an empty one is made first; SQLite takes a
    // zero-length file as a new database.
    if (!QFile::exists(path)) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) {
            QVT_LOG_ERROR(QStringLiteral("create asset backup database failed"));
            return;
        }
    }
    // Stored before the open, so a failed open here still leaves later calls a path to try.
    m_databasePath = path;
    const auto db = openBackupDatabase(path);
    if (!db) return;
    const QString table = tableName(authCode);
    // Autoincrement ids start at 1, which lets the lookups read any result above 0 as "recorded".
    if (!db->executeUpdate(
            QStringLiteral("create table if not exists '%1'(asset_id integer primary key autoincrement, "
                           "asset_name text, asset_localIdentifier text)")
                .arg(table)))
        QVT_LOG_ERROR(QStringLiteral("create asset backup table failed : %1").arg(table));
    // Serves the lookups by identifier and makes the database itself refuse a second row for the
    // same one.
    if (!db->executeUpdate(
            QStringLiteral("CREATE UNIQUE INDEX if not exists '%1_localIdentifier_index' on '%1' "
                           "(asset_localIdentifier)")
                .arg(table)))
        QVT_LOG_ERROR(QStringLiteral("create asset localIdentifier index table failed : %1").arg(table));
}

bool QVBackupAssetDatabaseManage::insertAssetBackupToDatabase(const QString &localIdentifier,
                                                              const QString &assetName,
                                                              const QString &authCode) {
    const auto db = openBackupDatabase(m_databasePath);
    if (!db) return false;
    const QString table = tableName(authCode);
    bool inserted = false;
    // Lookup and insert share one transaction. Only the insert sets the flag: the first call for
    // an identifier gives true, a repeat gives false though its block returns true.
    db->inTransaction([&] {
        if (db->intForQuery(selectSql(table), {localIdentifier}) > 0) return true;
        inserted = db->executeUpdate(
            QStringLiteral("insert into '%1' (asset_name, asset_localIdentifier) values (?,?)").arg(table),
            {assetName, localIdentifier});
        return inserted;
    });
    return inserted;
}

bool QVBackupAssetDatabaseManage::queryAssetBackupRecordIsExist(const QString &localIdentifier,
                                                                const QString &authCode) {
    const auto db = openBackupDatabase(m_databasePath);
    // A database that does not open also reads as "not recorded" here; the list query tells the
    // two apart.
    return db && db->intForQuery(selectSql(tableName(authCode)), {localIdentifier}) > 0;
}

std::optional<QStringList> QVBackupAssetDatabaseManage::queryAssetBackupRecordListIsExist(
    const QList<QVariantMap> &assets, const QString &authCode) {
    const auto db = openBackupDatabase(m_databasePath);
    if (!db) return std::nullopt;
    QElapsedTimer timer;
    timer.start();
    const QString sql = selectSql(tableName(authCode));
    QStringList fresh;
    db->inTransaction([&] {
        // Nothing is recorded in this loop, so an unrecorded identifier listed twice yields two
        // entries.
        for (const QVariantMap &a : assets)
            if (db->intForQuery(sql, {a.value(QStringLiteral("localIdentifier")).toString()}) <= 0)
                fresh.append(a.value(QStringLiteral("uuid")).toString());
        return true;
    });
    // Logs the number of assets checked, not of those left over; 1500 ms prints as 1.500000.
    QVT_LOG_INFO(QStringLiteral("过滤%1个备份文件 耗时 %2 s")
                     .arg(assets.size())
                     .arg(timer.elapsed() / 1000.0, 0, 'f', 6));
    return fresh;
}
