// A connected session that a relay carries, with a direct path beside it, both played by the test's sockets
// over real datagrams: the relay at 127.0.0.3, the other side's direct address at 127.0.0.5. The library's
// side is the device (incoming) or the client; the library's clock runs ahead on the test's word so that
// trials and quiet spells pass without waiting for them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "p2p/platform/tnl_test_util.h"
#include "p2p/session/psl_channels.h"
#include "p2p/session/psl_hello.h"
#include "p2p/session/psl_packet.h"
#include "p2p/session/psl_punch.h"
#include "p2p/session/psl_scramble.h"

namespace {

constexpr uint32_t kWordA = 0x1234ABCD, kWordB = 0x55667788;
constexpr uint16_t kRelayTag = 0x77;
constexpr const char *kUid = "QVTESTROUTE000000001";

std::atomic<uint64_t> g_ahead{0};
uint64_t testClock() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000 + g_ahead.load();
}

int udp_on(const char *ip, uint16_t *portNet) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &sa.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    socklen_t sl = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &sl);
    *portNet = sa.sin_port;
    return fd;
}

struct Got {
    PSLPacketHeader h;
    std::string payload;
    std::vector<uint8_t> wire;  // as received (scrambled)
    uint16_t fromPort = 0;      // the library's socket it left from (network order)
};

class RelayedRoute : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        g_ahead = 0;
        p2p_Clock_SetSource(testClock);
        ASSERT_EQ(PSL_Initialize(0), 0);
        ASSERT_EQ(_PSL_OpenMainSocket(), 0);
        main = _PSL_MainConn();
        libPort = _PSL_MainPort();
        relay = udp_on("127.0.0.3", &relayPort);
        direct = udp_on("127.0.0.5", &directPort);
        ASSERT_EQ(p2p_Net_ResolveAddr("127.0.0.3", relayPort, &relayAddr), 0);
        openRelayed();
    }
    // A connected session of this side's words on the relay (the one before closed).
    void openRelayed() {
        if (sid >= 0) PSL_Session_Close(sid);
        sid = _PSL_AllocSession();
        ASSERT_GE(sid, 0);
        psl_session_lock();
        PSLSessionRecord *r = _PSL_Session(sid);
        memcpy(r->remoteUID, kUid, PSL_UID_LEN);
        r->incoming = GetParam();
        r->randomID = wordA;
        r->mac = kWordB;
        r->ver = 0;
        r->peerProtocol = 20;
        r->peerVersion = PSL_LIBRARY_VERSION;
        r->peerAckCapable = 1;
        r->routeConn = main;
        r->routeAddr = relayAddr;
        r->routeType = PSL_ROUTE_RELAY_UDP;
        r->routeSlots[PSL_ROUTE_RELAY_UDP] = {main, relayAddr};
        r->routeKind = 1;
        r->relaySessionId = kRelayTag;
        r->peerScrambles = 1;
        r->state = PSL_STATE_CONNECTED;
        psl_session_unlock();
    }
    void TearDown() override {
        PSL_Session_Close(sid);
        PSL_DeInitialize();
        p2p_Clock_SetSource(nullptr);
        close(relay);
        close(direct);
    }

    bool incoming() const { return GetParam() == 1; }

    void send_from(int fd, uint16_t type, uint16_t tag, const std::vector<uint8_t> &payload,
                   uint8_t flags = 0, uint16_t seq = 0, uint8_t routeFlags = 0, uint16_t toPort = 0) {
        PSLPacketHeader h{};
        h.routeFlags = routeFlags;
        h.magic = PSL_MAGIC;
        h.version = PSL_VERSION;
        h.type = type;
        h.sessionTag = tag;
        h.seq = seq;
        h.flags = flags | PSL_FLAG_SCRAMBLED;
        h.length = (uint16_t)payload.size();
        uint8_t plain[PSL_SEND_MAX], wire[PSL_SEND_MAX];
        psl_Header_Write(plain, &h);
        if (!payload.empty()) memcpy(plain + PSL_HEADER_SIZE, payload.data(), payload.size());
        const uint16_t n = (uint16_t)(PSL_HEADER_SIZE + payload.size());
        _PSL_Scramble(plain, wire, n, n);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = toPort ? toPort : libPort;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(fd, wire, n, 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa), n);
    }
    // The side bits of the other side's hello family.
    uint8_t peerSide() const { return incoming() ? PSL_HELLO_BY_CLIENT : PSL_HELLO_BY_DEVICE; }
    // The hello family in its long form, with the session's words, as the other side sends it (naming its
    // side unless `sideBits` says otherwise: 0 for a peer that names none); an acknowledgement carries in seq
    // the answer's it acknowledges (or, from a peer that names no side, a seq of its own).
    void hello_from(int fd, uint16_t type, uint16_t seq = 0, int sideBits = -1, uint16_t toPort = 0) {
        std::vector<uint8_t> p(28);
        memcpy(p.data(), kUid, PSL_UID_LEN);
        psl_PutU32(p.data() + 20, wordA);
        psl_PutU32(p.data() + 24, kWordB);
        send_from(fd, type, 0, p, 0, seq, sideBits < 0 ? peerSide() : (uint8_t)sideBits, toPort);
    }
    // Sends a datagram the test received back to the library unchanged, from the same test socket.
    void reflect(int fd, const std::vector<uint8_t> &wire) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = libPort;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(fd, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa),
                  (ssize_t)wire.size());
    }
    // The other side's keep-alive, through the relay or straight (seq: what it reports to have heard).
    void relay_alive(uint16_t seq = 0) {
        send_from(relay, incoming() ? MSG_RELAY_ALIVE_IN1 : MSG_RELAY_ALIVE_IN3, kRelayTag, {}, 0, seq);
    }
    void direct_alive(uint16_t seq = 0) {
        std::vector<uint8_t> p(8);
        psl_PutU32(p.data(), wordA);
        psl_PutU32(p.data() + 4, kWordB);
        send_from(direct, incoming() ? MSG_P2P_ALIVE_C : MSG_P2P_ALIVE_D, 0, p, PSL_FLAG_SESSION_EXT, seq);
    }
    void relay_data(uint16_t seq, const std::string &text) {
        send_from(relay, incoming() ? MSG_RELAY_DATA_IN1 : MSG_RELAY_DATA_IN3, kRelayTag,
                  {text.begin(), text.end()}, 0, seq);
    }
    // Sends the other side's keep-alive on the relay and waits (10 s at most) until this side's own
    // keep-alive reports having heard it: everything that reached its main socket before it has been read.
    bool relay_alive_heard() {
        const uint16_t own = incoming() ? MSG_RELAY_ALIVE_D : MSG_RELAY_ALIVE_C;
        int before = -1;
        for (const Got &g : drain(relay, 0))
            if (g.h.type == own && (g.h.seq & 0x8000)) before = g.h.seq & 0x7fff;
        relay_alive();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until)
            for (const Got &g : drain(relay, 100))
                if (g.h.type == own && (g.h.seq & 0x8000) && (int)(g.h.seq & 0x7fff) > before) return true;
        return false;
    }
    // What reached a test socket within ms (decoded).
    std::vector<Got> drain(int fd, int ms) {
        std::vector<Got> out;
        for (;;) {
            pollfd pf{fd, POLLIN, 0};
            if (poll(&pf, 1, ms) <= 0) return out;
            uint8_t buf[PSL_UDP_RECV_MAX], plain[PSL_UDP_RECV_MAX];
            sockaddr_in src{};
            socklen_t sl = sizeof src;
            const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&src), &sl);
            PSLPacketHeader h{};
            const int len = n > 0 ? psl_ReadDatagram(buf, (size_t)n, plain, &h) : -1;
            if (len >= PSL_HEADER_SIZE)
                out.push_back({h, std::string((const char *)plain + PSL_HEADER_SIZE, (size_t)h.length),
                               std::vector<uint8_t>(buf, buf + n), src.sin_port});
            ms = 0;
        }
    }
    // Whether a data packet of this side's with `text` (after its session block) reached a test socket.
    bool carried(const std::vector<Got> &v, bool relayed, const std::string &text) const {
        const uint16_t type = relayed ? (incoming() ? MSG_RELAY_DATA_D : MSG_RELAY_DATA_C)
                                      : (incoming() ? MSG_P2P_DATA_D : MSG_P2P_DATA_C);
        for (const Got &g : v)
            if (g.h.type == type && (!relayed || g.h.sessionTag == kRelayTag) &&
                g.payload.size() >= text.size() &&
                g.payload.compare(g.payload.size() - text.size(), text.size(), text) == 0)
                return true;
        return false;
    }
    static int count(const std::vector<Got> &v, uint16_t type) {
        int n = 0;
        for (const Got &g : v) n += g.h.type == type;
        return n;
    }
    // The seq of the next trial probe (a hello answer of this side's) that reaches the direct socket, waiting
    // up to 5 s.
    std::optional<uint16_t> probe() {
        for (int i = 0; i < 50; ++i)
            for (const Got &g : drain(direct, 100))
                if (g.h.type == MSG_P2P_HELLO_R) return g.h.seq;
        return std::nullopt;
    }
    // Everything of this side's that reaches the direct socket up to and including the next trial probe (a
    // hello answer of this side's carrying a nonce), waiting up to 5 s; empty when none came.
    std::vector<Got> up_to_probe() {
        std::vector<Got> seen;
        for (int i = 0; i < 50; ++i)
            for (const Got &g : drain(direct, 100)) {
                seen.push_back(g);
                if (g.h.type == MSG_P2P_HELLO_R && g.h.seq) return seen;
            }
        return {};
    }
    LinuxConn *routeConn() {
        psl_session_lock();
        LinuxConn *c = _PSL_Session(sid)->routeConn;
        psl_session_unlock();
        return c;
    }
    int route() {
        psl_session_lock();
        const int t = _PSL_Session(sid)->routeType.load();
        psl_session_unlock();
        return t;
    }
    int state() {
        psl_session_lock();
        const int s = _PSL_Session(sid)->state.load();
        psl_session_unlock();
        return s;
    }
    // Waits (bounded) for the route to become `kind`.
    bool waitRoute(int kind, int ms = 10000) {
        for (int i = 0; i < ms / 10 && route() != kind; ++i) usleep(10000);
        return route() == kind;
    }
    std::string read(uint32_t ms = 3000) {
        char buf[PSL_DATA_MAX];
        const int n = PSL_Session_Read(sid, buf, sizeof buf, ms, 0);
        return n > 0 ? std::string(buf, (size_t)n) : "rc " + std::to_string(n);
    }

    LinuxConn *main = nullptr;
    uint16_t libPort = 0, relayPort = 0, directPort = 0;
    p2p_NetAddr relayAddr{};
    int relay = -1, direct = -1;
    int sid = -1;
    uint32_t wordA = kWordA;
};

// The direct path carries the other side's packets to this side but none of this side's back (a NAT or a
// firewall that lets one way through): its hellos and unasked answers (knocks) keep arriving over half a
// minute of the library's time, and the relay keeps carrying the session. This side tries the path with
// answers of its own, which are never acknowledged, and its keep-alives keep going to the relay.
TEST_P(RelayedRoute, APathThatCarriesOnlyTheOtherSidesPacketsNeverTakesTheTraffic) {
    int relayAlives = 0, probes = 0;
    for (int i = 0; i < 20; ++i) {
        for (uint16_t type : {MSG_P2P_HELLO_R, MSG_P2P_HELLO, MSG_P2P_HELLO_R}) {
            hello_from(direct, type);
            ASSERT_EQ(route(), PSL_ROUTE_RELAY_UDP) << "round " << i;
        }
        relay_alive();
        g_ahead += 1500;
        usleep(150000);
        const std::vector<Got> fromLib = drain(direct, 0);  // lost on the way: never acknowledged
        probes += count(fromLib, MSG_P2P_HELLO_R);
        const std::vector<Got> toRelay = drain(relay, 0);
        relayAlives += count(toRelay, incoming() ? MSG_RELAY_ALIVE_D : MSG_RELAY_ALIVE_C);
        ASSERT_EQ(route(), PSL_ROUTE_RELAY_UDP) << "round " << i;
        ASSERT_EQ(state(), PSL_STATE_CONNECTED) << "round " << i;
    }
    EXPECT_GT(probes, 0) << "the path was never tried";
    EXPECT_GE(relayAlives, 1);
    // Data still goes to the relay, under its tag.
    ASSERT_GT(PSL_Session_Write(sid, "still relayed", 13, 0), 0);
    EXPECT_TRUE(carried(drain(relay, 2000), true, "still relayed"));
}

// A path that acknowledges this side's answer takes the traffic, and keeps it while the other side is heard
// on it; once it goes quiet (the relay still hands on the other side's traffic), the relay carries the
// session again within seconds, and nothing the relay handed on meanwhile is lost.
TEST_P(RelayedRoute, AnAnsweredPathTakesTheTrafficAndGivesItBackWhenItGoesQuiet) {
    tnltest::LogLines log;
    const std::string session = "p2p: session " + std::to_string(sid);
    hello_from(direct, MSG_P2P_HELLO_R);
    const std::optional<uint16_t> nonce = probe();
    ASSERT_TRUE(nonce) << "no answer of this side's went to the path";
    EXPECT_NE(*nonce, 0) << "the probe carries no nonce";
    EXPECT_EQ(route(), PSL_ROUTE_RELAY_UDP) << "moved before the path answered";
    hello_from(direct, MSG_P2P_HELLO_R);  // a second knock moves nothing either
    usleep(100000);
    EXPECT_EQ(route(), PSL_ROUTE_RELAY_UDP) << "moved on an unasked answer";
    hello_from(direct, MSG_P2P_HELLO_ACK, *nonce);  // the acknowledgement of the probe
    ASSERT_TRUE(waitRoute(PSL_ROUTE_P2P));
    EXPECT_EQ(log.count(session + " on the direct route"), 1) << log.all();
    ASSERT_GT(PSL_Session_Write(sid, "direct", 6, 0), 0);
    EXPECT_TRUE(carried(drain(direct, 2000), false, "direct"));

    // Heard on the path every second: it keeps the traffic through twenty seconds of the library's time.
    for (int i = 0; i < 20; ++i) {
        direct_alive();
        g_ahead += 1000;
        usleep(50000);
        ASSERT_EQ(route(), PSL_ROUTE_P2P) << "second " << i;
    }
    // The path goes quiet; the relay hands on data and keep-alives.
    uint16_t seq = 0;
    for (int i = 0; i < 8; ++i) {
        relay_data(seq++, "relayed " + std::to_string(i));
        relay_alive();
        g_ahead += 1000;
        usleep(50000);
    }
    ASSERT_TRUE(waitRoute(PSL_ROUTE_RELAY_UDP, 5000)) << "still on the quiet path";
    // Each move is in the log, once.
    EXPECT_EQ(log.count(session + " on the relay (UDP) route"), 1) << log.all();
    EXPECT_EQ(log.count(session + " on the direct route"), 1) << log.all();
    EXPECT_EQ(state(), PSL_STATE_CONNECTED);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(read(), "relayed " + std::to_string(i));
    drain(relay, 0);
    ASSERT_GT(PSL_Session_Write(sid, "back on the relay", 17, 0), 0);
    EXPECT_TRUE(carried(drain(relay, 2000), true, "back on the relay"));
}

// Only the other side proves a path. This side's own hellos come back to it when an address the servers
// gave for the other side leads to its own socket (its own port among the other side's addresses, or a
// guessed port that is its own), or when a path reflects what it sends; and an acknowledgement that does not
// echo the trial's nonce acknowledges something else. None of them moves the traffic off the relay, and
// data still goes there.
TEST_P(RelayedRoute, OwnHellosAndForeignAcknowledgementsLeaveTheTrafficOnTheRelay) {
    enum How { kOwnPort, kReflected, kOtherNonce };
    const struct {
        const char *name;
        How how;
    } cases[] = {{"its own hello and answer sent to its own port", kOwnPort},
                 {"its trial's probe and acknowledgement reflected by the path", kReflected},
                 {"an acknowledgement that echoes another nonce", kOtherNonce}};
    const std::string session = "p2p: session " + std::to_string(sid);
    p2p_NetAddr self{};
    ASSERT_EQ(p2p_Net_ResolveAddr("127.0.0.1", libPort, &self), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tnltest::LogLines log;
        int sent = 0;
        for (int round = 0; round < 4; ++round) {
            if (c.how == kOwnPort) {
                psl_session_lock();
                for (uint16_t type : {MSG_P2P_HELLO, MSG_P2P_HELLO_R})
                    sent += _PSL_SendHello(type, main, &self, kUid, wordA, kWordB, 1, 0,
                                           _PSL_HelloSide(GetParam())) > 0;
                psl_session_unlock();
            } else if (c.how == kReflected) {
                hello_from(direct, MSG_P2P_HELLO_R);  // starts a trial
                for (int i = 0; i < 5; ++i)
                    for (const Got &g : drain(direct, 100)) {
                        reflect(direct, g.wire);
                        ++sent;
                    }
            } else {
                hello_from(direct, MSG_P2P_HELLO_R);
                const std::optional<uint16_t> nonce = probe();
                ASSERT_TRUE(nonce) << "round " << round;
                hello_from(direct, MSG_P2P_HELLO_ACK, (uint16_t)(*nonce + 1));
                ++sent;
            }
            // What was sent above has been read by this side before its route is looked at.
            ASSERT_TRUE(relay_alive_heard()) << "round " << round;
            ASSERT_EQ(route(), PSL_ROUTE_RELAY_UDP) << "round " << round;
        }
        EXPECT_GT(sent, 0);
        EXPECT_EQ(log.count(session + " on the direct route"), 0) << log.all();
        EXPECT_EQ(state(), PSL_STATE_CONNECTED);
        drain(relay, 0);
        ASSERT_GT(PSL_Session_Write(sid, c.name, (int)strlen(c.name), 0), 0);
        EXPECT_TRUE(carried(drain(relay, 2000), true, c.name));
    }
}

// The other side's acknowledgement of this side's probe, as each kind of peer sends it: a peer that names no
// side in the hello family's route flags acknowledges with a seq of its own (0, as one that came up through
// the relay keeps, or the seq of the answer it acknowledges); one that names its side echoes the probe's
// nonce (or another, acknowledging something else); and this side's own probe may come back to it. A peer
// that names no side knocks with the acknowledgement of an answer of this side's (it moved its route on that
// answer), one that names it with its answer; the knock alone moves nothing. The traffic moves to the
// acknowledging address on the first three, and this side's next data goes there from its main socket;
// otherwise it stays on the relay.
TEST_P(RelayedRoute, TheProbesAcknowledgementMovesTheTrafficForEachKindOfPeer) {
    enum Ack { kNoSideZero, kNoSideAnswersSeq, kNamedNonce, kNamedOtherNonce, kOwnProbeBack };
    const struct {
        const char *name;
        Ack ack;
        bool moves;
    } cases[] = {
        {"no side named, seq 0", kNoSideZero, true},
        {"no side named, the answer's seq", kNoSideAnswersSeq, true},
        {"its side named, the probe's nonce", kNamedNonce, true},
        {"its side named, another nonce", kNamedOtherNonce, false},
        {"this side's own probe come back", kOwnProbeBack, false},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto &c = cases[k];
        SCOPED_TRACE(c.name);
        wordA = kWordA + 0x100 + (uint32_t)k;
        ASSERT_NO_FATAL_FAILURE(openRelayed());
        drain(direct, 0);
        drain(relay, 0);
        const bool named = c.ack != kNoSideZero && c.ack != kNoSideAnswersSeq;
        if (named)
            hello_from(direct, MSG_P2P_HELLO_R);
        else
            hello_from(direct, MSG_P2P_HELLO_ACK, 0, 0);
        const std::vector<Got> seen = up_to_probe();
        ASSERT_FALSE(seen.empty()) << "no probe went to the path";
        const Got &probe = seen.back();
        for (const Got &g : seen)
            EXPECT_EQ(g.fromPort, libPort) << "type " << g.h.type << " from another socket";
        EXPECT_EQ(route(), PSL_ROUTE_RELAY_UDP) << "moved on the knock";
        const auto t0 = std::chrono::steady_clock::now();
        switch (c.ack) {
            case kNoSideZero:
                hello_from(direct, MSG_P2P_HELLO_ACK, 0, 0);
                break;
            case kNoSideAnswersSeq:
                hello_from(direct, MSG_P2P_HELLO_ACK, probe.h.seq, 0);
                break;
            case kNamedNonce:
                hello_from(direct, MSG_P2P_HELLO_ACK, probe.h.seq);
                break;
            case kNamedOtherNonce:
                hello_from(direct, MSG_P2P_HELLO_ACK, (uint16_t)(probe.h.seq + 1));
                break;
            case kOwnProbeBack:
                for (const Got &g : seen) reflect(direct, g.wire);
                break;
        }
        if (c.moves) {
            ASSERT_TRUE(waitRoute(PSL_ROUTE_P2P));
            const long long us =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                    .count();
            printf("%s: moved %lld us after the acknowledgement left\n", c.name, us);
            EXPECT_EQ(routeConn(), main) << "the route is not the main socket's";
        } else {
            // What was sent above has been read by this side before its route is looked at.
            ASSERT_TRUE(relay_alive_heard());
            EXPECT_EQ(route(), PSL_ROUTE_RELAY_UDP);
        }
        EXPECT_EQ(state(), PSL_STATE_CONNECTED);
        drain(direct, 0);
        drain(relay, 0);
        ASSERT_GT(PSL_Session_Write(sid, c.name, (int)strlen(c.name), 0), 0);
        const std::vector<Got> viaDirect = drain(direct, c.moves ? 2000 : 300);
        const std::vector<Got> viaRelay = drain(relay, c.moves ? 300 : 2000);
        EXPECT_EQ(carried(viaDirect, false, c.name), c.moves);
        EXPECT_EQ(carried(viaRelay, true, c.name), !c.moves);
        for (const Got &g : viaDirect) EXPECT_EQ(g.fromPort, libPort) << "type " << g.h.type;
    }
}

// A relayed session whose peer is still on the port-guess list: the guessed hellos leave from the pool's
// sockets, and the peer answers one on the pool socket it came from. This side answers and tries the path
// from that socket (its acknowledgement and probe leave from there), and keeps it when the guessing ends and
// the pool closes: a peer that moved its route there on this side's answer (as one that names no side does)
// is still heard on it, and that peer's acknowledgement moves this side's traffic onto the same socket.
TEST_P(RelayedRoute, APortGuessSocketAnsweredFromOutlivesThePool) {
    p2p_NetAddr directAddr{};
    ASSERT_EQ(p2p_Net_ResolveAddr("127.0.0.5", directPort, &directAddr), 0);
    ASSERT_EQ(_PSL_PortGuess_Add(wordA, kWordB, 1, incoming() ? 1 : 0, &directAddr, 1, 0, kUid, 1), 0);
    uint16_t poolPort = 0;
    for (int i = 0; i < 50 && !poolPort; ++i)
        for (const Got &g : drain(direct, 100))
            if (g.h.type == MSG_P2P_HELLO && g.fromPort != libPort) poolPort = g.fromPort;
    ASSERT_NE(poolPort, 0) << "no guessed hello came from the pool";
    hello_from(direct, MSG_P2P_HELLO_R, 0, 0, poolPort);
    // The probe, then the acknowledgement of the answer.
    std::vector<Got> seen;
    uint16_t nonce = 0;
    for (int i = 0; i < 50 && (!nonce || !count(seen, MSG_P2P_HELLO_ACK)); ++i)
        for (const Got &g : drain(direct, 100)) {
            if (g.h.type == MSG_P2P_HELLO) continue;  // the guesses
            seen.push_back(g);
            if (g.h.type == MSG_P2P_HELLO_R && g.h.seq) nonce = g.h.seq;
        }
    ASSERT_NE(nonce, 0) << "no probe went to the path";
    EXPECT_EQ(count(seen, MSG_P2P_HELLO_ACK), 1) << "the answer was not acknowledged";
    for (const Got &g : seen)
        EXPECT_EQ(g.fromPort, poolPort) << "type " << g.h.type << " from another socket";
    EXPECT_EQ(route(), PSL_ROUTE_RELAY_UDP);

    // The guessing ends and the pool closes.
    _PSL_PortGuess_Remove(wordA, kWordB);
    PslGuessStats stats{};
    for (int i = 0; i < 1000; ++i) {
        _PSL_PortGuess_Stats(&stats);
        if (!stats.poolOpen && !stats.taskRunning) break;
        usleep(10000);
    }
    ASSERT_EQ(stats.poolOpen, 0);
    ASSERT_EQ(stats.taskRunning, 0);
    // The peer's data on its route, the socket this side answered from: still taken in.
    const std::string text = "on the kept socket";
    std::vector<uint8_t> p(12);
    psl_PutU32(p.data(), 12);
    psl_PutU32(p.data() + 4, wordA);
    psl_PutU32(p.data() + 8, kWordB);
    p.insert(p.end(), text.begin(), text.end());
    send_from(direct, incoming() ? MSG_P2P_DATA_C : MSG_P2P_DATA_D, 0, p, PSL_FLAG_SESSION_EXT, 0, 0,
              poolPort);
    EXPECT_EQ(read(), text);
    // Its acknowledgement of this side's probe moves this side's traffic to that socket.
    hello_from(direct, MSG_P2P_HELLO_ACK, 0, 0, poolPort);
    ASSERT_TRUE(waitRoute(PSL_ROUTE_P2P));
    drain(direct, 0);
    ASSERT_GT(PSL_Session_Write(sid, "direct", 6, 0), 0);
    bool viaKept = false;
    for (int i = 0; i < 20 && !viaKept; ++i)
        for (const Got &g : drain(direct, 100))
            viaKept = viaKept || (carried({g}, false, "direct") && g.fromPort == poolPort);
    EXPECT_TRUE(viaKept) << "the data did not go from the socket the peer moved to";
}

// The other side's keep-alives say how many of this side's arrived. A side that keeps hearing the other side
// while that count stands still for eight seconds finds out then, not at the session's time-out (60 s here):
// on the relay it ends the session as timed out (for its owner to connect anew), on a direct route it gives
// the traffic back to the relay; the log says so. A count that moves, an older side that reports none, or a
// side whose keep-alives stop after a few (its data still coming: its own keep-alive tick late) changes
// nothing over the same span.
TEST_P(RelayedRoute, ASideWhoseKeepAlivesGoUnheardFindsOutWithinSeconds) {
    enum Peer { kHearsNothing, kHearsAll, kReportsNothing, kDataOnly };
    // Whether the session starts on a direct route; what the other side reports; whether this side acts, and
    // the state and route it ends in.
    const struct {
        const char *name;
        bool direct;
        Peer peer;
        bool acts;
        int state;
        int route;
    } cases[] = {
        {"on the relay, nothing heard", false, kHearsNothing, true, PSL_STATE_TIMED_OUT, PSL_ROUTE_RELAY_UDP},
        {"on a direct route, nothing heard", true, kHearsNothing, true, PSL_STATE_CONNECTED,
         PSL_ROUTE_RELAY_UDP},
        {"on the relay, every one heard", false, kHearsAll, false, PSL_STATE_CONNECTED, PSL_ROUTE_RELAY_UDP},
        {"on the relay, an older side", false, kReportsNothing, false, PSL_STATE_CONNECTED,
         PSL_ROUTE_RELAY_UDP},
        {"on the relay, data but no more keep-alives", false, kDataOnly, false, PSL_STATE_CONNECTED,
         PSL_ROUTE_RELAY_UDP},
    };
    const uint16_t ownAlives[] = {incoming() ? MSG_RELAY_ALIVE_D : MSG_RELAY_ALIVE_C,
                                  incoming() ? MSG_P2P_ALIVE_D : MSG_P2P_ALIVE_C};
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto &c = cases[k];
        SCOPED_TRACE(c.name);
        wordA = kWordA + (uint32_t)k + 1;
        ASSERT_NO_FATAL_FAILURE(openRelayed());
        if (c.direct) {
            hello_from(direct, MSG_P2P_HELLO_R);
            const std::optional<uint16_t> nonce = probe();
            ASSERT_TRUE(nonce);
            hello_from(direct, MSG_P2P_HELLO_ACK, *nonce);
            ASSERT_TRUE(waitRoute(PSL_ROUTE_P2P));
        }
        tnltest::LogLines log;
        const int first = route();
        uint16_t heard = 0, dataSeq = 0;
        const auto t0 = std::chrono::steady_clock::now();
        auto elapsed = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                         t0)
                .count();
        };
        bool acted = false;
        while (!acted && elapsed() < 20000) {
            for (int fd : {relay, direct})
                for (const Got &g : drain(fd, 0))
                    heard += g.h.type == ownAlives[0] || g.h.type == ownAlives[1];
            const uint16_t seq =
                c.peer == kReportsNothing ? 0 : (uint16_t)(0x8000 | (c.peer == kHearsAll ? heard : 0));
            // (kDataOnly: a few keep-alives that hear nothing, then data alone.)
            if (c.peer == kDataOnly && elapsed() > 1000)
                relay_data(dataSeq++, "data");
            else
                first == PSL_ROUTE_P2P ? direct_alive(seq) : relay_alive(seq);
            acted = state() != PSL_STATE_CONNECTED || route() != first;
            // An unchanged session is watched as long as the others took at most.
            if (!c.acts && elapsed() > 14000) break;
            usleep(250000);
        }
        const long long ms = elapsed();
        EXPECT_EQ(acted, c.acts) << ms << " ms";
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(route(), c.route);
        EXPECT_EQ(log.count("heard nothing of this side's"), c.acts ? 1 : 0) << log.all();
        if (c.acts) {
            EXPECT_GE(ms, 7000) << "before eight seconds of silence";
            printf("%s: found out after %lld ms (%d keep-alives of this side's sent)\n", c.name, ms, heard);
        }
    }
}

// A session that times out says how many keep-alives it sent (as many as reached the relay), how many found
// no route, and how many of the other side's it took in: the line that tells, beside the relay's own count,
// which side fell silent.
TEST_P(RelayedRoute, ATimedOutSessionSaysWhatKeepAlivesWentAndCame) {
    const uint16_t own = incoming() ? MSG_RELAY_ALIVE_D : MSG_RELAY_ALIVE_C;
    tnltest::LogLines log;
    int reached = 0, heard = 0;
    // Three of the other side's, each reported back by a keep-alive of this side's.
    for (int i = 0; i < 3; ++i) {
        relay_alive((uint16_t)(0x8000 | reached));
        ++heard;
        bool reported = false;
        for (int w = 0; w < 100 && !reported; ++w)
            for (const Got &g : drain(relay, 100)) {
                reached += g.h.type == own;
                reported = reported || (g.h.type == own && (g.h.seq & 0x7fff) == heard);
            }
        ASSERT_TRUE(reported) << "round " << i;
    }
    // The session loses its socket (what the keep-alive tick would send finds no route) and hears nothing
    // more: it times out.
    PSL_Set_Session_Timeout(3);
    psl_session_lock();
    _PSL_Session(sid)->routeConn = nullptr;
    psl_session_unlock();
    for (int w = 0; w < 200 && state() == PSL_STATE_CONNECTED; ++w) usleep(100000);
    PSL_Set_Session_Timeout(60);
    ASSERT_EQ(state(), PSL_STATE_TIMED_OUT);
    for (const Got &g : drain(relay, 200)) reached += g.h.type == own;
    const std::string text = log.all();
    const size_t at = text.find("timed out: ");
    ASSERT_NE(at, std::string::npos) << text;
    int secs = -1, sent = -1, sentAgo = -1, unsent = -1, got = -1, gotAgo = -1;
    char route[32] = {};
    ASSERT_EQ(
        sscanf(
            text.c_str() + at,
            "timed out: nothing of the other side's for %d s on the relay (%31[^)]) route (keep-alives: %d "
            "sent, the last %d s ago; %d not sent; %d heard, the last %d s ago)",
            &secs, route, &sent, &sentAgo, &unsent, &got, &gotAgo),
        7)
        << text;
    EXPECT_EQ(sent, reached);
    EXPECT_GE(unsent, 1);
    EXPECT_EQ(got, heard);
    EXPECT_GE(sentAgo, 0);
    EXPECT_GE(gotAgo, 3) << "the other side's last came before the silence";
}

INSTANTIATE_TEST_SUITE_P(Sides, RelayedRoute, ::testing::Values(1, 0),
                         [](const auto &i) { return i.param ? "Device" : "Client"; });

}  // namespace
