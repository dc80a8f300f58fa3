// Quitting and reopening by the delegate: a reopen during the service's start is held until it answers, the
// question before quitting with unfinished transfers (Quit, Cancel, asked once, never at a session's end),
// and the application-wide keys: Ctrl+Q, Ctrl+W and the last window's close button; Ctrl+W and Esc in the
// viewer and the players over the main window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <stdexcept>

#include "devicechoice/logic/DeviceChoiceLogic.h"
#include "photos/ZROnePageViewController.h"
#include "photos/ZRPhotoShowWindow.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "players/FakeMediaPlayer.h"
#include "players/PlayerNotifications.h"
#include "players/ZRMoviePlayerController.h"
#include "players/ZRMusicController.h"
#include "players/ZRVolumeControl.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shell/AppDelegate.h"
#include "shell/QVApplicationMenu.h"
#include "shell/TerminationSignal.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

namespace {

using apptest::spinUntil;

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
    EXPECT_EQ(
        box->text(),
        row.unfinished == 1
            ? QStringLiteral("1 transfer is not finished. It will go on the next time you start Tessera.")
            : QStringLiteral(
                  "%1 transfers are not finished. They will go on the next time you start Tessera.")
                  .arg(row.unfinished));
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
    EXPECT_TRUE(spinUntil([&] { return box.isNull(); }, 20000));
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
    EXPECT_TRUE(spinUntil([&] { return d.quitQuestion() == nullptr; }, 20000));
    // The close button of the last window: the same question, and Cancel keeps the window.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    ASSERT_NE(d.quitQuestion(), nullptr);
    QTest::mouseClick(d.quitQuestion()->findChild<QPushButton *>(QStringLiteral("quit.cancel")),
                      Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return d.quitQuestion() == nullptr; }, 20000));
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

// SIGTERM (a log-out, a shutdown) quits as Quit does but asks nothing, though transfers are unfinished, and
// takes away the question Ctrl+Q put up; once the handler is gone the default action is back.
TEST(AppTerminationSignal, SigtermQuitsWithoutAQuestionAndTakesOneAway) {
    hideOtherWindows();
    Program p;
    p.unfinished = 2;
    AppDelegate d(p.services());
    AppWindowKeys keys(&d);
    qApp->installEventFilter(&keys);
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    {
        TerminationSignal term([&d] { d.quitWithoutAsking(); });
        ASSERT_TRUE(term.installed());
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        ASSERT_NE(d.quitQuestion(), nullptr);
        // Two signals before the loop reads the pipe: one quit.
        ASSERT_EQ(std::raise(SIGTERM), 0);
        ASSERT_EQ(std::raise(SIGTERM), 0);
        EXPECT_TRUE(spinUntil([&] { return p.quits > 0; }, 10000));
        EXPECT_TRUE(spinUntil([&] { return d.quitQuestion() == nullptr; }, 10000));
        QCoreApplication::processEvents();
        EXPECT_EQ(p.quits, 1);
        EXPECT_FALSE(d.quitNeedsQuestion());
    }
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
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

// The photo viewer, the music player and the video player, each in front of the main window, with the
// application's keys installed as the program installs them (the main window's menu holds Ctrl+W too):
// Ctrl+W and Esc close the window in front exactly once, its content hears of it once, the main window
// behind stays open and nothing asks or quits.
enum class Front { Photo, Music, Movie };

struct CloseRow {
    const char *name;
    Front front;
    QKeyCombination key;
};

// Counts the close events a window receives.
class CloseCounter final : public QObject {
  public:
    int closes = 0;

  protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Close) ++closes;
        return false;
    }
};

// One photo on the local disk, whose viewer says when its window closes.
struct OnePhoto final : ZRNewPhotoVCDelegate {
    QTemporaryDir dir;
    ZRFileModelPtr photo = std::make_shared<ZRFileModel>();
    int closed = 0;
    OnePhoto() {
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(Qt::darkGreen);
        photo->path = dir.filePath(QStringLiteral("front.png"));
        photo->name = photo->storageName = QStringLiteral("front.png");
        photo->fileType = ZRFileModelPhoto;
        img.save(photo->path);
    }
    int64_t numberOfPhotosInNewShowVC(ZRNewPhotoController *) override { return 1; }
    ZRFileModelPtr newShowVCFileModelForIndex(ZRNewPhotoController *, int64_t i) override {
        return i == 0 ? photo : nullptr;
    }
    void newShowVCWillClose(ZRNewPhotoController *) override { ++closed; }
};

// The players' fakes: a scripted player, and no system volume.
struct QuietVolume final : ZRVolumeBackend {
    uint32_t defaultOutputDevice() override { return 0; }
    bool hasMute(uint32_t) override { return false; }
    bool muteSettable(uint32_t) override { return false; }
    std::optional<bool> mute(uint32_t) override { return false; }
    bool setMute(uint32_t, bool) override { return false; }
    bool hasVolume(uint32_t) override { return false; }
    bool volumeSettable(uint32_t) override { return false; }
    std::optional<float> volume(uint32_t) override { return 0.0f; }
    bool setVolume(uint32_t, float) override { return false; }
};

ZRFileModelPtr mediaEntry(const char *name, int64_t type) {
    auto m = std::make_shared<ZRFileModel>();
    m->name = QString::fromLatin1(name);
    m->fileType = type;
    m->path = QStringLiteral("http://127.0.0.2/5/dir/") + m->name;
    return m;
}

class CloseKeys : public ::testing::TestWithParam<CloseRow> {};

TEST_P(CloseKeys, CloseTheWindowInFrontOnce) {
    const CloseRow &row = GetParam();
    hideOtherWindows();
    plat::FakeScheduler clock;
    Program p;
    p.unfinished = 1;  // a last window closing would ask
    AppDelegate d(p.services());
    AppWindowKeys keys(&d);
    qApp->installEventFilter(&keys);
    d.setShowWindowType(QVShowWindowTypeMain);
    QPointer<QWidget> back = d.mainWindow();
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(back));

    QuietVolume volume;
    ZRVolumeControl::setBackend(&volume);
    setMediaPlayerMaker([](bool, QObject *, std::function<void(MediaPlayerPtr)> done) {
        done(std::make_unique<FakeMediaPlayer>());
    });
    // A player that ends says so once.
    int playerEnds = 0;
    QObject context;
    const plat::ObserverToken endToken = plat::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kNotif_MediaPlayerEnd), &context,
        [&playerEnds](const plat::Notification &) { ++playerEnds; });
    OnePhoto photo;
    QPointer<QWidget> front;
    std::unique_ptr<QWidget> owned;
    switch (row.front) {
        case Front::Photo: {
            ZROnePageViewController::setDecodePauseMs(0);
            auto *window = new ZRPhotoShowWindow;  // deletes itself when closed
            auto *content = new ZRNewPhotoWidget;
            window->setContent(content);
            content->setPhotoVCDelegate(&photo, nullptr);
            content->showWithIndex(0);
            front = window;
            break;
        }
        case Front::Music: {
            auto *window = new ZRMusicWindow({mediaEntry("front.mp3", 3)}, 0);
            owned.reset(window);
            front = window;
            break;
        }
        case Front::Movie: {
            auto *window = new ZRMoviePlayerWindow({mediaEntry("front.mkv", 2)}, 0);
            owned.reset(window);
            front = window;
            break;
        }
    }
    CloseCounter counter;
    front->installEventFilter(&counter);
    front->show();
    front->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(front));
    // The key goes where a typed key goes: the focused control of the window in front.
    QWidget *target = QApplication::focusWidget();
    if (target == nullptr || target->window() != front) target = front;
    QTest::keyClick(target, row.key.key(), row.key.keyboardModifiers());
    apptest::drain();

    EXPECT_TRUE(front.isNull() || !front->isVisible()) << row.name;
    EXPECT_EQ(counter.closes, 1) << row.name;
    // The content heard of the close once: the viewer's data source, or the player that stopped.
    EXPECT_EQ(row.front == Front::Photo ? photo.closed : playerEnds, 1) << row.name;
    ASSERT_FALSE(back.isNull());
    EXPECT_TRUE(back->isVisible()) << row.name;
    EXPECT_EQ(d.quitQuestion(), nullptr);
    EXPECT_EQ(p.quits, 0);

    qApp->removeEventFilter(&keys);
    if (front && !owned) delete front.data();  // a viewer left open by a failure
    owned.reset();
    back->hide();
    drainDeletes();
    setMediaPlayerMaker(nullptr);
    ZRVolumeControl::setBackend(nullptr);
    ZROnePageViewController::setDecodePauseMs(300);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CloseKeys,
    ::testing::Values(CloseRow{"photoCtrlW", Front::Photo, Qt::CTRL | Qt::Key_W},
                      CloseRow{"photoEsc", Front::Photo, QKeyCombination(Qt::Key_Escape)},
                      CloseRow{"musicCtrlW", Front::Music, Qt::CTRL | Qt::Key_W},
                      CloseRow{"musicEsc", Front::Music, QKeyCombination(Qt::Key_Escape)},
                      CloseRow{"movieCtrlW", Front::Movie, Qt::CTRL | Qt::Key_W},
                      CloseRow{"movieEsc", Front::Movie, QKeyCombination(Qt::Key_Escape)}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Ctrl+Q in the device choice, whichever of its views shows (the bound list, the loading view, the local
// list, the connect error, no device), pressed as the window system delivers keys (shortcuts first, then
// the focused control): the program quits; Ctrl+W closes the window.
TEST(AppWindowKeys, CtrlQQuitsFromEveryViewOfTheDeviceChoice) {
    hideOtherWindows();
    FakeFramework fake;
    fake.setStarted(true);
    QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    fake.script(
        "qvNasGetBindDeviceInfoList",
        FakeAnswer().withData(QVariantList{QVariantMap{
            {"deviceId", "D1"}, {"deviceName", "Home NAS"}, {"deviceType", "tessera"}, {"online", true}}}));
    Program p;
    AppDelegate d(p.services());
    AppWindowKeys keys(&d);
    qApp->installEventFilter(&keys);
    d.setShowWindowType(QVShowWindowTypeDeviceChoice);
    QWidget *w = d.deviceChoiceWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    apptest::drain();
    int quits = 0;
    for (const int64_t view :
         {devicechoice::StatusBoundDevices, devicechoice::StatusLoading, devicechoice::StatusLocalDevices,
          devicechoice::StatusConnectError, devicechoice::StatusNoBindDevice}) {
        SCOPED_TRACE(view);
        d.deviceChoiceWindow()->contentViewController()->setCurrentShowStatus(view);
        apptest::drain();
        QTest::keyClick(w->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        apptest::drain();
        EXPECT_EQ(p.quits, ++quits);
        QTest::keyClick(w->windowHandle(), Qt::Key_W, Qt::ControlModifier);
        apptest::drain();
        EXPECT_FALSE(w->isVisible());
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }
    qApp->removeEventFilter(&keys);
    w->hide();
    QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
    drainDeletes();
}

}  // namespace
