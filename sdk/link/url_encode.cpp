/*
 * Turns bytes into percent-escapes and back. The std::string encoder and the bounded one share
 * url_char_kept and kHex, so both give the same text for the same bytes; the decoder reads its
 * digits through hex_value. No state is kept between calls.
 */
#include "link/url_encode.h"

namespace {
const char kHex[] = "0123456789ABCDEF";
// hex_value's answer for a character that is no hex digit.
constexpr int kNotHex = -1;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return kNotHex;
}
}  // namespace

bool url_char_kept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '/' || c == '_';
}

std::string qv_url_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (url_char_kept(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits come first: "+" is 0x2B, so the digits are 2 and 11, giving
            // "%2B".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

int curl_url_encode(const char *in, int in_len, char *out, int out_cap) {
    if (!in || !out || in_len <= 0 || out_cap <= 0) return 0;
    int n = 0;
    for (int i = 0; i < in_len; ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        const int need = url_char_kept(c) ? 1 : 3;
        // One byte stays reserved for the NUL, and an escape is never split: with out_cap 4 and n
        // 1, an escape would need 1 + 3 > 3 and ends the call.
        if (n + need > out_cap - 1) {
            out[n] = '\0';
            return 0;
        }
        if (need == 1) {
            out[n++] = static_cast<char>(c);
        } else {
            out[n++] = '%';
            out[n++] = kHex[c >> 4];
            out[n++] = kHex[c & 15];
        }
    }
    out[n] = '\0';
    return n;
}

int curl_url_decode(const char *in, int in_len, char *out, int out_cap) {
    if (!in || !out || in_len <= 0 || out_cap <= 0) return 0;
    int n = 0;
    int i = 0;
    while (i < in_len && n < out_cap - 1) {
        if (in[i] != '%') {
            out[n++] = in[i++];
            continue;
        }
        if (in_len - i < 3) {  // fewer than two characters follow: only the "%" goes
            ++i;
            continue;
        }
        const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
        // "%2f" gives 2 * 16 + 15 = 47, which is "/".
        if (hi >= 0 && lo >= 0) out[n++] = static_cast<char>(hi * 16 + lo);
        i += 3;
    }
    out[n] = '\0';
    return n;
}
