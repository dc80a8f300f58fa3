// The bridge's device administration: the administrator password, system and disk information, the bind
// flags and the bind invitation, space limits, clearing a user, the plug-in backup modes, samba, the
// share-bind address, self start, reboot, sleep time and the timer switch. One SDK call each; a read hands
// the SDK a holder with a fixed start value, which the SDK writes only on 0, so a failed read answers it.
// Administrator passwords are passed on as given and never logged.
#include <algorithm>
#include <cstring>
#include <limits>

#include "bridge/QVNasSDKManagerImplement.h"
#include "bridge/TaskParams.h"
#include "model/QVClientSDKTools.h"
#include "model/QVNasDeviceStatusInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "platform/Log.h"

namespace {

using taskparam::intOf;
using taskparam::wideOf;

// A text key as UTF-8; a missing key gives no text at all (the SDK refuses it with -1).
struct TextArg {
    // Looks the key up once; a missing key and a null value both leave present false and bytes
    // empty. A text that is there but empty counts as present, so it goes on as a pointer to a
    // lone terminator, which the SDK can tell from nullptr.
    TextArg(const QVariantMap &req, QLatin1String key) {
        const auto it = req.constFind(key);
        present = it != req.constEnd() && !it->isNull();
        if (present) bytes = it->toString().toUtf8();
    }
    // The pointer leads into bytes and lives only as long as this object. Callers therefore keep
    // the TextArg as a named local across the SDK call; a pointer kept from a temporary would
    // dangle.
    const char *get() const { return present ? bytes.constData() : nullptr; }
    QByteArray bytes;
    bool present = false;
};

// N is deduced from the array itself, so the read limit follows the declared size of each record
// field. A plain char pointer does not compile here, which keeps a field of unknown length out.
template <size_t N>
QString fieldText(const char (&field)[N]) {
    return QVClientSDKTools::qvFormatCharOrEmpty(field, N);
}

// Takes a fixed label and the result code only, so request values such as passwords have no way
// into these lines. Any result but 0 is logged as an error.
void logResult(const char *what, int result) {
    if (result == 0)
        QVB_LOG_DEBUG(QStringLiteral("%1 done").arg(QLatin1String(what)));
    else
        QVB_LOG_ERROR(QStringLiteral("%1 failed: %2").arg(QLatin1String(what)).arg(result));
}

}  // namespace

// ---- password ----

void QVNasSDKManagerImplement::qvDAdminGetPwdStatus(const QVNasTaskInfoPtr &task) {
    // A missing address becomes an empty text here instead of the nullptr that get() would give,
    // so the call still goes out without one.
    const TextArg ip(task->requestDict, kParam_ip);
    int status = -1;
    // load() takes the token at the moment of the call, so one request runs with one token value
    // even if the member changes meanwhile.
    const int result =
        deviceSdk()->ppc_AdminGetPwdStatus(ip.present ? ip.get() : "", &status, m_srcToken.load());
    logResult("admin password status", result);
    answer(task, result, 300, QVariant(status), Hop::Main);
}

// The two texts are treated differently when missing: the address is replaced by an empty text,
// while the password stays nullptr and is left for the SDK to refuse. The reply has no value, only
// the result.
void QVNasSDKManagerImplement::qvDAdminSetPwd(const QVNasTaskInfoPtr &task) {
    const TextArg ip(task->requestDict, kParam_ip), password(task->requestDict, kParam_adminPassword);
    const int result =
        deviceSdk()->ppc_AdminSetPwd(ip.present ? ip.get() : "", password.get(), m_srcToken.load());
    logResult("admin password set", result);
    answer(task, result, 301, std::nullopt, Hop::Main);
}

// Neither password gets a substitute. An old password sent as empty text reaches the SDK as empty
// text, and a missing one as nullptr, so the two cases stay distinct.
void QVNasSDKManagerImplement::qvDAdminModifyPwd(const QVNasTaskInfoPtr &task) {
    const TextArg oldPassword(task->requestDict, kParam_oldAdminPassword);
    const TextArg newPassword(task->requestDict, kParam_newAdminPassword);
    const int result =
        deviceSdk()->ppc_AdminModifyPwd(oldPassword.get(), newPassword.get(), m_srcToken.load());
    logResult("admin password change", result);
    answer(task, result, 302, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvDAdminLoginWithPwd(const QVNasTaskInfoPtr &task) {
    const TextArg password(task->requestDict, kParam_adminPassword);
    const int result = deviceSdk()->ppc_AdminLogin(password.get(), m_srcToken.load());
    logResult("admin login", result);
    answer(task, result, 303, std::nullopt, Hop::Main);
}

// ---- system and disks ----

void QVNasSDKManagerImplement::qvDAdminGetSysInfo(const QVNasTaskInfoPtr &task) {
    // The braces zero the whole record before the SDK sees it.
    admin_sys_info record{};
    // Created before the call, so a failed read still answers an object with its default values
    // and never a null pointer. The receiver has to look at the result to know whether the values
    // came from the device.
    auto info = std::make_shared<QVNasDeviceSysInfo>();
    const int result = deviceSdk()->ppc_AdminGetSysInfo(&record, m_srcToken.load());
    logResult("system information", result);
    if (result == 0) {
        info->deviceName = fieldText(record.deviceName);
        info->fileSystem = fieldText(record.fileSystem);
        info->bootTime = record.bootTime;
        info->cpuRate = record.cpuRate;
        info->ramRate = record.ramRate;
        QVB_LOG_DEBUG(QStringLiteral("system: %1, %2, boot %3, cpu %4, ram %5")
                          .arg(info->deviceName, info->fileSystem)
                          .arg(info->bootTime)
                          .arg(info->cpuRate)
                          .arg(info->ramRate));
    }
    answer(task, result, 304, QVariant::fromValue(info), Hop::Main);
}

void QVNasSDKManagerImplement::qvDAdminGetDiskStatus(const QVNasTaskInfoPtr &task) {
    disk_status_list record{};
    // As with the system information, the list object exists whatever the SDK returns; a failure
    // answers it with no disks in it.
    auto list = std::make_shared<QVNasDiskStatusList>();
    QList<QVNasDiskStatusInfoPtr> disks;
    const int result = deviceSdk()->ppc_AdminGetDiskStatusInfo(&record, m_srcToken.load());
    logResult("disk status", result);
    if (result == 0) {
        list->diskMode = record.mode;
        // The record has QV_DISK_STATUS_MAX slots: a count beyond them is never walked past the record.
        int32_t count = std::clamp<int32_t>(record.count, 0, QV_DISK_STATUS_MAX);
        // The two differ only when the clamp changed the count: -1 becomes 0, and one more than
        // QV_DISK_STATUS_MAX becomes QV_DISK_STATUS_MAX. Both cases are logged, but the answer
        // still carries result 0 with the disks that were taken.
        if (count != record.count)
            QVB_LOG_ERROR(QStringLiteral("disk count %1 beyond the record's %2 slots: %3 taken")
                              .arg(record.count)
                              .arg(QV_DISK_STATUS_MAX)
                              .arg(count));
        QVB_LOG_DEBUG(QStringLiteral("disks: %1, mode %2").arg(record.count).arg(record.mode));
        for (int32_t i = 0; i < count; ++i) {
            // Refers into the record on the stack. Each value is copied into the shared object
            // below, because that object outlives this method and the record does not.
            const disk_status_info &e = record.entries[i];
            auto disk = std::make_shared<QVNasDiskStatusInfo>();
            disk->devNumber = e.devNumber;
            disk->devNode = fieldText(e.devNode);
            disk->devModel = fieldText(e.devModel);
            disk->serialNumber = fieldText(e.serialNumber);
            disk->diskCapacity = e.diskCapacity;
            disk->healthStatus = e.healthStatus;
            disk->temperatureDisable = e.temperatureDisable != 0;
            // A disk that reports no temperature is given 0, whatever the record holds: flag 1
            // with 40 degrees gives temperatureDisable true and 0. A reader has to check the flag
            // first, since 0 is also a real temperature.
            disk->temperatureCelsius = e.temperatureDisable == 0 ? e.temperatureCelsius : 0;
            QVB_LOG_DEBUG(QStringLiteral("disk %1 %2: %3 C, %4 bytes, health %5")
                              .arg(disk->devModel, disk->serialNumber)
                              .arg(disk->temperatureCelsius)
                              .arg(disk->diskCapacity)
                              .arg(disk->healthStatus));
            disks.append(disk);
        }
    }
    // Set outside the success branch, so the answered list is replaced by an empty one on failure
    // and by the collected disks otherwise.
    list->diskStatusList = disks;
    answer(task, result, 305, QVariant::fromValue(list), Hop::Main);
}

// ---- bind flags and invitation ----

void QVNasSDKManagerImplement::qvDAdminGetBindFlag(const QVNasTaskInfoPtr &task) {
    int flag = -1;
    const int result = deviceSdk()->ppc_AdminGetBindFlag(&flag, m_srcToken.load());
    logResult("bind flag", result);
    answer(task, result, 307, QVariant(flag), Hop::Main);
}

void QVNasSDKManagerImplement::qvDAdminSetBindFlag(const QVNasTaskInfoPtr &task) {
    const int result =
        deviceSdk()->ppc_AdminSetBindFlag(intOf(task->requestDict, kParam_bindFlag), m_srcToken.load());
    logResult("bind flag set", result);
    answer(task, result, 308, std::nullopt, Hop::Main);
}

// Writes a log line only on success; a failure shows in the answered result. A missing user name
// is passed as nullptr, not as empty text.
void QVNasSDKManagerImplement::qvDAdminInviteBind(const QVNasTaskInfoPtr &task) {
    const TextArg user(task->requestDict, kParam_userName);
    const int result = deviceSdk()->ppc_AdminInviteBind(user.get(), m_srcToken.load());
    if (result == 0) QVB_LOG_DEBUG(QStringLiteral("bind invitation sent"));
    answer(task, result, 309, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvDAdminGetRemoteBindFlag(const QVNasTaskInfoPtr &task) {
    int flag = -1;
    const int result = deviceSdk()->ppc_AdminGetRemoteBindFlag(&flag, m_srcToken.load());
    logResult("remote bind flag", result);
    answer(task, result, 321, QVariant(flag), Hop::Main);
}

// Reads the same request key as the plain bind flag setter. Which of the two flags changes depends
// on the method called, not on anything in the request.
void QVNasSDKManagerImplement::qvDAdminSetRemoteBindFlag(const QVNasTaskInfoPtr &task) {
    const int result =
        deviceSdk()->ppc_AdminSetRemoteBindFlag(intOf(task->requestDict, kParam_bindFlag), m_srcToken.load());
    logResult("remote bind flag set", result);
    answer(task, result, 322, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvDAdminGetShareBind(const QVNasTaskInfoPtr &task) {
    // Has to stay a real array: sizeof gives the SDK the full 1024 bytes, and fieldText takes its
    // limit from the same type. With a pointer, sizeof would shrink to the pointer's size and
    // fieldText would not compile.
    char buffer[1024] = {};
    const int result = deviceSdk()->ppc_AdminShareBind(buffer, sizeof buffer, m_srcToken.load());
    logResult("share bind", result);
    // Bytes that are not UTF-8 keep their valid prefix; a failure answers the empty text.
    const QString url = result == 0 ? fieldText(buffer) : QStringLiteral("");
    answer(task, result, 319, QVariant(url), Hop::Main);
}

// ---- space limits and users ----

void QVNasSDKManagerImplement::qvDAdminGetSpaceLimitStatus(const QVNasTaskInfoPtr &task) {
    int status = -1;
    const int result = deviceSdk()->ppc_AdminGetSpaceLimitStatus(&status, m_srcToken.load());
    logResult("space limit status", result);
    answer(task, result, 310, QVariant(status), Hop::Main);
}

void QVNasSDKManagerImplement::qvDAdminSetSpaceLimitStatus(const QVNasTaskInfoPtr &task) {
    const int result = deviceSdk()->ppc_AdminSetSpaceLimitStatus(
        intOf(task->requestDict, kParam_spaceLimitEnable), m_srcToken.load());
    logResult("space limit status set", result);
    answer(task, result, 311, std::nullopt, Hop::Main);
}

// A failed read answers 0 for both values, and a limit of 0 also stands for no limit. Only the
// result tells the two apart.
void QVNasSDKManagerImplement::qvDAdminGetSpaceLimitDefault(const QVNasTaskInfoPtr &task) {
    int limitSet = 0;
    int64_t limit = 0;
    const int result = deviceSdk()->ppc_AdminGetSpaceLimitDefault(&limitSet, &limit, m_srcToken.load());
    logResult("default space limit", result);
    auto info = std::make_shared<QVNasDeviceUserDefaultSpaceLimitInfo>();
    info->limitSpace = limit;  // 0: no limit
    info->spaceLimitSet = limitSet;
    answer(task, result, 312, QVariant::fromValue(info), Hop::Main);
}

// The switch goes first and the limit second. The limit is read with wideOf because it is a 64-bit
// value on the SDK side: 5368709120, for instance, does not fit into 32 bits.
void QVNasSDKManagerImplement::qvDAdminSetSpaceLimitDefault(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    const int result = deviceSdk()->ppc_AdminSetSpaceLimitDefault(
        intOf(req, kParam_spaceLimitSet), wideOf(req, kParam_limitSpace), m_srcToken.load());
    logResult("default space limit set", result);
    answer(task, result, 313, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvDAdminGetSpaceLimitList(const QVNasTaskInfoPtr &task) {
    // Held for the whole method, so that the list is released through the same SDK object that
    // filled it. A second deviceSdk() call at the end would not promise that.
    const DeviceSdkPtr sdk = deviceSdk();
    QList<QVNasDeviceUserSpaceLimitInfoPtr> users;
    space_limit_info **list = nullptr;
    // The SDK's result is answered, so that a failed read is told from an empty list.
    const int result = sdk->ppc_AdminGetSpaceLimitListResult(&list, m_srcToken.load());
    logResult("space limit list", result);
    if (result == 0 && list != nullptr) {
        // The SDK gives no count; a null entry ends the array. If the first entry is null, the
        // loop does not run and the answer is an empty list with result 0.
        for (space_limit_info **p = list; *p != nullptr; ++p) {
            const space_limit_info &e = **p;
            auto user = std::make_shared<QVNasDeviceUserSpaceLimitInfo>();
            user->userId = e.userId;
            // The user name answered here is taken from the record's phone number field.
            user->userName = fieldText(e.phoneNumber);
            user->nickName = fieldText(e.nickName);
            user->usedSpace = e.usedSpace;
            user->limitSpace = e.limitSpace;
            user->spaceLimitSet = e.limitSet;
            user->userType = e.userType;
            QVB_LOG_DEBUG(QStringLiteral("space limit: type %1, user %2 (%3), used %4, limit %5")
                              .arg(user->userType)
                              .arg(user->userId)
                              .arg(user->nickName)
                              .arg(user->usedSpace)
                              .arg(user->limitSpace));
            users.append(user);
        }
    }
    // Must come after the loop, since the entries are read in the SDK's own memory; by now each
    // user holds copies. After a failure nullptr is passed, so a pointer left by a failed call is
    // never released.
    sdk->qv_space_limit_list_free(result == 0 ? list : nullptr);
    answer(task, result, 314, QVariant::fromValue(users), Hop::Main);
}

// Sends the user, the switch and the limit in one call, so the switch and the limit of a user are
// set together. A request meant to change one of them has to carry the other as well.
void QVNasSDKManagerImplement::qvDAdminSetSpaceLimit(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    const int result =
        deviceSdk()->ppc_AdminSetSpaceLimit(intOf(req, kParam_userId), intOf(req, kParam_spaceLimitSet),
                                            wideOf(req, kParam_limitSpace), m_srcToken.load());
    logResult("space limit set", result);
    answer(task, result, 315, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvDAdminClearUser(const QVNasTaskInfoPtr &task) {
    const QVariantMap &req = task->requestDict;
    const int result = deviceSdk()->ppc_AdminClearUser(intOf(req, kParam_userId),
                                                       intOf(req, kParam_clearFlag), m_srcToken.load());
    logResult("clear user", result);
    answer(task, result, 316, std::nullopt, Hop::Main);
}

// ---- plug-in backup and samba ----

void QVNasSDKManagerImplement::qvDAdminGetUsbbackupMode(const QVNasTaskInfoPtr &task) {
    // A failed read leaves both modes at 0, which is also the value that switches the backup on.
    // The result has to be checked before the modes are shown or written back.
    int usbMode = 0, ptpMode = 0;
    const int result = deviceSdk()->ppc_AdminGetUsbbackupMode(&usbMode, &ptpMode, m_srcToken.load());
    logResult("plug-in backup mode", result);
    auto info = std::make_shared<QVNasDevicePlugBackupConfigInfo>();
    info->usbBackupMode = usbMode;
    info->ptpBackupMode = ptpMode;
    answer(task, result, 317, QVariant::fromValue(info), Hop::Main);
}

// Both modes are checked before anything is sent, so one that does not fit holds back the other
// too, and the device never gets half a setting.
void QVNasSDKManagerImplement::qvDAdminSetUsbbackupMode(const QVNasTaskInfoPtr &task) {
    const auto info =
        task->requestDict.value(kParam_plugBackupConfigInfo).value<QVNasDevicePlugBackupConfigInfoPtr>();
    // The device reads 32 bits, and any mode but 0 means "never": a wider value cut to 32 bits could turn
    // into 0 and switch the backup on, so it is refused with nothing sent.
    auto fits = [](int64_t v) {
        // 2147483647 passes and 2147483648 is refused. 4294967296 shows why: its low 32 bits are
        // all zero, so the cast below would turn it into mode 0.
        return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    };
    // Stays -1 when the setting is missing or too wide, so the caller gets an ordinary failure
    // although the SDK was not called.
    int result = -1;
    if (!info)
        QVB_LOG_ERROR(QStringLiteral("plug-in backup mode set without a setting"));
    else if (!fits(info->usbBackupMode) || !fits(info->ptpBackupMode))
        QVB_LOG_ERROR(QStringLiteral("plug-in backup mode beyond 32 bits refused"));
    else
        result = deviceSdk()->ppc_AdminSetUsbbackupMode(static_cast<int32_t>(info->usbBackupMode),
                                                        static_cast<int32_t>(info->ptpBackupMode),
                                                        m_srcToken.load());
    logResult("plug-in backup mode set", result);
    answer(task, result, 318, std::nullopt, Hop::Main);
}

// Starts from 0, unlike the bind flag reads with their -1, so the status of a failed read looks
// like a real 0. Nothing is logged here; the result is seen only in the answer.
void QVNasSDKManagerImplement::qvDAdminGetSambaStatus(const QVNasTaskInfoPtr &task) {
    int status = 0;
    const int result = deviceSdk()->ppc_GetSambaStatus(&status, m_srcToken.load());
    answer(task, result, 172, QVariant(status), Hop::Main);
}

void QVNasSDKManagerImplement::qvDAdminSetSambaStatus(const QVNasTaskInfoPtr &task) {
    const int result =
        deviceSdk()->ppc_SetSambaStatus(intOf(task->requestDict, kParam_sambaStatus), m_srcToken.load());
    answer(task, result, 171, std::nullopt, Hop::Main);
}

// ---- power ----

void QVNasSDKManagerImplement::qvDAdminGetSelfStartStatus(const QVNasTaskInfoPtr &task) {
    int status = -1;
    const int result = deviceSdk()->ppc_AdminGetSelfStartStatus(&status, m_srcToken.load());
    logResult("self start status", result);
    answer(task, result, 323, QVariant(status), Hop::Main);
}

void QVNasSDKManagerImplement::qvDAdminSetSelfStartStatus(const QVNasTaskInfoPtr &task) {
    const int result = deviceSdk()->ppc_AdminSetSelfStart(intOf(task->requestDict, kParam_self_start_val),
                                                          m_srcToken.load());
    logResult("self start set", result);
    answer(task, result, 324, std::nullopt, Hop::Main);
}

void QVNasSDKManagerImplement::qvDAdminSetDeviceReboot(const QVNasTaskInfoPtr &task) {
    const int result = deviceSdk()->ppc_AdminSetDeviceReboot(m_srcToken.load());
    logResult("reboot", result);
    answer(task, result, 326, std::nullopt, Hop::Main);
}

// This call takes the token first and the output pointer second, the reverse of the other reads
// here.
void QVNasSDKManagerImplement::qvDAdminGetDeviceSleepTime(const QVNasTaskInfoPtr &task) {
    int64_t minutes = 0;
    const int result = deviceSdk()->ppc_AdminGetDeviceSleepTime(m_srcToken.load(), &minutes);
    logResult("sleep time", result);
    // QVariant has a constructor for qlonglong, while int64_t is plain long on some platforms,
    // where passing it directly would be ambiguous. The cast picks the same type everywhere.
    answer(task, result, 345, QVariant(static_cast<qlonglong>(minutes)), Hop::Main);
}

void QVNasSDKManagerImplement::qvDAdminSetDeviceSleepTime(const QVNasTaskInfoPtr &task) {
    const int result = deviceSdk()->ppc_AdminSetDeviceSleepTime(m_srcToken.load(),
                                                                wideOf(task->requestDict, kParam_timeMin));
    logResult("sleep time set", result);
    answer(task, result, 344, std::nullopt, Hop::Main);
}

// ---- timer switch ----

void QVNasSDKManagerImplement::qvDAdminGetDevTimerSwitchFlag(const QVNasTaskInfoPtr &task) {
    uint8_t flag = 0;
    const int result = deviceSdk()->ppc_getDeviceTimerSwitchFlag(&flag, m_srcToken.load());
    logResult("timer switch flag", result);
    // The comparison makes the reply a real bool: any value but 0 gives true. The raw uint8_t
    // would be stored as an integer. A failed read answers false.
    answer(task, result, 347, QVariant(flag != 0), Hop::Main);
}

void QVNasSDKManagerImplement::qvDAdminSetDevTimerSwitchFlag(const QVNasTaskInfoPtr &task) {
    // A missing key reads as false, so a request without the flag is sent as 0, the same as one
    // that asks for off.
    const bool on = task->requestDict.value(kParam_switchFlag).toBool();
    const int result = deviceSdk()->ppc_setDeviceTimerSwitchFlag(on ? 1 : 0, m_srcToken.load());
    logResult("timer switch flag set", result);
    answer(task, result, 348, std::nullopt, Hop::Main);
}

// One call reads one time, chosen by the type. Unlike the other reads here, a failure is answered
// with no value at all, so the start values below never reach the caller.
void QVNasSDKManagerImplement::qvDAdminGetDevTimerSwitchValues(const QVNasTaskInfoPtr &task) {
    const int32_t type = intOf(task->requestDict, kParam_switchType);
    int32_t seconds = 0, once = 1;
    const int result = deviceSdk()->ppc_getDeviceTimerSwitchValues(type, &seconds, &once, m_srcToken.load());
    logResult("timer switch values", result);
    if (result != 0) {
        answer(task, result, 359, std::nullopt, Hop::Main);
        return;
    }
    // Only the field that belongs to the type is filled: type 1 with 27000 seconds sets
    // startUpTime to 27000, and any other type sets shutDownTime. The other field keeps its
    // default, so a caller that needs both times asks twice.
    auto info = std::make_shared<QVNasDeviceSwitchTimeInfo>();
    info->poolType = once;
    (type == 1 ? info->startUpTime : info->shutDownTime) = seconds;
    answer(task, 0, 359, QVariant::fromValue(info), Hop::Main);
}

// The counterpart of the read, with the same choice: type 1 sends startUpTime, any other type
// shutDownTime. The time not chosen is ignored even if it is filled in, so setting both takes two
// requests.
void QVNasSDKManagerImplement::qvDAdminSetDevTimerSwitchValues(const QVNasTaskInfoPtr &task) {
    const int32_t type = intOf(task->requestDict, kParam_switchType);
    const auto info =
        task->requestDict.value(kParam_deviceSwitchTimeInfo).value<QVNasDeviceSwitchTimeInfoPtr>();
    // Answered as it is when the request holds no setting object; the SDK is then not called, and
    // the log shows the same -1.
    int result = -1;
    if (info)
        result = deviceSdk()->ppc_setDeviceTimerSwitchValues(
            type, static_cast<int32_t>(type == 1 ? info->startUpTime : info->shutDownTime),
            static_cast<int32_t>(info->poolType), m_srcToken.load());
    logResult("timer switch values set", result);
    answer(task, result, 350, std::nullopt, Hop::Main);
}
