// The disk of a local folder, told from the mounts: a stick mounted again reads the same, its empty mount
// point or another disk there reads otherwise.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "transfers/logic/QVFolderDisk.h"

namespace {

// An empty answer stands for a source without a known UUID; the expected disks then end in the
// mount's source, such as /dev/sdb1.
QString noUuid(const QByteArray &) {
    return {};
}
// Both device nodes give one UUID, so a stick that moves from sdb1 to sdc1 is expected to keep the
// same identity.
QString uuidOfSdb1(const QByteArray &source) {
    return source == "/dev/sdb1" || source == "/dev/sdc1" ? QStringLiteral("1234-ABCD") : QString();
}

// Lines in the form of /proc/self/mountinfo: the fifth field is the mount point, and the file
// system type and source follow the lone dash.
const QByteArray kRoot =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "30 22 0:27 / /tmp rw shared:5 - tmpfs tmpfs rw\n";
const QByteArray kStick = "40 22 8:17 / /media/me/STICK rw - vfat /dev/sdb1 rw\n";
const QByteArray kStickElsewhere = "41 22 8:33 / /media/me/STICK rw - vfat /dev/sdc1 rw\n";
// Apart from the mount id this equals kStickElsewhere; what makes it another stick is the lookup a
// case pairs it with, since noUuid leaves only /dev/sdc1 to compare.
const QByteArray kOtherStick = "42 22 8:33 / /media/me/STICK rw - vfat /dev/sdc1 rw\n";
// The kernel writes a space in a mount point as \040. The path tried below it also lies under /
// and /tmp, so the deepest mount has to win.
const QByteArray kFuse = "50 30 0:61 / /tmp/x/my\\040stick rw - fuse.fatdisk /opt/fatdisk rw\n";

TEST(FolderDisk, TheMountThatHoldsAFolderIsItsDisk) {
    const struct {
        const char *what;
        QByteArray mounts;
        QByteArray path;
        QString (*uuidOf)(const QByteArray &);
        // Mount point, type, then source or "uuid:" and the UUID, split by newlines; empty when no
        // mount holds the path.
        QString disk;
    } cases[] = {
        {"the root", kRoot, "/home/me/Downloads", noUuid, "/\next4\n/dev/sda2"},
        {"a folder on a stick", kRoot + kStick, "/media/me/STICK/films", noUuid,
         "/media/me/STICK\nvfat\n/dev/sdb1"},
        {"the stick's own folder", kRoot + kStick, "/media/me/STICK", noUuid,
         "/media/me/STICK\nvfat\n/dev/sdb1"},
        {"its UUID where the system names it", kRoot + kStick, "/media/me/STICK/films", uuidOfSdb1,
         "/media/me/STICK\nvfat\nuuid:1234-ABCD"},
        {"the same stick through another port", kRoot + kStickElsewhere, "/media/me/STICK/films", uuidOfSdb1,
         "/media/me/STICK\nvfat\nuuid:1234-ABCD"},
        {"another stick at the same place", kRoot + kOtherStick, "/media/me/STICK/films", noUuid,
         "/media/me/STICK\nvfat\n/dev/sdc1"},
        {"the stick away: its mount point on the root", kRoot, "/media/me/STICK/films", noUuid,
         "/\next4\n/dev/sda2"},
        {"a name that only begins like a mount point", kRoot + kStick, "/media/me/STICKER", noUuid,
         "/\next4\n/dev/sda2"},
        {"an escaped space, over another mount", kRoot + kFuse, "/tmp/x/my stick/a", noUuid,
         "/tmp/x/my stick\nfuse.fatdisk\n/opt/fatdisk"},
        {"the last of two mounts at one place", kRoot + kStick + kOtherStick, "/media/me/STICK", noUuid,
         "/media/me/STICK\nvfat\n/dev/sdc1"},
        {"no mounts", "", "/a", noUuid, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qvdisk::diskIn(c.mounts, c.path, c.uuidOf), c.disk);
    }
}

TEST(FolderDisk, AFolderNotThereIsOnTheDiskOfTheFolderAboveIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString disk = qvdisk::diskOf(dir.path());
    // Two empty answers would compare equal below and prove nothing.
    ASSERT_FALSE(disk.isEmpty());
    // Three levels are missing here, so one step up to the parent is not enough.
    EXPECT_EQ(qvdisk::diskOf(dir.path() + "/not/there/yet"), disk);
}

}  // namespace
