// Quitting and reopening by the delegate: a reopen during the service's start is held until it answers, the
// question before quitting with unfinished transfers (Quit, Cancel, asked once, never at a session's end),
// and the application-wide keys: Ctrl+Q, Ctrl+W and the last window's close button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <stdexcept>

#include "shell/AppDelegate.h"
#include "shell/QVApplicationMenu.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

namespace {

using apptest::spinUntil;

QString tr(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

void drainDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The scheduler's side as the delegate sees it: how many transfers run or wait, and the quits asked for.
struct Program {
    struct NoNetwork {
        NoNetwork() {
            QVLoginViewController::setNetworkCheck([] { return false; });
        }
        ~NoNetwork() { QVLoginViewController::setNetworkCheck(nullptr); }
    } noNetwork;
    int unfinished = 0;
    int quits = 0;
    bool windowThrows = false;
    QVCodeBlock pendingStart;
    AppDelegateServices services() {
        AppDelegateServices s;
        s.startService = [this](QVCodeBlock b) { pendingStart = std::move(b); };
        s.initCrashHandler = [] {};
        s.unfinishedTransfers = [this] { return unfinished; };
        s.quit = [this] { ++quits; };
        // The windows reach the services, which throw before the service has started.
        s.windowCreated = [this](QWidget *, uint64_t) {
            if (windowThrows)
                throw std::logic_error("service is not started, please use first qvSdkStartService:.");
        };
        return s;
    }
};

void hideOtherWindows() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible()) w->hide();
}

TEST(AppReopen, AReopenDuringTheStartIsHeldUntilTheServiceAnswers) {
    for (int64_t code : {int64_t{0}, int64_t{110001}}) {
        Program p;
        AppDelegate d(p.services());
        d.applicationDidFinishLaunching();
        ASSERT_TRUE(p.pendingStart);
        // A second launch 0.1 s after the first: the windows would reach services that do not exist yet.
        p.windowThrows = true;
        EXPECT_NO_THROW(d.applicationShouldHandleReopen());
        EXPECT_TRUE(d.reopenHeld());
        EXPECT_EQ(d.loginWindow(), nullptr);
        p.windowThrows = false;
        p.pendingStart(code);
        // Started: the login window it opens answers the reopen; refused: the held reopen shows it.
        EXPECT_FALSE(d.reopenHeld());
        ASSERT_NE(d.loginWindow(), nullptr) << code;
        EXPECT_TRUE(d.loginWindow()->isVisible());
        d.loginWindow()->hide();
    }
    drainDeletes();
}

TEST(AppReopen, AWindowThatThrowsDoesNotLeaveTheReopen) {
    Program p;
    AppDelegate d(p.services());
    d.applicationDidFinishLaunching();
    p.pendingStart(110001);
    p.windowThrows = true;
    EXPECT_NO_THROW(d.applicationShouldHandleReopen());
    drainDeletes();
}

struct QuitRow {
    const char *name;
    int unfinished;
    bool sessionEnding;
    const char *answer;  // "quit", "cancel" or nullptr: no question expected
    int quits;
};

class QuitQuestion : public ::testing::TestWithParam<QuitRow> {};

TEST_P(QuitQuestion, AsksOnlyWhileTransfersAreUnfinished) {
    const QuitRow &row = GetParam();
    hideOtherWindows();
    Program p;
    p.unfinished = row.unfinished;
    AppDelegate d(p.services());
    d.setShowWindowType(QVShowWindowTypeMain);
    ASSERT_NE(d.mainWindow(), nullptr);
    if (row.sessionEnding) d.sessionEnding();
    QVApplicationMenu *menu = d.mainWindow()->menuBar()->findChild<QVApplicationMenu *>();
    ASSERT_NE(menu, nullptr);
    menu->quitAction->trigger();
    if (row.answer == nullptr) {
        EXPECT_EQ(d.quitQuestion(), nullptr);
        EXPECT_EQ(p.quits, row.quits);
        return;
    }
    QPointer<QMessageBox> box = d.quitQuestion();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), row.unfinished == 1 ? tr("QV_Quit_Transfer_Unfinished")
                                               : tr("QV_Quit_Transfers_Unfinished").arg(row.unfinished));
    if (row.unfinished == 2) {
        EXPECT_EQ(box->text(),
                  QStringLiteral("2 transfers are not finished. They will go on the next time you "
                                 "start Tessera."));
    }
    // Asked once: a second Ctrl+Q while it shows adds no second question.
    menu->quitAction->trigger();
    EXPECT_EQ(d.quitQuestion(), box.data());
    EXPECT_EQ(p.quits, 0);
    auto *button = box->findChild<QPushButton *>(QStringLiteral("quit.%1").arg(QLatin1String(row.answer)));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return box.isNull(); }, 2000));
    EXPECT_EQ(p.quits, row.quits);
    EXPECT_EQ(d.mainWindow()->isVisible(), true);  // Cancel keeps everything running
    d.mainWindow()->hide();
    drainDeletes();
}

INSTANTIATE_TEST_SUITE_P(Table, QuitQuestion,
                         ::testing::Values(QuitRow{"none", 0, false, nullptr, 1},
                                           QuitRow{"twoCancel", 2, false, "cancel", 0},
                                           QuitRow{"oneQuit", 1, false, "quit", 1},
                                           QuitRow{"sessionEnd", 3, true, nullptr, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppWindowKeys, CtrlQAsksAndTheLastWindowsCloseButtonAsksTheSame) {
    hideOtherWindows();
    Program p;
    p.unfinished = 2;
    AppDelegate d(p.services());
    AppWindowKeys keys(&d);
    qApp->installEventFilter(&keys);
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_NE(d.quitQuestion(), nullptr);
    QTest::mouseClick(d.quitQuestion()->findChild<QPushButton *>(QStringLiteral("quit.cancel")),
                      Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return d.quitQuestion() == nullptr; }, 2000));
    // The close button of the last window: the same question, and Cancel keeps the window.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    ASSERT_NE(d.quitQuestion(), nullptr);
    QTest::mouseClick(d.quitQuestion()->findChild<QPushButton *>(QStringLiteral("quit.cancel")),
                      Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return d.quitQuestion() == nullptr; }, 2000));
    EXPECT_EQ(p.quits, 0);
    // With a second window open the first closes without a word.
    QWidget other;
    other.show();
    EXPECT_TRUE(window.close());
    EXPECT_EQ(d.quitQuestion(), nullptr);
    // No transfers: the last window closes at once.
    p.unfinished = 0;
    EXPECT_TRUE(other.close());
    EXPECT_EQ(d.quitQuestion(), nullptr);
    qApp->removeEventFilter(&keys);
    drainDeletes();
}

TEST(AppWindowKeys, CtrlWClosesTheWindowInFront) {
    hideOtherWindows();
    Program p;
    AppDelegate d(p.services());
    AppWindowKeys keys(&d);
    qApp->installEventFilter(&keys);
    // A viewer-like window over another, each a top-level window of its own.
    QWidget back, front;
    back.show();
    front.show();
    QApplication::setActiveWindow(&front);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&front));
    QTest::keyClick(&front, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(front.isVisible());
    EXPECT_TRUE(back.isVisible());
    EXPECT_EQ(p.quits, 0);
    back.hide();
    qApp->removeEventFilter(&keys);
}

}  // namespace
