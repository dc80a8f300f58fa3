// A transfer task as a job: whatever ends a file's job or a folder's (composite) job, it gives exactly one
// result on main, and the task's row ends in the matching status (a stopped task is stored waiting, so
// nothing is lost). The scheduler, its queue on the database lane and its runs go as in the program;
// the device is the fake framework, whose transfer answers are held until the test lets them go.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"
#include "transfers/logic/QVTransferCommands.h"
#include "transfers/logic/QVTransferRows.h"
#include "transfers/logic/QVTransferTaskJob.h"
#include "transfers/logic/QVTransportFileRunner.h"
#include "transfers/logic/transfer_queue_test_util.h"
#include "transfers/logic/transfers_test_util.h"

using namespace transfertest;
using apptest::drain;
using apptest::spinUntil;

namespace {

enum class Ending { Done, DeviceError, LocalWriteFault, Pause, SignOut, Quit };

class TransferTaskJobs : public QueueFixture {
  protected:
    // Runs what is due until the requests stop going out: the framework's count of `call` stood still twice.
    void settleCalls(const QString &call) {
        for (int still = 0, count = -1; still < 2;) {
            apptest::settleWorkers();
            settle(m());
            const int now = fake.callCount(call);
            still = now == count ? still + 1 : 0;
            count = now;
        }
    }
    // The device's folder "/dev/<name>" lists two small files.
    void listTwoFiles(const QString &name) {
        auto listing = std::make_shared<QVNasFileListInfo>();
        for (const char *f : {"a.jpg", "b.jpg"})
            listing->fileList.append(entry(QStringLiteral("/dev/%1/%2").arg(name, f), 5));
        listing->count = listing->totalCount = 2;
        fake.script("qvNasGetFileListWithStartIndex", FakeAnswer().withData(QVariant::fromValue(listing)));
    }
    // A table's folder "<name>" of `files` files (000.bin, 001.bin...) on the device, its listing scripted (a
    // download), or on this disk (an upload): those at `bad` of `badSize` bytes, the others `small`. Its
    // item, and the bad files' paths as the transfer calls name them.
    struct TableFolder {
        QVFileInfoPtr item;
        QStringList bad;
    };
    static QString tableFileName(int i) { return QStringLiteral("%1.bin").arg(i, 3, 10, QLatin1Char('0')); }
    TableFolder tableFolder(int64_t type, const QString &name, int files, const QList<int> &bad,
                            int64_t badSize, int64_t small) {
        TableFolder out;
        const QString root = type == 2 ? "/dev/" + name : tmp.path() + "/" + name;
        auto listing = std::make_shared<QVNasFileListInfo>();
        for (int f = 0; f < files; ++f) {
            const QString path = root + "/" + tableFileName(f);
            const int64_t size = bad.contains(f) ? badSize : small;
            if (type == 2)
                listing->fileList.append(entry(path, size));
            else
                touch(path, size);
            if (bad.contains(f)) out.bad << path;
        }
        if (type == 2) {
            listing->count = listing->totalCount = files;
            fake.script("qvNasGetFileListWithStartIndex",
                        FakeAnswer().withData(QVariant::fromValue(listing)));
            out.item = entry(root, 0, true);
        } else {
            out.item = entry(root + "/", 0, true);
            out.item->name = name;
        }
        return out;
    }
    // The device's public space 7 and private one 8 (the uploads' and the downloads') until the guard goes.
    [[nodiscard]] static std::shared_ptr<void> deviceSpaces() {
        auto &session = QVSingletonData::sharedManager();
        const int64_t pub = std::exchange(session.publicUserId, 7),
                      own = std::exchange(session.privateUserId, 8);
        return std::shared_ptr<void>(nullptr, [pub, own](void *) {
            QVSingletonData::sharedManager().publicUserId = pub;
            QVSingletonData::sharedManager().privateUserId = own;
        });
    }
    // Queues `item` (to the test's download folder, or the device's /share) and waits for its task's job: the
    // job (null when none came), its task's id in `id`, each of its results counted in `results`.
    QPointer<QVTransferTaskJob> queueAndWatch(int64_t type, const QVFileInfoPtr &item, int64_t &id,
                                              int &results) {
        const auto rows = addAndWait(
            m(), {item}, type, type == 2 ? entry(tmp.path() + "/dl", 0, true) : entry("/share", 0, true));
        if (rows.size() != 1) return nullptr;
        id = rows[0]->task_id;
        if (!spinUntil([&] {
                drain();
                QVTransferTaskJob *running = m().runningJob(type);
                return running && running->taskId() == id;
            }))
            return nullptr;
        QPointer<QVTransferTaskJob> job = m().runningJob(type);
        QObject::connect(job, &QVJob::result, job, [&results](qint64, const QString &) { ++results; });
        return job;
    }
    // The device mended: its held answers let go, the waiting job tried at once (as on the Start or the
    // session's return; a question still out ends with its time-out), until the task finished.
    bool finishesOnceMended(const QPointer<QVTransferTaskJob> &job, int64_t type, int64_t id) {
        fake.releaseAllHeld();
        return spinUntil([&] {
            apptest::settleWorkers();
            if (job && job->pausesBeforeRetry())
                job->retryNow();
            else
                clock.advance(1000);
            settle(m());
            return m().finishedRows(type).contains(m().row(id));
        });
    }
    // The device's folder "/dev/<name>" of `files` files of 4 KiB (0.bin, 1.bin...), listed, whose files
    // `bad` (their paths) the device answers with `failure()` on every request until mended; each request for
    // one of them counted.
    struct FailingFolder {
        QStringList bad;
        std::shared_ptr<std::atomic<bool>> mended = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<std::map<QString, int>> asked = std::make_shared<std::map<QString, int>>();
        std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
        int askedOf(const QString &path) const {
            const std::lock_guard<std::mutex> lock(*mu);
            return asked->count(path) ? asked->at(path) : 0;
        }
    };
    FailingFolder failingFolder(const QString &name, int files, const QList<int> &bad,
                                std::function<FakeAnswer()> failure) {
        auto listing = std::make_shared<QVNasFileListInfo>();
        for (int f = 0; f < files; ++f)
            listing->fileList.append(entry(QStringLiteral("/dev/%1/%2.bin").arg(name).arg(f), 4096));
        listing->count = listing->totalCount = files;
        fake.script("qvNasGetFileListWithStartIndex", FakeAnswer().withData(QVariant::fromValue(listing)));
        FailingFolder out;
        for (const int f : bad) out.bad << QStringLiteral("/dev/%1/%2.bin").arg(name).arg(f);
        fake.setResponder(
            [out, failure](const QString &method, const QVariantList &args, FakeAnswer &answer) {
                if (method != "qvNasDownloadFileToLocalPath" || args.size() < 2) return false;
                const QString path = args.at(1).value<QVNasPathInfoPtr>()->operatePath;
                if (out.bad.contains(path)) {
                    const std::lock_guard<std::mutex> lock(*out.mu);
                    ++(*out.asked)[path];
                }
                answer = !out.bad.contains(path) || out.mended->load() ? FakeAnswer() : failure();
                return true;
            });
        return out;
    }
    // The link gives up on each request of `call` held since `hungAt` (their times, under `mu`) once
    // `afterMs` has passed: the oldest first, each heard before the next.
    void linkGivesUp(const QString &call, std::mutex &mu, std::vector<int64_t> &hungAt, int64_t afterMs) {
        for (;;) {
            {
                const std::lock_guard<std::mutex> lock(mu);
                if (hungAt.empty() || plat::Clock::monotonicMs() - hungAt.front() < afterMs) return;
                hungAt.erase(hungAt.begin());
            }
            fake.releaseHeld(call);
            settleCalls(call);
        }
    }
    // Moves the clock a second at a time (held requests given up on their time-out) until `until` holds,
    // `limitMs` at most; false when it never did.
    bool passTime(const std::function<bool()> &until, int64_t limitMs) {
        for (int64_t t = 0; t < limitMs; t += 1000) {
            apptest::settleWorkers();
            settle(m());
            if (until()) return true;
            clock.advance(1000);
        }
        return false;
    }
    // Ends a case of a table: the device's scripted answers and held requests dropped, the direction's tasks
    // cleared and its job gone.
    void clearCase(int64_t type) {
        fake.setResponder(nullptr);
        fake.releaseAllHeld();
        m().clearAllTaskByType(type);
        m().clearAllSuccessTask();
        settle(m());
        ASSERT_TRUE(spinUntil([&] {
            drain();
            return m().runningJob(type) == nullptr;
        }));
    }
};

}  // namespace

TEST_F(TransferTaskJobs, EveryEndingGivesOneResultAndTheRowItsStatus) {
    const struct {
        const char *name;
        Ending ending;
        int64_t answer;  // the held downloads' code
        int64_t result;  // the job's result code (-100: any failure with words)
        int64_t status;  // the row's status after it
    } endings[] = {
        {"done", Ending::Done, 0, kQVSuccessCode, QVTransportTaskStatusFinish},
        {"device error", Ending::DeviceError, 110201, -100, QVTransportTaskStatusFail},
        {"local write fault", Ending::LocalWriteFault, kQVFolderNotWritableCode, -100,
         QVTransportTaskStatusFail},
        {"paused (a kill)", Ending::Pause, 0, kQVCancelledCode, QVTransportTaskStatusPause},
        {"sign-out", Ending::SignOut, 0, kQVCancelledCode, QVTransportTaskStatusWait},
        {"quit", Ending::Quit, 0, kQVCancelledCode, QVTransportTaskStatusWait},
    };
    int n = 0;
    for (const bool folder : {false, true})
        for (const auto &c : endings) {
            SCOPED_TRACE(std::string(folder ? "folder: " : "file: ") + c.name);
            fake.clearCalls();
            const QString name = QStringLiteral("item%1").arg(++n);
            if (folder) listTwoFiles(name);
            fake.setDefaultAnswer("qvNasDownloadFileToLocalPath", FakeAnswer().withCode(c.answer).held());
            const auto rows = addAndWait(m(), {entry("/dev/" + name, folder ? 0 : 5, folder)}, 2,
                                         entry(tmp.path(), 0, true));
            ASSERT_EQ(rows.size(), 1);
            const int64_t id = rows[0]->task_id;
            // This task's own job running with its requests held, every file sent. A worker of an earlier
            // case's stopped run may still hand the fake a request it had taken before the stop; its answer,
            // held too, goes to a run that is gone, so it is counted here as one more at most.
            ASSERT_TRUE(spinUntil([&] {
                QVTransferTaskJob *running = m().runningJob(2);
                return running && running->taskId() == id && fake.heldCount() >= (folder ? 2 : 1);
            }));
            QPointer<QVTransferTaskJob> job = m().runningJob(2);
            ASSERT_TRUE(job);
            int results = 0;
            int64_t result = -1000;
            QString text;
            QObject::connect(job, &QVJob::result, job, [&](qint64 k, const QString &t) {
                ++results;
                result = k;
                text = t;
            });

            switch (c.ending) {
                case Ending::Done:
                case Ending::DeviceError:
                case Ending::LocalWriteFault:
                    // Every held download answers (a folder's files one after the other).
                    ASSERT_TRUE(spinUntil([&] {
                        fake.releaseAllHeld();
                        return results > 0;
                    }));
                    break;
                case Ending::Pause:
                    m().pauseSingleTask(rows[0]);
                    break;
                case Ending::SignOut:
                    m().setPicking(false);  // nothing is picked again when the lists are read next
                    m().quitTransportLifeCycle();
                    signInAs(QString());
                    break;
                case Ending::Quit:
                    m().setPicking(false);
                    m().quitTransportLifeCycle();
                    break;
            }
            ASSERT_TRUE(spinUntil([&] { return results > 0; }));
            EXPECT_EQ(results, 1);
            if (c.result == -100) {
                EXPECT_FALSE(qvIsQuietCode(result)) << result;
                EXPECT_FALSE(text.isEmpty());
            } else {
                EXPECT_EQ(result, c.result);
                EXPECT_EQ(text.isEmpty(), qvIsQuietCode(result)) << text.toStdString();
            }
            if (!folder && c.ending == Ending::DeviceError) {
                EXPECT_EQ(result, 110201);
            }

            // Late answers and time-outs after the end: nothing more is heard.
            const bool dropped = c.ending == Ending::SignOut || c.ending == Ending::Quit;
            QVOperateTransportManage &manager = QVOperateTransportManage::shareTransportInstance();
            fake.releaseAllHeld();
            clock.advance(QVTransportFileRunner::kTimeoutMs + 1);
            settle(manager);
            EXPECT_EQ(results, 1);

            if (dropped) {
                // The stored task waits for the next start.
                signInAs(code);
                m().initTransportData();
                ASSERT_TRUE(spinUntil([&] { return m().isLoaded(); }));
                settle(m());
            }
            const QVTaskInfoPtr row = m().row(id);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->taskStatus, c.status);
            if (c.status == QVTransportTaskStatusFinish) {
                EXPECT_TRUE(m().finishedRows(2).contains(row));
            }

            // The next case starts from an empty, running queue.
            if (dropped) {
                m().quitTransportLifeCycle();
                m().setPicking(true);
                m().startAllTransportTask();
            }
            m().clearAllTaskByType(2);
            m().clearAllSuccessTask();
            settle(m());
            ASSERT_TRUE(m().rows(2).isEmpty());
            ASSERT_EQ(m().runningJob(2), nullptr);
            // A task started again by the new session and cleared above leaves its requests held: their late
            // answers are dropped here, before the next case waits for its own.
            ASSERT_TRUE(spinUntil([&] {
                fake.releaseAllHeld();
                settle(m());
                return fake.heldCount() == 0;
            }));
        }
}

// A device that stops answering (or whose road goes away) fails nothing: the task's row waits for the
// device, naming when it tries again, while its job stays on; it tries again by itself after the pause, at
// once on the user's Start or the session's return, and never after a pause. A quit stores it waiting.
TEST_F(TransferTaskJobs, ASilentDeviceLeavesTheTaskWaitingUntilItTriesAgainByItself) {
    enum class Then { PauseEnds, Start, SessionBack, UserPause, Quit };
    const struct {
        const char *name;
        Then then;
    } cases[] = {{"the pause ends", Then::PauseEnds},
                 {"the user's Start", Then::Start},
                 {"the session back", Then::SessionBack},
                 {"the user's Pause", Then::UserPause},
                 {"a quit", Then::Quit}};
    const QString dl = "qvNasDownloadFileToLocalPath";
    int n = 0;
    for (const bool folder : {false, true})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(folder ? "folder: " : "file: ") + c.name);
            fake.clearCalls();
            const QString name = QStringLiteral("silent%1").arg(++n);
            if (folder) listTwoFiles(name);
            fake.setDefaultAnswer(dl, FakeAnswer().held());
            fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().held());  // asked after a try
            const auto rows = addAndWait(m(), {entry("/dev/" + name, folder ? 0 : 5, folder)}, 2,
                                         entry(tmp.path(), 0, true));
            ASSERT_EQ(rows.size(), 1);
            const int64_t id = rows[0]->task_id;
            ASSERT_TRUE(spinUntil([&] {
                QVTransferTaskJob *running = m().runningJob(2);
                // Every file sent (from a worker) before the clock moves.
                return running && running->taskId() == id && fake.heldCount() == (folder ? 2 : 1);
            }));
            QPointer<QVTransferTaskJob> job = m().runningJob(2);
            int results = 0;
            int64_t result = -1000;
            QObject::connect(job, &QVJob::result, job, [&](qint64 k, const QString &) {
                ++results;
                result = k;
            });
            // Silent for the request's whole time-out: the clock moves a second at a time, as the run's tick
            // looks, so that a request still leaving its worker when the clock starts is timed from its send.
            int64_t silent = 0;
            ASSERT_TRUE(spinUntil([&] {
                clock.advance(1000);
                silent += 1000;
                return job && job->isWaitingForDevice();
            }));
            // The request's time-out, then the question whether the device answers at all, unanswered.
            EXPECT_GE(silent, QVTransportFileRunner::kTimeoutMs + QVTransferTaskJob::kProbeTimeoutMs);
            EXPECT_LE(silent, QVTransportFileRunner::kTimeoutMs + QVTransferTaskJob::kProbeTimeoutMs + 5000);
            settle(m());
            QVTaskInfoPtr row = m().row(id);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->taskStatus, QVTransportTaskStatusWait);
            EXPECT_TRUE(row->taskWait.forDevice());
            EXPECT_GT(row->taskWait.retryAt, 0);
            const QString words = transferlist::stateText(*row).text;
            EXPECT_TRUE(words.startsWith(QStringLiteral("Waiting for the device"))) << words.toStdString();
            EXPECT_FALSE(transferlist::stateText(*row).red);
            EXPECT_EQ(results, 0);
            EXPECT_EQ(m().runningJob(2), job.data());  // the direction stays with it
            fake.releaseAllHeld();  // the late answers of the timed-out requests change nothing
            drain();
            const int sent = fake.callCount(dl);

            // The device answers from now on.
            fake.setDefaultAnswer(dl, FakeAnswer());
            fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer());
            switch (c.then) {
                case Then::PauseEnds:
                    clock.advance(QVTransferTaskJob::retryPauseMs(0) / 2);
                    drain();
                    EXPECT_EQ(fake.callCount(dl), sent);  // not before its time
                    clock.advance(QVTransferTaskJob::retryPauseMs(0));
                    break;
                case Then::Start:
                    m().startSingleTransportTask(row);
                    break;
                case Then::SessionBack:
                    m().startAllTransportTask();
                    break;
                case Then::UserPause:
                    m().pauseSingleTask(row);
                    break;
                case Then::Quit:
                    m().setPicking(false);
                    m().quitTransportLifeCycle();
                    break;
            }
            if (c.then == Then::UserPause || c.then == Then::Quit) {
                ASSERT_TRUE(spinUntil([&] { return results > 0; }));
                clock.advance(10 * 60 * 1000);
                drain();
                EXPECT_EQ(fake.callCount(dl), sent);  // stopped trying
                EXPECT_EQ(result, kQVCancelledCode);
                if (c.then == Then::Quit) {
                    // Stored waiting: the next start takes it up again.
                    m().initTransportData();
                    ASSERT_TRUE(spinUntil([&] { return m().isLoaded(); }));
                    settle(m());
                    row = m().row(id);
                    ASSERT_NE(row, nullptr);
                    EXPECT_EQ(row->taskStatus, QVTransportTaskStatusWait);
                    m().setPicking(true);
                    m().startAllTransportTask();
                    ASSERT_TRUE(spinUntil([&] {
                        settle(m());
                        return m().finishedRows(2).contains(m().row(id));
                    }));
                } else {
                    settle(m());
                    row = m().row(id);
                    ASSERT_NE(row, nullptr);
                    EXPECT_EQ(row->taskStatus, QVTransportTaskStatusPause);
                    EXPECT_FALSE(row->taskWait.forDevice());
                }
            } else {
                ASSERT_TRUE(spinUntil([&] { return results > 0; }));
                EXPECT_EQ(result, kQVSuccessCode);
                EXPECT_GT(fake.callCount(dl), sent);
                settle(m());
                row = m().row(id);
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(row->taskStatus, QVTransportTaskStatusFinish);
                EXPECT_FALSE(row->taskWait.forDevice());
            }
            EXPECT_LE(results, 1);

            m().clearAllTaskByType(2);
            m().clearAllSuccessTask();
            settle(m());
            fake.releaseAllHeld();
            settle(m());
            ASSERT_TRUE(m().rows(2).isEmpty());
        }
}

// An upload's name check that the device leaves unanswered ends after the task's own time-out, and the task
// waits for the device as after any check that could not reach it: nothing is sent, the late answer changes
// nothing, and after the pause it checks again and goes on.
TEST_F(TransferTaskJobs, ASilentNameCheckTimesOutAndTheUploadWaitsForTheDevice) {
    const QString exists = "qvNasIsExistedWithPathInfo";
    const QString up = "qvNasFilePathUploadWithData";
    fake.script(exists, FakeAnswer().withCode(110001).held());
    fake.setDefaultAnswer(exists, FakeAnswer().withCode(110001));  // the name is free
    const auto rows = addAndWait(m(), {entry(tmp.path() + "/silent.txt")}, 1, entry("/share", 0, true));
    ASSERT_EQ(rows.size(), 1);
    const int64_t id = rows[0]->task_id;
    ASSERT_TRUE(spinUntil([&] {
        QVTransferTaskJob *running = m().runningJob(1);
        return running && running->taskId() == id && fake.heldCount() == 1;
    }));
    QPointer<QVTransferTaskJob> job = m().runningJob(1);
    clock.advance(QVTransportFileRunner::kTimeoutMs - 1);
    drain();
    EXPECT_FALSE(job->isWaitingForDevice());
    clock.advance(2);
    ASSERT_TRUE(spinUntil([&] { return job && job->isWaitingForDevice(); }));
    settle(m());
    ASSERT_NE(m().row(id), nullptr);
    EXPECT_EQ(m().row(id)->taskStatus, QVTransportTaskStatusWait);
    EXPECT_TRUE(m().row(id)->taskWait.forDevice());
    fake.releaseAllHeld();  // the late answer
    drain();
    EXPECT_EQ(fake.callCount(exists), 1);
    EXPECT_EQ(fake.callCount(up), 0);

    clock.advance(QVTransferTaskJob::retryPauseMs(0));
    ASSERT_TRUE(spinUntil([&] {
        settle(m());
        return m().finishedRows(1).contains(m().row(id));
    }));
    EXPECT_EQ(fake.callCount(exists), 2);
    EXPECT_EQ(fake.callCount(up), 1);
    m().clearAllSuccessTask();
    settle(m());
}

namespace {

enum class Road { Gone, CutBeforeTheReply };

// One task of each kind (the folders of a thousand files) against a device that refuses every connection (or
// whose road cuts every exchange before its reply, the question after a cut try included) for a minute of
// the fixture's time, then answers: each try asks it once, the pauses between tries grow, nothing fails
// meanwhile, and everything goes once it is back. (A cut after the device's reply is the file's failure:
// see the set-aside tests.)
struct RoadCase {
    const char *name;
    int64_t type;
    bool folder;
};
constexpr RoadCase kRoadCases[] = {{"file download", 2, false},
                                   {"folder download", 2, true},
                                   {"file upload", 1, false},
                                   {"folder upload", 1, true}};
constexpr int kFolderFiles = 1000;

}  // namespace

TEST_F(TransferTaskJobs, AFailingRoadIsAskedOncePerTryWithGrowingPausesAndEverythingGoesOnceItAnswers) {
    auto &session = QVSingletonData::sharedManager();
    const int64_t publicBefore = std::exchange(session.publicUserId, 7);  // the uploads' device space
    const int64_t privateBefore = std::exchange(session.privateUserId, 8);
    int n = 0;
    for (const Road road : {Road::Gone, Road::CutBeforeTheReply})
        for (const RoadCase &c : kRoadCases) {
            SCOPED_TRACE(std::string(road == Road::Gone ? "gone: " : "cut: ") + c.name);
            fake.clearCalls();
            const QString call = c.type == 2 ? "qvNasDownloadFileToLocalPath" : "qvNasFilePathUploadWithData";
            const QString name = QStringLiteral("road%1").arg(++n);
            QVFileInfoPtr item;
            constexpr int kSize = 64 * 1024;  // files with progress of their own
            if (c.type == 2 && c.folder) {
                auto listing = std::make_shared<QVNasFileListInfo>();
                for (int f = 0; f < kFolderFiles; ++f)
                    listing->fileList.append(entry(QStringLiteral("/dev/%1/%2.bin").arg(name).arg(f), kSize));
                listing->count = listing->totalCount = kFolderFiles;
                fake.script("qvNasGetFileListWithStartIndex",
                            FakeAnswer().withData(QVariant::fromValue(listing)));
                item = entry("/dev/" + name, 0, true);
            } else if (c.type == 2) {
                item = entry("/dev/" + name, kSize);
            } else if (c.folder) {
                for (int f = 0; f < kFolderFiles; ++f)
                    touch(tmp.path() + "/" + name + "/" + QString::number(f) + ".bin", kSize);
                item = entry(tmp.path() + "/" + name + "/", 0, true);
                item->name = name;
            } else {
                touch(tmp.path() + "/" + name, kSize);
                item = entry(tmp.path() + "/" + name, kSize);
            }
            // Gone: the connection refused. Cut: the connection drops before the device's reply, for every
            // exchange but an upload's name check before the first transfer.
            const int64_t fault = road == Road::Gone ? kQVLinkFailedCode : kQVDownloadCutCode;
            fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(fault));
            if (c.type == 1)
                fake.script("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));  // free
            fake.setDefaultAnswer(call, FakeAnswer().withCode(fault));
            const auto rows =
                addAndWait(m(), {item}, c.type,
                           c.type == 2 ? entry(tmp.path() + "/dl", 0, true) : entry("/share", 0, true));
            ASSERT_EQ(rows.size(), 1);
            const int64_t id = rows[0]->task_id;
            ASSERT_TRUE(spinUntil([&] {
                drain();
                QVTransferTaskJob *running = m().runningJob(c.type);
                return running && running->taskId() == id && running->pausesBeforeRetry();
            }));
            QPointer<QVTransferTaskJob> job = m().runningJob(c.type);
            // The first run: at most one request per place in the lane.
            const int width = c.folder ? QVTransportFileRunner::kLaneWidth : 1;
            EXPECT_LE(fake.callCount(call), width);
            EXPECT_GE(fake.callCount(call), 1);
            int64_t waited = 0;
            int tries = 0;
            for (; waited < 60000; ++tries) {
                ASSERT_TRUE(job && job->pausesBeforeRetry());
                const int calls = fake.callCount(call);
                const int64_t pause = QVTransferTaskJob::retryPauseMs(tries);
                settle(m());
                const QVTaskInfoPtr row = m().row(id);
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(row->taskStatus, QVTransportTaskStatusWait);
                EXPECT_TRUE(row->taskWait.forDevice());
                EXPECT_FALSE(transferlist::stateText(*row).red);
                clock.advance(pause - 1);
                drain();
                EXPECT_EQ(fake.callCount(call), calls) << "before its time, try " << tries;
                clock.advance(1);
                ASSERT_TRUE(spinUntil([&] {
                    drain();
                    return fake.callCount(call) > calls && job && job->pausesBeforeRetry();
                })) << "try "
                    << tries;
                // One request a try.
                EXPECT_EQ(fake.callCount(call), calls + 1) << "try " << tries;
                waited += pause;
            }
            EXPECT_GE(tries, 5);  // 2, 3, 5, 8, 13, 20... s: a handful in a minute, not one every 2 s
            EXPECT_LE(tries, 7);
            // It answers: the next try finishes the task, asking for each file once.
            const int callsBeforeBack = fake.callCount(call);
            fake.setDefaultAnswer(call, FakeAnswer());
            fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));
            clock.advance(QVTransferTaskJob::retryPauseMs(tries));
            // (A thousand files: on a loaded machine they take longer than the usual wait.)
            ASSERT_TRUE(spinUntil(
                [&] {
                    settle(m());
                    return m().finishedRows(c.type).contains(m().row(id));
                },
                120000));
            EXPECT_EQ(fake.callCount(call) - callsBeforeBack, c.folder ? kFolderFiles : 1);
            m().clearAllSuccessTask();
            settle(m());
        }
    session.publicUserId = publicBefore;
    session.privateUserId = privateBefore;
}

// A cut that keeps something (the partial file grew, the device holds more) goes again at once and starts
// the tries over; bytes that came and were dropped do not.
TEST_F(TransferTaskJobs, OnlyWhatStaysStartsTheTriesOver) {
    const QString dl = "qvNasDownloadFileToLocalPath";
    constexpr int q = QVTransferTaskJob::kQuickRetries;
    fake.clearCalls();
    // A cut attempt whose transfer started at `from` (its first report one block on).
    const auto cut = [](int64_t from) {
        return FakeAnswer().withBytes({from + 16 * 1024, from + 32 * 1024}).withCode(kQVDownloadCutCode);
    };
    for (int i = 0; i < q + 2; ++i) fake.script(dl, cut(0));  // dropped each time
    fake.script(dl, cut(64 * 1024));                          // the partial grew: kept
    fake.script(dl, cut(128 * 1024));                         // and again
    for (int i = 0; i < q + 1; ++i) fake.script(dl, cut(0));  // dropped again
    fake.setDefaultAnswer(dl, FakeAnswer());
    const auto rows =
        addAndWait(m(), {entry("/dev/kept.bin", 4 << 20)}, 2, entry(tmp.path() + "/dl", 0, true));
    ASSERT_EQ(rows.size(), 1);
    const auto waitingAfter = [&](int calls) {
        return spinUntil([&] {
            drain();
            QVTransferTaskJob *job = m().runningJob(2);
            return job && job->pausesBeforeRetry() && fake.callCount(dl) == calls;
        });
    };
    const auto nothingBefore = [&](int64_t pause) {
        const int calls = fake.callCount(dl);
        clock.advance(pause - 1);
        drain();
        EXPECT_EQ(fake.callCount(dl), calls) << "before its time";
        clock.advance(1);
    };
    // The first attempt and the tries at once after its cut, then the first pause.
    ASSERT_TRUE(waitingAfter(1 + q));
    nothingBefore(QVTransferTaskJob::retryPauseMs(0));
    // Dropped again: the second pause.
    ASSERT_TRUE(waitingAfter(2 + q));
    nothingBefore(QVTransferTaskJob::retryPauseMs(1));
    // Two attempts that kept something, each gone again at once, then cuts that keep nothing: a few at
    // once, and the pauses start over from the first.
    ASSERT_TRUE(waitingAfter(2 * q + 5));
    nothingBefore(QVTransferTaskJob::retryPauseMs(0));
    ASSERT_TRUE(spinUntil([&] {
        settle(m());
        return m().finishedRows(2).contains(m().row(rows[0]->task_id));
    }));
    EXPECT_EQ(fake.callCount(dl), 2 * q + 6);
    m().clearAllSuccessTask();
    settle(m());
}

namespace {

enum class Bad { CutOnEveryTry, DeviceGoneThere };

// A folder of many small files each way in which the device, once the files before it arrived, cuts one
// file on every try (some of it moved each time, nothing kept), or goes away there for good.
struct BadFileCase {
    const char *name;
    int64_t type;
    Bad bad;
};
constexpr BadFileCase kBadFileCases[] = {{"download, one file cut", 2, Bad::CutOnEveryTry},
                                         {"upload, one file cut", 1, Bad::CutOnEveryTry},
                                         {"download, the device gone at a file", 2, Bad::DeviceGoneThere},
                                         {"upload, the device gone at a file", 1, Bad::DeviceGoneThere}};
constexpr int kBadFolderFiles = 120;
constexpr int kBadIndex = 40;

}  // namespace

// One file of a folder that the device cuts on every try while it serves the others is set aside: tried
// kSetAsideTries times, the row naming it meanwhile, it then fails once in words, the others all arrive and
// the folder ends "1 file failed"; Start tries it again and it arrives. A device gone at that file instead
// makes the folder wait, however long, with nothing failed, and everything goes once it is back.
TEST_F(TransferTaskJobs, OneFileCutOnEveryTryIsSetAsideAndTheRestArrivesButAGoneDeviceMakesTheFolderWait) {
    auto &session = QVSingletonData::sharedManager();
    const int64_t publicBefore = std::exchange(session.publicUserId, 7);
    const int64_t privateBefore = std::exchange(session.privateUserId, 8);
    const QString exists = "qvNasIsExistedWithPathInfo";
    fake.setDefaultAnswer(exists, FakeAnswer().withCode(110001));  // every name free
    int n = 0;
    for (const BadFileCase &c : kBadFileCases) {
        SCOPED_TRACE(c.name);
        fake.clearCalls();
        const QString call = c.type == 2 ? "qvNasDownloadFileToLocalPath" : "qvNasFilePathUploadWithData";
        const QString name = QStringLiteral("bad%1").arg(++n);
        constexpr int kSmall = 4096, kBig = 64 * 1024;  // the bad one moves some blocks before each cut
        const auto fileName = [](int i) { return QStringLiteral("%1.bin").arg(i, 3, 10, QLatin1Char('0')); };
        QVFileInfoPtr item;
        QString badPath;
        if (c.type == 2) {
            auto listing = std::make_shared<QVNasFileListInfo>();
            for (int f = 0; f < kBadFolderFiles; ++f)
                listing->fileList.append(entry(QStringLiteral("/dev/%1/%2").arg(name, fileName(f)),
                                               f == kBadIndex ? kBig : kSmall));
            listing->count = listing->totalCount = kBadFolderFiles;
            fake.script("qvNasGetFileListWithStartIndex",
                        FakeAnswer().withData(QVariant::fromValue(listing)));
            item = entry("/dev/" + name, 0, true);
            badPath = QStringLiteral("/dev/%1/%2").arg(name, fileName(kBadIndex));
        } else {
            for (int f = 0; f < kBadFolderFiles; ++f)
                touch(tmp.path() + "/" + name + "/" + fileName(f), f == kBadIndex ? kBig : kSmall);
            item = entry(tmp.path() + "/" + name + "/", 0, true);
            item->name = name;
            badPath = tmp.path() + "/" + name + "/" + fileName(kBadIndex);
        }
        // The device: the bad file cut after two blocks each time (or, gone, every file from it on refused),
        // every other file delivered; until `mended`.
        auto mended = std::make_shared<std::atomic<bool>>(false);
        auto badAsked = std::make_shared<std::atomic<int>>(0);
        fake.setResponder([call, badPath, bad = c.bad, mended, badAsked](
                              const QString &method, const QVariantList &args, FakeAnswer &out) {
            if (method != call || args.isEmpty()) return false;
            const QString path = method == "qvNasDownloadFileToLocalPath"
                                     ? args.at(1).value<QVNasPathInfoPtr>()->operatePath
                                     : args.at(0).value<QVNasUploadDataInfoPtr>()->filePath;
            if (path == badPath) ++*badAsked;
            if (mended->load()) {
                out = FakeAnswer();
                return true;
            }
            if (bad == Bad::CutOnEveryTry) {
                out = path == badPath
                          ? FakeAnswer()
                                .withBytes({16 * 1024, 32 * 1024})
                                .withCode(method == "qvNasDownloadFileToLocalPath" ? kQVDownloadCutCode
                                                                                   : kQVLinkFailedCode)
                          : FakeAnswer();
                return true;
            }
            // Gone from the bad file on: the files are named in order, so those after it sort after it.
            out = path.section('/', -1) >= badPath.section('/', -1) ? FakeAnswer().withCode(kQVLinkFailedCode)
                                                                    : FakeAnswer();
            return true;
        });
        const auto rows = addAndWait(
            m(), {item}, c.type, c.type == 2 ? entry(tmp.path() + "/dl", 0, true) : entry("/share", 0, true));
        ASSERT_EQ(rows.size(), 1);
        const int64_t id = rows[0]->task_id;
        ASSERT_TRUE(spinUntil([&] {
            drain();
            QVTransferTaskJob *running = m().runningJob(c.type);
            return running && running->taskId() == id && running->pausesBeforeRetry();
        }));
        QPointer<QVTransferTaskJob> job = m().runningJob(c.type);
        int results = 0;
        int64_t result = -1000;
        QObject::connect(job, &QVJob::result, job, [&](qint64 k, const QString &) {
            ++results;
            result = k;
        });
        settle(m());
        QVTaskInfoPtr row = m().row(id);
        ASSERT_NE(row, nullptr);
        // The row names the file its tries stopped at.
        EXPECT_TRUE(
            transferlist::stateText(*row).text.contains(QStringLiteral("(%1)").arg(fileName(kBadIndex))))
            << transferlist::stateText(*row).text.toStdString();
        // Time passes a second at a time while the task rests between tries, for three minutes at most.
        for (int64_t t = 0; t < 180000; t += 1000) {
            ASSERT_TRUE(spinUntil([&] {
                drain();
                return results > 0 || (job && job->pausesBeforeRetry());
            }));
            if (results > 0) break;
            clock.advance(1000);
        }
        settle(m());
        row = m().row(id);
        ASSERT_NE(row, nullptr);
        auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(row->getTaskOperateInfo());
        if (c.bad == Bad::DeviceGoneThere) {
            // Waiting still, nothing failed, the tries paced: no more than the pauses allow.
            EXPECT_EQ(results, 0);
            ASSERT_TRUE(job && job->isWaitingForDevice());
            EXPECT_EQ(row->taskStatus, QVTransportTaskStatusWait);
            EXPECT_FALSE(transferlist::stateText(*row).red);
            EXPECT_LE(badAsked->load(), 2 * 12);
            // Back: the next try takes everything left.
            mended->store(true);
            ASSERT_TRUE(spinUntil([&] {
                drain();
                if (job && job->pausesBeforeRetry()) clock.advance(1000);
                settle(m());
                return m().finishedRows(c.type).contains(m().row(id));
            }));
        } else {
            // Set aside after the stated tries: the rest goes, and the task fails once, in words, with that
            // file alone.
            ASSERT_TRUE(spinUntil([&] {
                drain();
                return results > 0;
            }));
            settle(m());
            row = m().row(id);
            ASSERT_NE(row, nullptr);
            folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(row->getTaskOperateInfo());
            EXPECT_EQ(results, 1);
            EXPECT_EQ(badAsked->load(), QVTransferTaskJob::kSetAsideTries);
            EXPECT_EQ(row->taskStatus, QVTransportTaskStatusFail);
            ASSERT_NE(folder, nullptr);
            EXPECT_EQ(folder->errorCount(), 1);
            EXPECT_EQ(folder->alreadySize, static_cast<int64_t>(kBadFolderFiles - 1) * kSmall);  // the rest
            // The failed files as their list shows them: that one, in its words.
            std::optional<QList<QVFolderTaskFileEntry>> failed;
            QVTransferCommands::shared().failedFiles(row,
                                                     [&](QList<QVFolderTaskFileEntry> f) { failed = f; });
            ASSERT_TRUE(spinUntil([&] { return failed.has_value(); }));
            ASSERT_EQ(failed->size(), 1);
            EXPECT_EQ(failed->at(0).fileInfo->path, badPath);
            EXPECT_EQ(failed->at(0).errorCode, kQVFileCutCode);
            EXPECT_EQ(
                QVPrivateTools::getErrorMessage(kQVFileCutCode),
                QStringLiteral("The device cut this file %1 times").arg(QVTransferTaskJob::kSetAsideTries));
            const transferlist::StateText words = transferlist::stateText(*row);
            EXPECT_TRUE(words.red);
            EXPECT_EQ(words.text, QStringLiteral("%1: the device cut it %2 times (1 file failed)")
                                      .arg(QFileInfo(badPath).fileName())
                                      .arg(QVTransferTaskJob::kSetAsideTries));
            // Start: that file is tried again, and arrives.
            mended->store(true);
            const int before = badAsked->load();
            m().startSingleTransportTask(row);
            ASSERT_TRUE(spinUntil([&] {
                settle(m());
                return m().finishedRows(c.type).contains(m().row(id));
            }));
            EXPECT_EQ(badAsked->load(), before + 1);
        }
        fake.setResponder(nullptr);
        m().clearAllSuccessTask();
        settle(m());
    }
    session.publicUserId = publicBefore;
    session.privateUserId = privateBefore;
}

// A folder's file the device cuts while the files after it go on: those that arrived before the cut, and the
// one whose reply was still on its way when the run stopped, are never asked again by the tries after it
// (each file asked once, the cut one its stated tries), both ways; also when the folder steps behind a file
// queued after it during its pause.
TEST_F(TransferTaskJobs, FilesThatArrivedWhileTheRunStoppedAtACutAreNeverAskedAgain) {
    auto &session = QVSingletonData::sharedManager();
    const int64_t publicBefore = std::exchange(session.publicUserId, 7);
    const int64_t privateBefore = std::exchange(session.privateUserId, 8);
    const QString exists = "qvNasIsExistedWithPathInfo";
    constexpr int kFiles = 12, kCut = 4, kLate = kFiles - 1, kSize = 4096;
    int n = 0;
    for (const int64_t type : {int64_t{2}, int64_t{1}})
        for (const bool behind : {false, true}) {
            SCOPED_TRACE(std::string(type == 2 ? "download" : "upload") + (behind ? ", a file behind" : ""));
            fake.clearCalls();
            const QString call = type == 2 ? "qvNasDownloadFileToLocalPath" : "qvNasFilePathUploadWithData";
            const QString cancel =
                type == 2 ? "qvNasCancelDownloadFileWithRequest" : "qvNasCloseUploadOperateWithRequest";
            const QString name = QStringLiteral("ahead%1").arg(++n);
            const auto pathOf = [&](int f) {
                return type == 2 ? QStringLiteral("/dev/%1/%2.bin").arg(name).arg(f, 2, 10, QLatin1Char('0'))
                                 : QStringLiteral("%1/%2/%3.bin")
                                       .arg(tmp.path(), name)
                                       .arg(f, 2, 10, QLatin1Char('0'));
            };
            const QString behindPath = type == 2 ? QStringLiteral("/dev/%1-behind.bin").arg(name)
                                                 : QStringLiteral("%1/%2-behind.bin").arg(tmp.path(), name);
            QVFileInfoPtr item;
            if (type == 2) {
                auto listing = std::make_shared<QVNasFileListInfo>();
                for (int f = 0; f < kFiles; ++f) listing->fileList.append(entry(pathOf(f), kSize));
                listing->count = listing->totalCount = kFiles;
                fake.script("qvNasGetFileListWithStartIndex",
                            FakeAnswer().withData(QVariant::fromValue(listing)));
                item = entry("/dev/" + name, 0, true);
            } else {
                for (int f = 0; f < kFiles; ++f) touch(pathOf(f), kSize);
                touch(behindPath, kSize);
                item = entry(tmp.path() + "/" + name + "/", 0, true);
                item->name = name;
            }
            const QString cutPath = pathOf(kCut), latePath = pathOf(kLate);
            const auto pathIn = [type](const QVariantList &args) {
                return type == 2 ? args.at(1).value<QVNasPathInfoPtr>()->operatePath
                                 : args.at(0).value<QVNasUploadDataInfoPtr>()->filePath;
            };
            // The device: the cut file's first request held, then cut (its later ones cut at once); the last
            // file's first reply held until after the cut; every other request answered.
            struct Asked {
                std::mutex mu;
                QSet<QString> paths;
            };
            auto asked = std::make_shared<Asked>();
            fake.setResponder([=](const QString &method, const QVariantList &args, FakeAnswer &out) {
                if (method == exists) {
                    out = FakeAnswer().withCode(110001);
                    return true;
                }
                if (method != call || args.isEmpty()) return false;
                const QString path = pathIn(args);
                bool first = false;
                {
                    const std::lock_guard<std::mutex> lock(asked->mu);
                    first = !asked->paths.contains(path);
                    asked->paths.insert(path);
                }
                const int64_t cut = type == 2 ? kQVDownloadCutCode : kQVLinkNoReplyCode;
                if (path == cutPath)
                    out = first ? FakeAnswer().withCode(cut).held() : FakeAnswer().withCode(cut);
                else
                    out = path == latePath && first ? FakeAnswer().held() : FakeAnswer();
                return true;
            });
            const QVFileInfoPtr target =
                type == 2 ? entry(tmp.path() + "/dl", 0, true) : entry("/share", 0, true);
            const auto rows = addAndWait(m(), {item}, type, target);
            ASSERT_EQ(rows.size(), 1);
            const int64_t id = rows[0]->task_id;
            int64_t behindId = -1;
            if (behind) {
                const auto more = addAndWait(m(), {entry(behindPath, kSize)}, type, target);
                ASSERT_EQ(more.size(), 1);
                behindId = more[0]->task_id;
            }
            // The cut file and the last one both held: every file between them arrived meanwhile.
            ASSERT_TRUE(spinUntil([&] {
                drain();
                return fake.heldCount() == 2;
            }));
            // The cut (the oldest held answer): the run stops and cancels the last file's request, whose
            // reply then comes all the same.
            ASSERT_TRUE(fake.releaseHeld(call));
            ASSERT_TRUE(spinUntil([&] {
                drain();
                return fake.callCount(cancel) > 0;
            }));
            ASSERT_TRUE(fake.releaseHeld(call));
            // Time passes a second at a time until the cut file is set aside.
            QVTaskInfoPtr row;
            for (int64_t t = 0; t < 10 * 60 * 1000; t += 1000) {
                apptest::settleWorkers();
                settle(m());
                row = m().row(id);
                if (row && row->taskStatus == QVTransportTaskStatusFail) break;
                clock.advance(1000);
            }
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->taskStatus, QVTransportTaskStatusFail);
            std::map<QString, int> perFile;
            for (const FakeCall &c : fake.calls())
                if (c.method == call && !c.args.isEmpty()) ++perFile[pathIn(c.args)];
            for (int f = 0; f < kFiles; ++f)
                EXPECT_EQ(perFile[pathOf(f)], f == kCut ? QVTransferTaskJob::kSetAsideTries : 1) << f;
            const auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(row->getTaskOperateInfo());
            ASSERT_NE(folder, nullptr);
            EXPECT_EQ(folder->errorCount(), 1);
            EXPECT_EQ(folder->alreadySize, static_cast<int64_t>(kFiles - 1) * kSize);
            if (behind) {
                EXPECT_EQ(perFile[behindPath], 1);
                EXPECT_TRUE(m().finishedRows(type).contains(m().row(behindId)));
            }
            fake.setResponder(nullptr);
            m().clearAllTaskByType(type);
            m().clearAllSuccessTask();
            settle(m());
        }
    session.publicUserId = publicBefore;
    session.privateUserId = privateBefore;
}

// A small download whose every byte came when a cut stops the run is left to end: the SDK places it once
// its reply is read, and a cancel then would drop it. Here a cancelled request never says it is whole.
TEST_F(TransferTaskJobs, ASmallDownloadWhoseBytesAllCameWhenACutStopsTheRunIsFetchedOnce) {
    constexpr int kFiles = 6, kCut = 0, kWhole = 1;
    constexpr int64_t kSize = 100 * 1024;  // more than one block, fetched whole by the SDK
    static_assert(kSize > QVTransportFileRunner::kOneBlockBytes &&
                  kSize <= QVTransportFileRunner::kWholeDownloadBytes);
    const auto spaces = deviceSpaces();
    const QString call = "qvNasDownloadFileToLocalPath";
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));
    const TableFolder made = tableFolder(2, "whole", kFiles, {}, kSize, kSize);
    const QString cutPath = "/dev/whole/" + tableFileName(kCut),
                  wholePath = "/dev/whole/" + tableFileName(kWhole);
    const auto pathOf = [](const QVariantList &args) {
        return args.at(1).value<QVNasPathInfoPtr>()->operatePath;
    };
    // The device: the cut file's first request held, then cut (its later ones cut at once); the other file's
    // first request sends every byte, its end held; every other request answered.
    auto asked = std::make_shared<std::pair<std::mutex, std::map<QString, int>>>();
    fake.setResponder([=](const QString &method, const QVariantList &args, FakeAnswer &out) {
        if (method != call || args.isEmpty()) return false;
        const QString path = pathOf(args);
        int n = 0;
        {
            const std::lock_guard<std::mutex> lock(asked->first);
            n = ++asked->second[path];
        }
        if (path == cutPath)
            out = n == 1 ? FakeAnswer().withCode(kQVDownloadCutCode).held()
                         : FakeAnswer().withCode(kQVDownloadCutCode);
        else if (path == wholePath && n == 1)
            out = FakeAnswer().withBytes({kSize}).heldAfterBytes();
        else
            out = FakeAnswer().withBytes({kSize});
        return true;
    });
    int64_t id = 0;
    int results = 0;
    QPointer<QVTransferTaskJob> job = queueAndWatch(2, made.item, id, results);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(spinUntil([&] {
        drain();
        return fake.heldCount() == 2;
    }));
    // The cut: the run stops while the other file's reply is whole and its end not heard yet.
    ASSERT_TRUE(fake.releaseHeld(call));
    ASSERT_TRUE(spinUntil([&] {
        drain();
        return job && job->retryState().cutTries > 0;
    }));
    settleCalls(call);
    bool underWay = false;
    for (const FakeCall &c : fake.transfersUnderWay()) underWay = underWay || pathOf(c.args) == wholePath;
    // Not cancelled: its reply ends. (A cancelled one would never say it is whole.)
    EXPECT_TRUE(underWay) << "the whole file's request was cancelled";
    if (underWay) {
        ASSERT_TRUE(fake.releaseHeld(call));
    }
    QVTaskInfoPtr row;
    for (int64_t t = 0; t < 10 * 60 * 1000 && results == 0; t += 1000) {
        settleCalls(call);
        clock.advance(1000);
    }
    ASSERT_EQ(results, 1);
    row = m().row(id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->taskStatus, QVTransportTaskStatusFail);
    const std::lock_guard<std::mutex> lock(asked->first);
    for (int f = 0; f < kFiles; ++f)
        EXPECT_EQ(asked->second["/dev/whole/" + tableFileName(f)],
                  f == kCut ? QVTransferTaskJob::kSetAsideTries : 1)
            << f;
    fake.releaseAllHeld();
    clearCase(2);
}

namespace {

// How the device fails one file on every try while it answers everything else: the reply cut after its first
// block, cut before any byte, the connection reset, or no answer at all with the connection kept open (the
// request's time-out ends it). Or the device itself: refusing every connection, or silent on every request.
enum class Failure { CutAfterReply, CutBeforeAnyByte, Reset, Hang, Refused, Silent };
enum class Where { FirstFile, MiddleFile, SingleFile };

const char *failureName(Failure f) {
    switch (f) {
        case Failure::CutAfterReply:
            return "cut after the first reply";
        case Failure::CutBeforeAnyByte:
            return "cut before any byte";
        case Failure::Reset:
            return "reset";
        case Failure::Hang:
            return "hang";
        case Failure::Refused:
            return "device refusing";
        case Failure::Silent:
            return "device silent";
    }
    return "";
}

const char *whereName(Where w) {
    return w == Where::FirstFile ? "first file" : w == Where::MiddleFile ? "middle file" : "single file";
}

constexpr int kTableFolderFiles = 8;
constexpr int kTableSmall = 4096;

}  // namespace

// One file that the device fails on every try while it answers (whatever the file's size, an empty one
// included, the direction, the way it fails, and where the file stands) costs the stated tries: then a folder
// sets it aside and every other file arrives, a single file's task fails, both in words; Start brings it
// back. A device that refuses or answers nothing fails nothing: the task waits. (Each case's seconds from the
// bad file's first request to its end are recorded as a test property.)
TEST_F(TransferTaskJobs, AFileFailingWhileTheDeviceAnswersIsSetAsideAfterTheStatedTriesButAGoneDeviceWaits) {
    auto &session = QVSingletonData::sharedManager();
    const int64_t publicBefore = std::exchange(session.publicUserId, 7);
    const int64_t privateBefore = std::exchange(session.privateUserId, 8);
    const QString exists = "qvNasIsExistedWithPathInfo";
    int n = 0;
    const auto oneCase = [&](int64_t type, int64_t size, Failure failure, Where where) {
        SCOPED_TRACE(std::string(type == 2 ? "download, " : "upload, ") + std::to_string(size) + " bytes, " +
                     failureName(failure) + ", " + whereName(where));
        fake.clearCalls();
        const QString call = type == 2 ? "qvNasDownloadFileToLocalPath" : "qvNasFilePathUploadWithData";
        const QString name = QStringLiteral("table%1").arg(++n);
        const bool folder = where != Where::SingleFile;
        const int badIndex = where == Where::FirstFile ? 0 : kTableFolderFiles / 2;
        QVFileInfoPtr item;
        QString badPath;
        if (folder) {
            const TableFolder made =
                tableFolder(type, name, kTableFolderFiles, {badIndex}, size, kTableSmall);
            item = made.item;
            badPath = made.bad.first();
        } else if (type == 2) {
            item = entry("/dev/" + name, size);
            badPath = item->path;
        } else {
            touch(tmp.path() + "/" + name, size);
            item = entry(tmp.path() + "/" + name, size);
            badPath = item->path;
        }
        const bool gone = failure == Failure::Refused || failure == Failure::Silent;
        // The device: the bad file failed on every request (a gone device: every request once the task's
        // first transfer went out; the upload's name check before it is answered), every other request
        // answered; until `mended`.
        auto mended = std::make_shared<std::atomic<bool>>(false);
        auto transferred = std::make_shared<std::atomic<bool>>(false);
        auto badAsked = std::make_shared<std::atomic<int>>(0);
        fake.setResponder([=](const QString &method, const QVariantList &args, FakeAnswer &out) {
            const FakeAnswer goneAnswer =
                failure == Failure::Refused ? FakeAnswer().withCode(kQVLinkFailedCode) : FakeAnswer().held();
            if (method == exists) {
                out = gone && transferred->load() && !mended->load() ? goneAnswer
                                                                     : FakeAnswer().withCode(110001);
                return true;
            }
            if (method != call || args.isEmpty()) return false;
            const QString path = method == "qvNasDownloadFileToLocalPath"
                                     ? args.at(1).value<QVNasPathInfoPtr>()->operatePath
                                     : args.at(0).value<QVNasUploadDataInfoPtr>()->filePath;
            transferred->store(true);
            if (path == badPath) ++*badAsked;
            if (mended->load()) {
                out = FakeAnswer();
                return true;
            }
            if (gone) {
                out = goneAnswer;
                return true;
            }
            if (path != badPath) {
                out = FakeAnswer();
                return true;
            }
            const int64_t cut = type == 2 ? kQVDownloadCutCode : kQVLinkNoReplyCode;
            switch (failure) {
                case Failure::CutAfterReply:
                    out = FakeAnswer().withBytes({16 * 1024}).withCode(cut);
                    break;
                case Failure::CutBeforeAnyByte:
                    out = FakeAnswer().withCode(cut);
                    break;
                case Failure::Reset:
                    out = FakeAnswer().withCode(kQVConnectionLostCode);
                    break;
                default:
                    out = FakeAnswer().held();
                    break;
            }
            return true;
        });
        int64_t id = 0;
        int results = 0;
        QPointer<QVTransferTaskJob> job = queueAndWatch(type, item, id, results);
        ASSERT_NE(job, nullptr);
        // Time passes a second at a time once what the device answers has been heard; for a gone device
        // ten minutes (well past the tries a bad file takes), else until the task ends.
        const int64_t limitMs = 10 * 60 * 1000;
        int64_t waited = 0, firstAsked = -1;
        for (; waited < limitMs && results == 0; waited += 1000) {
            apptest::settleWorkers();
            if (firstAsked < 0 && badAsked->load() > 0) firstAsked = waited;
            if (results > 0) break;
            clock.advance(1000);
        }
        apptest::settleWorkers();
        settle(m());
        QVTaskInfoPtr row = m().row(id);
        ASSERT_NE(row, nullptr);
        if (gone) {
            // Still its direction's task, nothing failed (it may be trying the device just now).
            EXPECT_EQ(results, 0);
            ASSERT_TRUE(job && m().runningJob(type) == job.data());
            EXPECT_TRUE(row->taskStatus == QVTransportTaskStatusWait ||
                        row->taskStatus == QVTransportTaskStatusTransport ||
                        row->taskStatus == QVTransportTaskStatusPrepare)
                << row->taskStatus;
            EXPECT_FALSE(transferlist::stateText(*row).red);
            const auto f = std::dynamic_pointer_cast<QVTaskFolderInfo>(row->getTaskOperateInfo());
            if (folder && f) {
                EXPECT_EQ(f->errorCount(), 0);
            }
            // Back: the waiting task tries at once.
            mended->store(true);
            EXPECT_TRUE(finishesOnceMended(job, type, id));
        } else {
            ASSERT_EQ(results, 1) << "not ended in " << waited / 1000 << " s";
            EXPECT_EQ(badAsked->load(), QVTransferTaskJob::kSetAsideTries);
            RecordProperty(std::string("setAsideSeconds_") + (type == 2 ? "dl_" : "ul_") +
                               std::to_string(size) + "_" + failureName(failure) + "_" + whereName(where),
                           std::to_string((waited - firstAsked) / 1000));
            EXPECT_EQ(row->taskStatus, QVTransportTaskStatusFail);
            EXPECT_TRUE(transferlist::stateText(*row).red);
            if (folder) {
                auto f = std::dynamic_pointer_cast<QVTaskFolderInfo>(row->getTaskOperateInfo());
                ASSERT_NE(f, nullptr);
                EXPECT_EQ(f->errorCount(), 1);
                EXPECT_EQ(f->alreadySize, static_cast<int64_t>(kTableFolderFiles - 1) * kTableSmall);
                std::optional<QList<QVFolderTaskFileEntry>> failed;
                QVTransferCommands::shared().failedFiles(row,
                                                         [&](QList<QVFolderTaskFileEntry> l) { failed = l; });
                ASSERT_TRUE(spinUntil([&] { return failed.has_value(); }));
                ASSERT_EQ(failed->size(), 1);
                EXPECT_EQ(failed->at(0).fileInfo->path, badPath);
                EXPECT_EQ(failed->at(0).errorCode,
                          failure == Failure::Hang ? kQVFileSilentCode : kQVFileCutCode);
            } else {
                EXPECT_EQ(row->taskErrorCode, failure == Failure::Hang ? kQVFileSilentCode : kQVFileCutCode);
            }
            // A file the device never answered for says so; a cut or reset one that it was cut.
            EXPECT_TRUE(transferlist::stateText(*row).text.contains(
                failure == Failure::Hang ? "did not answer" : "cut"))
                << transferlist::stateText(*row).text.toStdString();
            // Start: the file is tried again, and arrives.
            mended->store(true);
            const int before = badAsked->load();
            m().startSingleTransportTask(row);
            ASSERT_TRUE(spinUntil([&] {
                settle(m());
                return m().finishedRows(type).contains(m().row(id));
            }));
            EXPECT_EQ(badAsked->load(), before + 1);
        }
    };
    const auto runCase = [&](int64_t type, int64_t size, Failure failure, Where where) {
        oneCase(type, size, failure, where);
        // Whatever the case ended in, it leaves nothing to the next one.
        clearCase(type);
    };
    for (const int64_t type : {int64_t{2}, int64_t{1}})
        for (const Where where : {Where::FirstFile, Where::MiddleFile, Where::SingleFile}) {
            for (const int64_t size :
                 {int64_t{0}, int64_t{4096}, int64_t{16 * 1024}, int64_t{64 * 1024}, int64_t{4} << 20})
                for (const Failure failure :
                     {Failure::CutAfterReply, Failure::CutBeforeAnyByte, Failure::Reset, Failure::Hang})
                    runCase(type, size, failure, where);
            if (where != Where::FirstFile)
                for (const Failure failure : {Failure::Refused, Failure::Silent})
                    runCase(type, 4096, failure, where);
        }
    session.publicUserId = publicBefore;
    session.privateUserId = privateBefore;
}

// The session drops while a file is tried (the SDK cancels the request under way, and the job ends waiting):
// the tries counted so far stay with the task, and the job that takes it up once the device is back counts
// on from them instead of starting over (a device that keeps dropping off would otherwise never see the file
// set aside).
TEST_F(TransferTaskJobs, TriesCountedBeforeTheSessionDroppedStayWithTheTask) {
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));
    fake.clearCalls();
    const QString call = "qvNasDownloadFileToLocalPath";
    constexpr int kCancelled = 3;  // this request is cancelled, as by the session's drop; the others are cut
    auto asked = std::make_shared<std::atomic<int>>(0);
    fake.setResponder([call, asked](const QString &method, const QVariantList &, FakeAnswer &out) {
        if (method != call) return false;
        out = ++*asked == kCancelled
                  ? FakeAnswer().withCode(kQVCancelledCode)
                  : FakeAnswer().withBytes({16 * 1024, 32 * 1024}).withCode(kQVDownloadCutCode);
        return true;
    });
    const auto rows =
        addAndWait(m(), {entry("/dev/dropped.bin", 64 * 1024)}, 2, entry(tmp.path() + "/dl", 0, true));
    ASSERT_EQ(rows.size(), 1);
    const int64_t id = rows[0]->task_id;
    const auto passTime = [&](const std::function<bool()> &until) {
        for (int64_t t = 0; t < 600000; t += 1000) {
            drain();
            settle(m());
            if (until()) return true;
            clock.advance(1000);
        }
        return false;
    };
    // Two tries counted, then the cancel: the job ends and hands its tries' record to the task, which (the
    // session here staying) goes on with it at once or at the Start below; either way it counts on.
    ASSERT_TRUE(passTime([&] {
        const QVTaskInfoPtr row = m().row(id);
        return asked->load() >= kCancelled && m().runningJob(2) == nullptr && row &&
               row->taskStatus != QVTransportTaskStatusTransport;
    }));
    ASSERT_NE(m().row(id), nullptr);
    // The device back: four more tries make six, and the file fails.
    m().startAllTransportTask();
    ASSERT_TRUE(passTime([&] {
        const QVTaskInfoPtr row = m().row(id);
        return row && row->taskStatus == QVTransportTaskStatusFail;
    }));
    EXPECT_EQ(asked->load(), QVTransferTaskJob::kSetAsideTries + 1);
}

namespace {
// Where a folder's bad files stand: its last ones, its first ones (every place of the run's first try taken),
// the first and the last (and the middle one for three), spread so that the run's window passes over them
// while the first is tried, or every file of the folder.
enum class Place { Last, First, FirstAndLast, Spread, All };
const char *placeName(Place p) {
    return p == Place::Last           ? "the last ones"
           : p == Place::First        ? "the first ones"
           : p == Place::FirstAndLast ? "first and last"
           : p == Place::Spread       ? "spread"
                                      : "all of them";
}
constexpr int kManyBadFiles = 8;
}  // namespace

// Two or three files of a folder that the device fails on every try while it answers (cut, reset, or sat on
// until the request is given up), wherever they stand, both ways: every other file arrives, each bad one is
// set aside after the stated tries, the folder ends failed with all of them (in words, the hung ones "did not
// answer"), and one Start brings them all back. A folder none of whose files ever arrived waits instead, its
// row saying why, nothing failed. (Each case's seconds from the first bad request to the end are recorded.)
TEST_F(TransferTaskJobs, EveryBadFileOfAFolderIsSetAsideWhateverTheirNumberPlaceAndKind) {
    const auto spaces = deviceSpaces();
    int n = 0;
    const auto oneCase = [&](int64_t type, int k, Place place, Failure failure) {
        const QString name = QStringLiteral("many%1").arg(++n);
        const int files = place == Place::All ? k : kManyBadFiles;
        SCOPED_TRACE(std::string(type == 2 ? "download, " : "upload, ") + std::to_string(k) + " bad, " +
                     placeName(place) + ", " + failureName(failure));
        fake.clearCalls();
        const QString exists = "qvNasIsExistedWithPathInfo",
                      call = type == 2 ? "qvNasDownloadFileToLocalPath" : "qvNasFilePathUploadWithData";
        QList<int> badIndexes;
        switch (place) {
            case Place::Last:
                for (int i = files - k; i < files; ++i) badIndexes << i;
                break;
            case Place::First:
                for (int i = 0; i < k; ++i) badIndexes << i;
                break;
            case Place::FirstAndLast:
                badIndexes = k == 2 ? QList<int>{0, files - 1} : QList<int>{0, files / 2, files - 1};
                break;
            case Place::Spread:
                badIndexes = k == 2 ? QList<int>{2, 5} : QList<int>{1, 3, 5};
                break;
            case Place::All:
                for (int i = 0; i < files; ++i) badIndexes << i;
                break;
        }
        const TableFolder made = tableFolder(type, name, files, badIndexes, kTableSmall, kTableSmall);
        const QVFileInfoPtr item = made.item;
        const QStringList badPaths = made.bad;
        auto mended = std::make_shared<std::atomic<bool>>(false);
        auto asked = std::make_shared<std::map<QString, int>>();
        auto askedMu = std::make_shared<std::mutex>();
        fake.setResponder([=](const QString &method, const QVariantList &args, FakeAnswer &out) {
            if (method == exists) {
                out = FakeAnswer().withCode(110001);
                return true;
            }
            if (method != call || args.isEmpty()) return false;
            const QString path = method == "qvNasDownloadFileToLocalPath"
                                     ? args.at(1).value<QVNasPathInfoPtr>()->operatePath
                                     : args.at(0).value<QVNasUploadDataInfoPtr>()->filePath;
            const bool bad = badPaths.contains(path);
            if (bad) {
                const std::lock_guard<std::mutex> lock(*askedMu);
                ++(*asked)[path];
            }
            if (!bad || mended->load()) {
                out = FakeAnswer();
                return true;
            }
            const int64_t cut = type == 2 ? kQVDownloadCutCode : kQVLinkNoReplyCode;
            out = failure == Failure::CutAfterReply ? FakeAnswer().withBytes({1024}).withCode(cut)
                  : failure == Failure::Reset       ? FakeAnswer().withCode(kQVConnectionLostCode)
                                                    : FakeAnswer().held();
            return true;
        });
        const auto askedOf = [&](const QString &path) {
            const std::lock_guard<std::mutex> lock(*askedMu);
            return asked->count(path) ? asked->at(path) : 0;
        };
        int64_t id = 0;
        int results = 0;
        QPointer<QVTransferTaskJob> job = queueAndWatch(type, item, id, results);
        ASSERT_NE(job, nullptr);
        // A second at a time once what the device answers has been heard, until the task ends (or, where no
        // file can arrive, its row says the folder's files all fail); an hour of the clock at most.
        const auto everyFileFails = [&] {
            const QVTaskInfoPtr r = m().row(id);
            return r && r->taskWait.everyFileFails && r->taskStatus == QVTransportTaskStatusWait;
        };
        int64_t waited = 0;
        for (; waited < 60 * 60 * 1000 && results == 0; waited += 1000) {
            apptest::settleWorkers();
            settle(m());
            if (results > 0 || (place == Place::All && everyFileFails())) break;
            clock.advance(1000);
        }
        apptest::settleWorkers();
        settle(m());
        QVTaskInfoPtr row = m().row(id);
        ASSERT_NE(row, nullptr);
        if (place == Place::All) {
            // None ever arrived: the folder waits, nothing failed, its row saying why, not red.
            EXPECT_EQ(results, 0);
            ASSERT_TRUE(job && job->isWaitingForDevice());
            EXPECT_TRUE(everyFileFails());
            const auto f = std::dynamic_pointer_cast<QVTaskFolderInfo>(row->getTaskOperateInfo());
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->errorCount(), 0);
            const transferlist::StateText words = transferlist::stateText(*row);
            EXPECT_FALSE(words.red);
            EXPECT_TRUE(words.text.startsWith("The device answers but fails every file of this folder"))
                << words.text.toStdString();
            mended->store(true);
            ASSERT_TRUE(finishesOnceMended(job, type, id));
            return;
        }
        ASSERT_EQ(results, 1) << "not ended in " << waited / 1000 << " s";
        RecordProperty(std::string("manySetAsideSeconds_") + (type == 2 ? "dl_" : "ul_") + std::to_string(k) +
                           "_" + placeName(place) + "_" + failureName(failure),
                       std::to_string(waited / 1000));
        EXPECT_EQ(row->taskStatus, QVTransportTaskStatusFail);
        const auto f = std::dynamic_pointer_cast<QVTaskFolderInfo>(row->getTaskOperateInfo());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->errorCount(), k);
        EXPECT_EQ(f->alreadySize, static_cast<int64_t>(files - k) * kTableSmall);  // every good file
        for (const QString &b : badPaths)
            EXPECT_GE(askedOf(b), QVTransferTaskJob::kSetAsideTries) << b.toStdString();
        const int64_t code = failure == Failure::Hang ? kQVFileSilentCode : kQVFileCutCode;
        std::optional<QList<QVFolderTaskFileEntry>> failed;
        QVTransferCommands::shared().failedFiles(row, [&](QList<QVFolderTaskFileEntry> l) { failed = l; });
        ASSERT_TRUE(spinUntil([&] { return failed.has_value(); }));
        QStringList failedPaths;
        for (const QVFolderTaskFileEntry &e : *failed) {
            failedPaths << e.fileInfo->path;
            EXPECT_EQ(e.errorCode, code);
        }
        failedPaths.sort();
        EXPECT_EQ(failedPaths, badPaths);
        const transferlist::StateText words = transferlist::stateText(*row);
        EXPECT_TRUE(words.red);
        EXPECT_EQ(words.text, QStringLiteral("The device %1 each failed file %2 times (%3 files failed)")
                                  .arg(failure == Failure::Hang ? "did not answer for" : "cut")
                                  .arg(QVTransferTaskJob::kSetAsideTries)
                                  .arg(k));
        // One Start: every one of them again, and they arrive.
        mended->store(true);
        fake.releaseAllHeld();
        QMap<QString, int> before;
        for (const QString &b : badPaths) before[b] = askedOf(b);
        m().startSingleTransportTask(row);
        ASSERT_TRUE(spinUntil([&] {
            settle(m());
            return m().finishedRows(type).contains(m().row(id));
        }));
        for (const QString &b : badPaths) EXPECT_EQ(askedOf(b), before[b] + 1) << b.toStdString();
    };
    for (const int64_t type : {int64_t{2}, int64_t{1}})
        for (const int k : {2, 3})
            for (const Place place :
                 {Place::Last, Place::First, Place::FirstAndLast, Place::Spread, Place::All})
                for (const Failure failure : {Failure::CutAfterReply, Failure::Reset, Failure::Hang}) {
                    oneCase(type, k, place, failure);
                    clearCase(type);
                }
}

// A task job's record of its tries goes with its task whole when the task steps behind the others of its
// direction, and the task's next job takes it back whole: whatever facts it holds (files set aside, tries,
// files arrived, pauses, a Start's bringing back), the next job starts from all of them, and the try it makes
// then adds to them and hands them on again.
TEST_F(TransferTaskJobs, TheRetryRecordGoesWithItsTaskWholeThroughAStepBehindAndBack) {
    const QString dl = "qvNasDownloadFileToLocalPath", file = "/dev/record.bin";
    fake.setDefaultAnswer(dl, FakeAnswer().withBytes({16384}).withCode(kQVDownloadCutCode));
    const QVTaskRetryState records[] = {
        {.cutFile = file,
         .cutTries = 2,
         .lastTryAnswered = true,
         .setAside = {{"/dev/a.bin", kQVFileCutCode}, {"/dev/b.bin", kQVFileSilentCode}},
         .failedBefore = {"/dev/b.bin", "/dev/c.bin"},
         .arrived = {"/dev/d.bin", "/dev/e.bin"},
         .tries = 3,
         .quickTries = QVTransferTaskJob::kQuickRetries},
        {.cutFile = "/dev/other.bin",
         .cutTries = 4,
         .lastTrySatOn = true,
         .failedBefore = {"/dev/other.bin"},
         .bringBack = true,
         .tries = 1,
         .quickTries = QVTransferTaskJob::kQuickRetries},
    };
    int n = 0;
    for (const QVTaskRetryState &record : records) {
        SCOPED_TRACE(++n);
        auto task = std::make_shared<QVTaskInfo>();
        task->task_id = 900 + n;
        task->taskType = QVTransportTaskTypeDownload;
        task->taskFileType = QVTransportTaskFileTypeFile;
        task->taskUserType = QVTransportTaskUserTypePrivate;
        task->taskStatus = QVTransportTaskStatusWait;
        task->taskProgress = 0.01;  // under way before: no name check
        task->setTaskTargetPath(tmp.path());
        task->setTaskOperateInfo(entry(file, 64 * 1024));
        auto handed = std::make_shared<QVTaskRetryState>(record);
        handed->restUntilMs = plat::Clock::monotonicMs() + 5000;
        task->retryState = handed;
        QPointer<QVTransferTaskJob> job = new QVTransferTaskJob(task, nullptr, [](QVTransferReport) {}, {});
        job->setOthersWaiting([] { return true; });
        bool ended = false;
        QObject::connect(job, &QVJob::result, job, [&](qint64, const QString &) { ended = true; });
        job->start();
        // Taken back whole (its rest's end and the stopped run's files are the wait's own).
        ASSERT_TRUE(job->pausesBeforeRetry());
        EXPECT_TRUE(job->retryState() == record);
        EXPECT_EQ(task->retryState, nullptr);
        // The rest ends, the try is cut after the device answered, and the task steps behind again.
        clock.advance(5000);
        ASSERT_TRUE(spinUntil([&] {
            apptest::settleWorkers();
            drain();
            return ended;
        }));
        ASSERT_NE(task->retryState, nullptr);
        QVTaskRetryState expected = record;
        expected.cutTries = record.cutFile == file ? record.cutTries + 1 : 1;
        expected.cutFile = file;
        expected.lastTryAnswered = true;
        expected.lastTrySatOn = false;
        expected.tries = record.tries + 1;
        expected.failedBefore.insert(file);
        QVTaskRetryState stepped = *task->retryState;
        EXPECT_GT(stepped.restUntilMs, plat::Clock::monotonicMs());
        EXPECT_NE(stepped.stoppedRunArrived, nullptr);
        stepped.restUntilMs = 0;
        stepped.stoppedRunArrived = nullptr;
        EXPECT_TRUE(stepped == expected);
        EXPECT_EQ(stepped.setAside, record.setAside);
        EXPECT_EQ(stepped.arrived, record.arrived);
    }
    fake.setDefaultAnswer(dl, FakeAnswer());
}

// The user's Start all on a folder its job still holds (one bad file set aside, the next one being tried):
// both come back at once, and the folder ends whole, without a second Start.
TEST_F(TransferTaskJobs, StartAllOnAHeldFolderBringsBackEveryFileSetAside) {
    const QString dl = "qvNasDownloadFileToLocalPath";
    const QString name = "held-all";
    auto listing = std::make_shared<QVNasFileListInfo>();
    for (int f = 0; f < 8; ++f)
        listing->fileList.append(entry(QStringLiteral("/dev/%1/%2.bin").arg(name).arg(f), 4096));
    listing->count = listing->totalCount = 8;
    fake.script("qvNasGetFileListWithStartIndex", FakeAnswer().withData(QVariant::fromValue(listing)));
    const QStringList bad = {"/dev/held-all/6.bin", "/dev/held-all/7.bin"};
    auto mended = std::make_shared<std::atomic<bool>>(false);
    fake.setResponder([=](const QString &method, const QVariantList &args, FakeAnswer &out) {
        if (method != dl || args.size() < 2) return false;
        const QString path = args.at(1).value<QVNasPathInfoPtr>()->operatePath;
        out =
            !mended->load() && bad.contains(path) ? FakeAnswer().withCode(kQVDownloadCutCode) : FakeAnswer();
        return true;
    });
    const auto rows =
        addAndWait(m(), {entry("/dev/" + name, 0, true)}, 2, entry(tmp.path() + "/dl", 0, true));
    ASSERT_EQ(rows.size(), 1);
    const int64_t id = rows[0]->task_id;
    // Until the first is set aside and booked failed, the tries at the second under way.
    for (int64_t t = 0; t < 10 * 60 * 1000; t += 1000) {
        apptest::settleWorkers();
        settle(m());
        const QVTaskInfoPtr r = m().row(id);
        const auto f = r ? std::dynamic_pointer_cast<QVTaskFolderInfo>(r->getTaskOperateInfo()) : nullptr;
        QVTransferTaskJob *job = m().runningJob(2);
        if (f && f->errorCount() == 1 && job && job->pausesBeforeRetry() &&
            job->retryState().cutFile == bad.last())
            break;
        clock.advance(1000);
    }
    QVTransferTaskJob *job = m().runningJob(2);
    ASSERT_TRUE(job && job->taskId() == id && job->retryState().cutFile == bad.last());
    ASSERT_EQ(job->retryState().setAside.keys(), QList<QString>{bad.first()});
    mended->store(true);
    m().startAllTransportTaskByType(2);
    ASSERT_TRUE(spinUntil([&] {
        apptest::settleWorkers();
        settle(m());
        return m().finishedRows(2).contains(m().row(id));
    })) << "a second Start was needed";
    fake.setResponder(nullptr);
    m().clearAllTaskByType(2);
    m().clearAllSuccessTask();
    settle(m());
}

// However the user restarts a folder after a file of it was set aside (the next bad one being tried), the
// device mended meanwhile: Start or Start all on the folder its job holds, a Pause (or Pause all) and then
// Start (or Start all), a quit and the program started again, or a session dropped while the file was tried
// and then Start: every file set aside is asked for again once, and arrives, without a second Start.
TEST_F(TransferTaskJobs, EveryWayOfStartingAgainBringsBackEveryFileSetAside) {
    enum class Restart { Start, StartAll, PauseStart, PauseAllStartAll, Quit, SessionDrop };
    const struct {
        const char *what;
        Restart restart;
    } ways[] = {
        {"Start", Restart::Start},
        {"Start all", Restart::StartAll},
        {"Pause, then Start", Restart::PauseStart},
        {"Pause all, then Start all", Restart::PauseAllStartAll},
        {"quit and start again", Restart::Quit},
        {"a session drop, then Start", Restart::SessionDrop},
    };
    int n = 0;
    for (const auto &w : ways) {
        SCOPED_TRACE(w.what);
        const QString name = QStringLiteral("again%1").arg(++n);
        auto dropNext = std::make_shared<std::atomic<bool>>(false);
        const FailingFolder folder = failingFolder(name, 8, {6, 7}, [dropNext] {
            return dropNext->exchange(false)
                       ? FakeAnswer().withCode(kQVCancelledCode)  // the session dropped: the SDK's cancel
                       : FakeAnswer().withCode(kQVDownloadCutCode);
        });
        const QStringList &bad = folder.bad;
        const auto &mended = folder.mended;
        const auto askedOf = [&](const QString &path) { return folder.askedOf(path); };
        const auto rows =
            addAndWait(m(), {entry("/dev/" + name, 0, true)}, 2, entry(tmp.path() + "/" + name, 0, true));
        ASSERT_EQ(rows.size(), 1);
        const int64_t id = rows[0]->task_id;
        // Until the first is set aside and booked failed, the tries at the second under way.
        const auto passTenMinutes = [&](const std::function<bool()> &until) {
            return passTime(until, 10 * 60 * 1000);
        };
        ASSERT_TRUE(passTenMinutes([&] {
            const QVTaskInfoPtr r = m().row(id);
            const auto f = r ? std::dynamic_pointer_cast<QVTaskFolderInfo>(r->getTaskOperateInfo()) : nullptr;
            QVTransferTaskJob *job = m().runningJob(2);
            return f && f->errorCount() == 1 && job && job->pausesBeforeRetry() &&
                   job->retryState().cutFile == bad.last();
        }));
        ASSERT_EQ(m().runningJob(2)->retryState().setAside.keys(), QList<QString>{bad.first()});
        // The way the task stops, if it does, with the device still failing them.
        switch (w.restart) {
            case Restart::Start:
            case Restart::StartAll:
                break;
            case Restart::PauseStart:
                m().pauseSingleTask(m().row(id));
                break;
            case Restart::PauseAllStartAll:
                m().pauseAllTaskByType(2);
                break;
            case Restart::Quit:
                m().setPicking(false);
                m().quitTransportLifeCycle();
                break;
            case Restart::SessionDrop:
                dropNext->store(true);
                m().runningJob(2)->retryNow();
                break;
        }
        if (w.restart != Restart::Start && w.restart != Restart::StartAll) {
            ASSERT_TRUE(passTenMinutes([&] { return m().runningJob(2) == nullptr; }));
        }
        if (w.restart == Restart::Quit) {
            signInAs(code);
            m().initTransportData();
            ASSERT_TRUE(spinUntil([&] { return m().isLoaded(); }));
            settle(m());
        }
        // The device mended, the user starts it again (a program started again goes on by itself).
        mended->store(true);
        std::map<QString, int> before;
        for (const QString &b : bad) before[b] = askedOf(b);
        switch (w.restart) {
            case Restart::Start:
            case Restart::PauseStart:
            case Restart::SessionDrop:
                m().startSingleTransportTask(m().row(id));
                break;
            case Restart::StartAll:
            case Restart::PauseAllStartAll:
                m().startAllTransportTaskByType(2);
                break;
            case Restart::Quit:
                m().setPicking(true);
                m().startAllTransportTask();
                break;
        }
        ASSERT_TRUE(passTenMinutes([&] { return m().finishedRows(2).contains(m().row(id)); }))
            << "a second Start was needed";
        for (const QString &b : bad) EXPECT_EQ(askedOf(b), before[b] + 1) << b.toStdString();
        clearCase(2);
    }
}

// A folder stopped at the first of its last three files set aside (a quit and the program started again, a
// sign-out and in, the row's Pause then Start, Pause all then Start all), the device still cutting them, or
// sitting on them, when it goes on: its tries at the other two, its run over the failed files alone, and the
// folder ends "3 files failed" with its failed list, never finished with a file missing, nothing left under
// way. Then, the device mended, one Start asks for each once more, and the folder ends whole.
TEST_F(TransferTaskJobs, AFolderBroughtBackWhileTheDeviceStillFailsEndsWithItsFailedFilesAndOneStartMendsIt) {
    enum class Stop { Quit, SignOut, PauseStart, PauseAllStartAll };
    const struct {
        const char *what;
        Stop stop;
    } stops[] = {
        {"quit and start again", Stop::Quit},
        {"sign-out and in", Stop::SignOut},
        {"Pause, then Start", Stop::PauseStart},
        {"Pause all, then Start all", Stop::PauseAllStartAll},
    };
    constexpr int kFiles = 8;
    int n = 0;
    for (const bool hung : {false, true})
        for (const auto &s : stops) {
            SCOPED_TRACE(std::string(s.what) + (hung ? ", hung files" : ", cut files"));
            const QString name = QStringLiteral("still%1").arg(++n);
            const FailingFolder folder =
                failingFolder(name, kFiles, {kFiles - 3, kFiles - 2, kFiles - 1}, [hung] {
                    return hung ? FakeAnswer().held()
                                : FakeAnswer().withBytes({1024}).withCode(kQVDownloadCutCode);
                });
            const QStringList &bad = folder.bad;
            const auto &mended = folder.mended;
            const auto askedOf = [&](const QString &path) { return folder.askedOf(path); };
            const auto rows =
                addAndWait(m(), {entry("/dev/" + name, 0, true)}, 2, entry(tmp.path() + "/" + name, 0, true));
            ASSERT_EQ(rows.size(), 1);
            const int64_t id = rows[0]->task_id;
            const auto folderOf = [&]() -> QVTaskFolderInfoPtr {
                const QVTaskInfoPtr r = m().row(id);
                return r ? std::dynamic_pointer_cast<QVTaskFolderInfo>(r->getTaskOperateInfo()) : nullptr;
            };
            const auto passAnHour = [&](const std::function<bool()> &until) {
                return passTime(until, 60 * 60 * 1000);
            };
            // Until the first is set aside and booked failed, the tries at the second under way.
            ASSERT_TRUE(passAnHour([&] {
                const auto f = folderOf();
                QVTransferTaskJob *job = m().runningJob(2);
                return f && f->errorCount() == 1 && job && job->retryState().cutFile == bad.at(1);
            }));
            switch (s.stop) {
                case Stop::Quit:
                case Stop::SignOut:
                    m().setPicking(false);
                    m().quitTransportLifeCycle();
                    break;
                case Stop::PauseStart:
                    m().pauseSingleTask(m().row(id));
                    break;
                case Stop::PauseAllStartAll:
                    m().pauseAllTaskByType(2);
                    break;
            }
            ASSERT_TRUE(passAnHour([&] { return m().runningJob(2) == nullptr; }));
            fake.releaseAllHeld();  // what the device sat on is given up with the stop
            switch (s.stop) {
                case Stop::Quit:
                    signInAs(code);
                    m().initTransportData();
                    ASSERT_TRUE(spinUntil([&] { return m().isLoaded(); }));
                    m().setPicking(true);
                    m().startAllTransportTask();  // a program started again goes on by itself
                    break;
                case Stop::SignOut:
                    signInAs(QString());
                    signInAs(code);
                    m().setPicking(true);
                    m().startAllTransportTask();
                    ASSERT_TRUE(spinUntil([&] { return m().isLoaded(); }));
                    break;
                case Stop::PauseStart:
                    m().startSingleTransportTask(m().row(id));
                    break;
                case Stop::PauseAllStartAll:
                    m().startAllTransportTaskByType(2);
                    break;
            }
            // The device still fails them: the folder ends, failed, with the three in its failed list.
            ASSERT_TRUE(passAnHour([&] {
                const QVTaskInfoPtr r = m().row(id);
                return (r && r->taskStatus == QVTransportTaskStatusFail) || m().finishedRows(2).contains(r);
            })) << "stuck: "
                << (m().row(id) ? transferlist::stateText(*m().row(id)).text.toStdString() : "(no row)");
            const QVTaskInfoPtr row = m().row(id);
            ASSERT_NE(row, nullptr);
            ASSERT_FALSE(m().finishedRows(2).contains(row)) << "finished with files missing";
            EXPECT_EQ(row->taskStatus, QVTransportTaskStatusFail);
            ASSERT_NE(folderOf(), nullptr);
            EXPECT_EQ(folderOf()->errorCount(), 3);
            EXPECT_EQ(m().runningJob(2), nullptr);
            std::optional<QList<QVFolderTaskFileEntry>> failed;
            QVTransferCommands::shared().failedFiles(row,
                                                     [&](QList<QVFolderTaskFileEntry> l) { failed = l; });
            ASSERT_TRUE(spinUntil([&] { return failed.has_value(); }));
            QStringList failedPaths;
            for (const QVFolderTaskFileEntry &e : *failed) {
                failedPaths << e.fileInfo->path;
                EXPECT_EQ(e.errorCode, hung ? kQVFileSilentCode : kQVFileCutCode);
            }
            failedPaths.sort();
            EXPECT_EQ(failedPaths, bad);
            EXPECT_TRUE(transferlist::stateText(*row).text.endsWith("(3 files failed)"))
                << transferlist::stateText(*row).text.toStdString();
            // Mended: one Start asks for each once more, and the folder ends whole.
            mended->store(true);
            fake.releaseAllHeld();
            std::map<QString, int> before;
            for (const QString &b : bad) before[b] = askedOf(b);
            m().startSingleTransportTask(row);
            ASSERT_TRUE(passAnHour([&] { return m().finishedRows(2).contains(m().row(id)); }))
                << "a second Start was needed";
            for (const QString &b : bad) EXPECT_EQ(askedOf(b), before[b] + 1) << b.toStdString();
            ASSERT_NE(folderOf(), nullptr);
            EXPECT_EQ(folderOf()->errorCount(), 0);
            clearCase(2);
        }
}

// A folder whose file the device cuts steps behind a large download queued after it for its pause; the
// download goes on. Its row, while it rests: its next try's time (never one gone by) and the file by its
// path in the folder; once the rest is over (the download still under way), or at once on the user's Start
// all: its turn, behind the download named.
TEST_F(TransferTaskJobs, AFolderRestingBehindAnotherTaskSaysWhatItWaitsFor) {
    enum class Then { Rests, RestOver, StartAll };
    const struct {
        const char *what;
        Then then;
    } cases[] = {
        {"before its retry time", Then::Rests},
        {"after it", Then::RestOver},
        {"Start all during its rest", Then::StartAll},
    };
    const QString dl = "qvNasDownloadFileToLocalPath";
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("rests%1").arg(++n);
        // The file the device cuts lies in a subfolder, beside one of its name at the top.
        auto listing = std::make_shared<QVNasFileListInfo>();
        for (int f = 0; f < 4; ++f)
            listing->fileList.append(entry(QStringLiteral("/dev/%1/%2.bin").arg(name).arg(f), 4096));
        listing->fileList[3] = entry(QStringLiteral("/dev/%1/sub/2.bin").arg(name), 4096);
        listing->count = listing->totalCount = 4;
        fake.script("qvNasGetFileListWithStartIndex", FakeAnswer().withData(QVariant::fromValue(listing)));
        const QString bad = QStringLiteral("/dev/%1/sub/2.bin").arg(name),
                      film = "/dev/" + name + "-film.mkv";
        fake.setResponder([=](const QString &method, const QVariantList &args, FakeAnswer &out) {
            if (method != dl || args.size() < 2) return false;
            const QString path = args.at(1).value<QVNasPathInfoPtr>()->operatePath;
            out = path == bad    ? FakeAnswer().withBytes({1024}).withCode(kQVDownloadCutCode)
                  : path == film ? FakeAnswer().withBytes({1 << 20}).held()
                                 : FakeAnswer();
            return true;
        });
        // Both queued before either goes: the folder first.
        m().setPicking(false);
        const auto rows =
            addAndWait(m(), {entry("/dev/" + name, 0, true)}, 2, entry(tmp.path() + "/" + name, 0, true));
        const auto behind =
            addAndWait(m(), {entry(film, int64_t{4} << 30)}, 2, entry(tmp.path() + "/" + name, 0, true));
        m().setPicking(true);
        m().startAllTransportTask();
        ASSERT_EQ(rows.size(), 1);
        ASSERT_EQ(behind.size(), 1);
        const int64_t folderId = rows[0]->task_id, filmId = behind[0]->task_id;
        // No time passes: the folder's tries at once, then it steps behind for its pause and the film goes.
        ASSERT_TRUE(spinUntil([&] {
            settle(m());
            QVTransferTaskJob *job = m().runningJob(2);
            return job && job->taskId() == filmId && fake.heldCount() > 0;
        }));
        const auto words = [&] {
            settle(m());
            const QVTaskInfoPtr r = m().row(folderId);
            return r ? r->rowWords().text.toStdString() : std::string();
        };
        const QVTaskInfoPtr resting = m().row(folderId);
        ASSERT_NE(resting, nullptr);
        const int64_t retryAt = resting->taskWait.retryAt;
        ASSERT_GT(retryAt, 0);
        switch (c.then) {
            case Then::Rests:
                EXPECT_GE(retryAt * 1000, plat::Clock::nowMs());
                // The file by its path in the folder: the one of its name at the top arrived.
                EXPECT_EQ(words(), QStringLiteral("Waiting for the device… retry at %1 (sub/2.bin)")
                                       .arg(QDateTime::fromSecsSinceEpoch(retryAt).toString("HH:mm:ss"))
                                       .toStdString());
                break;
            case Then::RestOver:
                clock.advance(retryAt * 1000 - plat::Clock::nowMs() + 1000);
                EXPECT_EQ(words(), "Waiting for its turn, behind " + name.toStdString() + "-film.mkv");
                break;
            case Then::StartAll:
                m().startAllTransportTaskByType(2);
                EXPECT_EQ(words(), "Waiting for its turn, behind " + name.toStdString() + "-film.mkv");
                break;
        }
        // The film still under way.
        EXPECT_EQ(m().runningJob(2)->taskId(), filmId);
        clearCase(2);
    }
}

// A single file the device cuts on every try while it answers holds its direction no longer than until its
// first pause: the file queued behind it in the same direction arrives then; the cut one fails after its
// tries.
TEST_F(TransferTaskJobs, ASingleFileTheDeviceCutsFailsAfterItsTriesAndTheFileBehindItArrives) {
    const QString dl = "qvNasDownloadFileToLocalPath";
    fake.clearCalls();
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));
    auto badAsked = std::make_shared<std::atomic<int>>(0);
    auto goodAsked = std::make_shared<std::atomic<int>>(0);
    fake.setResponder([=](const QString &method, const QVariantList &args, FakeAnswer &out) {
        if (method != dl || args.size() < 2) return false;
        const bool bad = args.at(1).value<QVNasPathInfoPtr>()->operatePath == "/dev/cut.bin";
        ++*(bad ? badAsked : goodAsked);
        out = bad ? FakeAnswer().withCode(kQVDownloadCutCode) : FakeAnswer();
        return true;
    });
    const auto rows = addAndWait(m(), {entry("/dev/cut.bin", 5632), entry("/dev/next.bin", 4096)}, 2,
                                 entry(tmp.path() + "/dl", 0, true));
    ASSERT_EQ(rows.size(), 2);
    const int64_t cut = rows[0]->task_id, next = rows[1]->task_id;
    // No time passes: the first try and the tries at once, then the first pause, in which the file behind
    // goes.
    ASSERT_TRUE(spinUntil([&] {
        settle(m());
        return m().finishedRows(2).contains(m().row(next));
    })) << "the file behind never arrived";
    EXPECT_EQ(goodAsked->load(), 1);
    EXPECT_EQ(badAsked->load(), 1 + QVTransferTaskJob::kQuickRetries);
    int64_t waited = 0;
    for (; waited < 10 * 60 * 1000; waited += 1000) {
        apptest::settleWorkers();
        settle(m());
        if (const QVTaskInfoPtr r = m().row(cut); r && r->taskStatus == QVTransportTaskStatusFail) break;
        clock.advance(1000);
    }
    EXPECT_EQ(badAsked->load(), QVTransferTaskJob::kSetAsideTries);
    const QVTaskInfoPtr bad = m().row(cut);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->taskStatus, QVTransportTaskStatusFail);
    EXPECT_EQ(bad->taskErrorCode, kQVFileCutCode);
    EXPECT_LE(waited, 60 * 1000);  // the first try, two at once, then pauses of some ten seconds
    fake.setResponder(nullptr);
    m().clearAllTaskByType(2);
    m().clearAllSuccessTask();
    settle(m());
}

// While the device answers, a folder whose file it fails on every try holds its direction no longer than
// until its first pause: the single file queued behind it arrives then, before the folder tries again. While
// the device is gone, the direction tries it with one task at a time: one request a try, the file behind
// it never asked.
TEST_F(TransferTaskJobs, AFolderHeldByABadFileLetsTheFileBehindItGoButAGoneDeviceIsTriedOneTaskAtATime) {
    const QString dl = "qvNasDownloadFileToLocalPath";
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));
    int n = 0;
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "the device gone" : "one file cut");
        fake.clearCalls();
        const QString name = QStringLiteral("held%1").arg(++n);
        auto listing = std::make_shared<QVNasFileListInfo>();
        for (int f = 0; f < 8; ++f)
            listing->fileList.append(entry(QStringLiteral("/dev/%1/%2.bin").arg(name).arg(f), 4096));
        listing->count = listing->totalCount = 8;
        fake.script("qvNasGetFileListWithStartIndex", FakeAnswer().withData(QVariant::fromValue(listing)));
        const QString bad = QStringLiteral("/dev/%1/4.bin").arg(name),
                      single = "/dev/" + name + "-behind.bin";
        auto singleAsked = std::make_shared<std::atomic<int>>(0);
        auto mended = std::make_shared<std::atomic<bool>>(false);
        fake.setResponder([=](const QString &method, const QVariantList &args, FakeAnswer &out) {
            if (method != dl || args.size() < 2) return false;
            const QString path = args.at(1).value<QVNasPathInfoPtr>()->operatePath;
            if (path == single) ++*singleAsked;
            if (mended->load())
                out = FakeAnswer();
            else if (gone)
                out = FakeAnswer().withCode(kQVLinkFailedCode);
            else
                out = path == bad ? FakeAnswer().withCode(kQVDownloadCutCode) : FakeAnswer();
            return true;
        });
        const auto rows =
            addAndWait(m(), {entry("/dev/" + name, 0, true)}, 2, entry(tmp.path() + "/dl", 0, true));
        ASSERT_EQ(rows.size(), 1);
        const auto behind = addAndWait(m(), {entry(single, 4096)}, 2, entry(tmp.path() + "/dl", 0, true));
        ASSERT_EQ(behind.size(), 1);
        const int64_t folderId = rows[0]->task_id, singleId = behind[0]->task_id;
        if (!gone) {
            // No time passes: the folder's tries at once, then its first pause, in which the file goes.
            ASSERT_TRUE(spinUntil([&] {
                settle(m());
                return m().finishedRows(2).contains(m().row(singleId));
            })) << "the file behind the held folder never arrived";
            EXPECT_EQ(singleAsked->load(), 1);
            // The folder goes on from its count: set aside after the stated tries, the rest arrived.
            for (int64_t t = 0; t < 120000; t += 1000) {
                apptest::settleWorkers();
                settle(m());
                if (const QVTaskInfoPtr r = m().row(folderId);
                    r && r->taskStatus == QVTransportTaskStatusFail)
                    break;
                clock.advance(1000);
            }
            const QVTaskInfoPtr r = m().row(folderId);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->taskStatus, QVTransportTaskStatusFail);
            const auto f = std::dynamic_pointer_cast<QVTaskFolderInfo>(r->getTaskOperateInfo());
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->errorCount(), 1);
            EXPECT_EQ(f->alreadySize, 7 * 4096);
            int badAsked = 0;
            for (const FakeCall &c : fake.calls())
                if (c.method == dl && c.args.size() > 1 &&
                    c.args.at(1).value<QVNasPathInfoPtr>()->operatePath == bad)
                    ++badAsked;
            EXPECT_EQ(badAsked, QVTransferTaskJob::kSetAsideTries);
        } else {
            // Gone for five minutes: one request a try (the first run at most one per place in its lane),
            // all of them the folder's; nothing failed.
            constexpr int64_t kGoneMs = 5 * 60 * 1000;
            int pauses = 0;
            for (int64_t sum = 0; sum + QVTransferTaskJob::retryPauseMs(pauses) <= kGoneMs; ++pauses)
                sum += QVTransferTaskJob::retryPauseMs(pauses);
            for (int64_t t = 0; t < kGoneMs; t += 1000) {
                apptest::settleWorkers();
                QVTransferTaskJob *job = m().runningJob(2);
                ASSERT_TRUE(job && job->taskId() == folderId);
                clock.advance(1000);
            }
            apptest::settleWorkers();
            EXPECT_GE(fake.callCount(dl), 5);
            EXPECT_LE(fake.callCount(dl), QVTransportFileRunner::kLaneWidth + pauses);
            EXPECT_EQ(singleAsked->load(), 0);
            mended->store(true);
            ASSERT_TRUE(spinUntil([&] {
                apptest::settleWorkers();
                clock.advance(1000);
                settle(m());
                return m().finishedRows(2).contains(m().row(singleId)) &&
                       m().finishedRows(2).contains(m().row(folderId));
            }));
        }
        fake.setResponder(nullptr);
        m().clearAllTaskByType(2);
        m().clearAllSuccessTask();
        settle(m());
    }
}

// A folder's file that the device sits on at every request (no answer until the request is given up) holds
// back neither the folder's other files nor the file queued behind the folder: every other file, also those
// more than a window past it, is answered by the folder's second try, and the file behind goes before that
// second try; the file is set aside after the stated tries. Both directions.
TEST_F(TransferTaskJobs, AFileTheDeviceSitsOnHoldsBackNeitherTheOtherFilesNorTheFileBehind) {
    constexpr int kFiles = 400, kBad = 100;
    static_assert(kBad + QVTransportFileRunner::kWindow < kFiles - 1, "files past the window behind it");
    auto &session = QVSingletonData::sharedManager();
    const int64_t publicBefore = std::exchange(session.publicUserId, 7);
    const int64_t privateBefore = std::exchange(session.privateUserId, 8);
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));  // every name free
    // Main hears every end as soon as it can, not once a frame of the test's clock: the others go as fast as
    // the device answers while the clock stands.
    QVTransportFileRunner::setReportIntervalMs(0);
    const auto fileName = [](int i) { return QStringLiteral("%1.bin").arg(i, 3, 10, QLatin1Char('0')); };
    for (const int64_t type : {int64_t{2}, int64_t{1}}) {
        SCOPED_TRACE(type == 2 ? "download" : "upload");
        fake.clearCalls();
        const QString call = type == 2 ? "qvNasDownloadFileToLocalPath" : "qvNasFilePathUploadWithData";
        const QString name = type == 2 ? "sitdown" : "situp";
        QVFileInfoPtr folder, single;
        QString bad, behind;
        if (type == 2) {
            auto listing = std::make_shared<QVNasFileListInfo>();
            for (int f = 0; f < kFiles; ++f)
                listing->fileList.append(entry(QStringLiteral("/dev/%1/%2").arg(name, fileName(f)), 4096));
            listing->count = listing->totalCount = kFiles;
            fake.script("qvNasGetFileListWithStartIndex",
                        FakeAnswer().withData(QVariant::fromValue(listing)));
            folder = entry("/dev/" + name, 0, true);
            bad = QStringLiteral("/dev/%1/%2").arg(name, fileName(kBad));
            behind = "/dev/" + name + "-behind.bin";
        } else {
            for (int f = 0; f < kFiles; ++f) touch(tmp.path() + "/" + name + "/" + fileName(f), 4096);
            folder = entry(tmp.path() + "/" + name + "/", 0, true);
            folder->name = name;
            bad = tmp.path() + "/" + name + "/" + fileName(kBad);
            behind = tmp.path() + "/" + name + "-behind.bin";
            touch(behind, 4096);
        }
        single = entry(behind, 4096);
        // The device: held on the bad file, every other file answered at once. Noted: how many of the others
        // it had answered at each request for the bad file, and the bad file's requests before the file
        // behind was asked.
        struct Seen {
            std::mutex mu;
            QSet<QString> others;
            std::vector<qsizetype> othersAtBadAsk;
            int badAskedBeforeBehind = -1;
        };
        auto seen = std::make_shared<Seen>();
        fake.setResponder([=](const QString &method, const QVariantList &args, FakeAnswer &out) {
            if (method != call || args.isEmpty()) return false;
            const QString path = method == "qvNasDownloadFileToLocalPath"
                                     ? args.at(1).value<QVNasPathInfoPtr>()->operatePath
                                     : args.at(0).value<QVNasUploadDataInfoPtr>()->filePath;
            const std::lock_guard<std::mutex> lock(seen->mu);
            if (path == bad) {
                seen->othersAtBadAsk.push_back(seen->others.size());
                out = FakeAnswer().held();
                return true;
            }
            if (path == behind) {
                if (seen->badAskedBeforeBehind < 0)
                    seen->badAskedBeforeBehind = static_cast<int>(seen->othersAtBadAsk.size());
            } else {
                seen->others.insert(path);
            }
            out = FakeAnswer();
            return true;
        });
        const auto rows = addAndWait(
            m(), {folder}, type, type == 2 ? entry(tmp.path() + "/dl", 0, true) : entry("/share", 0, true));
        ASSERT_EQ(rows.size(), 1);
        const auto after = addAndWait(
            m(), {single}, type, type == 2 ? entry(tmp.path() + "/dl", 0, true) : entry("/share", 0, true));
        ASSERT_EQ(after.size(), 1);
        const int64_t folderId = rows[0]->task_id, singleId = after[0]->task_id;
        // Time passes a second at a time once the requests have stopped going out (the device's count of
        // them stood still twice), until the folder ends.
        for (int64_t t = 0; t < 15 * 60 * 1000; t += 1000) {
            settleCalls(call);
            if (const QVTaskInfoPtr r = m().row(folderId); r && r->taskStatus == QVTransportTaskStatusFail)
                break;
            clock.advance(1000);
        }
        {
            const std::lock_guard<std::mutex> lock(seen->mu);
            ASSERT_GE(seen->othersAtBadAsk.size(), 3u);
            EXPECT_EQ(seen->othersAtBadAsk[2], kFiles - 1)
                << "the others answered by the folder's second try";
            EXPECT_EQ(seen->badAskedBeforeBehind, 1) << "the file behind went before the folder's second try";
            EXPECT_EQ(static_cast<int>(seen->othersAtBadAsk.size()), QVTransferTaskJob::kSetAsideTries);
        }
        EXPECT_TRUE(m().finishedRows(type).contains(m().row(singleId)));
        const QVTaskInfoPtr r = m().row(folderId);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->taskStatus, QVTransportTaskStatusFail);
        const auto f = std::dynamic_pointer_cast<QVTaskFolderInfo>(r->getTaskOperateInfo());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->errorCount(), 1);
        EXPECT_EQ(f->alreadySize, static_cast<int64_t>(kFiles - 1) * 4096);
        clearCase(type);
    }
    QVTransportFileRunner::setReportIntervalMs(QVTransportFileRunner::kReportIntervalMs);
    session.publicUserId = publicBefore;
    session.privateUserId = privateBefore;
}

// A folder whose first two files the device fails on every try while it answers (sits on them until the
// link gives up, each on its own, or cuts them), both ways: the others arrive while those two are still
// tried, and within a second of the last of them arriving the row counts only the bad two as left and shows
// the others' bytes, and keeps so (one fewer once one is set aside) until the folder ends; neither a file
// that hung nor one that was cut takes both request places again while other files wait.
TEST_F(TransferTaskJobs, BadFilesAtAFolderHeadHoldNeitherItsFiguresNorItsOtherFiles) {
    constexpr int kFiles = 40, kBad = 2, kSize = 4096;
    constexpr int64_t kLinkGivesUpMs = 20'000;  // the SDK's reply time-out on the local network
    const auto spaces = deviceSpaces();
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));
    QVTransportFileRunner::setReportIntervalMs(0);
    int n = 0;
    for (const int64_t type : {int64_t{2}, int64_t{1}})
        for (const Failure failure : {Failure::Hang, Failure::CutAfterReply}) {
            SCOPED_TRACE(std::string(type == 2 ? "download, " : "upload, ") + failureName(failure));
            fake.clearCalls();
            const QString name = QStringLiteral("head%1").arg(++n);
            const QString call = type == 2 ? "qvNasDownloadFileToLocalPath" : "qvNasFilePathUploadWithData";
            const TableFolder made = tableFolder(type, name, kFiles, {0, 1}, kSize, kSize);
            const auto pathOf = [](const FakeCall &c) {
                return c.method == "qvNasDownloadFileToLocalPath"
                           ? c.args.at(1).value<QVNasPathInfoPtr>()->operatePath
                           : c.args.at(0).value<QVNasUploadDataInfoPtr>()->filePath;
            };
            // The device: the two held (answered "no reply" once the link gives up on them) or cut, the
            // others answered at once. Noted: each bad file's requests, the others asked, the hung requests'
            // times, and every request of a bad file made while another bad one was out, one of them tried
            // before, and other files not asked yet.
            struct Seen {
                std::mutex mu;
                std::map<QString, int> badAsked;
                QSet<QString> others;
                std::vector<int64_t> hungAt;
                int bothPlaces = 0;
                int badAskedAtLastOther = 0;
            };
            auto seen = std::make_shared<Seen>();
            const QStringList bad = made.bad;
            fake.setResponder([=, this](const QString &method, const QVariantList &args, FakeAnswer &out) {
                if (method != call || args.isEmpty()) return false;
                const QString path = pathOf({method, args});
                QStringList badOut;
                for (const FakeCall &c : fake.transfersUnderWay())
                    if (const QString p = pathOf(c); bad.contains(p)) badOut << p;
                const std::lock_guard<std::mutex> lock(seen->mu);
                if (!bad.contains(path)) {
                    seen->others.insert(path);
                    if (seen->others.size() == kFiles - kBad)
                        for (const auto &[b, asked] : seen->badAsked)
                            seen->badAskedAtLastOther = std::max(seen->badAskedAtLastOther, asked);
                    out = FakeAnswer();
                    return true;
                }
                // Failed in a try before: this file asked before, or the one out asked before its request
                // now.
                bool failedBefore = seen->badAsked[path] > 0;
                for (const QString &o : badOut) failedBefore = failedBefore || seen->badAsked[o] > 1;
                if (!badOut.isEmpty() && failedBefore && seen->others.size() < kFiles - kBad)
                    ++seen->bothPlaces;
                ++seen->badAsked[path];
                if (failure == Failure::Hang) {
                    seen->hungAt.push_back(plat::Clock::monotonicMs());
                    out = FakeAnswer().withCode(kQVLinkNoReplyCode).held();
                } else {
                    out = FakeAnswer().withBytes({1024}).withCode(type == 2 ? kQVDownloadCutCode
                                                                            : kQVLinkNoReplyCode);
                }
                return true;
            });
            int64_t id = 0;
            int results = 0;
            QPointer<QVTransferTaskJob> job = queueAndWatch(type, made.item, id, results);
            ASSERT_NE(job, nullptr);
            const auto settleAll = [&] { settleCalls(call); };
            // The link gives up on each hung request on its own.
            const auto linkGivesUp = [&] { this->linkGivesUp(call, seen->mu, seen->hungAt, kLinkGivesUpMs); };
            const auto othersArrived = [&] {
                const std::lock_guard<std::mutex> lock(seen->mu);
                return seen->others.size() == kFiles - kBad;
            };
            const int64_t othersBytes = int64_t{kFiles - kBad} * kSize;
            const auto rowShows = [&](int64_t left) {
                const QVTaskInfoPtr r = m().row(id);
                if (!r) return false;
                const auto shown = static_cast<int64_t>(
                    transferlist::shownProgress(*r) * static_cast<double>(r->getTaskTotalBytes()) + 0.5);
                return r->getTaskTitle() == QStringLiteral("%1(%2 left)").arg(name).arg(left) &&
                       shown >= othersBytes;
            };
            // A second of the clock at a time once the device's answers were heard, until the others arrived.
            int64_t t = 0;
            for (; t < 10 * 60 * 1000 && !othersArrived() && results == 0; t += 1000) {
                settleAll();
                linkGivesUp();
                if (othersArrived()) break;
                clock.advance(1000);
            }
            ASSERT_TRUE(othersArrived());
            settleAll();
            // The others came while the bad ones were still tried: the last of them asked in the second try.
            {
                const std::lock_guard<std::mutex> lock(seen->mu);
                EXPECT_LE(seen->badAskedAtLastOther, 2);
            }
            EXPECT_EQ(results, 0);
            // Within a second: the bad two left, the others' bytes.
            bool shown = rowShows(kBad);
            for (int step = 0; step < 8 && !shown; ++step) {
                clock.advance(125);
                settleAll();
                shown = rowShows(kBad);
            }
            const QVTaskInfoPtr r = m().row(id);
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(shown) << r->getTaskTitle().toStdString() << " "
                               << transferlist::sizeText(*r).toStdString();
            // Until the folder ends: the figures stay (one fewer left once the first is set aside).
            int wrong = 0;
            for (; t < 60 * 60 * 1000 && results == 0; t += 1000) {
                clock.advance(1000);
                settleAll();
                linkGivesUp();
                if (results == 0 && !rowShows(kBad) && !rowShows(kBad - 1)) ++wrong;
            }
            ASSERT_EQ(results, 1);
            EXPECT_EQ(wrong, 0) << "seconds the row showed other figures";
            const QVTaskInfoPtr end = m().row(id);
            ASSERT_NE(end, nullptr);
            EXPECT_EQ(end->taskStatus, QVTransportTaskStatusFail);
            EXPECT_EQ(end->getTaskTitle(), name);
            const auto f = std::dynamic_pointer_cast<QVTaskFolderInfo>(end->getTaskOperateInfo());
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->errorCount(), kBad);
            {
                const std::lock_guard<std::mutex> lock(seen->mu);
                EXPECT_EQ(seen->bothPlaces, 0)
                    << "requests of a bad file while another was out and others waited";
            }
            fake.releaseAllHeld();
            clearCase(type);
        }
    QVTransportFileRunner::setReportIntervalMs(QVTransportFileRunner::kReportIntervalMs);
}

// Files the device sits on (answered "no reply" once the link gives up on them) and files it cuts at a
// folder's head: a cut met while only the hung ones are out stops the try at once, so that the others go
// once every bad file is passed over, within one of the link's waits and the pauses, not one per cut file;
// then every bad file is set aside and every other one asked for once.
TEST_F(TransferTaskJobs, CutFilesBesideHungOnesAtAFolderHeadDoNotWaitForTheHungOnesTimeOuts) {
    constexpr int kFiles = 40, kHung = 2, kCut = 2, kSize = 4096;
    constexpr int64_t kLinkGivesUpMs = 20'000;  // the SDK's reply time-out on the local network
    const auto spaces = deviceSpaces();
    fake.setDefaultAnswer("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));
    int n = 0;
    for (const int64_t type : {int64_t{2}, int64_t{1}}) {
        SCOPED_TRACE(type == 2 ? "download" : "upload");
        fake.clearCalls();
        const QString call = type == 2 ? "qvNasDownloadFileToLocalPath" : "qvNasFilePathUploadWithData";
        const TableFolder made =
            tableFolder(type, QStringLiteral("mixed%1").arg(++n), kFiles, {0, 1, 2, 3}, kSize, kSize);
        const QStringList hung = made.bad.mid(0, kHung), cut = made.bad.mid(kHung, kCut);
        const auto pathOf = [](const QString &method, const QVariantList &args) {
            return method == "qvNasDownloadFileToLocalPath"
                       ? args.at(1).value<QVNasPathInfoPtr>()->operatePath
                       : args.at(0).value<QVNasUploadDataInfoPtr>()->filePath;
        };
        struct Seen {
            std::mutex mu;
            std::map<QString, int> asked;
            std::vector<int64_t> hungAt;
        };
        auto seen = std::make_shared<Seen>();
        fake.setResponder([=](const QString &method, const QVariantList &args, FakeAnswer &out) {
            if (method != call || args.isEmpty()) return false;
            const QString path = pathOf(method, args);
            const std::lock_guard<std::mutex> lock(seen->mu);
            ++seen->asked[path];
            if (hung.contains(path)) {
                seen->hungAt.push_back(plat::Clock::monotonicMs());
                out = FakeAnswer().withCode(kQVLinkNoReplyCode).held();
            } else if (cut.contains(path)) {
                out = FakeAnswer().withBytes({1024}).withCode(type == 2 ? kQVDownloadCutCode
                                                                        : kQVLinkNoReplyCode);
            } else {
                out = FakeAnswer();
            }
            return true;
        });
        int64_t id = 0;
        int results = 0;
        QPointer<QVTransferTaskJob> job = queueAndWatch(type, made.item, id, results);
        ASSERT_NE(job, nullptr);
        // The link gives up on each hung request on its own.
        const auto linkGivesUp = [&] { this->linkGivesUp(call, seen->mu, seen->hungAt, kLinkGivesUpMs); };
        const auto othersArrived = [&] {
            const std::lock_guard<std::mutex> lock(seen->mu);
            int others = 0;
            for (const auto &[path, asked] : seen->asked)
                if (!made.bad.contains(path)) ++others;
            return others == kFiles - kHung - kCut;
        };
        int64_t t = 0;
        for (; t < 10 * 60 * 1000 && !othersArrived(); t += 1000) {
            settleCalls(call);
            linkGivesUp();
            if (othersArrived()) break;
            clock.advance(1000);
        }
        ASSERT_TRUE(othersArrived());
        // The first try waits for the hung two (nothing else has a place), then a pause, then a try at once
        // per cut file, each stopped at its cut.
        EXPECT_LT(t, 2 * kLinkGivesUpMs) << "ms before the other files went";
        for (; t < 2 * 60 * 60 * 1000 && results == 0; t += 1000) {
            clock.advance(1000);
            settleCalls(call);
            linkGivesUp();
        }
        ASSERT_EQ(results, 1);
        const QVTaskInfoPtr end = m().row(id);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->taskStatus, QVTransportTaskStatusFail);
        const auto f = std::dynamic_pointer_cast<QVTaskFolderInfo>(end->getTaskOperateInfo());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->errorCount(), kHung + kCut);
        {
            const std::lock_guard<std::mutex> lock(seen->mu);
            for (const auto &[path, asked] : seen->asked)
                EXPECT_EQ(asked, made.bad.contains(path) ? asked : 1) << path.toStdString();
        }
        fake.releaseAllHeld();
        clearCase(type);
    }
}

// The pauses between tries grow while the device stays away, up to two minutes, and stay there.
TEST(TransferRetryPauses, GrowFromSecondsToTwoMinutesAndStay) {
    int64_t last = 0;
    for (int tries = 0; tries < 20; ++tries) {
        const int64_t pause = QVTransferTaskJob::retryPauseMs(tries);
        EXPECT_GE(pause, last) << tries;
        EXPECT_LE(pause, 120000) << tries;
        last = pause;
    }
    EXPECT_LE(QVTransferTaskJob::retryPauseMs(0), 3000);
    EXPECT_EQ(QVTransferTaskJob::retryPauseMs(19), 120000);
}
