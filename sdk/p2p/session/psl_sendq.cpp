#include "p2p/session/psl_sendq.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "p2p/session/psl_scramble.h"

namespace {

// One queued datagram; its bytes are in the batch's arena.
struct Out {
    LinuxConn *conn;
    sockaddr_storage dest;
    uint32_t offset;
    uint16_t length;
    uint16_t limit;  // scrambled up to here
};

// Queued datagrams: records and their bytes back to back, so a batch costs its bytes and no allocation once
// the two batches have grown to the largest burst.
struct Batch {
    std::vector<Out> items;
    std::vector<uint8_t> bytes;
    void clear() {
        items.clear();
        bytes.clear();
    }
};

struct Queue {
    std::mutex lock;
    Batch queued, sending;  // swapped: the sender empties one while the other fills
    bool busy = false;
    std::atomic<uint32_t> waiting{0};
    std::atomic<uint64_t> datagrams{0}, calls{0}, failed{0};
};
// Never destroyed: threads may still leave the lock while the process exits.
Queue &q = *new Queue;

thread_local int t_depth = 0;

// Sends batch items [from, to), all on one connection.
void sendRun(const Batch &batch, size_t from, size_t to) {
    constexpr size_t kMax = 64;
    const sockaddr_storage *dests[kMax];
    const uint8_t *data[kMax];
    int lengths[kMax];
    thread_local std::vector<uint8_t> work(kMax * PSL_SEND_MAX);
    LinuxConn *conn = batch.items[from].conn;
    while (from < to) {
        const size_t k = std::min(kMax, to - from);
        for (size_t i = 0; i < k; ++i) {
            const Out &o = batch.items[from + i];
            uint8_t *w = work.data() + i * PSL_SEND_MAX;
            _PSL_Scramble(batch.bytes.data() + o.offset, w, o.length, o.limit);
            dests[i] = &o.dest;
            data[i] = w;
            lengths[i] = o.length;
        }
        const int r = LinuxConn_sendBatchTo(conn, dests, data, lengths, (int)k);
        q.calls.fetch_add(1, std::memory_order_relaxed);
        const uint64_t sent = r > 0 ? (uint64_t)r : 0;
        q.datagrams.fetch_add(sent, std::memory_order_relaxed);
        // What the kernel refused is lost like any datagram on the way: the layers above send again.
        q.failed.fetch_add(k - sent, std::memory_order_relaxed);
        from += k;
    }
}

}  // namespace

void _PSL_SendQ_Push(LinuxConn *conn, const uint8_t *bytes, uint16_t length, uint16_t limit,
                     const sockaddr_storage &dest) {
    if (!conn || !bytes || length > PSL_SEND_MAX) return;
    LinuxConn_retain(conn);
    std::lock_guard<std::mutex> l(q.lock);
    Batch &b = q.queued;
    b.items.push_back(Out{conn, dest, (uint32_t)b.bytes.size(), length, limit});
    b.bytes.insert(b.bytes.end(), bytes, bytes + length);
    q.waiting.fetch_add(1, std::memory_order_release);
}

void _PSL_SendQ_Flush(void) {
    if (q.waiting.load(std::memory_order_acquire) == 0) return;
    std::unique_lock<std::mutex> l(q.lock);
    if (q.busy) return;  // that thread takes ours before it stops
    q.busy = true;
    while (!q.queued.items.empty()) {
        std::swap(q.queued, q.sending);
        q.waiting.store(0, std::memory_order_relaxed);
        l.unlock();
        Batch &batch = q.sending;  // only the busy thread touches it
        for (size_t i = 0; i < batch.items.size();) {
            size_t j = i + 1;
            while (j < batch.items.size() && batch.items[j].conn == batch.items[i].conn) ++j;
            sendRun(batch, i, j);
            i = j;
        }
        for (Out &o : batch.items) LinuxConn_release(o.conn);
        batch.clear();
        l.lock();
    }
    q.busy = false;
}

void _PSL_SendQ_FlushUnlessHeld(void) {
    if (t_depth == 0) _PSL_SendQ_Flush();
}

void _PSL_SendQ_Enter(void) {
    ++t_depth;
}

void _PSL_SendQ_Leave(void) {
    if (t_depth > 0 && --t_depth == 0) _PSL_SendQ_Flush();
}

int _PSL_SendQ_Holds(void) {
    return t_depth;
}

PslSendQCounters _PSL_SendQ_Counters(void) {
    return PslSendQCounters{q.datagrams.load(), q.calls.load(), q.failed.load()};
}
