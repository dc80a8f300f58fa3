// Connection manager: every UDP and TCP socket of the peer-to-peer library is a reference-counted connection
// object served by one handler thread ("psl_conn_hdlr") that calls the owner's receive, connect, close and
// error callbacks; a UDP socket may for a while be read instead by a thread that took it (below). One thread
// at a time calls the callbacks. Results are 0 or TERROR_* codes.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>

#include "p2p/platform/p2p_containers.h"

struct LinuxConn;
struct LinuxConnMgr;

typedef void (*LinuxConn_RecvFn)(LinuxConn *conn, const char *host, uint16_t portNet, uint8_t *buf,
                                 int64_t len, void *arg);
// One datagram of a receive batch: the sender as the socket gave it and the bytes (valid during the call).
struct LinuxConnDatagram {
    const struct sockaddr_storage *from;
    socklen_t fromLen;
    uint8_t *buf;
    int64_t len;
};
typedef void (*LinuxConn_RecvBatchFn)(LinuxConn *conn, const LinuxConnDatagram *datagrams, int n, void *arg);
typedef void (*LinuxConn_CloseFn)(LinuxConn *conn, int reason, void *arg);
typedef void (*LinuxConn_ConnectedFn)(LinuxConn *conn, void *arg);
typedef void (*LinuxConn_ErrorFn)(LinuxConn *conn, int reason, void *arg);
typedef void (*LinuxConnMgr_IdleFn)(LinuxConnMgr *mgr, void *arg);
typedef void (*LinuxConnMgr_BurstFn)(LinuxConnMgr *mgr, int begin, void *arg);

enum {
    LINUXCONN_TCP = 0,
    LINUXCONN_UDP = 1,
    LINUXCONN_CLIENT = 0,
    LINUXCONN_SERVER = 1,
    LINUXCONN_OPT_NO_REUSEADDR = 1,
    LINUXCONN_OPT_NO_GRO = 2,  // UDP: read each datagram alone even where the kernel could hand over runs
};
enum {
    LINUXCONN_CREATED = 0,
    LINUXCONN_CONNECTING = 1,
    LINUXCONN_READY = 2,
    LINUXCONN_LISTENING = 3,
    LINUXCONN_PEER_CLOSED = 4,
    LINUXCONN_FAILED = 6,
};
// Error reasons 1 unreachable, 3 timed out, 4 not resolved, 6 refused, 7 other; close reason 8 peer closed.
enum {
    LINUXCONN_ERR_UNREACHABLE = 1,
    LINUXCONN_ERR_TIMEDOUT = 3,
    LINUXCONN_ERR_UNRESOLVED = 4,
    LINUXCONN_ERR_REFUSED = 6,
    LINUXCONN_ERR_OTHER = 7,
    LINUXCONN_CLOSE_PEER = 8,
};
enum {
    LINUXCONN_BUFFER = 1540,
    LINUXCONN_MAX_CONNECTIONS = 1024,
    LINUXCONN_SEND_WAIT_MS = 3000,  // longest wait of LinuxConn_send for a TCP socket to become writable
};

struct LinuxObjHeader {
    const void *ops;
    std::atomic<int32_t> refCount;
    void (*destroy)(void *obj);
};

struct LinuxConnMgrOps {
    int (*retain)(LinuxConnMgr *);
    int (*release)(LinuxConnMgr *);
    int (*createConnection)(LinuxConnMgr *, int protocol, int role, int options, LinuxConn **out);
    int (*destroyConnection)(LinuxConnMgr *, LinuxConn *);
    int (*setTimeout)(LinuxConnMgr *, int ms);
    int (*setTimeoutCallback)(LinuxConnMgr *, LinuxConnMgr_IdleFn, void *);
};

struct LinuxConnOps {
    int (*retain)(LinuxConn *);
    int (*release)(LinuxConn *);
    int (*open)(LinuxConn *, const char *host, uint16_t *portNet, int unused, LinuxConn_ConnectedFn, void *,
                LinuxConn_ErrorFn, void *);
    int (*send)(LinuxConn *, const void *data, int *length);
    int (*sendTo)(LinuxConn *, const char *host, uint16_t portNet, const void *data, int *length);
    int (*setRecvCallback)(LinuxConn *, LinuxConn_RecvFn, void *);
    int (*setCloseCallback)(LinuxConn *, LinuxConn_CloseFn, void *);
    int (*getState)(LinuxConn *, int *state);
    int (*getLocalAddr)(LinuxConn *, char *text, size_t size, uint16_t *portNet);
    int (*setTTL)(LinuxConn *, int value);
    int (*setRecvSize)(LinuxConn *, int direction, int *size);
    int (*getRecvSize)(LinuxConn *, int direction, int *size);
    int (*keepPartial)(LinuxConn *);
};

struct LinuxConnMgr {
    LinuxObjHeader header;
    p2p_List *connections;  // entries {state 1 live, 2 being destroyed; connection}
    int32_t maxFd;
    pthread_t thread;
    std::mutex lock;
    std::atomic<int32_t> stop;
    std::atomic<int32_t> timeoutMs;
    LinuxConnMgr_IdleFn idleCallback;  // guarded by lock
    void *idleArg;
    LinuxConnMgr_IdleFn drainedCallback;  // guarded by lock
    void *drainedArg;
    LinuxConnMgr_BurstFn burstCallback;  // guarded by lock
    void *burstArg;
    int wakeFd;  // eventfd that breaks the handler's wait
    // Sockets given back by the threads that took them (LinuxConn_takeReceive), and whether the handler
    // looks at parked sockets every millisecond meanwhile (then a giving back need not wake it).
    std::atomic<uint32_t> rxGiveBacks;
    std::atomic<int32_t> rxLooking;
};

struct LinuxConn {
    LinuxObjHeader header;
    std::atomic<int32_t> fd;
    std::atomic<int32_t> acceptedFd;
    int32_t protocol;
    int32_t role;
    int32_t options;
    LinuxConnMgr *manager;
    sockaddr_storage address;
    sockaddr_storage peerAddress;
    sockaddr_storage localAddress;
    std::atomic<int32_t> state;
    std::atomic<int32_t> recvSize;
    std::mutex cbLock;  // guards the callback pairs
    LinuxConn_RecvFn recvCallback;
    void *recvArg;
    LinuxConn_RecvBatchFn recvBatchCallback;  // UDP: takes the place of recvCallback when set
    void *recvBatchArg;
    LinuxConn_CloseFn closeCallback;
    void *closeArg;
    LinuxConn_ConnectedFn connectedCallback;
    void *connectedArg;
    LinuxConn_ErrorFn errorCallback;
    void *errorArg;
    int32_t keepPartial;
    int64_t buffered;
    uint8_t *buffer;
    // Watched events, guarded by the manager's lock.
    bool watchRead;
    bool watchWrite;
    bool watchAccepted;
    std::atomic<bool> destroyed;
    std::mutex sendLock;    // one send at a time per connection
    bool noSegmentOffload;  // under sendLock: the kernel refused a segmented send on this socket
    bool gro;               // UDP: runs of equal datagrams may arrive as one read (UDP_GRO), cut on receipt
    // Who receives from a UDP socket: nobody, the handler thread, or a thread that took it
    // (LinuxConn_takeReceive); LINUXCONN_RX_PARKED while the handler does not watch it (taken, or given back
    // and not yet looked at, or given back in look mode, where the handler peeks at it between waits).
    std::atomic<int32_t> rxOwner;
    bool rxSeenReady;  // the handler's own: datagrams were waiting in a taken socket at its last check
    std::atomic<uint32_t> rxTakenReads;  // bursts the takers read (LinuxConn_receiveTaken)
    uint32_t rxSeenTakenReads;           // the handler's own: rxTakenReads at its last check
};
enum { LINUXCONN_RX_HANDLER = 1, LINUXCONN_RX_TAKEN = 2, LINUXCONN_RX_PARKED = 4 };

// Manager.
int LinuxConnMgr_getInstance(LinuxConnMgr **out);
int LinuxConnMgr_retain(LinuxConnMgr *mgr);
int LinuxConnMgr_release(LinuxConnMgr *mgr);
int LinuxConnMgr_createConnection(LinuxConnMgr *mgr, int protocol, int role, int options, LinuxConn **out);
// Gives up the caller's reference; the handler thread retires the socket at once. TERROR_EINVAL when the
// connection is not a live entry (destroyed twice), TERROR_BAD_STATE when the caller held no reference.
int LinuxConnMgr_destroyConnection(LinuxConnMgr *mgr, LinuxConn *conn);
int LinuxConnMgr_setTimeout(LinuxConnMgr *mgr, int ms);
int LinuxConnMgr_setTimeoutCallback(LinuxConnMgr *mgr, LinuxConnMgr_IdleFn fn, void *arg);
// Called on the handler thread after a pass that read a UDP socket until it had nothing more (not after a
// pass cut short by the burst bound): work held back during a burst can go then.
int LinuxConnMgr_setDrainedCallback(LinuxConnMgr *mgr, LinuxConnMgr_IdleFn fn, void *arg);
// Called on the handler thread with begin 1 before the datagrams of one readable UDP socket are handed to its
// receive callback (read in batches: recvmmsg), and with begin 0 after the last: work the datagrams cause
// (replies, acknowledgements) can go out together then.
int LinuxConnMgr_setBurstCallback(LinuxConnMgr *mgr, LinuxConnMgr_BurstFn fn, void *arg);
void LinuxConnMgr_free(void *mgr);

// Connection.
int LinuxConn_new(int protocol, int role, int options, LinuxConn **out);
void LinuxConn_free(void *conn);
int LinuxConn_retain(LinuxConn *c);
int LinuxConn_release(LinuxConn *c);
int LinuxConn_open(LinuxConn *c, const char *host, uint16_t *portNet, int unused,
                   LinuxConn_ConnectedFn onConnected, void *connectedArg, LinuxConn_ErrorFn onError,
                   void *errorArg);
int LinuxConn_send(LinuxConn *c, const void *data, int *length);
int LinuxConn_sendTo(LinuxConn *c, const char *host, uint16_t portNet, const void *data, int *length);
// LinuxConn_sendTo on a UDP connection with the destination already as a socket address (IPv4 ones are
// mapped onto a dual-stack socket); same results.
int LinuxConn_sendToAddr(LinuxConn *c, const struct sockaddr_storage *to, const void *data, int *length);
// Sends n datagrams in their order, as few system calls as the kernel takes (UDP only): how many went, or a
// negative result when the first one failed. A datagram the kernel refuses ends the batch there. Runs of
// datagrams to one destination of one size (the last of a run may be shorter) go as one segmented send
// (UDP_SEGMENT): the kernel cuts it into the same datagrams, at a fraction of the cost per datagram; where
// the socket refuses that, they go one by one from then on.
int LinuxConn_sendBatchTo(LinuxConn *c, const struct sockaddr_storage *const *to, const uint8_t *const *data,
                          const int *lengths, int n);
// Receiving on another thread. One thread at a time receives from a UDP socket and hands its datagrams to
// the receive callback, so they are handed on in the order they came: the handler thread, or a thread that
// took the socket here (a reader waiting for its data, which then costs one wake-up instead of two). While it
// is taken the handler leaves it alone; once it is given back the handler watches it again: woken for it,
// or, while sockets are taken and given back in quick succession (a reader in a loop), at its next look a
// millisecond later, which spares the loop a second wake-up per round. In that look mode the handler peeks
// at a given-back socket after each wait rather than waiting on it, so a datagram that a reader who took it
// again waits for wakes that reader alone. Datagrams that wait in a taken socket
// through two of the handler's checks (10 ms apart) are read by the handler, so a taker that does not get
// to run holds nothing up for long; the order stays, as one thread at a time reads and hands on.
// 1 taken; 0 when another thread receives from it or it is not an open, live UDP socket.
int LinuxConn_takeReceive(LinuxConn *c);
void LinuxConn_giveBackReceive(LinuxConn *c);
// For the thread that took the sockets cs[0..n) (n at most 8): waits at most ms for a datagram on any or for
// wakeFd (an eventfd, whose count is consumed) to become readable. Bit i of *ready tells that cs[i] has
// datagrams. How many have, 0 on a time-out or a wake-up, TERROR_BAD_STATE when one was destroyed meanwhile.
int LinuxConn_waitTaken(LinuxConn *const *cs, int n, int wakeFd, int ms, uint32_t *ready);
// For the thread that took the socket: reads the waiting datagrams as the handler would (batches, the same
// bound) and hands each to the receive callback, never while the handler hands on anything else (one thread
// at a time calls the callbacks). True when the socket was read until empty.
bool LinuxConn_receiveTaken(LinuxConn *c);
int LinuxConn_setRecvCallback(LinuxConn *c, LinuxConn_RecvFn fn, void *arg);
// A UDP socket's datagrams handed on a batch at a time (one call per batch the kernel gave, in their order,
// truncated and empty ones left out), the senders as socket addresses: no text per datagram. Takes the place
// of the receive callback while set.
int LinuxConn_setRecvBatchCallback(LinuxConn *c, LinuxConn_RecvBatchFn fn, void *arg);
int LinuxConn_setCloseCallback(LinuxConn *c, LinuxConn_CloseFn fn, void *arg);
int LinuxConn_getState(LinuxConn *c, int *state);
int LinuxConn_getLocalAddr(LinuxConn *c, char *text, size_t size, uint16_t *portNet);
int LinuxConn_setTTL(LinuxConn *c, int value);
int LinuxConn_setRecvSize(LinuxConn *c, int direction, int *size);
int LinuxConn_getRecvSize(LinuxConn *c, int direction, int *size);
int LinuxConn_keepPartial(LinuxConn *c);
