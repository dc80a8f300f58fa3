// The sender's path model: delivery-rate samples, the windowed maximum rate, the minimum round trip and
// the window they give.
#include "p2p/stream/rsc_rate.h"

#include <algorithm>

namespace {

// Gains in thousandths: the start-up's (2/ln 2, doubling the rate each round) and the steady window's
// (one and a half path products: one in flight, half to cover the acknowledgements' delay and bunching,
// which leaves a bottleneck's queue of one path product room to spare).
constexpr uint64_t kStartupGain = 2885;
constexpr uint64_t kSteadyGain = 1500;
// The start-up's window: two path products, so that what its pace puts in flight beyond the path fits a
// bottleneck queue of one path product while the round trips that show the queue are on their way (the
// pace alone, at nearly three times the rate, overflowed it before they came back).
constexpr uint64_t kStartupCwndGain = 2000;
// The start-up ends when three rounds in a row raised the rate by less than a quarter. Paced at nearly
// three times the rate it measured, it would by then have overflowed a bottleneck queue of about one path
// product for rounds, losing a good part of what it sent. So it also ends once a queue builds: when
// kStartupRttSamples round-trip samples in a row are above the minimum round trip by an eighth of it, at
// least 4 ms and at most 16 ms (the margin and the run keep jitter out; the rate estimate is the
// bottleneck's by then, since a queue only builds when the bottleneck is full). And, for a queue too
// shallow to show, once the round under way lost at least kStartupLossMin packets and more than one in
// kStartupLossShare of its packets, far more than a random loss of a few percent.
constexpr int kFullBwRounds = 3;
constexpr uint32_t kStartupRttSamples = 8;
constexpr uint32_t kStartupRttMinUs = 4000, kStartupRttMaxUs = 16000;
constexpr uint32_t kStartupLossMin = 8;
constexpr uint32_t kStartupLossShare = 8;
// The steady state's pacing gains, one per minimum round trip: a probe above the rate, a drain of what it
// queued, then six at the rate.
constexpr uint64_t kCycleGain[8] = {1250, 750, 1000, 1000, 1000, 1000, 1000, 1000};
// The bucket holds at most this long at the pacing rate (and at least four packets): the send thread sleeps
// until the next release, so a late wake-up costs a burst of at most this much.
constexpr uint64_t kPaceBurstUs = 1000;
// The send thread wakes once this long of the rate has gathered (at least the packet, at most the bucket):
// a few packets a wake-up at high rates instead of one wake-up per packet.
constexpr uint64_t kPaceQuantumUs = 500;

// The packets the send thread lets go in one wake-up at the pacing rate (at least two).
uint64_t paceQuantumPackets(const RscRate *r, uint32_t packetBytes) {
    return std::max<uint64_t>(2, r->paceRate * kPaceQuantumUs / 1000000 / packetBytes);
}

// Tracks how much the acknowledgements deliver beyond the estimated rate (see RscRate::extraAcked).
void trackAckAggregation(RscRate *r, uint32_t ackedPackets, uint32_t packetBytes, uint64_t nowUs) {
    if (r->maxBw == 0) return;
    if (r->roundStart && ++r->extraRounds >= RscRate::kExtraAckedRounds) {
        r->extraRounds = 0;
        r->extraSlot ^= 1;
        r->extraAcked[r->extraSlot] = 0;
    }
    uint64_t expected = r->maxBw * (nowUs - std::min(nowUs, r->ackEpochUs)) / 1000000 / packetBytes;
    if (r->ackEpochPackets <= expected) {
        r->ackEpochPackets = 0;
        r->ackEpochUs = nowUs;
        expected = 0;
    }
    r->ackEpochPackets += ackedPackets;
    // At most a window, and at most 100 ms of the rate.
    const uint64_t extra =
        std::min<uint64_t>({r->ackEpochPackets - expected, r->cwnd, r->maxBw / 10 / packetBytes});
    r->extraAcked[r->extraSlot] = std::max<uint32_t>(r->extraAcked[r->extraSlot], (uint32_t)extra);
}

uint64_t paceCap(const RscRate *r, uint32_t bytes) {
    return std::max<uint64_t>(r->paceRate * kPaceBurstUs / 1000000, 4ull * bytes);
}

uint64_t bdpBytes(const RscRate *r, uint64_t gain) {
    return r->maxBw * r->minRttUs / 1000000 * gain / 1000;
}

// Leaves the round-trip probe for the mode before it, with the window from before it.
void endProbeRtt(RscRate *r, uint64_t nowUs) {
    r->minRttStampUs = nowUs;
    r->mode = r->fullPipe ? RSC_RATE_PROBE_BW : RSC_RATE_STARTUP;
    r->probeRttUs += nowUs - r->probeRttStartUs;
    r->cwnd = std::max(r->cwnd, r->cwndBeforeProbeRtt);
}

}  // namespace

void rsc_Rate_Init(RscRate *r, uint64_t nowUs) {
    *r = RscRate{};
    r->deliveredUs = r->firstSentUs = nowUs;
    r->minRttStampUs = nowUs;
    r->tokensUs = nowUs;
    r->cwnd = RSC_RATE_CWND_INITIAL;
}

void rsc_Rate_OnSend(RscRate *r, RscRateSample *s, uint32_t inFlight, bool appLimited, uint64_t nowUs) {
    // Sending after a quiet spell starts a new interval: the silence is not the path's. The model restarts
    // from its estimates: paced at the estimated rate itself (not above it, whatever phase the quiet spell
    // cut), and a probe that ended during the spell ends now.
    if (inFlight == 0) {
        r->firstSentUs = r->deliveredUs = nowUs;
        if (r->minRttUs > 0) {
            r->idleRestart = true;
            if (r->mode == RSC_RATE_PROBE_RTT && r->probeRttDoneUs != 0 && nowUs >= r->probeRttDoneUs)
                endProbeRtt(r, nowUs);
            if (r->mode == RSC_RATE_PROBE_BW) r->paceRate = r->maxBw;
        }
    }
    s->delivered = r->delivered;
    s->deliveredUs = r->deliveredUs;
    s->firstSentUs = r->firstSentUs;
    s->sentUs = nowUs;
    s->appLimited = appLimited;
}

void rsc_Rate_OnLost(RscRate *r) {
    ++r->roundLost;
}

void rsc_Rate_OnAcked(RscRate *r, const RscRateSample &s, uint32_t bytes, uint64_t nowUs) {
    ++r->roundAcked;
    r->delivered += bytes;
    r->deliveredUs = nowUs;
    if (s.sentUs == 0) return;  // never sent with the model (sent before it began)
    // The newest packet of the acknowledgement decides the interval.
    if (!r->haveSample || s.delivered >= r->priorDelivered) {
        r->haveSample = true;
        r->sampleAppLimited = s.appLimited;
        r->priorDelivered = s.delivered;
        r->sendElapsedUs = s.sentUs >= s.firstSentUs ? s.sentUs - s.firstSentUs : 0;
        r->ackElapsedUs = nowUs >= s.deliveredUs ? nowUs - s.deliveredUs : 0;
        r->firstSentUs = s.sentUs;
    }
}

void rsc_Rate_OnAckEnd(RscRate *r, uint32_t ackedPackets, uint32_t rttUs, uint32_t inFlight,
                       uint32_t packetBytes, uint64_t nowUs) {
    if (packetBytes == 0) packetBytes = 1;
    r->roundStart = false;
    if (r->haveSample) {
        r->haveSample = false;
        if (r->priorDelivered >= r->roundEndDelivered) {
            r->roundAcked = r->roundLost = 0;
            ++r->round;
            r->roundEndDelivered = r->delivered;
            r->roundStart = true;
            // The round-trip probe's rounds do not age the rate estimate out, nor do those of a writer that
            // left the path idle: they measured the writer, and a sender of a few small messages would
            // otherwise come to pace itself at their trickle and hold back the next burst of them.
            if (r->mode != RSC_RATE_PROBE_RTT && !r->sampleAppLimited)
                r->bwOfRound[++r->bwSlot % RscRate::kBwRounds] = 0;
        }
        // A sample over less than the minimum round trip is a burst's, not the path's.
        const uint64_t interval = std::max(r->sendElapsedUs, r->ackElapsedUs);
        if (interval > 0 && interval >= r->minRttUs) {
            const uint64_t bw = (r->delivered - r->priorDelivered) * 1000000 / interval;
            // A writer that left the path idle measured itself, and so does the round-trip probe's small
            // window: such a sample only ever raises the estimate.
            if ((!r->sampleAppLimited && r->mode != RSC_RATE_PROBE_RTT) || bw >= r->maxBw) {
                uint64_t &slot = r->bwOfRound[r->bwSlot % RscRate::kBwRounds];
                slot = std::max(slot, bw);
            }
        }
        r->maxBw = *std::max_element(r->bwOfRound, r->bwOfRound + RscRate::kBwRounds);
    }
    const bool expired = nowUs - r->minRttStampUs > RSC_RATE_MIN_RTT_WINDOW_US;
    if (rttUs > 0 && (r->minRttUs == 0 || rttUs <= r->minRttUs || (expired && !r->idleRestart))) {
        r->minRttUs = rttUs;
        r->minRttStampUs = nowUs;
    } else if (expired && r->idleRestart) {
        // After a quiet spell nothing queued behind the sender: the value that aged over the spell stands
        // for another lifetime instead of being probed for (the probe's small window would also hold back
        // whatever the restart lost). A single longer sample does not replace it: one that a slow
        // acknowledgement lengthened would widen the window past the path; a path that really grew longer
        // shows at the next expiry.
        r->minRttStampUs = nowUs;
    }
    // Only a sender with more to send can fill a queue or overflow it: the samples of a writer that left
    // the path idle (late acknowledgements of a trickle of small messages, their random losses) say nothing
    // of the pipe, and ending the start-up on them would leave the sender paced at the trickle's rate.
    if (!r->fullPipe && r->mode == RSC_RATE_STARTUP && !r->sampleAppLimited) {
        const uint32_t margin = std::clamp<uint32_t>(r->minRttUs / 8, kStartupRttMinUs, kStartupRttMaxUs);
        if (rttUs > 0 && r->round >= 2) r->rttHighRun = rttUs >= r->minRttUs + margin ? r->rttHighRun + 1 : 0;
        if (r->rttHighRun >= kStartupRttSamples ||
            (r->roundLost >= kStartupLossMin &&
             (uint64_t)r->roundLost * kStartupLossShare > (uint64_t)r->roundAcked + r->roundLost))
            r->fullPipe = true;
    }
    const bool probeDue = expired && !r->idleRestart;
    r->idleRestart = false;
    // Start-up: the rate grows until three rounds in a row bring less than a quarter more.
    if (!r->fullPipe && r->roundStart && r->maxBw > 0 && !r->sampleAppLimited) {
        if (r->maxBw >= r->fullBw * 5 / 4) {
            r->fullBw = r->maxBw;
            r->fullBwRounds = 0;
        } else if (++r->fullBwRounds >= kFullBwRounds) {
            r->fullPipe = true;
        }
    }
    trackAckAggregation(r, ackedPackets, packetBytes, nowUs);
    const uint32_t bdp = rsc_Rate_Bdp(r, packetBytes);
    if (r->mode == RSC_RATE_STARTUP && r->fullPipe) r->mode = RSC_RATE_DRAIN;
    if (r->mode == RSC_RATE_DRAIN && inFlight <= bdp) {
        r->mode = RSC_RATE_PROBE_BW;
        r->cycle = 2;
        r->cycleStartUs = nowUs;
    }
    // The minimum round trip is looked at again every ten seconds: the window drops to a few packets for
    // 200 ms and a round, so the queue the sender built drains and the path's own delay shows.
    if (probeDue && r->mode != RSC_RATE_PROBE_RTT && r->minRttUs > 0) {
        r->modeBeforeProbeRtt = r->mode;
        r->cwndBeforeProbeRtt = r->cwnd;
        r->mode = RSC_RATE_PROBE_RTT;
        r->probeRttDoneUs = 0;
        ++r->probeRtts;
        r->probeRttStartUs = nowUs;
    }
    if (r->mode == RSC_RATE_PROBE_RTT) {
        if (r->probeRttDoneUs == 0 && inFlight <= RSC_RATE_CWND_MIN) {
            r->probeRttDoneUs = nowUs + RSC_RATE_PROBE_RTT_US;
            r->roundEndDelivered = r->delivered;
        } else if (r->probeRttDoneUs != 0 && nowUs >= r->probeRttDoneUs && r->roundStart) {
            endProbeRtt(r, nowUs);
        }
        if (r->mode == RSC_RATE_PROBE_RTT) {
            r->cwnd = RSC_RATE_CWND_MIN;
            r->paceRate = r->maxBw;
            return;
        }
    }
    // Pacing rate for the mode.
    if (r->mode == RSC_RATE_PROBE_BW && r->minRttUs > 0 && nowUs - r->cycleStartUs >= r->minRttUs) {
        r->cycle = (r->cycle + 1) % 8;
        r->cycleStartUs = nowUs;
    }
    const uint64_t paceGain = r->mode == RSC_RATE_STARTUP ? kStartupGain
                              : r->mode == RSC_RATE_DRAIN ? 1000000 / kStartupGain
                                                          : kCycleGain[r->cycle];
    r->paceRate = r->maxBw * paceGain / 1000;
    uint64_t target;
    if (r->maxBw == 0 || r->minRttUs == 0)
        target = RSC_RATE_CWND_INITIAL;
    else if (r->mode == RSC_RATE_STARTUP)
        target = bdpBytes(r, kStartupCwndGain) / packetBytes;
    else if (r->mode == RSC_RATE_DRAIN)
        target = bdp;
    else
        target = bdpBytes(r, kSteadyGain) / packetBytes;
    // Room for the packets one wake-up of the send thread lets go (three of them, as the pacer may be a
    // wake-up behind), and once the pipe is full for acknowledgements that come in batches larger than a
    // path product: on a short path the path product is a few packets, less than a receiver acknowledging
    // every sixteenth holds back, while on a long one the window's own half path product covers the
    // batches (more would fill a bottleneck queue of one path product under loss).
    target += 3 * paceQuantumPackets(r, packetBytes);
    const uint64_t extra = std::max(r->extraAcked[0], r->extraAcked[1]);
    if (r->fullPipe && extra > bdp) target += extra - bdp;
    uint64_t cwnd = r->cwnd;
    if (r->fullPipe)
        cwnd = std::min<uint64_t>(cwnd + ackedPackets, target);
    else if (cwnd < target || r->delivered < (uint64_t)RSC_RATE_CWND_INITIAL * packetBytes)
        cwnd += ackedPackets;
    // A window restored after the round-trip probe starts from the path product at once.
    if (r->mode == RSC_RATE_PROBE_BW && cwnd < bdp) cwnd = bdp;
    r->cwnd = (uint32_t)std::clamp<uint64_t>(cwnd, RSC_RATE_CWND_MIN, UINT32_MAX);
}

uint32_t rsc_Rate_Bdp(const RscRate *r, uint32_t packetBytes) {
    if (packetBytes == 0) return 0;
    return (uint32_t)std::min<uint64_t>(bdpBytes(r, 1000) / packetBytes, UINT32_MAX);
}

bool rsc_Rate_PaceTake(RscRate *r, uint32_t bytes, uint64_t nowUs) {
    if (r->paceRate == 0) return true;
    const uint64_t cap = paceCap(r, bytes);
    if (nowUs > r->tokensUs) {
        r->tokens = std::min(cap, r->tokens + (nowUs - r->tokensUs) * r->paceRate / 1000000);
        r->tokensUs = nowUs;
    }
    if (r->tokens < bytes) return false;
    r->tokens -= bytes;
    return true;
}

uint64_t rsc_Rate_PaceReleaseUs(const RscRate *r, uint32_t bytes, uint64_t nowUs) {
    if (r->paceRate == 0) return nowUs;
    const uint64_t cap = paceCap(r, bytes);
    uint64_t tokens = r->tokens;
    if (nowUs > r->tokensUs) tokens = std::min(cap, tokens + (nowUs - r->tokensUs) * r->paceRate / 1000000);
    if (tokens >= bytes) return nowUs;
    const uint64_t want = std::min(cap, std::max<uint64_t>(bytes, r->paceRate * kPaceQuantumUs / 1000000));
    return nowUs + ((want - tokens) * 1000000 + r->paceRate - 1) / r->paceRate;
}
