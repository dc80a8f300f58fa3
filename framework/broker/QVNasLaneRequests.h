// Transfers sent on a caller's own work lane (QVNasLane), and the other requests that report
// progress: the broker files each one under its number until it is answered, so that a cancel can take back
// one that has not started on its lane, and flag one that has (the device's cancel marks only tasks it
// already lists). Inside the broker only.
#pragma once

#include <cstdint>
#include <memory>

#include "model/QVNasTaskInfo.h"
#include "platform/WorkLane.h"

namespace qvbroker {

// The answer of a request cancelled in time (the device's cancel code, as the bridge answers it).
inline constexpr int64_t kCancelledCode = 120008;

// `lane` null: a request on the work pool, never taken back, only flagged.
void fileOnLane(const QVNasTaskInfoPtr &task, const std::shared_ptr<plat::WorkLane> &lane);
void unfileFromLane(int32_t seq);
// The request `seq` was taken back from its lane before it started (its drop runs this).
void markTakenBack(int32_t seq);
// Takes the request `seq` back from its lane when it has not started (its drop then answers it); true when
// it never started, taken back now or before (by a close of its lane), so that it never reached the device.
// Otherwise a filed request has started (or is about to answer): its cancelAsked is set, so that the bridge
// stops it also when the device does not list its task yet, and false is answered.
bool dropQueuedOnLane(int32_t seq);

}  // namespace qvbroker
