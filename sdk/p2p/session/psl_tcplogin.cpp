#include "p2p/session/psl_tcplogin.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_master.h"
#include "p2p/session/psl_messages.h"
#include "p2p/session/psl_servers.h"
#include "p2p/session/psl_session.h"
#include "p2p/session/psl_tcproute.h"

namespace {

using TableLock = PslTableLock;

enum { kRecvSize = 1416, kRetryMs = 300000, kBackoffCapMs = 300000 };

// Master connections (table lock).
LinuxConn *g_master[PSL_MASTERS] = {};
bool g_masterConnected[PSL_MASTERS] = {};
bool g_masterAsked[PSL_MASTERS] = {};
uint16_t g_masterPort[PSL_MASTERS] = {};  // host order
int g_masterPending = 0;
bool g_masterSucceeded = false;
// The restart while registered (the daily refresh): 0 not tried, 1 running, 2 one connected, 3 all failed;
// the task that watches it.
int g_masterProgress = 0;
p2p_TimerTask *g_masterWatch = nullptr;

// Login connections while they connect, and the one that became the server connection (table lock).
LinuxConn *g_login[PSL_GROUP_SERVERS_MAX] = {};
char g_loginHost[PSL_GROUP_SERVERS_MAX][64] = {};
uint16_t g_loginPort[PSL_GROUP_SERVERS_MAX] = {};  // network order
int g_loginPending = 0;
LinuxConn *g_server = nullptr;
char g_serverHost[64] = {};
uint16_t g_serverPort = 0;

// Reopening: the quick closes in a row (a close before any login answer on the connection), the pending
// reopen or retry task and whether a server answered on the current connection.
int g_quickCloses = 0;
bool g_answered = false;
p2p_TimerTask *g_reopen = nullptr;
int g_reopenWaitMs = 0;
int g_opens = 0;
int g_connects = 0;  // server connections made

void destroy(LinuxConn *&conn) {
    if (!conn) return;
    _PSL_TcpStream_Detach(conn);
    if (_PSL_ConnMgr()) LinuxConnMgr_destroyConnection(_PSL_ConnMgr(), conn);
    conn = nullptr;
}

// Opens one TCP client connection whose bytes go through the stream handler; null when it cannot.
LinuxConn *openStream(const char *host, uint16_t portNet, LinuxConn_ConnectedFn ok, LinuxConn_ErrorFn err,
                      intptr_t arg) {
    LinuxConnMgr *mgr = _PSL_ConnMgr();
    LinuxConn *conn = nullptr;
    if (!mgr || LinuxConnMgr_createConnection(mgr, LINUXCONN_TCP, LINUXCONN_CLIENT, 0, &conn) != 0 || !conn)
        return nullptr;
    _PSL_TcpStream_Attach(conn);
    LinuxConn_setRecvCallback(conn, _PSL_OnTcpStream, nullptr);
    uint16_t port = portNet;
    if (LinuxConn_open(conn, host, &port, 0, ok, (void *)arg, err, (void *)arg) != 0) {
        destroy(conn);
        return nullptr;
    }
    int size = kRecvSize;
    LinuxConn_setRecvSize(conn, 0, &size);
    return conn;
}

// ---- masters

void masterConnected(LinuxConn *conn, void *arg) {
    const int i = (int)(intptr_t)arg;
    TableLock lk;
    if (i < 0 || i >= PSL_MASTERS || g_master[i] != conn) return;
    g_masterConnected[i] = true;
    g_masterSucceeded = true;
    _PSL_SetTcpWorkedPort(g_masterPort[i]);
    if (g_masterPending > 0) --g_masterPending;
}

void masterFailed(LinuxConn *conn, int, void *arg) {
    const int i = (int)(intptr_t)arg;
    TableLock lk;
    if (i < 0 || i >= PSL_MASTERS || g_master[i] != conn) return;
    g_masterConnected[i] = false;
    destroy(g_master[i]);
    if (g_masterPending > 0) --g_masterPending;
}

// A master that hangs up later: its connection is let go, so that no query is written into it.
void masterClosed(LinuxConn *conn, int, void *arg) {
    const int i = (int)(intptr_t)arg;
    TableLock lk;
    if (i < 0 || i >= PSL_MASTERS || g_master[i] != conn) return;
    g_masterConnected[i] = false;
    destroy(g_master[i]);
}

void closeMasters() {
    for (int i = 0; i < PSL_MASTERS; ++i) {
        destroy(g_master[i]);
        g_masterConnected[i] = false;
        g_masterAsked[i] = false;
    }
    g_masterPending = 0;
}

// Closes the master connections and opens one to every master with a TCP port (table lock held): the count
// opening, or -1 when one could not be made (those made so far stay).
int openMasters() {
    closeMasters();
    g_masterSucceeded = false;
    PSLMasterEntry masters[PSL_MASTERS];
    const int n = _PSL_MasterTable(masters);
    for (int i = 0; i < n && i < PSL_MASTERS; ++i) {
        const uint16_t port = _PSL_MasterTcpPort(i);
        if (!masters[i].host[0] || !port) continue;
        g_masterPort[i] = port;
        g_master[i] = openStream(masters[i].host, htons(port), masterConnected, masterFailed, i);
        if (!g_master[i]) return -1;
        LinuxConn_setCloseCallback(g_master[i], masterClosed, (void *)(intptr_t)i);
        ++g_masterPending;
    }
    return g_masterPending;
}

void masterWatchTick(p2p_TimerTask *t, uint32_t, uint16_t, void *, int expired) {
    if (t != g_masterWatch) {
        if (!expired) p2p_SockTaskMng_RemoveTimer(t);
        return;
    }
    if (!g_masterSucceeded && g_masterPending > 0 && !expired) return;
    g_masterProgress = g_masterSucceeded ? 2 : 3;
    if (!expired) p2p_SockTaskMng_RemoveTimer(t);
    g_masterWatch = nullptr;
}

void stopMasterWatch() {
    if (g_masterWatch) p2p_SockTaskMng_RemoveTimer(g_masterWatch);
    g_masterWatch = nullptr;
}

// ---- server connection

void scheduleReopen(int waitMs);
void openLogins();

// Sessions relayed over the server connection lose their route with it.
void breakSessionsOn(LinuxConn *conn) {
    const int n = _PSL_MaxSessions();
    for (int sid = 0; sid < n; ++sid) {
        PSLSessionRecord *r = _PSL_Session(sid);
        if (!r || r->routeConn != conn) continue;
        _PSL_SessionBroken(r, PSL_ERR_CLOSED_BY_PEER);
        r->routeConn = nullptr;
        r->ownsRoute = false;
    }
}

// The server connection closed: it is forgotten, and a new login opens at once, or after the back-off when
// the closed one never carried a login answer and the one before it did not either.
void serverLost(LinuxConn *conn) {
    if (!conn || conn != g_server) return;
    breakSessionsOn(conn);
    destroy(g_server);
    g_serverHost[0] = 0;
    g_serverPort = 0;
    g_quickCloses = g_answered ? 1 : g_quickCloses + 1;
    g_answered = false;
    if (!_PSL_Running() || !_PSL_OwnUid()[0]) return;
    scheduleReopen(_PSL_TcpLogin_BackoffFor(g_quickCloses));
}

void serverClosed(LinuxConn *conn, int, void *) {
    TableLock lk;
    serverLost(conn);
}

void closeLogins() {
    for (LinuxConn *&c : g_login) destroy(c);
    g_loginPending = 0;
}

void loginConnected(LinuxConn *conn, void *arg) {
    const int i = (int)(intptr_t)arg;
    TableLock lk;
    if (i < 0 || i >= PSL_GROUP_SERVERS_MAX || g_login[i] != conn) return;
    if (g_loginPending > 0) --g_loginPending;
    if (g_server) {  // a surplus connection: another server came first
        destroy(g_login[i]);
        return;
    }
    g_server = conn;
    g_login[i] = nullptr;
    memcpy(g_serverHost, g_loginHost[i], sizeof g_serverHost);
    g_serverPort = g_loginPort[i];
    g_answered = false;
    ++g_connects;
    LinuxConn_setCloseCallback(conn, serverClosed, nullptr);
    closeLogins();  // the others are surplus
    // The servers learn the new connection at once rather than at the next tick.
    if (_PSL_TcpMode()) _PSL_TcpLoginUpcalls().sendLogin(conn, g_serverHost, g_serverPort, 0);
}

void loginFailed(LinuxConn *conn, int, void *arg) {
    const int i = (int)(intptr_t)arg;
    TableLock lk;
    if (i < 0 || i >= PSL_GROUP_SERVERS_MAX || g_login[i] != conn) return;
    destroy(g_login[i]);
    if (g_loginPending > 0) --g_loginPending;
    // The last one failed and no server connection: try again later.
    if (g_loginPending == 0 && !g_server && _PSL_Running()) scheduleReopen(kRetryMs);
}

void reopenTick(p2p_TimerTask *t, uint32_t, uint16_t, void *userData, int expired) {
    if (t != g_reopen) {
        if (!expired) p2p_SockTaskMng_RemoveTimer(t);
        return;
    }
    // The first run comes at once; the second, one period later, reopens.
    if (userData == nullptr) {
        t->userData = (void *)1;
        return;
    }
    p2p_SockTaskMng_RemoveTimer(t);
    g_reopen = nullptr;
    g_reopenWaitMs = 0;
    if (!g_server && _PSL_Running()) openLogins();
}

void scheduleReopen(int waitMs) {
    if (g_reopen) p2p_SockTaskMng_RemoveTimer(g_reopen);
    g_reopen = nullptr;
    g_reopenWaitMs = waitMs;
    if (waitMs <= 0) {
        openLogins();
        return;
    }
    g_reopen = p2p_SockTaskMng_AddTimer((uint32_t)waitMs, 0, 0, reopenTick, nullptr);
}

// One connection to each server of the own group on the worked TCP port (table lock held).
void openLogins() {
    closeLogins();
    const int g = _PSL_GroupIndexOfUid(_PSL_OwnUid());
    if (g < 0) return;
    const uint16_t port = _PSL_TcpWorkedPort();
    if (!port) return;
    _PSL_Group_SetPorts(g, htons(port));
    PslServerAddr group[PSL_GROUP_SERVERS_MAX];
    const int n = _PSL_GroupAddresses(g, group, PSL_GROUP_SERVERS_MAX);
    ++g_opens;
    for (int i = 0; i < n; ++i) {
        memcpy(g_loginHost[i], group[i].host, sizeof g_loginHost[i]);
        g_loginPort[i] = group[i].portNet;
        g_login[i] = openStream(group[i].host, group[i].portNet, loginConnected, loginFailed, i);
        if (g_login[i]) ++g_loginPending;
    }
    if (g_loginPending == 0 && !g_server && _PSL_Running()) scheduleReopen(kRetryMs);
}

}  // namespace

int _PSL_TcpLogin_BackoffFor(int n) {
    if (n <= 1) return 0;
    int ms = 1000;
    for (int i = 2; i < n && ms < kBackoffCapMs; ++i) ms *= 2;
    return ms < kBackoffCapMs ? ms : kBackoffCapMs;
}

int _PSL_MasterTcpConnect(void) {
    {
        TableLock lk;
        stopMasterWatch();
        (void)openMasters();  // those that opened are waited for
    }
    for (;;) {
        {
            TableLock lk;
            if (g_masterSucceeded) break;
            if (g_masterPending <= 0) {
                closeMasters();
                return -1;
            }
        }
        if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
        usleep(30000);
    }
    _PSL_SetTcpMode(1);
    _PSL_SetNatType(PSL_NAT_TCP, PSL_NAT_TCP);
    return 1;
}

int _PSL_MasterTcpQueryGroup(const char *uid) {
    TableLock lk;
    PSLMasterEntry masters[PSL_MASTERS];
    const int n = _PSL_MasterTable(masters);
    int sent = 0;
    for (int i = 0; i < n && i < PSL_MASTERS; ++i) {
        if (!g_master[i] || !g_masterConnected[i] || g_masterAsked[i]) continue;
        if (_PSL_SendQueryGroup(g_master[i], masters[i].host, htons(g_masterPort[i]), uid, 0) > 0) {
            g_masterAsked[i] = true;
            ++sent;
        }
    }
    return sent;
}

int _PSL_MasterTcpQueryAll(const char *uid) {
    TableLock lk;
    PSLMasterEntry masters[PSL_MASTERS];
    const int n = _PSL_MasterTable(masters);
    int sent = 0;
    for (int i = 0; i < n && i < PSL_MASTERS; ++i) {
        if (!g_master[i] || !g_masterConnected[i]) continue;
        if (_PSL_SendQueryGroup(g_master[i], masters[i].host, htons(g_masterPort[i]), uid, 0) > 0) {
            g_masterAsked[i] = true;
            ++sent;
        }
    }
    return sent;
}

int _PSL_MasterTcpConnect_Start(void) {
    TableLock lk;
    stopMasterWatch();
    g_masterProgress = 1;
    if (openMasters() <= 0) {
        closeMasters();
        g_masterProgress = 3;
        return -1;
    }
    g_masterWatch = p2p_SockTaskMng_AddTimer(30, 30000, 0, masterWatchTick, nullptr);
    if (!g_masterWatch) {
        closeMasters();
        g_masterProgress = 3;
        return PSL_ERR_SETUP;
    }
    return 0;
}

int _PSL_MasterTcpProgress(void) {
    TableLock lk;
    return g_masterProgress;
}

void _PSL_CloseMasterTcp(void) {
    TableLock lk;
    stopMasterWatch();
    closeMasters();
}

int _PSL_TcpLogin(int wait) {
    int before = 0;
    {
        TableLock lk;
        before = g_connects;
        if (_PSL_GroupIndexOfUid(_PSL_OwnUid()) < 0) return -1;
        if (g_reopen) p2p_SockTaskMng_RemoveTimer(g_reopen);
        g_reopen = nullptr;
        if (!g_server) openLogins();
        if (!g_server && g_loginPending == 0) return -1;
    }
    if (!wait) return 0;
    for (int round = 0; round < 9000; ++round) {
        {
            TableLock lk;
            if (g_server || g_connects > before) return 1;
            if (g_loginPending == 0) return -1;
        }
        if (!_PSL_Running()) return -1;
        usleep(10000);
    }
    return -1;
}

int _PSL_TcpLogin_IsServerConn(const LinuxConn *conn) {
    TableLock lk;
    return conn && conn == g_server ? 1 : 0;
}

int _PSL_TcpLogin_Owns(const LinuxConn *conn) {
    if (!conn) return 0;
    TableLock lk;
    if (conn == g_server) return 1;
    for (LinuxConn *c : g_master)
        if (c == conn) return 1;
    for (LinuxConn *c : g_login)
        if (c == conn) return 1;
    return 0;
}

int _PSL_TcpLogin_SendLogin(void) {
    TableLock lk;
    if (!g_server) return -1;
    _PSL_TcpLoginUpcalls().sendLogin(g_server, g_serverHost, g_serverPort, 0);
    return 0;
}

void _PSL_TcpLogin_Answered(void) {
    TableLock lk;
    if (!g_server) return;
    g_answered = true;
    g_quickCloses = 0;
}

void _PSL_TcpLogin_StreamBroken(LinuxConn *conn) {
    TableLock lk;
    if (conn == g_server) {
        serverLost(conn);
        return;
    }
    for (int i = 0; i < PSL_MASTERS; ++i)
        if (g_master[i] == conn) {
            g_masterConnected[i] = false;
            destroy(g_master[i]);
        }
    for (LinuxConn *&c : g_login)
        if (c == conn) {
            destroy(c);
            if (g_loginPending > 0) --g_loginPending;
        }
}

int _PSL_TcpLogin_ServerAddr(char host[64], uint16_t *portNet) {
    TableLock lk;
    if (!g_server) return -1;
    if (host) memcpy(host, g_serverHost, 64);
    if (portNet) *portNet = g_serverPort;
    return 0;
}

void _PSL_TcpLogin_Stop(void) {
    TableLock lk;
    if (g_reopen) p2p_SockTaskMng_RemoveTimer(g_reopen);
    g_reopen = nullptr;
    g_reopenWaitMs = 0;
    stopMasterWatch();
    closeMasters();
    g_masterProgress = 0;
    closeLogins();
    if (g_server) {
        breakSessionsOn(g_server);
        destroy(g_server);
    }
    g_serverHost[0] = 0;
    g_serverPort = 0;
    g_masterSucceeded = false;
    g_quickCloses = 0;
    g_answered = false;
    g_opens = 0;
    g_connects = 0;
}

int _PSL_TcpLogin_OpensForTest(void) {
    TableLock lk;
    return g_opens;
}

int _PSL_TcpLogin_BackoffMsForTest(void) {
    TableLock lk;
    return g_reopenWaitMs;
}

void _PSL_TcpLogin_AdoptForTest(LinuxConn *conn, const char *host, uint16_t portNet) {
    TableLock lk;
    _PSL_TcpStream_Attach(conn);
    g_server = conn;
    snprintf(g_serverHost, sizeof g_serverHost, "%s", host ? host : "");
    g_serverPort = portNet;
    g_answered = false;
}

int _PSL_TcpLogin_ReleaseForTest(void) {
    TableLock lk;
    if (!g_server) return 0;
    _PSL_TcpStream_Detach(g_server);
    g_server = nullptr;
    g_serverHost[0] = 0;
    g_serverPort = 0;
    return 1;
}
