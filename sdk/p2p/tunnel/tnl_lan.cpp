// Direct-LAN port mappings: the LAN check after the handshake, and for a session that passed it, mappings
// whose connections go straight to the device's LAN address (tnl_map_accept) with one thread copying the
// bytes of every pair (tnl_tcp_proxy).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "p2p/platform/p2p_platform.h"
#include "p2p/stream/rsc_api.h"
#include "p2p/tunnel/tnl_core.h"
#include "p2p/tunnel/tnl_wire.h"

namespace {

constexpr int kProxyRead = 256 * 1024;
// 16 reads of 256 KiB allow 4 MiB per direction of a pair in one pass. tcpProxyLoop holds
// connLock_ all that time, so larger values make other threads wait longer.
constexpr int kProxyRounds = 16;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Errors that mean "try again later", with ENOBUFS counted as a full socket. Any other error makes
// the proxy close the pair.
bool wouldBlock(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ENOBUFS;
}

}  // namespace

// Adds one to an eventfd counter. Several wake-ups before the loop reads it merge into one, which
// is enough because the loops look at the whole state again after each.
void TunnelLib::wake(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    if (write(fd, &one, sizeof one) < 0) {
        // Already signalled: the counter is only read to clear it.
    }
}

// ---- the LAN check

int TunnelLib::lanCheck(int ch, const PSLSessionInfoShort &info) {
    // Checks in two stages that the peer on the stream is also reachable at its LAN address: a
    // number is exchanged over the stream, then its next steps over a TCP connection to the port
    // the device named. Returns 0 only if both match. It takes the reply off the channel itself,
    // so nothing else may read from ch meanwhile.
    in_addr ip{};
    if (inet_pton(AF_INET, info.remoteIP, &ip) != 1) return TNL_ERR_SOCKET;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return TNL_ERR_SOCKET;
    // Closes the probe socket on every return below; mappings open their own connections later.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    std::mt19937 rng((uint32_t)time(nullptr) ^ (uint32_t)(uintptr_t)&ip);
    // Keeps the number within 31 bits and at 40 or more: a draw of 7 becomes 47, while 40 stays as
    // it is.
    uint32_t n = rng() & 0x7fffffff;
    if (n < 40) n += 40;
    uint8_t p[TNL_LAN_PAYLOAD] = {};
    // Bytes 4 to 7 stay zero, so the two 16-bit fields are equal, as onLanTest demands before it
    // answers.
    tnl_Put32(p, n);
    if (writeMsg(ch, tnl_Message(TNL_LAN_TEST, 0, p, sizeof p)) < 0) return RSC_ERR_CLOSED;
    uint8_t reply[TNL_HEADER + TNL_LAN_PAYLOAD];
    int got = 0, empty = 0;
    while (got < (int)sizeof reply) {
        const int r = RSC_Read(ch, reply + got, (int)sizeof reply - got, 100);
        if (r == RSC_ERR_TIMEOUT || r == 0) {
            // Counts empty reads over the whole reply and is not reset by data. With each read
            // waiting its full 100 ms plus the 10 ms sleep, it gives up after about 11 seconds.
            if (++empty >= 100) return RSC_ERR_TIMEOUT;
            sleepMs(10);
            continue;
        }
        if (r < 0) return r;
        got += r;
    }
    const TunnelMessageHeader h = tnl_Header_Read(reply);
    // The number must be exactly one step on from the one sent. A device without a free ticket
    // sends 0 here, which normally fails this comparison.
    if (h.type != TNL_LAN_TEST_REPLY || h.length != TNL_LAN_PAYLOAD ||
        tnl_Get32(reply + TNL_HEADER) != tnl_LanStep(n))
        return TNL_ERR_UID;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = ip;
    a.sin_port = htons(tnl_Get16(reply + TNL_HEADER + 6));
    // On a non-blocking socket EINPROGRESS is the usual answer; the loop below waits for the
    // outcome.
    if (::connect(fd, (sockaddr *)&a, sizeof a) != 0 && errno != EINPROGRESS) return TNL_ERR_LAN_TCP;
    // The device's ticket expects the second step. Once that is sent, v moves on to the third, the
    // answer the device must give.
    uint32_t v = tnl_LanStep(tnl_LanStep(n));
    bool sent = false;
    // Passes count polls of 1 ms that found nothing, so a silent peer is given about a second over
    // both phases together.
    for (int passes = 0; passes < 1000;) {
        // A connecting socket becomes writable when the connect has ended, so POLLOUT is awaited
        // first and POLLIN after the value is sent.
        pollfd pf{fd, (short)(sent ? POLLIN : POLLOUT), 0};
        if (poll(&pf, 1, 1) <= 0) {
            ++passes;
            continue;
        }
        if (!sent) {
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return TNL_ERR_LAN_TCP;
            uint8_t w[4];
            tnl_Put32(w, v);
            const ssize_t s = send(fd, w, sizeof w, MSG_NOSIGNAL);
            if (s < 0) return TNL_ERR_LAN_TCP;
            if (s == 0) {
                ++passes;
                continue;
            }
            if (s != 4) return TNL_ERR_LAN_TCP;
            v = tnl_LanStep(v);
            sent = true;
            continue;
        }
        uint8_t r[4];
        const ssize_t k = recv(fd, r, sizeof r, MSG_WAITALL);
        if (k < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (k < 0) return TNL_ERR_LAN_TCP;
        // The device closes without an answer when it finds no ticket. The socket then polls ready
        // at once each time, so the remaining passes run out quickly.
        if (k == 0) {
            ++passes;
            continue;
        }
        return k == 4 && tnl_Get32(r) == v ? 0 : TNL_ERR_LAN_TCP;
    }
    return TNL_ERR_LAN_TCP;
}

// ---- direct-LAN mappings

int TunnelLib::lanPortMapping(int sid, int localPort, int remotePort) {
    TunnelSessionRec &rec = sessions_[sid];
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int j = -1;
    {
        std::lock_guard<std::recursive_mutex> l(connLock_);
        int count = 0;
        for (const LanMapping &m : lanMappings_)
            if (m.inUse && m.session == sid) ++count;
        if (count < TNL_MAPPINGS && liveMappings_ < TNL_MAPPINGS) {
            for (int i = 0; i < TNL_MAPPINGS; ++i) {
                if (!lanMappings_[i].inUse) {
                    j = i;
                    // The claim keeps other callers off the entry while the lock is free.
                    // mapAcceptLoop and stopLanMapping skip entries whose listenSocket is
                    // negative, and the socket is filled in only after bind and listen have
                    // succeeded.
                    lanMappings_[i].inUse = 1;  // claimed
                    break;
                }
            }
        }
    }
    // Undoes whatever was done so far, for any mix of missing socket and missing entry.
    // liveMappings_ needs no correction, as it is raised only on publishing.
    auto fail = [&](int code) {
        if (fd >= 0) close(fd);
        if (j >= 0) {
            std::lock_guard<std::recursive_mutex> l(connLock_);
            lanMappings_[j] = LanMapping{};
        }
        return code;
    };
    if (j < 0) return fail(TNL_ERR_NO_MAPPING);
    if (fd < 0) return fail(TNL_ERR_SOCKET);
    const int one = 1;
    // Lets the port be bound again while connections of an earlier mapping are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Loopback only: the mapped port hands the device's services to whoever connects, and only this
    // machine's programs may.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)localPort);
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 128) != 0) return fail(TNL_ERR_BIND);
    {
        std::lock_guard<std::recursive_mutex> l(connLock_);
        LanMapping &m = lanMappings_[j];
        m.session = sid;
        m.listenSocket = fd;
        // The address is kept in network order and the port in host order; mapAcceptLoop applies
        // htons to the port only.
        m.deviceIPv4 = rec.deviceIPv4;
        m.devicePort = (uint16_t)remotePort;
        ++liveMappings_;
    }
    // mapAcceptLoop sleeps without a time limit on the sockets it knew before, so it would not
    // look at the new listener without this.
    wake(mapAcceptWake_);
    return TNL_LAN_MAPPING_BASE + j;
}

// Does nothing for a free entry or one that is only claimed. connLock_ is recursive, which this
// relies on: closeLanOfSession calls it with the lock held, and proxyClose takes the lock once
// more.
void TunnelLib::stopLanMapping(int j) {
    std::lock_guard<std::recursive_mutex> l(connLock_);
    LanMapping &m = lanMappings_[j];
    if (!m.inUse || m.listenSocket < 0) return;
    // Shut down first: tnl_map_accept may be polling it, which keeps a closed socket listening.
    shutdown(m.listenSocket, SHUT_RDWR);
    close(m.listenSocket);
    wake(mapAcceptWake_);
    // Closes the connections that came through this mapping. It needs m.session, so it has to run
    // before the entry is reset.
    if (m.session >= 0 && validSid(m.session))
        for (TunnelSlot &slot : sessions_[m.session].slots)
            if (slot.lanMapping == j) proxyClose(slot);
    if (liveMappings_ > 0) --liveMappings_;
    m = LanMapping{};
}

// Mappings go first, so no listener is left to bring new connections in while the slots are
// emptied.
void TunnelLib::closeLanOfSession(int sid) {
    std::lock_guard<std::recursive_mutex> l(connLock_);
    for (int j = 0; j < TNL_MAPPINGS; ++j)
        if (lanMappings_[j].inUse && lanMappings_[j].session == sid) stopLanMapping(j);
    // stopLanMapping has emptied the slots of its own mappings; this takes any slot that still
    // holds a socket or is marked active.
    for (TunnelSlot &slot : sessions_[sid].slots)
        if (slot.proxyActive || slot.localSocket >= 0 || slot.deviceSocket >= 0) proxyClose(slot);
}

// Closes both sockets and frees the slot at once; bytes still waiting in its two buffers are
// discarded. tcpProxyLoop moves data under the same lock, so a pair cannot vanish in the middle of
// its turn.
void TunnelLib::proxyClose(TunnelSlot &slot) {
    std::lock_guard<std::recursive_mutex> l(connLock_);
    if (slot.localSocket >= 0) close(slot.localSocket);
    if (slot.deviceSocket >= 0) close(slot.deviceSocket);
    slot = TunnelSlot{};  // direct-LAN slots do not age
}

// Accepts local connections on all mappings and dials the device for each. A finished connect puts
// both sockets into a session slot and wakes tcpProxyLoop, which moves the bytes from then on.
void TunnelLib::mapAcceptLoop() {
    p2p_Thread_SetName("tnl_map_accept");
    // A connect to the device still under way. Until it completes, the two sockets are held here
    // and not in the slot, which is merely reserved.
    struct Pending {
        int session, deviceSocket, localSocket, slot;
    };
    std::vector<Pending> pending;
    std::vector<pollfd> fds;
    // Pending indices are stored as negative numbers so as not to collide with mapping indices:
    // pending 0 is -1 and pending 2 is -3, decoded as -1 - (-3) = 2.
    std::vector<int> which;  // lan mapping index, or -1 - pending index
    while (agentRunning_) {
        fds.assign(1, pollfd{mapAcceptWake_, POLLIN, 0});
        which.assign(1, 0);
        {
            std::lock_guard<std::recursive_mutex> l(connLock_);
            for (int j = 0; j < TNL_MAPPINGS; ++j) {
                if (!lanMappings_[j].inUse || lanMappings_[j].listenSocket < 0) continue;
                fds.push_back({lanMappings_[j].listenSocket, POLLIN, 0});
                which.push_back(j);
            }
        }
        for (size_t k = 0; k < pending.size(); ++k) {
            fds.push_back({pending[k].deviceSocket, POLLOUT, 0});
            which.push_back(-1 - (int)k);
        }
        // Every change to what is watched here (a mapping added or stopped, the stop) comes with a wake-up.
        const int r = poll(fds.data(), fds.size(), -1);
        if (r <= 0) continue;
        // Reading resets the counter; left alone, it would make every later poll return
        // immediately.
        if (fds[0].revents) {
            uint64_t v;
            if (read(mapAcceptWake_, &v, sizeof v) < 0) {
                // Nothing to clear.
            }
        }
        std::vector<size_t> done;
        for (size_t k = 1; k < fds.size(); ++k) {
            if (!fds[k].revents) continue;
            if (which[k] < 0) {
                // A connect to the device completed (or failed: the proxy's first read or write finds out).
                const Pending p = pending[(size_t)(-1 - which[k])];
                // Only noted here and erased after the loop, because which still holds positions
                // in pending that an erase would shift.
                done.push_back((size_t)(-1 - which[k]));
                std::lock_guard<std::recursive_mutex> l(connLock_);
                TunnelSlot &slot = sessions_[p.session].slots[p.slot];
                slot.localSocket = p.localSocket;
                slot.deviceSocket = p.deviceSocket;
                slot.proxyActive = 1;
                wake(proxyWake_);
                continue;
            }
            const int j = which[k];
            const int local = accept4(fds[k].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (local < 0) continue;
            int sid, slotIdx = -1;
            sockaddr_in dev{};
            {
                std::lock_guard<std::recursive_mutex> l(connLock_);
                const LanMapping &m = lanMappings_[j];
                sid = m.session;
                // The poll set was built earlier and the lock released since, so the mapping may
                // have been stopped or its session ended; both are checked again.
                if (m.inUse && validSid(sid) && sessions_[sid].inUse) {
                    for (int i = 0; i < TNL_SLOTS; ++i) {
                        TunnelSlot &slot = sessions_[sid].slots[i];
                        if (slot.state == 0 && !slot.proxyActive && slot.localSocket < 0) {
                            slot = TunnelSlot{};
                            // Reserves the slot while the connect runs without the lock.
                            // proxyActive stays unset, so tcpProxyLoop leaves it alone until both
                            // sockets are in place.
                            slot.state = 1;
                            slot.index = (uint8_t)i;
                            slot.lanMapping = j;
                            slotIdx = i;
                            break;
                        }
                    }
                }
                dev.sin_family = AF_INET;
                dev.sin_addr.s_addr = m.deviceIPv4;
                dev.sin_port = htons(m.devicePort);
            }
            // With no free slot the local program sees its connection accepted and then closed.
            if (slotIdx < 0) {
                close(local);
                continue;
            }
            const int one = 1;
            // Turns off the delay for small packets on both sockets, so short requests and answers
            // are passed on without waiting to be merged.
            setsockopt(local, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const int devFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (devFd >= 0) setsockopt(devFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const int c = devFd < 0 ? -1 : ::connect(devFd, (sockaddr *)&dev, sizeof dev);
            // A connect may succeed at once or be in progress; the latter is taken only while
            // fewer than TNL_SLOTS connects are pending over all sessions. Anything else falls
            // through to the cleanup.
            if (devFd >= 0 && (c == 0 || (errno == EINPROGRESS && pending.size() < TNL_SLOTS))) {
                if (c == 0) {
                    std::lock_guard<std::recursive_mutex> l(connLock_);
                    TunnelSlot &slot = sessions_[sid].slots[slotIdx];
                    slot.localSocket = local;
                    slot.deviceSocket = devFd;
                    slot.proxyActive = 1;
                    wake(proxyWake_);
                } else {
                    pending.push_back({sid, devFd, local, slotIdx});
                }
                continue;
            }
            if (devFd >= 0) close(devFd);
            close(local);
            std::lock_guard<std::recursive_mutex> l(connLock_);
            // Gives the reserved slot back; it would otherwise stay at state 1 and never be chosen
            // again.
            sessions_[sid].slots[slotIdx] = TunnelSlot{};
        }
        // Sorted from high to low so that each erase leaves the remaining indices valid: for 0 and
        // 2, erasing 0 first would move entry 2 to position 1.
        std::sort(done.rbegin(), done.rend());
        for (size_t k : done) pending.erase(pending.begin() + (long)k);
    }
    // These sockets never reached a slot, so no slot cleanup would close them.
    for (const Pending &p : pending) {
        close(p.deviceSocket);
        close(p.localSocket);
    }
}

// One direction of a pair: reads `from` into `to`, keeping an unsent rest. False when the pair must close.
// Moves what `from` holds to `to`, a large buffer at a time, until `from` has nothing more, `to` takes no
// more (the rest is kept and `from` is not read meanwhile) or kProxyRounds reads went by (the other pairs are
// served then). One poll pass thus moves up to kProxyRounds * kProxyRead bytes instead of one read's worth.
static bool pump(int from, int to, std::vector<uint8_t> &rest, size_t &off, uint8_t &ended, bool *moved) {
    // One buffer per thread, allocated on first use and kept, instead of 256 KiB for each call.
    // The caller must pass an empty rest, since a partial send overwrites it.
    thread_local std::vector<uint8_t> buf(kProxyRead);
    for (int round = 0; round < kProxyRounds; ++round) {
        const ssize_t n = recv(from, buf.data(), buf.size(), 0);
        if (n < 0) return wouldBlock(errno);
        if (n == 0) {
            if (!ended) {
                // Passes the end of the stream on as a half-close, so the other direction can go
                // on. rest is empty whenever pump runs, so everything read earlier has been sent
                // before the end is signalled.
                shutdown(to, SHUT_WR);
                ended = 1;
            }
            return true;  // the pair closes once both ends ended and nothing is left to send
        }
        *moved = true;
        const ssize_t w = send(to, buf.data(), (size_t)n, MSG_NOSIGNAL);
        if (w < 0 && !wouldBlock(errno)) return false;
        const size_t sent = w < 0 ? 0 : (size_t)w;
        // If 1000 bytes were read and 600 sent, the last 400 go to rest. The proxy then waits for
        // `to` to become writable and stops reading `from`, which slows the sender down.
        if (sent < (size_t)n) {
            rest.assign(buf.data() + sent, buf.data() + n);
            off = 0;
            return true;
        }
        if ((size_t)n < buf.size()) return true;  // drained for now
    }
    return true;
}

// Sends from off onwards and advances it rather than moving bytes forward: with 400 kept and 300
// taken, off is 300, and the next call sends the last 100 and clears the buffer. A full socket
// counts as success and keeps the rest.
static bool flushRest(int to, std::vector<uint8_t> &rest, size_t &off, bool *moved) {
    const ssize_t w = send(to, rest.data() + off, rest.size() - off, MSG_NOSIGNAL);
    if (w < 0) return wouldBlock(errno);
    *moved = *moved || w > 0;
    off += (size_t)w;
    if (off == rest.size()) {
        rest.clear();
        off = 0;
    }
    return true;
}

// Each pass builds a poll set from the active pairs, sleeps, then gives every active pair one
// turn. The lock is released during the sleep, so pairs may be added or closed meanwhile.
void TunnelLib::tcpProxyLoop() {
    p2p_Thread_SetName("tnl_tcp_proxy");
    std::vector<pollfd> fds;
    while (agentRunning_) {
        fds.assign(1, pollfd{proxyWake_, POLLIN, 0});
        {
            std::lock_guard<std::recursive_mutex> l(connLock_);
            for (int sid = 0; sid < maxSessions_; ++sid) {
                if (!sessions_[sid].inUse) continue;
                for (const TunnelSlot &s : sessions_[sid].slots) {
                    if (s.state == 0 || !s.proxyActive) continue;
                    short le = 0, de = 0;
                    // A side is read only when nothing is waiting for the opposite side. While
                    // toDeviceBuf holds data, the local socket is not watched for input and the
                    // device socket is watched for output instead, so at most one unsent rest is
                    // kept per direction.
                    if (s.toDeviceBuf.empty() && !s.localEnded) le |= POLLIN;
                    if (!s.toLocalBuf.empty()) le |= POLLOUT;
                    if (s.toLocalBuf.empty() && !s.deviceEnded) de |= POLLIN;
                    if (!s.toDeviceBuf.empty()) de |= POLLOUT;
                    // A socket with nothing to wait for is left out, because poll reports hang-ups
                    // and errors even for an empty event mask and the loop would spin.
                    if (le) fds.push_back({s.localSocket, le, 0});
                    if (de) fds.push_back({s.deviceSocket, de, 0});
                }
            }
        }
        // With no pair there is nothing to look at until one is added, which wakes the proxy, as the stop
        // does; with pairs a second's look also drops the sockets of pairs closed meanwhile.
        const int r = poll(fds.data(), fds.size(), fds.size() > 1 ? 1000 : -1);
        if (r <= 0) continue;
        if (fds[0].revents) {
            uint64_t v;
            if (read(proxyWake_, &v, sizeof v) < 0) {
                // Nothing to clear.
            }
        }
        // Every pair once, non-blocking, under the lock: closes from other threads cannot interleave.
        std::lock_guard<std::recursive_mutex> l(connLock_);
        // Walks the session records and not the poll set, so a descriptor of a pair closed during
        // the sleep is never used here.
        for (int sid = 0; sid < maxSessions_; ++sid) {
            TunnelSessionRec &rec = sessions_[sid];
            if (!rec.inUse) continue;
            for (TunnelSlot &s : rec.slots) {
                if (s.state == 0 || !s.proxyActive) continue;
                bool moved = false, ok = true;
                // The kept rest goes out before anything new is read, and pump runs only once it
                // is gone; this keeps the bytes in order.
                if (!s.toDeviceBuf.empty())
                    ok = flushRest(s.deviceSocket, s.toDeviceBuf, s.toDeviceOff, &moved);
                if (ok && s.toDeviceBuf.empty() && !s.localEnded)
                    ok = pump(s.localSocket, s.deviceSocket, s.toDeviceBuf, s.toDeviceOff, s.localEnded,
                              &moved);
                if (ok && !s.toLocalBuf.empty())
                    ok = flushRest(s.localSocket, s.toLocalBuf, s.toLocalOff, &moved);
                if (ok && s.toLocalBuf.empty() && !s.deviceEnded)
                    ok = pump(s.deviceSocket, s.localSocket, s.toLocalBuf, s.toLocalOff, s.deviceEnded,
                              &moved);
                // One ended side alone leaves the pair open for the other direction; it closes
                // when both have ended and neither buffer holds unsent bytes.
                if (ok && s.localEnded && s.deviceEnded && s.toLocalBuf.empty() && s.toDeviceBuf.empty())
                    ok = false;
                // Only bytes really moved count as activity, so an idle open pair does not refresh
                // the session's time.
                if (moved) rec.lastIOTime = (int32_t)time(nullptr);
                // Takes connLock_ again on this thread, which the recursive mutex allows, and
                // empties the slot in place, so the walk over rec.slots can go on.
                if (!ok) proxyClose(s);
            }
        }
    }
}
