// Tests that bound a thread's gaps: the part of a gap the thread spent waiting for a processor, so that a
// loaded machine's waits are told from the thread's own work.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QtGlobal>
#include <cstdio>

namespace testsched {

// How long the calling thread has waited for a processor while ready to run (ns), from the kernel's
// scheduler statistics; -1 when they cannot be read.
inline qint64 runQueueWaitNs() {
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[96] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    unsigned long long ran = 0, waited = 0;
    return n > 0 && std::sscanf(text, "%llu %llu", &ran, &waited) == 2 ? qint64(waited) : -1;
}

}  // namespace testsched
