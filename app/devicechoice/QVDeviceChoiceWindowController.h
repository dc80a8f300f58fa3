// The device choice, shown after the cloud sign-in: the bound devices (connect to an online one, unbind,
// switch account), the way to a device on the local network, the connect error and the device's firmware
// update. One view at a time;
// the panels ask for everything through the operate handle (devicechoice::Operate).
// The bound devices' view shows at once: while the account's list is on its way its rows are the devices
// found on this network, under a line that says the list is loading; a list that has not come within
// kCloudListWaitMs (or failed) is said so there, with Try again, and a list that comes later still fills
// the rows. Switch account leads back to the sign-in all along.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <functional>
#include <memory>

#include "devicechoice/QVDeviceChoicePanels.h"
#include "devicechoice/QVDeviceUpdatePanel.h"
#include "devicechoice/logic/FirmwareUpdateFlow.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "views/BaseViewController.h"
#include "views/QVButton.h"
#include "views/QVCircularIndicator.h"

class QVDeviceChoiceViewController : public BaseViewController {
    Q_OBJECT
  public:
    // How long the rows wait for the account's list before they say it did not come (the request itself
    // may take longer; a late answer still fills them).
    static constexpr int64_t kCloudListWaitMs = 10000;

    explicit QVDeviceChoiceViewController(QWidget *parent = nullptr);
    ~QVDeviceChoiceViewController() override;
    void viewDidLoad() override;
    // Whether a new controller asks for the bound list at once (the gallery's canned states do not).
    static void setRequestsOnLoad(bool on);

    // Opens another window (QVShowWindowType); the owner's.
    std::function<void(uint64_t)> showWindowType;

    void operate(int type);
    int64_t currentShowStatus() const { return m_currentShowStatus; }
    void setCurrentShowStatus(int64_t status);
    void showHideLoadingView(bool show);
    bool isLoadingShown() const { return loadingView->isVisible(); }
    // A connect under way: over the bound list, what it does (connecting to the device on this network,
    // or reaching it through the internet, which may take up to a minute) and Cancel, which ends it at
    // once and leaves the device chosen for another try. Hidden by the connect's ending (loading off).
    void showConnecting(const QVNasDeviceInfoPtr &device, bool onThisNetwork);
    bool isConnectingShown() const { return !connectingView->isHidden(); }
    void cancelConnect();
    QWidget *nowShowView() const { return m_nowShowView; }
    void requestBindDeviceList();
    void setBindDeviceList(const QList<QVNasDeviceInfoPtr> &devices);
    void requestLocalDeviceList();
    void scanLocalDeviceFinish(const QList<QVNasDeviceInfoPtr> &devices, bool portHeld = false);
    // LAN discovery's port is held by another copy of the program (the last search's or the connection's
    // word): the bound view's LAN line says so.
    void setDiscoveryPortHeld(bool held) { selectDevice->setDiscoveryPortHeld(held); }
    // The devices of the bound list and which of them are on the local network.
    QList<QVNasDeviceInfoPtr> devices() const { return selectDevice->devices(); }
    void setLocalDeviceIds(const QSet<QString> &ids) { selectDevice->setLocalDeviceIds(ids); }
    // The devices LAN discovery has found: they mark the bound list's rows, and are its rows until the
    // account's list has come.
    void setLocalDevices(const QList<QVNasDeviceInfoPtr> &devices);

    QVSelectDeviceView *selectDevice = nullptr;
    QVNoBindDeviceView *noBindDevice = nullptr;
    QVAddLocalDeviceView *addLocalDeviceView = nullptr;
    QVConnectErrorView *connectErrorView = nullptr;
    QWidget *loadingView = nullptr;
    QVCircularIndicator *circularIndicator = nullptr;
    QWidget *connectingView = nullptr;
    QVCircularIndicator *connectingIndicator = nullptr;
    QLabel *connectingLabel = nullptr;
    QVButton *connectingCancelButton = nullptr;
    QLabel *errorMsgLab = nullptr;
    // The firmware update: information, confirmation, progress and result.
    QVDeviceUpdatePanel *deviceUpdateView = nullptr;
    QVDeviceUpdatePanel *deviceUpdateRemindView = nullptr;
    QVDeviceUpdatePanel *deviceUpdateProressView = nullptr;
    QVDeviceUpdatePanel *deviceUpdateFinshView = nullptr;
    QLabel *updateMessageLabel = nullptr;
    QProgressBar *updateProgressIndicator = nullptr;
    QLabel *updateResultLabel = nullptr;
    devicechoice::FirmwareUpdateFlow *firmwareUpdate() const { return m_firmwareUpdate.get(); }

    // The update views' buttons.
    void showUpdateRemind();
    void startUpdateFwVersion();
    void cancelButton();
    void reconnectDevice();
    // Shows one of the update views (the flow's hook; the gallery's canned states call it too).
    void showFirmwareView(devicechoice::FirmwareUpdateFlow::View v);

  private:
    void makeUpdateViews();
    void makeConnectingView();
    void hideConnecting();
    // Shows one of the update views in place of every other; the status stays the update's.
    void showUpdateFwView(QWidget *view);
    void showInfoTypeNotification(const plat::Notification &n);
    void resetAllViewToHide();
    QList<QWidget *> allViews() const;
    void openMainWindow(const QVNasDeviceInfoPtr &device);
    QWidget *viewOf(int64_t status) const;

    void cloudListArrived(const QList<QVNasDeviceInfoPtr> &devices);
    void cloudListMissing();
    // The sign-in has expired (the access token could not be renewed): said over the rows, with the way to
    // sign in again.
    void cloudListSignInExpired();

    int64_t m_currentShowStatus = -1;
    QWidget *m_nowShowView = nullptr;
    uint64_t m_cloudRequest = 0;    // the newest request of the account's list
    bool m_cloudListShown = false;  // the rows are the account's list (not yet: the devices found here)
    plat::TimerHandle m_cloudWait;
    QList<QVNasDeviceInfoPtr> m_localDevices;
    plat::ObserverToken m_showTypeObserver;
    std::unique_ptr<devicechoice::FirmwareUpdateFlow> m_firmwareUpdate;
};

class QVDeviceChoiceWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit QVDeviceChoiceWindowController(QWidget *parent = nullptr);
    ~QVDeviceChoiceWindowController() override;
    QVDeviceChoiceViewController *contentViewController() const { return m_content; }
    void windowDidLoad();

  private:
    QVDeviceChoiceViewController *m_content;
};
