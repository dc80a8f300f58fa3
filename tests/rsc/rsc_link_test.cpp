// The reliable stream over the link emulator: both ends in one process on the emulator's session pair, with
// the session layer's idle-hook timing. A megabyte each way arrives byte-exact (SHA-256) under loss with
// bursts, reordering, duplication and jitter, also across the epoch wrap; a flush does not wait for the send
// thread's cycle; a scripted peer sees the acknowledgements it is owed.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "p2p/stream/rsc_api.h"
#include "p2p/stream/rsc_packet.h"
#include "p2p/stream/rsc_rate.h"
#include "p2p/stream/rsc_test_util.h"
#include "rsc_emu_session.h"
#include "session_pair.h"

namespace {

using namespace rsctest;
using Ms = std::chrono::milliseconds;

std::string sha256(const std::vector<uint8_t> &v) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(v.data(), v.size(), md, &n, EVP_sha256(), nullptr);
    std::string hex;
    char b[3];
    for (unsigned i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    return hex;
}

linkemu::Profile profile(uint32_t delayMs, uint32_t jitterMs, uint32_t lossPermille, uint32_t burstLen,
                         uint32_t reorderPermille, uint32_t dupPermille) {
    linkemu::Profile p;
    p.delayUs = delayMs * 1000;
    p.jitterUs = jitterMs * 1000;
    if (burstLen > 1) {
        // Losses come in bursts of mean length burstLen, entered so that about lossPermille are lost.
        p.leaveBurstPpm = linkemu::kMillion / burstLen;
        p.enterBurstPpm = lossPermille * 1000 / burstLen;
    } else {
        p.lossPpm = lossPermille * 1000;
    }
    p.reorderPpm = reorderPermille * 1000;
    p.duplicatePpm = dupPermille * 1000;
    return p;
}

linkemu::Profile reorderingJitter(linkemu::Profile p) {
    p.jitterMayReorder = true;
    return p;
}

class RscLink : public ::testing::Test {
  protected:
    void start(uint64_t seed, const linkemu::Profile &p, linkemu::SessionOptions o = {}) {
        pair = std::make_unique<linkemu::SessionPair>(seed, p, o);
        session = std::make_unique<EmuRscSession>(*pair);
        printf("%s\n", pair->banner().c_str());
        rsc_Session_Install(session.get());
        ASSERT_EQ(128, RSC_Initialize());
    }
    void stop() {
        if (!pair) return;
        for (int id : open) RSC_Abort(id);
        open.clear();
        EXPECT_EQ(0, RSC_DeInitialize());
        rsc_Session_Install(nullptr);
        session.reset();
        pair.reset();
    }
    void TearDown() override {
        stop();
        rsc_Test_SetFirstSeq(0, 0);
    }
    // Both ends of session pair (2, 3) open channel 0.
    void openPair() {
        auto other = std::async(std::launch::async, [] { return RSC_Create(3, 5000, 0); });
        a = RSC_Create(2, 5000, 0);
        b = other.get();
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        open = {a, b};
    }
    // A megabyte each way at once, compared by SHA-256, then a graceful close from a.
    void megabyteEachWay(uint64_t seed, size_t bytes = 1 << 20, int budgetMs = 180000) {
        openPair();
        if (HasFatalFailure()) return;
        const auto a2b = pattern(bytes, (uint32_t)seed), b2a = pattern(bytes, (uint32_t)seed + 1000);
        auto t0 = std::chrono::steady_clock::now();
        auto wa = std::async(std::launch::async, [&] { writeAll(a, a2b, 1); });
        auto wb = std::async(std::launch::async, [&] { writeAll(b, b2a, 2); });
        auto ra = std::async(std::launch::async, [&] { return readN(a, b2a.size(), budgetMs); });
        auto gotB = readN(b, a2b.size(), budgetMs);
        wa.get();
        wb.get();
        auto gotA = ra.get();
        auto ms = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(sha256(a2b), sha256(gotB)) << "a to b: " << gotB.size() << " of " << a2b.size() << " bytes";
        EXPECT_EQ(sha256(b2a), sha256(gotA)) << "b to a: " << gotA.size() << " of " << b2a.size() << " bytes";
        const linkemu::RscTally ta = pair->tally(2), tb = pair->tally(3);
        printf(
            "seed %llu: %zu bytes each way in %lld ms; data packets a %llu (%llu again), b %llu (%llu "
            "again); "
            "acks a %llu, b %llu\n",
            (unsigned long long)seed, bytes, (long long)ms, (unsigned long long)ta.data,
            (unsigned long long)ta.retransmitted, (unsigned long long)tb.data,
            (unsigned long long)tb.retransmitted, (unsigned long long)ta.acks, (unsigned long long)tb.acks);
        printf("  link a>b: %s\n  link b>a: %s\n", linkemu::describe(pair->counters(2)).c_str(),
               linkemu::describe(pair->counters(3)).c_str());
        EXPECT_EQ(0, RSC_Destroy(a));
        uint8_t one[1];
        int r = RSC_ERR_TIMEOUT;
        for (int i = 0; i < 100 && r == RSC_ERR_TIMEOUT; ++i) r = RSC_Read(b, one, 1, 100);
        EXPECT_EQ(RSC_ERR_END_OF_DATA, r);
        int rb = RSC_Destroy(b);
        EXPECT_TRUE(rb == 0) << rb;
        open.clear();
    }

    std::unique_ptr<linkemu::SessionPair> pair;
    std::unique_ptr<EmuRscSession> session;
    std::vector<int> open;
    int a = -1, b = -1;
};

struct LinkCase {
    const char *name;
    uint64_t seed;
    linkemu::Profile p;
};

class RscLinkExact : public RscLink, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(RscLinkExact, MegabyteEachWayArrivesByteExact) {
    const LinkCase &c = GetParam();
    SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(c.seed));
    start(c.seed, c.p);
    megabyteEachWay(c.seed);
}

// The fast lane: a few seeds, up to 10 % loss in bursts with reordering, duplication and jitter.
const LinkCase kFast[] = {
    {"loss 1%, reorder 1%, dup 0.5%", 1, profile(25, 2, 10, 1, 10, 5)},
    {"loss 5% in bursts of 3, reorder 1%, dup 0.5%", 2, profile(10, 3, 50, 3, 10, 5)},
    {"loss 10% in bursts of 2, reorder 2%, dup 1%", 3, profile(5, 3, 100, 2, 20, 10)},
    {"loss 5%, jitter reordering nearly every packet", 4, reorderingJitter(profile(5, 3, 50, 1, 0, 5))},
    // The long sweep's seed 43: its close lost the FIN four times in a row now and then.
    {"loss 10% in bursts of 4, 52 ms round trip", 43, profile(26, 2, 99, 4, 10, 5)},
};

INSTANTIATE_TEST_SUITE_P(Seeds, RscLinkExact, ::testing::ValuesIn(kFast));

TEST_F(RscLink, MegabyteEachWayAcrossTheEpochWrap) {
    // Both directions pass from (0xf0000000, 0) to (0, 1) a few hundred packets in.
    rsc_Test_SetFirstSeq(RSC_EPOCH_LAST_ID - 300, 0);
    start(4, profile(5, 2, 30, 2, 10, 5));
    megabyteEachWay(4);
}

// 100 bytes and a flush at 10 ms one way: the packet enters the link inside RSC_Flush, so the emulator
// schedules its arrival 10 ms after the call, not after the send thread's next cycle (up to 100 ms). The
// schedule is the emulator's own clock stamps; the wall time the reader took is printed, with a generous
// bound only (a loaded machine may delay the delivery thread).
TEST_F(RscLink, FlushedBytesAreScheduledOneWayAfterTheFlush) {
    start(5, profile(10, 0, 0, 1, 0, 0));
    openPair();
    ASSERT_FALSE(HasFatalFailure());
    std::this_thread::sleep_for(Ms(300));  // let the opening's acknowledgements settle
    const auto payload = pattern(100, 5);
    for (int round = 0; round < 5; ++round) {
        const size_t before = pair->sent(2).size();
        ASSERT_EQ(100, RSC_Write(a, payload.data(), 100));
        const uint64_t t0 = linkemu::monoUs();
        ASSERT_EQ(0, RSC_Flush(a));
        const uint64_t t1 = linkemu::monoUs();
        auto got = readN(b, 100, 5000);
        const uint64_t t2 = linkemu::monoUs();
        EXPECT_TRUE(got == payload);
        auto sent = pair->sent(2);
        const linkemu::SentPacket *data = nullptr;
        for (size_t i = before; i < sent.size(); ++i)
            if (sent[i].bytes.size() == RSC_HEADER_SIZE + 100 && sent[i].bytes[4] == RSC_MSG_DATA)
                data = &sent[i];
        ASSERT_NE(nullptr, data) << "the flush sent no data packet";
        EXPECT_GE(data->offeredUs, t0);
        EXPECT_LE(data->offeredUs, t1);  // inside the flush call
        EXPECT_EQ(10000u, data->releaseUs - data->offeredUs);
        EXPECT_LE(data->releaseUs - t0, 30000u) << "scheduled arrival after the flush, emulator clock";
        EXPECT_LT(t2 - t0, 1000000u);
        printf(
            "flush round %d: scheduled arrival %.1f ms after the flush (emulator); read after %.1f ms "
            "(wall)\n",
            round, (data->releaseUs - t0) / 1000.0, (t2 - t0) / 1000.0);
    }
}

// Above 1 MiB queued a writer waits; the acknowledgements of a 300 ms round trip release it, not an error.
TEST_F(RscLink, WriterBlockedAboveOneMebibyteIsReleasedByAcknowledgements) {
    start(9, profile(150, 0, 0, 1, 0, 0));
    openPair();
    ASSERT_FALSE(HasFatalFailure());
    const auto first = pattern((1 << 20) + 2000, 9), second = pattern(100, 10);
    const uint64_t t0 = linkemu::monoUs();  // before the first packet leaves
    ASSERT_EQ((int)first.size(), RSC_Write(a, first.data(), (int)first.size()));
    ASSERT_EQ(0, RSC_Flush(a));
    RSCStatus st{};
    ASSERT_EQ(0, RSC_Status_Check(a, &st));
    EXPECT_GT(st.sendQBytes, 1048576u);
    auto reader = std::async(std::launch::async, [&] { return readN(b, first.size() + 100, 60000); });
    EXPECT_EQ(100, RSC_Write(a, second.data(), 100));
    const uint64_t waited = linkemu::monoUs() - t0;
    EXPECT_GE(waited, 290000u);  // no acknowledgement can come back sooner
    ASSERT_EQ(0, RSC_Flush(a));
    auto got = reader.get();
    std::vector<uint8_t> want = first;
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(sha256(want), sha256(got));
    printf("blocked writer released after %.0f ms\n", waited / 1000.0);
}

// On a short path whose receiver acknowledges every sixteenth packet (as the tunnel's channels do), the
// sender's window covers the batches the acknowledgements come in, not only the path product of a few
// packets: with a smaller window every batch would wait for the receiver's idle hook, one round of thread
// wake-ups per window.
TEST_F(RscLink, AShortPathsWindowCoversTheReceiversAcknowledgementBatches) {
    linkemu::Profile p = profile(0, 0, 0, 1, 0, 0);
    p.delayUs = 50;
    p.rateBps = 400000000;  // a path product of four packets
    p.queueLimitBytes = 250000;
    start(31, p);
    openPair();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(0, RSC_Set_Max_Pending_ACK_Number(b, 15));
    const auto data = pattern(8 << 20, 31);
    auto w = std::async(std::launch::async, [&] { writeAll(a, data, 31); });
    const auto got = readN(b, data.size(), 120000);
    w.get();
    ASSERT_EQ(sha256(data), sha256(got));
    RSCPrivateStatus st{};
    ASSERT_EQ(0, RSC_Private_Status_Check(RSC_PRIVATE_MAGIC, a, &st));
    printf("window after 8 MB: %u packets\n", st.cwnd);
    EXPECT_GT(st.cwnd, 16u);
}

// A channel keeps the packet size it was created with; a later, smaller size applies to new channels only,
// and a private packet longer than its channel's size is refused.
TEST_F(RscLink, EachChannelKeepsItsOwnPacketSize) {
    start(10, linkemu::Profile{});
    openPair();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(0, RSC_Set_MaxPacketDataSize(100));
    auto other = std::async(std::launch::async, [] { return RSC_Create(5, 5000, 1); });
    const int small = RSC_Create(4, 5000, 1);
    const int smallPeer = other.get();
    ASSERT_EQ(0, RSC_Set_MaxPacketDataSize(1280));
    ASSERT_GE(small, 0);
    ASSERT_GE(smallPeer, 0);
    open.push_back(small);
    open.push_back(smallPeer);
    const auto d = pattern(3000, 11);
    ASSERT_EQ(3000, RSC_Write(a, d.data(), 3000));
    ASSERT_EQ(3000, RSC_Write(small, d.data(), 3000));
    ASSERT_EQ(0, RSC_Flush(a));
    ASSERT_EQ(0, RSC_Flush(small));
    RSC_Private_Write(RSC_PRIVATE_MAGIC, small, d.data(), 101);  // beyond its 100: refused
    RSC_Private_Write(RSC_PRIVATE_MAGIC, a, d.data(), 1280);
    auto sizes = [&](int sid) {
        std::vector<size_t> v;
        for (auto &p : pair->sent(sid))
            if (p.bytes[4] == RSC_MSG_DATA || p.bytes[4] == RSC_MSG_PRIVATE_DATA)
                v.push_back(p.bytes.size() - RSC_HEADER_SIZE);
        return v;
    };
    EXPECT_EQ((std::vector<size_t>{1280, 1280, 440, 1280}), sizes(2));
    auto s4 = sizes(4);
    ASSERT_EQ(30u, s4.size());
    for (size_t n : s4) EXPECT_EQ(100u, n);
    EXPECT_TRUE(readN(b, 3000 + 1280, 5000) == [&] {
        auto w = d;
        w.insert(w.end(), d.begin(), d.begin() + 1280);
        return w;
    }());
    EXPECT_TRUE(readN(smallPeer, 3000, 5000) == d);
}

// Steady random loss: a lost packet is repaired on the selective acknowledgement that shows it missing
// rather than by its time-out, nothing else is sent again, and the window is not reduced for each loss. The
// counts are of the sending end (a), over 4 MB one way at 5 % loss in each direction and a 20 ms round trip
// (some 170 losses).
TEST_F(RscLink, LossesAreRepairedOnSelectiveAcknowledgementAndNothingElseIsSentAgain) {
    start(11, profile(10, 0, 50, 1, 0, 0));
    openPair();
    if (HasFatalFailure()) return;
    const auto data = pattern(4 << 20, 11);
    auto w = std::async(std::launch::async, [&] { writeAll(a, data, 3); });
    const auto got = readN(b, data.size(), 120000);
    w.get();
    ASSERT_EQ(sha256(data), sha256(got));
    RSCTestCounters k{};
    ASSERT_EQ(0, rsc_Test_Counters(a, &k));
    printf("sent %llu, again %llu (%llu on selective acknowledgement, %llu on time-out), %llu reductions\n",
           (unsigned long long)k.dataSent, (unsigned long long)k.retransmitted,
           (unsigned long long)k.fastRetransmits, (unsigned long long)k.timeouts,
           (unsigned long long)k.reductions);
    const uint64_t lost = pair->counters(2).lost;
    ASSERT_GT(lost, 10u);
    // Every lost data packet is sent again (the other losses hit heartbeats and their answers, which are
    // not), and not much more: only what the acknowledgements show missing.
    const linkemu::RscTally t = pair->tally(2);
    EXPECT_GE(k.retransmitted + t.other + t.acks, lost);
    EXPECT_LE(k.retransmitted * 2, lost * 3);
    EXPECT_LT(k.timeouts * 3, k.fastRetransmits);
    EXPECT_LT(k.reductions * 4, lost);
}

// A reader that finds nothing to read while a flow of full packets keeps coming lets a few more gather before
// it sleeps for data (one wake-up and one acknowledgement for several); a request and its answer are never
// held back that way, even when each fills a whole packet and they come as close together as a flow's
// packets. Counted on both ends: the reader's gathering waits during a hundred round trips of full-packet
// messages, then (on the long path, where the waits are a small part of the round trip) during 4 MB one way.
struct GatherCase {
    const char *name;
    uint32_t oneWayUs;
    bool flowGathers;  // checked: the 4 MB flow gathered
};

class RscLinkGather : public RscLink, public ::testing::WithParamInterface<GatherCase> {};

TEST_P(RscLinkGather, AFlowOfFullPacketsGathersOnALongPathButAnAnswerIsNeverHeldBack) {
    const GatherCase &gc = GetParam();
    linkemu::Profile p = profile(0, 0, 0, 1, 0, 0);
    p.delayUs = gc.oneWayUs;
    p.rateBps = 100000000;
    p.queueLimitBytes = 250000;
    start(12, p);
    openPair();
    if (HasFatalFailure()) return;
    const auto request = pattern(RSC_MAX_DATA, 12);
    auto echo = std::async(std::launch::async, [&] {
        std::vector<uint8_t> in;
        for (int i = 0; i < 100; ++i) {
            in = readN(b, RSC_MAX_DATA, 20000);
            if (in.size() != RSC_MAX_DATA) return false;
            if (RSC_Write(b, in.data(), (int)in.size()) != (int)in.size() || RSC_Flush(b) != 0) return false;
        }
        return true;
    });
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ((int)request.size(), RSC_Write(a, request.data(), (int)request.size()));
        ASSERT_EQ(0, RSC_Flush(a));
        ASSERT_TRUE(readN(a, RSC_MAX_DATA, 20000) == request) << "round trip " << i;
    }
    ASSERT_TRUE(echo.get());
    RSCTestCounters ka{}, kb{};
    ASSERT_EQ(0, rsc_Test_Counters(a, &ka));
    ASSERT_EQ(0, rsc_Test_Counters(b, &kb));
    EXPECT_EQ(0u, ka.gathers) << "the asking end held an answer back";
    EXPECT_EQ(0u, kb.gathers) << "the answering end held a request back";

    const auto data = pattern(4 << 20, 13);
    auto w = std::async(std::launch::async, [&] { writeAll(a, data, 4); });
    const auto flow = readN(b, data.size(), 60000);
    w.get();
    ASSERT_EQ(sha256(data), sha256(flow));
    ASSERT_EQ(0, rsc_Test_Counters(b, &kb));
    printf("gathering waits of the reader over 4 MB: %llu\n", (unsigned long long)kb.gathers);
    if (gc.flowGathers) {
        EXPECT_GT(kb.gathers, 0u);
    }
}

// The short path's round trips come as close together as a flow's packets may; its flow is not checked (the
// in-process pair's heartbeat answers wait for its idle hook, so its round trip reads longer than it is).
INSTANTIATE_TEST_SUITE_P(Paths, RscLinkGather,
                         ::testing::Values(GatherCase{"Short", 50, false}, GatherCase{"Long", 10000, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A transfer after the sender sat idle longer than its minimum round trip is kept starts as the first one
// did: not with its old window in one burst into the bottleneck's queue, nor with a round-trip probe that
// holds the window at a few packets while the losses of that burst wait to be sent again. The stream's clock
// jumps over the idle time; the link keeps its own. Counted on the sending end and the link, per transfer:
// drops at the bottleneck's queue, packets sent again, round-trip probes and the round trips spent in them.
struct IdleCase {
    const char *name;
    uint32_t lossPermille;
};

class RscLinkIdle : public RscLink, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(RscLinkIdle, ATransferAfterALongIdleStartsAsTheFirstDid) {
    const IdleCase &c = GetParam();
    constexpr uint32_t kDelayMs = 10, kRttUs = 2 * kDelayMs * 1000;
    linkemu::Profile p = profile(kDelayMs, 0, c.lossPermille, 1, 0, 0);
    p.rateBps = 40000000;                                           // 5 MB/s
    p.queueLimitBytes = (uint32_t)(5000000ull * kRttUs / 1000000);  // one round trip of the rate
    start(13, p);
    openPair();
    ASSERT_FALSE(HasFatalFailure());
    struct Counts {
        uint64_t drops, firstRoundDrops, lost, again, probes, probeRoundTrips;
    };
    auto transfer = [&](uint32_t seed) {
        const linkemu::Counters l0 = pair->counters(2);
        const size_t log0 = pair->log(2).size();
        RSCTestCounters k0{}, k1{};
        EXPECT_EQ(0, rsc_Test_Counters(a, &k0));
        const auto data = pattern(2 << 20, seed);
        auto w = std::async(std::launch::async, [&] { writeAll(a, data, seed); });
        const auto got = readN(b, data.size(), 120000);
        w.get();
        EXPECT_EQ(sha256(data), sha256(got));
        // Every packet acknowledged: the sender is idle from here.
        RSCStatus st{};
        for (int i = 0; i < 20000 && RSC_Status_Check(a, &st) == 0 && st.sendQBytes > 0; ++i)
            std::this_thread::sleep_for(Ms(1));
        EXPECT_EQ(0u, st.sendQBytes);
        EXPECT_EQ(0, rsc_Test_Counters(a, &k1));
        const linkemu::Counters l1 = pair->counters(2);
        // Drops among the packets offered in the transfer's first round trip (from its first data packet).
        uint64_t firstRound = 0, startUs = 0;
        const auto log = pair->log(2);
        for (size_t i = log0; i < log.size(); ++i) {
            if (startUs == 0 && log[i].bytes > RSC_HEADER_SIZE) startUs = log[i].offeredUs;
            if (startUs != 0 && log[i].offeredUs < startUs + kRttUs) firstRound += log[i].queueDropped;
        }
        Counts n{l1.queueDropped - l0.queueDropped,
                 firstRound,
                 l1.lost - l0.lost,
                 k1.retransmitted - k0.retransmitted,
                 k1.probeRtts - k0.probeRtts,
                 (k1.probeRttUs - k0.probeRttUs) / kRttUs};
        printf(
            "transfer %u: %llu queue drops (%llu in the first round trip), %llu lost, %llu sent again, %llu "
            "round-trip probes (%llu round trips in them)\n",
            seed, (unsigned long long)n.drops, (unsigned long long)n.firstRoundDrops,
            (unsigned long long)n.lost, (unsigned long long)n.again, (unsigned long long)n.probes,
            (unsigned long long)n.probeRoundTrips);
        return n;
    };
    const Counts first = transfer(1);
    rsc_Test_AdvanceClock(2ull * RSC_RATE_MIN_RTT_WINDOW_US);
    const Counts second = transfer(2);
    EXPECT_LE(second.probes, first.probes);
    EXPECT_LE(second.probeRoundTrips, first.probeRoundTrips);
    // The restart, paced at the rate it knows, overflows the queue no more than the first start did (the old
    // window in one burst is half a queue too many). Later drops are the path model's own (its start-up's
    // overshoot, its rate probes on a slowed-down sender) and are only printed.
    EXPECT_LE(second.firstRoundDrops, first.firstRoundDrops);
    // What is sent again is what the link lost, no more.
    EXPECT_LE(second.again, second.lost + second.drops + 5);
}

// A fresh stream's start-up into a bottleneck whose queue holds one round trip of its rate: it leaves the
// start-up once its pace overflows the queue instead of after three rounds of no growth, so the queue drops
// few of the first 2 MB. Counted at the emulator's queue over the whole transfer (one way, no random loss).
struct StartCase {
    const char *name;
    uint32_t delayMs;
    uint64_t rateBps;
};

class RscLinkStart : public RscLink, public ::testing::WithParamInterface<StartCase> {};

TEST_P(RscLinkStart, AFreshStreamOverflowsAQueueOfOneRoundTripLittle) {
    const StartCase &c = GetParam();
    const uint32_t rttUs = 2 * c.delayMs * 1000;
    linkemu::Profile p = profile(c.delayMs, 0, 0, 1, 0, 0);
    p.rateBps = c.rateBps;
    p.queueLimitBytes = (uint32_t)(c.rateBps / 8 * rttUs / 1000000);
    start(21, p);
    openPair();
    ASSERT_FALSE(HasFatalFailure());
    const auto data = pattern(2 << 20, 21);
    auto w = std::async(std::launch::async, [&] { writeAll(a, data, 21); });
    const auto got = readN(b, data.size(), 120000);
    w.get();
    ASSERT_EQ(sha256(data), sha256(got));
    uint64_t offered = 0, dropped = 0, startUs = 0;
    std::vector<std::pair<uint64_t, uint64_t>> perRound;  // offered, dropped
    for (const auto &e : pair->log(2)) {
        if (e.bytes <= RSC_HEADER_SIZE) continue;
        if (startUs == 0) startUs = e.offeredUs;
        const size_t k = (e.offeredUs - startUs) / rttUs;
        if (perRound.size() <= k) perRound.resize(k + 1);
        ++perRound[k].first;
        perRound[k].second += e.queueDropped;
        ++offered;
        dropped += e.queueDropped;
    }
    std::string rounds;
    for (auto &r : perRound) rounds += " " + std::to_string(r.first) + "/" + std::to_string(r.second);
    printf("%s: %llu data packets offered, %llu dropped at the queue; per round trip (offered/dropped):%s\n",
           c.name, (unsigned long long)offered, (unsigned long long)dropped, rounds.c_str());
    EXPECT_LE(dropped * 20, offered);  // at most 5 %
}

INSTANTIATE_TEST_SUITE_P(Paths, RscLinkStart,
                         ::testing::Values(StartCase{"20 ms, 5 MB/s", 10, 40000000},
                                           StartCase{"20 ms, 12.5 MB/s", 10, 100000000},
                                           StartCase{"80 ms, 5 MB/s", 40, 40000000}),
                         [](const ::testing::TestParamInfo<StartCase> &i) {
                             return std::to_string(i.param.delayMs * 2) + "ms" +
                                    std::to_string(i.param.rateBps / 8000000) + "MBps";
                         });

INSTANTIATE_TEST_SUITE_P(Loss, RscLinkIdle, ::testing::Values(IdleCase{"none", 0}, IdleCase{"1 %", 10}),
                         [](const ::testing::TestParamInfo<IdleCase> &i) {
                             return i.param.lossPermille ? std::string("OnePercent") : std::string("None");
                         });

}  // namespace

namespace {

// A scripted protocol-5 peer on session 3: session 2's packets go to the script, which answers heartbeats;
// the test injects DATA and reads the acknowledgements session 2 wrote.
class RscLinkScripted : public RscLink {
  protected:
    static std::vector<uint8_t> packet(uint8_t type, RSCSeq seq, const std::string &data, uint8_t index,
                                       uint8_t version = RSC_VERSION) {
        RSCHeader h = rsc_Header_Make(type, (uint16_t)data.size(), seq, index);
        h.version = version;
        std::vector<uint8_t> v(RSC_HEADER_SIZE + data.size());
        rsc_Header_Write(v.data(), &h);
        std::copy(data.begin(), data.end(), v.begin() + RSC_HEADER_SIZE);
        return v;
    }
    int openAgainstScript(uint8_t version) {
        pair->setPeerProtocol(6);
        linkemu::SessionPair *sp = pair.get();
        pair->setScript(2, [sp, version](int, uint8_t ch, const std::vector<uint8_t> &pkt) {
            if (pkt.size() >= RSC_HEADER_SIZE && pkt[4] == RSC_MSG_HEARTBIT) {
                std::vector<uint8_t> ack = pkt;
                ack[4] = RSC_MSG_HEARTBIT_ACK;
                sp->injectAfter(2, ch, ack, 1000);
                sp->injectAfter(2, ch, packet(RSC_MSG_HEARTBIT, {0, 0}, "", 77, version), 1000);
            }
        });
        int id = RSC_Create(2, 3000, 0);
        if (id >= 0) open = {id};
        return id;
    }
    // The peer's SACK2 with its in-order point and one range.
    void injectSack2(RSCSeq cum, RSCSackRange r) {
        uint8_t sack[RSC_HEADER_SIZE + RSC_SACK2_PAYLOAD];
        RSCHeader t = rsc_Header_Make(RSC_MSG_DATA, 0, {0, 0}, 0);
        size_t n = rsc_Sack2_Write(sack, &t, 0, cum, &r, 1);
        pair->inject(2, 0, std::vector<uint8_t>(sack, sack + n));
    }
    // The channel's counters once they meet want (or after 10 s).
    template <class Want>
    static RSCTestCounters countersOnce(int id, Want want) {
        RSCTestCounters k{};
        for (int i = 0; i < 1000 && !want(k); ++i) {
            std::this_thread::sleep_for(Ms(10));
            rsc_Test_Counters(id, &k);
        }
        return k;
    }
    std::vector<RSCPacket> acksAfter(size_t from, std::vector<std::vector<uint8_t>> *keep) {
        std::vector<RSCPacket> out;
        auto sent = pair->sent(2);
        for (size_t i = from; i < sent.size(); ++i) keep->push_back(sent[i].bytes);
        for (auto &k : *keep) {
            RSCPacket p;
            if (rsc_Packet_Check(k.data(), k.size(), &p) != 0) continue;
            if (p.h.type == RSC_MSG_DATA_ACK || p.h.type == RSC_MSG_DATA_ACK2 ||
                p.h.type == RSC_MSG_DATA_SACK2)
                out.push_back(p);
        }
        return out;
    }
};

TEST_F(RscLinkScripted, VersionFivePeerGetsTheAck2Sack2Trace) {
    start(6, linkemu::Profile{});
    int id = openAgainstScript(5);
    ASSERT_GE(id, 0);
    size_t from = pair->sent(2).size();
    for (uint32_t n : {0u, 1u, 3u, 4u, 2u}) pair->inject(2, 0, packet(RSC_MSG_DATA, {n, 0}, "x", 0));
    std::vector<std::vector<uint8_t>> keep;
    auto acks = acksAfter(from, &keep);
    ASSERT_EQ(4u, acks.size());
    EXPECT_EQ(RSC_MSG_DATA_ACK2, acks[0].h.type);
    EXPECT_EQ(0u, acks[0].h.seq.id);
    EXPECT_EQ(RSC_MSG_DATA_ACK2, acks[1].h.type);
    EXPECT_EQ(1u, acks[1].h.seq.id);
    EXPECT_EQ(RSC_MSG_DATA_SACK2, acks[2].h.type);
    EXPECT_EQ(1u, acks[2].h.seq.id);
    ASSERT_EQ(1u, acks[2].sackCount);
    EXPECT_EQ(3u, acks[2].sack[0].first.id);
    EXPECT_EQ(4u, acks[2].sack[0].last.id);
    EXPECT_EQ(RSC_MSG_DATA_ACK2, acks[3].h.type);
    EXPECT_EQ(4u, acks[3].h.seq.id);
    uint8_t buf[8];
    EXPECT_EQ(5, RSC_Read(id, buf, sizeof buf, 0));
}

// After a retransmission (the most recently sent packet is then an old one), an acknowledgement still sends
// the packet waiting behind the window at once, on the receive path, not at the send thread's next pass.
TEST_F(RscLinkScripted, AcknowledgementAfterARetransmissionSendsTheWaitingPacketAtOnce) {
    start(9, linkemu::Profile{});
    int id = openAgainstScript(5);
    ASSERT_GE(id, 0);
    auto dataSeqs = [&] {
        std::vector<uint32_t> v;
        for (auto &p : pair->sent(2))
            if (p.bytes[4] == RSC_MSG_DATA) v.push_back(p.bytes[8] | p.bytes[9] << 8 | p.bytes[10] << 16);
        return v;
    };
    const std::vector<uint8_t> d = pattern(4 * 1280, 9);
    ASSERT_EQ((int)d.size(), RSC_Write(id, d.data(), (int)d.size()));
    ASSERT_EQ(0, RSC_Flush(id));
    ASSERT_EQ((std::vector<uint32_t>{0, 1, 2, 3}), dataSeqs());
    // 0 is missing at the peer: a SACK2 for 1..2 has it sent again.
    injectSack2(RSCSeq{0, 0}, RSCSackRange{{1, 0}, {2, 0}});
    RSCTestCounters k = countersOnce(id, [](const RSCTestCounters &c) { return c.fastRetransmits > 0; });
    ASSERT_EQ(1u, k.fastRetransmits);
    // A packet written now waits: the retransmission was the last one sent.
    ASSERT_EQ(1280, RSC_Write(id, d.data(), 1280));
    ASSERT_EQ(0, RSC_Flush(id));
    // The acknowledgement of 0 (cumulative up to 0) sends it before inject returns.
    pair->inject(2, 0, packet(RSC_MSG_DATA_ACK2, {0, 0}, "", 0));
    const auto seqs = dataSeqs();
    EXPECT_EQ(4u, seqs.back()) << seqs.size() << " data packets sent";
}

// What the acknowledgements show, and only that, is sent again: a SACK2's header (the peer's in-order
// point) acknowledges what lies at or below it, so those packets are not taken for lost below the range
// (the ACK2s for them were lost); and a time-out sends the oldest packet alone, not the whole flight that
// merely waits for late acknowledgements.
TEST_F(RscLinkScripted, OnlyWhatTheAcknowledgementsShowMissingIsSentAgain) {
    start(10, linkemu::Profile{});
    int id = openAgainstScript(5);
    ASSERT_GE(id, 0);
    const std::vector<uint8_t> d = pattern(6 * 1280, 10);
    ASSERT_EQ((int)d.size(), RSC_Write(id, d.data(), (int)d.size()));
    ASSERT_EQ(0, RSC_Flush(id));
    // The peer has 0..2 in order and 4; 3 is missing. The SACK2 says so: its header is the in-order point.
    injectSack2(RSCSeq{2, 0}, RSCSackRange{{4, 0}, {4, 0}});
    RSCTestCounters k = countersOnce(id, [](const RSCTestCounters &c) { return c.fastRetransmits > 0; });
    EXPECT_EQ(1u, k.fastRetransmits) << "packets below the in-order point were sent again";
    // 3 (sent again) and 5 wait for acknowledgements that never come: time-outs send 3 alone, twice.
    k = countersOnce(id, [](const RSCTestCounters &c) { return c.timeouts >= 2; });
    ASSERT_GE(k.timeouts, 2u);
    EXPECT_EQ(k.fastRetransmits + k.timeouts, k.retransmitted) << "a time-out sent more than the oldest";
    std::vector<uint32_t> again;
    for (auto &p : pair->sent(2))
        if (p.bytes[4] == RSC_MSG_DATA && p.bytes[16] > 1) again.push_back(p.bytes[8]);
    EXPECT_EQ(std::vector<uint32_t>(again.size(), 3u), again);
}

TEST_F(RscLinkScripted, VersionFourPeerGetsQueuedEchoes) {
    start(7, linkemu::Profile{});
    int id = openAgainstScript(4);
    ASSERT_GE(id, 0);
    size_t from = pair->sent(2).size();
    pair->inject(2, 0, packet(RSC_MSG_DATA, {0, 0}, "a", 0, 4));
    pair->inject(2, 0, packet(RSC_MSG_DATA, {1, 0}, "b", 0, 4));
    std::vector<std::vector<uint8_t>> keep;
    std::vector<RSCPacket> acks;
    for (int i = 0; i < 200 && acks.size() < 2; ++i) {  // echoes leave with the send thread's queue
        std::this_thread::sleep_for(Ms(10));
        keep.clear();
        acks = acksAfter(from, &keep);
    }
    ASSERT_EQ(2u, acks.size());
    EXPECT_EQ(RSC_MSG_DATA_ACK, acks[0].h.type);
    EXPECT_EQ(0u, acks[0].h.seq.id);
    EXPECT_EQ(RSC_MSG_DATA_ACK, acks[1].h.type);
    EXPECT_EQ(1u, acks[1].h.seq.id);
    uint8_t buf[8];
    EXPECT_EQ(2, RSC_Read(id, buf, sizeof buf, 0));
}

TEST_F(RscLinkScripted, ALoneGapPacketIsReportedByTheIdleHookAfterTheQuietTime) {
    start(8, linkemu::Profile{});
    int id = openAgainstScript(5);
    ASSERT_GE(id, 0);
    pair->inject(2, 0, packet(RSC_MSG_DATA, {0, 0}, "a", 0));
    size_t from = pair->sent(2).size();
    const uint64_t idleBefore = pair->idleCalls(2);
    const uint64_t t0 = linkemu::monoUs();
    pair->inject(2, 0, packet(RSC_MSG_DATA, {2, 0}, "c", 0));  // 1 is missing
    std::vector<std::vector<uint8_t>> keep;
    std::vector<RSCPacket> acks;
    for (int i = 0; i < 300 && acks.empty(); ++i) {
        std::this_thread::sleep_for(Ms(10));
        keep.clear();
        for (auto &p : acksAfter(from, &keep))
            if (p.h.type == RSC_MSG_DATA_SACK2) acks.push_back(p);
    }
    ASSERT_EQ(1u, acks.size());
    EXPECT_EQ(0u, acks[0].h.seq.id);
    EXPECT_EQ(2u, acks[0].sack[0].first.id);
    EXPECT_GT(pair->idleCalls(2), idleBefore);
    // The session layer runs the hook once the end has been quiet for 500 ms (heartbeat answers from the
    // script keep it busier, never quieter).
    EXPECT_GE(linkemu::monoUs() - t0, 500000u);
}

}  // namespace

namespace {

// The long sweep: many seeds, loss from 0 to 10 % with and without bursts, reordering, duplication and
// jitter. Run by the ctest "rsc_link_tests.RscLinkSweep" (label slow), which sets QV_RSC_LINK_SWEEP.
class RscLinkSweep : public RscLink {};

TEST_F(RscLinkSweep, MegabyteEachWayOverSeeds) {
    const char *env = getenv("QV_RSC_LINK_SWEEP");
    if (!env) GTEST_SKIP() << "long sweep: run the ctest RscLinkSweep (label slow)";
    // "1" sweeps seeds 1..100; "first-last" or "seed" replays a part of it.
    uint64_t first = 1, last = 100;
    if (strcmp(env, "1") != 0 && sscanf(env, "%lu-%lu", &first, &last) == 1) last = first;
    for (uint64_t seed = first; seed <= last; ++seed) {
        const uint32_t loss = (uint32_t)(seed * 7 % 101);  // permille, 0..100
        const uint32_t burst = 1 + (uint32_t)(seed % 4);
        SCOPED_TRACE("seed " + std::to_string(seed));
        start(seed, profile(2 + (uint32_t)(seed % 4) * 8, 1 + (uint32_t)(seed % 3), loss, burst, 10, 5));
        megabyteEachWay(seed);
        stop();
        if (HasFailure()) break;
    }
}

// 32 MB each way at a 50 ms round trip, seeds 1-3, loss 1 % and 5 %, reordering 1 %, duplication 0.5 %: no
// stall (each transfer within 15 minutes, generous), retransmissions counted.
TEST_F(RscLinkSweep, ThirtyTwoMegabytesEachWayAtFiftyMilliseconds) {
    if (!getenv("QV_RSC_LINK_SWEEP")) GTEST_SKIP() << "long run: run the ctest RscLinkSweep (label slow)";
    linkemu::SessionOptions o;
    o.keepSent = false;
    for (uint32_t loss : {10u, 50u})
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " loss " + std::to_string(loss) + " permille");
            start(seed, profile(25, 0, loss, 1, 10, 5), o);
            megabyteEachWay(seed, 32 << 20, 900000);
            stop();
            if (HasFailure()) return;
        }
}

}  // namespace
