// The connection manager over real loopback sockets on ephemeral ports.
#include "p2p/platform/tconn_manager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "qv_config.h"

namespace {

using namespace std::chrono_literals;

struct Events {
    std::mutex m;
    std::condition_variable cv;
    int connected = 0;
    std::vector<int> errors;
    std::vector<int> closes;
    std::vector<std::string> received;
    std::vector<std::string> hosts;

    template <typename Pred>
    bool waitFor(Pred p, std::chrono::milliseconds limit = 15000ms) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, limit, [&] { return p(*this); });
    }
    static void onConnected(LinuxConn *, void *arg) {
        auto *e = static_cast<Events *>(arg);
        std::lock_guard<std::mutex> l(e->m);
        e->connected++;
        e->cv.notify_all();
    }
    static void onError(LinuxConn *, int reason, void *arg) {
        auto *e = static_cast<Events *>(arg);
        std::lock_guard<std::mutex> l(e->m);
        e->errors.push_back(reason);
        e->cv.notify_all();
    }
    static void onClose(LinuxConn *, int reason, void *arg) {
        auto *e = static_cast<Events *>(arg);
        std::lock_guard<std::mutex> l(e->m);
        e->closes.push_back(reason);
        e->cv.notify_all();
    }
    static void onRecv(LinuxConn *, const char *host, uint16_t, uint8_t *buf, int64_t len, void *arg) {
        auto *e = static_cast<Events *>(arg);
        std::lock_guard<std::mutex> l(e->m);
        e->received.emplace_back(reinterpret_cast<char *>(buf), (size_t)len);
        e->hosts.emplace_back(host);
        e->cv.notify_all();
    }
};

class ConnTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(LinuxConnMgr_getInstance(&mgr), 0); }
    void TearDown() override {
        for (LinuxConn *c : conns) LinuxConnMgr_destroyConnection(mgr, c);
        LinuxConnMgr_release(mgr);
    }
    LinuxConn *make(int protocol, int role, int options = 0) {
        LinuxConn *c = nullptr;
        EXPECT_EQ(LinuxConnMgr_createConnection(mgr, protocol, role, options, &c), 0);
        conns.push_back(c);
        return c;
    }
    void forget(LinuxConn *c) { std::erase(conns, c); }
    // A UDP server on the IPv6 wildcard; returns its port (network order).
    uint16_t udpServer(LinuxConn **out, Events *ev) {
        *out = make(LINUXCONN_UDP, LINUXCONN_SERVER);
        uint16_t port = 0;
        LinuxConn_setRecvCallback(*out, Events::onRecv, ev);
        EXPECT_EQ(LinuxConn_open(*out, nullptr, &port, 0, Events::onConnected, ev, Events::onError, ev), 0);
        return port;
    }
    LinuxConnMgr *mgr = nullptr;
    std::vector<LinuxConn *> conns;
};

TEST_F(ConnTest, UdpServerOnTheIPv6WildcardReceivesFromAnIPv4Client) {
    Events sev, cev;
    LinuxConn *server;
    uint16_t port = udpServer(&server, &sev);
    EXPECT_NE(port, 0);
    EXPECT_EQ(sev.connected, 1);  // at once, on the caller's thread
    int state = -1;
    LinuxConn_getState(server, &state);
    EXPECT_EQ(state, LINUXCONN_READY);
    EXPECT_EQ(server->address.ss_family, AF_INET6);

    LinuxConn *client = make(LINUXCONN_UDP, LINUXCONN_CLIENT);
    ASSERT_EQ(LinuxConn_open(client, "127.0.0.1", &port, 0, Events::onConnected, &cev, Events::onError, &cev),
              0);
    int len = 5;
    ASSERT_EQ(LinuxConn_send(client, "hello", &len), 0);
    EXPECT_EQ(len, 5);
    ASSERT_TRUE(sev.waitFor([](Events &e) { return !e.received.empty(); }));
    EXPECT_EQ(sev.received[0], "hello");
    EXPECT_EQ(sev.hosts[0], "::ffff:127.0.0.1");
}

// Address reuse only where a listener must take its port again at once after a restart (a TCP server not told
// otherwise): a UDP socket or a TCP client never lets another socket with reuse share its port.
TEST_F(ConnTest, OnlyATcpListenerReusesItsAddress) {
    Events ev;
    struct Case {
        const char *what;
        int protocol, role, options;
        int reuse;
    } cases[] = {
        {"UDP server", LINUXCONN_UDP, LINUXCONN_SERVER, 0, 0},
        {"UDP client", LINUXCONN_UDP, LINUXCONN_CLIENT, 0, 0},
        {"TCP listener", LINUXCONN_TCP, LINUXCONN_SERVER, 0, 1},
        {"TCP listener told not to", LINUXCONN_TCP, LINUXCONN_SERVER, LINUXCONN_OPT_NO_REUSEADDR, 0},
        {"TCP client", LINUXCONN_TCP, LINUXCONN_CLIENT, 0, 0},
    };
    uint16_t listening = 0;  // the first TCP listener's, for the client to connect to
    for (const Case &c : cases) {
        LinuxConn *conn = make(c.protocol, c.role, c.options);
        uint16_t port = c.role == LINUXCONN_SERVER ? 0 : c.protocol == LINUXCONN_TCP ? listening : htons(9);
        const char *host = c.protocol == LINUXCONN_TCP || c.role == LINUXCONN_CLIENT ? "127.0.0.1" : nullptr;
        ASSERT_EQ(LinuxConn_open(conn, host, &port, 0, Events::onConnected, &ev, Events::onError, &ev), 0)
            << c.what;
        if (c.protocol == LINUXCONN_TCP && c.role == LINUXCONN_SERVER && listening == 0) listening = port;
        int reuse = -1;
        socklen_t len = sizeof reuse;
        ASSERT_EQ(getsockopt(conn->fd.load(), SOL_SOCKET, SO_REUSEADDR, &reuse, &len), 0) << c.what;
        EXPECT_EQ(reuse != 0, c.reuse != 0) << c.what;
    }
}

// Datagrams that wait together reach the batch callback in one call, in their order, with their senders as
// socket addresses; the per-datagram callback is not called meanwhile. Truncated ones are left out.
TEST_F(ConnTest, WaitingDatagramsReachTheBatchCallbackTogetherWithTheirSenders) {
    struct Batches {
        std::mutex m;
        std::vector<std::vector<std::string>> calls;
        std::vector<sockaddr_storage> senders;
    };
    static Batches *seen = nullptr;
    Batches b;
    seen = &b;
    Events ev;
    LinuxConn *server;
    uint16_t port = udpServer(&server, &ev);
    ASSERT_EQ(LinuxConn_setRecvBatchCallback(
                  server,
                  [](LinuxConn *, const LinuxConnDatagram *d, int n, void *) {
                      std::lock_guard<std::mutex> l(seen->m);
                      seen->calls.emplace_back();
                      for (int i = 0; i < n; ++i) {
                          seen->calls.back().emplace_back(reinterpret_cast<char *>(d[i].buf),
                                                          (size_t)d[i].len);
                          sockaddr_storage a{};
                          memcpy(&a, d[i].from, d[i].fromLen);
                          seen->senders.push_back(a);
                      }
                  },
                  nullptr),
              0);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, (sockaddr *)&to, sizeof to), 0);
    sockaddr_in mine{};
    socklen_t mineLen = sizeof mine;
    getsockname(s, (sockaddr *)&mine, &mineLen);
    // Taken, so that all of them wait before anyone reads.
    ASSERT_EQ(LinuxConn_takeReceive(server), 1);
    std::vector<std::string> sent;
    for (int i = 0; i < 20; ++i) {
        sent.push_back("datagram " + std::to_string(i));
        ASSERT_EQ(send(s, sent.back().data(), sent.back().size(), 0), (ssize_t)sent.back().size());
    }
    std::string big(LINUXCONN_BUFFER + 1, 'x');  // longer than a receive: dropped, not cut
    send(s, big.data(), big.size(), 0);
    const std::string last = "after the long one";
    send(s, last.data(), last.size(), 0);
    EXPECT_TRUE(LinuxConn_receiveTaken(server));
    LinuxConn_giveBackReceive(server);
    close(s);
    std::lock_guard<std::mutex> l(b.m);
    sent.push_back(last);
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(b.calls[0], sent);
    ASSERT_EQ(b.senders.size(), sent.size());
    for (const sockaddr_storage &a : b.senders) {
        ASSERT_EQ(a.ss_family, AF_INET6);  // the dual-stack socket's view of an IPv4 sender
        const auto &a6 = reinterpret_cast<const sockaddr_in6 &>(a);
        EXPECT_TRUE(IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr));
        EXPECT_EQ(memcmp(a6.sin6_addr.s6_addr + 12, &mine.sin_addr, 4), 0);
        EXPECT_EQ(a6.sin6_port, mine.sin_port);
    }
    std::lock_guard<std::mutex> el(ev.m);
    EXPECT_TRUE(ev.received.empty());
}

// A batch with runs of one size to one destination (sent segmented where the kernel can) arrives as the
// same datagrams, in their order, at each destination: a shorter datagram ends a run, a longer one or
// another destination starts a new one.
TEST_F(ConnTest, BatchSendDeliversTheSameDatagramsInOrder) {
    Events ev;
    LinuxConn *sender;
    udpServer(&sender, &ev);
    uint16_t portA = 0, portB = 0;
    auto bound = [](uint16_t *port) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, (sockaddr *)&a, sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(fd, (sockaddr *)&a, &len);
        *port = a.sin_port;
        return fd;
    };
    const int fdA = bound(&portA), fdB = bound(&portB);
    sockaddr_storage toA{}, toB{};
    for (auto [st, port] : {std::pair{&toA, portA}, std::pair{&toB, portB}}) {
        auto *a = reinterpret_cast<sockaddr_in *>(st);
        a->sin_family = AF_INET;
        a->sin_port = port;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    struct Row {
        const sockaddr_storage *to;
        int size;
    };
    const std::vector<Row> rows = {{&toA, 1000}, {&toA, 1000}, {&toA, 1000}, {&toA, 1000}, {&toA, 1000},
                                   {&toA, 400},  {&toA, 1000}, {&toB, 1000}, {&toB, 1000}, {&toB, 1000},
                                   {&toA, 1000}, {&toA, 1200}, {&toA, 1200}, {&toA, 0},    {&toA, 1}};
    std::vector<std::vector<uint8_t>> bufs;
    std::vector<const sockaddr_storage *> to;
    std::vector<const uint8_t *> data;
    std::vector<int> lengths;
    std::vector<std::string> wantA, wantB;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<uint8_t> b((size_t)rows[i].size);
        for (size_t k = 0; k < b.size(); ++k) b[k] = (uint8_t)(i * 31 + k);
        bufs.push_back(b);
        (rows[i].to == &toA ? wantA : wantB).emplace_back(b.begin(), b.end());
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        to.push_back(rows[i].to);
        data.push_back(bufs[i].data());
        lengths.push_back(rows[i].size);
    }
    // (A zero-length buffer still needs a pointer.)
    static const uint8_t none = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (!data[i] || rows[i].size == 0) data[i] = &none;
    ASSERT_EQ(LinuxConn_sendBatchTo(sender, to.data(), data.data(), lengths.data(), (int)rows.size()),
              (int)rows.size());
    auto drain = [](int fd) {
        std::vector<std::string> got;
        char buf[2048];
        for (;;) {
            const ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r < 0) break;
            got.emplace_back(buf, (size_t)r);
        }
        return got;
    };
    EXPECT_EQ(drain(fdA), wantA);
    EXPECT_EQ(drain(fdB), wantB);
    close(fdA);
    close(fdB);
}

// Runs sent segmented arrive at a receiver as the same datagrams in their order, with their sender, whether
// the receiving socket takes a run as one read or reads the datagrams one by one; a run's datagrams longer
// than a receive asks for are dropped, the datagrams after them still arrive.
TEST_F(ConnTest, SegmentedRunsArriveAsTheirDatagramsWithAndWithoutReceiveOffload) {
    struct Case {
        int options;
        bool offload;
    } cases[] = {{0, true}, {LINUXCONN_OPT_NO_GRO, false}};
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.options);
        static std::vector<std::string> *seen = nullptr;
        static int calls = 0;
        std::vector<std::string> got;
        seen = &got;
        calls = 0;
        Events ev, sev;
        LinuxConn *server = make(LINUXCONN_UDP, LINUXCONN_SERVER, tc.options);
        uint16_t port = 0;
        LinuxConn_setRecvCallback(server, Events::onRecv, &ev);
        ASSERT_EQ(LinuxConn_open(server, nullptr, &port, 0, Events::onConnected, &ev, Events::onError, &ev),
                  0);
        EXPECT_EQ(server->gro, tc.offload);
        ASSERT_EQ(LinuxConn_setRecvBatchCallback(
                      server,
                      [](LinuxConn *, const LinuxConnDatagram *d, int n, void *) {
                          ++calls;
                          for (int i = 0; i < n; ++i)
                              seen->emplace_back(reinterpret_cast<char *>(d[i].buf), (size_t)d[i].len);
                      },
                      nullptr),
                  0);
        LinuxConn *sender;
        udpServer(&sender, &sev);
        sockaddr_storage to{};
        auto *a = reinterpret_cast<sockaddr_in *>(&to);
        a->sin_family = AF_INET;
        a->sin_port = port;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Sizes in the order sent: runs of 1,400 (one ended by a shorter datagram), of 1,000, a lone 3, and a
        // run of datagrams too long for a receive between two short ones.
        std::vector<int> sizes;
        for (int i = 0; i < 40; ++i) sizes.push_back(1400);
        sizes.push_back(700);
        for (int i = 0; i < 7; ++i) sizes.push_back(1000);
        sizes.push_back(3);
        const int overlong = LINUXCONN_BUFFER + 10;
        sizes.push_back(20);
        for (int i = 0; i < 3; ++i) sizes.push_back(overlong);
        sizes.push_back(20);
        std::vector<std::vector<uint8_t>> bufs;
        std::vector<std::string> want;
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::vector<uint8_t> b((size_t)sizes[i]);
            for (size_t k = 0; k < b.size(); ++k) b[k] = (uint8_t)(i * 131 + k * 7);
            bufs.push_back(b);
            if (sizes[i] != overlong) want.emplace_back(b.begin(), b.end());
        }
        std::vector<const sockaddr_storage *> dest(sizes.size(), &to);
        std::vector<const uint8_t *> data;
        for (auto &b : bufs) data.push_back(b.data());
        // Taken, so that everything waits in the socket before it is read.
        ASSERT_EQ(LinuxConn_takeReceive(server), 1);
        ASSERT_EQ(LinuxConn_sendBatchTo(sender, dest.data(), data.data(), sizes.data(), (int)sizes.size()),
                  (int)sizes.size());
        while (got.size() < want.size()) {
            uint32_t ready = 0;
            if (LinuxConn_waitTaken(&server, 1, -1, 2000, &ready) <= 0) break;
            LinuxConn_receiveTaken(server);
        }
        LinuxConn_giveBackReceive(server);
        // Sizes first (a readable failure), then the bytes.
        std::string gotSizes, wantSizes;
        for (const std::string &g : got) gotSizes += std::to_string(g.size()) + " ";
        for (const std::string &w : want) wantSizes += std::to_string(w.size()) + " ";
        EXPECT_EQ(gotSizes, wantSizes);
        EXPECT_TRUE(got == want);
        EXPECT_GE(calls, 1);
        std::lock_guard<std::mutex> l(ev.m);
        EXPECT_TRUE(ev.received.empty());
    }
}

// A batch callback that reads another socket it took (a nested receive on the same thread) still finds its
// own datagrams as they came, and the nested read hands on the other socket's.
TEST_F(ConnTest, ANestedReceiveLeavesTheOuterBatchIntact) {
    struct Seen {
        LinuxConn *inner = nullptr;
        std::vector<std::string> outer, nested;
    };
    static Seen *seen = nullptr;
    Seen sn;
    seen = &sn;
    Events aev, bev;
    LinuxConn *a, *b;
    const uint16_t portA = udpServer(&a, &aev), portB = udpServer(&b, &bev);
    sn.inner = b;
    ASSERT_EQ(LinuxConn_setRecvBatchCallback(
                  a,
                  [](LinuxConn *, const LinuxConnDatagram *d, int n, void *) {
                      LinuxConn_receiveTaken(seen->inner);
                      for (int i = 0; i < n; ++i)
                          seen->outer.emplace_back(reinterpret_cast<char *>(d[i].buf), (size_t)d[i].len);
                  },
                  nullptr),
              0);
    ASSERT_EQ(LinuxConn_setRecvBatchCallback(
                  b,
                  [](LinuxConn *, const LinuxConnDatagram *d, int n, void *) {
                      for (int i = 0; i < n; ++i)
                          seen->nested.emplace_back(reinterpret_cast<char *>(d[i].buf), (size_t)d[i].len);
                  },
                  nullptr),
              0);
    ASSERT_EQ(LinuxConn_takeReceive(a), 1);
    ASSERT_EQ(LinuxConn_takeReceive(b), 1);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    auto sendTo = [s](uint16_t port, const std::string &text) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = port;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sendto(s, text.data(), text.size(), 0, (sockaddr *)&to, sizeof to) == (ssize_t)text.size();
    };
    const std::vector<std::string> toA = {"outer one", "outer two", "outer three"};
    const std::vector<std::string> toB = {"nested one", "nested two"};
    for (const std::string &t : toB) ASSERT_TRUE(sendTo(portB, t));
    for (const std::string &t : toA) ASSERT_TRUE(sendTo(portA, t));
    close(s);
    LinuxConn *both[2] = {a, b};
    uint32_t ready = 0;
    while ((ready & 3u) != 3u) {
        uint32_t now = 0;
        ASSERT_GT(LinuxConn_waitTaken(both, 2, -1, 2000, &now), 0);
        ready |= now;
    }
    EXPECT_TRUE(LinuxConn_receiveTaken(a));
    LinuxConn_giveBackReceive(b);
    LinuxConn_giveBackReceive(a);
    EXPECT_EQ(sn.outer, toA);
    EXPECT_EQ(sn.nested, toB);
}

TEST_F(ConnTest, UdpSendToAnIPv4HostFromTheDualStackSocket) {
    Events aev, bev;
    LinuxConn *a, *b;
    udpServer(&a, &aev);
    uint16_t bport = udpServer(&b, &bev);
    int len = 3;
    ASSERT_EQ(LinuxConn_sendTo(a, "127.0.0.1", bport, "abc", &len), 0);
    ASSERT_TRUE(bev.waitFor([](Events &e) { return !e.received.empty(); }));
    EXPECT_EQ(bev.received[0], "abc");
    EXPECT_EQ(LinuxConn_sendTo(a, "no such host.invalid", bport, "abc", &len), TERROR_ADDR_UNRESOLVED);
}

TEST_F(ConnTest, OverlongDatagramsAreDroppedNotTruncated) {
    Events sev;
    LinuxConn *server;
    uint16_t port = udpServer(&server, &sev);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string big(LINUXCONN_BUFFER + 1, 'x');
    sendto(s, big.data(), big.size(), 0, (sockaddr *)&to, sizeof to);
    sendto(s, "tail", 4, 0, (sockaddr *)&to, sizeof to);
    close(s);
    ASSERT_TRUE(sev.waitFor([](Events &e) { return !e.received.empty(); }));
    EXPECT_EQ(sev.received[0], "tail");
}

TEST_F(ConnTest, TcpConnectThenPeerCloseGivesReason8) {
    Events sev, cev;
    LinuxConn *server = make(LINUXCONN_TCP, LINUXCONN_SERVER);
    uint16_t port = 0;
    ASSERT_EQ(LinuxConn_open(server, nullptr, &port, 0, Events::onConnected, &sev, Events::onError, &sev), 0);
    int state = -1;
    LinuxConn_getState(server, &state);
    EXPECT_EQ(state, LINUXCONN_LISTENING);
    LinuxConn *client = make(LINUXCONN_TCP, LINUXCONN_CLIENT);
    LinuxConn_setRecvCallback(client, Events::onRecv, &cev);
    LinuxConn_setCloseCallback(client, Events::onClose, &cev);
    ASSERT_EQ(LinuxConn_open(client, "127.0.0.1", &port, 0, Events::onConnected, &cev, Events::onError, &cev),
              0);
    ASSERT_TRUE(cev.waitFor([](Events &e) { return e.connected == 1; }));
    ASSERT_TRUE(sev.waitFor([](Events &e) { return e.connected == 1; }));
    char local[64];
    uint16_t lport = 0;
    EXPECT_EQ(LinuxConn_getLocalAddr(client, local, sizeof local, &lport), 0);
    EXPECT_STREQ(local, "127.0.0.1");
    EXPECT_NE(lport, 0);
    int len = 4;
    ASSERT_EQ(LinuxConn_send(server, "ping", &len), 0);  // the accepted peer
    ASSERT_TRUE(cev.waitFor([](Events &e) { return !e.received.empty(); }));
    EXPECT_EQ(cev.received[0], "ping");
    LinuxConnMgr_destroyConnection(mgr, server);
    forget(server);
    ASSERT_TRUE(cev.waitFor([](Events &e) { return !e.closes.empty(); }));
    EXPECT_EQ(cev.closes[0], LINUXCONN_CLOSE_PEER);
    LinuxConn_getState(client, &state);
    EXPECT_EQ(state, LINUXCONN_PEER_CLOSED);
    EXPECT_EQ(cev.connected, 1);  // reported once, by the handler thread
}

uint16_t unusedTcpPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr *)&a, sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, (sockaddr *)&a, &l);
    close(s);
    return a.sin_port;
}

TEST_F(ConnTest, TcpConnectRefusedGivesReason6AndState6) {
    Events cev;
    LinuxConn *client = make(LINUXCONN_TCP, LINUXCONN_CLIENT);
    uint16_t port = unusedTcpPort();
    int rc = LinuxConn_open(client, "127.0.0.1", &port, 0, Events::onConnected, &cev, Events::onError, &cev);
    EXPECT_TRUE(rc == 0 || rc == p2p_ErrnoToTError(ECONNREFUSED));
    ASSERT_TRUE(cev.waitFor([](Events &e) { return !e.errors.empty(); }));
    EXPECT_EQ(cev.errors[0], LINUXCONN_ERR_REFUSED);
    int state = -1;
    LinuxConn_getState(client, &state);
    EXPECT_EQ(state, LINUXCONN_FAILED);
    EXPECT_EQ(cev.connected, 0);
}

TEST_F(ConnTest, SendToAResetPeerIsAnErrorWithoutSigpipe) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ls, (sockaddr *)&a, sizeof a), 0);
    listen(ls, 1);
    socklen_t l = sizeof a;
    getsockname(ls, (sockaddr *)&a, &l);
    Events cev;
    LinuxConn *client = make(LINUXCONN_TCP, LINUXCONN_CLIENT);
    uint16_t port = a.sin_port;
    ASSERT_EQ(LinuxConn_open(client, "127.0.0.1", &port, 0, Events::onConnected, &cev, Events::onError, &cev),
              0);
    int peer = accept(ls, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(cev.waitFor([](Events &e) { return e.connected == 1; }));
    linger lg{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(peer);  // reset
    close(ls);
    int rc = 0;
    for (int i = 0; i < 50 && rc == 0; ++i) {
        int len = 100;
        rc = LinuxConn_send(client, std::string(100, 'x').data(), &len);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_LT(rc, 0);  // and the process is still here
}

TEST_F(ConnTest, SendToAPeerThatStopsReadingFailsAfterABoundedWait) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ls, (sockaddr *)&a, sizeof a), 0);
    listen(ls, 1);
    socklen_t l = sizeof a;
    getsockname(ls, (sockaddr *)&a, &l);
    Events cev;
    LinuxConn *client = make(LINUXCONN_TCP, LINUXCONN_CLIENT);
    uint16_t port = a.sin_port;
    ASSERT_EQ(LinuxConn_open(client, "127.0.0.1", &port, 0, Events::onConnected, &cev, Events::onError, &cev),
              0);
    int peer = accept(ls, nullptr, nullptr);  // never reads
    ASSERT_TRUE(cev.waitFor([](Events &e) { return e.connected == 1; }));
    std::string chunk(65536, 'x');
    int rc = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (rc == 0 && std::chrono::steady_clock::now() - t0 < 30s) {
        int len = (int)chunk.size();
        rc = LinuxConn_send(client, chunk.data(), &len);
    }
    EXPECT_EQ(rc, TERROR_ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    close(peer);
    close(ls);
}

TEST(ConnConfig, RouteProbeAddressIsLoopback) {
    in_addr a{};
    ASSERT_EQ(inet_pton(AF_INET, QV_P2P_ROUTE_PROBE_HOST, &a), 1);
    EXPECT_EQ(ntohl(a.s_addr) >> 24, 127u);
}

TEST_F(ConnTest, Limits) {
    LinuxConn *fresh = make(LINUXCONN_TCP, LINUXCONN_CLIENT);
    int len = 1;
    EXPECT_EQ(LinuxConn_send(fresh, "x", &len), TERROR_EINVAL);  // not connected
    EXPECT_EQ(LinuxConn_sendTo(fresh, nullptr, 0, "x", &len), TERROR_EINVAL);
    uint16_t zero = 0;
    EXPECT_EQ(LinuxConn_open(fresh, "127.0.0.1", &zero, 0, nullptr, nullptr, nullptr, nullptr),
              TERROR_EINVAL);
    int size = LINUXCONN_BUFFER + 1;
    EXPECT_EQ(LinuxConn_setRecvSize(fresh, 0, &size), TERROR_EINVAL);
    size = 16;
    EXPECT_EQ(LinuxConn_setRecvSize(fresh, 1, &size), TERROR_EINVAL);
    EXPECT_EQ(LinuxConn_setRecvSize(fresh, 0, &size), 0);
    size = 0;
    LinuxConn_getRecvSize(fresh, 0, &size);
    EXPECT_EQ(size, 16);
    fresh->buffered = LINUXCONN_BUFFER;
    EXPECT_EQ(LinuxConn_keepPartial(fresh), TERROR_ENOBUFS);
    EXPECT_EQ(fresh->keepPartial, 0);
    fresh->buffered = 100;
    EXPECT_EQ(LinuxConn_keepPartial(fresh), 0);

    while (conns.size() < LINUXCONN_MAX_CONNECTIONS) make(LINUXCONN_UDP, LINUXCONN_CLIENT);
    LinuxConn *extra = nullptr;
    EXPECT_EQ(LinuxConnMgr_createConnection(mgr, LINUXCONN_UDP, LINUXCONN_CLIENT, 0, &extra),
              TERROR_TOO_MANY);
    EXPECT_EQ(LinuxConnMgr_createConnection(mgr, LINUXCONN_UDP, LINUXCONN_CLIENT, 0, nullptr), TERROR_EINVAL);
}

TEST_F(ConnTest, DestroyTwiceOrWithoutAReferenceIsAnErrorNotACrash) {
    LinuxConn *c = make(LINUXCONN_UDP, LINUXCONN_CLIENT);
    forget(c);
    LinuxConn_retain(c);  // keep it alive to look at it afterwards
    EXPECT_EQ(LinuxConnMgr_destroyConnection(mgr, c), 0);
    EXPECT_EQ(LinuxConnMgr_destroyConnection(mgr, c), TERROR_EINVAL);
    LinuxConn_release(c);

    LinuxConn *d = make(LINUXCONN_UDP, LINUXCONN_CLIENT);
    forget(d);
    LinuxConn_release(d);  // the caller gave its reference up already
    EXPECT_EQ(LinuxConnMgr_destroyConnection(mgr, d), TERROR_BAD_STATE);
}

TEST_F(ConnTest, DestroyedConnectionIsClosedPromptlyWithoutOtherTraffic) {
    // No idle passes and no traffic: only the wake-up of the destroy can retire the socket. Here it closes
    // within a few milliseconds; the bound is generous for loaded sanitizer runs, far below the 60 s wait.
    LinuxConnMgr_setTimeout(mgr, 60000);
    std::this_thread::sleep_for(80ms);  // the handler is inside a wait begun with the new time-out
    LinuxConn *server = make(LINUXCONN_TCP, LINUXCONN_SERVER, LINUXCONN_OPT_NO_REUSEADDR);
    uint16_t port = 0;
    ASSERT_EQ(LinuxConn_open(server, "127.0.0.1", &port, 0, nullptr, nullptr, nullptr, nullptr), 0);
    std::this_thread::sleep_for(20ms);
    LinuxConnMgr_destroyConnection(mgr, server);
    forget(server);
    auto t0 = std::chrono::steady_clock::now();
    bool freed = false;
    while (!freed && std::chrono::steady_clock::now() - t0 < 2000ms) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = port;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        freed = bind(s, (sockaddr *)&a, sizeof a) == 0;
        close(s);
        if (!freed) std::this_thread::sleep_for(1ms);
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_TRUE(freed) << "the listening socket is still open after " << took.count() << " ms";
    RecordProperty("closed_after_ms", (int)took.count());
}

void noopSignal(int) {}

TEST_F(ConnTest, HandlerKeepsServingWhileASignalHitsItsThreadEveryMillisecond) {
    struct sigaction sa {};
    sa.sa_handler = noopSignal;  // no SA_RESTART: every wait is interrupted
    struct sigaction old {};
    sigaction(SIGUSR1, &sa, &old);
    Events sev;
    LinuxConn *server;
    uint16_t port = udpServer(&server, &sev);
    std::atomic<bool> done{false};
    std::thread pest([&] {
        while (!done) {
            pthread_kill(mgr->thread, SIGUSR1);
            std::this_thread::sleep_for(1ms);
        }
    });
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(10ms);
        sendto(s, "x", 1, 0, (sockaddr *)&to, sizeof to);
    }
    bool all = sev.waitFor([](Events &e) { return e.received.size() == 20; });
    done = true;
    pest.join();
    close(s);
    // The last signal sent may still be pending on the handler's thread (not yet scheduled, under load):
    // ignoring the signal discards it, where the default action, put back at once, would end the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ignore, nullptr);
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_TRUE(all) << sev.received.size() << " of 20";
}

TEST_F(ConnTest, ServesADescriptorAbove1100) {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < 1300) {
        rl.rlim_cur = rl.rlim_max < 1300 ? rl.rlim_max : 1300;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur < 1200) GTEST_SKIP() << "descriptor limit below 1,200";
    std::vector<int> fillers;
    int fd;
    while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && fd < 1110) fillers.push_back(fd);
    if (fd >= 0) fillers.push_back(fd);
    Events sev;
    LinuxConn *server;
    uint16_t port = udpServer(&server, &sev);
    EXPECT_GT(server->fd.load(), 1100);
    for (int f : fillers) close(f);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, "high", 4, 0, (sockaddr *)&to, sizeof to);
    close(s);
    ASSERT_TRUE(sev.waitFor([](Events &e) { return !e.received.empty(); }));
    EXPECT_EQ(sev.received[0], "high");
}

TEST_F(ConnTest, IdleCallbackRunsWhenTheWaitTimesOut) {
    static std::atomic<int> idles;
    idles = 0;
    LinuxConnMgr_setTimeout(mgr, 10);
    LinuxConnMgr_setTimeoutCallback(
        mgr, [](LinuxConnMgr *, void *) { idles++; }, nullptr);
    for (int i = 0; i < 4000 && idles < 3; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_GE(idles.load(), 3);
    LinuxConnMgr_setTimeoutCallback(mgr, nullptr, nullptr);
    LinuxConnMgr *again = nullptr;
    ASSERT_EQ(LinuxConnMgr_getInstance(&again), 0);
    EXPECT_EQ(again, mgr);  // one per process
    EXPECT_EQ(LinuxConnMgr_release(again), 1);
}

// A burst read until the socket is empty is followed by the drained callback, on the handler thread and
// with every datagram of the burst already delivered (time-outs of the wait do not call it).
TEST_F(ConnTest, DrainedCallbackFollowsABurstOnceItsDatagramsAreDelivered) {
    static Events *sev = nullptr;
    static std::atomic<int> drains, deliveredAtDrain;
    Events ev;
    sev = &ev;
    drains = 0;
    deliveredAtDrain = -1;
    LinuxConnMgr_setDrainedCallback(
        mgr,
        [](LinuxConnMgr *, void *) {
            std::lock_guard<std::mutex> l(sev->m);
            deliveredAtDrain = (int)sev->received.size();
            drains++;
            sev->cv.notify_all();
        },
        nullptr);
    LinuxConn *server;
    uint16_t port = udpServer(&server, &ev);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 20; ++i) sendto(s, "burst", 5, 0, (sockaddr *)&to, sizeof to);
    close(s);
    EXPECT_TRUE(ev.waitFor([](Events &) { return deliveredAtDrain == 20; }))
        << "drains " << drains << ", last one after " << deliveredAtDrain << " datagrams";
    LinuxConnMgr_setDrainedCallback(mgr, nullptr, nullptr);
}

TEST_F(ConnTest, LocalAddressOfAUdpConnectionComesFromTheConfiguredRoute) {
    Events sev;
    LinuxConn *server;
    uint16_t port = udpServer(&server, &sev);
    char text[64];
    uint16_t lport = 0;
    ASSERT_EQ(LinuxConn_getLocalAddr(server, text, sizeof text, &lport), 0);
    EXPECT_STREQ(text, "::ffff:127.0.0.1");  // the route toward the compiled-in loopback probe address
    EXPECT_EQ(lport, port);
}

}  // namespace

// A socket another thread took is read by that thread alone, every datagram in its order; once it is given
// back the handler thread reads it again, and the taker's wait ends early through its eventfd.
TEST_F(ConnTest, ATakenSocketIsReadByItsTakerAloneInOrderAndTheHandlerResumesAfterwards) {
    static std::atomic<std::thread::id> lastReader;
    Events ev;
    LinuxConn *server = make(LINUXCONN_UDP, LINUXCONN_SERVER);
    uint16_t port = 0;
    LinuxConn_setRecvCallback(
        server,
        [](LinuxConn *c, const char *host, uint16_t p, uint8_t *buf, int64_t len, void *arg) {
            lastReader = std::this_thread::get_id();
            Events::onRecv(c, host, p, buf, len, arg);
        },
        &ev);
    ASSERT_EQ(LinuxConn_open(server, nullptr, &port, 0, nullptr, nullptr, nullptr, nullptr), 0);
    LinuxConn *tcp = make(LINUXCONN_TCP, LINUXCONN_SERVER);
    uint16_t tport = 0;
    ASSERT_EQ(LinuxConn_open(tcp, nullptr, &tport, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(LinuxConn_takeReceive(tcp), 0);

    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](int from, int to_) {
        for (int i = from; i < to_; ++i) {
            const std::string text = std::to_string(i);
            sendto(s, text.data(), text.size(), 0, (sockaddr *)&to, sizeof to);
        }
    };
    ASSERT_EQ(LinuxConn_takeReceive(server), 1);
    EXPECT_EQ(LinuxConn_takeReceive(server), 0);  // one taker at a time
    const int efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(efd, 0);
    send(0, 200);
    bool others = false;
    const auto until = std::chrono::steady_clock::now() + 15s;
    for (;;) {
        {
            std::lock_guard<std::mutex> l(ev.m);
            if (ev.received.size() >= 200) break;
        }
        if (std::chrono::steady_clock::now() > until) break;
        uint32_t ready = 0;
        if (LinuxConn_waitTaken(&server, 1, efd, 1000, &ready) > 0 && ready == 1u)
            LinuxConn_receiveTaken(server);
        others = others || lastReader.load() != std::this_thread::get_id();
    }
    {
        std::lock_guard<std::mutex> l(ev.m);
        ASSERT_EQ(ev.received.size(), 200u);
        for (int i = 0; i < 200; ++i) EXPECT_EQ(ev.received[(size_t)i], std::to_string(i));
    }
    EXPECT_FALSE(others) << "the handler read from a taken socket";

    const uint64_t one = 1;
    ASSERT_EQ(write(efd, &one, sizeof one), (ssize_t)sizeof one);
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t ready = 7;
    EXPECT_EQ(LinuxConn_waitTaken(&server, 1, efd, 20000, &ready), 0);
    EXPECT_EQ(ready, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

    LinuxConn_giveBackReceive(server);
    send(200, 210);
    EXPECT_TRUE(ev.waitFor([](Events &e) { return e.received.size() == 210; }));
    EXPECT_NE(lastReader.load(), std::this_thread::get_id());
    {
        std::lock_guard<std::mutex> l(ev.m);
        for (int i = 200; i < (int)ev.received.size(); ++i)
            EXPECT_EQ(ev.received[(size_t)i], std::to_string(i));
    }
    // Taken and given back again at once: the handler still reads what comes after. The handler may still
    // hold the socket from the burst just delivered (a take then fails, as it must): it lets go shortly.
    bool took = false;
    for (int i = 0; i < 5000 && !(took = LinuxConn_takeReceive(server) == 1); ++i) usleep(1000);
    ASSERT_TRUE(took);
    LinuxConn_giveBackReceive(server);
    send(210, 211);
    EXPECT_TRUE(ev.waitFor([](Events &e) { return e.received.size() == 211; }));
    close(efd);
    close(s);
}

// While sockets are taken and given back in quick succession (look mode), a given-back socket stays parked:
// the handler peeks at it between its waits instead of waiting on it, so a reader that takes it again is the
// only thread its next datagram wakes. A datagram that comes while nobody holds it is still delivered, in its
// order, by the handler's look.
TEST_F(ConnTest, InLookModeAGivenBackSocketStaysParkedAndItsDatagramsStillArrive) {
    Events ev;
    LinuxConn *server;
    const uint16_t port = udpServer(&server, &ev);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto parked = [&] { return (server->rxOwner.load() & LINUXCONN_RX_PARKED) != 0; };
    // Taken until the handler has parked it, then given back: the handler counts a giving back only then.
    // Each step polls for its state; the 20 s bound only guards against a hang, however slow the machine.
    auto until = [](auto done) {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < guard) usleep(200);
    };
    auto takeAndGiveBack = [&] {
        until([&] { return LinuxConn_takeReceive(server) == 1; });
        until(parked);
        LinuxConn_giveBackReceive(server);
    };
    int meaningful = 0;
    size_t sent = 0;
    for (int attempt = 0; attempt < 50 && meaningful < 5; ++attempt) {
        for (int i = 0; i < 2000 && mgr->rxLooking.load() == 0; ++i) takeAndGiveBack();
        if (mgr->rxLooking.load() == 0) continue;
        takeAndGiveBack();
        const std::string text = std::to_string(sent++);
        sendto(s, text.data(), text.size(), 0, (sockaddr *)&to, sizeof to);
        ASSERT_TRUE(ev.waitFor([&](Events &e) { return e.received.size() == sent; }));
        // Read in this order: once look mode has ended it stays off (nothing is given back meanwhile), so a
        // watched socket with look mode still on means the handler waited on a given-back socket.
        const bool isParked = parked();
        if (mgr->rxLooking.load() == 0) continue;
        ++meaningful;
        EXPECT_TRUE(isParked) << "the handler watched a socket given back in look mode";
    }
    close(s);
    if (meaningful == 0) GTEST_SKIP() << "look mode never lasted through a round trip on this machine";
    std::lock_guard<std::mutex> l(ev.m);
    for (size_t i = 0; i < ev.received.size(); ++i) EXPECT_EQ(ev.received[i], std::to_string(i));
}
