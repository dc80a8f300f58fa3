/*
 * Runs the path, memory, descriptor and file-tree helpers against real pipes, sockets and
 * temporary directories, and checks return values together with what is left on disk. Tests that
 * build file trees share the FileUtil fixture, which gives each one its own root; the text, memory
 * and descriptor tests need none. Several tests walk a table of inputs and expected results and
 * name the failing input in the message. The umask belongs to the whole process, so tests change
 * it freely and the fixture puts it back. Where one end of a pipe or socket would block, a helper
 * thread drives it and is joined before the descriptors are closed.
 */
#include "link/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {
// Building a std::string from a null pointer is undefined, so null becomes a visible "(null)" that
// can be compared and printed.
std::string text_of(const char *p) {
    std::string s = p != nullptr ? p : "(null)";
    return s;
}

// Takes ownership of malloc'ed text such as path_join returns. The text is copied before the free,
// and a null result passes through as "(null)", so a failed allocation shows up as a mismatch.
std::string owned(char *p) {
    std::string s = text_of(p);
    std::free(p);
    return s;
}

// The temporary stream is destroyed at the end of the statement, so the content is flushed and
// closed before a test copies or moves the file. An existing file is replaced.
void write_file(const fs::path &p, const std::string &content) {
    std::ofstream(p, std::ios::binary) << content;
}

// A file that can't be opened reads as "", the same as an empty one, so expectations need
// non-empty content to prove that the file exists.
std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The mask drops the file type bits and keeps the permission, set-id and sticky bits. stat follows
// links, so for a link this is the mode of its target.
mode_t mode_of(const fs::path &p) {
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The mask is 0 for the moment between the two calls, so this must not run while another thread
// creates files.
mode_t current_umask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

// A fresh folder per test, removed afterwards; the umask is restored.
class FileUtil : public testing::Test {
  protected:
    void SetUp() override {
        saved_umask_ = current_umask();
        // mkdtemp overwrites the six X characters in place, so tmpl holds the real folder name
        // afterwards.
        std::string tmpl = (fs::temp_directory_path() / "qvfu-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
        umask(saved_umask_);
        std::error_code ec;
        // Removal needs owner access to the root. The error_code overloads keep a failed cleanup
        // from throwing out of TearDown.
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    fs::path root_;
    mode_t saved_umask_ = 022;
};

TEST(PathText, LastComponent) {
    struct Case {
        const char *path, *last;
    } cases[] = {{"name", "name"}, {"/a/b", "b"}, {"/a/b/", ""}, {"/", ""}, {"", ""}, {"a/b.txt", "b.txt"}};
    for (const auto &c : cases) EXPECT_STREQ(path_last_component(c.path), c.last) << c.path;
    char buf[] = "/x/y";
    // The non-const overload must point into the caller's own buffer: the last "/" of "/x/y" is at
    // index 2, so the result is buf + 3.
    EXPECT_EQ(path_last_component(buf), buf + 3);
}

// The rows cover who supplies the separator. "/data/" with "//a.txt" loses the name's slashes and
// keeps the one in dir; a null or empty dir has no final "/", so one is added and "a" becomes
// "/a"; the name "/" shrinks to nothing, which leaves "rel/".
TEST(PathText, Join) {
    struct Case {
        const char *dir, *name, *joined;
    } cases[] = {
        {"/data", "a.txt", "/data/a.txt"},
        {"/data/", "//a.txt", "/data/a.txt"},
        {nullptr, "a", "/a"},
        {"", "a", "/a"},
        {"/", "x", "/x"},
        {"d", "", "d/"},
        {"rel", "/", "rel/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(owned(path_join(c.dir, c.name)), c.joined) << text_of(c.dir) << "+" << c.name;
}

TEST(PathText, EndsWithCharAndParent) {
    // The result on a match is the character itself and not 1.
    EXPECT_EQ(ends_with_char("abc", 'c'), 'c');
    EXPECT_EQ(ends_with_char("abc", 'b'), 0);
    EXPECT_EQ(ends_with_char("", 'c'), 0);
    EXPECT_EQ(ends_with_char(nullptr, 'c'), 0);
    struct Case {
        const char *path, *parent;
    } cases[] = {{"/a/b", "/a"}, {"/a", ""}, {"a/b/", "a/b"}, {"name", "name"}};
    // Only the text before the last "/" is kept: "/a" has it at index 0 and gives "", while "a/b/"
    // loses just its final slash. Without a slash the whole text is copied.
    for (const auto &c : cases) {
        char *p = path_parent(c.path);
        EXPECT_NE(p, c.path);  // always a copy the caller frees
        EXPECT_EQ(owned(p), c.parent) << c.path;
    }
}

TEST(Memory, ZallocZeroesAndIsQuietForNothing) {
    // Capture has to start before the call, because the out-of-memory message would go to standard
    // output.
    testing::internal::CaptureStdout();
    void *none = zalloc(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::free(none);
    auto *p = static_cast<unsigned char *>(zalloc(4096));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
    std::free(p);
}

TEST(Descriptors, FullReadStopsAtEndOfStream) {
    struct Case {
        // The last row leaves 16 bytes unread in the pipe: full_read must stop at the requested
        // count and not drain the stream.
        size_t available, want, got;
    } cases[] = {{16, 16, 16}, {10, 16, 10}, {0, 16, 0}, {32, 16, 16}};
    for (const auto &c : cases) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        std::string data(c.available, 'd');
        ASSERT_EQ(write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
        // Closing the write end is what produces the end of stream. Without it the row with 10 of
        // 16 bytes would block forever.
        close(p[1]);
        char buf[64];
        EXPECT_EQ(full_read(p[0], buf, c.want), static_cast<ssize_t>(c.got)) << c.available;
        close(p[0]);
    }
    char b;
    EXPECT_EQ(full_read(-1, &b, 1), 0);  // an error is never a negative count
}

TEST(Descriptors, FullReadAndWriteRetryOnANonBlockingSocket) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    // Four pieces of 4 bytes, 5 ms apart, let the reader find the socket empty in between.
    // full_read has to treat EAGAIN as "try again" and gather all 16 bytes in one call.
    std::thread writer([fd = sv[1]] {
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(write(fd, "abcd", 4), 4);
        }
    });
    char buf[16];
    EXPECT_EQ(full_read(sv[0], buf, 16), 16);
    writer.join();
    EXPECT_EQ(std::string(buf, 16), "abcdabcdabcdabcd");

    EXPECT_EQ(full_write(-1, "x", 1), -1);
    // With a count of 0 the write loop is never entered, so the result is 0 and nothing reaches
    // the socket.
    EXPECT_EQ(full_write(sv[0], "x", 0), 0);
    const std::string big(1 << 20, 'w');  // more than the socket buffer: the writer meets EAGAIN
    // The other end must be drained at the same time: full_write retries for as long as the socket
    // is full and would never return without a reader.
    std::thread reader([fd = sv[1], n = big.size()] {
        std::string sink(n, '\0');
        EXPECT_EQ(full_read(fd, sink.data(), n), static_cast<ssize_t>(n));
    });
    EXPECT_EQ(full_write(sv[0], big.data(), big.size()), static_cast<ssize_t>(big.size()));
    reader.join();
    close(sv[0]);
    close(sv[1]);
}

TEST(Descriptors, ReadCountedAndCopyFd) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "0123456789", 10), 10);
    close(p[1]);
    char buf[16];
    size_t counter = 100;
    EXPECT_EQ(read_counted(p[0], buf, 4, &counter), 4);
    EXPECT_EQ(counter, 104u);
    // Six bytes remain of the ten. They are consumed and added to the counter before the end of
    // stream turns the result into 0, so 0 does not mean that nothing was read.
    EXPECT_EQ(read_counted(p[0], buf, 16, &counter), 0);  // the stream ends first
    close(p[0]);

    ASSERT_EQ(pipe(p), 0);
    const std::string data(10000, 'c');
    // Feeding from a thread keeps the test independent of the pipe's capacity. At 4096 bytes a
    // piece, 10000 bytes take at least three reads, so the total must be summed across them; the
    // close ends the copy.
    std::thread feeder([&] {
        full_write(p[1], data.data(), data.size());
        close(p[1]);
    });
    int out = open("/dev/null", O_WRONLY);
    EXPECT_EQ(copy_fd(p[0], out), 10000);
    feeder.join();
    close(out);
    close(p[0]);
    EXPECT_EQ(copy_fd(-1, 1), -1);
}

TEST_F(FileUtil, PathKinds) {
    fs::create_directory(root_ / "d");
    write_file(root_ / "f", "x");
    // The two functions differ for a plain file: path_kind reports 1, path_is_directory reports
    // -1. A path that goes through a file fails with ENOTDIR and not ENOENT, so it counts as an
    // error and not as missing.
    struct Case {
        fs::path path;
        int kind, is_dir;
    } cases[] = {
        {root_ / "d", 3, 1}, {root_ / "f", 1, -1}, {root_ / "missing", 0, 0}, {root_ / "f" / "x", -1, -1}};
    for (const auto &c : cases) {
        struct stat st;
        EXPECT_EQ(path_kind(c.path.c_str(), &st), c.kind) << c.path;
        EXPECT_EQ(path_is_directory(c.path.c_str()), c.is_dir) << c.path;
    }
}

TEST_F(FileUtil, CopyPathPlacesTheCopy) {
    fs::create_directories(root_ / "src" / "sub");
    write_file(root_ / "src" / "top.txt", "top");
    write_file(root_ / "src" / "sub" / "deep.txt", "deep");
    write_file(root_ / "file.txt", "file");
    fs::create_directory(root_ / "into");

    // The rows run in order on one tree, and "into" receives both the file and the directory. An
    // existing directory as target gets the source's last component appended; a missing target
    // becomes the copy itself, so "into2" holds "sub" directly.
    struct Case {
        const char *name;
        std::string src, dst;
        fs::path expect;  // a file whose content proves the copy
        std::string content;
    } cases[] = {
        {"file into a directory", (root_ / "file.txt").string(), (root_ / "into").string(),
         root_ / "into" / "file.txt", "file"},
        {"file to a new name", (root_ / "file.txt").string(), (root_ / "renamed.txt").string(),
         root_ / "renamed.txt", "file"},
        {"directory to a missing target", (root_ / "src").string(), (root_ / "copy").string(),
         root_ / "copy" / "sub" / "deep.txt", "deep"},
        {"directory into a directory", (root_ / "src").string(), (root_ / "into").string(),
         root_ / "into" / "src" / "top.txt", "top"},
        {"source with trailing slashes", (root_ / "src").string() + "//", (root_ / "into2").string(),
         root_ / "into2" / "sub" / "deep.txt", "deep"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(copy_path(c.src.c_str(), c.dst.c_str()), 1);
        EXPECT_EQ(read_file(c.expect), c.content);
    }
    EXPECT_EQ(copy_path((root_ / "missing").c_str(), (root_ / "x").c_str()), 0);
}

TEST_F(FileUtil, CopyTreeRefusesSameFileAndReplacesOldContent) {
    write_file(root_ / "a", "short");
    testing::internal::CaptureStdout();
    EXPECT_EQ(copy_tree((root_ / "a").c_str(), (root_ / "a").c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("are the same file"), std::string::npos);
    // The check by device and inode must come before the target is opened: O_TRUNC would empty the
    // file before a byte of it was read.
    EXPECT_EQ(read_file(root_ / "a"), "short");

    // A longer old target is cut to the source's length.
    write_file(root_ / "old", "a much longer previous content");
    EXPECT_EQ(copy_tree((root_ / "a").c_str(), (root_ / "old").c_str()), 1);
    EXPECT_EQ(read_file(root_ / "old"), "short");

    // A directory into a place inside itself is refused instead of copying without end.
    fs::create_directories(root_ / "self" / "sub");
    write_file(root_ / "self" / "sub" / "f", "f");
    // The target is created first and remembered by device and inode. Walking "self" then reaches
    // "self/sub/copy" as a source entry, recognises it and stops with 0. The part copied so far
    // stays on disk.
    EXPECT_EQ(copy_tree((root_ / "self").c_str(), (root_ / "self" / "sub" / "copy").c_str()), 0);
    // Here the target exists, so the copy would go to "self/sub/self", and the same check stops it
    // one level down.
    EXPECT_EQ(copy_path((root_ / "self").c_str(), (root_ / "self" / "sub").c_str()), 0);
    EXPECT_FALSE(fs::exists(root_ / "self" / "sub" / "copy" / "sub" / "copy"));

    // A directory onto a file is refused.
    fs::create_directory(root_ / "dir");
    EXPECT_EQ(copy_tree((root_ / "dir").c_str(), (root_ / "old").c_str()), 0);
}

TEST_F(FileUtil, CopiedDirectoriesKeepTheirModeWithoutTouchingTheUmask) {
    umask(0077);
    struct Case {
        // The copy's mode is the source's permission bits with 0700 added, so 0555 becomes 0755.
        // Under the umask 0077 a plain mkdir would leave 0700 in every row, which is why 0755 and
        // 0750 show that the mode was set explicitly.
        mode_t src, copy;
    } cases[] = {{0755, 0755}, {0750, 0750}, {0555, 0755}, {0700, 0700}};
    int i = 0;
    for (const auto &c : cases) {
        fs::path src = root_ / ("s" + std::to_string(i));
        fs::path dst = root_ / ("t" + std::to_string(i++));
        fs::create_directory(src);
        // chmod is needed because the umask also limits the mode of the source directory made
        // above.
        ASSERT_EQ(chmod(src.c_str(), c.src), 0);
        EXPECT_EQ(copy_tree(src.c_str(), dst.c_str()), 1);
        EXPECT_EQ(mode_of(dst), c.copy) << std::oct << c.src;
        EXPECT_EQ(current_umask(), 0077u);
    }
}

TEST_F(FileUtil, RemovalNeverFollowsLinks) {
    fs::create_directories(root_ / "outside" / "keep");
    write_file(root_ / "outside" / "keep" / "precious.txt", "keep me");
    write_file(root_ / "outside" / "file.txt", "keep me too");
    fs::create_directories(root_ / "tree" / "a" / "b");
    write_file(root_ / "tree" / "a" / "b" / "x", "x");
    write_file(root_ / "tree" / "y", "y");
    // One link to a directory, one to a file and one to nothing. Each must be unlinked as an entry
    // of the tree; following the first would delete precious.txt.
    fs::create_directory_symlink(root_ / "outside" / "keep", root_ / "tree" / "a" / "dirlink");
    fs::create_symlink(root_ / "outside" / "file.txt", root_ / "tree" / "filelink");
    fs::create_symlink(root_ / "nowhere", root_ / "tree" / "dangling");

    EXPECT_EQ(remove_path_recursive((root_ / "tree").c_str()), 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "tree")));
    EXPECT_EQ(read_file(root_ / "outside" / "keep" / "precious.txt"), "keep me");
    EXPECT_EQ(read_file(root_ / "outside" / "file.txt"), "keep me too");

    // A link given as the path itself, with or without a trailing "/": the link goes, its target stays.
    for (const char *suffix : {"", "/"}) {
        // Both rounds use the same name, so creating the link in the second round also depends on
        // the first removal having worked.
        fs::path link = root_ / "toplink";
        fs::create_directory_symlink(root_ / "outside", link);
        std::string arg = link.string() + suffix;
        EXPECT_EQ(remove_path_recursive(arg.c_str()), 1) << arg;
        // symlink_status looks at the link itself, so the answer does not depend on the target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        EXPECT_TRUE(fs::exists(root_ / "outside" / "keep" / "precious.txt"));
    }
    EXPECT_EQ(remove_path_recursive((root_ / "missing").c_str()), 0);
}

TEST_F(FileUtil, MoveRenamesAndDoesNotCopyOnOtherFailures) {
    write_file(root_ / "a.txt", "payload");
    EXPECT_EQ(move_path((root_ / "a.txt").c_str(), (root_ / "b.txt").c_str()), 0);
    EXPECT_EQ(read_file(root_ / "b.txt"), "payload");
    EXPECT_FALSE(fs::exists(root_ / "a.txt"));

    // rename refuses a file onto a non-empty directory; the move must fail and leave both alone.
    fs::create_directories(root_ / "full");
    write_file(root_ / "full" / "inside", "i");
    // Falling back to a copy here would succeed and put the file at "full/b.txt", so copying is
    // reserved for EXDEV.
    EXPECT_EQ(move_path((root_ / "b.txt").c_str(), (root_ / "full").c_str()), -1);
    EXPECT_EQ(read_file(root_ / "b.txt"), "payload");
    EXPECT_FALSE(fs::exists(root_ / "full" / "b.txt"));

    // A directory into its own subdirectory: refused, nothing copied.
    EXPECT_EQ(move_path((root_ / "full").c_str(), (root_ / "full" / "deeper").c_str()), -1);
    EXPECT_TRUE(fs::exists(root_ / "full" / "inside"));
    EXPECT_FALSE(fs::exists(root_ / "full" / "deeper"));

    EXPECT_EQ(move_path(nullptr, "x"), -1);
    EXPECT_EQ(move_path("x", nullptr), -1);
}

TEST_F(FileUtil, MoveAcrossFileSystemsCopiesThenRemoves) {
    const fs::path other_fs = "/dev/shm";
    struct stat a, b;
    // rename reports EXDEV only between file systems, so equal device numbers would leave the
    // copying path untested.
    if (stat(other_fs.c_str(), &b) != 0 || stat(root_.c_str(), &a) != 0 || a.st_dev == b.st_dev ||
        access(other_fs.c_str(), W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system";
    }
    std::string tmpl = (other_fs / "qvfu-XXXXXX").string();
    // This second folder lies outside root_, so TearDown does not reach it and the test removes it
    // at its end.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    fs::path there = tmpl;

    write_file(root_ / "f.bin", std::string(10000, 'f'));
    fs::create_directories(root_ / "d" / "sub");
    write_file(root_ / "d" / "sub" / "n.txt", "nested");

    EXPECT_EQ(move_path((root_ / "f.bin").c_str(), (there / "f.bin").c_str()), 0);
    EXPECT_EQ(read_file(there / "f.bin"), std::string(10000, 'f'));
    EXPECT_FALSE(fs::exists(root_ / "f.bin"));

    // "d" does not exist under the target folder yet, so the tree is copied to that name and not
    // to "d/d".
    EXPECT_EQ(move_path((root_ / "d").c_str(), (there / "d").c_str()), 0);
    EXPECT_EQ(read_file(there / "d" / "sub" / "n.txt"), "nested");
    EXPECT_FALSE(fs::exists(root_ / "d"));
    fs::remove_all(there);
}

TEST_F(FileUtil, MakeDirectorySetsModesExplicitly) {
    umask(0277);  // without owner write: intermediate levels must still be usable
    fs::create_directory(root_ / "a");
    std::string path = (root_ / "a" / "b" / "c").string();
    EXPECT_EQ(make_directory_parents(path.c_str()), 0);
    // mkdir under the umask 0277 gives 0777 & ~0277 = 0500, and adding owner write and search
    // (0300) makes 0700. The last directory is set to the requested 0777 regardless of the umask.
    EXPECT_EQ(mode_of(root_ / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(root_ / "a" / "b" / "c"), 0777u);
    EXPECT_EQ(current_umask(), 0277u);

    umask(0022);
    // 0711 differs from the 0777 that make_directory_parents asks for, so a mode applied to an
    // existing directory would be noticed.
    ASSERT_EQ(chmod(path.c_str(), 0711), 0);
    EXPECT_EQ(make_directory_parents(path.c_str()), 0);  // present: fine, mode kept
    EXPECT_EQ(mode_of(path), 0711u);

    std::string single = (root_ / "single").string();
    EXPECT_EQ(make_directory(single.c_str(), 0750, 0), 0);
    EXPECT_EQ(mode_of(single), 0750u);
    EXPECT_EQ(make_directory(single.c_str(), -1, 0), -1);  // exists, without the parents flag
    std::string orphan = (root_ / "no" / "parent").string();
    EXPECT_EQ(make_directory(orphan.c_str(), -1, 0), -1);
    EXPECT_EQ(make_directory(".", -1, 0), 0);
    std::string through_file = (root_ / "a" / "b" / "c" / "f").string();
    write_file(through_file, "x");
    std::string below_file = through_file + "/z";
    // mkdir reports EEXIST for the prefix "f", but that prefix is a file; an existing prefix is
    // accepted only when it is a directory.
    EXPECT_EQ(make_directory_parents(below_file.c_str()), -1);
}
}  // namespace

// The kept descriptor of /proc/self/fd leads to this process's descriptors, also in a child made by fork
// after the parent opened its own: there the inherited one would lead to the parent's.
TEST(Descriptors, KeptDescriptorFolderIsEachProcesssOwn) {
    const int fds = qv_fd_folder();
    ASSERT_GE(fds, 0);
    // The second call must return the kept descriptor and not open another.
    EXPECT_EQ(qv_fd_folder(), fds);
    // A descriptor number open in the child only: the parent closes its copy before the fork.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    close(pipe_fds[1]);
    const std::string name = std::to_string(pipe_fds[0]);
    char link[64] = {};
    // The pipe was opened after the folder, so this shows that the kept descriptor lists the
    // current descriptors and not those of its opening time.
    ASSERT_GT(readlinkat(fds, name.c_str(), link, sizeof link - 1), 0);
    close(pipe_fds[0]);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only system calls here: another thread may have held a lock at the fork.
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        char self[16];
        std::snprintf(self, sizeof self, "%d", fd);
        char got[64] = {};
        // The fork handler has closed the inherited folder and reset the kept value, so this call
        // opens the child's own. Through the parent's folder the child's new descriptor would not
        // be found.
        const ssize_t n = readlinkat(qv_fd_folder(), self, got, sizeof got - 1);
        // readlinkat adds no terminator, so the length 9 of "/dev/null" is compared along with the
        // bytes. _exit skips exit handlers and stream flushing that belong to the parent's test
        // run.
        _exit(n == 9 && std::memcmp(got, "/dev/null", 9) == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child read the parent's descriptors";
}
