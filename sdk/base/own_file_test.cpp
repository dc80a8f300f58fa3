/*
 * Checks qv_open_own_file against a real temporary folder. Each table case builds one kind of
 * entry at the same name, next to a second file that the links point to, and is tried with write
 * and read flags; the entry is rebuilt for each try so that none sees what the one before left.
 * Errors of the open itself, for a missing or an already taken name, are checked after the table.
 */
#include "base/own_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each kind of entry at the name, opened for writing (created when missing) and for reading: a plain file
// of ours opens; anything else is refused with its errno, at once (a FIFO too), and stays as it was.
TEST(OwnFile, OnlyThisUsersPlainFileWithOneNameOpens) {
    char tmpl[] = "/tmp/qv_own_file_XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const fs::path other = dir / "other", at = dir / "at";
    struct Case {
        const char *name;
        std::function<void()> make;
        int want_errno;  // 0: opens
    };
    const Case cases[] = {
        {"nothing (created)", [] {}, 0},
        {"our plain file", [&] { std::ofstream(at) << "x"; }, 0},
        {"symbolic link", [&] { fs::create_symlink(other, at); }, ELOOP},
        {"hard link", [&] { fs::create_hard_link(other, at); }, EMLINK},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }, -1},  // ENXIO (write) or EINVAL (read)
        {"folder", [&] { fs::create_directory(at); }, EISDIR},
        {"another user's file",
         [&] {
             std::ofstream(at) << "x";
             // Giving the file to user 65534 needs the privilege to change owners, so this case
             // counts on a run as root.
             ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
         },
         EPERM},
    };
    for (const auto &c : cases) {
        for (const int flags : {O_WRONLY | O_CREAT, O_RDONLY}) {
            SCOPED_TRACE(std::string(c.name) + (flags == O_RDONLY ? ", read" : ", write"));
            fs::remove_all(at);
            fs::remove(other);
            std::ofstream(other) << "other";
            c.make();
            const bool existed = fs::exists(fs::symlink_status(at));
            // With nothing at the name, a read has no O_CREAT to make the file, so only the write
            // try applies.
            if (!existed && flags == O_RDONLY) continue;
            errno = 0;
            const int fd = qv_open_own_file(at.c_str(), flags, 0644);
            // Saved at once, before the assertions can change errno.
            const int err = errno;
            if (c.want_errno == 0) {
                ASSERT_GE(fd, 0);
                EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
                EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
                close(fd);
            } else {
                EXPECT_EQ(fd, -1);
                if (c.want_errno > 0) {
                    EXPECT_EQ(err, c.want_errno);
                } else {
                    EXPECT_TRUE(err == ENXIO || err == EINVAL) << err;
                }
                // Both links lead to this file, so its unchanged text shows that no refused open
                // wrote or truncated through them.
                std::ifstream in(other);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "other");
            }
        }
    }
    errno = 0;
    EXPECT_EQ(qv_open_own_file((dir / "missing").c_str(), O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    std::ofstream(dir / "taken") << "x";
    EXPECT_EQ(qv_open_own_file((dir / "taken").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), -1);
    EXPECT_EQ(errno, EEXIST);
    fs::remove_all(dir);
}

}  // namespace
