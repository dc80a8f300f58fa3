/*
 * Ties the socket core's waits, reads and writes to a task's cancel flag and turns their outcomes
 * into the exchanges' error codes. Deadlines are absolute times on the now_ms() clock, so several
 * calls can share one budget, as a header wait and the frame read after it do. sendfile() is
 * driven by a loop here that falls back on wait_writable when the socket is full. Two scope guards
 * keep per-thread state: the lent read-ahead buffer and the SIGPIPE mask.
 */
#include "link/qvhttp_io.h"

#include <poll.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/client_file_task.h"
#include "base/disk_wait.h"
#include "base/qv_errors.h"
#include "link/msg.h"
#include "link/sock_io.h"

namespace qvio {

int64_t now_ms() {
    return qvsock::now_ms();
}

bool cancelled(const client_file_task *task) {
    return task && task->cancel_status.load() != 0;
}

// Without a task, or with an unshared one, the flag is null and only the deadline given here
// bounds the wait. Otherwise the task's own flag is watched, so the task must outlive the result.
qvsock::Waits waits(int64_t deadline_ms, const client_file_task *task) {
    return qvsock::Waits::until(deadline_ms, task && !task->unshared ? &task->cancel_status : nullptr);
}

namespace {

using qvsock::Io;

// The exchanges' codes for a core outcome: a time-out while reading is QV_ERR_RECV, any other loss
// QV_ERR_NET.
int read_code(Io io) {
    switch (io) {
        case Io::Ok:
            return 0;
        case Io::Cancelled:
            return QV_ERR_CANCELLED;
        case Io::TimedOut:
            return QV_ERR_RECV;
        default:
            return QV_ERR_NET;
    }
}

// Unlike read_code, a time-out is not told apart from a lost connection.
int write_code(Io io) {
    if (io == Io::Ok) return 0;
    return io == Io::Cancelled ? QV_ERR_CANCELLED : QV_ERR_NET;
}

}  // namespace

int wait_readable(int fd, int64_t deadline_ms, const client_file_task *task) {
    const Io io = qvsock::wait_for(fd, POLLIN, waits(deadline_ms, task));
    if (io == Io::Ok) return 0;
    // A wait that fails outright is reported as a time-out too, where read_code would give
    // QV_ERR_NET.
    return io == Io::Cancelled ? QV_ERR_CANCELLED : QV_ERR_RECV;
}

int wait_readable(qvsock::Reader &in, int64_t deadline_ms, const client_file_task *task) {
    const Io io = in.wait(waits(deadline_ms, task));
    if (io == Io::Ok) return 0;
    return io == Io::Cancelled ? QV_ERR_CANCELLED : QV_ERR_RECV;
}

int read_exact(qvsock::Reader &in, void *buf, size_t n, int64_t deadline_ms, const client_file_task *task,
               size_t *got) {
    return read_code(in.read_exact(buf, n, waits(deadline_ms, task), got));
}

namespace {
struct KeptRecvBuf {
    qvsock::RecvBuf *b = qvsock::recv_buf_new();
    bool held = false;
    ~KeptRecvBuf() { qvsock::recv_buf_free(b); }
};
thread_local KeptRecvBuf t_recv_buf;
}  // namespace

ThreadRecvBuf::ThreadRecvBuf() {
    // A nested holder leaves buf_ null, so its destructor does not release the outer holder's
    // claim.
    if (t_recv_buf.held) return;
    t_recv_buf.held = true;
    buf_ = t_recv_buf.b;
    // Bytes left from an earlier exchange belong to another reply and must not be served to this
    // one.
    qvsock::recv_buf_clear(buf_);
}

ThreadRecvBuf::~ThreadRecvBuf() {
    if (buf_) t_recv_buf.held = false;
}

int wait_writable(int fd, int64_t deadline_ms, const client_file_task *task) {
    return write_code(qvsock::wait_for(fd, POLLOUT, waits(deadline_ms, task)));
}

int read_exact(int fd, void *buf, size_t n, int64_t deadline_ms, const client_file_task *task, size_t *got) {
    return read_code(qvsock::read_exact(fd, buf, n, waits(deadline_ms, task), got));
}

int write_all(int fd, const void *buf, size_t n, int64_t deadline_ms, const client_file_task *task) {
    return write_code(qvsock::write_all(fd, buf, n, waits(deadline_ms, task)));
}

int send_file(int fd, int src, int64_t off, size_t n, int64_t deadline_ms, const client_file_task *task) {
    // sendfile() advances o itself and leaves the file position of src alone. With n = 100 and a
    // first call that sends 60, the next asks for 40 from off + 60.
    auto o = static_cast<off_t>(off);
    size_t done = 0;
    while (done < n) {
        ssize_t r = 0;
        {
            // The socket takes no more than it has room for (it does not block); the source's read may.
            const qv::DiskWait disk(task);
            r = ::sendfile(fd, src, &o, n - done);
        }
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r == 0) return QV_ERR_LOCAL_FILE;  // the file ended early
        if (errno == EINTR) continue;
        // Only before the first byte may the caller copy instead: after a partial send it would
        // repeat bytes already on the wire.
        if ((errno == EINVAL || errno == ENOSYS) && done == 0) return 1;
        if (errno == EIO || errno == EINVAL || errno == EOVERFLOW) return QV_ERR_LOCAL_FILE;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return QV_ERR_NET;
        const int rc = wait_writable(fd, deadline_ms, task);
        if (rc != 0) return rc;
    }
    return 0;
}

SigpipeBlock::SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    // Read after blocking, so a signal cannot be delivered between the two steps. One already
    // pending was not raised in this scope and is left for its owner.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
}

SigpipeBlock::~SigpipeBlock() {
    sigset_t pending;
    if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec none{0, 0};
        // The zero time-out takes the pending signal without waiting; unblocking first would
        // deliver it.
        sigtimedwait(&pipe_, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

int send_frame(int fd, const void *buf, uint32_t len, int64_t deadline_ms, const client_file_task *task,
               const void *tail, size_t tail_len) {
    return write_code(qvsock::send_frame(fd, buf, len, waits(deadline_ms, task), tail, tail_len));
}

}  // namespace qvio
