// What the reliable stream needs of the session layer, as one interface: the session table lock, writing a
// packet on a session channel, the session's state and peer protocol, switching a channel on and off, and
// the two per-channel callback slots. The session layer installs its implementation; tests install a fake.
#pragma once

#include <stdint.h>

// Called for every packet of the channel with status = the session's state check (negative: the session
// ended; the call then carries no packet).
typedef void (*RscRecvFn)(int sid, uint8_t ch, const uint8_t *pkt, int len, int status);
// Called with the session table lock held once the session socket has been idle, for each channel whose
// receive callback got packets since the last call.
typedef void (*RscIdleFn)(int sid, uint8_t ch, int, int, int);

class RscSession {
  public:
    virtual ~RscSession() = default;
    virtual void lock() = 0;  // recursive
    virtual void unlock() = 0;
    // Writes one packet (at most 1,388 bytes); > 0 on success, negative on failure.
    virtual int write(int sid, const uint8_t *buf, int len, uint8_t ch) = 0;
    // 0 while connected; -22 closed by the peer, -23 timed out, -14 no such session, -12 not initialised.
    virtual int check(int sid) = 0;
    virtual int peerProtocol(int sid) = 0;
    virtual void channelOn(int sid, uint8_t ch) = 0;
    virtual void channelOff(int sid, uint8_t ch) = 0;
    // A null function clears the slot.
    virtual void setRecvCallback(int sid, uint8_t ch, RscRecvFn fn) = 0;
    virtual void setIdleCallback(int sid, uint8_t ch, RscIdleFn fn) = 0;
    // Called from a receive callback: runs fn once when the receiving thread has handled the datagrams it
    // read together (a burst) and left the lock; false when it cannot (the caller then acts at once).
    virtual bool atBurstEnd(void (*fn)()) {
        (void)fn;
        return false;
    }
    // A reader about to wait for data of session sid may receive the session's datagrams itself while it
    // waits, instead of being woken by the thread that receives them. takeReceive: a handle, or null when it
    // cannot (another thread receives for this one, a relay over TCP ...; the reader then waits as before).
    // receiveGeneration is read before the reader looks at its channel for the last time; waitReceive waits
    // up to ms in the handle and hands on what arrives, and returns at once when wakeReceivers was called
    // since that generation (false: the handle no longer serves, the session's socket or the library went);
    // giveBackReceive ends the hold. No lock held for any of them.
    virtual void *takeReceive(int sid) {
        (void)sid;
        return nullptr;
    }
    virtual uint64_t receiveGeneration() { return 0; }
    virtual bool waitReceive(void *taken, int sid, uint8_t ch, uint64_t seen, uint32_t ms) {
        (void)taken, (void)sid, (void)ch, (void)seen, (void)ms;
        return false;
    }
    virtual void giveBackReceive(void *taken) { (void)taken; }
    virtual void wakeReceivers() {}
};

// Installs the session layer the stream works over (before RSC_Initialize; not owned). Null puts back the
// default, the library's own sessions.
void rsc_Session_Install(RscSession *s);
RscSession *rsc_Session_Default(void);
