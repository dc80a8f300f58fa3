// Header, guarded scrambling and framing of session packets.
#include "p2p/session/psl_packet.h"

#include <string.h>
#include <sys/socket.h>

#include "p2p/session/psl_sendq.h"

void psl_Header_Write(uint8_t *out, const PSLPacketHeader *h) {
    psl_PutU16(out, h->magic);
    out[2] = h->version;
    out[3] = h->flags;
    psl_PutU16(out + 4, h->length);
    psl_PutU16(out + 6, h->seq);
    psl_PutU16(out + 8, h->type);
    out[10] = h->route;
    out[11] = h->routeFlags;
    psl_PutU16(out + 12, h->sessionTag);
    out[14] = h->channel;
    out[15] = h->extra;
}

void psl_Header_Read(const uint8_t *in, PSLPacketHeader *h) {
    h->magic = psl_GetU16(in);
    h->version = in[2];
    h->flags = in[3];
    h->length = psl_GetU16(in + 4);
    h->seq = psl_GetU16(in + 6);
    h->type = psl_GetU16(in + 8);
    h->route = in[10];
    h->routeFlags = in[11];
    h->sessionTag = psl_GetU16(in + 12);
    h->channel = in[14];
    h->extra = in[15];
}

void _PSL_ScrambleGuarded(const uint8_t *src, uint8_t *dst, uint16_t length, uint16_t limit, uint32_t magic) {
    if (magic == PSL_PRIVATE_MAGIC) _PSL_Scramble(src, dst, length, limit);
}

void _PSL_DescrambleGuarded(const uint8_t *src, uint8_t *dst, uint16_t length, uint16_t limit,
                            uint32_t magic) {
    if (magic == PSL_PRIVATE_MAGIC) _PSL_Descramble(src, dst, length, limit);
}

namespace {
// Scrambles the packet into `work` and sets PSL_FLAG_SCRAMBLED in the caller's copy.
void scramble_for_send(uint8_t *packet, uint8_t *work, uint16_t length) {
    const uint8_t flags = packet[3];
    packet[3] = (uint8_t)(flags | PSL_FLAG_SCRAMBLED);
    _PSL_Scramble(packet, work, length, (flags & PSL_FLAG_HEAD64) ? (uint16_t)PSL_HEAD64_LIMIT : length);
}

int send_stream(LinuxConn *conn, const uint8_t *work, uint16_t length) {
    // Whole packets only: a cut one would break the peer's framing for good. A connection that cannot take a
    // packet now drops it whole (the layers above resend) instead of holding the caller, who may hold the
    // session table lock. Once a packet has started it is finished (a bounded wait); a peer that stops
    // reading in the middle of one has its connection shut, which its close callback reports.
    int sent = length;
    if (LinuxConn_sendTo(conn, nullptr, 0, work, &sent) < 0 || sent <= 0) return 0;
    while (sent < length) {
        int chunk = length - sent;
        if (LinuxConn_send(conn, work + sent, &chunk) < 0 || chunk <= 0) {
            const int fd = conn->role == LINUXCONN_SERVER ? conn->acceptedFd.load() : conn->fd.load();
            if (fd >= 0) shutdown(fd, SHUT_RDWR);
            return 0;
        }
        sent += chunk;
    }
    return sent;
}
}  // namespace

int _PSL_SendPacket(LinuxConn *conn, uint8_t *packet, uint16_t length, const char *host, uint16_t port) {
    if (!conn || !packet || !host || length > PSL_SEND_MAX) return 0;
    uint8_t work[PSL_SEND_MAX];
    scramble_for_send(packet, work, length);
    if (conn->protocol == LINUXCONN_TCP) return send_stream(conn, work, length);
    int n = length;
    if (LinuxConn_sendTo(conn, host, port, work, &n) < 0) return 0;
    return n;
}

int _PSL_SendPacketTo(LinuxConn *conn, uint8_t *packet, uint16_t length, const p2p_NetAddr *to) {
    if (!conn || !packet || !to || length > PSL_SEND_MAX) return 0;
    sockaddr_storage dest{};
    if (conn->protocol != LINUXCONN_TCP && p2p_Net_AddrToSockaddr(to, &dest, nullptr) != 0) return 0;
    uint8_t work[PSL_SEND_MAX];
    scramble_for_send(packet, work, length);
    if (conn->protocol == LINUXCONN_TCP) return send_stream(conn, work, length);
    int n = length;
    if (LinuxConn_sendToAddr(conn, &dest, work, &n) < 0) return 0;
    return n;
}

int _PSL_QueuePacketTo(LinuxConn *conn, uint8_t *packet, uint16_t length, const p2p_NetAddr *to) {
    if (!conn || !packet || !to || length > PSL_SEND_MAX) return 0;
    if (conn->protocol == LINUXCONN_TCP) return _PSL_SendPacketTo(conn, packet, length, to);
    sockaddr_storage dest{};
    if (p2p_Net_AddrToSockaddr(to, &dest, nullptr) != 0) return 0;
    const uint8_t flags = packet[3];
    packet[3] = (uint8_t)(flags | PSL_FLAG_SCRAMBLED);
    _PSL_SendQ_Push(conn, packet, length, (flags & PSL_FLAG_HEAD64) ? (uint16_t)PSL_HEAD64_LIMIT : length,
                    dest);
    _PSL_SendQ_FlushUnlessHeld();
    return length;
}

int psl_ReadDatagram(const uint8_t *data, size_t size, uint8_t *out, PSLPacketHeader *hdr) {
    if (!data || !out || !hdr) return -1;
    // Under a header (the bare 4-byte ping among them), or longer than the receive buffer: dropped unread.
    if (size < PSL_HEADER_SIZE || size > PSL_UDP_RECV_MAX) return -1;
    // What lies past the datagram reads as zeros; its own bytes are all written below.
    memset(out + size, 0, PSL_UDP_RECV_MAX - size);
    _PSL_Descramble(data, out, PSL_HEADER_SIZE, PSL_HEADER_SIZE);
    psl_Header_Read(out, hdr);
    uint16_t rest = (uint16_t)(size - PSL_HEADER_SIZE);
    _PSL_Descramble(data + PSL_HEADER_SIZE, out + PSL_HEADER_SIZE, rest,
                    (hdr->flags & PSL_FLAG_HEAD64) ? (uint16_t)(PSL_HEAD64_LIMIT - PSL_HEADER_SIZE) : rest);
    if (hdr->magic != PSL_MAGIC || size < (size_t)PSL_HEADER_SIZE + hdr->length) return -1;
    return PSL_HEADER_SIZE + hdr->length;
}

void psl_StreamFramer_Init(PslStreamFramer *f) {
    f->have = 0;
    f->broken = 0;
}

int psl_StreamFramer_Feed(PslStreamFramer *f, const uint8_t *data, size_t n, psl_PacketSink sink, void *arg) {
    if (f->broken) return -1;
    int delivered = 0;
    uint8_t plain[PSL_SEND_MAX];
    auto fill = [&](size_t upTo) {
        size_t take = upTo - f->have < n ? upTo - f->have : n;
        memcpy(f->pending + f->have, data, take);
        f->have += take;
        data += take;
        n -= take;
        return f->have == upTo;
    };
    for (;;) {
        if (f->have < PSL_HEADER_SIZE && !fill(PSL_HEADER_SIZE)) break;
        PSLPacketHeader h{};
        _PSL_Descramble(f->pending, plain, PSL_HEADER_SIZE, PSL_HEADER_SIZE);
        psl_Header_Read(plain, &h);
        size_t need = PSL_HEADER_SIZE + (size_t)h.length;
        if (h.magic != PSL_MAGIC || need > PSL_SEND_MAX) {
            f->broken = 1;
            f->have = 0;
            return -1;
        }
        if (f->have < need && !fill(need)) break;
        uint16_t rest = h.length;
        _PSL_Descramble(f->pending + PSL_HEADER_SIZE, plain + PSL_HEADER_SIZE, rest,
                        (h.flags & PSL_FLAG_HEAD64) ? (uint16_t)(PSL_HEAD64_LIMIT - PSL_HEADER_SIZE) : rest);
        f->have = 0;
        if (sink) sink(plain, need, &h, arg);
        ++delivered;
    }
    return delivered;
}
