// The session send queue over a real loopback socket: datagrams queued under the table lock leave only when
// the thread's last hold ends, in the order they were queued across threads, in fewer system calls than
// datagrams; and the connection's batch send itself.
#include "p2p/session/psl_sendq.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "p2p/platform/p2p_net.h"
#include "p2p/session/psl_packet.h"
#include "p2p/session/psl_session.h"

namespace {

class SendQTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(LinuxConnMgr_getInstance(&mgr), 0);
        ASSERT_EQ(LinuxConnMgr_createConnection(mgr, LINUXCONN_UDP, LINUXCONN_SERVER, 0, &conn), 0);
        uint16_t port = 0;
        ASSERT_EQ(LinuxConn_open(conn, nullptr, &port, 0, nullptr, nullptr, nullptr, nullptr), 0);
        sink = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(sink, (sockaddr *)&a, sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(sink, (sockaddr *)&a, &len);
        const int big = 8 << 20;
        setsockopt(sink, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        memcpy(&dest, &a, sizeof a);
    }
    void TearDown() override {
        if (sink >= 0) close(sink);
        LinuxConnMgr_destroyConnection(mgr, conn);
        LinuxConnMgr_release(mgr);
    }
    // A packet of `length` bytes carrying `n`, queued as the session layer queues it (no scrambled part).
    void push(uint32_t n, uint16_t length = 64) {
        std::vector<uint8_t> p(length, (uint8_t)n);
        memcpy(p.data(), &n, sizeof n);
        _PSL_SendQ_Push(conn, p.data(), length, 0, dest);
    }
    // The next datagram's number, or -1 when none comes within the wait.
    long next(int waitMs = 5000) {
        pollfd p{sink, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1) return -1;
        uint8_t buf[2048];
        const ssize_t r = recv(sink, buf, sizeof buf, 0);
        if (r < 4) return -1;
        uint32_t n;
        memcpy(&n, buf, sizeof n);
        return n;
    }
    LinuxConnMgr *mgr = nullptr;
    LinuxConn *conn = nullptr;
    int sink = -1;
    sockaddr_storage dest{};
};

TEST_F(SendQTest, DatagramsLeaveWhenTheLastHoldOfTheLockEnds) {
    const PslSendQCounters before = _PSL_SendQ_Counters();
    psl_session_lock();
    {
        PslTableLock inner;
        for (uint32_t i = 0; i < 40; ++i) push(i);
    }
    // The inner hold ended but the outer one remains: nothing has left.
    EXPECT_EQ(next(100), -1);
    psl_session_unlock();
    for (long i = 0; i < 40; ++i) ASSERT_EQ(next(), i);
    const PslSendQCounters after = _PSL_SendQ_Counters();
    EXPECT_EQ(after.datagrams - before.datagrams, 40u);
    EXPECT_LT(after.calls - before.calls, 40u);  // batched
    EXPECT_EQ(after.failed, before.failed);
}

TEST_F(SendQTest, ThreadsKeepTheOrderTheyQueuedInUnderTheLock) {
    constexpr int kThreads = 4, kEach = 500;
    uint32_t counter = 0;  // under the table lock, like a session's packet count
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                PslTableLock lock;
                push(counter++, (uint16_t)(64 + (i % 7) * 100));
            }
        });
    for (std::thread &t : threads) t.join();
    for (long i = 0; i < kThreads * kEach; ++i) ASSERT_EQ(next(), i) << "datagram " << i;
}

TEST_F(SendQTest, TheSessionLayerScramblesWhatItQueues) {
    uint8_t packet[PSL_HEADER_SIZE + 32] = {};
    packet[0] = 0x51;
    for (size_t i = PSL_HEADER_SIZE; i < sizeof packet; ++i) packet[i] = (uint8_t)i;
    uint8_t sent[sizeof packet];
    memcpy(sent, packet, sizeof packet);
    sent[3] |= PSL_FLAG_SCRAMBLED;
    p2p_NetAddr to{};
    const sockaddr_in *in = (const sockaddr_in *)&dest;
    ASSERT_EQ(p2p_Net_ResolveAddr("127.0.0.1", in->sin_port, &to), 0);
    // Outside any hold of the lock it leaves at once.
    EXPECT_EQ(_PSL_QueuePacketTo(conn, packet, sizeof packet, &to), (int)sizeof packet);
    uint8_t buf[2048];
    pollfd p{sink, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_EQ(recv(sink, buf, sizeof buf, 0), (ssize_t)sizeof packet);
    uint8_t plain[sizeof packet];
    _PSL_Descramble(buf, plain, sizeof packet, sizeof packet);
    EXPECT_EQ(memcmp(plain, sent, sizeof packet), 0);
}

TEST_F(SendQTest, BatchSendKeepsOrderAndRefusesBadArguments) {
    std::vector<std::vector<uint8_t>> bodies;
    std::vector<const sockaddr_storage *> to;
    std::vector<const uint8_t *> data;
    std::vector<int> lengths;
    for (uint32_t i = 0; i < 150; ++i) {  // more than one system call's worth
        bodies.emplace_back(100, 0);
        memcpy(bodies.back().data(), &i, sizeof i);
    }
    for (auto &b : bodies) {
        to.push_back(&dest);
        data.push_back(b.data());
        lengths.push_back((int)b.size());
    }
    EXPECT_EQ(LinuxConn_sendBatchTo(conn, to.data(), data.data(), lengths.data(), 150), 150);
    for (long i = 0; i < 150; ++i) ASSERT_EQ(next(), i);
    EXPECT_EQ(LinuxConn_sendBatchTo(conn, to.data(), data.data(), lengths.data(), 0), 0);
    EXPECT_EQ(LinuxConn_sendBatchTo(nullptr, to.data(), data.data(), lengths.data(), 1), TERROR_EINVAL);
    to[0] = nullptr;
    EXPECT_EQ(LinuxConn_sendBatchTo(conn, to.data(), data.data(), lengths.data(), 1), TERROR_EINVAL);
}

}  // namespace
