// The results of the runtime's calls by name, for the SDK's callers: the SDK's own codes and the device
// errors that the calls pass on unchanged (base/qv_errors.h), and the faults of this computer's disk that a
// transfer gives (base/local_fault.h). The QR-code login's local failure is QVSL_ERR_LOCAL
// (runtime/ppc_forward.h).
#pragma once

#include "base/local_fault.h"
#include "base/qv_errors.h"
