/*
 * Stateless forwarding to the tunnel agent: arguments and results pass through unchanged, so call
 * order, blocking and session lifetime follow the agent's own rules, and only the session mode
 * query handles a result itself.
 */
#include "runtime/ppc_tunnel.h"

#include <type_traits>

#include "p2p/session/psl_session.h"
#include "p2p/tunnel/tnl_api.h"

// The callback is handed to the agent without an adapter, so both function pointer types have to
// stay identical; a change to one alone stops the build here.
static_assert(std::is_same_v<ppc_tnl_status_cb, PeerTunnelStatusCallback>,
              "the status callback type is the agent's own");

int ppc_tnl_AgentInitialize(int maxSessions) {
    return PeerTunnelAgent_Initialize(maxSessions);
}
int ppc_tnl_AgentDeInitialize(void) {
    return PeerTunnelAgent_DeInitialize();
}
int ppc_tnl_AgentConnect(const char *uid, const void *authData, int authLength, int *errFromDevice) {
    return PeerTunnelAgent_Connect(uid, authData, authLength, errFromDevice);
}
int ppc_tnl_AgentAbort(int sessionID) {
    return PeerTunnelAgent_Abort(sessionID);
}
int ppc_tnl_AgentConnectStop(const char *uid) {
    return PeerTunnelAgent_Connect_Stop(uid);
}
void ppc_tnl_AgentSetStatusCallback(ppc_tnl_status_cb cb, void *arg) {
    PeerTunnelAgent_SetStatusCallback(cb, arg);
}
int ppc_tnl_AgentPortMapping(int sessionID, int localPort, int remotePort) {
    return PeerTunnelAgent_PortMapping(sessionID, localPort, remotePort);
}
int ppc_tnl_AgentStopPortMapping(int index) {
    return PeerTunnelAgent_StopPortMapping(index);
}
int ppc_tnl_SessionMode(int sessionID, uint8_t *mode) {
    PSLSessionInfo info{};
    info.size = static_cast<int32_t>(sizeof info);
    const int rc = PSL_Session_Check_Ex(sessionID, &info);
    // A null mode serves a caller that wants only the check's result. 255 lies outside the valid
    // modes, so a failed check cannot be taken for 0, a direct connection.
    if (mode != nullptr) *mode = rc == 0 ? info.mode : 255;
    return rc;
}
