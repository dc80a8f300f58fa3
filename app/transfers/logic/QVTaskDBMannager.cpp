#include "transfers/logic/QVTaskDBMannager.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "session/QVSingletonData.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVTaskDatabaseMove.h"

#define QVT_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)
#define QVT_LOG_ERROR(msg) PLAT_LOG(::plat::LogLevel::Error, "QV_APP", msg)

namespace {

const QString kCreateTaskTable = QStringLiteral(
    "create table if not exists taskTable(task_id integer primary key autoincrement, serializationData blob, "
    "taskFileType integer, taskTargetPath text, taskUserType integer, taskType integer,  taskStatus integer, "
    "taskErrorCode integer, taskProgress real, taskFinishDate integer, taskNameAnswered integer default 0)");
const QString kCreateFolderFileTable = QStringLiteral(
    "create table if not exists taskFolderFileTable(task_file_id integer primary key autoincrement, task_id "
    "integer, file_userId integer, file_name text, file_path text, file_size integer, file_date integer, "
    "file_cacheName text, file_task_status integer, file_task_alreadySize integer, file_task_errorCode "
    "integer, target_path text, target_bucketId integer)");
// What a delete could not remove from a download's folder (its disk failed or was away): a file's side
// files (and the claim of its name), with the size of the device file and the identity of the folder's disk
// (QVFolderDisk; empty: not known), removed once the disk answers again.
const QString kCreateLeftFileTable = QStringLiteral(
    "create table if not exists leftFileTable(left_id integer primary key autoincrement, folder text, name "
    "text, size integer, disk text)");
const QString kCreateSearchTable = QStringLiteral(
    "create table if not exists searchTable(search_id integer primary key autoincrement, search_key text, "
    "search_type integer, search_date integer, search_count integer, search_mode integer)");

// The columns the task table gained after it was first made. An older file gets each one, its rows taking the
// column's default: such a file stays readable, and an older program reads and writes the table as before.
struct AddedColumn {
    const char *name;
    const char *declaration;  // its type and default
    const char *stores;       // what cannot be stored without it, for the log
    const char *failure;      // the log line of a failed add on a new file
};
constexpr AddedColumn kAddedTaskColumns[] = {
    // The user's answer to a taken name (started again under a new name): 0 for the rows it holds.
    {"taskNameAnswered", "integer default 0", "the answered names", "add the answered name column failed"},
    // The disk of a download's folder: empty for the rows it holds (stored before a download took its disk
    // when queued: theirs is taken at their next run).
    {"taskFolderDisk", "text default ''", "the folders' disks", "add the folder disk column failed"},
};

bool addTaskColumn(QVSqliteDatabase &d, const AddedColumn &column) {
    const std::optional<QList<QVSqliteDatabase::Row>> columns =
        d.executeQuery(QStringLiteral("pragma table_info(taskTable)"));
    if (!columns) return false;
    for (const QVSqliteDatabase::Row &c : *columns)
        if (c.value(QStringLiteral("name")).toString() == QLatin1String(column.name)) return true;
    return d.executeUpdate(QStringLiteral("alter table taskTable add column %1 %2")
                               .arg(QLatin1String(column.name), QLatin1String(column.declaration)));
}

// Whether an open task database has its task table (one cut short of its schema or another program's
// database has none); nullopt when the schema cannot be read now (busy). The other tables are made where
// missing.
std::optional<bool> hasTaskTable(QVSqliteDatabase &d) {
    const std::optional<QList<QVSqliteDatabase::Row>> rows = d.executeQuery(QStringLiteral(
        "select count(*) as n from sqlite_master where type = 'table' and name = 'taskTable'"));
    if (!rows || rows->isEmpty()) return std::nullopt;
    return rows->first().value(QStringLiteral("n")).toLongLong() > 0;
}

// Renames `from` to `to` where nothing stands; false with the system's reason in `error`.
bool renameNoReplace(const QString &from, const QString &to, QString *error) {
    if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                    QFile::encodeName(to).constData(), RENAME_NOREPLACE) == 0)
        return true;
    const int err = errno;
    // A file system without the flag: Qt's own way, which never replaces either.
    if ((err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) && QDir().rename(from, to)) return true;
    if (error) *error = QVPrivateTools::localFaultReason(err);
    return false;
}

// Moves what stands at `path` (a file with its write-ahead log, or a folder) beside it under a new name;
// the new name, or empty (the system's reason in `error`) when it could not be moved.
QString keepAside(const QString &path, QString *error) {
    const QString aside =
        path + QStringLiteral(".unreadable-") + QDateTime::currentDateTimeUtc().toString("yyyyMMddHHmmsszzz");
    // Its write-ahead log goes with it: left here, it would be replayed into the fresh file.
    for (const char *side : {"-wal", "-shm"})
        if (QFileInfo::exists(path + QLatin1String(side)))
            QDir().rename(path + QLatin1String(side), aside + QLatin1String(side));
    return renameNoReplace(path, aside, error) ? aside : QString();
}

// Why the task database at `path` cannot be used, in the system's words: the rights of the file, then of
// its folder (for the journal and log beside it), as the user can put them right; else what `d` was told.
QString refusalOf(const QString &path, const QVSqliteDatabase &d) {
    const QByteArray file = QFile::encodeName(path);
    if (::faccessat(AT_FDCWD, file.constData(), R_OK | W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return QVPrivateTools::localFaultReason(errno);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return QVPrivateTools::localFaultReason(errno);
    return d.lastReason();
}

// Whether the open file takes writes: a file without write rights, or one in a folder that takes no new
// files (its journal), opens and reads, and would fail only at the first task stored. The one write is the
// header's version field, set to what it holds.
bool takesWrites(QVSqliteDatabase &d) {
    const int64_t version = d.intForQuery(QStringLiteral("PRAGMA user_version"));
    return d.executeUpdate(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

// A new task database at `path` (where nothing stands), its tables made under a name of its own and synced
// before it takes `path`: a file at `path` is never an empty one this program was about to fill, so an
// empty one found there has lost its content.
bool createFresh(const QString &path, QString *error) {
    // A journal or log left without its database (a file removed by hand) would be played into the new
    // one: kept beside under a name of its own.
    const QString stamp = QDateTime::currentDateTimeUtc().toString("yyyyMMddHHmmsszzz");
    for (const char *side : {"-journal", "-wal", "-shm"})
        if (QFileInfo::exists(path + QLatin1String(side))) {
            QVT_LOG_ERROR(QStringLiteral("task database %1: %2 without its file, set aside").arg(path, side));
            QDir().rename(path + QLatin1String(side), path + QStringLiteral(".orphan-") + stamp + side);
        }
    const QString building = path + QStringLiteral(".new");
    for (const char *side : {"", "-journal", "-wal", "-shm"}) QFile::remove(building + QLatin1String(side));
    bool made = false;
    if (error) error->clear();
    // Made here first, empty: where the folder takes no new file the system says why (SQLite's own try
    // ends with the errno of its read-only fallback, a missing file).
    const int fd = ::open(QFile::encodeName(building).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = QVPrivateTools::localFaultReason(errno);
        return false;
    }
    ::close(fd);
    {
        QVSqliteDatabase d(building);
        // The rollback journal (the file's default) and its full sync: the tables are on the disk at COMMIT.
        made = d.open() && d.executeUpdate(QStringLiteral("PRAGMA synchronous = FULL"));
        made = made && d.inTransaction([&] {
            return d.executeUpdate(kCreateTaskTable) && d.executeUpdate(kCreateFolderFileTable) &&
                   d.executeUpdate(kCreateSearchTable);
        });
        if (!made && error) *error = d.lastReason();
        d.close();
    }
    if (made && renameNoReplace(building, path, error)) return true;
    QFile::remove(building);
    return false;
}

QVariantList rowValues(const QVTaskInfoPtr &t) {
    return {t->serializationData.isNull() ? QByteArray("") : t->serializationData,
            static_cast<qint64>(t->taskFileType),
            t->taskTargetPath(),
            static_cast<qint64>(t->taskUserType),
            static_cast<qint64>(t->taskType),
            static_cast<qint64>(t->taskStatus),
            static_cast<qint64>(t->taskErrorCode),
            t->taskProgress,
            static_cast<qint64>(t->taskFinishDate),
            static_cast<qint64>(t->isHaveRenameTask ? 1 : 0),
            t->taskFolderDisk};
}

// The status classes of deleteTaskList: 5 finished, 7 name exists, anything else every unfinished task.
QString statusClause(int64_t status) {
    if (status == 5) return QStringLiteral("taskStatus = 5");
    if (status == 7) return QStringLiteral("taskStatus == 7");
    return QStringLiteral("taskStatus != 5");
}

}  // namespace

namespace {
std::function<void()> g_mainWaitHook;
}  // namespace

void QVTaskDBMannager::setMainWaitHookForTests(std::function<void()> hook) {
    g_mainWaitHook = std::move(hook);
}

QVTaskDBMannager &QVTaskDBMannager::shareTaskDBInstance() {
    // Opens nothing by itself: the queue's lane opens the signed-in account's file (useAccount).
    static auto *const s = new QVTaskDBMannager(nullptr);  // never destroyed
    return *s;
}

QVTaskDBMannager::QVTaskDBMannager(std::function<QString()> currentCode, QString folder)
    : m_currentCode(std::move(currentCode)), m_folder(std::move(folder)) {
    createDatabase();
}

QVTaskDBMannager::~QVTaskDBMannager() {
    // A file someone still holds asks this manager for no more checkpoints.
    if (const std::shared_ptr<QVSqliteDatabase> d = db()) d->deferCheckpoints({});
}

QString QVTaskDBMannager::accountDigest(const QString &authorizationCode) {
    if (authorizationCode.isEmpty()) return {};
    const QByteArray digest =
        QCryptographicHash::hash(authorizationCode.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(32));
}

QString QVTaskDBMannager::databaseFileName(const QString &authorizationCode) {
    const QString digest = accountDigest(authorizationCode);
    return digest.isEmpty() ? QString() : digest + QStringLiteral(".db");
}

void QVTaskDBMannager::useAccount(const QString &code) {
    {
        std::lock_guard lock(m_mu);
        if (m_code && *m_code == code && (m_db || code.isEmpty())) return;
    }
    openFor(code);
}

void QVTaskDBMannager::createDatabase() {
    openFor(m_currentCode ? m_currentCode() : QString());
}

void QVTaskDBMannager::openFor(const QString &code) {
    const QString name = databaseFileName(code);
    const bool first = [&] {
        std::lock_guard lock(m_mu);
        return !m_code.has_value();
    }();
    std::shared_ptr<QVSqliteDatabase> old;
    {
        std::lock_guard lock(m_mu);
        m_code = code;
        old = std::exchange(m_db, nullptr);
        m_dbPath.clear();
        m_fault = {};
    }
    // The connections are opened and closed outside m_mu: a transaction holds its connection's lock and
    // then asks for m_mu. The old file is closed on the lane, after the writes already given to it.
    if (old) m_lane.post([old] { old->close(); });
    if (name.isEmpty()) {
        // No account: nothing is opened, so no file is named ".db" and every operation fails.
        if (!first || m_currentCode)
            QVT_LOG_ERROR(QStringLiteral("create taskDatabase failed: no account signed in"));
        return;
    }
    QString path = m_folder.isEmpty() ? QVFileManager::getTaskDatabasePath(name) : m_folder + '/' + name;
    if (m_folder.isEmpty()) {
        taskdbmove::moveFromCachesOnce();  // a no-op after the program's start did it
        // A database that could not be moved is used where it is rather than hidden behind a new one.
        const QString old = taskdbmove::oldFolder() + '/' + name;
        if (!QFile::exists(path) && QFile::exists(old)) {
            QVT_LOG_ERROR(
                QStringLiteral("task database %1 stays in the caches: it could not be moved").arg(name));
            path = old;
        }
    }
    // A file that cannot be used now (no rights, a read-only folder or disk, busy) is left as it is and
    // nothing is stored: why is kept for the user, who is told once, and for every request that cannot be
    // stored.
    const auto refuse = [&](const QString &reason) {
        std::lock_guard lock(m_mu);
        m_fault = {path, reason};
    };
    // What stands at the path: nothing (a new account: a fresh file, silently), the account's file, or one
    // whose content is lost (a folder in its place, a file that is not a database or fails its check, one
    // without the task table: emptied or cut). A lost one is kept beside, untouched, a fresh file is
    // started and the user is told, once: the queue it held is gone from the list, not from the disk.
    QString error;
    bool lost = false;
    std::shared_ptr<QVSqliteDatabase> db;
    const QFileInfo found(path);
    if (found.exists() && !found.isFile()) {
        lost = true;
        error = QStringLiteral("not a file");
    } else if (found.exists() && found.size() == 0) {
        // Emptied. Not opened: SQLite would delete a write-ahead log beside an empty file, and the log goes
        // aside with it instead.
        lost = true;
        error = QStringLiteral("an empty file");
    } else if (found.exists()) {
        db = std::make_shared<QVSqliteDatabase>(path);
        if (!db->open(&error)) {
            if (!db->isDamaged()) {  // busy, no room, no rights: the file stays as it is, nothing is stored
                QVT_LOG_ERROR(QStringLiteral("task database %1 cannot be opened (%2)").arg(path, error));
                refuse(refusalOf(path, *db));
                return;
            }
            lost = true;
            db.reset();
        } else if (const std::optional<bool> has = hasTaskTable(*db); !has) {
            QVT_LOG_ERROR(
                QStringLiteral("task database %1 cannot be opened (%2)").arg(path, db->lastError()));
            refuse(refusalOf(path, *db));
            return;
        } else if (!*has) {
            // A file cut short of its schema, or another program's database: no queue. The program never
            // leaves one of its own like this (a new file gets its tables before it takes the name).
            lost = true;
            error = QStringLiteral("no task table");
            db->close();
            db.reset();
        }
    }
    if (lost) {
        QString why;
        const QString aside = keepAside(path, &why);
        if (aside.isEmpty()) {
            QVT_LOG_ERROR(
                QStringLiteral("task database %1 cannot be read (%2) nor set aside (%3); no tasks are stored")
                    .arg(path, error, why));
            refuse(why);
            return;
        }
        QVT_LOG_ERROR(QStringLiteral("task database %1 cannot be read (%2); kept as %3, a new one is started")
                          .arg(path, error, aside));
        std::lock_guard lock(m_mu);
        m_keptAside = aside;  // the user is told, once
    }
    if (!db) {
        if (!createFresh(path, &error)) {
            QVT_LOG_ERROR(QStringLiteral("create taskDatabase failed: %1").arg(error));
            refuse(error);
            return;
        }
        db = std::make_shared<QVSqliteDatabase>(path);
        if (!db->open(&error)) {
            QVT_LOG_ERROR(QStringLiteral("create taskDatabase failed: %1").arg(error));
            refuse(refusalOf(path, *db));
            return;
        }
    }
    // Write-ahead log, synced at checkpoints only: a commit costs no disk flush on the thread that makes
    // it, and a killed process loses nothing it committed (only a power cut can cost the last commits).
    if (!db->executeUpdate(QStringLiteral("PRAGMA journal_mode = WAL")) ||
        !db->executeUpdate(QStringLiteral("PRAGMA synchronous = NORMAL")))
        QVT_LOG_ERROR(QStringLiteral("task database %1 keeps its rollback journal").arg(path));
    // The log goes back into the file after the work that filled it, on a worker: a request of thousands
    // of tasks is answered without waiting for the copy and its flushes, and the lane's next work does not
    // wait for them either.
    db->deferCheckpoints([weak = std::weak_ptr<QVSqliteDatabase>(db)] {
        plat::WorkPool::global().async([weak] {
            if (const auto d = weak.lock()) d->checkpoint();
        });
    });
    const std::pair<const QString *, const char *> tables[] = {
        {&kCreateTaskTable, "create task table failed"},
        {&kCreateFolderFileTable, "create task folder file table failed"},
        {&kCreateSearchTable, "create search table failed"},
        {&kCreateLeftFileTable, "create left file table failed"}};
    for (const auto &[sql, failure] : tables)
        if (!db->executeUpdate(*sql)) QVT_LOG_ERROR(QString::fromLatin1(failure));
    for (const AddedColumn &column : kAddedTaskColumns)
        if (!addTaskColumn(*db, column))
            QVT_LOG_ERROR(QStringLiteral("task database %1: %2 cannot be stored (%3)")
                              .arg(path, QLatin1String(column.stores), db->lastError()));
    if (!takesWrites(*db)) {
        QVT_LOG_ERROR(QStringLiteral("task database %1 cannot be written (%2); no tasks are stored")
                          .arg(path, db->lastError()));
        refuse(refusalOf(path, *db));
        db->deferCheckpoints({});
        db->close();
        return;
    }
    std::lock_guard lock(m_mu);
    m_dbPath = path;
    m_db = db;
    m_faultTold = {};  // a fault that comes again is told again
}

bool QVTaskDBMannager::createTaskTable() {
    bool made = false;
    onLane([&](const std::shared_ptr<QVSqliteDatabase> &d) {
        if (d) made = createTables(*d);
    });
    return made;
}

bool QVTaskDBMannager::createTables(QVSqliteDatabase &d0) {
    QVSqliteDatabase *const d = &d0;
    const bool a = d->executeUpdate(kCreateTaskTable), b = d->executeUpdate(kCreateFolderFileTable);
    const bool c = d->executeUpdate(kCreateSearchTable) && d->executeUpdate(kCreateLeftFileTable);
    if (a)
        for (const AddedColumn &column : kAddedTaskColumns)
            if (!addTaskColumn(*d, column)) QVT_LOG_ERROR(QString::fromLatin1(column.failure));
    if (!a) QVT_LOG_ERROR(QStringLiteral("create task table failed"));
    if (!b) QVT_LOG_ERROR(QStringLiteral("create task folder file table failed"));
    if (!c) QVT_LOG_ERROR(QStringLiteral("create search table failed"));
    return c;
}

QString QVTaskDBMannager::dbPath() const {
    std::lock_guard lock(m_mu);
    return m_dbPath;
}

QString QVTaskDBMannager::takeKeptAside() {
    std::lock_guard lock(m_mu);
    return std::exchange(m_keptAside, QString());
}

QVTaskDBMannager::OpenFault QVTaskDBMannager::openFault() const {
    std::lock_guard lock(m_mu);
    return m_fault;
}

QVTaskDBMannager::OpenFault QVTaskDBMannager::takeOpenFaultNotice() {
    std::lock_guard lock(m_mu);
    if (m_fault.isNull() || m_fault == m_faultTold) return {};
    m_faultTold = m_fault;
    return m_fault;
}

bool QVTaskDBMannager::isOpen() const {
    return db() != nullptr;
}

std::shared_ptr<QVSqliteDatabase> QVTaskDBMannager::db() const {
    std::lock_guard lock(m_mu);
    return m_db;
}

bool QVTaskDBMannager::write(std::function<void(QVSqliteDatabase &)> body) {
    const auto d = db();
    if (!d) return false;
    if (m_lane.isCurrent())
        body(*d);
    else
        m_lane.post([d, body = std::move(body)] { body(*d); });
    return true;
}

void QVTaskDBMannager::onLane(const std::function<void(const std::shared_ptr<QVSqliteDatabase> &)> &body) {
    // The file is taken when the job runs: what was given before it has landed in that file.
    if (plat::isMainThread() && g_mainWaitHook && !m_lane.isCurrent()) g_mainWaitHook();  // set on main too
    m_lane.runAndWait([&] { body(db()); });
}

bool QVTaskDBMannager::update(QVSqliteDatabase &d, const QString &sql, const QVariantList &args,
                              const char *failure) {
    if (d.executeUpdate(sql, args)) return true;
    QVT_LOG_ERROR(QStringLiteral("%1 : %2 (%3)").arg(QString::fromLatin1(failure), sql, d.lastError()));
    return false;
}

bool QVTaskDBMannager::inTransaction(const std::function<bool()> &body) {
    bool committed = false;
    onLane([&](const std::shared_ptr<QVSqliteDatabase> &d) { committed = d && d->inTransaction(body); });
    return committed;
}

int64_t QVTaskDBMannager::addTaskRecord(const QVTaskInfoPtr &task) {
    if (!task) return 0;
    int64_t id = 0;
    onLane([&](const std::shared_ptr<QVSqliteDatabase> &d) {
        if (d) id = insertTask(*d, task);
    });
    return id;
}

int64_t QVTaskDBMannager::insertTask(QVSqliteDatabase &d0, const QVTaskInfoPtr &task) {
    QVSqliteDatabase *const d = &d0;
    int64_t id = 0;
    d->inTransaction([&] {
        if (!d->executeUpdate(
                QStringLiteral(
                    "insert into taskTable (serializationData, taskFileType , taskTargetPath "
                    ", taskUserType, taskType, taskStatus, taskErrorCode, taskProgress, "
                    "taskFinishDate, taskNameAnswered, taskFolderDisk) values (?,?,?,?,?,?,?,?,?,?,?)"),
                rowValues(task))) {
            QVT_LOG_ERROR(QStringLiteral("insert task failed : %1").arg(d->lastError()));
            return false;
        }
        id = d->lastInsertRowId();  // read under the same lock as the insert
        return true;
    });
    return id;
}

QList<QVTaskInfoPtr> QVTaskDBMannager::addTaskRecords(const QList<QVTaskInfoPtr> &tasks) {
    QList<QVTaskInfoPtr> stored;
    onLane([&](const std::shared_ptr<QVSqliteDatabase> &d) {
        if (d) stored = addTaskRecords(*d, tasks);
    });
    return stored;
}

QList<QVTaskInfoPtr> QVTaskDBMannager::addTaskRecords(QVSqliteDatabase &d,
                                                      const QList<QVTaskInfoPtr> &tasks) {
    QList<QVTaskInfoPtr> given;
    given.reserve(tasks.size());
    for (const QVTaskInfoPtr &t : tasks)
        if (t) given.append(t);
    QList<int64_t> ids;
    // The tasks of a request share one target: its UTF-8 is made once. Each row's values stay with its
    // task until the row is stepped, so none is copied.
    QString targetPath;
    QByteArray targetUtf8("");
    const bool committed = d.inTransaction([&] {
        const int stored = d.executeUpdateForEach(
            QStringLiteral("insert into taskTable (serializationData, taskFileType , taskTargetPath , "
                           "taskUserType, taskType, taskStatus, taskErrorCode, taskProgress, taskFinishDate, "
                           "taskNameAnswered, taskFolderDisk) values (?,?,?,?,?,?,?,?,?,?,?)"),
            given.size(),
            [&](QVSqliteDatabase::Binder &b, qsizetype i) {
                const QVTaskInfo &t = *given[i];
                if (t.taskTargetPath() != targetPath) {
                    targetPath = t.taskTargetPath();
                    targetUtf8 = targetPath.toUtf8();
                }
                b.bindBlobUnowned(1, t.serializationData);
                b.bind(2, static_cast<qint64>(t.taskFileType));
                b.bindUtf8Unowned(3, targetUtf8);
                b.bind(4, static_cast<qint64>(t.taskUserType));
                b.bind(5, static_cast<qint64>(t.taskType));
                b.bind(6, static_cast<qint64>(t.taskStatus));
                b.bind(7, static_cast<qint64>(t.taskErrorCode));
                b.bind(8, t.taskProgress);
                b.bind(9, static_cast<qint64>(t.taskFinishDate));
                b.bind(10, static_cast<qint64>(t.isHaveRenameTask ? 1 : 0));
                b.bind(11, t.taskFolderDisk);
            },
            &ids);
        if (stored < given.size())
            QVT_LOG_ERROR(QStringLiteral("insert task failed : %1").arg(d.lastError()));
        return true;  // what was stored stays
    });
    QList<QVTaskInfoPtr> stored;
    if (!committed) {
        QVT_LOG_ERROR(QStringLiteral("insert tasks failed : %1").arg(d.lastError()));
        return stored;
    }
    stored.reserve(given.size());
    for (qsizetype i = 0; i < given.size() && i < ids.size(); ++i)
        if (ids[i] > 0) {
            given[i]->task_id = ids[i];
            stored.append(given[i]);
        }
    return stored;
}

void QVTaskDBMannager::addTaskRecordsAsync(QList<QVTaskInfoPtr> tasks,
                                           std::function<void(QList<QVTaskInfoPtr>)> done) {
    addTaskRecordsAsync(std::move(tasks), {}, std::move(done));
}

void QVTaskDBMannager::addTaskRecordsAsync(QList<QVTaskInfoPtr> tasks,
                                           std::function<void(const QList<QVTaskInfoPtr> &)> onLane,
                                           std::function<void(QList<QVTaskInfoPtr>)> done) {
    // The file is taken now: the rows land in the account that asked, whatever happens meanwhile.
    m_lane.post(
        [d = db(), tasks = std::move(tasks), onLane = std::move(onLane), done = std::move(done)]() mutable {
            QList<QVTaskInfoPtr> stored = d ? addTaskRecords(*d, tasks) : QList<QVTaskInfoPtr>{};
            if (onLane) onLane(stored);
            plat::MainQueue::post([stored = std::move(stored), done = std::move(done)]() mutable {
                if (done) done(std::move(stored));
            });
        });
}

std::optional<QList<QVTaskInfoPtr>> QVTaskDBMannager::selectAllTaskData(int64_t type, bool isSuccessTask) {
    std::optional<QList<QVSqliteDatabase::Row>> rows;
    onLane([&](const std::shared_ptr<QVSqliteDatabase> &d) {
        if (d) rows = selectTasks(*d, type, isSuccessTask);
    });
    if (!rows) return std::nullopt;
    // The rows become tasks on the calling thread, which owns them.
    QList<QVTaskInfoPtr> tasks;
    tasks.reserve(rows->size());
    for (const QVSqliteDatabase::Row &r : *rows) {
        auto t = std::make_shared<QVTaskInfo>();
        t->task_id = r.value("task_id").toLongLong();
        t->serializationData = r.value("serializationData").toByteArray();
        t->taskFileType = r.value("taskFileType").toLongLong();
        t->taskUserType = r.value("taskUserType").toLongLong();
        t->taskType = r.value("taskType").toLongLong();
        t->taskStatus = r.value("taskStatus").toLongLong();
        t->taskErrorCode = r.value("taskErrorCode").toLongLong();
        t->taskProgress = r.value("taskProgress").toDouble();
        t->taskFinishDate = r.value("taskFinishDate").toLongLong();
        t->isHaveRenameTask = r.value("taskNameAnswered").toLongLong() != 0;
        t->taskFolderDisk = r.value("taskFolderDisk").toString();
        t->setTaskTargetPath(r.value("taskTargetPath").toString());  // after the type
        tasks.append(t);
    }
    return tasks;
}

std::optional<QList<QVSqliteDatabase::Row>> QVTaskDBMannager::selectTasks(QVSqliteDatabase &d, int64_t type,
                                                                          bool isSuccessTask) {
    const QString sql = isSuccessTask ? QStringLiteral(
                                            "select * from taskTable where taskType = ? and taskStatus = 5  "
                                            "order by taskFinishDate desc")
                                      : QStringLiteral(
                                            "select * from taskTable where taskType = ? and taskStatus != "
                                            "5 order by task_id desc");
    return d.executeQuery(sql, {static_cast<qint64>(type)});
}

bool QVTaskDBMannager::deleteTaskData(const QVTaskInfoPtr &task) {
    if (!task) return false;
    return write([id = static_cast<qint64>(task->task_id)](QVSqliteDatabase &d) {
        d.inTransaction([&] {
            update(d, QStringLiteral("delete from taskTable where task_id = ?"), {id},
                   "operate task db failed");
            update(d, QStringLiteral("delete from taskFolderFileTable where task_id = ?"), {id},
                   "operate task db failed");
            return true;
        });
    });
}

bool QVTaskDBMannager::updateTaskRecord(const QVTaskInfoPtr &task) {
    if (!task) return false;
    QVariantList args = rowValues(task);  // the task as it is now, whenever the lane writes it
    args << static_cast<qint64>(task->task_id);
    return updateOnLane(
        QStringLiteral(
            "update taskTable set serializationData = ? , taskFileType = ? , taskTargetPath = ?, "
            "taskUserType = ? , taskType = ? , taskStatus = ? , taskErrorCode = ? , taskProgress "
            "= ? , taskFinishDate = ? , taskNameAnswered = ? , taskFolderDisk = ? where task_id = ?"),
        args, "updateTaskRecord fail");
}

bool QVTaskDBMannager::updateTaskStatus(const QVTaskInfoPtr &task) {
    if (!task) return false;
    return updateOnLane(
        QStringLiteral("update taskTable set taskStatus = ? , taskErrorCode = ? , taskProgress = ? , "
                       "taskFinishDate = ? , taskNameAnswered = ? , taskFolderDisk = ? where task_id = ?"),
        {static_cast<qint64>(task->taskStatus), static_cast<qint64>(task->taskErrorCode), task->taskProgress,
         static_cast<qint64>(task->taskFinishDate), static_cast<qint64>(task->isHaveRenameTask ? 1 : 0),
         task->taskFolderDisk, static_cast<qint64>(task->task_id)},
        "updateTaskStatus fail");
}

bool QVTaskDBMannager::updateTaskToStatus(int64_t status, bool isUpdateSame, int64_t taskType) {
    const QString sql =
        isUpdateSame ? QStringLiteral(
                           "update taskTable set taskStatus = ? where taskType = ? and taskStatus != 1 and "
                           "taskStatus != 5")
                     : QStringLiteral(
                           "update taskTable set taskStatus = ? where taskType = ? and taskStatus != 1 and "
                           "taskStatus != 7 and taskStatus != 5");
    return updateOnLane(sql, {static_cast<qint64>(status), static_cast<qint64>(taskType)},
                        "operate task db failed");
}

bool QVTaskDBMannager::deleteTaskList(int64_t type, int64_t taskStatus) {
    const QString where = QStringLiteral(" where taskType = ? and ") + statusClause(taskStatus);
    return write([where, type = static_cast<qint64>(type)](QVSqliteDatabase &d) {
        d.inTransaction([&] {
            const auto ids = d.executeQuery(QStringLiteral("select task_id from taskTable") + where, {type});
            if (ids)
                for (const auto &r : *ids)
                    update(d, QStringLiteral("delete from taskFolderFileTable where task_id = ?"),
                           {r.value("task_id").toLongLong()}, "operate task db failed");
            return update(d, QStringLiteral("delete from taskTable") + where, {type},
                          "operate task db failed");
        });
    });
}

int64_t QVTaskDBMannager::selectNowMaxTaskId() {
    int64_t id = 0;
    onLane([&](const std::shared_ptr<QVSqliteDatabase> &d) {
        if (d)
            id = d->intForQuery(
                QStringLiteral("select task_id from taskTable order by task_id desc limit 0,1"));
    });
    return id;
}

bool QVTaskDBMannager::updateOnLane(const QString &sql, QVariantList args, const char *failure) {
    return write(
        [sql, args = std::move(args), failure](QVSqliteDatabase &d) { update(d, sql, args, failure); });
}

QList<QVFolderFileRow> QVFolderFileRow::of(const QList<QVFolderTaskFileEntry> &entries) {
    QList<QVFolderFileRow> rows;
    rows.reserve(entries.size());
    for (const QVFolderTaskFileEntry &e : entries) {
        const QVFileInfoPtr &f = e.fileInfo;
        if (!f) continue;
        const QVNasPathInfoPtr &to = e.toPathInfo;
        rows.append({f->name, f->path, static_cast<qint64>(f->size), static_cast<qint64>(f->date),
                     static_cast<qint64>(f->userId), f->cacheNameIfSet(), to ? to->operatePath : QString(),
                     static_cast<qint64>(to ? to->operateBucketId : 0), static_cast<qint64>(e.errorCode)});
    }
    return rows;
}

QString QVFolderFileRow::rowCacheName() const {
    return cacheName ? *cacheName : QVFileInfo::cacheNameFor(path, static_cast<uint64_t>(size), userId);
}

bool QVTaskDBMannager::replaceFolderRows(QVSqliteDatabase &d, int64_t taskId,
                                         const QList<QVFolderFileRow> &rows) {
    if (!d.executeUpdate(QStringLiteral("delete from taskFolderFileTable where task_id = ?"),
                         {static_cast<qint64>(taskId)})) {
        QVT_LOG_ERROR(QStringLiteral("delete folder files failed : %1").arg(d.lastError()));
        return false;
    }
    const int stored = d.executeUpdateForEach(
        QStringLiteral("insert into taskFolderFileTable (task_id, file_userId, file_name, file_path, "
                       "file_size, file_date, file_cacheName, file_task_status, file_task_alreadySize, "
                       "file_task_errorCode, target_path, target_bucketId) values (?,?,?,?,?,?,?,4,0,0,?,?)"),
        rows.size(),
        [&](QVSqliteDatabase::Binder &b, qsizetype i) {
            const QVFolderFileRow &r = rows[i];
            b.bind(1, static_cast<qint64>(taskId));
            b.bind(2, r.userId);
            b.bind(3, r.name);
            b.bind(4, r.path);
            b.bind(5, r.size);
            b.bind(6, r.date);
            b.bind(7, r.rowCacheName());
            b.bind(8, r.targetPath);
            b.bind(9, r.targetBucketId);
        },
        nullptr);
    if (stored < rows.size()) {
        QVT_LOG_ERROR(QStringLiteral("insert folder file failed : %1").arg(d.lastError()));
        return false;
    }
    return true;
}

bool QVTaskDBMannager::markFolderErrors(QVSqliteDatabase &d, int64_t taskId,
                                        const QList<QVFolderFileRow> &rows) {
    bool last = false;
    for (const QVFolderFileRow &r : rows)
        last = d.executeUpdate(QStringLiteral("update taskFolderFileTable set file_task_status = ?, "
                                              "file_task_alreadySize = ?, file_task_errorCode = ? where "
                                              "task_id = ? and file_cacheName = ?"),
                               {6, 0, r.errorCode, static_cast<qint64>(taskId), r.rowCacheName()});
    return last;
}

bool QVTaskDBMannager::addTaskFolderInfoData(int64_t taskId,
                                             const std::optional<QList<QVFolderTaskFileEntry>> &entries) {
    // The entries' values are taken here, on the thread that owns them.
    const bool given =
        write([taskId, rows = QVFolderFileRow::of(entries.value_or(QList<QVFolderTaskFileEntry>{}))](
                  QVSqliteDatabase &d) {
            // The old rows go and the new ones come in one transaction: a crash leaves one list or the other.
            if (!d.inTransaction([&] { return replaceFolderRows(d, taskId, rows); }))
                QVT_LOG_ERROR(QStringLiteral("folder files of task %1 not stored").arg(taskId));
        });
    return given && entries && !entries->isEmpty();
}

bool QVTaskDBMannager::updateTaskFolderFileInfoDatas(int64_t taskId,
                                                     const QList<QVFolderTaskFileEntry> &entries) {
    return write([taskId, rows = QVFolderFileRow::of(entries)](QVSqliteDatabase &d) {
        d.inTransaction([&] {
            markFolderErrors(d, taskId, rows);
            return true;
        });
    });
}

bool QVTaskDBMannager::storeFolderScan(QVSqliteDatabase &d, int64_t taskId,
                                       const QList<QVFolderFileRow> &rows,
                                       const QList<QVFolderFileRow> &errors, const QByteArray &item) {
    return d.inTransaction([&] {
        if (!replaceFolderRows(d, taskId, rows)) return false;
        if (!errors.isEmpty()) markFolderErrors(d, taskId, errors);
        // Last: the row that marks the folder scanned.
        return d.executeUpdate(QStringLiteral("update taskTable set serializationData = ? where task_id = ?"),
                               {item, static_cast<qint64>(taskId)});
    });
}

void QVTaskDBMannager::storeFolderScanAsync(int64_t taskId, QList<QVFolderFileRow> rows,
                                            QList<QVFolderFileRow> errors, QByteArray item,
                                            std::function<void(bool)> done) {
    // The file is taken now: the rows land in the account that scanned, whatever happens meanwhile.
    m_lane.post([d = db(), taskId, rows = std::move(rows), errors = std::move(errors), item = std::move(item),
                 done = std::move(done)]() mutable {
        const bool ok = d && storeFolderScan(*d, taskId, rows, errors, item);
        if (!ok) QVT_LOG_ERROR(QStringLiteral("folder scan of task %1 not stored").arg(taskId));
        plat::MainQueue::post([ok, done = std::move(done)] {
            if (done) done(ok);
        });
    });
}

int64_t QVTaskDBMannager::countFolderErrors(int64_t taskId) {
    int64_t n = 0;
    onLane([&](const std::shared_ptr<QVSqliteDatabase> &d) {
        if (d)
            n = d->intForQuery(
                QStringLiteral("select count(*) from taskFolderFileTable where task_id = ? and "
                               "file_task_errorCode != 0"),
                {static_cast<qint64>(taskId)});
    });
    return n;
}

int64_t QVTaskDBMannager::commonFolderErrorCode(int64_t taskId) {
    // The distinct codes, compared by their cause (qvSameCause).
    int64_t code = 0;
    onLane([&](const std::shared_ptr<QVSqliteDatabase> &d) {
        if (!d) return;
        const auto rows = d->executeQuery(
            QStringLiteral(
                "select distinct file_task_errorCode as c from taskFolderFileTable where task_id = ? "
                "and file_task_errorCode != 0"),
            {static_cast<qint64>(taskId)});
        if (!rows) return;
        for (const QVSqliteDatabase::Row &r : *rows) {
            const int64_t c = r.value(QStringLiteral("c")).toLongLong();
            if (code != 0 && !qvSameCause(code, c)) {
                code = 0;
                return;
            }
            if (code == 0) code = c;
        }
    });
    return code;
}

QStringList QVTaskDBMannager::firstFolderErrorPaths(int64_t taskId, qsizetype n) {
    QStringList paths;
    onLane([&](const std::shared_ptr<QVSqliteDatabase> &d) {
        if (!d) return;
        const auto rows = d->executeQuery(
            QStringLiteral("select file_name, file_path from taskFolderFileTable where task_id = ? and "
                           "file_task_errorCode != 0 order by task_file_id limit ?"),
            {static_cast<qint64>(taskId), static_cast<qint64>(n)});
        if (!rows) return;
        for (const QVSqliteDatabase::Row &r : *rows) {
            const QString path = r.value(QStringLiteral("file_path")).toString();
            paths.append(path.isEmpty() ? r.value(QStringLiteral("file_name")).toString() : path);
        }
    });
    return paths;
}

QVFolderStore QVFolderStore::ofRows(int64_t taskId, const QVFolderRowsToStore &rows) {
    QVFolderStore s;
    s.taskId = taskId;
    s.rows = QVFolderFileRow::of(rows.rows);
    s.failed = QVFolderFileRow::of(rows.failed);
    return s;
}

bool QVTaskDBMannager::storeFolder(QVSqliteDatabase &d, const QVFolderStore &s) {
    return d.inTransaction([&] {
        if (s.rows && !replaceFolderRows(d, s.taskId, *s.rows)) return false;
        if (!s.failed.isEmpty()) markFolderErrors(d, s.taskId, s.failed);
        for (const QString &name : s.arrived)
            d.executeUpdate(QStringLiteral("update taskFolderFileTable set file_task_status = 5, "
                                           "file_task_alreadySize = 0, file_task_errorCode = 0 where task_id "
                                           "= ? and file_cacheName = ?"),
                            {static_cast<qint64>(s.taskId), name});
        if (s.item.isEmpty()) return true;
        return d.executeUpdate(
            QStringLiteral("update taskTable set serializationData = ?, taskProgress = ? where task_id = ?"),
            {s.item, s.progress, static_cast<qint64>(s.taskId)});
    });
}

bool QVTaskDBMannager::clearTaskFolderFileError(int64_t taskId, const QString &fileCacheName) {
    return updateOnLane(
        QStringLiteral("update taskFolderFileTable set file_task_status = 5, file_task_alreadySize = 0, "
                       "file_task_errorCode = 0 where task_id = ? and file_cacheName = ?"),
        {static_cast<qint64>(taskId), fileCacheName}, "operate task db failed");
}

bool QVTaskDBMannager::deleteTaskFolderInfoData(int64_t taskId) {
    return updateOnLane(QStringLiteral("delete from taskFolderFileTable where task_id = ?"),
                        {static_cast<qint64>(taskId)}, "operate task db failed");
}

bool QVTaskDBMannager::deleteSingleTaskFolderFileInfoData(int64_t taskId, const QString &fileCacheName) {
    return updateOnLane(
        QStringLiteral("delete from taskFolderFileTable where task_id = ? and file_cacheName = ?"),
        {static_cast<qint64>(taskId), fileCacheName}, "operate task db failed");
}

std::optional<QList<QVFolderTaskFileEntry>> QVTaskDBMannager::selectAllFolderFileInfoList(
    int64_t taskId, bool isSelectErrorTask) {
    std::optional<QList<QVSqliteDatabase::Row>> rows;
    const QString sql =
        isSelectErrorTask
            ? QStringLiteral(
                  "select * from taskFolderFileTable where task_id = ? and file_task_errorCode != 0 "
                  "order by task_file_id")
            : QStringLiteral("select * from taskFolderFileTable where task_id = ? order by task_file_id");
    onLane([&](const std::shared_ptr<QVSqliteDatabase> &d) {
        if (d) rows = d->executeQuery(sql, {static_cast<qint64>(taskId)});
    });
    if (!rows) return std::nullopt;
    QList<QVFolderTaskFileEntry> out;
    out.reserve(rows->size());
    for (const QVSqliteDatabase::Row &r : *rows) {
        QVFolderTaskFileEntry e;
        e.fileInfo = std::make_shared<QVFileInfo>();
        e.fileInfo->name = r.value("file_name").toString();
        e.fileInfo->path = r.value("file_path").toString();
        e.fileInfo->size = static_cast<uint64_t>(r.value("file_size").toLongLong());
        e.fileInfo->date = static_cast<uint64_t>(r.value("file_date").toLongLong());
        e.fileInfo->userId = r.value("file_userId").toLongLong();
        e.toPathInfo = QVNasPathInfo::sharePath(r.value("target_path").toString(),
                                                r.value("target_bucketId").toLongLong());
        if (isSelectErrorTask) {
            e.hasError = true;
            e.errorCode = r.value("file_task_errorCode").toLongLong();
            e.alreadySize = r.value("file_task_alreadySize").toLongLong();
        }
        out.append(e);
    }
    return out;
}

bool QVTaskDBMannager::addLeftFiles(const QList<QVLeftFile> &files) {
    if (files.isEmpty()) return true;
    return write([files](QVSqliteDatabase &d) {
        d.inTransaction([&] {
            for (const QVLeftFile &f : files)
                update(
                    d,
                    QStringLiteral("insert into leftFileTable (folder, name, size, disk) values (?,?,?,?)"),
                    {f.folder, f.name, static_cast<qint64>(f.size), f.disk}, "store a left file failed");
            return true;
        });
    });
}

QList<QVLeftFile> QVTaskDBMannager::selectLeftFiles() {
    QList<QVLeftFile> out;
    onLane([&](const std::shared_ptr<QVSqliteDatabase> &d) {
        if (!d) return;
        const auto rows = d->executeQuery(
            QStringLiteral("select left_id, folder, name, size, disk from leftFileTable order by left_id"));
        if (!rows) return;
        for (const QVSqliteDatabase::Row &r : *rows)
            out.append({r.value("left_id").toLongLong(), r.value("folder").toString(),
                        r.value("name").toString(), r.value("size").toLongLong(),
                        r.value("disk").toString()});
    });
    return out;
}

bool QVTaskDBMannager::deleteLeftFiles(const QList<int64_t> &ids) {
    if (ids.isEmpty()) return true;
    return write([ids](QVSqliteDatabase &d) {
        d.inTransaction([&] {
            for (int64_t id : ids)
                update(d, QStringLiteral("delete from leftFileTable where left_id = ?"),
                       {static_cast<qint64>(id)}, "forget a left file failed");
            return true;
        });
    });
}
