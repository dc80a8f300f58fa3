// The device's firmware step between a device login and the main window: the check for newer firmware, the
// update information, the confirmation, the update itself (forced: the device's status-1000 task; offered:
// the update request) with its progress, the result, and the way back (put off, or log out and reconnect).
// No widgets: the window shows what the hooks tell it.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "model/QVNasDeviceInfo.h"
#include "model/QVNasDeviceStatusInfo.h"
#include "model/QVNasResponseInfo.h"
#include "service/QVNasInitDeviceService.h"

namespace devicechoice {

// What a progress report counts in: the update request reports fractions or percentages depending on the
// road, so each road names its own unit instead of guessing from the value.
enum class ProgressUnit { Fraction, Percent };

// The bar's value, 0 to 100: a fraction times 100, a percentage as sent; out-of-range values are clamped.
int firmwareProgressPercent(double value, ProgressUnit unit);

// The update information's three lines: version, size, description ("-" when there is none).
QString firmwareUpdateMessage(const QVNasDeviceOtaInfoPtr &info);

// The result's text key: done, timed out (120001), or failed.
const char *firmwareResultKey(int64_t code);

// What the firmware check's answer leads to: newer firmware shows the update information; no answer, a
// failed check or nothing newer never hold the user back.
bool firmwareCheckFoundUpdate(const QVNasResponseInfoPtr &response);

class FirmwareUpdateFlow {
  public:
    enum class View { None, Information, Remind, Progress, Result };

    struct Hooks {
        std::function<void(const QVNasDeviceInfoPtr &)> openMainWindow;
        std::function<void()> showBoundList;   // the bound list as last loaded
        std::function<void()> showLoading;     // the loading view, while the device logs out
        std::function<void()> loadingOff;      // the connect's overlay goes
        std::function<void(View)> showView;    // one of the update views
        std::function<void(int)> setProgress;  // the bar, 0 to 100
        std::function<void(const QString &)> setResult;
    };

    explicit FirmwareUpdateFlow(Hooks hooks);
    ~FirmwareUpdateFlow();
    FirmwareUpdateFlow(const FirmwareUpdateFlow &) = delete;
    FirmwareUpdateFlow &operator=(const FirmwareUpdateFlow &) = delete;

    // After a connect answering 0: asks the device whether newer firmware exists.
    void checkFirmware(const QVNasDeviceInfoPtr &device);
    // After a connect answering 14: the device must be updated before use; its information is the one the
    // connect stored.
    void showForcedUpdate(const QVNasDeviceInfoPtr &device);

    // The buttons.
    void showUpdateRemind();
    void startUpdate();
    void cancel();
    void reconnect();

    View view() const { return m_view; }
    bool isForced() const { return m_forced; }
    bool isRunning() const { return m_running; }
    QString message() const { return m_message; }
    // The forced update's task while it runs.
    QVNasInitDeviceTaskManagePtr initDeviceTaskManage;

  private:
    void showInformation();
    void setView(View v);
    void progress(double value, ProgressUnit unit, uint64_t generation);
    void finished(int64_t code, uint64_t generation);

    Hooks m_hooks;
    QVNasDeviceInfoPtr m_device;
    QVNasDeviceOtaInfoPtr m_info;
    QString m_message;
    View m_view = View::None;
    bool m_forced = false;
    bool m_running = false;
    // Answers of an earlier run (or of a check the user has left) carry an older number and are dropped.
    uint64_t m_generation = 0;
    std::shared_ptr<FirmwareUpdateFlow *> m_self;
};

}  // namespace devicechoice
