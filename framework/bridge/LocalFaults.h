// The faults of this computer's disk (an errno) as the client reads them, from the SDK's one table
// (defined by the bridge from it, so that the client needs no SDK header): the response code a fault gives
// at a step, as a transfer's answer carries it, and the catalogue key of the errno's reason.
#pragma once

#include <cstdint>

enum class QVNasFaultStep { Create, Write, Read };

// The response code of the fault `error` met at `step` (the SDK's result; kQVNasDeviceCodeBase added to a
// positive one, as to every answer).
int64_t qvNasLocalFaultCode(int error, QVNasFaultStep step);

// The catalogue key of the system's reason `error` (null: none, read as a system error with its number).
const char *qvNasLocalFaultReason(int error);
