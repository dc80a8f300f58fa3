#include "command/qvhttp_download.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "base/client_file_task.h"
#include "base/disk_wait.h"
#include "base/file_transfer_task.h"
#include "base/local_fault.h"
#include "base/own_file.h"
#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "base/record_list.h"
#include "link/connect_pool.h"
#include "link/content_range.h"
#include "link/qvhttp_exchange.h"
#include "link/qvhttp_io.h"

namespace {

// Largest JSON reply body taken from a download reply.
constexpr int64_t kMaxJsonBody = 16 * 1024 * 1024;

bool has_record(const record_dnode *head, int64_t end) {
    for (; head; head = head->next)
        if (head->end == end) return true;
    return false;
}

// The resume record of a download with a resume file (a log, or a file downloaded without side files, has
// none). A crash can leave zeros or garbage anywhere past what was synced, so the record's position only
// ever names data already on the disk: a durable checkpoint syncs the data, then writes the record, which
// itself needs no sync (any version of it a crash leaves names synced data). A kill loses nothing that was
// written, so the record also carries this boot's mark, with which a resume in the same boot takes every
// byte the partial file holds (resume_point). Hence: the mark once the first read leaves the transfer
// unfinished, or once it is whole (for its placement, which may fail), a durable checkpoint every 15 + 1
// seconds, and one when an attempt stops short.
void save_record(client_file_task *task) {
    if (write_list_to_stream(task->cfg_stream, task->range_list, qv_boot_mark()) != 0)
        QV_LOG_ERROR("resume save failed");
}

// Syncs the data (and the id file, the first time: a record is of no use after a crash without it), then
// records `pos`. False when the data could not be synced: no position past data that may not be on disk.
bool durable_checkpoint(client_file_task *task, int64_t end, int64_t pos, bool *id_synced) {
    if (fdatasync(task->fd) != 0) {
        QV_LOG_ERROR("fdatasync failed, errno = %d", errno);
        return false;
    }
    if (!*id_synced && task->id_path) {
        const int fd = qv_open_own_file(task->id_path, O_RDONLY, 0);
        if (fd < 0 || fsync(fd) != 0) QV_LOG_ERROR("id file not synced, errno = %d", errno);
        if (fd >= 0) close(fd);
        *id_synced = true;
    }
    update_record_for_index(&task->range_list, end, pos);
    save_record(task);
    return true;
}

// Whole local write at `off`: 0, or the errno of the write that failed (a disk that took nothing and said
// nothing: ENOSPC).
int write_at(int fd, const char *buf, size_t n, int64_t off) {
    while (n > 0) {
        ssize_t w = pwrite(fd, buf, n, off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        if (w == 0) return ENOSPC;
        buf += w;
        n -= static_cast<size_t>(w);
        off += w;
    }
    return 0;
}

// Nothing more may follow the range on the connection: false when bytes (or the end) are waiting.
bool connection_quiet(int fd) {
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The data must start where the request asked (the resume point, or 0 for a file or a log fetched whole):
// bytes placed at any other offset would leave the file's head wrong. Its end must be the one asked for when
// the caller knows it (the file's size); a log's length is the device's to tell.
bool range_as_asked(int64_t start, int64_t end, int64_t want_start, int64_t want_end) {
    return start == want_start && (want_end == 0 || end == want_end);
}

int file_data(qvhttp_request *r, qvsock::Reader &in, int32_t t, bool *consumed) {
    const int fd = in.fd();
    client_file_task *task = r->file_task;
    qvhttp_resp *resp = r->resp;
    if (!task || task->fd < 0) return QV_ERR_ARG;
    const char *cr = qvhttp_hdr_get(resp->headers, "Content-Range");
    int64_t start = 0, end = 0;
    if (cr) {
        if (!qvhttp_parse_content_range(cr, &start, &end)) {
            QV_LOG_ERROR("unreadable Content-Range \"%s\"", cr);
            return QV_ERR_DL_NO_TYPE;
        }
    } else if (!qvhttp_parse_length(qvhttp_hdr_get(resp->headers, "Content-Length"), &end)) {
        QV_LOG_ERROR("file data without a usable length");
        return QV_ERR_DL_NO_TYPE;
    }
    const int64_t want_start = task->cur_progress, want_end = task->total_progress;
    if (!range_as_asked(start, end, want_start, want_end)) {
        QV_LOG_ERROR("range %" PRId64 "-%" PRId64 " does not match the request %" PRId64 "-%" PRId64, start,
                     end, want_start, want_end);
        return QV_ERR_DL_NO_TYPE;
    }
    resp->content_length = end - start;
    if (!has_record(task->range_list, end)) add_record_to_list(&task->range_list, 0, start, end);
    task->total_progress = end;
    task->cur_progress = start;

    static_assert(QVHTTP_DOWNLOAD_BLOCK > 0 && QVHTTP_DOWNLOAD_READ >= QVHTTP_DOWNLOAD_BLOCK);
    // The thread's read buffer, kept for its next download (an allocation per file costs more than a small
    // file's own copy).
    thread_local std::unique_ptr<char[]> kept(new (std::nothrow) char[QVHTTP_DOWNLOAD_READ]);
    char *buf = kept.get();
    if (!buf) return QV_ERR_ARG;
    constexpr size_t buf_size = QVHTTP_DOWNLOAD_READ;
    int64_t pos = start;
    int64_t next_step = start + QVHTTP_DOWNLOAD_BLOCK;  // the progress callback comes once per block of data
    // Resume records: the position on the disk (the attempt starts from one), marked yet, id file synced.
    const bool records = task->cfg_stream != nullptr;
    int64_t durable = start;
    int64_t next_name_check = start;
    bool marked = false, id_synced = false;
    time_t next_save = time(nullptr) + QVHTTP_RESUME_SAVE_SECONDS + 1;
    int rc = 0;
    // A file's transfer: a failure of the road is its job's to say, naming the file (QV_LOG_ROAD).
    const bool transfer = is_file_transfer(task);
    bool last_read_ahead = true;  // the last read off the socket went into the read-ahead (`in`)
    while (pos < end) {
        if (qvio::cancelled(task)) {
            QV_LOG_DEBUG("download task has been cancel!");
            rc = QV_ERR_CANCELLED;
            break;
        }
        // The partial file still has its name: looked at once per QVHTTP_NAME_CHECK_BYTES, not per read.
        if (task->tmp_path && pos >= next_name_check) {
            const qv::DiskWait disk(task);
            if (access(task->tmp_path, F_OK) != 0) {
                // Removed (or its folder), or the disk itself failed: a disk gone is no file gone.
                const int err = errno;
                rc = err == ENOENT || err == ENOTDIR ? QV_ERR_PARTIAL_GONE
                                                     : qv_local_fault(err, QvFaultStep::Write);
                break;
            }
            next_name_check = pos + QVHTTP_NAME_CHECK_BYTES;
        }
        // Read first and wait only when nothing is there: a busy transfer costs no poll per block. What the
        // header block's read took of the data is written from the read-ahead, the rest goes from the socket
        // through the thread's buffer to the file.
        const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf_size), end - pos));
        const char *src = buf;
        ssize_t n = static_cast<ssize_t>(in.take_buffered(want, &src));
        if (n == 0 && in.fits(static_cast<size_t>(end - pos))) {
            // A rest that fits the read-ahead is read into it: a read that takes less than it offered also
            // tells that nothing follows the range, with no look at the connection afterwards.
            const qvsock::Io io =
                in.read_more(qvsock::Waits::until(qvio::now_ms() + t, &task->cancel_status));
            if (io == qvsock::Io::Ok) {
                last_read_ahead = true;
                continue;
            }
            if (io == qvsock::Io::Closed) {
                QV_LOG_ROAD(transfer, "connect is disconnect, per_bytes=%lld", static_cast<long long>(pos));
                rc = QV_ERR_DL_CLOSED;
            } else {
                rc = io == qvsock::Io::Cancelled  ? QV_ERR_CANCELLED
                     : io == qvsock::Io::TimedOut ? QV_ERR_RECV
                                                  : QV_ERR_NET;
                if (rc == QV_ERR_RECV)
                    QV_LOG_ROAD(transfer, "no data for %d ms, per_bytes=%lld", t,
                                static_cast<long long>(pos));
                else if (rc == QV_ERR_NET)
                    QV_LOG_ROAD(transfer, "net error, already_bytes = %lld", static_cast<long long>(pos));
            }
            break;
        }
        if (n == 0) {
            src = buf;
            n = recv(fd, buf, want, MSG_DONTWAIT);
            last_read_ahead = false;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            rc = qvio::wait_readable(fd, qvio::now_ms() + t, task);
            if (rc == QV_ERR_RECV)
                QV_LOG_ROAD(transfer, "no data for %d ms, per_bytes=%lld", t, static_cast<long long>(pos));
            if (rc != 0) break;
            continue;
        }
        if (n == 0) {
            QV_LOG_ROAD(transfer, "connect is disconnect, per_bytes=%lld", static_cast<long long>(pos));
            rc = QV_ERR_DL_CLOSED;
            break;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            QV_LOG_ROAD(transfer, "net error, already_bytes = %lld, total_bytes = %lld, errno = %d",
                        static_cast<long long>(pos), static_cast<long long>(end), errno);
            rc = QV_ERR_NET;
            break;
        }
        int err = 0;
        {
            const qv::DiskWait disk(task);  // the disk's write, and the record's below
            err = write_at(task->fd, src, static_cast<size_t>(n), pos);
            if (err == 0 && records) {
                if (!marked && pos + n < end) {
                    save_record(task);
                    marked = true;
                }
                const time_t now = time(nullptr);
                if (now >= next_save) {
                    if (durable_checkpoint(task, end, pos + n, &id_synced)) durable = pos + n;
                    next_save = now + QVHTTP_RESUME_SAVE_SECONDS + 1;
                }
            }
        }
        if (err != 0) {
            QV_LOG_ERROR("write_bytes != per_bytes %zd, errno = %d (%s)", n, err, std::strerror(err));
            rc = qv_local_fault(err, QvFaultStep::Write);
            break;
        }
        pos += n;
        for (; next_step <= pos && next_step < end; next_step += QVHTTP_DOWNLOAD_BLOCK) {
            task->cur_progress = next_step;
            if (task->chunk_cb) task->chunk_cb(task);
        }
        task->cur_progress = pos;
    }
    const qv::DiskWait disk(task);  // the last record, the last sync
    if (rc == 0) {
        // Whole: marked in this boot too when it ended within its first read, so that a placement that
        // fails leaves a record by which the next attempt only places it.
        if (records && !marked) save_record(task);
        if (task->chunk_cb) task->chunk_cb(task);
        *consumed = in.pending() == 0 && ((last_read_ahead && in.drained()) || connection_quiet(fd));
        if (!*consumed) QV_LOG_ERROR("device sent more than the range; connection dropped");
    } else if (records && pos > durable && rc != QV_ERR_PARTIAL_GONE) {
        durable_checkpoint(task, end, pos, &id_synced);  // a resume starts where this attempt stopped
    }
    return rc;
}

int json_reply(qvhttp_request *r, qvsock::Reader &in, int32_t t, bool *consumed) {
    qvhttp_resp *resp = r->resp;
    const char *te = qvhttp_hdr_get(resp->headers, "Transfer-Encoding");
    if (te) {
        if (strcasecmp(te, "chunked") != 0) return QV_ERR_DL_NO_TYPE;
        int rc = read_chunk(resp, in, r->file_task);
        *consumed = rc == 0;
        return rc;
    }
    int64_t len = 0;
    const char *cl = qvhttp_hdr_get(resp->headers, "Content-Length");
    if (!cl) return QV_ERR_DL_NO_TYPE;
    if (!qvhttp_parse_length(cl, &len) || len > kMaxJsonBody) {
        QV_LOG_ERROR("unusable Content-Length \"%s\"", cl);
        return QV_ERR_DL_NO_TYPE;
    }
    resp->content_length = len;
    std::free(resp->body);
    resp->body = static_cast<char *>(std::calloc(static_cast<size_t>(len) + 1, 1));
    resp->body_len = 0;
    if (!resp->body) return QV_ERR_ARG;
    size_t got = 0;
    int rc = len ? qvio::read_exact(in, resp->body, static_cast<size_t>(len), qvio::now_ms() + t,
                                    r->file_task, &got)
                 : 0;
    if (rc != 0) {
        QV_LOG_ERROR("net error");
        return rc == QV_ERR_RECV || rc == QV_ERR_CANCELLED ? rc : QV_ERR_NET;
    }
    resp->body_len = static_cast<int32_t>(len);
    *consumed = true;
    return 0;
}

}  // namespace

int qvhttp_download(qvhttp_request *r) {
    if (!r || !r->req || !r->resp || !r->uri) return QV_ERR_ARG;
    const int32_t t = qvhttp_request_timeout(r);
    sock_handle *h = nullptr;
    int rc = QVConnectPort(r->uri->host, r->uri->port, &h, t);
    if (rc != 0) {
        QV_LOG_DEBUG("QVConnect error, ret = %d (the pool said why)", rc);
        return rc;
    }
    if (!h) return QV_ERR_ARG;
    bool consumed = false;
    qvsock::Reader in = qv_conn_reader(h);
    rc = qvio::send_request(r, h->fd, t);
    if (rc == 0) rc = qvio::read_reply_head(r, in, t);
    if (rc == 0) {
        const char *ct = qvhttp_hdr_get(r->resp->headers, "Content-Type");
        if (ct && strcasecmp(ct, "text/plain") == 0) {
            rc = file_data(r, in, t, &consumed);
        } else if (ct) {
            QV_LOG_ERROR("download reply of type \"%s\" carries no file data", ct);
            rc = QV_ERR_DL_NO_TYPE;
        } else {
            rc = json_reply(r, in, t, &consumed);
        }
    }
    h->ret = rc != 0 ? rc : consumed ? 0 : QV_ERR_NET;
    if (QVClose(h) != 0) QV_LOG_ERROR("QVClose failed.");
    return rc;
}
