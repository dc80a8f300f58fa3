// The one-instance lock: taken before the first instance listens, so that a launch at the same moment never
// runs beside it; the second launch keeps asking until the first listens and hears it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <future>
#include <thread>

#include "shell/SingleInstanceGuard.h"

namespace {

TEST(SingleInstanceLock, ASecondLaunchBeforeTheFirstListensWaitsToBeHeard) {
    int reopened = 0;
    {
        SingleInstanceGuard first(QStringLiteral("tessera-lock"));
        ASSERT_TRUE(first.lock());  // starting: holds the lock, does not listen yet
        EXPECT_FALSE(first.isPrimary());
        EXPECT_TRUE(first.lockPath().startsWith(qEnvironmentVariable("HOME")));  // one lock per HOME
        std::atomic<bool> locked{true}, claimed{true};
        std::promise<void> asked;
        std::thread second([&] {
            SingleInstanceGuard g(QStringLiteral("tessera-lock"));
            locked = g.lock();
            asked.set_value();
            claimed = g.claim();  // keeps asking until the first listens
        });
        asked.get_future().wait();
        EXPECT_FALSE(locked.load());
        first.setReopenHandler([&] { ++reopened; });
        ASSERT_TRUE(first.claim());
        EXPECT_TRUE(first.isPrimary());
        (void)QTest::qWaitFor([&] { return reopened > 0; }, 15000);  // until the second has been heard
        second.join();
        EXPECT_FALSE(claimed.load());
        EXPECT_EQ(reopened, 1);
    }
    // The first has gone: the lock is free for the next launch.
    SingleInstanceGuard next(QStringLiteral("tessera-lock"));
    EXPECT_TRUE(next.lock());
}

TEST(SingleInstanceLock, OneHomeOneSocketAnotherHomeAnother) {
    const QString here = SingleInstanceGuard(QStringLiteral("tessera")).socketPath();
    // The data folder follows HOME (and XDG_DATA_HOME, where no test mode moves it).
    const QByteArray was = qgetenv("HOME");
    qputenv("HOME", was + "/other-home");
    const QString there = SingleInstanceGuard(QStringLiteral("tessera")).socketPath();
    qputenv("HOME", was);
    EXPECT_EQ(SingleInstanceGuard(QStringLiteral("tessera")).socketPath(), here);
    EXPECT_NE(here, there);
}

}  // namespace
