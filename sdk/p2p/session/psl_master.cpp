/*
 * Keeps the table of master servers, filled from two configured names, from built-in defaults when
 * a name fails, or from hosts the caller supplies. Each name is resolved on its own thread, which
 * merges the addresses into the shared table, updates the master state and wakes the task manager.
 * Callers either block until the state leaves RESOLVING or start the threads and read the state
 * later. The list lock guards the table and its flags, the thread lock the starting and joining of
 * resolvers. The thread lock is taken first, and a resolver must never be joined with the list
 * lock held, because it needs that lock to finish.
 */
#include "p2p/session/psl_master.h"

#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "p2p/session/psl_endpoint.h"
#include "p2p/session/psl_session.h"

namespace {

// The compiled-in master names and the default masters used when no name resolves. Loopback only: no
// build ever points at a real host.
const char *const kMasterHosts[2] = {"127.0.0.1", ""};
// loadDefaults copies these without a capacity check, so the list must not grow beyond
// PSL_MASTERS.
const char *const kDefaultMasters[7] = {"127.0.0.1", "127.0.1.1", "127.0.1.2", "127.0.1.3",
                                        "127.0.1.4", "127.0.1.5", "127.0.1.6"};

std::recursive_mutex g_listMu;  // table, count, defaults flag, private mode
PSLMasterEntry g_table[PSL_MASTERS];
int g_count = 0;
bool g_onlyDefaults = false;  // the table holds the defaults only: a name that resolves replaces them
bool g_private = false;       // masters given at start-up
std::string g_hosts[2] = {kMasterHosts[0], kMasterHosts[1]};
std::atomic<int> g_state{PSL_MASTERS_RESOLVING};

std::mutex g_threadMu;  // the resolver threads
// Never destroyed: a resolver still waiting for its name at exit must not have its thread object destroyed
// among the exit handlers (std::terminate).
std::array<std::thread, 2> &g_threads = *new std::array<std::thread, 2>;
// Set before a thread is created and cleared by that thread under the list lock. Each resolver
// reads the other's flag to know whether it is the last one.
std::atomic<bool> g_running[2] = {false, false};

uint16_t masterPortNet() {
    return htons(PSL_MASTER_PORT);
}

// Looks only at the shared table, whatever table the caller is filling, and needs the list lock.
// The port is in network order, as stored.
bool present(const char *host, uint16_t port) {
    for (int i = 0; i < g_count; ++i)
        if (g_table[i].port == port && strcmp(g_table[i].host, host) == 0) return true;
    return false;
}

// Appends one list's addresses (caller holds the list lock); stops at the capacity.
void appendList(p2p_AddrList *list, uint8_t kind, PSLMasterEntry *table, int *count, bool dedupe) {
    if (!list || !list->head) return;
    p2p_AddrNode *n = list->head;
    // The list is circular: the walk ends when it comes back to the head, not at a null pointer.
    do {
        if (*count >= PSL_MASTERS) return;
        char text[64] = {};
        uint16_t port = 0;
        uint8_t family = 0;
        p2p_Net_AddrToString(&n->addr, sizeof text, text, &port, &family);
        // Done before the duplicate test, so that present() compares the same text that would be
        // stored.
        if (family == 1) p2p_Net_CheckMappedIPv4(text, sizeof text);
        if (!dedupe || !present(text, masterPortNet())) {
            PSLMasterEntry &e = table[(*count)++];
            memset(&e, 0, sizeof e);
            e.kind = kind;
            e.addrFamily = family;
            // The port that came with the address is ignored; masters are contacted on the fixed
            // master port.
            e.port = masterPortNet();
            // The terminator goes in at the last byte that fits the entry, so a longer text is cut
            // but still ends properly. The copy takes the full field, so host must not be larger
            // than the 64-byte buffer.
            text[sizeof e.host - 1] = 0;
            memcpy(e.host, text, sizeof e.host);
        }
        n = n->next;
    } while (n != list->head);
}

// Replaces the whole table. The flag set at the end lets real addresses push the defaults out
// later.
void loadDefaults() {
    g_count = 0;
    for (const char *d : kDefaultMasters) {
        PSLMasterEntry &e = g_table[g_count++];
        memset(&e, 0, sizeof e);
        e.kind = 1;
        e.port = masterPortNet();
        snprintf(e.host, sizeof e.host, "%s", d);
    }
    g_onlyDefaults = true;
}

// One host record into the table. A name that resolves merges its addresses (replacing defaults that stood
// in for it); a name that fails loads the defaults only into an empty table.
int resolveHost(int index) {
    std::string host;
    {
        // The name is copied so that the lookup, which can block for long, runs without the lock
        // and readers of the table are not held up.
        std::lock_guard<std::recursive_mutex> lk(g_listMu);
        host = g_hosts[index];
    }
    p2p_AddrList *v4 = nullptr, *v6 = nullptr;
    const bool named = !host.empty();
    const bool resolved = named && p2p_Net_ResolveAddrList(host.c_str(), &v4, &v6) == 0;
    std::lock_guard<std::recursive_mutex> lk(g_listMu);
    if (resolved) {
        // If the first name fails, the seven defaults go in. If the second then resolves to two
        // addresses, the count drops to 0 and ends at 2. In the opposite order the failing name
        // finds two entries and loads nothing.
        if (g_onlyDefaults) {
            g_count = 0;
            g_onlyDefaults = false;
        }
        appendList(v4, (uint8_t)index, g_table, &g_count, true);
        appendList(v6, (uint8_t)index, g_table, &g_count, true);
    } else if (named && g_count == 0) {
        loadDefaults();
    }
    if (v4) p2p_Net_FreeAddrList(v4);
    if (v6) p2p_Net_FreeAddrList(v6);
    // Clears what a longer earlier table left behind, since _PSL_MasterTable hands out the full
    // array and not just the entries in use.
    for (int i = g_count; i < PSL_MASTERS; ++i) memset(&g_table[i], 0, sizeof g_table[i]);
    if (g_count > 0) {
        g_state = PSL_MASTERS_READY;
        return 0;
    }
    // Empty only when every resolver has had its say.
    if (!g_running[1 - index].load()) g_state = PSL_MASTERS_EMPTY;
    return PSL_ERR_NO_MASTER;
}

void resolverThread(int index) {
    p2p_Thread_SetName("psl_rslvmtr_new");
    resolveHost(index);
    {
        std::lock_guard<std::recursive_mutex> lk(g_listMu);
        g_running[index] = false;
        // Both resolvers can pass the check in resolveHost while the other's flag is still set, so
        // neither reports an empty table there. Clearing the flag and checking again under one
        // lock makes the last one to finish report it.
        if (g_count == 0 && !g_running[1 - index].load()) g_state = PSL_MASTERS_EMPTY;
    }
    p2p_SockTaskMng_Nudge();  // a connect waiting for the masters looks now
}

// Starts the resolver of each record that has a name and none running; joins finished ones first.
void startResolvers() {
    std::lock_guard<std::mutex> tl(g_threadMu);
    bool started = false;
    for (int i = 0; i < 2; ++i) {
        if (g_running[i].load()) continue;
        // A cleared flag means the thread is nearly done, so this wait is short. It is required,
        // because assigning to a std::thread that is still joinable terminates the process.
        if (g_threads[i].joinable()) g_threads[i].join();
        {
            std::lock_guard<std::recursive_mutex> lk(g_listMu);
            if (g_hosts[i].empty()) continue;
        }
        // Must come before the thread exists. Set afterwards, it could overwrite the clearing done
        // by a very quick resolver and mark the slot as running for good.
        g_running[i] = true;
        try {
            g_threads[i] = std::thread(resolverThread, i);
            started = true;
        } catch (...) {
            // No thread could be created, so the slot is free for the next attempt.
            g_running[i] = false;
        }
    }
    std::lock_guard<std::recursive_mutex> lk(g_listMu);
    // With no resolver started or running, nobody else would move the state, and
    // _PSL_ResolveMasters would wait forever.
    if (!started && !g_running[0].load() && !g_running[1].load() && g_state.load() == PSL_MASTERS_RESOLVING)
        g_state = g_count > 0 ? PSL_MASTERS_READY : PSL_MASTERS_EMPTY;
}

}  // namespace

int _PSL_MasterState(void) {
    return g_state.load();
}

void _PSL_SetMasterState(int state) {
    std::lock_guard<std::recursive_mutex> lk(g_listMu);
    g_state = state;
}

// Blocks the caller, looking every 10 ms. It can return once the first name has filled the table,
// while the second is still being resolved and adds its addresses later. With private hosts no
// name is resolved and the answer comes at once.
int _PSL_ResolveMasters(void) {
    {
        std::lock_guard<std::recursive_mutex> lk(g_listMu);
        if (g_private) return g_count > 0 ? 0 : PSL_ERR_NO_MASTER;
        g_state = PSL_MASTERS_RESOLVING;
    }
    startResolvers();
    while (g_state.load() == PSL_MASTERS_RESOLVING) {
        const int st = _PSL_InitState();
        // Ends the wait when the library leaves init states 1 and 2, for example when it is shut
        // down from another thread.
        if (st != 1 && st != 2) return PSL_ERR_NOT_INIT;
        usleep(10000);
    }
    std::lock_guard<std::recursive_mutex> lk(g_listMu);
    return g_count > 0 ? 0 : PSL_ERR_NO_MASTER;
}

void _PSL_StartMasterResolve(void) {
    {
        std::lock_guard<std::recursive_mutex> lk(g_listMu);
        if (g_private) {
            g_state = PSL_MASTERS_READY;
            return;
        }
        // The table already known stays usable while the names are resolved again.
        if (g_count == 0) g_state = PSL_MASTERS_RESOLVING;
    }
    startResolvers();
}

// Appends after the entries already counted, so several hosts can be collected into one table up
// to PSL_MASTERS. The lookup runs outside the lock. Duplicates are kept, because present() would
// compare with the shared table and not the caller's.
int _PSL_ResolveHostInto(const char *host, PSLMasterEntry *table, int *count) {
    if (!host || !*host || !table || !count) return -1;
    p2p_AddrList *v4 = nullptr, *v6 = nullptr;
    if (p2p_Net_ResolveAddrList(host, &v4, &v6) != 0) return PSL_ERR_NO_MASTER;
    std::lock_guard<std::recursive_mutex> lk(g_listMu);
    appendList(v4, 1, table, count, false);
    appendList(v6, 1, table, count, false);
    if (v4) p2p_Net_FreeAddrList(v4);
    if (v6) p2p_Net_FreeAddrList(v6);
    return 0;
}

// The full array is copied, so out must have room for PSL_MASTERS entries even when the returned
// count is smaller.
int _PSL_MasterTable(PSLMasterEntry out[PSL_MASTERS]) {
    std::lock_guard<std::recursive_mutex> lk(g_listMu);
    memcpy(out, g_table, sizeof g_table);
    return g_count;
}

int _PSL_IsMaster(const p2p_NetAddr *addr) {
    if (!addr) return 0;
    std::lock_guard<std::recursive_mutex> lk(g_listMu);
    for (int i = 0; i < g_count; ++i) {
        p2p_NetAddr m{};
        // Entries are stored as text and converted back for the comparison; one that does not
        // convert is skipped.
        if (p2p_Net_ResolveAddr(g_table[i].host, g_table[i].port, &m) != 0) continue;
        if (_PSL_SameEndpoint(&m, addr)) return 1;
    }
    return 0;
}

int _PSL_IsMasterHost(const p2p_NetAddr *addr) {
    if (!addr) return 0;
    p2p_NetAddr same = *addr;
    std::lock_guard<std::recursive_mutex> lk(g_listMu);
    for (int i = 0; i < g_count; ++i) {
        p2p_NetAddr m{};
        if (p2p_Net_ResolveAddr(g_table[i].host, g_table[i].port, &m) != 0) continue;
        // Takes over the master's own port, so only the host decides. A packet from a master's
        // address but another port matches here and not in _PSL_IsMaster.
        same.port = m.port;
        if (_PSL_SameEndpoint(&m, &same)) return 1;
    }
    return 0;
}

int _PSL_Master_SetPrivateHosts(const char *const hosts[4]) {
    PSLMasterEntry table[PSL_MASTERS] = {};
    int count = 0;
    for (int i = 0; i < 4; ++i)
        if (hosts[i] && *hosts[i]) _PSL_ResolveHostInto(hosts[i], table, &count);
    // Everything is collected in a local table first, so when no host gives an address the current
    // masters stay untouched.
    if (count == 0) return PSL_ERR_NO_HOSTS;
    std::lock_guard<std::recursive_mutex> lk(g_listMu);
    memcpy(g_table, table, sizeof table);
    g_count = count;
    g_onlyDefaults = false;
    // From here on the start functions skip the names; only _PSL_Master_Stop clears this again.
    g_private = true;
    g_state = PSL_MASTERS_READY;
    return 0;
}

namespace {

// A host that fails is passed over, so the result is 0 only when none of the four gave an address.
int resolveUserHosts(const char *const hosts[4], PSLMasterEntry table[PSL_MASTERS]) {
    int count = 0;
    for (int i = 0; i < 4; ++i)
        if (hosts[i] && *hosts[i]) _PSL_ResolveHostInto(hosts[i], table, &count);
    return count;
}

}  // namespace

int _PSL_Master_AppendHosts(const char *const hosts[4]) {
    PSLMasterEntry add[PSL_MASTERS] = {};
    const int n = resolveUserHosts(hosts, add);
    if (n == 0) return PSL_ERR_NO_MASTER;
    std::lock_guard<std::recursive_mutex> lk(g_listMu);
    if (g_onlyDefaults) {  // the defaults stood in for names that did not resolve: these hosts replace them
        g_count = 0;
        g_onlyDefaults = false;
    }
    for (int i = 0; i < n && g_count < PSL_MASTERS; ++i)
        if (!present(add[i].host, add[i].port)) g_table[g_count++] = add[i];
    g_state = PSL_MASTERS_READY;
    return 0;
}

int _PSL_Master_PutFirstHosts(const char *const hosts[4]) {
    PSLMasterEntry put[PSL_MASTERS] = {};
    const int n = resolveUserHosts(hosts, put);
    if (n == 0) return PSL_ERR_NO_MASTER;
    std::lock_guard<std::recursive_mutex> lk(g_listMu);
    // Overwrites the leading entries and does not shift the rest. Two hosts put into a table of
    // three replace entries 0 and 1, keep the third and leave the count at 3; in a table of one
    // the count becomes 2.
    memcpy(g_table, put, sizeof put[0] * (size_t)n);
    if (g_count < n) g_count = n;
    // Otherwise the next name to resolve would throw these hosts out together with the defaults.
    g_onlyDefaults = false;
    return 0;
}

void _PSL_Master_Stop(void) {
    {
        std::lock_guard<std::mutex> tl(g_threadMu);
        // The list lock is not held here, because a running resolver needs it to finish. The wait
        // can last as long as a name lookup, and the thread lock keeps new resolvers from starting
        // meanwhile.
        for (std::thread &t : g_threads)
            if (t.joinable()) t.join();
    }
    std::lock_guard<std::recursive_mutex> lk(g_listMu);
    memset(g_table, 0, sizeof g_table);
    g_count = 0;
    g_onlyDefaults = false;
    g_private = false;
    // Back to the initial state, so a later start resolves the names again; the names themselves
    // are kept.
    g_state = PSL_MASTERS_RESOLVING;
}

int _PSL_Master_ResolversRunningForTest(void) {
    return static_cast<int>(g_running[0].load()) + static_cast<int>(g_running[1].load());
}

void _PSL_Master_SetHostsForTest(const char *host0, const char *host1) {
    std::lock_guard<std::recursive_mutex> lk(g_listMu);
    // Null puts the built-in name back. A resolver copies its name when it begins, so one already
    // past that point keeps the old name.
    g_hosts[0] = host0 ? host0 : kMasterHosts[0];
    g_hosts[1] = host1 ? host1 : kMasterHosts[1];
}
