/*
 * Carries the bridge's calls to the SDK runtime's C functions and hands their results back as they
 * come. The virtual methods hold no state and take no lock, so tokens, contexts and ownership stay
 * with the caller and the runtime. Two conversions happen on the way: a framework sequence number
 * is cast to the runtime's unsigned task number, and a path taken by value is passed as the
 * address of the local copy. The static setters change process-wide settings instead, and the log
 * sink among them is owned here. Callers get the shared port from real(), which installs the
 * exchange watch before the port exists.
 */
#include "bridge/DeviceSdk.h"

#include <mutex>

#include "platform/DeviceExchanges.h"
#include "platform/Log.h"
#include "runtime/ppc_firmware.h"
#include "runtime/ppc_identity.h"
#include "runtime/ppc_login.h"
#include "runtime/ppc_service.h"

// Debug gives 0 and Info gives 1; whatever else the level holds gives 2, so a level added to the
// enum later lands on the quietest setting until it gets its own case.
void DeviceSdk::setLogConsoleLevel(plat::LogLevel level) {
    ppc_set_log_console_level(level == plat::LogLevel::Debug ? 0 : level == plat::LogLevel::Info ? 1 : 2);
}

// The runtime takes a plain function pointer and a context pointer, so the sink moves to the heap
// and its address travels as that context. The order is fixed: build the new sink, hand it to the
// SDK, then delete the old one.
void DeviceSdk::setLogFileSink(std::function<void(const QString &)> sink) {
    static std::mutex mu;  // one change at a time
    static std::function<void(const QString &)> *current = nullptr;
    std::lock_guard lock(mu);
    // An empty sink becomes a null pointer, which also makes the callback null below; calling an
    // empty std::function would throw inside the SDK's logging.
    auto *next = sink ? new std::function<void(const QString &)>(std::move(sink)) : nullptr;
    // It captures nothing, which is what lets the unary plus turn it into a function pointer. One
    // trailing newline is dropped: "abc\n" with length 4 arrives as "abc" with length 3. The
    // length test must come first, because an empty line has no last character to look at.
    auto forward = [](const char *line, unsigned long len, void *ctx) {
        if (len > 0 && line[len - 1] == '\n') --len;
        (*static_cast<std::function<void(const QString &)> *>(ctx))(
            QString::fromUtf8(line, static_cast<qsizetype>(len)));
    };
    // Once the SDK has the new one, no line is on its way to the old one.
    ppc_set_log_file_sink(next ? +forward : nullptr, next);
    // Deleting before the SDK has switched would leave a line in progress calling a freed
    // function. On the first call this is null and the delete does nothing.
    delete current;
    current = next;
}

// Takes no context, so the sequence number alone picks the transfer; the cast must match the one
// used when the transfer was started.
int64_t DeviceSdk::diskWaitMs(int32_t seq) {
    return ::ppc_disk_wait_ms(static_cast<uint32_t>(seq));
}

void DeviceSdk::setCancelHook(ppc_cancel_hook hook) {
    ppc_set_cancel_hook(hook);
}

// The initialiser of the static runs once, even when several threads make the first call together,
// and later calls return the same port. A DeviceSdk constructed directly would forward just as
// well but would not install the exchange watch.
std::shared_ptr<DeviceSdk> DeviceSdk::real() {
    static const auto s = [] {
        // Every exchange the SDK starts is seen where the process's checks look.
        ppc_set_exchange_watch(&plat::DeviceExchanges::starting);
        return std::make_shared<DeviceSdk>();
    }();
    return s;
}

ppc_router_task *DeviceSdk::ppc_start_Service(const char *cacheDir, ppc_dev_cb onDeviceAdd,
                                              ppc_dev_cb onDeviceDel, ppc_usb_status_cb onUsbStatus,
                                              const char *gateway, int *error) {
    // The leading :: matters in these forwards: the member has the same name as the runtime's
    // function and hides it, so without the qualifier the call would resolve to the method itself.
    return ::ppc_start_Service(cacheDir, onDeviceAdd, onDeviceDel, onUsbStatus, gateway, error);
}

int DeviceSdk::ppc_stop_Service(ppc_router_task *context) {
    return ::ppc_stop_Service(context);
}

// The caller's own context variable is passed by address, so the runtime can replace the pointer;
// read it again after the call rather than keep an earlier copy.
int DeviceSdk::ppc_set_Gateway(ppc_router_task **context, const char *gateway) {
    return ::ppc_set_Gateway(context, gateway);
}

qv_dev_detail **DeviceSdk::ppc_get_dev_detail_list(uint32_t *count) {
    return ::ppc_get_dev_detail_list(count);
}

int DeviceSdk::ppc_discovery_retake_port(uint32_t waitMs) {
    return ::ppc_discovery_retake_port(waitMs);
}

int DeviceSdk::ppc_free_dev_detail_list(qv_dev_detail **list) {
    return ::ppc_free_dev_detail_list(list);
}

exdev_dnode *DeviceSdk::ppc_device_register(const char *name, const char *uuid, int64_t token) {
    return ::ppc_device_register(name, uuid, token);
}

int DeviceSdk::ppc_login_by_authcode(const char *authCode, const char *addr, int64_t *token,
                                     ppc_router_task *context) {
    return ::ppc_login_by_authcode(authCode, addr, token, context);
}

int DeviceSdk::ppc_logout(int64_t token, ppc_router_task *context) {
    return ::ppc_logout(token, context);
}

int DeviceSdk::ppc_userStatusChangedListen(const char *userId, ppc_user_status_cb cb,
                                           ppc_router_task *context) {
    return ::ppc_userStatusChangedListen(userId, cb, context);
}

int DeviceSdk::ppc_cancel_userStatusChangedListen(ppc_router_task *context) {
    return ::ppc_cancel_userStatusChangedListen(context);
}

// The runtime forwards these device calls unchanged.
user_list_item **DeviceSdk::ppc_FileGetUserList(int64_t token) {
    return ::ppc_FileGetUserList(token);
}

void DeviceSdk::ppc_free_user_list(user_list_item **list) {
    ::ppc_free_user_list(list);
}

int DeviceSdk::ppc_DGetDeviceStatus(qv_dev_status *status, const char *ip, int64_t token) {
    return ::ppc_DGetDeviceStatus(status, ip, token);
}

int DeviceSdk::ppc_router_DeviceExec(int32_t seq, int32_t deviceStatus, const char *ip, int64_t token,
                                     file_task_cb progress, ppc_router_task *context) {
    // The framework's sequence numbers are positive int32, carried as the runtime's unsigned task number.
    return ::ppc_router_DeviceExec(static_cast<uint32_t>(seq), deviceStatus, ip, token, progress, context);
}

// No buffer length goes along, here or in the bind code and nickname reads, so the caller must
// supply the full size the header gives for each: 32, 33 and 64 bytes.
int DeviceSdk::ppc_RouterGetFWVersion(char *version, int64_t token) {
    return ::ppc_RouterGetFWVersion(version, token);
}

int DeviceSdk::ppc_get_BindCode(const char *ip, char *bindCode) {
    return ::ppc_get_BindCode(ip, bindCode);
}

int DeviceSdk::ppc_GeNasDeviceInfo(nas_device_info *info, int64_t token) {
    return ::ppc_GeNasDeviceInfo(info, token);
}

int DeviceSdk::ppc_GetUserList(user_list_info ***list, int64_t token) {
    return ::ppc_GetUserList(list, token);
}

void DeviceSdk::qv_user_list_free(user_list_info **list) {
    ::qv_user_list_free(list);
}

int DeviceSdk::ppc_isModuleSupport(ppc_router_task *context, int32_t type) {
    return ::ppc_isModuleSupport(context, type);
}

int DeviceSdk::ppc_p2p_get_client_info(p2p_client_info *info, int64_t token) {
    return ::ppc_p2p_get_client_info(info, token);
}

int DeviceSdk::ppc_GetDeviceNickName(char *name, int64_t token) {
    return ::ppc_GetDeviceNickName(name, token);
}

int DeviceSdk::ppc_SetDeviceNickName(const char *name, int64_t token) {
    return ::ppc_SetDeviceNickName(name, token);
}

// Unlike the other forwards, this one checks an argument itself: a null `space` answers -1 without
// reaching the runtime.
int DeviceSdk::ppc_FileGetUserSpace(user_space_dnode *space, int64_t token) {
    if (space == nullptr) return -1;
    return ::ppc_FileGetUserSpace(space, token);
}

// The runtime gets the address of this call's copy of `target`, which is gone once the method
// returns. Changes the runtime makes to the struct's own fields do not reach the caller's path.
int DeviceSdk::ppc_FileGetList(path_info target, int32_t start, int32_t count, int32_t sortType,
                               file_list_page **out, int64_t token) {
    return ::ppc_FileGetList(&target, start, count, sortType, out, token);
}

int DeviceSdk::ppc_FileGetListUncached(path_info target, int32_t start, int32_t count, int32_t sortType,
                                       file_list_page **out, int64_t token) {
    return ::ppc_FileGetListUncached(&target, start, count, sortType, out, token);
}

int DeviceSdk::ppc_FileIsExist(path_info target, int64_t token) {
    // The runtime's function has a third parameter that the port does not offer; null is passed
    // for it.
    return ::ppc_FileIsExist(&target, token, nullptr);
}

// Frees the nodes and not the holder they hang from. Read the first node out of the holder before
// freeing that, as SdkOwnedPage does with `list` and then the page.
void DeviceSdk::file_list_free(file_dnode *first) {
    ppc_destory_file_list(first);
}

// ---- listings and queries ----

int DeviceSdk::ppc_FileGetTypeList(int32_t fileType, int32_t sortType, file_list_info **out, int32_t offset,
                                   int32_t length, int64_t token) {
    // `out` stands before offset and length here but after them in ppc_DirGetTypeList. The
    // neighbouring int32 arguments would swap without a compile error, so check the order against
    // each function.
    return ::ppc_FileGetTypeList(fileType, sortType, out, offset, length, token);
}

int DeviceSdk::ppc_FileGetMutilTypeList(const int32_t *types, int32_t typeCount, int32_t sortType,
                                        file_list_info **out, int32_t offset, int32_t length, int64_t token) {
    return ::ppc_FileGetMutilTypeList(types, typeCount, sortType, out, offset, length, token);
}

int DeviceSdk::ppc_DirGetTypeList(int32_t fileType, int32_t sortType, int32_t childCount, int32_t offset,
                                  int32_t length, file_list_info **out, int64_t token) {
    return ::ppc_DirGetTypeList(fileType, sortType, childCount, offset, length, out, token);
}

int DeviceSdk::ppc_FileGetTypeListByPath(int32_t fileType, int32_t sortType, path_info target,
                                         file_list_info **out, int32_t offset, int32_t length,
                                         int64_t token) {
    return ::ppc_FileGetTypeListByPath(fileType, sortType, &target, out, offset, length, token);
}

int DeviceSdk::ppc_FileDelTypeListByPath(int32_t fileType, path_info target, int64_t token) {
    return ::ppc_FileDelTypeListByPath(fileType, &target, token);
}

int DeviceSdk::ppc_mkdir(path_info target, uint16_t mode, int64_t token) {
    return ::ppc_mkdir(&target, mode, token);
}

int DeviceSdk::ppc_rename(path_info from, path_info to, int64_t token) {
    // Both addresses are of separate local copies, so passing the same path twice still gives the
    // runtime two distinct structs.
    return ::ppc_rename(&from, &to, token);
}

int DeviceSdk::ppc_stat(path_info target, file_stat *st, int64_t token) {
    return ::ppc_stat(&target, st, token);
}

void DeviceSdk::file_stat_release(file_stat *st) {
    ::file_stat_release(st);
}

int DeviceSdk::ppc_FileSetTag(path_info target, const char *const *tags, int32_t tagCount, int64_t token) {
    return ::ppc_FileSetTag(&target, tags, tagCount, token);
}

int DeviceSdk::ppc_FileListTag(path_info **paths, int32_t pathCount, const char *const *tags,
                               int32_t tagCount, int32_t tagType, int64_t token) {
    // `paths` is already an array of pointers, so it goes through as it is, and the runtime works
    // on the caller's structs instead of copies. Neither count is checked here against its array.
    return ::ppc_FileListTag(paths, pathCount, tags, tagCount, tagType, token);
}

char *DeviceSdk::ppc_FGetUriByToken(const char *path, int32_t bucketId, int64_t token) {
    return ::ppc_FGetUriByToken(path, bucketId, token);
}

int DeviceSdk::ppc_file_SearchMultiFunc(int32_t seq, int32_t sortType, const search_condition *cond,
                                        int64_t token, file_task_cb cb, int32_t currentOnly,
                                        ppc_router_task *context) {
    // The cast keeps positive numbers as they are, 7 staying 7, while -1 would become 4294967295;
    // hence the rule that sequence numbers are positive.
    return ::ppc_file_SearchMultiFunc(static_cast<uint32_t>(seq), sortType, cond, token, cb, currentOnly,
                                      context);
}

// The search holds its calling thread until it ends, so a cancel has to come from another thread
// or from inside the callback. It must use the search's own sequence number and context.
int DeviceSdk::ppc_cancel_FileMultiFuncSearchTask(int32_t seq, ppc_router_task *context) {
    return ::ppc_cancel_FileMultiFuncSearchTask(static_cast<uint32_t>(seq), context);
}

int DeviceSdk::ppc_get_FileGpsList(int32_t seq, gps_condition *scope, double lat1, double lon1, double lat2,
                                   double lon2, int64_t token, file_task_cb cb, ppc_router_task *context) {
    // Each corner is latitude first, then longitude; all four are doubles, so a swapped pair would
    // compile.
    return ::ppc_get_FileGpsList(static_cast<uint32_t>(seq), scope, lat1, lon1, lat2, lon2, token, cb,
                                 context);
}

int DeviceSdk::ppc_cancel_FileGpsListTask(int32_t seq, ppc_router_task *context) {
    return ::ppc_cancel_FileGpsListTask(static_cast<uint32_t>(seq), context);
}

int DeviceSdk::ppc_FileGetRecordsList(int32_t offset, int32_t length, int32_t childCount, int64_t token,
                                      recent_list **out) {
    // For the recent lists the token comes before `out`, the reverse of the type listings.
    return ::ppc_FileGetRecordsList(offset, length, childCount, token, out);
}

int DeviceSdk::ppc_FileGetAggregationList(int32_t offset, int32_t length, int32_t aggregationId,
                                          int64_t token, recent_list **out) {
    return ::ppc_FileGetAggregationList(offset, length, aggregationId, token, out);
}

void DeviceSdk::ppc_free_recent_list(recent_list *list) {
    ::ppc_free_recent_list(list);
}

int DeviceSdk::ppc_SetRecentRecordHide(const qv_record_hide *record, int64_t token) {
    return ::ppc_SetRecentRecordHide(record, token);
}

// ---- transfers and operations ----

int DeviceSdk::ppc_file_download(int32_t seq, const char *folder, path_info src, int64_t token,
                                 file_task_cb progress, ppc_router_task *context) {
    return ::ppc_file_download(static_cast<uint32_t>(seq), folder, &src, token, progress, context);
}

int DeviceSdk::ppc_upload_FileTag(int32_t seq, const char *localPath, int32_t tagCount, char **tags,
                                  path_info dst, int64_t token, file_task_cb progress,
                                  ppc_router_task *context) {
    // The tag count precedes the tags here, while ppc_FileSetTag takes the tags first.
    return ::ppc_upload_FileTag(static_cast<uint32_t>(seq), localPath, tagCount, tags, &dst, token, progress,
                                context);
}

int DeviceSdk::ppc_log_file_download(int32_t seq, const char *path, int32_t logType, int64_t token,
                                     file_task_cb progress, ppc_router_task *context) {
    return ::ppc_log_file_download(static_cast<uint32_t>(seq), path, logType, token, progress, context);
}

// Has no sequence number or callback parameter, unlike copy and move; apart from the token and
// context, everything goes in `request`.
int DeviceSdk::ppc_delete_FileListCb(delete_list_req *request, int64_t token, ppc_router_task *context) {
    return ::ppc_delete_FileListCb(request, token, context);
}

int DeviceSdk::ppc_file_CopyCb(int32_t seq, path_info src, path_info dst, int64_t token,
                               file_task_cb progress, ppc_router_task *context) {
    return ::ppc_file_CopyCb(static_cast<uint32_t>(seq), &src, &dst, token, progress, context);
}

int DeviceSdk::ppc_file_MoveCb(int32_t seq, path_info src, path_info dst, int64_t token,
                               file_task_cb progress, ppc_router_task *context) {
    return ::ppc_file_MoveCb(static_cast<uint32_t>(seq), &src, &dst, token, progress, context);
}

// Produces the `value` that ppc_FileRelaxUpload takes, so this call comes first. The text fits its
// 64 bytes: 32 hex digits, an underscore, at most 19 digits for an int64 size and the terminator
// make 53.
int DeviceSdk::ppc_get_RelaxUploadAuthValue(int32_t seq, const char *localPath, const char *kind, char *value,
                                            file_task_cb progress, ppc_router_task *context) {
    return ::ppc_get_RelaxUploadAuthValue(static_cast<uint32_t>(seq), localPath, kind, value, progress,
                                          context);
}

// Takes neither a sequence number nor a context, so the cancels below have nothing to name it by.
int DeviceSdk::ppc_FileRelaxUpload(int64_t size, uint32_t modifyTime, const char *kind, const char *value,
                                   path_info dst, int32_t *deviceStatus, int64_t token) {
    return ::ppc_FileRelaxUpload(size, modifyTime, kind, value, &dst, deviceStatus, token);
}

int DeviceSdk::ppc_cancel_task(ppc_router_task *context, uint8_t byKind, int32_t kind, int64_t seq) {
    // `seq` stays a signed 64-bit number here, without the cast to the unsigned task number that
    // the other cancels make.
    return ::ppc_cancel_task(context, byKind, kind, seq);
}

// Tasks belong to a context's list, so pass the context the transfer was started with as well as
// its number.
int DeviceSdk::ppc_cancel_FileTask(int32_t seq, ppc_router_task *context) {
    return ::ppc_cancel_FileTask(static_cast<uint32_t>(seq), context);
}

int DeviceSdk::ppc_cancel_GetRelaxUploadAuthValue(int32_t seq, ppc_router_task *context) {
    return ::ppc_cancel_GetRelaxUploadAuthValue(static_cast<uint32_t>(seq), context);
}
