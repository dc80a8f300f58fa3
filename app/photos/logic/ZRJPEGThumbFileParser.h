// The small preview a JPEG carries inside itself, fetched without the whole file: the first 51,201 bytes
// are asked for with a plain HTTP/1.0 range request over a TCP socket, and the JPEG markers and Exif
// structures are walked as they arrive. Also gives the photo's orientation as a rotation and the ratio of
// its shorter to its longer side.
// Nothing in the program calls it yet: its one user would be a thumbnail service of the photo caches for
// pictures streamed from an address and port, and no window asks for one (the lists' thumbnails come from
// the device's own thumbnail requests through QVNasImageDownLibrary). It is kept as a tested library.
//
// Every read is bounded: the answer's head (8 KiB), the body (the range asked for), each segment, each
// skip (forward only) and the thumbnail (65,025 bytes). A read error ends the walk; it never counts as data.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "players/logic/ZRFileModel.h"

// Where the walk reads from: the socket, or bytes in memory (tests, fuzzing).
struct ZRByteSource {
    virtual ~ZRByteSource() = default;
    // Up to `n` bytes into `buf`: the count read, 0 when the peer closed, negative on an error.
    virtual int64_t read(char *buf, int64_t n) = 0;
};

struct ZRHttpHead {
    int status = 0;
    std::optional<int64_t> contentLength;
    std::optional<int64_t> rangeTotal;  // the total after "/" of Content-Range
};

class ZRJPEGThumbFileParser {
  public:
    static constexpr int64_t kRangeBytes = 51201;
    static constexpr int64_t kMaxHead = 8192;
    static constexpr int64_t kMaxThumb = 65025;

    // Connects to the model's address and port and asks for the start of the file named by the path (and
    // query) of its address; the thumbnail data (JPEG, or PNG for a JFIF's raw pixels) or nothing.
    // Blocking: not on the main thread.
    std::optional<QByteArray> JPEGThumbFileWithOriginFileModel(const ZRFileModel &model);

    // The answer's head, read byte by byte up to the blank line; nothing when it is longer than the cap,
    // cut, or not HTTP. Header names in any letter case.
    static std::optional<ZRHttpHead> readHead(ZRByteSource &source);
    // The walk over a JPEG body (from its first byte).
    std::optional<QByteArray> thumbnailFromBody(ZRByteSource &source);

    int32_t originImgRotation() const { return m_rotation; }
    float originImgScaleValue() const { return m_scale; }
    static int32_t rotationForOrientation(int orientation);

  private:
    std::optional<QByteArray> pasterAPP1(ZRByteSource &source);
    bool readExact(ZRByteSource &source, char *buf, int64_t n);
    bool skipTo(ZRByteSource &source, int64_t tiffOffset);

    int32_t m_rotation = 0;
    float m_scale = 0;
    int64_t m_bodyRead = 0;   // bytes of the body read so far
    int64_t m_tiffStart = 0;  // body position of the TIFF header
};
