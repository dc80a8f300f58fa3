// The embedded-thumbnail walk over crafted files, and the whole fetch against a one-shot loopback server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>
#include <cstring>
#include <thread>

#include "photos/logic/ZRJPEGThumbFileParser.h"

namespace {

// An in-memory source that counts in `at` what was taken, so the tests can check that the parser
// stops in time.
struct Bytes final : ZRByteSource {
    QByteArray data;
    qsizetype at = 0;
    int chunk = 7;  // small reads, as a socket gives them
    int64_t read(char *buf, int64_t n) override {
        // A read gives at most `chunk` bytes, and 0 at the end, so getting 12 bytes takes two
        // reads, 7 and then 5.
        const qsizetype k = std::min<qsizetype>({data.size() - at, static_cast<qsizetype>(n), chunk});
        std::memcpy(buf, data.constData() + at, static_cast<size_t>(k));
        at += k;
        return k;
    }
};

const QByteArray kThumb =
    QByteArray::fromHex("ffd8ffe000104a46494600") + QByteArray(40, 'x') + QByteArray::fromHex("ffd9");

struct ExifSpec {
    bool big = false;
    int orientation = 6;
    uint32_t width = 4000, height = 3000;
    QByteArray thumb = kThumb;
    int64_t thumbGap = 0;    // bytes between IFD1 and the thumbnail
    bool backwards = false;  // IFD1 pointing behind IFD0
    uint32_t lengthOverride = 0;
};

// FF D8, an APP1 with the Exif structures laid out forward: IFD0, the Exif IFD, IFD1, the thumbnail.
QByteArray exifFile(const ExifSpec &s) {
    // Offsets in these structures count from the first byte of `tiff`, so the "Exif" prefix is put
    // in front only at the end.
    QByteArray tiff;
    auto p16 = [&](uint32_t v) {
        if (s.big)
            tiff += char(v >> 8), tiff += char(v);
        else
            tiff += char(v), tiff += char(v >> 8);
    };
    auto p32 = [&](uint32_t v) {
        if (s.big) {
            p16(v >> 16);
            p16(v & 0xffff);
        } else {
            p16(v & 0xffff);
            p16(v >> 16);
        }
    };
    tiff += s.big ? "MM" : "II";
    p16(42);
    p32(8);
    // These sums must match the order of the writes below: the Exif IFD at 8 + 2 + 24 + 4 = 38,
    // IFD1 at 38 + 2 + 24 = 64, the thumbnail at 64 + 2 + 24 + 4 = 94 plus the gap. The Exif IFD
    // is written without a closing four-byte offset, hence no + 4 for it.
    const uint32_t ifd0 = 8, exif = ifd0 + 2 + 2 * 12 + 4, ifd1 = exif + 2 + 2 * 12,
                   thumbAt = ifd1 + 2 + 2 * 12 + 4 + s.thumbGap;
    p16(2);
    // An entry is 12 bytes: tag, type, count, value. A 16-bit value (type 3) takes the first half
    // of the value field in either byte order, so two bytes of padding follow it.
    p16(0x0112), p16(3), p32(1), p16(s.orientation), p16(0);
    p16(0x8769), p16(4), p32(1), p32(exif);
    p32(s.backwards ? 4 : ifd1);
    p16(2);
    p16(0xA002), p16(4), p32(1), p32(s.width);
    p16(0xA003), p16(3), p32(1), p16(s.height), p16(0);
    p16(2);
    p16(0x0201), p16(4), p32(1), p32(thumbAt);
    p16(0x0202), p16(4), p32(1),
        p32(s.lengthOverride ? s.lengthOverride : static_cast<uint32_t>(s.thumb.size()));
    p32(0);
    tiff += QByteArray(s.thumbGap, '\0');
    tiff += s.thumb;
    QByteArray seg = QByteArray("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes but not the marker. With a gap of 52000 it is
    // 52155, still within 16 bits.
    const int len = seg.size() + 2;
    QByteArray out = QByteArray::fromHex("ffd8ffe1");
    out += char((len >> 8) & 0xff);
    out += char(len & 0xff);
    return out + seg;
}

QByteArray jfif(int w, int h, const QByteArray &pixels, const QByteArray &after) {
    QByteArray payload = QByteArray("JFIF\0", 5) + QByteArray::fromHex("0101000001000100");
    // The 13 bytes so far grow to 14, the last two being the thumbnail's width and height, one
    // byte each.
    payload.resize(14);
    payload[12] = char(w);
    payload[13] = char(h);
    payload += pixels;
    const int len = payload.size() + 2;
    QByteArray out = QByteArray::fromHex("ffd8ffe0");
    out += char(len >> 8);
    out += char(len & 0xff);
    return out + payload + after;
}

// Rotation and scale are expected even where no thumbnail is found, since the walk may have read
// them before it gave up.
struct WalkCase {
    const char *name;
    QByteArray body;
    bool found;
    int32_t rotation;
    float scale;
};

TEST(JPEGThumb, WalksCraftedFiles) {
    ExifSpec mm;
    mm.big = true;
    ExifSpec portrait;
    portrait.width = 3000;
    portrait.height = 4000;
    portrait.orientation = 2;
    ExifSpec notJpeg;
    notJpeg.thumb = QByteArray("ABCDEFGH");
    ExifSpec far;
    far.thumbGap = 52000;
    ExifSpec back;
    back.backwards = true;
    ExifSpec huge;
    huge.lengthOverride = 0x7fffffff;
    const QByteArray exifAfterJfif = exifFile({}).mid(2);  // its APP1, after a JFIF without a thumbnail
    // Orientation 6 gives -90, and the scale is the shorter side over the longer, 3000 / 4000 =
    // 0.75 either way up. In cut_early, 12 of the 60 bytes come before the TIFF data; the 48 left
    // hold IFD0 with the orientation but end inside the Exif IFD's first entry, so the rotation is
    // known and the scale stays 0.
    const WalkCase cases[] = {
        {"little_endian", exifFile({}), true, -90, 0.75f},
        {"big_endian", exifFile(mm), true, -90, 0.75f},
        {"portrait_orientation_2", exifFile(portrait), true, 2, 0.75f},
        {"thumbnail_not_a_jpeg", exifFile(notJpeg), false, -90, 0.75f},
        {"thumbnail_past_the_range", exifFile(far), false, -90, 0.75f},
        {"backward_offset", exifFile(back), false, -90, 0.75f},
        {"length_0x7fffffff", exifFile(huge), false, -90, 0.75f},
        {"jfif_then_exif", jfif(0, 0, {}, exifAfterJfif), true, -90, 0.75f},
        {"jfif_then_other", jfif(0, 0, {}, QByteArray::fromHex("ffdb0004")), false, 0, 0},
        {"not_a_jpeg", QByteArray("hello world"), false, 0, 0},
        {"cut_early", exifFile({}).left(60), false, -90, 0},
    };
    for (const auto &c : cases) {
        Bytes b;
        b.data = c.body;
        ZRJPEGThumbFileParser parser;
        const auto thumb = parser.thumbnailFromBody(b);
        EXPECT_EQ(thumb.has_value(), c.found) << c.name;
        if (thumb && c.found) {
            EXPECT_EQ(*thumb, kThumb) << c.name;
        }
        EXPECT_EQ(parser.originImgRotation(), c.rotation) << c.name;
        EXPECT_FLOAT_EQ(parser.originImgScaleValue(), c.scale) << c.name;
        EXPECT_LE(b.at, ZRJPEGThumbFileParser::kRangeBytes) << c.name;
    }
}

TEST(JPEGThumb, AJfifThumbnailsRawPixelsBecomeAPicture) {
    const QByteArray pixels = QByteArray::fromHex("ff0000 00ff00 0000ff ffffff");
    Bytes b;
    b.data = jfif(2, 2, pixels, {});
    ZRJPEGThumbFileParser parser;
    const auto thumb = parser.thumbnailFromBody(b);
    ASSERT_TRUE(thumb);
    const QImage img = QImage::fromData(*thumb);
    EXPECT_EQ(img.size(), QSize(2, 2));
    // Pixel (1, 0) is the second triple, 00ff00, which checks that the bytes are taken as red,
    // green, blue along the row.
    EXPECT_EQ(img.pixelColor(1, 0), QColor(0, 255, 0));
    // A 4 by 4 thumbnail needs 4 * 4 * 3 = 48 bytes and only 12 are there, so nothing is returned.
    Bytes shortPixels;
    shortPixels.data = jfif(4, 4, pixels, {});
    EXPECT_FALSE(ZRJPEGThumbFileParser().thumbnailFromBody(shortPixels));
}

// A length of 0 is still a valid head, unlike one that is too long, has no status line or stops
// before the blank line. The length 51201 is that of the range 0-51200, both ends included.
TEST(JPEGThumb, HeadsAreBoundedAndReadInAnyLetterCase) {
    const struct {
        QByteArray head;
        bool ok;
        std::optional<int64_t> length;
    } cases[] = {
        {"HTTP/1.1 206 Partial\r\ncontent-length: 51201\r\nCONTENT-RANGE: bytes 0-51200/90000\r\n\r\n", true,
         51201},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", true, 0},
        {"HTTP/1.0 200 OK\r\nX: " + QByteArray(9000, 'a') + "\r\n\r\n", false, std::nullopt},
        {"garbage\r\n\r\n", false, std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5", false, std::nullopt},
    };
    for (const auto &c : cases) {
        Bytes b;
        b.data = c.head;
        const auto head = ZRJPEGThumbFileParser::readHead(b);
        EXPECT_EQ(head.has_value(), c.ok) << c.head.left(40).constData();
        if (head) {
            EXPECT_EQ(head->contentLength, c.length);
        }
        EXPECT_LE(b.at, ZRJPEGThumbFileParser::kMaxHead + 1);
    }
    EXPECT_EQ(ZRJPEGThumbFileParser::rotationForOrientation(8), 90);
    EXPECT_EQ(ZRJPEGThumbFileParser::rotationForOrientation(3), 180);
}

// A one-shot server: answers one connection with `answer`, records the request, and sees the close.
struct OneShot {
    int listenFd = -1;
    uint16_t port = 0;
    QByteArray request;
    bool peerClosed = false;
    std::thread thread;
    explicit OneShot(QByteArray answer) {
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(listenFd, 1);
        // The zeroed address asks for port 0, so the system picks a free one, read back here.
        // Listening starts before the thread does, so a client may connect as soon as the
        // constructor returns.
        socklen_t l = sizeof sa;
        ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&sa), &l);
        port = ntohs(sa.sin_port);
        thread = std::thread([this, answer] {
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0) return;
            char buf[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
                if (r <= 0) break;
                request.append(buf, r);
            }
            ::send(fd, answer.constData(), static_cast<size_t>(answer.size()), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            // Nothing more is expected from the client; recv() returns 0 once it closes its end. A
            // fetch that left its socket open would keep the thread, and the test's join, waiting
            // here.
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
            peerClosed = true;
            ::close(fd);
        });
    }
    // The shutdown wakes a thread still waiting in accept(). The descriptor is closed only after
    // the join, so its number cannot be reused while the thread needs it.
    ~OneShot() {
        ::shutdown(listenFd, SHUT_RDWR);
        if (thread.joinable()) thread.join();
        ::close(listenFd);
    }
};

TEST(JPEGThumb, TheFetchAsksForTheRangeOfTheAddressesPathAndClosesItsSocket) {
    OneShot server("HTTP/1.0 206 Partial\r\ncontent-length: 999\r\n\r\n" + exifFile({}));
    ZRFileModel model;
    model.ipAddress = "127.0.0.1";
    model.portValue = server.port;
    // arg() replaces only the lowest-numbered marker, %1, so the "%20" in the name survives. The
    // request line must carry it as it stands, neither decoded nor escaped again.
    model.path = QStringLiteral("http://127.0.0.1:%1/1/a%2013228.jpg?KID=7&ssig=x").arg(server.port);
    ZRJPEGThumbFileParser parser;
    const auto thumb = parser.JPEGThumbFileWithOriginFileModel(model);
    // The thread writes `request` and `peerClosed` without a lock, so they may be read only after
    // this join.
    server.thread.join();
    ASSERT_TRUE(thumb);
    EXPECT_EQ(*thumb, kThumb);
    EXPECT_TRUE(server.request.startsWith("GET /1/a%2013228.jpg?KID=7&ssig=x HTTP/1.0\r\n"))
        << server.request.constData();
    EXPECT_TRUE(server.request.contains("Range:bytes=0-51200\r\n"));
    EXPECT_TRUE(server.peerClosed);
}

TEST(JPEGThumb, AnEmptyAnswerOrNoServerGivesNothing) {
    OneShot server("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    ZRFileModel model;
    model.ipAddress = "127.0.0.1";
    model.portValue = server.port;
    model.path = "/1/a.jpg";
    EXPECT_FALSE(ZRJPEGThumbFileParser().JPEGThumbFileWithOriginFileModel(model));
    server.thread.join();
    EXPECT_TRUE(server.peerClosed);
    model.ipAddress.clear();
    EXPECT_FALSE(ZRJPEGThumbFileParser().JPEGThumbFileWithOriginFileModel(model));
}

}  // namespace
