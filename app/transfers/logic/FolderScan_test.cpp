#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>

#include "platform/Log.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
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
    QVTransportScanDataManagePtr start(const QVFileInfoPtr &folder, const QString &target, int64_t bucket) {
        auto item = std::make_shared<QVTaskFolderInfo>();
        item->transformFolderInfo(folder);
        auto scan = std::make_shared<QVTransportScanDataManage>();
        held = scan;  // as the scheduler keeps it in its table
        scan->setScanFailHandle([this](int64_t code) { failed = code; });
        scan->setScanFolder(
            item, QVNasPathInfo::sharePath(target, bucket),
            [this](const QVTaskFolderInfoPtr &r) { result = r; }, [this] { ++stops; });
        return scan;
    }
    bool finished() const { return result || failed || stops; }

    FakeFramework fake;
    QVTransportScanDataManagePtr held;
    QVTaskFolderInfoPtr result;
    int64_t failed = 0;
    int stops = 0;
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
    auto scan = start(device("/top", true), local, 0);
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
    EXPECT_EQ(stops, 0);
}

TEST_F(FolderScan, DeviceFoldersAreAskedFourAtOnceAndTheTableStaysBreadthFirst) {
    // /top: five folders of one file each. The first folder's answer comes last.
    QList<QVFileInfoPtr> top;
    for (int i = 0; i < 5; ++i) top << device(QString("/top/f%1").arg(i), true);
    fake.script(kList, page(top));
    fake.script(kList, page({device("/top/f0/x")}).held());
    for (int i = 1; i < 5; ++i) fake.script(kList, page({device(QString("/top/f%1/x").arg(i))}));
    const QString local = tmp.path();
    auto scan = start(device("/top", true), local, 0);
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 1 && fake.callCount(kList) == 5; }));
    apptest::drain();
    // Four folders out at once; the answers of f1-f3 wait for f0's, the fifth is not asked yet.
    EXPECT_EQ(fake.callCount(kList), 5);
    EXPECT_FALSE(finished());
    ASSERT_TRUE(fake.releaseHeld(kList));
    ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
    ASSERT_TRUE(result);
    QStringList want;
    for (int i = 0; i < 5; ++i) want << QString("/top/f%1/x -> %2/top/f%1").arg(i).arg(local);
    EXPECT_EQ(tablePaths(result), want);
    EXPECT_EQ(fake.callCount(kList), 6);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(QDir(local + QString("/top/f%1").arg(i)).exists()) << i;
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

TEST_F(FolderScan, FailedListingFailsTheScanInsteadOfSkippingTheFolder) {
    fake.script(kList, page({device("/top/t1"), device("/top/a", true)}));
    fake.script(kList, FakeAnswer().withCode(110202));
    plat::LogCapture log;
    start(device("/top", true), tmp.path(), 0);
    ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
    EXPECT_FALSE(result);
    EXPECT_EQ(failed, 110202);
    EXPECT_EQ(stops, 0);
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
        result.reset();
        failed = 0;
        auto top = device("/crafted", true);
        top->name = name;
        start(top, tmp.path(), 0);
        ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
        EXPECT_FALSE(result) << name.toStdString();
        EXPECT_EQ(failed, -4) << name.toStdString();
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
    EXPECT_EQ(failed, -5);
    EXPECT_TRUE(QDir(outside.path()).isEmpty());  // "deeper" was not made through the link
}

TEST_F(FolderScan, StopWhileAListingIsInFlightEndsAtOnceAndIgnoresTheAnswer) {
    fake.script(kList, page({device("/top/t1")}).held());
    auto scan = start(device("/top", true), tmp.path(), 0);
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 1; }));
    scan->stopScanData();
    EXPECT_EQ(stops, 1);
    scan->stopScanData();
    EXPECT_EQ(stops, 1);
    ASSERT_TRUE(fake.releaseHeld(kList));
    apptest::drain();
    EXPECT_FALSE(result);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(fake.callCount(kList), 1);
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
        result.reset();
        failed = 0;
        stops = 0;
        auto folder = entry(c.top, 0, true);
        folder->name = "top";
        plat::LogCapture log;
        start(folder, "/dev/up", 8);
        ASSERT_TRUE(apptest::spinUntil([&] { return finished(); }));
        EXPECT_FALSE(result);
        EXPECT_EQ(failed, -1);
        EXPECT_EQ(stops, 0);
        EXPECT_TRUE(log.contains("cannot be listed"));
    }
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
