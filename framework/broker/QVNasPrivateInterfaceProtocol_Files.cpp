// The broker's listing and query requests: type listings, albums, folder creation and rename, tags,
// attributes, the search and the photo listing with their closes, the file address and recent records.
#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "model/QVNasRequestParams.h"
#include "platform/Log.h"

namespace {

using Op = void (QVNasSDKManagerFile::*)(const QVNasTaskInfoPtr &);

// Turns a bridge method into an operation to be run later with the library object and the task.
// Its result is discarded because the methods return void: the outcome has to come back through
// the task and the filed callbacks.
QVNasPrivateInterfaceProtocol::BridgeOperation file(Op op) {
    return [op](QVNasSDKManager &lib, const QVNasTaskInfoPtr &task) {
        (static_cast<QVNasSDKManagerFile &>(lib).*op)(task);
    };
}

// Wraps the pointer in a QVariant under its own type. A null pointer is not filtered out: it gives
// a valid QVariant that holds null, so a reader has to test the pointer, not just whether the key
// is present.
QVariant path(const QVNasPathInfoPtr &p) {
    return QVariant::fromValue(p);
}

// Gives QVariant a type it has an exact constructor for. Where int64_t is long, as on 64-bit
// Linux, handing it over directly would be ambiguous. The value does not change, since both types
// are 64 bits wide and signed.
qlonglong wide(int64_t v) {
    return static_cast<qlonglong>(v);
}

}  // namespace

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetFileMutilTypeListWithStartIndex(
    int32_t startIndex, int32_t count, const QVariantList &types, int64_t sequenceType,
    QVNasCompletionBlock completion) {
    // types is already a QVariantList and is stored as such under one key, whatever its elements
    // hold. Nothing here checks those elements or drops duplicates.
    const QVariantMap dict{{kParam_startIndex, startIndex},
                           {kParam_count, count},
                           {kParam_typeList, types},
                           {kParam_sequenceType, wide(sequenceType)}};
    return submitRequest(134, dict, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFGetFileMutilTypeListWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetFileMutilTypeListWithStartIndex(
    int32_t startIndex, int32_t count, const QVariantList &types, int32_t filterFlag, int64_t sequenceType,
    QVNasCompletionBlock completion) {
    // The flag is filed but not sent: the device gets its filter flag from the command codec.
    const QVariantMap dict{{kParam_startIndex, startIndex},
                           {kParam_count, count},
                           {kParam_typeList, types},
                           {kParam_filterFlag, filterFlag},
                           {kParam_sequenceType, wide(sequenceType)}};
    // Runs the same bridge method as the overload without a filter flag. What sets the two apart
    // is the number, 170 instead of 134, and the additional kParam_filterFlag entry, so a change
    // to that bridge method affects both.
    return submitRequest(170, dict, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFGetFileMutilTypeListWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetDirTypeListWithStartIndex(
    int32_t startIndex, int32_t count, int64_t fileType, int64_t sequenceType,
    QVNasCompletionBlock completion) {
    // fileType is one value under kParam_fileType, unlike the multi-type listings, which file a
    // list under kParam_typeList.
    const QVariantMap dict{{kParam_startIndex, startIndex},
                           {kParam_count, count},
                           {kParam_fileType, wide(fileType)},
                           {kParam_sequenceType, wide(sequenceType)}};
    return submitRequest(98, dict, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFGetDirTypeListWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetFileTypeListWithPathInfo(
    const QVNasPathInfoPtr &pathInfo, int32_t startIndex, int32_t count, int64_t fileType,
    int64_t sequenceType, QVNasCompletionBlock completion) {
    // Adds a folder to the paged type listing under kParam_searchPathInfo. The order of the
    // entries does not matter, since QVariantMap sorts by key.
    const QVariantMap dict{{kParam_searchPathInfo, path(pathInfo)},
                           {kParam_startIndex, startIndex},
                           {kParam_count, count},
                           {kParam_fileType, wide(fileType)},
                           {kParam_sequenceType, wide(sequenceType)}};
    return submitRequest(100, dict, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFGetFileTypeListByPathWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasCreateFolderWithPathInfo(
    const QVNasPathInfoPtr &dirPathInfo, QVNasCompletionBlock completion) {
    return submitRequest(62, {{kParam_dirPathInfo, path(dirPathInfo)}}, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFMkdirsWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasRenameFileWithFromPathInfo(
    const QVNasPathInfoPtr &fromPathInfo, const QVNasPathInfoPtr &toPathInfo,
    QVNasCompletionBlock completion) {
    // Source and target have the same type, so only the argument order and the two keys keep them
    // apart. Swapping them would compile and ask for the rename in the opposite direction.
    return submitRequest(63,
                         {{kParam_fromPathInfo, path(fromPathInfo)}, {kParam_toPathInfo, path(toPathInfo)}},
                         std::move(completion), {}, file(&QVNasSDKManagerFile::qvFRenameWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetFileAttrWithPathInfo(
    const QVNasPathInfoPtr &filePathInfo, QVNasCompletionBlock completion) {
    return submitRequest(70, {{kParam_filePathInfo, path(filePathInfo)}}, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvGetFileAttrWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasSetFileTagsWithFilePathInfo(
    const QVNasPathInfoPtr &filePathInfo, const QStringList &tagList, QVNasCompletionBlock completion) {
    // Takes one file under kParam_filePathInfo, whereas the add request takes several under
    // kParam_filePathInfoList. The tag names use the same key in both, stored as one QStringList
    // value.
    return submitRequest(
        60, {{kParam_filePathInfo, path(filePathInfo)}, {kParam_fileTagNameList, QVariant(tagList)}},
        std::move(completion), {}, file(&QVNasSDKManagerFile::qvFSetTagWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAddFileTagsWithFilePathInfoList(
    const QList<QVNasPathInfoPtr> &filePathInfoList, const QStringList &tagList,
    QVNasCompletionBlock completion) {
    // The paths are wrapped one by one into a QVariantList, so a reader has to unwrap each
    // element. Three paths give a list of three QVariants, in the caller's order and with
    // duplicates kept; no paths give an empty list, and the request is still submitted.
    QVariantList paths;
    for (const auto &p : filePathInfoList) paths.append(path(p));
    return submitRequest(95, {{kParam_filePathInfoList, paths}, {kParam_fileTagNameList, QVariant(tagList)}},
                         std::move(completion), {}, file(&QVNasSDKManagerFile::qvFAddTagsWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetGPSFileListWithCoordinate(
    const QVNasCoordinate2DInfoPtr &coordinate, QVNasResultBatchBlock receive,
    QVNasCompletionBlock completion) {
    // The batch callback takes the progress slot of the request. Results can therefore arrive in
    // parts through receive, and the close request can cut them off by removing that slot's entry.
    return submitRequest(124, {{kParam_coordinate2DInfo, QVariant::fromValue(coordinate)}},
                         std::move(completion), QVNasProgressHandel(std::move(receive)),
                         file(&QVNasSDKManagerFile::qvGetFileListByGPSWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasSearchForMultiWithSearchTitle(
    const QStringList &titles, int64_t searchType, int64_t sequenceType, QVNasResultBatchBlock receive,
    QVNasCompletionBlock completion) {
    // sequenceType is filed under kParam_sortType here, not under kParam_sequenceType as in the
    // listings. A bridge method that looked for the listing key would not find it.
    const QVariantMap dict{{kParam_searchTitleList, QVariant(titles)},
                           {kParam_searchType, wide(searchType)},
                           {kParam_sortType, wide(sequenceType)}};
    return submitRequest(130, dict, std::move(completion), QVNasProgressHandel(std::move(receive)),
                         file(&QVNasSDKManagerFile::qvFSearchForMultiWithTask));
}

// Shared path of the two close requests. It submits a new request that names the old one by
// sequence number, then removes the old one's batch callback. The old request's completion is not
// touched here. Closing a request with clientCommandSeq 42 files kParam_cancelSeq = 42 and removes
// entry 42 from m_progressHandelDict.
QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::submitClose(int32_t command,
                                                               const QVNasRequestInfoPtr &closed,
                                                               QVNasCompletionBlock completion,
                                                               BridgeOperation operation) {
    // A null handle gives 0 instead of being dereferenced, and the close is submitted all the same
    // with 0 as the number to cancel.
    const int32_t seq = closed ? closed->clientCommandSeq : 0;
    // The Mark lane keeps the close from queueing behind the listing or search it is meant to end.
    // The returned handle belongs to the close request, which has its own completion, and not to
    // the closed one.
    QVNasRequestInfoPtr handle = submitRequest(command, {{kParam_cancelSeq, seq}}, std::move(completion), {},
                                               std::move(operation), Lane::Mark);
    // From here on the closed request's batches find no callback and are dropped.
    std::lock_guard<std::mutex> lock(m_mu);
    // Removed only after the close has been submitted, so batches may still reach the callback
    // until this point. m_mu is taken just for the removal and is not held by this method during
    // submitRequest.
    m_progressHandelDict.remove(seq);
    return handle;
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasCloseGetGPSFileListWithRequest(
    const QVNasRequestInfoPtr &request, QVNasCompletionBlock completion) {
    // Pairs with request 124: the caller passes the handle it got from
    // qvNasGetGPSFileListWithCoordinate. Request 131 does the same for the search started as 130.
    return submitClose(125, request, std::move(completion),
                       file(&QVNasSDKManagerFile::qvCloseGetFileListByGPS));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasCloseSearchForMultiRequest(
    const QVNasRequestInfoPtr &request, QVNasCompletionBlock completion) {
    return submitClose(131, request, std::move(completion),
                       file(&QVNasSDKManagerFile::qvFCloseSearchForMultiWithTask));
}

QString QVNasPrivateInterfaceProtocol::qvNasGetFileUriByToken(const QVNasPathInfoPtr &pathInfo) {
    // Calls the library directly and returns its answer to the caller. No request is filed and no
    // completion is called, so the work runs on the calling thread, and m_clientLib must be set
    // beforehand.
    return m_clientLib->qvGetFileUriByToken(pathInfo);
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetRecentFileRecordsWithStartIndex(
    int64_t startIndex, int64_t count, int64_t childCount, QVNasCompletionBlock completion) {
    // startIndex and count are 64-bit here and stored as qlonglong, while the type listings store
    // the same two keys as int. Code that reads these keys for both kinds of request should not
    // depend on the stored type.
    const QVariantMap dict{{kParam_startIndex, wide(startIndex)},
                           {kParam_count, wide(count)},
                           {kParam_childCount, wide(childCount)}};
    return submitRequest(57, dict, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvGetFileRecordsList));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetRecentFileAggregationListWithStartIndex(
    int64_t startIndex, int64_t count, int64_t aggregateId, QVNasCompletionBlock completion) {
    const QVariantMap dict{{kParam_startIndex, wide(startIndex)},
                           {kParam_count, wide(count)},
                           {kParam_aggregateId, wide(aggregateId)}};
    // Differs from the record listing in its third value: kParam_aggregateId takes the place of
    // kParam_childCount, with its own number and bridge method.
    return submitRequest(141, dict, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvGetFileAggregationList));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasSetRecentRecordHideWithLogId(
    int32_t logId, int32_t userId, int32_t bucketId, QVNasCompletionBlock completion) {
    // Three int32_t arguments in a row can be swapped without a compile error; only the keys tell
    // them apart once filed. They need no cast, because QVariant takes int directly.
    const QVariantMap dict{{kParam_logId, logId}, {kParam_userId, userId}, {kParam_bucketId, bucketId}};
    return submitRequest(160, dict, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvSetRecentRecordHideWithTask));
}
