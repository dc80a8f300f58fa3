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
