/*
 * Turns a PNG or JPEG file into a small JPEG held in memory. The file's first bytes pick the
 * decoder, which yields tightly packed 8-bit RGB; that is averaged down to the wanted size and
 * compressed again. A file that cannot be decoded travels back as an empty optional and leaves as
 * an empty string, which is what a caller has to test for. The calls share no state.
 */
#include "thumbnail.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace qvemu {

namespace {

bool starts_with(const std::string &head, const char *magic, size_t n) {
    return head.size() >= n && std::memcmp(head.data(), magic, n) == 0;
}

std::optional<Picture> decode_png(const std::string &path, int64_t max_pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
    // The header alone gives the dimensions, so an oversized picture is refused before its pixel
    // buffer is allocated. The product is taken in 64 bits.
    if (image.width == 0 || image.height == 0 ||
        static_cast<int64_t>(image.width) * image.height > max_pixels) {
        png_image_free(&image);
        return std::nullopt;
    }
    // Must come before PNG_IMAGE_SIZE, which works out the buffer size from the format: four bytes
    // a pixel here.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    Picture p;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
    // Blends each channel over white, with 127 added so that the division rounds to nearest: black
    // at alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127.
    for (size_t i = 0, n = static_cast<size_t>(p.width) * p.height; i < n; ++i) {
        const unsigned a = rgba[i * 4 + 3];
        for (int c = 0; c < 3; ++c)  // over white
            p.rgb[i * 3 + c] = static_cast<uint8_t>((rgba[i * 4 + c] * a + 255 * (255 - a) + 127) / 255);
    }
    return p;
}

struct JpegError {
    // Has to stay the first member: jpeg_fail casts libjpeg's pointer to it back to the whole
    // JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg does not allow error_exit to return, and its standard one ends the process; jumping back
// into read_jpeg turns a bad file into a plain failure.
void jpeg_fail(j_common_ptr c) {
    std::longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1);
}

// Kept apart from decode_jpeg so that no object with a destructor lives across the setjmp.
bool read_jpeg(FILE *f, int64_t max_pixels, Picture *p) {
    jpeg_decompress_struct c{};
    JpegError err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    // Set before the decompressor is created so that every later libjpeg error lands here.
    // Destroying is fine even then, as the zeroed struct has no memory manager yet.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    jpeg_read_header(&c, TRUE);
    // jpeg_read_header fills in the default output space, so this goes after it and before the
    // start of decompression. Greyscale is expanded to three channels too.
    c.out_color_space = JCS_RGB;
    if (c.image_width == 0 || c.image_height == 0 ||
        static_cast<int64_t>(c.image_width) * c.image_height > max_pixels) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_start_decompress(&c);
    p->width = static_cast<int>(c.output_width);
    p->height = static_cast<int>(c.output_height);
    p->rgb.assign(static_cast<size_t>(p->width) * p->height * 3, 0);
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
    // row.
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = p->rgb.data() + static_cast<size_t>(c.output_scanline) * p->width * 3;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return true;
}

std::optional<Picture> decode_jpeg(const std::string &path, int64_t max_pixels) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    Picture p;
    const bool ok = read_jpeg(f, max_pixels, &p);
    std::fclose(f);
    if (!ok) return std::nullopt;
    return p;
}

}  // namespace

std::optional<Picture> decode_picture(const std::string &path, int64_t max_pixels) {
    std::ifstream f(path, std::ios::binary);
    std::string head(8, '\0');
    // A file shorter than 8 bytes fails this read and counts as no picture. The decoders then open
    // the path afresh.
    if (!f.read(head.data(), static_cast<std::streamsize>(head.size()))) return std::nullopt;
    if (starts_with(head, "\x89PNG\r\n\x1a\n", 8)) return decode_png(path, max_pixels);
    if (starts_with(head, "\xff\xd8\xff", 3)) return decode_jpeg(path, max_pixels);
    return std::nullopt;
}

Picture scale_to_fit(const Picture &in, int side) {
    if (side <= 0 || (in.width <= side && in.height <= side)) return in;
    Picture out;
    // The longer side becomes `side` and the other is rounded to nearest: 4000x3000 into 400 gives
    // (3000 * 400 + 2000) / 4000 = 300. At least 1 is kept for very thin pictures.
    if (in.width >= in.height) {
        out.width = side;
        out.height =
            std::max(1, static_cast<int>((static_cast<int64_t>(in.height) * side + in.width / 2) / in.width));
    } else {
        out.height = side;
        out.width = std::max(
            1, static_cast<int>((static_cast<int64_t>(in.width) * side + in.height / 2) / in.height));
    }
    out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y) {
        // Source rows y0 up to but not including y1 feed this output row. Neighbouring ranges meet
        // without gap or overlap: 3 rows into 2 gives 0-1 and 1-3.
        const int y0 = static_cast<int>(static_cast<int64_t>(y) * in.height / out.height);
        const int y1 =
            std::max(y0 + 1, static_cast<int>(static_cast<int64_t>(y + 1) * in.height / out.height));
        for (int x = 0; x < out.width; ++x) {
            const int x0 = static_cast<int>(static_cast<int64_t>(x) * in.width / out.width);
            const int x1 =
                std::max(x0 + 1, static_cast<int>(static_cast<int64_t>(x + 1) * in.width / out.width));
            uint64_t sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += in.rgb[(static_cast<size_t>(sy) * in.width + sx) * 3 + c];
            const uint64_t n = static_cast<uint64_t>(y1 - y0) * (x1 - x0);
            for (int c = 0; c < 3; ++c)
                out.rgb[(static_cast<size_t>(y) * out.width + x) * 3 + c] =
                    static_cast<uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return out;
}

std::string encode_jpeg(const Picture &p, int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long out_size = 0;
    // libjpeg allocates the buffer and sets `out` and `out_size` for good in jpeg_finish_compress,
    // so they are read only after it and freed here.
    jpeg_mem_dest(&c, &out, &out_size);
    c.image_width = static_cast<JDIMENSION>(p.width);
    c.image_height = static_cast<JDIMENSION>(p.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs the input colour space set already, and resets the quality, so jpeg_set_quality
    // follows it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg takes rows as non-const pointers but only reads them.
        JSAMPROW row =
            const_cast<uint8_t *>(p.rgb.data()) + static_cast<size_t>(c.next_scanline) * p.width * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string jpeg(reinterpret_cast<char *>(out), out_size);
    std::free(out);
    return jpeg;
}

std::string thumbnail_of(const std::string &path, int side) {
    const std::optional<Picture> p = decode_picture(path);
    if (!p) return {};
    return encode_jpeg(scale_to_fit(*p, side));
}

}  // namespace qvemu
