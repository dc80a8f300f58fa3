/*
 * Drives a session's sockets to the masters and servers with two timer tasks, a route task and
 * then a relay task, which both step the session's tcpState. The ticks send requests and count
 * time, while the socket callbacks report connects, grants and the attach and move the state on.
 * Received bytes pass through one framer per connection and go on to the relay handlers or the
 * dispatcher. Tasks and callbacks share the slots in g_routes under the table lock, and the relay
 * task works on the server connections that the route task left there. The framer map's own lock
 * may be taken inside the table lock, not the other way round.
 */
#include "p2p/session/psl_tcproute.h"

#include <arpa/inet.h>
#include <string.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_find.h"
#include "p2p/session/psl_hello.h"
#include "p2p/session/psl_master.h"
#include "p2p/session/psl_messages.h"
#include "p2p/session/psl_packet.h"
#include "p2p/session/psl_servers.h"
#include "p2p/session/psl_session.h"

namespace {

using TableLock = PslTableLock;

// kTick is the period both tasks are started with and also what a tick adds to elapsedMs, so one
// value has to serve both: 60000 / 20 makes a full wait 3000 ticks.
enum { kWaitMs = 60000, kTick = 20, kRecvSize = 1416 };
// Index i belongs to position i of the master table, and 0 means that the master there is not
// tried over TCP.
const uint16_t kDefaultPorts[PSL_MASTERS] = {21047, 8080, 80, 443, 8000, 80, 443, 0, 0, 0, 0, 0};

std::atomic<bool> g_tcpOnly{false};
// onConnected writes this with a swap from 0, so the first master that connects decides the port
// and later ones leave it alone.
std::atomic<uint16_t> g_workedPort{0};
uint16_t g_ports[PSL_MASTERS] = {21047, 8080, 80, 443, 8000, 80, 443, 0, 0, 0, 0, 0};  // table lock

// What the TCP road keeps per session beside its record (table lock).
struct TcpRoute {
    // A null slot is free. A callback acts only when the slot named by its argument still holds
    // the connection that called.
    LinuxConn *master[PSL_MASTERS];
    uint8_t masterConnected[PSL_MASTERS];
    int32_t masterLastSend[PSL_MASTERS];  // elapsed time at the last send; 0 armed
    uint16_t masterPort[PSL_MASTERS];     // host order
    LinuxConn *entry[PSL_PEER_ENTRIES];
    int32_t entryLastSend[PSL_PEER_ENTRIES];
    uint8_t entryState[PSL_PEER_ENTRIES];  // 9 connected, 12 asked, 13 two-step, 15 granted, 18 joined
    int32_t target;                        // the join target's entry, -1 none
    // Starts again from 0 when a new wait begins. The last-send times are readings of this
    // counter, not clock times.
    int32_t elapsedMs;
    uint64_t waitTickMs;  // clock time of the last tick while it waits for a connect (states 2, 7); 0 none
};
// Indexed by session id and sized by routeOf. A pointer into it dies with the next assign or
// clear, so it must be used under the table lock it was fetched under.
std::vector<TcpRoute> g_routes;

// One framer per TCP connection of the road: the receive callbacks of a connection run on one thread, so a
// framer is fed by one thread at a time; the map itself is under its own lock.
std::mutex g_framerMu;
std::map<LinuxConn *, std::unique_ptr<PslStreamFramer>> g_framers;

// Replaces a framer already stored for this pointer, so that half a packet from an earlier stream
// is not joined to the bytes of a new one.
void freshFramer(LinuxConn *conn) {
    auto f = std::make_unique<PslStreamFramer>();
    psl_StreamFramer_Init(f.get());
    std::lock_guard<std::mutex> lk(g_framerMu);
    g_framers[conn] = std::move(f);
}
void dropFramer(LinuxConn *conn) {
    std::lock_guard<std::mutex> lk(g_framerMu);
    g_framers.erase(conn);
}

// The session's route, or null for an id out of range. The table is built on first use, so no
// separate start call is needed.
TcpRoute *routeOf(int sid) {
    const int n = _PSL_MaxSessions();
    if (sid < 0 || sid >= n) return nullptr;
    // A size that differs from the session limit means that the table is not built yet or was
    // cleared by the stop. The running check keeps a late callback from building it again after a
    // stop.
    if ((int)g_routes.size() != n) {
        if (!_PSL_Running()) return nullptr;
        g_routes.assign((size_t)n, TcpRoute{});
        // A zeroed target would name entry 0, so "none" has to be written explicitly.
        for (TcpRoute &t : g_routes) t.target = -1;
    }
    return &g_routes[(size_t)sid];
}

// Takes the slot by reference and empties it, so a repeated call does nothing. The framer goes
// first: bytes that still arrive for the connection then find no framer and are dropped in
// _PSL_OnTcpStream.
void destroy(LinuxConn *&conn) {
    if (!conn) return;
    dropFramer(conn);
    if (_PSL_ConnMgr()) LinuxConnMgr_destroyConnection(_PSL_ConnMgr(), conn);
    conn = nullptr;
}

// Whole packet over one road socket (the stream never carries a cut packet).
bool sendOn(LinuxConn *conn, uint8_t *pkt, int n, const p2p_NetAddr *to) {
    // A failed build returns -1, and callers pass that straight in as n, so it ends here without a
    // send.
    if (!conn || n <= 0) return false;
    char host[64];
    _PSL_AddrText(to, host);
    return _PSL_SendPacket(conn, pkt, (uint16_t)n, host, to->port) > 0;
}

// A null form picks the message's first form. An unknown message or form name gives -1, which
// sendOn accepts as "nothing to send".
int build(const char *name, const char *form, const PslValue *v, size_t count, uint8_t *out, size_t cap) {
    const PslMsgDef *m = psl_Msg_ByName(name);
    const PslFormDef *f = m ? (form ? psl_Msg_Form(m, form) : &m->forms[0]) : nullptr;
    return f ? psl_Msg_Build(m, f, v, count, out, cap) : -1;
}

// The value points into the record and copies nothing, so it must be used while the record stays
// in place. strnlen bounds the length for a UID that fills the field without a terminator.
PslValue uidValue(const PSLSessionRecord *r) {
    return {"UID",   0, reinterpret_cast<const uint8_t *>(r->remoteUID), strnlen(r->remoteUID, PSL_UID_LEN),
            nullptr, 0};
}

// ---- socket callbacks: arg = sid * 128 + (64 for a server entry) + slot

intptr_t argOf(int sid, bool entry, int slot) {
    // Session 3, server entry, slot 5 gives 3 * 128 + 64 + 5 = 453. The callbacks undo it: 453 /
    // 128 = 3, 453 % 128 = 69 is at least 64 and so an entry, 453 % 64 = 5. Slots must therefore
    // stay below 64.
    return (intptr_t)sid * 128 + (entry ? 64 : 0) + slot;
}

// A connect came through: the task, asleep until its wait would end, comes back at its next tick.
void wakeRouteTask(int sid) {
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!c) return;
    for (auto &slot : c->tasks)
        if (slot.task && slot.kind == PSL_TASK_TCP) p2p_SockTaskMng_DeferTimer(slot.task, 0);
}

void onConnected(LinuxConn *conn, void *arg) {
    const intptr_t a = (intptr_t)arg;
    const int sid = (int)(a / 128), slot = (int)(a % 64);
    const bool entry = (a % 128) >= 64;
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    TcpRoute *t = routeOf(sid);
    if (!r || !t) return;
    if (!entry) {
        if (slot >= PSL_MASTERS || t->master[slot] != conn) return;
        t->masterConnected[slot] = 1;
        uint16_t none = 0;
        g_workedPort.compare_exchange_strong(none, t->masterPort[slot]);
        int expect = 2;
        // The swap succeeds only from state 2, so the first master starts the asking. A later one
        // just sets its connected flag and is asked by the next askMasters; one that comes after
        // the timeout does not revive state 3.
        if (r->tcpState.compare_exchange_strong(expect, 4)) {
            t->elapsedMs = 0;
            wakeRouteTask(sid);
        }
        return;
    }
    if (slot >= PSL_PEER_ENTRIES || t->entry[slot] != conn) return;
    int expect = 7;
    if (r->tcpState.compare_exchange_strong(expect, 9)) {
        t->elapsedMs = 0;
        wakeRouteTask(sid);
    }
    // Set whatever the session's state is, so a server that connects while others are already
    // being asked joins in at the next tick.
    t->entryState[slot] = 9;
}

// Frees the slot of a failed connection. tcpState is left alone: even when every socket fails, the
// running wait goes on to its 60 s end before the route gives up.
void onError(LinuxConn *conn, int, void *arg) {
    const intptr_t a = (intptr_t)arg;
    const int sid = (int)(a / 128), slot = (int)(a % 64);
    const bool entry = (a % 128) >= 64;
    TableLock lk;
    TcpRoute *t = routeOf(sid);
    if (!t) return;
    LinuxConn **s = entry ? (slot < PSL_PEER_ENTRIES ? &t->entry[slot] : nullptr)
                          : (slot < PSL_MASTERS ? &t->master[slot] : nullptr);
    if (!s || *s != conn) return;
    if (entry)
        t->entryState[slot] = 0;
    else
        t->masterConnected[slot] = 0;
    destroy(*s);
}

// Opens one road socket into *slot; false when it cannot be made or opened (the slot stays empty).
bool openSocket(LinuxConn **slot, const char *host, uint16_t port, intptr_t arg) {
    LinuxConnMgr *mgr = _PSL_ConnMgr();
    // The slot's former connection closes first. Its late callbacks then no longer match the slot.
    destroy(*slot);
    LinuxConn *conn = nullptr;
    if (!mgr || LinuxConnMgr_createConnection(mgr, LINUXCONN_TCP, LINUXCONN_CLIENT, 0, &conn) != 0 || !conn)
        return false;
    // Framer, receive callback and slot are all in place before the open, because onConnected and
    // the first bytes look them up as soon as the connection is up.
    freshFramer(conn);
    LinuxConn_setRecvCallback(conn, _PSL_OnTcpStream, nullptr);
    *slot = conn;
    uint16_t portNet = htons(port);
    if (LinuxConn_open(conn, host, &portNet, 0, onConnected, (void *)arg, onError, (void *)arg) != 0) {
        destroy(*slot);
        return false;
    }
    int size = kRecvSize;
    LinuxConn_setRecvSize(conn, 0, &size);
    return true;
}

// ---- the TCP route task

void endTask(int sid, p2p_TimerTask *t) {
    // The session forgets the task before the timer is removed, so that wakeRouteTask, which walks
    // the session's task slots, does not defer a timer that is gone. The caller must not use the
    // task afterwards.
    _PSL_ForgetSessionTask(sid, t);
    p2p_SockTaskMng_RemoveTimer(t);
}

// Opens the masters side by side without waiting for a result; onConnected and onError report each
// one later.
void openMasters(int sid, TcpRoute *t) {
    PSLMasterEntry masters[PSL_MASTERS];
    const int n = _PSL_MasterTable(masters);
    for (int i = 0; i < n && i < PSL_MASTERS; ++i) {
        if (!masters[i].host[0] || !g_ports[i]) continue;
        t->masterConnected[i] = 0;
        t->masterLastSend[i] = 0;
        // Kept per slot because onConnected publishes it as the worked port, and askMasters needs
        // it again for the address.
        t->masterPort[i] = g_ports[i];
        // The first socket that cannot be opened ends the loop: later masters are not tried, while
        // those already opening carry on.
        if (!openSocket(&t->master[i], masters[i].host, g_ports[i], argOf(sid, false, i))) break;
    }
}

void askMasters(PSLSessionRecord *r, TcpRoute *t) {
    PSLMasterEntry masters[PSL_MASTERS];
    const int count = _PSL_MasterTable(masters);
    for (int i = 0; i < count && i < PSL_MASTERS; ++i) {
        if (!t->masterConnected[i] || !t->master[i]) continue;
        // Each master is asked again once a second. Sent at elapsed 20, the query is armed again
        // at 1020, where the difference of 1000 first exceeds 999.
        if (t->masterLastSend[i] && t->elapsedMs - t->masterLastSend[i] > 999) t->masterLastSend[i] = 0;
        if (t->masterLastSend[i]) continue;
        _PSL_SendQueryGroup(t->master[i], masters[i].host, htons(t->masterPort[i]), r->remoteUID, 0);
        // 0 means "armed", so a send at elapsed 0 is noted as 1; otherwise the next tick would
        // send again.
        t->masterLastSend[i] = t->elapsedMs ? t->elapsedMs : 1;
    }
}

void openServers(int sid, PSLSessionRecord *r, PSLConnectCtx *c, TcpRoute *t) {
    const int g = _PSL_GroupIndexOfUid(r->remoteUID);
    // Without a known group nothing is opened, but the tick still moves on to state 7, whose wait
    // then runs out into state 8.
    if (g < 0) return;
    if (c->groupIndex < 0) c->groupIndex = g;
    PslServerAddr group[PSL_GROUP_SERVERS_MAX];
    const int n = _PSL_GroupAddresses(g, group, PSL_GROUP_SERVERS_MAX);
    const uint16_t port = g_workedPort.load();
    for (int i = 0; i < n && i < PSL_PEER_ENTRIES; ++i) {
        PSLPeerEntry &e = c->entries[i];
        // Entry i of the connect context and slot i of the route stand for the same server. The
        // address kept here is the one that the device query and the relay messages are later sent
        // to.
        if (p2p_Net_ResolveAddr(group[i].host, htons(port), &e.addrB) != 0) break;
        e.hasB = 1;
        t->entryState[i] = 0;
        t->entryLastSend[i] = 0;
        if (!openSocket(&t->entry[i], group[i].host, port, argOf(sid, true, i))) break;
    }
}

void askServers(PSLSessionRecord *r, PSLConnectCtx *c, TcpRoute *t) {
    for (int i = 0; i < PSL_PEER_ENTRIES; ++i) {
        // Servers still connecting (0) are passed over and picked up once onConnected marks them
        // 9. The resend rhythm is the one of askMasters, one query a second.
        if (t->entryState[i] != 9 || !t->entry[i]) continue;
        if (t->entryLastSend[i] && t->elapsedMs - t->entryLastSend[i] > 999) t->entryLastSend[i] = 0;
        if (t->entryLastSend[i]) continue;
        const bool v2 = _PSL_NewServerProtocol() && c->entries[i].version >= 19 && c->probeMode == 0;
        PslValue v[] = {uidValue(r)};
        uint8_t pkt[PSL_HEADER_SIZE + 64];
        const int n = build(v2 ? "MSG_QUERY_DEVICE2" : "MSG_QUERY_DEVICE", nullptr, v, 1, pkt, sizeof pkt);
        sendOn(t->entry[i], pkt, n, &c->entries[i].addrB);
        t->entryLastSend[i] = t->elapsedMs ? t->elapsedMs : 1;
    }
}

// One step of the route per tick, chosen by tcpState. The null checks come first because the tick
// may find that the session or its route is gone.
void tcpRouteTick(p2p_TimerTask *task, uint32_t, uint16_t, void *userData, int expired) {
    PSLConnectCtx *c = nullptr;
    PSLSessionRecord *r = _PSL_LookupTick_Begin(task, userData, expired, nullptr, -1, false, &c);
    const int sid = (int)(intptr_t)userData;
    TcpRoute *t = r ? routeOf(sid) : nullptr;
    if (!r || !t) return;
    switch (r->tcpState.load()) {
        case 1:
            t->elapsedMs = 0;
            t->waitTickMs = 0;
            openMasters(sid, t);
            // The tick holds the table lock, so a connect that is quicker than this line waits in
            // onConnected until the state is 2, the value its swap expects.
            r->tcpState = 2;
            break;
        case 2:
        case 7: {
            // Only the wait is counted until a connect comes through (onConnected moves the state on and
            // brings the task back): the task sleeps to the wait's end, and the ticks it slept through count
            // as made.
            const uint64_t now = p2p_Clock_Ms();
            uint64_t ticks = 1;
            // Half a tick is added to round to the nearest. First tick at clock 1000: elapsed 20,
            // sleep until 60980. There (59980 + 10) / 20 = 2999 ticks add 59980, elapsed becomes
            // 60000 and the wait is over.
            if (t->waitTickMs != 0 && now > t->waitTickMs) ticks = (now - t->waitTickMs + kTick / 2) / kTick;
            t->waitTickMs = now;
            // At least one tick counts, so the wait ends even if the clock stands still. At most
            // 3000 count, so a large clock jump cannot overflow elapsedMs.
            t->elapsedMs += kTick * (int32_t)(ticks < 1                 ? 1
                                              : ticks < kWaitMs / kTick ? ticks
                                                                        : kWaitMs / kTick);
            if (t->elapsedMs > kWaitMs - 1) {
                // The masters' wait ends in 3, the servers' in 8. The task is not deferred here,
                // so its next tick reaches the default case and ends it.
                r->tcpState = r->tcpState.load() == 2 ? 3 : 8;
                break;
            }
            // A plain sleep to the end of the wait. wakeRouteTask cuts it short when a connect
            // comes through.
            p2p_SockTaskMng_DeferTimer(task, now + (uint64_t)(kWaitMs - t->elapsedMs));
            break;
        }
        case 4:
            t->elapsedMs += kTick;
            if (t->elapsedMs > kWaitMs - 1) {
                r->tcpState = 6;
                break;
            }
            askMasters(r, t);
            break;
        case 5:
            openServers(sid, r, c, t);
            t->elapsedMs = 0;
            // Without this reset the second wait would measure from the last tick of the masters'
            // wait and count the time spent asking for the group as already used up.
            t->waitTickMs = 0;
            r->tcpState = 7;
            break;
        case 9:
            t->elapsedMs += kTick;
            if (t->elapsedMs > kWaitMs - 1) {
                r->tcpState = 11;
                break;
            }
            askServers(r, c, t);
            break;
        // Unlike the other dead ends, this one keeps the task alive; it idles until the state
        // changes or the session's tasks are removed.
        case 6:
            break;
        default:  // 3, 8, 10, 11: done
            endTask(sid, task);
            break;
    }
}

// ---- the TCP relay task

void sendRelayRequest(PSLSessionRecord *r, PSLConnectCtx *c, TcpRoute *t, int i) {
    const bool v2 = _PSL_NewServerProtocol() && c->entries[i].version > 19;
    uint8_t pkt[PSL_HEADER_SIZE + 64];
    int n;
    if (v2) {
        // randomID and mac mark this connect attempt. onRelayReply and onAttach compare the words
        // in the relay's messages with them, which keeps an answer for an earlier attempt at the
        // same UID apart.
        PslValue v[] = {uidValue(r),
                        {"randomID", r->randomID, nullptr, 0, nullptr, 0},
                        {"mac", r->mac, nullptr, 0, nullptr, 0}};
        n = build("MSG_RELAY_REQUEST2", "std", v, 3, pkt, sizeof pkt);
    } else {
        PslValue v[] = {uidValue(r),
                        {"randomID", r->randomID, nullptr, 0, nullptr, 0},
                        {"mac", r->mac, nullptr, 0, nullptr, 0}};
        n = build("MSG_RELAY_REQUEST", "long32", v, 3, pkt, sizeof pkt);
    }
    sendOn(t->entry[i], pkt, n, &c->entries[i].addrB);
}

void sendRelayJoin(PSLSessionRecord *r, PSLConnectCtx *c, TcpRoute *t, int i) {
    PslValue v[] = {uidValue(r),
                    {"randomID", r->randomID, nullptr, 0, nullptr, 0},
                    {"mac", r->mac, nullptr, 0, nullptr, 0},
                    {"status", 1, nullptr, 0, nullptr, 0},
                    {"libraryVersion", PSL_LIBRARY_VERSION, nullptr, 0, nullptr, 0},
                    {"natType", _PSL_NatType(), nullptr, 0, nullptr, 0}};
    uint8_t pkt[PSL_HEADER_SIZE + 64];
    const int n = build("MSG_RELAY_JOIN", "long44", v, 6, pkt, sizeof pkt);
    sendOn(t->entry[i], pkt, n, &c->entries[i].addrB);
}

// Opens no connections of its own: it asks over the entries that the route task connected. A
// timeout sets 14 or 17 and returns, and the tick after that ends the task.
void tcpRelayTick(p2p_TimerTask *task, uint32_t, uint16_t, void *userData, int expired) {
    PSLConnectCtx *c = nullptr;
    PSLSessionRecord *r = _PSL_LookupTick_Begin(task, userData, expired, nullptr, -1, false, &c);
    const int sid = (int)(intptr_t)userData;
    TcpRoute *t = r ? routeOf(sid) : nullptr;
    if (!r || !t) return;
    const int ts = r->tcpState.load();
    if (ts == 12) {
        if (t->elapsedMs > kWaitMs - 1) {
            r->tcpState = 14;
            return;
        }
        for (int i = 0; i < PSL_PEER_ENTRIES; ++i) {
            // Entry state 13 is left out on purpose: that relay has answered and a second answer
            // with the grant is awaited, so the request is not repeated.
            if ((t->entryState[i] != 9 && t->entryState[i] != 12) || !t->entry[i]) continue;
            if (t->entryLastSend[i] && t->elapsedMs - t->entryLastSend[i] > 1999) t->entryLastSend[i] = 0;
            if (t->entryLastSend[i]) continue;
            sendRelayRequest(r, c, t, i);
            t->entryState[i] = 12;
            // The first request goes out at elapsed 0 and is noted as 1. At 2000 the difference is
            // 1999 and not yet enough, so the repeat goes out at 2020.
            t->entryLastSend[i] = t->elapsedMs ? t->elapsedMs : 1;
        }
        t->elapsedMs += kTick;
    } else if (ts == 15 || ts == 16) {
        if (t->elapsedMs > kWaitMs - 1) {
            r->tcpState = 17;
            return;
        }
        for (int i = 0; i < PSL_PEER_ENTRIES; ++i) {
            if (t->entryState[i] != 15 || !t->entry[i]) continue;
            // Read afresh for each entry because the loop itself changes it. With entries 1 and 4
            // granted, entry 1 becomes the target and sets 16, and entry 4 then falls into the
            // other branch and is skipped.
            if (r->tcpState.load() == 15) {
                t->target = i;  // the first granted entry is joined
                r->tcpState = 16;
            } else if (t->target != i) {
                continue;
            }
            if (t->entryLastSend[i] && t->elapsedMs - t->entryLastSend[i] >= 2000) t->entryLastSend[i] = 0;
            if (t->entryLastSend[i]) continue;
            sendRelayJoin(r, c, t, i);
            t->entryLastSend[i] = t->elapsedMs ? t->elapsedMs : 1;
        }
        t->elapsedMs += kTick;
    } else if (ts == 14 || ts == 17 || ts == 18) {
        endTask(sid, task);
    }
}

// ---- answers that arrive on the road's sockets

int entryOfConn(const TcpRoute *t, const LinuxConn *conn) {
    // conn must not be null, since a free slot would match it.
    for (int i = 0; i < PSL_PEER_ENTRIES; ++i)
        if (t->entry[i] == conn) return i;
    return -1;
}

// A relay answer over TCP: only on the connection of the entry it names, for the connecting session of its
// UID and session words.
void onRelayReply(const PSLPacketHeader &h, const uint8_t *payload, LinuxConn *conn) {
    // The UID fills bytes 0 to 19 and the status bytes 20 to 23, so 24 is the least that can be
    // read. The two session words at 24 and 28 are compared only when the answer is at least 32
    // long.
    if (h.length < 24) return;
    char uid[PSL_UID_LEN + 1] = {};
    memcpy(uid, payload, PSL_UID_LEN);
    const int n = _PSL_MaxSessions();
    for (int sid = 0; sid < n; ++sid) {
        PSLSessionRecord *r = _PSL_Session(sid);
        TcpRoute *t = routeOf(sid);
        if (!r || !t || r->state.load() != PSL_STATE_ALLOCATED) continue;
        const int i = entryOfConn(t, conn);
        if (i < 0 || strncasecmp(uid, r->remoteUID, PSL_UID_LEN) != 0) continue;
        if (h.length >= 32 && (psl_GetU32(payload + 24) != r->randomID || psl_GetU32(payload + 28) != r->mac))
            continue;
        const int32_t status = (int32_t)psl_GetU32(payload + 20);
        const uint8_t st = t->entryState[i];
        if (status == -1) r->refused = 1;
        if (status == -6) r->errPeerSelfConnect = 1;
        if (st == 9 || st == 12) {
            // -7 announces a two-step grant: the entry waits in 13, where only a later status 0
            // moves it on to 15.
            if (status == -7) {
                t->entryState[i] = 13;
            } else if (status == 0) {
                t->entryState[i] = 15;
                // Clears the request's send time, so the join goes out at the next tick instead of
                // waiting out the 2 s interval.
                t->entryLastSend[i] = 0;
                int expect = 12;
                // The first grant starts the join phase with a fresh 60 s. Later grants fail the
                // swap and so do not prolong it.
                if (r->tcpState.compare_exchange_strong(expect, 15)) t->elapsedMs = 0;
            }
        } else if (st == 13 && status == 0) {
            t->entryState[i] = 15;
            t->entryLastSend[i] = 0;
            int expect = 12;
            if (r->tcpState.compare_exchange_strong(expect, 15)) t->elapsedMs = 0;
        }
        // A connection sits in one session's slot, so the search ends with the first session that
        // matches.
        return;
    }
}

// The relay's connection closed under a connected session (the relay hung up, or stopped reading in the
// middle of a packet and the send shut the connection): the session breaks.
void onRelayClosed(LinuxConn *conn, int, void *) {
    TableLock lk;
    const int n = _PSL_MaxSessions();
    for (int sid = 0; sid < n; ++sid) {
        PSLSessionRecord *r = _PSL_Session(sid);
        // The attach emptied the entry slot, so onError no longer recognises this connection and
        // the session is found by its route instead. The state check leaves a session that is not
        // connected untouched.
        if (r && r->routeConn == conn && r->routeType.load() == PSL_ROUTE_RELAY_TCP &&
            r->state.load() == PSL_STATE_CONNECTED)
            _PSL_SessionBroken(r, PSL_ERR_CLOSED_BY_PEER);
    }
}

// The relay's attach on the join target's connection: the session runs on that connection from now on,
// tagged with the relay's session number. The attach is acknowledged on the same connection.
void onAttach(const PSLPacketHeader &h, const uint8_t *payload, LinuxConn *conn, const p2p_NetAddr &from) {
    // The UID and the tag at 20 lie within the first 56 bytes; everything behind them is optional
    // and read by length. An attach of 68 bytes carries the session words and the peer version,
    // while the protocol comes from the header and the NAT type stays as it was.
    if (h.length < 56) return;
    const int n = _PSL_MaxSessions();
    for (int sid = 0; sid < n; ++sid) {
        PSLSessionRecord *r = _PSL_Session(sid);
        TcpRoute *t = routeOf(sid);
        if (!r || !t || t->target < 0 || t->entry[t->target] != conn) continue;
        if (r->state.load() != PSL_STATE_ALLOCATED || r->tcpState.load() != 16) continue;
        if (strncasecmp(reinterpret_cast<const char *>(payload), r->remoteUID, PSL_UID_LEN) != 0) continue;
        if (h.length >= 64 && (psl_GetU32(payload + 56) != r->randomID || psl_GetU32(payload + 60) != r->mac))
            continue;
        const uint16_t tag = psl_GetU16(payload + 20);
        if (tag == 0) return;
        // The session takes the connection over: it closes it when it ends.
        t->entry[t->target] = nullptr;
        // With the slot empty, _PSL_TcpRoute_Release passes this connection by. Its framer stays
        // registered, so the session's data keeps arriving through _PSL_OnTcpStream.
        t->entryState[t->target] = 18;
        r->routeType = PSL_ROUTE_NONE;
        _PSL_SetRouteCandidate(PSL_ROUTE_RELAY_TCP, sid, conn, &from);
        r->ownsRoute = true;
        LinuxConn_setCloseCallback(conn, onRelayClosed, nullptr);
        r->relaySessionId = tag;
        _PSL_EndOthersOnRelayTag(sid, &from, tag);
        r->routeKind = 1;
        r->peerProtocol = h.length >= 80 ? payload[72] : h.version;
        r->peerScrambles = 1;
        if (h.length >= 88) r->peerNatType = payload[80];
        if (h.length >= 68) r->peerVersion = psl_GetU32(payload + 64);
        r->idleTicks = 0;
        r->tcpState = 18;
        t->elapsedMs = 0;
        PslValue v[] = {uidValue(r),
                        {"randomID", r->randomID, nullptr, 0, nullptr, 0},
                        {"mac", r->mac, nullptr, 0, nullptr, 0},
                        {"sessionTag", tag, nullptr, 0, nullptr, 0}};
        uint8_t pkt[PSL_HEADER_SIZE + 64];
        sendOn(conn, pkt, build("MSG_RELAY_ATTACH_R", "client", v, 4, pkt, sizeof pkt), &from);
        // Set after the route, the tag and the peer's fields, so a thread that sees CONNECTED
        // finds them filled in. The readers are woken last for the same reason.
        r->state = PSL_STATE_CONNECTED;
        _PSL_NotifyReaders();
        return;
    }
}

// What one read yields. The packets are copies, because they are delivered after the framer lock
// is released and the framer may be gone by then.
struct Delivery {
    LinuxConn *conn;
    const char *host;
    uint16_t portNet;
    std::vector<std::vector<uint8_t>> packets;
};

void collect(const uint8_t *packet, size_t size, const PSLPacketHeader *, void *arg) {
    static_cast<Delivery *>(arg)->packets.emplace_back(packet, packet + size);
}

}  // namespace

// A read may end in the middle of a packet or hold several. The framer keeps the incomplete rest
// for the next read, and the complete packets are delivered in the order they came, even when the
// stream breaks behind them.
void _PSL_OnTcpStream(LinuxConn *conn, const char *host, uint16_t portNet, uint8_t *buf, int64_t len,
                      void *) {
    if (!conn || !buf || len <= 0) return;
    Delivery d{conn, host, portNet, {}};
    bool broken = false;
    {
        // Held for the feeding only. A handler may destroy a connection, which takes this same
        // lock, so delivering packets from inside collect would deadlock.
        std::lock_guard<std::mutex> lk(g_framerMu);
        auto it = g_framers.find(conn);
        if (it == g_framers.end()) return;  // a socket the road has released
        broken = psl_StreamFramer_Feed(it->second.get(), buf, (size_t)len, collect, &d) < 0;
    }
    p2p_NetAddr from{};
    if (p2p_Net_ResolveAddr(host, portNet, &from) != 0) return;
    // The device's own connections (registration over TCP) carry no connect's relay answers: all to the
    // dispatcher.
    const bool device = _PSL_TcpRouteUpcalls().tcpLoginOwns(conn) != 0;
    if (device) {
        for (const std::vector<uint8_t> &p : d.packets)
            _PSL_TcpRouteUpcalls().dispatchMessage(p.data(), p.size(), host, portNet, conn, 1);
        if (broken) _PSL_TcpRouteUpcalls().tcpLoginStreamBroken(conn);
        return;
    }
    for (const std::vector<uint8_t> &p : d.packets) {
        PSLPacketHeader h{};
        psl_Header_Read(p.data(), &h);
        const uint8_t *payload = p.data() + PSL_HEADER_SIZE;
        if (h.type == MSG_RELAY_REQUEST_R || h.type == MSG_RELAY_REQUEST2_R || h.type == MSG_RELAY_ATTACH) {
            if (_PSL_InitState() != 2 && _PSL_InitState() != 1) return;
            // Taken for one relay message and released by the continue, so the dispatcher is
            // called without it.
            TableLock lk;
            if (h.type == MSG_RELAY_ATTACH)
                onAttach(h, payload, conn, from);
            else
                onRelayReply(h, payload, conn);
            continue;
        }
        _PSL_TcpRouteUpcalls().dispatchMessage(p.data(), p.size(), host, portNet, conn, 1);
    }
    if (broken) {
        // A stream that lost its framing cannot be resynchronised: its socket is let go like a failed one.
        TableLock lk;
        // The slots are searched only now, under the lock, because the packets just delivered may
        // have led to the connection being released or handed to a session.
        for (TcpRoute &t : g_routes) {
            for (int i = 0; i < PSL_MASTERS; ++i)
                if (t.master[i] == conn) {
                    t.masterConnected[i] = 0;
                    destroy(t.master[i]);
                }
            for (int i = 0; i < PSL_PEER_ENTRIES; ++i)
                if (t.entry[i] == conn) {
                    t.entryState[i] = 0;
                    destroy(t.entry[i]);
                }
        }
    }
}

int PSL_Set_TCP_Only(void) {
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    g_tcpOnly = true;
    return 0;
}

int _PSL_TcpOnlyFlag(void) {
    return g_tcpOnly.load() ? 1 : 0;
}

uint16_t _PSL_TcpWorkedPort(void) {
    return g_workedPort.load();
}

void _PSL_SetTcpWorkedPort(uint16_t port) {
    g_workedPort = port;
}

uint16_t _PSL_MasterTcpPort(int i) {
    TableLock lk;
    return i >= 0 && i < PSL_MASTERS ? g_ports[i] : 0;
}

void _PSL_TcpStream_Attach(LinuxConn *conn) {
    if (conn) freshFramer(conn);
}

void _PSL_TcpStream_Detach(LinuxConn *conn) {
    if (conn) dropFramer(conn);
}

int _PSL_TcpStream_FramerCount(void) {
    std::lock_guard<std::mutex> lk(g_framerMu);
    return (int)g_framers.size();
}

// Only arms the task and returns; the sockets are opened in its first tick. Slots left from an
// earlier run are closed by openSocket when they are filled again.
int _PSL_TcpRoute_Start(int sid) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    TcpRoute *t = routeOf(sid);
    if (!r || !t || r->state.load() != PSL_STATE_ALLOCATED) return -1;
    r->tcpState = 1;
    t->elapsedMs = 0;
    t->target = -1;
    return _PSL_AddSessionTask(sid, PSL_TASK_TCP, kTick, 0, tcpRouteTick) ? 0 : -1;
}

// Keeps the entries' connections and states from the route. A _PSL_TcpRoute_Release in between
// would empty them, leaving no relay to ask, and the state would run from 12 to 14.
int _PSL_TcpRelay_Start(int sid) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    TcpRoute *t = routeOf(sid);
    if (!r || !t || r->state.load() != PSL_STATE_ALLOCATED) return -1;
    r->tcpState = 12;
    t->elapsedMs = 0;
    t->target = -1;
    return _PSL_AddSessionTask(sid, PSL_TASK_TCP, kTick, 0, tcpRelayTick) ? 0 : -1;
}

void _PSL_TcpRoute_Release(int sid) {
    TableLock lk;
    // The tasks go before the sockets, so that no later tick opens or uses a slot that is being
    // emptied.
    _PSL_RemoveSessionTasks(sid, PSL_TASK_TCP);
    TcpRoute *t = routeOf(sid);
    if (!t) return;
    for (int i = 0; i < PSL_MASTERS; ++i) {
        destroy(t->master[i]);
        t->masterConnected[i] = 0;
    }
    for (int i = 0; i < PSL_PEER_ENTRIES; ++i) {
        destroy(t->entry[i]);
        t->entryState[i] = 0;
    }
    t->target = -1;
}

// Has to run while the connection manager still exists, since destroy closes a connection only
// through it.
void _PSL_TcpRoute_Stop(void) {
    {
        TableLock lk;
        for (TcpRoute &t : g_routes) {
            for (LinuxConn *&c : t.master) destroy(c);
            for (LinuxConn *&c : t.entry) destroy(c);
        }
        g_routes.clear();
        memcpy(g_ports, kDefaultPorts, sizeof g_ports);
    }
    // Taken after the table lock is released. The clear also removes framers of connections that
    // sit in no slot, such as those added by _PSL_TcpStream_Attach.
    std::lock_guard<std::mutex> lk(g_framerMu);
    g_framers.clear();
    g_tcpOnly = false;
    g_workedPort = 0;
}

void _PSL_SetMasterTcpPortsForTest(const uint16_t ports[12]) {
    TableLock lk;
    // Copies the whole table, so ports must hold PSL_MASTERS values. They apply from the next
    // openMasters.
    memcpy(g_ports, ports ? ports : kDefaultPorts, sizeof g_ports);
}

// The slot is overwritten without closing what it held, so it should be empty. A target of 0
// leaves the join target as it was.
void _PSL_TcpRoute_AdoptForTest(int sid, int entry, LinuxConn *conn, int entryState, int target) {
    TableLock lk;
    TcpRoute *t = routeOf(sid);
    if (!t || entry < 0 || entry >= PSL_PEER_ENTRIES) return;
    freshFramer(conn);
    t->entry[entry] = conn;
    t->entryState[entry] = (uint8_t)entryState;
    t->entryLastSend[entry] = 0;
    if (target) t->target = entry;
}

int _PSL_TcpRoute_DropForTest(int sid, int entry) {
    TableLock lk;
    TcpRoute *t = routeOf(sid);
    if (!t || entry < 0 || entry >= PSL_PEER_ENTRIES) return 0;
    const int held = t->entry[entry] ? 1 : 0;
    // Removes the framer only: the connection belongs to the caller and is not destroyed, unlike
    // in destroy.
    if (t->entry[entry]) dropFramer(t->entry[entry]);
    t->entry[entry] = nullptr;
    t->entryState[entry] = 0;
    t->target = -1;
    return held;
}
