#include "p2p/session/psl_endpoint.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

p2p_NetAddr _PSL_PlainAddr(const p2p_NetAddr &a) {
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (a.family != 1 || memcmp(a.address, kMapped, 12) != 0) return a;
    p2p_NetAddr v4{};
    v4.family = 0;
    v4.port = a.port;
    memcpy(v4.address, a.address + 12, 4);
    return v4;
}

void _PSL_AddrText(const p2p_NetAddr *a, char host[64]) {
    const p2p_NetAddr v = _PSL_PlainAddr(*a);
    host[0] = 0;
    if (v.family == 0)
        snprintf(host, 64, "%u.%u.%u.%u", v.address[0], v.address[1], v.address[2], v.address[3]);
    else
        inet_ntop(AF_INET6, v.address, host, 64);
}

int _PSL_SameEndpoint(const p2p_NetAddr *a, const p2p_NetAddr *b) {
    if (!a || !b) return 0;
    const p2p_NetAddr x = _PSL_PlainAddr(*a), y = _PSL_PlainAddr(*b);
    if (x.family != y.family || x.port != y.port) return 0;
    return memcmp(x.address, y.address, x.family == 0 ? 4 : 16) == 0;
}

int _PSL_AddrEqual(const p2p_NetAddr *a, const p2p_NetAddr *b) {
    if (!a || !b || a->family != b->family || a->port != b->port) return 0;
    return memcmp(a->address, b->address, a->family == 0 ? 4 : 16) == 0;
}
