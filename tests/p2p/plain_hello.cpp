#include "plain_hello.h"

#include <string.h>
#include <sys/socket.h>

#include <span>

#include "p2p/platform/p2p_net.h"
#include "p2p/platform/p2p_platform.h"
#include "p2p/platform/tconn_manager.h"
#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_punch.h"
#include "p2p/session/psl_servers.h"
#include "p2p/session/psl_session.h"
#include "p2p/session/psl_settings.h"
#include "psl_wire.h"

namespace qvtest {
namespace {

namespace wire = qvbed::psl;

// The message types this handler owns.
constexpr uint16_t kHello = 0x0401, kHelloAnswer = 0x0402, kHelloAck = 0x0404, kDecoy = 0xFFFF;
constexpr uint16_t kAliveFromClient = 0x0427, kAliveFromDevice = 0x0428;
constexpr uint16_t kRelayAliveIn1 = 0x0521, kRelayAliveIn3 = 0x0523;
constexpr uint16_t kRelayAliveDevice = 0x0522, kRelayAliveClient = 0x0524;
constexpr size_t kUidLen = 20;

uint32_t le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

bool sameAddr(const p2p_NetAddr &a, const p2p_NetAddr &b) {
    return a.port == b.port && memcmp(a.address, b.address, sizeof a.address) == 0;
}

// A UID field matches a reference when equal up to and including the reference's end, or in all 20 bytes.
bool uidMatches(const uint8_t *field, const char *ref) {
    if (!ref || !ref[0]) return false;
    for (size_t i = 0; i < kUidLen; ++i) {
        if ((char)field[i] != ref[i]) return false;
        if (!ref[i]) return true;
    }
    return true;
}

// 10/8, 172.16/12, 192.168/16 (IPv4 only).
bool privateAddr(const p2p_NetAddr &a) {
    if (a.family != 0) return false;
    const uint8_t *ip = a.address;
    return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) || (ip[0] == 192 && ip[1] == 168);
}

bool tableFull() {
    for (int i = 0; i < _PSL_MaxSessions(); ++i)
        if (_PSL_Session(i)->state.load() == PSL_STATE_FREE) return false;
    return true;
}

// What the protocol keeps per session beyond the library's record: the peer sequence taken from a hello
// answer and the hello retry count. Kept with the session's words, so that a slot used again by another
// session starts from nothing.
struct Kept {
    uint32_t randomID = 0, mac = 0;
    uint16_t peerSeq = 0;
    int helloRetry = 0;
};
Kept g_kept[PSL_DEFAULT_MAX_SESSIONS * 8];

Kept &kept(const PSLSessionRecord *r) {
    Kept &k = g_kept[(size_t)r->sid % (sizeof g_kept / sizeof g_kept[0])];
    if (k.randomID != r->randomID || k.mac != r->mac) k = {r->randomID, r->mac, 0, 0};
    return k;
}

void sendPacket(LinuxConn *conn, const p2p_NetAddr &to, const wire::Header &h,
                std::span<const uint8_t> payload) {
    if (!conn) return;
    const wire::Bytes sealed = wire::seal(wire::plain_packet(h, payload));
    int n = (int)sealed.size();
    if (conn->protocol == LINUXCONN_TCP) {
        LinuxConn_send(conn, sealed.data(), &n);
        return;
    }
    sockaddr_storage dest{};
    if (p2p_Net_AddrToSockaddr(&to, &dest, nullptr) != 0) return;
    LinuxConn_sendToAddr(conn, &dest, sealed.data(), &n);
}

// A hello, answer or acknowledgement: {UID, first word} (24 bytes) or {UID, both words} (28 bytes), route
// 0x33, route flags 0x02 only when every session slot is taken; a hello or an answer goes after two decoys
// (type 0xFFFF, the first 24 bytes) on the main socket unless the no-decoys option is set.
int sendHello(uint16_t type, LinuxConn *conn, const p2p_NetAddr *to, const char *uid, uint32_t a, uint32_t b,
              int longForm, uint16_t seq, int decoys) {
    if (!conn || !to) return 0;
    uint8_t payload[28] = {};
    if (uid) strncpy((char *)payload, uid, kUidLen);
    put32(payload + 20, a);
    if (longForm) put32(payload + 24, b);
    wire::Header h;
    h.seq = seq;
    h.route = 0x33;
    h.routeFlags = tableFull() ? 0x02 : 0;
    if (decoys && (type == kHello || type == kHelloAnswer) && _PSL_ConnectOption(1) != 1 && _PSL_MainConn()) {
        wire::Header d = h;
        d.type = kDecoy;
        for (int i = 0; i < 2; ++i)
            sendPacket(_PSL_MainConn(), *to, d, std::span<const uint8_t>(payload, 24));
    }
    h.type = type;
    sendPacket(conn, *to, h, std::span<const uint8_t>(payload, longForm ? 28 : 24));
    return 1;
}

void answer(uint16_t type, const PSLSessionRecord *r, LinuxConn *conn, const p2p_NetAddr &to, bool longForm,
            const uint8_t *uidField, uint16_t seq) {
    char uid[kUidLen + 1] = {};
    memcpy(uid, uidField, kUidLen);
    // The short answers carry the first word on the connecting side, 0 on the device side.
    const uint32_t a = longForm || r->incoming != 1 ? r->randomID : 0;
    sendHello(type, conn, &to, uid, a, r->mac, longForm, seq, 1);
}

// Sessions by state (which: 0 connecting, 1 connected, 2 any) and key: a long key {a, b} matches a session
// whose ver is 0 and words are a and b; a short key (a tag) one whose ver is 1 and first word is the tag.
int findByKey(uint32_t a, uint32_t b, bool shortKey, int which) {
    for (int i = 0; i < _PSL_MaxSessions(); ++i) {
        const PSLSessionRecord *r = _PSL_Session(i);
        const uint8_t st = r->state.load();
        if (which == 0 ? st != PSL_STATE_ALLOCATED : which == 1 ? st != PSL_STATE_CONNECTED : st == 0)
            continue;
        if (shortKey ? (r->ver == 1 && r->randomID == a) : (r->ver == 0 && r->randomID == a && r->mac == b))
            return i;
    }
    return -1;
}
int findByUid(const uint8_t *uid, uint8_t state) {
    for (int i = 0; i < _PSL_MaxSessions(); ++i) {
        const PSLSessionRecord *r = _PSL_Session(i);
        if (r->state.load() == state && uidMatches(uid, r->remoteUID)) return i;
    }
    return -1;
}
int findConnectedByRoute(const p2p_NetAddr &from, const uint8_t *uid) {
    for (int i = 0; i < _PSL_MaxSessions(); ++i) {
        const PSLSessionRecord *r = _PSL_Session(i);
        if (r->state.load() == PSL_STATE_CONNECTED && (!uid || uidMatches(uid, r->remoteUID)) &&
            sameAddr(r->routeAddr, from))
            return i;
    }
    return -1;
}
int findByRelay(const p2p_NetAddr &from, uint16_t tag) {
    for (int i = 0; i < _PSL_MaxSessions(); ++i) {
        const PSLSessionRecord *r = _PSL_Session(i);
        if (r->state.load() == PSL_STATE_FREE || !tag || r->relaySessionId != tag) continue;
        if (sameAddr(r->routeSlots[PSL_ROUTE_RELAY_UDP].addr, from) ||
            sameAddr(r->routeSlots[PSL_ROUTE_RELAY_TCP].addr, from))
            return i;
    }
    return -1;
}
int findPending(uint32_t a, uint32_t b) {
    for (int i = 0; i < PSL_PENDING_MAX; ++i) {
        const PslPending *p = _PSL_Pending(i);
        if (p && p->inUse && p->state == 1 && p->ver == 0 && p->randomID == a && p->mac == b) return i;
    }
    return -1;
}

// A new incoming session named by the client's tag.
PSLSessionRecord *newDeviceSession(const uint8_t *uid, uint16_t tag) {
    PSLSessionRecord *r = _PSL_Session(_PSL_AllocSession());
    if (!r) return nullptr;
    r->incoming = 1;
    memcpy(r->remoteUID, uid, kUidLen);
    r->remoteUID[kUidLen] = 0;
    r->randomID = tag;
    r->mac = 0;
    r->ver = 1;
    return r;
}

// A pending record moved into a newly allocated session (the record cleared), or null.
PSLSessionRecord *movePending(int idx) {
    PslPending *p = _PSL_Pending(idx);
    PSLSessionRecord *r = p ? _PSL_Session(_PSL_AllocSession()) : nullptr;
    if (!r) return nullptr;
    memcpy(r->remoteUID, p->uid, sizeof r->remoteUID);
    r->incoming = 1;
    r->randomID = p->randomID;
    r->mac = p->mac;
    r->ver = p->ver;
    r->lanState = p->lanState;
    r->peerVersion = p->peerVersion;
    r->peerProtocol = p->peerProtocol;
    r->peerScrambles = p->peerScrambles;
    _PSL_Pending_Clear(idx);
    return r;
}

// The session's slot for `kind` takes conn and addr; they become its route when it has none or `kind` is
// better (smaller) than its current one, and only then is the route callback told.
void setRouteCandidate(int kind, PSLSessionRecord *r, LinuxConn *conn, const p2p_NetAddr &addr) {
    r->routeSlots[kind] = {conn, addr};
    const int cur = r->routeType.load();
    if (r->routeConn && cur != PSL_ROUTE_NONE && kind >= cur) return;
    if (kind == PSL_ROUTE_LAN) r->peerNatType = (uint8_t)_PSL_NatType();
    if (r->routeConn != conn) r->ownsRoute = false;
    r->routeConn = conn;
    r->routeAddr = addr;
    r->routeType = kind;
    _PSL_NotifyRoute(r->sid, kind, &addr);
}

// The sender of a direct data or keep-alive message: the direct slot takes its address; a direct route moves
// to it, and a relayed one becomes direct to it on the same socket.
void recordSender(PSLSessionRecord *r, LinuxConn *conn, const p2p_NetAddr &from) {
    r->routeSlots[PSL_ROUTE_P2P] = {conn, from};
    const int cur = r->routeType.load();
    if (cur == PSL_ROUTE_P2P) {
        r->routeAddr = from;
    } else if (cur == PSL_ROUTE_RELAY_UDP || cur == PSL_ROUTE_RELAY_TCP) {
        r->routeAddr = from;
        r->routeType = PSL_ROUTE_P2P;
        _PSL_NotifyRoute(r->sid, PSL_ROUTE_P2P, &from);
    }
}

void finishRtt(PSLSessionRecord *r) {
    if (!r->rttStartMs) return;
    r->rttValid = 1;
    r->rttMs = (int32_t)(p2p_Clock_Ms() - r->rttStartMs);
    r->rttStartMs = 0;
}

// The socket's use is counted (a port-guess socket stays open for the session) and guessing for the peer
// ends.
void retainAndStopGuessing(PSLSessionRecord *r, LinuxConn *conn) {
    if (conn != _PSL_MainConn() && conn != _PSL_SecondConn() && r->routeConn == conn &&
        _PSL_PortGuess_Adopt(conn))
        r->ownsRoute = true;
    _PSL_PortGuess_Remove(r->randomID, r->mac);
}

// The session goes on the direct route `from` (the LAN's when the address is private and LAN routes are
// allowed), through `conn`.
void takeDirectRoute(PSLSessionRecord *r, LinuxConn *conn, const p2p_NetAddr &from) {
    int kind = PSL_ROUTE_P2P;
    if (_PSL_ConnectOption(3) != 1 && privateAddr(from)) {
        r->routeKind = 2;
        r->lanState = 6;
        kind = PSL_ROUTE_LAN;
    } else {
        r->routeKind = 0;
    }
    setRouteCandidate(kind, r, conn, from);
    r->punchState = 3;
}

// The hello completion: round trip, connected, the header channel's counters reset, the peer's protocol and
// scrambling, no relay session any more, the remote UID from the payload (when given), LAN or direct by the
// sender's address, the direct path confirmed.
void complete(PSLSessionRecord *r, const wire::Header &h, const uint8_t *uid, LinuxConn *conn,
              const p2p_NetAddr &from) {
    finishRtt(r);
    if (h.channel < PSL_CHANNELS) r->txCount[h.channel] = r->rxCount[h.channel] = 0;
    r->peerProtocol = h.version;
    r->peerScrambles = (h.flags & wire::kFlagScrambled) != 0;
    r->relaySessionId = 0;
    if (uid) {
        memcpy(r->remoteUID, uid, kUidLen);
        r->remoteUID[kUidLen] = 0;
    }
    takeDirectRoute(r, conn, from);
    r->idleTicks = 0;
    r->state = PSL_STATE_CONNECTED;
    _PSL_NotifyReaders();
}

bool recentlyClosed(uint32_t a, uint32_t b, bool shortKey) {
    return _PSL_RecentPeer_Find(a, shortKey ? 0 : b, shortKey ? 1 : 0) != 0;
}

void onHello(const wire::Header &h, const uint8_t *p, const p2p_NetAddr &from, LinuxConn *conn) {
    const bool longForm = h.length >= 28;
    const uint32_t a = le32(p + 20), b = longForm ? le32(p + 24) : 0;
    const uint16_t tag = (uint16_t)a;
    if (longForm && recentlyClosed(a, b, false)) return;
    PSLSessionRecord *r = nullptr;
    switch (h.type) {
        case kHello: {
            // Answered with the session's words; nothing completes on a hello.
            if (!longForm) {
                int sid = findConnectedByRoute(from, p);
                if (sid < 0) sid = findByUid(p, PSL_STATE_ALLOCATED);
                r = _PSL_Session(sid);
                if (!r || r->incoming != 1) return;
                r->randomID = tag;
                r->mac = 0;
                r->ver = 1;
                answer(kHelloAnswer, r, conn, from, false, p, 0);
                return;
            }
            r = _PSL_Session(findByKey(a, b, false, 1));
            if (!r) {
                r = _PSL_Session(findByKey(a, b, false, 0));
                if (r && (r->incoming != 1 || r->punchState.load() == -1 || r->punchState.load() == 2))
                    return;
            }
            if (r) {
                answer(kHelloAnswer, r, conn, from, true, p, 0);
                return;
            }
            const int idx = findPending(a, b);
            if (const PslPending *pd = _PSL_Pending(idx); pd && idx >= 0) {
                char uid[kUidLen + 1] = {};
                memcpy(uid, p, kUidLen);
                sendHello(kHelloAnswer, conn, &from, uid, pd->randomID, pd->mac, 1, 0, 1);
            }
            return;
        }
        case kHelloAnswer: {
            bool completeIt = true;
            r = _PSL_Session(findByKey(longForm ? a : tag, b, !longForm, 1));
            if (r) {
                completeIt = r->punchState.load() != 3;
            } else if (PSLSessionRecord *c = _PSL_Session(longForm ? findByKey(a, b, false, 0)
                                                                   : findByUid(p, PSL_STATE_ALLOCATED))) {
                if (c->incoming != 1) return;
                r = c;
                kept(r).peerSeq = h.seq;
            } else if (longForm) {
                const int idx = findPending(a, b);
                r = idx >= 0 ? movePending(idx) : nullptr;
                if (!r) return;
            } else {
                // A short answer toward this device opens a session named by the client's tag, unanswered.
                if (!uidMatches(p, _PSL_OwnUid()) || recentlyClosed(tag, 0, true)) return;
                r = newDeviceSession(p, tag);
                if (!r) return;
                complete(r, h, p, conn, from);
                kept(r).helloRetry = 150;
                return;
            }
            if (completeIt) {
                complete(r, h, p, conn, from);
                kept(r).helloRetry = 150;
                if (longForm) retainAndStopGuessing(r, conn);
            }
            answer(kHelloAck, r, conn, from, longForm, p, kept(r).peerSeq);
            return;
        }
        case kHelloAck: {
            r = _PSL_Session(findByKey(longForm ? a : tag, b, !longForm, 1));
            if (r) {
                if (r->punchState.load() == 3) return;
            } else if (PSLSessionRecord *c = _PSL_Session(longForm ? findByKey(a, b, false, 0)
                                                                   : findByUid(p, PSL_STATE_ALLOCATED))) {
                if (c->incoming != 1) return;
                r = c;
            } else if (longForm) {
                const int idx = findPending(a, b);
                r = idx >= 0 ? movePending(idx) : nullptr;
            } else if (uidMatches(p, _PSL_OwnUid()) && !recentlyClosed(tag, 0, true)) {
                r = newDeviceSession(p, tag);
            }
            if (!r) return;
            complete(r, h, p, conn, from);
            r->noKnock = 1;
            if (longForm) retainAndStopGuessing(r, conn);
            return;
        }
        default:
            return;
    }
}

// A pending record named by a direct keep-alive's words: moved into a connected session on this route.
PSLSessionRecord *acceptPending(int idx, const wire::Header &h, LinuxConn *conn, const p2p_NetAddr &from) {
    PSLSessionRecord *r = movePending(idx);
    if (!r) return nullptr;
    takeDirectRoute(r, conn, from);
    r->relaySessionId = 0;
    if (h.channel < PSL_CHANNELS) r->txCount[h.channel] = r->rxCount[h.channel] = 0;
    r->peerProtocol = h.version;
    r->peerScrambles = (h.flags & wire::kFlagScrambled) != 0;
    retainAndStopGuessing(r, conn);
    r->state = PSL_STATE_CONNECTED;
    _PSL_NotifyReaders();
    return r;
}

void heard(PSLSessionRecord *r) {
    r->idleTicks = 0;
    ++r->alivesGot;
    r->aliveGotMs = p2p_Clock_Ms();
}

void onAlive(const wire::Header &h, const uint8_t *p, const p2p_NetAddr &from, LinuxConn *conn) {
    const bool ext = (h.flags & wire::kFlagSessionExt) != 0;
    if (h.type == kRelayAliveIn1 || h.type == kRelayAliveIn3) {
        // Relayed: only the silence count starts again.
        int sid = -1;
        if (ext) {
            if (h.length < 8) return;
            sid = findByKey(le32(p), le32(p + 4), false, 1);
        } else {
            sid = findByRelay(from, h.sessionTag);
        }
        if (PSLSessionRecord *r = _PSL_Session(sid)) heard(r);
        return;
    }
    PSLSessionRecord *r = nullptr;
    if (ext) {
        if (h.length < 8) return;
        const uint32_t a = le32(p), b = le32(p + 4);
        if (h.type == kAliveFromClient) {
            r = _PSL_Session(findByKey(a, b, false, 2));
            if (!r) {
                const int idx = findPending(a, b);
                if (idx >= 0) r = acceptPending(idx, h, conn, from);
            }
        } else {
            if (recentlyClosed(a, b, false)) return;
            r = _PSL_Session(findByKey(a, b, false, 1));
            if (!r) {
                r = _PSL_Session(findByKey(a, b, false, 0));
                if (r) complete(r, h, nullptr, conn, from);
            }
        }
    } else if (h.sessionTag) {
        r = _PSL_Session(findByKey(h.sessionTag, 0, true, 1));
    } else {
        r = _PSL_Session(findConnectedByRoute(from, nullptr));
    }
    if (!r) return;
    heard(r);
    kept(r).helloRetry = 0;
    recordSender(r, conn, from);
    if (h.type == kAliveFromClient) finishRtt(r);
    if (h.type == kAliveFromDevice) r->noKnock = 1;
}

void receive(const uint8_t *packet, size_t size, const p2p_NetAddr *from, LinuxConn *conn) {
    if (!packet || !from || size < wire::kHeaderSize) return;
    const wire::Header h = wire::get_header(packet);
    if (h.magic != wire::kMagic || wire::kHeaderSize + h.length > size) return;
    const uint8_t *p = packet + wire::kHeaderSize;
    switch (h.type) {
        case kHello:
        case kHelloAnswer:
        case kHelloAck:
            if (h.length >= 24) onHello(h, p, *from, conn);
            return;
        case kAliveFromClient:
        case kAliveFromDevice:
        case kRelayAliveIn1:
        case kRelayAliveIn3:
            onAlive(h, p, *from, conn);
            return;
        default:
            return;
    }
}

// One keep-alive tick of a connected session (its time-out already checked): one more silent tick, and a
// keep-alive on its route every other tick while the peer was heard lately, every tick after that. Seq 0;
// a direct one carries tag 0 (the receiver finds the session by the sender), a relayed one the relay's
// session number; the session's words in the payload while the tag is not agreed.
void tick(PSLSessionRecord *r) {
    if (!_PSL_NoTimeout() && r->idleTicks.load() < 255) ++r->idleTicks;
    if (r->idleTicks.load() <= 4) {
        r->aliveSkip ^= 1;
        if (r->aliveSkip) return;
    }
    const int route = r->routeType.load();
    if (!r->routeConn || route == PSL_ROUTE_NONE) {
        ++r->alivesLost;
        return;
    }
    const bool relay = route == PSL_ROUTE_RELAY_UDP || route == PSL_ROUTE_RELAY_TCP;
    const bool device = r->incoming == 1;
    wire::Header h;
    if (relay) {
        h.type = device ? kRelayAliveDevice : kRelayAliveClient;
        h.route = device ? 0x14 : 0x24;
        h.sessionTag = r->relaySessionId;
    } else {
        h.type = device ? kAliveFromDevice : kAliveFromClient;
        h.route = device ? 0x12 : 0x21;
    }
    uint8_t words[8] = {};
    size_t n = 0;
    if (r->ver == 0) {
        h.flags |= wire::kFlagSessionExt;
        put32(words, r->randomID);
        put32(words + 4, r->mac);
        n = sizeof words;
    }
    sendPacket(r->routeConn, r->routeAddr, h, std::span<const uint8_t>(words, n));
    ++r->alivesSent;
    r->aliveSentMs = p2p_Clock_Ms();
}

const PslHelloStandIn kStandIn = {receive, sendHello, tick};

}  // namespace

void installPlainHello() {
    _PSL_Session_SetHelloForTest(&kStandIn);
}

}  // namespace qvtest
