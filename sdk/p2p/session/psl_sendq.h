// Session datagrams leave outside the session table lock, in the order they were built. A thread that builds
// a packet under the lock queues it; when the thread's last hold of the lock ends, it sends whatever is
// queued (one sendmmsg per run of packets on one socket), unless another thread is already sending: that
// one takes the newcomers too before it stops. So a receive pass that acknowledges and sends more data, or a
// writer that packs several packets, pays one system call per batch and never holds the lock across one.
#pragma once

#include <stdint.h>
#include <sys/socket.h>

#include "p2p/platform/tconn_manager.h"

// Queues one datagram for conn toward dest, scrambled up to `limit` bytes when it leaves (the connection is
// retained until then).
void _PSL_SendQ_Push(LinuxConn *conn, const uint8_t *bytes, uint16_t length, uint16_t limit,
                     const sockaddr_storage &dest);
// Sends everything queued unless another thread is at it; returns at once when nothing waits.
void _PSL_SendQ_Flush(void);
// The same when this thread holds the table lock nowhere (its last release flushes otherwise).
void _PSL_SendQ_FlushUnlessHeld(void);
// The table lock's holds by this thread (kept by psl_session_lock, psl_session_unlock and PslTableLock):
// leaving the last one flushes the queue.
void _PSL_SendQ_Enter(void);
void _PSL_SendQ_Leave(void);
// How many holds of the table lock the calling thread has.
int _PSL_SendQ_Holds(void);
// Datagrams sent from the queue and system calls that sent them, since the process started (for tests and
// benchmarks).
struct PslSendQCounters {
    uint64_t datagrams;
    uint64_t calls;
    uint64_t failed;
};
PslSendQCounters _PSL_SendQ_Counters(void);
