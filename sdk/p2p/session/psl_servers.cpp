/*
 * Keeps the server groups, a cache that maps a UID to its group, and what servers report of this
 * host's outside address and NAT. Answers come in through the _PSL_On functions, which check the
 * sender before they change anything. A group answer fills the cache and the group table and
 * copies the servers into the waiting session's entries; device answers count only when they come
 * from such an entry. Server and TCP states move by compare-and-exchange, so a late or repeated
 * answer cannot pull a session back. Groups, cache and observed addresses each have a lock, and no
 * function here holds two of them at once.
 */
#include "p2p/session/psl_servers.h"

#include <arpa/inet.h>
#include <string.h>
#include <time.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_master.h"
#include "p2p/session/psl_messages.h"
#include "p2p/session/psl_private.h"
#include "p2p/session/psl_session.h"

namespace {

// The last address block kept for one server: port in bytes 2 and 3, IPv4 address in bytes 4 to 7.
// changes counts reports with the same address but another port than the kept one.
struct Observation {
    bool set = false;
    uint8_t block[16] = {};
    int changes = 0;
};

// The five vectors run in parallel: index i means the same server in each of them. Whoever adds a
// server must push to all five, as _PSL_ServerGroups_Merge does, or the lookups by index go out of
// range.
struct Group {
    uint16_t ids[3] = {};
    std::vector<p2p_NetAddr> addrs;  // IPv6 form; empty = free group
    std::vector<std::array<uint8_t, 16>> stats;
    std::vector<int32_t> values;
    std::vector<uint8_t> versions;
    std::vector<Observation> observed;  // what each server reported of this host
};

// Recursive because _PSL_AllServerAddresses calls _PSL_GroupAddresses while it holds the lock; a
// plain mutex would deadlock there.
std::recursive_mutex g_groupMu;  // the server-table lock
Group g_groups[PSL_GROUPS];
std::atomic<bool> g_nat64{false};

std::mutex g_cacheMu;  // the UID cache lock
// Each record is 84 bytes: the UID at 0, padded with zeros, and the three group ids as 16-bit
// values at 68, 70 and 72. A first byte of 0 marks a free slot.
uint8_t g_cache[PSL_UID_CACHE][84];
unsigned g_cacheNext = 0;

// NAT knowledge. The observed-address list has its own small lock: the receiving thread writes it while the
// tasks read it.
std::atomic<int> g_natType{PSL_NAT_UNKNOWN};
// The value 1, stored together with PSL_NAT_OPEN, stops later matching probes from turning that
// type into PSL_NAT_CONE.
std::atomic<int> g_natHint{0};
std::atomic<bool> g_probeAnswered{false};
std::atomic<bool> g_serverAnswered{false};
// 0 means that no probe has been seen yet, so there is nothing to compare the next one with.
std::atomic<uint16_t> g_lastProbePort{0};
std::atomic<bool> g_tcpMode{false};
std::mutex g_obsMu;
uint8_t g_obs[PSL_OBSERVED][16];
uint32_t g_obsFlags[PSL_OBSERVED];

// An address block (00 02, port, IPv4) as a record in the form the group table keeps.
p2p_NetAddr fromBlock(const uint8_t *block) {
    uint32_t ip = 0;
    uint16_t port = 0;
    p2p_AddrBlock_Read(block, &ip, &port);
    p2p_NetAddr v4{};
    v4.family = 0;
    v4.port = port;
    memcpy(v4.address, &ip, 4);
    p2p_NetAddr v6{};
    // When the mapping to IPv6 fails, the plain IPv4 record is kept rather than losing the server.
    if (p2p_Net_IPv4ToIPv6(&v4, g_nat64.load() ? 1 : 0, &v6) != 0) return v4;
    v6.port = port;
    return v6;
}

// Compares up to and including the terminator of ref, so whatever follows it in the payload is
// ignored; a UID that fills all PSL_UID_LEN bytes needs no terminator. An empty ref matches
// nothing. The caller must have made sure that the payload holds PSL_UID_LEN bytes.
bool uidMatches(const uint8_t *payload, const char *ref) {
    if (!ref || !*ref) return false;
    for (int i = 0; i < PSL_UID_LEN; ++i) {
        if (payload[i] != (uint8_t)ref[i]) return false;
        if (ref[i] == 0) return true;
    }
    return true;
}

// Only sessions still in PSL_STATE_ALLOCATED are considered, and the lowest index wins: when two
// of them wait for the same UID, an answer reaches the first.
int findConnectingByUid(const uint8_t *payload) {
    const int n = _PSL_MaxSessions();
    for (int i = 0; i < n; ++i) {
        PSLSessionRecord *r = _PSL_Session(i);
        if (r && r->state.load() == PSL_STATE_ALLOCATED && r->remoteUID[0] &&
            uidMatches(payload, r->remoteUID))
            return i;
    }
    return -1;
}

// The exchange succeeds only for sessions that are exactly in state from; those that are earlier
// or already further on stay as they are.
void forEachSessionInServerState(int from, int to) {
    const int n = _PSL_MaxSessions();
    for (int i = 0; i < n; ++i) {
        PSLSessionRecord *r = _PSL_Session(i);
        int expect = from;
        if (r) r->serverState.compare_exchange_strong(expect, to);
    }
}

// The entry of the session's server list that holds server (addrA, or addrB for TCP); -1.
int entryOf(PSLConnectCtx *c, const p2p_NetAddr *server, int tcp) {
    for (int i = 0; i < PSL_PEER_ENTRIES; ++i) {
        const PSLPeerEntry &e = c->entries[i];
        if (!tcp && e.hasA && _PSL_SameEndpoint(&e.addrA, server)) return i;
        if (tcp && e.hasB && _PSL_SameEndpoint(&e.addrB, server)) return i;
    }
    return -1;
}

void recordEntryVersion(PSLConnectCtx *c, const p2p_NetAddr *server, uint8_t version, int tcp) {
    const int i = entryOf(c, server, tcp);
    if (i < 0) return;
    c->entries[i].version = version;
    // Only the first UDP answer claims this field; -1 means that none has come yet, and TCP
    // answers leave it alone.
    if (!tcp && c->firstAnswerEntry == -1) c->firstAnswerEntry = i;
}

// Looks for the server among the UDP addresses first and then among the TCP ones, whatever
// transport the answer used. A type other than asleep or waking clears the sleep class, so an
// ordinary device answer undoes an earlier asleep mark.
void markEntry(PSLConnectCtx *c, const p2p_NetAddr *server, uint16_t type, int32_t wakeMs, uint8_t version) {
    int i = entryOf(c, server, 0);
    if (i < 0) i = entryOf(c, server, 1);
    if (i < 0) return;
    PSLPeerEntry &e = c->entries[i];
    e.sleepClass = type == MSG_DEVICE_ASLEEP   ? PSL_SLEEP_ASLEEP
                   : type == MSG_DEVICE_WAKING ? PSL_SLEEP_WAKING
                                               : 0;
    e.wakeMs = wakeMs;
    e.version = version;
    // 0 stands for "not marked yet", so a clock reading of 0 is stored as 1.
    if (!c->firstMarkMs) c->firstMarkMs = p2p_Clock_Ms() ? p2p_Clock_Ms() : 1;
}

void copyGroupToEntries(int sid) {
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!c || !r) return;
    const int g = c->groupIndex >= 0 ? c->groupIndex : _PSL_GroupIndexOfUid(r->remoteUID);
    if (g < 0) return;
    std::lock_guard<std::recursive_mutex> lk(g_groupMu);
    const std::vector<p2p_NetAddr> &a = g_groups[g].addrs;
    for (size_t i = 0; i < a.size() && i < PSL_PEER_ENTRIES; ++i) {
        // Server i of the group goes to entry i. A server without a port, or one that some entry
        // already holds, is skipped, which makes it harmless to run this again for every repeated
        // group answer.
        if (a[i].port == 0 || entryOf(c, &a[i], 0) >= 0) continue;
        c->entries[i].addrA = a[i];
        c->entries[i].hasA = 1;
    }
}

bool fromOwnGroupServer(const p2p_NetAddr *from) {
    const int g = _PSL_GroupIndexOfUid(_PSL_OwnUid());
    return g >= 0 && _PSL_IsGroupServer(from, g);
}

bool ownUid(const uint8_t *payload) {
    const char *own = _PSL_OwnUid();
    return own && *own && uidMatches(payload, own);
}

void onGroupAnswer(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                   const char *host, int transport) {
    // Group answers come only from a master (over TCP: on a connection the road opened to a master's host).
    if (transport == 0 ? !_PSL_IsMaster(from) : !_PSL_IsMasterHost(from)) return;
    // 64:ff9b is the well-known NAT64 prefix: a master reached through it means that IPv4 servers
    // must be mapped the same way. The flag has to be set before the merge below, because
    // fromBlock reads it while it converts the server blocks.
    g_nat64 = host && strchr(host, ':') && strstr(host, "64:ff9b");
    uint16_t ids[3] = {};
    const uint8_t *servers = nullptr;
    size_t count = 0;
    const uint8_t *observed = nullptr;
    if (h->type == MSG_QUERY_GROUP_R) {
        PslGroupRecords g{};
        if (psl_ReadQueryGroupR(payload, h->length, &g) != 0 || !g.hasGroupIds) return;
        memcpy(ids, g.groupIds, sizeof ids);
        servers = g.servers;
        count = g.serverCount;
        observed = g.addr;
    } else {
        const bool v1 = h->type == MSG_QUERY_GROUP_V1_R;
        const size_t base = v1 ? 92 : 60, idsAt = v1 ? 68 : 20, addrAt = v1 ? 76 : 28;
        if (h->length < base) return;
        for (int i = 0; i < 3; ++i) ids[i] = psl_GetU16(payload + idsAt + 2 * i);
        count = psl_GetU16(payload + idsAt + 6);
        // The stated count is cut to the blocks that really arrived. With base 60 and a length of
        // 108 there is room for (108 - 60) / 16 = 3 servers, even if the packet claims 10. The
        // length check above keeps the subtraction from wrapping.
        if (count > (h->length - base) / 16) count = (h->length - base) / 16;
        servers = payload + base;
        observed = payload + addrAt;
    }
    // Runs before the UID is matched, so a UDP answer from a master updates the NAT knowledge even
    // when no session waits for it.
    if (transport == 0) _PSL_UpdateNatType(observed);
    int sid = -1;
    // The own UID counts only while registration runs. Such an answer fills the cache and the
    // table and ends there, since sid stays -1; otherwise a waiting session must match the UID.
    const bool own = _PSL_ServersUpcalls().registrationRunning() && ownUid(payload);
    if (!own) {
        sid = findConnectingByUid(payload);
        if (sid < 0) return;
    }
    if (count == 0) return;
    if (count > PSL_GROUP_SERVERS_MAX) count = PSL_GROUP_SERVERS_MAX;
    uint8_t rec[84] = {};
    if (own)
        memcpy(rec, _PSL_OwnUid(), strnlen(_PSL_OwnUid(), PSL_UID_LEN));
    else
        memcpy(rec, _PSL_Session(sid)->remoteUID, strnlen(_PSL_Session(sid)->remoteUID, PSL_UID_LEN));
    for (int i = 0; i < 3; ++i) psl_PutU16(rec + 68 + 2 * i, ids[i]);
    // Cache and table must both be filled before _PSL_GroupIndexOfUid is called below: it finds
    // the ids through the cache and then the group through the ids.
    _PSL_GroupCache_Store(rec);
    _PSL_ServerGroups_Merge(ids, servers, count);
    if (sid < 0) return;
    PSLSessionRecord *r = _PSL_Session(sid);
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    if (!c) return;
    if (transport == 0) {
        int expect = 1;
        if (r->serverState.load() == 1) {
            // The index is stored before the state moves from 1 to 2, so it is in place by the
            // time the new state can be seen.
            c->groupIndex = _PSL_GroupIndexOfUid(r->remoteUID);
            r->serverState.compare_exchange_strong(expect, 2);
        }
        copyGroupToEntries(sid);
    } else if (h->type != MSG_GROUP_INFO) {
        // Over TCP the entries are not filled here; the answer only moves the TCP state from 4 to
        // 5, and MSG_GROUP_INFO does not do even that.
        int expect = 4;
        r->tcpState.compare_exchange_strong(expect, 5);
    }
}

void onDeviceAnswer(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                    int transport) {
    if (h->length < PSL_UID_LEN) return;
    const int sid = findConnectingByUid(payload);
    PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!c || !r) return;
    const int tcp = transport == 1;
    // Only the servers this session asked: the addresses of its device's group.
    if (entryOf(c, from, tcp) < 0 && entryOf(c, from, !tcp) < 0) return;
    switch (h->type) {
        case MSG_QUERY_DEVICE_R:
        case MSG_QUERY_DEVICE2_R: {
            // The last field read is the 32-bit value at 40, so 44 bytes are the least that will
            // do.
            if (h->length < 44) return;
            _PSL_MarkServerVersion(from, h->version);
            recordEntryVersion(c, from, h->version, tcp);
            const uint32_t lib = psl_GetU32(payload + 40);
            // Decided once, by the first answer that finds the session in UDP state 5 or TCP state
            // 9. It must come before the exchanges below, which leave those states. Version 10
            // with lib 0x010E0000 gives mode 1 and remoteVersion 10; version 9 with the same lib
            // gives mode 2 and remoteVersion 0.
            if (r->connectMode.load() == 0 && (r->serverState.load() == 5 || r->tcpState.load() == 9)) {
                const bool parallel = h->version >= 10 && lib >= 0x010E0000u;
                c->remoteVersion = parallel ? 10 : 0;
                r->connectMode = parallel ? 1 : 2;
            }
            if (!tcp) {
                int expect = 5;
                r->serverState.compare_exchange_strong(expect, 6);
            } else {
                int expect = 9;
                // Only the answer that makes the step from 9 to 10 starts the wait, so repeated
                // answers do not push its start time forward.
                if (r->tcpState.compare_exchange_strong(expect, 10)) c->tcpWaitSinceMs = p2p_Clock_Ms();
            }
            // The field at 20 is in seconds: 5 becomes 5000 ms.
            markEntry(c, from, h->type, (int32_t)(psl_GetU32(payload + 20) * 1000u), h->version);
            r->peerNatType = payload[36];
            r->peerVersion = lib;
            break;
        }
        case MSG_DEVICE_ASLEEP:
            // -1 records that the answer gave no wake time; a waking answer too short to carry one
            // is marked the same way.
            markEntry(c, from, h->type, -1, h->version);
            recordEntryVersion(c, from, h->version, tcp);
            break;
        case MSG_DEVICE_WAKING:
            markEntry(c, from, h->type, h->length >= 25 ? (int32_t)(psl_GetU32(payload + 20) * 1000u) : -1,
                      h->version);
            recordEntryVersion(c, from, h->version, tcp);
            break;
        case MSG_QUERY_DEVICE_FAIL:
            // Of the failure codes only -6 has an effect, and only for a session whose measureRtt
            // is 1; the session's states stay unchanged in either case.
            if (h->length >= 24 && (int32_t)psl_GetU32(payload + 20) == -6 && r->measureRtt == 1)
                r->errPeerSelfConnect = 1;
            break;
        default:
            break;
    }
}

void onLoginFamily(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from, int transport) {
    if (h->length < PSL_UID_LEN) return;
    // The UID and the sender first: no bit of an answer counts before both are checked.
    if (!ownUid(payload) || !fromOwnGroupServer(from)) return;
    switch (h->type) {
        case MSG_LOGIN_OK:
            _PSL_ServersUpcalls().onLoginAnswer(nullptr, from);
            break;
        case MSG_LOGIN_R:
            // 36 bytes cover the UID area and the 16-byte address block at 20 that is handed on
            // below.
            if (h->length < 36) return;
            if (h->length >= 272) {
                // The stop flag is read before the checking flag, so it takes effect for both
                // kinds of login answer.
                if (payload[268] & 1) _PSL_SetStoppedByServer(1);
                if (payload[204] & 1) {  // an answer to a checking login, through the redirect hook
                    const p2p_NetAddr v4 = _PSL_PlainAddr(*from);
                    uint32_t ipv4 = 0;
                    if (v4.family == 0) memcpy(&ipv4, v4.address, 4);
                    if (PSL_RedirectHook hook = _PSL_RedirectHook(); hook && ipv4)
                        _PSL_ServersUpcalls().loginCheckAnswered(hook(ipv4, from->port));
                    // A checking answer never counts as a login: it ends here even when there is
                    // no hook or the sender has no IPv4 form.
                    return;
                }
            }
            // The address block is passed on only for UDP; a TCP login reports success without
            // one.
            _PSL_ServersUpcalls().onLoginAnswer(transport == 0 ? payload + 20 : nullptr, from);
            break;
        case MSG_DEVICE_WAKE:
        case MSG_DEVICE_SLEEP:
            _PSL_ServersUpcalls().onDeviceWake(h->type == MSG_DEVICE_WAKE);
            break;
        default:
            break;
    }
}

}  // namespace

// A UID that is already cached is overwritten in place, so it never has two records. A new UID
// takes the next slot in turn, and once all slots are used it replaces what is there. Refreshing a
// record does not move it in that turn.
void _PSL_GroupCache_Store(const uint8_t record[84]) {
    std::lock_guard<std::mutex> lk(g_cacheMu);
    for (auto &r : g_cache) {
        if (r[0] && strncmp((const char *)r, (const char *)record, PSL_UID_LEN) == 0) {
            memcpy(r, record, 84);
            return;
        }
    }
    memcpy(g_cache[g_cacheNext % PSL_UID_CACHE], record, 84);
    ++g_cacheNext;
}

int _PSL_UidCache_Find(const char *uid) {
    if (!uid || !*uid) return -1;
    std::lock_guard<std::mutex> lk(g_cacheMu);
    for (int i = 0; i < PSL_UID_CACHE; ++i)
        if (g_cache[i][0] && strncmp((const char *)g_cache[i], uid, PSL_UID_LEN) == 0) return i;
    return -1;
}

// Adds servers to the group with these ids, or starts one in the first free slot. Servers already
// known keep their index, version and observation. When no slot is free the new group is dropped,
// and a group never grows beyond PSL_GROUP_SERVERS_MAX.
void _PSL_ServerGroups_Merge(const uint16_t ids[3], const uint8_t *blocks, size_t count) {
    if (!ids || !blocks || count == 0) return;
    std::lock_guard<std::recursive_mutex> lk(g_groupMu);
    int at = -1;
    for (int i = 0; i < PSL_GROUPS && at < 0; ++i)
        if (!g_groups[i].addrs.empty() && !memcmp(g_groups[i].ids, ids, sizeof g_groups[i].ids)) at = i;
    // Must be noted before the search for a free slot, which sets at as well: a reused slot is
    // cleared, a known group is not.
    const bool known = at >= 0;
    for (int i = 0; i < PSL_GROUPS && at < 0; ++i)
        if (g_groups[i].addrs.empty()) at = i;
    if (at < 0) return;
    Group &g = g_groups[at];
    if (!known) {
        g = Group{};
        memcpy(g.ids, ids, sizeof g.ids);
    }
    for (size_t k = 0; k < count; ++k) {
        const p2p_NetAddr a = fromBlock(blocks + 16 * k);
        bool dup = false;
        for (const p2p_NetAddr &b : g.addrs)
            dup = dup || (b.port == a.port && !memcmp(b.address, a.address, 16));
        if (dup || g.addrs.size() >= PSL_GROUP_SERVERS_MAX) continue;
        g.addrs.push_back(a);
        g.stats.push_back({});
        g.values.push_back(0);
        g.versions.push_back(0);
        g.observed.push_back({});
    }
}

int _PSL_ServerGroup_Find(uint16_t id1, uint16_t id2, uint16_t id3) {
    std::lock_guard<std::recursive_mutex> lk(g_groupMu);
    for (int i = 0; i < PSL_GROUPS; ++i) {
        const Group &g = g_groups[i];
        if (!g.addrs.empty() && g.ids[0] == id1 && g.ids[1] == id2 && g.ids[2] == id3) return i;
    }
    return -1;
}

int _PSL_GroupIndexOfUid(const char *uid) {
    uint8_t rec[84];
    {
        const int i = _PSL_UidCache_Find(uid);
        if (i < 0) return -1;
        std::lock_guard<std::mutex> lk(g_cacheMu);
        memcpy(rec, g_cache[i], sizeof rec);
    }
    return _PSL_ServerGroup_Find(psl_GetU16(rec + 68), psl_GetU16(rec + 70), psl_GetU16(rec + 72));
}

// Returns how many addresses were written. Servers with port 0 are left out, so position n in out
// need not be server n of the group.
int _PSL_GroupAddresses(int g, PslServerAddr *out, int max) {
    if (g < 0 || g >= PSL_GROUPS || !out) return 0;
    std::lock_guard<std::recursive_mutex> lk(g_groupMu);
    int n = 0;
    for (size_t i = 0; i < g_groups[g].addrs.size() && n < max; ++i) {
        const p2p_NetAddr &a = g_groups[g].addrs[i];
        if (a.port == 0) continue;
        _PSL_AddrText(&a, out[n].host);
        out[n].portNet = a.port;
        out[n].version = g_groups[g].versions[i];
        ++n;
    }
    return n;
}

int _PSL_AllServerAddresses(PslServerAddr *out, int max) {
    std::lock_guard<std::recursive_mutex> lk(g_groupMu);
    int n = 0;
    // Each group writes behind the previous ones and gets only the room that is left: with max 8
    // and 3 written, the next one may write 5.
    for (int g = 0; g < PSL_GROUPS && n < max; ++g) n += _PSL_GroupAddresses(g, out + n, max - n);
    return n;
}

// Setting port 0 hides the group's servers from _PSL_GroupAddresses and copyGroupToEntries without
// removing them.
void _PSL_Group_SetPorts(int g, uint16_t portNet) {
    if (g < 0 || g >= PSL_GROUPS) return;
    std::lock_guard<std::recursive_mutex> lk(g_groupMu);
    for (p2p_NetAddr &a : g_groups[g].addrs) a.port = portNet;
}

// A negative g searches all groups; otherwise only group g counts, and an index beyond the table
// finds nothing.
int _PSL_IsGroupServer(const p2p_NetAddr *addr, int g) {
    if (!addr) return 0;
    std::lock_guard<std::recursive_mutex> lk(g_groupMu);
    for (int i = 0; i < PSL_GROUPS; ++i) {
        if (g >= 0 && i != g) continue;
        for (const p2p_NetAddr &a : g_groups[i].addrs)
            if (_PSL_SameEndpoint(&a, addr)) return 1;
    }
    return 0;
}

void _PSL_ServerGroups_DropOwn(const char *ownUid) {
    const int g = _PSL_GroupIndexOfUid(ownUid);
    if (g < 0) return;
    std::lock_guard<std::recursive_mutex> lk(g_groupMu);
    // An empty address list is what marks a group as free, so this reset also gives the slot back.
    g_groups[g] = Group{};
}

void _PSL_MarkServerVersion(const p2p_NetAddr *server, uint8_t version) {
    std::lock_guard<std::recursive_mutex> lk(g_groupMu);
    for (Group &g : g_groups)
        for (size_t i = 0; i < g.addrs.size(); ++i)
            if (_PSL_SameEndpoint(&g.addrs[i], server)) {
                g.versions[i] = version;
                // Leaves only the inner loop: a server listed in several groups gets the version
                // in each of them.
                break;
            }
}

// Returns 1 for the server's first report, 0 for the same address and port, 2 for the same address
// with another port, 3 for another address, and -1 for a server in no group. Only the first group
// that lists the server is updated, and changes is written only with 2.
int _PSL_RecordServerAddress(const p2p_NetAddr *server, const uint8_t observed[16], int *changes) {
    std::lock_guard<std::recursive_mutex> lk(g_groupMu);
    for (Group &g : g_groups)
        for (size_t i = 0; i < g.addrs.size(); ++i) {
            if (!_PSL_SameEndpoint(&g.addrs[i], server)) continue;
            Observation &o = g.observed[i];
            int result;
            if (!o.set) {
                result = 1;
            } else if (!memcmp(o.block + 4, observed + 4, 4)) {
                if (!memcmp(o.block + 2, observed + 2, 2)) return 0;
                // The kept block is not replaced here, so later reports are still compared with
                // the older port: 5000, 6000, 6000 counts two changes.
                ++o.changes;
                if (changes) *changes = o.changes;
                return 2;
            } else {
                result = 3;
            }
            o.set = true;
            memcpy(o.block, observed, 16);
            return result;
        }
    return -1;
}

int _PSL_NatType(void) {
    return g_natType.load();
}
void _PSL_SetNatType(int type, int hint) {
    g_natType = type;
    g_natHint = hint;
}
int _PSL_ProbeAnswered(void) {
    return g_probeAnswered.load() ? 1 : 0;
}
void _PSL_SetTcpMode(int on) {
    g_tcpMode = on != 0;
}
int _PSL_TcpMode(void) {
    return g_tcpMode.load() ? 1 : 0;
}

// Compares successive reports of this host's outside address. The first one is only remembered. If
// the next shows the same address and port, say 5000 twice, the type becomes cone; 5000 and then
// 5001 makes it symmetric. A matching report never takes symmetric back; that needs
// _PSL_SetNatType or _PSL_ResetNat.
void _PSL_UpdateNatType(const uint8_t block[16]) {
    g_probeAnswered = true;
    if (g_tcpMode.load()) {
        _PSL_SetNatType(PSL_NAT_TCP, PSL_NAT_TCP);
        return;
    }
    uint32_t ip = 0;
    uint16_t port = 0;
    p2p_AddrBlock_Read(block, &ip, &port);
    if (g_lastProbePort.load() != 0) {
        uint32_t firstIp = 0;
        {
            // The lock covers only this read, because _PSL_RecordExternalAddress below takes the
            // same non-recursive mutex. The front entry must be read before that call, which may
            // put the new block in its place.
            std::lock_guard<std::mutex> lk(g_obsMu);
            uint16_t p0 = 0;
            p2p_AddrBlock_Read(g_obs[0], &firstIp, &p0);
        }
        const int t = g_natType.load();
        if (port == g_lastProbePort.load() && ip == firstIp) {
            if (t == PSL_NAT_UNKNOWN || (t != PSL_NAT_SYMMETRIC && g_natHint.load() != 1))
                g_natType = PSL_NAT_CONE;
        } else {
            g_natType = PSL_NAT_SYMMETRIC;
        }
    }
    g_lastProbePort = port;
    // Comes after the type is settled, since the recording depends on it: for 5000 and then 5001
    // at one address the type is already symmetric, so the entry is rewritten to 5001 and flagged
    // instead of a second one being added.
    _PSL_RecordExternalAddress(block);
}

void _PSL_RecordExternalAddress(const uint8_t block[16]) {
    uint32_t ip = 0;
    uint16_t port = 0;
    p2p_AddrBlock_Read(block, &ip, &port);
    std::lock_guard<std::mutex> lk(g_obsMu);
    for (int i = 0; i < PSL_OBSERVED; ++i) {
        uint32_t sip = 0;
        uint16_t sport = 0;
        p2p_AddrBlock_Read(g_obs[i], &sip, &sport);
        const bool empty = sip == 0 && sport == 0;
        // Entries fill from the front, so the first empty one ends the list.
        if (empty) break;
        if (sip != ip) continue;
        // Behind a symmetric NAT the port differs by destination, so one entry per address is kept
        // with the latest port, and bit 0 of its flags records that the port has varied.
        if (g_natType.load() == PSL_NAT_SYMMETRIC) {
            if (sport != port) {
                g_obsFlags[i] |= 1;
                memcpy(g_obs[i], block, 16);
            }
            return;
        }
        if (sport == port) return;
    }
    // The newest block goes to the front, and the last one falls off when the list is full.
    memmove(g_obs[1], g_obs[0], 16 * (PSL_OBSERVED - 1));
    memcpy(g_obs[0], block, 16);
}

void _PSL_ObservedAddresses(uint8_t out[PSL_OBSERVED * 16], uint32_t flags[PSL_OBSERVED]) {
    std::lock_guard<std::mutex> lk(g_obsMu);
    if (out) memcpy(out, g_obs, sizeof g_obs);
    if (flags) memcpy(flags, g_obsFlags, sizeof g_obsFlags);
}

void _PSL_ResetNat(void) {
    g_probeAnswered = false;
    g_natType = PSL_NAT_UNKNOWN;
    g_natHint = 0;
    g_lastProbePort = 0;
    std::lock_guard<std::mutex> lk(g_obsMu);
    memset(g_obs, 0, sizeof g_obs);
    memset(g_obsFlags, 0, sizeof g_obsFlags);
}

void _PSL_ClearObservedAddresses(void) {
    std::lock_guard<std::mutex> lk(g_obsMu);
    memset(g_obs, 0, sizeof g_obs);
    memset(g_obsFlags, 0, sizeof g_obsFlags);
}

void _PSL_Servers_Reset(void) {
    {
        std::lock_guard<std::recursive_mutex> lk(g_groupMu);
        for (Group &g : g_groups) g = Group{};
    }
    {
        std::lock_guard<std::mutex> lk(g_cacheMu);
        memset(g_cache, 0, sizeof g_cache);
        g_cacheNext = 0;
    }
    // This leaves the TCP mode, NAT64 and server-answered flags alone, so they are cleared
    // separately below.
    _PSL_ResetNat();
    g_serverAnswered = false;
    g_tcpMode = false;
    g_nat64 = false;
}

uint32_t _PSL_NewCheckValue(uint32_t magic) {
    if (magic != PSL_PRIVATE_MAGIC) return 9999;
    auto half = [] {
        // The remainder lies between 0 and 65534, and 0 is turned into 1. Both halves are
        // therefore nonzero and the result is at least 0x00010001, which can never be mistaken for
        // the 9999 returned for a wrong magic.
        const uint32_t v = (uint32_t)(time(nullptr) + p2p_Rand()) % 65535u;
        return v ? v : 1u;
    };
    const uint32_t hi = half();
    return hi << 16 | half();
}

int _PSL_BuildWakeQuery(uint8_t out[40], int *length, uint32_t value, uint32_t magic) {
    if (magic != PSL_PRIVATE_MAGIC) return 9999;
    if (!out || !length) return -1;
    const PslMsgDef *m = psl_Msg_ByName("MSG_WAKE_QUERY");
    const char *own = _PSL_OwnUid();
    PslValue v[] = {{"UID", 0, reinterpret_cast<const uint8_t *>(own), strnlen(own, PSL_UID_LEN), nullptr, 0},
                    {"check", value, nullptr, 0, nullptr, 0}};
    const int n = m ? psl_Msg_Build(m, &m->forms[0], v, 2, out, 40) : -1;
    // Only a message of exactly 40 bytes is accepted; on every failure *length stays untouched.
    if (n != 40) return -1;
    *length = n;
    return 0;
}

void _PSL_OnUidAnswer(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from) {
    if (h->length < PSL_UID_LEN || !_PSL_IsMaster(from)) return;
    if (h->type == MSG_UID_REFUSED) {
        // A refusal of the own UID concerns the registration only while that is running or done.
        // Otherwise it falls through to a session that is connecting to the same UID.
        if (ownUid(payload) &&
            (_PSL_ServersUpcalls().registrationRunning() || _PSL_ServersUpcalls().registered())) {
            _PSL_ServersUpcalls().setOwnUidRefused();
        } else if (PSLSessionRecord *r = _PSL_Session(findConnectingByUid(payload))) {
            r->uidRejected = 1;
        }
    } else if (_PSL_ServersUpcalls().registered()) {
        if (ownUid(payload)) _PSL_ServersUpcalls().setOwnUidBusy();
    } else if (PSLSessionRecord *r = _PSL_Session(findConnectingByUid(payload))) {
        r->tcpRelayRefused = 1;
    }
}

void _PSL_OnGroupAnswer(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                        const char *host, int transport) {
    onGroupAnswer(h, payload, from, host, transport);
}

void _PSL_OnServerReached(const p2p_NetAddr *from, int transport) {
    if (transport != 0 || (!_PSL_IsMaster(from) && !_PSL_IsGroupServer(from, -1))) return;
    g_serverAnswered = true;
    // The hint 1 goes with PSL_NAT_OPEN so that a later matching probe does not lower the type to
    // cone; a probe with another port or address still makes it symmetric.
    _PSL_SetNatType(g_tcpMode.load() ? PSL_NAT_TCP : PSL_NAT_OPEN, g_tcpMode.load() ? PSL_NAT_TCP : 1);
}

void _PSL_OnLoginFamily(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                        int transport) {
    onLoginFamily(h, payload, from, transport);
}

void _PSL_OnProbeAnswer(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                        int transport) {
    if (h->length < 16 || !_PSL_IsGroupServer(from, -1)) return;
    g_probeAnswered = true;
    if (transport == 0) {
        _PSL_UpdateNatType(payload);
        _PSL_RecordServerAddress(from, payload, nullptr);
        if (!_PSL_TcpMode())
            _PSL_ServersUpcalls().readLocalAddr(_PSL_MainConn());  // the route may have changed
    }
    _PSL_MarkServerVersion(from, h->version);
    // One answer is enough for every session that waits in state 3, whichever group server sent it
    // and over whichever transport.
    forEachSessionInServerState(3, 4);
}

void _PSL_OnProbeDone(const p2p_NetAddr *from, int transport) {
    if (!_PSL_IsGroupServer(from, -1)) return;
    g_probeAnswered = true;
    // Over TCP the message still releases the waiting sessions, but it says nothing about the NAT,
    // so the type is left as it is.
    if (transport == 0) {
        g_serverAnswered = true;
        _PSL_SetNatType(g_tcpMode.load() ? PSL_NAT_TCP : PSL_NAT_OPEN, g_tcpMode.load() ? PSL_NAT_TCP : 1);
    }
    forEachSessionInServerState(3, 4);
}

void _PSL_OnDeviceAnswer(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                         int transport) {
    onDeviceAnswer(h, payload, from, transport);
}
