// The device choice's panels. None acts on the window itself: each asks its controller through the operate
// handle, with the numbers of devicechoice::Operate.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>

#include "model/QVNasDeviceInfo.h"
#include "session/QVModuleCompletion.h"
#include "session/QVSessionSequence.h"
#include "views/QVButton.h"
#include "views/QVCircularIndicator.h"

using QVOperateHandle = std::function<void(int)>;

// One row of a device list: check mark, name, the device's state (icon and word) and unbind button on a
// bordered background.
class QVSelecteDeviceTableViewCell : public QWidget {
    Q_OBJECT
  public:
    // What the row says of its device: in the bound list online, offline or on this network; in the
    // local-network list already bound to the account, or nothing.
    enum class State { None, Online, Offline, OnThisNetwork, AlreadyBound };

    explicit QVSelecteDeviceTableViewCell(QWidget *parent = nullptr);
    void setObjectValue(const QVNasDeviceInfoPtr &device);
    void setIsCellSelected(bool selected);
    void setIsSelectLocalDevice(bool local);
    bool isCellSelected() const { return m_selected; }
    // A row that cannot be chosen (a device not yet known to be the account's): no tick box, its name grey.
    void setChoosable(bool choosable);
    bool isChoosable() const { return m_choosable; }
    void setState(State state);
    State state() const { return m_state; }
    // The keyboard's row: framed in the focus colour while its list has the focus.
    void setIsCellFocused(bool focused);
    bool isCellFocused() const { return m_focused; }
    void setUnbindDeviceHandle(std::function<void(const QVNasDeviceInfoPtr &, QAbstractButton *)> handle) {
        m_unbindHandle = std::move(handle);
    }
    void unbindDevice();

    QVNasDeviceInfoPtr showDeviceInfo;
    QWidget *cellBackgroupView = nullptr;
    QLabel *imageView = nullptr;
    QLabel *deviceNameField = nullptr;
    QPushButton *unbindButton = nullptr;
    QLabel *stateIcon = nullptr;
    QLabel *stateLabel = nullptr;

  private:
    void applyNameColour();
    void applyBackground();

    std::function<void(const QVNasDeviceInfoPtr &, QAbstractButton *)> m_unbindHandle;
    bool m_selected = false;
    bool m_choosable = true;
    bool m_local = false;
    bool m_focused = false;
    State m_state = State::None;
};

// The devices bound to the account: pick an online one and go on, unbind, add one, switch account. While
// the account's list is asked for, a line above the rows says so (and, when it does not come, offers to
// ask again; when the sign-in has expired, to sign in again); the rows meanwhile are the devices found on
// this network. While another copy of the program on this computer holds the port that finds devices on
// this network, a second line says so (and that a connect goes through the internet).
class QVSelectDeviceView : public QWidget {
    Q_OBJECT
  public:
    enum class CloudRows { Loaded, Loading, Failed, SignInExpired };

    explicit QVSelectDeviceView(QWidget *parent = nullptr);
    void setCloudRows(CloudRows state);
    CloudRows cloudRows() const { return m_cloudRows; }
    // The LAN line: LAN discovery's port is held by another copy of the program, or not.
    void setDiscoveryPortHeld(bool held);
    // The rows are the devices found on this network, not the account's list: none offers to unbind, and
    // none may be chosen before the account's list has come (one may be another account's).
    void setRowsFoundHere(bool foundHere) { m_rowsFoundHere = foundHere; }
    void setOperateHandle(QVOperateHandle handle) { m_operateHandle = std::move(handle); }
    // After a connect and device login: the firmware check (or, without one, the main window); after a
    // connect that found the device needing an update: the forced update.
    std::function<void(const QVNasDeviceInfoPtr &)> openMainWindow;
    std::function<void(const QVNasDeviceInfoPtr &, bool forced)> firmwareStep;
    // A connect starts: the window says to what and how (on this network, or through the internet) and
    // offers Cancel until connectFinished.
    std::function<void(const QVNasDeviceInfoPtr &, bool onThisNetwork)> connecting;

    // New rows; no row stays chosen, unless `keepChoice` and the chosen device is among them (the account's
    // list taking the place of the devices found here).
    void setShowDeviceList(const QList<QVNasDeviceInfoPtr> &devices, bool keepChoice = false);
    QList<QVNasDeviceInfoPtr> devices() const { return m_dataSource; }
    // The ids of the devices found on the local network; their rows say so.
    void setLocalDeviceIds(const QSet<QString> &ids);
    void clearSelections();
    void tableViewSelectionDidChange();
    void nextStepButtonAction();
    void refreshButtonAction();
    void addNewTesseraDeviceButtonAction();
    void cutoverUserAction();
    void unbindDevice(const QVNasDeviceInfoPtr &device);
    void startRequestHasLatestFWVersion(const QVNasDeviceInfoPtr &device);
    void connectFinished(QVModuleCompletionCode code, const QVNasDeviceInfoPtr &device);
    // The connect this view started, while it is held as the running one (null otherwise).
    QVSessionSequence *connectJob() const { return m_connect; }

    QVNasDeviceInfoPtr selectedDeviceInfo() const { return m_selectedDeviceInfo; }
    qsizetype selectedDeviceRow() const { return m_selectedDeviceRow; }
    QVSelecteDeviceTableViewCell *cellAt(int row) const;
    QMessageBox *unbindAlert() const { return m_unbindAlert; }

    QLabel *titleLabel = nullptr;
    QListWidget *selecDeviceTableView = nullptr;
    QVButton *refreshButton = nullptr;
    QVButton *addNewDeviceButton = nullptr;
    QVButton *switchUserButton = nullptr;
    QVBlueButton *nextButton = nullptr;
    // Why Next cannot be pressed (an offline device, or none chosen yet), beside it.
    QLabel *nextReasonLabel = nullptr;
    // The account's list on its way, or missing: a line above the rows, with Try again when it failed.
    QWidget *cloudStateView = nullptr;
    QVCircularIndicator *cloudStateIndicator = nullptr;
    QLabel *cloudStateLabel = nullptr;
    QVButton *cloudRetryButton = nullptr;
    // Why no device of this network can be found (discovery's port held), above the rows.
    QLabel *lanStateLabel = nullptr;

  protected:
    // Return presses the focused button, else Next; Delete asks to unbind the list's row.
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void operate(int type) const;
    // The lines above the rows, as high as their words, and the rows below them.
    void layoutLines();
    void unbindConfirmed(const QVNasDeviceInfoPtr &device);
    void applyRowStates();
    void updateFocusedRow();
    void updateNextReason(const QVNasDeviceInfoPtr &offlineChoice);

    QVOperateHandle m_operateHandle;
    QList<QVNasDeviceInfoPtr> m_dataSource;
    QSet<QString> m_localIds;
    QVNasDeviceInfoPtr m_selectedDeviceInfo;
    qsizetype m_selectedDeviceRow = -1;
    QPointer<QMessageBox> m_unbindAlert;
    CloudRows m_cloudRows = CloudRows::Loaded;
    bool m_rowsFoundHere = false;
    QPointer<QVSessionSequence> m_connect;
};

// The devices found on the local network: pick one, connect, bind it to the account and log in.
class QVAddLocalDeviceView : public QWidget {
    Q_OBJECT
  public:
    explicit QVAddLocalDeviceView(QWidget *parent = nullptr);
    void setOperateHandle(QVOperateHandle handle) { m_operateHandle = std::move(handle); }
    std::function<void(const QVNasDeviceInfoPtr &)> openMainWindow;

    // New rows; none found says why: nothing answered, or (`portHeld`) another copy of the program holds
    // the port that finds devices.
    void setShowDeviceList(const QList<QVNasDeviceInfoPtr> &devices, bool portHeld = false);
    QList<QVNasDeviceInfoPtr> devices() const { return m_localDatasource; }
    // A search of its own (Search again) found discovery's port held, or not.
    std::function<void(bool portHeld)> portHeldFound;
    void tableViewSelectionDidChange();
    void beforeStepAction();
    void nextStepAction();
    void reanginScanLocalDeviceList();
    void startConnectDevice(const QVNasDeviceInfoPtr &device);
    void processBindAndLoginFinish(QVModuleCompletionCode code);
    // The connect or bind this view started, while it is held as the running one (null otherwise).
    QVSessionSequence *connectJob() const { return m_connect; }
    QVSelecteDeviceTableViewCell *cellAt(int row) const;
    qsizetype selectedDeviceRow() const { return m_selectedDeviceRow; }
    // The ids of the devices already bound to the account: their rows say so.
    void setBoundDeviceIds(const QSet<QString> &ids);

    QLabel *titleLabel = nullptr;
    QListWidget *localTableView = nullptr;
    QLabel *noLocalDevcieView = nullptr;
    QVButton *backButton = nullptr;
    QVButton *rescanButton = nullptr;
    QVBlueButton *nextButton = nullptr;

  protected:
    // Return presses the focused button, else Next.
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void operate(int type) const;
    // Holds `job` (made by a starter, not started), follows its ending and starts it: a connect that did
    // not log in goes on to the bind, under the same overlay.
    void followConnect(QVSessionSequence *job);

    QVOperateHandle m_operateHandle;
    QPointer<QVSessionSequence> m_connect;
    QSet<QString> m_boundIds;
    QList<QVNasDeviceInfoPtr> m_localDatasource;
    QVNasDeviceInfoPtr m_selectedDeviceInfo;
    qsizetype m_selectedDeviceRow = -1;
};

// No device bound to the account yet: the way to one on the local network.
class QVNoBindDeviceView : public QWidget {
    Q_OBJECT
  public:
    explicit QVNoBindDeviceView(QWidget *parent = nullptr);
    void setOperateHandle(QVOperateHandle handle) { m_operateHandle = std::move(handle); }
    void addNewTesseraDeviceButtonAction();

    QLabel *messageLabel = nullptr;
    QVBlueButton *addButton = nullptr;

  protected:
    void keyPressEvent(QKeyEvent *event) override;  // Return adds

  private:
    QVOperateHandle m_operateHandle;
};

// A connect that failed: its text, and OK, which logs the device out and loads the bound list again.
class QVConnectErrorView : public QWidget {
    Q_OBJECT
  public:
    explicit QVConnectErrorView(QWidget *parent = nullptr);
    void setOperateHandle(QVOperateHandle handle) { m_operateHandle = std::move(handle); }
    void defineButtonAction();
    void logoutFinish();

    QLabel *errorMsgLab = nullptr;
    QVBlueButton *okButton = nullptr;

  protected:
    void keyPressEvent(QKeyEvent *event) override;  // Return is OK
    void showEvent(QShowEvent *event) override;     // the keyboard goes to OK

  private:
    QVOperateHandle m_operateHandle;
};
