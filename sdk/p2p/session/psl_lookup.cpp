// The lookup tasks of a connect: the master query, the server probe, the device query and the TCP
// reachability test. Each is a timer task of the session (run with the session table lock held) that sends
// on the library's main UDP socket and moves the session's state fields; the dispatcher moves them on when
// the answers come.
#include <string.h>

#include <atomic>
#include <string>

#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_master.h"
#include "p2p/session/psl_messages.h"
#include "p2p/session/psl_servers.h"
#include "p2p/session/psl_session.h"

namespace {

// These numbers tell _PSL_LookupTick_Begin which lookup is ticking. The reachability test is not
// one of them and passes -1.
enum { kFirstMaster = 0, kFirstProbe = 1, kFirstDevice = 2 };

// The fixed servers of the reachability test (TCP 80). Loopback only.
std::string g_reach[4] = {"127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"};
// Atomic because the setter and getter run without the table lock, while sendDeviceBatch reads it
// from a timer tick.
std::atomic<bool> g_newServerProtocol{false};

using TableLock = PslTableLock;

// The session forgets the task before the timer is removed, so its record does not keep a pointer
// to a timer that is gone. Callers do no more work in the tick after this.
void endTask(int sid, p2p_TimerTask *t) {
    _PSL_ForgetSessionTask(sid, t);
    p2p_SockTaskMng_RemoveTimer(t);
}

void sendUidMessage(const char *name, const char *uid, const char *host, uint16_t portNet) {
    LinuxConn *conn = _PSL_ServersConn();
    const PslMsgDef *m = psl_Msg_ByName(name);
    if (!conn || !m) return;
    PslValue v[] = {
        {"UID", 0, reinterpret_cast<const uint8_t *>(uid), strnlen(uid, PSL_UID_LEN), nullptr, 0}};
    // 64 bytes of room for the body is enough for one UID value. If the build reports zero or
    // less, nothing is sent and the caller is not told; the next tick of the lookup tries again.
    uint8_t pkt[PSL_HEADER_SIZE + 64];
    const int n = psl_Msg_Build(m, &m->forms[0], v, 1, pkt, sizeof pkt);
    if (n > 0) _PSL_SendPacket(conn, pkt, (uint16_t)n, host, portNet);
}

void sendMasterBatch(const char *uid) {
    LinuxConn *conn = _PSL_ServersConn();
    if (!conn) return;
    // Works on a copy of the master table, so the master list lock is not held while the packets
    // go out.
    PSLMasterEntry masters[PSL_MASTERS];
    const int n = _PSL_MasterTable(masters);
    for (int i = 0; i < n; ++i)
        if (masters[i].port) _PSL_SendQueryGroup(conn, masters[i].host, masters[i].port, uid, 0);
}

void sendProbeBatch() {
    LinuxConn *conn = _PSL_ServersConn();
    if (!conn) return;
    PslServerAddr all[PSL_GROUPS * 4];
    const int n = _PSL_AllServerAddresses(all, (int)(sizeof all / sizeof all[0]));
    for (int i = 0; i < n; ++i) _PSL_SendProbe(conn, all[i].host, all[i].portNet, 0, 0);
}

// Asks each server of the session's group about the remote UID. The second form of the query goes
// out only on a repeat, with the new protocol switched on, probeMode 0 and a server version of at
// least 19. In one repeated batch a version 18 server therefore gets MSG_QUERY_DEVICE and a
// version 19 server MSG_QUERY_DEVICE2, while the first batch uses MSG_QUERY_DEVICE for both.
void sendDeviceBatch(const PSLSessionRecord *r, const PSLConnectCtx *c, bool repeat) {
    PslServerAddr group[PSL_GROUP_SERVERS_MAX];
    const int n = _PSL_GroupAddresses(c->groupIndex, group, PSL_GROUP_SERVERS_MAX);
    for (int i = 0; i < n; ++i) {
        const bool v2 = repeat && g_newServerProtocol.load() && group[i].version >= 19 && c->probeMode == 0;
        sendUidMessage(v2 ? "MSG_QUERY_DEVICE2" : "MSG_QUERY_DEVICE", r->remoteUID, group[i].host,
                       group[i].portNet);
    }
}

void masterQueryTick(p2p_TimerTask *t, uint32_t, uint16_t, void *userData, int expired) {
    PSLConnectCtx *c = nullptr;
    PSLSessionRecord *r = _PSL_LookupTick_Begin(
        t, userData, expired,
        [](PSLSessionRecord *s) {
            int expect = 1;
            // The exchange succeeds only while the state is still 1, so a timeout cannot overwrite
            // a state that an answer has already moved on.
            s->serverState.compare_exchange_strong(expect, -1);
        },
        kFirstMaster, true, &c);
    const int sid = (int)(intptr_t)userData;
    if (!r) return;
    sendMasterBatch(r->remoteUID);
    if (r->serverState.load() != 1) endTask(sid, t);  // one more batch after the answer
}

void serverProbeTick(p2p_TimerTask *t, uint32_t, uint16_t, void *userData, int expired) {
    PSLConnectCtx *c = nullptr;
    // Probes of an earlier connect may have answered already: then the first tick probes at once.
    PSLSessionRecord *r = _PSL_LookupTick_Begin(
        t, userData, expired,
        [](PSLSessionRecord *s) {
            int expect = 3;
            // The timeout counts as a failure only while tcpState is 8 or less; above that the
            // server state is left as it is.
            if (s->tcpState.load() <= 8) s->serverState.compare_exchange_strong(expect, -2);
        },
        kFirstProbe, !_PSL_ProbeAnswered(), &c);
    const int sid = (int)(intptr_t)userData;
    if (!r) return;
    sendProbeBatch();
    // The answer is noticed here by polling, so state 4 can come up to one tick (1000 ms) after
    // the packet. The exchange leaves any state other than 3 alone, but the task ends either way.
    if (_PSL_ProbeAnswered()) {
        int expect = 3;
        r->serverState.compare_exchange_strong(expect, 4);
        endTask(sid, t);
    }
}

void deviceQueryTick(p2p_TimerTask *t, uint32_t, uint16_t, void *userData, int expired) {
    PSLConnectCtx *c = nullptr;
    PSLSessionRecord *r = _PSL_LookupTick_Begin(
        t, userData, expired,
        [](PSLSessionRecord *s) {
            int expect = 5;
            s->serverState.compare_exchange_strong(expect, -3);
        },
        kFirstDevice, true, &c);
    const int sid = (int)(intptr_t)userData;
    if (!r) return;
    const uint64_t now = p2p_Clock_Ms();
    // Zero means no answer seen yet, so a clock reading of 0 is stored as 1. With the answer
    // noticed at 10,000 ms, the tick at 12,000 still sends (the difference is exactly 2000) and
    // the one at 12,500 ends the task.
    if (r->serverState.load() == 6 && !c->deviceKnownMs) c->deviceKnownMs = now ? now : 1;
    // The servers are asked for 2 s more after the first answer, to collect every server's view.
    if (!c->deviceKnownMs || now - c->deviceKnownMs <= 2000)
        sendDeviceBatch(r, c, true);
    else
        endTask(sid, t);
}

// The reachability sockets report back through these; the socket is matched against the session's slot.
void reachDone(LinuxConn *conn, void *arg, bool connected) {
    // Undoes the packing done in reachTick: session 5 with slot 2 travels as 5 * 4 + 2 = 22, and
    // 22 gives back 5 and 2. Two bits hold the slot, so there can be no more than four.
    const int sid = (int)((intptr_t)arg >> 2), slot = (int)((intptr_t)arg & 3);
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    // A late report from a socket that was replaced or released no longer matches its slot and is
    // dropped here, before it can touch the newer socket.
    if (!r || !c || c->reachConns[slot] != conn) return;
    // One successful connection decides the test. A failure leaves the state alone, since the
    // other servers may still answer.
    if (connected) r->reachState = 4;
    c->reachConns[slot] = nullptr;
    if (_PSL_ConnMgr()) LinuxConnMgr_destroyConnection(_PSL_ConnMgr(), conn);
}
void reachConnected(LinuxConn *conn, void *arg) {
    reachDone(conn, arg, true);
}
void reachFailed(LinuxConn *conn, int, void *arg) {
    reachDone(conn, arg, false);
}

// State 1 opens one connection per server and moves to 2, or to 3 when a socket could not be
// started. Later ticks only wait, until reachDone has stored 4 or the time runs out, which gives
// 3.
void reachTick(p2p_TimerTask *t, uint32_t, uint16_t, void *userData, int expired) {
    PSLConnectCtx *c = nullptr;
    PSLSessionRecord *r = _PSL_LookupTick_Begin(
        t, userData, expired,
        [](PSLSessionRecord *s) {
            if (s->reachState.load() != 4) s->reachState = 3;
        },
        -1, false, &c);
    const int sid = (int)(intptr_t)userData;
    if (!r) return;
    const int state = r->reachState.load();
    if (state == 4) {
        endTask(sid, t);
        return;
    }
    LinuxConnMgr *mgr = _PSL_ConnMgr();
    if (state != 1 || !mgr) return;
    bool failed = false;
    for (int slot = 0; slot < 4 && !failed; ++slot) {
        if (c->reachConns[slot]) {
            LinuxConnMgr_destroyConnection(mgr, static_cast<LinuxConn *>(c->reachConns[slot]));
            c->reachConns[slot] = nullptr;
        }
        LinuxConn *conn = nullptr;
        if (LinuxConnMgr_createConnection(mgr, LINUXCONN_TCP, LINUXCONN_CLIENT, 0, &conn) != 0 || !conn) {
            failed = true;
            break;
        }
        // Stored before the open, because reachDone ignores a socket it does not find in its slot.
        c->reachConns[slot] = conn;
        uint16_t port = htons(80);
        void *arg = (void *)(intptr_t)((sid << 2) | slot);
        if (LinuxConn_open(conn, g_reach[slot].c_str(), &port, 0, reachConnected, arg, reachFailed, arg) !=
            0) {
            c->reachConns[slot] = nullptr;
            LinuxConnMgr_destroyConnection(mgr, conn);
            failed = true;
        }
    }
    // Checked again because a callback may have stored 4 while the sockets were being opened, and
    // that result must not be overwritten.
    if (r->reachState.load() == 1) r->reachState = failed ? 3 : 2;
}

}  // namespace

// First step of the server states: 1 while the masters are asked, 3 while servers are probed, 5
// while the device is looked up; timeouts turn these into -1, -2 and -3. Each start function sends
// a batch at once, so the first request does not wait for the timer.
int _PSL_MasterQuery_Start(int sid) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!r || !c) return -1;
    r->serverState = 1;
    // Drops the group found by an earlier query, because sendDeviceBatch picks its servers by this
    // index.
    c->groupIndex = -1;
    sendMasterBatch(r->remoteUID);
    return _PSL_AddSessionTask(sid, PSL_TASK_SERVERS, 500, 60000, masterQueryTick) ? 0 : -1;
}

int _PSL_ServerProbe_Start(int sid) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r) return -1;
    r->serverState = 3;
    sendProbeBatch();
    return _PSL_AddSessionTask(sid, PSL_TASK_SERVERS, 1000, 60000, serverProbeTick) ? 0 : -1;
}

int _PSL_DeviceQuery_Start(int sid) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!r || !c) return -1;
    r->serverState = 5;
    // Passing false marks this as the first batch, which uses the older query for every server.
    sendDeviceBatch(r, c, false);
    return _PSL_AddSessionTask(sid, PSL_TASK_SERVERS, 500, 60000, deviceQueryTick) ? 0 : -1;
}

void _PSL_ReachTest_Start(int sid) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r) return;
    // The table lock is still held here, so the first tick cannot run before the state is 1.
    if (_PSL_AddSessionTask(sid, PSL_TASK_REACH, 20, 10000, reachTick)) r->reachState = 1;
}

void _PSL_ReleaseReachSockets(int sid) {
    TableLock lk;
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!c) return;
    // Slots are cleared even when there is no connection manager left. A callback that arrives
    // afterwards finds no match in reachDone and does nothing.
    for (void *&conn : c->reachConns) {
        if (conn && _PSL_ConnMgr())
            LinuxConnMgr_destroyConnection(_PSL_ConnMgr(), static_cast<LinuxConn *>(conn));
        conn = nullptr;
    }
}

void _PSL_SetReachServersForTest(const char *const hosts[4]) {
    static const char *const kDefault[4] = {"127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"};
    TableLock lk;
    // A null array, or a null entry in it, puts the default address back. The lock is needed
    // because reachTick reads these strings.
    for (int i = 0; i < 4; ++i) g_reach[i] = hosts && hosts[i] ? hosts[i] : kDefault[i];
}

void _PSL_SetNewServerProtocol(int on) {
    // Read for every server of every repeated batch, so a change also reaches a device query that
    // is already running.
    g_newServerProtocol = on != 0;
}

int _PSL_NewServerProtocol(void) {
    return g_newServerProtocol.load() ? 1 : 0;
}
