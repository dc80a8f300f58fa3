// The reliable stream channel's shared state: the channel and its send list, the channel table and the
// helpers both halves use. rsc_channel.cpp opens, closes, receives and reads; rsc_send.cpp is the send
// path (the send list, the window and the send thread). Every channel field is guarded by the session
// table lock.
#pragma once

#include <string.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "p2p/stream/rsc_api.h"
#include "p2p/stream/rsc_congestion.h"
#include "p2p/stream/rsc_packet.h"
#include "p2p/stream/rsc_rate.h"
#include "p2p/stream/rsc_recv.h"
#include "p2p/stream/rsc_session.h"

namespace rsc_chan {

constexpr uint8_t kWatchdog = 120;
// While closing, this many heartbeats without a word from the peer end the close. Ten, as long as a FIN is
// tried: under burst loss the peer's few packets of a close (a heartbeat and an answer a second) can all be
// lost for several seconds while our unacknowledged tail waits, and ending the close then leaves the peer
// reading a close instead of the end of its data.
constexpr uint8_t kWatchdogDestroying = 10;
constexpr uint32_t kBlockAbove = 1048576;
constexpr uint64_t kNeverSentAge = 16000000;
constexpr uint64_t kSlowWriteUs = 2001;
// A FIN never acknowledged is given up after this long at least, as long as the closing watchdog tolerates
// silence: an outage of our direction alone, which the watchdog does not see,
// must not end the close before the FIN got through, or the peer reads a close instead of the end of data.
constexpr uint64_t kFinGiveUpMinUs = 10000000;
// The FIN is sent again at least this often (the heartbeat's interval) instead of backing off to the
// retransmission ceiling: it is one small packet, and a long back-off would leave few tries before the
// give-up.
constexpr uint32_t kFinResendMaxUs = 1000000;
constexpr uint64_t kLossEventMinUs = 100000;
constexpr int kChannels = 32;  // session channels

inline RscSession *g_session = rsc_Session_Default();

// Ahead of the monotonic clock by this much (rsc_Test_AdvanceClock): a test passes idle time at once.
inline std::atomic<uint64_t> g_clockAheadUs{0};

// The send path's clock, in microseconds.
inline uint64_t nowUs() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           g_clockAheadUs.load(std::memory_order_relaxed);
}
inline void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
// Acknowledgements held back on a channel that acknowledges in batches go this long after the first was
// held, when neither the batch filled nor the session's idle hook ran.
constexpr uint64_t kAckHoldUs = 1000;

struct Node {
    RSCHeader h;
    std::vector<uint8_t> data;
    uint64_t sentUs = 0;  // 0: never sent
    uint16_t cwnd = 0;
    uint8_t mark = 0;    // fast retransmit: 1 wanted, 2 done
    bool ahead = false;  // counted in the channel's sentAhead
    RscRateSample rs;
};

struct Channel {
    int sid = -1;
    uint8_t ch = 0;
    bool inUse = false, established = false, allowWrite = false;
    uint8_t wdt = 0;
    uint8_t finState = 0;
    bool hbRecv = false, hbAckRecv = false;
    uint8_t remoteIndex = 0, lastRemoteIndex = 0;
    bool remoteIndexSet = false;
    uint8_t sendThreadState = 0, recvState = 0;
    bool stop = false, recvDone = false;
    int pslError = 0;
    bool finRecv = false;
    uint8_t remoteVersion = 0;
    bool localAbort = false, forceStop = false, destroying = false;
    int writing = 0;
    int reading = 0;              // threads inside RSC_Read on this entry
    uint32_t readInterrupts = 0;  // rsc_Interrupt_Read calls: a reader that sees it move leaves its wait
    uint8_t specificId = 0;
    bool localExit = false, remoteExit = false;
    bool finSent = false;
    uint64_t tFinSentUs = 0;
    int hbElapsed = 0;
    int nextWaitMs = 100;
    int maxSendBuffer = -1;

    RscReceiver recv;
    std::vector<uint8_t> wbuf;  // capacity = this channel's max packet data size
    size_t maxData = RSC_MAX_DATA;
    RSCSeq sendSeq{0, 0};

    std::list<Node> sendList;
    // Nodes of acknowledged packets kept for the next writes, each with its data buffer: a steady stream
    // allocates nothing per packet. At most kSpareSendNodes.
    std::list<Node> spareNodes;
    Node *lastSent = nullptr;
    // The first node never sent (nodes go out in list order, so those before it are in flight) and how many
    // come before it: the acknowledgement clock starts there instead of walking the window on every ack.
    std::list<Node>::iterator firstUnsent = sendList.end();
    uint32_t sentAhead = 0;
    // Of those, the ones taken for lost (mark 1) and not yet sent again: they are no longer in flight.
    uint32_t lostAhead = 0;
    uint32_t sendQBytes = 0;
    uint16_t cwnd = 0, wmax = 0;
    uint64_t epochUs = 0;
    // One window reduction per loss event. The event of the last reduction (at reducedUs) covers every
    // packet queued by then, below recoverSeq (packed for the window it reduced), and lasts at least the send
    // thread's longest pause, the period at which its passes used to find losses: a loss inside it is sent
    // again without reducing the window again. (The cubic window takes seconds to grow back; reduced for
    // every window with a loss, it would sink to a few packets at a steady 1 % loss.)
    RSCSeq recoverSeq{0, 0};
    uint64_t reducedUs = 0;
    // The send thread runs its whole pass at once instead of at the end of its pause: set when a selective
    // acknowledgement asks the cubic window for a retransmission, and by the closes.
    std::atomic<bool> kick{false};
    // Set when a packet left acknowledgements held back on a channel that lets several packets pass before
    // it acknowledges (RSC_Set_Max_Pending_ACK_Number): the send thread sends them kAckHoldUs after
    // acksHeldUs, since the session's idle hook never runs while packets keep arriving (a peer's
    // acknowledgements of our own data, for one), and the sender would otherwise wait for its time-out.
    std::atomic<bool> acksHeld{false};
    uint64_t acksHeldUs = 0;
    // The send thread's sleep (wakeSend): it sleeps until its next pass, the pacer's next release or a held
    // acknowledgement's deadline, whichever comes first, and whoever gives it work earlier names the time.
    // wakeAtUs: the earliest time asked for since it last woke (set under sendWakeLock; read without it
    // to skip asking again, which is safe because the thread looks at the channel after it resets it);
    // sleepUntilUs: the deadline of its sleep, 0 while awake (under sendWakeLock).
    std::mutex sendWakeLock;
    std::condition_variable sendWakeCv;
    std::atomic<uint64_t> wakeAtUs{UINT64_MAX};
    uint64_t sleepUntilUs = 0;
    // An established channel with nothing queued or written: its send thread skips the passes of its pace
    // that would find nothing and sleeps until its next heartbeat. The pace's grid is kept (idlePassUs, the
    // pass it skipped first, and the pace idlePaceUs), so the first write afterwards (sendWork) has its pass
    // where it would have fallen. Under the session table lock.
    bool sendIdle = false;
    uint64_t idlePassUs = 0, idlePaceUs = 0, idleWorkPassUs = 0;
    // An ACK2 held while the session handles a burst of datagrams: sent at the burst's end (burstEnd).
    bool ackAtBurstEnd = false;
    // Writers wait for the send queue to fall below this (0: none waits): acknowledgements wake them only
    // then.
    uint32_t roomWanted = 0;
    RSCRtt rtt{};
    // The window and pacing follow the path model (rsc_rate.h); the cubic window of the protocol's reference
    // sender is kept for comparison (rsc_Test_SetCubic).
    RscRate rate{};
    bool cubic = false;
    std::atomic<bool> paceHeld{false};  // the pacer held packets back: the send thread sends them
    // The latest transmission time among the acknowledged packets: a packet sent a reordering allowance
    // before it and still unacknowledged was lost (a retransmission too), and a time-out sends again only
    // such packets and the oldest one, never a whole window that merely waited for late acknowledgements.
    uint64_t rackSentUs = 0;
    RSCTestCounters counters{};
    // Arrival of full data packets: when the last one came, the mean spacing of those that came in a row
    // and how many came since the last shorter one or the last write of our own (a request and its answer
    // are no flow). A reader that finds nothing to read while a long run keeps coming waits a few spacings
    // before it sleeps for data, so one wake-up takes several packets instead of one each.
    uint64_t fullDataUs = 0;
    uint32_t fullGapUs = 0;
    uint32_t fullRun = 0;
    // The path's round trip as the heartbeats measure it (the least seen; 0 none yet): a reader gathers
    // for a small part of it only, never on a path so short that its peer waits for our acknowledgements.
    uint64_t hbSentUs = 0;
    uint32_t hbRttUs = 0;

    std::mutex ackLock;
    std::deque<std::array<uint8_t, RSC_HEADER_SIZE>> ackQueue;
    std::thread sender;
};

struct Layer {
    bool initialised = false;
    int count = 128;
    std::vector<std::unique_ptr<Channel>> table;
    int maxData = RSC_MAX_DATA;
    int nextSpecific = 1;
    int lastClaimed = -1;
    uint32_t created = 0;
    bool debug = false;
    bool privateFlag = false;
    bool cubic = false;  // new channels use the cubic window
    RSCSeq firstSeq{0, 0};
    // Waiting readers and writers: the receive path and the closes bump a generation, so a waiter ends its
    // pause early instead of sleeping it out. Readers and writers wait apart, and a side is signalled only
    // while someone waits on it: data wakes readers, acknowledgements writers. A leaf lock, taken inside the
    // session table lock.
    std::mutex wakeLock;
    std::condition_variable wakeCv[2];
    uint64_t wakeGen[2] = {0, 0};
    int waiters[2] = {0, 0};
    // Data wakes the readers of its channel only (a reader idle on a quiet channel sleeps on while another
    // carries a flow): each waiting reader is on this list with its own condition, and a channel's data bumps
    // the generation of its slot (channel id modulo kReadSlots; a shared slot only wakes a reader for
    // nothing). What concerns every reader bumps wakeGen[kReader] and wakes them all.
    static constexpr int kReadSlots = 64;
    uint64_t readGen[kReadSlots] = {};
    struct ReadWaiter {
        int slot;
        std::condition_variable cv;
        ReadWaiter *next;
    };
    ReadWaiter *readWaiters = nullptr;
    // Readers waiting in the session's receive (RSC_Read): waking readers wakes the session's waits too.
    std::atomic<int> receivers{0};
};
// Never destroyed: a process may exit with channels open, their send threads still running.
inline Layer &g = *new Layer;

struct Lock {
    Lock() { g_session->lock(); }
    ~Lock() { g_session->unlock(); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

inline uint32_t liveChannels() {
    uint32_t n = 0;
    for (auto &c : g.table)
        if (c->inUse) ++n;
    return n;
}

inline constexpr unsigned kWakeReaders = 1, kWakeWriters = 2, kWakeAll = 3;
enum { kReader = 0, kWriter = 1 };

// Set while this thread waits in the session's receive: what it receives there wakes nobody else for it.
inline thread_local bool t_receiving = false;
// The channel of the reader waiting in the session's receive on this thread, and the packets it handed on
// there for that channel and for others.
inline thread_local const Channel *t_receivingFor = nullptr;
inline thread_local uint32_t t_receivedOwn = 0, t_receivedOther = 0;

inline void wakeWaiters(unsigned who = kWakeAll) {
    if ((who & kWakeReaders) && g.receivers.load() > (t_receiving ? 1 : 0)) g_session->wakeReceivers();
    bool notify[2] = {false, false};
    {
        std::lock_guard<std::mutex> l(g.wakeLock);
        for (int k = 0; k < 2; ++k) {
            if (!(who & (1u << k))) continue;
            ++g.wakeGen[k];
            notify[k] = g.waiters[k] > 0;
        }
        if (who & kWakeReaders)
            for (Layer::ReadWaiter *w = g.readWaiters; w; w = w->next) w->cv.notify_one();
    }
    if (notify[kWriter]) g.wakeCv[kWriter].notify_all();
}
// Wakes the readers of channel id (data came for them).
inline void wakeReadersOf(int id) {
    if (g.receivers.load() > (t_receiving ? 1 : 0)) g_session->wakeReceivers();
    const int slot = id % Layer::kReadSlots;
    std::lock_guard<std::mutex> l(g.wakeLock);
    ++g.readGen[slot];
    for (Layer::ReadWaiter *w = g.readWaiters; w; w = w->next)
        if (w->slot == slot) w->cv.notify_one();
}
inline uint64_t wakeGen(int side) {
    std::lock_guard<std::mutex> l(g.wakeLock);
    return g.wakeGen[side];
}
// What a reader of channel id has seen of the wake-ups that concern it (read it under the session lock).
struct ReadSeen {
    uint64_t all = 0, own = 0;
};
inline ReadSeen readSeen(int id) {
    std::lock_guard<std::mutex> l(g.wakeLock);
    return ReadSeen{g.wakeGen[kReader], g.readGen[id % Layer::kReadSlots]};
}
// Pauses a reader of channel id up to us, less once its channel's readers or all readers were woken after
// `seen`; whether it was woken.
inline bool waitRead(int id, ReadSeen seen, std::chrono::microseconds us) {
    std::unique_lock<std::mutex> l(g.wakeLock);
    Layer::ReadWaiter self{id % Layer::kReadSlots, {}, g.readWaiters};
    g.readWaiters = &self;
    const bool woken = self.cv.wait_for(
        l, us, [&] { return g.wakeGen[kReader] != seen.all || g.readGen[self.slot] != seen.own; });
    for (Layer::ReadWaiter **p = &g.readWaiters; *p; p = &(*p)->next) {
        if (*p == &self) {
            *p = self.next;
            break;
        }
    }
    return woken;
}
// Pauses up to us, less once the side's waiters were woken after `seen` was read (read it under the session
// lock).
inline void waitWake(int side, uint64_t seen, std::chrono::microseconds us) {
    std::unique_lock<std::mutex> l(g.wakeLock);
    ++g.waiters[side];
    g.wakeCv[side].wait_for(l, us, [side, seen] { return g.wakeGen[side] != seen; });
    --g.waiters[side];
}

inline Channel *byId(int id) {
    if (!g.initialised || id < 0 || id >= (int)g.table.size()) return nullptr;
    return g.table[id].get();
}

inline void sendControl(Channel &c, uint8_t type) {
    RSCHeader h = rsc_Header_Make(type, 0, RSCSeq{0, 0}, c.remoteIndex);
    uint8_t b[RSC_HEADER_SIZE];
    rsc_Header_Write(b, &h);
    g_session->write(c.sid, b, sizeof b, c.ch);
}

// Asks the send thread to look at the channel by atUs (0: at once); it sleeps on until then otherwise.
inline void wakeSend(Channel &c, uint64_t atUs) {
    if (atUs >= c.wakeAtUs.load(std::memory_order_acquire)) return;
    bool notify;
    {
        std::lock_guard<std::mutex> l(c.sendWakeLock);
        if (atUs >= c.wakeAtUs.load(std::memory_order_relaxed)) return;
        c.wakeAtUs.store(atUs, std::memory_order_release);
        notify = c.sleepUntilUs != 0 && atUs < c.sleepUntilUs;
    }
    if (notify) c.sendWakeCv.notify_one();
}

struct SessionSink : RscAckSink {
    Channel &c;
    explicit SessionSink(Channel &ch) : c(ch) {}
    void sendNow(const uint8_t *pkt, size_t len) override {
        ++c.counters.acksSent;
        g_session->write(c.sid, pkt, (int)len, c.ch);
    }
    void queueAck(const uint8_t *hdr) override {
        if (hdr[4] == RSC_MSG_DATA_ACK || hdr[4] == RSC_MSG_PRIVATE_DATA_ACK) ++c.counters.acksSent;
        std::array<uint8_t, RSC_HEADER_SIZE> a;
        memcpy(a.data(), hdr, RSC_HEADER_SIZE);
        bool first;
        {
            std::lock_guard<std::mutex> l(c.ackLock);
            first = c.ackQueue.empty();
            c.ackQueue.push_back(a);
        }
        if (first) wakeSend(c, 0);
    }
};

// The send path (rsc_send.cpp).
void drainAcks(Channel &c);
void setWindow(Channel &c);
bool isData(const Node &n);
void advanceUnsent(Channel &c);
uint32_t inFlight(const Channel &c);
void markLost(Channel &c, Node &n);
void clearSendList(Channel &c);
int transmit(Channel &c, Node &n);
void append(Channel &c, const RSCHeader &h, const uint8_t *data, size_t len);
void sendWork(Channel &c);  // something was written or queued: an idle send thread has work again
void pack(Channel &c);
std::list<Node>::iterator removeNode(Channel &c, std::list<Node>::iterator it);
void removeFirstOfType(Channel &c, uint8_t type);
uint32_t sample(Channel &c, const Node &n);
void ackClock(Channel &c);
void onDataAck(Channel &c, RSCSeq s, uint8_t type);
void onAck2(Channel &c, RSCSeq s);
void onSack2(Channel &c, const RSCPacket &p);
int checkSendQ(Channel &c);
void sendThread(int id);

// Channel upkeep (rsc_channel.cpp).
void release(Channel &c);
void resetWdt(Channel &c);
void joinSender(Channel &c);
void waitWriters(Channel &c);
void waitReaders(Channel &c);

}  // namespace rsc_chan
