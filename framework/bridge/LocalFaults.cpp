/*
 * Turns an errno met at a disk step into the response code and the reason key the client reads,
 * leaving both decisions to the SDK's fault table.
 */
#include "bridge/LocalFaults.h"

#include "model/QVNasResponseInfo.h"
#include "runtime/ppc_results.h"

static_assert(kQVNasLocalErrnoBase == QV_ERR_LOCAL_ERRNO_BASE && kQVNasLocalErrnoMax == QV_LOCAL_ERRNO_MAX,
              "the client reads the errno a result carries as the SDK writes it");

int64_t qvNasLocalFaultCode(int error, QVNasFaultStep step) {
    const int result = qv_local_fault(error, step == QVNasFaultStep::Create  ? QvFaultStep::Create
                                             : step == QVNasFaultStep::Write ? QvFaultStep::Write
                                                                             : QvFaultStep::Read);
    // Zero and negative results stay unshifted: -12005, which carries errno 5, must reach the
    // client as it is.
    return result > 0 ? result + kQVNasDeviceCodeBase : result;
}

const char *qvNasLocalFaultReason(int error) {
    return qv_local_fault_reason(error);
}
