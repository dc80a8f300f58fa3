#include "p2p/session/psl_dispatch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <iterator>

#include "p2p/session/psl_channels.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_endpoint.h"
#include "p2p/session/psl_find.h"
#include "p2p/session/psl_hello.h"
#include "p2p/session/psl_lan.h"
#include "p2p/session/psl_msgqueue.h"
#include "p2p/session/psl_punch.h"
#include "p2p/session/psl_relay.h"
#include "p2p/session/psl_servers.h"
#include "p2p/session/psl_tcplogin.h"

namespace {

using TableLock = PslTableLock;

// The sender as an address record; an IPv4-mapped IPv6 text is taken as IPv4.
bool sender_addr(const char *host, uint16_t portNet, p2p_NetAddr *out) {
    if (!host) return false;
    if (strncmp(host, "::ffff:", 7) == 0 && strchr(host + 7, '.')) host += 7;
    return p2p_Net_ResolveAddr(host, portNet, out) == 0;
}

bool is_direct(uint16_t type) {
    return type == MSG_P2P_DATA_C || type == MSG_P2P_DATA_D || type == MSG_P2P_CLOSE_C ||
           type == MSG_P2P_CLOSE_D || type == MSG_P2P_ALIVE_C || type == MSG_P2P_ALIVE_D;
}

// Whether a data, close or keep-alive message of this type was sent by the other side of session r: the
// connecting side sends the C forms, which a relay hands on as the IN1 forms, the device side the D forms,
// handed on as IN3. A message of the session's own side is its own traffic come back (a relay or a path
// that reflects it); taken in, its data would be read as the peer's: the stream's sequence numbers start
// alike on both sides and cannot tell the two directions apart.
bool from_other_side(const PSLSessionRecord *r, uint16_t type) {
    bool fromConnecting;
    switch (type) {
        case MSG_P2P_DATA_C:
        case MSG_P2P_CLOSE_C:
        case MSG_P2P_ALIVE_C:
        case MSG_RELAY_DATA_IN1:
        case MSG_RELAY_CLOSE_IN1:
        case MSG_RELAY_ALIVE_IN1:
            fromConnecting = true;
            break;
        case MSG_P2P_DATA_D:
        case MSG_P2P_CLOSE_D:
        case MSG_P2P_ALIVE_D:
        case MSG_RELAY_DATA_IN3:
        case MSG_RELAY_CLOSE_IN3:
        case MSG_RELAY_ALIVE_IN3:
            fromConnecting = false;
            break;
        default:
            return true;
    }
    if (r->incoming == 1) return fromConnecting;
    if (r->incoming == 0) return !fromConnecting;
    return true;
}

// The session of a data, close or keep-alive message. Session words at `wordsAt` when SESSION_EXT is set;
// otherwise the 16-bit tag (direct) or the relay address and tag (relayed).
int find_for(const PSLPacketHeader &h, const uint8_t *payload, const p2p_NetAddr &from, size_t wordsAt) {
    if (h.flags & PSL_FLAG_SESSION_EXT) {
        if (h.length < wordsAt + 8) return -1;
        return _PSL_FindSessionByKey(psl_GetU32(payload + wordsAt), psl_GetU32(payload + wordsAt + 4), 0,
                                     PSL_FIND_CONNECTED);
    }
    if (!is_direct(h.type)) return _PSL_FindSessionByAddrAndTag(&from, h.sessionTag);
    if (h.sessionTag) return _PSL_FindSessionByKey(h.sessionTag, 0, 1, PSL_FIND_CONNECTED);
    return _PSL_FindConnectedByAddr(&from);
}

// A direct data or keep-alive message naming its session by its words that no connected session has: on the
// device side (MSG_P2P_DATA_C, MSG_P2P_ALIVE_C) a waiting LAN session or pending record is connected by it,
// on the connecting side (MSG_P2P_DATA_D, MSG_P2P_ALIVE_D) a connecting session completes. The session id, or
// -1.
int connect_by_words(const PSLPacketHeader &h, const uint8_t *payload, size_t wordsAt,
                     const p2p_NetAddr &from, LinuxConn *conn) {
    if (!(h.flags & PSL_FLAG_SESSION_EXT) || h.length < wordsAt + 8) return -1;
    const uint32_t a = psl_GetU32(payload + wordsAt), b = psl_GetU32(payload + wordsAt + 4);
    if (_PSL_RecentPeer_Find(a, b, 0)) return -1;  // late traffic of a session closed here
    if (h.type == MSG_P2P_DATA_C || h.type == MSG_P2P_ALIVE_C) {
        const int sid = _PSL_FindSessionByKey(a, b, 0, PSL_FIND_CONNECTING);
        if (PSLSessionRecord *r = _PSL_Session(sid)) {
            if (r->incoming != 1) return -1;
            _PSL_PromoteLanSession(sid, conn, &from);
            return r->state.load() == PSL_STATE_CONNECTED ? sid : -1;
        }
        const int idx = _PSL_FindPendingByKey(a, b, 0);
        if (idx < 0) return -1;
        const PslPending *p = _PSL_Pending(idx);
        const bool lan = p->lanState == 5;
        const int nsid = _PSL_Pending_Accept(idx, conn, &from, &h);
        if (PSLSessionRecord *s = _PSL_Session(nsid); s && lan) _PSL_SetLanRoute(s);
        return nsid;
    }
    if (h.type == MSG_P2P_DATA_D || h.type == MSG_P2P_ALIVE_D) {
        const int sid = _PSL_FindSessionByKey(a, b, 0, PSL_FIND_CONNECTING);
        PSLSessionRecord *r = _PSL_Session(sid);
        if (!r || r->incoming != 0) return -1;
        _PSL_CompleteSession(sid, &h, conn, &from);
        return sid;
    }
    return -1;
}

void on_data(const PSLPacketHeader &h, const uint8_t *payload, const p2p_NetAddr &from, LinuxConn *conn) {
    int sid = -1;
    size_t prefix = 0;
    if (h.flags & PSL_FLAG_FORWARD) {
        // An acknowledged message names its session in its block.
        if (h.flags & PSL_FLAG_SESSION_EXT) {
            if (h.length < 16) return;
            sid = _PSL_FindSessionByKey(psl_GetU32(payload + 4), psl_GetU32(payload + 12), 0,
                                        PSL_FIND_CONNECTED);
        } else {
            if (h.length < 12) return;
            sid = h.type == MSG_P2P_DATA_C
                      ? _PSL_FindSessionByKey(psl_GetU32(payload + 4) & 0xFFFF, 0, 1, PSL_FIND_CONNECTED)
                      : _PSL_FindSessionByAddrAndTag(&from, h.sessionTag);
        }
        PSLSessionRecord *r = _PSL_Session(sid);
        if (!r || !from_other_side(r, h.type) || h.channel >= PSL_CHANNELS || !r->channelMsgQueue[h.channel])
            return;
        r->idleTicks = 0;
        if (is_direct(h.type)) _PSL_HeardDirect(r, conn, &from);
        _PSL_MsgQueue_Receive(r->channelMsgQueue[h.channel], &h, payload, h.length, &from, sid);
        return;
    }
    sid = find_for(h, payload, from, 4);
    if (sid < 0) sid = connect_by_words(h, payload, 4, from, conn);
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r || !from_other_side(r, h.type)) return;
    if (h.flags & PSL_FLAG_SESSION_EXT) {
        prefix = psl_GetU32(payload);  // the block says how long it is
        if (prefix < 12 || prefix > h.length) return;
    }
    if (is_direct(h.type)) _PSL_HeardDirect(r, conn, &from);
    if (is_direct(h.type) && h.type == MSG_P2P_DATA_D) r->noKnock = 1;
    if (h.channel >= PSL_CHANNELS) return;
    const uint16_t len = (uint16_t)(h.length - prefix);
    if (r->channelRecvCallback[h.channel] || len > 0)
        _PSL_DeliverData(sid, h.channel, h.seq, payload + prefix, len);
    r->idleTicks = 0;
    // The sender's address is not taken as the new route here: a packet from elsewhere carrying the
    // session's tag or words re-points nothing until a hello is answered from there.
}

void on_close(const PSLPacketHeader &h, const uint8_t *payload, const p2p_NetAddr &from) {
    const bool relay = !is_direct(h.type);
    if (relay && (h.flags & PSL_FLAG_SESSION_EXT) && h.length != 8) return;
    // The status and channel callbacks hear -22 once, from the state change itself.
    PSLSessionRecord *r = _PSL_Session(find_for(h, payload, from, 0));
    if (r && from_other_side(r, h.type) && r->state.load() == PSL_STATE_CONNECTED)
        _PSL_SessionBroken(r, PSL_ERR_CLOSED_BY_PEER);
}

void on_alive(const PSLPacketHeader &h, const uint8_t *payload, const p2p_NetAddr &from, LinuxConn *conn) {
    int sid = find_for(h, payload, from, 0);
    if (sid < 0) sid = connect_by_words(h, payload, 0, from, conn);
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r || !from_other_side(r, h.type)) return;  // its own keep-alive come back keeps nothing alive
    r->idleTicks = 0;
    _PSL_HeardAlive(r, h.seq);
    if (is_direct(h.type)) _PSL_HeardDirect(r, conn, &from);
    // The client's keep-alive answers a measure the device side started (its answer to the client).
    if (h.type == MSG_P2P_ALIVE_C) _PSL_FinishRtt(r);
    if (h.type == MSG_P2P_ALIVE_D) r->noKnock = 1;
}

}  // namespace

namespace {

// One received message as its handler gets it (the session table lock held).
struct Incoming {
    const PSLPacketHeader &h;
    const uint8_t *payload;
    const p2p_NetAddr &from;
    const char *host;
    uint16_t portNet;
    LinuxConn *conn;
    int transport;  // 0 UDP, 1 TCP
};

struct HandlerRow {
    PslMsgType type;
    void (*handle)(const Incoming &m);
};

void data(const Incoming &m) {
    on_data(m.h, m.payload, m.from, m.conn);
}
void close(const Incoming &m) {
    on_close(m.h, m.payload, m.from);
}
// A stand-in for the hello family and keep-alives (a test's peer) takes them whole, header first.
bool to_stand_in(const Incoming &m) {
    const PslHelloStandIn *s = _PSL_SessionUpcalls().helloStandIn.load();
    if (s) s->receive(m.payload - PSL_HEADER_SIZE, PSL_HEADER_SIZE + (size_t)m.h.length, &m.from, m.conn);
    return s != nullptr;
}
void alive(const Incoming &m) {
    if (!to_stand_in(m)) on_alive(m.h, m.payload, m.from, m.conn);
}
void hello(const Incoming &m) {
    if (!to_stand_in(m)) _PSL_HandleHello(&m.h, m.payload, &m.from, m.conn);
}

// The servers' part of a remote connect. Over UDP each goes to its handler; over TCP only on a server
// connection of a device registered over TCP, where the relay greets and attaches it (the server-message
// handlers take the rest).
void peer_address(const Incoming &m) {
    if (m.transport == 0) _PSL_OnPeerAddress(&m.h, m.payload, &m.from);
}
void session_hello(const Incoming &m) {
    if (m.transport == 0 || _PSL_TcpLogin_IsServerConn(m.conn))
        _PSL_OnSessionHello(&m.h, m.payload, &m.from, m.conn);
}
void relay_attach(const Incoming &m) {
    if (m.transport == 0 || _PSL_TcpLogin_IsServerConn(m.conn))
        _PSL_OnRelayAttach(&m.h, m.payload, &m.from, m.conn);
}
void relay_reply(const Incoming &m) {
    if (m.transport == 0) _PSL_OnRelayReply(&m.h, m.payload, &m.from);
}

void lan_request(const Incoming &m) {
    _PSL_HandleLanRequest(&m.h, m.payload, &m.from, m.portNet, m.conn);
}
void lan_answer(const Incoming &m) {
    _PSL_HandleLanAnswer(&m.h, m.payload, &m.from, m.conn);
}
void lan_connect(const Incoming &m) {
    _PSL_HandleLanConnect(&m.h, m.payload, &m.from, m.portNet, m.conn);
}

// Answers of masters and servers.
void uid_answer(const Incoming &m) {
    _PSL_OnUidAnswer(&m.h, m.payload, &m.from);
}
void group_answer(const Incoming &m) {
    _PSL_OnGroupAnswer(&m.h, m.payload, &m.from, m.host, m.transport);
}
void server_reached(const Incoming &m) {
    _PSL_OnServerReached(&m.from, m.transport);
}
void login_family(const Incoming &m) {
    _PSL_OnLoginFamily(&m.h, m.payload, &m.from, m.transport);
}
void probe_answer(const Incoming &m) {
    _PSL_OnProbeAnswer(&m.h, m.payload, &m.from, m.transport);
}
void probe_done(const Incoming &m) {
    _PSL_OnProbeDone(&m.from, m.transport);
}
void device_answer(const Incoming &m) {
    _PSL_OnDeviceAnswer(&m.h, m.payload, &m.from, m.transport);
}

// Every message type the library receives, one row each, and its handler; a type not here is dropped. The
// session traffic comes first: the table is searched in order and data is by far the most frequent.
constexpr HandlerRow kHandlers[] = {
    {MSG_P2P_DATA_C, data},
    {MSG_P2P_DATA_D, data},
    {MSG_RELAY_DATA_IN1, data},
    {MSG_RELAY_DATA_IN3, data},
    {MSG_P2P_CLOSE_C, close},
    {MSG_P2P_CLOSE_D, close},
    {MSG_RELAY_CLOSE_IN1, close},
    {MSG_RELAY_CLOSE_IN3, close},
    {MSG_P2P_ALIVE_C, alive},
    {MSG_P2P_ALIVE_D, alive},
    {MSG_RELAY_ALIVE_IN1, alive},
    {MSG_RELAY_ALIVE_IN3, alive},
    {MSG_P2P_HELLO, hello},
    {MSG_P2P_HELLO_R, hello},
    {MSG_P2P_HELLO_ACK, hello},
    {MSG_PEER_ADDRESS, peer_address},
    {MSG_SESSION_HELLO, session_hello},
    {MSG_RELAY_REQUEST_R, relay_reply},
    {MSG_RELAY_REQUEST2_R, relay_reply},
    {MSG_RELAY_ATTACH, relay_attach},
    {MSG_LAN_SEARCH, lan_request},
    {MSG_LAN_SEARCH_R, lan_answer},
    {MSG_LAN_CONNECT, lan_connect},
    {MSG_UID_REFUSED, uid_answer},
    {MSG_UID_NOTICE, uid_answer},
    {MSG_QUERY_GROUP_V1_R, group_answer},
    {MSG_GROUP_INFO, group_answer},
    {MSG_QUERY_GROUP_R, group_answer},
    {MSG_SERVER_ACK_0D, server_reached},
    {MSG_SERVER_ACK_108, server_reached},
    {MSG_SERVER_ACK_1006, server_reached},
    {MSG_QUERY_DEVICE6, server_reached},
    {MSG_LOGIN_OK, login_family},
    {MSG_LOGIN_R, login_family},
    {MSG_DEVICE_WAKE, login_family},
    {MSG_DEVICE_SLEEP, login_family},
    {MSG_PROBE_R, probe_answer},
    {MSG_PROBE_EX_R, probe_answer},
    {MSG_PROBE_DONE, probe_done},
    {MSG_PROBE_EX_DONE, probe_done},
    {MSG_QUERY_DEVICE_R, device_answer},
    {MSG_QUERY_DEVICE_FAIL, device_answer},
    {MSG_QUERY_DEVICE2_R, device_answer},
    {MSG_DEVICE_ASLEEP, device_answer},
    {MSG_DEVICE_WAKING, device_answer},
};

constexpr bool once_each() {
    for (size_t i = 0; i < std::size(kHandlers); ++i)
        for (size_t j = i + 1; j < std::size(kHandlers); ++j)
            if (kHandlers[i].type == kHandlers[j].type) return false;
    return true;
}
static_assert(once_each(), "one row per message type");

const HandlerRow *handler_for(uint16_t type) {
    for (const HandlerRow &row : kHandlers)
        if (row.type == type) return &row;
    return nullptr;
}

}  // namespace

int _PSL_HandlesMessage(uint16_t type) {
    return handler_for(type) ? 1 : 0;
}

void _PSL_DispatchMessage(const uint8_t *packet, size_t size, const char *host, uint16_t portNet,
                          LinuxConn *conn, int transport) {
    if (!packet || size < PSL_HEADER_SIZE) return;
    PSLPacketHeader h{};
    psl_Header_Read(packet, &h);
    if (h.magic != PSL_MAGIC || PSL_HEADER_SIZE + (size_t)h.length > size) return;
    const uint8_t *payload = packet + PSL_HEADER_SIZE;
    p2p_NetAddr from{};
    if (!sender_addr(host, portNet, &from)) return;
    const int st = _PSL_InitState();
    if (st != 1 && st != 2) return;
    const HandlerRow *row = handler_for(h.type);
    _PSL_DeferReaderNotify(1);
    {
        TableLock lk;
        if (row) row->handle(Incoming{h, payload, from, host, portNet, conn, transport});
    }
    _PSL_DeferReaderNotify(0);
}

namespace {

// The sender of a received datagram as an address record, as sender_addr makes it from the text (an
// IPv4-mapped IPv6 address is taken as IPv4; the port stays in network order).
bool sockaddr_addr(const sockaddr_storage &sa, socklen_t len, p2p_NetAddr *out) {
    *out = p2p_NetAddr{};
    if (sa.ss_family == AF_INET && len >= (socklen_t)sizeof(sockaddr_in)) {
        const auto &a = reinterpret_cast<const sockaddr_in &>(sa);
        out->port = a.sin_port;
        memcpy(out->address, &a.sin_addr, 4);
        return true;
    }
    if (sa.ss_family == AF_INET6 && len >= (socklen_t)sizeof(sockaddr_in6)) {
        const auto &a = reinterpret_cast<const sockaddr_in6 &>(sa);
        out->port = a.sin6_port;
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
            memcpy(out->address, a.sin6_addr.s6_addr + 12, 4);
        } else {
            out->family = 1;
            memcpy(out->address, a.sin6_addr.s6_addr, 16);
        }
        return true;
    }
    return false;
}

// The session traffic: its handlers look at the address record only.
bool wants_no_text(const HandlerRow *row) {
    return row->handle == data || row->handle == close || row->handle == alive;
}

}  // namespace

void _PSL_OnUdpBatch(LinuxConn *conn, const LinuxConnDatagram *datagrams, int n) {
    if (!datagrams || n <= 0) return;
    const int st = _PSL_InitState();
    if (st != 1 && st != 2) return;
    uint8_t plain[PSL_UDP_RECV_MAX];
    _PSL_DeferReaderNotify(1);
    {
        TableLock lk;
        for (int i = 0; i < n; ++i) {
            const LinuxConnDatagram &d = datagrams[i];
            PSLPacketHeader h{};
            const int len = psl_ReadDatagram(d.buf, (size_t)d.len, plain, &h);
            if (len < 0) continue;
            const HandlerRow *row = handler_for(h.type);
            if (!row) continue;
            p2p_NetAddr from{};
            uint16_t portNet = 0;
            char host[64];
            host[0] = 0;
            if (wants_no_text(row)) {
                if (!sockaddr_addr(*d.from, d.fromLen, &from)) continue;
                portNet = from.port;
            } else {
                uint16_t port = 0;
                p2p_Net_SockaddrToHost((const sockaddr *)d.from, d.fromLen, host, sizeof host, &port);
                portNet = htons(port);
                if (!sender_addr(host, portNet, &from)) continue;
            }
            row->handle(Incoming{h, plain + PSL_HEADER_SIZE, from, host, portNet, conn, 0});
        }
    }
    _PSL_DeferReaderNotify(0);
}

void _PSL_OnUdpPacket(LinuxConn *conn, const char *host, uint16_t portNet, const uint8_t *buf, size_t len) {
    uint8_t plain[PSL_UDP_RECV_MAX];
    PSLPacketHeader h{};
    const int n = psl_ReadDatagram(buf, len, plain, &h);
    if (n < 0) return;
    _PSL_DispatchMessage(plain, (size_t)n, host, portNet, conn, 0);
}
