/*
 * Runs the socket-I/O core against connected socket pairs and checks both the outcome and the byte
 * counts of its calls. Each test, and each row of the read table, builds its own pair, so leftover
 * bytes or a closed end cannot reach the next one. The exchange watch and the thread's cancel flag
 * outlive a single call, so the tests that set them also take them away and check that the effect
 * has gone. Upper time bounds are loose: they tell an early end from a hang and do not measure
 * speed.
 */
#include "link/sock_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "link/socket_pair_test.h"

namespace {

using qvsock::Io;
using qvsock::Waits;

using Pair = linktest::SocketPair;

TEST(SockIo, FrameAndTailArriveAsOneStream) {
    Pair p;
    const std::string payload = "POST / HTTP/1.1\r\n\r\n", body = "0123456789abcdef";
    ASSERT_EQ(qvsock::send_frame(p.a, payload.data(), static_cast<uint32_t>(payload.size()),
                                 Waits::within(1000), body.data(), body.size()),
              Io::Ok);
    uint32_t len = 0;
    ASSERT_EQ(qvsock::recv_frame_len(p.b, &len, Waits::within(1000)), Io::Ok);
    // The length counts the payload alone: 19 here, though 35 bytes follow it. A receiver has to
    // learn the tail's size some other way.
    EXPECT_EQ(len, payload.size());
    std::string got(payload.size() + body.size(), '\0');
    size_t n = 0;
    ASSERT_EQ(qvsock::read_exact(p.b, got.data(), got.size(), Waits::within(1000), &n), Io::Ok);
    EXPECT_EQ(got, payload + body);
}

// Each way a read can end, with the count read so far.
// The exchange watch sees every framed message on the thread that sends it: the framed-message calls
// (msg.h) and the HTTP exchanges both send through send_frame.
std::atomic<int> g_watched{0};
// One copy per thread: the other thread's send raises its own copy, so this thread still reads 1
// while the shared count reaches 2.
thread_local int t_watched = 0;

TEST(SockIo, TheExchangeWatchSeesEachFrameOnItsSendingThread) {
    Pair p;
    // The watch is a plain function pointer, so the lambda can capture nothing and its counters
    // live at namespace scope.
    qvsock::set_exchange_watch([] {
        ++g_watched;
        ++t_watched;
    });
    const std::string payload = "frame";
    ASSERT_EQ(qvsock::send_frame(p.a, payload.data(), 5, Waits::within(1000)), Io::Ok);
    std::thread other(
        [&] { EXPECT_EQ(qvsock::send_frame(p.a, payload.data(), 5, Waits::within(1000)), Io::Ok); });
    other.join();
    EXPECT_EQ(g_watched.load(), 2);
    EXPECT_EQ(t_watched, 1);  // one of them here
    qvsock::set_exchange_watch(nullptr);
    ASSERT_EQ(qvsock::send_frame(p.a, payload.data(), 5, Waits::within(1000)), Io::Ok);
    EXPECT_EQ(g_watched.load(), 2);
}

TEST(SockIo, ReadOutcomes) {
    struct Case {
        const char *name;
        std::string sent;
        bool close_peer, cancel, never;
        Io expect;
        size_t got;
    } cases[] = {
        {"peer closes after 3 bytes", "abc", true, false, false, Io::Closed, 3},
        {"deadline passes after 2 bytes", "ab", false, false, false, Io::TimedOut, 2},
        {"cancel flag set", "", false, true, false, Io::Cancelled, 0},
        {"no waiting allowed on a non-blocking socket", "a", false, false, true, Io::Failed, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        if (!c.sent.empty()) {
            ASSERT_EQ(::write(p.b, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        }
        if (c.close_peer) ::shutdown(p.b, SHUT_WR);
        // With `never` the read keeps the descriptor's own mode. A blocking socket would hang
        // after the one byte sent; this one gives EAGAIN, hence Failed with a count of 1.
        if (c.never) ::fcntl(p.a, F_SETFL, ::fcntl(p.a, F_GETFL) | O_NONBLOCK);
        std::atomic<int32_t> flag{0};
        Waits w = Waits::until(qvsock::now_ms() + 150, &flag);
        w.never = c.never;
        std::thread canceller;
        if (c.cancel) {
            // Without a deadline, only the flag can end this read.
            w.deadline_ms = qvsock::kNever;
            canceller = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                flag = 1;
            });
        }
        // Larger than anything sent (at most 3 bytes), so no case can end with Ok.
        char buf[8];
        // A count no case expects, so a call that leaves it unwritten fails even where 0 is right.
        size_t got = 99;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(qvsock::read_exact(p.a, buf, sizeof buf, w, &got), c.expect);
        EXPECT_EQ(got, c.got);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));  // generous
        if (canceller.joinable()) canceller.join();
    }
}

TEST(SockIo, WritingToAClosedPeerIsClosedWithoutSignal) {
    Pair p;
    ::close(p.b);
    p.b = -1;
    // An unsuppressed SIGPIPE would by default kill the test process before the result could be
    // compared.
    EXPECT_EQ(qvsock::write_all(p.a, "x", 1, Waits::within(1000)), Io::Closed);
}

TEST(SockIo, TheThreadsCancelFlagEndsWaitsThatCarryNone) {
    Pair p;
    std::atomic<int32_t> flag{0};
    Io rc = Io::Ok;
    std::thread waiter([&] {
        // Set inside the thread because the flag belongs to the thread that waits.
        qvsock::ThreadCancelScope scope(&flag);
        rc = qvsock::wait_for(p.a, POLLIN, Waits::within(60000));  // no flag of its own
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = std::chrono::steady_clock::now();
    // Any non-zero value cancels, not just 1.
    flag = -1;
    waiter.join();
    EXPECT_EQ(rc, Io::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));  // generous; 60 s without it
    // The scope ended: this thread's waits are not affected.
    EXPECT_EQ(qvsock::wait_for(p.a, POLLIN, Waits::within(10)), Io::TimedOut);
}

}  // namespace
