/*
 * Drives request jobs through their endings and checks what the job, its list state and the folder
 * announcements make of them. A fake device keeps the completion of the request it was sent, and
 * the test calls it from a worker thread when it chooses. The result then waits on main until the
 * test spins the loop, so a test can act between an answer and its delivery. Where time matters, a
 * fake scheduler is made before the job starts and moves only by advance().
 */
#include "jobs/QVJob.h"

#include <gtest/gtest.h>

#include <QList>
#include <QThread>
#include <memory>
#include <thread>

#include "jobs/QVFolderChanges.h"
#include "jobs/QVListState.h"
#include "jobs/QVRequestJob.h"
#include "platform/Scheduler.h"
#include "test_util.h"

namespace {

using Page = QList<int>;
using PageJob = QVRequestJob<Page>;

// A device that answers when the test says, from a worker thread, as the bridge does.
struct Device {
    // The completion of the latest request: each send replaces it, so a test that wants to answer
    // an earlier request late must copy it before the next job starts.
    QVJobDone done;
    int sends = 0;
    int cancels = 0;
    Qt::HANDLE convertThread = nullptr;

    PageJob *makeJob(QObject *parent) {
        auto *job = new PageJob(
            [this](QVJobDone d, std::function<void(qint64, qint64)>) {
                ++sends;
                done = std::move(d);
                // Not null, because doKill() calls the cancel function only when it has a handle;
                // with a null one `cancels` would stay 0.
                return std::make_shared<QVNasRequestInfo>();
            },
            [this](const QVNasResponseInfoPtr &r) {
                convertThread = QThread::currentThreadId();
                Page page;
                // A null response or a code other than 0 gives an empty page; a success with 3
                // rows gives {0, 1, 2}.
                if (r && r->responseCode == 0)
                    for (int i = 0; i < r->responseData.toInt(); ++i) page.append(i);
                return page;
            },
            parent);
        job->setCancel([this](const QVNasRequestInfoPtr &) { ++cancels; });
        job->setTimeoutMs(15000);
        return job;
    }
    // Answers on a worker (null: no response at all); waits until the worker has handed it over.
    void answer(int64_t code, int rows, bool none = false) {
        // A copy, so `done` keeps the completion and a second answer() calls the same one again,
        // which is how a late reply is made. After join() the worker has converted and posted the
        // answer, but the job ends only when main runs its loop.
        QVJobDone d = done;
        std::thread([d, code, rows, none] {
            if (none) return d(nullptr);
            auto r = std::make_shared<QVNasResponseInfo>();
            r->responseCode = code;
            r->responseData = rows;
            d(r);
        }).join();
    }
};

enum class Ending { Rows, Empty, DeviceError, TimeOut, NoResponse, Cancel, Supersede };

// One way for a job to end and what must follow: the code and whether there is a text, both as the
// first job's result gives them, and the state the list is left in.
struct Case {
    const char *name;
    Ending ending;
    int64_t code;
    bool hasText;
    QVListState::State state;
};

// The quiet codes have no text. A cancel leaves the list Idle because nothing was ever answered
// and no failure is recorded. The superseded row is Filled by the second request, not by the job
// whose code is checked.
const Case kCases[] = {
    {"rows", Ending::Rows, kQVSuccessCode, false, QVListState::State::Filled},
    {"empty", Ending::Empty, kQVSuccessCode, false, QVListState::State::Empty},
    {"device error", Ending::DeviceError, 110206, true, QVListState::State::Failed},
    {"time-out", Ending::TimeOut, kQVTimedOutCode, true, QVListState::State::Failed},
    {"no response (link gone)", Ending::NoResponse, kQVNoResponseCode, true, QVListState::State::Failed},
    {"cancelled before any answer", Ending::Cancel, kQVCancelledCode, false, QVListState::State::Idle},
    {"superseded", Ending::Supersede, kQVSupersededCode, false, QVListState::State::Filled},
};

TEST(Job, EveryEndingDeliversOneResultOnMainAndSetsTheListState) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // Made before list.run(), because armTimeout() takes the current scheduler when the job
        // starts.
        plat::FakeScheduler clock;
        QObject owner;
        QVListState list;
        Device device;
        PageJob *job = device.makeJob(&owner);
        int results = 0;
        // Starts at a value no case expects, so a result that never came cannot pass for a
        // success.
        int64_t code = 1;
        QString text;
        Page rows;
        Qt::HANDLE resultThread = nullptr;
        // Connected before list.run(), so this handler runs ahead of the list's own jobEnded() and
        // the row count is already the new one when the state is worked out. The batch is copied
        // here because the job deletes itself soon after its result.
        QObject::connect(job, &QVJob::result, &owner, [&](qint64 k, const QString &t) {
            ++results;
            code = k;
            text = t;
            resultThread = QThread::currentThreadId();
            rows = job->batch();
            list.setRowCount(int(rows.size()));
        });
        list.run(job, QVListState::Kind::Reload);
        EXPECT_TRUE(list.showsIndicator());
        EXPECT_EQ(list.state(), QVListState::State::Loading);
        EXPECT_EQ(results, 0);

        PageJob *second = nullptr;
        switch (c.ending) {
            case Ending::Rows:
                device.answer(0, 3);
                break;
            case Ending::Empty:
                device.answer(0, 0);
                break;
            case Ending::DeviceError:
                device.answer(110206, 0);
                break;
            case Ending::TimeOut:
                // Exactly the time-out set in makeJob(). The job kills itself with
                // kQVTimedOutCode, so the request is cancelled as in any other kill of a running
                // job.
                clock.advance(15000);
                break;
            case Ending::NoResponse:
                device.answer(0, 0, true);
                break;
            case Ending::Cancel:
                list.cancel();
                break;
            case Ending::Supersede: {
                // Saved now, since starting the second job replaces device.done.
                QVJobDone first = device.done;
                second = device.makeJob(&owner);
                QObject::connect(second, &QVJob::result, &owner, [&](qint64, const QString &) {
                    list.setRowCount(int(second->batch().size()));
                });
                // Kills the first job before starting the second, so the first result arrives
                // inside this call, with an empty batch. The list no longer holds that job by then
                // and ignores its end.
                list.run(second, QVListState::Kind::Reload);
                device.answer(0, 2);
                // The first request's answer comes late: dropped.
                auto r = std::make_shared<QVNasResponseInfo>();
                // Would give 9 rows if it were accepted. The completion still converts the
                // response, but the work it posts finds the job ended or gone and does not run.
                r->responseData = 9;
                first(r);
                break;
            }
        }
        // In the superseded case the first result is already in, and the wait is for the second
        // job to end. The drain that follows gives an unwanted second result the chance to show up
        // before the count is checked.
        ASSERT_TRUE(fwtest::spinUntil([&] { return results == 1 && !list.isRunning(); }));
        fwtest::drain();
        EXPECT_EQ(results, 1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(text.isEmpty(), !c.hasText) << text.toStdString();
        // The answer came from a worker, but the result must be heard on the thread that runs the
        // test.
        EXPECT_EQ(resultThread, QThread::currentThreadId());
        EXPECT_EQ(list.state(), c.state);
        EXPECT_FALSE(list.showsIndicator());
        if (c.ending == Ending::Rows) {
            EXPECT_EQ(rows, (Page{0, 1, 2}));
            EXPECT_NE(device.convertThread, QThread::currentThreadId());  // converted on the worker
        }
        if (c.state == QVListState::State::Failed) {
            EXPECT_EQ(list.failureText(), text);
        }
        if (c.ending == Ending::TimeOut || c.ending == Ending::Cancel || c.ending == Ending::Supersede) {
            EXPECT_EQ(device.cancels, 1);  // the request under way is cancelled
        }
        if (c.ending == Ending::TimeOut) {
            EXPECT_EQ(
                text,
                "The device is not answering. Check that it is switched on and connected, then try again.");
        }

        // Whatever comes after the result is dropped, also after the job is deleted.
        if (c.ending != Ending::Supersede) device.answer(0, 5);
        fwtest::drain();
        EXPECT_EQ(results, 1);
    }
}

// A job that fails while rows are shown (a search that delivered some results, a load-more, the root
// list's public-space row) leaves the rows and says they are not all there is; a quiet refresh that fails
// keeps its rows silently; the next job that succeeds takes the mark away.
TEST(Job, AFailureWithRowsShownMarksThemIncomplete) {
    struct Row {
        const char *name;
        QVListState::Kind kind;
        int rowsBefore;  // rows shown when the job ends
        QVListState::State state;
        bool failedOverRows;
    };
    // Rows on show win over a failure, so the first three stay Filled. Of these only the refresh
    // is not marked, because failedOverRows() leaves that kind out. With no rows the failure
    // itself becomes the state.
    const Row rows[] = {
        {"a search that failed after results", QVListState::Kind::Reload, 4, QVListState::State::Filled,
         true},
        {"a load-more that failed", QVListState::Kind::More, 500, QVListState::State::Filled, true},
        {"a quiet refresh that failed", QVListState::Kind::Refresh, 12, QVListState::State::Filled, false},
        {"a reload that failed with no row", QVListState::Kind::Reload, 0, QVListState::State::Failed, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        QObject owner;
        QVListState list;
        Device device;
        PageJob *job = device.makeJob(&owner);
        list.run(job, r.kind);
        // Set by hand, as no result handler reports rows in this test; the count therefore stays
        // the same when the job fails.
        list.setRowCount(r.rowsBefore);  // rows that came while the job ran
        device.answer(110005, 0);
        ASSERT_TRUE(fwtest::spinUntil([&] { return !list.isRunning(); }));
        EXPECT_EQ(list.state(), r.state);
        EXPECT_EQ(list.failedOverRows(), r.failedOverRows);
        // The words are kept for the quiet refresh too; it is silent only in that failedOverRows()
        // is false.
        EXPECT_FALSE(list.failureText().isEmpty());

        // The next job that succeeds: whole again.
        PageJob *again = device.makeJob(&owner);
        // A success clears the failure code, which takes the mark away whatever kind of job had
        // failed.
        list.run(again, QVListState::Kind::Reload);
        device.answer(0, 2);
        ASSERT_TRUE(fwtest::spinUntil([&] { return !list.isRunning(); }));
        list.setRowCount(2);
        EXPECT_EQ(list.state(), QVListState::State::Filled);
        EXPECT_FALSE(list.failedOverRows());
    }
}

TEST(Job, StartsOnceAndAKillBeforeStartStillEndsIt) {
    QObject owner;
    Device device;
    PageJob *job = device.makeJob(&owner);
    // The job does not delete itself after its result; its parent, `owner`, does.
    job->setAutoDelete(false);
    int results = 0;
    QObject::connect(job, &QVJob::result, &owner, [&](qint64, const QString &) { ++results; });
    // Emits the result before it returns, so no loop has to run here. start() then finds the job
    // ended and sends nothing.
    job->kill();
    job->start();
    EXPECT_EQ(results, 1);
    EXPECT_EQ(job->code(), kQVCancelledCode);
    EXPECT_EQ(device.sends, 0);
    EXPECT_EQ(device.cancels, 0);  // nothing was sent
}

TEST(Job, ProgressReArmsTheTimeOut) {
    plat::FakeScheduler clock;
    QObject owner;
    std::function<void(qint64, qint64)> report;
    // The completion is dropped and never called, so only the time-out can end this job.
    auto *job = new QVOperationJob(
        [&](QVJobDone, std::function<void(qint64, qint64)> progress) {
            report = std::move(progress);
            return QVNasRequestInfoPtr();
        },
        {}, &owner);
    job->setTimeoutMs(1000);
    qint64 seen = 0;
    int results = 0;
    QObject::connect(job, &QVJob::progress, &owner, [&](qint64 done, qint64) { seen = done; });
    QObject::connect(job, &QVJob::result, &owner, [&](qint64, const QString &) { ++results; });
    job->start();
    clock.advance(900);
    std::thread([&] { report(40, 100); }).join();
    // The time-out is re-armed when main runs the posted work, not when the worker reports, so
    // this wait must come before the clock moves on. The progress signal follows the re-arming:
    // once 40 is seen, the end has moved from 1000 to 900 + 1000 = 1900.
    ASSERT_TRUE(fwtest::spinUntil([&] { return seen == 40; }));
    clock.advance(900);
    EXPECT_EQ(results, 0);  // 1.8 s since start, 0.9 s since the progress
    clock.advance(100);
    EXPECT_EQ(results, 1);
}

TEST(Job, FolderChangesMatchTheShownFolder) {
    struct Row {
        QVFolderRef shown, changed;
        bool covers;
    };
    // A trailing slash makes no difference, the bucket must match unless the shown one is
    // kAnyBucket, and only the folder itself counts: a change in /a/b does not cover a list that
    // shows /a.
    const Row rows[] = {
        {{3, "/a/b"}, {3, "/a/b/"}, true},
        {{3, "/a/b"}, {4, "/a/b"}, false},
        {{QVFolderRef::kAnyBucket, "/a/b"}, {4, "/a/b"}, true},
        {{3, "/"}, QVFolderRef::parentOf(3, "/top.txt"), true},
        {{3, "/a"}, QVFolderRef::parentOf(3, "/a/b/c.txt"), false},
        {{3, "/a/b"}, QVFolderRef::parentOf(3, "/a/b/c.txt"), true},
    };
    for (const Row &r : rows)
        EXPECT_EQ(QVFolderChanges::covers(r.shown, r.changed), r.covers)
            << r.shown.path.toStdString() << " " << r.changed.path.toStdString();

    QList<QString> heard;
    {
        // An operation announces its folders when it ends, also when it failed.
        QObject owner;
        auto *job = new QVOperationJob([](QVJobDone d, std::function<void(qint64, qint64)>) {
            auto r = std::make_shared<QVNasResponseInfo>();
            r->responseCode = 110206;
            // Answers inside the send itself, while start() is still running. The completion only
            // posts its work, so the job ends in a later turn of the loop, after doStart() has
            // stored the handle.
            d(r);
            return QVNasRequestInfoPtr();
        });
        job->setChangedFolders({{5, "/x"}});
        auto c = QObject::connect(
            &QVFolderChanges::shared(), &QVFolderChanges::folderChanged,
            [&](qint64 bucket, const QString &path) { heard.append(QString::number(bucket) + path); });
        job->start();
        ASSERT_TRUE(fwtest::spinUntil([&] { return !heard.isEmpty(); }));
        // The announcer is shared and the connection has no context object, so it would outlive
        // this block and add to `heard` in the next check.
        QObject::disconnect(c);
        EXPECT_EQ(heard, (QList<QString>{"5/x"}));
        heard.clear();
    }
    auto c = QObject::connect(&QVFolderChanges::shared(), &QVFolderChanges::folderChanged,
                              [&](qint64, const QString &path) { heard.append(path); });
    // The first two are the same folder once the trailing slash is gone, so it is heard once. The
    // signals come before announce() returns, since nothing spins the loop here.
    QVFolderChanges::shared().announce({{3, "/a/"}, {3, "/a"}, {3, "/b"}});
    QObject::disconnect(c);
    EXPECT_EQ(heard, (QList<QString>{"/a", "/b"}));
}

// Changes of the shown folder announced while the list asks, or within the spacing after its request ended:
// one more refresh once the spacing is over, however many arrived; none after a cancel; at once when
// nothing (or only a load-more) runs.
TEST(Job, FolderChangesDuringARequestBecomeOneRefreshAfterItEnds) {
    enum class Then { None, Answer, Fail, Cancel, Supersede };
    // `changes` are announced while the job runs, or with nothing running, and `takenAtOnce` is
    // what each takeFolderChange() must return then. `refreshesDue` counts the refreshDue signals
    // by the end of the spacing.
    struct Row {
        const char *name;
        bool running;
        QVListState::Kind kind;
        int changes;
        Then then;
        int changesAfter;  // announced after the end, within the spacing
        bool heldAfter;    // and kept (else each is taken at once)
        bool takenAtOnce;
        int refreshesDue;
    };
    // A refresh starts the spacing even with no change kept, while a reload does so only if one
    // was kept, so changes just after a plain reload are taken at once. A failure keeps the change
    // like a success, a cancel forgets it, and a newer request carries it on to its own end.
    const Row rows[] = {
        {"nothing runs", false, QVListState::Kind::Refresh, 1, Then::None, 0, false, true, 0},
        {"a load-more runs", true, QVListState::Kind::More, 1, Then::Answer, 2, false, true, 0},
        {"a refresh runs, 1,000 changes", true, QVListState::Kind::Refresh, 1000, Then::Answer, 0, true,
         false, 1},
        {"more changes after the end", true, QVListState::Kind::Refresh, 1, Then::Answer, 500, true, false,
         1},
        {"changes only after a refresh", true, QVListState::Kind::Refresh, 0, Then::Answer, 500, true, false,
         1},
        {"changes only after a reload", true, QVListState::Kind::Reload, 0, Then::Answer, 3, false, false, 0},
        {"a reload runs", true, QVListState::Kind::Reload, 3, Then::Answer, 0, true, false, 1},
        {"a refresh fails", true, QVListState::Kind::Refresh, 2, Then::Fail, 0, true, false, 1},
        {"the list cancels", true, QVListState::Kind::Refresh, 5, Then::Cancel, 0, true, false, 0},
        {"a newer request takes over", true, QVListState::Kind::Refresh, 5, Then::Supersede, 0, true, false,
         1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        plat::FakeScheduler clock;
        QObject owner;
        QVListState list;
        Device device;
        int due = 0;
        int results = 0;
        QObject::connect(&list, &QVListState::refreshDue, &owner, [&] {
            EXPECT_FALSE(list.isRunning()) << "heard after the request has ended";
            ++due;
        });
        if (r.running) {
            PageJob *job = device.makeJob(&owner);
            QObject::connect(job, &QVJob::result, &owner, [&](qint64, const QString &) { ++results; });
            list.run(job, r.kind);
        }
        for (int i = 0; i < r.changes; ++i) EXPECT_EQ(list.takeFolderChange(), r.takenAtOnce);
        // Keeping a change gives no signal by itself; refreshDue comes only from the spacing
        // timer.
        EXPECT_EQ(due, 0);
        switch (r.then) {
            case Then::None:
                break;
            case Then::Answer:
                device.answer(0, 3);
                break;
            case Then::Fail:
                device.answer(110206, 0);
                break;
            case Then::Cancel:
                list.cancel();
                break;
            case Then::Supersede: {
                PageJob *second = device.makeJob(&owner);
                QObject::connect(second, &QVJob::result, &owner, [&](qint64, const QString &) { ++results; });
                list.run(second, QVListState::Kind::Refresh);
                ASSERT_TRUE(fwtest::spinUntil([&] { return results == 1; }));  // the first, superseded
                fwtest::drain();
                // The end of the superseded job started no spacing, as jobEnded() returns early
                // for a job the list no longer holds. A full spacing may therefore pass without a
                // signal.
                clock.advance(QVListState::kChangeSpacingMs);
                EXPECT_EQ(due, 0) << "the newer request is still under way";
                device.answer(0, 3);
                break;
            }
        }
        // The spacing starts on the fake clock as the request ends here, and stands still until
        // the clock is advanced, so the changes announced below all fall within it.
        ASSERT_TRUE(fwtest::spinUntil([&] { return !list.isRunning(); }));
        fwtest::drain();
        for (int i = 0; i < r.changesAfter; ++i) EXPECT_EQ(list.takeFolderChange(), !r.heldAfter);
        // One millisecond short of the spacing, 249 of 250, and the next step completes it: this
        // pins the exact moment. However many changes were kept, one timer gives one signal.
        clock.advance(QVListState::kChangeSpacingMs - 1);
        EXPECT_EQ(due, 0) << "not before the spacing is over";
        clock.advance(1);
        fwtest::drain();
        EXPECT_EQ(due, r.refreshesDue);
    }
}

}  // namespace
