// The request handle every request method returns, and what progress and result callbacks receive.
#pragma once

#include <cstdint>
#include <memory>

class QVNasTaskInfo;

// The `status` of a transfer's progress report that says what the device's check found it holds of an
// upload's file (the SDK's QV_TRANSFER_STATUS_HELD), before any byte of the upload goes: not bytes sent.
inline constexpr int32_t kQVNasTransportHeldStatus = 3;

class QVNasRequestInfo {
  public:
    int32_t clientCommand = 0;
    int32_t clientCommandSeq = 0;         // 0 in reports that belong to no request
    const void *responseClass = nullptr;  // carried for callers; never set by the framework
    // The request a cancel of this handle reaches while it is in flight: set by the broker on the handle of
    // a transfer or operation that reports progress, empty in reports and in handles made elsewhere.
    std::weak_ptr<QVNasTaskInfo> inFlight;
};
using QVNasRequestInfoPtr = std::shared_ptr<QVNasRequestInfo>;
