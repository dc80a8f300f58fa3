/*
 * Runs the copy and move job against a scripted fake device and checks what it asks, in which
 * order, and what it reports. The fixture installs the fake framework, start() builds a job,
 * listens to it and starts it, and the signals are gathered as numbered steps, fractions and the
 * last message. A test scripts its answers before start(), spins the event loop until an end step
 * has arrived, and then reads the recorded calls and the job's lists. Held answers keep a request
 * open, so that a test can kill the job, let it time out or count open requests at a known point.
 */
#include "operations/QVOperateCopyToManage.h"

#include <gtest/gtest.h>

#include <QThread>
#include <functional>
#include <optional>

#include "model/QVFileAttributeInfo.h"
#include "platform/Scheduler.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/NoExchangeOnMain.h"
#include "testing/app_test_util.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"

namespace {

// The names under which the fake records and scripts the device calls. Some tests compare these
// arrays by address (c.held == kExists), so a row has to use the constant itself and not an equal
// literal.
constexpr char kAttr[] = "qvNasGetFileAttrWithPathInfo";
constexpr char kSpace[] = "qvNasGetUserSpaceInfo";
constexpr char kExists[] = "qvNasIsExistedWithPathInfo";
constexpr char kCopy[] = "qvNasCopyToWithFromInfo";
constexpr char kMove[] = "qvNasMoveToWithFromInfo";
constexpr char kCancel[] = "qvNasCancelOperateTaskWithRequest";
// The two buckets tell the spaces apart: the job applies the quota to a target in the private one
// and the disk figure to the other.
constexpr int64_t kPrivate = 1001;
constexpr int64_t kPublic = 1000;
// Default result of the exists check. The job takes a code other than success as a free name, so
// items are sent unless a test scripts something else.
constexpr int64_t kNotFound = 110202;

// Empty sections are skipped when the name is cut from the path, so "/dst/" still gives "dst". A
// folder has size 0 because the job must learn its size from the attribute request.
QVFileInfoPtr entry(const QString &path, bool folder = false, uint64_t size = 100,
                    int64_t bucket = kPrivate) {
    auto f = std::make_shared<QVFileInfo>();
    f->path = path;
    f->name = path.section('/', -1, -1, QString::SectionSkipEmpty);
    f->isFolder = folder;
    f->size = folder ? 0 : size;
    f->userId = bucket;
    return f;
}

// An answer to the attribute request of one folder: its bytes and the number of files inside,
// which the job adds to its totals.
FakeAnswer attr(int64_t size, int32_t files) {
    auto a = std::make_shared<QVFileAttributeInfo>();
    a->size = size;
    a->totalFileCount = files;
    return FakeAnswer().withData(QVariant::fromValue(a));
}

// An answer to the space request. With allocate left at 0 there is no quota, and the job goes by
// the disk figure in the private space too.
FakeAnswer space(int64_t diskFree, int64_t allocate = 0, int64_t used = 0) {
    auto s = std::make_shared<QVNasDeviceUserSpaceInfo>();
    s->diskFreeSize = diskFree;
    s->allocateSpace = allocate;
    s->usedSpace = used;
    return FakeAnswer().withData(QVariant::fromValue(s));
}

// One progress report of a copy or move request. The job takes the figures over only with status 1
// and a total other than 0; other reports reach it as (0, 0) and leave the fraction alone.
QVNasOperateProgressInfoPtr record(int32_t status, uint64_t cur, uint64_t total) {
    auto p = std::make_shared<QVNasOperateProgressInfo>();
    p->operate_status = status;
    p->cur_progress = cur;
    p->total_progress = total;
    return p;
}

// Writes a path argument of a recorded call as "path@bucket", so that one comparison covers both.
// An argument that is absent or of another type gives an empty string, which fails the comparison
// instead of crashing the test.
QString pathOf(const FakeCall &c, int i) {
    const auto p = c.args.value(i).value<QVNasPathInfoPtr>();
    return p ? p->operatePath + "@" + QString::number(p->operateBucketId) : QString();
}

// Shared ground of the tests: a device on which names are free and space is ample, and the user
// ids of both spaces. A test changes just the answers it is about.
class CopyMove : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.setStarted(true);
        fake.setDefaultAnswer(kExists, FakeAnswer().withCode(kNotFound));
        fake.setDefaultAnswer(kSpace, space(1'000'000'000));
        // The job looks its services up through this manager unless setServices() was called, so
        // the fake has to be in place before start().
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        QVSingletonData::sharedManager().privateUserId = kPrivate;
        QVSingletonData::sharedManager().publicUserId = kPublic;
    }
    void TearDown() override {
        // Posted work is run off while the fake is still installed; after the next line the
        // manager no longer points to it.
        apptest::drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVSingletonData::sharedManager().privateUserId = 0;
        QVSingletonData::sharedManager().publicUserId = 0;
    }

    // Builds the job, connects the listeners and only then starts it, so that started() is not
    // missed. The remaining work is posted by the job, which lets a test connect more slots to the
    // returned job before its end can come.
    QVCopyMoveJob *start(bool move, const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders,
                         const QString &target = "/dst", int64_t bucket = kPrivate) {
        auto to = entry(target, true, 0, bucket);
        to->path = target;
        auto *op = new QVCopyMoveJob(move, files, folders, to, &owner);
        op->setAutoDelete(false);  // read after its end
        listen(op);
        op->start();
        return op;
    }
    // What the job says, as steps: 1 started (measuring), 2 the items go, then its end: 4 done, 3 failed,
    // 5 cancelled, 7 not enough space.
    static int64_t endStep(int64_t code) {
        if (code == kQVSuccessCode) return 4;
        if (code == kQVCancelledCode) return 5;
        if (code == kQVNoUserSpaceCode) return 7;
        return 3;
    }
    // Gathers the job's signals in the fixture's lists. They are not emptied here, so a test with
    // several rows clears statuses itself before each start.
    void listen(QVCopyMoveJob *op) {
        QObject::connect(op, &QVJob::started, &owner, [this] { statuses << 1; });
        QObject::connect(op, &QVCopyMoveJob::itemsStarted, &owner, [this] { statuses << 2; });
        QObject::connect(op, &QVJob::result, &owner, [this](qint64 code, const QString &text) {
            statuses << endStep(code);
            lastMessage = text;
        });
        QObject::connect(op, &QVJob::progress, &owner, [this](qint64 done, qint64 total) {
            fractions << float(double(done) / double(total));
        });
        // Without a handler the job fails a taken name by itself, which is a case of its own; so
        // an empty conflict is not passed on.
        if (conflict) op->setConflictHandle(conflict);
    }
    // True once one of the four end steps is in the list. Steps 1 and 2 do not count, and
    // leftovers from an earlier row would end the wait at once.
    bool ended() const {
        for (int64_t s : statuses)
            if (s == 3 || s == 4 || s == 5 || s == 7) return true;
        return false;
    }
    // Keeps the device requests in the order they were made and leaves out other framework calls,
    // so that the rows list nothing but what the job asked for.
    QStringList requests() const {
        QStringList out;
        for (const QString &n : fake.callNames())
            if (n.startsWith("qvNas") && n != "qvNasGetFileUriByToken") out << n;
        return out;
    }

    apptest::NoExchangeOnMain noExchangeOnMain;  // the name checks are asked from a worker
    FakeFramework fake;
    // Declared after the fake and therefore destroyed before it: the jobs it owns go while the
    // fake still exists.
    QObject owner;  // of the jobs
    QList<int64_t> statuses;
    QList<float> fractions;
    QString lastMessage;
    QVOperateConflictBlock conflict;
};

}  // namespace

// The main roads, one row each: what is asked of the device, in order, and the statuses reported.
TEST_F(CopyMove, StatusSequencesAndRequests) {
    struct Case {
        const char *name;
        bool move;
        QList<QVFileInfoPtr> files, folders;
        std::function<void(FakeFramework &)> script;
        QList<int64_t> statuses;
        QStringList requests;
    };
    // An item costs an exists check and then its own request, and folders add their attribute
    // requests in front. The short-space row misses by one byte, 499 free for 500, and ends
    // without step 2 because the items never started. An empty copy still reads the free space and
    // passes through step 2 before it is done.
    const QList<Case> cases = {
        {"files only: no attribute request",
         false,
         {entry("/a.txt"), entry("/b.txt")},
         {},
         {},
         {1, 2, 4},
         {kSpace, kExists, kCopy, kExists, kCopy}},
        {"folders: one attribute request each",
         false,
         {},
         {entry("/A", true), entry("/B", true)},
         [](FakeFramework &f) {
             // The two folders take these answers in turn; 30 bytes in all are far below the
             // default free space, so the copy goes on.
             f.script(kAttr, attr(10, 3));
             f.script(kAttr, attr(20, 4));
         },
         {1, 2, 4},
         {kAttr, kAttr, kSpace, kExists, kCopy, kExists, kCopy}},
        {"short space ends with 7 and sends nothing more",
         false,
         {entry("/a.txt", false, 500)},
         {},
         [](FakeFramework &f) { f.script(kSpace, space(499)); },
         {1, 7},
         {kSpace}},
        {"a failed user-space query is a failure, not short space",
         false,
         {entry("/a.txt", false, 0)},
         {},
         [](FakeFramework &f) { f.script(kSpace, FakeAnswer().withCode(-1)); },
         {1, 3},
         {kSpace}},
        {"a failed item is reported, the others still go",
         false,
         {entry("/a.txt"), entry("/b.txt")},
         {},
         [](FakeFramework &f) {
             // The first item is refused and the second goes through. Both requests must appear in
             // the list, and the run still ends with 3 because of the one failure.
             f.script(kCopy, FakeAnswer().withCode(110001));
             f.script(kCopy, FakeAnswer());
         },
         {1, 2, 3},
         {kSpace, kExists, kCopy, kExists, kCopy}},
        {"a name already at the target fails the item unasked and is never sent",
         false,
         {entry("/a.txt"), entry("/b.txt")},
         {},
         [](FakeFramework &f) { f.script(kExists, FakeAnswer()); },
         {1, 2, 3},
         {kSpace, kExists, kExists, kCopy}},
        {"a move asks for no free space",
         true,
         {entry("/a.txt")},
         {entry("/A", true)},
         [](FakeFramework &f) { f.script(kAttr, attr(10, 2)); },
         {1, 2, 4},
         {kAttr, kExists, kMove, kExists, kMove}},
        {"nothing to do", false, {}, {}, {}, {1, 2, 4}, {kSpace}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fake and the lists are shared by the rows, so the calls and steps of the row before
        // have to go first.
        fake.clearCalls();
        statuses.clear();
        if (c.script) c.script(fake);
        start(c.move, c.files, c.folders);
        ASSERT_TRUE(apptest::spinUntil([&] { return ended(); }));
        apptest::drain();
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(requests().join(' '), c.requests.join(' '));
        // The fractions pile up over the rows, which does no harm here because only the upper
        // limit is checked.
        for (float f : fractions) EXPECT_LE(f, 1.0f);
    }
}

// Source and target lie in different spaces, so a bucket taken from the wrong side would show. The
// target path ends with a slash: the exists check must not double it, while the item request
// passes the folder on as it was given.
TEST_F(CopyMove, PathsAndBucketsComeFromTheEntries) {
    auto f = entry("/Movies/a b.mkv", false, 10, kPublic);
    start(false, {f}, {}, "/dst/", kPrivate);
    ASSERT_TRUE(apptest::spinUntil([&] { return ended(); }));
    EXPECT_EQ(pathOf(fake.lastCall(kExists), 0), QString("/dst/a b.mkv@%1").arg(kPrivate));
    EXPECT_EQ(pathOf(fake.lastCall(kCopy), 0), QString("/Movies/a b.mkv@%1").arg(kPublic));
    EXPECT_EQ(pathOf(fake.lastCall(kCopy), 1), QString("/dst/@%1").arg(kPrivate));
}

TEST_F(CopyMove, AtMostFourAttributeRequestsAreOpenAtOnce) {
    QList<QVFileInfoPtr> folders;
    for (int i = 0; i < 6; ++i) folders << entry(QString("/F%1").arg(i), true);
    // Held answers leave the requests open, so the number of calls shows how many the job dares to
    // have open together.
    fake.setDefaultAnswer(kAttr, attr(1, 1).held());
    auto op = start(false, {}, folders);
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 4; }));
    // Gives the job the chance to send a fifth request too early before the count is checked
    // again.
    apptest::drain();
    EXPECT_EQ(fake.callCount(kAttr), 4);
    // One place becomes free and exactly one waiting folder may follow; the sixth is sent after
    // the next release.
    ASSERT_TRUE(fake.releaseHeld(kAttr));
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.callCount(kAttr) == 5; }));
    fake.releaseAllHeld();
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.callCount(kAttr) == 6; }));
    fake.releaseAllHeld();
    ASSERT_TRUE(apptest::spinUntil([&] { return ended(); }));
    EXPECT_EQ(statuses, (QList<int64_t>{1, 2, 4}));
    // Six folders with one file each. A folder measured twice or left out would change this sum or
    // the count of calls below.
    EXPECT_EQ(op->taskFileSumCount(), 6);
    EXPECT_EQ(fake.callCount(kAttr), 6);
}

// Cancel at every stage: status 5 at once, no request after it, the open item request cancelled.
TEST_F(CopyMove, CancelAtEachStageStopsAtOnce) {
    // One row per stage: held names the request that is kept open when the kill comes, and
    // cancelSent tells whether the device has to be told to stop.
    struct Case {
        const char *stage;
        const char *held;
        bool cancelSent;
    };
    const QList<Case> cases = {
        {"measuring folders", kAttr, false},
        {"reading the free space", kSpace, false},
        {"checking the name", kExists, false},
        {"copying an item", kCopy, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stage);
        // A framework of its own for each row, so that scripted or held answers of one stage
        // cannot reach the next.
        FakeFramework local;
        local.setStarted(true);
        local.setDefaultAnswer(kExists, FakeAnswer().withCode(kNotFound));
        local.setDefaultAnswer(kSpace, space(1'000'000));
        local.setDefaultAnswer(kAttr, attr(1, 1));
        // The answer has to be one that would let the job go on after its release, so the exists
        // check gets the code of a free name and the others get 0. If the kill did not hold,
        // further requests would follow.
        local.script(c.held, FakeAnswer().withCode(c.held == kExists ? kNotFound : 0).held());
        QVSingletonInterfaceManage::sharedManager().setFramework(&local);
        statuses.clear();
        // The folder makes the job pass through measuring, and the second file leaves something
        // that could still be sent after the kill.
        auto op = start(false, {entry("/a.txt"), entry("/b.txt")}, {entry("/A", true)});
        ASSERT_TRUE(apptest::spinUntil([&] { return local.heldCount() == 1; }));
        // Calls from this index on were made after the kill. Only the cancel of an open copy may
        // be among them, since the other stages just wait for an answer.
        const int before = local.calls().size();
        op->kill();
        // Read without spinning the event loop: the result has to be out by the time kill()
        // returns.
        EXPECT_EQ(statuses.last(), 5);
        // The answer arrives after the end and must neither start a request nor add a second end.
        local.releaseAllHeld();
        apptest::drain();
        QStringList after;
        for (int i = before; i < local.calls().size(); ++i) after << local.calls()[i].method;
        EXPECT_EQ(after.join(' '), c.cancelSent ? QString(kCancel) : QString());
        EXPECT_EQ(statuses.count(5), 1);
        EXPECT_EQ(statuses.count(4) + statuses.count(3), 0);
        op->kill();  // a second press changes nothing
        EXPECT_EQ(statuses.count(5), 1);
        // The local framework is destroyed at the end of this turn, so the manager must stop
        // pointing to it first.
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    }
}

// A cancel says what the device keeps: the files of the items that went, and the part of the item under way
// that the device reported done (727 of a folder's 5000); nothing when no item had been sent yet.
TEST_F(CopyMove, ACancelSaysHowManyFilesWentAndStay) {
    struct Case {
        const char *name;
        bool move;
        const char *held;
        QList<QVNasOperateProgressInfoPtr> reported;
        const char *words;
    };
    // The selection is one file and a folder of 5000, hence 5001. The file is done when the folder
    // is under way, so 727 reported files make 728, 4999 make 5000, and no report leaves 1. The
    // report without a total in the third row must not disturb the count.
    const QList<Case> cases = {
        {"copy cancelled while measuring", false, kAttr, {}, "Copy cancelled. Nothing was copied."},
        {"move cancelled while checking a name", true, kExists, {}, "Move cancelled. Nothing was moved."},
        {"copy cancelled in the folder",
         false,
         kCopy,
         {record(0, 0, 0), record(1, 727, 5000)},
         "Copy cancelled after 728 of 5001 files. The files already copied stay in the target folder."},
        {"move cancelled in the folder",
         true,
         kMove,
         {record(1, 4999, 5000)},
         "Move cancelled after 5000 of 5001 files. The files already moved stay in the target folder."},
        {"copy cancelled before the folder reported",
         false,
         kCopy,
         {},
         "Copy cancelled after 1 of 5001 files. The files already copied stay in the target folder."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeFramework local;
        local.setStarted(true);
        local.setDefaultAnswer(kExists, FakeAnswer().withCode(kNotFound));
        local.setDefaultAnswer(kSpace, space(1'000'000'000));
        local.setDefaultAnswer(kAttr, attr(1, 5000));
        // Compared by address, which works because the rows use the constants themselves. These
        // rows need two answers, one for the file and a held one for the folder.
        const bool inFolder = c.held == kCopy || c.held == kMove;
        // The file goes first and is done; the folder's request is held with what the device reported.
        if (inFolder) local.script(c.held, FakeAnswer());
        local.script(
            c.held, FakeAnswer().withCode(c.held == kExists ? kNotFound : 0).withProgress(c.reported).held());
        QVSingletonInterfaceManage::sharedManager().setFramework(&local);
        statuses.clear();
        QVCopyMoveJob *op = start(c.move, {entry("/a.txt")}, {entry("/A", true)});
        ASSERT_TRUE(apptest::spinUntil([&] { return local.heldCount() == 1; }));
        // The progress reports have to reach the job before the kill, as the counts in the message
        // come from them.
        apptest::drain();
        op->kill();
        EXPECT_EQ(statuses.last(), 5);
        // Measuring and name checks change nothing on the device, so only the rows held in the
        // folder's request count as sent.
        EXPECT_EQ(op->anySent(), inFolder);
        EXPECT_EQ(op->cancelReport(), QString::fromUtf8(c.words));
        local.releaseAllHeld();
        apptest::drain();
        EXPECT_EQ(op->cancelReport(), QString::fromUtf8(c.words));  // a late answer changes nothing
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    }
}

// The handler answers within its own call here, so the job has to cope with an answer that comes
// before the handler has returned.
TEST_F(CopyMove, AClashAsksTheOwnerWhoReplacesOrSkips) {
    QList<QVFileInfoPtr> asked;
    conflict = [&](const QVFileInfoPtr &item, std::function<void(QVOperateConflictChoice)> answer) {
        asked << item;
        // One item is replaced and the other skipped, which makes a request for a.txt alone. A
        // skipped item is no failure, so the run ends with 4.
        answer(item->name == "a.txt" ? QVOperateConflictReplace : QVOperateConflictSkip);
    };
    fake.setDefaultAnswer(kExists, FakeAnswer());  // every name is taken
    auto op = start(false, {entry("/a.txt"), entry("/b.txt")}, {});
    ASSERT_TRUE(apptest::spinUntil([&] { return ended(); }));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(statuses, (QList<int64_t>{1, 2, 4}));
    EXPECT_EQ(fake.callCount(kCopy), 1);
    EXPECT_EQ(pathOf(fake.lastCall(kCopy), 0), QString("/a.txt@%1").arg(kPrivate));
    ASSERT_EQ(op->skippedItems().size(), 1);
    EXPECT_EQ(op->skippedItems()[0]->name, "b.txt");
}

// What the end says about each item that did not go through, one row per cause. A name the owner agreed to
// replace goes as an ordinary request: a device that replaces ends done, one that refuses is reported as
// "not replaced", by name; never a bare count.
TEST_F(CopyMove, TheEndSaysWhichItemsFailedAndWhy) {
    // The count line that comes first when some items went through or when not all failures are
    // listed.
    const auto head = [](int failed, int of) {
        return QStringLiteral("%1 of %2 items failed.").arg(failed).arg(of);
    };
    // The field requests has a second use: the value 2 makes the loop put an item that goes
    // through in front, so that the row's answer falls on the second one.
    struct Case {
        const char *name;
        bool move;
        bool taken;  // the name is at the target
        QVOperateConflictChoice choice;
        int64_t deviceAnswer;
        QList<int64_t> statuses;
        int requests;
        QList<QVOperateItemFailure> reasons;
        QString report;
    };
    // The same refusal by the device reads differently by what went before: NotReplaced when the
    // owner had agreed to replace a taken name, Device when the name was free. Where taken is
    // false the handler is not asked and the choice has no effect.
    const QList<Case> cases = {
        {"taken, agreed, the device replaces",
         false,
         true,
         QVOperateConflictReplace,
         0,
         {1, 2, 4},
         1,
         {},
         {}},
        {"taken, agreed, the device refuses",
         false,
         true,
         QVOperateConflictReplace,
         110206,
         {1, 2, 3},
         1,
         {QVOperateItemFailure::NotReplaced},
         QStringLiteral("“a.txt” already exists in the target folder; the device did not replace it.")},
        {"taken, a move the device refuses",
         true,
         true,
         QVOperateConflictReplace,
         110204,
         {1, 2, 3},
         1,
         {QVOperateItemFailure::NotReplaced},
         QStringLiteral("“a.txt” already exists in the target folder; the device did not replace it.")},
        {"taken, not agreed: never sent",
         false,
         true,
         QVOperateConflictFail,
         0,
         {1, 2, 3},
         0,
         {QVOperateItemFailure::NameTaken},
         QStringLiteral("“a.txt” already exists in the target folder; nothing was replaced.")},
        {"one of two refused: the count first",
         false,
         false,
         QVOperateConflictReplace,
         -7,  // the second item's answer (the first goes through)
         {1, 2, 3},
         2,
         {QVOperateItemFailure::Device},
         head(1, 2) + "\n" + QStringLiteral("“b.txt” could not be copied.")},
        {"a fresh name the device refuses",
         true,
         false,
         QVOperateConflictReplace,
         110001,
         {1, 2, 3},
         1,
         {QVOperateItemFailure::Device},
         QStringLiteral("“a.txt” could not be moved.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearCalls();
        statuses.clear();
        lastMessage.clear();
        conflict = [&c](const QVFileInfoPtr &, std::function<void(QVOperateConflictChoice)> answer) {
            answer(c.choice);
        };
        // Scripted for a.txt, whose name is checked first; the second item of the two-item row
        // gets its own answer below.
        fake.script(kExists, c.taken ? FakeAnswer() : FakeAnswer().withCode(kNotFound));
        QList<QVFileInfoPtr> items{entry("/a.txt")};
        if (c.requests == 2) {  // a first item that goes through
            items << entry("/b.txt");
            fake.script(kExists, FakeAnswer().withCode(kNotFound));
            // Scripted before the row's own answer, so the first item takes this success and the
            // second takes the refusal.
            fake.script(c.move ? kMove : kCopy, FakeAnswer());
        }
        // Scripted only when a request will be made. An answer left unused would wait in the fake
        // and be taken by the next row's item.
        if (c.requests > 0) fake.script(c.move ? kMove : kCopy, FakeAnswer().withCode(c.deviceAnswer));
        auto op = start(c.move, items, {});
        ASSERT_TRUE(apptest::spinUntil([&] { return ended(); }));
        apptest::drain();
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(fake.callCount(c.move ? kMove : kCopy), c.requests);
        // The reasons are compared as a whole list, which also shows that an item that went
        // through left none.
        EXPECT_EQ(op->failureReasons(), c.reasons);
        if (!c.report.isEmpty()) {
            EXPECT_EQ(lastMessage, c.report);
        }
        // The job's own report has to agree with the text sent with the result, and to be empty
        // when nothing failed.
        EXPECT_EQ(op->failureReport(), c.report);
    }
    // Past the first few, how many more.
    conflict = {};
    fake.clearCalls();
    statuses.clear();
    // From here on each copy is refused, and with the handler removed and the names free again the
    // reason is the plain device failure.
    fake.setDefaultAnswer(kCopy, FakeAnswer().withCode(110001));
    QList<QVFileInfoPtr> many;
    // Two more than are listed: 7 items give the count line, 5 item lines and the closing line for
    // the other 2, which makes 7 lines.
    for (int i = 0; i < QVCopyMoveJob::kReportedItems + 2; ++i) many << entry(QString("/f%1").arg(i));
    start(false, many, {});
    ASSERT_TRUE(apptest::spinUntil([&] { return ended(); }));
    const QStringList lines = lastMessage.split('\n');
    ASSERT_EQ(lines.size(), QVCopyMoveJob::kReportedItems + 2);
    EXPECT_EQ(lines.first(), head(int(many.size()), int(many.size())));
    EXPECT_EQ(lines[1], QStringLiteral("“f0” could not be copied."));
    EXPECT_EQ(lines.last(), QStringLiteral("…and 2 more."));
}

// Into the folder that already holds an entry: even when the owner agrees to replace the taken name, the
// entry is never sent onto itself. A move leaves it where it is (skipped, not moved), a copy fails it; the
// other entries go through, and the same path in another space is an ordinary target.
TEST_F(CopyMove, AnEntryIsNeverReplacedByItself) {
    // Agrees to each replacement, so nothing but the job's own comparison of paths keeps the entry
    // from being sent onto itself.
    conflict = [](const QVFileInfoPtr &, std::function<void(QVOperateConflictChoice)> answer) {
        answer(QVOperateConflictReplace);
    };
    fake.setDefaultAnswer(kExists, FakeAnswer());  // every name is taken
    struct Case {
        bool move;
        int64_t targetBucket;
        QList<int64_t> statuses;
        int itemRequests;
        int skipped, failed;
    };
    // The target is "/a", which holds x.txt. In the private space a move skips it and a copy fails
    // it, and one request remains, for y.txt. In the public space "/a" is another folder, so both
    // entries are sent.
    const Case cases[] = {
        {true, kPrivate, {1, 2, 4}, 1, 1, 0},
        {false, kPrivate, {1, 2, 3}, 1, 0, 1},
        {false, kPublic, {1, 2, 4}, 2, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.move ? "move" : "copy") << " into bucket " << c.targetBucket);
        statuses.clear();
        // The calls are not cleared between the rows, so the requests of a row are counted as a
        // difference.
        const int before = fake.callCount(c.move ? kMove : kCopy);
        auto op = start(c.move, {entry("/a/x.txt"), entry("/b/y.txt")}, {}, "/a", c.targetBucket);
        ASSERT_TRUE(apptest::spinUntil([&] { return ended(); }));
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(fake.callCount(c.move ? kMove : kCopy) - before, c.itemRequests);
        // y.txt stands second in the list, so it is the last one sent in each row, also in the one
        // that sends both.
        EXPECT_EQ(pathOf(fake.lastCall(c.move ? kMove : kCopy), 0), QString("/b/y.txt@%1").arg(kPrivate))
            << "only the other entry is sent";
        EXPECT_EQ(op->skippedItems().size(), c.skipped);
        EXPECT_EQ(op->failedItems().size(), c.failed);
        if (c.failed) {
            EXPECT_EQ(op->failureReasons(), QList<QVOperateItemFailure>{QVOperateItemFailure::OwnFolder});
        }
    }
}

// The loop moves on at the item's completion, not at its "done" record: one request open at a time, a
// late failure is charged to its own item, and the fraction only grows up to 1.
TEST_F(CopyMove, AdvancesOnCompletionAndTheFractionNeverPassesOne) {
    // With 4 files in the folder the sum is 5. The file moves the fraction to 0.1 and then 0.2,
    // and the folder's 3 of 4 makes (1 + 3) / 5, which is 0.8.
    fake.script(kAttr, attr(10, 4));
    // The answer is held although its records already say the file is finished. A job that went on
    // at such a record would send the folder now, and the call count below would be 2.
    fake.script(kCopy, FakeAnswer().withProgress({record(1, 1, 2), record(1, 2, 2), record(2, 2, 2)}).held());
    // The folder fails after it has reported nearly everything, so the failure must be booked to
    // "A" and not to the file before it.
    fake.script(kCopy, FakeAnswer().withCode(110001).withProgress({record(1, 3, 4), record(2, 4, 4)}));
    auto op = start(false, {entry("/a.txt")}, {entry("/A", true)});
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 1; }));
    apptest::drain();
    EXPECT_EQ(fake.callCount(kCopy), 1);  // the first is still open: the second waits
    fake.releaseAllHeld();
    ASSERT_TRUE(apptest::spinUntil([&] { return ended(); }));
    apptest::drain();
    EXPECT_EQ(statuses, (QList<int64_t>{1, 2, 3}));
    ASSERT_EQ(op->failedItems().size(), 1);
    EXPECT_EQ(op->failedItems()[0]->name, "A");
    ASSERT_EQ(op->succeededItems().size(), 1);
    // Only the file counts: the folder's 4 files were reported on the way, but a failed item adds
    // nothing to the success count.
    EXPECT_EQ(op->successCount(), 1);
    ASSERT_FALSE(fractions.isEmpty());
    for (int i = 1; i < fractions.size(); ++i) EXPECT_GE(fractions[i], fractions[i - 1]);
    // The failed folder is accounted for with its full weight, so the last fraction is 1 even
    // though the run failed.
    EXPECT_FLOAT_EQ(fractions.last(), 1.0f);
}

// Which figure limits a copy depends on the target's space. Each row gives the disk, the quota
// with its used part, and the size of a single file.
TEST_F(CopyMove, TheFreeFigureFollowsTheTargetSpace) {
    struct Case {
        const char *name;
        int64_t bucket;
        int64_t disk, allocate, used;
        int64_t size;
        int64_t status;
    };
    // In the first row the quota leaves 1000 - 900 = 100 for 200 bytes, which is refused; the
    // public row has the same figures but goes by the 10000 of the disk. In the last row 100 - 900
    // gives -800, too little even for 1 byte.
    const QList<Case> cases = {
        {"private: the quota applies", kPrivate, 10'000, 1'000, 900, 200, 7},
        {"private without a quota: the disk applies", kPrivate, 10'000, 0, 0, 200, 4},
        {"public: the disk applies", kPublic, 10'000, 1'000, 900, 200, 4},
        {"a negative quota refuses", kPrivate, 10'000, 100, 900, 1, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        statuses.clear();
        fake.script(kSpace, space(c.disk, c.allocate, c.used));
        start(false, {entry("/a.txt", false, uint64_t(c.size))}, {}, "/dst", c.bucket);
        ASSERT_TRUE(apptest::spinUntil([&] { return ended(); }));
        EXPECT_EQ(statuses.last(), c.status);
        if (c.status == 7) {
            EXPECT_FALSE(lastMessage.isEmpty());
        }
    }
}

// Every end announces the folders the run may have changed, in the turn the owner hears of it: the target,
// and for a move the folders its items left; a run that sent nothing announces nothing.
TEST_F(CopyMove, TheEndAnnouncesTheFoldersItMayHaveChanged) {
    // Announced lists the folders in the order they are expected, the target first and then the
    // folders the items left.
    struct Case {
        const char *name;
        bool move;
        std::function<void(FakeFramework &)> script;
        QStringList announced;  // "bucket:path"
    };
    // The move takes its entries from "/src" and from the root, so both are named after the
    // target. In the last row 1 byte is free for two files of 100, so the job ends before its
    // first item.
    const QList<Case> cases = {
        {"a copy: the target", false, {}, {"1001:/dst"}},
        {"a move: the target and the folders left", true, {}, {"1001:/dst", "1001:/src", "1001:/"}},
        {"a failed item still announces",
         false,
         [](FakeFramework &f) { f.script(kCopy, FakeAnswer().withCode(110001)); },
         {"1001:/dst"}},
        {"short space sends nothing and announces nothing",
         false,
         [](FakeFramework &f) { f.script(kSpace, space(1)); },
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        statuses.clear();
        if (c.script) c.script(fake);
        QStringList heard;
        // Stays empty until the turn after the result, so it serves both as the sign to stop
        // waiting and as a picture of what had been heard by then.
        std::optional<QStringList> heardByTheNextTurn;
        // Declared after the lists its slots write to, so it is destroyed first and takes the
        // connections with it; the next row starts without listeners from this one.
        QObject context;
        QObject::connect(&QVFolderChanges::shared(), &QVFolderChanges::folderChanged, &context,
                         [&](qint64 bucket, const QString &path) {
                             heard << QStringLiteral("%1:%2").arg(bucket).arg(path);
                         });
        auto op = start(c.move, {entry("/src/a.txt"), entry("/b.txt")}, {});
        // The copy of the list is taken in a queued call: announcements made in the same turn as
        // the result count, whichever of the two goes first, and later ones do not.
        QObject::connect(op, &QVJob::result, &context, [&] {
            QMetaObject::invokeMethod(
                &context, [&] { heardByTheNextTurn = heard; }, Qt::QueuedConnection);
        });
        ASSERT_TRUE(apptest::spinUntil([&] { return heardByTheNextTurn.has_value(); }));
        apptest::drain();
        EXPECT_EQ(*heardByTheNextTurn, c.announced);
        // The same list after the queue has run empty shows that nothing was announced late or
        // twice.
        EXPECT_EQ(heard, c.announced);
    }
}

// Every ending of a copy or a move gives exactly one result, on main, with its words, and announces the
// folders it changed; whatever the device says after the end is dropped.
TEST_F(CopyMove, EveryEndingGivesOneResultOnMainWithItsWordsAndFolders) {
    // The ways a run can end here: by the device's answer, good or bad, by a kill, or by a request
    // that is never answered.
    enum class Ending { Done, DeviceError, Kill, NoAnswer };
    struct Case {
        const char *name;
        bool move;
        Ending ending;
        int64_t code;
        QString words;
        QStringList announced;  // "bucket:path"
        int cancels;            // of the item request under way
    };
    // Expected text of a time-out. The other failures bring the job's own report, and a kill or a
    // success brings no words.
    const QString notAnswering =
        "The device is not answering. Check that it is switched on and connected, then try again.";
    const QList<Case> cases = {
        {"a copy done", false, Ending::Done, kQVSuccessCode, "", {"1001:/dst"}, 0},
        {"a move done", true, Ending::Done, kQVSuccessCode, "", {"1001:/dst", "1001:/src"}, 0},
        {"the device refuses the copy",
         false,
         Ending::DeviceError,
         kQVItemsFailedCode,
         "“a.txt” could not be copied.",
         {"1001:/dst"},
         0},
        {"the device refuses the move",
         true,
         Ending::DeviceError,
         kQVItemsFailedCode,
         "“a.txt” could not be moved.",
         {"1001:/dst", "1001:/src"},
         0},
        {"killed while copying", false, Ending::Kill, kQVCancelledCode, "", {"1001:/dst"}, 1},
        {"the device stops answering a move",
         true,
         Ending::NoAnswer,
         kQVTimedOutCode,
         notAnswering,
         {"1001:/dst", "1001:/src"},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts time in the test's hands, so the long request time-out passes at once through
        // advance().
        plat::FakeScheduler clock;
        fake.clearCalls();
        const char *request = c.move ? kMove : kCopy;
        if (c.ending == Ending::DeviceError) fake.script(request, FakeAnswer().withCode(110001));
        // Both endings need a request that stays open. For the time-out the held answer plays the
        // device that has gone silent.
        if (c.ending == Ending::Kill || c.ending == Ending::NoAnswer)
            fake.script(request, FakeAnswer().held());
        QStringList heard;
        QObject context;
        QObject::connect(&QVFolderChanges::shared(), &QVFolderChanges::folderChanged, &context,
                         [&](qint64 bucket, const QString &path) {
                             heard << QStringLiteral("%1:%2").arg(bucket).arg(path);
                         });
        int results = 0;
        int64_t code = 1;
        QString words;
        Qt::HANDLE thread = nullptr;
        QVCopyMoveJob *op = start(c.move, {entry("/src/a.txt")}, {});
        // Connected after start(), which is early enough because the job posts its work and cannot
        // end before the event loop runs.
        QObject::connect(op, &QVJob::result, &context, [&](qint64 k, const QString &t) {
            ++results;
            code = k;
            words = t;
            thread = QThread::currentThreadId();
        });
        if (c.ending == Ending::Kill || c.ending == Ending::NoAnswer) {
            // The item's request has to be out before the kill or the time-out; otherwise there
            // would be nothing to cancel and no changed folder to announce.
            ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 1; }));
            if (c.ending == Ending::Kill)
                op->kill();
            else
                clock.advance(QVCopyMoveJob::kRequestTimeoutMs);
        }
        ASSERT_TRUE(apptest::spinUntil([&] { return results == 1; }));
        apptest::drain();
        EXPECT_EQ(results, 1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(thread, QThread::currentThreadId());
        EXPECT_EQ(heard, c.announced);
        // A kill and a time-out both tell the device to stop the open request, once each. A
        // request that was answered is not cancelled.
        EXPECT_EQ(fake.callCount(kCancel), c.cancels);
        // A late answer of the request under way changes nothing.
        fake.releaseAllHeld();
        apptest::drain();
        EXPECT_EQ(results, 1);
        // The fixture's own listener must also have seen exactly one end, whichever step it was; a
        // second end of another kind would show here.
        EXPECT_EQ(statuses.count(4) + statuses.count(3) + statuses.count(5) + statuses.count(7), 1);
        statuses.clear();
    }
}
