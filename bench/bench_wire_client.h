// A bare client of the device's wire protocol, for benchmarks: what the download of one small file costs
// with nothing but the exchanges themselves. It shares no code with the client: its own socket, its own
// frames, its own AES block and a text search for the one number it reads. One kept-alive connection
// (opened with 175), then per file the attributes (105) and the data (106), in that order, each reply read
// whole before the next request goes; the data goes to a new file (exclusive create, write, close).
// Switches that give it one of the SDK's own choices, to weigh them apart: QV_BENCH_WIRE_POLL=1 waits in
// poll before each read; QV_BENCH_WIRE_TMPFILE=1 looks up a side name first, then writes an unnamed file and
// links it into its name.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace benchwire {

class Client {
  public:
    Client(const std::array<uint8_t, 32> &key, int64_t token) : token_(token) {
        enc_ = EVP_CIPHER_CTX_new();
        dec_ = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(enc_, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
        EVP_DecryptInit_ex(dec_, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(enc_, 0);
        EVP_CIPHER_CTX_set_padding(dec_, 0);
        buf_.resize(64 * 1024);
        // Experiments: what the client's own choices cost over the bare exchanges.
        pollFirst_ = std::getenv("QV_BENCH_WIRE_POLL") != nullptr;
        tmpFile_ = std::getenv("QV_BENCH_WIRE_TMPFILE") != nullptr;
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
        EVP_CIPHER_CTX_free(enc_);
        EVP_CIPHER_CTX_free(dec_);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connect(const char *addr, uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, addr, &sa.sin_addr);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return false;
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        addr_ = addr;
        return send(R"({ "header": { "cmd": 175, "token": 0, "seq": 0, "error": 0 } })", true) &&
               readReply(nullptr, -1);
    }

    // One file: its size by 105, its bytes by 106 into `localPath` (created new). False on any failure.
    bool download(const std::string &devicePath, const std::string &localPath, uint32_t seq) {
        const std::string path = escaped(devicePath);
        std::string attrs;
        if (!send(envelope(path, R"(", "srcBucketId": 0, "thumbnailType": 0, "attrFlag": 0)", 105, seq),
                  false) ||
            !readReply(&attrs, -1))
            return false;
        const char *size = std::strstr(attrs.c_str(), "\"fileSize\"");
        const char *colon = size ? std::strchr(size + 10, ':') : nullptr;
        if (!colon) return false;
        const long long fileSize = std::strtoll(colon + 1, nullptr, 10);
        const char *range =
            R"(", "srcUserId": 0, "srcBucketId": 0, "offset": 0, "length": 0, "recordsFlags": 1)";
        if (!send(envelope(path, range, 106, seq), false)) return false;
        if (tmpFile_) {
            struct stat st {};
            const std::string folder = localPath.substr(0, localPath.rfind('/'));
            const std::string id = folder + "/.id-" + localPath.substr(localPath.rfind('/') + 1);
            if (::stat(id.c_str(), &st) == 0) return false;
            const int out = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
            if (out < 0) return false;
            bool ok = readReply(nullptr, out) && written_ == fileSize;
            char proc[64];
            std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", out);
            ok = ok && ::linkat(AT_FDCWD, proc, AT_FDCWD, localPath.c_str(), AT_SYMLINK_FOLLOW) == 0;
            return ::close(out) == 0 && ok;
        }
        const int out = ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0) return false;
        const bool ok = readReply(nullptr, out) && written_ == fileSize;
        return ::close(out) == 0 && ok;
    }

  private:
    // A request's text: one data element of the (escaped) path and the members after it, then the header.
    std::string envelope(const std::string &path, const char *members, int cmd, uint32_t seq) const {
        return R"({ "data": [ { "path": ")" + path + members + R"( } ], "header": { "cmd": )" +
               std::to_string(cmd) + R"(, "token": )" + std::to_string(token_) + R"(, "seq": )" +
               std::to_string(static_cast<int32_t>(seq)) + R"(, "error": 0 } })";
    }

    static std::string escaped(const std::string &s) {
        std::string o;
        for (char c : s) {
            if (c == '/' || c == '"' || c == '\\') o += '\\';
            o += c;
        }
        return o;
    }

    // The frame (length, header block) and the enciphered body in one send.
    bool send(const std::string &json, bool keepAlive) {
        std::string body = json;
        body.resize((body.size() + 15) / 16 * 16, '\0');
        int outLen = 0;
        unsigned char block[16];
        EVP_EncryptUpdate(enc_, block, &outLen, reinterpret_cast<const unsigned char *>(body.data()), 16);
        std::memcpy(body.data(), block, 16);
        char head[512];
        const int n =
            std::snprintf(head + 4, sizeof head - 4,
                          "POST / HTTP/1.1\r\nContent-Type: application/json\r\n%sTimeout: 20000\r\n"
                          "Encrypt: aes\r\nContent-Length: %zu\r\nHost: %s\r\nUser-Agent: bench\r\n\r\n",
                          keepAlive ? "Connection: keep-alive\r\n" : "", body.size(), addr_.c_str());
        const uint32_t len = static_cast<uint32_t>(n);
        std::memcpy(head, &len, 4);
        std::string all(head, 4 + n);
        all += body;
        return ::send(fd_, all.data(), all.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(all.size());
    }

    // Bytes into the read buffer until at least `want` are held.
    ssize_t recvSome(char *into, size_t n) {
        if (pollFirst_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20000) != 1) return -1;
        }
        return ::recv(fd_, into, n, 0);
    }

    bool fill(size_t want) {
        if (have_ - at_ >= want) return true;
        if (at_ > 0) {
            std::memmove(buf_.data(), buf_.data() + at_, have_ - at_);
            have_ -= at_;
            at_ = 0;
        }
        if (want > buf_.size()) buf_.resize(want);
        while (have_ < want) {
            const ssize_t got = recvSome(buf_.data() + have_, buf_.size() - have_);
            if (got <= 0) return false;
            have_ += static_cast<size_t>(got);
        }
        return true;
    }

    // A reply: its header frame, then its body, into `text` (deciphered) or the file `out`.
    bool readReply(std::string *text, int out) {
        if (!fill(4)) return false;
        uint32_t len = 0;
        std::memcpy(&len, buf_.data() + at_, 4);
        if (len == 0 || len > 64 * 1024 || !fill(4 + len)) return false;
        const std::string head(buf_.data() + at_ + 4, len);
        at_ += 4 + len;
        const size_t cl = head.find("Content-Length: ");
        if (cl == std::string::npos) return false;
        size_t left = std::strtoull(head.c_str() + cl + 16, nullptr, 10);
        const bool aes = head.find("Encrypt: aes") != std::string::npos;
        written_ = 0;
        if (out >= 0) {
            if (head.find("text/plain") == std::string::npos) return false;
            while (left > 0) {
                if (at_ == have_) {
                    at_ = have_ = 0;
                    const ssize_t got = recvSome(buf_.data(), buf_.size());
                    if (got <= 0) return false;
                    have_ = static_cast<size_t>(got);
                }
                const size_t take = std::min(left, have_ - at_);
                if (::write(out, buf_.data() + at_, take) != static_cast<ssize_t>(take)) return false;
                at_ += take;
                left -= take;
                written_ += static_cast<long long>(take);
            }
            return true;
        }
        if (!fill(left)) return false;
        std::string body(buf_.data() + at_, left);
        at_ += left;
        if (aes && body.size() >= 16) {
            int outLen = 0;
            unsigned char block[16];
            EVP_DecryptUpdate(dec_, block, &outLen, reinterpret_cast<const unsigned char *>(body.data()), 16);
            std::memcpy(body.data(), block, 16);
        }
        if (text) *text = body.c_str();
        return body.find("\"error\"") != std::string::npos;
    }

    int fd_ = -1;
    int64_t token_;
    std::string addr_;
    EVP_CIPHER_CTX *enc_ = nullptr, *dec_ = nullptr;
    std::vector<char> buf_;
    size_t at_ = 0, have_ = 0;
    long long written_ = 0;
    bool pollFirst_ = false, tmpFile_ = false;
};

}  // namespace benchwire
