/*
 * Holds application-set options in file-level globals and sends session error reports to the
 * servers. Setters store values that other library code reads back through the accessors here; the
 * host slots and the MAC text share g_mu, while the single flags and the route function are
 * atomics. Both report entry points end in sendReport, which looks the session up under the table
 * lock, builds one packet and picks the connection. Host setting and reporting are refused until
 * the library runs.
 */
#include "p2p/session/psl_settings.h"

#include <ctype.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_master.h"
#include "p2p/session/psl_messages.h"
#include "p2p/session/psl_packet.h"
#include "p2p/session/psl_servers.h"
#include "p2p/session/psl_session.h"

namespace {

std::atomic<bool> g_reports{false};

std::mutex g_mu;  // slots, MAC override
char g_hosts[PSL_USER_MASTERS][PSL_USER_MASTER_LEN] = {};
std::atomic<bool> g_appended{false};
char g_macText[18] = {};
bool g_macSet = false;

std::atomic<PSL_RouteFn> g_routeFn{nullptr};  // the installed psl_route_ops' on_route

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // The cast matters because tolower is undefined for negative char values other than EOF.
    c = (char)tolower((unsigned char)c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The report for session r (table lock held): its packet into pkt; the size, or -1.
int buildReport(const PSLSessionRecord *r, int code, const char *text, const uint8_t *data, int length,
                uint8_t *pkt, size_t cap) {
    const PslMsgDef *m = psl_Msg_ByName("MSG_SESSION_REPORT2");
    // A missing message or form gives -1 here, which sendReport turns into 0 reports sent.
    const PslFormDef *f =
        m ? psl_Msg_Form(m, _PSL_SettingsUpcalls().registered() ? "device" : "client") : nullptr;
    if (!f) return -1;
    const size_t textLen = text ? strnlen(text, PSL_REPORT_TEXT_MAX) : 0;
    // A null pointer or a length of zero or less means no data; a length of 2000 is cut to 1248.
    const size_t dataLen =
        data && length > 0 ? (size_t)(length > PSL_REPORT_DATA_MAX ? PSL_REPORT_DATA_MAX : length) : 0;
    PslValue v[] = {{"UID", 0, reinterpret_cast<const uint8_t *>(r->remoteUID),
                     strnlen(r->remoteUID, PSL_UID_LEN), nullptr, 0},
                    {"result", code, nullptr, 0, nullptr, 0},
                    {"text", 0, reinterpret_cast<const uint8_t *>(text ? text : ""), textLen, nullptr, 0},
                    {"data", 0, data, dataLen, nullptr, 0}};
    // "data" must stay last in v, because a report without data drops it by passing a count of 3.
    return psl_Msg_Build(m, f, v, dataLen ? 4 : 3, pkt, cap);
}

int sendReport(int sid, int code, const char *text, const uint8_t *data, int length) {
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    // Held until return, since r, its route connection and the connect context are all used below.
    PslTableLock lk;
    PSLSessionRecord *r = _PSL_Session(sid);
    if (!r) return PSL_ERR_NO_SESSION;
    // Checked after the lookup, so a bad session id is reported even while reports are off.
    if (code >= 0 || !g_reports.load()) return 0;
    uint8_t pkt[PSL_SEND_MAX];
    const int n = buildReport(r, code, text, data, length, pkt, sizeof pkt);
    if (n <= 0) return 0;
    // On the TCP relay the servers are reached through the session's own connection only.
    if (r->routeType.load() == PSL_ROUTE_RELAY_TCP && r->routeConn) {
        char to[64];
        _PSL_AddrText(&r->routeAddr, to);
        return _PSL_SendPacket(r->routeConn, pkt, (uint16_t)n, to, r->routeAddr.port) > 0 ? 1 : 0;
    }
    LinuxConn *conn = _PSL_ServersConn();
    if (!conn) return 0;
    const PSLConnectCtx *c = _PSL_ConnectCtx(sid);
    int g = c ? c->groupIndex : -1;
    // Without a connect context, or with no group in it, the group comes from the remote UID.
    if (g < 0) g = _PSL_GroupIndexOfUid(r->remoteUID);
    if (g < 0) return 0;
    PslServerAddr servers[PSL_GROUP_SERVERS_MAX];
    const int count = _PSL_GroupAddresses(g, servers, PSL_GROUP_SERVERS_MAX);
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        // Each server gets a fresh copy, so nothing a send does to its buffer can reach the next
        // one.
        uint8_t copy[PSL_SEND_MAX];
        memcpy(copy, pkt, (size_t)n);
        if (_PSL_SendPacket(conn, copy, (uint16_t)n, servers[i].host, servers[i].portNet) > 0) ++sent;
    }
    return sent;
}

}  // namespace

int PSL_Set_Error_Report(int on) {
    g_reports = on != 0;
    return 0;
}

int PSL_Report_Session_Error(PSLSessionRecord *r, int code, const char *text, const uint8_t *data,
                             int length) {
    if (!r) return PSL_ERR_NO_SESSION;
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    int sid = -1;
    {
        PslTableLock lk;
        // Accepts r only if the table holds this very record under its sid; sendReport then takes
        // the lock itself.
        if (_PSL_Session(r->sid) == r) sid = r->sid;
    }
    return sid < 0 ? PSL_ERR_NO_SESSION : sendReport(sid, code, text, data, length);
}

int PSL_Report_Session_Error_ByIndex(int sid, int code, const char *text, const uint8_t *data, int length) {
    return sendReport(sid, code, text, data, length);
}

int PSL_Set_Master_Hosts(const char *h1, const char *h2, const char *h3, const char *h4) {
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    if (!h1 || !*h1) return PSL_ERR_NO_HOST;
    const char *in[PSL_USER_MASTERS] = {h1, h2, h3, h4};
    // All names are checked before any is stored, so a refusal leaves every slot as it was.
    for (const char *h : in)
        if (h && strnlen(h, PSL_USER_MASTER_LEN) >= PSL_USER_MASTER_LEN) return PSL_ERR_INVALID;
    std::lock_guard<std::mutex> lk(g_mu);
    // An empty string, unlike null, clears its slot.
    for (int i = 0; i < PSL_USER_MASTERS; ++i)
        if (in[i]) snprintf(g_hosts[i], sizeof g_hosts[i], "%s", in[i]);
    return 0;
}

int _PSL_UserMasterHosts(char out[PSL_USER_MASTERS][PSL_USER_MASTER_LEN]) {
    std::lock_guard<std::mutex> lk(g_mu);
    // The slots are copied out even when the result is 0.
    memcpy(out, g_hosts, sizeof g_hosts);
    return g_hosts[0][0] ? 1 : 0;
}

void _PSL_AddUserMastersOnce(void) {
    char hosts[PSL_USER_MASTERS][PSL_USER_MASTER_LEN];
    // The host test comes first, so a call without hosts doesn't use up the one append; the
    // exchange lets a single caller through.
    if (!_PSL_UserMasterHosts(hosts) || g_appended.exchange(true)) return;
    const char *list[PSL_USER_MASTERS] = {hosts[0], hosts[1], hosts[2], hosts[3]};
    _PSL_Master_AppendHosts(list);
}

int PSL_Set_Route_Ops(const psl_route_ops *ops) {
    PSL_RouteFn none = nullptr;
    // The exchange succeeds only while the slot is null, so a later install changes nothing.
    if (ops && ops->on_route) g_routeFn.compare_exchange_strong(none, ops->on_route);
    return 0;
}

int PSL_Set_Route_Callback(PSL_RouteFn fn) {
    const psl_route_ops ops{fn};
    return PSL_Set_Route_Ops(&ops);
}

void _PSL_NotifyRoute(int sid, int kind, const p2p_NetAddr *addr) {
    _PSL_LogRoute(sid, kind);
    const PSL_RouteFn fn = g_routeFn.load();
    if (!fn || !addr) return;
    // The callback gets a pointer to this stack buffer and must copy the text to keep it.
    char host[64];
    _PSL_AddrText(addr, host);
    fn(sid, kind, host, addr->port);
}

int _PSL_SetPrivateMac(const char *mac, uint32_t magic) {
    if (magic != PSL_PRIVATE_MAGIC) return PSL_ERR_BAD_MAGIC;
    // 17 characters plus the terminator exactly fill g_macText.
    if (!mac || strnlen(mac, 18) > 17) return PSL_ERR_INVALID;
    std::lock_guard<std::mutex> lk(g_mu);
    snprintf(g_macText, sizeof g_macText, "%s", mac);
    g_macSet = true;
    return 0;
}

int _PSL_PrivateMac(uint8_t out[6]) {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_macSet) return 0;
    memset(out, 0, 6);
    int n = 0, hi = -1;
    // Only complete pairs count: "aa:b:cc" drops the lone b and gives aa cc 00 00 00 00. Text
    // without separators also works.
    for (const char *p = g_macText; *p && n < 6; ++p) {
        const int d = hexDigit(*p);
        if (d < 0) {
            hi = -1;  // separators end a pair
            continue;
        }
        if (hi < 0) {
            hi = d;
        } else {
            out[n++] = (uint8_t)(hi << 4 | d);
            hi = -1;
        }
    }
    return 1;
}

void _PSL_Settings_Stop(void) {
    // Otherwise the exchange in _PSL_AddUserMastersOnce would still see true after a restart and
    // skip the append.
    g_appended = false;
}
