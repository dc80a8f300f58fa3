// The reliable stream sender's path model: the delivery rate and the minimum round trip, estimated from the
// acknowledgements, and the window they give (the model of BBR). A random loss says nothing about the path's
// capacity, so the window follows the measured rate instead of shrinking at every loss. Pure arithmetic on
// the values the send path hands in (times in microseconds), so the tests drive it alone.
#pragma once

#include <stdint.h>

// What a packet remembers of the model when it is sent, for its delivery-rate sample when acknowledged.
struct RscRateSample {
    uint64_t delivered = 0;    // bytes acknowledged before it was sent
    uint64_t deliveredUs = 0;  // when those were
    uint64_t firstSentUs = 0;  // send time of the packet whose acknowledgement opened this interval
    uint64_t sentUs = 0;
    bool appLimited =
        false;  // nothing else waited to be sent: its rate may say more of the writer than the path
};

enum RscRateMode : uint8_t { RSC_RATE_STARTUP, RSC_RATE_DRAIN, RSC_RATE_PROBE_BW, RSC_RATE_PROBE_RTT };

struct RscRate {
    uint64_t delivered = 0;  // bytes acknowledged in all
    uint64_t deliveredUs = 0;
    uint64_t firstSentUs = 0;
    // The newest acknowledged packet of the acknowledgement being handled.
    bool haveSample = false, sampleAppLimited = false;
    uint64_t priorDelivered = 0, sendElapsedUs = 0, ackElapsedUs = 0;
    // Rounds: one ends when a packet sent after the round began is acknowledged.
    uint64_t round = 0, roundEndDelivered = 0;
    bool roundStart = false;
    // Largest delivery rate (bytes per second) of each of the last rounds.
    static constexpr int kBwRounds = 10;
    uint64_t bwOfRound[kBwRounds] = {};
    uint64_t bwSlot = 0;  // rounds of the estimate (those of the round-trip probe left out)
    uint64_t maxBw = 0;
    uint32_t minRttUs = 0;  // 0: none yet
    uint64_t minRttStampUs = 0;
    RscRateMode mode = RSC_RATE_STARTUP;
    uint64_t fullBw = 0;
    int fullBwRounds = 0;
    bool fullPipe = false;
    // Packets acknowledged and packets taken for lost in the round under way: the start-up ends on a round
    // that lost far more than a random loss would (its pace overflowed the bottleneck's queue).
    uint32_t roundAcked = 0, roundLost = 0;
    // Round-trip samples in a row clearly above the minimum round trip: a queue building at the bottleneck.
    uint32_t rttHighRun = 0;
    int cycle = 0;  // the probe phase's gain index
    uint64_t cycleStartUs = 0;
    uint64_t probeRttDoneUs = 0;
    RscRateMode modeBeforeProbeRtt = RSC_RATE_PROBE_BW;
    uint32_t cwndBeforeProbeRtt = 0;
    // Round-trip probes begun, the time spent in those that ended, and when the one under way began.
    uint64_t probeRtts = 0, probeRttUs = 0, probeRttStartUs = 0;
    // Sending began again with nothing in flight, and no acknowledgement came since: a minimum round trip
    // grown stale over the quiet spell is kept for another lifetime instead of probed for.
    bool idleRestart = false;
    // Acknowledgements that come in batches (a receiver that acknowledges every so many packets, a peer's
    // thread that handles a burst late) deliver more at once than the rate says: the most acknowledged
    // beyond the rate since an epoch began, in packets, the largest of each half of the last rounds, widens
    // the window, or the sender would wait with a window's worth acknowledged in one batch.
    static constexpr int kExtraAckedRounds = 5;
    uint64_t ackEpochUs = 0, ackEpochPackets = 0;
    uint32_t extraAcked[2] = {};
    int extraSlot = 0, extraRounds = 0;
    uint32_t cwnd = 0;  // packets
    // Pacing: a bucket of bytes filled at the pacing rate, so packets leave spread over the round trip
    // rather than in bursts that overflow a bottleneck's queue.
    uint64_t paceRate = 0;  // bytes per second; 0: not paced (no estimate yet)
    uint64_t tokens = 0;
    uint64_t tokensUs = 0;
};

enum : uint32_t {
    RSC_RATE_CWND_INITIAL = 32,  // packets, until the first rate sample
    RSC_RATE_CWND_MIN = 4,
    RSC_RATE_MIN_RTT_WINDOW_US = 10000000,
    RSC_RATE_PROBE_RTT_US = 200000,
};

void rsc_Rate_Init(RscRate *r, uint64_t nowUs);
// A packet leaves; inFlight: packets sent and not yet acknowledged before this one (those taken for lost
// too); appLimited: nothing else waits to be sent behind it.
void rsc_Rate_OnSend(RscRate *r, RscRateSample *s, uint32_t inFlight, bool appLimited, uint64_t nowUs);
// One packet of an acknowledgement: bytes is what it counts for, a full packet's data whatever it carries
// (the window counts packets, so the rate does too: a trickle of small messages must not read as a path of
// a few bytes a second).
void rsc_Rate_OnAcked(RscRate *r, const RscRateSample &s, uint32_t bytes, uint64_t nowUs);
// A packet sent is taken for lost: the acknowledgements show it missing.
void rsc_Rate_OnLost(RscRate *r);
// The acknowledgement is handled: the rate and round-trip samples (rttUs 0 when none) move the model, and
// the window follows. ackedPackets: how many packets it acknowledged; inFlight: packets in flight now (those
// taken for lost and not sent again left out); packetBytes: the data bytes of a full packet.
void rsc_Rate_OnAckEnd(RscRate *r, uint32_t ackedPackets, uint32_t rttUs, uint32_t inFlight,
                       uint32_t packetBytes, uint64_t nowUs);
// Whether a packet of bytes may leave now by the pacing rate; takes its share when it may.
bool rsc_Rate_PaceTake(RscRate *r, uint32_t bytes, uint64_t nowUs);
// When a packet of bytes held back by the pacer is let go: nowUs when it may leave now, else the time at
// which a wake-up's worth has gathered (the packet, or a few at high rates), when the send thread wakes.
uint64_t rsc_Rate_PaceReleaseUs(const RscRate *r, uint32_t bytes, uint64_t nowUs);
// The path's bandwidth-delay product in packets of packetBytes (0 before the first estimates).
uint32_t rsc_Rate_Bdp(const RscRate *r, uint32_t packetBytes);
