// The main window: the left navigation panel, the top bar and the tab view with the seven contents. The
// tab shown follows the session's selectedType ("com.qvNas.TabChanged"); changes of reachability show a
// short message; a bar over it all says when the device is not connected and the session tries again.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QStackedWidget>

#include "mainwindow/QVLeftViewController.h"
#include "mainwindow/QVReconnectNotice.h"
#include "mainwindow/QVTopViewController.h"
#include "platform/NotificationCenter.h"
#include "views/BaseViewController.h"

// The contents of the seven tabs (0 files ... 6 shares); each is a placeholder until its own screen lands.
class QVTabViewController : public QStackedWidget {
    Q_OBJECT
  public:
    static constexpr int kTabCount = 7;
    explicit QVTabViewController(QWidget *parent = nullptr);
    void myInit() {}
    void viewDidLoad();
    void tabChangedNotification();
    int selectedTabViewItemIndex() const { return currentIndex(); }
    // Replaces the content of a tab (the screens install themselves here).
    void setTabContent(int index, QWidget *content);

  private:
    plat::ObserverToken m_tabObserver;
};

class QVMainViewController : public BaseViewController {
    Q_OBJECT
  public:
    static constexpr int kReachabilityMessageMs = 2000;
    explicit QVMainViewController(QWidget *parent = nullptr);
    void viewDidLoad() override;
    void startNetworkListener();
    void networkChanged();
    void refreshLeftHiddenSpace();
    // Ctrl+F: the focus goes to the top bar's search field, its text selected; false where the tab shows
    // none.
    bool focusSearchField();

    QVLeftViewController *leftViewController() const { return m_left; }
    QVTopViewController *topViewController() const { return m_top; }
    QVTabViewController *tabViewController() const { return m_tabs; }
    // The transfer list could not be read and was kept aside (a new one started): a sheet says so, naming
    // the kept file, once, when the window is on screen. Called when the queue's notice comes and when the
    // window shows.
    void showKeptAsideNotice();
    QMessageBox *keptAsideNotice() const { return m_keptAsideNotice; }
    // The transfer list cannot be opened or written (nothing can be stored): a sheet names the file and the
    // reason, once for each fault, when the window is on screen.
    void showOpenFaultNotice();
    // The bar that says the device is not connected and when the session tries again.
    QVReconnectNotice *reconnectNotice() const { return m_reconnectNotice; }
    // Everything under the bar: the reconnect's box goes over it, so that the bar's buttons answer while the
    // box is up.
    QWidget *belowReconnectNotice() const { return m_belowNotice; }
    // The notice's "Device list": the session tries no more, a try under way is given up at once, the
    // transfers stop, the device list opens.
    void goToDeviceList();
    // The notice's "Sign in again" (the sign-in has expired): the login window opens.
    void signInAgain();

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    QVLeftViewController *m_left = nullptr;
    QVTopViewController *m_top = nullptr;
    QVTabViewController *m_tabs = nullptr;
    QVReconnectNotice *m_reconnectNotice = nullptr;
    QWidget *m_belowNotice = nullptr;
    plat::ObserverToken m_keptAsideObserver;
    QPointer<QMessageBox> m_keptAsideNotice;
    plat::ObserverToken m_openFaultObserver;
    QPointer<QMessageBox> m_openFaultNotice;
};

class QVMainWindowController : public QMainWindow {
    Q_OBJECT
  public:
    explicit QVMainWindowController(QWidget *parent = nullptr);
    void windowDidLoad();
    QVMainViewController *contentViewController() const { return m_content; }

  private:
    QVMainViewController *m_content;
};
