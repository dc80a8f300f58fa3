// The per-account task database: one SQLite file per signed-in account in the task database folder (data,
// under XDG_DATA_HOME), named after a digest of the account's authorisation code (the code itself is a
// credential and never lands on disk), with the task table, the folder file table and the search table. One
// statement per operation, values always bound. A file whose queue is lost (not a database, failing its
// check, without the task table as an emptied or cut file is, or a folder in its place) is kept beside under
// a new name and a fresh one is started, so a damaged file never blocks the queue and nothing is deleted.
//
// The open file has one owner: this database's lane. Every write runs there, in the order given: called
// off the lane, a write without an answer takes its values on the calling thread, is handed over and
// returns (true when a file is open; a failure is logged on the lane), so the main thread never waits for
// the connection behind a large folder store. Reads and writes that answer (a new row id) run on the lane
// too and wait for it, so that they see every write given before them; called from a job of the lane they
// run at once. The transfer queue (QVTransferQueue) owns the shared instance: it opens the signed-in
// account's file on the lane, and the program's main thread never calls what waits.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/SerialQueue.h"
#include "transfers/logic/QVSqliteDatabase.h"
#include "transfers/logic/QVTaskInfo.h"

// A folder file row's values, copied from an entry on the thread that owns it, so that the row can be
// written on another (the entry's own cache name is neither computed nor kept there).
struct QVFolderFileRow {
    QString name, path;
    qint64 size = 0, date = 0, userId = 0;
    std::optional<QString> cacheName;  // as the entry had it; else computed when written
    QString targetPath;
    qint64 targetBucketId = 0;
    qint64 errorCode = 0;
    static QList<QVFolderFileRow> of(const QList<QVFolderTaskFileEntry> &entries);
    QString rowCacheName() const;
};

// What a run of a folder task stores, copied on the run's thread; the queue stores it on its lane with the
// run's report (QVTransferReport), in the order given:
//  - `rows`: the folder's file rows stored for the first time, replacing any (QVFolderRowsToStore);
//  - the file ends gathered since the last store: `failed` files' rows marked with their codes, files that
//    `arrived` on a retry unmarked (by cache name);
//  - `item`: the task row's archived folder item, with `progress` (empty: the report's row store has them).
struct QVFolderStore {
    int64_t taskId = 0;
    std::optional<QList<QVFolderFileRow>> rows;
    QList<QVFolderFileRow> failed;
    QStringList arrived;
    QByteArray item;
    double progress = 0;
    // The first store of a folder's rows (see QVTaskInfo::archiveTaskOperateInfo).
    static QVFolderStore ofRows(int64_t taskId, const QVFolderRowsToStore &rows);
};

// A file's side files (and the claim of its name) in a download's folder that a delete could not remove, the
// folder's disk failing or away: kept in the task database until removed (QVLeftFileRetry).
struct QVLeftFile {
    int64_t id = 0;  // its row (0: not stored yet)
    QString folder, name;
    qint64 size = -1;  // the device file's (-1: not known)
    QString disk;      // the identity of the folder's disk when the task ran (QVFolderDisk; empty: not known)
};

class QVTaskDBMannager final {
  public:
    // The shared instance: the transfer queue's, open on the account its lane was told to load (useAccount).
    static QVTaskDBMannager &shareTaskDBInstance();
    // An instance following `currentCode`, its files in `folder` (empty: the task database folder).
    // Tests; the shared one reads QVSingletonData.
    explicit QVTaskDBMannager(std::function<QString()> currentCode, QString folder = {});
    ~QVTaskDBMannager();
    QVTaskDBMannager(const QVTaskDBMannager &) = delete;
    QVTaskDBMannager &operator=(const QVTaskDBMannager &) = delete;

    // An account's name on disk: 32 hex digits of SHA-256 of its authorisation code; empty for "".
    static QString accountDigest(const QString &authorizationCode);
    // accountDigest + ".db"; empty for an empty code.
    static QString databaseFileName(const QString &authorizationCode);

    // Switches to the file of `code` (empty: none) unless it is open already. Any thread; the queue calls it
    // on the lane, behind every write given to the file open before.
    void useAccount(const QString &code);
    // Tests: called each time the main thread is about to wait for the lane (null: none).
    static void setMainWaitHookForTests(std::function<void()> hook);
    void createDatabase();
    bool createTaskTable();
    QString dbPath() const;
    // The path a file that could not be read was kept under since the last call, when one was set aside
    // (a new file started in its place), else empty: each one is told once. Any thread.
    QString takeKeptAside();
    bool isOpen() const;
    // Why the account's file is not open: its path and the reason (the system's words where it refused:
    // no rights, a read-only folder or disk). Null while it is open, or when no account is signed in.
    struct OpenFault {
        QString path, reason;
        bool isNull() const { return path.isEmpty(); }
        bool operator==(const OpenFault &) const = default;
    };
    OpenFault openFault() const;
    // The fault of the last open when the user has not been told of it yet, else null: a fault is told
    // once (one that comes back after the file opened again is told again). Any thread.
    OpenFault takeOpenFaultNotice();

    // Task rows.
    int64_t addTaskRecord(const QVTaskInfoPtr &task);  // the new row id, 0 on failure
    // Inserts the tasks in one transaction, one prepared statement; each stored task takes its row id.
    // Returns those stored, in order (none when the commit failed).
    QList<QVTaskInfoPtr> addTaskRecords(const QList<QVTaskInfoPtr> &tasks);
    // As addTaskRecords, into the file open now, run on this database's lane (the caller never waits);
    // `stored` (if any) gets the stored tasks on the lane right after the commit, then `done` on the main
    // thread.
    void addTaskRecordsAsync(QList<QVTaskInfoPtr> tasks, std::function<void(QList<QVTaskInfoPtr>)> done);
    void addTaskRecordsAsync(QList<QVTaskInfoPtr> tasks,
                             std::function<void(const QList<QVTaskInfoPtr> &)> stored,
                             std::function<void(QList<QVTaskInfoPtr>)> done);
    // addTaskRecords into `d` (a file taken earlier), on its lane.
    static QList<QVTaskInfoPtr> addTaskRecordsTo(QVSqliteDatabase &d, const QList<QVTaskInfoPtr> &tasks) {
        return addTaskRecords(d, tasks);
    }
    // The lane that owns the open file (its jobs run one at a time, in order).
    plat::SerialQueue &lane() { return m_lane; }
    // Finished tasks newest finish first, or unfinished ones newest task_id first; nullopt on failure.
    std::optional<QList<QVTaskInfoPtr>> selectAllTaskData(int64_t type, bool isSuccessTask);
    bool deleteTaskData(const QVTaskInfoPtr &task);  // also its folder file rows
    bool updateTaskRecord(const QVTaskInfoPtr &task);
    // Status, error code, progress, finish date, the answered name and the folder's disk.
    bool updateTaskStatus(const QVTaskInfoPtr &task);
    // Every row of `taskType` whose status is not 1 or 5 (and not 7 unless `isUpdateSame`) gets `status`.
    bool updateTaskToStatus(int64_t status, bool isUpdateSame, int64_t taskType);
    // By status class (5 finished, 7 name exists, else every unfinished), with their folder file rows.
    bool deleteTaskList(int64_t type, int64_t taskStatus);
    int64_t selectNowMaxTaskId();

    // Folder file rows.
    // Replaces the task's rows by `entries` in one transaction (all or nothing); nullopt or an empty
    // list deletes them and answers false.
    bool addTaskFolderInfoData(int64_t taskId, const std::optional<QList<QVFolderTaskFileEntry>> &entries);
    bool updateTaskFolderFileInfoDatas(int64_t taskId, const QList<QVFolderTaskFileEntry> &entries);
    // A finished folder scan, into the file open now, on this database's lane (the caller never waits):
    // the task's rows are replaced by `rows`, the failed ones among them marked, and then the task row
    // takes `item` (its archived folder item), all in one transaction, so that a row marking the folder
    // scanned never stands without its rows. `done` gets whether it was committed, on the main thread.
    void storeFolderScanAsync(int64_t taskId, QList<QVFolderFileRow> rows, QList<QVFolderFileRow> errors,
                              QByteArray item, std::function<void(bool)> done);
    // The same in `d` on its lane, answered there: whether it was committed.
    static bool storeFolderScan(QVSqliteDatabase &d, int64_t taskId, const QList<QVFolderFileRow> &rows,
                                const QList<QVFolderFileRow> &errors, const QByteArray &item);
    // The number of failed file rows of a folder task (0 when none or when nothing can be read).
    int64_t countFolderErrors(int64_t taskId);
    // The code of the cause every failed file row of a folder task shares (qvSameCause; 0: none, or more
    // than one cause).
    int64_t commonFolderErrorCode(int64_t taskId);
    // The paths of the first `n` failed file rows of a folder task, their names where no path was stored
    // (none when unreadable).
    QStringList firstFolderErrorPaths(int64_t taskId, qsizetype n);
    bool deleteTaskFolderInfoData(int64_t taskId);
    // What a run of a folder task has stored (QVFolderStore), in `d` on its lane, in one transaction (the
    // caller's when one is open). Answers whether it was committed.
    static bool storeFolder(QVSqliteDatabase &d, const QVFolderStore &store);
    // A file of a folder that failed before and has now arrived: no longer listed as failed.
    bool clearTaskFolderFileError(int64_t taskId, const QString &fileCacheName);
    bool deleteSingleTaskFolderFileInfoData(int64_t taskId, const QString &fileCacheName);
    std::optional<QList<QVFolderTaskFileEntry>> selectAllFolderFileInfoList(int64_t taskId,
                                                                            bool isSelectErrorTask);
    std::optional<QList<QVFolderTaskFileEntry>> selectFolderFileInfoList(int64_t taskId) {
        return selectAllFolderFileInfoList(taskId, false);
    }
    std::optional<QList<QVFolderTaskFileEntry>> selectFolderErrorFileInfoList(int64_t taskId) {
        return selectAllFolderFileInfoList(taskId, true);
    }

    // What deletes could not remove (QVLeftFile): stored, read (oldest first) and forgotten, on the lane.
    bool addLeftFiles(const QList<QVLeftFile> &files);
    QList<QVLeftFile> selectLeftFiles();
    bool deleteLeftFiles(const QList<int64_t> &ids);

    // Runs `body` on the lane in one transaction of the open file (see QVSqliteDatabase::inTransaction);
    // the calls `body` makes on this database run inside it.
    bool inTransaction(const std::function<bool()> &body);

  private:
  public:
    // The file open now (null: none); its calls run on the lane.
    std::shared_ptr<QVSqliteDatabase> db() const;

  private:
    void openFor(const QString &code);
    // A write into the file open now: at once on the lane, else handed to it. False when none is open.
    bool write(std::function<void(QVSqliteDatabase &)> body);
    // Runs `body` on the lane with the file open now (null when none) and returns when it has run.
    void onLane(const std::function<void(const std::shared_ptr<QVSqliteDatabase> &)> &body);
    static bool update(QVSqliteDatabase &d, const QString &sql, const QVariantList &args,
                       const char *failure);
    // update() of the file open now, on the lane (handed over from any other thread).
    bool updateOnLane(const QString &sql, QVariantList args, const char *failure);
    static bool createTables(QVSqliteDatabase &d);
    static int64_t insertTask(QVSqliteDatabase &d, const QVTaskInfoPtr &task);
    static std::optional<QList<QVSqliteDatabase::Row>> selectTasks(QVSqliteDatabase &d, int64_t type,
                                                                   bool isSuccessTask);
    static QList<QVTaskInfoPtr> addTaskRecords(QVSqliteDatabase &d, const QList<QVTaskInfoPtr> &tasks);
    // In `d`: the task's folder file rows replaced by `entries` (in the caller's transaction).
    static bool replaceFolderRows(QVSqliteDatabase &d, int64_t taskId, const QList<QVFolderFileRow> &rows);
    static bool markFolderErrors(QVSqliteDatabase &d, int64_t taskId, const QList<QVFolderFileRow> &rows);

    std::function<QString()> m_currentCode;
    const QString m_folder;
    mutable std::mutex m_mu;        // guards the fields below
    std::optional<QString> m_code;  // the code whose file is open (or was tried)
    QString m_dbPath;
    QString m_keptAside;             // see takeKeptAside
    OpenFault m_fault, m_faultTold;  // see openFault, takeOpenFaultNotice
    std::shared_ptr<QVSqliteDatabase> m_db;
    plat::SerialQueue m_lane;
};
