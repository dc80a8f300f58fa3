// The account pop-over's disk line end to end: the real framework and SDK against the device emulator (its
// own process on 127.0.0.2), in a network namespace of the test's own (ctest runs it through
// scripts/netns-run as app_user_space_e2e). The line shows what the device answered, not zeros, in each shape
// the emulator can give the record (an array of one or an object; sizes as integers, texts or doubles).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "appkit/Make.h"
#include "mainwindow/QVTopViewController.h"
#include "mainwindow/logic/QVMainWindowTexts.h"
#include "model/QVNasDeviceUserInfo.h"
#include "platform/NetworkMonitor.h"
#include "platform/WorkPool.h"
#include "service/QVNasClientMacFramework.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/EmulatorSession.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/transfers_test_util.h"

using apptest::spinUntil;

namespace {

constexpr char kAuth[] = "auth-user-space-e2e";
constexpr int kPictureBytes = 3 * 1024 * 1024 + 512 * 1024;

class E2EFramework final : public QVNasClientMacFramework {
  public:
    E2EFramework() { initService(); }
    void markStarted(bool on) { setIsStartService(on); }
};

class UserSpaceEndToEnd : public ::testing::TestWithParam<const char *> {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("QV_NETNS") != QLatin1String("1"))
            GTEST_SKIP() << "runs as the ctest app_user_space_e2e, in a network namespace of its own "
                            "(scripts/netns-run)"
                         << qEnvironmentVariable("QV_NETNS_SKIP").toStdString();
        ASSERT_TRUE(root.isValid());
        transfertest::touch(root.path() + QStringLiteral("/share/photos/a.jpg"), kPictureBytes);
        plat::NetworkMonitor::shared().setStatusForTests(plat::NetworkMonitor::Status::Local);
        fw = std::make_unique<E2EFramework>();
        const QString failed =
            session.start(QStringLiteral(QV_DEVICE_EMU), root.path(), kAuth,
                          {QStringLiteral("--user-space-form"), QString::fromLatin1(GetParam())});
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        fw->markStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(fw.get());
    }
    void TearDown() override {
        info.reset();
        if (!session.isStarted()) return;
        session.stop();
        fw->markStarted(false);
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        plat::WorkPool::global().waitForDone(10000);
    }

    QTemporaryDir root;
    apptest::EmulatorSession session;
    std::unique_ptr<E2EFramework> fw;
    std::unique_ptr<QVUserInfoViewController> info;
};

}  // namespace

TEST_P(UserSpaceEndToEnd, ThePopoverShowsTheDevicesFigures) {
    const QString zeros =
        mainwindowtext::diskStorageText(QStringLiteral("Disk"), QStringLiteral("My space"), 0, 0, 0);
    const QString reading = QStringLiteral("Reading the disk usage…");
    info.reset(appkit::make<QVUserInfoViewController>());
    info->show();
    ASSERT_TRUE(spinUntil([&] { return info->detailLabel->text() != reading; }, 30000));
    ASSERT_TRUE(info->hasDiskStorage()) << info->detailLabel->text().toStdString();
    EXPECT_NE(info->detailLabel->text(), zeros);
    // The same figures the device gives when asked directly (the free space may move meanwhile: only its
    // text is compared, at the precision the line shows).
    const auto asked =
        apptest::answerOf([](auto d) { apptest::broker().qvNasGetUserSpaceWithCompletion(d); });
    ASSERT_TRUE(asked && asked->responseCode == 0);
    const auto space = asked->responseData.value<QVNasDeviceUserSpaceInfoPtr>();
    ASSERT_TRUE(space);
    EXPECT_EQ(space->usedSpace, kPictureBytes);
    EXPECT_GT(space->diskTotalSize, 0);
    EXPECT_EQ(info->detailLabel->text(),
              mainwindowtext::diskStorageText(QStringLiteral("Disk"), QStringLiteral("My space"),
                                              space->diskTotalSize, space->diskFreeSize, space->usedSpace));
    EXPECT_TRUE(info->detailLabel->text().contains(QVPrivateTools::formattedFileSize(kPictureBytes)));
}

INSTANTIATE_TEST_SUITE_P(, UserSpaceEndToEnd,
                         ::testing::Values("array", "object", "texts", "exponent-texts", "doubles"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                             std::string n = p.param;
                             for (char &c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });
