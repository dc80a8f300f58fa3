#include "p2p/session/psl_private.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "p2p/platform/tnl_test_util.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_punch.h"

namespace {

// 1 when a UDP socket can bind the port on every address right now.
bool udp_port_free(uint16_t port) {
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

uint16_t some_free_port() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t sl = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &sl);
    close(fd);
    return ntohs(sa.sin_port);
}

TEST(MainSocket, InitOpensItOnTheGivenPortAndStopClosesIt) {
    const uint16_t port = some_free_port();
    ASSERT_EQ(PSL_Initialize(port), 0);
    ASSERT_NE(_PSL_MainConn(), nullptr);
    EXPECT_EQ(ntohs(_PSL_MainPort()), port);
    EXPECT_FALSE(udp_port_free(port));
    EXPECT_EQ(_PSL_OpenMainSocket(), 0);  // already there
    ASSERT_EQ(PSL_DeInitialize(), 0);
    EXPECT_EQ(_PSL_MainConn(), nullptr);
    EXPECT_TRUE(udp_port_free(port));

    // Port 0: any port, a different one each start is fine.
    ASSERT_EQ(PSL_Initialize(0), 0);
    EXPECT_NE(_PSL_MainPort(), 0);
    ASSERT_EQ(PSL_DeInitialize(), 0);
}

TEST(MainSocket, TakenPortFailsTheStartCleanly) {
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    socklen_t sl = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &sl);
    EXPECT_EQ(PSL_Initialize(ntohs(sa.sin6_port)), PSL_ERR_SOCKET);
    close(fd);
    EXPECT_EQ(PSL_DeInitialize(), PSL_ERR_NOT_INIT);  // nothing half-started
    ASSERT_EQ(PSL_Initialize(0), 0);
    EXPECT_EQ(PSL_DeInitialize(), 0);
}

// In a fresh namespace: its ephemeral ports narrowed to 40000 alone, and the library started there, its main
// socket on that port. 0, 77 where the range cannot be narrowed, or the failing step's code.
int startOnTheOnlyPort() {
    FILE *range = fopen("/proc/sys/net/ipv4/ip_local_port_range", "w");
    if (!range) return 77;
    const bool narrowed = fputs("40000 40000\n", range) >= 0;
    if (fclose(range) != 0 || !narrowed) return 77;
    if (PSL_Initialize(0) != 0) return 10;
    if (ntohs(_PSL_MainPort()) != 40000) return 11;
    return 0;
}

// The port-guess pool's hundreds of sockets never take the main socket's port: with the namespace's ephemeral
// ports narrowed to the one the main socket took, the pool cannot open at all (sharing the port, a pool
// socket took the main socket's datagrams, and with them a relayed session's route that the pool's end then
// closed).
TEST(MainSocket, ThePortGuessPoolNeverTakesItsPort) {
    const int rc = tnltest::inFreshNamespace([] {
        if (const int rc = startOnTheOnlyPort(); rc != 0) return rc;
        p2p_NetAddr to{};
        if (p2p_Net_ResolveAddr("127.0.0.5", htons(9), &to) != 0) return 12;
        psl_session_lock();
        const int added = _PSL_PortGuess_Add(1, 2, 1, 0, &to, 1, 0, "QVTESTPOOL0000000001", 1);
        const bool shared = _PSL_PortGuess_OwnsPort(_PSL_MainPort()) != 0;
        psl_session_unlock();
        // (The child ends here: its sockets and threads go with it.)
        return shared ? 13 : added == 0 ? 14 : 0;
    });
    if (rc < 0) GTEST_SKIP() << "cannot make a network namespace or narrow its ports (needs root)";
    EXPECT_EQ(rc, 0);
}

// Another program's UDP socket with address reuse, bound to port 0, is never handed the main socket's port:
// with the namespace's ephemeral ports narrowed to the one the main socket took, it finds no port at all
// (with reuse on both, the kernel gave it the main socket's port, and it took the main socket's datagrams).
TEST(MainSocket, AnotherProgramsReusingSocketNeverGetsItsPort) {
    const int rc = tnltest::inFreshNamespace([] {
        if (const int rc = startOnTheOnlyPort(); rc != 0) return rc;
        int code = 20;
        for (const int family : {AF_INET, AF_INET6}) {
            const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return code + 1;
            sockaddr_storage sa{};
            sa.ss_family = static_cast<sa_family_t>(family);
            const socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&sa), len) == 0;
            close(fd);
            if (bound) return code + 2;  // the only port there is: the main socket's
            code += 10;
        }
        return 0;
    });
    if (rc < 0) GTEST_SKIP() << "cannot make a network namespace or narrow its ports (needs root)";
    EXPECT_EQ(rc, 0) << "2x: an IPv4 socket, 3x: an IPv6 one; x2: it was handed the main socket's port";
}

// Twenty starts and stops on one fixed port, with the device's LAN socket too: each stop gives the ports,
// the descriptors and the threads back.
TEST(MainSocket, TwentyCyclesLeaveNoThreadDescriptorOrPortBehind) {
    const int fds = tnltest::openDescriptors();
    const uint16_t port = some_free_port();
    const uint16_t lan = some_free_port();
    PSL_Set_LanSearch_Port(lan);
    for (int i = 0; i < 20; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(PSL_Initialize(port), 0) << "cycle " << i;
        ASSERT_EQ(PSL_Device_Listen("QVTEST0000000000001A"), 0);
        ASSERT_EQ(PSL_DeInitialize(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        EXPECT_TRUE(udp_port_free(port));
        EXPECT_TRUE(udp_port_free(lan));
    }
    PSL_Set_LanSearch_Port(PSL_DEFAULT_LAN_PORT);
    EXPECT_TRUE(tnltest::waitFor([] { return tnltest::threadsNamed({"psl_"}).empty(); }, 20000));
    EXPECT_EQ(tnltest::openDescriptors(), fds);
}

// ---- guarded entry points

std::atomic<int> g_hookCalls{0};
void hook_a(const uint8_t *, int, uint32_t, uint16_t, int) {
    ++g_hookCalls;
}
void hook_b(const uint8_t *, int, uint32_t, uint16_t, int) {}
void recv_cb(int, int, const uint8_t *, int, int) {}

TEST(PrivateEntry, WrongGuardDoesNothing) {
    ASSERT_EQ(PSL_Initialize(0), 0);
    const int sid = _PSL_AllocSession();
    struct Case {
        const char *what;
        int result;
    } cases[] = {
        {"recv", PSL_Private_Set_Channel_Recv_Callback(sid, 0, recv_cb, 1)},
        {"idle", PSL_Private_Set_Channel_Idle_Callback(sid, 0, recv_cb, 2)},
        {"close", PSL_Private_Set_Channel_Close_Callback(sid, 0, nullptr, 3)},
        {"login hook", PSL_Private_Set_LoginSentHook(hook_a, 0)},
        {"answer bit", PSL_Private_Set_AnswerBitCheck(7, 1)},
    };
    for (const Case &c : cases) EXPECT_EQ(c.result, -1) << c.what;
    psl_session_lock();
    EXPECT_EQ(_PSL_Session(sid)->channelRecvCallback[0], nullptr);
    psl_session_unlock();
    EXPECT_EQ(_PSL_LoginSentHook(), nullptr);
    EXPECT_EQ(_PSL_AnswerBitCheck(), 0);
    EXPECT_EQ(PSL_Private_Get_ServerPrefersTcp(0), 1);
    EXPECT_EQ(PSL_Private_Get_ServerPrefersTcp(PSL_PRIVATE_MAGIC), 0);

    EXPECT_EQ(PSL_Private_Set_Channel_Recv_Callback(sid, 3, recv_cb, PSL_PRIVATE_MAGIC), 0);
    EXPECT_EQ(PSL_Private_Set_Channel_Recv_Callback(-1, 3, recv_cb, PSL_PRIVATE_MAGIC), -1);
    EXPECT_EQ(PSL_Private_Set_Channel_Recv_Callback(sid, 32, recv_cb, PSL_PRIVATE_MAGIC), -1);
    psl_session_lock();
    EXPECT_EQ(_PSL_Session(sid)->channelRecvCallback[3], recv_cb);
    psl_session_unlock();
    ASSERT_EQ(PSL_DeInitialize(), 0);
    EXPECT_EQ(PSL_Private_Set_Channel_Recv_Callback(sid, 3, recv_cb, PSL_PRIVATE_MAGIC), PSL_ERR_NOT_INIT);
}

TEST(PrivateEntry, HooksAreFirstComeUntilCleared) {
    EXPECT_EQ(PSL_Private_Set_LoginSentHook(hook_a, PSL_PRIVATE_MAGIC), 0);
    EXPECT_EQ(PSL_Private_Set_LoginSentHook(hook_b, PSL_PRIVATE_MAGIC), 1);
    EXPECT_EQ(_PSL_LoginSentHook(), hook_a);
    EXPECT_EQ(PSL_Private_Clear_LoginSentHook(PSL_PRIVATE_MAGIC), 0);
    EXPECT_EQ(PSL_Private_Set_LoginSentHook(hook_b, PSL_PRIVATE_MAGIC), 0);
    EXPECT_EQ(_PSL_LoginSentHook(), hook_b);
    PSL_Private_Clear_LoginSentHook(PSL_PRIVATE_MAGIC);
}

int redirect_a(uint32_t, uint16_t) {
    return 1;
}

// The hook set goes into the empty slots and shares them with the single-hook calls.
TEST(PrivateEntry, HookSetFillsTheEmptySlots) {
    const psl_private_hook_ops both{hook_a, redirect_a}, loginOnly{hook_b, nullptr};
    EXPECT_EQ(PSL_Private_Set_Hook_Ops(&both, 0), -1);
    EXPECT_EQ(_PSL_LoginSentHook(), nullptr);
    EXPECT_EQ(PSL_Private_Set_Hook_Ops(&both, PSL_PRIVATE_MAGIC), 0);
    EXPECT_EQ(_PSL_LoginSentHook(), hook_a);
    EXPECT_EQ(_PSL_RedirectHook(), redirect_a);
    // A taken slot keeps its hook; the other set's hook stays out.
    EXPECT_EQ(PSL_Private_Set_Hook_Ops(&loginOnly, PSL_PRIVATE_MAGIC), 1);
    EXPECT_EQ(PSL_Private_Set_LoginSentHook(hook_b, PSL_PRIVATE_MAGIC), 1);
    EXPECT_EQ(_PSL_LoginSentHook(), hook_a);
    EXPECT_EQ(PSL_Private_Clear_LoginSentHook(PSL_PRIVATE_MAGIC), 0);
    EXPECT_EQ(PSL_Private_Set_Hook_Ops(&loginOnly, PSL_PRIVATE_MAGIC), 0);
    EXPECT_EQ(_PSL_LoginSentHook(), hook_b);
    EXPECT_EQ(_PSL_RedirectHook(), redirect_a);
    EXPECT_EQ(PSL_Private_Set_Hook_Ops(nullptr, PSL_PRIVATE_MAGIC), 0);
    EXPECT_EQ(_PSL_LoginSentHook(), nullptr);
    EXPECT_EQ(_PSL_RedirectHook(), nullptr);
}

TEST(PrivateEntry, MaxSessionsIgnoresCountsBelowOne) {
    const int before = PSL_Set_Max_Sessions(0);
    EXPECT_EQ(PSL_Set_Max_Sessions(-5), before);
    EXPECT_EQ(PSL_Set_Max_Sessions(4), 4);
    ASSERT_EQ(PSL_Initialize(0), 0);
    EXPECT_EQ(_PSL_MaxSessions(), 4);
    PSL_DeInitialize();
    PSL_Set_Max_Sessions(before);
}

TEST(SessionKeys, KindsCompareTheirOwnWords) {
    PslSessionKey a{}, b{};
    _PSL_SessionKey_Set(&a, 1, 0x12345678, 9);
    EXPECT_EQ(a.word0, 0x5678u);
    EXPECT_EQ(a.word1, 0u);
    _PSL_SessionKey_Set(&b, 1, 0xFFFF5678, 0);
    EXPECT_TRUE(_PSL_SessionKey_Equal(&a, &b));
    _PSL_SessionKey_Set(&b, 0, 0x5678, 0);
    EXPECT_FALSE(_PSL_SessionKey_Equal(&a, &b));  // kinds differ
    _PSL_SessionKey_Set(&a, 0, 1, 2);
    _PSL_SessionKey_Set(&b, 0, 1, 3);
    EXPECT_FALSE(_PSL_SessionKey_Equal(&a, &b));
}

TEST(BlobTable, OneEntryPerUidHoldingTheLastBlob) {
    const uint8_t one[3] = {1, 2, 3}, two[5] = {9, 8, 7, 6, 5};
    _PSL_BlobTable_Set("QVTEST0000000000001A", one, 3, PSL_PRIVATE_MAGIC);
    _PSL_BlobTable_Set("QVTEST0000000000001A", two, 5, PSL_PRIVATE_MAGIC);
    _PSL_BlobTable_Set("QVTEST0000000000002B", one, 3, PSL_PRIVATE_MAGIC);
    _PSL_BlobTable_Set("QVTEST0000000000003C", one, 3, 0x1234);  // wrong guard
    EXPECT_EQ(_PSL_BlobTable_Count(), 2);
    uint8_t out[8] = {};
    ASSERT_EQ(_PSL_BlobTable_Get("QVTEST0000000000001A", out, sizeof out), 5);
    EXPECT_EQ(memcmp(out, two, 5), 0);
    _PSL_BlobTable_Free();
    EXPECT_EQ(_PSL_BlobTable_Count(), 0);
}

// ---- wake-up records

std::vector<uint8_t> login_packet(uint8_t flags) {
    std::vector<uint8_t> p(PSL_HEADER_SIZE + 272, 0);
    PSLPacketHeader h{};
    h.magic = PSL_MAGIC;
    h.version = PSL_VERSION;
    h.flags = flags;
    h.length = 272;
    h.type = 0x0105;
    h.route = 0x14;
    psl_Header_Write(p.data(), &h);
    memcpy(p.data() + PSL_HEADER_SIZE, "QVTEST0000000000001A", 20);
    return p;
}

TEST(WakeList, RecordsOneScrambledLoginPerServerAddress) {
    PSLWakeRecord *recs = nullptr;
    int n = -1;
    EXPECT_EQ(PSL_Private_WakeList_Get(&recs, &n), PSL_ERR_WAKE_NOT_INIT);
    ASSERT_EQ(PSL_Private_WakeList_Init(), 0);
    PSL_LoginSentHook hook = _PSL_LoginSentHook();
    ASSERT_NE(hook, nullptr);
    const auto pkt = login_packet(0);
    hook(pkt.data(), (int)pkt.size(), 0x0200007f, htons(20001), 0);
    hook(pkt.data(), (int)pkt.size(), 0x0200007f, htons(20002), 0);  // same server address
    hook(pkt.data(), (int)pkt.size(), 0x0300007f, htons(20001), 0);
    ASSERT_EQ(PSL_Private_WakeList_Get(&recs, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(recs[0].value25, 25u);
    EXPECT_EQ(recs[0].blockLength, 48u);
    ASSERT_EQ(recs[0].packetLength, pkt.size());
    // The record descrambles to the login with the scrambled flag and the redirect bit set.
    std::vector<uint8_t> plain(pkt.size());
    _PSL_Descramble(recs[0].packet, plain.data(), (uint16_t)pkt.size(), (uint16_t)pkt.size());
    EXPECT_EQ(plain[3] & PSL_FLAG_SCRAMBLED, PSL_FLAG_SCRAMBLED);
    EXPECT_EQ(plain[PSL_HEADER_SIZE + 204] & 1, 1);
    EXPECT_EQ(memcmp(plain.data() + PSL_HEADER_SIZE, pkt.data() + PSL_HEADER_SIZE, 204), 0);
    // The block: 32 zero bytes, then the tail of the scrambled {16 zero, UID, "WakeUpMsg!!!"}.
    uint8_t in[48] = {}, out[48] = {};
    memcpy(in + 16, "QVTEST0000000000001A", 20);
    memcpy(in + 36, "WakeUpMsg!!!", 12);
    _PSL_Scramble(in, out, 48, 48);
    const uint8_t zero[32] = {};
    EXPECT_EQ(memcmp(recs[0].block, zero, 32), 0);
    EXPECT_EQ(memcmp(recs[0].block + 32, out + 32, 16), 0);
    // A login sent busy makes the list unavailable.
    hook(pkt.data(), (int)pkt.size(), 0x0400007f, htons(20001), 1);
    EXPECT_EQ(PSL_Private_WakeList_Get(&recs, &n), PSL_ERR_WAKE_BUSY);
    PSL_Private_WakeList_Free(nullptr);
    EXPECT_EQ(_PSL_LoginSentHook(), nullptr);
}

std::atomic<int> g_wakeResult{1};
std::atomic<int> g_wakeCount{-1};
void wake_cb(PSLWakeRecord *recs, int n, int result) {
    g_wakeCount = n;
    g_wakeResult = result;
    if (recs) PSL_Private_WakeList_Free(recs);
}

TEST(WakeList, BuildWithNoServerAnsweringGivesMinus13) {
    EXPECT_EQ(PSL_Private_WakeList_Build(nullptr, 10), PSL_ERR_INVALID);
    EXPECT_EQ(PSL_Private_WakeList_Build(wake_cb, -1), PSL_ERR_INVALID);
    ASSERT_EQ(PSL_Initialize(0), 0);
    g_wakeResult = 1;
    ASSERT_EQ(PSL_Private_WakeList_Build(wake_cb, 100), 0);
    tnltest::waitFor([] { return g_wakeResult.load() != 1; }, 20000);
    EXPECT_EQ(g_wakeResult.load(), PSL_ERR_TIMEOUT);
    EXPECT_EQ(g_wakeCount.load(), 0);

    // Servers answering through the redirect hook give one record per server.
    g_wakeResult = 1;
    ASSERT_EQ(PSL_Private_WakeList_Build(wake_cb, 200), 0);
    PSL_RedirectHook redirect = _PSL_RedirectHook();
    ASSERT_NE(redirect, nullptr);
    EXPECT_EQ(redirect(0x0200007f, htons(20001)), 1);
    EXPECT_EQ(redirect(0x0200007f, htons(20001)), 1);
    EXPECT_EQ(redirect(0x0300007f, htons(20001)), 2);
    EXPECT_EQ(PSL_Private_WakeList_KeyCount(), 2);
    tnltest::waitFor([] { return g_wakeResult.load() != 1; }, 20000);
    EXPECT_EQ(g_wakeResult.load(), 0);
    EXPECT_EQ(g_wakeCount.load(), 2);
    PSL_DeInitialize();
}

}  // namespace
