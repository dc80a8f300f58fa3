// The emulated device's web server: signed GETs and HEADs, ranges, refusals and the fault switches, over
// loopback sockets.
#include "web_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

constexpr int64_t kToken = 1425929142878209LL;

struct Site {
    std::filesystem::path root;
    qvemu::WebServer web;
    Site() : root(make_root()), web(root.string(), "127.0.0.1", 0, [](int64_t t) { return t == kToken; }) {
        EXPECT_TRUE(web.start());
    }
    ~Site() {
        web.stop();
        std::filesystem::remove_all(root);
    }
    static std::filesystem::path make_root() {
        char tmpl[] = "/tmp/qv-web-XXXXXX";
        const std::filesystem::path r = mkdtemp(tmpl);
        std::filesystem::create_directories(r / "movies");
        std::ofstream(r / "movies" / "a+b c.mp4", std::ios::binary) << std::string("0123456789abcdefghij");
        return r;
    }
    // One request on a fresh connection; the whole answer until the server closes or the body ends.
    std::string get(const std::string &method, const std::string &target, const std::string &extra = {}) {
        const int fd = send_request(method, target, extra);
        if (fd < 0) return "connect failed";
        return read_until(fd, [](const std::string &) { return false; });
    }
    // Sends one request on a fresh connection and ends the sending half; -1 when the connect fails.
    int send_request(const std::string &method, const std::string &target, const std::string &extra = {}) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(web.port());
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return ::close(fd), -1;
        const std::string req = method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);  // one request: the server's read of a next one ends the connection
        return fd;
    }
    // Reads until `enough` holds for what came or the server closes; closes `fd` only at the close.
    static std::string read_until(int fd, const std::function<bool(const std::string &)> &enough,
                                  std::string out = {}) {
        char buf[4096];
        for (ssize_t n; !enough(out) && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        if (!enough(out)) ::close(fd);
        return out;
    }
};

std::string signedTarget(int64_t token, const std::string &escaped, int32_t bucket = 5) {
    return "/" + std::to_string(bucket) + "/" + escaped + "?KID=" + std::to_string(token) +
           "&ssig=" + qvemu::WebServer::signature(token, bucket, escaped);
}

TEST(WebServer, SignedRequestsRangesAndRefusals) {
    Site s;
    const std::string file = "movies/a%2Bb%20c.mp4";
    struct Case {
        const char *what;
        std::string method, target, extra;
        const char *status;
        const char *body;
    } cases[] = {
        {"whole file", "GET", signedTarget(kToken, file), "", "200 OK", "0123456789abcdefghij"},
        {"range", "GET", signedTarget(kToken, file), "Range: bytes=15-\r\n", "206 Partial Content", "fghij"},
        {"head", "HEAD", signedTarget(kToken, file), "", "200 OK", ""},
        {"past the end", "GET", signedTarget(kToken, file), "Range: bytes=20-\r\n", "416", ""},
        {"bad signature", "GET", signedTarget(kToken, file) + "x", "", "403 Forbidden", ""},
        {"token not issued", "GET", signedTarget(kToken + 1, file), "", "403 Forbidden", ""},
        {"other bucket's signature", "GET",
         "/6/" + file + "?KID=" + std::to_string(kToken) +
             "&ssig=" + qvemu::WebServer::signature(kToken, 5, file),
         "", "403 Forbidden", ""},
        {"missing file", "GET", signedTarget(kToken, "movies/none.mp4"), "", "404 Not Found", ""},
        {"outside the root", "GET", signedTarget(kToken, "movies/..%2F..%2Fetc%2Fpasswd"), "",
         "404 Not Found", ""},
    };
    for (const auto &c : cases) {
        const std::string out = s.get(c.method, c.target, c.extra);
        EXPECT_EQ(out.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u)
            << c.what << ": " << out.substr(0, 40);
        const size_t body = out.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos) << c.what;
        EXPECT_EQ(out.substr(body + 4), c.body) << c.what;
    }
    EXPECT_EQ(s.web.range_requests.load(), 2u);
    EXPECT_EQ(s.web.forbidden.load(), 3u);
}

// With the buckets apart, a bucket's files come from its own folder and a closed bucket is refused.
TEST(WebServer, BucketFoldersAndAClosedBucket) {
    const std::filesystem::path root = Site::make_root();
    std::filesystem::create_directories(root / "hidden" / "movies");
    std::ofstream(root / "hidden" / "movies" / "h.mp4", std::ios::binary) << std::string("hidden!");
    std::atomic<bool> open{false};
    qvemu::WebServer web(root.string(), "127.0.0.1", 0, [](int64_t t) { return t == kToken; });
    web.set_bucket_root(
        [root](int32_t bucket) { return (bucket == 1001 ? root / "hidden" : root).string(); });
    web.set_bucket_open([&open](int32_t bucket) { return bucket != 1001 || open.load(); });
    ASSERT_TRUE(web.start());
    auto get = [&](const std::string &target) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(web.port());
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
            return ::close(fd), std::string();
        const std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        return Site::read_until(fd, [](const std::string &) { return false; });
    };
    EXPECT_EQ(get(signedTarget(kToken, "movies/h.mp4", 1001)).rfind("HTTP/1.1 403", 0), 0u);
    open = true;
    const std::string served = get(signedTarget(kToken, "movies/h.mp4", 1001));
    EXPECT_EQ(served.rfind("HTTP/1.1 200", 0), 0u) << served.substr(0, 40);
    EXPECT_NE(served.find("hidden!"), std::string::npos);
    // Another bucket reads the root: the hidden file is not there.
    EXPECT_EQ(get(signedTarget(kToken, "movies/h.mp4", 5)).rfind("HTTP/1.1 404", 0), 0u);
    web.stop();
    std::filesystem::remove_all(root);
}

TEST(WebServer, CutAndServerErrorSwitches) {
    Site s;
    const std::string target = signedTarget(kToken, "movies/a%2Bb%20c.mp4");
    s.web.set_faults({.status500 = false, .cut_after = 7, .no_length = false});
    std::string out = s.get("GET", target);
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "0123456");
    s.web.set_faults({.status500 = true, .cut_after = -1, .no_length = false});
    out = s.get("GET", target);
    EXPECT_EQ(out.rfind("HTTP/1.1 500", 0), 0u);
}

TEST(WebServer, ThumbnailsBusyOnceAndBasicChallenge) {
    Site s;
    const std::string target = signedTarget(kToken, "movies/a%2Bb%20c.mp4");
    for (const auto &[size, side] : {std::pair{"small", 100}, std::pair{"median", 400}}) {
        const std::string out = s.get("GET", target + "&THUMBNAIL=" + size);
        ASSERT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << size;
        const std::string body = out.substr(out.find("\r\n\r\n") + 4);
        EXPECT_EQ(body, qvemu::WebServer::thumbnail_jpeg(side)) << size;
        EXPECT_EQ(body.substr(0, 2), "\xff\xd8") << size;
    }
    EXPECT_EQ(s.web.thumbnails.load(), 2u);
    s.web.set_faults({.status503_once = true});
    EXPECT_EQ(s.get("GET", target).rfind("HTTP/1.1 503", 0), 0u);
    EXPECT_EQ(s.get("GET", target).rfind("HTTP/1.1 200", 0), 0u);
    s.web.set_faults({.basic_auth = "dev:secret"});
    const std::string challenged = s.get("GET", target);
    EXPECT_EQ(challenged.rfind("HTTP/1.1 401", 0), 0u);
    EXPECT_NE(challenged.find("WWW-Authenticate: Basic"), std::string::npos);
    EXPECT_EQ(s.get("GET", target, "Authorization: Basic ZGV2OnNlY3JldA==\r\n").rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_GE(s.web.peak_in_flight.load(), 1);
    EXPECT_EQ(s.web.in_flight.load(), 0);
}

// A slow first byte holds the whole answer back for the time asked; a stall sends its bytes and then holds
// the connection open, sending nothing more, until the server stops.
TEST(WebServer, SlowFirstByteAndStallSwitches) {
    Site s;
    const std::string target = signedTarget(kToken, "movies/a%2Bb%20c.mp4");
    s.web.set_faults({.first_byte_delay_ms = 300});
    const auto t0 = std::chrono::steady_clock::now();
    std::string out = s.get("GET", target);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "0123456789abcdefghij");

    s.web.set_faults({.stall_after = 5});
    const int fd = s.send_request("GET", target);
    ASSERT_GE(fd, 0);
    auto body = [](const std::string &o) {
        const size_t b = o.find("\r\n\r\n");
        return b == std::string::npos ? std::string() : o.substr(b + 4);
    };
    // The first bytes come; then nothing more until the stop ends the connection.
    std::string out2 = Site::read_until(fd, [&](const std::string &o) { return body(o).size() >= 5; });
    s.web.stop();
    out2 = Site::read_until(
        fd, [](const std::string &) { return false; }, out2);
    EXPECT_EQ(body(out2), "01234");
}

// The signature of the device's own algorithm, for a known token and path.
TEST(WebServer, SignatureIsTenCharactersOfTheBase64Hex) {
    const std::string sig = qvemu::WebServer::signature(kToken, 5, "movies/a.mp4");
    EXPECT_EQ(sig.size(), 10u);
    EXPECT_NE(sig, qvemu::WebServer::signature(kToken, 5, "movies/b.mp4"));
    EXPECT_NE(sig, qvemu::WebServer::signature(kToken + 1, 5, "movies/a.mp4"));
}

}  // namespace
