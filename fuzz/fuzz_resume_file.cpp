// Arbitrary bytes as a download's resume file (a killed process, a full disk or another program may have
// left anything there): the reader takes whole 40-byte records only, each exactly as stored.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/qv_log.h"
#include "base/record_list.h"

namespace {

// The input as a plain file of this user's in a private folder, read by its name as a resume file is (the
// reader opens no link, so a /proc/self/fd name would be refused).
std::string g_dir;
std::string g_path;

void removeFolder() {
    ::unlink(g_path.c_str());
    ::rmdir(g_dir.c_str());
}

bool writeInput(const uint8_t *data, size_t size) {
    if (g_dir.empty()) {
        char dir[] = "/tmp/qv-fuzz-resume-XXXXXX";
        if (mkdtemp(dir) == nullptr) return false;
        g_dir = dir;
        g_path = g_dir + "/resume";
        std::atexit(removeFolder);
    }
    const int fd = ::open(g_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && done == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool muted = (qv::set_log_enabled(false), true);
    (void)muted;
    if (!writeInput(data, size)) __builtin_trap();  // the input must reach the reader
    record_dnode *list = nullptr;
    const int count = read_list_from_file(g_path.c_str(), &list);
    if (count != static_cast<int>(size / QV_RECORD_IMAGE_SIZE)) __builtin_trap();
    // The list runs in the reverse of the file's order.
    int i = count;
    for (const record_dnode *n = list; n; n = n->next) {
        --i;
        record_dnode want{};
        record_from_image(data + static_cast<size_t>(i) * QV_RECORD_IMAGE_SIZE, &want);
        if (i < 0 || n->index != want.index || n->start != want.start || n->cur != want.cur ||
            n->end != want.end)
            __builtin_trap();
    }
    if (i != 0) __builtin_trap();
    destory_record_list(list);
    return 0;
}
