// A FUSE file system over a folder that behaves as FAT and exFAT do through FUSE: no hard links (EPERM), no
// rename flags (EINVAL), no unnamed files; everything else passes through to the folder.
//   fat-like-fs <folder> <mount point> [fuse options, e.g. -f -s]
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

static int g_root = -1;  // the folder served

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
    if (fi) return fstat((int)fi->fh, st) == 0 ? 0 : -errno;
    return fstatat(g_root, rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int fat_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t off,
                       struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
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
    const int fd = openat(g_root, rel(path), fi->flags & ~O_NOFOLLOW);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fat_create(const char *path, mode_t mode, struct fuse_file_info *fi) {
    const int fd = openat(g_root, rel(path), fi->flags | O_CREAT, mode);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fat_read(const char *path, char *buf, size_t n, off_t off, struct fuse_file_info *fi) {
    (void)path;
    const ssize_t r = pread((int)fi->fh, buf, n, off);
    return r < 0 ? -errno : (int)r;
}

static int fat_write(const char *path, const char *buf, size_t n, off_t off, struct fuse_file_info *fi) {
    (void)path;
    const ssize_t r = pwrite((int)fi->fh, buf, n, off);
    return r < 0 ? -errno : (int)r;
}

static int fat_release(const char *path, struct fuse_file_info *fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int fat_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
    (void)path;
    return (datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh)) == 0 ? 0 : -errno;
}

static int fat_flush(const char *path, struct fuse_file_info *fi) {
    (void)path, (void)fi;
    return 0;
}

static int fat_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
    if (fi) return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
    const int fd = openat(g_root, rel(path), O_WRONLY);
    if (fd < 0) return -errno;
    const int rc = ftruncate(fd, size) == 0 ? 0 : -errno;
    close(fd);
    return rc;
}

static int fat_unlink(const char *path) {
    return unlinkat(g_root, rel(path), 0) == 0 ? 0 : -errno;
}

static int fat_mkdir(const char *path, mode_t mode) {
    return mkdirat(g_root, rel(path), mode) == 0 ? 0 : -errno;
}

static int fat_rmdir(const char *path) {
    return unlinkat(g_root, rel(path), AT_REMOVEDIR) == 0 ? 0 : -errno;
}

static int fat_rename(const char *from, const char *to, unsigned int flags) {
    if (flags) return -EINVAL;  // no RENAME_NOREPLACE or RENAME_EXCHANGE
    return renameat(g_root, rel(from), g_root, rel(to)) == 0 ? 0 : -errno;
}

static int fat_link(const char *from, const char *to) {
    (void)from, (void)to;
    return -EPERM;  // FAT has no hard links
}

static int fat_chmod(const char *path, mode_t mode, struct fuse_file_info *fi) {
    if (fi) return fchmod((int)fi->fh, mode) == 0 ? 0 : -errno;
    return fchmodat(g_root, rel(path), mode, 0) == 0 ? 0 : -errno;
}

static int fat_utimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi) {
    if (fi) return futimens((int)fi->fh, tv) == 0 ? 0 : -errno;
    return utimensat(g_root, rel(path), tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int fat_statfs(const char *path, struct statvfs *st) {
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
    if (argc < 3) {
        fprintf(stderr, "usage: %s <folder> <mount point> [fuse options]\n", argv[0]);
        return 2;
    }
    g_root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_root < 0) {
        perror(argv[1]);
        return 1;
    }
    // fuse_main takes the mount point and the options: the folder is ours.
    argv[1] = argv[0];
    return fuse_main(argc - 1, argv + 1, &kOps, NULL);
}
