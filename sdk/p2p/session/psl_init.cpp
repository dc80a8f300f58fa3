// The library's start and stop: the session table's own share (psl_session.cpp) and every module's stop,
// in order; and the connect's steps and the table's calls that live above the connect code and the table. It
// sits above the other session files so that the table and the connect need none of them.
#include "p2p/platform/p2p_sktaskmgr.h"
#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_dispatch.h"
#include "p2p/session/psl_lan.h"
#include "p2p/session/psl_master.h"
#include "p2p/session/psl_msgqueue.h"
#include "p2p/session/psl_private.h"
#include "p2p/session/psl_punch.h"
#include "p2p/session/psl_session.h"
#include "p2p/session/psl_tcproute.h"

const PslConnectSteps &_PSL_ConnectSteps(void) {
    static const PslConnectSteps steps = {_PSL_LanLookup_Start};
    return steps;
}

const PslSessionUpcalls &_PSL_SessionUpcalls(void) {
    static const PslSessionUpcalls upcalls = {
        .onUdpPacket = _PSL_OnUdpPacket,
        .onUdpBatch = _PSL_OnUdpBatch,
        .tcpStreamDetach = _PSL_TcpStream_Detach,
        .secondConn = _PSL_SecondConn,
        .hasOwnUid = _PSL_HasOwnUid,
        .msgQueueCreate = _PSL_MsgQueue_Create,
        .msgQueueFree = _PSL_MsgQueue_Free,
    };
    return upcalls;
}

int PSL_Initialize(uint16_t udpPort) {
    return _PSL_Session_Start(udpPort);
}

int PSL_Initialize_WithServers(uint16_t udpPort, const char *h1, const char *h2, const char *h3,
                               const char *h4) {
    const char *const hosts[4] = {h1, h2, h3, h4};
    const int rc = PSL_Initialize(udpPort);
    bool given = false;
    for (const char *h : hosts) given = given || (h && *h);
    if (rc != 0 || !given) return rc;
    const int set = _PSL_Master_SetPrivateHosts(hosts);
    if (set != 0) {
        PSL_DeInitialize();
        return set;
    }
    _PSL_Session_MarkPrivate();
    return 0;
}

int PSL_DeInitialize(void) {
    const int rc = _PSL_Session_StopBegin();
    if (rc != 0) return rc;
    _PSL_ServerSide_Stop();
    // The manager threads take the table lock in their loops: never hold it while they are joined.
    p2p_SockTaskMng_DeInit();
    // The timer tasks are gone with their thread: the modules forget theirs and free what they hold.
    _PSL_Lan_Stop();
    _PSL_Punch_Stop();
    _PSL_Device_Stop();
    _PSL_Private_Stop();
    _PSL_Session_StopEnd();
    return 0;
}
