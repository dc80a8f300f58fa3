#include "p2p/session/psl_relay.h"

#include <arpa/inet.h>
#include <string.h>

#include "p2p/platform/tconn_manager.h"
#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_endpoint.h"
#include "p2p/session/psl_find.h"
#include "p2p/session/psl_messages.h"
#include "p2p/session/psl_servers.h"
#include "p2p/session/psl_session.h"
#include "p2p/session/psl_tcplogin.h"

namespace {

using TableLock = PslTableLock;

// Relay reply statuses.
enum { kGranted = 0, kRefused = -1, kNoRelay = -5, kSelfConnect = -6, kTwoStep = -7 };

int sendBuilt(LinuxConn *conn, const char *name, const char *form, const PslValue *v, size_t n,
              const p2p_NetAddr &to) {
    const PslMsgDef *m = psl_Msg_ByName(name);
    const PslFormDef *f = m ? psl_Msg_Form(m, form) : nullptr;
    if (!conn || !f) return 0;
    uint8_t pkt[PSL_SEND_MAX];
    const int len = psl_Msg_Build(m, f, v, n, pkt, sizeof pkt);
    if (len <= 0) return 0;
    char host[64];
    _PSL_AddrText(&to, host);
    return _PSL_SendPacket(conn, pkt, (uint16_t)len, host, to.port);
}

PslValue uidValue(const char *uid) {
    return {"UID", 0, reinterpret_cast<const uint8_t *>(uid), strnlen(uid, PSL_UID_LEN), nullptr, 0};
}

void endTask(int sid, p2p_TimerTask *t) {
    _PSL_ForgetSessionTask(sid, t);
    p2p_SockTaskMng_RemoveTimer(t);
}

void requestBatch(PSLSessionRecord *r, PSLConnectCtx *c) {
    LinuxConn *conn = _PSL_ServersConn();
    char uid[PSL_UID_LEN + 1] = {};
    memcpy(uid, r->remoteUID, PSL_UID_LEN);
    for (PSLPeerEntry &e : c->entries) {
        if (e.relayEntryState > 1 || !e.hasA) continue;
        if (c->remoteVersion >= 10 && e.version < 10) continue;
        if (_PSL_NewServerProtocol() && e.version >= 20) {
            PslValue v[] = {uidValue(uid),
                            {"randomID", r->randomID, nullptr, 0, nullptr, 0},
                            {"mac", r->mac, nullptr, 0, nullptr, 0}};
            sendBuilt(conn, "MSG_RELAY_REQUEST2", "std", v, 3, e.addrA);
        } else if (c->remoteVersion >= 10) {
            PslValue v[] = {uidValue(uid),
                            {"randomID", r->randomID, nullptr, 0, nullptr, 0},
                            {"mac", r->mac, nullptr, 0, nullptr, 0}};
            sendBuilt(conn, "MSG_RELAY_REQUEST", "long32", v, 3, e.addrA);
        } else {
            PslValue v[] = {uidValue(uid)};
            sendBuilt(conn, "MSG_RELAY_REQUEST", "short20", v, 1, e.addrA);
        }
        if (e.relayEntryState == 0) e.relayEntryState = 1;
    }
}

void joinBatch(PSLSessionRecord *r, PSLConnectCtx *c) {
    LinuxConn *conn = _PSL_ServersConn();
    char uid[PSL_UID_LEN + 1] = {};
    memcpy(uid, r->remoteUID, PSL_UID_LEN);
    for (PSLPeerEntry &e : c->entries) {
        if (e.relayEntryState != 3 || !e.hasA || (e.version < 10 && !e.relayChosen)) continue;
        if (c->remoteVersion < 10) {
            PslValue v[] = {uidValue(uid)};
            sendBuilt(conn, "MSG_RELAY_JOIN", "short20", v, 1, e.addrA);
            continue;
        }
        PslValue v[] = {uidValue(uid),
                        {"randomID", r->randomID, nullptr, 0, nullptr, 0},
                        {"mac", r->mac, nullptr, 0, nullptr, 0},
                        {"status", e.relayChosen, nullptr, 0, nullptr, 0},
                        {"libraryVersion", PSL_LIBRARY_VERSION, nullptr, 0, nullptr, 0},
                        {"natType", _PSL_NatType(), nullptr, 0, nullptr, 0}};
        sendBuilt(conn, "MSG_RELAY_JOIN", "long44", v, sizeof v / sizeof v[0], e.addrA);
    }
}

void giveUp(PSLSessionRecord *s) {
    if (s->relayState.load() != 5) s->relayState = -1;
}

void requestTick(p2p_TimerTask *t, uint32_t, uint16_t, void *userData, int expired) {
    PSLConnectCtx *c = nullptr;
    PSLSessionRecord *r = _PSL_LookupTick_Begin(t, userData, expired, giveUp, -1, false, &c);
    const int sid = (int)(intptr_t)userData;
    if (!r) return;
    const int st = r->relayState.load();
    if (st == 3 || st == 5) {
        endTask(sid, t);
        return;
    }
    if (!c->relayTickStarted) {  // the start sent the first batch
        c->relayTickStarted = 1;
        return;
    }
    requestBatch(r, c);
}

void joinTick(p2p_TimerTask *t, uint32_t, uint16_t, void *userData, int expired) {
    PSLConnectCtx *c = nullptr;
    PSLSessionRecord *r = _PSL_LookupTick_Begin(t, userData, expired, giveUp, -1, false, &c);
    const int sid = (int)(intptr_t)userData;
    if (!r) return;
    if (r->relayState.load() == 5) {
        endTask(sid, t);
        return;
    }
    if (!c->joinTickStarted) {
        c->joinTickStarted = 1;
        return;
    }
    joinBatch(r, c);
}

PSLPeerEntry *entryOf(PSLConnectCtx *c, const p2p_NetAddr *from) {
    for (PSLPeerEntry &e : c->entries)
        if (e.hasA && _PSL_SameEndpoint(&e.addrA, from)) return &e;
    return nullptr;
}

int connectingClientByUid(const uint8_t *uid) {
    for (int i = 0; i < _PSL_MaxSessions(); ++i) {
        PSLSessionRecord *s = _PSL_Session(i);
        if (s->state.load() == PSL_STATE_ALLOCATED && s->incoming == 0 && s->relayState.load() > 0 &&
            _PSL_UidMatch(uid, s->remoteUID))
            return i;
    }
    return -1;
}

bool fromOwnGroup(const p2p_NetAddr *from) {
    const int g = _PSL_GroupIndexOfUid(_PSL_OwnUid());
    return g >= 0 && _PSL_IsGroupServer(from, g);
}

// The route of a relayed session: the relay's address on the socket the attach came in on, tag R.
void setRelayRoute(PSLSessionRecord *r, LinuxConn *conn, const p2p_NetAddr *relay, uint16_t tag) {
    if (r->routeConn && r->ownsRoute && r->routeConn != conn && _PSL_ConnMgr())
        LinuxConnMgr_destroyConnection(_PSL_ConnMgr(), r->routeConn);
    r->ownsRoute = false;
    // A device registered over TCP is relayed on its server connection.
    const int kind = _PSL_TcpLogin_IsServerConn(conn) ? PSL_ROUTE_RELAY_TCP : PSL_ROUTE_RELAY_UDP;
    const bool changed = r->routeType.load() != kind || !_PSL_SameEndpoint(&r->routeAddr, relay);
    r->routeConn = conn;
    r->routeAddr = *relay;
    r->routeType = kind;
    if (changed) _PSL_LogRoute(r->sid, kind);
    r->routeSlots[kind] = {conn, *relay};
    r->routeKind = 1;
    r->relaySessionId = tag;
    r->peerScrambles = 1;
    r->idleTicks = 0;
    _PSL_EndOthersOnRelayTag(r->sid, relay, tag);
}

// What every attach sets once the relay carries the session: the peer's scrambling and protocol from the
// attach's header (acknowledged messages need a peer of version 10 or more), the header channel's counters
// from zero, the round trip when one was being measured, and the connected state.
void attached(PSLSessionRecord *r, const PSLPacketHeader *h) {
    r->peerScrambles = (h->flags & PSL_FLAG_SCRAMBLED) != 0;
    r->peerAckCapable = h->version > 9;
    if (h->channel < PSL_CHANNELS) r->txCount[h->channel] = r->rxCount[h->channel] = 0;
    if (r->rttStartMs) {
        r->rttValid = 1;
        r->rttMs = (int32_t)(p2p_Clock_Ms() - r->rttStartMs);
        r->rttStartMs = 0;
    }
    r->state = PSL_STATE_CONNECTED;
    _PSL_NotifyReaders();
}

// The older relays' short attach (below 80 bytes: UID, R as a u32 at 20, the device's and the client's
// address blocks at 24 and 40) names the session by its UID alone; the session's tag becomes R's short
// form (words 0, 0). A repeat of an attach already taken (same relay, same R) changes nothing, and none is
// answered. A device takes the session the relay's short hello announced; a client needs the relay's grant.
void shortAttach(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from, LinuxConn *conn) {
    const uint32_t number = psl_GetU32(payload + 20);
    if (number == 0 || number > 0xFFFF) return;
    const uint16_t tag = (uint16_t)number;
    if (_PSL_FindSessionByAddrAndTag(from, tag) >= 0) return;
    if (!conn) conn = _PSL_MainConn();
    int sid = -1;
    for (int i = 0; i < _PSL_MaxSessions() && sid < 0; ++i) {
        PSLSessionRecord *s = _PSL_Session(i);
        if (s->state.load() == PSL_STATE_ALLOCATED && _PSL_UidMatch(payload, s->remoteUID)) sid = i;
    }
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r) return;
    const uint8_t *reported = nullptr;
    if (r->incoming == 1) {
        if (!_PSL_HasOwnUid() || !_PSL_UidMatch(payload, _PSL_OwnUid()) || !fromOwnGroup(from)) return;
        if (_PSL_TcpLogin_IsServerConn(conn))
            r->tcpState = 18;
        else
            r->relayState = 5;
        reported = payload + 24;
    } else if (r->incoming == 0) {
        PSLConnectCtx *c = _PSL_ConnectCtx(sid);
        PSLPeerEntry *e = c ? entryOf(c, from) : nullptr;
        if (!e || e->relayEntryState != 3 || r->relayState.load() != 4) return;
        r->measureRtt = 2;
        e->relayEntryState = 5;
        r->relayState = 5;
        reported = payload + 40;
    } else {
        return;
    }
    setRelayRoute(r, conn, from, tag);
    memcpy(r->remoteUID, payload, PSL_UID_LEN);
    r->remoteUID[PSL_UID_LEN] = 0;
    r->randomID = 0;
    r->mac = 0;
    r->ver = 1;
    r->peerProtocol = h->version;
    if (!r->peerReportedAddr.port) {
        uint32_t ip = 0;
        uint16_t port = 0;
        p2p_AddrBlock_Read(reported, &ip, &port);
        char host[INET_ADDRSTRLEN];
        if (ip && port && inet_ntop(AF_INET, &ip, host, sizeof host))
            p2p_Net_ResolveAddr(host, port, &r->peerReportedAddr);
    }
    attached(r, h);
    if (r->incoming == 0) _PSL_ReportConnected(sid, from);
}

// A session announced by a short hello that no attach took within a minute is freed.
void announcedTick(p2p_TimerTask *t, uint32_t, uint16_t, void *arg, int expired) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session((int)(intptr_t)arg);
    if (!r || r->watchTask != t) return;
    if (r->state.load() == PSL_STATE_ALLOCATED && !expired) return;
    r->watchTask = nullptr;
    if (!expired) {
        p2p_SockTaskMng_RemoveTimer(t);  // attached, or gone
        return;
    }
    if (r->state.load() == PSL_STATE_ALLOCATED && r->incoming == 1) _PSL_FreeSession(r);
}

// The device's connecting session for its own UID (announced by a short hello), or a new one with its expiry
// task: the session id, -1 when every slot is in use, -2 when the task could not be made.
int announcedSession() {
    for (int i = 0; i < _PSL_MaxSessions(); ++i) {
        PSLSessionRecord *s = _PSL_Session(i);
        if (s->state.load() == PSL_STATE_ALLOCATED && s->incoming == 1 &&
            _PSL_UidMatch(reinterpret_cast<const uint8_t *>(s->remoteUID), _PSL_OwnUid()) && s->watchTask)
            return i;
    }
    const int sid = _PSL_AllocSession();
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r) return -1;
    r->incoming = 1;
    memcpy(r->remoteUID, _PSL_OwnUid(), PSL_UID_LEN);
    r->remoteUID[PSL_UID_LEN] = 0;
    r->watchTask = p2p_SockTaskMng_AddTimer(10000, PSL_PENDING_MS, 10, announcedTick, (void *)(intptr_t)sid);
    if (!r->watchTask) {
        _PSL_FreeSession(r);
        return -2;
    }
    return sid;
}

void deviceAttach(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                  LinuxConn *conn) {
    if (!_PSL_HasOwnUid() || !_PSL_UidMatch(payload, _PSL_OwnUid()) || !fromOwnGroup(from)) return;
    const uint16_t tag = psl_GetU16(payload + 20);
    const uint32_t a = psl_GetU32(payload + 56), b = psl_GetU32(payload + 60);
    if (!tag || _PSL_RecentPeer_Find(a, b, 0)) return;
    int sid = _PSL_FindSessionByKey(a, b, 0, PSL_FIND_CONNECTED);
    PSLSessionRecord *r = _PSL_Session(sid);
    if (r && (r->incoming != 1 || r->relaySessionId != tag || !_PSL_AddrEqual(&r->routeAddr, from))) {
        // Already connected another way (a punched path): the relay's attach is answered and left alone.
        r = nullptr;
    } else if (!r) {
        const int idx = _PSL_FindPendingByKey(a, b, 0);
        if (idx >= 0) _PSL_Pending_Clear(idx);
        sid = _PSL_AllocSession();
        r = _PSL_Session(sid);
        if (!r) return;
        memcpy(r->remoteUID, _PSL_OwnUid(), PSL_UID_LEN);
        r->remoteUID[PSL_UID_LEN] = 0;
        r->incoming = 1;
        r->randomID = a;
        r->mac = b;
        r->ver = 0;
        r->peerVersion = psl_GetU32(payload + 68);
        r->peerProtocol = payload[76];
        if (h->length >= 88) r->peerNatType = payload[84];
        setRelayRoute(r, conn, from, tag);
        r->relayState = 5;
        attached(r, h);
    }
    PslValue v[] = {uidValue(_PSL_OwnUid()),
                    {"randomID", a, nullptr, 0, nullptr, 0},
                    {"mac", b, nullptr, 0, nullptr, 0},
                    {"sessionTag", tag, nullptr, 0, nullptr, 0}};
    sendBuilt(conn ? conn : _PSL_MainConn(), "MSG_RELAY_ATTACH_R", "device", v, 4, *from);
}

}  // namespace

int _PSL_RelayRequest_Start(int sid) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!r || !c || r->relayState.load() != 0) return -1;
    r->relayState = 1;
    c->relayTickStarted = 0;
    requestBatch(r, c);
    return _PSL_AddSessionTask(sid, PSL_TASK_RELAY, 500, 60000, requestTick) ? 0 : -1;
}

int _PSL_RelayJoin_Start(int sid) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!r || !c) return -1;
    c->joinTickStarted = 0;
    joinBatch(r, c);
    return _PSL_AddSessionTask(sid, PSL_TASK_RELAY, 500, 60000, joinTick) ? 0 : -1;
}

void _PSL_OnRelayReply(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from) {
    // 24 bytes {UID, status}; 32 with the session words.
    if (!h || !payload || !from || h->length < 24) return;
    const int32_t status = (int32_t)psl_GetU32(payload + 20);
    const int sid = h->length >= 32 ? _PSL_FindSessionByKey(psl_GetU32(payload + 24),
                                                            psl_GetU32(payload + 28), 0, PSL_FIND_CONNECTING)
                                    : connectingClientByUid(payload);
    PSLSessionRecord *r = _PSL_Session(sid);
    PSLConnectCtx *c = r && r->incoming == 0 ? _PSL_ConnectCtx(sid) : nullptr;
    if (!c || !_PSL_UidMatch(payload, r->remoteUID)) return;
    PSLPeerEntry *e = entryOf(c, from);  // only the device's servers are heard
    if (!e) return;
    switch (status) {
        case kRefused:
            r->refused = 1;
            break;
        case kSelfConnect:
            r->errPeerSelfConnect = 1;
            break;
        case kNoRelay:
            r->noRelay = 1;
            break;
        default:
            break;
    }
    const int st = r->relayState.load();
    if (e->relayEntryState == 1) {
        if (status == kTwoStep) {
            e->relayEntryState = 2;
            if (st == 1) r->relayState = 2;
            return;
        }
        if (status != kGranted) return;
        e->relayEntryState = 3;
        if (st != 1 && st != 2) return;
    } else if (e->relayEntryState == 2) {
        if (status != kGranted) return;
        e->relayEntryState = 3;
        if (st != 2) return;
    } else {
        return;
    }
    bool chosen = false;
    for (const PSLPeerEntry &x : c->entries) chosen = chosen || x.relayChosen;
    if (!chosen) e->relayChosen = 1;
    c->relayAddr = *from;
    r->relayState = 4;
    if (_PSL_RelayJoin_Start(sid) != 0) r->relayState = -1;
}

void _PSL_OnRelayAttach(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                        LinuxConn *conn) {
    // UID; u16 R @20; device and client address blocks @24/@40; from 80 bytes the client's words @56/@60,
    // versions @64/@68 and protocols @72/@76; from 88 the NAT types @80/@84. Below 80 the short form.
    if (!h || !payload || !from || h->length < 56) return;
    if (h->length < 80) {
        shortAttach(h, payload, from, conn);
        return;
    }
    const uint32_t a = psl_GetU32(payload + 56), b = psl_GetU32(payload + 60);
    const int sid = _PSL_FindSessionByKey(a, b, 0, PSL_FIND_CONNECTING);
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r || r->incoming != 0) {
        deviceAttach(h, payload, from, conn);
        return;
    }
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!c || !_PSL_UidMatch(payload, r->remoteUID)) return;
    // Taken only after a grant, and only from a server that granted.
    PSLPeerEntry *e = entryOf(c, from);
    const uint16_t tag = psl_GetU16(payload + 20);
    if (!e || e->relayEntryState < 3 || r->relayState.load() < 4 || !tag) return;
    setRelayRoute(r, conn ? conn : _PSL_MainConn(), from, tag);
    r->peerVersion = psl_GetU32(payload + 64);
    r->peerProtocol = payload[72];
    if (h->length >= 88) r->peerNatType = payload[80];
    e->relayEntryState = 5;
    r->relayState = 5;
    attached(r, h);
    _PSL_ReportConnected(sid, from);
}

void _PSL_OnSessionHello(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                         LinuxConn *conn) {
    // The relay's hello to the device: 28 bytes {UID, randomID, mac}, or the older relays' short form (20 to
    // 27 bytes, the UID alone). 24 and 32 are the device's own answers and are not taken here.
    if (!h || !payload || !from || h->length < PSL_UID_LEN || h->length == 24 || h->length > 28) return;
    if (!_PSL_HasOwnUid() || !fromOwnGroup(from)) return;
    const bool own = _PSL_UidMatch(payload, _PSL_OwnUid());
    char uid[PSL_UID_LEN + 1] = {};
    memcpy(uid, payload, PSL_UID_LEN);
    conn = conn ? conn : _PSL_MainConn();
    if (h->length < 28) {
        // The short form names no session: the device keeps a connecting session for the UID until the
        // relay's short attach takes it (or a minute passes). A repeated hello finds the one it made; a
        // new one needs a free slot, else the hello is refused.
        int32_t result = -1;
        if (own) {
            const int sid = announcedSession();
            if (sid == -2) return;  // no expiry task: no answer, as for a failed allocation
            result = sid >= 0 ? 0 : -1;
        }
        PslValue v[] = {uidValue(uid), {"result", result, nullptr, 0, nullptr, 0}};
        sendBuilt(conn, "MSG_SESSION_HELLO", "answer24", v, 2, *from);
        return;
    }
    // The long form: the relay attaches the session by its words later. Refused when the UID is not this
    // device's, or when no session could be made for it (every slot in use and none has the words yet).
    const uint32_t a = psl_GetU32(payload + 20), b = psl_GetU32(payload + 24);
    if (_PSL_RecentPeer_Find(a, b, 0)) return;
    const bool known =
        _PSL_FindSessionByKey(a, b, 0, PSL_FIND_ANY) >= 0 || _PSL_FindPendingByKey(a, b, 0) >= 0;
    const int32_t result = own && (known || !_PSL_AllSlotsBusy()) ? 0 : -1;
    PslValue v[] = {uidValue(uid),
                    {"result", result, nullptr, 0, nullptr, 0},
                    {"randomID", a, nullptr, 0, nullptr, 0},
                    {"mac", b, nullptr, 0, nullptr, 0}};
    sendBuilt(conn, "MSG_SESSION_HELLO", "answer32", v, 4, *from);
}
