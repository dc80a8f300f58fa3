#include "platform/MainQueue.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "test_util.h"

TEST(MainQueue, PostRunsOnMainAndPostAndWaitBlocksUntilRun) {
    std::atomic<bool> onMain{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        const bool ran = plat::MainQueue::postAndWait([&] { onMain = plat::isMainThread(); });
        returned = ran;
    });
    ASSERT_TRUE(fwtest::spinUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(onMain);
}

TEST(MainQueue, PostAndWaitOnMainRunsInline) {
    bool ran = false;
    EXPECT_TRUE(plat::MainQueue::postAndWait([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(MainQueue, CloseFreesAWorkerBlockedInPostAndWait) {
    std::atomic<int> result{-1};
    std::atomic<bool> ran{false};
    std::thread worker([&] { result = plat::MainQueue::postAndWait([&] { ran = true; }) ? 1 : 0; });
    // The main thread does not spin: the worker stays blocked until close().
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), -1);
    plat::MainQueue::close();
    worker.join();
    EXPECT_EQ(result.load(), 0);
    fwtest::drain();  // the queued job must not run after its waiter left
    plat::MainQueue::reopen();
    fwtest::drain();
    EXPECT_FALSE(ran);
}

TEST(MainQueue, PostWithADeadContextIsDropped) {
    auto *ctx = new QObject;
    bool ran = false;
    plat::MainQueue::post(ctx, [&] { ran = true; });
    delete ctx;
    fwtest::drain();
    EXPECT_FALSE(ran);
    QObject alive;
    plat::MainQueue::post(&alive, [&] { ran = true; });
    EXPECT_TRUE(fwtest::spinUntil([&] { return ran; }));
}

// Main waiting for an expected answer stays awake until a post arrives or the window ends; the loop's
// other work still runs, and off main the call does nothing.
TEST(MainQueue, AnExpectedAnswerEndsTheWaitAndAMissingOneOnlyDelaysTheLoopByItsWindow) {
    struct Case {
        const char *name;
        bool answered;
        std::chrono::milliseconds window;
    };
    for (const Case &c : {Case{"answered long before the window ends", true, std::chrono::seconds(20)},
                          Case{"never answered", false, std::chrono::milliseconds(300)}}) {
        SCOPED_TRACE(c.name);
        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        std::atomic<bool> answered{false};
        std::thread worker;
        if (c.answered) {
            worker = std::thread([&] {
                plat::MainQueue::expectAnswer(std::chrono::seconds(60));  // off main: ignored
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                plat::MainQueue::post([&] {
                    answered = true;
                    loop.quit();
                });
            });
        } else {
            QTimer::singleShot(1, &loop, &QEventLoop::quit);
        }
        plat::MainQueue::expectAnswer(c.window);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);  // the test's own limit
        loop.exec();
        if (worker.joinable()) worker.join();
        EXPECT_EQ(answered.load(), c.answered);
        EXPECT_LT(clock.elapsed(), 10000);
    }
}
