// A connected pair of local stream sockets for the link's tests: `a` is read by the code under test, `b` is
// the peer's end (closed early by a test that cuts the peer: set it to -1 then).
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/qv_errors.h"
#include "link/connect_pool.h"

namespace linktest {

struct SocketPair {
    int a = -1, b = -1;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a = fds[0];
        b = fds[1];
    }
    ~SocketPair() {
        ::close(a);
        if (b >= 0) ::close(b);
    }
    SocketPair(const SocketPair &) = delete;
    SocketPair &operator=(const SocketPair &) = delete;
    void send(const std::string &s) const {
        ASSERT_EQ(::write(b, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
};

// The pool's connections as socket pairs (install `pair_ops` with qv_connect_pool_set_ops): the device's end
// of the latest one is kept in `device_end` for the test, which closes it at its end (close_device_end).
// Every open is counted, and runs `during_open` first when it is set.
struct PairPool {
    static inline int device_end = -1;
    static inline int opens = 0;
    static inline std::function<void()> during_open;

    static int open(const char *, int, int, int *fd) {
        ++opens;
        if (during_open) during_open();
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return QV_ERR_NET;
        *fd = sv[0];
        if (device_end >= 0) ::close(device_end);
        device_end = sv[1];
        return 0;
    }
    static int close(int *fd, int) {
        ::close(*fd);
        *fd = -1;
        return 0;
    }
    static void close_device_end() {
        if (device_end >= 0) ::close(device_end);
        device_end = -1;
    }
};
inline constexpr qv_pool_conn_ops pair_ops{PairPool::open, PairPool::close};

}  // namespace linktest
