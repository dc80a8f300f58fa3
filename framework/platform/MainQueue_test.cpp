#include "platform/MainQueue.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "test_util.h"

TEST(MainQueue, APostFromAWorkerRunsOnMain) {
    std::atomic<bool> ran{false};
    std::atomic<bool> onMain{false};
    std::thread worker([&] {
        plat::MainQueue::post([&] {
            onMain = plat::isMainThread();
            ran = true;
        });
    });
    worker.join();  // the worker does not wait for main
    ASSERT_TRUE(fwtest::spinUntil([&] { return ran.load(); }));
    EXPECT_TRUE(onMain);
}

TEST(MainQueue, CloseDropsPostsNotYetRunAndLaterOnes) {
    std::atomic<int> ran{0};
    std::thread worker([&] { plat::MainQueue::post([&] { ++ran; }); });
    worker.join();
    plat::MainQueue::close();
    plat::MainQueue::post([&] { ++ran; });
    fwtest::drain();  // the queued post must not run while the queue is closed
    plat::MainQueue::reopen();
    fwtest::drain();
    EXPECT_EQ(ran.load(), 0);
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
