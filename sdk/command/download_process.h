// The download processor (command 106) and its post: one exchange that writes the device's file data into the
// partial file T + ".qvc" under an exclusive lock, and the resumable file download call with its side files.
#pragma once

#include <cstdint>
#include <string>

#include "base/file_types.h"
#include "codec/client_info.h"

struct client_file_task;

// The post of a download: POST "/" with "Content-Type" "application/json", "Timeout", "Encrypt" "aes",
// "Content-Length" and the enciphered request; runs qvhttp_download. 0 (a JSON reply, if any, deciphered into
// a new text in *reply), or the exchange's code. Task required.
int qvNetDownload(const char *url, const char *request, int32_t timeout_ms, char **reply,
                  client_file_task *task);

// Whole-file lock on an open descriptor: "r" read, "w" write, "u" release; non-blocking.
// Open-file-description locks, so two descriptors of one process exclude each other too. 0, or QV_ERR_FAILED
// (held elsewhere, unknown type).
int lockFile(int fd, const char *type);

// Opens `tmp_path` write-only (created 0644, never truncated; only a regular file of this user with one name,
// never through a symbolic link: qv_open_own_file) into `file_fd` and locks it for writing; the
// partial file is also claimed in a process-wide registry, so a second download of the same partial file in
// this process fails as one in another process does. 0, or QV_ERR_LOCAL_FILE2 (also when the name no longer
// leads to the locked file: see lock_partial_file).
int _create_local_file(client_info *info);

// The outcomes of lock_partial_file.
enum class PartialLock {
    Ok,      // open, claimed, locked, and `tmp_path` still names it
    Taken,   // a fresh download: the name already exists
    Held,    // another download (this process or another) holds the file
    Gone,    // the holder moved the file into place or removed it between our open and our lock
    Failed,  // cannot be opened, or its disk fails to say what it is (errno tells why)
};

// The open and lock of _create_local_file; with `fresh` the file must be new (exclusive creation). After the
// lock, the name is checked to still lead to the locked file: a download that held it may have moved it
// into place or removed it while we waited, and a descriptor of that file must never be written or emptied.
// Anything but Ok leaves `file_fd` -1 and nothing held. The claim keeps the identity it took: its release
// (release_local_file) asks the disk nothing, so a disk that fails every question meanwhile leaves no claim.
PartialLock lock_partial_file(client_info *info, bool fresh);

// Releases the claim and the lock of `file_fd` (above 0) and closes it (file_fd -1): 0, or -1 when the lock
// could not be released.
int release_local_file(client_info *info);

// True when the partial file at `tmp_path` is being written by a download: claimed in this process, or
// locked by another process. Nothing is created, locked or changed; a missing file is not in use.
bool partial_in_use(const char *tmp_path);

// The download processor: builds the request (106, or 168 for a log), opens and locks `tmp_path`, hands the
// descriptor, `cfg_fp`, `tmp_path`, `range_list` and the expected range ("offset" to "length", or to the size
// in `st` when "length" is 0) to the exchange, posts, and takes the range list back into `range_list`. 0 only
// when file data covering the whole range was written; a JSON reply gives the device's error, or
// QV_ERR_DL_NO_TYPE when it carries none; QV_ERR_LOCAL_FILE2 when the partial file cannot be opened, locked
// or unlocked; the exchange's code. A `file_fd` above 0 is taken as the partial file already opened and
// locked by _create_local_file. `retstr` and `recv_buf` are freed. On failure the descriptor is unlocked and
// closed (file_fd -1); after a complete download it stays open and locked until the caller has moved the file
// into place and calls release_local_file.
int _qv_download_prcs_task(client_info *info);

// ---- the file download call ----

// The side files of a download to `target`: the partial file, the resume file and the id file. They are
// `target` + ".qvc", ".qvc.cfg" and ".qvc.uuid" while those fit the system's limit of 255 bytes a name; a
// longer name (up to 255 bytes is legal) gets them on a short name of its own: the name's first 200 bytes
// (whole UTF-8 characters), "~" and the 32 hex digits of the MD5 of the whole name, so that a resume finds
// them again from the name alone.
struct DownloadSideNames {
    std::string tmp, cfg, uuid;
};
DownloadSideNames download_side_names(const std::string &target);

// First usable candidate for `des_path` by the renaming rule ("a.txt", "a(1).txt", "a(2).txt" ...; the number
// goes before the last "." of the file name, never into a folder name; a name that would pass 255 bytes with
// its number is cut before the number, then at its extension's end, never inside a UTF-8 character). A
// candidate is usable when it does not exist and either none of its side files (download_side_names) exists
// (a fresh download) or its id file exists (an earlier attempt, whose id the driver then checks). Side files
// without an id file are someone else's and never reused. New heap text in *out: 0, or -1 for missing
// arguments ("rename error").
int file_rename(const char *des_path, char **out);
// The candidate loop of file_rename from `n`: prefix + "(N)" + extension (no "(0)"). 0 or QV_ERR_ARG.
int _exist_rename(const char *prefix, const char *ext, char **out, int n);

// Files up to this size, without a record of an earlier attempt at their name (its id file), are downloaded
// without side files (into an unnamed file linked to its name once whole), where the folder's file system
// allows: a kill re-sends at most this much of one. The id file is the only side name looked up for them;
// the link is the one exclusive create that finds the name free (or not: then the renaming rule picks the
// next), so the partial and resume files of someone else at the name do not move it on. The folder's path is
// walked once: the look-up, the unnamed file, the link and the renaming rule's look-ups are relative to the
// folder as opened at the start, so a folder renamed meanwhile gets the file under its new name, and one
// removed meanwhile gets nothing (QV_ERR_PARTIAL_GONE).
inline constexpr int64_t QV_DOWNLOAD_WHOLE_LIMIT = 1 << 20;

// Downloads the device file `path` into the existing local folder `folder`, resumably: 105 for the size and
// modification time, then 106 through _handle_file_download_req. 0, the 105 result, or the driver's.
int QV_FileDownload(const char *folder, path_info *path, client_file_task *task);

// The driver: `localPath` is the planned target (folder joined with the device file's name), `st` the 105
// attributes, `path_obj`, `rClientFileTask`, `token`, `ip` and `port` set. A file with side files at a
// planned name that is free first claims its id file exclusively: when that succeeds, no record of an
// earlier attempt exists and no other side name is looked up (the partial and resume files are created
// exclusively, the final move never replaces); a record is checked and resumed; only a taken name or a side
// name that is someone else's brings in the renaming rule (file_rename) with its look-ups. Results: 0 (the
// file complete at a name that was free); QV_ERR_LOCAL_FILE2 unsafe name, side files not creatable, lock
// held; QV_ERR_PARTIAL_GONE folder missing or the final move failed; QV_ERR_OTHER_PARTIAL the side files at
// the planned name hold another id (another version of the file, or another file's whose side names they
// share) and no download works on them; side files with another id that a download works on (in this
// process, or under its lock in another), or at a "(N)" name, are left alone and the next free name is
// taken; QV_ERR_DL_NO_TYPE the device's data did not match the file (size or
// range); a fault of the local disk at any step, as qv_local_fault gives it (base/local_fault.h:
// QV_ERR_DISK_FULL the disk or quota took no more, QV_ERR_FOLDER_NOT_WRITABLE the folder is read-only,
// QV_ERR_LOCAL_NO_PERMISSION no right to write there, QV_ERR_LOCAL_NAME_REFUSED a name the file system does
// not take, the errno of a disk gone or failing); the
// processor's code. On failure the side files stay for a resume (the resume file is removed only once the
// file is in place: after a placement that failed, the next attempt finds the partial file complete and only
// places it, asking the device for nothing; a kill after the placement leaves the side files beside the
// placed file, which the next attempt takes as done and removes),
// except after a full disk that struck before a checkpoint a resume could use: then nothing of the attempt is
// left (nor is anything after a file downloaded without side files, QV_DOWNLOAD_WHOLE_LIMIT).
int _handle_file_download_req(client_info *info);

// ---- test seam ----

// The steps of a download's start and of its final sequence. An installed step hook is called right after
// each step with the target's path (the planned or "(N)" name whose side files are meant; for a name too long
// for its suffixes, the short name its side files share), so that a test can run a second download at every
// point in turn.
enum class DownloadStep {
    IdFile,         // the id file claimed (fresh) or found and checked (resume)
    DataFile,       // the partial file created or opened, not yet locked
    Locked,         // the partial file locked
    ResumeFile,     // the resume file created or opened
    ResumeRemoved,  // in place: the resume file removed (after Moved)
    Moved,          // the partial file moved into place
    IdRemoved,      // the id file removed
    Released,       // the partial file's lock released
    NameClaimed,    // no no-replace rename or link here: the name claimed by an empty file, not yet replaced
};
using DownloadStepHook = void (*)(DownloadStep step, const char *target, void *ctx);
struct qv_download_ops {
    DownloadStepHook step_fn;  // null: none
    void *ctx;                 // handed to step_fn
};
// Installs the download's ops (copied); null removes them. Install only while no download runs.
void qv_download_set_ops(const qv_download_ops *ops);
// Calls the step hook, if any.
void download_step(DownloadStep step, const char *target);
