/*
 * Runs the command processors and the public file calls built on them against a scripted exchange,
 * then against real loopback sockets, and last checks the masking of logged replies on fixed
 * texts. While a FakePostScope lives, fake_post() supplies the reply, chunks or result code and
 * records what was sent, so a test sets the script, makes the call and compares both ends. The
 * cache tests install tables of plain functions that count into file-level globals; these are
 * reset before use, and the ops are taken out again with a null install. The socket tests need the
 * crypt and the pool initialised before the pool's ops are set, and undo the pool's part in
 * reverse.
 */
#include "command/task_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "codec/file_list.h"
#include "command/fake_post_test.h"
#include "command/ppc_qv_client.h"
#include "command/ppc_sys_file_client.h"
#include "command/qv_net_connect.h"
#include "link/connect_pool.h"
#include "link/qvcrypt.h"
#include "link/sock_io.h"

namespace {

// Serves both as a device reply and as a cached text. The totalCount of 9 differs from the count
// of 2, so a page showing 9 must have been parsed from this text and not counted from its entries.
const char kPage[] =
    R"({"header":{"cmd":101,"error":0,"token":7,"seq":0},"data":{"count":2,"totalCount":9,"filelist":[)"
    R"({"name":"a","size":1,"path":"/a","isFolder":0,"data":5},{"name":"b","size":2,"path":"/b","isFolder":1,"data":6}]}})";

// Neither the record nor the task is given a time-out here, yet after the call the same 20000 must
// stand in both and in what the exchange was handed.
TEST(NetPrcsTask, DefaultTimeoutGoesToRecordTaskAndExchange) {
    FakePostScope scope;
    fake_post().reply = R"({"header":{"cmd":102,"error":0}})";
    client_file_task task{};
    path_info p{"/x", 3, 0};
    client_info ci;
    qv_frame_init(&ci, 102, 5, QV_ADDR_CURRENT);
    ci.srcPathInfo = &p;
    ci.rClientFileTask = &task;
    EXPECT_EQ(_qv_net_prcs_task(&ci), 0);
    EXPECT_EQ(ci.timeout, 20000);
    EXPECT_EQ(task.timeout, 20000);
    EXPECT_EQ(fake_post().timeout, 20000);
    // The processor frees both buffers itself; the pointers must also be null, so that a caller
    // cleaning up the record cannot free them a second time.
    EXPECT_EQ(ci.retstr, nullptr);
    EXPECT_EQ(ci.recv_buf, nullptr);
}

// A command that is not streamed must bring an envelope; streamed commands may leave none.
TEST(NetPrcsTask, NoReplyTextIsAFailureOnlyForWholeReplyCommands) {
    struct Case {
        int cmd;
        int want;
    } cases[] = {{102, 10003}, {109, 10003}, {159, 0}, {167, 0}};
    for (const auto &c : cases) {
        FakePostScope scope;
        // The exchange reports success but, with no chunks scripted either, leaves no reply text.
        fake_post().whole = false;
        client_file_task task{};
        // One record is filled for all four commands. If a builder refused it for a missing path,
        // the result could also be 10003, as for mkdir without a path, and the first two cases
        // would pass for the wrong reason.
        path_info p{"/x", 0, 0};
        path_info *list[] = {&p, nullptr};
        delete_list_req del{};
        del.pathList = list;
        client_info ci;
        qv_frame_init(&ci, c.cmd, 1, QV_ADDR_CURRENT);
        ci.srcPathInfo = ci.desPathInfo = &p;
        ci.pathList = list;
        ci.req.deleteList = &del;
        ci.rClientFileTask = &task;
        EXPECT_EQ(_qv_net_prcs_task(&ci), c.want) << c.cmd;
    }
}

TEST(NetPrcsTask, HeaderErrorAndExchangeFailureAreReturned) {
    FakePostScope scope;
    path_info p{"/x", 0, 0};
    fake_post().reply = R"({"header":{"cmd":102,"error":10204}})";
    EXPECT_EQ(handle_mkdir_task(&p, 0755, 1), 10204);
    // The reply with header error 10204 is still scripted, so getting 10103 shows that the
    // exchange's own failure takes precedence over the header's.
    fake_post().result = 10103;
    EXPECT_EQ(handle_mkdir_task(&p, 0755, 1), 10103);
}

TEST(NetPrcsTask, UnknownCommandSendsNothing) {
    FakePostScope scope;
    client_info ci;
    qv_frame_init(&ci, 9999, 1, QV_ADDR_CURRENT);
    EXPECT_EQ(_qv_net_prcs_task(&ci), 10001);
    // The result code alone would not tell where the command was stopped; a call count of 0 shows
    // it ended before the exchange.
    EXPECT_EQ(fake_post().calls, 0);
}

// A null `hit` means a miss. `inserted_db` starts at -1 because 0 is a real selector that a test
// expects, so an insert that never ran cannot pass for one into database 0.
struct CacheLog {
    std::string inserted_key, inserted_reply;
    int inserted_db = -1, queries = 0;
    const char *hit = nullptr;
};
// The cache ops carry no context argument, so their records have to live in a global. Each stage
// of the test resets it first.
CacheLog g_cache;

// A hit is handed out as a heap copy because the processor frees the reply it gets; passing the
// literal itself would end in a free of static memory.
int cache_query(const char *, char **reply, int64_t, int) {
    ++g_cache.queries;
    if (g_cache.hit == nullptr) return -1;
    *reply = strdup(g_cache.hit);
    return 0;
}

// Key and reply are copied into strings, since the processor frees both before it returns and the
// test looks at them afterwards.
int cache_insert(const char *key, const char *reply, int64_t, int db) {
    g_cache.inserted_key = key;
    g_cache.inserted_reply = reply;
    g_cache.inserted_db = db;
    return 0;
}

TEST(NetPrcsTask, CacheHitIsParsedWithoutExchangeAndMissIsStored) {
    FakePostScope scope;
    // The three null members also check that the processor gets by with just a query and an
    // insert.
    const qv_command_cache_ops ops{cache_query, cache_insert, nullptr, nullptr, nullptr};
    qv_command_cache_set_ops(&ops);
    path_info p{"/photos", 2, 0};

    g_cache = {};
    fake_post().reply = kPage;
    file_list_page *page = nullptr;
    // Miss: the query gives -1, one exchange runs, and its reply is stored unchanged under a key
    // that names the command.
    ASSERT_EQ(QV_FileGetList(&p, 0, 500, 1, &page, 7), 0);
    EXPECT_EQ(fake_post().calls, 1);
    EXPECT_EQ(g_cache.inserted_reply, kPage);
    EXPECT_EQ(g_cache.inserted_db, 0);
    EXPECT_NE(g_cache.inserted_key.find("cmd: 101"), std::string::npos);
    // The entries are released before the page, because the list is reached through it.
    ppc_destory_file_list(page->list);
    free(page);

    g_cache = {};
    // Hit: the call count stays at the 1 left by the first stage, and the empty key shows that
    // insert was not called.
    g_cache.hit = kPage;
    page = nullptr;
    ASSERT_EQ(QV_FileGetList(&p, 0, 500, 1, &page, 7), 0);
    EXPECT_EQ(fake_post().calls, 1);            // no new exchange
    EXPECT_TRUE(g_cache.inserted_key.empty());  // not written back
    EXPECT_EQ(page->totalCount, 9);
    ppc_destory_file_list(page->list);
    free(page);

    qv_command_cache_set_ops(nullptr);
}

// Every member of the installed cache ops is reached, and a null install takes them all out at once.
struct OpsCalls {
    // The forget op has two meanings, told apart by its key: `forget_key` counts cached texts that
    // did not parse, `forget_sent` counts commands sent to the device.
    int apply = 0, query = 0, keep = 0, insert = 0, forget_key = 0, forget_sent = 0;
    const char *hit = nullptr;
    // Compares all counters in one go. `hit` is compared as a pointer, not as text, which is why
    // the expected value copies it from g_ops.
    bool operator==(const OpsCalls &) const = default;
};
OpsCalls g_ops;

TEST(NetPrcsTask, CacheOpsAreInstalledAsOneAndNullRemovesThemAll) {
    FakePostScope scope;
    // The lambdas capture nothing, so they convert to the plain function pointers the table holds.
    static constexpr qv_command_cache_ops kOps{
        [](const char *, char **reply, int64_t, int) {
            // This query reports a hit whatever the key, so `hit` must be set before a listing
            // runs: strdup of null is undefined.
            ++g_ops.query;
            *reply = strdup(g_ops.hit);
            return 0;
        },
        [](const char *, const char *, int64_t, int) {
            ++g_ops.insert;
            return 0;
        },
        [](const char *, client_info *, int64_t, int) {
            // Finding no decoded copy sends the processor on to the query, so apply and query are
            // counted equally often.
            ++g_ops.apply;
            return -1;
        },
        [](const char *, const client_info *, int64_t, int) { ++g_ops.keep; },
        [](const char *key, int64_t, int32_t) { ++(key != nullptr ? g_ops.forget_key : g_ops.forget_sent); },
    };
    const auto list = [] {
        path_info p{"/photos", 2, 0};
        file_list_page *page = nullptr;
        const int rc = QV_FileGetList(&p, 0, 500, 1, &page, 7);
        if (page != nullptr) {
            ppc_destory_file_list(page->list);
            free(page);
        }
        return rc;
    };
    fake_post().reply = kPage;
    g_ops = {};
    qv_command_cache_set_ops(&kOps);
    g_ops.hit = kPage;  // a cached text that parses: kept, nothing sent
    ASSERT_EQ(list(), 0);
    g_ops.hit = "not a reply";  // one that does not: forgotten, the device asked and its reply stored
    ASSERT_EQ(list(), 0);
    EXPECT_EQ(fake_post().calls, 1);
    // The first listing adds one apply, one query and one keep. The second adds an apply and a
    // query, then a forget with the key, and after the exchange an insert and a forget without
    // one. Keep stays at 1, because the device's reply that was just stored is not handed to it.
    OpsCalls want;
    want.apply = want.query = 2;
    want.keep = want.insert = want.forget_key = want.forget_sent = 1;
    want.hit = g_ops.hit;
    EXPECT_EQ(g_ops, want);

    // The counters must stand still from here on while the exchange count goes from 1 to 2.
    qv_command_cache_set_ops(nullptr);
    ASSERT_EQ(list(), 0);
    EXPECT_EQ(fake_post().calls, 2);
    EXPECT_EQ(g_ops, want);
}

TEST(NetPrcsTask, WorksWithoutCacheHooks) {
    FakePostScope scope;
    qv_command_cache_set_ops(nullptr);
    fake_post().reply = kPage;
    path_info p{"/photos", 2, 0};
    file_list_page *page = nullptr;
    ASSERT_EQ(QV_FileGetList(&p, 0, 500, 1, &page, 7), 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->count, 2);
    ASSERT_NE(page->list, nullptr);
    // The list keeps the order of the reply: a is the head and b follows it.
    EXPECT_STREQ(page->list->name, "a");
    EXPECT_STREQ(page->list->next->name, "b");
    ppc_destory_file_list(page->list);
    free(page);
}

TEST(NetPrcsTask, FailedListingHandsOutNothing) {
    FakePostScope scope;
    // The envelope is sound and reports no error, but its one entry has nothing except a name, so
    // the failure comes from parsing the data.
    fake_post().reply = R"({"header":{"cmd":101,"error":0},"data":{"count":1,"filelist":[{"name":"a"}]}})";
    path_info p{"/photos", 2, 0};
    // An address that is never dereferenced; unlike null, it shows whether the call left the
    // caller's pointer untouched or cleared it.
    file_list_page *page = reinterpret_cast<file_list_page *>(0x1);
    EXPECT_EQ(QV_FileGetList(&p, 0, 500, 1, &page, 7), -1);
    EXPECT_EQ(page, reinterpret_cast<file_list_page *>(0x1));
}

// The search chunks carry the device's seq; the task keeps the caller's id so a cancel still finds it.
TEST(NetPrcsTask, StreamedSearchKeepsTheTaskId) {
    FakePostScope scope;
    fake_post().whole = false;
    fake_post().chunks = {
        R"({"header":{"cmd":117,"error":0},"data":[{"seq":99,"status":1,"curCount":1,"fileList":[{"fileName":"a","filePath":"/a","isFolder":0,"fileSize":1,"fileData":2}]}]})",
        R"({"header":{"cmd":117,"error":0},"data":[{"seq":99,"status":2,"curCount":0,"fileList":[]}]})"};
    client_file_task task{};
    task.id = 41;
    task.token = 7;
    // Static so that the lambda can count without a capture; it is set to 0 separately because the
    // initial value applies just once per process.
    static int batches;
    batches = 0;
    task.chunk_cb = [](client_file_task *t) {
        if (t->file_list != nullptr) ++batches;
    };
    search_condition cond{};
    cond.key_count = 1;
    std::strcpy(cond.search_key[0], "a");
    cond.search_specify_type = -1;
    EXPECT_EQ(QV_FileSearchMultiFunc(&cond, 0, &task), 0);
    // The task's id 41 goes out as the request's seq, while the chunks come back with 99. The id
    // must still read 41 after the first chunk and at the end.
    EXPECT_NE(fake_post().request.find("\"seq\": 41"), std::string::npos) << fake_post().request;
    ASSERT_EQ(fake_post().ids_after_chunk.size(), 2u);
    EXPECT_EQ(fake_post().ids_after_chunk[0], 41);
    EXPECT_EQ(task.id.load(), 41);
    // Both chunks count, so the closing one reaches the callback with a list that is not null
    // although its fileList is empty.
    EXPECT_EQ(batches, 2);
    EXPECT_EQ(task.file_list, nullptr);  // each batch released after the callback
}

TEST(NetPrcsTask, WholeCopyReplyStatusReachesTheTask) {
    FakePostScope scope;
    // Command 159 may be answered by chunks or, as here, by one whole reply; its data status of 2
    // has to reach the task either way.
    fake_post().reply = R"({"header":{"cmd":159,"error":0},"data":{"status":2}})";
    client_file_task task{};
    task.id = 5;
    path_info a{"/a", 0, 0}, b{"/b", 0, 0};
    EXPECT_EQ(QV_FileCopyCb(777, &a, &b, &task), 0);
    EXPECT_EQ(task.status.load(), 2);
    EXPECT_NE(fake_post().request.find("\"seq\": 5"), std::string::npos);
}

TEST(NetPrcsTask, ExistsHandsOutTheDeviceStatus) {
    FakePostScope scope;
    fake_post().reply = R"({"header":{"cmd":104,"error":0},"data":[{"status":0}]})";
    path_info a{"/a", 0, 0};
    // A value neither reply contains: the first call must replace it with 0, and the failed second
    // one must leave it alone.
    int32_t status = -5;
    EXPECT_EQ(QV_FileIsExist(&a, 1, &status), 0);
    EXPECT_EQ(status, 0);
    fake_post().reply = R"({"header":{"cmd":104,"error":10202}})";
    status = -5;
    EXPECT_EQ(QV_FileIsExist(&a, 1, &status), 10202);
    EXPECT_EQ(status, -5);
}

// A whole reply to the recycle-bin empty (213) carries progress but the record has no delete list.
TEST(NetPrcsTask, WholeRecycleReplyWithoutRequestRecordIsHarmless) {
    FakePostScope scope;
    fake_post().reply =
        R"({"header":{"cmd":213,"error":0},"data":[{"status":2,"curCount":3,"totalCount":3}]})";
    client_file_task task{};
    client_info ci;
    qv_frame_init(&ci, 213, 1, QV_ADDR_CURRENT);
    ci.rClientFileTask = &task;
    EXPECT_EQ(_qv_net_prcs_task(&ci), 0);
}

TEST(NetPrcsTask, PlainCommandsRefuseMissingPaths) {
    FakePostScope scope;
    path_info none{nullptr, 0, 0};
    file_list_page *page = nullptr;
    EXPECT_EQ(QV_FileGetList(&none, 0, 1, 0, &page, 1), -1);
    EXPECT_EQ(handle_rmdir_task(&none, 1), -1);
    EXPECT_EQ(handle_rename_task(&none, &none, 1), -1);
    EXPECT_EQ(handle_mkdir_task(&none, 0, 1), 10003);  // the builder refuses it
    // The refusals come from different depths, -1 from the calls themselves and 10003 from the
    // builder, but none gets as far as the exchange.
    EXPECT_EQ(fake_post().calls, 0);
}

// A device that refuses every connection (switched off on the LAN, tried again and again): each try is one
// error line, the connect's reason in words, whichever road it took to the connect; the layers above echo it
// below the error level.
TEST(NetPrcsTask, ATryAtADeviceThatRefusesIsOneErrorLine) {
    uint16_t closed = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.2");
        // The port in the zeroed address is 0, so the system picks a free one, which getsockname
        // then reads back.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        closed = ntohs(a.sin_port);
        ::close(fd);  // bound, never listening: the port refuses
    }
    ASSERT_EQ(qv_crypt_init(), 0);  // the connect's request is sealed as always
    ASSERT_EQ(init_connect_pool(), 0);
    qv_connect_pool_set_ops(&qv_net_connect_ops);
    const struct {
        const char *road;
        int (*attempt)(uint16_t port);
    } cases[] = {
        {"a command's exchange",
         [](uint16_t port) {
             // No FakePostScope is alive in this test, so the command goes through the real
             // exchange down to the socket.
             client_file_task task{};
             path_info p{"/x", 3, 0};
             client_info ci;
             qv_frame_init_addr(&ci, 102, 5, "127.0.0.2");
             ci.port = port;
             ci.timeout = 2000;
             ci.srcPathInfo = &p;
             ci.rClientFileTask = &task;
             return _qv_net_prcs_task(&ci);
         }},
        {"a pooled connection",
         [](uint16_t port) {
             sock_handle *h = nullptr;
             return QVConnectPort("127.0.0.2", port, &h, 2000);
         }},
    };
    for (const auto &c : cases) {
        std::string teed;
        qv::set_log_tee([](const char *line, unsigned long len,
                           void *ctx) { static_cast<std::string *>(ctx)->append(line, len); },
                        &teed);
        const int rc = c.attempt(closed);
        // The tee holds the address of `teed`, so it has to be removed before the string goes out
        // of scope at the end of the round.
        qv::set_log_tee(nullptr, nullptr);
        EXPECT_NE(rc, 0) << c.road;
        std::size_t errors = 0;
        for (auto at = teed.find("[ERROR]"); at != std::string::npos; at = teed.find("[ERROR]", at + 1))
            ++errors;
        EXPECT_EQ(errors, 1u) << c.road << "\n" << teed;
        // The closing newline is part of the match, so nothing may follow the reason on its line.
        const std::string reason = "[ERROR] cannot connect to 127.0.0.2:" + std::to_string(closed) + ": " +
                                   std::strerror(ECONNREFUSED) + "\n";
        EXPECT_NE(teed.find(reason), std::string::npos) << c.road << "\n" << teed;
    }
    qv_connect_pool_set_ops(nullptr);
    destory_connect_pool();
}

// A pooled connection's open at a device that accepts it and never answers, on a thread whose cancel flag
// comes with a wake descriptor (the push channel's): the open's own task is one nobody can cancel, so the
// wait sleeps on the descriptor until the open's time-out or the thread's cancel, instead of looking at the
// task's flag every 50 ms (twenty wake-ups a second for as long as the device stays silent).
TEST(NetPrcsTask, APooledOpenAtASilentDeviceSleepsUntilItsTimeOutOrItsThreadsCancel) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.2");
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    const uint16_t port = ntohs(a.sin_port);
    ASSERT_EQ(qv_crypt_init(), 0);
    ASSERT_EQ(init_connect_pool(), 0);
    qv_connect_pool_set_ops(&qv_net_connect_ops);
    // The calling thread's own voluntary context switches.
    const auto wakes = [] {
        std::ifstream status("/proc/thread-self/status");
        // The match must begin at position 0, which keeps out the nonvoluntary line that contains
        // the same words. The label is 24 characters long, so the number is read from there.
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
        return -1L;
    };
    // Looking at the flag every 50 ms would wake the thread about 30 times in 1500 ms, far over
    // the limit of 5 below. The cancel case gets 60000 ms so that its time-out cannot be what ends
    // the wait.
    const struct {
        const char *how;
        int timeoutMs;
        bool cancel;
    } cases[] = {{"its time-out", 1500, false}, {"its thread's cancel", 60000, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        std::atomic<int32_t> flag{0};
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        int rc = 0;
        long woke = -1;
        std::thread opener([&] {
            // Built inside the opener thread, because the flag and descriptor apply to the thread
            // that creates the scope.
            qvsock::ThreadCancelScope scope(&flag, wake);
            const long before = wakes();
            sock_handle *h = nullptr;
            rc = QVConnectPort("127.0.0.2", port, &h, c.timeoutMs);
            woke = wakes() - before;
        });
        // The device accepts the connection and reads the open, then says nothing.
        const int conn = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(conn, 0);
        char buf[4096];
        // Waiting for the open's bytes ensures that the connect is over and the request is on its
        // way before a cancel is raised.
        ASSERT_GT(::recv(conn, buf, sizeof buf, 0), 0);
        if (c.cancel) {
            // The flag is set before the descriptor is written: a thread woken first could look at
            // the flag, still find 0 and go back to sleep. An eventfd takes its value as 8 bytes,
            // hence the uint64_t.
            flag = 1;
            const uint64_t one = 1;
            ASSERT_EQ(::write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        }
        // The join comes before the connection is closed, as a close would end the wait by a
        // hang-up instead of the time-out or cancel. It also makes `rc` and `woke` ready to read.
        opener.join();
        ::close(conn);
        ::close(wake);
        EXPECT_NE(rc, 0);
        if (c.cancel) {
            EXPECT_EQ(rc, QV_ERR_CANCELLED);
        }
        // The connect, the send and the one wait's end: a few, not one every 50 ms.
        EXPECT_LE(woke, 5) << "the open's thread woke " << woke << " times";
    }
    qv_connect_pool_set_ops(nullptr);
    destory_connect_pool();
    ::close(listener);
}

}  // namespace

TEST(RedactedReply, MasksEveryCopyOfTheTokenAndKeepsTheHead) {
    // The token appears once as a number and once at the start of a longer string. Both copies are
    // masked and the trailing x stays, so the match is on the digits wherever they occur.
    const std::string twice =
        R"({"header":{"cmd":12,"token":1424967069597697},"data":{"t":"1424967069597697x"}})";
    const std::string masked = qv_redacted_reply(twice.c_str(), 1424967069597697);
    EXPECT_EQ(masked, R"({"header":{"cmd":12,"token":***},"data":{"t":"***x"}})");
    EXPECT_EQ(qv_redacted_reply(twice.c_str(), 0), twice);  // no session: nothing to hide
    EXPECT_EQ(qv_redacted_reply(nullptr, 7), "(null)");
    // The text holds no 7, so masking cannot change its length and the 2000 comes from the cut
    // alone.
    EXPECT_EQ(qv_redacted_reply(std::string(5000, 'a').c_str(), 7).size(), 2000u);
}

TEST(RedactedReply, MasksTheValuesOfSecretKeys) {
    // The rows cover plain secrets beside a kept shareId, an escaped quote that must not end the
    // value early, and spaces around the colon. Then come texts to leave alone: a number under a
    // secret key, the longer key urls, and a key with no value after it. The last row is a value
    // cut off before its closing quote, which is masked to the end.
    const struct {
        const char *reply, *logged;
    } cases[] = {
        {R"({"data":[{"shareId":7,"url":"http://d/s?k=1","password":"ab12"}]})",
         R"({"data":[{"shareId":7,"url":"***","password":"***"}]})"},
        {R"({"pwd" : "se\"cret", "verify_code":"123456"})", R"({"pwd" : "***", "verify_code":"***"})"},
        {R"({"password":12,"urls":"kept","url":)", R"({"password":12,"urls":"kept","url":)"},
        {R"({"url":"cut short)", R"({"url":"***)"},
    };
    // With token 0 no session masking takes place, so the differences come from the secret keys
    // alone.
    for (const auto &c : cases) EXPECT_EQ(qv_redacted_reply(c.reply, 0), c.logged) << c.reply;
}
