// Result codes of the device SDK. 0 is success; a nonzero "error" of a device reply header passes through
// unchanged.
#pragma once

enum QvResult : int {
    QV_OK = 0,
    QV_ERR_ARG = -1,          // missing argument, or a required reply member missing
    QV_ERR_NOT_IN_LIST = -1,  // a look-up in a result list found nothing
    QV_ERR_FAILED = -1,       // a local step failed (a file, a lock, an allocation, a read callback)
    QV_ERR_NOT_READY = -1,    // the module is not set up: not initialised, stopped or not connected

    // Socket message layer.
    QV_ERR_SOCK_ALLOC = -9001,   // allocation failure or bad length
    QV_ERR_SOCK_IO = -9002,      // read or write failure
    QV_ERR_SOCK_CLOSED = -9003,  // peer closed
    QV_ERR_SOCK_TIMEOUT = -9004,
    QV_ERR_SOCK_NULLBUF = -9005,

    // Faults of this computer's disk met by a transfer (local_fault.h), negative so that they reach the
    // client as they are: the file system refused a new name (EPERM, EINVAL or EILSEQ at its creation), or
    // found it too long; the folder gives no right to write in it (EACCES); any other fault carries its errno
    // as this base less the errno (EIO, ENOTCONN, ESTALE ...).
    QV_ERR_LOCAL_NAME_REFUSED = -10,
    QV_ERR_LOCAL_NAME_TOO_LONG = -11,
    QV_ERR_LOCAL_NO_PERMISSION = -16,
    QV_ERR_LOCAL_ERRNO_BASE = -12000,
    QV_LOCAL_ERRNO_MAX = 4095,  // the largest errno carried

    QV_ERR_CMD_NOT_FOUND = 10001,  // command code not in the table
    QV_ERR_BAD_DATA = 10002,       // reply "data" missing or malformed
    QV_ERR_NOT_BUILT = 10003,      // request not built or not sent; reply not JSON or without "header"
    QV_ERR_NO_PARSER = 10004,      // the command's reply parser is not available in this build
    QV_ERR_DL_NO_TYPE = 10005,     // download reply without type or length
    QV_ERR_DL_CLOSED = 10007,      // device closed the connection before the end of a download
    QV_ERR_CONN_LOST_A = 10102,    // a connection-loss code: a kept connection is closed on it
    QV_ERR_RECV = 10103,           // no reply within the time-out
    QV_ERR_LOCAL_FILE = 10105,     // decompression or local file error
    QV_ERR_CONN_LOST_B = 10107,    // likewise
    QV_ERR_LOCAL_MISSING = 10202,  // local file missing
    QV_ERR_OTHER_PARTIAL = 10258,  // partial download of another file
    QV_ERR_PARTIAL_GONE = 13115,   // the partial download file disappeared
    QV_ERR_LOCAL_FILE2 = 13116,
    QV_ERR_NET = 15000,         // send or receive failure on the connection
    QV_ERR_FW_FAILED = 10286,   // the device reported its firmware update failed
    QV_ERR_FW_TIMEOUT = 20001,  // firmware update timed out
    // The device login cannot reach the device.
    QV_ERR_LOGIN_UNREACHABLE = 16001,
    QV_ERR_DISK_FULL = 20006,  // the local disk (or the user's quota there) is full
    QV_ERR_CANCELLED = 20008,
    QV_ERR_INFLATE = 20009,
    QV_ERR_DECRYPT = 20010,
    QV_ERR_FOLDER_NOT_WRITABLE = 20011,  // the local folder refuses new files (read-only)

    // A firmware check found that the device must be updated; no failure (the outputs are written).
    QV_FW_UPDATE_FORCED = 10284,
    // Errors of a device reply header that the calls pass on unchanged and the client tells apart.
    QV_ERR_HIDE_SPACE_ON = 10013,      // the hidden space is already on
    QV_ERR_HIDE_PASSWORD_SET = 10015,  // the hidden space's password is already set
    QV_ERR_VERIFY_CODE = 10016,        // the SMS verification code is wrong
    QV_ERR_WRONG_PASSWORD = 10017,     // the hidden space's password is wrong
    QV_ERR_HIDE_SPACE_LOCKED = 10019,  // the hidden space is not logged in
    QV_ERR_FW_UPDATING = 10285,        // a firmware update already runs on the device
    QV_ERR_USER_LIST = 10288,          // the device-user list request failed
    QV_ERR_RECORD_NOT_OWNED = 10289,   // a recent record that is not the operating user's
    QV_ERR_USER_NOT_FOUND = 13002,
    QV_ERR_DEVICE_DATA = 14000,  // the device reports a data error
};
