// The reliable stream's send path: the send list and its nodes, the window and the acknowledgement clock,
// the acknowledgements' effect on the list, and the send thread with its retransmissions. Every channel field
// is guarded by the session table lock; nothing sleeps while holding it.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "p2p/stream/rsc_channel.h"

namespace rsc_chan {

void drainAcks(Channel &c) {
    std::deque<std::array<uint8_t, RSC_HEADER_SIZE>> q;
    {
        std::lock_guard<std::mutex> l(c.ackLock);
        q.swap(c.ackQueue);
    }
    for (auto &a : q) g_session->write(c.sid, a.data(), RSC_HEADER_SIZE, c.ch);
}

void setWindow(Channel &c) {
    if (!c.cubic) {
        c.cwnd = (uint16_t)std::min<uint32_t>(c.rate.cwnd, RSC_CWND_CEILING);
        return;
    }
    uint64_t now = nowUs();
    if (now < c.epochUs) {
        c.epochUs = now;
        return;
    }
    c.cwnd = rsc_Cubic_Window(c.wmax, now - c.epochUs, (int32_t)c.sendList.size(), liveChannels());
}

bool isData(const Node &n) {
    return n.h.type == RSC_MSG_DATA || n.h.type == RSC_MSG_PRIVATE_DATA;
}

// Moves the first-unsent mark past nodes that have been sent.
void advanceUnsent(Channel &c) {
    while (c.firstUnsent != c.sendList.end() && c.firstUnsent->sentUs != 0) {
        c.firstUnsent->ahead = true;
        ++c.sentAhead;
        if (c.firstUnsent->mark == 1) ++c.lostAhead;
        ++c.firstUnsent;
    }
}

// Packets in flight: sent and neither acknowledged nor, for the path model, taken for lost.
uint32_t inFlight(const Channel &c) {
    return c.cubic ? c.sentAhead : c.sentAhead - c.lostAhead;
}

// A packet the acknowledgements show missing: it is sent again as soon as the window lets it.
void markLost(Channel &c, Node &n) {
    if (n.mark == 1) return;
    n.mark = 1;
    if (n.ahead) ++c.lostAhead;
    if (!c.cubic) rsc_Rate_OnLost(&c.rate);
}

void clearSendList(Channel &c) {
    c.sendList.clear();
    c.lastSent = nullptr;
    c.firstUnsent = c.sendList.end();
    c.sentAhead = 0;
    c.lostAhead = 0;
}

int transmit(Channel &c, Node &n) {
    if (isData(n)) ++(n.h.transmits ? c.counters.retransmitted : c.counters.dataSent);
    ++n.h.transmits;
    n.cwnd = c.cwnd;
    uint8_t buf[RSC_SEND_BUF];
    rsc_Header_Write(buf, &n.h);
    if (!n.data.empty()) memcpy(buf + RSC_HEADER_SIZE, n.data.data(), n.data.size());
    // The send time is read before the write: a thread descheduled after it would stamp the packet late, and
    // a round trip measured short spoils the minimum round trip (and with it the window) for ten seconds.
    const uint64_t sentUs = nowUs();
    int r = g_session->write(c.sid, buf, (int)(RSC_HEADER_SIZE + n.data.size()), c.ch);
    if (r > 0) {
        n.sentUs = sentUs;
        rsc_Rate_OnSend(&c.rate, &n.rs, c.sentAhead - (n.ahead ? 1 : 0), &n == &c.sendList.back(), n.sentUs);
        if (n.mark == 1) {
            n.mark = 2;
            if (n.ahead) --c.lostAhead;
        }
        if (c.firstUnsent != c.sendList.end() && &*c.firstUnsent == &n) advanceUnsent(c);
    }
    return r;
}

// Set on the channels' send threads.
thread_local bool t_sendThread = false;

// The pacer holds back a packet of bytes: the send thread wakes when it may leave.
void holdForPace(Channel &c, uint32_t bytes) {
    c.paceHeld = true;
    wakeSend(c, rsc_Rate_PaceReleaseUs(&c.rate, bytes, nowUs()));
}

constexpr size_t kSpareSendNodes = 128;

void sendWork(Channel &c) {
    if (!c.sendIdle) return;
    c.sendIdle = false;
    uint64_t at = c.idlePassUs;
    const uint64_t now = nowUs();
    if (now > at && c.idlePaceUs) at += (now - at + c.idlePaceUs - 1) / c.idlePaceUs * c.idlePaceUs;
    c.idleWorkPassUs = at;
    wakeSend(c, at);
}

void append(Channel &c, const RSCHeader &h, const uint8_t *data, size_t len) {
    sendWork(c);
    if (c.spareNodes.empty()) {
        c.sendList.emplace_back();
    } else {
        c.sendList.splice(c.sendList.end(), c.spareNodes, c.spareNodes.begin());
        Node &reused = c.sendList.back();
        std::vector<uint8_t> keep = std::move(reused.data);
        reused = Node{};
        reused.data = std::move(keep);
    }
    Node &node = c.sendList.back();
    node.h = h;
    node.data.assign(data, data + len);
    if (c.firstUnsent == c.sendList.end()) c.firstUnsent = std::prev(c.sendList.end());
    const bool allSent = &*c.firstUnsent == &node;
    bool now = h.type == RSC_MSG_PRIVATE_DATA;
    if (!now && allSent && h.type != RSC_MSG_FIN && c.established) {
        if (c.cubic) {
            now = c.sendList.size() - 1 <= c.cwnd;
        } else if (inFlight(c) < c.cwnd) {
            // Paced like the rest: after a quiet spell the writer would otherwise put a whole window on the
            // path at once, more than a bottleneck's queue holds.
            now = rsc_Rate_PaceTake(&c.rate, (uint32_t)(RSC_HEADER_SIZE + len), nowUs());
            if (!now) holdForPace(c, (uint32_t)(RSC_HEADER_SIZE + len));
        }
    }
    if (now && transmit(c, node) > 0) c.lastSent = &node;
    c.sendQBytes += (uint32_t)len;
}

void pack(Channel &c) {
    if (c.wbuf.empty()) return;
    RSCHeader h = rsc_Header_Make(g.privateFlag ? RSC_MSG_PRIVATE_DATA : RSC_MSG_DATA,
                                  (uint16_t)c.wbuf.size(), c.sendSeq, c.remoteIndex);
    c.sendSeq = rsc_Seq_Next(c.sendSeq);
    append(c, h, c.wbuf.data(), c.wbuf.size());
    c.wbuf.clear();
}

std::list<Node>::iterator removeNode(Channel &c, std::list<Node>::iterator it) {
    if (c.lastSent == &*it) c.lastSent = nullptr;
    c.sendQBytes -= (uint32_t)it->data.size();
    if (it->ahead) {
        --c.sentAhead;
        if (it->mark == 1) --c.lostAhead;
    }
    auto next = std::next(it);
    const bool wasFirstUnsent = it == c.firstUnsent;
    if (c.spareNodes.size() < kSpareSendNodes)
        c.spareNodes.splice(c.spareNodes.end(), c.sendList, it);
    else
        c.sendList.erase(it);
    if (wasFirstUnsent) {
        c.firstUnsent = next;
        advanceUnsent(c);
    }
    return next;
}

void removeFirstOfType(Channel &c, uint8_t type) {
    for (auto it = c.sendList.begin(); it != c.sendList.end(); ++it)
        if (it->h.type == type) {
            removeNode(c, it);
            return;
        }
}

// A round-trip sample from a node sent once (a retransmitted one could be answering any transmission); the
// sample in µs, 0 when none.
uint32_t sample(Channel &c, const Node &n) {
    uint64_t now = nowUs();
    if (n.h.transmits != 1 || n.sentUs == 0 || now < n.sentUs) return 0;
    const uint32_t us = (uint32_t)std::min<uint64_t>(now - n.sentUs, UINT32_MAX);
    rsc_Rtt_Sample(&c.rtt, us);
    return us ? us : 1;
}

// Sends again, oldest first, the packets taken for lost while the window has room: all of them, wherever
// they lie in the list (they are out of flight). 1, or the result of a write that failed (0 or negative).
int resendLost(Channel &c) {
    for (auto it = c.sendList.begin(); it != c.firstUnsent && c.lostAhead > 0 && inFlight(c) < c.cwnd; ++it) {
        Node &n = *it;
        if (n.mark != 1 || !isData(n)) continue;
        ++c.counters.fastRetransmits;
        const int r = transmit(c, n);
        if (r <= 0) return r;
        c.lastSent = &n;
    }
    return 1;
}

// The acknowledgement clock: an acknowledgement that took nodes off the list sends never-sent nodes while
// fewer than the window are in flight (sent and not yet acknowledged), as fast as the pacer lets them go;
// with the path model, what was taken for lost goes first.
// After a reduction the nodes in flight first drain below the new window; after growth the room is used at
// once rather than at the next pass.
void ackClock(Channel &c) {
    if (!c.cubic && resendLost(c) <= 0) return;
    while (c.firstUnsent != c.sendList.end() && inFlight(c) < c.cwnd) {
        Node &n = *c.firstUnsent;
        if (n.h.type == RSC_MSG_FIN) {
            // Everything before it is acknowledged: the send thread's pass sends it now (the thread itself
            // is in a pass, or its next one sends it).
            if (c.sendList.size() == 1 && !t_sendThread && !c.kick.exchange(true)) wakeSend(c, 0);
            return;
        }
        if (!c.cubic && !rsc_Rate_PaceTake(&c.rate, (uint32_t)(RSC_HEADER_SIZE + n.data.size()), nowUs())) {
            holdForPace(c, (uint32_t)(RSC_HEADER_SIZE + n.data.size()));
            return;
        }
        if (transmit(c, n) <= 0) return;
        c.lastSent = &n;
    }
}

// Whether an acknowledgement of a packet sent later than n by more than the reordering allowance (a quarter
// of the minimum round trip, at least 1 ms) shows n lost.
bool lostByLater(const Channel &c, const Node &n) {
    const uint64_t reo = std::max<uint64_t>(1000, c.rate.minRttUs / 4);
    return n.sentUs != 0 && n.sentUs + reo < c.rackSentUs;
}

// One acknowledgement's nodes: each leaves the list counted as delivered by the path model; at the end the
// model (with the round-trip sample, 0 when none) sets the window, and the room it leaves is used, first by
// what it showed lost (lost: even when it acknowledged nothing new).
struct AckBatch {
    Channel &c;
    uint32_t acked = 0, rttUs = 0;
    bool lost = false;
    std::list<Node>::iterator take(std::list<Node>::iterator it) {
        // Counted as a full packet whatever it carried: the model measures packets (rsc_rate.h).
        rsc_Rate_OnAcked(&c.rate, it->rs, (uint32_t)c.maxData, nowUs());
        if (it->sentUs > c.rackSentUs) c.rackSentUs = it->sentUs;
        ++acked;
        return removeNode(c, it);
    }
    ~AckBatch() {
        if (!acked) {
            if (lost && !c.cubic) ackClock(c);
            return;
        }
        if (!c.cubic) {
            rsc_Rate_OnAckEnd(&c.rate, acked, rttUs, inFlight(c), (uint32_t)c.maxData, nowUs());
            setWindow(c);
        }
        ackClock(c);
    }
};

void onDataAck(Channel &c, RSCSeq s, uint8_t type) {
    AckBatch b{c};
    for (auto it = c.sendList.begin(); it != c.sendList.end();) {
        if (!isData(*it)) {
            ++it;
            continue;
        }
        int cmp = rsc_Seq_Cmp(it->h.seq, s);
        if (cmp < 0) {
            if (it->mark == 0 && type == RSC_MSG_DATA_ACK && c.remoteVersion >= 5) markLost(c, *it);
            ++it;
        } else if (cmp == 0) {
            b.rttUs = sample(c, *it);
            b.take(it);
            return;
        } else {
            return;
        }
    }
}

void onAck2(Channel &c, RSCSeq s) {
    AckBatch b{c};
    for (auto it = c.sendList.begin(); it != c.sendList.end();) {
        if (!isData(*it)) {
            ++it;
            continue;
        }
        int cmp = rsc_Seq_Cmp(it->h.seq, s);
        if (cmp < 0) {
            it = b.take(it);
        } else if (cmp == 0) {
            b.rttUs = sample(c, *it);
            b.take(it);
            return;
        } else {
            return;
        }
    }
}

void onSack2(Channel &c, const RSCPacket &p) {
    AckBatch b{c};
    // The header carries the receiver's in-order point, as an ACK2 does: what lies at or below it arrived,
    // and must not be taken for lost below the range (an ACK2 sent right after may be lost). Its first
    // value, (0, 0), is also the one from before any packet arrived in order: it says nothing.
    if (!c.cubic && (p.h.seq.id != 0 || p.h.seq.epoch != 0)) {
        for (auto it = c.sendList.begin(); it != c.sendList.end();) {
            if (!isData(*it)) {
                ++it;
                continue;
            }
            if (rsc_Seq_Cmp(it->h.seq, p.h.seq) > 0) break;
            it = b.take(it);
        }
    }
    for (uint32_t r = 0; r < p.sackCount; ++r) {
        for (auto it = c.sendList.begin(); it != c.sendList.end();) {
            if (!isData(*it)) {
                ++it;
                continue;
            }
            if (rsc_Seq_Cmp(it->h.seq, p.sack[r].first) < 0) {
                // A retransmission that a later packet overtook was lost as well.
                if ((it->mark == 0 && it->sentUs != 0) ||
                    (it->mark == 2 && !c.cubic && lostByLater(c, *it))) {
                    markLost(c, *it);
                    b.lost = true;
                    // The cubic window sends it again in the send thread's pass.
                    if (c.cubic) {
                        c.kick = true;
                        wakeSend(c, 0);
                    }
                }
                ++it;
            } else if (rsc_Seq_Cmp(it->h.seq, p.sack[r].last) < 0) {
                it = b.take(it);
            } else if (rsc_Seq_Cmp(it->h.seq, p.sack[r].last) == 0) {
                b.rttUs = sample(c, *it);
                b.take(it);
                break;
            } else {
                break;
            }
        }
    }
}

// One transmission pass; 0 or the negative result of a failed data write.
int checkSendQ(Channel &c) {
    drainAcks(c);
    pack(c);
    c.nextWaitMs = 100000;
    if (c.sendList.empty()) return 0;
    if (!c.cubic) {
        const int r = resendLost(c);
        if (r < 0) {
            c.pslError = r;
            return r;
        }
    }
    int limit = c.cwnd ? c.cwnd : 1;
    bool lost = false;
    int pos = 0;
    uint64_t now = nowUs();
    // At the tail (everything queued was sent) no later packet comes whose acknowledgement shows a loss:
    // a lost packet there, or its lost retransmission, waits for the time-out, which doubled at every try
    // (a lone control message lost twice waited half a second, three times a second). While the peer is
    // heard from, the path works and the loss is a random one: the time-out is not doubled. A peer gone
    // silent gets the back-off.
    const bool tailUndoubled = !c.cubic && c.firstUnsent == c.sendList.end() &&
                               c.wdt + 1 >= (c.destroying ? kWatchdogDestroying : kWatchdog);
    for (auto it = c.sendList.begin(); it != c.sendList.end(); ++it, ++pos) {
        Node &n = *it;
        // The first window's worth of packets is looked at; for the path model every packet in flight too,
        // so a time-out or a loss deep in a long flight is not left for later passes.
        if (pos >= limit && (c.cubic || n.sentUs == 0)) break;
        if (n.h.type == RSC_MSG_FIN) {
            if (c.sendList.size() >= 2) continue;
            if (!c.finSent) {
                c.finSent = true;
                c.tFinSentUs = now;
            }
        }
        uint32_t rto = rsc_Rto_Backoff(c.rtt.rto, n.h.transmits);
        if (n.h.type == RSC_MSG_FIN)
            rto = std::min(rto, kFinResendMaxUs);
        else if (tailUndoubled && isData(n))
            rto = c.rtt.rto;
        uint64_t age;
        if (n.sentUs == 0) {
            age = kNeverSentAge;
        } else if (now < n.sentUs) {
            n.sentUs = now;
            age = rto - 1;
        } else {
            age = now - n.sentUs;
        }
        // The path model's losses went above, as far as the window allowed; the rest wait for room.
        bool due = age >= rto || (n.mark == 1 && c.cubic) || n.h.type == RSC_MSG_PRIVATE_DATA;
        // A time-out sends again the oldest packet, and those a later acknowledged packet shows lost: the
        // rest waited for acknowledgements held up (a stalled peer) and would be sent for nothing.
        if (due && !c.cubic && n.mark != 1 && n.sentUs != 0 && n.h.type == RSC_MSG_DATA &&
            it != c.sendList.begin() && !lostByLater(c, n)) {
            due = false;
        }
        if (!due) {
            int wait = (int)((rto - age) / 1000);
            if (wait < c.nextWaitMs) c.nextWaitMs = wait;
            continue;
        }
        // New data leave at the pacing rate (nodes go out in list order: the rest wait with this one).
        if (n.sentUs == 0 && !c.cubic && n.h.type != RSC_MSG_PRIVATE_DATA &&
            !rsc_Rate_PaceTake(&c.rate, (uint32_t)(RSC_HEADER_SIZE + n.data.size()), now)) {
            holdForPace(c, (uint32_t)(RSC_HEADER_SIZE + n.data.size()));
            break;
        }
        if (n.sentUs != 0 && isData(n)) ++(n.mark == 1 ? c.counters.fastRetransmits : c.counters.timeouts);
        // The path model's window does not shrink on a loss: a random loss says nothing of the path's rate.
        if (c.cubic && n.sentUs != 0 && !lost && rsc_Seq_Cmp(n.h.seq, c.recoverSeq) >= 0 &&
            now - c.reducedUs >= kLossEventMinUs) {
            lost = true;
            c.recoverSeq = c.sendSeq;
            c.reducedUs = now;
            ++c.counters.reductions;
            c.wmax = n.cwnd ? n.cwnd : c.cwnd;
            c.epochUs = now;
            setWindow(c);
            if (c.cwnd < pos) break;
        }
        uint64_t t0 = nowUs();
        int r = transmit(c, n);
        if (r <= 0) {
            if (r < 0) {
                c.pslError = r;
                return r;
            }
            break;
        }
        c.lastSent = &n;
        if (c.cubic && nowUs() - t0 >= kSlowWriteUs) {
            ++c.counters.reductions;
            ++c.counters.slowWrites;
            c.wmax = c.cwnd;
            c.epochUs = nowUs();
            setWindow(c);
            if (c.cwnd < pos) break;
        }
    }
    if (!lost) setWindow(c);
    // Room in the window (growth since the last pass) is used now.
    ackClock(c);
    return 0;
}

// When the send thread has work next: its next pass (passAt), the pacer's release of the next packet, a
// held acknowledgement's deadline; 0 when it has some now.
uint64_t nextWork(Channel &c, uint64_t passAt) {
    if (c.kick) return 0;
    {
        std::lock_guard<std::mutex> l(c.ackLock);
        if (!c.ackQueue.empty()) return 0;
    }
    uint64_t at = passAt;
    if (c.paceHeld) {
        if (c.firstUnsent == c.sendList.end() || c.firstUnsent->h.type == RSC_MSG_FIN)
            c.paceHeld = false;
        else
            at =
                std::min(at, rsc_Rate_PaceReleaseUs(
                                 &c.rate, (uint32_t)(RSC_HEADER_SIZE + c.firstUnsent->data.size()), nowUs()));
    }
    if (c.acksHeld) at = std::min(at, c.acksHeldUs + kAckHoldUs);
    return at;
}

// Sleeps until atUs, or until wakeSend asks for an earlier time (then until that time).
void sleepUntil(Channel &c, uint64_t atUs) {
    std::unique_lock<std::mutex> l(c.sendWakeLock);
    for (;;) {
        const uint64_t now = nowUs(), until = std::min(atUs, c.wakeAtUs.load(std::memory_order_relaxed));
        if (now >= until) break;
        c.sleepUntilUs = until;
        c.sendWakeCv.wait_for(l, std::chrono::microseconds(until - now));
    }
    c.sleepUntilUs = 0;
    c.wakeAtUs.store(UINT64_MAX, std::memory_order_release);
}

// The send thread: a whole pass (heartbeat, time-outs, the window's room) every 20 to 100 ms, at once when
// kicked; in between it sleeps until the pacer lets the next packet go or acknowledgements wait to be sent,
// and is woken by whoever gives it such work (wakeSend).
void sendThread(int id) {
    Channel &c = *g.table[id];
    {
        Lock l;
        c.sendThreadState = 2;
    }
    pthread_setname_np(pthread_self(), "rsc_send");
    t_sendThread = true;
    bool endNext = false;
    uint64_t passAt = 0, tickUs = nowUs();
    for (;;) {
        uint64_t wakeAt;
        {
            Lock l;
            const uint64_t now = nowUs();
            if (now > tickUs) {
                const uint64_t ms = (now - tickUs) / 1000;
                c.hbElapsed += (int)ms;
                tickUs += ms * 1000;
            }
            if (c.established && !c.allowWrite && c.sendList.empty()) break;
            if (endNext || c.stop) break;
            // Work came while it slept through its idle passes: the pass it brought is due.
            if (c.idleWorkPassUs) {
                passAt = std::min(passAt, c.idleWorkPassUs);
                c.idleWorkPassUs = 0;
            }
            if (c.kick.exchange(false) || now >= passAt) {
                // The peer keeps the channel alive but never acknowledges our FIN: give up.
                if (c.finSent && now >= c.tFinSentUs + std::max<uint64_t>(4ull * c.rtt.rto, kFinGiveUpMinUs))
                    break;
                int interval = c.established ? 1000 : 100;
                if (c.hbElapsed >= interval) {
                    RSCHeader h = rsc_Header_Make(RSC_MSG_HEARTBIT, 0, RSCSeq{0, 0}, c.specificId);
                    uint8_t b[RSC_HEADER_SIZE];
                    rsc_Header_Write(b, &h);
                    if (g_session->write(c.sid, b, sizeof b, c.ch) < 0) {
                        endNext = true;
                        continue;
                    }
                    c.hbElapsed = 0;
                    c.hbSentUs = nowUs();
                    if (c.established) {
                        if (!g.debug && c.wdt > 0) --c.wdt;
                        if (c.wdt == 0 && !g.debug) {
                            c.recvDone = true;
                            endNext = true;
                        }
                    }
                }
                pack(c);
                if (checkSendQ(c) != 0) endNext = true;
                if (c.stop) break;
                int wait = c.nextWaitMs;
                if (wait < 20 || !c.established) wait = 20;
                if (wait > 100) wait = 100;
                passAt = now + (uint64_t)wait * 1000;
                if (endNext) continue;
                // Nothing queued or written: the passes before the heartbeat's would find nothing to do. The
                // thread sleeps until the first pass of its pace at which the heartbeat is due.
                if (c.established && c.sendList.empty() && c.wbuf.empty()) {
                    const uint64_t pace = (uint64_t)wait * 1000;
                    const uint64_t hbAt = tickUs + (uint64_t)std::max(0, interval - c.hbElapsed) * 1000;
                    if (hbAt > passAt) {
                        c.sendIdle = true;
                        c.idlePassUs = passAt;
                        c.idlePaceUs = pace;
                        passAt += (hbAt - passAt + pace - 1) / pace * pace;
                    }
                }
            } else {
                drainAcks(c);
                if (c.paceHeld.exchange(false)) ackClock(c);
                if (c.acksHeld && now >= c.acksHeldUs + kAckHoldUs) {
                    c.acksHeld = false;
                    SessionSink sink(c);
                    c.recv.flushAcks(c.remoteIndex, sink);
                }
            }
            wakeAt = nextWork(c, passAt);
        }
        sleepUntil(c, wakeAt);
    }
    Lock l;
    c.sendThreadState = 3;
}

}  // namespace rsc_chan
