// The one socket-I/O core of the link layer: waiting for a descriptor, exact reads, whole writes and the
// 4-byte framed message, each bounded by a deadline and an optional cancel flag. The framed-message calls
// (msg.h) and the HTTP exchanges (qvhttp_io.h) both run on it and turn its outcome into their own result
// codes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qvsock {

// Outcome of a core call.
enum class Io {
    Ok,
    Closed,    // the peer ended the stream (a read of 0), or a write found the other direction closed (EPIPE)
    Failed,    // any other failure, or a descriptor that would block when waiting is not allowed
    TimedOut,  // the deadline passed
    Cancelled,  // the cancel flag was set
};

inline constexpr int64_t kNever = INT64_MAX;
// A wait with a cancel flag sleeps at most this long before looking at the flag again (unless the thread's
// flag comes with a wake descriptor, below).
inline constexpr int kSliceMs = 50;

int64_t now_ms();  // monotonic clock

// A cancel flag for every wait of the calling thread, besides each call's own flag: a worker thread whose
// connects and opens run below calls that take no flag (the pool's open) still ends them once its flag is
// set. Null clears it. Returns the flag it replaces.
const std::atomic<int32_t> *set_thread_cancel(const std::atomic<int32_t> *flag);
// A descriptor that becomes readable when the thread's cancel flag is set (whoever sets the flag makes it
// readable, and it stays so): the thread's waits then sleep on it instead of looking at the flag every
// kSliceMs. -1 clears it. Returns the one it replaces.
int set_thread_cancel_wake(int fd);
// Whether the calling thread's cancel flag is set.
bool thread_cancelled();

// Sets the thread's cancel flag (and its wake descriptor, if any) for one scope and puts the earlier ones
// back.
class ThreadCancelScope {
  public:
    explicit ThreadCancelScope(const std::atomic<int32_t> *flag, int wake_fd = -1)
        : prev_(set_thread_cancel(flag)), prev_wake_(set_thread_cancel_wake(wake_fd)) {}
    ~ThreadCancelScope() {
        set_thread_cancel_wake(prev_wake_);
        set_thread_cancel(prev_);
    }
    ThreadCancelScope(const ThreadCancelScope &) = delete;
    ThreadCancelScope &operator=(const ThreadCancelScope &) = delete;

  private:
    const std::atomic<int32_t> *prev_;
    int prev_wake_;
};

// How the calls of one operation may wait.
struct Waits {
    int64_t deadline_ms = kNever;  // absolute, on now_ms()'s clock; kNever: without limit
    uint32_t each_wait_ms = 0;     // > 0: every single wait gets this much afresh (deadline unused)
    bool never = false;            // no waiting: reads in the descriptor's own mode (a blocking one
                                   // blocks), and one that would block is Failed
    bool fd_mode = false;          // read and write in the descriptor's own mode (a blocking one
                                   // blocks) instead of non-blocking calls that wait on EAGAIN
    const std::atomic<int32_t> *cancel = nullptr;  // non-zero: the operation ends with Cancelled

    static Waits until(int64_t deadline_ms, const std::atomic<int32_t> *cancel = nullptr) {
        Waits w;
        w.deadline_ms = deadline_ms;
        w.cancel = cancel;
        return w;
    }
    // `ms` from now; 0 means without limit.
    static Waits within(uint32_t ms) { return until(ms ? now_ms() + ms : kNever); }
};

// Waits until `events` (POLLIN / POLLOUT) are possible. An error or hang-up counts as ready: the next read or
// write reports it. At the deadline one last look is taken, so data already there is never a time-out.
Io wait_for(int fd, short events, const Waits &w);

// One read or write without waiting (MSG_DONTWAIT, or the descriptor's mode with fd_mode). Bytes moved, 0 at
// the end of the stream (reads), or -1 with errno (EAGAIN when it would block). Not a socket: read()/write().
ssize_t read_some(int fd, void *buf, size_t n, bool fd_mode = false);
ssize_t write_some(int fd, const void *buf, size_t n, bool fd_mode = false);

// Reads exactly n bytes. `*got` (may be null) receives the count read in every case.
Io read_exact(int fd, void *buf, size_t n, const Waits &w, size_t *got);
// Writes n bytes; `*sent` (may be null) receives the count written in every case.
Io write_all(int fd, const void *buf, size_t n, const Waits &w, size_t *sent = nullptr);

// Called on the sending thread at the start of every framed message (send_frame), where each exchange with
// a device begins: a command, a pooled connection's open, a transfer's request. Installed by whoever must
// know which threads make exchanges (tests check that a program's main thread never does); null: none.
using ExchangeWatch = void (*)();
void set_exchange_watch(ExchangeWatch watch);

// One framed message: the 4-byte length in host order, the payload, and (optionally) `tail` bytes right after
// it, handed to the kernel in one gathered write so that a request and its body leave together.
Io send_frame(int fd, const void *payload, uint32_t len, const Waits &w, const void *tail = nullptr,
              size_t tail_len = 0);
// The 4-byte length of the next frame. `*got` (may be null) receives how many of its bytes arrived.
Io recv_frame_len(int fd, uint32_t *len, const Waits &w, size_t *got = nullptr);

// A connection's read-ahead: what one read took off the socket beyond what its caller asked for, served to
// the next reads of the same connection, so that a small reply (length, header block, body) costs one or two
// reads instead of one per part. It belongs to its connection: bytes left in it after one reply are the
// start of the next reply on that connection, and a connection handed on with bytes it cannot account for
// must be closed.
struct RecvBuf;
inline constexpr uint32_t kReadAhead = 32 * 1024;
// Null when out of memory (a Reader without one reads exactly what it is asked for). `cap` > 0.
RecvBuf *recv_buf_new(uint32_t cap = kReadAhead);
void recv_buf_free(RecvBuf *b);             // null is fine
size_t recv_buf_pending(const RecvBuf *b);  // 0 for null
void recv_buf_clear(RecvBuf *b);

// Reads of one connection through its RecvBuf (null: none, every read takes exactly its bytes off the socket
// and nothing more). Large reads go straight to the caller's memory, past the buffer, once the buffered
// bytes are taken. Waits as read_exact: non-blocking reads that wait on EAGAIN.
class Reader {
  public:
    Reader(int fd, RecvBuf *buf) : fd_(fd), buf_(buf) {}
    int fd() const { return fd_; }
    size_t pending() const { return recv_buf_pending(buf_); }
    // Ok at once when bytes are buffered; otherwise as wait_for(POLLIN).
    Io wait(const Waits &w);
    // Exactly n bytes into dst; `*got` (may be null) receives the count delivered in every case.
    Io read_exact(void *dst, size_t n, const Waits &w, size_t *got = nullptr);
    // n bytes in a row inside the buffer, taken: `*view` stays valid until the next call. Failed when there
    // is no buffer or n exceeds it (the caller then reads with read_exact).
    Io take_view(size_t n, const char **view, const Waits &w);
    // Up to `max` bytes already buffered, taken without reading the socket: the count, `*view` valid until
    // the next call.
    size_t take_buffered(size_t max, const char **view);
    // Whether n bytes fit the buffer in a row (take_view can serve them).
    bool fits(size_t n) const;
    // One read of what the socket has into the buffer, waiting while nothing is there. Failed without one.
    Io read_more(const Waits &w) { return buf_ ? fill(w) : Io::Failed; }
    // Nothing buffered is unread, and the last read of this Reader went into the buffer and took less than
    // the room it offered: the socket had nothing more at that moment (as a look at it would have told).
    bool drained() const { return drained_ && pending() == 0; }

  private:
    Io fill(const Waits &w);  // one read of what the socket has (waiting while nothing is there)
    int fd_;
    RecvBuf *buf_;
    bool drained_ = false;
};

}  // namespace qvsock
