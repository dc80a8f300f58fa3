#include "base/qv_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

// Runs with TZ set to `zone`, restoring the one before.
template <class F>
void inZone(const char *zone, F f) {
    const char *was = std::getenv("TZ");
    const std::string before = was ? was : "";
    setenv("TZ", zone, 1);
    tzset();
    f();
    if (was)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(LogTime, IsTheLocalTimeWithItsOffset) {
    struct Case {
        const char *zone;
        long long epoch;
        long usec;
        const char *want;
    } cases[] = {
        // 2026-01-01 00:00:00 UTC.
        {"UTC0", 1767225600LL, 42, "2026-01-01T00:00:00.000042+00:00"},
        {"CST-8", 1767225600LL + 16 * 3600, 999999, "2026-01-02T00:00:00.999999+08:00"},
        {"IST-5:30", 1767225600LL, 0, "2026-01-01T05:30:00.000000+05:30"},
        // New York: standard time in January, daylight time in July (offset of that instant).
        {"EST5EDT,M3.2.0,M11.1.0", 1767225600LL, 1, "2025-12-31T19:00:00.000001-05:00"},
        {"EST5EDT,M3.2.0,M11.1.0", 1782864000LL, 1, "2026-06-30T20:00:00.000001-04:00"},
    };
    for (const Case &c : cases) {
        inZone(c.zone, [&] {
            char out[48];
            qv::format_log_time(c.epoch, c.usec, out, sizeof out);
            EXPECT_STREQ(out, c.want) << c.zone;
        });
    }
}

TEST(LogLine, BelowTheConsoleLevelNothingIsWritten) {
    qv::set_log_console_level(qv::LogLevel::Message);
    testing::internal::CaptureStdout();
    QV_LOG_DEBUG("quiet %d", 1);
    QV_LOG_MSG("said %d", 2);
    std::string out = testing::internal::GetCapturedStdout();
    qv::set_log_console_level(qv::LogLevel::Debug);
    EXPECT_EQ(out.find("quiet 1"), std::string::npos) << out;
    EXPECT_NE(out.find("][MESSAGE] said 2\n"), std::string::npos) << out;
}

TEST(RepeatGate, LogsTheStartOncePerPeriodAndTheEnd) {
    qv::repeat_gate gate(60000);
    int logged = 0, unlogged = -1, reported_unlogged = 0;
    // A failure every second for ten minutes.
    for (int64_t t = 0; t < 600000; t += 1000) {
        if (gate.failed(t, &unlogged)) {
            ++logged;
            reported_unlogged += unlogged;
        }
    }
    EXPECT_EQ(logged, 10);  // at 0, 60 s, ..., 540 s
    EXPECT_EQ(reported_unlogged, 9 * 59);
    int failures = 0;
    int64_t run = 0;
    EXPECT_TRUE(gate.ended(600500, &failures, &run));
    EXPECT_EQ(failures, 600);
    EXPECT_EQ(run, 600500);
    EXPECT_FALSE(gate.ended(601000));
    // A new run starts logged again.
    EXPECT_TRUE(gate.failed(700000, &unlogged));
    EXPECT_EQ(unlogged, 0);
}

TEST(LogLine, PrefixShape) {
    testing::internal::CaptureStdout();
    QV_LOG_ERROR("value %d", 7);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[QV_CLIENT][", 0), 0u) << out;
    EXPECT_NE(out.find("][qv_log_test.cpp:"), std::string::npos) << out;
    EXPECT_NE(out.find("][TestBody][ERROR] value 7\n"), std::string::npos) << out;
}

// The tee (the program's log file) gets every line whatever the console shows, and the console keeps its own.
TEST(LogLine, TheTeeGetsEveryLineBesideTheConsole) {
    std::string teed;
    qv::set_log_tee([](const char *line, unsigned long len,
                       void *ctx) { static_cast<std::string *>(ctx)->append(line, len); },
                    &teed);
    qv::set_log_console_level(qv::LogLevel::Message);
    testing::internal::CaptureStdout();
    QV_LOG_DEBUG("quiet %d", 1);
    QV_LOG_MSG("said %d", 2);
    const std::string out = testing::internal::GetCapturedStdout();
    qv::set_log_console_level(qv::LogLevel::Debug);
    qv::set_log_tee(nullptr, nullptr);
    QV_LOG_MSG("after %d", 3);
    EXPECT_EQ(out.find("quiet 1"), std::string::npos) << out;
    EXPECT_NE(out.find("][MESSAGE] said 2\n"), std::string::npos) << out;
    EXPECT_NE(teed.find("][DEBUG] quiet 1\n"), std::string::npos) << teed;
    EXPECT_NE(teed.find("][MESSAGE] said 2\n"), std::string::npos) << teed;
    EXPECT_EQ(teed.find("after 3"), std::string::npos) << teed;
}

// A failure passed up through layers is one error line: the layer that knows the reason says it, and a
// caller's echo is an error only when nothing under the call said one on its thread (another thread's error
// is not this call's). A transfer's road failure is said below as information (its transfer job says the
// error, naming the file): its echoes stay debug lines too.
TEST(LogLine, AnEchoIsAnErrorOnlyWhenNothingUnderItSaidOne) {
    enum class Below { Error, TransferRoad, OtherRoad };
    const struct {
        const char *below;  // what the call said
        bool other_thread;  // said on another thread meanwhile
        const char *echo;   // the echo's level
        Below how = Below::Error;
        const char *said = "][ERROR] reason\n";  // the line below, when there is one
    } cases[] = {
        {nullptr, false, "][ERROR] echo\n"},
        {"reason", false, "][DEBUG] echo\n"},
        {"reason", true, "][ERROR] echo\n"},
        {"reason", false, "][DEBUG] echo\n", Below::TransferRoad, "][MESSAGE] reason\n"},
        {"reason", false, "][DEBUG] echo\n", Below::OtherRoad},
    };
    for (const auto &c : cases) {
        std::string teed;
        qv::set_log_tee([](const char *line, unsigned long len,
                           void *ctx) { static_cast<std::string *>(ctx)->append(line, len); },
                        &teed);
        const uint64_t said = qv::errors_logged_here();
        if (c.below != nullptr && c.other_thread)
            std::thread([&] { QV_LOG_ERROR("%s", c.below); }).join();
        else if (c.below != nullptr && c.how != Below::Error)
            QV_LOG_ROAD(c.how == Below::TransferRoad, "%s", c.below);
        else if (c.below != nullptr)
            QV_LOG_ERROR("%s", c.below);
        QV_LOG_ECHO(said, "echo");
        qv::set_log_tee(nullptr, nullptr);
        EXPECT_NE(teed.find(c.echo), std::string::npos) << teed;
        if (c.below != nullptr) {
            EXPECT_NE(teed.find(c.said), std::string::npos) << teed;
        }
    }
}
