// The block scrambler of session packets.
#include "p2p/session/psl_scramble.h"

#include <endian.h>
#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#define PSL_SCRAMBLE_AVX2 1
#endif

namespace {

// The scrambler key: its first 16 bytes give the four key words, its first 15 the tail bytes.
constexpr char kKey[] = "Yumbo knows all lanes to 7Q3Qx##";

// Byte 4 * j is the lowest byte of the word, the same order load() gives packet bytes, so XOR with
// K[j] pairs key byte i with byte i of the rotated words on any host.
constexpr uint32_t keyWord(int j) {
    return (uint32_t)(uint8_t)kKey[4 * j] | ((uint32_t)(uint8_t)kKey[4 * j + 1] << 8) |
           ((uint32_t)(uint8_t)kKey[4 * j + 2] << 16) | ((uint32_t)(uint8_t)kKey[4 * j + 3] << 24);
}
constexpr uint32_t K[4] = {keyWord(0), keyWord(1), keyWord(2), keyWord(3)};

// k must stay within 1 to 31: with 0 the other shift would be by 32, which is undefined for a
// 32-bit value. The callers pass constants from 1 to 15.
inline uint32_t ror(uint32_t v, int k) {
    return (v >> k) | (v << (32 - k));
}
inline uint32_t rol(uint32_t v, int k) {
    return (v << k) | (v >> (32 - k));
}
inline uint32_t b(uint32_t w, int i) {
    return (w >> (8 * i)) & 0xff;
}
inline uint32_t word(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
    return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

// memcpy allows p at any alignment, and le32toh makes the word the same on big-endian hosts.
inline uint32_t load(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return le32toh(v);
}
inline void store(uint8_t *p, uint32_t v) {
    v = htole32(v);
    memcpy(p, &v, 4);
}

// Three stages: rotate and XOR with the key, exchange bytes between words, rotate again. All four
// input words are read before the first store, so out may equal in. Nothing carries over from one
// block to the next, which lets run() split the work at any 16-byte boundary.
void scrambleBlock(const uint8_t *in, uint8_t *out) {
    uint32_t x0 = ror(load(in), 1) ^ K[0];
    uint32_t x1 = ror(load(in + 4), 5) ^ K[1];
    uint32_t x2 = ror(load(in + 8), 9) ^ K[2];
    uint32_t x3 = ror(load(in + 12), 13) ^ K[3];
    // Numbering the block's bytes 0 to 15, y0 takes 11, 9, 8 and 15. Positions trade places in
    // pairs: byte 0 takes 11 and byte 11 takes 0.
    uint32_t y0 = word(b(x2, 3), b(x2, 1), b(x2, 0), b(x3, 3));
    uint32_t y1 = word(b(x3, 1), b(x2, 2), b(x3, 0), b(x3, 2));
    uint32_t y2 = word(b(x0, 2), b(x0, 1), b(x1, 1), b(x0, 0));
    uint32_t y3 = word(b(x1, 2), b(x1, 0), b(x1, 3), b(x0, 3));
    store(out, ror(y0, 3));
    store(out + 4, ror(y1, 7));
    store(out + 8, ror(y2, 11));
    store(out + 12, ror(y3, 15));
}

// Undoes the stages of scrambleBlock in reverse order. The byte exchange has the same pattern in
// both functions; a change to one must be made in the other and in the swap table of blocksAvx2.
void descrambleBlock(const uint8_t *in, uint8_t *out) {
    uint32_t y0 = rol(load(in), 3);
    uint32_t y1 = rol(load(in + 4), 7);
    uint32_t y2 = rol(load(in + 8), 11);
    uint32_t y3 = rol(load(in + 12), 15);
    uint32_t x0 = word(b(y2, 3), b(y2, 1), b(y2, 0), b(y3, 3));
    uint32_t x1 = word(b(y3, 1), b(y2, 2), b(y3, 0), b(y3, 2));
    uint32_t x2 = word(b(y0, 2), b(y0, 1), b(y1, 1), b(y0, 0));
    uint32_t x3 = word(b(y1, 2), b(y1, 0), b(y1, 3), b(y0, 3));
    store(out, rol(x0 ^ K[0], 1));
    store(out + 4, rol(x1 ^ K[1], 5));
    store(out + 8, rol(x2 ^ K[2], 9));
    store(out + 12, rol(x3 ^ K[3], 13));
}

#if PSL_SCRAMBLE_AVX2
// The same blocks two at a time, one per 128-bit lane: the per-word rotations are variable shifts and the
// byte exchange between words one in-lane shuffle (the exchange is its own inverse). Returns the bytes done.
__attribute__((target("avx2"))) inline __m256i rotr(__m256i v, __m256i right, __m256i left) {
    return _mm256_or_si256(_mm256_srlv_epi32(v, right), _mm256_sllv_epi32(v, left));
}

template <bool Scramble>
__attribute__((target("avx2"))) uint16_t blocksAvx2(const uint8_t *src, uint8_t *dst, uint16_t full) {
    const __m256i key = _mm256_setr_epi32((int)K[0], (int)K[1], (int)K[2], (int)K[3], (int)K[0], (int)K[1],
                                          (int)K[2], (int)K[3]);
    // Entry i is the source index for result byte i, the same order as the word() calls in
    // scrambleBlock. The 16 entries appear twice because the shuffle indexes within each lane.
    const __m256i swap = _mm256_setr_epi8(11, 9, 8, 15, 13, 10, 12, 14, 2, 1, 5, 0, 6, 4, 7, 3, 11, 9, 8, 15,
                                          13, 10, 12, 14, 2, 1, 5, 0, 6, 4, 7, 3);
    // Rotations of the key stage (1, 5, 9, 13) and of the outer stage (3, 7, 11, 15), as right shifts by r
    // and left shifts by 32 - r.
    const __m256i inR = _mm256_setr_epi32(1, 5, 9, 13, 1, 5, 9, 13);
    const __m256i inL = _mm256_setr_epi32(31, 27, 23, 19, 31, 27, 23, 19);
    const __m256i outR = _mm256_setr_epi32(3, 7, 11, 15, 3, 7, 11, 15);
    const __m256i outL = _mm256_setr_epi32(29, 25, 21, 17, 29, 25, 21, 17);
    uint16_t off = 0;
    // Stops when fewer than 32 bytes remain, so with full = 48 it returns 32 and leaves one block
    // to blocksPortable.
    for (; off + 32 <= full; off += 32) {
        __m256i v = _mm256_loadu_si256((const __m256i *)(src + off));
        if (Scramble) {
            v = _mm256_xor_si256(rotr(v, inR, inL), key);
            v = _mm256_shuffle_epi8(v, swap);
            v = rotr(v, outR, outL);
        } else {
            // Swapping the two count vectors turns the right rotation into a left one: a right
            // shift by 29 with a left shift by 3 is rol by 3.
            v = rotr(v, outL, outR);
            v = _mm256_shuffle_epi8(v, swap);
            v = rotr(_mm256_xor_si256(v, key), inL, inR);
        }
        _mm256_storeu_si256((__m256i *)(dst + off), v);
    }
    return off;
}

// The processor is asked once and the answer kept. This check must come before blocksAvx2, whose
// instructions would fault on a processor without AVX2.
bool haveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

template <bool Scramble>
void blocksPortable(const uint8_t *src, uint8_t *dst, uint16_t from, uint16_t full) {
    for (uint16_t off = from; off < full; off += 16) {
        if (Scramble)
            scrambleBlock(src + off, dst + off);
        else
            descrambleBlock(src + off, dst + off);
    }
}

template <bool Scramble, bool Wide>
void run(const uint8_t *src, uint8_t *dst, uint16_t length, uint16_t limit) {
    // With length 56 and limit 64, n is 56 and full is 48: the wide path takes 32 bytes,
    // blocksPortable the next 16, and 8 remain as the tail. With length 100 and limit 64, 36 bytes
    // are copied and there is no tail.
    uint16_t n = length < limit ? length : limit;
    if (length > limit) memcpy(dst + limit, src + limit, (size_t)(length - limit));
    uint16_t full = (uint16_t)(n & ~15u);
    uint16_t done = 0;
#if PSL_SCRAMBLE_AVX2
    if (Wide && full >= 32 && haveAvx2()) done = blocksAvx2<Scramble>(src, dst, full);
#endif
    blocksPortable<Scramble>(src, dst, done, full);
    int t = n - full;
    if (t == 0) return;
    uint8_t tmp[16];
    if (Scramble) {
        // The tail is 1 to 15 bytes, XORed before it is permuted. Descrambling must therefore
        // permute first, so that each byte meets the key byte of its original position.
        for (int i = 0; i < t; ++i) tmp[i] = src[full + i] ^ (uint8_t)kKey[i];
        _PSL_TailPermute(tmp, dst + full, t);
    } else {
        _PSL_TailPermute(src + full, tmp, t);
        for (int i = 0; i < t; ++i) dst[full + i] = tmp[i] ^ (uint8_t)kKey[i];
    }
}

}  // namespace

// Reorders tails of 2, 4 or 8 bytes and copies other sizes in order. Each table is its own inverse
// (in p8, 0 pairs with 7 and 1 with 4), so one function serves both directions. Going through tmp
// lets src and dst be the same.
void _PSL_TailPermute(const uint8_t *src, uint8_t *dst, int n) {
    static const uint8_t p2[] = {1, 0};
    static const uint8_t p4[] = {2, 3, 0, 1};
    static const uint8_t p8[] = {7, 4, 3, 2, 1, 6, 5, 0};
    const uint8_t *p = n == 2 ? p2 : n == 4 ? p4 : n == 8 ? p8 : nullptr;
    uint8_t tmp[16];
    for (int i = 0; i < n && i < 16; ++i) tmp[i] = p ? src[p[i]] : src[i];
    memcpy(dst, tmp, (size_t)(n < 16 ? n : 16));
}

void _PSL_Scramble(const uint8_t *src, uint8_t *dst, uint16_t length, uint16_t limit) {
    run<true, true>(src, dst, length, limit);
}

// Restores the data only with the length and limit used to scramble, since they decide where
// blocks end and which tail permutation applies.
void _PSL_Descramble(const uint8_t *src, uint8_t *dst, uint16_t length, uint16_t limit) {
    run<false, true>(src, dst, length, limit);
}

void _PSL_ScrambleOneBlockAtATime(const uint8_t *src, uint8_t *dst, uint16_t length, uint16_t limit) {
    run<true, false>(src, dst, length, limit);
}

void _PSL_DescrambleOneBlockAtATime(const uint8_t *src, uint8_t *dst, uint16_t length, uint16_t limit) {
    run<false, false>(src, dst, length, limit);
}
