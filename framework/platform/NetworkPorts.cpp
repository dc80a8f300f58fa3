#include "platform/NetworkPorts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

int option(int fd, int name) {
    int value = 0;
    socklen_t len = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, name, &value, &len) == 0 ? value : -1;
}

// A UDP socket or a TCP listener of IPv4 or IPv6: what holds a port another program may want. The
// descriptor's kind is read off its link in /proc, never asked of its file: a file on a disk that does not
// answer would hold the caller (fstat goes to a FUSE disk's server).
bool holdsPort(int folder, const char *name, int fd) {
    char link[32] = {};
    const ssize_t n = ::readlinkat(folder, name, link, sizeof link - 1);
    if (n <= 0 || std::strncmp(link, "socket:", 7) != 0) return false;
    const int domain = option(fd, SO_DOMAIN);
    if (domain != AF_INET && domain != AF_INET6) return false;
    const int type = option(fd, SO_TYPE);
    return type == SOCK_DGRAM || (type == SOCK_STREAM && option(fd, SO_ACCEPTCONN) == 1);
}

}  // namespace

int releaseNetworkPorts() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return 0;
    DIR *dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        ::close(null);
        return 0;
    }
    const int own = ::dirfd(dir);
    int released = 0;
    while (const dirent *e = ::readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == own || fd == null) continue;
        if (!holdsPort(own, e->d_name, static_cast<int>(fd))) continue;
        ::shutdown(static_cast<int>(fd), SHUT_RDWR);  // wakes a thread waiting on it
        // The socket goes with its last descriptor; the number stays taken, by /dev/null.
        if (::dup3(null, static_cast<int>(fd), O_CLOEXEC) >= 0) ++released;
    }
    ::closedir(dir);
    ::close(null);
    return released;
}

}  // namespace plat
