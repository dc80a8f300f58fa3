/*
 * Holds the installed answers in one atomic pointer; the release store paired with the acquire
 * load lets readers see what was written before it.
 */
#include "tools/QVSessionAccess.h"

#include <atomic>

namespace {
std::atomic<const QVSessionAccess *> g_access{nullptr};
}  // namespace

const QVSessionAccess *QVSessionAccess::current() {
    return g_access.load(std::memory_order_acquire);
}

void QVSessionAccess::install(const QVSessionAccess *access) {
    g_access.store(access, std::memory_order_release);
}
