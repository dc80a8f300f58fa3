// The list windows of shares, the folder picker, the hidden space, the recycle bin, the file browser, the
// transfer lists and the finished list, walked through the ways their jobs end: the loading animation shows
// while a job runs and never after it ended, and the list's state (rows, empty words, failure words with "Try
// again") is what the answer said.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>

#include "QVNotifications.h"
#include "appkit/Animations.h"
#include "appkit/AppStyle.h"
#include "appkit/LoadingBubbles.h"
#include "appkit/Make.h"
#include "files/QVFilesViewController.h"
#include "hiddenspace/QVHiddenSpaceDetailVC.h"
#include "model/QVNasFileListInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "recycle/QVRecycleViewController.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shares/QVShareFilesViewController.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"
#include "transfers/QVTransferListViewController.h"
#include "transfers/QVTransportFinishedViewController.h"
#include "transfers/QVTransportShowErrorViewController.h"
#include "transfers/logic/QVTransferCommands.h"
#include "views/QVListStateView.h"
#include "views/QVSelectPathWindowController.h"
#include "views/QVTableView.h"

using apptest::drain;
using apptest::spinUntil;

namespace {

// The fake is keyed by these names: script, setDefaultAnswer and releaseHeld all take one, so a
// held answer can be let go only under the name it was scripted with. The picker and the hidden
// space window share kHiddenList, which is why the tests keep one window open at a time.
constexpr char kShareList[] = "qvNasGetShareListByStartIndex";
constexpr char kList[] = "qvNasGetFileListWithStartIndex";
constexpr char kHiddenList[] = "qvNasGetHideSpaceFileListByStartIndex";
constexpr char kRecycleList[] = "qvNasRecycleGetFileListByStartIndex";
// The code behind the DeviceError ending. The first test expects particular words for it, so
// changing the number means changing those words too.
constexpr int64_t kDeviceError = 110001;

// Takes the place of the real progress box: texts are appended to a list and nothing appears on
// screen, so no box can cover or block the window under test.
struct QuietBox final : QVProgressBoxHost {
    QStringList texts;
    void removeBox() override {}
    void showBox(QObject *, bool, const QString &text, Mode, int) override { texts << text; }
    void finishBox(const QString &text, int) override { texts << text; }
};

// Whether any loading animation below `w` runs or is on screen.
bool showsLoading(QWidget *w) {
    // The search goes down through all descendants but leaves out `w` itself. Both conditions are
    // needed: an animation running under a hidden parent is not visible, and a stopped one may
    // still be on screen. Either counts as loading.
    for (appkit::LoadingBubbles *b : w->findChildren<appkit::LoadingBubbles *>())
        if (b->isAnimating() || b->isVisible()) return true;
    return false;
}

// Builds one share whose address and name follow from the id, so link(1) and link(2) are distinct
// rows.
QVNasShareFileInfoPtr link(uint64_t id) {
    auto s = std::make_shared<QVNasShareFileInfo>();
    s->shareId = id;
    s->shareUrl = QStringLiteral("https://s.example/%1").arg(id);
    s->shareName = QStringLiteral("file %1").arg(id);
    s->shareFileCount = 1;
    s->shareStatus = 1;
    return s;
}

// The name is the last non-empty part of the path: "/Docs" gives "Docs", and "/a/b/" gives "b"
// despite the closing slash. The default bucket 5 equals the privateUserId that SetUp installs;
// callers pass 9 for a folder from elsewhere.
QVFileInfoPtr folder(const QString &path, int64_t bucket = 5) {
    auto f = std::make_shared<QVFileInfo>();
    f->path = path;
    f->name = path.section('/', -1, -1, QString::SectionSkipEmpty);
    f->isFolder = true;
    f->userId = bucket;
    return f;
}

// Wraps the entries as one complete page: count and totalCount are equal, so nothing is left to
// load. No entries gives 0 of 0, the answer of an empty folder. The variant holds a shared pointer
// to QVNasFileListInfo, and whoever reads it must ask for that same type.
FakeAnswer page(const QList<QVFileInfoPtr> &entries) {
    auto list = std::make_shared<QVNasFileListInfo>();
    for (const auto &e : entries) list->fileList.append(e);
    list->count = list->totalCount = int32_t(entries.size());
    return FakeAnswer().withData(QVariant::fromValue(list));
}

// Builds a file task whose path, name and finish date all come from the id: task(2, ...) is
// "/task2.bin", finished at 1002. Tests can therefore tell records apart by task_id alone, and a
// higher id means a later finish.
QVTaskInfoPtr task(int64_t id, int64_t type, int64_t status) {
    auto t = std::make_shared<QVTaskInfo>();
    t->task_id = id;
    t->taskType = type;
    t->taskStatus = status;
    t->taskFileType = QVTransportTaskFileTypeFile;
    auto f = std::make_shared<QVFileInfo>();
    f->path = QStringLiteral("/task%1.bin").arg(id);
    f->name = QStringLiteral("task%1.bin").arg(id);
    t->setTaskOperateInfo(f);
    t->taskFinishDate = 1000 + id;
    return t;
}

// The scheduler's lists from memory; the bulk commands only noted.
struct CannedCommands final : QVTransferCommands {
    // The tests fill these lists directly. Changing one tells nobody, so an open window learns of
    // it only through a notification or by being shown again.
    QList<QVTaskInfoPtr> uploads, finishedUploads, finishedDownloads;
    QStringList calls;
    void startAllTransportTaskByType(int64_t) override { calls << QStringLiteral("startAll"); }
    void pauseAllTaskByType(int64_t) override { calls << QStringLiteral("pauseAll"); }
    // Only uploads have running rows; a request for another type gets an empty list.
    QList<QVTaskInfoPtr> transportDatas(int64_t type) override {
        return type == QVTransportTaskTypeUpload ? uploads : QList<QVTaskInfoPtr>{};
    }
    // Any type other than upload gets the finished downloads, so the two finished lists together
    // cover whatever type is asked for.
    QList<QVTaskInfoPtr> successDatas(int64_t type) override {
        return type == QVTransportTaskTypeUpload ? finishedUploads : finishedDownloads;
    }
};

// The value is printed in the trace of a failing pass: 0 is Rows, 1 is Empty, 2 is DeviceError.
enum class Ending { Rows, Empty, DeviceError };

// Puts the fake device, the canned commands and the quiet box into the program's process-wide
// holders for one test. Those holders keep plain pointers to members of this fixture, so TearDown
// has to take them out again before the fixture dies.
class ListWindowStates : public ::testing::Test {
  protected:
    void SetUp() override {
        appkit::Animations::setEnabled(false);
        QVPrivateTools::setProgressBoxHost(&box);
        QVSingletonData::sharedManager().resetForTests();
        // Bucket 5 is also the default of folder() and the one picker() opens its path with, so
        // the three have to change together.
        QVSingletonData::sharedManager().privateUserId = 5;
        QVSingletonData::sharedManager().publicUserId = 4;
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        QVTransferCommands::setShared(&commands);
    }
    void TearDown() override {
        // The order matters. Windows go first, while the framework and commands they may still
        // call are installed. Held answers are then released and the event loop drained, so late
        // replies arrive while the fake exists. Only after that are the shared pointers cleared.
        widgets.clear();
        fake.releaseAllHeld();
        drain();
        QVTransferCommands::setShared(nullptr);
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVSingletonData::sharedManager().resetForTests();
        QVPrivateTools::setProgressBoxHost(nullptr);
    }
    template <typename T>
    T *keep(T *w) {
        // Ownership passes to `widgets` and the typed pointer is returned for use. It dangles
        // after widgets.clear(), so a test must not touch it past that point.
        widgets.emplace_back(w);
        return w;
    }
    // Showing the list sets its first request going, so an answer meant for that request has to be
    // scripted before this call.
    QVShareFilesViewController *shares() {
        auto *l = keep(appkit::make<QVShareFilesViewController>());
        l->resize(900, 500);
        l->show();
        return l;
    }
    // The window controller is what `widgets` owns; the returned view controller is its content
    // and dies with it. Tests reach the window again through window(). The item being moved is in
    // bucket 9 while the path shown is in bucket 5, and the callback for the chosen path does
    // nothing.
    QVSelectPathViewController *picker(int64_t type) {
        auto *w = keep(new QVSelectPathWindowController);
        w->show();
        QVSelectPathViewController *vc = w->contentViewController();
        vc->setupWithOperationType(type, {folder(QStringLiteral("/moving"), 9)},
                                   QVNasPathInfo::sharePath(QStringLiteral("/"), 5),
                                   [](const QVNasPathInfoPtr &) {});
        return vc;
    }

    QuietBox box;
    FakeFramework fake;
    CannedCommands commands;
    // Declared last, hence destroyed first: a window still in here goes before the commands, the
    // fake and the box it may refer to.
    std::vector<std::unique_ptr<QWidget>> widgets;
};

}  // namespace

// Each request list, held while its animation is checked, then answered with rows, with nothing, or with a
// device error; the failed ones are tried again from their "Try again" and fill.
TEST_F(ListWindowStates, ARequestListShowsLoadingOnlyWhileItsJobRunsAndThenItsState) {
    // One row describes one window as a set of functions, so the same checks run on lists of
    // different classes.
    struct Window {
        const char *name;
        const char *method;
        // Scripts the answer of the first request (`how`) and opens the window.
        std::function<QWidget *(Ending how)> open;
        std::function<int()> rows;
        std::function<QVListState *()> state;
        std::function<QVListStateView *()> view;
        const char *emptyWords;
        std::function<void()> scriptRows;  // the answer of a later request, with rows
    };
    // Each `open` below sets its pointer, and the other lambdas capture it by reference. They may
    // therefore be called only after `open`, and not after the window has been destroyed at the
    // end of a pass.
    QVShareFilesViewController *sharesList = nullptr;
    QVSelectPathViewController *pickerView = nullptr;
    const QList<Window> windows = {
        {"shares", kShareList,
         [&](Ending how) -> QWidget * {
             // DeviceError becomes an answer with a code and no data; Rows becomes two links;
             // Empty becomes a successful answer with an empty list, which must not be mistaken
             // for a failure.
             FakeAnswer a = how == Ending::DeviceError
                                ? FakeAnswer().withCode(kDeviceError)
                                : FakeAnswer().withData(QVariant::fromValue(
                                      how == Ending::Rows ? QList<QVNasShareFileInfoPtr>{link(1), link(2)}
                                                          : QList<QVNasShareFileInfoPtr>{}));
             // Held, so that the loading phase lasts until the test releases it, and scripted
             // before the window opens and asks.
             fake.script(kShareList, a.held());
             sharesList = shares();
             return sharesList;
         },
         [&] { return sharesList->model()->rowCount(); }, [&] { return sharesList->listState(); },
         [&] { return sharesList->listStateView(); }, "No shared links",
         [&] { fake.script(kShareList, FakeAnswer().withData(QVariant::fromValue(QList{link(3)}))); }},
        // The hidden space's tree: no fixed top row, so its own listing alone fills it.
        {"picker", kHiddenList,
         [&](Ending how) -> QWidget * {
             // The same three endings for the tree: an error code, a page with the one folder
             // "/Docs", or a page without entries.
             FakeAnswer a = how == Ending::DeviceError
                                ? FakeAnswer().withCode(kDeviceError)
                                : page(how == Ending::Rows ? QList{folder(QStringLiteral("/Docs"))}
                                                           : QList<QVFileInfoPtr>{});
             fake.script(kHiddenList, a.held());
             pickerView = picker(QVSelectPathOperationHiddenMove);
             return pickerView->window();
         },
         [&] { return pickerView->treeModel()->rowCount(); },
         [&] { return pickerView->treeModel()->topState(); }, [&] { return pickerView->listStateView(); },
         "No folders here", [&] { fake.script(kHiddenList, page({folder(QStringLiteral("/Docs"))})); }},
    };
    for (const Window &w : windows) {
        // Two windows and three endings make six passes, each with a newly opened window, so no
        // state carries over from one ending to the next.
        for (const Ending how : {Ending::Rows, Ending::Empty, Ending::DeviceError}) {
            SCOPED_TRACE(std::string(w.name) + " ending " + std::to_string(int(how)));
            QWidget *shown = w.open(how);
            // A held count of 1 proves that the request has reached the fake. Checking earlier
            // could see a window that has not asked yet.
            ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
            drain();
            EXPECT_TRUE(showsLoading(shown)) << "the animation while the device is asked";
            EXPECT_EQ(w.state()->state(), QVListState::State::Loading);
            EXPECT_EQ(w.view()->shownWords(), QString());

            ASSERT_TRUE(fake.releaseHeld(QString::fromLatin1(w.method)));
            // Waits for the job itself rather than for rows, since two of the three endings bring
            // none.
            ASSERT_TRUE(spinUntil([&] { return !w.state()->isRunning(); }));
            drain();
            EXPECT_FALSE(showsLoading(shown)) << "no animation once the job ended";
            // The button is expected to exist in every ending; only its visibility differs, so it
            // is looked up once before the switch.
            auto *retry = w.view()->findChild<QPushButton *>(QStringLiteral("listStateRetry"));
            ASSERT_NE(retry, nullptr);
            switch (how) {
                case Ending::Rows:
                    // More than zero rather than an exact count, because the shares bring two rows
                    // and the picker one.
                    EXPECT_GT(w.rows(), 0);
                    EXPECT_EQ(w.state()->state(), QVListState::State::Filled);
                    EXPECT_FALSE(w.view()->isVisible()) << "nothing drawn over the rows";
                    break;
                case Ending::Empty:
                    EXPECT_EQ(w.state()->state(), QVListState::State::Empty);
                    EXPECT_EQ(w.view()->shownWords(), QString::fromUtf8(w.emptyWords));
                    // An empty list is a good answer, so there is nothing to try again.
                    EXPECT_FALSE(retry->isVisible());
                    break;
                case Ending::DeviceError:
                    EXPECT_EQ(w.state()->state(), QVListState::State::Failed);
                    EXPECT_EQ(w.view()->shownWords(), "The device does not know this command");
                    EXPECT_FALSE(w.view()->shownWords().isEmpty());
                    ASSERT_TRUE(retry->isVisible());
                    // "Try again" asks again and fills the list.
                    w.scriptRows();
                    // The new answer is scripted before the click, so it is ready when the request
                    // comes. It is not held, so the list fills without a further release.
                    QTest::mouseClick(retry, Qt::LeftButton);
                    // Both conditions are needed: "not running" alone would also be true before
                    // the new request has started.
                    ASSERT_TRUE(spinUntil([&] { return w.rows() > 0 && !w.state()->isRunning(); }));
                    drain();
                    EXPECT_EQ(w.state()->state(), QVListState::State::Filled);
                    EXPECT_FALSE(w.view()->isVisible());
                    EXPECT_FALSE(showsLoading(shown));
                    break;
            }
            // The window is destroyed before the next pass opens its own, so the held count there
            // refers to one window only.
            widgets.clear();
            drain();
        }
    }
}

// A device that stops answering: every list's page job ends by its time-out, the indicator goes and the
// list says in words that the device is unreachable, with "Try again".
TEST_F(ListWindowStates, EveryDeviceListEndsFailedWhenTheDeviceStopsAnswering) {
    // Like the table of the first test, but without a choice of ending: here no answer arrives at
    // all.
    struct Window {
        const char *name;
        const char *method;
        std::function<QWidget *()> open;  // the window, its first request under way
        std::function<QVListState *()> state;
        std::function<QVListStateView *()> view;
    };
    QVShareFilesViewController *sharesList = nullptr;
    QVSelectPathViewController *pickerView = nullptr;
    QVHiddenSpaceDetailVC *hidden = nullptr;
    QVRecycleViewController *bin = nullptr;
    QVFilesViewController *files = nullptr;
    // Gives a window its size before it is shown, so its first layout is already the final one.
    const auto shown = [](QWidget *w) {
        w->resize(900, 500);
        w->show();
        return w;
    };
    const QList<Window> windows = {
        {"shares", kShareList, [&]() -> QWidget * { return sharesList = shares(); },
         [&] { return sharesList->listState(); }, [&] { return sharesList->listStateView(); }},
        {"picker", kHiddenList,
         [&]() -> QWidget * {
             pickerView = picker(QVSelectPathOperationHiddenMove);
             return pickerView->window();
         },
         [&] { return pickerView->treeModel()->topState(); }, [&] { return pickerView->listStateView(); }},
        {"hidden space", kHiddenList,
         [&]() -> QWidget * {
             // This window, the recycle bin and the file browser are built with plain `new`, so
             // the test calls viewDidLoad itself, before showing them.
             hidden = keep(new QVHiddenSpaceDetailVC(folder(QStringLiteral("/box"), 9)));
             hidden->viewDidLoad();
             return shown(hidden);
         },
         [&] { return hidden->listState(); }, [&] { return hidden->listStateView(); }},
        {"recycle bin", kRecycleList,
         [&]() -> QWidget * {
             bin = keep(new QVRecycleViewController);
             bin->viewDidLoad();
             return shown(bin);
         },
         [&] { return bin->listState(); }, [&] { return bin->listStateView(); }},
        {"file browser", kList,
         [&]() -> QWidget * {
             files = keep(new QVFilesViewController(QVFileListing::Folder, folder(QStringLiteral("/d"))));
             files->viewDidLoad();
             return shown(files);
         },
         [&] { return files->listState(); }, [&] { return files->listStateView(); }},
    };
    for (const Window &w : windows) {
        SCOPED_TRACE(w.name);
        // Created before the window opens, so that the page's time-out is counted on this clock.
        // Time then moves only through advance, and the test need not wait the real time-out.
        plat::FakeScheduler clock;
        // Set as the default for the method, so it stays in force until it is replaced at the end
        // of the pass.
        fake.setDefaultAnswer(QString::fromLatin1(w.method), FakeAnswer().held());
        QWidget *window = w.open();
        ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
        drain();
        EXPECT_EQ(w.state()->state(), QVListState::State::Loading);
        // Tests the exact limit: one millisecond short of kPageTimeoutMs the job still runs, and
        // the next millisecond ends it.
        clock.advance(QVListState::kPageTimeoutMs - 1);
        drain();
        EXPECT_TRUE(w.state()->isRunning()) << "not before its time";
        clock.advance(1);
        ASSERT_TRUE(spinUntil([&] { return !w.state()->isRunning(); }));
        drain();
        EXPECT_EQ(w.state()->state(), QVListState::State::Failed);
        // The code tells a silent device from one that answered with an error such as
        // kDeviceError; the words shown differ accordingly.
        EXPECT_EQ(w.state()->failureCode(), kQVTimedOutCode);
        EXPECT_EQ(
            w.view()->shownWords(),
            QStringLiteral(
                "The device is not answering. Check that it is switched on and connected, then try again."));
        auto *retry = w.view()->findChild<QPushButton *>(QStringLiteral("listStateRetry"));
        ASSERT_NE(retry, nullptr);
        EXPECT_TRUE(retry->isVisible());
        EXPECT_FALSE(showsLoading(window));
        // The window goes first, so the answers released next find no list to fill. The default is
        // then put back to an answer that is not held, because the next window may use the same
        // method, as the picker and the hidden space do.
        widgets.clear();
        fake.releaseAllHeld();
        fake.setDefaultAnswer(QString::fromLatin1(w.method), FakeAnswer());
        drain();
        fake.clearCalls();
    }
}

// The transfer lists read the scheduler's lists in memory: no animation at all for that; a bulk command
// shows it until the command has run and the rows are in.
TEST_F(ListWindowStates, TransferListsShowLoadingOnlyWhileABulkCommandRuns) {
    // One paused upload gives the list a row and gives "start all" something to start, which the
    // enabled button below relies on.
    commands.uploads = {task(1, QVTransportTaskTypeUpload, QVTransportTaskStatusPause)};
    auto *uploads = keep(appkit::make<QVUploadViewController>());
    uploads->resize(900, 500);
    uploads->show();
    // Checked with no drain after show(): the row has to be there at once, without a turn of the
    // event loop.
    EXPECT_FALSE(showsLoading(uploads)) << "rows are copied at once";
    EXPECT_EQ(uploads->model()->rowCount(), 1);
    EXPECT_EQ(uploads->listState()->state(), QVListState::State::Filled);

    ASSERT_TRUE(uploads->allStartButton()->isEnabled());
    QTest::mouseClick(uploads->allStartButton(), Qt::LeftButton);
    EXPECT_TRUE(showsLoading(uploads)) << "the command runs on the next turn";
    // Disabled while the command is waiting, so a second click cannot queue it again.
    EXPECT_FALSE(uploads->allStartButton()->isEnabled());
    // The whole list is compared, so a command sent twice or a "pauseAll" fails here as well as a
    // missing one.
    ASSERT_TRUE(spinUntil([&] { return commands.calls == QStringList{QStringLiteral("startAll")}; }));
    drain();
    EXPECT_FALSE(showsLoading(uploads));
    EXPECT_FALSE(uploads->listState()->isRunning());

    // A restart: a new list over the scheduler's rows says nothing is loading once they are in.
    widgets.clear();
    commands.uploads.clear();
    auto *again = keep(appkit::make<QVUploadViewController>());
    again->resize(900, 500);
    again->show();
    drain();
    EXPECT_FALSE(showsLoading(again));
    EXPECT_EQ(again->listState()->state(), QVListState::State::Empty);

    // Neither finished list has been filled in this test, so this window must end Empty too.
    auto *finished = keep(appkit::make<QVTransportFinishedViewController>());
    finished->resize(900, 500);
    finished->show();
    drain();
    EXPECT_FALSE(showsLoading(finished));
    EXPECT_EQ(finished->listState()->state(), QVListState::State::Empty);
}

// The finished list follows the scheduler while it is shown: a transfer that finishes appears without a
// refresh and keeps the selected records selected; a hidden list catches up when shown.
TEST_F(ListWindowStates, AnOpenFinishedListShowsATransferThatFinishes) {
    commands.finishedUploads = {task(1, QVTransportTaskTypeUpload, QVTransportTaskStatusFinish)};
    auto *finished = keep(appkit::make<QVTransportFinishedViewController>());
    finished->resize(900, 500);
    finished->show();
    drain();
    // Has to hold before going on, because the selection below needs row 0 to exist.
    ASSERT_EQ(finished->model()->rowCount(), 1);
    finished->tableView()->selectRow(0);

    // The scheduler moves a finished download to its records and says the count changed.
    commands.finishedDownloads = {task(2, QVTransportTaskTypeDownload, QVTransportTaskStatusFinish)};
    // The canned list has already been changed at this point. The notification carries no rows; it
    // only makes the window read the lists again, so the change must come before the post.
    plat::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(kNotif_QVTransportCountChangeNotification));
    ASSERT_TRUE(spinUntil([&] { return finished->model()->rowCount() == 2; }));
    // The new download stands below the upload that was there, at row 1.
    EXPECT_EQ(finished->model()->task(1)->task_id, 2);
    EXPECT_FALSE(showsLoading(finished));
    const QModelIndexList selected = finished->tableView()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    // Compared by task id and not by row number, so the check still means the same record if a
    // refresh moves it.
    EXPECT_EQ(finished->model()->task(selected.first().row())->task_id, 1);
    EXPECT_TRUE(finished->topClearRecordButton()->isEnabled());

    // Hidden: nothing changes until it is shown again.
    finished->hide();
    commands.finishedDownloads.append(task(3, QVTransportTaskTypeDownload, QVTransportTaskStatusFinish));
    plat::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(kNotif_QVTransportCountChangeNotification));
    // Gives the hidden list every chance to react, so the unchanged count of 2 shows that it let
    // the notification pass.
    drain();
    EXPECT_EQ(finished->model()->rowCount(), 2);
    finished->show();
    drain();
    // Showing the window is enough to bring in the third record; no second notification is posted.
    EXPECT_EQ(finished->model()->rowCount(), 3);
}

// The transfer and share tables are the device lists' table: one frame round the focused row, drawn by the
// table, and Tab leaving the list for the next control (the arrows move in it).
TEST_F(ListWindowStates, TransferAndShareTablesFrameTheFocusedRowAndLetTabLeave) {
    auto *uploads = keep(appkit::make<QVUploadViewController>());
    auto *finished = keep(appkit::make<QVTransportFinishedViewController>());
    auto *failed = keep(new QVTransportShowErrorViewController);
    failed->viewDidLoad();  // its table is made with its view
    QVShareFilesViewController *shareList = shares();
    // Held as plain QTableView pointers, so that the loop can find out whether each one really is
    // a QVTableView.
    const std::pair<const char *, QTableView *> tables[] = {{"uploads", uploads->tableView()},
                                                            {"finished", finished->tableView()},
                                                            {"failed files", failed->tableView()},
                                                            {"shares", shareList->tableView()}};
    for (const auto &[what, table] : tables) {
        SCOPED_TRACE(what);
        ASSERT_NE(table, nullptr);
        // qobject_cast gives null for a table of another class, so this fails if a window goes
        // back to a plain QTableView.
        EXPECT_NE(qobject_cast<QVTableView *>(table), nullptr);
        // With cell navigation by Tab off, Qt passes the key on to move the focus to the next
        // control.
        EXPECT_FALSE(table->tabKeyNavigation());
        EXPECT_TRUE(table->property(appkit::kDrawsOwnFocusProperty).toBool());
    }
}
