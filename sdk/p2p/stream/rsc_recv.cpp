// Receive side of a reliable stream channel: ordering, reading and acknowledgements.
#include "p2p/stream/rsc_recv.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <tuple>

// Stored packets are ordered by epoch and id and none lies below read_, so the first key alone
// tells whether the next packet is there. An empty packet at the head counts as readable too.
bool RscReceiver::readable() const {
    if (tmpIndex_ < tmp_.size()) return true;
    return !list_.empty() && list_.begin()->first == key(read_);
}

// One header without payload acknowledges everything up to ack_. It settles what is owed by
// zeroing pending_, so a caller that wants an ACK2 to stay owed must set pending_ afterwards.
void RscReceiver::sendAck2(uint8_t index, RscAckSink &sink) {
    RSCHeader h = ackTemplate_;
    h.magic = RSC_MAGIC;
    h.type = RSC_MSG_DATA_ACK2;
    h.version = RSC_VERSION;
    h.length = 0;
    h.index = index;
    h.seq = ack_;
    pending_ = 0;
    uint8_t out[RSC_HEADER_SIZE];
    rsc_Header_Write(out, &h);
    sink.sendNow(out, sizeof out);
}

namespace {
std::atomic<bool> g_singleRange{false};
}

void rsc_Test_SetSingleSackRange(int on) {
    g_singleRange = on != 0;
}

// Reports the open run, sackFirst_ to sackLast_, and closes it by zeroing sackCount_, so the next
// packet above the gap starts a new run even when it continues this one. reported_ joins the two
// again: after {2,3}, a run {4,5} goes out as {2,5}.
void RscReceiver::sendSack2(uint8_t index, RscAckSink &sink) {
    sackCount_ = 0;
    const RSCSackRange cur{sackFirst_, sackLast_};
    // The current run and the earlier ones still above the in-order point, ascending and merged where they
    // touch: a sender walks the ranges in order and takes what lies between them for lost.
    RSCSackRange r[kRepeatRuns + 1];
    size_t count = 0;
    for (size_t i = 0; i < reportedCount_ && !g_singleRange; ++i)
        if (rsc_Seq_Cmp(reported_[i].last, ack_) > 0) r[count++] = reported_[i];
    r[count++] = cur;
    for (size_t i = 1; i < count; ++i)  // insertion: at most four
        for (size_t k = i; k > 0 && rsc_Seq_Cmp(r[k].first, r[k - 1].first) < 0; --k)
            std::swap(r[k], r[k - 1]);
    size_t merged = 0;
    for (size_t i = 0; i < count; ++i) {
        if (merged > 0 && rsc_Seq_Cmp(r[i].first, rsc_Seq_Next(r[merged - 1].last)) <= 0) {
            if (rsc_Seq_Cmp(r[i].last, r[merged - 1].last) > 0) r[merged - 1].last = r[i].last;
        } else {
            r[merged++] = r[i];
        }
    }
    uint8_t out[RSC_HEADER_SIZE + RSC_SACK2_PAYLOAD];
    size_t n = rsc_Sack2_Write(out, &sackTemplate_, index, ack_, r, (uint32_t)merged);
    sink.sendNow(out, n);
    // Remember the run: it grows the last one when it continues it, else it is added (the oldest goes).
    if (reportedCount_ > 0 && rsc_Seq_Cmp(cur.first, rsc_Seq_Next(reported_[reportedCount_ - 1].last)) <= 0 &&
        rsc_Seq_Cmp(cur.first, reported_[reportedCount_ - 1].first) >= 0) {
        if (rsc_Seq_Cmp(cur.last, reported_[reportedCount_ - 1].last) > 0)
            reported_[reportedCount_ - 1].last = cur.last;
        return;
    }
    if (reportedCount_ == kRepeatRuns) {
        for (size_t i = 1; i < kRepeatRuns; ++i) reported_[i - 1] = reported_[i];
        --reportedCount_;
    }
    reported_[reportedCount_++] = cur;
}

void RscReceiver::flushAcks(uint8_t index, RscAckSink &sink) {
    if (pending_ > 0) sendAck2(index, sink);
    if (sackCount_ > 0) sendSack2(index, sink);
}

int RscReceiver::onData(const RSCPacket &p, uint8_t remoteVersion, uint8_t index, RscAckSink &sink,
                        uint32_t burstHold) {
    const RSCSeq seq = p.h.seq;
    // A packet this far ahead was never sent by a sender inside its window: refuse it unacknowledged.
    if (rsc_Seq_Cmp(seq, read_) >= 0 && rsc_Seq_Distance(read_, seq) >= RSC_RECV_WINDOW) return BEYOND_WINDOW;

    int result = STORED;
    // DATA from a peer of version 5 or later shares cumulative ACK2s and SACK2s; anything else
    // gets an echo of its own header. Both happen before the packet is stored, so a duplicate is
    // acknowledged as well.
    if (p.h.type == RSC_MSG_DATA && remoteVersion >= 5) {
        if (!templateSet_) {
            templateSet_ = true;
            ackTemplate_ = p.h;
            ackTemplate_.version = RSC_VERSION;
        }
        int c = rsc_Seq_Cmp(seq, expect_);
        if (c == 0) {
            // With 3 and 4 stored, the arrival of 2 takes expect_ from 2 to 5 and ack_ to 4. This
            // packet is not in list_ yet, so expect_ has to step past it before the search.
            ++pending_;
            ack_ = seq;
            expect_ = rsc_Seq_Next(expect_);
            // Packets that waited behind the gap are now in order.
            while (list_.count(key(expect_))) {
                ack_ = expect_;
                expect_ = rsc_Seq_Next(expect_);
            }
            // A run that ack_ has reached is covered by the cumulative ACK2 and dropped. One still
            // above a gap is reported now: after 0 and 5, the arrival of 1 sends a SACK2 for {5,5}
            // with in-order point 1.
            if (sackCount_ > 0) {
                if (rsc_Seq_Cmp(ack_, sackLast_) >= 0) {
                    sackCount_ = 0;
                } else {
                    if (rsc_Seq_Cmp(ack_, sackFirst_) > 0) sackFirst_ = ack_;
                    sendSack2(index, sink);
                }
            }
            // pending_ already counts this packet: a burstHold of 7 lets seven wait and the eighth
            // sends. With both limits 0, every in-order packet is answered.
            if (pending_ > std::max(maxPendingAck, burstHold)) sendAck2(index, sink);
        } else if (c < 0) {
            sendAck2(index, sink);
            // sendAck2 has just zeroed this; setting it to 1 leaves one more ACK2 owed, which
            // flushAcks can send.
            pending_ = 1;
            result = REPEAT;
        } else {
            if (pending_ > 0) sendAck2(index, sink);
            if (sackCount_ == 0) {
                sackCount_ = 1;
                sackFirst_ = sackLast_ = seq;
                sackTemplate_ = p.h;
            } else if (rsc_Seq_Cmp(seq, rsc_Seq_Next(sackLast_)) == 0) {
                ++sackCount_;
                sackLast_ = seq;
                if (sackCount_ > maxPendingAck) sendSack2(index, sink);
            } else {
                // This packet does not continue the open run, so that run is reported before its
                // bounds are replaced. A second copy of a packet held above the gap can come here
                // too.
                sendSack2(index, sink);
                sackCount_ = 1;
                sackFirst_ = sackLast_ = seq;
                sackTemplate_ = p.h;
            }
        }
    } else {
        // Echoed packets still move the in-order point, so later ACK2s are not held behind them.
        if (rsc_Seq_Cmp(seq, expect_) == 0) {
            ack_ = seq;
            expect_ = rsc_Seq_Next(expect_);
            while (list_.count(key(expect_))) {
                ack_ = expect_;
                expect_ = rsc_Seq_Next(expect_);
            }
        }
        RSCHeader h = p.h;
        h.type = (uint8_t)(p.h.type + 64);
        h.version = RSC_VERSION;
        h.length = 0;
        h.index = index;
        uint8_t out[RSC_HEADER_SIZE];
        rsc_Header_Write(out, &h);
        sink.queueAck(out);
    }

    // Store: already read, or already held, is dropped.
    if (rsc_Seq_Cmp(seq, read_) < 0) return result == STORED ? REPEAT : result;
    List::iterator it;
    if (!spare_.empty()) {
        List::node_type node = std::move(spare_.back());
        spare_.pop_back();
        // The key may be changed because the node is outside the map. If the sequence is already
        // held, insert hands the node back and it returns to the pool with its buffer.
        node.key() = key(seq);
        auto r = list_.insert(std::move(node));
        if (!r.inserted) {
            spare_.push_back(std::move(r.node));
            return result == REPEAT ? REPEAT : DUPLICATE;
        }
        it = r.position;
    } else {
        bool inserted = false;
        std::tie(it, inserted) = list_.try_emplace(key(seq));
        if (!inserted) return result == REPEAT ? REPEAT : DUPLICATE;
    }
    it->second.assign(p.data, p.data + p.h.length);
    bytes_ += p.h.length;
    return result;
}

size_t RscReceiver::read(uint8_t *buf, size_t size) {
    size_t copied = 0;
    while (copied < size) {
        if (tmpIndex_ < tmp_.size()) {
            size_t n = tmp_.size() - tmpIndex_;
            if (n > size - copied) n = size - copied;
            memcpy(buf + copied, tmp_.data() + tmpIndex_, n);
            tmpIndex_ += n;
            copied += n;
            bytes_ -= (uint32_t)n;
            continue;
        }
        if (list_.empty() || list_.begin()->first != key(read_)) break;
        List::node_type node = list_.extract(list_.begin());
        // The swap gives the reader the packet without copying and leaves the used-up buffer in
        // the node, ready for spare_.
        tmp_.swap(node.mapped());
        if (spare_.size() < kSpareNodes) spare_.push_back(std::move(node));
        tmpIndex_ = 0;
        // The read point moves when the packet is taken, before its bytes are copied out; from
        // here on a repeat of it is not stored.
        read_ = rsc_Seq_Next(read_);
        if (tmp_.empty()) break;  // an empty packet ends this read
    }
    return copied;
}
