// The sender's path model on a simulated path: a bottleneck of fixed rate and a fixed round trip, packets
// acknowledged one by one as they leave the bottleneck (some lost at random).
#include "p2p/stream/rsc_rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kPkt = 1280;

struct Path {
    uint64_t rateBps;  // bytes per second
    uint32_t rttUs;
    uint32_t lossPermille;
};

// Runs the model for `us` of simulated time; packets leave while the window and the pacer let them.
struct Sim {
    RscRate r{};
    Path path;
    std::mt19937 rng{7};
    uint64_t now = 1000000;
    uint64_t linkFreeUs = now;  // when the bottleneck has sent what it holds
    struct InFlight {
        RscRateSample s;
        uint64_t ackUs;
        bool lost;
    };
    std::deque<InFlight> flight;
    uint32_t minCwndSeen = UINT32_MAX, lostCount = 0;
    bool writing = true;  // false: nothing new to send (a quiet spell)

    explicit Sim(Path p) : path(p) { rsc_Rate_Init(&r, now); }
    void run(uint64_t us, uint64_t stepUs = 100) {
        const uint64_t end = now + us;
        for (; now < end; now += stepUs) {
            // Acknowledgements due by now, one batch per step.
            uint32_t acked = 0, rtt = 0;
            while (!flight.empty() && flight.front().ackUs <= now) {
                const InFlight f = flight.front();
                flight.pop_front();
                if (f.lost) continue;
                rsc_Rate_OnAcked(&r, f.s, kPkt, now);
                rtt = (uint32_t)(now - f.s.sentUs);
                ++acked;
            }
            if (acked) {
                rsc_Rate_OnAckEnd(&r, acked, rtt, (uint32_t)flight.size(), kPkt, now);
                minCwndSeen = std::min(minCwndSeen, r.cwnd);
            }
            while (writing && flight.size() < r.cwnd && rsc_Rate_PaceTake(&r, kPkt, now)) {
                InFlight f{};
                rsc_Rate_OnSend(&r, &f.s, (uint32_t)flight.size(), false, now);
                linkFreeUs = std::max(linkFreeUs, now) + kPkt * 1000000ull / path.rateBps;
                f.ackUs = linkFreeUs + path.rttUs;
                f.lost = rng() % 1000 < path.lossPermille;
                lostCount += f.lost;
                flight.push_back(f);
            }
        }
    }
    uint32_t bdp() const { return (uint32_t)(path.rateBps * path.rttUs / 1000000 / kPkt); }
};

TEST(RscRate, StartsUpThenHoldsOneAndAHalfPathProductsAtTheMeasuredRate) {
    struct Case {
        Path path;
    } cases[] = {
        {{12500000, 20000, 0}}, {{12500000, 80000, 0}}, {{50000000, 20000, 0}}, {{1000000, 40000, 0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.path.rateBps << " B/s, " << c.path.rttUs << " us");
        Sim sim(c.path);
        sim.run(3000000);
        EXPECT_EQ(RSC_RATE_PROBE_BW, sim.r.mode);
        EXPECT_NEAR((double)sim.r.maxBw, (double)c.path.rateBps, c.path.rateBps * 0.15);
        EXPECT_GE(sim.r.minRttUs, c.path.rttUs);
        EXPECT_LT(sim.r.minRttUs, c.path.rttUs + 2000);
        EXPECT_NEAR((double)sim.r.cwnd, sim.bdp() * 1.5 + 3, sim.bdp() * 0.25 + 3);
    }
}

// The start-up ends once a queue builds at the bottleneck, before its pace of nearly three times the rate
// has queued much more than a path product; with a random loss of a few percent it still reaches the
// path's rate. The largest queue is counted in packets over the first second.
TEST(RscRate, StartUpEndsOnceAQueueBuilds) {
    for (const Path p : {Path{5000000, 20000, 0}, Path{12500000, 20000, 0}, Path{5000000, 80000, 0},
                         Path{12500000, 20000, 50}}) {
        SCOPED_TRACE(testing::Message() << p.rateBps << " B/s, " << p.rttUs << " us, " << p.lossPermille);
        Sim sim(p);
        uint32_t maxQueue = 0;
        for (int i = 0; i < 1000; ++i) {
            sim.run(1000);
            const uint64_t queuedUs = sim.linkFreeUs > sim.now ? sim.linkFreeUs - sim.now : 0;
            maxQueue = std::max(maxQueue, (uint32_t)(queuedUs * p.rateBps / 1000000 / kPkt));
        }
        EXPECT_LE(maxQueue, sim.bdp() * 8 / 5);  // three flat rounds first: 1.8-2 path products
        EXPECT_NE(RSC_RATE_STARTUP, sim.r.mode);
        EXPECT_NEAR((double)sim.r.maxBw, (double)p.rateBps, p.rateBps * 0.15);
    }
}

// A random loss says nothing of the path: the window at 5 % loss stays where it is without loss, and never
// drops below a path product once started.
TEST(RscRate, RandomLossesLeaveTheWindowAtThePath) {
    const Path clean{12500000, 20000, 0}, lossy{12500000, 20000, 50};
    Sim a(clean), b(lossy);
    a.run(3000000);
    b.run(1000000);
    b.minCwndSeen = UINT32_MAX;
    b.run(2000000);
    ASSERT_GT(b.lostCount, 100u);
    EXPECT_NEAR((double)b.r.cwnd, (double)a.r.cwnd, a.r.cwnd * 0.15);
    EXPECT_GE(b.minCwndSeen, b.bdp());
}

// Every ten seconds the window drops to a few packets for a while, so the path's own delay shows again; then
// it comes back at once.
TEST(RscRate, MinimumRoundTripIsLookedAtAgainEveryTenSeconds) {
    Sim sim({12500000, 20000, 0});
    sim.run(9000000);
    const uint32_t before = sim.r.cwnd;
    sim.minCwndSeen = UINT32_MAX;
    sim.run(2500000);
    EXPECT_EQ(RSC_RATE_CWND_MIN, sim.minCwndSeen);
    EXPECT_EQ(RSC_RATE_PROBE_BW, sim.r.mode);
    EXPECT_NEAR((double)sim.r.cwnd, (double)before, before * 0.2)
        << sim.r.maxBw << " " << sim.r.minRttUs << " " << (int)sim.r.mode;
}

// Back from a quiet spell longer than the minimum round trip is kept, the sender keeps it for another
// lifetime instead of probing for it (the probe's few packets would hold the restart back), and paces the
// restart at the rate it estimated, whatever phase the spell cut.
TEST(RscRate, RestartAfterAQuietSpellRenewsTheRoundTripWithoutAProbe) {
    for (const Path p : {Path{12500000, 20000, 0}, Path{12500000, 80000, 10}}) {
        SCOPED_TRACE(p.rttUs);
        Sim sim(p);
        sim.run(3000000);
        const uint64_t bw = sim.r.maxBw, probes = sim.r.probeRtts;
        sim.writing = false;
        sim.run(RSC_RATE_MIN_RTT_WINDOW_US + 5000000, 1000);
        ASSERT_TRUE(sim.flight.empty());
        sim.writing = true;
        sim.minCwndSeen = UINT32_MAX;
        sim.run(1000);
        EXPECT_EQ(bw, sim.r.paceRate);
        const uint64_t renewedBefore = sim.r.minRttStampUs;
        sim.run(2000000);
        EXPECT_EQ(probes, sim.r.probeRtts);
        EXPECT_GE(sim.minCwndSeen, sim.bdp());
        EXPECT_EQ(RSC_RATE_PROBE_BW, sim.r.mode);
        EXPECT_GT(sim.r.minRttStampUs, renewedBefore);
        EXPECT_LT(sim.r.minRttUs, p.rttUs + 2000);
    }
}

// A channel that carries only small control messages (a few bytes each, most of the time one at a time)
// to a receiver that holds its acknowledgements back for a while, on a lossy path: a burst of such messages
// must still leave within a few round trips, however long the trickle before it ran. Every packet counts
// as a full one for the model, as the send path hands them in. Simulated time; the measure is round trips.
struct Trickle {
    static constexpr uint32_t kRttUs = 20000, kWire = 24;  // a 4-byte message and its header
    RscRate r{};
    std::mt19937 rng{11};
    uint64_t now = 1000000;
    struct Sent {
        RscRateSample s;
        uint64_t dueUs;
        bool lost;
    };
    std::vector<Sent> flight;
    uint32_t queued = 0;

    Trickle() { rsc_Rate_Init(&r, now); }
    void step() {
        uint32_t acked = 0, rtt = 0, lost = 0;
        for (auto it = flight.begin(); it != flight.end();) {
            if (it->dueUs > now) {
                ++it;
                continue;
            }
            if (it->lost) {
                rsc_Rate_OnLost(&r);
                ++lost;
            } else {
                rsc_Rate_OnAcked(&r, it->s, kPkt, now);
                rtt = (uint32_t)(now - it->s.sentUs);
                ++acked;
            }
            it = flight.erase(it);
        }
        if (acked) rsc_Rate_OnAckEnd(&r, acked, rtt, (uint32_t)flight.size(), kPkt, now);
        while (queued > 0 && flight.size() < r.cwnd && rsc_Rate_PaceTake(&r, kWire, now)) {
            Sent f{};
            --queued;
            rsc_Rate_OnSend(&r, &f.s, (uint32_t)flight.size(), queued == 0, now);
            // The receiver acknowledges up to 15 ms late; a loss shows when later packets are acknowledged.
            f.dueUs = now + kRttUs + rng() % 15000;
            f.lost = rng() % 100 < 5;
            flight.push_back(f);
        }
        now += 100;
    }
    // One message every 10 ms for ms.
    void trickle(uint64_t ms) {
        for (uint64_t i = 0; i < ms * 10; ++i) {
            if (i % 100 == 0) ++queued;
            step();
        }
    }
    // Queues n messages at once; the round trips until the last of them left.
    double burst(uint32_t n) {
        const uint64_t start = now;
        queued += n;
        while (queued > 0 && now - start < 100ull * kRttUs) step();
        return (double)(now - start) / kRttUs;
    }
};

TEST(RscRate, ABurstOfSmallMessagesLeavesWithinAFewRoundTripsAfterALongTrickle) {
    Trickle t;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        t.trickle(i == 0 ? 2000 : 5000);
        EXPECT_LE(t.burst(64), 3.0) << "window " << t.r.cwnd << ", rate " << t.r.paceRate;
    }
}

TEST(RscRate, PacerLetsBytesGoAtItsRateWithABoundedBurst) {
    RscRate r{};
    rsc_Rate_Init(&r, 0);
    EXPECT_TRUE(rsc_Rate_PaceTake(&r, kPkt, 0));  // no estimate yet: not paced
    r.paceRate = 1280000;                         // a packet a millisecond
    r.tokens = 0;
    r.tokensUs = 1000000;
    EXPECT_FALSE(rsc_Rate_PaceTake(&r, kPkt, 1000500));
    EXPECT_TRUE(rsc_Rate_PaceTake(&r, kPkt, 1001000));
    EXPECT_FALSE(rsc_Rate_PaceTake(&r, kPkt, 1001000));
    // After a long pause, a burst of at most a millisecond of the rate, and never less than four packets.
    int sent = 0;
    while (rsc_Rate_PaceTake(&r, kPkt, 5000000)) ++sent;
    EXPECT_EQ(4, sent);
    r.paceRate = 128000000;  // a hundred packets a millisecond
    sent = 0;
    while (rsc_Rate_PaceTake(&r, kPkt, 6000000)) ++sent;
    EXPECT_EQ(100, sent);
}

// The send thread sleeps until the pacer lets the next packet go: at once when it may, else when the packet
// (at a low rate) or half a millisecond of the rate (at a high one) has gathered.
TEST(RscRate, PacerNamesTheTimeItReleasesTheNextPacket) {
    struct Case {
        uint64_t rate, tokens, sinceUs, wantUs;
    } cases[] = {
        {0, 0, 0, 0},              // not paced
        {1280000, kPkt, 0, 0},     // a packet's worth is there
        {1280000, 0, 0, 1000},     // a packet a millisecond: the packet's time
        {1280000, 0, 400, 600},    // part of it gathered since
        {128000000, 0, 0, 500},    // a hundred a millisecond: fifty packets a wake-up
        {128000000, 640, 0, 495},  // half a packet there
        {128000000, 0, 5000, 0},   // a long pause filled the bucket
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.rate);
        SCOPED_TRACE(k.tokens);
        RscRate r{};
        rsc_Rate_Init(&r, 0);
        r.paceRate = k.rate;
        r.tokens = k.tokens;
        r.tokensUs = 1000000;
        const uint64_t now = 1000000 + k.sinceUs;
        const uint64_t at = rsc_Rate_PaceReleaseUs(&r, kPkt, now);
        EXPECT_EQ(now + k.wantUs, at);
        // At that time the packet is let go.
        EXPECT_TRUE(rsc_Rate_PaceTake(&r, kPkt, at));
    }
}

}  // namespace
