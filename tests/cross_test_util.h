// Helpers of the tests that run the client against an emulated device in this process: the client side
// brought up and pointed at the device, and the files and descriptors the tests look at.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "base/client_file_task.h"
#include "base/qv_log.h"
#include "command/frame_state.h"
#include "command/ppc_qv_client.h"
#include "command/qv_net_connect.h"
#include "device.h"
#include "fuse_disk.h"
#include "link/connect_pool.h"
#include "link/qvcrypt.h"

namespace cross_test {

// A loopback address of the running test's own: ctest runs every test as its own process, in parallel, so
// the device of each test binds an address no other test uses. It comes from the full test name (and
// `index`, for a test with several devices), so a failure repeats on the same address; it lies in
// 127.1.0.1 to 127.254.255.254, away from 127.0.0.0/24 where the fixed services are.
inline std::string device_addr(unsigned index = 0) {
    const testing::TestInfo *t = testing::UnitTest::GetInstance()->current_test_info();
    const std::string key =
        std::string(t ? t->test_suite_name() : "") + "." + (t ? t->name() : "") + "#" + std::to_string(index);
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    return "127." + std::to_string(1 + (h >> 48) % 254) + "." + std::to_string((h >> 24) % 256) + "." +
           std::to_string(1 + h % 254);
}

// Log off, cipher and connection pool up (wrap in ASSERT_NO_FATAL_FAILURE).
inline void client_up() {
    qv::set_log_enabled(false);
    ASSERT_EQ(qv_crypt_init(), 0);
    qv_net_connect_install();
    ASSERT_EQ(init_connect_pool(), 0);
}

// Starts the device and makes it the one the calls talk to (wrap in ASSERT_NO_FATAL_FAILURE).
inline void use_device(qvemu::Device &dev, const char *addr) {
    ASSERT_TRUE(dev.start()) << dev.last_error();
    qv_set_device_port(dev.port());
    qv_frame_set_current_device(addr);
}

// Undoes both: the device stopped, the client side down, the log back on.
inline void device_and_client_down(qvemu::Device &dev) {
    qv_frame_reset();
    qv_set_device_port(0);
    dev.stop();
    destory_connect_pool();
    qv_crypt_release();
    qv::set_log_enabled(true);
}

// `n` bytes from a generator seeded with `seed`.
inline std::string bytes_of(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s) c = static_cast<char>(gen());
    return s;
}

inline void write_all(const std::filesystem::path &p, const std::string &s) {
    std::ofstream(p, std::ios::binary) << s;
}

// The descriptors this process has open.
inline size_t open_fds() {
    size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// Kills that follow a transfer's progress, not the clock: a child process arms a kill point and installs
// await_kill_point as its task's progress callback; once the transfer has brought the file to `at` bytes
// (before its end) the child writes a byte to `fd` and waits there to be killed.
inline int64_t g_kill_point_at = -1;
inline int g_kill_point_fd = -1;

inline void arm_kill_point(int64_t at, int fd) {
    g_kill_point_at = at;
    g_kill_point_fd = fd;
}

inline void await_kill_point(client_file_task *t) {
    const int64_t pos = t->cur_progress.load();
    if (g_kill_point_at < 0 || pos < g_kill_point_at || pos >= t->total_progress.load()) return;
    const char c = 'k';
    if (::write(g_kill_point_fd, &c, 1) != 1) ::_exit(91);
    for (;;) ::pause();
}

// The parent's side, on the read end of the child's pipe (its own write end closed): true when the child
// waits at its kill point; false when it ended first. However long it takes to get there: a child that hangs
// meets the test's time-out.
inline bool child_at_kill_point(int fd) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    return ::poll(&p, 1, -1) == 1 && ::read(fd, &c, 1) == 1;
}

// A folder on the FUSE disk of testbed/fatdisk (no hard links, no rename flags, no unnamed files, as FAT and
// exFAT sticks through FUSE) that fails as a failing disk does when told to: set() writes its rules (see
// fat_like_fs.c: "write EIO 600000", "create EPERM non-ascii" ...), lift() takes them away. Mounted under
// `base`; why() says why not when mounted() is false.
class FaultyDisk {
  public:
    explicit FaultyDisk(const std::filesystem::path &base)
        : mount_(base / "faulty-disk"), back_(base / "faulty-disk-back"), rules_(base / "faulty-disk.rules") {
        std::filesystem::create_directories(mount_);
        std::filesystem::create_directories(back_);
        lift();
#ifdef QV_FAT_LIKE_FS
        pid_ = qvtest::start_fuse_disk(QV_FAT_LIKE_FS, base, back_, mount_, rules_.c_str(), &why_);
        mounted_ = pid_ > 0;
#else
        why_ = qvtest::kNoFuseDisk;
#endif
    }
    // Detached, the mount lives on while a file of it is open (a failed test's): the fixture is told to end.
    ~FaultyDisk() {
        if (mounted_) umount2(mount_.c_str(), MNT_DETACH);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    FaultyDisk(const FaultyDisk &) = delete;
    FaultyDisk &operator=(const FaultyDisk &) = delete;
    void set(const std::string &rules) {
        write_all(rules_, rules + "\n");
    }
    void lift() {
        write_all(rules_, "");
    }
    bool mounted() const {
        return mounted_;
    }
    const std::string &why() const {
        return why_;
    }
    const std::filesystem::path &folder() const {
        return mount_;
    }

  private:
    std::filesystem::path mount_, back_, rules_;
    pid_t pid_ = -1;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace cross_test
