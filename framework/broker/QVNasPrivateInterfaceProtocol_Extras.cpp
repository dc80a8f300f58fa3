// The broker's hidden-space, share-link and recycle-bin requests: each files its completion (restore,
// delete and empty their progress too) and hands the task to the bridge on the work pool.
#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "model/QVNasRequestParams.h"

namespace {

using Op = void (QVNasSDKManagerFile::*)(const QVNasTaskInfoPtr &);

// Wraps a member-function pointer as the operation that submitRequest takes. The lambda captures
// op by value, so it stays valid after this call returns and can run later on the work pool. The
// static_cast goes down from QVNasSDKManager without a runtime check: the object handed in must
// really be a QVNasSDKManagerFile, or the call is undefined. The anonymous namespace gives this
// source file its own copy, so the helper of the same name among the listing requests does not
// clash with it.
QVNasPrivateInterfaceProtocol::BridgeOperation file(Op op) {
    return [op](QVNasSDKManager &lib, const QVNasTaskInfoPtr &task) {
        (static_cast<QVNasSDKManagerFile &>(lib).*op)(task);
    };
}

}  // namespace

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetHideSpaceEnable(QVNasCompletionBlock completion) {
    // The arguments are, in order, the request number, the parameter map, the completion, the
    // progress callback and the bridge operation. Both {} here stand for none: no parameters and
    // no progress. Number and operation are given separately, so changing one does not change the
    // other.
    return submitRequest(175, {}, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFGetHideSpaceEnableByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasTurnOnHideSpace(QVNasCompletionBlock completion) {
    return submitRequest(176, {}, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFTurnOnHideSpaceByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetHideSpacePasswordStatus(
    QVNasCompletionBlock completion) {
    return submitRequest(177, {}, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFGetHideSpacePasswordStatusByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasSetHideSpacePassword(
    const QString &password, QVNasCompletionBlock completion) {
    // The password is filed as given, with no test for length or emptiness, so a null string stays
    // null in the map. The login request files the same key under 181; only the number and the
    // bridge method tell the two apart.
    return submitRequest(178, {{kParam_password, password}}, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFSetHideSpacePasswordByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetRouterSmsVerifyCode(
    QVNasCompletionBlock completion) {
    return submitRequest(179, {}, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFGetRouterSmsVerifyCodeByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasResetHideSpacePasswordByVerifyCode(
    const QString &verifyCode, const QString &password, QVNasCompletionBlock completion) {
    // The code must come from the caller: this method takes nothing over from request 179, so
    // whoever asked for the code passes it in here. Both arguments are QStrings, and swapping them
    // would still compile.
    return submitRequest(180, {{kParam_verifyCode, verifyCode}, {kParam_password, password}},
                         std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFResetHideSpacePasswordByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasLoginHideSpaceByPassword(
    const QString &password, QVNasCompletionBlock completion) {
    return submitRequest(181, {{kParam_password, password}}, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFLoginHideSpaceByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasLogoutHideSpace(QVNasCompletionBlock completion) {
    return submitRequest(182, {}, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFLogoutHideSpaceByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetHideSpaceInfo(QVNasCompletionBlock completion) {
    return submitRequest(183, {}, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFGetHideSpaceInfoByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetHideSpaceFileListByStartIndex(
    int32_t startIndex, int32_t count, const QVNasPathInfoPtr &searchPathInfo, int64_t sequenceType,
    QVNasCompletionBlock completion) {
    // The two int32_t values fit QVariant's int constructor directly. searchPathInfo needs
    // fromValue because QVariant has no constructor for it, and it must be read back as that same
    // pointer type. sequenceType is cast because int64_t is long on 64-bit Linux, where passing it
    // to QVariant would be ambiguous; qlonglong has a constructor of its own.
    const QVariantMap dict{{kParam_startIndex, startIndex},
                           {kParam_count, count},
                           {kParam_searchPathInfo, QVariant::fromValue(searchPathInfo)},
                           {kParam_sequenceType, static_cast<qlonglong>(sequenceType)}};
    return submitRequest(184, dict, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFGetHideSpaceFileListByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasCreateShareByFileList(
    const QList<QVNasFileInfoPtr> &shareFileList, int64_t shapeType, int64_t invalidType,
    QVNasCompletionBlock completion) {
    // The whole list goes in as one value of type QList<QVNasFileInfoPtr>, not as a QVariantList,
    // so the reader has to ask for exactly that list type. An empty list is filed like any other.
    const QVariantMap dict{{kParam_shareFileList, QVariant::fromValue(shareFileList)},
                           {kParam_shapeType, static_cast<qlonglong>(shapeType)},
                           {kParam_invalidType, static_cast<qlonglong>(invalidType)}};
    return submitRequest(185, dict, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFCreateShareByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetShareListByStartIndex(
    int32_t startIndex, int32_t count, QVNasCompletionBlock completion) {
    // Paging values pass through unchanged: startIndex 40 and count 20 are filed as 40 and 20, and
    // zero or negative values are not clamped here.
    return submitRequest(186, {{kParam_startIndex, startIndex}, {kParam_count, count}}, std::move(completion),
                         {}, file(&QVNasSDKManagerFile::qvFGetShareListByTask));
}

// Creating and cancelling a share both file 185, so the bridge method passed along, not the
// number, decides which one runs. Code that looks only at the filed number cannot tell these two
// requests apart.
QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasCancelShareByShareInfo(
    const QVNasShareFileInfoPtr &shareInfo, QVNasCompletionBlock completion) {
    // Numbered as a share request; the bridge answers it as 187.
    return submitRequest(185, {{kParam_shareInfo, QVariant::fromValue(shareInfo)}}, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFCancelShareByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasRecycleGetSpaceInfo(QVNasCompletionBlock completion) {
    return submitRequest(200, {}, std::move(completion), {},
                         file(&QVNasSDKManagerFile::qvFRecycleGetSpaceInfoByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasRecycleGetFileListByStartIndex(
    int32_t startIndex, int32_t count, QVNasCompletionBlock completion) {
    return submitRequest(201, {{kParam_startIndex, startIndex}, {kParam_count, count}}, std::move(completion),
                         {}, file(&QVNasSDKManagerFile::qvFRecycleGetFileListByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasRecycleRestoreFileList(
    const QList<QVNasRecycleFileInfoPtr> &list, QVNasTransportProgressBlock progressHandel,
    QVNasCompletionBlock completion) {
    // submitRequest takes the completion before the progress callback, the reverse of this
    // method's own parameter order. Both are moved into the request, so neither may be used here
    // after the call.
    return submitRequest(202, {{kParam_recycleRestoreList, QVariant::fromValue(list)}}, std::move(completion),
                         std::move(progressHandel),
                         file(&QVNasSDKManagerFile::qvFRecycleRestoreFileListByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasRecycleDeleteFileList(
    const QList<QVNasRecycleFileInfoPtr> &list, QVNasTransportProgressBlock progressHandel,
    QVNasCompletionBlock completion) {
    // The element type is the same as for a restore, but the key is kParam_recycleDeleteList. The
    // two keys are not interchangeable: each bridge method has to read the one filed with its own
    // request.
    return submitRequest(203, {{kParam_recycleDeleteList, QVariant::fromValue(list)}}, std::move(completion),
                         std::move(progressHandel),
                         file(&QVNasSDKManagerFile::qvFRecycleDeleteFileListByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasRecycleEmpty(
    QVNasTransportProgressBlock progressHandel, QVNasCompletionBlock completion) {
    // There is no list to file: the number and the operation alone carry the request, while
    // progress is still filed as for restore and delete.
    return submitRequest(204, {}, std::move(completion), std::move(progressHandel),
                         file(&QVNasSDKManagerFile::qvFRecycleEmptyByTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasRecycleSetInfo(const QVNasRecycleInfoPtr &recycleInfo,
                                                                       QVNasCompletionBlock completion) {
    return submitRequest(205, {{kParam_recycleInfo, QVariant::fromValue(recycleInfo)}}, std::move(completion),
                         {}, file(&QVNasSDKManagerFile::qvFRecycleSetInfoByTask));
}
