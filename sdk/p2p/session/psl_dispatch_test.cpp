/*
 * Drives the session dispatcher with real datagrams on loopback and checks what comes out of the
 * session API. The fixture opens a library UDP socket and marks one session connected by hand, so
 * no handshake runs. Each test sends scrambled packets from its own sockets, and the receive
 * callback passes them to the dispatcher, which finds the session and fills the channel that the
 * test then reads. Session records are shared with that callback, so tests touch them under the
 * session lock. One test calls the dispatcher directly with malformed packets, and the last
 * compares the handler table with the message catalogue.
 */
#include "p2p/session/psl_dispatch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "p2p/session/psl_channels.h"
#include "p2p/session/psl_endpoint.h"
#include "p2p/session/psl_hello.h"

namespace {

void onRecv(LinuxConn *c, const char *host, uint16_t portNet, uint8_t *buf, int64_t len, void *) {
    _PSL_OnUdpPacket(c, host, portNet, buf, (size_t)len);
}

void onBatch(LinuxConn *c, const LinuxConnDatagram *d, int n, void *) {
    _PSL_OnUdpBatch(c, d, n);
}

// Binds to port 0 so that the system picks a free port, which getsockname then reads back. The
// port is handed out in network order, as the address records and sockaddr_in want it. The caller
// closes the descriptor.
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

// The device side of a connected direct session; the test's sockets play the client over real datagrams.
class Dispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(PSL_Initialize(0), 0);
        ASSERT_EQ(LinuxConnMgr_createConnection(_PSL_ConnMgr(), LINUXCONN_UDP, LINUXCONN_SERVER, 0, &lib), 0);
        LinuxConn_setRecvCallback(lib, onRecv, nullptr);
        // libPort goes in as 0 and comes back as the bound port; send_from uses it unconverted as
        // sin_port, so it is in network order.
        ASSERT_EQ(LinuxConn_open(lib, nullptr, &libPort, 0, nullptr, nullptr, nullptr, nullptr), 0);
        // The peer socket must exist before the record is filled, because its port becomes the
        // session's route.
        peer = udp_on("127.0.0.1", &peerPort);
        sid = _PSL_AllocSession();
        psl_session_lock();
        PSLSessionRecord *r = _PSL_Session(sid);
        r->state = PSL_STATE_CONNECTED;
        // As an incoming session it takes only what the connecting side sends: the direct C forms
        // and the relayed IN1 forms. With 0 here the 0x0407 data in these tests would be dropped
        // as the session's own traffic come back.
        r->incoming = 1;
        r->routeConn = lib;
        r->routeType = PSL_ROUTE_P2P;
        r->routeAddr.port = peerPort;
        memcpy(r->routeAddr.address, "\x7f\x00\x00\x01", 4);
        // randomID and mac are the two session words, so the long key is {0x42, 0}. The tests use
        // the same 0x42 as the 16-bit tag.
        r->randomID = 0x42;
        r->mac = 0;
        r->ver = 1;
        r->peerProtocol = 20;
        r->peerVersion = PSL_LIBRARY_VERSION;
        psl_session_unlock();
    }
    void TearDown() override {
        PSL_Session_Close(sid);
        psl_session_lock();  // no session may send on the socket once it is gone
        // Goes through each slot, not just sid, so that no record keeps a pointer to the
        // connection destroyed below.
        for (int i = 0; i < _PSL_MaxSessions(); ++i)
            if (_PSL_Session(i)->routeConn == lib) _PSL_Session(i)->routeConn = nullptr;
        psl_session_unlock();
        LinuxConnMgr_destroyConnection(_PSL_ConnMgr(), lib);
        close(peer);
        PSL_DeInitialize();
    }
    // A packet built by hand, scrambled, sent from `fd` to the library's socket.
    void send_from(int fd, PSLPacketHeader h, const std::vector<uint8_t> &payload) {
        uint8_t plain[PSL_SEND_MAX], wire[PSL_SEND_MAX];
        h.magic = PSL_MAGIC;
        h.version = PSL_VERSION;
        // Added to the caller's flags, not replacing them, so session words or forward bits set
        // through hdr survive.
        h.flags |= PSL_FLAG_SCRAMBLED;
        // The length is taken from the payload, so a header that lies about its length cannot be
        // sent this way. Header and payload together must fit in PSL_SEND_MAX.
        h.length = (uint16_t)payload.size();
        psl_Header_Write(plain, &h);
        if (!payload.empty()) memcpy(plain + PSL_HEADER_SIZE, payload.data(), payload.size());
        const uint16_t n = (uint16_t)(PSL_HEADER_SIZE + payload.size());
        _PSL_Scramble(plain, wire, n, n);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = libPort;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(fd, wire, n, 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa), n);
    }
    // Leaves magic, version and length at zero; send_from fills them in.
    PSLPacketHeader hdr(uint16_t type, uint16_t tag, uint8_t channel = 0, uint16_t seq = 0,
                        uint8_t flags = 0) {
        PSLPacketHeader h{};
        h.type = type;
        h.sessionTag = tag;
        h.channel = channel;
        h.seq = seq;
        h.flags = flags;
        return h;
    }
    // Returns the data, or "rc " and the return code when nothing was read, so one string
    // comparison covers both: a closed session reads as "rc -22".
    std::string read(int channel = 0, uint32_t ms = 2000) {
        char buf[PSL_DATA_MAX];
        int n = PSL_Session_Read(sid, buf, sizeof buf, ms, channel);
        return n > 0 ? std::string(buf, (size_t)n) : "rc " + std::to_string(n);
    }

    LinuxConn *lib = nullptr;
    uint16_t libPort = 0, peerPort = 0;
    int peer = -1;
    int sid = -1;
};

std::vector<uint8_t> bytes(const std::string &s) {
    return {s.begin(), s.end()};
}

TEST_F(Dispatch, DataFindsItsSessionByTagOrWordsAndReachesTheChannel) {
    send_from(peer, hdr(0x0407, 0x42), bytes("by tag"));
    EXPECT_EQ(read(), "by tag");
    std::vector<uint8_t> ext(12);
    // The block of a plain data message is its own length, then the two session words: 4 + 4 + 4 =
    // 12 bytes. With "by words" behind it the payload is 20 bytes, and the 8 after the block are
    // delivered.
    psl_PutU32(ext.data(), 12);
    psl_PutU32(ext.data() + 4, 0x42);
    psl_PutU32(ext.data() + 8, 0);
    auto withWords = ext;
    for (char c : std::string("by words")) withWords.push_back((uint8_t)c);
    // The tag is 0 here, so only the words can find the session.
    send_from(peer, hdr(0x0407, 0, 0, 1, PSL_FLAG_SESSION_EXT), withWords);
    EXPECT_EQ(read(), "by words");
    // Wrong words, an unknown tag, a block claiming more than the payload, a channel that is off: dropped.
    psl_PutU32(withWords.data() + 8, 7);
    send_from(peer, hdr(0x0407, 0, 0, 2, PSL_FLAG_SESSION_EXT), withWords);
    send_from(peer, hdr(0x0407, 0x43), bytes("x"));
    // The words are right, so the session is found; the packet falls at the block check, since 200
    // is more than the 12 bytes of payload.
    psl_PutU32(ext.data(), 200);
    psl_PutU32(ext.data() + 8, 0);
    send_from(peer, hdr(0x0407, 0, 0, 3, PSL_FLAG_SESSION_EXT), ext);
    send_from(peer, hdr(0x0407, 0x42, 9), bytes("off"));
    // Serves as the marker: had one of the dropped channel 0 packets been delivered, the next read
    // would return it instead of "last".
    send_from(peer, hdr(0x0407, 0x42, 0, 4), bytes("last"));
    EXPECT_EQ(read(), "last");
}

// Through the batch path the sender is taken from its socket address (an IPv4 sender seen by the dual-stack
// socket as IPv4-mapped): a packet without tag or words still finds the session by its route's address,
// and the same packet from another port finds nothing.
TEST_F(Dispatch, BatchedDatagramsFindTheirSessionByTagOrBySendersAddress) {
    LinuxConn_setRecvBatchCallback(lib, onBatch, nullptr);
    send_from(peer, hdr(0x0407, 0x42), bytes("by tag"));
    EXPECT_EQ(read(), "by tag");
    // With neither tag nor words the lookup falls back to the sender's address and port, which
    // must equal the session's route.
    send_from(peer, hdr(0x0407, 0, 0, 1), bytes("by address"));
    EXPECT_EQ(read(), "by address");
    uint16_t otherPort = 0;
    const int other = udp_on("127.0.0.1", &otherPort);
    // Same IP address but another port, which is enough for the address lookup to fail.
    send_from(other, hdr(0x0407, 0, 0, 2), bytes("from elsewhere"));
    send_from(peer, hdr(0x0407, 0x42, 0, 3), bytes("last"));
    EXPECT_EQ(read(), "last");
    close(other);
}

TEST_F(Dispatch, AnotherSenderWithTheTagDoesNotRepointTheRoute) {
    uint16_t otherPort = 0;
    int other = udp_on("127.0.0.9", &otherPort);
    send_from(other, hdr(0x0407, 0x42), bytes("spoofed"));
    EXPECT_EQ(read(), "spoofed");
    psl_session_lock();
    // The data was delivered because the tag alone finds the session, but the route still names
    // the fixture's peer: its port, and 1 as the last octet where the sender had 9.
    EXPECT_EQ(_PSL_Session(sid)->routeAddr.port, peerPort);
    EXPECT_EQ(_PSL_Session(sid)->routeAddr.address[3], 1);
    psl_session_unlock();
    close(other);
}

// Each route kind keeps its own candidate: a worse kind is stored beside the current route and does not take
// it, a better one does. Relayed traffic from the relay in its slot still finds the session while the direct
// route is current.
TEST_F(Dispatch, RouteCandidatesAreKeptPerKindAndTheRelaySlotStillFindsTheSession) {
    uint16_t relayPort = 0;
    const int relay = udp_on("127.0.0.3", &relayPort);
    p2p_NetAddr relayAddr{}, lan{};
    ASSERT_EQ(p2p_Net_ResolveAddr("127.0.0.3", relayPort, &relayAddr), 0);
    ASSERT_EQ(p2p_Net_ResolveAddr("127.0.0.4", htons(4000), &lan), 0);
    psl_session_lock();
    PSLSessionRecord *r = _PSL_Session(sid);
    // Relayed messages are looked up by relay address and this number, not by the session's own
    // tag 0x42. That is why 0x78 from the same relay finds nothing below and 0x77 does.
    r->relaySessionId = 0x77;
    _PSL_SetRouteCandidate(PSL_ROUTE_RELAY_UDP, sid, lib, &relayAddr);
    EXPECT_EQ(r->routeType.load(), PSL_ROUTE_P2P) << "a worse kind is a candidate only";
    EXPECT_EQ(r->routeAddr.port, peerPort);
    EXPECT_TRUE(_PSL_AddrEqual(&r->routeSlots[PSL_ROUTE_RELAY_UDP].addr, &relayAddr));
    psl_session_unlock();
    send_from(relay, hdr(0x0501, 0x78), bytes("another relay session"));
    send_from(relay, hdr(0x0501, 0x77), bytes("relayed"));
    EXPECT_EQ(read(), "relayed");
    send_from(peer, hdr(0x0407, 0x42), bytes("direct"));
    EXPECT_EQ(read(), "direct");
    psl_session_lock();
    _PSL_SetRouteCandidate(PSL_ROUTE_LAN, sid, lib, &lan);
    EXPECT_EQ(r->routeType.load(), PSL_ROUTE_LAN) << "a better kind is taken";
    EXPECT_TRUE(_PSL_AddrEqual(&r->routeAddr, &lan));
    psl_session_unlock();
    close(relay);
}

std::vector<int> g_status;
// Packs session and error into one number: session 3 with error -22 becomes 3 * 1000 - 22 = 2978.
void onStatus(int s, int e) {
    g_status.push_back(s * 1000 + e);
}
size_t statusCount() {
    psl_session_lock();
    const size_t n = g_status.size();
    psl_session_unlock();
    return n;
}

TEST_F(Dispatch, PeerCloseWakesAWaitingReadAndCallsBackOnce) {
    // The vector is global and outlives a single test, so it starts empty here.
    g_status.clear();
    ASSERT_EQ(PSL_Session_Set_Status_Callback(sid, onStatus), 0);
    psl_session_lock();
    _PSL_Session(sid)->idleTicks = 30;
    psl_session_unlock();
    send_from(peer, hdr(0x0427, 0x42), {});
    int silence = 30;
    // Polls for up to about 20 seconds (4000 times 5 ms). The check is for less than 30, not for
    // 0, because the silence may have begun to count again after the reset.
    for (int i = 0; i < 4000 && (silence = PSL_Private_Get_Silence(sid, PSL_PRIVATE_MAGIC, 0)) >= 30; ++i)
        usleep(5000);
    EXPECT_LT(silence, 30) << "a keep-alive resets the silence";

    send_from(peer, hdr(0x0417, 0x42), {});
    // By now the first close has taken the session out of the connected state, so this one reports
    // nothing.
    send_from(peer, hdr(0x0417, 0x42), {});
    EXPECT_EQ(read(0, 5000), "rc -22");
    for (int i = 0; i < 4000 && statusCount() == 0; ++i) usleep(5000);
    usleep(50000);  // the second close calls nothing more
    psl_session_lock();
    EXPECT_EQ(g_status, std::vector<int>{sid * 1000 - 22});
    psl_session_unlock();
}

TEST_F(Dispatch, AcknowledgedMessagesTravelOverTheWireAndAreAcknowledged) {
    // In an acknowledged message the session words sit at offsets 4 and 12, not at 4 and 8 as in
    // plain data. The text starts after these 16 bytes.
    std::vector<uint8_t> block(16);
    psl_PutU32(block.data(), 0);
    psl_PutU32(block.data() + 4, 0x42);
    psl_PutU32(block.data() + 12, 0);
    for (char c : std::string("hello")) block.push_back((uint8_t)c);
    send_from(peer, hdr(0x0407, 0x42, 0, 0, PSL_FLAG_FORWARD | PSL_FLAG_SESSION_EXT), block);
    EXPECT_EQ(read(), "hello");
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    uint8_t buf[2048], plain[PSL_UDP_RECV_MAX];
    ssize_t n = recv(peer, buf, sizeof buf, 0);
    PSLPacketHeader h{};
    ASSERT_GT(psl_ReadDatagram(buf, (size_t)n, plain, &h), 0);
    // The acknowledgement leaves as the device side's own data type, the counterpart of the 0x0407
    // that came in.
    EXPECT_EQ(h.type, 0x0408);
    EXPECT_TRUE(h.flags & PSL_FLAG_FORWARD);
    EXPECT_EQ(plain[PSL_HEADER_SIZE + 9], 1) << "an acknowledgement";
}

// Whatever arrives, the dispatcher stays within the bytes it got.
TEST_F(Dispatch, TruncatedAndHostilePacketsAreDropped) {
    // Direct and relayed forms of data, close and keep-alive, and a type with no handler. Tag 0x99
    // belongs to no session.
    for (int type : {0x0407, 0x0408, 0x0501, 0x0503, 0x0417, 0x0511, 0x0427, 0x0521, 0xFFFF}) {
        for (int flags : {0, 0x04, 0x08, 0x0C}) {  // none, forward, session words, both
            // Lengths around the handlers' minimums: session words need 8 bytes in a close or
            // keep-alive and 12 in data, and a forward block needs 12, or 16 with words. So 11 and
            // 15 are one byte short.
            for (size_t len : {0u, 3u, 8u, 11u, 15u}) {
                uint8_t pkt[PSL_HEADER_SIZE + 16] = {};
                PSLPacketHeader h = hdr((uint16_t)type, 0x99, 0, 0, (uint8_t)flags);
                h.magic = PSL_MAGIC;
                h.length = (uint16_t)len;
                psl_Header_Write(pkt, &h);
                _PSL_DispatchMessage(pkt, PSL_HEADER_SIZE + len, "127.0.0.1", peerPort, lib, 0);
                h.length = 1000;  // claims more than given
                psl_Header_Write(pkt, &h);
                _PSL_DispatchMessage(pkt, sizeof pkt, "127.0.0.1", peerPort, lib, 0);
            }
        }
    }
    _PSL_DispatchMessage(nullptr, 0, nullptr, 0, nullptr, 0);
    _PSL_OnUdpPacket(lib, "not an address", 0, reinterpret_cast<const uint8_t *>("xx"), 2);
    EXPECT_EQ(_PSL_CheckSession(sid), 0);
}

}  // namespace

// The dispatcher's table covers each message the library receives, under the catalogue's name and type, and
// none that only it sends: those are dropped.
TEST(DispatchTable, HandlesTheReceivedMessagesAndDropsTheSentOnes) {
    // Written out as names, apart from the handler table, so that adding or removing a handler
    // fails here until this list is changed too.
    const char *const received[] = {
        "MSG_P2P_DATA_C",     "MSG_P2P_DATA_D",        "MSG_RELAY_DATA_IN1",   "MSG_RELAY_DATA_IN3",
        "MSG_P2P_CLOSE_C",    "MSG_P2P_CLOSE_D",       "MSG_RELAY_CLOSE_IN1",  "MSG_RELAY_CLOSE_IN3",
        "MSG_P2P_ALIVE_C",    "MSG_P2P_ALIVE_D",       "MSG_RELAY_ALIVE_IN1",  "MSG_RELAY_ALIVE_IN3",
        "MSG_P2P_HELLO",      "MSG_P2P_HELLO_R",       "MSG_P2P_HELLO_ACK",    "MSG_PEER_ADDRESS",
        "MSG_SESSION_HELLO",  "MSG_RELAY_REQUEST_R",   "MSG_RELAY_REQUEST2_R", "MSG_RELAY_ATTACH",
        "MSG_LAN_SEARCH",     "MSG_LAN_SEARCH_R",      "MSG_LAN_CONNECT",      "MSG_UID_REFUSED",
        "MSG_UID_NOTICE",     "MSG_QUERY_GROUP_V1_R",  "MSG_GROUP_INFO",       "MSG_QUERY_GROUP_R",
        "MSG_SERVER_ACK_0D",  "MSG_SERVER_ACK_108",    "MSG_SERVER_ACK_1006",  "MSG_QUERY_DEVICE6",
        "MSG_LOGIN_OK",       "MSG_LOGIN_R",           "MSG_DEVICE_WAKE",      "MSG_DEVICE_SLEEP",
        "MSG_PROBE_R",        "MSG_PROBE_EX_R",        "MSG_PROBE_DONE",       "MSG_PROBE_EX_DONE",
        "MSG_QUERY_DEVICE_R", "MSG_QUERY_DEVICE_FAIL", "MSG_QUERY_DEVICE2_R",  "MSG_DEVICE_ASLEEP",
        "MSG_DEVICE_WAKING",
    };
    size_t count = 0;
    const PslMsgDef *table = psl_Msg_Table(&count);
    ASSERT_GT(count, 0u);
    size_t handled = 0;
    for (size_t i = 0; i < count; ++i) {
        bool expect = false;
        for (const char *name : received) expect = expect || strcmp(name, table[i].name) == 0;
        EXPECT_EQ(_PSL_HandlesMessage(table[i].type), expect ? 1 : 0) << table[i].name;
        // Counts the listed names found in the catalogue; a misspelt one matches no entry and
        // leaves the total short of the list's 45.
        handled += expect;
    }
    EXPECT_EQ(handled, std::size(received));  // every name above is in the catalogue
    EXPECT_EQ(_PSL_HandlesMessage(0x7777), 0);
    // The named types are the catalogue's.
    EXPECT_EQ(psl_Msg_ByName("MSG_P2P_DATA_C")->type, MSG_P2P_DATA_C);
    EXPECT_EQ(psl_Msg_ByName("MSG_P2P_DECOY")->type, MSG_P2P_DECOY);
    EXPECT_EQ(psl_Msg_ByType(MSG_QUERY_GROUP_R)->name, std::string("MSG_QUERY_GROUP_R"));
}
