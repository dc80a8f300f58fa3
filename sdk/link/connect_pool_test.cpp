// The pool's bookkeeping with a stand-in open/close pair: each open is a socketpair whose far end the test
// keeps, so that closes are visible as end-of-file there.
#include "link/connect_pool.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/qv_log.h"

namespace {

struct Fake {
    std::mutex mu;
    std::map<std::string, int> opens;  // by address
    int closes = 0;                    // closes through the pair
    std::map<int, int> peer;           // our fd -> far end
    std::string last_ip;
    int fail_open = 0;  // result of the next opens
};
Fake *g_fake = nullptr;

int fake_open(const char *addr, int /*port*/, int /*timeout_ms*/, int *fd) {
    std::lock_guard<std::mutex> lk(g_fake->mu);
    g_fake->last_ip = addr;
    if (g_fake->fail_open) return g_fake->fail_open;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 15000;
    g_fake->opens[addr]++;
    g_fake->peer[sv[0]] = sv[1];
    *fd = sv[0];
    return 0;
}

int fake_close(int *fd, int /*timeout_ms*/) {
    std::lock_guard<std::mutex> lk(g_fake->mu);
    g_fake->closes++;
    ::close(*fd);
    *fd = -1;
    return 0;
}

const qv_pool_conn_ops kFakeOps = {fake_open, fake_close};

// True when the far end of `fd` has seen the close (end of file), waiting up to `ms`.
bool peer_closed(int peer, int ms) {
    pollfd p{peer, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char c;
    return recv(peer, &c, 1, MSG_DONTWAIT) == 0;
}

std::pair<int32_t, int32_t> counts() {
    int32_t total = -1, avail = -1;
    qv_connect_pool_counts(&total, &avail);
    return {total, avail};
}

class Pool : public testing::Test {
  protected:
    void SetUp() override {
        qv::set_log_enabled(false);
        g_fake = &fake_;
        qv_connect_pool_set_ops(&kFakeOps);
        ASSERT_EQ(init_connect_pool(), 0);
    }
    void TearDown() override {
        destory_connect_pool();
        qv_connect_pool_set_ops(nullptr);
        for (auto &[fd, peer] : fake_.peer) ::close(peer);
        g_fake = nullptr;
        qv::set_log_enabled(true);
    }
    int peer_of(int fd) {
        std::lock_guard<std::mutex> lk(fake_.mu);
        return fake_.peer.at(fd);
    }
    Fake fake_;
};

TEST_F(Pool, SecondBorrowWithinIdleWindowReusesTheConnection) {
    sock_handle *h = nullptr;
    ASSERT_EQ(QVConnect("127.0.0.2", &h, 500), 0);
    const int fd = h->fd;
    const uint64_t id = h->conn_id;
    EXPECT_EQ(counts(), std::make_pair(1, 0));
    h->ret = 0;
    ASSERT_EQ(QVClose(h), 0);
    EXPECT_EQ(counts(), std::make_pair(1, 1));
    ASSERT_EQ(QVConnect("127.0.0.2", &h, 500), 0);
    EXPECT_EQ(h->fd, fd);
    EXPECT_EQ(h->conn_id, id);
    EXPECT_EQ(h->timeout, 500);
    EXPECT_EQ(fake_.opens["127.0.0.2"], 1);
    QVClose(h);
}

// A request beside a stream of them opens a second connection; whichever is given back last, the next
// borrow takes the first one, so the stream stays where it was and the second idles out.
TEST_F(Pool, ABorrowTakesTheLongestOpenIdleConnection) {
    for (const bool firstBackLast : {false, true}) {
        SCOPED_TRACE(firstBackLast ? "the first given back last" : "the second given back last");
        sock_handle *first = nullptr, *second = nullptr;
        ASSERT_EQ(QVConnect("127.0.0.2", &first, 0), 0);
        ASSERT_EQ(QVConnect("127.0.0.2", &second, 0), 0);
        const uint64_t firstId = first->conn_id;
        ASSERT_NE(second->conn_id, firstId);
        first->ret = second->ret = 0;
        QVClose(firstBackLast ? second : first);
        QVClose(firstBackLast ? first : second);
        sock_handle *next = nullptr;
        ASSERT_EQ(QVConnect("127.0.0.2", &next, 0), 0);
        EXPECT_EQ(next->conn_id, firstId);
        QVClose(next);
        qv_close_all_connection();  // the next case opens two new ones
    }
}

TEST_F(Pool, IdleConnectionGoesOnlyToItsOwnAddress) {
    sock_handle *a = nullptr, *b = nullptr;
    ASSERT_EQ(QVConnect("127.0.0.2", &a, 0), 0);
    const int fd_a = a->fd;
    QVClose(a);
    ASSERT_EQ(QVConnect("127.0.0.3", &b, 0), 0);
    EXPECT_NE(b->fd, fd_a);
    EXPECT_EQ(fake_.opens["127.0.0.3"], 1);
    EXPECT_EQ(counts(), std::make_pair(2, 1));  // the idle one of .2 is still there
    QVClose(b);
    // Same address on another port is another device too.
    ASSERT_EQ(QVConnectPort("127.0.0.2", 13112, &a, 0), 0);
    EXPECT_NE(a->fd, fd_a);
    QVClose(a);
}

TEST_F(Pool, FailedExchangeClosesItsConnectionWithoutARequest) {
    sock_handle *h = nullptr;
    ASSERT_EQ(QVConnect("127.0.0.2", &h, 0), 0);
    const int peer = peer_of(h->fd);
    h->ret = 15000;
    EXPECT_EQ(QVClose(h), 0);
    EXPECT_EQ(counts(), std::make_pair(0, 0));
    EXPECT_TRUE(peer_closed(peer, 1000));
    EXPECT_EQ(fake_.closes, 0);
}

TEST_F(Pool, WatchdogClosesAnIdleConnectionWithACloseExchange) {
    sock_handle *h = nullptr;
    ASSERT_EQ(QVConnect("127.0.0.2", &h, 0), 0);
    const int peer = peer_of(h->fd);
    QVClose(h);
    EXPECT_TRUE(peer_closed(peer, 2000));
    EXPECT_EQ(counts(), std::make_pair(0, 0));
    std::lock_guard<std::mutex> lk(fake_.mu);
    EXPECT_EQ(fake_.closes, 1);
}

TEST_F(Pool, ThreeIdleConnectionsOneClosesAtOnce) {
    // A close seen under the 100 ms idle limit (counted from before the give-backs) was the count's doing,
    // and then exactly one went. On a loaded machine the watchdog's pass may come after the limit, where
    // age could explain the close too: such a round proves nothing, so rounds repeat until one does.
    using std::chrono::steady_clock;
    int telling = 0;
    for (int round = 0; round < 10 && telling == 0; ++round) {
        sock_handle *h[3];
        for (auto &x : h) ASSERT_EQ(QVConnect("127.0.0.2", &x, 0), 0);
        const auto start = steady_clock::now();
        for (auto &x : h) QVClose(x);
        int32_t left = 3;
        auto seen = std::chrono::milliseconds(0);
        while (left == 3 && seen < std::chrono::seconds(3)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            left = counts().first;
            seen = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
        }
        if (seen < std::chrono::milliseconds(95)) {
            EXPECT_EQ(left, 2) << "after " << seen.count() << " ms";
            ++telling;
        }
        // All go later, in every round.
        const auto deadline = steady_clock::now() + std::chrono::seconds(3);
        while (counts().first > 0 && steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(counts(), std::make_pair(0, 0));
    }
    EXPECT_GT(telling, 0) << "no round's watchdog pass came before the idle limit";
}

// The /proc folder of this process's thread named `name`; empty when none is.
std::string task_of(const std::string &name) {
    DIR *d = opendir("/proc/self/task");
    std::string out;
    while (dirent *e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(dir + "/comm");
        std::string got;
        std::getline(comm, got);
        if (got == name) out = dir;
    }
    if (d) closedir(d);
    return out;
}

// The voluntary context switches (its sleeps) of this process's thread named `name`; -1 when none is.
long wakes_of(const std::string &name) {
    const std::string dir = task_of(name);
    if (dir.empty()) return -1;
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
    return -1;
}

// True when this process's thread named `name` sleeps (its state in /proc is S).
bool asleep(const std::string &name) {
    const std::string dir = task_of(name);
    if (dir.empty()) return false;
    std::ifstream stat(dir + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// A quiet pool costs nothing: the watchdog sleeps until a connection is given back (it used to walk the
// pool every 60 ms), and still closes that one once its 100 ms have passed.
TEST_F(Pool, TheWatchdogOfAQuietPoolSleeps) {
    for (int i = 0; i < 2000 && wakes_of("qv-pool-watch") < 0; ++i)  // named as it starts
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long before = wakes_of("qv-pool-watch");
    ASSERT_GE(before, 0) << "no watchdog thread named qv-pool-watch";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the window measured
    EXPECT_LE(wakes_of("qv-pool-watch") - before, 1);  // at most the sleep it was going to at the start

    sock_handle *h = nullptr;
    ASSERT_EQ(QVConnect("127.0.0.2", &h, 0), 0);
    const int peer = peer_of(h->fd);
    const auto given = std::chrono::steady_clock::now();
    QVClose(h);
    EXPECT_TRUE(peer_closed(peer, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - given, std::chrono::milliseconds(100));
    EXPECT_EQ(counts(), std::make_pair(0, 0));
}

// A busy pool does not wake the watchdog at every give-back: only the first (it slept with nothing idle) and
// the walks that come due, one per idle limit at most. The connection still closes once left idle.
TEST_F(Pool, GiveBacksWakeTheWatchdogOnlyWhenAWalkComesDue) {
    for (int i = 0; i < 2000 && wakes_of("qv-pool-watch") < 0; ++i)  // named as it starts
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long before = wakes_of("qv-pool-watch");
    ASSERT_GE(before, 0) << "no watchdog thread named qv-pool-watch";
    const auto start = std::chrono::steady_clock::now();
    int peer = -1;
    for (int i = 0; i < 100; ++i) {
        // Each give-back meets the watchdog asleep: one it woke is counted once it sleeps again.
        for (int spin = 0; spin < 100000 && !asleep("qv-pool-watch"); ++spin) std::this_thread::yield();
        sock_handle *h = nullptr;
        ASSERT_EQ(QVConnect("127.0.0.2", &h, 0), 0);
        if (peer < 0) peer = peer_of(h->fd);
        h->ret = 0;  // a good exchange: the connection goes back idle
        QVClose(h);
    }
    EXPECT_EQ(fake_.opens["127.0.0.2"], 1);
    const long walks =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count() /
        100;
    // The first give-back, the walks due (and the one at the start it may have been going to), no more.
    EXPECT_LE(wakes_of("qv-pool-watch") - before, walks + 3);
    EXPECT_TRUE(peer_closed(peer, 5000));
    EXPECT_EQ(counts(), std::make_pair(0, 0));
}

TEST_F(Pool, AddressLongerThan32CharactersIsRefusedNotCut) {
    struct Case {
        std::string addr;
        int expect;
    };
    const std::string a32(32, '7');
    fake_.fail_open = 15000;  // the open is attempted and fails: result of the open, not a refusal
    for (const Case &c : {Case{a32, 15000}, Case{a32 + "8", -1}, Case{"", -1}}) {
        sock_handle *h = nullptr;
        fake_.last_ip.clear();
        EXPECT_EQ(QVConnect(c.addr.c_str(), &h, 0), c.expect) << c.addr.size();
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(fake_.last_ip, c.expect == -1 ? "" : c.addr);
    }
    sock_handle *h = nullptr;
    EXPECT_EQ(QVConnect(nullptr, &h, 0), -1);
    EXPECT_EQ(counts(), std::make_pair(0, 0));
}

TEST_F(Pool, CloseAllWhileBorrowedKeepsTheDescriptorUntilGiveBack) {
    sock_handle *old = nullptr, *fresh = nullptr;
    ASSERT_EQ(QVConnect("127.0.0.2", &old, 0), 0);
    const int peer = peer_of(old->fd);
    ASSERT_EQ(qv_close_all_connection(), 0);
    EXPECT_EQ(counts(), std::make_pair(0, 0));
    EXPECT_TRUE(peer_closed(peer, 1000));  // shut down at once
    ASSERT_EQ(QVConnect("127.0.0.2", &fresh, 0), 0);
    EXPECT_NE(fresh->fd, old->fd);  // the old number is still held: no second user of one socket
    EXPECT_NE(fresh->conn_id, old->conn_id);
    EXPECT_EQ(QVClose(old), 0);  // finds no pooled node; its descriptor is closed now
    EXPECT_EQ(counts(), std::make_pair(1, 0));
    fresh->ret = 0;
    EXPECT_EQ(QVClose(fresh), 0);
    EXPECT_EQ(counts(), std::make_pair(1, 1));
}

TEST_F(Pool, StaleHandleDoesNotGiveBackAnotherBorrowersConnection) {
    sock_handle *h = nullptr;
    ASSERT_EQ(QVConnect("127.0.0.2", &h, 0), 0);
    auto *stale = new sock_handle(*h);
    stale->conn_id += 1000;  // same descriptor number, other connection
    EXPECT_EQ(QVClose(stale), 0);
    EXPECT_EQ(counts(), std::make_pair(1, 0));  // still borrowed by h
    QVClose(h);
}

TEST_F(Pool, FailedOpenStoresNothingAndIsSaidOnce) {
    fake_.fail_open = 10003;
    std::string teed;
    qv::set_log_enabled(true);
    qv::set_log_sink([](const char *, unsigned long, void *) {}, nullptr);
    qv::set_log_tee([](const char *line, unsigned long len,
                       void *ctx) { static_cast<std::string *>(ctx)->append(line, len); },
                    &teed);
    sock_handle *h = nullptr;
    EXPECT_EQ(QVConnect("127.0.0.2", &h, 0), 10003);
    qv::set_log_tee(nullptr, nullptr);
    qv::set_log_sink(nullptr, nullptr);
    qv::set_log_enabled(false);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(counts(), std::make_pair(0, 0));
    // One error line for the try (a device that is gone is tried again and again).
    std::size_t errors = 0;
    for (std::size_t at = teed.find("[ERROR]"); at != std::string::npos; at = teed.find("[ERROR]", at + 1))
        ++errors;
    EXPECT_EQ(errors, 1u) << teed;
}

TEST_F(Pool, InitTwiceThenDestroyClosesEverything) {
    EXPECT_EQ(init_connect_pool(), 0);
    sock_handle *idle = nullptr, *busy = nullptr;
    ASSERT_EQ(QVConnect("127.0.0.2", &idle, 0), 0);
    ASSERT_EQ(QVConnect("127.0.0.3", &busy, 0), 0);
    const int p1 = peer_of(idle->fd), p2 = peer_of(busy->fd);
    QVClose(idle);
    EXPECT_EQ(destory_connect_pool(), 0);
    EXPECT_TRUE(peer_closed(p1, 0));
    EXPECT_TRUE(peer_closed(p2, 0));
    EXPECT_EQ(qv_connect_pool_counts(nullptr, nullptr), -1);
    EXPECT_EQ(QVClose(busy), -1);  // late give-back: handle freed, no pool
    sock_handle *h = nullptr;
    EXPECT_EQ(QVConnect("127.0.0.2", &h, 0), -1);
    EXPECT_EQ(qv_close_all_connection(), -1);
    EXPECT_EQ(destory_connect_pool(), 0);
}

TEST_F(Pool, ManyThreadsBorrowAndReturnWhileTheWatchdogRuns) {
    constexpr int kThreads = 8, kRounds = 300;
    std::atomic<int> shared_socket{0};
    std::mutex in_use_mu;
    std::map<int, int> in_use;  // fd -> borrowers
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string addr = "127.0.0." + std::to_string(2 + t % 3);
            for (int i = 0; i < kRounds; ++i) {
                sock_handle *h = nullptr;
                if (QVConnect(addr.c_str(), &h, 300) != 0) continue;
                {
                    std::lock_guard<std::mutex> lk(in_use_mu);
                    if (in_use[h->fd]++ > 0) shared_socket++;
                }
                if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                {
                    std::lock_guard<std::mutex> lk(in_use_mu);
                    in_use[h->fd]--;
                }
                h->ret = (i + t) % 11 == 0 ? 15000 : 0;
                QVClose(h);
                if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(120));
                if (t == 0 && i == kRounds / 2) qv_close_all_connection();
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(shared_socket.load(), 0);
    auto [total, avail] = counts();
    EXPECT_GE(total, avail);
    EXPECT_GE(avail, 0);
}

}  // namespace

// Without an installed pair the pool opens a plain TCP connection and ends it with a bare close.
TEST(PoolPlain, DefaultPairConnectsAndClosesPlainTcp) {
    qv::set_log_enabled(false);
    const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(lfd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lfd, 4), 0);
    ASSERT_EQ(::getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len), 0);

    qv_connect_pool_set_ops(nullptr);
    ASSERT_EQ(init_connect_pool(), 0);
    sock_handle *h = nullptr;
    ASSERT_EQ(QVConnectPort("127.0.0.1", ntohs(a.sin_port), &h, 1000), 0);
    const int peer = ::accept(lfd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    h->ret = 0;
    ASSERT_EQ(QVClose(h), 0);
    EXPECT_EQ(destory_connect_pool(), 0);
    EXPECT_TRUE(peer_closed(peer, 1000));  // closed without a byte sent
    ::close(peer);

    // Nothing listening: the open fails with the network code and nothing is stored.
    ::close(lfd);
    ASSERT_EQ(init_connect_pool(), 0);
    EXPECT_EQ(QVConnectPort("127.0.0.1", ntohs(a.sin_port), &h, 1000), 15000);
    EXPECT_EQ(counts(), std::make_pair(0, 0));
    EXPECT_EQ(destory_connect_pool(), 0);
    qv::set_log_enabled(true);
}
