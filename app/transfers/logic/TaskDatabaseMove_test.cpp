// The task databases leave the caches for the data folder: moved whole with their journals, on one file
// system and across two, after a run cut half-way, and never over a database already in the new place.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/Paths.h"
#include "tools/QVFileManager.h"
#include "transfers/logic/QVSqliteDatabase.h"
#include "transfers/logic/QVTaskDatabaseMove.h"

namespace {

// A database at `path` holding `rows` rows; with `walLeft` its last rows are still only in the write-ahead
// log (the files are copied while the writer has them open, as a killed program leaves them).
void makeDatabase(const QString &path, int rows, bool walLeft = false) {
    const QString work = walLeft ? path + ".work" : path;
    QVSqliteDatabase db(work);
    ASSERT_TRUE(db.open());
    if (walLeft) {
        db.executeQuery("PRAGMA journal_mode=WAL");
        db.executeQuery("PRAGMA wal_autocheckpoint=0");
    }
    ASSERT_TRUE(db.executeUpdate("create table t(v integer)"));
    for (int i = 0; i < rows; ++i) ASSERT_TRUE(db.executeUpdate("insert into t(v) values (?)", {i}));
    if (walLeft) {
        ASSERT_GT(QFileInfo(work + "-wal").size(), 0) << "the rows are not in the log";
        for (const char *side : {"", "-wal", "-shm"})
            ASSERT_TRUE(QFile::copy(work + side, path + side)) << side;
        db.close();
        for (const char *side : {"", "-wal", "-shm"}) QFile::remove(work + side);
    }
}

int64_t rowsIn(const QString &path) {
    QVSqliteDatabase db(path);
    if (!db.open()) return -1;
    return db.intForQuery("select count(*) from t");
}

QStringList namesIn(const QString &dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

struct Folders {
    QTemporaryDir tmp;
    QString from = tmp.filePath("cache/QVDatabaseCache");
    QString to = tmp.filePath("data/QVTaskDatabase");
    Folders() {
        QDir().mkpath(from);
        QDir().mkpath(to);
    }
};

void expectMoves(const Folders &f, const char *where) {
    SCOPED_TRACE(where);
    {
        // Only in the old place: moved, content intact, nothing left behind.
        makeDatabase(f.from + "/a.db", 3);
        makeDatabase(f.from + "/b.db", 5, true);  // its last transactions only in the log
        QFile stale(f.to + "/a.db.moving");       // a copy of a cut run
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.close();
        EXPECT_EQ(taskdbmove::moveDatabases(f.from, f.to), (taskdbmove::Result{2, 0, 0}));
        EXPECT_EQ(rowsIn(f.to + "/a.db"), 3);
        EXPECT_EQ(rowsIn(f.to + "/b.db"), 5);
        EXPECT_TRUE(namesIn(f.from).isEmpty()) << namesIn(f.from).join(' ').toStdString();
        EXPECT_FALSE(QFile::exists(f.to + "/a.db.moving"));
    }
    {
        // A run cut after the log moved and before the database did: the next run joins them again.
        makeDatabase(f.from + "/c.db", 4, true);
        ASSERT_TRUE(QFile::rename(f.from + "/c.db-wal", f.to + "/c.db-wal"));
        EXPECT_EQ(taskdbmove::moveDatabases(f.from, f.to), (taskdbmove::Result{1, 0, 0}));
        EXPECT_EQ(rowsIn(f.to + "/c.db"), 4);
    }
    {
        // Both places: the new one wins, the old one is set aside beside itself, whole, and not moved again.
        makeDatabase(f.from + "/a.db", 7, true);
        EXPECT_EQ(taskdbmove::moveDatabases(f.from, f.to), (taskdbmove::Result{0, 1, 0}));
        EXPECT_EQ(rowsIn(f.to + "/a.db"), 3);
        const QStringList aside = QDir(f.from).entryList({"a.db.superseded-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 2) << aside.join(' ').toStdString();  // the database and its log
        const QString kept = f.from + '/' + (aside[0].endsWith("-wal") ? aside[1] : aside[0]);
        EXPECT_EQ(rowsIn(kept), 7);
        EXPECT_EQ(taskdbmove::moveDatabases(f.from, f.to), (taskdbmove::Result{}));
    }
}

}  // namespace

TEST(TaskDatabaseMove, OnOneFileSystem) {
    Folders f;
    expectMoves(f, "one file system");
}

TEST(TaskDatabaseMove, AcrossFileSystems) {
    Folders f;
    if (geteuid() != 0 || mount("tmpfs", QFile::encodeName(f.to).constData(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "a second file system needs a tmpfs mount (root)";
    expectMoves(f, "across file systems");
    umount2(QFile::encodeName(f.to).constData(), MNT_DETACH);
}

// The program's own folders: the caches' database folder empties into the data folder, and the task
// database opens there.
TEST(TaskDatabaseMove, FromTheCachesIntoTheDataFolder) {
    EXPECT_TRUE(taskdbmove::newFolder().startsWith(plat::Paths::appDataLocation() + '/'));
    EXPECT_TRUE(taskdbmove::oldFolder().startsWith(plat::Paths::cacheLocation() + '/'));
    EXPECT_EQ(QFileInfo(QVFileManager::getDatabaseCachePath("x.db")).path(), taskdbmove::oldFolder());
    EXPECT_EQ(QVFileManager::getTaskDatabasePath("x.db"), taskdbmove::newFolder() + "/x.db");
}
