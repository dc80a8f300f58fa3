// The FUSE disk of testbed/fatdisk (fat-like-fs) started for a test and waited for until it is mounted. Plain
// POSIX, for the SDK's cross tests and the app's tests alike: a test file that uses it gets the fixture's
// path as QV_FAT_LIKE_FS where libfuse3 is there (tests/CMakeLists.txt, app/CMakeLists.txt).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace qvtest {

// Why there is no FUSE disk in a build without QV_FAT_LIKE_FS.
inline constexpr const char *kNoFuseDisk = "built without libfuse3 (scripts/install-deps installs it)";

// Starts `program` over `back` at `mount` (a folder under `base`), with its rules file `faults` when not
// null, and waits until it is mounted: the fixture's pid, or -1 with `why` said.
inline pid_t start_fuse_disk(const char *program, const std::filesystem::path &base,
                             const std::filesystem::path &back, const std::filesystem::path &mount,
                             const char *faults, std::string *why) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (faults)
            ::execl(program, program, "--faults", faults, back.c_str(), mount.c_str(), "-f", "-s", nullptr);
        else
            ::execl(program, program, back.c_str(), mount.c_str(), "-f", "-s", nullptr);
        ::_exit(127);
    }
    if (pid < 0) {
        *why = "no process for the FUSE fixture (fork failed)";
        return -1;
    }
    // Mounted once the folder is another file system's root; a fixture that ended did not mount.
    struct stat parent {};
    ::stat(base.c_str(), &parent);
    for (;;) {
        struct stat st {};
        if (::stat(mount.c_str(), &st) == 0 && st.st_dev != parent.st_dev) return pid;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            *why = "the FUSE fixture could not mount (no /dev/fuse, or not root?)";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polls the mount, not a delay
    }
}

}  // namespace qvtest
