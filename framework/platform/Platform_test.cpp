// The platform layer: notification delivery, the work pools' threads, the clock, paths and locale seams.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>
#include <atomic>
#include <thread>

#include "platform/Clock.h"
#include "platform/Locale.h"
#include "platform/Log.h"
#include "platform/LogSaying.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"
#include "test_util.h"

TEST(NotificationCenter, PostingObserversRunInOrderOnThePostingThreadMainOnesOnMain) {
    plat::NotificationCenter nc;
    std::vector<int> order;
    std::thread::id postingThread;
    std::atomic<bool> mainRan{false}, mainOnMain{false};
    // The tokens must stay in named variables: a token dropped at once would remove its observer
    // before the post.
    auto t1 = nc.addObserver("n", nullptr, [&](const plat::Notification &) {
        order.push_back(1);
        postingThread = std::this_thread::get_id();
    });
    auto t2 = nc.addObserver("n", nullptr, [&](const plat::Notification &n) {
        order.push_back(2);
        EXPECT_EQ(n.object.toInt(), 7);
        EXPECT_EQ(n.userInfo.value("k").toString(), QStringLiteral("v"));
    });
    auto t3 = nc.addObserver(
        "n", nullptr,
        [&](const plat::Notification &) {
            // Stored before mainRan, so that whoever sees mainRan set also sees the answer.
            mainOnMain = plat::isMainThread();
            mainRan = true;
        },
        plat::Delivery::Main);
    // Listens to another name; if names were not matched, its 99 would turn up in `order`.
    auto other = nc.addObserver("other", nullptr, [&](const plat::Notification &) { order.push_back(99); });
    std::thread::id poster;
    std::thread t([&] {
        poster = std::this_thread::get_id();
        nc.post("n", 7, {{"k", "v"}});
    });
    // `order`, `postingThread` and `poster` are plain variables written on thread t. The join puts
    // those writes before the reads below.
    t.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(postingThread, poster);
    // The post came from another thread, so the Main call was queued and may still be waiting when
    // join() returns.
    ASSERT_TRUE(fwtest::spinUntil([&] { return mainRan.load(); }));
    EXPECT_TRUE(mainOnMain);
}

TEST(NotificationCenter, TokensAndDeadContextsEndObservers) {
    plat::NotificationCenter nc;
    int calls = 0;
    {
        // The token dies at the closing brace, so the post after the block finds no observer and
        // the count stays at 1.
        auto token = nc.addObserver("n", nullptr, [&](const plat::Notification &) { ++calls; });
        nc.post("n");
    }
    nc.post("n");
    EXPECT_EQ(calls, 1);
    auto *ctx = new QObject;
    // This token outlives the context, so it is the context's destruction alone that keeps the
    // count at 1.
    auto token = nc.addObserver("n", ctx, [&](const plat::Notification &) { ++calls; });
    delete ctx;
    nc.post("n");
    EXPECT_EQ(calls, 1);
    // A handler may end its own observation.
    plat::ObserverToken self;
    // `self` is declared first so that the handler can reach it by reference. The reset runs
    // inside the delivery it ends, so a removal that waited for its own thread would hang here.
    // The first post brings the count to 2 and the second adds nothing.
    self = nc.addObserver("s", nullptr, [&](const plat::Notification &) {
        ++calls;
        self.reset();
    });
    nc.post("s");
    nc.post("s");
    EXPECT_EQ(calls, 2);
}

// The handler is held open on one thread while this one removes the observer. `inside` shows that
// the delivery has begun, `release` lets it end, and `finished` is its last act.
TEST(NotificationCenter, RemovalWaitsForADeliveryOnAnotherThread) {
    plat::NotificationCenter nc;
    std::atomic<bool> inside{false}, release{false}, finished{false};
    auto token = nc.addObserver("n", nullptr, [&](const plat::Notification &) {
        inside = true;
        while (!release) std::this_thread::yield();
        finished = true;
    });
    std::thread poster([&] { nc.post("n"); });
    while (!inside) std::this_thread::yield();
    // A third thread has to let the handler go, because this one is blocked in reset() by then.
    // The delay gives reset() time to start waiting first.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        release = true;
    });
    token.reset();
    // Read before the joins on purpose: after poster.join() the flag would be true whether reset()
    // had waited or not.
    EXPECT_TRUE(finished);
    poster.join();
    releaser.join();
}

TEST(WorkPool, ThreadsAreNamedPerPool) {
    std::atomic<int> done{0};
    QString work, mark;
    // Each job writes its string before it raises the atomic counter, so seeing 2 below also makes
    // both plain strings visible to this thread.
    plat::WorkPool::global().async([&] {
        work = plat::currentThreadName();
        ++done;
    });
    plat::WorkPool::markLane().async([&] {
        mark = plat::currentThreadName();
        ++done;
    });
    ASSERT_TRUE(fwtest::spinUntil([&] { return done.load() == 2; }));
    EXPECT_EQ(work, QStringLiteral("qv-work"));
    EXPECT_EQ(mark, QStringLiteral("qv-mark"));
    EXPECT_EQ(plat::WorkPool::global().maxThreadCount(), 64);
    EXPECT_EQ(plat::WorkPool::markLane().maxThreadCount(), 4);
}

// 1000 set and 500 added read as 1500. The last bound lies far above any such value, so it holds
// only when clearFake() has brought the real clock back.
TEST(Clock, FakeTimeIsSetAndAdvanced) {
    plat::Clock::setFakeMs(1000);
    plat::Clock::advanceFakeMs(500);
    EXPECT_EQ(plat::Clock::nowMs(), 1500);
    plat::Clock::clearFake();
    EXPECT_GT(plat::Clock::nowMs(), 1700000000000LL);
}

TEST(Paths, FollowTheTestEnvironment) {
    EXPECT_EQ(plat::Paths::cacheLocation(), QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    EXPECT_TRUE(plat::Paths::documents().endsWith(QStringLiteral("/Documents")));
    // Holds only where the cache folder lies under HOME; an XDG_CACHE_HOME that points elsewhere
    // would fail it.
    EXPECT_TRUE(plat::Paths::cacheLocation().startsWith(qEnvironmentVariable("HOME")));
}

TEST(Locale, LanguagesAndZoneAreSettable) {
    plat::Locale::setPreferredLanguages({QStringLiteral("zh-Hans-CN")});
    plat::Locale::setSystemTimeZone(QTimeZone("America/New_York"));
    EXPECT_EQ(plat::Locale::preferredLanguages().first(), QStringLiteral("zh-Hans-CN"));
    EXPECT_EQ(plat::Locale::systemTimeZone().id(), QByteArray("America/New_York"));
    // The setters are static, so without this the language and the zone set above would carry over
    // into later tests of the same process.
    plat::Locale::reset();
    EXPECT_EQ(plat::Locale::systemTimeZone(), QTimeZone::systemTimeZone());
}

// A Linux session's languages as tags: LANGUAGE's list unless the locale is C, else the message locale.
TEST(Locale, TheSessionsLanguagesAsTags) {
    // The rows pin these rules: the region picks the Chinese script (CN and SG give Hans; TW, HK
    // and MO give Hant), and a bare zh becomes zh-Hans. Encoding and modifier are dropped, so
    // sr_RS@latin gives sr-RS. LC_ALL wins over LC_MESSAGES, which wins over LANG. LANGUAGE keeps
    // its order but loses repeats, a lower-case region is accepted, and C, POSIX or nothing at all
    // gives an empty list, even with LANGUAGE set under POSIX.
    struct Case {
        const char *language, *lcAll, *lcMessages, *lang;
        QStringList want;
    } cases[] = {
        {"", "", "", "zh_CN.UTF-8", {"zh-Hans-CN"}},
        {"", "", "", "zh_SG.UTF-8", {"zh-Hans-SG"}},
        {"", "", "", "zh_TW.UTF-8", {"zh-Hant-TW"}},
        {"", "", "", "zh_HK.UTF-8", {"zh-Hant-HK"}},
        {"", "", "", "zh_MO", {"zh-Hant-MO"}},
        {"", "", "", "ja_JP.UTF-8", {"ja-JP"}},
        {"", "", "", "sr_RS@latin", {"sr-RS"}},
        {"", "", "", "C", {}},
        {"", "", "", "C.UTF-8", {}},
        {"", "", "", "", {}},
        {"", "de_DE.UTF-8", "ja_JP.UTF-8", "en_US.UTF-8", {"de-DE"}},
        {"", "", "ja_JP.UTF-8", "en_US.UTF-8", {"ja-JP"}},
        {"zh_TW:zh:en", "", "", "en_US.UTF-8", {"zh-Hant-TW", "zh-Hans", "en"}},
        {"zh-Hant:zh-Hant", "", "", "en_US.UTF-8", {"zh-Hant"}},
        {"zh_hk", "", "", "en_US.UTF-8", {"zh-Hant-HK"}},
        {"ja", "", "", "POSIX", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(plat::Locale::preferredLanguagesFromEnvironment(c.language, c.lcAll, c.lcMessages, c.lang),
                  c.want)
            << c.language << "|" << c.lcAll << "|" << c.lcMessages << "|" << c.lang;
}

// The console carries errors only unless more was asked for (QV_VERBOSE); the file gets every line, and a
// line whose words are fixed in another language keeps them there while the console reads its own.
TEST(Log, TheConsoleShowsErrorsOnlyTheFileEveryLine) {
    ASSERT_EQ(plat::Log::consoleLevel(), plat::LogLevel::Error);  // the tests run without QV_VERBOSE
    QStringList file;
    // The sink writes to a local list through a reference, so it has to be taken out again before
    // this test returns.
    plat::Log::setFileSink([&file](const QString &line) { file << line; });
    // The level rises in steps: empty and \"0\" show errors only, \"info\" adds the info line, and
    // \"1\" adds the debug line as well.
    struct Case {
        const char *verbose;  // QV_VERBOSE
        bool debugShown, infoShown;
    } cases[] = {{"", false, false}, {"0", false, false}, {"info", false, true}, {"1", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.verbose);
        // Emptied for each case, so that the count and the indexes below refer to this round's
        // lines only.
        file.clear();
        plat::Log::setConsoleLevel(plat::consoleLevelFor(c.verbose));
        testing::internal::CaptureStdout();
        QVF_LOG_DEBUG(QStringLiteral("detail 1"));
        QVF_LOG_INFO(QStringLiteral("step 2"));
        QVF_LOG_ERROR(QStringLiteral("failure 3"));
        // Carries two wordings of one event: the first is expected in the file, the second on the
        // console.
        PLAT_LOG_SAID(plat::LogLevel::Error, "QV_APP", QStringLiteral("本地删除失败 : /x"),
                      QStringLiteral("local delete failed: /x"));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("[DEBUG] detail 1") != std::string::npos, c.debugShown) << out;
        EXPECT_EQ(out.find("[INFO] step 2") != std::string::npos, c.infoShown) << out;
        EXPECT_NE(out.find("[ERROR] failure 3"), std::string::npos) << out;
        EXPECT_NE(out.find("[ERROR] local delete failed: /x"), std::string::npos) << out;
        // The file's wording must not reach the console as well; finding the English text alone
        // would not show that.
        EXPECT_EQ(out.find("本地删除失败"), std::string::npos) << out;
        // Four lines whatever the console level is. This is an ASSERT because the indexes that
        // follow would run past a shorter list.
        ASSERT_EQ(file.size(), 4);
        EXPECT_TRUE(file[0].contains(QStringLiteral("[DEBUG] detail 1")));
        EXPECT_TRUE(file[1].contains(QStringLiteral("[INFO] step 2")));
        EXPECT_TRUE(file[3].contains(QStringLiteral("[ERROR] 本地删除失败 : /x")));
    }
    // Level and sink belong to the whole process, so both go back to what the other tests expect.
    plat::Log::setConsoleLevel(plat::LogLevel::Error);
    plat::Log::setFileSink({});
}

TEST(Log, StampsAreLocalTimeWithTheOffset) {
    const QDate day(2026, 1, 2);
    const QTime at(3, 4, 5, 6);
    EXPECT_EQ(plat::Log::timeStamp(QDateTime(day, at, QTimeZone(8 * 3600))),
              QStringLiteral("2026-01-02T03:04:05.006+08:00"));
    // The offset is -12600 seconds. It has to come out as -03:30, with one sign for hours and
    // minutes together.
    EXPECT_EQ(plat::Log::timeStamp(QDateTime(day, at, QTimeZone(-(3 * 3600 + 30 * 60)))),
              QStringLiteral("2026-01-02T03:04:05.006-03:30"));
    // UTC is written as +00:00 and not as Z, so each stamp has the same length.
    EXPECT_EQ(plat::Log::timeStamp(QDateTime(day, at, QTimeZone::utc())),
              QStringLiteral("2026-01-02T03:04:05.006+00:00"));
    plat::LogCapture log;
    QVF_LOG_INFO(QStringLiteral("now"));
    ASSERT_EQ(log.lines().size(), 1);
    // The zone of the machine is not known here, so only the form is checked: the tag, a stamp
    // with milliseconds and an offset of either sign, then the next bracket.
    static const QRegularExpression shape(
        QStringLiteral(R"(^\[QV_FRAMEWORK\]\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d\]\[)"));
    EXPECT_TRUE(shape.match(log.lines().first()).hasMatch()) << log.lines().first().toStdString();
}
