// Device settings and status calls: name, reboot, Samba, sleep time, time zone, SMART, the firmware check
// and the device status with its firmware fallback.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "codec/qv_strlcpy.h"
#include "command/device_calls.h"
#include "command/ppc_qv_client.h"
#include "command/task_process.h"
#include "link/qv_owned.h"

namespace {

// Longest time-zone text the device takes.
constexpr size_t kTimeZoneMax = 16;
// Device status that reports a forced firmware update.
constexpr int32_t kStatusForcedUpdate = 1000;

// Carries the commands that have no input or result beyond the token: the frame goes to the
// current device address and the exchange's code is the whole answer. A command with a field to
// set or read back builds its own client_info, because ci is gone when this returns.
int current_call(int32_t cmd, int64_t token) {
    client_info ci;
    qv_frame_init(&ci, cmd, token, QV_ADDR_CURRENT);
    return _qv_net_prcs_task(&ci);
}

// Transport failures: no connection, nothing or not all received. Everything else came from a device that
// answered (its header error, a reply the codec or the parser refused).
bool transport_failure(int ret) {
    // QV_ERR_ARG is kept out because a rejected argument would be rejected on the other transport
    // too. The named codes are listed so that they count whatever their sign.
    return (ret < 0 && ret != QV_ERR_ARG) || ret == QV_ERR_RECV || ret == QV_ERR_NET ||
           ret == QV_ERR_DL_CLOSED;
}

}  // namespace

// The code is that of the exchange alone; nothing here waits for the device to come back.
int QV_AdminSetDeviceReboot(int64_t token) {
    return current_call(333, token);
}

// The frame carries the caller's own pointer and nothing is copied afterwards, so the buffer has
// to stay valid for the whole call. No length goes with it: the caller must provide room for the
// name.
int QV_GetDeviceNickName(char *nickName, int64_t token) {
    if (nickName == nullptr) return QV_ERR_ARG;
    client_info ci;
    qv_frame_init(&ci, 171, token, QV_ADDR_CURRENT);
    ci.deviceNickName = nickName;
    return _qv_net_prcs_task(&ci);
}

// Uses the same frame field as the getter, in the other direction; the command number decides
// which way the text travels.
int QV_SetDeviceNickName(const char *nickName, int64_t token) {
    if (nickName == nullptr) return QV_ERR_ARG;
    client_info ci;
    qv_frame_init(&ci, 172, token, QV_ADDR_CURRENT);
    ci.deviceNickName = const_cast<char *>(nickName);  // only read by the builder
    return _qv_net_prcs_task(&ci);
}

// The record is lent to the frame, not copied here, which works because the exchange has ended by
// the time this returns.
int QV_SetRecentRecordHide(const qv_record_hide *record, int64_t token) {
    if (record == nullptr) return QV_ERR_ARG;
    client_info ci;
    qv_frame_init(&ci, 169, token, QV_ADDR_CURRENT);
    ci.req.recentRecordHide = const_cast<qv_record_hide *>(record);  // only read by the builder
    return _qv_net_prcs_task(&ci);
}

// The result has three outcomes: an error code, QV_OK, or QV_FW_UPDATE_FORCED, which is a success
// with all outputs set. A caller that takes every non-zero code as a failure would miss the forced
// update. On an error force and status keep their old values, while info is handed to the exchange
// directly and gets no such protection.
int QV_OTA2HasLatestVersion(const char *language, const char *ip, soft_version_info *info, int *force,
                            int *status, int64_t token) {
    if (language == nullptr || info == nullptr || force == nullptr || status == nullptr) return QV_ERR_ARG;
    client_info ci;
    if (qv_frame_init_addr(&ci, 164, token, ip) != 0) return QV_ERR_ARG;
    ci.language = language;
    ci.svi = info;
    const int ret = _qv_net_prcs_task(&ci);
    if (ret != QV_OK) return ret;
    *force = ci.force;
    *status = ci.status;
    // Only the exact value 1 forces: with force 0 or 2 the caller gets QV_OK and reads the number
    // from *force.
    return ci.force == 1 ? QV_FW_UPDATE_FORCED : QV_OK;
}

// Asks over HTTP first, then over the framed socket if that exchange broke down. Both paths write
// only the fields that belong to their answer, so the caller should clear devStatus beforehand to
// tell fresh values from old ones.
int QV_DGetDeviceStatus(qv_dev_status *devStatus, const char *ip, int64_t token) {
    if (devStatus == nullptr) return QV_ERR_ARG;
    client_info ci;
    if (qv_frame_init_addr(&ci, 20, token, ip) != 0) return QV_ERR_ARG;
    const int ret = _qv_net_prcs_task(&ci);
    if (ret == QV_OK) {
        devStatus->status = ci.status;
        // Each of these states has its own extra values. For 3005 the two capacities and the time
        // are copied and initMode stays as the caller left it; a status outside the three cases
        // sets nothing but status itself.
        switch (ci.status) {
            case 3001:
                devStatus->initMode = ci.initMode;
                break;
            case 3003:
                devStatus->dataSyncTime = ci.dataSyncTime;
                break;
            case 3005:
                devStatus->curDiskCapacity = ci.curDiskCapacity;
                devStatus->expanCapacity = ci.expanCapacity;
                devStatus->expanTime = ci.expanTime;
                break;
            default:
                break;
        }
        return QV_OK;
    }
    QV_LOG_ERROR("check device status error, ret = %d", ret);
    // A device that answered with a refusal is not ready: only an exchange that never completed goes to
    // the framed firmware check, whose answer then decides.
    if (!transport_failure(ret)) return ret;
    auto svi = qv::c_zalloc<soft_version_info>();
    if (!svi) return QV_ERR_SOCK_ALLOC;
    char language[64] = "zh";
    // The frame is set up again for the second command, so the port is saved here and put back
    // after the init; the fallback then connects to the port the first request ended with.
    const int32_t port = ci.port;
    // The result is not tested because the same ip was already accepted for command 20.
    qv_frame_init_addr(&ci, 164, token, ip);
    ci.port = port;
    ci.language = language;
    // The owner svi keeps the record alive past the exchange, since the product, version and
    // description texts are copied out of it below.
    ci.svi = svi.get();
    const int ret2 = _qv_check_prcs_task(&ci);
    if (ret2 != QV_OK) {
        QV_LOG_ERROR("ota query error,ret = %d", ret2);
        return ret2;
    }
    // A forced update is reported as a device status, 1000, so callers find it in the same field
    // as the device's own states. The texts are cut to the sizes of the devStatus arrays.
    if (ci.force == 1) {
        devStatus->status = kStatusForcedUpdate;
        qv_strlcpy(devStatus->product, svi->product, sizeof devStatus->product);
        qv_strlcpy(devStatus->version, svi->version, sizeof devStatus->version);
        qv_strlcpy(devStatus->description, svi->description, sizeof devStatus->description);
        devStatus->size = svi->size;
        QV_LOG_MSG("device need to force ota ,devStatus->status = %d", devStatus->status);
    }
    // Also reached when the firmware check answered without forcing an update. devStatus is then
    // untouched, so QV_OK here tells only that the device answered.
    return QV_OK;
}

int QV_GetSambaStatus(int *status, int64_t token) {
    if (status == nullptr) return QV_ERR_ARG;
    client_info ci;
    qv_frame_init(&ci, 319, token, QV_ADDR_CURRENT);
    const int ret = _qv_net_prcs_task(&ci);
    // Folds the reply to two values: 5 stays 5, and anything else, such as 0 or 3, is reported as
    // 1. A failed exchange leaves *status alone.
    if (ret == QV_OK) *status = ci.samba_enabled == 5 ? 5 : 1;
    return ret;
}

// The value goes out as given, without the folding to 5 or 1 that QV_GetSambaStatus applies to
// what it reads.
int QV_SetSambaStatus(int enabled, int64_t token) {
    client_info ci;
    qv_frame_init(&ci, 320, token, QV_ADDR_CURRENT);
    ci.samba_enabled = enabled;
    return _qv_net_prcs_task(&ci);
}

int QV_NotifyServerDataSync() {
    return current_call(166, 0);  // its header carries no token
}

int QV_AdminSetDeviceSleepTime(int64_t token, int64_t time) {
    // The frame holds only a raw pointer to this block. The owner is declared before ci and lives
    // to the end of the function, so the pointer is good for the whole exchange.
    auto block = qv::c_zalloc<dev_sleep_time_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    block->time = time;
    client_info ci;
    qv_frame_init(&ci, 334, token, QV_ADDR_CURRENT);
    ci.req.devSleepTime = block.get();
    const int ret = _qv_net_prcs_task(&ci);
    if (ret != QV_OK) QV_LOG_ERROR("set sleep time failed, ret=%d", ret);
    return ret;
}

// Shares its request block type with the setter: there time is filled before the exchange, here it
// is read after it. *time is written only on success.
int QV_AdminGetDeviceSleepTime(int64_t token, int64_t *time) {
    if (time == nullptr) return QV_ERR_ARG;
    auto block = qv::c_zalloc<dev_sleep_time_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    client_info ci;
    qv_frame_init(&ci, 335, token, QV_ADDR_CURRENT);
    ci.req.devSleepTime = block.get();
    const int ret = _qv_net_prcs_task(&ci);
    if (ret != QV_OK) {
        QV_LOG_ERROR("get sleep time failed, ret=%d", ret);
        return ret;
    }
    *time = block->time;
    return ret;
}

int QV_AdminSetDeviceTimeZone(const char *timeZone, int64_t token) {
    // An empty text is refused along with null, so a request without a zone never reaches the
    // device. The log argument is guarded because printing a null with %s is undefined.
    if (timeZone == nullptr || timeZone[0] == '\0') {
        QV_LOG_ERROR("para is error, timeZone: %s", timeZone != nullptr ? timeZone : "(null)");
        return QV_ERR_ARG;
    }
    auto block = qv::c_zalloc<time_zone_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    // The limit counts the terminator, hence 17 bytes for 16 characters. A 20-character name is
    // sent as its first 16, without an error.
    qv_strlcpy(block->timeZone, timeZone, kTimeZoneMax + 1);
    client_info ci;
    qv_frame_init(&ci, 338, token, QV_ADDR_CURRENT);
    ci.req.pTimeZone = block.get();
    const int ret = _qv_net_prcs_task(&ci);
    if (ret != QV_OK) QV_LOG_ERROR("set time zone failed, ret=%d", ret);
    return ret;
}

// The size is not checked up front: with 0 or less the exchange still runs and its code is
// returned, but buf is not written.
int QV_AdminGetDeviceTimeZone(char *buf, int size, int64_t token) {
    if (buf == nullptr) {
        QV_LOG_ERROR("para is error, timeZone: %s", "(null)");
        return QV_ERR_ARG;
    }
    auto block = qv::c_zalloc<time_zone_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    client_info ci;
    qv_frame_init(&ci, 339, token, QV_ADDR_CURRENT);
    ci.req.pTimeZone = block.get();
    const int ret = _qv_net_prcs_task(&ci);
    if (ret != QV_OK) {
        QV_LOG_ERROR("get time zone failed, ret=%d", ret);
        return ret;
    }
    // The test has to come before the cast: a size of -1 would turn into a huge size_t and lift
    // the bound on the copy.
    if (size > 0) qv_strlcpy(buf, block->timeZone, static_cast<size_t>(size));
    return ret;
}

// On success the list passes to the caller, who releases it with qv_zone_list_free; it can be null
// if the reply brought none. The block's owner does not free the list, so both exits deal with it
// by hand.
int QV_AdminGetDeviceTimeZoneList(qv_zone_list **list, int64_t token) {
    if (list == nullptr) return QV_ERR_ARG;
    auto block = qv::c_zalloc<time_zone_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    client_info ci;
    qv_frame_init(&ci, 340, token, QV_ADDR_CURRENT);
    ci.req.pTimeZone = block.get();
    const int ret = _qv_net_prcs_task(&ci);
    if (ret != QV_OK) {
        QV_LOG_ERROR("get time zone list failed, ret=%d", ret);
        // A parse that fails part way may already have hung entries on the block, and this is the
        // last place that can reach them.
        qv_zone_list_free(block->zoneList);
        return ret;
    }
    *list = block->zoneList;
    return ret;
}

int QV_AdminGetSmartInfo(char **info, int64_t token) {
    if (info == nullptr) return QV_ERR_ARG;
    client_info ci;
    qv_frame_init(&ci, 341, token, QV_ADDR_CURRENT);
    const int ret = _qv_net_prcs_task(&ci);
    if (ret != QV_OK) {
        QV_LOG_ERROR("get smart info failed, ret=%d", ret);
        // The text may have been set before the failure. With nothing set this is free(nullptr),
        // which does nothing.
        std::free(ci.reserved);
        return ret;
    }
    *info = ci.reserved;  // the parser's heap copy, or null
    return ret;
}

int QV_UsbBackupCancel(int64_t token) {
    const int ret = current_call(342, token);
    if (ret != QV_OK) QV_LOG_ERROR("usb backup cancel failed, ret=%d", ret);
    return ret;
}

// The reply is parsed into a private record and copied to out only after success, so a failed
// query leaves the caller's values whole. A timeout of 0 becomes the default time-out in the
// exchange.
int QV_get_ota_status(const char *ip, int32_t timeout, ota_info *out, int64_t token) {
    if (out == nullptr) return QV_ERR_ARG;
    auto rec = qv::c_zalloc<ota_info>();
    if (!rec) return QV_ERR_SOCK_ALLOC;
    client_info ci;
    if (qv_frame_init_addr(&ci, 165, token, ip) != 0) return QV_ERR_ARG;
    const int32_t port = ci.port;
    ci.timeout = timeout;
    ci.otaInfo = rec.get();
    int ret = _qv_net_prcs_task(&ci);
    // Only an exchange that never completed is retried on the framed socket; a device's refusal stands.
    if (ret != QV_OK && transport_failure(ret)) {
        // A new init for the second attempt, after which port, timeout and the record pointer must
        // all be set again; without the last one the parsed values would not reach rec.
        qv_frame_init_addr(&ci, 165, token, ip);
        ci.port = port;
        ci.timeout = timeout;
        ci.otaInfo = rec.get();
        ret = _qv_check_prcs_task(&ci);
    }
    if (ret != QV_OK) return ret;
    out->status = rec->status;
    out->process = rec->process;
    out->total = rec->total;
    qv_strlcpy(out->deviceId, rec->deviceId, sizeof out->deviceId);
    qv_strlcpy(out->target_ver, rec->target_ver, sizeof out->target_ver);
    qv_strlcpy(out->current_ver, rec->current_ver, sizeof out->current_ver);
    return QV_OK;
}

// The token comes from the task, not from a parameter. The exchange also writes to the task,
// setting its timeout and cmd, so the caller must keep it alive and not share it with another
// running transfer.
int QV_RouterDevExec(int32_t operation, const char *ip, client_file_task *task) {
    if (task == nullptr) return QV_ERR_ARG;
    client_info ci;
    if (qv_frame_init_addr(&ci, 173, task->token, ip) != 0) return QV_ERR_ARG;
    ci.devStatus = operation;
    ci.rClientFileTask = task;
    return _qv_net_prcs_task(&ci);
}
