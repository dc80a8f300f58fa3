/*
 * Opens a direct path between two hosts behind NATs. _PSL_Punch_Start sends the servers punch
 * messages and leaves a session task, punchTick, to repeat them until the session goes direct or
 * time runs out. The servers' answer reaches _PSL_OnPeerAddress, which sends hellos to the other
 * side's addresses and, when the NAT types of the two sides add up to 5, hands them to the port
 * guessing. One timer, guessTick, serves all guess nodes in turn, and g_guessMu guards the nodes,
 * the socket pool and that timer together. _PSL_Punch_Stop resets this state and relies on the
 * task manager having dropped the timer already.
 */
#include "p2p/session/psl_punch.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/time.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "p2p/platform/tconn_manager.h"
#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_endpoint.h"
#include "p2p/session/psl_find.h"
#include "p2p/session/psl_hello.h"
#include "p2p/session/psl_lan.h"
#include "p2p/session/psl_messages.h"
#include "p2p/session/psl_servers.h"
#include "p2p/session/psl_session.h"

namespace {

using TableLock = PslTableLock;

// -1 lets the caller of _PSL_Punch_Start choose the lifetime, 0 skips punching altogether, and a
// positive value replaces the caller's lifetime in ms.
std::atomic<int> g_punchTime{-1};
std::atomic<uint32_t> g_guessCounter{0};
std::atomic<bool> g_guessCounterSet{false};

// A record counts as set only with a nonzero port and a nonzero address; family 0 compares 4
// address bytes, any other family all 16.
bool addrSet(const p2p_NetAddr &a) {
    static const uint8_t zero[16] = {};
    return a.port != 0 && memcmp(a.address, zero, a.family == 0 ? 4 : 16) != 0;
}

// An address block (00 02 <port> <IPv4>) as a record; false for an empty block.
bool blockToAddr(const uint8_t *block, p2p_NetAddr *out) {
    uint32_t ip = 0;
    uint16_t port = 0;
    p2p_AddrBlock_Read(block, &ip, &port);
    if (!ip || !port) return false;
    char host[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &ip, host, sizeof host)) return false;
    return p2p_Net_ResolveAddr(host, port, out) == 0;
}

// This host's IPv4 addresses other than loopback (at most 4) with the main socket's port, as blocks.
int localBlocks(uint8_t out[4 * 16]) {
    // Blocks beyond the returned count stay zero, which blockToAddr on the receiving side reads as
    // empty.
    memset(out, 0, 4 * 16);
    const uint16_t port = _PSL_MainPort();
    ifaddrs *list = nullptr;
    if (!port || getifaddrs(&list) != 0) return 0;
    int n = 0;
    for (ifaddrs *i = list; i && n < 4; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const uint32_t ip = reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr;
        if ((ntohl(ip) >> 24) == 127) continue;
        p2p_AddrBlock_Write(out + 16 * n++, ip, port);
    }
    freeifaddrs(list);
    return n;
}

// The first call seeds the counter with a random number, so the guessed ports do not start at the
// same offset after each program start.
uint32_t nextGuessCount() {
    if (!g_guessCounterSet.exchange(true)) g_guessCounter = (uint32_t)p2p_Rand();
    return g_guessCounter.fetch_add(1);
}

// The port of the first address of the group that is not `target` (host order), or -1.
int otherServerPort(int group, const p2p_NetAddr *target) {
    PslServerAddr all[PSL_GROUP_SERVERS_MAX];
    const int n = _PSL_GroupAddresses(group, all, PSL_GROUP_SERVERS_MAX);
    for (int i = 0; i < n; ++i) {
        p2p_NetAddr a{};
        if (p2p_Net_ResolveAddr(all[i].host, all[i].portNet, &a) != 0) continue;
        if (target && _PSL_SameEndpoint(&a, target)) continue;
        return ntohs(all[i].portNet);
    }
    return -1;
}

// Returns 0 without sending when the connection, the message or the form is missing or the packet
// cannot be built; otherwise the result of _PSL_SendPacket, which sendGuessHello takes as sent
// when nonzero.
int sendBuilt(LinuxConn *conn, const char *name, const char *form, const PslValue *v, size_t n,
              const p2p_NetAddr &to) {
    const PslMsgDef *m = psl_Msg_ByName(name);
    const PslFormDef *f = m ? psl_Msg_Form(m, form) : nullptr;
    if (!conn || !f) return 0;
    uint8_t pkt[PSL_SEND_MAX];
    const int len = psl_Msg_Build(m, f, v, n, pkt, sizeof pkt);
    if (len <= 0) return 0;
    char host[64];
    _PSL_AddrText(&to, host);
    return _PSL_SendPacket(conn, pkt, (uint16_t)len, host, to.port);
}

// MSG_PUNCH to one server entry; unless decoys are off or this host is symmetric, a copy to a guessed port
// of the same host shows the server how this NAT allocates ports.
void sendPunch(const PSLSessionRecord *r, const PSLConnectCtx *c, const p2p_NetAddr &to,
               uint8_t entryVersion) {
    // The form follows two versions: a remote below 10 gets punch36 with the UID alone, a newer
    // one punch96 when the server entry is below 11 and punch272 otherwise. These carry 1, 5 and 7
    // values, so the array of 8 holds the longest form.
    LinuxConn *conn = _PSL_ServersConn();
    if (!conn) return;
    char uid[PSL_UID_LEN + 1] = {};
    memcpy(uid, r->remoteUID, PSL_UID_LEN);
    const PslValue uidV{"UID",   0, reinterpret_cast<const uint8_t *>(uid), strnlen(uid, PSL_UID_LEN),
                        nullptr, 0};
    uint8_t locals[4 * 16] = {};
    if (_PSL_LanLookupTime() != 0) localBlocks(locals);
    uint8_t observed[PSL_OBSERVED * 16];
    uint32_t flags[PSL_OBSERVED];
    _PSL_ObservedAddresses(observed, flags);
    PslValue v[8] = {uidV};
    size_t n = 1;
    const char *form = "punch36";
    if (c->remoteVersion >= 10) {
        form = entryVersion < 11 ? "punch96" : "punch272";
        v[n++] = {"localAddrs", 0, locals, sizeof locals, nullptr, 0};
        v[n++] = {"randomID", r->randomID, nullptr, 0, nullptr, 0};
        v[n++] = {"mac", r->mac, nullptr, 0, nullptr, 0};
        v[n++] = {"natType", _PSL_NatType(), nullptr, 0, nullptr, 0};
        if (entryVersion >= 11) {
            v[n++] = {"observed", 0, observed, sizeof observed, nullptr, 0};
            v[n++] = {"observedFlags", 0, nullptr, 0, flags, PSL_OBSERVED};
        }
    }
    sendBuilt(conn, "MSG_PUNCH", form, v, n, to);
    if (_PSL_ConnectOption(1) == 1 || _PSL_NatType() == PSL_NAT_SYMMETRIC) return;
    p2p_NetAddr guessed = to;
    // The guess builds on the port of another server of the group, not the one being sent to. With
    // no other server the base is -1, and _PSL_GuessPort falls back to its fixed base of 10002.
    guessed.port = htons(_PSL_GuessPort(otherServerPort(c->groupIndex, &to)));
    sendBuilt(conn, "MSG_PUNCH", form, v, n, guessed);
}

// A device told where a client is sends a login to a guessed port of the telling server's host (the server's
// port + 1 + a slowly turning offset below 300, as the punch's copy is guessed): what arrives there shows
// the server how this device's NAT allocates ports.
void sendLoginProbe(const p2p_NetAddr *server) {
    p2p_NetAddr to = *server;
    to.port = htons(_PSL_GuessPort(ntohs(server->port)));
    char host[64];
    _PSL_AddrText(&to, host);
    _PSL_PunchUpcalls().sendLogin(_PSL_MainConn(), host, to.port, 0);
}

// Callers branch on two sums: 5 narrows the punch to the group's first server and turns on port
// guessing, 6 cuts the punch to 400 ms. Against a remote of version 9 or lower, either sum skips
// the punch.
int natSum(const PSLSessionRecord *r) {
    return r->peerNatType + _PSL_NatType();
}

// Works through punchState: 1 while punching, 2 when the punch was skipped, -1 when it ended
// without success, 3 once the session has its direct path. State 3 ends the task before its
// lifetime is up.
void punchTick(p2p_TimerTask *t, uint32_t period, uint16_t, void *userData, int expired) {
    PSLConnectCtx *c = nullptr;
    PSLSessionRecord *r = _PSL_LookupTick_Begin(
        t, userData, expired,
        [](PSLSessionRecord *s) {
            // Only a punch still in state 1 becomes -1. The compare-and-exchange keeps a state 3
            // that was set in the meantime from being overwritten.
            int expect = 1;
            s->punchState.compare_exchange_strong(expect, -1);
        },
        -1, false, &c);
    const int sid = (int)(intptr_t)userData;
    if (!r) return;
    if (r->punchState.load() == 3) {
        _PSL_ForgetSessionTask(sid, t);
        p2p_SockTaskMng_RemoveTimer(t);
        return;
    }
    const bool fast = _PSL_ConnectOption(2) == 1;
    const int sum = natSum(r);
    bool send = true;
    // Until the peer's address is known each tick sends; after that only ticks whose elapsed time
    // is a multiple of 500 ms, or 200 in fast mode unless the sum is 5. With a 200 ms period and
    // the divisor 500, the ticks at 0 and 1000 send while 200, 400, 600 and 800 stay quiet.
    if (c->peerAddrSeen) send = c->punchElapsedMs % ((fast && sum != 5) ? 200 : 500) == 0;
    if (send) {
        if (sum == 5) {
            PslServerAddr first[1];
            if (_PSL_GroupAddresses(c->groupIndex, first, 1) == 1) {
                p2p_NetAddr to{};
                // Stays 0 when no entry matches the group's first address, and sendPunch then
                // picks the form for entries below version 11.
                uint8_t ver = 0;
                if (p2p_Net_ResolveAddr(first[0].host, first[0].portNet, &to) == 0) {
                    for (const PSLPeerEntry &e : c->entries)
                        if (e.hasA && _PSL_SameEndpoint(&e.addrA, &to)) ver = e.version;
                    sendPunch(r, c, to, ver);
                }
            }
        } else if (fast) {
            // Fast mode serves one entry per tick. An empty slot sends the rotation back to entry
            // 0, so entries must be filled from the front: with 0, 1 and 2 set, the ticks go to 0,
            // 1, 2, 0, 1, 2.
            int i = c->punchRotation % PSL_PEER_ENTRIES;
            if (!c->entries[i].hasA) {
                i = 0;
                c->punchRotation = 0;
            }
            const PSLPeerEntry &e = c->entries[i];
            if (e.hasA && (c->remoteVersion < 10 || e.version >= 10)) sendPunch(r, c, e.addrA, e.version);
            ++c->punchRotation;
        } else {
            for (const PSLPeerEntry &e : c->entries) {
                // A remote of version 10 or higher is not punched through server entries of
                // version 9 or lower; an older remote is punched through every entry that has an
                // address.
                if (!e.hasA || (c->remoteVersion >= 10 && e.version <= 9)) continue;
                sendPunch(r, c, e.addrA, e.version);
            }
        }
    }
    // Elapsed time is counted in whole periods, not read from a clock, so it lands exactly on the
    // multiples tested above even when ticks run late.
    c->punchElapsedMs += (int32_t)period;
}

// ---- port guessing

struct GuessNode {
    uint32_t id = 0;
    // Position within the current pass: the step of the port search in mode 1, the index of the
    // pool socket in mode 0.
    uint32_t counter = 0;
    // Filled from the front without gaps, because addrCount stops at the first unset record. New
    // addresses for a known peer go in at the front.
    p2p_NetAddr addrs[8] = {};
    int32_t basePorts[8] = {};  // host order
    uint8_t deviceSide = 0;
    char uid[PSL_UID_LEN + 1] = {};
    // The node is dropped once passes reaches this number; adding the same peer again raises it.
    int32_t limit = 0;
    uint32_t randomID = 0, mac = 0;
    // Mode 1 sends from the main socket to many ports of the peer; mode 0 sends from the many pool
    // sockets to the peer's known ports.
    int32_t mode = 1;
    int32_t passes = 0;
    uint64_t refreshedMs = 0;
};

struct PoolSlot {
    LinuxConn *conn = nullptr;
    uint16_t portNet = 0;
};

std::recursive_mutex g_guessMu;
std::vector<GuessNode> g_nodes;  // in order; g_current indexes it
size_t g_current = 0;
uint32_t g_nextId = 1;
PoolSlot g_pool[PSL_GUESS_POOL];
// The one task allowed to work. A tick that arrives for any other task only removes that task.
p2p_TimerTask *g_guessTask = nullptr;
uint32_t g_guessPeriod = 0;
std::atomic<uint32_t> g_guessSent{0};

int addrCount(const GuessNode &n) {
    int k = 0;
    while (k < 8 && addrSet(n.addrs[k])) ++k;
    return k;
}

// The pool is opened on first need and closed when the list empties.
void closePool() {
    // Destroys whatever the slots still hold, so a socket a session has taken over must have left
    // its slot through _PSL_PortGuess_Adopt first.
    LinuxConnMgr *mgr = _PSL_ConnMgr();
    for (PoolSlot &s : g_pool) {
        if (s.conn && mgr) LinuxConnMgr_destroyConnection(mgr, s.conn);
        s = PoolSlot{};
    }
}

// Opens only the slots that are empty, so a second call keeps the sockets already there. On
// failure the ones opened so far stay in the pool, and the caller decides whether to close them.
bool openPool() {
    LinuxConnMgr *mgr = _PSL_ConnMgr();
    if (!mgr) return false;
    for (PoolSlot &s : g_pool) {
        if (!s.conn) {
            // Without address reuse, as every UDP socket of the library: with it on both, the kernel may
            // hand a pool socket the port of another of the library's sockets (now and then the main
            // socket's, among hundreds), and the pool socket then takes that socket's datagrams: a relay's
            // attach put a session's route on it, silent from the moment the pool closed.
            LinuxConn *c = nullptr;
            if (LinuxConnMgr_createConnection(mgr, LINUXCONN_UDP, LINUXCONN_SERVER, 0, &c) != 0 || !c)
                return false;
            _PSL_SetUdpReceive(c);
            uint16_t port = 0;
            if (LinuxConn_open(c, nullptr, &port, 0, nullptr, nullptr, nullptr, nullptr) != 0) {
                // The connection is not in a slot yet, so closePool would not find it; it has to
                // be destroyed here.
                LinuxConnMgr_destroyConnection(mgr, c);
                return false;
            }
            int size = 1388;
            LinuxConn_setRecvSize(c, 0, &size);
            s.conn = c;
            s.portNet = port;
        }
    }
    return true;
}

void sendGuessHello(LinuxConn *conn, const GuessNode &n, const p2p_NetAddr &to) {
    if (const PslHelloStandIn *s = _PSL_SessionUpcalls().helloStandIn.load()) {
        if (s->sendHello(MSG_P2P_HELLO, conn, &to, n.uid, n.randomID, n.mac, 1, 0, 0)) ++g_guessSent;
        return;
    }
    PslValue v[] = {
        {"UID", 0, reinterpret_cast<const uint8_t *>(n.uid), strnlen(n.uid, PSL_UID_LEN), nullptr, 0},
        {"randomID", n.randomID, nullptr, 0, nullptr, 0},
        {"mac", n.mac, nullptr, 0, nullptr, 0},
        {"routeFlags", n.deviceSide ? PSL_HELLO_BY_DEVICE : PSL_HELLO_BY_CLIENT, nullptr, 0, nullptr, 0}};
    if (sendBuilt(conn, "MSG_P2P_HELLO", "long28", v, 4, to)) ++g_guessSent;
}

int randomPort() {
    // The range has 64,511 values, so remainders 0 to 64,510 give ports 1025 to 65535. The
    // unsigned cast keeps the remainder from turning negative.
    return 1025 + (int)((uint32_t)p2p_Rand() % (65535 - 1025 + 1));
}

void guessTick(p2p_TimerTask *t, uint32_t, uint16_t, void *, int expired);

// Call with g_guessMu held. expired also stands for a timer that is already gone, as when the
// slower replacement could not be created; the timer is then not removed a second time.
void endGuessTask(p2p_TimerTask *t, bool expired) {
    g_nodes.clear();
    g_current = 0;
    closePool();
    if (g_guessTask == t) g_guessTask = nullptr;
    if (!expired) p2p_SockTaskMng_RemoveTimer(t);
}

void guessTick(p2p_TimerTask *t, uint32_t, uint16_t, void *, int expired) {
    std::lock_guard<std::recursive_mutex> lk(g_guessMu);
    if (t != g_guessTask) {  // replaced by a slower task
        if (!expired) p2p_SockTaskMng_RemoveTimer(t);
        return;
    }
    if (g_nodes.empty() || !_PSL_Running() || expired) {
        endGuessTask(t, expired);
        return;
    }
    if (g_current >= g_nodes.size()) g_current = 0;
    GuessNode &n = g_nodes[g_current];
    const int count = addrCount(n);
    bool slower = false;
    if (n.mode == 1) {
        // The search spreads out from the base port, with a random port at each third step. For
        // base 40000, d = 0, 1, 2, 3, 4 gives 40000, 40000, random, 40001, 39999. A pass runs d
        // from 0 to 1022 and so reaches 340 ports to either side.
        const int d = (int)n.counter;
        for (int i = 0; i < count; ++i) {
            int port = d % 3 == 1   ? n.basePorts[i] - d / 3
                       : d % 3 == 2 ? randomPort()
                                    : n.basePorts[i] + d / 3;
            // A port outside the valid range is skipped for this address only; the step still
            // counts, so passes keep their length near either end of the range.
            if (port < 1 || port > 65535) continue;
            p2p_NetAddr to = n.addrs[i];
            to.port = htons((uint16_t)port);
            sendGuessHello(_PSL_MainConn(), n, to);
        }
        if (++n.counter > 1022) {
            n.counter = 0;
            // Chooses the centre of the next pass. Counting from 0, passes 0, 1, 2, 4 and 6 search
            // around the reported ports, while 3, 5 and 7 search around one random port shared by
            // all addresses.
            if (n.passes < 2 || (n.passes & 1)) {
                for (int i = 0; i < 8; ++i) n.basePorts[i] = ntohs(n.addrs[i].port);
            } else {
                const int p = randomPort();
                for (int &b : n.basePorts) b = p;
            }
            ++n.passes;
        }
    } else {
        // Each tick uses one pool socket for all of the peer's addresses. A slot whose socket a
        // session has adopted is empty and its turn passes without sending.
        LinuxConn *conn = g_pool[n.counter % PSL_GUESS_POOL].conn;
        if (conn) {
            LinuxConn_setTTL(conn, 12);  // opens this host's mappings without reaching far
            for (int i = 0; i < count; ++i) sendGuessHello(conn, n, n.addrs[i]);
            // The normal TTL must be back before the tick ends: a session may adopt this socket,
            // and its packets would otherwise die after 12 hops.
            LinuxConn_setTTL(conn, 128);
        }
        if (++n.counter >= PSL_GUESS_POOL) {
            n.counter = 0;
            ++n.passes;
            // Once every pool socket has had its turn, the timer drops to one tick per 5001 ms.
            // The test keeps a timer that is already slow from being replaced again.
            slower = g_guessPeriod != 5001;
        }
    }
    // Next node; a node leaves by age or once its passes reach its limit.
    const size_t cur = g_current;
    // The turn moves on before the erase, which then shifts later indexes down by one. With three
    // nodes and cur = 1, g_current becomes 2, and after the erase 1, still the same node. The
    // reference n must not be used after the erase.
    g_current = g_current + 1 >= g_nodes.size() ? 0 : g_current + 1;
    if (p2p_Clock_Ms() - g_nodes[cur].refreshedMs > 60000 || g_nodes[cur].passes >= g_nodes[cur].limit) {
        g_nodes.erase(g_nodes.begin() + (long)cur);
        if (g_current > cur) --g_current;
        if (g_current >= g_nodes.size()) g_current = 0;
    }
    if (g_nodes.empty()) {
        endGuessTask(t, false);
        return;
    }
    // A timer's period is changed by replacing the timer. All nodes share it, so mode 1 nodes in
    // the list slow down as well.
    if (slower) {
        p2p_SockTaskMng_RemoveTimer(t);
        g_guessPeriod = 5001;
        g_guessTask = p2p_SockTaskMng_AddTimer(5001, 60000, 0, guessTick, nullptr);
        if (!g_guessTask) endGuessTask(t, true);
    }
}

// Either both words or the UID is enough, so a peer known by UID finds its node even when the
// words differ.
bool sameNodePeer(const GuessNode &n, uint32_t a, uint32_t b, const char *uid) {
    return (n.randomID == a && n.mac == b) || (uid && uid[0] && strncmp(n.uid, uid, PSL_UID_LEN) == 0);
}

}  // namespace

int PSL_Set_Punch_Time(int ms) {
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    // The setting lasts until _PSL_Punch_Stop puts it back to -1, which is why it is refused while
    // the library is not running.
    g_punchTime = ms < 0 ? -1 : ms;
    return 0;
}

int _PSL_PunchTime(void) {
    return g_punchTime.load();
}

uint16_t _PSL_GuessPort(int basePortHost) {
    timeval tv{};
    // The clock gives a multiple of 5 from 0 to 295 and the counter adds 0 to 4, so the offset
    // stays within 0 to 299. For base port 10001, a clock part of 50 and a counter part of 3, the
    // guess is 10002 + 53 = 10055. If the clock fails, 75 takes the clock's place.
    const int a = gettimeofday(&tv, nullptr) == 0
                      ? (int)((uint32_t)((uint64_t)tv.tv_sec * 1000 + (uint64_t)tv.tv_usec / 1000) % 60) * 5
                      : 75;
    const int base = basePortHost >= 0 ? basePortHost + 1 : 10002;
    const int port = (a + (int)(nextGuessCount() % 5)) % 300 + base;
    // Ports past the top wrap to just above the low range: 65536 becomes 1025.
    return (uint16_t)(port > 65535 ? port - 65535 + 1024 : port);
}

// Returns 0 both when the punch runs and when it is skipped with state 2; -1 means no session, no
// connect context or no task.
int _PSL_Punch_Start(int sid, int lifetimeMs) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!r || !c) return -1;
    const int sum = natSum(r);
    if (g_punchTime.load() == 0 || (c->remoteVersion <= 9 && (sum == 5 || sum == 6))) {
        r->punchState = 2;
        return 0;
    }
    // The first punch goes out at once instead of waiting one period for the task.
    if (c->entries[0].hasA) sendPunch(r, c, c->entries[0].addrA, c->entries[0].version);
    r->punchState = 1;
    c->punchElapsedMs = 0;
    uint32_t period = 200, lifetime;
    if (sum == 6) {
        lifetime = 400;
    } else {
        lifetime = g_punchTime.load() > 0 ? (uint32_t)g_punchTime.load() : (uint32_t)lifetimeMs;
        // The short period needs four filled entries: fast mode sends to one entry per tick, so at
        // 50 ms each of four servers is reached every 200 ms.
        if (_PSL_ConnectOption(2) == 1 && c->entries[0].hasA && c->entries[1].hasA && c->entries[2].hasA &&
            c->entries[3].hasA)
            period = 50;
    }
    return _PSL_AddSessionTask(sid, PSL_TASK_PUNCH, period, lifetime, punchTick) ? 0 : -1;
}

void _PSL_OnPeerAddress(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from) {
    // 36 bytes {UID, address}; 116 and 292 mirror the punch with the primary address at 20.
    if (!h || !payload || !from || h->length < 36) return;
    // Layout with words: UID at 0, primary address at 20, four local blocks from 36, randomID at
    // 100, mac at 104, NAT type at 108. The long form adds eight observed blocks from 116. Fields
    // past the stated length must not be read, hence the two flags.
    const bool withWords = h->length >= 116;
    const bool longForm = h->length >= 292;
    p2p_NetAddr primary{};
    if (!blockToAddr(payload + 20, &primary)) return;
    const uint32_t a = withWords ? psl_GetU32(payload + 100) : 0;
    const uint32_t b = withWords ? psl_GetU32(payload + 104) : 0;
    const uint8_t peerNat = withWords ? (uint8_t)psl_GetU32(payload + 108) : 0;
    if (withWords && _PSL_RecentPeer_Find(a, b, 0)) return;

    // The other side's addresses: the primary, then (long form) the observed ones, without repeats.
    p2p_NetAddr list[8] = {primary};
    int count = 1;
    if (longForm) {
        for (int i = 0; i < 8 && count < 8; ++i) {
            p2p_NetAddr x{};
            if (!blockToAddr(payload + 116 + 16 * i, &x)) continue;
            bool dup = false;
            for (int k = 0; k < count; ++k) dup = dup || _PSL_AddrEqual(&list[k], &x);
            if (!dup) list[count++] = x;
        }
    }
    p2p_NetAddr locals[4] = {};
    int localCount = 0;
    if (withWords && _PSL_LanLookupTime() != 0)
        for (int i = 0; i < 4; ++i)
            if (blockToAddr(payload + 36 + 16 * i, &locals[localCount])) ++localCount;

    LinuxConn *conn = _PSL_MainConn();
    const bool noDecoys = _PSL_ConnectOption(1) == 1;
    char uid[PSL_UID_LEN + 1] = {};
    memcpy(uid, payload, PSL_UID_LEN);

    // A session of these words already on its direct path: one hello to it.
    if (withWords) {
        PSLSessionRecord *cr = _PSL_Session(_PSL_FindSessionByKey(a, b, 0, PSL_FIND_CONNECTED));
        if (cr) {
            // The hello goes out on the session's own connection, which may be an adopted pool
            // socket rather than the main one. Whatever this test says, a connected session
            // returns here and never starts connecting anew.
            if (cr->punchState.load() == 3 && cr->routeAddr.port && cr->routeConn &&
                (cr->incoming ? _PSL_IsGroupServer(from, _PSL_GroupIndexOfUid(_PSL_OwnUid()))
                              : _PSL_IsGroupServer(from, -1)))
                _PSL_SendHello(MSG_P2P_HELLO, cr->routeConn, &cr->routeAddr, cr->remoteUID, cr->randomID,
                               cr->mac, 1, 0, _PSL_HelloSide(cr->incoming));
            return;
        }
    }

    int sid = -1;
    if (withWords) {
        sid = _PSL_FindSessionByKey(a, b, 0, PSL_FIND_CONNECTING);
    } else {
        // The short form names no words: the client's connecting session to that UID.
        for (int i = 0; i < _PSL_MaxSessions() && sid < 0; ++i) {
            PSLSessionRecord *s = _PSL_Session(i);
            if (s->state.load() == PSL_STATE_ALLOCATED && s->incoming == 0 && s->punchState.load() == 1 &&
                _PSL_UidMatch(payload, s->remoteUID))
                sid = i;
        }
    }
    PSLSessionRecord *r = _PSL_Session(sid);
    PSLConnectCtx *c = r && r->incoming == 0 ? _PSL_ConnectCtx(sid) : nullptr;
    if (r && c) {
        // Client side: only a server of the device's group may point the hellos.
        if (c->groupIndex < 0 || !_PSL_IsGroupServer(from, c->groupIndex)) return;
        const int ps = r->punchState.load();
        // The punch was skipped or has run out, so a late answer no longer starts hellos or port
        // guessing.
        if (ps == 2 || ps == -1) return;
        if (ps == 3) {
            if (r->routeConn && r->routeAddr.port)
                _PSL_SendHello(MSG_P2P_HELLO, r->routeConn, &r->routeAddr, r->remoteUID, r->randomID, r->mac,
                               1, 0, PSL_HELLO_BY_CLIENT);
            return;
        }
        // Only the first answer sets the start time; repeated answers would otherwise keep moving
        // it forward.
        if (r->rttValid != 2) {
            r->rttValid = 2;
            r->rttStartMs = p2p_Clock_Ms();
        }
        if (withWords) r->peerNatType = peerNat;
        memcpy(c->peerAddrs, list, sizeof list);
        c->peerAddrCount = (uint8_t)count;
        memcpy(c->peerLocalAddrs, locals, sizeof locals);
        c->peerLocalCount = (uint8_t)localCount;
        // From here on punchTick sends less often, since the servers have evidently answered.
        c->peerAddrSeen = 1;
        if (!noDecoys && withWords && _PSL_NatType() + peerNat == 5) {
            // The symmetric side opens many sockets towards the peer's known ports for one pass,
            // while the other side tries many ports from its one socket for three. The two meet
            // when a guessed port hits one of those mappings.
            const bool sym = _PSL_NatType() == PSL_NAT_SYMMETRIC;
            _PSL_PortGuess_Add(r->randomID, r->mac, sym ? 1 : 3, 0, list, count, sym ? 0 : 1, r->remoteUID,
                               1);
        }
        // The short form opens with the short hello (the device answers it once it holds the session).
        const int lf = withWords ? 1 : 0;
        // The short exchange carries only a 16-bit tag, so randomID 0x12345678 goes out as 0x5678.
        const uint32_t w = withWords ? r->randomID : (r->randomID & 0xFFFF);
        _PSL_SendHello(MSG_P2P_HELLO, conn, &primary, r->remoteUID, w, r->mac, lf, 0, PSL_HELLO_BY_CLIENT);
        for (int i = 0; i < localCount; ++i)
            _PSL_SendHello(MSG_P2P_HELLO, conn, &locals[i], r->remoteUID, w, r->mac, lf, 0,
                           PSL_HELLO_BY_CLIENT);
        if (longForm && !noDecoys)
            for (int i = 1; i < count; ++i)
                _PSL_SendHello(MSG_P2P_HELLO, conn, &list[i], r->remoteUID, w, r->mac, lf, 0,
                               PSL_HELLO_BY_CLIENT);
        return;
    }

    // Device side: only for this device's UID, and only from a server of its own group.
    if (!_PSL_HasOwnUid() || !_PSL_UidMatch(payload, _PSL_OwnUid())) return;
    const int g = _PSL_GroupIndexOfUid(_PSL_OwnUid());
    // A negative index means this device's UID belongs to no known group, and then no sender can
    // be accepted.
    if (g < 0 || !_PSL_IsGroupServer(from, g)) return;
    if (!withWords) {
        // The short exchange: the device opens it from its own UID; the client's answer names the session.
        _PSL_SendHello(MSG_P2P_HELLO, conn, &primary, _PSL_OwnUid(), 0, 0, 0, 0, PSL_HELLO_BY_DEVICE);
        sendLoginProbe(from);
        return;
    }
    if (r && r->incoming == 1) {
        r->peerNatType = peerNat;
    } else {
        // Repeated messages for the same words find the pending entry made the first time, so each
        // client takes one entry.
        int idx = _PSL_FindPendingByKey(a, b, 0);
        if (idx < 0) {
            idx = _PSL_Pending_Alloc(&primary);
            if (PslPending *p = _PSL_Pending(idx)) {
                memcpy(p->uid, _PSL_OwnUid(), PSL_UID_LEN);
                p->uid[PSL_UID_LEN] = 0;
                p->randomID = a;
                p->mac = b;
                p->ver = 0;
                p->addr = primary;
                p->createdMs = p2p_Clock_Ms();
                p->peerProtocol = 10;
            }
        }
        // With no free entry there is nowhere to keep the client's words, so no hello is sent that
        // would invite an answer.
        if (idx < 0) return;
    }
    if (!noDecoys && _PSL_NatType() + peerNat == 5) {
        const bool cone = _PSL_NatType() == PSL_NAT_CONE;
        // The cone side searches at 20 ms per tick, so one pass of 1,023 ticks takes about 20
        // seconds; the other side steps through its pool at 1 ms. The period counts only if this
        // call starts the task.
        _PSL_PortGuess_Add(a, b, cone ? 3 : 1, 1, list, count, cone ? 1 : 0, _PSL_OwnUid(), cone ? 20 : 1);
    }
    _PSL_SendHello(MSG_P2P_HELLO, conn, &primary, _PSL_OwnUid(), a, b, 1, 0, PSL_HELLO_BY_DEVICE);
    for (int i = 0; i < localCount; ++i)
        _PSL_SendHello(MSG_P2P_HELLO, conn, &locals[i], _PSL_OwnUid(), a, b, 1, 0, PSL_HELLO_BY_DEVICE);
    if (longForm && !noDecoys)
        for (int i = 1; i < count; ++i)
            _PSL_SendHello(MSG_P2P_HELLO, conn, &list[i], _PSL_OwnUid(), a, b, 1, 0, PSL_HELLO_BY_DEVICE);
    sendLoginProbe(from);
}

int _PSL_PortGuess_Add(uint32_t randomID, uint32_t mac, int limitStep, int deviceSide,
                       const p2p_NetAddr *addrs, int count, int mode, const char *uid, uint32_t periodMs) {
    if (!addrs || count <= 0 || !addrs[0].port) return -1;
    if (count > 8) count = 8;
    std::lock_guard<std::recursive_mutex> lk(g_guessMu);
    if (mode == 0 && !openPool()) {
        // Other nodes may be using the sockets already open, so a partly opened pool is closed
        // only when the list is empty.
        if (g_nodes.empty()) closePool();
        return -1;
    }
    const uint64_t now = p2p_Clock_Ms();
    bool done = false;
    for (GuessNode &n : g_nodes) {
        if (!sameNodePeer(n, randomID, mac, uid)) continue;
        // Walking backwards keeps the caller's order at the front: a node holding X that is given
        // A and B ends as A, B, X. A ninth address pushes the last one out.
        for (int i = count - 1; i >= 0; --i) {
            bool held = false;
            for (const p2p_NetAddr &x : n.addrs) held = held || _PSL_AddrEqual(&x, &addrs[i]);
            if (held) continue;
            memmove(&n.addrs[1], &n.addrs[0], sizeof n.addrs[0] * 7);
            memmove(&n.basePorts[1], &n.basePorts[0], sizeof n.basePorts[0] * 7);
            n.addrs[0] = addrs[i];
            n.basePorts[0] = ntohs(addrs[i].port);
        }
        // The new limit counts from the passes already done: after 2 passes, a step of 3 in mode 1
        // gives 5. The node keeps its original words, side and mode.
        n.limit = n.passes + limitStep + (mode == 0 ? 1 : 0);
        n.refreshedMs = now;
        done = true;
        break;
    }
    if (!done) {
        GuessNode n;
        n.id = g_nextId++;
        n.deviceSide = (uint8_t)deviceSide;
        n.randomID = randomID;
        n.mac = mac;
        for (int i = 0; i < count; ++i) {
            n.addrs[i] = addrs[i];
            n.basePorts[i] = ntohs(addrs[i].port);
        }
        n.limit = limitStep;
        n.mode = mode;
        n.refreshedMs = now;
        if (uid) strncpy(n.uid, uid, PSL_UID_LEN);
        g_nodes.push_back(n);
    }
    // A task that is already running keeps its period; periodMs matters only to the call that
    // starts one.
    if (!g_guessTask) {
        g_guessPeriod = periodMs;
        g_guessTask = p2p_SockTaskMng_AddTimer(periodMs, 60000, 0, guessTick, nullptr);
        if (!g_guessTask) {
            g_nodes.clear();
            g_current = 0;
            closePool();
            return -1;
        }
    }
    return 0;
}

// Matches on both words only, never on the UID. If the list becomes empty, the next guessTick
// closes the pool and ends the task.
void _PSL_PortGuess_Remove(uint32_t randomID, uint32_t mac) {
    std::lock_guard<std::recursive_mutex> lk(g_guessMu);
    for (size_t i = 0; i < g_nodes.size(); ++i) {
        if (g_nodes[i].randomID != randomID || g_nodes[i].mac != mac) continue;
        g_nodes.erase(g_nodes.begin() + (long)i);
        if (g_current >= g_nodes.size()) g_current = 0;
        return;
    }
}

int _PSL_PortGuess_OwnsPort(uint16_t portNet) {
    // Empty slots hold port 0, so 0 is never reported as owned.
    if (!portNet) return 0;
    std::lock_guard<std::recursive_mutex> lk(g_guessMu);
    for (const PoolSlot &s : g_pool)
        if (s.conn && s.portNet == portNet) return 1;
    return 0;
}

// Moves a pool socket into a session's ownership and returns 1, or 0 when it is not from the pool.
// This must happen before the pool closes, or the session's route is destroyed with it.
int _PSL_PortGuess_Adopt(LinuxConn *conn) {
    if (!conn) return 0;
    std::lock_guard<std::recursive_mutex> lk(g_guessMu);
    for (PoolSlot &s : g_pool) {
        if (s.conn != conn) continue;
        s = PoolSlot{};  // the session owns it now; the pool opens no other in its place
        return 1;
    }
    return 0;
}

void _PSL_PortGuess_Stats(PslGuessStats *out) {
    if (!out) return;
    std::lock_guard<std::recursive_mutex> lk(g_guessMu);
    out->nodes = (int)g_nodes.size();
    out->poolOpen = 0;
    for (const PoolSlot &s : g_pool) out->poolOpen += s.conn ? 1 : 0;
    out->taskRunning = g_guessTask ? 1 : 0;
    // A running total since the program started; neither the end of a task nor _PSL_Punch_Stop
    // resets it.
    out->sent = g_guessSent.load();
}

void _PSL_Punch_Stop(void) {
    std::lock_guard<std::recursive_mutex> lk(g_guessMu);
    g_guessTask = nullptr;  // went with the task manager
    g_nodes.clear();
    g_current = 0;
    // The connection manager must still exist at this point, because without it the slots are
    // cleared but their sockets are not destroyed.
    LinuxConnMgr *mgr = _PSL_ConnMgr();
    for (PoolSlot &s : g_pool) {
        if (s.conn && mgr) LinuxConnMgr_destroyConnection(mgr, s.conn);
        s = PoolSlot{};
    }
    g_punchTime = -1;
}

int _PSL_LocalAddressBlocks(uint8_t out[4 * 16]) {
    return localBlocks(out);
}
