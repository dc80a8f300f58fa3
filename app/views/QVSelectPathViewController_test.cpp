/*
 * Drives the folder picker through its real window, with mouse clicks and key presses, against a
 * scripted framework. Picker sets up the session and the framework, open() starts the picker with
 * a given top listing, and ok() presses OK and waits for the target check to end. Listings are
 * scripted before the action that requests them. Results are read from the number of answers and
 * from the delivered path, written as "path@bucket".
 */
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QTest>
#include <optional>

#include "appkit/Animations.h"
#include "model/QVNasFileListInfo.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "views/QVSelectPathWindowController.h"
#include "views/RVBreadcrumbView.h"

namespace {

constexpr char kList[] = "qvNasGetFileListWithStartIndex";
constexpr char kHiddenList[] = "qvNasGetHideSpaceFileListByStartIndex";
// These two bucket ids go into the session and come back after the "@" of a delivered path, so
// "/a@5" is /a in the private space and "@4" would be the public one.
constexpr int64_t kPrivate = 5;
constexpr int64_t kPublic = 4;

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

QVFileInfoPtr item(const QString &path, bool folder, int64_t bucket = kPrivate) {
    auto f = std::make_shared<QVFileInfo>();
    f->path = path;
    // The name is the last part of the path: "/Movies/2024" gives "2024". Empty parts are skipped,
    // so a trailing slash would not give an empty name.
    f->name = path.section('/', -1, -1, QString::SectionSkipEmpty);
    f->isFolder = folder;
    f->userId = bucket;
    return f;
}

FakeAnswer page(const QList<QVFileInfoPtr> &entries) {
    auto list = std::make_shared<QVNasFileListInfo>();
    for (const auto &e : entries) list->fileList.append(e);
    // Both counts equal the number of entries, so the answer presents itself as the complete
    // listing.
    list->count = list->totalCount = int32_t(entries.size());
    return FakeAnswer().withData(QVariant::fromValue(list));
}

// One picker with its surroundings. Members are destroyed in reverse order, so the fake framework,
// declared first, outlives the window that calls it; vc is borrowed from the window.
struct Picker {
    FakeFramework fake;
    QVSelectPathWindowController window;
    QVSelectPathViewController *vc = window.contentViewController();
    int answers = 0;
    QVNasPathInfoPtr answer;

    Picker() {
        // The window is already built when this body runs. The session ids have to be in place
        // before open(), because the set-up reads them when it fills the tree.
        appkit::Animations::setEnabled(false);
        session().resetForTests();
        session().privateUserId = kPrivate;
        session().publicUserId = kPublic;
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    }
    ~Picker() {
        // Work still queued, such as the notification posted when the window closes, runs while
        // the framework is still attached.
        apptest::drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        session().resetForTests();
    }
    // The top of the private space lists `top`.
    void open(int64_t type, const QList<QVFileInfoPtr> &entries, const QList<QVFileInfoPtr> &top,
              QVNasPathInfoPtr start = nullptr) {
        // Scripted first because the set-up below starts the top listing itself. Type 3 lists
        // through the hidden-space call, the other types through the normal one.
        fake.script(type == 3 ? kHiddenList : kList, page(top));
        window.show();
        vc->setupWithOperationType(type, entries, start ? start : QVNasPathInfo::sharePath("/", kPrivate),
                                   [this](const QVNasPathInfoPtr &p) {
                                       // Counted as well as stored, so that a second delivery
                                       // would show up.
                                       ++answers;
                                       answer = p;
                                   });
        // The listing arrives asynchronously, and until then the rows that a test wants to click
        // do not exist.
        apptest::spinUntil([&] { return !vc->treeModel()->isTopLoading(); });
    }
    // Finds a row by its exact displayed name directly under the parent, without going deeper; an
    // invalid index means there is none.
    QModelIndex row(const QString &name, const QModelIndex &parent = {}) {
        auto *m = vc->treeModel();
        for (int r = 0; r < m->rowCount(parent); ++r)
            if (m->index(r, 0, parent).data().toString() == name) return m->index(r, 0, parent);
        return {};
    }
    void click(const QModelIndex &index) {
        // visualRect() is in viewport coordinates, so a row scrolled out of sight has to be
        // brought in before it can be clicked.
        vc->outlineView->scrollTo(index);
        QTest::mouseClick(vc->outlineView->viewport(), Qt::LeftButton, {},
                          vc->outlineView->visualRect(index).center());
    }
    // Opens a folder as a click on its arrow would, waiting for its listing.
    void expand(const QModelIndex &index, const QList<QVFileInfoPtr> &children) {
        // Expanding triggers the request, so its answer must be ready beforehand.
        fake.script(kList, page(children));
        vc->outlineView->expand(index);
        apptest::spinUntil([&] { return vc->treeModel()->node(index)->isRequestChildren; });
    }
    void ok() {
        QTest::mouseClick(vc->okButton, Qt::LeftButton);
        // OK may start a listing of the target, so the click alone does not settle the result.
        // When OK delivers at once, nothing is being checked and the wait ends immediately.
        apptest::spinUntil([&] { return !vc->isChecking(); });
    }
    // "nil" stands both for a cancel and for no answer yet, so tests that expect it also check the
    // answer count.
    QString delivered() const {
        return answer ? answer->operatePath + "@" + QString::number(answer->operateBucketId) : QString("nil");
    }
};

}  // namespace

TEST(SelectPath, PublicFolderThenPrivateTopFoldersListedOnExpandWithACrumbPerLevel) {
    Picker p;
    p.open(1, {item("/x.txt", false)}, {item("/Movies", true), item("/a.txt", false), item("/Docs", true)});
    auto *m = p.vc->treeModel();
    // Three rows from three entries: the file a.txt is dropped and the public folder is added at
    // the top.
    ASSERT_EQ(m->rowCount(), 3);
    EXPECT_TRUE(m->index(0, 0).data(FolderTreeModel::PublicRole).toBool());
    EXPECT_EQ(p.row("Movies").row(), 1);
    EXPECT_EQ(p.row("Docs").row(), 2);
    EXPECT_EQ(p.fake.callCount(kList), 1);  // nothing below the top until it is opened

    p.expand(p.row("Movies"), {item("/Movies/2024", true)});
    EXPECT_TRUE(p.vc->outlineView->isExpanded(p.row("Movies")));
    p.click(p.row("Movies"));
    p.click(p.row("2024", p.row("Movies")));
    EXPECT_EQ(p.vc->selectedInfoLabel->text(), "/Movies/2024");
    const auto crumbs = p.vc->breadCrumbView->items();
    ASSERT_EQ(crumbs.size(), 2);
    EXPECT_EQ(crumbs[0]->title, "Movies");
    EXPECT_EQ(crumbs[1]->title, "2024");
    // The public folder lists the public space.
    p.expand(p.row(m->index(0, 0).data().toString()), {});
    // The path asked for is the third argument of the listing call; its bucket tells which space
    // was listed.
    const auto listed = p.fake.lastCall(kList).args.value(2).value<QVNasPathInfoPtr>();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->operateBucketId, kPublic);
}

// OK after a choice, one row per case: what the error line says and what is delivered.
TEST(SelectPath, OkChecksTheTargetAndAWarningHoldsForItsOwnFolderOnly) {
    // One situation with its expected outcome. An empty delivered string means that no answer came
    // and the window is still open.
    struct Case {
        const char *name;
        QList<QVFileInfoPtr> entries;
        QString choose;                   // a top folder, or "" for none
        QList<QVFileInfoPtr> targetList;  // the chosen folder's listing at OK
        int oks;
        bool errorShown;
        QString delivered;  // after the OKs
    };
    // "/ab" and "/abc" share their first letters but not a folder, so the second case shows that
    // nesting is judged by whole path parts. In the third case the error line stays set after
    // delivery, because the second OK finishes without clearing it.
    const QList<Case> cases = {
        {"a folder into its own sub-folder is refused, even twice", {item("/a", true)}, "a", {}, 2, true, ""},
        {"/ab into /abc is allowed", {item("/ab", true)}, "abc", {}, 1, false, "/abc@5"},
        {"a name already there warns; a second OK delivers",
         {item("/t/x", false)},
         "a",
         {item("/a/x", false)},
         2,
         true,
         "/a@5"},
        {"one OK on a clash only warns", {item("/t/x", false)}, "a", {item("/a/x", false)}, 1, true, ""},
        {"without a choice the start folder goes", {item("/t/x", false)}, "", {}, 1, false, "/@5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Picker p;
        p.open(1, c.entries, {item("/a", true), item("/abc", true)});
        if (!c.choose.isEmpty()) p.click(p.row(c.choose));
        for (int i = 0; i < c.oks; ++i) {
            // Scripted again for every press, because an OK that passes the folder rule lists the
            // target anew.
            p.fake.script(kList, page(c.targetList));
            p.ok();
        }
        // isHidden() reads the label's own flag; isVisible() would also be false once the window
        // has closed after a delivery.
        EXPECT_EQ(!p.vc->errorInfoLabel->isHidden(), c.errorShown);
        if (c.delivered.isEmpty()) {
            EXPECT_EQ(p.answers, 0);
            EXPECT_TRUE(p.window.isVisible());
        } else {
            EXPECT_EQ(p.answers, 1);
            EXPECT_EQ(p.delivered(), c.delivered);
            EXPECT_FALSE(p.window.isVisible());
        }
    }
}

// Walks from a to b and back to a. Choosing b drops the warning given for a, so the first OK after
// the return warns again and the next one delivers.
TEST(SelectPath, AWarningIsNotCarriedToAnotherFolderNorAnIllegalOne) {
    Picker p;
    p.open(2, {item("/b", true), item("/c/x", false)}, {item("/a", true), item("/b", true)});
    p.click(p.row("a"));
    p.fake.script(kList, page({item("/a/x", false)}));
    p.ok();
    EXPECT_EQ(p.vc->warnedNames(), QStringList{"x"});
    // Another folder, then back: a fresh warning is needed.
    p.click(p.row("b"));
    p.ok();  // illegal: /b is a chosen entry itself
    EXPECT_EQ(p.answers, 0);
    // A repeated OK on a forbidden folder is refused again, unlike a repeated OK on a name clash.
    p.ok();
    EXPECT_EQ(p.answers, 0);
    p.click(p.row("a"));
    p.fake.script(kList, page({item("/a/x", false)}));
    p.ok();
    EXPECT_EQ(p.answers, 0);
    p.fake.script(kList, page({item("/a/x", false)}));
    p.ok();
    EXPECT_EQ(p.answers, 1);
    EXPECT_EQ(p.delivered(), "/a@5");
}

TEST(SelectPath, CancelAndCloseDeliverNilEvenAfterARefusedOk) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "cancel");
        Picker p;
        p.open(1, {item("/a", true)}, {item("/a", true)});
        p.click(p.row("a"));
        // The chosen folder is itself the entry being placed, so the picker stays open and still
        // owes an answer.
        p.ok();  // refused
        ASSERT_EQ(p.answers, 0);
        if (close)
            p.window.close();
        else
            QTest::mouseClick(p.vc->cancelButton, Qt::LeftButton);
        EXPECT_EQ(p.answers, 1);
        EXPECT_EQ(p.delivered(), "nil");
        // The first ending used up the callback, so this close must not reach it a second time.
        p.window.close();  // once only
        EXPECT_EQ(p.answers, 1);
    }
}

TEST(SelectPath, ReturnInTheTreePressesOkAndEscapeCancels) {
    struct Case {
        int key;
        const char *delivered;
    } cases[] = {{Qt::Key_Return, "/a@5"}, {Qt::Key_Enter, "/a@5"}, {Qt::Key_Escape, "nil"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        Picker p;
        // The start folder is in bucket 2 and the clicked one in bucket 5, so "/a@5" proves that
        // the click replaced the start folder.
        p.open(0, {}, {item("/a", true)}, QVNasPathInfo::sharePath("/docs", 2));
        EXPECT_TRUE(p.vc->okButton->isDefault());
        p.vc->outlineView->setFocus();
        p.click(p.row("a"));
        // The key goes to the tree, not to a button, so this covers the window's handling of keys
        // while another widget has the focus.
        QTest::keyClick(p.vc->outlineView, Qt::Key(c.key));
        apptest::spinUntil([&] { return !p.vc->isChecking(); });
        EXPECT_EQ(p.answers, 1);
        EXPECT_EQ(p.delivered(), c.delivered);
        EXPECT_FALSE(p.window.isVisible());
    }
}

TEST(SelectPath, UploadWithoutFilesShowsTheHintAndDeliversTheStartFolder) {
    Picker p;
    p.open(0, {}, {item("/a", true)}, QVNasPathInfo::sharePath("/docs", 2));
    EXPECT_FALSE(p.vc->detailLabel->text().isEmpty());
    // The string keys start with "QV_", so this makes sure the hint is real wording and not a bare
    // key.
    EXPECT_FALSE(p.vc->detailLabel->text().startsWith("QV_"));
    p.ok();
    EXPECT_EQ(p.delivered(), "/docs@2");
}

// What the picker says it places: two entries by both names, more by the first and the count.
TEST(SelectPath, TheDetailNamesTwoEntriesAndCountsMore) {
    const struct {
        QStringList names;
        const char *expected;
    } cases[] = {
        {{"lighthouse.png", "harbour.png"}, "“lighthouse.png” and “harbour.png”"},
        {{"a.png", "b.png", "c.png"}, "“a.png” and others, 3 items"},
    };
    for (const auto &c : cases) {
        Picker p;
        QList<QVFileInfoPtr> entries;
        for (const QString &n : c.names) entries << item("/" + n, false);
        p.open(0, entries, {item("/a", true)}, QVNasPathInfo::sharePath("/docs", 2));
        EXPECT_EQ(p.vc->detailLabel->text(), QString::fromUtf8(c.expected));
    }
}

// Bucket 9 is neither of the session's ids, so "/inner@9" shows that the picker did not fall back
// to the private or public space. The normal listing call must stay unused.
TEST(SelectPath, TheHiddenVariantListsTheHiddenSpaceFromTheStartFolder) {
    Picker p;
    p.open(3, {item("/h/x", false, 9)}, {item("/inner", true, 9)}, QVNasPathInfo::sharePath("/", 9));
    EXPECT_EQ(p.fake.callCount(kList), 0);
    ASSERT_EQ(p.vc->treeModel()->rowCount(), 1);  // no public folder here
    p.click(p.row("inner"));
    // An empty target listing has no clashing names, so a single OK delivers.
    p.fake.script(kHiddenList, page({}));
    p.ok();
    EXPECT_EQ(p.delivered(), "/inner@9");
    EXPECT_EQ(p.fake.lastCall(kHiddenList).args.value(2).value<QVNasPathInfoPtr>()->operatePath, "/inner");
}
