// Session establishment: the route a session sends on, the completion that turns a connecting session into
// a connected one, and the hello exchange (hello, its answer, its acknowledgement) that opens a direct path.
// A session's route changes only here: a packet from another address carrying a session's tag or words
// re-points nothing until a hello has been answered from there. The caller holds the table lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "p2p/session/psl_session.h"

// Stores conn/addr in the session's slot for `kind` and makes them the session's route when it has none or
// `kind` is better (smaller) than its current one (or the same: the route moves to the new address).
void _PSL_SetRouteCandidate(int kind, int sid, LinuxConn *conn, const p2p_NetAddr *addr);
// The session is connected through conn from `from`: state 2, round trip measured when one was running,
// the header channel's counters reset, the peer's protocol and scrambling taken from the header, and the
// route LAN for a private sender address (routeKind 2, lanState 6), else direct P2P. With the treat-as-remote
// connect option every sender counts as remote.
void _PSL_CompleteSession(int sid, const PSLPacketHeader *h, LinuxConn *conn, const p2p_NetAddr *from);
// Ends a running round-trip measure (one whose start is stamped): rttMs becomes the milliseconds since the
// start and rttValid 1. A session with no measure running keeps the round trip it has.
void _PSL_FinishRtt(PSLSessionRecord *r);
// A device session accepted by a LAN connect request and still waiting: connected on the LAN route.
void _PSL_PromoteLanSession(int sid, LinuxConn *conn, const p2p_NetAddr *from);

// Sends a hello-family message (MSG_P2P_HELLO, _R, _ACK): the long form with the two session words when
// longForm, else the short one with the first word; `side` is PSL_HELLO_BY_CLIENT or PSL_HELLO_BY_DEVICE.
// The session table being full sets routeFlags 0x02.
int _PSL_SendHello(uint16_t type, LinuxConn *conn, const p2p_NetAddr *to, const char *uid, uint32_t a,
                   uint32_t b, int longForm, uint16_t seq, uint8_t side);
// The dispatcher's handler of the hello family. A hello-family message from one of this library's own
// sockets (its address and port), or naming the receiving session's own side, is this side's own come
// back: it is dropped, never answered.
void _PSL_HandleHello(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                      LinuxConn *conn);

// The other side's data or keep-alive came from `from` on conn: when that is the session's direct route, it
// is not quiet.
void _PSL_HeardDirect(PSLSessionRecord *r, LinuxConn *conn, const p2p_NetAddr *from);
// Each keep-alive tick, for a connected session: a direct address on trial gets this side's hello again
// (until its time runs out), and a direct route that carried nothing of the other side for six seconds gives
// the traffic back to the relay the session came through. A side that hears the other side while the other
// side's keep-alives keep saying for eight seconds (and four of this side's keep-alives) that nothing of this
// side's arrives gives a direct route's traffic back to the relay; on the relay (or with none to go back to)
// the session is broken as timed out, for its owner to connect anew. Each move is logged.
void _PSL_RouteTick(PSLSessionRecord *r);
// Keep-alives tell the other side how many of its keep-alives arrived: the seq of this side's next one
// (0x8000 | the count), which counts as sent.
uint16_t _PSL_AliveSeq(PSLSessionRecord *r);
// A keep-alive of the other side's arrived with this seq (on any route).
void _PSL_HeardAlive(PSLSessionRecord *r, uint16_t seq);

// This file's calls into the punch (psl_punch), in slots that psl_init.cpp fills: a completed session
// takes over the guessing socket it came through, and its port guesses end.
struct PslHelloUpcalls {
    int (*portGuessAdopt)(LinuxConn *conn);
    void (*portGuessRemove)(uint32_t randomID, uint32_t mac);
    int (*portGuessOwnsPort)(uint16_t portNet);
};
const PslHelloUpcalls &_PSL_HelloUpcalls(void);
