// The client's signed stream address against the emulated device's web server: the address the SDK signs
// is served (whole, and from a range), and the same address with another token is refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "command/file_uri.h"
#include "web_server.h"

namespace {

// Signs a file's address with qvFGetUriByToken and fetches it over a plain socket from an emulated
// web server that accepts a single token. fetch sends one request, closes its sending side and
// reads until the server closes, so it returns headers and body in one string, or an empty string
// when the connection fails. The test then looks at the status line and at what follows the blank
// line.
std::string fetch(uint16_t port, const std::string &target, const std::string &extra = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return {};
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

TEST(StreamUri, TheDeviceServesWhatTheClientSigns) {
    char tmpl[] = "/tmp/qv-uri-XXXXXX";
    const std::filesystem::path root = mkdtemp(tmpl);
    std::filesystem::create_directories(root / "Videos" / "trip");
    // The plus, space, ampersand and equals sign in the name have to survive signing and the
    // server's decoding.
    std::ofstream(root / "Videos" / "trip" / "a+b c&d=e.mp4", std::ios::binary) << "0123456789";
    const int64_t token = 1425929142878209LL;
    qvemu::WebServer web(root.string(), "127.0.0.1", 0, [&](int64_t t) { return t == token; });
    ASSERT_TRUE(web.start());
    // The path is tried with and without its leading slash, and both must reach the same file.
    for (const char *path : {"/Videos/trip/a+b c&d=e.mp4", "Videos/trip/a+b c&d=e.mp4"}) {
        char *uri = qvFGetUriByToken(path, 5, token);
        ASSERT_NE(uri, nullptr);
        const std::string target = uri;
        std::free(uri);
        std::string out = fetch(web.port(), target);
        EXPECT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << out.substr(0, 40);
        EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "0123456789");
        // Offset 6 of the ten bytes leaves "6789", answered as 206 and not 200.
        out = fetch(web.port(), target, "Range: bytes=6-\r\n");
        EXPECT_EQ(out.rfind("HTTP/1.1 206", 0), 0u);
        EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "6789");
    }
    // This address is properly signed for token + 1, so the 403 comes from the server's token
    // check.
    char *other = qvFGetUriByToken("/Videos/trip/a+b c&d=e.mp4", 5, token + 1);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(fetch(web.port(), other).rfind("HTTP/1.1 403", 0), 0u);
    std::free(other);
    web.stop();
    std::filesystem::remove_all(root);
}

}  // namespace
