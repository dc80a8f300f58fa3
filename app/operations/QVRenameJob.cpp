/*
 * Sends one rename request to the storage service and, when it succeeds, writes the new name and
 * path into the shared entry. The constructor gives the base job a closure that makes the request,
 * then sets the time-out, the changed folder and its own result listener; replyKey() separately
 * maps an ending's code to a text key.
 */
#include "operations/QVRenameJob.h"

#include "jobs/QVFolderChanges.h"
#include "model/QVNasPathInfo.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"

// The base is initialised before m_entry, so the closure has copied `entry` by the time it is
// moved from.
QVRenameJob::QVRenameJob(QVFileInfoPtr entry, QString newName, QString newPath, QObject *parent,
                         QVNasStorageServicePtr storage)
    : QVOperationJob(
          [entry, newPath, storage](QVJobDone done, std::function<void(qint64, qint64)>) {
              // Looked up when the request is made, not when the job is built.
              const QVNasStorageServicePtr service =
                  storage ? storage : QVSingletonInterfaceManage::sharedManager().qVNasStorageService();
              return service->qvNasRenameFileWithFromPathInfo(
                  QVNasPathInfo::sharePath(entry->path, entry->userId),
                  QVNasPathInfo::sharePath(newPath, entry->userId), std::move(done));
          },
          {}, parent),
      m_entry(std::move(entry)) {
    setTimeoutMs(kTimeoutMs);
    // Uses the old path, which the listener below replaces on success: /docs/a.txt gives /docs.
    setChangedFolders({QVFolderRef::parentOf(m_entry->userId, m_entry->path)});
    // First among the result's listeners: whoever hears the result sees the entry as it now is.
    connect(this, &QVJob::result, this, [this, newName, newPath](qint64 code, const QString &) {
        if (code != kQVSuccessCode) return;
        m_entry->path = newPath;
        m_entry->name = newName;
        // A new extension can change a file's type: a.txt renamed to b.png becomes a picture.
        if (!m_entry->isFolder) {
            const QVFileTypeInfo t = QVPrivateTools::fileTypeForName(newName);
            m_entry->type = t.fileType;
            m_entry->setDefault_imageName(t.imagePath);
        }
    });
}

QString QVRenameJob::replyKey(int64_t code) {
    if (code == kQVSuccessCode) return QStringLiteral("QV_More_Rename_Updata_Success");
    // A taken name; a device may also refuse an existing target by failing to read its details.
    if (code == kQVNameTakenCode || code == kQVNoFileDetailsCode)
        return QStringLiteral("QV_More_Rename_BeUsed");
    if (code == kQVTimedOutCode || code == kQVNoReplyCode)
        return QStringLiteral("QV_Job_Device_Not_Answering");
    return QStringLiteral("QV_More_Rename_Updata_Error");
}
