/*
 * Checks the in-memory device tree through the storage service. The fixture connects the shared
 * manager to a fake framework and the framework to the tree; each test fills the tree, sends
 * requests through storage() and turns the main queue until the answer arrives. Some answers are
 * then compared with the tree's own direct calls. Teardown unhooks the manager, which outlives the
 * fixture.
 */
#include "testing/FakeDeviceTree.h"

#include <gtest/gtest.h>

#include <QSet>

#include "model/QVNasPathInfo.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"

namespace {

class FakeDeviceTreeTest : public ::testing::Test {
  protected:
    // setStarted stands in for a start request, which would set the flag only when its answer was
    // delivered.
    void SetUp() override {
        fake.setStarted(true);
        loc.setFramework(&fake);
        tree.attach(fake);
    }
    // Held answers are posted first and then run by drain, while the fake and the tree still
    // exist. The manager is shared by the whole process and must not keep a pointer to this
    // fixture's framework.
    void TearDown() override {
        fake.releaseAllHeld();
        apptest::drain();
        loc.setFramework(nullptr);
    }
    QVNasStorageServicePtr storage() { return loc.qVNasStorageService(); }

    // One listing request through the storage service, waited for.
    QVNasResponseInfoPtr list(const QString &folder, int32_t start, int64_t seq = 4, int64_t bucket = 7) {
        QVNasResponseInfoPtr got;
        storage()->qvNasGetFileListWithStartIndex(start, 500, QVNasPathInfo::sharePath(folder, bucket), seq,
                                                  [&](const QVNasResponseInfoPtr &r) { got = r; });
        EXPECT_TRUE(apptest::spinUntil([&] { return got != nullptr; }));
        return got;
    }
    // Turns a request with a completion into its code: `f` is handed the completion, the wait runs
    // until it was called, and -1 means no answer came in time.
    int64_t call(const std::function<void(QVNasCompletionBlock)> &f) {
        QVNasResponseInfoPtr got;
        f([&](const QVNasResponseInfoPtr &r) { got = r; });
        EXPECT_TRUE(apptest::spinUntil([&] { return got != nullptr; }));
        return got ? got->responseCode : -1;
    }

    FakeFramework fake;
    FakeDeviceTree tree;
    QVSingletonInterfaceManage &loc = QVSingletonInterfaceManage::sharedManager();
};

TEST_F(FakeDeviceTreeTest, PagesCoverEveryEntryOnceWithoutDotNamesAndCountIncludesThem) {
    struct Case {
        int entries;
        int pages;
    };
    // The counts sit around the page limit of 500: 501 needs pages of 500 and 1, 1200 needs 500,
    // 500 and 200, and an empty folder still takes one request to learn that.
    for (const Case c : {Case{0, 1}, Case{3, 1}, Case{500, 1}, Case{501, 2}, Case{1200, 3}}) {
        const QString folder = QStringLiteral("/f%1").arg(c.entries);
        tree.fill(tree.privateBucket(), folder, c.entries);
        QStringList seen;
        int32_t start = 0;
        int pages = 0;
        for (;;) {
            auto r = list(folder, start);
            ASSERT_EQ(r->responseCode, 0);
            auto pg = r->responseData.value<QVNasFileListInfoPtr>();
            ASSERT_TRUE(pg);
            ++pages;
            EXPECT_EQ(pg->totalCount, c.entries);
            // Smaller when the window holds dot names. They sort first, so with 1200 entries the
            // 171 dot files all fall into the first page: count 500, fileList 329.
            EXPECT_LE(pg->fileList.size(), pg->count);
            for (const auto &e : pg->fileList) {
                EXPECT_FALSE(e->name.startsWith('.'));
                EXPECT_EQ(e->path, folder + "/" + e->name);
                EXPECT_EQ(e->userId, tree.privateBucket());
                seen.append(e->name);
            }
            // Steps by count, which covers the dot names; stepping by the visible entries would
            // request part of the folder again.
            start += pg->count;
            if (pg->count == 0 || start >= pg->totalCount) break;
        }
        QStringList visible;
        for (const QString &n : tree.childNames(tree.privateBucket(), folder))
            if (!n.startsWith('.')) visible.append(n);
        EXPECT_EQ(seen, visible) << c.entries;
        // Equal sizes mean no name came twice across page borders.
        EXPECT_EQ(QSet<QString>(seen.begin(), seen.end()).size(), seen.size()) << c.entries;
        EXPECT_EQ(pages, c.pages) << c.entries;
    }
}

// The dates 300, 200 and 100 belong to a, c and b, so newest first differs from name order.
TEST_F(FakeDeviceTreeTest, TimeOrderIsNewestFirstAndTheRequestCarriesIt) {
    tree.addFile(tree.privateBucket(), "/t/a", 1, 300);
    tree.addFile(tree.privateBucket(), "/t/b", 1, 100);
    tree.addFolder(tree.privateBucket(), "/t/c", 200);
    auto names = [&](int64_t seq) {
        QStringList out;
        const auto pg = list("/t", 0, seq)->responseData.value<QVNasFileListInfoPtr>();
        for (const auto &e : pg->fileList) out.append(e->name);
        return out;
    };
    EXPECT_EQ(names(4), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(names(1), (QStringList{"a", "c", "b"}));
    // Argument 3 of the recorded call is the order; the last request asked for 1.
    EXPECT_EQ(fake.lastCall("qvNasGetFileListWithStartIndex").args.value(3).toLongLong(), 1);
}

TEST_F(FakeDeviceTreeTest, ExistsCreateAndRenameChangeTheTreeAndAnswerTheirCodes) {
    const int64_t b = tree.privateBucket();
    tree.addFolder(b, "/a/photo/photo");
    tree.addFile(b, "/a/x.jpg");
    auto s = storage();
    // The three helpers send through the service, so the expectations below cover the tree's
    // answer() and not just its direct calls.
    auto exists = [&](const QString &p) {
        return call([&](QVNasCompletionBlock c) {
            s->qvNasIsExistedWithPathInfo(QVNasPathInfo::sharePath(p, b), c);
        });
    };
    auto create = [&](const QString &p) {
        return call([&](QVNasCompletionBlock c) {
            s->qvNasCreateFolderWithPathInfo(QVNasPathInfo::sharePath(p, b), c);
        });
    };
    auto rename = [&](const QString &f, const QString &t) {
        return call([&](QVNasCompletionBlock c) {
            s->qvNasRenameFileWithFromPathInfo(QVNasPathInfo::sharePath(f, b), QVNasPathInfo::sharePath(t, b),
                                               c);
        });
    };
    EXPECT_EQ(exists("/a/photo/photo"), 0);
    EXPECT_NE(exists("/a/none"), 0);
    EXPECT_EQ(create("/a/New"), 0);
    EXPECT_TRUE(tree.isFolder(b, "/a/New"));
    EXPECT_EQ(create("/a/New"), FakeDeviceTree::kAlreadyExists);
    // A create request makes no parents, unlike addFolder.
    EXPECT_EQ(create("/missing/New"), FakeDeviceTree::kNotFound);
    // The taken name belongs to the folder made above; the file stays where it was.
    EXPECT_EQ(rename("/a/x.jpg", "/a/New"), FakeDeviceTree::kNameTaken);
    EXPECT_EQ(rename("/a/photo/photo", "/a/photo/photo2"), 0);
    EXPECT_TRUE(tree.exists(b, "/a/photo/photo2"));
    EXPECT_FALSE(tree.exists(b, "/a/photo/photo"));
    // The public space does not hold the private space's file.
    EXPECT_NE(call([&](QVNasCompletionBlock c) {
                  s->qvNasIsExistedWithPathInfo(QVNasPathInfo::sharePath("/a/x.jpg", tree.publicBucket()), c);
              }),
              0);
}

TEST_F(FakeDeviceTreeTest, SearchStreamsBatchesThenTheEndAndSkipsDotNames) {
    tree.fill(tree.privateBucket(), "/s", 40, 5);
    tree.addFile(tree.publicBucket(), "/shared/FILE in public.txt");
    tree.setSearchBatchSize(10);
    QList<int> sizes, statuses;
    QStringList names;
    bool done = false;
    storage()->qvNasSearchForMultiWithSearchTitle(
        {"file"}, 0, 4,
        [&](const QVNasRequestInfoPtr &, const QList<QVNasFileInfoPtr> &files, int32_t status) {
            sizes.append(int(files.size()));
            statuses.append(status);
            for (const auto &f : files) names.append(f->name);
        },
        [&](const QVNasResponseInfoPtr &) { done = true; });
    ASSERT_TRUE(apptest::spinUntil([&] { return done; }));
    // 40 entries, every fifth a dot name, every third (not dotted) a folder: the files matching "file".
    int files = 0;
    // Of 40 entries 8 are dot names (4, 9 and so on to 39) and 11 of the rest are folders, which
    // leaves 21 files; with the public one 22, sent as 10, 10, 2 and the empty last batch.
    for (int i = 0; i < 40; ++i)
        if (i % 5 != 4 && i % 3 != 0) ++files;
    ++files;  // the public one, case-insensitive
    EXPECT_EQ(names.size(), files);
    EXPECT_EQ(statuses.last(), 2);
    EXPECT_EQ(sizes.last(), 0);
    for (int i = 0; i + 1 < sizes.size(); ++i) EXPECT_LE(sizes[i], 10);
    for (const QString &n : names) EXPECT_FALSE(n.startsWith('.'));
}

TEST_F(FakeDeviceTreeTest, ScriptedFailuresHoldsAndTheFrameworksOwnScriptsComeFirst) {
    tree.fill(tree.privateBucket(), "/p", 5, 0);
    // Used up by one request, so the second listing reaches the tree again.
    tree.failNext("qvNasGetFileListWithStartIndex", 110005);
    EXPECT_EQ(list("/p", 0)->responseCode, 110005);
    EXPECT_EQ(list("/p", 0)->responseCode, 0);

    // The framework's own script is taken before the tree is asked.
    fake.script("qvNasGetFileListWithStartIndex", FakeAnswer().withCode(123));
    EXPECT_EQ(list("/p", 0)->responseCode, 123);

    tree.failNext("qvNasCreateFolderWithPathInfo", 110001);
    EXPECT_EQ(call([&](QVNasCompletionBlock c) {
                  storage()->qvNasCreateFolderWithPathInfo(QVNasPathInfo::sharePath("/p/n", 7), c);
              }),
              110001);
    // A scripted failure returns before the tree is changed.
    EXPECT_FALSE(tree.exists(7, "/p/n"));

    tree.holdNext("qvNasGetFileListWithStartIndex");
    QVNasResponseInfoPtr got;
    storage()->qvNasGetFileListWithStartIndex(0, 500, QVNasPathInfo::sharePath("/p", 7), 4,
                                              [&](const QVNasResponseInfoPtr &r) { got = r; });
    // Would deliver an answer that was not held; this one waits in the fake's held list.
    apptest::drain();
    EXPECT_FALSE(got);
    EXPECT_EQ(fake.heldCount(), 1);
    ASSERT_TRUE(fake.releaseHeld("qvNasGetFileListWithStartIndex"));
    ASSERT_TRUE(apptest::spinUntil([&] { return got != nullptr; }));
    // dotEvery 0 made no dot names, so all five entries are listed.
    EXPECT_EQ(got->responseData.value<QVNasFileListInfoPtr>()->fileList.size(), 5);
}

TEST_F(FakeDeviceTreeTest, LatencyDelaysTheAnswerPastTheNextTurn) {
    tree.fill(tree.privateBucket(), "/l", 2, 0);
    tree.setLatencyMs(1000);
    QVNasResponseInfoPtr got;
    storage()->qvNasGetFileListWithStartIndex(0, 500, QVNasPathInfo::sharePath("/l", 7), 4,
                                              [&](const QVNasResponseInfoPtr &r) { got = r; });
    apptest::drain();  // a zero-latency answer would have arrived here
    EXPECT_FALSE(got);
    // The guard of 20000 ms is well past the latency of 1000 ms.
    ASSERT_TRUE(apptest::spinUntil([&] { return got != nullptr; }, 20000));
    EXPECT_EQ(got->responseCode, 0);
}

}  // namespace
