// A pooled exchange and a cancel: once its task (or the calling thread's call) is cancelled, the exchange
// sends nothing, also when the cancel came while the pool was opening its connection for it.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/client_file_task.h"
#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "link/connect_pool.h"
#include "link/qv_owned.h"
#include "link/qvhttp.h"
#include "link/qvhttp_exchange.h"
#include "link/sock_io.h"
#include "link/socket_pair_test.h"

namespace {

using linktest::PairPool;

int unread_on(int fd) {
    int n = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

qvhttp_request *post_with(client_file_task *task) {
    qvhttp_request *r = qvhttp_request_new();
    EXPECT_EQ(qvhttp_set_uri(r, "http://127.0.0.1:13111"), 0);
    EXPECT_EQ(qvhttp_set_type(r, QVHTTP_POST), 0);
    char *body = static_cast<char *>(std::malloc(4));
    std::memcpy(body, "json", 4);
    EXPECT_EQ(qvhttp_set_body(r, body, 4), 0);
    qvhttp_set_header(r, "Content-Length", "4");
    EXPECT_EQ(qvhttp_prepare(r), 0);
    if (task) qvhttp_set_file_task(r, task);
    return r;
}

TEST(PooledExchange, ACancelledTaskOrThreadSendsNothingAlsoWhenTheCancelCameDuringTheOpen) {
    qv::set_log_enabled(false);
    ASSERT_EQ(init_connect_pool(), 0);
    qv_connect_pool_set_ops(&linktest::pair_ops);
    enum class Flag { Task, Thread };
    const struct {
        const char *what;
        Flag flag;
        bool during_open;  // else set before the exchange
        int opens;         // connections the pool opened for it
    } cases[] = {
        {"task cancelled before", Flag::Task, false, 0},
        {"task cancelled during the open", Flag::Task, true, 1},
        {"thread's call cancelled before", Flag::Thread, false, 0},
        {"thread's call cancelled during the open", Flag::Thread, true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PairPool::opens = 0;
        client_file_task *task = client_file_task_new();
        std::atomic<int32_t> thread_flag{0};
        std::atomic<int32_t> &flag = c.flag == Flag::Task ? task->cancel_status : thread_flag;
        // A cancel that lands while the device is slow to answer the open, or one before the exchange.
        if (c.during_open)
            PairPool::during_open = [&flag] { flag.store(-1); };
        else
            flag.store(-1);
        int rc = 0;
        {
            const qvsock::ThreadCancelScope scope(c.flag == Flag::Thread ? &thread_flag : nullptr);
            qv::request_ptr r(post_with(c.flag == Flag::Task ? task : nullptr));
            rc = qvhttp_process(r.get());
        }
        PairPool::during_open = nullptr;
        EXPECT_EQ(rc, QV_ERR_CANCELLED);
        EXPECT_EQ(PairPool::opens, c.opens);
        if (c.opens > 0) {
            EXPECT_EQ(unread_on(PairPool::device_end), 0) << "the request went out";
            // The connection was not used: it went back to the pool.
            int32_t total = -1, idle = -1;
            ASSERT_EQ(qv_connect_pool_counts(&total, &idle), 0);
            EXPECT_EQ(idle, total);
        }
        client_file_task_free(task);
        qv_close_all_connection();  // the next case opens its own
    }
    destory_connect_pool();
    qv_connect_pool_set_ops(nullptr);
    PairPool::close_device_end();
    qv::set_log_enabled(true);
}

}  // namespace
