// The file browser's list states against the in-memory device: after every way a list job can end, the
// loading animation is gone and the state's own words are on screen; a change this program announces
// for the folder shown brings its new rows without a refresh and keeps the selection; F5 reaches the list
// in front wherever the focus is in its window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "appkit/Animations.h"
#include "appkit/LoadingBubbles.h"
#include "appkit/MessageQueue.h"
#include "appkit/ProgressOverlay.h"
#include "files/QVFilesViewController.h"
#include "jobs/QVFolderChanges.h"
#include "jobs/QVJob.h"
#include "platform/Defaults.h"
#include "platform/Scheduler.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeDeviceTree.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"
#include "views/QVFootRefreshView.h"
#include "views/QVListStateView.h"

namespace {

using apptest::drain;
using apptest::spinUntil;

// Drives single list controllers, without the top bar, through loading, failing, refreshing and
// searching on a fake device. A test scripts what the device will do next, by failing, holding or
// answering a request, and only then opens the list, since opening starts the first request. It
// spins the event loop until the list state stops running, and compares the state, the words
// shown, the loading animation, the rows and the number of list calls. Timeouts and delays run on
// a fake scheduler where a test creates one, so they pass without real waiting.
constexpr const char kList[] = "qvNasGetFileListWithStartIndex";

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

// The fake device and the process-wide state around it. Tests declare it before their lists, so
// the lists are destroyed first and the framework they use outlives them.
struct Device {
    FakeFramework fake;
    FakeDeviceTree tree;
    Device() {
        appkit::Animations::setEnabled(false);
        session().resetForTests();
        session().privateUserId = tree.privateBucket();
        session().publicUserId = tree.publicBucket();
        // Removes a default that is stored outside this struct, so that no earlier value affects
        // the listings here.
        plat::Defaults::standard()->remove(QLatin1String(QVFileListing::kSequenceTypeKey));
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        tree.attach(fake);
    }
    // Answers still held are let go and delivered while the framework is in place. The manager's
    // pointer is cleared next, because it refers to a member that is about to be destroyed.
    ~Device() {
        fake.releaseAllHeld();
        drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        session().resetForTests();
    }
    // Builds a folder list and calls viewDidLoad() by hand, as no parent controller does it here.
    // The first request starts from this call, so failNext() and holdNext() have to come before
    // it. The folder lies in the tree's private bucket while the tests add files to bucket 7, so
    // the two must be the same number.
    std::unique_ptr<QVFilesViewController> open(const QString &path, QWidget *parent = nullptr) {
        auto f = std::make_shared<QVFileInfo>();
        f->path = path;
        f->isFolder = true;
        f->userId = tree.privateBucket();
        auto c = std::make_unique<QVFilesViewController>(QVFileListing::Folder, f, parent);
        c->resize(800, 500);
        c->viewDidLoad();
        c->show();
        return c;
    }
};

// Whether any loading animation of the list is on screen.
bool indicatorVisible(const QWidget &list) {
    // An animation counts when it is visible or still running, so one that was hidden without
    // being stopped is caught too.
    for (const auto *b : list.findChildren<appkit::LoadingBubbles *>())
        if (b->isVisible() || b->isAnimating()) return true;
    return false;
}

// The names in row order, so comparing two results also compares the sorting.
QStringList names(QVFilesViewController &c) {
    QStringList out;
    for (int r = 0; r < c.model()->entryCount(); ++r) out.append(c.model()->entry(r)->name);
    return out;
}

// False both when the state view has no such button and when the button is hidden.
bool retryShown(QVFilesViewController &c) {
    auto *retry = c.listStateView()->findChild<QPushButton *>(QStringLiteral("listStateRetry"));
    return retry && retry->isVisible();
}

}  // namespace

// Each case starts one list job and brings it to its end in a different way. The same checks then
// follow for all of them, so an ending that leaves the animation running or shows the wrong words
// fails under its own name.
TEST(FileListStates, EveryEndOfAListJobHidesTheIndicatorAndShowsItsStateInWords) {
    enum class End { Rows, Empty, DeviceError, TimedOut, Cancelled, Superseded };
    struct Case {
        const char *name;
        End end;
        QVListState::State state;
        QString words;  // on screen afterwards ("" none)
        bool retry;
    };
    // Words and a retry button are expected for the two failures, words alone for an empty folder,
    // and neither for rows, a cancelled job or a superseded one. The device error expects the text
    // that belongs to code 110005, which the loop below makes the device answer.
    const QList<Case> cases = {
        {"rows", End::Rows, QVListState::State::Filled, QString(), false},
        {"an empty folder", End::Empty, QVListState::State::Empty, QStringLiteral("This folder is empty"),
         false},
        {"a device error", End::DeviceError, QVListState::State::Failed,
         QStringLiteral("An upload must give its length"), true},
        {"a device that stops answering", End::TimedOut, QVListState::State::Failed,
         QStringLiteral(
             "The device is not answering. Check that it is switched on and connected, then try again."),
         true},
        {"cancelled before any answer", End::Cancelled, QVListState::State::Idle, QString(), false},
        {"superseded by a newer request", End::Superseded, QVListState::State::Filled, QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Device d;
        plat::FakeScheduler clock;
        if (c.end == End::Empty)
            d.tree.addFolder(7, "/d");
        else
            d.tree.fill(7, "/d", 30);
        // Set before the list opens, because opening sends the request that is to fail.
        if (c.end == End::DeviceError) d.tree.failNext(kList, 110005);
        // These three endings need a first request that stays unanswered, so its answer is held
        // back. The others are answered normally.
        const bool held = c.end == End::TimedOut || c.end == End::Cancelled || c.end == End::Superseded;
        if (held) d.tree.holdNext(kList);
        auto list = d.open("/d");
        if (held) {
            // A held answer shows that the request has reached the device, so the loading state
            // can be examined without a race against the reply.
            ASSERT_TRUE(spinUntil([&] { return d.fake.heldCount() == 1; }));
            // While the first page is under way: the animation and nothing else.
            EXPECT_TRUE(indicatorVisible(*list));
            EXPECT_EQ(list->listState()->state(), QVListState::State::Loading);
            EXPECT_EQ(list->listStateView()->shownWords(), QString());
        }
        // Exactly the page timeout passes on the fake clock while the answer is still held.
        if (c.end == End::TimedOut) clock.advance(QVListState::kPageTimeoutMs);
        if (c.end == End::Cancelled) list->listState()->cancel();
        // Only the first request was held, so this second one is answered and fills the list while
        // the first is still outstanding.
        if (c.end == End::Superseded) list->loadData();
        ASSERT_TRUE(spinUntil([&] { return !list->listState()->isRunning(); }));
        // A late answer of the ended request changes nothing.
        d.fake.releaseAllHeld();
        drain();
        drain();
        EXPECT_FALSE(list->listState()->isRunning());
        EXPECT_FALSE(indicatorVisible(*list));
        EXPECT_EQ(list->listState()->state(), c.state);
        EXPECT_EQ(list->listStateView()->shownWords(), c.words);
        EXPECT_EQ(retryShown(*list), c.retry);
        // Rows and the Filled state go together: a list in any other state has none in these
        // cases.
        EXPECT_EQ(list->model()->entryCount() > 0, c.state == QVListState::State::Filled);
        // Superseding sends a second request. The other endings stay at one, which also shows that
        // a failure or a timeout is not retried by itself.
        EXPECT_EQ(d.fake.callCount(kList), c.end == End::Superseded ? 2 : 1);
    }
}

// Only the next request is made to fail, so the one sent by the retry button gets the normal
// answer.
TEST(FileListStates, TryAgainAfterAFailureFillsTheList) {
    Device d;
    d.tree.fill(7, "/d", 12);
    d.tree.failNext(kList, 110005);
    auto list = d.open("/d");
    ASSERT_TRUE(spinUntil([&] { return list->listState()->state() == QVListState::State::Failed; }));
    auto *retry = list->listStateView()->findChild<QPushButton *>(QStringLiteral("listStateRetry"));
    ASSERT_TRUE(retry && retry->isVisible());
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return list->listState()->state() == QVListState::State::Filled; }));
    EXPECT_GT(list->model()->entryCount(), 0);
    // The failure's words have to go once the rows are there.
    EXPECT_EQ(list->listStateView()->shownWords(), QString());
    EXPECT_FALSE(indicatorVisible(*list));
}

TEST(FileListStates, AnAnnouncedChangeOfTheFolderShownBringsItsRowsKeepingTheSelection) {
    Device d;
    d.tree.addFile(7, "/d/a.txt", 10);
    d.tree.addFile(7, "/d/b.txt", 10);
    d.tree.addFile(7, "/d/d.txt", 10);
    auto list = d.open("/d");
    ASSERT_TRUE(spinUntil([&] { return list->model()->entryCount() == 3; }));
    const int b = int(names(*list).indexOf("b.txt"));
    // selectRow() also makes the row current, which the checks at the end rely on.
    list->tableView()->selectRow(b);
    d.fake.clearCalls();

    // Another folder's change, or another bucket's, asks nothing.
    QVFolderChanges::shared().announce(QVFolderRef{7, "/elsewhere"});
    QVFolderChanges::shared().announce(QVFolderRef{1, "/d"});
    drain();
    EXPECT_EQ(d.fake.callCount(kList), 0);

    // The new name sorts between b.txt and d.txt, so the refresh has to insert a row in the middle
    // and not just append one.
    d.tree.addFile(7, "/d/c.txt", 10);
    int loadingSeen = 0;
    // Counts at each state change, because an animation shown briefly during the refresh would be
    // gone again by the time the final checks run.
    QObject::connect(list->listState(), &QVListState::changed, list.get(), [&] {
        if (list->listState()->showsIndicator() || indicatorVisible(*list)) ++loadingSeen;
    });
    // The trailing slash is deliberate: "/d/" has to be recognised as the folder opened as "/d".
    QVFolderChanges::shared().announce(QVFolderRef{7, "/d/"});
    ASSERT_TRUE(spinUntil([&] { return names(*list).contains("c.txt"); }));
    EXPECT_EQ(names(*list), (QStringList{"a.txt", "b.txt", "c.txt", "d.txt"}));
    EXPECT_EQ(loadingSeen, 0);  // quiet: no animation over the rows
    const QModelIndexList selected = list->tableView()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(list->model()->entry(selected.front().row())->name, "b.txt");
    // The current row as well: Return opens b.txt, not the first row.
    const QModelIndex current = list->tableView()->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(list->model()->entry(current.row())->name, "b.txt");
    // The announcement cost one request, and the two foreign ones before it added none.
    EXPECT_EQ(d.fake.callCount(kList), 1);
}

// A folder upload into the folder shown announces the folder once per file: while the list's refresh is
// under way the announcements wait as one more refresh shortly after it, so 400 files ask two listings, not
// 400, and every new row is there without Refresh.
TEST(FileListStates, AnnouncementsDuringARefreshBecomeOneMoreRefreshAndBringEveryRow) {
    Device d;
    d.tree.addFile(7, "/d/a.txt", 10);
    d.tree.addFile(7, "/d/b.txt", 10);
    auto list = d.open("/d");
    ASSERT_TRUE(
        spinUntil([&] { return list->model()->entryCount() == 2 && !list->listState()->isRunning(); }));
    d.fake.clearCalls();

    // Holding the answer keeps the first refresh open for the whole loop, so the other 399
    // announcements all arrive during it.
    d.tree.holdNext(kList);  // the first refresh is still under way while the files land
    constexpr int kFiles = 400;
    for (int i = 0; i < kFiles; ++i) {
        // The number is padded to three digits, giving "up 000.txt" to "up 399.txt", the two names
        // looked for at the end.
        d.tree.addFile(7, QStringLiteral("/d/up %1.txt").arg(i, 3, 10, QLatin1Char('0')), 5);
        QVFolderChanges::shared().announce(QVFolderRef{7, "/d"});
        // Waits only after the first file. Once that refresh is held, the later announcements are
        // certain to fall within it.
        if (i == 0) {
            ASSERT_TRUE(spinUntil([&] { return d.fake.heldCount() == 1; }));
        }
    }
    drain();
    // Still one request after 400 announcements, as nothing more is asked while the first is open.
    EXPECT_EQ(d.fake.callCount(kList), 1);
    ASSERT_TRUE(d.fake.releaseHeld(kList));
    // The 400 new files and the two old ones make 402 rows, which still fit in one request of 500.
    ASSERT_TRUE(spinUntil([&] { return list->model()->entryCount() == kFiles + 2; }));
    ASSERT_TRUE(spinUntil([&] { return !list->listState()->isRunning(); }));
    drain();
    // The held refresh and the one follow-up that stands for the 399 announcements.
    EXPECT_EQ(d.fake.callCount(kList), 2);
    const QStringList shown = names(*list);
    EXPECT_TRUE(shown.contains("up 000.txt"));
    EXPECT_TRUE(shown.contains("up 399.txt"));
    EXPECT_EQ(list->listState()->state(), QVListState::State::Filled);
    EXPECT_FALSE(indicatorVisible(*list));
}

// A device answers at most 500 entries a request: a refresh of 1,200 entries shown asks them again as three
// pages one after the other, and they go in as one change keeping the selection and the first row in view.
TEST(FileListStates, ARefreshOfTwelveHundredShownEntriesAsksThreePagesAndKeepsTheSelection) {
    // Loads the whole folder page by page, marks rows far apart, scrolls to the middle, and then
    // compares everything after one announced refresh.
    Device d;
    plat::FakeScheduler clock;
    d.tree.fill(7, "/big", 1200);
    auto list = d.open("/big");
    ASSERT_TRUE(spinUntil([&] { return !list->listState()->isRunning(); }));
    // Asks for further pages the way the footer does. Each request starts after a delay on the
    // fake clock, so the clock is advanced before the wait.
    while (!list->listing().isLastPage()) {
        list->refreshViewDidLoading(nullptr);
        clock.advance(QVFilesViewController::kLoadMoreDelayMs);
        ASSERT_TRUE(spinUntil([&] { return !list->listState()->isRunning(); }));
    }
    const QStringList before = names(*list);
    // The next start index equals the number of entries, so nothing was skipped or asked twice
    // while loading.
    ASSERT_EQ(list->listing().nextStart(), 1200);
    // One row near each end. With 1200 rows the late one is row 1198, which belongs to the third
    // page of the refresh, while row 3 belongs to the first.
    const int early = 3, late = int(before.size()) - 2;
    list->tableView()->selectionModel()->select(
        QItemSelection(list->model()->index(early, 0), list->model()->index(early, 0)),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Select without clearing adds this row to the earlier one, so two separate rows are selected.
    list->tableView()->selectionModel()->select(
        QItemSelection(list->model()->index(late, 0), list->model()->index(late, 0)),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Row 700 lies in the second page of the refresh, so the position kept does not depend on the
    // first or last page.
    list->tableView()->scrollTo(list->model()->index(700, 0), QAbstractItemView::PositionAtTop);
    // The entry is remembered by name, so the later check is about what the user sees and not
    // about a row number.
    const QString top = list->model()->entry(list->tableView()->rowAt(0))->name;
    d.fake.clearCalls();
    // Applying each page as it came would reset the model three times, so counting the resets
    // tells that apart from one change at the end.
    int resets = 0;
    QObject::connect(list->model(), &QAbstractItemModel::modelReset, list.get(), [&] { ++resets; });

    QVFolderChanges::shared().announce(QVFolderRef{7, "/big"});
    // Three calls alone are not enough: the third may still be unanswered, so the job must be over
    // too.
    ASSERT_TRUE(spinUntil([&] { return d.fake.callCount(kList) == 3 && !list->listState()->isRunning(); }));
    drain();
    QList<int> starts, counts;
    for (const FakeCall &call : d.fake.calls())
        if (call.method == QLatin1String(kList)) {
            // Argument 0 is the start index and argument 1 the number of entries asked for.
            starts << call.args.value(0).toInt();
            counts << call.args.value(1).toInt();
        }
    EXPECT_EQ(starts, (QList<int>{0, 500, 1000}));
    EXPECT_EQ(counts, (QList<int>{500, 500, 500}));
    EXPECT_EQ(resets, 1);  // one change when the last page is in
    EXPECT_EQ(names(*list), before);
    QStringList selected;
    for (const QModelIndex &i : list->tableView()->selectionModel()->selectedRows())
        selected << list->model()->entry(i.row())->name;
    // selectedRows() promises no order, so both sides are sorted before they are compared.
    selected.sort();
    QStringList expected{before[early], before[late]};
    expected.sort();
    EXPECT_EQ(selected, expected);
    EXPECT_EQ(list->model()->entry(list->tableView()->rowAt(0))->name, top);
    EXPECT_FALSE(indicatorVisible(*list));
    EXPECT_EQ(list->listState()->state(), QVListState::State::Filled);
}

// A first load that fails puts the list in the Failed state, but a refresh of rows already shown
// must not: the rows and the Filled state stay as they were.
TEST(FileListStates, AFailedQuietRefreshKeepsTheRows) {
    Device d;
    d.tree.fill(7, "/d", 8);
    auto list = d.open("/d");
    ASSERT_TRUE(spinUntil([&] { return list->model()->entryCount() > 0; }));
    const QStringList before = names(*list);
    d.tree.failNext(kList, 110005);
    list->refreshShownPages();
    ASSERT_TRUE(spinUntil([&] { return !list->listState()->isRunning(); }));
    EXPECT_EQ(names(*list), before);
    EXPECT_EQ(list->listState()->state(), QVListState::State::Filled);
    EXPECT_FALSE(indicatorVisible(*list));
}

// Two lists share one window with a text field. The path in the latest list call tells which of
// them F5 reached, and the expected call count rises by one with each press.
TEST(FileListStates, F5RefreshesTheListInFrontWhereverTheFocusIsInItsWindow) {
    Device d;
    d.tree.fill(7, "/back", 3);
    d.tree.fill(7, "/front", 3);
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    column->addWidget(field);
    window.resize(800, 600);
    window.show();
    // The lists are both owned by a unique_ptr and parented to the window. They are declared after
    // the window and so destroyed before it, which takes them off its children. The other way
    // round, the window would delete them first and the pointers a second time.
    auto back = d.open("/back", &window);
    auto front = d.open("/front", &window);
    column->addWidget(back.get());
    column->addWidget(front.get());
    // Both first listings have to be over before the calls are cleared, or one of them could be
    // counted as an answer to F5.
    ASSERT_TRUE(
        spinUntil([&] { return !back->listState()->isRunning() && !front->listState()->isRunning(); }));
    window.activateWindow();
    field->setFocus();
    d.fake.clearCalls();

    // Focus in the search field: the list opened last is in front.
    QTest::keyClick(field, Qt::Key_F5);
    ASSERT_TRUE(spinUntil([&] { return d.fake.callCount(kList) == 1; }));
    // Argument 2 carries the path of the folder that is listed.
    EXPECT_EQ(d.fake.lastCall(kList).args.value(2).value<QVNasPathInfoPtr>()->operatePath, "/front");
    // The refresh is allowed to end before the next key, so each press starts from a list at rest.
    ASSERT_TRUE(spinUntil([&] { return !front->listState()->isRunning(); }));

    // Focus in a list: that list.
    back->tableView()->setFocus();
    QTest::keyClick(back->tableView(), Qt::Key_F5);
    ASSERT_TRUE(spinUntil([&] { return d.fake.callCount(kList) == 2; }));
    EXPECT_EQ(d.fake.lastCall(kList).args.value(2).value<QVNasPathInfoPtr>()->operatePath, "/back");
    ASSERT_TRUE(spinUntil([&] { return !back->listState()->isRunning(); }));

    // A hidden list is never in front.
    front->hide();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_F5);
    ASSERT_TRUE(spinUntil([&] { return d.fake.callCount(kList) == 3; }));
    EXPECT_EQ(d.fake.lastCall(kList).args.value(2).value<QVNasPathInfoPtr>()->operatePath, "/back");
    ASSERT_TRUE(spinUntil([&] { return !back->listState()->isRunning(); }));
}

// The same endings as for a folder, reached through the search call. An empty result has words of
// its own here, different from those of an empty folder.
TEST(FileListStates, ASearchEndsInItsStateWithoutTheIndicator) {
    struct Case {
        const char *name;
        FakeAnswer answer;
        bool stopsAnswering;
        QVListState::State state;
        QString words;
    };
    auto hit = std::make_shared<QVNasFileInfo>();
    hit->name = QStringLiteral("hit.txt");
    hit->path = QStringLiteral("/d/hit.txt");
    hit->userId = 7;
    // Results end with an empty closing batch, and a search that finds nothing consists of that
    // batch alone. The held answer is not released until the Device is destroyed, so only the
    // timeout can end that case.
    const QList<Case> cases = {
        {"results", FakeAnswer().withBatches({{{hit}, 1}, {{}, 2}}), false, QVListState::State::Filled,
         QString()},
        {"nothing found", FakeAnswer().withBatches({{{}, 2}}), false, QVListState::State::Empty,
         QStringLiteral("No matching files")},
        {"a failed search", FakeAnswer().withCode(110005), false, QVListState::State::Failed,
         QStringLiteral("An upload must give its length")},
        {"a device that stops answering", FakeAnswer().held(), true, QVListState::State::Failed,
         QStringLiteral(
             "The device is not answering. Check that it is switched on and connected, then try again.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Device d;
        plat::FakeScheduler clock;
        d.fake.script("qvNasSearchForMultiWithSearchTitle", c.answer);
        // Set after the Device is built, because its constructor resets the session and would wipe
        // the search words.
        session().searchKey = QStringLiteral("hit");
        // Built directly, since Device::open() makes folder lists only. The words come from the
        // session, so the file info stays empty.
        auto list =
            std::make_unique<QVFilesViewController>(QVFileListing::Search, std::make_shared<QVFileInfo>());
        list->resize(800, 500);
        list->viewDidLoad();
        list->show();
        if (c.stopsAnswering) {
            // The search must have reached the device before the clock moves, so that the timeout
            // applies to a request under way.
            ASSERT_TRUE(spinUntil([&] { return d.fake.heldCount() == 1; }));
            EXPECT_TRUE(indicatorVisible(*list));
            clock.advance(QVListState::kPageTimeoutMs);
        }
        ASSERT_TRUE(spinUntil([&] { return !list->listState()->isRunning(); }));
        drain();
        EXPECT_FALSE(indicatorVisible(*list));
        EXPECT_EQ(list->listState()->state(), c.state);
        EXPECT_EQ(list->listStateView()->shownWords(), c.words);
        // Trying again is offered for a failed search, but not for one that found nothing.
        EXPECT_EQ(retryShown(*list), c.state == QVListState::State::Failed);
    }
}

// A search that fails after some results came: the results stay, the reason is said over them, and the
// footer says they are not all (not "No more items"), with a click that searches again.
TEST(FileListStates, ASearchThatFailsAfterResultsSaysSoOverThemAndSearchesAgain) {
    struct Case {
        const char *name;
        int64_t end;  // how the first search ends after its first result; 1: it never does
        QString reason;
    };
    const QList<Case> cases = {
        {"the device refuses part way", 110001, QStringLiteral("The device does not know this command")},
        {"the device stops answering part way", 1,
         QStringLiteral("The device is not answering. Check that it is switched on and connected, then try "
                        "again.")},
    };
    // Makes one result in bucket 7 with its path below /d.
    auto hit = [](const char *name) {
        auto e = std::make_shared<QVNasFileInfo>();
        e->name = QString::fromLatin1(name);
        e->path = QStringLiteral("/d/") + e->name;
        e->userId = 7;
        return e;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Device d;
        plat::FakeScheduler clock;
        int searches = 0;
        // The source is set for the whole class and refers to local variables of this loop. The
        // destructor takes it away on every way out, including an ASSERT that returns early.
        struct Forget {
            ~Forget() { QVFilesViewController::setSearchSource({}); }
        } forget;
        // The first call delivers 40 results and ends with the case's code, or not at all when
        // that is 1. Each later call delivers two results, closes the batches and ends with 0.
        QVFilesViewController::setSearchSource([&](const QString &, auto batch, auto end) {
            if (++searches == 1) {
                QList<QVNasFileInfoPtr> first{hit("one.txt")};
                // 39 further results make 40 with the first, enough rows to overflow a list 500
                // pixels high. The scrolling further down needs that.
                for (int i = 0; i < 39; ++i)
                    first.append(hit(qPrintable(QStringLiteral("more-%1.txt").arg(i))));
                batch(first, 1);
                if (c.end != 1) end(c.end);
                return;
            }
            batch({hit("one.txt"), hit("two.txt")}, 1);
            batch({}, 2);
            end(0);
        });
        session().searchKey = QStringLiteral("t");
        auto list =
            std::make_unique<QVFilesViewController>(QVFileListing::Search, std::make_shared<QVFileInfo>());
        list->resize(800, 500);
        list->viewDidLoad();
        list->show();
        ASSERT_TRUE(spinUntil([&] { return list->model()->entryCount() == 40; }));
        // Only the silent case needs the clock: no end was reported, so the timeout is what stops
        // the job.
        if (c.end == 1) clock.advance(QVListState::kPageTimeoutMs);
        ASSERT_TRUE(spinUntil([&] { return !list->listState()->isRunning(); }));
        drain();
        EXPECT_EQ(names(*list).value(0), "one.txt");
        // The state stays Filled because rows are shown. The failure is reported separately, by
        // failedOverRows().
        EXPECT_EQ(list->listState()->state(), QVListState::State::Filled);
        EXPECT_TRUE(list->listState()->failedOverRows());
        EXPECT_EQ(list->listStateView()->shownWords(), QString());  // no state drawn instead of the rows
        QVAutoFootRefreshView *footer = list->loadMoreFooter();
        ASSERT_NE(footer, nullptr);
        EXPECT_TRUE(footer->isLoadFailed());
        EXPECT_EQ(footer->titleLabel()->text(),
                  "The search did not finish: these are not all the results. Click to search again.");
        EXPECT_EQ(footer->toolTip(), c.reason);
        // The reason appears as a message over the list, with the same text as the footer's
        // tooltip.
        appkit::ProgressOverlay *said = appkit::MessageQueue::of(list.get())->current();
        ASSERT_NE(said, nullptr);
        EXPECT_EQ(said->labelText(), c.reason);
        // Scrolled to the end of the results, the footer still says so (nothing is asked by the scroll).
        QScrollBar *bar = list->tableView()->verticalScrollBar();
        // Without a scroll range the next step would move nothing and prove nothing.
        ASSERT_GT(bar->maximum(), 0);
        bar->setValue(bar->maximum());
        drain();
        // Reaching the end of the rows does not start another search by itself, so the count stays
        // at the first one.
        EXPECT_EQ(searches, 1);
        EXPECT_TRUE(footer->isLoadFailed());
        EXPECT_EQ(footer->titleLabel()->text(),
                  "The search did not finish: these are not all the results. Click to search again.");

        // A click on the footer searches again; this time the search ends.
        QTest::mouseClick(footer, Qt::LeftButton, {}, footer->rect().center());
        // The count rises when the search begins, so the wait also needs its job to be over.
        ASSERT_TRUE(spinUntil([&] { return searches == 2 && !list->listState()->isRunning(); }));
        drain();
        // The new results replace the 40 old ones. Were they added instead, one.txt would be
        // listed twice.
        EXPECT_EQ(names(*list), (QStringList{"one.txt", "two.txt"}));
        // The failure marks are cleared by a search that ends properly, and the footer returns to
        // its ordinary closing words.
        EXPECT_FALSE(list->listState()->failedOverRows());
        EXPECT_FALSE(footer->isLoadFailed());
        EXPECT_EQ(footer->titleLabel()->text(), "No more items");
    }
}
