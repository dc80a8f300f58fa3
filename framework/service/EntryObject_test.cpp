// The entry object over the scripted SDK: its synchronous refusals, start and stop with the started flag,
// the gateway it sends, the reachability handler's cases, the factories' exception, the pushes reaching
// the delegate, and the rolling log files.
#include <gtest/gtest.h>
#include <net/if.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/qv_log.h"
#include "broker/broker_test_util.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NetIf.h"
#include "platform/NotificationCenter.h"
#include "platform/RollingLogFile.h"
#include "service/QVNasClientMacFramework.h"

using namespace fwtest;

namespace {

// A fresh entry object per test (the process's one lives for ever).
class TestFramework final : public QVNasClientMacFramework {
  public:
    // Set-up runs in the constructor, so a test can use the object as soon as it exists.
    TestFramework() { initService(); }
};

// Keeps each push and the thread it arrived on. One mutex guards all three containers, because the
// pushes come on the SDK's threads while the test's thread reads them; a reader has to hold it as
// well.
struct RecordingDelegate final : QVNasClientMacFrameworkDelegate {
    std::mutex mu;
    QList<QList<QVNasUSBInfoPtr>> usb;
    QList<int32_t> status;
    std::vector<std::thread::id> threads;
    void qvNasClientUSBBackupInfoListChange(const QList<QVNasUSBInfoPtr> &list) override {
        std::lock_guard l(mu);
        usb.append(list);
        // Both callbacks append to the same list, so its index is the order of arrival across USB
        // and status pushes, not a position within one kind.
        threads.push_back(std::this_thread::get_id());
    }
    void qvNasClientUserStatusChangedListen(int32_t s) override {
        std::lock_guard l(mu);
        status.append(s);
        threads.push_back(std::this_thread::get_id());
    }
};

// Spins until the requests sent since `filed` was read have been answered (waiting on the pool would hold
// the answers, which wait for the main thread).
void settle(int filed) {
    // The count of open completions has to fall back to the baseline. The test is "at most", since
    // a completion already open when the baseline was read may finish too and take the count below
    // it. A failed assertion here leaves only this helper, not the calling test.
    ASSERT_TRUE(spinUntil([filed] { return broker().completionCount() <= filed; }));
}

// An interface that is up, running and able to broadcast. Only name and broadcast address vary, as
// the broadcast address is what the service sends as its gateway.
plat::NetIfEntry live(const char *name, const char *broadcast) {
    return {name, IFF_UP | IFF_RUNNING | IFF_BROADCAST, "10.0.0.2", broadcast};
}

// Gives each test its own scripted SDK, interface list and entry object. The bridge, the interface
// list and the network monitor are shared by the whole process, so whatever is replaced in them
// here has to be put back at the end.
class EntryObject : public testing::Test {
  protected:
    void SetUp() override {
        fake = std::make_shared<FakeDeviceSdk>();
        bridge().setDeviceSdk(fake);
        setGateway("192.168.7.255");
        // The host's own reachability backend (if any) must not decide these cases.
        plat::NetworkMonitor::shared().startNotifier();
        // Read before the next line overwrites it, so that TearDown can put the same status back.
        monitorBefore = plat::NetworkMonitor::shared().status();
        plat::NetworkMonitor::shared().setStatusForTests(plat::NetworkMonitor::Status::Unknown);
        fw = std::make_unique<TestFramework>();
        fw->setDelegate(&delegate);
    }
    // The order matters: the service is stopped while its SDK is still installed, then the pool
    // and the main thread's queue are emptied, and only then do the entry object and the SDK go.
    // Destroying either earlier could leave queued work using it.
    void TearDown() override {
        if (fw->isStartService()) {
            auto a = std::make_shared<Answer>();
            fw->qvSdkStopService(a->completion());
            a->wait();
        }
        plat::WorkPool::global().waitForDone(5000);
        drain();
        fw.reset();
        bridge().setDeviceSdk(nullptr);
        plat::NetIf::setCurrent(nullptr);
        plat::NetworkMonitor::shared().setStatusForTests(monitorBefore);
    }
    // Replaces the whole interface list. Without a value only the loopback entry remains, which
    // has no broadcast address, and a start then falls back to 127.0.0.1.
    void setGateway(std::optional<const char *> broadcast) {
        QList<plat::NetIfEntry> list{{"lo", IFF_UP | IFF_RUNNING | IFF_LOOPBACK, "127.0.0.1", ""}};
        if (broadcast) list.append(live("eth0", *broadcast));
        plat::NetIf::setCurrent(std::make_shared<plat::FakeNetIf>(list));
    }
    // Waits for the answer before returning, so the caller's next line sees the state the start
    // left behind.
    QVNasResponseInfoPtr start() {
        auto a = std::make_shared<Answer>();
        fw->qvSdkStartService(a->completion());
        a->wait();
        return a->get();
    }
    QVNasResponseInfoPtr stop() {
        auto a = std::make_shared<Answer>();
        fw->qvSdkStopService(a->completion());
        a->wait();
        return a->get();
    }
    std::shared_ptr<FakeDeviceSdk> fake;
    RecordingDelegate delegate;
    std::unique_ptr<TestFramework> fw;
    plat::NetworkMonitor::Status monitorBefore = plat::NetworkMonitor::Status::Unknown;
};

// A refusal has run its completion before the method returned, on the caller's thread.
void expectRefusedAtOnce(const std::function<void(QVNasCompletionBlock)> &call, int32_t command,
                         const QString &message) {
    // The completion writes to these locals by reference. That holds only because a refusal runs
    // it before the call returns; a completion kept for later would write to variables that are
    // gone.
    QVNasResponseInfoPtr got;
    std::thread::id on;
    call([&](const QVNasResponseInfoPtr &r) {
        got = r;
        on = std::this_thread::get_id();
    });
    // Must stop here on failure, since the checks below dereference the answer.
    ASSERT_TRUE(got) << "not answered before returning: " << message.toStdString();
    EXPECT_EQ(on, std::this_thread::get_id());
    EXPECT_EQ(got->clientCommand, command);
    // Every refusal checked here carries this one code; only the command (1 for start, 2 for stop)
    // and the text tell them apart.
    EXPECT_EQ(got->responseCode, 110001);
    EXPECT_EQ(got->responseMessage, message);
}

// Walks one object through the refusals in order: a stop before any start, a start without
// network, then a start while already running.
TEST_F(EntryObject, RefusesSynchronouslyWithItsThreeTexts) {
    expectRefusedAtOnce([&](auto d) { fw->qvSdkStopService(d); }, 2,
                        "service is not started, please use first 'qvSdkStartService:'");
    // No network known: refused.
    fw->qvNasMacNetworkChanged(plat::NetworkMonitor::Status::Disconnected);
    ASSERT_EQ(fw->qvNasNetWorkStatus(), 1);
    expectRefusedAtOnce([&](auto d) { fw->qvSdkStartService(d); }, 1,
                        "No network detected. Please connect to network and try again");
    // The refusal came before the SDK was reached, so nothing was recorded there.
    EXPECT_TRUE(fake->startCalls().empty());
    fw->qvNasMacNetworkChanged(plat::NetworkMonitor::Status::Online);
    ASSERT_EQ(start()->responseCode, 0);
    EXPECT_TRUE(fw->isStartService());
    expectRefusedAtOnce([&](auto d) { fw->qvSdkStartService(d); }, 1,
                        "sdk service does not allow repeated start");
    // Still the one successful start: the repeated one did not reach the SDK either.
    EXPECT_EQ(fake->startCalls().size(), 1u);
}

TEST_F(EntryObject, ASecondStartBeforeTheFirstAnswerIsRefused) {
    auto first = std::make_shared<Answer>();
    fw->qvSdkStartService(first->completion());  // answered on main: not before the loop runs
    // The main loop has not run since the first call, so that start is still open. It is refused
    // with another text than a start of a service already running.
    expectRefusedAtOnce([&](auto d) { fw->qvSdkStartService(d); }, 1, "sdk service is starting");
    ASSERT_TRUE(first->wait());
    EXPECT_EQ(first->get()->responseCode, 0);
    // Lets all pool work finish before counting; a second start filed by mistake would otherwise
    // be missed.
    plat::WorkPool::global().waitForDone(5000);
    EXPECT_EQ(fake->startCalls().size(), 1u);
}

TEST_F(EntryObject, StartBeforeAnyReachabilityReportGoesAheadWithTheGateway) {
    struct Case {
        const char *name;
        std::optional<const char *> broadcast;
        const char *sent;
    };
    const Case cases[] = {{"an interface", "192.168.7.255", "192.168.7.255"},
                          {"none usable", std::nullopt, "127.0.0.1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setGateway(c.broadcast);
        // Holds in the second round too: neither a start, a stop nor a new interface list changes
        // the status without a report.
        ASSERT_EQ(fw->qvNasNetWorkStatus(), 0);
        ASSERT_EQ(start()->responseCode, 0);
        ASSERT_FALSE(fake->startCalls().empty());
        // Both rounds share one scripted SDK, so the latest call is the one that belongs to this
        // case.
        EXPECT_EQ(fake->startCalls().back().gateway, c.sent);
        EXPECT_EQ(fw->nowGatewayIp(), QString(c.sent));
        // Without this stop the next round's start would be refused as a repeated one.
        ASSERT_EQ(stop()->responseCode, 0);
    }
}

TEST_F(EntryObject, StopAnswered0ClearsTheFlagAndAFailedStartCanBeRepeated) {
    fake->scriptStart(false, 10007);
    auto r = start();
    // The SDK's start error arrives with 100000 added: 10007 becomes 110007.
    EXPECT_EQ(r->responseCode, 110007);
    EXPECT_FALSE(fw->isStartService());
    // The failed start left the flag clear, and the factories go by that flag.
    EXPECT_THROW(fw->createAccountService(), std::logic_error);
    fake->scriptStart(true, 0);
    ASSERT_EQ(start()->responseCode, 0);
    EXPECT_TRUE(fw->isStartService());
    EXPECT_TRUE(fw->createAccountService());
    // A stop the SDK refuses leaves the service running.
    fake->scriptStop(-1);
    // Unlike the start error above, -1 comes through with nothing added.
    EXPECT_EQ(stop()->responseCode, -1);
    EXPECT_TRUE(fw->isStartService());
    fake->scriptStop(0);
    EXPECT_EQ(stop()->responseCode, 0);
    EXPECT_FALSE(fw->isStartService());
    EXPECT_THROW(fw->createUserServiceByAccessToken("t"), std::logic_error);
    // And a new start is not taken for a repeated one.
    EXPECT_EQ(start()->responseCode, 0);
    // The failed start, its repetition and the start after the stop: all three reached the SDK.
    EXPECT_EQ(fake->startCalls().size(), 3u);
}

TEST_F(EntryObject, FactoriesBeforeAStartThrowTheExactText) {
    // Caught by hand because the whole text is compared, down to its closing ":."; EXPECT_THROW
    // would check only the type.
    try {
        fw->createDeviceConnectServiceByUserService(nullptr, QStringLiteral("bc"));
        FAIL() << "no exception";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "service is not started, please use first qvSdkStartService:.");
    }
}

// In the table the status is 0 while nothing counts as known, 1 for unreachable and 3 for
// reachable. A first report on the gateway the start used leaves it at 0. A new gateway is sent to
// the SDK only when the service is started and the network reachable; a report that becomes
// reachable on an unchanged gateway posts nothing.
TEST_F(EntryObject, ReachabilityChangesFollowTheirRules) {
    using S = plat::NetworkMonitor::Status;
    struct Case {
        const char *name;
        bool started;
        std::vector<S> before;   // reports handled first (gateway unchanged)
        const char *newGateway;  // the gateway at the report (null: unchanged)
        S report;
        int status;                 // qvNasNetWorkStatus after
        std::optional<int> posted;  // the notification's number, none when nothing is posted
        bool gatewaySent;           // command 5 sent
    };
    const Case cases[] = {
        {"first report after a start, same gateway", true, {}, nullptr, S::Online, 0, std::nullopt, false},
        {"reachable to unreachable, same gateway", true, {S::Online}, nullptr, S::Disconnected, 1, 1, false},
        {"reachable again, same gateway", true, {S::Online}, nullptr, S::Online, 3, std::nullopt, false},
        {"new gateway while started and reachable", true, {}, "10.20.255.255", S::Online, 3, 3, true},
        {"new gateway while unreachable", true, {}, "10.20.255.255", S::Disconnected, 1, 1, false},
        {"new gateway, service not started", false, {}, "10.20.255.255", S::Online, 3, 3, false},
        {"an unknown status reports nothing", true, {}, "10.20.255.255", S::Unknown, 0, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setGateway("192.168.7.255");
        // The host's own reachability backend (if any) must not decide these cases.
        monitorBefore = plat::NetworkMonitor::shared().status();
        plat::NetworkMonitor::shared().setStatusForTests(plat::NetworkMonitor::Status::Unknown);
        // Each case needs an object that has seen no report, with its status back at 0. The new
        // object is built before the old one is destroyed, and the old one was already stopped at
        // the end of its case.
        fw = std::make_unique<TestFramework>();
        fake = std::make_shared<FakeDeviceSdk>();
        bridge().setDeviceSdk(fake);
        if (c.started) {
            ASSERT_EQ(start()->responseCode, 0);
        }
        // Read after the start was answered, so that the start's own completion is not part of the
        // baseline.
        const int filed = broker().completionCount();
        // "reachable to unreachable" starts from a known status: make it known with another gateway.
        for (S s : c.before) {
            // A report on the start's own gateway would leave the status at 0, as the table's
            // first case shows. Reporting on another gateway first makes it 3; the second report
            // then returns to the original gateway with the status already known.
            setGateway("172.31.255.255");
            fw->qvNasMacNetworkChanged(s);
            settle(filed);
            setGateway("192.168.7.255");
            fw->qvNasMacNetworkChanged(s);  // back on the gateway the start used
            settle(filed);
        }
        // Counted after the preliminary reports, which change the gateway themselves and may send
        // it; only calls caused by the case's own report are compared.
        const size_t gatewayCalls = fake->callsOf("ppc_set_Gateway").size();
        if (c.newGateway) setGateway(c.newGateway);
        std::optional<int> posted;
        // Registered only now, so notifications of the preliminary reports are not recorded. The
        // token is declared after the variable its handler writes to and is therefore destroyed
        // first.
        auto token = plat::NotificationCenter::defaultCenter().addObserver(
            QLatin1String(kNotif_QVNasClientMacFrameworkNetworkStatusChange), nullptr,
            [&](const plat::Notification &n) { posted = n.object.toInt(); });
        fw->qvNasMacNetworkChanged(c.report);
        if (c.gatewaySent) {
            // The answer to command 5 has to pass through the main thread, which has not run yet.
            // A number present here would mean the change was announced before the SDK had
            // answered about the new gateway.
            EXPECT_FALSE(posted) << "posted before command 5 answered";
        }
        settle(filed);
        // An expected notification gets a long limit. Where none is expected the short wait runs
        // out in full, giving a stray one time to appear; the comparison below decides either way.
        spinUntil([&] { return posted.has_value(); }, c.posted ? 20000 : 50);
        EXPECT_EQ(fw->qvNasNetWorkStatus(), c.status);
        EXPECT_EQ(posted, c.posted);
        EXPECT_EQ(fake->callsOf("ppc_set_Gateway").size() - gatewayCalls, c.gatewaySent ? 1u : 0u);
        if (c.gatewaySent) {
            EXPECT_EQ(fw->nowGatewayIp(), QString(c.newGateway));
        }
        if (fw->isStartService()) {
            ASSERT_EQ(stop()->responseCode, 0);
        }
    }
}

TEST_F(EntryObject, ReportsOfTheMonitorReachTheHandler) {
    auto &monitor = plat::NetworkMonitor::shared();
    const auto before = monitor.status();
    // Differs from the gateway set in SetUp, so the report cannot be taken for one on an unchanged
    // gateway.
    setGateway("10.30.255.255");
    monitor.setStatusForTests(plat::NetworkMonitor::Status::Disconnected);
    // The handler is not called directly in this test: the status can become 1 only through the
    // entry object's own link to the monitor. No wait is needed, so the report is handled before
    // the setter returns.
    EXPECT_EQ(fw->qvNasNetWorkStatus(), 1);
    monitor.setStatusForTests(before);
}

TEST_F(EntryObject, PushesReachTheDelegateOnTheSdksThreads) {
    ASSERT_EQ(start()->responseCode, 0);
    qv_usb_status s{};
    s.status = 0;
    std::strcpy(s.device_name, "USB-Disk");
    s.bytes_all = 100;
    const std::thread::id usbThread = fake->fireUsbStatus({s});
    // The listener for the user has to be added before the status push is fired.
    ASSERT_EQ(answerOf([](auto d) {
                  return broker().qvNasAddUserStatusChangedListenWithServiceUserId("u", d);
              })->responseCode,
              0);
    const std::thread::id statusThread = fake->fireUserStatus("...PasswordChanged...");
    std::lock_guard l(delegate.mu);
    ASSERT_EQ(delegate.usb.size(), 1);
    ASSERT_EQ(delegate.usb[0].size(), 1);
    EXPECT_EQ(delegate.usb[0][0]->dev_name, "USB-Disk");
    // The push is a text; one containing "PasswordChanged" reaches the delegate as status 1.
    EXPECT_EQ(delegate.status, QList<int32_t>{1});
    ASSERT_EQ(delegate.threads.size(), 2u);
    // The delegate is called directly on the SDK's thread and not moved to the main thread, so a
    // delegate has to do its own locking.
    EXPECT_EQ(delegate.threads[0], usbThread);
    EXPECT_EQ(delegate.threads[1], statusThread);
}

TEST_F(EntryObject, TheDelegateIsReplacedWhilePushesRead) {
    ASSERT_EQ(start()->responseCode, 0);
    RecordingDelegate other;
    std::atomic<bool> done{false};
    std::thread pusher([&] {
        // Each push has to reach exactly one of the two delegates, whichever is set at that
        // moment, which is why the sum below must be 200.
        for (int i = 0; i < 200; ++i) fake->fireUsbStatus({qv_usb_status{}});
        done = true;
    });
    while (!done) {
        fw->setDelegate(&other);
        // Every pass ends with the fixture's delegate set, so the entry object never keeps a
        // pointer to the local one after this test returns.
        fw->setDelegate(&delegate);
    }
    pusher.join();
    std::lock_guard a(delegate.mu), b(other.mu);
    EXPECT_EQ(delegate.usb.size() + other.usb.size(), 200);
}

TEST(RollingLogFile, RollsWeeklyAndKeepsTenFilesWithinTenMebibytes) {
    QTemporaryDir dir;
    plat::Clock::setFakeMs(1'700'000'000'000);
    {
        plat::RollingLogFile log(dir.path());
        log.write("first");
        ASSERT_EQ(log.files().size(), 1);
        // One second short of a week (604,800,000 ms), so the first file is still in use; the 1000
        // ms added further down reach the week exactly, and that already rolls.
        plat::Clock::advanceFakeMs(604'799'000);
        log.write("still the first file");
        EXPECT_EQ(log.files().size(), 1);
        plat::Clock::advanceFakeMs(1000);
        log.write("a week later");
        EXPECT_EQ(log.files().size(), 2);
        // With its line end each line takes 1 KiB, so 1024 of them make 1 MiB.
        const QString line(1023, QLatin1Char('x'));
        for (int i = 0; i < 13 * 1024; ++i) log.write(line);  // 13 MiB
        const QStringList files = log.files();
        EXPECT_EQ(files.size(), 10);
        qint64 total = 0;
        for (const QString &f : files) total += QFileInfo(f).size();
        // The limit is 10 MiB over all files together. The lower bound of 9 MiB shows that no more
        // old files are dropped than the limits call for.
        EXPECT_LE(total, 10485760);
        EXPECT_GT(total, 9 * 1048576);
        // The list runs from oldest to newest, so the file being written comes last.
        EXPECT_EQ(files.last(), log.currentFile());
    }
    plat::Clock::clearFake();
}

}  // namespace

// The SDK's lines (the device exchange) reach the program's log files beside the framework's, so that a log
// sent from the program holds them, whatever the console shows.
TEST(LogFiles, HoldTheSdksLinesBesideTheFrameworks) {
    TestFramework fw;  // the log files are set up with the entry object
    qv::set_log_enabled(true);
    // The folder may hold lines from earlier runs; a fresh mark makes sure a match comes from this
    // one.
    const QString mark = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QV_LOG_DEBUG("an SDK line %s", qPrintable(mark));
    QVF_LOG_DEBUG(QStringLiteral("a framework line ") + mark);
    QString all;
    const QDir folder(QVNasClientMacFramework::logFolder());
    // Reads every log file, so the check does not depend on which one the lines went to.
    for (const QString &name : folder.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile f(folder.filePath(name));
        if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
    }
    // The SDK's line has to end right after the mark, with one line break and nothing between. On
    // failure the last 2000 characters are shown.
    EXPECT_TRUE(all.contains(QStringLiteral("[DEBUG] an SDK line ") + mark + QLatin1Char('\n')))
        << qPrintable(all.right(2000));
    EXPECT_TRUE(all.contains(QStringLiteral("[DEBUG] a framework line ") + mark))
        << qPrintable(all.right(2000));
}
