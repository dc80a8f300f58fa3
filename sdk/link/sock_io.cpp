/*
 * Moves bytes and length-prefixed frames over descriptors under a deadline and cancel flags. Reads
 * and writes normally try the call first, go to wait_for when it would block, and then retry; in
 * the descriptor's own mode, reads wait first instead. Reader puts a receive buffer in front of
 * the same calls and serves buffered bytes before it touches the descriptor. The cancel flag and
 * its wake descriptor belong to the calling thread, while the exchange watch is shared by the
 * whole process.
 */
#include "link/sock_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/qv_errors.h"
#include "link/msg.h"

namespace qvsock {

// Steady time, so changing the wall clock neither stretches nor cuts a deadline. Values are
// comparable only with other results of this function.
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// Borrowed, not owned: the flag must outlive the time it is installed on this thread.
thread_local const std::atomic<int32_t> *t_cancel = nullptr;
thread_local int t_cancel_wake = -1;

bool is_cancelled(const Waits &w) {
    return (w.cancel != nullptr && w.cancel->load() != 0) || (t_cancel != nullptr && t_cancel->load() != 0);
}

bool would_block(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

// A hang-up or socket error also counts as Ok, so that the following read or write reports what
// really happened.
Io ready_or_failed(const pollfd &p) {
    return (p.revents & POLLNVAL) ? Io::Failed : Io::Ok;
}

// Writes every byte of the vector, advancing it in place. Sockets get MSG_NOSIGNAL (a peer that hung up is
// Closed, never a signal); other descriptors go through writev().
Io write_vector(int fd, iovec *iov, int count, const Waits &w, size_t *sent) {
    size_t done = 0;
    Io rc = Io::Ok;
    // MSG_DONTWAIT makes this one call non-blocking without changing the descriptor's own flags.
    const int flags = MSG_NOSIGNAL | (w.fd_mode ? 0 : MSG_DONTWAIT);
    while (count > 0) {
        // Empty entries are skipped because a send of nothing returns 0, which is treated as a
        // failure below. A frame with an empty payload has such an entry.
        if (iov->iov_len == 0) {
            ++iov;
            --count;
            continue;
        }
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = static_cast<size_t>(count);
        ssize_t r = ::sendmsg(fd, &m, flags);
        if (r < 0 && errno == ENOTSOCK) r = ::writev(fd, iov, count);
        if (r > 0) {
            done += static_cast<size_t>(r);
            auto left = static_cast<size_t>(r);
            // Steps over what was sent. With entries of 4 and 10 bytes and 7 sent, the first is
            // finished, 3 remain, and the second now starts 3 bytes later with 7 to go.
            while (count > 0 && left >= iov->iov_len) {
                left -= iov->iov_len;
                ++iov;
                --count;
            }
            if (count > 0) {
                iov->iov_base = static_cast<char *>(iov->iov_base) + left;
                iov->iov_len -= left;
            }
            continue;
        }
        if (r == 0) {
            rc = Io::Failed;
            break;
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (would_block(err) && !w.never) {
            rc = wait_for(fd, POLLOUT, w);
            if (rc == Io::Ok) continue;
            break;
        }
        rc = err == EPIPE ? Io::Closed : Io::Failed;
        errno = err;
        break;
    }
    // Reported on failure too, so the caller can tell a partial write from none.
    if (sent) *sent = done;
    return rc;
}

}  // namespace

// Returns the previous flag so that a nested user can put it back afterwards.
const std::atomic<int32_t> *set_thread_cancel(const std::atomic<int32_t> *flag) {
    const std::atomic<int32_t> *prev = t_cancel;
    t_cancel = flag;
    return prev;
}

bool thread_cancelled() {
    return t_cancel != nullptr && t_cancel->load() != 0;
}

int set_thread_cancel_wake(int fd) {
    const int prev = t_cancel_wake;
    t_cancel_wake = fd;
    return prev;
}

Io wait_for(int fd, short events, const Waits &w) {
    if (fd < 0 || w.never) return Io::Failed;
    // A non-zero each_wait_ms starts a new limit on each call, so a transfer that keeps
    // progressing may run longer in total. Otherwise deadline_ms is one fixed moment shared by all
    // the waits.
    const int64_t deadline = w.each_wait_ms ? now_ms() + w.each_wait_ms : w.deadline_ms;
    // The only flag is the thread's, and it comes with its wake descriptor: sleep on that, no slices.
    bool woken_by_fd =
        t_cancel_wake >= 0 && t_cancel != nullptr && (w.cancel == nullptr || w.cancel == t_cancel);
    for (;;) {
        if (is_cancelled(w)) return Io::Cancelled;
        int timeout = -1;
        if (deadline != kNever) {
            const int64_t left = deadline - now_ms();
            // Even after the deadline the descriptor gets one poll with no delay, so data that is
            // already there wins over TimedOut.
            if (left <= 0) {
                pollfd p{fd, events, 0};
                return ::poll(&p, 1, 0) > 0 ? ready_or_failed(p) : Io::TimedOut;
            }
            timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        // Without a usable wake descriptor nothing interrupts poll when a flag changes, so the
        // sleep is cut into slices and the flags are checked between them.
        if ((w.cancel != nullptr || t_cancel != nullptr) && !woken_by_fd &&
            (timeout < 0 || timeout > kSliceMs))
            timeout = kSliceMs;
        pollfd p[2] = {{fd, events, 0}, {t_cancel_wake, POLLIN, 0}};
        const int r = ::poll(p, woken_by_fd ? 2 : 1, timeout);
        if (r < 0) {
            // The time left is computed again from the fixed deadline, so repeated signals do not
            // lengthen the wait.
            if (errno == EINTR) continue;
            return Io::Failed;
        }
        if (r > 0 && p[0].revents != 0) return ready_or_failed(p[0]);
        // Readable without the flag set: not ours to trust any more; back to looking every slice.
        if (r > 0 && !is_cancelled(w)) woken_by_fd = false;
    }
}

ssize_t read_some(int fd, void *buf, size_t n, bool fd_mode) {
    ssize_t r = ::recv(fd, buf, n, fd_mode ? 0 : MSG_DONTWAIT);
    if (r < 0 && errno == ENOTSOCK) r = ::read(fd, buf, n);
    return r;
}

ssize_t write_some(int fd, const void *buf, size_t n, bool fd_mode) {
    ssize_t r = ::send(fd, buf, n, MSG_NOSIGNAL | (fd_mode ? 0 : MSG_DONTWAIT));
    if (r < 0 && errno == ENOTSOCK) r = ::write(fd, buf, n);
    return r;
}

// Returns Ok only when all n bytes have arrived; n of 0 succeeds without touching the descriptor.
// The count in got is also set on failure: Closed with 2 of 4 bytes means that the peer stopped in
// the middle of an item.
Io read_exact(int fd, void *buf, size_t n, const Waits &w, size_t *got) {
    auto *p = static_cast<char *>(buf);
    size_t done = 0;
    Io rc = Io::Ok;
    while (done < n) {
        // In the descriptor's own mode the wait comes first, so a blocking descriptor never blocks past it.
        if (w.fd_mode && !w.never) {
            rc = wait_for(fd, POLLIN, w);
            if (rc != Io::Ok) break;
        }
        const ssize_t r = read_some(fd, p + done, n - done, w.fd_mode || w.never);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r == 0) {
            rc = Io::Closed;
            break;
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (would_block(err) && !w.fd_mode && !w.never) {
            rc = wait_for(fd, POLLIN, w);
            if (rc == Io::Ok) continue;
            break;
        }
        rc = Io::Failed;
        errno = err;
        break;
    }
    if (got) *got = done;
    return rc;
}

Io write_all(int fd, const void *buf, size_t n, const Waits &w, size_t *sent) {
    // The cast only satisfies iovec's type: write_vector moves the pointer along but does not
    // write through it.
    iovec v{const_cast<void *>(buf), n};
    return write_vector(fd, &v, 1, w, sent);
}

namespace {
std::atomic<ExchangeWatch> g_exchange_watch{nullptr};
}  // namespace

void set_exchange_watch(ExchangeWatch watch) {
    g_exchange_watch.store(watch, std::memory_order_release);
}

Io send_frame(int fd, const void *payload, uint32_t len, const Waits &w, const void *tail, size_t tail_len) {
    // The watch runs on the sending thread, before any byte of the frame is written.
    if (ExchangeWatch watch = g_exchange_watch.load(std::memory_order_acquire)) watch();
    // The prefix counts the payload alone. With len 10 and tail_len 5 it announces 10, and the 5
    // tail bytes follow uncounted.
    msg_hdr h{len};
    iovec v[3] = {{&h, sizeof h}, {const_cast<void *>(payload), len}, {const_cast<void *>(tail), tail_len}};
    return write_vector(fd, v, tail ? 3 : 2, w, nullptr);
}

Io recv_frame_len(int fd, uint32_t *len, const Waits &w, size_t *got) {
    // On failure *len becomes 0, which could also be an empty frame, so check the result first.
    // Closed with got at 0 means that the peer ended between frames.
    msg_hdr h{};
    const Io rc = read_exact(fd, &h, sizeof h, w, got);
    *len = rc == Io::Ok ? h.msg_len : 0;
    return rc;
}

// Holds head <= tail <= cap, with the unread bytes from head up to tail.
struct RecvBuf {
    uint32_t cap;
    uint32_t head;  // first unread byte
    uint32_t tail;  // end of the bytes read
    char *data;     // cap bytes, right behind the struct in the same allocation
};

RecvBuf *recv_buf_new(uint32_t cap) {
    if (cap == 0) return nullptr;
    // One allocation holds both the struct and its bytes, so a single free releases everything.
    auto *b = static_cast<RecvBuf *>(std::malloc(sizeof(RecvBuf) + cap));
    if (!b) return nullptr;
    b->cap = cap;
    b->head = b->tail = 0;
    b->data = reinterpret_cast<char *>(b + 1);
    return b;
}

void recv_buf_free(RecvBuf *b) {
    std::free(b);
}

size_t recv_buf_pending(const RecvBuf *b) {
    return b ? b->tail - b->head : 0;
}

void recv_buf_clear(RecvBuf *b) {
    if (b) b->head = b->tail = 0;
}

Io Reader::wait(const Waits &w) {
    // Buffered bytes have already left the socket, so polling for them could wait for data that is
    // not coming.
    return pending() > 0 ? Io::Ok : wait_for(fd_, POLLIN, w);
}

bool Reader::fits(size_t n) const {
    return buf_ != nullptr && n <= buf_->cap;
}

// Ok means that at least one new byte was added. The buffer must exist, which callers check first.
Io Reader::fill(const Waits &w) {
    RecvBuf *b = buf_;
    if (b->head == b->tail) {
        b->head = b->tail = 0;
    } else if (b->tail == b->cap) {
        // Moves bytes only when there is no room behind them: with cap 100, head 60 and tail 100,
        // the 40 unread bytes go to the front and free 60.
        std::memmove(b->data, b->data + b->head, b->tail - b->head);
        b->tail -= b->head;
        b->head = 0;
    }
    if (b->tail == b->cap) return Io::Failed;  // full of unread bytes: no caller asks for more than fits
    // The last read emptied the socket: wait first, a read now would most likely find nothing.
    bool wait_first = drained_ && !w.never;
    for (;;) {
        if ((w.fd_mode || wait_first) && !w.never) {
            wait_first = false;
            const Io rc = wait_for(fd_, POLLIN, w);
            if (rc != Io::Ok) return rc;
        }
        const size_t room = b->cap - b->tail;
        const ssize_t r = read_some(fd_, b->data + b->tail, room, w.fd_mode || w.never);
        if (r > 0) {
            b->tail += static_cast<uint32_t>(r);
            // A read that did not fill the room most likely emptied the socket, so the next fill
            // polls first and saves a read that would find nothing.
            drained_ = static_cast<size_t>(r) < room;
            return Io::Ok;
        }
        if (r == 0) return Io::Closed;
        const int err = errno;
        if (err == EINTR) continue;
        if (would_block(err) && !w.fd_mode && !w.never) {
            const Io rc = wait_for(fd_, POLLIN, w);
            if (rc != Io::Ok) return rc;
            continue;
        }
        errno = err;
        return Io::Failed;
    }
}

size_t Reader::take_buffered(size_t max, const char **view) {
    // The view points into the buffer and lasts only until the next fill or move.
    const size_t n = std::min(max, pending());
    *view = n ? buf_->data + buf_->head : nullptr;
    if (n) buf_->head += static_cast<uint32_t>(n);
    return n;
}

Io Reader::read_exact(void *dst, size_t n, const Waits &w, size_t *got) {
    auto *p = static_cast<char *>(dst);
    size_t done = 0;
    Io rc = Io::Ok;
    while (done < n) {
        const char *v = nullptr;
        const size_t k = take_buffered(n - done, &v);
        if (k) {
            std::memcpy(p + done, v, k);
            done += k;
            continue;
        }
        // A large rest goes straight to the caller: no copy through the buffer.
        if (!buf_ || n - done >= buf_->cap / 2) {
            // The buffer is empty here, so reading past it keeps the byte order. With cap 100, a
            // rest of 50 or more takes this path. The direct read says nothing about what the
            // socket still holds, so the hint is cleared.
            drained_ = false;
            size_t direct = 0;
            rc = qvsock::read_exact(fd_, p + done, n - done, w, &direct);
            done += direct;
            break;
        }
        rc = fill(w);
        if (rc != Io::Ok) break;
    }
    if (got) *got = done;
    return rc;
}

Io Reader::take_view(size_t n, const char **view, const Waits &w) {
    *view = nullptr;
    if (!fits(n)) return Io::Failed;
    RecvBuf *b = buf_;
    if (b->cap - b->head < n) {  // the rest would not fit behind the unread bytes: move them to the front
        // With cap 100, head 90, tail 95 and n 20, only 10 bytes lie from head to the end, so the
        // 5 unread ones move to the front.
        std::memmove(b->data, b->data + b->head, b->tail - b->head);
        b->tail -= b->head;
        b->head = 0;
    }
    // The view is taken after this loop because fill may reset the positions. On failure the bytes
    // collected so far stay unread for a later call.
    while (pending() < n) {
        const Io rc = fill(w);
        if (rc != Io::Ok) return rc;
    }
    *view = b->data + b->head;
    b->head += static_cast<uint32_t>(n);
    return Io::Ok;
}

}  // namespace qvsock

// ---- The SDK's plain waits
// ----------------------------------------------------------------------------------

int wait_socket_readable(int fd, uint32_t timeout_ms) {
    // Cancellation and a bad descriptor also come back as QV_ERR_SOCK_TIMEOUT, so callers cannot
    // tell them from a real timeout.
    return qvsock::wait_for(fd, POLLIN, qvsock::Waits::within(timeout_ms)) == qvsock::Io::Ok
               ? 0
               : QV_ERR_SOCK_TIMEOUT;
}

int wait_socket_writable(int fd, uint32_t timeout_ms) {
    return qvsock::wait_for(fd, POLLOUT, qvsock::Waits::within(timeout_ms)) == qvsock::Io::Ok
               ? 0
               : QV_ERR_SOCK_TIMEOUT;
}

int poll_socket_readable(int fd, uint32_t timeout_ms) {
    // Polls directly, without the thread's cancel flag, and gives 1 when ready, 0 when the time
    // ran out and an error code otherwise.
    if (fd < 0) return QV_ERR_ARG;
    pollfd p{fd, POLLIN, 0};
    // Capped because a larger value could turn negative as an int, which poll takes as waiting
    // forever.
    const int wait_ms = timeout_ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeout_ms);
    const int rc = ::poll(&p, 1, wait_ms);
    if (rc > 0 && (p.revents & POLLNVAL)) return QV_ERR_FAILED;
    return rc < 0 ? QV_ERR_FAILED : (rc > 0 ? 1 : 0);
}
