// The result codes the app tells apart, by name: the framework's and the device's (a device answer is the
// SDK's result plus kQVNasDeviceCodeBase), and the app's own local codes (negative, never sent by a device).
// A job's result carries one of these or any other device or cloud code as it came.
#pragma once

#include <cstdint>

#include "cloud/QVInterfaceManage.h"
#include "model/QVNasResponseInfo.h"
#include "service/QVNasServiceAnswer.h"

inline constexpr int64_t kQVSuccessCode = 0;

// Local: no device sent these.
inline constexpr int64_t kQVNoResponseCode = -1;  // the request ended without a response
// -3, -4 and -5: the transfer queue's refusals before anything is sent (transfers/logic/QVTaskInfo.h).
inline constexpr int64_t kQVSupersededCode = -6;  // a newer request of the same list took its place
inline constexpr int64_t kQVTimedOutCode = -7;    // the device stopped answering: unreachable
// -8: a copy or move whose items failed (operations/QVOperateCopyToManage.h); -9 below.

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

// A code that ends a request without a fault the user must read about: success, cancel, superseded.
constexpr bool qvIsQuietCode(int64_t code) {
    return code == kQVSuccessCode || code == kQVCancelledCode || code == kQVSupersededCode;
}
