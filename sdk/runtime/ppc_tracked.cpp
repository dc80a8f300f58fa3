/*
 * Runs long device operations on the caller's thread while making them cancellable from other
 * threads. A tracked call passes the service's gate, takes a task, fills in its fields, enters it
 * in the context's list and only then runs the device call; scope objects undo these steps in
 * reverse order. The cancel functions walk the same list under its mutex and do no more than set a
 * task's cancel flag, which the working thread notices for itself. The list and the flags are thus
 * what the two sides share. Recycle-bin operations can also run without a context, on a task that
 * is never listed.
 */
#include "runtime/ppc_tracked.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "base/disk_wait.h"
#include "base/file_transfer_task.h"
#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "command/device_calls.h"
#include "command/download_process.h"
#include "command/file_upload.h"
#include "command/ppc_qv_client.h"
#include "command/relax_upload.h"
#include "link/sock_io.h"
#include "runtime/ppc_service.h"

// The transfers the SDK tells apart by their type (QV_LOG_ROAD) are these.
static_assert(PPC_TASK_UPLOAD == QV_TASK_TYPE_UPLOAD && PPC_TASK_DOWNLOAD == QV_TASK_TYPE_DOWNLOAD);

namespace {

// What a tracked call sets before its task is listed.
struct TaskStart {
    // Compared by the cancel walks that stop only downloads or only uploads, and handed to the
    // cancel hook.
    int32_t type;
    // Wider than the callers' 32-bit numbers: most calls widen theirs as unsigned, the delete list
    // and the recycle bin with the sign. same_seq evens out the difference.
    int64_t id;
    int64_t token;
    file_task_cb cb;
};

// Lets the thread's spare slot release its task through client_file_task_free when the thread
// ends, as a plain delete would bypass that function.
struct TaskFree {
    void operator()(client_file_task *t) const { client_file_task_free(t); }
};

// A task each thread keeps for its next call. A task is some 10 KB (the search condition): one allocated
// for every call had the allocator sort its freed small chunks each time, a cost a small download felt.
thread_local std::unique_ptr<client_file_task, TaskFree> t_spare_task;

// Owns a task from its allocation (or the thread's kept one) to its release; the callback slot is cleared
// before the task goes.
class OwnedTask {
  public:
    // Taking the spare empties the slot, so a tracked call started from inside another one on the
    // same thread, say from its callback, gets a task of its own. Only four fields are set here: a
    // reused task relies on client_file_task_clear for the rest, such as a cancel flag left at -1
    // by the previous call. Allocation can fail, so get() has to be checked before use.
    explicit OwnedTask(const TaskStart &s)
        : task_(t_spare_task ? t_spare_task.release() : client_file_task_new()) {
        if (task_ == nullptr) return;
        task_->task_type = s.type;
        task_->id.store(s.id);
        task_->token = s.token;
        task_->chunk_cb = s.cb;
    }
    ~OwnedTask() {
        if (task_ == nullptr) return;
        task_->chunk_cb = nullptr;
        // The slot can be full again by now. An outer call takes the spare, an inner one allocates
        // a second task and leaves it in the slot when it ends; the outer call then finds the slot
        // taken and frees its own. At most one task per thread is kept this way.
        if (t_spare_task) {
            client_file_task_free(task_);
        } else {
            client_file_task_clear(task_);  // what it owns goes now, as it would with the task
            t_spare_task.reset(task_);
        }
    }
    // A copy would release the same task a second time.
    OwnedTask(const OwnedTask &) = delete;
    OwnedTask &operator=(const OwnedTask &) = delete;
    client_file_task *get() const { return task_; }

  private:
    client_file_task *task_;
};

// One hook for the whole process, not one per context. It is atomic because it may be replaced
// while other threads are listing their tasks; null means that nobody is asked.
std::atomic<ppc_cancel_hook> g_cancel_hook{nullptr};

// Keeps a task in the context's list for one scope.
class Listed {
  public:
    Listed(ppc_router_task *ctx, client_file_task *task) : ctx_(ctx), task_(task) {
        // Listing comes before the two checks below, and the order matters. With the checks first,
        // a stop or cancel arriving between them and the listing would find no task to mark and
        // would not be noticed here either.
        ppc_task_list_add(ctx_, task_);
        // A stop that began after the gate let this call in may have walked the list before the task was
        // in it: the task then cancels itself, so that the stop does not wait for a transfer nobody marked.
        if (!ppc_service_open(ctx_)) task_->cancel_status.store(-1);
        // Likewise a cancel the caller took before the task was listed.
        if (const ppc_cancel_hook hook = g_cancel_hook.load();
            hook && hook(task_->id.load(), task_->task_type))
            task_->cancel_status.store(-1);
    }
    // Declared after OwnedTask in run_tracked, so this runs first: the task is out of the list
    // before it is cleared, kept for reuse or freed, and a cancel walk cannot meet a released one.
    ~Listed() {
        task_->chunk_cb = nullptr;
        ppc_task_list_remove(ctx_, task_);
    }
    Listed(const Listed &) = delete;
    Listed &operator=(const Listed &) = delete;

  private:
    ppc_router_task *ctx_;
    client_file_task *task_;
};

// The tracked-call lifecycle. `fill` sets the call's own fields before the task becomes visible; `call` runs
// the device call with it. -1 without a context, when the service does not take calls, or without memory.
template <class Fill, class Call>
int run_tracked(ppc_router_task *ctx, const TaskStart &start, Fill &&fill, Call &&call) {
    if (ctx == nullptr) {
        QV_LOG_DEBUG("context is NULL");
        return QV_ERR_ARG;
    }
    // Held until the function returns and destroyed last of the locals, so a stop that waits for
    // the gate also waits until the task is unlinked and released.
    ppc_call_gate in(ctx);
    if (!in.ok()) {
        QV_LOG_ERROR("service not running: the call is refused");
        return QV_ERR_ARG;
    }
    // Nothing is visible to other threads yet. A failed allocation leaves here without having
    // touched the list.
    OwnedTask owned(start);
    client_file_task *task = owned.get();
    if (task == nullptr) {
        QV_LOG_ERROR("fdi != NULL: no memory for the task");
        return QV_ERR_FAILED;
    }
    // Must stay ahead of the listing: from then on other threads can reach the task, and the
    // fields set by `fill` are plain writes without the list's mutex.
    fill(task);
    Listed listed(ctx, task);
    // The task's flag ends every wait of this thread under the call, those of a pooled connection's open
    // (which carries no flag of its own) too: a cancel never waits for a silent device to answer a connect.
    const qvsock::ThreadCancelScope cancel_scope(&task->cancel_status);
    // Runs even if the listing has already set the cancel flag; the device call then sees the flag
    // and ends. Because the call finishes before this returns, the callers' lambdas may capture
    // their arguments by reference, and pointers handed over by the caller need to live only that
    // long. The result is taken before the scope objects above unwind.
    return call(task);
}

// For calls that need nothing on the task beyond the four values of TaskStart.
constexpr auto kNoFill = [](client_file_task *) {};

// A transfer call, run tracked, and its end said: a cancel (the program stopping the transfer: a pause, a
// clear, a quit) is no failure; a failure is an error line only when nothing under the call said one.
template <typename Fill, typename Call>
int run_transfer(const char *what, ppc_router_task *ctx, const TaskStart &start, Fill &&fill, Call &&call) {
    // Has to be read before the call: QV_LOG_ECHO compares against it to learn whether an error
    // was logged in the meantime.
    const uint64_t said = qv::errors_logged_here();
    const int ret = run_tracked(ctx, start, std::forward<Fill>(fill), std::forward<Call>(call));
    if (ret == QV_ERR_CANCELLED)
        QV_LOG_DEBUG("%s cancelled", what);
    else if (ret != 0)
        QV_LOG_ECHO(said, "%s failed: %d", what, ret);
    // The code goes back unchanged, a cancel included; only the logging tells the cases apart.
    return ret;
}

// Widens without a sign, so 4294967295 stays 4294967295 and does not become -1. Tasks and the
// disk-wait lookup must both use this form to agree on a transfer's id.
int64_t unsigned_id(uint32_t seq) {
    return static_cast<int64_t>(seq);
}

// ---- cancel walks ----

// The low 32 bits of a task's id: every tracked call's number fits them, signed or not.
bool same_seq(const client_file_task *t, uint32_t seq) {
    // A delete request numbered -5 has an id whose low 32 bits are 4294967291, which is also what
    // a caller gets by passing -5 as uint32_t, so the two match. Comparing the full 64 bits would
    // miss it.
    return static_cast<uint32_t>(static_cast<uint64_t>(t->id.load())) == seq;
}

// Marks the tasks `pick` selects, under the list's mutex; only the first one when `first_only`. The number
// of tasks marked.
template <class Pick>
int mark(ppc_router_task *ctx, bool first_only, Pick &&pick) {
    // The list is circular, with ppc_task_end giving its end marker: an empty list has `next`
    // equal to that marker and yields 0. Holding the mutex keeps tasks from being unlinked during
    // the walk. `pick` runs under it too, so it should only look at the task and never call back
    // into anything that takes the list's mutex.
    int marked = 0;
    pthread_mutex_lock(&ctx->mutex);
    client_file_task *end = ppc_task_end(&ctx->task_list);
    for (client_file_task *t = ctx->task_list.next; t != end; t = t->next) {
        if (!pick(t)) continue;
        // Only the flag changes here. Unlinking and releasing stay with the thread that runs the
        // call, which may still be using the task.
        t->cancel_status.store(-1);
        // Counts matches, not changes: a task already cancelled is counted again by a second walk.
        ++marked;
        // New tasks are entered at the end, so the first match is the one listed longest. A later
        // task with the same number goes on running.
        if (first_only) break;
    }
    pthread_mutex_unlock(&ctx->mutex);
    return marked;
}

bool no_context(const ppc_router_task *ctx) {
    if (ctx != nullptr) return false;
    QV_LOG_DEBUG("context is NULL");
    return true;
}

// `first_log` selects the logging: null logs only the number of marked tasks, if there were some;
// an empty text gives "seq = 7"; a name gives "name seq = 7". The result is 0 whether or not a
// task matched, so a caller cannot learn from it that the number was unknown.
int cancel_seq_any_type(uint32_t seq, ppc_router_task *ctx, const char *first_log) {
    if (no_context(ctx)) return QV_ERR_ARG;
    if (first_log != nullptr) QV_LOG_DEBUG("%s%sseq = %u", first_log, first_log[0] != '\0' ? " " : "", seq);
    const int marked = mark(ctx, false, [seq](const client_file_task *t) { return same_seq(t, seq); });
    if (first_log == nullptr && marked > 0) QV_LOG_DEBUG("set cancel_status (%d tasks)", marked);
    return 0;
}

// Marks what is listed at this moment; a call that lists its task afterwards is not affected.
// `log` decides only whether the count is logged.
int cancel_every_task(ppc_router_task *ctx, bool log) {
    if (no_context(ctx)) return QV_ERR_ARG;
    const int marked = mark(ctx, false, [](const client_file_task *) { return true; });
    if (log && marked > 0) QV_LOG_DEBUG("set cancel_status (%d tasks)", marked);
    return 0;
}

// ---- search condition ----

// Fills the words of a condition: at most QV_SEARCH_MAX_KEYS, each cut to its field; a null word goes empty.
void put_words(search_condition &c, const char *const *words, const int32_t *types, int32_t count) {
    // Leaves key_count at 0 whatever `count` says.
    if (words == nullptr) return;
    for (int32_t i = 0; i < count && i < QV_SEARCH_MAX_KEYS; ++i) {
        // The size bound cuts a long word silently and still ends it with a terminator.
        std::snprintf(c.search_key[i], sizeof c.search_key[i], "%s", words[i] != nullptr ? words[i] : "");
        c.search_key_type[i] = types != nullptr ? types[i] : 0;
        // Counts up from what the condition holds, so it must arrive zeroed. Null words count as
        // well: "a", null, "b" gives 3 keys with the second one empty, which keeps words and types
        // at the same index.
        ++c.key_count;
    }
}

// Common end of the three searches built from plain arguments. The condition may live on the
// caller's stack, because the search copies it into the task before it is listed. Context and
// token are checked further down, not here.
int bucket_search(const char *name, ppc_router_task *ctx, search_condition &c, int64_t token, uint32_t seq,
                  int32_t sort_type, file_task_cb cb) {
    const int ret = ppc_file_SearchMultiFunc(seq, sort_type, &c, token, cb, 0, ctx);
    if (ret == 0)
        QV_LOG_DEBUG("qv_search_%s succ", name);
    else
        QV_LOG_DEBUG("qv_search_%s failed", name);
    return ret;
}

// ---- recycle bin ----

template <class Call>
int recycle_op(int32_t seq, file_task_cb cb, int64_t token, const char *what, Call &&call) {
    // The sequence number is signed here and keeps its sign when widened; cancel walks still find
    // it by its low 32 bits.
    const TaskStart start{PPC_TASK_RECYCLE, static_cast<int64_t>(seq), token, cb};
    ppc_router_task *ctx = ppc_current_context();
    int ret;
    if (ctx == nullptr) {
        // No service: nothing could cancel the operation, so it runs on a private task.
        OwnedTask owned(start);
        if (owned.get() == nullptr) {
            QV_LOG_ERROR("fdi != NULL: no memory for the task");
            return QV_ERR_FAILED;
        }
        // This path passes no gate, enters no list, asks no cancel hook and sets no thread cancel
        // scope. Only the task's own fields reach the device call.
        ret = call(owned.get());
    } else {
        ret = run_tracked(ctx, start, kNoFill, call);
    }
    if (ret != 0) QV_LOG_ERROR("QV_Resyscle %s error, res = %d", what, ret);
    return ret;
}

}  // namespace

// ---- transfers ----

int ppc_file_download(uint32_t seq, const char *folder, path_info *src, int64_t token, file_task_cb cb,
                      ppc_router_task *ctx) {
    // run_tracked would refuse a null context as well; checking here keeps the call out of
    // run_transfer, which would report the refusal as a failed transfer.
    if (ctx == nullptr) {
        QV_LOG_ERROR("malloc failed! or routerTask is NULL? %d", 1);
        return QV_ERR_ARG;
    }
    QV_LOG_MSG("seq = %u", seq);
    return run_transfer("QV_FileDownload", ctx, {PPC_TASK_DOWNLOAD, unsigned_id(seq), token, cb}, kNoFill,
                        [&](client_file_task *t) { return QV_FileDownload(folder, src, t); });
}

// Needs no context and no listed task: the wait is looked up by id alone, so the number must be
// widened exactly as it was for the transfer.
int64_t ppc_disk_wait_ms(uint32_t seq) {
    return qv::disk_wait_ms(unsigned_id(seq));
}

int ppc_upload_file(uint32_t seq, const char *local_path, path_info *dst, int64_t token, file_task_cb cb,
                    ppc_router_task *ctx) {
    return run_transfer("QV_FileUpload", ctx, {PPC_TASK_UPLOAD, unsigned_id(seq), token, cb}, kNoFill,
                        [&](client_file_task *t) { return QV_FileUpload(local_path, dst, t); });
}

int ppc_upload_FileTag(uint32_t seq, const char *local_path, int32_t tag_count, char **tags, path_info *dst,
                       int64_t token, file_task_cb cb, ppc_router_task *ctx) {
    return run_transfer(
        "QV_FileUpload (tagged)", ctx, {PPC_TASK_UPLOAD, unsigned_id(seq), token, cb},
        [&](client_file_task *t) {
            // The array is borrowed, not copied, so it and its strings must stay valid until the
            // call returns.
            t->tagList = tags;
            // Keeps the count in step with the pointer: a null array with a count of 3, or an
            // array with a count of -1, both become 0, so nothing reads past what was given.
            t->tagCount = tags != nullptr && tag_count > 0 ? tag_count : 0;
        },
        [&](client_file_task *t) { return QV_FileUpload(local_path, dst, t); });
}

int ppc_upload_FileTagStream(uint32_t seq, int32_t tag_count, char **tags, stream_file_info *stream,
                             int64_t token, file_task_cb cb, ppc_router_task *ctx) {
    return run_transfer(
        "QV_FileStreamUpload", ctx, {PPC_TASK_UPLOAD, unsigned_id(seq), token, cb},
        [&](client_file_task *t) {
            // Same rule as for the tagged upload of a local file: tags borrowed, count forced to 0
            // without a usable array. Only the source differs, a stream in place of a path.
            t->tagList = tags;
            t->tagCount = tags != nullptr && tag_count > 0 ? tag_count : 0;
        },
        [&](client_file_task *t) { return QV_FileStreamUpload(stream, t); });
}

int ppc_backup_file(uint32_t seq, const char *file_uuid, const char *dir_name, const exdev_dnode *dev,
                    const char *local_path, int64_t token, file_task_cb cb, backup_result_info *result,
                    ppc_router_task *ctx) {
    if (no_context(ctx)) return QV_ERR_ARG;
    // Checked before the task exists, since the device call's lambda reads dev->dev_uuid without a
    // further test.
    if (dev == nullptr) {
        QV_LOG_ERROR("dev_info == NULL");
        return QV_ERR_ARG;
    }
    const int ret = run_tracked(
        ctx, {PPC_TASK_BACKUP, unsigned_id(seq), token, cb},
        [&](client_file_task *t) { t->backup_result = result; },
        [&](client_file_task *t) {
            return QV_BackupFile(file_uuid, dir_name, dev->dev_uuid, local_path, t);
        });
    // Backups do not go through run_transfer: a cancel and a failure get the same debug line here,
    // and the caller tells them apart by the returned code.
    if (ret != 0) QV_LOG_DEBUG("QV_FileUpload error");
    return ret;
}

int ppc_backup_DeviceFile(uint32_t seq, const char *file_uuid, const exdev_dnode *dev, const char *local_path,
                          int64_t token, file_task_cb cb, ppc_router_task *ctx) {
    if (no_context(ctx)) return QV_ERR_ARG;
    // Has to come before the log line below, which already reads the entry.
    if (dev == nullptr) {
        QV_LOG_ERROR("dev_info == NULL");
        return QV_ERR_ARG;
    }
    QV_LOG_DEBUG("dev_uuid = %s", dev->dev_uuid);
    const int ret = run_tracked(
        ctx, {PPC_TASK_BACKUP, unsigned_id(seq), token, cb}, kNoFill,
        [&](client_file_task *t) { return QV_BackupDeviceFile(file_uuid, dev->dev_uuid, local_path, t); });
    if (ret != 0) QV_LOG_DEBUG("QV_FileBackup error, ret=%d", ret);
    return ret;
}

int ppc_backup_StreamFile(uint32_t seq, const char *file_uuid, const char *dir_name, const exdev_dnode *dev,
                          stream_file_info *stream, int64_t token, file_task_cb cb,
                          backup_result_info *result, ppc_router_task *ctx) {
    if (no_context(ctx)) return QV_ERR_ARG;
    if (dev == nullptr) {
        QV_LOG_ERROR("para is null");
        return QV_ERR_ARG;
    }
    // `result` is put on the task before it is listed, and the device call finds it there, not
    // among its arguments. It may be null.
    const int ret = run_tracked(
        ctx, {PPC_TASK_BACKUP, unsigned_id(seq), token, cb},
        [&](client_file_task *t) { t->backup_result = result; },
        [&](client_file_task *t) {
            return QV_FileStreamBackup(file_uuid, dir_name, dev->dev_uuid, stream, t);
        });
    if (ret != 0) QV_LOG_DEBUG("QV_FileBackUp error, res = %d", ret);
    return ret;
}

int ppc_backup_StreamDeviceFile(uint32_t seq, const char *file_uuid, const exdev_dnode *dev,
                                stream_file_info *stream, int64_t token, file_task_cb cb,
                                ppc_router_task *ctx) {
    if (no_context(ctx)) return QV_ERR_ARG;
    if (dev == nullptr) {
        QV_LOG_ERROR("dev_info == NULL");
        return QV_ERR_ARG;
    }
    // Has neither a folder name nor a result, so nothing needs filling in: the caller learns the
    // outcome from the code and the callback.
    const int ret = run_tracked(
        ctx, {PPC_TASK_BACKUP, unsigned_id(seq), token, cb}, kNoFill,
        [&](client_file_task *t) { return QV_FileStreamDeviceBackup(file_uuid, dev->dev_uuid, stream, t); });
    if (ret != 0) QV_LOG_DEBUG("ppc_backup_StreamDeviceFile error, res = %d", ret);
    return ret;
}

int ppc_get_RelaxUploadAuthValue(uint32_t seq, const char *local_path, const char *kind, char *value,
                                 file_task_cb cb, ppc_router_task *ctx) {
    if (no_context(ctx)) return QV_ERR_ARG;
    if (cb == nullptr) {
        QV_LOG_DEBUG("call back event is null");
        return QV_ERR_ARG;
    }
    // The token is passed as 0. The sequence number still identifies the task, so the calculation
    // can be cancelled like a transfer.
    const int ret = run_tracked(
        ctx, {PPC_TASK_RELAX_AUTH, unsigned_id(seq), 0, cb}, kNoFill,
        [&](client_file_task *t) { return QV_GetRelaxUploadAuthValue(local_path, kind, value, t); });
    if (ret != 0) QV_LOG_DEBUG("QV_GetFastUploadCheckValue error");
    return ret;
}

int ppc_get_StreamRelaxUploadAuthValue(uint32_t seq, const stream_file_info *stream, const char *kind,
                                       char *value, file_task_cb cb, ppc_router_task *ctx) {
    if (no_context(ctx)) return QV_ERR_ARG;
    if (cb == nullptr) {
        QV_LOG_DEBUG("call back event is null");
        return QV_ERR_ARG;
    }
    // Runs under the same task type as the form for local files, with the content taken from the
    // stream.
    const int ret = run_tracked(
        ctx, {PPC_TASK_RELAX_AUTH, unsigned_id(seq), 0, cb}, kNoFill,
        [&](client_file_task *t) { return QV_GetStreamRelaxUploadAuthValue(stream, kind, value, t); });
    if (ret != 0) QV_LOG_DEBUG("QV_GetFastUploadCheckValue error");
    return ret;
}

// ---- file operations ----

int ppc_file_CopyCb(uint32_t seq, path_info *src, path_info *dst, int64_t token, file_task_cb cb,
                    ppc_router_task *ctx) {
    // The number travels twice: widened without a sign as the task's id, and as int32_t to the
    // device call. Above 2147483647 the two differ: 3000000000 stays so in the id but reaches the
    // device call as -1294967296. A null context is left for run_tracked to refuse.
    const int ret = run_tracked(
        ctx, {PPC_TASK_COPY, unsigned_id(seq), token, cb}, kNoFill,
        [&](client_file_task *t) { return QV_FileCopyCb(static_cast<int32_t>(seq), src, dst, t); });
    if (ret != 0) QV_LOG_DEBUG("QV_FileCopyCb error");
    return ret;
}

int ppc_file_MoveCb(uint32_t seq, path_info *src, path_info *dst, int64_t token, file_task_cb cb,
                    ppc_router_task *ctx) {
    // Built like the copy, with the same two forms of the number; only the task type and the
    // device call differ.
    const int ret = run_tracked(
        ctx, {PPC_TASK_MOVE, unsigned_id(seq), token, cb}, kNoFill,
        [&](client_file_task *t) { return QV_FileMoveCb(static_cast<int32_t>(seq), src, dst, t); });
    if (ret != 0) QV_LOG_DEBUG("QV_FileMoveCb error");
    return ret;
}

int ppc_delete_FileListCb(delete_list_req *req, int64_t token, ppc_router_task *ctx) {
    if (no_context(ctx)) return QV_ERR_ARG;
    // The request supplies the task's id and callback, so it is read before a task exists and must
    // be checked first.
    if (req == nullptr) {
        QV_LOG_ERROR("delete request is null");
        return QV_ERR_ARG;
    }
    // The request's own number (signed, widened with its sign) and callback.
    const int ret =
        run_tracked(ctx, {PPC_TASK_DELETE_LIST, static_cast<int64_t>(req->taskId), token, req->progressCb},
                    kNoFill, [&](client_file_task *t) { return QV_FileDeleteListCb(req, t); });
    if (ret != 0) QV_LOG_ERROR("QV_FileDeleteListCb error, res = %d", ret);
    return ret;
}

int ppc_file_SearchMultiFunc(uint32_t seq, int32_t sort_type, const search_condition *cond, int64_t token,
                             file_task_cb cb, int32_t current_only, ppc_router_task *ctx) {
    if (no_context(ctx)) return QV_ERR_ARG;
    // Refused before a task is taken, so no callback runs and no cancel can see the call.
    if (token <= 0) {
        QV_LOG_ERROR("has not login, is failed...");
        return QV_ERR_ARG;
    }
    if (cond == nullptr) {
        QV_LOG_ERROR("search condition is null");
        return QV_ERR_ARG;
    }
    const int ret = run_tracked(
        ctx, {PPC_TASK_SEARCH, unsigned_id(seq), token, cb},
        [&](client_file_task *t) {
            t->search = *cond;  // the device call and the callback read only this copy
            t->currentOnly = current_only;
        },
        [&](client_file_task *t) { return QV_FileSearchMultiFunc(&t->search, sort_type, t); });
    // A closed search says so, as the photo listing does: a failure would read like a device error.
    if (ret == QV_ERR_CANCELLED) return QV_ERR_CANCELLED;
    // Folds the remaining failures into one code. A refusal by the gate or a lack of memory ends
    // up here too, not only an error from the device.
    if (ret != 0) {
        QV_LOG_DEBUG("QV_FileSearchMultiFunc error");
        return QV_ERR_FAILED;
    }
    return 0;
}

int ppc_search_all_bucket(ppc_router_task *ctx, int64_t token, uint32_t seq, int32_t sort_type,
                          const char *const *words, const int32_t *word_types, int32_t word_count,
                          file_task_cb cb) {
    QV_LOG_DEBUG("qv_search_all_bucket...");
    // The zeroing is needed: put_words counts up from the stored key_count.
    search_condition c{};
    c.condition = CONDITION_ALL_BUCKET;
    put_words(c, words, word_types, word_count);
    return bucket_search("all_bucket", ctx, c, token, seq, sort_type, cb);
}

int ppc_search_some_bucket(ppc_router_task *ctx, const int32_t *bucket_ids, int32_t bucket_count,
                           int64_t token, uint32_t seq, int32_t sort_type, const char *const *words,
                           const int32_t *word_types, int32_t word_count, file_task_cb cb) {
    QV_LOG_DEBUG("qv_search_some_bucket...");
    search_condition c{};
    c.condition = CONDITION_SOME_BUCKET;
    put_words(c, words, word_types, word_count);
    // The null test sits in the loop condition, so a null array simply adds no ids. Ids beyond
    // QV_SEARCH_MAX_BUCKETS are dropped without an error, and bucket_count ends at the number
    // really stored. With no ids the search is still sent, with a count of 0.
    for (int32_t i = 0; bucket_ids != nullptr && i < bucket_count && i < QV_SEARCH_MAX_BUCKETS; ++i) {
        c.bucketId[i] = bucket_ids[i];
        ++c.bucket_count;
    }
    return bucket_search("some_bucket", ctx, c, token, seq, sort_type, cb);
}

int ppc_search_specify_single_path(ppc_router_task *ctx, int32_t bucket_id, int64_t token, const char *path,
                                   uint32_t seq, int32_t sort_type, const char *const *words,
                                   const int32_t *word_types, int32_t word_count, file_task_cb cb) {
    QV_LOG_DEBUG("qv_search_specify_single_path...");
    search_condition c{};
    c.condition = CONDITION_SINGLE_PATH;
    put_words(c, words, word_types, word_count);
    // The single bucket has a field of its own; the bucketId list and its count stay zero for this
    // kind of search.
    c.search_bucketid = bucket_id;
    // A path that is too long is cut silently, so the search would then run on the shortened path.
    // Null becomes an empty one.
    std::snprintf(c.search_path, sizeof c.search_path, "%s", path != nullptr ? path : "");
    return bucket_search("specify_single_path", ctx, c, token, seq, sort_type, cb);
}

int ppc_get_FileGpsList(uint32_t seq, gps_condition *scope, double lat1, double lon1, double lat2,
                        double lon2, int64_t token, file_task_cb cb, ppc_router_task *ctx) {
    const int ret = run_tracked(
        ctx, {PPC_TASK_GPS_LIST, unsigned_id(seq), token, cb},
        [&](client_file_task *t) {
            // The corners are stored as given, with no sorting or range check. They travel on the
            // task, while `scope` goes to the device call as the caller's own pointer.
            t->latitude1 = lat1;
            t->longitude1 = lon1;
            t->latitude2 = lat2;
            t->longitude2 = lon2;
        },
        [&](client_file_task *t) { return QV_FileGPSList(scope, t); });
    if (ret != 0) QV_LOG_DEBUG("QV_FileGPSList error");
    QV_LOG_DEBUG("get gps file list finish");
    return ret;
}

// ---- recycle bin ----

int ppc_RecycleRestoreFileList(int32_t seq, resyscle_list_info *list, file_task_cb cb, int64_t token) {
    // The list is passed on by pointer and must stay valid until the call returns, with or without
    // a running service.
    return recycle_op(seq, cb, token, "Restore List",
                      [list](client_file_task *t) { return QV_ResyscleRestoreList(list, t); });
}

int ppc_RecycleDeleteFileList(int32_t seq, resyscle_list_info *list, file_task_cb cb, int64_t token) {
    return recycle_op(seq, cb, token, "Delete List",
                      [list](client_file_task *t) { return QV_ResyscleDeleteList(list, t); });
}

int ppc_RecycleEmpty(int32_t seq, file_task_cb cb, int64_t token) {
    return recycle_op(seq, cb, token, "Empty", [](client_file_task *t) { return QV_ResyscleEmpty(t); });
}

// ---- cancels ----

int ppc_set_cancel_hook(ppc_cancel_hook hook) {
    // Takes effect for tasks listed from now on; those already listed are not asked again. A
    // thread that loaded the previous hook just before the swap may still call it afterwards, so a
    // replaced hook must remain callable.
    g_cancel_hook.store(hook);
    return 0;
}

int ppc_cancel_FileDownload(uint32_t seq, int64_t, ppc_router_task *ctx) {
    if (no_context(ctx)) return QV_ERR_ARG;
    // The type is compared along with the number, so an upload that happens to use the same number
    // is left alone.
    mark(ctx, true,
         [seq](const client_file_task *t) { return t->task_type == PPC_TASK_DOWNLOAD && same_seq(t, seq); });
    return 0;
}

int ppc_cancel_FileUpload(uint32_t seq, ppc_router_task *ctx) {
    if (no_context(ctx)) return QV_ERR_ARG;
    const int marked = mark(ctx, true, [seq](const client_file_task *t) {
        return t->task_type == PPC_TASK_UPLOAD && same_seq(t, seq);
    });
    // Tells the caller that nothing was marked. An upload that has already ended and one not yet
    // listed look the same here; the second case is what the cancel hook covers.
    return marked > 0 ? 0 : QV_ERR_NOT_IN_LIST;
}

int ppc_cancel_FileDownloadALL(ppc_router_task *ctx) {
    if (no_context(ctx)) return QV_ERR_ARG;
    // Reaches only downloads listed at this moment; one that starts later runs normally.
    mark(ctx, false, [](const client_file_task *t) { return t->task_type == PPC_TASK_DOWNLOAD; });
    return 0;
}

int ppc_cancel_FileUploadAll(ppc_router_task *ctx) {
    if (no_context(ctx)) return QV_ERR_ARG;
    mark(ctx, false, [](const client_file_task *t) { return t->task_type == PPC_TASK_UPLOAD; });
    return 0;
}

int ppc_cancel_GetRelaxUploadAuthValue(uint32_t seq, ppc_router_task *ctx) {
    if (no_context(ctx)) return QV_ERR_ARG;
    QV_LOG_DEBUG("authValueSeq = %u", seq);
    // No type is compared, unlike the download and upload cancels: if a copy and an upload both
    // carry number 7, both are marked.
    mark(ctx, false, [seq](const client_file_task *t) { return same_seq(t, seq); });
    return 0;
}

// Logs only when something was marked, and then the count, not the number searched for.
int ppc_cancel_FileTask(uint32_t seq, ppc_router_task *ctx) {
    return cancel_seq_any_type(seq, ctx, nullptr);
}

// Not limited to GPS listings: a task of another type with this number is marked as well.
int ppc_cancel_FileGpsListTask(uint32_t seq, ppc_router_task *ctx) {
    return cancel_seq_any_type(seq, ctx, "qvFMultiFuncClientFileTaskCancel");
}

int ppc_cancel_FileMultiFuncSearchTask(uint32_t seq, ppc_router_task *ctx) {
    return cancel_seq_any_type(seq, ctx, "qvFMultiFuncClientFileTaskCancel");
}

// The empty text makes the log line begin directly with "seq = ".
int ppc_cancel_FileClientFileTask(uint32_t seq, ppc_router_task *ctx) {
    return cancel_seq_any_type(seq, ctx, "");
}

int ppc_cancel_FileTaskAll(ppc_router_task *ctx) {
    return cancel_every_task(ctx, true);
}

// Despite the name this stops everything in the list, running transfers included, and logs no
// count.
int ppc_cancel_FileGpsListTaskAll(ppc_router_task *ctx) {
    return cancel_every_task(ctx, false);
}

// Marks tasks of other types along with the searches, so it should not be used to end searches
// alone.
int ppc_cancel_FileMultiFuncSearchTaskAll(ppc_router_task *ctx) {
    return cancel_every_task(ctx, false);
}

int ppc_cancel_FileClientFileTaskAll(ppc_router_task *ctx) {
    return cancel_every_task(ctx, false);
}
