/*
 * Carries datagrams between a client and a device through one server endpoint. on_message builds a
 * session in steps (request, hello, join, attach) and files it under the UID with two numbers and
 * also under a 16-bit tag. forward finds the session by the tag in the packet header, checks the
 * sender's address, rewrites the type and sends; with faults on, misbehave decides what goes out
 * and in which order. One mutex guards sessions, tags and fault lanes. It is held while on_message
 * calls send_, log_ and, through attach, device_, so these callbacks must not call back into the
 * relay.
 */
#include "udp_relay.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>

namespace qvbed::p2p {
namespace {

using psl::Addr;
using psl::field_num;
using psl::field_text;
using psl::Fields;

constexpr size_t kRelayEp = 1;   // S1
constexpr size_t kSecondEp = 2;  // S2

// Relayed types: what each side sends and what the other receives.
std::optional<uint16_t> client_to_device(uint16_t type) {
    // This table and the next share no type, so the type alone tells the direction: 0x0514 is
    // found here and leaves as 0x0511, while 0x0512 is found only in the other. A type in both
    // would leave forward without a clear direction.
    switch (type) {
        case 0x0504:
            return 0x0501;
        case 0x0514:
            return 0x0511;
        case 0x0524:
            return 0x0521;
        default:
            return std::nullopt;
    }
}
std::optional<uint16_t> device_to_client(uint16_t type) {
    switch (type) {
        case 0x0502:
            return 0x0503;
        case 0x0512:
            return 0x0513;
        case 0x0522:
            return 0x0523;
        default:
            return std::nullopt;
    }
}

uint64_t now_ms() {
    // A steady clock does not jump when the system time is set, so the ages that log_totals gets
    // by subtraction stay right.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Draw k of packet i of a direction: uniform in [0, 1).
double draw(uint64_t seed, int dir, uint64_t i, int k) {
    return (double)(mix(mix(mix(seed) ^ (uint64_t)dir) ^ i) ^ (uint64_t)k) / 18446744073709551616.0;
}

}  // namespace

// Fills a local copy and hands it over at the end, so *out keeps its old value on failure. Empty
// text gives the defaults. A trailing comma is accepted, since after "dup=5," the start index
// equals the size and the loop ends, but an empty item in the middle fails. A repeated key takes
// its last value.
bool parse_relay_faults(const std::string &text, RelayFaults *out, std::string *error) {
    RelayFaults f;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        at = end + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            *error = "relay fault without a value: " + item;
            return false;
        }
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        char *stop = nullptr;
        if (key == "seed") {
            // Base 0 also accepts hexadecimal with 0x in front; a leading 0 makes the number
            // octal, so 010 is 8.
            f.seed = std::strtoull(value.c_str(), &stop, 0);
        } else {
            const double v = std::strtod(value.c_str(), &stop);
            double *slot = key == "reflect"   ? &f.reflect
                           : key == "dup"     ? &f.duplicate
                           : key == "reorder" ? &f.reorder
                           : key == "cut"     ? &f.cut
                           : key == "stale"   ? &f.stale
                                              : nullptr;
            if (!slot) {
                *error = "unknown relay fault: " + key;
                return false;
            }
            // Written as a negated range test so that NaN fails too, since its comparisons are
            // false. Clearing stop leads to the shared error exit below.
            if (!(v >= 0 && v <= 100)) stop = nullptr;
            *slot = v;
        }
        // Fails when the range test cleared stop, when no digits were read ("dup=") or when
        // characters are left over ("dup=5x").
        if (!stop || stop == value.c_str() || *stop) {
            *error = "bad relay fault value: " + item;
            return false;
        }
    }
    *out = f;
    return true;
}

// Has to run before the caller overwrites s.client, since it compares the stored address with the
// new one. A first join logs nothing because joined is still false then.
void UdpRelay::note_client(const Session &s, const Addr &from) {
    // A joined session whose client asks again from another address: what the old one sends is a
    // stranger's from now on (the log says so, for a session whose client went silent on the relay).
    if (s.joined && !(s.client == from))
        log_("\"ep\":\"S1\",\"event\":\"relay-client-moved\",\"tag\":" + std::to_string(s.tag) +
             ",\"from\":\"" + psl::addr_text(s.client) + "\",\"to\":\"" + psl::addr_text(from) + "\"");
}

// Message name and form come from the session and not from the packet in hand, because a grant can
// be set off by the device's answer to the hello. Callers hold mu_.
void UdpRelay::grant(size_t ep, const Session &s, int32_t status) {
    send_(ep, s.client, s.requestV2 ? "MSG_RELAY_REQUEST2_R" : "MSG_RELAY_REQUEST_R",
          s.shortForms ? "short24" : "long32",
          {{"UID", s.uid},
           {"status", int64_t{status}},
           {"randomID", int64_t{s.randomID}},
           {"mac", int64_t{s.mac}}});
}

void UdpRelay::attach(size_t ep, const Session &s, const Addr &to) {
    // Looked up afresh for each attach; if the device is no longer found, its version and NAT type
    // go out as 0 and the attach is still sent.
    std::optional<Device> d = device_(s.uid);
    const char *form = s.shortForms ? "short56" : opt_.attachForm == 80 ? "long80" : "long88";
    send_(ep, to, "MSG_RELAY_ATTACH", form,
          {{"UID", s.uid},
           {"sessionTag", int64_t{s.tag}},
           {"relaySession", int64_t{s.tag}},
           {"deviceAddr", s.device},
           {"clientAddr", s.client},
           {"randomID", int64_t{s.randomID}},
           {"mac", int64_t{s.mac}},
           {"deviceVersion", int64_t{d ? d->version : 0}},
           {"clientVersion", int64_t{s.clientVersion}},
           {"deviceProtocol", int64_t{psl::kVersion}},
           {"clientProtocol", int64_t{s.clientProtocol}},
           {"deviceNatType", int64_t{d ? d->natType : 0}},
           {"clientNatType", int64_t{s.clientNat}}});
}

bool UdpRelay::on_message(size_t ep, const psl::Packet &p, const psl::Layout &l, const Fields &f,
                          const Addr &from) {
    const std::string_view msg = l.msg;
    const std::string uid = field_text(f, "UID");
    // A request repeated with the same three values meets its old session instead of opening a new
    // one, and one device can have several sessions at once.
    const Key key{uid, static_cast<uint32_t>(field_num(f, "randomID")),
                  static_cast<uint32_t>(field_num(f, "mac"))};
    if (msg == "MSG_RELAY_REQUEST" || msg == "MSG_RELAY_REQUEST2") {
        const bool v2 = msg == "MSG_RELAY_REQUEST2";
        const char *answer = v2 ? "MSG_RELAY_REQUEST2_R" : "MSG_RELAY_REQUEST_R";
        auto refuse = [&](int32_t status) {
            send_(ep, from, answer, "long32",
                  {{"UID", uid},
                   {"status", int64_t{status}},
                   {"randomID", std::get<1>(key)},
                   {"mac", std::get<2>(key)}});
        };
        // Tested ahead of opt_.enabled, so the second endpoint refuses even while the relay itself
        // is switched off.
        if (ep == kSecondEp && opt_.secondStatus) {
            refuse(*opt_.secondStatus);
            return true;
        }
        if (ep != kRelayEp || !opt_.enabled) return true;  // the others ignore relay requests
        if (opt_.status != 0) {
            refuse(opt_.status);
            return true;
        }
        std::optional<Device> d = device_(uid);
        if (!d) return true;  // unknown device: silence
        std::lock_guard lk(mu_);
        auto it = sessions_.find(key);
        if (it == sessions_.end()) {
            Session s;
            s.uid = uid;
            s.randomID = std::get<1>(key);
            s.mac = std::get<2>(key);
            // Tag 0 is skipped when the 16-bit counter wraps: after 0xFFFF comes 1. The counter
            // starts at 0x5100, so the first session gets 0x5101.
            if (++nextTag_ == 0) ++nextTag_;
            s.tag = nextTag_;
            it = sessions_.emplace(key, s).first;
            // Both maps must gain and lose a session together: counters and log_totals use at(),
            // which would throw for a tag left behind, and forward would create an empty session.
            byTag_[s.tag] = key;
            log_("\"ep\":\"S1\",\"event\":\"relay-open\",\"tag\":" + std::to_string(s.tag));
        }
        Session &s = it->second;
        note_client(s, from);
        // Refreshed on every request, so a repeat brings in the current addresses and form, while
        // progress such as deviceHello is kept.
        s.client = from;
        s.device = d->observed;
        s.requestV2 = v2;
        s.shortForms = std::string_view(l.form) == "short20";
        if (!s.deviceHello) {
            // The device is told first; the grant follows its answer.
            send_(ep, s.device, "MSG_SESSION_HELLO", s.shortForms ? "server20" : "server28",
                  {{"UID", uid}, {"randomID", int64_t{s.randomID}}, {"mac", int64_t{s.mac}}});
        } else {
            grant(ep, s);
        }
        return true;
    }
    if (ep != kRelayEp || !opt_.enabled) return false;
    if (msg == "MSG_SESSION_HELLO" &&
        (std::string_view(l.form) == "answer24" || std::string_view(l.form) == "answer32")) {
        // The long answer names its session by the words; the short one names only the UID and answers the
        // short hello.
        const bool words = std::string_view(l.form) == "answer32";
        std::lock_guard lk(mu_);
        // The iterator is stepped by hand because a refusal erases the entry it points at.
        // Sessions that already have their answer are passed over, so an answer arriving twice
        // sends no second grant.
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            Session &s = it->second;
            if (s.uid != uid || !(from == s.device) || s.deviceHello || s.shortForms == words ||
                (words && (std::get<1>(it->first) != s.randomID || std::get<2>(it->first) != s.mac))) {
                ++it;
                continue;
            }
            if (field_num(f, "result") != 0) {
                // Refused (the device's table is full): so is the client, and a later request asks again.
                grant(ep, s, -1);
                log_("\"ep\":\"S1\",\"event\":\"relay-refused\",\"tag\":" + std::to_string(s.tag));
                // The sessions_ entry goes last, because erasing it destroys what s refers to.
                byTag_.erase(s.tag);
                it = sessions_.erase(it);
                continue;
            }
            s.deviceHello = true;
            grant(ep, s);
            ++it;
        }
        return true;
    }
    if (msg == "MSG_RELAY_JOIN") {
        std::lock_guard lk(mu_);
        auto it = sessions_.find(key);
        if (it == sessions_.end() || !it->second.deviceHello) return true;
        // Beside S2's refusal the join is left unanswered, so that the refusal always meets a granted,
        // joining connect.
        if (opt_.secondStatus) return true;
        Session &s = it->second;
        note_client(s, from);
        s.client = from;
        s.joined = true;
        s.clientVersion = static_cast<uint32_t>(field_num(f, "libraryVersion"));
        s.clientNat = static_cast<uint32_t>(field_num(f, "natType"));
        s.clientProtocol = p.header.version;
        if (s.shortForms) {
            // Nobody answers the short attach: the device first, then the client, at every join.
            attach(ep, s, s.device);
            // Set without waiting for a reply; otherwise forward would drop the client's data.
            s.deviceAttached = true;
            attach(ep, s, s.client);
            return true;
        }
        // In the long form the attach goes to one side at a time: join 1 reaches the device, its
        // MSG_RELAY_ATTACH_R makes the branch below attach the client, and a join 2 after that
        // sends the client its attach again.
        attach(ep, s, s.deviceAttached ? s.client : s.device);
        return true;
    }
    if (msg == "MSG_RELAY_ATTACH_R") {
        std::lock_guard lk(mu_);
        auto it = sessions_.find(key);
        if (it == sessions_.end() || !(from == it->second.device)) return true;
        Session &s = it->second;
        // Only the first reply passes the attach on to the client; repeats change nothing.
        if (!s.deviceAttached) {
            s.deviceAttached = true;
            if (s.joined) attach(ep, s, s.client);
        }
        return true;
    }
    return false;
}

bool UdpRelay::forward(size_t ep, const psl::Packet &p, const Addr &from) {
    const std::optional<uint16_t> toDevice = client_to_device(p.header.type);
    const std::optional<uint16_t> toClient = device_to_client(p.header.type);
    if (!toDevice && !toClient) return false;
    if (ep != kRelayEp) return true;
    // Switched off, it holds no session: the tag may still be one of the TCP relay's, whose device sends
    // by datagram.
    if (!opt_.enabled) return false;
    Addr to;
    uint64_t count = 0;
    const char *dir = "";
    {
        // The lock ends with this block, before misbehave, which takes the same non-recursive
        // mutex, and before the datagrams are sent.
        std::lock_guard lk(mu_);
        auto t = byTag_.find(p.header.sessionTag);
        if (t == byTag_.end()) return false;  // not ours: the TCP relay's sessions carry tags too
        Session &s = sessions_[t->second];
        // Type and address must agree, so two ends that share one address are still told apart by
        // the type.
        const bool byClient = toDevice && from == s.client, byDevice = toClient && from == s.device;
        const bool alive = p.header.type == 0x0524 || p.header.type == 0x0522;
        const uint64_t now = now_ms();
        // Client data passes only after the device is attached, device data only after the client
        // has joined. A packet from the right party that comes too early is dropped in the last
        // branch without a log line.
        if (byClient && s.deviceAttached) {
            to = s.device;
            count = ++s.toDevice;
            s.alivesToDevice += alive;
            s.lastToDeviceMs = now;
            dir = "to-device";
        } else if (byDevice && s.joined) {
            to = s.client;
            count = ++s.toClient;
            s.alivesToClient += alive;
            s.lastToClientMs = now;
            dir = "to-client";
        } else {
            // A stranger using the tag: dropped (the first of each direction logged).
            if (!byClient && !byDevice && !s.strangerLogged[toDevice ? 0 : 1]) {
                s.strangerLogged[toDevice ? 0 : 1] = true;
                log_("\"ep\":\"S1\",\"event\":\"relay-stranger\",\"tag\":" + std::to_string(s.tag) +
                     ",\"from\":\"" + psl::addr_text(from) + "\"");
            }
            return true;
        }
    }
    psl::Header h = p.header;
    h.type = toDevice ? *toDevice : *toClient;
    psl::Bytes sealed = psl::seal(psl::plain_packet(h, p.payload));
    if (!opt_.faults.any()) {
        raw_(ep, to, sealed);
    } else {
        for (const auto &[at, bytes] : misbehave(toDevice ? 0 : 1, from, to, std::move(sealed)))
            raw_(ep, at, bytes);
    }
    if (count == 1 || count % 1000 == 0)
        log_("\"ep\":\"S1\",\"event\":\"relay-forward\",\"dir\":\"" + std::string(dir) +
             "\",\"tag\":" + std::to_string(p.header.sessionTag) + ",\"count\":" + std::to_string(count));
    return true;
}

// The pairs are sent in list order, and the list can be empty when the packet is held back. Lanes
// belong to a direction and not to a session, so all sessions share the numbering, the stored
// copies and the held slot.
std::vector<std::pair<Addr, psl::Bytes>> UdpRelay::misbehave(int dir, const Addr &from, const Addr &to,
                                                             psl::Bytes sealed) {
    const RelayFaults &f = opt_.faults;
    std::vector<std::pair<Addr, psl::Bytes>> out;
    std::lock_guard lk(mu_);
    FaultLane &lane = lanes_[dir];
    const uint64_t i = lane.count++;
    // A fault at 0 percent makes no draw, and since draws keep no state, turning one fault on does
    // not shift the decisions of another.
    auto chance = [&](int k, double percent) {
        return percent > 0 && draw(f.seed, dir, i, k) * 100 < percent;
    };
    if (chance(1, f.reflect)) {
        out.emplace_back(from, sealed);  // the sender's own packet back, in the form its peer gets
        ++faults_.reflected;
    }
    if (chance(2, f.stale) && !lane.recent.empty()) {
        // A draw of 0.5 over 10 stored copies gives index 5; the clamp below keeps the index in
        // range if the fraction rounds up to 1.0. The current packet is not stored yet, so it
        // cannot be its own stale copy.
        const size_t k = (size_t)(draw(f.seed, dir, i, 3) * (double)lane.recent.size());
        out.emplace_back(to, lane.recent[std::min(k, lane.recent.size() - 1)]);
        ++faults_.stale;
    }
    if (lane.recent.size() < 64) {
        lane.recent.push_back(sealed);
    } else {
        // Once 64 are stored, next marks the oldest, which is overwritten. Packets are stored
        // whole, before any cut.
        lane.recent[lane.next] = sealed;
        lane.next = (lane.next + 1) % 64;
    }
    // Only this copy may be cut; a duplicate sends the whole packet after it.
    psl::Bytes first = sealed;
    if (chance(4, f.cut) && sealed.size() > 17) {
        // Cut anywhere after the header's first block: the receiver finds fewer bytes than it says.
        const size_t keep = 16 + (size_t)(draw(f.seed, dir, i, 5) * (double)(sealed.size() - 17));
        first.resize(keep);
        ++faults_.cut;
    }
    if (chance(6, f.reorder) && !lane.held) {
        // At most one packet waits in a lane; while it does, later ones are not held. The
        // destination is kept with the bytes because the packet that releases it may belong to
        // another session.
        lane.held.emplace(to, std::move(first));
        ++faults_.reordered;
        return out;
    }
    out.emplace_back(to, first);
    if (chance(7, f.duplicate)) {
        out.emplace_back(to, std::move(sealed));
        ++faults_.duplicated;
    }
    // The held packet follows the current one, so packets 1 and 2 leave as 2 and 1.
    if (lane.held) {
        out.push_back(std::move(*lane.held));
        lane.held.reset();
    }
    return out;
}

FaultCounters UdpRelay::fault_counters() const {
    std::lock_guard lk(mu_);
    return faults_;
}

// Walks byTag_, so the lines come in tag order, one for each session held, joined or not.
void UdpRelay::log_totals() const {
    std::lock_guard lk(mu_);
    if (opt_.faults.any())
        log_("\"ep\":\"S1\",\"event\":\"relay-faults\",\"seed\":" + std::to_string(opt_.faults.seed) +
             ",\"reflected\":" + std::to_string(faults_.reflected) + ",\"duplicated\":" +
             std::to_string(faults_.duplicated) + ",\"reordered\":" + std::to_string(faults_.reordered) +
             ",\"cut\":" + std::to_string(faults_.cut) + ",\"stale\":" + std::to_string(faults_.stale));
    const uint64_t now = now_ms();
    // A stored time of 0 means that no packet went that way and is shown as -1; otherwise a time
    // of 4200 seen at 5000 gives 800.
    auto ago = [now](uint64_t at) { return at ? std::to_string(now - at) : std::string("-1"); };
    for (const auto &[tag, key] : byTag_) {
        const Session &s = sessions_.at(key);
        log_("\"ep\":\"S1\",\"event\":\"relay-totals\",\"tag\":" + std::to_string(tag) +
             ",\"toDevice\":" + std::to_string(s.toDevice) + ",\"toClient\":" + std::to_string(s.toClient) +
             ",\"alivesToDevice\":" + std::to_string(s.alivesToDevice) + ",\"alivesToClient\":" +
             std::to_string(s.alivesToClient) + ",\"lastToDeviceAgoMs\":" + ago(s.lastToDeviceMs) +
             ",\"lastToClientAgoMs\":" + ago(s.lastToClientMs));
    }
}

std::optional<RelayCounters> UdpRelay::counters(uint16_t tag) const {
    std::lock_guard lk(mu_);
    auto t = byTag_.find(tag);
    if (t == byTag_.end()) return std::nullopt;
    const Session &s = sessions_.at(t->second);
    return RelayCounters{s.toDevice, s.toClient, s.tag};
}

}  // namespace qvbed::p2p
