#include "command/file_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "base/disk_wait.h"
#include "base/local_fault.h"
#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "base/record_list.h"
#include "codec/file_list.h"
#include "command/ppc_qv_client.h"
#include "command/task_process.h"
#include "command/upload_process.h"
#include "link/sleeper.h"

namespace {

// A local source opened once; size and time come from the descriptor, never from the path.
struct LocalFile {
    int fd = -1;
    int64_t size = 0;
    uint32_t mtime = 0;
    int err = 0;  // errno of the failed open or fstat

    LocalFile(const char *path, const client_file_task *task) {
        const qv::DiskWait disk(task);
        fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
        if (fd < 0) {
            err = path ? errno : ENOENT;
            return;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            err = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(fd);
            fd = -1;
            return;
        }
        size = static_cast<int64_t>(st.st_size);
        mtime = static_cast<uint32_t>(st.st_mtime);
    }
    ~LocalFile() {
        if (fd >= 0) ::close(fd);
    }
    LocalFile(const LocalFile &) = delete;
    LocalFile &operator=(const LocalFile &) = delete;
};

// What one transfer sends with both its check and its upload requests.
struct Transfer {
    int32_t check_cmd;
    int32_t upload_cmd;
    int64_t seq = 0;
    path_info *target = nullptr;  // uploads
    const char *srcPath = nullptr;
    int file_fd = 0;  // 0: a stream
    int64_t file_length = 0;
    uint32_t modifyTime = 0;
    const char *fileUuid = nullptr;  // backups
    const char *deviceUuid = nullptr;
    const char *dirName = nullptr;
};

void fill(client_info &ci, const Transfer &t, int32_t cmd, client_file_task *task) {
    qv_frame_init(&ci, cmd, task->token, QV_ADDR_CURRENT);
    ci.seq = t.seq;
    ci.rClientFileTask = task;
    ci.path_obj = t.target;
    ci.srcPath = t.srcPath;
    ci.file_fd = t.file_fd;
    ci.file_length = t.file_length;
    ci.modifyTime = t.modifyTime;
    ci.offset = 0;
    ci.fileUuid = t.fileUuid;
    ci.deviceUuid = t.deviceUuid;
    ci.dirName = t.dirName;
    if (cmd == t.upload_cmd && task->tagList) {
        ci.tagList = task->tagList;
        ci.tagCount = task->tagCount;
    }
}

// Uploads cut on the road, by source, target and the source's size and time: how far the cut attempt had
// sent. A device may record the body it was receiving only once it notices the connection gone, so the
// next attempt's first check can find less than that: the device is then asked once more after a short
// pause, before anything below the cut goes out again. A few recent cuts are kept (the next attempt of a
// file comes soon after its cut, or not in this process at all).
constexpr size_t kCutsKept = 64;
constexpr int kRecheckPauseMs = 1500;
// Asked again only when what the first check lacks would send this much again: below it, sending is
// quicker than the pause.
constexpr int64_t kRecheckFromBytes = 4 << 20;
std::mutex g_cuts_mu;
std::deque<std::pair<std::string, int64_t>> g_cuts;

std::string cut_key(const Transfer &t) {
    if (!t.srcPath || !t.target || !t.target->path) return {};
    return std::string(t.srcPath) + '\n' + t.target->path + '\n' + std::to_string(t.target->bucketId) + '\n' +
           std::to_string(t.file_length) + '\n' + std::to_string(t.modifyTime);
}

void note_cut(const std::string &key, int64_t sent) {
    if (key.empty() || sent <= 0) return;
    const std::lock_guard<std::mutex> lock(g_cuts_mu);
    std::erase_if(g_cuts, [&](const auto &c) { return c.first == key; });
    g_cuts.emplace_back(key, sent);
    if (g_cuts.size() > kCutsKept) g_cuts.pop_front();
}

int64_t take_cut(const std::string &key) {
    if (key.empty()) return 0;
    const std::lock_guard<std::mutex> lock(g_cuts_mu);
    const auto it = std::find_if(g_cuts.begin(), g_cuts.end(), [&](const auto &c) { return c.first == key; });
    if (it == g_cuts.end()) return 0;
    const int64_t sent = it->second;
    g_cuts.erase(it);
    return sent;
}

// The first byte a check's answer says the device lacks (the file's length: none).
int64_t first_missing(const client_info &ci, int64_t length) {
    if (ci.status != 1) return 0;  // nothing held
    int64_t first = length;
    for (const record_dnode *n = ci.range_list; n; n = n->next) first = std::min(first, n->start);
    return first;
}

// Waits `ms` unless the task is cancelled meanwhile: false when it was.
bool pause_unless_cancelled(client_file_task *task, int ms) {
    qv_sleeper sleeper;
    for (int waited = 0; waited < ms; waited += 50) {
        if (task->cancel_status.load() != 0) return false;
        sleeper.sleep_ms(50);
    }
    return task->cancel_status.load() == 0;
}

// Check, then send what the device lacks: two exchanges for a file in one range. Checked again (up to
// QV_UPLOAD_MAX_ROUNDS) only while an answer leaves doubt.
int run_rounds(const Transfer &t, client_file_task *task) {
    task->stream_pos = 0;
    backup_result_info *res = task->backup_result;
    char *const caller_path = res ? res->path : nullptr;
    char *ours = nullptr;  // a path an earlier round stored
    const std::string key = cut_key(t);
    for (int round = 0; round < QV_UPLOAD_MAX_ROUNDS; ++round) {
        client_info ci;
        fill(ci, t, t.check_cmd, task);
        const uint64_t said = qv::errors_logged_here();
        int rc = _qv_net_prcs_task(&ci);
        if (rc == 0 && round == 0) {
            const int64_t sent = take_cut(key);
            if (sent > 0 && sent - first_missing(ci, t.file_length) >= kRecheckFromBytes) {
                QV_LOG_MSG("device holds less than the cut attempt sent (%lld): asked again after a pause",
                           static_cast<long long>(sent));
                if (ci.range_list) destory_record_list(ci.range_list);
                ci.range_list = nullptr;
                if (!pause_unless_cancelled(task, kRecheckPauseMs)) return QV_ERR_CANCELLED;
                fill(ci, t, t.check_cmd, task);
                rc = _qv_net_prcs_task(&ci);
            }
        }
        if (rc != 0) {
            QV_LOG_ECHO(said, "file check upload error");
            if (ci.range_list) destory_record_list(ci.range_list);
            return rc;
        }
        const bool complete = ci.status == 1 && ci.range_list == nullptr;
        // After a first round the device already has everything: done. The very first upload request goes
        // out even then (as an empty range) because it carries the tags.
        if (complete && round > 0) return 0;
        const int32_t status = ci.status;
        const int32_t counted = ci.count;
        record_dnode *ranges = ci.range_list;
        int32_t listed = 0;
        for (const record_dnode *n = ranges; n; n = n->next) ++listed;
        fill(ci, t, t.upload_cmd, task);
        ci.status = status;
        ci.range_list = ranges;
        rc = _qv_upload_prcs_task(&ci);
        if (res && ours && res->path != ours) std::free(ours);
        ours = res && res->path != caller_path ? res->path : nullptr;
        // Cut after sending (the road failed, or a stalled send was cancelled): how far it went, for the
        // next attempt's first check.
        if (rc != 0 && !qv_is_local_fault(rc)) note_cut(key, task->cur_progress.load());
        if (rc != 0) return rc;
        // Every range the answer named (or the whole file) went out, each taken by the device's reply: done,
        // unless the answer counted more missing ranges than it listed. Only that doubt costs another check.
        if (complete || status != 1 || counted <= listed) return 0;
        QV_LOG_MSG("the check listed %d of %d missing ranges: asked again", listed, counted);
    }
    QV_LOG_ERROR("upload incomplete after %d rounds", QV_UPLOAD_MAX_ROUNDS);
    return QV_ERR_NET;
}

int stream_transfer(Transfer t, stream_file_info *stream, client_file_task *task) {
    if (!stream || !task || !stream->stream_read) return QV_ERR_ARG;
    t.file_length = stream->size;
    t.modifyTime = stream->mtime;
    t.file_fd = 0;
    task->stream_cb = stream->stream_read;
    return run_rounds(t, task);
}

// Steps 134 and the backup rounds. `stop_on_check_error`: any 134 result but 0 and QV_ERR_LOCAL_MISSING ends
// the call.
int backup(Transfer t, client_file_task *task, const char *localPath, stream_file_info *stream,
           bool stop_on_check_error) {
    if (!task || !t.fileUuid) return QV_ERR_ARG;
    const int known = QV_BackupFileIsExist(t.fileUuid, task->token);
    if (known == 0) {
        QV_LOG_DEBUG("file is exist");
        return 0;
    }
    if (known != QV_ERR_LOCAL_MISSING && stop_on_check_error) {
        QV_LOG_ERROR("backup file check error");
        return known;
    }
    if (stream) {
        t.srcPath = stream->path.path;
        t.seq = task->id.load();
        return stream_transfer(t, stream, task);
    }
    LocalFile f(localPath, task);
    if (f.fd < 0) {
        QV_LOG_DEBUG("file is not exist, ret=%d, src: %s", f.err, localPath ? localPath : "");
        return QV_ERR_FAILED;
    }
    t.srcPath = localPath;
    t.file_fd = f.fd;
    t.file_length = f.size;
    t.modifyTime = f.mtime;
    QV_LOG_DEBUG("p_client_info.modifyTime = %u", t.modifyTime);
    return run_rounds(t, task);
}

}  // namespace

int QV_FileUpload(const char *localPath, path_info *target, client_file_task *task) {
    if (!task || !target) return QV_ERR_ARG;
    QV_LOG_DEBUG("desPath = %s localPath=%s", target->path ? target->path : "", localPath ? localPath : "");
    LocalFile f(localPath, task);
    if (f.fd < 0) {
        QV_LOG_DEBUG("%s is not exist", localPath ? localPath : "");
        // Gone (QV_ERR_LOCAL_MISSING), a folder (QV_ERR_LOCAL_FILE), or its disk's fault.
        return f.err == EISDIR ? QV_ERR_LOCAL_FILE : qv_local_fault(f.err, QvFaultStep::Read);
    }
    Transfer t{108, 107};
    t.target = target;
    t.srcPath = localPath;
    t.file_fd = f.fd;
    t.file_length = f.size;
    t.modifyTime = f.mtime;
    task->stream_cb = nullptr;
    return run_rounds(t, task);
}

int QV_FileStreamUpload(stream_file_info *stream, client_file_task *task) {
    if (!stream) return QV_ERR_ARG;
    Transfer t{108, 107};
    t.seq = stream->id;
    t.target = &stream->path;
    return stream_transfer(t, stream, task);
}

int QV_BackupFileIsExist(const char *fileUuid, int64_t token) {
    client_info ci;
    qv_frame_init(&ci, 134, token, QV_ADDR_CURRENT);
    ci.fileUuid = fileUuid;
    return _qv_net_prcs_task(&ci);
}

int QV_FileMkdirBackup(path_info *dir, const char *deviceUuid, int64_t token) {
    client_info ci;
    qv_frame_init(&ci, 136, token, QV_ADDR_CURRENT);
    ci.path_obj = dir;
    ci.deviceUuid = deviceUuid;
    return _qv_net_prcs_task(&ci);
}

int QV_Backup_CheckFileUuidList(backup_uuid_head *list, int32_t offset, int32_t length, int64_t token) {
    file_list_info *page = nullptr;
    const int rc = QV_FileGetBackupList(&page, offset, length, token);
    if (rc != 0) {
        QV_LOG_DEBUG("get file backup list error");
        return rc;
    }
    if (!list || !page) {
        QV_LOG_ERROR("file_uuid_list or file_list NULL...");
    } else {
        // Every flag comes from this page alone: a node found now is cleared even if an earlier check
        // flagged it, so a list checked again never keeps stale flags.
        list->flagged = 0;
        for (backup_uuid_dnode *n = list->next; n && n != backup_uuid_end(list); n = n->next) {
            const bool found = ppc_check_uuid_is_exist_list(n->file_uuid, page->uuid_list) == 0;
            n->exists = found ? 0 : 1;
            if (!found) ++list->flagged;
        }
    }
    if (page) {
        uuid_list_free(page->uuid_list);
        ppc_destory_file_list(page->list);
        std::free(page);
    }
    return 0;
}

int QV_Backup_CheckUuidList(backup_uuid_head *list, int64_t token) {
    if (!list) return QV_ERR_ARG;
    client_info ci;
    qv_frame_init(&ci, 138, token, QV_ADDR_CURRENT);
    ci.backup_uuid_list = list;
    return _qv_net_prcs_task(&ci);
}

int QV_BackupFile(const char *fileUuid, const char *dirName, const char *deviceUuid, const char *localPath,
                  client_file_task *task) {
    Transfer t{133, 132};
    t.fileUuid = fileUuid;
    t.deviceUuid = deviceUuid;
    t.dirName = dirName;
    return backup(t, task, localPath, nullptr, true);
}

int QV_BackupDeviceFile(const char *fileUuid, const char *deviceUuid, const char *localPath,
                        client_file_task *task) {
    Transfer t{133, 146};
    t.fileUuid = fileUuid;
    t.deviceUuid = deviceUuid;
    return backup(t, task, localPath, nullptr, false);
}

int QV_FileStreamBackup(const char *fileUuid, const char *dirName, const char *deviceUuid,
                        stream_file_info *stream, client_file_task *task) {
    if (!stream) return QV_ERR_ARG;
    Transfer t{133, 132};
    t.fileUuid = fileUuid;
    t.deviceUuid = deviceUuid;
    t.dirName = dirName;
    return backup(t, task, nullptr, stream, false);
}

int QV_FileStreamDeviceBackup(const char *fileUuid, const char *deviceUuid, stream_file_info *stream,
                              client_file_task *task) {
    if (!stream) return QV_ERR_ARG;
    Transfer t{133, 146};
    t.fileUuid = fileUuid;
    t.deviceUuid = deviceUuid;
    return backup(t, task, nullptr, stream, false);
}
