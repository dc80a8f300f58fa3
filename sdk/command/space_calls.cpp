// Hidden space (176-185), timers (327, 328, 336, 337) and the module-support list (186).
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

// Controls the hidden space and its password, the device timers and the list of supported modules.
// A call checks its arguments, fills a frame for the current device, with a zeroed request block
// where the command needs one, and runs one blocking exchange. Outputs are written only after the
// exchange has succeeded. Passwords must pass the same length check before they are copied, and
// their copies are overwritten once the exchange is over. The lists and the info record that are
// handed out belong to the caller.
constexpr size_t kPwdMin = 6;
constexpr size_t kPwdMax = 32;
constexpr size_t kVerifyCodeMax = 6;

// Passwords are counted in bytes; the texts themselves never go to the log.
bool pwd_ok(const char *pwd) {
    if (pwd == nullptr) {
        QV_LOG_ERROR("para is error, pwd missing");
        return false;
    }
    const size_t len = std::strlen(pwd);
    // One unsigned comparison tests both ends of 6 to 32. A length of 5 wraps round to a huge
    // number and is refused, 6 gives 0 and 32 gives 26, which pass, and 33 gives 27, which is
    // refused. The type must stay unsigned for this to work.
    if (len - kPwdMin > kPwdMax - kPwdMin) {
        QV_LOG_ERROR("para is error, then length of pwd is not match 6 to 32, length: %zu", len);
        return false;
    }
    return true;
}

// The caller's text names the command in the log line; the code is returned unchanged, so callers
// need no error log of their own.
int run_logged(client_info &ci, const char *what) {
    const int ret = _qv_net_prcs_task(&ci);
    if (ret != QV_OK) QV_LOG_ERROR("%s failed, ret=%d", what, ret);
    return ret;
}

// For commands with no input besides the token and nothing to read back. The frame is local, so a
// reply value could not be fetched after this returns.
int plain(int32_t cmd, int64_t token, const char *what) {
    client_info ci;
    qv_frame_init(&ci, cmd, token, QV_ADDR_CURRENT);
    return run_logged(ci, what);
}

}  // namespace

// The flag is read from the block, which is still owned here after the exchange. On a failure
// *flag keeps its old value, so the code must be tested first.
int QV_HideSpaceIsEnable(uint32_t *flag, int64_t token) {
    if (flag == nullptr) return QV_ERR_ARG;
    auto block = qv::c_zalloc<hide_space_en_flag_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    client_info ci;
    qv_frame_init(&ci, 176, token, QV_ADDR_CURRENT);
    ci.req.hideSpaceEnFlag = block.get();
    const int ret = run_logged(ci, "hide space is enable");
    if (ret == QV_OK) *flag = static_cast<uint32_t>(block->flag);
    return ret;
}

int QV_HideSpaceEnable(int64_t token) {
    return plain(177, token, "hide space enable");
}

// Shares its block type with QV_HideSpacePwdSet: this query reads flag, the setter fills pwd.
int QV_HideSpacePwdIsSet(uint32_t *flag, int64_t token) {
    if (flag == nullptr) return QV_ERR_ARG;
    auto block = qv::c_zalloc<hide_space_pwd_set_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    client_info ci;
    qv_frame_init(&ci, 178, token, QV_ADDR_CURRENT);
    ci.req.hideSpacePwdSet = block.get();
    const int ret = run_logged(ci, "hide space pwd is set");
    if (ret == QV_OK) *flag = static_cast<uint32_t>(block->flag);
    return ret;
}

int QV_HideSpacePwdSet(const char *pwd, int64_t token) {
    // The check runs before any allocation, so a refused password is never copied.
    if (!pwd_ok(pwd)) return QV_ERR_ARG;
    auto block = qv::c_zalloc<hide_space_pwd_set_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    qv_strlcpy(block->pwd, pwd);
    client_info ci;
    qv_frame_init(&ci, 179, token, QV_ADDR_CURRENT);
    ci.req.hideSpacePwdSet = block.get();
    const int ret = run_logged(ci, "hide space pwd set");
    // Done on success and failure alike, and before the owner frees the block, so the password
    // copy does not stay in heap memory. It has to follow the exchange, which builds the request
    // from this block.
    std::memset(block->pwd, 0, sizeof block->pwd);
    return ret;
}

int QV_RouterSmsVerifyCode(int64_t token) {
    return plain(180, token, "sms verify code");
}

int QV_HideSpacePwdReset(const char *verify_code, const char *pwd, int64_t token) {
    if (verify_code == nullptr) {
        QV_LOG_ERROR("para is error, verify_code missing");
        return QV_ERR_ARG;
    }
    // Only the password has a length rule here. The verify code is checked for null alone, so an
    // empty one is sent on.
    if (!pwd_ok(pwd)) return QV_ERR_ARG;
    auto block = qv::c_zalloc<hide_space_pwd_reset_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    qv_strlcpy(block->pwd, pwd);
    // Seven bytes hold six characters and the terminator: a code of eight characters is sent as
    // its first six, without an error.
    qv_strlcpy(block->verify_code, verify_code, kVerifyCodeMax + 1);
    client_info ci;
    qv_frame_init(&ci, 181, token, QV_ADDR_CURRENT);
    ci.req.hideSpacePwdReset = block.get();
    const int ret = run_logged(ci, "hide space pwd reset");
    // The whole block is cleared rather than pwd alone, because the verify code is in it too.
    std::memset(block.get(), 0, sizeof *block);
    return ret;
}

int QV_HideSpaceLogin(const char *pwd, int64_t token) {
    if (!pwd_ok(pwd)) return QV_ERR_ARG;
    auto block = qv::c_zalloc<hide_space_login_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    qv_strlcpy(block->pwd, pwd);
    client_info ci;
    qv_frame_init(&ci, 182, token, QV_ADDR_CURRENT);
    ci.req.hideSpaceLogin = block.get();
    const int ret = run_logged(ci, "hide space login");
    std::memset(block->pwd, 0, sizeof block->pwd);
    return ret;
}

int QV_HideSpaceLogout(int64_t token) {
    return plain(183, token, "hide space logout");
}

int QV_GetHideSpaceInfo(int64_t token, hide_space_info **info) {
    if (info == nullptr) return QV_ERR_ARG;
    auto block = qv::c_zalloc<hide_space_info_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    client_info ci;
    qv_frame_init(&ci, 184, token, QV_ADDR_CURRENT);
    ci.req.hideSpaceInfo = block.get();
    const int ret = run_logged(ci, "hide space info");
    // Success without a record is reported as QV_ERR_ARG, so *info is set whenever QV_OK is
    // returned. The exchange's own code wins if there is one.
    if (ret != QV_OK || block->Info == nullptr) {
        // Frees a record left by a failed parse; if there is none, the call does nothing.
        std::free(block->Info);
        return ret != QV_OK ? ret : QV_ERR_ARG;
    }
    *info = block->Info;
    return ret;
}

int QV_hideSpaceFileGetList(path_info *folder, int32_t offset, int32_t length, int32_t sortType,
                            file_list_info **out, int64_t token) {
    if (folder == nullptr || out == nullptr) return QV_ERR_ARG;
    // Allocated with calloc and held by a plain pointer because on success it goes to the caller
    // as the result. Every failure after this point has to free it by hand.
    auto *holder = static_cast<file_list_info *>(std::calloc(1, sizeof(file_list_info)));
    if (holder == nullptr) return QV_ERR_SOCK_ALLOC;
    client_info ci;
    qv_frame_init(&ci, 185, token, QV_ADDR_CURRENT);
    ci.srcPathInfo = folder;
    ci.offset = offset;
    ci.length = length;
    ci.sortType = sortType;
    ci.fileType = 0;
    ci.file_list = holder;
    const int ret = _qv_net_prcs_task(&ci);
    if (ret != QV_OK) {
        QV_LOG_ERROR("net_file_list_prcs_task failed, ret=%d", ret);
        // The two inner lists go first, since they can only be reached through the holder. *out is
        // not touched, so the caller has nothing to release after an error.
        ppc_destory_file_list(ci.file_list->list);
        uuid_list_free(ci.file_list->uuid_list);
        std::free(ci.file_list);
        return ret;
    }
    *out = ci.file_list;
    return ret;
}

int QV_getDeviceTimerSwitchFlag(uint8_t *flag, int64_t token) {
    if (flag == nullptr) {
        QV_LOG_ERROR("para is null, flag: %p", static_cast<void *>(flag));
        return QV_ERR_ARG;
    }
    client_info ci;
    qv_frame_init(&ci, 336, token, QV_ADDR_CURRENT);
    const int ret = run_logged(ci, "timer switch flag");
    // Any non-zero value from the device becomes 1, so the result fits the caller's byte and can
    // be compared with 1.
    if (ret == QV_OK) *flag = ci.cmd_param != 0 ? 1 : 0;
    return ret;
}

// The flag is sent as given; the reduction to 0 or 1 happens only when it is read.
int QV_setDeviceTimerSwitchFlag(int32_t flag, int64_t token) {
    client_info ci;
    qv_frame_init(&ci, 337, token, QV_ADDR_CURRENT);
    ci.cmd_param = flag;
    return run_logged(ci, "set timer switch flag");
}

int QV_getDeviceTimerSwitchValues(int32_t switch_type, int32_t *time_seconds, int32_t *once, int64_t token) {
    if (time_seconds == nullptr || once == nullptr) {
        QV_LOG_ERROR("para is null, shutDownTime: %p, once: %p", static_cast<void *>(time_seconds),
                     static_cast<void *>(once));
        return QV_ERR_ARG;
    }
    auto block = qv::c_zalloc<timer_switch_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    client_info ci;
    qv_frame_init(&ci, 327, token, QV_ADDR_CURRENT);
    // The query sends the timer type in the frame's cmd_param and uses the block for the reply
    // alone, whereas QV_setDeviceTimerSwitchValues puts the type into the block.
    ci.cmd_param = switch_type;
    ci.req.timerSwitch = block.get();
    const int ret = run_logged(ci, "timer switch values");
    if (ret == QV_OK) {
        *time_seconds = block->time_seconds;
        *once = block->once;
    }
    return ret;
}

// The seconds and the once value are not range-checked here, so the exchange's code is the only
// sign of a refusal.
int QV_setDeviceTimerSwitchValues(int32_t switch_type, int32_t time_seconds, int32_t once, int64_t token) {
    auto block = qv::c_zalloc<timer_switch_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    block->switch_type = switch_type;
    block->time_seconds = time_seconds;
    block->once = once;
    client_info ci;
    qv_frame_init(&ci, 328, token, QV_ADDR_CURRENT);
    ci.req.timerSwitch = block.get();
    return run_logged(ci, "set timer switch values");
}

// *list is read as well as written: it must be null or a list from an earlier call. An
// uninitialised pointer would be released as if it were a list.
int QV_getModuleSupportList(module_support_dnode **list, int64_t token) {
    if (list == nullptr) return QV_ERR_ARG;
    client_info ci;
    qv_frame_init(&ci, 186, token, QV_ADDR_CURRENT);
    const int ret = run_logged(ci, "module support list");
    if (ret != QV_OK) {
        // Only the part parsed before the failure is released. The caller's earlier list stays
        // valid, because it is replaced only after a success.
        if (ci.mList != nullptr) ppc_destory_module_support_list(&ci.mList);
        return ret;
    }
    // A list fetched before is replaced, not leaked.
    if (*list != nullptr) ppc_destory_module_support_list(list);
    *list = ci.mList;
    QV_LOG_MSG("mList: %p", static_cast<void *>(*list));
    return ret;
}
