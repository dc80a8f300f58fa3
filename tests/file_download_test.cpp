// Resumable file downloads against the device emulator serving real files: names, side files, resume after a
// cancel or a dropped connection, crash safety under SIGKILL, hostile device replies and a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/client_file_task.h"
#include "base/file_transfer_task.h"
#include "base/local_fault.h"
#include "base/log_lines_test_util.h"
#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "base/record_list.h"
#include "codec/file_parse_attr.h"
#include "command/download_id.h"
#include "command/download_process.h"
#include "command/frame_state.h"
#include "command/ppc_qv_client.h"
#include "command/qv_net_connect.h"
#include "command/qvhttp_download.h"
#include "cross_test_util.h"
#include "device.h"
#include "handlers.h"
#include "handlers_download.h"
#include "link/connect_pool.h"
#include "link/file_util.h"
#include "link/qvcrypt.h"
#include "taken_names_table.h"

namespace fs = std::filesystem;

namespace {

using cross_test::bytes_of;
using cross_test::open_fds;
using cross_test::write_all;

std::string read_all(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> out;
    for (auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Regular files of a folder: name to content.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path &dir) {
    Snapshot out;
    for (auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename().string()] = read_all(e.path());
    return out;
}

bool ends_with(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool is_side_file(const std::string &name) {
    return ends_with(name, ".qvc") || ends_with(name, ".qvc.cfg") || ends_with(name, ".qvc.uuid");
}

// A name the renaming rule may give the device file `name`: itself, or "(N)" before its last ".".
bool is_candidate(const std::string &got, const std::string &name) {
    if (got == name) return true;
    const size_t dot = name.rfind('.');
    const std::string prefix = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    if (got.size() < prefix.size() + ext.size() + 3 || got.compare(0, prefix.size(), prefix) != 0 ||
        !ends_with(got, ext))
        return false;
    const std::string mid = got.substr(prefix.size(), got.size() - prefix.size() - ext.size());
    return mid.size() >= 3 && mid.front() == '(' && mid.back() == ')' && mid[1] != '0' &&
           std::all_of(mid.begin() + 1, mid.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

// The download invariant, for downloads of `device_bytes` as `name` into `folder` that gave `results`: each 0
// stands for one new file under a name of the renaming rule holding exactly the device's bytes (size and
// content) with none of its three side files left; no other result added such a file; and every file that
// was there before, side files aside, is unchanged.
void expect_download_invariant(const fs::path &folder, const std::string &name,
                               const std::string &device_bytes, const Snapshot &before,
                               const std::vector<int> &results) {
    const Snapshot after = snapshot(folder);
    size_t complete = 0;
    for (const auto &[n, content] : after) {
        if (before.count(n) || !is_candidate(n, name) || content.size() != device_bytes.size() ||
            content != device_bytes)
            continue;
        ++complete;
        const DownloadSideNames side = download_side_names((folder / n).string());
        for (const std::string &p : {side.tmp, side.cfg, side.uuid})
            EXPECT_FALSE(fs::exists(p)) << p << " left behind";
    }
    const size_t zeros = static_cast<size_t>(std::count(results.begin(), results.end(), 0));
    EXPECT_EQ(complete, zeros) << "files holding the device's bytes, against 0 results";
    for (const auto &[n, content] : before) {
        if (is_side_file(n)) continue;
        auto it = after.find(n);
        EXPECT_TRUE(it != after.end() && it->second == content) << n << " replaced or changed";
    }
}

// Every character of `s` is a whole UTF-8 sequence (lead byte and its continuation bytes).
bool whole_utf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// The first record of a resume file.
bool first_record(const fs::path &cfg, record_dnode *out) {
    std::string img = read_all(cfg);
    if (img.size() < QV_RECORD_IMAGE_SIZE) return false;
    record_from_image(reinterpret_cast<const unsigned char *>(img.data()), out);
    return true;
}

struct Progress {
    std::atomic<int64_t> cancel_at{-1};  // cancel once this many bytes are done
    std::function<void(client_file_task *)> hook;
    std::atomic<int> calls{0};
};

void on_progress(client_file_task *t) {
    auto *p = static_cast<Progress *>(t->user_ctx);
    ++p->calls;
    if (p->hook) p->hook(t);
    if (p->cancel_at >= 0 && t->cur_progress >= p->cancel_at) t->cancel_status = -1;
}

// A folder on a disk without hard links or rename flags, as FAT and exFAT sticks are through FUSE (the
// fat-like-fs fixture over a folder, or an exFAT image through exfat-fuse) or a FAT image mounted by the
// kernel; `why` says why there is none.
class OddDisk {
  public:
    enum class Kind { FuseFatLike, ExfatFuse, Vfat };
    OddDisk(Kind kind, const fs::path &base) : mount_(base / "disk") {
        fs::create_directories(mount_);
        if (kind == Kind::FuseFatLike) {
#ifdef QV_FAT_LIKE_FS
            const fs::path back = base / "disk-back";
            fs::create_directories(back);
            pid_ = qvtest::start_fuse_disk(QV_FAT_LIKE_FS, base, back, mount_, nullptr, &why_);
            mounted_ = pid_ > 0;
#else
            why_ = qvtest::kNoFuseDisk;
#endif
        } else if (kind == Kind::ExfatFuse) {
            const fs::path image = base / "exfat.img";
            const std::string make =
                "truncate -s 64M " + image.string() + " && mkfs.exfat " + image.string() + " >/dev/null 2>&1";
            if (std::system(make.c_str()) != 0) {
                why_ = "no mkfs.exfat (exfatprogs; scripts/install-deps installs it)";
                return;
            }
            // exfat-fuse reads a block device: the image's loop device.
            if (FILE *p = popen(("losetup -f --show " + image.string() + " 2>/dev/null").c_str(), "r")) {
                char dev[64] = {};
                if (std::fgets(dev, sizeof dev, p)) loop_ = std::string(dev, std::strcspn(dev, "\n"));
                pclose(p);
            }
            if (loop_.empty()) {
                why_ = "no loop device for the exFAT image (not root?)";
                return;
            }
            const std::string mount =
                "mount.exfat-fuse " + loop_ + " " + mount_.string() + " >/dev/null 2>&1";
            struct stat parent {
            }, st{};
            stat(base.c_str(), &parent);
            if (std::system(mount.c_str()) == 0 && stat(mount_.c_str(), &st) == 0 &&
                st.st_dev != parent.st_dev)
                mounted_ = true;
            else
                why_ =
                    "the exFAT image cannot be mounted through FUSE (exfat-fuse; scripts/install-deps "
                    "installs it)";
        } else {
            const fs::path image = base / "fat.img";
            const std::string make =
                "truncate -s 64M " + image.string() + " && mkfs.vfat " + image.string() + " >/dev/null 2>&1";
            const std::string mount =
                "mount -o loop " + image.string() + " " + mount_.string() + " 2>/dev/null";
            if (std::system(make.c_str()) != 0)
                why_ = "no mkfs.vfat (dosfstools; scripts/install-deps installs it)";
            else if (std::system(mount.c_str()) != 0)
                why_ =
                    "a FAT image cannot be loop-mounted here (not root, no loop device or no vfat in the "
                    "kernel)";
            else
                mounted_ = true;
        }
    }
    ~OddDisk() {
        if (mounted_) umount2(mount_.c_str(), MNT_DETACH);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);  // ends once unmounted
        }
        if (!loop_.empty() && std::system(("losetup -d " + loop_ + " 2>/dev/null").c_str()) != 0)
            std::fprintf(stderr, "loop device %s not detached\n", loop_.c_str());
    }
    OddDisk(const OddDisk &) = delete;
    OddDisk &operator=(const OddDisk &) = delete;
    bool mounted() const {
        return mounted_;
    }
    const std::string &why() const {
        return why_;
    }
    const fs::path &folder() const {
        return mount_;
    }

  private:
    fs::path mount_;
    std::string loop_;  // the exFAT image's loop device
    pid_t pid_ = -1;
    bool mounted_ = false;
    std::string why_;
};

class FileDownload : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(cross_test::client_up());
        base_ = fs::path(testing::TempDir()) / ("file_download_" + std::to_string(getpid()));
        fs::remove_all(base_);
        root_ = base_ / "device";
        local_ = base_ / "local";
        fs::create_directories(root_);
        fs::create_directories(local_);
        dev_ = std::make_unique<qvemu::Device>(root_.string(), addr_, 0);  // ephemeral: tests run in parallel
        qvemu::install_default_handlers(*dev_);
        script_ = std::make_shared<qvemu::DownloadScript>();
        qvemu::install_download_handler(*dev_, script_);
        ASSERT_NO_FATAL_FAILURE(cross_test::use_device(*dev_, addr_.c_str()));
    }
    void TearDown() override {
        cross_test::device_and_client_down(*dev_);
        fs::remove_all(base_);
    }

    // One download, checked against the download invariant.
    int download(const char *device_path, Progress *progress = nullptr, const fs::path &folder = {},
                 int32_t task_type = 0) {
        const fs::path dir = folder.empty() ? local_ : folder;
        const Snapshot before = snapshot(dir);
        const int rc = download_raw(device_path, progress, dir, task_type);
        const fs::path device_file = root_ / fs::path(device_path).relative_path();
        const std::string bytes = fs::is_regular_file(device_file) ? read_all(device_file) : std::string();
        expect_download_invariant(dir, fs::path(device_path).filename().string(), bytes, before, {rc});
        return rc;
    }

    // One download, unchecked: for downloads that run side by side (the caller checks them together).
    int download_raw(const char *device_path, Progress *progress = nullptr, const fs::path &folder = {},
                     int32_t task_type = 0) {
        Progress local;
        client_file_task *t = client_file_task_new();
        t->token = 5;
        t->task_type = task_type;
        t->chunk_cb = on_progress;
        t->user_ctx = progress ? progress : &local;
        path_info p{device_path, 1, 0};
        int rc = QV_FileDownload((folder.empty() ? local_ : folder).c_str(), &p, t);
        client_file_task_free(t);
        return rc;
    }

    const std::string addr_ = cross_test::device_addr();
    fs::path base_, root_, local_;
    std::unique_ptr<qvemu::Device> dev_;
    std::shared_ptr<qvemu::DownloadScript> script_;

    void hostile_replies(const std::string &src);
    void second_download_at_each_step(const std::string &src, const std::vector<int> &steps);
    void killed_and_restarted(int64_t size, int runs, const std::string &name = "crash.bin");
    void placement_on(OddDisk::Kind kind);
    // Runs the child download of `name` into `folder` (see FileDownloadChild): its exit status. With
    // `die_at` >= 0 the child kills itself right after that DownloadStep.
    int child_download(const fs::path &folder, const std::string &name, int die_at);
};

TEST_F(FileDownload, FreshDownloadTakesAFreeNameAndKeepsSideFilesWhilePartial) {
    // A file above the limit of downloads without side files. The first read takes at most
    // QVHTTP_DOWNLOAD_READ bytes and the record is written after it; the file is longer than that, so
    // progress calls while partial come after the record, however the bytes arrive.
    constexpr int64_t size =
        QV_DOWNLOAD_WHOLE_LIMIT + QVHTTP_DOWNLOAD_READ + 2 * QVHTTP_DOWNLOAD_BLOCK + 4000;
    const std::string src = bytes_of(size, 1);
    write_all(root_ / "data.bin", src);
    write_all(local_ / "data.bin", "user 1");
    write_all(local_ / "data(1).bin", "user 2");
    script_->block = 16384;
    script_->pause_us = 1000;
    Progress pr;
    std::string seen_uuid;
    bool seen_qvc = false, seen_cfg = false;
    pr.hook = [&](client_file_task *t) {
        if (t->cur_progress >= t->total_progress) return;  // the side files as of the last call while partial
        std::error_code ec;
        seen_qvc = fs::exists(local_ / "data(2).bin.qvc");
        seen_cfg = fs::file_size(local_ / "data(2).bin.qvc.cfg", ec) == QV_RECORD_IMAGE_SIZE;
        seen_uuid = read_all(local_ / "data(2).bin.qvc.uuid");
    };
    ASSERT_EQ(download("/data.bin", &pr), 0);
    EXPECT_TRUE(seen_qvc);
    EXPECT_TRUE(seen_cfg);
    struct stat st {};
    ASSERT_EQ(stat((root_ / "data.bin").c_str(), &st), 0);
    char id[QV_TASK_ID_LEN + 1];
    ASSERT_EQ(download_task_id((local_ / "data.bin").c_str(), size, st.st_mtime, id), 0);
    EXPECT_EQ(seen_uuid, id);  // keyed on the planned name, not the chosen one
    EXPECT_EQ(read_all(local_ / "data(2).bin"), src);
    EXPECT_EQ(read_all(local_ / "data.bin"), "user 1");
    EXPECT_EQ(read_all(local_ / "data(1).bin"), "user 2");
    EXPECT_EQ(names_in(local_), (std::vector<std::string>{"data(1).bin", "data(2).bin", "data.bin"}));
    EXPECT_TRUE(dev_->violations().empty()) << dev_->violations()[0].what;
}

// Cancelled while the device had not answered for the file's details yet (a device that stalled, then
// answered): nothing is made on the disk and no data is asked for, small or large.
TEST_F(FileDownload, CancelledBeforeTheDetailsCameMakesNothingAndAsksForNoData) {
    for (const int64_t size : {int64_t{5000}, QV_DOWNLOAD_WHOLE_LIMIT + 5000}) {
        SCOPED_TRACE(size);
        write_all(root_ / "late.bin", bytes_of(size, 9));
        client_file_task *t = client_file_task_new();
        t->token = 5;
        const qvemu::Handler real = dev_->handler(105);
        dev_->set_handler(105, [t, real](qvemu::Device &d, const qvemu::Request &req) {
            t->cancel_status = -1;  // the user's cancel, before the device answers
            return real(d, req);
        });
        const auto data_requests = [&] {
            auto c = dev_->counters();
            return c.requests_by_cmd.count(106) ? c.requests_by_cmd[106] : 0;
        };
        const uint64_t before = data_requests();
        path_info p{"/late.bin", 1, 0};
        EXPECT_EQ(QV_FileDownload(local_.c_str(), &p, t), QV_ERR_CANCELLED);
        client_file_task_free(t);
        dev_->set_handler(105, real);
        EXPECT_EQ(data_requests(), before);
        EXPECT_TRUE(names_in(local_).empty());
    }
}

// The program narrows its umask for its own files; the finished download is the user's all the same: the
// mode the user's umask (the process's first) gives, while the partial file was private.
TEST_F(FileDownload, FinishedFileTakesTheUsersModeUnderANarrowedUmask) {
    // A file above the limit has a partial file by name; a small one none (its mode is checked at the end).
    for (const int64_t size : {QV_DOWNLOAD_WHOLE_LIMIT + 100000, int64_t{100000}}) {
        SCOPED_TRACE(size);
        fs::remove_all(local_);
        fs::create_directories(local_);
        write_all(root_ / "m.bin", bytes_of(size, 3));
        script_->block = 16384;
        Progress pr;
        mode_t partial = 0;
        pr.hook = [&](client_file_task *) {
            struct stat st {};
            if (partial == 0 && stat((local_ / "m.bin.qvc").c_str(), &st) == 0) partial = st.st_mode & 07777;
        };
        const mode_t user = umask(077);
        const int rc = download("/m.bin", &pr);
        umask(user);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(partial, size > QV_DOWNLOAD_WHOLE_LIMIT ? 0600u : 0u);
        ASSERT_EQ(user_file_mode(), 0666 & ~user);
        struct stat st {};
        ASSERT_EQ(stat((local_ / "m.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, user_file_mode());
    }
}

// A file up to the limit is written into an unnamed file and linked to its name once whole: while it
// downloads, the folder shows neither its name nor any side file.
TEST_F(FileDownload, SmallFileShowsNoNameOrSideFileUntilWhole) {
    for (const int64_t size : {int64_t{1}, int64_t{100000}, QV_DOWNLOAD_WHOLE_LIMIT}) {
        SCOPED_TRACE(size);
        fs::remove_all(local_);
        fs::create_directories(local_);
        write_all(local_ / "keep.txt", "user");
        const std::string src = bytes_of(size, 13);
        write_all(root_ / "n.bin", src);
        script_->block = 16384;
        Progress pr;
        std::vector<std::string> seen;
        pr.hook = [&](client_file_task *) {
            for (const auto &n : names_in(local_))
                if (n != "keep.txt") seen.push_back(n);
        };
        ASSERT_EQ(download("/n.bin", &pr), 0);
        EXPECT_GE(pr.calls, 1);
        EXPECT_TRUE(seen.empty()) << seen.front() << " seen while downloading";
        EXPECT_EQ(read_all(local_ / "n.bin"), src);
        EXPECT_EQ(names_in(local_), (std::vector<std::string>{"keep.txt", "n.bin"}));
    }
}

TEST_F(FileDownload, ResumesFromTheLastCheckpointAfterACancelOrADroppedConnection) {
    struct Case {
        const char *name;
        bool cancel;
        int expect;
    } cases[] = {{"cancel", true, 20008}, {"drop", false, 10007}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".bin";
        const std::string src = bytes_of(2000000, 2);
        write_all(root_ / file, src);
        script_->block = 16384;
        script_->pause_us = 500;
        Progress pr;
        if (c.cancel)
            pr.cancel_at = 400000;
        else
            script_->drop_after = 400000 + 123;
        ASSERT_EQ(download(("/" + file).c_str(), &pr), c.expect);
        script_->drop_after = -1;
        const fs::path t = local_ / file;
        EXPECT_FALSE(fs::exists(t));
        record_dnode rec{};
        ASSERT_TRUE(first_record(t.string() + ".qvc.cfg", &rec));
        EXPECT_EQ(rec.start, 0);
        EXPECT_EQ(rec.end, 2000000);
        EXPECT_GE(rec.cur, 400000);
        EXPECT_LE(rec.cur, static_cast<int64_t>(fs::file_size(t.string() + ".qvc")));
        EXPECT_EQ(read_all(t.string() + ".qvc").substr(0, static_cast<size_t>(rec.cur)),
                  src.substr(0, static_cast<size_t>(rec.cur)));

        ASSERT_EQ(download(("/" + file).c_str()), 0);
        auto asks = script_->copy_asks();
        ASSERT_GE(asks.size(), 2u);
        EXPECT_EQ(asks.back().offset, rec.cur);
        EXPECT_EQ(asks.back().length, 2000000);
        EXPECT_EQ(read_all(t), src);
        EXPECT_FALSE(fs::exists(t.string() + ".qvc"));
        EXPECT_FALSE(fs::exists(t.string() + ".qvc.cfg"));
        EXPECT_FALSE(fs::exists(t.string() + ".qvc.uuid"));
    }
}

// The device closes after a few body bytes, which may all come in the read that took the header block: every
// byte that came is in the partial file and in its record, and the resume asks for the rest only.
TEST_F(FileDownload, DroppedWithinTheFirstReadKeepsEveryByteThatCameForTheResume) {
    const std::string src = bytes_of(2000000, 3);
    write_all(root_ / "early.bin", src);
    script_->drop_after = 3000;
    ASSERT_EQ(download("/early.bin"), 10007);
    script_->drop_after = -1;
    const fs::path t = local_ / "early.bin";
    record_dnode rec{};
    ASSERT_TRUE(first_record(t.string() + ".qvc.cfg", &rec));
    EXPECT_EQ(rec.cur, 3000);
    EXPECT_EQ(read_all(t.string() + ".qvc").substr(0, 3000), src.substr(0, 3000));

    ASSERT_EQ(download("/early.bin"), 0);
    auto asks = script_->copy_asks();
    ASSERT_GE(asks.size(), 2u);
    EXPECT_EQ(asks.back().offset, 3000);
    EXPECT_EQ(read_all(t), src);
}

// A try the device cuts is one line, the exchange's, whatever layers it passes on its way up (they echo it
// at the debug level). A file's transfer tries again by itself and its job says the failure once, naming the
// file: the line is information then, in the log file; a download of another kind (a log, say) says it as
// its error.
TEST_F(FileDownload, ACutTryIsOneLineAndATransfersIsNoError) {
    write_all(root_ / "cut.bin", bytes_of(2000000, 4));
    const struct {
        const char *what;
        int32_t type;
        const char *level;
    } cases[] = {
        {"another kind's", 0, "][ERROR] "},
        {"a file's transfer", QV_TASK_TYPE_DOWNLOAD, "][MESSAGE] "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script_->drop_after = 300000;
        std::string text;
        std::vector<std::string> errors;
        int rc = 0;
        {
            qvtest::SdkLines log(true);
            rc = download("/cut.bin", nullptr, {}, c.type);
            text = log.all();
            errors = log.errors();
        }
        script_->drop_after = -1;
        ASSERT_EQ(rc, 10007);
        std::vector<std::string> said;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.find("[ERROR]") != std::string::npos ||
                line.find("connect is disconnect") != std::string::npos)
                said.push_back(line);
        ASSERT_EQ(said.size(), 1u) << text;
        EXPECT_NE(said[0].find("connect is disconnect"), std::string::npos) << said[0];
        EXPECT_NE(said[0].find(c.level), std::string::npos) << said[0];
        EXPECT_EQ(errors.size(), c.type == 0 ? 1u : 0u) << text;
        fs::remove_all(local_);
        fs::create_directories(local_);
    }
}

// Side files at `target` as an interrupted download of the device file `device` leaves them: its id, the
// partial data, and a resume file of one record {0, 0, cur, size} carrying `mark`; `id` may be replaced.
void plant_side_files(const fs::path &device, const fs::path &target, const std::string &partial, int64_t cur,
                      uint64_t mark, const char *id = nullptr) {
    struct stat st {};
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    char ours[QV_TASK_ID_LEN + 1];
    ASSERT_EQ(download_task_id(target.c_str(), st.st_size, st.st_mtime, ours), 0);
    record_dnode rec{};
    rec.cur = cur;
    rec.end = st.st_size;
    unsigned char image[QV_RECORD_IMAGE_SIZE];
    record_to_image(&rec, image, mark);
    write_all(target.string() + ".qvc.uuid", id ? id : ours);
    write_all(target.string() + ".qvc", partial);
    write_all(target.string() + ".qvc.cfg", std::string(reinterpret_cast<char *>(image), sizeof image));
}

// A resume takes the partial file's bytes past its record only when the record was written in this boot: a
// killed program's writes are all in the page cache then. A record of another boot (or one without a mark)
// vouches for its position alone: after a crash the file may hold zeros or garbage past it, which are cut
// off and never end up in the file, also when the next attempt stops short again and marks the record.
TEST_F(FileDownload, PartialBytesPastTheRecordAreTakenOnlyInTheBootThatWroteThem) {
    if (qv_boot_mark() == 0) GTEST_SKIP() << "no boot id";
    const int64_t size = 2000000, cur = 300000, more = 700000;  // the record's position, bytes past it
    const std::string src = bytes_of(size, 14), garbage = bytes_of(more, 99);
    write_all(root_ / "r.bin", src);
    script_->block = 16384;
    script_->pause_us = 500;
    const struct {
        const char *name;
        uint64_t mark;
        bool good_tail;  // the bytes past the record are the device's (a kill), or garbage (a crash)
        int64_t expect;  // the first attempt's resume point
    } cases[] = {
        {"no mark", 0, false, cur},
        {"another boot's mark", qv_boot_mark() ^ 1, false, cur},
        {"this boot's mark", qv_boot_mark(), true, cur + more},
    };
    for (const auto &c : cases) {
        for (const bool stops_short : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (stops_short ? ", the first attempt cancelled" : ""));
            fs::remove_all(local_);
            fs::create_directories(local_);
            plant_side_files(root_ / "r.bin", local_ / "r.bin",
                             src.substr(0, cur) + (c.good_tail ? src.substr(cur, more) : garbage), cur,
                             c.mark);
            if (stops_short) {
                Progress pr;
                pr.cancel_at = c.expect + 20000;
                ASSERT_EQ(download("/r.bin", &pr), 20008);
                EXPECT_EQ(script_->copy_asks().back().offset, c.expect);
            }
            ASSERT_EQ(download("/r.bin"), 0);  // the device's bytes exactly (the download invariant)
            if (!stops_short) {
                EXPECT_EQ(script_->copy_asks().back().offset, c.expect);
            }
        }
    }
}

// The id file is not synced before the first durable checkpoint, so a crash can leave it empty. Whose data
// lie beside it is unknown: the name is claimed again and the download starts over from the first byte.
TEST_F(FileDownload, AnEmptyIdFileLeftByACrashIsClaimedAgainAndTheDownloadStartsOver) {
    for (const int64_t size : {int64_t{100000}, QV_DOWNLOAD_WHOLE_LIMIT + 500000}) {
        for (const uint64_t mark : {uint64_t{0}, qv_boot_mark()}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, mark " + std::to_string(mark));
            fs::remove_all(local_);
            fs::create_directories(local_);
            const std::string src = bytes_of(size, 15);
            write_all(root_ / "e.bin", src);
            plant_side_files(root_ / "e.bin", local_ / "e.bin", bytes_of(size / 2, 98), size / 4, mark, "");
            ASSERT_EQ(download("/e.bin"), 0);  // the device's bytes, no side files left
            EXPECT_EQ(read_all(local_ / "e.bin"), src);
            EXPECT_EQ(script_->copy_asks().back().offset, 0);
        }
    }
}

// A small file's placement is relative to its folder, opened once when the download starts: what happens to
// the folder or the name meanwhile decides where the whole file lands, and no name ever shows a short file
// or a side file. A folder renamed meanwhile gets the file under its new name (a folder made at the old path
// gets nothing); one removed meanwhile gets nothing, with 13115.
TEST_F(FileDownload, SmallFilePlacementFollowsItsFolderAndNeverShowsAShortFile) {
    constexpr int64_t size = 100000;
    const std::string src = bytes_of(size, 17);
    write_all(root_ / "n.bin", src);
    enum class Meanwhile { Nothing, NameTaken, Record, FolderRemoved, FolderRenamed };
    const struct Case {
        const char *what;
        Meanwhile meanwhile;
        int expect;
        const char *folder;                  // where the whole file is then ("" nowhere)
        const char *name;                    // its name there
        std::vector<std::string> in, moved;  // the names in the folder's path and in its new name afterwards
    } cases[] = {
        {"name free", Meanwhile::Nothing, 0, "in", "n.bin", {"n.bin"}, {}},
        {"name taken meanwhile", Meanwhile::NameTaken, 0, "in", "n(1).bin", {"n(1).bin", "n.bin"}, {}},
        {"record present", Meanwhile::Record, 0, "in", "n.bin", {"n.bin"}, {}},
        {"folder removed", Meanwhile::FolderRemoved, QV_ERR_PARTIAL_GONE, "", "", {}, {}},
        {"folder renamed", Meanwhile::FolderRenamed, 0, "moved", "n.bin", {}, {"n.bin"}},
    };
    script_->block = 16384;
    script_->pause_us = 500;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(local_);
        const fs::path in = local_ / "in", moved = local_ / "moved";
        fs::create_directories(in);
        constexpr int64_t kRecorded = 40000;
        if (c.meanwhile == Meanwhile::Record)
            plant_side_files(root_ / "n.bin", in / "n.bin", src.substr(0, kRecorded), kRecorded,
                             qv_boot_mark());
        Progress pr;
        bool acted = false;
        std::vector<std::string> seen;  // names seen in the folder while the file was partial
        pr.hook = [&](client_file_task *t) {
            if (t->cur_progress >= t->total_progress) return;
            if (c.meanwhile != Meanwhile::Record)
                for (const fs::path &d : {in, moved})
                    if (fs::is_directory(d))
                        for (const auto &n : names_in(d)) seen.push_back(n);
            if (acted) return;
            acted = true;
            switch (c.meanwhile) {
                case Meanwhile::NameTaken:
                    write_all(in / "n.bin", "user");
                    break;
                case Meanwhile::FolderRemoved:
                    fs::remove(in);  // empty: an unnamed file is no entry
                    break;
                case Meanwhile::FolderRenamed:
                    fs::rename(in, moved);
                    fs::create_directories(in);  // a new folder at the old path
                    break;
                default:
                    break;
            }
        };
        EXPECT_EQ(download_raw("/n.bin", &pr, in), c.expect);
        EXPECT_TRUE(acted);
        for (const auto &n : seen) EXPECT_EQ(n, c.meanwhile == Meanwhile::NameTaken ? "n.bin" : "") << "seen";
        if (c.meanwhile == Meanwhile::Record) {
            EXPECT_EQ(script_->copy_asks().back().offset, kRecorded);  // nothing written fetched again
        }
        EXPECT_EQ(fs::is_directory(in) ? names_in(in) : std::vector<std::string>{}, c.in);
        EXPECT_EQ(fs::is_directory(moved) ? names_in(moved) : std::vector<std::string>{}, c.moved);
        if (*c.folder) {
            EXPECT_TRUE(read_all(local_ / c.folder / c.name) == src)
                << c.folder << "/" << c.name << " not whole";
        }
        if (c.meanwhile == Meanwhile::NameTaken) {
            EXPECT_EQ(read_all(in / "n.bin"), "user");
        }
        EXPECT_TRUE(dev_->violations().empty()) << dev_->violations()[0].what;
    }
}

TEST_F(FileDownload, PartialFileOfAnotherVersionGives10258AndStaysUntouched) {
    write_all(root_ / "v.bin", bytes_of(1500000, 3));
    script_->pause_us = 500;
    script_->block = 16384;
    Progress pr;
    pr.cancel_at = 100000;
    ASSERT_EQ(download("/v.bin", &pr), 20008);
    const std::string qvc = read_all(local_ / "v.bin.qvc"), cfg = read_all(local_ / "v.bin.qvc.cfg");
    write_all(root_ / "v.bin", bytes_of(1500001, 3));  // the device file changed
    EXPECT_EQ(download("/v.bin"), 10258);
    EXPECT_EQ(download("/v.bin"), 10258);
    EXPECT_EQ(read_all(local_ / "v.bin.qvc"), qvc);
    EXPECT_EQ(read_all(local_ / "v.bin.qvc.cfg"), cfg);
    EXPECT_FALSE(fs::exists(local_ / "v.bin"));
}

TEST_F(FileDownload, HostileDeviceRepliesNeverBecomeASuccessOrOverwriteAnything) {
    // Both ways of downloading: without side files, and with them.
    for (const int64_t size : {int64_t{200000}, QV_DOWNLOAD_WHOLE_LIMIT + 200000}) {
        SCOPED_TRACE(size);
        hostile_replies(bytes_of(size, 4));
    }
}

void FileDownload::hostile_replies(const std::string &src) {
    write_all(root_ / "h.bin", src);
    struct Case {
        const char *name;
        std::atomic<bool> qvemu::DownloadScript::*fault;
        int expect;
    } cases[] = {
        {"range start not the requested one", &qvemu::DownloadScript::range_shift, 10005},
        {"unreadable Content-Range", &qvemu::DownloadScript::bad_range, 10005},
        {"JSON error instead of data", &qvemu::DownloadScript::json_error, 10008},
        {"JSON without data", &qvemu::DownloadScript::json_ok, 10005},
        {"application/json reply", &qvemu::DownloadScript::wrong_type, 10005},
        {"more bytes than the range", &qvemu::DownloadScript::extra_bytes, 0},
        {"Content-Range on a first attempt", &qvemu::DownloadScript::range_always, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(local_);
        fs::create_directories(local_);
        write_all(local_ / "keep.txt", "user");
        (*script_).*(c.fault) = true;
        EXPECT_EQ(download("/h.bin"), c.expect);
        (*script_).*(c.fault) = false;
        EXPECT_EQ(read_all(local_ / "keep.txt"), "user");
        if (c.expect == 0) {
            EXPECT_EQ(read_all(local_ / "h.bin"), src);  // cut at the range end
            EXPECT_EQ(names_in(local_), (std::vector<std::string>{"h.bin", "keep.txt"}));
        } else {
            EXPECT_FALSE(fs::exists(local_ / "h.bin"));
            // A later attempt without the fault completes byte-exact.
            EXPECT_EQ(download("/h.bin"), 0);
            EXPECT_EQ(read_all(local_ / "h.bin"), src);
        }
    }
}

TEST_F(FileDownload, UnsafeNamesAndForeignSideFilesAreNeverWritten) {
    const fs::path outside = base_ / "outside";
    fs::create_directories(local_ / "sub");
    for (const char *bad : {"/..", "/sub/..", "/", "/sub/.", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(download(bad), 13116);
    }
    EXPECT_EQ(dev_->counters().requests_by_cmd[106], 0u);
    EXPECT_EQ(names_in(local_), (std::vector<std::string>{"sub"}));
    EXPECT_EQ(names_in(base_), (std::vector<std::string>{"device", "local"}));

    // The user's own "x.qvc" (no id file) is not a partial download and is never written. A download with
    // side files would need that name, so its target moves on to "x(1)"; a small one needs none and is not
    // moved on by it (of its side names only the id file is looked up).
    const std::string big_x = bytes_of(QV_DOWNLOAD_WHOLE_LIMIT + 1, 4);
    for (const auto &[content, lands_at] :
         {std::pair<std::string, std::string>{"device x", "x"}, {big_x, "x(1)"}}) {
        SCOPED_TRACE(lands_at);
        fs::remove_all(local_);
        fs::create_directories(local_);
        write_all(root_ / "x", content);
        write_all(local_ / "x.qvc", "user's x.qvc");
        ASSERT_EQ(download_raw("/x"), 0);
        EXPECT_EQ(read_all(local_ / "x.qvc"), "user's x.qvc");
        EXPECT_EQ(read_all(local_ / lands_at), content);
        EXPECT_EQ(names_in(local_).size(), 2u);
    }
    fs::remove_all(local_);
    fs::create_directories(local_);

    // A device file named "y.qvc" does not land on the partial data of a download of "y".
    write_all(root_ / "y", bytes_of(QV_DOWNLOAD_WHOLE_LIMIT + 300000, 5));
    write_all(root_ / "y.qvc", "device y.qvc");
    script_->block = 16384;
    script_->pause_us = 500;
    Progress pr;
    pr.cancel_at = 50000;
    ASSERT_EQ(download("/y", &pr), 20008);
    const std::string partial = read_all(local_ / "y.qvc");
    ASSERT_EQ(download("/y.qvc"), 0);
    EXPECT_EQ(read_all(local_ / "y.qvc"), partial);
    EXPECT_EQ(read_all(local_ / "y(1).qvc"), "device y.qvc");
    ASSERT_EQ(download("/y"), 0);
    EXPECT_EQ(read_all(local_ / "y"), read_all(root_ / "y"));

    // A file that appears at the target during the download is kept; the download takes the next name.
    write_all(root_ / "z.txt", bytes_of(200000, 6));
    Progress appear;
    appear.hook = [&](client_file_task *) {
        if (appear.calls == 1) write_all(local_ / "z.txt", "appeared");
    };
    ASSERT_EQ(download("/z.txt", &appear), 0);
    EXPECT_EQ(read_all(local_ / "z.txt"), "appeared");
    EXPECT_EQ(read_all(local_ / "z(1).txt"), read_all(root_ / "z.txt"));
}

// Short target paths (a relative folder, names with and without the partial-file suffix): each download
// lands whole at its name.
TEST_F(FileDownload, ShortTargetPaths) {
    const fs::path was = fs::current_path();
    fs::current_path(local_);
    for (const char *name : {"a", "ab", "abc", "q.qvc", ".qvc"}) {
        SCOPED_TRACE(name);
        write_all(root_ / name, std::string("device ") + name);
        EXPECT_EQ(download((std::string("/") + name).c_str(), nullptr, "."), 0);
        EXPECT_EQ(read_all(local_ / name), std::string("device ") + name);
        fs::remove(local_ / name);
        EXPECT_TRUE(fs::is_empty(local_));
    }
    fs::current_path(was);
}

// Something put at a side file's name by someone who can write the folder (here beside the id file of an
// interrupted download, which names it as ours) is neither followed, written, emptied nor removed: the
// download is refused with 13116 before anything is asked of the device, and every entry stays as it was.
TEST_F(FileDownload, HostileEntriesAtSideFileNamesAreRefusedAndLeftAlone) {
    const std::string src = bytes_of(100000, 9);
    write_all(root_ / "s.bin", src);
    struct stat dst {};
    ASSERT_EQ(stat((root_ / "s.bin").c_str(), &dst), 0);
    char id[QV_TASK_ID_LEN + 1];
    ASSERT_EQ(download_task_id((local_ / "s.bin").c_str(), 100000, dst.st_mtime, id), 0);
    record_dnode rec{};
    rec.end = 100000;
    rec.cur = 20000;
    unsigned char image[QV_RECORD_IMAGE_SIZE];
    record_to_image(&rec, image);
    // The interrupted download's side files, with their content.
    const std::map<std::string, std::string> sides = {
        {".qvc", src.substr(0, 20000)},
        {".qvc.cfg", std::string(reinterpret_cast<char *>(image), sizeof image)},
        {".qvc.uuid", id},
    };
    const fs::path victim = base_ / "victim";
    enum Kind { Symlink, HardLink, Fifo, Folder, OtherUsers };
    const std::pair<Kind, const char *> kinds[] = {{Symlink, "symbolic link"},
                                                   {HardLink, "hard link"},
                                                   {Fifo, "FIFO"},
                                                   {Folder, "folder"},
                                                   {OtherUsers, "another user's file"}};
    // What a folder holds: each entry's kind and, for a regular file, its content.
    auto listing = [](const fs::path &dir) {
        std::map<std::string, std::string> out;
        for (auto &e : fs::directory_iterator(dir)) {
            const auto st = e.symlink_status();
            out[e.path().filename().string()] = std::to_string(static_cast<int>(st.type())) + ":" +
                                                (fs::is_regular_file(st) ? read_all(e.path()) : "");
        }
        return out;
    };
    for (const auto &[side, content] : sides) {
        for (const auto &[kind, kind_name] : kinds) {
            SCOPED_TRACE(side + " as a " + kind_name);
            fs::remove_all(local_);
            fs::create_directories(local_);
            for (const auto &[s, c] : sides) write_all(local_ / ("s.bin" + s), c);
            // The victim holds what the side file would, so that following it would look like a resume.
            fs::remove(victim);
            write_all(victim, content);
            const fs::path at = local_ / ("s.bin" + side);
            fs::remove(at);
            switch (kind) {
                case Symlink:
                    fs::create_symlink(victim, at);
                    break;
                case HardLink:
                    fs::create_hard_link(victim, at);
                    break;
                case Fifo:
                    ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
                    break;
                case Folder:
                    fs::create_directory(at);
                    break;
                case OtherUsers:
                    write_all(at, content);
                    ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
                    break;
            }
            const auto before = listing(local_);
            const uint64_t asked = dev_->counters().requests_by_cmd[106];
            EXPECT_EQ(download_raw("/s.bin"), 13116);
            EXPECT_EQ(dev_->counters().requests_by_cmd[106], asked);
            EXPECT_EQ(read_all(victim), content);
            EXPECT_EQ(listing(local_), before);
        }
    }
}

// The finished file is moved into place by its own name only: a link swapped in at the partial file's name
// is not moved into place (13115), and a link that appears at the target is neither replaced nor followed
// (the download takes the next name).
TEST_F(FileDownload, FinalMoveNeverFollowsALinkAtEitherName) {
    const std::string big = bytes_of(QV_DOWNLOAD_WHOLE_LIMIT + 200000, 10), small = bytes_of(200000, 10);
    const fs::path victim = base_ / "victim";
    const fs::path moved_away = base_ / "moved_away";
    struct Case {
        const char *name;
        const std::string &src;       // a small file has no partial file by name
        std::function<void()> plant;  // run at the first progress report
        int expect;
    };
    const std::vector<Case> cases = {
        {"link at the partial file's name", big,
         [&] {
             fs::rename(local_ / "w.bin.qvc", moved_away);
             fs::create_symlink(moved_away, local_ / "w.bin.qvc");
         },
         13115},
        {"link at the target", big, [&] { fs::create_symlink(victim, local_ / "w.bin"); }, 0},
        {"link at a small file's target", small, [&] { fs::create_symlink(victim, local_ / "w.bin"); }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string &src = c.src;
        write_all(root_ / "w.bin", src);
        fs::remove_all(local_);
        fs::create_directories(local_);
        fs::remove(moved_away);
        write_all(victim, "victim");
        Progress pr;
        pr.hook = [&](client_file_task *) {
            if (pr.calls == 1) c.plant();
        };
        EXPECT_EQ(download_raw("/w.bin", &pr), c.expect);
        EXPECT_EQ(read_all(victim), "victim");
        EXPECT_TRUE(fs::is_symlink(c.expect == 0 ? local_ / "w.bin" : local_ / "w.bin.qvc"));
        if (c.expect == 0) {
            EXPECT_EQ(read_all(local_ / "w(1).bin"), src);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(local_ / "w.bin")));
        }
    }
}

TEST_F(FileDownload, TwoDownloadsInOneProcessNeverShareAPartialFile) {
    // With side files, and without (both then land, one of them at "c(1).bin").
    for (const int64_t size : {QV_DOWNLOAD_WHOLE_LIMIT + 100000, int64_t{600000}}) {
        SCOPED_TRACE(size);
        fs::remove_all(local_);
        fs::create_directories(local_);
        const std::string src = bytes_of(size, 7);
        write_all(root_ / "c.bin", src);
        script_->block = size > QV_DOWNLOAD_WHOLE_LIMIT ? 65536 : 16384;
        script_->pause_us = 3000;
        const Snapshot before = snapshot(local_);
        int rc[2] = {-2, -2};
        std::thread a([&] { rc[0] = download_raw("/c.bin"); });
        std::thread b([&] { rc[1] = download_raw("/c.bin"); });
        a.join();
        b.join();
        // One wins; the other either finds the partial file held (13116) or, when it came late (or there is
        // no partial file by name), takes "c(1).bin".
        EXPECT_TRUE((rc[0] == 0 && (rc[1] == 0 || rc[1] == 13116)) || (rc[1] == 0 && rc[0] == 13116))
            << rc[0] << " " << rc[1];
        expect_download_invariant(local_, "c.bin", src, before, {rc[0], rc[1]});
        EXPECT_EQ(read_all(local_ / "c.bin"), src);
        for (const auto &n : names_in(local_)) EXPECT_FALSE(is_side_file(n)) << n;
    }
}

// A second download of the same file, started at each step of the first one's start and final sequence, and
// either run to its end there or paused at one of its own steps until the first has returned.
struct Interleaving {
    DownloadStep a_at;
    int b_until;  // a DownloadStep, or -1: to the end
    std::function<int()> run_b;

    std::mutex mu;
    std::condition_variable cv;
    bool fired = false, b_paused = false, b_done = false, a_done = false;
    int rc_b = -2;
    std::thread b;
};
thread_local int t_role = 0;  // 1 the first download, 2 the second

void on_step(DownloadStep step, const char *, void *ctx) {
    auto *x = static_cast<Interleaving *>(ctx);
    std::unique_lock lk(x->mu);
    if (t_role == 1 && step == x->a_at && !x->fired) {
        x->fired = true;
        x->b = std::thread([x] {
            t_role = 2;
            const int rc = x->run_b();
            std::lock_guard g(x->mu);
            x->rc_b = rc;
            x->b_done = true;
            x->cv.notify_all();
        });
        x->cv.wait(lk, [x] { return x->b_paused || x->b_done; });
    } else if (t_role == 2 && static_cast<int>(step) == x->b_until && !x->b_paused) {
        x->b_paused = true;
        x->cv.notify_all();
        x->cv.wait(lk, [x] { return x->a_done; });
    }
}

const char *step_name(int s) {
    static const char *names[] = {"id file",        "data file", "locked",     "resume file",
                                  "resume removed", "moved",     "id removed", "released"};
    return s < 0 ? "end" : names[s];
}

TEST_F(FileDownload, SecondDownloadAtEachStepOfTheFirstNeverLosesAFile) {
    // Every step with side files; a small file downloaded without them passes only these.
    std::vector<int> all, small;
    for (int i = 0; i <= static_cast<int>(DownloadStep::Released); ++i) all.push_back(i);
    for (DownloadStep d : {DownloadStep::DataFile, DownloadStep::Moved, DownloadStep::Released})
        small.push_back(static_cast<int>(d));
    const struct {
        int64_t size;
        const std::vector<int> &steps;
    } paths[] = {{QV_DOWNLOAD_WHOLE_LIMIT + 100000, all}, {100000, small}};
    for (const auto &path : paths) {
        const std::string src = bytes_of(path.size, 12);
        write_all(root_ / "c.bin", src);
        script_->block = 65536;
        second_download_at_each_step(src, path.steps);
    }
}

void FileDownload::second_download_at_each_step(const std::string &src, const std::vector<int> &steps) {
    std::vector<int> until = {-1};
    until.insert(until.end(), steps.begin(), steps.end());
    for (int a : steps) {
        for (int b : until) {
            SCOPED_TRACE(std::to_string(src.size()) + " bytes: second download at \"" + step_name(a) +
                         "\" of the first, paused at \"" + step_name(b) + "\"");
            fs::remove_all(local_);
            fs::create_directories(local_);
            write_all(local_ / "c(1).bin", "user's c(1)");
            write_all(local_ / "keep.txt", "user");
            const Snapshot before = snapshot(local_);
            Interleaving x;
            x.a_at = static_cast<DownloadStep>(a);
            x.b_until = b;
            x.run_b = [&] { return download_raw("/c.bin"); };
            const qv_download_ops ops{on_step, &x};
            qv_download_set_ops(&ops);
            t_role = 1;
            const int rc_a = download_raw("/c.bin");
            t_role = 0;
            {
                std::lock_guard g(x.mu);
                x.a_done = true;
                x.cv.notify_all();
            }
            if (x.b.joinable()) x.b.join();
            qv_download_set_ops(nullptr);
            ASSERT_TRUE(x.fired) << "the first download never reached the step";
            for (int rc : {rc_a, x.rc_b}) EXPECT_TRUE(rc == 0 || rc == 13116) << rc;
            EXPECT_TRUE(rc_a == 0 || x.rc_b == 0) << rc_a << " " << x.rc_b;
            expect_download_invariant(local_, "c.bin", src, before, {rc_a, x.rc_b});
            for (const auto &n : names_in(local_)) EXPECT_FALSE(is_side_file(n)) << n << " left behind";
        }
    }
}

// A name as long as a side file's short name of another file: "<its first 200 bytes>~<digest>". Two such
// files downloaded into one folder share their side files' names.
struct SharedSideNames {
    std::string longName, shortName;
};
SharedSideNames shared_side_names(const fs::path &folder) {
    SharedSideNames n;
    n.longName = std::string(246, 'a') + ".bin";  // 250 bytes: its side files take a short name
    const std::string tmp = fs::path(download_side_names((folder / n.longName).string()).tmp).filename();
    n.shortName = tmp.substr(0, tmp.size() - 4);  // without ".qvc"
    return n;
}

// Two downloads of two files whose side files have one name (a long name and the plain name equal to its
// side files' short name): the second, at each step of the first, takes the next free name and never
// touches the first one's side files; both files arrive whole, each under a name of its own.
TEST_F(FileDownload, AnotherFilesDownloadAtWorkOnTheSameSideNamesIsLeftAloneAndTheNextNameTaken) {
    const SharedSideNames names = shared_side_names(local_);
    ASSERT_EQ(download_side_names((local_ / names.shortName).string()).uuid,
              download_side_names((local_ / names.longName).string()).uuid);
    const std::string bigSrc = bytes_of(QV_DOWNLOAD_WHOLE_LIMIT + 300000, 31);
    const std::string smallSrc = bytes_of(200000, 32);  // small, but finds side files at its name
    std::vector<int> steps;
    for (int i = 0; i <= static_cast<int>(DownloadStep::Released); ++i) steps.push_back(i);
    script_->block = 65536;
    const struct {
        const char *what;
        const std::string &first, &second;
    } orders[] = {{"the long name first", names.longName, names.shortName},
                  {"the short name first", names.shortName, names.longName}};
    for (const auto &order : orders) {
        write_all(root_ / order.first, bigSrc);
        write_all(root_ / order.second, smallSrc);
        for (int a : steps) {
            SCOPED_TRACE(std::string(order.what) + ", the second at \"" + step_name(a) + "\" of the first");
            fs::remove_all(local_);
            fs::create_directories(local_);
            Interleaving x;
            x.a_at = static_cast<DownloadStep>(a);
            x.b_until = -1;
            x.run_b = [&] { return download_raw(("/" + order.second).c_str()); };
            const qv_download_ops ops{on_step, &x};
            qv_download_set_ops(&ops);
            t_role = 1;
            const int rc_a = download_raw(("/" + order.first).c_str());
            t_role = 0;
            {
                std::lock_guard g(x.mu);
                x.a_done = true;
                x.cv.notify_all();
            }
            if (x.b.joinable()) x.b.join();
            qv_download_set_ops(nullptr);
            ASSERT_TRUE(x.fired) << "the first download never reached the step";
            EXPECT_EQ(rc_a, 0);
            EXPECT_EQ(x.rc_b, 0);
            // The first at its own name; the second at its own or its next; nothing else left.
            EXPECT_EQ(read_all(local_ / order.first), bigSrc);
            std::vector<std::string> others;
            for (const auto &n : names_in(local_))
                if (n != order.first) others.push_back(n);
            ASSERT_EQ(others.size(), 1u);
            EXPECT_TRUE(is_candidate(others[0], order.second)) << others[0];
            EXPECT_EQ(read_all(local_ / others[0]), smallSrc);
        }
    }
}

// Side files at the planned name that hold another id: left alone and the next name taken while another
// process's download holds their partial file locked; 10258 (for the caller to decide) once nobody does.
TEST_F(FileDownload, SideFilesOfAnotherIdLockedByAnotherProcessAreLeftAlone) {
    const SharedSideNames names = shared_side_names(local_);
    const std::string src = bytes_of(300000, 33);
    write_all(root_ / names.shortName, src);
    const DownloadSideNames side = download_side_names((local_ / names.longName).string());
    write_all(side.uuid, "76BA83AAC1665259949796E06BF7505E");
    write_all(side.tmp, "the other file's first bytes");
    write_all(side.cfg, "");
    const Snapshot before = snapshot(local_);
    const int fd = open(side.tmp.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lockFile(fd, "w"), 0);  // a descriptor of its own: as another process's download holds it
    EXPECT_TRUE(partial_in_use(side.tmp.c_str()));
    EXPECT_EQ(download_raw(("/" + names.shortName).c_str()), 0);
    EXPECT_EQ(read_all(local_ / (names.shortName + "(1)")), src);
    EXPECT_FALSE(fs::exists(local_ / names.shortName));
    Snapshot after = snapshot(local_);
    after.erase(names.shortName + "(1)");
    EXPECT_EQ(after, before);
    fs::remove(local_ / (names.shortName + "(1)"));

    lockFile(fd, "u");
    close(fd);
    EXPECT_FALSE(partial_in_use(side.tmp.c_str()));
    EXPECT_EQ(download_raw(("/" + names.shortName).c_str()), 10258);
    EXPECT_EQ(snapshot(local_), before);
}

TEST_F(FileDownload, DiskFullGives20006AndKeepsThePartialState) {
    const fs::path small = base_ / "small";
    fs::create_directories(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    const std::string src = bytes_of(3 * 1024 * 1024, 8);
    write_all(root_ / "big.bin", src);
    const int rc = download("/big.bin", nullptr, small);
    const fs::path t = small / "big.bin";
    record_dnode rec{};
    const bool have_rec = first_record(t.string() + ".qvc.cfg", &rec);
    const bool have_uuid = fs::file_size(t.string() + ".qvc.uuid") == QV_TASK_ID_LEN;
    const std::string data = read_all(t.string() + ".qvc");
    umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(rc, 20006);
    EXPECT_TRUE(have_uuid);
    ASSERT_TRUE(have_rec);
    EXPECT_GT(rec.cur, 0);
    EXPECT_EQ(rec.end, static_cast<int64_t>(src.size()));
    ASSERT_LE(rec.cur, static_cast<int64_t>(data.size()));
    EXPECT_EQ(data.substr(0, static_cast<size_t>(rec.cur)), src.substr(0, static_cast<size_t>(rec.cur)));
}

// A folder that takes no more files: each fault has a code of its own (neither is the 13116 of a partial file
// held by another download), and nothing is left that no resume would use. A full disk after a checkpoint
// keeps the partial state (above); one before it (or before the id file) leaves the folder as it was.
TEST_F(FileDownload, FullOrReadOnlyFolderGivesItsOwnCodeAndLeavesNothingUnusable) {
    struct Case {
        const char *name;
        unsigned long flags;
        const char *options;
        size_t filler;  // bytes written into the folder before the download
        int expect;
    } cases[] = {
        {"read-only", MS_RDONLY, "size=64k", 0, 20011},
        {"full before the id file", 0, "size=4k", 4096, 20006},
        {"full at the first block", 0, "size=8k", 0, 20006},
    };
    script_->block = 16384;
    // Without side files and with them.
    for (const int64_t size : {int64_t{100000}, QV_DOWNLOAD_WHOLE_LIMIT + 100000})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
            write_all(root_ / "r.bin", bytes_of(size, 12));
            const fs::path dir = base_ / "faulty";
            fs::create_directories(dir);
            if (mount("tmpfs", dir.c_str(), "tmpfs", 0, c.options) != 0)
                GTEST_SKIP() << "cannot mount a tmpfs";
            if (c.filler > 0) write_all(dir / "filler", std::string(c.filler, 'f'));
            if ((c.flags & MS_RDONLY) != 0 &&
                mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                umount2(dir.c_str(), MNT_DETACH);
                GTEST_SKIP() << "cannot make the tmpfs read-only";
            }
            const int rc = download_raw("/r.bin", nullptr, dir);
            std::vector<std::string> left = names_in(dir);
            umount2(dir.c_str(), MNT_DETACH);
            EXPECT_EQ(rc, c.expect);
            left.erase(std::remove(left.begin(), left.end(), "filler"), left.end());
            EXPECT_TRUE(left.empty()) << left.front() << " left behind";
        }
}

// Pooled connections closed, then the count once the emulator (in this process) has closed its ends too;
// it may be pacing a reply, so the wait is generous.
size_t settled_fds(size_t want) {
    qv_close_all_connection();
    size_t n = open_fds();
    for (int i = 0; i < 1000 && n > want; ++i) {
        usleep(10000);
        n = open_fds();
    }
    return n;
}

// The count before a scenario: pooled connections closed and the count steady for a while.
size_t baseline_fds() {
    qv_close_all_connection();
    size_t n = open_fds();
    for (int steady = 0, i = 0; steady < 10 && i < 1000; ++i) {
        usleep(20000);
        const size_t m = open_fds();
        steady = m == n ? steady + 1 : 0;
        n = m;
    }
    return n;
}

// Another open file description can take the write lock: nobody holds the partial file any more.
bool lock_free(const fs::path &p) {
    int fd = open(p.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const bool ok = fcntl(fd, F_OFD_SETLK, &fl) == 0;
    close(fd);
    return ok;
}

// A cancelled, a timed-out and a disk-full download give back every descriptor (connection and partial
// file) and the partial file's lock.
TEST_F(FileDownload, FailedDownloadsLeaveNoDescriptorOrLockBehind) {
    const std::string src = bytes_of(QV_DOWNLOAD_WHOLE_LIMIT + 600000, 11);
    write_all(root_ / "f.bin", src);
    script_->block = 16384;
    script_->pause_us = 500;
    ASSERT_EQ(download("/f.bin"), 0);  // warms up everything that stays for the process's life
    fs::remove(local_ / "f.bin");

    {
        SCOPED_TRACE("cancel");
        const size_t before = baseline_fds();
        Progress pr;
        pr.cancel_at = 100000;
        EXPECT_EQ(download("/f.bin", &pr), 20008);
        EXPECT_EQ(settled_fds(before), before);
        EXPECT_TRUE(lock_free(local_ / "f.bin.qvc"));
        ASSERT_EQ(download("/f.bin"), 0);  // and the partial file is free for the resume
        fs::remove(local_ / "f.bin");
    }
    {
        // The download time-out is the request's T: a short one on the exchange itself, against a device
        // that stalls between blocks.
        SCOPED_TRACE("time-out");
        const size_t before = baseline_fds();
        script_->pause_us = 3000000;
        const fs::path part = base_ / "stalled.part";
        write_all(part, "");
        client_file_task *t = client_file_task_new();
        t->fd = open(part.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(t->fd, 0);
        const std::string url = "http://" + addr_ + ":" + std::to_string(dev_->port());
        const std::string req =
            R"({"data":[{"path":"/f.bin","srcUserId":0,"srcBucketId":1,"offset":0,"length":0,)"
            R"("recordsFlags":1}],"header":{"cmd":106,"token":5,"seq":0,"error":0}})";
        const auto t0 = std::chrono::steady_clock::now();
        char *reply = nullptr;
        EXPECT_NE(qvNetDownload(url.c_str(), req.c_str(), 1000, &reply, t), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0,
                  std::chrono::seconds(2) + std::chrono::milliseconds(900));
        std::free(reply);
        close(t->fd);
        t->fd = -1;
        destory_record_list(t->range_list);
        t->range_list = nullptr;
        client_file_task_free(t);
        script_->pause_us = 500;
        EXPECT_EQ(settled_fds(before), before);
    }
    {
        SCOPED_TRACE("disk full");
        const fs::path small = base_ / "small";
        fs::create_directories(small);
        if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
            std::printf("disk-full case skipped: cannot mount a tmpfs\n");
            return;
        }
        const size_t before = baseline_fds();
        const int rc = download("/f.bin", nullptr, small);
        const size_t after = settled_fds(before);
        const bool free_lock = lock_free(small / "f.bin.qvc");
        umount2(small.c_str(), MNT_DETACH);
        EXPECT_EQ(rc, 20006);
        EXPECT_EQ(after, before);
        EXPECT_TRUE(free_lock);
    }
}

// Crash safety: a download in a child process killed with SIGKILL at random points of its transfer and
// restarted each time. The child is this test program itself, running FileDownloadChild.Run; it stops at a
// chosen offset of the file (offsets spread over it) and is killed there, so the kills follow the transfer's
// progress, not the clock, and land inside it at any machine speed. A kill costs at most a block of data
// sent again: the restart asks from where the partial file ends. A small file (no side files) leaves nothing
// behind.
TEST_F(FileDownload, KilledAtRandomMomentsAndRestartedEndsByteIdentical) {
    const struct {
        int64_t size;
        int runs;
    } cases[] = {{4 * 1024 * 1024, 20}, {QV_DOWNLOAD_WHOLE_LIMIT, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        fs::remove_all(local_);
        fs::create_directories(local_);
        killed_and_restarted(c.size, c.runs);
    }
}

// The longest names the system allows (254 and 255 bytes, one of them cut inside UTF-8 text) download whole
// and resume: their side files, which ".qvc.uuid" would push past 255 bytes, take short names of their own
// that a later attempt finds again; a clash number cuts the name to make room. 256 bytes is refused before
// anything is asked of the device.
TEST_F(FileDownload, LongestLegalNamesDownloadAndResumeUnderShortSideNames) {
    std::string cjk;  // 84 characters of 3 bytes: 252
    for (int i = 0; i < 84; ++i) cjk += "\xE6\x97\xA5";
    const std::vector<std::string> names = {std::string(250, 'n') + ".bin", cjk + ".md"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name.size());
        ASSERT_GE(name.size(), 254u);
        ASSERT_LE(name.size(), 255u);
        fs::remove_all(local_);
        fs::create_directories(local_);
        const DownloadSideNames side = download_side_names((local_ / name).string());
        for (const std::string &p : {side.tmp, side.cfg, side.uuid}) {
            const std::string leaf = fs::path(p).filename().string();
            EXPECT_LE(leaf.size(), 255u) << leaf;
            EXPECT_EQ(leaf.compare(0, 10, name, 0, 10), 0) << leaf << " does not start like its file";
        }
        EXPECT_EQ(download_side_names((local_ / name).string()).uuid, side.uuid);  // found again

        // Small: whole, no side file.
        write_all(root_ / name, "small " + name);
        ASSERT_EQ(download(("/" + name).c_str()), 0);
        EXPECT_EQ(read_all(local_ / name), "small " + name);

        // Taken: the next name is cut to fit, before its number and never inside a character.
        ASSERT_EQ(download_raw(("/" + name).c_str()), 0);
        std::string other;
        for (const auto &n : names_in(local_))
            if (n != name) other = n;
        EXPECT_LE(other.size(), 255u);
        EXPECT_NE(other.find("(1)"), std::string::npos) << other;
        EXPECT_EQ(other.substr(other.size() - fs::path(name).extension().string().size()),
                  fs::path(name).extension().string());
        EXPECT_TRUE(whole_utf8(other)) << other;
        EXPECT_EQ(read_all(local_ / other), "small " + name);

        // With side files: cancelled half way, then resumed from the partial file under its short name.
        fs::remove_all(local_);
        fs::create_directories(local_);
        const std::string src = bytes_of(QV_DOWNLOAD_WHOLE_LIMIT + 600000, 21);
        write_all(root_ / name, src);
        script_->block = 16384;
        script_->pause_us = 500;
        Progress pr;
        pr.cancel_at = 300000;
        ASSERT_EQ(download(("/" + name).c_str(), &pr), 20008);
        ASSERT_TRUE(fs::exists(side.uuid));
        ASSERT_GE(static_cast<int64_t>(fs::file_size(side.tmp)), 300000);
        ASSERT_EQ(download(("/" + name).c_str()), 0);
        EXPECT_GE(script_->copy_asks().back().offset, 300000);
        EXPECT_EQ(read_all(local_ / name), src);
        EXPECT_EQ(names_in(local_), std::vector<std::string>{name});
        script_->pause_us = 0;
    }
    const std::string too_long = std::string(252, 'x') + ".bin";
    const uint64_t asked = dev_->counters().requests_by_cmd[105] + dev_->counters().requests_by_cmd[106];
    EXPECT_EQ(download_raw(("/" + too_long).c_str()), 13116);
    EXPECT_EQ(dev_->counters().requests_by_cmd[105] + dev_->counters().requests_by_cmd[106], asked);
    EXPECT_EQ(names_in(local_), std::vector<std::string>{names.back()});
}

// A taken name moves on to the names of the table the app's tests pin too (the app names its row after
// them before the download starts): "(N)" before the last ".", cut to 255 bytes on whole characters.
TEST(FileRename, TakenNamesMoveOnAsTheAppsRowsNameThem) {
    const fs::path dir = fs::path(testing::TempDir()) / ("file_rename_" + std::to_string(getpid()));
    for (const takennames::Case &c : takennames::fileCases()) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " bytes: " + c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        write_all(dir / c.name, "taken");
        // The names before the Nth are taken too.
        std::string got;
        for (long long k = 1; k <= c.n; ++k) {
            char *out = nullptr;
            ASSERT_EQ(file_rename((dir / c.name).c_str(), &out), 0);
            got = fs::path(out).filename().string();
            EXPECT_EQ(fs::path(out).parent_path(), dir);
            std::free(out);
            if (k < c.n) write_all(dir / got, "taken");
        }
        EXPECT_EQ(got, c.out);
        EXPECT_LE(got.size(), 255u);
        EXPECT_TRUE(whole_utf8(got));
    }
    fs::remove_all(dir);
}

// A kill at any moment of a download whose name is as long as the system allows resumes from its record
// under the short side names, as for any name.
TEST_F(FileDownload, KilledWithTheLongestNameResumesUnderItsShortSideNames) {
    for (const size_t len : {size_t{254}, size_t{255}}) {
        SCOPED_TRACE(len);
        fs::remove_all(local_);
        fs::create_directories(local_);
        killed_and_restarted(4 * 1024 * 1024, 4, std::string(len - 4, 'k') + ".bin");
    }
}

void FileDownload::killed_and_restarted(int64_t size, int runs, const std::string &name) {
    constexpr int64_t kMaxResent = QVHTTP_DOWNLOAD_BLOCK;  // bytes a kill may cost
    const bool side_files = size > QV_DOWNLOAD_WHOLE_LIMIT;
    const std::string src = bytes_of(size, 9);
    write_all(root_ / name, src);
    const std::string partial = download_side_names((local_ / name).string()).tmp;
    script_->block = 32768;
    script_->pause_us = 2500;
    const size_t asked_before = script_->copy_asks().size();
    const std::string env_folder = "QV_DL_CHILD_FOLDER=" + local_.string();
    const std::string env_path = "QV_DL_CHILD_PATH=/" + name;
    const std::string env_port = "QV_DL_CHILD_PORT=" + std::to_string(dev_->port());
    const std::string env_addr = "QV_DL_CHILD_ADDR=" + addr_;
    const char *argv[] = {"/proc/self/exe", "--gtest_filter=FileDownloadChild.Run", nullptr};
    // Returns the child's status and whether it reached `kill_at` (< 0: runs to its end).
    auto run_child = [&](int64_t kill_at, bool &reached) {
        int ready[2];
        if (pipe(ready) != 0) return -1;
        const std::string env_kill = "QV_DL_CHILD_KILL_AT=" + std::to_string(kill_at);
        const std::string env_ready = "QV_DL_CHILD_READY_FD=" + std::to_string(ready[1]);
        const char *envp[] = {env_folder.c_str(), env_path.c_str(),  env_port.c_str(), env_addr.c_str(),
                              env_kill.c_str(),   env_ready.c_str(), nullptr};
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 1);
            execve(argv[0], const_cast<char **>(argv), const_cast<char **>(envp));
            _exit(127);
        }
        close(ready[1]);
        // A byte: the child waits at its offset. End of file: it ended on its own. The time-out only guards
        // against a child that hangs.
        reached = cross_test::child_at_kill_point(ready[0]);
        close(ready[0]);
        if (kill_at >= 0) kill(pid, SIGKILL);  // a child that did not get there hangs or has ended
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    };
    std::mt19937 gen(12345);
    const int64_t span = size * 9 / 10 / runs;  // the last tenth: the final run
    int killed = 0;
    std::vector<int64_t> held;  // the partial file's bytes after each kill
    for (int i = 0; i < runs; ++i) {
        const int64_t at = span * i + 1 + static_cast<int64_t>(gen() % static_cast<uint64_t>(span));
        bool reached = false;
        const int status = run_child(at, reached);
        if (reached && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            ++killed;
        else
            ADD_FAILURE() << "attempt " << i << " did not reach offset " << at << ": status " << status;
        std::error_code ec;
        held.push_back(static_cast<int64_t>(fs::file_size(partial, ec)));
        if (side_files) {
            EXPECT_GE(held.back(), at) << "attempt " << i;
        } else {
            EXPECT_TRUE(fs::is_empty(local_)) << names_in(local_).front() << " left by attempt " << i;
        }
    }
    EXPECT_EQ(killed, runs);
    const Snapshot before;  // the folder was empty
    // Every child was killed before its end.
    EXPECT_FALSE(fs::exists(local_ / name));
    bool reached = false;
    const int status = run_child(-1, reached);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_all(local_ / name) == src, true);
    expect_download_invariant(local_, name, src, before, {0});
    auto asks = script_->copy_asks();
    asks.erase(asks.begin(), asks.begin() + static_cast<std::ptrdiff_t>(asked_before));
    ASSERT_EQ(asks.size(), held.size() + 1);  // one request per attempt
    int resumed = 0;
    for (size_t i = 0; i < asks.size(); ++i) {
        EXPECT_LE(asks[i].offset, size);
        if (asks[i].offset > 0) ++resumed;
        // Sent again after kill i - 1: what the partial file held beyond where the restart asked from.
        if (i > 0) {
            EXPECT_LE(held[i - 1] - asks[i].offset, kMaxResent) << "restart " << i;
        }
    }
    std::printf("crash test, %lld bytes: %d kills, %zu requests, %d resumed\n", static_cast<long long>(size),
                killed, asks.size(), resumed);
    if (side_files) {
        EXPECT_EQ(resumed, killed);  // every restart continues where its partial file ends
    }
}

}  // namespace

// On a disk without hard links or rename flags (nor unnamed files), files land whole under their names, small
// and large; a name taken before or during the download is never replaced (the next "(N)" name is taken); a
// kill between the claim of the name and the rename over it leaves no short file once the next attempt has
// run: that one finishes the file at its name.
void FileDownload::placement_on(OddDisk::Kind kind) {
    OddDisk disk(kind, base_);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const fs::path dir = disk.folder();
    struct Case {
        const char *name;
        int64_t size;
        const char *user_before;  // the user's file at the name before the download (null: none)
        bool user_during;         // the user makes a file at the name while it downloads
        const char *lands;
    };
    const Case cases[] = {
        {"small.txt", 4096, nullptr, false, "small.txt"},
        {"large.bin", QV_DOWNLOAD_WHOLE_LIMIT + 3 * QVHTTP_DOWNLOAD_BLOCK + 5, nullptr, false, "large.bin"},
        {"taken.bin", 8192, "the user's", false, "taken(1).bin"},
        {"appears.bin", QV_DOWNLOAD_WHOLE_LIMIT + 4 * QVHTTP_DOWNLOAD_BLOCK, nullptr, true, "appears(1).bin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = bytes_of(c.size, 3);
        write_all(root_ / c.name, src);
        if (c.user_before) write_all(dir / c.name, c.user_before);
        Progress pr;
        if (c.user_during)
            pr.hook = [&](client_file_task *t) {
                if (t->cur_progress * 2 >= t->total_progress && !fs::exists(dir / c.name))
                    write_all(dir / c.name, "made meanwhile");
            };
        EXPECT_EQ(download(("/" + std::string(c.name)).c_str(), &pr, dir), 0);
        EXPECT_TRUE(read_all(dir / c.lands) == src) << c.lands << " does not hold the device's bytes";
        if (c.user_before) {
            EXPECT_EQ(read_all(dir / c.name), c.user_before);
        }
        if (c.user_during) {
            EXPECT_EQ(read_all(dir / c.name), "made meanwhile");
        }
    }

    const std::string src = bytes_of(QV_DOWNLOAD_WHOLE_LIMIT + 12345, 4);
    write_all(root_ / "killed.bin", src);
    const int status = child_download(dir, "killed.bin", static_cast<int>(DownloadStep::NameClaimed));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    const DownloadSideNames side = download_side_names((dir / "killed.bin").string());
    EXPECT_EQ(fs::file_size(side.tmp), src.size());  // complete, beside the empty claim of its name
    EXPECT_TRUE(fs::exists(side.uuid));
    const int again = child_download(dir, "killed.bin", -1);
    ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << "status " << again;
    EXPECT_TRUE(read_all(dir / "killed.bin") == src) << "killed.bin does not hold the device's bytes";
    for (const std::string &n : names_in(dir)) {
        if (n.rfind("killed", 0) == 0) {
            EXPECT_EQ(n, "killed.bin") << "left by the kill";
        }
    }
}

TEST_F(FileDownload, OnADiskWithoutLinksOrRenameFlagsFilesLandWholeAndNothingIsReplaced) {
    placement_on(OddDisk::Kind::FuseFatLike);
}

TEST_F(FileDownload, OnAnExfatDiskThroughFuseFilesLandWholeAndNothingIsReplaced) {
    placement_on(OddDisk::Kind::ExfatFuse);
}

TEST_F(FileDownload, OnAFatDiskFilesLandWholeAndNothingIsReplaced) {
    placement_on(OddDisk::Kind::Vfat);
}

// A disk that fails under a download, as sticks and network shares do: each fault gives the result of its
// kind (the disk full, read-only, gone or failing, a name it refuses, no right to write), never another's;
// whatever was written stays, and once the fault is lifted the next try resumes from it and the file lands
// whole. A placement that failed leaves the file complete: the next try only places it, asking the device
// for no data.
TEST_F(FileDownload, EachFaultOfTheDiskGivesItsOwnResultAndTheNextTryResumesOnceLifted) {
    cross_test::FaultyDisk disk(base_);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    constexpr int64_t kAt = 600000;  // the byte of the partial file where writes fail
    const int64_t size = QV_DOWNLOAD_WHOLE_LIMIT + 400000;
    // What the next try asks of the device once the fault is lifted.
    enum class Next { Resumes, StartsOver, PlacesOnly };
    struct Case {
        const char *rule;
        const char *name;
        int want;
        Next next;
    };
    const std::string at = " " + std::to_string(kAt);
    const Case cases[] = {
        {"write ENOSPC", "full.bin", QV_ERR_DISK_FULL, Next::Resumes},
        {"write EDQUOT", "quota.bin", QV_ERR_DISK_FULL, Next::Resumes},
        {"write EROFS", "readonly.bin", QV_ERR_FOLDER_NOT_WRITABLE, Next::Resumes},
        {"write EACCES", "denied.bin", QV_ERR_LOCAL_NO_PERMISSION, Next::Resumes},
        {"write ENOTCONN", "gone.bin", QV_ERR_LOCAL_ERRNO_BASE - ENOTCONN, Next::Resumes},
        {"write EIO", "io.bin", QV_ERR_LOCAL_ERRNO_BASE - EIO, Next::Resumes},
        {"write ESTALE", "stale.bin", QV_ERR_LOCAL_ERRNO_BASE - ESTALE, Next::Resumes},
        {"create EACCES", "not-mine.bin", QV_ERR_LOCAL_NO_PERMISSION, Next::StartsOver},
        {"create EPERM non-ascii", "café n°0055.bin", QV_ERR_LOCAL_NAME_REFUSED, Next::StartsOver},
        {"create EILSEQ non-ascii", "Été.bin", QV_ERR_LOCAL_NAME_REFUSED, Next::StartsOver},
        {"create ENAMETOOLONG", "long.bin", QV_ERR_LOCAL_NAME_TOO_LONG, Next::StartsOver},
        {"rename EIO", "placed.bin", QV_ERR_LOCAL_ERRNO_BASE - EIO, Next::PlacesOnly},
        {"rename EPERM", "moved.bin", QV_ERR_LOCAL_NAME_REFUSED, Next::PlacesOnly},
        // The partial file's lock: a share that keeps no locks, a mount gone (not another download's hold).
        {"lock ENOLCK", "unlockable.bin", QV_ERR_LOCAL_ERRNO_BASE - ENOLCK, Next::StartsOver},
        {"lock ENOTCONN", "lock-gone.bin", QV_ERR_LOCAL_ERRNO_BASE - ENOTCONN, Next::StartsOver},
    };
    script_->block = 16384;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        const bool writes = std::string(c.rule).rfind("write", 0) == 0;
        disk.set(std::string(c.rule) + (writes ? at : ""));
        const std::string src = bytes_of(size, 31);
        write_all(root_ / c.name, src);
        const std::string device_path = "/" + std::string(c.name);
        EXPECT_EQ(download_raw(device_path.c_str(), nullptr, disk.folder()), c.want);
        const DownloadSideNames side = download_side_names((disk.folder() / c.name).string());
        std::error_code ec;
        const int64_t partial = static_cast<int64_t>(fs::file_size(side.tmp, ec));
        if (c.next == Next::Resumes) {
            EXPECT_EQ(partial, kAt) << "the partial file";
        }
        if (c.next == Next::PlacesOnly) {
            EXPECT_EQ(partial, size) << "the partial file";
            EXPECT_FALSE(fs::exists(disk.folder() / c.name));
        }
        disk.lift();
        const size_t asked = script_->copy_asks().size();
        ASSERT_EQ(download_raw(device_path.c_str(), nullptr, disk.folder()), 0);
        EXPECT_TRUE(read_all(disk.folder() / c.name) == src) << c.name << " does not hold the device's bytes";
        for (const std::string &p : {side.tmp, side.cfg, side.uuid}) EXPECT_FALSE(fs::exists(p)) << p;
        const auto asks = script_->copy_asks();
        if (c.next == Next::PlacesOnly) {
            EXPECT_EQ(asks.size(), asked) << "the data asked for again";
        } else {
            ASSERT_GT(asks.size(), asked);
        }
        if (c.next == Next::Resumes) {
            EXPECT_GT(asks.back().offset, 0) << "started over";
        }
        fs::remove(disk.folder() / c.name);
    }
}

// A disk that fails every question for a while, the metadata of an open file included, then recovers on the
// same mount: whichever path releases the partial file while the disk refuses to tell what the descriptor
// is (the transfer failed, the name's check after the lock failed, the release after the placement), the
// claim goes with it. Nothing is taken for "in use" afterwards, and the next try in the same process goes on
// from the partial file and lands the file whole.
TEST_F(FileDownload, APartialFileReleasedWhileItsDiskFailsEveryQuestionLeavesNoClaimBehind) {
    cross_test::FaultyDisk disk(base_);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    constexpr int64_t kAt = 600000;  // the progress at which the disk starts failing mid-transfer
    const int64_t size = QV_DOWNLOAD_WHOLE_LIMIT + 400000;
    struct Case {
        const char *name;
        const char *rule;
        int at_step;   // the DownloadStep after which the disk fails; -1: at kAt bytes of the transfer
        int want;      // 0: placed despite the fault (nothing to try again)
        bool resumes;  // the next try goes on from the partial file
    };
    const Case cases[] = {
        {"transfer.bin", "all EIO", -1, QV_ERR_LOCAL_ERRNO_BASE - EIO, true},
        {"check.bin", "getattr EIO", static_cast<int>(DownloadStep::Locked), QV_ERR_LOCAL_ERRNO_BASE - EIO,
         false},
        {"placed.bin", "getattr EIO", static_cast<int>(DownloadStep::IdRemoved), 0, false},
    };
    struct Fail {
        cross_test::FaultyDisk *disk;
        const Case *c;
    } fail{&disk, nullptr};
    const qv_download_ops ops{[](DownloadStep step, const char *, void *ctx) {
                                  auto *f = static_cast<Fail *>(ctx);
                                  if (f->c && static_cast<int>(step) == f->c->at_step)
                                      f->disk->set(f->c->rule);
                              },
                              &fail};
    script_->block = 16384;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = bytes_of(size, 41);
        write_all(root_ / c.name, src);
        const std::string device_path = "/" + std::string(c.name);
        const DownloadSideNames side = download_side_names((disk.folder() / c.name).string());
        Progress pr;
        pr.hook = [&](client_file_task *t) {
            if (c.at_step < 0 && t->cur_progress >= kAt) disk.set(c.rule);
        };
        fail.c = &c;
        qv_download_set_ops(&ops);
        EXPECT_EQ(download_raw(device_path.c_str(), &pr, disk.folder()), c.want);
        qv_download_set_ops(nullptr);
        fail.c = nullptr;
        disk.lift();
        EXPECT_FALSE(partial_in_use(side.tmp.c_str())) << "the partial file is still claimed";
        EXPECT_FALSE(partial_in_use((disk.folder() / c.name).c_str())) << "the placed file is still claimed";
        if (c.want == 0) {
            EXPECT_TRUE(read_all(disk.folder() / c.name) == src) << c.name << " not placed";
            fs::remove(disk.folder() / c.name);
            continue;
        }
        const size_t asked = script_->copy_asks().size();
        const int again = download_raw(device_path.c_str(), nullptr, disk.folder());
        EXPECT_EQ(again, 0) << "the next try";
        if (again != 0) continue;  // the next case's names are its own
        EXPECT_TRUE(read_all(disk.folder() / c.name) == src) << c.name << " does not hold the device's bytes";
        for (const std::string &p : {side.tmp, side.cfg, side.uuid}) EXPECT_FALSE(fs::exists(p)) << p;
        if (c.resumes) {
            const auto asks = script_->copy_asks();
            ASSERT_GT(asks.size(), asked);
            EXPECT_GT(asks.back().offset, 0) << "started over";
        }
        fs::remove(disk.folder() / c.name);
    }
}

// A kill right after the placement, before the side files are removed (on a disk with rename flags, and on
// one that places over a claimed name): the next attempt finds the file in place, removes the side files and
// asks the device for nothing; nothing is duplicated and nothing of the user's is touched.
TEST_F(FileDownload, KilledAfterThePlacementTheNextAttemptFindsTheFileDoneAndAsksNothing) {
    OddDisk odd(OddDisk::Kind::FuseFatLike, base_);
    std::vector<fs::path> folders = {local_};
    if (odd.mounted()) folders.push_back(odd.folder());
    const std::string src = bytes_of(QV_DOWNLOAD_WHOLE_LIMIT + 54321, 5);
    write_all(root_ / "done.bin", src);
    for (const fs::path &dir : folders)
        for (DownloadStep step : {DownloadStep::Moved, DownloadStep::ResumeRemoved}) {
            SCOPED_TRACE(dir.string() + ", killed at \"" + step_name(static_cast<int>(step)) + "\"");
            for (const std::string &n : names_in(dir)) fs::remove_all(dir / n);
            write_all(dir / "keep.txt", "user");
            write_all(dir / "done(1).bin", "user's done(1)");
            const Snapshot before = snapshot(dir);
            const int status = child_download(dir, "done.bin", static_cast<int>(step));
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
            ASSERT_TRUE(fs::exists(download_side_names((dir / "done.bin").string()).uuid));
            const size_t asked = script_->copy_asks().size();
            EXPECT_EQ(download_raw("/done.bin", nullptr, dir), 0);
            EXPECT_EQ(script_->copy_asks().size(), asked) << "the data asked for again";
            expect_download_invariant(dir, "done.bin", src, before, {0});
            EXPECT_EQ(names_in(dir), (std::vector<std::string>{"done(1).bin", "done.bin", "keep.txt"}));
        }
    if (!odd.mounted()) std::printf("the disk without links skipped: %s\n", odd.why().c_str());
}

int FileDownload::child_download(const fs::path &folder, const std::string &name, int die_at) {
    const std::string env[] = {"QV_DL_CHILD_FOLDER=" + folder.string(), "QV_DL_CHILD_PATH=/" + name,
                               "QV_DL_CHILD_PORT=" + std::to_string(dev_->port()),
                               "QV_DL_CHILD_ADDR=" + addr_,
                               "QV_DL_CHILD_DIE_AT_STEP=" + std::to_string(die_at)};
    const char *envp[] = {env[0].c_str(), env[1].c_str(), env[2].c_str(),
                          env[3].c_str(), env[4].c_str(), nullptr};
    const char *argv[] = {"/proc/self/exe", "--gtest_filter=FileDownloadChild.Run", nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        execve(argv[0], const_cast<char **>(argv), const_cast<char **>(envp));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// The child of the crash test: one download, exit 0 on success.
TEST(FileDownloadChild, Run) {
    const char *folder = std::getenv("QV_DL_CHILD_FOLDER");
    const char *path = std::getenv("QV_DL_CHILD_PATH");
    const char *port = std::getenv("QV_DL_CHILD_PORT");
    const char *addr = std::getenv("QV_DL_CHILD_ADDR");
    if (!folder || !path || !port || !addr) GTEST_SKIP() << "run by the crash test only";
    qv::set_log_enabled(false);
    qv_crypt_init();
    qv_net_connect_install();
    init_connect_pool();
    qv_set_device_port(std::atoi(port));
    qv_frame_set_current_device(addr);
    client_file_task *t = client_file_task_new();
    const char *kill_at = std::getenv("QV_DL_CHILD_KILL_AT");
    const char *ready_fd = std::getenv("QV_DL_CHILD_READY_FD");
    if (kill_at && ready_fd) cross_test::arm_kill_point(std::atoll(kill_at), std::atoi(ready_fd));
    if (const char *die_at = std::getenv("QV_DL_CHILD_DIE_AT_STEP"); die_at && std::atoi(die_at) >= 0) {
        static DownloadStep die_step;
        die_step = static_cast<DownloadStep>(std::atoi(die_at));
        qv_download_ops ops{[](DownloadStep step, const char *, void *) {
                                if (step == die_step) raise(SIGKILL);
                            },
                            nullptr};
        qv_download_set_ops(&ops);
    }
    t->chunk_cb = cross_test::await_kill_point;
    path_info p{path, 1, 0};
    int rc = QV_FileDownload(folder, &p, t);
    _exit(rc == 0 ? 0 : 3);
}
