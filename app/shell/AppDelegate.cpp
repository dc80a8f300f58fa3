/*
 * Runs the program from start to quit: it starts the service, switches between the login, device
 * choice and main windows, and asks before a quit that would cut off transfers. Outside work is
 * done by the functions in m_services, and their answers come back through callbacks that check a
 * QPointer to the delegate. setShowWindowType() makes the shell windows, and the stored type tells
 * currentShellWindow() which one dialogs belong over. applicationWillTerminate() ends transfers,
 * then the device connection, then the service, with time bounds so that a missing answer cannot
 * hold up the quit.
 */
#include "shell/AppDelegate.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>
#include <exception>
#include <utility>

#include "appkit/PlainWidgets.h"
#include "appkit/WindowPlacement.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/NetworkMonitor.h"
#include "shell/CrashLog.h"
#include "shell/LinkedLibraries.h"
#include "shell/QVApplicationMenu.h"
#include "shell/TesseraVersion.h"
#include "tools/QVPrivateTools.h"

namespace {
// Set by the constructor and not owned; the destructor clears it if it still points to that
// delegate.
AppDelegate *g_shared = nullptr;

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

// The version and build lines of the About window.
QString aboutText() {
    // The label shows this as rich text, so the filled texts are escaped; a "<" in a translation
    // or build id would otherwise be read as markup.
    return QStringLiteral("<p><b>Tessera</b></p><p>%1<br>%2</p><p>%3</p>")
        .arg(text("QV_About_Version").arg(QLatin1String(tessera::kVersion)).toHtmlEscaped(),
             text("QV_About_Build").arg(tessera::buildId()).toHtmlEscaped(),
             text("QV_About_Libraries").toHtmlEscaped());
}

// The windows that keep the program running: a visible top-level window that is not a tool, a pop-up or a
// dialog of another window.
bool keepsTheProgramRunning(const QWidget *w) {
    if (w == nullptr || !w->isWindow() || !w->isVisible()) return false;
    const Qt::WindowType type = w->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Tool || type == Qt::SplashScreen)
        return false;
    // A window with a parent belongs to another window and does not count. showAbout()'s dialog,
    // for example, does not keep the program running when it has a window to sit over.
    return w->parentWidget() == nullptr;
}

}  // namespace

AppWindowKeys::AppWindowKeys(AppDelegate *delegate, QObject *parent)
    : QObject(parent), m_delegate(delegate) {}

// Sees events before the watched widget does. Returning true ends their handling here, so a
// shortcut does not also reach the focused widget, and a refused close does not reach the window's
// own close handler.
bool AppWindowKeys::eventFilter(QObject *watched, QEvent *event) {
    if (!m_delegate || !watched->isWidgetType()) return false;
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The keypad flag is masked out and the rest must be exactly Ctrl, so Ctrl+Shift+Q is left
        // to the widgets.
        const bool ctrl = (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
        if (ctrl && key->key() == Qt::Key_Q) {
            m_delegate->requestQuit();
            return true;
        }
        if (ctrl && key->key() == Qt::Key_W) {
            m_delegate->closeActiveWindow();
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::Close) {
        auto *w = static_cast<QWidget *>(watched);
        // A window that is already hidden, or a close that was already refused, needs no decision
        // here.
        if (!keepsTheProgramRunning(w) || !event->isAccepted()) return false;
        // The last such window closing quits the program: with transfers unfinished that is asked first.
        for (QWidget *other : QApplication::topLevelWidgets())
            if (other != w && keepsTheProgramRunning(other)) return false;
        if (!m_delegate->quitNeedsQuestion()) return false;
        // An ignored close event leaves the window open while the question shows. requestQuit()
        // then asks instead of quitting, because quitNeedsQuestion() has just returned true.
        event->ignore();
        m_delegate->requestQuit();
        return true;
    }
    return false;
}

AppDelegate::AppDelegate(AppDelegateServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {
    g_shared = this;
    // The login window asks here whether the connection service runs, and starts it again.
    QPointer<AppDelegate> self(this);
    QVLoginViewController::setServiceStart({
        .code = [self] { return self && self->m_startAnswered ? self->m_startCode : 0; },
        .start =
            [self](std::function<void(int64_t)> done) {
                // Without a start function the caller still gets an answer, -1, and does not wait
                // for one.
                if (!self || !self->m_services.startService) return done(-1);
                self->m_services.startService([self, done](int64_t code) {
                    if (self) self->serviceStartAnswered(code);
                    // `done` is called even when the delegate is gone, since the one who asked may
                    // still be waiting.
                    done(code);
                });
            },
    });
}

// Shared by the first start and the login window's retries. Code 0 means the service runs; the
// code is kept for the login window to read.
void AppDelegate::serviceStartAnswered(int64_t code) {
    m_startCode = code;
    if (m_services.setIsStartSDKService) m_services.setIsStartSDKService(code == 0);
}

AppDelegate::~AppDelegate() {
    QVLoginViewController::setServiceStart({});
    if (g_shared == this) g_shared = nullptr;
    // The members are destroyed after this body, so the main window's last events must no longer
    // come to eventFilter().
    if (m_mainWindow) m_mainWindow->removeEventFilter(this);
}

AppDelegate *AppDelegate::shared() {
    return g_shared;
}

void AppDelegate::applicationDidFinishLaunching() {
    // 1. The SDK service; its answer comes later, on the main thread.
    QPointer<AppDelegate> self(this);
    if (m_services.startService) {
        // Set before the call, so a reopen that comes before the answer is held by
        // applicationShouldHandleReopen().
        m_startAsked = true;
        m_services.startService([self](int64_t code) {
            if (!self) return;
            // The answer is stored before the login window is made, so that window finds the real
            // start code when it asks.
            self->m_startAnswered = true;
            self->serviceStartAnswered(code);
            QVF_LOG_INFO(QStringLiteral("start service: %1").arg(code));
            // Started or not, the login window opens (it answers a reopen that came meanwhile): without
            // the service it says why and offers to try again. No window at all would leave a desktop
            // without a dock nothing to bring back.
            self->m_reopenHeld = false;
            self->setShowWindowType(QVShowWindowTypeLogin);
        });
    }
    // 2. Crash logging.
    initCrashHandler();
    // 3. The file list's sort order never survives a restart.
    {
        auto standard = plat::Defaults::standard();
        standard->remove(QStringLiteral("QVSequenceTypeKey"));
        standard->sync();
    }
    // 4.
    m_mainWindowIsInFullScreen = false;
    m_mainWindowNeedClose = false;
    // 5. Reachability, from the system's own view (no pings).
    plat::NetworkMonitor::shared().startNotifier();
}

void AppDelegate::initCrashHandler() {
    if (m_services.initCrashHandler)
        m_services.initCrashHandler();
    else
        CrashLog::install(CrashLog::defaultPath());
}

// Centres the window on the free area of its screen at every call, so showing it again moves it
// back to the middle. A 900 x 600 frame on a free area of 1920 x 1040 at (0, 0) goes to (510,
// 220). A null window is accepted, because the storyboard may not have given one.
void AppDelegate::showWindow(QWidget *w) {
    if (w == nullptr) return;
    if (QScreen *s = w->screen() != nullptr ? w->screen() : QGuiApplication::primaryScreen()) {
        const QRect avail = s->availableGeometry();
        QRect g = w->frameGeometry();
        g.moveCenter(avail.center());
        // move() places the frame, not the content, which is why the frame's geometry is used
        // above.
        w->move(g.topLeft());
    }
    w->show();
    w->raise();
    w->activateWindow();
}

void AppDelegate::closeLoginWindow() {
    if (!m_loginWindow) return;
    m_loginWindow->hide();
    m_loginWindow.reset();
}

void AppDelegate::closeDeviceChoiceWindow() {
    if (!m_deviceChoiceWindow) return;
    m_deviceChoiceWindow->hide();
    m_deviceChoiceWindow.reset();
}

// The filter goes first, so state changes caused by hiding do not reach eventFilter(). The window
// is destroyed, and the next switch to the main type builds a new one.
void AppDelegate::closeMainWindow() {
    if (!m_mainWindow) return;
    m_mainWindow->removeEventFilter(this);
    m_mainWindow->hide();
    m_mainWindow.reset();
    m_mainWindowIsInFullScreen = false;
}

// Leaving full screen takes time, so the close is split: showNormal() leads to a state change,
// eventFilter() reports the exit on a later turn of the loop, and windowDidExitFullScreen() finds
// m_mainWindowNeedClose set and closes.
void AppDelegate::closeMainWindowFullScreenAware() {
    if (!m_mainWindow) return;
    if (m_mainWindowIsInFullScreen) {
        // Closed once it has left full screen (windowDidExitFullScreen).
        m_mainWindowNeedClose = true;
        m_mainWindow->showNormal();
    } else {
        closeMainWindow();
    }
}

void AppDelegate::setShowWindowType(uint64_t type) {
    // Stored before any window is made, so currentShellWindow() and a later reopen follow the new
    // type. An unknown type is stored too and changes no window.
    m_showWindowType = type;
    switch (type) {
        case QVShowWindowTypeMain: {
            if (!m_mainWindow) {
                m_mainWindow.reset(appkit::Storyboard::instantiateAs<QVMainWindowController>(
                    QStringLiteral("Main"), QStringLiteral("QVMainWindowController")));
                if (m_mainWindow) {
                    m_mainWindow->installEventFilter(this);
                    // This gives the size; the position is replaced when showWindow() centres the
                    // window.
                    m_mainWindow->setGeometry(0, 0, 900, 600);
                    installApplicationMenu(m_mainWindow.get(), this);
                    // Called once for a newly built window, before it is shown, and not when an
                    // existing one is brought forward.
                    if (m_services.windowCreated) m_services.windowCreated(m_mainWindow.get(), type);
                }
            }
            // The new window is shown before the old ones close, so the screen is not left without
            // a window during the switch. The device choice does the same.
            showWindow(m_mainWindow.get());
            closeLoginWindow();
            closeDeviceChoiceWindow();
            if (m_mainWindow) m_mainWindow->activateWindow();  // as for the device choice
            break;
        }
        case QVShowWindowTypeDeviceChoice: {
            if (!m_deviceChoiceWindow) {
                m_deviceChoiceWindow.reset(appkit::Storyboard::instantiateAs<QVDeviceChoiceWindowController>(
                    QStringLiteral("DeviceChoice"), QStringLiteral("QVDeviceChoiceWindowController")));
                if (m_deviceChoiceWindow && m_services.windowCreated)
                    m_services.windowCreated(m_deviceChoiceWindow.get(), type);
            }
            showWindow(m_deviceChoiceWindow.get());
            closeLoginWindow();
            closeMainWindowFullScreenAware();
            // The window it replaced had the keyboard: taken again once that one is gone, so that the
            // application's keys (Ctrl+Q, Ctrl+W) reach this one and not the desktop.
            if (m_deviceChoiceWindow) m_deviceChoiceWindow->activateWindow();
            break;
        }
        case QVShowWindowTypeLogin: {
            // Here the other windows are closed first. A main window in full screen stays a little
            // longer, until it has left that state.
            closeDeviceChoiceWindow();
            closeMainWindowFullScreenAware();
            if (!m_loginWindow) {
                m_loginWindow.reset(appkit::Storyboard::instantiateAs<QVLoginWindowController>(
                    QStringLiteral("Login"), QStringLiteral("QVLoginWindowController")));
                if (m_loginWindow && m_services.windowCreated)
                    m_services.windowCreated(m_loginWindow.get(), type);
            }
            showWindow(m_loginWindow.get());
            break;
        }
        default:
            break;  // only stored
    }
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event) {
    if (m_mainWindow && watched == m_mainWindow.get() && event->type() == QEvent::WindowStateChange) {
        // Old and new state are compared because the event also comes for minimising and
        // maximising, which must not count as entering or leaving full screen.
        const bool full = m_mainWindow->isFullScreen();
        const bool was =
            (static_cast<QWindowStateChangeEvent *>(event)->oldState() & Qt::WindowFullScreen) != 0;
        if (full && !was) windowDidEnterFullScreen(m_mainWindow.get());
        if (!full && was) {
            // Closing here would destroy the window inside its own event: the next turn of the loop.
            QPointer<QWidget> w(m_mainWindow.get());
            plat::Scheduler::current()
                .after(0, this,
                       [this, w] {
                           // The window may have been closed before this turn of the loop; the
                           // QPointer is null then.
                           if (w) windowDidExitFullScreen(w);
                       })
                .detach();
        }
    }
    return false;
}

void AppDelegate::windowDidEnterFullScreen(QWidget *window) {
    if (!m_mainWindow || window != m_mainWindow.get()) return;
    m_mainWindowIsInFullScreen = true;
}

void AppDelegate::windowDidExitFullScreen(QWidget *window) {
    if (!m_mainWindow || window != m_mainWindow.get()) return;
    m_mainWindowIsInFullScreen = false;
    if (m_mainWindowNeedClose) {
        // Cleared before closing, so that the next main window does not inherit the request.
        m_mainWindowNeedClose = false;
        closeMainWindow();
    }
}

// While the service start is unanswered, the reopen is only noted: the login window opened by that
// answer serves it. Otherwise the window of the stored type is shown again, or rebuilt if it was
// destroyed.
bool AppDelegate::applicationShouldHandleReopen() {
    if (m_startAsked && !m_startAnswered) {
        QVF_LOG_INFO(QStringLiteral("reopen: held until the service has started"));
        m_reopenHeld = true;
        return true;
    }
    // A standard exception from building a window is logged here, so that it does not escape into
    // the code that reported the reopen.
    try {
        setShowWindowType(m_showWindowType);
    } catch (const std::exception &e) {
        QVF_LOG_ERROR(QStringLiteral("reopen: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    return true;
}

int AppDelegate::unfinishedTransfers() const {
    return m_services.unfinishedTransfers ? m_services.unfinishedTransfers() : 0;
}

void AppDelegate::sessionEnding() {
    m_sessionEnding = true;
    // An open question is refused, as the session's end has overtaken it.
    if (m_quitQuestion) m_quitQuestion->reject();
}

void AppDelegate::quitWithoutAsking() {
    // The flag must be set before requestQuit(), which would otherwise ask about unfinished
    // transfers.
    sessionEnding();
    requestQuit();
}

void AppDelegate::quitNow() {
    // Set first: windows that are closed during the quit pass through AppWindowKeys, which would
    // otherwise raise the question again.
    m_quitConfirmed = true;
    if (m_services.quit)
        m_services.quit();
    else
        QCoreApplication::quit();
}

bool AppDelegate::quitNeedsQuestion() const {
    return !m_sessionEnding && !m_quitConfirmed && unfinishedTransfers() > 0;
}

// Returns true when the quit has begun and false while the user still has to answer. In the second
// case quitNow() follows from the sheet's callback, if the answer is yes.
bool AppDelegate::requestQuit() {
    const int unfinished = unfinishedTransfers();
    if (!quitNeedsQuestion()) {
        quitNow();
        return true;
    }
    // Asked once: a second Ctrl+Q while the question shows brings it forward.
    if (m_quitQuestion) {
        m_quitQuestion->raise();
        m_quitQuestion->activateWindow();
        return false;
    }
    QWidget *over =
        QApplication::activeWindow() != nullptr ? QApplication::activeWindow() : currentShellWindow();
    appkit::ConfirmSheet sheet;
    sheet.name = QStringLiteral("quit.question");
    sheet.title = QStringLiteral("Tessera");
    // One transfer has its own sentence without a number; for 3 transfers, "3" is filled into the
    // plural one.
    sheet.text = unfinished == 1 ? text("QV_Quit_Transfer_Unfinished")
                                 : text("QV_Quit_Transfers_Unfinished").arg(unfinished);
    sheet.okTitle = text("QV_Quit_Button_Quit");
    sheet.cancelTitle = text("QV_Control_Cancel");
    sheet.okName = QStringLiteral("quit.quit");
    sheet.cancelName = QStringLiteral("quit.cancel");
    sheet.modality = Qt::ApplicationModal;
    QPointer<AppDelegate> self(this);
    m_quitQuestion = appkit::openConfirmSheet(over, sheet, [self](bool quit) {
        if (self && quit) self->quitNow();
    });
    return false;
}

void AppDelegate::closeActiveWindow() {
    QWidget *w = QApplication::activeWindow();
    if (w == nullptr) return;
    // The active window may be any widget's window, so its top level is taken. close() sends a
    // close event, which lets AppWindowKeys ask first when this is the last window.
    w = w->window();
    // A dialog's close is its Cancel; any other window closes as its close button does.
    w->close();
}

void AppDelegate::showAbout() {
    if (m_aboutBox) {
        m_aboutBox->raise();
        m_aboutBox->activateWindow();
        return;
    }
    // Over the active window, else the window on screen: a dialog without one is tied to nothing.
    auto *box = new QDialog(QApplication::activeWindow() != nullptr ? QApplication::activeWindow()
                                                                    : currentShellWindow());
    box->setObjectName(QStringLiteral("about.box"));
    // The dialog deletes itself when closed and nothing here resets m_aboutBox, so that member
    // must be a pointer that turns null by itself.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(text("QV_Menu_About"));
    auto *layout = new QVBoxLayout(box);
    auto *top = new QHBoxLayout;
    auto *icon = new QLabel(box);
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    icon->setAlignment(Qt::AlignTop);
    top->addWidget(icon);
    auto *heading = new QLabel(aboutText(), box);
    heading->setObjectName(QStringLiteral("about.text"));
    heading->setTextFormat(Qt::RichText);
    heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(heading, 1);
    layout->addLayout(top);
    // Every library the program is linked with, by package, as the build read them off its link.
    auto *list = new QTreeWidget(box);
    list->setObjectName(QStringLiteral("about.libraries"));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);  // Return and Escape reach the Close button
    list->setHeaderLabels(
        {text("QV_About_Column_Package"), text("QV_About_Column_Version"), text("QV_About_Column_Licence")});
    for (const tessera::LinkedLibrary &l : tessera::linkedLibraries()) {
        auto *row = new QTreeWidgetItem(
            list, {QString::fromUtf8(l.package), QString::fromUtf8(l.version), QString::fromUtf8(l.licence)});
        // The package's library files; the licence in full, for those wider than their column.
        row->setToolTip(0, QString::fromUtf8(l.libraries));
        row->setToolTip(1, QString::fromUtf8(l.libraries));
        row->setToolTip(2, QString::fromUtf8(l.licence));
    }
    list->header()->setStretchLastSection(true);
    // Measured after the rows are added, since the width comes from their contents.
    list->resizeColumnToContents(0);
    list->resizeColumnToContents(1);
    layout->addWidget(list, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, box);
    buttons->button(QDialogButtonBox::Close)
        ->setText(text("QV_Control_Close"));  // Qt's own word is English only
    // Close has the reject role in a button box, so its click arrives as rejected() and not
    // accepted().
    connect(buttons, &QDialogButtonBox::rejected, box, &QDialog::reject);
    layout->addWidget(buttons);
    box->resize(640, 560);
    m_aboutBox = box;
    // open() returns at once; the dialog lives on and is found through m_aboutBox at the next
    // call.
    box->open();
}

// Goes by the stored type, not by what is visible. It gives null when that window has not been
// built or the type has none.
QWidget *AppDelegate::currentShellWindow() const {
    switch (m_showWindowType) {
        case QVShowWindowTypeMain:
            return m_mainWindow.get();
        case QVShowWindowTypeDeviceChoice:
            return m_deviceChoiceWindow.get();
        case QVShowWindowTypeLogin:
            return m_loginWindow.get();
        default:
            return nullptr;
    }
}

// Calls `done` with true if the service stopped with code 0, and with false if it gave another
// code or the overall bound ran out.
void AppDelegate::applicationWillTerminate(std::function<void(bool stopped)> done) {
    m_quitDone = std::move(done);
    m_stopRequested = false;
    // Armed before the first step, so it covers the device and the service together.
    m_quitBound = plat::Scheduler::current().after(kQuitBoundMs, this, [this] {
        QVF_LOG_ERROR(QStringLiteral("quit: the device or the service did not answer in time"));
        // The callback is moved out before the call, so an answer that comes after the bound finds
        // nothing left to call.
        if (auto d = std::move(m_quitDone)) d(false);
    });
    // 1. Transfers.
    if (m_services.quitTransportLifeCycle) m_services.quitTransportLifeCycle();
    // 2. Device, then 3. service.
    startDisconnectDevice();
}

void AppDelegate::startDisconnectDevice() {
    QPointer<AppDelegate> self(this);
    // A bound of its own for the device: when it runs out, the quit goes on to the service instead
    // of using up the whole time here.
    m_disconnectBound = plat::Scheduler::current().after(kDisconnectBoundMs, this, [this] {
        QVF_LOG_ERROR(QStringLiteral("quit: the device did not answer the disconnect"));
        logoutDeviceSuccess();
    });
    if (!m_services.disconnectDevice) {
        logoutDeviceSuccess();
        return;
    }
    m_services.disconnectDevice([self](int64_t code) {
        if (!self) return;
        QVF_LOG_INFO(QStringLiteral("QV_LogoutDevice %1").arg(code));
        self->logoutDeviceSuccess();
    });
}

// Reached by the device's answer, by the bound running out, or directly when there is nothing to
// disconnect. The code of the answer is only logged, so a failed disconnect also leads on to
// stopping the service.
void AppDelegate::logoutDeviceSuccess() {
    m_disconnectBound.cancel();
    // A late answer after the bound ends here, so the service is asked to stop once.
    if (m_stopRequested) return;
    m_stopRequested = true;
    QPointer<AppDelegate> self(this);
    auto finish = [self](int64_t code) {
        if (!self) return;
        QVF_LOG_INFO(QStringLiteral("StopService : %1").arg(code));
        self->m_quitBound.cancel();
        if (auto d = std::move(self->m_quitDone)) d(code == 0);
    };
    if (m_services.stopService)
        m_services.stopService(finish);
    else
        finish(0);
}

// An update window left from an earlier call is destroyed and built again, so it starts from its
// first state.
void AppDelegate::checkForUpdate() {
    if (m_updaterWindowController) {
        m_updaterWindowController->hide();
        m_updaterWindowController.reset();
    }
    m_updaterWindowController.reset(appkit::Storyboard::instantiateAs<QVUpdaterWindowController>(
        QStringLiteral("QVUpdaterWindow"), QStringLiteral("QVUpdaterWindowController")));
    if (!m_updaterWindowController) return;
    // Over the window on screen, which stays usable: a click on that window does not bury it.
    appkit::tieToWindow(m_updaterWindowController.get(), currentShellWindow(), Qt::NonModal);
    appkit::WindowPlacement::place(m_updaterWindowController.get(), QStringLiteral("updaterWindow"),
                                   currentShellWindow());
    m_updaterWindowController->show();
    m_updaterWindowController->raise();
    m_updaterWindowController->activateWindow();
}

void AppDelegate::dismissUpdateWindow() {
    if (!m_updaterWindowController) return;
    m_updaterWindowController->hide();
    m_updaterWindowController.reset();
}

// Like the update window, the settings window is rebuilt on every call, and nothing is shown if
// the storyboard gives none.
void AppDelegate::modifyDownloadPathButtonAction() {
    if (m_setWindowController) {
        m_setWindowController->hide();
        m_setWindowController.reset();
    }
    m_setWindowController.reset(appkit::Storyboard::instantiateAs<QVSetWindowController>(
        QStringLiteral("QVSetWindow"), QStringLiteral("QVSetWindowController")));
    if (!m_setWindowController) return;
    // Over the window on screen, which stays usable.
    appkit::tieToWindow(m_setWindowController.get(), currentShellWindow(), Qt::NonModal);
    appkit::WindowPlacement::show(m_setWindowController.get(), QStringLiteral("settingsWindow"),
                                  currentShellWindow());
}

void AppDelegate::uploadApplicationLogButtonAction() {
    m_logUploader.uploadApplicationLogButtonAction(currentShellWindow());
}
