/*
 * Emulates a device on a TCP socket, answering length-prefixed frames that hold either bare JSON
 * or an HTTP header block. One thread accepts connections and gives each its own serving thread,
 * which reads a request, checks it in strict mode, holds it if a fault says so, dispatches it to
 * the handler of its command and sends the reply. Handlers, faults, counters and violations are
 * shared by these threads and the test under mu_, while conns_mu_ guards the connection list and
 * its descriptors. Waits go through pause or poll, so that stop can end them and join the threads.
 */
#include "device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "strict.h"

namespace qvemu {

namespace {
struct JsonPut {
    void operator()(json_object *o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

// Parses the envelope text and pulls out cmd, token, seq and "data". False when it is not a JSON object.
bool read_envelope(Request &req, JsonPtr &holder) {
    json_tokener_error err = json_tokener_success;
    holder.reset(json_tokener_parse_verbose(req.text.c_str(), &err));
    // The envelope and data pointers in req are borrowed from holder, so holder has to live as
    // long as req is used. Header members that are absent leave the defaults of req untouched, and
    // a text that fails to parse leaves envelope null.
    req.envelope = holder.get();
    if (!req.envelope || !json_object_is_type(req.envelope, json_type_object)) return false;
    json_object *header = nullptr, *v = nullptr;
    if (json_object_object_get_ex(req.envelope, "header", &header)) {
        if (json_object_object_get_ex(header, "cmd", &v)) req.cmd = json_object_get_int(v);
        if (json_object_object_get_ex(header, "token", &v)) req.token = json_object_get_int64(v);
        if (json_object_object_get_ex(header, "seq", &v)) req.seq = json_object_get_int(v);
    }
    if (json_object_object_get_ex(req.envelope, "data", &v)) req.data = v;
    return true;
}

// A plain decimal Content-Length; false for anything else.
bool parse_length(const std::string &s, uint64_t &out) {
    // At most 18 digits keeps the value below 10^18, so the multiplication cannot overflow 64
    // bits. "120" builds up as 1, 12, 120. On failure out is not written, so the caller's 0
    // stands.
    if (s.empty() || s.size() > 18) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out = v;
    return true;
}

// Request bodies above this are refused (the connection is closed) rather than buffered. File data of an
// upload (a request with "Location") may be larger: a fresh upload sends the whole file as one range.
constexpr uint64_t kBodyLimit = 256ull << 20;
constexpr uint64_t kUploadBodyLimit = 4ull << 30;

std::string request_log(const Request &req, const std::string &block) {
    std::string s = block;
    s += req.text;
    return s;
}
}  // namespace

Device::Device(std::string root, std::string address, uint16_t port)
    : root_(std::move(root)), address_(std::move(address)), port_(port), key_(build_cipher_key()) {
    users_ = {{"admin", 1, false}};
    install_default_handlers(*this);
}

Device::~Device() {
    // The threads use this object's members, so they have to be joined before those are destroyed.
    stop();
}

std::string Device::last_error() const {
    std::lock_guard lk(mu_);
    return last_error_;
}

void Device::set_bucket_folder(int32_t bucket, const std::string &sub_folder) {
    bucket_folders_[bucket] = sub_folder;
}

std::string Device::bucket_root(int32_t bucket) const {
    const auto it = bucket_folders_.find(bucket);
    // With root "/r", a bucket folder "a" gives "/r/a" and "/x" gives "/x" unchanged. An unknown
    // bucket or an empty folder falls back to the root itself.
    if (it == bucket_folders_.end() || it->second.empty()) return root_;
    if (it->second.front() == '/') return it->second;
    return root_ + "/" + it->second;
}

bool Device::start() {
    if (started_) return true;
    // The message is built from errno before the close, which could change it. Resetting
    // listen_fd_ to -1 lets a later start begin afresh.
    auto fail = [this](const char *what) {
        std::lock_guard lk(mu_);
        last_error_ = std::string(what) + ": " + std::strerror(errno);
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    };
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port_);
    if (inet_pton(AF_INET, address_.c_str(), &sa.sin_addr) != 1) {
        // inet_pton returns 0 for a malformed address without setting errno, so it is set here for
        // the message.
        errno = EINVAL;
        return fail("bad address");
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return fail("socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return fail("bind");
    if (::listen(listen_fd_, 64) != 0) return fail("listen");
    socklen_t len = sizeof sa;
    if (::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&sa), &len) != 0) return fail("getsockname");
    // With port 0 the system picks a free port at bind, and this reads back the one it chose.
    port_ = ntohs(sa.sin_port);
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) return fail("pipe");
    stopping_ = false;
    started_ = true;
    acceptor_ = std::thread(&Device::accept_loop, this);
    return true;
}

// The order matters. The flag and the pipe end the accept loop, and only after its join are the
// connections shut down, so none can be added behind the sweep. The shutdown wakes threads blocked
// in a receive or send, reap joins them, and the descriptors are closed when no thread uses them
// any more.
void Device::stop() {
    if (!started_) return;
    started_ = false;
    {
        std::lock_guard lk(mu_);
        // Set under mu_ so that a thread in pause cannot test the flag, miss the notification and
        // then sleep its full time.
        stopping_ = true;
        stop_cv_.notify_all();
    }
    char x = 1;
    while (::write(wake_pipe_[1], &x, 1) < 0 && errno == EINTR) {
    }
    acceptor_.join();
    {
        std::lock_guard lk(conns_mu_);
        for (auto &c : conns_)
            if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
    reap(true);
    ::close(listen_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
    listen_fd_ = wake_pipe_[0] = wake_pipe_[1] = -1;
}

// Shuts down the open sockets but leaves the listener running, so clients can connect again. Each
// serving thread notices the end of its stream, closes its own descriptor and is joined later by
// reap.
void Device::end_connections() {
    std::lock_guard lk(conns_mu_);
    for (auto &c : conns_)
        if (c->fd >= 0 && !c->done) ::shutdown(c->fd, SHUT_RDWR);
}

// Moves the ended connections out under the lock and joins them after releasing it. A serving
// thread takes conns_mu_ to close its descriptor, so joining with the lock held would deadlock.
// With all set, threads still running are waited for too.
void Device::reap(bool all) {
    std::list<std::unique_ptr<Connection>> ended;
    {
        std::lock_guard lk(conns_mu_);
        for (auto it = conns_.begin(); it != conns_.end();) {
            if (all || (*it)->done) {
                ended.push_back(std::move(*it));
                it = conns_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &c : ended)
        if (c->thread.joinable()) c->thread.join();
}

void Device::accept_loop() {
    while (!stopping_) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The byte in the pipe is never read, so the wake-up stays visible however late the loop
        // gets back to poll.
        if (p[1].revents) break;
        if (p[0].revents & POLLIN) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // Separate writes stay separate segments (the split-frame switch relies on it).
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                {
                    std::lock_guard lk(mu_);
                    ++counters_.connections_accepted;
                    ++counters_.connections_open;
                    if (counters_.connections_open > counters_.connections_peak)
                        counters_.connections_peak = counters_.connections_open;
                }
                auto c = std::make_unique<Connection>();
                c->fd = fd;
                Connection *raw = c.get();
                // The lock covers both the insertion and the thread start. serve needs the same
                // lock before it can set done, so a connection cannot look finished before its
                // thread member is assigned.
                std::lock_guard lk(conns_mu_);
                conns_.push_back(std::move(c));
                raw->thread = std::thread(&Device::serve, this, raw);
            }
        }
        reap(false);
    }
}

// Each frame starts with a 4-byte length in host byte order, and the first payload byte picks the
// protocol: '{' means framed JSON, anything else an HTTP header block whose body follows outside
// the frame. The loop goes on until a handler step returns false, the client leaves or the device
// stops.
void Device::serve(Connection *conn) {
    const int fd = conn->fd;
    unsigned served = 0;
    try {
        for (;;) {
            uint32_t len = 0;
            size_t got = recv_exact(fd, &len, sizeof len);
            if (got != sizeof len) break;  // EOF or reset at (or inside) a frame boundary: the client left
            if (len >= kFrameLimit) {
                violation("frame length " + std::to_string(len) + " at or above the limit", "");
                break;
            }
            if (len == 0) {
                // Nothing follows an empty frame, so the stream is still aligned and reading can
                // go on; the frame does not count as a served request.
                violation("zero-length request frame", "");
                continue;
            }
            std::string payload(len, '\0');
            if (recv_exact(fd, payload.data(), len) != len) break;
            bool keep = payload[0] == '{' ? serve_framed(fd, std::move(payload), served)
                                          : serve_http(fd, std::move(payload), served);
            ++served;
            if (!keep || stopping_) break;
        }
    } catch (const std::exception &e) {
        violation(std::string("emulator failure: ") + e.what(), "");
    }
    {
        std::lock_guard lk(conns_mu_);
        ::close(conn->fd);
        // Closed and set to -1 under conns_mu_, so stop and end_connections cannot shut down a
        // descriptor number that has since been reused.
        conn->fd = -1;
    }
    {
        std::lock_guard lk(mu_);
        --counters_.connections_open;
        if (served == 0 && !stopping_) ++counters_.closed_without_request;
        ++counters_.requests_per_connection[served];
        if (served > counters_.max_requests_per_connection) counters_.max_requests_per_connection = served;
    }
    // Set last, so that when the accept loop sees it and joins, only the thread's exit is left to
    // wait for.
    conn->done = true;
}

// Reads the body, finds the envelope text, counts and checks the request, then dispatches and
// replies. An ordinary body is read in full before dispatch, while an upload's is pulled by the
// handler through read_body. False means the connection is to be closed.
bool Device::serve_http(int fd, std::string &&block, unsigned index) {
    HeaderBlock hb = parse_header_block(block);
    Request req;
    req.protocol = Protocol::Http;
    req.head = &hb;
    req.received = std::chrono::steady_clock::now();
    req.index_on_connection = index;
    BodyFacts facts;

    uint64_t clen = 0;
    if (const std::string *cl = hb.find("Content-Length")) facts.content_length_ok = parse_length(*cl, clen);
    const bool upload = hb.find("Location") != nullptr;
    if (clen > (upload ? kUploadBodyLimit : kBodyLimit)) {
        violation("Content-Length " + std::to_string(clen) + " too large", block);
        return false;
    }
    int64_t drop_after = -1;
    size_t pace_bytes = 0;
    int pace_ms = 0;
    if (upload) {
        std::lock_guard lk(mu_);
        drop_after = faults_.upload_drop_after;
        pace_bytes = faults_.upload_pace_bytes;
        pace_ms = faults_.upload_pace_ms;
    }
    uint64_t want = clen;
    // With a Content-Length of 1000 and a drop after 300, want is 300. The handler then sees the
    // body end at 300, and since got differs from clen the connection closes without a reply.
    if (drop_after >= 0 && static_cast<uint64_t>(drop_after) < want) want = static_cast<uint64_t>(drop_after);
    uint64_t got = 0;
    if (upload) {
        req.body_length = clen;
        // This captures got by reference, so it may be called only while serve_http is running. It
        // returns 0 at the end of the wanted bytes, on a hang-up and when the device stops, and
        // the handler cannot tell these apart.
        req.read_body = [this, fd, want, pace_bytes, pace_ms, &got](char *buf, size_t size) -> size_t {
            if (pace_bytes > 0) {
                // Pacing pauses before each slice except the first. With 4096 bytes and 10 ms, a
                // 12288-byte body takes at least three reads and two pauses.
                if (got > 0 && !pause(pace_ms)) return 0;  // the device stops
                size = std::min(size, pace_bytes);
            }
            if (!upload_held(fd, got)) return 0;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size, want - got));
            const size_t r = n ? recv_exact(fd, buf, n) : 0;
            got += r;
            return r;
        };
    } else {
        req.body.resize(want);
        got = recv_exact(fd, req.body.data(), want);
        if (got != clen) return false;  // the client gave up mid-body
    }

    const std::string *conn = hb.find("Connection");
    req.keep_alive = conn && iequals(*conn, "keep-alive");
    const std::string *enc = hb.find("Encrypt");
    facts.encrypt_aes = enc && enc->compare(0, 3, "aes") == 0;
    // An upload's body is file data, so its envelope travels in the Location header. Otherwise the
    // envelope is the body, deciphered first when Encrypt starts with "aes". The deciphering works
    // on a copy, so req.body keeps the bytes as received, and a failure leaves req.text empty.
    if (const std::string *loc = hb.find("Location")) {
        facts.from_location = true;
        req.text = *loc;
    } else if (facts.encrypt_aes) {
        std::string copy = req.body;
        facts.decipher_ok = copy.size() % 16 == 0 && decipher(copy, cipher_key());
        if (facts.decipher_ok) req.text = std::string(until_nul(copy));
    } else {
        req.text = std::string(until_nul(req.body));
    }
    JsonPtr holder;
    bool json_ok = read_envelope(req, holder);

    bool strict;
    {
        std::lock_guard lk(mu_);
        strict = strict_;
        ++counters_.requests_http;
        ++counters_.requests_by_cmd[req.cmd];
        if (client_left_stream_) ++counters_.requests_after_left_by_cmd[req.cmd];
        // Command 175 serves for both directions of a pooled connection: with keep-alive it counts
        // as an open, without it as a close.
        if (req.cmd == 175) ++(req.keep_alive ? counters_.pool_opens : counters_.pool_closes);
    }
    auto serving = in_flight(req.cmd);
    if (strict) {
        std::vector<std::string> found = check_http_request(req, address_, facts);
        if (json_ok || !req.text.empty()) {
            auto env = check_envelope(req);
            found.insert(found.end(), env.begin(), env.end());
        }
        for (auto &f : found) violation(std::move(f), request_log(req, block));
    }
    if (!request_held(fd, req)) return false;
    Reply reply = dispatch(req);
    if (upload) {
        // Drain what the handler did not take.
        std::vector<char> sink(1 << 16);
        while (got < want && req.read_body(sink.data(), sink.size()) > 0) {
        }
    }
    {
        std::lock_guard lk(mu_);
        counters_.request_body_bytes += got;
        if (upload) counters_.upload_body_bytes += got;
        if (upload && got != clen) ++counters_.uploads_cut_short;
    }
    // An upload cut short gets no reply, as on a real device, which keeps the partial file the handler
    // stored.
    if (got != clen) return false;
    // An upload is served once its body is taken: its short answer may reach the client, which then sends its
    // next file, before this thread runs again, so it stops counting as served before the answer goes out.
    if (upload) serving.reset();
    return send_http_reply(fd, req, reply);
}

bool Device::serve_framed(int fd, std::string &&payload, unsigned index) {
    Request req;
    req.protocol = Protocol::FramedJson;
    req.index_on_connection = index;
    req.text = std::move(payload);
    JsonPtr holder;
    // The result is ignored on purpose of flow: a text that is no JSON object goes on with the
    // default command and is answered like any other request.
    read_envelope(req, holder);
    bool strict;
    Faults f;
    {
        std::lock_guard lk(mu_);
        strict = strict_;
        f = faults_;
        ++counters_.requests_framed;
        ++counters_.requests_by_cmd[req.cmd];
        if (client_left_stream_) ++counters_.requests_after_left_by_cmd[req.cmd];
        counters_.request_body_bytes += req.text.size();
    }
    const auto serving = in_flight(req.cmd);
    if (strict)
        for (auto &w : check_envelope(req)) violation(std::move(w), req.text);
    if (!request_held(fd, req)) return false;
    Reply reply = dispatch(req);
    if (reply.raw_writer) {
        const bool keep = reply.raw_writer(fd);
        std::lock_guard lk(mu_);
        ++counters_.commands_answered;
        return keep;
    }
    // A framed reply collects the generator's chunks before the first frame goes out, unlike the
    // HTTP path, which pulls and sends them one by one. The generator therefore has to end by
    // itself, whatever the client does.
    if (reply.next_chunk)
        while (auto d = reply.next_chunk()) reply.chunks.push_back(std::move(*d));

    // Each chunk gets its own envelope, and last_chunk_error replaces the error in the final one
    // only. Three chunks with error 0 and last_chunk_error 5 go out with 0, 0 and 5.
    std::vector<std::string> texts;
    if (reply.raw_text)
        texts.push_back(*reply.raw_text);
    else if (!reply.chunks.empty())
        for (size_t i = 0; i < reply.chunks.size(); ++i)
            texts.push_back(envelope(
                req,
                i + 1 == reply.chunks.size() && reply.last_chunk_error ? reply.last_chunk_error : reply.error,
                reply.chunks[i]));
    else
        texts.push_back(envelope(req, reply.error, reply.data));
    if (f.reply_delay_ms > 0 && !pause(f.reply_delay_ms)) return false;
    uint64_t bytes = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0 && reply.chunk_interval_ms > 0 && !pause(reply.chunk_interval_ms)) return false;
        std::string fr = frame(texts[i]);
        if (f.split_frame_length) {
            if (!send_all(fd, fr.data(), 4) || !pause(f.split_pause_ms) ||
                !send_all(fd, fr.data() + 4, fr.size() - 4))
                return false;
        } else if (!send_all(fd, fr)) {
            return false;
        }
        bytes += texts[i].size();
    }
    std::lock_guard lk(mu_);
    ++counters_.commands_answered;
    counters_.reply_body_bytes += bytes;
    return !reply.close_after;
}

// The handler is copied under the lock and called without it. A handler may therefore call back
// into methods that take mu_, and it stays valid if it is replaced or removed meanwhile.
Reply Device::dispatch(Request &req) {
    Handler h;
    int unknown_error;
    {
        std::lock_guard lk(mu_);
        auto it = handlers_.find(req.cmd);
        if (it != handlers_.end()) h = it->second;
        unknown_error = unknown_error_;
        if (!h) ++counters_.unknown_commands;
    }
    if (!h) {
        Reply r;
        r.error = unknown_error;
        return r;
    }
    return h(*this, req);
}

std::string Device::envelope(const Request &req, int error, const std::optional<std::string> &data) const {
    // The fixed text takes 43 characters and the four numbers at most 11, 11, 20 and 11, so 96 at
    // the longest fits. The data is appended as is and must already be JSON text.
    char head[160];
    std::snprintf(head, sizeof head,
                  "{\"header\":{\"cmd\":%d,\"error\":%d,\"token\":%" PRId64 ",\"seq\":%" PRId32 "}", req.cmd,
                  error, req.token, req.seq);
    std::string s(head);
    if (data) s += ",\"data\":" + *data;
    s += "}";
    return s;
}

// Options are chosen from the narrowest source: those in the reply, then those set for the
// command, then the default. Raw writers and file data leave early; all other replies become one
// or more envelope texts that are encoded and sent with a length or as chunks.
bool Device::send_http_reply(int fd, const Request &req, const Reply &reply) {
    ReplyOptions opts;
    Faults f;
    CipherKey key;
    {
        std::lock_guard lk(mu_);
        auto it = cmd_options_.find(req.cmd);
        opts = it != cmd_options_.end() ? it->second : default_options_;
        f = faults_;
        key = key_;
    }
    if (reply.options) opts = *reply.options;
    if (reply.raw_writer) {
        const bool keep = reply.raw_writer(fd);
        std::lock_guard lk(mu_);
        ++counters_.commands_answered;
        return keep;
    }
    if (reply.file_data) {
        // The range end is offset plus size, so 50 bytes from offset 100 are announced as 100-150.
        // The file bytes follow the header frame without a frame of their own.
        const uint64_t end = reply.file_offset + reply.file_data->size();
        std::string fhead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Range: bytes " +
                            std::to_string(reply.file_offset) + "-" + std::to_string(end) + "\r\n\r\n";
        if (!send_all(fd, frame(fhead)) || !send_all(fd, *reply.file_data)) return false;
        std::lock_guard lk(mu_);
        ++counters_.commands_answered;
        counters_.reply_body_bytes += reply.file_data->size();
        return false;  // the device ends an open stream by closing
    }
    const bool streamed = !reply.chunks.empty() || static_cast<bool>(reply.next_chunk);
    const bool chunked = opts.chunked || streamed;
    const bool gz = opts.gzip || f.truncated_gzip;

    std::vector<std::string> texts;
    if (reply.raw_text)
        texts.push_back(*reply.raw_text);
    else if (streamed)
        for (size_t i = 0; i < reply.chunks.size(); ++i)
            texts.push_back(envelope(
                req,
                i + 1 == reply.chunks.size() && reply.last_chunk_error ? reply.last_chunk_error : reply.error,
                reply.chunks[i]));
    else
        texts.push_back(envelope(req, reply.error, reply.data));

    // JSON text -> encipher block 0 -> gzip, per chunk when chunked.
    auto encode = [&](std::string t) {
        if (opts.cipher) t = encipher(t, key);
        if (gz) t = gzip_member(t);
        // Cutting happens before the sizes are summed, so Content-Length matches the bytes sent
        // and only the gzip stream is incomplete. A 200-byte member goes out as 100 bytes.
        if (f.truncated_gzip) t.resize(t.size() / 2);
        return t;
    };
    uint64_t total = 0;
    for (auto &t : texts) {
        t = encode(std::move(t));
        total += t.size();
    }

    std::string head = f.no_reason_phrase ? "HTTP/1.1 200\r\n" : "HTTP/1.1 200 OK\r\n";
    if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head +=
            "Content-Length: " + std::to_string(total + (f.short_body ? f.short_body_missing : 0)) + "\r\n";
    if (gz) head += "Content-Encoding: gzip\r\n";
    if (opts.cipher) head += "Encrypt: aes\r\n";
    head += "\r\n";

    if (f.reply_delay_ms > 0 && !pause(f.reply_delay_ms)) return false;
    std::string fr = frame(head);
    if (f.split_frame_length) {
        if (!send_all(fd, fr.data(), 4) || !pause(f.split_pause_ms) ||
            !send_all(fd, fr.data() + 4, fr.size() - 4))
            return false;
    } else if (!send_all(fd, fr)) {
        return false;
    }

    if (!chunked) {
        // A reply that is not chunked is not streamed either, so texts holds exactly one entry.
        // With short_body, a 500-byte text and 20 missing are announced as 520, and the close
        // comes after 500.
        if (!send_all(fd, texts[0])) return false;
        if (f.short_body) return false;  // the announced rest never comes: close
    } else {
        // A chunk that cannot be sent, or a hold the client hangs up in, is a stream the client left.
        bool stopped = false;
        // The result is false either way, which closes the connection. Only a streamed reply that
        // was not ended by the device stopping is tallied as left by the client.
        const auto left = [&] { return streamed && !stopped ? stream_left(req) : false; };
        uint64_t sentChunks = 0;
        for (size_t i = 0; i < texts.size(); ++i) {
            if (i > 0 && reply.chunk_interval_ms > 0 && !pause(reply.chunk_interval_ms)) return false;
            if (streamed && !stream_held(fd, sentChunks, stopped)) return left();
            const bool sent = send_all(fd, chunk(texts[i]));
            {
                // Counted as each goes out, before the closing chunk lets the client return.
                std::lock_guard lk(mu_);
                ++counters_.chunks_sent;
                ++counters_.chunks_by_cmd[req.cmd];
            }
            if (!sent) return left();
            ++sentChunks;
        }
        if (reply.next_chunk) {
            // A reply may carry ready chunks as well as a generator. If some were already sent,
            // the interval applies before the first generated one too.
            bool first = texts.empty();
            while (true) {
                if (!first && reply.chunk_interval_ms > 0 && !pause(reply.chunk_interval_ms)) return false;
                first = false;
                if (!stream_held(fd, sentChunks, stopped)) return left();
                auto d = reply.next_chunk();
                if (!d) break;
                std::string t = encode(envelope(req, reply.error, *d));
                total += t.size();
                const bool sent = send_all(fd, chunk(t));
                {
                    std::lock_guard lk(mu_);
                    ++counters_.chunks_sent;
                    ++counters_.chunks_by_cmd[req.cmd];
                }
                if (!sent) return left();
                ++sentChunks;
            }
        }
        if (!send_all(fd, kLastChunk)) return false;
    }
    std::lock_guard lk(mu_);
    ++counters_.commands_answered;
    counters_.reply_body_bytes += total;
    return !reply.close_after;
}

void Device::violation(std::string what, const std::string &request) {
    // This takes mu_, so it must not be called with that lock held.
    std::lock_guard lk(mu_);
    violations_.push_back({std::move(what), request});
}

// Looks at the fault again every 5 ms, so a test releases the hold by setting new faults. The
// check comes before a read and does not shorten it: with a hold at 1000, a read begun at 900 may
// pass it, and the next one waits.
bool Device::upload_held(int fd, uint64_t got) {
    for (;;) {
        int64_t hold = -1;
        {
            std::lock_guard lk(mu_);
            hold = faults_.upload_hold_after;
        }
        if (hold < 0 || got < static_cast<uint64_t>(hold)) return true;
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
        if (!pause(5)) return false;  // the device stops
    }
}

// Here the hold counts chunks already sent, not bytes: a hold of 2 lets two out and stops the
// third. False has two causes, and stopped tells the caller that it was the device and not the
// client.
bool Device::stream_held(int fd, uint64_t sent, bool &stopped) {
    for (;;) {
        int64_t hold = -1;
        {
            std::lock_guard lk(mu_);
            hold = faults_.stream_hold_after;
        }
        if (hold < 0 || sent < static_cast<uint64_t>(hold)) return true;
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
        if (!pause(5)) {
            // The device stops: a client that hung up meanwhile still counts as having left.
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
            stopped = true;
            return false;
        }
    }
}

bool Device::request_held(int fd, const Request &req) {
    // A close of a pooled connection passes: only the opens make the device silent on connect (a device
    // silent on everything answers neither).
    const auto held = [&] {
        return faults_.silent || (faults_.held_cmds.count(req.cmd) > 0 && (req.cmd != 175 || req.keep_alive));
    };
    // Makes the held_by_cmd gauge rise once however many rounds the wait takes, and lets end lower
    // it only if it was raised.
    bool counted = false;
    // The member pointer names the map to tally the departure in; null is passed when the request
    // was released or the device stopped.
    const auto end = [&](std::map<int, uint64_t> Counters::*tally) {
        std::lock_guard lk(mu_);
        if (counted) --counters_.held_by_cmd[req.cmd];
        if (tally) ++(counters_.*tally)[req.cmd];
    };
    for (;;) {
        {
            std::lock_guard lk(mu_);
            if (!held()) break;
            if (!counted) ++counters_.held_by_cmd[req.cmd];
            counted = true;
        }
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            end(left_within_timeout(req) ? &Counters::held_left_by_cmd : &Counters::held_timed_out_by_cmd);
            return false;
        }
        if (!pause(5)) {
            end(nullptr);
            return false;
        }
    }
    end(nullptr);
    return true;
}

// With a Timeout of 3000, a client gone after 1200 ms left within it and one gone after 3100 ms
// did not. Without the header the limit is 0, so the departure counts as timed out.
bool Device::left_within_timeout(const Request &req) {
    long timeout_ms = 0;
    if (req.head)
        if (const std::string *t = req.head->find("Timeout"))
            timeout_ms = std::strtol(t->c_str(), nullptr, 10);
    return std::chrono::steady_clock::now() - req.received < std::chrono::milliseconds(timeout_ms);
}

bool Device::stream_left(const Request &req) {
    // Within its Timeout the client cancelled; past it, the client gave up waiting.
    const bool cancelled = left_within_timeout(req);
    std::function<void(int)> listener;
    {
        std::lock_guard lk(mu_);
        if (!cancelled) {
            ++counters_.streams_timed_out_by_cmd[req.cmd];
            return false;
        }
        ++counters_.streams_left_by_cmd[req.cmd];
        client_left_stream_ = true;
        listener = stream_left_listener_;
    }
    // Called after the lock is released, so the listener may use the device's own methods.
    if (listener) listener(req.cmd);
    return false;
}

void Device::set_stream_left_listener(std::function<void(int cmd)> listener) {
    std::lock_guard lk(mu_);
    stream_left_listener_ = std::move(listener);
}

void Device::strict_violation(std::string what, const Request &req) {
    std::lock_guard lk(mu_);
    if (strict_) violations_.push_back({std::move(what), req.text});
}

// True after the full wait, false as soon as the device stops. The wait gives mu_ up while
// sleeping, but the caller must not hold it on entry.
bool Device::pause(int ms) {
    std::unique_lock lk(mu_);
    return !stop_cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

void Device::set_handler(int cmd, Handler handler) {
    std::lock_guard lk(mu_);
    handlers_[cmd] = std::move(handler);
}

Handler Device::handler(int cmd) const {
    std::lock_guard lk(mu_);
    auto it = handlers_.find(cmd);
    return it == handlers_.end() ? Handler{} : it->second;
}

// The returned pointer is null, yet shared_ptr still runs its deleter when the last copy goes,
// which lowers the count. The caller keeps it for its lifetime only, and it must not outlive the
// device.
std::shared_ptr<void> Device::in_flight(int cmd) {
    {
        std::lock_guard lk(mu_);
        uint64_t &now = ++counters_.in_flight_by_cmd[cmd];
        uint64_t &peak = counters_.in_flight_peak_by_cmd[cmd];
        peak = std::max(peak, now);
    }
    return std::shared_ptr<void>(nullptr, [this, cmd](void *) {
        std::lock_guard lk(mu_);
        --counters_.in_flight_by_cmd[cmd];
    });
}

void Device::remove_handler(int cmd) {
    std::lock_guard lk(mu_);
    handlers_.erase(cmd);
}

void Device::set_unknown_command_error(int error) {
    std::lock_guard lk(mu_);
    unknown_error_ = error;
}

void Device::set_reply_options(const ReplyOptions &options) {
    std::lock_guard lk(mu_);
    default_options_ = options;
}

void Device::set_reply_options(int cmd, const ReplyOptions &options) {
    std::lock_guard lk(mu_);
    cmd_options_[cmd] = options;
}

// The whole set is replaced. Holds read it afresh on each round, so they react at once, while
// drop, pacing, delay and split settings were copied by requests already under way and change only
// for later ones.
void Device::set_faults(const Faults &faults) {
    std::lock_guard lk(mu_);
    faults_ = faults;
}

Faults Device::faults() const {
    std::lock_guard lk(mu_);
    return faults_;
}

void Device::set_cipher_key(const CipherKey &key) {
    std::lock_guard lk(mu_);
    key_ = key;
}

CipherKey Device::cipher_key() const {
    std::lock_guard lk(mu_);
    return key_;
}

void Device::set_strict(bool on) {
    std::lock_guard lk(mu_);
    strict_ = on;
}

std::vector<Violation> Device::violations() const {
    std::lock_guard lk(mu_);
    return violations_;
}

void Device::clear_violations() {
    std::lock_guard lk(mu_);
    violations_.clear();
}

Counters Device::counters() const {
    // The copy is taken under one lock, so its figures belong to the same moment; later changes do
    // not reach it.
    std::lock_guard lk(mu_);
    return counters_;
}

void Device::set_users(std::vector<DeviceUser> users) {
    std::lock_guard lk(mu_);
    users_ = std::move(users);
}

std::vector<DeviceUser> Device::users() const {
    std::lock_guard lk(mu_);
    return users_;
}

}  // namespace qvemu
