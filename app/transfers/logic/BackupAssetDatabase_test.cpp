/*
 * Checks the per-account record of backed-up assets against a real database file in a temporary
 * directory. One test writes and queries through one account's manager, then opens a second
 * manager on the same path to show that the accounts stay apart. The other starts from a file that
 * is no database and expects refusals, a log line and unchanged bytes.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/Log.h"
#include "transfers/logic/QVBackupAssetDatabaseManage.h"

namespace {
QVariantMap asset(const QString &id, const QString &uuid) {
    return {{"localIdentifier", id}, {"uuid", uuid}};
}
}  // namespace

TEST(BackupAssetDatabase, RecordsEachAssetOncePerAccount) {
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/QVBackupAssetDatabase.db";
    QVBackupAssetDatabaseManage a("code-one", path);
    // Constructing the manager is enough to create the file; no insert has run yet.
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(a.insertAssetBackupToDatabase("id-1", "one.jpg", "code-one"));
    EXPECT_FALSE(a.insertAssetBackupToDatabase("id-1", "one.jpg", "code-one"));  // already there
    EXPECT_TRUE(a.queryAssetBackupRecordIsExist("id-1", "code-one"));
    EXPECT_FALSE(a.queryAssetBackupRecordIsExist("id-2", "code-one"));
    // Apostrophes are data like any other.
    EXPECT_TRUE(a.insertAssetBackupToDatabase("it's-id", "Bob's photo.jpg", "code-one"));
    EXPECT_TRUE(a.queryAssetBackupRecordIsExist("it's-id", "code-one"));

    // The answer lists the uuids that have no record, in the order asked: id-1 was inserted above,
    // so u1 drops out and u0 and u9 remain.
    const auto fresh = a.queryAssetBackupRecordListIsExist(
        {asset("id-0", "u0"), asset("id-1", "u1"), asset("id-9", "u9")}, "code-one");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, (QStringList{"u0", "u9"}));

    // Another account in the same file sees nothing of the first.
    QVBackupAssetDatabaseManage b("code-two", path);
    EXPECT_FALSE(b.queryAssetBackupRecordIsExist("id-1", "code-two"));
    EXPECT_TRUE(b.insertAssetBackupToDatabase("id-1", "one.jpg", "code-two"));
    EXPECT_TRUE(a.queryAssetBackupRecordIsExist("id-1", "code-one"));
    EXPECT_NE(QVBackupAssetDatabaseManage::tableName("code-one"),
              QVBackupAssetDatabaseManage::tableName("code-two"));
    // The account code must not appear verbatim in the table name.
    EXPECT_FALSE(QVBackupAssetDatabaseManage::tableName("code-one").contains("code-one"));
}

TEST(BackupAssetDatabase, UnreadableFileAnswersNoAndKeepsTheFile) {
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/QVBackupAssetDatabase.db";
    const QByteArray foreign = QByteArray("not a database at all\n").repeated(100);
    {
        // The inner scope closes the file, so its bytes are flushed before the manager opens the
        // same path.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(foreign);
    }
    // Capture starts before the manager exists, so a failure logged in its constructor is caught
    // too.
    plat::LogCapture log;
    QVBackupAssetDatabaseManage a("code", path);
    EXPECT_FALSE(a.insertAssetBackupToDatabase("id", "n", "code"));
    EXPECT_FALSE(a.queryAssetBackupRecordIsExist("id", "code"));
    // No value, rather than an empty list, which would read as nothing left to back up.
    EXPECT_FALSE(a.queryAssetBackupRecordListIsExist({asset("id", "u")}, "code").has_value());
    EXPECT_TRUE(log.contains("备份数据库打开失败"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), foreign);
}
