// Reliable stream channels: the channel table, opening and closing, the receive callback, reading and
// writing (the send thread with its window and retransmissions is rsc_send.cpp). Every channel field is
// guarded by the session table lock; nothing sleeps while holding it.
#include "p2p/stream/rsc_channel.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace rsc_chan {

void release(Channel &c) {
    if (!c.inUse) return;
    uint8_t keep = c.remoteIndex;
    uint8_t spec = c.specificId;
    clearSendList(c);
    c.spareNodes.clear();
    c.recv = RscReceiver();
    c.wbuf.clear();
    {
        std::lock_guard<std::mutex> l(c.ackLock);
        c.ackQueue.clear();
    }
    c.sid = -1;
    c.ch = 0;
    c.inUse = c.established = c.allowWrite = false;
    c.wdt = c.finState = 0;
    c.hbRecv = c.hbAckRecv = false;
    c.remoteIndex = 0;
    c.lastRemoteIndex = keep;
    c.remoteIndexSet = false;
    c.sendThreadState = c.recvState = 0;
    c.stop = c.recvDone = false;
    c.pslError = 0;
    c.finRecv = false;
    c.remoteVersion = 0;
    c.localAbort = c.forceStop = c.destroying = false;
    c.writing = 0;
    c.specificId = spec;
    c.localExit = c.remoteExit = false;
    c.finSent = false;
    c.tFinSentUs = 0;
    c.hbElapsed = 0;
    c.nextWaitMs = 100;
    c.maxSendBuffer = -1;
    c.sendSeq = RSCSeq{0, 0};
    c.sendQBytes = 0;
    c.cwnd = c.wmax = 0;
    c.epochUs = 0;
    c.recoverSeq = RSCSeq{0, 0};
    c.reducedUs = 0;
    c.kick = false;
    c.wakeAtUs = UINT64_MAX;
    c.sendIdle = false;
    c.idlePassUs = c.idlePaceUs = c.idleWorkPassUs = 0;
    c.roomWanted = 0;
    c.acksHeld = false;
    c.acksHeldUs = 0;
    c.ackAtBurstEnd = false;
    c.rate = RscRate{};
    c.cubic = false;
    c.paceHeld = false;
    c.rackSentUs = 0;
    c.fullDataUs = 0;
    c.fullGapUs = 0;
    c.fullRun = 0;
    c.hbSentUs = 0;
    c.hbRttUs = 0;
    rsc_Rtt_Init(&c.rtt);
    c.counters = RSCTestCounters{};
    // A reader still waiting on the entry finds it released (a bad id) now rather than at its time-out.
    wakeWaiters(kWakeReaders);
}

// In-order packets of one burst acknowledged by one ACK2 at most this many at a time.
constexpr uint32_t kBurstAcks = 16;
// Data packets of the largest size count as a flow's full packets; a reader waiting in a run of at least
// kFlowRun of them gathers up to kGatherPackets spacings' worth, at most kGatherMaxUs and a sixteenth of the
// path's round trip, before it sleeps for data. Full packets more than kFlowGapUs apart are no flow.
constexpr uint32_t kFlowRun = 8, kGatherPackets = 6;
constexpr uint64_t kGatherMaxUs = 600, kGatherMinUs = 40, kFlowGapUs = 2000, kGatherRttShare = 16;

void noteData(Channel &c, uint32_t length) {
    if (length < RSC_MAX_DATA) {
        c.fullRun = 0;
        return;
    }
    const uint64_t now = nowUs();
    const uint64_t gap = now - c.fullDataUs;
    if (c.fullDataUs == 0 || gap > kFlowGapUs) {
        c.fullGapUs = 0;  // a new flow: no spacing known yet
        c.fullRun = 0;
    } else {
        c.fullGapUs =
            c.fullGapUs ? (uint32_t)((c.fullGapUs * 7u + gap) / 8u) : (uint32_t)std::max<uint64_t>(gap, 1);
    }
    ++c.fullRun;
    c.fullDataUs = now;
}

// How long a reader with nothing to read lets packets of a running flow gather first (0: wait at once).
uint64_t gatherUs(const Channel &c) {
    // A channel that acknowledges every so many packets (the tunnel's) already wakes its sender once per
    // batch; gathering there would only hold the batch's acknowledgement back.
    if (c.recv.maxPendingAck != 0 || c.fullRun < kFlowRun || !c.fullGapUs) return 0;
    const uint64_t now = nowUs(), since = now - c.fullDataUs;
    if (since > kFlowGapUs) return 0;
    // A part of the path's round trip at most: on a short path the sender's window is a few packets and
    // waits for our acknowledgements, which a gathering reader would hold back.
    const uint64_t rtt = c.hbRttUs;
    if (!rtt) return 0;
    const uint64_t want =
        std::min<uint64_t>({kGatherMaxUs, rtt / kGatherRttShare, (uint64_t)c.fullGapUs * kGatherPackets});
    return want > since + kGatherMinUs ? want - since : 0;
}
// Reader and writer wake-ups owed at the end of the burst the calling thread is handling, and the channels
// whose readers are owed one (all readers once more than kBurstReaders channels had data).
thread_local unsigned t_burstWake = 0;
constexpr int kBurstReaders = 8;
thread_local int t_burstReaders[kBurstReaders];
thread_local int t_burstReaderCount = 0;

// The end of a burst the session handled: the ACK2s held for it go, then the waiters owed a wake-up are woken
// (outside the session lock, so they do not at once wait for it).
void burstEnd() {
    const unsigned who = t_burstWake;
    t_burstWake = 0;
    int readers[kBurstReaders];
    const int nReaders = t_burstReaderCount;
    std::copy(t_burstReaders, t_burstReaders + nReaders, readers);
    t_burstReaderCount = 0;
    {
        Lock l;
        if (g.initialised) {
            for (auto &p : g.table) {
                Channel &c = *p;
                if (!c.ackAtBurstEnd) continue;
                c.ackAtBurstEnd = false;
                if (!c.inUse) continue;
                SessionSink sink(c);
                c.recv.flushAcks(c.remoteIndex, sink);
            }
        }
    }
    if (who) wakeWaiters(who);
    if (!(who & kWakeReaders))
        for (int i = 0; i < nReaders; ++i) wakeReadersOf(readers[i]);
}

// A writer waits while more than this is queued: 1 MiB, or two windows on a path whose window holds more
// (a long fast path would otherwise run short of data to send before the acknowledgements come back).
uint32_t blockAbove(const Channel &c) {
    return std::max<uint32_t>(kBlockAbove, 2u * c.cwnd * (uint32_t)c.maxData);
}

void resetWdt(Channel &c) {
    c.wdt = c.destroying ? kWatchdogDestroying : kWatchdog;
}

void joinSender(Channel &c) {
    if (c.sender.joinable()) c.sender.join();
}

// Waits, without the lock, until no writer is inside the channel (a writer leaves on destroy or abort).
namespace {
// Called with the session lock held: lets the callers counted in `inside` leave.
void waitUntilLeft(const int &inside, int napMs) {
    while (inside > 0) {
        g_session->unlock();
        sleepMs(napMs);
        g_session->lock();
    }
}
}  // namespace

void waitWriters(Channel &c) {
    waitUntilLeft(c.writing, 5);
}

void waitReaders(Channel &c) {
    waitUntilLeft(c.reading, 1);
}

}  // namespace rsc_chan

using namespace rsc_chan;

void rsc_Session_Install(RscSession *s) {
    g_session = s ? s : rsc_Session_Default();
}

void rsc_Test_SetFirstSeq(uint32_t id, uint32_t epoch) {
    g.firstSeq = RSCSeq{id, epoch};
}

void rsc_Test_SetCubic(int on) {
    Lock l;
    g.cubic = on != 0;
}

int rsc_Test_Counters(int RSC_ID, RSCTestCounters *out) {
    if (!out) return RSC_ERR_BAD_ARGUMENT;
    Lock l;
    Channel *cp = byId(RSC_ID);
    if (!cp || !cp->inUse) return RSC_ERR_BAD_ID;
    *out = cp->counters;
    const RscRate &r = cp->rate;
    out->probeRtts = r.probeRtts;
    out->probeRttUs = r.probeRttUs;
    if (r.mode == RSC_RATE_PROBE_RTT) out->probeRttUs += nowUs() - r.probeRttStartUs;
    return 0;
}

void rsc_Test_AdvanceClock(uint64_t us) {
    g_clockAheadUs += us;
}

int RSC_Get_Version(void) {
    return 0x03010523;
}

int RSC_Set_Max_Channel_Number(int n) {
    if (n > 0 && !g.initialised) g.count = n;
    return 0;
}

int RSC_Initialize(void) {
    if (!g_session) return RSC_ERR_NOT_INITIALIZED;
    Lock l;
    if (g.initialised) return RSC_ERR_ALREADY_INITIALIZED;
    g.table.clear();
    for (int i = 0; i < g.count; ++i) g.table.push_back(std::make_unique<Channel>());
    for (auto &c : g.table) rsc_Rtt_Init(&c->rtt);
    g.initialised = true;
    if (FILE *f = fopen("notimeout", "r")) {
        g.debug = true;
        printf("RSC_DebugMode ON\n");
        fclose(f);
    }
    return g.count;
}

int RSC_DeInitialize(void) {
    if (!g_session) return RSC_ERR_NOT_INITIALIZED;
    Lock l;
    if (!g.initialised) return RSC_ERR_NOT_INITIALIZED;
    for (auto &c : g.table)
        if (c->inUse) return RSC_ERR_CHANNELS_OPEN;
    g.table.clear();
    g.initialised = false;
    g.debug = false;
    return 0;
}

int RSC_Set_MaxPacketDataSize(int bytes) {
    if (bytes < RSC_MIN_DATA || bytes > RSC_MAX_DATA) return RSC_ERR_BAD_ARGUMENT;
    if (g_session) {
        Lock l;
        g.maxData = bytes;
    } else {
        g.maxData = bytes;
    }
    return 0;
}

int RSC_Create(int SID, int timeoutMs, uint8_t ChID) {
    if (!g_session || !g.initialised) return RSC_ERR_NOT_INITIALIZED;
    if (SID < 0) return -14;
    if (ChID >= kChannels) return RSC_ERR_BAD_ARGUMENT;
    int id = -1;
    {
        Lock l;
        if (!g.initialised) return RSC_ERR_NOT_INITIALIZED;
        const int n = (int)g.table.size();
        // The whole table first: a busy session channel may sit after a free entry.
        for (auto &c : g.table)
            if (c->inUse && c->sid == SID && c->ch == ChID) return RSC_ERR_CHANNEL_BUSY;
        for (int k = 0; k < n; ++k) {
            int i = (g.lastClaimed + 1 + k) % n;
            if (!g.table[i]->inUse) {
                id = i;
                break;
            }
        }
        if (id < 0) return RSC_ERR_NO_FREE_CHANNEL;
        Channel &c = *g.table[id];
        g.lastClaimed = id;
        ++g.created;
        c.specificId = (uint8_t)g.nextSpecific;
        g.nextSpecific = g.nextSpecific >= 254 ? 1 : g.nextSpecific + 1;
        c.inUse = true;
        c.remoteIndex = 0;
        c.maxData = (size_t)g.maxData;
        c.wbuf.reserve(c.maxData);
        c.sendSeq = g.firstSeq;
        c.recoverSeq = g.firstSeq;
        c.recv.setFirst(g.firstSeq);
        rsc_Rtt_Init(&c.rtt);
        c.sid = SID;
        c.ch = ChID;
        c.hbElapsed = 1000;  // the first heartbeat goes out at once
        g_session->channelOff(SID, ChID);
        g_session->channelOn(SID, ChID);
        g_session->setRecvCallback(SID, ChID, RSCRecvCB);
        g_session->setIdleCallback(SID, ChID, RSCAckFlushCB);
        try {
            c.sender = std::thread(sendThread, id);
        } catch (...) {
            release(c);
            return RSC_ERR_THREAD_START;
        }
        c.recvState = 2;
    }
    Channel &c = *g.table[id];
    int proto = g_session->peerProtocol(SID);
    bool needBoth = proto < 0 || proto >= 6;
    long polls = timeoutMs > 0 ? timeoutMs / 5 + 1 : -1;
    int result = 0;
    for (;;) {
        {
            Lock l;
            bool up = needBoth ? (c.hbRecv && c.hbAckRecv) : c.wdt != 0;
            int chk;
            if (up) {
                c.allowWrite = true;
                c.established = true;
                c.cubic = g.cubic;
                rsc_Rate_Init(&c.rate, nowUs());
                c.wmax = RSC_CWND_INITIAL;
                c.cwnd = c.cubic ? (uint16_t)RSC_CWND_INITIAL : (uint16_t)c.rate.cwnd;
                c.epochUs = nowUs();
                return id;
            }
            if (c.localExit) {
                result = RSC_ERR_LOCAL_EXIT;
            } else if (c.remoteExit) {
                result = RSC_ERR_REMOTE_EXIT;
            } else if ((chk = g_session->check(SID)) < 0) {
                result = chk;
            } else if (c.sendThreadState == 3 || c.recvState == 3) {
                result = c.pslError < 0 ? c.pslError : RSC_ERR_TIMEOUT;
            } else if (polls == 0) {
                result = RSC_ERR_TIMEOUT;
            }
            if (result) {
                c.stop = true;
                c.recvDone = true;
                wakeSend(c, 0);
                break;
            }
        }
        sleepMs(5);
        if (polls > 0) --polls;
    }
    joinSender(c);
    Lock l;
    release(c);
    return result;
}

int RSC_Create_Exit(int SID, uint8_t ChID) {
    if (SID < 0 || ChID >= kChannels) return RSC_ERR_BAD_ARGUMENT;
    if (!g_session || !g.initialised) return RSC_ERR_NOT_INITIALIZED;
    Lock l;
    for (auto &p : g.table) {
        Channel &c = *p;
        if (c.inUse && c.sid == SID && c.ch == ChID) {
            c.localExit = true;
            sendControl(c, RSC_MSG_EXIT);
            sendControl(c, RSC_MSG_QUIT);
            return 0;
        }
    }
    return RSC_ERR_BAD_ID;
}

void RSCAckFlushCB(int SID, uint8_t ChID, int, int, int) {
    if (!g_session || !g.initialised) return;
    for (auto &p : g.table) {
        Channel &c = *p;
        if (c.inUse && c.sid == SID && c.ch == ChID) {
            SessionSink sink(c);
            c.recv.flushAcks(c.remoteIndex, sink);
            return;
        }
    }
}

void RSCRecvCB(int SID, uint8_t ChID, const uint8_t *packet, int length, int status) {
    if (!packet || !g_session || length < 0) return;
    Lock l;
    if (!g.initialised) return;
    RSCPacket p;
    if (rsc_Packet_Check(packet, (size_t)length, &p) != 0) return;
    const RSCHeader &h = p.h;
    Channel *found = nullptr;
    int id = 0;
    for (auto &e : g.table) {
        Channel &c = *e;
        if (c.inUse && c.sid == SID && c.ch == ChID &&
            (h.index == 0 || h.type == RSC_MSG_HEARTBIT || c.specificId == h.index)) {
            found = &c;
            break;
        }
        ++id;
    }
    if (!found) return;
    Channel &c = *found;
    if (t_receiving) ++(&c == t_receivingFor ? t_receivedOwn : t_receivedOther);
    // Whoever the packet concerns looks again: data this channel's readers, acknowledgements the writers,
    // anything that ends or fails the channel both (and every reader).
    struct Wake {
        int id;
        unsigned who = kWakeAll;
        ~Wake() {
            if (!who) return;
            const bool burst = g_session->atBurstEnd(burstEnd);
            if (who == kWakeReaders) {
                if (!burst) {
                    wakeReadersOf(id);
                    return;
                }
                if (t_burstWake & kWakeReaders) return;
                for (int i = 0; i < t_burstReaderCount; ++i)
                    if (t_burstReaders[i] == id) return;
                if (t_burstReaderCount < kBurstReaders)
                    t_burstReaders[t_burstReaderCount++] = id;
                else
                    t_burstWake |= kWakeReaders;
                return;
            }
            if (burst)
                t_burstWake |= who;
            else
                wakeWaiters(who);
        }
    } wake{id};
    // A packet that stops the channel ends the send thread's sleep.
    struct StopWake {
        Channel &c;
        const bool was;
        ~StopWake() {
            if (!was && c.stop) wakeSend(c, 0);
        }
    } stopWake{c, c.stop};
    // A reader waits only with nothing to read: data wakes it when the channel turns readable.
    const bool wasReadable = c.recv.readable();
    if (status < 0) {
        c.pslError = status;
        return;
    }
    if (c.recvState == 3) return;
    if (h.type == RSC_MSG_HEARTBIT && h.version >= 4) {
        if (c.remoteIndexSet) {
            if (h.index != c.remoteIndex) return;
        } else if (h.index != c.lastRemoteIndex) {
            c.remoteIndex = h.index;
            c.remoteIndexSet = true;
        }
    }
    bool exitNow = c.recvDone || c.forceStop || (c.established && c.wdt == 0) || c.localAbort;
    if (!exitNow) {
        SessionSink sink(c);
        switch (h.type) {
            case RSC_MSG_HEARTBIT:
                c.remoteVersion = h.version;
                c.hbRecv = true;
                resetWdt(c);
                {
                    RSCHeader a = h;
                    a.type = RSC_MSG_HEARTBIT_ACK;
                    a.version = RSC_VERSION;
                    a.length = 0;
                    uint8_t b[RSC_HEADER_SIZE];
                    rsc_Header_Write(b, &a);
                    sink.queueAck(b);
                }
                break;
            case RSC_MSG_HEARTBIT_ACK:
                resetWdt(c);
                if (c.hbSentUs) {
                    const uint64_t rtt = nowUs() - c.hbSentUs;
                    if (c.hbRttUs == 0 || rtt < c.hbRttUs)
                        c.hbRttUs = (uint32_t)std::min<uint64_t>(rtt, UINT32_MAX);
                    c.hbSentUs = 0;
                }
                c.hbAckRecv = true;
                break;
            case RSC_MSG_DATA:
            case RSC_MSG_PRIVATE_DATA:
                resetWdt(c);
                noteData(c, h.length);
                if (c.recv.maxPendingAck == 0 && g_session->atBurstEnd(burstEnd)) {
                    c.recv.onData(p, c.remoteVersion, c.remoteIndex, sink, kBurstAcks - 1);
                    if (c.recv.acksHeld()) c.ackAtBurstEnd = true;
                } else {
                    c.recv.onData(p, c.remoteVersion, c.remoteIndex, sink);
                    if (c.recv.maxPendingAck > 0 && c.recv.acksHeld() && !c.acksHeld.exchange(true)) {
                        c.acksHeldUs = nowUs();
                        wakeSend(c, c.acksHeldUs + kAckHoldUs);
                    }
                }
                break;
            case RSC_MSG_FIN:
                if (!c.established) break;
                {
                    RSCHeader a = h;
                    a.type = RSC_MSG_FIN_ACK;
                    a.version = RSC_VERSION;
                    a.index = c.remoteIndex;
                    uint8_t b[RSC_HEADER_SIZE];
                    rsc_Header_Write(b, &a);
                    // Answered at once: the FIN ends our send thread, which would drain the queue.
                    g_session->write(c.sid, b, sizeof b, c.ch);
                }
                c.finRecv = true;
                c.finState |= 1;
                if (c.finState == 3) {
                    removeFirstOfType(c, RSC_MSG_FIN);
                    c.recvDone = true;
                }
                c.stop = true;
                break;
            case RSC_MSG_FIN_ACK:
                removeFirstOfType(c, RSC_MSG_FIN);
                c.finState |= 2;
                if (c.established) {
                    if (c.finState == 3) c.recvDone = true;
                    c.stop = true;
                }
                break;
            case RSC_MSG_QUIT:
                c.stop = true;
                removeFirstOfType(c, RSC_MSG_FIN);
                break;
            case RSC_MSG_ABORT: {
                RSCHeader a = h;
                a.type = RSC_MSG_ABORT_ACK;
                a.version = RSC_VERSION;
                a.index = c.remoteIndex;
                uint8_t b[RSC_HEADER_SIZE];
                rsc_Header_Write(b, &a);
                g_session->write(c.sid, b, sizeof b, c.ch);
                c.forceStop = true;
                c.stop = true;
                break;
            }
            case RSC_MSG_ABORT_ACK:
                removeFirstOfType(c, RSC_MSG_ABORT);
                c.recvDone = true;
                break;
            case RSC_MSG_EXIT:
                c.remoteExit = true;
                c.recvDone = true;
                break;
            case RSC_MSG_DATA_ACK:
            case RSC_MSG_PRIVATE_DATA_ACK:
                resetWdt(c);
                onDataAck(c, h.seq, h.type == RSC_MSG_DATA_ACK ? RSC_MSG_DATA_ACK : RSC_MSG_PRIVATE_DATA_ACK);
                break;
            case RSC_MSG_DATA_ACK2:
                resetWdt(c);
                onAck2(c, h.seq);
                break;
            case RSC_MSG_DATA_SACK2:
                resetWdt(c);
                onSack2(c, p);
                break;
            default:
                break;
        }
        if (!c.stop && !c.recvDone) {
            switch (h.type) {
                case RSC_MSG_DATA:
                case RSC_MSG_PRIVATE_DATA:
                    wake.who = !wasReadable && c.recv.readable() ? kWakeReaders : 0;
                    break;
                case RSC_MSG_DATA_ACK:
                case RSC_MSG_PRIVATE_DATA_ACK:
                case RSC_MSG_DATA_ACK2:
                case RSC_MSG_DATA_SACK2:
                    wake.who = c.roomWanted && c.sendQBytes < c.roomWanted ? kWakeWriters : 0;
                    break;
                case RSC_MSG_HEARTBIT:
                case RSC_MSG_HEARTBIT_ACK:
                    wake.who = 0;
                    break;
                default:
                    break;
            }
            return;
        }
    }
    c.recvState = 3;
    c.stop = true;
    sendControl(c, RSC_MSG_QUIT);
}

int RSC_Write(int RSC_ID, const void *buf, int len) {
    if (!g_session || !g.initialised) return RSC_ERR_NOT_INITIALIZED;
    if (RSC_ID < 0 || RSC_ID >= (int)g.table.size()) return RSC_ERR_BAD_ID;
    if (len < 0 || (len > 0 && !buf)) return RSC_ERR_BAD_ARGUMENT;
    Lock l;
    Channel *cp = byId(RSC_ID);
    if (!cp) return RSC_ERR_NOT_INITIALIZED;
    Channel &c = *cp;
    if (c.pslError < 0) return c.pslError;
    // A peer's abort closes the receive side too: report the abort, not a bad id.
    if (c.inUse && c.forceStop) return RSC_ERR_REMOTE_ABORT;
    if (!c.inUse || c.recvState != 2) return RSC_ERR_BAD_ID;
    if (!c.allowWrite || c.destroying) return RSC_ERR_CLOSED;
    if (c.localAbort) return RSC_ERR_LOCAL_ABORT;
    c.fullRun = 0;  // what comes back now may be the answer to this
    ++c.writing;
    struct Leave {
        Channel &c;
        ~Leave() { --c.writing; }
    } leave{c};
    if (c.maxSendBuffer > 0 && (uint64_t)c.sendQBytes + (uint64_t)len > (uint64_t)c.maxSendBuffer) {
        g_session->unlock();
        sleepMs(5);
        g_session->lock();
        return RSC_ERR_SEND_BUFFER_FULL;
    }
    if (c.maxSendBuffer == -1) {
        while (c.sendQBytes > blockAbove(c)) {
            if (!c.allowWrite || c.destroying) return RSC_ERR_CLOSED;
            if (c.localAbort) return RSC_ERR_LOCAL_ABORT;
            if (c.forceStop) return RSC_ERR_REMOTE_ABORT;
            if (c.pslError < 0) return c.pslError;
            int chk = g_session->check(c.sid);
            if (chk < 0) return chk;
            c.roomWanted = std::max<uint32_t>(c.roomWanted, blockAbove(c) + 1);
            const uint64_t seen = wakeGen(kWriter);
            g_session->unlock();
            waitWake(kWriter, seen, std::chrono::milliseconds(10));
            g_session->lock();
        }
    }
    const uint8_t *src = (const uint8_t *)buf;
    size_t left = (size_t)len;
    if (left > 0) sendWork(c);
    while (left > 0) {
        size_t room = c.maxData - c.wbuf.size();
        size_t n = left < room ? left : room;
        c.wbuf.insert(c.wbuf.end(), src, src + n);
        src += n;
        left -= n;
        if (c.wbuf.size() == c.maxData && left > 0) pack(c);
    }
    return len;
}

int rsc_Wait_Send_Room(int RSC_ID, uint32_t below, int timeoutMs) {
    if (!g_session || !g.initialised) return RSC_ERR_NOT_INITIALIZED;
    if (timeoutMs < 0) return RSC_ERR_BAD_ARGUMENT;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        uint64_t seen;
        {
            Lock l;
            Channel *cp = byId(RSC_ID);
            if (!cp) return g.initialised ? RSC_ERR_BAD_ID : RSC_ERR_NOT_INITIALIZED;
            Channel &c = *cp;
            if (c.pslError < 0) return c.pslError;
            if (c.inUse && c.forceStop) return RSC_ERR_REMOTE_ABORT;
            if (!c.inUse || c.recvState != 2) return RSC_ERR_BAD_ID;
            if (!c.allowWrite || c.destroying) return RSC_ERR_CLOSED;
            if (c.localAbort) return RSC_ERR_LOCAL_ABORT;
            if (c.sendQBytes < below) return 0;
            c.roomWanted = std::max(c.roomWanted, below);
            seen = wakeGen(kWriter);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return RSC_ERR_TIMEOUT;
        waitWake(kWriter, seen,
                 std::min<std::chrono::microseconds>(
                     std::chrono::milliseconds(10),
                     std::chrono::duration_cast<std::chrono::microseconds>(deadline - now) +
                         std::chrono::microseconds(1)));
    }
}

int rsc_Interrupt_Read(int RSC_ID) {
    if (!g_session || !g.initialised) return RSC_ERR_NOT_INITIALIZED;
    {
        Lock l;
        Channel *cp = byId(RSC_ID);
        if (!cp || !cp->inUse) return RSC_ERR_BAD_ID;
        ++cp->readInterrupts;
    }
    wakeReadersOf(RSC_ID);
    return 0;
}

int RSC_Flush(int RSC_ID) {
    if (!g_session || !g.initialised) return RSC_ERR_NOT_INITIALIZED;
    Lock l;
    Channel *cp = byId(RSC_ID);
    if (!cp) return g.initialised ? RSC_ERR_BAD_ID : RSC_ERR_NOT_INITIALIZED;
    Channel &c = *cp;
    if (c.pslError < 0) return c.pslError;
    // A peer's abort closes the receive side too: report the abort, not a bad id.
    if (c.inUse && c.forceStop) return RSC_ERR_REMOTE_ABORT;
    if (!c.inUse || c.recvState != 2) return RSC_ERR_BAD_ID;
    if (!c.allowWrite) return RSC_ERR_CLOSED;
    if (c.localAbort) return RSC_ERR_LOCAL_ABORT;
    pack(c);
    return 0;
}

int RSC_Read(int RSC_ID, void *buf, int size, int timeoutMs) {
    if (!g_session || !g.initialised) return RSC_ERR_NOT_INITIALIZED;
    int polls = timeoutMs / 10;
    if (polls < 1) polls = 1;
    // The same time-out as polls every 10 ms would give. The reader waits it out in one wait: whatever it
    // looks at below (data, an end, an abort, an error, the entry's release, an interrupt) wakes it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10 * polls);
    uint32_t interrupts = 0;
    {
        Lock l;
        Channel *cp = byId(RSC_ID);
        if (!cp || !cp->inUse) return g.initialised ? RSC_ERR_BAD_ID : RSC_ERR_NOT_INITIALIZED;
        Channel &c = *cp;
        if (c.forceStop) return RSC_ERR_REMOTE_ABORT;
        if (c.pslError < 0) return c.pslError;
        if (size < 0 || timeoutMs < 0 || (size > 0 && !buf)) return RSC_ERR_BAD_ARGUMENT;
        if (c.localAbort) return RSC_ERR_LOCAL_ABORT;
        if (c.recv.empty() && c.recvState != 2) return c.finRecv ? RSC_ERR_END_OF_DATA : RSC_ERR_CLOSED;
        if (c.recvState == 3 && c.recv.gapAtHead()) return RSC_ERR_CLOSED;
        if (c.finRecv && c.recv.empty()) return RSC_ERR_END_OF_DATA;
        ++c.reading;
        interrupts = c.readInterrupts;
    }
    // Counted while inside: an abort releases the entry only after its readers have seen the abort (a
    // released entry would read as a bad id).
    struct Reading {
        int id;
        ~Reading() {
            Lock l;
            if (g.initialised && id < (int)g.table.size()) --g.table[id]->reading;
        }
    } reading{RSC_ID};
    // A reader that has to wait receives the session's datagrams itself while it waits, when no other thread
    // does: what arrives for it then costs one wake-up (its own), not the receiving thread's and its wake-up
    // of this one. Given back on every way out.
    struct Taken {
        void *h = nullptr;
        bool tried = false;
        ~Taken() {
            if (h) g_session->giveBackReceive(h);
        }
    } taken;
    bool gathered = false;
    const Channel *self = nullptr;
    bool woken = false;
    int sessionEnded = 0;  // the session's own end, once a wait found it (what is queued is read first)
    auto nextSessionCheck = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        ReadSeen seen;
        uint64_t received = 0, gather = 0;
        int sid;
        uint8_t ch;
        {
            Lock l;
            if (!g.initialised) return RSC_ERR_NOT_INITIALIZED;
            Channel &c = *g.table[RSC_ID];
            self = &c;
            if (c.localAbort) return RSC_ERR_LOCAL_ABORT;
            if (c.forceStop) return RSC_ERR_REMOTE_ABORT;
            if (c.remoteExit) return RSC_ERR_REMOTE_EXIT;
            if (c.pslError < 0) return c.pslError;
            if (c.sid == -1) return RSC_ERR_BAD_ID;
            size_t n = c.recv.read((uint8_t *)buf, (size_t)size);
            if (n == 0 && sessionEnded < 0) {
                c.pslError = sessionEnded;
                return sessionEnded;
            }
            if (n > 0 || timeoutMs == 0 || c.finRecv || c.readInterrupts != interrupts)
                return n > 0 ? (int)n : RSC_ERR_TIMEOUT;
            if (woken) ++c.counters.emptyWakes;
            woken = false;
            if (!gathered) gather = gatherUs(c);
            seen = readSeen(RSC_ID);
            sid = c.sid;
            ch = c.ch;
            // Counted before the generation is read: a wake-up from now on also reaches the session's wait.
            if (taken.h) {
                ++g.receivers;
                received = g_session->receiveGeneration();
            }
        }
        const auto now = std::chrono::steady_clock::now();
        // A session that ended without its channels hearing it (it ended before this channel listened)
        // would leave the reader waiting for ever: asked as a wait times out and each second of a long one,
        // outside the channel lock (the session's lock comes first); told once what is queued is read.
        if (now >= nextSessionCheck || now >= deadline) {
            nextSessionCheck = now + std::chrono::seconds(1);
            if (const int rc = g_session->check(sid); rc < 0) {
                if (taken.h) --g.receivers;
                sessionEnded = rc;
                continue;
            }
        }
        if (now >= deadline) {
            if (taken.h) --g.receivers;
            return RSC_ERR_TIMEOUT;
        }
        const auto pause = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::min(deadline, nextSessionCheck) - now) +
                           std::chrono::microseconds(1);
        if (!taken.tried) {
            // Taken outside the lock; the channel is looked at again before the wait.
            taken.tried = true;
            taken.h = g_session->takeReceive(sid);
            if (taken.h) continue;
        }
        if (gather > 0 && now + std::chrono::microseconds(gather) < deadline) {
            // Full packets keep coming: the next few gather in the socket (held by this reader, or with the
            // thread that receives for it), in one wake-up (and one acknowledgement) instead of one each.
            gathered = true;
            {
                Lock l;
                if (Channel *cp = byId(RSC_ID)) ++cp->counters.gathers;
            }
            if (taken.h) --g.receivers;
            std::this_thread::sleep_for(std::chrono::microseconds(gather));
            continue;
        }
        if (taken.h) {
            t_receiving = true;
            t_receivingFor = self;
            t_receivedOwn = t_receivedOther = 0;
            bool held =
                g_session->waitReceive(taken.h, sid, ch, received, (uint32_t)((pause.count() + 999) / 1000));
            t_receiving = false;
            t_receivingFor = nullptr;
            --g.receivers;
            // What came was all another channel's: its own reader, waiting for the wake-up this thread
            // gives, would receive it in one wake-up instead of two, so the receive goes back for it to
            // take (a reader idle on a quiet channel would otherwise carry a busy one's traffic).
            if (held && t_receivedOther > 0 && t_receivedOwn == 0) held = false;
            if (!held) {
                g_session->giveBackReceive(taken.h);
                taken.h = nullptr;
            }
        } else {
            woken = waitRead(RSC_ID, seen, pause);
        }
    }
}

int RSC_Status_Check(int RSC_ID, RSCStatus *out) {
    if (!g_session || !g.initialised) return RSC_ERR_NOT_INITIALIZED;
    Lock l;
    Channel *cp = byId(RSC_ID);
    if (!cp || !cp->inUse) return RSC_ERR_BAD_ID;
    Channel &c = *cp;
    if (c.sendThreadState == 3 && c.recvState == 3) return RSC_ERR_CLOSED;
    if (out) {
        out->heartbeatsMissed = (uint16_t)(kWatchdog - std::min<uint8_t>(c.wdt, kWatchdog));
        out->heartbeatLimit = kWatchdog;
        out->sendQBytes = c.sendQBytes;
        out->recvQBytes = c.recv.bytesQueued();
    }
    return 0;
}

int RSC_Private_Status_Check(uint32_t key, int RSC_ID, RSCPrivateStatus *out) {
    if (key != RSC_PRIVATE_MAGIC) return 0;
    int r = RSC_Status_Check(RSC_ID, out ? &out->s : nullptr);
    if (r != 0 || !out) return r;
    Lock l;
    out->cwnd = g.table[RSC_ID]->cwnd;
    out->channelsCreated = (uint16_t)g.created;
    return 0;
}

int RSC_Set_Max_SendBuffer_Size(int RSC_ID, int bytes) {
    if (!g_session || !g.initialised) return RSC_ERR_NOT_INITIALIZED;
    Lock l;
    Channel *cp = byId(RSC_ID);
    if (!cp) return RSC_ERR_BAD_ID;
    Channel &c = *cp;
    if (c.pslError < 0) return c.pslError;
    // A peer's abort closes the receive side too: report the abort, not a bad id.
    if (c.inUse && c.forceStop) return RSC_ERR_REMOTE_ABORT;
    if (!c.inUse || c.recvState != 2) return RSC_ERR_BAD_ID;
    c.maxSendBuffer = bytes;
    return 0;
}

int RSC_Set_Max_Pending_ACK_Number(int RSC_ID, int n) {
    if (!g_session || !g.initialised) return RSC_ERR_NOT_INITIALIZED;
    Lock l;
    Channel *cp = byId(RSC_ID);
    if (!cp || !cp->inUse) return RSC_ERR_BAD_ID;
    if (cp->sendThreadState == 3 && cp->recvState == 3) return RSC_ERR_CLOSED;
    cp->recv.maxPendingAck = (uint32_t)(n < 0 ? 0 : n);
    return 0;
}

void RSC_Private_Write(uint32_t key, int RSC_ID, const void *data, int len) {
    if (key != RSC_PRIVATE_MAGIC || !g_session || !g.initialised) return;
    Lock l;
    Channel *cp = byId(RSC_ID);
    if (!cp || cp->pslError < 0 || !cp->inUse || cp->recvState != 2) return;
    Channel &c = *cp;
    // One packet of at most this channel's own size.
    if (len < 0 || (size_t)len > c.maxData || (len > 0 && !data)) return;
    pack(c);
    c.wbuf.assign((const uint8_t *)data, (const uint8_t *)data + len);
    g.privateFlag = true;
    pack(c);
    g.privateFlag = false;
}

int RSC_Destroy(int RSC_ID) {
    if (!g_session || !g.initialised) return RSC_ERR_NOT_INITIALIZED;
    Channel *cp;
    {
        Lock l;
        cp = byId(RSC_ID);
        if (!cp || !cp->established || !cp->inUse || cp->destroying || cp->localAbort) return RSC_ERR_BAD_ID;
        Channel &c = *cp;
        c.destroying = true;
        if (c.wdt > kWatchdogDestroying) c.wdt = kWatchdogDestroying;
        wakeWaiters();  // a blocked writer leaves with -10006
        waitWriters(c);
        if (!c.forceStop && c.allowWrite && c.sendThreadState == 2 && c.recvState == 2) {
            pack(c);
            c.allowWrite = false;
            RSCHeader h = rsc_Header_Make(RSC_MSG_FIN, 0, RSC_FIN_SEQ, c.remoteIndex);
            append(c, h, nullptr, 0);
        } else {
            c.allowWrite = false;
        }
        // The FIN goes from the send thread's pass; with nothing to send, the thread ends.
        c.kick = true;
        wakeSend(c, 0);
    }
    Channel &c = *cp;
    joinSender(c);
    Lock l;
    // A FIN never acknowledged may never have arrived: the QUIT is then all that tells the peer, so it goes
    // out more than once rather than leave the peer waiting for its watchdog.
    const int quits = c.finSent && !(c.finState & 2) ? 3 : 1;
    for (int i = 0; i < quits; ++i) sendControl(c, RSC_MSG_QUIT);
    g_session->channelOff(c.sid, c.ch);
    g_session->setRecvCallback(c.sid, c.ch, nullptr);
    g_session->setIdleCallback(c.sid, c.ch, nullptr);
    int r = c.forceStop ? RSC_ERR_REMOTE_ABORT : 0;
    release(c);
    return r;
}

int RSC_Abort(int RSC_ID) {
    if (!g_session || !g.initialised) return RSC_ERR_NOT_INITIALIZED;
    Channel *cp;
    int r = 0;
    {
        Lock l;
        cp = byId(RSC_ID);
        if (!cp || !cp->established || !cp->inUse || cp->localAbort) return RSC_ERR_BAD_ID;
        Channel &c = *cp;
        // A graceful close in progress: stop it at once; RSC_Destroy joins the thread and releases the entry.
        const bool destroying = c.destroying;
        clearSendList(c);
        c.sendQBytes = 0;
        if (!c.forceStop) {
            sendControl(c, RSC_MSG_ABORT);
            sendControl(c, RSC_MSG_QUIT);
        } else {
            r = RSC_ERR_REMOTE_ABORT;
        }
        c.stop = c.recvDone = true;
        c.recvState = 3;
        c.allowWrite = false;
        c.localAbort = true;
        wakeSend(c, 0);
        wakeWaiters();
        if (destroying) return r;
        waitWriters(c);
        waitReaders(c);
    }
    Channel &c = *cp;
    joinSender(c);
    Lock l;
    g_session->channelOff(c.sid, c.ch);
    g_session->setRecvCallback(c.sid, c.ch, nullptr);
    g_session->setIdleCallback(c.sid, c.ch, nullptr);
    release(c);
    return r;
}
