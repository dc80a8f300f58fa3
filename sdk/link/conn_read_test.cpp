// Replies read through a connection's read-ahead: split anywhere across reads, two in one read, cut off
// mid-body, with hostile lengths, and the pool's rule for a connection given back with bytes left in it.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "link/connect_pool.h"
#include "link/msg.h"
#include "link/qvhttp.h"
#include "link/qvhttp_io.h"
#include "link/sock_io.h"
#include "link/socket_pair_test.h"

namespace {

using Pair = linktest::SocketPair;

std::string frame_of(const std::string &block) {
    msg_hdr h{static_cast<uint32_t>(block.size())};
    return std::string(reinterpret_cast<const char *>(&h), sizeof h) + block;
}

std::string head_of(const std::string &length) {
    return frame_of("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n");
}

std::string reply_of(const std::string &body) {
    return head_of(std::to_string(body.size())) + body;
}

std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
    return s;
}

struct Read {
    int rc = -1;
    bool consumed = false;
    std::string body;
};

Read read_one(qvsock::Reader &in, int32_t t = 5000) {
    Read out;
    qvhttp_request *r = qvhttp_request_new();
    out.rc = qvio::read_reply(r, in, t, &out.consumed);
    if (r->resp->body) out.body.assign(r->resp->body, static_cast<size_t>(r->resp->body_len));
    qvhttp_request_destroy(r);
    return out;
}

int unread_on(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

class ConnRead : public testing::Test {
  protected:
    void SetUp() override { qv::set_log_enabled(false); }
    void TearDown() override { qv::set_log_enabled(true); }
};

// The reply's first k bytes arrive, the reader takes them and waits, then the rest arrives: for every k, with
// the connection's read-ahead and with ones smaller than the header block (refills, unread bytes moved
// forward, a block read past the buffer).
TEST_F(ConnRead, AReplySplitAtEveryByteAcrossReadsReadsTheSame) {
    const std::string body = pattern(300, 1);
    const std::string wire = reply_of(body);
    for (uint32_t cap : {qvsock::kReadAhead, 64u, 7u}) {
        for (size_t k = 1; k < wire.size(); ++k) {
            SCOPED_TRACE("read-ahead " + std::to_string(cap) + ", split at " + std::to_string(k));
            Pair p;
            qvsock::RecvBuf *buf = qvsock::recv_buf_new(cap);
            qvsock::Reader in(p.a, buf);
            std::thread device([&] {
                p.send(wire.substr(0, k));
                // The reader took the first part (and now waits for the rest).
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (unread_on(p.a) > 0 && std::chrono::steady_clock::now() < give_up)
                    std::this_thread::yield();
                p.send(wire.substr(k));
            });
            const Read got = read_one(in);
            device.join();
            EXPECT_EQ(got.rc, 0);
            EXPECT_TRUE(got.consumed);
            EXPECT_EQ(got.body, body);
            EXPECT_EQ(in.pending(), 0u);
            qvsock::recv_buf_free(buf);
            if (HasFailure()) return;
        }
    }
}

// Two replies in one read: the bytes past the first stay with the connection and are the second's start.
TEST_F(ConnRead, TwoRepliesInOneReadAreServedInOrder) {
    Pair p;
    const std::string second = pattern(5000, 2);
    const std::string chunked =
        frame_of("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + "5\r\nhello\r\n0\r\n\r\n";
    p.send(reply_of("first") + chunked + reply_of(second));
    qvsock::RecvBuf *buf = qvsock::recv_buf_new();
    qvsock::Reader in(p.a, buf);
    Read got = read_one(in);
    EXPECT_EQ(got.rc, 0);
    EXPECT_TRUE(got.consumed);
    EXPECT_EQ(got.body, "first");
    EXPECT_GT(in.pending(), 0u);
    got = read_one(in);
    EXPECT_EQ(got.rc, 0);
    EXPECT_TRUE(got.consumed);
    got = read_one(in);
    EXPECT_EQ(got.rc, 0);
    EXPECT_TRUE(got.consumed);
    EXPECT_EQ(got.body, second);
    EXPECT_EQ(in.pending(), 0u);
    qvsock::recv_buf_free(buf);
}

// The device closes half-way through the body: an error, never a short success, and the reader tells how
// many bytes came.
TEST_F(ConnRead, AConnectionClosedMidBodyIsAnErrorWithTheBytesThatCame) {
    for (size_t body_len : {size_t{100}, size_t{100000}}) {
        SCOPED_TRACE(body_len);
        Pair p;
        const std::string wire = reply_of(pattern(body_len, 3));
        const size_t cut = wire.size() - body_len / 2;
        std::thread device([&] {
            p.send(wire.substr(0, cut));
            ::shutdown(p.b, SHUT_WR);
        });
        qvsock::RecvBuf *buf = qvsock::recv_buf_new();
        qvsock::Reader in(p.a, buf);
        const Read got = read_one(in);
        device.join();
        EXPECT_EQ(got.rc, QV_ERR_NET);
        EXPECT_FALSE(got.consumed);
        qvsock::recv_buf_free(buf);
    }
    // At the reader itself: the count read before the end.
    Pair p;
    p.send("abcdef");
    ::shutdown(p.b, SHUT_WR);
    qvsock::RecvBuf *buf = qvsock::recv_buf_new();
    qvsock::Reader in(p.a, buf);
    char out[16];
    size_t got = 0;
    EXPECT_EQ(in.read_exact(out, sizeof out, qvsock::Waits::within(5000), &got), qvsock::Io::Closed);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(out, got), "abcdef");
    qvsock::recv_buf_free(buf);
}

// A frame length of 0 or past the limit, or a Content-Length that is negative, too large or not a number, is
// refused at once with its code: nothing is allocated for it and nothing waits for bytes that never come.
TEST_F(ConnRead, HostileLengthsGiveAClearError) {
    for (uint32_t len : {0u, QV_MSG_MAX_LEN + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(len);
        Pair p;
        msg_hdr h{len};
        p.send(std::string(reinterpret_cast<const char *>(&h), sizeof h) + "HTTP/1.1 200 OK\r\n");
        qvsock::RecvBuf *buf = qvsock::recv_buf_new();
        qvsock::Reader in(p.a, buf);
        const Read got = read_one(in, 600000);  // the peer stays open: a wait would not end
        EXPECT_EQ(got.rc, QV_ERR_RECV);
        EXPECT_FALSE(got.consumed);
        qvsock::recv_buf_free(buf);
    }
    for (const char *length : {"-5", "-1", "99999999999999999999999", "10485761", "12abc"}) {
        SCOPED_TRACE(length);
        Pair p;
        p.send(head_of(length) + "body");
        qvsock::RecvBuf *buf = qvsock::recv_buf_new();
        qvsock::Reader in(p.a, buf);
        const Read got = read_one(in, 600000);
        EXPECT_EQ(got.rc, QV_ERR_NET);
        EXPECT_FALSE(got.consumed);
        qvsock::recv_buf_free(buf);
    }
}

TEST_F(ConnRead, AConnectionGivenBackWithUnreadBytesIsClosedAndACleanOneKeepsItsReadAhead) {
    ASSERT_EQ(init_connect_pool(), 0);
    qv_connect_pool_set_ops(&linktest::pair_ops);
    int32_t total = -1, idle = -1;

    sock_handle *h = nullptr;
    ASSERT_EQ(QVConnect("127.0.0.1", &h, 1000), 0);  // never dialled: the pair stands in for the device
    qvsock::Reader in = qv_conn_reader(h);
    ASSERT_EQ(::write(linktest::PairPool::device_end, "ab", 2), 2);
    char c = 0;
    ASSERT_EQ(in.read_exact(&c, 1, qvsock::Waits::within(5000)), qvsock::Io::Ok);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(in.pending(), 1u);
    h->ret = 0;  // the exchange thinks it went well, but a byte nobody asked for is left
    EXPECT_EQ(QVClose(h), 0);
    ASSERT_EQ(qv_connect_pool_counts(&total, &idle), 0);
    EXPECT_EQ(total, 0) << "closed, not kept";

    ASSERT_EQ(QVConnect("127.0.0.1", &h, 1000), 0);
    in = qv_conn_reader(h);
    const qvsock::RecvBuf *kept = h->rbuf;
    const uint64_t id = h->conn_id;
    ASSERT_EQ(::write(linktest::PairPool::device_end, "xy", 2), 2);
    char two[2];
    ASSERT_EQ(in.read_exact(two, 2, qvsock::Waits::within(5000)), qvsock::Io::Ok);
    EXPECT_EQ(in.pending(), 0u);
    h->ret = 0;
    EXPECT_EQ(QVClose(h), 0);
    ASSERT_EQ(QVConnect("127.0.0.1", &h, 1000), 0);
    // Unless the watchdog closed it meanwhile (idle past its limit), the same connection with its buffer.
    if (h->conn_id == id) {
        EXPECT_EQ(h->rbuf, kept);
    }
    h->ret = QV_ERR_FAILED;
    EXPECT_EQ(QVClose(h), 0);

    destory_connect_pool();
    qv_connect_pool_set_ops(nullptr);
    linktest::PairPool::close_device_end();
}

}  // namespace
