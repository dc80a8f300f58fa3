// The link layer's exchanges and the device posts against the emulated device over loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/client_file_task.h"
#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "command/qv_net.h"
#include "command/qv_net_connect.h"
#include "cross_test_util.h"
#include "device.h"
#include "link/connect_pool.h"
#include "link/msg.h"
#include "link/qvcrypt.h"
#include "link/qvhttp_exchange.h"

namespace {

using Clock = std::chrono::steady_clock;
// Whole milliseconds since t0, rounded down, on a clock that changes of the system time do not
// move.
long long since_ms(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Builds a request by hand. The data text is pasted in as it is, so it must already be valid JSON;
// when empty, the member is left out, and envelope(175) gives
// {"header":{"cmd":175,"token":0,"seq":0,"error":0}}.
std::string envelope(int cmd, const std::string &data = "") {
    std::string s = "{\"header\":{\"cmd\":" + std::to_string(cmd) + ",\"token\":0,\"seq\":0,\"error\":0}";
    if (!data.empty()) s += ",\"data\":" + data;
    return s + "}";
}

// Gives 1 or 0 for TCP_NODELAY and -1 when the socket cannot be asked. Any non-zero option value
// is turned into 1, so the tests can compare with 1 exactly.
int nodelay_of(int fd) {
    int v = -1;
    socklen_t len = sizeof v;
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len) != 0) return -1;
    return v != 0;
}

// Holds one device and the address to reach it at. A test calls start() itself, because the black
// hole test needs a listener of its own and no device; TearDown() therefore also has to cope with
// a null dev_.
class LinkExchange : public testing::Test {
  protected:
    void start() {
        qv::set_log_enabled(false);
        ASSERT_EQ(qv_crypt_init(), 0);
        qv_net_connect_install();
        ASSERT_EQ(init_connect_pool(), 0);
        root_ = testing::TempDir() + "link_exchange_" + addr_ + "_" + std::to_string(::getpid());
        mkdir(root_.c_str(), 0700);
        dev_ = std::make_unique<qvemu::Device>(root_, addr_, 0);
        ASSERT_TRUE(dev_->start()) << dev_->last_error();
        // Built last, because the device was given port 0 and its real port is known only once it
        // has started.
        url_ = "http://" + addr_ + ":" + std::to_string(dev_->port());
    }
    void TearDown() override {
        // The pool goes first, so that its connections are closed from this side before the device
        // stops.
        destory_connect_pool();
        if (dev_) dev_->stop();
        qv_crypt_release();
        qv::set_log_enabled(true);
    }
    const std::string addr_ = cross_test::device_addr();
    std::unique_ptr<qvemu::Device> dev_;
    std::string root_, url_;
};

// What the callbacks record about one reply. A test hangs it on the task as user_ctx, so it must
// outlive the exchange. Only seen is atomic; the chunk list belongs to the thread that makes the
// call until that call has returned.
struct Streamed {
    std::vector<std::string> chunks;
    std::atomic<int> seen{0};  // chunks taken, readable from other threads
    int progress = 0;
    client_file_task *task = nullptr;
    int cancel_after = -1;
    Clock::time_point cancelled_at;
};

int take_chunk(const char *text, client_file_task *t) {
    auto *s = static_cast<Streamed *>(t->user_ctx);
    s->chunks.emplace_back(text ? text : "");
    // Raised after the chunk is stored, so another thread that reads 1 here knows that the first
    // chunk has been taken.
    s->seen.fetch_add(1);
    if (static_cast<int>(s->chunks.size()) == s->cancel_after) {
        s->cancelled_at = Clock::now();
        t->cancel_status = -1;
    }
    return 0;
}
void count_progress(client_file_task *t) {
    ++static_cast<Streamed *>(t->user_ctx)->progress;
}

TEST_F(LinkExchange, PooledPostsShareOneConnectionAndDecodeTheReply) {
    start();
    dev_->set_reply_options(500, {false, true, true});  // gzip of the enciphered envelope
    dev_->set_handler(500, [](qvemu::Device &, const qvemu::Request &) {
        qvemu::Reply r;
        r.data = "{\"answer\":42}";
        return r;
    });
    for (int i = 0; i < 3; ++i) {
        char *reply = nullptr;
        uint64_t len = 0;
        ASSERT_EQ(qvNetPost(url_.c_str(), envelope(500).c_str(), 20000, &reply, &len, nullptr), 0);
        ASSERT_NE(reply, nullptr);
        EXPECT_NE(std::strstr(reply, "\"answer\":42"), nullptr) << reply;
        // The reply is handed over to the caller, who frees it with free(), here once in each
        // round.
        std::free(reply);
    }
    auto c = dev_->counters();
    // Three posts over one accepted connection: the second and third took the one the post before
    // them had put back.
    EXPECT_EQ(c.connections_accepted, 1u);
    EXPECT_EQ(c.pool_opens, 1u);
    for (const auto &v : dev_->violations()) ADD_FAILURE() << v.what << "\n" << v.request;
}

TEST_F(LinkExchange, ChunkedReplyFeedsEachDecodedChunkToTheTask) {
    start();
    dev_->set_reply_options(117, {true, true, true});  // chunked, gzip, cipher per chunk
    dev_->set_handler(117, [](qvemu::Device &, const qvemu::Request &) {
        qvemu::Reply r;
        r.chunks = {"[{\"n\":1}]", "[{\"n\":2}]", "[{\"n\":3}]"};
        return r;
    });
    Streamed s;
    client_file_task *task = client_file_task_new();
    task->user_ctx = &s;
    // With a parser set, each chunk is passed to take_chunk as decoded text, and chunk_cb then
    // counts progress once per chunk. Nothing is left to return through reply, which stays null.
    task->parse_cb = take_chunk;
    task->chunk_cb = count_progress;
    char *reply = nullptr;
    uint64_t len = 0;
    EXPECT_EQ(qvNetPost(url_.c_str(), envelope(117).c_str(), 20000, &reply, &len, task), 0);
    EXPECT_EQ(reply, nullptr);  // the chunks went to the parser
    ASSERT_EQ(s.chunks.size(), 3u);
    EXPECT_NE(s.chunks[2].find("\"n\":3"), std::string::npos) << s.chunks[2];
    EXPECT_EQ(s.progress, 3);
    client_file_task_free(task);
}

TEST_F(LinkExchange, CancelDuringAStreamedReplyEndsPromptlyAndClosesTheConnection) {
    start();
    // The device sends chunk 1, then holds the others until the call has returned (a generous limit only
    // guards against a call that never does), so the cancel always lands between chunk 1 and chunk 2.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    dev_->set_handler(117, [returned](qvemu::Device &dev, const qvemu::Request &) {
        qvemu::Reply r;
        // The counter n lives in the lambda between calls: 0 gives "[1]", 1 waits and then gives
        // "[2]", and 4 ends the reply. The wait lasts at most 2000 x 10 ms = 20 s and stops early
        // when dev.pause() returns false.
        r.next_chunk = [returned, &dev, n = 0]() mutable -> std::optional<std::string> {
            if (n == 1)
                for (int i = 0; i < 2000 && !returned->load() && dev.pause(10); ++i) {
                }
            if (n == 4) return std::nullopt;
            return "[" + std::to_string(++n) + "]";
        };
        return r;
    });
    Streamed s;
    client_file_task *task = client_file_task_new();
    task->user_ctx = &s;
    task->parse_cb = take_chunk;
    std::thread canceller([&] {
        // Waits up to 4000 x 5 ms = 20 s for the first chunk, so the cancel cannot come before the
        // reply has begun.
        for (int i = 0; i < 4000 && s.seen.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // most likely inside its wait by now
        s.cancelled_at = Clock::now();
        task->cancel_status = -1;
    });
    EXPECT_EQ(qvNetPost(url_.c_str(), envelope(117).c_str(), 20000, nullptr, nullptr, task),
              QV_ERR_CANCELLED);
    // Taken before the device is released and the thread joined, so neither of them counts towards
    // the delay.
    const long long late = since_ms(s.cancelled_at);
    returned->store(true);
    canceller.join();
    EXPECT_LT(late, 300);  // about 50 ms; generous bound
    EXPECT_EQ(s.chunks.size(), 1u);
    int32_t total = -1, idle = -1;
    ASSERT_EQ(qv_connect_pool_counts(&total, &idle), 0);
    // The remaining chunks may still arrive on that connection, and the next borrower would read
    // them as its own reply.
    EXPECT_EQ(total, 0);  // the half-read connection was not pooled
    client_file_task_free(task);
}

TEST_F(LinkExchange, KeptAliveExchangeKeepsItsConnectionAcrossCalls) {
    start();
    dev_->set_reply_options(174, {true, false, false});
    dev_->set_handler(174, [](qvemu::Device &, const qvemu::Request &) {
        qvemu::Reply r;
        r.chunks = {"{}"};
        return r;
    });
    Streamed s;
    client_file_task *task = client_file_task_new();
    task->user_ctx = &s;
    task->parse_cb = take_chunk;
    // Makes the task hold on to its connection in held_conn between calls instead of giving it
    // back. That is why the pauses below, longer than the pool's idle limit, do not cost a new
    // connection.
    task->keep_alive = 1;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(qvNetKeepAlivePost(url_.c_str(), envelope(174).c_str(), 20000, nullptr, nullptr, task), 0);
        ASSERT_NE(task->held_conn, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // longer than the pool's idle limit
    }
    auto c = dev_->counters();
    EXPECT_EQ(c.connections_accepted, 1u);
    EXPECT_EQ(c.requests_by_cmd[174], 3u);
    EXPECT_EQ(c.pool_opens, 1u);

    // A chunk that cannot be inflated leaves the rest of the reply unread: the connection goes.
    dev_->set_faults({.truncated_gzip = true});
    EXPECT_EQ(qvNetKeepAlivePost(url_.c_str(), envelope(174).c_str(), 20000, nullptr, nullptr, task),
              QV_ERR_INFLATE);
    EXPECT_EQ(task->held_conn, nullptr);
    dev_->set_faults({});
    EXPECT_EQ(qvNetKeepAlivePost(url_.c_str(), envelope(174).c_str(), 20000, nullptr, nullptr, task), 0);
    // One connection for the three good rounds and the failed one, and a second for the call after
    // it.
    EXPECT_EQ(dev_->counters().connections_accepted, 2u);
    // The held connection is closed by hand before its task is freed, with an error code put in
    // ret first.
    if (task->held_conn) {
        static_cast<sock_handle *>(task->held_conn)->ret = QV_ERR_CANCELLED;
        QVClose(static_cast<sock_handle *>(task->held_conn));
    }
    client_file_task_free(task);
}

TEST_F(LinkExchange, OwnSocketExchangeKeepsOrClosesItsSocket) {
    start();
    // The first round sends two requests over one socket, the second round sends one over another.
    // That makes the two connections, one keep-alive request and two closing requests counted at
    // the end.
    for (uint8_t keep : {1, 0}) {
        client_file_task *task = client_file_task_new();
        task->keep_alive = keep;
        char *reply = nullptr;
        uint64_t len = 0;
        ASSERT_EQ(qvNetConnectPost(url_.c_str(), envelope(175).c_str(), 20000, &reply, &len, task), 0);
        ASSERT_NE(reply, nullptr);
        // The length includes the padding to a multiple of 16, which strlen does not see. A text
        // of 50 characters gives 50 + 14 = 64; for 48 the inner term is 16 and the outer % 16
        // turns it into 0, so the length stays 48.
        EXPECT_EQ(len, std::strlen(reply) + (16 - std::strlen(reply) % 16) % 16);
        std::free(reply);
        if (keep) {
            ASSERT_GE(task->fd, 0);
            // The same socket carries the close request (no Connection header), then is closed.
            task->keep_alive = 0;
            EXPECT_EQ(qvNetConnectPost(url_.c_str(), envelope(175).c_str(), 200, nullptr, nullptr, task), 0);
        }
        EXPECT_EQ(task->fd, -1);
        client_file_task_free(task);
    }
    auto c = dev_->counters();
    EXPECT_EQ(c.connections_accepted, 2u);
    EXPECT_EQ(c.pool_opens, 1u);   // 175 with "Connection: keep-alive"
    EXPECT_EQ(c.pool_closes, 2u);  // 175 without it
}

// The listener never accepts, so once its queue is full a connect can only run out of time. The
// device and pool are not started; only the cipher is.
TEST_F(LinkExchange, ConnectTimeOutAgainstABlackHoleListener) {
    qv::set_log_enabled(false);
    ASSERT_EQ(qv_crypt_init(), 0);
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    inet_pton(AF_INET, addr_.c_str(), &a.sin_addr);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lfd, 0), 0);
    socklen_t al = sizeof a;
    // The kernel chose the port at bind(), so it is read back here for the connects below.
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &al);
    const uint16_t port = ntohs(a.sin_port);
    std::vector<int> fillers;  // never accepted: the backlog fills and further SYNs are dropped
    for (int i = 0; i < 8; ++i) {
        // Each filler gets 200 ms. The first that fails shows the queue is full, which ends the
        // loop before its limit of 8.
        int fd = QV_InetClientTimeOutInit(AF_INET, port, SOCK_STREAM, addr_.c_str(), 200);
        if (fd < 0) break;
        fillers.push_back(fd);
    }
    client_file_task *task = client_file_task_new();
    std::string url = "http://" + addr_ + ":" + std::to_string(port);
    auto t0 = Clock::now();
    EXPECT_EQ(qvNetConnectPost(url.c_str(), envelope(175).c_str(), 300, nullptr, nullptr, task), QV_ERR_NET);
    auto ms = since_ms(t0);
    // The connect is given 300 ms: less than 250 would mean it was refused or not waited for,
    // while the wide upper bound allows for a busy machine.
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 3000);
    EXPECT_EQ(task->fd, -1);
    client_file_task_free(task);
    for (int fd : fillers) close(fd);
    close(lfd);
    qv::set_log_enabled(true);
}

// The device holds its reply for 6 s against a wait of 1 s, so the call can end only by its own
// time limit, with QV_ERR_RECV. The lower bound of 980 ms leaves 20 ms for rounding.
TEST_F(LinkExchange, ReplyWaitUsesOneBudget) {
    start();
    dev_->set_faults({.reply_delay_ms = 6000});
    client_file_task *task = client_file_task_new();
    auto t0 = Clock::now();
    EXPECT_EQ(qvNetConnectPost(url_.c_str(), envelope(175).c_str(), 1000, nullptr, nullptr, task),
              QV_ERR_RECV);
    auto ms = since_ms(t0);
    EXPECT_GE(ms, 980);
    // Never the wait plus a second receive budget (2 s); a 1 s budget leaves a loaded machine 800 ms of
    // slack.
    EXPECT_LT(ms, 1800);
    EXPECT_EQ(task->fd, -1);
    client_file_task_free(task);
}

// Each fault is tried on the task's own socket and then on a pooled connection, and both must give
// the same code. The first two are odd but valid on the wire and must be read as a normal reply;
// the last two must fail.
TEST_F(LinkExchange, FaultsOnTheWireGiveTheirCodes) {
    start();
    struct Case {
        const char *name;
        qvemu::Faults faults;
        int expect;
    } cases[] = {
        {"split frame length", {.split_frame_length = true}, 0},
        {"no reason phrase", {.no_reason_phrase = true}, 0},
        {"truncated gzip", {.truncated_gzip = true}, QV_ERR_LOCAL_FILE},
        {"short body", {.short_body = true}, QV_ERR_NET},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dev_->set_faults(c.faults);
        char *reply = nullptr;
        uint64_t len = 0;
        client_file_task *task = client_file_task_new();
        EXPECT_EQ(qvNetConnectPost(url_.c_str(), envelope(175).c_str(), 2000, &reply, &len, task), c.expect);
        if (c.expect == 0) {
            EXPECT_NE(reply, nullptr);
        }
        // The pointer is still null when no reply was handed over, which free() accepts.
        std::free(reply);
        client_file_task_free(task);
        // The pooled path: a short body closes the connection instead of pooling it.
        reply = nullptr;
        EXPECT_EQ(qvNetPost(url_.c_str(), envelope(175).c_str(), 2000, &reply, &len, nullptr), c.expect);
        std::free(reply);
        int32_t total = -1, idle = -1;
        qv_connect_pool_counts(&total, &idle);
        // Checked only for the failing cases, since after a good exchange the connection may
        // rightly be waiting in the pool.
        if (c.expect != 0) {
            EXPECT_EQ(total, 0);
        }
        // Empties the pool, so the next case does not begin on a connection left over from this
        // one.
        qv_close_all_connection();
    }
}

TEST_F(LinkExchange, OpenStreamReadsTheFileUntilTheDeviceCloses) {
    start();
    qvemu::install_open_stream_handler(*dev_);
    std::string bytes;
    // The values repeat only every 256 bytes, because 7 and 256 share no factor. Neighbouring
    // bytes differ, so data read from a slightly wrong offset does not match.
    for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 7));
    std::ofstream(root_ + "/f.bin", std::ios::binary) << bytes;
    const std::string req = envelope(106,
                                     "[{\"path\":\"f.bin\",\"srcUserId\":0,\"srcBucketId\":0,\"offset\":100,"
                                     "\"length\":0,\"recordsFlags\":1}]");
    qvhttp_request *s = qvNetOpen(url_.c_str(), req.c_str(), 20000, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    // Length 0 asks for everything from the offset on: 70000 - 100 = 69900 bytes.
    EXPECT_EQ(s->resp->content_length, static_cast<int64_t>(bytes.size() - 100));
    std::string got;
    // Far smaller than the 69900 bytes, so the file takes at least 18 reads, and the pieces have
    // to join up without a gap.
    char buf[4096];
    int n;
    while ((n = qvNetRead(s, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    // The loop also stops on a negative result, so this tells a proper end of the stream from a
    // failed read.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, bytes.substr(100));
    qvNetClose(s);
    EXPECT_EQ(dev_->counters().pool_opens, 0u);

    qv_crypt_release();  // the cipher not started: nothing is sent
    EXPECT_EQ(qvNetOpen(url_.c_str(), req.c_str(), 20000, nullptr, nullptr), nullptr);
    // Started again so that the release in TearDown() has a cipher to release.
    ASSERT_EQ(qv_crypt_init(), 0);
}

// Every socket the exchanges use to reach a device has Nagle off, so the body written after the header frame
// (or a chunk after the last one) never waits for the device's delayed ACK. Downloads and uploads borrow from
// the pool; the framed-socket commands connect with QV_InetClientInit, checked in the link tests.
TEST_F(LinkExchange, EveryDeviceSocketHasNagleOff) {
    start();
    qvemu::install_open_stream_handler(*dev_);
    std::ofstream(root_ + "/f.bin", std::ios::binary) << std::string(5000, 'x');

    sock_handle *h = nullptr;  // pooled (also what downloads and uploads borrow)
    ASSERT_EQ(QVConnectPort(addr_.c_str(), dev_->port(), &h, 2000), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(nodelay_of(h->fd), 1) << "pooled";
    QVClose(h);

    client_file_task *kept = client_file_task_new();  // kept alive by its task
    // The socket has to remain open after the call to be looked at; keep_alive leaves it in
    // held_conn here, and in fd for the task's own socket below.
    kept->keep_alive = 1;
    EXPECT_EQ(qvNetKeepAlivePost(url_.c_str(), envelope(175).c_str(), 2000, nullptr, nullptr, kept), 0);
    ASSERT_NE(kept->held_conn, nullptr);
    EXPECT_EQ(nodelay_of(static_cast<sock_handle *>(kept->held_conn)->fd), 1) << "kept alive";
    static_cast<sock_handle *>(kept->held_conn)->ret = QV_ERR_CANCELLED;
    QVClose(static_cast<sock_handle *>(kept->held_conn));
    client_file_task_free(kept);

    client_file_task *own = client_file_task_new();  // the task's own socket
    own->keep_alive = 1;
    EXPECT_EQ(qvNetConnectPost(url_.c_str(), envelope(175).c_str(), 2000, nullptr, nullptr, own), 0);
    ASSERT_GE(own->fd, 0);
    EXPECT_EQ(nodelay_of(own->fd), 1) << "own socket";
    QV_SockClose(own->fd);
    // The descriptor has just been closed by hand, so the task must no longer name it when it is
    // freed.
    own->fd = -1;
    client_file_task_free(own);

    const std::string req = envelope(106,
                                     "[{\"path\":\"f.bin\",\"srcUserId\":0,\"srcBucketId\":0,\"offset\":0,"
                                     "\"length\":0,\"recordsFlags\":1}]");
    qvhttp_request *s = qvNetOpen(url_.c_str(), req.c_str(), 2000, nullptr, nullptr);  // open stream
    ASSERT_NE(s, nullptr);
    // Looked at before qvNetClose(), while the stream still has its socket open.
    EXPECT_EQ(nodelay_of(s->sock), 1) << "open stream";
    qvNetClose(s);
}

}  // namespace
