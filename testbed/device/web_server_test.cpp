// The emulated device's web server: signed GETs and HEADs, ranges, refusals and the fault switches, over
// loopback sockets.
#include "web_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "thumbnail.h"

namespace {

// The one token the servers' predicates accept. kToken + 1 stands for a token that was never
// issued.
constexpr int64_t kToken = 1425929142878209LL;

// A running server over a temporary folder of its own. The folder member is declared before the
// server because members are built in that order and the server's constructor reads the folder's
// path. Port 0 lets the kernel pick a free port, which web.port() then reports.
struct Site {
    std::filesystem::path root;
    qvemu::WebServer web;
    Site() : root(make_root()), web(root.string(), "127.0.0.1", 0, [](int64_t t) { return t == kToken; }) {
        // A constructor cannot use ASSERT_TRUE, which returns from its function, so a failed start
        // is recorded and the test goes on.
        EXPECT_TRUE(web.start());
    }
    // The server stops first, so that no request is being served from a folder that is vanishing.
    // Some tests have stopped it already, so a second stop() must be harmless.
    ~Site() {
        web.stop();
        std::filesystem::remove_all(root);
    }
    // Static, so that a test that builds its own server can use the same folder; such a test
    // removes it itself. The file holds 20 bytes, and its name has a plus and a space, so URLs
    // must write it as a%2Bb%20c.mp4.
    static std::filesystem::path make_root() {
        // mkdtemp() overwrites the X's in place, so this has to be a writable array, not a pointer
        // to a literal.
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
        // A condition that never holds makes read_until() read to the close and then close the
        // descriptor.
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
        // Each header line in `extra` must bring its own CRLF; the CRLF added last is the blank
        // line that ends the request's headers.
        const std::string req = method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);  // one request: the server's read of a next one ends the connection
        return fd;
    }
    // Reads until `enough` holds for what came or the server closes; closes `fd` only at the close.
    static std::string read_until(int fd, const std::function<bool(const std::string &)> &enough,
                                  std::string out = {}) {
        char buf[4096];
        // The condition is tested before each recv(), so text that already satisfies it costs no
        // read that could block. An error ends the loop just as a close does.
        for (ssize_t n; !enough(out) && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        // When the condition holds, the descriptor stays open and the caller owns it still: it can
        // call again with the text so far as `out`, as the stall test does.
        if (!enough(out)) ::close(fd);
        return out;
    }
};

// The signature is computed over the escaped path, exactly as it stands in the URL, so callers
// must pass the path already escaped. More parameters may follow the result, as the thumbnail
// tests add THUMBNAIL, without a new signature.
std::string signedTarget(int64_t token, const std::string &escaped, int32_t bucket = 5) {
    return "/" + std::to_string(bucket) + "/" + escaped + "?KID=" + std::to_string(token) +
           "&ssig=" + qvemu::WebServer::signature(token, bucket, escaped);
}

TEST(WebServer, SignedRequestsRangesAndRefusals) {
    Site s;
    const std::string file = "movies/a%2Bb%20c.mp4";
    // The status is compared as a prefix, so "416" matches whatever reason follows it, while the
    // body must match in full. In the 20-byte file, the range from 15 gives the last five bytes,
    // and one from 20 starts just past the last byte, 19.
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
        // rfind() with position 0 can match only at the very start, so this is a "starts with"
        // test.
        EXPECT_EQ(out.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u)
            << c.what << ": " << out.substr(0, 40);
        // The body begins after the blank line, four bytes on. Without one the position would be
        // npos and the substring meaningless, hence the ASSERT.
        const size_t body = out.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos) << c.what;
        EXPECT_EQ(out.substr(body + 4), c.body) << c.what;
    }
    // Both Range requests count, the one answered 416 too.
    EXPECT_EQ(s.web.range_requests.load(), 2u);
    // The bad signature, the token not issued and the other bucket's signature. The two 404 cases
    // carry valid signatures and do not count.
    EXPECT_EQ(s.web.forbidden.load(), 3u);
}

// With the buckets apart, a bucket's files come from its own folder and a closed bucket is refused.
TEST(WebServer, BucketFoldersAndAClosedBucket) {
    // No Site here: its constructor starts the server at once, and this test sets the bucket
    // callbacks before the start.
    const std::filesystem::path root = Site::make_root();
    std::filesystem::create_directories(root / "hidden" / "movies");
    std::ofstream(root / "hidden" / "movies" / "h.mp4", std::ios::binary) << std::string("hidden!");
    // Atomic because the server's callback reads it while the test's thread changes it. It is
    // declared before the server, so it outlives the callback that refers to it.
    std::atomic<bool> open{false};
    qvemu::WebServer web(root.string(), "127.0.0.1", 0, [](int64_t t) { return t == kToken; });
    // Bucket 1001 has a folder inside the root, and any other number gets the root itself. The
    // path is captured by copy, so the callback does not depend on the local variable.
    web.set_bucket_root(
        [root](int32_t bucket) { return (bucket == 1001 ? root / "hidden" : root).string(); });
    web.set_bucket_open([&open](int32_t bucket) { return bucket != 1001 || open.load(); });
    ASSERT_TRUE(web.start());
    // A failed connect gives an empty string, which matches none of the expected status lines and
    // so fails the check.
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
    // The target is correctly signed, so the refusal can come only from the closed bucket.
    EXPECT_EQ(get(signedTarget(kToken, "movies/h.mp4", 1001)).rfind("HTTP/1.1 403", 0), 0u);
    // The same target must now be served without a restart: the server has to ask the callback
    // again, not keep its first answer.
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
    // The answer breaks off after 7 of the 20 bytes. get() reads to the close and ignores any
    // announced length, so it returns the short body instead of waiting for the rest.
    s.web.set_faults({.status500 = false, .cut_after = 7, .no_length = false});
    std::string out = s.get("GET", target);
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "0123456");
    // A cut_after of -1 leaves the body whole, so only the error switch is at work here.
    s.web.set_faults({.status500 = true, .cut_after = -1, .no_length = false});
    out = s.get("GET", target);
    EXPECT_EQ(out.rfind("HTTP/1.1 500", 0), 0u);
}

TEST(WebServer, ThumbnailsBusyOnceAndBasicChallenge) {
    Site s;
    const std::string target = signedTarget(kToken, "movies/a%2Bb%20c.mp4");
    // The file holds plain text, not a picture, so each size name must give the stock JPEG that
    // thumbnail_jpeg() makes for its side, 100 or 400.
    for (const auto &[size, side] : {std::pair{"small", 100}, std::pair{"median", 400}}) {
        const std::string out = s.get("GET", target + "&THUMBNAIL=" + size);
        ASSERT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << size;
        const std::string body = out.substr(out.find("\r\n\r\n") + 4);
        EXPECT_EQ(body, qvemu::WebServer::thumbnail_jpeg(side)) << size;
        // FF D8 is the marker that opens every JPEG, checked apart from the comparison above,
        // which would also pass if both sides were equally wrong.
        EXPECT_EQ(body.substr(0, 2), "\xff\xd8") << size;
    }
    EXPECT_EQ(s.web.thumbnails.load(), 2u);
    // The first request uses the switch up and the second is served, with no set_faults() call
    // between them. Fields not named in the braces take their defaults.
    s.web.set_faults({.status503_once = true});
    EXPECT_EQ(s.get("GET", target).rfind("HTTP/1.1 503", 0), 0u);
    EXPECT_EQ(s.get("GET", target).rfind("HTTP/1.1 200", 0), 0u);
    s.web.set_faults({.basic_auth = "dev:secret"});
    // The signature is valid, but with basic_auth set it is not enough by itself: the answer is a
    // 401 that names the scheme to reply with.
    const std::string challenged = s.get("GET", target);
    EXPECT_EQ(challenged.rfind("HTTP/1.1 401", 0), 0u);
    EXPECT_NE(challenged.find("WWW-Authenticate: Basic"), std::string::npos);
    // The credentials come on top of the signed target and do not replace it.
    EXPECT_EQ(s.get("GET", target, "Authorization: Basic ZGV2OnNlY3JldA==\r\n").rfind("HTTP/1.1 200", 0), 0u);
    // The requests ran one after another, so a peak of one is all that can be demanded. The
    // current count must be back at zero, so the early 503 and 401 answers have to lower it too.
    EXPECT_GE(s.web.peak_in_flight.load(), 1);
    EXPECT_EQ(s.web.in_flight.load(), 0);
}

// A picture's thumbnail is the picture, fitted into 100 or 400 pixels: a PNG (its transparency over white)
// and a JPEG, each half red and half blue, come back as JPEGs of the fitted size with those halves.
TEST(WebServer, ThumbnailsAreThePictureScaledDown) {
    Site s;
    qvemu::Picture halves;
    halves.width = 600;
    halves.height = 300;
    // Rows from the top, three bytes a pixel, 540000 bytes in all; columns 0 to 299 are red and
    // 300 to 599 blue.
    for (int y = 0; y < halves.height; ++y)
        for (int x = 0; x < halves.width; ++x)
            for (uint8_t c :
                 x < 300 ? std::array<uint8_t, 3>{220, 20, 30} : std::array<uint8_t, 3>{20, 40, 210})
                halves.rgb.push_back(c);
    std::ofstream(s.root / "movies" / "halves.jpg", std::ios::binary) << qvemu::encode_jpeg(halves, 95);
    // The PNG: the same halves, its lowest quarter fully transparent.
    png_image image{};
    // libpng's simplified interface wants the structure zeroed and its version set before any
    // call.
    image.version = PNG_IMAGE_VERSION;
    image.width = 600;
    image.height = 300;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x) {
            // The offset of the pixel's red byte in the packed RGB rows: pixel (300, 0), the first
            // blue one, starts at 900.
            const size_t i = (static_cast<size_t>(y) * 600 + x) * 3;
            // Rows from 225 down, the last quarter of 300, get alpha 0 but keep their red and
            // blue. A thumbnail that merely dropped the alpha would show those colours where white
            // is expected.
            rgba.insert(rgba.end(), {halves.rgb[i], halves.rgb[i + 1], halves.rgb[i + 2],
                                     static_cast<uint8_t>(y >= 225 ? 0 : 255)});
        }
    // This call returns nonzero on success. The stride of 0 means that the rows are packed without
    // gaps.
    ASSERT_NE(png_image_write_to_file(&image, (s.root / "movies" / "halves.png").c_str(), 0, rgba.data(), 0,
                                      nullptr),
              0);
    // The longer side sets the scale: 600 by 300 shrinks by 6 to 100 by 50, and by 1.5 to 400 by
    // 200.
    struct Case {
        const char *file, *size;
        int width, height;
    } cases[] = {{"halves.png", "small", 100, 50},
                 {"halves.png", "median", 400, 200},
                 {"halves.jpg", "small", 100, 50},
                 {"halves.jpg", "median", 400, 200}};
    for (const Case &c : cases) {
        const std::string out =
            s.get("GET", signedTarget(kToken, std::string("movies/") + c.file) + "&THUMBNAIL=" + c.size);
        ASSERT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << c.file << " " << c.size;
        EXPECT_NE(out.find("Content-Type: image/jpeg"), std::string::npos);
        // decode_picture() takes a path, so the body goes through a file, overwritten by each case
        // and removed with the Site's folder.
        const std::filesystem::path got = s.root / "got.jpg";
        std::ofstream(got, std::ios::binary) << out.substr(out.find("\r\n\r\n") + 4);
        const std::optional<qvemu::Picture> p = qvemu::decode_picture(got.string());
        ASSERT_TRUE(p) << c.file << " " << c.size << ": not a JPEG";
        EXPECT_EQ(p->width, c.width) << c.file << " " << c.size;
        EXPECT_EQ(p->height, c.height) << c.file << " " << c.size;
        // Scaling and JPEG compression shift colours a little, so each channel may be off by up to
        // 24: a wanted 220 accepts 196 to 244.
        auto near = [&](int x, int y, std::array<int, 3> want) {
            const size_t i = (static_cast<size_t>(y) * p->width + x) * 3;
            for (int k = 0; k < 3; ++k)
                if (std::abs(p->rgb[i + k] - want[k]) > 24) return false;
            return true;
        };
        // The samples lie in the middle of each half, away from the blended seam: x is 25 and 75
        // at width 100. Row 12 of 50 is well above the transparent part.
        EXPECT_TRUE(near(c.width / 4, c.height / 4, {220, 20, 30})) << c.file << " " << c.size << ": left";
        EXPECT_TRUE(near(c.width * 3 / 4, c.height / 4, {20, 40, 210}))
            << c.file << " " << c.size << ": right";
        // JPEG has no transparency, so only the PNG turns white at the bottom. Row 48 of 50 lies
        // below row 37.5, where the transparent quarter starts.
        if (std::string(c.file) == "halves.png") {
            EXPECT_TRUE(near(c.width / 4, c.height - 2, {255, 255, 255})) << c.size << ": transparency";
        }
    }
    EXPECT_EQ(s.web.thumbnails.load(), 4u);
}

// The pages of share links: an unknown or cancelled id, an expired link, a public one, and one behind its
// password (asked for, refused when wrong); then the shared file's bytes and a shared folder's entries,
// never anything outside them.
TEST(WebServer, ShareLinkPagesBehindTheirPasswords) {
    Site s;
    // Only the Site's folder is wanted here; the server under test is the one built below.
    s.web.stop();
    const std::string movies = (s.root / "movies").string();
    std::filesystem::create_directories(s.root / "movies" / "inner");
    std::ofstream(s.root / "movies" / "inner" / "deep.txt") << "deep";
    qvemu::WebServer web(s.root.string(), "127.0.0.1", 0);
    // The callback gives each link its password (empty: public), whether it has expired, and its
    // entries, which URLs number from 0. It refers to `movies`, which is declared before the
    // server and so outlives it.
    web.set_shares([&](int64_t id) -> std::optional<qvemu::SharedLink> {
        if (id == 1) return qvemu::SharedLink{"", false, {movies + "/a+b c.mp4"}};
        // The space and the ampersand make the password depend on correct escaping in both
        // directions. Entry 0 is a file and entry 1 a folder.
        if (id == 2) return qvemu::SharedLink{"pw 1002&", false, {movies + "/a+b c.mp4", movies + "/inner"}};
        if (id == 3) return qvemu::SharedLink{"", true, {movies + "/a+b c.mp4"}};
        return std::nullopt;
    });
    // Through a socket listening before the server took it, as a namespace's door is passed down.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks one at bind(). The test never reads it back, so
    // web.port() must report the port of the socket handed over.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_TRUE(web.start_on(fd));
    auto get = [&](const std::string &target) {
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(web.port());
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::connect(c, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) return ::close(c), std::string();
        const std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
        ::send(c, req.data(), req.size(), MSG_NOSIGNAL);
        ::shutdown(c, SHUT_WR);
        return Site::read_until(c, [](const std::string &) { return false; });
    };
    // The request writes the space as a plus, as forms do, while the links in the pages must write
    // it as %20; the server has to read the one and produce the other.
    const std::string pw = "?pw=pw+1002%26";
    // A target is /s/, the link's id, the entry's number and a path inside that entry. The "out of
    // the folder" case climbs from movies/inner to the root and back down to a file that exists,
    // so its 404 shows that the path was held inside the shared folder, not that nothing was
    // there.
    struct Case {
        const char *what;
        std::string target;
        const char *status;
        const char *has;  // in the body
    } cases[] = {
        {"no such link", "/s/9", "404", "does not exist"},
        {"not a number", "/s/x1", "404", "does not exist"},
        {"expired", "/s/3", "410", "expired"},
        {"public: its entries", "/s/1", "200", "<a href=\"/s/1/0\">a+b c.mp4</a> (20 bytes)"},
        {"public: the file", "/s/1/0", "200", "0123456789abcdefghij"},
        {"the password asked", "/s/2", "200", "name=\"pw\""},
        {"the file without it", "/s/2/0", "200", "name=\"pw\""},
        {"a wrong password", "/s/2?pw=pw1002", "403", "Wrong password."},
        {"the right one: the entries", "/s/2" + pw, "200", "<a href=\"/s/2/1/?pw=pw%201002%26\">inner/</a>"},
        {"the file", "/s/2/0" + pw, "200", "0123456789abcdefghij"},
        {"the folder", "/s/2/1/" + pw, "200", "<a href=\"/s/2/1/deep.txt?pw=pw%201002%26\">deep.txt</a>"},
        {"in the folder", "/s/2/1/deep.txt" + pw, "200", "deep"},
        {"past the entries", "/s/2/2" + pw, "404", "no such file"},
        {"out of the folder", "/s/2/1/..%2F..%2Fmovies%2Fa%2Bb%20c.mp4" + pw, "404", "no such file"},
        {"below a file", "/s/2/0/x" + pw, "404", "no such file"},
    };
    for (const Case &c : cases) {
        const std::string out = get(c.target);
        EXPECT_EQ(out.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u)
            << c.what << ": " << out.substr(0, 40);
        // Only the body is searched, so that a header holding the same text cannot satisfy the
        // check.
        EXPECT_NE(out.substr(out.find("\r\n\r\n") + 4).find(c.has), std::string::npos)
            << c.what << ": " << out;
    }
    const std::string file = get("/s/1/0");
    EXPECT_NE(file.find("Content-Disposition: attachment; filename=\"a+b c.mp4\""), std::string::npos);
    // The table looks for the bytes somewhere in the body; here the body must be exactly the file.
    EXPECT_EQ(file.substr(file.find("\r\n\r\n") + 4), "0123456789abcdefghij");
    // Signed paths stay refused without their signature.
    EXPECT_EQ(get("/5/movies/a%2Bb%20c.mp4").rfind("HTTP/1.1 403", 0), 0u);
    web.stop();
}

// A slow first byte holds the whole answer back for the time asked; a stall sends its bytes and then holds
// the connection open, sending nothing more, until the server stops.
TEST(WebServer, SlowFirstByteAndStallSwitches) {
    Site s;
    const std::string target = signedTarget(kToken, "movies/a%2Bb%20c.mp4");
    s.web.set_faults({.first_byte_delay_ms = 300});
    // The clock starts before the connect, so the measured time includes the whole delay. Only the
    // lower bound is checked, as a busy machine may take longer.
    const auto t0 = std::chrono::steady_clock::now();
    std::string out = s.get("GET", target);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "0123456789abcdefghij");

    s.web.set_faults({.stall_after = 5});
    // get() would block here, since it waits for a close that a stalled answer does not bring.
    const int fd = s.send_request("GET", target);
    ASSERT_GE(fd, 0);
    // Empty until the blank line has arrived, so that header bytes are not counted as body.
    auto body = [](const std::string &o) {
        const size_t b = o.find("\r\n\r\n");
        return b == std::string::npos ? std::string() : o.substr(b + 4);
    };
    // The first bytes come; then nothing more until the stop ends the connection.
    std::string out2 = Site::read_until(fd, [&](const std::string &o) { return body(o).size() >= 5; });
    // The stop must come before the next read, which would otherwise wait on the held connection
    // without end.
    s.web.stop();
    // This read goes on from the text already received, so the check covers the whole answer, and
    // it closes the descriptor at the end.
    out2 = Site::read_until(
        fd, [](const std::string &) { return false; }, out2);
    EXPECT_EQ(body(out2), "01234");
}

// The signature of the device's own algorithm, for a known token and path.
TEST(WebServer, SignatureIsTenCharactersOfTheBase64Hex) {
    // Checked here are the length and that path and token each change the result. That the bucket
    // does too is shown by the "other bucket's signature" case above.
    const std::string sig = qvemu::WebServer::signature(kToken, 5, "movies/a.mp4");
    EXPECT_EQ(sig.size(), 10u);
    EXPECT_NE(sig, qvemu::WebServer::signature(kToken, 5, "movies/b.mp4"));
    EXPECT_NE(sig, qvemu::WebServer::signature(kToken + 1, 5, "movies/a.mp4"));
}

}  // namespace
