/*
 * Checks the target and name rules as plain functions, then drives the folder tree against a fake
 * framework. A test scripts the answers to a named call in the order they will be asked for,
 * starts a reload or a fetch, and spins the event loop until the expected state shows. Answers
 * marked held stay back until the test releases them, which is how late replies are staged. The
 * lambdas on the model's callbacks count what a picker would be told.
 */
#include "listing/FolderTreeModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "listing/QVSelectPathRules.h"
#include "model/QVNasFileListInfo.h"
#include "platform/MainQueue.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"

namespace {

constexpr char kList[] = "qvNasGetFileListWithStartIndex";
constexpr char kHiddenList[] = "qvNasGetHideSpaceFileListByStartIndex";

// The name is the last non-empty part of the path, so "/a/" is named "a"; the bucket goes into
// userId, where the model reads it.
QVFileInfoPtr item(const QString &path, bool folder, int64_t bucket = 7) {
    auto f = std::make_shared<QVFileInfo>();
    f->path = path;
    f->name = path.section('/', -1, -1, QString::SectionSkipEmpty);
    f->isFolder = folder;
    f->userId = bucket;
    return f;
}

// Without a total the page claims to be the whole folder. A total above the number of entries
// makes the listing ask for the next page.
FakeAnswer page(const QList<QVFileInfoPtr> &entries, int32_t total = -1) {
    auto list = std::make_shared<QVNasFileListInfo>();
    for (const auto &e : entries) list->fileList.append(e);
    list->count = int32_t(entries.size());
    list->totalCount = total < 0 ? list->count : total;
    return FakeAnswer().withData(QVariant::fromValue(list));
}

QStringList names(const FolderTreeModel &m, const QModelIndex &parent = {}) {
    QStringList out;
    for (int r = 0; r < m.rowCount(parent); ++r) out << m.index(r, 0, parent).data().toString();
    return out;
}

// Reads the start position (argument 0) and the path (argument 2) back from a recorded call, as in
// "/Movies@7 from 0"; empty when the call carried no path.
QString listedPath(const FakeCall &c) {
    const auto p = c.args.value(2).value<QVNasPathInfoPtr>();
    return p ? p->operatePath + "@" + QString::number(p->operateBucketId) + " from " +
                   c.args.value(0).toString()
             : QString();
}

class FolderTree : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    }
    // Work still queued is run while the fake is in place; the shared manager must let go of the
    // fake before this fixture destroys it.
    void TearDown() override {
        apptest::drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
    }
    // Its shown path differs from its real path "/", and bucket 3 differs from the 7 that item()
    // gives by default.
    static std::unique_ptr<QVSelectTreeRootModel> publicRow() {
        auto n = std::make_unique<QVSelectTreeRootModel>();
        n->name = n->showPath = "Public";
        n->path = "/";
        n->bucketId = 3;
        return n;
    }
    FakeFramework fake;
};

}  // namespace

TEST(SelectPathRules, TargetsInsideAChosenEntryAreRefusedByComponentAndSpace) {
    struct Case {
        const char *entry;
        int64_t entryBucket;
        const char *target;
        int64_t targetBucket;
        bool legal;
    };
    const QList<Case> cases = {
        {"/a", 7, "/a/b", 7, false},                                  // into its own sub-folder
        {"/a", 7, "/a", 7, false},                                    // into itself
        {"/a/", 7, "/a/b/c", 7, false}, {"/ab", 7, "/abc", 7, true},  // a longer name is another folder
        {"/a", 7, "/a/b", 8, true},                                   // the same path in another space
        {"/a/x", 7, "/a", 7, true},  // into the folder that holds it: legal (the name check warns)
        {"/a", 7, "/", 7, true},        {"/", 7, "/x", 7, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " -> " + c.target);
        EXPECT_EQ(QVSelectPathRules::isLegalTarget({item(c.entry, true, c.entryBucket)},
                                                   QVNasPathInfo::sharePath(c.target, c.targetBucket)),
                  c.legal);
    }
    // With nothing chosen there is nothing a target could lie inside, so it is legal.
    EXPECT_TRUE(QVSelectPathRules::isLegalTarget({}, QVNasPathInfo::sharePath("/a", 7)));
}

TEST(SelectPathRules, ClashingNamesAreExactAndCaseSensitive) {
    const QStringList clash =
        QVSelectPathRules::clashingNames({item("/x/a.txt", false), item("/x/B", true), item("/x/c", false)},
                                         {item("/t/A.txt", false), item("/t/B", false), item("/t/c", true)});
    // "a.txt" and "A.txt" differ in case and do not clash. "B" and "c" do, although each is a
    // folder on one side and a file on the other.
    EXPECT_EQ(clash, (QStringList{"B", "c"}));
}

TEST_F(FolderTree, PublicRowThenPrivateTopFoldersThenAFolderListedOnExpand) {
    fake.script(kList, page({item("/Movies", true), item("/a.txt", false), item("/Docs", true)}));
    fake.script(kList, page({item("/Movies/2024", true)}));
    FolderTreeModel m;
    m.reloadTop(QVNasPathInfo::sharePath("/", 7), publicRow());
    // Checked before the event loop runs: the fixed row is there at once, without waiting for the
    // listing.
    EXPECT_EQ(names(m), QStringList{"Public"});
    // Public plus two folders; "/a.txt" is a file and gets no row.
    ASSERT_TRUE(apptest::spinUntil([&] { return m.rowCount() == 3; }));
    EXPECT_EQ(names(m), (QStringList{"Public", "Movies", "Docs"}));
    EXPECT_EQ(listedPath(fake.lastCall(kList)), "/@7 from 0");

    // Row 0 is the fixed row, so Movies is row 1.
    const QModelIndex movies = m.index(1, 0);
    EXPECT_TRUE(m.hasChildren(movies));  // not listed yet
    EXPECT_EQ(m.rowCount(movies), 0);
    ASSERT_TRUE(m.canFetchMore(movies));
    int listed = 0;
    m.folderListed = [&](const QModelIndex &) { ++listed; };
    m.fetchMore(movies);
    EXPECT_FALSE(m.canFetchMore(movies));  // one listing at a time
    ASSERT_TRUE(apptest::spinUntil([&] { return listed == 1; }));
    EXPECT_EQ(listedPath(fake.lastCall(kList)), "/Movies@7 from 0");
    EXPECT_EQ(names(m, movies), QStringList{"2024"});
    EXPECT_EQ(m.index(0, 0, movies).data(FolderTreeModel::ShowPathRole).toString(), "/Movies/2024");
    EXPECT_FALSE(m.canFetchMore(movies));
    // One call for the top level and one for Movies: showing a folder does not list it.
    EXPECT_EQ(fake.callCount(kList), 2);
}

TEST_F(FolderTree, AFolderIsListedToItsEndAndAnEmptyOneLosesItsArrow) {
    QList<QVFileInfoPtr> first, second;
    // Zero-padded to four digits: "/F0000" to "/F0499".
    for (int i = 0; i < 500; ++i) first << item(QString("/F%1").arg(i, 4, 10, QChar('0')), true);
    second << item("/last", true);
    fake.script(kList, page(first, 501));
    fake.script(kList, page(second, 501));
    fake.script(kList, page({}));
    FolderTreeModel m;
    m.reloadTop(QVNasPathInfo::sharePath("/", 7), nullptr);
    ASSERT_TRUE(apptest::spinUntil([&] { return m.rowCount() == 501; }));
    EXPECT_EQ(fake.callCount(kList), 2);
    // The second page starts where the first one's 500 entries ended.
    EXPECT_EQ(listedPath(fake.lastCall(kList)), "/@7 from 500");
    const QModelIndex last = m.index(500, 0);
    m.fetchMore(last);
    // Until its listing comes in, the folder claims children; the empty answer sets
    // isRequestChildren with no child, and hasChildren() turns false.
    ASSERT_TRUE(apptest::spinUntil([&] { return !m.hasChildren(last); }));
}

TEST_F(FolderTree, AFailedListingLeavesTheTreeAndCanBeTriedAgain) {
    fake.script(kList, page({item("/A", true)}));
    fake.script(kList, FakeAnswer().withCode(110001));
    fake.script(kList, page({item("/A/b", true)}));
    FolderTreeModel m;
    int failed = 0;
    m.listingFailed = [&] { ++failed; };
    m.reloadTop(QVNasPathInfo::sharePath("/", 7), nullptr);
    ASSERT_TRUE(apptest::spinUntil([&] { return m.rowCount() == 1; }));
    // Stays usable through both attempts, because no top-level row is moved or removed meanwhile.
    const QModelIndex a = m.index(0, 0);
    m.fetchMore(a);
    ASSERT_TRUE(apptest::spinUntil([&] { return failed == 1; }));
    EXPECT_EQ(m.rowCount(a), 0);
    // The failure cleared isLoading and left isRequestChildren false, which is what the second
    // fetch below needs.
    EXPECT_TRUE(m.canFetchMore(a));
    m.fetchMore(a);
    ASSERT_TRUE(apptest::spinUntil([&] { return m.rowCount(a) == 1; }));
}

TEST_F(FolderTree, TheHiddenVariantUsesTheHiddenListingAndAReloadDropsOldAnswers) {
    fake.script(kHiddenList, page({item("/old", true, 9)}).held());
    fake.script(kHiddenList, page({item("/new", true, 9)}));
    FolderTreeModel m;
    m.setHidden(true);
    m.reloadTop(QVNasPathInfo::sharePath("/", 9), nullptr);
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 1; }));
    // Supersedes the first listing while its answer is still held, so the second scripted answer
    // is the one that fills the tree.
    m.reloadTop(QVNasPathInfo::sharePath("/", 9), nullptr);
    ASSERT_TRUE(apptest::spinUntil([&] { return m.rowCount() == 1; }));
    // The old answer arrives after the new tree is filled; "old" must not show up beside "new".
    fake.releaseAllHeld();
    apptest::drain();
    EXPECT_EQ(names(m), QStringList{"new"});
    EXPECT_EQ(fake.lastCall(kHiddenList).args.value(1).toInt(), QVSelectPathRules::kHiddenPageSize);
    EXPECT_EQ(fake.callCount(kList), 0);
}

// A device may list hidden-space folders with another bucket (0): the picker's folders, and so a move's
// target, stay in the bucket of the folder listed (the space's), down the tree.
TEST_F(FolderTree, HiddenFoldersAreInTheListedFoldersBucketWhateverTheyAreListedWith) {
    // Bucket 0 on the entries against 1000 on the listed path makes it visible which of the two a
    // node took.
    fake.script(kHiddenList, page({item("/in", true, 0), item("/x.bin", false, 0)}));
    fake.script(kHiddenList, page({item("/in/deeper", true, 0)}));
    FolderTreeModel m;
    m.setHidden(true);
    m.reloadTop(QVNasPathInfo::sharePath("/", 1000), nullptr);
    ASSERT_TRUE(apptest::spinUntil([&] { return m.rowCount() == 1; }));
    const QModelIndex in = m.index(0, 0);
    EXPECT_EQ(in.data(FolderTreeModel::BucketRole).toLongLong(), 1000);
    int listed = 0;
    m.folderListed = [&](const QModelIndex &) { ++listed; };
    m.fetchMore(in);
    ASSERT_TRUE(apptest::spinUntil([&] { return listed == 1; }));
    // The node's bucket is also what its own listing is sent with, so the second level depends on
    // the first one being right.
    EXPECT_EQ(listedPath(fake.lastCall(kHiddenList)), "/in@1000 from 0");
    EXPECT_EQ(m.index(0, 0, in).data(FolderTreeModel::BucketRole).toLongLong(), 1000);
    // The private tree keeps each folder's own bucket (a root list mixes spaces).
    fake.script(kList, page({item("/p", true, 7)}));
    FolderTreeModel priv;
    // The root is listed with bucket 5 and the entry says 7; without setHidden() the entry's own
    // bucket counts.
    priv.reloadTop(QVNasPathInfo::sharePath("/", 5), nullptr);
    ASSERT_TRUE(apptest::spinUntil([&] { return priv.rowCount() == 1; }));
    EXPECT_EQ(priv.index(0, 0).data(FolderTreeModel::BucketRole).toLongLong(), 7);
}

// A lister answering on another thread: the rows go in, and the loading state (which starts and stops the
// picker's animation) changes, on the main thread only.
TEST_F(FolderTree, AnAnswerFromAnotherThreadIsTakenOnTheMainThread) {
    std::vector<std::thread> workers;
    FolderTreeModel m;
    // Takes the place of the framework call, so the completion is called from the worker thread
    // itself.
    m.setLister([&](const QVNasPathInfoPtr &, QVFolderListCompletion done) {
        workers.emplace_back([done = std::move(done)] {
            done(0, {item("/Movies", true), item("/Docs", true)});
        });
    });
    // Atomic because a wrong call would come from a worker while the main thread reads it.
    std::atomic<int> offMain{0};
    int changes = 0;
    bool rowsOffMain = false;
    m.loadingChanged = [&](bool) {
        ++changes;
        if (!plat::isMainThread()) ++offMain;
    };
    QObject::connect(&m, &QAbstractItemModel::rowsInserted, [&] { rowsOffMain |= !plat::isMainThread(); });
    m.reloadTop(QVNasPathInfo::sharePath("/", 7), nullptr);
    // Two changes are loading on and loading off. The second follows the rows, so both conditions
    // together mean the listing is over.
    ASSERT_TRUE(apptest::spinUntil([&] { return m.rowCount() == 2 && changes == 2; }));
    // A std::thread destroyed while still joinable ends the program, so the workers are joined
    // before the vector goes.
    for (std::thread &t : workers) t.join();
    EXPECT_EQ(names(m), (QStringList{"Movies", "Docs"}));
    EXPECT_EQ(offMain.load(), 0);
    EXPECT_FALSE(rowsOffMain);
}

// The top level's list state: a failed top listing fails the tree even beside its fixed top row (the state
// says why and offers another try), a tree with folders is filled, a sub-folder's failure leaves the state.
TEST_F(FolderTree, TheTopListingDrivesTheTreesState) {
    // Used up in order: the first reload fails, the second brings "/A", and the listing of "/A"
    // fails.
    fake.script(kList, FakeAnswer().withCode(110001));
    fake.script(kList, page({item("/A", true)}));
    fake.script(kList, FakeAnswer().withCode(110001));
    FolderTreeModel m;
    int failed = 0;
    m.listingFailed = [&] { ++failed; };
    m.reloadTop(QVNasPathInfo::sharePath("/", 7), publicRow());
    // The state changes within reloadTop() itself, before any answer can have been taken.
    EXPECT_EQ(m.topState()->state(), QVListState::State::Loading);
    EXPECT_TRUE(m.isLoading());
    ASSERT_TRUE(apptest::spinUntil([&] { return !m.isTopLoading(); }));
    EXPECT_EQ(m.topState()->state(), QVListState::State::Failed);
    EXPECT_FALSE(m.topState()->failureText().isEmpty());
    EXPECT_FALSE(m.isLoading());
    EXPECT_EQ(failed, 0) << "the state tells a failed top level, not the overlay";

    m.reloadTop(QVNasPathInfo::sharePath("/", 7), publicRow());
    ASSERT_TRUE(apptest::spinUntil([&] { return !m.isTopLoading(); }));
    EXPECT_EQ(m.topState()->state(), QVListState::State::Filled);
    // The public row and "/A", so "/A" is row 1 in the fetch below.
    EXPECT_EQ(m.rowCount(), 2);

    m.fetchMore(m.index(1, 0));
    ASSERT_TRUE(apptest::spinUntil([&] { return failed == 1; }));
    // A sub-folder's failure goes to listingFailed and does not touch the top level's state.
    EXPECT_EQ(m.topState()->state(), QVListState::State::Filled);
    EXPECT_FALSE(m.isLoading());
}

// A reload while a sub-folder is being listed ends that listing: its late answer changes nothing, and the
// loading state follows the new tree's listing only.
TEST_F(FolderTree, AReloadEndsTheOldTreesListings) {
    fake.script(kList, page({item("/A", true)}));
    // Held, so the listing of "/A" is still under way when the tree is reloaded.
    fake.script(kList, page({item("/A/late", true)}).held());
    fake.script(kList, page({item("/B", true)}));
    FolderTreeModel m;
    m.reloadTop(QVNasPathInfo::sharePath("/", 7), nullptr);
    ASSERT_TRUE(apptest::spinUntil([&] { return m.rowCount() == 1 && !m.isTopLoading(); }));
    m.fetchMore(m.index(0, 0));
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 1; }));
    EXPECT_TRUE(m.isLoading());
    m.reloadTop(QVNasPathInfo::sharePath("/", 7), nullptr);
    ASSERT_TRUE(apptest::spinUntil([&] { return !m.isTopLoading(); }));
    // Each of the two listings added one to the count; reaching zero while the old answer is still
    // held shows that ending the old listing took its one back.
    EXPECT_FALSE(m.isLoading());
    fake.releaseAllHeld();
    apptest::drain();
    EXPECT_EQ(names(m), QStringList{"B"});
    // The late entry belonged to "/A"; it must not turn up under the folder that now has row 0.
    EXPECT_EQ(m.rowCount(m.index(0, 0)), 0);
}
