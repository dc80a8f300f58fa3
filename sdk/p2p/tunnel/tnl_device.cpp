// The device's end of the tunnel: registering and accepting sessions, reading and judging each client's
// authentication request, relaying its connections to the device's loopback services (the shared relay),
// and the LAN test: tickets handed out on the stream and redeemed on a TCP listener.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "base/qv_log.h"
#include "p2p/platform/p2p_platform.h"
#include "p2p/stream/rsc_api.h"
#include "p2p/tunnel/tnl_core.h"
#include "p2p/tunnel/tnl_wire.h"

namespace {

// Upper bound on LAN-test connections held at the same time; one that arrives when all entries are
// taken is accepted and closed at once.
constexpr int kTestConns = 256;
// After the peer has closed its sending side, a socket polls ready on each pass and recv returns
// 0. The connection is dropped on the hundredth such read.
constexpr int kEmptyReadsMax = 100;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// Marks the library as the device's end before sharedStart runs. The other server calls test both
// agentStarted_ and deviceRole_, so they refuse to work on an instance that was not started here.
int TunnelLib::serverInitialize(int maxSessions) {
    if (agentStarted_) return TNL_ERR_ALREADY_STARTED;
    if (maxSessions <= 0 || maxSessions > TNL_MAX_SESSIONS) return TNL_ERR_ARGUMENT;
    deviceRole_ = true;
    return sharedStart(maxSessions);
}

// The first successful pass opens the LAN-test listener and starts the two accepting threads;
// later calls find serverListening_ set and only register the UID again. An ordinary registration
// error therefore leaves the threads running, and the caller can simply call again.
int TunnelLib::serverStart(const char *uid) {
    if (!agentStarted_ || !deviceRole_) return TNL_ERR_NOT_STARTED;
    if (!uid) return TNL_ERR_ARGUMENT;
    if (!serverListening_) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return TNL_ERR_SOCKET;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        // sin_port is still 0, so bind takes any free port and getsockname writes the chosen one
        // back into a. onLanTest sends that port to the client.
        if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || getsockname(fd, (sockaddr *)&a, &len) != 0 ||
            listen(fd, 64) != 0) {
            close(fd);
            return TNL_ERR_BIND;
        }
        lanTestSocket_ = fd;
        lanTestPort_ = ntohs(a.sin_port);
        // Has to be true before the threads start, because both loops test it first and would
        // otherwise return at once.
        serverRunning_ = true;
        try {
            pslListen_ = std::thread([this] { pslListenLoop(); });
            devAccept_ = std::thread([this] { devAcceptLoop(); });
        } catch (...) {
            // If the second thread could not be created, the first is already running; serverStop
            // ends and joins it and closes the listener.
            serverStop();
            return TNL_ERR_THREAD;
        }
        serverListening_ = true;
    }
    const int r = lower_->registerDevice(uid);
    // A refused registration takes the listener and both threads down again, so the next
    // serverStart sets everything up anew.
    const bool refused = lower_->registrationRefused() != 0;
    if (refused) serverStop();
    if (r == PSL_ERR_REFUSED_BUSY || refused) return TNL_ERR_BUSY;
    if (r == PSL_ERR_UID) return TNL_ERR_UID;
    return r < 0 ? r : 0;
}

// The order matters: the flag is cleared first, then acceptCancel releases a blocked accept so
// that pslListenLoop can see it, while devAcceptLoop sees it after its short poll. The listener is
// closed only after the join, since devAcceptLoop polls it until then. A second call does nothing
// harmful: the threads are no longer joinable and the socket is -1. Running sessions are not ended
// here.
void TunnelLib::serverStop() {
    if (!agentStarted_ || !deviceRole_) return;
    serverRunning_ = false;
    lower_->acceptCancel();
    if (pslListen_.joinable()) pslListen_.join();
    if (devAccept_.joinable()) devAccept_.join();
    if (lanTestSocket_ >= 0) close(lanTestSocket_);
    lanTestSocket_ = -1;
    serverListening_ = false;
}

int TunnelLib::serverDeInitialize() {
    // The exchange lets one caller through; a second one arriving during the shutdown gets
    // TNL_ERR_NOT_STARTED instead of tearing down the same threads.
    if (stopInProgress_.exchange(true)) return TNL_ERR_NOT_STARTED;
    if (!agentStarted_ || !deviceRole_) {
        stopInProgress_ = false;
        return TNL_ERR_NOT_STARTED;
    }
    serverStop();
    setStatusCallback(nullptr, statusArg_);
    // Every session is told to stop and woken before endSessionThreads is called for the first
    // one, so they wind down side by side and not one after another. serverStop has already run,
    // so no new session can appear meanwhile.
    for (int s = 0; s < maxSessions_; ++s) {
        sessions_[s].inUse = 0;
        threads_[s].running = 0;
        wakeSession(s);
    }
    for (int s = 0; s < maxSessions_; ++s) endSessionThreads(s);
    sharedStop();
    stopInProgress_ = false;
    return 0;
}

// Callback and argument change together under authLock_, so judge never pairs one with the other's
// predecessor. judge copies them and calls outside the lock, which means a call with the old pair
// may still be running when this returns.
int TunnelLib::setAuthCallback(PeerTunnelServerAuthCallback cb, void *arg) {
    std::lock_guard<std::mutex> l(authLock_);
    authCb_ = cb;
    authArg_ = arg;
    return 0;
}

// Only flags the session and wakes it; its own handler thread does the teardown. The flags are
// cleared even when check then finds the session gone and TNL_ERR_SESSION is returned.
int TunnelLib::serverDisconnect(int sid) {
    if (!serverRunning_) return TNL_ERR_DEVICE_NOT_STARTED;
    if (!validSid(sid)) return TNL_ERR_ARGUMENT;
    if (!sessions_[sid].inUse) return TNL_ERR_SESSION;
    sessions_[sid].inUse = 0;
    threads_[sid].running = 0;
    wakeSession(sid);
    PSLSessionInfoShort info{};
    return lower_->check(sid, &info) < 0 ? TNL_ERR_SESSION : 0;
}

// ---- accepting sessions

void TunnelLib::pslListenLoop() {
    p2p_Thread_SetName("tnl_psl_listen");
    while (serverRunning_) {
        const int s = lower_->accept();
        if (!serverRunning_) {
            // A session accepted just as the stop came has no handler to own it, so it is closed
            // here.
            if (s >= 0) lower_->close(s);
            break;
        }
        if (s == PSL_ERR_TIMEOUT || s == PSL_ERR_ACCEPT_CANCELLED) continue;
        if (s < 0) {
            // No free session: wait longer; other failures are not retried in a tight loop.
            const int pause = s == PSL_ERR_NO_SESSION ? 2000 : 100;
            // Waits in steps of 50 ms, so a stop is noticed during the pause: 2000 ms is 40 steps,
            // 100 ms is two.
            for (int waited = 0; waited < pause && serverRunning_; waited += 50) sleepMs(50);
            continue;
        }
        if (!validSid(s)) {
            lower_->close(s);
            continue;
        }
        TunnelThreadRec &t = threads_[s];
        // Must come before the record is reset and before t.handler is assigned: assigning to a
        // std::thread that is still joinable terminates the process.
        endSessionThreads(s);  // a previous session with this id has ended
        TunnelSessionRec &rec = sessions_[s];
        {
            std::lock_guard<std::recursive_mutex> l(connLock_);
            // Slots are closed before they are overwritten, since a plain reset would lose the
            // descriptors they hold. The whole reset is done under connLock_, under which the
            // relay threads look at inUse and the slots.
            closeAllSlots(s);
            for (TunnelSlot &slot : rec.slots) slot = TunnelSlot{};
            rec.rscChannel = -1;
            rec.lowWatermark = TNL_LOW_WATERMARK;
            rec.highWatermark = TNL_HIGH_WATERMARK;
            rec.dropped = 0;
            rec.reported = false;
            rec.broken = false;
            rec.directLan = 0;
            rec.inUse = 1;
        }
        t.session = (uint16_t)s;
        // Set before the thread exists, because readWithin gives up as soon as it sees running at
        // 0.
        t.running = 1;
        try {
            t.handler = std::thread([this, s] { sessionHandler(s); });
        } catch (...) {
            rec.inUse = 0;
            t.running = 0;
            lower_->close(s);
        }
    }
}

// Reads exactly n bytes before the deadline while the session runs; 0 or negative.
static int readWithin(int ch, uint8_t *buf, int n, int64_t deadline, const std::atomic<uint8_t> &running,
                      const std::atomic<bool> &broken) {
    int got = 0;
    while (got < n) {
        const int64_t left = deadline - tnl_NowMs();
        if (left <= 0 || !running || broken) return RSC_ERR_TIMEOUT;
        // Waits at most 100 ms at a time, so a stopped or broken session is noticed soon even with
        // a distant deadline; with 30 ms left it waits just 30. Stop, break and deadline all come
        // back as RSC_ERR_TIMEOUT.
        const int r = RSC_Read(ch, buf + got, n - got, (int)(left < 100 ? left : 100));
        if (r == RSC_ERR_TIMEOUT) continue;
        if (r < 0) return r;
        got += r;
    }
    return 0;
}

// Asks the registered callback, whose result of 0 or more lets the client in and is returned for
// the reply. *judged tells sessionHandler whether a callback decided. With no callback, or a head
// whose length is 0, openAccess_ decides alone.
int TunnelLib::judge(int sid, const uint8_t *head, const std::vector<uint8_t> &auth, bool *accepted,
                     bool *judged) {
    TunnelAuthHead h{};
    tnl_AuthHead_Parse(head, TNL_AUTH_HEAD, &h);
    PeerTunnelServerAuthCallback cb;
    void *arg;
    {
        std::lock_guard<std::mutex> l(authLock_);
        cb = authCb_;
        arg = authArg_;
    }
    if (h.length != 0 && cb) {
        PSLSessionInfoShort si{};
        lower_->check(sid, &si);
        TunnelServerAuthInfo info{};
        info.session = sid;
        info.mode = si.mode;
        info.natType = si.natType;
        memcpy(info.remoteIP, si.remoteIP, 15);
        info.remotePort = si.remotePort;
        info.clientVersion = h.version;
        info.authLength = h.authLength;
        // Points into the caller's buffer, so it is valid only during the callback; sessionHandler
        // zeroes those bytes afterwards.
        info.authData = h.authLength ? auth.data() : nullptr;
        const int result = cb(&info, arg);
        *accepted = result >= 0;
        *judged = true;
        return result;
    }
    // Without a judge (or without anything to judge) only an open device lets the client in.
    *accepted = openAccess_;
    *judged = false;
    return openAccess_ ? 0 : -1;
}

// Owns one session from its stream channel to lower_->close. It reads the request, has judge
// decide and sends the reply; an accepted client gets a reader thread while this thread runs
// handlerLoop. Each exit clears inUse and running and closes the session.
void TunnelLib::sessionHandler(int sid) {
    p2p_Thread_SetName("tnl_sessionhdlr");
    TunnelSessionRec &rec = sessions_[sid];
    TunnelThreadRec &t = threads_[sid];
    const int ch = RSC_Create(sid, 30000, 0);
    if (ch < 0) {
        lower_->close(sid);
        rec.inUse = 0;
        t.running = 0;
        return;
    }
    RSC_Set_Max_Pending_ACK_Number(ch, TNL_PENDING_ACKS);
    // From here on each exit takes the watch off before it closes the session.
    lower_->watch(sid, this, true);
    auto drop = [&](const char *why) {
        QV_LOG_ERROR("tunnel: session %d dropped before authentication: %s", sid, why);
        lower_->watch(sid, this, false);
        RSC_Abort(ch);
        lower_->close(sid);
        rec.inUse = 0;
        t.running = 0;
    };
    // One deadline covers the whole request, not each read, so a client sending a byte at a time
    // gains no extra time.
    const int64_t deadline = tnl_NowMs() + tnl_DeviceAuthWaitMs();
    uint8_t head[TNL_AUTH_HEAD];
    TunnelAuthHead h{};
    std::vector<uint8_t> auth;
    const int got = tnl_ReadAuthRequest(
        [&](uint8_t *buf, int n) { return readWithin(ch, buf, n, deadline, t.running, rec.broken); }, head,
        &h, &auth);
    if (got != 0) return drop(got == -1 ? "not an authentication request" : "no whole request in time");
    PSLSessionInfoShort info{};
    if (lower_->check(sid, &info) < 0) return drop("session gone");
    bool accepted = false, judged = false;
    const int result = judge(sid, head, auth, &accepted, &judged);
    std::fill(auth.begin(), auth.end(), 0);
    // A result goes into the reply when a callback gave one or the client is refused; an open
    // device that accepts without a callback sends none.
    const bool withResult = judged || !accepted;
    const std::vector<uint8_t> reply = tnl_AuthReply(accepted, withResult, result);
    RSC_Write(ch, reply.data(), (int)reply.size());
    RSC_Flush(ch);
    if (!accepted) {
        // The refusal is delivered, then the stream and the session close: no relay for this client.
        lower_->watch(sid, this, false);
        // RSC_Abort is the fallback for when the orderly close of the channel fails.
        if (RSC_Destroy(ch) != 0) RSC_Abort(ch);
        lower_->close(sid);
        rec.inUse = 0;
        t.running = 0;
        return;
    }
    // Set for an accepted client only, and before the reader starts; until now it held the -1 from
    // pslListenLoop.
    rec.rscChannel = ch;
    rec.mode = info.mode;
    rec.lastIOTime = (int32_t)time(nullptr);
    try {
        t.reader = std::thread([this, sid] { readerLoop(sid); });
    } catch (...) {
        // Without a reader the session is marked as ended but still passes through handlerLoop and
        // the teardown below, so channel, watch and session are released in one place.
        rec.inUse = 0;
    }
    handlerLoop(sid, true);
    if (senderRunning_) {
        rec.lastIOTime = 0;
        rec.lowWatermark = TNL_LOW_WATERMARK;
        rec.highWatermark = TNL_HIGH_WATERMARK;
    }
    rec.inUse = 0;
    t.running = 0;
    // The reader is joined before the channel is aborted, so it never works on a dead channel. The
    // session id is given back last, when nothing here uses it any more.
    if (t.reader.joinable()) t.reader.join();
    lower_->watch(sid, this, false);
    rec.rscChannel = -1;
    RSC_Abort(ch);
    releaseTickets(sid);
    lower_->close(sid);
}

// ---- LAN test

void TunnelLib::onLanTest(int sid, int ch, const uint8_t *payload, std::vector<Msg> &out) {
    // With s standing for tnl_LanStep: the client sends n, the reply carries s(n), and the ticket
    // expects s(s(n)) on the TCP listener, where devAcceptLoop answers s(s(s(n))). Each side thus
    // proves it saw the previous step. A message whose two 16-bit fields differ gets no reply.
    const uint32_t n = tnl_Get32(payload);
    if (tnl_Get16(payload + 4) != tnl_Get16(payload + 6)) return;
    uint32_t r = tnl_LanStep(n);
    {
        std::lock_guard<std::mutex> l(ticketLock_);
        const int64_t now = tnl_NowMs();
        LanTestTicket *free = nullptr;
        for (LanTestTicket &t : tickets_) {
            // Expired tickets are cleared during the search itself, so their entries can be reused
            // at once without a timer.
            if (t.used && t.expiresMs < now) t = LanTestTicket{};
            if (!t.used && !free) free = &t;
        }
        if (free) {
            *free = LanTestTicket{1, tnl_LanStep(r), sid, now + TNL_TICKET_MS};
        } else {
            // With no free ticket the reply still goes out, carrying 0, so the client can fail on
            // the value instead of waiting for a time-out.
            r = 0;
        }
    }
    uint8_t p[TNL_LAN_PAYLOAD];
    tnl_Put32(p, r);
    tnl_Put16(p + 4, 0);
    tnl_Put16(p + 6, lanTestPort_);
    out.push_back({ch, tnl_Message(TNL_LAN_TEST_REPLY, 0, p, sizeof p)});
}

// Called at the end of sessionHandler, after the reader is joined, so unredeemed tickets do not
// hold entries until they expire.
void TunnelLib::releaseTickets(int sid) {
    std::lock_guard<std::mutex> l(ticketLock_);
    for (LanTestTicket &t : tickets_)
        if (t.used && t.session == sid) t = LanTestTicket{};
}

// One thread serves the listener and all test connections without blocking. A connection sends
// four bytes; if they match a live ticket it gets the next step back, and it is closed either way.
void TunnelLib::devAcceptLoop() {
    p2p_Thread_SetName("tnl_dev_accept");
    struct Conn {
        int fd = -1;
        int empty = 0;
        int got = 0;
        uint8_t buf[4] = {};
    };
    std::vector<Conn> conns(kTestConns);
    std::vector<pollfd> fds;
    std::vector<int> which;
    auto drop = [](Conn &c) {
        close(c.fd);
        c = Conn{};
    };
    while (serverRunning_) {
        // Rebuilt on each pass, since connections come and go. Entry 0 is the listener, and
        // which[k] gives the index in conns for fds[k].
        fds.assign(1, pollfd{lanTestSocket_, POLLIN, 0});
        which.assign(1, -1);
        for (int i = 0; i < kTestConns; ++i) {
            if (conns[i].fd < 0) continue;
            fds.push_back({conns[i].fd, POLLIN, 0});
            which.push_back(i);
        }
        // The 10 ms limit is what lets the loop notice that serverRunning_ was cleared; nothing
        // else wakes it.
        const int r = poll(fds.data(), fds.size(), 10);
        if (r < 0) {
            sleepMs(100);
            continue;
        }
        if (r == 0) continue;
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(lanTestSocket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                bool kept = false;
                for (Conn &c : conns) {
                    if (c.fd >= 0) continue;
                    c.fd = fd;
                    kept = true;
                    break;
                }
                if (!kept) close(fd);
            }
        }
        for (size_t k = 1; k < fds.size(); ++k) {
            if (!fds[k].revents) continue;
            Conn &c = conns[which[k]];
            const ssize_t n = recv(c.fd, c.buf + c.got, 4 - c.got, 0);
            if (n < 0) {
                // A socket in error would poll ready for ever: it goes.
                if (errno != EAGAIN && errno != EINTR) drop(c);
                continue;
            }
            if (n == 0) {
                if (++c.empty >= kEmptyReadsMax) drop(c);
                continue;
            }
            // The value may arrive in pieces: after 3 bytes, the next recv asks for 1 byte at buf
            // + 3.
            c.got += (int)n;
            if (c.got < 4) continue;
            const uint32_t v = tnl_Get32(c.buf);
            bool found = false;
            {
                std::lock_guard<std::mutex> l(ticketLock_);
                const int64_t now = tnl_NowMs();
                for (LanTestTicket &t : tickets_) {
                    if (!t.used || t.expected != v) continue;
                    found = t.expiresMs >= now;
                    // The ticket is used up even if it had expired, so a value can be redeemed
                    // once at most.
                    t = LanTestTicket{};
                    break;
                }
            }
            if (found) {
                uint8_t a[4];
                tnl_Put32(a, tnl_LanStep(v));
                send(c.fd, a, sizeof a, MSG_NOSIGNAL);
            }
            drop(c);
        }
    }
    // The accepted sockets belong to this thread; serverStop closes only the listener.
    for (Conn &c : conns)
        if (c.fd >= 0) close(c.fd);
}
