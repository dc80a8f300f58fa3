#include "shell/AppDelegate.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLocalSocket>
#include <QMessageBox>
#include <QStringList>
#include <QThread>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "platform/Defaults.h"
#include "platform/Locale.h"
#include "platform/NetworkMonitor.h"
#include "platform/Scheduler.h"
#include "shell/SingleInstanceGuard.h"
#include "testing/WindowManagerProbe.h"
#include "tools/QVPrivateTools.h"

namespace {

void drainDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

struct Recorder {
    // The login window asks for no QR code here: these tests run without the SDK service.
    struct NoNetwork {
        NoNetwork() {
            QVLoginViewController::setNetworkCheck([] { return false; });
        }
        ~NoNetwork() { QVLoginViewController::setNetworkCheck(nullptr); }
    } noNetwork;
    QStringList calls;
    QVCodeBlock pendingStart, pendingStop, pendingDisconnect;
    std::optional<bool> started;
    AppDelegateServices services() {
        AppDelegateServices s;
        s.startService = [this](QVCodeBlock b) {
            calls << "start";
            pendingStart = std::move(b);
        };
        s.stopService = [this](QVCodeBlock b) {
            calls << "stop";
            pendingStop = std::move(b);
        };
        s.disconnectDevice = [this](QVCodeBlock b) {
            calls << "disconnect";
            pendingDisconnect = std::move(b);
        };
        s.quitTransportLifeCycle = [this] { calls << "transfers"; };
        s.initCrashHandler = [this] {
            calls << "crash";
            calls << (plat::Defaults::standard()->contains("QVSequenceTypeKey") ? "sort-key-kept"
                                                                                : "sort-key-gone");
        };
        s.setIsStartSDKService = [this](bool on) { started = on; };
        return s;
    }
};

// Whatever the start answers, the login window opens: without the service it says why, and its Try again
// starts the service again; once that answers 0 the sign-in panels follow.
TEST(AppDelegate, LaunchOrderAndTheLoginWindowOpensWhateverTheStartAnswers) {
    struct Case {
        int64_t code;
        const char *reason;  // null: the service runs, the QR panel shows
    } const cases[] = {
        {0, nullptr},
        {110001,
         "No network was found, so Tessera cannot sign in. Connect this computer to a network, then "
         "try again."},
        {-1, "The connection service could not start (-1). Try again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        plat::FakeScheduler clock;
        {
            auto standard = plat::Defaults::standard();
            standard->setValue("QVSequenceTypeKey", 1);
            standard->sync();
        }
        Recorder r;
        AppDelegate d(r.services());
        d.applicationDidFinishLaunching();
        // The start is asked first and answers later; the crash handler comes before the sort key goes.
        EXPECT_EQ(r.calls, (QStringList{"start", "crash", "sort-key-kept"}));
        EXPECT_FALSE(plat::Defaults::standard()->contains("QVSequenceTypeKey"));
        EXPECT_TRUE(plat::NetworkMonitor::shared().isStarted());
        EXPECT_EQ(d.loginWindow(), nullptr);
        r.pendingStart(c.code);
        EXPECT_EQ(r.started, c.code == 0);
        ASSERT_NE(d.loginWindow(), nullptr);
        EXPECT_TRUE(d.loginWindow()->isVisible());
        EXPECT_EQ(d.showWindowType(), 0u);
        QVLoginViewController *login = d.loginWindow()->contentViewController();
        if (c.reason == nullptr) {
            EXPECT_EQ(login->currentShowStatus(), QVLoginViewController::ShowQRCode);
            continue;
        }
        EXPECT_EQ(login->currentShowStatus(), QVLoginViewController::ShowUnavailable);
        EXPECT_EQ(login->unavailableReasonLabel->text(), QString::fromUtf8(c.reason));
        EXPECT_TRUE(login->unavailableRetryButton->isVisible());
        // Try again while the network is still missing: the same words, the button back.
        login->unavailableRetryButton->click();
        EXPECT_EQ(r.calls.count("start"), 2);
        EXPECT_FALSE(login->unavailableRetryButton->isEnabled());
        r.pendingStart(c.code);
        EXPECT_EQ(login->currentShowStatus(), QVLoginViewController::ShowUnavailable);
        EXPECT_TRUE(login->unavailableRetryButton->isEnabled());
        // And once it starts, the sign-in.
        login->unavailableRetryButton->click();
        r.pendingStart(0);
        EXPECT_EQ(r.started, true);
        EXPECT_EQ(login->currentShowStatus(), QVLoginViewController::ShowQRCode);
        // Reopen (a second launch) shows the same login window.
        EXPECT_TRUE(d.applicationShouldHandleReopen());
        EXPECT_EQ(d.loginWindow()->contentViewController(), login);
    }
    drainDeletes();
}

struct WindowsRow {
    QList<uint64_t> steps;
    bool login, choice, main;
};

class ShowWindowType : public ::testing::TestWithParam<WindowsRow> {};

TEST_P(ShowWindowType, HoldsExactlyTheWindowsOfTheLastStep) {
    Recorder r;
    AppDelegate d(r.services());
    for (uint64_t t : GetParam().steps) d.setShowWindowType(t);
    EXPECT_EQ(d.showWindowType(), GetParam().steps.last());
    EXPECT_EQ(d.loginWindow() != nullptr, GetParam().login);
    EXPECT_EQ(d.deviceChoiceWindow() != nullptr, GetParam().choice);
    EXPECT_EQ(d.mainWindow() != nullptr, GetParam().main);
    drainDeletes();
}

INSTANTIATE_TEST_SUITE_P(Table, ShowWindowType,
                         ::testing::Values(WindowsRow{{0}, true, false, false},
                                           WindowsRow{{0, 1}, false, true, false},
                                           WindowsRow{{0, 1, 2}, false, false, true},
                                           WindowsRow{{0, 1, 2, 0}, true, false, false},
                                           WindowsRow{{2, 1}, false, true, false},
                                           WindowsRow{{3}, false, false, false},  // only stored
                                           WindowsRow{{0, 3}, true, false, false}));

TEST(AppDelegate, SameValueKeepsTheControllerAndMainGetsItsFrameOnce) {
    Recorder r;
    AppDelegate d(r.services());
    d.setShowWindowType(2);
    QVMainWindowController *main = d.mainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->size(), QSize(900, 600));
    main->resize(700, 500);
    d.setShowWindowType(2);
    EXPECT_EQ(d.mainWindow(), main);
    EXPECT_EQ(main->size(), QSize(700, 500));
    d.setShowWindowType(0);
    QVLoginWindowController *login = d.loginWindow();
    d.setShowWindowType(0);
    EXPECT_EQ(d.loginWindow(), login);
    d.setShowWindowType(3);
    EXPECT_TRUE(d.applicationShouldHandleReopen());  // 3: shows nothing new
    EXPECT_EQ(d.loginWindow(), login);
    drainDeletes();
}

TEST(AppDelegate, MainWindowInFullScreenClosesOnlyOnceItHasLeftIt) {
    for (uint64_t next : {uint64_t{0}, uint64_t{1}}) {
        Recorder r;
        AppDelegate d(r.services());
        d.setShowWindowType(2);
        QVMainWindowController *main = d.mainWindow();
        d.windowDidEnterFullScreen(main);
        d.windowDidEnterFullScreen(nullptr);  // other windows are ignored
        EXPECT_TRUE(d.mainWindowIsInFullScreen());
        d.setShowWindowType(next);
        EXPECT_EQ(next == 0 ? static_cast<QWidget *>(d.loginWindow()) : d.deviceChoiceWindow(),
                  d.currentShellWindow());
        EXPECT_TRUE(d.currentShellWindow()->isVisible());  // the new window at once
        EXPECT_EQ(d.mainWindow(), main);                   // the main one still held
        EXPECT_TRUE(d.mainWindowNeedClose());
        d.windowDidExitFullScreen(main);
        EXPECT_EQ(d.mainWindow(), nullptr);
        EXPECT_FALSE(d.mainWindowNeedClose());
        drainDeletes();
    }
}

TEST(AppDelegate, QuitStopsTransfersDeviceAndServiceInOrder) {
    plat::FakeScheduler clock;
    Recorder r;
    AppDelegate d(r.services());
    std::optional<bool> done;
    d.applicationWillTerminate([&](bool stopped) { done = stopped; });
    EXPECT_EQ(r.calls, (QStringList{"transfers", "disconnect"}));
    r.pendingDisconnect(0);
    EXPECT_EQ(r.calls.last(), "stop");
    EXPECT_FALSE(done.has_value());
    r.pendingStop(0);
    EXPECT_EQ(done, std::optional<bool>(true));
    clock.advance(10000);  // the bounds were cancelled: nothing runs twice
    EXPECT_EQ(r.calls.count("stop"), 1);
}

TEST(AppDelegate, QuitEndsWithinThreeSecondsWhenNothingAnswers) {
    plat::FakeScheduler clock;
    Recorder r;
    AppDelegate d(r.services());
    int done = 0;
    bool stopped = true;
    d.applicationWillTerminate([&](bool s) {
        ++done;
        stopped = s;
    });
    clock.advance(AppDelegate::kDisconnectBoundMs);
    EXPECT_EQ(r.calls.last(), "stop");  // the service is stopped even though the device never answered
    EXPECT_EQ(done, 0);
    clock.advance(AppDelegate::kQuitBoundMs - AppDelegate::kDisconnectBoundMs);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(stopped) << "the bound passed: the service was not stopped";
    r.pendingDisconnect(0);  // late answers change nothing
    r.pendingStop(0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(r.calls.count("stop"), 1);
}

TEST(AppDelegate, AStopThatFailsIsToldAsNotStopped) {
    plat::FakeScheduler clock;
    Recorder r;
    AppDelegate d(r.services());
    std::optional<bool> done;
    d.applicationWillTerminate([&](bool stopped) { done = stopped; });
    r.pendingDisconnect(0);
    r.pendingStop(-1);  // calls of the service still run: it stays up
    EXPECT_EQ(done, std::optional<bool>(false));
}

TEST(AppDelegate, MenuWindowsAreReplacedOnEachAction) {
    Recorder r;
    AppDelegate d(r.services());
    d.checkForUpdate();
    QPointer<QWidget> first = d.updaterWindowController();
    d.checkForUpdate();
    EXPECT_NE(d.updaterWindowController(), first.data());
    d.dismissUpdateWindow();
    EXPECT_EQ(d.updaterWindowController(), nullptr);
    d.modifyDownloadPathButtonAction();
    EXPECT_NE(d.setWindowController(), nullptr);
    drainDeletes();
    EXPECT_TRUE(first.isNull());
}

TEST(SingleInstanceGuard, SecondLaunchAsksTheFirstToReopen) {
    SingleInstanceGuard first(QStringLiteral("tessera-test"));
    ASSERT_TRUE(first.claim());
    EXPECT_TRUE(first.isPrimary());
    EXPECT_TRUE(first.socketPath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    int reopened = 0;
    first.setReopenHandler([&] { ++reopened; });
    // A second launch is a client in another process; the local socket works the same within one.
    std::atomic<bool> secondPrimary{true};
    std::thread second([&] {
        SingleInstanceGuard g(QStringLiteral("tessera-test"));
        secondPrimary = g.claim();
    });
    for (int i = 0; i < 4000 && reopened == 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    second.join();
    EXPECT_FALSE(secondPrimary.load());
    EXPECT_EQ(reopened, 1);
}

TEST(SingleInstanceGuard, TheSocketTakesOnlyTheReopenMessage) {
    SingleInstanceGuard guard(QStringLiteral("tessera-test2"));
    ASSERT_TRUE(guard.claim());
    int reopened = 0;
    guard.setReopenHandler([&] { ++reopened; });
    for (const QByteArray &junk :
         {QByteArray("quit\n"), QByteArray("reopen\nreopen\n"), QByteArray(4096, 'x')}) {
        // The guard reads on this thread: events are processed until the client has sent its bytes and seen
        // the connection end (or given up waiting for that), so the junk has reached the guard.
        std::atomic<bool> finished{false};
        std::thread client([&] {
            QLocalSocket s;
            s.connectToServer(guard.socketPath());
            if (s.waitForConnected(3000)) {
                s.write(junk);
                s.waitForBytesWritten(3000);
                s.waitForDisconnected(3000);
            }
            finished = true;
        });
        for (int i = 0; i < 5000 && !finished; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        client.join();
    }
    EXPECT_EQ(reopened, 0);
}

TEST(SingleInstanceGuard, AStaleSocketFromACrashedRunIsTakenOver) {
    const QString path = SingleInstanceGuard(QStringLiteral("tessera-stale")).socketPath();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));  // a leftover file nobody listens on
    f.close();
    SingleInstanceGuard g(QStringLiteral("tessera-stale"));
    EXPECT_TRUE(g.claim());
    EXPECT_TRUE(g.isPrimary());
}

// The About window lists the libraries of the program's own link, by package with each package's licence:
// those the program calls (Qt, libphonenumber, minizip) and those they bring with them (protobuf, ICU).
TEST(AppDelegate, AboutListsEveryLinkedLibraryWithItsLicence) {
    Recorder r;
    AppDelegate d(r.services());
    d.showAbout();
    ASSERT_NE(d.aboutBox(), nullptr);
    auto *list = d.aboutBox()->findChild<QTreeWidget *>(QStringLiteral("about.libraries"));
    ASSERT_NE(list, nullptr);
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = list->topLevelItem(i);
        rows << row->text(0) + " | " + row->text(2) + " | " + row->toolTip(0);
        EXPECT_EQ(row->toolTip(2), row->text(2));
    }
    const QString all = rows.join('\n');
    for (const char *library : {"libQt6Core.so", "libphonenumber.so", "libminizip.so", "libprotobuf.so",
                                "libicuuc.so", "libvlc.so", "libc.so"}) {
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const QString &r) { return r.contains(QLatin1String(library)); });
        ASSERT_NE(row, rows.end()) << library << " is not listed:\n" << all.toStdString();
        const QString licence = row->section(QStringLiteral(" | "), 1, 1);
        EXPECT_FALSE(licence.isEmpty() || licence == QLatin1String("unknown")) << row->toStdString();
    }
    // The icons the program carries are listed with theirs.
    EXPECT_TRUE(all.contains(QLatin1String("breeze-icon-theme | LGPL-3+"))) << all.toStdString();
    d.aboutBox()->close();
    drainDeletes();
}

}  // namespace

// The About box's button is the program's own word in the session's language, not Qt's English one.
TEST(AppDelegate, TheAboutBoxClosesInTheSessionsLanguage) {
    struct Case {
        const char *preferred, *close;
    } cases[] = {{"en-US", "Close"}, {"ja-JP", "閉じる"}, {"zh-Hans-CN", "关闭"}, {"zh-Hant-TW", "關閉"}};
    for (const Case &c : cases) {
        plat::Locale::setPreferredLanguages({QString::fromLatin1(c.preferred)});
        QVPrivateTools::resetLanguageForTests();
        AppDelegateServices s;
        s.quit = [] {};
        AppDelegate d(s, nullptr);
        d.showAbout();
        QWidget *box = d.aboutBox();
        ASSERT_NE(box, nullptr);
        auto *buttons = box->findChild<QDialogButtonBox *>();
        ASSERT_NE(buttons, nullptr);
        ASSERT_EQ(buttons->buttons().size(), 1);
        EXPECT_EQ(buttons->buttons().first()->text(), QString::fromUtf8(c.close)) << c.preferred;
        box->close();
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// Under a window manager (openbox): the menu's Download folder window, the About box and the update window
// name the window on screen as theirs and stay over it after a click on it; the About box keeps the click
// while it shows, the other two let it through, and Escape closes each.
TEST(UnderWindowManager, TheMenusWindowsStayOverTheWindowOnScreen) {
    if (const QString why = apptest::noWindowManager(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    struct Case {
        const char *name;
        std::function<QWidget *(AppDelegate &)> open;
        bool blocks;
    };
    const Case cases[] = {
        {"menu-download-folder",
         [](AppDelegate &d) -> QWidget * {
             d.modifyDownloadPathButtonAction();
             return d.setWindowController();
         },
         false},
        {"about-box",
         [](AppDelegate &d) -> QWidget * {
             d.showAbout();
             return d.aboutBox();
         },
         true},
        {"update-window",
         [](AppDelegate &d) -> QWidget * {
             d.checkForUpdate();
             return d.updaterWindowController();
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drainDeletes();  // the windows of the case before
        Recorder r;
        AppDelegate d(r.services());
        d.setShowWindowType(2);
        QVMainWindowController *main = d.mainWindow();
        ASSERT_NE(main, nullptr);
        apptest::expectTiedToItsWindow(
            main->contentViewController()->leftViewController(), [&] { return c.open(d); }, c.blocks,
            QString::fromLatin1(c.name));
    }
    drainDeletes();
}
