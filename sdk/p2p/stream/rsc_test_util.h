// Helpers of the stream's tests: a seeded byte pattern, a writer in uneven pieces and a reader with a time
// budget, for both ends of a channel.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "p2p/stream/rsc_api.h"

namespace rsctest {

// n bytes from a Mersenne twister seeded with `seed`.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 r(seed);
    for (auto &b : v) b = (uint8_t)r();
    return v;
}

// Writes all of src in uneven pieces (1 to 5,000 bytes, from `seed`), then flushes.
inline void writeAll(int id, const std::vector<uint8_t> &src, uint32_t seed) {
    std::mt19937 r(seed);
    size_t off = 0;
    while (off < src.size()) {
        size_t n = std::min<size_t>(src.size() - off, 1 + r() % 5000);
        ASSERT_EQ((int)n, RSC_Write(id, src.data() + off, (int)n));
        off += n;
    }
    ASSERT_EQ(0, RSC_Flush(id));
}

// Reads until n bytes came, a read fails or `budgetMs` ran out (100-ms waits); what came.
inline std::vector<uint8_t> readN(int id, size_t n, int budgetMs) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(4000);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        int r = RSC_Read(id, buf.data(), (int)std::min(buf.size(), n - out.size()), 100);
        if (r == RSC_ERR_TIMEOUT) continue;
        if (r < 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + r);
    }
    return out;
}

}  // namespace rsctest
