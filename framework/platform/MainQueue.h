// Delivery of work to the main thread (the thread of QCoreApplication): queued posts.
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

namespace plat {

// True on the thread of the QCoreApplication.
bool isMainThread();

class MainQueue final {
  public:
    MainQueue() = delete;

    // Runs `fn` on the main thread later (queued). Dropped after close().
    static void post(std::function<void()> fn);
    // As post, and dropped when `context` is gone by the time the call would run.
    static void post(QObject *context, std::function<void()> fn);
    // Called on main when it has handed work to another thread whose answer comes back by post() soon:
    // the next time main's event loop would block, it stays awake up to `window` (yielding) until a post
    // arrives, as a blocked thread takes tens of microseconds to wake. Ignored off main.
    static void expectAnswer(std::chrono::microseconds window = std::chrono::microseconds(200));
    // Drops every later post, and posts not yet run. Called once the event loop has ended; reopen() exists
    // for tests.
    static void close();
    static void reopen();
    static bool isClosed();
};

}  // namespace plat
