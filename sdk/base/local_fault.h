// One table of the faults of this computer's disk (an errno), for every local read and write: the result a
// transfer gives, whatever step met it (the start of a try, a write of the data, the side files, the lock of
// the partial file, the placement of the finished file, the read of an upload's source), and the words of
// the system's reason, as the client's catalogues name them. The client tells the user what to do from the
// result alone, and reads a result that carries its errno with the reason's words.
#pragma once

#include <cerrno>
#include <cstdint>

#include "base/qv_errors.h"

// What the failed step was doing: the creation of a new name (a side file, the claim of the final name, a
// link or a rename to it), a write, or a read.
enum class QvFaultStep { Create, Write, Read };

// The steps a row's own result applies at (else the errno is carried: QV_ERR_LOCAL_ERRNO_BASE - errno).
enum QvFaultSteps : uint8_t {
    kQvAtCreate = 1 << 0,
    kQvAtWrite = 1 << 1,
    kQvAtRead = 1 << 2,
    kQvAtAny = kQvAtCreate | kQvAtWrite | kQvAtRead,
};

struct QvFaultRow {
    int err;
    int result;     // its own result at `steps`, 0: none
    uint8_t steps;  // QvFaultSteps
    // The catalogue key of the system's reason, read when the errno is carried (null: "system error <n>").
    const char *reason;
};

// Written at creations and writes: full (resume from the partial once there is room), read-only, no right to
// write there; at a creation only, a name the disk refuses (a FAT stick through FUSE says EPERM). A read
// meets EACCES and EPERM as any other error (no folder is written), and ENOENT, ENOTDIR as its source gone.
// A dying FUSE mount or network share (the disk of the folder gone) says any of ENOTCONN to ETIMEDOUT below.
inline constexpr QvFaultRow kQvFaultRows[] = {
    {ENOSPC, QV_ERR_DISK_FULL, kQvAtAny, "QV_Local_Reason_Full"},
    {EDQUOT, QV_ERR_DISK_FULL, kQvAtAny, "QV_Local_Reason_Full"},
    {EROFS, QV_ERR_FOLDER_NOT_WRITABLE, kQvAtCreate | kQvAtWrite, "QV_Local_Reason_Read_Only"},
    {EACCES, QV_ERR_LOCAL_NO_PERMISSION, kQvAtCreate | kQvAtWrite, "QV_Local_Reason_No_Permission"},
    {EPERM, QV_ERR_LOCAL_NAME_REFUSED, kQvAtCreate, "QV_Local_Reason_Not_Permitted"},
    {EINVAL, QV_ERR_LOCAL_NAME_REFUSED, kQvAtCreate, "QV_Local_Reason_Not_Accepted"},
    {EILSEQ, QV_ERR_LOCAL_NAME_REFUSED, kQvAtCreate, "QV_Local_Reason_Not_Accepted"},
    {ENAMETOOLONG, QV_ERR_LOCAL_NAME_TOO_LONG, kQvAtAny, nullptr},
    {ENOENT, QV_ERR_LOCAL_MISSING, kQvAtRead, "QV_Local_Reason_Not_There"},
    {ENOTDIR, QV_ERR_LOCAL_MISSING, kQvAtRead, "QV_Local_Reason_Not_There"},
    {EIO, 0, 0, "QV_Local_Reason_Input_Output"},
    {ENOTCONN, 0, 0, "QV_Local_Reason_Disk_Gone"},
    {ENODEV, 0, 0, "QV_Local_Reason_Disk_Gone"},
    {ENXIO, 0, 0, "QV_Local_Reason_Disk_Gone"},
    {ESTALE, 0, 0, "QV_Local_Reason_Disk_Gone"},
    {ECONNABORTED, 0, 0, "QV_Local_Reason_Disk_Gone"},
    {ECONNRESET, 0, 0, "QV_Local_Reason_Disk_Gone"},
    {EHOSTDOWN, 0, 0, "QV_Local_Reason_Disk_Gone"},
    {EHOSTUNREACH, 0, 0, "QV_Local_Reason_Disk_Gone"},
    {ENETDOWN, 0, 0, "QV_Local_Reason_Disk_Gone"},
    {ENETUNREACH, 0, 0, "QV_Local_Reason_Disk_Gone"},
    {ENOLINK, 0, 0, "QV_Local_Reason_Disk_Gone"},
    {ETIMEDOUT, 0, 0, "QV_Local_Reason_Disk_Gone"},
    {EFBIG, 0, 0, "QV_Local_Reason_File_Too_Large"},
    {EBUSY, 0, 0, "QV_Local_Reason_Busy"},
    {ETXTBSY, 0, 0, "QV_Local_Reason_Busy"},
    {EMFILE, 0, 0, "QV_Local_Reason_Too_Many_Open"},
    {ENFILE, 0, 0, "QV_Local_Reason_Too_Many_Open"},
    {ENOMEM, 0, 0, "QV_Local_Reason_No_Memory"},
    {EOPNOTSUPP, 0, 0, "QV_Local_Reason_Not_Supported"},
    {ENOSYS, 0, 0, "QV_Local_Reason_Not_Supported"},
    {ENOLCK, 0, 0, "QV_Local_Reason_Not_Supported"},  // a share that keeps no locks
};

// The row of `err` (null: none).
constexpr const QvFaultRow *qv_fault_row(int err) {
    for (const QvFaultRow &row : kQvFaultRows)
        if (row.err == err) return &row;
    return nullptr;
}

// The result of the fault `err` met at `step`: the row's own at its steps, else QV_ERR_LOCAL_ERRNO_BASE -
// err, the errno carried. 0 or an errno out of range: QV_ERR_LOCAL_ERRNO_BASE - EIO (a step failed without
// saying why: short of bytes, the disk said nothing).
constexpr int qv_local_fault(int err, QvFaultStep step) {
    const uint8_t at = step == QvFaultStep::Create  ? kQvAtCreate
                       : step == QvFaultStep::Write ? kQvAtWrite
                                                    : kQvAtRead;
    if (const QvFaultRow *row = qv_fault_row(err); row && row->result != 0 && (row->steps & at) != 0)
        return row->result;
    return err > 0 && err <= QV_LOCAL_ERRNO_MAX ? QV_ERR_LOCAL_ERRNO_BASE - err
                                                : QV_ERR_LOCAL_ERRNO_BASE - EIO;
}

// The catalogue key of the reason `err` (null: none, read as "system error <err>").
constexpr const char *qv_local_fault_reason(int err) {
    const QvFaultRow *row = qv_fault_row(err);
    return row ? row->reason : nullptr;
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

// A side file or the partial file that an open of an existing name (qv_open_own_file) refused, or the disk
// failed: the own-file refusals (a link, a second name, another user's file, a folder, a FIFO) are no fault
// of the disk and give QV_ERR_LOCAL_FILE2; anything else is the disk's (qv_local_fault, at a write).
constexpr int qv_own_file_fault(int err) {
    switch (err) {
        case ELOOP:
        case EMLINK:
        case EPERM:
        case EISDIR:
        case ENXIO:
        case EINVAL:
            return QV_ERR_LOCAL_FILE2;
        default:
            return qv_local_fault(err, QvFaultStep::Write);
    }
}

// A lock of the partial file refused with `err`: held by another download (EAGAIN, EACCES; no errno: a
// claim in this process) gives QV_ERR_LOCAL_FILE2; a lock the disk cannot take (a share that keeps no
// locks, a mount gone) is the disk's fault, at a write.
constexpr int qv_partial_lock_fault(int err) {
    return err == EAGAIN || err == EACCES || err == 0 ? QV_ERR_LOCAL_FILE2
                                                      : qv_local_fault(err, QvFaultStep::Write);
}
