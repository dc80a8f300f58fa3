// The callback types of the framework's requests, shared by the broker and the service objects.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <variant>

#include "model/QVNasDeviceUserInfo.h"
#include "model/QVNasExecTaskProgressInfo.h"
#include "model/QVNasFileInfo.h"
#include "model/QVNasRequestInfo.h"
#include "model/QVNasResponseInfo.h"

using QVNasCompletionBlock = std::function<void(const QVNasResponseInfoPtr &)>;
using QVNasTransportProgressBlock =
    std::function<void(const QVNasRequestInfoPtr &, int32_t status, int64_t done, int64_t total)>;
using QVNasCopyMoveProgressBlock =
    std::function<void(const QVNasRequestInfoPtr &, const QVNasOperateProgressInfoPtr &)>;
using QVNasResultBatchBlock =
    std::function<void(const QVNasRequestInfoPtr &, const QList<QVNasFileInfoPtr> &, int32_t status)>;
using QVNasFirmwareProgressBlock = std::function<void(const QVNasRequestInfoPtr &, double progress)>;
using QVNasExecProgressBlock = std::function<void(const QVNasExecTaskProgressInfoPtr &)>;
using QVNasRefreshTokenBlock = std::function<void(const QString &refreshToken, int64_t expiry)>;
using QVNasServiceUserBlock = std::function<void(const QVNasServiceUserInfoPtr &)>;
// A check of the local side of a transfer, run on the worker that makes the exchange, just before it: 0 lets
// the request go on; any other code is its answer, and nothing is sent.
using QVNasLocalCheck = std::function<int64_t()>;
namespace plat {
class WorkLane;
}
// The caller's own lane for a transfer: the request runs there (behind the lane's earlier ones) and is
// answered on the thread that ran it, not on main. Null: the work pool, answered on main.
using QVNasLane = std::shared_ptr<plat::WorkLane>;
// What a request files in the progress table.
using QVNasProgressHandel =
    std::variant<std::monostate, QVNasTransportProgressBlock, QVNasCopyMoveProgressBlock,
                 QVNasResultBatchBlock, QVNasFirmwareProgressBlock>;
