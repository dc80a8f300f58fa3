// Transfer and file-operation requests: downloads, uploads, the device log, tags, copy, move, delete, the
// check value and the instant upload, and their cancels.
#include <QCoreApplication>

#include "broker/QVNasLaneRequests.h"
#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "model/QVClientSDKTools.h"
#include "model/QVNasRequestParams.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

namespace {

// The longest name part kept, in bytes of UTF-8: the whole file name stays far below the usual 255.
constexpr qsizetype kNamePartBytes = 64;

QVNasPrivateInterfaceProtocol::BridgeOperation fileOp(
    void (QVNasSDKManagerFile::*op)(const QVNasTaskInfoPtr &)) {
    return [op](QVNasSDKManager &lib, const QVNasTaskInfoPtr &task) {
        (static_cast<QVNasSDKManagerFile &>(lib).*op)(task);
    };
}

QVariant pathsValue(const QList<QVNasPathInfoPtr> &paths) {
    return QVariant::fromValue(paths);
}

}  // namespace

QString QVNasPrivateInterfaceProtocol::safeNamePart(const QString &name, const QString &fallback) {
    QString kept;
    kept.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Separators and control characters (C0, DEL, C1, the line and paragraph separators) go.
        if (u == u'/' || u == u'\\' || u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            continue;
        kept.append(c);
    }
    // Drop every "..", also one that dropping another has formed.
    while (kept.contains(QLatin1String(".."))) kept.replace(QLatin1String(".."), QLatin1String(""));
    QByteArray utf8 = kept.toUtf8();
    if (utf8.size() > kNamePartBytes) {
        char field[kNamePartBytes + 1];
        QVClientSDKTools::copyToField(field, sizeof field, utf8);  // cuts at a character boundary
        kept = QString::fromUtf8(field);
    }
    return kept.isEmpty() ? fallback : kept;
}

QString QVNasPrivateInterfaceProtocol::logFilePath(const QString &folder, const QString &deviceName,
                                                   const QString &version) {
    return QStringLiteral("%1/%2_iOS_%3.zip")
        .arg(folder, safeNamePart(deviceName, QStringLiteral("device")), safeNamePart(version, QString()));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::submitCancel(int32_t command,
                                                                const QVNasRequestInfoPtr &request,
                                                                QVNasCompletionBlock completion,
                                                                BridgeOperation operation) {
    const int32_t cancelSeq = request ? request->clientCommandSeq : 0;
    // A request still queued on its lane is taken back and never reaches the device; one taken back
    // before (its lane closed) did not either. The device's mark names only tasks it runs: none is sent for
    // them, and the cancel answers done on main.
    if (request && qvbroker::dropQueuedOnLane(*request)) {
        QVF_LOG_INFO(QStringLiteral("cancel command %1 of seq %2: never started, nothing sent")
                         .arg(command)
                         .arg(cancelSeq));
        auto answer = std::make_shared<QVNasResponseInfo>();
        answer->clientCommand = command;
        answer->responseCode = 0;
        answer->responseMessage = QStringLiteral("");
        if (completion)
            plat::MainQueue::post([completion = std::move(completion), answer] { completion(answer); });
        auto r = std::make_shared<QVNasRequestInfo>();
        r->clientCommand = command;
        r->clientCommandSeq = m_requestCount.fetch_add(1) + 1;
        return r;
    }
    // On the calling thread: the mark is set before this returns, without waiting for a pool thread to
    // wake (nor behind the transfers it cancels); the answer still comes later, on main.
    return submitRequest(command, {{kParam_cancelSeq, cancelSeq}}, std::move(completion), {},
                         std::move(operation), Lane::Caller);
}

namespace {
// A transfer without a progress block files none: nothing to look up or remove per file.
QVNasProgressHandel reportsTo(QVNasTransportProgressBlock progress) {
    if (!progress) return {};
    return progress;
}
}  // namespace

QVNasPrivateInterfaceProtocol::BridgeOperation QVNasPrivateInterfaceProtocol::checkedFirst(
    BridgeOperation operation, QVNasLocalCheck check) {
    if (!check) return operation;
    // The local side is checked on the worker, right before the exchange; a refusal answers on main like
    // any other answer.
    return [this, check = std::move(check), operation = std::move(operation)](QVNasSDKManager &lib,
                                                                              const QVNasTaskInfoPtr &task) {
        if (const int64_t code = check(); code != 0)
            answerWithoutDevice(task, code);
        else
            operation(lib, task);
    };
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasDownloadFileToLocalPath(
    const QString &localPath, const QVNasPathInfoPtr &downloadPathInfo,
    QVNasTransportProgressBlock progressHandel, QVNasCompletionBlock completion, QVNasLocalCheck localCheck,
    QVNasLane lane) {
    QVariantMap dict;
    dict.insert(kParam_localPath, localPath);
    dict.insert(kParam_downloadPathInfo, QVariant::fromValue(downloadPathInfo));
    return submitRequest(
        51, dict, std::move(completion), reportsTo(std::move(progressHandel)),
        checkedFirst(fileOp(&QVNasSDKManagerFile::qvFDownloadWithTask), std::move(localCheck)), Lane::Work,
        lane);
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasCancelDownloadFileWithRequest(
    const QVNasRequestInfoPtr &request, QVNasCompletionBlock completion) {
    // Before the bridge runs: once this returns, no report of the download reaches its caller.
    if (request) removeProgressWaiting(request->clientCommandSeq);
    return submitCancel(346, request, std::move(completion),
                        fileOp(&QVNasSDKManagerFile::qvFCloseDownloadOperateWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasFilePathUploadWithData(
    const QVNasUploadDataInfoPtr &uploadDataInfo, QVNasTransportProgressBlock progressHandel,
    QVNasCompletionBlock completion, QVNasLocalCheck localCheck, QVNasLane lane) {
    return submitRequest(
        119, {{kParam_uploadDataInfo, QVariant::fromValue(uploadDataInfo)}}, std::move(completion),
        reportsTo(std::move(progressHandel)),
        checkedFirst(fileOp(&QVNasSDKManagerFile::qvFTagUploadWithTask), std::move(localCheck)), Lane::Work,
        lane);
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasCloseUploadOperateWithRequest(
    const QVNasRequestInfoPtr &request, QVNasCompletionBlock completion) {
    // The upload's progress stays filed: its reports go on until it has stopped.
    return submitCancel(346, request, std::move(completion),
                        fileOp(&QVNasSDKManagerFile::qvFCloseUploadOperateWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasCopyToWithFromInfo(
    const QVNasPathInfoPtr &fromInfo, const QVNasPathInfoPtr &toPathInfo,
    QVNasCopyMoveProgressBlock progressHandel, QVNasCompletionBlock completion) {
    QVariantMap dict;
    dict.insert(kParam_filePathInfo, QVariant::fromValue(fromInfo));
    dict.insert(kParam_targetPathInfo, QVariant::fromValue(toPathInfo));
    return submitRequest(135, dict, std::move(completion), std::move(progressHandel),
                         fileOp(&QVNasSDKManagerFile::qvFCopyCbWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasMoveToWithFromInfo(
    const QVNasPathInfoPtr &fromInfo, const QVNasPathInfoPtr &toPathInfo,
    QVNasCopyMoveProgressBlock progressHandel, QVNasCompletionBlock completion) {
    QVariantMap dict;
    dict.insert(kParam_filePathInfo, QVariant::fromValue(fromInfo));
    dict.insert(kParam_targetPathInfo, QVariant::fromValue(toPathInfo));
    return submitRequest(136, dict, std::move(completion), std::move(progressHandel),
                         fileOp(&QVNasSDKManagerFile::qvFMoveCbWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasCancelOperateTaskWithRequest(
    const QVNasRequestInfoPtr &request, QVNasCompletionBlock completion) {
    auto handle =
        submitCancel(137, request, std::move(completion), fileOp(&QVNasSDKManagerFile::qvFOperateTaskCancel));
    if (request) removeProgressWaiting(request->clientCommandSeq);
    return handle;
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasDeleteListCbWithList(
    const QList<QVNasPathInfoPtr> &list, QVNasTransportProgressBlock progressHandel,
    QVNasCompletionBlock completion) {
    return submitRequest(167, {{kParam_deletePathInfoList, pathsValue(list)}}, std::move(completion),
                         std::move(progressHandel), fileOp(&QVNasSDKManagerFile::qvFDeleteListCbWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasGetRelaxUploadAuthValueWithPath(
    const QString &path, int64_t fileSize, int64_t fileModifyTime, QVNasTransportProgressBlock progressHandel,
    QVNasCompletionBlock completion) {
    QVariantMap dict;
    dict.insert(kParam_filePath, path);
    dict.insert(kParam_fileSize, static_cast<qlonglong>(fileSize));
    dict.insert(kParam_fileModifyTime, static_cast<qlonglong>(fileModifyTime));
    return submitRequest(114, dict, std::move(completion), std::move(progressHandel),
                         fileOp(&QVNasSDKManagerFile::qvFGetRelaxUploadAuthValueWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasCancelRelaxUploadAuthValueWithRequest(
    const QVNasRequestInfoPtr &request, QVNasCompletionBlock completion) {
    auto handle = submitCancel(115, request, std::move(completion),
                               fileOp(&QVNasSDKManagerFile::qvFGetRelaxUploadAuthValueCancelWithTask));
    if (request) removeProgressWaiting(request->clientCommandSeq);
    return handle;
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasRelaxUploadWithAuthValue(
    const QString &authValue, const QVNasPathInfoPtr &targetPathInfo, int64_t fileSize,
    int64_t fileModifyTime, QVNasCompletionBlock completion) {
    QVariantMap dict;
    dict.insert(kParam_authValue, authValue);
    dict.insert(kParam_targetPathInfo, QVariant::fromValue(targetPathInfo));
    dict.insert(kParam_fileSize, static_cast<qlonglong>(fileSize));
    dict.insert(kParam_fileModifyTime, static_cast<qlonglong>(fileModifyTime));
    return submitRequest(116, dict, std::move(completion), {},
                         fileOp(&QVNasSDKManagerFile::qvRelaxUploadWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasDeviceDownloadLogWithLogType(
    int32_t logType, const QString &deviceName, QVNasTransportProgressBlock progressHandel,
    QVNasCompletionBlock completion) {
    // The caches folder is made with its parents when missing; the device's name never leaves it.
    const QString path =
        logFilePath(QVClientSDKTools::getCachesPath(), deviceName, QCoreApplication::applicationVersion());
    QVariantMap dict;
    dict.insert(kParam_desPath, path);
    dict.insert(kParam_logType, logType);
    return submitRequest(320, dict, std::move(completion), std::move(progressHandel),
                         [](QVNasSDKManager &lib, const QVNasTaskInfoPtr &task) {
                             static_cast<QVNasSDKManagerDevice &>(lib).qvDLogFileDownloadWithTaskInfo(task);
                         });
}
