// Receive side of a stream channel: acknowledgements owed, order of delivery, duplicates and the window.
#include "p2p/stream/rsc_recv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// One acknowledgement as the receiver handed it over. cum is the sequence in its header: the
// in-order point in an ACK2 or SACK2, the packet's own in an echo. range repeats the first of
// ranges.
struct Sent {
    uint8_t type;
    RSCSeq cum;
    RSCSackRange range;
    bool queued;
    std::vector<RSCSackRange> ranges = {};
};

// Records acknowledgements in the order they are handed over. Each goes through rsc_Packet_Check
// first, so a malformed one fails the test. The ranges are copied because the receiver builds the
// packet in a local buffer.
struct Sink : RscAckSink {
    std::vector<Sent> out;
    void sendNow(const uint8_t *pkt, size_t len) override {
        RSCPacket p;
        ASSERT_EQ(0, rsc_Packet_Check(pkt, len, &p));
        out.push_back({p.h.type, p.h.seq, p.sackCount ? p.sack[0] : RSCSackRange{}, false,
                       std::vector<RSCSackRange>(p.sack, p.sack + p.sackCount)});
    }
    void queueAck(const uint8_t *hdr) override {
        RSCPacket p;
        ASSERT_EQ(0, rsc_Packet_Check(hdr, RSC_HEADER_SIZE, &p));
        out.push_back({p.h.type, p.h.seq, {}, true});
    }
};

struct Pkt {
    std::vector<uint8_t> bytes;
    RSCPacket p;
};

// Builds the packet's bytes and has them checked, since onData expects a checked packet. In
// data(...).p the temporary lasts until the onData call is over, by which time the payload has
// been copied.
Pkt data(RSCSeq s, const std::string &text, uint8_t type = RSC_MSG_DATA) {
    Pkt k;
    RSCHeader h = rsc_Header_Make(type, (uint16_t)text.size(), s, 1);
    k.bytes.resize(RSC_HEADER_SIZE + text.size());
    rsc_Header_Write(k.bytes.data(), &h);
    std::copy(text.begin(), text.end(), k.bytes.begin() + RSC_HEADER_SIZE);
    EXPECT_EQ(0, rsc_Packet_Check(k.bytes.data(), k.bytes.size(), &k.p));
    return k;
}

std::string readAll(RscReceiver &r, size_t chunk = 7) {
    std::string s;
    std::vector<uint8_t> b(chunk);
    for (;;) {
        size_t n = r.read(b.data(), b.size());
        // read can return 0 for an empty packet as well as for a gap, so the loop goes on while
        // something is still readable.
        if (n == 0 && !r.readable()) break;
        s.append(b.begin(), b.begin() + n);
    }
    return s;
}

TEST(RscReceiver, OutOfOrderTraceGivesAck2ThenSack2ThenCumulativeAck2) {
    RscReceiver r;
    Sink s;
    // maxPendingAck is 0, so 0 and 1 are answered one by one. 3 opens a run in silence, 4 makes it
    // two packets and sends the SACK2, and 2 fills the gap and carries the in-order point straight
    // to 4.
    for (uint32_t id : {0u, 1u, 3u, 4u, 2u}) r.onData(data({id, 0}, std::to_string(id)).p, 5, 9, s);
    ASSERT_EQ(4u, s.out.size());
    EXPECT_EQ(RSC_MSG_DATA_ACK2, s.out[0].type);
    EXPECT_EQ(0u, s.out[0].cum.id);
    EXPECT_EQ(RSC_MSG_DATA_ACK2, s.out[1].type);
    EXPECT_EQ(1u, s.out[1].cum.id);
    EXPECT_EQ(RSC_MSG_DATA_SACK2, s.out[2].type);
    EXPECT_EQ(1u, s.out[2].cum.id);
    EXPECT_EQ(3u, s.out[2].range.first.id);
    EXPECT_EQ(4u, s.out[2].range.last.id);
    EXPECT_EQ(RSC_MSG_DATA_ACK2, s.out[3].type);
    EXPECT_EQ(4u, s.out[3].cum.id);
    EXPECT_EQ("01234", readAll(r));
}

// Each SACK2 repeats the earlier runs still above the in-order point, ascending and merged where they touch,
// beside the current one: a lost SACK2 leaves the next one telling the sender all it said.
TEST(RscReceiver, Sack2RepeatsTheEarlierRunsAboveTheInOrderPoint) {
    RscReceiver r;
    Sink s;
    auto seq = [](uint32_t id) { return RSCSeq{id, 0}; };
    auto ranges = [&] {
        for (auto it = s.out.rbegin(); it != s.out.rend(); ++it)
            if (it->type == RSC_MSG_DATA_SACK2) return it->ranges;
        return std::vector<RSCSackRange>{};
    };
    auto eq = [](const std::vector<RSCSackRange> &v, std::vector<std::pair<uint32_t, uint32_t>> want) {
        if (v.size() != want.size()) return false;
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i].first.id != want[i].first || v[i].last.id != want[i].second) return false;
        return true;
    };
    r.onData(data(seq(0), "a").p, 5, 1, s);
    // The first packet of a pair opens a run and the second sends it, so a pair yields one SACK2.
    for (uint32_t n : {2u, 3u}) r.onData(data(seq(n), "x").p, 5, 1, s);
    EXPECT_TRUE(eq(ranges(), {{2, 3}}));
    for (uint32_t n : {4u, 5u}) r.onData(data(seq(n), "x").p, 5, 1, s);  // continues the run: merged
    EXPECT_TRUE(eq(ranges(), {{2, 5}}));
    for (uint32_t n : {7u, 8u}) r.onData(data(seq(n), "x").p, 5, 1, s);
    EXPECT_TRUE(eq(ranges(), {{2, 5}, {7, 8}}));
    for (uint32_t n : {10u, 11u}) r.onData(data(seq(n), "x").p, 5, 1, s);
    EXPECT_TRUE(eq(ranges(), {{2, 5}, {7, 8}, {10, 11}}));
    // A retransmission of 1 moves the in-order point to 5: the run below it is no longer told.
    r.onData(data(seq(1), "x").p, 5, 1, s);
    ASSERT_EQ(RSC_MSG_DATA_ACK2, s.out.back().type);
    EXPECT_EQ(5u, s.out.back().cum.id);
    // {2,5} is still remembered but ends at the in-order point, so the SACK2 leaves it out;
    // remembering {13,14} then pushes it out of the three places.
    for (uint32_t n : {13u, 14u}) r.onData(data(seq(n), "x").p, 5, 1, s);
    EXPECT_TRUE(eq(ranges(), {{7, 8}, {10, 11}, {13, 14}}));
    EXPECT_EQ(5u, s.out.back().cum.id);
    // At most four ranges: the oldest run goes.
    for (uint32_t n : {16u, 17u, 19u, 20u}) r.onData(data(seq(n), "x").p, 5, 1, s);
    // The SACK2 at 17 still told of {7,8}. Remembering {16,17} dropped it, so the one at 20 has
    // the three runs before it and its own.
    EXPECT_TRUE(eq(ranges(), {{10, 11}, {13, 14}, {16, 17}, {19, 20}}));
}

TEST(RscReceiver, OlderPeerAndPrivateDataGetQueuedEchoes) {
    RscReceiver r;
    Sink s;
    // Two ways into the echo: a peer version below 5, and a type other than RSC_MSG_DATA whatever
    // the version.
    r.onData(data({0, 0}, "a").p, 4, 9, s);
    r.onData(data({1, 0}, "b", RSC_MSG_PRIVATE_DATA).p, 5, 9, s);
    ASSERT_EQ(2u, s.out.size());
    EXPECT_TRUE(s.out[0].queued);
    EXPECT_EQ(RSC_MSG_DATA_ACK, s.out[0].type);
    EXPECT_EQ(RSC_MSG_PRIVATE_DATA_ACK, s.out[1].type);
    EXPECT_EQ(1u, s.out[1].cum.id);
    EXPECT_EQ("ab", readAll(r));
}

TEST(RscReceiver, RepeatIsAcknowledgedButNotStoredTwice) {
    RscReceiver r;
    Sink s;
    r.onData(data({0, 0}, "xy").p, 5, 1, s);
    // The packet is below expect_ but not yet read, so it is still stored, and REPEAT wins over
    // DUPLICATE. The further ACK2 this leaves owed does not show, as nothing flushes it here.
    EXPECT_EQ(RscReceiver::REPEAT, r.onData(data({0, 0}, "xy").p, 5, 1, s));
    ASSERT_EQ(2u, s.out.size());
    EXPECT_EQ(RSC_MSG_DATA_ACK2, s.out[1].type);
    EXPECT_EQ("xy", readAll(r));
    EXPECT_EQ(0u, r.bytesQueued());
}

TEST(RscReceiver, ASingleGapPacketWaitsForTheIdleHook) {
    RscReceiver r;
    Sink s;
    r.onData(data({2, 0}, "c").p, 5, 1, s);
    EXPECT_TRUE(s.out.empty());
    EXPECT_TRUE(r.gapAtHead());
    r.flushAcks(1, s);
    ASSERT_EQ(1u, s.out.size());
    EXPECT_EQ(RSC_MSG_DATA_SACK2, s.out[0].type);
    EXPECT_EQ(2u, s.out[0].range.first.id);
}

TEST(RscReceiver, PacketsFarBeyondTheReadPointAreRefusedUnacknowledged) {
    RscReceiver r;
    Sink s;
    // With the read point at 0, id 8192 is exactly the window away and refused, while 8191 below
    // is the last one taken. {0,7} has a small id but a later epoch, so the epoch has to count in
    // the distance.
    EXPECT_EQ(RscReceiver::BEYOND_WINDOW, r.onData(data({RSC_RECV_WINDOW, 0}, "z").p, 5, 1, s));
    EXPECT_EQ(RscReceiver::BEYOND_WINDOW, r.onData(data({0, 7}, "z").p, 5, 1, s));
    EXPECT_TRUE(s.out.empty());
    EXPECT_EQ(0u, r.packetsStored());
    EXPECT_EQ(RscReceiver::STORED, r.onData(data({RSC_RECV_WINDOW - 1, 0}, "z").p, 5, 1, s));
}

TEST(RscReceiver, ReadStopsAtAnEmptyPacketAndLeavesTheRestOfAPacket) {
    RscReceiver r;
    Sink s;
    r.onData(data({0, 0}, "hello").p, 5, 1, s);
    r.onData(data({1, 0}, "").p, 5, 1, s);
    r.onData(data({2, 0}, "world").p, 5, 1, s);
    uint8_t b[16];
    // Two bytes of hello, then the other three: the empty packet ends that read with room to
    // spare. It is consumed by then, so the next read starts at world.
    EXPECT_EQ(2u, r.read(b, 2));
    EXPECT_EQ(3u, r.read(b, sizeof b));
    EXPECT_EQ(5u, r.read(b, sizeof b));
    EXPECT_TRUE(r.empty());
}

// Shuffled, duplicated delivery across the epoch wrap arrives byte-exact.
TEST(RscReceiver, ShuffledDuplicatedPacketsAcrossTheEpochWrapReadInOrder) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        RscReceiver r;
        // Starting 20 ids before the epoch's last makes the 60 packets cross into the next epoch.
        RSCSeq first{RSC_EPOCH_LAST_ID - 20, 4};
        r.setFirst(first);
        Sink s;
        std::vector<Pkt> pk;
        std::string want;
        RSCSeq q = first;
        std::mt19937 rng(seed);
        for (int i = 0; i < 60; ++i) {
            std::string t(1 + rng() % 40, (char)('a' + i % 26));
            want += t;
            pk.push_back(data(q, t));
            q = rsc_Seq_Next(q);
        }
        std::vector<size_t> order;
        for (size_t i = 0; i < pk.size(); ++i) {
            order.push_back(i);
            // About a quarter of the packets come twice. Since reading goes on between arrivals, a
            // second copy may find the first one still stored or already read.
            if (rng() % 4 == 0) order.push_back(i);
        }
        std::shuffle(order.begin(), order.end(), rng);
        std::string got;
        for (size_t i : order) {
            r.onData(pk[i].p, 5, 1, s);
            got += readAll(r, 1 + rng() % 50);
        }
        EXPECT_EQ(want, got) << "seed " << seed;
        EXPECT_EQ(0u, r.bytesQueued());
        // The arrival that closes the last gap sends an ACK2 for the final sequence, and a copy
        // after it sends the same again, so this holds for any order.
        EXPECT_EQ(RSC_MSG_DATA_ACK2, s.out.back().type);
        EXPECT_EQ(0, rsc_Seq_Cmp(s.out.back().cum, pk.back().p.h.seq)) << "seed " << seed;
    }
}

}  // namespace

// Within a burst the in-order packets share ACK2s (one per burstHold + 1, the held one at flushAcks); a gap
// still sends the held ACK2 at once, before the run it opens is reported.
TEST(RscReceiver, BurstHoldSharesAck2sAndAGapStillSendsTheHeldOneFirst) {
    struct Case {
        std::vector<uint32_t> ids;
        uint32_t hold;
        std::vector<std::pair<uint8_t, uint32_t>> before,
            after;  // (type, in-order point) before and at the flush
    };
    // Hold 0 answers every packet. With 7, five packets stay silent until the flush, while of ten
    // the eighth, id 7, sends. The hold does not stretch to SACK2s: 5 after 4 reports the run at
    // once, and 4 alone waits for the flush.
    const Case cases[] = {
        {{0, 1, 2, 3, 4},
         0,
         {{RSC_MSG_DATA_ACK2, 0},
          {RSC_MSG_DATA_ACK2, 1},
          {RSC_MSG_DATA_ACK2, 2},
          {RSC_MSG_DATA_ACK2, 3},
          {RSC_MSG_DATA_ACK2, 4}},
         {}},
        {{0, 1, 2, 3, 4}, 7, {}, {{RSC_MSG_DATA_ACK2, 4}}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 7, {{RSC_MSG_DATA_ACK2, 7}}, {{RSC_MSG_DATA_ACK2, 9}}},
        {{0, 1, 2, 4, 5}, 7, {{RSC_MSG_DATA_ACK2, 2}, {RSC_MSG_DATA_SACK2, 2}}, {}},
        {{0, 1, 2, 4}, 7, {{RSC_MSG_DATA_ACK2, 2}}, {{RSC_MSG_DATA_SACK2, 2}}},
    };
    for (const Case &k : cases) {
        RscReceiver r;
        Sink s;
        std::string want;
        for (uint32_t id : k.ids) {
            r.onData(data({id, 0}, std::to_string(id)).p, 5, 9, s, k.hold);
            // Single-digit ids make the length of want the next id expected, so it stops growing
            // at a gap: 0, 1, 2, 4 gives 012.
            if (want.size() == id) want += std::to_string(id);
        }
        auto check = [&](const std::vector<std::pair<uint8_t, uint32_t>> &v, size_t from) {
            ASSERT_EQ(from + v.size(), s.out.size()) << k.ids.size() << " packets, hold " << k.hold;
            for (size_t i = 0; i < v.size(); ++i) {
                EXPECT_EQ(v[i].first, s.out[from + i].type) << i;
                EXPECT_EQ(v[i].second, s.out[from + i].cum.id) << i;
            }
        };
        check(k.before, 0);
        r.flushAcks(9, s);
        check(k.after, k.before.size());
        EXPECT_FALSE(r.acksHeld());
        EXPECT_EQ(want, readAll(r));
    }
}
