// Songs and videos opened from the file list and from the hidden space, in the real player windows: a
// player closed by Esc, by Ctrl+W or by its close button opens again for the next file; a failed video is
// told over the list that opened it; the log-out leaves no player; and each list hears of its own players
// only.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include "QVNotifications.h"
#include "appkit/Animations.h"
#include "appkit/ProgressOverlay.h"
#include "files/QVFileActions.h"
#include "files/QVFilesViewController.h"
#include "hiddenspace/QVHiddenSpaceDetailVC.h"
#include "model/QVNasFileListInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "players/FakeMediaPlayer.h"
#include "players/ZRMoviePlayerController.h"
#include "players/ZRMusicController.h"
#include "players/ZRPlayerBars.h"
#include "players/ZRPlayers.h"
#include "players/ZRVolumeControl.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shell/AppDelegate.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"

namespace {

using apptest::drain;
using apptest::spinUntil;

// The scripted answers are keyed by the name of the framework call: the first lists an ordinary
// folder, the second a folder of the hidden space.
constexpr char kList[] = "qvNasGetFileListWithStartIndex";
constexpr char kHiddenList[] = "qvNasGetHideSpaceFileListByStartIndex";
// Entries carry the user id of their space. The fixture also sets kPrivate as the session's
// private user id, so the root folder belongs to the signed-in user.
constexpr int64_t kPrivate = 2;
constexpr int64_t kHidden = 1001;

// The enumerators' order matters here and in the next two enums: rows() casts its loop counters
// straight to them, and its name table is laid out in the same order.
enum class Kind { Music, Video };
enum class Space { FileList, Hidden };
enum class Closing { Esc, CtrlW, CloseButton };

// One case of the table: which file is opened, from which list, and how its first player is
// closed. The name becomes the test's name.
struct Row {
    const char *name;
    Kind kind;
    Space space;
    Closing closing;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name instead
// of as raw bytes.
void PrintTo(const Row &row, std::ostream *os) {
    *os << row.name;
}

// Builds one listing answer with a video, a song and a text file. The folder must end with a slash
// because the path is plain concatenation: "/box/" and "clip.mp4" give "/box/clip.mp4".
FakeAnswer mediaPage(const QString &folder, int64_t bucket) {
    auto p = std::make_shared<QVNasFileListInfo>();
    for (const char *n : {"clip.mp4", "song.mp3", "notes.txt"}) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->name = QString::fromLatin1(n);
        e->path = folder + e->name;
        e->userId = bucket;
        e->size = 10;
        p->fileList.append(e);
    }
    // Count and total are both 3, so the page presents itself as the whole folder with nothing
    // further to fetch.
    p->count = p->totalCount = int32_t(p->fileList.size());
    return FakeAnswer().withData(QVariant::fromValue(p));
}

// A volume backend with device 0 and neither mute nor volume to read or set, so the players under
// test leave the machine's sound alone.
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

// The player windows on the screen now.
QList<QWidget *> shownPlayers() {
    // Visibility is checked because a closed window can stay among the top-level widgets until it
    // is deleted; such a window no longer counts as a player.
    QList<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && (qobject_cast<ZRMoviePlayerWindow *>(w) || qobject_cast<ZRMusicWindow *>(w)))
            out << w;
    return out;
}

// A file list or the hidden space's folder, with the real players and a scripted media player behind them.
struct Lists {
    FakeFramework fake;
    plat::FakeScheduler clock;
    QuietVolume volume;
    // Borrowed pointers: the player itself is handed on to whoever asked for it, so an entry is
    // good only while that player lives.
    QList<FakeMediaPlayer *> players;  // every one made, the last the newest
    std::unique_ptr<QVFilesViewController> files;
    std::unique_ptr<QVHiddenSpaceDetailVC> hidden;

    Lists() {
        appkit::Animations::setEnabled(false);
        QVSingletonData::sharedManager().resetForTests();
        QVSingletonData::sharedManager().privateUserId = kPrivate;
        // The framework is marked started and given a session token before it is installed, so the
        // lists load as in a signed-in session.
        fake.setStarted(true);
        fake.setSessionToken(77);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        ZRPlayers::install();
        ZRVolumeControl::setBackend(&volume);
        // The maker answers before it returns, so a player is already in the list when the code
        // that asked for it carries on. The raw pointer has to be noted before the move empties p.
        setMediaPlayerMaker([this](bool, QObject *, std::function<void(MediaPlayerPtr)> done) {
            auto p = std::make_unique<FakeMediaPlayer>();
            p->reportsStop = true;
            players << p.get();
            done(std::move(p));
        });
    }
    ~Lists() {
        // Player windows close first, while the lists that opened them still exist to hear of it.
        // Then the lists go, and only after the pending events have run are the global hooks taken
        // back.
        for (QWidget *w : shownPlayers()) w->close();
        files.reset();
        hidden.reset();
        drain();
        // Objects given to deleteLater() are deleted here explicitly, as plain event processing
        // outside an event loop does not deliver that event. The second drain runs what those
        // deletions posted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drain();
        // The maker captures this fixture, and the volume backend and the framework are its
        // members, so the globals must drop them before the members are destroyed.
        setMediaPlayerMaker(nullptr);
        ZRVolumeControl::setBackend(nullptr);
        ZRMoviePlayerWindowController::setMaker({});
        ZRMusicWindowController::setMaker({});
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVSingletonData::sharedManager().resetForTests();
    }
    void openFileList() {
        // The answer is scripted before the controller exists, so that the listing request made on
        // loading finds it.
        fake.script(kList, mediaPage(QStringLiteral("/"), kPrivate));
        auto root = std::make_shared<QVFileInfo>();
        root->path = QStringLiteral("/");
        root->isFolder = true;
        root->userId = kPrivate;
        files = std::make_unique<QVFilesViewController>(QVFileListing::Root, root);
        files->resize(800, 600);
        files->viewDidLoad();
        files->show();
        // More than three, as the root is expected to show entries besides the three scripted
        // files; the hidden folder below shows exactly three.
        ASSERT_TRUE(spinUntil([&] { return files->model()->entryCount() > 3; }));
    }
    void openHidden() {
        fake.script(kHiddenList, mediaPage(QStringLiteral("/box/"), kHidden));
        auto folder = std::make_shared<QVFileInfo>();
        folder->path = QStringLiteral("/box");
        folder->userId = kHidden;
        folder->isFolder = true;
        hidden = std::make_unique<QVHiddenSpaceDetailVC>(folder);
        hidden->resize(900, 600);
        hidden->viewDidLoad();
        hidden->show();
        ASSERT_TRUE(spinUntil([&] { return hidden->model()->entryCount() == 3; }));
    }
    void open(Space space) {
        if (space == Space::FileList)
            openFileList();
        else
            openHidden();
    }
    // A double click on the entry, and the second the list waits before its viewer opens.
    void play(Space space, const QString &name) {
        // Rows are looked up by name because their order is the list's business. A name that is
        // not found opens nothing, and the caller's count of shown players then fails.
        if (space == Space::FileList) {
            for (int r = 0; r < files->model()->entryCount(); ++r)
                if (files->model()->entry(r)->name == name) files->openRow(r);
        } else {
            for (int r = 0; r < hidden->model()->entryCount(); ++r)
                if (hidden->model()->entry(r)->name == name) hidden->openRow(r);
        }
        // The delay runs on the fake scheduler, so the wait passes at once; the drain then handles
        // the events of the opening.
        clock.advance(QVMediaOpener::kOpenDelayMs);
        drain();
    }
    QVMediaOpener *media(Space space) const {
        return space == Space::FileList ? files->fileActions()->media() : hidden->media();
    }
    // What the list that opened the player said over its rows.
    QString notice(Space space) const {
        // The hidden space keeps its last notice itself; the file list's is read from its overlay,
        // found by object name. No overlay gives an empty string, which the tests take as "nothing
        // was said".
        if (space == Space::Hidden) return hidden->lastNotice();
        auto *hud = files->findChild<appkit::ProgressOverlay *>(QStringLiteral("hud.brief"));
        return hud ? hud->labelText() : QString();
    }
};

const char *fileOf(Kind kind) {
    return kind == Kind::Video ? "clip.mp4" : "song.mp3";
}

// One run per row: open, close as the row says, open again, fail, log out. The order matters,
// since each stage starts from what the one before left.
class MediaReopen : public ::testing::TestWithParam<Row> {};

TEST_P(MediaReopen, ClosedPlayerOpensAgainAFailureIsToldAndTheLogOutLeavesNone) {
    const Row &row = GetParam();
    // Windows left by earlier tests are hidden, so that the player counts below concern this test
    // alone.
    for (QWidget *w : QApplication::topLevelWidgets()) w->hide();
    Lists l;
    l.open(row.space);
    // An ASSERT inside a helper leaves only that helper, so the test has to check for it and stop
    // by itself.
    if (HasFatalFailure()) return;
    AppDelegateServices services;
    // Both services do nothing here, so the delegate can neither put in a crash handler nor end
    // the test program through them.
    services.initCrashHandler = [] {};
    services.quit = [] {};
    AppDelegate delegate(services);
    AppWindowKeys keys(&delegate);
    // Installed on the application, the filter sees key presses before the widget they are meant
    // for, as in the running program.
    qApp->installEventFilter(&keys);

    const QString file = QString::fromLatin1(fileOf(row.kind));
    l.play(row.space, file);
    ASSERT_EQ(shownPlayers().size(), 1) << "the first opening shows its player";
    // A guarded pointer, since closing may delete the window while the test still refers to it.
    QPointer<QWidget> first = shownPlayers().first();
    l.players.last()->report(MediaPlayerState::Playing);

    // Closed the way the row says.
    first->activateWindow();
    // The focus widget is known only for the active window, so the keys must wait for the
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(first));
    switch (row.closing) {
        case Closing::Esc:
        case Closing::CtrlW: {
            // The key goes to the widget with the focus, as a real one would. If nothing has the
            // focus, or it lies in another window such as the list, the player window itself gets
            // the key.
            QWidget *target = QApplication::focusWidget();
            if (target == nullptr || target->window() != first) target = first;
            if (row.closing == Closing::Esc)
                QTest::keyClick(target, Qt::Key_Escape);
            else
                QTest::keyClick(target, Qt::Key_W, Qt::ControlModifier);
            break;
        }
        case Closing::CloseButton:
            first->close();
            break;
    }
    ASSERT_TRUE(spinUntil([&] { return shownPlayers().isEmpty(); })) << "the player closed";
    // The window leaving the screen is not enough: the opener must also drop its controller, which
    // may happen some events later.
    EXPECT_TRUE(spinUntil([&] {
        return l.media(row.space)->movieWindowController() == nullptr &&
               l.media(row.space)->musicWindowController() == nullptr;
    })) << "the list let the closed player go";

    // The same file again: a player on the screen.
    l.play(row.space, file);
    ASSERT_EQ(shownPlayers().size(), 1) << "the second opening shows a player";
    QWidget *second = shownPlayers().first();

    // A playback failure: a video's is told over the list; a song's in its player's title.
    l.players.last()->report(MediaPlayerState::Error);
    drain();
    if (row.kind == Kind::Video) {
        EXPECT_EQ(l.notice(row.space), QStringLiteral("The video could not be played"));
    } else {
        auto *title = second->findChild<ZRPlayerTitleBar *>();
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->titleStr(), QStringLiteral("song.mp3 Something went wrong"));
        // The song's failure stands in its own title, so the list must stay silent.
        EXPECT_EQ(l.notice(row.space), QString());
    }

    // The log-out: no player left.
    plat::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotif_com_qvNas_UserLogout));
    drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    drain();
    EXPECT_TRUE(shownPlayers().isEmpty());
    EXPECT_EQ(l.media(row.space)->movieWindowController(), nullptr);
    EXPECT_EQ(l.media(row.space)->musicWindowController(), nullptr);
    qApp->removeEventFilter(&keys);
}

// Makes the 2 x 2 x 3 = 12 cases. For example k = 1, s = 0, c = 2 gives "videoFileListCloseButton"
// with Video, FileList and CloseButton.
std::vector<Row> rows() {
    std::vector<Row> out;
    static const char *const names[2][2][3] = {
        {{"songFileListEsc", "songFileListCtrlW", "songFileListCloseButton"},
         {"songHiddenEsc", "songHiddenCtrlW", "songHiddenCloseButton"}},
        {{"videoFileListEsc", "videoFileListCtrlW", "videoFileListCloseButton"},
         {"videoHiddenEsc", "videoHiddenCtrlW", "videoHiddenCloseButton"}},
    };
    for (int k = 0; k < 2; ++k)
        for (int s = 0; s < 2; ++s)
            for (int c = 0; c < 3; ++c) out.push_back({names[k][s][c], Kind(k), Space(s), Closing(c)});
    return out;
}

// The row names serve as test name suffixes, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, MediaReopen, ::testing::ValuesIn(rows()),
                         [](const auto &info) { return std::string(info.param.name); });

// A song of the hidden space closing leaves the file list's video alone, and the failure of that video is
// told over the file list only.
TEST(MediaOwners, EachListHearsOfItsOwnPlayersOnly) {
    for (QWidget *w : QApplication::topLevelWidgets()) w->hide();
    Lists l;
    l.openFileList();
    l.openHidden();
    l.play(Space::FileList, QStringLiteral("clip.mp4"));
    // Kept now, because opening the song makes the song's player the last in the list.
    FakeMediaPlayer *video = l.players.last();
    l.play(Space::Hidden, QStringLiteral("song.mp3"));
    ASSERT_EQ(shownPlayers().size(), 2);
    // The order of top-level widgets is not defined, so the song's window is found by its type.
    QWidget *song = nullptr;
    for (QWidget *w : shownPlayers())
        if (qobject_cast<ZRMusicWindow *>(w)) song = w;
    ASSERT_NE(song, nullptr);
    song->close();
    ASSERT_TRUE(spinUntil([&] { return l.media(Space::Hidden)->musicWindowController() == nullptr; }));
    // By now the hidden space has handled its closing, so a file list that wrongly reacted to it
    // would show here.
    EXPECT_NE(l.media(Space::FileList)->movieWindowController(), nullptr);
    ASSERT_EQ(shownPlayers().size(), 1);
    EXPECT_TRUE(qobject_cast<ZRMoviePlayerWindow *>(shownPlayers().first()));
    video->report(MediaPlayerState::Error);
    drain();
    EXPECT_EQ(l.notice(Space::FileList), QStringLiteral("The video could not be played"));
    // The hidden space had a player too, but has to stay silent about a failure that is not its
    // own.
    EXPECT_EQ(l.notice(Space::Hidden), QString());
}

}  // namespace
