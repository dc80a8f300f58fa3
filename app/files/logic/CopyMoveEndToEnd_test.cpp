// Copy and move end to end: the real framework and SDK against the device emulator (its own process on
// 127.0.0.2), in a network namespace of the test's own (ctest runs it through scripts/netns-run as
// app_files_e2e). The served disk is checked afterwards.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <mutex>

#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "files/logic/QVOperateCopyToManage.h"
#include "platform/WorkPool.h"
#include "service/QVNasDeviceUserService.h"
#include "service/QVNasStorageService.h"
#include "testing/EmulatorSession.h"
#include "testing/app_test_util.h"

namespace {

using apptest::answerOf;

constexpr char kAuth[] = "auth-copy-move-e2e";

// The parent folders are made as needed. ASSERT_TRUE returns from this helper alone, so a file
// that can't be opened marks the test failed without stopping it.
void touch(const QString &path, int bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
}

QVFileInfoPtr device(const QString &path, bool folder, uint64_t size = 0) {
    auto f = std::make_shared<QVFileInfo>();
    f->path = path;
    // Empty sections are skipped, so "/share/src/" and "/share/src" both give "src".
    f->name = path.section('/', -1, -1, QString::SectionSkipEmpty);
    f->isFolder = folder;
    f->size = size;
    f->userId = 1;
    return f;
}

class CopyMoveEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp() before the session starts, and the test body is then not
        // run.
        if (qEnvironmentVariable("QV_NETNS") != QLatin1String("1"))
            GTEST_SKIP() << "runs as the ctest app_files_e2e, in a network namespace of its own "
                            "(scripts/netns-run)"
                         << qEnvironmentVariable("QV_NETNS_SKIP").toStdString();
        ASSERT_TRUE(root.isValid());
        const QString failed = session.start(QStringLiteral(QV_DEVICE_EMU), root.path(), kAuth);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    void TearDown() override {
        // TearDown() runs after a skipped or failed SetUp() too, when there may be no session to
        // stop.
        if (!session.isStarted()) return;
        const auto stop = session.stop();
        EXPECT_TRUE(stop && stop->responseCode == 0);
        plat::WorkPool::global().waitForDone(10000);
    }
    // Runs the operation to its end; the statuses reported.
    QList<int64_t> run(const QVOperateCopyMoveManagePtr &op, const std::function<void()> &start) {
        QList<int64_t> statuses;
        op->setServices(std::make_shared<QVNasStorageService>(), std::make_shared<QVNasDeviceUserService>());
        // Set before start() so the first status isn't missed. The lambda writes to the local list
        // by reference, so the operation has to be finished before run() returns.
        op->setTaskOperateListener([&](const QVNasTaskOperateStatusInfoPtr &s) { statuses << s->status; },
                                   {});
        start();
        EXPECT_TRUE(apptest::spinUntil([&] { return op->isFinished(); }, 120000));
        return statuses;
    }

    // Declared before session, so it is destroyed after it and the served folder outlasts the
    // session object.
    QTemporaryDir root;
    apptest::EmulatorSession session;
};

}  // namespace

TEST_F(CopyMoveEndToEnd, CopiesAFolderOf200FilesAndMovesThreeFiles) {
    // Padding to three digits names the files f000.bin to f199.bin.
    for (int i = 0; i < 200; ++i)
        touch(root.path() + QString("/share/src/f%1.bin").arg(i, 3, 10, QChar('0')), 3);
    for (int i = 1; i <= 3; ++i) touch(root.path() + QString("/share/m%1.txt").arg(i), 4);
    QDir().mkpath(root.path() + "/share/dst");
    auto target = device("/share/dst", true);

    auto copy = QVOperateCopyToManage::create();
    const auto copied = run(copy, [&] { copy->startCopyFiles({}, {device("/share/src", true)}, target); });
    // The whole sequence is compared, so an extra or repeated status fails as well; 4 is how both
    // successful runs here end.
    EXPECT_EQ(copied, (QList<int64_t>{1, 2, 4}));
    EXPECT_EQ(QDir(root.path() + "/share/dst/src").entryList(QDir::Files).size(), 200);
    // The source keeps its 200 files, which is what sets a copy apart from the move below.
    EXPECT_EQ(QDir(root.path() + "/share/src").entryList(QDir::Files).size(), 200);

    auto move = QVOperateMoveToManage::create();
    const auto moved = run(move, [&] {
        // The sizes given match the 4 bytes touch() wrote.
        move->startMoveFiles({device("/share/m1.txt", false, 4), device("/share/m2.txt", false, 4),
                              device("/share/m3.txt", false, 4)},
                             {}, target);
    });
    EXPECT_EQ(moved, (QList<int64_t>{1, 2, 4}));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(QFile::exists(root.path() + QString("/share/dst/m%1.txt").arg(i)));
        EXPECT_FALSE(QFile::exists(root.path() + QString("/share/m%1.txt").arg(i)));
    }

    // Copying again into the same folder: the names are taken there and nothing is overwritten.
    auto again = QVOperateCopyToManage::create();
    const auto refused = run(again, [&] { again->startCopyFiles({}, {device("/share/src", true)}, target); });
    // Here the run ends with 3 rather than 4, and the folder counts as one failed item, not as 200
    // files.
    EXPECT_EQ(refused.last(), 3);
    EXPECT_EQ(again->failedItems().size(), 1);
}
