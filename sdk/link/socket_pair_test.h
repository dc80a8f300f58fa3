// A connected pair of local stream sockets for the link's tests: `a` is read by the code under test, `b` is
// the peer's end (closed early by a test that cuts the peer: set it to -1 then).
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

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

}  // namespace linktest
