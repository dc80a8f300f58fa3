// The device's firmware step against the scripted framework: the check, the two roads of the update with
// their progress units, the result texts, cancel on each road and the way back through a logout.
#include "devicechoice/logic/FirmwareUpdateFlow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/QVNasExecTaskProgressInfo.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

namespace {

using apptest::drain;
using devicechoice::FirmwareUpdateFlow;
using devicechoice::ProgressUnit;
using View = FirmwareUpdateFlow::View;

// Version 2.5.0 and a size of 3145728 bytes are fixed; tests vary the two flags and the
// description, and build the same info again to work out the expected message.
QVNasDeviceOtaInfoPtr otaInfo(bool newer, bool forced, const QString &description = QStringLiteral("Fixes")) {
    auto info = std::make_shared<QVNasDeviceOtaInfo>();
    info->setVersion(QStringLiteral("2.5.0"));
    info->fileSize = 3 * 1024 * 1024;
    info->setOtaDescription(description);
    info->isHaveNewVersion = newer;
    info->isNeedForceUpdate = forced;
    return info;
}

TEST(FirmwareProgress, EachRoadConvertsItsOwnUnit) {
    const struct {
        double value;
        ProgressUnit unit;
        int shown;
    } cases[] = {{0.5, ProgressUnit::Fraction, 50},
                 {1.0, ProgressUnit::Fraction, 100},
                 {0.0, ProgressUnit::Fraction, 0},
                 {0.004, ProgressUnit::Fraction, 0},
                 {37, ProgressUnit::Percent, 37},
                 {1.0, ProgressUnit::Percent, 1},
                 {100, ProgressUnit::Percent, 100},
                 {0.5, ProgressUnit::Percent, 1},
                 {150, ProgressUnit::Percent, 100},
                 {-3, ProgressUnit::Percent, 0},
                 {1.5, ProgressUnit::Fraction, 100},
                 {std::nan(""), ProgressUnit::Percent, 0},
                 {std::numeric_limits<double>::infinity(), ProgressUnit::Fraction, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.value << (c.unit == ProgressUnit::Fraction ? " fraction" : " %"));
        EXPECT_EQ(devicechoice::firmwareProgressPercent(c.value, c.unit), c.shown);
    }
}

TEST(FirmwareMessage, ThreeLinesWithADashForNoDescription) {
    // The size text comes from the same helper the code uses, so the test fixes the layout of the
    // lines and not the number format.
    const QString size = QVPrivateTools::formattedFileSize(3 * 1024 * 1024);
    EXPECT_EQ(devicechoice::firmwareUpdateMessage(otaInfo(true, false)),
              "Version 2.5.0 is available\nSize: " + size + "\nWhat's new: Fixes");
    // A null QString and an empty one are different values in Qt, but both count as no
    // description.
    for (const QString &none : {QString(), QStringLiteral("")}) {
        const QStringList lines = devicechoice::firmwareUpdateMessage(otaInfo(true, false, none)).split('\n');
        // An assertion and not an expectation, since the next line reads index 2.
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[2], "What's new: -");
    }
    // Without any information the lines are still three.
    EXPECT_EQ(devicechoice::firmwareUpdateMessage(nullptr).split('\n').size(), 3);
}

// Just 0 and 120001 have a text of their own. The -1 row matters because the flow itself passes
// that code when an answer is null or no task could be made.
TEST(FirmwareResult, EachCodeHasItsText) {
    const struct {
        int64_t code;
        const char *key;
    } cases[] = {{0, "QV_setting_getotaupgrade_successful_tips_content"},
                 {120001, "QV_Setting_Upgrade_Timeout"},
                 {20001, "QV_Setting_Upgrade_Fail"},
                 {100049, "QV_Setting_Upgrade_Fail"},
                 {110286, "QV_Setting_Upgrade_Fail"},
                 {-1, "QV_Setting_Upgrade_Fail"}};
    // Compares the characters, so the keys need not be the same pointer.
    for (const auto &c : cases) EXPECT_STREQ(devicechoice::firmwareResultKey(c.code), c.key) << c.code;
}

// Runs a real flow over the fake framework and writes what the hooks receive into plain lists.
// Views, windows and overlays go into events in call order, for example "overlay off" and then
// "main:D4", while bar values and the result text are kept apart so that event lists stay short.
class FirmwareFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        QVSingletonData::sharedManager().resetForTests();
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        // This address and the device's own differ on purpose: the check and the offered update
        // use the session's, the forced task uses the device's, and a mix-up would show in the
        // recorded arguments.
        QVSingletonData::sharedManager().currentDevicePublicNetIp = QStringLiteral("192.0.2.7");
        device = std::make_shared<QVNasDeviceInfo>();
        device->device_id = QStringLiteral("D4");
        device->ip = QStringLiteral("198.51.100.4");
        // The forced road reads its address from the connect service, so the device has to be
        // known there as well as being passed to the flow.
        QVSingletonInterfaceManage::sharedManager().qvNasDeviceConnectService()->setDeviceInfo(device);
        FirmwareUpdateFlow::Hooks h;
        h.openMainWindow = [this](const QVNasDeviceInfoPtr &d) {
            events << "main:" + (d ? d->device_id : "-");
        };
        h.showBoundList = [this] { events << "list"; };
        h.showLoading = [this] { events << "loading"; };
        h.loadingOff = [this] { events << "overlay off"; };
        h.showView = [this](View v) { events << QStringLiteral("view:%1").arg(int(v)); };
        h.setProgress = [this](int p) { progress << p; };
        h.setResult = [this](const QString &t) { result = t; };
        // The hooks capture the fixture, so the flow must be gone before the fixture's lists are.
        flow = std::make_unique<FirmwareUpdateFlow>(std::move(h));
    }
    // The flow goes first, so that answers released afterwards find no flow. They are drained
    // while the fake is still installed, and the session is reset last for the next test.
    void TearDown() override {
        flow.reset();
        fake.releaseAllHeld();
        drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVSingletonData::sharedManager().resetForTests();
    }
    static QString view(View v) { return QStringLiteral("view:%1").arg(int(v)); }
    // Reaches the update information by the road asked for.
    void reachInformation(bool forced) {
        // The forced road needs its information in the session beforehand and shows it at once.
        // The offered road has to drain, because the check's answer arrives through the queue.
        if (forced) {
            QVSingletonData::sharedManager().qvDeviceOtaInfo = otaInfo(true, true);
            flow->showForcedUpdate(device);
        } else {
            fake.script("qvNasHasLatestFWVersionWithLanguage",
                        FakeAnswer().withData(QVariant::fromValue(otaInfo(true, false))));
            flow->checkFirmware(device);
            drain();
        }
        // A failed assertion here leaves this helper but not the calling test, which goes on.
        ASSERT_EQ(flow->view(), View::Information);
        // Tests therefore see just the events that follow the information view.
        events.clear();
    }
    // Puts the tunnel rule's changes and the update request into one list in call order, so a test
    // can prove that the rule was set before the request and given back after it.
    QStringList rebootCalls() const {
        QStringList out;
        for (const FakeCall &c : fake.calls())
            if (c.method == "setIsHaveRebootDevice")
                out << (c.args.value(0).toBool() ? "YES" : "NO");
            else if (c.method == "qvNasSetUpgradeWithIp")
                out << "update";
        return out;
    }

    FakeFramework fake;
    QVNasDeviceInfoPtr device;
    std::unique_ptr<FirmwareUpdateFlow> flow;
    QStringList events;
    QList<int> progress;
    QString result;
};

// One flow goes through all the rows, so this also shows that a new check can follow any earlier
// outcome. The last row has a failing code together with newer firmware and must still lead to the
// update, while "failed with data" has nothing newer and leads to the main window.
TEST_F(FirmwareFlow, CheckLeadsToTheMainWindowUnlessNewerFirmwareExists) {
    const struct {
        const char *name;
        FakeAnswer answer;
        bool update;
        bool forced;
    } cases[] = {
        {"no data", FakeAnswer(), false, false},
        {"failed", FakeAnswer().withCode(100049), false, false},
        {"failed with data",
         FakeAnswer().withCode(100049).withData(QVariant::fromValue(otaInfo(false, false))), false, false},
        {"nothing newer", FakeAnswer().withData(QVariant::fromValue(otaInfo(false, false))), false, false},
        {"newer", FakeAnswer().withData(QVariant::fromValue(otaInfo(true, false))), true, false},
        {"newer, must update",
         FakeAnswer().withCode(110284).withData(QVariant::fromValue(otaInfo(true, true))), true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        fake.clearCalls();
        fake.script("qvNasHasLatestFWVersionWithLanguage", c.answer);
        flow->checkFirmware(device);
        // Nothing may happen inside the call itself; the answer is still waiting in the queue
        // until drain.
        EXPECT_TRUE(events.isEmpty());
        drain();
        const FakeCall call = fake.lastCall("qvNasHasLatestFWVersionWithLanguage");
        EXPECT_EQ(call.args.value(0).toString(), QVPrivateTools::getCurrentLanguage());
        EXPECT_EQ(call.args.value(1).toString(), "192.0.2.7");
        if (c.update) {
            // The connect's overlay goes before the next view or window comes, on both outcomes.
            EXPECT_EQ(events, (QStringList{"overlay off", view(View::Information)}));
            EXPECT_EQ(flow->isForced(), c.forced);
            EXPECT_EQ(flow->message(), devicechoice::firmwareUpdateMessage(otaInfo(true, c.forced)));
        } else {
            EXPECT_EQ(events, (QStringList{"overlay off", "main:D4"}));
        }
    }
}

// Follows the forced road from the confirmation to the result, with the task's answer held back so
// that reports can be fed in by hand while it runs.
TEST_F(FirmwareFlow, ForcedRoadRunsTheStatusTaskAndIgnoresReportsWithoutProgress) {
    reachInformation(true);
    EXPECT_EQ(flow->message(), devicechoice::firmwareUpdateMessage(otaInfo(true, true)));
    // The 80 is held together with the answer and arrives at the release, as a percentage despite
    // the helper's name.
    fake.script("startTask", FakeAnswer().withFractions({80}).held());
    flow->showUpdateRemind();
    flow->startUpdate();
    EXPECT_EQ(events, (QStringList{view(View::Remind), view(View::Progress)}));
    EXPECT_EQ(fake.lastCall("createInitDeviceTask").args, (QVariantList{qint64(1000), "198.51.100.4"}));
    EXPECT_EQ(fake.lastCall("startTask").args, (QVariantList{qint64(1000), "198.51.100.4"}));
    ASSERT_TRUE(flow->initDeviceTaskManage);
    // The forced road must use neither the update request nor the tunnel rule.
    EXPECT_EQ(fake.callCount("qvNasSetUpgradeWithIp"), 0);
    EXPECT_EQ(fake.callCount("setIsHaveRebootDevice"), 0);
    // Hands a report straight to the task the flow is holding. The flow looks at the status and
    // the current value; the total of 100 is not used in its sum.
    const auto report = [&](int32_t status, int64_t current) {
        auto info = std::make_shared<QVNasExecTaskProgressInfo>();
        info->deviceStatus = 1000;
        info->taskStatus = status;
        info->currentProgress = current;
        info->totalProgress = 100;
        flow->initDeviceTaskManage->receiveDeviceExecHandelValue(info);
    };
    report(1, 37);
    report(2, 90);  // carries no progress
    report(1, 1);
    // The leading 0 comes from startUpdate. 37 is shown, 90 is dropped for its status 2, and 1 is
    // shown although it is lower, since the bar follows the reports and does not insist on rising.
    EXPECT_EQ(progress, (QList<int>{0, 37, 1}));
    ASSERT_TRUE(fake.releaseHeld("startTask"));
    drain();
    EXPECT_EQ(progress, (QList<int>{0, 37, 1, 80}));
    EXPECT_EQ(result, QStringLiteral("The firmware has been updated. Reconnect to the device to go on."));
    EXPECT_EQ(flow->view(), View::Result);
    // The task is let go as soon as the run has ended.
    EXPECT_FALSE(flow->initDeviceTaskManage);
}

// Each row is a whole run on the same flow, starting again from the result view of the row before.
TEST_F(FirmwareFlow, OfferedRoadKeepsTheTunnelThroughTheRestartAndShowsPercentages) {
    const struct {
        int64_t code;
        const char *text;
    } cases[] = {{0, "The firmware has been updated. Reconnect to the device to go on."},
                 {120001, "The update timed out. Reconnect to the device and try again."},
                 {110286, "Upgrade failed"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        fake.clearCalls();
        // Bar values would otherwise pile up over the rows; reachInformation clears the events but
        // not these.
        progress.clear();
        reachInformation(false);
        fake.script("qvNasSetUpgradeWithIp", FakeAnswer().withFractions({20, 65, 100}).withCode(c.code));
        flow->startUpdate();  // straight from the information as well
        // The run counts as started before any answer has come.
        EXPECT_TRUE(flow->isRunning());
        EXPECT_EQ(fake.lastCall("qvNasSetUpgradeWithIp").args.value(0).toString(), "192.0.2.7");
        EXPECT_EQ(fake.callCount("createInitDeviceTask"), 0);
        drain();
        // The rule is on before the request leaves and off once the answer is in, whatever its
        // code.
        EXPECT_EQ(rebootCalls(), (QStringList{"YES", "update", "NO"}));
        // This also proves the unit: read as fractions, 20 and 65 would both have been clamped to
        // 100.
        EXPECT_EQ(progress, (QList<int>{0, 20, 65, 100}));
        EXPECT_EQ(result, QString::fromUtf8(c.text));
        EXPECT_EQ(events, (QStringList{view(View::Progress), view(View::Result)}));
        EXPECT_FALSE(flow->isRunning());
    }
}

// A forced update that is put off leads back to the bound list, since the device cannot be used;
// an offered one leads on to the main window. The view it was cancelled from makes no difference.
TEST_F(FirmwareFlow, CancelOnEachRoad) {
    const struct {
        bool forced;
        bool fromRemind;
        const char *after;
    } cases[] = {
        {true, false, "list"}, {true, true, "list"}, {false, false, "main:D4"}, {false, true, "main:D4"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.forced << c.fromRemind);
        fake.clearCalls();
        reachInformation(c.forced);
        if (c.fromRemind) flow->showUpdateRemind();
        // Removes the confirmation's own view event, so that just the outcome of cancel is
        // compared.
        events.clear();
        flow->cancel();
        EXPECT_EQ(events, QStringList{c.after});
        EXPECT_EQ(fake.callCount("startTask") + fake.callCount("qvNasSetUpgradeWithIp"), 0);
        // Nothing left to cancel or start.
        flow->cancel();
        // The view is None after the first cancel, so both calls stop at their guards and add no
        // event.
        flow->startUpdate();
        EXPECT_EQ(events, QStringList{c.after});
    }
}

// Starts from a failed update, because the way back is the same as after a successful one.
TEST_F(FirmwareFlow, ReconnectLogsOutThenShowsTheBoundList) {
    reachInformation(false);
    fake.script("qvNasSetUpgradeWithIp", FakeAnswer().withCode(110286));
    flow->startUpdate();
    drain();
    ASSERT_EQ(flow->view(), View::Result);
    events.clear();
    fake.script("qvNasLogoutDevice", FakeAnswer().held());
    flow->reconnect();
    // The loading view comes at once, inside the call.
    EXPECT_EQ(events, QStringList{"loading"});
    drain();
    // Draining changes nothing while the logout is held: the list has to wait for its answer.
    EXPECT_EQ(events, QStringList{"loading"});
    ASSERT_TRUE(fake.releaseHeld("qvNasLogoutDevice"));
    drain();
    // The disconnect belongs to the session's logout; the flow does not ask for it itself.
    EXPECT_EQ(fake.callCount("qvNasDisconectDevice"), 1);
    EXPECT_EQ(events, (QStringList{"loading", "list"}));
}

// Destroys the flow in the middle of an offered update, with a report of 40 and the answer still
// outstanding.
TEST_F(FirmwareFlow, AFlowGoneBeforeTheAnswerGivesTheTunnelRuleBackAndHearsNothing) {
    reachInformation(false);
    fake.script("qvNasSetUpgradeWithIp", FakeAnswer().withFractions({40}).held());
    flow->startUpdate();
    EXPECT_EQ(rebootCalls(), (QStringList{"YES", "update"}));
    flow.reset();
    // This NO comes from the destructor, as the answer has not been released yet.
    EXPECT_EQ(rebootCalls(), (QStringList{"YES", "update", "NO"}));
    ASSERT_TRUE(fake.releaseHeld("qvNasSetUpgradeWithIp"));
    drain();
    // The 0 is from the start of the run; the 40 found no flow and reached no hook.
    EXPECT_EQ(progress, QList<int>{0});
    EXPECT_TRUE(result.isEmpty());
}

// The held answer carries no data, so if it were accepted it would add "overlay off" and "main:D4"
// and open the main window over the forced information. showForcedUpdate raises the number, which
// makes the answer stale.
TEST_F(FirmwareFlow, ALateCheckAnswerAfterTheForcedInformationIsDropped) {
    fake.script("qvNasHasLatestFWVersionWithLanguage", FakeAnswer().held());
    flow->checkFirmware(device);
    QVSingletonData::sharedManager().qvDeviceOtaInfo = otaInfo(true, true);
    flow->showForcedUpdate(device);
    // Drops the information view's event, so whatever appears later can come from the late answer
    // alone.
    events.clear();
    ASSERT_TRUE(fake.releaseHeld("qvNasHasLatestFWVersionWithLanguage"));
    drain();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(flow->view(), View::Information);
}

}  // namespace
