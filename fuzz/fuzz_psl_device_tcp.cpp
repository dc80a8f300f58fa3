// Bytes on the server connection of a device registered over TCP: the stream framing, then the dispatcher
// with the device's handlers (login answers, the relay's hello and attach, relayed data and closes for the
// sessions the attaches made). The device's group is 127.0.0.2 and 127.0.0.3 on the servers' TCP port. The
// first input byte picks the sender and the split of the rest into two reads. A stream that breaks closes
// the connection (and the sessions on it); the next run gets a new one. The session table is small: freeing
// a record rebuilds its channel queues, and the default 128 records cost most of each run.
#include <arpa/inet.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "p2p/session/psl_device.h"
#include "p2p/session/psl_servers.h"
#include "p2p/session/psl_session.h"
#include "p2p/session/psl_tcplogin.h"
#include "p2p/session/psl_tcproute.h"
#include "psl_tcp_input.h"

namespace {

constexpr const char *kOwn = "QVFUZZDEVICE00000001";
using psl_tcp_input::kHosts;
using psl_tcp_input::kPort;
LinuxConn *g_conn = nullptr;

void clearSessions() {
    psl_session_lock();
    for (int i = 0; i < _PSL_MaxSessions(); ++i) {
        PSLSessionRecord *r = _PSL_Session(i);
        if (r->routeConn == g_conn) {
            r->routeConn = nullptr;
            r->ownsRoute = false;
        }
        if (r->state.load() != PSL_STATE_FREE) _PSL_FreeSession(r);  // a free record is as new
    }
    psl_session_unlock();
}

bool setup() {
    PSL_Set_Max_Sessions(8);  // room for the sessions an input's attaches open
    if (PSL_Initialize(0) != 0) return false;
    PSL_Set_LanSearch_Port(0);
    if (PSL_Device_Listen(kOwn) != 0 || !(g_conn = psl_tcp_input::openStandIn())) return false;
    const uint16_t ids[3] = {1, 2, 3};
    uint8_t blocks[32];
    for (int i = 0; i < 2; ++i) {
        uint32_t ip = 0;
        inet_pton(AF_INET, kHosts[i], &ip);
        psl_AddrBlock(blocks + 16 * i, ip, htons(kPort));
    }
    _PSL_ServerGroups_Merge(ids, blocks, 2);
    uint8_t rec[84] = {};
    memcpy(rec, kOwn, 20);
    memcpy(rec + 68, ids, sizeof ids);
    _PSL_GroupCache_Store(rec);
    _PSL_SetTcpMode(1);
    atexit([] {
        clearSessions();
        _PSL_TcpLogin_ReleaseForTest();  // held only while an input runs
        LinuxConnMgr_destroyConnection(_PSL_ConnMgr(), g_conn);
        psl_tcp_input::retireStandIn(g_conn);
        PSL_DeInitialize();
    });
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = setup();
    if (!ready || size < 1) return 0;
    const char *host = psl_tcp_input::sender(data);
    _PSL_TcpLogin_AdoptForTest(g_conn, host, htons(kPort));
    psl_tcp_input::feedTwoReads(g_conn, host, data, size);
    // The tasks the input started run once now, not only when the timer thread's clock comes round.
    p2p_SockTaskMng_TimerPass();
    clearSessions();
    if (!_PSL_TcpLogin_ReleaseForTest()) {  // a broken stream let it go
        psl_tcp_input::retireStandIn(g_conn);
        if (!(g_conn = psl_tcp_input::openStandIn())) abort();
    }
    return 0;
}
