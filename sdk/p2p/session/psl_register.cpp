#include "p2p/session/psl_register.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_master.h"
#include "p2p/session/psl_messages.h"
#include "p2p/session/psl_private.h"
#include "p2p/session/psl_punch.h"
#include "p2p/session/psl_servers.h"
#include "p2p/session/psl_session.h"
#include "p2p/session/psl_settings.h"
#include "p2p/session/psl_tcplogin.h"
#include "p2p/session/psl_tcproute.h"

// The device side's UID store, when it is linked in, is told the registered UID too.

namespace {

const uint8_t kPing[4] = {0xCC, 0xAA, 0xAB, 0xAB};

std::mutex g_mu;  // callbacks
// The own UID, read by the receiving thread while a registration may set it: kept character by character.
std::atomic<char> g_ownUidChars[PSL_UID_LEN + 1] = {};
char g_ownUid[PSL_UID_LEN + 1] = {};  // the registering thread's copy
std::atomic<bool> g_running{false};
std::atomic<bool> g_registered{false};
std::atomic<int> g_invalidUids{0};
std::atomic<bool> g_ownRefused{false};
std::atomic<bool> g_ownBusy{false};
std::atomic<uint32_t> g_flags{0};
std::atomic<int> g_state{0};
std::atomic<int> g_stateError{0};
std::atomic<int> g_ticks{0};  // device ticks since the last login answer
std::atomic<int> g_loginInterval{25};
std::atomic<int> g_reportedInterval{25};
std::atomic<int> g_highestChanges{0};
std::atomic<uint32_t> g_loginCounter{0};
// The main socket's local address as it reaches outward (IPv4, network order), and the port it was read
// with; unknown while the port is 0.
std::atomic<uint32_t> g_localIp{0};
std::atomic<uint16_t> g_localPortNet{0};
PSL_RegisterFlagsFn g_flagsCb = nullptr;
PSL_RegisterStateFn g_stateCb = nullptr;
void *g_stateArg = nullptr;
// Device tasks (created and removed with the session table lock held).
p2p_TimerTask *g_tick = nullptr;
p2p_TimerTask *g_daily = nullptr;
p2p_TimerTask *g_ping = nullptr;
int g_tickFactor = 1;
bool g_reopened = false;  // the main socket was moved during this silence
bool g_dailyRan = false;
// The daily refresh: its period, and the master query it starts (every 20 s for a day). Tests shorten both.
constexpr uint32_t kDayMs = 86400000u, kMasterQueryMs = 20000u;
std::atomic<uint32_t> g_dayMs{kDayMs};
std::atomic<uint32_t> g_masterQueryMs{kMasterQueryMs};
p2p_TimerTask *g_masterQuery = nullptr;
std::atomic<int> g_dailyRefreshes{0};

// The fall-back servers, reached on TCP 80 when no master answers over UDP. Loopback only.
const char *const kFallback[4] = {"127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"};
std::atomic<int> g_fallbackPending{0};
std::atomic<bool> g_fallbackConnected{false};
std::atomic<int> g_fallbackWaitMs{10000};

using TableLock = PslTableLock;

void callFlags() {
    PSL_RegisterFlagsFn cb;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        cb = g_flagsCb;
    }
    if (cb) cb(g_flags.load());
}

void setState(int state, int error) {
    if (g_state.exchange(state) == state && g_stateError.load() == error) return;
    g_stateError = error;
    PSL_RegisterStateFn cb;
    void *arg;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        cb = g_stateCb;
        arg = g_stateArg;
    }
    if (cb) cb(state, error, arg);
}

int ownGroup() {
    return _PSL_GroupIndexOfUid(_PSL_OwnUid());
}

// A login to one server. With a check value: the checking form (the value in place of the counter, the
// redirect bit set). observe hands the finished packet to the login hook before it goes out.
void sendLogin(LinuxConn *conn, const char *host, uint16_t portNet, bool observe, const uint32_t *check) {
    const PslMsgDef *m = psl_Msg_ByName("MSG_LOGIN");
    if (!m || !conn || !host) return;
    uint8_t observed[PSL_OBSERVED * 16];
    uint32_t flags[PSL_OBSERVED];
    _PSL_ObservedAddresses(observed, flags);
    const bool haveObserved =
        observed[2] | observed[3] | observed[4] | observed[5] | observed[6] | observed[7];
    char uid[PSL_UID_LEN + 1];
    memcpy(uid, _PSL_OwnUid(), sizeof uid);
    uid[PSL_UID_LEN] = 0;
    // The main socket's outward address (read again once the socket moved to another port), and the first
    // entry of this host's local address list as the list holds it (address and port in network order).
    LinuxConn *main = _PSL_MainConn();
    if (g_localPortNet.load() != _PSL_MainPort()) _PSL_ReadLocalAddr(main ? main : conn);
    uint8_t local[16] = {};
    if (g_localPortNet.load()) p2p_AddrBlock_Write(local, g_localIp.load(), g_localPortNet.load());
    uint8_t list[4 * 16];
    const bool listKnown = _PSL_LocalAddressBlocks(list) > 0;
    PslValue v[13] = {};
    size_t n = 0;
    v[n++] = {"UID", 0, reinterpret_cast<const uint8_t *>(uid), strnlen(uid, PSL_UID_LEN), nullptr, 0};
    v[n++] = {"localAddr", 0, local, sizeof local, nullptr, 0};
    v[n++] = {"natType", _PSL_NatType(), nullptr, 0, nullptr, 0};
    v[n++] = {"libraryVersion", PSL_LIBRARY_VERSION, nullptr, 0, nullptr, 0};
    v[n++] = {"counter", check ? *check : g_loginCounter++, nullptr, 0, nullptr, 0};
    v[n++] = {"instance", psl_Instance(), nullptr, 0, nullptr, 0};
    v[n++] = {"loginInterval", g_reportedInterval.load(), nullptr, 0, nullptr, 0};
    if (listKnown) {
        v[n++] = {"localListKnown", 1, nullptr, 0, nullptr, 0};
        v[n++] = {"localListAddr", psl_GetU32(list + 4), nullptr, 0, nullptr, 0};
        v[n++] = {"localListPort", psl_GetU16(list + 2), nullptr, 0, nullptr, 0};
    }
    if (haveObserved) {
        v[n++] = {"observed", 0, observed, sizeof observed, nullptr, 0};
        v[n++] = {"observedFlags", 0, nullptr, 0, flags, PSL_OBSERVED};
    }
    uint8_t pkt[PSL_HEADER_SIZE + 272];
    const int len = psl_Msg_Build(m, &m->forms[0], v, n, pkt, sizeof pkt);
    if (len <= 0) return;
    if (check) pkt[PSL_HEADER_SIZE + 204] |= 1;
    if (observe) {
        uint32_t ipv4 = 0;
        PSL_LoginSentHook hook = _PSL_LoginSentHook();
        if (hook && inet_pton(AF_INET, host, &ipv4) == 1) hook(pkt, len, ipv4, portNet, _PSL_TcpMode());
    }
    _PSL_SendPacket(conn, pkt, (uint16_t)len, host, portNet);
}

// The login check (table lock).
struct LoginCheck {
    p2p_TimerTask *task = nullptr;
    PSL_LoginCheckDoneFn done = nullptr;
    uint32_t value = 0;
} g_check;
std::atomic<int> g_checkAnswered{0};

void loginCheckTick(p2p_TimerTask *t, uint32_t, uint16_t, void *, int expired) {
    if (t != g_check.task) {  // replaced or stopped meanwhile
        if (!expired) p2p_SockTaskMng_RemoveTimer(t);
        return;
    }
    PslServerAddr group[PSL_GROUP_SERVERS_MAX];
    const int g = ownGroup();
    const int n = g >= 0 ? _PSL_GroupAddresses(g, group, PSL_GROUP_SERVERS_MAX) : 0;
    int servers = 0;
    for (int i = 0; i < n; ++i) servers += group[i].portNet != 0;
    if (!expired) {
        // Over TCP the check would go once over the registration's TCP socket; that road is not built.
        LinuxConn *conn = _PSL_ServersConn();
        if (conn && !_PSL_TcpMode())
            for (int i = 0; i < n; ++i)
                if (group[i].portNet) sendLogin(conn, group[i].host, group[i].portNet, true, &g_check.value);
        // An unknown group never counts as complete: the check then runs its whole lifetime.
        if (servers == 0 || g_checkAnswered.load() < servers) return;
        p2p_SockTaskMng_RemoveTimer(t);
    }
    g_check.task = nullptr;
    const PSL_LoginCheckDoneFn done = g_check.done;
    g_check.done = nullptr;
    if (done) done();
}

void deviceTick(p2p_TimerTask *t, uint32_t, uint16_t, void *, int);

// Replaces the device tick task with one of the given period (table lock held).
bool readdTick(uint32_t periodMs) {
    if (g_tick) p2p_SockTaskMng_RemoveTimer(g_tick);
    g_tick = p2p_SockTaskMng_AddTimer(periodMs, 0, 0, deviceTick, nullptr);
    return g_tick != nullptr;
}

void deviceTick(p2p_TimerTask *t, uint32_t, uint16_t, void *, int) {
    if (t != g_tick) return;
    if (_PSL_StoppedByServer()) {
        p2p_SockTaskMng_RemoveTimer(t);
        g_tick = nullptr;
        return;
    }
    const int ticks = g_ticks.load();
    if (ticks == 6) {
        // Six ticks without an answer: the login is lost; back to one login a second.
        if (g_tickFactor != 1) {
            g_tickFactor = 1;
            if (!readdTick(1000)) return;
        }
        g_flags &= ~PSL_REG_LOGGED_IN;
        callFlags();
        setState(PSL_REG_LOST, 0);
    } else if (ticks == 1 && g_loginInterval.load() > 10 && g_tickFactor != 10) {
        g_tickFactor = 10;
        if (!readdTick(10000)) return;
    }
    // Long without a login answer and with no session in use: a new local port, so that a NAT mapping the
    // servers no longer reach is left behind. Once per silence; the next answer makes it possible again.
    const int now = ++g_ticks;
    if (now <= 149) {
        g_reopened = false;
    } else if (now == 150 && !g_reopened && !_PSL_TcpMode() && _PSL_MoveMainSocket() == 0) {
        _PSL_ClearObservedAddresses();
        g_reopened = true;
    }
    if (g_ownRefused.load()) {
        p2p_SockTaskMng_RemoveTimer(g_tick);
        g_tick = nullptr;
        return;
    }
    // Over TCP the login goes once, on the server connection, to the server it connected to.
    if (_PSL_TcpMode()) {
        _PSL_TcpLogin_SendLogin();
        return;
    }
    PslServerAddr group[PSL_GROUP_SERVERS_MAX];
    const int n = _PSL_GroupAddresses(ownGroup(), group, PSL_GROUP_SERVERS_MAX);
    for (int i = 0; i < n; ++i)
        sendLogin(_PSL_ServersConn(), group[i].host, group[i].portNet, false, nullptr);
}

void pingTick(p2p_TimerTask *, uint32_t, uint16_t, void *, int) {
    LinuxConn *conn = _PSL_ServersConn();
    if (!conn || _PSL_TcpMode()) return;
    PslServerAddr group[PSL_GROUP_SERVERS_MAX];
    const int n = _PSL_GroupAddresses(ownGroup(), group, PSL_GROUP_SERVERS_MAX);
    for (int i = 0; i < n; ++i) {
        int len = sizeof kPing;
        LinuxConn_sendTo(conn, group[i].host, group[i].portNet, kPing, &len);
    }
}

// While registered and after a daily refresh: the own UID's group asked of every master, over the master
// connections in TCP mode, else on the main socket. The answers keep the group current.
void masterQueryTick(p2p_TimerTask *t, uint32_t, uint16_t, void *, int expired) {
    if (t != g_masterQuery) {
        if (!expired) p2p_SockTaskMng_RemoveTimer(t);
        return;
    }
    char uid[PSL_UID_LEN + 1];
    memcpy(uid, _PSL_OwnUid(), sizeof uid);
    if (!uid[0] || !g_dailyRan) {
        if (!expired) p2p_SockTaskMng_RemoveTimer(t);
        g_masterQuery = nullptr;
        return;
    }
    if (_PSL_TcpMode()) {
        _PSL_MasterTcpQueryAll(uid);
    } else if (LinuxConn *conn = _PSL_ServersConn()) {
        PSLMasterEntry masters[PSL_MASTERS];
        const int n = _PSL_MasterTable(masters);
        for (int i = 0; i < n; ++i)
            if (masters[i].port) _PSL_SendQueryGroup(conn, masters[i].host, masters[i].port, uid, 0);
    }
    if (expired) g_masterQuery = nullptr;
}

// The first run (at once) only marks; each later one, a day apart, restarts the master connections when the
// device is registered over TCP (its server connection and the sessions on it stay) and asks the masters
// again for the day that follows.
void dailyTick(p2p_TimerTask *t, uint32_t, uint16_t, void *, int) {
    if (t != g_daily) return;
    if (!g_dailyRan) {
        g_dailyRan = true;
        return;
    }
    ++g_dailyRefreshes;
    if (_PSL_TcpMode() && _PSL_MasterTcpConnect_Start() != 0) return;
    // One query task at a time: the previous day's is replaced, not doubled.
    if (g_masterQuery) p2p_SockTaskMng_RemoveTimer(g_masterQuery);
    g_masterQuery =
        p2p_SockTaskMng_AddTimer(g_masterQueryMs.load(), g_dayMs.load(), 0, masterQueryTick, nullptr);
}

void removeDeviceTasks() {
    TableLock lk;
    for (p2p_TimerTask **t : {&g_tick, &g_daily, &g_ping, &g_masterQuery}) {
        if (*t) p2p_SockTaskMng_RemoveTimer(*t);
        *t = nullptr;
    }
}

bool stopping() {
    return !_PSL_Running();
}

// Asks the masters for the own UID's group: its index, -10 refused, -40 busy, -60 silent, -12 stopping.
int registerWait() {
    const int known = ownGroup();
    if (known >= 0) return known;
    for (int round = 0; round < 50; ++round) {
        if (_PSL_TcpMode()) {
            _PSL_MasterTcpQueryGroup(g_ownUid);  // once on each master connection
        } else if (round % 5 == 0) {
            LinuxConn *conn = _PSL_ServersConn();
            PSLMasterEntry masters[PSL_MASTERS];
            const int n = _PSL_MasterTable(masters);
            for (int i = 0; i < n && conn; ++i)
                if (masters[i].port) _PSL_SendQueryGroup(conn, masters[i].host, masters[i].port, g_ownUid, 0);
        }
        usleep(100000);
        if (stopping()) return PSL_ERR_NOT_INIT;
        if (g_ownRefused.load()) return PSL_ERR_UID;
        if (g_ownBusy.exchange(false)) return PSL_ERR_REFUSED_BUSY;
        const int g = ownGroup();
        if (g >= 0) return g;
    }
    _PSL_CloseMasterTcp();
    return PSL_ERR_MASTERS_SILENT;
}

// Probes every server until this host's NAT type is known: 0, or -1 after 5 s.
int detectNat() {
    for (int round = 0; round < 50; ++round) {
        if (round % 10 == 0) {
            LinuxConn *conn = _PSL_ServersConn();
            PslServerAddr all[PSL_GROUPS * 4];
            const int n = _PSL_AllServerAddresses(all, (int)(sizeof all / sizeof all[0]));
            for (int i = 0; i < n && conn; ++i) _PSL_SendProbe(conn, all[i].host, all[i].portNet, 0, 0);
        }
        usleep(100000);
        if (stopping()) return PSL_ERR_NOT_INIT;
        if (_PSL_ProbeAnswered() && _PSL_NatType() != PSL_NAT_UNKNOWN) return 0;
    }
    return -1;
}

void fallbackConnected(LinuxConn *, void *) {
    g_fallbackConnected = true;
}
void fallbackFailed(LinuxConn *, int, void *) {
    --g_fallbackPending;
}

// Whether TCP gets out at all: 0 when a fall-back server accepted a connection within the fall-back wait,
// -1 when none did, -12 when the library stops meanwhile. The connections are closed either way.
int fallbackServers() {
    LinuxConnMgr *mgr = _PSL_ConnMgr();
    if (!mgr) return -1;
    LinuxConn *conns[4] = {};
    g_fallbackConnected = false;
    g_fallbackPending = 0;
    for (int i = 0; i < 4; ++i) {
        if (LinuxConnMgr_createConnection(mgr, LINUXCONN_TCP, LINUXCONN_CLIENT, 0, &conns[i]) != 0) {
            conns[i] = nullptr;
            continue;
        }
        ++g_fallbackPending;
        uint16_t port = htons(80);
        if (LinuxConn_open(conns[i], kFallback[i], &port, 0, fallbackConnected, nullptr, fallbackFailed,
                           nullptr) != 0)
            --g_fallbackPending;
    }
    int rc = -1;
    for (int waited = 0; waited < g_fallbackWaitMs.load(); waited += 100) {
        if (g_fallbackConnected.load()) {
            rc = 0;
            break;
        }
        if (g_fallbackPending.load() <= 0) break;
        if (stopping()) {
            rc = PSL_ERR_NOT_INIT;
            break;
        }
        usleep(100000);
    }
    if (g_fallbackConnected.load() && rc == -1) rc = 0;
    for (LinuxConn *c : conns)
        if (c) LinuxConnMgr_destroyConnection(mgr, c);
    return rc;
}

// A registration the library's stop cut short says so (-12), whatever step the stop met: a resolution it
// ended, or a fall-back server that still answered, would otherwise name another cause.
int fail(int rc) {
    if (stopping()) rc = PSL_ERR_NOT_INIT;
    removeDeviceTasks();
    _PSL_TcpLogin_Stop();
    g_flags = 0;
    g_running = false;
    return rc;
}

// The asynchronous registration's worker, joined at library stop (or by the next asynchronous call). Held by
// pointer: a process that exits without stopping the library must not meet a joinable thread's destructor.
std::thread *g_asyncThread = nullptr;

void joinAsync() {
    if (!g_asyncThread) return;
    if (g_asyncThread->joinable()) g_asyncThread->join();
    delete g_asyncThread;
    g_asyncThread = nullptr;
}

// The registration's checks: 0 to go on, else the result (the running flag is set on 0).
int registerChecks(const char *uid) {
    if (g_invalidUids.load() > 2) return PSL_ERR_UID;
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    if (g_running.exchange(true)) return PSL_ERR_REGISTERING;
    if (!_PSL_IsValidUID(uid)) {
        ++g_invalidUids;
        g_running = false;
        return PSL_ERR_UID;
    }
    return 0;
}

// Stores the UID (upper case) and opens the sockets: 0, or -6.
int registerOpen(const char *uid) {
    g_ownRefused = false;
    g_ownBusy = false;
    g_registered = true;
    for (int i = 0; i < PSL_UID_LEN; ++i) g_ownUid[i] = (char)toupper((unsigned char)uid[i]);
    g_ownUid[PSL_UID_LEN] = 0;
    for (int i = 0; i <= PSL_UID_LEN; ++i) g_ownUidChars[i] = g_ownUid[i];
    _PSL_SetOwnUid(g_ownUid);
    // The device answers LAN clients too; without its LAN socket it still registers with the servers.
    (void)PSL_Device_Listen(g_ownUid);
    if (!_PSL_ServersConn()) return PSL_ERR_SOCKET;
    g_flags |= PSL_REG_SOCKETS;
    return 0;
}

int registerRoad();

}  // namespace

int PSL_Device_Register(const char *uid, const char *name, const char *password) {
    (void)name;
    (void)password;
    const int rc = registerChecks(uid);
    if (rc != 0) return rc;
    const int open = registerOpen(uid);
    if (open != 0) return fail(open);
    return registerRoad();
}

int PSL_Device_Register_Async(const char *uid, const char *name, const char *password, PSL_RegisterStateFn cb,
                              void *arg) {
    (void)name;
    (void)password;
    int rc = registerChecks(uid);
    if (rc == PSL_ERR_REGISTERING) {
        // Another registration runs: its state stays; only this caller hears the refusal.
        if (cb) cb(PSL_REG_FAILED, rc, arg);
        return rc;
    }
    if (rc == 0) {
        {
            std::lock_guard<std::mutex> lk(g_mu);
            g_stateCb = cb;
            g_stateArg = arg;
        }
        g_state = 0;
        setState(PSL_REG_STARTED, 0);
        rc = registerOpen(uid);
        if (rc == 0) {
            setState(PSL_REG_OPEN, 0);
            joinAsync();  // an earlier registration's worker, done by now
            try {
                g_asyncThread = new std::thread([] {
                    pthread_setname_np(pthread_self(), "psl_register");
                    const int result = registerRoad();
                    if (result != 0) setState(PSL_REG_FAILED, result);
                });
                return 0;
            } catch (...) {
                rc = PSL_ERR_SETUP;
            }
        }
        fail(rc);
    }
    // A failure reaches the callback stored by this call or an earlier one.
    {
        std::lock_guard<std::mutex> lk(g_mu);
        if (cb) {
            g_stateCb = cb;
            g_stateArg = arg;
        }
    }
    g_state = 0;
    setState(PSL_REG_FAILED, rc);
    return rc;
}

namespace {

// From the masters to the device tasks: UDP first, then the application's masters, the masters over TCP,
// the fall-back servers, a new resolution and the TCP masters again. 0 with the device tasks running.
int registerRoad() {
    removeDeviceTasks();
    if (_PSL_ResolveMasters() != 0) {
        const int fb = fallbackServers();
        return fail(fb == PSL_ERR_NOT_INIT ? fb
                    : fb == 0              ? (int)PSL_ERR_NO_MASTER
                                           : (int)PSL_ERR_NO_INTERNET);
    }
    const bool tcpOnly = _PSL_TcpOnlyFlag() != 0;
    int g = PSL_ERR_MASTERS_SILENT;
    if (!tcpOnly) {
        g = registerWait();
        if (g == PSL_ERR_MASTERS_SILENT) {
            // Silent masters: the application's hosts, when it set any, take the table's first entries.
            char hosts[PSL_USER_MASTERS][PSL_USER_MASTER_LEN];
            if (_PSL_UserMasterHosts(hosts)) {
                const char *list[PSL_USER_MASTERS] = {hosts[0], hosts[1], hosts[2], hosts[3]};
                if (_PSL_Master_PutFirstHosts(list) != 0) return fail(PSL_ERR_NO_MASTER);
            }
            _PSL_SetMasterState(PSL_MASTERS_READY);
            g = registerWait();
        }
    }
    if (g == PSL_ERR_MASTERS_SILENT) {
        // The masters over TCP; when none accepts, the fall-back servers tell whether TCP gets out at all.
        int m = _PSL_MasterTcpConnect();
        if (m == PSL_ERR_NOT_INIT) return fail(m);
        if (m != 1) {
            const int fb = fallbackServers();
            if (fb != 0) return fail(fb == PSL_ERR_NOT_INIT ? fb : (int)PSL_ERR_NO_INTERNET);
        }
        g = registerWait();
        if (g == PSL_ERR_MASTERS_SILENT) {
            if (_PSL_ResolveMasters() != 0) return fail(PSL_ERR_NO_MASTER);
            g = registerWait();
        }
        if (g == PSL_ERR_MASTERS_SILENT) {
            m = _PSL_MasterTcpConnect();
            if (m != 1) return fail(m == PSL_ERR_NOT_INIT ? m : (int)PSL_ERR_TCP_ONLY);
            g = registerWait();
        }
    }
    if (g < 0) return fail(g);
    _PSL_CloseMasterTcp();
    if (ownGroup() < 0) return fail(PSL_ERR_GROUP_UNKNOWN);
    if (_PSL_TcpMode()) {
        if (_PSL_TcpLogin(1) != 1) return fail(PSL_ERR_SERVERS_UNREACHABLE);
    } else if (detectNat() != 0) {
        return fail(PSL_ERR_NOT_ANSWERED);
    }
    {
        TableLock lk;
        g_tickFactor = 1;
        g_ticks = 0;
        g_dailyRan = false;
        const bool ok =
            readdTick(1000) &&
            (g_daily = p2p_SockTaskMng_AddTimer(g_dayMs.load(), 0, 0, dailyTick, nullptr)) != nullptr &&
            (g_ping = p2p_SockTaskMng_AddTimer(5000, 0, 0, pingTick, nullptr)) != nullptr;
        if (!ok) return fail(PSL_ERR_SETUP);
    }
    g_flags |= PSL_REG_TASKS;
    g_running = false;
    return 0;
}

}  // namespace

int PSL_Set_Register_Fallback_Wait(int32_t ms) {
    g_fallbackWaitMs = ms < 0 ? 0 : ms;
    return 0;
}

int PSL_Get_Register_Flags(uint32_t *out) {
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    if (out) *out = g_flags.load();
    return g_ticks.load();
}

int PSL_Set_Register_Flags_Callback(PSL_RegisterFlagsFn cb) {
    if (!cb) return 0;
    std::lock_guard<std::mutex> lk(g_mu);
    g_flagsCb = cb;
    return 0;
}

int PSL_Get_Status_Summary(PSLStatusSummary *out) {
    if (!out) return PSL_ERR_INVALID;
    memset(out, 0, sizeof *out);
    if (!_PSL_Running()) return 0;
    out->status = 1;
    if (_PSL_StoppedByServer()) {
        out->status = -1;
        out->error = PSL_ERR_STOPPED;
    }
    const int state = g_state.load();
    if (state > 0) out->status = state == PSL_REG_LOGGED ? 3 : 2;
    if (state == PSL_REG_FAILED) out->status = -2;
    TableLock lk;
    for (int i = 0; i < _PSL_MaxSessions(); ++i) {
        const PSLSessionRecord *r = _PSL_Session(i);
        const uint8_t s = r->state.load();
        if (s == PSL_STATE_ALLOCATED) out->status = 4;
        if (r->incoming == 1 && s >= PSL_STATE_CONNECTED && s <= PSL_STATE_TIMED_OUT) {
            ++out->incomingSessions;
            if (out->status != 4) out->status = 5;
            if (!r->handedOut) ++out->notAccepted;
        }
    }
    return 0;
}

int _PSL_RegistrationRunning(void) {
    return g_running.load() ? 1 : 0;
}
int _PSL_Registered(void) {
    return g_registered.load() ? 1 : 0;
}
int _PSL_RegisterState(void) {
    return g_state.load();
}
void _PSL_SetOwnUidRefused(void) {
    g_flags &= ~PSL_REG_TASKS;
    g_ownRefused = true;
}
void _PSL_SetOwnUidBusy(void) {
    g_ownBusy = true;
}
int _PSL_LoginInterval(void) {
    return g_loginInterval.load();
}

void _PSL_OnLoginAnswer(const uint8_t *observed, const p2p_NetAddr *server) {
    if (observed) {
        _PSL_RecordExternalAddress(observed);
        int changes = 0;
        if (_PSL_RecordServerAddress(server, observed, &changes) == 2 && changes > g_highestChanges.load()) {
            g_highestChanges = changes;
            const int lowered = g_loginInterval.load() - 5;
            g_loginInterval = lowered < 5 ? 5 : lowered;
        }
    }
    if (!(g_flags.load() & PSL_REG_LOGGED_IN)) {
        g_reportedInterval = g_loginInterval.load();
        g_flags |= PSL_REG_LOGGED_IN;
        callFlags();
    } else if (g_ticks.load() >= 2) {
        g_reportedInterval = g_loginInterval.load();
    }
    g_ticks = 0;
    if (_PSL_TcpMode()) _PSL_TcpLogin_Answered();
    setState(PSL_REG_LOGGED, 0);
}

void _PSL_OnDeviceWake(int awake) {
    const uint32_t before = g_flags.load();
    if (awake && !(before & PSL_REG_AWAKE)) {
        g_flags |= PSL_REG_AWAKE;
        callFlags();
    } else if (!awake && (before & PSL_REG_AWAKE)) {
        g_flags &= ~PSL_REG_AWAKE;
        callFlags();
    }
    setState(awake ? PSL_REG_WOKEN : PSL_REG_LOGGED, 0);
}

void _PSL_Register_Stop(void) {
    // The asynchronous registration sees the library stopping within 100 ms.
    joinAsync();
    removeDeviceTasks();
    _PSL_TcpLogin_Stop();
    {
        TableLock lk;
        if (g_check.task) p2p_SockTaskMng_RemoveTimer(g_check.task);
        g_check = LoginCheck{};
    }
    for (auto &c : g_ownUidChars) c = 0;
    std::lock_guard<std::mutex> lk(g_mu);
    g_running = false;
    g_registered = false;
    g_ownRefused = false;
    g_ownBusy = false;
    g_flags = 0;
    g_state = 0;
    g_stateError = 0;
    g_ticks = 0;
    g_reopened = false;
    g_loginInterval = 25;
    g_localIp = 0;
    g_localPortNet = 0;
    g_reportedInterval = 25;
    g_highestChanges = 0;
    g_fallbackWaitMs = 10000;
    g_dayMs = kDayMs;
    g_masterQueryMs = kMasterQueryMs;
    g_dailyRefreshes = 0;
    g_flagsCb = nullptr;
    g_stateCb = nullptr;
    g_stateArg = nullptr;
}

void _PSL_ReadLocalAddr(LinuxConn *conn) {
    char text[64] = {};
    uint16_t portNet = 0;
    if (!conn || LinuxConn_getLocalAddr(conn, text, sizeof text, &portNet) != 0 || !portNet) return;
    const char *ip = strncmp(text, "::ffff:", 7) == 0 ? text + 7 : text;
    in_addr a{};
    if (inet_pton(AF_INET, ip, &a) != 1) return;
    g_localIp = a.s_addr;
    g_localPortNet = portNet;
}

void _PSL_SendLogin(LinuxConn *conn, const char *host, uint16_t portNet, int observe) {
    sendLogin(conn, host, portNet, observe != 0, nullptr);
}

void _PSL_SendLoginCheck(LinuxConn *conn, const char *host, uint16_t portNet, uint32_t checkValue) {
    sendLogin(conn, host, portNet, true, &checkValue);
}

int _PSL_LoginCheck_Start(PSL_LoginCheckDoneFn done, const uint32_t *checkValue, int lifetimeMs) {
    TableLock lk;
    if (checkValue) g_check.value = *checkValue;
    if (g_check.task) p2p_SockTaskMng_RemoveTimer(g_check.task);
    g_check.done = done;
    g_checkAnswered = 0;
    g_check.task =
        p2p_SockTaskMng_AddTimer(200, lifetimeMs > 0 ? (uint32_t)lifetimeMs : 1, 0, loginCheckTick, nullptr);
    if (!g_check.task) {
        g_check.done = nullptr;
        return -5;
    }
    return 0;
}

void _PSL_LoginCheck_Answered(int servers) {
    g_checkAnswered = servers;
}

int _PSL_LoginCheck_Running(void) {
    TableLock lk;
    return g_check.task ? 1 : 0;
}

void _PSL_Register_SetDayForTest(uint32_t dayMs, uint32_t masterQueryMs) {
    g_dayMs = dayMs ? dayMs : kDayMs;
    g_masterQueryMs = masterQueryMs ? masterQueryMs : kMasterQueryMs;
}

int _PSL_Register_DailyRefreshes(void) {
    return g_dailyRefreshes.load();
}
