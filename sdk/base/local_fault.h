// One mapping from a fault of this computer's disk (an errno) to the result a transfer gives, whatever step
// met it: the start of a try, a write of the data, the side files, the placement of the finished file, or
// the read of an upload's source. The client tells the user what to do from the result alone.
#pragma once

#include <cerrno>

#include "base/qv_errors.h"

// What the failed step was doing: the creation of a new name (a side file, the claim of the final name, a
// link or a rename to it), a write, or a read.
enum class QvFaultStep { Create, Write, Read };

// The result of the fault `err` met at `step`:
//   ENOSPC, EDQUOT                 QV_ERR_DISK_FULL (resume from the partial once there is room);
//   EROFS                          QV_ERR_FOLDER_NOT_WRITABLE (read-only);
//   EACCES                         QV_ERR_LOCAL_NO_PERMISSION (no right to write there);
//   EPERM, EINVAL, EILSEQ          QV_ERR_LOCAL_NAME_REFUSED at a creation (a FAT stick refuses the name);
//   ENAMETOOLONG                   QV_ERR_LOCAL_NAME_TOO_LONG;
//   ENOENT, ENOTDIR at a read      QV_ERR_LOCAL_MISSING (the source is gone);
//   anything else (EIO, ENOTCONN, ENODEV, ENXIO, ESTALE: the disk reported an error or is gone)
//                                  QV_ERR_LOCAL_ERRNO_BASE - err, the errno carried.
// A read meets EACCES and EPERM as any other error (no folder is written). 0 or an errno out of range:
// QV_ERR_LOCAL_ERRNO_BASE - EIO (a step failed without saying why: short of bytes, the disk said nothing).
constexpr int qv_local_fault(int err, QvFaultStep step) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
            return QV_ERR_DISK_FULL;
        case EROFS:
            if (step != QvFaultStep::Read) return QV_ERR_FOLDER_NOT_WRITABLE;
            break;
        case EACCES:
            if (step != QvFaultStep::Read) return QV_ERR_LOCAL_NO_PERMISSION;
            break;
        case EPERM:
        case EINVAL:
        case EILSEQ:
            if (step == QvFaultStep::Create) return QV_ERR_LOCAL_NAME_REFUSED;
            break;
        case ENAMETOOLONG:
            return QV_ERR_LOCAL_NAME_TOO_LONG;
        case ENOENT:
        case ENOTDIR:
            if (step == QvFaultStep::Read) return QV_ERR_LOCAL_MISSING;
            break;
        default:
            break;
    }
    return err > 0 && err <= QV_LOCAL_ERRNO_MAX ? QV_ERR_LOCAL_ERRNO_BASE - err
                                                : QV_ERR_LOCAL_ERRNO_BASE - EIO;
}

// The errno a result of qv_local_fault carries (0: none).
constexpr int qv_local_fault_errno(int rc) {
    return rc < QV_ERR_LOCAL_ERRNO_BASE && rc >= QV_ERR_LOCAL_ERRNO_BASE - QV_LOCAL_ERRNO_MAX
               ? QV_ERR_LOCAL_ERRNO_BASE - rc
               : 0;
}

// A result of qv_local_fault, or another local file fault (QV_ERR_LOCAL_FILE): the road to the device had no
// part in it.
constexpr bool qv_is_local_fault(int rc) {
    return rc == QV_ERR_DISK_FULL || rc == QV_ERR_FOLDER_NOT_WRITABLE || rc == QV_ERR_LOCAL_NO_PERMISSION ||
           rc == QV_ERR_LOCAL_NAME_REFUSED || rc == QV_ERR_LOCAL_NAME_TOO_LONG ||
           rc == QV_ERR_LOCAL_MISSING || rc == QV_ERR_LOCAL_FILE || qv_local_fault_errno(rc) != 0;
}
