/*
 * Collects outgoing datagrams from all threads and hands them to the socket layer in batches. A
 * push copies the packet unscrambled and retains its connection; a flush takes the whole queue,
 * scrambles and sends outside the lock, then releases the connections. One thread sends at a time,
 * which keeps the order, and it loops until nothing is left. Between Enter and Leave, which nest
 * per thread, _PSL_SendQ_FlushUnlessHeld does nothing, and the outermost Leave flushes.
 */
#include "p2p/psl_sendq.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "p2p/psl_packet.h"

namespace {

struct Out {
    LinuxConn *conn;
    sockaddr_storage dest;
    uint16_t length;
    uint16_t limit;  // scrambled up to here
    uint8_t bytes[PSL_SEND_MAX];
};

struct Queue {
    std::mutex lock;
    std::vector<Out> items, spare;  // spare: the sender's last batch, kept for its capacity
    bool sending = false;
    std::atomic<uint32_t> waiting{0};
    std::atomic<uint64_t> datagrams{0}, calls{0}, failed{0};
};
// Never destroyed: threads may still leave the lock while the process exits.
Queue &q = *new Queue;

thread_local int t_depth = 0;

// All items in [from, to) must share one connection, since only the first one's is used. A run of
// 150 goes out as 64, 64 and 22.
void sendRun(std::vector<Out> &batch, size_t from, size_t to) {
    constexpr size_t kMax = 64;
    const sockaddr_storage *dests[kMax];
    const uint8_t *data[kMax];
    int lengths[kMax];
    thread_local std::vector<uint8_t> work(kMax * PSL_SEND_MAX);
    LinuxConn *conn = batch[from].conn;
    while (from < to) {
        const size_t k = std::min(kMax, to - from);
        for (size_t i = 0; i < k; ++i) {
            const Out &o = batch[from + i];
            uint8_t *w = work.data() + i * PSL_SEND_MAX;
            _PSL_Scramble(o.bytes, w, o.length, o.limit);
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
    // Keeps the connection alive until the flush that sends this item releases it.
    LinuxConn_retain(conn);
    std::lock_guard<std::mutex> l(q.lock);
    q.items.emplace_back();
    Out &o = q.items.back();
    o.conn = conn;
    o.dest = dest;
    o.length = length;
    o.limit = limit;
    memcpy(o.bytes, bytes, length);
    q.waiting.fetch_add(1, std::memory_order_release);
}

void _PSL_SendQ_FlushUnlessHeld(void) {
    if (t_depth == 0) _PSL_SendQ_Flush();
}

void _PSL_SendQ_Flush(void) {
    if (q.waiting.load(std::memory_order_acquire) == 0) return;
    std::unique_lock<std::mutex> l(q.lock);
    if (q.sending) return;  // that thread takes ours before it stops
    q.sending = true;
    while (!q.items.empty()) {
        std::vector<Out> batch;
        batch.swap(q.items);
        // The queue gets the spare's capacity, so pushes made during the send seldom have to
        // allocate.
        q.items.swap(q.spare);
        q.waiting.store(0, std::memory_order_relaxed);
        l.unlock();
        for (size_t i = 0; i < batch.size();) {
            // Only neighbours are grouped, which preserves the order: connections A A B A give
            // three runs.
            size_t j = i + 1;
            while (j < batch.size() && batch[j].conn == batch[i].conn) ++j;
            sendRun(batch, i, j);
            i = j;
        }
        for (Out &o : batch) LinuxConn_release(o.conn);
        batch.clear();
        l.lock();
        if (q.spare.capacity() < batch.capacity()) q.spare.swap(batch);
    }
    q.sending = false;
}

void _PSL_SendQ_Enter(void) {
    ++t_depth;
}

void _PSL_SendQ_Leave(void) {
    if (t_depth > 0 && --t_depth == 0) _PSL_SendQ_Flush();
}

PslSendQCounters _PSL_SendQ_Counters(void) {
    return PslSendQCounters{q.datagrams.load(), q.calls.load(), q.failed.load()};
}
