/*
 * Models one task of a transfer list: the file or folder it moves, the keys that tell it from
 * others, and the words and picture its row shows. The item exists twice, as archived bytes and as
 * a decoded object; getTaskOperateInfo decodes the bytes on first need and keeps the object, while
 * archiveTaskOperateInfo sets both together. A folder's file lists stay out of its archive: they
 * go to database rows found by task id, and a flag in the archive says whether to read them back.
 * Uuid, request key, size, finish time and picture are computed on first request and kept, so the
 * fields they come from should be set before. For display, rowState reduces status and wait to one
 * state, and rowWords turns that state into text.
 */
#include "transfers/logic/QVTaskInfo.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QVarLengthArray>
#include <array>
#include <charconv>
#include <string_view>

#include "platform/Log.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVSingletonDateManage.h"
#include "transfers/logic/QVBookmarkAccessManage.h"
#include "transfers/logic/QVTaskDBMannager.h"
#include "transfers/logic/QVTransferRows.h"

#define QVT_LOG_DEBUG(msg) PLAT_LOG(::plat::LogLevel::Debug, "QV_APP", msg)

namespace {

// Takes a plain literal, so that callers can choose between keys with ?: and look up the one
// chosen.
QString tr(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

// True when `path` is `root` or lies inside it (compared by whole path components).
bool isInside(const QString &path, const QString &root) {
    // Without this an empty root would become the prefix "/" below and match every absolute path.
    if (root.isEmpty()) return false;
    // One trailing slash is cut and then added back for the prefix test, so "/a/b" and "/a/b/" are
    // the same root, "/a/b/c" is inside it and "/a/bc" is not.
    const QString r = root.endsWith('/') ? root.chopped(1) : root;
    return path == r || path.startsWith(r + '/');
}

// One line of the log's own English. A path without a stored bookmark is the rule here (the pickers keep
// none: this platform has no sandbox, and the transfer reads and writes with the user's own rights), so
// neither outcome is news; a bookmark that no longer resolves is logged as an error by the manager itself.
void logAccess(bool ok, bool upload, const QString &path) {
    // The three values go into a single arg() call: Qt then fills the markers in one pass, so a
    // path that itself contains "%1" is logged unchanged.
    QVT_LOG_DEBUG(QStringLiteral("%1 path access %2: %3")
                      .arg(upload ? QStringLiteral("upload") : QStringLiteral("download"),
                           ok ? QStringLiteral("held") : QStringLiteral("not held"), path));
}

}  // namespace

// ---- QVTaskFolderInfo ----

void QVTaskFolderInfo::transformFolderInfo(const QVNasFileInfoPtr &folder) {
    // A null folder leaves this object exactly as it was, old lists included.
    if (!folder) return;
    date = folder->date;
    name = folder->name;
    path = folder->path;
    userId = folder->userId;
    isFolder = true;
    // Lists and counters belong to the folder held before, so they go back to the state of a
    // folder not yet scanned. taskId and isInsertDatabase are not touched here.
    fileInfos.clear();
    errorFileInfos.clear();
    freeCount = taskSize = alreadySize = 0;
    runLeft = -1;
    isScanProcess = false;
}

// The way back from transformFolderInfo: a plain entry with the folder's identity only. Lists,
// counters and the task id do not travel with it.
QVFileInfoPtr QVTaskFolderInfo::transformFileInfo() const {
    auto f = std::make_shared<QVFileInfo>();
    f->isFolder = true;
    f->date = date;
    f->name = name;
    f->path = path;
    f->userId = userId;
    f->type = QVFileTypeFolder;
    return f;
}

// The name is looked up once and kept as text, so an object made before a change of language keeps
// its old words. The date is in whole seconds since the epoch.
std::shared_ptr<QVTaskFolderInfo> QVTaskFolderInfo::initAutoBackup() {
    auto f = std::make_shared<QVTaskFolderInfo>();
    f->date = static_cast<uint64_t>(QDateTime::currentSecsSinceEpoch());
    f->name = tr("QV_Backup_Select_Auto");
    f->path = QStringLiteral("");
    f->userId = 0;
    f->isFolder = true;
    return f;
}

// Clears the same run data as transformFolderInfo but keeps name, path, date and user, so the same
// folder object can serve another run.
void QVTaskFolderInfo::resetAutoBackupDatas() {
    fileInfos.clear();
    errorFileInfos.clear();
    freeCount = taskSize = alreadySize = 0;
    runLeft = -1;
    isScanProcess = false;
}

// Removes the stored row only; the lists in memory keep their entry, and the caller has to take it
// out of them. The row is found by taskId, which must therefore be set already.
bool QVTaskFolderInfo::deleteFileInfo(const QString &cacheName, QVTaskDBMannager &db) const {
    return db.deleteSingleTaskFolderFileInfoData(taskId, cacheName);
}

// One list of fields for both directions: Self is const when encoding and mutable when decoding,
// so what is written and what is read cannot drift apart. The key strings are the stored format:
// with a key renamed, values in existing archives are no longer found under it. The two file lists
// and runLeft are not archived; a decoded folder starts with their defaults until unarchive fills
// the lists.
template <class Self, class Coder>
void QVTaskFolderInfo::archiveFields(Self &f, Coder &c) {
    c.field("taskId", f.taskId);
    QVNasFileInfo::archiveFields(f, c);  // the folder's own keys
    c.field("freeCount", f.freeCount);
    c.field("taskSize", f.taskSize);
    c.field("alreadySize", f.alreadySize);
    c.field("isInsertDatabase", f.isInsertDatabase);
    c.field("isScanProcess", f.isScanProcess);
}

void QVTaskFolderInfo::encodeWithCoder(plat::KeyedArchiver &c) const {
    archiveFields(*this, c);
}

std::shared_ptr<QVTaskFolderInfo> QVTaskFolderInfo::initWithCoder(const plat::KeyedUnarchiver &c) {
    auto f = std::make_shared<QVTaskFolderInfo>();
    archiveFields(*f, c);
    return f;
}

// A light copy for display, without the two file lists. What the lists would have told about
// failures is worked out now and stored in failedCount, commonErrorCode and firstFailed.
std::shared_ptr<QVTaskFolderInfo> QVTaskFolderInfo::summary() const {
    auto f = std::make_shared<QVTaskFolderInfo>();
    // The casts limit the assignment to the base part; assigning the whole object would copy the
    // lists too.
    static_cast<QVNasFileInfo &>(*f) = static_cast<const QVNasFileInfo &>(*this);
    f->taskId = taskId;
    f->freeCount = freeCount;
    f->runLeft = runLeft;
    f->taskSize = taskSize;
    f->alreadySize = alreadySize;
    f->isInsertDatabase = isInsertDatabase;
    f->isScanProcess = isScanProcess;
    f->failedCount = errorCount();
    // Asked through the methods rather than read from the fields: on a full folder they walk the
    // list, on a summary they hand back the stored answer, so a summary of a summary keeps both
    // values.
    f->commonErrorCode = sharedErrorCode();
    f->firstFailed = firstFailedPaths();
    return f;
}

// Paths of the first failed files, relative to the folder, at most kNamedFailures of them. A
// failedCount of zero or more marks a summary, whose list is empty, so the answer stored by
// summary() is returned instead.
QStringList QVTaskFolderInfo::firstFailedPaths() const {
    if (failedCount >= 0) return firstFailed;
    QStringList out;
    for (const QVFolderTaskFileEntry &e : errorFileInfos) {
        // Checked before adding, so the cap is exact. Entries without file information are skipped
        // and do not use up a place.
        if (out.size() == kNamedFailures) break;
        if (e.fileInfo) out.append(pathInFolder(e.fileInfo->path, e.fileInfo->name));
    }
    return out;
}

// Gives a name only when exactly one file failed. It can still be empty then, if the entry has no
// file information, so callers have to test it before building a sentence around it.
QString QVTaskFolderInfo::failedFileName() const {
    return errorCount() == 1 ? firstFailedPaths().value(0) : QString();
}

// With the folder at "/a/b", the file "/a/b/c/d.txt" gives "c/d.txt", which tells apart files of
// the same name in different subfolders. The slash belongs to the prefix, so "/a/bc/x" does not
// count as inside. A file elsewhere, or a folder without a path, gives the bare file name.
QString QVTaskFolderInfo::pathInFolder(const QString &filePath, const QString &fileName) const {
    const QString root = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    if (path.isEmpty() || !filePath.startsWith(root) || filePath.size() == root.size()) return fileName;
    return filePath.mid(root.size());
}

// The one cause behind the failed files, or 0 when there is none or they differ. Entries with code
// 0 are passed over, so codes 0, 5, 5 give 5. Codes that qvSameCause puts together count as one
// cause, and the first one found stands for them.
int64_t QVTaskFolderInfo::sharedErrorCode() const {
    if (failedCount >= 0) return commonErrorCode;
    int64_t code = 0;
    for (const QVFolderTaskFileEntry &e : errorFileInfos) {
        if (e.errorCode == 0) continue;
        // A second cause settles the answer at once: no single code can speak for the folder any
        // more.
        if (code != 0 && !qvSameCause(code, e.errorCode)) return 0;
        if (code == 0) code = e.errorCode;
    }
    return code;
}

QList<QVFolderTaskFileEntry> QVTaskFolderInfo::rowsToStore() const {
    // The rows hold every file still to do and every failed one, so that a failure booked after its
    // entry left fileInfos is still found (and listed) after a restart.
    QList<QVFolderTaskFileEntry> rows = fileInfos;
    if (errorFileInfos.isEmpty()) return rows;
    // A file may be in both lists; it must be stored once, so failed entries are added only when
    // their cacheName is not there yet. With files a, b to do and b, c failed, the rows are a, b,
    // c, and b's row is the one from fileInfos.
    QSet<QString> present;
    for (const auto &e : fileInfos)
        if (e.fileInfo) present.insert(e.fileInfo->cacheName());
    for (const auto &e : errorFileInfos)
        if (e.fileInfo && !present.contains(e.fileInfo->cacheName())) rows.append(e);
    return rows;
}

// Decodes the folder and then, if its flag says rows were stored, reads both lists from the
// database. Returns null when the bytes cannot be decoded; a folder without the flag costs no
// query.
std::shared_ptr<QVTaskFolderInfo> QVTaskFolderInfo::unarchive(const QByteArray &data, QVTaskDBMannager &db) {
    auto f = plat::KeyedUnarchiver::unarchiveObjectWithData<QVTaskFolderInfo>(data);
    if (!f || !f->isInsertDatabase) return f;
    // The id used here is the archived one, which is why archiveTaskOperateInfo sets taskId before
    // encoding. A query that gives no result leaves an empty list rather than failing the whole
    // folder.
    f->fileInfos = db.selectFolderFileInfoList(f->taskId).value_or(QList<QVFolderTaskFileEntry>{});
    f->errorFileInfos = db.selectFolderErrorFileInfoList(f->taskId).value_or(QList<QVFolderTaskFileEntry>{});
    return f;
}

// ---- QVTaskInfo ----

void QVTaskInfo::setTaskTargetPath(const QString &path) {
    m_taskTargetPath = path;
    // The target path is part of the request key, so the key is rebuilt on the next request. The
    // uuid depends on the item alone and stays.
    m_requestKey.reset();
    // Reads taskType, so the type has to be set before the path: with another type at this moment
    // no access is started.
    startTargetAccess(taskType, path);
}

// Only a download writes to a local target. For an upload the local path is the source, whose
// access starts in getTaskOperateInfo once the item is decoded.
void QVTaskInfo::startTargetAccess(int64_t taskType, const QString &path) {
    if (taskType == QVTransportTaskTypeDownload)
        logAccess(QVBookmarkAccessManage::sharedManager().qvStartAccessingSecurityScopedResourceByPath(path),
                  false, path);
}

QVNasFileInfoPtr QVTaskInfo::getTaskOperateInfo() {
    // Tested here as well as in the overload, so that an item already decoded does not call for
    // the shared database at all.
    if (m_item) return m_item;
    return getTaskOperateInfo(QVTaskDBMannager::shareTaskDBInstance());
}

// Decodes the item on the first call and returns the same object afterwards, so changes made
// through the pointer are seen by every later caller. taskFileType decides which class the bytes
// are read as and must match them.
QVNasFileInfoPtr QVTaskInfo::getTaskOperateInfo(QVTaskDBMannager &db) {
    if (m_item) return m_item;
    // Null is not remembered as an answer: with no bytes, or bytes that do not decode, the next
    // call tries again.
    if (serializationData.isEmpty()) return nullptr;
    if (taskFileType == QVTransportTaskFileTypeFolder) {
        auto folder = QVTaskFolderInfo::unarchive(serializationData, db);
        // The task's own id replaces the archived one, but only after unarchive has used the
        // archived id to find the rows.
        if (folder) folder->taskId = task_id;
        m_item = folder;
    } else {
        m_item = plat::KeyedUnarchiver::unarchiveObjectWithData<QVFileInfo>(serializationData);
    }
    // Reached once per decoded item, because later calls return at the top. The source path is not
    // known before this point.
    if (m_item && taskType == QVTransportTaskTypeUpload)
        logAccess(QVBookmarkAccessManage::sharedManager().qvStartAccessingSecurityScopedResourceByPath(
                      m_item->path),
                  true, m_item->path);
    return m_item;
}

// Replaces the item in both its forms. The result holds the folder rows that the caller still has
// to store; it is empty for a file, for no item and for a folder whose lists are both empty.
// Dropping a non-empty result would leave an archive that promises rows the database does not
// have.
std::optional<QVFolderRowsToStore> QVTaskInfo::archiveTaskOperateInfo(const QVNasFileInfoPtr &item) {
    std::optional<QVFolderRowsToStore> rows;
    if (auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(item)) {
        // Has to come before the encoding below, since unarchive looks up the rows by the id
        // inside the archive.
        folder->taskId = task_id;
        if (!folder->fileInfos.isEmpty() || !folder->errorFileInfos.isEmpty()) {
            // The archive says the lists are stored: they go with it.
            rows = QVFolderRowsToStore{folder->rowsToStore(), folder->errorFileInfos};
            // Set before the archive is written, so that the flag is in the bytes and the next
            // decode reads the lists back.
            folder->isInsertDatabase = true;
        }
        serializationData = plat::KeyedArchiver::archivedDataWithRootObject(*folder);
    } else if (auto file = std::dynamic_pointer_cast<QVFileInfo>(item)) {
        serializationData = plat::KeyedArchiver::archivedDataWithRootObject(*file);
    } else {
        // With no item, or one of another class, the bytes go as well; otherwise a later decode
        // would bring the old item back.
        serializationData.clear();
    }
    m_item = item;
    // The cached picture is checked against the status only, so a new item under the same status
    // would keep showing the old one.
    m_taskImage.reset();
    return rows;
}

// Archives and stores in one call, for callers with a database at hand.
void QVTaskInfo::archiveTaskOperateInfo(const QVNasFileInfoPtr &item, QVTaskDBMannager &db) {
    const std::optional<QVFolderRowsToStore> rows = archiveTaskOperateInfo(item);
    if (!rows) return;
    // Rows for both lists are added first, and the failed entries are then written in a second
    // step. rowsToStore includes the failed files, so the second step deals with files already
    // handed over.
    db.addTaskFolderInfoData(task_id, rows->rows);
    if (!rows->failed.isEmpty()) db.updateTaskFolderFileInfoDatas(task_id, rows->failed);
}

// A copy for a row to show while the task goes on. The fields are listed by hand, so a new one has
// to be added here and in takeValuesFrom. Picture, total size and finish time are left out, and
// the copy works them out itself when asked.
std::shared_ptr<QVTaskInfo> QVTaskInfo::rowCopy() const {
    auto t = std::make_shared<QVTaskInfo>();
    t->task_id = task_id;
    t->serializationData = serializationData;
    t->taskFileType = taskFileType;
    t->taskUserType = taskUserType;
    t->taskType = taskType;
    t->taskStatus = taskStatus;
    t->taskErrorCode = taskErrorCode;
    t->taskProgress = taskProgress;
    t->taskFinishDate = taskFinishDate;
    t->taskTransportSpeed = taskTransportSpeed;
    t->taskResidueTimeStr = taskResidueTimeStr;
    t->taskWait = taskWait;
    t->taskWaitsForDisk = taskWaitsForDisk;
    t->taskHeldProgress = taskHeldProgress;
    t->taskErrorDetail = taskErrorDetail;
    t->isHaveRenameTask = isHaveRenameTask;
    t->resumesWithoutCheck = resumesWithoutCheck;
    t->retryState = retryState;
    t->taskRelaxAuthValueProgress = taskRelaxAuthValueProgress;
    t->isPriorityTask = isPriorityTask;
    // Assigned directly, not through setTaskTargetPath: the setter would start the path access a
    // second time.
    t->m_taskTargetPath = m_taskTargetPath;
    t->taskFolderDisk = taskFolderDisk;
    // A folder goes in as its summary, so its long lists are neither copied nor shared. A file
    // item is shared by pointer, so a change to it shows in both tasks. An item not decoded yet
    // stays null, and the copy can decode it from its own bytes.
    if (auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(m_item))
        t->m_item = folder->summary();
    else
        t->m_item = m_item;
    t->m_taskUUID = m_taskUUID;
    t->m_requestKey = m_requestKey;
    t->m_requestKeyHash = m_requestKeyHash;
    return t;
}

// Brings this object up to date from a row's copy without replacing the object, so that pointers
// to it stay valid.
void QVTaskInfo::takeValuesFrom(const QVTaskInfo &row) {
    if (&row == this) return;
    // Must come before the date is overwritten below, or the comparison would find no difference
    // and the old formatted time would stay.
    if (row.taskFinishDate != taskFinishDate) m_taskFinishTime.reset();
    task_id = row.task_id;
    serializationData = row.serializationData;
    taskFileType = row.taskFileType;
    taskUserType = row.taskUserType;
    taskType = row.taskType;
    taskStatus = row.taskStatus;
    taskErrorCode = row.taskErrorCode;
    taskProgress = row.taskProgress;
    taskFinishDate = row.taskFinishDate;
    taskTransportSpeed = row.taskTransportSpeed;
    taskResidueTimeStr = row.taskResidueTimeStr;
    taskWait = row.taskWait;
    taskWaitsForDisk = row.taskWaitsForDisk;
    taskHeldProgress = row.taskHeldProgress;
    taskErrorDetail = row.taskErrorDetail;
    isHaveRenameTask = row.isHaveRenameTask;
    resumesWithoutCheck = row.resumesWithoutCheck;
    retryState = row.retryState;
    taskRelaxAuthValueProgress = row.taskRelaxAuthValueProgress;
    isPriorityTask = row.isPriorityTask;
    m_taskTargetPath = row.m_taskTargetPath;
    taskFolderDisk = row.taskFolderDisk;
    m_taskUUID = row.m_taskUUID;
    m_requestKey = row.m_requestKey;
    m_requestKeyHash = row.m_requestKeyHash;
    // A file item read here from the same data is as good as the row's; another item (a rename, a
    // folder's new counts) is taken with what follows from it.
    if (row.m_item && row.m_item != m_item) {
        // A folder never counts as the same, because its counters can change while name and path
        // do not. For an equal file the item already held is kept, and with it the cached picture,
        // which saves getTaskImage another look at the disk.
        const bool sameFile = m_item && !std::dynamic_pointer_cast<QVTaskFolderInfo>(row.m_item) &&
                              m_item->name == row.m_item->name && m_item->path == row.m_item->path &&
                              m_item->size == row.m_item->size;
        if (!sameFile) {
            m_item = row.m_item;
            m_taskImage.reset();
            // Zero means "not worked out yet" to getTaskTotalBytes, which then asks the new item.
            m_totalBytes = 0;
        }
    }
}

// Shared by encoding and decoding, like the folder's version. Speed, wait, retry state and error
// detail are not archived, so a decoded task starts with their defaults. The target path is read
// straight into the member, which is why initWithCoder calls the setter afterwards.
template <class Self, class Coder>
void QVTaskInfo::archiveFields(Self &t, Coder &c) {
    c.field("task_id", t.task_id);
    c.field("serializationData", t.serializationData);  // Base64 text
    c.field("taskFileType", t.taskFileType);
    c.field("taskTargetPath", t.m_taskTargetPath);
    c.field("taskUserType", t.taskUserType);
    c.field("taskType", t.taskType);
    c.field("taskStatus", t.taskStatus);
    c.field("taskErrorCode", t.taskErrorCode);
    c.field("taskProgress", t.taskProgress);
    c.field("taskFinishDate", t.taskFinishDate);
}

void QVTaskInfo::encodeWithCoder(plat::KeyedArchiver &c) const {
    archiveFields(*this, c);
}

std::shared_ptr<QVTaskInfo> QVTaskInfo::initWithCoder(const plat::KeyedUnarchiver &c) {
    auto t = std::make_shared<QVTaskInfo>();
    archiveFields(*t, c);
    t->setTaskTargetPath(t->m_taskTargetPath);  // its access starts now that the type is known
    return t;
}

// The digest serves as identity, so the order of parts, the separators and the escapes must stay
// as they are, or tasks already known would get other keys. Path "/a", name "b c", size 5 and date
// 7 are hashed as "%2Fa%2Bb%20c%2B5%2B7".
QString QVTaskInfo::uuidForFile(const QString &path, const QString &name, uint64_t size, uint64_t date) {
    // The MD5 of "path+name+size+date" in UTF-8, the ASCII characters of the table written as "%XX"
    // (upper-case hex), the '+' between the parts as well. Written straight into one buffer: a request of
    // thousands of files makes one key each.
    static const auto escaped = [] {
        // Filled once, on the first call. It has room for ASCII only, so putAscii must not be
        // given anything from 128 up; putText keeps to that by its own test.
        std::array<bool, 128> table{};
        for (const char c : std::string_view("?!@#$^&%*+,:;='\"`<>()[]{}/\\| "))
            table[static_cast<uchar>(c)] = true;
        return table;
    }();
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Up to 512 bytes stay on the stack; longer text moves to the heap by itself.
    QVarLengthArray<char, 512> out;
    const auto putAscii = [&out](char c) {
        if (escaped[static_cast<uchar>(c)]) {
            // High half of the byte first, then the low half: a space, 0x20, becomes "%20".
            const char pct[3] = {'%', kHex[static_cast<uchar>(c) >> 4], kHex[static_cast<uchar>(c) & 0xf]};
            out.append(pct, 3);
        } else {
            out.append(c);
        }
    };
    const auto putText = [&](QStringView text) {
        qsizetype i = 0;
        while (i < text.size()) {
            const char16_t u = text[i].unicode();
            if (u < 128) {
                putAscii(static_cast<char>(u));
                ++i;
                continue;
            }
            // A run of other characters, as the whole text's conversion gives it (a pair of surrogates
            // stays within one run).
            qsizetype j = i;
            while (j < text.size() && text[j].unicode() >= 128) ++j;
            const QByteArray utf8 = text.sliced(i, j - i).toUtf8();
            out.append(utf8.constData(), utf8.size());
            i = j;
        }
    };
    const auto putNumber = [&](uint64_t n) {
        // The largest 64-bit number has 20 digits, so the conversion always fits and its error
        // code needs no test.
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, n);
        out.append(digits, r.ptr - digits);
    };
    putText(path);
    putAscii('+');
    putText(name);
    putAscii('+');
    putNumber(size);
    putAscii('+');
    putNumber(date);
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(out.constData(), out.size()), QCryptographicHash::Md5)
            .toHex());
}

// A folder counts with size 0, so its uuid does not depend on how much of it has been measured.
QString QVTaskInfo::uuidForItem(const QVNasFileInfo &item, bool isFolder) {
    return uuidForFile(item.path, item.name, isFolder ? 0 : item.size, item.date);
}

// Gives the uuid from stored bytes without a task object. The folder is decoded directly, not
// through unarchive, because its file lists play no part in the uuid and would cost two queries.
QString QVTaskInfo::uuidForStoredItem(const QByteArray &data, int64_t fileType) {
    const bool folder = fileType == QVTransportTaskFileTypeFolder;
    QVNasFileInfoPtr item;
    if (!data.isEmpty()) {
        if (folder)
            item = plat::KeyedUnarchiver::unarchiveObjectWithData<QVTaskFolderInfo>(data);
        else
            item = plat::KeyedUnarchiver::unarchiveObjectWithData<QVFileInfo>(data);
    }
    // Empty or unreadable bytes give the uuid of an empty item, the same fallback taskUUID uses;
    // such tasks all share it.
    return item ? uuidForItem(*item, folder) : uuidForFile({}, {}, 0, 0);
}

// The fallback for a missing item is kept like a real uuid, so serializationData and taskFileType
// should be set before the first call.
QString QVTaskInfo::taskUUID() {
    if (!m_taskUUID) {
        const QVNasFileInfoPtr item = getTaskOperateInfo();
        m_taskUUID = item ? uuidForItem(*item, taskFileType == QVTransportTaskFileTypeFolder)
                          : uuidForFile({}, {}, 0, 0);
    }
    return *m_taskUUID;
}

// Returns a reference into the cache: setTaskTargetPath and takeValuesFrom can end or change it,
// so copy the key if it has to outlive them. taskUserType is part of the key and should be set
// before the first call.
const QString &QVTaskInfo::requestKey() {
    if (!m_requestKey) {
        m_requestKey = requestKeyFor(taskUUID(), m_taskTargetPath, taskUserType);
        m_requestKeyHash = qHash(*m_requestKey);
    }
    return *m_requestKey;
}

// Works on bare values, so a key can be built for comparison before any task exists. The parts are
// set apart by line breaks: the uuid, then the target path, then the user type as a decimal
// number.
QString QVTaskInfo::requestKeyFor(const QString &uuid, const QString &targetPath, int64_t userType) {
    return uuid + QLatin1Char('\n') + targetPath + QLatin1Char('\n') + QString::number(userType);
}

size_t QVTaskInfo::requestKeyHash() {
    // Called for its side effect: the hash has no mark of its own to say whether it is current,
    // and is renewed together with the key.
    requestKey();
    return m_requestKeyHash;
}

// Formatted once and then kept; takeValuesFrom drops the text when it brings another date.
QString QVTaskInfo::taskFinishTime() {
    if (!m_taskFinishTime)
        m_taskFinishTime = QVSingletonDateManage::getModifyDateFormatter().stringFromDate(
            QVSingletonDateManage::getSystemTimeZoneDate(static_cast<double>(taskFinishDate)));
    return *m_taskFinishTime;
}

// Zero doubles as "not known yet", so a folder whose size is still uncounted is asked again on
// each call until it has one. An empty file is asked each time too, which is cheap because the
// item is cached.
int64_t QVTaskInfo::getTaskTotalBytes() {
    if (m_totalBytes == 0) {
        const QVNasFileInfoPtr item = getTaskOperateInfo();
        if (auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(item))
            m_totalBytes = folder->taskSize;
        else if (item)
            m_totalBytes = static_cast<int64_t>(item->size);
    }
    return m_totalBytes;
}

QString QVTaskInfo::getTaskTitle() {
    const QVNasFileInfoPtr item = getTaskOperateInfo();
    if (!item) return QStringLiteral("unknown");
    const auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(item);
    // Both the task's type and the item's class must say folder; anything else is titled with its
    // plain name.
    if (taskFileType != QVTransportTaskFileTypeFolder || !folder) return item->name;
    switch (taskStatus) {
        case QVTransportTaskStatusSameName:
            return item->name;
        case QVTransportTaskStatusFinish:
            // The finish time tells several finished backups of the same name apart.
            return taskType == QVTransportTaskTypeBackup
                       ? QStringLiteral("%1(%2)").arg(item->name, taskFinishTime())
                       : item->name;
        case QVTransportTaskStatusFail:
            // The files still to come, not the failed ones (the state's words count those); none once
            // every file was tried, or when it failed as a whole (its scan, say).
            if (folder->leftCount() <= 0 || !folder->isScanProcess) return item->name;
            return QStringLiteral("%1(%2)").arg(
                item->name, internationalizationCopywriterProcessing(tr("QV_Remind_Backup_Bak_Left"),
                                                                     {QString::number(folder->leftCount())}));
        default:
            // The files left are known once the folder was scanned, and stay shown while it waits for its
            // turn or for the device; before the scan (queued, paused before it, or scanning) there is no
            // count to show.
            if (!folder->isScanProcess) return item->name;
            return QStringLiteral("%1(%2)").arg(
                item->name, internationalizationCopywriterProcessing(tr("QV_Remind_Backup_Bak_Left"),
                                                                     {QString::number(folder->leftCount())}));
    }
}

// The order of the tests is the rule: a hanging disk comes before a retry, a retry before the wait
// for a turn, then the wait for the device, and only then the plain status. A wait that does not
// fit the status is passed over, so a leftover wait cannot hide that a task is paused, finished or
// failed.
QVTaskRowState QVTaskInfo::rowState() const {
    using S = QVTaskRowState;
    const bool underWay =
        taskStatus == QVTransportTaskStatusTransport || taskStatus == QVTransportTaskStatusPrepare;
    // Trying the device again after waiting for it: no rate yet, and not a transfer under way until bytes
    // move.
    // Its own disk holds it: not the device's wait.
    if (taskWaitsForDisk && underWay) return S::DiskHangs;
    if (taskWait.kind == QVTaskWait::Kind::Retrying && underWay) return S::Retrying;
    // Its rest over, it waits for the task under way, which its row names (never a retry time past).
    if (taskWait.kind == QVTaskWait::Kind::Turn && taskStatus == QVTransportTaskStatusWait)
        return taskWait.behind.isEmpty() ? S::Queued : S::QueuedBehind;
    if (taskWait.forDevice()) {
        // Bytes stopped: neither the last rate nor a time left holds.
        if (taskStatus == QVTransportTaskStatusTransport) return S::Stalled;
        // The road to the device failed: the task tries again by itself, at the time named.
        if (taskStatus == QVTransportTaskStatusWait) {
            // From the least known to the most: no time set gives WaitsForDevice, a time alone
            // gives RetryAt, and a time with a file gives RetryAtFile, or EveryFileFails when the
            // wait says so. rowWords relies on this to have a valid time in the last three.
            if (taskWait.retryAt <= 0) return S::WaitsForDevice;
            if (taskWait.file.isEmpty()) return S::RetryAt;
            return taskWait.everyFileFails ? S::EveryFileFails : S::RetryAtFile;
        }
    }
    switch (taskStatus) {
        case QVTransportTaskStatusTransport:
            // With a speed of 0 the row shows words instead of a rate of nothing.
            return taskTransportSpeed != 0 ? S::Moving : S::Transferring;
        case QVTransportTaskStatusPrepare:
            return S::Preparing;
        case QVTransportTaskStatusPause:
            return S::Paused;
        case QVTransportTaskStatusWait:
            return S::Queued;
        case QVTransportTaskStatusFinish:
            return S::Finished;
        case QVTransportTaskStatusFail:
            return S::Failed;
        case QVTransportTaskStatusSameName:
            return S::NameTaken;
        default:
            return S::Unknown;
    }
}

// Fills two texts: detail holds the words for the state, and text is what the row shows. They
// differ only while bytes move, when text carries the rate and the time left.
QVTaskRowWords QVTaskInfo::rowWords() {
    using S = QVTaskRowState;
    QVTaskRowWords w;
    const auto retryAt = [this] {
        // Seconds since the epoch, shown as local time of day. Called only in states that rowState
        // gives for a retryAt above zero.
        return QDateTime::fromSecsSinceEpoch(taskWait.retryAt).toString(QStringLiteral("HH:mm:ss"));
    };
    switch (rowState()) {
        case S::Moving:
            w.text = QStringLiteral("%1/S  %2")
                         .arg(transferlist::sizeFigure(static_cast<uint64_t>(taskTransportSpeed)),
                              taskResidueTimeStr);
            [[fallthrough]];
        case S::Transferring:
            w.detail = tr(taskType == QVTransportTaskTypeUpload     ? "QV_Tasklist_Remind_Uploaing"
                          : taskType == QVTransportTaskTypeDownload ? "QV_Tasklist_Remind_Downloaing"
                                                                    : "QV_Tips_Backuping1");
            break;
        case S::Preparing:
            w.detail = tr("QV_Remind_Data_Processing");
            // The value is a fraction and the cast cuts decimals: 0.5 shows as 50%, 0.509 as 50%
            // too. At zero the words stand without a figure.
            if (taskRelaxAuthValueProgress != 0)
                w.detail = QStringLiteral("%1(%2%)").arg(w.detail).arg(
                    static_cast<int>(taskRelaxAuthValueProgress * 100));
            break;
        case S::Paused:
            w.detail = tr("QV_Tasklist_Remind_Pause");
            break;
        case S::Queued:
            w.detail = tr("QV_Tasklist_Remind_Waiting");
            break;
        case S::QueuedBehind:
            w.detail = internationalizationCopywriterProcessing(tr("QV_Tasklist_Remind_Waiting_Turn_Behind"),
                                                                {taskWait.behind});
            break;
        case S::Retrying:
            w.detail = tr("QV_Tasklist_Remind_Retrying_Device");
            break;
        case S::DiskHangs:
            // For an upload the disk that hangs is the one read from; for other tasks it is the
            // one written to, so the words differ.
            w.detail =
                tr(taskType == QVTransportTaskTypeUpload ? "QV_Tasklist_Remind_Source_Disk_Not_Answering"
                                                         : "QV_Tasklist_Remind_Disk_Not_Answering");
            break;
        case S::Stalled:
        case S::WaitsForDevice:
            w.detail = tr("QV_Tasklist_Remind_Waiting_Device");
            break;
        case S::RetryAt:
            w.detail = internationalizationCopywriterProcessing(tr("QV_Tasklist_Remind_Waiting_Device_Retry"),
                                                                {retryAt()});
            break;
        case S::RetryAtFile:
            w.detail = internationalizationCopywriterProcessing(
                tr("QV_Tasklist_Remind_Waiting_Device_Retry_File"), {retryAt(), taskWait.file});
            break;
        case S::EveryFileFails:
            w.detail = internationalizationCopywriterProcessing(
                tr("QV_Tasklist_Remind_Every_File_Fails_Retry"), {retryAt(), taskWait.file});
            break;
        case S::Finished:
            w.detail = finishedDetail();
            break;
        case S::Failed:
            w.detail = failureDetail();
            w.red = true;
            break;
        case S::NameTaken:
            w.detail = tr(taskFileType == QVTransportTaskFileTypeFolder ? "QV_Tasklist_Remind_Folder_Error1"
                                                                        : "QV_Tasklist_Remind_Error2");
            break;
        case S::Unknown:
            w.detail = QStringLiteral("unknown");
            break;
    }
    // Moving is the one state that has set text by now; for the others the words are the whole
    // row.
    if (w.text.isEmpty()) w.text = w.detail;
    return w;
}

// The words alone, without the rate, even while bytes move.
QString QVTaskInfo::getTaskDetail() {
    return rowWords().detail;
}

QString QVTaskInfo::finishedDetail() {
    if (taskType == QVTransportTaskTypeBackup) return QStringLiteral("unknown");
    QString location;
    const QString target = taskTargetPath();
    // Used to shorten a target inside it: with documents at "/d/docs", the target "/d/docs/a/b" is
    // shown as the localized label followed by "a/b". The +1 skips the slash between them.
    const QString documents = QVFileManager::getDocumentsPath();
    // Downloads are tested first, so one that lands in the documents or caches folder is still
    // shown with its real path. The other branches are for targets shown under a label.
    if (taskType == QVTransportTaskTypeDownload)
        location = QDir::toNativeSeparators(target);  // a folder of this computer, as its path
    else if (isInside(target, documents))
        location =
            QStringLiteral("/%1/%2").arg(tr("QV_Me_List_MyDownloads"), target.mid(documents.size() + 1));
    else if (isInside(target, QVFileManager::getCachesPath()))
        location = tr("QV_Pictures_System_Photos");
    else
        location = QStringLiteral("/%1%2").arg(
            tr(taskUserType == QVTransportTaskUserTypePublic ? "QV_Backup_USB_To_Public"
                                                             : "QV_Backup_USB_To_Myspace"),
            target);
    // Backups have returned above, so the last key serves only types that are neither upload nor
    // download.
    const char *key = taskType == QVTransportTaskTypeUpload     ? "QV_Tasklist_Done_Uploadto"
                      : taskType == QVTransportTaskTypeDownload ? "QV_Tasklist_Done_Downloadto"
                                                                : "QV_Tips_Backuping4";
    return internationalizationCopywriterProcessing(tr(key), {location});
}

// Goes from the most specific words to the least: an unwritable target, an unreadable source, a
// single file, a folder that failed as a whole, one cause shared by the failed files, and last a
// bare count.
QString QVTaskInfo::failureDetail() {
    // A download's folder that cannot be written is named (its own name: the row has room for little
    // more), after the words that say what is wrong: a long name cut on screen leaves them whole.
    if ((taskErrorCode == kQVFolderNotWritableCode || taskErrorCode == kQVLocalNoPermissionCode) &&
        taskType == QVTransportTaskTypeDownload) {
        const QString target = taskTargetPath();
        // A path that ends in a slash has no last part, as with the root "D:/", and is then named
        // in full; "/home/u/Films" gives "Films".
        const QString name = QFileInfo(target).fileName().isEmpty() ? target : QFileInfo(target).fileName();
        // With no target to name, the general messages further down take over.
        if (!name.isEmpty())
            return internationalizationCopywriterProcessing(
                tr(taskErrorCode == kQVFolderNotWritableCode ? "QV_Tasklist_Remind_Folder_Not_Writable_At"
                                                             : "QV_Tasklist_Remind_Folder_No_Permission_At"),
                {name});
    }
    // A folder to upload that cannot be read is named.
    if (taskErrorCode == kQVLocalFolderUnreadableCode && !taskErrorDetail.isEmpty())
        return internationalizationCopywriterProcessing(tr("QV_Tasklist_Remind_Folder_Unreadable_At"),
                                                        {taskErrorDetail});
    // A single file's name the disk refused (or found too long) is named: the row's own file.
    if (taskFileType != QVTransportTaskFileTypeFolder) {
        // The item may be missing if its bytes do not decode; the message is then asked for with
        // an empty name.
        const QVNasFileInfoPtr item = getTaskOperateInfo();
        return QVPrivateTools::getErrorMessageNaming(taskErrorCode, item ? item->name : QString());
    }
    if (qvIsRefusedPathCode(taskErrorCode)) return QVPrivateTools::getErrorMessage(taskErrorCode);
    const auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(getTaskOperateInfo());
    // A missing folder counts as no failed files, so the task's own code is used if it has one.
    const int64_t failed = folder ? folder->errorCount() : 0;
    // Failed as a whole (its scan, say): the cause, never "0 files failed".
    if (failed == 0 && taskErrorCode != 0) return QVPrivateTools::getErrorMessage(taskErrorCode);
    // One cause for every failed file (a full disk, a folder that cannot be written): named.
    const int64_t cause = folder ? folder->sharedErrorCode() : 0;
    // Files the device cut (or did not answer for) on every try: the words of a single file's row say
    // "this file", which beside the folder's name names none; the row names the file when one alone failed.
    if (cause == kQVFileCutCode || cause == kQVFileSilentCode) {
        // From here on folder is not null: cause can differ from 0 only when there was a folder to
        // ask.
        const QString tries = QString::number(kQVFileCutTries);
        const bool cut = cause == kQVFileCutCode;
        // A single failed file without a known name falls to the wording with a count, which then
        // says 1.
        if (const QString name = folder->failedFileName(); failed == 1 && !name.isEmpty())
            return internationalizationCopywriterProcessing(
                tr(cut ? "QV_Tasklist_Remind_Folder_One_File_Cut"
                       : "QV_Tasklist_Remind_Folder_One_File_Silent"),
                {name, tries});
        return internationalizationCopywriterProcessing(
            tr(cut ? "QV_Tasklist_Remind_Folder_Files_Cut" : "QV_Tasklist_Remind_Folder_Files_Silent"),
            {tries, QString::number(failed)});
    }
    // A shared cause is used only if there are words for it; a code without a message goes on to
    // the plain count below.
    if (cause != 0 && QVPrivateTools::hasErrorMessage(cause)) {
        // One file failed: a name the disk refused is that file's, named.
        const QString words =
            QVPrivateTools::getErrorMessageNaming(cause, failed == 1 ? folder->failedFileName() : QString());
        if (failed == 1)
            return internationalizationCopywriterProcessing(tr("QV_Tasklist_Remind_Folder_One_Error_Cause"),
                                                            {words});
        return internationalizationCopywriterProcessing(tr("QV_Tasklist_Remind_Folder_Error_Cause"),
                                                        {words, QString::number(failed)});
    }
    // Reached when causes differ or have no words: two files that failed for different reasons
    // give only the count, 2.
    if (failed == 1) return tr("QV_Tasklist_Remind_Folder_One_Error");
    return internationalizationCopywriterProcessing(tr("QV_Tasklist_Remind_Folder_Error0"),
                                                    {QString::number(failed)});
}

// Returns either the path of a thumbnail on disk or the name of a stock picture, so the caller has
// to handle both. The choice is kept as long as the status stays the same, which spares a disk
// check at every repaint; a new status makes it look again, and a thumbnail made since is then
// found.
QString QVTaskInfo::getTaskImage() {
    if (m_taskImage && m_taskImageStatus == taskStatus) return *m_taskImage;
    const QVNasFileInfoPtr item = getTaskOperateInfo();
    // Not cached, so the right picture appears as soon as the item can be decoded.
    if (!item) return QStringLiteral("file_unknown");
    QString image;
    if (taskFileType == QVTransportTaskFileTypeFolder) {
        image = QStringLiteral("file_folder");
    } else if (auto file = std::dynamic_pointer_cast<QVFileInfo>(item)) {
        const QString thumbnail = file->thumbnail_path();
        image = QFileInfo::exists(thumbnail) ? thumbnail : file->default_imageName();
    } else {
        image = QStringLiteral("file_unknown");
    }
    m_taskImage = image;
    m_taskImageStatus = taskStatus;
    return image;
}
