// The bar over the main window while the device is not connected and the session tries again by itself:
// it says so and when the next try comes ("Trying again at 14:02:37"), or that a try runs, with "Try now"
// and "Device list" (Try now during a try gives it up for a fresh one). When the sign-in has expired it says
// so, with "Sign in again" in place of Try now. A device still connected whose roads refuse (its command
// port closed while discovery still hears it) "cannot be reached", with Device list alone. It follows the
// session's reconnect state (QVSingletonData::reconnectState) and is hidden otherwise. It only shows and
// forwards: the window acts on its signals.
#pragma once

#include <QWidget>

#include "platform/NotificationCenter.h"
#include "session/QVSingletonData.h"

class QLabel;
class QPushButton;

class QVReconnectNotice final : public QWidget {
    Q_OBJECT
  public:
    explicit QVReconnectNotice(QWidget *parent = nullptr);
    // Shows the session's state now (also called on each of its changes).
    void refresh();
    // Shows this state (the gallery's canned one).
    void showState(const QVSingletonData::ReconnectState &state);
    QLabel *label() const { return m_label; }
    QPushButton *tryNowButton() const { return m_tryNow; }
    QPushButton *deviceListButton() const { return m_deviceList; }
    QPushButton *signInButton() const { return m_signIn; }

  Q_SIGNALS:
    void tryNowRequested();
    void deviceListRequested();
    void signInRequested();

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QLabel *m_label = nullptr;
    QPushButton *m_tryNow = nullptr;
    QPushButton *m_deviceList = nullptr;
    QPushButton *m_signIn = nullptr;
    plat::ObserverToken m_observer;
};
