// Finding a session in the table by its words, its address or its relay tag (the dispatcher, the hello,
// the LAN, punch and relay code).
#pragma once

#include <stdint.h>

#include "p2p/session/psl_session.h"

enum { PSL_FIND_CONNECTING = 0, PSL_FIND_CONNECTED = 1, PSL_FIND_ANY = 2 };

// Session finders; the caller holds the table lock. -1 when none.
int _PSL_FindSessionByKey(uint32_t a, uint32_t b, int shortKey, int mode);
int _PSL_FindConnectedByAddr(const p2p_NetAddr *addr);
int _PSL_FindSessionByAddrAndTag(const p2p_NetAddr *addr, uint16_t tag);
// A relay that attaches session keep under a number it already gave another session of ours (it started
// anew and counts from the start again) no longer carries that one: it is ended (closed by the peer), so
// that nothing sent under the number reaches the wrong session and nothing of the old one the new. The
// caller holds the table lock.
void _PSL_EndOthersOnRelayTag(int keep, const p2p_NetAddr *addr, uint16_t tag);
