// The main window's file tab when a search and a listing race: whatever the user asked for last is what
// the tab shows, whichever answer comes last. Driven like a user (the search field, the left entries, the
// breadcrumb's start, opening a row) against the in-memory device, whose answers the test holds and lets go.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include "appkit/Animations.h"
#include "files/QVFilesViewController.h"
#include "files/QVTopFilesViewController.h"
#include "listing/QVFileListModel.h"
#include "mainwindow/QVMainWindowController.h"
#include "platform/Scheduler.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeDeviceTree.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"

namespace {

using apptest::drain;
using apptest::spinUntil;

constexpr char kList[] = "qvNasGetFileListWithStartIndex";
constexpr char kSearch[] = "qvNasSearchForMultiWithSearchTitle";

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

// A signed-in main window on the in-memory device, its files tab in front.
struct Window {
    FakeFramework fake;
    FakeDeviceTree tree;
    plat::FakeScheduler clock;  // the search field's half second
    std::unique_ptr<QVMainWindowController> window;
    Window() {
        appkit::Animations::setEnabled(false);
        session().resetForTests();
        session().privateUserId = tree.privateBucket();
        session().publicUserId = tree.publicBucket();
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        tree.attach(fake);
        tree.addFolder(7, "/docs");
        tree.addFile(7, "/docs/notes.txt");
        tree.addFile(7, "/bars.avi");
        tree.addFile(7, "/docs/bars.txt");
    }
    ~Window() {
        fake.releaseAllHeld();
        drain();
        window.reset();
        drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        session().resetForTests();
    }
    void open() {
        window = std::make_unique<QVMainWindowController>();
        window->resize(1100, 700);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        drain();
    }
    QVMainViewController *main() const { return window->contentViewController(); }
    QVTopFilesViewController *files() const {
        return qobject_cast<QVTopFilesViewController *>(main()->tabViewController()->widget(0));
    }
    QLineEdit *field() const { return main()->topViewController()->searchField; }
    QVFilesViewController *front() const { return files()->frontList(); }
    // As a user types a search: into the field (over what it holds, selected), then Return; the field
    // searches half a second later.
    void search(const QString &text) {
        QLineEdit *f = field();
        f->setFocus(Qt::MouseFocusReason);
        f->selectAll();
        QTest::keyClicks(f, text);
        QTest::keyClick(f, Qt::Key_Return);
        clock.advance(500);
        drain();
    }
    void clearField() {
        QTest::keyClick(field(), Qt::Key_Escape);
        drain();
    }
    void clickStart() {
        auto *start =
            files()->breadCrumbView()->findChild<QAbstractButton *>(QStringLiteral("breadcrumb.start"));
        ASSERT_TRUE(start);
        QTest::mouseClick(start, Qt::LeftButton);
        drain();
    }
    void clickAllFiles() {
        QTest::mouseClick(main()->leftViewController()->allFileBtn, Qt::LeftButton);
        drain();
    }
    // A double click on the front list's row named `name`.
    void openRow(const QString &name) {
        QVFilesViewController *list = front();
        for (int r = 0; r < list->model()->entryCount(); ++r)
            if (list->model()->entry(r)->name == name) {
                list->openRow(r);
                drain();
                return;
            }
        ADD_FAILURE() << "no row " << name.toStdString();
    }
};

QStringList names(QVFilesViewController *list) {
    QStringList out;
    for (int r = 0; r < list->model()->entryCount(); ++r) out.append(list->model()->entry(r)->name);
    return out;
}

}  // namespace

TEST(SearchAndListing, TheLastThingAskedForIsShownWhicheverAnswerComesLast) {
    enum class Before { Nothing, SearchShown };
    enum class Held { Nothing, Listing, Search };
    enum class Then { Search, NewSearch, Clear, AllFiles, OpenFolder };
    struct Case {
        const char *name;
        Before before;
        Held held;  // the answer held back while the user moves on
        Then then;  // what the user does meanwhile
        QVFileListing::Kind shownKind;
        QStringList shownRows;
        QString fieldText;
    };
    const QStringList root{"Public space", "docs", "bars.avi"};
    const Case cases[] = {
        {"the tab's listing held, then a search",
         Before::Nothing,
         Held::Listing,
         Then::Search,
         QVFileListing::Search,
         {"bars.avi", "bars.txt"},
         "bars"},
        {"a search held, then cleared", Before::Nothing, Held::Search, Then::Clear, QVFileListing::Root, root,
         ""},
        {"a search held, then All files", Before::Nothing, Held::Search, Then::AllFiles, QVFileListing::Root,
         root, ""},
        {"a search held, then a folder opened from the top",
         Before::Nothing,
         Held::Search,
         Then::OpenFolder,
         QVFileListing::Folder,
         {"bars.txt", "notes.txt"},
         ""},
        {"a search held, then another search",
         Before::Nothing,
         Held::Search,
         Then::NewSearch,
         QVFileListing::Search,
         {"notes.txt"},
         "notes"},
        {"results shown, then another search typed over them",
         Before::SearchShown,
         Held::Nothing,
         Then::NewSearch,
         QVFileListing::Search,
         {"notes.txt"},
         "notes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        if (c.held == Held::Listing) w.tree.holdNext(kList);  // the tab's first page
        w.open();
        if (c.before == Before::SearchShown) {
            w.search("bars");
            ASSERT_TRUE(spinUntil([&] { return w.front()->listing().isLastPage(); }));
        }
        if (c.held == Held::Search) {
            w.tree.holdNext(kSearch);
            w.search("bars");
            ASSERT_EQ(w.front()->listing().kind(), QVFileListing::Search);
        }
        switch (c.then) {
            case Then::Search:
                w.search("bars");
                break;
            case Then::NewSearch:
                w.search("notes");
                break;
            case Then::Clear:
                w.clearField();
                break;
            case Then::AllFiles:
                w.clickAllFiles();
                break;
            case Then::OpenFolder:
                w.clickStart();
                w.openRow("docs");
                break;
        }
        // What the user asked for last has its answer; then the held one comes late.
        EXPECT_TRUE(spinUntil([&] {
            QVFilesViewController *f = w.front();
            return f->listing().kind() == c.shownKind && !f->isLoadingPage() && !f->listing().isRequesting();
        })) << "in front: a list of kind "
            << w.front()->listing().kind() << ", the field \"" << w.field()->text().toStdString() << "\"";
        w.fake.releaseAllHeld();
        drain();
        QVFilesViewController *f = w.front();
        EXPECT_EQ(f->listing().kind(), c.shownKind);
        EXPECT_TRUE(f->isVisible());
        EXPECT_EQ(names(f).join(", ").toStdString(), c.shownRows.join(", ").toStdString());
        EXPECT_EQ(w.field()->text().toStdString(), c.fieldText.toStdString());
        EXPECT_FALSE(f->isShowingIndicator());
        EXPECT_FALSE(f->isLoadingPage());
    }
}
