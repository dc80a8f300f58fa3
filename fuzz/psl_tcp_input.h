// What the fuzz targets of the bytes on a TCP connection share: a UDP socket standing in for the connection,
// and one input read as two arrivals from one of two servers.
#pragma once

#include <arpa/inet.h>
#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "p2p/platform/p2p_sktaskmgr.h"
#include "p2p/session/psl_session.h"
#include "p2p/session/psl_tcproute.h"

namespace psl_tcp_input {

// The servers the bytes come from, on the servers' TCP port.
inline const char *const kHosts[2] = {"127.0.0.2", "127.0.0.3"};
constexpr uint16_t kPort = 21047;

// A UDP socket of the library's connection manager in the connection's place: whatever the library answers
// on it goes to the discard port. Null when none could be made. The harness keeps a reference of its own
// (see retireStandIn).
inline LinuxConn *openStandIn() {
    LinuxConn *conn = nullptr;
    if (LinuxConnMgr_createConnection(_PSL_ConnMgr(), LINUXCONN_UDP, LINUXCONN_CLIENT, 0, &conn) != 0)
        return nullptr;
    LinuxConn_retain(conn);
    uint16_t port = htons(9);
    LinuxConn_open(conn, "127.0.0.2", &port, 0, nullptr, nullptr, nullptr, nullptr);
    return conn;
}

// A stand-in that was destroyed (by the library or the harness) is freed by the manager's thread some time
// later: this waits until that thread has let it go, so that it is freed now, within the run that replaced
// it. A run that allocates more than it frees makes the fuzzer run it again and scan the heap for leaks.
inline void retireStandIn(LinuxConn *conn) {
    for (int i = 0; i < 200000 && conn->header.refCount.load() > 1; ++i) sched_yield();
    LinuxConn_release(conn);
}

// The sender the input's first byte picks (size at least 1).
inline const char *sender(const uint8_t *data) {
    return kHosts[data[0] & 1];
}

// The rest of the input after its first byte, as two reads from `host` split where that byte says, through
// the stream reader of `conn`, from a writable copy (the reader takes its bytes as a socket buffer).
inline void feedTwoReads(LinuxConn *conn, const char *host, const uint8_t *data, size_t size) {
    const size_t rest = size - 1, cut = rest ? (data[0] >> 1) % (rest + 1) : 0;
    uint8_t *copy = static_cast<uint8_t *>(malloc(rest ? rest : 1));
    memcpy(copy, data + 1, rest);
    _PSL_OnTcpStream(conn, host, htons(kPort), copy, static_cast<int64_t>(cut), nullptr);
    _PSL_OnTcpStream(conn, host, htons(kPort), copy + cut, static_cast<int64_t>(rest - cut), nullptr);
    free(copy);
}

}  // namespace psl_tcp_input
