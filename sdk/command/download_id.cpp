/*
 * Turns a local path, size and modification time into a 32-character id, and binds that id to a
 * small file on disk. The id function only computes. The file check tries an exclusive create
 * first and compares contents only when the name already exists, so one call serves both a first
 * attempt and a resume. The two share no state; the id text is all that links them.
 */
#include "command/download_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/local_fault.h"
#include "base/own_file.h"
#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "command/url_escape.h"
#include "link/file_util.h"
#include "link/md5.h"

int download_task_id(const char *des_path, int64_t size, int64_t mtime, char out[QV_TASK_ID_LEN + 1]) {
    if (des_path == nullptr || out == nullptr) return QV_ERR_ARG;
    std::string text = des_path;
    text += std::to_string(static_cast<long long>(size));
    // Negative values keep their sign: size -1 and mtime -2 append "-1-2".
    text += std::to_string(static_cast<long>(mtime));
    const std::string escaped = qv_url_escape(text);

    md5_ctx ctx;
    md5_init(&ctx);
    // md5_update takes 32-bit lengths: feed long texts in pieces.
    for (size_t off = 0; off < escaped.size();) {
        size_t n = std::min<size_t>(escaped.size() - off, 1u << 30);
        md5_update(&ctx, escaped.data() + off, static_cast<uint32_t>(n));
        off += n;
    }
    unsigned char digest[16];
    md5_final(digest, &ctx);
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        // High half first, so the byte 0x4D becomes "4D"; the last byte fills out[30] and out[31],
        // leaving out[32] for the terminator.
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[QV_TASK_ID_LEN] = '\0';
    return 0;
}

int check_download_id_file(const char *id_path, const char *id) {
    if (id_path == nullptr || id == nullptr) return QV_ERR_LOCAL_FILE2;
    const size_t id_len = std::strlen(id);
    // O_EXCL makes the existence test and the creation one step, so of two concurrent callers just
    // one writes the id and the other falls through to the comparison.
    int fd = ::open(id_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // Cleared so that a short write that sets no errno shows up as 0 and is reported as ENOSPC
        // below.
        errno = 0;
        ssize_t n = full_write(fd, id, id_len);
        // Saved at once, because close and the logging may overwrite errno.
        int err = errno;
        ::close(fd);
        if (n != static_cast<ssize_t>(id_len)) {
            QV_LOG_ERROR("fwrite error:%d", err);
            ::unlink(id_path);  // a partial id would refuse every later attempt
            return qv_local_fault(err != 0 ? err : ENOSPC, QvFaultStep::Write);
        }
        return 0;
    }
    if (errno != EEXIST) {
        const int err = errno;
        QV_LOG_ERROR("fopen error:%d", err);
        // A missing or non-folder parent is a wrong path, not a disk fault.
        return err == ENOENT || err == ENOTDIR ? QV_ERR_LOCAL_FILE2
                                               : qv_local_fault(err, QvFaultStep::Create);
    }
    fd = qv_open_own_file(id_path, O_RDONLY, 0);  // never through a link, never a FIFO's wait
    if (fd < 0) {
        const int err = errno;
        QV_LOG_ERROR("fopen error:%d", err);
        // The own-file refusals are no fault of the disk; anything else is.
        return err == ELOOP || err == EMLINK || err == EPERM || err == EISDIR || err == ENXIO || err == EINVAL
                   ? QV_ERR_LOCAL_FILE2
                   : qv_local_fault(err, QvFaultStep::Write);
    }
    // One byte more than the longest id we accept, so a longer file is seen as different, and a terminator.
    char buffer[66] = {};
    errno = 0;
    ssize_t n = full_read(fd, buffer, sizeof buffer - 1);
    const int err = errno;
    ::close(fd);
    // With errno cleared beforehand, zero bytes and no error means an empty file, handled next.
    if (n <= 0 && err != 0) {
        QV_LOG_ERROR("fread error:%d", err);
        return qv_local_fault(err, QvFaultStep::Write);
    }
    if (n == 0) {
        QV_LOG_ERROR("empty id file");
        return QV_ERR_LOCAL_FILE2;
    }
    // The length is compared first, so a 31-character prefix fails here, and memcmp stays within
    // the bytes read. A 200-byte file gives n = 65, which cannot equal 32.
    if (static_cast<size_t>(n) != id_len || std::memcmp(buffer, id, id_len) != 0) {
        QV_LOG_MSG("uuid = %s,buffer = %s,current task is invalid", buffer, id);
        return QV_ERR_OTHER_PARTIAL;
    }
    return 0;
}
