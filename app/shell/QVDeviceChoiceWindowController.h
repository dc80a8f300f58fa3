// The device choice (a stand-in until its own window lands): the bound devices, connect with automatic
// login, back to sign-in; a device also found on the local network says so in its row. What the buttons do
// is the owner's (onConnect, onBackToLogin). Object names "choice.devices", "choice.connect", ... for
// scripted runs.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QSet>
#include <QWidget>
#include <functional>

#include "model/QVNasDeviceInfo.h"
#include "views/BaseViewController.h"
#include "views/QVButton.h"
#include "views/QVCircularIndicator.h"

class QVDeviceChoiceViewController : public BaseViewController {
    Q_OBJECT
  public:
    explicit QVDeviceChoiceViewController(QWidget *parent = nullptr);
    void viewDidLoad() override;

    std::function<void(const QVNasDeviceInfoPtr &device)> onConnect;
    std::function<void()> onBackToLogin;

    void setDevices(const QList<QVNasDeviceInfoPtr> &devices);
    // The ids of the devices found on the local network (their rows say "on this network").
    void setLocalDeviceIds(const QSet<QString> &ids);
    QList<QVNasDeviceInfoPtr> devices() const { return m_devices; }
    void connectButtonAction();
    void setConnecting(bool on);
    void showMessage(const QString &text);

    QListWidget *deviceList = nullptr;
    QVBlueButton *connectButton = nullptr;
    QVButton *backButton = nullptr;
    QLabel *messageLabel = nullptr;
    QVCircularIndicator *loadingRing = nullptr;

  private:
    QString rowText(const QVNasDeviceInfoPtr &device) const;

    QList<QVNasDeviceInfoPtr> m_devices;
    QSet<QString> m_localIds;
};

class QVDeviceChoiceWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit QVDeviceChoiceWindowController(QWidget *parent = nullptr);
    QVDeviceChoiceViewController *contentViewController() const { return m_content; }

  private:
    QVDeviceChoiceViewController *m_content;
};
