/*
 * Turns the calls of the storage, recent-records and USB-backup services into calls on one shared
 * broker, which these classes reach through the file-local broker(). The classes hold no data, so
 * what links one call to a later one is the request handle: a search, transfer or copy returns it,
 * and the matching close or cancel method takes it back. Callbacks arrive by value and are moved
 * on, which leaves the local parameter unusable after the broker call. Arguments are not checked
 * here, so ranges, null pointers and empty lists reach the broker as given. qvNasDiskWaitMs is the
 * exception to this path: it asks DeviceSdk directly.
 */
#include "service/QVNasStorageService.h"

#include "bridge/DeviceSdk.h"
#include "broker/QVNasPrivateInterfaceProtocol.h"

namespace {

// Returns a reference, so the three services in this file work on the same broker object and a
// handle obtained through one instance of a service can be closed through another instance.
QVNasPrivateInterfaceProtocol &broker() {
    return QVNasPrivateInterfaceProtocol::defaultProtocolManager();
}

}  // namespace

// ---- listings and queries ----

QVNasRequestInfoPtr QVNasStorageService::qvNasGetFileListWithStartIndex(
    int32_t startIndex, int32_t count, const QVNasPathInfoPtr &searchPathInfo, int64_t sequenceType,
    QVNasCompletionBlock completion) {
    // Leaves out the broker's last argument and so takes its default;
    // qvNasGetUncachedFileListWithStartIndex below differs from this call in that argument alone.
    return broker().qvNasGetFileListWithStartIndex(startIndex, count, searchPathInfo, sequenceType,
                                                   std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasGetUncachedFileListWithStartIndex(
    int32_t startIndex, int32_t count, const QVNasPathInfoPtr &searchPathInfo, int64_t sequenceType,
    QVNasCompletionBlock completion) {
    // The trailing true is what bypasses the command cache. Without it this would be the same call
    // as qvNasGetFileListWithStartIndex, and a refresh could show the cached page again.
    return broker().qvNasGetFileListWithStartIndex(startIndex, count, searchPathInfo, sequenceType,
                                                   std::move(completion), true);
}
QVNasRequestInfoPtr QVNasStorageService::qvNasGetFileMutilTypeListWithStartIndex(
    int32_t startIndex, int32_t count, const QVariantList &types, int64_t sequenceType,
    QVNasCompletionBlock completion) {
    return broker().qvNasGetFileMutilTypeListWithStartIndex(startIndex, count, types, sequenceType,
                                                            std::move(completion));
}
// Overload picked by argument count: six here, five above. The int32_t before sequenceType has no
// name because it is not read, so (0, 50, types, 1, 2, cb) and (0, 50, types, 2, cb) both reach
// the broker as start 0, count 50, sequence type 2.
QVNasRequestInfoPtr QVNasStorageService::qvNasGetFileMutilTypeListWithStartIndex(
    int32_t startIndex, int32_t count, const QVariantList &types, int32_t, int64_t sequenceType,
    QVNasCompletionBlock completion) {
    return broker().qvNasGetFileMutilTypeListWithStartIndex(startIndex, count, types, sequenceType,
                                                            std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasGetDirTypeListWithStartIndex(int32_t startIndex, int32_t count,
                                                                           int64_t fileType,
                                                                           int64_t sequenceType,
                                                                           QVNasCompletionBlock completion) {
    // fileType comes before sequenceType and both are int64_t, so the compiler accepts them
    // swapped; keep the order the same in the header, here and in the broker call.
    return broker().qvNasGetDirTypeListWithStartIndex(startIndex, count, fileType, sequenceType,
                                                      std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasGetFileTypeListWithPathInfo(const QVNasPathInfoPtr &pathInfo,
                                                                          int32_t startIndex, int32_t count,
                                                                          int64_t fileType,
                                                                          int64_t sequenceType,
                                                                          QVNasCompletionBlock completion) {
    // Here the path leads and the paging pair follows, unlike qvNasGetFileListWithStartIndex,
    // where startIndex and count come first and the path third.
    return broker().qvNasGetFileTypeListWithPathInfo(pathInfo, startIndex, count, fileType, sequenceType,
                                                     std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasIsExistedWithPathInfo(const QVNasPathInfoPtr &pathInfo,
                                                                    QVNasCompletionBlock completion) {
    // The completion has already run when this returns, so it cannot rely on the returned handle
    // being stored yet, and the caller must not hold a non-recursive lock that the completion also
    // takes.
    return broker().qvNasIsExistedWithPathInfo(pathInfo, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasCreateFolderWithPathInfo(const QVNasPathInfoPtr &pathInfo,
                                                                       QVNasCompletionBlock completion) {
    return broker().qvNasCreateFolderWithPathInfo(pathInfo, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasRenameFileWithFromPathInfo(const QVNasPathInfoPtr &fromPathInfo,
                                                                         const QVNasPathInfoPtr &toPathInfo,
                                                                         QVNasCompletionBlock completion) {
    // Both paths have the same type, so their order carries the meaning: the existing entry first,
    // the new name second.
    return broker().qvNasRenameFileWithFromPathInfo(fromPathInfo, toPathInfo, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasSearchForMultiWithSearchTitle(
    const QStringList &searchTitle, int64_t searchType, int64_t sequenceType,
    QVNasResultBatchBlock receiveCompletion, QVNasCompletionBlock completion) {
    // The batch block goes before the final one. Both run on the main thread, so they can add to
    // and then read the same result list without a lock.
    return broker().qvNasSearchForMultiWithSearchTitle(searchTitle, searchType, sequenceType,
                                                       std::move(receiveCompletion), std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasCloseSearchForMultiRequest(const QVNasRequestInfoPtr &request,
                                                                         QVNasCompletionBlock completion) {
    // Takes the handle that qvNasSearchForMultiWithSearchTitle returned. Two completions are in
    // play afterwards: the one given here answers the close, and the one given to the search still
    // runs, so cleanup placed in both would happen twice.
    return broker().qvNasCloseSearchForMultiRequest(request, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasGetFileAttrWithPathInfo(const QVNasPathInfoPtr &pathInfo,
                                                                      QVNasCompletionBlock completion) {
    // A failed query also delivers an attribute object, with zeros in it. A size of 0 therefore
    // does not tell an empty file from a failure; the response code does.
    return broker().qvNasGetFileAttrWithPathInfo(pathInfo, std::move(completion));
}
QString QVNasStorageService::qvNasGetFileUriByToken(const QVNasPathInfoPtr &pathInfo) {
    // The answer is the return value itself, with no handle and no completion, so the caller has
    // to test for an empty string before using it as an address.
    return broker().qvNasGetFileUriByToken(pathInfo);
}
QVNasRequestInfoPtr QVNasStorageService::qvNasGetGPSFileListWithCoordinate(
    const QVNasCoordinate2DInfoPtr &coordinate, QVNasResultBatchBlock receiveCompletion,
    QVNasCompletionBlock completion) {
    // Same two-block shape as the search above: receiveCompletion takes the batches and completion
    // ends the request. The handle returned is the one to give to
    // qvNasCloseGetGPSFileListWithRequest.
    return broker().qvNasGetGPSFileListWithCoordinate(coordinate, std::move(receiveCompletion),
                                                      std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasCloseGetGPSFileListWithRequest(
    const QVNasRequestInfoPtr &request, QVNasCompletionBlock completion) {
    return broker().qvNasCloseGetGPSFileListWithRequest(request, std::move(completion));
}

// ---- transfers and file operations ----

QVNasRequestInfoPtr QVNasStorageService::qvNasDownloadFileToLocalPath(
    const QString &localPath, const QVNasPathInfoPtr &downloadPathInfo,
    QVNasTransportProgressBlock progressHandel, QVNasCompletionBlock completion, QVNasLocalCheck localCheck,
    QVNasLane lane) {
    // localCheck and lane are {} when the caller leaves them out, and are handed on in that state.
    // The check runs later on the worker, so whatever it captures must stay valid after this call
    // has returned. Progress comes on a worker thread and the completion on the main thread, so
    // state that both touch needs its own locking.
    return broker().qvNasDownloadFileToLocalPath(localPath, downloadPathInfo, std::move(progressHandel),
                                                 std::move(completion), std::move(localCheck),
                                                 std::move(lane));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasCancelDownloadFileWithRequest(
    const QVNasRequestInfoPtr &request, QVNasCompletionBlock completion) {
    // The request is the handle of the download to stop; the completion belongs to the cancel, not
    // to the download.
    return broker().qvNasCancelDownloadFileWithRequest(request, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasFilePathUploadWithData(
    const QVNasUploadDataInfoPtr &uploadDataInfo, QVNasTransportProgressBlock progressHandel,
    QVNasCompletionBlock completion, QVNasLocalCheck localCheck, QVNasLane lane) {
    // uploadDataInfo is a shared pointer, so passing it on copies no upload data. The last four
    // arguments keep the order used for a download: progress, completion, check, lane.
    return broker().qvNasFilePathUploadWithData(uploadDataInfo, std::move(progressHandel),
                                                std::move(completion), std::move(localCheck),
                                                std::move(lane));
}
int64_t QVNasStorageService::qvNasDiskWaitMs(const QVNasRequestInfoPtr &request) const {
    // Looks the transfer up by its sequence number, not by its command, since several transfers
    // can carry the same command. A null handle gives 0 without a lookup, so 0 means either no
    // request or no disk operation waiting. For example, a write blocked for 3 seconds reads as
    // about 3000, which a caller can poll for from any thread.
    return request ? DeviceSdk::diskWaitMs(request->clientCommandSeq) : 0;
}
QVNasRequestInfoPtr QVNasStorageService::qvNasCloseUploadOperateWithRequest(
    const QVNasRequestInfoPtr &request, QVNasCompletionBlock completion) {
    // Needs the handle returned by qvNasFilePathUploadWithData; a copy or move is stopped through
    // qvNasCancelOperateTaskWithRequest instead.
    return broker().qvNasCloseUploadOperateWithRequest(request, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasSetFileTagsWithFilePathInfo(
    const QVNasPathInfoPtr &filePathInfo, const QStringList &tagList, QVNasCompletionBlock completion) {
    // Takes one file, whereas qvNasAddFileTagsWithFilePathInfoList takes a list of files; in both,
    // the one tagList applies to whatever files are passed.
    return broker().qvNasSetFileTagsWithFilePathInfo(filePathInfo, tagList, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasAddFileTagsWithFilePathInfoList(
    const QList<QVNasPathInfoPtr> &filePathInfoList, const QStringList &tagList,
    QVNasCompletionBlock completion) {
    return broker().qvNasAddFileTagsWithFilePathInfoList(filePathInfoList, tagList, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasCopyToWithFromInfo(const QVNasPathInfoPtr &fromInfo,
                                                                 const QVNasPathInfoPtr &toPathInfo,
                                                                 QVNasCopyMoveProgressBlock progressHandel,
                                                                 QVNasCompletionBlock completion) {
    // The source goes first and the target second, both of the same type. The handle is worth
    // keeping, as it is what qvNasCancelOperateTaskWithRequest needs to stop the copy.
    return broker().qvNasCopyToWithFromInfo(fromInfo, toPathInfo, std::move(progressHandel),
                                            std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasMoveToWithFromInfo(const QVNasPathInfoPtr &fromInfo,
                                                                 const QVNasPathInfoPtr &toPathInfo,
                                                                 QVNasCopyMoveProgressBlock progressHandel,
                                                                 QVNasCompletionBlock completion) {
    // Same arguments and order as the copy, so only the broker method named here decides whether
    // this is command 136 or 135.
    return broker().qvNasMoveToWithFromInfo(fromInfo, toPathInfo, std::move(progressHandel),
                                            std::move(completion));
}
void QVNasStorageService::qvNasCancelOperateTaskWithRequest(const QVNasRequestInfoPtr &request,
                                                            QVNasCompletionBlock completion) {
    // Returns no handle, so the caller learns of the cancel through the completion alone. Because
    // the progress callback goes at once, the user interface must not wait for a last progress
    // report to close its progress display.
    broker().qvNasCancelOperateTaskWithRequest(request, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasDeleteListCbWithList(const QList<QVNasPathInfoPtr> &list,
                                                                   QVNasTransportProgressBlock progressHandel,
                                                                   QVNasCompletionBlock completion) {
    return broker().qvNasDeleteListCbWithList(list, std::move(progressHandel), std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasGetRelaxUploadAuthValueWithPath(
    const QString &path, int64_t fileSize, int64_t fileModifyTime, QVNasTransportProgressBlock progressHandel,
    QVNasCompletionBlock completion) {
    // fileSize and fileModifyTime are both int64_t and adjacent: the size comes first, here and in
    // qvNasRelaxUploadWithAuthValue.
    return broker().qvNasGetRelaxUploadAuthValueWithPath(path, fileSize, fileModifyTime,
                                                         std::move(progressHandel), std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasCancelRelaxUploadAuthValueWithRequest(
    const QVNasRequestInfoPtr &request, QVNasCompletionBlock completion) {
    // Stops the request made by qvNasGetRelaxUploadAuthValueWithPath, whose handle it takes;
    // qvNasRelaxUploadWithAuthValue is a separate request with its own handle.
    return broker().qvNasCancelRelaxUploadAuthValueWithRequest(request, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasRelaxUploadWithAuthValue(const QString &authValue,
                                                                       const QVNasPathInfoPtr &targetPathInfo,
                                                                       int64_t fileSize,
                                                                       int64_t fileModifyTime,
                                                                       QVNasCompletionBlock completion) {
    // Nothing is remembered from the earlier auth value request, so the caller has to supply the
    // value, the size and the modification time again.
    return broker().qvNasRelaxUploadWithAuthValue(authValue, targetPathInfo, fileSize, fileModifyTime,
                                                  std::move(completion));
}

// ---- hidden space ----

QVNasRequestInfoPtr QVNasStorageService::qvNasGetHideSpaceEnable(QVNasCompletionBlock completion) {
    return broker().qvNasGetHideSpaceEnable(std::move(completion));
}
void QVNasStorageService::qvNasTurnOnHideSpace(QVNasCompletionBlock completion) {
    // This method, the password status, the password setting and the space info return void,
    // unlike the other hidden space methods. A caller that needs to know when one has finished
    // must pass a completion.
    broker().qvNasTurnOnHideSpace(std::move(completion));
}
void QVNasStorageService::qvNasGetHideSpacePasswordStatus(QVNasCompletionBlock completion) {
    broker().qvNasGetHideSpacePasswordStatus(std::move(completion));
}
void QVNasStorageService::qvNasSetHideSpacePassword(const QString &password,
                                                    QVNasCompletionBlock completion) {
    broker().qvNasSetHideSpacePassword(password, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasGetRouterSmsVerifyCode(QVNasCompletionBlock completion) {
    return broker().qvNasGetRouterSmsVerifyCode(std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasResetHideSpacePasswordByVerifyCode(
    const QString &verifyCode, const QString &password, QVNasCompletionBlock completion) {
    // The code goes first and the new password second; both are QString, so a swapped call would
    // still compile.
    return broker().qvNasResetHideSpacePasswordByVerifyCode(verifyCode, password, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasLoginHideSpaceByPassword(const QString &password,
                                                                       QVNasCompletionBlock completion) {
    // Login state is not recorded in this class, so a caller that wants to know whether the space
    // is open has to keep the outcome from the completion.
    return broker().qvNasLoginHideSpaceByPassword(password, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasLogoutHideSpace(QVNasCompletionBlock completion) {
    return broker().qvNasLogoutHideSpace(std::move(completion));
}
void QVNasStorageService::qvNasGetHideSpaceInfo(QVNasCompletionBlock completion) {
    broker().qvNasGetHideSpaceInfo(std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasGetHideSpaceFileListByStartIndex(
    int32_t startIndex, int32_t count, const QVNasPathInfoPtr &searchPathInfo, int64_t sequenceType,
    QVNasCompletionBlock completion) {
    // Takes the same arguments as qvNasGetFileListWithStartIndex but uses a broker method of its
    // own, so a change to the ordinary listing call does not carry over to the hidden space.
    return broker().qvNasGetHideSpaceFileListByStartIndex(startIndex, count, searchPathInfo, sequenceType,
                                                          std::move(completion));
}

// ---- share links ----

QVNasRequestInfoPtr QVNasStorageService::qvNasCreateShareByFileList(
    const QList<QVNasFileInfoPtr> &shareFileList, int64_t shapeType, int64_t invalidType,
    QVNasCompletionBlock completion) {
    // shapeType precedes invalidType, both int64_t. With 1026 and 1027 in that order the link asks
    // for a password and lasts seven days.
    return broker().qvNasCreateShareByFileList(shareFileList, shapeType, invalidType, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasGetShareListByStartIndex(int32_t startIndex, int32_t count,
                                                                       QVNasCompletionBlock completion) {
    return broker().qvNasGetShareListByStartIndex(startIndex, count, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasCancelShareByShareInfo(const QVNasShareFileInfoPtr &shareInfo,
                                                                     QVNasCompletionBlock completion) {
    // As the handle and the answer carry different command numbers, 185 and 187, code that pairs
    // them by clientCommand would find no match here; use the completion itself to tell which
    // request has ended.
    return broker().qvNasCancelShareByShareInfo(shareInfo, std::move(completion));
}

// ---- recycle bin ----

QVNasRequestInfoPtr QVNasStorageService::qvNasRecycleGetSpaceInfo(QVNasCompletionBlock completion) {
    return broker().qvNasRecycleGetSpaceInfo(std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasRecycleGetFileListByStartIndex(
    int32_t startIndex, int32_t count, QVNasCompletionBlock completion) {
    return broker().qvNasRecycleGetFileListByStartIndex(startIndex, count, std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasRecycleRestoreFileList(
    const QList<QVNasRecycleFileInfoPtr> &list, QVNasTransportProgressBlock progressHandel,
    QVNasCompletionBlock completion) {
    // The list holds recycle entries, not path infos, so it is built from the recycle listing
    // rather than from an ordinary folder page. Progress counts entries, not bytes: with 4 entries
    // in the list, the total to expect is 4.
    return broker().qvNasRecycleRestoreFileList(list, std::move(progressHandel), std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasRecycleDeleteFileList(
    const QList<QVNasRecycleFileInfoPtr> &list, QVNasTransportProgressBlock progressHandel,
    QVNasCompletionBlock completion) {
    return broker().qvNasRecycleDeleteFileList(list, std::move(progressHandel), std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasRecycleEmpty(QVNasTransportProgressBlock progressHandel,
                                                           QVNasCompletionBlock completion) {
    // Takes no list: the whole bin is the target, whereas qvNasRecycleDeleteFileList works on the
    // entries it is given.
    return broker().qvNasRecycleEmpty(std::move(progressHandel), std::move(completion));
}
QVNasRequestInfoPtr QVNasStorageService::qvNasRecycleSetInfo(const QVNasRecycleInfoPtr &recycleInfo,
                                                             QVNasCompletionBlock completion) {
    return broker().qvNasRecycleSetInfo(recycleInfo, std::move(completion));
}

// ---- recent records ----

QVNasRequestInfoPtr QVNasRecentService::qvNasRecentGetFileRecordsWithStartIndex(
    int64_t startIndex, int64_t count, int64_t childCount, QVNasCompletionBlock completion) {
    // Indexes and counts are int64_t here but int32_t in the storage listings, so values shared
    // between the two need a range check before they are narrowed.
    return broker().qvNasGetRecentFileRecordsWithStartIndex(startIndex, count, childCount,
                                                            std::move(completion));
}
QVNasRequestInfoPtr QVNasRecentService::qvNasRecentGetFileAggregationListWithStartIndex(
    int64_t startIndex, int64_t count, int64_t aggregateId, QVNasCompletionBlock completion) {
    // startIndex and count page within the one aggregation named by aggregateId, not within the
    // list of recent records.
    return broker().qvNasGetRecentFileAggregationListWithStartIndex(startIndex, count, aggregateId,
                                                                    std::move(completion));
}
QVNasRequestInfoPtr QVNasRecentService::qvNasRecentSetRecordHideWithLogId(int32_t logId, int32_t userId,
                                                                          int32_t bucketId,
                                                                          QVNasCompletionBlock completion) {
    // Three int32_t ids in a row: the record, the user, the bucket. The compiler cannot catch a
    // mix-up, so check the order at the call site.
    return broker().qvNasSetRecentRecordHideWithLogId(logId, userId, bucketId, std::move(completion));
}

// ---- plug-in backup ----

QVNasRequestInfoPtr QVNasUSBBackupService::qvNasGetPlugInBackupInfo(QVNasCompletionBlock completion) {
    // A failed read still delivers a config object with 0 and 0, and 0 also stands for automatic
    // backup. The response code must be checked before the modes are shown as the device's
    // setting.
    return broker().qvNasAdminGetPlugInBackupInfoWithCompletion(std::move(completion));
}
QVNasRequestInfoPtr QVNasUSBBackupService::qvNasSetPlugInBackupInfo(
    const QVNasDevicePlugBackupConfigInfoPtr &info, QVNasCompletionBlock completion) {
    // info goes on unread, even when null; the refusal with -1 reaches the caller through the
    // completion like any other answer.
    return broker().qvNasAdminSetPlugInBackupInfo(info, std::move(completion));
}
