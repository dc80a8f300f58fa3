/*
 * Looks sessions up by walking the table from index 0, so the lowest index wins when several fit.
 * The record's state is tested before its other fields, which keeps leftovers in free slots from
 * matching. The finder by relay tag and the routine that ends other sessions share one test, so
 * they agree on what a relay carries.
 */
#include "p2p/session/psl_find.h"

#include "p2p/session/psl_endpoint.h"

namespace {

bool state_matches(uint8_t state, int mode) {
    switch (mode) {
        case PSL_FIND_CONNECTED:
            return state == PSL_STATE_CONNECTED;
        case PSL_FIND_CONNECTING:
            return state == PSL_STATE_ALLOCATED;
        default:
            return state != PSL_STATE_FREE;
    }
}

}  // namespace

int _PSL_FindSessionByKey(uint32_t a, uint32_t b, int shortKey, int mode) {
    const int n = _PSL_MaxSessions();
    for (int i = 0; i < n; ++i) {
        PSLSessionRecord *r = _PSL_Session(i);
        if (!state_matches(r->state.load(), mode)) continue;
        // A short key is the low 16 bits of a, with b ignored: a = 0x12345678 finds randomID
        // 0x5678, provided ver is set. A long key needs both words equal.
        if (shortKey) {
            if (r->ver && (r->randomID & 0xFFFF) == (a & 0xFFFF)) return i;
        } else if (r->randomID == a && r->mac == b) {
            return i;
        }
    }
    return -1;
}

int _PSL_FindConnectedByAddr(const p2p_NetAddr *addr) {
    const int n = _PSL_MaxSessions();
    for (int i = 0; i < n; ++i) {
        PSLSessionRecord *r = _PSL_Session(i);
        if (r->state.load() == PSL_STATE_CONNECTED && r->routeConn && _PSL_AddrEqual(&r->routeAddr, addr))
            return i;
    }
    return -1;
}

namespace {

// A connected session that the relay at addr carries under tag (its route, or its relay slot while a
// better route is current).
bool on_relay_tag(const PSLSessionRecord *r, const p2p_NetAddr *addr, uint16_t tag) {
    if (r->state.load() != PSL_STATE_CONNECTED || r->relaySessionId != tag) return false;
    const int route = r->routeType.load();
    if ((route == PSL_ROUTE_RELAY_UDP || route == PSL_ROUTE_RELAY_TCP) && _PSL_AddrEqual(&r->routeAddr, addr))
        return true;
    for (int kind : {PSL_ROUTE_RELAY_UDP, PSL_ROUTE_RELAY_TCP}) {
        const PSLSessionRecord::RouteSlot &s = r->routeSlots[kind];
        if (s.conn && _PSL_AddrEqual(&s.addr, addr)) return true;
    }
    return false;
}

}  // namespace

int _PSL_FindSessionByAddrAndTag(const p2p_NetAddr *addr, uint16_t tag) {
    const int n = _PSL_MaxSessions();
    for (int i = 0; i < n; ++i)
        if (on_relay_tag(_PSL_Session(i), addr, tag)) return i;
    return -1;
}

void _PSL_EndOthersOnRelayTag(int keep, const p2p_NetAddr *addr, uint16_t tag) {
    const int n = _PSL_MaxSessions();
    for (int i = 0; i < n; ++i) {
        PSLSessionRecord *r = _PSL_Session(i);
        // The walk goes on after a match, so several old holders of the tag all end; keep is
        // spared although it matches too.
        if (i != keep && on_relay_tag(r, addr, tag)) _PSL_SessionBroken(r, PSL_ERR_CLOSED_BY_PEER);
    }
}
