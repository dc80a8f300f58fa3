// The result codes the app tells apart, by name: the framework's and the device's (a device answer is the
// SDK's result plus kQVNasDeviceCodeBase), and the app's own local codes (negative, never sent by a device).
// A job's result carries one of these or any other device or cloud code as it came.
#pragma once

#include <cstdint>

#include "bridge/LocalFaults.h"
#include "cloud/QVInterfaceManage.h"
#include "model/QVNasResponseInfo.h"
#include "service/QVNasServiceAnswer.h"

inline constexpr int64_t kQVSuccessCode = 0;

// Local: no device sent these.
inline constexpr int64_t kQVNoResponseCode = -1;  // the request ended without a response
// Failures a transfer finds itself, before anything is sent: a device path component the device refuses,
// a device name that cannot be a local name, a link (or another item) in the way of a local target. Each
// has a text of its own, shown for a folder task too (transfers/logic/QVTaskInfo.h: qvIsRefusedPathCode).
inline constexpr int64_t kQVRefusedNameCode = -3;
inline constexpr int64_t kQVUnsafeLocalNameCode = -4;
inline constexpr int64_t kQVLocalLinkCode = -5;
inline constexpr int64_t kQVSupersededCode = -6;  // a newer request of the same list took its place
inline constexpr int64_t kQVTimedOutCode = -7;    // the device stopped answering: unreachable
// -8: a copy or move whose items failed (operations/QVOperateCopyToManage.h); -9 below.
// Faults of this computer's disk met by a transfer, each final with words of its own (-1 is the road's). The
// SDK gives the same numbers for the faults it meets (its QV_ERR_LOCAL_* results: negative, they reach the
// app unchanged), so that a fault reads alike whichever side met it, and a stored row keeps its reason.
inline constexpr int64_t kQVLocalNameNotAcceptedCode =
    -10;  // the file system refused a new name (EPERM, EINVAL, EILSEQ at its creation)
inline constexpr int64_t kQVLocalNameTooLongCode = -11;  // too long for the file system (ENAMETOOLONG)
inline constexpr int64_t kQVLocalDiskErrorCode = -12;  // another local error without its errno (stored rows)
inline constexpr int64_t kQVLocalFolderUnreadableCode = -13;  // a folder to upload cannot be listed
// Another local error with its errno (EIO, ENOTCONN, ...): this base less the errno, so that the code
// carries the system's reason to the words of the row (and through the queue file). Final, like -12. The
// SDK's encoding, as the bridge gives it.
inline constexpr int64_t kQVLocalErrnoCodeBase = kQVNasLocalErrnoBase;
inline constexpr int kQVLocalErrnoMax = kQVNasLocalErrnoMax;
// The errno a local error code carries, or 0.
constexpr int qvLocalErrnoOf(int64_t code) {
    return code < kQVLocalErrnoCodeBase && code >= kQVLocalErrnoCodeBase - kQVLocalErrnoMax
               ? static_cast<int>(kQVLocalErrnoCodeBase - code)
               : 0;
}
// A file of a folder that the device cut on every try while it answered for the others: set aside after
// kQVFileCutTries tries (the folder goes on with the rest), final until the user starts it again.
inline constexpr int64_t kQVFileCutCode = -14;
inline constexpr int kQVFileCutTries = 6;
// The same for a file the device did not answer for (its request silent until it was given up) on every try.
inline constexpr int64_t kQVFileSilentCode = -17;
// An account call that waited for its access token to be renewed: the refresh token was refused, the
// sign-in has ended and the call was not made (again).
inline constexpr int64_t kQVSignInExpiredCode = -15;
// A local folder that gives no right to write in it (EACCES): words of its own, apart from a read-only one
// (kQVFolderNotWritableCode). The SDK's QV_ERR_LOCAL_NO_PERMISSION, as it arrives.
inline constexpr int64_t kQVLocalNoPermissionCode = -16;

// Framework and device.
inline constexpr int64_t kQVNotAvailableCode = kQVNasResponseCodeNotAvailable;  // 110001
inline constexpr int64_t kQVWrongPasswordCode = 110017;
inline constexpr int64_t kQVHiddenSpaceLockedCode = 110019;  // the hidden space is not unlocked
inline constexpr int64_t kQVNoFileDetailsCode = 110206;      // the file's details could not be read
inline constexpr int64_t kQVNameTakenCode = 110218;          // rename onto a taken name
// A download's side files at the file's name hold another id (the device's file changed since the attempt
// that left them, or another file's download left them under the same names): they are removed, unless a
// download is at work on them, and the download starts over once. (The SDK itself takes the next free
// name when a download works on them.) Shared with a device's firmware-update answer.
inline constexpr int64_t kQVDownloadIdMismatchCode = 110258;
// Local: a download that started over after kQVDownloadIdMismatchCode found another id there again (another
// download's partial file holds the name): the file fails with this code and its own words.
inline constexpr int64_t kQVPartialOfAnotherCode = -9;
inline constexpr int64_t kQVNoUserSpaceCode = 110282;  // the user's space is full
inline constexpr int64_t kQVUnknownErrorCode = 120000;
inline constexpr int64_t kQVUpdateTimedOutCode = 120001;  // the firmware update took too long
inline constexpr int64_t kQVDiskNotReadyCode = 120002;    // the disk must be initialised first
inline constexpr int64_t kQVDiskFullCode = 120006;
inline constexpr int64_t kQVCancelledCode = 120008;  // the request was cancelled
inline constexpr int64_t kQVFolderNotWritableCode = 120011;
inline constexpr int64_t kQVNoReplyCode = QVInterfaceManage::kNoReply;  // 229999: no usable reply
// The link's own ends of an exchange: its whole wait passed without the reply, or the connection failed on
// the way (whether the device did what was asked is not known).
inline constexpr int64_t kQVLinkNoReplyCode = kQVNasDeviceCodeBase + 10103;
inline constexpr int64_t kQVLinkFailedCode = kQVNasDeviceCodeBase + 15000;

// The device's own partial-file and socket ends, as a transfer hears them.
inline constexpr int64_t kQVDownloadCutCode = kQVNasDeviceCodeBase + 10007;  // closed before the end
inline constexpr int64_t kQVConnectionLostCode = kQVNasDeviceCodeBase + 10102;
inline constexpr int64_t kQVConnectionLostOtherCode = kQVNasDeviceCodeBase + 10107;
inline constexpr int64_t kQVDeviceUnreachableCode = kQVNasDeviceCodeBase + 16001;
// The SDK's socket codes pass through unchanged (negative): a read or write failed, the peer closed, the
// wait ran out.
inline constexpr int64_t kQVSocketIoCode = -9002;
inline constexpr int64_t kQVSocketClosedCode = -9003;
inline constexpr int64_t kQVSocketTimeoutCode = -9004;

// Why a request failed, as far as what follows goes: the road to the device (the connection lost or
// reset, the device or the tunnel silent, the session down) is mended by trying again once the device
// answers, so the program does that by itself; anything else (a name refused, a full disk, a folder that
// cannot be written, a file gone or changed on the device, any refusal by the device) stays as it is until
// the user acts. One row per code the program tells apart; a code not listed is final.
enum class QVFailureKind { Transient, Final };
struct QVFailureRow {
    int64_t code;
    QVFailureKind kind;
};
inline constexpr QVFailureRow kQVFailureTable[] = {
    {kQVNoResponseCode, QVFailureKind::Transient},  // the request ended without a response
    {kQVTimedOutCode, QVFailureKind::Transient},    // no answer and no progress for the job's time-out
    {kQVSocketIoCode, QVFailureKind::Transient},
    {kQVSocketClosedCode, QVFailureKind::Transient},
    {kQVSocketTimeoutCode, QVFailureKind::Transient},
    {kQVDownloadCutCode, QVFailureKind::Transient},
    {kQVConnectionLostCode, QVFailureKind::Transient},
    {kQVLinkNoReplyCode, QVFailureKind::Transient},
    {kQVConnectionLostOtherCode, QVFailureKind::Transient},
    {kQVLinkFailedCode, QVFailureKind::Transient},
    {kQVDeviceUnreachableCode, QVFailureKind::Transient},
    {kQVNoReplyCode, QVFailureKind::Transient},  // the cloud gave no usable reply
    {kQVLocalNameNotAcceptedCode, QVFailureKind::Final},
    {kQVLocalNameTooLongCode, QVFailureKind::Final},
    {kQVLocalDiskErrorCode, QVFailureKind::Final},
    {kQVLocalFolderUnreadableCode, QVFailureKind::Final},
    {kQVFileCutCode, QVFailureKind::Final},
    {kQVFileSilentCode, QVFailureKind::Final},
    {kQVDiskFullCode, QVFailureKind::Final},
    {kQVNoUserSpaceCode, QVFailureKind::Final},
    {kQVFolderNotWritableCode, QVFailureKind::Final},
    {kQVLocalNoPermissionCode, QVFailureKind::Final},
    {kQVDownloadIdMismatchCode, QVFailureKind::Final},
    {kQVPartialOfAnotherCode, QVFailureKind::Final},
    {kQVNameTakenCode, QVFailureKind::Final},
    {kQVNoFileDetailsCode, QVFailureKind::Final},
    {kQVHiddenSpaceLockedCode, QVFailureKind::Final},
    {kQVUnknownErrorCode, QVFailureKind::Final},
};
constexpr QVFailureKind qvFailureKind(int64_t code) {
    for (const QVFailureRow &row : kQVFailureTable)
        if (row.code == code) return row.kind;
    return QVFailureKind::Final;
}
// True for a failure that the connection or the device's silence caused: the program tries again.
constexpr bool qvIsTransientCode(int64_t code) {
    return qvFailureKind(code) == QVFailureKind::Transient;
}

// The code of a local fault, by its errno and the step that met it (a creation: a folder or file the system
// refused to make or open), from the SDK's one table (bridge/LocalFaults.h), as the SDK's own transfers give
// it: the disk full (ENOSPC, EDQUOT), the folder read-only (EROFS) or not the user's to write (EACCES), a
// name the file system does not take (EPERM, EINVAL, EILSEQ at a creation) or too long for it, else a disk
// error that carries its errno (kQVLocalErrnoCodeBase: the disk gone, an I/O error ...; EIO when there is
// none, as the SDK says it). Never -1: a local fault is no reason to wait for the device.
int64_t qvLocalFaultCode(int error, QVNasFaultStep step = QVNasFaultStep::Create);

// Whether two failures have one cause, as the user reads it: the same code, or two errnos whose reasons
// are the same words (a pulled disk's ECONNABORTED and ENOTCONN both say the disk is no longer there).
bool qvSameCause(int64_t a, int64_t b);

// A code that ends a request without a fault the user must read about: success, cancel, superseded.
constexpr bool qvIsQuietCode(int64_t code) {
    return code == kQVSuccessCode || code == kQVCancelledCode || code == kQVSupersededCode;
}
