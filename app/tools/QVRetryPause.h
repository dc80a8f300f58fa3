// The pause before the next try at something that failed on a cause that mends by itself (the device's
// road, the device session): growing after each failed try in a row, then the last one over and over.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

// `tries`: the failed tries in a row before this pause (0 for the first).
inline int64_t qvRetryPauseMs(int tries) {
    static constexpr int64_t kPausesMs[] = {2000,  3000,  5000,  8000,  13000, 20000,
                                            30000, 45000, 60000, 90000, 120000};
    constexpr int last = static_cast<int>(std::size(kPausesMs)) - 1;
    return kPausesMs[std::clamp(tries, 0, last)];
}
