/*
 * Serves files over HTTP/1.1 with one accepting thread and one thread per connection, each
 * answering requests in turn until the connection ends. For every request, serve parses the head,
 * copies the current faults, and either hands share paths to serve_share or checks the signature,
 * opens the file and sends a thumbnail or the bytes. The mutex guards the faults, the thread list
 * and the open client sockets, while the counters are atomic. The callbacks run on connection
 * threads without that mutex, so they must cope with concurrent calls and be set before the server
 * starts.
 */
#include "web_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "thumbnail.h"

namespace qvemu {

namespace {

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX pairs and leaves "+" alone. A cut-off or non-hex escape gives false, with `out` then
// holding only the part decoded so far.
bool unescape(const std::string &in, std::string *out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out->push_back(in[i]);
            continue;
        }
        if (i + 2 >= in.size()) return false;
        const int h = hexval(in[i + 1]), l = hexval(in[i + 2]);
        if (h < 0 || l < 0) return false;
        out->push_back(static_cast<char>(h * 16 + l));
        i += 2;
    }
    return true;
}

// Returns the first match, still escaped. The "=" is part of the comparison, so a longer key
// beginning with the same letters does not match; a missing key and an empty value look the same.
std::string query_value(const std::string &query, const std::string &key) {
    size_t pos = 0;
    while (pos <= query.size()) {
        const size_t amp = query.find('&', pos);
        const std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (part.compare(0, key.size() + 1, key + "=") == 0) return part.substr(key.size() + 1);
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return {};
}

// Both kinds of quote are replaced as well, so the result fits inside an attribute value as well
// as in text.
std::string html_escape(const std::string &in) {
    std::string out;
    for (char c : in) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// A name or a query value made safe inside a URL (unreserved characters kept, "/" too where `keep_slash`).
std::string url_escape(const std::string &in, bool keep_slash = false) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned so that bytes above 127 are valid for isalnum and index the digit table correctly:
    // a space becomes %20.
    for (unsigned char c : in) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

// A form field's value as a browser sends it: "+" for spaces, the rest %-escaped.
std::string form_value(const std::string &raw) {
    // The pluses go first, so that an escaped plus survives: "a%2Bb+c" becomes "a%2Bb c" and then
    // "a+b c". A malformed escape makes the whole value empty.
    std::string plus = raw;
    for (char &c : plus)
        if (c == '+') c = ' ';
    std::string out;
    return unescape(plus, &out) ? out : std::string();
}

std::string base_name_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Waits up to `ms` (forever for -1) or until the socket fails or is shut down both ways (the server's stop):
// a client that only ends its sending half is still waiting for the answer.
void hold(int fd, int ms) {
    // No events are requested because poll reports errors and hang-ups regardless; incoming data
    // therefore does not end the wait.
    pollfd p{fd, 0, 0};
    while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
}

bool send_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a vanished
        // client an error return instead of a SIGPIPE that would end the process.
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

std::string WebServer::signature(int64_t token, int32_t bucket, const std::string &escaped_path) {
    const std::string key = std::to_string(static_cast<long long>(token));
    // The path is signed in its escaped form, exactly as it stands in the request, so two
    // spellings of the same file have different signatures.
    const std::string text = "GET\n/" + std::to_string(bucket) + "/" + escaped_path;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char *>(text.data()), text.size(), mac, &len);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        hex.push_back(digits[mac[i] >> 4]);
        hex.push_back(digits[mac[i] & 15]);
    }
    // The 20 MAC bytes make 40 hex digits, and 4 * ((40 + 2) / 3) = 56 Base64 characters. One more
    // byte is needed for the NUL that EVP_EncodeBlock writes.
    std::string b64(4 * ((hex.size() + 2) / 3) + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(b64.data()),
                    reinterpret_cast<const unsigned char *>(hex.data()), static_cast<int>(hex.size()));
    return b64.substr(5, 10);
}

std::string WebServer::thumbnail_jpeg(int side) {
    // A side of 400 gives 400x300, and 100 gives 100x75.
    const int w = side, h = side * 3 / 4;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long out_size = 0;
    jpeg_mem_dest(&c, &out, &out_size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < w; ++x) {
            // Red grows from left to right and green from top to bottom; at x = 200 of 400, red is
            // 40 + 100 = 140. Both stay below 256, so the casts lose nothing.
            row[x * 3] = static_cast<unsigned char>(40 + 200 * x / w);
            row[x * 3 + 1] = static_cast<unsigned char>(90 + 120 * y / h);
            row[x * 3 + 2] = 160;
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string jpeg(reinterpret_cast<char *>(out), out_size);
    std::free(out);
    return jpeg;
}

WebServer::WebServer(std::string root, std::string addr, uint16_t port,
                     std::function<bool(int64_t)> live_token)
    : root_(std::move(root)), addr_(std::move(addr)), port_(port), live_token_(std::move(live_token)) {}

WebServer::~WebServer() {
    // The threads use this object, so they have to be joined before its members go.
    stop();
}

void WebServer::set_faults(const WebFaults &f) {
    std::lock_guard lk(mu_);
    faults_ = f;
}

// Port 0 lets the system choose one; start_on reads the real number back. From the call to
// start_on, the socket is that method's to close, also when it fails.
bool WebServer::start() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port_);
    if (::inet_pton(AF_INET, addr_.c_str(), &sa.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return false;
    }
    return start_on(fd);
}

bool WebServer::start_on(int listen_fd) {
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    // Only an IPv4 socket is taken, since the port is read from a sockaddr_in. On refusal the
    // descriptor is closed here, so the caller must not close it again.
    if (::getsockname(listen_fd, reinterpret_cast<sockaddr *>(&sa), &sl) != 0 || sa.sin_family != AF_INET) {
        ::close(listen_fd);
        return false;
    }
    ::fcntl(listen_fd, F_SETFD, FD_CLOEXEC);
    // The descriptor and the port are stored before the thread starts, because accept_loop reads
    // listen_fd_ at once.
    listen_fd_ = listen_fd;
    port_ = ntohs(sa.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void WebServer::stop() {
    // The first call does the work and later ones return at once, so an explicit stop followed by
    // the destructor is fine.
    if (stopping_.exchange(true)) return;
    // Shutting the listener down wakes the blocked accept. It is closed only after the join, so
    // accept_loop never uses a descriptor number that has been given to something else, and no
    // worker can be added after that.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lk(mu_);
        // Wakes workers blocked in recv, send or hold. Those in the list are still open, as a
        // worker removes its descriptor under the same lock before closing it.
        for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    // Joined without the lock, since each worker needs it to take its descriptor off the list;
    // joining inside the block above would deadlock.
    for (auto &t : workers) t.join();
}

void WebServer::accept_loop() {
    while (!stopping_) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        // Held until both lists are updated, so even a connection that ends at once cannot remove
        // its descriptor before it was added.
        std::lock_guard lk(mu_);
        client_fds_.push_back(fd);
        workers_.emplace_back([this, fd] {
            serve(fd);
            {
                std::lock_guard lk2(mu_);
                // Removed before the close: afterwards the system may give the same number to a
                // new connection, and stop would then be working from a stale entry.
                std::erase(client_fds_, fd);
            }
            ::close(fd);
        });
    }
}

void WebServer::serve(int fd) {
    // Holds what has been received but not yet used. Bytes past one head stay here for the next
    // request, so pipelined requests are answered in order.
    std::string buf;
    char chunk[4096];
    for (;;) {
        size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero means the client has finished sending, and negative an error. The descriptor
            // itself is closed by the worker's lambda in accept_loop.
            if (r <= 0) return (void)::shutdown(fd, SHUT_RDWR);
            buf.append(chunk, static_cast<size_t>(r));
        }
        const std::string head = buf.substr(0, end);
        buf.erase(0, end + 4);
        ++requests;
        std::istringstream lines(head);
        std::string method, target, line;
        lines >> method >> target;
        // Drops the rest of the request line so that the loop below begins at the first header.
        std::getline(lines, line);
        int64_t from = 0;
        bool ranged = false;
        std::string authorization;
        while (std::getline(lines, line)) {
            // Header names are matched in lower case, but the values are cut from the original
            // line because Base64 credentials depend on case.
            std::string lower = line;
            for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.rfind("authorization:", 0) == 0) {
                authorization = line.substr(14);
                while (!authorization.empty() && (authorization.front() == ' ')) authorization.erase(0, 1);
                while (!authorization.empty() &&
                       (authorization.back() == '\r' || authorization.back() == ' '))
                    authorization.pop_back();
            }
            if (lower.rfind("range: bytes=", 0) == 0) {
                ranged = true;
                // Skips the 13 characters of "range: bytes=" and stops at the dash:
                // "bytes=100-199" gives 100, and the answer runs from there to the end of the
                // file.
                from = std::atoll(line.c_str() + 13);
            }
        }
        WebFaults faults;
        bool busy = false;
        {
            std::lock_guard lk(mu_);
            // A copy taken once, so a set_faults call during a long answer does not change the
            // rules halfway through it.
            faults = faults_;
            // Tested and set under the lock, so of several simultaneous requests only one becomes
            // busy.
            if (faults.status503_once && !served503_) busy = served503_ = true;
        }
        // Counted while this request is answered.
        struct InFlight {
            WebServer *s;
            explicit InFlight(WebServer *w) : s(w) {
                const int now = ++s->in_flight;
                int peak = s->peak_in_flight.load();
                // A failed exchange reloads `peak`, and the loop ends once another thread has
                // stored a value at least as high.
                while (now > peak && !s->peak_in_flight.compare_exchange_weak(peak, now)) {
                }
            }
            // Runs at the end of each turn of the request loop, whichever `continue` or `return`
            // leaves it, so the count cannot drift.
            ~InFlight() { --s->in_flight; }
        } in_flight_guard(this);
        auto status = [&](const char *text) {
            // The explicit zero length tells the client that the answer is over, which keeps the
            // connection usable for its next request.
            const std::string r = std::string("HTTP/1.1 ") + text + "\r\nContent-Length: 0\r\n\r\n";
            return send_all(fd, r.data(), r.size());
        };
        const size_t q = target.find('?');
        const std::string path_part = target.substr(0, q);
        const std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
        // Without shares_ set, "/s" is treated like any other path. The test for "/s/" keeps names
        // that merely begin with "s" out.
        if (shares_ && (path_part == "/s" || path_part.rfind("/s/", 0) == 0)) {
            if (!serve_share(fd, method, path_part, query)) return;
            continue;
        }
        // "/<bucket>/<escaped path>"
        const size_t slash = path_part.find('/', 1);
        std::string escaped = slash == std::string::npos ? std::string() : path_part.substr(slash + 1);
        // atoi stops at the slash: "/12/a%20b" gives bucket 12 and the escaped path "a%20b".
        const int32_t bucket = std::atoi(path_part.c_str() + 1);
        const std::string kid = query_value(query, "KID");
        const int64_t token = std::atoll(kid.c_str());
        std::string path;
        // Worked out here but acted on further down, so the 503, 401 and 500 switches answer even
        // requests with a wrong signature. live_token_ is asked only once the signature holds.
        const bool signed_ok = (method == "GET" || method == "HEAD") && slash != std::string::npos &&
                               !kid.empty() &&
                               query_value(query, "ssig") == signature(token, bucket, escaped) &&
                               (!live_token_ || live_token_(token));
        if (busy) {
            if (!status("503 Service Unavailable")) return;
            continue;
        }
        if (!faults.basic_auth.empty()) {
            // Sized for the padded Base64 text and its NUL, which the returned length leaves out:
            // "a:b" takes 4 characters plus 1.
            std::string expected(4 * ((faults.basic_auth.size() + 2) / 3) + 1, '\0');
            const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(expected.data()),
                                          reinterpret_cast<const unsigned char *>(faults.basic_auth.data()),
                                          static_cast<int>(faults.basic_auth.size()));
            expected = "Basic " + expected.substr(0, static_cast<size_t>(n));
            // Compared as a whole, so the scheme has to be spelled "Basic" with exactly one space
            // after it.
            if (authorization != expected) {
                const std::string r =
                    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"device\"\r\n"
                    "Content-Length: 0\r\n\r\n";
                if (!send_all(fd, r.data(), r.size())) return;
                continue;
            }
        }
        if (faults.status500) {
            if (!status("500 Internal Server Error")) return;
            continue;
        }
        if (!signed_ok || (bucket_open_ && !bucket_open_(bucket))) {
            ++forbidden;
            if (!status("403 Forbidden")) return;
            continue;
        }
        // Checked after decoding, so "%2e%2e" is caught as well. Two dots anywhere are refused,
        // even inside a name such as "a..b".
        if (!unescape(escaped, &path) || path.find("..") != std::string::npos) {
            ++not_found;
            if (!status("404 Not Found")) return;
            continue;
        }
        const std::string on_disk = (bucket_root_ ? bucket_root_(bucket) : root_) + "/" + path;
        // Opened before the thumbnail branch, so a missing picture gets 404 and not the gradient.
        std::ifstream f(on_disk, std::ios::binary);
        if (!f) {
            ++not_found;
            if (!status("404 Not Found")) return;
            continue;
        }
        const std::string thumb = query_value(query, "THUMBNAIL");
        if (thumb == "small" || thumb == "median") {
            ++thumbnails;
            const int side = thumb == "small" ? 100 : 400;
            std::string jpeg = thumbnail_of(on_disk, side);
            // An empty text from thumbnail_of means the file is not a picture it decodes; the
            // gradient then stands in at the same side length.
            if (jpeg.empty()) jpeg = thumbnail_jpeg(side);
            std::string h = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n";
            if (!faults.no_length) h += "Content-Length: " + std::to_string(jpeg.size()) + "\r\n";
            h += "\r\n";
            if (faults.first_byte_delay_ms > 0) hold(fd, faults.first_byte_delay_ms);
            if (!send_all(fd, h.data(), h.size())) return;
            // A HEAD gets the same headers as a GET, with the length of the body that is left out.
            if (method == "HEAD") continue;
            if (!send_all(fd, jpeg.data(), jpeg.size())) return;
            // With no length given, only the end of the connection can mark the end of the body,
            // so it cannot be used again.
            if (faults.no_length) return (void)::shutdown(fd, SHUT_RDWR);
            continue;
        }
        f.seekg(0, std::ios::end);
        const int64_t size = f.tellg();
        if (ranged) ++range_requests;
        // A start at or past the end has nothing to send: for 1000 bytes, 1000 gets 416 while 999
        // gets "bytes 999-999/1000". The size test lets an empty file read from 0 have its
        // ordinary 200.
        if (from >= size && size > 0) {
            const std::string r = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                  std::to_string(size) + "\r\nContent-Length: 0\r\n\r\n";
            if (!send_all(fd, r.data(), r.size())) return;
            continue;
        }
        // A range starting at 0 covers the whole file and is answered with 200 and no
        // Content-Range.
        std::string h = std::string("HTTP/1.1 ") + (from > 0 ? "206 Partial Content" : "200 OK") +
                        "\r\nAccept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\n";
        if (from > 0)
            h += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                 std::to_string(size) + "\r\n";
        if (!faults.no_length) h += "Content-Length: " + std::to_string(size - from) + "\r\n";
        h += "\r\n";
        if (faults.first_byte_delay_ms > 0) hold(fd, faults.first_byte_delay_ms);
        if (!send_all(fd, h.data(), h.size())) return;
        if (method == "HEAD") continue;
        f.seekg(from);
        int64_t sent = 0;
        while (f) {
            f.read(chunk, sizeof chunk);
            int64_t n = f.gcount();
            if (n <= 0) break;
            // Trims the chunk so the body stops at the exact byte: with cut_after 5000, a full
            // 4096 goes out and then 904. The announced length stays that of the complete body, so
            // the client can tell it was cut.
            if (faults.cut_after >= 0 && sent + n > faults.cut_after) n = faults.cut_after - sent;
            if (faults.stall_after >= 0 && sent + n > faults.stall_after) n = faults.stall_after - sent;
            if (n > 0 && !send_all(fd, chunk, static_cast<size_t>(n))) return;
            sent += n;
            // When both limits are reached at the same byte, the cut wins; otherwise the smaller
            // one acts first.
            if (faults.cut_after >= 0 && sent >= faults.cut_after) return (void)::shutdown(fd, SHUT_RDWR);
            // Keeps the connection open and silent until the client goes away or stop shuts the
            // socket down.
            if (faults.stall_after >= 0 && sent >= faults.stall_after) return hold(fd, -1);
        }
        if (faults.no_length) return (void)::shutdown(fd, SHUT_RDWR);
    }
}

bool WebServer::serve_share(int fd, const std::string &method, const std::string &path,
                            const std::string &query) {
    ++share_pages;
    // Escapes the title but inserts `body` as it is, so callers must pass finished HTML. The
    // length counts the full page even for HEAD, where the page itself is left out.
    auto page = [&](const char *status, const std::string &title, const std::string &body) {
        const std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                                 html_escape(title) + "</title></head>\n<body>\n<h1>" + html_escape(title) +
                                 "</h1>\n" + body + "</body></html>\n";
        std::string r =
            std::string("HTTP/1.1 ") + status +
            "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
            std::to_string(html.size()) + "\r\n\r\n";
        if (method != "HEAD") r += html;
        return send_all(fd, r.data(), r.size());
    };
    // "/s/<id>[/<n>[/<path inside the shared folder>]]"
    std::string rest = path.size() > 3 ? path.substr(3) : std::string();
    // Takes one segment off the front of `rest`: from "7/2/a/b" the two calls below give "7" and
    // "2" and leave "a/b" as the path inside the folder.
    auto take = [&rest] {
        const size_t slash = rest.find('/');
        std::string part = rest.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        return part;
    };
    auto number = [](const std::string &t, int64_t *out) {
        // Plain digits only, with no sign or space, and at most 15 of them, which always fit in 64
        // bits.
        if (t.empty() || t.size() > 15 ||
            !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        *out = std::atoll(t.c_str());
        return true;
    };
    const std::string id_text = take();
    const std::string item_text = take();
    std::string inner;
    int64_t id = 0;
    std::optional<SharedLink> link;
    if (method != "GET" && method != "HEAD") return page("405 Method Not Allowed", "Not allowed", "");
    // A malformed id and an unknown one get the same page. Once past this test id_text is known to
    // be digits, so it goes into the HTML below unescaped.
    if (!number(id_text, &id) || !(link = shares_(id)))
        return page("404 Not Found", "No such share", "<p>This link does not exist or was cancelled.</p>\n");
    if (link->expired) return page("410 Gone", "Link expired", "<p>This link has expired.</p>\n");
    const std::string pw = form_value(query_value(query, "pw"));
    // An empty password attempt gets the bare form with 200, and a wrong one gets the form with
    // 403. The form leads back to the top of the share, whichever entry was asked for.
    if (!link->password.empty() && pw != link->password) {
        const std::string form =
            std::string(pw.empty() ? "" : "<p>Wrong password.</p>\n") + "<form method=\"get\" action=\"/s/" +
            id_text +
            "\">\n<label>Password <input type=\"password\" name=\"pw\" autofocus></label>\n"
            "<button type=\"submit\">Open</button>\n</form>\n";
        return page(pw.empty() ? "200 OK" : "403 Forbidden", "Shared files", form);
    }
    // Each request is checked on its own, with no session kept, so every link on the pages has to
    // carry the password along.
    const std::string pw_query = link->password.empty() ? std::string() : "?pw=" + url_escape(pw);
    // `href_base` must already be escaped and end in a slash; the names are escaped here, once for
    // the link and once for the text. An entry that stat cannot read is still listed, without a
    // size.
    auto listing = [&](const std::string &title, const std::string &href_base,
                       const std::vector<std::pair<std::string, std::string>> &entries) {  // name, disk path
        std::string body = "<ul>\n";
        for (const auto &[name, disk] : entries) {
            struct stat sb {};
            const bool ok = ::stat(disk.c_str(), &sb) == 0;
            const bool dir = ok && S_ISDIR(sb.st_mode);
            body +=
                "<li><a href=\"" + href_base + url_escape(name) + pw_query + "\">" + html_escape(name) +
                (dir ? "/" : "") + "</a>" +
                (ok && !dir ? " (" + std::to_string(static_cast<long long>(sb.st_size)) + " bytes)" : "") +
                "</li>\n";
        }
        return page("200 OK", title, body + "</ul>\n");
    };
    if (item_text.empty()) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (size_t i = 0; i < link->files.size(); ++i)
            entries.emplace_back(base_name_of(link->files[i]), link->files[i]);
        // The entries' links go by their place in the share: "/s/<id>/<n>".
        std::string body = "<ul>\n";
        for (size_t i = 0; i < entries.size(); ++i) {
            struct stat sb {};
            const bool ok = ::stat(entries[i].second.c_str(), &sb) == 0;
            const bool dir = ok && S_ISDIR(sb.st_mode);
            // Linked by index because two shared paths may end in the same name. Unreadable
            // entries keep their place, so the numbers always match link->files.
            body +=
                "<li><a href=\"/s/" + id_text + "/" + std::to_string(i) + (dir ? "/" : "") + pw_query +
                "\">" + html_escape(entries[i].first) + (dir ? "/" : "") + "</a>" +
                (ok && !dir ? " (" + std::to_string(static_cast<long long>(sb.st_size)) + " bytes)" : "") +
                "</li>\n";
        }
        return page("200 OK", "Shared files", body + "</ul>\n");
    }
    int64_t n = 0;
    // The added slashes make ".." match only as a whole path segment, at either end too: "a/.." is
    // refused while "a..b" is a legal name.
    if (!number(item_text, &n) || n >= static_cast<int64_t>(link->files.size()) || !unescape(rest, &inner) ||
        ("/" + inner + "/").find("/../") != std::string::npos)
        return page("404 Not Found", "Not found", "<p>There is no such file in this share.</p>\n");
    while (!inner.empty() && inner.back() == '/') inner.pop_back();
    // With no inner path this is the shared entry itself, which may be a file or a folder.
    const std::string disk = link->files[static_cast<size_t>(n)] + (inner.empty() ? "" : "/" + inner);
    struct stat sb {};
    if (::stat(disk.c_str(), &sb) != 0)
        return page("404 Not Found", "Not found", "<p>There is no such file in this share.</p>\n");
    if (S_ISDIR(sb.st_mode)) {
        std::vector<std::pair<std::string, std::string>> entries;
        // A folder that cannot be opened is shown as an empty list.
        if (DIR *dp = ::opendir(disk.c_str())) {
            while (dirent *e = ::readdir(dp)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") entries.emplace_back(name, disk + "/" + name);
            }
            ::closedir(dp);
        }
        // readdir gives no particular order; sorting the pairs orders them by name.
        std::sort(entries.begin(), entries.end());
        // `inner` was decoded above, so it is escaped again with its slashes kept: "My Docs/x" in
        // entry 2 of share 7 gives "/s/7/2/My%20Docs/x/".
        const std::string base =
            "/s/" + id_text + "/" + item_text + "/" + (inner.empty() ? "" : url_escape(inner, true) + "/");
        return listing(base_name_of(disk), base, entries);
    }
    std::ifstream f(disk, std::ios::binary);
    if (!f) return page("404 Not Found", "Not found", "<p>There is no such file in this share.</p>\n");
    std::string name = base_name_of(disk);
    // A double quote would end the quoted filename in the header early.
    std::replace(name.begin(), name.end(), '"', '\'');
    const std::string h =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: "
        "attachment; filename=\"" +
        name + "\"\r\nContent-Length: " + std::to_string(static_cast<long long>(sb.st_size)) + "\r\n\r\n";
    if (!send_all(fd, h.data(), h.size())) return false;
    if (method == "HEAD") return true;
    char chunk[65536];
    // Counts down from the size stat gave, which the header has announced, so a file that grows
    // meanwhile is sent only up to that length.
    int64_t left = sb.st_size;
    while (left > 0) {
        f.read(chunk, static_cast<std::streamsize>(std::min<int64_t>(left, sizeof chunk)));
        const std::streamsize got = f.gcount();
        if (got <= 0) break;
        if (!send_all(fd, chunk, static_cast<size_t>(got))) return false;
        left -= got;
    }
    // A file cut short on the disk: the length promised cannot be kept.
    return left == 0;
}

}  // namespace qvemu
