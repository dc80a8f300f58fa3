// The tunnel library's start and stop, the client's connect with its authentication handshake, closing
// sessions, the connects-in-progress table and the drop reports.
#include "p2p/tunnel/tnl_core.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "base/qv_log.h"
#include "p2p/platform/p2p_platform.h"
#include "p2p/session/psl_private.h"
#include "p2p/stream/rsc_api.h"
#include "p2p/tunnel/tnl_wire.h"

namespace {

std::atomic<int> g_authWaitMs{30000};
std::atomic<int> g_deviceAuthWaitMs{90000};
std::atomic<int> g_readerPollMs{1000};
std::atomic<int> g_handlerLagMs{0};

// Applied to failed session-layer connects; a code without a case of its own passes through
// unchanged, so callers can still meet raw session-layer values.
int translatePsl(int r) {
    switch (r) {
        case PSL_ERR_REFUSED_BUSY:
            return TNL_ERR_BUSY;
        case PSL_ERR_NO_SESSION:
            return TNL_ERR_NO_SESSION;
        case PSL_ERR_UID:
            return TNL_ERR_UID;
        case -8:
        case -7:
        case PSL_ERR_SOCKET:
            return TNL_ERR_SOCKET;
        default:
            return r;
    }
}

}  // namespace

// The steady clock keeps deadlines built from this value right when the wall clock is set. Values
// compare with each other, not with lastIOTime, which holds wall-clock seconds.
int64_t tnl_NowMs(void) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int tnl_AuthWaitMs(void) {
    return g_authWaitMs;
}

int tnl_DeviceAuthWaitMs(void) {
    return g_deviceAuthWaitMs;
}

// Zero or a negative value restores that side's default. readAuthReply takes the wait once, at its
// start, so a change leaves a client wait already under way as it was.
void tnl_Test_SetAuthWaitMs(int clientMs, int deviceMs) {
    g_authWaitMs = clientMs > 0 ? clientMs : 30000;
    g_deviceAuthWaitMs = deviceMs > 0 ? deviceMs : 90000;
}

int tnl_ReaderPollMs(void) {
    return g_readerPollMs;
}

void tnl_Test_SetReaderPollMs(int ms) {
    g_readerPollMs = ms > 0 ? ms : 1000;
}

int tnl_HandlerLagMs(void) {
    return g_handlerLagMs;
}

void tnl_Test_SetHandlerLagMs(int ms) {
    g_handlerLagMs = ms > 0 ? ms : 0;
}

// The library's threads hold a pointer to this object, so a started instance has to be shut down
// before its members go.
TunnelLib::~TunnelLib() {
    if (!agentStarted_) return;
    if (deviceRole_) {
        serverStop();
        serverDeInitialize();
    } else {
        agentDeInitialize();
    }
}

// The tests run from left to right: the table exists after a start, and validSid bounds the index
// before the record is touched.
bool TunnelLib::sessionInUse(int sid) const {
    return agentStarted_ && validSid(sid) && sessions_[sid].inUse != 0;
}

// ---- start and stop

int TunnelLib::sharedStart(int maxSessions) {
    {
        // A connect stop on another thread (a cancel racing the start) may be reading the table.
        std::lock_guard<std::recursive_mutex> l(uidLock_);
        for (TunnelUidEntry &e : uids_) e = TunnelUidEntry{};
    }
    // Started before the tables are allocated, so a failure here can return without freeing any.
    const int r = lower_->start(maxSessions, privateServerMode_ != 0);
    if (r < 0) return r;
    // The mere presence of this file in the working directory turns drop reports off for the run:
    // reportDrop returns early. Broken sessions are still marked and their threads woken.
    if (FILE *f = fopen("notimeout", "r")) {
        noTimeout_ = true;
        fclose(f);
    } else {
        noTimeout_ = false;
    }
    maxSessions_ = maxSessions;
    sessions_.reset(new TunnelSessionRec[(size_t)maxSessions]);
    // Sized for the maximum whatever maxSessions is; validSid and the loops over sessions still
    // stop at maxSessions_.
    threads_.reset(new TunnelThreadRec[TNL_MAX_SESSIONS]);
    for (LanTestTicket &t : tickets_) t = LanTestTicket{};
    agentStarted_ = true;
    senderRunning_ = true;
    try {
        sender_ = std::thread([this] { senderLoop(); });
    } catch (...) {
        senderRunning_ = false;
        agentStarted_ = false;
        sessions_.reset();
        threads_.reset();
        lower_->stop();
        return TNL_ERR_THREAD;
    }
    return 0;
}

void TunnelLib::sharedStop() {
    {
        // The flags change under the mutex the sender waits with, so the wake-up cannot fall
        // between its look at them and its sleep.
        std::lock_guard<std::mutex> l(senderMutex_);
        senderRunning_ = false;
        senderSignal_ = true;
    }
    senderCv_.notify_all();
    if (sender_.joinable()) sender_.join();
    // Report threads write to sessions_, so they are waited for before the table is freed.
    waitReports();
    {
        std::lock_guard<std::recursive_mutex> l(connLock_);
        for (int s = 0; s < maxSessions_; ++s) closeAllSlots(s);
    }
    sessions_.reset();
    threads_.reset();
    lower_->stop();
    maxSessions_ = 0;
    agentStarted_ = false;
}

int TunnelLib::agentInitialize(int maxSessions) {
    // The flag serves both roles, so an instance already started as a device is refused here as
    // well.
    if (agentStarted_) return TNL_ERR_ALREADY_STARTED;
    if (maxSessions <= 0 || maxSessions > TNL_MAX_SESSIONS) return TNL_ERR_ARGUMENT;
    p2p_Memory_Bound();  // the agent runs session after session in a long-running program
    deviceRole_ = false;
    for (TunnelMapping &m : mappings_) {
        m.localPort = 0;
        m.listenSocket = -1;
        m.session = -1;
    }
    liveMappings_ = 0;
    for (LanMapping &m : lanMappings_) m = LanMapping{};
    const int r = sharedStart(maxSessions);
    if (r < 0) return r;
    agentRunning_ = true;
    // Made before the threads that wait on them. Non-blocking, so draining an empty counter
    // returns at once.
    mapAcceptWake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    proxyWake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    try {
        delay_ = std::thread([this] { delayLoop(); });
        tcpProxy_ = std::thread([this] { tcpProxyLoop(); });
        mapAccept_ = std::thread([this] { mapAcceptLoop(); });
    } catch (...) {
        // Copes with a partial start: whichever of the three threads did start is woken and
        // joined, the others are skipped as not joinable.
        stopAgentThreads();
        sharedStop();
        return TNL_ERR_THREAD;
    }
    return 0;
}

int TunnelLib::agentDeInitialize() {
    // The exchange lets one caller through; a second one arriving during the stop gets
    // TNL_ERR_NOT_STARTED instead of tearing the same tables down again.
    if (stopInProgress_.exchange(true)) return TNL_ERR_NOT_STARTED;
    if (!agentStarted_ || deviceRole_) {
        stopInProgress_ = false;
        return TNL_ERR_NOT_STARTED;
    }
    // Cleared first, so that the closing below causes no new drop reports. A report thread that
    // has not yet copied the callback finds null and ends without calling it.
    setStatusCallback(nullptr, statusArg_);
    for (int i = 0; i < TNL_MAPPINGS; ++i) stopPortMapping(i);
    // Sessions the caller left open are closed here rather than freed under their threads.
    for (int s = 0; s < maxSessions_; ++s)
        if (sessions_[s].inUse || threads_[s].handler.joinable() || threads_[s].reader.joinable())
            closeSession(s, true);
    for (int j = 0; j < TNL_MAPPINGS; ++j) stopLanMapping(j);
    stopAgentThreads();
    liveMappings_ = 0;
    sharedStop();
    stopInProgress_ = false;
    return 0;
}

void TunnelLib::stopAgentThreads() {
    {
        std::lock_guard<std::mutex> l(delayMutex_);
        agentRunning_ = false;
    }
    delayCv_.notify_all();
    // These two threads are woken through descriptors, not a condition variable; the joins below
    // depend on it.
    wake(mapAcceptWake_);
    wake(proxyWake_);
    if (delay_.joinable()) delay_.join();
    if (mapAccept_.joinable()) mapAccept_.join();
    if (tcpProxy_.joinable()) tcpProxy_.join();
    // Closed after the joins, so no thread is left polling a descriptor number the system may hand
    // out again. Setting -1 keeps a later call from closing it twice.
    for (int *fd : {&mapAcceptWake_, &proxyWake_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// ---- drop reports

void TunnelLib::setStatusCallback(PeerTunnelStatusCallback cb, void *arg) {
    std::lock_guard<std::mutex> l(cbLock_);
    statusCb_ = cb;
    statusArg_ = arg;
}

// The broken mark is stored before the wake-up, so a thread woken by it finds the reason at its
// first look.
void TunnelLib::statusForward(int sid, int status) {
    (void)status;  // every report is a drop
    if (!agentStarted_ || !validSid(sid)) return;
    // The session's threads end whether or not anyone hears of it.
    sessions_[sid].broken = true;
    wakeSession(sid);
    reportDrop(sid);
}

// A drop that finds no callback returns before the reported flag is set, so it does not use up the
// session's one report; connectCommon clears the flag for the next connection under the same id.
void TunnelLib::reportDrop(int sid) {
    if (noTimeout_ || !validSid(sid)) return;
    {
        std::lock_guard<std::mutex> l(cbLock_);
        if (!statusCb_) return;
    }
    if (sessions_[sid].reported.exchange(true)) return;  // one report per session
    {
        std::lock_guard<std::mutex> l(reportLock_);
        // Counted before the thread exists; otherwise waitReports could see zero while a report is
        // about to start.
        ++reportsRunning_;
    }
    try {
        std::thread([this, sid] {
            p2p_Thread_SetName("tnl_sessionstat");
            PeerTunnelStatusCallback c;
            void *a;
            {
                // Copied under the lock and called outside it: the mutex is not recursive, and the
                // callback may itself call setStatusCallback.
                std::lock_guard<std::mutex> l(cbLock_);
                c = statusCb_;
                a = statusArg_;
            }
            if (c && !noTimeout_) {
                sessions_[sid].dropped = 1;
                c(TNL_ERR_DROPPED, sid, a);
            }
            // The notify happens with the lock held, so waitReports cannot return, and the
            // condition variable be destroyed, while this detached thread is still using it.
            std::lock_guard<std::mutex> l(reportLock_);
            --reportsRunning_;
            reportDone_.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard<std::mutex> l(reportLock_);
        --reportsRunning_;
    }
}

// Returns when the count reaches zero or after ten seconds, whichever is first. A callback must
// not deinitialize the library itself: the wait would be for its own thread.
void TunnelLib::waitReports() {
    std::unique_lock<std::mutex> l(reportLock_);
    reportDone_.wait_for(l, std::chrono::seconds(10), [this] { return reportsRunning_ == 0; });
}

// ---- connects in progress

void TunnelLib::uidAdd(const char *uid) {
    std::lock_guard<std::recursive_mutex> l(uidLock_);
    // A uid already listed keeps its entry as it is. uidFind takes the same lock again, which the
    // recursive mutex allows.
    if (uidFind(uid) >= 0) return;
    for (TunnelUidEntry &e : uids_) {
        if (e.inUse) continue;
        e = TunnelUidEntry{};
        e.inUse = 1;
        // Copies at most 20 bytes. A uid of 20 characters fills the field with no terminator,
        // which is why uidFind compares with a bounded strncmp; characters past the 20th play no
        // part.
        memcpy(e.uid, uid, strnlen(uid, sizeof e.uid));
        return;
    }
}

int TunnelLib::uidFind(const char *uid) {
    std::lock_guard<std::recursive_mutex> l(uidLock_);
    for (int i = 0; i < TNL_UID_ENTRIES; ++i)
        if (uids_[i].inUse && strncmp(uids_[i].uid, uid, sizeof uids_[i].uid) == 0) return i;
    return -1;
}

void TunnelLib::uidRemove(const char *uid) {
    std::lock_guard<std::recursive_mutex> l(uidLock_);
    const int i = uidFind(uid);
    if (i >= 0) uids_[i] = TunnelUidEntry{};
}

// A channel of -1 means that the session exists but its stream does not yet; connectStop picks its
// way of interrupting from these two ids.
void TunnelLib::uidSetIds(const char *uid, int sid, int ch) {
    std::lock_guard<std::recursive_mutex> l(uidLock_);
    const int i = uidFind(uid);
    if (i < 0) return;
    uids_[i].pslSession = sid;
    uids_[i].rscChannel = ch;
}

bool TunnelLib::uidStopped(const char *uid) {
    std::lock_guard<std::recursive_mutex> l(uidLock_);
    const int i = uidFind(uid);
    return i >= 0 && uids_[i].stopped;
}

// Interrupts the connect at whatever stage it has reached: no session yet, a session whose stream
// is being created, or a stream waiting for the reply. uidLock_ is held throughout, so uidSetIds
// cannot move the stage on midway. The connecting thread removes the entry itself.
int TunnelLib::connectStop(const char *uid) {
    if (!uid) return TNL_ERR_NOT_CONNECTING;
    std::lock_guard<std::recursive_mutex> l(uidLock_);
    const int i = uidFind(uid);
    if (i < 0) return TNL_ERR_NOT_CONNECTING;
    TunnelUidEntry &e = uids_[i];
    int r = 0;
    if (e.pslSession < 0) {
        // At every stop: the session layer clears its abort flag as a connect sets out, so a stop that came
        // just before that is lost, and the next one must say it again.
        lower_->connectAbortAll();
    } else if (!e.sessionStopped) {
        // Either call releases a connect blocked on the stream: the first ends a pending create on
        // channel 0, the second aborts the finished channel.
        r = e.rscChannel < 0 ? RSC_Create_Exit(e.pslSession, 0) : RSC_Abort(e.rscChannel);
        lower_->close(e.pslSession);
        e.sessionStopped = 1;
    }
    e.stopped = 1;
    return r < 0 ? TNL_ERR_NOT_CONNECTING : 0;
}

// The id returned is meant for connectToSession. Every failure of the session layer becomes the
// one code.
int TunnelLib::reserveSession() {
    if (!agentStarted_) return TNL_ERR_NOT_STARTED;
    const int r = lower_->reserveSession();
    return r < 0 ? TNL_ERR_NO_FREE_SESSION : r;
}

// ---- connect

int TunnelLib::connect(const char *uid, const void *authData, int authLength, int *errFromDevice) {
    return connectCommon(uid, -1, authData, authLength, errFromDevice);
}

int TunnelLib::connectToSession(const char *uid, int sid, const void *authData, int authLength,
                                int *errFromDevice) {
    return connectCommon(uid, sid, authData, authLength, errFromDevice);
}

// The reply: its 4-byte header, then exactly the length it names, all within the reply wait.
int TunnelLib::readAuthReply(int ch, int *errFromDevice) {
    const int64_t deadline = tnl_NowMs() + tnl_AuthWaitMs();
    // Room for the header and a 4-byte result. The head check below must turn away longer bodies
    // before want grows, or the reads would run past the end.
    uint8_t buf[TNL_HEADER + 4];
    int got = 0, want = TNL_HEADER;
    while (got < want) {
        const int64_t left = deadline - tnl_NowMs();
        if (left <= 0) return TNL_ERR_DROPPED;
        // Waits in slices of at most 100 ms, and less near the deadline: with 40 ms left it waits
        // 40. A timed-out slice is no failure; the loop looks at the deadline again.
        const int r = RSC_Read(ch, buf + got, want - got, (int)(left < 100 ? left : 100));
        if (r == RSC_ERR_TIMEOUT) continue;
        if (r < 0) return TNL_ERR_DROPPED;
        got += r;
        // The first reads ask for no more than the header, so got stops exactly here. A length of
        // 4 raises want from 4 to 8; a length of 0 leaves it at 4 and the loop ends.
        if (got == TNL_HEADER) {
            const TunnelMessageHeader h = tnl_Header_Read(buf);
            if (tnl_AuthReplyHead_Check(h) != 0) {
                QV_LOG_ERROR("tunnel: the device's authentication reply is malformed (type %u, length %u)",
                             h.type, h.length);
                return TNL_ERR_AUTH_REFUSED;
            }
            want = TNL_HEADER + h.length;
        }
    }
    const TunnelMessageHeader h = tnl_Header_Read(buf);
    // Filled for acceptance and refusal alike, with 0 when the reply carries no value. On a
    // timeout, a broken stream or a malformed reply the caller's variable is left untouched.
    if (errFromDevice) *errFromDevice = h.length == 4 ? (int32_t)tnl_Get32(buf + TNL_HEADER) : 0;
    return h.type == TNL_AUTH_OK ? 0 : TNL_ERR_AUTH_REFUSED;
}

int TunnelLib::connectCommon(const char *uid, int wantSid, const void *authData, int authLength,
                             int *errFromDevice) {
    if (!agentStarted_ || deviceRole_) return TNL_ERR_NOT_STARTED;
    // The cast also catches negative lengths: -1 becomes 4294967295, well above the limit of 1000.
    // Data and length must be both present or both absent.
    if (!uid || (uint32_t)authLength > TNL_AUTH_MAX || (authData && authLength == 0) ||
        (!authData && authLength > 0))
        return TNL_ERR_ARGUMENT;
    if (wantSid >= 0 && !validSid(wantSid)) return TNL_ERR_ARGUMENT;
    const bool toSession = wantSid >= 0;
    // Listed before the blocking connect, so connectStop can find it meanwhile. With all 16
    // entries taken the connect still goes on, but a stop cannot reach it.
    uidAdd(uid);
    int r = toSession ? lower_->connectToSession(uid, wantSid) : lower_->connect(uid);
    if (r < 0) {
        uidRemove(uid);
        return translatePsl(r);
    }
    const int s = r;
    if (toSession && s != wantSid) {
        uidRemove(uid);
        return TNL_ERR_SESSION;
    }
    // The session layer may hand out an id beyond this library's table; there is no record for it,
    // so it is closed at once.
    if (!validSid(s)) {
        lower_->close(s);
        uidRemove(uid);
        return TNL_ERR_SESSION;
    }
    PSLSessionInfoShort info{};
    lower_->check(s, &info);
    uidSetIds(uid, s, -1);
    // A stop that came before the ids were set saw no session and could only abort connects in the
    // session layer. Its mark is picked up here.
    if (uidStopped(uid)) {
        lower_->close(s);
        uidRemove(uid);
        return TNL_ERR_CANCELLED;
    }
    const int ch = RSC_Create(s, 30000, 0);
    if (ch < 0) {
        lower_->close(s);
        uidRemove(uid);
        return ch;
    }
    uidSetIds(uid, s, ch);
    RSC_Set_Max_Pending_ACK_Number(ch, TNL_PENDING_ACKS);
    // For failures before the session's record is filled in; from then on closeSession does the
    // undoing.
    auto fail = [&](int code) {
        RSC_Abort(ch);
        lower_->close(s);
        uidRemove(uid);
        return code;
    };
    // Looked at again, since a stop during the stream's creation did not yet know the channel.
    if (uidStopped(uid)) return fail(TNL_ERR_CANCELLED);
    const std::vector<uint8_t> req = tnl_AuthRequest(authData, (uint32_t)authLength);
    RSC_Write(ch, req.data(), (int)req.size());
    RSC_Flush(ch);
    r = readAuthReply(ch, errFromDevice);
    if (r < 0) {
        // A refusal is delivered before the stream closes; a silent device gets an abort.
        if (r == TNL_ERR_AUTH_REFUSED && RSC_Destroy(ch) == 0) {
            lower_->close(s);
            uidRemove(uid);
            return r;
        }
        return fail(r);
    }
    TunnelSessionRec &rec = sessions_[s];
    {
        std::lock_guard<std::recursive_mutex> l(connLock_);
        closeAllSlots(s);
        for (int i = 0; i < TNL_SLOTS; ++i) rec.slots[i] = TunnelSlot{};
        rec.rscChannel = ch;
        rec.lowWatermark = TNL_LOW_WATERMARK;
        rec.highWatermark = TNL_HIGH_WATERMARK;
        rec.directLan = 0;
        rec.mode = info.mode;
        rec.dropped = 0;
        rec.reported = false;
        rec.broken = false;
        rec.lastIOTime = (int32_t)time(nullptr);
        // Set last, so a thread that sees the record in use finds the channel and watermarks of
        // this connection, not the previous one's.
        rec.inUse = 1;
    }
    // Watched once the record is reset: a failure reported earlier would have been wiped out by
    // the clearing of broken.
    lower_->watch(s, this, true);
    // On the LAN, a device this machine reaches over TCP is served directly; any failure keeps the tunnel.
    if (info.mode == PSL_MODE_LAN && (toSession || lower_->peerProtocol(s) >= 7)) {
        // Runs before the session's threads start, while no handler is reading messages from the
        // same stream.
        in_addr ip{};
        if (lanCheck(ch, info) == 0 && inet_pton(AF_INET, info.remoteIP, &ip) == 1) {
            // The address goes in before the flag, so whoever sees directLan set also finds the
            // address.
            rec.deviceIPv4 = ip.s_addr;
            rec.directLan = 1;
        }
    }
    TunnelThreadRec &t = threads_[s];
    t.session = (uint16_t)s;
    // Set before the handler starts, because the handler's thread clears it on its way out.
    t.running = 1;
    if (uidStopped(uid)) {
        closeSession(s, true);
        uidRemove(uid);
        return TNL_ERR_CANCELLED;
    }
    r = startSessionThreads(s);
    uidRemove(uid);
    if (r < 0) {
        // If the reader could not be started the handler may already be running; closeSession ends
        // and joins it.
        closeSession(s, true);
        return r;
    }
    return s;
}

int TunnelLib::startSessionThreads(int sid) {
    TunnelThreadRec &t = threads_[sid];
    try {
        t.handler = std::thread([this, sid] {
            p2p_Thread_SetName("tnl_agt_tnlhdlr");
            handlerLoop(sid, false);
            threads_[sid].running = 0;
        });
        t.reader = std::thread([this, sid] { readerLoop(sid); });
    } catch (...) {
        return TNL_ERR_THREAD;
    }
    return 0;
}

// ---- closing

void TunnelLib::endSessionThreads(int sid) {
    TunnelThreadRec &t = threads_[sid];
    if (t.handler.joinable() && t.handler.get_id() != std::this_thread::get_id()) t.handler.join();
    if (t.reader.joinable() && t.reader.get_id() != std::this_thread::get_id()) t.reader.join();
}

int TunnelLib::closeSession(int sid, bool abort) {
    if (!agentStarted_ || deviceRole_) return TNL_ERR_NOT_STARTED;
    if (!validSid(sid)) return TNL_ERR_ARGUMENT;
    TunnelSessionRec &rec = sessions_[sid];
    // Unwatched first, so that the teardown is not taken for a drop.
    lower_->watch(sid, this, false);
    rec.inUse = 0;
    threads_[sid].running = 0;
    wakeSession(sid);
    // The exchange gives the channel to one caller, so two closes of a session cannot both destroy
    // it.
    const int ch = rec.rscChannel.exchange(-1);
    if (ch >= 0) {
        // Without abort an orderly close is tried first, and the abort is the fallback when it
        // fails.
        if (abort || RSC_Destroy(ch) != 0) RSC_Abort(ch);
    }
    // The threads are joined before the slots they use are cleared, and without connLock_ held,
    // since they need that lock to finish.
    endSessionThreads(sid);
    closeLanOfSession(sid);
    {
        std::lock_guard<std::recursive_mutex> l(connLock_);
        closeAllSlots(sid);
        for (int i = 0; i < TNL_SLOTS; ++i) rec.slots[i] = TunnelSlot{};
        rec.lastIOTime = 0;
        rec.lowWatermark = TNL_LOW_WATERMARK;
        rec.highWatermark = TNL_HIGH_WATERMARK;
        rec.directLan = 0;
        rec.deviceIPv4 = 0;
        rec.dropped = 0;
    }
    lower_->close(sid);
    return 0;
}

// ---- settings

int TunnelLib::setBufferSize(int sid, int high) {
    if (!agentStarted_ || !validSid(sid) || high <= 0) return TNL_ERR_ARGUMENT;
    TunnelSessionRec &rec = sessions_[sid];
    if (!rec.inUse) return TNL_ERR_SESSION;
    rec.highWatermark = (uint32_t)high;
    // The low mark is 40 percent of the high one: 1000000 gives 400000. The product is taken in 64
    // bits because it passes the int range once high exceeds 536870911.
    rec.lowWatermark = (uint32_t)(((int64_t)high * 4) / 10);
    return 0;
}

// Wall-clock seconds, set when the connect completes. A closed session gives TNL_ERR_SESSION
// rather than an old time.
int TunnelLib::lastIOTime(int sid) {
    if (!agentStarted_ || !validSid(sid)) return TNL_ERR_ARGUMENT;
    if (!sessions_[sid].inUse) return TNL_ERR_SESSION;
    return sessions_[sid].lastIOTime;
}

// A wrong magic leaves the mode as it was. sharedStart hands the flag to the session layer, so a
// change takes effect at the next start, not on a running library.
int TunnelLib::setPrivateServerMode(uint8_t flag, uint32_t magic) {
    if (magic != 0x3b5e917du) return -1;
    privateServerMode_ = flag;
    return 0;
}
