#include "p2p/session/psl_hello.h"

#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "base/qv_log.h"
#include "p2p/session/psl_addrclass.h"
#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_endpoint.h"
#include "p2p/session/psl_find.h"
#include "p2p/session/psl_servers.h"
#include "p2p/session/psl_settings.h"

namespace {

bool addr_text(const p2p_NetAddr *a, char *host, size_t size, uint16_t *portNet) {
    return p2p_Net_AddrToString(a, size, host, portNet, nullptr) == 0;
}

bool is_private(const p2p_NetAddr *a) {
    char host[64] = {};
    uint16_t port = 0;
    return addr_text(a, host, sizeof host, &port) && _PSL_IsPrivateAddress(host) == 1;
}

int find_by_uid(const uint8_t *uid, uint8_t state) {
    for (int i = 0; i < _PSL_MaxSessions(); ++i) {
        PSLSessionRecord *r = _PSL_Session(i);
        if (r->state.load() == state && _PSL_UidMatch(uid, r->remoteUID)) return i;
    }
    return -1;
}

void make_short(PSLSessionRecord *r) {
    if (r->ver) return;
    r->randomID &= 0xFFFF;
    r->mac = 0;
    r->ver = 1;
}

void start_rtt(PSLSessionRecord *r) {
    if (!r->rttStartMs) r->rttStartMs = p2p_Clock_Ms();
}

// A new device session for a client that opened with the short exchange: incoming, named by its tag.
int new_device_session(const uint8_t *payload, uint16_t tag) {
    const int sid = _PSL_AllocSession();
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r) return -1;
    r->incoming = 1;
    memcpy(r->remoteUID, payload, PSL_UID_LEN);
    r->remoteUID[PSL_UID_LEN] = 0;
    r->randomID = tag;
    r->mac = 0;
    r->ver = 1;
    return sid;
}

// An answer or acknowledgement of session r's side; an acknowledgement carries in seq the seq of the hello
// answer it acknowledges.
void answer(uint16_t type, PSLSessionRecord *r, LinuxConn *conn, const p2p_NetAddr *to, bool longForm,
            const uint8_t *uidField, uint16_t seq = 0) {
    if (!r) return;
    char uid[PSL_UID_LEN + 1] = {};
    memcpy(uid, uidField, PSL_UID_LEN);
    _PSL_SendHello(type, conn, to, uid, r->randomID, r->mac, longForm ? 1 : 0, seq,
                   _PSL_HelloSide(r->incoming));
}

// The side a received hello-family message names: PSL_HELLO_BY_CLIENT, PSL_HELLO_BY_DEVICE, or 0 when the
// sender names none.
uint8_t named_side(const PSLPacketHeader *h) {
    const uint8_t bits = h->routeFlags & (PSL_HELLO_BY_CLIENT | PSL_HELLO_BY_DEVICE);
    return bits == PSL_HELLO_BY_CLIENT || bits == PSL_HELLO_BY_DEVICE ? bits : 0;
}

// Whether a message naming `side` is session r's own come back.
bool own_side(const PSLSessionRecord *r, uint8_t side) {
    return side && side == _PSL_HelloSide(r->incoming);
}

// Whether a UDP socket has this local port.
bool socket_has_port(const LinuxConn *conn, uint16_t portNet) {
    if (!conn || conn->protocol != LINUXCONN_UDP) return false;
    sockaddr_storage own{};
    socklen_t len = sizeof own;
    const int fd = conn->fd.load();
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&own), &len) != 0) return false;
    const uint16_t port = own.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&own)->sin6_port
                                                    : reinterpret_cast<sockaddr_in *>(&own)->sin_port;
    return port == portNet;
}

// Whether a session's own socket (a port-guess socket it took over as its route, or keeps) has this local
// port.
bool session_socket_port(uint16_t portNet) {
    for (int i = 0; i < _PSL_MaxSessions(); ++i) {
        const PSLSessionRecord *r = _PSL_Session(i);
        if (r->ownsRoute && socket_has_port(r->routeConn, portNet)) return true;
        for (const LinuxConn *k : r->keptSockets)
            if (socket_has_port(k, portNet)) return true;
    }
    return false;
}

// Whether `from` is one of this library's own sockets: the main socket's port, a port-guess socket's or one
// a session took over, at an address of this host.
bool from_own_socket(const p2p_NetAddr *from) {
    if (!from || !from->port) return false;
    if (from->port != _PSL_MainPort() && !_PSL_HelloUpcalls().portGuessOwnsPort(from->port) &&
        !session_socket_port(from->port))
        return false;
    return _PSL_IsLocalHostAddress(from) == 1;
}

// A nonzero 16-bit value for a trial's probe, which only the other side can echo back.
uint16_t new_nonce() {
    const uint16_t n = (uint16_t)p2p_Rand();
    return n ? n : 1;
}

// How long a direct address stays on trial, and how long a direct route may stay quiet before the relay
// carries the traffic again (three keep-alive spans of the other side).
constexpr uint64_t kTrialMs = 5000;
constexpr uint64_t kQuietMs = 6000;

bool on_relay(const PSLSessionRecord *r) {
    const int t = r->routeType.load();
    return t == PSL_ROUTE_RELAY_UDP || t == PSL_ROUTE_RELAY_TCP;
}

// The UDP relay a session keeps beside its direct route, when it can carry the traffic again: it was
// reached on the library's main socket (the only one sure to be open still) and its tag is kept.
const PSLSessionRecord::RouteSlot *relay_to_fall_back_on(const PSLSessionRecord *r) {
    const PSLSessionRecord::RouteSlot &s = r->routeSlots[PSL_ROUTE_RELAY_UDP];
    if (!r->relaySessionId || !s.conn || s.conn != _PSL_MainConn()) return nullptr;
    return &s;
}

// The socket a relayed session sends its hello-family messages to a direct address from, for one that came
// in on conn: a peer may move its route to the socket an answer came from, so that must be a socket this side
// keeps open. The main socket; one the session keeps already; a port-guess socket, which the session takes
// out of the pool and keeps (the pool closes within a minute); else (another socket, or no room left to keep
// one) the main socket.
LinuxConn *answer_socket(PSLSessionRecord *r, LinuxConn *conn) {
    LinuxConn *mainConn = _PSL_MainConn();
    if (!conn || conn == mainConn) return mainConn;
    for (LinuxConn *k : r->keptSockets)
        if (k == conn) return conn;
    for (LinuxConn *&k : r->keptSockets) {
        if (k) continue;
        if (!_PSL_HelloUpcalls().portGuessAdopt(conn)) return mainConn;
        k = conn;
        return conn;
    }
    return mainConn;
}

// The trial's probe is a hello answer (as a knock is) carrying the trial's nonce in seq, sent from the
// trial's socket (see answer_socket).
void send_probe(PSLSessionRecord *r, uint64_t now) {
    PSLSessionRecord::DirectTrial &t = r->directTrial;
    t.probeMs = now;
    _PSL_SendHello(MSG_P2P_HELLO_R, t.conn, &t.addr, r->remoteUID, r->randomID, r->mac, r->ver ? 0 : 1,
                   t.nonce, _PSL_HelloSide(r->incoming));
}

// Whether an acknowledgement that came within a trial, after its probe, proves the path. A peer that names
// its side (routeFlags 0x10/0x20) echoes in seq the answer it acknowledges: it counts only with the probe's
// nonce (an acknowledgement of something else does not). A peer that names none acknowledges with a seq of
// its own (0, or the seq it kept from an earlier answer): any acknowledgement of it from the trial's address
// counts, as it comes only in return for a hello answer of this side's sent there from the trial's socket,
// and such a peer has then already moved its route to that socket.
bool acknowledges_probe(const PSLSessionRecord::DirectTrial &t, const PSLPacketHeader *h, uint8_t side) {
    return !side || h->seq == t.nonce;
}

// A hello's answer or acknowledgement from a direct address while the relay carries the session, come in on
// conn: the address goes on trial with this side's answer sent there from `via` (answer_socket's); the
// traffic moves only when an acknowledgement comes back from there to that socket after that (a path that
// carries one way only never brings one). True when the route moved.
bool try_direct(int sid, PSLSessionRecord *r, const PSLPacketHeader *h, LinuxConn *conn, LinuxConn *via,
                const p2p_NetAddr *from, uint8_t side) {
    if (!via) return false;
    const uint64_t now = p2p_Clock_Ms();
    PSLSessionRecord::DirectTrial &t = r->directTrial;
    const bool same = t.conn == via && _PSL_SameEndpoint(&t.addr, from) && now - t.startMs <= kTrialMs;
    if (same && t.probeMs && conn == via && h->type == MSG_P2P_HELLO_ACK) {
        if (!acknowledges_probe(t, h, side)) return false;
        t = {};
        _PSL_CompleteSession(sid, h, conn, from);
        _PSL_ReportConnected(sid, from);
        return true;
    }
    if (!same) {
        t.conn = via;
        t.addr = *from;
        t.startMs = now;
        t.nonce = new_nonce();
    }
    send_probe(r, now);
    return false;
}

// The watch on whether the other side hears this side starts again (a new route gets its own time).
void restart_echo_watch(PSLSessionRecord *r) {
    r->echoMovedMs = p2p_Clock_Ms();
    r->alivesUnheard = 0;
    r->echoRepeats = 0;
}

// How long, over how many of this side's keep-alives and over how many of the other side's saying the same,
// the other side's count of this side's may stand still while this side hears the other side, before this
// side's traffic counts as lost on its route.
constexpr uint64_t kUnheardMs = 8000;
constexpr uint16_t kUnheardAlives = 4;
constexpr uint16_t kStillReports = 3;
constexpr uint64_t kLatelyMs = 3000;

// Whether the other side (one that reports what it hears) keeps saying, lately too, that it hears nothing of
// this side's.
bool unheard(const PSLSessionRecord *r, uint64_t now) {
    return r->peerEcho && r->alivesUnheard >= kUnheardAlives && r->echoRepeats >= kStillReports &&
           now - r->echoMovedMs >= kUnheardMs && now - r->echoHeardMs <= kLatelyMs &&
           r->idleTicks.load() <= 2;
}

// The relay carries the traffic again (the direct route went quiet, or the other side stopped hearing it).
void fall_back(PSLSessionRecord *r, const PSLSessionRecord::RouteSlot *relay) {
    if (r->routeConn && r->ownsRoute && r->routeConn != relay->conn && _PSL_ConnMgr())
        LinuxConnMgr_destroyConnection(_PSL_ConnMgr(), r->routeConn);
    r->ownsRoute = false;
    r->routeConn = relay->conn;
    r->routeAddr = relay->addr;
    r->routeType = PSL_ROUTE_RELAY_UDP;
    r->routeKind = 1;
    r->punchState = 0;
    r->directTrial = {};
    restart_echo_watch(r);
    _PSL_NotifyRoute(r->sid, PSL_ROUTE_RELAY_UDP, &relay->addr);
}

}  // namespace

void _PSL_SetRouteCandidate(int kind, int sid, LinuxConn *conn, const p2p_NetAddr *addr) {
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r || !conn || !addr || kind < PSL_ROUTE_LAN || kind > PSL_ROUTE_RELAY_TCP) return;
    r->routeSlots[kind] = {conn, *addr};
    const int cur = r->routeType.load();
    if (r->routeConn && cur != PSL_ROUTE_NONE && kind > cur) return;  // kept as a candidate only
    if (r->routeConn && r->ownsRoute && r->routeConn != conn && _PSL_ConnMgr())
        LinuxConnMgr_destroyConnection(_PSL_ConnMgr(), r->routeConn);
    if (r->routeConn != conn) r->ownsRoute = false;
    const bool changed = cur != kind || !_PSL_SameEndpoint(&r->routeAddr, addr);
    r->routeConn = conn;
    r->routeAddr = *addr;
    r->routeType = kind;
    if (changed) _PSL_NotifyRoute(sid, kind, addr);
}

void _PSL_FinishRtt(PSLSessionRecord *r) {
    if (!r || !r->rttStartMs) return;
    r->rttValid = 1;
    r->rttMs = (int32_t)(p2p_Clock_Ms() - r->rttStartMs);
    r->rttStartMs = 0;
}

void _PSL_CompleteSession(int sid, const PSLPacketHeader *h, LinuxConn *conn, const p2p_NetAddr *from) {
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r) return;
    // A connected session that moves off its relay keeps the relay's tag: what the relay still hands on is
    // taken, and the relay carries the traffic again should the direct route go quiet.
    const bool moving = r->state.load() == PSL_STATE_CONNECTED;
    _PSL_FinishRtt(r);
    if (h) {
        if (h->channel < PSL_CHANNELS && !moving) r->txCount[h->channel] = r->rxCount[h->channel] = 0;
        r->peerProtocol = h->version;
        r->peerScrambles = (h->flags & PSL_FLAG_SCRAMBLED) != 0;
    }
    // A private sender makes the route LAN, unless the caller asked to treat every peer as remote.
    if (_PSL_ConnectOption(3) != 1 && is_private(from)) {
        r->routeKind = 2;
        r->lanState = 6;
        _PSL_SetRouteCandidate(PSL_ROUTE_LAN, sid, conn, from);
    } else {
        r->routeKind = 0;
        _PSL_SetRouteCandidate(PSL_ROUTE_P2P, sid, conn, from);
    }
    r->punchState = 3;
    if (!moving) r->relaySessionId = 0;
    r->directTrial = {};
    r->directHeardMs = p2p_Clock_Ms();
    restart_echo_watch(r);
    r->idleTicks = 0;
    // Reached through a socket of the port-guess pool: the session keeps that socket; guessing for this
    // peer ends.
    if (r->routeConn == conn && !r->ownsRoute && _PSL_HelloUpcalls().portGuessAdopt(conn))
        r->ownsRoute = true;
    _PSL_HelloUpcalls().portGuessRemove(r->randomID, r->mac);
    r->state = PSL_STATE_CONNECTED;
    _PSL_NotifyReaders();
}

void _PSL_PromoteLanSession(int sid, LinuxConn *conn, const p2p_NetAddr *from) {
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r || r->incoming != 1 || r->state.load() != PSL_STATE_ALLOCATED || r->lanState != 5) return;
    _PSL_SetRouteCandidate(PSL_ROUTE_LAN, sid, conn, from);
    r->lanState = 6;
    r->routeKind = 2;
    r->state = PSL_STATE_CONNECTED;
    _PSL_NotifyReaders();
}

int _PSL_SendHello(uint16_t type, LinuxConn *conn, const p2p_NetAddr *to, const char *uid, uint32_t a,
                   uint32_t b, int longForm, uint16_t seq, uint8_t side) {
    if (!conn || !to) return 0;
    if (const PslHelloStandIn *s = _PSL_SessionUpcalls().helloStandIn.load())
        return s->sendHello(type, conn, to, uid, a, b, longForm, seq, 1);
    char host[64] = {};
    uint16_t port = 0;
    if (!addr_text(to, host, sizeof host, &port)) return 0;
    uint8_t pkt[PSL_HEADER_SIZE + 28] = {};
    PSLPacketHeader h{};
    h.magic = PSL_MAGIC;
    h.version = PSL_VERSION;
    h.length = longForm ? 28 : 24;
    h.seq = seq;
    h.route = 0x33;
    h.routeFlags = (uint8_t)((_PSL_AllSlotsBusy() ? 0x02 : 0) | side);
    uint8_t *p = pkt + PSL_HEADER_SIZE;
    if (uid) strncpy((char *)p, uid, PSL_UID_LEN);
    psl_PutU32(p + 20, a);
    if (longForm) psl_PutU32(p + 24, b);
    // Two decoys go ahead of a hello and its answer; receivers have no handler for them.
    if (type == MSG_P2P_HELLO || type == MSG_P2P_HELLO_R) {
        PSLPacketHeader d = h;
        d.type = MSG_P2P_DECOY;
        d.length = 24;
        for (int i = 0; i < 2; ++i) {
            uint8_t dp[PSL_HEADER_SIZE + 24];
            memcpy(dp, pkt, sizeof dp);
            psl_Header_Write(dp, &d);
            _PSL_SendPacket(conn, dp, sizeof dp, host, port);
        }
    }
    h.type = type;
    psl_Header_Write(pkt, &h);
    return _PSL_SendPacket(conn, pkt, (uint16_t)(PSL_HEADER_SIZE + h.length), host, port);
}

void _PSL_HandleHello(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                      LinuxConn *conn) {
    if (h->length < 24 || from_own_socket(from)) return;
    const uint8_t side = named_side(h);
    const bool longForm = h->length >= 28;
    const uint32_t a = psl_GetU32(payload + 20);
    const uint32_t b = longForm ? psl_GetU32(payload + 24) : 0;
    const int shortKey = longForm ? 0 : 1;
    // A hello of a session closed here a moment ago is late: it opens nothing again.
    if (longForm && _PSL_RecentPeer_Find(a, b, 0)) return;
    // A connected session answers again; once its direct path is confirmed (punchState 3) a hello
    // family message never moves its route.
    int sid = _PSL_FindSessionByKey(a, b, shortKey, PSL_FIND_CONNECTED);
    if (PSLSessionRecord *r = _PSL_Session(sid)) {
        if (own_side(r, side)) return;
        const bool confirmed = r->punchState.load() == 3;
        // A relayed session answers from a socket it keeps (see answer_socket).
        LinuxConn *via = on_relay(r) ? answer_socket(r, conn) : conn;
        if (h->type == MSG_P2P_HELLO) {
            answer(MSG_P2P_HELLO_R, r, via, from, longForm, payload);
            return;
        }
        if (on_relay(r)) {
            if (try_direct(sid, r, h, conn, via, from, side)) return;
        } else if (!confirmed) {
            _PSL_CompleteSession(sid, h, conn, from);
            _PSL_ReportConnected(sid, from);
        }
        if (h->type == MSG_P2P_HELLO_R) answer(MSG_P2P_HELLO_ACK, r, via, from, longForm, payload, h->seq);
        return;
    }
    sid = longForm ? _PSL_FindSessionByKey(a, b, 0, PSL_FIND_CONNECTING) : find_by_uid(payload, 1);
    if (PSLSessionRecord *r = _PSL_Session(sid)) {
        if (own_side(r, side)) return;
        const int ps = r->punchState.load();
        if (longForm && (ps == -1 || ps == 2)) return;
        if (r->incoming == 0) {
            // A client session answers only while it is looking for this device.
            if (!longForm && r->lanState != 3 && ps != 1) return;
            if (h->version > 6 && (h->routeFlags & 0x02)) {
                (h->type == MSG_P2P_HELLO_R && longForm ? r->refusedOld : r->refused) = 1;
                r->peerProtocol = h->version;
                return;
            }
            if (!longForm) {
                make_short(r);
                if (h->type == MSG_P2P_HELLO_ACK && !r->ver) r->randomID = a & 0xFFFF;
            }
            start_rtt(r);
        } else if (!longForm && h->type == MSG_P2P_HELLO) {
            r->randomID = a & 0xFFFF;
            r->mac = 0;
            r->ver = 1;
        }
        if (h->type == MSG_P2P_HELLO) {
            answer(MSG_P2P_HELLO_R, r, conn, from, longForm, payload);
            return;
        }
        _PSL_CompleteSession(sid, h, conn, from);
        _PSL_ReportConnected(sid, from);
        if (h->type == MSG_P2P_HELLO_R) answer(MSG_P2P_HELLO_ACK, r, conn, from, longForm, payload, h->seq);
        return;
    }
    // What follows is the device side's (a pending record, a new incoming session): its own hellos are
    // dropped.
    if (side == PSL_HELLO_BY_DEVICE) return;
    if (longForm) {
        const int idx = _PSL_FindPendingByKey(a, b, 0);
        if (idx < 0) return;
        if (h->type == MSG_P2P_HELLO) {
            PslPending *p = _PSL_Pending(idx);
            _PSL_SendHello(MSG_P2P_HELLO_R, conn, from, p->uid, p->randomID, p->mac, 1, 0,
                           PSL_HELLO_BY_DEVICE);
            return;
        }
        sid = _PSL_Pending_Accept(idx, conn, from, h);
        if (sid >= 0 && h->type == MSG_P2P_HELLO_R)
            answer(MSG_P2P_HELLO_ACK, _PSL_Session(sid), conn, from, true, payload, h->seq);
        return;
    }
    // The short exchange toward this device: a new incoming session named by the client's tag.
    if (h->type == MSG_P2P_HELLO || !_PSL_UidMatch(payload, _PSL_OwnUid())) return;
    if (_PSL_RecentPeer_Find(a, 0, 1)) return;
    sid = new_device_session(payload, (uint16_t)a);
    if (sid < 0) return;
    _PSL_CompleteSession(sid, h, conn, from);
    // The client completes on this acknowledgement; without it, it waits for its next hello's answer.
    answer(MSG_P2P_HELLO_ACK, _PSL_Session(sid), conn, from, false, payload);
}

void _PSL_HeardDirect(PSLSessionRecord *r, LinuxConn *conn, const p2p_NetAddr *from) {
    if (!r->relaySessionId) return;  // only a route taken off a relay is watched
    const int t = r->routeType.load();
    if ((t == PSL_ROUTE_LAN || t == PSL_ROUTE_P2P) && r->routeConn == conn &&
        _PSL_SameEndpoint(&r->routeAddr, from))
        r->directHeardMs = p2p_Clock_Ms();
}

void _PSL_RouteTick(PSLSessionRecord *r) {
    if (!r || r->state.load() != PSL_STATE_CONNECTED) return;
    const uint64_t now = p2p_Clock_Ms();
    PSLSessionRecord::DirectTrial &t = r->directTrial;
    const int kind = r->routeType.load();
    const bool direct = kind == PSL_ROUTE_P2P || kind == PSL_ROUTE_LAN;
    const PSLSessionRecord::RouteSlot *relay = direct ? relay_to_fall_back_on(r) : nullptr;
    if (unheard(r, now)) {
        const int secs = (int)((now - r->echoMovedMs) / 1000);
        if (relay) {
            QV_LOG_MSG(
                "p2p: session %d: the other side heard nothing of this side's for %d s on the %s route",
                r->sid, secs, _PSL_RouteName(kind));
            fall_back(r, relay);
        } else if (!_PSL_NoTimeout()) {
            QV_LOG_MSG(
                "p2p: session %d: the other side heard nothing of this side's for %d s on the %s route; "
                "ended to connect anew",
                r->sid, secs, _PSL_RouteName(kind));
            _PSL_SessionBroken(r, PSL_ERR_TIMED_OUT);
        }
        return;
    }
    if (on_relay(r)) {
        // A trial runs out unanswered; until then its probe goes again each second.
        if (t.conn && now - t.startMs > kTrialMs) t = {};
        if (t.conn) send_probe(r, now);
        return;
    }
    // The direct route went quiet while the relay still hands on the other side's traffic: the relay
    // carries it again, and the direct address must answer anew before it is taken again.
    if (relay && now - r->directHeardMs > kQuietMs) fall_back(r, relay);
}

uint16_t _PSL_AliveSeq(PSLSessionRecord *r) {
    if (r->alivesUnheard < 0xFFFF) ++r->alivesUnheard;
    return (uint16_t)(0x8000 | (r->alivesHeard & 0x7FFF));
}

void _PSL_HeardAlive(PSLSessionRecord *r, uint16_t seq) {
    r->alivesHeard = (uint16_t)((r->alivesHeard + 1) & 0x7FFF);
    ++r->alivesGot;
    r->aliveGotMs = p2p_Clock_Ms();
    if (!(seq & 0x8000)) return;  // an older peer's
    r->echoHeardMs = p2p_Clock_Ms();
    if (seq == r->peerEcho) {
        if (r->echoRepeats < 0xFFFF) ++r->echoRepeats;
        return;
    }
    r->peerEcho = seq;
    restart_echo_watch(r);
}
