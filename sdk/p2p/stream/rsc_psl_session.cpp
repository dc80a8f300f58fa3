// The stream's default session layer: the library's own sessions (table lock, channel writes, session
// checks, channel switches and the private callback slots).
#include <atomic>

#include "p2p/platform/tconn_manager.h"
#include "p2p/session/psl_channels.h"
#include "p2p/session/psl_private.h"
#include "p2p/session/psl_session.h"
#include "p2p/stream/rsc_session.h"

namespace {

// The slots hold the session layer's own function type: these forward to the stream's callbacks (one
// receive and one idle function serve every channel).
std::atomic<RscRecvFn> g_recv{nullptr};
// One slot serves all channels, so the last non-null function set is the one called for each of
// them.
std::atomic<RscIdleFn> g_idle{nullptr};

// The pointer is loaded once, so the null test and the call see the same function even if another
// thread stores a new one in between.
void recvTrampoline(int sid, int channel, const uint8_t *data, int length, int status) {
    if (RscRecvFn f = g_recv.load()) f(sid, (uint8_t)channel, data, length, status);
}
void idleTrampoline(int sid, int channel, const uint8_t *, int, int) {
    if (RscIdleFn f = g_idle.load()) f(sid, (uint8_t)channel, 0, 0, 0);
}

class PslRscSession : public RscSession {
  public:
    void lock() override { psl_session_lock(); }
    void unlock() override { psl_session_unlock(); }
    int write(int sid, const uint8_t *buf, int len, uint8_t ch) override {
        // Refused before the cast, which would turn -1 into a length of 4294967295.
        if (len < 0) return PSL_ERR_INVALID;
        return PSL_Session_Write(sid, buf, (uint32_t)len, ch);
    }
    int check(int sid) override { return _PSL_CheckSession(sid); }
    int peerProtocol(int sid) override { return PSL_Session_Peer_Protocol(sid); }
    void channelOn(int sid, uint8_t ch) override { PSL_Session_Channel_ON(sid, ch); }
    void channelOff(int sid, uint8_t ch) override { PSL_Session_Channel_OFF(sid, ch); }
    void setRecvCallback(int sid, uint8_t ch, RscRecvFn fn) override {
        // Stored before the trampoline is registered, so the first call finds it. A null fn
        // unregisters this channel only and leaves the slot alone, since other channels may still
        // be using it.
        if (fn) g_recv = fn;
        PSL_Private_Set_Channel_Recv_Callback(sid, ch, fn ? recvTrampoline : nullptr, PSL_PRIVATE_MAGIC);
    }
    void setIdleCallback(int sid, uint8_t ch, RscIdleFn fn) override {
        if (fn) g_idle = fn;
        PSL_Private_Set_Channel_Idle_Callback(sid, ch, fn ? idleTrampoline : nullptr, PSL_PRIVATE_MAGIC);
    }
    bool atBurstEnd(void (*fn)()) override { return _PSL_AtSpellEnd(fn); }
    // The table lock is held from the route lookup until the connection is taken. Null comes back
    // when there is no route or connection, and for the TCP relay route; otherwise the opaque
    // pointer is a LinuxConn to hand to waitReceive and giveBackReceive.
    void *takeReceive(int sid) override {
        PslTableLock lk;
        LinuxConn *conn = nullptr;
        const int route = _PSL_GetRoute(sid, &conn, nullptr);
        if (route < 0 || !conn || route == PSL_ROUTE_RELAY_TCP) return nullptr;
        return _PSL_TakeReceive(conn);
    }
    uint64_t receiveGeneration() override { return _PSL_ReaderGeneration(); }
    // The result tells whether the taken connection can still be used, not whether data came: a
    // wait that merely times out also returns true. The state is tested again afterwards because
    // the connection may be destroyed or the layer stopped during the wait.
    bool waitReceive(void *taken, int sid, uint8_t ch, uint64_t seen, uint32_t ms) override {
        auto *conn = static_cast<LinuxConn *>(taken);
        if (!conn || !_PSL_Running() || conn->destroyed.load()) return false;
        _PSL_WaitForData(sid, ch, seen, ms, conn);
        return _PSL_Running() && !conn->destroyed.load();
    }
    void giveBackReceive(void *taken) override { _PSL_GiveBackReceive(static_cast<LinuxConn *>(taken)); }
    void wakeReceivers() override { _PSL_NotifyReaders(); }
};

}  // namespace

// Built on the first call, which the language makes thread-safe, and shared by all callers, who
// must not delete it.
RscSession *rsc_Session_Default(void) {
    static PslRscSession s;
    return &s;
}
