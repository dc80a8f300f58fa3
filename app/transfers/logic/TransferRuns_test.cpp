#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "jobs/QVFolderChanges.h"
#include "platform/Scheduler.h"
#include "platform/WorkPool.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "taken_names_table.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVSqliteDatabase.h"
#include "transfers/logic/QVTransferTaskJob.h"
#include "transfers/logic/QVTransportFileRunner.h"
#include "transfers/logic/QVTransportInfo.h"
#include "transfers/logic/transfer_queue_test_util.h"
#include "transfers/logic/transfers_test_util.h"

using namespace transfertest;
using apptest::spinUntil;

namespace {

// What is queued on main now, and what the queue's lane does with it, its rows back on main.
void drain() {
    apptest::drain();
    settle(QVOperateTransportManage::shareTransportInstance());
}

class TransferRuns : public QueueFixture {
  protected:
    QList<QVTaskInfoPtr> add(const QList<QVFileInfoPtr> &files, int64_t type, const QString &target) {
        return addAndWait(m(), files, type, entry(target, 0, true));
    }
    QStringList targets(const QString &method) const {
        QStringList out;
        for (const FakeCall &c : fake.calls()) {
            if (c.method != method) continue;
            if (method == "qvNasFilePathUploadWithData")
                out << c.args.at(0).value<QVNasUploadDataInfoPtr>()->targetPathInfo->operatePath;
            else if (method == "qvNasDownloadFileToLocalPath")
                out << c.args.at(1).value<QVNasPathInfoPtr>()->operatePath;
            else
                out << c.args.at(0).value<QVNasPathInfoPtr>()->operatePath;
        }
        return out;
    }
    // A direction never has more than one task under way (checked, scanned or moving data).
    void expectOnePerDirection() {
        for (int64_t type : {1, 2}) {
            int busy = 0;
            for (const QVTaskInfoPtr &t : m().rows(type))
                if (t->taskStatus == QVTransportTaskStatusTransport ||
                    t->taskStatus == QVTransportTaskStatusPrepare)
                    ++busy;
            EXPECT_LE(busy, 1) << type;
        }
    }
};

}  // namespace

// A file's next name is the SDK's own (the table its download tests pin too): long names are cut to 255
// bytes, never inside a character. A folder takes the number at its end, cut the same way.
TEST_F(TransferRuns, RenamedNames) {
    for (const takennames::Case &c : takennames::fileCases()) {
        const QString out = QVTransferTaskJob::renamedName(QString::fromStdString(c.name), false, c.n);
        EXPECT_EQ(out.toStdString(), c.out) << c.name.size() << " bytes: " << c.name;
    }
    const std::string ri = "\xE6\x97\xA5";  // 日
    const struct {
        std::string name;
        int64_t count;
        std::string out;
    } folders[] = {{"album", 1, "album(1)"},
                   {"v1.2", 3, "v1.2(3)"},
                   {std::string(255, 'd'), 1, std::string(252, 'd') + "(1)"},
                   {"x." + takennames::times(ri, 84), 1, "x." + takennames::times(ri, 83) + "(1)"}};
    for (const auto &c : folders) {
        const QString out = QVTransferTaskJob::renamedName(QString::fromStdString(c.name), true, c.count);
        EXPECT_EQ(out.toStdString(), c.out) << c.name.size() << " bytes: " << c.name;
    }
}

TEST_F(TransferRuns, OneTaskPerDirectionAtEveryInstant) {
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));
    fake.setDefaultAnswer("qvNasFilePathUploadWithData", FakeAnswer().held());
    fake.setDefaultAnswer("qvNasDownloadFileToLocalPath", FakeAnswer().held());
    const auto ups = add({entry(tmp.path() + "/u1.txt"), entry(tmp.path() + "/u2.txt")}, 1, "/share");
    const auto downs = add({entry("/dev/d 1.txt"), entry("/dev/点.txt")}, 2, tmp.path());
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 2; }));
    // Start-all and the start-up pick while both run add nothing.
    m().startAllTransportTaskByType(1);
    m().startAllTransportTask();
    clock.advance(1500);
    drain();
    expectOnePerDirection();
    EXPECT_EQ(fake.callCount("qvNasFilePathUploadWithData"), 1);
    EXPECT_EQ(fake.callCount("qvNasDownloadFileToLocalPath"), 1);
    // Each end starts the next of its direction.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(fake.releaseHeld("qvNasFilePathUploadWithData"));
        ASSERT_TRUE(fake.releaseHeld("qvNasDownloadFileToLocalPath"));
        ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == (i == 0 ? 2 : 0); }));
        expectOnePerDirection();
    }
    ASSERT_TRUE(spinUntil([&] { return m().rows(1).isEmpty(); }));
    ASSERT_TRUE(spinUntil([&] { return m().rows(2).isEmpty(); }));
    EXPECT_EQ(targets("qvNasDownloadFileToLocalPath"), (QStringList{"/dev/d 1.txt", "/dev/点.txt"}));
    EXPECT_EQ(targets("qvNasFilePathUploadWithData"), (QStringList{"/share/u1.txt", "/share/u2.txt"}));
    EXPECT_EQ(m().finishedRows(1).size(), 2);
    EXPECT_EQ(m().claimedTaskId(1), 0);
    EXPECT_EQ(m().claimedTaskId(2), 0);
}

TEST_F(TransferRuns, TakenNameWaitsAsSevenAndRestartFindsAFreeName) {
    fake.script("qvNasIsExistedWithPathInfo", FakeAnswer());                   // photo.jpg is there
    fake.script("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));  // next.txt is not
    const auto tasks = add({entry(tmp.path() + "/photo.jpg"), entry(tmp.path() + "/next.txt")}, 1, "/share");
    ASSERT_TRUE(spinUntil([&] { return fake.callCount("qvNasFilePathUploadWithData") == 1; }));
    EXPECT_EQ(tasks[0]->taskStatus, 7);
    EXPECT_EQ(targets("qvNasFilePathUploadWithData"), QStringList{"/share/next.txt"});
    ASSERT_TRUE(spinUntil([&] { return m().claimedTaskId(1) == 0; }));

    // Restarted: photo(1).jpg is taken too, photo(2).jpg is free.
    fake.clearCalls();
    fake.script("qvNasIsExistedWithPathInfo", FakeAnswer());
    fake.script("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));
    m().startSingleTransportTask(tasks[0]);
    ASSERT_TRUE(spinUntil([&] { return fake.callCount("qvNasFilePathUploadWithData") == 1; }));
    EXPECT_EQ(targets("qvNasIsExistedWithPathInfo"),
              (QStringList{"/share/photo(1).jpg", "/share/photo(2).jpg"}));
    EXPECT_EQ(targets("qvNasFilePathUploadWithData"), QStringList{"/share/photo(2).jpg"});
    ASSERT_TRUE(spinUntil([&] { return tasks[0]->taskStatus == 5; }));
}

TEST_F(TransferRuns, ACheckThatCannotReachTheDeviceWaitsForItAndGoesOnOnceItAnswers) {
    // A socket code is the road to the device, not the name: nothing is sent, the task waits for the device
    // (the next task behind it), and checks again once the pause is over.
    fake.script("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(-9003));
    fake.script("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));  // a, the second time: free
    fake.script("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));  // b: free
    const auto tasks = add({entry(tmp.path() + "/a.txt"), entry(tmp.path() + "/b.txt")}, 1, "/share");
    ASSERT_TRUE(spinUntil(
        [&] { return tasks[0]->taskStatus == QVTransportTaskStatusWait && tasks[0]->taskWait.forDevice(); }));
    drain();
    EXPECT_EQ(fake.callCount("qvNasIsExistedWithPathInfo"), 1);
    EXPECT_EQ(fake.callCount("qvNasFilePathUploadWithData"), 0);
    EXPECT_EQ(tasks[0]->taskErrorCode, 0);
    EXPECT_EQ(tasks[1]->taskStatus, QVTransportTaskStatusWait);
    clock.advance(QVTransferTaskJob::retryPauseMs(0));
    ASSERT_TRUE(spinUntil([&] { return tasks[1]->taskStatus == 5; }));
    EXPECT_EQ(tasks[0]->taskStatus, 5);
    EXPECT_EQ(targets("qvNasFilePathUploadWithData"), (QStringList{"/share/a.txt", "/share/b.txt"}));
}

TEST_F(TransferRuns, AFolderWhoseListingFailsFailsOnceWithTheCodeAndTheNextTaskGoesOn) {
    fake.script("qvNasGetFileListWithStartIndex", FakeAnswer().withCode(110202));
    const auto tasks = add({entry("/dev/gone", 0, true), entry("/dev/next.txt")}, 2, tmp.path());
    ASSERT_TRUE(spinUntil([&] { return tasks[1]->taskStatus == 5; }));
    EXPECT_EQ(tasks[0]->taskStatus, 6);
    EXPECT_EQ(tasks[0]->taskErrorCode, 110202);
    drain();
    EXPECT_EQ(fake.callCount("qvNasGetFileListWithStartIndex"), 1);  // not picked again and again
    EXPECT_EQ(m().claimedTaskId(2), 0);
    EXPECT_EQ(m().runningJob(2), nullptr);
}

TEST_F(TransferRuns, StartAllWhileAProbeIsOutStartsNothingMore) {
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001).held());
    const auto tasks = add({entry(tmp.path() + "/a.txt"), entry(tmp.path() + "/b.txt")}, 1, "/share");
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
    m().startAllTransportTaskByType(1);
    m().startAllTransportTask();
    clock.advance(1500);
    drain();
    EXPECT_EQ(fake.callCount("qvNasIsExistedWithPathInfo"), 1);
    EXPECT_EQ(tasks[0]->taskStatus, 2);
    EXPECT_EQ(tasks[1]->taskStatus, 4);
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));
    fake.releaseAllHeld();
    ASSERT_TRUE(spinUntil([&] { return tasks[1]->taskStatus == 5; }));
    EXPECT_EQ(tasks[0]->taskStatus, 5);
    EXPECT_EQ(fake.callCount("qvNasFilePathUploadWithData"), 2);
}

TEST_F(TransferRuns, AnUnaskedCancelFreesTheDirection) {
    fake.script("qvNasDownloadFileToLocalPath", FakeAnswer().withCode(120008));
    const auto tasks = add({entry("/dev/a.txt"), entry("/dev/b.txt")}, 2, tmp.path());
    // The run asked once, heard the cancel and ended (a new task waits at 4 too: its status alone says
    // nothing), and the queue heard its end.
    ASSERT_TRUE(spinUntil(
        [&] { return fake.callCount("qvNasDownloadFileToLocalPath") == 1 && m().claimedTaskId(2) == 0; }));
    ASSERT_TRUE(settle(m()));
    EXPECT_EQ(tasks[0]->taskStatus, 4);
    EXPECT_EQ(m().runningJob(2), nullptr);
    // The next start carries on with both.
    m().startAllTransportTask();
    ASSERT_TRUE(spinUntil([&] { return tasks[0]->taskStatus == 5 && tasks[1]->taskStatus == 5; }));
}

TEST_F(TransferRuns, PauseOrClearDuringACheckSendsNothingForThatTask) {
    const struct { bool clear; } cases[] = {{false}, {true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clear);
        fake.clearCalls();
        fake.script("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001).held());
        fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));
        const auto tasks = add({entry(tmp.path() + "/p.txt"), entry(tmp.path() + "/q.txt")}, 1, "/share");
        ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
        if (c.clear)
            m().clearSingleTaskInfo(tasks[0]);
        else
            m().pauseSingleTask(tasks[0]);
        fake.releaseAllHeld();  // the check of the first task answers late
        ASSERT_TRUE(spinUntil([&] { return tasks[1]->taskStatus == 5; }));
        drain();
        EXPECT_EQ(targets("qvNasFilePathUploadWithData"), QStringList{"/share/q.txt"});
        const auto waiting = m().rows(1);
        EXPECT_EQ(waiting.size(), c.clear ? 0 : 1);
        if (!c.clear) {
            EXPECT_EQ(tasks[0]->taskStatus, 3);
        }
        m().clearAllTaskByType(1);
    }
}

TEST_F(TransferRuns, PausingTheRunningDownloadStartsTheNextOne) {
    fake.script("qvNasDownloadFileToLocalPath", FakeAnswer().withCode(120008).held());
    const auto tasks = add({entry("/dev/a.txt"), entry("/dev/b.txt")}, 2, tmp.path());
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
    m().pauseSingleTask(tasks[0]);
    // The cancel goes out from the thread that sent the request when the pause came while it went out.
    ASSERT_TRUE(spinUntil([&] { return fake.callCount("qvNasCancelDownloadFileWithRequest") == 1; }));
    ASSERT_TRUE(spinUntil([&] { return tasks[1]->taskStatus == 5; }));
    fake.releaseAllHeld();  // the cancelled request's late answer
    drain();
    EXPECT_EQ(fake.callCount("qvNasCancelDownloadFileWithRequest"), 1);
    EXPECT_EQ(tasks[0]->taskStatus, 3);
    EXPECT_EQ(m().claimedTaskId(2), 0);
}

TEST_F(TransferRuns, PauseAllLeavesClashesAndStartsNothing) {
    fake.script("qvNasIsExistedWithPathInfo", FakeAnswer());  // a.txt: taken
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));
    fake.setDefaultAnswer("qvNasFilePathUploadWithData", FakeAnswer().withCode(120008).held());
    const auto tasks =
        add({entry(tmp.path() + "/a.txt"), entry(tmp.path() + "/b.txt"), entry(tmp.path() + "/c.txt")}, 1,
            "/share");
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
    m().pauseAllTaskByType(1);
    fake.releaseAllHeld();
    drain();
    EXPECT_EQ(tasks[0]->taskStatus, 7);
    EXPECT_EQ(tasks[1]->taskStatus, 3);
    EXPECT_EQ(tasks[2]->taskStatus, 3);
    EXPECT_EQ(fake.callCount("qvNasFilePathUploadWithData"), 1);
    EXPECT_EQ(m().claimedTaskId(1), 0);
    EXPECT_EQ(m().runningJob(1), nullptr);
}

TEST_F(TransferRuns, QuitStoresTheRunningTaskAsWaitingAndItResumesWithoutACheck) {
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));
    fake.script("qvNasFilePathUploadWithData", FakeAnswer().withCode(120008).held());
    const auto tasks = add({entry(tmp.path() + "/a.txt"), entry(tmp.path() + "/b.txt")}, 1, "/share");
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
    ASSERT_EQ(tasks.size(), 2);
    m().quitTransportLifeCycle();
    fake.releaseAllHeld();
    drain();
    EXPECT_EQ(fake.callCount("qvNasFilePathUploadWithData"), 1);
    // The rows went with the session; as stored, both wait (nothing started during the quit).
    m().setPicking(false);
    ASSERT_TRUE(spinUntil([&] { return m().isLoaded(); }));
    drain();  // a task picked before the picking stopped is handed back
    ASSERT_EQ(m().rows(1).size(), 2);
    for (const QVTaskInfoPtr &t : m().rows(1)) EXPECT_EQ(t->taskStatus, 4) << t->task_id;
    m().setPicking(true);

    // The next start loads the stored rows newest first: b is checked, a resumes without a check.
    fake.clearCalls();
    m().startAllTransportTask();
    ASSERT_TRUE(spinUntil([&] { return m().rows(1).isEmpty(); }));
    EXPECT_EQ(targets("qvNasIsExistedWithPathInfo"), QStringList{"/share/b.txt"});
    EXPECT_EQ(targets("qvNasFilePathUploadWithData"), (QStringList{"/share/b.txt", "/share/a.txt"}));
}

TEST_F(TransferRuns, TasksStoredWhileUnderWayResumeAfterARestart) {
    m().setPicking(false);  // nothing starts while the rows are prepared
    const auto tasks = add({entry("/dev/a.txt"), entry("/dev/b.txt")}, 2, tmp.path());
    auto under = reportOf(tasks[0], 1);
    under.task->taskProgress = 0.3;
    under.store = QVTransferReport::Store::Status;
    m().queue().report(under);
    m().queue().report(reportOf(tasks[1], 2));
    ASSERT_TRUE(settle(m()));
    m().resetTransportData();  // as a program killed and started again

    m().setPicking(true);
    m().startAllTransportTask();
    ASSERT_TRUE(spinUntil([&] { return m().finishedRows(2).size() == 2; }));
    EXPECT_EQ(fake.callCount("qvNasDownloadFileToLocalPath"), 2);
}

TEST_F(TransferRuns, AfterAKillATaskStoredUnderWayIsNotCheckedAgainAndAWholeFileIsNotFetchedAgain) {
    m().setPicking(false);
    // a.txt arrived whole before the kill (no side files left); b.txt had begun (its side file is there).
    touch(tmp.path() + "/a.txt", 10);
    touch(tmp.path() + "/b.txt", 3);
    touch(tmp.path() + "/b.txt.qvc", 3);
    // c.txt was renamed whole but its other side files were still there when the kill came.
    touch(tmp.path() + "/c.txt", 10);
    touch(tmp.path() + "/c.txt.qvc.cfg", 1);
    touch(tmp.path() + "/c.txt.qvc.uuid", 1);
    const auto tasks =
        add({entry("/dev/a.txt", 10), entry("/dev/b.txt", 10), entry("/dev/c.txt", 10)}, 2, tmp.path());
    for (const auto &t : tasks) {
        auto r = reportOf(t, 1);
        r.store = QVTransferReport::Store::Status;
        m().queue().report(r);
    }
    ASSERT_TRUE(settle(m()));
    m().resetTransportData();  // as a program killed and started again

    m().setPicking(true);
    m().startAllTransportTask();
    ASSERT_TRUE(spinUntil([&] { return m().finishedRows(2).size() == 3; }));
    // None is taken for a clash (status 7); only the partial one is fetched; no leftovers stay.
    EXPECT_EQ(targets("qvNasDownloadFileToLocalPath"), QStringList{"/dev/b.txt"});
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/c.txt.qvc.cfg"));
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/c.txt.qvc.uuid"));
}

TEST_F(TransferRuns, ClearingDownloadsLeavesNoSideFiles) {
    for (const char *name : {"a.txt", "b.txt"})
        for (const char *s : {".qvc", ".qvc.cfg", ".qvc.uuid"}) touch(tmp.path() + "/" + name + s);
    fake.setDefaultAnswer("qvNasDownloadFileToLocalPath", FakeAnswer().withCode(120008).held());
    const auto tasks = add({entry("/dev/a.txt"), entry("/dev/b.txt")}, 2, tmp.path());
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
    m().clearSingleTaskInfo(tasks[0]);  // the running one
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 2; }));
    m().clearAllTaskByType(2);
    fake.releaseAllHeld();
    drain();
    // The side files go on a worker once the queue has dropped the tasks.
    spinUntil([&] { return QDir(tmp.path()).entryList(QDir::Files).isEmpty(); });
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{});
    EXPECT_TRUE(m().rows(2).isEmpty());
    EXPECT_EQ(m().claimedTaskId(2), 0);
}

// A delete that meets a request still under way: the request makes its partial file after the delete (it
// had not got that far when the cancel came), and those side files go all the same once it answers.
TEST_F(TransferRuns, ADeleteRemovesTheSideFilesARequestUnderWayMakesAfterIt) {
    fake.setDefaultAnswer("qvNasDownloadFileToLocalPath", FakeAnswer().withCode(120008).held());
    const auto tasks = add({entry("/dev/late.txt", 10)}, 2, tmp.path());
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
    m().clearSingleTaskInfo(tasks[0]);
    ASSERT_TRUE(spinUntil([&] { return m().rows(2).isEmpty(); }));
    ASSERT_TRUE(plat::WorkPool::global().waitForDone(60000));  // what the delete took to a worker is done
    for (const char *s : {".qvc", ".qvc.cfg", ".qvc.uuid"}) touch(tmp.path() + "/late.txt" + s);
    fake.releaseAllHeld();
    drain();
    spinUntil([&] { return QDir(tmp.path()).entryList(QDir::Files).isEmpty(); });
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{});
}

TEST_F(TransferRuns, AFolderScanIsStoredOnTheDatabaseLaneAndTheTaskGoesOnOnlyOnceItsRowsAre) {
    auto listing = std::make_shared<QVNasFileListInfo>();
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        listing->fileList.append(entry(QString("/dev/album/") + name, 5));
    listing->count = listing->totalCount = 3;
    fake.script("qvNasGetFileListWithStartIndex", FakeAnswer().withData(QVariant::fromValue(listing)).held());
    fake.setDefaultAnswer("qvNasDownloadFileToLocalPath", FakeAnswer().held());
    const auto tasks = add({entry("/dev/album", 0, true)}, 2, tmp.path());
    ASSERT_EQ(tasks.size(), 1);
    const QVTaskInfoPtr task = tasks[0];
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));  // the listing is out
    // The database's lane is held busy: the main thread must go on without it.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    QVTaskDBMannager &db = QVTaskDBMannager::shareTaskDBInstance();
    db.lane().post([gate] {
        std::unique_lock lock(gate->mu);
        gate->cv.wait(lock, [&] { return gate->open; });
    });
    auto openGate = [gate] {
        std::lock_guard lock(gate->mu);
        gate->open = true;
        gate->cv.notify_all();
    };
    // The task's job is at its scan step: once the listing answers it goes to the step that stores it.
    QVTransferTaskJob *job = m().runningJob(2);
    ASSERT_NE(job, nullptr);
    const QVJob *scanStep = job->subjobs().value(0);
    ASSERT_NE(scanStep, nullptr);
    ASSERT_TRUE(fake.releaseHeld("qvNasGetFileListWithStartIndex"));
    const bool scanned = spinUntil([&] {
        QVTransferTaskJob *j = m().runningJob(2);
        return j && j->hasSubjobs() && j->subjobs().value(0) != scanStep;
    });
    if (!scanned) openGate();
    ASSERT_TRUE(scanned);
    // What main has queued, and no more: the queue works on the held lane, so waiting for it would only
    // wait out the bound.
    apptest::drain();
    // Scanned, not yet stored: the direction stays busy with the scan, nothing moves, no row exists.
    EXPECT_EQ(task->taskStatus, 2);
    ASSERT_NE(m().runningJob(2), nullptr);
    EXPECT_EQ(m().runningJob(2)->taskId(), task->task_id);
    EXPECT_EQ(fake.callCount("qvNasDownloadFileToLocalPath"), 0);
    {
        // The lane is held, so the file is read beside it, over a connection of the test's own.
        QVSqliteDatabase side(db.dbPath());
        ASSERT_TRUE(side.open());
        EXPECT_EQ(side.intForQuery("select count(*) from taskFolderFileTable where task_id = ?",
                                   {static_cast<qint64>(task->task_id)}),
                  0);
    }
    openGate();
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() > 0; }));
    EXPECT_EQ(db.selectFolderFileInfoList(task->task_id)->size(), 3);
    const auto stored = *db.selectAllTaskData(2, false);
    ASSERT_EQ(stored.size(), 1);
    auto item = std::dynamic_pointer_cast<QVTaskFolderInfo>(stored[0]->getTaskOperateInfo(db));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isScanProcess);
    EXPECT_EQ(item->fileInfos.size(), 3);
}

// A folder's run writes nothing itself: its file ends go to the queue with its reports. A store falling due
// while the database's lane is busy lands before the run's end, which has the last word on the task's row.
TEST_F(TransferRuns, AFoldersFileEndsLandThroughTheQueueAndALateStoreNeverUndoesTheEnd) {
    auto listing = std::make_shared<QVNasFileListInfo>();
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        listing->fileList.append(entry(QString("/dev/album/") + name, 5));
    listing->count = listing->totalCount = 4;
    fake.script("qvNasGetFileListWithStartIndex", FakeAnswer().withData(QVariant::fromValue(listing)));
    const QString dl = "qvNasDownloadFileToLocalPath";
    fake.script(dl, FakeAnswer().withCode(110201));  // a fails
    fake.script(dl, FakeAnswer());                   // b
    fake.script(dl, FakeAnswer().held());            // c
    fake.script(dl, FakeAnswer().held());            // d
    const auto tasks = add({entry("/dev/album", 0, true)}, 2, tmp.path());
    ASSERT_EQ(tasks.size(), 1);
    const int64_t id = tasks[0]->task_id;
    const auto folder = [&]() -> QVTaskFolderInfoPtr {
        QVTransferTaskJob *job = m().runningJob(2);
        return job ? std::dynamic_pointer_cast<QVTaskFolderInfo>(job->task()->heldItem()) : nullptr;
    };
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 2 && folder() && folder()->freeCount == 2; }));
    QVTaskDBMannager &db = QVTaskDBMannager::shareTaskDBInstance();
    const auto failedRows = [&] {
        return db.selectFolderErrorFileInfoList(id).value_or(QList<QVFolderTaskFileEntry>{}).size();
    };
    const auto storedRow = [&]() -> QVTaskInfoPtr {
        for (const QVTaskInfoPtr &t : db.selectAllTaskData(2, false).value_or(QList<QVTaskInfoPtr>{}))
            if (t->task_id == id) return t;
        return nullptr;
    };
    EXPECT_EQ(failedRows(), 0);  // nothing stored per file

    // The lane is held: the interval's store waits behind, and the end behind it.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    db.lane().post([gate] {
        std::unique_lock lock(gate->mu);
        gate->cv.wait(lock, [&] { return gate->open; });
    });
    clock.advance(QVTransportFileRunner::kStoreIntervalMs);
    ASSERT_TRUE(fake.releaseHeld(dl));  // c: booked after that store
    ASSERT_TRUE(spinUntil([&] { return folder() && folder()->freeCount == 1; }));
    const QVTaskInfoPtr row = m().rows(2).value(0);
    ASSERT_TRUE(row);
    m().pauseSingleTask(row);  // never waits for the lane
    apptest::drain();
    {
        std::lock_guard lock(gate->mu);
        gate->open = true;
        gate->cv.notify_all();
    }
    ASSERT_TRUE(settle(m()));
    const QVTaskInfoPtr stored = storedRow();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->taskStatus, QVTransportTaskStatusPause);
    const auto item =
        plat::KeyedUnarchiver::unarchiveObjectWithData<QVTaskFolderInfo>(stored->serializationData);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->freeCount, 1);  // the end's, not the late store's 2
    EXPECT_EQ(failedRows(), 1);     // a's, stored by the late store

    // The task goes on from there: d and c again, a is left for the retry of failed files.
    fake.clearCalls();
    m().startSingleTransportTask(m().rows(2).value(0));
    ASSERT_TRUE(spinUntil([&] {
        return m().finishedRows(2).size() + m().rows(2).size() == 1 && fake.callCount(dl) >= 1 &&
               !m().runningJob(2);
    }));
    EXPECT_EQ(targets(dl), QStringList{"/dev/album/d.jpg"});
}

// What a report asks to store lands with its row, and nothing lands for a task that left the lists.
TEST_F(TransferRuns, AReportsStoresLandWithItsRowAndNotForATaskNoLongerListed) {
    m().setPicking(false);
    const auto tasks = add({entry("/dev/album", 0, true), entry("/dev/other", 0, true)}, 2, tmp.path());
    ASSERT_EQ(tasks.size(), 2);
    QVTaskDBMannager &db = QVTaskDBMannager::shareTaskDBInstance();
    const auto storeOf = [&](int64_t id) {
        QVFolderRowsToStore rows;
        for (const char *name : {"x.jpg", "y.jpg"})
            rows.rows.append(
                {entry(QString("/dev/album/") + name, 5), QVNasPathInfo::sharePath(tmp.path(), 0)});
        rows.failed.append(rows.rows[1]);
        rows.failed[0].errorCode = 110201;
        return QVFolderStore::ofRows(id, rows);
    };
    m().clearSingleTaskInfo(tasks[1]);
    ASSERT_TRUE(settle(m()));
    for (const QVTaskInfoPtr &t : tasks) {
        auto r = reportOf(t, QVTransportTaskStatusPause);
        r.stores.append(storeOf(t->task_id));
        m().queue().report(r);
    }
    ASSERT_TRUE(settle(m()));
    EXPECT_EQ(db.selectFolderFileInfoList(tasks[0]->task_id).value_or(QList<QVFolderTaskFileEntry>{}).size(),
              2);
    EXPECT_EQ(
        db.selectFolderErrorFileInfoList(tasks[0]->task_id).value_or(QList<QVFolderTaskFileEntry>{}).size(),
        1);
    const auto stored = db.selectAllTaskData(2, false).value_or(QList<QVTaskInfoPtr>{});
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0]->taskStatus, QVTransportTaskStatusPause);
    EXPECT_TRUE(db.selectFolderFileInfoList(tasks[1]->task_id)
                    .value_or(QList<QVFolderTaskFileEntry>{})
                    .isEmpty());  // cleared: none
}

// A run's stores between its progress reports land alone: the row takes no values from them and the list
// hears nothing of them, so a running task's row changes no more often than its progress is reported.
TEST_F(TransferRuns, StoresAloneLandWithoutChangingTheRow) {
    m().setPicking(false);
    const auto tasks = add({entry("/dev/album", 0, true)}, 2, tmp.path());
    ASSERT_EQ(tasks.size(), 1);
    ASSERT_TRUE(settle(m()));
    const int64_t id = tasks[0]->task_id;
    ASSERT_TRUE(m().row(id));
    const int64_t status = m().row(id)->taskStatus;
    QVFolderRowsToStore rows;
    rows.rows.append({entry("/dev/album/x.jpg", 5), QVNasPathInfo::sharePath(tmp.path(), 0)});
    int notes = 0;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        kNotif_QVTransportFilesNotification, nullptr, [&](const plat::Notification &) { ++notes; });
    auto r = reportOf(tasks[0], QVTransportTaskStatusPause);
    r.stores.append(QVFolderStore::ofRows(id, rows));
    r.storesOnly = true;
    m().queue().report(r);
    ASSERT_TRUE(settle(m()));
    EXPECT_EQ(QVTaskDBMannager::shareTaskDBInstance()
                  .selectFolderFileInfoList(id)
                  .value_or(QList<QVFolderTaskFileEntry>{})
                  .size(),
              1);
    EXPECT_EQ(m().row(id)->taskStatus, status);
    EXPECT_EQ(notes, 0);
}

// A folder upload's end announces the folder it went into, done or with failed files: the open lists of that
// folder show the new folder without a refresh (each file announced only the folder it arrived in).
TEST_F(TransferRuns, AFolderUploadAnnouncesItsTargetFolderWhenItEnds) {
    auto &session = QVSingletonData::sharedManager();
    const int64_t publicBefore = std::exchange(session.publicUserId, 7);  // the upload's device space
    const int64_t privateBefore = std::exchange(session.privateUserId, 8);
    const struct {
        const char *what;
        int failedFiles;
        int64_t status;
    } cases[] = {{"every file arrived", 0, QVTransportTaskStatusFinish},
                 {"a file failed", 1, QVTransportTaskStatusFail}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("album %1").arg(++n);
        const QString top = tmp.path() + "/" + name;
        for (const char *file : {"a.jpg", "b.jpg", "sub/c.jpg"}) touch(top + "/" + file, 5);
        fake.script("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));  // the name is free
        for (int i = 0; i < c.failedFiles; ++i)
            fake.script("qvNasFilePathUploadWithData", FakeAnswer().withCode(110201));
        drain();  // what earlier steps posted is heard before listening
        QList<QVFolderRef> heard;
        QObject context;
        QObject::connect(&QVFolderChanges::shared(), &QVFolderChanges::folderChanged, &context,
                         [&](qint64 bucket, const QString &path) {
                             heard.append({bucket, path});
                         });
        auto folder = entry(top + "/", 0, true);
        folder->name = name;
        const auto tasks = add({folder}, 1, "/share");
        ASSERT_EQ(tasks.size(), 1);
        ASSERT_TRUE(spinUntil([&] { return tasks[0]->taskStatus == c.status; }));
        drain();
        // The files' own folders as they arrived, then the target at the end, in the files' space.
        ASSERT_FALSE(heard.isEmpty());
        EXPECT_EQ(heard.first().path, "/share/" + name);
        EXPECT_EQ(heard.last().path, QStringLiteral("/share"));
        EXPECT_EQ(heard.last().bucket, 7);
        EXPECT_EQ(heard.first().bucket, 7);
    }
    session.publicUserId = publicBefore;
    session.privateUserId = privateBefore;
}

// A finished folder keeps what its row needs, its counts, not every file's entry of its scan (some 1 KiB a
// file, held as long as the record was listed): the entries the queue holds for it are counted.
TEST_F(TransferRuns, AFinishedFolderKeepsItsCountsNotItsFiles) {
    auto &session = QVSingletonData::sharedManager();
    const int64_t publicBefore = std::exchange(session.publicUserId, 7);  // the upload's device space
    const int64_t privateBefore = std::exchange(session.privateUserId, 8);
    constexpr int kFiles = 1000;
    const QString top = tmp.path() + "/many";
    for (int i = 0; i < kFiles; ++i) touch(QStringLiteral("%1/d%2/f%3.jpg").arg(top).arg(i % 10).arg(i), 5);
    fake.script("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));  // the name is free
    auto folder = entry(top + "/", 0, true);
    folder->name = QStringLiteral("many");
    const auto tasks = add({folder}, 1, "/share");
    ASSERT_EQ(tasks.size(), 1);
    const int64_t id = tasks[0]->task_id;
    ASSERT_TRUE(spinUntil([&] { return tasks[0]->taskStatus == QVTransportTaskStatusFinish; }, 120000));
    ASSERT_TRUE(settle(m()));
    EXPECT_EQ(fake.callCount("qvNasFilePathUploadWithData"), kFiles);
    struct Held {
        bool found = false;
        qsizetype files = -1, failed = -1;
        int64_t size = 0, failedCount = -1;
    };
    auto held = std::make_shared<Held>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    m().queue().onLane([q = &m().queue(), id, held, done] {
        if (const QVTaskInfoPtr t = q->taskOnLane(id, 1))
            if (auto f = std::dynamic_pointer_cast<QVTaskFolderInfo>(t->heldItem())) {
                held->found = true;
                held->files = f->fileInfos.size();
                held->failed = f->errorFileInfos.size();
                held->size = f->taskSize;
                held->failedCount = f->errorCount();
            }
        done->store(true);
    });
    ASSERT_TRUE(spinUntil([&] { return done->load(); }));
    ASSERT_TRUE(held->found);
    EXPECT_EQ(held->files, 0) << "no file's entry held";
    EXPECT_EQ(held->failed, 0);
    EXPECT_EQ(held->failedCount, 0);
    EXPECT_EQ(held->size, 5 * kFiles) << "its counts stay";
    // The row in the finished list says what it said.
    const QList<QVTaskInfoPtr> finished = m().finishedRows(1);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0]->getTaskTotalBytes(), 5 * kFiles);
    EXPECT_EQ(finished[0]->getTaskTitle(), QStringLiteral("many"));
    session.publicUserId = publicBefore;
    session.privateUserId = privateBefore;
}

// The queue's state lives on its lane: from a request to the clear of its records, with a file and a
// folder of each direction, main never waits for the lane and nothing reads a task list off it.
TEST_F(TransferRuns, MainNeverWaitsForTheQueuesLaneNorReadsItsListsOffIt) {
    auto &session = QVSingletonData::sharedManager();
    const int64_t publicBefore = std::exchange(session.publicUserId, 7);  // the upload's device space
    const int64_t privateBefore = std::exchange(session.privateUserId, 8);
    std::atomic<int> mainWaits{0}, offLane{0};
    QVTaskDBMannager::setMainWaitHookForTests([&] { ++mainWaits; });
    QVTransportInfo::setOffLaneHookForTests([&] { ++offLane; });
    for (const char *f : {"u.txt", "up/a.txt", "up/b.txt"}) touch(tmp.path() + "/" + f, 5);
    auto listing = std::make_shared<QVNasFileListInfo>();
    for (const char *name : {"a.jpg", "b.jpg"})
        listing->fileList.append(entry(QString("/dev/album/") + name, 5));
    listing->count = listing->totalCount = 2;
    fake.script("qvNasGetFileListWithStartIndex", FakeAnswer().withData(QVariant::fromValue(listing)));
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));
    auto upFolder = entry(tmp.path() + "/up/", 0, true);
    upFolder->name = "up";
    const auto ups = add({entry(tmp.path() + "/u.txt"), upFolder}, 1, "/share");
    const auto downs = add({entry("/dev/d.txt"), entry("/dev/album", 0, true)}, 2, tmp.path() + "/dl");
    ASSERT_EQ(ups.size() + downs.size(), 4);
    ASSERT_TRUE(
        spinUntil([&] { return m().finishedRows(1).size() == 2 && m().finishedRows(2).size() == 2; }));
    for (const QVTaskInfoPtr &t : ups + downs) EXPECT_EQ(t->taskStatus, QVTransportTaskStatusFinish);
    m().clearAllSuccessTask();
    ASSERT_TRUE(spinUntil([&] { return m().finishedRows(1).isEmpty() && m().finishedRows(2).isEmpty(); }));
    QVTaskDBMannager::setMainWaitHookForTests({});
    QVTransportInfo::setOffLaneHookForTests({});
    EXPECT_EQ(mainWaits.load(), 0) << "main waited for the lane";
    EXPECT_EQ(offLane.load(), 0) << "a task list was used off the lane";
    session.publicUserId = publicBefore;
    session.privateUserId = privateBefore;
}

TEST_F(TransferRuns, AfterAQuitNothingRunsAgainUntilTheTransfersAreStarted) {
    // A quit stops the download under way with its task waiting; whatever reads the lists afterwards (a
    // window, the quit's own steps) starts nothing: the task would run against a device being let go and
    // be stored failed. The next start of the transfers carries on with it.
    fake.setDefaultAnswer("qvNasDownloadFileToLocalPath", FakeAnswer().held());
    const auto tasks = add({entry("/dev/a.txt")}, 2, tmp.path());
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
    m().quitTransportLifeCycle();
    fake.setDefaultAnswer("qvNasDownloadFileToLocalPath", FakeAnswer());
    fake.releaseAllHeld();
    m().initTransportData();
    m().judgeTransportTask();
    ASSERT_TRUE(spinUntil([&] { return m().isLoaded(); }));
    drain();
    EXPECT_EQ(fake.callCount("qvNasDownloadFileToLocalPath"), 1);
    ASSERT_EQ(m().rows(2).size(), 1);
    EXPECT_EQ(m().rows(2)[0]->taskStatus, QVTransportTaskStatusWait);
    m().startAllTransportTask();
    ASSERT_TRUE(spinUntil([&] { return m().finishedRows(2).size() == 1; }));
    EXPECT_EQ(fake.callCount("qvNasDownloadFileToLocalPath"), 2);
}
