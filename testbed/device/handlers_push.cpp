/*
 * Serves command 174 as a long-lived chunked reply driven by per-token scripts. The installed
 * handler only returns a raw writer; when that runs, it sends the header frame, then loops taking
 * steps from the shared model and turning each into a chunk, a pause or an end of the round. Tests
 * and rounds meet in the model, whose one mutex guards scripts, counters and settings, and whose
 * condition variable wakes waiting rounds. The writer's boolean result says whether the connection
 * stays open for another request.
 */
#include "handlers_push.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "handlers.h"
#include "wire.h"

namespace qvemu {

namespace {

// Bounds each wait in a round, so a departed client or a stopping device is noticed within about
// 20 ms.
constexpr int kSliceMs = 20;

struct JsonPut {
    void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

// `data` is spliced in unescaped, so it must already be valid JSON text. The head needs at most 86
// characters, with a 20-character token and an 11-character seq, so it fits the 160-byte buffer.
std::string envelope(const Request &req, const std::string &data) {
    char head[160];
    std::snprintf(head, sizeof head,
                  "{\"header\":{\"cmd\":174,\"error\":0,\"token\":%" PRId64 ",\"seq\":%" PRId32 "},\"data\":",
                  req.token, req.seq);
    return std::string(head) + data + "}";
}

// Whether the client has left: the connection reads EOF or fails. A client never sends during a round, so
// readable bytes other than EOF are left for the next request.
bool client_left(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout makes this a pure check; nothing pending, or a failed poll, counts as still
    // connected.
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLERR | POLLNVAL)) return true;
    char c;
    // MSG_PEEK leaves the byte in the socket, so an early next request is not damaged. Zero means
    // EOF; the three excluded errno values are transient and do not mean the client has gone.
    const ssize_t r = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Only Elapsed lets the round go on; Left is also counted as a departure, Stopping is not.
enum class Wait { Elapsed, Left, Stopping };

// Sleeps `ms` in short slices, watching for the client leaving and the device stopping.
Wait silence(Device &dev, int fd, int ms) {
    // A deadline, not a count of slices, decides the end, so the last slice may overshoot: 50 ms
    // takes about 60. With `ms` at 0 the loop body never runs and the result is Elapsed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (client_left(fd)) return Wait::Left;
        if (!dev.pause(kSliceMs)) return Wait::Stopping;
    }
    return Wait::Elapsed;
}

// One 174 exchange on `fd`: the header frame, then chunks as the script says. True when the connection
// stays open for the next request.
bool serve_round(Device &dev, PushModel &m, const Request &req, int fd) {
    const int64_t token = req.token;
    m.count(token, [](PushCounts &c) { ++c.exchanges; });
    if (!send_all(fd, frame("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"))) return false;
    // The sign goes out ahead of the script and is not added to `chunks`, which counts scripted
    // steps only.
    if (const std::string sign = m.database_sign();
        !sign.empty() &&
        !send_all(fd, chunk(envelope(req, PushStep::chunk(1, std::nullopt, sign, sign).text))))
        return false;
    auto since_chunk = std::chrono::steady_clock::now();
    for (;;) {
        if (client_left(fd)) {
            m.count(token, [](PushCounts &c) { ++c.client_left; });
            return false;
        }
        // A zero pause only asks whether the device is stopping; the actual waiting happens in
        // `take`.
        if (!dev.pause(0)) return false;
        std::optional<PushStep> step = m.take(token, kSliceMs);
        if (!step) {
            // Read afresh on each pass, so a changed interval affects a round already open. The
            // check runs once per slice: an interval of 50 ms is met on the pass at about 60 ms.
            const int keepalive = m.keepalive_ms();
            if (keepalive > 0 &&
                std::chrono::steady_clock::now() - since_chunk >= std::chrono::milliseconds(keepalive)) {
                if (!send_all(fd, chunk(envelope(req, "{}")))) return false;
                m.count(token, [](PushCounts &c) { ++c.keepalives; });
                since_chunk = std::chrono::steady_clock::now();
            }
            continue;
        }
        switch (step->kind) {
            case PushStep::Kind::Data:
            case PushStep::Kind::Raw: {
                const std::string body =
                    step->kind == PushStep::Kind::Data ? envelope(req, step->text) : step->text;
                if (!send_all(fd, chunk(body))) return false;
                m.count(token, [](PushCounts &c) { ++c.chunks; });
                since_chunk = std::chrono::steady_clock::now();
                break;
            }
            case PushStep::Kind::EndRound:
                // Steps queued behind this one stay in the script and are served to the token's
                // next exchange.
                if (!send_all(fd, kLastChunk)) return false;
                m.count(token, [](PushCounts &c) { ++c.rounds_ended; });
                return true;
            case PushStep::Kind::Stall: {
                const Wait w = silence(dev, fd, step->ms);
                if (w == Wait::Left) m.count(token, [](PushCounts &c) { ++c.client_left; });
                if (w != Wait::Elapsed) return false;
                // The stall does not count towards the keep-alive interval, which starts again
                // from here.
                since_chunk = std::chrono::steady_clock::now();
                break;
            }
            case PushStep::Kind::Close:
                // No last chunk is sent, so the client sees the body cut short. Counting comes
                // before the return, so the count is in place before the writer hands back the
                // connection.
                m.count(token, [](PushCounts &c) { ++c.closed; });
                return false;
        }
    }
}

}  // namespace

PushStep PushStep::chunk(int status, const std::optional<std::string> &usb_value,
                         const std::optional<std::string> &userdb_value,
                         const std::optional<std::string> &recentdb_value) {
    Json data(json_object_new_object());
    json_object_object_add(data.get(), "status", json_object_new_int(status));
    auto holder = [&](const char *outer, const char *inner, const std::optional<std::string> &v) {
        // An absent value leaves out the whole outer object, while an empty string still produces
        // one.
        if (!v) return;
        json_object *o = json_object_new_object();
        json_object_object_add(o, inner, json_object_new_string_len(v->data(), static_cast<int>(v->size())));
        // Adding passes ownership of `o` to `data`, so only the root needs the `Json` guard.
        json_object_object_add(data.get(), outer, o);
    };
    holder("usbInfo", "usbValue", usb_value);
    holder("userdbInfo", "userdbValue", userdb_value);
    holder("recentdbInfo", "recentdbValue", recentdb_value);
    return {Kind::Data, json_text(data.get()), 0};
}

void PushModel::push(int64_t token, PushStep step) {
    {
        std::lock_guard lk(mu_);
        scripts_[token].push_back(std::move(step));
    }
    // Rounds of different tokens wait on the same condition variable; waking just one could pick a
    // round whose script is still empty and leave the right one to time out.
    cv_.notify_all();
}

void PushModel::set_keepalive_ms(int ms) {
    std::lock_guard lk(mu_);
    keepalive_ms_ = ms;
}

int PushModel::keepalive_ms() const {
    std::lock_guard lk(mu_);
    return keepalive_ms_;
}

void PushModel::set_database_sign(std::string sign) {
    std::lock_guard lk(mu_);
    database_sign_ = std::move(sign);
}

std::string PushModel::database_sign() const {
    std::lock_guard lk(mu_);
    return database_sign_;
}

PushCounts PushModel::counts(int64_t token) const {
    std::lock_guard lk(mu_);
    // `find` rather than `[]`, so asking about an unknown token yields zeros without adding an
    // entry.
    auto it = counts_.find(token);
    return it != counts_.end() ? it->second : PushCounts{};
}

size_t PushModel::pending(int64_t token) const {
    std::lock_guard lk(mu_);
    auto it = scripts_.find(token);
    return it != scripts_.end() ? it->second.size() : 0;
}

int PushModel::open_rounds() const {
    std::lock_guard lk(mu_);
    return open_rounds_;
}

std::optional<PushStep> PushModel::take(int64_t token, int ms) {
    std::unique_lock lk(mu_);
    // The reference stays good while the wait releases the lock: map nodes do not move when other
    // tokens are inserted, and entries are never erased.
    auto &q = scripts_[token];
    if (!cv_.wait_for(lk, std::chrono::milliseconds(ms), [&q] { return !q.empty(); })) return std::nullopt;
    PushStep s = std::move(q.front());
    q.pop_front();
    return s;
}

void PushModel::round_open(int delta) {
    std::lock_guard lk(mu_);
    open_rounds_ += delta;
}

std::shared_ptr<PushModel> install_push_handler(Device &device, std::shared_ptr<PushModel> model) {
    if (!model) model = std::make_shared<PushModel>();
    auto m = model;
    // The handler and each writer hold their own share of the model, so it outlives the caller's
    // pointer. The device is held by reference and must outlive the writer.
    device.set_handler(174, [m](Device &dev, const Request &req) {
        Reply r;
        // The envelope is copied: the request lives only as long as the handler call.
        Request head;
        head.cmd = req.cmd;
        head.token = req.token;
        head.seq = req.seq;
        r.raw_writer = [m, &dev, head](int fd) {
            m->round_open(1);
            const bool keep = serve_round(dev, *m, head, fd);
            // Lowered only after `serve_round` has updated its counters, so whoever sees
            // `open_rounds()` drop to 0 can read that round's final counts.
            m->round_open(-1);
            return keep;
        };
        return r;
    });
    return model;
}

}  // namespace qvemu
