// The broker's QR-code login (332-341) and firmware (153, 154, 156) requests.
#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "model/QVNasRequestParams.h"

namespace {

using Op = void (QVNasSDKManagerDevice::*)(const QVNasTaskInfoPtr &);

// Counterpart of the file helper for methods of QVNasSDKManagerDevice. The downcast is unchecked,
// so the library object must also be of that type. Since Op names the device class, passing a
// method of an unrelated class fails to compile.
QVNasPrivateInterfaceProtocol::BridgeOperation device(Op op) {
    return [op](QVNasSDKManager &lib, const QVNasTaskInfoPtr &task) {
        (static_cast<QVNasSDKManagerDevice &>(lib).*op)(task);
    };
}

// Replaces a null QString with an empty one that is not null. Qt treats the two as equal in
// comparisons, but isNull() tells them apart, so code behind the map sees one form of "no text".
// Other strings are returned unchanged, including ones made of spaces.
QString orEmpty(const QString &text) {
    return text.isNull() ? QStringLiteral("") : text;
}

}  // namespace

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasQRCodeServiceInitCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(332, {}, std::move(completion), {},
                         device(&QVNasSDKManagerDevice::qvDQRCodeServiceInit));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasQRCodeServiceCreateCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(333, {}, std::move(completion), {},
                         device(&QVNasSDKManagerDevice::qvDQRCodeServiceCreate));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasQRCodeServiceStartRequestCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(334, {}, std::move(completion), {},
                         device(&QVNasSDKManagerDevice::qvDQRCodeServiceStartRequestAuthCode));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasQRCodeServiceStopRequestCompletion(
    QVNasCompletionBlock completion) {
    // Only sets a flag: on the small lane, so that it never waits behind the start it stops.
    return submitRequest(335, {}, std::move(completion), {},
                         device(&QVNasSDKManagerDevice::qvDQRCodeServiceStopRequestAuthCode), Lane::Mark);
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId(
    const QString &authId, QVNasRefreshTokenBlock handel, QVNasCompletionBlock completion) {
    // Kept before the bridge registers anything; an earlier handler is dropped uncalled.
    setQvQrcodeSendRefreshTokenHandel(std::move(handel));
    // The handler is not part of this request: the progress slot stays empty, and only the id goes
    // into the map. The callback is thus held by the broker itself and not under the request's
    // sequence number.
    return submitRequest(336, {{kParam_authId, orEmpty(authId)}}, std::move(completion), {},
                         device(&QVNasSDKManagerDevice::qvDQRCodeServiceSetAuthListener));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasqvQRCodeServiceOpenUserInfoListenerWithAuthId(
    const QString &authId, QVNasServiceUserBlock handel, QVNasCompletionBlock completion) {
    // The same order as for the auth listener: the handler must be in place before the request is
    // submitted, because the bridge may register its listener on another thread before
    // submitRequest has returned.
    setQvQrcodeSendUserHandel(std::move(handel));
    return submitRequest(337, {{kParam_authId, orEmpty(authId)}}, std::move(completion), {},
                         device(&QVNasSDKManagerDevice::qvDQRCodeServiceSetUserListener));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasqvQRCodeServiceReleaseCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(338, {}, std::move(completion), {},
                         device(&QVNasSDKManagerDevice::qvDQRCodeServiceRelease));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasQRCodeServiceGetRequestInfo(
    const QString &authUrl, QVNasCompletionBlock completion) {
    // authUrl is the only input and is not parsed or checked here; a null one is filed as an empty
    // string.
    return submitRequest(339, {{kParam_authUrl, orEmpty(authUrl)}}, std::move(completion), {},
                         device(&QVNasSDKManagerDevice::qvDQRCodeServiceGetRequestInfo));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasQRCodeServiceSendUserInfo(
    const QString &nickName, const QString &imageUrl, const QString &authUrl,
    QVNasCompletionBlock completion) {
    // The three texts are all QStrings, so the keys are what keeps them apart. Every key is
    // present even when the caller passes null: a missing nickName is filed as an empty string,
    // not left out.
    QVariantMap dict;
    dict.insert(kParam_nickName, orEmpty(nickName));
    dict.insert(kParam_imageUrl, orEmpty(imageUrl));
    dict.insert(kParam_authUrl, orEmpty(authUrl));
    return submitRequest(340, dict, std::move(completion), {},
                         device(&QVNasSDKManagerDevice::qvDQRCodeServiceSendUserInfo));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasQRCodeServiceSendAuthCode(
    const QString &authCode, const QString &authUrl, QVNasCompletionBlock completion) {
    // Carries authUrl under the same key as requests 339 and 340. The caller passes it again each
    // time, since none of these methods stores it.
    QVariantMap dict;
    dict.insert(kParam_authCode, orEmpty(authCode));
    dict.insert(kParam_authUrl, orEmpty(authUrl));
    return submitRequest(341, dict, std::move(completion), {},
                         device(&QVNasSDKManagerDevice::qvDQRCodeServiceSendAuthCode));
}

// ---- firmware ----

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasOTA2HasLatestFWVersionWithLanguage(
    const QString &language, const QString &ip, QVNasCompletionBlock completion) {
    // language comes before ip in the signature, and both are strings, so a swapped call would go
    // unnoticed by the compiler. This check takes no progress callback, unlike the upgrade and the
    // listen request.
    QVariantMap dict;
    dict.insert(kParam_language, orEmpty(language));
    dict.insert(kParam_ip, orEmpty(ip));
    return submitRequest(153, dict, std::move(completion), {},
                         device(&QVNasSDKManagerDevice::qvDOTA2HasLatestVersionWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasSetOTA2UpgradeWithIp(
    const QString &ip, QVNasFirmwareProgressBlock progressHandel, QVNasCompletionBlock completion) {
    // An empty callback leaves progress default-constructed, the same state that requests without
    // progress pass as {}. Assigning it untested could make the handle count as filled while
    // holding nothing to call.
    QVNasProgressHandel progress;
    if (progressHandel) progress = std::move(progressHandel);
    return submitRequest(154, {{kParam_ip, orEmpty(ip)}}, std::move(completion), std::move(progress),
                         device(&QVNasSDKManagerDevice::qvDSetOTA2UpgradeWithTask));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasOTA2ListenWithIp(
    const QString &ip, QVNasFirmwareProgressBlock progressHandel, QVNasCompletionBlock completion) {
    QVNasProgressHandel progress;
    if (progressHandel) progress = std::move(progressHandel);
    // Files its own progress callback under its own request, separate from the one given to the
    // upgrade request 154. A caller who uses both has to pass a callback to each.
    return submitRequest(156, {{kParam_ip, orEmpty(ip)}}, std::move(completion), std::move(progress),
                         device(&QVNasSDKManagerDevice::qvDOTA2ListenWithTask));
}
