// The incoming message dispatcher: every received packet is checked, its session found and the message
// handed to its handler. The table lock is held from finding the session to the end of the handler, so no
// record changes hands in between.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "p2p/session/psl_session.h"

// A datagram as the connection manager delivers it: descrambled, checked and dispatched (UDP transport).
void _PSL_OnUdpPacket(LinuxConn *conn, const char *host, uint16_t portNet, const uint8_t *buf, size_t len);
// A batch of datagrams of one UDP socket, as the connection manager reads them: each descrambled, checked and
// dispatched in order under one hold of the table lock; the senders' addresses taken as they are (text is
// made only for the few message types whose handlers want it).
void _PSL_OnUdpBatch(LinuxConn *conn, const LinuxConnDatagram *datagrams, int n);
// A descrambled packet (header and length already checked) from host/portNet; transport 0 UDP, 1 TCP.
void _PSL_DispatchMessage(const uint8_t *packet, size_t size, const char *host, uint16_t portNet,
                          LinuxConn *conn, int transport);
// 1 when the dispatcher has a handler for this message type, 0 when it drops it.
int _PSL_HandlesMessage(uint16_t type);
