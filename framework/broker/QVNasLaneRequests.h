// Transfers sent on a caller's own work lane (QVNasLane), and the other requests that report progress: their
// handles reach the request while it is in flight, so that a cancel can take back one that has not started
// on its lane, and flag one that has (the device's cancel marks only tasks it already lists). Inside the
// broker only.
#pragma once

#include <cstdint>

#include "model/QVNasRequestInfo.h"

namespace qvbroker {

// The answer of a request cancelled in time (the device's cancel code, as the bridge answers it).
inline constexpr int64_t kCancelledCode = 120008;

// Takes the request `handle` names back from its lane when it has not started (its drop then answers it);
// true when it never started, taken back now or before (by a close of its lane), so that it never reached
// the device. Otherwise a request still in flight has started (or is about to answer): its cancelAsked is
// set, so that the bridge stops it also when the device does not list its task yet, and false is answered.
bool dropQueuedOnLane(const QVNasRequestInfo &handle);

}  // namespace qvbroker
