// Bytes as a device's answer to the embedded-thumbnail fetch: the head parser and the JPEG/Exif walk over
// them, bounded, never a crash, never more than the range read.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "photos/logic/ZRJPEGThumbFileParser.h"

namespace {
struct Bytes final : ZRByteSource {
    Bytes(const uint8_t *data, size_t size) : p(data), left(size) {}
    const uint8_t *p;
    size_t left;
    int64_t read(char *buf, int64_t n) override {
        const size_t k = std::min(left, static_cast<size_t>(n));
        std::memcpy(buf, p, k);
        p += k;
        left -= k;
        return static_cast<int64_t>(k);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes head(data, size);
    (void)ZRJPEGThumbFileParser::readHead(head);
    Bytes body(data, size);
    ZRJPEGThumbFileParser parser;
    const auto thumb = parser.thumbnailFromBody(body);
    if (size - body.left > static_cast<size_t>(ZRJPEGThumbFileParser::kRangeBytes)) std::abort();
    if (thumb && thumb->size() > ZRJPEGThumbFileParser::kMaxThumb * 4) std::abort();
    return 0;
}
