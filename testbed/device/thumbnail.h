// Thumbnails of the device's pictures: a PNG or JPEG file decoded, scaled down to fit a square of `side`
// pixels (never up), and encoded as a JPEG, as the device's web server answers a thumbnail request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvemu {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, rows top to bottom
};

// The picture in the file at `path`, when it is a PNG or a JPEG this can decode (transparency is laid over
// white); none otherwise, or past `max_pixels`.
std::optional<Picture> decode_picture(const std::string &path, int64_t max_pixels = 64LL * 1024 * 1024);

// The picture fitted into a square of `side` pixels, each output pixel the mean of the source pixels it
// covers; a picture that fits already is kept as it is.
Picture scale_to_fit(const Picture &in, int side);

// A baseline JPEG of the picture.
std::string encode_jpeg(const Picture &p, int quality = 85);

// The thumbnail JPEG of the picture file at `path`, or an empty text when it is not a picture this decodes.
std::string thumbnail_of(const std::string &path, int side);

}  // namespace qvemu
