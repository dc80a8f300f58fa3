// The typed data a device or cloud reply carries, unpacked in one null-safe place.
#pragma once

#include "model/QVNasResponseInfo.h"
#include "tools/QVResultCodes.h"

// The reply's data as T; a default T when no response came or it failed.
template <class T>
T qvReplyData(const QVNasResponseInfoPtr &response) {
    if (!response || response->responseCode != kQVSuccessCode) return T{};
    return response->responseData.value<T>();
}

// The reply's data as T whatever its code (a failed reply may carry what its reader keeps); a default T
// when no response came.
template <class T>
T qvReplyDataAnyCode(const QVNasResponseInfoPtr &response) {
    return response ? response->responseData.value<T>() : T{};
}
