// The transfer task model: one queued upload or download (QVTaskInfo, a row of the account's task
// table), the item of a folder task with its file list (QVTaskFolderInfo) and one file of that list
// (QVFolderTaskFileEntry). The row texts and icon the transfer lists show are computed here.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

#include "model/QVFileInfo.h"
#include "model/QVNasFileInfo.h"
#include "model/QVNasPathInfo.h"
#include "tools/QVResultCodes.h"

class QVTaskDBMannager;

enum QVTransportTaskStatus : int64_t {
    QVTransportTaskStatusTransport = 1,  // a runner moves the data
    QVTransportTaskStatusPrepare = 2,    // existence check, rename or folder scan running
    QVTransportTaskStatusPause = 3,
    QVTransportTaskStatusWait = 4,  // every new task starts here
    QVTransportTaskStatusFinish = 5,
    QVTransportTaskStatusFail = 6,
    QVTransportTaskStatusSameName = 7,  // an item of the same name stands at the target
};
// Failures the client finds itself, before anything is sent (their codes: tools/QVResultCodes.h).
inline bool qvIsRefusedPathCode(int64_t code) {
    return code == kQVRefusedNameCode || code == kQVUnsafeLocalNameCode || code == kQVLocalLinkCode;
}
// A local folder that takes no more: the disk (or the user's quota) is full, or the folder refuses new
// files (read-only, or no right to write there). The SDK's results, as they arrive; the runner books the
// same when it cannot make a file's folder. Each says in words what happened, for a folder task's files too.
inline bool qvIsLocalWriteFaultCode(int64_t code) {
    return code == kQVDiskFullCode || code == kQVFolderNotWritableCode || code == kQVLocalNoPermissionCode;
}
// The progress of a task under way before anything is known to have moved: above 0, so that it resumes
// without a new name check, and read as nothing moved. The first real figure replaces it, also a smaller one.
inline constexpr double kQVProgressFloor = static_cast<double>(0.01f);

enum QVTransportTaskType : int64_t {
    QVTransportTaskTypeUpload = 1,
    QVTransportTaskTypeDownload = 2,
    QVTransportTaskTypeBackup = 3,
};
// The direction of a transfer request, as callers name it.
enum class QVTransferDirection : int64_t {
    Upload = QVTransportTaskTypeUpload,
    Download = QVTransportTaskTypeDownload,
};
inline int64_t qvTaskTypeOf(QVTransferDirection d) {
    return static_cast<int64_t>(d);
}
enum QVTransportTaskFileType : int64_t {
    QVTransportTaskFileTypeFolder = 1,
    QVTransportTaskFileTypeFile = 2,
};
enum QVTransportTaskUserType : int64_t {
    QVTransportTaskUserTypePublic = 1,   // the device's public space (publicUserId)
    QVTransportTaskUserTypePrivate = 2,  // the signed-in user's private space (privateUserId)
};

// One file of a folder transfer and the folder that receives it; a failed one carries its code and the
// bytes done when it failed.
struct QVFolderTaskFileEntry {
    QVFileInfoPtr fileInfo;
    QVNasPathInfoPtr toPathInfo;
    bool hasError = false;  // "errorCode" and "alreadySize" present
    int64_t errorCode = 0;
    int64_t alreadySize = 0;
};

// A folder's file rows to store for its task (all of them replaced), the failed ones among them marked with
// their codes.
struct QVFolderRowsToStore {
    QList<QVFolderTaskFileEntry> rows, failed;
};

// The item of a folder task: the folder itself plus every file still to transfer.
class QVTaskFolderInfo : public QVNasFileInfo {
  public:
    static constexpr const char kClassName[] = "QVTaskFolderInfo";

    int64_t taskId = 0;
    QList<QVFolderTaskFileEntry> fileInfos;
    // The files not booked yet, from the first one not booked to the last: the stored resume point.
    int64_t freeCount = 0;
    // The files still to come as the folder's run counts them: neither booked nor ended past the file it
    // tries (arrived, or failed for good); in a run over the failed files alone, those of them (-1: no run
    // counted them since the scan: freeCount). The run's figure, never stored.
    int64_t runLeft = -1;
    // The files still to come, which the row's "(N left)" names.
    int64_t leftCount() const { return runLeft >= 0 ? runLeft : freeCount; }
    QList<QVFolderTaskFileEntry> errorFileInfos;
    int64_t taskSize = 0;
    int64_t alreadySize = 0;
    bool isInsertDatabase = false;
    bool isScanProcess = false;
    // A row's copy of the item carries the number of failed files instead of their list (-1: count the list).
    int64_t failedCount = -1;
    int64_t errorCount() const { return failedCount >= 0 ? failedCount : errorFileInfos.size(); }
    // Every file of the folder arrived: none failed and all its bytes came. Only then is it finished.
    bool wholeArrived() const { return errorCount() == 0 && alreadySize >= taskSize; }
    // The code of the cause every failed file shares (qvSameCause: the same words; 0: none failed, or they
    // failed for different causes); a row's copy carries it beside the count.
    int64_t commonErrorCode = 0;
    int64_t sharedErrorCode() const;
    // The first few failed files by their paths in the folder, for the row and its tooltip to name them;
    // a row's copy carries them beside the count.
    static constexpr qsizetype kNamedFailures = 3;
    QStringList firstFailed;
    QStringList firstFailedPaths() const;
    // The one failed file's path in the folder (empty: none, or more than one failed).
    QString failedFileName() const;
    // Where `file` stands in this folder ("2019/f025.dat"): files of one name in several subfolders told
    // apart; its name when it is not under the folder's path.
    QString pathInFolder(const QString &filePath, const QString &fileName) const;
    // The folder's own fields and counters, without its lists: what a list row shows of it.
    std::shared_ptr<QVTaskFolderInfo> summary() const;

    // Date, name, path and user id of the folder entry; lists empty, counters 0; the size stays 0.
    void transformFolderInfo(const QVNasFileInfoPtr &folder);
    // The folder itself as a file entry: the root of a folder scan.
    QVFileInfoPtr transformFileInfo() const;
    static std::shared_ptr<QVTaskFolderInfo> initAutoBackup();
    void resetAutoBackupDatas();
    // Deletes that file's row of this task from the folder file table.
    bool deleteFileInfo(const QString &cacheName, QVTaskDBMannager &db) const;

    // The pure archive: "taskId", the keys of the entry (QVNasFileInfo's), the counters,
    // "isInsertDatabase" and "isScanProcess" (archiveFields).
    void encodeWithCoder(plat::KeyedArchiver &c) const;
    // Reads the keys; with "isInsertDatabase" the lists come back from the folder file rows of "taskId".
    static std::shared_ptr<QVTaskFolderInfo> initWithCoder(const plat::KeyedUnarchiver &c);
    // The folder file rows stored for the task: fileInfos plus the failed entries not in it.
    QList<QVFolderTaskFileEntry> rowsToStore() const;
    static std::shared_ptr<QVTaskFolderInfo> unarchive(const QByteArray &data, QVTaskDBMannager &db);

  private:
    template <class Self, class Coder>
    static void archiveFields(Self &f, Coder &c);
};
using QVTaskFolderInfoPtr = std::shared_ptr<QVTaskFolderInfo>;

// What a task waits for besides its turn: the device after the road to it failed (by itself, at a time), the
// bytes of a run under way that stopped, its own disk, or the device's first sign in a run that tries it
// again. One value, set whole by the job and its runner, cleared whole, copied whole with the row;
// QVTaskInfo::rowState() reads it with the status. A new wait is a kind here and its case in rowState().
struct QVTaskWait {
    enum class Kind : uint8_t {
        None,
        Retrying,  // a run trying the device again after waiting for it, until bytes move or a file arrives
        Stalled,   // a run under way whose bytes stopped for a while: it waits for the device
        Device,    // the road to the device failed: the task tries again by itself
        Turn,  // its rest behind the direction's other tasks over (or cut short by a Start): its turn next
        // A run under way whose own disk (the download's folder, the upload's source) holds a write or read
        // that has not returned for a while: the disk's wait, not the device's.
        Disk,
    };
    Kind kind = Kind::None;
    // Device: when it tries again (seconds since the epoch; 0: no time set).
    int64_t retryAt = 0;
    // Device, a folder: the file its tries stopped at, by its path in the folder ("2019/f025.dat"), which the
    // row names.
    QString file{};
    // Device, a folder: the device answers and fails every file of it tried, none of them ever arrived.
    bool everyFileFails = false;
    // Turn: the name of the task under way that it waits behind (empty: none).
    QString behind{};
    // Stalled, Disk: the run was trying the device again, and still is once its bytes stopping (or its disk's
    // wait) is over until bytes move or a file arrives.
    bool inRetry = false;

    static QVTaskWait retrying() { return {.kind = Kind::Retrying}; }
    static QVTaskWait turn(QString behind) { return {.kind = Kind::Turn, .behind = std::move(behind)}; }
    static QVTaskWait device(int64_t retryAt = 0, QString file = {}, bool everyFileFails = false) {
        return {.kind = Kind::Device,
                .retryAt = retryAt,
                .file = std::move(file),
                .everyFileFails = everyFileFails};
    }
    // The bytes of `was` (a run's wait) stopped.
    static QVTaskWait stalled(const QVTaskWait &was) {
        return {.kind = Kind::Stalled, .inRetry = was.kind == Kind::Retrying || was.inRetry};
    }
    // The run's own disk holds `was` (a run's wait): the device's stall is not counted meanwhile.
    static QVTaskWait disk(const QVTaskWait &was) {
        return {.kind = Kind::Disk, .inRetry = was.kind == Kind::Retrying || was.inRetry};
    }
    // A run's wait once its bytes stopping is over (its bytes do not count as moving yet).
    QVTaskWait stallOver() const {
        if (kind != Kind::Stalled) return *this;
        return inRetry ? retrying() : QVTaskWait{};
    }
    // A run's wait once its disk answers again.
    QVTaskWait diskOver() const {
        if (kind != Kind::Disk) return *this;
        return inRetry ? retrying() : QVTaskWait{};
    }
    // A run's wait once the device served one of its files: no longer a try of the device.
    QVTaskWait served() const {
        if (kind == Kind::Retrying) return {};
        if (kind == Kind::Stalled || kind == Kind::Disk) return {.kind = kind};
        return *this;
    }
    // A run's wait once bytes moved: none, unless its disk still holds another of its requests (the disk's
    // wait lasts until the disk answers).
    QVTaskWait moved() const { return kind == Kind::Disk ? QVTaskWait{.kind = Kind::Disk} : QVTaskWait{}; }
    // Waiting for the device: the road failed, or the bytes under way stopped.
    bool forDevice() const { return kind == Kind::Device || kind == Kind::Stalled; }
    // Its bytes stand still for something besides its turn: the device, or its own disk.
    bool standsStill() const { return forDevice() || kind == Kind::Disk; }
    bool operator==(const QVTaskWait &) const = default;
};

// What a task's row says it is doing: its status and, for a task that waits or tries the device again,
// which wait it is. QVTaskInfo::rowState() reads the fields that tell it (status, taskWait, the rate) in one
// place; QVTaskInfo::rowWords() draws the row's
// words, its detail and its colour from it. A new state is a value here, its test in rowState() and its
// case in rowWords().
enum class QVTaskRowState {
    Moving,        // data moving at a rate: the rate and the time left
    Transferring,  // under way, no rate yet
    Preparing,     // being checked, renamed or scanned
    Paused,
    Queued,          // waiting for its turn (or for a session)
    QueuedBehind,    // rested behind the others after a try, its rest over: its turn after the task named
    Retrying,        // trying the device again after waiting for it, until bytes move or a file arrives
    Stalled,         // under way, its bytes stopped for a while: waiting for the device
    DiskHangs,       // under way, its own disk's write or read has not returned for a while (a Disk wait)
    WaitsForDevice,  // the road to the device failed, no time set for its next try
    RetryAt,         // the road to the device failed: it tries again at taskWait.retryAt
    RetryAtFile,  // the same, a folder naming the file its tries stopped at (taskWait.file, its path in it)
    EveryFileFails,  // a folder the device answers but fails every file of it tried: its next try, the file
    Finished,
    Failed,
    NameTaken,  // an item of the same name stands at the target
    Unknown,
};

// A row's words: its state column's text (the rate while data moves), the detail (the same words, without
// a rate) and whether they are drawn red (a failure).
struct QVTaskRowWords {
    QString text;
    QString detail;
    bool red = false;
    // Words that name a file, as the row's cell draws them when `text` does not fit on one line: the line
    // that names it is `before`, the file, `after`, and the file alone gives way (cut in its middle), never
    // the words around it. A wait that names its next try has its cause in a few words on the first line
    // and the try on the second ("retry at 10:42:15 (2019/f025.dat)", the time before the file); a failure
    // naming its one failed file ("2019/f025.dat: the device cut it 6 times (1 file failed)") takes the
    // lines it needs, as any failure. `cause` and `file` empty: words of neither kind.
    QString cause;
    QString before;
    QString file;
    QString after;
    bool namesFile() const { return !cause.isEmpty() || !file.isEmpty(); }
    // The line naming the file, with `shownFile` for it (its name, or its name cut).
    QString fileLine(const QString &shownFile) const { return before + shownFile + after; }
};

// What a task's row shows and stores: the values a row's copy takes whole (QVTaskInfo::rowCopy and
// takeValuesFrom copy this one value, so a field added here travels both ways). The item, and what a task
// works out for itself, stay with QVTaskInfo.
struct QVTaskRowValues {
    // Stored fields, in the order of the table's columns.
    int64_t task_id = 0;  // the row id; 0 until inserted
    QByteArray serializationData;
    int64_t taskFileType = 0;
    int64_t taskUserType = 0;
    int64_t taskType = 0;
    int64_t taskStatus = 0;
    int64_t taskErrorCode = 0;
    double taskProgress = 0;
    int64_t taskFinishDate = 0;
    // Runtime fields.
    int64_t taskTransportSpeed = 0;
    QString taskResidueTimeStr = QStringLiteral("");
    // What the task waits for (the device, its bytes under way, or its own disk), as its row tells it: one
    // value, set and cleared whole, copied with the row (in memory only: a restart tries at once).
    QVTaskWait taskWait;
    // An upload's share (0 to 1) that the device is known to hold: its answer to the last check of the file
    // under way plus the files it took whole. What left this computer may still be on the road; while the
    // task waits for the device the row shows this instead (-1: not known).
    double taskHeldProgress = -1;
    // What a failure names besides its code (the local folder that could not be read), for the row's words
    // (in memory only: after a restart the words alone).
    QString taskErrorDetail;
    // The user answered its taken name with Start: its next run looks for a free "name(n)" instead of
    // asking again. Stored with the row (taskNameAnswered), so that a restart does not ask again.
    bool isHaveRenameTask = false;
    // Loaded from a row stored while the task was under way: its target was checked then, and what it
    // made there since is its own, so it resumes without another check (in memory only).
    bool resumesWithoutCheck = false;
    // A task that stepped behind the others of its direction to rest between its tries at a file the device
    // fails while it answers: its job's count of those tries and the end of its rest, taken up by its next
    // job (in memory only; copied with the row).
    std::shared_ptr<const struct QVTaskRetryState> retryState;
    // A download: the identity of the disk its folder was on when it was queued (QVFolderDisk; empty: a
    // row stored before that, or a disk not told then: taken at its first run). A run whose folder is now
    // on another disk (the mount point left empty) does not write there. Stored with the row
    // (taskFolderDisk) from its insert.
    QString taskFolderDisk;
    double taskRelaxAuthValueProgress = 0;
    bool isPriorityTask = false;

  protected:
    // The target path (stored), the item's key and the request key with its hash (worked out once, from
    // the same item and path, so they travel with them).
    QString m_taskTargetPath;
    std::optional<QString> m_taskUUID;
    std::optional<QString> m_requestKey;
    size_t m_requestKeyHash = 0;
};

class QVTaskInfo : public QVTaskRowValues {
  public:
    static constexpr const char kClassName[] = "QVTaskInfo";

    // A paused or waiting download's data on this computer's disk (its partial file's size, looked at on a
    // worker by the list that shows the row; -1: not known). The row shows it instead of the last report,
    // which trails what was written (in memory only, not copied with the row).
    int64_t taskDiskBytes = -1;
    // For the retries of one run of the task: the furthest point each file's attempts started from (by the
    // file's path, until the file ends), so that a retry starting further shows that something stayed (in
    // memory only, not copied with the row).
    QHash<QString, int64_t> retryResumeMarks;
    // On the queue's lane: the order in which the waiting tasks stepped behind (0: it did not); the next
    // pick takes one that did not first (not copied with the row).
    int64_t steppedBehind = 0;

    QString taskTargetPath() const { return m_taskTargetPath; }
    // Stores the path; for a download task (type set first) starts access to the local folder.
    void setTaskTargetPath(const QString &path);
    // Stores the path only: for tasks made together, whose maker started access to it once.
    void storeTaskTargetPath(const QString &path) {
        m_taskTargetPath = path;
        m_requestKey.reset();
    }
    // Starts access to a download task's local folder (logged), as setTaskTargetPath does.
    static void startTargetAccess(int64_t taskType, const QString &path);

    // The item (a QVFileInfo for a file task, a QVTaskFolderInfo for a folder task), unarchived on first
    // use and kept; null when the data is missing or of neither class. An upload starts access to its
    // local path.
    QVNasFileInfoPtr getTaskOperateInfo();
    QVNasFileInfoPtr getTaskOperateInfo(QVTaskDBMannager &db);
    void setTaskOperateInfo(const QVNasFileInfoPtr &item) {
        m_item = item;
        m_taskImage.reset();
    }
    void resetTaskOperateInfo() {
        m_item.reset();
        m_taskImage.reset();
    }
    // serializationData = the archive of `item`, which becomes the kept item. Writes nothing: a folder with
    // lists is archived as stored (isInsertDatabase) and its rows come back, for the caller to store with
    // the task row (a run's go to the queue with its report).
    std::optional<QVFolderRowsToStore> archiveTaskOperateInfo(const QVNasFileInfoPtr &item);
    // The same, the folder's rows stored in `db` at once. Tests only (a stored task made outside the queue,
    // the database's one writer).
    void archiveTaskOperateInfo(const QVNasFileInfoPtr &item, QVTaskDBMannager &db);

    QString taskUUID();  // the de-duplication key of the item, computed once
    bool hasTaskUUID() const { return m_taskUUID.has_value(); }
    // Sets the key computed elsewhere (from the same item), so that taskUUID() need not unarchive it.
    void setTaskUUID(const QString &key) {
        m_taskUUID = key;
        m_requestKey.reset();
    }
    // What makes two requests one: the item's key, the folder it goes to and the space it belongs to
    // (the same file queued to another folder, or from the other space, is a request of its own).
    // Computed once.
    const QString &requestKey();
    size_t requestKeyHash();  // qHash of requestKey(), computed with it
    bool hasRequestKey() const { return m_requestKey.has_value(); }
    // Sets the item's key and the request key with its hash, computed elsewhere (requestKeyFor).
    void setRequestKey(const QString &uuid, const QString &requestKey, size_t hash) {
        m_taskUUID = uuid;
        m_requestKey = requestKey;
        m_requestKeyHash = hash;
    }
    // The request key of an item's key, its target folder and its space. Any thread.
    static QString requestKeyFor(const QString &uuid, const QString &targetPath, int64_t userType);
    QString taskFinishTime();  // taskFinishDate as "yyyy-MM-dd HH:mm:ss", computed once
    int64_t getTaskTotalBytes();
    QString getTaskTitle();
    // The row's detail: its words without a rate (rowWords().detail).
    QString getTaskDetail();
    // The state its fields tell, and the row's words and colour for it: the one place each is worked out.
    QVTaskRowState rowState() const;
    QVTaskRowWords rowWords();
    // An image name ("file_folder") or, for a file whose thumbnail is cached, that file's absolute path.
    // Kept for the task and looked up again once its status or item changed (rows repaint it often, and
    // a thumbnail appears or goes only with such a change); forgetTaskImage() asks again at once.
    QString getTaskImage();
    void forgetTaskImage() { m_taskImage.reset(); }

    // A copy for another thread (the rows the windows show, a job's own task): its QVTaskRowValues whole;
    // the item shared when it is a file entry (never changed once a task holds it), a folder's summary()
    // otherwise (its lists stay with the owner). The texts kept for rows are not copied.
    std::shared_ptr<QVTaskInfo> rowCopy() const;
    // Takes the values of `row` (a rowCopy of this task made elsewhere), keeping what this object worked
    // out for itself when the item did not change (its image, its total).
    void takeValuesFrom(const QVTaskInfo &row);
    // The item as it is held now (null when not read from serializationData yet), without reading it.
    const QVNasFileInfoPtr &heldItem() const { return m_item; }

    // The stored fields under their keys (archiveFields), serializationData as Base64 text.
    void encodeWithCoder(plat::KeyedArchiver &c) const;
    // Reads them back; the target path's access starts once the type is read, as the loaders do.
    static std::shared_ptr<QVTaskInfo> initWithCoder(const plat::KeyedUnarchiver &c);

    // MD5 of "path+name+size+date", percent-escaped.
    static QString uuidForFile(const QString &path, const QString &name, uint64_t size, uint64_t date);
    // The de-duplication key of an item, the same for a request and for the task it became: a folder is
    // keyed with size 0 whatever size its listing gave (a folder task's item carries none, and a stored
    // one is keyed from that item), a file with its size.
    static QString uuidForItem(const QVNasFileInfo &item, bool isFolder);
    // The key of a stored item (serializationData of a task of `fileType`), read from its own fields
    // only: no folder rows, no access started. Any thread.
    static QString uuidForStoredItem(const QByteArray &data, int64_t fileType);

  private:
    // The archived fields, one key each: both directions run it (plat::KeyedArchiver).
    template <class Self, class Coder>
    static void archiveFields(Self &t, Coder &c);
    // The detail of a finished task (where it went) and of a failed one (what went wrong; the one failed
    // file it names, in `w`).
    QString finishedDetail();
    QString failureDetail(QVTaskRowWords &w);
    QVNasFileInfoPtr m_item;
    std::optional<QString> m_taskFinishTime;
    int64_t m_totalBytes = 0;
    std::optional<QString> m_taskImage;
    int64_t m_taskImageStatus = 0;
};
using QVTaskInfoPtr = std::shared_ptr<QVTaskInfo>;
