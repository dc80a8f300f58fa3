#include "transfers/QVTransportDownloadManage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "platform/Log.h"
#include "tools/QVFileManager.h"

std::shared_ptr<QVTransportDownloadManage> QVTransportDownloadManage::initWithData(
    const QVTaskInfoPtr &task, Completion completion, QVNasStorageServicePtr storage, QVTaskDBMannager *db) {
    std::shared_ptr<QVTransportDownloadManage> r(
        new QVTransportDownloadManage(task, std::move(completion), std::move(storage), db));
    r->setUp();
    // Each folder once: a large folder task has many more files than folders.
    QSet<QString> seen;
    for (const QVFolderTaskFileEntry &e : r->pathArray()) {
        if (!e.toPathInfo) continue;
        const QString local = e.toPathInfo->operatePath;
        if (seen.contains(local)) continue;
        seen.insert(local);
        if (!qvTransportLocalPathUnder(local, r->targetPath()) || QVFileManager::isExistsFile(local))
            continue;
        if (!QDir().mkpath(local))
            PLAT_LOG(::plat::LogLevel::Error, "QV_APP", QStringLiteral("not create a new cache directory"));
    }
    r->operateNextFileWithCode(kStartCode);
    return r;
}

QVNasRequestInfoPtr QVTransportDownloadManage::sendFile(const QVFolderTaskFileEntry &entry,
                                                        QVNasTransportProgressBlock progress,
                                                        QVNasCompletionBlock completion) {
    if (!entry.fileInfo || !entry.toPathInfo) return nullptr;
    const QString devicePath = QVFileManager::qvAnitFormatResultPath(entry.fileInfo->path);
    // The file lands in its entry's folder, which must lie inside the folder the user chose.
    if (!qvTransportDevicePathAllowed(devicePath) ||
        !qvTransportLocalPathUnder(entry.toPathInfo->operatePath, targetPath()))
        return nullptr;
    return storage().qvNasDownloadFileToLocalPath(
        entry.toPathInfo->operatePath, QVNasPathInfo::sharePath(devicePath, entry.fileInfo->userId),
        std::move(progress), std::move(completion));
}

// The SDK keeps a file's data in its ".qvc" side file until the last byte; the name itself appears whole.
// A run killed between that rename and the removal of the other side files leaves them beside a whole
// file: they are removed, and the file counts as done (fetching it again would make "name(1)").
bool QVTransportDownloadManage::isWholeAtTarget(const QVFolderTaskFileEntry &entry) const {
    if (!entry.fileInfo || !entry.toPathInfo || !QVFileManager::isPlainName(entry.fileInfo->name))
        return false;
    const QString local = QDir(entry.toPathInfo->operatePath).filePath(entry.fileInfo->name);
    const QFileInfo fi(local);
    if (fi.isSymLink() || !fi.isFile() || fi.size() != static_cast<qint64>(entry.fileInfo->size))
        return false;
    if (QFileInfo::exists(local + QLatin1String(".qvc"))) return false;
    for (const char *suffix : {".qvc.cfg", ".qvc.uuid"}) QFile::remove(local + QLatin1String(suffix));
    return true;
}

void QVTransportDownloadManage::cancelRequest(const QVNasRequestInfoPtr &request) {
    storage().qvNasCancelDownloadFileWithRequest(request, [](const QVNasResponseInfoPtr &) {});
}

void QVTransportDownloadManage::removeSideFiles(const QString &folder, const QString &name) {
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..") return;
    const QString base = QDir(folder).filePath(name);
    for (const char *suffix : {".qvc", ".qvc.cfg", ".qvc.uuid"}) QFile::remove(base + QLatin1String(suffix));
}

void QVTransportDownloadManage::removeTaskSideFiles(const QVTaskInfoPtr &task) {
    if (!task || task->taskType != QVTransportTaskTypeDownload) return;
    const QVNasFileInfoPtr item = task->getTaskOperateInfo();
    if (auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(item)) {
        for (const auto *list : {&folder->fileInfos, &folder->errorFileInfos})
            for (const QVFolderTaskFileEntry &e : *list)
                if (e.fileInfo && e.toPathInfo) removeSideFiles(e.toPathInfo->operatePath, e.fileInfo->name);
    } else if (item) {
        removeSideFiles(task->taskTargetPath(), item->name);
    }
}

bool QVTransportDownloadManage::restartAfter(int64_t code, const QVFolderTaskFileEntry &entry) {
    if (code != kDeviceFileChanged || !entry.fileInfo || !entry.toPathInfo) return false;
    removeSideFiles(entry.toPathInfo->operatePath, entry.fileInfo->name);
    return true;
}
