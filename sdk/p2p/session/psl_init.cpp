// The library's start and stop: the session table's own share (psl_session.cpp) and every module's stop,
// in order; and the slots through which the table, the connect and the other session files call the files
// above them. It sits above the other session files so that none of them includes a file above it.
#include "p2p/platform/p2p_sktaskmgr.h"
#include "p2p/session/psl_byuid.h"
#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_dispatch.h"
#include "p2p/session/psl_hello.h"
#include "p2p/session/psl_lan.h"
#include "p2p/session/psl_master.h"
#include "p2p/session/psl_msgqueue.h"
#include "p2p/session/psl_private.h"
#include "p2p/session/psl_punch.h"
#include "p2p/session/psl_register.h"
#include "p2p/session/psl_relay.h"
#include "p2p/session/psl_servers.h"
#include "p2p/session/psl_session.h"
#include "p2p/session/psl_settings.h"
#include "p2p/session/psl_tcplogin.h"
#include "p2p/session/psl_tcproute.h"

// Built once, on the first call, and constant from then on, so a caller may keep the reference.
// The entries must stand in the order in which the struct declares its fields. A field left out
// still compiles but gets its default, null for a plain function pointer, so a new step needs its
// line here too.
const PslConnectSteps &_PSL_ConnectSteps(void) {
    static const PslConnectSteps steps = {
        .lanLookupStart = _PSL_LanLookup_Start,
        .sendHello = _PSL_SendHello,
        .punchStart = _PSL_Punch_Start,
        .relayRequestStart = _PSL_RelayRequest_Start,
        .natType = _PSL_NatType,
        .observedAddresses = _PSL_ObservedAddresses,
        .resetNat = _PSL_ResetNat,
        .addUserMastersOnce = _PSL_AddUserMastersOnce,
        .privateMac = _PSL_PrivateMac,
        .tcpOnlyFlag = _PSL_TcpOnlyFlag,
        .tcpRouteStart = _PSL_TcpRoute_Start,
        .tcpRelayStart = _PSL_TcpRelay_Start,
        .tcpRouteRelease = _PSL_TcpRoute_Release,
        .registerStop = _PSL_Register_Stop,
        .tcpRouteStop = _PSL_TcpRoute_Stop,
        .settingsStop = _PSL_Settings_Stop,
        .serversReset = _PSL_Servers_Reset,
    };
    return steps;
}

// The device side reaches the LAN answer through this slot, while psl_lan.cpp, which defines that
// function, calls it directly.
const PslDeviceUpcalls &_PSL_DeviceUpcalls(void) {
    static const PslDeviceUpcalls upcalls = {
        .completeSession = _PSL_CompleteSession,
        .sendLanSearchReply = _PSL_SendLanSearchReply,
    };
    return upcalls;
}

const PslPrivateUpcalls &_PSL_PrivateUpcalls(void) {
    static const PslPrivateUpcalls upcalls = {
        .loginCheckStart = _PSL_LoginCheck_Start,
        .newCheckValue = _PSL_NewCheckValue,
    };
    return upcalls;
}

const PslServersUpcalls &_PSL_ServersUpcalls(void) {
    static const PslServersUpcalls upcalls = {
        .registrationRunning = _PSL_RegistrationRunning,
        .registered = _PSL_Registered,
        .setOwnUidRefused = _PSL_SetOwnUidRefused,
        .setOwnUidBusy = _PSL_SetOwnUidBusy,
        .onLoginAnswer = _PSL_OnLoginAnswer,
        .onDeviceWake = _PSL_OnDeviceWake,
        .readLocalAddr = _PSL_ReadLocalAddr,
        .loginCheckAnswered = _PSL_LoginCheck_Answered,
    };
    return upcalls;
}

const PslSettingsUpcalls &_PSL_SettingsUpcalls(void) {
    static const PslSettingsUpcalls upcalls = {.registered = _PSL_Registered};
    return upcalls;
}

const PslHelloUpcalls &_PSL_HelloUpcalls(void) {
    static const PslHelloUpcalls upcalls = {
        .portGuessAdopt = _PSL_PortGuess_Adopt,
        .portGuessRemove = _PSL_PortGuess_Remove,
        .portGuessOwnsPort = _PSL_PortGuess_OwnsPort,
    };
    return upcalls;
}

// Holds the same function as the sendLogin slot of _PSL_TcpLoginUpcalls, so a change to the login
// reaches the users of both.
const PslPunchUpcalls &_PSL_PunchUpcalls(void) {
    static const PslPunchUpcalls upcalls = {.sendLogin = _PSL_SendLogin};
    return upcalls;
}

const PslTcpRouteUpcalls &_PSL_TcpRouteUpcalls(void) {
    static const PslTcpRouteUpcalls upcalls = {
        .dispatchMessage = _PSL_DispatchMessage,
        .tcpLoginOwns = _PSL_TcpLogin_Owns,
        .tcpLoginStreamBroken = _PSL_TcpLogin_StreamBroken,
    };
    return upcalls;
}

const PslTcpLoginUpcalls &_PSL_TcpLoginUpcalls(void) {
    static const PslTcpLoginUpcalls upcalls = {.sendLogin = _PSL_SendLogin};
    return upcalls;
}

namespace {
// Not const, unlike the other tables here, because the test hook below writes helloStandIn into
// it. As a static inside a function it exists by the time anything asks for it, whatever the order
// of static initialization across files.
PslSessionUpcalls &sessionUpcalls() {
    static PslSessionUpcalls upcalls = {
        .onUdpPacket = _PSL_OnUdpPacket,
        .onUdpBatch = _PSL_OnUdpBatch,
        .tcpStreamDetach = _PSL_TcpStream_Detach,
        .secondConn = _PSL_SecondConn,
        .hasOwnUid = _PSL_HasOwnUid,
        .msgQueueCreate = _PSL_MsgQueue_Create,
        .msgQueueFree = _PSL_MsgQueue_Free,
        .routeTick = _PSL_RouteTick,
        .aliveSeq = _PSL_AliveSeq,
    };
    return upcalls;
}
}  // namespace

const PslSessionUpcalls &_PSL_SessionUpcalls(void) {
    return sessionUpcalls();
}

void _PSL_Session_SetHelloForTest(const PslHelloStandIn *standIn) {
    sessionUpcalls().helloStandIn = standIn;
}

int PSL_Initialize(uint16_t udpPort) {
    return _PSL_Session_Start(udpPort);
}

// With all four hosts null or empty this is a plain PSL_Initialize; one non-empty name, in any
// position, is enough to ask for private servers.
int PSL_Initialize_WithServers(uint16_t udpPort, const char *h1, const char *h2, const char *h3,
                               const char *h4) {
    const char *const hosts[4] = {h1, h2, h3, h4};
    const int rc = PSL_Initialize(udpPort);
    bool given = false;
    for (const char *h : hosts) given = given || (h && *h);
    if (rc != 0 || !given) return rc;
    // The four go over as given, the null and empty ones included, so each host keeps its
    // position.
    const int set = _PSL_Master_SetPrivateHosts(hosts);
    if (set != 0) {
        // The library already runs at this point, so refused hosts undo the start. The caller gets
        // the hosts' error and has nothing left to stop.
        PSL_DeInitialize();
        return set;
    }
    _PSL_Session_MarkPrivate();
    return 0;
}

// A refused StopBegin ends the call with nothing else touched. After it the order matters: first
// what may still wait on the running threads, then the threads, then the modules, and the session
// table last.
int PSL_DeInitialize(void) {
    const int rc = _PSL_Session_StopBegin();
    if (rc != 0) return rc;
    _PSL_BlockingConnects_Wake();  // a blocking connect sees the stop now
    _PSL_ServerSide_Stop();
    // The manager threads take the table lock in their loops: never hold it while they are joined.
    p2p_SockTaskMng_DeInit();
    // The timer tasks are gone with their thread: the modules forget theirs and free what they hold.
    _PSL_Lan_Stop();
    // With the threads joined, no tick can run beside these stops.
    _PSL_Punch_Stop();
    _PSL_Device_Stop();
    _PSL_Private_Stop();
    // Comes after the module stops because they still use the table's lock, as _PSL_Lan_Stop does.
    _PSL_Session_StopEnd();
    return 0;
}
