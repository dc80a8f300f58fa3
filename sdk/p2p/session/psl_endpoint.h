// Address records as the session files compare and print them: IPv4-mapped IPv6 read as IPv4.
#pragma once

#include "p2p/platform/p2p_net.h"

// How many external addresses of this host the servers' reports keep.
enum { PSL_OBSERVED = 8 };

// The IPv4 form of an IPv4-mapped record; others unchanged.
p2p_NetAddr _PSL_PlainAddr(const p2p_NetAddr &a);
// Dotted text of an IPv4 or IPv4-mapped record into host (64 bytes); IPv6 text otherwise.
void _PSL_AddrText(const p2p_NetAddr *a, char host[64]);
// 1 when the two texts/records name the same address and port (IPv4-mapped IPv6 equals its IPv4).
int _PSL_SameEndpoint(const p2p_NetAddr *a, const p2p_NetAddr *b);
// 1 when the two addresses are the same family, address and port.
int _PSL_AddrEqual(const p2p_NetAddr *a, const p2p_NetAddr *b);
// 1 when the record's address (its port aside) is one of this host's own: a socket here could be bound to
// it (loopback included).
int _PSL_IsLocalHostAddress(const p2p_NetAddr *a);
