// Request builders of the flat commands: each turns the inputs of the record into the command's "data"
// (one parameter object in an array, or the object itself for the list commands) and the envelope text.
// A missing required input refuses the request (nonzero, nothing built) rather than sending a half text.
#include <json-c/json.h>

#include <cstdlib>

#include "base/file_types.h"
#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "codec/file_process.h"
#include "codec/json_text.h"
#include "codec/request_blocks.h"
#include "codec/request_json.h"

using qv_req::file_path_array;
using qv_req::finish_array;
using qv_req::finish_object;
using qv_req::low32;
using qv_req::need;
using qv_req::need_entry_paths;
using qv_req::need_path;
using qv_req::Params;
using qv_req::TextParams;

namespace qv_req {

// The result is the constant false, so a check can log the missing input and fail in one return
// statement. The text names the input, and the command code tells which request was refused.
bool missing(const client_info *info, const char *what) {
    QV_LOG_ERROR("cmd %d: %s is missing, request not built", info->cmd, what);
    return false;
}

// release() hands the object over, so params must not be used for members afterwards. The key is
// made from the bare parameter object, before the array takes ownership of it. The array in turn
// passes to qv_request_finish and is not released here.
int finish_array(client_info *info, Params &params) {
    json_object *array = json_object_new_array();
    json_object *param = params.release();
    qv_request_cache_key(info, param);
    json_object_array_add(array, param);
    return qv_request_finish(info, array);
}

// The counterpart for parameters kept as text. One string serves both the cache key and the body,
// so the two cannot differ. The brackets are added by hand with the inner spaces that json-c
// prints, which gives the same layout as an array built as a tree. A key is made only if the
// command's table row names a cache database.
int finish_array(client_info *info, const TextParams &params) {
    const std::string param = params.text();
    if (file_cmd_cache_db(info->cmd) != QV_CACHE_NONE)
        generate_cache_key(&info->cacheKey, param.c_str(), info->cmd);
    return qv_request_finish_text(info, "[ " + param + " ]");
}

// Sends the object itself as "data", without an array around it, and makes no cache key. A listing
// whose replies are to be cached must therefore end in finish_array instead.
int finish_object(client_info *info, Params &params) {
    return qv_request_finish(info, params.release());
}

}  // namespace qv_req

namespace {

// "path", "srcUserId", "srcBucketId": the path and, twice, the id of the user space that holds it.
template <class P>
void add_path_triple(P &p, const path_info *path) {
    // A bucketId of 2 goes out as "srcUserId": 2 and "srcBucketId": 2. The pointer is used
    // unchecked, so callers must run need_path first. As a template it serves both Params and
    // TextParams, which share these member calls.
    p.s("path", path->path).i("srcUserId", path->bucketId).i("srcBucketId", path->bucketId);
}

// The seven members of a folder page (101, 185).
int folder_page(client_info *info) {
    // Must come before anything reads srcPathInfo. Returning here also means that no JSON object
    // has been created yet, so there is nothing to release.
    if (!need_path(info, info->srcPathInfo, "srcPathInfo.path")) return QV_ERR_ARG;
    Params p;
    add_path_triple(p, info->srcPathInfo);
    p.i("offset", low32(info->offset)).i("length", low32(info->length));
    // For 101 the text of these members is also the cache key, so their order and names matter
    // beyond the device: after a change, replies stored earlier would no longer be found. Offset
    // and length are in it as well, which gives each page its own entry.
    p.i("fileType", info->fileType).i("sortType", info->sortType);
    return finish_array(info, p);
}

// The members of a type listing page (120, 123, 155).
int type_page(client_info *info) {
    // Reads only plain numbers from the record, so there is nothing to refuse. 120 and 123 are
    // cached listings and 155 is not; for those two the member order is part of the key. The
    // general count field travels as "childCount".
    Params p;
    p.i("fileType", info->fileType).i("sortType", info->sortType);
    p.i("offset", low32(info->offset)).i("length", low32(info->length)).i("childCount", info->count);
    return finish_array(info, p);
}

// Requests of one string input.
int one_string(client_info *info, const char *key, const char *value) {
    // The key serves twice, as the JSON member name and as the name in the log line when the value
    // is missing.
    if (!need(info, value, key)) return QV_ERR_ARG;
    Params p;
    p.s(key, value);
    return finish_array(info, p);
}

// Requests of one integer input.
int one_int(client_info *info, const char *key, int32_t value) {
    // An integer has no missing state: a field the caller left at 0 is sent as 0, and no request
    // of this kind is refused here.
    Params p;
    p.i(key, value);
    return finish_array(info, p);
}

}  // namespace

// ---- files and folders ----

int Request_FileGetList(client_info *info) {
    // Same body as the hidden-space listing below. The two requests differ only in the "cmd" that
    // the envelope takes from the record.
    return folder_page(info);
}

int Request_HideSpaceFileGetList(client_info *info) {
    return folder_page(info);
}

int Request_Mkdir(client_info *info) {
    // Folds a missing record and a missing path into one null, so that a single test covers both.
    // Once path is known to be set, srcPathInfo is too, and the lines below may use it.
    const char *path = info->srcPathInfo != nullptr ? info->srcPathInfo->path : nullptr;
    if (path == nullptr) {
        // The literal stands in for the path, because passing a null pointer to %s is undefined.
        QV_LOG_ERROR("invalid path:%s", "(null)");
        return QV_ERR_ARG;
    }
    QV_LOG_DEBUG("bucket_id=%d", info->srcPathInfo->bucketId);
    Params p;
    // Only "srcBucketId" is sent, with no "srcUserId", so add_path_triple does not fit here.
    p.s("path", path).i64("srcBucketId", info->srcPathInfo->bucketId);
    return finish_array(info, p);
}

int Request_Rename(client_info *info) {
    // Both ends are checked before anything is built. The test stops at the first failure, so if
    // both paths are missing only the source is logged.
    if (!need_path(info, info->srcPathInfo, "srcPathInfo.path") ||
        !need_path(info, info->desPathInfo, "desPathInfo.path"))
        return QV_ERR_ARG;
    Params p;
    // The source goes out as "srcPath" here, but as "path" in the copy request; the two bodies are
    // not interchangeable.
    p.s("srcPath", info->srcPathInfo->path).i("srcBucketId", info->srcPathInfo->bucketId);
    p.s("desPath", info->desPathInfo->path).i("desBucketId", info->desPathInfo->bucketId);
    return finish_array(info, p);
}

int Request_FileIsExist(client_info *info) {
    if (!need_path(info, info->srcPathInfo, "srcPathInfo.path")) return QV_ERR_ARG;
    Params p;
    add_path_triple(p, info->srcPathInfo);
    return finish_array(info, p);
}

int Request_FileGetAttr(client_info *info) {
    if (!need_path(info, info->srcPathInfo, "srcPathInfo.path")) return QV_ERR_ARG;
    TextParams p;
    p.s("path", info->srcPathInfo->path).i64("srcBucketId", info->srcPathInfo->bucketId);
    // The thumbnail type is read from the path record, while "attrFlag" comes from optionFlag of
    // the request itself. optionFlag is a shared field: the timer requests further down send it
    // under other names.
    p.i("thumbnailType", info->srcPathInfo->thumbnailType).i("attrFlag", info->optionFlag);
    return finish_array(info, p);
}

int Request_FileDownload(client_info *info) {
    if (!need_path(info, info->srcPathInfo, "srcPathInfo.path")) return QV_ERR_ARG;
    TextParams p;
    add_path_triple(p, info->srcPathInfo);
    // Offset and length are sent as 64-bit values, unlike in the listing pages, so a position such
    // as 5368709120 (5 GiB) survives. "recordsFlags" is fixed at 1 and takes nothing from the
    // caller.
    p.i64("offset", info->offset).i64("length", info->length).i("recordsFlags", 1);
    return finish_array(info, p);
}

int Request_FileCheckUpload(client_info *info) {
    if (!need_path(info, info->srcPathInfo, "srcPathInfo.path")) return QV_ERR_ARG;
    Params p;
    add_path_triple(p, info->srcPathInfo);
    // Widened to 64 bits so that a time above 2147483647 stays positive: 3000000000 is sent as
    // 3000000000. The backup upload casts the same field to signed 32 bits and would send
    // -1294967296.
    p.i64("modifyTime", static_cast<int64_t>(info->modifyTime)).i64("fileSize", info->file_length);
    return finish_array(info, p);
}

int Request_FileDelete(client_info *info) {
    if (!need_path(info, info->srcPathInfo, "srcPathInfo.path")) return QV_ERR_ARG;
    QV_LOG_DEBUG("bucket_id=%d", info->srcPathInfo->bucketId);
    Params p;
    // Path and bucket only, the same two members as Request_Mkdir sends; the envelope's "cmd" is
    // what makes this a deletion.
    p.s("path", info->srcPathInfo->path).i64("srcBucketId", info->srcPathInfo->bucketId);
    return finish_array(info, p);
}

int Request_FileSearch(client_info *info) {
    if (!need_path(info, info->srcPathInfo, "srcPathInfo.path")) return QV_ERR_ARG;
    Params p;
    // The search text is optional: when it is null the member is left out altogether, not sent as
    // null. The path, by contrast, is required.
    if (info->searchString != nullptr) p.s("searchString", info->searchString);
    // The member is named "searchPath" here, so the two ids are written out rather than added with
    // add_path_triple.
    p.s("searchPath", info->srcPathInfo->path);
    p.i("srcUserId", info->srcPathInfo->bucketId).i("srcBucketId", info->srcPathInfo->bucketId);
    p.i("sortType", info->sortType).i("currentOnly", info->currentOnly);
    return finish_array(info, p);
}

int Request_FileGetTypeList(client_info *info) {
    // Shares its body with the backup listing below, so a change in type_page reaches both
    // commands.
    return type_page(info);
}

int Request_FileGetBackupList(client_info *info) {
    return type_page(info);
}

int Request_FileGetClassInfo(client_info *info) {
    return one_int(info, "fileType", info->fileType);
}

int Request_FileGetTypeListByPath(client_info *info) {
    if (!need_path(info, info->srcPathInfo, "srcPathInfo.path")) return QV_ERR_ARG;
    Params p;
    // The path stands between the sort type and the page window, and the ids come last. That order
    // differs from add_path_triple, so the members are spelled out.
    p.i("fileType", info->fileType).i("sortType", info->sortType).s("path", info->srcPathInfo->path);
    p.i("offset", low32(info->offset)).i("length", low32(info->length));
    p.i("srcUserId", info->srcPathInfo->bucketId).i("srcBucketId", info->srcPathInfo->bucketId);
    return finish_array(info, p);
}

int Request_FileDelTypeListByPath(client_info *info) {
    if (!need_path(info, info->srcPathInfo, "srcPathInfo.path")) return QV_ERR_ARG;
    Params p;
    // Type first, then the path triple; no page window is sent, so the request is not limited to
    // one page of a listing.
    p.i("fileType", info->fileType);
    add_path_triple(p, info->srcPathInfo);
    return finish_array(info, p);
}

int Request_FileGetRecordsList(client_info *info) {
    Params p;
    // The first two members pick the page and count goes out as "childCount", as in type_page, but
    // there is no type or sort order here.
    p.i("offset", low32(info->offset)).i("length", low32(info->length)).i("childCount", info->count);
    return finish_array(info, p);
}

int Request_FileSetRecordsHide(client_info *info) {
    Params p;
    // General fields carry special meanings for this command: count is the "stampId", actionCode
    // the "recordsCmd" and status the "isHide" flag. The caller has to fill them accordingly, and
    // nothing here checks their range.
    p.i("stampId", info->count).i("recordsCmd", info->actionCode).i("isHide", info->status);
    return finish_array(info, p);
}

int Request_FileSetStore(client_info *info) {
    if (!need_path(info, info->srcPathInfo, "srcPathInfo.path")) return QV_ERR_ARG;
    Params p;
    add_path_triple(p, info->srcPathInfo);
    // status is an input here, sent as "isStore".
    p.i("isStore", info->status);
    return finish_array(info, p);
}

int Request_FileGetMutilTypeList(client_info *info) {
    // A null typeList is accepted when count is 0 or negative; the loop then does not run and an
    // empty array is sent. For a positive count the caller must supply at least that many entries,
    // since the loop trusts it.
    if (info->count > 0 && !need(info, info->typeList, "typeList")) return QV_ERR_ARG;
    // Created after the check above, so a refusal leaves no array behind. It then passes to p
    // through add() and is not released here.
    json_object *types = json_object_new_array();
    for (int32_t k = 0; k < info->count; ++k)
        json_object_array_add(types, json_object_new_int(info->typeList[k]));
    Params p;
    p.add("typeList", types).i("sortType", info->sortType);
    p.i("offset", low32(info->offset)).i("length", low32(info->length)).i("childCount", info->count);
    p.i("filterFlag", 1);  // the device's value; the caller's filterFlag is not sent
    return finish_array(info, p);
}

int Request_FileCopy(client_info *info) {
    if (!need_path(info, info->srcPathInfo, "srcPathInfo.path") ||
        !need_path(info, info->desPathInfo, "desPathInfo.path"))
        return QV_ERR_ARG;
    Params p;
    // The same four inputs as in Request_Rename, but the source member is called "path" here.
    p.s("path", info->srcPathInfo->path).i("srcBucketId", info->srcPathInfo->bucketId);
    p.s("desPath", info->desPathInfo->path).i("desBucketId", info->desPathInfo->bucketId);
    return finish_array(info, p);
}

int Request_FileGetAggregationList(client_info *info) {
    Params p;
    // count does not hold a quantity here: it is sent as "aggregationId".
    p.i("offset", low32(info->offset)).i("length", low32(info->length)).i("aggregationId", info->count);
    return finish_array(info, p);
}

int Request_FileDeleteList(client_info *info) {
    // The entries are checked together before the array is built, so one entry without a path
    // refuses the whole deletion instead of sending a shortened list.
    if (!need(info, info->pathList, "pathList") || !need_entry_paths(info, info->pathList)) return QV_ERR_ARG;
    Params p;
    p.add("FileListInfo", file_path_array(info->pathList));
    // "data" is the object that holds "FileListInfo", not an array around it, so finish_array
    // would produce a different shape.
    return finish_object(info, p);
}

// ---- recycle bin ----

int Request_ResyscleGetList(client_info *info) {
    // No path or type is needed: the page window alone selects the entries, so the request cannot
    // be refused for a missing input.
    Params p;
    p.i("offset", low32(info->offset)).i("length", low32(info->length));
    return finish_array(info, p);
}

int Request_ResyscleOperateList(client_info *info) {
    if (!need(info, info->resyscleList, "resyscleList")) return QV_ERR_ARG;
    json_object *keys = json_object_new_array();
    // rDnode is an array of pointers that ends with a null entry, so no count is needed but the
    // terminator is required. A null rDnode gives an empty key list, whereas a null resyscleList
    // was refused above.
    if (resyscle_dnode **entries = info->resyscleList->rDnode; entries != nullptr) {
        for (; *entries != nullptr; ++entries) {
            Params entry;
            // Only the key of each entry is sent. The entries are read and stay with the caller.
            entry.i("resyscleKey", (*entries)->key);
            json_object_array_add(keys, entry.release());
        }
    }
    Params p;
    p.add("ResyscleList", keys);
    return finish_object(info, p);
}

int Request_ResyscleSetSurviveTime(client_info *info) {
    if (!need(info, info->resyscleInfo, "resyscleInfo")) return QV_ERR_ARG;
    Params p;
    // A single value, yet sent as a bare object like the list commands and not inside an array.
    p.i64("surviveTime", info->resyscleInfo->survive_time);
    return finish_object(info, p);
}

// ---- backup ----

int Request_BackupFile(client_info *info) {
    if (!need(info, info->fileUuid, "fileUuid") || !need(info, info->deviceUuid, "deviceUuid") ||
        !need(info, info->srcPath, "srcPath"))
        return QV_ERR_ARG;
    Params p;
    p.s("fileUuid", info->fileUuid);
    // "dirName" belongs to command 132 alone. Under another code it is dropped even if the caller
    // has set it, and under 132 a null one is simply omitted.
    if (info->cmd == 132 && info->dirName != nullptr) p.s("dirName", info->dirName);
    p.s("deviceUuid", info->deviceUuid).s("path", info->srcPath);
    // Size and position are 64-bit, so files and offsets above 4 GiB keep their values.
    p.i64("fileSize", info->file_length).i64("offset", info->offset).i64("length", info->length);
    // The backup upload's device side reads this member as signed 32-bit (the checks 108 and 133 send it
    // unsigned); keep what the device expects.
    p.i("modifyTime", static_cast<int32_t>(info->modifyTime));
    return finish_array(info, p);
}

int Request_BackupCheckFile(client_info *info) {
    if (!need(info, info->fileUuid, "fileUuid") || !need(info, info->deviceUuid, "deviceUuid") ||
        !need(info, info->srcPath, "srcPath"))
        return QV_ERR_ARG;
    Params p;
    // The check puts "path" directly after "fileUuid" and "deviceUuid" last, unlike the upload
    // above.
    p.s("fileUuid", info->fileUuid).s("path", info->srcPath);
    p.i64("modifyTime", static_cast<int64_t>(info->modifyTime)).i64("fileSize", info->file_length);
    // Depends only on the pointer, not on the command code as in Request_BackupFile.
    if (info->dirName != nullptr) p.s("dirName", info->dirName);
    p.s("deviceUuid", info->deviceUuid);
    return finish_array(info, p);
}

int Request_BackupFileIsExist(client_info *info) {
    return one_string(info, "fileUuid", info->fileUuid);
}

int Request_FileMkdirBackup(client_info *info) {
    // Unlike Request_Mkdir, this also requires the device's uuid, because the folder is made on
    // behalf of a backed-up device.
    if (!need_path(info, info->srcPathInfo, "srcPathInfo.path") ||
        !need(info, info->deviceUuid, "deviceUuid"))
        return QV_ERR_ARG;
    Params p;
    p.s("path", info->srcPathInfo->path).i("srcBucketId", info->srcPathInfo->bucketId);
    p.s("deviceUuid", info->deviceUuid);
    return finish_array(info, p);
}

int Request_BackupSetDiskName(client_info *info) {
    return one_string(info, "diskName", info->diskName);
}

// Sends the uuids of the nodes whose exists flag is 0. The nodes stay: the reply parser replaces them with
// the device's answer only when a complete reply arrives, so a failed exchange leaves the caller's list
// whole.
int Request_BackupCheckFileUuid(client_info *info) {
    backup_uuid_head *head = info->uuidList;
    // Only a missing list is refused. A list in which no node has exists 0 still produces a
    // request, with an empty "backupFileListInfo".
    if (!need(info, head, "uuidList")) return QV_ERR_ARG;
    json_object *uuids = json_object_new_array();
    backup_uuid_dnode *end = backup_uuid_end(head);
    // The walk stops at the marker from backup_uuid_end or at a null link, whichever comes first.
    // Dropping the marker test could run past the end of the list, and dropping the null test
    // would crash on a chain that breaks off early.
    for (backup_uuid_dnode *n = head->next; n != nullptr && n != end; n = n->next) {
        if (n->exists != 0) continue;
        json_object *entry = json_object_new_object();
        // file_uuid is an array inside the node, so sizeof gives its full size and the bound is
        // one less, leaving out the place of the terminator. If the member became a pointer,
        // sizeof would yield 8 on a 64-bit platform and cut the text at 7 characters.
        json_object_object_add(entry, "fileUuid",
                               qv_req::bounded_string(n->file_uuid, sizeof n->file_uuid - 1));
        json_object_array_add(uuids, entry);
    }
    Params p;
    p.add("backupFileListInfo", uuids);
    return finish_object(info, p);
}

// ---- firmware, device and settings ----

int Request_FileUploadFw(client_info *info) {
    Params p;
    // Only the size is announced; the request text carries no part of the firmware itself.
    p.i64("fileSize", info->file_length);
    return finish_array(info, p);
}

int Request_OtaQuery(client_info *info) {
    return one_string(info, "language", info->language);
}

int Request_SetDeviceNickName(client_info *info) {
    return one_string(info, "deviceNickName", info->deviceNickName);
}

int Request_DeviceStatusExec(client_info *info) {
    // actionCode is sent as "devStatus" here and as "recordsCmd" in the records request, so its
    // meaning depends on the command.
    return one_int(info, "devStatus", info->actionCode);
}

int Request_SetSambaStatus(client_info *info) {
    return one_int(info, "enabled", info->enabled);
}

int Request_LogFileDownload(client_info *info) {
    return one_int(info, "log_type", info->log_type);
}

int Request_SetRecentRecordHide(client_info *info) {
    // Some commands take their inputs from a record of their own under info->req. The pointer must
    // be checked before its fields are read, and the record remains the caller's.
    const recent_record_hide_req *r = info->req.recentRecordHide;
    if (!need(info, r, "req.recentRecordHide")) return QV_ERR_ARG;
    Params p;
    p.i("userId", r->userId).i("bucketId", r->bucketId).i("logId", r->logId);
    return finish_array(info, p);
}

int Request_AdminSetPwd(client_info *info) {
    return one_string(info, "adminPassword", info->adminPassword);
}

int Request_AdminModifyPwd(client_info *info) {
    // Both texts are required. They are sent as two members without being compared, so it is up to
    // the device to judge the current one.
    if (!need(info, info->adminPassword, "adminPassword") ||
        !need(info, info->newAdminPassword, "newAdminPassword"))
        return QV_ERR_ARG;
    Params p;
    p.s("adminPassword", info->adminPassword).s("newAdminPassword", info->newAdminPassword);
    return finish_array(info, p);
}

int Request_AdminLogin(client_info *info) {
    // The body is the same as that of Request_AdminSetPwd; only the command code tells a login
    // from setting the password.
    return one_string(info, "adminPassword", info->adminPassword);
}

int Request_AdminSetBindFlag(client_info *info) {
    return one_int(info, "bindFlag", info->bindFlag);
}

int Request_AdminSetRemoteBindFlag(client_info *info) {
    // Identical to the request above except for the command code, which decides which of the two
    // bindings is meant.
    return one_int(info, "bindFlag", info->bindFlag);
}

int Request_AdminInviteBind(client_info *info) {
    return one_string(info, "userName", info->userName);
}

int Request_AdminSetSpaceLimitStatus(client_info *info) {
    return one_int(info, "limitEnable", info->limitEnable);
}

int Request_AdminSetSpaceLimitDefault(client_info *info) {
    Params p;
    // The space is sent as a 64-bit value, as limits beyond 4 GiB would not fit in 32 bits. There
    // is no "userId", since this sets the default rather than one user's limit.
    p.i("limitSet", info->limitSet).i64("limitSpace", info->limitSpace);
    return finish_array(info, p);
}

int Request_AdminSetSpaceLimit(client_info *info) {
    Params p;
    // The same limit for one user. The id comes from targetUserId, a number, and not from userId,
    // which the account requests send as text.
    p.i("userId", info->targetUserId).i("limitSet", info->limitSet).i64("limitSpace", info->limitSpace);
    return finish_array(info, p);
}

int Request_AdminClearUser(client_info *info) {
    Params p;
    // The clear flag is read from bindFlag, the field that the binding requests use for their own
    // value, so a caller that reuses a record must set it anew.
    p.i("userId", info->targetUserId).i("clearFlag", info->bindFlag);
    return finish_array(info, p);
}

int Request_AdminSetUsbbackupMode(client_info *info) {
    Params p;
    p.i("usbBackupMode", info->usbBackupMode).i("ptpBackupMode", info->ptpBackupMode);
    return finish_array(info, p);
}

int Request_AdminSetSelfStart(client_info *info) {
    return one_int(info, "nas_self_start", info->nas_self_start);
}

int Request_AdminSetDeviceSleepTime(client_info *info) {
    const dev_sleep_time_req *r = info->req.devSleepTime;
    if (!need(info, r, "req.devSleepTime")) return QV_ERR_ARG;
    Params p;
    // The time comes from the record under info->req and is sent with 64 bits.
    p.i64("time", r->time);
    return finish_array(info, p);
}

int Request_AdminSetDeviceTimeZone(client_info *info) {
    const time_zone_req *r = info->req.pTimeZone;
    if (!need(info, r, "req.pTimeZone")) return QV_ERR_ARG;
    Params p;
    p.text("timeZone", r->timeZone);
    return finish_array(info, p);
}

// ---- account (headers without token) ----

int Request_AccountCheckBindCode(client_info *info) {
    Params p;
    p.text("userId", info->userId).text("bindCode", info->bindCode);
    return finish_array(info, p);
}

int Request_AccountSetUserInfo(client_info *info) {
    // Only the image address is checked with need(). The id and the nickname go through text() and
    // do not refuse the request here.
    if (!need(info, info->userImageUrl, "userImageUrl")) return QV_ERR_ARG;
    Params p;
    p.text("userId", info->userId).text("nickName", info->nickName).s("userImageUrl", info->userImageUrl);
    return finish_array(info, p);
}

int Request_AccountGetAuthCode(client_info *info) {
    Params p;
    p.text("userId", info->userId);
    return finish_array(info, p);
}

// ---- hidden space and timers ----

int Request_HideSpacePwdSet(client_info *info) {
    const hide_space_pwd_set_req *r = info->req.hideSpacePwdSet;
    if (!need(info, r, "req.hideSpacePwdSet")) return QV_ERR_ARG;
    Params p;
    // The same single "pwd" member as the hidden-space login sends, but each command reads its own
    // record type under info->req, so the caller must fill the matching pointer.
    p.text("pwd", r->pwd);
    return finish_array(info, p);
}

int Request_HideSpacePwdReset(client_info *info) {
    const hide_space_pwd_reset_req *r = info->req.hideSpacePwdReset;
    if (!need(info, r, "req.hideSpacePwdReset")) return QV_ERR_ARG;
    Params p;
    // The verification code and the new password travel in one request, in this order.
    p.text("verify_code", r->verify_code).text("pwd", r->pwd);
    return finish_array(info, p);
}

int Request_HideSpaceLogin(client_info *info) {
    const hide_space_login_req *r = info->req.hideSpaceLogin;
    if (!need(info, r, "req.hideSpaceLogin")) return QV_ERR_ARG;
    Params p;
    p.text("pwd", r->pwd);
    return finish_array(info, p);
}

int Request_GetDeviceTimerSwitchValues(client_info *info) {
    // optionFlag selects which timer is asked about. It goes out as "switch_type" here, as "flag"
    // in Request_SetDeviceTimerSwitchFlag and as "attrFlag" in Request_FileGetAttr.
    return one_int(info, "switch_type", info->optionFlag);
}

int Request_SetDeviceTimerSwitchValues(client_info *info) {
    const timer_switch_req *r = info->req.timerSwitch;
    if (!need(info, r, "req.timerSwitch")) return QV_ERR_ARG;
    Params p;
    // Here the switch type comes from the request's own record; a value left in optionFlag has no
    // effect.
    p.i("switch_type", r->switch_type).i("time_seconds", r->time_seconds).i("once", r->once);
    return finish_array(info, p);
}

int Request_SetDeviceTimerSwitchFlag(client_info *info) {
    return one_int(info, "flag", info->optionFlag);
}

// ---- share links ----

int Request_CreateShare(client_info *info) {
    const create_share_req *r = info->req.pCreateShare;
    if (!need(info, r, "req.pCreateShare")) return QV_ERR_ARG;
    // The list is needed only for a positive fileNum. With 0 or less, both loops are skipped, and
    // an empty "fileList" is sent next to fileNum as it was given.
    if (r->fileNum > 0) {
        if (!need(info, r->fileList, "req.fileList")) return QV_ERR_ARG;
        // A full pass over the entries before anything is built. Refusing in the middle of the
        // second loop would leave a half-filled array to release, and the second loop can now use
        // each entry and its path unchecked.
        for (int32_t k = 0; k < r->fileNum; ++k)
            if (!need(info, r->fileList[k], "req.fileList entry") ||
                !need(info, r->fileList[k]->path, "req.fileList path"))
                return QV_ERR_ARG;
    }
    json_object *files = json_object_new_array();
    for (int32_t k = 0; k < r->fileNum; ++k) {
        Params entry;
        entry.i("bucketId", r->fileList[k]->bucketId).s("path", r->fileList[k]->path);
        json_object_array_add(files, entry.release());
    }
    Params p;
    // For a count of 0 or more, "fileNum" always equals the length of "fileList", since the same
    // number ran the loop above.
    p.add("fileList", files).i("fileNum", r->fileNum).i("hasPw", r->hasPw).i("expect", r->expect);
    return finish_array(info, p);
}

int Request_GetShareList(client_info *info) {
    const get_share_list_req *r = info->req.pGetShareList;
    if (!need(info, r, "req.pGetShareList")) return QV_ERR_ARG;
    Params p;
    // The window comes from the share record and not from the general offset and length of
    // client_info, and its second member is called "len".
    p.i("offset", r->offset).i("len", r->len);
    return finish_array(info, p);
}

int Request_CancelShare(client_info *info) {
    const cancel_share_req *r = info->req.pCancelShare;
    if (!need(info, r, "req.pCancelShare")) return QV_ERR_ARG;
    Params p;
    // The id is narrowed with low32 before it is sent, as in the other share requests that carry
    // one.
    p.i("shareId", low32(r->shareId)).text("url", r->url);
    return finish_array(info, p);
}

int Request_GetShareFileList(client_info *info) {
    const get_share_file_list_req *r = info->req.pGetShareFileList;
    if (!need(info, r, "req.pGetShareFileList")) return QV_ERR_ARG;
    Params p;
    // Lists one folder inside a share: the share is picked by its id and the folder by "fileDir",
    // with the page window between them.
    p.i("shareId", low32(r->shareId)).i("offset", r->offset).i("len", r->len).text("fileDir", r->fileDir);
    return finish_array(info, p);
}

int Request_GetShareFileData(client_info *info) {
    const get_share_file_data_req *r = info->req.pGetShareFileData;
    if (!need(info, r, "req.pGetShareFileData")) return QV_ERR_ARG;
    Params p;
    p.i("shareId", low32(r->shareId)).text("path", r->path).i("type", r->type);
    // "start" and "end" are 64-bit, so a range beyond 4 GiB keeps its values, while the share id
    // beside them is sent with 32.
    p.i64("start", r->start).i64("end", r->end).text("uploadUrl", r->uploadUrl);
    return finish_array(info, p);
}

int Request_GetShareFileAttr(client_info *info) {
    const get_share_file_attr_req *r = info->req.pGetShareFileAttr;
    if (!need(info, r, "req.pGetShareFileAttr")) return QV_ERR_ARG;
    Params p;
    // The same members in the same order as the data request above, except that no "uploadUrl" is
    // sent. The two record types are separate, so a new member has to be added in both places.
    p.i("shareId", low32(r->shareId)).text("path", r->path).i("type", r->type);
    p.i64("start", r->start).i64("end", r->end);
    return finish_array(info, p);
}
