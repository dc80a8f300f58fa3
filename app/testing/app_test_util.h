// Waiting in the app tests: spin the main thread's event loop until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QVariantMap>
#include <initializer_list>
#include <utility>

#include "platform/WorkPool.h"
#include "test_util.h"  // the framework tests' wait

namespace apptest {

// Processes events until `cond` holds; false after `ms` (at most 5 s by default).
using fwtest::spinUntil;

// Processes what is queued now (a few rounds, for posts that post again).
inline void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Waits for the work pool's jobs to end, then runs what they handed to main. An object that a worker held
// last is destroyed on main (a transfer runner that a feed's thread was sending for): it is gone before the
// test ends, and not left in a queue that the end of the tests drops.
inline void settleWorkers() {
    plat::WorkPool::global().waitForDone(5000);
    drain();
}

// A dictionary from key-value pairs, as the framework's answers carry them.
inline QVariantMap map(std::initializer_list<std::pair<const char *, QVariant>> kv) {
    QVariantMap m;
    for (const auto &[k, v] : kv) m.insert(QString::fromLatin1(k), v);
    return m;
}

}  // namespace apptest
