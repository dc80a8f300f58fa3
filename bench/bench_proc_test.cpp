// The figures the benchmarks share: which value of a sample each percentile takes, the min/median/max triple
// and its summary line, byte for byte as the benchmarks have printed them; the memory read from /proc.
#include "bench_proc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(BenchFigures, EachPercentileTakesItsOwnRankOfTheSortedSample) {
    const std::vector<double> four{40, 10, 30, 20};  // unsorted on purpose
    struct Case {
        double p;
        double pct, pctOfCount, pctRounded;
    };
    const Case cases[] = {
        {0.0, 10, 10, 10},   // the least under every rank
        {0.2, 10, 10, 20},   // floor(0.6), floor(0.8), round(0.6)
        {0.25, 10, 20, 20},  // floor(0.75), floor(1), round(0.75)
        {0.5, 20, 30, 30},   // floor(1.5), floor(2), round(1.5)
        {0.99, 30, 40, 40},  // floor(2.97), floor(3.96), round(2.97)
        {1.0, 40, 40, 40},   // the greatest under every rank; floor(4) is held to the last index
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(benchproc::pct(four, c.p), c.pct);
        EXPECT_EQ(benchproc::pctOfCount(four, c.p), c.pctOfCount);
        EXPECT_EQ(benchproc::pctRounded(four, c.p), c.pctRounded);
    }
    EXPECT_EQ(four, (std::vector<double>{40, 10, 30, 20})) << "the caller's sample was reordered";
}

TEST(BenchFigures, AnEmptySampleGivesZerosAndNoSummaryLine) {
    const std::vector<double> none;
    EXPECT_EQ(benchproc::pct(none, 0.5), 0);
    EXPECT_EQ(benchproc::pctOfCount(none, 0.99), 0);
    EXPECT_EQ(benchproc::pctRounded(none, 1), 0);
    const benchproc::Stats s = benchproc::stats(none);
    EXPECT_EQ(s.min, 0);
    EXPECT_EQ(s.median, 0);
    EXPECT_EQ(s.max, 0);
    testing::internal::CaptureStdout();
    benchproc::printSpread("nothing", none, "ms");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(BenchFigures, StatsTakeTheUpperMiddleOfAnEvenCountUnlikeMedian) {
    const benchproc::Stats odd = benchproc::stats({3, 1, 2});
    EXPECT_EQ(odd.min, 1);
    EXPECT_EQ(odd.median, 2);
    EXPECT_EQ(odd.max, 3);
    const benchproc::Stats even = benchproc::stats({4, 1, 3, 2});
    EXPECT_EQ(even.min, 1);
    EXPECT_EQ(even.median, 3);
    EXPECT_EQ(even.max, 4);
    EXPECT_EQ(benchproc::median({4, 1, 3, 2}), 2.5);
}

TEST(BenchFigures, SummaryLinesKeepTheirFormat) {
    struct Case {
        const char *unit;
        std::string line;
    };
    const Case cases[] = {
        {nullptr, "broker/direct p50 over runs: min 0.50 median 1.25 max 12.00\n"},
        {"ms", "broker/direct p50 over runs: min 0.50 median 1.25 max 12.00 ms\n"},
        // An empty unit keeps its space, as the session bench has printed it.
        {"", "broker/direct p50 over runs: min 0.50 median 1.25 max 12.00 \n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        benchproc::printSpread("broker/direct p50 over runs", {12, 0.5, 1.25}, c.unit);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
}

TEST(BenchFigures, MicrosecondsSinceAnEarlierInstant) {
    const auto t0 = std::chrono::steady_clock::now() - std::chrono::milliseconds(5);
    const double us = benchproc::usSince(t0);
    EXPECT_GE(us, 5000.0);
    EXPECT_LT(us, 5000.0 + 60e6) << "microseconds, not another unit";
}

TEST(BenchMemory, AStatusFieldIsReadInKiBByItsWholeName) {
    const std::string status =
        "Name:\tbench\nVmPeak:\t  900 kB\nVmHWM:\t    5120 kB\nVmRSS:\t    4096 kB\nRssAnon:\t  100 kB\n";
    struct Case {
        const char *field;
        long kb;
    };
    const Case cases[] = {{"VmRSS", 4096}, {"VmHWM", 5120}, {"Rss", 0}, {"VmSwap", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        std::istringstream in(status);
        EXPECT_EQ(benchproc::statusKb(in, c.field), c.kb);
    }
}

TEST(BenchMemory, TheResidentSetGrowsByWhatIsTouched) {
    const long before = benchproc::rssKb();
    ASSERT_GT(before, 0);
    std::vector<char> block(64 << 20, 1);  // 64 MiB, every page written
    EXPECT_GE(benchproc::rssKb() - before, 60 << 10) << "block ends with " << int(block.back());
    EXPECT_GE(benchproc::selfStatusKb("VmHWM"), benchproc::rssKb());
}

}  // namespace
