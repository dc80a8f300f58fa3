/*
 * Carries data over a session's numbered channels in two ways. PSL_Session_Write frames and queues
 * a packet at once, and _PSL_DeliverData hands an arriving one to the channel's callback or to the
 * queue that PSL_Session_Read_Seq empties; messages from PSL_Session_Channel_Send go through the
 * channel's own PSLMsgQueue instead. The channel state lives in the PSLSessionRecord, which the
 * table lock guards. A channel must be on before it is written to or read from, and switching it
 * on also creates its message queue.
 */
#include "p2p/session/psl_channels.h"

#include <string.h>

#include "p2p/platform/p2p_platform.h"
#include "p2p/platform/tconn_manager.h"
#include "p2p/session/psl_msgqueue.h"

namespace {

using TableLock = PslTableLock;

// The channel number as taken from the caller (its low byte), or -1 when outside 0..31.
int channel_of(int channel) {
    // Only the low byte counts: 261 (0x105) means channel 5, while -1 becomes 255 and is refused.
    const int c = channel & 0xFF;
    return c < PSL_CHANNELS ? c : -1;
}

// Library, session and channel checks in their order; the channel must be on when `needOn`.
int check(int sid, int channel, bool needOn, PSLSessionRecord **out) {
    // The caller holds the table lock across this call and for as long as it uses *out, which is
    // set only when 0 is returned.
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    const int rc = _PSL_CheckSession(sid);
    if (rc != 0) return rc;
    const int c = channel_of(channel);
    PSLSessionRecord *r = _PSL_Session(sid);
    if (c < 0 || (needOn && !r->channelOn[c])) return PSL_ERR_CHANNEL;
    *out = r;
    return 0;
}

// Drops the unread packets, the callbacks and the message queue with whatever it still holds.
// txCount and rxCount are not touched, so the counting goes on if the channel is switched on
// again.
void reset_channel(PSLSessionRecord *r, int c) {
    r->rxExpectedSeq[c] = 0;
    r->channelOn[c] = 0;
    r->channelRecvCallback[c] = nullptr;
    r->channelIdleCallback[c] = nullptr;
    r->channelIdlePending[c] = 0;
    r->rxQueue[c].clear();
    r->rxQueued[c] = 0;
    if (r->channelMsgQueue[c]) _PSL_MsgQueue_Free(r->channelMsgQueue[c]);
    r->channelMsgQueue[c] = nullptr;
}

int mode_of(const PSLSessionRecord *r) {
    const int t = r->routeType.load();
    if (t == PSL_ROUTE_NONE) return PSL_MODE_UNKNOWN;
    // A route that is neither none, LAN nor P2P counts as a relay, over UDP and TCP alike.
    return t == PSL_ROUTE_LAN ? PSL_MODE_LAN : t == PSL_ROUTE_P2P ? PSL_MODE_P2P : PSL_MODE_RELAY;
}

// Whether the peer takes acknowledged messages: -54 a relayed peer that cannot, -51 an old protocol or an
// old device this side connected to away from the LAN, else 0.
int ack_capable(const PSLSessionRecord *r) {
    const int mode = mode_of(r);
    if (mode == PSL_MODE_RELAY && !r->peerAckCapable) return -54;
    if (r->peerProtocol < 10) return PSL_ERR_NO_ACK;
    // The version limit is inclusive: 0x010D09FF is refused and 0x010D0A00 passes. A session the
    // peer opened skips this test, and an unknown mode counts as away from the LAN.
    if (!r->incoming && mode != PSL_MODE_LAN && r->peerVersion <= 0x010D09FF) return PSL_ERR_NO_ACK;
    return 0;
}

}  // namespace

// Returns the payload bytes queued, 0 when nothing went out, or a negative error. The packet is
// built on the stack, so one call makes at most one packet and longer data is refused, not split.
int PSL_Session_Write(int sid, const void *data, uint32_t length, int channel) {
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    if (_PSL_StoppedByServer()) return PSL_ERR_STOPPED;
    if (length > PSL_DATA_MAX) return PSL_ERR_INVALID;
    if (length && !data) return PSL_ERR_INVALID;
    uint8_t pkt[PSL_SEND_MAX];
    int n = 0, sent = 0;
    bool ext = false;
    LinuxConn *conn = nullptr;
    p2p_NetAddr to{};
    {
        TableLock lk;
        PSLSessionRecord *r = nullptr;
        const int rc = check(sid, channel, true, &r);
        if (rc != 0) return rc;
        const int c = channel_of(channel);
        const int route = _PSL_GetRoute(sid, &conn, &to);
        if (route < 0 || !conn) return PSL_ERR_NO_ROUTE;
        const bool relay = route == PSL_ROUTE_RELAY_UDP || route == PSL_ROUTE_RELAY_TCP;
        // The message type tells both the road and the side: the _D types are for a session that
        // came in from the peer, the _C types for one opened here.
        const uint16_t type = relay ? (r->incoming ? MSG_RELAY_DATA_D : MSG_RELAY_DATA_C)
                                    : (r->incoming ? MSG_P2P_DATA_D : MSG_P2P_DATA_C);
        const uint16_t tag = relay ? r->relaySessionId : (uint16_t)(r->randomID & 0xFFFF);
        ext = r->ver == 0;
        // The count is cut to 16 bits on the wire, so packet 65536 of a channel carries 0 again;
        // the reader's expected number wraps the same way.
        n = psl_Build_Data(pkt, sizeof pkt, type, (uint16_t)(r->txCount[c] & 0xFFFF), tag, (uint8_t)c,
                           r->partialScramble, ext, r->randomID, r->mac, (const uint8_t *)data, length);
        ++r->txCount[c];
        if (n < 0) return 0;
        // Queued under the lock, so datagrams leave in the order of their counts; sent when this thread's
        // last hold of the lock ends (at once for a caller that held none).
        sent = _PSL_QueuePacketTo(conn, pkt, (uint16_t)n, &to);
    }
    // Callers count payload only, so the framing is taken off: PSL_HEADER_SIZE + PSL_EXT_BLOCK +
    // 100 bytes sent with the extension gives 100. A negative result from the queueing ends as 0.
    if (ext && sent >= PSL_EXT_BLOCK) sent -= PSL_EXT_BLOCK;
    return sent < PSL_HEADER_SIZE ? 0 : sent - PSL_HEADER_SIZE;
}

int PSL_Session_Read(int sid, void *buf, int size, uint32_t timeoutMs, int channel) {
    return PSL_Session_Read_Seq(sid, buf, size, timeoutMs, nullptr, nullptr, channel);
}

// Returns one message per call, never parts of two. A message longer than size is cut: 1200 bytes
// read into 1000 gives 1000, and the other 200 are gone with the node.
int PSL_Session_Read_Seq(int sid, void *buf, int size, uint32_t timeoutMs, uint16_t *seq, uint8_t *lost,
                         int channel) {
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    if (_PSL_StoppedByServer()) return PSL_ERR_STOPPED;
    if (size < 0 || (size > 0 && !buf)) return PSL_ERR_INVALID;
    {
        TableLock lk;
        PSLSessionRecord *r = nullptr;
        const int rc = check(sid, channel, true, &r);
        if (rc != 0) return rc;
    }
    const int c = channel_of(channel);
    // Waits on the readers' condition rather than polling; the deadline keeps the 10 ms steps' bound. While
    // no other thread receives from the session's UDP socket, this one does so itself for the length of the
    // call (given back on every way out).
    const uint64_t deadline = p2p_Clock_Ms() + (uint64_t)(timeoutMs / 10) * 10 + 10;
    // Declared outside the loop, so on a return from inside the locked block the table lock is let
    // go before the socket is given back.
    struct Taken {
        LinuxConn *conn = nullptr;
        ~Taken() { _PSL_GiveBackReceive(conn); }
    } taken;
    for (;;) {
        // Taken before the queue is looked at: a packet that arrives between that look and the
        // wait shows as a changed generation, and its wake-up is not missed.
        const uint64_t gen = _PSL_ReaderGeneration();
        {
            TableLock lk;
            PSLSessionRecord *r = _PSL_Session(sid);
            if (!r) return PSL_ERR_SESSION;
            // The queue comes before the state tests below, so packets that arrived before a close
            // or time-out noticed during the wait are still handed out.
            if (!r->rxQueue[c].empty()) {
                PslRxPacket node = std::move(r->rxQueue[c].front());
                r->rxQueue[c].pop_front();
                if (r->rxQueued[c]) --r->rxQueued[c];
                const int copied = node.length < size ? node.length : size;
                if (copied > 0) memcpy(buf, node.data.data(), (size_t)copied);
                if (seq) *seq = node.seq;
                // A flag, not a count of missing packets. With 5 expected, packet 7 sets it and
                // makes 8 the next expected; a late packet 6 would then set it too.
                if (lost) *lost = node.seq == r->rxExpectedSeq[c] ? 0 : 1;
                r->rxExpectedSeq[c] = (uint16_t)(node.seq + 1);
                if (copied > 0) return copied;
                continue;  // an empty message is consumed; look again at once
            }
            // A zero timeout is a poll: an empty queue is 0, not an error, and the socket is never
            // taken.
            if (timeoutMs == 0) return 0;
            switch (r->state.load()) {
                case PSL_STATE_CONNECTED:
                    break;
                case PSL_STATE_TIMED_OUT:
                    return PSL_ERR_TIMED_OUT;
                case PSL_STATE_PEER_CLOSED:
                    return PSL_ERR_CLOSED_BY_PEER;
                default:
                    return PSL_ERR_SESSION;
            }
            if (r->closing.load()) return PSL_ERR_SESSION;
            LinuxConn *conn = nullptr;
            const int route = _PSL_GetRoute(sid, &conn, nullptr);
            if (taken.conn && taken.conn != conn) {
                _PSL_GiveBackReceive(taken.conn);  // the session moved to another socket
                taken.conn = nullptr;
            }
            // Tried again on each pass while nothing is held, so this reader can take over once
            // another thread has given the socket back.
            if (!taken.conn && conn && route != PSL_ROUTE_RELAY_TCP) taken.conn = _PSL_TakeReceive(conn);
        }
        if (!_PSL_Running()) return PSL_ERR_TIMEOUT;
        const uint64_t now = p2p_Clock_Ms();
        if (now >= deadline) return PSL_ERR_TIMEOUT;
        // Called with this function's table lock released, since a delivery needs the record while
        // this thread sleeps.
        _PSL_WaitForData(sid, c, gen, (uint32_t)(deadline - now), taken.conn);
    }
}

int PSL_Session_Channel_ON(int sid, int channel) {
    TableLock lk;
    PSLSessionRecord *r = nullptr;
    const int rc = check(sid, channel, false, &r);
    if (rc != 0) return rc;
    const int c = channel_of(channel);
    // The queue is made before the flag is set, so a failure leaves an off channel off. Switching
    // on a channel that is already on keeps its queue and its unread packets.
    if (!r->channelMsgQueue[c] && _PSL_MsgQueue_Create(&r->channelMsgQueue[c]) != 0) return PSL_ERR_SETUP;
    r->channelOn[c] = 1;
    return 0;
}

int PSL_Session_Channel_OFF(int sid, int channel) {
    TableLock lk;
    PSLSessionRecord *r = nullptr;
    const int rc = check(sid, channel, false, &r);
    if (rc != 0) return rc;
    const int c = channel_of(channel);
    if (c == 0) return 0;  // channel 0 stays on
    reset_channel(r, c);
    return 0;
}

int PSL_Session_Channel_State(int sid, int channel) {
    TableLock lk;
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    const int rc = _PSL_CheckSession(sid);
    if (rc != 0) return rc;
    const int c = channel_of(channel);
    // A bad number is PSL_ERR_INVALID here, not the PSL_ERR_CHANNEL that check() gives; a channel
    // that is merely off is a plain 0.
    if (c < 0) return PSL_ERR_INVALID;
    return _PSL_Session(sid)->channelOn[c] ? 1 : 0;
}

// Finds and takes the channel under one hold of the lock, so two callers never get the same one.
int PSL_Session_Take_Channel(int sid) {
    TableLock lk;
    PSLSessionRecord *r = nullptr;
    const int rc = check(sid, 0, false, &r);
    if (rc != 0) return rc;
    for (int c = 1; c < PSL_CHANNELS; ++c) {
        if (r->channelOn[c]) continue;
        // An off channel may still hold a callback or a queue. Both are cleared first, or the new
        // owner would inherit the callback and the create below would overwrite the queue's
        // pointer.
        reset_channel(r, c);
        if (_PSL_MsgQueue_Create(&r->channelMsgQueue[c]) != 0) return PSL_ERR_SETUP;
        r->channelOn[c] = 1;
        return c;
    }
    return PSL_ERR_NO_CHANNEL;
}

int PSL_Session_Set_Partial_Scramble(int sid, uint8_t on) {
    TableLock lk;
    PSLSessionRecord *r = nullptr;
    const int rc = check(sid, 0, false, &r);
    if (rc != 0) return rc;
    // Refused for such a peer whichever way the flag is to go. PSL_Session_Write reads the flag
    // for each packet, so a change counts from the next write.
    if (!r->peerScrambles) return -47;
    r->partialScramble = on != 0;
    return 0;
}

int PSL_Session_Peer_Protocol(int sid) {
    TableLock lk;
    PSLSessionRecord *r = nullptr;
    const int rc = check(sid, 0, false, &r);
    if (rc != 0) return rc;
    return r->peerProtocol;
}

// Takes no lock itself: the caller holds the table lock. Returns 1 when the packet was taken and 0
// when it was dropped.
int _PSL_DeliverData(int sid, int channel, uint16_t seq, const uint8_t *data, uint16_t length) {
    PSLSessionRecord *r = _PSL_Session(sid);
    const int c = channel_of(channel);
    if (!r || c < 0) return 0;
    // Reset before the channel is looked at, so a packet for a channel that is off still counts as
    // a sign of life.
    r->idleTicks = 0;
    // A callback replaces the queue and is served even when channelOn is 0. It gets the caller's
    // buffer directly, whereas the queue below keeps a copy.
    if (r->channelRecvCallback[c]) {
        ++r->rxCount[c];
        ++r->rxQueued[c];
        r->channelRecvCallback[c](sid, c, data, length, _PSL_CheckSession(sid));
        r->channelIdlePending[c] = 1;
        _PSL_IdleWorkPending();
        return 1;
    }
    if (!r->channelOn[c]) return 0;
    PslRxPacket node{length, seq, r->rxCount[c], std::vector<uint8_t>(data, data + length)};
    r->rxQueue[c].push_back(std::move(node));
    ++r->rxCount[c];
    ++r->rxQueued[c];
    // Comes after the push, so a reader it wakes finds the packet in the queue.
    _PSL_NotifyChannel(sid, c);
    return 1;
}

int PSL_Session_Channel_Send(int sid, const void *msg, uint32_t size, int channel) {
    if (size > PSL_MSG_TEXT_MAX) return PSL_ERR_MSG_TOO_LONG;
    if (size && !msg) return PSL_ERR_INVALID;
    PSLMsgQueue *q = nullptr;
    {
        TableLock lk;
        if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
        const int rc = _PSL_CheckSession(sid);
        if (rc != 0) return rc;
        PSLSessionRecord *r = _PSL_Session(sid);
        const int cap = ack_capable(r);
        // Tested before the channel, so a peer that cannot acknowledge is reported as such even
        // when the channel is off.
        if (cap != 0) return cap;
        const int c = channel_of(channel);
        if (c < 0 || !r->channelOn[c]) return PSL_ERR_CHANNEL;
        q = r->channelMsgQueue[c];
        if (!q) return PSL_ERR_SETUP;
        // Queued under the table lock too, so the queue cannot be freed underneath.
        const int s = _PSL_MsgQueue_Send(q, sid, c, msg, (int)size);
        // 0 means the queue has accepted the message, not that the peer has it;
        // PSL_Session_Channel_Queue_Empty tells whether the queue has drained.
        return s == 0                     ? 0
               : s == TERROR_ECONNABORTED ? PSL_ERR_QUEUE_CLOSED
               : s == TERROR_ERANGE       ? PSL_ERR_QUEUE_FULL
                                          : PSL_ERR_SETUP;
    }
}

// Returns 1 when empty, 0 when not, and a negative error otherwise, so the result must not be
// tested as a plain truth value.
int PSL_Session_Channel_Queue_Empty(int sid, int channel) {
    TableLock lk;
    PSLSessionRecord *r = nullptr;
    const int rc = check(sid, channel, true, &r);
    if (rc != 0) return rc;
    PSLMsgQueue *q = r->channelMsgQueue[channel_of(channel)];
    uint8_t empty = 0;
    if (!q || _PSL_MsgQueue_IsEmpty(q, &empty) != 0) return PSL_ERR_INVALID;
    return empty;
}

int PSL_Session_Channel_Queue_Flush(int sid, int channel) {
    TableLock lk;
    if (!_PSL_Running()) return PSL_ERR_NOT_INIT;
    const int rc = _PSL_CheckSession(sid);
    if (rc != 0) return rc;
    PSLSessionRecord *r = _PSL_Session(sid);
    // Either refusal of ack_capable becomes PSL_ERR_NO_ACK here, while PSL_Session_Channel_Send
    // passes on the -54 of a relayed peer.
    if (ack_capable(r) != 0) return PSL_ERR_NO_ACK;
    const int c = channel_of(channel);
    if (c < 0 || !r->channelOn[c]) return PSL_ERR_CHANNEL;
    _PSL_MsgQueue_Flush(r->channelMsgQueue[c]);
    return 0;
}
