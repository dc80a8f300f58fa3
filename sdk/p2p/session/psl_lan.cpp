/*
 * Finds devices on the local network and opens sessions to them, playing both the client that asks
 * and the device that answers. A connecting session broadcasts its UID and words every 100 ms; the
 * device keeps the client as a pending record and accepts, and the client's confirmation turns
 * that record into a session. Searches that belong to no session collect plain answers in one of
 * two lists, a blocking one or a polled one. Selected messages go out a second time from a small
 * repeat table, which makes up for a lost datagram. The table lock comes first, then g_searchMu or
 * g_repeatMu.
 */
#include "p2p/session/psl_lan.h"

#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_endpoint.h"
#include "p2p/session/psl_find.h"
#include "p2p/session/psl_hello.h"

namespace {

using TableLock = PslTableLock;

// Payload lengths, without the header. The long answer is the old one plus 16 bytes: library
// version at 168, the two words at 172 and 176, the mode at 180. A connect request is a search
// request with the token added at 52 and zeros up to 72.
constexpr int ANSWER_LEN = 184, OLD_ANSWER_LEN = 168, REQUEST_LEN = 52, CONNECT_LEN = 72, DESC_MAX = 128;

// Nothing but copying happens under this lock, so it can be taken with the table lock held.
std::mutex g_descMu;
// The extra byte is for the terminator. Packets carry just the first 128 bytes, so a text of full
// length travels without one and the receiver has to bound its copy.
char g_description[DESC_MAX + 1] = {};
std::atomic<uint32_t> g_token{0};  // the device's LAN connect token, drawn on first use
std::atomic<int> g_lookupTime{-1};
p2p_TimerTask *g_lookupTask = nullptr;  // table lock

// Result lists. Lock order: the table lock, then g_searchMu.
std::mutex g_searchMu;
// The caller's own array, lent for the length of one search: exactly one of info and addr is set,
// and count entries from the front are filled. It is cleared before the search returns, so a late
// answer has nowhere to write.
struct BlockingSearch {
    PSLLanSearchInfo *info = nullptr;
    PSLLanSearchAddr *addr = nullptr;
    int capacity = 0;
    int count = 0;
    bool running = false;
} g_block;
// The polled search owns its records. counter picks the token of the next request, and task is
// non-null just while its timer lives.
struct DeviceSearch {
    bool running = false;
    std::vector<PSLLanFindInfo> records;
    p2p_TimerTask *task = nullptr;
    uint32_t counter = 0;
} g_find;
std::mutex g_blockCallMu;  // one blocking search at a time

// The repeat table. Lock order: the table lock, then g_repeatMu.
struct RepeatSlot {
    uint32_t words[2];
    char uid[PSL_UID_LEN + 1];
    // An answer mode when answerForm is 1, a request mode otherwise.
    int32_t kind;
    uint64_t dueMs;  // the clock's milliseconds at which it goes out
    char host[64];
    uint16_t portNet;
    // The LAN connect token of a request; send_repeat does not use it for an answer.
    int32_t key;
    bool inUse;
    // Without a target, host and portNet mean nothing and a request is broadcast.
    bool hasTarget;
    uint8_t answerForm;
};
std::mutex g_repeatMu;
RepeatSlot g_repeat[PSL_REPEAT_SLOTS] = {};
// The number of slots in use; at 0 the tick gives up its timer.
int g_repeatCount = 0;
p2p_TimerTask *g_repeatTask = nullptr;
uint64_t g_repeatNext = 0;  // what the task is deferred to (the first slot due); 0: it runs at its next tick

// The due time is left out on purpose: the same message with another delay is still the same
// message, and the waiting one keeps its time.
bool same_repeat(const RepeatSlot &a, const RepeatSlot &b) {
    return a.kind == b.kind && a.words[0] == b.words[0] && a.words[1] == b.words[1] &&
           a.hasTarget == b.hasTarget &&
           (!a.hasTarget || (a.portNet == b.portNet && !strcmp(a.host, b.host))) && !strcmp(a.uid, b.uid) &&
           a.key == b.key && a.answerForm == b.answerForm;
}

// Runs with g_repeatMu held, which is not recursive, so neither send function called here may add
// to the repeat table. An answer needs a target that resolves, else nothing is sent.
void send_repeat(const RepeatSlot &e) {
    if (e.answerForm == 1) {
        p2p_NetAddr to{};
        if (e.hasTarget && p2p_Net_ResolveAddr(e.host, e.portNet, &to) == 0)
            _PSL_SendLanSearchReply(&to, e.words[0] | e.words[1] ? e.words : nullptr, (uint32_t)e.kind);
        return;
    }
    _PSL_SendLanSearch(0, e.uid[0] ? e.uid : nullptr, e.words, (uint32_t)e.kind,
                       e.hasTarget ? e.host : nullptr, e.portNet, (uint32_t)e.key);
}

// On the 10 ms ticks at which a slot is due, while slots wait (table lock held by the task manager); the
// ticks between, at which nothing would go out, are not run.
void repeat_tick(p2p_TimerTask *task, uint32_t, uint16_t, void *, int) {
    std::lock_guard<std::mutex> lk(g_repeatMu);
    // A tick of a task that was replaced or forgotten must not touch the slots.
    if (task != g_repeatTask) return;
    const uint64_t now = p2p_Clock_Ms();
    uint64_t next = UINT64_MAX;
    for (RepeatSlot &e : g_repeat) {
        if (!e.inUse) continue;
        if (e.dueMs > now) {
            // Collects the earliest time still to come. With slots due at 1000 and 1030 and the
            // clock at 1000, the first goes out now and the task is deferred to 1030.
            next = e.dueMs < next ? e.dueMs : next;
            continue;
        }
        if (g_repeatCount > 0) --g_repeatCount;
        // The slot is freed before its message is sent, so each entry goes out once.
        const RepeatSlot copy = e;
        e = RepeatSlot{};
        send_repeat(copy);
    }
    if (g_repeatCount == 0) {
        g_repeatTask = nullptr;
        g_repeatNext = 0;
        p2p_SockTaskMng_RemoveTimer(task);
        return;
    }
    // Slots are still in use here, so next holds a real due time and not the starting maximum.
    g_repeatNext = next;
    p2p_SockTaskMng_DeferTimer(task, next);
}

// The port stays in network order; the result lists convert it with ntohs. On false, host and port
// must not be used.
bool addr_text(const p2p_NetAddr *a, char *host, size_t size, uint16_t *portNet) {
    if (p2p_Net_AddrToString(a, size, host, portNet, nullptr) != 0) return false;
    p2p_Net_CheckMappedIPv4(host, size);
    return true;
}

// Two limits apply: cap is the size of dst with its terminator and must be at least 1, max is how
// many bytes of src may be read. A source without a terminator is therefore fine as long as max
// bytes are readable. With cap 129 and max 128, up to 128 characters are copied.
void copy_text(char *dst, size_t cap, const char *src, size_t max) {
    size_t n = 0;
    while (n + 1 < cap && n < max && src[n]) ++n;
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Draws 1 to 15, since 0 stands for "not drawn yet". If two threads draw at once, the first
// exchange wins and both return the reloaded value, so the device keeps a single token.
uint32_t token() {
    uint32_t t = g_token.load();
    if (!t) {
        uint32_t drawn = (uint32_t)(p2p_Rand() % 15) + 1;
        g_token.compare_exchange_strong(t, drawn);
        t = g_token.load();
    }
    return t;
}

void lookup_tick(p2p_TimerTask *, uint32_t, uint16_t, void *, int);

// A connecting session's LAN lookup sends a connect request for its UID and words.
void send_lookup(PSLSessionRecord *r) {
    const uint32_t words[2] = {r->randomID, r->mac};
    _PSL_SendLanSearch(0, r->remoteUID, words, PSL_LAN_MODE_CONNECT, nullptr, 0, 0);
}

// One timer serves all sessions still looking: connecting, opened from this side, with lanState 1
// or 3. Each tick adds its 100 ms. With the default limit of 60000 the 600th tick gives the
// session lanState -1 without sending, after 599 ticks that did.
void lookup_tick(p2p_TimerTask *task, uint32_t, uint16_t, void *, int) {
    int limit = g_lookupTime.load();
    if (limit < 1) limit = 60000;
    bool any = false;
    for (int i = 0; i < _PSL_MaxSessions(); ++i) {
        PSLSessionRecord *r = _PSL_Session(i);
        if (r->state.load() != PSL_STATE_ALLOCATED || r->incoming || (r->lanState != 1 && r->lanState != 3))
            continue;
        // Set before the limit is checked, so a session that runs out here keeps the timer for one
        // more tick, which then finds nothing and removes it.
        any = true;
        r->lanElapsedMs += 100;
        if (r->lanElapsedMs >= limit) {
            r->lanState = -1;
            continue;
        }
        send_lookup(r);
        const uint32_t words[2] = {r->randomID, r->mac};
        // The same request once more, 0 to 50 ms later, in the gap before the next tick.
        _PSL_RepeatTable_Add(r->remoteUID, words, PSL_LAN_MODE_CONNECT, nullptr, 0, p2p_Rand() % 6, 0, 0);
    }
    // Nothing is looking any more: the task goes, the next lookup starts a new one.
    if (!any && task == g_lookupTask) {
        g_lookupTask = nullptr;
        p2p_SockTaskMng_RemoveTimer(task);
    }
}

// Stores one device into the active result list (table lock and g_searchMu held).
void add_result(const uint8_t *uid, const char *host, uint16_t portHost, const char *desc) {
    // The UID in the packet has no terminator, so a terminated copy is made for the lists.
    char u[PSL_UID_LEN + 1] = {};
    memcpy(u, uid, PSL_UID_LEN);
    char ip[64] = {};
    copy_text(ip, sizeof ip, host, sizeof ip - 1);
    if (p2p_Net_CheckMappedIPv4(ip, sizeof ip) < 0) return;
    // A blocking search takes precedence: while one runs, the polled search gets none of the
    // answers.
    if (g_block.running) {
        if (strchr(ip, ':')) return;  // IPv6 that is not IPv4-mapped
        if (g_block.count >= g_block.capacity) return;
        // A device counts as known by UID, address and port together, so one that answers from two
        // addresses gives two entries.
        for (int i = 0; i < g_block.count; ++i) {
            const char *su = g_block.info ? g_block.info[i].uid : g_block.addr[i].uid;
            const char *sip = g_block.info ? g_block.info[i].ip : g_block.addr[i].ip;
            const uint16_t sp = g_block.info ? g_block.info[i].port : g_block.addr[i].port;
            if (strncmp(su, u, PSL_UID_LEN) == 0 && strncmp(sip, ip, 16) == 0 && sp == portHost) return;
        }
        if (g_block.addr) {
            PSLLanSearchAddr &e = g_block.addr[g_block.count];
            memcpy(e.uid, u, sizeof u);
            copy_text(e.ip, sizeof e.ip, ip, 16);
            e.port = portHost;
        } else {
            PSLLanSearchInfo &e = g_block.info[g_block.count];
            memcpy(e.uid, u, sizeof u);
            copy_text(e.ip, sizeof e.ip, ip, 16);
            e.port = portHost;
            copy_text(e.description, sizeof e.description, desc, 132);
        }
        ++g_block.count;
        return;
    }
    if (!g_find.running) return;
    for (const PSLLanFindInfo &e : g_find.records)
        if (strncmp(e.uid, u, PSL_UID_LEN) == 0 && strncmp(e.ip, ip, 46) == 0 && e.port == portHost) return;
    PSLLanFindInfo e{};
    memcpy(e.uid, u, sizeof u);
    copy_text(e.ip, sizeof e.ip, ip, 46);
    e.port = portHost;
    copy_text(e.description, sizeof e.description, desc, 132);
    // Marks the record for a fetch that asks just for new devices; the first fetch that passes it
    // clears the mark.
    e.isNew = 1;
    g_find.records.push_back(e);
}

// Call with the table lock and g_searchMu held. A timer that ran out has already set task to null
// in find_tick, so it is not removed a second time.
void find_reset() {
    if (g_find.task) p2p_SockTaskMng_RemoveTimer(g_find.task);
    g_find = DeviceSearch{};
}

void find_tick(p2p_TimerTask *, uint32_t, uint16_t, void *, int expired) {
    std::lock_guard<std::mutex> lk(g_searchMu);
    // The last call of a search whose time is up. The records stay behind, but the next fetch sees
    // that nothing runs, drops them and reports no search.
    if (expired) {
        g_find.task = nullptr;
        g_find.running = false;
        return;
    }
    // A remainder of 0 sends a plain search, 1 to 15 a connect request with that token, so 16
    // ticks go through them all.
    _PSL_SendLanSearch(1, nullptr, nullptr, 0, nullptr, 0, g_find.counter % 16);
    ++g_find.counter;
}

// The device's answer to an old client's short request: 168 bytes with the requester's own address.
void send_old_answer(const p2p_NetAddr *to, uint16_t rawPortNet) {
    char host[64] = {};
    uint16_t port = 0;
    LinuxConn *conn = _PSL_MainConn();
    if (!conn || !addr_text(to, host, sizeof host, &port)) return;
    uint8_t pkt[PSL_HEADER_SIZE + OLD_ANSWER_LEN] = {};
    PSLPacketHeader h{};
    h.magic = PSL_MAGIC;
    h.version = PSL_VERSION;
    h.length = OLD_ANSWER_LEN;
    h.type = MSG_LAN_SEARCH_R;
    h.route = 0x12;
    psl_Header_Write(pkt, &h);
    uint8_t *p = pkt + PSL_HEADER_SIZE;
    memcpy(p, _PSL_OwnUid(), PSL_UID_LEN);
    uint32_t ip = 0;
    if (to->family == 0) memcpy(&ip, to->address, 4);
    // The requester's address as seen from here, placed at 20, before the description at 36. A
    // sender whose family is not 0 gets a zero address with its port.
    p2p_AddrBlock_Write(p + 20, ip, rawPortNet);
    {
        std::lock_guard<std::mutex> lk(g_descMu);
        memcpy(p + 36, g_description, DESC_MAX);
    }
    _PSL_SendPacket(conn, pkt, sizeof pkt, host, port);
}

// A connect request already accepted is answered again, and once more a few ticks later.
void answer_accepted(const p2p_NetAddr *from, const uint32_t words[2]) {
    _PSL_SendLanSearchReply(from, words, PSL_LAN_ANSWER_ACCEPTED);
    char host[64] = {};
    uint16_t portNet = 0;
    if (addr_text(from, host, sizeof host, &portNet))
        _PSL_RepeatTable_Add(nullptr, words, PSL_LAN_ANSWER_ACCEPTED, host, portNet, p2p_Rand() % 6, 1, 0);
}

}  // namespace

// Null leaves the text as it is, and a longer one is cut at 128 bytes. The lock keeps an answer
// from being built out of half the old text and half the new.
void _PSL_SetDescription(const char *text) {
    if (!text) return;
    std::lock_guard<std::mutex> lk(g_descMu);
    copy_text(g_description, sizeof g_description, text, DESC_MAX);
}

// Returns the number of interfaces the packet went out on, not bytes. At most four are tried, and
// one that fails does not keep the others from being tried.
int _PSL_BroadcastToInterfaces(LinuxConn *conn, uint8_t *packet, uint16_t length, uint16_t portHost) {
    p2p_LocalIfInfo ifs{};
    if (!conn || p2p_Net_GetLocalMacAndIPv4(&ifs) <= 0) return 0;
    int sent = 0;
    for (int i = 0; i < ifs.ipv4Count && i < 4; ++i) {
        if (!ifs.ipv4[i]) continue;
        const uint32_t bcast = ifs.ipv4[i] | ~ifs.netmask[i];
        char host[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &bcast, host, sizeof host)) continue;
        if (_PSL_SendPacket(conn, packet, length, host, htons(portHost)) > 0) ++sent;
    }
    return sent;
}

// Builds both request kinds. Without a host the packet is broadcast to the LAN search port and
// portNet is ignored; words left out travel as zeros.
void _PSL_SendLanSearch(uint8_t value, const char *uid, const uint32_t *words, uint32_t mode,
                        const char *host, uint16_t portNet, uint32_t tok) {
    LinuxConn *conn = _PSL_MainConn();
    if (!conn) return;
    // A token counts just with mode 0; with any other mode the message is a search request and the
    // token is not sent.
    const bool connect = mode == 0 && tok != 0;
    uint8_t pkt[PSL_HEADER_SIZE + CONNECT_LEN] = {};
    PSLPacketHeader h{};
    h.magic = PSL_MAGIC;
    h.version = PSL_VERSION;
    h.length = connect ? CONNECT_LEN : REQUEST_LEN;
    h.type = connect ? MSG_LAN_CONNECT : MSG_LAN_SEARCH;
    h.route = 0x21;
    h.extra = value;
    psl_Header_Write(pkt, &h);
    uint8_t *p = pkt + PSL_HEADER_SIZE;
    // strncpy fits here: a UID of full length fills its field without a terminator, and a shorter
    // one is padded with zeros.
    if (uid) strncpy((char *)p, uid, PSL_UID_LEN);
    psl_PutU32(p + 36, PSL_LIBRARY_VERSION);
    if (words) {
        psl_PutU32(p + 40, words[0]);
        psl_PutU32(p + 44, words[1]);
    }
    psl_PutU32(p + 48, mode);
    if (connect) psl_PutU32(p + 52, tok);
    // The buffer is sized for the longer message, so the length sent has to come from h.length.
    const uint16_t n = (uint16_t)(PSL_HEADER_SIZE + h.length);
    if (host)
        _PSL_SendPacket(conn, pkt, n, host, portNet);
    else
        _PSL_BroadcastToInterfaces(conn, pkt, n, _PSL_LanSearchPort());
}

// Returns what the send returned, or 0 when there is no main socket or the address gives no text.
// The words are the asking client's own, sent back so that it finds its session; null leaves them
// zero.
int _PSL_SendLanSearchReply(const p2p_NetAddr *to, const uint32_t *words, uint32_t mode) {
    char host[64] = {};
    uint16_t port = 0;
    LinuxConn *conn = _PSL_MainConn();
    if (!conn || !to || !addr_text(to, host, sizeof host, &port)) return 0;
    uint8_t pkt[PSL_HEADER_SIZE + ANSWER_LEN] = {};
    PSLPacketHeader h{};
    h.magic = PSL_MAGIC;
    h.version = PSL_VERSION;
    h.length = ANSWER_LEN;
    h.type = MSG_LAN_SEARCH_R;
    h.route = 0x12;
    h.routeFlags = mode == PSL_LAN_ANSWER_FULL ? 0x02 : 0;
    psl_Header_Write(pkt, &h);
    uint8_t *p = pkt + PSL_HEADER_SIZE;
    memcpy(p, _PSL_OwnUid(), PSL_UID_LEN);
    {
        std::lock_guard<std::mutex> lk(g_descMu);
        memcpy(p + 36, g_description, DESC_MAX);
    }
    psl_PutU32(p + 168, PSL_LIBRARY_VERSION);
    if (words) {
        psl_PutU32(p + 172, words[0]);
        psl_PutU32(p + 176, words[1]);
    }
    psl_PutU32(p + 180, mode);
    return _PSL_SendPacket(conn, pkt, sizeof pkt, host, port);
}

void _PSL_HandleLanConnect(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                           uint16_t rawPortNet, LinuxConn *conn) {
    // The length is checked first because the token is read at 52. Only the device whose token was
    // named goes on, so one round of a search draws answers from a part of the devices instead of
    // all at once.
    if (!_PSL_HasOwnUid() || h->length < CONNECT_LEN || psl_GetU32(payload + 52) != token()) return;
    // The first 52 bytes are laid out like a search request, so the same handler can read them.
    _PSL_HandleLanRequest(h, payload, from, rawPortNet, conn);
}

void _PSL_HandleLanRequest(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                           uint16_t rawPortNet, LinuxConn *) {
    if (!_PSL_HasOwnUid()) return;  // only a device answers
    // An older client sends less than the 52 bytes and gets the old answer, without version, words
    // or mode.
    if (h->length < REQUEST_LEN) {
        send_old_answer(from, rawPortNet);
        return;
    }
    const uint32_t mode = psl_GetU32(payload + 48);
    const uint32_t words[2] = {psl_GetU32(payload + 40), psl_GetU32(payload + 44)};
    if (mode == PSL_LAN_MODE_SEARCH) {
        _PSL_SendLanSearchReply(from, nullptr, PSL_LAN_ANSWER_PLAIN);
        char host[64] = {};
        uint16_t portNet = 0;
        if (addr_text(from, host, sizeof host, &portNet))
            _PSL_RepeatTable_Add(nullptr, nullptr, PSL_LAN_ANSWER_PLAIN, host, portNet, p2p_Rand() % 6, 1, 0);
        return;
    }
    if (mode != PSL_LAN_MODE_CONNECT && mode != PSL_LAN_MODE_CONFIRM) return;
    // A search is answered for whoever asks; from here on the request must name this device's UID.
    if (!_PSL_UidMatch(payload, _PSL_OwnUid())) return;
    if (_PSL_RecentPeer_Find(words[0], words[1], 0)) return;  // a late request for a session closed here
    LinuxConn *main = _PSL_MainConn();
    int sid = _PSL_FindSessionByKey(words[0], words[1], 0, PSL_FIND_ANY);
    PSLSessionRecord *r = _PSL_Session(sid);
    if (r && r->incoming != 1) r = nullptr;  // the client's own session, in a process that is both
    // The pending records are searched just when no session has these words, so at most one of r
    // and p is set.
    const int idx = r ? -1 : _PSL_FindPendingByKey(words[0], words[1], 0);
    PslPending *p = _PSL_Pending(idx);
    if (mode == PSL_LAN_MODE_CONNECT) {
        if (r) {
            const uint8_t st = r->state.load();
            // A closed or timed-out session stays silent, so the client is not told that it was
            // accepted.
            if (st == PSL_STATE_PEER_CLOSED || st == PSL_STATE_TIMED_OUT) return;
            answer_accepted(from, words);
            return;
        }
        if (p) {
            // lanState 5 marks a record made by a LAN connect request. A pending client that came
            // another way is not answered here.
            if (p->lanState != 5) return;
            answer_accepted(from, words);
            return;
        }
        // A new client: one pending record, answered for a short while only (the source may be forged).
        const int n = _PSL_Pending_Alloc(from);
        if (n < 0) {
            _PSL_SendLanSearchReply(from, words, PSL_LAN_ANSWER_FULL);
            return;
        }
        bool slot = false;
        // A free session slot is looked for but not taken: the session is made when the
        // confirmation comes. With none free the pending record is given back and the client is
        // refused.
        for (int i = 0; i < _PSL_MaxSessions() && !slot; ++i)
            slot = _PSL_Session(i)->state.load() == PSL_STATE_FREE;
        if (!slot) {
            _PSL_Pending_Clear(n);
            _PSL_SendLanSearchReply(from, words, PSL_LAN_ANSWER_FULL);
            return;
        }
        p = _PSL_Pending(n);
        memcpy(p->uid, payload, PSL_UID_LEN);
        p->randomID = words[0];
        p->mac = words[1];
        p->ver = 0;
        p->lanState = 5;
        p->peerVersion = psl_GetU32(payload + 36);
        p->peerProtocol = h->version;
        p->peerScrambles = (h->flags & PSL_FLAG_SCRAMBLED) != 0;
        p->answeredMs = p2p_Clock_Ms();
        // No repeat is queued for a new client. Its next request, due within 100 ms, finds the
        // record and goes through answer_accepted.
        _PSL_SendLanSearchReply(from, words, PSL_LAN_ANSWER_ACCEPTED);
        return;
    }
    // Confirmation.
    if (r) {
        const uint8_t st = r->state.load();
        // lanState 6 means the session is already on the LAN route, so a repeated confirmation
        // changes nothing.
        if (st == PSL_STATE_PEER_CLOSED || st == PSL_STATE_TIMED_OUT || r->lanState == 6) return;
        _PSL_PromoteLanSession(sid, main, from);
        return;
    }
    // A confirmation alone opens nothing: its words must belong to a connect request that was
    // accepted here.
    if (!p || p->lanState != 5) return;
    p->peerVersion = psl_GetU32(payload + 36);
    sid = _PSL_Pending_Accept(idx, main, from, h);
    // The LAN exchange gives the LAN route whatever the address.
    if (PSLSessionRecord *s = _PSL_Session(sid)) _PSL_SetLanRoute(s);
}

// One answer can serve two receivers: a running search, which lists the device, and a connecting
// session, which is found by the words echoed in the long form or, for the short form, by UID.
void _PSL_HandleLanAnswer(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                          LinuxConn *conn) {
    if (h->length < PSL_UID_LEN) return;
    char host[64] = {};
    uint16_t portNet = 0;
    if (!addr_text(from, host, sizeof host, &portNet)) return;
    const uint32_t mode = h->length >= ANSWER_LEN ? psl_GetU32(payload + 180) : 0;
    {
        std::lock_guard<std::mutex> lk(g_searchMu);
        if (g_block.running || g_find.running) {
            char desc[DESC_MAX + 1] = {};
            if (h->length >= OLD_ANSWER_LEN)
                copy_text(desc, sizeof desc, (const char *)payload + 36, DESC_MAX);  // ends by 164
            else
                strcpy(desc, " ");
            // Accepting and refusing answers belong to a session and are not listed. Short answers
            // carry no mode and are listed as they are.
            if (h->length < ANSWER_LEN || mode == PSL_LAN_ANSWER_PLAIN)
                add_result(payload, host, ntohs(portNet), desc);
        }
    }
    if (h->length >= ANSWER_LEN) {
        if (_PSL_RecentPeer_Find(psl_GetU32(payload + 172), psl_GetU32(payload + 176), 0)) return;
        const int sid =
            _PSL_FindSessionByKey(psl_GetU32(payload + 172), psl_GetU32(payload + 176), 0, PSL_FIND_ANY);
        PSLSessionRecord *r = _PSL_Session(sid);
        // The echoed words are not enough: the session must have been opened from this side and
        // for the UID that answers.
        if (!r || r->incoming != 0 || !_PSL_UidMatch(payload, r->remoteUID)) return;
        const uint8_t st = r->state.load();
        if (mode == PSL_LAN_ANSWER_FULL) {
            // A refusal counts while the lookup is still asking; a session that has moved on is
            // not stopped by it.
            if (r->lanState == 1) {
                r->peerProtocol = h->version;
                r->refused = 1;
            }
            return;
        }
        if (mode != PSL_LAN_ANSWER_ACCEPTED) return;
        if (st == PSL_STATE_PEER_CLOSED || st == PSL_STATE_TIMED_OUT) return;
        // 6 is let through although the session is done, so that a repeated answer gets its
        // confirmation again.
        if (r->lanState != 1 && r->lanState != 3 && r->lanState != 6) return;
        if (h->routeFlags & 0x02) {
            (h->version < 7 ? r->refusedOld : r->refused) = 1;
            r->peerProtocol = h->version;
            return;
        }
        // A confirmation goes back to every accepting answer, so a lost one is made good; the session
        // completes once, and only the device it asked for completes it.
        const uint32_t words[2] = {r->randomID, r->mac};
        _PSL_SendLanSearch(0, r->remoteUID, words, PSL_LAN_MODE_CONFIRM, host, portNet, 0);
        // Repeated answers end here, after the confirmation and before the completion.
        if (r->lanState == 6 || st != PSL_STATE_ALLOCATED) return;
        r->peerVersion = psl_GetU32(payload + 168);
        _PSL_CompleteSession(sid, h, conn, from);
        _PSL_SetLanRoute(r);  // found on the LAN: the LAN route whatever the address
        _PSL_ReportConnected(sid, from);
        return;
    }
    // An older device's short answer: the session goes on with the short hello exchange.
    for (int i = 0; i < _PSL_MaxSessions(); ++i) {
        PSLSessionRecord *r = _PSL_Session(i);
        if (r->state.load() != PSL_STATE_ALLOCATED || r->incoming != 0 || r->lanState != 1 ||
            !_PSL_UidMatch(payload, r->remoteUID))
            continue;
        if (!r->ver) {
            // The short hello carries just the first word, so the session goes on with its low 16
            // bits and no second word: 0x12345678 becomes 0x5678. ver 1 keeps this from being done
            // twice.
            r->randomID &= 0xFFFF;
            r->mac = 0;
            r->ver = 1;
        }
        // With lanState 3 the session no longer matches this loop, so further short answers start
        // no second hello, while lookup_tick goes on asking.
        r->lanState = 3;
        // A round-trip measure that is already running keeps its start.
        if (!r->rttStartMs) r->rttStartMs = p2p_Clock_Ms();
        _PSL_SendHello(MSG_P2P_HELLO, _PSL_MainConn(), from, r->remoteUID, r->randomID, 0, 0, 0,
                       _PSL_HelloSide(r->incoming));
        return;
    }
}

// 0 turns the lookup off for sessions that start later, a positive value is the limit in ms, and a
// negative one means the default of 60000. lookup_tick reads it each time, so a new limit also
// reaches lookups under way.
int PSL_Set_LanLookup_Time(int ms) {
    g_lookupTime = ms;
    return 0;
}
int _PSL_LanLookupTime(void) {
    return g_lookupTime.load();
}

// Returns 0 when the lookup started or is turned off (lanState 2 tells the latter), and -1 without
// a session or a timer. The first request goes out at once, not at the first tick.
int _PSL_LanLookup_Start(int sid) {
    TableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r) return -1;
    if (g_lookupTime.load() == 0) {
        r->lanState = 2;
        return 0;
    }
    // The period must match the 100 that lookup_tick adds to lanElapsedMs. The timer comes before
    // the state, so a failure leaves the session as it was.
    if (!g_lookupTask && !(g_lookupTask = p2p_SockTaskMng_AddTimer(100, 0, 0, lookup_tick, nullptr)))
        return -1;
    r->lanState = 1;
    r->lanElapsedMs = 0;
    send_lookup(r);
    return 0;
}

// Queues one more sending after delayTicks steps of 10 ms: 3 gives 30 ms, a negative delay counts
// as 0. A full table or a missing timer drops the message without an error, as the repeat is an
// extra.
void _PSL_RepeatTable_Add(const char *uid, const uint32_t *words, int kind, const char *host,
                          uint16_t portNet, int delayTicks, uint8_t answerForm, int key) {
    RepeatSlot e{};
    if (words) {
        e.words[0] = words[0];
        e.words[1] = words[1];
    }
    if (uid) copy_text(e.uid, sizeof e.uid, uid, PSL_UID_LEN);
    e.kind = kind;
    e.dueMs = p2p_Clock_Ms() + 10 * (uint64_t)(delayTicks < 0 ? 0 : delayTicks);
    if (host) {
        copy_text(e.host, sizeof e.host, host, sizeof e.host - 1);
        e.portNet = portNet;
        e.hasTarget = true;
    }
    e.key = key;
    e.answerForm = answerForm;
    e.inUse = true;
    TableLock tl;
    std::lock_guard<std::mutex> lk(g_repeatMu);
    int freeSlot = -1;
    for (int i = 0; i < PSL_REPEAT_SLOTS && freeSlot < 0; ++i) {
        if (!g_repeat[i].inUse)
            freeSlot = i;
        else if (same_repeat(g_repeat[i], e))
            return;  // the same message already waits
    }
    if (freeSlot < 0) return;
    if (!g_repeatTask) {
        // The timer is made before the slot is filled, so a failure leaves no slot that nothing
        // would send.
        if (!(g_repeatTask = p2p_SockTaskMng_AddTimer(10, 0, 0, repeat_tick, nullptr))) return;
        g_repeatNext = 0;
    }
    // A task deferred to a later slot comes back for this one.
    if (g_repeatNext != 0 && e.dueMs < g_repeatNext) {
        g_repeatNext = e.dueMs;
        p2p_SockTaskMng_DeferTimer(g_repeatTask, e.dueMs);
    }
    g_repeat[freeSlot] = e;
    ++g_repeatCount;
}

int _PSL_RepeatTable_Count(void) {
    std::lock_guard<std::mutex> lk(g_repeatMu);
    return g_repeatCount;
}

// Call after the manager's threads are joined: the task pointers are just forgotten, since
// removing a timer of a manager that is gone would be wrong. The lookup time returns to its
// default, while the description and the token outlast a restart.
void _PSL_Lan_Stop(void) {
    TableLock lk;
    g_lookupTask = nullptr;  // went with the task manager
    {
        std::lock_guard<std::mutex> rl(g_repeatMu);
        g_repeatTask = nullptr;
        g_repeatNext = 0;
        for (RepeatSlot &e : g_repeat) e = RepeatSlot{};
        g_repeatCount = 0;
    }
    std::lock_guard<std::mutex> slk(g_searchMu);
    g_find.task = nullptr;
    g_find = DeviceSearch{};
    g_block = BlockingSearch{};
    g_lookupTime = -1;
}

namespace {

// Rounds of 50 ms; each sends a plain search or a connect request (tokens 1..15 in turn).
int blocking_search(PSLLanSearchInfo *info, PSLLanSearchAddr *addr, int capacity, int rounds, int intervalMs,
                    bool repeat) {
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    const int rc = _PSL_OpenMainSocket();
    if (rc != 0) return rc;
    // A second caller waits here until the first search is over, then runs its own in full.
    std::lock_guard<std::mutex> call(g_blockCallMu);
    {
        TableLock lk;
        std::lock_guard<std::mutex> slk(g_searchMu);
        if (info) memset(info, 0, sizeof *info * (size_t)capacity);
        if (addr) memset(addr, 0, sizeof *addr * (size_t)capacity);
        g_block = BlockingSearch{info, addr, capacity, 0, true};
    }
    for (int i = 0; i < rounds && _PSL_Running(); ++i) {
        if (repeat)
            _PSL_SendLanSearch(1, nullptr, nullptr, 0, nullptr, 0, 0);
        else
            _PSL_SendLanSearch(1, nullptr, nullptr, 0, nullptr, 0, (uint32_t)(i % 16));
        // Neither the table lock nor g_searchMu is held while sleeping, or no answer could be
        // stored.
        usleep((useconds_t)intervalMs * 1000);
    }
    // Taking both locks again lets an answer that is just being stored finish; after the reset
    // nothing writes to the caller's array.
    TableLock lk;
    std::lock_guard<std::mutex> slk(g_searchMu);
    const int n = g_block.count;
    g_block = BlockingSearch{};
    return n;
}

}  // namespace

int PSL_Search_LAN(PSLLanSearchInfo *out, int capacity, int timeoutMs) {
    if (!out || capacity <= 0 || timeoutMs <= 0) return PSL_ERR_INVALID;
    // Rounds up: 120 ms gives 3 rounds and lasts about 150 ms. It takes 16 rounds, about 800 ms,
    // to go through all tokens.
    return blocking_search(out, nullptr, capacity, (timeoutMs + 49) / 50, 50, false);
}

int PSL_Search_LAN_Repeat(PSLLanSearchInfo *out, int capacity, int totalMs, int intervalMs) {
    if (!out || capacity <= 0 || totalMs <= 0 || intervalMs <= 0) return PSL_ERR_INVALID;
    int rounds = 1;
    // Counts the rounds by rounding up, without a sum that could overflow: 1000 ms at 300 ms
    // leaves 1000, 700, 400, 100 and gives 4 rounds. These rounds send plain searches without
    // tokens.
    for (int left = totalMs; intervalMs < left; left -= intervalMs) ++rounds;
    return blocking_search(out, nullptr, capacity, rounds, intervalMs, true);
}

int PSL_Search_LAN_Addr(PSLLanSearchAddr *out, int capacity, int timeoutMs) {
    if (!out || capacity <= 0 || timeoutMs <= 0) return PSL_ERR_INVALID;
    return blocking_search(nullptr, out, capacity, (timeoutMs + 49) / 50, 50, false);
}

// Returns at once; the timer sends and the answers gather until they are fetched. An interval of 0
// means 50 ms, and one below 10 is raised to 10.
int PSL_LanFind_Begin(int durationMs, int intervalMs) {
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    if (durationMs < 0 || intervalMs < 0) return PSL_ERR_INVALID;
    TableLock lk;
    std::lock_guard<std::mutex> slk(g_searchMu);
    if (g_find.running) return PSL_ERR_SEARCH_RUNNING;
    const int rc = _PSL_OpenMainSocket();
    if (rc != 0) return rc;
    // Drops what a search that ran out may have left unfetched.
    find_reset();
    g_find.running = true;
    g_find.records.reserve(10);
    uint32_t period = intervalMs == 0 ? 50 : (uint32_t)intervalMs;
    if (period < 10) period = 10;
    g_find.task = p2p_SockTaskMng_AddTimer(period, (uint32_t)durationMs, 0, find_tick, nullptr);
    if (!g_find.task) {
        find_reset();
        return PSL_ERR_NO_MEMORY_INIT;
    }
    return 0;
}

// which 0 copies the devices not fetched before, 1 copies all from the first on. Both clear the
// new mark of each record they pass.
int PSL_LanFind_Fetch(PSLLanFindInfo *out, int count, int which) {
    if (!out || count <= 0 || (which != 0 && which != 1)) return PSL_ERR_INVALID;
    TableLock lk;
    std::lock_guard<std::mutex> slk(g_searchMu);
    if (!g_find.running) {
        find_reset();
        return PSL_ERR_SEARCH_NONE;
    }
    int n = 0;
    for (PSLLanFindInfo &e : g_find.records) {
        // Stops before the mark is cleared, so devices that did not fit stay new: of 5 new ones, a
        // call with room for 3 leaves 2 for the next.
        if (n >= count) break;
        const bool take = which == 1 || e.isNew == 1;
        e.isNew = 0;
        if (!take) continue;
        out[n] = e;
        p2p_Net_CheckMappedIPv4(out[n].ip, sizeof out[n].ip);
        ++n;
    }
    return n;
}

int PSL_LanFind_End(void) {
    TableLock lk;
    std::lock_guard<std::mutex> slk(g_searchMu);
    // A search that ran out by itself reports no search here; its records go with the next fetch
    // or begin.
    if (!g_find.running) return PSL_ERR_SEARCH_NONE;
    find_reset();
    return 0;
}
