// Feeds arbitrary packet sequences to the stream's packet reader, for the data packets it accepts to a
// channel's receive side (ordering, acknowledgements, reads), and all of them to an established channel's
// receive callback over a scripted session. Input: records of a u16 little-endian length followed by that
// many bytes; the top bit of the length picks the peer version (4 or 5), a record of length 0 reads
// everything readable and runs the idle hooks (the reader's and the channel's). The channel outlives its
// inputs, so each input reads out what it queued and the session keeps nothing per packet: an input's
// allocations are freed by its end, and the fuzzer's leak check stays quiet. A channel the input closed is
// replaced by one on the next session of a ring; the closed one is aborted when the ring comes round, once
// its send thread has long seen the close (an abort at once would wait out the thread's pause).
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "p2p/stream/rsc_api.h"
#include "p2p/stream/rsc_packet.h"
#include "p2p/stream/rsc_recv.h"
#include "p2p/stream/rsc_session.h"

namespace {

struct NullSink : RscAckSink {
    void sendNow(const uint8_t *pkt, size_t len) override {
        RSCPacket p;
        if (rsc_Packet_Check(pkt, len, &p) != 0) __builtin_trap();  // our own acknowledgements must parse
    }
    void queueAck(const uint8_t *hdr) override {
        RSCPacket p;
        if (rsc_Packet_Check(hdr, RSC_HEADER_SIZE, &p) != 0) __builtin_trap();
    }
};

constexpr int kFirstSid = 2, kRing = 64;  // of 128 channels
constexpr uint8_t kCh = 0;

// The session under the channel, its peer scripted: what the channel writes is checked and dropped, packets
// arrive only from the input, synchronously, and the peer's first heartbeat arrives while the channel is
// being created (when it asks for the peer's protocol), so that it is established without waiting.
class ScriptedSession : public RscSession {
  public:
    void lock() override { lock_.lock(); }
    void unlock() override { lock_.unlock(); }
    int write(int, const uint8_t *buf, int len, uint8_t) override {
        RSCPacket p;
        if (len <= 0 || rsc_Packet_Check(buf, (size_t)len, &p) != 0) __builtin_trap();  // the channel's own
        return len;
    }
    int check(int) override { return 0; }
    int peerProtocol(int sid) override {
        if (hello_) {
            hello_ = false;
            RSCHeader h = rsc_Header_Make(RSC_MSG_HEARTBIT, 0, RSCSeq{0, 0}, 77);
            uint8_t b[RSC_HEADER_SIZE];
            rsc_Header_Write(b, &h);
            deliver(sid, b, sizeof b);
        }
        return 5;  // established on the first packet
    }
    void channelOn(int, uint8_t) override {}
    void channelOff(int, uint8_t) override {}
    void setRecvCallback(int sid, uint8_t, RscRecvFn fn) override {
        std::lock_guard<std::recursive_mutex> l(lock_);
        recv_[slot(sid)] = fn;
    }
    void setIdleCallback(int sid, uint8_t, RscIdleFn fn) override {
        std::lock_guard<std::recursive_mutex> l(lock_);
        idle_[slot(sid)] = fn;
    }

    // The next channel created hears the peer's heartbeat.
    void armHello() { hello_ = true; }
    void deliver(int sid, const uint8_t *pkt, size_t len) {
        std::lock_guard<std::recursive_mutex> l(lock_);
        if (RscRecvFn f = recv_[slot(sid)]) f(sid, kCh, pkt, (int)len, 0);
    }
    void idle(int sid) {
        std::lock_guard<std::recursive_mutex> l(lock_);
        if (RscIdleFn f = idle_[slot(sid)]) f(sid, kCh, 0, 0, 0);
    }

  private:
    static int slot(int sid) { return (sid - kFirstSid) % kRing; }

    std::recursive_mutex lock_;
    RscRecvFn recv_[kRing] = {};
    RscIdleFn idle_[kRing] = {};
    bool hello_ = false;
};

ScriptedSession *g_link;
int g_ids[kRing];  // the channel of each session of the ring, -1 for none
int g_at = 0;      // the ring position of the current channel

// An established channel (its id), on session kFirstSid + *at.
int channel(int *at) {
    if (!g_link) {
        g_link = new ScriptedSession;
        rsc_Session_Install(g_link);
        RSC_Initialize();
        for (int &id : g_ids) id = -1;
    }
    if (g_ids[g_at] >= 0 && RSC_Write(g_ids[g_at], nullptr, 0) == 0) {
        *at = g_at;
        return g_ids[g_at];
    }
    g_at = (g_at + 1) % kRing;  // a session whose channel closed (or never opened) waits for the ring
    if (g_ids[g_at] >= 0) RSC_Abort(g_ids[g_at]);
    g_link->armHello();
    g_ids[g_at] = RSC_Create(kFirstSid + g_at, 1000, kCh);
    *at = g_at;
    return g_ids[g_at];
}

void readAll(int id) {
    uint8_t rbuf[2048];
    while (RSC_Read(id, rbuf, sizeof rbuf, 0) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    RscReceiver r;
    NullSink sink;
    int at = 0;
    const int id = channel(&at);
    const int sid = kFirstSid + at;
    uint8_t rbuf[2048];
    static uint8_t out[4096];
    size_t off = 0;
    while (off + 2 <= size) {
        uint16_t raw = (uint16_t)(data[off] | (data[off + 1] << 8));
        off += 2;
        uint8_t version = (raw & 0x8000) ? 4 : 5;
        size_t len = raw & 0x7fff;
        if (len > size - off) len = size - off;
        if (len == 0) {
            while (r.readable()) {
                size_t before = r.bytesQueued();
                size_t n = r.read(out, sizeof out);
                if (n > before) __builtin_trap();
                if (n == 0) break;
            }
            r.flushAcks(1, sink);
            if (id >= 0) {
                readAll(id);
                g_link->idle(sid);
            }
            continue;
        }
        if (id >= 0) {
            g_link->deliver(sid, data + off, len);
            RSC_Read(id, rbuf, sizeof rbuf, 0);
        }
        RSCPacket p;
        if (rsc_Packet_Check(data + off, len, &p) == 0) {
            if (p.h.type == RSC_MSG_DATA || p.h.type == RSC_MSG_PRIVATE_DATA) r.onData(p, version, 1, sink);
            for (uint32_t i = 0; i < p.sackCount; ++i) (void)rsc_Seq_Cmp(p.sack[i].first, p.sack[i].last);
        }
        if (r.packetsStored() > RSC_RECV_WINDOW) __builtin_trap();
        off += len;
    }
    if (id >= 0) readAll(id);
    return 0;
}
