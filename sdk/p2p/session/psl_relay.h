// The UDP relay route: when no direct path opens, a server of the device's group carries the session. The
// client asks every server for a relay (MSG_RELAY_REQUEST, or MSG_RELAY_REQUEST2 to new servers), takes the
// first grant, joins it (MSG_RELAY_JOIN), and is connected when the relay attaches it (MSG_RELAY_ATTACH, 80
// or 88 bytes, carrying the relay's session number R that tags every relayed packet; an older relay's short
// attach, below 80 bytes, names the session by its UID alone). The device side answers the relay's
// MSG_SESSION_HELLO (28 bytes {UID, randomID, mac}, answered with 32 {UID, result, randomID, mac}; an older
// relay's {UID} alone, answered with 24 {UID, result}, and the device then keeps a connecting session for the
// attach) and takes the session the relay attaches. A hello is refused (result -1) when no session can be
// made for it: the session table is full.
//
// Grants, refusals, attaches and hellos count only from a server of the device's group (address and port),
// and every length is checked before a field is read. The handlers run on the receiving thread with the
// session table lock held; the tasks on the task manager's thread, with the same lock.
#pragma once

#include <stdint.h>

#include "p2p/platform/p2p_net.h"
#include "p2p/session/psl_packet.h"

struct LinuxConn;

// The relay request task of a connecting session: 0, or -1 when relayState is not 0 or no task was made.
int _PSL_RelayRequest_Start(int sid);
// The join task (started by the first grant): 0 or -1.
int _PSL_RelayJoin_Start(int sid);

// From the dispatcher, table lock held.
void _PSL_OnRelayReply(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from);
void _PSL_OnRelayAttach(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                        LinuxConn *conn);
void _PSL_OnSessionHello(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                         LinuxConn *conn);
