// The share dialog and the share-link list end to end: the real framework and SDK against the device
// emulator (its own process on 127.0.0.2), in a network namespace of the test's own (ctest runs it through
// scripts/netns-run as app_shares_e2e). Links are made with each pair of choices, listed as the device keeps
// them, and three are cancelled from the list.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "appkit/Make.h"
#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "platform/NetworkMonitor.h"
#include "platform/WorkPool.h"
#include "service/QVNasClientMacFramework.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shares/QVShareCreateViewController.h"
#include "shares/QVShareFilesViewController.h"
#include "shares/logic/QVShareTexts.h"
#include "testing/EmulatorSession.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/transfers_test_util.h"

using apptest::drain;
using apptest::spinUntil;

namespace {

constexpr char kAuth[] = "auth-shares-e2e";

// The entry object over the service the test started through the broker (as the folder scan's end to end
// does: no discovery in the namespace).
class E2EFramework final : public QVNasClientMacFramework {
  public:
    E2EFramework() { initService(); }
    void markStarted(bool on) { setIsStartService(on); }
};

class SharesEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("QV_NETNS") != QLatin1String("1"))
            GTEST_SKIP() << "runs as the ctest app_shares_e2e, in a network namespace of its own "
                            "(scripts/netns-run)"
                         << qEnvironmentVariable("QV_NETNS_SKIP").toStdString();
        ASSERT_TRUE(root.isValid());
        for (const char *f : {"a.txt", "b.txt", "c.txt"})
            transfertest::touch(root.path() + QStringLiteral("/share/docs/") + QLatin1String(f), 5);
        plat::NetworkMonitor::shared().setStatusForTests(plat::NetworkMonitor::Status::Local);
        fw = std::make_unique<E2EFramework>();
        const QString failed = session.start(QStringLiteral(QV_DEVICE_EMU), root.path(), kAuth);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        fw->markStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(fw.get());
    }
    void TearDown() override {
        widgets.clear();
        if (!session.isStarted()) return;
        session.stop();
        fw->markStarted(false);
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        plat::WorkPool::global().waitForDone(10000);
    }
    // One link for a file through the dialog; the view it ends on.
    QVShareCreateViewController *create(const char *name, bool publicAndPermanent) {
        auto *d = new QVShareCreateViewController;
        widgets.emplace_back(d);
        d->viewDidLoad();
        d->setupSharedFilesWithArray(
            {transfertest::entry(QStringLiteral("/share/docs/") + QLatin1String(name), 5)});
        d->show();
        if (publicAndPermanent) {
            d->firstPublicCheckBox()->click();
            d->forererInvalidCheckBox()->click();
        }
        QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("firstSureButton")), Qt::LeftButton);
        EXPECT_TRUE(
            spinUntil([&] { return d->shownView() != QVShareCreateViewController::OptionsView; }, 30000));
        return d;
    }

    QTemporaryDir root;
    apptest::EmulatorSession session;
    std::unique_ptr<E2EFramework> fw;
    std::vector<std::unique_ptr<QWidget>> widgets;
};

}  // namespace

TEST_F(SharesEndToEnd, LinksMadeListedCopiedAndCancelledAgainstTheDevice) {
    auto *withPassword = create("a.txt", false);
    ASSERT_EQ(withPassword->shownView(), QVShareCreateViewController::SecretView);
    const QVNasShareFileInfoPtr made = withPassword->shareFileInfo();
    ASSERT_TRUE(made && !made->shareUrl.isEmpty() && !made->sharePw.isEmpty());
    QTest::mouseClick(withPassword->findChild<QPushButton *>(QStringLiteral("secretCopyButton")),
                      Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), sharetext::clipboardText(made->shareUrl, made->sharePw));

    auto *open = create("b.txt", true);
    ASSERT_EQ(open->shownView(), QVShareCreateViewController::PublicView);
    ASSERT_EQ(create("c.txt", false)->shownView(), QVShareCreateViewController::SecretView);

    // The device kept what each pair of choices asked for: a password and seven days, or neither.
    auto *list = appkit::make<QVShareFilesViewController>();
    widgets.emplace_back(list);
    list->resize(900, 500);
    list->show();
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount() == 3; }, 30000));
    int protectedLinks = 0, openLinks = 0;
    for (const QVNasShareFileInfoPtr &s : list->model()->rows()) {
        if (s->shareHasPw && s->shareExpect == 604800) ++protectedLinks;
        if (!s->shareHasPw && s->shareExpect == 0) ++openLinks;
    }
    EXPECT_EQ(protectedLinks, 2);
    EXPECT_EQ(openLinks, 1);

    list->selectedAllBtn()->click();
    ASSERT_EQ(list->selectedIndexs(), (QList<int>{0, 1, 2}));
    QTest::mouseClick(list->cancelShareBtn(), Qt::LeftButton);
    QMessageBox *box = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        box = list->findChild<QMessageBox *>(QStringLiteral("shares.cancelConfirm"));
        return box != nullptr && box->isVisible();
    }));
    for (QAbstractButton *b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::AcceptRole) QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(
        spinUntil([&] { return !list->inCancelShareFile() && list->model()->rowCount() == 0; }, 30000));
}
