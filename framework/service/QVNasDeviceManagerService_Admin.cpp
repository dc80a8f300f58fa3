// The device manager's administration requests. Almost all go to the broker as they come: those are rows of
// one table, QV_ADMIN_FORWARDERS: the service's method, the broker's, the parameters before the completion
// and the arguments passed on (the completion follows in both). The password change, the user's space and
// the remote bind flag change their arguments on the way and are written out below the table.
#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "service/QVNasDeviceManagerService.h"

namespace {

QVNasPrivateInterfaceProtocol &broker() {
    return QVNasPrivateInterfaceProtocol::defaultProtocolManager();
}

}  // namespace

// X(service method, broker method, (parameters), (arguments))
// clang-format off
#define QV_ADMIN_FORWARDERS(X) \
    X(qvNasGetAdminPasswordStateWithIp, qvNasAdminGetPwdStatusWithIp, (const QString &ip), (ip)) \
    X(qvNasSetAdminPassword, qvNasAdminSetPassword, (const QString &password, const QString &ip), \
      (password, ip)) \
    X(qvNasloginAdmin, qvNasAdminLoginWithPassword, (const QString &password), (password)) \
    X(qvNasGetDeviceAllUserList, qvNasGetUserListWithCompletion, (), ()) \
    X(qvNasGetAdminSysInfo, qvNasAdminGetSysInfoWithCompletion, (), ()) \
    X(qvNasGetDiskStatusInfos, qvNasAdminGetDiskStatusWithCompletion, (), ()) \
    X(qvNasGetDeviceBindEnable, qvNasAdminGetBindFlagWithCompletion, (), ()) \
    X(qvNasSetDeviceBindFlag, qvNasAdminSetBindFlagWithBindFlag, (uint8_t flag), (flag)) \
    X(qvNasGetSpaceLimitStatus, qvNasAdminGetSpaceLimitStatusWithCompletion, (), ()) \
    X(qvNasSetSpaceLimitStatus, qvNasAdminSetSpaceLimitStatusWithEnable, (int32_t enable), (enable)) \
    X(qvNasGetSpaceLimitDefaultInfo, qvNasAdminGetSpaceLimitDefaultWithCompletion, (), ()) \
    X(qvNasSetSpaceLimitDefaultInfoWithlimitSpace, qvNasAdminSetSpaceLimitDefaultWithlimitSpace, \
      (int64_t limitSpace, int32_t spaceLimitSet), (limitSpace, spaceLimitSet)) \
    X(qvNasGetUserSpaceInfos, qvNasAdminGetSpaceLimitListWithCompletion, (), ()) \
    X(qvNasClearUser, qvNasAdminClearUserWithUserId, (int32_t userId, int32_t clearFlag), \
      (userId, clearFlag)) \
    X(qvNasGetSambaStatus, qvNasAdminGetSambaStatusWithCompletion, (), ()) \
    X(qvNasSetSambaStatus, qvNasAdminSetSambaStatus, (int32_t status), (status)) \
    X(qvNasGetSharedBindUrl, qvNasAdminGetShareBind, (), ()) \
    X(qvNasGetDeviceRemoteBindEnable, qvNasAdminGetRemoteBindFlag, (), ()) \
    X(qvNasAdminGetSelfStartStatus, qvNasAdminGetSelfStartStatus, (), ()) \
    X(qvNasAdminSetSelfStartStatus, qvNasAdminSetSelfStartStatus, (int32_t value), (value)) \
    X(qvNasAdminSetDeviceReboot, qvNasAdminSetDeviceReboot, (), ()) \
    X(qvNasAdminGetDeviceSleepTime, qvNasAdminGetDeviceSleepTime, (), ()) \
    X(qvNasAdminSetDeviceSleepTime, qvNasAdminSetDeviceSleepTime, (int64_t minutes), (minutes)) \
    X(qvNasAdminGetDevTimerSwitchFlag, qvNasAdminGetDevTimerSwitchFlag, (), ()) \
    X(qvNasAdminSetDevTimerSwitchFlag, qvNasAdminSetDevTimerSwitchFlag, (uint8_t flag), (flag)) \
    X(qvNasAdminGetDevTimerSwitchValues, qvNasAdminGetDevTimerSwitchValues, (int64_t switchType), \
      (switchType)) \
    X(qvNasAdminSetDevTimerSwitchValues, qvNasAdminSetDevTimerSwitchValues, \
      (int64_t switchType, const QVNasDeviceSwitchTimeInfoPtr &info), (switchType, info))
// clang-format on

// A row's parameter list, then the completion; and its arguments, then the completion.
#define QV_WITH_COMPLETION_PARAM(...) __VA_ARGS__ __VA_OPT__(, ) QVNasCompletionBlock completion
#define QV_WITH_COMPLETION_ARG(...) __VA_ARGS__ __VA_OPT__(, ) std::move(completion)
#define QV_DEFINE_ADMIN_FORWARDER(method, brokerMethod, params, args)                        \
    QVNasRequestInfoPtr QVNasDeviceManagerService::method(QV_WITH_COMPLETION_PARAM params) { \
        return broker().brokerMethod(QV_WITH_COMPLETION_ARG args);                           \
    }
QV_ADMIN_FORWARDERS(QV_DEFINE_ADMIN_FORWARDER)
#undef QV_DEFINE_ADMIN_FORWARDER
#undef QV_WITH_COMPLETION_ARG
#undef QV_WITH_COMPLETION_PARAM

// ---- requests that change their arguments ----

// The broker takes the new password first.
QVNasRequestInfoPtr QVNasDeviceManagerService::qvNasMotifyAdminPassword(const QString &oldPassword,
                                                                        const QString &newPassword,
                                                                        QVNasCompletionBlock completion) {
    return broker().qvNasAdminMotifyPassword(newPassword, oldPassword, std::move(completion));
}

// The broker takes the limit first.
QVNasRequestInfoPtr QVNasDeviceManagerService::qvNasSetUserSpace(int32_t userId, int64_t limitSpace,
                                                                 int32_t spaceLimitSet,
                                                                 QVNasCompletionBlock completion) {
    return broker().qvNasAdminSetSpaceLimit(limitSpace, userId, spaceLimitSet, std::move(completion));
}

// The flag goes on as 0 or 1.
QVNasRequestInfoPtr QVNasDeviceManagerService::qvNasSetDeviceRemoteBindFlag(uint8_t flag,
                                                                            QVNasCompletionBlock completion) {
    return broker().qvNasAdminSetRemoteBindFlag(flag != 0 ? 1 : 0, std::move(completion));
}
