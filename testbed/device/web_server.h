// The device's web server, as the media players stream from it: GET and HEAD of
// "/<bucket>/<escaped path>?KID=<token>&ssig=<signature>" where the signature is the device's own
// (HMAC-SHA1 keyed by the token text over "GET\n/<bucket>/<escaped path>", as 40 hex digits in Base64,
// characters 5 to 14). A wrong signature, or a token the device did not issue, gets 403; a missing file 404;
// a Range gets 206. "&THUMBNAIL=small" or "&THUMBNAIL=median" after the signature answers a JPEG of the
// picture fitted into 100 or 400 pixels instead of the file (a PNG or JPEG; anything else, which the
// emulator does not decode, gets a generated gradient). Share links ("/s/<id>", when shares are set) get
// the page a browser sees: the password asked (a form; "?pw=" carries it), then the shared entries, each a
// link to its bytes ("/s/<id>/<n>[/<path inside a shared folder>]"). Switches for tests: a 500, a cut after N
// bytes, no Content-Length, a slow first byte, a stall after N bytes; counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qvemu {

struct WebFaults {
    bool status500 = false;
    int64_t cut_after = -1;       // >= 0: close after this many body bytes
    bool no_length = false;       // no Content-Length; the end of the body is the end of the connection
    int first_byte_delay_ms = 0;  // > 0: each answer waits this long before its first byte
    int64_t stall_after = -1;  // >= 0: after this many body bytes, nothing more (the connection stays open)
    bool status503_once = false;  // the next request gets a 503, the ones after it their answer
    std::string basic_auth = {};  // "user:password": a request without that Basic credential gets 401
};

// One share link as its page needs it.
struct SharedLink {
    std::string password;  // empty: a public link
    bool expired = false;
    std::vector<std::string> files;  // the shared entries' paths on disk, in order
};

class WebServer {
  public:
    // Files are read under `root` (the device path "/a/b" is root + "/a/b"). `live_token` says whether the
    // device issued a token; none: every token whose signature holds is taken.
    WebServer(std::string root, std::string addr, uint16_t port,
              std::function<bool(int64_t)> live_token = {});
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    bool start();
    // Serves on a socket already listening (e.g. one made in another network namespace and passed down);
    // the server owns it from then on.
    bool start_on(int listen_fd);
    void stop();
    uint16_t port() const { return port_; }
    void set_faults(const WebFaults &f);
    // Opt-in, set before start(): where a bucket's files are read (default: the root for every bucket),
    // and whether a bucket is served at all (default: every one; refused ones answer 403).
    void set_bucket_root(std::function<std::string(int32_t bucket)> root) { bucket_root_ = std::move(root); }
    void set_bucket_open(std::function<bool(int32_t bucket)> open) { bucket_open_ = std::move(open); }
    // Opt-in, set before start(): the share link of an id, none when there is no such link.
    void set_shares(std::function<std::optional<SharedLink>(int64_t id)> find) { shares_ = std::move(find); }

    // The signature the device expects for a bucket and an escaped path.
    static std::string signature(int64_t token, int32_t bucket, const std::string &escaped_path);

    std::atomic<uint64_t> requests{0}, range_requests{0}, forbidden{0}, not_found{0}, thumbnails{0},
        share_pages{0};
    std::atomic<int> in_flight{0}, peak_in_flight{0};  // requests being answered at once

    // A JPEG of a gradient, `side` pixels on its longer side (3:4), for the thumbnail answers.
    static std::string thumbnail_jpeg(int side);

  private:
    void accept_loop();
    void serve(int fd);
    // Answers a share path; false when the connection is gone.
    bool serve_share(int fd, const std::string &method, const std::string &path, const std::string &query);
    std::string root_, addr_;
    uint16_t port_;
    std::function<bool(int64_t)> live_token_;
    std::function<std::string(int32_t)> bucket_root_;
    std::function<bool(int32_t)> bucket_open_;
    std::function<std::optional<SharedLink>(int64_t)> shares_;
    int listen_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mu_;
    WebFaults faults_;
    bool served503_ = false;
    std::vector<std::thread> workers_;
    std::vector<int> client_fds_;
};

}  // namespace qvemu
