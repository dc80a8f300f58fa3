// The public tunnel calls: one library per process over the process's session layer.
#include "p2p/tunnel/tnl_api.h"

#include "p2p/tunnel/tnl_core.h"

// Builds the library on the first call that needs it and hands the same object to every later one,
// so the agent and server calls below act on shared state. C++ runs the initialiser of a local
// static once even when several threads arrive together, so no caller needs a lock or a set-up
// call before this.
TunnelLib &tnl_Default(void) {
    static TunnelLib *lib = new TunnelLib(tnl_RealLower());  // never destroyed: threads may outlive exit
    return *lib;
}

int PeerTunnelAgent_Initialize(int maxSessions) {
    return tnl_Default().agentInitialize(maxSessions);
}
int PeerTunnelAgent_DeInitialize(void) {
    return tnl_Default().agentDeInitialize();
}
int PeerTunnelAgent_Connect(const char *uid, const void *authData, int authLength, int *errFromDevice) {
    return tnl_Default().connect(uid, authData, authLength, errFromDevice);
}
int PeerTunnelAgent_Connect_ToSession(const char *uid, int sessionID, const void *authData, int authLength,
                                      int *errFromDevice) {
    return tnl_Default().connectToSession(uid, sessionID, authData, authLength, errFromDevice);
}
int PeerTunnelAgent_Reserve_Session(void) {
    return tnl_Default().reserveSession();
}
int PeerTunnelAgent_Connect_Stop(const char *uid) {
    return tnl_Default().connectStop(uid);
}
// Shares closeSession with PeerTunnelAgent_Abort; the flag is the whole difference between them,
// false here and true there.
int PeerTunnelAgent_Disconnect(int sessionID) {
    return tnl_Default().closeSession(sessionID, false);
}
int PeerTunnelAgent_Abort(int sessionID) {
    return tnl_Default().closeSession(sessionID, true);
}
void PeerTunnelAgent_SetStatusCallback(PeerTunnelStatusCallback cb, void *arg) {
    tnl_Default().setStatusCallback(cb, arg);
}
int PeerTunnelAgent_PortMapping(int sessionID, int localPort, int remotePort) {
    return tnl_Default().portMapping(sessionID, localPort, remotePort);
}
int PeerTunnelAgent_StopPortMapping(int index) {
    return tnl_Default().stopPortMapping(index);
}
// Answers without tnl_Default, so asking for the version never constructs the library.
int PeerTunnel_GetVersion(void) {
    return TNL_VERSION;
}
int PeerTunnel_SetBufferSize(int sessionID, int highWatermark) {
    return tnl_Default().setBufferSize(sessionID, highWatermark);
}
int PeerTunnel_GetLastIOTime(int sessionID) {
    return tnl_Default().lastIOTime(sessionID);
}
int PeerTunnel_SetPrivateServerMode(uint8_t flag, uint32_t magic) {
    return tnl_Default().setPrivateServerMode(flag, magic);
}
int PeerTunnelServer_Initialize(int maxSessions) {
    return tnl_Default().serverInitialize(maxSessions);
}
int PeerTunnelServer_Start(const char *uid) {
    return tnl_Default().serverStart(uid);
}
void PeerTunnelServer_Stop(void) {
    tnl_Default().serverStop();
}
int PeerTunnelServer_DeInitialize(void) {
    return tnl_Default().serverDeInitialize();
}
int PeerTunnelServer_SetAuthCallback(PeerTunnelServerAuthCallback cb, void *arg) {
    return tnl_Default().setAuthCallback(cb, arg);
}
// Reaches the same setter on the same object as PeerTunnelAgent_SetStatusCallback, and passes
// nothing that tells which side registered.
void PeerTunnelServer_SetStatusCallback(PeerTunnelStatusCallback cb, void *arg) {
    tnl_Default().setStatusCallback(cb, arg);
}
// Takes its own path, serverDisconnect, rather than the closeSession used by the agent's calls.
int PeerTunnelServer_Disconnect(int sessionID) {
    return tnl_Default().serverDisconnect(sessionID);
}
// Any non-zero value turns it on: 1, 2 and -1 all arrive as true. The result is 0 whatever
// happens, so it tells the caller nothing about the effect.
int PeerTunnelServer_SetOpenAccess(int on) {
    tnl_Default().setOpenAccess(on != 0);
    return 0;
}
