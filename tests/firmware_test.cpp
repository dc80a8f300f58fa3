// The firmware update, its follow-up, the device-status step and the log download on a running service,
// against an emulated device with a firmware script and a real mosquitto (the device publishes with
// mosquitto_pub). Waits run at a shared time scale (client and device), so 2 s passes take 40 ms. Each test
// runs in a network namespace of its own (the service's discovery ports are fixed).
#include "firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "command/frame_state.h"
#include "command/ppc_qv_client.h"
#include "cross_test_util.h"
#include "device.h"
#include "handlers_admin.h"
#include "link/sleeper.h"
#include "messaging/mqtt_testbed_test.h"
#include "netns_util.h"
#include "runtime/cache_test_util.h"
#include "runtime/ota_update.h"
#include "runtime/ppc_firmware.h"
#include "runtime/ppc_service.h"

namespace fs = std::filesystem;

namespace {

constexpr double kScale = 0.02;  // a 2 s pass takes 40 ms
constexpr int64_t kToken = 0x1234567;

// What the progress callbacks saw, with the device's count of 165 requests at that moment.
struct Sample {
    int32_t status;
    int64_t cur, total;
    int polls;
};

// Shared by the callbacks and the test thread, which may poll while a call is still running. mu
// guards samples and listens. fw is read without mu, so it is set before a call starts and cleared
// only after the service has stopped.
struct Recorder {
    std::mutex mu;
    std::vector<Sample> samples;
    std::vector<std::vector<int>> listens;  // ota_listen's three ints
    std::shared_ptr<qvemu::FirmwareState> fw;
    std::vector<Sample> get() {
        std::lock_guard<std::mutex> l(mu);
        return samples;
    }
    // Looks in the samples of both callback kinds, so it serves updates and follow-ups alike. For
    // a follow-up the figure is the first of the three ints.
    bool saw_cur(int64_t v) {
        std::lock_guard<std::mutex> l(mu);
        for (const auto &s : samples)
            if (s.cur == v) return true;
        for (const auto &s : listens)
            if (s[0] == v) return true;
        return false;
    }
};
Recorder g_rec;

void on_progress(client_file_task *task) {
    // The poll count is fetched before mu is taken, so the recorder's lock is not held during the
    // call into the device state. Without a firmware state the count is 0.
    const int polls = g_rec.fw ? g_rec.fw->counts().status_165 : 0;
    std::lock_guard<std::mutex> l(g_rec.mu);
    // The figures are copied out of the task here, because the same task goes on changing after
    // the callback returns.
    g_rec.samples.push_back(
        {task->status.load(), task->cur_progress.load(), task->total_progress.load(), polls});
}

void on_listen(int process, int total, int zero) {
    std::lock_guard<std::mutex> l(g_rec.mu);
    g_rec.listens.push_back({process, total, zero});
}

// Clients that logged in as the devices' user (the client's contexts, not mosquitto_pub), by id.
std::set<std::string> client_ids(const mqtt_tb::Broker &b) {
    // A set, so a client that connects again under the same id counts once. The log keeps growing
    // during a test, so callers compare against a size taken earlier.
    std::set<std::string> ids;
    std::istringstream in(b.log());
    for (std::string l; std::getline(in, l);) {
        const size_t at = l.find("New client connected");
        // The search for " as " starts at the connect text, so the same word earlier in the line
        // is not taken for the id's marker. If the connect text is missing, the search starts at
        // 0, but the next check drops the line anyway.
        const size_t as = l.find(" as ", at == std::string::npos ? 0 : at);
        if (at == std::string::npos || as == std::string::npos || l.find("u'devices'") == std::string::npos)
            continue;
        // Skips the four characters of " as " and cuts at the next space: "New client connected
        // ... as abc (... u'devices')" gives "abc".
        std::string id = l.substr(as + 4);
        id = id.substr(0, id.find(' '));
        ids.insert(id);
    }
    return ids;
}

// Equal neighbours pass, since waiting passes may repeat a figure. An empty list or a single
// sample also passes, so callers check separately that there are samples.
bool non_decreasing(const std::vector<Sample> &s) {
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i].cur < s[i - 1].cur) return false;
    return true;
}

// Each test gets a broker and a running service from SetUp and adds its devices with device(). The
// time scale, broker address and recorder are process-wide, so SetUp sets or empties them and
// TearDown puts the scale and address back.
class Firmware : public testing::Test {
  protected:
    void SetUp() override {
        const std::string why = qvtest::enter_private_netns();
        // The skip returns from SetUp and the test body does not run, but TearDown still does. It
        // therefore has to cope with a null ctx_ and no devices.
        if (!why.empty()) GTEST_SKIP() << "needs a network namespace of its own (root): " << why;
        qv::set_log_enabled(getenv("QV_TEST_LOG") != nullptr);
        // The scale is set before the service starts, and device() hands the same factor to the
        // firmware script. If the two differed, the client's wait and the device's delay would no
        // longer match.
        qv_set_time_scale(kScale);
        broker_ = std::make_unique<mqtt_tb::Broker>();
        ASSERT_TRUE(broker_->ready());
        // Set before the start, so that the service connects to this test's broker.
        ppc_set_broker_address(mqtt_tb::plain_uri(broker_->plain()).c_str());
        {
            std::lock_guard<std::mutex> l(g_rec.mu);
            g_rec.samples.clear();
            g_rec.listens.clear();
        }
        int32_t err = 0;
        ctx_ = ppc_start_Service(cache_.path.c_str(), nullptr, nullptr, nullptr, "127.0.0.1", &err);
        ASSERT_NE(ctx_, nullptr) << err;
        services_ids_ = client_ids(*broker_).size();
    }
    void TearDown() override {
        // ctx_ is null after a skip, after a failed start, and in the test that stops the service
        // itself.
        if (ctx_ != nullptr) {
            EXPECT_EQ(ppc_stop_Service(ctx_), 0);
        }
        ctx_ = nullptr;
        // The devices go down after the service, so the service does not lose them while it is
        // still running.
        for (auto &d : devs_) {
            d.dev->stop();
            // Requests the emulator objected to are only collected while a test runs. Here they
            // become failures, so a test can fail in TearDown although its own checks passed.
            for (const auto &v : d.dev->violations()) {
                ADD_FAILURE() << d.addr << ": " << v.what << "\n" << v.request;
            }
            d.fw->stop();
        }
        g_rec.fw = nullptr;
        ppc_set_broker_address(nullptr);
        qv_frame_reset();
        qv_set_time_scale(1.0);
        qv::set_log_enabled(true);
    }

    // fw is shared between this record, the device's handlers and g_rec. The test can therefore
    // read its counts or change its script while the device is serving.
    struct Dev {
        std::string addr;
        std::unique_ptr<qvemu::Device> dev;
        std::shared_ptr<qvemu::FirmwareState> fw;
        std::shared_ptr<qvemu::AdminState> admin;
    };
    // Builds and starts a device. The index picks its address and its topic, so a test that needs
    // several devices passes a different index for each. The returned reference stays usable after
    // later calls.
    Dev &device(const std::function<void(qvemu::FirmwareScript &)> &script = nullptr, unsigned index = 0) {
        Dev d;
        d.addr = cross_test::device_addr(index);
        d.dev = std::make_unique<qvemu::Device>(root_.path, d.addr);
        d.admin = qvemu::install_admin_handlers(*d.dev);
        qvemu::FirmwareScript s;
        s.broker_port = broker_->plain();
        s.time_scale = kScale;
        // Index 3, for example, gives "ota/3/QVDEV0001". Separate topics keep one device's
        // messages away from another device's listener.
        s.topics = {"ota/" + std::to_string(index) + "/QVDEV0001"};
        // Runs after the defaults are filled in, so a test can replace any of them, such as the
        // topics. It must run before the state below is built from `s`.
        if (script) script(s);
        d.fw = std::make_shared<qvemu::FirmwareState>(s);
        qvemu::install_firmware_script(*d.dev, d.fw);
        EXPECT_TRUE(d.dev->start()) << d.dev->last_error();
        devs_.push_back(std::move(d));
        // Only the first device is linked by default. A test that checks poll counts on later
        // devices sets g_rec.fw itself.
        if (index == 0) g_rec.fw = devs_.back().fw;
        return devs_.back();
    }

    std::unique_ptr<mqtt_tb::Broker> broker_;
    cache_test::TempDir root_, cache_;
    ppc_router_task *ctx_ = nullptr;
    size_t services_ids_ = 0;
    std::deque<Dev> devs_;  // references stay valid as devices are added
};

// ---- the update over HTTP ----

struct HttpCase {
    const char *name;
    std::function<void(qvemu::FirmwareScript &)> script;
    // The return value expected from qvota_update. The out status is compared only when this is 0.
    int result;
    int32_t status;  // the out status on 0
    int passes;      // waiting passes (callbacks after the reply's chunks); -1: not checked
    // How many new client ids the broker log must show, one per reserved task that is listened to.
    size_t listeners;
};

TEST_F(Firmware, UpdateOverHttpEndsOnTheDevicesVerdict) {
    // The last number of a case is its listeners, the one before it its waiting passes. With a
    // delay of 7 and 2 s passes there are 4 passes, with a delay of 4 there are 2. Cases with a
    // verdict use -1, because the moment it arrives decides the number of passes.
    const std::vector<HttpCase> cases = {
        {"no update needed", [](auto &s) { s.status = 0; }, 0, 0, 0, 0},
        {"no reserved text", [](auto &s) { s.topics.clear(); }, 0, 1, 0, 0},
        // A verdict sent ends the wait when it arrives: the window (1,500 s scaled: 30 s) only has to outlast
        // a broker connection made on a busy machine.
        {"success", [](auto &s) { (s.verdict = 1, s.delay = 1500); }, 0, 1, -1, 1},
        {"failure", [](auto &s) { (s.verdict = 0, s.delay = 1500); }, QV_ERR_FW_FAILED, 0, -1, 1},
        {"no verdict: ceil(7/2) passes", [](auto &s) { s.delay = 7; }, QV_ERR_FW_TIMEOUT, 0, 4, 1},
        {"a verdict of 2 is no verdict", [](auto &s) { (s.delay = 4, s.verdict = 2); }, QV_ERR_FW_TIMEOUT, 0,
         2, 1},
        {"two reserved tasks, the verdict on the first",
         [](auto &s) {
             (s.topics = {"ota/a/QVDEV0001", "ota/b/QVDEV0001"}, s.verdict = 1, s.delay = 1500);
         },
         0, 1, -1, 2},
        {"task count 0: nothing to listen to",
         [](auto &s) { (s.task_count = 0, s.delay = 4, s.verdict = 1); }, QV_ERR_FW_TIMEOUT, 0, 2, 0},
        {"an update already running is not sent again", [](auto &s) { s.http_error = 10285; }, 10285, 0, 0,
         0},
        {"a whole reply carries no reserved text", [](auto &s) { (s.whole_reply = true, s.verdict = 1); }, 0,
         1, 0, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const HttpCase &c = cases[i];
        SCOPED_TRACE(c.name);
        Dev &d = device(c.script, static_cast<unsigned>(i));
        // device() links only index 0, so the later cases need this to have their own device's
        // polls counted.
        g_rec.fw = d.fw;
        {
            std::lock_guard<std::mutex> l(g_rec.mu);
            g_rec.samples.clear();
        }
        // The log still holds the clients of earlier cases, so the check below is for the growth
        // from here.
        const size_t ids_before = client_ids(*broker_).size();
        int32_t status = -7;
        const int ret =
            qvota_update(100 + static_cast<uint32_t>(i), on_progress, d.addr.c_str(), &status, ctx_, kToken);
        EXPECT_EQ(ret, c.result);
        if (ret == 0) {
            EXPECT_EQ(status, c.status);
        }
        const auto samples = g_rec.get();
        const auto script = d.fw->script();
        // Callbacks made while the reply is read: none for an error or a whole reply, one when no
        // update is needed, otherwise one for the first chunk plus one per progress entry.
        const size_t chunks = script.http_error != 0 || script.whole_reply ? 0
                              : script.status == 0                         ? 1
                                                                           : 1 + script.progress.size();
        // A success reported through a listener adds one closing callback. A success without a
        // listener ends on the reply itself and adds none.
        const size_t finished = c.result == 0 && c.listeners > 0 ? 1 : 0;
        if (c.passes >= 0) {
            // For the delay of 7 this is 1 + the progress entries + 4 passes + 0, as a timeout has
            // no closing callback.
            EXPECT_EQ(samples.size(), chunks + c.passes + finished);
        }
        if (finished) {
            ASSERT_FALSE(samples.empty());
            EXPECT_EQ(samples.back().status, 2);
            EXPECT_EQ(samples.back().cur, 100);
        }
        EXPECT_TRUE(non_decreasing(samples));
        EXPECT_EQ(d.fw->counts().http_163, 1);
        EXPECT_EQ(d.fw->counts().framed_163, 0);  // no failure here is a transport failure
        // One messaging connection per reserved task, each with an id of its own.
        EXPECT_TRUE(
            mqtt_tb::wait_for([&] { return client_ids(*broker_).size() == ids_before + c.listeners; }, 5000));
        // Nothing is running any more. Cancelling everything must still return 0, and no task may
        // be left in the context.
        EXPECT_EQ(ppc_cancel_task(ctx_, 0, PPC_TASK_ALL, 0), 0);
        EXPECT_EQ(ctx_->task_count, 0);
        // Ends this device's script before the next case. The device stays in devs_, so TearDown
        // calls stop() on the same state again.
        d.fw->stop();
    }
}

TEST_F(Firmware, SocketPathAfterAnHttpTransportFailurePollsTheVersionFrom91) {
    struct Case {
        std::vector<int> sent;      // the device's progress frames
        std::vector<int64_t> read;  // the ones read: up to the first at 65 or more
    };
    // In the first case reading ends at 65, so the 80 the device also sends is never reported. In
    // the second case 70 is the first figure at or over the limit, and 90 is dropped.
    const std::vector<Case> cases = {{{20, 40, 65, 80}, {20, 40, 65}}, {{20, 70, 90}, {20, 70}}};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &k = cases[i];
        SCOPED_TRACE(k.read.back());
        Dev &d = device(
            [&](auto &s) {
                s.http_fails = true;  // 163 and 165 over HTTP: the framed socket serves both
                s.progress = k.sent;
                s.delay = 100;
                s.installed_after_polls = 2;  // the third poll finds the target running
            },
            static_cast<unsigned>(i));
        g_rec.fw = d.fw;
        {
            std::lock_guard<std::mutex> l(g_rec.mu);
            g_rec.samples.clear();
        }
        int32_t status = -7;
        ASSERT_EQ(qvota_update(7, on_progress, d.addr.c_str(), &status, ctx_, kToken), 0);
        EXPECT_EQ(status, 1);
        const auto c = d.fw->counts();
        // One attempt over HTTP, then one over the framed socket: the fallback happens once and
        // the HTTP request is not repeated.
        EXPECT_EQ(c.http_163, 1);
        EXPECT_EQ(c.framed_163, 1);
        // Two polls still find the old state and the third finds the target, which ends the wait
        // with success although the script sets no verdict.
        EXPECT_EQ(c.status_165, 3);
        const auto samples = g_rec.get();
        // Fatal, because the checks below index up to and including samples[k.read.size()].
        ASSERT_GT(samples.size(), k.read.size());
        // The framed progress, with status 1, then the first pass shows the figure read last.
        for (size_t j = 0; j < k.read.size(); ++j) {
            EXPECT_EQ(samples[j].status, 1);
            EXPECT_EQ(samples[j].cur, k.read[j]);
        }
        EXPECT_EQ(samples[k.read.size()].cur, k.read.back());
        for (const auto &s : samples) {
            if (s.cur < 91) {
                EXPECT_EQ(s.polls, 0) << s.cur;  // no poll below 91
            }
        }
        // The poll is counted before the callback of the same pass, so some sample must show 91
        // together with exactly one poll. Polling after the callback would show 91 with none.
        EXPECT_TRUE(std::any_of(samples.begin(), samples.end(),
                                [](const Sample &s) { return s.cur == 91 && s.polls == 1; }));
        EXPECT_TRUE(non_decreasing(samples));
        // Status changes from 1 to 2 and the figure jumps to 100 only when the update has
        // finished.
        EXPECT_EQ(samples.back().status, 2);
        EXPECT_EQ(samples.back().cur, 100);
        EXPECT_EQ(ctx_->task_count, 0);
        d.fw->stop();
    }
}

TEST_F(Firmware, AnUnreadableFrameEndsTheSocketReadingAndTheVerdictStillCounts) {
    // A framed reply that breaks off midway does not fail the update. The device has already
    // begun, so the client goes on to wait and the verdict decides the result.
    Dev &d = device([](auto &s) {
        s.http_fails = true;
        s.progress = {20, 40};  // never 65: the reading ends on the frame that cannot be read
        s.framed_bad_frame = true;
        s.verdict = 1;
    });
    int32_t status = -7;
    EXPECT_EQ(qvota_update(9, on_progress, d.addr.c_str(), &status, ctx_, kToken), 0);
    EXPECT_EQ(status, 1);
    // The command went out once over the socket: the unreadable frame does not cause it to be sent
    // again.
    EXPECT_EQ(d.fw->counts().framed_163, 1);
    const auto samples = g_rec.get();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.back().status, 2);
}

TEST_F(Firmware, AReplyCutAfterTheDeviceAcceptedIsNotSentAgain) {
    // Unlike a plain HTTP failure, which moves on to the framed socket, a cut after the status
    // means that the device took the command. Sending it again could start a second update, so the
    // call fails instead.
    Dev &d = device([](auto &s) { (s.http_cut_after_status = true, s.verdict = 1); });
    int32_t status = -7;
    const int ret = qvota_update(8, on_progress, d.addr.c_str(), &status, ctx_, kToken);
    EXPECT_NE(ret, 0);
    // The out status keeps its start value when the call fails.
    EXPECT_EQ(status, -7);
    EXPECT_EQ(d.fw->counts().http_163, 1);
    EXPECT_EQ(d.fw->counts().framed_163, 0);
    EXPECT_EQ(ctx_->task_count, 0);
}

TEST_F(Firmware, ACancelEndsTheWaitOfAnUnboundedDelay) {
    Dev &d = device([](auto &s) { s.delay = 100000000; });  // clamped to an hour: a cancel must end it
    // Starts at 1, which is neither success nor the expected error, and is atomic because the
    // worker thread writes it.
    std::atomic<int> ret{1};
    std::thread t([&] {
        int32_t status = 0;
        ret = qvota_update(41, on_progress, d.addr.c_str(), &status, ctx_, kToken);
    });
    // Cancelling only after several callbacks makes sure that the cancel meets a call already
    // under way, not one that has yet to register its task.
    EXPECT_TRUE(mqtt_tb::wait_for([] { return g_rec.get().size() >= 6; }, 20000));  // waiting passes run
    // The 41 is the id given to qvota_update above. Type and id together pick the task to cancel.
    EXPECT_EQ(ppc_cancel_task(ctx_, 1, PPC_TASK_FW_UPDATE, 41), 0);
    // The join comes before the checks, so the result and the task count are read after the update
    // has returned.
    t.join();
    EXPECT_EQ(ret.load(), QV_ERR_CANCELLED);
    EXPECT_EQ(ctx_->task_count, 0);
}

TEST_F(Firmware, AStopEndsAWaitingUpdateAndAFollowUp) {
    // The long delay keeps the update waiting, and the follow-up gets progress but no verdict, so
    // neither should end by itself before the stop.
    Dev &d = device([](auto &s) { (s.delay = 3600, s.follow_messages = {qvemu::progress_services(2, 40)}); });
    std::atomic<int> update_ret{1}, follow_ret{1};
    std::thread update([&] {
        int32_t status = 0;
        update_ret = qvota_update(42, on_progress, d.addr.c_str(), &status, ctx_, kToken);
    });
    std::thread follow([&] { follow_ret = ota_listen(on_listen, d.addr.c_str(), ctx_); });
    EXPECT_TRUE(mqtt_tb::wait_for(
        [] {
            // One lock covers both lists. Calling g_rec.get() in here would lock the same
            // non-recursive mutex twice and hang.
            std::lock_guard<std::mutex> l(g_rec.mu);
            return g_rec.samples.size() >= 6 && g_rec.listens.size() >= 2;
        },
        20000));
    EXPECT_EQ(ppc_stop_Service(ctx_), 0);
    // Keeps TearDown from stopping the service a second time. Both workers handed ctx_ to their
    // calls before their callbacks were seen above, so they no longer read this member.
    ctx_ = nullptr;
    update.join();
    follow.join();
    EXPECT_EQ(update_ret.load(), QV_ERR_CANCELLED);
    EXPECT_EQ(follow_ret.load(), QV_ERR_CANCELLED);
}

TEST_F(Firmware, TwoDevicesUpdatingAtOnceEachGetTheirOwnVerdict) {
    // Two broker connections opened at once take the messaging library up to ~2 s (not scaled), so the
    // devices give the verdict a window (1,500 s scaled: 30 s) that outlasts them.
    Dev &a = device([](auto &s) { (s.verdict = 0, s.chunk_interval_ms = 500, s.delay = 1500); }, 0);
    Dev &b = device([](auto &s) { (s.verdict = 1, s.chunk_interval_ms = 500, s.delay = 1500); }, 1);
    // Plain ints are enough: each is written by one thread and read only after that thread is
    // joined.
    int ra = -7, rb = -7;
    std::thread ta([&] {
        int32_t st = 0;
        // No callback is passed, so this also covers an update that nobody watches.
        ra = qvota_update(1, nullptr, a.addr.c_str(), &st, ctx_, kToken);
    });
    std::thread tb([&] {
        int32_t st = 0;
        rb = qvota_update(2, nullptr, b.addr.c_str(), &st, ctx_, kToken);
    });
    ta.join();
    tb.join();
    EXPECT_EQ(ra, QV_ERR_FW_FAILED);
    EXPECT_EQ(rb, 0);
}

// ---- the follow-up ----

struct FollowCase {
    // As in HttpCase, `result` is the expected return value and `listeners` the growth in broker
    // client ids.
    const char *name;
    std::function<void(qvemu::FirmwareScript &)> script;
    int result;
    bool released_after_40;  // the verdict is held until the callback showed 40
    size_t listeners;
};

TEST_F(Firmware, FollowUpOfARunningUpdate) {
    using qvemu::progress_services;
    // The last case puts '/' and '+' into the device id. In MQTT these are the level separator and
    // a wildcard, so such an id would change what the subscription matches. It is refused as a bad
    // argument before a listener is opened.
    const std::vector<FollowCase> cases = {
        {"no update running", [](auto &s) { s.ota_status = 0; }, 0, false, 0},
        {"progress, then success",
         [](auto &s) { (s.follow_messages = {progress_services(2, 40)}, s.follow_verdict = 1); }, 0, true, 1},
        {"progress, then failure",
         [](auto &s) { (s.follow_messages = {progress_services(2, 40)}, s.follow_verdict = 0); },
         QV_ERR_FW_FAILED, true, 1},
        {"progress only: no verdict", [](auto &s) { s.follow_messages = {progress_services(2, 40)}; },
         QV_ERR_FW_TIMEOUT, false, 1},
        {"a device id that is no topic segment", [](auto &s) { s.device_id = "QV/+"; }, QV_ERR_ARG, false, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const FollowCase &c = cases[i];
        SCOPED_TRACE(c.name);
        Dev &d = device(
            [&](qvemu::FirmwareScript &s) {
                // The starting figure is set before the case's script, which may change it.
                // follow_release is set after the script, so the hold always follows the table.
                s.ota_process = 10;
                c.script(s);
                s.follow_release = !c.released_after_40;
            },
            static_cast<unsigned>(i));
        {
            std::lock_guard<std::mutex> l(g_rec.mu);
            g_rec.listens.clear();
        }
        const size_t ids_before = client_ids(*broker_).size();
        std::atomic<int> ret{1};
        std::thread t([&] { ret = ota_listen(on_listen, d.addr.c_str(), ctx_); });
        // If the verdict were free from the start, it could arrive before 40 was reported and the
        // case would not show that progress gets through. The test waits for 40 and then releases
        // the verdict.
        if (c.released_after_40) {
            EXPECT_TRUE(mqtt_tb::wait_for([] { return g_rec.saw_cur(40); }, 20000));
            d.fw->update([](auto &s) { s.follow_release = true; });
        }
        t.join();
        EXPECT_EQ(ret.load(), c.result);
        std::vector<std::vector<int>> seen;
        {
            std::lock_guard<std::mutex> l(g_rec.mu);
            seen = g_rec.listens;
        }
        // A success seen by a listener closes with 100 of 100. With no update running the result
        // is also 0, but there is no callback to look at.
        if (c.result == 0 && c.listeners > 0) {
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(seen.back(), (std::vector<int>{100, 100, 0}));
        }
        // Covers both the idle device and the refused device id: the callback is not called even
        // once.
        if (c.listeners == 0) {
            EXPECT_TRUE(seen.empty());
        }
        if (c.result == QV_ERR_FW_TIMEOUT) {
            // Without a verdict the callback goes on being called during the wait, so a timeout
            // with only a few calls would mean that the wait ended early.
            EXPECT_GE(seen.size(), 50u);
        }
        // Starts at the second entry, so an empty list passes. Only the first int, the progress,
        // has to keep from falling.
        for (size_t k = 1; k < seen.size(); ++k) {
            EXPECT_GE(seen[k][0], seen[k - 1][0]);
        }
        EXPECT_TRUE(
            mqtt_tb::wait_for([&] { return client_ids(*broker_).size() == ids_before + c.listeners; }, 5000));
        EXPECT_EQ(ctx_->task_count, 0);
        d.fw->stop();
    }
}

// ---- the device-status step and the log ----

TEST_F(Firmware, DeviceExecActsOnTheDeviceStatus) {
    struct Case {
        int32_t dev_status;
        int http_163, status_165;
        std::vector<int> ops;  // device operations (173) received
    };
    // Status 0 sends nothing. 1000 starts an update with one 163. 1001 sends no 163 but asks for
    // the state twice with 165. 3 goes out as device operation 3.
    const std::vector<Case> cases = {{0, 0, 0, {}}, {1000, 1, 0, {}}, {1001, 0, 2, {}}, {3, 0, 0, {3}}};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.dev_status);
        Dev &d = device(
            [](auto &s) {
                // One script serves the whole table: `verdict` ends an update started here,
                // `follow_verdict` one that is only followed. The other cases need neither.
                s.verdict = 1;
                s.follow_verdict = 1;
            },
            static_cast<unsigned>(i));
        {
            std::lock_guard<std::mutex> l(g_rec.mu);
            g_rec.samples.clear();
        }
        EXPECT_EQ(ppc_router_DeviceExec(9, c.dev_status, d.addr.c_str(), kToken, on_progress, ctx_), 0);
        EXPECT_EQ(d.fw->counts().http_163, c.http_163);
        EXPECT_EQ(d.fw->counts().status_165, c.status_165);
        {
            // The device's handlers run on other threads and share this record, so it is read
            // under its lock.
            std::lock_guard<std::mutex> l(d.admin->mu);
            EXPECT_EQ(d.admin->exec_ops, c.ops);
        }
        const auto samples = g_rec.get();
        if (c.dev_status == 0) {
            EXPECT_TRUE(samples.empty());
        }
        if (c.dev_status != 0) {
            ASSERT_FALSE(samples.empty());
            EXPECT_EQ(samples.back().cur, 100);
        }
        if (c.dev_status == 3) {
            std::vector<int64_t> curs;
            for (const auto &s : samples) curs.push_back(s.cur);
            // 100 appears twice: the progress reaches it first, and a closing callback then
            // repeats it with status 2.
            EXPECT_EQ(curs, (std::vector<int64_t>{10, 50, 100, 100}));
            EXPECT_EQ(samples.back().status, 2);
        }
        EXPECT_EQ(ctx_->task_count, 0);
        d.fw->stop();
    }
}

TEST_F(Firmware, LogDownloadWritesTheDevicesLog) {
    Dev &d = device();
    // The download call takes no address, so the device it talks to is the current one set here.
    qv_frame_set_current_device(d.addr.c_str());
    const std::string log = "boot ok\n" + cross_test::bytes_of(100000, 3);
    {
        std::lock_guard<std::mutex> l(d.admin->mu);
        // Stored under type 2, the number passed to the download below. Type 9 has no entry, which
        // gives the error case.
        d.admin->logs[2] = log;
    }
    const std::string path = cache_ / "device.log";
    ASSERT_EQ(ppc_log_file_download(5, path.c_str(), 2, kToken, on_progress, ctx_), 0);
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), log);
    const auto samples = g_rec.get();
    ASSERT_FALSE(samples.empty());
    // For a log, the figure counts bytes and ends at the file's size, not at 100 as in an update.
    EXPECT_EQ(samples.back().cur, static_cast<int64_t>(log.size()));
    // A log type the device has not: its error, and no file left behind.
    const std::string none = cache_ / "none.log";
    EXPECT_EQ(ppc_log_file_download(6, none.c_str(), 9, kToken, on_progress, ctx_), 10202);
    EXPECT_FALSE(fs::exists(none));
    EXPECT_EQ(ctx_->task_count, 0);
}

TEST_F(Firmware, EveryEntryNeedsTheRunningService) {
    Dev &d = device([](auto &s) { s.verdict = 1; });
    int32_t status = 0;
    const std::string path = cache_ / "x.log";
    // Two contexts without a running service: a null one and a new one that was never started.
    // Both must be refused in the same way.
    for (ppc_router_task *ctx : {static_cast<ppc_router_task *>(nullptr), ppc_router_task_new()}) {
        EXPECT_EQ(qvota_update(1, on_progress, d.addr.c_str(), &status, ctx, kToken), -1);
        EXPECT_EQ(_qvota_update(1, on_progress, d.addr.c_str(), &status, ctx, kToken), -1);
        EXPECT_EQ(ota_listen(on_listen, d.addr.c_str(), ctx), -1);
        EXPECT_EQ(ppc_router_DeviceExec(1, 3, d.addr.c_str(), kToken, on_progress, ctx), -1);
        EXPECT_EQ(ppc_log_file_download(1, path.c_str(), 0, kToken, on_progress, ctx), -1);
        // Also reached with the null context on the first round.
        ppc_router_task_free(ctx);
    }
    // The sum covers both transports, so the -1 results come from a check made before anything is
    // sent to the device.
    EXPECT_EQ(d.dev->counters().requests_http + d.dev->counters().requests_framed, 0u);
}

}  // namespace
