/*
 * Checks the socket set-up, waiting, framing and hex-dump calls over real loopback sockets. Plain
 * socket calls often play the peer, so a test can fix the exact wire bytes, split a frame, fall
 * silent or close at a chosen point. Small owner structs open the descriptors and close them at
 * the end of each scope, while buffers handed out by the receive calls are freed by the test
 * itself. Timed checks pair a lower bound a little under the budget with a loose upper bound, so
 * that a busy machine still passes.
 */
#include "link/msg.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/qv_errors.h"
#include "base/qv_log.h"

namespace {
using Clock = std::chrono::steady_clock;

// Cuts the elapsed time down to whole milliseconds, so 49.9 ms counts as 49; the lower bounds in
// the tests, such as 45 for a 50 ms wait, leave room for that.
long elapsed_ms(Clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// A listening TCP socket on 127.0.0.2 with an ephemeral port.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    // The checks here are EXPECT_ because the fatal ASSERT_ forms return from the function, which
    // a constructor does not allow.
    explicit Listener(int backlog = 16) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.2");
        // The port is still 0 at this point, which makes the kernel choose a free one; getsockname
        // below reads the choice back.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, backlog), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        // Kept in host byte order, the form the set-up calls take; they convert it themselves.
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

// A connected pair over loopback: `client` from the SDK's time-out connect, `server` accepted.
struct TcpPair {
    // Declared first, so it is listening before the constructor body connects and is closed only
    // after both ends are.
    Listener l;
    int client = -1;
    int server = -1;
    TcpPair() {
        client = QV_InetClientTimeOutInit(AF_INET, l.port, SOCK_STREAM, "127.0.0.2", 2000);
        // One thread can do both steps: the kernel completes the connect as soon as the connection
        // is queued on the listener. The accepted end stays blocking, unlike `client`.
        server = ::accept(l.fd, nullptr, nullptr);
    }
    ~TcpPair() {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
    void close_server() {
        ::close(server);
        // Marks the end as closed so that the destructor does not close the same number again,
        // which might belong to another descriptor by then.
        server = -1;
    }
};

// Sends raw bytes without adding a header, going on after short writes. It needs a blocking
// descriptor, since a full buffer on a non-blocking one would fail the assertion. A failed
// assertion leaves only this helper, not the calling test.
void write_all(int fd, const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    while (n) {
        ssize_t w = ::send(fd, b, n, MSG_NOSIGNAL);
        ASSERT_GT(w, 0);
        b += w;
        n -= static_cast<size_t>(w);
    }
}

std::string read_n(int fd, size_t n) {
    std::string s(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, s.data() + got, n - got);
        // End of stream and errors both end the loop; the caller then gets a shorter string, which
        // shows up as a mismatch in its comparison.
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    s.resize(got);
    return s;
}

// Copies the value in host byte order, as the frame header has it. On a little-endian machine 5
// becomes 05 00 00 00, which the literal headers in these tests also assume.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

class MsgTest : public ::testing::Test {
  protected:
    // The log switch is global, so it is turned on again after each test; the failures provoked
    // here would otherwise fill the log.
    void SetUp() override { qv::set_log_enabled(false); }
    void TearDown() override { qv::set_log_enabled(true); }
};

// Each direction is checked against fixed bytes through a plain socket, so that a mistake shared
// by the sender and the receiver cannot cancel itself out.
TEST_F(MsgTest, FrameBytesOnTheWireAndBack) {
    // The wire texts are built with explicit lengths because conversion from a plain literal would
    // stop at the first zero byte.
    struct Case {
        std::string payload;
        std::string wire;
    } cases[] = {
        {"", std::string("\0\0\0\0", 4)},
        {"hello", std::string("\x05\0\0\0hello", 9)},
    };
    for (const auto &c : cases) {
        TcpPair p;
        ASSERT_EQ(QV_MsgSend(p.client, c.payload.data(), static_cast<uint32_t>(c.payload.size())), 0);
        EXPECT_EQ(read_n(p.server, c.wire.size()), c.wire);

        write_all(p.server, c.wire.data(), c.wire.size());
        // Starts as a non-null junk value, so the null expected for an empty payload has to come
        // from the call.
        char *out = reinterpret_cast<char *>(1);
        uint32_t t = 2000;
        ASSERT_EQ(QV_MsgReceive(p.client, &out, &t), static_cast<int>(c.payload.size()));
        if (c.payload.empty()) {
            EXPECT_EQ(out, nullptr);
        } else {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(std::memcmp(out, c.payload.data(), c.payload.size()), 0);
            EXPECT_EQ(out[c.payload.size()], '\0');
        }
        // For the empty payload this is free(nullptr), which does nothing.
        std::free(out);
    }
}

TEST_F(MsgTest, LengthSplitOverSeveralWritesIsAssembled) {
    TcpPair p;
    const std::string payload = "POST / HTTP/1.1\r\n\r\n";
    const std::string frame = le32(static_cast<uint32_t>(payload.size())) + payload;
    std::thread writer([&] {
        // 1 + 2 + 1 header bytes, then the payload in two pieces, with pauses so each arrives on its own.
        size_t cuts[] = {1, 3, 4, 10, frame.size()};
        size_t from = 0;
        for (size_t to : cuts) {
            // The cuts are end offsets: the 23-byte frame (4 + 19) leaves in pieces of 1, 2, 1, 6
            // and 13 bytes.
            write_all(p.server, frame.data() + from, to - from);
            from = to;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    char *out = nullptr;
    uint32_t t = 2000;
    int rc = QV_MsgReceive(p.client, &out, &t);
    // Joined before any fatal assertion, since returning with a joinable thread would terminate
    // the program.
    writer.join();
    ASSERT_EQ(rc, static_cast<int>(payload.size()));
    EXPECT_EQ(std::string(out), payload);
    std::free(out);
}

// The codes depend on where the stream stops: a close on a frame boundary is QV_ERR_SOCK_CLOSED, a
// close inside the header or payload is QV_ERR_SOCK_IO, and silence in either part is a time-out.
// In each case the out pointer must end up null.
TEST_F(MsgTest, ReceiveFailureCodes) {
    struct Case {
        const char *what;
        std::string sent;  // bytes from the peer before it closes (or goes silent)
        bool close_after;
        int expected;
    } cases[] = {
        {"closed before anything", "", true, QV_ERR_SOCK_CLOSED},
        {"closed after 2 header bytes", std::string("\x05\0", 2), true, QV_ERR_SOCK_IO},
        {"closed inside the payload", std::string("\x05\0\0\0he", 6), true, QV_ERR_SOCK_IO},
        {"length 0xA00001", le32(0xA00001) + "xyz", false, QV_ERR_SOCK_ALLOC},
        {"silent after the header", le32(5), false, QV_ERR_SOCK_TIMEOUT},
        {"silent inside the header", std::string("\x05\0", 2), false, QV_ERR_SOCK_TIMEOUT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TcpPair p;
        if (!c.sent.empty()) write_all(p.server, c.sent.data(), c.sent.size());
        // Bytes sent before the close are still delivered, so the receiver reads them first and
        // meets the end of the stream after them.
        if (c.close_after) p.close_server();
        char *out = reinterpret_cast<char *>(1);
        uint32_t t = 50;
        auto t0 = Clock::now();
        EXPECT_EQ(QV_MsgReceive(p.client, &out, &t), c.expected);
        EXPECT_EQ(out, nullptr);
        if (c.expected == QV_ERR_SOCK_TIMEOUT) {
            EXPECT_GE(elapsed_ms(t0), 40);
            EXPECT_LT(elapsed_ms(t0), 3000);
        }
        if (c.expected == QV_ERR_SOCK_ALLOC) {
            // Only the 4 header bytes were consumed.
            EXPECT_EQ(read_n(p.client, 3), "xyz");
        }
    }
}

// Tests the upper edge of the accepted range, 0xA00000 or 10485760 bytes; the failure table above
// covers the value one higher.
TEST_F(MsgTest, LargestAcceptedLengthIsRead) {
    TcpPair p;
    std::string payload(QV_MSG_MAX_LEN, 'a');
    // A distinct last byte shows that the tail arrived and not just the right count.
    payload.back() = 'z';
    // A frame this large does not fit in the socket buffers, so the blocking write needs its own
    // thread while this one drains the connection.
    std::thread writer([&] { ASSERT_EQ(QV_MsgSend(p.server, payload.data(), QV_MSG_MAX_LEN), 0); });
    char *out = nullptr;
    uint32_t t = 5000;
    int rc = QV_MsgReceive(p.client, &out, &t);
    writer.join();
    ASSERT_EQ(rc, static_cast<int>(QV_MSG_MAX_LEN));
    EXPECT_EQ(out[QV_MSG_MAX_LEN - 1], 'z');
    EXPECT_EQ(out[QV_MSG_MAX_LEN], '\0');
    std::free(out);
}

TEST_F(MsgTest, NullBuffersAndNonBlockingReadWithoutWait) {
    TcpPair p;
    EXPECT_EQ(QV_MsgSend(p.client, nullptr, 3), QV_ERR_SOCK_NULLBUF);
    EXPECT_EQ(QV_FileSend(p.client, nullptr, 3), QV_ERR_SOCK_NULLBUF);
    EXPECT_EQ(QV_MsgSend_Try(p.client, nullptr, 3), QV_ERR_SOCK_NULLBUF);
    uint32_t t = 50;
    EXPECT_EQ(QV_MsgReceive(p.client, nullptr, &t), QV_ERR_SOCK_NULLBUF);
    // A TCP descriptor is enough for this UDP call, because only the refusal of the null out
    // pointer is checked.
    EXPECT_EQ(QV_UdpReceive(p.client, nullptr, &t, nullptr), QV_ERR_SOCK_NULLBUF);
    // The time-out connect leaves the descriptor non-blocking: with no wait the empty read is an io failure.
    ASSERT_TRUE(::fcntl(p.client, F_GETFL) & O_NONBLOCK);
    char *out = nullptr;
    // Without a wait, the read meets an empty socket and gets EAGAIN, which is reported as an I/O
    // failure and not as a time-out.
    EXPECT_EQ(QV_MsgReceive(p.client, &out, nullptr), QV_ERR_SOCK_IO);
}

TEST_F(MsgTest, WriteToClosedDirectionIsPeerClosedWithoutSignal) {
    TcpPair p;
    // Shutting down the local write side makes the next send fail with EPIPE at once. Closing the
    // peer instead would depend on timing, as a first write could still succeed.
    ASSERT_EQ(::shutdown(p.client, SHUT_WR), 0);
    // Without MSG_NOSIGNAL this would raise SIGPIPE and end the test program.
    EXPECT_EQ(QV_MsgSend(p.client, "x", 1), QV_ERR_SOCK_CLOSED);
    EXPECT_EQ(QV_MsgSend_Try(p.client, "x", 1), QV_ERR_SOCK_CLOSED);
}

TEST_F(MsgTest, LargeFrameOnNonBlockingSocketGoesOutWhole) {
    TcpPair p;
    const uint32_t n = 4u << 20;  // far beyond the socket buffers
    std::string payload(n, 'q');
    // Marks the start of each 4096-byte block with a letter that moves on from block to block ('a'
    // at 0, 'b' at 4096, 'a' again after 26 blocks), so a lost or shifted block fails the
    // comparison.
    for (uint32_t i = 0; i < n; i += 4096) payload[i] = static_cast<char>('a' + (i / 4096) % 26);
    char *out = nullptr;
    int rc = 0;
    std::thread reader([&] {
        uint32_t t = 5000;
        rc = QV_MsgReceive(p.server, &out, &t);
    });
    // The sender is the non-blocking end, so it runs out of buffer room and has to wait repeatedly
    // while the reader thread drains the other end.
    EXPECT_EQ(QV_MsgSend(p.client, payload.data(), n), 0);
    // Gives the payload length where QV_MsgSend gives 0. The reader thread takes one frame only,
    // so this one stays queued and shows later that the first receive stopped exactly at its
    // frame's end.
    EXPECT_EQ(QV_FileSend(p.client, "tail", 4), 4);
    reader.join();
    ASSERT_EQ(rc, static_cast<int>(n));
    EXPECT_EQ(std::memcmp(out, payload.data(), n), 0);
    std::free(out);
    uint32_t t = 2000;
    EXPECT_EQ(QV_MsgReceive(p.server, &out, &t), 4);
    EXPECT_STREQ(out, "tail");
    std::free(out);
}

TEST_F(MsgTest, WriteToPeerThatNeverReadsTimesOut) {
    TcpPair p;
    // Small buffers on both ends fill early, so 8 MiB cannot disappear into the kernel and the
    // writer is bound to wait.
    int small = 4096;
    ::setsockopt(p.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(p.server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string payload(8u << 20, 'x');
    auto t0 = Clock::now();
    // The 100 ms cover the whole frame, including the part that goes out before the buffers fill.
    EXPECT_EQ(QV_MsgSendTimeout(p.client, payload.data(), static_cast<uint32_t>(payload.size()), 100),
              QV_ERR_SOCK_TIMEOUT);
    EXPECT_GE(elapsed_ms(t0), 90);
    EXPECT_LT(elapsed_ms(t0), 5000);
}

TEST_F(MsgTest, WaitsInMilliseconds) {
    TcpPair p;
    auto t0 = Clock::now();
    EXPECT_EQ(wait_socket_readable(p.client, 50), QV_ERR_SOCK_TIMEOUT);
    EXPECT_GE(elapsed_ms(t0), 45);
    EXPECT_LT(elapsed_ms(t0), 3000);
    // With nothing to read, the single check answers 0, where the wait above answers with the
    // time-out code.
    EXPECT_EQ(poll_socket_readable(p.client, 0), 0);
    EXPECT_EQ(wait_socket_writable(p.client, 50), 0);

    // 0 means without limit: returns once data arrives, and not before (the writer marks the moment it
    // writes, however late a loaded machine runs it).
    std::atomic<bool> written{false};
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        // Must come before the write; in the other order the waiting thread could wake up and
        // still read false.
        written = true;
        write_all(p.server, "!", 1);
    });
    EXPECT_EQ(wait_socket_readable(p.client, 0), 0);
    EXPECT_TRUE(written.load());
    later.join();
    // The wait does not consume the byte and nothing here reads it, so this check and the next
    // still find the socket readable.
    EXPECT_EQ(poll_socket_readable(p.client, 0), 1);
    EXPECT_EQ(wait_socket_readable(p.client, 50), 0);

    // No descriptor: fails at once instead of waiting.
    t0 = Clock::now();
    EXPECT_EQ(wait_socket_readable(-1, 0), QV_ERR_SOCK_TIMEOUT);
    EXPECT_EQ(wait_socket_writable(-1, 0), QV_ERR_SOCK_TIMEOUT);
    EXPECT_EQ(poll_socket_readable(-1, 0), -1);
    EXPECT_LT(elapsed_ms(t0), 1000);
}

// An fd_set has room for descriptors 0 to 1023 only, so a wait built on select could not handle
// number 1500, while poll can.
TEST_F(MsgTest, DescriptorAbove1024CanBeWaitedOn) {
    struct rlimit rl {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
    const rlim_t want = 1600;
    // Descriptor numbers must be below the soft limit, so 1600 makes room for 1500. A process may
    // raise its soft limit up to the hard one without privileges; when the hard limit is lower,
    // the test is skipped.
    if (rl.rlim_cur < want) {
        if (rl.rlim_max < want) GTEST_SKIP() << "descriptor limit too low";
        struct rlimit raised = rl;
        raised.rlim_cur = want;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    TcpPair p;
    // The duplicate shares the file status flags with p.client, so it is non-blocking too.
    int high = ::dup2(p.client, 1500);
    ASSERT_EQ(high, 1500);
    EXPECT_EQ(wait_socket_readable(high, 30), QV_ERR_SOCK_TIMEOUT);
    ASSERT_EQ(QV_MsgSend(p.server, "abc", 3), 0);
    char *out = nullptr;
    uint32_t t = 2000;
    EXPECT_EQ(QV_MsgReceive(high, &out, &t), 3);
    EXPECT_STREQ(out, "abc");
    std::free(out);
    ::close(high);
    ::setrlimit(RLIMIT_NOFILE, &rl);
}

TEST_F(MsgTest, TimeOutConnectRefusalsAndBadAddresses) {
    uint16_t closed_port;
    {
        Listener gone;  // a port that was just in use and now refuses
        closed_port = gone.port;
    }
    // dup returns the lowest free number, so getting the same number again after the failed
    // connects shows that none of them kept a descriptor. Descriptor 0 has to be open for this.
    int probe = ::dup(0);
    ::close(probe);
    EXPECT_EQ(QV_InetClientTimeOutInit(AF_INET, closed_port, SOCK_STREAM, "127.0.0.2", 1000), -1);
    EXPECT_EQ(QV_InetClientInit(AF_INET, closed_port, SOCK_STREAM, "127.0.0.2"), -1);
    // "127.0.0" is the subtle one: inet_addr accepts such three-part texts, so its refusal calls
    // for a strict four-part parse. The others are no number at all, a part above 255 and an empty
    // text.
    for (const char *bad : {"not-an-ip", "127.0.0", "300.1.1.1", ""}) {
        EXPECT_EQ(QV_InetClientTimeOutInit(AF_INET, 13111, SOCK_STREAM, bad, 100), -1) << bad;
        EXPECT_EQ(QV_InetClientInit(AF_INET, 13111, SOCK_STREAM, bad), -1) << bad;
    }
    EXPECT_EQ(QV_InetClientTimeOutInit(AF_INET, 13111, SOCK_STREAM, nullptr, 100), -1);
    EXPECT_EQ(QV_InetClientInit(AF_INET, 13111, SOCK_STREAM, nullptr), -1);
    // No descriptor was left open by the failures.
    int next = ::dup(0);
    EXPECT_EQ(next, probe);
    ::close(next);

    Listener l;
    int fd = QV_InetClientInit(AF_INET, l.port, SOCK_STREAM, "127.0.0.2");
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    // Close-on-exec keeps the connection from leaking into programs started by the process.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(set_non_blocking_mode(fd), 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(set_blocking_mode(fd), 0);
    EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(set_socket_keepalive(fd), 0);
    EXPECT_EQ(QV_SockClose(fd), 0);
}

// A full accept queue drops further SYNs, so the connect never completes and the budget has to end it.
TEST_F(MsgTest, TimeOutConnectToUnansweringListenerEnds) {
    // Even with a backlog of 0, Linux queues a connection or so. Nothing here accepts, so the
    // first connects may succeed until the queue is full.
    Listener l(0);
    std::vector<int> fillers;
    int fd = -1;
    for (int i = 0; i < 8 && fd < 0; ++i) {
        auto t0 = Clock::now();
        fd = QV_InetClientTimeOutInit(AF_INET, l.port, SOCK_STREAM, "127.0.0.2", 150);
        if (fd >= 0) {
            // Held open to keep its place in the queue taken; `fd` then goes back to -1 because
            // the loop runs only while it is negative.
            fillers.push_back(fd);
            fd = -1;
            continue;
        }
        // A failure well before the 150 ms budget would be a refusal and not the time-out meant
        // here.
        EXPECT_GE(elapsed_ms(t0), 100);
        EXPECT_LT(elapsed_ms(t0), 5000);
        break;
    }
    // Eight fillers mean that all eight attempts connected and the time-out was never reached.
    EXPECT_LT(fillers.size(), 8u) << "listener never filled up";
    for (int f : fillers) ::close(f);
}

TEST_F(MsgTest, CloseCalls) {
    EXPECT_EQ(QV_SockClose(-1), 0);
    // A result of 0 does not show whether the descriptor was closed, so the next line asks the
    // kernel.
    EXPECT_EQ(QV_UdpClose(0), 0);
    EXPECT_NE(::fcntl(0, F_GETFD), -1);  // descriptor 0 left open
}

TEST_F(MsgTest, AcceptWithAddressAndWithoutBuffer) {
    Listener l;
    int c1 = QV_InetClientInit(AF_INET, l.port, SOCK_STREAM, "127.0.0.2");
    char ip[16] = {0};
    int s1 = QV_ServerAcceptGetIp(l.fd, ip);
    ASSERT_GE(s1, 0);
    // rfind from position 0 is a prefix test. Only "127." is compared because the kernel chooses
    // the client's source address.
    EXPECT_EQ(std::string(ip).rfind("127.", 0), 0u) << ip;  // the client's loopback source address
    ::close(s1);
    ::close(c1);

    int c2 = QV_InetClientInit(AF_INET, l.port, SOCK_STREAM, "127.0.0.2");
    // The connection is taken off the queue before it is closed, which is why the client below
    // sees an orderly end of stream.
    EXPECT_EQ(QV_ServerAcceptGetIp(l.fd, nullptr), -1);
    char *out = nullptr;
    uint32_t t = 2000;
    EXPECT_EQ(QV_MsgReceive(c2, &out, &t), QV_ERR_SOCK_CLOSED);  // the accepted side was closed
    ::close(c2);
}

// Gives 1 or 0 for the option and -1 when it cannot be read, so a failed query never passes as
// either state.
int nodelay_of(int fd) {
    int v = -1;
    socklen_t len = sizeof v;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len) != 0) return -1;
    return v != 0;
}

// A request leaves as a header frame and a body: Nagle would hold the body back for the peer's delayed ACK.
TEST_F(MsgTest, StreamSocketsToAndFromPeersHaveNagleOff) {
    Listener l;
    int blocking = QV_InetClientInit(AF_INET, l.port, SOCK_STREAM, "127.0.0.2");
    int bounded = QV_InetClientTimeOutInit(AF_INET, l.port, SOCK_STREAM, "127.0.0.2", 2000);
    char ip[16] = {0};
    // Two connections are queued by now and this call takes the first; the plain accept at the end
    // removes the other.
    int accepted = QV_ServerAcceptGetIp(l.fd, ip);
    for (int fd : {blocking, bounded, accepted}) {
        ASSERT_GE(fd, 0);
        EXPECT_EQ(nodelay_of(fd), 1);
        ::close(fd);
    }
    int other = ::accept(l.fd, nullptr, nullptr);
    if (other >= 0) ::close(other);
}

TEST_F(MsgTest, DomainServerReplacesStaleSocket) {
    // The process id keeps test programs running at the same time from using the same socket file.
    std::string name = "qv_msg_test_" + std::to_string(::getpid());
    int a = QV_DomainServerInit(name.c_str());
    ASSERT_GE(a, 0);
    ::close(a);  // leaves the socket file behind
    // Binding to a path that exists fails with EADDRINUSE, so this succeeds only if the leftover
    // file is removed first.
    int b = QV_DomainServerInit(name.c_str());
    EXPECT_GE(b, 0);
    ::close(b);
    ::unlink(("/tmp/app_messaging_server_addr/" + name).c_str());
    EXPECT_EQ(QV_DomainServerInit(nullptr), -1);
}

TEST_F(MsgTest, ServerInitFamilies) {
    // The two set-up calls treat IPv6 differently: this one refuses it, while the UDP one below
    // hands out a socket it has not bound.
    EXPECT_EQ(QV_InetServerInit(AF_INET6, 0, SOCK_DGRAM, 0), -1);
    int fd = QV_UdpServerInit(AF_INET6, 0, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in6 a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    // A bind to port 0 would have given the socket a real port, so 0 here proves that no bind took
    // place.
    EXPECT_EQ(a.sin6_port, 0);  // not bound
    ::close(fd);
    fd = QV_InetServerInit(AF_INET, 0, SOCK_STREAM, 4);
    EXPECT_GE(fd, 0);
    ::close(fd);
}

// A datagram server's port is never shared: another program's socket with address reuse cannot bind it
// (with reuse on both, it could, and took some of the server's datagrams). A stream listener keeps address
// reuse, so that it takes its port again at once after a restart.
TEST_F(MsgTest, OnlyAStreamListenerReusesItsAddress) {
    struct Case {
        const char *what;
        // Both set-up calls have the same signature, so one table can drive them.
        int (*init)(int, uint16_t, int, int);
        int type;
        int reuse;  // the listener's SO_REUSEADDR
    } cases[] = {
        {"UDP server", QV_UdpServerInit, SOCK_DGRAM, 0},
        {"inet datagram server", QV_InetServerInit, SOCK_DGRAM, 0},
        {"inet stream listener", QV_InetServerInit, SOCK_STREAM, 1},
    };
    for (const Case &c : cases) {
        const int fd = c.init(AF_INET, 0, c.type, 4);
        ASSERT_GE(fd, 0) << c.what;
        int reuse = -1;
        socklen_t len = sizeof reuse;
        ::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
        EXPECT_EQ(reuse != 0, c.reuse != 0) << c.what;
        if (c.type == SOCK_DGRAM) {
            sockaddr_in a{};
            len = sizeof a;
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
            const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
            const int one = 1;
            ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            // Keeps the server's port but widens the address to the wildcard, which overlaps
            // whichever local address the server is bound to.
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            EXPECT_NE(::bind(other, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << c.what << ": shared";
            ::close(other);
        }
        ::close(fd);
    }
}

// ---- UDP ----

struct UdpReceiver {
    int fd;
    uint16_t port = 0;
    UdpReceiver() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Bound to this one address, so a datagram arrives only if the destination filled in by
        // the client set-up is right.
        a.sin_addr.s_addr = inet_addr("127.0.0.3");
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~UdpReceiver() { ::close(fd); }
};

TEST_F(MsgTest, UdpFramesUpToTheLimit) {
    UdpReceiver rx;
    sockaddr_in dst{};
    int tx = QV_UdpClientInit(AF_INET, rx.port, SOCK_DGRAM, "127.0.0.3", &dst);
    ASSERT_GE(tx, 0);
    EXPECT_EQ(dst.sin_port, htons(rx.port));
    EXPECT_EQ(dst.sin_addr.s_addr, inet_addr("127.0.0.3"));

    // Covers a small frame, an empty one and the largest, whose datagram is 8192 + 4 = 8196 bytes.
    for (uint32_t n : {3u, 0u, QV_UDP_MAX_LEN}) {
        SCOPED_TRACE(n);
        std::string payload(n, 'p');
        // Guarded because back() on an empty string is undefined.
        if (n) payload.back() = 'Z';  // the last byte of the largest payload must survive
        ASSERT_EQ(QV_UdpSend(tx, payload.data(), n, &dst), 0);
        char *out = reinterpret_cast<char *>(1);
        uint32_t t = 2000;
        sockaddr_in from{};
        // The result counts the header as well: a payload of 3 gives 7 and an empty one gives 4.
        ASSERT_EQ(QV_UdpReceive(rx.fd, &out, &t, &from), static_cast<int>(n + 4));
        EXPECT_EQ(from.sin_family, AF_INET);
        // Unlike the TCP receive, an empty payload still yields a buffer here, holding just the
        // zero byte.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out, n), payload);
        EXPECT_EQ(out[n], '\0');
        std::free(out);
    }

    // One byte over the limit is refused.
    std::string over(QV_UDP_MAX_LEN + 1, 'o');
    // The sender lets 8193 bytes through; it is the receiver that refuses the announced length.
    ASSERT_EQ(QV_UdpSend(tx, over.data(), static_cast<uint32_t>(over.size()), &dst), 0);
    char *out = reinterpret_cast<char *>(1);
    uint32_t t = 2000;
    EXPECT_EQ(QV_UdpReceive(rx.fd, &out, &t, nullptr), QV_ERR_SOCK_ALLOC);
    EXPECT_EQ(out, nullptr);

    // A length beyond the bytes carried reads as zeros.
    std::string short_dgram = le32(10) + "abc";
    ASSERT_EQ(::sendto(tx, short_dgram.data(), short_dgram.size(), 0, reinterpret_cast<sockaddr *>(&dst),
                       sizeof dst),
              7);
    // The result is the 4 + 3 bytes that arrived, not a size based on the announced 10.
    ASSERT_EQ(QV_UdpReceive(rx.fd, &out, &t, nullptr), 7);
    // The buffer holds 10 + 1 bytes: "abc", seven zeros for the part that never came, and the
    // closing zero.
    EXPECT_EQ(std::string(out, 11), std::string("abc\0\0\0\0\0\0\0\0", 11));
    std::free(out);

    // Quiet socket: time-out.
    t = 50;
    auto t0 = Clock::now();
    EXPECT_EQ(QV_UdpReceive(rx.fd, &out, &t, nullptr), QV_ERR_SOCK_TIMEOUT);
    EXPECT_GE(elapsed_ms(t0), 40);
    EXPECT_EQ(QV_UdpSend(tx, nullptr, 1, &dst), QV_ERR_SOCK_NULLBUF);
    QV_SockClose(tx);
}

TEST_F(MsgTest, UdpDestinationAddresses) {
    struct Case {
        const char *ip;
        bool broadcast;
        const char *expected;  // null: refused
    } cases[] = {
        {"127.0.0.3", false, "127.0.0.3"},
        {"not-an-ip", false, nullptr},
        {"", false, nullptr},
        {nullptr, false, nullptr},
        {"0.0.0.0", true, "255.255.255.255"},
        {"127.0.0.255", true, "127.0.0.255"},
        {"bogus", true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ip ? c.ip : "(null)");
        sockaddr_in dst{};
        int fd = c.broadcast ? QV_UdpBroadcastClientInit(AF_INET, 27212, SOCK_DGRAM, c.ip, &dst)
                             : QV_UdpClientInit(AF_INET, 27212, SOCK_DGRAM, c.ip, &dst);
        if (!c.expected) {
            EXPECT_EQ(fd, -1);
            continue;
        }
        ASSERT_GE(fd, 0);
        EXPECT_EQ(dst.sin_family, AF_INET);
        EXPECT_EQ(dst.sin_port, htons(27212));
        EXPECT_EQ(dst.sin_addr.s_addr, inet_addr(c.expected));
        int on = 0;
        socklen_t len = sizeof on;
        ::getsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, &len);
        // Linux refuses to send to a broadcast address without this option, and the plain client
        // set-up must leave it off.
        EXPECT_EQ(on != 0, c.broadcast);
        QV_UdpClose(fd);
    }
}

TEST_F(MsgTest, HexDumpLayout) {
    // Twenty bytes give one full row of 16 and one of 4. The \x01 escape ends before Q because Q
    // is not a hex digit; the byte is unprintable and shows as a dot.
    std::string msg = "ABCDEFGHIJKLMNOP\x01QRS";
    ::testing::internal::CaptureStdout();
    QV_MsgPrintf(msg.data(), "lbl", static_cast<uint32_t>(msg.size()), 2);
    std::string out = ::testing::internal::GetCapturedStdout();
    // In the expected text, the short row is padded with 36 spaces, three columns for each of its
    // 12 missing bytes, so that both text columns line up.
    std::string rule(66, '-');
    std::string body = rule + "\n" +
                       "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ; ABCDEFGHIJKLMNOP\n\r"
                       "01 51 52 53 " +
                       std::string(36, ' ') + "; .QRS\n\r" + rule + "\n\n";
    // Has to hold before the subtraction below, which would wrap around on a shorter output and
    // make substr throw.
    ASSERT_GE(out.size(), body.size());
    // Only the end is compared, because the heading in front of it is checked separately by the
    // parts that are fixed.
    EXPECT_EQ(out.substr(out.size() - body.size()), body);
    EXPECT_NE(out.find("] Tx lbl[len:20] msg:\n"), std::string::npos);
}
}  // namespace
