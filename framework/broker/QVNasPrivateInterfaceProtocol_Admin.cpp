// The broker's device administration requests: each files its completion and hands the task to the
// bridge's operation of the same command on the work pool.
#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "model/QVNasRequestParams.h"

namespace {

using Op = void (QVNasSDKManagerDevice::*)(const QVNasTaskInfoPtr &);

// Adapts a pointer to a device method to the callable form that submitRequest takes, so each
// request below only has to name its operation. An operation must match the signature in Op
// exactly: it takes the task and returns nothing, so any result has to travel by way of the task
// and not as a return value.
QVNasPrivateInterfaceProtocol::BridgeOperation admin(Op op) {
    // op is captured by value because this function's parameter is gone by the time the returned
    // callable runs. The static_cast does no runtime check: the manager passed in must really be a
    // QVNasSDKManagerDevice, otherwise the call is undefined behaviour.
    return [op](QVNasSDKManager &lib, const QVNasTaskInfoPtr &task) {
        (static_cast<QVNasSDKManagerDevice &>(lib).*op)(task);
    };
}

// Gives 64-bit values the exact type QVariant has a constructor for. On platforms where int64_t is
// long, passing it directly would be ambiguous. Both types are 64 bits wide, so the value is
// unchanged; for example, 5368709120 survives, where an int parameter would lose it.
qlonglong wide(int64_t v) {
    return static_cast<qlonglong>(v);
}

// A one-byte flag as a boolean number: true for any nonzero flag.
QVariant flagOf(uint8_t flag) {
    // The comparison matters: a bare uint8_t would promote to int and be stored as a number. The
    // exact value is lost, so 2 and 1 both arrive as true; use this only where zero or nonzero is
    // all that counts.
    return QVariant(flag != 0);
}

}  // namespace

// ---- password ----

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminGetPwdStatusWithIp(
    const QString &ip, QVNasCompletionBlock completion) {
    // A null address is replaced by an empty, non-null string, so the ip entry is present in the
    // parameters even when the caller has no address to give.
    return submitRequest(300, {{kParam_ip, ip.isNull() ? QStringLiteral("") : ip}}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminGetPwdStatus));
}

// Only the address is normalised here. The password goes into the parameters as given, so a null
// or empty one is not rejected at this level.
QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminSetPassword(const QString &adminPassword,
                                                                         const QString &ip,
                                                                         QVNasCompletionBlock completion) {
    return submitRequest(
        301, {{kParam_adminPassword, adminPassword}, {kParam_ip, ip.isNull() ? QStringLiteral("") : ip}},
        std::move(completion), {}, admin(&QVNasSDKManagerDevice::qvDAdminSetPwd));
}

// The new password comes first and the old one second. Both are plain strings, so swapped
// arguments compile without complaint and would file each password under the other's key.
QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminMotifyPassword(const QString &newAdminPassword,
                                                                            const QString &oldAdminPassword,
                                                                            QVNasCompletionBlock completion) {
    return submitRequest(
        302, {{kParam_newAdminPassword, newAdminPassword}, {kParam_oldAdminPassword, oldAdminPassword}},
        std::move(completion), {}, admin(&QVNasSDKManagerDevice::qvDAdminModifyPwd));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminLoginWithPassword(
    const QString &adminPassword, QVNasCompletionBlock completion) {
    // Uses the same password key as request 301, but without an ip entry, so the operation behind
    // 303 cannot expect one. The completion is taken by value and moved on, which leaves the local
    // copy unusable after this call.
    return submitRequest(303, {{kParam_adminPassword, adminPassword}}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminLoginWithPwd));
}

// ---- system and disks ----

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminGetSysInfoWithCompletion(
    QVNasCompletionBlock completion) {
    // A query without input passes an empty parameter list; the number and the bridge operation
    // alone tell it apart from the other queries.
    return submitRequest(304, {}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminGetSysInfo));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminGetDiskStatusWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(305, {}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminGetDiskStatus));
}

// ---- bind flags and invitation ----

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminGetBindFlagWithCompletion(
    QVNasCompletionBlock completion) {
    // The number and the operation are two separate arguments and nothing here checks that they
    // belong together, so change them as a pair. The numbers are not contiguous either: this group
    // goes from 305 to 307, so don't derive one by counting.
    return submitRequest(307, {}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminGetBindFlag));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminSetBindFlagWithBindFlag(
    uint8_t bindFlag, QVNasCompletionBlock completion) {
    // The flag is sent as a boolean, so the operation has to read kParam_bindFlag as true or false
    // for this command.
    return submitRequest(308, {{kParam_bindFlag, flagOf(bindFlag)}}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminSetBindFlag));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminInviteBindWithUserName(
    const QString &userName, QVNasCompletionBlock completion) {
    return submitRequest(309, {{kParam_userName, userName}}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminInviteBind));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminGetRemoteBindFlag(
    QVNasCompletionBlock completion) {
    return submitRequest(321, {}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminGetRemoteBindFlag));
}

// Shares the kParam_bindFlag key with request 308, but keeps the integer as it is: 2 stays 2 here,
// while 308 would turn it into true. The type behind the key therefore depends on the command.
QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminSetRemoteBindFlag(
    int32_t bindFlag, QVNasCompletionBlock completion) {
    return submitRequest(322, {{kParam_bindFlag, bindFlag}}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminSetRemoteBindFlag));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminGetShareBind(QVNasCompletionBlock completion) {
    return submitRequest(319, {}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminGetShareBind));
}

// ---- space limits and users ----

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminGetSpaceLimitStatusWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(310, {}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminGetSpaceLimitStatus));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminSetSpaceLimitStatusWithEnable(
    int32_t enable, QVNasCompletionBlock completion) {
    // The switch travels as the caller's integer and is not reduced to a boolean, so values other
    // than 0 and 1 reach the operation unchanged.
    return submitRequest(311, {{kParam_spaceLimitEnable, enable}}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminSetSpaceLimitStatus));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminGetSpaceLimitDefaultWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(312, {}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminGetSpaceLimitDefault));
}

// The limit and spaceLimitSet are independent entries and both are sent on every call; neither is
// checked against the other, and a negative limit is passed on too. No user id is included, unlike
// in request 315.
QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminSetSpaceLimitDefaultWithlimitSpace(
    int64_t limitSpace, int32_t spaceLimitSet, QVNasCompletionBlock completion) {
    return submitRequest(313, {{kParam_limitSpace, wide(limitSpace)}, {kParam_spaceLimitSet, spaceLimitSet}},
                         std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminSetSpaceLimitDefault));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminGetSpaceLimitListWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(314, {}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminGetSpaceLimitList));
}

// Takes the same two limit entries as request 313 plus the user they apply to. userId and
// spaceLimitSet are both int32_t and adjacent, so swapping them compiles and would address the
// wrong user.
QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminSetSpaceLimit(int64_t limitSpace, int32_t userId,
                                                                           int32_t spaceLimitSet,
                                                                           QVNasCompletionBlock completion) {
    return submitRequest(315,
                         {{kParam_limitSpace, wide(limitSpace)},
                          {kParam_userId, userId},
                          {kParam_spaceLimitSet, spaceLimitSet}},
                         std::move(completion), {}, admin(&QVNasSDKManagerDevice::qvDAdminSetSpaceLimit));
}

// The user id comes before the clear flag, and both are int32_t, so the compiler cannot catch a
// swap. Neither value is range-checked before the request is submitted.
QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminClearUserWithUserId(
    int32_t userId, int32_t clearFlag, QVNasCompletionBlock completion) {
    return submitRequest(316, {{kParam_userId, userId}, {kParam_clearFlag, clearFlag}}, std::move(completion),
                         {}, admin(&QVNasSDKManagerDevice::qvDAdminClearUser));
}

// ---- plug-in backup and samba ----

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminGetPlugInBackupInfoWithCompletion(
    QVNasCompletionBlock completion) {
    // The bridge calls this same setting the USB backup mode, so search for that name when
    // following the request further down.
    return submitRequest(317, {}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminGetUsbbackupMode));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminSetPlugInBackupInfo(
    const QVNasDevicePlugBackupConfigInfoPtr &info, QVNasCompletionBlock completion) {
    // fromValue is needed because QVariant has no constructor for this custom type. A reader has
    // to ask for exactly QVNasDevicePlugBackupConfigInfoPtr; with an unrelated type, value()
    // returns a default-constructed result instead of failing loudly.
    return submitRequest(318, {{kParam_plugBackupConfigInfo, QVariant::fromValue(info)}},
                         std::move(completion), {}, admin(&QVNasSDKManagerDevice::qvDAdminSetUsbbackupMode));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminSetSambaStatus(int32_t sambaStatus,
                                                                            QVNasCompletionBlock completion) {
    // The samba pair is numbered outside the 300 range used by the other requests here, and the
    // setter has the lower number: 171 sets, 172 reads.
    return submitRequest(171, {{kParam_sambaStatus, sambaStatus}}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminSetSambaStatus));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminGetSambaStatusWithCompletion(
    QVNasCompletionBlock completion) {
    return submitRequest(172, {}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminGetSambaStatus));
}

// ---- power ----

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminGetSelfStartStatus(
    QVNasCompletionBlock completion) {
    return submitRequest(323, {}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminGetSelfStartStatus));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminSetSelfStartStatus(
    int32_t value, QVNasCompletionBlock completion) {
    // The value is forwarded as an integer without being reduced to a boolean, unlike the timer
    // switch flag in request 348.
    return submitRequest(324, {{kParam_self_start_val, value}}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminSetSelfStartStatus));
}

// There is no confirmation step at this level: calling this submits the reboot request, so any
// prompt to the user has to come first. The returned request info describes the submitted request,
// not a finished reboot.
QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminSetDeviceReboot(
    QVNasCompletionBlock completion) {
    return submitRequest(326, {}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminSetDeviceReboot));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminGetDeviceSleepTime(
    QVNasCompletionBlock completion) {
    // The read has the higher number of this pair: 345 reads the sleep time and 344 sets it, the
    // reverse of the bind flag pair 307 and 308.
    return submitRequest(345, {}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminGetDeviceSleepTime));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminSetDeviceSleepTime(
    int64_t minutes, QVNasCompletionBlock completion) {
    // The number is passed on unscaled, so 90 given is 90 sent; a caller holding hours or seconds
    // has to convert first. Zero and negative values are not filtered out.
    return submitRequest(344, {{kParam_timeMin, wide(minutes)}}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminSetDeviceSleepTime));
}

// ---- timer switch ----

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminGetDevTimerSwitchFlag(
    QVNasCompletionBlock completion) {
    return submitRequest(347, {}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminGetDevTimerSwitchFlag));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminSetDevTimerSwitchFlag(
    uint8_t flag, QVNasCompletionBlock completion) {
    // Reduced to a boolean like the bind flag in request 308, so any nonzero byte means on.
    return submitRequest(348, {{kParam_switchFlag, flagOf(flag)}}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminSetDevTimerSwitchFlag));
}

// switchType selects which set of values is asked for and is widened to fit QVariant. It is not
// validated here, so an unknown type is left to the operation to deal with.
QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminGetDevTimerSwitchValues(
    int64_t switchType, QVNasCompletionBlock completion) {
    return submitRequest(359, {{kParam_switchType, wide(switchType)}}, std::move(completion), {},
                         admin(&QVNasSDKManagerDevice::qvDAdminGetDevTimerSwitchValues));
}

QVNasRequestInfoPtr QVNasPrivateInterfaceProtocol::qvNasAdminSetDevTimerSwitchValues(
    int64_t switchType, const QVNasDeviceSwitchTimeInfoPtr &info, QVNasCompletionBlock completion) {
    // The type goes in its own entry beside the time info, under the same key the query uses, so
    // both requests can name the same switch. The time info is wrapped with fromValue and must be
    // read back as QVNasDeviceSwitchTimeInfoPtr; it is not checked for null before submission.
    return submitRequest(
        350,
        {{kParam_switchType, wide(switchType)}, {kParam_deviceSwitchTimeInfo, QVariant::fromValue(info)}},
        std::move(completion), {}, admin(&QVNasSDKManagerDevice::qvDAdminSetDevTimerSwitchValues));
}
