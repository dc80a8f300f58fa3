// The file browser's keys, pressed on the real lists under the top bar against the in-memory device: each
// key and what it does (open, parent folder, delete question, rename editor, select all, reload), and keys
// typed into the rename editor staying the editor's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "QVNotifications.h"
#include "appkit/Animations.h"
#include "appkit/QVColors.h"
#include "files/QVFileActions.h"
#include "files/QVFilesViewController.h"
#include "files/QVTopFilesViewController.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeDeviceTree.h"
#include "testing/FakeFramework.h"
#include "testing/FakeNeighbours.h"
#include "testing/app_test_util.h"
#include "views/ListKeys.h"

namespace {

using apptest::drain;
using apptest::spinUntil;

// Runs table-driven and stepwise tests over one fixture, Keys, which builds a top controller on a
// fake framework and a fake device tree. A test selects a row by name, sends a key with press() to
// the table of whichever list is in front, then reads the controller stack, the models, the
// recorded framework calls or the question sheet. The session, the interface manager and the
// stored defaults are process-wide, so the fixture resets them before building the controller and
// clears them again at its end. Steps that wait on time move only when a test advances the
// fixture's fake clock.
constexpr const char kList[] = "qvNasGetFileListWithStartIndex";
constexpr const char kRename[] = "qvNasRenameFileWithFromPathInfo";

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

// One complete browser per instance. The fakes are declared before top, so they exist before the
// controller is built and outlive it on destruction.
struct Keys {
    FakeFramework fake;
    FakeDeviceTree tree;
    FakeDeleteOperations deletes;
    FakeViewers viewers;
    plat::FakeScheduler clock;
    std::unique_ptr<QVTopFilesViewController> top;

    Keys() {
        // The order matters: the session, the bucket ids, the framework and the tree's contents
        // are all in place before the controller is created, because loading it starts the first
        // listing.
        appkit::Animations::setEnabled(false);
        session().resetForTests();
        session().privateUserId = tree.privateBucket();
        session().publicUserId = tree.publicBucket();
        // This default is stored outside the fixture, so a value left by an earlier test would
        // otherwise reach this one's listings.
        plat::Defaults::standard()->remove(QLatin1String(QVFileListing::kSequenceTypeKey));
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        tree.attach(fake);
        tree.addFolder(tree.privateBucket(), "/docs/inner");
        tree.addFile(tree.privateBucket(), "/docs/a.txt");
        tree.addFile(tree.privateBucket(), "/b.txt");
        tree.addFile(tree.privateBucket(), "/c.jpg");
        top = std::make_unique<QVTopFilesViewController>();
        top->resize(1000, 700);
        top->viewDidLoad();
        top->show();
        top->activateWindow();
        // A Qt widget reports keyboard focus only while its window is active, so the focus checks
        // in the tests depend on this wait.
        EXPECT_TRUE(QTest::qWaitForWindowActive(top.get()));
        // Waits for the root's entries, so that the tests can look rows up by name straight away.
        EXPECT_TRUE(spinUntil([&] { return top->rootList()->model()->entryCount() == 4; }));
        front()->tableView()->setFocus();
    }
    // Held answers are released and delivered while the controller still exists, then the
    // controller goes, and only then is the framework pointer cleared. The manager holds the
    // address of a member of this struct, so it must not keep it past this point.
    ~Keys() {
        fake.releaseAllHeld();
        drain();
        top.reset();
        drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        session().resetForTests();
    }
    QVFilesViewController *front() const { return top->frontList(); }
    // Gives the row of the first entry with this name in the front list, or -1 when there is none.
    // select() passes the result on unchecked, so the name given there has to be in the list
    // already.
    int rowOf(const QString &name) const {
        for (int r = 0; r < front()->model()->entryCount(); ++r)
            if (front()->model()->entry(r)->name == name) return r;
        return -1;
    }
    // Sets both the current row and the selection, since the two are separate in Qt and the keys
    // may act on either. ClearAndSelect with Rows leaves exactly this whole row selected.
    void select(const QString &name) {
        const QModelIndex i = front()->model()->index(rowOf(name), 0);
        front()->tableView()->setCurrentIndex(i);
        front()->tableView()->selectionModel()->select(
            i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The target is looked up at the time of the press, so a key sent after a folder was opened
    // goes to the new list. Draining afterwards lets queued work finish before the caller checks
    // anything.
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(front()->tableView(), Qt::Key(key), mods);
        drain();
    }
    // Opens the folder by keyboard and returns once its listing has been answered. An ASSERT here
    // leaves only this helper, and the calling test goes on with its failure recorded.
    void openDocs() {
        select(QStringLiteral("docs"));
        press(Qt::Key_Return);
        ASSERT_TRUE(
            spinUntil([&] { return top->stack().size() == 1 && !front()->listing().isRequesting(); }));
        // Moves the fake clock on by the double-click interval, so that the next key does not fall
        // within the interval of this opening.
        clock.advance(QVFilesViewController::kDoubleClickIntervalMs);
    }
    // Search results for "b" in front, their search ended, the keyboard in them.
    void search() {
        // The search is answered in two batches: the single hit, then an empty one that closes it.
        // The wait for the last page further down needs that second batch.
        QList<QVNasFileInfoPtr> hits;
        auto e = std::make_shared<QVNasFileInfo>();
        e->name = QStringLiteral("b.txt");
        e->path = QStringLiteral("/b.txt");
        e->userId = tree.privateBucket();
        hits.append(e);
        fake.setDefaultAnswer("qvNasSearchForMultiWithSearchTitle",
                              FakeAnswer().withBatches({{hits, 1}, {{}, 2}}));
        // The words go into the session as well as into the notification, and are set before it is
        // posted.
        session().searchKey = QStringLiteral("b");
        plat::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(kNotif_com_qvNas_UserSearchInputEnd), QVariant(QStringLiteral("b")));
        drain();
        // The results are a list pushed over the root, so front() means the results from here on.
        ASSERT_EQ(top->stack().size(), 1);
        ASSERT_TRUE(spinUntil([&] { return front()->listing().isLastPage(); }));
        front()->tableView()->setFocus();
        select(QStringLiteral("b.txt"));
    }
    // Finds the question by object name anywhere below the top controller, and gives null while
    // none is there.
    QMessageBox *sheet() const { return top->findChild<QMessageBox *>(QStringLiteral("files.sheet")); }
};

}  // namespace

// Every case gets a fresh Keys, so no selection, opened folder or call count carries over. An
// ASSERT inside a case's function ends only that function, so the remaining cases still run, and
// the trace names the one that failed.
TEST(FileListKeys, EachKeyOfTheListDoesItsAction) {
    struct Case {
        const char *name;
        std::function<void(Keys &)> before;  // the list and its selection
        int key;
        Qt::KeyboardModifiers mods;
        std::function<void(Keys &)> check;  // what the user sees
    };
    const Case cases[] = {
        {"Return opens a folder", [](Keys &k) { k.select("docs"); }, Qt::Key_Return, Qt::NoModifier,
         [](Keys &k) {
             ASSERT_EQ(k.top->stack().size(), 1);
             EXPECT_EQ(k.front()->listing().folder()->path, "/docs");
             EXPECT_TRUE(k.front()->tableView()->hasFocus());  // the keys go on in the opened folder
         }},
        {"Enter opens a file in its viewer", [](Keys &k) { k.select("c.jpg"); }, Qt::Key_Enter,
         Qt::KeypadModifier,
         [](Keys &k) {
             // A file pushes no list. Its viewer opens after a delay on the fake clock, which is
             // why the clock is advanced before the events are read.
             EXPECT_TRUE(k.top->stack().isEmpty());
             k.clock.advance(QVFileActions::kOpenDelayMs);
             drain();
             EXPECT_TRUE(k.viewers.events.join(' ').contains("photo"))
                 << k.viewers.events.join(", ").toStdString();
         }},
        {"Backspace goes to the parent folder", [](Keys &k) { k.openDocs(); }, Qt::Key_Backspace,
         Qt::NoModifier,
         [](Keys &k) {
             EXPECT_TRUE(k.top->stack().isEmpty());
             EXPECT_EQ(k.front(), k.top->rootList());
             EXPECT_TRUE(k.front()->tableView()->hasFocus());
             EXPECT_TRUE(k.top->breadCrumbView()->items().isEmpty());
             // The folder come back from is the current row there, not ticked: no row selected, and the
             // bar offers no action on a selection.
             EXPECT_EQ(k.front()->model()->entry(k.front()->tableView()->currentIndex().row())->name, "docs");
             EXPECT_TRUE(k.front()->tableView()->selectionModel()->selectedRows().isEmpty());
             for (int r = 0; r < k.front()->model()->entryCount(); ++r)
                 EXPECT_FALSE(k.front()->model()->entry(r)->isSelected);
             EXPECT_FALSE(k.top->button(QVTopFilesViewController::Download)->isVisible());
             EXPECT_FALSE(k.top->button(QVTopFilesViewController::Delete)->isVisible());
             EXPECT_TRUE(k.top->button(QVTopFilesViewController::Refresh)->isVisible());
         }},
        {"Escape clears a Ctrl+A selection and the bar's actions with it",
         [](Keys &k) {
             // The selection is made with the key itself, and the Delete button is seen to appear
             // first. Without that, the later check that it is hidden could pass with nothing ever
             // selected.
             k.press(Qt::Key_A, Qt::ControlModifier);
             ASSERT_TRUE(k.top->button(QVTopFilesViewController::Delete)->isVisible());
         },
         Qt::Key_Escape, Qt::NoModifier,
         [](Keys &k) {
             EXPECT_TRUE(k.front()->tableView()->selectionModel()->selectedRows().isEmpty());
             EXPECT_FALSE(k.top->button(QVTopFilesViewController::Download)->isVisible());
             EXPECT_FALSE(k.top->button(QVTopFilesViewController::Delete)->isVisible());
             for (int r = 0; r < k.front()->model()->entryCount(); ++r)
                 EXPECT_FALSE(k.front()->model()->entry(r)->isSelected);  // no row drawn ticked
         }},
        {"Alt+Up goes to the parent folder", [](Keys &k) { k.openDocs(); }, Qt::Key_Up, Qt::AltModifier,
         [](Keys &k) { EXPECT_TRUE(k.top->stack().isEmpty()); }},
        {"Backspace closes the search results", [](Keys &k) { k.search(); }, Qt::Key_Backspace,
         Qt::NoModifier,
         [](Keys &k) {
             EXPECT_TRUE(k.top->stack().isEmpty());
             EXPECT_EQ(k.front(), k.top->rootList());
         }},
        {"F5 searches again", [](Keys &k) { k.search(); }, Qt::Key_F5, Qt::NoModifier,
         [](Keys &k) {
             // One call comes from search() in the preparation and the second from F5.
             EXPECT_EQ(k.fake.callCount("qvNasSearchForMultiWithSearchTitle"), 2);
             EXPECT_EQ(k.front()->listing().kind(), QVFileListing::Search);
         }},
        {"Backspace at the root stays", [](Keys &) {}, Qt::Key_Backspace, Qt::NoModifier,
         [](Keys &k) { EXPECT_EQ(k.front(), k.top->rootList()); }},
        {"Delete asks to delete the selection", [](Keys &k) { k.select("b.txt"); }, Qt::Key_Delete,
         Qt::NoModifier,
         [](Keys &k) {
             ASSERT_NE(k.sheet(), nullptr);
             EXPECT_TRUE(k.sheet()->isVisible());
             EXPECT_TRUE(k.sheet()->informativeText().startsWith("“b.txt”\n"))  // it names what it deletes
                 << k.sheet()->informativeText().toStdString();
             EXPECT_TRUE(k.deletes.operations.isEmpty());  // nothing before the answer
         }},
        {"F2 opens the name editor in place", [](Keys &k) { k.select("b.txt"); }, Qt::Key_F2, Qt::NoModifier,
         [](Keys &k) {
             ASSERT_TRUE(k.front()->isEditingName());
             // The editor is filled with the name without its extension: "b" for b.txt.
             EXPECT_EQ(k.front()->nameEditor()->text(), "b");
             EXPECT_TRUE(k.front()->nameEditor()->hasFocus());
         }},
        {"Ctrl+A selects every row", [](Keys &) {}, Qt::Key_A, Qt::ControlModifier,
         [](Keys &k) {
             // At least as many rows as entries, so table rows beyond the entries would not fail
             // the check.
             EXPECT_GE(k.front()->tableView()->selectionModel()->selectedRows().size(),
                       k.front()->model()->entryCount());
         }},
        {"F5 reloads the list from the device", [](Keys &k) { k.fake.clearCalls(); }, Qt::Key_F5,
         Qt::NoModifier,
         [](Keys &k) {
             EXPECT_EQ(k.fake.callCount(kList), 1);
             EXPECT_TRUE(k.fake.lastCall(kList).args.value(4).toBool());  // past the command cache
             // The old rows could satisfy the count below, so it is read only after the new answer
             // is in.
             ASSERT_TRUE(spinUntil([&] { return !k.front()->listing().isRequesting(); }));
             EXPECT_EQ(k.front()->model()->entryCount(), 4);
         }},
        {"Down moves the selection", [](Keys &k) { k.select("docs"); }, Qt::Key_Down, Qt::NoModifier,
         [](Keys &k) {
             const QModelIndexList rows = k.front()->tableView()->selectionModel()->selectedRows();
             ASSERT_EQ(rows.size(), 1);
             EXPECT_EQ(k.front()->model()->entry(rows[0].row())->name, "b.txt");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Keys k;
        c.before(k);
        k.press(c.key, c.mods);
        c.check(k);
    }
}

// Follows two keys through to their effect on the device side: Delete confirmed by Return, and F2
// confirmed by Return.
TEST(FileListKeys, DeleteThenReturnDeletesAndReturnInTheEditorRenamesWithoutOpening) {
    Keys k;
    k.select(QStringLiteral("b.txt"));
    k.press(Qt::Key_Delete);
    ASSERT_NE(k.sheet(), nullptr);
    QPushButton *ok = k.sheet()->findChild<QPushButton *>(QStringLiteral("files.sheet.ok"));
    EXPECT_TRUE(ok->isDefault());
    // Goes to the sheet directly, because press() would send it to the list's table. In a message
    // box Return clicks the default button, hence the check just before.
    QTest::keyClick(k.sheet(), Qt::Key_Return);
    drain();
    ASSERT_EQ(k.deletes.operations.size(), 1);
    EXPECT_EQ(k.deletes.operations[0]->files.value(0)->name, "b.txt");
    // The sheet's window is gone: the main window is the active one again (as the window manager does).
    k.top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(k.top.get()));

    k.select(QStringLiteral("docs"));
    k.press(Qt::Key_F2);
    ASSERT_TRUE(k.front()->isEditingName());
    k.front()->nameEditor()->setText(QStringLiteral("papers"));
    // Also sent directly, this time to the editor that holds the focus.
    QTest::keyClick(k.front()->nameEditor(), Qt::Key_Return);
    drain();
    EXPECT_EQ(k.fake.callCount(kRename), 1);
    EXPECT_TRUE(k.top->stack().isEmpty());  // the Return was the editor's, not an opening
    // The focus is checked once the rename has been answered and the editor's work is over.
    ASSERT_TRUE(spinUntil([&] { return !k.front()->isRenaming(); }));
    EXPECT_TRUE(k.front()->tableView()->hasFocus());
}

TEST(FileListKeys, TheFocusedListDrawsAFrameRoundItsCurrentRow) {
    Keys k;
    k.select(QStringLiteral("b.txt"));
    QVTableView *table = k.front()->tableView();
    const QRect frame = table->focusedRowRect();
    ASSERT_FALSE(frame.isEmpty());
    const QRect row = table->visualRect(k.front()->model()->index(k.rowOf("b.txt"), 0));
    EXPECT_EQ(frame.top(), row.top());
    // Allows two pixels for the border, which still rules out a frame round a single cell.
    EXPECT_GE(frame.width(), table->viewport()->width() - 2);  // the whole row, not one cell
    // Its colour is on screen along the row's left edge.
    const QImage shot = table->viewport()->grab().toImage();
    // Samples one pixel inside the left edge at half the row's height, away from the corners.
    EXPECT_EQ(shot.pixelColor(frame.left() + 1, frame.center().y()), QVColors::focusFrame());
    table->clearFocus();
    EXPECT_TRUE(table->focusedRowRect().isEmpty());
}

// The user's own refresh (F5, the bar's Refresh) asks the device whatever its command cache holds, for the
// listing; opening a folder goes through the cache.
TEST(FileListKeys, TheUsersRefreshAsksTheDevicePastTheCommandCache) {
    // The flag at argument 4 of the list call tells the two paths apart: false for a listing that
    // may use the cache, true for one that goes past it.
    Keys k;
    EXPECT_FALSE(k.fake.lastCall(kList).args.value(4).toBool());  // the first listing
    k.fake.clearCalls();
    QTest::mouseClick(k.top->button(QVTopFilesViewController::Refresh), Qt::LeftButton);
    // The call is counted when it is made, before its answer, so the wait also needs the request
    // to be over.
    ASSERT_TRUE(
        spinUntil([&] { return k.fake.callCount(kList) == 1 && !k.front()->listing().isRequesting(); }));
    EXPECT_TRUE(k.fake.lastCall(kList).args.value(4).toBool());
    EXPECT_EQ(k.front()->model()->entryCount(), 4);
    // Opening a folder: through the cache.
    k.fake.clearCalls();
    k.openDocs();
    EXPECT_FALSE(k.fake.lastCall(kList).args.value(4).toBool());
}
