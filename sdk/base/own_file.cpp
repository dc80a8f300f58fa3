/*
 * Opens the path first and judges it afterwards: the added flags keep the open from following a
 * link or blocking, and fstat then looks at the open descriptor, so the checks hold for the very
 * file the caller gets, even if the name is replaced meanwhile. Refusals pass through refuse,
 * which logs the reason; other failures return with only errno set.
 */
#include "base/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/qv_errors.h"
#include "base/qv_log.h"

namespace {

// errno is set last because close and the logging may change it.
int refuse(const char *path, int fd, int err, const char *why) {
    if (fd >= 0) ::close(fd);
    QV_LOG_ERROR("refusing %s: %s", path, why);
    errno = err;
    return QV_ERR_FAILED;
}

}  // namespace

int qv_open_own_file(const char *path, int flags, mode_t mode) {
    if (path == nullptr) {
        errno = EINVAL;
        return QV_ERR_ARG;
    }
    // Non-blocking only for the open: a FIFO without a reader must not hold the caller.
    const int fd = ::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) return refuse(path, -1, err, "a symbolic link");
        if (err == EISDIR) return refuse(path, -1, err, "a folder");
        // A FIFO without a reader fails here when opened write-only; opened for reading it gets
        // through and is refused by the S_ISREG check.
        if (err == ENXIO) return refuse(path, -1, err, "a FIFO or device");
        errno = err;
        return QV_ERR_FAILED;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return QV_ERR_FAILED;
    }
    if (S_ISDIR(st.st_mode)) return refuse(path, fd, EISDIR, "a folder");
    if (!S_ISREG(st.st_mode)) return refuse(path, fd, EINVAL, "not a regular file");
    if (st.st_nlink != 1) return refuse(path, fd, EMLINK, "a file with more than one name");
    if (st.st_uid != ::geteuid()) return refuse(path, fd, EPERM, "another user's file");
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return QV_ERR_FAILED;
    }
    return fd;
}
