// Service start and stop with discovery, the cache, the pool and messaging, each test in a network namespace
// of its own (discovery's ports are fixed).
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/client_file_task.h"
#include "base/log_lines_test_util.h"
#include "base/qv_log.h"
#include "link/sleeper.h"
#include "messaging/mqtt_testbed_test.h"
#include "netns_util.h"
#include "runtime/ppc_service.h"

namespace {

// Runs the service through whole start and stop cycles, with stops that race running calls, and
// checks what is left behind. Service moves each test into a private network namespace, gives it a
// fresh cache folder and points messaging at an address that refuses; start() then brings the
// service up on 127.0.0.1. Leaks are found by comparing count_dir of /proc/self/task and
// /proc/self/fd before and after. A context belongs to the test until ppc_stop_Service returns 0,
// and after a -1 it must be stopped again.
size_t count_dir(const char *path) {
    size_t n = 0;
    DIR *d = opendir(path);
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

class Service : public ::testing::Test {
  protected:
    // Without the namespace the test is skipped, not failed. TearDown still runs then, so it has
    // to cope with dir_ never having been set.
    void SetUp() override {
        std::string why = qvtest::enter_private_netns();
        if (!why.empty()) GTEST_SKIP() << "needs a network namespace of its own (root): " << why;
        char tmpl[] = "/tmp/qvsvc-XXXXXX";
        dir_ = mkdtemp(tmpl);
        ppc_set_broker_address("127.0.0.1:1");  // refused unless a test starts a broker
    }
    void TearDown() override {
        ppc_set_broker_address(nullptr);
        // One test shrinks the time scale, so it goes back to 1.0 before the next test relies on
        // normal waits.
        qv_set_time_scale(1.0);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    ppc_router_task *start() {
        int32_t err = 0;
        return ppc_start_Service(dir_.c_str(), nullptr, nullptr, nullptr, "127.0.0.1", &err);
    }
    std::string dir_;
};

TEST_F(Service, StartsWithTheBrokerUpAndWithoutIt) {
    ppc_router_task *ctx = start();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->msgs_context, nullptr);
    EXPECT_EQ(ppc_stop_Service(ctx), 0);

    mqtt_tb::Broker broker;
    ASSERT_TRUE(broker.ready());
    // The address changes between a stop and the next start, since each start is expected to
    // decide anew whether msgs_context exists.
    ppc_set_broker_address(("127.0.0.1:" + std::to_string(broker.plain())).c_str());
    ctx = start();
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(ctx->msgs_context, nullptr);
    EXPECT_EQ(ppc_stop_Service(ctx), 0);
}

using qvtest::SdkLines;

// No broker in reach is said as the network's condition it is, not as a failure of the start.
TEST_F(Service, NoBrokerInReachIsNoError) {
    // Declared before start() so that the sink is already in place when the line about the broker
    // is logged.
    SdkLines log;
    ppc_router_task *ctx = start();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->msgs_context, nullptr);
    EXPECT_EQ(ppc_stop_Service(ctx), 0);
    const std::string all = log.all();
    EXPECT_NE(all.find("][MESSAGE] no messaging broker answers at 127.0.0.1:1: the service runs without "
                       "messaging\n"),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("[ERROR]"), std::string::npos) << all;
}

TEST_F(Service, ACacheFolderThatCannotOpenLeavesCachingOff) {
    int32_t err = 0;
    ppc_router_task *ctx =
        ppc_start_Service("/proc/self/no-such-folder", nullptr, nullptr, nullptr, "127.0.0.1", &err);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ppc_stop_Service(ctx), 0);
}

TEST_F(Service, HundredCyclesLeaveThreadsAndDescriptorsAtBaseline) {
    ppc_stop_Service(start());  // first-use allocations (loggers, libraries) out of the count
    // count_dir holds a descriptor of its own while it lists /proc/self/fd. It is in both counts,
    // so it cancels out.
    size_t tasks = count_dir("/proc/self/task"), fds = count_dir("/proc/self/fd");
    for (int i = 0; i < 100; ++i) {
        ppc_router_task *ctx = start();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(ppc_stop_Service(ctx), 0);
    }
    EXPECT_EQ(count_dir("/proc/self/task"), tasks);
    EXPECT_EQ(count_dir("/proc/self/fd"), fds);
}

TEST_F(Service, AStartFailingAfterDiscoveryLeavesNoThread) {
    ppc_stop_Service(start());
    size_t tasks = count_dir("/proc/self/task"), fds = count_dir("/proc/self/fd");
    // Arms a single failure: the start below returns null with err -1, and the one after it must
    // work again.
    ppc_fail_next_start_after_discovery_for_test();
    int32_t err = 0;
    EXPECT_EQ(ppc_start_Service(dir_.c_str(), nullptr, nullptr, nullptr, "127.0.0.1", &err), nullptr);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(count_dir("/proc/self/task"), tasks);
    EXPECT_EQ(count_dir("/proc/self/fd"), fds);
    ppc_router_task *ctx = start();  // nothing left holding the ports
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ppc_stop_Service(ctx), 0);
}

// Another program holds discovery's client port: the service starts without LAN discovery answers, takes
// a gateway change and stops as usual.
TEST_F(Service, ATakenDiscoveryPortLeavesTheServiceRunning) {
    // The holder keeps the port until after the stop, so the gateway change also runs without
    // discovery's socket.
    const int holder = qvtest::hold_udp_port(27213);
    ASSERT_GE(holder, 0);
    ppc_router_task *ctx = start();
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(ppc_service_open(ctx));
    EXPECT_EQ(ctx->listen_fd, -1);
    ppc_router_task *ref = ctx;
    EXPECT_EQ(ppc_set_Gateway(&ref, "127.0.0.1"), 0);
    uint32_t n = 0;
    ppc_free_dev_detail_list(ppc_get_dev_detail_list(&n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ppc_stop_Service(ctx), 0);
    ::close(holder);
}

TEST_F(Service, AStopDuringCallsRefusesNewOnesCancelsAndWaitsForThem) {
    ppc_router_task *ctx = start();
    ASSERT_NE(ctx, nullptr);
    std::atomic<int> inside{0}, cancelled{0};
    std::vector<std::thread> calls;
    for (int i = 0; i < 8; ++i) {
        calls.emplace_back([&, i] {
            // The gate lives until the lambda returns, after the task is taken off the list. The
            // stop has to wait for that moment.
            ppc_call_gate in(ctx);
            if (!in.ok()) return;
            client_file_task task{};
            task.id = i;
            task.task_type = PPC_TASK_DOWNLOAD;
            ppc_task_list_add(ctx, &task);
            // Counted after the task is listed: once the main thread sees 8, all eight tasks are
            // there for the stop to cancel.
            ++inside;
            while (task.cancel_status.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the exchange winding down
            ++cancelled;
            ppc_task_list_remove(ctx, &task);  // the context is still alive here
        });
    }
    while (inside.load() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::atomic<bool> late_refused{false};
    std::thread stopper([&] { EXPECT_EQ(ppc_stop_Service(ctx), 0); });
    while (true) {  // once the stop has begun, new calls are refused
        ppc_call_gate late(ctx);
        if (!late.ok()) {
            late_refused = true;
            break;
        }
    }
    stopper.join();
    EXPECT_TRUE(late_refused.load());
    // Checked before the threads are joined, so the 8 shows that the stop itself waited through
    // the 50 ms wind-down.
    EXPECT_EQ(cancelled.load(), 8);
    for (auto &t : calls) t.join();
}

TEST_F(Service, AStopGivesUpAfterItsBoundWhenACallNeverLeaves) {
    qv_set_time_scale(0.01);  // a 100 ms bound
    ppc_router_task *ctx = start();
    ASSERT_NE(ctx, nullptr);
    // Held by pointer so that the test chooses when the call leaves, between the two stops.
    auto *stuck = new ppc_call_gate(ctx);
    ASSERT_TRUE(stuck->ok());
    EXPECT_EQ(ppc_stop_Service(ctx), -1);  // nothing freed under the call
    delete stuck;
    // The same context is stopped again, which works only because the stop that gave up left it
    // whole.
    EXPECT_EQ(ppc_stop_Service(ctx), 0);
}

}  // namespace
