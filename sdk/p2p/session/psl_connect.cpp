/*
 * Drives the server side of a connect: it waits for the master list, follows the server and TCP
 * phases, picks a punched, relayed or TCP route and reports the outcome to the servers. Timer
 * tasks move the state fields of the session record, and the step functions poll them together
 * with a per-session context, both under the table lock. A step returns a negative verdict, 0 to
 * go on, 2 or 3 to choose UDP routes or the TCP relay, and 4, 5 or 6 for a finished route. Begin
 * must come before the steps, and End clears up; a device probe shares Begin but is driven by two
 * timers.
 */
#include "p2p/session/psl_connect.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "p2p/session/psl_master.h"
#include "p2p/session/psl_messages.h"
#include "p2p/session/psl_session.h"

namespace {

using TableLock = PslTableLock;

std::vector<PSLConnectCtx> g_ctx;  // one per session, guarded by the table lock
std::atomic<bool> g_abortAll{false};
std::atomic<int> g_connectsUnderWay{0};
// In the parameter order of PSL_Set_Connect_Options; parallel is the one that starts switched on.
std::atomic<uint8_t> g_options[4] = {1, 0, 0, 0};
std::atomic<LinuxConn *> g_testConn{nullptr};
uint32_t g_probeCounter = 0;  // session words of probes (table lock)
// Zero means the local identity has not been worked out yet.
uint32_t g_macWord = 0;
uint64_t g_lastNatReset = 0;  // monotonic ms
uint16_t g_macHead = 0;

uint16_t randomNonZero16() {
    return _PSL_RandomNonZero16();
}

// Cached after the first success, except that an override from the step table is applied afresh on
// each call. The address 02:11:22:33:44:55 gives the word 0x22334455 and the head 0x0211.
void localIdentity() {
    uint8_t over[6];
    const bool overridden = _PSL_ConnectSteps().privateMac(over) == 1;
    if (g_macWord && !overridden) return;
    p2p_LocalIfInfo info{};
    const uint8_t *m = info.mac;
    if (overridden) {
        m = over;
        g_macWord = 0;
        g_macHead = 0;
    }
    if ((overridden || p2p_Net_GetLocalMacAndIPv4(&info) == 0) && (m[0] | m[1] | m[2] | m[3] | m[4] | m[5])) {
        g_macWord = (uint32_t)m[2] << 24 | (uint32_t)m[3] << 16 | (uint32_t)m[4] << 8 | m[5];
        g_macHead = (uint16_t)(m[0] << 8 | m[1]);
    }
    // Each half is filled in separately, since a usable address can still have zeros in one of
    // them. A word left at zero would also make the next call work everything out again.
    if (!g_macWord) g_macWord = (uint32_t)randomNonZero16() << 16 | randomNonZero16();
    if (!g_macHead) g_macHead = randomNonZero16();
}

// True once the LAN search has ended, in either of its two end states. Until then most server
// verdicts are held back, because the LAN may still produce the route.
bool lanOver(const PSLSessionRecord *r) {
    return r->lanState == -1 || r->lanState == 2;
}

bool tcpOnly() {
    return _PSL_ConnectSteps().tcpOnlyFlag() != 0;
}

// The asleep check with a verdict between the two codes.
int asleepOr(int sid, int otherwise) {
    return _PSL_CheckDeviceAsleep(sid, 0) ? PSL_ERR_DEVICE_ASLEEP : otherwise;
}

// The session of a task, when it still runs the connect the task was made for.
PSLSessionRecord *taskSession(void *userData, PSLConnectCtx **ctx) {
    // The timer carries the session number, not a pointer, and a number can be reused. Comparing
    // randomID and mac with the copies Begin stored in the context keeps an old task from acting
    // on a later connect in the same slot.
    const int sid = (int)(intptr_t)userData;
    PSLSessionRecord *r = _PSL_Session(sid);
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!r || !c || r->state.load() != PSL_STATE_ALLOCATED || r->randomID != c->randomID || r->mac != c->mac)
        return nullptr;
    *ctx = c;
    return r;
}

void finishProbe(int sid, int result) {
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!c) return;
    // The callback is copied out and cleared first, because the session is given back before it is
    // called. Clearing it also limits a probe to one report.
    const PSL_ProbeFn cb = c->probeCallback;
    void *arg = c->probeArg;
    c->probeCallback = nullptr;
    _PSL_RemoveSessionTasks(sid, -1);
    _PSL_ReleaseReachSockets(sid);
    _PSL_FreeSession(_PSL_Session(sid));
    if (cb) cb(result, arg, PSL_ERR_TIMEOUT);
}

void probeKickTick(p2p_TimerTask *t, uint32_t, uint16_t, void *userData, int expired) {
    PSLConnectCtx *c = nullptr;
    PSLSessionRecord *r = _PSL_LookupTick_Begin(t, userData, expired, nullptr, -1, false, &c);
    const int sid = (int)(intptr_t)userData;
    if (!r) return;
    // An empty resolution counts as ready, or this task would wait on it at each tick. Once the
    // list is ready the task starts the query at most once and ends.
    if (_PSL_MasterState() == PSL_MASTERS_EMPTY) _PSL_SetMasterState(PSL_MASTERS_READY);
    if (_PSL_MasterState() != PSL_MASTERS_READY) return;
    if (!tcpOnly() && r->serverState.load() == 0) _PSL_MasterQuery_Start(sid);
    _PSL_ForgetSessionTask(sid, t);
    p2p_SockTaskMng_RemoveTimer(t);
}

void probeWatchTick(p2p_TimerTask *t, uint32_t, uint16_t, void *userData, int expired) {
    PSLConnectCtx *c = nullptr;
    PSLSessionRecord *r = taskSession(userData, &c);
    const int sid = (int)(intptr_t)userData;
    if (!r) {  // the connect ended or the session is no longer connecting: the task ends with it
        _PSL_ForgetSessionTask(sid, t);
        p2p_SockTaskMng_RemoveTimer(t);
        return;
    }
    if (expired) {
        // Emptying the slot first keeps finishProbe, which removes each task still listed, from
        // removing this one, which has already run out.
        _PSL_ForgetSessionTask(sid, t);
        finishProbe(sid, PSL_ERR_TIMEOUT);
        return;
    }
    int rc = _PSL_CheckConnectAbort(sid);
    if (rc == 0) {
        rc = _PSL_ServerRouteStep(sid, r->tcpRelayRefused.load());
        if (rc > 0) _PSL_RemoveSessionTasks(sid, PSL_TASK_TCP);
        // Either route choice means the device can be reached, which is all a probe asks. Success
        // is then judged by the mode and not by rc, so a mode of 2 that is already set ends the
        // probe too.
        if (rc == 2 || rc == 3) c->probeMode = 2;
    }
    if (rc < 0)
        finishProbe(sid, rc);
    else if (c->probeMode == 2)
        finishProbe(sid, 0);
}

// The punch and relay starts; a task that cannot start has given up.
void startPunch(PSLSessionRecord *r, int sid, int lifetimeMs) {
    if (_PSL_ConnectSteps().punchStart(sid, lifetimeMs) != 0) r->punchState = -1;
}
void startRelay(PSLSessionRecord *r, int sid) {
    if (_PSL_ConnectSteps().relayRequestStart(sid) != 0) r->relayState = -1;
}

}  // namespace

// Each value must be 0 or 1. The settings are shared by all sessions, and the first is read again
// at each remote step, so a change can reach a connect under way.
int PSL_Set_Connect_Options(uint8_t parallel, uint8_t noDecoys, uint8_t fastPunch, uint8_t treatAsRemote) {
    const uint8_t v[4] = {parallel, noDecoys, fastPunch, treatAsRemote};
    for (int i = 0; i < 4; ++i) {
        if (v[i] >= 2) return PSL_ERR_INVALID;
        g_options[i] = v[i];
    }
    return 0;
}

int _PSL_ConnectOption(int index) {
    return index >= 0 && index < 4 ? g_options[index].load() : 0;
}

// Punches first and asks for the relay only when the punch has failed (-1) or was ruled out (2).
// The relay is the last resort, so its failure ends the whole attempt.
int _PSL_SequentialRouteStep(int sid) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r) return PSL_ERR_NOT_INIT;
    if (r->relayState.load() == -1) return PSL_ERR_ROUTES_GAVE_UP;
    if (r->serverState.load() == 6 && r->punchState.load() == 0) {
        // Types 2 and 2 add up to 4 and are punched; 3 and 2 make 5 and go to the relay.
        if (r->peerNatType + _PSL_ConnectSteps().natType() > 4)
            r->punchState = 2;  // both behind hard NATs: no punching
        else
            startPunch(r, sid, 6000);
    }
    // Read again after the start above, so a punch ruled out or failed just now leads to the relay
    // in this same step.
    const int punch = r->punchState.load();
    if (punch == -1 || punch == 2) {
        // A relay state other than 0 means it was already asked for; this step then just looks at
        // its result.
        if (r->relayState.load() != 0) return r->relayState.load() == 5 ? 5 : 0;
        startRelay(r, sid);
        if (r->relayState.load() == -1) return PSL_ERR_ROUTES_GAVE_UP;
    }
    if (r->punchState.load() == 3) return 4;
    return r->relayState.load() == 5 ? 5 : 0;
}

// Starts punch and relay together once the server phase has reached 6, and gives up only when
// neither can succeed. If both are ready in one step, the punched route wins.
int _PSL_ParallelRouteStep(int sid) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r) return PSL_ERR_NOT_INIT;
    // Read before the starts below, so a start that fails at once is noticed on the next call, not
    // on this one.
    const int punch = r->punchState.load();
    if ((punch == 2 || punch < 0) && r->relayState.load() == -1) return PSL_ERR_ROUTES_GAVE_UP;
    if (r->serverState.load() == 6 && punch == 0) {
        if (r->peerNatType == 10)
            r->punchState = 2;  // a TCP-only device is never punched
        else
            startPunch(r, sid, 60000);
        startRelay(r, sid);
    }
    if (r->punchState.load() == 3) return 4;
    return r->relayState.load() == 5 ? 5 : 0;
}

int _PSL_TcpRelayResult(int sid) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r) return PSL_ERR_NOT_INIT;
    // An end state is looked at before the refusal flag, so a TCP relay that is up (18) counts
    // even if a refusal was noted.
    const int ts = r->tcpState.load();
    if (ts == 14 || ts == 17) return PSL_ERR_ROUTES_GAVE_UP;
    if (ts == 18) return 6;
    return r->tcpRelayRefused.load() ? PSL_ERR_REFUSED_BUSY : 0;
}

// Callers need the table lock for as long as they use the pointer. When the session count has
// changed, the vector is filled anew, which drops the old contexts and may move the storage.
PSLConnectCtx *_PSL_ConnectCtx(int sid) {
    const int n = _PSL_MaxSessions();
    if (sid < 0 || sid >= n) return nullptr;
    if ((int)g_ctx.size() != n) {
        if (!_PSL_Running()) return nullptr;  // never made afresh while the library stops
        g_ctx.assign((size_t)n, PSLConnectCtx{});
        for (int i = 0; i < n; ++i) _PSL_ConnectCtx_Reset(i);
    }
    return &g_ctx[(size_t)sid];
}

// Wipes the task slots without stopping their timers, so the tasks must be removed before a reset.
// The indexes and wake times become -1 because 0 is a valid entry and a valid time.
void _PSL_ConnectCtx_Reset(int sid) {
    if (sid < 0 || sid >= (int)g_ctx.size()) return;
    PSLConnectCtx &c = g_ctx[(size_t)sid];
    c = PSLConnectCtx{};
    c.groupIndex = -1;
    c.firstAnswerEntry = -1;
    for (PSLPeerEntry &e : c.entries) e.wakeMs = -1;
}

// Puts the task in the first free slot and returns null when the slots are full or no timer can be
// made. Recording it there is what lets _PSL_RemoveSessionTasks find it later.
p2p_TimerTask *_PSL_AddSessionTask(int sid, int kind, uint32_t period, uint32_t lifetime, p2p_TimerFn fn) {
    TableLock lk;
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!c) return nullptr;
    for (auto &slot : c->tasks) {
        if (slot.task) continue;
        p2p_TimerTask *t = p2p_SockTaskMng_AddTimer(period, lifetime, 0, fn, (void *)(intptr_t)sid);
        if (!t) return nullptr;
        slot.kind = kind;
        slot.task = t;
        return t;
    }
    return nullptr;
}

// A negative kind removes the session's tasks of every kind.
void _PSL_RemoveSessionTasks(int sid, int kind) {
    TableLock lk;
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!c) return;
    for (auto &slot : c->tasks) {
        if (!slot.task || (kind >= 0 && slot.kind != kind)) continue;
        p2p_TimerTask *t = slot.task;
        slot.task = nullptr;
        p2p_SockTaskMng_RemoveTimer(t);
    }
}

// Common opening of the lookup ticks. On null the caller must return at once and leave the task
// alone, as it may already be gone. On expiry giveUp runs while the session still belongs to this
// connect, so it can record the failure in the record.
PSLSessionRecord *_PSL_LookupTick_Begin(p2p_TimerTask *t, void *userData, int expired, PSL_GiveUpFn giveUp,
                                        int firstTick, bool skipFirst, PSLConnectCtx **ctx) {
    const int sid = (int)(intptr_t)userData;
    PSLConnectCtx *c = nullptr;
    PSLSessionRecord *r = taskSession(userData, &c);
    if (!r) {  // the connect ended or the session is no longer connecting: the task ends with it
        _PSL_ForgetSessionTask(sid, t);
        if (!expired) p2p_SockTaskMng_RemoveTimer(t);
        return nullptr;
    }
    if (expired) {
        if (giveUp) giveUp(r);
        _PSL_ForgetSessionTask(sid, t);
        return nullptr;
    }
    // Each index marks one kind of first tick, once per connect, since Begin clears the marks.
    // With skipFirst that tick does nothing and the task lives on; a negative index turns the
    // whole step off.
    if (firstTick >= 0 && firstTick < (int)sizeof c->firstTickDone && !c->firstTickDone[firstTick]) {
        c->firstTickDone[firstTick] = 1;
        if (skipFirst) return nullptr;
    }
    *ctx = c;
    return r;
}

// Clears the slot but leaves the timer alone. It takes no lock itself, so the caller must already
// hold the table lock.
void _PSL_ForgetSessionTask(int sid, p2p_TimerTask *task) {
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!c) return;
    for (auto &slot : c->tasks)
        if (slot.task == task) slot.task = nullptr;
}

namespace {
void knockTick(p2p_TimerTask *t, uint32_t, uint16_t, void *userData, int expired) {
    TableLock lk;
    const int sid = (int)(intptr_t)userData;
    PSLSessionRecord *r = _PSL_Session(sid);
    const int route = r ? r->routeType.load() : PSL_ROUTE_NONE;
    // The shared tick opening cannot serve here: it accepts sessions that are still connecting,
    // while knocking starts after the connect. A change to a relayed route or a lost connection
    // ends the knocking.
    if (!r || expired || r->noKnock || r->state.load() != PSL_STATE_CONNECTED || !r->routeConn ||
        (route != PSL_ROUTE_LAN && route != PSL_ROUTE_P2P)) {
        _PSL_ForgetSessionTask(sid, t);
        p2p_SockTaskMng_RemoveTimer(t);
        return;
    }
    char uid[PSL_UID_LEN + 1] = {};
    memcpy(uid, r->remoteUID, PSL_UID_LEN);
    _PSL_ConnectSteps().sendHello(MSG_P2P_HELLO_R, r->routeConn, &r->routeAddr, uid, r->randomID, r->mac,
                                  r->ver ? 0 : 1, 0, _PSL_HelloSide(r->incoming));
}
}  // namespace

// Returns 0 also when there is nothing to knock on; -1 means the task could not be added. A tick
// each 500 ms over 5 seconds makes about ten hellos.
int _PSL_Knock_Start(int sid) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r || r->noKnock || (r->routeKind != 0 && r->routeKind != 2)) return 0;
    return _PSL_AddSessionTask(sid, PSL_TASK_KNOCK, 500, 5000, knockTick) ? 0 : -1;
}

// Gives a session the two words that tell its connect from others. The low half of randomID is a
// counter with a random start, the high half the head of the local address: head 0x0211 and
// counter 0x0042 give 0x02110042.
void _PSL_NewSessionWords(int sid) {
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r) return;
    localIdentity();
    g_probeCounter = g_probeCounter == 0 ? randomNonZero16() : (g_probeCounter + 1) & 0xFFFF;
    // The counter wraps from 0xFFFF to 1, since 0 stands for a counter not yet started.
    if (g_probeCounter == 0) g_probeCounter = 1;
    r->randomID = g_probeCounter + ((uint32_t)g_macHead << 16);
    r->mac = g_macWord;
}

LinuxConn *_PSL_ServersConn(void) {
    LinuxConn *main = _PSL_MainConn();
    return main ? main : g_testConn.load();
}

void _PSL_SetServersConnForTest(LinuxConn *conn) {
    g_testConn = conn;
}

// The flag stays set until it is cleared, and _PSL_ServerPhases_Run clears it on entry, so it acts
// on blocking connects that have already begun. Sessions reserved by the caller ignore it and need
// PSL_Connect_Abort.
int PSL_Connect_Abort_All(void) {
    g_abortAll = true;
    p2p_SockTaskMng_Nudge();  // a blocking connect waiting for the next pass looks now
    return 0;
}

int PSL_Connect_Abort(int sid) {
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r) return PSL_ERR_SESSION;
    r->abortRequested = 1;
    p2p_SockTaskMng_Nudge();
    return 0;
}

int _PSL_ConnectAbortFlag(void) {
    return g_abortAll.load() ? 1 : 0;
}

void _PSL_ClearConnectAbort(void) {
    g_abortAll = false;
}

int _PSL_ConnectsUnderWay(void) {
    return g_connectsUnderWay.load();
}

void _PSL_ConnectUnderWay(int delta) {
    g_connectsUnderWay += delta;
}

// The order of the tests decides which verdict wins when several apply: an abort first, then what
// the peer said, then sleep or the missing relay.
int _PSL_CheckConnectAbort(int sid) {
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r) return PSL_ERR_NOT_INIT;
    // A session reserved by the caller listens to its own flag, any other to the global one.
    const bool aborted = r->reservedByCaller.load() ? r->abortRequested.load() != 0 : g_abortAll.load();
    if (aborted) return PSL_ERR_ABORTED;
    if (r->refusedOld.load()) return r->peerProtocol < 7 ? (int)PSL_ERR_OLD_PEER : (int)PSL_ERR_REFUSED;
    if (r->refused.load()) return PSL_ERR_REFUSED;
    if (r->uidRejected.load()) return PSL_ERR_UID;
    if (r->busy.load()) return PSL_ERR_REFUSED_BUSY;
    if (r->errPeerSelfConnect.load()) return PSL_ERR_SELF_CONNECT;
    // A missing relay matters only once the connect depends on one. With noRelay set, relay state
    // 1 and TCP state 5 still go on, while relay state 2 ends in PSL_ERR_NO_RELAY.
    if ((r->relayState.load() <= 1 && r->tcpState.load() < 13) || !r->noRelay.load())
        return _PSL_CheckDeviceAsleep(sid, 2000) ? PSL_ERR_DEVICE_ASLEEP : 0;
    return PSL_ERR_NO_RELAY;
}

int _PSL_CheckDeviceAsleep(int sid, int thresholdMs) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!r || !c) return 0;
    const int ts = r->tcpState.load();
    if (r->relayState.load() > 2 || ts == 15 || ts == 16 || ts == 18) return 0;
    // In an ordinary connect the new server protocol switches this check off; a probe still makes
    // it.
    if (c->probeMode == 0 && _PSL_NewServerProtocol()) return 0;
    const uint64_t now = p2p_Clock_Ms();
    // Counts as 0 when no mark was set or the clock was put back.
    const uint64_t elapsed = c->firstMarkMs && now > c->firstMarkMs ? now - c->firstMarkMs : 0;
    bool old = false, anySet = false, allWaking = true, someWaking = false, wakingWithTime = false;
    for (const PSLPeerEntry &e : c->entries) {
        // Tested before the address check, so an entry without an address can still bring in the
        // older rule below.
        if (e.version >= 1 && e.version <= 17) old = true;
        if (!e.hasA && !e.hasB) continue;
        anySet = true;
        const bool waking = e.sleepClass == PSL_SLEEP_WAKING;
        // Starts out true, so it proves nothing until an entry with an address has voted; anySet
        // and someWaking guard that case.
        allWaking = allWaking && waking;
        someWaking = someWaking || waking;
        if (e.hasA && waking && e.wakeMs != -1 && e.wakeMs < 600000) wakingWithTime = true;
    }
    // Without an old server, agreement among the entries counts at once. Otherwise two seconds
    // must pass and one entry must give a wake time under ten minutes. The caller's threshold is
    // not used on this path.
    if (!old) {
        if (anySet && allWaking) return 1;
        if (elapsed <= 2000) return 0;
        return wakingWithTime ? 1 : 0;
    }
    // With an old server one waking entry is enough after the threshold. At 2,000 ms and one of
    // two entries waking, the answer is 0 at 1,500 ms and 1 at 2,001 ms.
    return someWaking && (elapsed > (uint64_t)(thresholdMs < 0 ? 0 : thresholdMs) || allWaking) ? 1 : 0;
}

int _PSL_ServerRouteStep(int sid, uint8_t tcpRelayRefused) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!r || !c) return PSL_ERR_NOT_INIT;
    const int ss = r->serverState.load(), ts = r->tcpState.load(), reach = r->reachState.load();
    if (r->lanState == -1 && _PSL_MasterState() == PSL_MASTERS_EMPTY) return PSL_ERR_NO_MASTER;
    // Once the LAN and the UDP query have both failed, the TCP state decides. A TCP state not
    // listed here means that route is still under way, and control falls through to the tests
    // below.
    if (lanOver(r) && ss < 0) {
        if (ss == -1) {
            if (ts == 3 || ts == 6)
                return reach == 3   ? PSL_ERR_NO_INTERNET
                       : reach == 4 ? PSL_ERR_MASTERS_SILENT
                                    : PSL_ERR_SERVERS_UNREACHABLE;
            if (ts == 8) return PSL_ERR_SERVERS_UNREACHABLE;
            if (ts == 10) return 3;
            if (ts == 11) return asleepOr(sid, PSL_ERR_UNREACHABLE);
        } else if (ss == -2) {
            if (ts == 3 || ts == 6 || ts == 8 || ts == 11) return PSL_ERR_NOT_ANSWERED;
            if (ts == 10) return 3;
        } else if (ss == -3) {
            if (ts == 3 || ts == 6 || ts == 8 || ts == 11) return asleepOr(sid, PSL_ERR_UNREACHABLE);
            if (ts == 10) return 3;
        }
    }
    // TCP is ready but UDP may still do better, so it gets five seconds unless the server state is
    // 1. With a wait begun at 12,000 ms, 3 is returned from 17,000 ms on, provided the mode is 1
    // or the LAN is over.
    if (!tcpRelayRefused && ts == 10) {
        // Five seconds by the clock, whatever the steps' pace.
        const uint64_t now = p2p_Clock_Ms();
        if (now < c->tcpWaitSinceMs) c->tcpWaitSinceMs = now;  // a clock set back
        if (ss == 1 || now - c->tcpWaitSinceMs >= 5000) {
            if (r->connectMode.load() == 1 || lanOver(r)) return 3;
        }
    }
    if (ss == 5 || ts == 9) {
        // One addressed entry that is not asleep is enough to go on; with no addressed entry the
        // verdict is PSL_ERR_ASLEEP as well.
        bool awake = false;
        for (const PSLPeerEntry &e : c->entries)
            if ((e.hasA || e.hasB) && e.sleepClass != PSL_SLEEP_ASLEEP) awake = true;
        if (!awake) return PSL_ERR_ASLEEP;
    }
    // Here TCP is the sole server route, so its failure is final without waiting for the LAN or a
    // UDP state.
    if (tcpOnly()) {
        if (ts == 3 || ts == 6) return PSL_ERR_TCP_ONLY;
        if (ts == 8) return PSL_ERR_SERVERS_UNREACHABLE;
        if (ts == 10) return 3;
        if (ts == 11) return asleepOr(sid, PSL_ERR_UNREACHABLE);
    }
    // States 2 and 4 are hand-over points: the next phase begins when this step starts it.
    if (ss == 2) _PSL_ServerProbe_Start(sid);
    if (ss == 4) _PSL_DeviceQuery_Start(sid);
    // Read afresh, since the starts above may have moved the state. Even a finished server phase
    // is held back until the mode is 1 or the LAN is over.
    return r->serverState.load() == 6 && (r->connectMode.load() == 1 || lanOver(r)) ? 2 : 0;
}

int _PSL_ServerPhases_Begin(int sid) {
    {
        TableLock lk;
        PSLSessionRecord *r = _PSL_Session(sid);
        if (!r || !_PSL_ConnectCtx(sid)) return PSL_ERR_NOT_INIT;
        // The probe mode must outlive the reset below; the rest of the context starts anew, a
        // probe's callback included.
        const uint8_t keepProbe = _PSL_ConnectCtx(sid)->probeMode;
        // Tasks and sockets go before the reset, which would otherwise wipe the slots that lead to
        // them.
        _PSL_RemoveSessionTasks(sid, -1);
        _PSL_ConnectSteps().tcpRouteRelease(sid);
        _PSL_ReleaseReachSockets(sid);
        _PSL_ConnectCtx_Reset(sid);
        PSLConnectCtx *c = _PSL_ConnectCtx(sid);
        c->randomID = r->randomID;
        c->mac = r->mac;
        c->probeMode = keepProbe;
        c->startMs = p2p_Clock_Ms();
        r->measureRtt = 1;
        r->serverState = 0;
        r->punchState = 0;
        r->relayState = 0;
        r->tcpState = 0;
        r->connectMode = 0;
        r->reachState = 0;
    }
    // Started after the reset, which would otherwise wipe their task slots and their state.
    _PSL_StartMasterResolve();
    _PSL_ReachTest_Start(sid);
    return 0;
}

int _PSL_ServerPhases_Step(int sid) {
    const int abort = _PSL_CheckConnectAbort(sid);
    if (abort < 0) return abort;
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!r || !c) return PSL_ERR_NOT_INIT;
    if (!c->mastersKicked) {
        // An empty resolution still lets the connect go on, with the application's hosts if it set any.
        if (_PSL_MasterState() == PSL_MASTERS_EMPTY) {
            _PSL_ConnectSteps().addUserMastersOnce();
            _PSL_SetMasterState(PSL_MASTERS_READY);
        }
        if (_PSL_MasterState() == PSL_MASTERS_READY) {
            _PSL_ConnectSteps().addUserMastersOnce();
            // The kick happens once per connect. Until the list is ready, each call skips it and
            // still evaluates the states below.
            c->mastersKicked = 1;
            if (!tcpOnly() && r->serverState.load() == 0) _PSL_MasterQuery_Start(sid);
            if (r->tcpState.load() == 0) _PSL_ConnectSteps().tcpRouteStart(sid);
        }
    }
    return _PSL_ServerRouteStep(sid, r->tcpRelayRefused.load());
}

// Acts once per connect; later calls find the mark and return. A failure stops all tasks and is
// reported, except when the library is shutting down. A success stops just the search tasks, so
// punch and relay can carry on.
void _PSL_ServerPhases_End(int sid, int result) {
    TableLock lk;
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!c || c->ended) return;
    c->ended = 1;
    if (result < 0) {
        _PSL_RemoveSessionTasks(sid, -1);
        if (result != PSL_ERR_NOT_INIT) _PSL_SendSessionReport(sid, result, -1, nullptr, 0);
    } else {
        _PSL_RemoveSessionTasks(sid, PSL_TASK_SERVERS);
        _PSL_RemoveSessionTasks(sid, PSL_TASK_TCP);
        _PSL_RemoveSessionTasks(sid, PSL_TASK_REACH);
    }
    _PSL_ConnectSteps().tcpRouteRelease(sid);
    _PSL_ReleaseReachSockets(sid);
}

// The form of the connect that does not block: round 0 begins it, and later rounds move it on. The
// context's phaseB remembers the stage between calls: 0 for the server phases, 1 for UDP routes, 2
// for the TCP relay.
int _PSL_ServerRemoteStep(int sid, int round) {
    int rc = round == 0 ? _PSL_ServerPhases_Begin(sid) : 0;
    bool phaseB = false, lanDone = false;
    int mode = 0;
    {
        TableLock lk;
        PSLConnectCtx *c = _PSL_ConnectCtx(sid);
        if (c) phaseB = c->phaseB;
    }
    if (rc == 0 && !phaseB) {
        rc = _PSL_ServerPhases_Step(sid);
        if (rc > 0) {
            TableLock lk;
            if (rc == 3) {
                // The TCP relay from here on, on the connections the TCP route opened.
                _PSL_RemoveSessionTasks(sid, PSL_TASK_SERVERS);
                _PSL_RemoveSessionTasks(sid, PSL_TASK_TCP);
                if (_PSL_ConnectSteps().tcpRelayStart(sid) != 0) return PSL_ERR_SETUP;
            } else {
                // The relay goes on using the TCP route's connections, while a choice of UDP
                // routes has no need of them.
                _PSL_ConnectSteps().tcpRouteRelease(sid);
            }
            if (PSLConnectCtx *c = _PSL_ConnectCtx(sid)) c->phaseB = rc == 2 ? 1 : 2;
            phaseB = true;
            rc = 0;
        }
    } else if (rc == 0) {
        rc = _PSL_CheckConnectAbort(sid);
    }
    if (rc == 0 && phaseB) {
        uint8_t kind = 0;
        {
            TableLock lk;
            PSLSessionRecord *r = _PSL_Session(sid);
            PSLConnectCtx *c = _PSL_ConnectCtx(sid);
            if (!r || !c) return PSL_ERR_NOT_INIT;
            kind = c->phaseB;
            mode = r->connectMode.load();
            lanDone = lanOver(r);
        }
        // With parallel on, mode 1 runs both routes at once and mode 2 runs them in turn; in any
        // other mode neither is started and the step returns 0. With parallel off the sequential
        // step runs whatever the mode.
        if (kind == 2)
            rc = _PSL_TcpRelayResult(sid);
        else if (_PSL_ConnectOption(0) == 1 && mode == 1)
            rc = _PSL_ParallelRouteStep(sid);
        else if (_PSL_ConnectOption(0) == 0 || mode == 2)
            rc = _PSL_SequentialRouteStep(sid);
        if (rc == PSL_ERR_ROUTES_GAVE_UP && !lanDone) rc = 0;  // the LAN may still win
    }
    if (rc < 0) _PSL_ServerPhases_End(sid, rc);
    return rc;
}

// Blocks the calling thread and steps about every 10 ms. Call it without the table lock, because
// the tasks that move the states need that lock while this thread sleeps. A failed Begin skips the
// loop but still reaches End.
int _PSL_ServerPhases_Run(int sid) {
    _PSL_ClearConnectAbort();
    _PSL_ConnectUnderWay(1);
    _PSL_ResetNatIfIdle();
    int rc = _PSL_ServerPhases_Begin(sid);
    while (rc == 0) {
        rc = _PSL_ServerPhases_Step(sid);
        if (rc != 0) break;
        usleep(10000);
        rc = _PSL_CheckConnectAbort(sid);
    }
    _PSL_ConnectUnderWay(-1);
    if (rc > 0) _PSL_RemoveSessionTasks(sid, PSL_TASK_TCP);
    _PSL_ServerPhases_End(sid, rc);
    return rc;
}

namespace {
// The 16-byte IPv4 block of an address, zero for anything that is not IPv4 (or IPv4-mapped).
void ipv4Block(const p2p_NetAddr *a, uint8_t out[16]) {
    memset(out, 0, 16);
    char host[64];
    _PSL_AddrText(a, host);
    uint32_t ip = 0;
    // A port of 0 counts as no address and leaves the block zero.
    if (a->port && inet_pton(AF_INET, host, &ip) == 1) p2p_AddrBlock_Write(out, ip, a->port);
}
}  // namespace

void _PSL_SendSessionReport(int sid, int code, int mode, const char *host, uint16_t portNet) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    LinuxConn *conn = _PSL_ServersConn();
    const PslMsgDef *m = psl_Msg_ByName("MSG_SESSION_REPORT");
    if (!r || !c || !conn || !m) return;
    bool any = false;
    for (const PSLPeerEntry &e : c->entries) any = any || (e.hasA && e.version > 11);
    // Leaves before the host is resolved and the message built when no server would take the
    // report.
    if (!any) return;
    uint8_t route[16], peer[16] = {};
    ipv4Block(&r->routeAddr, route);
    p2p_NetAddr a{};
    // A host that cannot be resolved leaves the peer block zero; the report still goes out.
    if (host && p2p_Net_ResolveAddr(host, portNet, &a) == 0) ipv4Block(&a, peer);
    uint8_t observed[PSL_OBSERVED * 16];
    uint32_t flags[PSL_OBSERVED];
    _PSL_ConnectSteps().observedAddresses(observed, flags);
    const uint64_t now = p2p_Clock_Ms();
    PslValue v[] = {{"remoteUID", 0, reinterpret_cast<const uint8_t *>(r->remoteUID),
                     strnlen(r->remoteUID, PSL_UID_LEN), nullptr, 0},
                    {"addr", 0, route, sizeof route, nullptr, 0},
                    {"peerNatType", r->peerNatType, nullptr, 0, nullptr, 0},
                    {"natType", (uint8_t)_PSL_ConnectSteps().natType(), nullptr, 0, nullptr, 0},
                    {"routeByte", (uint8_t)mode, nullptr, 0, nullptr, 0},
                    {"value", (uint32_t)code, nullptr, 0, nullptr, 0},
                    {"peerVersion", r->peerVersion, nullptr, 0, nullptr, 0},
                    {"libraryVersion", PSL_LIBRARY_VERSION, nullptr, 0, nullptr, 0},
                    {"randomID", r->randomID, nullptr, 0, nullptr, 0},
                    {"mac", r->mac, nullptr, 0, nullptr, 0},
                    {"observed", 0, observed, sizeof observed, nullptr, 0},
                    {"observedFlags", 0, nullptr, 0, flags, PSL_OBSERVED},
                    {"peerAddr", 0, peer, sizeof peer, nullptr, 0},
                    {"uptimeMs", (uint32_t)(c->startMs && now > c->startMs ? now - c->startMs : 0), nullptr,
                     0, nullptr, 0}};
    uint8_t pkt[PSL_SEND_MAX];
    const int n = psl_Msg_Build(m, &m->forms[0], v, sizeof v / sizeof v[0], pkt, sizeof pkt);
    if (n <= 0) return;
    for (const PSLPeerEntry &e : c->entries) {
        if (!e.hasA || e.version <= 11) continue;
        char to[64];
        _PSL_AddrText(&e.addrA, to);
        // Each server gets a fresh copy, so a send that changes its buffer in place cannot spoil
        // the packet for the next one.
        uint8_t copy[PSL_SEND_MAX];
        memcpy(copy, pkt, (size_t)n);
        _PSL_SendPacket(conn, copy, (uint16_t)n, to, e.addrA.port);
    }
}

void _PSL_ReportConnected(int sid, const p2p_NetAddr *peer) {
    PSLSessionRecord *r = _PSL_Session(sid);
    // The side that was called does not report, so a session is announced once, by the side that
    // connected.
    if (!r || r->incoming != 0) return;
    char host[64] = {};
    if (peer) _PSL_AddrText(peer, host);
    _PSL_SendSessionReport(sid, 0, r->routeKind, peer ? host : nullptr, peer ? peer->port : 0);
}

void _PSL_SendSessionInfo(int sid) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    LinuxConn *conn = _PSL_ServersConn();
    const PslMsgDef *m = psl_Msg_ByName("MSG_SESSION_INFO");
    if (!r || !c || !conn || !m) return;
    // Over the TCP relay the information would go on its socket; that route is not built.
    if (c->firstAnswerEntry < 0 || c->firstAnswerEntry >= PSL_PEER_ENTRIES) return;
    const PSLPeerEntry &e = c->entries[c->firstAnswerEntry];
    // The counterpart of the session report: version 11 and below get this message, version 12 and
    // above get the report. It has a single receiver.
    if (e.version > 11 || !e.hasA) return;
    const int kind = r->routeKind;
    // A relayed route tells the relay; any other the server that answered first.
    const p2p_NetAddr *to = kind == 1 && r->routeAddr.port ? &r->routeAddr : &e.addrA;
    uint8_t route[16] = {};
    char routeHost[64];
    _PSL_AddrText(&r->routeAddr, routeHost);
    uint32_t ip = 0;
    if (inet_pton(AF_INET, routeHost, &ip) == 1) p2p_AddrBlock_Write(route, ip, r->routeAddr.port);
    char uid[PSL_UID_LEN + 1] = {};
    memcpy(uid, r->remoteUID, PSL_UID_LEN);
    PslValue v[] = {{"UID", 0, reinterpret_cast<const uint8_t *>(uid), strnlen(uid, PSL_UID_LEN), nullptr, 0},
                    {"addr", 0, route, sizeof route, nullptr, 0},
                    {"peerNatType", r->peerNatType, nullptr, 0, nullptr, 0},
                    {"natType", (uint8_t)_PSL_ConnectSteps().natType(), nullptr, 0, nullptr, 0},
                    {"routeKind", (uint8_t)(kind == 1 ? 1 : kind), nullptr, 0, nullptr, 0}};
    uint8_t pkt[PSL_SEND_MAX];
    const int n = psl_Msg_Build(m, &m->forms[0], v, sizeof v / sizeof v[0], pkt, sizeof pkt);
    if (n <= 0) return;
    char host[64];
    _PSL_AddrText(to, host);
    _PSL_SendPacket(conn, pkt, (uint16_t)n, host, to->port);
}

void _PSL_ResetNatIfIdle(void) {
    TableLock lk;
    const uint64_t now = p2p_Clock_Ms();
    // At most one reset in 25 seconds, with 0 meaning there was none yet.
    if (g_lastNatReset && now - g_lastNatReset < 25000) return;
    int connecting = 0;
    for (int i = 0; i < _PSL_MaxSessions(); ++i)
        connecting += _PSL_Session(i)->state.load() == PSL_STATE_ALLOCATED;
    // Exactly one connecting session is the caller's own; with more, a reset would take away
    // results another connect is using.
    if (connecting != 1) return;
    g_lastNatReset = now ? now : 1;
    _PSL_ConnectSteps().resetNat();
}

// The outcome comes through the callback, and a negative return means it will not be called. The
// session belongs to the probe and is given back when the probe finishes.
int PSL_Probe_Device_ByUID(const char *uid, int timeoutMs, PSL_ProbeFn callback, void *arg) {
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    if (!_PSL_IsValidUID(uid)) return PSL_ERR_UID;
    const int sid = _PSL_AllocSession();
    if (sid < 0) return PSL_ERR_NO_SESSION;
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!_PSL_ServersConn()) {
        _PSL_FreeSession(r);
        return PSL_ERR_SOCKET;
    }
    for (int i = 0; i < PSL_UID_LEN; ++i) r->remoteUID[i] = (char)toupper((unsigned char)uid[i]);
    r->remoteUID[PSL_UID_LEN] = 0;
    _PSL_NewSessionWords(sid);
    r->lanState = 0;
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    c->probeMode = 1;
    _PSL_ServerPhases_Begin(sid);
    // The callback has to be set after Begin, whose reset would erase it.
    c->probeMode = 1;
    c->probeCallback = callback;
    c->probeArg = arg;
    const PslConnectSteps &steps = _PSL_ConnectSteps();
    // Without a LAN lookup the LAN counts as over; otherwise the server verdicts would be held
    // back until the timeout.
    if (!steps.lanLookupStart || steps.lanLookupStart(sid) != 0) r->lanState = 2;
    // The watch task's expiry is what reports a timeout, so a timeoutMs of 0 or less becomes 1 ms.
    if (!_PSL_AddSessionTask(sid, PSL_TASK_PROBE_KICK, 100, 0, probeKickTick) ||
        !_PSL_AddSessionTask(sid, PSL_TASK_PROBE_WATCH, 10, timeoutMs > 0 ? (uint32_t)timeoutMs : 1,
                             probeWatchTick)) {
        c->probeCallback = nullptr;
        _PSL_RemoveSessionTasks(sid, -1);
        _PSL_ReleaseReachSockets(sid);
        _PSL_FreeSession(r);
        return PSL_ERR_NO_MEMORY_INIT;
    }
    return 0;
}

// Probes still waiting are told PSL_ERR_NOT_INIT while the table lock is held. The contexts are
// dropped after the loop, and _PSL_ConnectCtx does not make them again until the library runs.
void _PSL_Connect_Stop(void) {
    TableLock lk;
    for (int sid = 0; sid < (int)g_ctx.size(); ++sid) {
        PSLConnectCtx &c = g_ctx[(size_t)sid];
        const PSL_ProbeFn cb = c.probeCallback;
        void *arg = c.probeArg;
        _PSL_RemoveSessionTasks(sid, -1);
        _PSL_ReleaseReachSockets(sid);
        c.probeCallback = nullptr;
        if (cb) cb(PSL_ERR_NOT_INIT, arg, PSL_ERR_TIMEOUT);
    }
    g_ctx.clear();
    g_abortAll = false;
    g_lastNatReset = 0;
}

// Connects and their tasks stop before the TCP route and the master list they work with, so no
// tick meets a part that is already gone.
void _PSL_ServerSide_Stop(void) {
    _PSL_ConnectSteps().registerStop();
    _PSL_Connect_Stop();
    _PSL_ConnectSteps().tcpRouteStop();
    _PSL_Master_Stop();
    _PSL_ConnectSteps().settingsStop();
    _PSL_ConnectSteps().serversReset();
    _PSL_SetServersConnForTest(nullptr);
}
