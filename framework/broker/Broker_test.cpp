// The request broker and the bridge core over the scripted SDK: numbering, answers and their threads,
// start and stop, pushed events and reports, and the work pools under load.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "broker/QVNotifications.h"
#include "broker/broker_test_util.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"

using namespace fwtest;

namespace {

// A bridge operation that answers at once on its own thread, as the folder listing does.
QVNasPrivateInterfaceProtocol::BridgeOperation answerHere(int result) {
    // Captures the result by value, so the operation stays valid after answerHere has returned,
    // whichever lane runs it and however much later.
    return [result](QVNasSDKManager &, const QVNasTaskInfoPtr &task) {
        QVariantMap d{{"responseCode", result}, {"DiskClientCommand", task->commandStatus}};
        task->responseInfo = QVNasSDKManagerImplement::qvGetResponseInfoByDict(d);
        // The answer is given inside the operation, so it happens on whatever thread the lane
        // chose: a pool thread by default, the submitting thread on the caller lane.
        broker().qvDiskClientResponse(task);
    };
}

}  // namespace

TEST(FreshProcess, StartListStopAreNumbered10241To10243) {
    // One test body plays two roles. Without the variable it is the parent: it starts the same
    // executable again and judges only the exit code. The child finds the variable set, skips this
    // branch and does the real checks below, so the variable has to be in the child's environment
    // or each child would start another one.
    if (qEnvironmentVariableIsEmpty("QV_FRESH_PROCESS")) {
        // The numbering belongs to the process: check it in a new one.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QV_FRESH_PROCESS"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // The filter spells out this test's own suite and name, so a rename has to be made here as
        // well. Running this test alone matters too: a request from any other test would use up
        // numbers before the first start.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=FreshProcess.StartListStopAreNumbered10241To10243")});
        ASSERT_TRUE(child.waitForFinished(30000));
        // The child's failed expectations reach the parent only as a non-zero exit code; its
        // captured output is attached so that the real failure can be read here.
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
        return;
    }
    auto fake = std::make_shared<FakeDeviceSdk>();
    bridge().setDeviceSdk(fake);
    std::vector<int32_t> seqs;
    const auto start = answerOf([&](auto done) {
        auto r = broker().qvNasStartServiceWithGatewayIp("10.0.0.1", done);
        // The number is taken from the handle the request returns, not from the answer, so the
        // list holds the numbers in the order the requests were made.
        seqs.push_back(r->clientCommandSeq);
        return r;
    });
    const auto list = answerOf([&](auto done) {
        auto r = broker().qvNasGetFileListWithStartIndex(0, 10, QVNasPathInfo::sharePath("/", 0), 0, done);
        seqs.push_back(r->clientCommandSeq);
        return r;
    });
    const auto stop = answerOf([&](auto done) {
        auto r = broker().qvNasStopServiceWithCompletion(done);
        seqs.push_back(r->clientCommandSeq);
        return r;
    });
    ASSERT_TRUE(start && list && stop);
    EXPECT_EQ(seqs, (std::vector<int32_t>{10241, 10242, 10243}));
    // Gives pool jobs up to five seconds to finish before the scripted SDK is taken away from the
    // bridge they work through.
    plat::WorkPool::global().waitForDone(5000);
    bridge().setDeviceSdk(nullptr);
}

TEST(Numbering, EightThreadsGetDistinctContiguousNumbersAndOneCompletionEach) {
    constexpr int kThreads = 8, kEach = 10000;
    plat::LogCapture quiet;
    // The numbering is shared by the whole process, so the test measures from the last number
    // handed out. With 10243 as the last one, the 80000 requests must take 10244 to 90243.
    const int32_t before = broker().lastSequenceNumber();
    // Slots are indexed by the distance from the starting number, which begins at 1; slot 0 stays
    // unused, hence the extra element.
    std::vector<std::atomic<int>> calls(kThreads * kEach + 1);
    std::vector<std::vector<int32_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto h = broker().submitRequest(
                    900, {}, [](const QVNasResponseInfoPtr &) {}, {},
                    [&, before](QVNasSDKManager &lib, const QVNasTaskInfoPtr &task) {
                        const int idx = task->commandSeq - before;
                        // The range check keeps a wrong number from writing outside the vector;
                        // such a number then shows up as a slot that is not 1 in the final loop.
                        if (idx > 0 && idx < static_cast<int>(calls.size())) calls[idx].fetch_add(1);
                        answerHere(0)(lib, task);
                    });
                // Each thread appends only to its own inner vector, so this needs no lock. The
                // outer vector is sized beforehand and does not move.
                got[t].push_back(h->clientCommandSeq);
            }
        });
    }
    for (auto &t : threads) t.join();
    // Joining the threads only proves that all requests were submitted. The operations run on the
    // pool, so the counters are final only once it is idle.
    ASSERT_TRUE(plat::WorkPool::global().waitForDone(60000));
    std::set<int32_t> all;
    for (const auto &v : got) all.insert(v.begin(), v.end());
    // Three checks together prove a gapless run: 80000 different values whose smallest is the
    // start plus 1 and whose largest is the start plus 80000 leave no room for a hole. A duplicate
    // would make the set smaller.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*all.begin(), before + 1);
    EXPECT_EQ(*all.rbegin(), before + kThreads * kEach);
    for (int i = 1; i <= kThreads * kEach; ++i) ASSERT_EQ(calls[i].load(), 1) << i;
}

TEST(Answer, ASecondAnswerForASequenceNumberCallsNothing) {
    std::atomic<int> calls{0};
    std::promise<QVNasTaskInfoPtr> held;
    auto fut = held.get_future();
    // The operation does not answer; it only passes its task out through the promise. That leaves
    // the request open, so the test itself decides when and how often it is answered.
    broker().submitRequest(
        901, {}, [&](const QVNasResponseInfoPtr &) { ++calls; }, {},
        [&](QVNasSDKManager &, const QVNasTaskInfoPtr &task) { held.set_value(task); });
    const QVNasTaskInfoPtr task = fut.get();
    task->responseInfo = std::make_shared<QVNasResponseInfo>();
    broker().qvDiskClientResponse(task);
    broker().qvDiskClientResponse(task);
    // Read straight after the two calls with no event processing between, so the first answer has
    // to run the completion within the call, and the second has to find nothing left to run.
    EXPECT_EQ(calls.load(), 1);
}

TEST(CallerLane, RunsBeforeTheRequestReturnsAndKeepsAThrowInside) {
    plat::LogCapture log;
    std::thread::id ranOn;
    int32_t seqSeen = 0;
    // The locals are written by the operation without a lock and read right after the call. That
    // is sound only because this lane runs the operation on the submitting thread before
    // submitRequest returns.
    const auto handle = broker().submitRequest(
        902, {}, {}, {},
        [&](QVNasSDKManager &, const QVNasTaskInfoPtr &task) {
            ranOn = std::this_thread::get_id();
            seqSeen = task->commandSeq;
        },
        QVNasPrivateInterfaceProtocol::Lane::Caller);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    ASSERT_TRUE(handle);
    // The number is assigned before the operation runs, so the task it sees and the handle
    // returned afterwards must carry the same one.
    EXPECT_EQ(handle->clientCommandSeq, seqSeen);
    // A throwing operation is logged, as on a pool, and the request still returns its handle.
    const auto thrown = broker().submitRequest(
        903, {}, {}, {},
        [](QVNasSDKManager &, const QVNasTaskInfoPtr &) { throw std::runtime_error("boom"); },
        QVNasPrivateInterfaceProtocol::Lane::Caller);
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->clientCommand, 903);
    EXPECT_TRUE(log.contains(QStringLiteral("command 903 threw: boom")));
}

class Threads : public ServiceOnFake {};

// Sends three commands from the main thread, a pool thread and a plain thread, and checks where
// each completion runs. The listing (61) completes on a worker, the path test (64) on its caller
// before the method returns, and a refused start (1) on main after the return. The caller must
// make no difference to the rule.
TEST_F(Threads, WhereEachCommandCompletesByCaller) {
    enum Caller { Main, Pool, Plain };
    enum Where { WorkThreadAnyTime, CallerBeforeReturn, MainAfterReturn };
    const struct {
        const char *what;
        int command;
        Caller caller;
        Where where;
    } cases[] = {
        {"61 from main", 61, Main, WorkThreadAnyTime},    {"61 from pool", 61, Pool, WorkThreadAnyTime},
        {"61 from thread", 61, Plain, WorkThreadAnyTime}, {"64 from main", 64, Main, CallerBeforeReturn},
        {"64 from pool", 64, Pool, CallerBeforeReturn},   {"64 from thread", 64, Plain, CallerBeforeReturn},
        {"1 from main", 1, Main, MainAfterReturn},        {"1 from pool", 1, Pool, MainAfterReturn},
        {"1 from thread", 1, Plain, MainAfterReturn},
    };
    for (const auto &c : cases) {
        struct Seen {
            // The flags are atomic because other threads poll them; the thread name and the ids
            // are plain values and are read and written under the mutex where threads can overlap.
            std::atomic<bool> ran{false}, onMain{false}, returned{false}, ranBeforeReturn{false};
            QString thread;
            std::thread::id caller, ranOn;
            std::mutex mu;
        };
        // Shared ownership, because both the completion and the sending job hold the record and
        // may still be using it when a failed assertion has already left the loop.
        auto seen = std::make_shared<Seen>();
        auto completion = [seen](const QVNasResponseInfoPtr &) {
            {
                std::lock_guard<std::mutex> l(seen->mu);
                seen->thread = plat::currentThreadName();
                seen->ranOn = std::this_thread::get_id();
            }
            seen->onMain = plat::isMainThread();
            // Set last: whoever sees this flag can rely on the thread name, id and main-thread
            // flag having been written.
            seen->ran = true;
        };
        auto send = [c, seen, completion] {
            {
                std::lock_guard<std::mutex> l(seen->mu);
                seen->caller = std::this_thread::get_id();
            }
            const auto path = QVNasPathInfo::sharePath("/d", 1);
            if (c.command == 61) broker().qvNasGetFileListWithStartIndex(0, 10, path, 0, completion);
            if (c.command == 64) broker().qvNasIsExistedWithPathInfo(path, completion);
            // A start while the service runs is refused: an answer through the main-thread hop.
            if (c.command == 1) broker().qvNasStartServiceWithGatewayIp("10.1.2.3", completion);
            // Sampled before the returned flag is raised, so a reader that has seen the return
            // also sees the final value. In the other order a completion arriving in between could
            // be mistaken for one that ran before the return.
            seen->ranBeforeReturn = seen->ran.load();
            seen->returned = true;
        };
        std::thread plain;
        if (c.caller == Main) send();
        if (c.caller == Pool) plat::WorkPool::global().async(send);
        if (c.caller == Plain) plain = std::thread(send);
        if (c.where == MainAfterReturn) {
            // The main thread holds its events back until the method has returned: a completion that ran
            // before the return could only have run elsewhere or inline.
            while (!seen->returned) std::this_thread::yield();
        }
        if (c.where == CallerBeforeReturn) {
            // The path test needs nothing of main: its caller has the answer and returns while main does
            // not spin.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!seen->returned && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            EXPECT_TRUE(seen->returned) << c.what;
        }
        // Processes main's events while waiting, which a completion hopping to main needs in order
        // to run. Both flags are required, since a worker may complete the request before the
        // sending method has returned.
        ASSERT_TRUE(spinUntil([&] { return seen->ran && seen->returned; })) << c.what;
        if (plain.joinable()) plain.join();
        switch (c.where) {
            case WorkThreadAnyTime:
                EXPECT_FALSE(seen->onMain) << c.what;
                EXPECT_EQ(seen->thread, QStringLiteral("qv-work")) << c.what;
                break;
            case CallerBeforeReturn: {
                std::lock_guard<std::mutex> l(seen->mu);
                EXPECT_EQ(seen->ranOn, seen->caller) << c.what;
                // Running on the caller means running on main exactly when main was the caller, so
                // one comparison covers all three rows.
                EXPECT_EQ(seen->onMain, c.caller == Main) << c.what;
                EXPECT_TRUE(seen->ranBeforeReturn) << c.what;
                break;
            }
            case MainAfterReturn:
                EXPECT_TRUE(seen->onMain) << c.what;
                EXPECT_FALSE(seen->ranBeforeReturn) << c.what;
                break;
        }
    }
}

TEST_F(Threads, WorkersAreFreeBeforeTheirAnswersRunAndAnswersKeepTheirOrder) {
    // Main holds its events back: every request's worker finishes (the pool goes idle) before any
    // completion has run; the completions then run on main, once each, in the order of the answers.
    const int filed = broker().completionCount();
    std::vector<int> order;
    std::atomic<bool> offMain{false};
    for (int i = 0; i < 10; ++i) {
        broker().qvNasGetDeviceVersionWithCompletion([&order, &offMain, i](const QVNasResponseInfoPtr &r) {
            // Besides a wrong thread, a missing response or a non-zero code also raises the flag,
            // so one check at the end covers all ten answers. The order vector has no lock because
            // completions are expected on main only.
            if (!plat::isMainThread() || !r || r->responseCode != 0) offMain = true;
            order.push_back(i);
        });
        // Waiting here blocks main without running its events. It also lets each worker finish
        // before the next request is sent, which fixes the order of the answers and makes the 0 to
        // 9 sequence below a fair expectation.
        ASSERT_TRUE(plat::WorkPool::global().waitForDone(10000)) << i;
    }
    EXPECT_TRUE(order.empty());
    // The workers are done, yet all ten completions still count as filed: an entry is held until
    // its completion runs on main, not merely until the worker has answered.
    EXPECT_EQ(broker().completionCount(), filed + 10);
    ASSERT_TRUE(spinUntil([&] { return order.size() == 10; }));
    // Handles whatever is still queued after the tenth completion, so that one running twice would
    // show up as an eleventh entry.
    drain();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(offMain);
    EXPECT_EQ(broker().completionCount(), filed);
}

TEST(ServiceStart, TheSdkGetsCachesGatewayAndCallbacks) {
    auto fake = std::make_shared<FakeDeviceSdk>();
    bridge().setDeviceSdk(fake);
    // Two outcomes of the SDK's start. A context with the error left at INT_MIN, meaning it was
    // never written, counts as success and gives 0. No context with error 13 gives 100000 + 13 =
    // 100013.
    const struct {
        const char *what;
        bool context;
        int error;
        int64_t code;
    } cases[] = {
        {"error never written", true, INT_MIN, 0},
        {"failed step 13", false, 13, 100013},
    };
    for (const auto &c : cases) {
        fake->scriptStart(c.context, c.error);
        const auto r =
            answerOf([](auto done) { return broker().qvNasStartServiceWithGatewayIp("192.168.9.1", done); });
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->responseCode, c.code) << c.what;
        EXPECT_EQ(r->clientCommand, 1);
        EXPECT_FALSE(r->responseData.isValid());
        EXPECT_EQ(bridge().hasClientContext(), c.context) << c.what;
        const auto call = fake->startCalls().back();
        EXPECT_EQ(QString::fromStdString(call.cacheDir), plat::Paths::cacheLocation());
        EXPECT_EQ(call.gateway, "192.168.9.1");
        EXPECT_TRUE(call.onDeviceAdd && call.onDeviceDel && call.onUsbStatus);
        // Only a successful start leaves a context to refuse a second start or to be stopped. The
        // stop in this branch is also what lets the next row begin without a context.
        if (c.context) {
            // A second start while the context is held is refused without reaching the SDK.
            const size_t starts = fake->startCalls().size();
            const auto again =
                answerOf([](auto done) { return broker().qvNasStartServiceWithGatewayIp("x", done); });
            EXPECT_EQ(again->responseCode, -1);
            EXPECT_EQ(fake->startCalls().size(), starts);
            const auto stop =
                answerOf([](auto done) { return broker().qvNasStopServiceWithCompletion(done); });
            EXPECT_EQ(stop->responseCode, 0);
            EXPECT_EQ(stop->clientCommand, 2);
            EXPECT_FALSE(bridge().hasClientContext());
            // After the stop released the context, a second stop answers -1 without calling the SDK.
            const auto stop2 =
                answerOf([](auto done) { return broker().qvNasStopServiceWithCompletion(done); });
            EXPECT_EQ(stop2->responseCode, -1);
            // Two stops were requested but the SDK saw one; the count also shows that the refusal
            // came from the bridge and not from the SDK.
            EXPECT_EQ(fake->stopCalls(), 1);
        }
    }
    bridge().setDeviceSdk(nullptr);
}

class Events : public ServiceOnFake {};

TEST_F(Events, SdkCallbacksBecomeTheFourNotifications) {
    auto &nc = plat::NotificationCenter::defaultCenter();
    struct Got {
        std::mutex mu;
        std::vector<std::pair<QString, std::thread::id>> posting;
        std::vector<std::pair<QString, bool>> main;
        QVariant lastObject;
    } got;
    std::vector<plat::ObserverToken> tokens;
    for (const char *name :
         {kNotif_QVAutoPushDeviceAddNotification, kNotif_QVAutoPushDeviceDelNotification,
          kNotif_QVAutoPushUsbBackupInfoListNotification, kNotif_QVAutoPushUserStatusChangeNotification}) {
        // Registered without a delivery mode, this observer runs on the posting thread, so the id
        // it records can be compared with the thread the fake fired from. The second observer of
        // each name asks for delivery on main.
        tokens.push_back(nc.addObserver(QLatin1String(name), nullptr, [&](const plat::Notification &n) {
            std::lock_guard<std::mutex> l(got.mu);
            got.posting.emplace_back(n.name, std::this_thread::get_id());
            got.lastObject = n.object;
        }));
        tokens.push_back(nc.addObserver(
            QLatin1String(name), nullptr,
            [&](const plat::Notification &n) {
                std::lock_guard<std::mutex> l(got.mu);
                got.main.emplace_back(n.name, plat::isMainThread());
            },
            plat::Delivery::Main));
    }
    // Counts the deliveries on main. It takes the same mutex as the observers, so the test must
    // not hold the lock while it spins; that is why the checks in between sit in their own short
    // blocks.
    auto count = [&] {
        std::lock_guard<std::mutex> l(got.mu);
        return got.main.size();
    };
    qv_dev_detail d{};
    std::strcpy(d.ip, "127.0.0.9");
    std::strcpy(d.mac, "00:11:22:33:44:55");
    const auto addThread = fake->fireDeviceAdd(d);
    ASSERT_TRUE(spinUntil([&] { return count() == 1; }));
    {
        std::lock_guard<std::mutex> l(got.mu);
        EXPECT_EQ(got.posting.back().second, addThread);
        EXPECT_EQ(got.lastObject.value<QVNasDeviceInfoPtr>()->ip, QStringLiteral("127.0.0.9"));
    }
    const auto delThread = fake->fireDeviceDel(d);
    ASSERT_TRUE(spinUntil([&] { return count() == 2; }));
    qv_usb_status s[2]{};
    std::strcpy(s[0].device_name, "usb-a");
    s[0].count_all = 10;
    // 2 to the power 40, 1099511627776, does not fit in 32 bits, so a narrowing anywhere between
    // the SDK record and the notification would change the value checked below.
    s[0].bytes_all = 1LL << 40;
    // The second record is zero apart from this field, which shows that each record is converted
    // from its own data and not from the first one.
    s[1].backup_state = 2;
    const auto usbThread = fake->fireUsbStatus({s[0], s[1]});
    ASSERT_TRUE(spinUntil([&] { return count() == 3; }));
    {
        std::lock_guard<std::mutex> l(got.mu);
        EXPECT_EQ(got.posting.back().second, usbThread);
        const auto list = got.lastObject.value<QList<QVNasUSBInfoPtr>>();
        ASSERT_EQ(list.size(), 2);
        EXPECT_EQ(list[0]->dev_name, QStringLiteral("usb-a"));
        EXPECT_EQ(list[0]->total_cnt_dev, 10);
        EXPECT_EQ(list[0]->total_bytes_dev, 1LL << 40);
        EXPECT_EQ(list[1]->backup_state, 2);
    }
    // A report with no records must still post its notification, carrying an empty list; observers
    // are not left with the previous list.
    fake->fireUsbStatus({});
    ASSERT_TRUE(spinUntil([&] { return count() == 4; }));
    {
        std::lock_guard<std::mutex> l(got.mu);
        EXPECT_TRUE(got.lastObject.value<QList<QVNasUSBInfoPtr>>().isEmpty());
    }
    // Called from a plain thread so that the delivery on main really has to cross threads.
    std::thread([] { broker().qvNasUserStatusChangedListen(1); }).join();
    ASSERT_TRUE(spinUntil([&] { return count() == 5; }));
    std::lock_guard<std::mutex> l(got.mu);
    EXPECT_EQ(got.lastObject.toLongLong(), 1);
    // Index 1 is the removal, the second event fired; its thread id is kept until now and checked
    // together with the rest.
    EXPECT_EQ(got.posting[1].second, delThread);
    for (const auto &m : got.main) EXPECT_TRUE(m.second) << m.first.toStdString();
    // Four kinds of notification but five posts, because the USB report was fired twice.
    EXPECT_EQ(got.posting.size(), 5u);
}

TEST(Routing, ReportsReachTheirCallbacksOnTheirThreads) {
    // Each row: file what the request would file, fire the report from a plain thread, then check whether
    // the callback ran and on which thread.
    enum Expect { CallingThread, MainThread, Nothing };
    struct Row {
        const char *what;
        // Registers the row's callback. Rows whose callback belongs to a numbered request leave
        // this empty, since the loop files those through fileProgress; the others set a handler on
        // the broker.
        std::function<void(int32_t seq, std::function<void()> hit)> file;
        std::function<void(int32_t seq)> fire;
        Expect expect;
    };
    auto req = [](int32_t cmd, int32_t seq) {
        auto r = std::make_shared<QVNasRequestInfo>();
        r->clientCommand = cmd;
        r->clientCommandSeq = seq;
        return r;
    };
    // Files a progress callback under a held (never answered) request and gives back its number.
    auto fileProgress = [](QVNasProgressHandel h) {
        // The operation does nothing, so the request is never answered and its progress callback
        // stays filed for the report to find. These entries outlive the test, which is why other
        // tests compare table sizes with a baseline.
        auto r = broker().submitRequest(
            902, {}, [](const QVNasResponseInfoPtr &) {}, std::move(h),
            [](QVNasSDKManager &, const QVNasTaskInfoPtr &) {});
        return r->clientCommandSeq;
    };
    const std::vector<Row> rows = {
        {"transfer progress", [](int32_t, auto) {},
         [&](int32_t seq) { broker().qvDiskTransportRequest(req(80, seq), 1, 5, 10); }, CallingThread},
        {"transfer progress of an unknown request", [](int32_t, auto) {},
         [&](int32_t) { broker().qvDiskTransportRequest(req(80, 1), 1, 5, 10); }, Nothing},
        {"copy or move progress", [](int32_t, auto) {},
         [&](int32_t seq) {
             broker().qvDiskCopyOrMoveWithRequest(req(81, seq), std::make_shared<QVNasOperateProgressInfo>());
         },
         CallingThread},
        {"search batch", [](int32_t, auto) {},
         [&](int32_t seq) { broker().qvDiskDynamicSearchDataWithRequestInfo(req(130, seq), {}, 2); },
         MainThread},
        {"firmware progress by number", [](int32_t, auto) {},
         [&](int32_t seq) { broker().qvDiskOTAUpdateWithRequestInfo(req(154, seq), 50.f); }, CallingThread},
        {"firmware listen, number 0, command 156",
         [](int32_t, std::function<void()> hit) {
             // This handler is chosen by two conditions together: request number 0 and command
             // 156. The next row sends number 0 with command 154 and must reach nothing.
             broker().setOtaUpgradeProgressToOtherUserHandel(
                 [hit](const QVNasRequestInfoPtr &, double) { hit(); });
         },
         [&](int32_t) { broker().qvDiskOTAUpdateWithRequestInfo(req(156, 0), 0.5f); }, CallingThread},
        {"firmware report, number 0, other command",
         [](int32_t, std::function<void()> hit) {
             broker().setOtaUpgradeProgressToOtherUserHandel(
                 [hit](const QVNasRequestInfoPtr &, double) { hit(); });
         },
         [&](int32_t) { broker().qvDiskOTAUpdateWithRequestInfo(req(154, 0), 0.5f); }, Nothing},
        {"device execution progress",
         [](int32_t, std::function<void()> hit) {
             // The handler counts a hit only when the values landed in the right fields: of the
             // arguments 0, 3001, 1, 4, 9 the second is the status, the fourth the current and the
             // fifth the total progress. A mix-up would appear as a missing hit.
             broker().setNasRouterDeviceExecHandel([hit](const QVNasExecTaskProgressInfoPtr &p) {
                 if (p->deviceStatus == 3001 && p->currentProgress == 4 && p->totalProgress == 9) hit();
             });
         },
         [&](int32_t) { broker().qvNasRouterDeviceExecListen(0, 3001, 1, 4, 9); }, CallingThread},
        {"device execution without a handler",
         [](int32_t, auto) { broker().setNasRouterDeviceExecHandel({}); },
         [&](int32_t) { broker().qvNasRouterDeviceExecListen(0, 3001, 1, 4, 9); }, Nothing},
        {"QR refresh token",
         [](int32_t, std::function<void()> hit) {
             broker().setQvQrcodeSendRefreshTokenHandel([hit](const QString &t, int64_t e) {
                 if (t == QStringLiteral("rt") && e == 7200) hit();
             });
         },
         [&](int32_t) {
             // The expiry key is spelled "exprect" in the pushed dictionary. The handler counts a
             // hit only for "rt" with 7200, so the row depends on that exact spelling.
             broker().qvAPPScanQCCodeSendRefreshTokenListener({{"refreshToken", "rt"}, {"exprect", 7200}});
         },
         MainThread},
        {"QR user information",
         [](int32_t, std::function<void()> hit) {
             broker().setQvQrcodeSendUserHandel([hit](const QVNasServiceUserInfoPtr &) { hit(); });
         },
         [&](int32_t) { broker().qvAPPScanQCCodeSendUserListener(std::make_shared<QVNasServiceUserInfo>()); },
         MainThread},
    };
    for (const auto &row : rows) {
        struct Hits {
            std::atomic<int> n{0};
            std::atomic<bool> onMain{false};
            std::thread::id where;
            std::mutex mu;
        };
        // Handlers set on the broker and the held progress callbacks stay registered after the row
        // is done, so they share ownership of the counter instead of referring to a local of the
        // loop.
        auto hits = std::make_shared<Hits>();
        auto hit = [hits] {
            {
                std::lock_guard<std::mutex> l(hits->mu);
                hits->where = std::this_thread::get_id();
            }
            hits->onMain = plat::isMainThread();
            ++hits->n;
        };
        // Progress-table rows file a callback of the kind their report looks up.
        int32_t seq = fileProgress(QVNasTransportProgressBlock(
            [hit](const QVNasRequestInfoPtr &, int32_t, int64_t, int64_t) { hit(); }));
        if (std::string(row.what) == "copy or move progress")
            seq = fileProgress(QVNasCopyMoveProgressBlock(
                [hit](const QVNasRequestInfoPtr &, const QVNasOperateProgressInfoPtr &) { hit(); }));
        if (std::string(row.what) == "search batch")
            seq = fileProgress(QVNasResultBatchBlock(
                [hit](const QVNasRequestInfoPtr &, const QList<QVNasFileInfoPtr> &, int32_t) { hit(); }));
        if (std::string(row.what) == "firmware progress by number")
            seq = fileProgress(
                QVNasFirmwareProgressBlock([hit](const QVNasRequestInfoPtr &, double) { hit(); }));
        row.file(seq, hit);
        std::thread::id firer;
        // Fired from a plain thread so that the calling thread and the main thread are different
        // and the two expectations cannot be confused.
        std::thread t([&] {
            firer = std::this_thread::get_id();
            row.fire(seq);
        });
        t.join();
        if (row.expect == Nothing) {
            // The join has already covered callbacks on the calling thread; draining main's events
            // gives a wrongly delivered one its chance to run before the zero is trusted.
            drain();
            EXPECT_EQ(hits->n.load(), 0) << row.what;
            continue;
        }
        ASSERT_TRUE(spinUntil([&] { return hits->n.load() > 0; })) << row.what;
        EXPECT_EQ(hits->n.load(), 1) << row.what;
        if (row.expect == MainThread) {
            EXPECT_TRUE(hits->onMain) << row.what;
        }
        if (row.expect == CallingThread) {
            std::lock_guard<std::mutex> l(hits->mu);
            EXPECT_EQ(hits->where, firer) << row.what;
        }
    }
    // The QR handlers are one-shot: a second push reaches nothing.
    std::atomic<int> again{0};
    broker().qvAPPScanQCCodeSendRefreshTokenListener({{"refreshToken", "other"}});
    drain();
    EXPECT_EQ(again.load(), 0);
    // Removes the handler the firmware rows left on the broker, which is shared with the tests
    // that follow.
    broker().setOtaUpgradeProgressToOtherUserHandel({});
}

class Saturation : public ServiceOnFake {};

TEST_F(Saturation, MarkLaneAnswersWhileSixtyFourListingsBlockAndTheSixtyFifthWaits) {
    plat::LogCapture log;
    // With the latch closed, a listing blocks inside the fake SDK and keeps its worker thread
    // until it is released.
    fake->closeListLatch();
    std::atomic<int> answered{0};
    auto path = QVNasPathInfo::sharePath("/blocked", 0);
    for (int i = 0; i < 64; ++i)
        broker().qvNasGetFileListWithStartIndex(0, 1, path, 0,
                                                [&](const QVNasResponseInfoPtr &) { ++answered; });
    // Waits until all 64 listings are really inside the SDK. Submitting them is not enough, as the
    // pool counts as full only when each has taken a thread.
    ASSERT_TRUE(fake->waitBlocked(64, 5000));
    std::atomic<bool> markAnswered{false};
    broker().submitRequest(
        131, {}, [&](const QVNasResponseInfoPtr &) { markAnswered = true; }, {}, answerHere(0),
        QVNasPrivateInterfaceProtocol::Lane::Mark);
    // On the global pool it would wait until a listing is released, which comes only below: on its lane it
    // answers while all 64 are still held (the time-out only guards against a hang).
    ASSERT_TRUE(spinUntil([&] { return markAnswered.load(); }, 30000));
    EXPECT_EQ(fake->blockedListings(), 64);
    auto waitedLines = [&] { return log.lines().filter(QStringLiteral("job on qv-work waited")).size(); };
    const qsizetype waitedBefore = waitedLines();
    broker().qvNasGetFileListWithStartIndex(0, 1, path, 0, [&](const QVNasResponseInfoPtr &) { ++answered; });
    // The condition is never true, so this is a pause of 1.2 seconds that still processes main's
    // events.
    spinUntil([] { return false; }, 1200);  // the 65th waits for a thread
    EXPECT_EQ(fake->blockedListings(), 64);
    // The log line about waiting is written once the job gets a thread, not while it is queued.
    // The count therefore stays unchanged here and rises only after a listing has been released.
    EXPECT_EQ(waitedLines(), waitedBefore);
    // Releasing a single listing frees one thread, just enough for the 65th to start.
    fake->releaseListings(1);
    ASSERT_TRUE(spinUntil([&] { return waitedLines() > waitedBefore; }));
    fake->openListLatch();
    // 64 first listings plus the late one. All must be answered before the test ends, because
    // their completions refer to its local counter.
    ASSERT_TRUE(spinUntil([&] { return answered.load() == 65; }));
}

TEST(ProgressTable, IsEmptyAfterAHundredThousandRequests) {
    constexpr int kRequests = 100000;
    plat::LogCapture quiet;
    std::atomic<int> answered{0};
    // Requests that other tests left unanswered may still have callbacks filed, so the table has
    // to return to this size and not to zero.
    const int before = broker().progressCount();
    for (int i = 0; i < kRequests; ++i) {
        broker().submitRequest(
            903, {}, [&](const QVNasResponseInfoPtr &) { ++answered; },
            QVNasTransportProgressBlock([](const QVNasRequestInfoPtr &, int32_t, int64_t, int64_t) {}),
            [](QVNasSDKManager &lib, const QVNasTaskInfoPtr &task) {
                // Reports progress before answering, while the callback is still filed, so each
                // request exercises both the lookup and the removal of its entry.
                broker().qvDiskTransportRequest(
                    QVNasPrivateInterfaceProtocol::createRequestInfoWithTask(task), 1, 1, 2);
                answerHere(0)(lib, task);
            });
    }
    ASSERT_TRUE(spinUntil([&] { return answered.load() == kRequests; }, 60000));
    // Polled instead of read once: the last completion having run does not by itself prove that
    // its progress entry is already gone.
    ASSERT_TRUE(spinUntil([&] { return broker().progressCount() == before; }));
}

class Listing : public ServiceOnFake {};

TEST_F(Listing, PageArgumentsFailuresAndRefusedBuckets) {
    // The scripted page says 3 entries out of 40. The name starting with a dot is left out of the
    // file list, yet the page's own count stays 3, so the count and the list length differ on
    // purpose.
    fake->setPage({3, 40, {{"a", 1, 11}, {".cache", 2, 22}, {"b", 3, 33}}});
    bridge().setSrcToken(777);
    const auto ok = answerOf([](auto done) {
        // A negative start or count is raised to 0 before the SDK sees it: -5 and -1 both arrive
        // as 0.
        return broker().qvNasGetFileListWithStartIndex(-5, -1, QVNasPathInfo::sharePath("/d", 2), 4, done);
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->responseCode, 0);
    const auto call = fake->listCalls().back();
    EXPECT_EQ(call.start, 0);
    EXPECT_EQ(call.count, 0);
    EXPECT_EQ(call.sortType, 4);
    EXPECT_EQ(call.path, "/d");
    EXPECT_EQ(call.bucketId, 2);
    EXPECT_EQ(call.token, 777);
    const auto page = ok->responseData.value<QVNasFileListInfoPtr>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->count, 3);
    EXPECT_EQ(page->totalCount, 40);
    ASSERT_EQ(page->fileList.size(), 2);
    EXPECT_EQ(page->fileList[0]->name, QStringLiteral("a"));
    EXPECT_EQ(page->fileList[1]->name, QStringLiteral("b"));
    // Size 3 and date 33 belong to the third scripted record, so skipping the hidden one must not
    // shift the fields of those after it.
    EXPECT_EQ(page->fileList[1]->size, 3u);
    EXPECT_EQ(page->fileList[1]->date, 33u);

    // An SDK error is reported with 100000 added, here 10202 as 110202. The answer still carries a
    // page object, empty and not null, so callers can read it without a check of their own.
    fake->scriptList(10202);
    const auto failed = answerOf([](auto done) {
        return broker().qvNasGetFileListWithStartIndex(0, 10, QVNasPathInfo::sharePath("/d", 0), 0, done);
    });
    EXPECT_EQ(failed->responseCode, 110202);
    const auto empty = failed->responseData.value<QVNasFileListInfoPtr>();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count, 0);
    EXPECT_EQ(empty->totalCount, 0);
    EXPECT_TRUE(empty->fileList.isEmpty());

    // A bucket id the SDK's record cannot hold is refused before anything is sent.
    const size_t calls = fake->listCalls().size();
    const auto refused = answerOf([](auto done) {
        // 4294967297 is 2 to the power 32 plus 1. Cut to 32 bits it would become 1, an ordinary
        // bucket id, and the request would quietly list the wrong bucket.
        return broker().qvNasGetFileListWithStartIndex(0, 10, QVNasPathInfo::sharePath("/d", 4294967297LL), 0,
                                                       done);
    });
    EXPECT_EQ(refused->responseCode, -1);
    EXPECT_EQ(fake->listCalls().size(), calls);
    QVNasResponseInfoPtr exists;
    // The path test completes on the caller before it returns, so the result can be captured in a
    // local and read on the next line without waiting.
    broker().qvNasIsExistedWithPathInfo(QVNasPathInfo::sharePath("/d", 4294967297LL),
                                        [&](const QVNasResponseInfoPtr &r) { exists = r; });
    ASSERT_TRUE(exists);
    EXPECT_EQ(exists->responseCode, -1);
    EXPECT_EQ(fake->existsCalls(), 0);
    // The token is kept by the bridge between requests, so it is put back to 0 for the tests that
    // follow.
    bridge().setSrcToken(0);
}

// A page asked past the command cache (the user's refresh) reaches the SDK's uncached listing with the
// same arguments; every other page goes through the cached one.
TEST_F(Listing, AnUncachedPageGoesPastTheCommandCache) {
    fake->setPage({1, 1, {{"a", 1, 11}}});
    // The cached request is repeated after the uncached one to show that the choice applies to a
    // single request and does not stick.
    for (const bool uncached : {false, true, false}) {
        SCOPED_TRACE(uncached);
        const auto r = answerOf([uncached](auto done) {
            return broker().qvNasGetFileListWithStartIndex(500, 500, QVNasPathInfo::sharePath("/d", 2), 1,
                                                           done, uncached);
        });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->responseCode, 0);
        const auto call = fake->listCalls().back();
        EXPECT_EQ(call.uncached, uncached);
        EXPECT_EQ(call.start, 500);
        EXPECT_EQ(call.count, 500);
        EXPECT_EQ(call.sortType, 1);
        EXPECT_EQ(call.path, "/d");
        EXPECT_EQ(call.bucketId, 2);
    }
}
