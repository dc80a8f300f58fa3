/*
 * Runs the master, the group servers and the fixed TCP endpoint on one poll thread. start opens
 * the sockets; loop passes datagrams to on_datagram, which drops them, relays them or hands them
 * to on_packet. That logs the packet and lets the TCP relay, on_master or on_server answer through
 * send. Logins fill the device tables, which later queries and punches read under the lock mu_.
 * stop must join the thread before it closes what the thread uses. parse_args turns the command
 * line into the options.
 */
#include "p2p_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

namespace qvbed::p2p {
namespace {

using psl::Addr;
using psl::field_num;
using psl::field_text;
using psl::Fields;
using psl::Value;

uint64_t now_ms() {
    // The steady clock does not jump when the wall clock is set, so differences between two calls
    // can be trusted as elapsed time.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Pads with empty addresses or cuts, so the result has exactly n entries whatever the packet held.
std::vector<Addr> addrs(const Fields &f, std::string_view name, size_t n) {
    std::vector<Addr> out = psl::field_value<std::vector<Addr>>(f, name);
    out.resize(n);
    return out;
}
std::vector<int64_t> words(const Fields &f, std::string_view name, size_t n) {
    std::vector<int64_t> out = psl::field_value<std::vector<int64_t>>(f, name);
    out.resize(n);
    return out;
}

// JSON string contents: what arrives from the wire may hold any byte.
std::string esc(std::string_view s) {
    std::string out;
    // The bytes must be unsigned: as a negative char, 0xff would be sign-extended and print as
    // more than four digits.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Returns a descriptor the caller must close, or -1 with *error set. It must be non-blocking,
// because loop reads each ready socket until recvfrom fails.
int bind_udp(const Addr &a, std::string *error) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("UDP socket: ") + std::strerror(errno);
        return -1;
    }
    // Room for a burst of relayed traffic while this one thread is busy or not scheduled (a loaded
    // machine): with the default 212 KB, about 150 full datagrams, the relay dropped one in twenty of a
    // transfer at 100 Mbit/s. The forced size needs root (as the namespaces do); else the allowed maximum.
    int buf = 8 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof buf) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buf, sizeof buf) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    sockaddr_in sa{};
    psl::addr_to(a, sa);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        *error = "bind UDP " + psl::addr_text(a) + ": " + std::strerror(errno);
        // The message is built before this call, since close may change errno.
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int listen_tcp(const Addr &a, std::string *error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("TCP socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    // Lets a restarted server bind its port while old connections from the previous run are still
    // in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    psl::addr_to(a, sa);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
        *error = "listen TCP " + psl::addr_text(a) + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

int accept_from(int listener, int flags, Addr *peer) {
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    // The flags apply to the new connection, which on Linux does not inherit non-blocking mode
    // from the listener. The caller owns the descriptor, and *peer is written only on success.
    const int fd = accept4(listener, reinterpret_cast<sockaddr *>(&sa), &sl, flags);
    if (fd >= 0) *peer = psl::addr_from(sa);
    return fd;
}

ServerSet::ServerSet(Options o) : opt_(std::move(o)) {}

ServerSet::~ServerSet() {
    // Destroying a std::thread that is still joinable ends the program, so the thread has to be
    // joined here at the latest.
    stop();
}

bool ServerSet::start(std::string *error) {
    std::string err;
    // Each failure below goes through here, so stop closes the sockets, log and pipe that were
    // opened before it.
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        stop();
        return false;
    };
    t0_ = now_ms();
    if (!opt_.logPath.empty()) {
        // Append mode keeps the lines of earlier runs in the same file.
        log_ = std::fopen(opt_.logPath.c_str(), "a");
        if (!log_) return fail("open log " + opt_.logPath + ": " + std::strerror(errno));
    }
    // The master goes in first, so endpoint 0 is M and the group servers follow from 1. on_packet
    // and the relay rely on these indexes.
    eps_.push_back({"M", true, bind_udp(opt_.master, &err), opt_.master});
    // The entry is added even when the bind failed; stop skips its negative descriptor.
    if (eps_.back().fd < 0) return fail(err);
    for (size_t i = 0; i < opt_.servers.size(); ++i) {
        eps_.push_back(
            {"S" + std::to_string(i + 1), false, bind_udp(opt_.servers[i], &err), opt_.servers[i]});
        if (eps_.back().fd < 0) return fail(err);
    }
    if (opt_.fixed) {
        fixedFd_ = listen_tcp(*opt_.fixed, &err);
        if (fixedFd_ < 0) return fail(err);
    }
    // The relay reaches the sockets, the log and the device table only through these callbacks, so
    // it has to be destroyed or idle before this object goes away.
    relay_ = std::make_unique<UdpRelay>(
        opt_.relay,
        [this](size_t ep, const Addr &to, const char *msg, const char *form, const Fields &f) {
            send(ep, to, msg, form, f);
        },
        [this](size_t ep, const Addr &to, const psl::Bytes &d) { send_raw(ep, to, d); },
        [this](const std::string &body) { log_line(body); },
        [this](const std::string &uid) -> std::optional<UdpRelay::Device> {
            std::optional<DeviceRecord> d = device(1, uid);  // the relay is S1 (endpoint 0 is M)
            if (!d) return std::nullopt;
            return UdpRelay::Device{d->observed, d->natType, d->version};
        });
    if (!tcp_start(&err)) return fail(err);
    if (pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    // Started last, so the thread finds the endpoints, relay and wake pipe complete and needs no
    // lock for setting them up.
    thread_ = std::thread([this] { loop(); });
    return true;
}

void ServerSet::stop() {
    // False after a failed start and on a second call, so stop can run more than once.
    if (thread_.joinable()) {
        // loop does not look at the value of this byte. It returns because the wake pipe is
        // readable while closeStreams_ is not set.
        const char c = 'q';
        (void)!write(wakeFd_[1], &c, 1);
        thread_.join();
    }
    // What each relayed session carried, before the log closes (once: stop may run again).
    if (relay_ && log_) relay_->log_totals();
    // Must run while eps_ still holds the names and log_ is open. Entries with tag 0 are passed
    // over.
    for (const TcpRelay &r : tcpRelays_)
        if (r.tag && log_)
            log_line("\"ep\":\"" + eps_[r.ep].name + "\",\"tcp\":true,\"event\":\"relay-totals\",\"tag\":" +
                     std::to_string(r.tag) + ",\"toDevice\":" + std::to_string(r.toDevice) +
                     ",\"toClient\":" + std::to_string(r.toClient));
    tcp_stop();
    for (Endpoint &e : eps_)
        if (e.fd >= 0) close(e.fd);
    eps_.clear();
    // The references let the loop reset the members themselves. With -1 stored, a second stop
    // cannot close a number that has since been given to another file.
    for (int &fd : {std::ref(fixedFd_), std::ref(wakeFd_[0]), std::ref(wakeFd_[1])})
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    if (log_) {
        std::fclose(log_);
        log_ = nullptr;
    }
}

void ServerSet::close_streams() {
    // Set before the write, so the thread finds the flag when the byte wakes it. The poll thread
    // does the closing itself, because it is the one walking the connection list.
    closeStreams_ = true;
    const char c = 'c';
    (void)!write(wakeFd_[1], &c, 1);
}

std::optional<DeviceRecord> ServerSet::device(const std::string &uid) const {
    std::lock_guard lk(mu_);
    auto it = devices_.find(uid);
    if (it == devices_.end()) return std::nullopt;
    // The caller gets a copy, so it can use the record after the lock is gone.
    return it->second;
}

// A NAT may map one device to a different address for each server, so the login seen by this
// endpoint is preferred. Without one, the latest login at any server is used.
std::optional<DeviceRecord> ServerSet::device(size_t ep, const std::string &uid) const {
    {
        // The inner scope gives the lock back before device(uid) takes it again; holding it across
        // that call would deadlock on a plain mutex.
        std::lock_guard lk(mu_);
        auto it = seenBy_.find({ep, uid});
        if (it != seenBy_.end()) return it->second;
    }
    return device(uid);
}

void ServerSet::loop() {
    // Larger than any IPv4 UDP payload, which ends at 65,507 bytes, so recvfrom cuts nothing off.
    uint8_t buf[65536];
    for (;;) {
        // Rebuilt in each round, because TCP connections come and go between polls.
        std::vector<pollfd> pfds;
        // The endpoints go first, so pfds[i] belongs to eps_[i] in the read loop below.
        for (const Endpoint &e : eps_) pfds.push_back({e.fd, POLLIN, 0});
        // With a fixed server this is its index. Without one, the same index is the wake pipe, so
        // fixedFd_ must be tested before it is used.
        const size_t fixedAt = pfds.size();
        if (fixedFd_ >= 0) pfds.push_back({fixedFd_, POLLIN, 0});
        const size_t wakeAt = pfds.size();
        pfds.push_back({wakeFd_[0], POLLIN, 0});
        const size_t tcpAt = pfds.size();
        // Appends the TCP entries from tcpAt on; tcp_poll_handle gets the same list and offset to
        // find them again.
        tcp_poll_add(&pfds);
        // There is no timeout, so a request from another thread is noticed only through the wake
        // pipe.
        if (poll(pfds.data(), pfds.size(), -1) < 0) {
            // A signal only interrupted the wait and says nothing about the sockets.
            if (errno == EINTR) continue;
            return;
        }
        if (pfds[wakeAt].revents) {
            // exchange reads and clears the flag in one step. A wake-up without the flag is the
            // request to stop.
            if (!closeStreams_.exchange(false)) return;
            char c;
            // Empties the pipe until the non-blocking read fails. A byte left behind would wake
            // the next round with the flag already cleared and end the thread.
            while (read(wakeFd_[0], &c, 1) == 1) {
            }
            for (const TcpConn &t : tcpConns_) {
                log_line("\"ep\":\"" + eps_[t.ep].name +
                         "\",\"dir\":\"out\",\"tcp\":true,\"event\":\"close\"," + "\"peer\":\"" +
                         psl::addr_text(t.peer) + "\"");
                close(t.fd);
            }
            tcpConns_.clear();
            // pfds still names the descriptors just closed, so the round is given up and the list
            // built anew.
            continue;
        }
        if (fixedFd_ >= 0 && pfds[fixedAt].revents) {
            Addr peer;
            // The fixed server only shows that it can be reached: the connection is logged and
            // closed at once. The listener is non-blocking, so a client that has already gone does
            // not hold up the thread.
            const int c = accept_from(fixedFd_, SOCK_CLOEXEC, &peer);
            if (c >= 0) {
                log_line("\"ep\":\"F\",\"dir\":\"in\",\"event\":\"accept\",\"peer\":\"" +
                         psl::addr_text(peer) + "\"");
                close(c);
            }
        }
        for (size_t i = 0; i < eps_.size(); ++i) {
            if (!pfds[i].revents) continue;
            // Takes everything that is queued. The socket is non-blocking, so an empty queue makes
            // recvfrom fail and ends the loop.
            for (;;) {
                sockaddr_in sa{};
                socklen_t sl = sizeof sa;
                ssize_t n = recvfrom(eps_[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&sa), &sl);
                if (n < 0) break;
                ++packetsIn_;
                on_datagram(i, buf, static_cast<size_t>(n), psl::addr_from(sa));
            }
        }
        tcp_poll_handle(pfds, tcpAt);
    }
}

// body is a list of JSON members without the braces, starting with no comma. The time counts from
// start.
void ServerSet::log_line(const std::string &body) {
    if (!log_) return;
    std::fprintf(log_, "{\"t_ms\":%llu,%s}\n", static_cast<unsigned long long>(now_ms() - t0_), body.c_str());
    // Flushed line by line, so a test can follow the log while the servers run.
    std::fflush(log_);
}

void ServerSet::on_datagram(size_t ep, const uint8_t *data, size_t size, const Addr &from) {
    psl::Drop why = psl::Drop::kNone;
    auto p = psl::open_datagram({data, size}, &why);
    if (!p) {
        // Even a refused datagram leaves a line with its sender, its size and the reason; the bare
        // ping is logged as a message instead of a drop.
        log_line("\"ep\":\"" + eps_[ep].name + "\",\"dir\":\"in\",\"peer\":\"" + psl::addr_text(from) +
                 "\",\"bytes\":" + std::to_string(size) +
                 (why == psl::Drop::kPing ? std::string(",\"msg\":\"ping\"")
                                          : std::string(",\"drop\":\"") + psl::drop_name(why) + "\""));
        return;
    }
    if (relay_ && relay_->forward(ep, *p, from)) return;  // relayed traffic: counted, not logged one by one
    on_packet(ep, *p, size, from, false);
}

void ServerSet::on_packet(size_t ep, const psl::Packet &p, size_t size, const Addr &from, bool tcp) {
    const Endpoint &e = eps_[ep];
    const std::string head = "\"ep\":\"" + e.name + "\",\"dir\":\"in\"" + (tcp ? ",\"tcp\":true" : "") +
                             ",\"peer\":\"" + psl::addr_text(from) + "\",\"bytes\":" + std::to_string(size);
    char type[8];
    std::snprintf(type, sizeof type, "0x%04x", p.header.type);
    const psl::Layout *l = psl::classify(p);
    // l is null for a packet with no known layout, and f is empty when its fields cannot be read.
    // Both are still logged, so the code below tests them before use.
    std::optional<Fields> f = l ? psl::read(*l, p) : std::nullopt;
    std::string line = head + ",\"type\":\"" + type + "\",\"payload\":" + std::to_string(p.payload.size());
    if (l) line += std::string(",\"msg\":\"") + l->msg + "\",\"form\":\"" + l->form + "\"";
    if (f && psl::find_field(*f, "UID")) line += ",\"uid\":\"" + esc(field_text(*f, "UID")) + "\"";
    // A device's login: its NAT type, this run's instance number, the local address it reads from its main
    // socket and the first entry of its local address list (address and port as they sit in the list, in
    // network order), "" when it says it has none.
    if (f && l && std::string_view(l->msg) == "MSG_LOGIN") {
        std::string list;
        if (field_num(*f, "localListKnown") == 1) {
            // The address word holds network-order bytes with the first octet lowest: 0x0A0012C6
            // gives 198.18.0.10. The port has its two bytes swapped back in the same way, so
            // 0x0028 becomes 0x2800, or 10240.
            const uint32_t a = static_cast<uint32_t>(field_num(*f, "localListAddr"));
            const uint16_t port = static_cast<uint16_t>(field_num(*f, "localListPort"));
            list = psl::addr_text(Addr{{static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8),
                                        static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 24)},
                                       static_cast<uint16_t>(port << 8 | port >> 8)});
        }
        line += ",\"natType\":" + std::to_string(field_num(*f, "natType")) +
                ",\"instance\":" + std::to_string(field_num(*f, "instance")) + ",\"localAddr\":\"" +
                psl::addr_text(psl::field_value<Addr>(*f, "localAddr")) + "\",\"localList\":\"" + list + "\"";
    }
    if (f && l && (std::string_view(l->msg) == "MSG_PROBE" || std::string_view(l->msg) == "MSG_PROBE_EX"))
        line += ",\"instance\":" + std::to_string(field_num(*f, "instance"));
    // What a client reports of its connects, for tests to check the outcome and route it gave.
    if (f && l && std::string_view(l->msg) == "MSG_SESSION_REPORT")
        line += ",\"value\":" + std::to_string(static_cast<int32_t>(field_num(*f, "value"))) +
                ",\"routeByte\":" + std::to_string(field_num(*f, "routeByte")) + ",\"peerAddr\":\"" +
                psl::addr_text(psl::field_value<Addr>(*f, "peerAddr")) + "\"";
    // An application's error report: its code and text (the data only by length).
    if (f && l && std::string_view(l->msg) == "MSG_SESSION_REPORT2") {
        const Value *d = psl::find_field(*f, "data");
        const psl::Bytes *db = d ? std::get_if<psl::Bytes>(d) : nullptr;
        line += ",\"result\":" + std::to_string(static_cast<int32_t>(field_num(*f, "result"))) +
                ",\"text\":\"" + esc(field_text(*f, "text")) +
                "\",\"dataBytes\":" + std::to_string(db ? db->size() : 0);
    }
    log_line(line);
    // Comes after the log line, so a silent run still records what it was asked.
    if (opt_.silent) return;
    // The TCP relay: clients ask on streams; a device answers by datagram, or on its stream when it logged
    // in over TCP.
    if (!e.master && tcp && tcp_relay_client(ep, p, l, f ? &*f : nullptr, from)) return;
    // A device that logged in on a stream is treated as endpoint 1, the relay server, whichever
    // server holds the stream. Other devices keep the endpoint their datagram reached.
    if (!e.master && (!tcp || device_stream(from)) &&
        tcp_relay_device(tcp && device_stream(from) ? 1 : ep, p, l, f ? &*f : nullptr, from))
        return;
    // The TCP relay above accepts null for both; the handlers below need a known layout and its
    // fields.
    if (!l || !f) return;
    if (e.master)
        on_master(ep, p, l, *f, from);
    else
        on_server(ep, p, l, *f, from);
}

void ServerSet::send(size_t ep, const Addr &to, const char *msg, const char *form, const Fields &f) {
    const psl::Layout *l = psl::find_layout(msg, form);
    std::string err;
    std::optional<psl::Bytes> d = l ? psl::build(*l, f, &err) : std::nullopt;
    if (!d) {
        // An unknown layout or fields that do not fit it are logged and nothing is sent, so a
        // missing reply can be traced. For an unknown layout err stays empty.
        log_line("\"ep\":\"" + eps_[ep].name + "\",\"dir\":\"out\",\"error\":\"" + esc(msg) + " " + esc(err) +
                 "\"");
        return;
    }
    // A reply to a packet that came over a stream goes back on that stream; anything else is a datagram.
    // So does anything for a device that logged in over TCP.
    const bool tcp = (replyTcp_ && replyTcp_->peer == to) || device_stream(to);
    // tcp only marks the log line; the sending itself is left to deliver.
    const ssize_t n = deliver(ep, to, *d);
    std::string line = "\"ep\":\"" + eps_[ep].name + "\",\"dir\":\"out\"" + (tcp ? ",\"tcp\":true" : "") +
                       ",\"peer\":\"" + psl::addr_text(to) + "\",\"bytes\":" + std::to_string(d->size()) +
                       ",\"msg\":\"" + msg + "\",\"form\":\"" + form + "\"";
    if (n < 0) line += ",\"error\":\"" + esc(std::strerror(errno)) + "\"";
    log_line(line);
}

// For packets that are already built: no layout is looked up and no log line is written.
void ServerSet::send_raw(size_t ep, const Addr &to, const psl::Bytes &d) {
    (void)deliver(ep, to, d);
}

void ServerSet::on_master(size_t ep, const psl::Packet &, const psl::Layout *l, const Fields &f,
                          const Addr &from) {
    if (std::string_view(l->msg) != "MSG_QUERY_GROUP") return;  // nothing else is ever answered
    const std::string uid = field_text(f, "UID");
    // A refused UID gets the refusal alone and never sees the server list.
    if (opt_.refuseUids.count(uid)) {
        send(ep, from, "MSG_UID_REFUSED", "std", {{"UID", uid}});
        return;
    }
    std::vector<int64_t> ids(std::begin(opt_.groupIds), std::end(opt_.groupIds));
    // addr is the asker's address as seen from here, so a client behind a NAT learns its mapped
    // address.
    send(ep, from, "MSG_QUERY_GROUP_R", "records",
         {{"UID", uid},
          {"addr", from},
          {"recordCount", int64_t{2}},
          {"groupIds", ids},
          {"servers", opt_.servers}});
}

void ServerSet::on_server(size_t ep, const psl::Packet &p, const psl::Layout *l, const Fields &f,
                          const Addr &from) {
    // A device on TCP answers the relay (S1) on the stream it holds, whichever server that is.
    if (relay_ && relay_->on_message(device_stream(from) ? 1 : ep, p, *l, f, from)) return;
    const std::string_view msg = l->msg;
    const std::string uid = field_text(f, "UID");
    if (msg == "MSG_PROBE" || msg == "MSG_PROBE_EX") {
        // The probe's whole answer is the sender's address as this socket sees it; comparing the
        // answers of two servers shows whether a NAT maps them differently.
        send(ep, from, msg == "MSG_PROBE" ? "MSG_PROBE_R" : "MSG_PROBE_EX_R", "std", {{"addr", from}});
    } else if (msg == "MSG_LOGIN") {
        {
            std::lock_guard lk(mu_);
            // The first login creates the entry. A later one, from any server, overwrites its
            // address and raises the count.
            DeviceRecord &d = devices_[uid];
            d.observed = from;
            d.endpoint = ep;
            d.local = psl::field_value<Addr>(f, "localAddr");
            d.natType = static_cast<uint32_t>(field_num(f, "natType"));
            d.version = static_cast<uint32_t>(field_num(f, "libraryVersion"));
            d.tcp = replyTcp_ != nullptr;
            ++d.logins;
            // Copied after the update. When a device logs in at S1 and then at S2, devices_ holds
            // only what S2 saw, while seenBy_ keeps one record for each server.
            seenBy_[{ep, uid}] = d;
        }
        if (replyTcp_) mark_device_stream();
        // A checking login asks for the answer with the redirect bit; without the switch it is a login.
        const bool check = p.payload.size() >= 272 && (p.payload[204] & 1);
        // The size test comes first, so payload byte 204 exists when its lowest bit is read. Only
        // with answerChecks does that bit lead to the long answer.
        if (check && opt_.answerChecks)
            send(ep, from, "MSG_LOGIN_R", "long272",
                 {{"UID", uid}, {"addr", from}, {"redirect", int64_t{1}}, {"stop", int64_t{0}}});
        else
            send(ep, from, "MSG_LOGIN_R", "short36", {{"UID", uid}, {"addr", from}});
    } else if (msg == "MSG_QUERY_DEVICE" || msg == "MSG_QUERY_DEVICE2") {
        // Decided before the lookup, so even a UID that never logged in is reported asleep.
        if (opt_.asleep) {
            send(ep, from, "MSG_DEVICE_ASLEEP", "std", {{"UID", uid}});
            return;
        }
        // Uses the latest login at any server, since a client may ask a server the device did not
        // use last.
        std::optional<DeviceRecord> d = device(uid);
        if (!d) return;  // unknown: no answer
        // The version comes from the login unless --device-version replaces it.
        send(ep, from, msg == "MSG_QUERY_DEVICE" ? "MSG_QUERY_DEVICE_R" : "MSG_QUERY_DEVICE2_R", "std",
             {{"UID", uid},
              {"wakeSeconds", int64_t{0}},
              {"natType", int64_t{d->natType}},
              {"libraryVersion", int64_t{opt_.deviceVersion.value_or(d->version)}}});
    } else if (msg == "MSG_PUNCH") {
        if (opt_.punchAnswer) on_punch(ep, f, from);
    }
    (void)p;  // session info and reports are logged only
}

// A punch from a peer draws the device's data back to it and the peer's data to the device, sent from this
// socket to the device's login address. A punch from the device's own login address is answered with the
// last client's data.
void ServerSet::on_punch(size_t ep, const Fields &f, const Addr &from) {
    const std::string uid = field_text(f, "UID");
    // Prefers the address this endpoint saw, because the punch data is sent to the device from
    // this same socket.
    std::optional<DeviceRecord> d = device(ep, uid);
    if (!d) return;
    // Each larger form extends the smaller one: 36 has the UID and address, 116 adds the local
    // addresses, random ID, mac and NAT type, and 292 adds the observed addresses and flags.
    auto peer_fields = [&](const Addr &primary, const std::vector<Addr> &locals, int64_t rid, int64_t mac,
                           int64_t nat, const std::vector<Addr> &observed,
                           const std::vector<int64_t> &flags) {
        Fields out{{"UID", uid}, {"addr", primary}};
        if (opt_.peerForm >= 116) {
            out.emplace_back("localAddrs", locals);
            out.emplace_back("randomID", rid);
            out.emplace_back("mac", mac);
            out.emplace_back("natType", nat);
        }
        if (opt_.peerForm >= 292) {
            out.emplace_back("observed", observed);
            out.emplace_back("observedFlags", flags);
        }
        return out;
    };
    // The thresholds must match those in peer_fields, so that the named layout gets the fields it
    // is built from.
    const char *form = opt_.peerForm >= 292 ? "server292" : opt_.peerForm >= 116 ? "server116" : "server36";
    const std::vector<Addr> none(8);
    const std::vector<int64_t> noFlags(8);
    ClientPunch c;
    // The sender's address tells the two cases apart. A device's punch needs a stored client, and
    // without one nothing is sent.
    if (from == d->observed) {
        std::lock_guard lk(mu_);
        auto it = clients_.find({ep, uid});
        if (it == clients_.end()) return;
        c = it->second;
    } else {
        c = {from, f};
        std::lock_guard lk(mu_);
        // Keeps only the last client for each server and UID; a new punch replaces the previous
        // client. The lock ends with this branch, before the sends.
        clients_[{ep, uid}] = c;
    }
    // Both messages carry the client's random ID and mac, including the one that describes the
    // device.
    const int64_t rid = field_num(c.fields, "randomID"), mac = field_num(c.fields, "mac");
    // A login names a single local address, so the other three slots stay empty.
    const std::vector<Addr> devLocals{d->local, {}, {}, {}};
    // The receiver's own address in the first free observed slot of its peer's (--peer-lists-own).
    auto with_own = [&](std::vector<Addr> observed, const Addr &own) {
        if (!opt_.peerListsOwn) return observed;
        // An empty list gets own in slot 0, and a list that has own before its first free slot is
        // unchanged.
        for (Addr &a : observed)
            if (a.empty() || a == own) {
                a = own;
                return observed;
            }
        // No slot was free, so the last entry is given up.
        observed.back() = own;
        return observed;
    };
    // To the client, about the device: its observed address, local address and NAT type.
    send(ep, c.observed, "MSG_PEER_ADDRESS", form,
         peer_fields(d->observed, devLocals, rid, mac, d->natType, with_own(none, c.observed), noFlags));
    // To the device, about the client, from the fields of the client's own punch. The lists are
    // brought to 4 and 8 entries, as the forms expect.
    send(ep, d->observed, "MSG_PEER_ADDRESS", form,
         peer_fields(c.observed, addrs(c.fields, "localAddrs", 4), rid, mac, field_num(c.fields, "natType"),
                     with_own(addrs(c.fields, "observed", 8), d->observed),
                     words(c.fields, "observedFlags", 8)));
}

// Reads the flags from left to right into *o, so a later flag overrides an earlier one. On failure
// *error is set and *o may already be partly changed.
bool parse_args(int argc, char **argv, Options *o, std::string *error) {
    // i is taken by reference, so the value is consumed and the main loop goes on after it.
    auto need = [&](int &i) -> const char * {
        if (i + 1 >= argc) {
            *error = std::string(argv[i]) + " needs a value";
            return nullptr;
        }
        return argv[++i];
    };
    auto parse_num = [&](const char *s, long long lo, long long hi, long long *out) {
        char *end = nullptr;
        errno = 0;
        // Base 0 lets the text choose: "0x10" is 16 and "010" is 8.
        long long v = std::strtoll(s, &end, 0);
        // Rejects, in this order, a number too big for long long, text without digits, trailing
        // characters and values outside lo to hi.
        if (errno || end == s || *end || v < lo || v > hi) {
            *error = std::string("bad number: ") + s;
            return false;
        }
        *out = v;
        return true;
    };
    bool serversGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const char *v = nullptr;
        long long n = 0;
        if (a == "--silent") {
            o->silent = true;
        } else if (a == "--asleep") {
            o->asleep = true;
        } else if (a == "--answer-checks") {
            o->answerChecks = true;
        } else if (a == "--no-punch-answer") {
            o->punchAnswer = false;
        } else if (a == "--peer-lists-own") {
            o->peerListsOwn = true;
        } else if (a == "--no-relay") {
            o->relay.enabled = false;
        } else if (a == "--relay-status" || a == "--second-relay-status") {
            if (!(v = need(i)) || !parse_num(v, -100, 100, &n)) return false;
            if (a == "--relay-status")
                o->relay.status = static_cast<int32_t>(n);
            else
                o->relay.secondStatus = static_cast<int32_t>(n);
        } else if (a == "--relay-faults") {
            if (!(v = need(i)) || !parse_relay_faults(v, &o->relay.faults, error)) return false;
        } else if (a == "--no-fixed") {
            // Clears the default address as well as one from an earlier --fixed; a --fixed after
            // it sets one again.
            o->fixed.reset();
        } else if (a == "--tcp-off") {
            o->tcp = false;
        } else if (a == "--tcp-close-servers") {
            o->tcpCloseServers = true;
        } else if (a == "--attach-form") {
            if (!(v = need(i)) || !parse_num(v, 80, 88, &n) || (n != 80 && n != 88)) {
                // parse_num has already written a message for 90, which is out of range. 81 passes
                // it and gets this one.
                if (error->empty()) *error = "--attach-form takes 80 or 88";
                return false;
            }
            o->relay.attachForm = static_cast<int>(n);
        } else if (a == "--refuse-uid" || a == "--device-version" || a == "--peer-form" || a == "--log" ||
                   a == "--master" || a == "--server" || a == "--fixed") {
            if (!(v = need(i))) return false;
            if (a == "--refuse-uid") {
                // The flag may be repeated; each use adds one UID to the set.
                o->refuseUids.insert(v);
            } else if (a == "--device-version") {
                if (!parse_num(v, 0, 0xFFFFFFFFLL, &n)) return false;
                o->deviceVersion = static_cast<uint32_t>(n);
            } else if (a == "--peer-form") {
                if (!parse_num(v, 36, 292, &n) || (n != 36 && n != 116 && n != 292)) {
                    *error = "--peer-form takes 36, 116 or 292";
                    return false;
                }
                o->peerForm = static_cast<int>(n);
            } else if (a == "--log") {
                o->logPath = v;
            } else {
                // Takes only numeric addresses with a port; host names are not looked up.
                std::optional<Addr> ad = psl::parse_addr(v);
                if (!ad) {
                    *error = std::string("bad address (a.b.c.d:port): ") + v;
                    return false;
                }
                if (a == "--master") {
                    o->master = *ad;
                } else if (a == "--fixed") {
                    o->fixed = *ad;
                } else {
                    // The first --server drops the default list and later ones add to it, so their
                    // order on the command line gives the names S1, S2 and so on.
                    if (!serversGiven) o->servers.clear();
                    serversGiven = true;
                    o->servers.push_back(*ad);
                }
            }
        } else {
            *error = "unknown flag: " + std::string(a);
            return false;
        }
    }
    return true;
}

}  // namespace qvbed::p2p
