#include "transfers/logic/QVTransportUploadManage.h"

#include "QVNotifications.h"
#include "model/QVNasDeviceUserInfo.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "tools/QVFileManager.h"
#include "transfers/logic/QVSafeLocalPath.h"

std::shared_ptr<QVTransportUploadManage> QVTransportUploadManage::initWithData(const QVTaskInfoPtr &task,
                                                                               Completion completion,
                                                                               QVNasStorageServicePtr storage,
                                                                               Store store, Plan plan) {
    std::shared_ptr<QVTransportUploadManage> r = ownedOnMain(new QVTransportUploadManage(
        task, std::move(completion), std::move(storage), std::move(store), std::move(plan)));
    r->setUp();
    // An empty folder whose name the device refuses fails the task without sending anything.
    if (r->pathArray().isEmpty() && r->folder() && !QVFileManager::checkFileName(r->folder()->name))
        task->taskErrorCode = kRefusedCode;
    task->taskStatus = QVTransportTaskStatusTransport;
    // A run after a stop keeps the figure its task reached (also one below the floor): the files' own
    // reports move it from there.
    if (task->taskProgress <= 0) task->taskProgress = kQVProgressFloor;
    r->report();
    r->operateNextFileWithCode(kStartCode);
    return r;
}

QVNasRequestInfoPtr QVTransportUploadManage::sendFile(const QVFolderTaskFileEntry &entry,
                                                      const QVNasLane &lane,
                                                      QVNasTransportProgressBlock progress,
                                                      QVNasCompletionBlock completion, int64_t *) {
    if (!entry.fileInfo || !entry.toPathInfo) return nullptr;
    QString target = entry.toPathInfo->operatePath;
    if (!target.endsWith('/')) target += '/';
    target += entry.fileInfo->name;
    if (!qvTransportDevicePathAllowed(target)) return nullptr;
    const auto &f = *entry.fileInfo;
    // Whether the file became a link since the scan is looked at on the worker that makes the exchange,
    // just before it (a walk of the path's folders); a refusal is the request's answer.
    QVNasLocalCheck check;
    if (folder())
        check = [top = folder()->path, path = f.path]() -> int64_t {
            return becameLink(top, path) ? kQVLocalLinkCode : 0;
        };
    auto data = QVNasUploadDataInfo::shareInfoByPath(
        f.path, f.name, QVNasPathInfo::sharePath(target, entry.toPathInfo->operateBucketId), QString(),
        f.fileTagList, static_cast<int64_t>(f.date), static_cast<int64_t>(f.size));
    return storage().qvNasFilePathUploadWithData(data, std::move(progress), std::move(completion),
                                                 std::move(check), lane);
}

// The scan followed no link; a file of a folder task that is one now (or lies below one) was swapped
// since, and what it names is not sent.
bool QVTransportUploadManage::becameLink(const QString &top, const QString &path) {
    const QString root = top.endsWith('/') ? top : top + '/';
    if (!path.startsWith(root)) return false;
    const qvsafe::Resolved r = qvsafe::resolveUnder(root, path.mid(root.size()), qvsafe::Target::File);
    if (r.fault != qvsafe::PathFault::Link && r.fault != qvsafe::PathFault::InTheWay) return false;
    PLAT_LOG(::plat::LogLevel::Error, "QV_APP",
             QStringLiteral("upload of %1 refused: it is a link now").arg(path));
    return true;
}

void QVTransportUploadManage::cancelRequest(const QVNasRequestInfoPtr &request) {
    storage().qvNasCloseUploadOperateWithRequest(request, [](const QVNasResponseInfoPtr &) {});
}

void QVTransportUploadManage::fileDone(const QVFolderTaskFileEntry &entry) {
    if (!entry.toPathInfo) return;
    // The open lists of that folder hear of it (QVFolderChanges follows this notification).
    plat::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(kNotif_QVTransportUploadFileDoneNotification), {},
        {{QStringLiteral("bucket"), qlonglong(entry.toPathInfo->operateBucketId)},
         {QStringLiteral("path"), entry.toPathInfo->operatePath}});
}
