// The device manager's QR-code login requests: forwarded to the broker as they come.
#include "service/QVNasDeviceManagerService.h"

#include "broker/QVNasPrivateInterfaceProtocol.h"

namespace {

// Looks the broker up at each call and keeps no reference to it, so the service has no pointer to
// set up first or to renew later.
QVNasPrivateInterfaceProtocol &broker() {
    return QVNasPrivateInterfaceProtocol::defaultProtocolManager();
}

}  // namespace

QVNasRequestInfoPtr QVNasDeviceManagerService::qvNasQRCodeServiceInitCompletion(
    QVNasCompletionBlock completion) {
    // The completion arrives by value and is moved on, so it is used up here: a step that needs to
    // call or test it must come before this line.
    return broker().qvNasQRCodeServiceInitCompletion(std::move(completion));
}
QVNasRequestInfoPtr QVNasDeviceManagerService::qvNasQRCodeServiceCreateCompletion(
    QVNasCompletionBlock completion) {
    return broker().qvNasQRCodeServiceCreateCompletion(std::move(completion));
}
QVNasRequestInfoPtr QVNasDeviceManagerService::qvNasQRCodeServiceStartRequestCompletion(
    QVNasCompletionBlock completion) {
    return broker().qvNasQRCodeServiceStartRequestCompletion(std::move(completion));
}
QVNasRequestInfoPtr QVNasDeviceManagerService::qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId(
    const QString &authId, QVNasRefreshTokenBlock handel, QVNasCompletionBlock completion) {
    // Two callbacks go along: handel takes the token itself, completion the answer to the request.
    // They are separate objects, so moving both in one call is sound whatever order the arguments
    // are evaluated in.
    return broker().qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId(authId, std::move(handel),
                                                                       std::move(completion));
}
QVNasRequestInfoPtr QVNasDeviceManagerService::qvNasqvQRCodeServiceOpenUserInfoListenerWithAuthId(
    const QString &authId, QVNasServiceUserBlock handel, QVNasCompletionBlock completion) {
    return broker().qvNasqvQRCodeServiceOpenUserInfoListenerWithAuthId(authId, std::move(handel),
                                                                       std::move(completion));
}
QVNasRequestInfoPtr QVNasDeviceManagerService::qvNasqvQRCodeServiceReleaseCompletion(
    QVNasCompletionBlock completion) {
    // Takes no authId, unlike the two listener requests, so a caller cannot pick one sign-in to
    // end through it.
    return broker().qvNasqvQRCodeServiceReleaseCompletion(std::move(completion));
}
