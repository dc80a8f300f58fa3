/*
 * Runs delete jobs made by qvMakeDeleteJob, and the folder totals of QVOperateDetailManage,
 * against a scripted fake device and real files on disk. The fixture gives each test its own
 * folder under the documents folder plus a temporary one outside it, so a test can tell what was
 * removed here, what was sent to the device and what had to survive. Device answers are scripted
 * before the job starts. Most tests go through run(), which leaves the job's signals in fixture
 * members, and then compare those with the disk and with the calls the fake recorded.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <vector>

#include "jobs/QVFolderChanges.h"
#include "model/QVFileAttributeInfo.h"
#include "operations/QVOperateDeleteManage.h"
#include "platform/Scheduler.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/transfers_test_util.h"

using namespace transfertest;
using apptest::spinUntil;

namespace {

class DeleteOperation : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        docs = QVFileManager::getDocumentsPath();
        ASSERT_TRUE(QDir().mkpath(docs));
        mine = docs + "/delete-" + QString::number(++serial);
        ASSERT_TRUE(QDir().mkpath(mine));
        ASSERT_TRUE(outside.isValid());
    }
    // Drains first, while the fake and the test's folder still exist for work that is queued. The
    // manager was given the address of a fixture member, so it is cleared before the fixture is
    // destroyed.
    void TearDown() override {
        apptest::drain();
        QDir(mine).removeRecursively();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
    }

    // Runs one delete job to its end; what it reported as steps (2 started, then 4 done or 3 failed), its
    // progress values and its words.
    void run(const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders) {
        // Table-driven tests call run() once for each case, so the records start empty and
        // describe the latest job alone.
        statuses.clear();
        fractions.clear();
        messages.clear();
        QVJob *op = qvMakeDeleteJob(files, folders);
        QObject::connect(op, &QVJob::started, op, [this] { statuses << 2; });
        QObject::connect(op, &QVJob::result, op, [this](qint64 code, const QString &text) {
            statuses << (code == kQVSuccessCode ? 4 : 3);
            messages << text;
        });
        // Both numbers become floats before the division: 1 of 3 is recorded as about 0.33, where
        // integer division would give 0.
        QObject::connect(op, &QVJob::progress, op,
                         [this](qint64 done, qint64 total) { fractions << float(done) / float(total); });
        op->start();
        // A failed ASSERT returns from run() only; the calling test still goes on to its own
        // checks.
        ASSERT_EQ(statuses, QList<int64_t>{2});  // at once, before anything else
        ASSERT_TRUE(spinUntil([&] { return statuses.size() == 2; }, 10000));
        // The wait above ends at the second status. Draining afterwards gives a surplus result the
        // chance to arrive, which would raise the count to 3.
        apptest::drain();
        EXPECT_EQ(statuses.size(), 2) << "one final status only";
    }
    // Renders the latest delete request as "bucket:path" in the order sent, for example
    // "7:/share/a". Earlier requests are not looked at, and the list is empty when no request was
    // recorded, so tests with several jobs clear the calls in between.
    QStringList sentPaths() const {
        QStringList out;
        const FakeCall c = fake.lastCall("qvNasDeleteListCbWithList");
        if (c.method.isEmpty()) return out;
        for (const QVariant &p : c.args.at(0).toList()) {
            const auto info = p.value<QVNasPathInfoPtr>();
            out << QStringLiteral("%1:%2").arg(info->operateBucketId).arg(info->operatePath);
        }
        return out;
    }

    // Static because gtest builds a new fixture object for each test: the count goes on across
    // them, giving delete-1, delete-2 and so on.
    static inline int serial = 0;
    FakeFramework fake;
    QString docs, mine;
    // Holds what a delete must leave alone; QTemporaryDir removes it with the fixture.
    QTemporaryDir outside;
    QList<int64_t> statuses;
    QList<float> fractions;
    QStringList messages;
};

// Runs the same mixed selection through success, a failure after some progress and a failure
// before any. The request must be identical in all three, and both failing codes must end in the
// same words.
TEST_F(DeleteOperation, DeviceSelectionGoesInOneRequestFoldersFirstWithProgressFromStatusOne) {
    const struct {
        const char *what;
        int64_t code;
        int64_t final;
        // Pairs of status and items done, out of a total of 3. In the first case five steps give
        // three progress values: {0, 0} adds none, {1, 1} to {1, 3} give 1/3, 2/3 and 1, and the
        // closing {2, 3} does not repeat the 1.
        QList<std::pair<int32_t, int64_t>> steps;
        QList<float> progress;
    } cases[] = {
        {"finished", 0, 4, {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 3}}, {1.0f / 3, 2.0f / 3, 1.0f}},
        {"fails mid-stream", 110001, 3, {{0, 0}, {1, 1}}, {1.0f / 3}},
        {"socket error at once", -2, 3, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake.clearCalls();
        fake.script("qvNasDeleteListCbWithList", FakeAnswer().withCode(c.code).withSteps(c.steps, 3));
        // The file is the first argument, yet the folders are expected ahead of it in the request.
        // The second folder is given as a full address and must arrive as "0:/share/b", without
        // host, leading bucket segment or query.
        run({entry("/share/c.txt", 3, false, 7)},
            {entry("/share/a", 0, true, 7), entry("http://127.0.0.1:13228/0/share/b?KID=1", 0, true, 0)});
        EXPECT_EQ(fake.callCount("qvNasDeleteListCbWithList"), 1);
        EXPECT_EQ(sentPaths(), (QStringList{"7:/share/a", "0:/share/b", "7:/share/c.txt"}));
        EXPECT_EQ(statuses.last(), c.final);
        // As vectors: Qt compares two empty lists of numbers with a null memcmp.
        EXPECT_EQ(std::vector<float>(fractions.begin(), fractions.end()),
                  std::vector<float>(c.progress.begin(), c.progress.end()));
        EXPECT_EQ(messages.last(), QString::fromUtf8(c.final == 4 ? "Deleted" : "Delete failed"));
    }
}

// Mixes local and device entries in one job, in both orders, to show that the first entry does not
// decide for the others.
TEST_F(DeleteOperation, EachEntryIsJudgedOnItsOwn) {
    // A device path that happens to exist on this disk is sent to the device, never removed here.
    touch(outside.path() + "/x.txt", 4);
    touch(mine + "/f/in.txt", 2);
    touch(mine + "/b.txt", 2);
    fake.script("qvNasDeleteListCbWithList", FakeAnswer());
    run({entry(outside.path() + "/x.txt"), entry(mine + "/b.txt")}, {entry(mine + "/f", 0, true)});
    EXPECT_EQ(statuses.last(), 4);
    EXPECT_EQ(sentPaths(), QStringList{"0:" + outside.path() + "/x.txt"});
    EXPECT_TRUE(QFile::exists(outside.path() + "/x.txt"));
    EXPECT_FALSE(QFile::exists(mine + "/f"));
    EXPECT_FALSE(QFile::exists(mine + "/b.txt"));
    // The scripted answer carries no steps, and the local removals must not add progress of their
    // own.
    EXPECT_TRUE(fractions.isEmpty());

    // A device selection whose later entry is local: the local one is removed here, not sent.
    touch(mine + "/later.txt", 1);
    fake.clearCalls();
    fake.script("qvNasDeleteListCbWithList", FakeAnswer());
    run({entry("/share/first.txt"), entry(mine + "/later.txt")}, {});
    EXPECT_EQ(statuses.last(), 4);
    EXPECT_EQ(sentPaths(), QStringList{"0:/share/first.txt"});
    EXPECT_FALSE(QFile::exists(mine + "/later.txt"));
}

TEST_F(DeleteOperation, LocalOnlyReportsTwoThenFourWithoutProgressAndSendsNothing) {
    touch(mine + "/one.txt", 1);
    touch(mine + "/two.txt", 1);
    touch(mine + "/three/deep/x", 1);
    run({entry(mine + "/one.txt"), entry(mine + "/two.txt")}, {entry(mine + "/three", 0, true)});
    EXPECT_EQ(statuses, (QList<int64_t>{2, 4}));
    EXPECT_TRUE(fractions.isEmpty());
    EXPECT_EQ(fake.callCount("qvNasDeleteListCbWithList"), 0);
    // An empty listing covers all three entries at once, including the folder with a nested file.
    EXPECT_TRUE(QDir(mine).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(DeleteOperation, NeverReachesOutOfDocumentsAndReportsWhatItRefused) {
    touch(outside.path() + "/keep/inner.txt", 3);
    touch(outside.path() + "/sibling.txt", 3);
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path() + "/keep").constData(),
                        QFile::encodeName(mine + "/link").constData()),
              0);
    // The first ".." leads from the test's folder back to the documents folder, and the relative
    // path leads on from there. With documents at /h/docs and the outside folder at /tmp/o this is
    // /h/docs/delete-1/../../../tmp/o/sibling.txt, which starts with the documents path but names
    // a file outside it.
    const QString upAndOut = mine + "/../" + QDir(docs).relativeFilePath(outside.path() + "/sibling.txt");

    // The order matters: the case that goes through the link needs it in place, and a later case
    // removes it. An entry that is already gone counts as a success.
    const struct {
        const char *what;
        QString path;
        int64_t final;
    } cases[] = {
        {"through a linked folder", mine + "/link/inner.txt", 3},
        {"the documents folder itself", docs + "/.", 3},
        {"up and out to a real file", upAndOut, 3},
        {"the link itself: removed, its target kept", mine + "/link", 4},
        {"already gone", mine + "/never-was.txt", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        run({entry(c.path)}, {});
        EXPECT_EQ(statuses.last(), c.final);
        EXPECT_TRUE(QFile::exists(outside.path() + "/keep/inner.txt"));
        EXPECT_TRUE(QFile::exists(outside.path() + "/sibling.txt"));
        EXPECT_TRUE(QDir(docs).exists());
    }
    // Asks about the link itself, whereas QFile::exists follows a link and answers for its target.
    EXPECT_FALSE(QFileInfo(mine + "/link").isSymLink());
    EXPECT_EQ(fake.callCount("qvNasDeleteListCbWithList"), 0);
}

// Places links to a folder, to a file and to the whole outside folder at two depths of the tree. A
// recursive removal that followed one of the folder links would delete the files checked at the
// end.
TEST_F(DeleteOperation, AFolderHoldingLinksLosesTheLinksButNotWhatTheyName) {
    touch(outside.path() + "/keep/inner.txt", 3);
    touch(outside.path() + "/file.txt", 3);
    touch(mine + "/tree/own.txt", 1);
    touch(mine + "/tree/deeper/own2.txt", 1);
    for (const auto &[target, link] :
         {std::pair{outside.path() + "/keep", mine + "/tree/dirlink"},
          std::pair{outside.path() + "/file.txt", mine + "/tree/deeper/filelink"},
          std::pair{outside.path(), mine + "/tree/deeper/up"}})
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    run({}, {entry(mine + "/tree", 0, true)});
    EXPECT_EQ(statuses.last(), 4);
    EXPECT_FALSE(QFileInfo::exists(mine + "/tree"));
    EXPECT_TRUE(QFile::exists(outside.path() + "/keep/inner.txt"));
    EXPECT_TRUE(QFile::exists(outside.path() + "/file.txt"));
}

TEST_F(DeleteOperation, PartialFailureIsReportedAndTheRestStillGoes) {
    touch(mine + "/ok.txt", 1);
    touch(outside.path() + "/keep.txt", 1);
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                        QFile::encodeName(mine + "/out").constData()),
              0);
    fake.script("qvNasDeleteListCbWithList", FakeAnswer());
    // The first entry resolves outside the documents folder through the link and is refused. The
    // local file and the device file after it must still be handled, and the final status is a
    // failure although the device itself answers with success.
    run({entry(mine + "/out/keep.txt"), entry(mine + "/ok.txt"), entry("/share/../etc/passwd"),
         entry("/share/d.txt")},
        {});
    EXPECT_EQ(statuses.last(), 3);
    EXPECT_FALSE(QFile::exists(mine + "/ok.txt"));
    EXPECT_TRUE(QFile::exists(outside.path() + "/keep.txt"));
    EXPECT_EQ(sentPaths(), QStringList{"0:/share/d.txt"});  // the ".." path is never sent
}

// A selected folder counts as one folder besides those inside it. In the first case the size is 10
// + 10 + 1000000 = 1000020, the files are 2 + 12 = 14 and the folders are 1 + 3 = 4.
TEST_F(DeleteOperation, FolderDetailSumsFilesAndAsksTheDeviceForEachFolder) {
    auto attr = [](int64_t size, int files, int folders) {
        auto a = std::make_shared<QVFileAttributeInfo>();
        a->size = size;
        a->totalFileCount = files;
        a->totalFolderCount = folders;
        return QVariant::fromValue(a);
    };
    // Type 3 marks the entry as a picture. With the album flag set, the plain 100-byte file is
    // left out, so the sum is 7 and the count is 1.
    auto picture = [](const char *path, uint64_t size) {
        auto f = entry(path, size);
        f->type = 3;
        return f;
    };
    const struct {
        const char *what;
        bool album;
        QList<QVFileInfoPtr> files, folders;
        // One answer for each folder, in the order of the folders. In the last case the second
        // folder fails but still counts as selected: 2 + 1 = 3 folders, 1 of them failed.
        QList<FakeAnswer> answers;
        qint64 sum, fileCount, folderCount, failed;
    } cases[] = {
        {"one folder and two files",
         false,
         {entry("/a.txt", 10), entry("/b.txt", 10)},
         {entry("/d", 0, true)},
         {FakeAnswer().withData(attr(1000000, 12, 3))},
         1000020,
         14,
         4,
         0},
        {"no folders: at once", false, {entry("/a.txt", 5)}, {}, {}, 5, 1, 0, 0},
        {"pictures only", true, {picture("/p.jpg", 7), entry("/t.txt", 100)}, {}, {}, 7, 1, 0, 0},
        {"two folders, the second unreadable",
         false,
         {},
         {entry("/d1", 0, true), entry("/d2", 0, true)},
         {FakeAnswer().withData(attr(50, 2, 1)), FakeAnswer().withCode(-2).withData(attr(0, 0, 0))},
         50,
         2,
         3,
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake.clearCalls();
        for (const FakeAnswer &a : c.answers) fake.script("qvNasGetFileAttrWithPathInfo", a);
        std::optional<QVariantMap> got;
        auto detail = QVOperateDetailManage::initWithScanAlbumDetail(c.album);
        detail->setScanDict(
            {{"files", QVariant::fromValue(c.files)}, {"folders", QVariant::fromValue(c.folders)}},
            [&](QVariantMap m) { got = m; });
        // Checked before the event loop is spun, since the wait below would also accept a report
        // that came later.
        if (c.folders.isEmpty()) {
            ASSERT_TRUE(got.has_value()) << "reported at once";
        }
        ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
        EXPECT_EQ(fake.callCount("qvNasGetFileAttrWithPathInfo"), c.folders.size());
        EXPECT_EQ(got->value("sumSize").toLongLong(), c.sum);
        EXPECT_EQ(got->value("fileCount").toLongLong(), c.fileCount);
        EXPECT_EQ(got->value("folderCount").toLongLong(), c.folderCount);
        EXPECT_EQ(got->value("failedFolderCount").toLongLong(), c.failed);
    }
}

}  // namespace

// Every ending of a delete gives exactly one result, on main, with its words, and announces the folders of
// its entries (a failed or stopped delete may have removed some); whatever the device says after the end is
// dropped.
TEST_F(DeleteOperation, EveryEndingGivesOneResultOnMainWithItsWordsAndFolders) {
    enum class Ending { Done, DeviceError, Kill, NoAnswer };
    const struct {
        const char *name;
        Ending ending;
        bool success;
        int64_t code;  // checked unless 0 with success false
        QString words;
    } cases[] = {
        {"done", Ending::Done, true, kQVSuccessCode, "Deleted"},
        {"the device refuses", Ending::DeviceError, false, 0, "Delete failed"},
        {"killed", Ending::Kill, false, kQVCancelledCode, ""},
        {"the device stops answering", Ending::NoAnswer, false, kQVTimedOutCode,
         "The device is not answering. Check that it is switched on and connected, then try again."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the job, so that the request timeout runs on this clock and advance() can
        // bring it about without a real wait.
        plat::FakeScheduler clock;
        fake.clearCalls();
        const char *request = "qvNasDeleteListCbWithList";
        if (c.ending == Ending::Done) fake.script(request, FakeAnswer());
        if (c.ending == Ending::DeviceError) fake.script(request, FakeAnswer().withCode(110001));
        if (c.ending == Ending::Kill || c.ending == Ending::NoAnswer)
            fake.script(request, FakeAnswer().held());
        // Both connections below use this object as context, so they end with the case and do not
        // carry over into the next.
        QObject context;
        QStringList heard;
        QObject::connect(&QVFolderChanges::shared(), &QVFolderChanges::folderChanged, &context,
                         [&](qint64 bucket, const QString &path) {
                             heard << QStringLiteral("%1:%2").arg(bucket).arg(path);
                         });
        int results = 0;
        int64_t code = 1;
        QString words;
        Qt::HANDLE thread = nullptr;
        QVJob *op = qvMakeDeleteJob({entry("/share/x/a.txt", 3, false, 7)}, {entry("/share/y", 0, true, 7)});
        QObject::connect(op, &QVJob::result, &context, [&](qint64 k, const QString &t) {
            ++results;
            code = k;
            words = t;
            thread = QThread::currentThreadId();
        });
        op->start();
        if (c.ending == Ending::Kill || c.ending == Ending::NoAnswer) {
            // The request must have reached the device before the kill or the timeout; otherwise
            // the case would not test an ending with an answer outstanding.
            ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
            if (c.ending == Ending::Kill)
                op->kill();
            else
                clock.advance(QVDeleteJob::kRequestTimeoutMs);
        }
        ASSERT_TRUE(spinUntil([&] { return results == 1; }));
        apptest::drain();
        EXPECT_EQ(results, 1);
        EXPECT_EQ(code == kQVSuccessCode, c.success);
        if (c.success || c.code != 0) {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(thread, QThread::currentThreadId());
        // The parent folders are announced, not the entries: /share/x for the file a.txt and
        // /share for the folder y, both in bucket 7. The same two are expected for each ending.
        EXPECT_EQ(heard, (QStringList{"7:/share/x", "7:/share"}));
        // For the killed and the timed-out job this delivers the held answer after the result is
        // out; the count must stay at 1.
        fake.releaseAllHeld();
        apptest::drain();
        EXPECT_EQ(results, 1);
    }
}
