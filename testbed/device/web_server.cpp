#include "web_server.h"

#include <arpa/inet.h>
#include <jpeglib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace qvemu {

namespace {

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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

// Waits up to `ms` (forever for -1) or until the socket fails or is shut down both ways (the server's stop):
// a client that only ends its sending half is still waiting for the answer.
void hold(int fd, int ms) {
    pollfd p{fd, 0, 0};
    while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
}

bool send_all(int fd, const char *p, size_t n) {
    while (n > 0) {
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
    std::string b64(4 * ((hex.size() + 2) / 3) + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(b64.data()),
                    reinterpret_cast<const unsigned char *>(hex.data()), static_cast<int>(hex.size()));
    return b64.substr(5, 10);
}

std::string WebServer::thumbnail_jpeg(int side) {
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
    stop();
}

void WebServer::set_faults(const WebFaults &f) {
    std::lock_guard lk(mu_);
    faults_ = f;
}

bool WebServer::start() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return false;
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port_);
    if (::inet_pton(AF_INET, addr_.c_str(), &sa.sin_addr) != 1) return false;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        ::listen(listen_fd_, 16) != 0)
        return false;
    socklen_t sl = sizeof sa;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&sa), &sl);
    port_ = ntohs(sa.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void WebServer::stop() {
    if (stopping_.exchange(true)) return;
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lk(mu_);
        for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto &t : workers) t.join();
}

void WebServer::accept_loop() {
    while (!stopping_) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lk(mu_);
        client_fds_.push_back(fd);
        workers_.emplace_back([this, fd] {
            serve(fd);
            {
                std::lock_guard lk2(mu_);
                std::erase(client_fds_, fd);
            }
            ::close(fd);
        });
    }
}

void WebServer::serve(int fd) {
    std::string buf;
    char chunk[4096];
    for (;;) {
        size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
            if (r <= 0) return (void)::shutdown(fd, SHUT_RDWR);
            buf.append(chunk, static_cast<size_t>(r));
        }
        const std::string head = buf.substr(0, end);
        buf.erase(0, end + 4);
        ++requests;
        std::istringstream lines(head);
        std::string method, target, line;
        lines >> method >> target;
        std::getline(lines, line);
        int64_t from = 0;
        bool ranged = false;
        std::string authorization;
        while (std::getline(lines, line)) {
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
                from = std::atoll(line.c_str() + 13);
            }
        }
        WebFaults faults;
        bool busy = false;
        {
            std::lock_guard lk(mu_);
            faults = faults_;
            if (faults.status503_once && !served503_) busy = served503_ = true;
        }
        // Counted while this request is answered.
        struct InFlight {
            WebServer *s;
            explicit InFlight(WebServer *w) : s(w) {
                const int now = ++s->in_flight;
                int peak = s->peak_in_flight.load();
                while (now > peak && !s->peak_in_flight.compare_exchange_weak(peak, now)) {
                }
            }
            ~InFlight() { --s->in_flight; }
        } in_flight_guard(this);
        auto status = [&](const char *text) {
            const std::string r = std::string("HTTP/1.1 ") + text + "\r\nContent-Length: 0\r\n\r\n";
            return send_all(fd, r.data(), r.size());
        };
        const size_t q = target.find('?');
        const std::string path_part = target.substr(0, q);
        const std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
        // "/<bucket>/<escaped path>"
        const size_t slash = path_part.find('/', 1);
        std::string escaped = slash == std::string::npos ? std::string() : path_part.substr(slash + 1);
        const int32_t bucket = std::atoi(path_part.c_str() + 1);
        const std::string kid = query_value(query, "KID");
        const int64_t token = std::atoll(kid.c_str());
        std::string path;
        const bool signed_ok = (method == "GET" || method == "HEAD") && slash != std::string::npos &&
                               !kid.empty() &&
                               query_value(query, "ssig") == signature(token, bucket, escaped) &&
                               (!live_token_ || live_token_(token));
        if (busy) {
            if (!status("503 Service Unavailable")) return;
            continue;
        }
        if (!faults.basic_auth.empty()) {
            std::string expected(4 * ((faults.basic_auth.size() + 2) / 3) + 1, '\0');
            const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(expected.data()),
                                          reinterpret_cast<const unsigned char *>(faults.basic_auth.data()),
                                          static_cast<int>(faults.basic_auth.size()));
            expected = "Basic " + expected.substr(0, static_cast<size_t>(n));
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
        if (!unescape(escaped, &path) || path.find("..") != std::string::npos) {
            ++not_found;
            if (!status("404 Not Found")) return;
            continue;
        }
        std::ifstream f((bucket_root_ ? bucket_root_(bucket) : root_) + "/" + path, std::ios::binary);
        if (!f) {
            ++not_found;
            if (!status("404 Not Found")) return;
            continue;
        }
        const std::string thumb = query_value(query, "THUMBNAIL");
        if (thumb == "small" || thumb == "median") {
            ++thumbnails;
            const std::string jpeg = thumbnail_jpeg(thumb == "small" ? 100 : 400);
            std::string h = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n";
            if (!faults.no_length) h += "Content-Length: " + std::to_string(jpeg.size()) + "\r\n";
            h += "\r\n";
            if (faults.first_byte_delay_ms > 0) hold(fd, faults.first_byte_delay_ms);
            if (!send_all(fd, h.data(), h.size())) return;
            if (method == "HEAD") continue;
            if (!send_all(fd, jpeg.data(), jpeg.size())) return;
            if (faults.no_length) return (void)::shutdown(fd, SHUT_RDWR);
            continue;
        }
        f.seekg(0, std::ios::end);
        const int64_t size = f.tellg();
        if (ranged) ++range_requests;
        if (from >= size && size > 0) {
            const std::string r = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                  std::to_string(size) + "\r\nContent-Length: 0\r\n\r\n";
            if (!send_all(fd, r.data(), r.size())) return;
            continue;
        }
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
            if (faults.cut_after >= 0 && sent + n > faults.cut_after) n = faults.cut_after - sent;
            if (faults.stall_after >= 0 && sent + n > faults.stall_after) n = faults.stall_after - sent;
            if (n > 0 && !send_all(fd, chunk, static_cast<size_t>(n))) return;
            sent += n;
            if (faults.cut_after >= 0 && sent >= faults.cut_after) return (void)::shutdown(fd, SHUT_RDWR);
            if (faults.stall_after >= 0 && sent >= faults.stall_after) return hold(fd, -1);
        }
        if (faults.no_length) return (void)::shutdown(fd, SHUT_RDWR);
    }
}

}  // namespace qvemu
