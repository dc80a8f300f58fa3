/*
 * Runs blocking device operations as tasks the service can find while they run. Every entry point
 * takes the gate on the context first, then builds a Tracked task on its own stack, and only then
 * passes the raw task to the call that does the work. Locals are destroyed in reverse order, so
 * the task leaves the list before the gate object goes, on each return path. A refused gate gives
 * QV_ERR_ARG and a task that could not be made or listed gives QV_ERR_FAILED; in both cases
 * nothing is sent.
 */
#include "runtime/ppc_firmware.h"

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "command/device_calls.h"
#include "link/qv_owned.h"
#include "runtime/ota_update.h"
#include "runtime/ppc_service.h"

namespace {

// A zeroed task in the service's list for the length of one call.
class Tracked {
  public:
    // Construction can stop halfway without throwing, so callers must test ok() before they use
    // get().
    Tracked(ppc_router_task *ctx, uint32_t seq, int32_t type, int64_t token, file_task_cb cb)
        : ctx_(ctx), task_(client_file_task_new()) {
        if (!task_) return;
        // The fields are set before the task is listed, so whoever finds it through the list sees
        // its sequence, type, token and callback complete.
        task_->id = seq;
        task_->task_type = type;
        task_->token = token;
        task_->chunk_cb = cb;
        // The outcome is kept because the destructor may remove only a task that was really added.
        listed_ = ppc_task_list_add(ctx_, task_.get()) == QV_OK;
    }
    ~Tracked() {
        if (!task_) return;
        // The callback goes first, so a task still reachable through the list no longer leads to
        // the caller's function. The member task_ is released after this body, hence after the
        // removal.
        task_->chunk_cb = nullptr;
        if (listed_) ppc_task_list_remove(ctx_, task_.get());
    }
    // A second owner would take the same task off the list twice.
    Tracked(const Tracked &) = delete;
    Tracked &operator=(const Tracked &) = delete;
    bool ok() const { return task_ && listed_; }
    client_file_task *get() const { return task_.get(); }

  private:
    ppc_router_task *ctx_;
    qv::task_ptr task_;
    bool listed_ = false;
};

// Shared body of the two exported update calls, which behave identically. The gate and the task
// live until QV_OtaUpdate has returned, and its result is passed on unchanged.
int update(uint32_t seq, file_task_cb cb, const char *ip, int32_t *status, ppc_router_task *ctx,
           int64_t token) {
    ppc_call_gate in(ctx);
    if (!in.ok()) return QV_ERR_ARG;
    Tracked t(ctx, seq, PPC_TASK_FW_UPDATE, token, cb);
    if (!t.ok()) return QV_ERR_FAILED;
    const int ret = QV_OtaUpdate(seq, ip, status, t.get(), token, ctx);
    if (ret != QV_OK) QV_LOG_ERROR("qv ota update error");
    return ret;
}

}  // namespace

int qvota_update(uint32_t seq, file_task_cb cb, const char *ip, int32_t *status, ppc_router_task *ctx,
                 int64_t token) {
    return update(seq, cb, ip, status, ctx, token);
}

int _qvota_update(uint32_t seq, file_task_cb cb, const char *ip, int32_t *status, ppc_router_task *ctx,
                  int64_t token) {
    return update(seq, cb, ip, status, ctx, token);
}

int ota_listen(ppc_ota_listen_cb cb, const char *ip, ppc_router_task *ctx) {
    ppc_call_gate in(ctx);
    if (!in.ok()) return QV_ERR_ARG;
    // No chunk callback is set, because progress reaches the caller through the lambda below and
    // not through the task.
    Tracked t(ctx, 0, PPC_TASK_FW_UPDATE, 0, nullptr);
    if (!t.ok()) return QV_ERR_FAILED;
    return qv_ota_follow(ip, ctx, t.get(), [cb](int32_t process, int32_t total) {
        if (cb != nullptr) cb(process, total, 0);
    });
}

int ppc_router_DeviceExec(uint32_t seq, int32_t devStatus, const char *ip, int64_t token, file_task_cb cb,
                          ppc_router_task *ctx) {
    ppc_call_gate in(ctx);
    if (!in.ok()) {
        QV_LOG_ERROR("context is NULL");
        return QV_ERR_ARG;
    }
    // The task is listed before the status is looked at, so even status 0, which does nothing,
    // returns QV_ERR_FAILED when the task can't be listed.
    Tracked t(ctx, seq, PPC_TASK_DEVICE_EXEC, token, cb);
    if (!t.ok()) return QV_ERR_FAILED;
    client_file_task *task = t.get();
    int ret = QV_OK;
    switch (devStatus) {
        case 0:
            QV_LOG_MSG("no need to Exec");
            break;
        case QV_DEV_STATUS_OTA_UPDATE: {
            // The device's answer ends here: the caller of this entry point gets only the return
            // code, unlike with qvota_update.
            int32_t status = 0;
            ret = QV_OtaUpdate(seq, ip, &status, task, token, ctx);
            if (ret != QV_OK) QV_LOG_ERROR("qv ota update error");
            break;
        }
        case QV_DEV_STATUS_OTA_RUNNING:
            // The lambda holds the raw task pointer, which stays valid because t outlives this
            // blocking call. The progress fields are written before the callback, which reads them
            // from the task: a report of 40 and 100 arrives as cur_progress 40 and total_progress
            // 100.
            ret = qv_ota_follow(ip, ctx, task, [task](int32_t process, int32_t total) {
                task->cur_progress = process;
                task->total_progress = total;
                if (task->chunk_cb != nullptr) task->chunk_cb(task);
            });
            if (ret != QV_OK) QV_LOG_ERROR("device ota listen error");
            break;
        default:
            // The status itself is the operation passed on, so any value without a case above,
            // negative ones included, lands here unchecked.
            ret = QV_RouterDevExec(devStatus, ip, task);
            if (ret != QV_OK) QV_LOG_ERROR("QV_RouterDevExec error");
            break;
    }
    return ret;
}

int ppc_log_file_download(uint32_t seq, const char *path, int32_t log_type, int64_t token, file_task_cb cb,
                          ppc_router_task *ctx) {
    ppc_call_gate in(ctx);
    if (!in.ok()) {
        QV_LOG_ERROR("malloc failed! or routerTask is NULL? %d", ctx == nullptr ? 1 : 0);
        return QV_ERR_ARG;
    }
    Tracked t(ctx, seq, PPC_TASK_LOG_DOWNLOAD, token, cb);
    if (!t.ok()) {
        QV_LOG_ERROR("no memory for the task");
        return QV_ERR_FAILED;
    }
    // Read before the download, since a later reading would already include errors logged during
    // it; the echo below needs the earlier count.
    const uint64_t said = qv::errors_logged_here();
    const int ret = QV_LogFileDownload(path, log_type, t.get());
    // A cancel is an expected end, so it is logged as debug only, yet the caller still receives
    // QV_ERR_CANCELLED and can tell it from success.
    if (ret == QV_ERR_CANCELLED)
        QV_LOG_DEBUG("QV_LogFileDownload cancelled");
    else if (ret != QV_OK)
        QV_LOG_ECHO(said, "QV_LogFileDownload error %d", ret);
    return ret;
}
