// Device names as local names, and local targets reached without leaving the chosen folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "transfers/logic/QVSafeLocalPath.h"

using qvsafe::Create;
using qvsafe::PathFault;
using qvsafe::Target;

namespace {

std::string enc(const QString &s) {
    return QFile::encodeName(s).toStdString();
}

// Every entry below `dir`, links listed but not followed.
QStringList treeOf(const QString &dir) {
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

}  // namespace

// The side files' names as the SDK makes them on disk: the name and its suffix while they fit 255 bytes;
// else a head of whole characters, "~" and the name's MD5 (the digests written here were made by md5sum).
TEST(DownloadSideNames, Table) {
    const std::string e126 = [] {
        std::string s = "x";
        for (int i = 0; i < 126; ++i) s += "\xc3\xa9";  // é
        return s;
    }();
    std::string e99 = "x";
    for (int i = 0; i < 99; ++i) e99 += "\xc3\xa9";
    const struct {
        std::string name, base;
    } cases[] = {
        {"photo.jpg", "photo.jpg"},
        {std::string(246, 'a'), std::string(246, 'a')},  // 246 + ".qvc.uuid" is 255: it fits
        {std::string(247, 'b'), std::string(200, 'b') + "~2a580048c1597d4eb472f9667becefb7"},
        {std::string(250, 'a'), std::string(200, 'a') + "~1bdbdf1c9087c796394bcda5789f7206"},
        // Byte 200 falls inside a character: the head stops before it.
        {e126, e99 + "~dfbad409040c481f399c46e19801ff40"},
    };
    for (const auto &c : cases) {
        const std::vector<std::string> names = qvsafe::downloadSideNames(c.name);
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[0], c.base + ".qvc");
        EXPECT_EQ(names[1], c.base + ".qvc.cfg");
        EXPECT_EQ(names[2], c.base + ".qvc.uuid");
        for (const std::string &n : names) EXPECT_LE(n.size(), 255u);
    }
}

TEST(SafeChildName, Table) {
    const std::string longest(qvsafe::kMaxNameBytes, 'a');
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"photo.jpg", true},
        {"name with spaces", true},
        {"..hidden..", true},
        {"...", true},
        {".profile", true},
        {"照片 2024.png", true},
        {"a:b*c?", true},  // odd on other systems, harmless here
        {longest, true},
        {longest + "a", false},
        // The system's own limit: a 254- or 255-byte name is legal and must download; 256 is not.
        {std::string(254, 'd'), true},
        {std::string(255, 'e'), true},
        {std::string(256, 'f'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"/", false},
        {"a/b", false},
        {"x\\y", false},
        {std::string("nul\0inside", 10), false},
        {"tab\there", false},
        {"line\nbreak", false},
        {"bell\x07", false},
        {"del\x7f", false},
        {"c1\xc2\x85", false},    // U+0085, a C1 control
        {"latin\xc2\xa0", true},  // U+00A0 is no control
    };
    for (const Case &c : cases) EXPECT_EQ(qvsafe::safeChildName(c.name), c.ok) << '"' << c.name << '"';
    // The same through QString, as the scan and the runners ask.
    EXPECT_TRUE(qvsafe::safeChildName(QStringLiteral("報告.pdf")));
    EXPECT_FALSE(qvsafe::safeChildName(QStringLiteral("..")));
    EXPECT_FALSE(qvsafe::safeChildName(QString(QChar(0x1b)) + "x"));
    // The cap counts bytes: 85 three-byte characters are 255 bytes, 86 are too many.
    EXPECT_TRUE(qvsafe::safeChildName(QString(85, QChar(0x4e2d))));
    EXPECT_FALSE(qvsafe::safeChildName(QString(86, QChar(0x4e2d))));
}

class ResolveUnder : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path() + "/root";
        outside = tmp.path() + "/outside";
        ASSERT_TRUE(QDir().mkpath(root + "/have/inner"));
        ASSERT_TRUE(QDir().mkpath(outside));
        QFile f(root + "/have/file.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        // A folder link on the way, a link as a final file, and a file where a folder would go.
        ASSERT_EQ(::symlink(enc(outside).c_str(), enc(root + "/have/out").c_str()), 0);
        ASSERT_EQ(::symlink(enc(outside + "/victim").c_str(), enc(root + "/have/dangling").c_str()), 0);
        QFile v(outside + "/target.txt");
        ASSERT_TRUE(v.open(QIODevice::WriteOnly));
        v.close();
        ASSERT_EQ(::symlink(enc(outside + "/target.txt").c_str(), enc(root + "/have/linked.txt").c_str()), 0);
    }
    QTemporaryDir tmp;
    QString root, outside;
};

TEST_F(ResolveUnder, Table) {
    const QString longName(int(qvsafe::kMaxNameBytes) + 1, 'n');
    struct Case {
        const char *what;
        QString rel;
        Target target;
        Create create;
        PathFault fault;
        QString path;  // expected, relative to root, when it succeeds
    } cases[] = {
        {"existing folder", "have/inner", Target::Folder, Create::No, PathFault::None, "have/inner"},
        {"empty parts skipped", "/have//inner/", Target::Folder, Create::No, PathFault::None, "have/inner"},
        {"the root itself", "", Target::Folder, Create::No, PathFault::None, ""},
        {"missing, not made", "have/new", Target::Folder, Create::No, PathFault::Missing, {}},
        {"missing, made", "have/new/deeper", Target::Folder, Create::Folders, PathFault::None,
         "have/new/deeper"},
        {"existing file target", "have/file.txt", Target::File, Create::No, PathFault::None, "have/file.txt"},
        {"new file in new folders", "made/here/f.bin", Target::File, Create::Folders, PathFault::None,
         "made/here/f.bin"},
        {"dot dot", "have/../../outside", Target::Folder, Create::Folders, PathFault::BadName, {}},
        {"dot", "have/./inner", Target::Folder, Create::No, PathFault::BadName, {}},
        {"backslash", "have/x\\y", Target::Folder, Create::Folders, PathFault::BadName, {}},
        {"control character", "have/a\x01", Target::File, Create::Folders, PathFault::BadName, {}},
        {"long name", "have/" + longName, Target::Folder, Create::Folders, PathFault::BadName, {}},
        {"long file name", "have/" + longName, Target::File, Create::Folders, PathFault::BadName, {}},
        {"folder link on the way", "have/out/sub", Target::Folder, Create::Folders, PathFault::Link, {}},
        {"folder link at the end", "have/out", Target::Folder, Create::No, PathFault::Link, {}},
        {"file through a folder link", "have/out/x.txt", Target::File, Create::Folders, PathFault::Link, {}},
        {"link as the final file", "have/linked.txt", Target::File, Create::No, PathFault::Link, {}},
        {"dangling link as the final file", "have/dangling", Target::File, Create::No, PathFault::Link, {}},
        {"file on the way", "have/file.txt/x", Target::File, Create::Folders, PathFault::InTheWay, {}},
        {"folder where the file goes", "have/inner", Target::File, Create::No, PathFault::InTheWay, {}},
        {"no file name", "/", Target::File, Create::No, PathFault::BadName, {}},
    };
    for (const Case &c : cases) {
        const qvsafe::Resolved r = qvsafe::resolveUnder(root, c.rel, c.target, c.create);
        EXPECT_EQ(r.fault, c.fault) << c.what;
        if (c.fault != PathFault::None) {
            EXPECT_EQ(r.folderFd, -1) << c.what;
            continue;
        }
        EXPECT_EQ(QString::fromStdString(r.path), c.path.isEmpty() ? root : root + '/' + c.path) << c.what;
        ASSERT_GE(r.folderFd, 0) << c.what;
        // The descriptor is the folder that holds the target (or the target folder).
        struct stat byFd {
        }, byPath{};
        ASSERT_EQ(::fstat(r.folderFd, &byFd), 0);
        const QString folder = c.target == Target::File ? QFileInfo(QString::fromStdString(r.path)).path()
                                                        : QString::fromStdString(r.path);
        ASSERT_EQ(::stat(enc(folder).c_str(), &byPath), 0) << c.what;
        EXPECT_EQ(byFd.st_ino, byPath.st_ino) << c.what;
    }
    // Nothing was made outside, and nothing through a refused step.
    EXPECT_EQ(treeOf(outside), QStringList{"target.txt"});
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/outside/sub"));
    EXPECT_FALSE(QFileInfo::exists(root + "/have/x\\y"));
}

TEST_F(ResolveUnder, ALinkedRootIsTakenButNothingBelowItIsFollowed) {
    const QString linkedRoot = tmp.path() + "/chosen";
    ASSERT_EQ(::symlink(enc(root).c_str(), enc(linkedRoot).c_str()), 0);
    EXPECT_TRUE(qvsafe::resolveUnder(linkedRoot, "have/inner").ok());
    EXPECT_EQ(qvsafe::resolveUnder(linkedRoot, "have/out").fault, PathFault::Link);
    EXPECT_EQ(qvsafe::resolveUnder(QStringLiteral("relative/root"), "x").fault, PathFault::BadRoot);
    EXPECT_EQ(qvsafe::resolveUnder(tmp.path() + "/none", "x", Target::Folder, Create::Folders).fault,
              PathFault::BadRoot);
}

TEST_F(ResolveUnder, RemoveTreeAtTakesLinksAwayButNeverWhatTheyName) {
    const qvsafe::Resolved at = qvsafe::resolveUnder(root, "");
    ASSERT_TRUE(at.ok());
    for (const char *bad : {"", ".", "..", "have/inner"})
        EXPECT_FALSE(qvsafe::removeTreeAt(at.folderFd, bad)) << bad;
    EXPECT_TRUE(qvsafe::removeTreeAt(at.folderFd, "have"));
    EXPECT_TRUE(qvsafe::removeTreeAt(at.folderFd, "have"));  // already gone
    EXPECT_FALSE(QFileInfo::exists(root + "/have"));
    EXPECT_EQ(treeOf(outside), QStringList{"target.txt"});
}
