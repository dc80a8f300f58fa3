// The application delegate: launch, the three top-level windows (login, device choice, main), the Dock-style
// reopen, full-screen tracking of the main window, the menu windows and the bounded quit.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>

#include "appkit/Storyboard.h"
#include "devicechoice/QVDeviceChoiceWindowController.h"
#include "login/QVLoginWindowController.h"
#include "logupload/QVLogUploader.h"
#include "mainwindow/QVMainWindowController.h"
#include "platform/Scheduler.h"
#include "session/QVWindowSwitch.h"
#include "shell/MenuWindows.h"

using QVCodeBlock = std::function<void(int64_t responseCode)>;

// What the delegate asks of the rest of the application; the program wires them to the SDK front and the
// session, tests to fakes.
struct AppDelegateServices {
    std::function<void(QVCodeBlock)> startService;  // answers later, on the main thread
    std::function<void(QVCodeBlock)> stopService;   // 0: stopped (its ports and threads released)
    std::function<void(QVCodeBlock)> disconnectDevice;
    std::function<void()> quitTransportLifeCycle;  // stops the transfers
    std::function<void()> initCrashHandler;        // CrashLog by default
    std::function<void(bool started)> setIsStartSDKService;
    std::function<void(QWidget *window, uint64_t type)> windowCreated;  // wiring of a new window
    std::function<int()> unfinishedTransfers;  // transfers running or waiting to run; none when unset
    std::function<void()> quit;                // ends the event loop (QCoreApplication::quit when unset)
};

class AppDelegate : public QObject, public QVWindowSwitch {
    Q_OBJECT
  public:
    explicit AppDelegate(AppDelegateServices services, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The delegate of the running application (set by the constructor).
    static AppDelegate *shared();

    void applicationDidFinishLaunching();
    void initCrashHandler();
    void setShowWindowType(uint64_t type) override;
    uint64_t showWindowType() const { return m_showWindowType; }
    void windowDidEnterFullScreen(QWidget *window);
    void windowDidExitFullScreen(QWidget *window);
    // Shows the window of the moment. A reopen asked for while the service is still starting is held and
    // answered once it has (the login window opens then, started or not); never throws.
    bool applicationShouldHandleReopen();
    bool reopenHeld() const { return m_reopenHeld; }
    // Quit (the menu's, Ctrl+Q, the last window's close button): with transfers unfinished, asks once
    // whether to quit; a desktop session that ends does not ask. True when the program quits now.
    bool requestQuit();
    bool quitNeedsQuestion() const;
    // The question while it shows, or null.
    QMessageBox *quitQuestion() const { return m_quitQuestion.data(); }
    // Closes the window in front (Ctrl+W, the menu's Close Window); the last one asks as quitting does.
    void closeActiveWindow();
    // The About box: version, build, and the libraries used with their licences.
    void showAbout();
    QDialog *aboutBox() const { return m_aboutBox.data(); }
    // The desktop session is ending (log-out): quitting asks nothing from now on.
    void sessionEnding();
    // The program is told to end (SIGTERM: a log-out, a shutdown): quits as Quit does, asking nothing (a
    // question showing goes); unfinished transfers go on at the next start.
    void quitWithoutAsking();
    // Stops transfers, disconnects the device and stops the service; `done` runs once, when the stop has
    // answered or after at most 3 s (a disconnect that never answers is given 2 s): true when the service
    // stopped, false when it did not in that time (something of it still runs, a transfer that its disk
    // holds, and so do its ports).
    void applicationWillTerminate(std::function<void(bool stopped)> done);
    void checkForUpdate();
    void dismissUpdateWindow();
    void modifyDownloadPathButtonAction();
    void uploadApplicationLogButtonAction();

    QVLoginWindowController *loginWindow() const { return m_loginWindow.get(); }
    QVDeviceChoiceWindowController *deviceChoiceWindow() const { return m_deviceChoiceWindow.get(); }
    QVMainWindowController *mainWindow() const { return m_mainWindow.get(); }
    QVUpdaterWindowController *updaterWindowController() const { return m_updaterWindowController.get(); }
    QVSetWindowController *setWindowController() const { return m_setWindowController.get(); }
    bool mainWindowIsInFullScreen() const { return m_mainWindowIsInFullScreen; }
    bool mainWindowNeedClose() const { return m_mainWindowNeedClose; }
    QVLogUploader *logUploader() { return &m_logUploader; }
    // The window the shell shows now (for boxes without a view), or null.
    QWidget *currentShellWindow() const;

    static constexpr int64_t kQuitBoundMs = 3000;
    static constexpr int64_t kDisconnectBoundMs = 2000;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void closeMainWindowFullScreenAware();
    void closeMainWindow();
    void closeLoginWindow();
    void closeDeviceChoiceWindow();
    static void showWindow(QWidget *w);
    void startDisconnectDevice();
    void logoutDeviceSuccess();

    AppDelegateServices m_services;
    uint64_t m_showWindowType = 0;
    appkit::WindowPtr<QVLoginWindowController> m_loginWindow;
    appkit::WindowPtr<QVDeviceChoiceWindowController> m_deviceChoiceWindow;
    appkit::WindowPtr<QVMainWindowController> m_mainWindow;
    appkit::HeldWindow<QVUpdaterWindowController> m_updaterWindowController;
    appkit::HeldWindow<QVSetWindowController> m_setWindowController;
    bool m_mainWindowIsInFullScreen = false;
    bool m_mainWindowNeedClose = false;
    QVLogUploader m_logUploader;  // keeps each upload's archive path to itself

    bool m_startAsked = false;
    bool m_startAnswered = false;
    int64_t m_startCode = 0;  // the last start's answer
    void serviceStartAnswered(int64_t code);
    bool m_reopenHeld = false;
    bool m_sessionEnding = false;
    bool m_quitConfirmed = false;
    QPointer<QMessageBox> m_quitQuestion;
    QPointer<QDialog> m_aboutBox;
    void quitNow();
    int unfinishedTransfers() const;

    // The quit in progress.
    std::function<void(bool)> m_quitDone;
    bool m_stopRequested = false;
    plat::TimerHandle m_disconnectBound;
    plat::TimerHandle m_quitBound;
};

// Installed on the application by the program: Ctrl+Q quits and Ctrl+W closes the window in front, in every
// window (where no control takes the key first), and the last window's close button asks as quitting does.
class AppWindowKeys final : public QObject {
  public:
    explicit AppWindowKeys(AppDelegate *delegate, QObject *parent = nullptr);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    QPointer<AppDelegate> m_delegate;
};
