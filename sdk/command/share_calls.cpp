// Share links (187-189) and the account side of a share (204-206).
#include <cstdint>
#include <cstdlib>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "codec/qv_strlcpy.h"
#include "command/device_calls.h"
#include "command/ppc_qv_client.h"
#include "command/task_process.h"
#include "link/qv_owned.h"

namespace {

// Creates, lists and cancels share links, and lets an account read the files behind a share. The
// calls check their pointers, fill a zeroed request block, attach it to a frame for the current
// device and run one blocking exchange. Those that return data go through run_share, which passes
// the parsed result to the caller or frees it; cancelling has no result and runs the exchange
// itself. The block is owned by the call and released on return, while a result handed out belongs
// to the caller.
bool fits_int32(int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

// Runs the exchange; on 0 hands the block's result out, else frees it with `drop`.
template <typename Block, typename Result, typename Drop>
int run_share(client_info &ci, Block *block, Result **out, Drop drop) {
    const int ret = _qv_net_prcs_task(&ci);
    if (ret != QV_OK) {
        QV_LOG_ERROR("share command %d failed, ret=%d", ci.cmd, ret);
        // The parser may have attached a result before it failed. Each caller passes the release
        // that fits its type, since a list needs more than a plain free.
        if (block->result != nullptr) drop(block->result);
        // Cleared so that the block, which the caller still owns, does not keep a pointer to freed
        // memory.
        block->result = nullptr;
        return ret;
    }
    // A reply that parsed but brought no result is turned into an error, so a caller that gets
    // success can use *out without a null test.
    if (block->result == nullptr) return QV_ERR_BAD_DATA;
    *out = block->result;
    return ret;
}

}  // namespace

// An empty request is allowed: fileNum 0 passes even with a null list. A negative count, or a
// positive one without a list, is refused.
int QV_createShare(share_file_item **fileList, int32_t fileNum, int32_t hasPw, int32_t expect,
                   share_info **out, int64_t token) {
    if (out == nullptr || fileNum < 0 || (fileNum > 0 && fileList == nullptr)) return QV_ERR_ARG;
    auto block = qv::c_zalloc<create_share_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    // Only the pointer is stored here, so the list and its items must stay unchanged until the
    // call returns.
    block->fileList = fileList;
    block->fileNum = fileNum;
    block->hasPw = hasPw;
    block->expect = expect;
    client_info ci;
    qv_frame_init(&ci, 187, token, QV_ADDR_CURRENT);
    ci.req.pCreateShare = block.get();
    // The share_info is released here with a single free, unlike the lists below, which have
    // release functions of their own.
    return run_share(ci, block.get(), out, [](share_info *s) { std::free(s); });
}

// offset and len go out as given, with no range check on this side.
int QV_getShareList(int32_t offset, int32_t len, share_list **out, int64_t token) {
    if (out == nullptr) return QV_ERR_ARG;
    auto block = qv::c_zalloc<get_share_list_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    block->offset = offset;
    block->len = len;
    client_info ci;
    qv_frame_init(&ci, 188, token, QV_ADDR_CURRENT);
    ci.req.pGetShareList = block.get();
    return run_share(ci, block.get(), out, share_list_free);
}

int QV_cancelShare(int64_t shareId, const char *url, int64_t token) {
    if (url == nullptr) return QV_ERR_ARG;
    // For example, 4294967301 is 2^32 + 5; cut to 32 bits it would be 5 and cancel that share
    // instead.
    if (!fits_int32(shareId)) {
        // The device takes 32-bit ids: a cut id could name another share.
        QV_LOG_ERROR("share id %lld does not fit 32 bits", static_cast<long long>(shareId));
        return QV_ERR_ARG;
    }
    auto block = qv::c_zalloc<cancel_share_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    block->shareId = shareId;
    // The copy is bounded by the array in the block, so a longer url is cut rather than refused.
    qv_strlcpy(block->url, url);
    client_info ci;
    qv_frame_init(&ci, 189, token, QV_ADDR_CURRENT);
    ci.req.pCancelShare = block.get();
    // There is no result to hand over, so run_share, which treats a missing result as an error,
    // would not fit.
    const int ret = _qv_net_prcs_task(&ci);
    if (ret != QV_OK) QV_LOG_ERROR("cancel share failed, ret=%d", ret);
    return ret;
}

int QV_AccountGetShareFileList(int32_t shareId, const char *fileDir, int32_t offset, int32_t len,
                               share_file_list **out, int64_t token) {
    // The log gets the pointer values, which show which argument was null without printing the
    // path.
    if (fileDir == nullptr || out == nullptr) {
        QV_LOG_MSG("### para is null, fileDir: %p, pList: %p", static_cast<const void *>(fileDir),
                   static_cast<void *>(out));
        return QV_ERR_ARG;
    }
    auto block = qv::c_zalloc<get_share_file_list_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    block->shareId = shareId;
    qv_strlcpy(block->fileDir, fileDir);
    block->offset = offset;
    block->len = len;
    client_info ci;
    qv_frame_init(&ci, 204, token, QV_ADDR_CURRENT);
    ci.req.pGetShareFileList = block.get();
    return run_share(ci, block.get(), out, share_file_list_free);
}

// The range and the type are passed on unchecked; only the three pointers are tested. path and
// uploadUrl are copied into the block, so the caller's strings are not needed by the frame.
int QV_AccountGetShareFileData(int32_t shareId, const char *path, int32_t type, int64_t start, int64_t end,
                               const char *uploadUrl, share_file_info **out, int64_t token) {
    if (path == nullptr || uploadUrl == nullptr || out == nullptr) {
        QV_LOG_MSG("### para is null, fileDir: %p, uploadUrl: %p, pList: %p", static_cast<const void *>(path),
                   static_cast<const void *>(uploadUrl), static_cast<void *>(out));
        return QV_ERR_ARG;
    }
    auto block = qv::c_zalloc<get_share_file_data_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    block->shareId = shareId;
    qv_strlcpy(block->path, path);
    block->type = type;
    block->start = start;
    block->end = end;
    qv_strlcpy(block->uploadUrl, uploadUrl);
    client_info ci;
    qv_frame_init(&ci, 205, token, QV_ADDR_CURRENT);
    ci.req.pGetShareFileData = block.get();
    return run_share(ci, block.get(), out, [](share_file_info *f) { std::free(f); });
}

// Takes the same range and returns the same record type as QV_AccountGetShareFileData, but has no
// upload url and its own block type. A field added to one request does not appear in the other.
int QV_AccountGetShareFileAttr(int32_t shareId, const char *path, int32_t type, int64_t start, int64_t end,
                               share_file_info **out, int64_t token) {
    if (path == nullptr || out == nullptr) {
        QV_LOG_MSG("### para is null, fileDir: %p, pList: %p", static_cast<const void *>(path),
                   static_cast<void *>(out));
        return QV_ERR_ARG;
    }
    auto block = qv::c_zalloc<get_share_file_attr_req>();
    if (!block) return QV_ERR_SOCK_ALLOC;
    block->shareId = shareId;
    qv_strlcpy(block->path, path);
    block->type = type;
    block->start = start;
    block->end = end;
    client_info ci;
    qv_frame_init(&ci, 206, token, QV_ADDR_CURRENT);
    ci.req.pGetShareFileAttr = block.get();
    // The result is one heap block, so the caller releases it with std::free as well.
    return run_share(ci, block.get(), out, [](share_file_info *f) { std::free(f); });
}
