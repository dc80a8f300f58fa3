/*
 * Offsets the SDK's user-not-found result by the device code base.
 */
#include "bridge/DeviceAnswerCodes.h"

#include "model/QVNasResponseInfo.h"
#include "runtime/ppc_results.h"

const int64_t kQVNasAnswerUserNotFound = kQVNasDeviceCodeBase + QV_ERR_USER_NOT_FOUND;
