// The command cache on the real command path: listing calls against the device emulator, with the cache
// in a temporary folder and a fake push channel that says which sign each session's device pushed.
#include "runtime/command_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/client_file_task.h"
#include "base/qv_log.h"
#include "codec/file_list.h"
#include "codec/file_parse_admin.h"
#include "codec/file_parse_list.h"
#include "codec/file_process.h"
#include "command/file_upload.h"
#include "command/ppc_qv_client.h"
#include "command/ppc_sys_file_client.h"
#include "command/task_process.h"
#include "cross_test_util.h"
#include "device.h"
#include "handlers_device_user.h"
#include "link/connect_pool.h"
#include "link/qvcrypt.h"
#include "runtime/cache_test_util.h"
#include "runtime/decoded_cache.h"
#include "runtime/fake_peer_test.h"
#include "runtime/ppc_qv_command_cache.h"

namespace fs = std::filesystem;

namespace {

using cache_test::FakePeers;
using cache_test::FakeSession;

// The same code must be in the device's `auth_codes` and in the login call, so `SetUp` registers
// it before `QV_LoginVantor` uses it.
constexpr char kAuth[] = "auth-cache";

// One listing call, its result flattened to text so that two results can be compared.
struct Listing {
    // `name` labels a failure through SCOPED_TRACE. `cmd` must be the number the call really
    // sends, because the tests look up the device's request counter with it. `call` returns the
    // client's own return code and fills `out` on success.
    const char *name;
    int cmd;
    std::function<int(int64_t token, std::string *out)> call;
};

// Reads the list without freeing it, so the caller still owns the nodes. Only name and path go
// into the text, in list order, as "name|path;" for each node. A change of order therefore shows
// up in a comparison, while a change of any other field does not. A null list gives an empty
// string.
std::string names_of(file_dnode *n) {
    std::string s;
    for (; n != nullptr; n = n->next) s += std::string(n->name) + "|" + std::string(n->path) + ";";
    return s;
}

// Takes over a successful result: the nodes go first through `ppc_destory_file_list`, then the
// struct that held them, so `fl` must not be used afterwards. A call that returns 0 but leaves the
// pointer null becomes "error 0", which is why the first test also looks for the word "error" in a
// listing that returned success.
std::string of_info(int ret, file_list_info *fl) {
    if (ret != 0 || fl == nullptr) return "error " + std::to_string(ret);
    std::string s =
        std::to_string(fl->count) + "/" + std::to_string(fl->totalCount) + ":" + names_of(fl->list);
    ppc_destory_file_list(fl->list);
    std::free(fl);
    return s;
}

// Same contract as `of_info`, for the recent list: the text is built first, then the whole list is
// released with one call.
std::string of_recent(int ret, recent_list *rl) {
    if (ret != 0 || rl == nullptr) return "error " + std::to_string(ret);
    std::string s = std::to_string(rl->count) + "/" + std::to_string(rl->totalCount) + ":";
    // This list is a ring, so the walk stops at the sentinel from `recent_ring_end` and not at
    // null. The sentinel has no record to read and must not be visited.
    for (recent_dnode *n = rl->next; n != recent_ring_end(rl); n = n->next)
        s += std::string(n->fInfo->path) + ";";
    ppc_free_recent_list(rl);
    return s;
}

path_info kDocs{"/docs", 0, 0};
const int32_t kTypes[] = {1, 4};

// The order matters: tests pick entries by index, 0 for the folder page, 1 for the type list and 5
// for the recent records. Add new entries at the end. An entry whose command is stored in
// recent_cache.db also needs adding to the 151/161 checks in the tests that go through the whole
// table.
const Listing kListings[] = {
    {"folder page", 101,
     [](int64_t t, std::string *out) {
         file_list_page *page = nullptr;
         const int ret = QV_FileGetList(&kDocs, 0, 50, 0, &page, t);
         // On an error there is no page to read or free, and `out` keeps whatever it held before.
         if (ret != 0) return ret;
         *out = std::to_string(page->count) + ":" + names_of(page->list);
         ppc_destory_file_list(page->list);
         std::free(page);
         return 0;
     }},
    {"type list", 120,
     [](int64_t t, std::string *out) {
         file_list_info *fl = nullptr;
         const int ret = QV_FileGetTypeList(1, 0, &fl, 0, 50, t);
         *out = of_info(ret, fl);
         return ret;
     }},
    {"multi-type list", 158,
     [](int64_t t, std::string *out) {
         file_list_info *fl = nullptr;
         const int ret = QV_FileGetMutilTypeList(kTypes, 2, 0, &fl, 0, 50, t);
         *out = of_info(ret, fl);
         return ret;
     }},
    {"albums", 123,
     [](int64_t t, std::string *out) {
         file_list_info *fl = nullptr;
         const int ret = QV_DirGetTypeList(1, 0, 3, 0, 50, &fl, t);
         *out = of_info(ret, fl);
         return ret;
     }},
    {"type list under a path", 124,
     [](int64_t t, std::string *out) {
         file_list_info *fl = nullptr;
         const int ret = QV_FileGetTypeListByPath(1, 0, &kDocs, &fl, 0, 50, t);
         *out = of_info(ret, fl);
         return ret;
     }},
    {"recent records", 151,
     [](int64_t t, std::string *out) {
         recent_list *rl = nullptr;
         const int ret = QV_FileGetRecordsList(0, 50, 0, t, &rl);
         *out = of_recent(ret, rl);
         return ret;
     }},
    {"aggregation", 161,
     [](int64_t t, std::string *out) {
         recent_list *rl = nullptr;
         // Aggregations are numbered as the album folders: 1 is "/", 2 is "/docs".
         const int ret = QV_FileGetAggregationList(0, 50, 2, t, &rl);
         *out = of_recent(ret, rl);
         return ret;
     }},
};

class CommandCache : public testing::Test {
  protected:
    // The order of the steps carries dependencies. The folder tree exists before the device that
    // serves it. The device must have started before its port can be read, and both port settings
    // come before the pool is opened. The login yields the token that the fake push channel is
    // opened with.
    void SetUp() override {
        qv::set_log_enabled(false);
        root_ = testing::TempDir() + "command_cache_" + std::to_string(::getpid());
        fs::remove_all(root_);
        fs::create_directories(root_ + "/docs/sub");
        // Each file holds its own path as content. `/docs` ends up with three direct entries,
        // a.jpg, b.txt and the folder sub, which is the count of 3 expected from the folder page
        // later.
        for (const char *f : {"/docs/a.jpg", "/docs/b.txt", "/docs/sub/c.jpg", "/top.jpg"})
            std::ofstream(root_ + f) << f;
        // The device is made with port 0, and the real port is read back with `port()` after the
        // start, so no fixed port is needed.
        dev_ = std::make_unique<qvemu::Device>(root_, addr_, 0);
        model_ = qvemu::install_device_user_handlers(*dev_);
        model_->update([](qvemu::DeviceUserState &s) { s.auth_codes.insert(kAuth); });
        ASSERT_TRUE(dev_->start()) << dev_->last_error();
        ASSERT_EQ(qv_crypt_init(), 0);
        qv_connect_pool_set_port(dev_->port());
        qv_set_device_port(dev_->port());
        ASSERT_EQ(init_connect_pool(), 0);
        qv_frame_reset();
        ASSERT_EQ(QV_LoginVantor(addr_, kAuth, &token_), 0);
        ASSERT_EQ(cache_test::open_with_fake_peers(cache_.path, token_), 0);
    }
    // Undoes `SetUp` from the client side inwards: cache, then connections, then the device. The
    // ports and the log switch are settings of the whole process and have to be put back for the
    // next test. Some tests have destroyed the cache themselves by now, so the first step also
    // runs on a cache that is already closed.
    void TearDown() override {
        cache_test::close_with_fake_peers(cache_.path);
        destory_connect_pool();
        qv_connect_pool_set_port(QV_DEVICE_PORT);
        qv_set_device_port(0);
        dev_->stop();
        // Requests the device objected to become test failures, so a test whose own checks passed
        // still fails if the client broke the protocol.
        for (const auto &v : dev_->violations()) ADD_FAILURE() << v.what << "\n" << v.request;
        qv_crypt_release();
        qv_frame_reset();
        fs::remove_all(root_);
        qv::set_log_enabled(true);
    }
    // Counts from the start of this test, since each test gets a new device. That is why the tests
    // can compare with plain numbers such as 1u and 2u. An unchanged count is the proof that a
    // listing was answered from the cache.
    uint64_t sent(int cmd) { return dev_->counters().requests_by_cmd[cmd]; }
    // The rows of a file once the writer has written every store taken.
    size_t rows(const char *file) {
        QVDataCacheFlush();
        return cache_test::column(cache_ / file, "SELECT KEY FROM cache_table").size();
    }

    std::string root_;
    // Has to stay declared before `addr_`: members are initialised in order of declaration, and
    // `addr_` points into this string's buffer.
    const std::string addr_text_ = cross_test::device_addr();
    const char *addr_ = addr_text_.c_str();
    cache_test::TempDir cache_;
    std::unique_ptr<qvemu::Device> dev_;
    std::shared_ptr<qvemu::DeviceUserModel> model_;
    int64_t token_ = 0;
};

// Runs every listing twice and expects one request for the pair. It also checks which file took
// the row: commands 151 and 161 go to recent_cache.db and the others to cache.db, so the seven
// listings end with five rows in one and two in the other.
TEST_F(CommandCache, ARepeatIsAnsweredFromTheCacheWithTheSamePage) {
    size_t user_rows = 0, recent_rows = 0;
    for (const Listing &l : kListings) {
        SCOPED_TRACE(l.name);
        std::string first, second;
        ASSERT_EQ(l.call(token_, &first), 0);
        ASSERT_EQ(sent(l.cmd), 1u);
        ASSERT_EQ(l.call(token_, &second), 0);
        EXPECT_EQ(sent(l.cmd), 1u);  // nothing sent
        EXPECT_EQ(second, first);
        EXPECT_EQ(first.rfind("error", 0), std::string::npos) << first;
        // Guards against an empty success: two empty pages would also be equal to each other.
        EXPECT_NE(first.find("/docs"), std::string::npos) << first;
        (l.cmd == 151 || l.cmd == 161 ? recent_rows : user_rows) += 1;
        EXPECT_EQ(rows("cache.db"), user_rows);
        EXPECT_EQ(rows("recent_cache.db"), recent_rows);
    }
}

// Goes below the listing functions and fills `client_info` directly, because the hit mark and the
// header fields are visible only there.
TEST_F(CommandCache, HitIsMarkedAndTheCallersHeaderKept) {
    for (int round = 0; round < 2; ++round) {
        client_info ci;
        qv_frame_init(&ci, 101, token_, QV_ADDR_CURRENT);
        ci.srcPathInfo = &kDocs;
        ci.length = 50;
        ci.seq = 40 + round;
        // The caller provides the page struct and the reply fills it, so both the nodes and the
        // struct are freed here after each round.
        ci.file_list = static_cast<file_list_page *>(std::calloc(1, sizeof(file_list_page)));
        ASSERT_EQ(_qv_net_prcs_task(&ci), 0);
        // The round number doubles as the expected mark: round 0 is a miss with `cacheHit` 0,
        // round 1 a hit with `cacheHit` 1.
        EXPECT_EQ(ci.cacheHit, round);
        EXPECT_EQ(ci.token, token_);
        EXPECT_EQ(ci.seq, 40 + round);  // not the cached reply's
        EXPECT_EQ(ci.file_list->count, 3);
        ppc_destory_file_list(ci.file_list->list);
        std::free(ci.file_list);
    }
    EXPECT_EQ(sent(101), 1u);
    // The user list's key is the session's own, and a repeat with the next sequence number hits. The
    // listing's store is written first: a lookup that outwaits a busy writer is a miss, by design.
    QVDataCacheFlush();
    dev_->set_users({{"alice", 1, false}, {"bob", 2, true}});
    for (int round = 0; round < 2; ++round) {
        client_info ci;
        qv_frame_init(&ci, 323, token_, QV_ADDR_CURRENT);
        ci.seq = 70 + round;
        ASSERT_EQ(_qv_net_prcs_task(&ci), 0);
        EXPECT_EQ(ci.cacheHit, round);
        // Checked in both rounds: a hit must hand over a decoded user list just as the device's
        // reply does, and the caller frees it either way.
        ASSERT_NE(ci.userList, nullptr);
        qv_user_list_free(ci.userList);
    }
    EXPECT_EQ(sent(323), 1u);
}

// Covers two separate reasons for not storing: command 101 is cacheable but fails here with 10202,
// and command 148 succeeds but is not cacheable. Each is sent twice for two calls, and neither
// leaves a row in either file.
TEST_F(CommandCache, ErrorsAndUncacheableCommandsAreNeverStored) {
    path_info missing{"/nope", 0, 0};
    for (int i = 0; i < 2; ++i) {
        file_list_page *page = nullptr;
        EXPECT_EQ(QV_FileGetList(&missing, 0, 50, 0, &page, token_), 10202);
        user_space_dnode space{};
        EXPECT_EQ(QV_FileGetUserSpace(&space, token_), 0);
    }
    EXPECT_EQ(sent(101), 2u);
    EXPECT_EQ(sent(148), 2u);
    EXPECT_EQ(rows("cache.db"), 0u);
    EXPECT_EQ(rows("recent_cache.db"), 0u);
}

TEST_F(CommandCache, ANewSignIsAskedOfTheDeviceAndStoredAnew) {
    std::string page;
    const Listing &folder = kListings[0];
    ASSERT_EQ(folder.call(token_, &page), 0);
    ASSERT_EQ(kListings[5].call(token_, &page), 0);  // recent records
    // Only the user sign moves. The folder page depends on it and is asked again, taking command
    // 101 from 1 request to 2. The repeat after that stays at 2, which shows that the new page was
    // stored under the new sign.
    FakePeers::get().edit(token_, [](FakeSession &s) { s.user_sign = "u2"; });
    ASSERT_EQ(folder.call(token_, &page), 0);
    EXPECT_EQ(sent(101), 2u);
    ASSERT_EQ(folder.call(token_, &page), 0);
    EXPECT_EQ(sent(101), 2u);
    ASSERT_EQ(kListings[5].call(token_, &page), 0);
    EXPECT_EQ(sent(151), 1u);  // the other file kept its rows
}

// Without a live channel nothing vouches for the device's sign, so the cache is neither read nor
// written: two listings make two requests and no row.
TEST_F(CommandCache, NoChannelNoCache) {
    FakePeers::get().edit(token_, [](FakeSession &s) { s.alive = false; });
    std::string page;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(kListings[0].call(token_, &page), 0);
    EXPECT_EQ(sent(101), 2u);
    EXPECT_EQ(rows("cache.db"), 0u);
}

// The fake channel's sign is left alone throughout, so a fresh page can only come from the client
// dropping its cached pages after its own change. Command 101 is counted as 1 before the new
// folder, 2 after it, still 2 for the repeat, and 3 after the upload.
TEST_F(CommandCache, TheClientsOwnChangesAreSeenAtOnce) {
    std::string before, after;
    ASSERT_EQ(kListings[0].call(token_, &before), 0);
    path_info made{"/docs/new", 0, 0};
    ASSERT_EQ(handle_mkdir_task(&made, 0755, token_), 0);
    ASSERT_EQ(kListings[0].call(token_, &after), 0);
    EXPECT_EQ(sent(101), 2u);
    EXPECT_NE(after.find("new"), std::string::npos) << after;
    // Shows that the match on "new" above comes from the created folder and was not in the page
    // beforehand.
    EXPECT_EQ(before.find("new"), std::string::npos);
    // An upload goes through a processor of its own.
    ASSERT_EQ(kListings[0].call(token_, &before), 0);
    EXPECT_EQ(sent(101), 2u);
    // The local file lies in the cache's temporary folder, outside the device's root, so it can
    // appear in the listing only by being uploaded.
    const std::string local = cache_ / "up.jpg";
    std::ofstream(local) << "uploaded bytes";
    client_file_task *task = client_file_task_new();
    // `QV_FileUpload` has no token parameter, so the session travels in the task.
    task->token = token_;
    path_info target{"/docs/up.jpg", 0, 0};
    ASSERT_EQ(QV_FileUpload(local.c_str(), &target, task), 0);
    client_file_task_free(task);
    ASSERT_EQ(kListings[0].call(token_, &after), 0);
    EXPECT_EQ(sent(101), 3u);
    EXPECT_NE(after.find("up.jpg"), std::string::npos) << after;
}

TEST_F(CommandCache, ACachedTextThatDoesNotParseIsReplacedFromTheDevice) {
    std::string good, again;
    // First of the two requests this test allows: this one stores the good row, and the second
    // replaces the spoilt one.
    ASSERT_EQ(kListings[0].call(token_, &good), 0);
    // The file is spoilt while the cache is closed (a restart forgets the decoded copies).
    ASSERT_EQ(destroy_command_cache(cache_.path.c_str()), 0);
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open((cache_ / "cache.db").c_str(), &db), SQLITE_OK);
        // Changes only VALUE, so the row keeps its key and the next lookup finds text that cannot
        // be parsed. The listing must then fall back to the device without showing the caller an
        // error.
        ASSERT_EQ(sqlite3_exec(db, "UPDATE cache_table SET VALUE='{\"header\": truncated'", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        // This connection is closed before the cache opens the same file again.
        sqlite3_close(db);
    }
    ASSERT_EQ(init_command_cache(cache_.path.c_str()), 0);
    ASSERT_EQ(kListings[0].call(token_, &again), 0);
    EXPECT_EQ(again, good);
    EXPECT_EQ(sent(101), 2u);
    ASSERT_EQ(kListings[0].call(token_, &again), 0);
    EXPECT_EQ(again, good);
    EXPECT_EQ(sent(101), 2u);  // the device's text replaced the broken one
}

// A file put on the device another way leaves its database sign as it was: the cache keeps answering
// with the old page until the user's own refresh asks the device, whose page then replaces the cached
// one (its text and its decoded copy) for the listings after it.
TEST_F(CommandCache, AUserRefreshAsksTheDeviceAndReplacesTheCachedPage) {
    // Both ways of asking are turned into the same text, so a refreshed page can be compared
    // directly with a cached one.
    auto page_of = [&](bool uncached, std::string *out) {
        file_list_page *page = nullptr;
        const int ret = uncached ? QV_FileGetListUncached(&kDocs, 0, 50, 0, &page, token_)
                                 : QV_FileGetList(&kDocs, 0, 50, 0, &page, token_);
        if (ret != 0) return ret;
        *out = std::to_string(page->count) + ":" + names_of(page->list);
        ppc_destory_file_list(page->list);
        std::free(page);
        return 0;
    };
    std::string first, cached, copy;
    ASSERT_EQ(page_of(false, &first), 0);
    ASSERT_EQ(page_of(false, &cached), 0);  // from the row; its decoded copy kept
    ASSERT_EQ(page_of(false, &copy), 0);    // from the copy
    ASSERT_EQ(sent(101), 1u);
    // Written straight into the device's folder, past every client command and without a new sign,
    // so nothing tells the cache that its page is out of date.
    std::ofstream(root_ + "/docs/added.txt") << "put there by hand";
    std::string stale, fresh, after;
    ASSERT_EQ(page_of(false, &stale), 0);
    EXPECT_EQ(sent(101), 1u);
    EXPECT_EQ(stale.find("added.txt"), std::string::npos) << stale;  // the sign did not move
    ASSERT_EQ(page_of(true, &fresh), 0);
    EXPECT_EQ(sent(101), 2u);
    EXPECT_NE(fresh.find("added.txt"), std::string::npos) << fresh;
    ASSERT_EQ(page_of(false, &after), 0);
    // The cache answers again with the device's new page; or, when the refresh's store found the cache busy
    // (a loaded machine), the old row is gone and the device is asked once more: never the old page.
    EXPECT_LE(sent(101), 3u);
    EXPECT_EQ(after, fresh);
    // One row, because the refresh replaces the page under the same key and does not add a second
    // one.
    EXPECT_EQ(rows("cache.db"), 1u);
}

// After the close neither the row nor a copy may answer. The listing still returns 0, and the
// second request shows that it went to the device.
TEST_F(CommandCache, AfterTheCloseCommandsGoToTheDevice) {
    std::string page;
    ASSERT_EQ(kListings[0].call(token_, &page), 0);
    ASSERT_EQ(destroy_command_cache(cache_.path.c_str()), 0);
    ASSERT_EQ(kListings[0].call(token_, &page), 0);
    EXPECT_EQ(sent(101), 2u);
}

TEST_F(CommandCache, ACacheThatCannotOpenLeavesListingsWorking) {
    ASSERT_EQ(destroy_command_cache(cache_.path.c_str()), 0);
    // A regular file stands where the cache path needs a folder, so "plain-file/cache" can be
    // neither created nor opened.
    std::ofstream(cache_ / "plain-file") << "x";
    // Only descriptors of files on disk: the pool's watchdog closes idle device connections meanwhile.
    auto file_fds = [] {
        std::vector<std::string> files;
        // Reads the link behind each open descriptor. Sockets and pipes have targets such as
        // "socket:[123]" that do not start with a slash, so they drop out. The descriptor opened
        // for this very loop is in both snapshots and cancels out.
        for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
            // A descriptor may close between being listed and being read, so the error is
            // collected and the entry skipped instead of throwing.
            std::error_code ec;
            const std::string target = fs::read_symlink(e.path(), ec).string();
            if (!ec && target.rfind('/', 0) == 0) files.push_back(target);
        }
        // Sorted because descriptor numbers may differ between snapshots. Duplicates are kept, so
        // a file left open a second time would still show.
        std::sort(files.begin(), files.end());
        return files;
    };
    const std::vector<std::string> before = file_fds();
    EXPECT_EQ(init_command_cache((cache_ / "plain-file/cache").c_str()), -1);
    // A failed open must give back every file it had opened on the way.
    EXPECT_EQ(file_fds(), before);
    std::string a, b;
    ASSERT_EQ(kListings[0].call(token_, &a), 0);
    ASSERT_EQ(kListings[0].call(token_, &b), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(sent(101), 2u);
}

// Sixteen threads list two folders while the sign changes under them and the cache is then closed.
// The folders themselves never change, so each listing has exactly one right answer at any moment,
// whether it comes from a row, a copy or the device.
TEST_F(CommandCache, ManyThreadsListWhileOneResetsAndOneCloses) {
    std::string expect_docs, expect_top;
    path_info top{"/", 0, 0};
    auto list = [&](path_info *p, std::string *out) {
        file_list_page *page = nullptr;
        const int ret = QV_FileGetList(p, 0, 50, 0, &page, token_);
        if (ret != 0) return ret;
        *out = names_of(page->list);
        ppc_destory_file_list(page->list);
        std::free(page);
        return 0;
    };
    // Both reference pages are taken while there is only one thread.
    ASSERT_EQ(list(&kDocs, &expect_docs), 0);
    ASSERT_EQ(list(&top, &expect_top), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, failed{0}, listed{0};
    // From here to the joins the checks are EXPECT and not ASSERT. An ASSERT returns from the test
    // at once, and destroying a thread that has not been joined ends the process.
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; !stop; ++n) {
                // Neighbouring threads start on different folders and each one alternates, so both
                // keys are in use at the same time and a page mixed up between them counts as
                // wrong.
                const bool docs = (i + n) % 2 == 0;
                std::string got;
                if (list(docs ? &kDocs : &top, &got) != 0) {
                    ++failed;
                } else if (got != (docs ? expect_docs : expect_top)) {
                    ++wrong;
                }
                ++listed;
            }
        });
    }
    std::atomic<int> resets{0};
    std::thread resetter([&] {
        for (int n = 0; n < 20; ++n) {
            // Each round pushes a sign not used before, "u0" to "u19", so the pages stored under
            // the previous one stop being valid while other threads are reading them.
            FakePeers::get().edit(token_, [&](FakeSession &s) { s.user_sign = "u" + std::to_string(n); });
            ++resets;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // The close comes while listings and resets are under way, however fast they go.
    const auto busy = [&] { return listed >= 200 && resets >= 5; };
    // The wait is bounded at 30000 steps of at least a millisecond, so a stuck thread fails the
    // check below and does not hang the test.
    for (int i = 0; i < 30000 && !busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(busy());
    std::thread closer([&] { EXPECT_EQ(destroy_command_cache(cache_.path.c_str()), 0); });
    closer.join();
    resetter.join();
    // Taken after the close has returned. The listing threads are still running, so the loop below
    // waits until the count moves past this value, and only then are they told to stop.
    const uint64_t at_close = sent(101);
    for (int i = 0; i < 30000 && sent(101) <= at_close; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(sent(101), at_close);  // after the close every listing reached the device
}

// Behind the cache's back: every row of a file emptied by another connection, so that only the decoded
// copies in memory can still answer.
void empty_rows(const std::string &file) {
    // Flushed first: a store still waiting in the writer would otherwise land after the DELETE and
    // bring a row back.
    QVDataCacheFlush();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM cache_table", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST_F(CommandCache, RepeatsComeFromTheDecodedCopiesWithTheSamePage) {
    for (const Listing &l : kListings) {
        SCOPED_TRACE(l.name);
        std::string first, second;
        // The count is compared with this starting value: the first call adds one request, the
        // second is answered by the row and the third by the copy, so the total must be exactly
        // one higher.
        const uint64_t before = sent(l.cmd);
        std::string stored;
        ASSERT_EQ(l.call(token_, &first), 0);
        ASSERT_EQ(l.call(token_, &stored), 0);  // read from the row, and its decoded copy kept
        EXPECT_EQ(stored, first);
        empty_rows(cache_ / (l.cmd == 151 || l.cmd == 161 ? "recent_cache.db" : "cache.db"));
        ASSERT_EQ(l.call(token_, &second), 0);
        EXPECT_EQ(sent(l.cmd), before + 1);  // neither the device nor the file was asked
        EXPECT_EQ(second, first);
    }
    // One copy for each listing, recent lists included. Emptying the rows did not touch the
    // copies.
    EXPECT_EQ(decoded_cache_usage().entries, std::size(kListings));
    // With no room for copies the file answers, as before them.
    decoded_cache_set_bound(0);
    std::string a, b;
    ASSERT_EQ(kListings[1].call(token_, &a), 0);
    EXPECT_EQ(sent(120), 2u);
    ASSERT_EQ(kListings[1].call(token_, &b), 0);
    EXPECT_EQ(sent(120), 2u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(decoded_cache_usage().entries, 0u);
    // The bound belongs to the process and not to the fixture, so it is put back for later tests.
    decoded_cache_set_bound(kDecodedCacheBytesDefault);
}

// Each case warms the cache until a copy exists, changes the folder behind its back, then fires
// one event. Every event alone must be enough to send the next listing to the device, whichever
// part of the cached state it touches: sign, device, account, file, row or channel.
TEST_F(CommandCache, DecodedCopiesNeverServeAnotherStateOfTheDevice) {
    struct Case {
        const char *what;
        std::function<void(int64_t token)> event;
    };
    const Case cases[] = {
        {"a new sign pushed",
         [](int64_t token) { FakePeers::get().edit(token, [](FakeSession &s) { s.user_sign = "u9"; }); }},
        {"another device on the session",
         [](int64_t token) {
             FakePeers::get().edit(token, [](FakeSession &s) { s.device = "dev-B/alice"; });
         }},
        {"another account on the device",
         [](int64_t token) { FakePeers::get().edit(token, [](FakeSession &s) { s.device = "dev-A/bob"; }); }},
        {"the file rebuilt for another sign", [](int64_t) { QVDataCacheReset("other", CACHE_DB_USER); }},
        {"a change on the device by this client",
         [](int64_t token) { qv_command_cache_changed(token, 109); }},
        {"the row of the key dropped",
         [](int64_t token) {
             client_info ci;
             qv_frame_init(&ci, 101, token, QV_ADDR_CURRENT);
             // Path and length repeat those of the folder listing, so `file_process` builds the
             // key that listing is stored under. The key and the request text it leaves in `ci`
             // are freed here, since the request is never sent.
             ci.srcPathInfo = &kDocs;
             ci.length = 50;
             ASSERT_EQ(file_process(&ci), 0);
             forget_command_cache(ci.cacheKey, token, 101);
             std::free(ci.cacheKey);
             std::free(ci.retstr);
         }},
        {"the channel down",
         [](int64_t token) { FakePeers::get().edit(token, [](FakeSession &s) { s.alive = false; }); }},
    };
    int serial = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from a default session, so the sign, device or dead channel left by the
        // case before does not carry over.
        FakePeers::get().set(token_, FakeSession{});
        std::string first, again, after;
        ASSERT_EQ(kListings[0].call(token_, &first), 0);
        ASSERT_EQ(kListings[0].call(token_, &again), 0);
        ASSERT_EQ(again, first);
        // Read after the two warm-up listings, so it makes no difference whether the first of them
        // was a hit or a miss.
        const uint64_t asked = sent(101);
        // The device's folder changes; only the event tells the cache.
        const std::string name = "fresh" + std::to_string(serial++) + ".jpg";
        std::ofstream(root_ + "/docs/" + name) << "x";
        c.event(token_);
        ASSERT_EQ(kListings[0].call(token_, &after), 0);
        EXPECT_EQ(sent(101), asked + 1);
        EXPECT_NE(after.find(name), std::string::npos) << after;
    }
}

TEST_F(CommandCache, ARestartKeepsRowsButNoCopies) {
    std::string first, again;
    ASSERT_EQ(kListings[0].call(token_, &first), 0);
    EXPECT_EQ(decoded_cache_usage().entries, 0u);  // a miss keeps no copy; the first repeat does
    ASSERT_EQ(kListings[0].call(token_, &again), 0);
    EXPECT_EQ(decoded_cache_usage().entries, 1u);
    // Closing drops the copies held in memory but leaves the rows on disk. That is why the listing
    // after the reopening needs no second request and the count stays at 1 to the end.
    ASSERT_EQ(destroy_command_cache(cache_.path.c_str()), 0);
    EXPECT_EQ(decoded_cache_usage().entries, 0u);
    ASSERT_EQ(init_command_cache(cache_.path.c_str()), 0);
    ASSERT_EQ(kListings[0].call(token_, &again), 0);  // from the file, and kept again
    EXPECT_EQ(again, first);
    EXPECT_EQ(sent(101), 1u);
    EXPECT_EQ(decoded_cache_usage().entries, 1u);
}

TEST_F(CommandCache, ThreadsListWhileTheClientChangesTheFolder) {
    // Sixteen threads list one folder while another makes and removes a folder in it: every page is the
    // folder with or without it, and a listing made after a change always shows the change.
    auto list = [&](std::string *out) {
        file_list_page *page = nullptr;
        const int ret = QV_FileGetList(&kDocs, 0, 50, 0, &page, token_);
        if (ret != 0) return ret;
        *out = names_of(page->list);
        ppc_destory_file_list(page->list);
        std::free(page);
        return 0;
    };
    std::string without, with;
    // The two texts hold only names and paths, so they stay valid each time the folder is removed
    // and made again, even though its times may differ.
    ASSERT_EQ(list(&without), 0);
    path_info made{"/docs/made", 0, 0};
    ASSERT_EQ(handle_mkdir_task(&made, 0755, token_), 0);
    ASSERT_EQ(list(&with), 0);
    ASSERT_NE(with, without);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, failed{0}, stale{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&] {
            while (!stop) {
                std::string got;
                if (list(&got) != 0)
                    ++failed;
                else if (got != with && got != without)
                    ++wrong;
            }
        });
    }
    // The folder exists at this point, so each round removes it first and makes it last. That
    // gives two checked changes a round, 40 in all, each followed by a listing from the thread
    // that made the change.
    for (int n = 0; n < 20; ++n) {
        std::string got;
        ASSERT_EQ(handle_rmdir_task(&made, token_), 0);
        ASSERT_EQ(list(&got), 0);
        // Stricter than the other threads' check: once the client's own change has returned, only
        // the new state is acceptable. A page the others stored from before the change must not
        // come back here.
        if (got != without) ++stale;
        ASSERT_EQ(handle_mkdir_task(&made, 0755, token_), 0);
        ASSERT_EQ(list(&got), 0);
        if (got != with) ++stale;
    }
    stop = true;
    for (auto &t : threads) t.join();
    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
}

}  // namespace
