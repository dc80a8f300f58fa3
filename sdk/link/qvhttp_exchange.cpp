// The HTTP exchanges of the device link. Header blocks travel as one framed message each way; bodies raw.
// A connection goes back to the pool (or stays with its task) only when its reply was consumed exactly: a
// Content-Length body read in full, or a chunked reply read through its final chunk. Anything else (a body of
// unknown extent, a failure half-way) leaves bytes on the wire that the next exchange would misread, so such
// a connection is closed even when the exchange itself reports success.
#include "link/qvhttp_exchange.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/client_file_task.h"
#include "base/file_transfer_task.h"
#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "link/content_range.h"
#include "link/msg.h"
#include "link/qvhttp_io.h"

int32_t qvhttp_local_timeout(const char *host, int32_t t) {
    if (host && std::strcmp(host, "127.0.0.1") == 0 && t >= QVHTTP_DEFAULT_TIMEOUT_MS &&
        t < QVHTTP_TUNNEL_TIMEOUT_MS)
        return QVHTTP_TUNNEL_TIMEOUT_MS;
    return t;
}

int32_t qvhttp_request_timeout(qvhttp_request *r) {
    int32_t t = QVHTTP_DEFAULT_TIMEOUT_MS;
    if (const char *v = qvhttp_get_request_header(r, "Timeout")) {
        char *end = nullptr;
        errno = 0;
        long long x = std::strtoll(v, &end, 10);
        if (end != v && errno == 0 && x > 0 && x <= INT32_MAX) t = static_cast<int32_t>(x);
    }
    const char *host = r->uri ? r->uri->host : nullptr;
    int32_t raised = qvhttp_local_timeout(host, t);
    if (raised != t && r->file_task) r->file_task->timeout = raised;
    return raised;
}

int qvhttp_is_connection_loss(int code) {
    switch (code) {
        case QV_ERR_DL_CLOSED:
        case QV_ERR_CONN_LOST_A:
        case QV_ERR_RECV:
        case QV_ERR_CONN_LOST_B:
        case QV_ERR_NET:
        case QV_ERR_CANCELLED:
            return 1;
        default:
            return 0;
    }
}

namespace {

// parse_length's answer for a value it refuses.
constexpr int64_t kBadLength = -1;

// A Content-Length value: decimal digits within the frame limit, else kBadLength.
int64_t parse_length(const char *v) {
    if (!v) return kBadLength;
    while (*v == ' ' || *v == '\t') ++v;
    if (*v < '0' || *v > '9') return kBadLength;
    int64_t n = 0;
    for (; *v >= '0' && *v <= '9'; ++v) {
        n = n * 10 + (*v - '0');
        if (n > static_cast<int64_t>(QV_MSG_MAX_LEN)) return kBadLength;
    }
    while (*v == ' ' || *v == '\t') ++v;
    return *v ? kBadLength : n;
}

}  // namespace

namespace qvio {

// Header block as one frame, then the body raw, handed over in one write within T.
int send_request(qvhttp_request *r, int fd, int32_t t) {
    char *block = qvhttp_req_get_hdr(r->req);
    if (!block) return QV_ERR_NOT_BUILT;
    const int64_t deadline = qvio::now_ms() + t;
    const size_t body_len = r->req->body ? static_cast<size_t>(r->req->body_len) : 0;
    int rc = qvio::send_frame(fd, block, static_cast<uint32_t>(std::strlen(block)), deadline, r->file_task,
                              body_len ? r->req->body : nullptr, body_len);
    std::free(block);
    if (rc == QV_ERR_CANCELLED)
        QV_LOG_MSG("task has been cancel!");
    else if (rc != 0)
        QV_LOG_ROAD(is_file_transfer(r->file_task), "QV send failed with %d, errno = %d", rc, errno);
    return rc;
}

// The reply's header block within T (one budget for the wait and the frame), parsed into resp. The block is
// parsed where it lies in the connection's read-ahead when it fits there.
int read_reply_head(qvhttp_request *r, qvsock::Reader &in, int32_t t) {
    const int64_t deadline = qvio::now_ms() + t;
    int rc = qvio::wait_readable(in, deadline, r->file_task);
    // A file's transfer is its job's to say, naming the file (QV_LOG_ROAD); another request's time-out its
    // caller says.
    if (rc == QV_ERR_RECV && is_file_transfer(r->file_task))
        QV_LOG_ROAD(true, "no reply within %d ms", t);
    else if (rc == QV_ERR_RECV)
        QV_LOG_MSG("timeout : %d, time_out : %d", t, t);
    if (rc == QV_ERR_CANCELLED) QV_LOG_MSG("task has been cancel!");
    if (rc != 0) return rc;
    const qvsock::Waits w = qvio::waits(deadline, r->file_task);
    msg_hdr h{};
    qvsock::Io io = in.read_exact(&h, sizeof h, w);
    const uint32_t len = h.msg_len;
    if (io == qvsock::Io::Ok && (len == 0 || len > QV_MSG_MAX_LEN)) {
        QV_LOG_ERROR("reply header frame of %u bytes refused", len);
        return QV_ERR_RECV;
    }
    const char *block = nullptr;
    std::unique_ptr<char, decltype(&std::free)> owned(nullptr, &std::free);
    if (io == qvsock::Io::Ok) {
        if (in.fits(len)) {
            io = in.take_view(len, &block, w);
        } else {
            owned.reset(static_cast<char *>(std::malloc(len)));
            if (!owned) return QV_ERR_RECV;
            io = in.read_exact(owned.get(), len, w);
            block = owned.get();
        }
    }
    if (io == qvsock::Io::Cancelled) {
        QV_LOG_MSG("task has been cancel!");
        return QV_ERR_CANCELLED;
    }
    if (io != qvsock::Io::Ok) {
        QV_LOG_ROAD(is_file_transfer(r->file_task), "QV recv failed with %d, errno = %d",
                    static_cast<int>(io), errno);
        return QV_ERR_RECV;
    }
    rc = qvhttp_resp_parse_headers_n(r->resp, block, len);
    if (rc != 0 || r->resp->status_code == 0) {
        QV_LOG_ERROR("reply header block unreadable");
        return QV_ERR_NOT_BUILT;
    }
    return 0;
}

// Header block and body. *consumed tells whether exactly the reply was read off the connection.
int read_reply(qvhttp_request *r, qvsock::Reader &in, int32_t t, bool *consumed) {
    *consumed = false;
    int rc = read_reply_head(r, in, t);
    if (rc != 0) return rc;
    qvhttp_resp *resp = r->resp;
    const char *cl = qvhttp_hdr_get(resp->headers, "Content-Length");
    const char *te = qvhttp_hdr_get(resp->headers, "Transfer-Encoding");
    int64_t length = -1;
    if (cl) {
        length = parse_length(cl);
        if (length < 0) {
            QV_LOG_ERROR("bad Content-Length \"%s\"", cl);
            return QV_ERR_NET;
        }
        resp->content_length = length;
    }
    if (te) {
        if (strcasecmp(te, "chunked") != 0) return 0;  // body of unknown extent: left unread
        rc = read_chunk(resp, in, r->file_task);
        *consumed = rc == 0;
        return rc;
    }
    if (!cl) return 0;  // neither header: empty body, extent unknown
    char *body = static_cast<char *>(std::calloc(static_cast<size_t>(length) + 1, 1));
    if (!body) return QV_ERR_NET;
    size_t got = 0;
    rc = qvio::read_exact(in, body, static_cast<size_t>(length), qvio::now_ms() + t, r->file_task, &got);
    if (rc != 0) {
        std::free(body);
        if (rc == QV_ERR_CANCELLED) {
            QV_LOG_DEBUG("reply cancelled, per_bytes=%d", static_cast<int>(got));  // the caller's stop
            return rc;
        }
        QV_LOG_ERROR("net error, per_bytes=%d", static_cast<int>(got));
        return QV_ERR_NET;
    }
    std::free(resp->body);
    resp->body = body;
    resp->body_len = static_cast<int32_t>(length);
    *consumed = true;
    return 0;
}

}  // namespace qvio

using qvio::read_reply;
using qvio::read_reply_head;
using qvio::send_request;

int qvhttp_connect_process(qvhttp_request *r) {
    if (!r || !r->req || !r->resp || !r->file_task) return QV_ERR_ARG;
    client_file_task *task = r->file_task;
    const int32_t t = qvhttp_request_timeout(r);
    int rc = 0;
    bool consumed = false;
    if (task->fd < 0) {
        if (!r->uri || !r->uri->host) {
            rc = QV_ERR_ARG;
        } else {
            task->fd = QV_InetClientTimeOutInit(AF_INET, r->uri->port, SOCK_STREAM, r->uri->host, t);
            if (task->fd < 0) rc = QV_ERR_NET;  // the connect said why
        }
    } else if (task->held_ret != 0) {
        // A connection that failed earlier: close it without another exchange.
        QV_SockClose(task->fd);
        task->fd = -1;
        return 0;
    }
    const qvio::ThreadRecvBuf rbuf;
    qvsock::Reader in(task->fd, rbuf.get());
    if (rc == 0) rc = send_request(r, task->fd, t);
    if (rc == 0) rc = read_reply(r, in, t, &consumed);
    // A kept socket must be clean for the pool; one whose reply extent was unknown cannot be kept, nor one
    // with bytes read past its reply (the read-ahead is the thread's, not the socket's).
    if (rc == 0 && task->keep_alive && (!consumed || in.pending() != 0)) rc = QV_ERR_NET;
    if (rc != 0 || !task->keep_alive) {
        if (task->fd >= 0) QV_SockClose(task->fd);
        task->fd = -1;
    }
    return rc;
}

int qvhttp_open(qvhttp_request *r) {
    if (!r || !r->req || !r->resp || !r->uri || !r->uri->host) return QV_ERR_ARG;
    const int32_t t = qvhttp_request_timeout(r);
    int fd = QV_InetClientTimeOutInit(AF_INET, r->uri->port, SOCK_STREAM, r->uri->host, t);
    if (fd < 0) return QV_ERR_NET;  // the connect said why
    r->sock = fd;
    // No read-ahead: the stream's bytes after the header block are the reader's, off the socket.
    qvsock::Reader in(fd, nullptr);
    int rc = send_request(r, fd, t);
    if (rc == 0) rc = read_reply_head(r, in, t);
    if (rc != 0) {
        qvhttp_sock_close(r);
        return rc;
    }
    qvhttp_resp *resp = r->resp;
    // Only a reply marked as file data opens the stream; anything else (a JSON error envelope, which carries
    // no Content-Type, or another type) would otherwise reach the reader as the file's bytes.
    const char *ct = qvhttp_hdr_get(resp->headers, "Content-Type");
    if (ct == nullptr || strcasecmp(ct, "text/plain") != 0) {
        QV_LOG_ERROR("open stream reply of type \"%s\" carries no file data", ct ? ct : "");
        qvhttp_sock_close(r);
        return QV_ERR_DL_NO_TYPE;
    }
    if (const char *range = qvhttp_hdr_get(resp->headers, "Content-Range")) {
        resp->content_length = qvhttp_stream_range_length(range);
    } else if (const char *cl = qvhttp_hdr_get(resp->headers, "Content-Length")) {
        int64_t n = std::strtoll(cl, nullptr, 10);
        resp->content_length = n > 0 ? n : 0;
    }
    return 0;
}

ssize_t qvhttp_sock_read(qvhttp_request *r, void *buf, size_t size) {
    if (!r || r->sock <= 0 || !buf) return QV_ERR_ARG;
    const int32_t t = qvhttp_request_timeout(r);
    if (qvio::wait_readable(r->sock, qvio::now_ms() + t, r->file_task) != 0) return QV_ERR_FAILED;
    for (;;) {
        ssize_t n = ::recv(r->sock, buf, size, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

ssize_t qvhttp_sock_write(qvhttp_request *r, const void *data, size_t len) {
    if (!r || r->sock <= 0 || !data) return QV_ERR_ARG;
    for (;;) {
        ssize_t n = ::send(r->sock, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

int qvhttp_sock_close(qvhttp_request *r) {
    if (!r) return 0;
    if (r->sock > 0) QV_SockClose(r->sock);
    r->sock = -1;  // never close a number the system may have handed out again
    return 0;
}
