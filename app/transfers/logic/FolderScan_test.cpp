#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <memory>

#include "platform/Log.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVResultCodes.h"
#include "transfers/logic/QVTransportScanDataManage.h"
#include "transfers/logic/transfers_test_util.h"

using namespace transfertest;

namespace {

constexpr char kList[] = "qvNasGetFileListWithStartIndex";
constexpr char kMkdir[] = "qvNasCreateFolderWithPathInfo";

// One page of a device listing.
FakeAnswer page(const QList<QVFileInfoPtr> &entries, int32_t total = -1) {
    auto list = std::make_shared<QVNasFileListInfo>();
    for (const auto &e : entries) list->fileList.append(e);
    list->count = static_cast<int32_t>(entries.size());
    list->totalCount = total < 0 ? list->count : total;
    return FakeAnswer().withData(QVariant::fromValue(list));
}

QVFileInfoPtr device(const QString &path, bool folder = false, uint64_t size = 10) {
    return entry(path, size, folder, 3);
}

QList<FakeCall> callsOf(const FakeFramework &fake, const QString &method) {
    QList<FakeCall> out;
    for (const FakeCall &c : fake.calls())
        if (c.method == method) out << c;
    return out;
}

QStringList tablePaths(const QVTaskFolderInfoPtr &info) {
    QStringList out;
    for (const auto &e : info->fileInfos) out << e.fileInfo->path + " -> " + e.toPathInfo->operatePath;
    return out;
}

class FolderScan : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    }
    void TearDown() override { QVSingletonInterfaceManage::sharedManager().setFramework(nullptr); }

    // Scans `folder` into `target` (bucket 0: a download); the outcome in the fields below.
    QVTransportScanDataManage *start(const QVFileInfoPtr &folder, const QString &target, int64_t bucket) {
        auto item = std::make_shared<QVTaskFolderInfo>();
        item->transformFolderInfo(folder);
        auto *scan = new QVTransportScanDataManage(item, QVNasPathInfo::sharePath(target, bucket));
        scan->setAutoDelete(false);
        held.reset(scan);
        result.reset();
        code = 1;
        results = 0;
        QObject::connect(scan, &QVJob::result, [this, scan](qint64 c, const QString &) {
            ++results;
            code = c;
            result = scan->scannedFolder();
        });
        scan->start();
        return scan;
    }
    bool finished() const { return results > 0; }

    FakeFramework fake;
    std::unique_ptr<QVTransportScanDataManage> held;
    QVTaskFolderInfoPtr result;  // the filled item of a success
    int64_t code = 1;
    int results = 0;
    QTemporaryDir tmp;
};

}  // namespace

TEST_F(FolderScan, DownloadWalksBreadthFirstAndCreatesTheLocalFolders) {
    // /top: t1, a/ (a1, c/ (c1)), b/ (b1), t2
    fake.script(kList, page({device("/top/t1"), device("/top/a", true), device("/top/b", true),
                             device("/top/t2", false, 5)}));
    fake.script(kList, page({device("/top/a/a1"), device("/top/a/c", true)}));
    fake.script(kList, page({device("/top/b/b1")}));
    fake.script(kList, page({device("/top/a/c/c1", false, 7)}));
    const QString local = tmp.path();
    start(device("/top", true), local, 0);
    ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
    ASSERT_TRUE(result);
    EXPECT_EQ(tablePaths(result),
              (QStringList{"/top/t1 -> " + local + "/top", "/top/t2 -> " + local + "/top",
                           "/top/a/a1 -> " + local + "/top/a", "/top/b/b1 -> " + local + "/top/b",
                           "/top/a/c/c1 -> " + local + "/top/a/c"}));
    EXPECT_EQ(result->freeCount, 5);
    EXPECT_EQ(result->taskSize, 10 + 5 + 10 + 10 + 7);
    EXPECT_TRUE(result->isScanProcess);
    EXPECT_EQ(result->fileInfos[0].toPathInfo->operateBucketId, 0);
    for (const char *d : {"/top", "/top/a", "/top/b", "/top/a/c"}) EXPECT_TRUE(QDir(local + d).exists()) << d;
    // Each device folder was listed in its space, a page of 500 from 0.
    const FakeCall first = callsOf(fake, kList).value(0);
    ASSERT_EQ(first.args.size(), 4);
    EXPECT_EQ(first.args[0].toInt(), 0);
    EXPECT_EQ(first.args[1].toInt(), 500);
    EXPECT_EQ(first.args[2].value<QVNasPathInfoPtr>()->operatePath, "/top");
    EXPECT_EQ(first.args[2].value<QVNasPathInfoPtr>()->operateBucketId, 3);
    EXPECT_EQ(fake.callCount(kList), 4);
    apptest::drain();
    EXPECT_EQ(results, 1);
}

TEST_F(FolderScan, DeviceFoldersAreAskedFourAtOnceAndTheTableStaysBreadthFirst) {
    // /top: six folders of one file each. All answers but f3's are held: f3 answers first, f0 later.
    QList<QVFileInfoPtr> top;
    for (int i = 0; i < 6; ++i) top << device(QString("/top/f%1").arg(i), true);
    fake.script(kList, page(top));
    for (int i = 0; i < 6; ++i) {
        const FakeAnswer a = page({device(QString("/top/f%1/x").arg(i))});
        fake.script(kList, i == 3 ? a : a.held());
    }
    const QString local = tmp.path();
    QVTransportScanDataManage *scan = start(device("/top", true), local, 0);
    // f3's rows wait for f0's, and so does its place: four folders asked and not taken (f0-f3), so f4 and
    // f5 wait, no job made for them yet (a burst of folders answered behind a slow one would all be taken on
    // main in one turn).
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 3 && fake.callCount(kList) == 5; }));
    apptest::drain();
    EXPECT_EQ(fake.callCount(kList), 5);
    EXPECT_EQ(scan->queuedRunning(), 3);
    EXPECT_EQ(scan->queuedWaiting(), 0);
    EXPECT_FALSE(finished());
    ASSERT_TRUE(fake.releaseHeld(kList));  // f0: taken, and f3 waits for f1 now
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.callCount(kList) == 6; }));
    EXPECT_EQ(fake.heldCount(), 3);  // f1, f2 and now f4
    EXPECT_FALSE(finished());
    ASSERT_TRUE(apptest::spinUntil([&] {
        fake.releaseAllHeld();  // f5's too, once it is asked
        return finished();
    }));
    ASSERT_TRUE(result);
    QStringList want;
    for (int i = 0; i < 6; ++i) want << QString("/top/f%1/x -> %2/top/f%1").arg(i).arg(local);
    EXPECT_EQ(tablePaths(result), want);
    EXPECT_EQ(fake.callCount(kList), 7);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(QDir(local + QString("/top/f%1").arg(i)).exists()) << i;
}

TEST_F(FolderScan, EmptyDeviceFolderGivesAnEmptyTableAndItsLocalFolder) {
    fake.script(kList, page({}));
    start(device("/empty", true), tmp.path(), 0);
    ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->fileInfos.isEmpty());
    EXPECT_EQ(result->freeCount, 0);
    EXPECT_EQ(result->taskSize, 0);
    EXPECT_TRUE(QDir(tmp.path() + "/empty").exists());
}

TEST_F(FolderScan, LargeDeviceFolderIsListedPageByPage) {
    QList<QVFileInfoPtr> all;
    for (int i = 0; i < 1200; ++i) all << device(QString("/big/f%1").arg(i, 4, 10, QChar('0')));
    fake.script(kList, page(all.mid(0, 500), 1200));
    fake.script(kList, page(all.mid(500, 500), 1200));
    fake.script(kList, page(all.mid(1000), 1200));
    start(device("/big", true), tmp.path(), 0);
    ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->freeCount, 1200);
    EXPECT_EQ(result->fileInfos.last().fileInfo->name, "f1199");
    QList<int> starts;
    for (const FakeCall &c : callsOf(fake, kList)) starts << c.args.value(0).toInt();
    EXPECT_EQ(starts, (QList<int>{0, 500, 1000}));
}

// Once a folder's first page tells how many entries it holds, its other pages are asked at once (among the
// four listings out); answered in any order, they are taken in page order, the table still breadth-first.
TEST_F(FolderScan, TheRestOfALargeFolderIsAskedAtOnceAndJoinedInPageOrder) {
    // /top: big/ (2,900 entries, the 1,601st a folder zsub/ (y)), after/ (x).
    QList<QVFileInfoPtr> big;
    for (int i = 0; i < 2900; ++i)
        big << (i == 1600 ? device("/top/big/zsub", true)
                          : device(QString("/top/big/f%1").arg(i, 4, 10, QChar('0'))));
    fake.script(kList, page({device("/top/big", true), device("/top/after", true)}));
    fake.script(kList, page(big.mid(0, 500), 2900));
    fake.script(kList, page({device("/top/after/x")}).held());
    fake.script(kList, page(big.mid(500, 500), 2900).held());  // answered last of big's
    for (int at = 1000; at < 2900; at += 500) fake.script(kList, page(big.mid(at, 500), 2900));
    fake.script(kList, page({device("/top/big/zsub/y")}));
    const QString local = tmp.path();
    QVTransportScanDataManage *scan = start(device("/top", true), local, 0);
    // Pages 1000-2500 answered while 500 and after/ are out: nothing is taken past the page missing.
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 2 && fake.callCount(kList) == 8; }));
    apptest::drain();
    EXPECT_EQ(fake.callCount(kList), 8);
    EXPECT_EQ(scan->queuedRunning(), 2);
    EXPECT_FALSE(finished());
    fake.releaseAllHeld();
    ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
    ASSERT_TRUE(result);
    QStringList want;
    for (int i = 0; i < 2900; ++i)
        if (i != 1600) want << QString("/top/big/f%1 -> %2/top/big").arg(i, 4, 10, QChar('0')).arg(local);
    want << "/top/after/x -> " + local + "/top/after"
         << "/top/big/zsub/y -> " + local + "/top/big/zsub";
    EXPECT_EQ(tablePaths(result), want);
    EXPECT_EQ(result->freeCount, 2901);
    QList<int> starts;
    for (const FakeCall &c : callsOf(fake, kList)) starts << c.args.value(0).toInt();
    EXPECT_EQ(starts, (QList<int>{0, 0, 0, 500, 1000, 1500, 2000, 2500, 0}));
    EXPECT_TRUE(QDir(local + "/top/big/zsub").exists());
}

// A count far beyond the entries the device gives asks a bounded number of pages, never one per count.
TEST_F(FolderScan, AnInflatedCountAsksNoMoreThanABatchOfPages) {
    constexpr int32_t kClaimed = 100'000'000;
    QList<QVFileInfoPtr> all;
    for (int i = 0; i < 1200; ++i) all << device(QString("/big/f%1").arg(i, 4, 10, QChar('0')));
    fake.script(kList, page(all.mid(0, 500), kClaimed));
    fake.script(kList, page(all.mid(500, 500), kClaimed));
    fake.script(kList, page(all.mid(1000), kClaimed));
    const int batch = QVTransportScanDataManage::kPagesAtOnce;
    for (int i = 2; i < batch; ++i) fake.script(kList, page({}, kClaimed));
    start(device("/big", true), tmp.path(), 0);
    ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->freeCount, 1200);
    EXPECT_EQ(result->fileInfos.last().fileInfo->name, "f1199");
    EXPECT_EQ(fake.callCount(kList), 1 + batch);
}

TEST_F(FolderScan, FailedListingFailsTheScanInsteadOfSkippingTheFolder) {
    fake.script(kList, page({device("/top/t1"), device("/top/a", true)}));
    fake.script(kList, FakeAnswer().withCode(110202));
    plat::LogCapture log;
    start(device("/top", true), tmp.path(), 0);
    ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
    EXPECT_FALSE(result);
    EXPECT_EQ(code, 110202);
    apptest::drain();
    EXPECT_EQ(results, 1);
    EXPECT_TRUE(log.contains("listing of /top/a failed: 110202"));
}

TEST_F(FolderScan, DeviceNamesThatCannotBeLocalNamesStayInTheTableUnlisted) {
    auto named = [](const QString &path, const QString &name, bool folder) {
        auto e = device(path, folder);
        e->name = name;
        return e;
    };
    fake.script(kList, page({device("/top/a.txt"), named("/top/..", "..", true),
                             named("/top/x", "a/b", false), device("/top/z.txt")}));
    start(device("/top", true), tmp.path(), 0);
    ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
    ASSERT_TRUE(result);
    // In listing order, each where the device listed it: the runner fails the two with their code.
    QStringList names;
    for (const auto &e : result->fileInfos) names << e.fileInfo->name;
    EXPECT_EQ(names, (QStringList{"a.txt", "..", "a/b", "z.txt"}));
    EXPECT_EQ(result->fileInfos[1].toPathInfo->operatePath, tmp.path() + "/top");
    EXPECT_EQ(fake.callCount(kList), 1);  // ".." is never listed nor made
    QStringList made;
    for (const QFileInfo &fi : QDir(tmp.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
        made << fi.fileName();
    EXPECT_EQ(made, QStringList{"top"});
    EXPECT_EQ(QDir(tmp.path() + "/top").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
}

TEST_F(FolderScan, ATaskFolderWhoseNameCannotBeLocalFailsWithItsCode) {
    for (const QString &name : {QStringLiteral(".."), QStringLiteral("a\\b"), QStringLiteral("bad\nname")}) {
        auto top = device("/crafted", true);
        top->name = name;
        start(top, tmp.path(), 0);
        ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
        EXPECT_FALSE(result) << name.toStdString();
        EXPECT_EQ(code, -4) << name.toStdString();
    }
    EXPECT_EQ(fake.callCount(kList), 0);
}

TEST_F(FolderScan, ALinkWhereADownloadFolderGoesFailsTheScan) {
    QTemporaryDir outside;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/top"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                        QFile::encodeName(tmp.path() + "/top/sub").constData()),
              0);
    fake.script(kList, page({device("/top/sub", true)}));
    fake.script(kList, page({device("/top/sub/deeper", true)}));
    fake.script(kList, page({}));
    start(device("/top", true), tmp.path(), 0);
    ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
    EXPECT_FALSE(result);
    EXPECT_EQ(code, -5);
    EXPECT_TRUE(QDir(outside.path()).isEmpty());  // "deeper" was not made through the link
}

// A kill is the scan's only stop, before the first listing or while listings are out (the folders
// waiting for a place among the four included): it ends the scan at once, once, and nothing is listed or
// made after it.
TEST_F(FolderScan, AKillEndsTheScanAtOnceAndLaterAnswersChangeNothing) {
    enum class When { BeforeTheStart, WhileTheTopIsListed, WhileFoldersWaitTheirTurn };
    const struct {
        const char *name;
        When when;
        int listed;  // listings asked for
    } cases[] = {
        {"before the start", When::BeforeTheStart, 0},
        {"while the task folder is listed", When::WhileTheTopIsListed, 1},
        {"while four folders are listed and two wait", When::WhileFoldersWaitTheirTurn, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeFramework own;
        own.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&own);
        QList<QVFileInfoPtr> top;
        for (int i = 0; i < 6; ++i) top << device(QString("/top/f%1").arg(i), true);
        if (c.when == When::WhileTheTopIsListed) {
            own.script(kList, page(top).held());
        } else {
            own.script(kList, page(top));
            for (int i = 0; i < 6; ++i)
                own.script(kList, page({device(QString("/top/f%1/x").arg(i))}).held());
        }
        auto item = std::make_shared<QVTaskFolderInfo>();
        item->transformFolderInfo(device("/top", true));
        auto *scan = new QVTransportScanDataManage(item, QVNasPathInfo::sharePath(tmp.path(), 0));
        scan->setAutoDelete(false);
        held.reset(scan);
        results = 0;
        QObject::connect(scan, &QVJob::result, [this](qint64 c, const QString &) {
            ++results;
            code = c;
        });
        if (c.when != When::BeforeTheStart) {
            scan->start();
            ASSERT_TRUE(apptest::spinUntil([&] { return own.heldCount() == std::min(c.listed, 4); }));
            apptest::drain();
            EXPECT_EQ(scan->queuedRunning(), std::min(c.listed, 4));
            EXPECT_EQ(scan->queuedWaiting(), 0);  // folders waiting their turn have no job yet
        }
        scan->kill();
        EXPECT_EQ(results, 1);
        EXPECT_EQ(code, kQVCancelledCode);
        scan->kill();
        scan->start();
        own.releaseAllHeld();
        apptest::drain();
        EXPECT_EQ(results, 1);
        EXPECT_FALSE(scan->scannedFolder());
        EXPECT_TRUE(item->fileInfos.isEmpty());
        EXPECT_FALSE(item->isScanProcess);
        EXPECT_EQ(own.callCount(kList), c.listed);
        EXPECT_EQ(own.callCount(kMkdir), 0);
        EXPECT_TRUE(QDir(tmp.path()).isEmpty()) << "no local folder made";
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    }
}

TEST_F(FolderScan, UploadListsTheDiskAndCreatesOnlyEmptyFoldersOnTheDevice) {
    // a/ (a.txt, .DS_Store, .hidden/, __MACOSX/, b/ (b.txt, c/ (empty), st*r/ (empty)))
    const QString a = tmp.path() + "/a";
    touch(a + "/a.txt", 3);
    touch(a + "/.DS_Store");
    touch(a + "/.hidden/x");
    touch(a + "/__MACOSX/y");
    touch(a + "/b/b.txt", 4);
    QDir().mkpath(a + "/b/c");
    QDir().mkpath(a + "/b/st*r");
    QFile::link(a, a + "/b/loop");  // a link back up the tree is not followed
    // Nor links out of it, to a file or to a folder: neither is sent.
    QTemporaryDir outside;
    touch(outside.path() + "/secret.txt", 11);
    QFile::link(outside.path() + "/secret.txt", a + "/b/secret.txt");
    QFile::link(outside.path(), a + "/elsewhere");
    auto folder = entry(a + "/", 0, true);
    folder->name = "a";
    plat::LogCapture log;
    start(folder, "/dev/up", 8);
    ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
    ASSERT_TRUE(result);
    EXPECT_EQ(tablePaths(result), (QStringList{a + "/a.txt -> /dev/up/a", a + "/b/b.txt -> /dev/up/a/b"}));
    EXPECT_EQ(result->taskSize, 7);
    EXPECT_EQ(result->fileInfos[0].toPathInfo->operateBucketId, 8);
    // The empty folder with the folders above it, top down (the refused name is never sent).
    QStringList made;
    for (const FakeCall &c : callsOf(fake, kMkdir)) {
        const auto p = c.args.value(0).value<QVNasPathInfoPtr>();
        EXPECT_EQ(p->operateBucketId, 8);
        made << p->operatePath;
    }
    EXPECT_EQ(made, (QStringList{"/dev/up/a/", "/dev/up/a/b/", "/dev/up/a/b/c/"}));
    EXPECT_TRUE(log.contains("上传时文件夹创建失败————包涵特殊符号"));
    EXPECT_TRUE(log.contains("1 symbolic link(s) in " + a + "/ left out"));
    EXPECT_TRUE(log.contains("2 symbolic link(s) in " + a + "/b/ left out"));
    EXPECT_EQ(fake.callCount(kList), 0);
}

TEST_F(FolderScan, LocalFolderThatCannotBeListedFailsTheUploadScanAndCreatesNothing) {
    // A subfolder that vanished (or cannot be read) is not an empty folder: its files would stay behind.
    const QString a = tmp.path() + "/a";
    touch(a + "/a.txt", 3);
    const struct {
        const char *what;
        QString top;
    } cases[] = {{"missing top folder", tmp.path() + "/missing/"},
                 {"a file named as a folder", a + "/a.txt/"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto folder = entry(c.top, 0, true);
        folder->name = "top";
        plat::LogCapture log;
        QVTransportScanDataManage *scan = start(folder, "/dev/up", 8);
        ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
        EXPECT_FALSE(result);
        // A local fault: final, never the road's -1 (which would wait for the device for ever).
        EXPECT_EQ(code, kQVLocalFolderUnreadableCode);
        EXPECT_FALSE(qvIsTransientCode(code));
        EXPECT_EQ(scan->failedFolder(), QStringLiteral("%1").arg(QDir::cleanPath(c.top).section('/', -1)));
        apptest::drain();
        EXPECT_EQ(results, 1);
        EXPECT_TRUE(log.contains("cannot be listed"));
    }
    // A subfolder that cannot be read (a root-owned lost+found on a disk), named below the folder chosen.
    const QString lost = a + "/lost+found";
    transfertest::UnreadableFolder unreadable(lost);
    if (!unreadable.ok()) GTEST_SKIP() << unreadable.why().toStdString();
    auto folder = entry(a + "/", 0, true);
    folder->name = "a";
    QVTransportScanDataManage *scan = start(folder, "/dev/up", 8);
    ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
    EXPECT_EQ(code, kQVLocalFolderUnreadableCode);
    EXPECT_EQ(scan->failedFolder(), QStringLiteral("a/lost+found"));
    EXPECT_EQ(fake.callCount(kMkdir), 0);
}

TEST(FolderScanLocal, ListingLeavesOutDotNamesAndTellsFoldersFromFiles) {
    QTemporaryDir tmp;
    touch(tmp.path() + "/photo.JPG", 5);
    touch(tmp.path() + "/.DS_Store");
    touch(tmp.path() + "/__MACOSX_x");
    QDir().mkpath(tmp.path() + "/sub");
    const auto listing = QVTransportScanDataManage::sendLoaclWithPath(tmp.path());
    ASSERT_EQ(listing->fileList.size(), 2);
    EXPECT_EQ(listing->count, 2);
    auto photo = std::dynamic_pointer_cast<QVFileInfo>(listing->fileList[0]);
    auto sub = std::dynamic_pointer_cast<QVFileInfo>(listing->fileList[1]);
    EXPECT_EQ(photo->path, tmp.path() + "/photo.JPG");
    EXPECT_EQ(photo->size, 5u);
    EXPECT_EQ(photo->type, 3);
    EXPECT_GT(photo->date, 0u);
    EXPECT_EQ(sub->path, tmp.path() + "/sub/");
    EXPECT_TRUE(sub->isFolder);
    EXPECT_EQ(sub->type, 6);
    int error = 0;
    EXPECT_TRUE(
        QVTransportScanDataManage::sendLoaclWithPath(tmp.path() + "/missing", &error)->fileList.isEmpty());
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(QVTransportScanDataManage::sendLoaclWithPath(tmp.path(), &error)->fileList.size(), 2);
    EXPECT_EQ(error, 0);
}

TEST(FolderScanLocal, NoLinkIsFollowedToAFileOrAFolder) {
    QTemporaryDir tmp;
    touch(tmp.path() + "/real.txt", 7);
    QDir().mkpath(tmp.path() + "/dir");
    ASSERT_TRUE(QFile::link(tmp.path() + "/real.txt", tmp.path() + "/link.txt"));
    ASSERT_TRUE(QFile::link(tmp.path() + "/dir", tmp.path() + "/dirlink"));
    ASSERT_TRUE(QFile::link(tmp.path() + "/nowhere", tmp.path() + "/dangling"));
    const auto listing = QVTransportScanDataManage::sendLoaclWithPath(tmp.path());
    QStringList names;
    for (const auto &e : listing->fileList)
        names << e->name + (e->isFolder ? "/" : "") + QString::number(e->size);
    // What a link names may lie anywhere on the disk: links are left out (and logged), as hidden names are.
    EXPECT_EQ(names, (QStringList{"dir/0", "real.txt7"}));
}
