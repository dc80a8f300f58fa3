/*
 * Brings address records to one form, so that a peer seen through an IPv6 socket and through an
 * IPv4 one reads the same. The text, the endpoint comparison and the local-host test go through
 * that unmapping first; the exact comparison leaves it out. No state is kept between calls.
 */
#include "p2p/session/psl_endpoint.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // An IPv4 record counts only by its first 4 bytes, so whatever the other 12 hold cannot make
    // equal addresses differ.
    return memcmp(x.address, y.address, x.family == 0 ? 4 : 16) == 0;
}

// Nothing is unmapped here: an IPv4-mapped IPv6 record and its plain IPv4 form count as different.
int _PSL_AddrEqual(const p2p_NetAddr *a, const p2p_NetAddr *b) {
    if (!a || !b || a->family != b->family || a->port != b->port) return 0;
    return memcmp(a->address, b->address, a->family == 0 ? 4 : 16) == 0;
}

int _PSL_IsLocalHostAddress(const p2p_NetAddr *a) {
    if (!a) return 0;
    const p2p_NetAddr v = _PSL_PlainAddr(*a);
    if (v.family == 0 && v.address[0] == 127) return 1;
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (p2p_Net_AddrToSockaddr(&v, &ss, &len) != 0) return 0;
    // Only an address of this host can be bound (port 0: any free one).
    if (ss.ss_family == AF_INET) reinterpret_cast<sockaddr_in *>(&ss)->sin_port = 0;
    if (ss.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port = 0;
    const int fd = socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Without a socket the test cannot be made, and the address counts as not local.
    if (fd < 0) return 0;
    const int rc = bind(fd, reinterpret_cast<const sockaddr *>(&ss), len ? len : sizeof ss);
    close(fd);
    return rc == 0 ? 1 : 0;
}
