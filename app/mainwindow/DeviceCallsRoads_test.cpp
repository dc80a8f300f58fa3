// The device calls of the windows that want only an answer (whether the hidden space is on, the device's
// version, the user's space, a share's creation, a folder's detail, the reset's SMS code) go on the request
// road like every other: the end of each says to the session whether the device was reached.
#include <gtest/gtest.h>

#include <QWidget>
#include <functional>
#include <memory>

#include "hiddenspace/QVResetPasswordWindowController.h"
#include "jobs/QVRequestJob.h"
#include "mainwindow/QVLeftViewController.h"
#include "mainwindow/QVTopViewController.h"
#include "operations/QVOperateDeleteManage.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shares/QVShareCreateViewController.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"

using apptest::drain;
using apptest::spinUntil;

namespace {

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

struct QuietBox final : QVProgressBoxHost {
    void removeBox() override {}
    void showBox(QObject *, bool, const QString &, Mode, int) override {}
    void finishBox(const QString &, int) override {}
};

}  // namespace

TEST(DeviceCallsRoads, EachCallsEndSaysWhetherTheDeviceWasReached) {
    FakeFramework fake;
    QuietBox box;
    QVPrivateTools::setProgressBoxHost(&box);
    fake.setStarted(true);
    QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    session().setReconnectRetries(true);  // the main window open on the device
    std::vector<std::unique_ptr<QWidget>> windows;
    // A left panel built already (its own questions answered), asked again for the device's version.
    auto *loaded = new QVLeftViewController;
    windows.emplace_back(loaded);
    loaded->viewDidLoad();
    drain();
    const struct {
        const char *method;
        std::function<void()> call;
    } cases[] = {
        {"qvNasGetHideSpaceEnable",
         [&] {
             auto *left = new QVLeftViewController;
             windows.emplace_back(left);
             left->viewDidLoad();  // asks whether the hidden space is on
         }},
        {"qvNasGetDeviceVersion",
         [&] {
             loaded->setupBottomLabelInfo();  // asks for the device's version under the program's
         }},
        {"qvNasGetUserSpaceInfo",
         [&] {
             auto *user = new QVUserInfoViewController;
             windows.emplace_back(user);
             user->viewDidLoad();  // asks for the user's space
         }},
        {"qvNasCreateShareByFileList",
         [&] {
             auto *create = new QVShareCreateViewController;
             windows.emplace_back(create);
             create->viewDidLoad();
             create->setupSharedFilesWithArray({std::make_shared<QVFileInfo>()});
             create->firstSureButtonAction();
         }},
        {"qvNasGetFileAttrWithPathInfo",
         [] {
             auto folder = std::make_shared<QVFileInfo>();
             folder->path = QStringLiteral("/photos");
             folder->isFolder = true;
             QVOperateDetailManage::initWithScanAlbumDetail(false)->setScanDict(
                 {{QStringLiteral("folders"), QVariant::fromValue(QList<QVFileInfoPtr>{folder})}},
                 [](const QVariantMap &) {});
         }},
        {"qvNasGetRouterSmsVerifyCode",
         [&] {
             auto *reset = new QVTestViewController;
             windows.emplace_back(reset);
             reset->verificationButtonAction();
         }},
    };
    for (const auto &c : cases)
        for (const int64_t code : {kQVLinkFailedCode, kQVSuccessCode}) {
            SCOPED_TRACE(std::string(c.method) + (code == kQVSuccessCode ? ": answered" : ": refused"));
            const bool refusedBefore = code == kQVSuccessCode;
            session().setReconnectRetries(false);  // the word starts over: reached
            session().setReconnectRetries(true);
            if (refusedBefore) {
                fake.script("qvNasCreateFolderWithPathInfo", FakeAnswer().withCode(kQVLinkFailedCode));
                qvSendDeviceRequest(
                    [](QVJobDone done, auto) {
                        return QVSingletonInterfaceManage::sharedManager()
                            .qVNasStorageService()
                            ->qvNasCreateFolderWithPathInfo(QVNasPathInfo::sharePath(QStringLiteral("/x"), 5),
                                                            std::move(done));
                    },
                    {});
                ASSERT_TRUE(spinUntil([] { return session().deviceRoadsRefuse(); }));
            }
            const int calls = fake.callCount(QString::fromLatin1(c.method));
            fake.script(QString::fromLatin1(c.method), FakeAnswer().withCode(code));
            c.call();
            ASSERT_TRUE(
                spinUntil([&] { return fake.callCount(QString::fromLatin1(c.method)) == calls + 1; }));
            EXPECT_TRUE(spinUntil([&] { return session().deviceRoadsRefuse() == !refusedBefore; }));
            drain();
        }
    session().setReconnectRetries(false);
    windows.clear();
    fake.releaseAllHeld();
    drain();
    QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
    QVPrivateTools::setProgressBoxHost(nullptr);
    session().resetForTests();
}
