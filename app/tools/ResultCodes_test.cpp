// Which failures the program mends by trying again (the road to the device) and which wait for the user.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "tools/QVResultCodes.h"

namespace {

struct Case {
    const char *cause;
    int64_t code;
    bool transient;
};

// Every row of the table, by what happened; and final causes the table leaves to its default.
const Case kCases[] = {
    {"the request ended without a response", kQVNoResponseCode, true},
    {"no answer and no progress for the request's whole time-out", kQVTimedOutCode, true},
    {"a socket read or write failed", -9002, true},
    {"the peer closed the connection", -9003, true},
    {"a socket wait ran out", -9004, true},
    {"the device closed the connection mid-download", 110007, true},
    {"the connection was lost", 110102, true},
    {"no reply within the link's time-out", 110103, true},
    {"the connection was lost (the other code)", 110107, true},
    {"connect or send failed, or the body was cut short", 115000, true},
    {"the device login could not reach the device", 116001, true},
    {"the cloud gave no usable reply", 229999, true},
    {"the local disk is full", 120006, false},
    {"the user's space on the device is full", 110282, false},
    {"the local folder cannot be written", 120011, false},
    {"the device's file changed since the partial", 110258, false},
    {"another download's partial holds the name", -9, false},
    {"the name is taken at the target", 110218, false},
    {"the file's details could not be read", 110206, false},
    {"the hidden space is locked", 110019, false},
    {"an error the device does not explain", 120000, false},
    {"a device path component refused", -3, false},
    {"a name that cannot be a local name", -4, false},
    {"a local link where a file should be", -5, false},
    {"the local file system refused a name", kQVLocalNameNotAcceptedCode, false},
    {"a name too long for the local file system", kQVLocalNameTooLongCode, false},
    {"no right to write in the local folder", kQVLocalNoPermissionCode, false},
    {"the local disk failed", kQVLocalDiskErrorCode, false},
    {"a folder to upload cannot be read", kQVLocalFolderUnreadableCode, false},
    {"a folder's file the device cut on every try, set aside", kQVFileCutCode, false},
    {"a folder's file the device did not answer for on every try, set aside", kQVFileSilentCode, false},
    {"the file is gone from the device", 110202, false},
    {"the device refused the operation", 110201, false},
    {"the framework has no such operation", 110001, false},
    {"the cancel of a stop", kQVCancelledCode, false},
    {"a code no one knows", 987654, false},
};

TEST(FailureKinds, TheRoadToTheDeviceIsTriedAgainAndEveryOtherCauseWaitsForTheUser) {
    for (const Case &c : kCases) {
        EXPECT_EQ(qvIsTransientCode(c.code), c.transient) << c.cause << " (" << c.code << ")";
    }
    // Each row of the table is one of the cases above: a row added there is decided here too.
    std::set<int64_t> decided;
    for (const Case &c : kCases) decided.insert(c.code);
    for (const QVFailureRow &row : kQVFailureTable) EXPECT_TRUE(decided.count(row.code)) << row.code;
}

// Every local fault the system reports gets a final code of its own (its words: ErrorMessages), never the
// road's -1.
TEST(FailureKinds, EveryLocalFaultIsFinalWithWordsOfItsOwn) {
    const struct {
        int error;
        int64_t code;
    } faults[] = {{ENOSPC, kQVDiskFullCode},
                  {EDQUOT, kQVDiskFullCode},
                  {EROFS, kQVFolderNotWritableCode},
                  {EACCES, kQVLocalNoPermissionCode},
                  {EPERM, kQVLocalNameNotAcceptedCode},
                  {EINVAL, kQVLocalNameNotAcceptedCode},
                  {EILSEQ, kQVLocalNameNotAcceptedCode},
                  {ENAMETOOLONG, kQVLocalNameTooLongCode},
                  {EIO, kQVLocalErrnoCodeBase - EIO},
                  {ENOTDIR, kQVLocalErrnoCodeBase - ENOTDIR},
                  {kQVLocalErrnoMax, kQVLocalErrnoCodeBase - kQVLocalErrnoMax},
                  // No errno, or one no code carries: the SDK's one rule, a step that failed without saying
                  // why (EIO), at every step.
                  {kQVLocalErrnoMax + 1, kQVLocalErrnoCodeBase - EIO},
                  {0, kQVLocalErrnoCodeBase - EIO},
                  {-1, kQVLocalErrnoCodeBase - EIO}};
    for (const auto &f : faults) {
        SCOPED_TRACE(f.error);
        EXPECT_EQ(qvLocalFaultCode(f.error), f.code);
        EXPECT_FALSE(qvIsTransientCode(qvLocalFaultCode(f.error)));
        if (f.code <= kQVLocalErrnoCodeBase && f.error > 0 && f.error <= kQVLocalErrnoMax) {
            EXPECT_EQ(qvLocalErrnoOf(f.code), f.error);
        }
        for (QVNasFaultStep step : {QVNasFaultStep::Create, QVNasFaultStep::Write, QVNasFaultStep::Read})
            if (f.error <= 0 || f.error > kQVLocalErrnoMax) {
                EXPECT_EQ(qvLocalFaultCode(f.error, step), f.code) << "one rule for no errno";
            }
    }
    EXPECT_EQ(qvLocalErrnoOf(kQVLocalDiskErrorCode), 0);
    EXPECT_EQ(qvLocalErrnoOf(kQVLocalErrnoCodeBase), 0);
}

// Failures have one cause when their words say the same: the same code, or errnos of the same reason (a
// pulled disk's write ends ECONNABORTED, its other files ENOTCONN).
TEST(FailureKinds, FailuresOfOneReasonAreOneCause) {
    const struct {
        int64_t a, b;
        bool same;
    } cases[] = {
        {kQVLocalErrnoCodeBase - ECONNABORTED, kQVLocalErrnoCodeBase - ENOTCONN, true},
        {kQVLocalErrnoCodeBase - ESTALE, kQVLocalErrnoCodeBase - ETIMEDOUT, true},
        {kQVLocalErrnoCodeBase - EIO, kQVLocalErrnoCodeBase - EIO, true},
        {kQVDiskFullCode, kQVDiskFullCode, true},
        {kQVLocalErrnoCodeBase - EIO, kQVLocalErrnoCodeBase - ENOTCONN, false},
        {kQVLocalErrnoCodeBase - ENOSPC, kQVDiskFullCode, false},
        {kQVLocalErrnoCodeBase - 4000, kQVLocalErrnoCodeBase - 4001, false},  // no words: their numbers
        {kQVFileCutCode, kQVFileSilentCode, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
        EXPECT_EQ(qvSameCause(c.a, c.b), c.same);
        EXPECT_EQ(qvSameCause(c.b, c.a), c.same);
    }
}

}  // namespace
