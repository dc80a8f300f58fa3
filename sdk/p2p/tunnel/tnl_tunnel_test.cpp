// The tunnel end to end over the stream's in-process fake: a client and a device instance in this process,
// loopback services behind the device. Authentication, mappings, transfers, half-closes, flow control,
// drops and clean stops; a scripted device for what the device side never does.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <thread>

#include "p2p/platform/tnl_test_util.h"
#include "p2p/tunnel/tnl_fake_lower.h"
#include "p2p/tunnel/tnl_wire.h"

using namespace tnltest;

namespace {

const char *kUid = "TESTDEVICEUID0000001";
const uint8_t kAuth[128] = {1, 2, 3, 4};

struct AuthJudge {
    int result = 0;
    int calls = 0;
    uint32_t length = 0;
    std::vector<uint8_t> bytes;
};

int judgeFn(const TunnelServerAuthInfo *info, void *arg) {
    AuthJudge *j = static_cast<AuthJudge *>(arg);
    ++j->calls;
    j->length = info->authLength;
    const uint8_t *p = static_cast<const uint8_t *>(info->authData);
    j->bytes.assign(p, p + info->authLength);
    return j->result;
}

struct Drops {
    std::mutex m;
    std::vector<std::pair<int, int>> reports;
    std::vector<std::string> threadNames;
};

void dropFn(int code, int sid, void *arg) {
    Drops *d = static_cast<Drops *>(arg);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> l(d->m);
    d->reports.push_back({code, sid});
    d->threadNames.push_back(name);
}

class Tunnel : public ::testing::Test {
  protected:
    void SetUp() override {
        tnl_Test_SetAuthWaitMs(2000, 3000);
        ASSERT_EQ(0, device.serverInitialize(64));
        device.setAuthCallback(judgeFn, &judge);
        ASSERT_EQ(0, device.serverStart(kUid));
        ASSERT_EQ(0, client.agentInitialize(64));
    }
    void TearDown() override {
        client.agentDeInitialize();
        device.serverStop();
        device.serverDeInitialize();
        tnl_Test_SetAuthWaitMs(0, 0);
        tnl_Test_SetReaderPollMs(0);
    }
    int connect(int *err = nullptr) { return client.connect(kUid, kAuth, sizeof kAuth, err); }

    FakeTunnelNet net;
    FakeLower cl{net}, dl{net};
    TunnelLib device{&dl};
    TunnelLib client{&cl};
    AuthJudge judge;
};

TEST(TunnelWire, AuthRequestHeads) {
    struct Case {
        uint8_t type;
        uint16_t length;
        uint32_t authLength;
        int expect;
    } cases[] = {
        {7, 136, 128, 0},  {7, 8, 0, 0},  {7, 0, 0, 0},      {7, 1008, 1000, 0},      {7, 1009, 1001, -1},
        {7, 100, 128, -1}, {7, 0, 5, -1}, {2, 136, 128, -1}, {7, 8, 0xFFFFFFF8u, -1}, {7, 65535, 65527, -1},
    };
    for (const Case &c : cases) {
        uint8_t head[12];
        tnl_Header_Write(head, TunnelMessageHeader{c.type, 0, c.length});
        tnl_Put32(head + 4, TNL_VERSION);
        tnl_Put32(head + 8, c.authLength);
        EXPECT_EQ(c.expect, tnl_AuthHead_Parse(head, sizeof head, nullptr))
            << "type " << (int)c.type << " length " << c.length << " authLength " << c.authLength;
    }
    uint8_t head[12] = {7, 0, 8, 0};
    EXPECT_EQ(-1, tnl_AuthHead_Parse(head, 11, nullptr));
    EXPECT_TRUE(tnl_AuthRequest(kAuth, 1001).empty());
    const std::vector<uint8_t> empty = tnl_AuthRequest(nullptr, 0);
    ASSERT_EQ(12u, empty.size());
    EXPECT_EQ(0, tnl_AuthHead_Parse(empty.data(), empty.size(), nullptr));
}

TEST(TunnelWire, ReplyHeadsAndLanSteps) {
    struct Case {
        TunnelMessageHeader h;
        int expect;
    } cases[] = {{{8, 0, 0}, 0},  {{8, 0, 4}, 0},  {{9, 0, 4}, 0},  {{9, 0, 0}, 0},
                 {{9, 0, 5}, -1}, {{8, 1, 0}, -1}, {{2, 0, 0}, -1}, {{11, 0, 8}, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(c.expect, tnl_AuthReplyHead_Check(c.h)) << (int)c.h.type << "/" << c.h.length;
    const uint32_t steps[][2] = {{1000, 990}, {101, 91}, {100, 91},
                                 {40, 91},    {0, 91},   {0xFFFFFFFFu, 0xFFFFFFF5u}};
    for (auto &s : steps) EXPECT_EQ(s[1], tnl_LanStep(s[0])) << s[0];
    uint8_t t[16];
    tnl_ConnectTarget_Write(t, htonl(INADDR_LOOPBACK), 13111);
    const uint8_t want[16] = {0, 2, 0x33, 0x37, 127, 0, 0, 1};
    EXPECT_EQ(0, memcmp(t, want, 16));
}

TEST_F(Tunnel, AuthenticationVerdicts) {
    struct Case {
        const char *name;
        bool callback;
        int verdict;
        bool open;
        const void *data;
        int length;
        int expect;
        int err;
        int calls;
    } cases[] = {
        {"accepted", true, 0, false, kAuth, 128, 0, 0, 1},
        {"refused by the callback", true, -5, false, kAuth, 128, TNL_ERR_AUTH_REFUSED, -5, 1},
        {"no callback, closed device", false, 0, false, kAuth, 128, TNL_ERR_AUTH_REFUSED, -1, 0},
        {"no callback, open device", false, 0, true, kAuth, 128, 0, 0, 0},
        {"empty request with a callback", true, 0, false, nullptr, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        judge = AuthJudge{};
        judge.result = c.verdict;
        device.setAuthCallback(c.callback ? judgeFn : nullptr, &judge);
        device.setOpenAccess(c.open);
        int err = 12345;
        const int s = client.connect(kUid, c.data, c.length, &err);
        if (c.expect == 0) {
            EXPECT_GE(s, 0);
        } else {
            EXPECT_EQ(c.expect, s);
        }
        EXPECT_EQ(c.err, err);
        EXPECT_EQ(c.calls, judge.calls);
        if (c.calls && c.length) {
            EXPECT_EQ((uint32_t)c.length, judge.length);
            EXPECT_EQ(0, memcmp(judge.bytes.data(), c.data, (size_t)c.length));
        }
        if (s >= 0) {
            EXPECT_EQ(0, client.closeSession(s, true));
        }
        // A refused client's session is closed at the device: no relay stays behind for it.
        EXPECT_TRUE(waitFor(
            [&] {
                return threadsNamed({"tnl_sessionhdlr", "tnl_read_socket"}).empty();
            },
            5000));
    }
}

TEST_F(Tunnel, BadArgumentsSendNothing) {
    struct Case {
        const void *data;
        int length;
    } cases[] = {{kAuth, 1001}, {kAuth, -1}, {kAuth, 0}, {nullptr, 4}};
    for (const Case &c : cases) EXPECT_EQ(TNL_ERR_ARGUMENT, client.connect(kUid, c.data, c.length, nullptr));
    EXPECT_EQ(0, net.nextPair);  // no session was asked for
    EXPECT_EQ(TNL_ERR_ARGUMENT, client.closeSession(64, true));
    cl.connectResult = PSL_ERR_REFUSED_BUSY;
    EXPECT_EQ(TNL_ERR_BUSY, connect());
    cl.connectResult = PSL_ERR_NO_SESSION;
    EXPECT_EQ(TNL_ERR_NO_SESSION, connect());
    cl.connectResult = -23;
    EXPECT_EQ(-23, connect());
}

TEST_F(Tunnel, ResultsOfTheSmallCalls) {
    const int s = connect();
    ASSERT_GE(s, 0);
    struct Case {
        const char *name;
        int got;
        int expect;
    } cases[] = {
        {"second start", client.agentInitialize(4), TNL_ERR_ALREADY_STARTED},
        {"device start on a client", client.serverInitialize(4), TNL_ERR_ALREADY_STARTED},
        {"buffer size 0", client.setBufferSize(s, 0), TNL_ERR_ARGUMENT},
        {"buffer size of a free session", client.setBufferSize(s + 1, 1000), TNL_ERR_SESSION},
        {"buffer size", client.setBufferSize(s, 1000), 0},
        {"last I/O of a free session", client.lastIOTime(s + 1), TNL_ERR_SESSION},
        {"last I/O out of range", client.lastIOTime(-1), TNL_ERR_ARGUMENT},
        {"private mode, wrong magic", client.setPrivateServerMode(1, 1234), -1},
        {"private mode", client.setPrivateServerMode(0, 0x3b5e917d), 0},
        {"stop of a connect not running", client.connectStop("NOSUCHUID00000000000"), TNL_ERR_NOT_CONNECTING},
        {"reserve without a free session", client.reserveSession(), TNL_ERR_NO_FREE_SESSION},
        {"abort at maxSessions", client.closeSession(64, true), TNL_ERR_ARGUMENT},
        {"device disconnect out of range", device.serverDisconnect(64), TNL_ERR_ARGUMENT},
        {"device disconnect of a free session", device.serverDisconnect(60), TNL_ERR_SESSION},
        {"mapping out of range", client.portMapping(64, 1, 1), TNL_ERR_ARGUMENT},
    };
    for (const Case &c : cases) EXPECT_EQ(c.expect, c.got) << c.name;
    EXPECT_GT(client.lastIOTime(s), 0);
    EXPECT_EQ(0, client.closeSession(s, false));
    EXPECT_EQ(0, client.agentDeInitialize());
    EXPECT_EQ(TNL_ERR_NOT_STARTED, client.agentDeInitialize());
    EXPECT_EQ(TNL_ERR_NOT_STARTED, client.connect(kUid, kAuth, sizeof kAuth, nullptr));
    ASSERT_EQ(0, client.agentInitialize(64));
}

TEST_F(Tunnel, TransfersBothWaysByteExact) {
    Service echo(Service::Echo);
    const int s = connect();
    ASSERT_GE(s, 0);
    const int port = freePort();
    const int m = client.portMapping(s, port, echo.port);
    ASSERT_GE(m, 0);
    ASSERT_LT(m, 256);
    // One connection with 1 MB, 16 at once with 64 KB each; every one half-closes and still gets it all.
    auto run = [&](size_t bytes, uint32_t seed) {
        const int fd = dial(port);
        if (fd < 0) return false;
        const std::vector<uint8_t> data = pattern(bytes, seed);
        std::thread w([&] {
            sendAll(fd, data.data(), data.size());
            shutdown(fd, SHUT_WR);
        });
        const std::vector<uint8_t> back = readAll(fd);
        w.join();
        close(fd);
        return back == data;
    };
    EXPECT_TRUE(run(1 << 20, 1));
    std::vector<std::future<bool>> many;
    for (int i = 0; i < 16; ++i) many.push_back(std::async(std::launch::async, run, 65536, 100 + i));
    for (auto &f : many) EXPECT_TRUE(f.get());
    EXPECT_EQ(0, client.stopPortMapping(m));
    EXPECT_LT(dial(port), 0);  // a stopped mapping's port refuses
    EXPECT_EQ(0, client.closeSession(s, true));
}

// A new connection is read at once on both ends: the socket readers are woken for it, not left to find it at
// their next look. The readers look only once a second here, so that a reader left to find the connection
// costs about a second per connection; woken, the round trips take a small part of that.
TEST_F(Tunnel, NewConnectionsAreServedWithoutWaitingForThePollInterval) {
    constexpr int kPollMs = 1000, kConnections = 20;
    tnl_Test_SetReaderPollMs(kPollMs);
    Service echo(Service::Echo);
    const int s = connect();
    ASSERT_GE(s, 0);
    const int port = freePort();
    ASSERT_GE(client.portMapping(s, port, echo.port), 0);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kConnections; ++i) {
        const int fd = dial(port);
        ASSERT_GE(fd, 0);
        const uint8_t b = (uint8_t)i;
        ASSERT_TRUE(sendAll(fd, &b, 1));
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10 * kPollMs), 1);
        uint8_t back = 0;
        ASSERT_EQ(recv(fd, &back, 1, 0), 1);
        EXPECT_EQ(back, b);
        close(fd);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Unwoken readers would need about kConnections * kPollMs; half a look per connection is ample.
    EXPECT_LT(secs, kConnections * kPollMs / 2 / 1000.0)
        << kConnections << " one-byte round trips on new connections";
    EXPECT_EQ(0, client.closeSession(s, true));
}

// A tunnel left idle sleeps in waits that only its events end: closing the session wakes its handler and
// socket reader on both ends, and stopping the agent wakes every thread it has (sender, slot ageing, mapping
// listener, LAN threads). The readers look only once a minute here: left to their waits, the close would take
// that long.
TEST_F(Tunnel, ClosingAndStoppingEndTheSleepingThreadsAtOnce) {
    tnl_Test_SetReaderPollMs(60000);
    Service echo(Service::Echo);
    const int s = connect();
    ASSERT_GE(s, 0);
    const int port = freePort();
    ASSERT_GE(client.portMapping(s, port, echo.port), 0);
    {
        // One connection opened and closed: a slot for the client's ageing.
        const int fd = dial(port);
        ASSERT_GE(fd, 0);
        const uint8_t b = 7;
        ASSERT_TRUE(sendAll(fd, &b, 1));
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(readAll(fd), std::vector<uint8_t>{b});  // the echo answers, then its end comes back
        close(fd);
    }
    const std::vector<std::string> sessionThreads = {"tnl_agt_tnlhdlr", "tnl_sessionhdlr", "tnl_read_socket"};
    ASSERT_TRUE(waitFor([&] { return threadsNamed(sessionThreads).size() == 4; }, 20000));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, client.closeSession(s, false));
    EXPECT_TRUE(waitFor([&] { return threadsNamed(sessionThreads).empty(); }, 20000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20))
        << "the session's threads were left to their waits";
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, client.agentDeInitialize());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    EXPECT_TRUE(threadsNamed({"tnl_agtlisten", "tnl_delaychnl", "tnl_tcp_proxy", "tnl_map_accept"}).empty());
}

TEST_F(Tunnel, LanSessionThatPassesTheCheckMapsStraightToTheDevice) {
    Service echo(Service::Echo);
    cl.mode = PSL_MODE_LAN;  // the device's address is 127.0.0.1: its LAN-test port answers
    const int s = connect();
    ASSERT_GE(s, 0);
    const int port = freePort();
    const int m = client.portMapping(s, port, echo.port);
    ASSERT_GE(m, TNL_LAN_MAPPING_BASE);
    auto run = [&](size_t bytes, uint32_t seed) {
        const int fd = dial(port);
        if (fd < 0) return false;
        const std::vector<uint8_t> data = pattern(bytes, seed);
        std::thread w([&] {
            sendAll(fd, data.data(), data.size());
            shutdown(fd, SHUT_WR);
        });
        const std::vector<uint8_t> back = readAll(fd);
        w.join();
        close(fd);
        return back == data;
    };
    EXPECT_TRUE(run(4 << 20, 1));
    std::vector<std::future<bool>> many;
    for (int i = 0; i < 16; ++i) many.push_back(std::async(std::launch::async, run, 65536, 100 + i));
    for (auto &f : many) EXPECT_TRUE(f.get());
    EXPECT_EQ(17, echo.accepted.load());
    // Stopping it closes its listener and its own connections only.
    const int port2 = freePort();
    const int m2 = client.portMapping(s, port2, echo.port);
    ASSERT_GE(m2, TNL_LAN_MAPPING_BASE);
    const int held = dial(port2);
    ASSERT_GE(held, 0);
    EXPECT_EQ(0, client.stopPortMapping(m));
    EXPECT_LT(dial(port), 0);
    uint8_t b = 'x';
    EXPECT_TRUE(sendAll(held, &b, 1));
    shutdown(held, SHUT_WR);
    EXPECT_EQ(1u, readAll(held).size());
    close(held);
    EXPECT_EQ(0, client.closeSession(s, true));
    EXPECT_LT(dial(port2), 0);  // the session's close took its mappings
}

// The direct-LAN pair reads large buffers several times per pass: a reader that takes its bytes slowly makes
// it keep what the local socket refused, and not read on meanwhile, with nothing lost or reordered.
TEST_F(Tunnel, DirectLanPairKeepsWhatASlowReaderCannotTakeYet) {
    Service source(Service::Source, 24 << 20);
    cl.mode = PSL_MODE_LAN;
    const int s = connect();
    ASSERT_GE(s, 0);
    const int port = freePort();
    const int m = client.portMapping(s, port, source.port);
    ASSERT_GE(m, TNL_LAN_MAPPING_BASE);
    const int fd = dial(port);
    ASSERT_GE(fd, 0);
    int small = 32768;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::vector<uint8_t> got;
    uint8_t buf[16384];
    // A slow start: small reads with pauses, while the source is far ahead.
    for (int i = 0; i < 100; ++i) {
        const ssize_t r = recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(r, 0);
        got.insert(got.end(), buf, buf + r);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::vector<uint8_t> rest = readAll(fd);
    got.insert(got.end(), rest.begin(), rest.end());
    close(fd);
    EXPECT_EQ(got.size(), source.data().size());
    EXPECT_TRUE(got == source.data());
    EXPECT_EQ(0, client.closeSession(s, true));
}

TEST_F(Tunnel, TakenPortAndFullTable) {
    const int s = connect();
    ASSERT_GE(s, 0);
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(0, bind(taken, (sockaddr *)&a, sizeof a));
    listen(taken, 1);
    socklen_t len = sizeof a;
    getsockname(taken, (sockaddr *)&a, &len);
    EXPECT_EQ(TNL_ERR_BIND, client.portMapping(s, ntohs(a.sin_port), 80));
    close(taken);
    // Nothing was kept: the first entry is free for the next mapping.
    EXPECT_EQ(0, client.portMapping(s, freePort(), 80));
    EXPECT_EQ(0, client.stopPortMapping(0));
    EXPECT_EQ(0, client.stopPortMapping(0));  // a free index changes nothing
    EXPECT_EQ(0, client.stopPortMapping(999));
}

// In a network namespace of its own with a second address (10.77.1.1 on a veth) next to loopback: for a
// tunnelled and a direct-LAN mapping, 127.0.0.1 is served and the other address refused. 0, or the step
// that failed.
int mappedPortReachedOnLoopbackOnly(bool lan) {
    tnl_Test_SetAuthWaitMs(2000, 3000);
    FakeTunnelNet net;
    FakeLower cl{net}, dl{net};
    TunnelLib device{&dl};
    TunnelLib client{&cl};
    AuthJudge judge;
    if (device.serverInitialize(64) != 0) return 20;
    device.setAuthCallback(judgeFn, &judge);
    if (device.serverStart(kUid) != 0) return 21;
    if (client.agentInitialize(64) != 0) return 22;
    if (lan) cl.mode = PSL_MODE_LAN;
    int rc = 0;
    {
        Service echo(Service::Echo);
        const int s = client.connect(kUid, kAuth, sizeof kAuth, nullptr);
        const int port = freePort();
        const int m = s < 0 ? -1 : client.portMapping(s, port, echo.port);
        if (s < 0) {
            rc = 23;
        } else if (m < 0 || (lan != (m >= TNL_LAN_MAPPING_BASE))) {
            rc = 24;
        } else {
            const int near = dial(port);
            errno = 0;
            const int far = dial(port, ntohl(inet_addr("10.77.1.1")));
            const int farErrno = errno;
            if (near < 0)
                rc = 25;
            else if (far >= 0)
                rc = 26;  // another host of the user's network would get in
            else if (farErrno != ECONNREFUSED)
                rc = 27;
            if (near >= 0) close(near);
            if (far >= 0) close(far);
        }
        if (s >= 0) client.closeSession(s, true);
    }
    client.agentDeInitialize();
    device.serverStop();
    device.serverDeInitialize();
    tnl_Test_SetAuthWaitMs(0, 0);
    return rc;
}

TEST(TunnelOtherAddress, MappedPortsRefuseTheMachinesOtherAddress) {
    if (system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "iproute2 missing";
    for (const bool lan : {false, true}) {
        SCOPED_TRACE(lan ? "direct-LAN mapping" : "tunnelled mapping");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (unshare(CLONE_NEWNET) != 0) _exit(77);
            if (system("ip link set lo up && ip link add qvtnl0 type veth peer name qvtnl1 &&"
                       " ip addr add 10.77.1.1/24 dev qvtnl0 && ip link set qvtnl0 up &&"
                       " ip link set qvtnl1 up") != 0)
                _exit(10);
            _exit(mappedPortReachedOnLoopbackOnly(lan));
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status)) << "the namespace's child ended by signal " << WTERMSIG(status);
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "cannot make a network namespace with a second address (needs root)";
        EXPECT_EQ(0, WEXITSTATUS(status)) << "20-22 set-up, 23 connect, 24 mapping, 25 loopback refused, "
                                             "26 the other address served, 27 the other address not refused";
    }
}

TEST_F(Tunnel, FlowControlHoldsTheSourceBack) {
    Service source(Service::Source, 24 << 20);
    const int s = connect();
    ASSERT_GE(s, 0);
    const int port = freePort();
    ASSERT_GE(client.portMapping(s, port, source.port), 0);
    const int fd = dial(port);
    ASSERT_GE(fd, 0);
    int small = 65536;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Nobody reads: the client pauses the device, which stops reading its service. The source comes to rest
    // (nothing read for 40 polls in a row, however long filling the path took) ...
    ASSERT_TRUE(waitFor([&] { return source.sent > (1u << 20); }, 10000));
    uint64_t last = source.sent;
    int quiet = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            const uint64_t now = source.sent;
            quiet = now == last ? quiet + 1 : 0;
            last = now;
            return quiet >= 40;
        },
        60000))
        << "the source kept being read";
    const uint64_t stalled = source.sent;
    // ... having given the watermarks, the stream's queues and the kernel's loopback buffers on both sides,
    // no more (without the pause the whole 24 MB would go).
    EXPECT_LT(stalled, 16u << 20) << "far more than the watermarks and buffers hold";
    const std::vector<uint8_t> got = readAll(fd);
    close(fd);
    EXPECT_TRUE(got == source.data()) << got.size();
    EXPECT_EQ(0, client.closeSession(s, true));
}

TEST_F(Tunnel, DropIsReportedOnceOnItsOwnThread) {
    Drops drops;
    client.setStatusCallback(dropFn, &drops);
    const int s = connect();
    ASSERT_GE(s, 0);
    cl.breakSession(s);
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> l(drops.m);
            return !drops.reports.empty();
        },
        20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // no second report
    std::lock_guard<std::mutex> l(drops.m);
    ASSERT_EQ(1u, drops.reports.size());
    EXPECT_EQ(TNL_ERR_DROPPED, drops.reports[0].first);
    EXPECT_EQ(s, drops.reports[0].second);
    EXPECT_EQ("tnl_sessionstat", drops.threadNames[0]);
    EXPECT_EQ(0, client.closeSession(s, true));
    EXPECT_FALSE(client.sessionInUse(s));
}

TEST_F(Tunnel, CyclesLeaveNothingBehind) {
    Service echo(Service::Echo);
    // The first cycle settles lazily created process state.
    int baseline = -1;
    for (int cycle = 0; cycle < 4; ++cycle) {
        const int s = connect();
        ASSERT_GE(s, 0);
        const int port = freePort();
        const int m = client.portMapping(s, port, echo.port);
        ASSERT_GE(m, 0);
        const int fd = dial(port);
        const std::vector<uint8_t> data = pattern(100000, (uint32_t)cycle);
        sendAll(fd, data.data(), data.size());
        shutdown(fd, SHUT_WR);
        const std::vector<uint8_t> back = readAll(fd);
        EXPECT_TRUE(back == data) << back.size() << " of " << data.size() << " in cycle " << cycle;
        close(fd);
        EXPECT_EQ(0, client.stopPortMapping(m));
        EXPECT_EQ(0, client.closeSession(s, true));
        EXPECT_EQ(0, client.agentDeInitialize());
        EXPECT_TRUE(waitFor(
            [] {
                return threadsNamed({"tnl_agt", "tnl_read", "tnl_sender", "tnl_delay"}).size() <= 1;
            },
            3000));
        const int fds = openDescriptors();
        if (cycle == 0) baseline = fds;
        EXPECT_LE(fds, baseline) << "cycle " << cycle;
        ASSERT_EQ(0, client.agentInitialize(64));
    }
}

// A cancel's connect stops come from another thread, again and again until the connect has returned, so
// they meet the agent's starts and stops: each finds no connect under way (the thread sanitizer build checks
// the table is never read while a start clears it), and the starts and the connect after them still work.
TEST_F(Tunnel, ConnectStopsMeetingStartsAndStopsFindNothingAndHarmNothing) {
    ASSERT_EQ(0, client.agentDeInitialize());
    std::atomic<bool> done{false};
    std::atomic<int> stops{0}, unexpected{0};
    std::thread stopper([&] {
        while (!done) {
            if (client.connectStop(kUid) != TNL_ERR_NOT_CONNECTING) ++unexpected;
            ++stops;
        }
    });
    for (int cycle = 0; cycle < 20; ++cycle) {
        const int before = stops;
        ASSERT_EQ(0, client.agentInitialize(64)) << "cycle " << cycle;
        EXPECT_EQ(0, client.agentDeInitialize()) << "cycle " << cycle;
        // At least one stop falls between this cycle and the next.
        EXPECT_TRUE(waitFor([&] { return stops > before; }, 20000));
    }
    done = true;
    stopper.join();
    EXPECT_EQ(0, unexpected.load());
    ASSERT_EQ(0, client.agentInitialize(64));
    const int s = connect();
    EXPECT_GE(s, 0);
    if (s >= 0) {
        EXPECT_EQ(0, client.closeSession(s, true));
    }
}

// A stop that comes as the connect sets out, before the session layer clears its abort flag (as each
// connect's set-up does), is lost there; the cancel's next stop (they come again until the connect returns)
// still finds the connect and ends it.
TEST_F(Tunnel, AStopLostAsTheConnectSetsOutIsMadeGoodByTheNext) {
    cl.stallConnects(true);
    std::future<int> connecting =
        std::async(std::launch::async, [this] { return client.connect(kUid, kAuth, sizeof kAuth, nullptr); });
    ASSERT_TRUE(waitFor([&] { return cl.connectsEntered() == 1; }, 20000));
    EXPECT_EQ(0, client.connectStop(kUid));
    cl.openGate();  // the set-up clears the flag: the stop is lost
    ASSERT_TRUE(waitFor([&] { return cl.connectsPastGate() == 1; }, 20000));
    const bool ended = waitFor(
        [&] {
            client.connectStop(kUid);
            return connecting.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
        },
        20000);
    if (!ended) cl.connectAbortAll();  // the connect would wait for ever
    ASSERT_TRUE(ended) << "the later stops found no connect to stop";
    EXPECT_EQ(PSL_ERR_ABORTED, connecting.get());
    EXPECT_EQ(TNL_ERR_NOT_CONNECTING, client.connectStop(kUid));  // nothing left of it
}

// A lossy link under the stream: 1 % loss, reordering and duplication; the bytes still arrive exact both
// ways. QV_TNL_LOSSY_MB sets the size each way (default 2).
TEST(TunnelLossy, EchoIsExactOverALossyLink) {
    tnl_Test_SetAuthWaitMs(10000, 10000);
    FakeLinkConditions cond;
    cond.delayMs = 5;
    cond.jitterMs = 2;
    cond.lossPermille = 10;
    cond.reorderPermille = 10;
    cond.dupPermille = 5;
    FakeTunnelNet net(3, cond);
    FakeLower cl{net}, dl{net};
    TunnelLib device{&dl}, client{&cl};
    ASSERT_EQ(0, device.serverInitialize(8));
    device.setOpenAccess(true);
    ASSERT_EQ(0, device.serverStart(kUid));
    ASSERT_EQ(0, client.agentInitialize(8));
    Service echo(Service::Echo);
    const int s = client.connect(kUid, nullptr, 0, nullptr);
    ASSERT_GE(s, 0);
    const int port = freePort();
    ASSERT_GE(client.portMapping(s, port, echo.port), 0);
    const size_t mb = getenv("QV_TNL_LOSSY_MB") ? (size_t)atoi(getenv("QV_TNL_LOSSY_MB")) : 2;
    const int fd = dial(port);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> data = pattern(mb << 20, 9);
    std::thread w([&] {
        sendAll(fd, data.data(), data.size());
        shutdown(fd, SHUT_WR);
    });
    const std::vector<uint8_t> back = readAll(fd, 60000);
    w.join();
    close(fd);
    EXPECT_TRUE(back == data) << back.size() << " of " << data.size();
    EXPECT_GT(net.link.lost(), 0u);
    client.closeSession(s, true);
    client.agentDeInitialize();
    device.serverStop();
    device.serverDeInitialize();
    tnl_Test_SetAuthWaitMs(0, 0);
}

// ---- a scripted client against the device side: the stream by hand

class ScriptedClient : public Tunnel {
  protected:
    // Opens a session to the device and its stream.
    int open() {
        const int sid = cl.connect(kUid);
        if (sid < 0) return sid;
        return RSC_Create(sid, 5000, 0);
    }
    static void put(int ch, const std::vector<uint8_t> &m) {
        RSC_Write(ch, m.data(), (int)m.size());
        RSC_Flush(ch);
    }
    // Reads n bytes within ms; what came.
    static std::vector<uint8_t> take(int ch, int n, int ms) {
        std::vector<uint8_t> b((size_t)n);
        int got = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got < n && std::chrono::steady_clock::now() < end) {
            const int r = RSC_Read(ch, b.data() + got, n - got, 100);
            if (r == RSC_ERR_TIMEOUT) continue;
            if (r < 0) break;
            got += r;
        }
        b.resize((size_t)got);
        return b;
    }
};

TEST_F(ScriptedClient, MalformedRequestsAreDroppedUnjudged) {
    struct Case {
        const char *name;
        uint8_t type;
        uint16_t length;
        uint32_t authLength;
        int sent;  // auth bytes actually sent
    } cases[] = {
        {"declared 1,001 bytes", 7, 1009, 1001, 1001},
        {"length field disagrees", 7, 100, 128, 128},
        {"not a request", 2, 136, 128, 128},
        {"cut short", 7, 136, 128, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        judge = AuthJudge{};
        const int ch = open();
        ASSERT_GE(ch, 0);
        std::vector<uint8_t> req(12 + (size_t)c.sent, 0x5a);
        tnl_Header_Write(req.data(), TunnelMessageHeader{c.type, 0, c.length});
        tnl_Put32(req.data() + 4, TNL_VERSION);
        tnl_Put32(req.data() + 8, c.authLength);
        put(ch, req);
        // No reply: the stream ends (the cut request after the device's wait of 3 s).
        EXPECT_TRUE(take(ch, 4, 6000).empty());
        EXPECT_EQ(0, judge.calls);
        RSC_Abort(ch);
    }
}

TEST_F(ScriptedClient, LanTestTicketsAreRedeemedOnceOverTcp) {
    const int ch = open();
    ASSERT_GE(ch, 0);
    put(ch, tnl_AuthRequest(kAuth, sizeof kAuth));
    ASSERT_EQ(8u, take(ch, 8, 3000).size());
    // Differing 16-bit fields: no answer.
    uint8_t p[8];
    tnl_Put32(p, 5000);
    tnl_Put16(p + 4, 1);
    tnl_Put16(p + 6, 2);
    put(ch, tnl_Message(TNL_LAN_TEST, 0, p, 8));
    tnl_Put16(p + 4, 0);
    tnl_Put16(p + 6, 0);
    put(ch, tnl_Message(TNL_LAN_TEST, 0, p, 8));
    const std::vector<uint8_t> reply = take(ch, 12, 3000);
    ASSERT_EQ(12u, reply.size());
    EXPECT_EQ(TNL_LAN_TEST_REPLY, reply[0]);
    EXPECT_EQ(4990u, tnl_Get32(reply.data() + 4));
    EXPECT_EQ(device.lanTestPort(), tnl_Get16(reply.data() + 10));
    // A value no ticket expects is closed without an answer; the right one once, then never again.
    struct Case {
        uint32_t value;
        bool answered;
    } cases[] = {{12345, false}, {4980, true}, {4980, false}};
    for (const Case &c : cases) {
        const int fd = dial(device.lanTestPort());
        ASSERT_GE(fd, 0);
        uint8_t v[4];
        tnl_Put32(v, c.value);
        sendAll(fd, v, 4);
        const std::vector<uint8_t> back = readAll(fd, 3000);
        close(fd);
        EXPECT_EQ(c.answered ? 4u : 0u, back.size()) << c.value;
        if (c.answered && back.size() == 4) {
            EXPECT_EQ(4970u, tnl_Get32(back.data()));
        }
    }
    RSC_Abort(ch);
}

// ---- a scripted device: the stream by hand

class ScriptedDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        tnl_Test_SetAuthWaitMs(2000, 3000);
        ASSERT_EQ(0, dl.start(64, false));
        ASSERT_EQ(0, dl.registerDevice(kUid));
        ASSERT_EQ(0, client.agentInitialize(64));
    }
    void TearDown() override {
        if (peer.joinable()) peer.join();
        if (ch >= 0) RSC_Abort(ch);
        client.agentDeInitialize();
        dl.stop();
        tnl_Test_SetAuthWaitMs(0, 0);
    }
    // Accepts the next session, opens the stream, reads the request and runs the script on it.
    template <class F>
    void play(F script) {
        peer = std::thread([this, script] {
            const int sid = dl.accept();
            if (sid < 0) return;
            ch = RSC_Create(sid, 10000, 0);
            if (ch < 0) return;
            uint8_t req[12 + 128];
            int got = 0;
            while (got < (int)sizeof req) {
                const int r = RSC_Read(ch, req + got, (int)sizeof req - got, 100);
                if (r == RSC_ERR_TIMEOUT) continue;
                if (r < 0) return;
                got += r;
            }
            script(ch);
        });
    }
    static void put(int ch, const std::vector<uint8_t> &m) {
        RSC_Write(ch, m.data(), (int)m.size());
        RSC_Flush(ch);
    }

    FakeTunnelNet net;
    FakeLower cl{net}, dl{net};
    TunnelLib client{&cl};
    std::thread peer;
    std::atomic<int> ch{-1};
};

TEST_F(ScriptedDevice, RepliesJudged) {
    struct Case {
        const char *name;
        std::vector<std::vector<uint8_t>> pieces;
        int expect;
        int err;
        int holdMs;  // how long the device stays after its script
    } cases[] = {
        {"silent", {}, TNL_ERR_DROPPED, 777, 2500},
        {"accept in two pieces", {{8, 0, 4, 0}, {3, 0, 0, 0}}, 0, 3, 300},
        {"refusal in two pieces", {{9, 0, 4}, {0, 0xfb, 0xff, 0xff, 0xff}}, TNL_ERR_AUTH_REFUSED, -5, 300},
        {"garbage type", {{2, 0, 4, 0, 1, 2, 3, 4}}, TNL_ERR_AUTH_REFUSED, 777, 300},
        {"garbage length", {{8, 0, 200, 0}}, TNL_ERR_AUTH_REFUSED, 777, 300},
        {"short and then silent", {{8, 0}}, TNL_ERR_DROPPED, 777, 2500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        play([&c](int ch) {
            for (const auto &p : c.pieces) {
                put(ch, p);
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
        });
        int err = 777;
        const int s = client.connect(kUid, kAuth, sizeof kAuth, &err);
        if (c.expect == 0) {
            EXPECT_GE(s, 0);
            client.closeSession(s, true);
        } else {
            EXPECT_EQ(c.expect, s);
        }
        EXPECT_EQ(c.err, err);
        peer.join();
        if (ch >= 0) RSC_Abort(ch);
        ch = -1;
    }
}

// The product's own wait for a silent device: 30 s, then the connect ends dropped (label "slow";
// QV_TNL_SLOW=1).
TEST_F(ScriptedDevice, SilentDeviceIsGivenUpAfterThirtySeconds) {
    if (!getenv("QV_TNL_SLOW")) GTEST_SKIP() << "30 s wait: set QV_TNL_SLOW=1 (ctest -L slow)";
    tnl_Test_SetAuthWaitMs(0, 0);
    play([](int) { std::this_thread::sleep_for(std::chrono::seconds(33)); });
    int err = 777;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(TNL_ERR_DROPPED, client.connect(kUid, kAuth, sizeof kAuth, &err));
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 29000);
    EXPECT_LT(waited, 40000);
    EXPECT_EQ(777, err);
    peer.join();
}

TEST_F(ScriptedDevice, FailedLanChecksLeaveTheSessionTunnelled) {
    const int closedPort = freePort();
    Service open(Service::Sink);
    struct Case {
        const char *name;
        uint8_t type;
        int valueDelta;  // added to the right value
        int port;
    } cases[] = {
        {"wrong value", TNL_LAN_TEST_REPLY, 1, open.port},
        {"wrong type", TNL_DATA, 0, open.port},
        {"unreachable test port", TNL_LAN_TEST_REPLY, 0, closedPort},
        {"test port that never answers", TNL_LAN_TEST_REPLY, 0, open.port},
    };
    cl.mode = PSL_MODE_LAN;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        play([&c](int ch) {
            put(ch, tnl_AuthReply(true, true, 0));
            uint8_t req[12];
            int got = 0;
            while (got < 12) {
                const int r = RSC_Read(ch, req + got, 12 - got, 100);
                if (r == RSC_ERR_TIMEOUT) continue;
                if (r < 0) return;
                got += r;
            }
            uint8_t p[8] = {};
            tnl_Put32(p, tnl_LanStep(tnl_Get32(req + 4)) + (uint32_t)c.valueDelta);
            tnl_Put16(p + 6, (uint16_t)c.port);
            put(ch, tnl_Message(c.type, 0, p, 8));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
        const int s = client.connect(kUid, kAuth, sizeof kAuth, nullptr);
        ASSERT_GE(s, 0);
        const int m = client.portMapping(s, freePort(), 80);
        EXPECT_GE(m, 0);
        EXPECT_LT(m, 256);
        client.stopPortMapping(m);
        client.closeSession(s, true);
        peer.join();
        if (ch >= 0) RSC_Abort(ch);
        ch = -1;
    }
}

TEST_F(ScriptedDevice, ClientNeverDialsAndEndsOnOversizedMessages) {
    Drops drops;
    client.setStatusCallback(dropFn, &drops);
    Service trap(Service::Sink);
    std::promise<void> done;
    play([&](int ch) {
        put(ch, tnl_AuthReply(true, true, 0));
        // The device asks the client to connect to a service of the client's machine, and to run a LAN test.
        uint8_t target[16];
        tnl_ConnectTarget_Write(target, htonl(INADDR_LOOPBACK), (uint16_t)trap.port);
        put(ch, tnl_Message(TNL_CONNECT, 3, target, 16));
        uint8_t lan[8] = {200, 0, 0, 0, 0, 0, 0, 0};
        put(ch, tnl_Message(TNL_LAN_TEST, 0, lan, 8));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Then a message longer than any the protocol allows.
        uint8_t head[4];
        tnl_Header_Write(head, TunnelMessageHeader{TNL_DATA, 0, 8193});
        put(ch, std::vector<uint8_t>(head, head + 4));
        put(ch, std::vector<uint8_t>(8193, 0x55));
        done.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });
    const int s = client.connect(kUid, kAuth, sizeof kAuth, nullptr);
    ASSERT_GE(s, 0);
    done.get_future().wait();
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> l(drops.m);
            return !drops.reports.empty();
        },
        5000));
    EXPECT_EQ(0, trap.accepted.load());
    EXPECT_FALSE(client.sessionInUse(s));
    // Nothing came back on the stream for the LAN test or the connect.
    uint8_t buf[64];
    EXPECT_GE(0, RSC_Read(ch, buf, sizeof buf, 0));
    client.closeSession(s, true);
}

// A message whose header is not one the device writes (an unknown type, a fixed-size message of another
// size, a length above 8,192) puts the stream out of step with its framing: the session ends on it, none of
// its bytes nor any after it reach the connection, which is reset rather than ended, so that the local end
// never takes what it got for whole.
TEST_F(ScriptedDevice, AHeaderThatDoesNotParseEndsTheSessionBeforeItsBytesGoAnywhere) {
    struct Case {
        const char *name;
        uint8_t type;
        uint16_t length;
    } cases[] = {
        {"unknown type", 0x2a, 100},
        {"close with a payload", TNL_CLOSE, 6},
        {"flow message with a payload", TNL_PAUSE, 2},
        {"connect of another size", TNL_CONNECT, 20},
        {"longer than any message", TNL_DATA, 8193},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Drops drops;
        client.setStatusCallback(dropFn, &drops);
        const int port = freePort();
        std::atomic<bool> judged{false};
        play([&](int ch) {
            put(ch, tnl_AuthReply(true, true, 0));
            std::vector<uint8_t> in;
            uint8_t buf[256];
            int conn = -1;
            while (conn < 0) {
                const int r = RSC_Read(ch, buf, sizeof buf, 100);
                if (r == RSC_ERR_TIMEOUT) continue;
                if (r < 0) return;
                in.insert(in.end(), buf, buf + r);
                while (in.size() >= TNL_HEADER) {
                    const TunnelMessageHeader h = tnl_Header_Read(in.data());
                    if (in.size() < TNL_HEADER + (size_t)h.length) break;
                    if (h.type == TNL_CONNECT) conn = h.connection;
                    in.erase(in.begin(), in.begin() + TNL_HEADER + h.length);
                }
            }
            // Good data, the bad message and data after it, in one write: one read of the stream.
            const std::vector<uint8_t> good(1000, 'g'), after(1000, 'a');
            std::vector<uint8_t> all =
                tnl_Message(TNL_DATA, (uint8_t)conn, good.data(), (uint16_t)good.size());
            uint8_t head[TNL_HEADER];
            tnl_Header_Write(head, TunnelMessageHeader{c.type, (uint8_t)conn, c.length});
            all.insert(all.end(), head, head + TNL_HEADER);
            all.insert(all.end(), c.length, 'b');
            const std::vector<uint8_t> tail =
                tnl_Message(TNL_DATA, (uint8_t)conn, after.data(), (uint16_t)after.size());
            all.insert(all.end(), tail.begin(), tail.end());
            put(ch, all);
            // Stays until the case is judged, or the stream ends.
            while (!judged) {
                const int r = RSC_Read(ch, buf, sizeof buf, 100);
                if (r < 0 && r != RSC_ERR_TIMEOUT) return;
            }
        });
        const int s = client.connect(kUid, kAuth, sizeof kAuth, nullptr);
        ASSERT_GE(s, 0);
        const int mapping = client.portMapping(s, port, 80);
        ASSERT_GE(mapping, 0);
        const int fd = dial(port);
        ASSERT_GE(fd, 0);
        // Everything the connection gets until it ends (or stays silent for 10 s: the session went on).
        std::vector<uint8_t> got;
        int lastErr = 0;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) break;
            uint8_t b[4096];
            const ssize_t r = recv(fd, b, sizeof b, 0);
            if (r < 0) lastErr = errno;
            if (r <= 0) break;
            got.insert(got.end(), b, b + r);
        }
        close(fd);
        EXPECT_EQ(ECONNRESET, lastErr) << "the connection was not reset";
        EXPECT_LE(got.size(), 1000u);
        EXPECT_EQ((long)got.size(), (long)std::count(got.begin(), got.end(), 'g'))
            << "bytes of the bad message or after it reached the connection";
        EXPECT_TRUE(waitFor(
            [&] {
                std::lock_guard<std::mutex> l(drops.m);
                return !drops.reports.empty();
            },
            5000))
            << "the session was not ended";
        judged = true;
        client.closeSession(s, true);
        if (peer.joinable()) peer.join();
        if (ch >= 0) RSC_Abort(ch);
        ch = -1;
        client.stopPortMapping(mapping);
    }
}

// A device that pushes 9.8 MB at once whatever the client says: what a pause that arrives late looks like (a
// loaded machine delays one by megabytes), and what a device that ignores pauses does. A reader that keeps
// reading, however slowly, gets every byte, the rest waiting in the stream; one that takes nothing loses the
// connection once its buffer is full and has stayed full. Our memory is bounded either way.
class FloodingDevice : public ScriptedDevice, public ::testing::WithParamInterface<bool> {
  protected:
    bool readerStalls() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Reader, FloodingDevice, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "Stalled" : "Reading");
                         });

TEST_P(FloodingDevice, ALiveReaderGetsEveryByteAndAStalledOneLosesTheConnection) {
    constexpr int kChunks = 1200;
    constexpr size_t kTotal = size_t(kChunks) * 8192;
    const int port = freePort();
    std::promise<void> flooded;
    play([&](int ch) {
        put(ch, tnl_AuthReply(true, true, 0));
        // Wait for the client's connect, then flood the connection.
        uint8_t head[4], body[16];
        for (;;) {
            int got = 0;
            while (got < 4) {
                const int r = RSC_Read(ch, head + got, 4 - got, 100);
                if (r == RSC_ERR_TIMEOUT) continue;
                if (r < 0) return;
                got += r;
            }
            const TunnelMessageHeader h = tnl_Header_Read(head);
            got = 0;
            while (got < h.length) {
                const int r = RSC_Read(ch, body + got, h.length - got, 100);
                if (r == RSC_ERR_TIMEOUT) continue;
                if (r < 0) return;
                got += r;
            }
            if (h.type == TNL_CONNECT) {
                std::vector<uint8_t> chunk(8192);
                for (int k = 0; k < kChunks; ++k) {
                    for (size_t i = 0; i < chunk.size(); ++i)
                        chunk[i] = (uint8_t)((k * chunk.size() + i) * 7);
                    put(ch, tnl_Message(TNL_DATA, h.connection, chunk.data(), 8192));
                }
                flooded.set_value();
                return;
            }
        }
    });
    const int s = client.connect(kUid, kAuth, sizeof kAuth, nullptr);
    ASSERT_GE(s, 0);
    ASSERT_GE(client.portMapping(s, port, 80), 0);
    const int fd = dial(port);
    ASSERT_GE(fd, 0);
    int small = readerStalls() ? 4096 : 65536;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    flooded.get_future().wait();
    std::vector<uint8_t> got;
    uint8_t buf[65536];
    if (readerStalls()) {
        // Nothing taken while the buffer is full: the connection is reset, what was buffered dropped.
        std::this_thread::sleep_for(std::chrono::milliseconds(TNL_LOCAL_STALL_MS + 2000));
        for (ssize_t r; (r = recv(fd, buf, sizeof buf, 0)) > 0;) got.insert(got.end(), buf, buf + r);
        EXPECT_LT(got.size(), (size_t)TNL_TO_LOCAL_CAP + (1u << 20));
    } else {
        // 16 KiB every 5 ms: far slower than the flood came.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (got.size() < kTotal && std::chrono::steady_clock::now() < give_up) {
            const ssize_t r = recv(fd, buf, 16384, MSG_DONTWAIT);
            if (r > 0) got.insert(got.end(), buf, buf + r);
            if (r == 0 || (r < 0 && errno != EAGAIN)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(kTotal, got.size()) << "the connection ended early";
        for (size_t i = 0; i < got.size(); i += 4099) ASSERT_EQ((uint8_t)(i * 7), got[i]) << i;
    }
    close(fd);
    client.closeSession(s, true);
}

}  // namespace

namespace {

// What a scripted device sends on one connection: `total` bytes (byte i is i * 7) in messages of `chunk`
// bytes, `burst` messages a round; after the first message, with `flowWaitMs`, nothing more until the client
// said PAUSE or RESUME for it or that long has passed; without `end`, the connection stays open after it.
struct SendPlan {
    size_t total;
    int burst = 1;
    size_t chunk = 8192;
    int flowWaitMs = 0;
    bool end = true;
};

// A device that honours flow control to the letter. Once the client has opened every connection, they get
// what their plans say in the order they were opened, while not paused (one message more per HOLD), then the
// end of their data; with `quietMs`, it first lets that long pass once they are open, for the client's
// threads to come to rest. The flow messages of connection `recorded` are kept in `flow`, also after its end,
// until the client closes.
void sendHonouringFlow(int ch, const std::vector<SendPlan> &plans, std::vector<uint8_t> &flow,
                       size_t recorded = 0, int quietMs = 0) {
    struct Conn {
        int slot = -1;
        bool paused = false, ended = false;
        int extra = 0;
        size_t sent = 0;
        bool heard = false;  // a PAUSE or RESUME came for it
        std::chrono::steady_clock::time_point firstAt;
    };
    std::vector<Conn> conns(plans.size());
    size_t opened = 0;
    std::vector<uint8_t> in;
    uint8_t buf[4096];
    std::vector<uint8_t> chunk;
    auto write = [&](const std::vector<uint8_t> &m) {
        RSC_Write(ch, m.data(), (int)m.size());
        RSC_Flush(ch);
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < give_up) {
        bool canSend = false;
        for (size_t k = 0; k < conns.size(); ++k) {
            const Conn &c = conns[k];
            canSend = canSend || (opened == conns.size() && !c.ended && (!c.paused || c.extra) &&
                                  !(plans[k].flowWaitMs && c.sent > 0 && !c.heard));
        }
        const int r = RSC_Read(ch, buf, sizeof buf, canSend ? 0 : 20);
        if (r < 0 && r != RSC_ERR_TIMEOUT) return;
        if (r > 0) in.insert(in.end(), buf, buf + r);
        while (in.size() >= TNL_HEADER) {
            const TunnelMessageHeader h = tnl_Header_Read(in.data());
            if (in.size() < TNL_HEADER + (size_t)h.length) break;
            if (h.type == TNL_CONNECT && opened < conns.size()) {
                conns[opened++].slot = h.connection;
                if (opened == conns.size() && quietMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
            }
            for (size_t k = 0; k < conns.size(); ++k) {
                Conn &c = conns[k];
                if (c.slot != h.connection) continue;
                if (k == recorded && (h.type == TNL_PAUSE || h.type == TNL_RESUME || h.type == TNL_HOLD))
                    flow.push_back(h.type);
                if (h.type == TNL_PAUSE || h.type == TNL_RESUME) c.heard = true;
                if (h.type == TNL_PAUSE) c.paused = true;
                if (h.type == TNL_RESUME) c.paused = false, c.extra = 0;
                if (h.type == TNL_HOLD) c.extra = 1;
            }
            in.erase(in.begin(), in.begin() + TNL_HEADER + h.length);
        }
        for (size_t k = 0; k < conns.size() && opened == conns.size(); ++k) {
            Conn &c = conns[k];
            const SendPlan &plan = plans[k];
            for (int b = 0; b < plan.burst && !c.ended; ++b) {
                if (c.sent == plan.total) {
                    if (plan.end) write(tnl_Message(TNL_DATA_END, (uint8_t)c.slot));
                    c.ended = true;
                    break;
                }
                if (c.paused && c.extra == 0) break;
                if (plan.flowWaitMs && c.sent > 0 && !c.heard &&
                    std::chrono::steady_clock::now() - c.firstAt < std::chrono::milliseconds(plan.flowWaitMs))
                    break;
                if (c.paused) --c.extra;
                const size_t n = std::min(plan.chunk, plan.total - c.sent);
                chunk.resize(n);
                for (size_t i = 0; i < n; ++i) chunk[i] = (uint8_t)((c.sent + i) * 7);
                write(tnl_Message(TNL_DATA, (uint8_t)c.slot, chunk.data(), (uint16_t)n));
                if (c.sent == 0) c.firstAt = std::chrono::steady_clock::now();
                c.sent += n;
            }
        }
    }
}

// Reads fd until `total` bytes came or none came for 30 s (a stalled transfer); the bytes read.
std::vector<uint8_t> readUntilStalled(int fd, size_t total, int pauseMs) {
    std::vector<uint8_t> got;
    uint8_t buf[65536];
    auto lastByte = std::chrono::steady_clock::now();
    while (got.size() < total && std::chrono::steady_clock::now() - lastByte < std::chrono::seconds(30)) {
        if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        pollfd p{fd, POLLIN, 0};
        if (pauseMs == 0 && poll(&p, 1, 100) <= 0) continue;
        for (int i = 0; i < 24; ++i) {
            const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (r <= 0) break;
            got.insert(got.end(), buf, buf + r);
            lastByte = std::chrono::steady_clock::now();
        }
    }
    return got;
}

void expectSevenfold(const std::vector<uint8_t> &got) {
    for (size_t i = 0; i < got.size(); i += 4099) ASSERT_EQ((uint8_t)(i * 7), got[i]) << i;
}

// The client's reader drains in bursts, so the connection is paused and resumed many times; on the wire the
// messages must alternate PAUSE, RESUME (a HOLD only while paused), since a PAUSE arriving after the RESUME
// that followed it would stop the device for good.
TEST_F(ScriptedDevice, FlowMessagesAlternateAndTheTransferEnds) {
    constexpr size_t kTotal = 12u << 20;
    const int port = freePort();
    std::vector<uint8_t> flow;
    play([&](int ch) {
        put(ch, tnl_AuthReply(true, true, 0));
        sendHonouringFlow(ch, {{kTotal}}, flow);
    });
    const int s = client.connect(kUid, kAuth, sizeof kAuth, nullptr);
    ASSERT_GE(s, 0);
    ASSERT_GE(client.portMapping(s, port, 80), 0);
    const int fd = dial(port);
    ASSERT_GE(fd, 0);
    int small = 65536;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Bursts of reading with pauses between: the backlog crosses both watermarks again and again.
    const std::vector<uint8_t> got = readUntilStalled(fd, kTotal, 15);
    ASSERT_EQ(kTotal, got.size()) << "the transfer stalled";
    expectSevenfold(got);
    close(fd);
    client.closeSession(s, true);
    if (peer.joinable()) peer.join();
    int pauses = 0;
    bool paused = false;
    for (size_t i = 0; i < flow.size(); ++i) {
        if (flow[i] == TNL_HOLD) {
            EXPECT_TRUE(paused) << "a HOLD outside a pause at " << i;
            continue;
        }
        EXPECT_NE(paused, flow[i] == TNL_PAUSE) << "two " << (paused ? "PAUSEs" : "RESUMEs") << " at " << i;
        paused = flow[i] == TNL_PAUSE;
        pauses += paused;
    }
    // A slow build can feed the reader slower than it reads: then there was nothing to order.
    if (pauses == 0) GTEST_SKIP() << "the device never got ahead of the reader: no pause to judge";
}

// Readers that take every byte at once leave nothing queued for the sender; a pause the client decides then
// comes from the stream's own queue (another connection's bytes behind this one's: the message handler
// lagging behind what arrived, as on a loaded machine) and must still be lifted once that queue drains,
// although no byte of the paused connection is left to write and the device, honouring the pause, sends none.
// The device sends a megabyte on the first connection, 4 KiB on the second (too few for a HOLD to follow a
// pause), another megabyte on the first (whose connection then stays open, as a service's kept-alive one
// does), and the second's next bytes only once the client said what it wants for it; all of it after a quiet
// moment, the client's sender asleep. The client's handler lags 20 ms before each read, so that the second
// megabyte is queued behind the 4 KiB when they are handled, and a small buffer size makes that queue count.
TEST_F(ScriptedDevice, APauseDecidedWithNothingQueuedForTheReaderIsLiftedOnceTheStreamDrains) {
    constexpr size_t kFlood = 2u << 20, kSmall = 256u << 10;
    const int port = freePort();
    std::vector<uint8_t> flow;
    play([&](int ch) {
        put(ch, tnl_AuthReply(true, true, 0));
        sendHonouringFlow(ch, {{kFlood, int((kFlood / 2) / 8192), 8192, 0, false}, {kSmall, 1, 4096, 2000}},
                          flow, 1, 300);
    });
    const int s = client.connect(kUid, kAuth, sizeof kAuth, nullptr);
    ASSERT_GE(s, 0);
    ASSERT_EQ(0, client.setBufferSize(s, 4096));
    tnl_Test_SetHandlerLagMs(20);
    const std::shared_ptr<void> lagEnds(nullptr, [](void *) { tnl_Test_SetHandlerLagMs(0); });
    ASSERT_GE(client.portMapping(s, port, 80), 0);
    // The listener takes them in the order they were opened, and the device tells them apart by it.
    const int flood = dial(port);
    ASSERT_GE(flood, 0);
    auto floodGot = std::async(std::launch::async, [&] { return readUntilStalled(flood, kFlood, 0); });
    const int small = dial(port);
    ASSERT_GE(small, 0);
    const std::vector<uint8_t> got = readUntilStalled(small, kSmall, 0);
    const std::vector<uint8_t> gotFlood = floodGot.get();
    close(flood);
    close(small);
    client.closeSession(s, true);
    if (peer.joinable()) peer.join();
    const size_t pauses = (size_t)std::count(flow.begin(), flow.end(), (uint8_t)TNL_PAUSE);
    EXPECT_EQ(kFlood, gotFlood.size());
    ASSERT_EQ(kSmall, got.size()) << "the transfer stalled after " << pauses << " pauses";
    expectSevenfold(got);
    expectSevenfold(gotFlood);
    printf("%zu pauses of the small transfer\n", pauses);
}

}  // namespace
