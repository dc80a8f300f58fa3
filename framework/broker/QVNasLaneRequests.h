// Transfers sent on a caller's work lane (plat::WorkLane::Scope): the broker files each one under its number
// until it is answered, so that a cancel can take back one that has not started there (the device's cancel
// marks only tasks it runs). Inside the broker only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/WorkLane.h"

namespace qvbroker {

// The answer of a request cancelled in time (the device's cancel code, as the bridge answers it).
inline constexpr int64_t kCancelledCode = 120008;

void fileOnLane(int32_t seq, const std::shared_ptr<plat::WorkLane> &lane);
void unfileFromLane(int32_t seq);
// The request `seq` was taken back from its lane before it started (its drop runs this).
void markTakenBack(int32_t seq);
// Takes the request `seq` back from its lane when it has not started (its drop then answers it); true when
// it never started, taken back now or before (by a close of its lane), so that it never reached the device.
bool dropQueuedOnLane(int32_t seq);

}  // namespace qvbroker
