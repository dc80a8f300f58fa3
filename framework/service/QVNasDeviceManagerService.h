// The device manager service: device administration and the QR-code login. Every method forwards to the
// request broker on the caller's thread and returns the broker's handle; completions run on the main thread.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "broker/QVNasBlocks.h"
#include "model/QVNasDeviceStatusInfo.h"

// Holds no data members, so one object can serve all of its callers and nothing is remembered here
// between two requests. A returned handle stands for a request, not for its outcome: the result
// reaches the caller through the completion. Where one request depends on another, start the
// second from the first one's completion, since the order of two calls alone does not show that
// the first has been answered. Every method is virtual, so a derived class can replace single
// requests and inherit the others.
class QVNasDeviceManagerService {
  public:
    // Virtual because the class is meant to be derived from: deleting a derived service through a
    // pointer to this base would otherwise be undefined behaviour.
    virtual ~QVNasDeviceManagerService() = default;
    // ---- administration (QVNasDeviceManagerService_Admin.cpp) ----
    virtual QVNasRequestInfoPtr qvNasGetAdminPasswordStateWithIp(const QString &ip,
                                                                 QVNasCompletionBlock completion);  // 300
    // Password first, then ip. Both are strings, so swapped arguments compile without a warning
    // and would send the address as the password.
    virtual QVNasRequestInfoPtr qvNasSetAdminPassword(const QString &password, const QString &ip,
                                                      QVNasCompletionBlock completion);  // 301
    // 302: the old password first here; the broker takes the new one first.
    virtual QVNasRequestInfoPtr qvNasMotifyAdminPassword(const QString &oldPassword,
                                                         const QString &newPassword,
                                                         QVNasCompletionBlock completion);
    // Takes only the password: unlike the two requests above that carry an ip, a caller cannot
    // name the device to log in to here.
    virtual QVNasRequestInfoPtr qvNasloginAdmin(const QString &password,
                                                QVNasCompletionBlock completion);                       // 303
    virtual QVNasRequestInfoPtr qvNasGetDeviceAllUserList(QVNasCompletionBlock completion);             // 159
    virtual QVNasRequestInfoPtr qvNasGetAdminSysInfo(QVNasCompletionBlock completion);                  // 304
    virtual QVNasRequestInfoPtr qvNasGetDiskStatusInfos(QVNasCompletionBlock completion);               // 305
    // This pair of requests for the bind flag is separate from the remote-bind pair further down;
    // a caller that wants to read or change both settings makes a request for each.
    virtual QVNasRequestInfoPtr qvNasGetDeviceBindEnable(QVNasCompletionBlock completion);              // 307
    // The flag is narrowed to eight bits before the method sees it: a caller's 256 arrives as 0
    // and 257 as 1, so test wider values before passing them.
    virtual QVNasRequestInfoPtr qvNasSetDeviceBindFlag(uint8_t flag, QVNasCompletionBlock completion);  // 308
    virtual QVNasRequestInfoPtr qvNasGetSpaceLimitStatus(QVNasCompletionBlock completion);              // 310
    // The status and the default limit are set by separate requests. Changing both takes two calls
    // with two answers, and one may fail after the other has succeeded.
    virtual QVNasRequestInfoPtr qvNasSetSpaceLimitStatus(int32_t enable, QVNasCompletionBlock completion);
    virtual QVNasRequestInfoPtr qvNasGetSpaceLimitDefaultInfo(QVNasCompletionBlock completion);  // 312
    // The limit comes first here, while qvNasSetUserSpace below starts with the user id. It is 64
    // bits wide, so 5000000000 fits, but swapped with the 32-bit spaceLimitSet it would be cut to
    // 705032704.
    virtual QVNasRequestInfoPtr qvNasSetSpaceLimitDefaultInfoWithlimitSpace(int64_t limitSpace,
                                                                            int32_t spaceLimitSet,
                                                                            QVNasCompletionBlock completion);
    virtual QVNasRequestInfoPtr qvNasGetUserSpaceInfos(QVNasCompletionBlock completion);  // 314
    // 315: the user id first here; the broker takes the limit first.
    virtual QVNasRequestInfoPtr qvNasSetUserSpace(int32_t userId, int64_t limitSpace, int32_t spaceLimitSet,
                                                  QVNasCompletionBlock completion);
    // Both numbers have the same type, so the compiler cannot catch a swap: (7, 1) names user 7,
    // while (1, 7) names user 1 with a flag of 7.
    virtual QVNasRequestInfoPtr qvNasClearUser(int32_t userId, int32_t clearFlag,
                                               QVNasCompletionBlock completion);                       // 316
    virtual QVNasRequestInfoPtr qvNasGetSambaStatus(QVNasCompletionBlock completion);                  // 172
    virtual QVNasRequestInfoPtr qvNasSetSambaStatus(int32_t status, QVNasCompletionBlock completion);  // 171
    virtual QVNasRequestInfoPtr qvNasGetSharedBindUrl(QVNasCompletionBlock completion);                // 319
    virtual QVNasRequestInfoPtr qvNasGetDeviceRemoteBindEnable(QVNasCompletionBlock completion);       // 321
    // 322: the flag goes on as 0 or 1.
    virtual QVNasRequestInfoPtr qvNasSetDeviceRemoteBindFlag(uint8_t flag, QVNasCompletionBlock completion);
    virtual QVNasRequestInfoPtr qvNasAdminGetSelfStartStatus(QVNasCompletionBlock completion);  // 323
    virtual QVNasRequestInfoPtr qvNasAdminSetSelfStartStatus(int32_t value, QVNasCompletionBlock completion);
    virtual QVNasRequestInfoPtr qvNasAdminSetDeviceReboot(QVNasCompletionBlock completion);     // 326
    virtual QVNasRequestInfoPtr qvNasAdminGetDeviceSleepTime(QVNasCompletionBlock completion);  // 345
    // The time is a count of minutes, so two hours are passed as 120.
    virtual QVNasRequestInfoPtr qvNasAdminSetDeviceSleepTime(int64_t minutes,
                                                             QVNasCompletionBlock completion);
    virtual QVNasRequestInfoPtr qvNasAdminGetDevTimerSwitchFlag(QVNasCompletionBlock completion);  // 347
    // Eight bits wide and unsigned, so a caller's -1 arrives as 255 and not as a negative value.
    virtual QVNasRequestInfoPtr qvNasAdminSetDevTimerSwitchFlag(uint8_t flag,
                                                                QVNasCompletionBlock completion);
    // The switchType chooses which values are read; pass the same one to the setter below to write
    // back what was read here.
    virtual QVNasRequestInfoPtr qvNasAdminGetDevTimerSwitchValues(int64_t switchType,
                                                                  QVNasCompletionBlock completion);  // 359
    // The info pointer comes by reference and the answer comes later, so an override that needs
    // the record after it returns must copy the pointer; the reference itself is good only for the
    // length of the call.
    virtual QVNasRequestInfoPtr qvNasAdminSetDevTimerSwitchValues(int64_t switchType,
                                                                  const QVNasDeviceSwitchTimeInfoPtr &info,
                                                                  QVNasCompletionBlock completion);  // 350

    // 332.
    virtual QVNasRequestInfoPtr qvNasQRCodeServiceInitCompletion(QVNasCompletionBlock completion);
    // 333.
    virtual QVNasRequestInfoPtr qvNasQRCodeServiceCreateCompletion(QVNasCompletionBlock completion);
    // 334: responseData on 0 {"authUrl", "authId", "expectTime"}.
    virtual QVNasRequestInfoPtr qvNasQRCodeServiceStartRequestCompletion(QVNasCompletionBlock completion);
    // 336: `handel` receives the refresh token once, on the main queue; a newer registration replaces it.
    virtual QVNasRequestInfoPtr qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId(
        const QString &authId, QVNasRefreshTokenBlock handel, QVNasCompletionBlock completion);
    // 337: the same for the scanning user's information.
    virtual QVNasRequestInfoPtr qvNasqvQRCodeServiceOpenUserInfoListenerWithAuthId(
        const QString &authId, QVNasServiceUserBlock handel, QVNasCompletionBlock completion);
    // 338: ends the QR sign-in's messaging connection and frees its context (answers 0).
    virtual QVNasRequestInfoPtr qvNasqvQRCodeServiceReleaseCompletion(QVNasCompletionBlock completion);
};
using QVNasDeviceManagerServicePtr = std::shared_ptr<QVNasDeviceManagerService>;
