// A folder on a FUSE stick (testbed/fatdisk, started as tests/fuse_disk.h does) that fails as told, for the
// app's tests. A test file that uses it gets QV_FAT_LIKE_FS (app/CMakeLists.txt) where libfuse3 is there;
// elsewhere mounted() is false.
#pragma once

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <csignal>
#include <filesystem>
#include <string>

#include "fuse_disk.h"

// A download folder on a FUSE stick (testbed/fatdisk) that fails as told: `set` writes its rules
// ("write ENOTCONN 1200000": every write reaching that byte fails), `lift` takes them away. `pull` ends its
// file system as a stick pulled out (everything on it then says the disk is gone), `unplug` takes its mount
// away too (the mount point left as an empty folder), `plugBack` mounts it again at the same place; back() is
// the folder under it, looked at without asking the stick.
class FaultyStick {
  public:
    explicit FaultyStick(const QString &base)
        : base_(base), mount_(base + "/stick"), back_(base + "/stick-back"), rules_(base + "/stick.rules") {
        QDir().mkpath(mount_);
        QDir().mkpath(back_);
        lift();
        start();
    }
    // Detached, the mount lives on while a file of it is open (a failed test's): the fixture is told to end.
    ~FaultyStick() {
        if (mounted_) ::umount2(QFile::encodeName(mount_).constData(), MNT_DETACH);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void set(const QByteArray &rules) { write(rules + "\n"); }
    void lift() { write(""); }
    void pull() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // Pulled and its mount taken away: the mount point is an empty folder of the disk under it.
    void unplug() {
        pull();
        if (mounted_) ::umount2(QFile::encodeName(mount_).constData(), MNT_DETACH);
        mounted_ = false;
    }
    bool plugBack() {
        pull();
        if (mounted_) ::umount2(QFile::encodeName(mount_).constData(), MNT_DETACH);
        mounted_ = false;
        start();
        return mounted_;
    }
    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }
    const QString &folder() const { return mount_; }
    const QString &back() const { return back_; }

  private:
    void start() {
#ifdef QV_FAT_LIKE_FS
        const auto path = [](const QString &p) {
            return std::filesystem::path(QFile::encodeName(p).toStdString());
        };
        pid_ = qvtest::start_fuse_disk(QV_FAT_LIKE_FS, path(base_), path(back_), path(mount_),
                                       QFile::encodeName(rules_).constData(), &why_);
        mounted_ = pid_ > 0;
#else
        why_ = qvtest::kNoFuseDisk;
#endif
    }
    // Replaced whole: the stick reads its rules at every operation (a held one, over and over), and must
    // never see them half written.
    void write(const QByteArray &text) {
        QSaveFile f(rules_);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(text);
            f.commit();
        }
    }
    QString base_, mount_, back_, rules_;
    pid_t pid_ = -1;
    bool mounted_ = false;
    std::string why_;
};
