// The folder scan end to end: the real framework and SDK against the device emulator (its own process on
// 127.0.0.2), in a network namespace of the test's own (ctest runs it through scripts/netns-run as
// app_transfers_e2e, since the service's start binds the discovery ports). A download scan lists a device
// tree (61, more than a page in one folder) and makes the local folders; an upload scan makes the empty
// folders on the served disk (62).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <mutex>

#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "platform/WorkPool.h"
#include "service/QVNasStorageService.h"
#include "test_child.h"
#include "testing/app_test_util.h"
#include "transfers/logic/QVTransportScanDataManage.h"
#include "transfers/logic/transfers_test_util.h"

using namespace transfertest;

namespace {

constexpr char kAuth[] = "auth-folder-scan-e2e";

QVNasPrivateInterfaceProtocol &broker() {
    return QVNasPrivateInterfaceProtocol::defaultProtocolManager();
}

// Sends a request and spins until its completion ran (on whichever thread); null when none came.
QVNasResponseInfoPtr answerOf(const std::function<QVNasRequestInfoPtr(QVNasCompletionBlock)> &send) {
    auto state = std::make_shared<std::pair<std::mutex, QVNasResponseInfoPtr>>();
    send([state](const QVNasResponseInfoPtr &r) {
        std::lock_guard lock(state->first);
        state->second = r;
    });
    apptest::spinUntil([&] {
        std::lock_guard lock(state->first);
        return state->second != nullptr;
    });
    std::lock_guard lock(state->first);
    return state->second;
}

class FolderScanEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("QV_NETNS") != QLatin1String("1"))
            GTEST_SKIP() << "runs as the ctest app_transfers_e2e, in a network namespace of its own "
                            "(scripts/netns-run)"
                         << qEnvironmentVariable("QV_NETNS_SKIP").toStdString();
        ASSERT_TRUE(root.isValid() && local.isValid());
        ASSERT_TRUE(emulator.start(QStringLiteral(QV_DEVICE_EMU),
                                   {"--root", root.path(), "--addr", "127.0.0.2", "--auth-code", kAuth}));
        QByteArray line = "started";
        while (!line.isEmpty() && !line.startsWith("qv-device-emu: serving")) line = emulator.readLine();
        ASSERT_TRUE(line.startsWith("qv-device-emu: serving")) << line.toStdString();

        const auto start =
            answerOf([](auto d) { return broker().qvNasStartServiceWithGatewayIp("127.0.0.1", d); });
        ASSERT_TRUE(start);
        ASSERT_EQ(start->responseCode, 0);
        const auto login =
            answerOf([](auto d) { return broker().qvNasLoginDeviceWithAuthCode(kAuth, "127.0.0.2", d); });
        ASSERT_TRUE(login);
        ASSERT_EQ(login->responseCode, 0);
        started = true;
    }
    void TearDown() override {
        if (!started) return;
        answerOf([](auto d) { return broker().qvNasLogoutDeviceWithCompletion(d); });
        const auto stop = answerOf([](auto d) { return broker().qvNasStopServiceWithCompletion(d); });
        EXPECT_TRUE(stop && stop->responseCode == 0);
        plat::WorkPool::global().waitForDone(10000);
    }

    // Runs one scan of `folder` into `target` to its end.
    void scan(const QVFileInfoPtr &folder, const QString &target, int64_t bucket) {
        auto item = std::make_shared<QVTaskFolderInfo>();
        item->transformFolderInfo(folder);
        auto *s = new QVTransportScanDataManage(item, QVNasPathInfo::sharePath(target, bucket),
                                                std::make_shared<QVNasStorageService>());
        int results = 0;
        int64_t code = 1;
        QObject::connect(s, &QVJob::result, [&, s](qint64 c, const QString &) {
            ++results;
            code = c;
            result = s->scannedFolder();
        });
        s->start();
        ASSERT_TRUE(apptest::spinUntil([&] { return results > 0; }, 60000));
        ASSERT_TRUE(result) << "failed " << code;
        EXPECT_EQ(results, 1);
    }

    QTemporaryDir root, local;
    fwtest::ChildProcess emulator;
    bool started = false;
    QVTaskFolderInfoPtr result;
};

}  // namespace

TEST_F(FolderScanEndToEnd, DownloadScanListsTheDeviceTreeAndMakesTheLocalFolders) {
    for (int i = 0; i < 620; ++i)
        touch(root.path() + QString("/share/big/f%1.bin").arg(i, 3, 10, QChar('0')), i % 7);
    touch(root.path() + "/share/top.txt", 5);
    touch(root.path() + "/share/sub/deeper/leaf.txt", 9);
    QDir().mkpath(root.path() + "/share/hollow");

    scan(entry("/share", 0, true, 0), local.path(), 0);
    EXPECT_EQ(result->freeCount, 622);
    int64_t sum = 5 + 9;
    for (int i = 0; i < 620; ++i) sum += i % 7;
    EXPECT_EQ(result->taskSize, sum);
    // Breadth-first: the folder's own file, then the first subfolder's 620, then the deepest.
    EXPECT_EQ(result->fileInfos.first().fileInfo->path, "/share/top.txt");
    EXPECT_EQ(result->fileInfos[1].toPathInfo->operatePath, local.path() + "/share/big");
    EXPECT_EQ(result->fileInfos.last().fileInfo->path, "/share/sub/deeper/leaf.txt");
    EXPECT_EQ(result->fileInfos.last().toPathInfo->operatePath, local.path() + "/share/sub/deeper");
    for (const char *d : {"/share", "/share/big", "/share/sub/deeper", "/share/hollow"})
        EXPECT_TRUE(QDir(local.path() + d).exists()) << d;
}

TEST_F(FolderScanEndToEnd, UploadScanMakesTheEmptyFoldersOnTheServedDisk) {
    const QString up = local.path() + "/up";
    touch(up + "/a.txt", 3);
    touch(up + "/nested/n.txt", 4);
    QDir().mkpath(up + "/nested/inner-empty");
    QDir().mkpath(up + "/hollow");
    QDir().mkpath(root.path() + "/share");
    auto folder = entry(up + "/", 0, true, 0);
    folder->name = "up";

    scan(folder, "/share", 1);
    EXPECT_EQ(result->freeCount, 2);
    EXPECT_EQ(result->fileInfos[0].toPathInfo->operatePath, "/share/up");
    EXPECT_EQ(result->fileInfos[1].toPathInfo->operatePath, "/share/up/nested");
    EXPECT_TRUE(QDir(root.path() + "/share/up/hollow").exists());
    EXPECT_TRUE(QDir(root.path() + "/share/up/nested/inner-empty").exists());
    EXPECT_FALSE(QFile::exists(root.path() + "/share/up/a.txt"));  // files wait for the runner
}
