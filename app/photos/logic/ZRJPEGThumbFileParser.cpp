/*
 * Fetches the small picture embedded in a JPEG over a TCP socket. JPEGThumbFileWithOriginFileModel
 * sends the request, lets readHead use up the answer's head, then gives the same source to
 * thumbnailFromBody, which passes Exif data on to pasterAPP1. The source cannot go back, so
 * m_bodyRead has to match the position in the body: readExact keeps it and skipTo relies on it.
 * Rotation and scale are side results, set as their tags pass, even when no thumbnail comes out.
 */
#include "photos/logic/ZRJPEGThumbFileParser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

class SocketSource final : public ZRByteSource {
  public:
    explicit SocketSource(int fd) : m_fd(fd) {}
    ~SocketSource() override { ::close(m_fd); }  // closed once, on every way out
    int64_t read(char *buf, int64_t n) override {
        for (;;) {
            const ssize_t r = ::recv(m_fd, buf, static_cast<size_t>(n), 0);
            // A signal that interrupts the wait is not the end of the data, so the read is tried
            // again. A time-out comes back as -1 and ends the walk.
            if (r < 0 && errno == EINTR) continue;
            return r;
        }
    }
    int fd() const { return m_fd; }

  private:
    int m_fd;
};

// Reads until `n` bytes came, the peer closed or a read failed; the count read (an error counts nothing).
int64_t safeRead(ZRByteSource &s, char *buf, int64_t n) {
    int64_t got = 0;
    while (got < n) {
        const int64_t r = s.read(buf + got, n - got);
        if (r <= 0) break;
        got += r;
    }
    return got;
}

uint16_t be16(const char *p) {
    // The casts come first because char may be signed: 0xE0 would turn negative and spoil the high
    // bits. The bytes 0x00 0x10 give 16.
    return static_cast<uint16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}

}  // namespace

int32_t ZRJPEGThumbFileParser::rotationForOrientation(int orientation) {
    switch (orientation) {
        case 1:
            return 0;
        case 3:
            return 180;
        case 6:
            return -90;
        case 8:
            return 90;
        default:
            return orientation;
    }
}

std::optional<ZRHttpHead> ZRJPEGThumbFileParser::readHead(ZRByteSource &source) {
    QByteArray head;
    char c;
    while (!head.endsWith("\r\n\r\n")) {
        if (head.size() >= kMaxHead) return std::nullopt;
        // One byte at a time, because anything taken beyond the blank line would be missing when
        // thumbnailFromBody starts on the same source.
        if (source.read(&c, 1) != 1) return std::nullopt;
        head += c;
    }
    const QList<QByteArray> lines = head.split('\n');
    ZRHttpHead out;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() < 2 || !first[0].startsWith("HTTP/")) return std::nullopt;
    bool ok = false;
    out.status = first[1].toInt(&ok);
    if (!ok) return std::nullopt;
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            const qint64 v = value.toLongLong(&ok);
            if (ok && v >= 0) out.contentLength = v;
        } else if (name == "content-range") {
            // "bytes 0-51200/2000000" gives 2000000. An unknown total, written "*", does not parse
            // and leaves rangeTotal unset.
            const qint64 v = value.mid(value.lastIndexOf('/') + 1).toLongLong(&ok);
            if (ok && v >= 0) out.rangeTotal = v;
        }
    }
    return out;
}

bool ZRJPEGThumbFileParser::readExact(ZRByteSource &source, char *buf, int64_t n) {
    if (n < 0 || m_bodyRead + n > kRangeBytes) return false;  // beyond the range asked for
    const int64_t got = safeRead(source, buf, n);
    // Counted even when the read fell short, so that m_bodyRead stays the true position.
    m_bodyRead += got;
    return got == n;
}

bool ZRJPEGThumbFileParser::skipTo(ZRByteSource &source, int64_t tiffOffset) {
    // TIFF offsets count from the TIFF header, not from the file's start. With Exif as the first
    // segment m_tiffStart is 12, so offset 8 means body position 20, just behind the 8 header
    // bytes.
    const int64_t target = m_tiffStart + tiffOffset;
    if (target < m_bodyRead) return false;  // behind us: the stream only goes forward
    char buf[4096];
    while (m_bodyRead < target) {
        if (!readExact(source, buf, std::min<int64_t>(sizeof buf, target - m_bodyRead))) return false;
    }
    return true;
}

std::optional<QByteArray> ZRJPEGThumbFileParser::thumbnailFromBody(ZRByteSource &source) {
    m_bodyRead = 0;
    char b[2];
    if (!readExact(source, b, 2) || static_cast<uint8_t>(b[0]) != 0xFF || static_cast<uint8_t>(b[1]) != 0xD8)
        return std::nullopt;
    if (!readExact(source, b, 2) || static_cast<uint8_t>(b[0]) != 0xFF) return std::nullopt;
    if (static_cast<uint8_t>(b[1]) == 0xE0) {
        if (!readExact(source, b, 2)) return std::nullopt;
        const int64_t length = be16(b);
        // The length includes its own two bytes. 16 leaves a payload of 14, just enough for the
        // fixed fields up to the width and height at indexes 12 and 13; pixels start at 14.
        if (length < 16) return std::nullopt;
        std::vector<char> payload(static_cast<size_t>(length - 2));
        if (!readExact(source, payload.data(), length - 2)) return std::nullopt;
        if (std::memcmp(payload.data(), "JFIF", 4) != 0 && std::memcmp(payload.data(), "jfif", 4) != 0)
            return std::nullopt;
        const int w = static_cast<uint8_t>(payload[12]), h = static_cast<uint8_t>(payload[13]);
        if (w != 0 && h != 0) {
            // Raw RGB pixels: made into a picture, or nothing when the segment holds too few.
            if (length - 16 < static_cast<int64_t>(w) * h * 3) return std::nullopt;
            // The rows are packed, so the stride is given: a width of 10 takes 30 bytes, where
            // QImage would otherwise assume 32. The image borrows the payload, which must outlive
            // it.
            QImage img(reinterpret_cast<const uchar *>(payload.data() + 14), w, h, w * 3,
                       QImage::Format_RGB888);
            QByteArray png;
            QBuffer buf(&png);
            buf.open(QIODevice::WriteOnly);
            img.copy().save(&buf, "PNG");
            return png;
        }
        if (!readExact(source, b, 2) || static_cast<uint8_t>(b[0]) != 0xFF ||
            static_cast<uint8_t>(b[1]) != 0xE1)
            return std::nullopt;
        return pasterAPP1(source);
    }
    if (static_cast<uint8_t>(b[1]) == 0xE1) return pasterAPP1(source);
    return std::nullopt;
}

std::optional<QByteArray> ZRJPEGThumbFileParser::pasterAPP1(ZRByteSource &source) {
    char h[8];
    if (!readExact(source, h, 8) || std::memcmp(h + 2, "Exif", 4) != 0) return std::nullopt;
    // Taken after the segment length, "Exif" and two more bytes, and before the TIFF header is
    // read: skipTo measures from here.
    m_tiffStart = m_bodyRead;
    char t[8];
    if (!readExact(source, t, 8)) return std::nullopt;
    // "MM" means big-endian; any other pair is read as little-endian.
    const bool big = t[0] == 'M' && t[1] == 'M';
    auto u16 = [big](const char *p) -> uint32_t {
        const auto *u = reinterpret_cast<const uint8_t *>(p);
        return big ? (u[0] << 8 | u[1]) : (u[1] << 8 | u[0]);
    };
    auto u32 = [big](const char *p) -> uint32_t {
        const auto *u = reinterpret_cast<const uint8_t *>(p);
        return big ? (uint32_t(u[0]) << 24 | u[1] << 16 | u[2] << 8 | u[3])
                   : (uint32_t(u[3]) << 24 | u[2] << 16 | u[1] << 8 | u[0]);
    };
    const uint32_t ifd0 = u32(t + 4);
    if (ifd0 < 8 || !skipTo(source, ifd0)) return std::nullopt;
    char e[12];
    if (!readExact(source, e, 2)) return std::nullopt;
    uint32_t exifOffset = 0;
    // The count is taken before the loop reuses e for the entries. There is no early exit, since
    // the offset of the next directory stands behind the last entry.
    for (uint32_t i = 0, n = u16(e); i < n; ++i) {
        if (!readExact(source, e, 12)) return std::nullopt;
        const uint32_t tag = u16(e);
        if (tag == 0x8769) exifOffset = u32(e + 8) & 0xFFFF;
        if (tag == 0x0112) m_rotation = rotationForOrientation(static_cast<int>(u16(e + 8)));
    }
    if (!readExact(source, e, 4)) return std::nullopt;
    const uint32_t ifd1 = u32(e);
    if (ifd1 == 0) return std::nullopt;
    if (exifOffset != 0) {
        // The stream only goes forward, so the Exif directory has to lie before the second
        // directory, and that one before the thumbnail. Another order, or a cut here, gives no
        // thumbnail.
        if (!skipTo(source, exifOffset) || !readExact(source, e, 2)) return std::nullopt;
        uint32_t width = 0, height = 0;
        for (uint32_t i = 0, n = u16(e); i < n; ++i) {
            if (!readExact(source, e, 12)) return std::nullopt;
            const uint32_t tag = u16(e);
            // Type 4 is a 32-bit value; others are read as 16 bits from the front of the field. A
            // big-endian short 4000 is 0F A0 00 00, which u32 would read as 262144000.
            const uint32_t value = u16(e + 2) == 4 ? u32(e + 8) : u16(e + 8);
            if (tag == 0xA002) width = value;
            if (tag == 0xA003) height = value;
        }
        // 4000 by 3000 gives 0.75, and so does 3000 by 4000. Testing for zero keeps the division
        // defined.
        if (width != 0 && height != 0)
            m_scale =
                static_cast<float>(static_cast<double>(std::min(width, height)) / std::max(width, height));
    }
    if (!skipTo(source, ifd1) || !readExact(source, e, 2)) return std::nullopt;
    const uint32_t count = u16(e);
    if (count == 0) return std::nullopt;
    uint32_t offset = 0, length = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!readExact(source, e, 12)) return std::nullopt;
        if (u16(e) == 0x0201) offset = u32(e + 8);
        if (u16(e) == 0x0202) length = u32(e + 8);
    }
    // The length is checked before the buffer is allocated, as it comes from the file and could
    // claim up to 4 GiB.
    if (offset == 0 || length == 0 || length > kMaxThumb || !skipTo(source, offset)) return std::nullopt;
    QByteArray thumb(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (!readExact(source, thumb.data(), length)) return std::nullopt;
    if (static_cast<uint8_t>(thumb[0]) != 0xFF || static_cast<uint8_t>(thumb[1]) != 0xD8) return std::nullopt;
    return thumb;
}

std::optional<QByteArray> ZRJPEGThumbFileParser::JPEGThumbFileWithOriginFileModel(const ZRFileModel &model) {
    if (model.ipAddress.isEmpty() || model.portValue <= 0 || model.portValue > 65535) return std::nullopt;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(model.portValue));
    // Takes a dotted IPv4 address only; a host name is refused, as no lookup is made.
    if (::inet_pton(AF_INET, model.ipAddress.toLatin1().constData(), &sa.sin_addr) != 1) return std::nullopt;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // Owns the descriptor from here on, so the returns below need no close.
    SocketSource source(fd);
    timeval tv{10, 0};  // a peer that stops answering ends the fetch
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return std::nullopt;
    // The target is the address's own path and query, not whatever follows the port's digits.
    const QUrl url(model.path);
    QByteArray target = url.isValid() && !url.path().isEmpty()
                            ? url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                            : model.path.toUtf8();
    // A space would end the target early and a line break would start a new header line.
    if (target.isEmpty() || target.contains('\r') || target.contains('\n') || target.contains(' '))
        return std::nullopt;
    // HTTP/1.0 keeps the body from coming in chunked coding, whose size lines the walk would take
    // for picture data. The range's end is inclusive, hence 0-51200 for 51201 bytes.
    const QByteArray request = "GET " + target + " HTTP/1.0\r\nConnection:close\r\nRange:bytes=0-" +
                               QByteArray::number(kRangeBytes - 1) + "\r\n\r\n";
    // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE, which would end
    // the process. A partial send counts as a failure.
    if (::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) != request.size())
        return std::nullopt;
    const std::optional<ZRHttpHead> head = readHead(source);
    // Both 200 and 206 pass, and a missing length is no error.
    if (!head || head->status >= 400 || (head->contentLength && *head->contentLength == 0))
        return std::nullopt;
    return thumbnailFromBody(source);
}
