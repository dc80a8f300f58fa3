// The resumable file download: target name, side files, resume point and the final move.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/client_file_task.h"
#include "base/disk_wait.h"
#include "base/local_fault.h"
#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "base/record_list.h"
#include "codec/file_parse_attr.h"
#include "command/download_id.h"
#include "command/download_process.h"
#include "command/ppc_qv_client.h"
#include "command/task_process.h"
#include "link/file_util.h"
#include "link/md5.h"

namespace {

bool exists(const std::string &p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

bool is_dir(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The id files of the targets this process's downloads work on, from the choice of the target to the end
// of the download (a name twice while two work on it). The partial file's lock says the same to other
// processes, but only between its lock and its release.
std::mutex g_side_mu;
std::multiset<std::string> g_side_in_use;

// Holds one id file's name in g_side_in_use while it lives (or until another is held).
class SideNamesHeld {
  public:
    SideNamesHeld() = default;
    SideNamesHeld(const SideNamesHeld &) = delete;
    SideNamesHeld &operator=(const SideNamesHeld &) = delete;
    ~SideNamesHeld() { release(); }
    void hold(const std::string &uuid) {
        release();
        std::lock_guard lk(g_side_mu);
        m_it = g_side_in_use.insert(uuid);
        m_held = true;
    }
    // Another download of this process works on the same side files.
    bool shared() const {
        std::lock_guard lk(g_side_mu);
        return m_held && g_side_in_use.count(*m_it) > 1;
    }

  private:
    void release() {
        if (!m_held) return;
        std::lock_guard lk(g_side_mu);
        g_side_in_use.erase(m_it);
        m_held = false;
    }
    std::multiset<std::string>::iterator m_it;
    bool m_held = false;
};

// Usable as a target: see file_rename.
bool usable(const std::string &t) {
    if (exists(t)) return false;
    const DownloadSideNames side = download_side_names(t);
    if (exists(side.uuid)) return true;
    return !exists(side.tmp) && !exists(side.cfg);
}

// Free for the final move: the name and its side files all absent.
bool all_free(const std::string &t) {
    if (exists(t)) return false;
    const DownloadSideNames side = download_side_names(t);
    return !exists(side.tmp) && !exists(side.cfg) && !exists(side.uuid);
}

// An entry `name` in the folder `dir` (a symbolic link is not followed).
bool exists_at(int dir, const std::string &name) {
    struct stat st {};
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// all_free for the name `name` in the folder `dir`.
bool all_free_at(int dir, const std::string &name) {
    if (exists_at(dir, name)) return false;
    const DownloadSideNames side = download_side_names(name);
    return !exists_at(dir, side.tmp) && !exists_at(dir, side.cfg) && !exists_at(dir, side.uuid);
}

// The longest file name the system takes, in bytes.
constexpr size_t kNameMax = 255;
// The head of a long name kept in its side files' names (with "~", 32 hex digits and ".qvc.uuid": 242).
constexpr size_t kSideNameHead = 200;

// The longest head of `s` of at most `max` bytes that does not end inside a UTF-8 sequence.
size_t utf8_head(const std::string &s, size_t max) {
    if (s.size() <= max) return s.size();
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

// prefix + "(N)" + ext; the file name (after the last "/") cut to fit the system's limit: first the part
// before the number, then the extension's tail, never inside a UTF-8 sequence.
std::string candidate(const std::string &prefix, const std::string &ext, int n) {
    if (n == 0) return prefix + ext;
    const std::string number = "(" + std::to_string(n) + ")";
    const size_t slash = prefix.rfind('/');
    const size_t stem_at = slash == std::string::npos ? 0 : slash + 1;
    std::string stem = prefix.substr(stem_at), tail = ext;
    if (stem.size() + number.size() + tail.size() > kNameMax) {
        const size_t room = kNameMax - number.size();
        stem.resize(utf8_head(stem, room > tail.size() ? room - tail.size() : 0));
        if (stem.size() + tail.size() > room) tail.resize(utf8_head(tail, room - stem.size()));
    }
    return prefix.substr(0, stem_at) + stem + number + tail;
}

// The first usable candidate from `n` on (see file_rename), with its number in *at.
std::string first_usable(const std::string &prefix, const std::string &ext, int n, int *at) {
    for (;; ++n) {
        std::string c = candidate(prefix, ext, n);
        if (usable(c)) {
            if (at) *at = n;
            return c;
        }
    }
}

// Splits at the last "." of the file name (never of a folder name).
void split_name(const std::string &path, std::string *prefix, std::string *ext) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        *prefix = path;
        ext->clear();
    } else {
        *prefix = path.substr(0, dot);
        *ext = path.substr(dot);
    }
}

// The device file's name as a local name: its last component; empty when it cannot name a file in the
// folder ("", ".", ".." or a path ending in "/").
std::string safe_name(const char *device_path) {
    if (!device_path) return {};
    const char *slash = std::strrchr(device_path, '/');
    std::string name = slash ? slash + 1 : device_path;
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return {};
    return name;
}

// Exclusive creation of a side file: the descriptor, or -1 (the name is taken or cannot be made).
int create_excl(const std::string &p) {
    return open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

// The result of a folder the download cannot reach: gone (QV_ERR_PARTIAL_GONE), or its disk's fault.
int folder_fault(int err) {
    return err == ENOENT || err == ENOTDIR ? QV_ERR_PARTIAL_GONE : qv_local_fault(err, QvFaultStep::Write);
}

// Writes the id: 0 or the errno of the write that failed (one that takes nothing and says nothing: ENOSPC).
// Not synced here: the download's first durable checkpoint syncs it, and an id file that a crash left empty
// before that is claimed again (prepare).
int write_id(int fd, const char *id) {
    for (ssize_t done = 0; done < QV_TASK_ID_LEN;) {
        const ssize_t n = write(fd, id + done, static_cast<size_t>(QV_TASK_ID_LEN - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        done += n;
    }
    return 0;
}

// An id file as a crash may leave it: our own empty regular file (nothing else is ever taken for one).
bool left_empty(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1 &&
           st.st_uid == geteuid();
}

// Creates the id file holding the id, atomically: it appears with its content or not at all (written into
// an unnamed file of the folder and linked to its name, which never replaces). 0, EEXIST, or an errno, with
// the step that met it in *step (the creation of the name, or the write of the id).
int claim_id_file(const std::string &path, const char *id, QvFaultStep *step) {
    const std::string dir = path.substr(0, path.rfind('/'));
    *step = QvFaultStep::Create;
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        // No unnamed files here: exclusive creation (a reader may briefly see it empty and take it for one a
        // crash left: then the later of the two downloads finds the partial file taken and moves on).
        fd = create_excl(path);
        if (fd < 0) return errno;
        *step = QvFaultStep::Write;
        const int rc = write_id(fd, id);
        close(fd);
        if (rc != 0) unlink(path.c_str());  // ours, and useless without its id
        return rc;
    }
    *step = QvFaultStep::Write;
    int rc = write_id(fd, id);
    if (rc == 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        *step = QvFaultStep::Create;
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) rc = errno;
    }
    close(fd);
    return rc;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The entry at `path` itself (a symbolic link is not followed) is the file `mine`.
bool names_file(const std::string &path, const struct stat &mine) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && same_file(st, mine);
}

// After the move, `to` must be the file we wrote: an entry swapped in at the partial file's name since the
// last check (a link, say) was moved instead, and the download is not complete at `to`.
int moved(const std::string &to, const struct stat &mine) {
    if (names_file(to, mine)) return 0;
    QV_LOG_ERROR("%s is not the downloaded file after the move", to.c_str());
    return QV_ERR_PARTIAL_GONE;
}

// Puts the finished file at `target` with `put` (0, or an errno: EEXIST when the name is taken), or at the
// next "(N)" name that `is_free` finds free when `target` was taken in the meantime. 0 with the name in *at;
// QV_ERR_PARTIAL_GONE when the file or its folder went; else the disk's fault at the name's creation.
template <typename Put, typename Free>
int put_in_place(const std::string &target, Put put, Free is_free, std::string *at = nullptr) {
    std::string prefix, ext;
    split_name(target, &prefix, &ext);
    std::string to = target;
    for (int n = 1; n < 100000; ++n) {
        const int err = put(to);
        if (err == 0) {
            if (at) *at = to;
            return 0;
        }
        if (err != EEXIST) {
            QV_LOG_ERROR("move to %s failed, errno = %d", to.c_str(), err);
            return err == ENOENT || err == ENOTDIR ? QV_ERR_PARTIAL_GONE
                                                   : qv_local_fault(err, QvFaultStep::Create);
        }
        QV_LOG_MSG("%s appeared during the download", to.c_str());
        while (n < 100000 && !is_free(to = candidate(prefix, ext, n))) ++n;
    }
    return QV_ERR_PARTIAL_GONE;
}

// The file system has no such operation (as opposed to refusing this one for a cause of its own): FAT and
// exFAT, plain or through FUSE, take neither rename flags nor hard links.
bool not_supported(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM;
}

// Puts `tmp` at `name` where neither a no-replace rename nor a hard link exists: the name is claimed by an
// exclusive creation of an empty file, which the partial file then replaces with a rename in the same
// folder. Nothing another made is replaced; a kill between the two leaves the empty claim beside the
// complete side files, which the next attempt takes back (take_back_claim). 0 or an errno (EEXIST: taken).
int place_over_claim(const std::string &tmp, const std::string &name) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    struct stat claim {};
    const bool known = fstat(fd, &claim) == 0;
    close(fd);
    download_step(DownloadStep::NameClaimed, name.c_str());
    if (!known || !names_file(name, claim)) return EEXIST;  // not our claim any more: somebody else's entry
    if (rename(tmp.c_str(), name.c_str()) == 0) return 0;
    const int err = errno;
    if (names_file(name, claim)) unlink(name.c_str());
    return err;
}

// Moves the finished partial file to its name; never replaces an entry and never follows a link at either
// name.
int final_move(const std::string &tmp, const std::string &target, const struct stat &mine) {
    std::string to;
    const int rc = put_in_place(
        target,
        [&](const std::string &name) {
            if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
            if (!not_supported(errno)) return errno;
            // No atomic no-replace rename on this file system: a hard link never replaces either (made of the
            // entry itself, not of what a link there leads to).
            if (linkat(AT_FDCWD, tmp.c_str(), AT_FDCWD, name.c_str(), 0) == 0) {
                unlink(tmp.c_str());
                return 0;
            }
            if (!not_supported(errno)) return errno;
            return place_over_claim(tmp, name);
        },
        all_free, &to);
    return rc != 0 ? rc : moved(to, mine);
}

// The id file at `path` holds exactly `id` (read only: nothing is created).
bool holds_id(const std::string &path, const char *id) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[QV_TASK_ID_LEN + 1];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    return n == QV_TASK_ID_LEN && std::memcmp(buf, id, QV_TASK_ID_LEN) == 0;
}

// An attempt killed between the claim of the name and the rename over it (place_over_claim) left an empty
// file of ours at `target` beside its side files: the id file of this download and the partial file complete
// (its resume file stays until the placement succeeded). Such a claim is removed, so that the download
// finishes at its name; anything else at the name is left alone.
void take_back_claim(const std::string &target, const char *id, int64_t size) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 || st.st_nlink != 1 ||
        st.st_uid != geteuid())
        return;
    const DownloadSideNames side = download_side_names(target);
    struct stat data {};
    if (!holds_id(side.uuid, id) || lstat(side.tmp.c_str(), &data) != 0 || !S_ISREG(data.st_mode) ||
        data.st_size != size || partial_in_use(side.tmp.c_str()))
        return;
    {
        std::lock_guard lk(g_side_mu);
        if (g_side_in_use.count(side.uuid) > 0) return;  // a download of this process is placing it now
    }
    if (unlink(target.c_str()) == 0)
        QV_LOG_MSG("the name claimed by an interrupted placement taken back: %s", target.c_str());
}

// An attempt killed after the placement and before its side files were removed left the finished file at
// `target` beside the id file of this download, maybe its resume file, and no partial file (or the partial
// file as a second name of the placed file: a hard link placed it). The download is complete there: the side
// files are removed. False when that is not so, or when a download (of this process, or under its lock in
// another) is placing it now.
bool placed_before(const std::string &target, const char *id, int64_t size) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size ||
        st.st_uid != geteuid())
        return false;
    const DownloadSideNames side = download_side_names(target);
    if (!holds_id(side.uuid, id)) return false;
    struct stat data {};
    const bool partial = lstat(side.tmp.c_str(), &data) == 0;
    const int err = partial ? 0 : errno;
    if (partial ? !same_file(data, st) || st.st_nlink != 2 : err != ENOENT || st.st_nlink != 1) return false;
    {
        std::lock_guard lk(g_side_mu);
        if (g_side_in_use.count(side.uuid) > 0) return false;
    }
    if (partial_in_use(target.c_str())) return false;
    QV_LOG_MSG("%s was placed by an interrupted attempt: its side files removed", target.c_str());
    if (partial) unlink(side.tmp.c_str());
    unlink(side.cfg.c_str());
    unlink(side.uuid.c_str());
    return true;
}

// Gives the finished unnamed file `fd` the name `name` in the folder `dir` (the descriptor folder `fds`
// leads to it); a link never replaces an entry, and the entry it makes is the file itself (no later check
// needed, unlike a rename of a name someone else may have swapped). The "(N)" names are looked for in the
// same folder.
int link_into_place(int fds, int fd, int dir, const std::string &name) {
    char self[16];
    std::snprintf(self, sizeof self, "%d", fd);
    return put_in_place(
        name,
        [&](const std::string &to) {
            return linkat(fds, self, dir, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        },
        [&](const std::string &to) { return all_free_at(dir, to); });
}

void close_resume_stream(client_info *info) {
    if (info->cfg_fp) fclose(info->cfg_fp);
    info->cfg_fp = nullptr;
}

struct Paths {
    std::string target, tmp, cfg, uuid;
};

// Prepares the side files and holds the partial file: fresh (id and data files created exclusively, then
// the resume file) or resumed (our id file; the resume point taken when the checkpoint is consistent with
// the partial file, which is cut there, else both emptied; an empty id file is claimed again and both
// emptied). Nothing is read, emptied or removed before the partial file is locked under its name,
// and a download that finds it held removes nothing. Sets offset/length. 0, QV_ERR_OTHER_PARTIAL,
// QV_ERR_LOCAL_FILE2 or the disk's fault (qv_local_fault); *retry when the name has to be chosen again.
int prepare(client_info *info, const Paths &p, const char *id, bool *retry) {
    const int64_t size = info->st->st_size;
    info->offset = 0;
    info->length = 0;
    QvFaultStep step = QvFaultStep::Create;
    int rc = claim_id_file(p.uuid, id, &step);
    bool reclaimed = false;
    if (rc == EEXIST && left_empty(p.uuid)) {
        // Not synced before the first durable checkpoint, an id file can come back empty from a crash. Whose
        // data lie beside it is unknown, so none is resumed: the name is claimed again and, once the partial
        // file is held, the side files are emptied.
        QV_LOG_MSG("empty id file %s claimed again", p.uuid.c_str());
        unlink(p.uuid.c_str());
        rc = claim_id_file(p.uuid, id, &step);
        reclaimed = rc == 0;
    }
    const bool fresh = rc == 0 && !reclaimed;
    if (rc != 0 && rc != EEXIST) {
        QV_LOG_ERROR("fopen error:%d (%s)", rc, std::strerror(rc));
        return qv_local_fault(rc, step);
    }
    if (rc != 0 && (rc = check_download_id_file(p.uuid.c_str(), id)) != 0) return rc;
    download_step(DownloadStep::IdFile, p.target.c_str());
    const PartialLock lock = lock_partial_file(info, fresh);
    const int lock_errno = errno;
    switch (lock) {
        case PartialLock::Ok:
            break;
        case PartialLock::Taken:
            // Fresh, and the partial file's name was taken since the check: not ours, so neither is our id
            // file.
            unlink(p.uuid.c_str());
            *retry = true;
            return QV_ERR_LOCAL_FILE2;
        case PartialLock::Gone:
            *retry = true;  // its download finished (or gave it up) meanwhile: choose the name again
            return QV_ERR_LOCAL_FILE2;
        case PartialLock::Held:
            // Held by another download; a lock the disk could not take (a share that keeps none, a mount
            // gone) is the disk's fault.
            return qv_partial_lock_fault(lock_errno);
        case PartialLock::Failed:
            // The data file cannot be made (or opened) here: a fresh id file is of no use to anybody.
            if (fresh || reclaimed) unlink(p.uuid.c_str());
            // Created exclusively: the disk's fault at a new name. Opened: an own-file refusal, or the
            // disk's.
            return fresh ? qv_local_fault(lock_errno, QvFaultStep::Create) : qv_own_file_fault(lock_errno);
    }
    if (fresh) {
        // The resume file must be new too; when the name was taken since the check, give the name up.
        info->cfg_fp = open_resume_stream(p.cfg.c_str(), true);
        if (!info->cfg_fp) {
            const int err = errno;
            unlink(p.tmp.c_str());
            unlink(p.uuid.c_str());
            release_local_file(info);
            // Taken since the check: another name. Any other fault is the folder's, which gives no other name
            // either.
            if (err != EEXIST) return qv_local_fault(err, QvFaultStep::Create);
            *retry = true;
            return QV_ERR_LOCAL_FILE2;
        }
        return 0;
    }
    // Resumed, and the partial file is ours now: its id file must still be there (a download that finished
    // meanwhile removes it) and still ours.
    if ((rc = check_download_id_file(p.uuid.c_str(), id)) != 0) return rc;
    // The resume file, opened as ours (created when missing): all later reads and writes go through it.
    info->cfg_fp = open_resume_stream(p.cfg.c_str());
    if (!info->cfg_fp) return qv_own_file_fault(errno);
    // Resume from the checkpoint when it is whole and the partial file holds the data it claims.
    record_dnode *list = nullptr;
    uint64_t mark = 0;
    struct stat dst {};
    const bool have_data = fstat(info->file_fd, &dst) == 0 && S_ISREG(dst.st_mode);
    int count = have_data && !reclaimed ? read_list_from_stream(info->cfg_fp, &list, &mark) : 0;
    record_dnode *first = list;
    for (record_dnode *dn = list; dn; dn = dn->next) first = dn;  // the file's first record decides
    int64_t at = count >= 1 && first && first->end == size ? resume_point(*first, mark, dst.st_size) : -1;
    if (at >= 0 && at > first->cur) {
        // Left in this boot: the bytes past the record are in the page cache. Synced first, so that a
        // write-back that failed (whose pages may read back as the disk has them) is not trusted; then they
        // are durable and the record may name them.
        if (fdatasync(info->file_fd) == 0) {
            first->cur = at;
        } else {
            QV_LOG_ERROR("partial data not synced (errno %d): resumed from the record", errno);
            at = first->cur;
        }
    }
    // Nothing past `at` is vouched for (after a crash it may be zeros or garbage): cut off before this
    // attempt marks the record as this boot's, which vouches for all the file holds.
    if (at >= 0 && (dst.st_size <= at || ftruncate(info->file_fd, at) == 0)) {
        info->offset = at;
        info->length = first->end;
        info->range_list = list;
        info->count = count;
        return 0;
    }
    if (list) destory_record_list(list);
    // Nothing usable saved: start over on emptied files (they are ours, as the id file shows).
    if (ftruncate(info->file_fd, 0) != 0 || ftruncate(fileno(info->cfg_fp), 0) != 0)
        return qv_local_fault(errno, QvFaultStep::Write);
    return 0;
}

// The result of download_whole when this folder cannot hold unnamed files: the download takes side files.
constexpr int kNoUnnamedFiles = 1;

// A file of at most QV_DOWNLOAD_WHOLE_LIMIT bytes: written into an unnamed file of the folder `dir` (a
// descriptor) and linked to `name` in it once whole. No side files, no record: a kill leaves nothing behind
// (and re-sends at most that much), and the name never shows a partial file. The link is the only look-up of
// a name in the folder (the next free "(N)" name is looked for only when it is taken). Everything is done
// relative to `dir`, so a folder renamed meanwhile gets the file under its new name; one removed meanwhile
// gets nothing (QV_ERR_PARTIAL_GONE). `target` names the download for the step hook. 0, kNoUnnamedFiles, or
// the driver's codes.
int download_whole(client_info *info, int dir, const std::string &name, const std::string &target) {
    const int fds = qv_fd_folder();  // for the link to the unnamed file
    if (fds < 0) return kNoUnnamedFiles;
    // Made with the user's mode: nobody can open it before it has a name, and then it is whole.
    std::optional<qv::DiskWait> disk(std::in_place, info->rClientFileTask);
    const int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, user_file_mode());
    if (fd < 0) {
        const int err = errno;
        if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) return kNoUnnamedFiles;
        QV_LOG_ERROR("fopen error:%d (%s)", err, std::strerror(err));
        return folder_fault(err);  // the folder gone, or its disk's fault
    }
    download_step(DownloadStep::DataFile, target.c_str());
    info->file_fd = fd;
    info->tmp_path = info->cfg_path = info->uuid_path = nullptr;
    info->cfg_fp = nullptr;
    info->range_list = nullptr;
    info->offset = info->length = 0;
    disk.reset();
    int rc = _qv_download_prcs_task(info);  // gives the descriptor back on failure
    disk.emplace(info->rClientFileTask);
    if (info->range_list) destory_record_list(info->range_list);
    info->range_list = nullptr;
    if (rc != 0) return rc;
    // The processor took the data only for the range asked (from 0), and wrote up to where it ended: the
    // count is the file's size.
    const int64_t written = info->rClientFileTask->cur_progress;
    if (written != info->st->st_size) {
        QV_LOG_ERROR("downloaded %lld bytes, the file has %lld", static_cast<long long>(written),
                     static_cast<long long>(info->st->st_size));
        rc = QV_ERR_DL_NO_TYPE;
    } else {
        // The process's umask may be narrower than the user's (the program narrows its own): the user's mode,
        // as for every finished download. Set without looking: a look costs what the setting does.
        if (set_user_file_mode(fd) != 0) QV_LOG_ERROR("mode of %s not set", target.c_str());
        rc = link_into_place(fds, fd, dir, name);  // a folder gone meanwhile: QV_ERR_PARTIAL_GONE
        if (rc == 0) download_step(DownloadStep::Moved, target.c_str());
    }
    // Never claimed or locked: nobody else can reach an unnamed file.
    close(fd);
    info->file_fd = -1;
    download_step(DownloadStep::Released, target.c_str());
    return rc;
}

// A folder descriptor, closed at the end of its scope.
class FolderFd {
  public:
    explicit FolderFd(const std::string &path) : fd_(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~FolderFd() {
        if (fd_ >= 0) close(fd_);
    }
    FolderFd(const FolderFd &) = delete;
    FolderFd &operator=(const FolderFd &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Frees what the attribute parser allocated in `st`.
void release_stat(file_stat *st) {
    if (st->tag_dnode)
        for (char **t = st->tag_dnode; *t; ++t) std::free(*t);
    std::free(st->tag_dnode);
    std::free(st->image_info);
    std::free(st->audio_info);
    std::free(st->video_info);
    *st = file_stat{};
}

}  // namespace

DownloadSideNames download_side_names(const std::string &target) {
    static constexpr size_t kLongestSuffix = sizeof ".qvc.uuid" - 1;
    const size_t slash = target.rfind('/');
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    const size_t name_len = target.size() - name_at;
    std::string base = target;
    if (name_len + kLongestSuffix > kNameMax) {
        // Too long for its suffixes: the name's head, "~" and the digest of the whole name.
        const std::string name = target.substr(name_at);
        md5_ctx ctx;
        md5_init(&ctx);
        md5_update(&ctx, name.data(), static_cast<uint32_t>(name.size()));
        unsigned char digest[16];
        md5_final(digest, &ctx);
        static const char hex[] = "0123456789abcdef";
        base = target.substr(0, name_at) + name.substr(0, utf8_head(name, kSideNameHead)) + "~";
        for (const unsigned char b : digest) {
            base += hex[b >> 4];
            base += hex[b & 15];
        }
    }
    return {base + ".qvc", base + ".qvc.cfg", base + ".qvc.uuid"};
}

int _exist_rename(const char *prefix, const char *ext, char **out, int n) {
    if (!prefix || !out) {
        QV_LOG_ERROR("para is null");
        return QV_ERR_ARG;
    }
    *out = strdup(first_usable(prefix, ext ? ext : "", n, nullptr).c_str());
    return *out ? QV_OK : QV_ERR_FAILED;
}

int file_rename(const char *des_path, char **out) {
    if (!des_path || !out) {
        QV_LOG_ERROR("rename error");
        return QV_ERR_ARG;
    }
    std::string prefix, ext;
    split_name(des_path, &prefix, &ext);
    return _exist_rename(prefix.c_str(), ext.c_str(), out, 0);
}

int _handle_file_download_req(client_info *info) {
    // Cancelled while the file's details were asked (a device that stalled, then answered): nothing is
    // made on the disk and no data is asked for.
    if (info->rClientFileTask && info->rClientFileTask->cancel_status.load() != 0) return QV_ERR_CANCELLED;
    const std::string planned = info->localPath ? info->localPath : "";
    const std::string name = safe_name(info->path_obj ? info->path_obj->path : nullptr);
    const size_t slash = planned.rfind('/');
    if (!info->st || name.empty() || slash == std::string::npos || planned.substr(slash + 1) != name) {
        QV_LOG_ERROR("unsafe or missing file name");
        return QV_ERR_LOCAL_FILE2;
    }
    const std::string folder = slash == 0 ? "/" : planned.substr(0, slash);
    // The disk's part (the folder, the side files, the placement) is marked as such, the device's not.
    std::optional<qv::DiskWait> disk(std::in_place, info->rClientFileTask);
    if (info->st->st_size <= QV_DOWNLOAD_WHOLE_LIMIT) {
        // Small: the folder's path is walked once, and all that follows is relative to it. Without a record
        // of an earlier attempt at the planned name (its id file: the one side name looked at), into an
        // unnamed file, without side files.
        const FolderFd dir(folder);
        if (dir.get() < 0) {
            const int err = errno;
            QV_LOG_ERROR("folder not opened:%d (%s)", err, std::strerror(err));
            return folder_fault(err);
        }
        if (!exists_at(dir.get(), download_side_names(name).uuid)) {
            disk.reset();
            const int whole = download_whole(info, dir.get(), name, planned);
            if (whole != kNoUnnamedFiles) return whole;
            disk.emplace(info->rClientFileTask);
        }
    }
    struct stat fst {};
    if (stat(folder.c_str(), &fst) != 0) return folder_fault(errno);  // gone, or its disk failed
    if (!S_ISDIR(fst.st_mode)) return QV_ERR_PARTIAL_GONE;
    char id[QV_TASK_ID_LEN + 1] = {};
    if (download_task_id(planned.c_str(), info->st->st_size, info->st->st_mtime, id) != 0) return QV_ERR_ARG;

    take_back_claim(planned, id, info->st->st_size);
    if (exists(planned)) {
        // A taken name may be this download's own file, placed by an attempt killed before it removed its
        // side files: at the planned name, or at one the renaming rule gave it before the first free one.
        std::string prefix, ext;
        split_name(planned, &prefix, &ext);
        for (int n = 0; n < 100000; ++n) {
            const std::string c = candidate(prefix, ext, n);
            if (!exists(c)) break;
            if (placed_before(c, id, info->st->st_size)) return 0;
        }
    }

    Paths p;
    SideNamesHeld held;
    int rc = QV_ERR_LOCAL_FILE2;
    int from = 0;  // the renaming rule's first number: past the names whose side files are another's
    for (int attempt = 0; attempt < 8; ++attempt) {
        int number = 0;
        if (attempt == 0 && !exists(planned)) {
            // The planned name is free: claiming its id file exclusively tells whether a record of an earlier
            // attempt is there (then it is checked and resumed), and the partial and resume files are created
            // exclusively, so none of the side names is looked up first.
            p.target = planned;
        } else {
            // The name is taken, or a side name is someone else's (or the partial file finished meanwhile):
            // the renaming rule, with its look-ups.
            std::string prefix, ext;
            split_name(planned, &prefix, &ext);
            p.target = first_usable(prefix, ext, from, &number);
        }
        DownloadSideNames side = download_side_names(p.target);
        p.tmp = std::move(side.tmp);
        p.cfg = std::move(side.cfg);
        p.uuid = std::move(side.uuid);
        held.hold(p.uuid);
        bool retry = false;
        info->tmp_path = p.tmp.data();
        info->file_fd = -1;
        rc = prepare(info, p, id, &retry);
        if (rc != 0) {
            release_local_file(info);
            close_resume_stream(info);
        }
        // Side files of another file (a long name's short side names can be a plain name's own). While a
        // download works on them they are never touched, and a "(N)" name's are never ours to start over:
        // the next name is taken. At the planned name, left by nobody at work, they are the caller's to
        // remove (the device file changed since the attempt that left them).
        if (rc == QV_ERR_OTHER_PARTIAL && (number > 0 || held.shared() || partial_in_use(p.tmp.c_str()))) {
            QV_LOG_MSG("side files of %s belong to another download: the next free name is taken",
                       p.target.c_str());
            from = number + 1;
            retry = true;
        }
        if (!retry) break;
    }
    if (rc != 0) {
        info->tmp_path = nullptr;
        return rc;
    }
    QV_LOG_DEBUG("desPath = %s, offset = %lld, length = %lld", p.target.c_str(),
                 static_cast<long long>(info->offset), static_cast<long long>(info->length));

    info->cfg_path = p.cfg.data();
    info->uuid_path = p.uuid.data();
    download_step(DownloadStep::ResumeFile, p.target.c_str());
    if (info->offset > 0 && info->offset == info->st->st_size) {
        // Complete already (an earlier placement failed, or a kill came before it): only placed, the
        // partial file held as a finished download leaves it.
        client_file_task *task = info->rClientFileTask;
        task->total_progress = task->cur_progress = info->offset;
        if (task->chunk_cb) task->chunk_cb(task);
        QV_LOG_MSG("%s is complete: placed without asking the device again", p.tmp.c_str());
    } else {
        disk.reset();
        rc = _qv_download_prcs_task(info);
        disk.emplace(info->rClientFileTask);
    }
    if (info->range_list) destory_record_list(info->range_list);
    info->range_list = nullptr;
    info->tmp_path = info->cfg_path = info->uuid_path = nullptr;

    if (rc == 0) {
        // Still held: the name itself (not a link put there) leads to our file, which nobody else may move or
        // remove.
        struct stat st {};
        if (fstat(info->file_fd, &st) != 0 || !names_file(p.tmp, st)) {
            QV_LOG_ERROR("%s no longer names the downloaded file", p.tmp.c_str());
            rc = QV_ERR_PARTIAL_GONE;
        } else if (st.st_size != info->st->st_size) {
            QV_LOG_ERROR("downloaded %lld bytes, the file has %lld", static_cast<long long>(st.st_size),
                         static_cast<long long>(info->st->st_size));
            if (ftruncate(fileno(info->cfg_fp), 0) != 0)
                QV_LOG_ERROR("resume file not emptied");  // next: start over
            rc = QV_ERR_DL_NO_TYPE;
        } else if (!is_dir(p.target.substr(0, p.target.rfind('/')))) {
            rc = QV_ERR_PARTIAL_GONE;
        } else {
            // Private while partial; the finished file is the user's, with the mode the user's umask gives.
            if (set_user_file_mode(info->file_fd) != 0) QV_LOG_ERROR("mode of %s not set", p.tmp.c_str());
            // The resume file stays until the file is in place: a placement that fails (the disk's fault,
            // the disk gone) leaves a complete partial file that the next attempt only places. A kill after
            // the placement leaves the side files beside the placed file, which the next attempt finds
            // (placed_before).
            rc = final_move(p.tmp, p.target, st);
            if (rc == 0) {
                download_step(DownloadStep::Moved, p.target.c_str());
                unlink(p.cfg.c_str());
                download_step(DownloadStep::ResumeRemoved, p.target.c_str());
                unlink(p.uuid.c_str());
                download_step(DownloadStep::IdRemoved, p.target.c_str());
            }
        }
        // Held since the download completed: release only now that the file is in place and the side files
        // are gone, so that a download waiting for it finds its name free or moved away, never reused.
        if (release_local_file(info) != 0 && rc == 0) rc = QV_ERR_LOCAL_FILE2;
        download_step(DownloadStep::Released, p.target.c_str());
    }
    close_resume_stream(info);
    return rc;
}

int QV_FileDownload(const char *folder, path_info *path, client_file_task *task) {
    if (!folder || !path || !path->path || !task) return QV_ERR_ARG;
    const std::string name = safe_name(path->path);
    if (name.empty()) {
        QV_LOG_ERROR("unsafe file name \"%s\"", path->path);
        return QV_ERR_LOCAL_FILE2;
    }
    client_info ci;
    qv_frame_init(&ci, 105, task->token, QV_ADDR_CURRENT);
    file_stat st{};
    ci.path_obj = path;
    ci.attrFlag = 0;
    ci.st = &st;
    const uint64_t said = qv::errors_logged_here();
    int rc = _qv_net_prcs_task(&ci);
    if (rc != 0) {
        QV_LOG_ECHO(said, "get file size error");
        release_stat(&st);
        return rc;
    }
    ci.cmd = 106;
    ci.path_obj = path;
    std::string planned = folder;
    if (planned.empty() || planned.back() != '/') planned += '/';
    planned += name;
    QV_LOG_DEBUG("desPath = %s", planned.c_str());
    ci.localPath = planned.data();
    ci.rClientFileTask = task;
    ci.token = task->token;
    rc = _handle_file_download_req(&ci);
    ci.localPath = nullptr;
    release_stat(&st);
    return rc;
}
