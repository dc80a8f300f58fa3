// The file list's actions driven like a user: rows chosen in the table, sheets and windows found and
// pressed, operations answered by the scripted framework and the neighbours' fakes.
#include "files/QVFileActions.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTest>
#include <QWindow>
#include <functional>

#include "appkit/Animations.h"
#include "appkit/ProgressOverlay.h"
#include "appkit/WindowPlacement.h"
#include "files/QVFilesViewController.h"
#include "hiddenspace/QVPasswordAlertDialog.h"
#include "model/QVNasDeviceUserInfo.h"
#include "model/QVNasFileListInfo.h"
#include "platform/Scheduler.h"
#include "session/QVAccessData.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "shares/QVShareCreateViewController.h"
#include "testing/FakeFramework.h"
#include "testing/FakeNeighbours.h"
#include "testing/NoExchangeOnMain.h"
#include "testing/WindowManagerProbe.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

namespace {

using apptest::drain;
using apptest::spinUntil;

// The framework call that fills a file list. The fixture scripts one answer to it before the list
// loads; tests that open a picker or let a list load again also give it a default answer, because
// the scripted one is used up by then.
constexpr char kList[] = "qvNasGetFileListWithStartIndex";
// The two ids differ, so that an entry's userId alone tells the spaces apart. The entries of
// rootPage() and the list's root belong to kPrivate; the public-space row comes from the list
// itself.
constexpr int64_t kPublic = 1;
constexpr int64_t kPrivate = 2;

// One object for the whole process, so whatever a test stores here would reach the next one.
// Fixture resets it both when it is built and when it is destroyed.
QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

// The root list: row 0 the public space, then A/ B/ (folders), then a.jpg b.mp3 c.jpg d.mp3 e.mp4 f.txt.
FakeAnswer rootPage() {
    // The page is built afresh on each call. The model keeps entries by pointer and a move
    // rewrites their paths, so a page shared between tests or answers could carry changes over.
    auto p = std::make_shared<QVNasFileListInfo>();
    // A trailing slash marks a folder. The page goes on after f.txt with three subtitle names in
    // mixed case, so the list holds more rows than the names most tests ask for.
    for (const char *n : {"A/", "B/", "a.jpg", "b.mp3", "c.jpg", "d.mp3", "e.mp4", "f.txt", "notes.Srt",
                          "Movie.srt", "movie.ASS"}) {
        auto e = std::make_shared<QVNasFileInfo>();
        QString name = QString::fromUtf8(n);
        e->isFolder = name.endsWith('/');
        // The slash is cut after the folder flag has been read from it and before the path is
        // built: "A/" becomes a folder named A at /A, while "a.jpg" keeps its name and lies at
        // /a.jpg.
        if (e->isFolder) name.chop(1);
        e->name = name;
        e->path = "/" + name;
        e->userId = kPrivate;
        // Ten bytes for each entry, folders included. The space checks below lean on this: one
        // free byte is too little for a.jpg, 1 << 20 is plenty.
        e->size = 10;
        p->fileList.append(e);
    }
    // Both counts equal the number of entries, which makes this page the whole listing, with
    // nothing left to ask for.
    p->count = p->totalCount = int32_t(p->fileList.size());
    return FakeAnswer().withData(QVariant::fromValue(p));
}

// A shown list with eleven entries, a scripted framework and fakes for the neighbours the actions
// call: transfers, deletes, shares, password alerts and viewers. The fakes are declared before the
// list, so they are built first and destroyed after it. The actions pointer belongs to the list
// and is dead once the list is reset.
struct Fixture {
    apptest::NoExchangeOnMain noExchangeOnMain;  // copy and move ask their name checks from a worker
    FakeFramework fake;
    FakeTransportManage transports;
    FakeDeleteOperations deletes;
    FakeShareWindows shares;
    FakePasswordAlerts alerts;
    FakeViewers viewers;
    std::unique_ptr<QVFilesViewController> list;
    QVFileActions *actions = nullptr;

    // The order matters: session ids, framework and scripted page must be in place before
    // viewDidLoad, which asks for the listing. Set up later, the list would load against an empty
    // session or no framework.
    explicit Fixture(QVFileListing::Kind kind = QVFileListing::Root) {
        // Without animations, windows and overlays reach their final state at once, so checks
        // right after an action do not depend on elapsed time.
        appkit::Animations::setEnabled(false);
        session().resetForTests();
        session().privateUserId = kPrivate;
        session().publicUserId = kPublic;
        fake.setStarted(true);
        fake.setSessionToken(77);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        fake.script(kList, rootPage());
        auto root = std::make_shared<QVFileInfo>();
        root->path = "/";
        root->isFolder = true;
        root->userId = kPrivate;
        list = std::make_unique<QVFilesViewController>(kind, root);
        list->resize(800, 600);
        list->viewDidLoad();
        list->show();
        actions = list->fileActions();
        // The page arrives through the event loop, so the constructor waits until rows are there;
        // before that rowOf() would find nothing. A search list is not waited for, since it has no
        // listing to load by itself.
        if (kind != QVFileListing::Search) spinUntil([&] { return list->model()->entryCount() > 5; });
    }
    ~Fixture() {
        // Held requests are answered first, while the list and the fakes still live, and drained,
        // so that no answer arrives for a destroyed list. The second drain lets deferred deletions
        // run before the framework pointer is cleared; the fake it points to dies with this
        // fixture.
        fake.releaseAllHeld();
        drain();
        list.reset();
        drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        session().resetForTests();
    }
    // Gives the first row with that name, or -1. Beware that -1 passed on to a menu action means
    // "no clicked row": a misspelt name would then act on the selection instead of failing.
    int rowOf(const QString &name) const {
        for (int r = 0; r < list->model()->entryCount(); ++r)
            if (list->model()->entry(r)->name == name) return r;
        return -1;
    }
    // Replaces the selection with whole rows. The order of the names does not carry over to the
    // action, which takes the rows in list order: selecting B, a.jpg, A still yields A first.
    void select(const QStringList &names) {
        list->tableView()->clearSelection();
        for (const QString &n : names)
            list->tableView()->selectionModel()->select(
                list->model()->index(rowOf(n), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Found by object name among the list's children, so null means that no question is open.
    // Tests use that as the proof that an action asked nothing.
    QMessageBox *sheet() const { return list->findChild<QMessageBox *>("files.sheet"); }
    // Takes the object name of a button, not its text. The ASSERT leaves this helper alone, not
    // the calling test, so a missing sheet is recorded as a failure and the test goes on after the
    // call. The drain lets the work started by the button begin.
    void press(const char *button) {
        QMessageBox *box = sheet();
        ASSERT_NE(box, nullptr);
        QTest::mouseClick(box->findChild<QPushButton *>(button), Qt::LeftButton);
        drain();
    }
    QStringList names() const {
        QStringList out;
        // Starts at row 1 to leave out the public-space row, which is not one of the page's
        // entries.
        for (int r = 1; r < list->model()->entryCount(); ++r) out << list->model()->entry(r)->name;
        return out;
    }
};

// Reduces entries to their names, so that a failed comparison prints something readable and the
// order of the entries is checked along with them. The entries must not be null.
QStringList namesOf(const QList<QVFileInfoPtr> &entries) {
    QStringList out;
    for (const auto &e : entries) out << e->name;
    return out;
}

}  // namespace

// Which rows an action takes, one row per way of starting it.
TEST(FileActions, RowsActedOnFollowTheClickAndNeverThePublicRowOrTheFooter) {
    // Two rows are selected at the start, so that the cases can tell "acts on the selection" from
    // "acts on the clicked row".
    Fixture f;
    f.select({"a.jpg", "b.mp3"});
    struct Case {
        const char *how;
        int clicked;
        QStringList expected;
    };
    // Entry rows run from 0 to entryCount() - 1, so the count itself is the first row past them,
    // where the load-more row stands.
    const int footer = f.list->model()->entryCount();
    // The public row and the footer give an empty list although two files are selected: neither is
    // part of the selection, so the action is about that row alone, and that row has no entry to
    // act on. Falling back to the selection here would act on files the user did not point at.
    const QList<Case> cases = {
        {"top bar", -1, {"a.jpg", "b.mp3"}},
        {"click on a selected row", f.rowOf("b.mp3"), {"a.jpg", "b.mp3"}},
        {"click on an unselected row", f.rowOf("f.txt"), {"f.txt"}},
        {"click on the public row", 0, {}},
        {"click on the footer", footer, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        EXPECT_EQ(namesOf(f.actions->entriesForMenuAction(c.clicked)), c.expected);
    }
    // The public row selected with others never takes part.
    f.list->tableView()->selectionModel()->select(f.list->model()->index(0, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(namesOf(f.actions->entriesForMenuAction(-1)), (QStringList{"a.jpg", "b.mp3"}));
    // Hover acts on its own row whatever is selected; the footer's hover does nothing.
    f.actions->fileCellOperationMenuType(6, f.rowOf("f.txt"));
    // An ASSERT, because the next line reads the first element. The selection is still a.jpg,
    // b.mp3 and the public row, yet f.txt alone is shared.
    ASSERT_EQ(f.shares.shared.size(), 1);
    EXPECT_EQ(namesOf(f.shares.shared[0]), QStringList{"f.txt"});
    f.actions->fileCellOperationMenuType(6, footer);
    f.actions->fileCellOperationMenuType(6, 0);
    // The count is still the one from f.txt: neither the footer nor row 0 started a share.
    EXPECT_EQ(f.shares.shared.size(), 1);
    // None left: no window, no operation.
    f.list->tableView()->clearSelection();
    // A click on the public row with an empty selection, as opposed to the -1 calls that follow,
    // where there is neither a clicked row nor a selection. Both must end before anything is
    // opened.
    f.actions->menuShareItemAction(0);
    EXPECT_EQ(f.shares.shared.size(), 1);
    f.actions->menuDeleteItemAction(-1);
    f.actions->menuCopyItemAction(-1);
    f.actions->menuHidenSpaceItemAction(-1);
    EXPECT_EQ(f.sheet(), nullptr);
    EXPECT_EQ(f.actions->selectPathWindowCtrl(), nullptr);
    // The hidden-space way starts by asking the device whether the space is on, so a count of zero
    // shows that it ended before its first request, not merely before a window.
    EXPECT_EQ(f.fake.callCount("qvNasGetHideSpaceEnable"), 0);
}

TEST(FileActions, DeleteAsksThenDeletesFilesAndFoldersInRowOrderAndRemovesThem) {
    Fixture f;
    // Selected out of order on purpose. The question names the first entry in row order, so it
    // must read “A” and not “B”, and the count covers files and folders together: 3 items.
    f.select({"B", "a.jpg", "A"});
    f.actions->menuDeleteItemAction(-1);
    // The question names what it deletes and says where the items go: the device moves them into its
    // recycle bin.
    ASSERT_NE(f.sheet(), nullptr);
    EXPECT_EQ(f.sheet()->text(), "Delete the selected items?");
    EXPECT_EQ(
        f.sheet()->informativeText(),
        "“A” and others, 3 items\n\nThey go to the device's recycle bin, from which they can be restored.");
    f.press("files.sheet.cancel");
    // The declined question leaves no operation behind. The same selection is then deleted below,
    // which also shows that cancelling did not disturb the selected rows.
    EXPECT_TRUE(f.deletes.operations.isEmpty());

    // The fake reports these steps before it ends, so the progress path runs as well as the final
    // one.
    f.deletes.progress = {0.5f, 1.0f};
    f.actions->menuDeleteItemAction(-1);
    f.press("files.sheet.ok");
    // One operation carries both kinds, split into files and folders, each list in row order.
    // Folders and files are not sent as separate deletes.
    ASSERT_EQ(f.deletes.operations.size(), 1);
    EXPECT_EQ(namesOf(f.deletes.operations[0]->files), QStringList{"a.jpg"});
    EXPECT_EQ(namesOf(f.deletes.operations[0]->folders), (QStringList{"A", "B"}));
    // The rows go after the operation has ended, so the first check waits. The next two do not
    // wait: the entries must leave together, not one by one over several rounds of the event loop.
    ASSERT_TRUE(spinUntil([&] { return !f.names().contains("A"); }));
    EXPECT_FALSE(f.names().contains("B"));
    EXPECT_FALSE(f.names().contains("a.jpg"));
    // The photo list is worked out from the rows as they are now, so the deleted a.jpg is gone
    // from it without a reload of the listing.
    EXPECT_EQ(namesOf(f.actions->photoEntries()), QStringList{"c.jpg"});
    // Nothing may stay selected after the removal. A leftover selection would stand for rows that
    // moved up into the freed places, and the next top-bar action would take them.
    EXPECT_TRUE(f.list->tableView()->selectionModel()->selectedRows().isEmpty());
}

TEST(FileActions, AFailedDeleteKeepsTheRows) {
    Fixture f;
    // Makes the delete end in failure. The test starts from the hover menu, whose type 3 goes
    // through the same question as the menu, so the sheet has to be confirmed first.
    f.deletes.finalStatus = 3;
    f.actions->fileCellOperationMenuType(3, f.rowOf("f.txt"));
    f.press("files.sheet.ok");
    ASSERT_EQ(f.deletes.operations.size(), 1);
    // The operation's end and what follows from it may take separate rounds of the event loop.
    // Both are let through, so that f.txt is looked for after the failure was handled and not
    // before.
    drain();
    drain();
    EXPECT_TRUE(f.names().contains("f.txt"));
    // The overlay must come down on failure too, or it would lie over a list that has nothing more
    // to wait for.
    EXPECT_EQ(f.list->heldProgressHUD(), nullptr);
}

TEST(FileActions, DownloadGoesToTheRememberedFolderOrThroughTheDialog) {
    Fixture f;
    f.select({"a.jpg"});
    // With the folder remembered the transfer starts at once, into the stored path and without a
    // question.
    QVAccessData::saveIsRememberDownloadPath(true);
    QVAccessData::saveDefaultDownloadPath("/home/u/Stuff");
    f.actions->menuDownloadItemAction(-1);
    ASSERT_EQ(f.transports.added.size(), 1);
    EXPECT_EQ(f.transports.added[0].direction, static_cast<QVTransferDirection>(2));
    EXPECT_EQ(f.transports.added[0].target->path, "/home/u/Stuff");
    EXPECT_EQ(f.actions->setWindowController(), nullptr);

    // Now the question opens. The transfer from the first half stays in the fake, so a count of 1
    // after the cancel means that nothing was added.
    QVAccessData::saveIsRememberDownloadPath(false);
    f.actions->menuDownloadItemAction(-1);
    ASSERT_NE(f.actions->setWindowController(), nullptr);
    QTest::mouseClick(f.actions->setWindowController()->contentViewController()->cancelButton,
                      Qt::LeftButton);
    EXPECT_EQ(f.transports.added.size(), 1);
}

// A download the transfer list refuses to store says so on a sheet of the list's window, with every word of
// the reason (the list's file and the system's words), and stays until the user closes it.
TEST(FileActions, ARefusedDownloadIsSaidWholeOnASheetThatStays) {
    // Declared before the fixture, so that the fake clock is in place while the list is built and
    // outlives it.
    plat::FakeScheduler clock;
    Fixture f;
    // A long path without spaces, a code in brackets and a closing sentence: words that a short
    // notice might cut or rewrite. The sheet's text is compared with the whole string.
    f.transports.refusal = QStringLiteral(
        "This transfer cannot be stored: the transfer list "
        "/root/.local/share/data/qvnas/tessera/QVTaskDatabase/eb7264c1d0a94f3e.sqlite cannot be opened or "
        "written (Permission denied).");
    f.select({"a.jpg"});
    QVAccessData::saveIsRememberDownloadPath(true);
    QVAccessData::saveDefaultDownloadPath("/home/u/Stuff");
    f.actions->menuDownloadItemAction(-1);
    QMessageBox *sheet = nullptr;
    // The sheet is looked for from the list's window, not through sheet(): it carries the name
    // job.failed and need not be a child of the list itself.
    ASSERT_TRUE(spinUntil([&] {
        sheet = f.list->window()->findChild<QMessageBox *>(QStringLiteral("job.failed"));
        return sheet != nullptr && sheet->isVisible();
    }));
    EXPECT_EQ(sheet->text(), f.transports.refusal);
    EXPECT_EQ(sheet->parentWidget()->window(), f.list->window());
    // The refusal is said once: no brief notice may stand beside the sheet.
    for (auto *box : f.list->findChildren<appkit::ProgressOverlay *>(QStringLiteral("hud.brief")))
        EXPECT_FALSE(box->isVisible()) << box->labelText().toStdString();
    // The sheet may be deleted when it closes, so it is followed by a QPointer from here on; the
    // raw pointer could be left dangling.
    QPointer<QMessageBox> kept(sheet);
    // A minute of fake time passes without waiting. A notice that closes by timer would be gone
    // afterwards.
    clock.advance(60000);
    drain();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->isVisible());
    kept->findChild<QPushButton *>(QStringLiteral("job.failed.ok"))->click();
    drain();
    // Hidden or already deleted both count as closed; which of them happens depends on when the
    // deferred deletion runs.
    EXPECT_TRUE(kept.isNull() || !kept->isVisible());
}

// The download folder question belongs to the list's window: a child window of it (kept over it by the
// window manager) and window-modal, so that a click on the list neither reaches the list nor hides the
// question; its answer then downloads.
TEST(FileActions, TheDownloadFolderQuestionStaysOverItsWindow) {
    Fixture f;
    f.select({"a.jpg"});
    QVAccessData::saveIsRememberDownloadPath(false);
    f.actions->menuDownloadItemAction(-1);
    QVSetWindowController *question = f.actions->setWindowController();
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(spinUntil([&] { return question->isVisible(); }));
    // The parent ties the question to the window, the window flag keeps it a separate top-level
    // window, and the modality blocks the list's window. All three are needed: a child without the
    // window flag would be drawn inside the list.
    EXPECT_EQ(question->parentWidget(), f.list->window());
    EXPECT_TRUE(question->isWindow());
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    // The transient parent is read from the native window, which exists once the question has been
    // shown; hence the wait above and this guard.
    ASSERT_NE(question->windowHandle(), nullptr);
    EXPECT_EQ(question->windowHandle()->transientParent(), f.list->window()->windowHandle());

    // A click on another row of the list's window, as the window system hands it over.
    QAbstractItemView *table = f.list->tableView();
    // A row other than the selected a.jpg, so that a click getting through would show as a change
    // of selection.
    const QModelIndex other = f.list->model()->index(f.rowOf("f.txt"), 0);
    QWidget *window = f.list->window();
    // The click is sent to the window, not to the table widget. This way it passes Qt's check for
    // modal windows as a real click does; an event sent straight to the widget would skip that
    // check and prove nothing.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      table->viewport()->mapTo(window, table->visualRect(other).center()));
    drain();
    EXPECT_TRUE(question->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), question);
    EXPECT_FALSE(table->selectionModel()->isRowSelected(other.row(), {})) << "the click reached the list";

    // The question is still usable after the blocked click: its own button adds the transfer and
    // closes it.
    QTest::mouseClick(question->contentViewController()->downloadButton, Qt::LeftButton);
    ASSERT_EQ(f.transports.added.size(), 1);
    EXPECT_FALSE(question->isVisible());
}

// Under a window manager (openbox), as a user has one: each question, sheet and picker that the list opens
// names the list's window as its own (WM_TRANSIENT_FOR) and stays over it after a click on the list; the
// questions keep the click from the list while they ask, the pickers let it through, and after Escape the
// list takes clicks again. The password of the hidden space is asked over the list's window even when the
// user went on in another window of the program while the device answered.
TEST(UnderWindowManager, QuestionsAndPickersStayOverTheListsWindow) {
    // noWindowManager() gives the reason as text, and an empty text means that a window manager is
    // running. Without one the stacking and the transient hints cannot be observed, so the test is
    // skipped rather than failed.
    if (const QString why = apptest::noWindowManager(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    // An answer holding one number, as the hidden space's switch and password status give it: 1
    // for yes, 0 for no.
    auto number = [](int n) { return FakeAnswer().withData(QVariant::fromValue<qint64>(n)); };
    // One way of opening a window from the list. The function returns that window, or null if it
    // did not appear; blocks says whether the list must be deaf to clicks while it is open.
    struct Case {
        const char *name;
        std::function<QWidget *(Fixture &, QWidget &elsewhere)> open;  // `elsewhere`: another window
        bool blocks;
    };
    const Case cases[] = {
        {"download-folder-question",
         [](Fixture &f, QWidget &) -> QWidget * {
             // Forgets the remembered folder, since a remembered one would start the transfer
             // without opening the question. The stored setting is not part of the fixture, so
             // each case that needs it sets it.
             QVAccessData::saveIsRememberDownloadPath(false);
             f.actions->menuDownloadItemAction(-1);
             return f.actions->setWindowController();
         },
         true},
        {"refused-download-report",
         [](Fixture &f, QWidget &) -> QWidget * {
             f.transports.refusal = QStringLiteral("This transfer cannot be stored.");
             QVAccessData::saveIsRememberDownloadPath(true);
             f.actions->menuDownloadItemAction(-1);
             QMessageBox *sheet = nullptr;
             // The result of the wait is not checked here. If the sheet does not come, the pointer
             // returned is null or not visible, and that is for the caller to judge.
             spinUntil([&] {
                 sheet = f.list->window()->findChild<QMessageBox *>(QStringLiteral("job.failed"));
                 return sheet != nullptr && sheet->isVisible();
             });
             return sheet;
         },
         true},
        {"copy-picker",
         [](Fixture &f, QWidget &) -> QWidget * {
             // The pickers are the cases with blocks set to false: the user may go on working in
             // the list while choosing a target.
             f.actions->menuCopyItemAction(-1);
             return f.actions->selectPathWindowCtrl();
         },
         false},
        {"delete-question",
         [](Fixture &f, QWidget &) -> QWidget * {
             f.actions->menuDeleteItemAction(-1);
             return f.sheet();
         },
         true},
        {"failure-report",
         [](Fixture &f, QWidget &) -> QWidget * {
             // The report is opened directly with a real message, so no copy has to be run into a
             // failure just to look at its window.
             f.actions->showReport(
                 QVPrivateTools::localizedOrKey(QStringLiteral("QV_Remind_Operate_Delete_Failed")));
             return f.actions->report();
         },
         true},
        {"share-window",
         [](Fixture &f, QWidget &) -> QWidget * {
             // Installs the real share window as the share view, because this case needs a window
             // on the screen that the window manager can handle. It is then found by name among
             // the top-level windows, as the actions keep no pointer to it.
             QVShareCreateViewController::installAsShareView();
             f.actions->menuShareItemAction(-1);
             for (QWidget *w : QApplication::topLevelWidgets())
                 if (w->objectName() == QLatin1String("share.window") && w->isVisible()) return w;
             return nullptr;
         },
         false},
        {"hidden-space-password",
         [&number](Fixture &f, QWidget &other) -> QWidget * {
             // The space is on and locked: its password is asked once the device has said so.
             f.fake.script("qvNasGetHideSpaceEnable", number(1));
             // The three answers lead to the password question: switch on, password set, and a
             // details request refused with the code for a locked space.
             f.fake.script("qvNasGetHideSpacePasswordStatus", number(1));
             f.fake.script("qvNasGetHideSpaceInfo", FakeAnswer().withCode(110019));
             QVPasswordAlertWindow::install();
             // Meanwhile the user went on in another window of the program.
             other.setGeometry(1180, 760, 200, 80);
             other.show();
             // The click below goes to the screen through the server, so the window must have been
             // taken over by the window manager first; before that its place on the screen is not
             // settled.
             if (!spinUntil([&] { return apptest::isManaged(&other); })) return nullptr;
             apptest::serverClick(apptest::screenRect(&other, false).center());
             // The other window must be the active one when the move starts. Otherwise an alert
             // that wrongly attaches itself to the active window would still land over the list,
             // and the case would pass for the wrong reason.
             if (!spinUntil([&] { return other.isActiveWindow(); })) return nullptr;
             f.actions->menuHidenSpaceItemAction(-1);
             QWidget *alert = nullptr;
             // The alert appears after three answers from the device, so it is waited for. It is
             // looked for among the top-level windows by name, since the list does not hold it.
             spinUntil([&] {
                 for (QWidget *w : QApplication::topLevelWidgets())
                     if (w->objectName() == QLatin1String("hidden.passwordAlert") && w->isVisible())
                         alert = w;
                 return alert != nullptr;
             });
             return alert;
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        QWidget elsewhere;
        // The copy picker loads a listing of its own after the fixture's scripted page has been
        // used. A default answer serves that and later requests.
        f.fake.setDefaultAnswer(kList, rootPage());
        f.select({"a.jpg"});
        // The check gets a function instead of a window, so that it controls when the window is
        // opened. The viewport is the place it clicks to see whether the list is covered, blocked
        // or free.
        apptest::expectTiedToItsWindow(
            f.list->tableView()->viewport(), [&] { return c.open(f, elsewhere); }, c.blocks,
            QString::fromLatin1(c.name));
    }
}

namespace {
// The X server and the program agree that `w` has the keyboard.
bool hasTheKeyboard(const QWidget *w) {
    // Both sides are compared because they can differ: the server may give the keyboard to a
    // window that a modal one blocks, and keys typed then reach nobody.
    return apptest::keyboardWindow() == w->winId() && QGuiApplication::focusWindow() == w->windowHandle();
}
}  // namespace

// Under a window manager: the folder chooser of the Download folder question, a question of a question, keeps
// the keys after a click on the list's window, which both block: a key typed then reaches it without a click
// on it first.
TEST(UnderWindowManager, AQuestionsOwnQuestionKeepsTheKeysAfterAClickOnTheList) {
    if (const QString why = apptest::noWindowManager(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    Fixture f;
    f.fake.setDefaultAnswer(kList, rootPage());
    f.select({"a.jpg"});
    QWidget *window = f.list->window();
    // The list's window must be on the screen and managed before a question is opened over it, or
    // the window manager has nothing to keep the question over.
    ASSERT_TRUE(spinUntil([&] { return window->isVisible() && apptest::isManaged(window); }));
    QVAccessData::saveIsRememberDownloadPath(false);
    f.actions->menuDownloadItemAction(-1);
    QPointer<QVSetWindowController> question = f.actions->setWindowController();
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(spinUntil([&] { return question->isVisible() && apptest::isManaged(question); }));
    // Opens the chooser as the question's own button would. From here there are two levels: the
    // chooser blocks the question, and the question blocks the list.
    question->contentViewController()->showOpenPanelAction();
    QPointer<QFileDialog> chooser = question->contentViewController()->openPanel();
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(spinUntil([&] { return chooser->isVisible() && apptest::isManaged(chooser); }));
    // The chooser names the question as its window, not the list. The chain is chooser, question,
    // list, and it keeps the three stacked in that order.
    EXPECT_EQ(apptest::transientFor(chooser), question->winId());
    // The chooser must hold the keyboard before the click, so that the check after the click tells
    // whether it kept it or got it back.
    ASSERT_TRUE(spinUntil([&] { return hasTheKeyboard(chooser); }));

    // A point of the list that neither window covers. Clicking the centre could hit one of the
    // questions and would then say nothing about the list. No such point means that the screen
    // layout does not allow the test.
    const std::optional<QPoint> at =
        apptest::uncoveredPoint(f.list->tableView()->viewport(), {question.data(), chooser.data()});
    ASSERT_TRUE(at.has_value()) << "the questions cover all of the list";
    ASSERT_TRUE(apptest::serverClick(*at));
    drain();
    apptest::saveScreenPicture(QStringLiteral("download-folder-chooser"));
    // Waits instead of checking once: the window manager may first hand the keyboard to the
    // clicked window, and the program then has to bring it back to the chooser.
    ASSERT_TRUE(spinUntil([&] { return chooser && hasTheKeyboard(chooser); }))
        << "the keyboard stays with a window the chooser blocks";
    // The key goes through the server to whichever window has the keyboard, with no widget named.
    // If the chooser closes, the key reached it; the question below must stay open, since one
    // Escape answers one window.
    ASSERT_TRUE(apptest::serverKey(QStringLiteral("Escape")));
    EXPECT_TRUE(spinUntil([&] { return !chooser || !chooser->isVisible(); })) << "the key reached nothing";
    EXPECT_TRUE(question && question->isVisible());
}

// Under a window manager, whose frames hold the windows: the Download folder question opens where it was at
// each of five openings (the place kept from one to the next, as from one run of the program to the next).
TEST(UnderWindowManager, TheDownloadFolderQuestionReopensWhereItWas) {
    if (const QString why = apptest::noWindowManager(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    Fixture f;
    f.fake.setDefaultAnswer(kList, rootPage());
    f.select({"a.jpg"});
    QWidget *window = f.list->window();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible() && apptest::isManaged(window); }));
    // The program knows where the window manager put the list's window, over which the question opens.
    ASSERT_TRUE(spinUntil([&] { return window->frameGeometry() == apptest::screenRect(window, true); }));
    QVAccessData::saveIsRememberDownloadPath(false);
    // Starts without a stored place, so that an earlier test cannot decide where the first opening
    // lands. The same call at the end leaves nothing behind for later tests.
    appkit::WindowPlacement::forget(QStringLiteral("settingsWindow"));
    std::optional<QRect> first;
    for (int opening = 1; opening <= 5; ++opening) {
        SCOPED_TRACE(opening);
        f.actions->menuDownloadItemAction(-1);
        QPointer<QVSetWindowController> question = f.actions->setWindowController();
        ASSERT_NE(question, nullptr);
        // Framed, and the program knows where the frame is, as once a user has seen it.
        QRect frame;
        // Three things must hold before the place counts: the window is managed, its outer
        // rectangle differs from its inner one (so the frame is on), and Qt reports the same frame
        // as the server. Closing earlier could store a place measured without the frame.
        ASSERT_TRUE(spinUntil([&] {
            if (!question->isVisible() || !apptest::isManaged(question)) return false;
            frame = apptest::screenRect(question, true);
            return frame != apptest::screenRect(question, false) && question->frameGeometry() == frame;
        }));
        // The first opening sets the mark for the other four. Comparing with the first and not
        // with the previous one also catches a small drift: a shift of a few pixels at each
        // opening adds up.
        if (!first)
            first = frame;
        else
            EXPECT_EQ(frame.topLeft(), first->topLeft()) << "it moved";
        question->contentViewController()->cancelButtonAction();
        // The old window must be gone before the next round, or the next action could find it
        // still open instead of opening a new one that reads the stored place.
        ASSERT_TRUE(spinUntil([&] { return !question || !question->isVisible(); }));
        drain();
    }
    appkit::WindowPlacement::forget(QStringLiteral("settingsWindow"));
}

TEST(FileActions, CopyOpensThePickerWithTheEntriesAndRunsIntoTheChosenFolder) {
    Fixture f;
    // These two are selected, but the action starts on f.txt, which is not. The picker must
    // therefore receive f.txt alone.
    f.select({"a.jpg", "b.mp3"});
    f.fake.setDefaultAnswer(kList, rootPage());
    f.actions->menuCopyItemAction(f.rowOf("f.txt"));
    ASSERT_NE(f.actions->selectPathWindowCtrl(), nullptr);
    QVSelectPathViewController *picker = f.actions->selectPathWindowCtrl()->contentViewController();
    EXPECT_EQ(picker->operationType(), 1);
    EXPECT_EQ(namesOf(picker->operationFiles()), QStringList{"f.txt"});
    auto space = std::make_shared<QVNasDeviceUserSpaceInfo>();
    // 1048576 free bytes against the 10 of f.txt, so the space check lets the copy through.
    space->diskFreeSize = 1 << 20;
    f.fake.setDefaultAnswer("qvNasGetUserSpaceInfo", FakeAnswer().withData(QVariant::fromValue(space)));
    f.fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110202));
    // The copy request stays unanswered, which keeps the operation running with its overlay up
    // until the test presses Cancel.
    f.fake.setDefaultAnswer("qvNasCopyToWithFromInfo", FakeAnswer().held());
    // Folder A, whose listing (the same page) holds a f.txt too.
    auto *tree = picker->findChild<QAbstractItemView *>(QStringLiteral("selectPath.tree"));
    ASSERT_NE(tree, nullptr);
    QModelIndex folderA;
    // The tree fills through the event loop, so the search for the folder is repeated until its
    // row exists. The loop stops at the first match and keeps it for the selection below.
    ASSERT_TRUE(spinUntil([&] {
        for (int r = 0; r < tree->model()->rowCount() && !folderA.isValid(); ++r)
            if (tree->model()->index(r, 0).data().toString() == "A") folderA = tree->model()->index(r, 0);
        return folderA.isValid();
    }));
    tree->selectionModel()->setCurrentIndex(folderA, QItemSelectionModel::ClearAndSelect);
    // The first press checks the target for equal names. The listing given for A contains f.txt,
    // so the picker stays open with a warning; the second press, below, is the user's consent to
    // go on.
    QTest::mouseClick(picker->okButton, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !picker->isChecking(); }));
    EXPECT_TRUE(f.actions->selectPathWindowCtrl()->isVisible());  // warned
    QTest::mouseClick(picker->okButton, Qt::LeftButton);
    // One held request means that the copy has really been sent. Cancelling before that would not
    // test the stop of a running operation.
    ASSERT_TRUE(spinUntil([&] { return f.fake.heldCount() == 1; }));
    EXPECT_EQ(f.fake.lastCall("qvNasCopyToWithFromInfo").args.value(1).value<QVNasPathInfoPtr>()->operatePath,
              "/A");
    ASSERT_NE(f.list->heldProgressHUD(), nullptr);
    // Cancel on the overlay stops the copy: the open request is cancelled and the overlay goes, and a box
    // in its place says how much of it went (the device keeps it).
    f.list->heldProgressHUD()->findChild<QPushButton *>()->click();
    drain();
    // Closing the overlay is not enough; the device must be told to stop, and told once.
    EXPECT_EQ(f.fake.callCount("qvNasCancelOperateTaskWithRequest"), 1);
    EXPECT_EQ(f.list->heldProgressHUD(), nullptr);
    ASSERT_NE(f.actions->report(), nullptr);
    EXPECT_TRUE(f.actions->report()->isVisible());
    // 0 of 1, because the request for f.txt was never answered and so its file does not count as
    // copied.
    EXPECT_EQ(f.actions->report()->text(),
              "Copy cancelled after 0 of 1 files. The files already copied stay in the target folder.");
    EXPECT_TRUE(f.names().contains("f.txt"));  // a copy leaves the list alone
}

TEST(FileActions, AMoveRemovesTheRowsAndInSearchResultsRewritesTheirPaths) {
    for (bool search : {false, true}) {
        SCOPED_TRACE(search ? "search results" : "folder list");
        Fixture f;
        // With this answer to the name check the move goes on without a question about replacing;
        // the tests that run a copy or move to its end use it as their default.
        f.fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110202));
        // Holding the shared pointer keeps the entry alive after the list has dropped its row, so
        // that its path can still be rewritten and read below.
        const QVFileInfoPtr moved = f.list->model()->entry(f.rowOf("f.txt"));
        ASSERT_TRUE(moved);
        f.actions->moveFileOperateWithPathInfo(QVNasPathInfo::sharePath("/Movies", 7), {moved});
        ASSERT_TRUE(spinUntil([&] { return f.actions->currentOperation()->hasEnded(); }));
        drain();
        if (!search) {
            EXPECT_FALSE(f.names().contains("f.txt"));
        }
        // The rewrite is a static function that works on the entries alone, so it is called
        // directly. The root is the edge case: joining "/" and "f.txt" must give /f.txt, not
        // //f.txt.
        QVFileActions::searchFileCtrlMoveMenuModifyResultWithPathInfo(QVNasPathInfo::sharePath("/", 7),
                                                                      {moved});
        EXPECT_EQ(moved->path, "/f.txt");
        // A second call on the same entry gives /Movies/f.txt. The new path is built from the
        // target and the entry's own name, so repeated moves do not pile up folders. The owner
        // changes to the target's 7 as well.
        QVFileActions::searchFileCtrlMoveMenuModifyResultWithPathInfo(QVNasPathInfo::sharePath("/Movies", 7),
                                                                      {moved});
        EXPECT_EQ(moved->path, "/Movies/f.txt");
        EXPECT_EQ(moved->userId, 7);
    }
}

TEST(FileActions, ShortSpaceTakesTheOverlayDownWithItsText) {
    Fixture f;
    auto s = std::make_shared<QVNasDeviceUserSpaceInfo>();
    // One free byte against the 10 of a.jpg, which makes the operation end at its space check.
    s->diskFreeSize = 1;
    f.fake.script("qvNasGetUserSpaceInfo", FakeAnswer().withData(QVariant::fromValue(s)));
    // Called without the picker, so the check under test is the operation's own and not one made
    // while choosing the folder.
    f.actions->copyFileOperateWithPathInfo(QVNasPathInfo::sharePath("/B", kPrivate),
                                           {f.list->model()->entry(f.rowOf("a.jpg"))});
    ASSERT_TRUE(spinUntil([&] { return f.actions->currentOperation()->hasEnded(); }));
    drain();
    EXPECT_EQ(f.list->heldProgressHUD(), nullptr);
    // The operation has ended and the device was not asked to copy: the shortage is found before
    // the first transfer, so no partial copy is left in the target.
    EXPECT_EQ(f.fake.callCount("qvNasCopyToWithFromInfo"), 0);
}

// The way into the hidden space, one row per state of the space.
TEST(FileActions, HiddenSpaceMoveAsksOnlyWhatIsMissing) {
    // One state of the hidden space and what must follow from it. unlocked and infoStored are what
    // the session already knows, script is what the device answers, alertAnswers is what the user
    // does; the remaining fields are the expected outcome, with requests in the order of sending.
    struct Case {
        const char *name;
        bool unlocked, infoStored;
        QList<std::pair<const char *, FakeAnswer>> script;
        QList<QPair<int64_t, QString>> alertAnswers;
        bool sheetShown;  // the switch-on sheet, answered with its first button
        int alerts;
        QStringList requests;
        bool moved;
        int leftRefreshed;
    };
    auto number = [](int n) { return FakeAnswer().withData(QVariant::fromValue<qint64>(n)); };
    // The details of the space. The user id 9 is what the move needs from them: it becomes the
    // bucket the entries are moved to.
    auto info = [] {
        auto u = std::make_shared<QVNasDeviceUserInfo>();
        u->user_id = 9;
        return FakeAnswer().withData(QVariant::fromValue(u));
    };
    // In alertAnswers 1000 goes with a typed password and 1001 with a cancelled alert. Successful
    // rows end with a name check, the move and a new listing; the others stop at the request or
    // question that ended the way.
    const QList<Case> cases = {
        {"off: switch-on sheet, password, move",
         false,
         false,
         {{"qvNasGetHideSpaceEnable", number(0)}, {"qvNasGetHideSpaceInfo", info()}},
         {{1000, "secret-42"}},
         true,
         1,
         {"qvNasGetHideSpaceEnable", "qvNasTurnOnHideSpace", "qvNasSetHideSpacePassword",
          "qvNasGetHideSpaceInfo", "qvNasIsExistedWithPathInfo", "qvNasMoveToWithFromInfo",
          "qvNasGetFileListWithStartIndex"},
         true,
         1},
        {"on with a password: no prompt",
         false,
         false,
         {{"qvNasGetHideSpaceEnable", number(1)},
          {"qvNasGetHideSpacePasswordStatus", number(1)},
          {"qvNasGetHideSpaceInfo", info()}},
         {},
         false,
         0,
         {"qvNasGetHideSpaceEnable", "qvNasGetHideSpacePasswordStatus", "qvNasGetHideSpaceInfo",
          "qvNasIsExistedWithPathInfo", "qvNasMoveToWithFromInfo", "qvNasGetFileListWithStartIndex"},
         true,
         0},
        {"on without a password: the set-password alert",
         false,
         false,
         {{"qvNasGetHideSpaceEnable", number(1)},
          {"qvNasGetHideSpacePasswordStatus", number(0)},
          {"qvNasGetHideSpaceInfo", info()}},
         {{1000, "secret-42"}},
         false,
         1,
         {"qvNasGetHideSpaceEnable", "qvNasGetHideSpacePasswordStatus", "qvNasSetHideSpacePassword",
          "qvNasGetHideSpaceInfo", "qvNasIsExistedWithPathInfo", "qvNasMoveToWithFromInfo",
          "qvNasGetFileListWithStartIndex"},
         true,
         0},
        {"unlocked with the details stored: the move only",
         true,
         true,
         {},
         {},
         false,
         0,
         {"qvNasIsExistedWithPathInfo", "qvNasMoveToWithFromInfo", "qvNasGetFileListWithStartIndex"},
         true,
         0},
        {"the enable query fails",
         false,
         false,
         {{"qvNasGetHideSpaceEnable", FakeAnswer().withCode(-1)}},
         {},
         false,
         0,
         {"qvNasGetHideSpaceEnable"},
         false,
         0},
        {"the password alert is cancelled after switching on",
         false,
         false,
         {{"qvNasGetHideSpaceEnable", number(0)}},
         {{1001, ""}},
         true,
         1,
         {"qvNasGetHideSpaceEnable", "qvNasTurnOnHideSpace"},
         false,
         1},
        {"setting the password fails",
         false,
         false,
         {{"qvNasGetHideSpaceEnable", number(1)},
          {"qvNasGetHideSpacePasswordStatus", number(0)},
          {"qvNasSetHideSpacePassword", FakeAnswer().withCode(-1)}},
         {{1000, "secret-42"}},
         false,
         1,
         {"qvNasGetHideSpaceEnable", "qvNasGetHideSpacePasswordStatus", "qvNasSetHideSpacePassword"},
         false,
         0},
        {"the details cannot be read",
         true,
         false,
         {{"qvNasGetHideSpaceInfo", FakeAnswer().withCode(-1)}},
         {},
         false,
         0,
         {"qvNasGetHideSpaceInfo"},
         false,
         0},
        {"locked on the device: its password, the unlock, then the move",
         false,
         false,
         {{"qvNasGetHideSpaceEnable", number(1)},
          {"qvNasGetHideSpacePasswordStatus", number(1)},
          {"qvNasGetHideSpaceInfo", FakeAnswer().withCode(110019)},
          {"qvNasGetHideSpaceInfo", info()}},
         {{1000, "secret-42"}},
         false,
         1,
         {"qvNasGetHideSpaceEnable", "qvNasGetHideSpacePasswordStatus", "qvNasGetHideSpaceInfo",
          "qvNasLoginHideSpaceByPassword", "qvNasGetHideSpaceInfo", "qvNasIsExistedWithPathInfo",
          "qvNasMoveToWithFromInfo", "qvNasGetFileListWithStartIndex"},
         true,
         0},
        {"locked: a wrong password is asked again, then cancelled",
         false,
         false,
         {{"qvNasGetHideSpaceEnable", number(1)},
          {"qvNasGetHideSpacePasswordStatus", number(1)},
          {"qvNasGetHideSpaceInfo", FakeAnswer().withCode(110019)},
          {"qvNasLoginHideSpaceByPassword", FakeAnswer().withCode(110017)}},
         {{1000, "not-it-42"}, {1001, ""}},
         false,
         2,
         {"qvNasGetHideSpaceEnable", "qvNasGetHideSpacePasswordStatus", "qvNasGetHideSpaceInfo",
          "qvNasLoginHideSpaceByPassword"},
         false,
         0},
        {"locked: the unlock cancelled",
         false,
         false,
         {{"qvNasGetHideSpaceEnable", number(1)},
          {"qvNasGetHideSpacePasswordStatus", number(1)},
          {"qvNasGetHideSpaceInfo", FakeAnswer().withCode(110019)}},
         {{1001, ""}},
         false,
         1,
         {"qvNasGetHideSpaceEnable", "qvNasGetHideSpacePasswordStatus", "qvNasGetHideSpaceInfo"},
         false,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110202));
        // Answers to the same method are used in the order given. The locked case scripts the
        // details twice: first refused, then, after the unlock, with the user id.
        for (const auto &[m, a] : c.script) f.fake.script(m, a);
        f.alerts.answers = c.alertAnswers;
        // Set after the fixture is built, because its constructor resets the session.
        session().isLoginHideSpace = c.unlocked;
        // The stored details carry the same id 9 as the device's answer, so the check of the
        // move's target holds whichever source was used.
        if (c.infoStored) {
            auto h = std::make_shared<QVFileInfo>();
            h->path = "/";
            h->userId = 9;
            session().qvHiddenSpaceInfo = h;
        }
        int refreshed = 0;
        f.actions->refreshLeftHiddenSpace = [&] { ++refreshed; };
        // Forgets the requests made while the list was loading, so that the comparison below
        // starts with the first request of the action.
        f.fake.clearCalls();
        f.actions->fileCellOperationMenuType(5, f.rowOf("f.txt"));
        drain();
        if (c.sheetShown) {
            f.press("files.sheet.ok");
        } else {
            EXPECT_EQ(f.sheet(), nullptr);
        }
        // The requests form a chain in which one answer starts the next request or alert, so a
        // single drain would stop partway.
        for (int i = 0; i < 10; ++i) drain();
        // Rows that end before the move have no operation, and the condition is true at once for
        // them. For the others it waits for the operation to end, 2000 ms at the longest.
        spinUntil([&] { return !f.actions->currentOperation() || f.actions->currentOperation()->hasEnded(); },
                  2000);
        drain();
        QStringList requests;
        // Requests for file addresses are left out, as they are not steps of the way being
        // checked.
        for (const QString &n : f.fake.callNames())
            if (n.startsWith("qvNas") && n != "qvNasGetFileUriByToken") requests << n;
        // Joined into one string, so that a mismatch prints both sequences whole and the point
        // where they part can be seen.
        EXPECT_EQ(requests.join(' '), c.requests.join(' '));
        EXPECT_EQ(f.alerts.shown.size(), c.alerts);
        EXPECT_EQ(!f.names().contains("f.txt"), c.moved);
        // The count follows the switching on, not the move: where the space was switched on and
        // the password then cancelled, nothing moves, yet the main window must still show the new
        // entry.
        EXPECT_EQ(refreshed, c.leftRefreshed);
        if (c.moved) {
            const auto to =
                f.fake.lastCall("qvNasMoveToWithFromInfo").args.value(1).value<QVNasPathInfoPtr>();
            ASSERT_TRUE(to);
            EXPECT_EQ(to->operateBucketId, 9);
        }
        if (f.fake.callCount("qvNasLoginHideSpaceByPassword") > 0) {
            // The unlock: one entry for the space's password, its words, and the password sent as typed.
            ASSERT_FALSE(f.alerts.shown.isEmpty());
            EXPECT_TRUE(f.alerts.shown[0].existingPassword);
            EXPECT_EQ(f.alerts.shown[0].messageText,
                      "The hidden space is locked. Enter its password to move the items into it.");
            EXPECT_EQ(f.alerts.shown[0].buttons, (QStringList{"Unlock", "Cancel"}));
            EXPECT_EQ(f.alerts.shown[0].errorText, QString());
            // Compares with the first answer, which suits both kinds of row: the unlocked one
            // sends secret-42, and the one with a wrong password sends not-it-42 once before the
            // second alert is cancelled.
            EXPECT_EQ(f.fake.lastCall("qvNasLoginHideSpaceByPassword").args.value(0).toString(),
                      c.alertAnswers[0].second);
            // Unlocked here, unlocked for the hidden-space tab too.
            EXPECT_EQ(session().isLoginHideSpace, c.moved);
        }
        // Two alerts mean a refused password. The second one still asks for the existing password
        // and carries the reason, where the first had an empty error line.
        if (c.alerts == 2) {
            EXPECT_TRUE(f.alerts.shown[1].existingPassword);
            EXPECT_EQ(f.alerts.shown[1].errorText, "Wrong password (110017)");
        }
    }
}

// The way into the hidden space from the file list, one row per road through the lock flow: what the user is
// asked, what goes to the device, and the words shown. A declined question sends nothing more; a device that
// errs or stops answering is said once, in words, and nothing moves.
TEST(FileActions, TheWayIntoTheHiddenSpaceAsksSendsAndSaysWhatTheLockFlowDecides) {
    // What the test does with the switch-on question: None also demands that no question is shown.
    enum class Sheet { None, Ok, Cancel };
    struct Case {
        const char *name;
        QList<std::pair<const char *, FakeAnswer>> script;
        Sheet sheet;                             // the switch-on question and the button pressed
        QList<QPair<int64_t, QString>> answers;  // the password alerts' answers, in order
        QStringList alerts;                      // each alert shown: "new" or "unlock: <its error line>"
        QStringList requests;                    // the hidden-space requests, in order
        const char *silent = nullptr;            // held unanswered until the device counts as silent
        QStringList words;                       // the notices shown
        bool moved = false;
    };
    // One pair of answers serves both yes-or-no requests, the switch and the password status.
    const FakeAnswer on = FakeAnswer().withData(QVariant::fromValue<qint64>(1));
    const FakeAnswer off = FakeAnswer().withData(QVariant::fromValue<qint64>(0));
    const FakeAnswer locked = FakeAnswer().withCode(110019);
    auto user = std::make_shared<QVNasDeviceUserInfo>();
    user->user_id = 9;
    const FakeAnswer details = FakeAnswer().withData(QVariant::fromValue(user));
    const QString stateWords = "The hidden space's state could not be read.";
    // The three requests that every locked row begins with, kept in one place so that a row lists
    // just what comes after them.
    const QStringList lockedWay = {"qvNasGetHideSpaceEnable", "qvNasGetHideSpacePasswordStatus",
                                   "qvNasGetHideSpaceInfo"};
    const QList<Case> cases = {
        {"switched off: the switch-on question, a first password, then the move",
         {{"qvNasGetHideSpaceEnable", off}, {"qvNasGetHideSpaceInfo", details}},
         Sheet::Ok,
         {{1000, "secret-42"}},
         {"new"},
         {"qvNasGetHideSpaceEnable", "qvNasTurnOnHideSpace", "qvNasSetHideSpacePassword",
          "qvNasGetHideSpaceInfo"},
         nullptr,
         {"Done"},
         true},
        {"switched off, the question declined: nothing sent",
         {{"qvNasGetHideSpaceEnable", off}},
         Sheet::Cancel,
         {},
         {},
         {"qvNasGetHideSpaceEnable"},
         nullptr,
         {},
         false},
        {"switched off, the first password declined: nothing sent, said",
         {{"qvNasGetHideSpaceEnable", off}},
         Sheet::Ok,
         {{1001, ""}},
         {"new"},
         {"qvNasGetHideSpaceEnable", "qvNasTurnOnHideSpace"},
         nullptr,
         {"The hidden space's password could not be set."},
         false},
        {"locked: its password, a wrong one said, the right one goes on",
         {{"qvNasGetHideSpaceEnable", on},
          {"qvNasGetHideSpacePasswordStatus", on},
          {"qvNasGetHideSpaceInfo", locked},
          {"qvNasLoginHideSpaceByPassword", FakeAnswer().withCode(110017)},
          {"qvNasGetHideSpaceInfo", details}},
         Sheet::None,
         {{1000, "not-it-42"}, {1000, "secret-42"}},
         {"unlock: ", "unlock: Wrong password (110017)"},
         lockedWay + QStringList{"qvNasLoginHideSpaceByPassword", "qvNasLoginHideSpaceByPassword",
                                 "qvNasGetHideSpaceInfo"},
         nullptr,
         {"Done"},
         true},
        {"locked, the password declined: nothing sent",
         {{"qvNasGetHideSpaceEnable", on},
          {"qvNasGetHideSpacePasswordStatus", on},
          {"qvNasGetHideSpaceInfo", locked}},
         Sheet::None,
         {{1001, ""}},
         {"unlock: "},
         lockedWay,
         nullptr,
         {},
         false},
        {"the device errs on the switch",
         {{"qvNasGetHideSpaceEnable", FakeAnswer().withCode(110005)}},
         Sheet::None,
         {},
         {},
         {"qvNasGetHideSpaceEnable"},
         nullptr,
         {stateWords},
         false},
        {"the device errs on switching on",
         {{"qvNasGetHideSpaceEnable", off}, {"qvNasTurnOnHideSpace", FakeAnswer().withCode(110005)}},
         Sheet::Ok,
         {},
         {},
         {"qvNasGetHideSpaceEnable", "qvNasTurnOnHideSpace"},
         nullptr,
         {"The hidden space could not be switched on."},
         false},
        {"the device errs on the unlock",
         {{"qvNasGetHideSpaceEnable", on},
          {"qvNasGetHideSpacePasswordStatus", on},
          {"qvNasGetHideSpaceInfo", locked},
          {"qvNasLoginHideSpaceByPassword", FakeAnswer().withCode(110005)}},
         Sheet::None,
         {{1000, "secret-42"}},
         {"unlock: "},
         lockedWay + QStringList{"qvNasLoginHideSpaceByPassword"},
         nullptr,
         {"An upload must give its length"},
         false},
        {"unlocked but the details refused: locked again, said",
         {{"qvNasGetHideSpaceEnable", on},
          {"qvNasGetHideSpacePasswordStatus", on},
          {"qvNasGetHideSpaceInfo", locked},
          {"qvNasGetHideSpaceInfo", FakeAnswer().withCode(110005)}},
         Sheet::None,
         {{1000, "secret-42"}},
         {"unlock: "},
         lockedWay +
             QStringList{"qvNasLoginHideSpaceByPassword", "qvNasGetHideSpaceInfo", "qvNasLogoutHideSpace"},
         nullptr,
         {"The hidden space cannot be opened"},
         false},
        {"the device silent on the switch",
         {{"qvNasGetHideSpaceEnable", FakeAnswer().held()}},
         Sheet::None,
         {},
         {},
         {"qvNasGetHideSpaceEnable"},
         "qvNasGetHideSpaceEnable",
         {stateWords},
         false},
        {"the device silent on the password status",
         {{"qvNasGetHideSpaceEnable", on}, {"qvNasGetHideSpacePasswordStatus", FakeAnswer().held()}},
         Sheet::None,
         {},
         {},
         {"qvNasGetHideSpaceEnable", "qvNasGetHideSpacePasswordStatus"},
         "qvNasGetHideSpacePasswordStatus",
         {stateWords},
         false},
        {"the device silent on the unlock",
         {{"qvNasGetHideSpaceEnable", on},
          {"qvNasGetHideSpacePasswordStatus", on},
          {"qvNasGetHideSpaceInfo", locked},
          {"qvNasLoginHideSpaceByPassword", FakeAnswer().held()}},
         Sheet::None,
         {{1000, "secret-42"}},
         {"unlock: "},
         // Unanswered, the unlock may have opened the space on the device: locked there again.
         lockedWay + QStringList{"qvNasLoginHideSpaceByPassword", "qvNasLogoutHideSpace"},
         "qvNasLoginHideSpaceByPassword",
         {"The device is not answering. Check that it is switched on and connected, then try again."},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The clock exists before the list and outlives it, so a request's time limit runs on fake
        // time and the silent rows need no real waiting.
        plat::FakeScheduler clock;
        Fixture f;
        f.fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110202));
        for (const auto &[m, a] : c.script) f.fake.script(m, a);
        f.alerts.answers = c.answers;
        f.fake.clearCalls();
        f.actions->fileCellOperationMenuType(5, f.rowOf("f.txt"));
        drain();
        // The question must be there when the row expects it and absent otherwise. An unexpected
        // question would leave the flow waiting and show up later as a puzzling time-out.
        if (c.sheet == Sheet::None) {
            EXPECT_EQ(f.sheet(), nullptr);
        } else {
            ASSERT_NE(f.sheet(), nullptr);
            EXPECT_EQ(f.sheet()->text(), "The hidden space is off. Switch it on and set its password?");
            f.press(c.sheet == Sheet::Ok ? "files.sheet.ok" : "files.sheet.cancel");
        }
        if (c.silent) {
            // Time moves on once the request is really open at the device. Advancing sooner would
            // pass before the time limit had started, and the request would then hang for good.
            ASSERT_TRUE(spinUntil([&] { return f.fake.heldCount() == 1; }));
            // While the device is silent the list shows that something is under way; the check
            // after the end makes sure that this goes away.
            EXPECT_TRUE(f.list->isShowingIndicator());
            clock.advance(QVHiddenLockFlow::kRequestTimeoutMs);
        }
        // Keeps the calls whose name contains HideSpace. The name check, the move and the listing
        // are left out; the move is counted separately below.
        auto hiddenCalls = [&] {
            QStringList out;
            for (const QString &n : f.fake.callNames())
                if (n.contains("HideSpace")) out << n;
            return out;
        };
        // Collects the texts of the brief notices that exist under the list, visible or not, so a
        // second notice would make the list longer than expected.
        auto words = [&] {
            QStringList out;
            for (auto *box : f.list->findChildren<appkit::ProgressOverlay *>(QStringLiteral("hud.brief")))
                out << box->labelText();
            return out;
        };
        // The road's end: the move's own notice, or the way's last request answered.
        ASSERT_TRUE(spinUntil([&] {
            // All three must match at once: a notice alone could appear before the last request
            // has gone out, as with the logout that follows a failed unlock. On failure the words
            // and requests reached so far are printed.
            return words() == c.words && hiddenCalls() == c.requests &&
                   f.alerts.shown.size() == c.alerts.size();
        })) << words().join('|').toStdString()
            << " / " << hiddenCalls().join(' ').toStdString();
        // A late answer of a request that ended silent changes nothing; nothing more is sent or said.
        f.fake.releaseAllHeld();
        for (int i = 0; i < 5; ++i) drain();
        EXPECT_EQ(hiddenCalls(), c.requests);
        EXPECT_EQ(words(), c.words);
        EXPECT_FALSE(f.list->isShowingIndicator());
        // Writes each alert as one string. A first unlock question has no error and reads "unlock:
        // " with the space at its end, as in the table.
        QStringList alerts;
        for (const auto &a : f.alerts.shown)
            alerts << (a.existingPassword ? "unlock: " + a.errorText : "new");
        EXPECT_EQ(alerts, c.alerts);
        EXPECT_EQ(f.fake.callCount("qvNasMoveToWithFromInfo"), c.moved ? 1 : 0);
        EXPECT_EQ(!f.names().contains("f.txt"), c.moved);
        // The session counts as unlocked when a login led to a finished move. A space that was
        // just switched on moves the entry without a login and leaves the flag false; an unlock
        // whose details are then refused leaves it false too.
        EXPECT_EQ(session().isLoginHideSpace,
                  c.moved && f.fake.callCount("qvNasLoginHideSpaceByPassword") > 0);
    }
}

TEST(FileActions, ViewersOpenASecondLaterWithTheirModels) {
    Fixture f;
    // Installed after the list has loaded, so that the loading runs as usual and the viewer's
    // delay alone is steered by hand.
    plat::FakeScheduler clock;
    // A video: one model, one second later.
    f.actions->openEntry(f.list->model()->entry(f.rowOf("e.mp4")));
    // 999 ms and then 1 ms more pin the delay to exactly 1000: one step earlier nothing may have
    // opened.
    clock.advance(999);
    EXPECT_TRUE(f.viewers.events.isEmpty());
    clock.advance(1);
    // value(0) gives an empty string for an empty list, so a viewer that did not open fails the
    // comparison instead of crashing the test.
    ASSERT_EQ(f.viewers.events.value(0), "movie init 0 e.mp4");
    EXPECT_EQ(f.viewers.lastModels.size(), 1);
    // The viewer gets an address it can stream from, not the entry's path on the device, /e.mp4.
    EXPECT_TRUE(f.viewers.lastModels[0]->path.startsWith("http://"));
    EXPECT_FALSE(f.viewers.lastModels[0]->path.contains("13228"));
    // Music: every song of the list, from the chosen one; the video closes.
    f.viewers.events.clear();
    // The songs in row order are b.mp3 and d.mp3, so the chosen one has index 1 among 2 models.
    // The index counts songs, not rows of the list.
    f.actions->openEntry(f.list->model()->entry(f.rowOf("d.mp3")));
    // Checked before the clock moves: the old viewer closes when the new opening starts, not when
    // the new viewer appears a second later.
    EXPECT_EQ(f.actions->movieWindowController(), nullptr);
    clock.advance(1000);
    EXPECT_EQ(f.viewers.events.value(0), "music init 1 d.mp3");
    EXPECT_EQ(f.viewers.lastModels.size(), 2);
    // A picture: the photo count, models by index, none past the count.
    f.viewers.events.clear();
    // The pictures are a.jpg and c.jpg, so c.jpg is shown with index 1. Unlike the other viewers
    // this one asks for its models through the delegate, one index at a time.
    f.actions->openEntry(f.list->model()->entry(f.rowOf("c.jpg")));
    EXPECT_EQ(f.actions->musicWindowController(), nullptr);
    clock.advance(1000);
    EXPECT_TRUE(f.viewers.events.contains("photo show 1"));
    ASSERT_NE(f.viewers.photoDelegate, nullptr);
    EXPECT_EQ(f.viewers.photoDelegate->numberOfPhotosInNewShowVC(nullptr), 2);
    EXPECT_EQ(f.viewers.photoDelegate->newShowVCFileModelForIndex(nullptr, 0)->name, "a.jpg");
    // Valid indexes are 0 and 1; one past the end gives null instead of reading outside the list.
    EXPECT_EQ(f.viewers.photoDelegate->newShowVCFileModelForIndex(nullptr, 2), nullptr);
    // Deleting from the viewer removes the entry.
    bool result = false;
    // Index 0 is a.jpg, although c.jpg is the one being shown: the index decides. The answer comes
    // later through the callback, which writes to a local variable, so the test must wait for it
    // before leaving.
    f.viewers.photoDelegate->newShowVCConformDeleteBtnDidClickedWithIndex(nullptr, 0,
                                                                          [&](bool ok) { result = ok; });
    ASSERT_TRUE(spinUntil([&] { return result; }));
    EXPECT_FALSE(f.names().contains("a.jpg"));
    // The viewer's count follows the list without being opened again, so index 0 now stands for
    // c.jpg.
    EXPECT_EQ(f.viewers.photoDelegate->numberOfPhotosInNewShowVC(nullptr), 1);
    // Other types: a message, no viewer.
    f.viewers.events.clear();
    f.actions->openEntry(f.list->model()->entry(f.rowOf("f.txt")));
    // Twice the opening delay, so a viewer that was merely late would have been recorded by now.
    clock.advance(2000);
    EXPECT_TRUE(f.viewers.events.isEmpty());
}
