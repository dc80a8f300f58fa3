// The faults of this computer's disk (an errno) as the client reads them, from the SDK's one table
// (defined by the bridge from it, so that the client needs no SDK header): the response code a fault gives
// at a step, as a transfer's answer carries it, and the catalogue key of the errno's reason.
#pragma once

#include <cstdint>

enum class QVNasFaultStep { Create, Write, Read };

// How a result carries an errno: this base less the errno, for errnos up to the largest below (the SDK's
// QV_ERR_LOCAL_ERRNO_BASE and QV_LOCAL_ERRNO_MAX, which the bridge asserts they are).
inline constexpr int64_t kQVNasLocalErrnoBase = -12000;
inline constexpr int kQVNasLocalErrnoMax = 4095;

// The response code of the fault `error` met at `step` (the SDK's result; kQVNasDeviceCodeBase added to a
// positive one, as to every answer). No errno (0), or one no result can carry, reads as EIO: a step that
// failed without saying why (the SDK's one rule).
int64_t qvNasLocalFaultCode(int error, QVNasFaultStep step);

// The catalogue key of the system's reason `error` (null: none, read as a system error with its number).
const char *qvNasLocalFaultReason(int error);
