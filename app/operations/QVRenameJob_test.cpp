/*
 * Runs QVRenameJob against a scripted framework and a fake clock. The first test drives one rename
 * to each of five endings and checks the code, the words, the thread, the announced folder and the
 * state of the entry. The second holds the device's answer for a long while and checks that the
 * job is still waiting for it. Both install the fake in the shared interface manager before a job
 * starts and take it out at the end.
 */
#include "operations/QVRenameJob.h"

#include <gtest/gtest.h>

#include <QThread>

#include "jobs/QVFolderChanges.h"
#include "model/QVNasDeviceInfo.h"
#include "platform/Scheduler.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVFileType.h"
#include "tools/QVResultCodes.h"

namespace {

constexpr char kRename[] = "qvNasRenameFileWithFromPathInfo";

// Renders argument `i` as path@bucket, such as /docs/a.txt@7, so one comparison covers both
// fields. An argument that holds no path info gives an empty string, which fails the comparison
// instead of crashing.
QString pathOf(const FakeCall &c, int i) {
    const auto p = c.args.value(i).value<QVNasPathInfoPtr>();
    return p ? p->operatePath + "@" + QString::number(p->operateBucketId) : QString();
}

}  // namespace

// Every ending of a rename (the one job both the file browser and the hidden space use) gives exactly one
// result, on main; the entry takes its new name only on success, before the result is heard; the folder
// holding it is announced; the words are the ending's; whatever the device says after the end is dropped.
TEST(RenameJob, EveryEndingGivesOneResultOnMainWithItsWordsAndFolder) {
    enum class Ending { Done, NameTaken, DeviceError, Kill, NoAnswer };
    // Ties each ending to the code the job must report and the key replyKey() must give for it. A
    // kill has no words of its own and shares the general error key with a plain device error.
    const struct {
        const char *name;
        Ending ending;
        int64_t code;
        const char *key;
    } cases[] = {
        {"done", Ending::Done, kQVSuccessCode, "QV_More_Rename_Updata_Success"},
        {"the name is taken", Ending::NameTaken, 110218, "QV_More_Rename_BeUsed"},
        {"the device refuses", Ending::DeviceError, 110001, "QV_More_Rename_Updata_Error"},
        {"killed", Ending::Kill, kQVCancelledCode, "QV_More_Rename_Updata_Error"},
        {"the device stops answering", Ending::NoAnswer, kQVTimedOutCode, "QV_Job_Device_Not_Answering"},
    };
    FakeFramework fake;
    fake.setStarted(true);
    QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own clock, so the time advanced for the unanswered rename stays out of
        // the others.
        plat::FakeScheduler clock;
        fake.clearCalls();
        if (c.ending == Ending::Done) fake.script(kRename, FakeAnswer());
        if (c.ending == Ending::NameTaken) fake.script(kRename, FakeAnswer().withCode(110218));
        if (c.ending == Ending::DeviceError) fake.script(kRename, FakeAnswer().withCode(110001));
        // A held answer leaves the request open, so the kill or the clock is what ends the job.
        if (c.ending == Ending::Kill || c.ending == Ending::NoAnswer)
            fake.script(kRename, FakeAnswer().held());
        auto entry = std::make_shared<QVFileInfo>();
        entry->path = "/docs/a.txt";
        entry->name = "a.txt";
        entry->userId = 7;
        // Parent of the job and receiver of the connections below, so they go away with this turn
        // of the loop and nothing is counted in the next case.
        QObject context;
        QStringList heard;
        QObject::connect(&QVFolderChanges::shared(), &QVFolderChanges::folderChanged, &context,
                         [&](qint64 bucket, const QString &path) {
                             heard << QStringLiteral("%1:%2").arg(bucket).arg(path);
                         });
        int results = 0;
        int64_t code = 1;
        QString text, nameHeard;
        Qt::HANDLE thread = nullptr;
        auto *job = new QVRenameJob(entry, "b.png", "/docs/b.png", &context);
        QObject::connect(job, &QVJob::result, &context, [&](qint64 k, const QString &t) {
            ++results;
            code = k;
            text = t;
            // Read inside the listener, not after it: this shows that the entry already had its
            // new name when the result was heard. The job connected its own listener in its
            // constructor, ahead of this one.
            nameHeard = entry->name;
            thread = QThread::currentThreadId();
        });
        job->start();
        // The entry's userId, 7, is the bucket of both the old and the new path.
        EXPECT_EQ(pathOf(fake.lastCall(kRename), 0), "/docs/a.txt@7");
        EXPECT_EQ(pathOf(fake.lastCall(kRename), 1), "/docs/b.png@7");
        if (c.ending == Ending::Kill || c.ending == Ending::NoAnswer) {
            // The request must have reached the fake before the job is killed or the clock moves;
            // otherwise the case would not be testing an open request.
            ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 1; }));
            if (c.ending == Ending::Kill)
                job->kill();
            else
                clock.advance(QVRenameJob::kTimeoutMs);
        }
        ASSERT_TRUE(apptest::spinUntil([&] { return results == 1; }));
        // Lets queued work run after the first result, so that a second one would be counted by
        // the next check.
        apptest::drain();
        EXPECT_EQ(results, 1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(thread, QThread::currentThreadId());
        EXPECT_EQ(QVRenameJob::replyKey(code), c.key);
        if (c.ending == Ending::NoAnswer) {
            EXPECT_EQ(
                text,
                "The device is not answering. Check that it is switched on and connected, then try again.");
        }
        // Expected for every ending, the failed and killed ones too: the folder is announced
        // exactly once, by its old location.
        EXPECT_EQ(heard, QStringList{"7:/docs"});
        if (c.ending == Ending::Done) {
            EXPECT_EQ(nameHeard, "b.png");
            EXPECT_EQ(entry->path, "/docs/b.png");
            EXPECT_EQ(entry->type, QVFileTypePicture);
        } else {
            EXPECT_EQ(entry->name, "a.txt");
            EXPECT_EQ(entry->path, "/docs/a.txt");
        }
        // The late answer: for the killed and the timed-out rename the device now replies after
        // the job has ended. It must neither add a result nor rename the entry.
        fake.releaseAllHeld();
        apptest::drain();
        EXPECT_EQ(results, 1);
        EXPECT_EQ(entry->name, c.ending == Ending::Done ? "b.png" : "a.txt");
    }
    // The manager is shared and outlives this test, while `fake` is a local, so the pointer is
    // cleared before `fake` is destroyed.
    QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
}

// Through the tunnel (the device at 127.0.0.1) the link waits 60 s for an answer, three times its wait on the
// local network: a rename the device answers after 25 s, or just before the link gives up, is a rename done,
// never "not answering".
TEST(RenameJob, AnAnswerWithinTheTunnelsWaitIsARenameDone) {
    FakeFramework fake;
    fake.setStarted(true);
    QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
    auto device = std::make_shared<QVNasDeviceInfo>();
    device->ip = QStringLiteral("127.0.0.1");
    QVSingletonData::sharedManager().setCurrentConnectDeviceInfo(device);
    // 59,900 ms is 100 ms short of the link's 60 s wait.
    for (const int64_t after : {int64_t(25'000), int64_t(59'900)}) {
        SCOPED_TRACE(after);
        plat::FakeScheduler clock;
        fake.script(kRename, FakeAnswer().held());
        auto entry = std::make_shared<QVFileInfo>();
        entry->path = "/docs/a.txt";
        entry->name = "a.txt";
        entry->userId = 7;
        QObject context;
        int results = 0;
        int64_t code = 1;
        auto *job = new QVRenameJob(entry, "b.txt", "/docs/b.txt", &context);
        QObject::connect(job, &QVJob::result, &context, [&](qint64 k, const QString &) {
            ++results;
            code = k;
        });
        job->start();
        ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 1; }));
        clock.advance(after);
        apptest::drain();
        // Still no result after the clock has moved: this fails if kTimeoutMs is ever lowered to a
        // value the device may still answer within, such as 59 s.
        EXPECT_EQ(results, 0);
        ASSERT_TRUE(fake.releaseHeld(kRename));
        ASSERT_TRUE(apptest::spinUntil([&] { return results == 1; }));
        EXPECT_EQ(code, kQVSuccessCode);
        EXPECT_EQ(QVRenameJob::replyKey(code), "QV_More_Rename_Updata_Success");
        EXPECT_EQ(entry->path, "/docs/b.txt");
    }
    QVSingletonData::sharedManager().resetForTests();
    QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
}
