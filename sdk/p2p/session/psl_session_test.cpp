#include "p2p/session/psl_session.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "p2p/platform/p2p_sktaskmgr.h"
#include "p2p/platform/tnl_test_util.h"
#include "p2p/session/psl_byuid.h"
#include "p2p/session/psl_channels.h"
#include "p2p/session/psl_find.h"
#include "p2p/session/psl_master.h"
#include "p2p/session/psl_tcproute.h"

namespace {

class SessionTable : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(PSL_Initialize(0), 0); }
    void TearDown() override {
        psl_session_lock();  // no session may send on the socket once it is gone
        for (int i = 0; i < _PSL_MaxSessions(); ++i)
            if (_PSL_Session(i)->routeConn == conn) _PSL_Session(i)->routeConn = nullptr;
        psl_session_unlock();
        if (conn) LinuxConnMgr_destroyConnection(_PSL_ConnMgr(), conn);
        if (rx >= 0) close(rx);
        PSL_DeInitialize();
    }

    // A session in `state` whose route goes from a library socket to a plain UDP socket of the test.
    int connected(int routeType, uint8_t state = PSL_STATE_CONNECTED) {
        if (rx < 0) openReceiver();
        const int sid = _PSL_AllocSession();
        EXPECT_GE(sid, 0);
        psl_session_lock();
        PSLSessionRecord *r = _PSL_Session(sid);
        r->state = state;
        r->routeConn = conn;
        r->routeType = routeType;
        r->routeAddr.family = 0;
        r->routeAddr.port = rxPort;
        memcpy(r->routeAddr.address, "\x7f\x00\x00\x01", 4);
        r->randomID = 0xABCD1234;
        r->mac = 0x55667788;
        r->relaySessionId = 77;
        strcpy(r->remoteUID, "QVTEST0000000000001A");
        psl_session_unlock();
        return sid;
    }
    void openReceiver() {
        rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        socklen_t sl = sizeof sa;
        getsockname(rx, reinterpret_cast<sockaddr *>(&sa), &sl);
        rxPort = sa.sin_port;
        ASSERT_EQ(LinuxConnMgr_createConnection(_PSL_ConnMgr(), LINUXCONN_UDP, LINUXCONN_CLIENT, 0, &conn),
                  0);
        uint16_t port = rxPort;
        ASSERT_EQ(LinuxConn_open(conn, "127.0.0.1", &port, 0, nullptr, nullptr, nullptr, nullptr), 0);
    }
    // Packets that reach the receiver within `ms`.
    std::vector<PSLPacketHeader> received(int ms = 300,
                                          std::vector<std::vector<uint8_t>> *payloads = nullptr) {
        std::vector<PSLPacketHeader> out;
        pollfd p{rx, POLLIN, 0};
        while (poll(&p, 1, ms) == 1) {
            uint8_t buf[2048], plain[PSL_UDP_RECV_MAX];
            ssize_t n = recv(rx, buf, sizeof buf, 0);
            PSLPacketHeader h{};
            if (n > 0 && psl_ReadDatagram(buf, (size_t)n, plain, &h) > 0) {
                out.push_back(h);
                if (payloads)
                    payloads->emplace_back(plain + PSL_HEADER_SIZE, plain + PSL_HEADER_SIZE + h.length);
            }
        }
        return out;
    }

    LinuxConn *conn = nullptr;
    int rx = -1;
    uint16_t rxPort = 0;
};

// Data for one channel wakes only the readers of that channel; a general change wakes every waiter. Each
// waiter reports which signal it saw first; none may end on another channel's data.
TEST(ReaderWakeUps, DataWakesItsOwnChannelsReadersAndGeneralChangesWakeAll) {
    std::atomic<int> phase{0};  // 0 nothing, 1 other channel's data sent, 2 own data sent, 3 general change
    struct Seen {
        int sid, channel, wokeIn = -1;
        std::atomic<bool> started{false}, woke{false};
    } waiters[3] = {{0, 1}, {0, 2}, {-1, -1}};
    std::vector<std::thread> threads;
    for (Seen &w : waiters) {
        threads.emplace_back([&w, &phase] {
            const uint64_t seen = _PSL_ReaderGeneration();
            w.started = true;
            const auto t0 = std::chrono::steady_clock::now();
            _PSL_WaitForData(w.sid, w.channel, seen, 20000, nullptr);
            w.wokeIn = std::chrono::steady_clock::now() - t0 < std::chrono::seconds(19) ? phase.load() : -2;
            w.woke = true;
        });
    }
    // All three registered as waiters (a notice before that would end a wait at once, as it must).
    const auto t1 = std::chrono::steady_clock::now();
    while (_PSL_ReaderWaiterCount() < 3 && std::chrono::steady_clock::now() - t1 < std::chrono::seconds(15))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(_PSL_ReaderWaiterCount(), 3);
    phase = 1;
    _PSL_NotifyChannel(1, 1);  // another session's channel 1
    _PSL_NotifyChannel(0, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    phase = 2;
    _PSL_NotifyChannel(0, 1);
    // Phase 2 lasts until channel 1's reader has woken, however long that takes (its 20 s wait is the guard);
    // then the others get a moment more to show a wrong wake-up.
    const auto t2 = std::chrono::steady_clock::now();
    while (!waiters[0].woke && std::chrono::steady_clock::now() - t2 < std::chrono::seconds(25))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    phase = 3;
    _PSL_NotifyReaders();
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(waiters[0].wokeIn, 2) << "channel 1's reader ends on its own data";
    EXPECT_EQ(waiters[1].wokeIn, 3) << "channel 2's reader sleeps through others' data";
    EXPECT_EQ(waiters[2].wokeIn, 3) << "a general waiter hears only general changes";
}

// A function asked for during a deferred spell runs once, in the order asked, when the outermost spell ends;
// outside a spell the caller is told to act itself.
std::vector<char> g_spellRuns;
bool g_askedDuringRun = true;
void spellA() {
    g_spellRuns.push_back('a');
    g_askedDuringRun = _PSL_AtSpellEnd(spellA);
}
void spellB() {
    g_spellRuns.push_back('b');
}

TEST(ReaderWakeUps, SpellEndFunctionsRunOnceWhenTheOutermostSpellEnds) {
    g_spellRuns.clear();
    EXPECT_FALSE(_PSL_AtSpellEnd(spellA));
    _PSL_DeferReaderNotify(1);
    _PSL_DeferReaderNotify(1);
    EXPECT_TRUE(_PSL_AtSpellEnd(spellA));
    EXPECT_TRUE(_PSL_AtSpellEnd(spellB));
    EXPECT_TRUE(_PSL_AtSpellEnd(spellA));
    EXPECT_FALSE(_PSL_AtSpellEnd(nullptr));
    _PSL_DeferReaderNotify(0);
    EXPECT_TRUE(g_spellRuns.empty()) << "the inner spell's end runs nothing";
    _PSL_DeferReaderNotify(0);
    EXPECT_EQ(std::string(g_spellRuns.begin(), g_spellRuns.end()), "ab");
    EXPECT_FALSE(g_askedDuringRun) << "after the spell a function acts at once";
    _PSL_DeferReaderNotify(0);  // an unmatched end changes nothing
    EXPECT_EQ(g_spellRuns.size(), 2u);
}

TEST(SessionLibrary, StartsOnceStopsOnceAndStartsAgain) {
    PSLSessionInfo info{};
    info.size = 156;
    EXPECT_EQ(PSL_Session_Check_Ex(0, &info), PSL_ERR_NOT_INIT);
    EXPECT_EQ(PSL_Session_Set_Status_Callback(0, nullptr), PSL_ERR_NOT_INIT);
    EXPECT_EQ(_PSL_CheckSession(0), PSL_ERR_NOT_INIT);
    EXPECT_EQ(PSL_DeInitialize(), PSL_ERR_NOT_INIT);
    PSL_Session_Close(0);  // ignored

    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(PSL_Initialize(0), 0);
        EXPECT_EQ(PSL_Initialize(0), PSL_ERR_ALREADY_INIT);
        EXPECT_EQ(_PSL_MaxSessions(), PSL_DEFAULT_MAX_SESSIONS);
        EXPECT_EQ(PSL_DeInitialize(), 0);
        EXPECT_EQ(PSL_DeInitialize(), PSL_ERR_NOT_INIT);
    }
    // Given master hosts are the master table, ready at once; without hosts the start is the plain one.
    ASSERT_EQ(PSL_Initialize_WithServers(0, "10.0.0.1", nullptr, "10.0.0.2", nullptr), 0);
    PSLMasterEntry masters[PSL_MASTERS];
    ASSERT_EQ(_PSL_MasterTable(masters), 2);
    EXPECT_STREQ(masters[0].host, "10.0.0.1");
    EXPECT_STREQ(masters[1].host, "10.0.0.2");
    EXPECT_EQ(ntohs(masters[1].port), PSL_MASTER_PORT);
    EXPECT_EQ(_PSL_MasterState(), PSL_MASTERS_READY);
    EXPECT_EQ(PSL_DeInitialize(), 0);
    EXPECT_EQ(_PSL_MasterTable(masters), 0);
    ASSERT_EQ(PSL_Initialize_WithServers(0, nullptr, "", nullptr, nullptr), 0);
    EXPECT_EQ(PSL_DeInitialize(), 0);

    uint32_t v = 0;
    EXPECT_EQ(PSL_Get_Library_Version(&v), 0);
    EXPECT_EQ(v, 0x03010523u);
    EXPECT_EQ(PSL_Set_Session_Timeout(0), 1);
    EXPECT_EQ(PSL_Set_Session_Timeout(60), 60);
}

TEST_F(SessionTable, SessionIdsOutsideTheTableAndUnconnectedSessionsAreInvalid) {
    const int max = _PSL_MaxSessions();
    for (int sid : {-1, -100, max, max + 1}) {
        SCOPED_TRACE(sid);
        EXPECT_EQ(_PSL_CheckSession(sid), PSL_ERR_SESSION);
        PSLSessionInfo info;
        memset(&info, 0xEE, sizeof info);
        info.size = 156;
        EXPECT_EQ(PSL_Session_Check_Ex(sid, &info), PSL_ERR_SESSION);
        PSLSessionInfo want{};
        want.size = 156;
        want.mode = PSL_MODE_UNKNOWN;
        EXPECT_EQ(memcmp(&info, &want, sizeof info), 0) << "zeroed but for size and mode";
        PSL_Session_Close(sid);  // ignored
    }
    PSLSessionInfo info;
    memset(&info, 0xEE, sizeof info);
    info.size = 100;
    EXPECT_EQ(PSL_Session_Check_Ex(0, &info), PSL_ERR_INVALID);
    EXPECT_EQ(info.mode, 0xEE) << "untouched";
    EXPECT_EQ(PSL_Session_Check_Ex(0, nullptr), PSL_ERR_INVALID);

    const int sid = _PSL_AllocSession();
    EXPECT_EQ(sid, 0);
    EXPECT_EQ(_PSL_CheckSession(sid), PSL_ERR_SESSION) << "allocated is not connected";
    EXPECT_EQ(PSL_Session_Set_Status_Callback(sid, nullptr), PSL_ERR_SESSION);
}

TEST_F(SessionTable, AllocationTakesTheLowestFreeRecordUntilTheTableIsFull) {
    const int max = _PSL_MaxSessions();
    for (int i = 0; i < max; ++i) ASSERT_EQ(_PSL_AllocSession(), i);
    EXPECT_EQ(_PSL_AllocSession(), -1);
    PSL_Session_Close(5);
    EXPECT_EQ(_PSL_AllocSession(), 5);
    psl_session_lock();
    EXPECT_EQ(_PSL_Session(5)->channelOn[0], 1);
    EXPECT_EQ(_PSL_Session(5)->channelOn[1], 0);
    EXPECT_EQ(_PSL_Session(5)->routeType.load(), PSL_ROUTE_NONE);
    psl_session_unlock();
}

// A session that runs on the relay's TCP connection owns it, framer and all (the road hands both over at
// the attach): freeing the session, by a close or by the table's own reset, lets go of both.
TEST_F(SessionTable, FreeingASessionDropsTheFramerOfTheTcpConnectionItOwns) {
    for (bool close : {true, false}) {
        SCOPED_TRACE(close ? "closed" : "freed");
        const int before = _PSL_TcpStream_FramerCount();
        LinuxConn *tcp = nullptr;
        ASSERT_EQ(LinuxConnMgr_createConnection(_PSL_ConnMgr(), LINUXCONN_TCP, LINUXCONN_CLIENT, 0, &tcp), 0);
        _PSL_TcpStream_Attach(tcp);
        const int sid = _PSL_AllocSession();
        ASSERT_GE(sid, 0);
        psl_session_lock();
        _PSL_Session(sid)->routeConn = tcp;
        _PSL_Session(sid)->ownsRoute = true;
        _PSL_Session(sid)->routeType = PSL_ROUTE_RELAY_TCP;
        psl_session_unlock();
        EXPECT_EQ(_PSL_TcpStream_FramerCount(), before + 1);
        if (close) {
            PSL_Session_Close(sid);
        } else {
            psl_session_lock();
            _PSL_FreeSession(_PSL_Session(sid));
            psl_session_unlock();
        }
        EXPECT_EQ(_PSL_TcpStream_FramerCount(), before);
    }
}

TEST_F(SessionTable, InformationReportsModeRelayKindAndCountersOfChannelsThatAreOn) {
    struct Case {
        int routeType;
        uint8_t mode;
        uint8_t relayKind;
    } cases[] = {{PSL_ROUTE_LAN, PSL_MODE_LAN, 0},
                 {PSL_ROUTE_P2P, PSL_MODE_P2P, 0},
                 {PSL_ROUTE_RELAY_UDP, PSL_MODE_RELAY, 1},
                 {PSL_ROUTE_RELAY_TCP, PSL_MODE_RELAY, 2}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.routeType);
        const int sid = connected(k.routeType);
        psl_session_lock();
        PSLSessionRecord *r = _PSL_Session(sid);
        r->txCount[0] = 10;
        r->txCount[3] = 7;  // channel 3 is off: not counted
        r->rxCount[0] = 4;
        r->channelOn[5] = 1;
        r->rxCount[5] = 1;
        r->peerVersion = 0x03010523;
        psl_session_unlock();
        PSLSessionInfo info{};
        info.size = 156;
        ASSERT_EQ(PSL_Session_Check_Ex(sid, &info), 0);
        EXPECT_EQ(info.mode, k.mode);
        EXPECT_EQ(info.relayKind, k.relayKind);
        EXPECT_STREQ(info.remoteUID, "QVTEST0000000000001A");
        EXPECT_STREQ(info.remoteIP, "127.0.0.1");
        EXPECT_EQ(info.remotePort, ntohs(rxPort));
        EXPECT_EQ(info.txPackets, 10u);
        EXPECT_EQ(info.rxPackets, 5u);
        EXPECT_EQ(info.remoteVersion, 0x03010523u);

        PSLSessionInfoShort s;
        memset(&s, 0xEE, sizeof s);
        ASSERT_EQ(PSL_Session_Check(sid, &s), 0);
        EXPECT_EQ(s.mode, k.mode);
        EXPECT_STREQ(s.remoteIP, "127.0.0.1");
        EXPECT_EQ(s.txPackets, 10u);
        EXPECT_EQ(s.reserved, 0);
        psl_session_lock();
        r->routeConn = nullptr;  // the close below must not send
        psl_session_unlock();
        PSL_Session_Close(sid);
        EXPECT_EQ(_PSL_CheckSession(sid), PSL_ERR_SESSION) << "a freed id reads as invalid";
    }
}

// Three closes on a direct or LAN route, five on a relay, none before the session connected; the session
// words travel with the close until the peer addresses the session by its tag.
TEST_F(SessionTable, CloseSendsItsMessagesPerRoute) {
    struct Case {
        int routeType;
        uint8_t state;
        int incoming;
        int ver;
        size_t count;
        uint16_t type;
        uint16_t tag;
    } cases[] = {
        {PSL_ROUTE_P2P, PSL_STATE_CONNECTED, 0, 0, 3, 0x0417, 0x1234},
        {PSL_ROUTE_LAN, PSL_STATE_CONNECTED, 1, 1, 3, 0x0418, 0x1234},
        {PSL_ROUTE_RELAY_UDP, PSL_STATE_CONNECTED, 0, 1, 5, 0x0514, 77},
        {PSL_ROUTE_RELAY_UDP, PSL_STATE_CONNECTED, 1, 0, 5, 0x0512, 77},
        {PSL_ROUTE_P2P, PSL_STATE_ALLOCATED, 0, 0, 0, 0, 0},
        {PSL_ROUTE_P2P, PSL_STATE_PEER_CLOSED, 0, 0, 0, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::Message()
                     << k.routeType << " state " << int(k.state) << " in " << k.incoming);
        const int sid = connected(k.routeType, k.state);
        psl_session_lock();
        _PSL_Session(sid)->incoming = k.incoming;
        _PSL_Session(sid)->ver = k.ver;
        psl_session_unlock();
        PSL_Session_Close(sid);
        std::vector<std::vector<uint8_t>> payloads;
        auto got = received(k.count ? 300 : 100, &payloads);
        ASSERT_EQ(got.size(), k.count);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, k.type);
            EXPECT_EQ(got[i].sessionTag, k.tag);
            EXPECT_EQ((got[i].flags & PSL_FLAG_SESSION_EXT) != 0, k.ver == 0);
            EXPECT_EQ(payloads[i].size(), k.ver ? 0u : 8u);
            if (!k.ver) {
                EXPECT_EQ(psl_GetU32(payloads[i].data()), 0xABCD1234u);
                EXPECT_EQ(psl_GetU32(payloads[i].data() + 4), 0x55667788u);
            }
        }
        EXPECT_EQ(_PSL_CheckSession(sid), PSL_ERR_SESSION);
    }
}

std::vector<int> g_status;
void onStatus(int sid, int error) {
    g_status.push_back(sid * 1000 + error);
}

TEST_F(SessionTable, SilenceBeyondTheLimitTimesTheSessionOutOnce) {
    tnltest::LogLines log;
    PSL_Set_Session_Timeout(3);
    // Held from before the session exists: the library's own keep-alive task adds no tick of its own.
    psl_session_lock();
    const int sid = connected(PSL_ROUTE_P2P);
    _PSL_Session(sid)->routeConn = nullptr;
    g_status.clear();
    EXPECT_EQ(PSL_Session_Set_Status_Callback(sid, onStatus), 0);
    for (int i = 0; i < 3; ++i) _PSL_KeepAliveTick();
    EXPECT_EQ(_PSL_CheckSession(sid), 0);
    EXPECT_EQ(PSL_Private_Get_Silence(sid, PSL_PRIVATE_MAGIC, 0), 3);
    EXPECT_EQ(PSL_Private_Get_Silence(sid, 1, 0), 255);
    _PSL_KeepAliveTick();
    EXPECT_EQ(_PSL_CheckSession(sid), 0) << "4 ticks of silence: not yet above the limit of 3";
    _PSL_KeepAliveTick();
    psl_session_unlock();
    EXPECT_EQ(_PSL_CheckSession(sid), PSL_ERR_TIMED_OUT);
    psl_session_lock();
    EXPECT_EQ(g_status, (std::vector<int>{sid * 1000 + PSL_ERR_TIMED_OUT}));
    psl_session_unlock();
    PSL_Set_Session_Timeout(60);
    // The log says so once, with the limit and the route the silence was on.
    const std::string line = "p2p: session " + std::to_string(sid) +
                             " timed out: nothing of the other side's for 3 s on the direct route";
    EXPECT_EQ(log.count(line), 1) << log.all();
}

// Keep-alives every second tick while the peer was heard lately, every tick after five silent ones.
TEST_F(SessionTable, KeepAliveSpacingFollowsTheSilence) {
    psl_session_lock();  // the library's own tick stays out: these are the only ticks
    const int sid = connected(PSL_ROUTE_P2P);
    for (int i = 0; i < 8; ++i) _PSL_KeepAliveTick();
    _PSL_Session(sid)->routeConn = nullptr;  // what was sent is in the socket; nothing more after this
    psl_session_unlock();
    std::vector<std::vector<uint8_t>> payloads;
    auto got = received(300, &payloads);
    ASSERT_EQ(got.size(), 2u + 4u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, 0x0427);
        EXPECT_EQ(got[i].sessionTag, 0x1234);
        ASSERT_EQ(payloads[i].size(), 8u) << "the session words while the tag is not in use";
        EXPECT_EQ(psl_GetU32(payloads[i].data()), 0xABCD1234u);
    }
}

std::atomic<uint64_t> g_idleNow{1000000};
uint64_t idleClock() {
    return g_idleNow.load();
}

// The library on a driven clock, from before its keep-alive task first runs.
class IdleSession : public SessionTable {
  protected:
    void SetUp() override {
        g_idleNow = 1000000;
        p2p_Clock_SetSource(idleClock);
        SessionTable::SetUp();
    }
    void TearDown() override {
        SessionTable::TearDown();
        p2p_Clock_SetSource(nullptr);
    }
};

// A connected session left idle for a minute (its peer silent, a channel on with nothing to send): the
// keep-alives leave at their spacing, 2 s apart for the first four ticks and then every second, and the
// task thread runs nothing but the keep-alive tick, once a second. The channel's resend task, with no
// message waiting, does not run at all.
TEST_F(IdleSession, AMinuteIdleRunsTheKeepAliveTickOnlyAndItsPacketsKeepTheirSpacing) {
    p2p_SockTaskMng_WaitPass();  // the tick of the library's start, before the session exists
    const int sid = connected(PSL_ROUTE_P2P);
    ASSERT_EQ(PSL_Session_Channel_ON(sid, 1), 0);
    p2p_SockTaskMng_WaitPass();  // the new resend tasks' first run (the clock has not moved: no tick)
    received(0);
    const uint64_t runs = p2p_SockTaskMng_RunCount();
    std::vector<uint64_t> sentAt;
    for (int step = 0; step < 600; ++step) {  // 60 s in steps of 100 ms
        g_idleNow += 100;
        p2p_SockTaskMng_WaitPass();
        for (const PSLPacketHeader &h : received(0))
            if (h.type == 0x0427) sentAt.push_back(g_idleNow.load());
    }
    EXPECT_EQ(p2p_SockTaskMng_RunCount() - runs, 60u) << "the tasks run in the idle minute";
    ASSERT_EQ(sentAt.size(), 2u + 56u);
    EXPECT_EQ(sentAt[1] - sentAt[0], 2000u);
    for (size_t i = 2; i < sentAt.size(); ++i) EXPECT_EQ(sentAt[i] - sentAt[i - 1], 1000u) << i;
    EXPECT_EQ(_PSL_CheckSession(sid), 0);
}

TEST_F(SessionTable, RetryDelayFollowsTheRoundTrip) {
    const int sid = _PSL_AllocSession();
    struct Case {
        uint8_t valid;
        int32_t rtt;
        int want;
    } cases[] = {{0, 50, 0}, {1, 2, 10}, {1, 3, 13}, {1, 1000, 1010}, {1, 1001, 500}};
    for (const Case &k : cases) {
        psl_session_lock();
        _PSL_Session(sid)->rttValid = k.valid;
        _PSL_Session(sid)->rttMs = k.rtt;
        psl_session_unlock();
        EXPECT_EQ(PSL_Private_Get_RetryDelay(sid, PSL_PRIVATE_MAGIC, 0), k.want) << k.rtt;
    }
    EXPECT_EQ(PSL_Private_Get_RetryDelay(sid, 0, 0), PSL_WRONG_MAGIC);
}

}  // namespace

namespace {

// Start, a session with a queue and a route, close, stop: twenty times, each bounded, nothing left behind.
TEST(SessionLibrary, RepeatedCyclesLeaveNoThreadOrDescriptorBehind) {
    const int fds = tnltest::openDescriptors();
    for (int i = 0; i < 20; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(PSL_Initialize(0), 0);
        LinuxConn *c = nullptr;
        ASSERT_EQ(LinuxConnMgr_createConnection(_PSL_ConnMgr(), LINUXCONN_UDP, LINUXCONN_CLIENT, 0, &c), 0);
        const int sid = _PSL_AllocSession();
        psl_session_lock();
        _PSL_Session(sid)->routeConn = c;
        _PSL_Session(sid)->ownsRoute = true;  // freed with the session
        _PSL_Session(sid)->state = PSL_STATE_CONNECTED;
        psl_session_unlock();
        ASSERT_EQ(PSL_Session_Channel_Send(sid, "x", 1, 0), PSL_ERR_NO_ACK);  // protocol unknown
        _PSL_AllocSession();  // left allocated: freed by the stop
        PSL_Session_Close(sid);
        ASSERT_EQ(PSL_DeInitialize(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    }
    EXPECT_TRUE(tnltest::waitFor([] { return tnltest::threadsNamed({"psl_"}).empty(); }, 20000));
    EXPECT_EQ(tnltest::openDescriptors(), fds);
}

}  // namespace

namespace {
int tensAndRound(int sid, int round) {
    return sid * 10 + round;
}
int minusRound(int, int round) {
    return -round;
}
}  // namespace

// The remote route step is the installed ops' step, by the ops or by the bare function.
TEST(RemoteRouteOps, TheInstalledStepRunsTheRounds) {
    const psl_remote_route_ops ops{tensAndRound};
    _PSL_SetRemoteRouteOps(&ops);
    EXPECT_EQ(_PSL_RemoteRouteStep(3, 2), 32);
    _PSL_SetRemoteRouteStep(minusRound);
    EXPECT_EQ(_PSL_RemoteRouteStep(3, 2), -2);
    _PSL_SetRemoteRouteOps(nullptr);
}

// A relay that started anew counts its session numbers from the start again: when it attaches a session
// under a number another connected session of ours still holds there (as its route, or as the relay slot
// kept beside a better route), that one is ended, so that nothing sent under the number reaches it. A
// session on another number or another relay, and one not yet connected, stay as they were.
TEST_F(SessionTable, ARelayGivingANewSessionAnOlderOnesNumberEndsTheOlder) {
    const int fresh = connected(PSL_ROUTE_RELAY_UDP);
    struct Case {
        const char *name;
        int route;
        bool slot;  // carried in the relay slot while a direct route is current
        uint16_t tag;
        bool otherRelay;
        uint8_t state;
        uint8_t after;
    } cases[] = {
        {"the relay's route, same number", PSL_ROUTE_RELAY_UDP, false, 77, false, PSL_STATE_CONNECTED,
         PSL_STATE_PEER_CLOSED},
        {"over the relay's TCP", PSL_ROUTE_RELAY_TCP, false, 77, false, PSL_STATE_CONNECTED,
         PSL_STATE_PEER_CLOSED},
        {"its relay slot beside a direct route", PSL_ROUTE_P2P, true, 77, false, PSL_STATE_CONNECTED,
         PSL_STATE_PEER_CLOSED},
        {"another number", PSL_ROUTE_RELAY_UDP, false, 78, false, PSL_STATE_CONNECTED, PSL_STATE_CONNECTED},
        {"another relay", PSL_ROUTE_RELAY_UDP, false, 77, true, PSL_STATE_CONNECTED, PSL_STATE_CONNECTED},
        {"a direct route only", PSL_ROUTE_P2P, false, 77, false, PSL_STATE_CONNECTED, PSL_STATE_CONNECTED},
        {"not connected yet", PSL_ROUTE_RELAY_UDP, false, 77, false, PSL_STATE_ALLOCATED,
         PSL_STATE_ALLOCATED},
    };
    std::vector<int> sids;
    for (const Case &c : cases) {
        const int sid = connected(c.route, c.state);
        psl_session_lock();
        PSLSessionRecord *r = _PSL_Session(sid);
        r->relaySessionId = c.tag;
        if (c.otherRelay) r->routeAddr.address[3] = 9;
        if (c.slot) {
            r->routeSlots[PSL_ROUTE_RELAY_UDP].conn = conn;
            r->routeSlots[PSL_ROUTE_RELAY_UDP].addr = r->routeAddr;
            r->routeAddr.address[3] = 5;  // the direct route's own address
        }
        psl_session_unlock();
        sids.push_back(sid);
    }
    psl_session_lock();
    const p2p_NetAddr relay = _PSL_Session(fresh)->routeAddr;
    _PSL_EndOthersOnRelayTag(fresh, &relay, 77);
    EXPECT_EQ(_PSL_Session(fresh)->state.load(), PSL_STATE_CONNECTED) << "the session just attached";
    for (size_t i = 0; i < sids.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(_PSL_Session(sids[i])->state.load(), cases[i].after);
        _PSL_Session(sids[i])->routeSlots[PSL_ROUTE_RELAY_UDP].conn = nullptr;
    }
    psl_session_unlock();
}
