#include "command/download_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "base/client_file_task.h"
#include "base/own_file.h"
#include "base/qv_defaults.h"
#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "base/record_list.h"
#include "codec/file_parse_attr.h"
#include "codec/file_process.h"
#include "command/qv_net.h"
#include "command/qvhttp_download.h"
#include "command/task_process.h"
#include "link/gzip.h"
#include "link/qv_owned.h"
#include "link/qvcrypt.h"
#include "link/qvhttp.h"

namespace {

// Partial files being written by this process, by file identity: record locks of one process do not keep
// its own threads apart, so a second claim of the same file is refused here.
std::mutex g_claims_mu;
std::set<std::pair<dev_t, ino_t>> g_claims;

// Claims the file `st` describes for `info`, remembering its identity there: the release asks the disk
// nothing, so a disk that fails every question meanwhile (and recovers) leaves no claim behind.
bool claim(client_info *info, const struct stat &st) {
    {
        std::lock_guard lk(g_claims_mu);
        if (!g_claims.insert({st.st_dev, st.st_ino}).second) return false;
    }
    info->claim_dev = st.st_dev;
    info->claim_ino = st.st_ino;
    info->claimed = true;
    return true;
}

void unclaim(client_info *info) {
    if (!info->claimed) return;
    info->claimed = false;
    std::lock_guard lk(g_claims_mu);
    g_claims.erase({static_cast<dev_t>(info->claim_dev), static_cast<ino_t>(info->claim_ino)});
}

// The target whose partial file `tmp` is: `tmp` without its ".qvc", or `tmp` itself when it has none (a log
// is written straight to its own path).
std::string target_of(const char *tmp) {
    static constexpr char kSuffix[] = ".qvc";
    constexpr size_t n = sizeof kSuffix - 1;
    const size_t len = std::strlen(tmp);
    if (len >= n && std::memcmp(tmp + len - n, kSuffix, n) == 0) return std::string(tmp, len - n);
    return tmp;
}

std::atomic<DownloadStepHook> g_step_hook{nullptr};
std::atomic<void *> g_step_ctx{nullptr};

// Deciphers (after inflating) a JSON reply body into a new text; 0 or QV_ERR_LOCAL_FILE.
int reply_text(qvhttp_request *r, char **reply) {
    const char *body = qvhttp_get_body(r);
    int32_t len = qvhttp_get_body_len(r);
    if (!body || len <= 0 || qvhttp_get_header(r, "Transfer-Encoding")) return 0;
    qv::c_text plain;
    const char *ce = qvhttp_get_header(r, "Content-Encoding");
    if (ce && std::strcmp(ce, "gzip") == 0) {
        char *out = nullptr;
        uint64_t out_len = 0;
        if (gzdecompress(body, static_cast<uint64_t>(len), &out, &out_len) != 0 || out_len > INT32_MAX) {
            std::free(out);
            QV_LOG_ERROR("uncompress error.");
            return QV_ERR_LOCAL_FILE;
        }
        plain.reset(out);
        body = out;
        len = static_cast<int32_t>(out_len);
    }
    return reply_body_text(r, body, len, reply, nullptr) == 0 ? 0 : QV_ERR_LOCAL_FILE;
}

}  // namespace

int qvNetDownload(const char *url, const char *request, int32_t timeout_ms, char **reply,
                  client_file_task *task) {
    if (!task || !request) return QV_ERR_ARG;
    qv::request_ptr r(qvhttp_request_new());
    if (!r || !url || qvhttp_set_uri(r.get(), url) != 0 || qvhttp_set_type(r.get(), QVHTTP_POST) != 0)
        return QV_ERR_NOT_BUILT;
    qvhttp_set_header(r.get(), "Content-Type", "application/json");
    qvhttp_set_header(r.get(), "Timeout", std::to_string(timeout_ms).c_str());
    qvhttp_set_header(r.get(), "Encrypt", "aes");
    char *body = nullptr;
    int32_t body_len = 0;
    int rc = qv_crypt_encrypt(request, static_cast<int32_t>(std::strlen(request)), &body, &body_len);
    if (rc != 0) return rc;
    qvhttp_set_header(r.get(), "Content-Length", std::to_string(body_len).c_str());
    if (qvhttp_set_body(r.get(), body, static_cast<uint64_t>(body_len)) != 0) {
        std::free(body);
        return QV_ERR_NOT_BUILT;
    }
    qvhttp_set_file_task(r.get(), task);
    if (qvhttp_prepare(r.get()) != 0) return QV_ERR_NOT_BUILT;
    const uint64_t said = qv::errors_logged_here();
    rc = qvhttp_download(r.get());
    if (rc != 0) {
        // A cancel is the program stopping the transfer, not a failure; a cut the exchange said.
        if (rc == QV_ERR_CANCELLED)
            QV_LOG_DEBUG("qvhttp_download cancelled");
        else
            QV_LOG_ECHO(said, "qvhttp_download error. ret=%d", rc);
        return rc;
    }
    return reply ? reply_text(r.get(), reply) : 0;
}

void qv_download_set_ops(const qv_download_ops *ops) {
    const qv_download_ops o = ops ? *ops : qv_download_ops{};
    g_step_ctx = o.ctx;
    g_step_hook = o.step_fn;
}

void download_step(DownloadStep step, const char *target) {
    if (DownloadStepHook hook = g_step_hook.load()) hook(step, target, g_step_ctx.load());
}

int lockFile(int fd, const char *type) {
    QV_LOG_DEBUG("enter lockFile");
    struct flock fl {};
    if (!type) return QV_ERR_ARG;
    if (std::strcmp(type, "r") == 0) {
        fl.l_type = F_RDLCK;
    } else if (std::strcmp(type, "w") == 0) {
        QV_LOG_DEBUG("mode");
        fl.l_type = F_WRLCK;
    } else if (std::strcmp(type, "u") == 0) {
        fl.l_type = F_UNLCK;
    } else {
        QV_LOG_DEBUG("lock type (%s) is not defined", type);
        return QV_ERR_FAILED;
    }
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    fl.l_pid = 0;  // required for open-file-description locks
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        const int err = errno;  // the caller's: held (EAGAIN, EACCES) or the disk's fault
        QV_LOG_ERROR("fcntl failed, errno = %d(%s)", err, std::strerror(err));
        errno = err;
        return QV_ERR_FAILED;
    }
    QV_LOG_DEBUG("exit lockFile");
    return 0;
}

PartialLock lock_partial_file(client_info *info, bool fresh) {
    if (!info->tmp_path) return PartialLock::Failed;
    int fd = qv_open_own_file(info->tmp_path, O_WRONLY | O_CREAT | (fresh ? O_EXCL : 0), 0644);
    if (fd < 0) return fresh && errno == EEXIST ? PartialLock::Taken : PartialLock::Failed;
    const std::string target = target_of(info->tmp_path);
    download_step(DownloadStep::DataFile, target.c_str());
    // The disk may fail any question: a fault of the disk, said as such (never a file "in use").
    const auto fault = [&](bool held) {
        const int err = errno;
        if (fresh) unlink(info->tmp_path);  // made just now, exclusively: nobody else's
        if (held)
            release_local_file(info);
        else
            close(fd);
        errno = err;
        return PartialLock::Failed;
    };
    struct stat mine {};
    if (fstat(fd, &mine) != 0) return fault(false);
    if (!claim(info, mine)) {
        close(fd);
        QV_LOG_ERROR("partial file %s is in use", info->tmp_path);
        errno = EAGAIN;  // as a lock another process holds
        return PartialLock::Held;
    }
    if (lockFile(fd, "w") != 0) {
        const int err = errno;
        unclaim(info);
        close(fd);
        errno = err;  // Held with the lock's errno: the file held (EAGAIN, EACCES), or the disk's fault
        return PartialLock::Held;
    }
    info->file_fd = fd;
    download_step(DownloadStep::Locked, target.c_str());
    struct stat named {};
    const bool looked = lstat(info->tmp_path, &named) == 0;
    if (!looked && errno != ENOENT && errno != ENOTDIR) return fault(true);
    if (!looked || named.st_dev != mine.st_dev || named.st_ino != mine.st_ino) {
        QV_LOG_MSG("partial file %s was moved away before it was locked", info->tmp_path);
        release_local_file(info);
        return PartialLock::Gone;
    }
    return PartialLock::Ok;
}

int _create_local_file(client_info *info) {
    return lock_partial_file(info, false) == PartialLock::Ok ? 0 : QV_ERR_LOCAL_FILE2;
}

int release_local_file(client_info *info) {
    unclaim(info);
    if (info->file_fd <= 0) return 0;
    const int rc = lockFile(info->file_fd, "u");
    close(info->file_fd);
    info->file_fd = -1;
    return rc;
}

bool partial_in_use(const char *tmp_path) {
    if (!tmp_path) return false;
    // Read-only, never through a link, never a FIFO's wait: only looked at.
    const int fd = open(tmp_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool used = false;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        {
            std::lock_guard lk(g_claims_mu);
            used = g_claims.count({st.st_dev, st.st_ino}) != 0;
        }
        // Another process's download holds its write lock (this descriptor holds none: a test only).
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (!used && fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) used = true;
    }
    close(fd);
    return used;
}

namespace {

// After a full disk. The next attempt resumes only from a checkpoint past the start that the data file
// covers; without one it empties the files and starts over, and the bytes here would only keep the disk full
// until then. So they go now, with the resume and id files, while the partial file is still held; with one
// they stay for the resume.
void drop_unusable_partial(client_info *info) {
    if (!info->cfg_fp || !info->cfg_path || !info->uuid_path || !info->tmp_path || info->file_fd <= 0) return;
    record_dnode *list = nullptr;
    uint64_t mark = 0;
    const int count = read_list_from_stream(info->cfg_fp, &list, &mark);
    const record_dnode *first = list;
    for (const record_dnode *dn = list; dn; dn = dn->next) first = dn;  // the file's first record decides
    struct stat st {};
    const bool usable = count >= 1 && first && fstat(info->file_fd, &st) == 0 &&
                        resume_point(*first, mark, st.st_size) > first->start;
    if (list) destory_record_list(list);
    if (usable) return;
    QV_LOG_MSG("disk full before anything a resume could use was saved: %s and its side files removed",
               info->tmp_path);
    unlink(info->tmp_path);
    unlink(info->cfg_path);
    unlink(info->uuid_path);
}

}  // namespace

int _qv_download_prcs_task(client_info *info) {
    client_file_task *task = info->rClientFileTask;
    if (!task) return QV_ERR_ARG;
    if (info->timeout == 0) info->timeout = QV_DEFAULT_TIMEOUT_MS;
    // A descriptor above 0 is a partial file the caller already opened with _create_local_file.
    int rc = file_process(info);
    if (rc != 0) {
        QV_LOG_ERROR("para is error,c->cmd = %d", info->cmd);
    } else if (info->file_fd <= 0 && (rc = _create_local_file(info)) != 0) {
        QV_LOG_DEBUG("create local file error");
    } else {
        const std::string url = "http://" + std::string(info->ip) + ":" + std::to_string(info->port);
        task->fd = info->file_fd;
        task->cfg_stream = info->cfg_fp;
        task->tmp_path = info->tmp_path;
        task->id_path = info->uuid_path;
        task->range_list = info->range_list;
        info->range_list = nullptr;
        task->cur_progress = info->offset;
        task->total_progress = info->length ? info->length : info->st ? info->st->st_size : 0;
        const uint64_t said = qv::errors_logged_here();
        rc = qvNetDownload(url.c_str(), info->retstr, info->timeout, &info->recv_buf, task);
        info->range_list = task->range_list;
        task->range_list = nullptr;
        task->cfg_stream = nullptr;
        task->tmp_path = nullptr;
        task->id_path = nullptr;
        task->fd = -1;
        if (rc == QV_ERR_CANCELLED) {
            QV_LOG_DEBUG("download %d cancelled", info->cmd);
        } else if (rc != 0) {
            // A cut or a silence the exchange said: one error line a try, these are its echoes.
            QV_LOG_ECHO(said, "qv net post error %d :%s", info->cmd, url.c_str());
        } else if (info->recv_buf) {
            // The device answered with JSON instead of file data: its error, or no data at all.
            QV_LOG_DEBUG("recv: %s", qv_redacted_reply(info->recv_buf, info->token).c_str());
            rc = file_parse_process(info);
            if (rc != 0) QV_LOG_ERROR("parser json error");
            if (rc == 0) rc = QV_ERR_DL_NO_TYPE;
        }
    }
    // After a complete download the caller keeps the partial file locked until it is moved into place, so
    // that no other download can claim (and empty) it in between.
    if (rc == QV_ERR_DISK_FULL) drop_unusable_partial(info);
    if (rc != 0) release_local_file(info);
    std::free(info->retstr);
    info->retstr = nullptr;
    std::free(info->recv_buf);
    info->recv_buf = nullptr;
    return rc;
}
