// The names a taken file name moves on to: the SDK's download lands a file under them, and the app's task
// names its row after them before the download starts. The SDK's and the app's tests both pin this one
// table, so that the row names the file the disk holds, long names (cut to 255 bytes) included.
#pragma once

#include <string>
#include <vector>

namespace takennames {

struct Case {
    std::string name;  // a file name, taken
    long long n;       // the clash's number
    std::string out;   // the name tried for it
};

inline std::string times(const std::string &s, int k) {
    std::string out;
    for (int i = 0; i < k; ++i) out += s;
    return out;
}

inline std::vector<Case> fileCases() {
    const std::string ri = "\xE6\x97\xA5";  // 日, three bytes
    const auto n = [](int k) { return std::string(static_cast<std::size_t>(k), 'n'); };
    const auto e = [](int k) { return std::string(static_cast<std::size_t>(k), 'e'); };
    return {
        {"photo.jpg", 1, "photo(1).jpg"},
        {"a.b.c.txt", 1, "a.b.c(1).txt"},
        {"notes", 2, "notes(2)"},
        {".profile", 2, "(2).profile"},
        {"end.", 1, "end(1)."},
        // 252 bytes: the number still fits.
        {n(248) + ".bin", 1, n(248) + "(1).bin"},
        // 253, 254 and 255 bytes: the part before the number is cut so that the whole fits 255.
        {n(249) + ".bin", 1, n(248) + "(1).bin"},
        {n(250) + ".bin", 1, n(248) + "(1).bin"},
        {n(251) + ".bin", 1, n(248) + "(1).bin"},
        {n(250) + ".bin", 10, n(247) + "(10).bin"},
        {n(254), 1, n(252) + "(1)"},
        // CJK: cut on whole characters (253, 254 and 255 bytes; the results 253, 254 and 255).
        {"a" + times(ri, 83) + ".md", 1, "a" + times(ri, 82) + "(1).md"},
        {"a" + times(ri, 83) + ".txt", 1, "a" + times(ri, 82) + "(1).txt"},
        {times(ri, 84) + ".md", 1, times(ri, 83) + "(1).md"},
        {times(ri, 85), 2, times(ri, 84) + "(2)"},
        // An extension with no room beside it: nothing is left before the number and its tail is cut.
        {"." + e(254), 1, "(1)." + e(251)},
        {"a." + e(253), 1, "(1)." + e(251)},
        {"a." + times(ri, 84), 1, "(1)." + times(ri, 83)},
    };
}

}  // namespace takennames
