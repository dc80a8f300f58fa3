/*
 * Checks the folder getters, name and path helpers, sizes, removal, stream addresses and cache
 * clearing of QVFileManager against real folders and a fake service. The folder getters create
 * what they return, so the tests call a getter to get a folder and spell a path out by hand where
 * they must see that something is gone. Language, current device, framework pointer and progress
 * box host are shared by the whole process, so the tests that set them undo it at their end.
 * Clearing reports through a callback, and two tests wait for it before they look at the disk.
 */
#include "tools/QVFileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "platform/Locale.h"
#include "platform/Paths.h"
#include "tools/QVPrivateTools.h"

namespace {

QString u(const char *s) {
    return QString::fromUtf8(s);
}

// lstat reports on the path itself, so a link put in place of a folder would show its own mode and
// not that of its target. The mask drops the file type bits and keeps the permissions with setuid,
// setgid and sticky, so a folder with one of those set does not equal 0700. st starts zeroed, so a
// path that lstat cannot read gives 0.
mode_t modeOf(const QString &path) {
    struct stat st {};
    lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

TEST(LocalFolders, UnderTheXdgRootsWithMode0700) {
    const QString cache = plat::Paths::cacheLocation();
    const QString docs = plat::Paths::documents();
    // The getters are stored as pointers and not as results, so each one runs in the loop just
    // before its folder is looked at. The pointer type also selects the overload:
    // getCacheOpenInPath has one form without arguments and one for a path and a size, and only
    // the first fits.
    struct Case {
        QString (*fn)();
        QString want;
    } cases[] = {
        {QVFileManager::getCachesPath, cache + "/QVFileCaches"},
        {QVFileManager::getLibraryPath, plat::Paths::appDataLocation() + "/QVLibraryData"},
        {QVFileManager::getDropBoxPath, docs + "/QVDropBox"},
        {QVFileManager::getInboxPath, docs + "/Inbox"},
        {QVFileManager::getOperateFolderPath, docs + "/UDiskDocument"},
        {QVFileManager::getImageCachesPath, cache + "/QVFileCaches/QVImageCache"},
        {QVFileManager::getCachesPathDown, cache + "/QVFileCaches/QVImageCache/QVDownCaches"},
        {QVFileManager::getCachesPathMiddle, cache + "/QVFileCaches/QVImageCache/QVMiddleCaches"},
        {QVFileManager::getCachesPathThumbnail, cache + "/QVFileCaches/QVImageCache/QVThumbnailCaches"},
        {QVFileManager::getSubtitlesCachePath, cache + "/QVFileCaches/QVSubtitlesCaches"},
        {QVFileManager::getCachesPathMoivePath, cache + "/QVFileCaches/QVMovieCaches"},
        {QVFileManager::getCachesPathMusic, cache + "/QVFileCaches/QVMusicCaches"},
        {QVFileManager::getCacheOpenInPath, cache + "/QVFileCaches/QVOpenInCaches"},
        {QVFileManager::getTemporaryPath, cache + "/QVFileCaches/QVTemporary"},
        {QVFileManager::getAssetBackupDatabaseFolderPath, cache + "/QVBackupdataDatabaseCache"},
    };
    for (const Case &c : cases) {
        // The getter has to run first, as the two checks after it expect the folder to exist once
        // it has returned.
        EXPECT_EQ(c.fn(), c.want);
        EXPECT_TRUE(QFileInfo(c.want).isDir()) << qPrintable(c.want);
        EXPECT_EQ(modeOf(c.want), 0700u) << qPrintable(c.want);
    }
    // These two are compared by path alone: nothing is asked of their mode or existence.
    EXPECT_EQ(QVFileManager::getDocumentsPath(), docs);
    EXPECT_EQ(QVFileManager::getSystemDownloadPath(), plat::Paths::downloads());
}

TEST(LocalFolders, UntrustedNamesStayInsideTheirFolder) {
    const QString root = QVFileManager::getCachesPath();
    // The list holds the empty name, the two dot names, the bare slash and names with a slash
    // inside or in front, each of which names something other than a direct child of the folder.
    for (const char *bad : {"", ".", "..", "/", "a/b", "../x", "/etc/passwd"}) {
        EXPECT_TRUE(QVFileManager::getCachesFilePath(u(bad)).isEmpty()) << bad;
        EXPECT_TRUE(QVFileManager::getDatabaseCachePath(u(bad)).isEmpty()) << bad;
        EXPECT_FALSE(QVFileManager::writeToFile("x", u(bad))) << bad;
    }
    // A QString can hold a null character, but a C path ends at it, so this name would reach the
    // system as a alone.
    EXPECT_TRUE(QVFileManager::getCachesFilePath(QString("a") + QChar(0) + "b").isEmpty());
    // Only the whole names . and .. are refused; two leading dots in a longer name are ordinary
    // characters.
    EXPECT_EQ(QVFileManager::getCachesFilePath("..a"), root + "/..a");
    EXPECT_EQ(QVFileManager::getDatabaseCachePath("tasks.db"), root + "/QVDatabaseCache/tasks.db");
    // The one name serves twice, as the folder and as the file with .xml added: conf becomes
    // conf/conf.xml.
    ASSERT_TRUE(QVFileManager::writeToFile("<x/>", "conf"));
    QFile f(root + "/conf/conf.xml");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "<x/>");
}

// The sizes are taken first and the link is added to the tree after that, so the link plays no
// part in the sum.
TEST(LocalFiles, SizesRemovalAndLinks) {
    QTemporaryDir tmp;
    const QString d = tmp.path();
    // A missing path counts as 0 and is not told apart from an empty file.
    EXPECT_EQ(QVFileManager::fileSizeAtPath(d + "/missing"), 0);
    EXPECT_EQ(QVFileManager::folderSizeWithPath(d + "/missing"), 0);
    QDir().mkpath(d + "/f/sub");
    QFile a(d + "/f/a");
    a.open(QIODevice::WriteOnly);
    a.write(QByteArray(100, 'x'));
    // QFile buffers its writes; closing brings the 100 bytes to the disk, where the size is read.
    a.close();
    QFile b(d + "/f/sub/b");
    b.open(QIODevice::WriteOnly);
    b.write(QByteArray(50, 'y'));
    b.close();
    // The sum holds the two files, 100 + 50, and the entry of the subfolder itself, whose size
    // depends on the file system and is therefore asked for here. With a subfolder entry of 4096
    // bytes it is 4246. The entry of the top folder is not counted.
    EXPECT_EQ(QVFileManager::folderSizeWithPath(d + "/f"), 150 + QVFileManager::fileSizeAtPath(d + "/f/sub"));
    // A link to an outside folder: removing the link leaves the folder's contents.
    QDir().mkpath(d + "/outside");
    QFile keep(d + "/outside/keep");
    keep.open(QIODevice::WriteOnly);
    keep.close();
    ASSERT_TRUE(QFile::link(d + "/outside", d + "/f/link"));
    EXPECT_TRUE(QVFileManager::removeItemAtPath(d + "/f"));
    EXPECT_FALSE(QVFileManager::isExistsFile(d + "/f"));
    EXPECT_TRUE(QFileInfo::exists(d + "/outside/keep"));
    // Before, the link lay inside the removed tree; here it is itself the item to remove, and
    // again only the link may go.
    ASSERT_TRUE(QFile::link(d + "/outside", d + "/l2"));
    EXPECT_TRUE(QVFileManager::removeItemAtPath(d + "/l2"));
    EXPECT_TRUE(QFileInfo::exists(d + "/outside/keep"));
}

// Each call creates the file whose name it returns, which is why the same argument gives another
// name next time.
TEST(LocalFiles, CopyNamesAreClaimedExclusively) {
    QTemporaryDir tmp;
    const QString p = tmp.path() + "/a.txt";
    EXPECT_EQ(QVFileManager::isExistsFileAndCreate(p), p);
    // The addition goes before the extension, which stays at the end.
    EXPECT_EQ(QVFileManager::isExistsFileAndCreate(p), tmp.path() + u("/a 副本.txt"));
    EXPECT_EQ(QVFileManager::isExistsFileAndCreate(p), tmp.path() + u("/a 副本1.txt"));
    // The number is appended to the name tried before and does not replace the digit there: 副本,
    // 副本1, then 副本12 and not 副本2.
    EXPECT_EQ(QVFileManager::isExistsFileAndCreate(p), tmp.path() + u("/a 副本12.txt"));
    const QString plain = tmp.path() + "/noext";
    QVFileManager::isExistsFileAndCreate(plain);
    EXPECT_EQ(QVFileManager::isExistsFileAndCreate(plain), tmp.path() + u("/noext 副本"));
}

// A path without a name reads as "unknown" in the application's language, never as the catalogue key.
TEST(Names, AnEmptyPathIsNamedUnknownInTheApplicationsLanguage) {
    const struct { const char *preferred, *want; } cases[] = {{"en-GB", "Unknown"}, {"zh-Hans-CN", "未知"}};
    for (const auto &c : cases) {
        // The preference is set before the reset, so that the language is chosen from it and not
        // from the case before.
        plat::Locale::setPreferredLanguages({QString::fromLatin1(c.preferred)});
        QVPrivateTools::resetLanguageForTests();
        EXPECT_EQ(QVFileManager::returnFileName(""), QString::fromUtf8(c.want)) << c.preferred;
    }
    // EXPECT lets the test run on after a failed case, so this is still reached and later tests
    // are not left with zh-Hans-CN.
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

TEST(Names, PathPieces) {
    EXPECT_EQ(QVFileManager::returnFileName("/a/b.txt"), "b.txt");
    EXPECT_EQ(QVFileManager::returnFileName("b"), "b");
    EXPECT_EQ(QVFileManager::returnFileParentDirectoryWithPath("/a/b/c"), "b");
    // A bare name has no parent, and Documents is returned in its place.
    EXPECT_EQ(QVFileManager::returnFileParentDirectoryWithPath("c"), "Documents");
    // The second argument becomes the first piece of the result, the last piece of the path is
    // dropped and a closing slash stays. A slash at the end of the input does not count as a
    // piece, so /a/b/ loses b and gives R/a/.
    EXPECT_EQ(QVFileManager::returnFileParentPathWithPath("/a/b/c.txt", "R"), "R/a/b/");
    EXPECT_EQ(QVFileManager::returnFileParentPathWithPath("/a/b/", "R"), "R/a/");
    EXPECT_EQ(QVFileManager::getFile("/a/b"), QString("b"));
    // An empty name and no value are different results: after the last slash in /a/ stands a name
    // of no letters, while /a and a have no folder name before the last piece and give nullopt.
    EXPECT_EQ(QVFileManager::getFile("/a/"), QString(""));
    EXPECT_EQ(QVFileManager::getFile("/a"), std::nullopt);
    EXPECT_EQ(QVFileManager::getFile("a"), std::nullopt);
    EXPECT_EQ(QVFileManager::getTime("2024-02-29 10:11:12"), "2024-02-29");
}

TEST(Checks, FileNamesAndPasswords) {
    // The password cases pin the length to 7 up to 31: abc1234 passes and the six characters of
    // abc123 do not, thirty letters with one digit pass and with two digits fail. A hyphen and a
    // blank are refused, but the curly apostrophe U+2019 is taken. The escape reads exactly four
    // hex digits, so the last text is abc, the apostrophe and 1234.
    struct Case {
        const char *text;
        bool name, password;
    } cases[] = {
        {"报告.docx", true, false},
        {"a b", true, false},
        {"..", true, false},
        {"   ", true, false},
        {"", false, false},
        {"a\\b", false, false},
        {"a/b", false, false},
        {"a<b", false, false},
        {"a>b", false, false},
        {"a*b", false, false},
        {"a?b", false, false},
        {"a:b", false, false},
        {"a\"b", false, false},
        {"a|b", false, false},
        {"abc1234", true, true},
        {"abc123", true, false},
        {"abcdefghijabcdefghijabcdefghij1", true, true},
        {"abcdefghijabcdefghijabcdefghij12", true, false},
        {"abc-1234", true, false},
        {"abc 1234", true, false},
        {"abc\u20191234", true, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QVFileManager::checkFileName(u(c.text)), c.name) << c.text;
        EXPECT_EQ(QVFileManager::checkPassword(u(c.text)), c.password) << c.text;
    }
}

TEST(CacheKey, EncodesTheTwentyNineThenMd5) {
    // Digests computed with `printf %s TEXT | md5sum`.
    struct Case {
        // The digests are fixed texts, so a change in the encoding or the hash cannot alter both
        // sides of the comparison alike.
        const char *text, *md5;
    } cases[] = {
        {"/a b", "5d74b6cdbcefc15c60bada135005a9f4"},     // md5 of "%2Fa%20b"
        {"/视频 1", "4fc5f434f33cae7bf83c2b5f543bc1c7"},  // letters outside ASCII stay
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const Case &c : cases) EXPECT_EQ(QVFileManager::urlFormatAndMD5WithPath(u(c.text)), c.md5) << c.text;
    // What stands before the first slash is part of the key as well.
    EXPECT_NE(QVFileManager::urlFormatAndMD5WithPath("/a"), QVFileManager::urlFormatAndMD5WithPath("1/a"));
}

// The device's URI encoding of a path: "%XX" except letters, digits and "*-./_".
QString deviceUri(int64_t space, const QString &path) {
    // The leading slash is cut off here and put back before the space number. toPercentEncoding by
    // itself leaves letters, digits and -._~ alone, so * and / are added to the exceptions and ~
    // is taken out of them. For space 7 and /a b.mp4 the result begins /7/a%20b.mp4?KID=123.
    const QByteArray enc = path.mid(1).toUtf8().toPercentEncoding("*/", "~");
    return "/" + QString::number(space) + "/" + QString::fromLatin1(enc) + "?KID=123&ssig=abcdefghij";
}

TEST(StreamAddress, HostsSeparatorAndEmptyUri) {
    EXPECT_EQ(QVFileManager::streamAddress("192.168.1.5", "/1/a?KID=1"), "http://192.168.1.5/1/a?KID=1");
    // The loopback host is given port 8080, while the other host goes without a port.
    EXPECT_EQ(QVFileManager::streamAddress("127.0.0.1", "/1/a?KID=1"), "http://127.0.0.1:8080/1/a?KID=1");
    // A URI without a leading slash gets one, so host and path cannot run together; an empty URI
    // leaves just that slash.
    EXPECT_EQ(QVFileManager::streamAddress("192.168.1.5", "1/a"), "http://192.168.1.5/1/a");
    EXPECT_EQ(QVFileManager::streamAddress("192.168.1.5", ""), "http://192.168.1.5/");
    // An address that already has a scheme comes back as it is, and the host is ignored.
    EXPECT_EQ(QVFileManager::streamAddress("h", "http://x/y"), "http://x/y");
}

TEST(StreamAddress, InverseGivesTheDevicePathForAnyHost) {
    // The paths hold characters that mean something in an address, such as %, ? and #. They arrive
    // encoded, so the first bare ? starts the query: /why?.mp3 travels as why%3F.mp3?KID=123 after
    // the space number.
    for (const char *p :
         {"/a b.mp4", "/100%.mkv", "/why?.mp3", "/#1.avi", "/视频/电影 一.mkv", "/a/b/c.ts", "/"}) {
        const QString path = u(p);
        for (const char *host : {"192.168.1.5", "127.0.0.1", "10.0.0.9"}) {
            // 4294967297 is 2^32 + 1, a space number that does not fit in 32 bits.
            const QString addr = QVFileManager::streamAddress(host, deviceUri(4294967297LL, path));
            EXPECT_EQ(QVFileManager::qvAnitFormatResultPath(addr), path) << qPrintable(addr);
        }
    }
    // A path that is no address is returned unchanged, and an address without a path stands for
    // the root.
    EXPECT_EQ(QVFileManager::qvAnitFormatResultPath("/plain/path"), "/plain/path");
    EXPECT_EQ(QVFileManager::qvAnitFormatResultPath("http://h"), "/");
}

}  // namespace

namespace {

TEST(CacheClearing, RemovesOnlyTheAppsFoldersAndNeverFollowsLinks) {
    QTemporaryDir outside;
    QFile keep(outside.path() + "/keep");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    const QString thumbs = QVFileManager::getCachesPathThumbnail();
    // The link sits in a folder that gets cleared and points to one that must keep its file, so
    // following it would delete keep.
    ASSERT_TRUE(QFile::link(outside.path(), thumbs + "/link"));
    QFile t(QVFileManager::getTemporaryPath() + "/t");
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.close();
    // The getter creates this folder before the clearing starts; otherwise the check that it stays
    // would have nothing to find.
    const QString sub = QVFileManager::getSubtitlesCachePath();
    bool done = false;
    QVFileManager::removeCachesFileWithCompletion([&] { done = true; });
    // processEvents delivers a callback queued for this thread. It returns as soon as nothing is
    // pending, so the sleep keeps the loop from spinning.
    for (int i = 0; i < 2000 && !done; ++i) {  // at most 20 s
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!done) QThread::msleep(10);
    }
    ASSERT_TRUE(done);
    // The stored path is used because calling getCachesPathThumbnail again would create the folder
    // anew. The next check builds its path from getCachesPath for the same reason.
    EXPECT_FALSE(QFileInfo::exists(thumbs));
    EXPECT_FALSE(QFileInfo::exists(QVFileManager::getCachesPath() + "/QVTemporary/t"));
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/keep"));
    EXPECT_TRUE(QFileInfo(sub).isDir());  // other caches stay
    // The cleared folder is QVTemporary inside the caches; the system's own temporary folder is a
    // different one and has to remain.
    EXPECT_TRUE(QFileInfo(QDir::tempPath()).isDir());
}

// One byte in a cache folder is kept, while the file in the temporary folder goes although it is
// empty.
TEST(CacheClearing, AutoClearKeepsSmallCachesAndEmptiesTheTemporaryFolder) {
    QFile small(QVFileManager::getCachesPathDown() + "/img");
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    small.write("x");
    small.close();
    QFile t(QVFileManager::getTemporaryPath() + "/t");
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.close();
    EXPECT_GT(QVFileManager::freeSpaceOfCacheVolume(), 0u);
    QVFileManager::autoClearCache();
    EXPECT_TRUE(QFileInfo::exists(QVFileManager::getCachesPath() + "/QVImageCache/QVDownCaches/img"));
    EXPECT_FALSE(QFileInfo::exists(QVFileManager::getCachesPath() + "/QVTemporary/t"));
}

}  // namespace

#include "platform/Locale.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

namespace {

// Gives each test a started fake framework with session token 123 and a current device at
// 192.168.1.5. Both singletons outlive the fixture, so what is set here must be taken back.
class StreamAddresses : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.setStarted(true);
        fake.setSessionToken(123);
        // The manager receives a plain pointer to a member of this fixture, so TearDown has to
        // clear it before the member is destroyed.
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        setHost("192.168.1.5");
    }
    void TearDown() override {
        QVSingletonData::sharedManager().setCurrentDeviceInfo(nullptr);
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
    }
    static void setHost(const QString &ip, const QString &mac = "AA:BB") {
        // A new object for each change leaves the former one as it was for whoever still holds it.
        auto d = std::make_shared<QVNasDeviceInfo>();
        d->ip = ip;
        d->mac = mac;
        QVSingletonData::sharedManager().setCurrentDeviceInfo(d);
    }
    FakeFramework fake;
};

TEST_F(StreamAddresses, BuiltFromTheServiceUriAndTheCurrentDevice) {
    // The space number 7 becomes the first piece of the path, and the token of the fake becomes
    // KID=123.
    EXPECT_EQ(QVFileManager::qvFormatResultPath("/a b.mp4", 7),
              "http://192.168.1.5/7/a%20b.mp4?KID=123&ssig=abcdefghij");
    // The device is read at each call, so a new host shows in the next address.
    setHost("127.0.0.1");
    EXPECT_EQ(QVFileManager::qvFormatResultPath("/a", 7),
              "http://127.0.0.1:8080/7/a?KID=123&ssig=abcdefghij");
    fake.setSessionToken(0);  // no URI: the host alone
    EXPECT_EQ(QVFileManager::qvFormatResultPath("/a", 7), "http://127.0.0.1:8080/");
}

TEST_F(StreamAddresses, InverseRoundTripSurvivesAnAddressChange) {
    // /%20?KID=x is a file name that looks like an encoded one with a query. Its percent sign
    // travels as %25, so one decoding gives %20 back and a second would make a blank of it.
    for (const char *p :
         {"/a b.mp4", "/100%.mkv", "/why?.mp3", "/#1.avi", "/视频/电影 一.mkv", "/%20?KID=x", "/a/"}) {
        const QString path = u(p);
        setHost("192.168.1.5");
        const QString addr = QVFileManager::qvFormatResultPath(path, 4294967297LL);
        EXPECT_EQ(QVFileManager::qvAnitFormatResultPath(addr), path) << qPrintable(addr);
        setHost("127.0.0.1");  // reconnected through the tunnel: the old address still reads back
        EXPECT_EQ(QVFileManager::qvAnitFormatResultPath(addr), path) << qPrintable(addr);
    }
}

TEST_F(StreamAddresses, OpenInCacheFolderByPathSizeAndMac) {
    auto f = std::make_shared<QVFileInfo>();
    f->name = "a b.mp4";
    f->path = "/x/a b.mp4";
    f->size = 10;
    const QString byPath = QVFileManager::getCacheOpenInPath(f->path, f->size);
    EXPECT_TRUE(byPath.startsWith(QVFileManager::getCacheOpenInPath() + "/"));
    EXPECT_EQ(modeOf(byPath), 0700u);
    // Digest of "/x/a b.mp4+10+AA:BB" after the cache-key encoding, computed with md5sum.
    EXPECT_EQ(byPath.section('/', -1), QVPrivateTools::md5ForString("%2Fx%2Fa%20b.mp4%2B10%2BAA%3ABB"));
    f->path = QVFileManager::qvFormatResultPath(f->path, 3);  // a stream address names the same file
    EXPECT_EQ(QVFileManager::getCacheOpenInPath(f->path, f->size), byPath);
    EXPECT_EQ(QVFileManager::getCacheOpenInFilePath(f->path, f->size, f->name), byPath + "/a b.mp4");
    // The same path and size on a device with another MAC is a different file and needs a folder
    // of its own.
    setHost("192.168.1.5", "CC:DD");
    EXPECT_NE(QVFileManager::getCacheOpenInPath(f->path, f->size), byPath);
    f->name = "../../x";
    EXPECT_TRUE(QVFileManager::getCacheOpenInFilePath(f->path, f->size, f->name).isEmpty());
}

TEST(LocalFolders, DateSortImageAndJoinedPaths) {
    // The expected folder names are English, so the language is fixed before the table below calls
    // the getters.
    plat::Locale::setPreferredLanguages({"en-US"});
    QVPrivateTools::resetLanguageForTests();
    const QString docs = plat::Paths::documents();
    // This table holds results, so its getters have run by the time the loop starts. Types 1, 2
    // and 3 match video, music and picture in QVFileType; 9 is no type there and goes to
    // Documents.
    struct Case {
        QString got, want;
    } cases[] = {
        {QVFileManager::getSortFolderPath(1), docs + "/Videos"},
        {QVFileManager::getSortFolderPath(2), docs + "/Music"},
        {QVFileManager::getSortFolderPath(3), docs + "/Pictures"},
        {QVFileManager::getSortFolderPath(9), docs + "/Documents"},
        {QVFileManager::getDateFolderPath(),
         docs + "/UDiskDocument/" + QDateTime::currentDateTime().toString("yyyy-MM-dd")},
        {QVFileManager::getCachesIamge("thumbs"), QVFileManager::getCachesPath() + "/thumbs"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got, c.want);
        EXPECT_EQ(modeOf(c.want), 0700u) << qPrintable(c.want);
    }
    EXPECT_EQ(QVFileManager::getImage("p.jpg", "thumbs"), QVFileManager::getCachesPath() + "/thumbs/p.jpg");
    for (const char *bad : {"", "..", "a/b"}) {
        EXPECT_TRUE(QVFileManager::getCachesIamge(u(bad)).isEmpty()) << bad;
        // The file name is checked too, not just the folder name, which is valid here.
        EXPECT_TRUE(QVFileManager::getImage(u(bad), "thumbs").isEmpty()) << bad;
    }
    // The two parts are joined with exactly one slash, whichever side brings it. The root keeps
    // its slash, and an empty second part adds none.
    EXPECT_EQ(QVFileManager::getFilePath("/a/", "b"), "/a/b");
    EXPECT_EQ(QVFileManager::getFilePath("/a", "/b"), "/a/b");
    EXPECT_EQ(QVFileManager::getFilePath("/", "b"), "/b");
    EXPECT_EQ(QVFileManager::getFilePath("/a", ""), "/a");
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// Turns each call into one line of text, so that order, wording and hide time can be compared as a
// list. The parent object, the flag and the mode are left out of the record.
struct RecordingBox final : QVProgressBoxHost {
    QStringList events;
    void removeBox() override { events << "remove"; }
    void showBox(QObject *, bool, const QString &text, Mode, int hideAfterMs) override {
        events << QString("show %1 %2").arg(text).arg(hideAfterMs);
    }
    void finishBox(const QString &text, int hideAfterMs) override {
        events << QString("finish %1 %2").arg(text).arg(hideAfterMs);
    }
};

TEST(CacheClearing, UnderTheSharedBoxAndSizeText) {
    plat::Locale::setPreferredLanguages({"en-US"});
    QVPrivateTools::resetLanguageForTests();
    QFile img(QVFileManager::getCachesPathDown() + "/big");
    ASSERT_TRUE(img.open(QIODevice::WriteOnly));
    // 2048 bytes put the total over the 1024 at which the text changes from bytes to KB. Only the
    // unit is compared, so other small files in the caches do not matter.
    img.write(QByteArray(2048, 'x'));
    img.close();
    EXPECT_EQ(QVFileManager::folderCachesSize().right(2), "KB");
    RecordingBox box;
    // box is a local object and the host pointer does not own it, so the pointer is set back to
    // null after the wait, before box goes out of scope.
    QVPrivateTools::setProgressBoxHost(&box);
    bool done = false;
    QVFileManager::removeCachesFileWithCompletion([&] { done = true; });
    ASSERT_TRUE(apptest::spinUntil([&] { return done; }));
    QVPrivateTools::setProgressBoxHost(nullptr);
    // Opening the loading box first removes an earlier one, hence remove at the head. -1 is the
    // hide time of a box that stays until it is told to finish, and 1000 is how many milliseconds
    // Done is given.
    EXPECT_EQ(box.events, (QStringList{"remove", u("show Clearing the cache… -1"), "finish Done 1000"}));
    EXPECT_EQ(QVFileManager::folderCachesSize(), QVPrivateTools::formattedFileSize(0));
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

}  // namespace
