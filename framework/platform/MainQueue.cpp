#include "platform/MainQueue.h"

#include <sched.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace plat {

namespace {

std::mutex g_mu;
bool g_closed = false;
std::atomic<int> g_queued{0};  // posts handed to Qt and not yet run

// Main thread only: until when an expected answer keeps the event loop awake, and the dispatcher hooked.
using SteadyClock = std::chrono::steady_clock;
SteadyClock::time_point g_answerDue{};
QPointer<QAbstractEventDispatcher> g_hooked;

// Runs as main's event loop is about to block: while an answer is due and nothing was posted, yield
// instead. A yield that comes back late means another thread needed this processor: block then.
void awaitDueAnswer() {
    if (g_answerDue == SteadyClock::time_point{}) return;
    const auto until = g_answerDue;
    g_answerDue = {};
    auto at = SteadyClock::now();
    while (g_queued.load(std::memory_order_acquire) == 0 && at < until) {
        sched_yield();
        const auto after = SteadyClock::now();
        if (after - at > std::chrono::microseconds(100)) return;
        at = after;
    }
}

// Queued call on the application object; drops the call when there is no application. The function goes
// over through our own mutex, so that the hand-over is visible to ThreadSanitizer (Qt's queue locks are not).
void enqueue(std::function<void()> fn) {
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr) return;
    auto box = std::make_shared<std::pair<std::mutex, std::function<void()>>>();
    {
        std::lock_guard<std::mutex> lock(box->first);
        box->second = std::move(fn);
    }
    g_queued.fetch_add(1, std::memory_order_release);
    // The queued call holds the only reference: the poster keeps nothing that main may already be done with.
    QMetaObject::invokeMethod(
        app,
        [box = std::move(box)] {
            g_queued.fetch_sub(1, std::memory_order_relaxed);
            std::function<void()> call;
            {
                std::lock_guard<std::mutex> lock(box->first);
                call = std::move(box->second);
            }
            {
                std::lock_guard<std::mutex> lock(g_mu);
                if (g_closed) return;
            }
            if (call) call();
        },
        Qt::QueuedConnection);
}

}  // namespace

bool isMainThread() {
    QCoreApplication *app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void MainQueue::post(std::function<void()> fn) {
    if (isClosed()) return;
    enqueue(std::move(fn));
}

void MainQueue::post(QObject *context, std::function<void()> fn) {
    if (isClosed() || context == nullptr) return;
    // A queued call to a context that dies before it runs is dropped by Qt itself; the context must live
    // on the main thread for the call to run there.
    QPointer<QObject> guard(context);
    enqueue([guard, fn = std::move(fn)] {
        if (guard) fn();
    });
}

void MainQueue::expectAnswer(std::chrono::microseconds window) {
    if (!isMainThread()) return;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr) return;
    if (g_hooked != dispatcher) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, &awaitDueAnswer,
                         Qt::DirectConnection);
        g_hooked = dispatcher;
    }
    g_answerDue = SteadyClock::now() + window;
}

void MainQueue::close() {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_closed = true;
    }
}

void MainQueue::reopen() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_closed = false;
}

bool MainQueue::isClosed() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_closed;
}

}  // namespace plat
