// Ranged download (106): the whole file with Content-Length on a first attempt ("offset" 0, "length" 0),
// "Content-Range: bytes O-E" with exactly E - O bytes on a resume; a JSON error for a missing file.
#include "handlers_download.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "handlers.h"
#include "wire.h"

namespace qvemu {

namespace {

// Waits while the script holds replies at `sent` body bytes; false when the client has left meanwhile.
bool wait_while_held(int fd, const DownloadScript &script, int64_t sent) {
    // The gate is checked between blocks and does not trim them: with hold_after 100000 and blocks
    // of 65536, the reply passes at 0 and 65536 bytes and waits at 131072. The value is read once
    // per round, as a test may change it between the two comparisons.
    for (;;) {
        const int64_t hold = script.hold_after;
        if (hold < 0 || sent < hold) return true;
        // The 5 ms timeout is also the interval at which hold_after is read again, so lifting the
        // gate needs no signal to this thread.
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 5) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
    }
}

// Null for a null object, an absent key and a JSON null alike. The result is borrowed from `o` and
// must not be released.
json_object *member(json_object *o, const char *key) {
    json_object *v = nullptr;
    return o && json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

std::string envelope_text(const Request &req, int error) {
    return "{\"header\":{\"cmd\":" + std::to_string(req.cmd) + ",\"token\":" + std::to_string(req.token) +
           ",\"seq\":" + std::to_string(req.seq) + ",\"error\":" + std::to_string(error) +
           "},\"data\":[{\"contentLength\":0,\"date\":0}]}";
}

// A served file, open from the request until its reply is written.
struct OpenFile {
    int fd = -1;
    int64_t size = 0;
    // Size and type come from the open descriptor, not from the path, so they describe the very
    // file that is sent later. Opening a folder read-only succeeds, hence the S_ISREG test.
    explicit OpenFile(const std::string &path) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            // Back to -1, both as the sign of a missing file and so that the destructor does not
            // close the number a second time.
            fd = -1;
        }
        size = st.st_size;
    }
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor twice; the handler shares one object through a
    // shared_ptr instead.
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
};

bool send_json(int fd, const std::string &text, const char *type) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    if (type) head += std::string("Content-Type: ") + type + "\r\n";
    head += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n";
    return send_all(fd, frame(head)) && send_all(fd, text);
}

}  // namespace

void install_download_handler(Device &device, std::shared_ptr<DownloadScript> script) {
    // The handler holds the script by shared_ptr and reads most of its switches while sending, so
    // a test can change them during a transfer.
    device.set_handler(106, [script](Device &dev, const Request &req) {
        json_object *item = request_args(req);
        DownloadAsk ask;
        if (json_object *p = member(item, "path")) ask.path = json_object_get_string(p);
        if (json_object *o = member(item, "offset")) ask.offset = json_object_get_int64(o);
        if (json_object *l = member(item, "length")) ask.length = json_object_get_int64(l);
        bool cut = false;
        {
            std::lock_guard lk(script->mu);
            script->asks.push_back(ask);
            // Read once: a test setting it to 0 after the check would otherwise cause a division
            // by zero below.
            const int every = script->cut_every;
            // insert().second is true just for a path not seen before, so a retry is not cut again
            // here. With cut_every 3 the third and sixth new paths are cut; paths asked for while
            // it is 0 are not counted.
            if (every > 0 && script->seen_paths.insert(ask.path).second)
                cut = script->seen_paths.size() % static_cast<size_t>(every) == 0;
        }
        if (dev.faults().cut_paths.count(ask.path) > 0) {
            cut = true;
            std::printf("qv-device-emu: cut 106 %s\n", ask.path.c_str());
            std::fflush(stdout);
        }
        // Nothing is sent: the connection stays open until the client leaves it or the device stops.
        if (dev.faults().hang_paths.count(ask.path) > 0) return hang_reply(dev, 106, ask.path);
        for (const auto &[folder, crafted] : dev.faults().crafted_entries)
            for (const Faults::CraftedEntry &c : crafted)
                if (ask.path == crafted_path(folder, c.name))
                    dev.strict_violation("106 for the crafted listing entry \"" + ask.path + "\"", req);
        Reply r;
        // The file is opened and sized now and streamed from the descriptor while sending: large files are
        // never held in memory.
        // In the bucket asked for: the root unless that bucket has a folder of its own.
        json_object *bucket = member(item, "srcBucketId");
        const std::string root = bucket ? dev.bucket_root(json_object_get_int(bucket)) : dev.root();
        auto file = std::make_shared<OpenFile>(root + "/" + ask.path);
        // Any ".." in the path counts as missing, even inside a name such as "a..b".
        const bool missing = file->fd < 0 || ask.path.find("..") != std::string::npos;
        // Both envelopes are built now because `req` is only a reference, while the writer runs
        // later. The captured `file` keeps the descriptor open until the writer itself is
        // destroyed.
        r.raw_writer = [script, ask, file, missing, cut, req_copy = envelope_text(req, 0),
                        err_copy =
                            envelope_text(req, missing ? 10008 : script->json_error_code.load())](int fd) {
            if (missing || script->json_error) return send_json(fd, err_copy, nullptr);
            if (script->json_ok) return send_json(fd, req_copy, nullptr);
            if (script->wrong_type) return send_json(fd, req_copy, "application/json");
            const int64_t size = file->size;
            // `length` is an end offset: offset 100 and length 0 on a 1000-byte file give 100 to
            // 1000, which is 900 bytes. An empty file gives 0 to 0 and passes the check below.
            int64_t start = ask.offset, end = ask.length ? ask.length : size;
            if (start < 0 || start > end || end > size) return send_json(fd, err_copy, nullptr);
            const bool resume = ask.offset != 0 || ask.length != 0;
            // Only the header is shifted; the body still starts at `start`.
            int64_t claim_start = start;
            if (script->range_shift) claim_start = start + static_cast<int64_t>(script->block);
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
            // Just one of the two headers is sent, so on a resume the client has to derive the
            // body size from the range. The end is exclusive here: "bytes 100-1000/1000" announces
            // 900 bytes.
            if (script->bad_range)
                head += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
            else if (resume || script->range_always || script->range_shift)
                head += "Content-Range: bytes " + std::to_string(claim_start) + "-" + std::to_string(end) +
                        "/" + std::to_string(size) + "\r\n";
            else
                head += "Content-Length: " + std::to_string(size) + "\r\n";
            head += "\r\n";
            if (!send_all(fd, frame(head))) return false;
            int64_t drop = script->drop_after;
            if (cut) {
                // A cut takes precedence over drop_after and counts from the start of the range: a
                // resume from 400 to 1000 stops after 300 bytes.
                drop = (end - start) / 2;
                ++script->cuts;
            }
            // Asked for and without scripted faults or pacing, the range goes out by sendfile(), as a web
            // server sends it.
            if (script->use_sendfile && drop < 0 && !script->extra_bytes && script->pause_us <= 0)
                return send_file_range(fd, file->fd, start, static_cast<uint64_t>(end - start));
            const int64_t total = (end - start) + (script->extra_bytes ? 1000 : 0);
            std::vector<char> buf;
            int64_t sent = 0;
            while (sent < total) {
                if (!wait_while_held(fd, *script, sent)) return false;
                size_t n = static_cast<size_t>(
                    std::min<int64_t>(static_cast<int64_t>(script->block.load()), total - sent));
                // Trims the block so that exactly `drop` bytes leave: with drop 100000 and blocks
                // of 65536 the second block shrinks to 34464. The test at the end of the loop then
                // holds with equality.
                if (drop >= 0 && sent + static_cast<int64_t>(n) >= drop)
                    n = static_cast<size_t>(std::max<int64_t>(0, drop - sent));
                buf.resize(std::max(buf.size(), n));
                // File bytes first, then the scripted extra bytes.
                size_t have = 0;
                // pread() may return less than asked, so it repeats until the block is full or the
                // range ends. Its explicit offset leaves the descriptor's own position alone.
                while (have < n && sent + static_cast<int64_t>(have) < end - start) {
                    const size_t want = static_cast<size_t>(std::min<int64_t>(
                        static_cast<int64_t>(n - have), end - start - sent - static_cast<int64_t>(have)));
                    const ssize_t got =
                        ::pread(file->fd, buf.data() + have, want,
                                static_cast<off_t>(start + sent + static_cast<int64_t>(have)));
                    if (got <= 0) return false;  // the file shrank under us
                    have += static_cast<size_t>(got);
                }
                if (have < n)
                    std::fill(buf.begin() + static_cast<std::ptrdiff_t>(have),
                              buf.begin() + static_cast<std::ptrdiff_t>(n), 'X');
                if (drop >= 0 && sent + static_cast<int64_t>(n) >= drop) {
                    // The result does not matter, as the reply ends in failure either way. The
                    // shutdown works in both directions, so the client sees the connection end in
                    // the middle of the body.
                    send_all(fd, buf.data(), n);
                    ::shutdown(fd, SHUT_RDWR);
                    return false;
                }
                if (!send_all(fd, buf.data(), n)) return false;
                sent += static_cast<int64_t>(n);
                if (script->pause_us > 0 && sent < total)
                    std::this_thread::sleep_for(std::chrono::microseconds(script->pause_us));
            }
            // With extra bytes the reply counts as failed although every byte went out, since the
            // body is longer than its header announced.
            return !script->extra_bytes;
        };
        return r;
    });
}

}  // namespace qvemu
