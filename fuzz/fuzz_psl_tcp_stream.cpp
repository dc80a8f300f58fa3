// Bytes on a TCP connection of the connect's TCP road: the stream framing, then the relay's answers and
// attach read by the road and everything else by the dispatcher, against a client session that asked for a
// relay (entry 0, the join target, joining) beside one already relayed. The first input byte picks the sender
// and the split of the rest into two reads. Each run starts from the same table, a small one: freeing a
// record rebuilds its channel queues, and the default 128 records cost most of each run.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_dispatch.h"
#include "p2p/session/psl_tcproute.h"
#include "psl_tcp_input.h"

namespace {

LinuxConn *g_conn = nullptr;
const char kUid[] = "QVFUZZDEVICE00000001";

bool setup() {
    PSL_Set_Max_Sessions(8);  // the two prepared sessions and room for what an input opens
    if (PSL_Initialize(0) != 0 || !(g_conn = psl_tcp_input::openStandIn())) return false;
    for (int i = 0; i < 2; ++i) _PSL_AllocSession();
    atexit([] {
        _PSL_TcpRoute_DropForTest(0, 0);
        psl_session_lock();
        for (int i = 0; i < 2; ++i) {
            _PSL_Session(i)->routeConn = nullptr;
            _PSL_Session(i)->ownsRoute = false;
        }
        psl_session_unlock();
        LinuxConnMgr_destroyConnection(_PSL_ConnMgr(), g_conn);
        psl_tcp_input::retireStandIn(g_conn);
        PSL_DeInitialize();
    });
    return true;
}

void prepare() {
    psl_session_lock();
    PSLSessionRecord *r = _PSL_Session(0);
    r->routeConn = nullptr;
    r->ownsRoute = false;
    _PSL_FreeSession(r);
    _PSL_InitSessionRecord(r);
    r->state = PSL_STATE_ALLOCATED;
    strcpy(r->remoteUID, kUid);
    r->randomID = 0x5501;
    r->mac = 0x6602;
    r->tcpState = 16;
    PSLSessionRecord *d = _PSL_Session(1);
    d->routeConn = nullptr;
    d->ownsRoute = false;
    _PSL_FreeSession(d);
    _PSL_InitSessionRecord(d);
    d->state = PSL_STATE_CONNECTED;
    strcpy(d->remoteUID, kUid);
    d->routeConn = g_conn;
    d->routeType = PSL_ROUTE_RELAY_TCP;
    d->routeAddr = p2p_NetAddr{};
    d->routeAddr.address[0] = 127;
    d->routeAddr.address[3] = 2;
    d->routeAddr.port = htons(psl_tcp_input::kPort);
    d->relaySessionId = 0x5200;
    d->channelOn[1] = 1;
    psl_session_unlock();
    _PSL_TcpRoute_AdoptForTest(0, 0, g_conn, 15, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = setup();
    if (!ready || size < 1) return 0;
    prepare();
    psl_tcp_input::feedTwoReads(g_conn, psl_tcp_input::sender(data), data, size);
    // The tasks the input started run once now, not only when the timer thread's clock comes round.
    p2p_SockTaskMng_TimerPass();
    if (!_PSL_TcpRoute_DropForTest(0, 0)) {
        // The road let the socket go: to the session that attached on it, which owns it now (freeing the
        // session closes it), or it destroyed it itself when the stream broke. The next run gets a new one.
        psl_session_lock();
        if (_PSL_Session(0)->routeConn == g_conn) _PSL_FreeSession(_PSL_Session(0));
        psl_session_unlock();
        psl_tcp_input::retireStandIn(g_conn);
        if (!(g_conn = psl_tcp_input::openStandIn())) abort();
    }
    psl_session_lock();
    for (int i = 0; i < 2; ++i) {
        _PSL_Session(i)->routeConn = nullptr;
        _PSL_Session(i)->ownsRoute = false;
        for (int c = 0; c < PSL_CHANNELS; ++c) _PSL_Session(i)->rxQueue[c].clear();
    }
    for (int i = 2; i < _PSL_MaxSessions(); ++i)  // only those the input opened: a free record is as new
        if (_PSL_Session(i)->state.load() != PSL_STATE_FREE) _PSL_FreeSession(_PSL_Session(i));
    psl_session_unlock();
    return 0;
}
