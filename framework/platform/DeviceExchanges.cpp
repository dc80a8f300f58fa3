/*
 * Keeps one process-wide observer in an atomic pointer, so it can be replaced while other threads
 * report exchanges.
 */
#include "platform/DeviceExchanges.h"

#include <atomic>

namespace plat::DeviceExchanges {

namespace {
std::atomic<Observer> g_observer{nullptr};
}  // namespace

Observer setObserver(Observer observer) {
    return g_observer.exchange(observer, std::memory_order_acq_rel);
}

void starting() {
    // Loaded once, so the pointer tested is the pointer called.
    if (Observer observer = g_observer.load(std::memory_order_acquire)) observer();
}

}  // namespace plat::DeviceExchanges
