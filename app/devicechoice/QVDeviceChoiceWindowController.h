// The device choice, shown after the cloud sign-in: the bound devices (connect to an online one, unbind,
// switch account), the way to a device on the local network, the connect error and the device's firmware
// update. One view at a time;
// the panels ask for everything through the operate handle (devicechoice::Operate).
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
#include "views/BaseViewController.h"
#include "views/QVCircularIndicator.h"

class QVDeviceChoiceViewController : public BaseViewController {
    Q_OBJECT
  public:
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
    QWidget *nowShowView() const { return m_nowShowView; }
    void requestBindDeviceList();
    void setBindDeviceList(const QList<QVNasDeviceInfoPtr> &devices);
    void requestLocalDeviceList();
    void scanLocalDeviceFinish(const QList<QVNasDeviceInfoPtr> &devices);
    // The devices of the bound list and which of them are on the local network.
    QList<QVNasDeviceInfoPtr> devices() const { return selectDevice->devices(); }
    void setLocalDeviceIds(const QSet<QString> &ids) { selectDevice->setLocalDeviceIds(ids); }

    QVSelectDeviceView *selectDevice = nullptr;
    QVNoBindDeviceView *noBindDevice = nullptr;
    QVAddLocalDeviceView *addLocalDeviceView = nullptr;
    QVConnectErrorView *connectErrorView = nullptr;
    QWidget *loadingView = nullptr;
    QVCircularIndicator *circularIndicator = nullptr;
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
    // Shows one of the update views in place of every other; the status stays the update's.
    void showUpdateFwView(QWidget *view);
    void showInfoTypeNotification(const plat::Notification &n);
    void resetAllViewToHide();
    QList<QWidget *> allViews() const;
    void openMainWindow(const QVNasDeviceInfoPtr &device);
    QWidget *viewOf(int64_t status) const;

    int64_t m_currentShowStatus = -1;
    QWidget *m_nowShowView = nullptr;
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
