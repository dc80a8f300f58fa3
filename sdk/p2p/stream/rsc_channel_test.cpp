// Stream channels over the in-process fake session: byte-exact transfer under loss, reordering and
// duplication, the handshake, the closes and their codes, writing and reading limits.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "p2p/stream/rsc_api.h"
#include "p2p/stream/rsc_fake_session.h"
#include "p2p/stream/rsc_packet.h"
#include "p2p/stream/rsc_test_util.h"

namespace {

using namespace rsctest;
using Ms = std::chrono::milliseconds;

// Reads in 100-ms waits, as the tunnel does, until something other than a time-out: a wait that began
// before the close ends in a time-out, the next read sees the close.
int readUntilClosed(int id, int budgetMs) {
    uint8_t one;
    int r = RSC_ERR_TIMEOUT;
    for (int waited = 0; r == RSC_ERR_TIMEOUT && waited < budgetMs; waited += 100)
        r = RSC_Read(id, &one, 1, 100);
    return r;
}

struct Pair {
    int a = -1, b = -1;
};

class RscChannel : public ::testing::Test {
  protected:
    void start(uint64_t seed = 1, FakeLinkConditions cond = {}) {
        link = std::make_unique<FakeSession>(seed, cond);
        rsc_Session_Install(link.get());
        ASSERT_EQ(128, RSC_Initialize());
    }
    void TearDown() override {
        if (!link) return;  // skipped before starting
        for (int id : open) RSC_Abort(id);
        EXPECT_EQ(0, RSC_DeInitialize());
        link.reset();
        rsc_Session_Install(nullptr);
        rsc_Test_SetFirstSeq(0, 0);
    }
    // Waits until session sid has written a packet of this type (its opening heartbeat: the channel is
    // registered and pending); a long time-out guards against a hang only.
    bool waitSent(int sid, uint8_t type) {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < guard) {
            for (auto &k : link->sent(sid))
                if (k.size() > 4 && k[4] == type) return true;
            std::this_thread::sleep_for(Ms(1));
        }
        return false;
    }
    // Both ends of session pair (sid, sid + 1) open channel ch.
    Pair openPair(int sid = 2, uint8_t ch = 0) {
        auto other = std::async(std::launch::async, [&] { return RSC_Create(sid + 1, 5000, ch); });
        Pair p;
        p.a = RSC_Create(sid, 5000, ch);
        p.b = other.get();
        EXPECT_GE(p.a, 0);
        EXPECT_GE(p.b, 0);
        open.push_back(p.a);
        open.push_back(p.b);
        return p;
    }
    void forget(int id) { open.erase(std::remove(open.begin(), open.end(), id), open.end()); }

    std::unique_ptr<FakeSession> link;
    std::vector<int> open;
};

struct LinkCase {
    const char *name;
    FakeLinkConditions cond;
    size_t bytes;
};

class RscTransfer : public RscChannel,
                    public ::testing::WithParamInterface<std::tuple<LinkCase, uint64_t>> {};

TEST_P(RscTransfer, BothWaysByteExact) {
    auto [lc, seed] = GetParam();
    SCOPED_TRACE(std::string(lc.name) + " seed " + std::to_string(seed));
    start(seed, lc.cond);
    Pair p = openPair();
    auto a2b = pattern(lc.bytes, (uint32_t)seed);
    auto b2a = pattern(lc.bytes, (uint32_t)seed + 100);
    auto wa = std::async(std::launch::async, [&] { writeAll(p.a, a2b, 1); });
    auto wb = std::async(std::launch::async, [&] { writeAll(p.b, b2a, 2); });
    auto ra = std::async(std::launch::async, [&] { return readN(p.a, b2a.size(), 60000); });
    auto gotB = readN(p.b, a2b.size(), 60000);
    wa.get();
    wb.get();
    auto gotA = ra.get();
    EXPECT_TRUE(gotB == a2b) << "a to b: " << gotB.size() << " of " << a2b.size();
    EXPECT_TRUE(gotA == b2a) << "b to a: " << gotA.size() << " of " << b2a.size();
    EXPECT_EQ(0, RSC_Destroy(p.a));
    forget(p.a);
    const int closed = readUntilClosed(p.b, 2000);
    if (lc.cond.lossPermille == 0) {
        EXPECT_EQ(RSC_ERR_END_OF_DATA, closed);
    } else {  // every FIN may be lost: the QUIT that follows still ends the peer's reads
        EXPECT_TRUE(closed == RSC_ERR_END_OF_DATA || closed == RSC_ERR_CLOSED) << closed;
    }
    EXPECT_EQ(0, RSC_Destroy(p.b));
    forget(p.b);
}

FakeLinkConditions cond(int delay, int jitter, int loss, int burst, int reorder, int dup) {
    FakeLinkConditions c;
    c.delayMs = delay;
    c.jitterMs = jitter;
    c.lossPermille = loss;
    c.burstMax = burst;
    c.reorderPermille = reorder;
    c.dupPermille = dup;
    return c;
}

// The same link with packets due together handed over as one burst (acknowledgements and wake-ups at its
// end).
FakeLinkConditions bursts(FakeLinkConditions c) {
    c.bursts = true;
    return c;
}

const LinkCase kLinks[] = {
    {"clean", cond(1, 0, 0, 1, 0, 0), 1 << 20},
    {"loss 1%", cond(5, 2, 10, 1, 0, 0), 256 << 10},
    {"loss 10% bursts", cond(5, 3, 100, 3, 0, 0), 256 << 10},
    {"reorder 5%", cond(5, 0, 0, 1, 50, 0), 256 << 10},
    {"duplicate 5%", cond(2, 0, 0, 1, 0, 50), 256 << 10},
    {"everything", cond(5, 4, 50, 2, 20, 10), 256 << 10},
    {"clean, bursts", bursts(cond(1, 0, 0, 1, 0, 0)), 1 << 20},
    {"loss 1%, bursts", bursts(cond(5, 2, 10, 1, 0, 0)), 256 << 10},
    {"everything, bursts", bursts(cond(5, 4, 50, 2, 20, 10)), 256 << 10},
};

// A reader that waits in the session's receive is woken there by data and by a local abort (its wait would
// otherwise run into the fake's 20 s guard), and gives the receive back on every way out.
TEST_F(RscChannel, AReaderWaitingInTheSessionsReceiveIsWokenThereAndGivesItBack) {
    FakeLinkConditions c = cond(1, 0, 0, 1, 0, 0);
    c.receiveHold = true;
    start(1, c);
    Pair p = openPair();
    uint8_t buf[4000];
    EXPECT_EQ(RSC_ERR_TIMEOUT, RSC_Read(p.b, buf, sizeof buf, 0));
    // Until the reader holds the session's receive (a 20 s guard against a hang only).
    auto waitHeld = [&] {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (link->receiveHolds() == 0 && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(Ms(1));
        EXPECT_EQ(1, link->receiveHolds());
    };
    const auto src = pattern(3000, 7);
    auto got = std::async(std::launch::async, [&] { return readN(p.b, src.size(), 60000); });
    waitHeld();
    writeAll(p.a, src, 4);
    EXPECT_TRUE(got.get() == src);
    EXPECT_EQ(0, link->receiveHolds());
    auto aborted = std::async(std::launch::async, [&] { return RSC_Read(p.b, buf, sizeof buf, 60000); });
    waitHeld();
    EXPECT_EQ(0, RSC_Abort(p.b));
    forget(p.b);
    EXPECT_EQ(RSC_ERR_LOCAL_ABORT, aborted.get());
    EXPECT_EQ(0, link->receiveHolds());
    EXPECT_GE(link->receiveTakes(), 2);
    EXPECT_EQ(0, link->receiveWaitsGuarded());
}

// A session whose first wait in the receive hands on, on the waiting thread, a heartbeat for another
// session's channel (as a reader holding the shared socket receives whatever comes for anyone).
class ForeignFirstSession : public FakeSession {
  public:
    using FakeSession::FakeSession;
    std::atomic<int> foreignTo{-1};
    bool waitReceive(void *h, int sid, uint8_t ch, uint64_t seen, uint32_t ms) override {
        const int to = foreignTo.exchange(-1);
        if (to < 0) return FakeSession::waitReceive(h, sid, ch, seen, ms);
        RSCHeader hb = rsc_Header_Make(RSC_MSG_HEARTBIT, 0, RSCSeq{0, 0}, 0);
        std::vector<uint8_t> pkt(RSC_HEADER_SIZE);
        rsc_Header_Write(pkt.data(), &hb);
        inject(to, 0, pkt);
        return true;
    }
};

// A reader idle on a quiet channel that holds the session's receive and is brought only another channel's
// packets gives the receive back at once (that channel's reader then receives its own traffic), does not take
// it again within the read, and still gets its own data.
TEST_F(RscChannel, AReaderHoldingTheReceiveGivesItBackWhenOnlyOthersPacketsCame) {
    FakeLinkConditions c = cond(1, 0, 0, 1, 0, 0);
    c.receiveHold = true;
    auto session = std::make_unique<ForeignFirstSession>(1, c);
    ForeignFirstSession *s = session.get();
    link = std::move(session);
    rsc_Session_Install(link.get());
    ASSERT_EQ(128, RSC_Initialize());
    Pair quiet = openPair(2), busy = openPair(4);
    s->foreignTo = 5;
    const auto src = pattern(3000, 9);
    auto got = std::async(std::launch::async, [&] { return readN(quiet.b, src.size(), 60000); });
    // Until the heartbeat went and the receive came back (a 20 s guard against a hang only).
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((s->foreignTo != -1 || link->receiveHolds() != 0) && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(Ms(1));
    EXPECT_EQ(-1, s->foreignTo.load());
    EXPECT_EQ(0, link->receiveHolds());
    EXPECT_EQ(1, link->receiveTakes());
    EXPECT_EQ(std::future_status::timeout, got.wait_for(Ms(0)));
    writeAll(quiet.a, src, 4);
    EXPECT_TRUE(got.get() == src);
    EXPECT_EQ(0, link->receiveWaitsGuarded());
    (void)busy;
}

// Data wakes the readers of its own channel: a reader waiting on a quiet channel sleeps through another
// channel's megabyte (it was woken for nothing per packet before), and is woken by its own data. Both with
// the wake-ups given at once and held for a burst's end.
TEST_F(RscChannel, AReaderOnAQuietChannelIsNotWokenByAnotherChannelsData) {
    for (bool burst : {false, true}) {
        SCOPED_TRACE(burst ? "bursts" : "packet by packet");
        FakeLinkConditions c = cond(1, 0, 0, 1, 0, 0);
        if (burst) c = bursts(c);
        start(1, c);
        Pair quiet = openPair(2), busy = openPair(4);
        const auto one = pattern(1, 3);
        auto got = std::async(std::launch::async, [&] { return readN(quiet.b, 1, 60000); });
        const auto src = pattern(1 << 20, 5);
        auto moved = std::async(std::launch::async, [&] { return readN(busy.b, src.size(), 60000); });
        writeAll(busy.a, src, 6);
        EXPECT_TRUE(moved.get() == src);
        writeAll(quiet.a, one, 7);
        EXPECT_TRUE(got.get() == one);
        RSCTestCounters n{};
        ASSERT_EQ(0, rsc_Test_Counters(quiet.b, &n));
        EXPECT_EQ(0u, n.emptyWakes);
        TearDown();
        open.clear();
    }
}

// The ACK2 a burst held goes at the burst's end, idle hooks or not: nothing waits for a time-out to be sent
// again.
TEST_F(RscChannel, AnAck2HeldForABurstGoesAtItsEnd) {
    FakeLinkConditions c = bursts(cond(1, 0, 0, 1, 0, 0));
    c.idleHooks = false;
    start(1, c);
    Pair p = openPair();
    for (size_t bytes : {(size_t)3000, (size_t)1, (size_t)20000}) {
        SCOPED_TRACE(bytes);
        auto src = pattern(bytes, (uint32_t)bytes);
        writeAll(p.a, src, 3);
        EXPECT_TRUE(readN(p.b, src.size(), 20000) == src);
        // Everything sent is acknowledged; a 20 s guard against a hang only.
        RSCStatus st{};
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (RSC_Status_Check(p.a, &st) == 0 && st.sendQBytes > 0 &&
               std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(Ms(1));
        EXPECT_EQ(0u, st.sendQBytes);
    }
    RSCTestCounters a{}, b{};
    ASSERT_EQ(0, rsc_Test_Counters(p.a, &a));
    ASSERT_EQ(0, rsc_Test_Counters(p.b, &b));
    EXPECT_EQ(0u, a.retransmitted);
    EXPECT_GT(a.dataSent, 0u);
    EXPECT_LE(b.acksSent, a.dataSent);
}

INSTANTIATE_TEST_SUITE_P(Links, RscTransfer,
                         ::testing::Combine(::testing::ValuesIn(kLinks), ::testing::Values(1u, 2u)));

TEST_F(RscChannel, TransferAcrossTheEpochWrap) {
    rsc_Test_SetFirstSeq(RSC_EPOCH_LAST_ID - 30, 0);
    start(3, cond(3, 2, 30, 2, 20, 10));
    Pair p = openPair();
    auto data = pattern(200 << 10, 9);
    auto w = std::async(std::launch::async, [&] { writeAll(p.a, data, 3); });
    auto got = readN(p.b, data.size(), 60000);
    w.get();
    EXPECT_TRUE(got == data) << got.size();
}

TEST_F(RscChannel, ACloseWhoseFinNeverArrivesStillEndsThePeersReads) {
    start();
    Pair p = openPair();
    link->dropType(2, RSC_MSG_FIN, 1000);
    link->dropType(2, RSC_MSG_QUIT, 2);
    EXPECT_EQ(0, RSC_Destroy(p.a));  // gives the FIN up
    forget(p.a);
    EXPECT_EQ(RSC_ERR_CLOSED, readUntilClosed(p.b, 2000));
}

// Our direction loses the FIN six times in a row (a burst that the closing watchdog never sees: the peer's
// heartbeats still arrive): the FIN is sent until it gets through, and the peer reads the end of its data,
// not a close.
TEST_F(RscChannel, AFinLostSixTimesStillEndsThePeersReadsAtTheEndOfData) {
    start();
    Pair p = openPair();
    const auto data = pattern(20000, 3);
    writeAll(p.a, data, 3);
    EXPECT_TRUE(readN(p.b, data.size(), 20000) == data);
    link->dropType(2, RSC_MSG_FIN, 6);
    EXPECT_EQ(0, RSC_Destroy(p.a));
    forget(p.a);
    int fins = 0;
    for (auto &k : link->sent(2))
        if (k.size() > 4 && k[4] == RSC_MSG_FIN) ++fins;
    EXPECT_GE(fins, 7);
    EXPECT_EQ(RSC_ERR_END_OF_DATA, readUntilClosed(p.b, 2000));
}

// The peer's direction loses everything for some six seconds (its heartbeats, their answers and its
// acknowledgements of our last packet) while we close: the close waits the silence out, then the FIN goes,
// and the peer reads the end of its data.
TEST_F(RscChannel, ACloseOutlivesSixSecondsOfThePeersSilence) {
    start();
    Pair p = openPair();
    for (uint8_t type : {RSC_MSG_HEARTBIT, RSC_MSG_HEARTBIT_ACK}) link->dropType(3, type, 6);
    for (uint8_t type : {RSC_MSG_DATA_ACK2, RSC_MSG_DATA_SACK2}) link->dropType(3, type, 8);
    const auto data = pattern(1000, 4);
    writeAll(p.a, data, 4);
    EXPECT_TRUE(readN(p.b, data.size(), 20000) == data);
    EXPECT_EQ(0, RSC_Destroy(p.a));
    forget(p.a);
    EXPECT_EQ(RSC_ERR_END_OF_DATA, readUntilClosed(p.b, 2000));
}

// A lone small message (nothing sent after it, as the tunnel's pause and resume messages go) is lost six
// times in a row while the peer's heartbeats keep coming: it is sent again at the plain time-out each time,
// and arrives before the sender has sent a few of its own heartbeats (doubling, the seventh try would
// leave some sixty time-outs, several seconds, after the first).
TEST_F(RscChannel, ALoneMessageLostAgainAndAgainIsSentWithoutBackingOff) {
    start();
    Pair p = openPair();
    const auto warm = pattern(5000, 8);  // round-trip samples first
    writeAll(p.a, warm, 8);
    ASSERT_TRUE(readN(p.b, warm.size(), 20000) == warm);
    auto count = [&](uint8_t type) {
        int n = 0;
        for (auto &k : link->sent(2))
            if (k.size() > 4 && k[4] == type) ++n;
        return n;
    };
    link->dropType(2, RSC_MSG_DATA, 6);
    const int heartbeats = count(RSC_MSG_HEARTBIT), data = count(RSC_MSG_DATA);
    const uint8_t msg[4] = {1, 2, 3, 4};
    ASSERT_EQ(4, RSC_Write(p.a, msg, 4));
    RSC_Flush(p.a);
    EXPECT_TRUE(readN(p.b, 4, 30000) == std::vector<uint8_t>(msg, msg + 4));
    EXPECT_EQ(7, count(RSC_MSG_DATA) - data);
    EXPECT_LE(count(RSC_MSG_HEARTBIT) - heartbeats, 3);
}

TEST_F(RscChannel, InitialiseTwiceAndDeinitialiseWithOpenChannels) {
    start();
    EXPECT_EQ(RSC_ERR_ALREADY_INITIALIZED, RSC_Initialize());
    Pair p = openPair();
    EXPECT_EQ(RSC_ERR_CHANNELS_OPEN, RSC_DeInitialize());
    (void)p;
}

TEST_F(RscChannel, SecondChannelOnOneSessionChannelIsBusyEvenBehindAFreeEntry) {
    start();
    Pair first = openPair(2, 0);
    Pair second = openPair(4, 0);
    // Free the entry before the first pair's; the busy check must still see the first pair.
    EXPECT_EQ(0, RSC_Abort(first.a));
    forget(first.a);
    Pair third = openPair(2, 1);
    (void)third;
    (void)second;
    EXPECT_EQ(RSC_ERR_CHANNEL_BUSY, RSC_Create(3, 100, 0));
    EXPECT_EQ(RSC_ERR_CHANNEL_BUSY, RSC_Create(4, 100, 0));
    EXPECT_EQ(RSC_ERR_BAD_ARGUMENT, RSC_Create(4, 100, 32));
}

TEST_F(RscChannel, PeerAbortReachesReadWriteAndDestroy) {
    start();
    Pair p = openPair();
    ASSERT_EQ(0, RSC_Abort(p.a));
    forget(p.a);
    uint8_t b[8] = {};
    int r = RSC_ERR_TIMEOUT;
    for (int i = 0; i < 100 && r == RSC_ERR_TIMEOUT; ++i) r = RSC_Read(p.b, b, 8, 10);
    EXPECT_EQ(RSC_ERR_REMOTE_ABORT, r);
    EXPECT_EQ(RSC_ERR_REMOTE_ABORT, RSC_Write(p.b, b, 8));
    EXPECT_EQ(RSC_ERR_REMOTE_ABORT, RSC_Destroy(p.b));
    forget(p.b);
}

// A session that ends without telling its channels (it ended before the channel listened, or its news was
// lost) ends the channel's reads with the session's error, a short wait's and a long one's alike, instead of
// time-outs for ever; what had arrived is read first.
TEST_F(RscChannel, ASessionThatEndedSilentlyEndsTheReadsWithItsError) {
    start();
    for (const int waitMs : {50, 60000}) {
        SCOPED_TRACE(waitMs);
        const int sid = waitMs == 50 ? 2 : 4;
        Pair p = openPair(sid);
        const uint8_t out[4] = {1, 2, 3, 4};
        ASSERT_EQ(4, RSC_Write(p.b, out, 4));
        uint8_t in[8] = {};
        int r = RSC_ERR_TIMEOUT;
        for (int i = 0; i < 1000 && r == RSC_ERR_TIMEOUT; ++i) r = RSC_Read(p.a, in, 8, 10);
        ASSERT_EQ(4, r);
        link->close(sid);
        r = RSC_ERR_TIMEOUT;
        // (One long wait: it must not run its whole minute.)
        for (int i = 0; i < (waitMs == 50 ? 100 : 1) && r == RSC_ERR_TIMEOUT; ++i)
            r = RSC_Read(p.a, in, 8, waitMs);
        EXPECT_EQ(-22, r);
    }
}

TEST_F(RscChannel, CreateExitEndsBothOpenings) {
    start();
    link->mute(3);  // the far end never answers, so both openings stay pending
    auto waiting = std::async(std::launch::async, [] { return RSC_Create(2, 5000, 0); });
    auto peer = std::async(std::launch::async, [] { return RSC_Create(3, 5000, 0); });
    ASSERT_TRUE(waitSent(2, RSC_MSG_HEARTBIT));
    ASSERT_TRUE(waitSent(3, RSC_MSG_HEARTBIT));
    EXPECT_EQ(0, RSC_Create_Exit(2, 0));
    EXPECT_EQ(RSC_ERR_LOCAL_EXIT, waiting.get());
    EXPECT_EQ(RSC_ERR_REMOTE_EXIT, peer.get());
    EXPECT_EQ(RSC_ERR_BAD_ARGUMENT, RSC_Create_Exit(-1, 0));
    EXPECT_EQ(RSC_ERR_BAD_ID, RSC_Create_Exit(2, 0));
}

TEST_F(RscChannel, ProtocolSixNeverAnsweredTimesOut) {
    start();
    link->mute(3);
    auto peer = std::async(std::launch::async, [] { return RSC_Create(3, 300, 0); });
    EXPECT_EQ(RSC_ERR_TIMEOUT, RSC_Create(2, 300, 0));
    peer.get();
}

TEST_F(RscChannel, WriteOf3000MakesTwoPacketsAndLeaves440) {
    start();
    Pair p = openPair();
    size_t before = 0;
    for (auto &k : link->sent(2)) before += k.size() > 4 && k[4] == RSC_MSG_DATA;
    std::vector<uint8_t> d = pattern(3000, 4);
    EXPECT_EQ(3000, RSC_Write(p.a, d.data(), 3000));
    // Two full packets leave inside the write; the 440 left over wait for a flush or the send thread's next
    // pass (which may come before the count).
    std::vector<size_t> sizes;
    for (auto &k : link->sent(2))
        if (k.size() > 4 && k[4] == RSC_MSG_DATA) sizes.push_back(k.size() - RSC_HEADER_SIZE);
    sizes.erase(sizes.begin(), sizes.begin() + (std::ptrdiff_t)before);
    EXPECT_TRUE(sizes == (std::vector<size_t>{1280, 1280}) || sizes == (std::vector<size_t>{1280, 1280, 440}))
        << sizes.size() << " packets";
    EXPECT_EQ(0, RSC_Flush(p.a));
    auto got = readN(p.b, 3000, 5000);
    EXPECT_TRUE(got == d);
    EXPECT_EQ(RSC_ERR_BAD_ARGUMENT, RSC_Write(p.a, d.data(), -1));
}

TEST_F(RscChannel, SendBufferLimitRefusesBeyondIt) {
    start();
    Pair p = openPair();
    link->mute(3);  // nothing acknowledged: the queue stays
    std::vector<uint8_t> d(9000, 1);
    ASSERT_EQ(0, RSC_Set_Max_SendBuffer_Size(p.a, 10000));
    ASSERT_EQ(9000, RSC_Write(p.a, d.data(), 9000));
    ASSERT_EQ(0, RSC_Flush(p.a));
    EXPECT_EQ(RSC_ERR_SEND_BUFFER_FULL, RSC_Write(p.a, d.data(), 1001));
    EXPECT_EQ(1000, RSC_Write(p.a, d.data(), 1000));
}

TEST_F(RscChannel, BlockedWriterIsReleasedByDestroy) {
    start();
    Pair p = openPair();
    link->mute(3);
    std::vector<uint8_t> d(1 << 20, 2);
    ASSERT_EQ((int)d.size(), RSC_Write(p.a, d.data(), (int)d.size()));
    ASSERT_EQ(0, RSC_Flush(p.a));
    ASSERT_EQ(100, RSC_Write(p.a, d.data(), 100));
    ASSERT_EQ(0, RSC_Flush(p.a));
    auto blocked = std::async(std::launch::async, [&] { return RSC_Write(p.a, d.data(), 100); });
    EXPECT_EQ(std::future_status::timeout, blocked.wait_for(Ms(200)));
    auto destroy = std::async(std::launch::async, [&] { return RSC_Destroy(p.a); });
    EXPECT_EQ(RSC_ERR_CLOSED, blocked.get());
    destroy.get();
    forget(p.a);
}

TEST_F(RscChannel, ReadTimeOuts) {
    start();
    Pair p = openPair();
    uint8_t b[4];
    for (int t : {0, 5, 100}) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(RSC_ERR_TIMEOUT, RSC_Read(p.a, b, 4, t));
        auto ms = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(ms, t == 0 ? 0 : t == 5 ? 9 : 90) << t;
        EXPECT_LT(ms, t + 1000) << t;
    }
    EXPECT_EQ(RSC_ERR_BAD_ARGUMENT, RSC_Read(p.a, b, -1, 0));
}

TEST_F(RscChannel, FlushedBytesArriveWithoutWaitingForTheCycle) {
    start(1, cond(10, 0, 0, 1, 0, 0));
    Pair p = openPair();
    auto dataSent = [&] {
        size_t n = 0;
        for (auto &k : link->sent(2)) n += k.size() > 4 && k[4] == RSC_MSG_DATA;
        return n;
    };
    uint8_t d[100] = {7};
    const size_t before = dataSent();
    ASSERT_EQ(100, RSC_Write(p.a, d, 100));
    EXPECT_EQ(before, dataSent());  // a short write waits in the buffer
    ASSERT_EQ(0, RSC_Flush(p.a));
    // The flush itself hands the packet to the session, not the send thread at its next cycle.
    EXPECT_EQ(before + 1, dataSent());
    auto got = readN(p.b, 100, 20000);
    EXPECT_EQ(100u, got.size());
}

TEST_F(RscChannel, ConcurrentWriteReadDestroyAndAbort) {
    start(5, cond(2, 1, 20, 2, 10, 10));
    Pair p = openPair();
    std::atomic<bool> go{true};
    std::atomic<size_t> read{0};
    auto writer = std::async(std::launch::async, [&] {
        std::vector<uint8_t> d(700, 3);
        while (go && RSC_Write(p.a, d.data(), (int)d.size()) > 0) {
        }
    });
    auto reader = std::async(std::launch::async, [&] {
        uint8_t b[512];
        while (go) {
            int r = RSC_Read(p.b, b, sizeof b, 20);
            if (r < 0 && r != RSC_ERR_TIMEOUT) break;
            if (r > 0) read += (size_t)r;
        }
    });
    // The ends close while the transfer is under way: once some data has crossed.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (read.load() < 64 * 1024 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(Ms(1));
    EXPECT_GE(read.load(), 64u * 1024);
    auto abortB = std::async(std::launch::async, [&] { return RSC_Abort(p.b); });
    int ra = RSC_Destroy(p.a);
    int rb = abortB.get();
    go = false;
    writer.get();
    reader.get();
    EXPECT_TRUE(ra == 0 || ra == RSC_ERR_REMOTE_ABORT) << ra;
    EXPECT_TRUE(rb == 0 || rb == RSC_ERR_REMOTE_ABORT) << rb;
    forget(p.a);
    forget(p.b);
}

}  // namespace

namespace {

// A scripted peer on session 3: session 2's own packets vanish, the test answers instead.
class RscScripted : public RscChannel {
  protected:
    void inject(uint8_t type, RSCSeq seq = {0, 0}, const std::string &data = "", uint8_t index = 0) {
        RSCHeader h = rsc_Header_Make(type, (uint16_t)data.size(), seq, index);
        std::vector<uint8_t> b(RSC_HEADER_SIZE + data.size());
        rsc_Header_Write(b.data(), &h);
        std::copy(data.begin(), data.end(), b.begin() + RSC_HEADER_SIZE);
        link->inject(2, 0, b);
    }
    // Opens session 2's channel against a protocol-5 peer that sends one heartbeat.
    int openScripted() {
        link->protocol = 5;
        link->mute(2);
        auto c = std::async(std::launch::async, [] { return RSC_Create(2, 10000, 0); });
        if (!waitSent(2, RSC_MSG_HEARTBIT)) ADD_FAILURE() << "session 2 never opened";
        inject(RSC_MSG_HEARTBIT, {0, 0}, "", 77);
        int id = c.get();
        if (id >= 0) open.push_back(id);
        return id;
    }
};

TEST_F(RscScripted, ProtocolFiveEstablishesOnTheFirstPacketSixNeedsItsHeartbeatAcknowledged) {
    start();
    EXPECT_GE(openScripted(), 0);
    link->protocol = 6;
    link->mute(4);
    auto c = std::async(std::launch::async, [] { return RSC_Create(4, 10000, 0); });
    ASSERT_TRUE(waitSent(4, RSC_MSG_HEARTBIT));
    RSCHeader h = rsc_Header_Make(RSC_MSG_HEARTBIT, 0, {0, 0}, 78);
    std::vector<uint8_t> b(RSC_HEADER_SIZE);
    rsc_Header_Write(b.data(), &h);
    link->inject(4, 0, b);
    EXPECT_EQ(std::future_status::timeout, c.wait_for(Ms(200)));
    h.type = RSC_MSG_HEARTBIT_ACK;
    h.index = 0;  // an acknowledgement echoes our own index; 0 finds the channel by session and channel
    rsc_Header_Write(b.data(), &h);
    link->inject(4, 0, b);
    int id = c.get();
    EXPECT_GE(id, 0);
    if (id >= 0) open.push_back(id);
}

TEST_F(RscScripted, GapLeftWhenThePeerClosedIsReportedClosed) {
    start();
    int id = openScripted();
    ASSERT_GE(id, 0);
    inject(RSC_MSG_DATA, {1, 0}, "late");  // packet 0 never comes
    inject(RSC_MSG_FIN, RSC_FIN_SEQ);
    uint8_t b[8];
    EXPECT_EQ(RSC_ERR_CLOSED, RSC_Read(id, b, 8, 0));
}

TEST_F(RscScripted, PeerThatKeepsTalkingButNeverAcknowledgesTheFinIsGivenUp) {
    start();
    int id = openScripted();
    ASSERT_GE(id, 0);
    auto destroy = std::async(std::launch::async, [id] { return RSC_Destroy(id); });
    bool done = false;
    for (int i = 0; i < 150 && !done; ++i) {  // 15 s of heartbeats at most
        inject(RSC_MSG_HEARTBIT, {0, 0}, "", 77);
        done = destroy.wait_for(Ms(100)) == std::future_status::ready;
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(0, destroy.get());
    forget(id);
}

TEST_F(RscScripted, AbortDuringAGracefulCloseEndsIt) {
    start();
    int id = openScripted();
    ASSERT_GE(id, 0);
    auto destroy = std::async(std::launch::async, [id] { return RSC_Destroy(id); });
    ASSERT_TRUE(waitSent(2, RSC_MSG_FIN));  // the graceful close is under way; the peer never acknowledges
    EXPECT_EQ(std::future_status::timeout, destroy.wait_for(Ms(0)));
    EXPECT_EQ(0, RSC_Abort(id));
    EXPECT_EQ(std::future_status::ready, destroy.wait_for(Ms(20000)));
    forget(id);
}

}  // namespace

namespace {

// The long sweep: 1 MB each way over many seeds at up to 10 % loss with bursts, reordering, duplication and
// jitter. Run by the ctest "rsc_seed_sweep" (label slow), which sets QV_RSC_SWEEP.
class RscSweep : public RscChannel {};

TEST_F(RscSweep, MegabyteEachWayOverSeeds) {
    if (!getenv("QV_RSC_SWEEP")) GTEST_SKIP() << "long sweep: run the ctest rsc_seed_sweep (label slow)";
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        FakeLinkConditions c = cond(5, 5, (int)(seed * 8 % 101), 1 + (int)(seed % 4), 20, 5);
        SCOPED_TRACE("seed " + std::to_string(seed) + " loss " + std::to_string(c.lossPermille) +
                     " permille");
        printf("seed %llu loss %d permille burst %d\n", (unsigned long long)seed, c.lossPermille, c.burstMax);
        start(seed, c);
        Pair p = openPair();
        auto a2b = pattern(1 << 20, (uint32_t)seed);
        auto b2a = pattern(1 << 20, (uint32_t)seed + 7);
        auto wa = std::async(std::launch::async, [&] { writeAll(p.a, a2b, 1); });
        auto wb = std::async(std::launch::async, [&] { writeAll(p.b, b2a, 2); });
        auto ra = std::async(std::launch::async, [&] { return readN(p.a, b2a.size(), 240000); });
        auto gotB = readN(p.b, a2b.size(), 240000);
        wa.get();
        wb.get();
        EXPECT_TRUE(gotB == a2b);
        EXPECT_TRUE(ra.get() == b2a);
        EXPECT_EQ(0, RSC_Abort(p.a));
        int rb = RSC_Abort(p.b);  // the peer's abort may have arrived first
        EXPECT_TRUE(rb == 0 || rb == RSC_ERR_REMOTE_ABORT) << rb;
        open.clear();
        EXPECT_EQ(0, RSC_DeInitialize());
        link.reset();
    }
    start();  // for TearDown
}

}  // namespace

namespace {

TEST(RscSettings, MaxPacketDataSizeBoundsAndVersion) {
    for (auto [bytes, want] :
         {std::pair<int, int>{99, RSC_ERR_BAD_ARGUMENT}, {1281, RSC_ERR_BAD_ARGUMENT}, {100, 0}, {1280, 0}})
        EXPECT_EQ(want, RSC_Set_MaxPacketDataSize(bytes)) << bytes;
    EXPECT_EQ(0x03010523, RSC_Get_Version());
}

}  // namespace
