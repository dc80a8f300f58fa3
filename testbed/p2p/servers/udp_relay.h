// The UDP relay of the test servers (S1 only): a client's relay request draws a MSG_SESSION_HELLO to the
// device (28 bytes {UID, randomID, mac}, repeated with each request until the device answers with 32), then
// the grant; a join draws MSG_RELAY_ATTACH (88 bytes, or 80 with --attach-form 80; header tag R) to the
// device, repeated until its MSG_RELAY_ATTACH_R, then to the client. A client of the older protocol asks
// with the 20-byte request {UID}: the relay then speaks the short forms throughout (a 20-byte hello {UID},
// answered with 24 {UID, result}; the 24-byte grant; a 20-byte join; the 56-byte attach, sent to the device
// and then to the client, since nobody answers it). A device that refuses the hello (result -1, its session
// table full) makes the relay refuse the client (status -1). Relayed data, closes and keep-alives carrying
// tag R are forwarded with every other header field and the payload kept: client 0x05x4 to the device as
// 0x05x1, device 0x05x2 to the client as 0x05x3. Counters per direction; the log gets the first packet of
// each direction and every 1,000th.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "psl_messages.h"

namespace qvbed::p2p {

// A relay that misbehaves on purpose (--relay-faults): each forwarded packet, by a draw that depends only
// on (seed, direction, its number in that direction), may also go back to its sender as the other side
// would get it (reflected), go out twice, wait for the next one of its direction (reordered), arrive cut
// short, or bring along a copy of one of the last 64 packets of its direction (stale). Chances in percent.
struct RelayFaults {
    uint64_t seed = 0;
    double reflect = 0, duplicate = 0, reorder = 0, cut = 0, stale = 0;
    bool any() const { return reflect > 0 || duplicate > 0 || reorder > 0 || cut > 0 || stale > 0; }
};
// Parses "seed=N,reflect=P,dup=P,reorder=P,cut=P,stale=P" (every key optional); false on a bad key or value.
bool parse_relay_faults(const std::string &text, RelayFaults *out, std::string *error);

struct RelayOptions {
    RelayFaults faults;
    bool enabled = true;                  // --no-relay: S1 ignores relay requests too
    int32_t status = 0;                   // --relay-status N: S1 answers N instead of granting
    std::optional<int32_t> secondStatus;  // --second-relay-status N: S2 answers N (beside S1's grant)
    int attachForm = 88;                  // --attach-form 80: the long attach without the NAT types
};

struct RelayCounters {
    uint64_t toDevice = 0, toClient = 0;
    uint16_t tag = 0;
};

struct FaultCounters {
    uint64_t reflected = 0, duplicated = 0, reordered = 0, cut = 0, stale = 0;
};

class UdpRelay {
  public:
    using SendFn = std::function<void(size_t ep, const psl::Addr &to, const char *msg, const char *form,
                                      const psl::Fields &f)>;
    using RawFn = std::function<void(size_t ep, const psl::Addr &to, const psl::Bytes &datagram)>;
    using LogFn = std::function<void(const std::string &body)>;
    // The device's login address and NAT type and the library version it reported, by UID.
    struct Device {
        psl::Addr observed;
        uint32_t natType = 0, version = 0;
    };
    using DeviceFn = std::function<std::optional<Device>(const std::string &uid)>;

    UdpRelay(RelayOptions o, SendFn send, RawFn raw, LogFn log, DeviceFn device)
        : opt_(o),
          send_(std::move(send)),
          raw_(std::move(raw)),
          log_(std::move(log)),
          device_(std::move(device)) {}

    // The relay's messages at server endpoint ep (1 = S1 relays, 2 = S2 may refuse): true when handled.
    bool on_message(size_t ep, const psl::Packet &p, const psl::Layout &l, const psl::Fields &f,
                    const psl::Addr &from);
    // Relayed traffic (before any decoding of its payload): true when this relay took it (or it reached
    // another server than S1); false for other types and for tags it does not hold, which may be the TCP
    // relay's.
    bool forward(size_t ep, const psl::Packet &p, const psl::Addr &from);

    std::optional<RelayCounters> counters(uint16_t tag) const;
    FaultCounters fault_counters() const;
    // One "relay-totals" log line per joined session: what it forwarded each way (at the servers' stop).
    void log_totals() const;

  private:
    struct Session {
        std::string uid;
        uint32_t randomID = 0, mac = 0;
        uint16_t tag = 0;
        psl::Addr client, device;
        uint32_t clientVersion = 0, clientNat = 0;
        uint8_t clientProtocol = 0;
        bool deviceHello = false, deviceAttached = false, joined = false, requestV2 = false;
        bool shortForms = false;  // asked with the 20-byte request
        uint64_t toDevice = 0, toClient = 0;
        // Keep-alives forwarded each way, and when the last packet went each way (steady clock, ms; the
        // totals line says how long before it).
        uint64_t alivesToDevice = 0, alivesToClient = 0, lastToDeviceMs = 0, lastToClientMs = 0;
        bool strangerLogged[2] = {false, false};
    };
    using Key = std::tuple<std::string, uint32_t, uint32_t>;

    void note_client(const Session &s, const psl::Addr &from);
    void grant(size_t ep, const Session &s, int32_t status = 0);
    void attach(size_t ep, const Session &s, const psl::Addr &to);
    // The datagrams that go out for one forwarded packet of direction dir under the faults.
    std::vector<std::pair<psl::Addr, psl::Bytes>> misbehave(int dir, const psl::Addr &from,
                                                            const psl::Addr &to, psl::Bytes sealed);

    RelayOptions opt_;
    SendFn send_;
    RawFn raw_;
    LogFn log_;
    DeviceFn device_;
    mutable std::mutex mu_;
    std::map<Key, Session> sessions_;
    std::map<uint16_t, Key> byTag_;
    uint16_t nextTag_ = 0x5100;
    // The faults' state per direction (0 to the device, 1 to the client).
    struct FaultLane {
        uint64_t count = 0;
        std::optional<std::pair<psl::Addr, psl::Bytes>> held;  // a reordered packet
        std::vector<psl::Bytes> recent;                        // the last 64 sealed packets, a ring
        size_t next = 0;
    };
    FaultLane lanes_[2];
    FaultCounters faults_;
};

}  // namespace qvbed::p2p
