// The ending of a sign-in or a connect (QVSessionSequence), emitted by the job to the window that holds it,
// and what the user met at each. The values are the ones the windows have always been handed: stored or
// compared elsewhere, they never change.
#pragma once

#include <cstdint>

using QVModuleCompletionCode = uint64_t;

namespace QVModuleCompletion {

// Connected to the device and logged in to it: its users are known and the features may start.
inline constexpr QVModuleCompletionCode kDeviceReady = 0;
// Connected to the device without logging in (none was asked for): the local-network list binds it next.
inline constexpr QVModuleCompletionCode kConnectedWithoutLogin = 1;
// The account service refused the phone number and password, or the token of a remembered or scanned
// sign-in (it has expired): every error reply to the token but the service's time-out (kServiceTimeout) is
// a refusal; no reply at all keeps the token (kNoReply). The bound-device list that could not be had ends
// here too.
inline constexpr QVModuleCompletionCode kServiceRefused = 2;
// A sign-in: signed in to the account, handed over as soon as the access token is in place; the device
// choice opens.
inline constexpr QVModuleCompletionCode kSignedIn = 3;
// A connect (the same value as kSignedIn, handed by a different sequence): the device was not connected or
// not logged in to, or the account's remembered device is not bound any more. Where a prompt said why, the
// user saw it; otherwise the device choice says the device is not ready (or cannot be reached).
inline constexpr QVModuleCompletionCode kConnectFailed = 3;
// The bind failed (no device, or the device refused it, the prompt saying why): the local-network list says
// signing in to the device failed.
inline constexpr QVModuleCompletionCode kBindFailed = 4;
// The cloud called the device offline: the device choice says the device cannot be reached.
inline constexpr QVModuleCompletionCode kDeviceOffline = 6;
// The local service did not start: the sign-in service is unavailable.
inline constexpr QVModuleCompletionCode kServiceNotStarted = 8;
// No usable reply from the account service (no route, a refused connection, an untrusted certificate, a
// stall): the sign-in says to check the network. A connect that found no network ends here too.
inline constexpr QVModuleCompletionCode kNoReply = 9;
// The device waits for a firmware update it must have (status 1000): the update information is shown.
inline constexpr QVModuleCompletionCode kFirmwareUpdateRequired = 14;
// The device is syncing its data (status 3003, 3004): not ready.
inline constexpr QVModuleCompletionCode kDeviceSyncing = 15;
// The device is initialising (status 3001, 3002): not ready.
inline constexpr QVModuleCompletionCode kDeviceInitialising = 16;
// The device is expanding its storage (status 3005, 3006): not ready.
inline constexpr QVModuleCompletionCode kDeviceExpanding = 17;
// The account service answered the password sign-in with an error of its own: the sign-in service is
// unavailable.
inline constexpr QVModuleCompletionCode kServiceError = 18;
// The account service timed out (its 220001): the server did not answer in time.
inline constexpr QVModuleCompletionCode kServiceTimeout = 19;
// The device is updating its firmware (status 1001): try again when it has finished.
inline constexpr QVModuleCompletionCode kDeviceUpdatingFirmware = 20;
// The device is updating its database (status 2000): try again when it has finished.
inline constexpr QVModuleCompletionCode kDeviceUpdatingDatabase = 21;
// The device answered status 2001: not ready.
inline constexpr QVModuleCompletionCode kDeviceNotReady2001 = 22;
// The device answered status 3000: not ready.
inline constexpr QVModuleCompletionCode kDeviceNotReady3000 = 23;
// A password sign-in: the password was accepted, but the account service then refused the token it had
// handed out for it. The password is not said to be wrong; the sign-in may be tried again.
inline constexpr QVModuleCompletionCode kIssuedTokenRefused = 24;
// A connect or the bound-device list: the access token was refused (or ran out) and the service refused to
// renew it with the refresh token: the sign-in has expired, its tokens are given up and the user signs in
// again.
inline constexpr QVModuleCompletionCode kSignInExpired = 25;

}  // namespace QVModuleCompletion
