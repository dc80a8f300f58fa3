// One request in flight between the broker and the bridge.
#pragma once

#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <memory>

#include "model/QVNasResponseInfo.h"

namespace plat {
class WorkLane;
}

class QVNasTaskInfo {
  public:
    int32_t commandSeq = 0;
    int32_t commandStatus = 0;  // the framework command number
    QVariantMap requestDict;
    QVNasResponseInfoPtr responseInfo;
    // Set by a cancel naming the request once it has left its queue: the device's cancel marks only the
    // tasks it already lists, so the bridge reads this before its SDK call and in its progress reports.
    std::atomic<bool> cancelAsked{false};
    // Sent on its caller's lane: answered on the thread that ran it (set before it is submitted).
    bool answerOnLane = false;
    // The caller's lane it waits on until it starts (set before it is submitted), where a cancel takes it
    // back; set once taken back, by a cancel or a close of the lane, so that a later cancel sends nothing.
    std::weak_ptr<plat::WorkLane> lane;
    std::atomic<bool> takenBack{false};
};
using QVNasTaskInfoPtr = std::shared_ptr<QVNasTaskInfo>;
