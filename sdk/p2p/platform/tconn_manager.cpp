// The connection manager and its handler thread.
#include "p2p/platform/tconn_manager.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <vector>

#include "p2p/platform/p2p_net.h"
#include "qv_config.h"

namespace {

struct Entry {
    int32_t state;  // 1 live, 2 being destroyed
    LinuxConn *conn;
};

int retainMgr(LinuxConnMgr *m) {
    return LinuxConnMgr_retain(m);
}
int releaseMgr(LinuxConnMgr *m) {
    return LinuxConnMgr_release(m);
}

const LinuxConnMgrOps kMgrOps = {retainMgr,
                                 releaseMgr,
                                 LinuxConnMgr_createConnection,
                                 LinuxConnMgr_destroyConnection,
                                 LinuxConnMgr_setTimeout,
                                 LinuxConnMgr_setTimeoutCallback};

const LinuxConnOps kConnOps = {LinuxConn_retain,
                               LinuxConn_release,
                               LinuxConn_open,
                               LinuxConn_send,
                               LinuxConn_sendTo,
                               LinuxConn_setRecvCallback,
                               LinuxConn_setCloseCallback,
                               LinuxConn_getState,
                               LinuxConn_getLocalAddr,
                               LinuxConn_setTTL,
                               LinuxConn_setRecvSize,
                               LinuxConn_getRecvSize,
                               LinuxConn_keepPartial};

std::mutex g_instanceLock;
LinuxConnMgr *g_instance = nullptr;

// Held by whoever hands datagrams and events to the callbacks: the handler thread for its pass, or a thread
// that took a socket for its burst. The callbacks' owners were written for one thread at a time (a LAN
// request on one socket and its confirmation on another are handled in their order), and so it stays.
// Recursive: a callback may itself wait on a socket it took.
std::recursive_mutex g_dispatchLock;

int errnoReason(int e) {
    switch (e) {
        case ENETUNREACH:
            return LINUXCONN_ERR_UNREACHABLE;
        case ETIMEDOUT:
            return LINUXCONN_ERR_TIMEDOUT;
        case ECONNREFUSED:
            return LINUXCONN_ERR_REFUSED;
        default:
            return LINUXCONN_ERR_OTHER;
    }
}

socklen_t addrLen(const sockaddr_storage &a) {
    return a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

void wake(LinuxConnMgr *m) {
    uint64_t one = 1;
    (void)!write(m->wakeFd, &one, sizeof one);
}

void callError(LinuxConn *c, int reason) {
    LinuxConn_ErrorFn fn;
    void *arg;
    {
        std::lock_guard<std::mutex> g(c->cbLock);
        fn = c->errorCallback;
        arg = c->errorArg;
    }
    if (fn) fn(c, reason, arg);
}

void callConnected(LinuxConn *c) {
    LinuxConn_ConnectedFn fn;
    void *arg;
    {
        std::lock_guard<std::mutex> g(c->cbLock);
        fn = c->connectedCallback;
        arg = c->connectedArg;
    }
    if (fn) fn(c, arg);
}

void callClose(LinuxConn *c, int reason) {
    LinuxConn_CloseFn fn;
    void *arg;
    {
        std::lock_guard<std::mutex> g(c->cbLock);
        fn = c->closeCallback;
        arg = c->closeArg;
    }
    if (fn) fn(c, reason, arg);
}

// One receive on a readable socket; returns the bytes received (0: none, the peer closed or the receive
// failed).
int64_t receive(LinuxConn *c, int fd) {
    if (c->keepPartial) {
        c->keepPartial = 0;
    } else {
        // A datagram replaces the buffer's contents and only its bytes are handed on: no clearing per packet.
        if (c->protocol != LINUXCONN_UDP) memset(c->buffer, 0, LINUXCONN_BUFFER);
        c->buffered = 0;
    }
    int64_t room = LINUXCONN_BUFFER - c->buffered;
    int64_t ask = c->recvSize.load();
    if (ask > room) ask = room;
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    int64_t got = 0;
    if (c->protocol == LINUXCONN_UDP) {
        // MSG_TRUNC reports a datagram's whole size: one longer than asked for is dropped, never cut and
        // parsed.
        ssize_t r =
            recvfrom(fd, c->buffer, (size_t)ask, MSG_TRUNC | MSG_DONTWAIT, (sockaddr *)&from, &fromLen);
        if (r < 0 || r > ask) {
            c->buffered = 0;
            return 0;
        }
        c->buffered = r;
        got = r;
    } else {
        ssize_t r = recv(fd, c->buffer + c->buffered, (size_t)ask, MSG_DONTWAIT);
        if (r == 0) {
            c->state = LINUXCONN_PEER_CLOSED;
            c->buffered = 0;
            return 0;
        }
        if (r < 0) return (errno == EAGAIN || errno == EINTR) ? -1 : 0;
        c->buffered += r;
        got = r;
        from = c->peerAddress;
        fromLen = addrLen(from);
    }
    LinuxConn_RecvFn fn;
    void *arg;
    {
        std::lock_guard<std::mutex> g(c->cbLock);
        fn = c->recvCallback;
        arg = c->recvArg;
    }
    if (fn && c->buffered > 0) {
        char host[64];
        uint16_t port = 0;
        p2p_Net_SockaddrToHost((sockaddr *)&from, fromLen, host, sizeof host, &port);
        fn(c, host, htons(port), c->buffer, c->buffered, arg);
    }
    return got;
}

// Reads a readable UDP socket in batches of up to kBatch reads (one system call each), handing each
// datagram to the receive callback, until it is empty or kBatches batches went by (other sockets are served
// then). Where the socket takes runs of datagrams as one read (UDP_GRO), a read holds up to 64 KiB of
// datagrams of one size (the last may be shorter), cut here into the datagrams they were. Returns true when
// the socket was read until empty.
// A thread's receive buffers and the datagram list handed to the callbacks. The buffers are left
// uninitialised: the kernel writes only what arrives, so pages of the large reads are touched only by runs
// that fill them.
struct ReceiveSpace {
    std::unique_ptr<uint8_t[]> bufs, groBufs;
    std::vector<LinuxConnDatagram> d;
};
thread_local ReceiveSpace t_receiveSpace;
thread_local bool t_inReceiveBurst = false;

bool receiveBurst(LinuxConn *c) {
    constexpr int kBatch = 32, kBatches = 4;
    constexpr size_t kGroRead = 65536;
    // A callback may itself wait on a socket it took and read it here: that nested read gets space of its
    // own, so the datagrams the outer call is handing on stay as they are.
    ReceiveSpace nested;
    ReceiveSpace &space = t_inReceiveBurst ? nested : t_receiveSpace;
    struct Enter {
        bool was = t_inReceiveBurst;
        Enter() { t_inReceiveBurst = true; }
        ~Enter() { t_inReceiveBurst = was; }
    } enter;
    const bool gro = c->gro;
    if (!gro && !space.bufs) space.bufs.reset(new uint8_t[(size_t)kBatch * LINUXCONN_BUFFER]);
    if (gro && !space.groBufs) space.groBufs.reset(new uint8_t[(size_t)kBatch * kGroRead]);
    std::vector<LinuxConnDatagram> &d = space.d;
    sockaddr_storage from[kBatch];
    iovec iov[kBatch];
    mmsghdr msgs[kBatch];
    alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(int))];
    for (int round = 0; round < kBatches; ++round) {
        if (c->destroyed.load()) return true;
        int64_t ask = c->recvSize.load();
        if (ask > LINUXCONN_BUFFER) ask = LINUXCONN_BUFFER;
        if (ask < 0) ask = 0;
        for (int i = 0; i < kBatch; ++i) {
            iov[i] = gro ? iovec{space.groBufs.get() + (size_t)i * kGroRead, kGroRead}
                         : iovec{space.bufs.get() + (size_t)i * LINUXCONN_BUFFER, (size_t)ask};
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            if (gro) {
                msgs[i].msg_hdr.msg_control = control[i];
                msgs[i].msg_hdr.msg_controllen = sizeof control[i];
            }
        }
        const int n = recvmmsg(c->fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) return true;
        // The datagrams of the batch: a datagram longer than asked for is dropped, never cut and parsed.
        d.clear();
        for (int i = 0; i < n; ++i) {
            const msghdr &h = msgs[i].msg_hdr;
            const int64_t len = (int64_t)msgs[i].msg_len;
            if ((h.msg_flags & MSG_TRUNC) || len == 0) continue;
            int64_t segment = len;
            if (gro) {
                for (cmsghdr *cm = CMSG_FIRSTHDR(&h); cm; cm = CMSG_NXTHDR(const_cast<msghdr *>(&h), cm)) {
                    if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
                        int size = 0;
                        memcpy(&size, CMSG_DATA(cm), sizeof size);
                        if (size > 0) segment = size;
                    }
                }
            }
            auto *base = (uint8_t *)iov[i].iov_base;
            for (int64_t at = 0; at < len; at += segment) {
                const int64_t one = std::min(segment, len - at);
                if (one <= ask) d.push_back(LinuxConnDatagram{&from[i], h.msg_namelen, base + at, one});
            }
        }
        LinuxConn_RecvFn fn;
        LinuxConn_RecvBatchFn batchFn;
        void *arg, *batchArg;
        {
            std::lock_guard<std::mutex> g(c->cbLock);
            fn = c->recvCallback;
            arg = c->recvArg;
            batchFn = c->recvBatchCallback;
            batchArg = c->recvBatchArg;
        }
        if (batchFn) {
            if (!d.empty()) batchFn(c, d.data(), (int)d.size(), batchArg);
        } else if (fn) {
            for (const LinuxConnDatagram &one : d) {
                char host[64];
                uint16_t port = 0;
                p2p_Net_SockaddrToHost((const sockaddr *)one.from, one.fromLen, host, sizeof host, &port);
                fn(c, host, htons(port), one.buf, one.len, arg);
            }
        }
        if (n < kBatch) return true;
    }
    return false;
}

void acceptPeer(LinuxConnMgr *m, LinuxConn *c) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int afd = accept4(c->fd, (sockaddr *)&peer, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (afd < 0) return;
    if (c->state != LINUXCONN_LISTENING) {
        // The accepted slot holds one peer: a second one is turned away.
        close(afd);
        return;
    }
    c->peerAddress = peer;
    c->acceptedFd = afd;
    c->state = LINUXCONN_READY;
    {
        std::lock_guard<std::mutex> g(m->lock);
        c->watchAccepted = true;
        if (afd > m->maxFd) m->maxFd = afd;
    }
    callConnected(c);
}

void completeConnect(LinuxConnMgr *m, LinuxConn *c) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
        {
            std::lock_guard<std::mutex> g(m->lock);
            c->watchWrite = false;
        }
        c->state = LINUXCONN_FAILED;
        callError(c, errnoReason(err));
        return;
    }
    int expected = LINUXCONN_CONNECTING;
    if (!c->state.compare_exchange_strong(expected, LINUXCONN_READY)) return;
    socklen_t ll = sizeof c->localAddress;
    getsockname(c->fd, (sockaddr *)&c->localAddress, &ll);
    {
        std::lock_guard<std::mutex> g(m->lock);
        c->watchWrite = false;
        c->watchRead = true;
    }
    callConnected(c);
}

// The handler leaves a socket another thread took and marks it parked (not watched). True while taken.
bool parkIfTaken(LinuxConn *c) {
    int32_t s = c->rxOwner.load();
    while (s & LINUXCONN_RX_TAKEN) {
        if ((s & LINUXCONN_RX_PARKED) || c->rxOwner.compare_exchange_weak(s, s | LINUXCONN_RX_PARKED))
            return true;
    }
    return false;
}

// Whether the handler watches a UDP socket in this pass: not while another thread has it; a parked socket
// that was given back is watched again.
constexpr int kParkedLookMs = 1;
constexpr auto kLookSpan = std::chrono::milliseconds(8);
constexpr auto kParkedCheck = std::chrono::milliseconds(10);
// While the taken sockets are quiet (no datagram waiting at a check, fewer than kParkedFlowReads bursts read
// by their takers since the last one) the checks space out, doubling up to kParkedCheckQuiet: an idle reader
// holding its socket does not keep the handler awake for the session's occasional keep-alives. A flow, or a
// datagram found waiting, brings them back to kParkedCheck.
constexpr auto kParkedCheckQuiet = std::chrono::milliseconds(500);
constexpr uint32_t kParkedFlowReads = 8;
bool watchUdp(LinuxConn *c) {
    int32_t s = LINUXCONN_RX_PARKED;
    if (c->rxOwner.compare_exchange_strong(s, 0)) return true;
    return !parkIfTaken(c);
}

// The look at the sockets given back in look mode: one poll without waiting over all of them, then each one
// with datagrams that nobody took again meanwhile is read as a watched one would be. It stays parked, so the
// next pass peeks at it again while look mode lasts and watches it after.
void peekGivenBack(LinuxConnMgr *m, const std::vector<LinuxConn *> &peeked, std::vector<pollfd> &fds,
                   std::unique_lock<std::recursive_mutex> &dispatching, LinuxConnMgr_BurstFn burst,
                   void *burstArg, LinuxConnMgr_IdleFn drained, void *drainedArg) {
    if (peeked.empty()) return;
    fds.clear();
    for (LinuxConn *c : peeked) fds.push_back(pollfd{c->fd.load(), POLLIN, 0});
    if (poll(fds.data(), fds.size(), 0) <= 0) return;
    for (size_t i = 0; i < peeked.size() && !m->stop.load(); ++i) {
        LinuxConn *c = peeked[i];
        if (!(fds[i].revents & (POLLIN | POLLERR)) || c->destroyed.load()) continue;
        int32_t s = LINUXCONN_RX_PARKED;
        if (!c->rxOwner.compare_exchange_strong(s, LINUXCONN_RX_PARKED | LINUXCONN_RX_HANDLER)) continue;
        if (!dispatching.owns_lock()) dispatching.lock();
        if (burst) burst(m, 1, burstArg);
        const bool quiet = receiveBurst(c);
        if (burst) burst(m, 0, burstArg);
        c->rxOwner.store(LINUXCONN_RX_PARKED);
        if (quiet && drained) drained(m, drainedArg);
    }
}

struct Watch {
    LinuxConn *conn;
    bool accepted;  // this pollfd is the accepted peer's socket
};

void *handlerThread(void *arg) {
    p2p_Thread_SetName("psl_conn_hdlr");
    auto *m = static_cast<LinuxConnMgr *>(arg);
    std::vector<pollfd> pfds;
    std::vector<Watch> watches;
    std::vector<LinuxConn *> retired;
    std::vector<LinuxConn *> parked;  // UDP sockets another thread took, retained for the pass
    std::vector<LinuxConn *> peeked;  // UDP sockets given back in look mode, retained for the pass
    std::vector<pollfd> peekFds;
    auto lastParkedCheck = std::chrono::steady_clock::now();
    auto parkedEvery = std::chrono::duration_cast<std::chrono::milliseconds>(kParkedCheck);
    pfds.reserve(64);
    bool looking = false;
    uint32_t seenGiveBacks = m->rxGiveBacks.load();
    auto lastGiveBack = std::chrono::steady_clock::now() - kLookSpan;
    while (!m->stop.load()) {
        pfds.clear();
        watches.clear();
        retired.clear();
        parked.clear();
        peeked.clear();
        // Look mode: after two givings back within kLookSpanMs the handler looks at parked sockets every
        // kParkedLookMs instead of being woken for each; it ends kLookSpanMs after the last one. The mode is
        // published before the sockets' states are read, so a giving back either sees it or is seen.
        const uint32_t gaveBack = m->rxGiveBacks.load();
        const auto now = std::chrono::steady_clock::now();
        if (gaveBack != seenGiveBacks) {
            looking = now - lastGiveBack < kLookSpan;
            lastGiveBack = now;
            seenGiveBacks = gaveBack;
        } else if (looking && now - lastGiveBack >= kLookSpan) {
            looking = false;
        }
        m->rxLooking.store(looking ? 1 : 0);
        LinuxConnMgr_IdleFn idle, drained;
        LinuxConnMgr_BurstFn burst;
        void *idleArg, *drainedArg, *burstArg;
        {
            std::lock_guard<std::mutex> g(m->lock);
            pfds.push_back(pollfd{m->wakeFd, POLLIN, 0});
            watches.push_back(Watch{nullptr, false});
            for (p2p_ListNode *n = p2p_List_Head(m->connections); n;) {
                p2p_ListNode *next = n->next;
                auto *e = static_cast<Entry *>(n->data);
                LinuxConn *c = e->conn;
                if (e->state == 2) {
                    // Retire: the socket leaves the watched set before the manager's reference goes.
                    c->watchRead = c->watchWrite = c->watchAccepted = false;
                    retired.push_back(c);
                    free(e);
                    p2p_List_Remove(m->connections, n);
                } else {
                    // In look mode a socket given back stays parked and is peeked at after the wait instead
                    // of watched in it: a reader that takes it again is then the only thread woken by its
                    // next datagram.
                    const bool udp = c->watchRead && c->protocol == LINUXCONN_UDP;
                    const bool peek = udp && looking && c->rxOwner.load() == LINUXCONN_RX_PARKED;
                    if (peek && c->fd >= 0) {
                        c->header.refCount++;
                        peeked.push_back(c);
                    }
                    const bool taken = udp && !peek && !watchUdp(c);
                    if (taken && c->fd >= 0) {
                        c->header.refCount++;
                        parked.push_back(c);
                    }
                    const bool read = c->watchRead && !taken && !peek;
                    short ev = (read ? POLLIN : 0) | (c->watchWrite ? POLLOUT : 0);
                    if (ev && c->fd >= 0) {
                        c->header.refCount++;
                        pfds.push_back(pollfd{c->fd, ev, 0});
                        watches.push_back(Watch{c, false});
                    }
                    if (c->watchAccepted && c->acceptedFd >= 0) {
                        c->header.refCount++;
                        pfds.push_back(pollfd{c->acceptedFd, POLLIN, 0});
                        watches.push_back(Watch{c, true});
                    }
                }
                n = next;
            }
            idle = m->idleCallback;
            idleArg = m->idleArg;
            drained = m->drainedCallback;
            drainedArg = m->drainedArg;
            burst = m->burstCallback;
            burstArg = m->burstArg;
        }
        for (LinuxConn *c : retired) {
            c->manager = nullptr;
            LinuxConn_release(c);
        }
        const int timeout = m->timeoutMs.load();
        int wait = timeout;
        if (looking) {
            wait = kParkedLookMs;
        } else if (!parked.empty()) {
            const auto since = std::chrono::steady_clock::now() - lastParkedCheck;
            wait = since >= parkedEvery
                       ? 0
                       : (int)std::chrono::ceil<std::chrono::milliseconds>(parkedEvery - since).count();
        }
        // The idle callback runs on quiet spells of the handler's own watching only: not while another
        // thread holds a socket (its receives end their own spells) or in look mode.
        const bool look = looking || !parked.empty();
        int n = poll(pfds.data(), pfds.size(), wait);
        std::unique_lock<std::recursive_mutex> dispatching(g_dispatchLock, std::defer_lock);
        if ((n == 0 && idle && !look) || n > 0 || !parked.empty()) dispatching.lock();
        if (n == 0 && idle && !look) idle(m, idleArg);
        peekGivenBack(m, peeked, peekFds, dispatching, burst, burstArg, drained, drainedArg);
        // A taken socket whose datagrams waited through two checks kParkedCheck apart has a taker that is
        // not getting to them (a thread starved on a loaded machine): the handler reads them itself. The
        // dispatch lock keeps them in order with whatever the taker reads.
        const auto checked = std::chrono::steady_clock::now();
        if (!parked.empty() && checked - lastParkedCheck >= parkedEvery) {
            lastParkedCheck = checked;
            bool quiet = true;
            for (LinuxConn *c : parked) {
                pollfd p{c->fd.load(), POLLIN, 0};
                const bool ready =
                    !c->destroyed.load() && poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLERR));
                const uint32_t reads = c->rxTakenReads.load();
                if (ready || reads - c->rxSeenTakenReads >= kParkedFlowReads) quiet = false;
                c->rxSeenTakenReads = reads;
                if (ready && c->rxSeenReady) {
                    if (burst) burst(m, 1, burstArg);
                    const bool quiet = receiveBurst(c);
                    if (burst) burst(m, 0, burstArg);
                    if (quiet && drained) drained(m, drainedArg);
                    c->rxSeenReady = false;
                } else {
                    c->rxSeenReady = ready;
                }
            }
            parkedEvery = quiet
                              ? std::min<std::chrono::milliseconds>(
                                    parkedEvery * 2,
                                    std::chrono::duration_cast<std::chrono::milliseconds>(kParkedCheckQuiet))
                              : std::chrono::duration_cast<std::chrono::milliseconds>(kParkedCheck);
        }
        if (n > 0) {
            if (pfds[0].revents & POLLIN) {
                uint64_t v;
                (void)!read(m->wakeFd, &v, sizeof v);
            }
            for (size_t i = 1; i < pfds.size() && !m->stop.load(); ++i) {
                short re = pfds[i].revents;
                LinuxConn *c = watches[i].conn;
                if (!re || c->destroyed.load()) continue;
                if (re & POLLNVAL) {
                    // The descriptor was closed under us: stop watching it rather than spin.
                    std::lock_guard<std::mutex> g(m->lock);
                    if (watches[i].accepted)
                        c->watchAccepted = false;
                    else
                        c->watchRead = c->watchWrite = false;
                    continue;
                }
                if (watches[i].accepted) {
                    if (receive(c, c->acceptedFd) == 0) {
                        std::lock_guard<std::mutex> g(m->lock);
                        c->watchAccepted = false;
                    }
                } else if ((pfds[i].events & POLLIN) && (re & (POLLIN | POLLHUP | POLLERR))) {
                    if (c->protocol == LINUXCONN_UDP) {
                        // Taken by another thread meanwhile: it reads this datagram.
                        int32_t free = 0;
                        if (!c->rxOwner.compare_exchange_strong(free, LINUXCONN_RX_HANDLER)) {
                            parkIfTaken(c);
                            continue;
                        }
                        // A burst is read in one pass, up to a bound that keeps other sockets served.
                        if (burst) burst(m, 1, burstArg);
                        const bool quiet = receiveBurst(c);
                        if (burst) burst(m, 0, burstArg);
                        c->rxOwner.store(0);
                        if (quiet && drained) drained(m, drainedArg);
                    } else if (c->role == LINUXCONN_SERVER) {
                        acceptPeer(m, c);
                    } else if (receive(c, c->fd) == 0) {
                        {
                            std::lock_guard<std::mutex> g(m->lock);
                            c->watchRead = false;
                        }
                        c->state = LINUXCONN_PEER_CLOSED;
                        callClose(c, LINUXCONN_CLOSE_PEER);
                    }
                } else if (pfds[i].events & POLLOUT) {
                    completeConnect(m, c);
                }
            }
        }
        // EINTR and other failures of the wait: go round again; only stop ends the thread.
        for (size_t i = 1; i < watches.size(); ++i) LinuxConn_release(watches[i].conn);
        for (LinuxConn *c : parked) LinuxConn_release(c);
        for (LinuxConn *c : peeked) LinuxConn_release(c);
    }
    return nullptr;
}

int setInt(int fd, int level, int name, int value) {
    return setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

// ---- manager

int LinuxConnMgr_getInstance(LinuxConnMgr **out) {
    if (!out) return TERROR_EINVAL;
    std::lock_guard<std::mutex> g(g_instanceLock);
    if (g_instance) {
        LinuxConnMgr_retain(g_instance);
        *out = g_instance;
        return 0;
    }
    auto *m = new (std::nothrow) LinuxConnMgr{};
    if (!m) return TERROR_ENOMEM;
    m->header.ops = &kMgrOps;
    m->header.destroy = LinuxConnMgr_free;
    m->connections = p2p_List_New();
    m->timeoutMs = 50;
    m->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!m->connections || m->wakeFd < 0) {
        int rc = m->connections ? p2p_ErrnoToTError(errno) : TERROR_ENOMEM;
        p2p_List_Free(m->connections);
        if (m->wakeFd >= 0) close(m->wakeFd);
        delete m;
        return rc;
    }
    int err = 0;
    m->thread = p2p_Thread_Create(&err, handlerThread, m, 0);
    if (err != 0) {
        p2p_List_Free(m->connections);
        close(m->wakeFd);
        delete m;
        return p2p_ErrnoToTError(EAGAIN);
    }
    m->header.refCount = 1;
    g_instance = m;
    *out = m;
    return 0;
}

int LinuxConnMgr_retain(LinuxConnMgr *m) {
    return m ? ++m->header.refCount : TERROR_EINVAL;
}

int LinuxConnMgr_release(LinuxConnMgr *m) {
    if (!m) return TERROR_EINVAL;
    std::unique_lock<std::mutex> g(g_instanceLock);
    int n = --m->header.refCount;
    if (n == 0) {
        if (g_instance == m) g_instance = nullptr;
        g.unlock();
        m->header.destroy(m);
    }
    return n;
}

void LinuxConnMgr_free(void *p) {
    auto *m = static_cast<LinuxConnMgr *>(p);
    m->stop = 1;
    wake(m);
    if (pthread_equal(m->thread, pthread_self()))
        pthread_detach(m->thread);
    else
        p2p_Thread_Join(m->thread);
    for (p2p_ListNode *n = p2p_List_Head(m->connections); n; n = n->next) {
        auto *e = static_cast<Entry *>(n->data);
        e->conn->manager = nullptr;
        LinuxConn_release(e->conn);
        free(e);
    }
    p2p_List_Free(m->connections);
    close(m->wakeFd);
    delete m;
}

int LinuxConnMgr_createConnection(LinuxConnMgr *m, int protocol, int role, int options, LinuxConn **out) {
    if (!m || !out) return TERROR_EINVAL;
    {
        std::lock_guard<std::mutex> g(m->lock);
        if (p2p_List_Count(m->connections) >= LINUXCONN_MAX_CONNECTIONS) return TERROR_TOO_MANY;
    }
    LinuxConn *c = nullptr;
    int rc = LinuxConn_new(protocol, role, options, &c);
    if (rc != 0) return rc;
    auto *e = static_cast<Entry *>(calloc(1, sizeof(Entry)));
    if (!e) {
        LinuxConn_release(c);
        return TERROR_ENOMEM;
    }
    LinuxConn_retain(c);
    e->state = 1;
    e->conn = c;
    {
        std::lock_guard<std::mutex> g(m->lock);
        if (p2p_List_Count(m->connections) >= LINUXCONN_MAX_CONNECTIONS ||
            p2p_List_PushBack(m->connections, e) != 0) {
            free(e);
            c->header.refCount -= 2;
            LinuxConn_free(c);
            return TERROR_TOO_MANY;
        }
        c->manager = m;
    }
    *out = c;
    return 0;
}

int LinuxConnMgr_destroyConnection(LinuxConnMgr *m, LinuxConn *c) {
    if (!m || !c) return TERROR_EINVAL;
    {
        std::lock_guard<std::mutex> g(m->lock);
        Entry *found = nullptr;
        for (p2p_ListNode *n = p2p_List_Head(m->connections); n; n = n->next) {
            auto *e = static_cast<Entry *>(n->data);
            if (e->conn == c && e->state == 1) {
                found = e;
                break;
            }
        }
        if (!found) return TERROR_EINVAL;
        found->state = 2;
        c->destroyed = true;
        // The manager's reference stays until the handler has retired the socket; a caller that holds none
        // has already given it up, so nothing more is released.
        int expected = c->header.refCount.load();
        bool released = false;
        while (expected > 1 &&
               !(released = c->header.refCount.compare_exchange_weak(expected, expected - 1))) {
        }
        wake(m);
        if (!released) return TERROR_BAD_STATE;
    }
    return 0;
}

int LinuxConnMgr_setTimeout(LinuxConnMgr *m, int ms) {
    if (!m || ms < 0) return TERROR_EINVAL;
    m->timeoutMs = ms;
    return 0;
}

int LinuxConnMgr_setTimeoutCallback(LinuxConnMgr *m, LinuxConnMgr_IdleFn fn, void *arg) {
    if (!m) return TERROR_EINVAL;
    std::lock_guard<std::mutex> g(m->lock);
    m->idleCallback = fn;
    m->idleArg = arg;
    return 0;
}

int LinuxConnMgr_setBurstCallback(LinuxConnMgr *m, LinuxConnMgr_BurstFn fn, void *arg) {
    if (!m) return TERROR_EINVAL;
    std::lock_guard<std::mutex> g(m->lock);
    m->burstCallback = fn;
    m->burstArg = arg;
    return 0;
}

int LinuxConnMgr_setDrainedCallback(LinuxConnMgr *m, LinuxConnMgr_IdleFn fn, void *arg) {
    if (!m) return TERROR_EINVAL;
    std::lock_guard<std::mutex> g(m->lock);
    m->drainedCallback = fn;
    m->drainedArg = arg;
    return 0;
}

// ---- connection

int LinuxConn_new(int protocol, int role, int options, LinuxConn **out) {
    if (!out) return TERROR_EINVAL;
    auto *c = new (std::nothrow) LinuxConn{};
    if (!c) return TERROR_ENOMEM;
    c->buffer = static_cast<uint8_t *>(calloc(1, LINUXCONN_BUFFER));
    if (!c->buffer) {
        delete c;
        return TERROR_ENOMEM;
    }
    c->header.ops = &kConnOps;
    c->header.destroy = LinuxConn_free;
    c->header.refCount = 1;
    c->fd = -1;
    c->acceptedFd = -1;
    c->protocol = protocol;
    c->role = role;
    c->options = options;
    c->state = LINUXCONN_CREATED;
    c->rxOwner = 0;
    c->recvSize = LINUXCONN_BUFFER;
    *out = c;
    return 0;
}

void LinuxConn_free(void *p) {
    auto *c = static_cast<LinuxConn *>(p);
    if (c->fd >= 0) close(c->fd);
    if (c->acceptedFd >= 0) close(c->acceptedFd);
    free(c->buffer);
    delete c;
}

int LinuxConn_retain(LinuxConn *c) {
    return c ? ++c->header.refCount : TERROR_EINVAL;
}

int LinuxConn_release(LinuxConn *c) {
    if (!c) return TERROR_EINVAL;
    int n = --c->header.refCount;
    if (n == 0) c->header.destroy(c);
    return n;
}

int LinuxConn_open(LinuxConn *c, const char *host, uint16_t *portNet, int, LinuxConn_ConnectedFn onConnected,
                   void *connectedArg, LinuxConn_ErrorFn onError, void *errorArg) {
    if (!c || !portNet) return TERROR_EINVAL;
    {
        std::lock_guard<std::mutex> g(c->cbLock);
        c->connectedCallback = onConnected;
        c->connectedArg = connectedArg;
        c->errorCallback = onError;
        c->errorArg = errorArg;
    }
    if (c->role == LINUXCONN_CLIENT && *portNet == 0) return TERROR_EINVAL;
    if (c->fd >= 0) return TERROR_BAD_STATE;
    const bool udp = c->protocol == LINUXCONN_UDP;
    sockaddr_storage addr{};
    if (p2p_Net_ResolveSockaddr(host, udp ? 1 : 0, *portNet, (sockaddr *)&addr) != 0) {
        callError(c, LINUXCONN_ERR_UNRESOLVED);
        return TERROR_ADDR_UNRESOLVED;
    }
    c->address = addr;
    int fd = socket(addr.ss_family, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC,
                    udp ? IPPROTO_UDP : IPPROTO_TCP);
    if (fd < 0) return TERROR_ENOMEM;
    auto fail = [&](int e) {
        close(fd);
        return p2p_ErrnoToTError(e);
    };
    // Address reuse on a TCP listener only, which must take its port again at once after a restart while the
    // last run's connections wait out TIME_WAIT. A UDP socket (the main socket, on a port the kernel picks)
    // or a TCP client never shares its port: with reuse on both, another program's socket bound to port 0
    // could be handed this one's port and take its datagrams.
    if (!udp && c->role == LINUXCONN_SERVER && !(c->options & LINUXCONN_OPT_NO_REUSEADDR) &&
        setInt(fd, SOL_SOCKET, SO_REUSEADDR, 1) != 0)
        return fail(errno);
    if (udp) {
        if (setInt(fd, SOL_SOCKET, SO_BROADCAST, 1) != 0) return fail(errno);
        if (addr.ss_family == AF_INET6) {
            // Multicast settings may fail harmlessly (no link-local interface).
            int scope = p2p_Net_IPv6_GetScopeId();
            setInt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, scope);
            setInt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 1);
            ipv6_mreq mreq{};
            inet_pton(AF_INET6, "ff02::1", &mreq.ipv6mr_multiaddr);
            mreq.ipv6mr_interface = scope < 0 ? 0 : (unsigned)scope;
            setsockopt(fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &mreq, sizeof mreq);
        }
        if (setInt(fd, SOL_SOCKET, SO_RCVBUF, 1024000) != 0 ||
            setInt(fd, SOL_SOCKET, SO_SNDBUF, 1024000) != 0)
            return fail(errno);
        // Runs of datagrams may arrive as one read; a kernel or socket that refuses it reads them one by one.
        c->gro = !(c->options & LINUXCONN_OPT_NO_GRO) && setInt(fd, SOL_UDP, UDP_GRO, 1) == 0;
    }
    LinuxConnMgr *m = c->manager;
    auto watch = [&](bool read, bool write) {
        if (!m) return;
        std::lock_guard<std::mutex> g(m->lock);
        c->fd = fd;
        c->watchRead = read;
        c->watchWrite = write;
        if (fd > m->maxFd) m->maxFd = fd;
    };
    socklen_t alen = addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (c->role == LINUXCONN_SERVER) {
        if (!host && addr.ss_family == AF_INET6 && setInt(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0) != 0)
            return fail(errno);
        if (!udp) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (bind(fd, (sockaddr *)&addr, alen) != 0) {
            int e = errno;
            close(fd);
            callError(c, errnoReason(e));
            return p2p_ErrnoToTError(e);
        }
        if (!udp && listen(fd, 64) != 0) return fail(errno);
        if (*portNet == 0) {
            sockaddr_storage bound{};
            socklen_t bl = sizeof bound;
            if (getsockname(fd, (sockaddr *)&bound, &bl) != 0) {
                int e = errno;
                close(fd);
                callError(c, errnoReason(e));
                return p2p_ErrnoToTError(e);
            }
            *portNet = bound.ss_family == AF_INET6 ? ((sockaddr_in6 *)&bound)->sin6_port
                                                   : ((sockaddr_in *)&bound)->sin_port;
        }
        c->state = udp ? LINUXCONN_READY : LINUXCONN_LISTENING;
        watch(true, false);
        if (!m) c->fd = fd;
    } else if (udp) {
        c->state = LINUXCONN_READY;
        watch(true, false);
        if (!m) c->fd = fd;
    } else {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        c->peerAddress = addr;
        c->state = LINUXCONN_CONNECTING;
        if (connect(fd, (sockaddr *)&addr, alen) != 0 && errno != EINPROGRESS) {
            int e = errno;
            close(fd);
            c->state = LINUXCONN_FAILED;
            callError(c, errnoReason(e));
            return p2p_ErrnoToTError(e);
        }
        // Completed at once or in progress: the handler thread completes it. The socket is watched only once
        // the connect is under way (an unconnected socket already polls writable).
        watch(false, true);
        if (!m) c->fd = fd;
        if (m) wake(m);
    }
    // Only a UDP socket is ready here; a TCP connect is completed (and reported) by the handler thread alone.
    if (udp) callConnected(c);
    return 0;
}

namespace {

int waitWritable(int fd, int ms) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

bool mapToFamily(sockaddr_storage *a, int family) {
    if (a->ss_family == family) return true;
    if (family == AF_INET6 && a->ss_family == AF_INET) {
        sockaddr_in v4 = *(sockaddr_in *)a;
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = v4.sin_port;
        v6.sin6_addr.s6_addr[10] = v6.sin6_addr.s6_addr[11] = 0xff;
        memcpy(v6.sin6_addr.s6_addr + 12, &v4.sin_addr, 4);
        memcpy(a, &v6, sizeof v6);
        return true;
    }
    return false;
}

}  // namespace

int LinuxConn_send(LinuxConn *c, const void *data, int *length) {
    if (!c || !data || !length || *length < 0) return TERROR_EINVAL;
    if (c->state != LINUXCONN_READY) return TERROR_EINVAL;
    std::lock_guard<std::mutex> g(c->sendLock);
    ssize_t r;
    if (c->protocol == LINUXCONN_UDP) {
        r = sendto(c->fd, data, (size_t)*length, MSG_NOSIGNAL, (sockaddr *)&c->address, addrLen(c->address));
    } else {
        int fd = c->role == LINUXCONN_SERVER ? c->acceptedFd.load() : c->fd.load();
        int w = waitWritable(fd, LINUXCONN_SEND_WAIT_MS);
        if (w < 0) return p2p_ErrnoToTError(errno);
        if (w == 0) return TERROR_ETIMEDOUT;  // a bounded wait: the peer stopped reading
        r = send(fd, data, (size_t)*length, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (r < 0) return p2p_ErrnoToTError(errno);
    *length = (int)r;
    return 0;
}

int LinuxConn_sendTo(LinuxConn *c, const char *host, uint16_t portNet, const void *data, int *length) {
    if (!c || !data || !length || *length < 0) return TERROR_EINVAL;
    if (c->state != LINUXCONN_READY) return TERROR_EINVAL;
    if (c->protocol == LINUXCONN_UDP && host) {
        sockaddr_storage to{};
        if (p2p_Net_ResolveSockaddr(host, 1, portNet, (sockaddr *)&to) != 0) return TERROR_ADDR_UNRESOLVED;
        return LinuxConn_sendToAddr(c, &to, data, length);
    }
    std::lock_guard<std::mutex> g(c->sendLock);
    ssize_t r;
    if (c->protocol == LINUXCONN_UDP) {
        r = send(c->fd, data, (size_t)*length, MSG_NOSIGNAL);
    } else {
        int fd = c->role == LINUXCONN_SERVER ? c->acceptedFd.load() : c->fd.load();
        int w = waitWritable(fd, 0);
        if (w < 0) return p2p_ErrnoToTError(errno);
        if (w == 0) {
            *length = 0;
            return 0;
        }
        r = send(fd, data, (size_t)*length, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (r < 0) return p2p_ErrnoToTError(errno);
    *length = (int)r;
    return 0;
}

int LinuxConn_sendToAddr(LinuxConn *c, const struct sockaddr_storage *dest, const void *data, int *length) {
    if (!c || !dest || !data || !length || *length < 0) return TERROR_EINVAL;
    if (c->state != LINUXCONN_READY || c->protocol != LINUXCONN_UDP) return TERROR_EINVAL;
    sockaddr_storage to = *dest;
    // An IPv4 destination on the dual-stack socket travels as an IPv4-mapped address.
    if (!mapToFamily(&to, c->address.ss_family)) return TERROR_ADDR_UNRESOLVED;
    std::lock_guard<std::mutex> g(c->sendLock);
    const ssize_t r = sendto(c->fd, data, (size_t)*length, MSG_NOSIGNAL, (sockaddr *)&to, addrLen(to));
    if (r < 0) return p2p_ErrnoToTError(errno);
    *length = (int)r;
    return 0;
}

int LinuxConn_sendBatchTo(LinuxConn *c, const struct sockaddr_storage *const *to, const uint8_t *const *data,
                          const int *lengths, int n) {
    if (!c || !to || !data || !lengths || n < 0) return TERROR_EINVAL;
    if (c->state != LINUXCONN_READY || c->protocol != LINUXCONN_UDP) return TERROR_EINVAL;
    // Messages per system call; datagrams per segmented message and its bytes (the kernel's bounds).
    constexpr int kBatch = 64, kSegments = 64, kSegmentedBytes = 65000;
    struct Message {
        sockaddr_storage dest;
        int first, count;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))];
    };
    Message m[kBatch];
    iovec iov[kBatch * kSegments];
    mmsghdr msgs[kBatch];
    int done = 0;
    std::lock_guard<std::mutex> g(c->sendLock);
    while (done < n) {
        // Messages from `done` on: each a run of datagrams of one size to one destination, or one datagram.
        int k = 0, at = done, iovUsed = 0;
        while (k < kBatch && at < n) {
            if (!to[at] || !data[at] || lengths[at] < 0) {
                if (k == 0) return done ? done : TERROR_EINVAL;
                break;
            }
            Message &msg = m[k];
            msg.dest = *to[at];
            if (!mapToFamily(&msg.dest, c->address.ss_family)) {
                if (k == 0) return done ? done : TERROR_ADDR_UNRESOLVED;
                break;
            }
            msg.first = at;
            msg.count = 1;
            const int size = lengths[at];
            iov[iovUsed] = iovec{const_cast<uint8_t *>(data[at]), (size_t)size};
            int bytes = size;
            if (!c->noSegmentOffload && size > 0) {
                while (at + msg.count < n && msg.count < kSegments) {
                    const int next = at + msg.count;
                    if (!to[next] || !data[next] || lengths[next] <= 0 || lengths[next] > size ||
                        bytes + lengths[next] > kSegmentedBytes ||
                        memcmp(to[next], to[at], sizeof *to[at]) != 0)
                        break;
                    iov[iovUsed + msg.count] =
                        iovec{const_cast<uint8_t *>(data[next]), (size_t)lengths[next]};
                    bytes += lengths[next];
                    ++msg.count;
                    if (lengths[next] < size) break;  // a shorter one ends the run
                }
            }
            msgs[k] = mmsghdr{};
            msghdr &h = msgs[k].msg_hdr;
            h.msg_name = &msg.dest;
            h.msg_namelen = addrLen(msg.dest);
            h.msg_iov = &iov[iovUsed];
            h.msg_iovlen = (size_t)msg.count;
            if (msg.count > 1) {
                h.msg_control = msg.control;
                h.msg_controllen = sizeof msg.control;
                cmsghdr *cm = CMSG_FIRSTHDR(&h);
                cm->cmsg_level = SOL_UDP;
                cm->cmsg_type = UDP_SEGMENT;
                cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
                const uint16_t segment = (uint16_t)size;
                memcpy(CMSG_DATA(cm), &segment, sizeof segment);
            }
            iovUsed += msg.count;
            at += msg.count;
            ++k;
        }
        const int r = sendmmsg(c->fd, msgs, (unsigned)k, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            // A socket (or its route) that cannot segment: the datagrams go one by one, this run included.
            if (m[0].count > 1 &&
                (errno == EIO || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOPROTOOPT)) {
                c->noSegmentOffload = true;
                continue;
            }
            return done ? done : p2p_ErrnoToTError(errno);
        }
        for (int i = 0; i < r; ++i) done += m[i].count;
        if (r < k) {
            // The kernel stopped early (a full buffer or a refused datagram). A single datagram is lost and
            // the rest go on; a segmented run is tried again, first in the next call.
            if (m[r].count == 1) ++done;
        }
    }
    return done;
}

int LinuxConn_takeReceive(LinuxConn *c) {
    if (!c || c->protocol != LINUXCONN_UDP || c->fd.load() < 0 || c->destroyed.load()) return 0;
    int32_t s = c->rxOwner.load();
    while (s == 0 || s == LINUXCONN_RX_PARKED)
        if (c->rxOwner.compare_exchange_weak(s, s | LINUXCONN_RX_TAKEN)) return 1;
    return 0;
}

void LinuxConn_giveBackReceive(LinuxConn *c) {
    if (!c) return;
    // Only what a thread took is given back (the handler's own hold is never ended here). A parked socket
    // stays parked until the handler, woken here or at its next look, watches it again.
    int32_t s = c->rxOwner.load();
    while ((s & LINUXCONN_RX_TAKEN) && !c->rxOwner.compare_exchange_weak(s, s & LINUXCONN_RX_PARKED)) {
    }
    if (!(s & LINUXCONN_RX_TAKEN) || !(s & LINUXCONN_RX_PARKED)) return;  // still watched
    std::lock_guard<std::mutex> g(g_instanceLock);
    if (!g_instance) return;
    g_instance->rxGiveBacks.fetch_add(1);
    if (g_instance->rxLooking.load() == 0) wake(g_instance);
}

int LinuxConn_waitTaken(LinuxConn *const *cs, int n, int wakeFd, int ms, uint32_t *ready) {
    if (!cs || n <= 0 || n > 8 || !ready) return TERROR_EINVAL;
    *ready = 0;
    pollfd p[9];
    for (int i = 0; i < n; ++i) {
        if (!cs[i] || cs[i]->destroyed.load()) return TERROR_BAD_STATE;
        p[i] = pollfd{cs[i]->fd.load(), POLLIN, 0};
    }
    p[n] = pollfd{wakeFd, POLLIN, 0};
    const int got = poll(p, (nfds_t)(wakeFd >= 0 ? n + 1 : n), ms);
    if (got <= 0) return 0;
    if (wakeFd >= 0 && (p[n].revents & POLLIN)) {
        uint64_t v;
        (void)!read(wakeFd, &v, sizeof v);
    }
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (cs[i]->destroyed.load()) return TERROR_BAD_STATE;
        if (p[i].revents & (POLLIN | POLLERR)) {
            *ready |= 1u << i;
            ++count;
        }
    }
    return count;
}

bool LinuxConn_receiveTaken(LinuxConn *c) {
    if (!c || c->destroyed.load()) return true;
    std::lock_guard<std::recursive_mutex> g(g_dispatchLock);
    c->rxTakenReads.fetch_add(1, std::memory_order_relaxed);
    return receiveBurst(c);
}

int LinuxConn_setRecvCallback(LinuxConn *c, LinuxConn_RecvFn fn, void *arg) {
    if (!c) return TERROR_EINVAL;
    std::lock_guard<std::mutex> g(c->cbLock);
    c->recvCallback = fn;
    c->recvArg = arg;
    return 0;
}

int LinuxConn_setRecvBatchCallback(LinuxConn *c, LinuxConn_RecvBatchFn fn, void *arg) {
    if (!c) return TERROR_EINVAL;
    std::lock_guard<std::mutex> g(c->cbLock);
    c->recvBatchCallback = fn;
    c->recvBatchArg = arg;
    return 0;
}

int LinuxConn_setCloseCallback(LinuxConn *c, LinuxConn_CloseFn fn, void *arg) {
    if (!c) return TERROR_EINVAL;
    std::lock_guard<std::mutex> g(c->cbLock);
    c->closeCallback = fn;
    c->closeArg = arg;
    return 0;
}

int LinuxConn_getState(LinuxConn *c, int *state) {
    if (!c || !state) return TERROR_EINVAL;
    *state = c->state;
    return 0;
}

int LinuxConn_getLocalAddr(LinuxConn *c, char *text, size_t size, uint16_t *portNet) {
    if (!c || !text || size == 0) return TERROR_EINVAL;
    sockaddr_storage local{};
    if (c->protocol == LINUXCONN_UDP) {
        // The address the system would use outward: connect a throw-away socket (nothing is sent).
        int s = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) return p2p_ErrnoToTError(errno);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(53);
        char mapped[64];
        snprintf(mapped, sizeof mapped, "::ffff:%s", QV_P2P_ROUTE_PROBE_HOST);
        inet_pton(AF_INET6, mapped, &to.sin6_addr);
        socklen_t ll = sizeof local;
        if (connect(s, (sockaddr *)&to, sizeof to) != 0 || getsockname(s, (sockaddr *)&local, &ll) != 0) {
            int e = errno;
            close(s);
            return p2p_ErrnoToTError(e);
        }
        close(s);
        // The port is the connection's own, not the throw-away socket's.
        sockaddr_storage own{};
        socklen_t ol = sizeof own;
        if (c->fd >= 0 && getsockname(c->fd, (sockaddr *)&own, &ol) == 0) {
            uint16_t p = own.ss_family == AF_INET6 ? ((sockaddr_in6 *)&own)->sin6_port
                                                   : ((sockaddr_in *)&own)->sin_port;
            if (local.ss_family == AF_INET6) ((sockaddr_in6 *)&local)->sin6_port = p;
        }
        c->localAddress = local;
    } else {
        local = c->localAddress;
    }
    uint16_t port = 0;
    p2p_Net_SockaddrToHost((sockaddr *)&local, addrLen(local), text, size, &port);
    if (portNet) *portNet = htons(port);
    return 0;
}

int LinuxConn_setTTL(LinuxConn *c, int value) {
    if (!c || c->fd < 0) return TERROR_EINVAL;
    int v = value & 0xff;
    if (setsockopt(c->fd, IPPROTO_IP, IP_TTL, &v, sizeof v) != 0) return p2p_ErrnoToTError(errno);
    return 0;
}

int LinuxConn_setRecvSize(LinuxConn *c, int direction, int *size) {
    if (!c || !size || direction != 0 || *size > LINUXCONN_BUFFER || *size <= 0) return TERROR_EINVAL;
    c->recvSize = *size;
    return 0;
}

int LinuxConn_getRecvSize(LinuxConn *c, int direction, int *size) {
    if (!c || !size || direction != 0) return TERROR_EINVAL;
    *size = c->recvSize;
    return 0;
}

int LinuxConn_keepPartial(LinuxConn *c) {
    if (!c) return TERROR_EINVAL;
    if (c->buffered >= LINUXCONN_BUFFER) {
        c->keepPartial = 0;
        return TERROR_ENOBUFS;
    }
    c->keepPartial = 1;
    return 0;
}
