// The results the one table of local faults gives beside qv_local_fault: an existing side file's open that
// failed, and a refused lock of the partial file (held by another download, or the disk's fault).
#include "base/local_fault.h"

#include <gtest/gtest.h>

namespace {

TEST(LocalFault, AnOwnFilesRefusalOrARefusedLockIsNoFaultOfTheDiskTheRestIs) {
    const struct {
        int err;
        int own_file;  // qv_own_file_fault
        int lock;      // qv_partial_lock_fault
    } cases[] = {
        {EAGAIN, QV_ERR_LOCAL_ERRNO_BASE - EAGAIN, QV_ERR_LOCAL_FILE2},  // held by another process
        {EACCES, QV_ERR_LOCAL_NO_PERMISSION, QV_ERR_LOCAL_FILE2},
        {0, QV_ERR_LOCAL_ERRNO_BASE - EIO, QV_ERR_LOCAL_FILE2},  // claimed in this process
        {ELOOP, QV_ERR_LOCAL_FILE2, QV_ERR_LOCAL_ERRNO_BASE - ELOOP},
        {EMLINK, QV_ERR_LOCAL_FILE2, QV_ERR_LOCAL_ERRNO_BASE - EMLINK},
        {EPERM, QV_ERR_LOCAL_FILE2, QV_ERR_LOCAL_ERRNO_BASE - EPERM},
        {ENOLCK, QV_ERR_LOCAL_ERRNO_BASE - ENOLCK, QV_ERR_LOCAL_ERRNO_BASE - ENOLCK},
        {ENOTCONN, QV_ERR_LOCAL_ERRNO_BASE - ENOTCONN, QV_ERR_LOCAL_ERRNO_BASE - ENOTCONN},
        {ECONNABORTED, QV_ERR_LOCAL_ERRNO_BASE - ECONNABORTED, QV_ERR_LOCAL_ERRNO_BASE - ECONNABORTED},
        {EIO, QV_ERR_LOCAL_ERRNO_BASE - EIO, QV_ERR_LOCAL_ERRNO_BASE - EIO},
        {ENOSPC, QV_ERR_DISK_FULL, QV_ERR_DISK_FULL},
        {EROFS, QV_ERR_FOLDER_NOT_WRITABLE, QV_ERR_FOLDER_NOT_WRITABLE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(qv_own_file_fault(c.err), c.own_file);
        EXPECT_EQ(qv_partial_lock_fault(c.err), c.lock);
    }
}

// Every errno the table names once, each with a reason to read unless its own result applies at every step.
TEST(LocalFault, EachErrnoHasOneRowAndWordsWhereverItIsCarried) {
    for (const QvFaultRow &row : kQvFaultRows) {
        SCOPED_TRACE(row.err);
        EXPECT_EQ(qv_fault_row(row.err), &row);
        if (row.steps != kQvAtAny) {
            EXPECT_NE(row.reason, nullptr);
        }
    }
}

}  // namespace
