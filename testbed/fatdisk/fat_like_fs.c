// A FUSE file system over a folder that behaves as FAT and exFAT do through FUSE: no hard links (EPERM), no
// rename flags (EINVAL), no unnamed files; everything else passes through to the folder.
//   fat-like-fs [--faults FILE] <folder> <mount point> [fuse options, e.g. -f -s]
// With --faults, the file FILE (read again at every operation; missing or empty: no fault) makes operations
// fail as a failing disk does, one rule a line:
//   write ERRNO AT     writes reaching byte AT of a file fail (one that starts before it is cut there)
//   read ERRNO AT      reads reaching byte AT of a file fail (whole: through FUSE a short read is the end)
//                      (either with STALL: it waits until the rules change, and all behind it: a disk that
//                      hangs mid-file)
//   create ERRNO [M]   new files and folders fail; with M, only names holding the text M ("non-ascii": any
//                      byte above 127)
//   rename ERRNO       renames fail; "rename STALL": renames wait until the rules change, then follow them
//   getattr ERRNO      a file's metadata cannot be read (stat, lstat, and fstat of an open file), nor a name
//                      looked up
//   all ERRNO          every operation fails, as a disk that no longer answers (closing a file aside);
//                      "all STALL": every operation waits until the rules change (a disk that hangs: the
//                      fixture serves one operation at a time, so all that follow wait behind it)
//   lock ERRNO         record locks fail (unlocks pass)
// With --faults, record locks go through the fixture (so that they can fail): an open's lock is taken on the
// folder's own descriptor of that open, and a lock of a killed process goes only once its file is released.
// Without, the kernel keeps them, as for any FUSE disk that does not lock.
// ERRNO is a name (EIO, ENOTCONN, ENOSPC ...) or a number.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static int g_root = -1;              // the folder served
static const char *g_faults = NULL;  // the rules' file, if any

#define STALL (-1)  // the "errno" of a rule that holds its operation

static int errno_named(const char *name) {
    if (strcmp(name, "STALL") == 0) return STALL;
    static const struct {
        const char *name;
        int value;
    } kNames[] = {
        {"EPERM", EPERM},
        {"ENOENT", ENOENT},
        {"EIO", EIO},
        {"ENXIO", ENXIO},
        {"EACCES", EACCES},
        {"ENODEV", ENODEV},
        {"EINVAL", EINVAL},
        {"ENOSPC", ENOSPC},
        {"EROFS", EROFS},
        {"EDQUOT", EDQUOT},
        {"ESTALE", ESTALE},
        {"ENOTCONN", ENOTCONN},
        {"EILSEQ", EILSEQ},
        {"EFBIG", EFBIG},
        {"ELOOP", ELOOP},
        {"ENAMETOOLONG", ENAMETOOLONG},
        {"ECONNABORTED", ECONNABORTED},
        {"EHOSTDOWN", EHOSTDOWN},
        {"ETIMEDOUT", ETIMEDOUT},
        {"ENOLCK", ENOLCK},
    };
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
        if (strcmp(kNames[i].name, name) == 0) return kNames[i].value;
    return atoi(name);
}

static int matches(const char *path, const char *m) {
    if (!*m) return 1;
    if (strcmp(m, "non-ascii") == 0) {
        for (const unsigned char *p = (const unsigned char *)path; *p; ++p)
            if (*p > 127) return 1;
        return 0;
    }
    return strstr(path, m) != NULL;
}

// One reading of the faults file: the "all" rule's errno in *all, and the rule for `op` (null: none) in
// *own, with its byte in *at; `path` for a create's match (0: no such rule; the first line that applies
// counts). Both come from the same reading, so that an operation never follows half the old rules and half
// the new (a stalled rename that saw the old rename rule and then no "all" rule would go through).
static void faults_now(const char *op, const char *path, int *all, int *own, long long *at) {
    *all = *own = 0;
    if (at) *at = 0;
    if (!g_faults) return;
    FILE *f = fopen(g_faults, "r");
    if (!f) return;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        char word[32] = "", name[32] = "", third[256] = "";
        const int n = sscanf(line, "%31s %31s %255s", word, name, third);
        if (n < 2) continue;
        if (strcmp(word, "all") == 0) {
            if (!*all) *all = errno_named(name);
            continue;
        }
        if (!op || *own || strcmp(word, op) != 0) continue;
        if (strcmp(op, "create") == 0) {
            if (!matches(path, n >= 3 ? third : "")) continue;
        } else if (at) {
            *at = n >= 3 ? atoll(third) : 0;
        }
        *own = errno_named(name);
    }
    fclose(f);
}

// The fault of an operation: held while "all STALL" stands (a disk that hangs: the rules are read again
// until they change, then followed), then "all", else the rule for `op` (null: none), which may be STALL
// for the caller to hold on.
static int refused_on(const char *op, const char *path) {
    for (;;) {
        int all = 0, own = 0;
        faults_now(op, path, &all, &own, NULL);
        if (all != STALL) return all ? all : own;
        usleep(2000);
    }
}

static int refused(const char *op) {
    return refused_on(op, NULL);
}

// A read's or write's fault for bytes up to `end`: held while "all STALL" stands, or while the op's STALL
// rule reaches below `end`; then the fault, with the byte its rule starts at in *at (0: none; *whole: an
// "all" rule, which fails the operation whatever its bytes).
static int bytes_fault(const char *op, off_t end, long long *at, int *whole) {
    for (;;) {
        int all = 0, own = 0;
        faults_now(op, NULL, &all, &own, at);
        const int held = all == STALL || (!all && own == STALL && end > *at);
        if (!held) {
            *whole = all != 0;
            return all ? all : own == STALL ? 0 : own;
        }
        usleep(2000);
    }
}

// The path below the root, relative ("." for the root itself).
static const char *rel(const char *path) {
    while (*path == '/') ++path;
    return *path ? path : ".";
}

static void *fat_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
    (void)conn;
    cfg->use_ino = 0;  // inode numbers of the FUSE layer, as such file systems give
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return NULL;
}

static int fat_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
    const int fault = refused("getattr");
    if (fault) return -fault;
    if (fi) return fstat((int)fi->fh, st) == 0 ? 0 : -errno;
    return fstatat(g_root, rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int fat_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t off,
                       struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
    const int fault = refused(NULL);
    if (fault) return -fault;
    (void)off, (void)fi, (void)flags;
    const int fd = openat(g_root, rel(path), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -errno;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return -errno;
    }
    for (struct dirent *e; (e = readdir(d));)
        if (fill(buf, e->d_name, NULL, 0, 0)) break;
    closedir(d);
    return 0;
}

static int fat_open(const char *path, struct fuse_file_info *fi) {
    const int fault = refused(NULL);
    if (fault) return -fault;
    const int fd = openat(g_root, rel(path), fi->flags & ~O_NOFOLLOW);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fat_create(const char *path, mode_t mode, struct fuse_file_info *fi) {
    const int fault = refused_on("create", path);
    if (fault) return -fault;
    const int fd = openat(g_root, rel(path), fi->flags | O_CREAT, mode);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fat_read(const char *path, char *buf, size_t n, off_t off, struct fuse_file_info *fi) {
    (void)path;
    long long at = 0;
    int whole = 0;
    const int fault = bytes_fault("read", off + (off_t)n, &at, &whole);
    if (fault && (whole || off + (off_t)n > at)) return -fault;  // a short read would read as the file's end
    const ssize_t r = pread((int)fi->fh, buf, n, off);
    return r < 0 ? -errno : (int)r;
}

static int fat_write(const char *path, const char *buf, size_t n, off_t off, struct fuse_file_info *fi) {
    (void)path;
    long long at = 0;
    int whole = 0;
    const int fault = bytes_fault("write", off + (off_t)n, &at, &whole);
    if (fault && whole) return -fault;
    if (fault && off + (off_t)n > at) {
        if (off >= at) return -fault;
        n = (size_t)(at - off);
    }
    const ssize_t r = pwrite((int)fi->fh, buf, n, off);
    return r < 0 ? -errno : (int)r;
}

static int fat_release(const char *path, struct fuse_file_info *fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

// Record locks: an open file description's lock on the folder's own descriptor of this open, so that two
// opens conflict as on the folder's disk; none ever waits (the fixture serves one request at a time).
static int fat_lock(const char *path, struct fuse_file_info *fi, int cmd, struct flock *lock) {
    const int fault = refused("lock");
    if (fault && lock->l_type != F_UNLCK) return -fault;
    (void)path;
    struct flock fl = *lock;
    fl.l_pid = 0;
    if (fcntl((int)fi->fh, cmd == F_GETLK ? F_OFD_GETLK : F_OFD_SETLK, &fl) != 0) return -errno;
    if (cmd == F_GETLK) *lock = fl;
    return 0;
}

static int fat_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
    const int fault = refused(NULL);
    if (fault) return -fault;
    (void)path;
    return (datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh)) == 0 ? 0 : -errno;
}

static int fat_flush(const char *path, struct fuse_file_info *fi) {
    (void)path, (void)fi;
    return -refused(NULL);
}

static int fat_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
    const int fault = refused(NULL);
    if (fault) return -fault;
    if (fi) return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
    const int fd = openat(g_root, rel(path), O_WRONLY);
    if (fd < 0) return -errno;
    const int rc = ftruncate(fd, size) == 0 ? 0 : -errno;
    close(fd);
    return rc;
}

static int fat_unlink(const char *path) {
    const int fault = refused(NULL);
    if (fault) return -fault;
    return unlinkat(g_root, rel(path), 0) == 0 ? 0 : -errno;
}

static int fat_mkdir(const char *path, mode_t mode) {
    const int fault = refused_on("create", path);
    if (fault) return -fault;
    return mkdirat(g_root, rel(path), mode) == 0 ? 0 : -errno;
}

static int fat_rmdir(const char *path) {
    const int fault = refused(NULL);
    if (fault) return -fault;
    return unlinkat(g_root, rel(path), AT_REMOVEDIR) == 0 ? 0 : -errno;
}

static int fat_rename(const char *from, const char *to, unsigned int flags) {
    if (flags) return -EINVAL;  // no RENAME_NOREPLACE or RENAME_EXCHANGE
    int fault = refused("rename");
    while (fault == STALL) {
        usleep(2000);  // held: the rules are read again until they change
        fault = refused("rename");
    }
    if (fault) return -fault;
    return renameat(g_root, rel(from), g_root, rel(to)) == 0 ? 0 : -errno;
}

static int fat_link(const char *from, const char *to) {
    (void)from, (void)to;
    return -EPERM;  // FAT has no hard links
}

static int fat_chmod(const char *path, mode_t mode, struct fuse_file_info *fi) {
    const int fault = refused(NULL);
    if (fault) return -fault;
    if (fi) return fchmod((int)fi->fh, mode) == 0 ? 0 : -errno;
    return fchmodat(g_root, rel(path), mode, 0) == 0 ? 0 : -errno;
}

static int fat_utimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi) {
    const int fault = refused(NULL);
    if (fault) return -fault;
    if (fi) return futimens((int)fi->fh, tv) == 0 ? 0 : -errno;
    return utimensat(g_root, rel(path), tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int fat_statfs(const char *path, struct statvfs *st) {
    const int fault = refused(NULL);
    if (fault) return -fault;
    (void)path;
    return fstatvfs(g_root, st) == 0 ? 0 : -errno;
}

static const struct fuse_operations kOps = {
    .getattr = fat_getattr,
    .mkdir = fat_mkdir,
    .unlink = fat_unlink,
    .rmdir = fat_rmdir,
    .rename = fat_rename,
    .link = fat_link,
    .chmod = fat_chmod,
    .truncate = fat_truncate,
    .open = fat_open,
    .read = fat_read,
    .write = fat_write,
    .statfs = fat_statfs,
    .flush = fat_flush,
    .release = fat_release,
    .fsync = fat_fsync,
    .readdir = fat_readdir,
    .init = fat_init,
    .create = fat_create,
    .utimens = fat_utimens,
};

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "--faults") == 0) {
        g_faults = argv[2];
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: %s [--faults FILE] <folder> <mount point> [fuse options]\n", argv[0]);
        return 2;
    }
    g_root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_root < 0) {
        perror(argv[1]);
        return 1;
    }
    // fuse_main takes the mount point and the options: the folder is ours.
    argv[1] = argv[0];
    struct fuse_operations ops = kOps;
    if (g_faults) ops.lock = fat_lock;
    return fuse_main(argc - 1, argv + 1, &ops, NULL);
}
