/*
 * Takes a device that has just logged in through its firmware step and ends in the main window,
 * the bound list or a shown result. checkFirmware or showForcedUpdate opens the information view,
 * startUpdate takes the forced or the offered road from there, and both roads meet in finished,
 * after which reconnect logs the device out. m_view and m_running decide which button calls have
 * an effect. m_generation rises with each new check, run, cancel or reconnect, so a callback
 * holding an older number returns without touching the flow. Results reach the window through the
 * hooks, each of which may be empty.
 */
#include "devicechoice/logic/FirmwareUpdateFlow.h"

#include <algorithm>
#include <cmath>

#include "model/QVNasExecTaskProgressInfo.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVReplyData.h"
#include "tools/QVResultCodes.h"

#define QVFW_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)

namespace devicechoice {

namespace {

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

// The device status whose task runs a forced update.
constexpr int64_t kForcedUpdateStatus = 1000;
// A forced task's report with this status carries no progress.
constexpr int32_t kTaskStatusWithoutProgress = 2;

}  // namespace

// The finite test comes first because clamp passes NaN through and lround has no defined result
// for it; infinity therefore gives 0, not 100. Rounding is to the nearest whole number: 0.5 as a
// fraction gives 50, 0.5 as a percentage gives 1.
int firmwareProgressPercent(double value, ProgressUnit unit) {
    if (!std::isfinite(value)) return 0;
    const double percent = unit == ProgressUnit::Fraction ? value * 100.0 : value;
    return static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0)));
}

// A null info still yields three lines, with an empty version, size 0 and the dash.
QString firmwareUpdateMessage(const QVNasDeviceOtaInfoPtr &info) {
    const QString version = info ? info->version() : QString();
    const int64_t size = info ? info->fileSize : 0;
    QString description = info ? info->otaDescription() : QString();
    if (description.isEmpty()) description = QStringLiteral("-");
    // The three-text form of arg() fills all places in one pass, so a "%2" inside an already built
    // line stays text.
    return QStringLiteral("%1\n%2\n%3")
        .arg(internationalizationCopywriterProcessing(text("QV_setting_update_content1"), {version}),
             internationalizationCopywriterProcessing(
                 text("QV_setting_update_content2"),
                 {QVPrivateTools::formattedFileSize(static_cast<uint64_t>(std::max<int64_t>(size, 0)))}),
             internationalizationCopywriterProcessing(text("QV_setting_update_content3"), {description}));
}

const char *firmwareResultKey(int64_t code) {
    if (code == 0) return "QV_setting_getotaupgrade_successful_tips_content";
    if (code == kQVUpdateTimedOutCode) return "QV_Setting_Upgrade_Timeout";
    return "QV_Setting_Upgrade_Fail";
}

// The answer's code plays no part: an answer of 110284 that carries newer firmware still counts as
// an update.
bool firmwareCheckFoundUpdate(const QVNasResponseInfoPtr &response) {
    const auto info = qvReplyDataAnyCode<QVNasDeviceOtaInfoPtr>(response);
    return info && info->isHaveNewVersion;
}

// m_self is a small shared cell holding this flow's address. Callbacks keep a weak reference to it
// instead of a bare this, so they can find out that the flow is gone.
FirmwareUpdateFlow::FirmwareUpdateFlow(Hooks hooks)
    : m_hooks(std::move(hooks)), m_self(std::make_shared<FirmwareUpdateFlow *>(this)) {}

FirmwareUpdateFlow::~FirmwareUpdateFlow() {
    // Answers still on their way find no flow; an offered update's tunnel rule is given back.
    *m_self = nullptr;
    if (m_running && !m_forced)
        QVSingletonInterfaceManage::sharedManager().qvNasDeviceConnectService()->setIsHaveRebootDevice(false);
}

void FirmwareUpdateFlow::checkFirmware(const QVNasDeviceInfoPtr &device) {
    m_device = device;
    const uint64_t generation = ++m_generation;
    std::weak_ptr<FirmwareUpdateFlow *> weak = m_self;
    QVSingletonData &session = QVSingletonData::sharedManager();
    QVSingletonInterfaceManage::sharedManager().qvNasFWOTAService()->qvNasHasLatestFWVersionWithLanguage(
        QVPrivateTools::getCurrentLanguage(), session.currentDevicePublicNetIp,
        [weak, generation](const QVNasResponseInfoPtr &r) {
            const auto self = weak.lock();
            if (!self || !*self) return;
            FirmwareUpdateFlow &flow = **self;
            if (generation != flow.m_generation) return;
            if (flow.m_hooks.loadingOff) flow.m_hooks.loadingOff();
            const auto info = qvReplyDataAnyCode<QVNasDeviceOtaInfoPtr>(r);
            // Stored even when nothing is newer; showForcedUpdate reads its information from this
            // same session field.
            if (info) QVSingletonData::sharedManager().qvDeviceOtaInfo = info;
            if (firmwareCheckFoundUpdate(r)) {
                // info cannot be null here, because firmwareCheckFoundUpdate read the same answer
                // and is true just when there is one.
                flow.m_forced = info->isNeedForceUpdate;
                flow.m_info = info;
                flow.showInformation();
                return;
            }
            // A failure is logged and nothing more; the main window opens below as it does when
            // nothing is newer. A null answer is logged as -1.
            if (!r || r->responseCode != 0)
                QVFW_LOG_INFO(QStringLiteral("firmware check failed: %1").arg(r ? r->responseCode : -1));
            if (flow.m_hooks.openMainWindow) flow.m_hooks.openMainWindow(flow.m_device);
        });
}

// Raising the number drops a check still under way, whose answer could otherwise open the main
// window over the forced information.
void FirmwareUpdateFlow::showForcedUpdate(const QVNasDeviceInfoPtr &device) {
    // The device said it cannot be used before the update: forced, whatever its information says.
    ++m_generation;
    m_device = device;
    m_forced = true;
    m_info = QVSingletonData::sharedManager().qvDeviceOtaInfo;
    showInformation();
}

// The message is built before the view is announced, so a showView hook can already read
// message().
void FirmwareUpdateFlow::showInformation() {
    m_message = firmwareUpdateMessage(m_info);
    setView(View::Information);
}

// m_view changes before the hook runs, so a hook that asks view() gets the new state. cancel and
// reconnect set None directly and announce no view.
void FirmwareUpdateFlow::setView(View v) {
    m_view = v;
    if (m_hooks.showView) m_hooks.showView(v);
}

void FirmwareUpdateFlow::showUpdateRemind() {
    if (m_view != View::Information) return;
    setView(View::Remind);
}

void FirmwareUpdateFlow::cancel() {
    if (m_running || (m_view != View::Information && m_view != View::Remind)) return;
    ++m_generation;
    // Leaving the view before calling the hook makes a second press do nothing.
    m_view = View::None;
    if (m_forced) {
        if (m_hooks.showBoundList) m_hooks.showBoundList();
    } else if (m_hooks.openMainWindow) {
        m_hooks.openMainWindow(m_device);
    }
}

// Works from the information or the confirmation view. From here until finished clears m_running,
// cancel and a second start are refused.
void FirmwareUpdateFlow::startUpdate() {
    if (m_running || (m_view != View::Information && m_view != View::Remind)) return;
    m_running = true;
    const uint64_t generation = ++m_generation;
    // The bar is emptied before its view appears, so an earlier run's last value does not show.
    if (m_hooks.setProgress) m_hooks.setProgress(0);
    setView(View::Progress);
    std::weak_ptr<FirmwareUpdateFlow *> weak = m_self;
    // Gives the flow while it exists and is still in this run, else null. It is asked afresh
    // inside each callback, because either may change between callbacks.
    auto alive = [weak, generation]() -> FirmwareUpdateFlow * {
        const auto self = weak.lock();
        if (!self || !*self || (*self)->m_generation != generation) return nullptr;
        return *self;
    };
    QVSingletonInterfaceManage &services = QVSingletonInterfaceManage::sharedManager();
    if (m_forced) {
        // The address comes from the connect service's device, not from m_device, and is empty
        // when there is none.
        const QVNasDeviceInfoPtr connected = services.qvNasDeviceConnectService()->deviceInfo();
        const QString ip = connected ? connected->ip : QString();
        QVNasInitDeviceTaskManagePtr task =
            services.qvNasInitDeviceService()->createInitDeviceTask(kForcedUpdateStatus, ip);
        if (!task) {
            // Without a task the run ends through the usual path, so the user gets the failure
            // text and the result view instead of a bar stuck at 0.
            finished(-1, generation);
            return;
        }
        initDeviceTaskManage = task;
        // The task's reports and answer arrive on the main thread; the device counts in percent.
        task->setTaskStatusListener([alive](const QVNasExecTaskProgressInfoPtr &info) {
            FirmwareUpdateFlow *flow = alive();
            if (!flow || !info || info->taskStatus == kTaskStatusWithoutProgress) return;
            // A report of 1 must show 1; taken as a fraction it would show 100.
            flow->progress(static_cast<double>(info->currentProgress), ProgressUnit::Percent,
                           flow->m_generation);
        });
        task->startTask([alive, generation](const QVNasResponseInfoPtr &r) {
            if (FirmwareUpdateFlow *flow = alive()) flow->finished(r ? r->responseCode : -1, generation);
        });
        return;
    }
    // A tunnel lost while the device restarts must not end the connection.
    services.qvNasDeviceConnectService()->setIsHaveRebootDevice(true);
    services.qvNasFWOTAService()->qvNasSetUpgradeWithIp(
        QVSingletonData::sharedManager().currentDevicePublicNetIp,
        [alive](const QVNasRequestInfoPtr &, double value) {
            // The update request reports the device's percentage, on a worker thread; the flow is only
            // touched on main, and a report made there is taken at once (it comes before the answer).
            auto apply = [alive, value] {
                if (FirmwareUpdateFlow *flow = alive())
                    flow->progress(value, ProgressUnit::Percent, flow->m_generation);
            };
            if (plat::isMainThread())
                apply();
            else
                plat::MainQueue::post(apply);
        },
        [alive, generation](const QVNasResponseInfoPtr &r) {
            // The rule is given back before the flow is looked up, so this happens even when the
            // flow is gone or has moved on.
            QVSingletonInterfaceManage::sharedManager().qvNasDeviceConnectService()->setIsHaveRebootDevice(
                false);
            if (FirmwareUpdateFlow *flow = alive()) flow->finished(r ? r->responseCode : -1, generation);
        });
}

void FirmwareUpdateFlow::progress(double value, ProgressUnit unit, uint64_t generation) {
    if (!m_running || generation != m_generation) return;
    if (m_hooks.setProgress) m_hooks.setProgress(firmwareProgressPercent(value, unit));
}

// Clearing m_running makes a second ending of the same run a no-op. The result text is set before
// its view is shown.
void FirmwareUpdateFlow::finished(int64_t code, uint64_t generation) {
    if (!m_running || generation != m_generation) return;
    m_running = false;
    initDeviceTaskManage.reset();
    QVFW_LOG_INFO(QStringLiteral("firmware update ended: %1").arg(code));
    if (m_hooks.setResult) m_hooks.setResult(text(firmwareResultKey(code)));
    setView(View::Result);
}

void FirmwareUpdateFlow::reconnect() {
    if (m_view != View::Result) return;
    const uint64_t generation = ++m_generation;
    m_view = View::None;
    if (m_hooks.showLoading) m_hooks.showLoading();
    std::weak_ptr<FirmwareUpdateFlow *> weak = m_self;
    // The logout's outcome is ignored: the bound list follows either way, unless a newer step has
    // raised the number meanwhile.
    QVSingletonData::sharedManager().singletonLogoutDevice([weak, generation](bool) {
        const auto self = weak.lock();
        if (!self || !*self || (*self)->m_generation != generation) return;
        if ((*self)->m_hooks.showBoundList) (*self)->m_hooks.showBoundList();
    });
}

}  // namespace devicechoice
