#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "test_child.h"
#include "tools/QVFileManager.h"
#include "transfers/logic/QVSqliteDatabase.h"
#include "transfers/logic/QVTaskDBMannager.h"
#include "transfers/logic/QVTransportInfo.h"
#include "transfers/logic/transfers_test_util.h"

using namespace transfertest;

namespace {

QVTaskInfoPtr fileTask(QVTaskDBMannager &db, const QString &path, int64_t type = 2, int64_t status = 4) {
    auto t = std::make_shared<QVTaskInfo>();
    t->taskType = type;
    t->taskStatus = status;
    t->taskFileType = QVTransportTaskFileTypeFile;
    t->setTaskTargetPath(QStringLiteral("/target"));
    t->archiveTaskOperateInfo(entry(path), db);
    return t;
}

QList<QVFolderTaskFileEntry> entries(int n, int64_t userId = 9) {
    QList<QVFolderTaskFileEntry> out;
    for (int i = 0; i < n; ++i)
        out.append({entry(QStringLiteral("/d/f%1.bin").arg(i), static_cast<uint64_t>(i), false, userId),
                    QVNasPathInfo::sharePath(QStringLiteral("/local/d"), 0)});
    return out;
}

QStringList names(const QList<QVTaskInfoPtr> &tasks) {
    QStringList out;
    for (const auto &t : tasks) out << t->getTaskOperateInfo()->name;
    return out;
}

}  // namespace

TEST(TaskDatabase, EachAccountHasItsOwnFileAndFindsItsTasksAgain) {
    OwnDatabase own;
    const QString codeA = own.code, codeB = freshCode("B");
    const QString fileA = own.db.dbPath();
    EXPECT_EQ(QFileInfo(fileA).fileName(), QVTaskDBMannager::databaseFileName(codeA));
    EXPECT_FALSE(fileA.contains(codeA));  // the credential never names a file
    ASSERT_GT(own.db.addTaskRecord(fileTask(own.db, "/a.txt")), 0);

    own.code = codeB;
    own.db.createDatabase();
    EXPECT_NE(own.db.dbPath(), fileA);
    EXPECT_TRUE(own.db.selectAllTaskData(2, false)->isEmpty());
    ASSERT_GT(own.db.addTaskRecord(fileTask(own.db, "/b.txt")), 0);

    own.code = codeA;
    own.db.createDatabase();
    EXPECT_EQ(own.db.dbPath(), fileA);
    EXPECT_EQ(names(*own.db.selectAllTaskData(2, false)), QStringList{"a.txt"});
}

TEST(TaskDatabase, NoAccountOpensNothingAndEveryCallFails) {
    plat::LogCapture log;
    OwnDatabase own;
    own.code = "";
    own.db.createDatabase();
    EXPECT_FALSE(own.db.isOpen());
    EXPECT_EQ(own.db.addTaskRecord(fileTask(own.db, "/a")), 0);
    EXPECT_FALSE(own.db.selectAllTaskData(2, false).has_value());
    EXPECT_FALSE(QFile::exists(QVFileManager::getDatabaseCachePath(".db")));
    EXPECT_FALSE(QFile::exists(QVFileManager::getTaskDatabasePath(".db")));
    EXPECT_TRUE(log.contains("create taskDatabase failed"));
}

TEST(TaskDatabase, RowsKeepEveryFieldAndComeBackInTheirOrder) {
    OwnDatabase own;
    auto a = fileTask(own.db, "/a"), b = fileTask(own.db, "/b"), done = fileTask(own.db, "/c", 2, 5);
    b->taskErrorCode = 110202;
    b->taskProgress = 0.25;
    b->taskUserType = 2;
    done->taskFinishDate = 1'700'000'000;
    for (const auto &t : {a, b, done}) t->task_id = own.db.addTaskRecord(t);
    ASSERT_GT(a->task_id, 0);
    EXPECT_EQ(b->task_id, a->task_id + 1);
    EXPECT_EQ(own.db.selectNowMaxTaskId(), done->task_id);
    const auto waiting = *own.db.selectAllTaskData(2, false);
    EXPECT_EQ(names(waiting), (QStringList{"b", "a"}));  // newest first
    EXPECT_EQ(waiting[0]->taskErrorCode, 110202);
    EXPECT_DOUBLE_EQ(waiting[0]->taskProgress, 0.25);
    EXPECT_EQ(waiting[0]->taskUserType, 2);
    EXPECT_EQ(waiting[0]->taskTargetPath(), "/target");
    const auto finished = *own.db.selectAllTaskData(2, true);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0]->taskFinishDate, 1'700'000'000);
    EXPECT_TRUE(own.db.selectAllTaskData(1, false)->isEmpty());

    a->taskStatus = 3;
    a->taskProgress = 0.5;
    EXPECT_TRUE(own.db.updateTaskStatus(a));
    EXPECT_EQ((*own.db.selectAllTaskData(2, false))[1]->taskStatus, 3);
    EXPECT_TRUE(own.db.deleteTaskData(a));
    EXPECT_EQ(names(*own.db.selectAllTaskData(2, false)), QStringList{"b"});
}

// A taken name the user answered with Start stays answered in the stored row, whichever write stores the
// task; a file made before such answers were stored opens with its rows, none answered, and stores them.
TEST(TaskDatabase, ANameAnsweredWithStartStaysAnsweredInTheStore) {
    OwnDatabase own;
    auto answered = fileTask(own.db, "/answered"), plain = fileTask(own.db, "/plain");
    answered->isHaveRenameTask = true;
    for (const auto &t : {answered, plain}) t->task_id = own.db.addTaskRecord(t);
    const auto isAnswered = [&](int64_t id) {
        const QList<QVTaskInfoPtr> tasks =
            own.db.selectAllTaskData(2, false).value_or(QList<QVTaskInfoPtr>{});
        for (const QVTaskInfoPtr &t : tasks)
            if (t->task_id == id) return t->isHaveRenameTask;
        ADD_FAILURE() << "no task " << id;
        return false;
    };
    EXPECT_TRUE(isAnswered(answered->task_id));
    EXPECT_FALSE(isAnswered(plain->task_id));
    plain->isHaveRenameTask = true;
    EXPECT_TRUE(own.db.updateTaskRecord(plain));
    EXPECT_TRUE(isAnswered(plain->task_id));
    plain->isHaveRenameTask = false;  // renamed: the next run checks its new name as any
    EXPECT_TRUE(own.db.updateTaskStatus(plain));
    EXPECT_FALSE(isAnswered(plain->task_id));
    // Many at once, as a request stores them.
    auto many = fileTask(own.db, "/many");
    many->isHaveRenameTask = true;
    const auto stored = own.db.addTaskRecords({many});
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(isAnswered(stored[0]->task_id));

    // A file of the earlier table, without the column.
    const QString code = own.code;
    const QString path = own.db.dbPath();
    own.code = QStringLiteral("elsewhere");
    own.db.createDatabase();
    ASSERT_TRUE(own.db.lane().drain(10000));
    {
        QVSqliteDatabase d(path);
        ASSERT_TRUE(d.open());
        ASSERT_TRUE(d.executeUpdate(QStringLiteral("drop table taskTable")));
        ASSERT_TRUE(d.executeUpdate(QStringLiteral(
            "create table taskTable(task_id integer primary key autoincrement, serializationData blob, "
            "taskFileType integer, taskTargetPath text, taskUserType integer, taskType integer,  taskStatus "
            "integer, taskErrorCode integer, taskProgress real, taskFinishDate integer)")));
        ASSERT_TRUE(d.executeUpdate(
            QStringLiteral(
                "insert into taskTable (serializationData, taskFileType, taskTargetPath, taskUserType, "
                "taskType, taskStatus, taskErrorCode, taskProgress, taskFinishDate) values "
                "(?,?,?,?,?,?,?,?,?)"),
            {answered->serializationData, 2, QStringLiteral("/target"), 2, 2, 4, 0, 0.0, 0}));
        d.close();
    }
    own.code = code;
    own.db.createDatabase();
    ASSERT_TRUE(own.db.isOpen());
    const auto old = *own.db.selectAllTaskData(2, false);
    ASSERT_EQ(old.size(), 1);
    EXPECT_EQ(names(old), QStringList{"answered"});
    EXPECT_FALSE(old[0]->isHaveRenameTask);
    old[0]->isHaveRenameTask = true;
    EXPECT_TRUE(own.db.updateTaskRecord(old[0]));
    EXPECT_TRUE(isAnswered(old[0]->task_id));
}

// A download's folder disk, taken when it is queued, is in its row from the insert (one at a time or many),
// and a row stored without one reads none (its first run takes it).
TEST(TaskDatabase, ADownloadsFolderDiskIsStoredWithItsInsert) {
    OwnDatabase own;
    const QString disk = QStringLiteral("/media/me/STICK\nvfat\nuuid:1234-ABCD");
    auto one = fileTask(own.db, "/one"), many = fileTask(own.db, "/many"), none = fileTask(own.db, "/none");
    one->taskFolderDisk = many->taskFolderDisk = disk;
    one->task_id = own.db.addTaskRecord(one);
    ASSERT_GT(one->task_id, 0);
    ASSERT_EQ(own.db.addTaskRecords({many, none}).size(), 2);
    QHash<QString, QString> stored;
    const QList<QVTaskInfoPtr> rows = own.db.selectAllTaskData(2, false).value_or(QList<QVTaskInfoPtr>{});
    for (const QVTaskInfoPtr &t : rows) stored.insert(t->getTaskOperateInfo()->name, t->taskFolderDisk);
    EXPECT_EQ(stored.value("one"), disk);
    EXPECT_EQ(stored.value("many"), disk);
    EXPECT_TRUE(stored.contains("none"));
    EXPECT_EQ(stored.value("none"), QString());
}

TEST(TaskDatabase, StatusClassesOfTheBatchUpdateAndTheListDelete) {
    struct Case {
        const char *what;
        std::function<bool(QVTaskDBMannager &)> op;
        QList<int64_t> left;  // statuses of the download rows afterwards, by insertion order
    } cases[] = {
        {"to 4, name clashes kept",
         [](QVTaskDBMannager &d) { return d.updateTaskToStatus(4, false, 2); },
         {1, 4, 4, 5, 4, 7}},
        {"to 3, name clashes too",
         [](QVTaskDBMannager &d) { return d.updateTaskToStatus(3, true, 2); },
         {1, 3, 3, 5, 3, 3}},
        {"delete finished", [](QVTaskDBMannager &d) { return d.deleteTaskList(2, 5); }, {1, 2, 3, 6, 7}},
        {"delete name clashes", [](QVTaskDBMannager &d) { return d.deleteTaskList(2, 7); }, {1, 2, 3, 5, 6}},
        {"delete unfinished", [](QVTaskDBMannager &d) { return d.deleteTaskList(2, 1); }, {5}},
    };
    for (const Case &c : cases) {
        OwnDatabase own;
        own.code = QStringLiteral("classes-%1").arg(c.what);
        own.db.createDatabase();
        for (int64_t s : {1, 2, 3, 5, 6, 7})
            own.db.addTaskRecord(fileTask(own.db, QString("/d%1").arg(s), 2, s));
        const auto upload = fileTask(own.db, "/up", 1, 4);
        own.db.addTaskRecord(upload);
        EXPECT_TRUE(c.op(own.db)) << c.what;
        QList<int64_t> left;
        auto rows = *own.db.selectAllTaskData(2, false);
        rows.append(*own.db.selectAllTaskData(2, true));
        std::sort(rows.begin(), rows.end(), [](auto &x, auto &y) { return x->task_id < y->task_id; });
        for (const auto &t : rows) left << t->taskStatus;
        EXPECT_EQ(left, c.left) << c.what;
        EXPECT_EQ((*own.db.selectAllTaskData(1, false))[0]->taskStatus, 4) << c.what;  // the other direction
    }
}

TEST(TaskDatabase, FolderRowsReplacedAtOnceAndReadBackAsStored) {
    OwnDatabase own;
    const auto stored = entries(2500);
    EXPECT_TRUE(own.db.addTaskFolderInfoData(7, stored));
    EXPECT_TRUE(own.db.addTaskFolderInfoData(8, entries(3)));
    const auto back = *own.db.selectFolderFileInfoList(7);
    ASSERT_EQ(back.size(), 2500);
    for (int i : {0, 1234, 2499}) {
        EXPECT_EQ(back[i].fileInfo->userId, 9);
        EXPECT_EQ(back[i].fileInfo->cacheName(), stored[i].fileInfo->cacheName());
        EXPECT_EQ(back[i].toPathInfo->operatePath, "/local/d");
    }
    // A cache name that matches nothing deletes nothing and succeeds.
    EXPECT_TRUE(own.db.deleteSingleTaskFolderFileInfoData(7, "no-such-name"));
    EXPECT_EQ(own.db.selectFolderFileInfoList(7)->size(), 2500);
    EXPECT_TRUE(own.db.deleteSingleTaskFolderFileInfoData(7, stored[0].fileInfo->cacheName()));
    EXPECT_EQ(own.db.selectFolderFileInfoList(7)->size(), 2499);

    QList<QVFolderTaskFileEntry> failed{stored[5]};
    failed[0].errorCode = 110202;
    EXPECT_TRUE(own.db.updateTaskFolderFileInfoDatas(7, failed));
    const auto errors = *own.db.selectFolderErrorFileInfoList(7);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].errorCode, 110202);
    EXPECT_TRUE(errors[0].hasError);
    // What a row read after a restart shows of them: the count, the shared code and the lone file's name.
    EXPECT_EQ(own.db.countFolderErrors(7), 1);
    EXPECT_EQ(own.db.commonFolderErrorCode(7), 110202);
    EXPECT_EQ(own.db.firstFolderErrorPaths(7, 3), QStringList{stored[5].fileInfo->path});
    EXPECT_EQ(own.db.firstFolderErrorPaths(8, 3), QStringList{});

    // An empty list deletes the rows and answers false; the other task keeps its rows.
    EXPECT_FALSE(own.db.addTaskFolderInfoData(7, QList<QVFolderTaskFileEntry>{}));
    EXPECT_TRUE(own.db.selectFolderFileInfoList(7)->isEmpty());
    EXPECT_FALSE(own.db.addTaskFolderInfoData(8, std::nullopt));
    EXPECT_TRUE(own.db.selectFolderFileInfoList(8)->isEmpty());
}

TEST(TaskDatabase, ForeignOrCutFileIsKeptAsideAndAFreshOneStarts) {
    struct Case {
        const char *what;
        std::function<QByteArray(const QByteArray &valid)> content;
    } cases[] = {
        {"foreign",
         [](const QByteArray &) {
             return QByteArray("these are my holiday notes, not a database\n").repeated(200);
         }},
        {"cut", [](const QByteArray &valid) { return valid.left(valid.size() / 2 + 100); }},
    };
    for (const Case &c : cases) {
        OwnDatabase own;
        own.code = QStringLiteral("damaged-%1").arg(c.what);
        own.db.createDatabase();
        for (int i = 0; i < 40; ++i)
            own.db.addTaskRecord(fileTask(own.db, QString("/file-%1-%2").arg(i).arg(QString(200, 'x'))));
        own.db.addTaskFolderInfoData(1, entries(300));
        const QString path = own.db.dbPath();
        own.code = "elsewhere";
        own.db.createDatabase();                  // closes the file on its lane
        ASSERT_TRUE(own.db.lane().drain(10000));  // closed: the file holds every commit
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bad = c.content(f.readAll());
        f.close();
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bad);
        f.close();

        plat::LogCapture log;
        own.code = QStringLiteral("damaged-%1").arg(c.what);
        own.db.createDatabase();
        ASSERT_TRUE(own.db.isOpen()) << c.what;
        EXPECT_TRUE(own.db.selectAllTaskData(2, false)->isEmpty()) << c.what;
        EXPECT_GT(own.db.addTaskRecord(fileTask(own.db, "/new")), 0) << c.what;
        const QStringList aside =
            QDir(QFileInfo(path).path()).entryList({QFileInfo(path).fileName() + ".unreadable-*"});
        ASSERT_EQ(aside.size(), 1) << c.what;
        QFile kept(QFileInfo(path).path() + "/" + aside[0]);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bad) << c.what;  // nothing lost
        EXPECT_TRUE(log.contains("cannot be read")) << c.what;
        EXPECT_TRUE(log.contains(aside[0])) << c.what;
    }
}

// An emptied file whose write-ahead log is still beside it: both are kept aside as they were (SQLite, opening
// an empty file, would delete the log), and a fresh file takes the name and tasks.
TEST(TaskDatabase, AnEmptiedFileIsKeptAsideWithItsLog) {
    OwnDatabase own;
    const QString code = own.code;
    const QString path = own.db.dbPath();
    own.code = freshCode("elsewhere");
    own.db.createDatabase();
    ASSERT_TRUE(own.db.lane().drain(10000));  // closed
    const QByteArray log = QByteArray("a log that outlived its file ").repeated(100);
    for (const auto &[name, bytes] : {std::pair{path, QByteArray()}, std::pair{path + "-wal", log}}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    own.code = code;
    own.db.createDatabase();
    const QString kept = own.db.takeKeptAside();
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(QFileInfo(kept).size(), 0);
    QFile keptLog(kept + "-wal");
    ASSERT_TRUE(keptLog.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptLog.readAll(), log);
    ASSERT_TRUE(own.db.isOpen());
    EXPECT_EQ(own.db.dbPath(), path);
    EXPECT_GT(own.db.addTaskRecord(fileTask(own.db, "/new")), 0);
    EXPECT_EQ(own.db.selectAllTaskData(2, false)->size(), 1);
}

// A status write on the main thread hands itself to the lane and returns while the lane holds the file in
// a large folder store; the writes of one task land in the order given.
TEST(TaskDatabase, AStatusWriteOnMainReturnsWhileTheLaneHoldsALargeStore) {
    OwnDatabase own;
    const QVTaskInfoPtr task = fileTask(own.db, "/status");
    ASSERT_GT(task->task_id = own.db.addTaskRecord(task), 0);
    std::promise<void> entered, open;
    std::shared_future<void> gate = open.get_future().share();
    std::atomic<bool> opened{false};
    own.db.lane().post([&, gate] {
        own.db.inTransaction([&] {  // on the lane: the store's transaction holds the connection
            own.db.addTaskFolderInfoData(task->task_id, entries(5000));
            entered.set_value();
            gate.wait();
            return true;
        });
    });
    entered.get_future().wait();
    // Only a main thread stuck behind the store would let the guard open the gate.
    std::promise<void> returnedSignal;
    std::future<void> returnedSeen = returnedSignal.get_future();
    std::thread guard([&] {
        const bool returned = returnedSeen.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!returned && !opened.exchange(true)) open.set_value();
    });
    ASSERT_TRUE(plat::isMainThread());
    task->taskStatus = 2;
    task->taskProgress = 0.5;
    const bool first = own.db.updateTaskStatus(task);
    task->taskStatus = 6;
    task->taskErrorCode = 3;
    const bool second = own.db.updateTaskStatus(task);
    task->taskProgress = 0.75;  // after the hand-over: not in the row
    returnedSignal.set_value();
    const bool openedByGuard = opened.exchange(true);
    if (!openedByGuard) open.set_value();
    guard.join();
    EXPECT_FALSE(openedByGuard) << "the main thread waited for the lane";
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    ASSERT_TRUE(own.db.lane().drain(10000));
    const auto stored = *own.db.selectAllTaskData(2, false);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0]->taskStatus, 6);
    EXPECT_EQ(stored[0]->taskErrorCode, 3);
    EXPECT_DOUBLE_EQ(stored[0]->taskProgress, 0.5);
    EXPECT_EQ(own.db.selectFolderFileInfoList(task->task_id)->size(), 5000);
}

// A commit that fills the write-ahead log past its mark does not copy it back into the file itself: the
// copy runs on a worker after the work that wrote (on a connection of its own, so the lane goes on), and
// nothing committed is lost meanwhile.
TEST(TaskDatabase, ALargeCommitLeavesTheLogsCopyBackToAWorkerAfterIt) {
    OwnDatabase own;
    const QVTaskInfoPtr task = fileTask(own.db, "/folder");
    ASSERT_GT(task->task_id = own.db.addTaskRecord(task), 0);
    const QString path = own.db.dbPath();
    ASSERT_TRUE(own.db.lane().drain(10000));
    const qint64 fileBefore = QFileInfo(path).size();
    std::promise<qint64> afterCommit;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    own.db.lane().post([&, released] {
        own.db.addTaskFolderInfoData(task->task_id, entries(60000));  // one transaction, ~1,500 pages
        afterCommit.set_value(QFileInfo(path + "-wal").size());
        released.wait();  // the lane stays held while the copy is looked for
    });
    const qint64 logAtCommit = afterCommit.get_future().get();
    EXPECT_GT(logAtCommit, 1000 * 4096);  // past the mark (a thousand pages)
    // The copy into the file comes while the lane is still held: it runs on a worker, not on the lane (how
    // soon after the commit depends on the machine, so only that it comes is asked).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (QFileInfo(path).size() <= fileBefore + logAtCommit / 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GT(QFileInfo(path).size(), fileBefore + logAtCommit / 2) << "no copy beside the held lane";
    release.set_value();
    EXPECT_EQ(own.db.selectFolderFileInfoList(task->task_id)->size(), 60000);
}

// The writer of the killed-process test (runs only as that test's child).
TEST(TaskDatabaseChild, WritesThenDiesInsideATransaction) {
    const QStringList job = qEnvironmentVariable("QV_TASKDB_CHILD").split('|');  // code|folder
    if (job.size() != 2) GTEST_SKIP() << "the child of TaskDatabase.KilledWriterLosesOnlyItsOpenTransaction";
    plat::Log::setEnabled(false);
    QVTaskDBMannager db([code = job[0]] { return code; }, job[1]);
    QVTransportInfo list(&db);
    QList<QVTaskInfoPtr> committed;
    for (int i = 0; i < 20; ++i) committed << fileTask(db, QString("/kept-%1").arg(i));
    list.insertNewTasks(committed);
    db.inTransaction([&] {
        for (int i = 0; i < 500; ++i) db.addTaskRecord(fileTask(db, QString("/open-%1").arg(i)));
        db.addTaskFolderInfoData(committed[0]->task_id, entries(2000));
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) pause();  // killed here, inside the transaction
        return true;
    });
}

TEST(TaskDatabase, KilledWriterLosesOnlyItsOpenTransaction) {
    const QString code = freshCode(), folder = QVFileManager::getDatabaseCachePath("killed");
    QDir().mkpath(folder);
    {
        qputenv("QV_TASKDB_CHILD", (code + '|' + folder).toUtf8());
        fwtest::ChildProcess child;
        const bool started =
            child.start(QFileInfo("/proc/self/exe").canonicalFilePath(),
                        {"--gtest_filter=TaskDatabaseChild.WritesThenDiesInsideATransaction"});
        qunsetenv("QV_TASKDB_CHILD");
        ASSERT_TRUE(started);
        QByteArray line = "started";
        while (!line.isEmpty() && line != "ready")
            line = child.readLine(60000).trimmed();  // each line: progress
        ASSERT_EQ(line, "ready");
    }  // the child is killed (SIGKILL) and reaped here, its transaction open

    QVTaskDBMannager db([code] { return code; }, folder);
    ASSERT_TRUE(db.isOpen());
    const auto tasks = *db.selectAllTaskData(2, false);
    ASSERT_EQ(tasks.size(), 20);
    for (const auto &t : tasks) EXPECT_TRUE(t->getTaskOperateInfo(db)->name.startsWith("kept-"));
    EXPECT_TRUE(db.selectFolderFileInfoList(tasks.last()->task_id)->isEmpty());
    EXPECT_GT(db.addTaskRecord(fileTask(db, "/after")), 0);
}

TEST(TaskDatabase, BusyFileIsNeverTakenForADamagedOne) {
    OwnDatabase own;
    ASSERT_GT(own.db.addTaskRecord(fileTask(own.db, "/kept")), 0);
    const QString path = own.db.dbPath();
    own.code = freshCode("elsewhere");
    own.db.createDatabase();
    // Another writer holds the file's exclusive lock past the busy wait.
    QVSqliteDatabase other(path);
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.executeUpdate("PRAGMA locking_mode = EXCLUSIVE"));
    ASSERT_TRUE(other.executeUpdate("BEGIN EXCLUSIVE"));
    QVSqliteDatabase busy(path, 0);
    QString error;
    EXPECT_FALSE(busy.open(&error));
    EXPECT_FALSE(busy.isDamaged()) << error.toStdString();
    other.executeUpdate("COMMIT");
    other.close();
    // The file was left where it was, tasks intact.
    EXPECT_TRUE(
        QDir(QFileInfo(path).path()).entryList({QFileInfo(path).fileName() + ".unreadable-*"}).isEmpty());
    QVSqliteDatabase again(path);
    ASSERT_TRUE(again.open());
    EXPECT_EQ(again.intForQuery("select count(*) from taskTable"), 1);
}
