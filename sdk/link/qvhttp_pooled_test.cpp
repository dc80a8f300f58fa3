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

namespace {

// The pool's connections are socket pairs; the device's end is kept for the test. The open runs `during`
// first: a cancel that lands while the device is slow to answer the open.
int g_device_end = -1;
int g_opens = 0;
std::atomic<int32_t> *g_flag_during_open = nullptr;

int pair_open(const char *, int, int, int *fd) {
    ++g_opens;
    if (g_flag_during_open) g_flag_during_open->store(-1);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return QV_ERR_NET;
    *fd = sv[0];
    if (g_device_end >= 0) ::close(g_device_end);
    g_device_end = sv[1];
    return 0;
}
int pair_close(int *fd, int) {
    ::close(*fd);
    *fd = -1;
    return 0;
}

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
    const qv_pool_conn_ops ops{pair_open, pair_close};
    qv_connect_pool_set_ops(&ops);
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
        g_opens = 0;
        client_file_task *task = client_file_task_new();
        std::atomic<int32_t> thread_flag{0};
        std::atomic<int32_t> &flag = c.flag == Flag::Task ? task->cancel_status : thread_flag;
        if (c.during_open)
            g_flag_during_open = &flag;
        else
            flag.store(-1);
        int rc = 0;
        {
            const qvsock::ThreadCancelScope scope(c.flag == Flag::Thread ? &thread_flag : nullptr);
            qv::request_ptr r(post_with(c.flag == Flag::Task ? task : nullptr));
            rc = qvhttp_process(r.get());
        }
        g_flag_during_open = nullptr;
        EXPECT_EQ(rc, QV_ERR_CANCELLED);
        EXPECT_EQ(g_opens, c.opens);
        if (c.opens > 0) {
            EXPECT_EQ(unread_on(g_device_end), 0) << "the request went out";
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
    if (g_device_end >= 0) ::close(g_device_end);
    g_device_end = -1;
    qv::set_log_enabled(true);
}

}  // namespace
