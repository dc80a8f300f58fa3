#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <future>
#include <iterator>
#include <mutex>

#include "jobs/QVFolderChanges.h"
#include "platform/Log.h"
#include "platform/Scheduler.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVTransferRows.h"
#include "transfers/logic/QVTransportDownloadManage.h"
#include "transfers/logic/QVTransportUploadManage.h"
#include "transfers/logic/transfers_test_util.h"

using namespace transfertest;
using apptest::drain;
using apptest::spinUntil;

namespace {

class TransportRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        plat::Scheduler::setCurrent(&clock);
    }
    void TearDown() override {
        apptest::settleWorkers();
        plat::Scheduler::setCurrent(nullptr);
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
    }
    QVTaskInfoPtr fileTask(int64_t type, const QVFileInfoPtr &file, const QString &target) {
        auto t = std::make_shared<QVTaskInfo>();
        t->task_id = 7;
        t->taskType = type;
        t->taskFileType = QVTransportTaskFileTypeFile;
        t->taskUserType = QVTransportTaskUserTypePrivate;
        t->taskStatus = QVTransportTaskStatusWait;
        t->setTaskTargetPath(target);
        t->setTaskOperateInfo(file);
        return t;
    }
    // A folder task of `names` (`size` bytes each) under `local`, each going to `to`.
    QVTaskInfoPtr folderTask(int64_t type, const QStringList &names, const QString &to, uint64_t size = 10) {
        auto f = std::make_shared<QVTaskFolderInfo>();
        f->name = "album";
        f->taskId = 9;
        for (const QString &n : names) {
            f->fileInfos.append({entry("/album/" + n, size), QVNasPathInfo::sharePath(to, 0)});
            f->taskSize += static_cast<int64_t>(size);
        }
        f->freeCount = f->fileInfos.size();
        auto t = fileTask(type, nullptr, type == 2 ? tmp.path() : "/album");
        t->task_id = 9;
        t->taskFileType = QVTransportTaskFileTypeFolder;
        t->setTaskOperateInfo(f);
        return t;
    }
    // A download folder task of `count` small files f00, f01... whose downloads are all held.
    QVTaskInfoPtr heldSmallFolder(int count) {
        QStringList names;
        for (int i = 0; i < count; ++i) {
            names << QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
            fake.script("qvNasDownloadFileToLocalPath", FakeAnswer().held());
        }
        return folderTask(2, names, tmp.path() + "/album");
    }
    QVTransportFileRunner::Completion recorder() {
        return [this](const QVTaskInfoPtr &t) {
            statuses << t->taskStatus;
            progress << t->taskProgress;
        };
    }
    // What a runner hands over to be stored, and whether it came as the runner ended.
    QVTransportFileRunner::Store stores() {
        return [this](QVFolderStore s, bool atEnd) { handed.append({std::move(s), atEnd}); };
    }
    // A run's plan whose end lands in `lastEnd`; `probe`: a try after the device failed.
    QVTransportFileRunner::Plan plan(bool probe = false) {
        QVTransportFileRunner::Plan p;
        p.ended = [this](const QVRunEnd &e) { lastEnd = e; };
        p.probe = probe;
        return p;
    }
    static QVTaskFolderInfoPtr folderOf(const QVTaskInfoPtr &t) {
        return std::dynamic_pointer_cast<QVTaskFolderInfo>(t->getTaskOperateInfo());
    }
    QStringList sentPaths(const QString &method) const {
        QStringList out;
        for (const FakeCall &c : fake.calls()) {
            if (c.method != method) continue;
            if (method == "qvNasDownloadFileToLocalPath")
                out << c.args.at(1).value<QVNasPathInfoPtr>()->operatePath;
            else
                out << c.args.at(0).value<QVNasUploadDataInfoPtr>()->targetPathInfo->operatePath;
        }
        return out;
    }

    FakeFramework fake;
    plat::FakeScheduler clock;
    QTemporaryDir tmp;
    QList<int64_t> statuses;
    QList<double> progress;
    QList<std::pair<QVFolderStore, bool>> handed;
    QVRunEnd lastEnd;
};

}  // namespace

TEST_F(TransportRunner, FileDownloadOutcomeByCode) {
    // A device's refusal fails the task with its code; an end on the road to the device (the connection
    // lost or reset, no reply, the device unreachable) fails nothing: the task waits for the device.
    const struct {
        int64_t code;
        int64_t status, error;
        bool waits;
    } cases[] = {{0, 5, 0, false},
                 {100049, 6, 100049, false},
                 {kQVDiskFullCode, 6, kQVDiskFullCode, false},
                 {-1, 4, 0, true},
                 {-9003, 4, 0, true},
                 {kQVLinkFailedCode, 4, 0, true},
                 {kQVLinkNoReplyCode, 4, 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        statuses.clear();
        fake.clearCalls();
        // No bytes before the end: nothing moved, so an end on the road is not tried again at once.
        fake.script("qvNasDownloadFileToLocalPath", c.waits
                                                        ? FakeAnswer().withCode(c.code)
                                                        : FakeAnswer().withCode(c.code).withBytes({4, 10}));
        auto task = fileTask(2, entry("/docs/a b.txt", 10, false, 3), tmp.path());
        auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
        ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
        EXPECT_EQ(task->taskStatus, c.status);
        EXPECT_EQ(task->taskErrorCode, c.error);
        EXPECT_EQ(task->taskWait.forDevice(), c.waits);
        EXPECT_EQ(fake.callCount("qvNasDownloadFileToLocalPath"), 1);
        EXPECT_EQ(task->taskFinishDate > 0, c.status == 5);
        EXPECT_EQ(statuses.last(), c.status);
        const FakeCall call = fake.lastCall("qvNasDownloadFileToLocalPath");
        EXPECT_EQ(call.args.at(0).toString(), tmp.path());
        EXPECT_EQ(call.args.at(1).value<QVNasPathInfoPtr>()->operatePath, "/docs/a b.txt");
        EXPECT_EQ(call.args.at(1).value<QVNasPathInfoPtr>()->operateBucketId, 3);
    }
}

TEST_F(TransportRunner, AFileDownloadWhoseNameCannotBeLocalFailsWithItsOwnText) {
    auto crafted = entry("/docs/evil", 10, false, 3);
    crafted->name = "../evil";
    auto task = fileTask(2, crafted, tmp.path());
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    EXPECT_EQ(task->taskStatus, 6);
    EXPECT_EQ(task->taskErrorCode, -4);
    EXPECT_EQ(task->getTaskDetail(), QVPrivateTools::getErrorMessage(-4));
    EXPECT_EQ(fake.callCount("qvNasDownloadFileToLocalPath"), 0);
}

// A folder download into a folder that refuses its subfolders (a read-only mount): each file is booked as
// "cannot be written", with its words, never as an unsafe target; nothing is sent.
TEST_F(TransportRunner, FolderDownloadIntoAReadOnlyFolderSaysItCannotBeWritten) {
    const QString root = tmp.filePath("card");
    QDir().mkpath(root);
    if (geteuid() != 0 ||
        mount("tmpfs", QFile::encodeName(root).constData(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "a read-only folder for root needs a read-only mount";
    plat::LogCapture log;
    auto task = folderTask(2, {"a.txt", "b.txt"}, root + "/album");
    task->setTaskTargetPath(root);
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    const bool closed = spinUntil([&] { return r->isClosed(); });
    umount2(QFile::encodeName(root).constData(), MNT_DETACH);
    ASSERT_TRUE(closed);
    EXPECT_EQ(task->taskStatus, 6);
    const QVTaskFolderInfoPtr folder = folderOf(task);
    ASSERT_EQ(folder->errorFileInfos.size(), 2);
    for (const QVFolderTaskFileEntry &e : folder->errorFileInfos)
        EXPECT_EQ(e.errorCode, kQVFolderNotWritableCode);
    EXPECT_EQ(fake.callCount("qvNasDownloadFileToLocalPath"), 0);
    EXPECT_TRUE(log.contains("cannot be written"));
    EXPECT_FALSE(log.contains("not safe"));
}

TEST_F(TransportRunner, FileDownloadReportsGrowingProgressToTheEnd) {
    fake.script("qvNasDownloadFileToLocalPath", FakeAnswer().withBytes({10000, 40000}).held());
    auto task = fileTask(2, entry("/big.bin", 100000), tmp.path());
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));  // sent from a worker
    ASSERT_TRUE(fake.releaseHeld());
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    // The device reports its bytes twice on a worker; main hears them together or apart (which depends on
    // the machine). Either way the row shows one figure the device reported (the later one, within the
    // report interval, makes no report of its own), then the end.
    ASSERT_EQ(progress.size(), 2) << ::testing::PrintToString(progress);
    EXPECT_TRUE(progress.first() == static_cast<double>(0.1f) ||
                progress.first() == static_cast<double>(0.4f))
        << progress.first();
    EXPECT_EQ(progress.last(), 1.0);
    EXPECT_EQ(statuses, (QList<int64_t>{1, 5}));
}

namespace {
// Keeps the downloads' callbacks so that the test reports bytes and ends when it likes. The runner sends
// from a worker: the test waits for its sends.
struct HandStorage final : QVNasStorageService {
    QVNasRequestInfoPtr qvNasDownloadFileToLocalPath(const QString &, const QVNasPathInfoPtr &,
                                                     QVNasTransportProgressBlock p, QVNasCompletionBlock c,
                                                     QVNasLocalCheck, QVNasLane) override {
        return keep(std::move(p), std::move(c));
    }
    QVNasRequestInfoPtr qvNasCancelDownloadFileWithRequest(const QVNasRequestInfoPtr &,
                                                           QVNasCompletionBlock) override {
        return nullptr;
    }
    QVNasRequestInfoPtr qvNasFilePathUploadWithData(const QVNasUploadDataInfoPtr &,
                                                    QVNasTransportProgressBlock p, QVNasCompletionBlock c,
                                                    QVNasLocalCheck, QVNasLane) override {
        return keep(std::move(p), std::move(c));
    }
    QVNasRequestInfoPtr qvNasCloseUploadOperateWithRequest(const QVNasRequestInfoPtr &,
                                                           QVNasCompletionBlock) override {
        return nullptr;
    }
    // How long the requests' own disk has held them (0: it answers).
    int64_t qvNasDiskWaitMs(const QVNasRequestInfoPtr &) const override { return diskWaitMs.load(); }
    std::atomic<int64_t> diskWaitMs{0};
    // True once `n` transfers were sent (and the runner heard nothing yet that a test step would miss).
    bool waitSent(qsizetype n) {
        return spinUntil([&] { return sent() >= n; });
    }
    qsizetype sent() {
        std::lock_guard<std::mutex> lock(mu);
        return dones.size();
    }
    // The end of the transfer sent `i`th.
    QVNasCompletionBlock done(qsizetype i) {
        std::lock_guard<std::mutex> lock(mu);
        return dones.at(i);
    }
    // Bytes of the transfer sent last.
    void bytes(int64_t n, int32_t status = 1) {
        QVNasTransportProgressBlock p;
        {
            std::lock_guard<std::mutex> lock(mu);
            p = progresses.last();
        }
        p(nullptr, status, n, 0);
        drain();
    }
    // The callbacks hold the runner: the cancel that would answer them never comes here.
    void forget() {
        std::lock_guard<std::mutex> lock(mu);
        progresses.clear();
        dones.clear();
    }

  private:
    QVNasRequestInfoPtr keep(QVNasTransportProgressBlock p, QVNasCompletionBlock c) {
        std::lock_guard<std::mutex> lock(mu);
        progresses.append(std::move(p));
        dones.append(std::move(c));
        return std::make_shared<QVNasRequestInfo>();
    }
    std::mutex mu;
    QList<QVNasTransportProgressBlock> progresses;  // per transfer, in the order sent
    QList<QVNasCompletionBlock> dones;
};
}  // namespace

TEST_F(TransportRunner, SpeedAveragesEveryThirdTickAndTimeLeftUsesTheWholeTask) {
    auto storage = std::make_shared<HandStorage>();
    // Two files of 30000 bytes; the first done, the second under way (sent ahead while the first ran).
    auto task = folderTask(2, {"a", "b"}, tmp.path());
    for (auto &e : folderOf(task)->fileInfos) e.fileInfo->size = 30000;
    folderOf(task)->taskSize = 60000;
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), storage, stores());
    ASSERT_TRUE(storage->waitSent(2));
    storage->done(0)(std::make_shared<QVNasResponseInfo>());  // a: 0
    storage->bytes(100);
    EXPECT_EQ(task->taskTransportSpeed, 0);
    storage->bytes(400);
    EXPECT_EQ(task->taskTransportSpeed, 300);  // before the first tick: bytes since the first report
    clock.advance(1000);
    storage->bytes(700);
    EXPECT_EQ(task->taskTransportSpeed, 300);  // ticked, not yet averaged
    clock.advance(2000);
    storage->bytes(800);
    EXPECT_EQ(task->taskTransportSpeed, 200);  // (700 - 100) / 3
    // Left: 60000 - 30000 done - 700 of b = 29300 bytes at 200 per second.
    EXPECT_EQ(task->taskResidueTimeStr, QVPrivateTools::getTimeWithBootTime(146));
    EXPECT_DOUBLE_EQ(task->taskProgress, static_cast<double>(30800.0f / 60000.0f));
    const double before = task->taskProgress;
    storage->bytes(50);  // the SDK started the file again: progress holds
    EXPECT_EQ(task->taskProgress, before);
    r->pauseDownloadTask();
    EXPECT_EQ(task->taskStatus, 3);
    EXPECT_EQ(clock.pending(), 0);  // the timer is gone
    storage->forget();
}

// A disk that holds a run for a while (its write does not return) is no time of the transfer: once it
// answers, the rate and the time left count from then, as if the hang had not been.
TEST_F(TransportRunner, TheRateAndTimeLeftLeaveOutADisksHang) {
    auto storage = std::make_shared<HandStorage>();
    QDir().mkpath(tmp.path() + "/down");
    auto task = fileTask(QVTransportTaskTypeDownload, entry("/hang.bin", 100000), tmp.path() + "/down");
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), storage, stores());
    ASSERT_TRUE(storage->waitSent(1));
    int64_t bytes = 0;
    storage->bytes(bytes);
    // A thousand bytes a second for six seconds.
    for (int i = 0; i < 6; ++i) {
        storage->bytes(bytes += 1000);
        clock.advance(1000);
    }
    storage->bytes(bytes += 1000);
    EXPECT_EQ(task->taskTransportSpeed, 1000);
    // The disk holds the run for twenty seconds.
    storage->diskWaitMs = QVTransportFileRunner::kDiskHeldMs + 1000;
    // The feed holds the request once the worker that sent it is back from the call: not before the test's
    // first bytes, on a loaded machine.
    ASSERT_TRUE(spinUntil([&] { return r->diskHeld(); }));
    clock.advance(20'000);
    EXPECT_EQ(task->taskWait.kind, QVTaskWait::Kind::Disk);
    storage->diskWaitMs = 0;
    clock.advance(1000);
    EXPECT_NE(task->taskWait.kind, QVTaskWait::Kind::Disk);
    // Then a thousand bytes a second again: the rate is that, and the time left goes by it.
    for (int i = 0; i < 3; ++i) {
        storage->bytes(bytes += 1000);
        clock.advance(1000);
    }
    const int64_t averaged = bytes;  // the bytes at the tick that averaged
    storage->bytes(bytes += 1000);
    EXPECT_EQ(task->taskTransportSpeed, 1000);
    EXPECT_EQ(task->taskResidueTimeStr, QVPrivateTools::getTimeWithBootTime((100000 - averaged) / 1000));
    r->pauseTask();
    storage->forget();
}

// A running task whose bytes stop (the device or the road to it silent) says that it waits for the device
// within the stall time and a tick, in a report of its own, with no rate and no time left; the next bytes
// bring the rate back. Downloads and uploads alike; bytes that keep coming never say it.
TEST_F(TransportRunner, ARunningTaskWhoseBytesStopSaysItWaitsForTheDevice) {
    for (const int64_t type : {QVTransportTaskTypeDownload, QVTransportTaskTypeUpload}) {
        SCOPED_TRACE(type);
        auto storage = std::make_shared<HandStorage>();
        const QString local = tmp.path() + QStringLiteral("/up-%1.bin").arg(type);
        touch(local, 100000);
        QDir().mkpath(tmp.path() + "/down");
        auto task = type == QVTransportTaskTypeDownload
                        ? fileTask(type, entry("/stall.bin", 100000), tmp.path() + "/down")
                        : fileTask(type, entry(local, 100000), "/share/up");
        std::shared_ptr<QVTransportFileRunner> r;
        if (type == QVTransportTaskTypeDownload)
            r = QVTransportDownloadManage::initWithData(task, recorder(), storage, stores());
        else
            r = QVTransportUploadManage::initWithData(task, recorder(), storage, stores());
        ASSERT_TRUE(storage->waitSent(1));
        // An upload's request first tells where the device's check put it: here, nothing held yet.
        if (type == QVTransportTaskTypeUpload) storage->bytes(0, kQVNasTransportHeldStatus);
        // Bytes every half second for five seconds: running, never waiting.
        for (int i = 1; i <= 10; ++i) {
            storage->bytes(i * 1000);
            clock.advance(500);
            ASSERT_FALSE(task->taskWait.forDevice()) << i;
        }
        EXPECT_NE(transferlist::stateText(*task).text, QStringLiteral("Waiting for the device…"));
        // Then nothing: not yet at the stall time, then within a tick after it.
        const qsizetype reports = progress.size();
        clock.advance(QVTransportFileRunner::kStallMs - 500 - 1);
        EXPECT_FALSE(task->taskWait.forDevice());
        clock.advance(1000);
        ASSERT_TRUE(task->taskWait.forDevice());
        EXPECT_EQ(task->taskStatus, QVTransportTaskStatusTransport);
        EXPECT_GT(progress.size(), reports);  // the row heard it without further bytes
        const transferlist::StateText words = transferlist::stateText(*task);
        EXPECT_EQ(words.text, QStringLiteral("Waiting for the device…"));
        EXPECT_FALSE(words.red);
        // A download shows what arrived; an upload what the device said it holds, not what was sent.
        EXPECT_EQ(transferlist::sizeText(*task), type == QVTransportTaskTypeDownload
                                                     ? QStringLiteral("9.77KB/97.7KB")
                                                     : QStringLiteral("0KB/97.7KB"));
        // The bytes again: the rate is back.
        storage->bytes(20000);
        EXPECT_FALSE(task->taskWait.forDevice());
        EXPECT_TRUE(transferlist::stateText(*task).text.endsWith(task->taskResidueTimeStr));
        // A stop leaves no waiting word behind.
        clock.advance(QVTransportFileRunner::kStallMs + 1000);
        ASSERT_TRUE(task->taskWait.forDevice());
        r->pauseTask();
        EXPECT_FALSE(task->taskWait.forDevice());
        EXPECT_EQ(clock.pending(), 0);
        storage->forget();
    }
}

// An upload cut on the road waits showing what the device's check said it holds, whatever had left for it:
// the bytes sent past that may never have arrived.
TEST_F(TransportRunner, ACutUploadWaitsWithWhatTheDeviceHolds) {
    const QString up = "qvNasFilePathUploadWithData";
    const struct {
        const char *what;
        uint64_t size;
        QList<int64_t> bytes;  // the first: where the device's check put the request
        double progress;
        const char *size_text;
    } cases[] = {
        {"resumed, then cut",
         50'331'648,
         {8'493'466, 9'000'000, 11'534'336},
         8'493'466.0 / 50'331'648,
         "8.10MB/48.0MB"},
        {"all sent, none taken", 1'000'000, {0, 500'000, 1'000'000}, kQVProgressFloor, "977KB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        statuses.clear();
        fake.script(up, FakeAnswer().withCheckedBytes(c.bytes).withCode(kQVLinkFailedCode));
        auto task = fileTask(QVTransportTaskTypeUpload, entry("/home/me/movie.mp4", c.size), "/share/up");
        auto r = QVTransportUploadManage::initWithData(task, recorder(), nullptr, stores());
        ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
        EXPECT_EQ(task->taskStatus, QVTransportTaskStatusWait);
        EXPECT_TRUE(task->taskWait.forDevice());
        EXPECT_TRUE(statuses.contains(QVTransportTaskStatusTransport));
        EXPECT_DOUBLE_EQ(task->taskProgress, c.progress);
        EXPECT_EQ(transferlist::sizeText(*task).toStdString(), c.size_text);
        EXPECT_LT(transferlist::shownProgress(*task), 0.2);
        // A run that follows starts from the figure it waited with.
        const int calls = fake.callCount(up);
        fake.script(up, FakeAnswer().held());
        auto again = QVTransportUploadManage::initWithData(task, recorder(), nullptr, stores());
        EXPECT_DOUBLE_EQ(task->taskProgress, c.progress);
        ASSERT_TRUE(spinUntil([&] { return fake.callCount(up) == calls + 1; }));
        again->pauseTask();
        fake.releaseAllHeld();
    }
}

// A new try of an upload cut after its first block (sent from the file's start: in an outage the device's
// check had nothing to say) does not make the row drop below what the device last said it holds: waiting,
// stalled under way or paused, the row shows that figure.
TEST_F(TransportRunner, ANewTryCutAfterItsFirstBlockLeavesTheRowWithWhatTheDeviceLastSaid) {
    const QString up = "qvNasFilePathUploadWithData";
    constexpr uint64_t kMovie = 50'331'648;  // 48.0MB
    constexpr int64_t kHeld = 31 * 1024 * 1024;
    auto task = fileTask(QVTransportTaskTypeUpload, entry("/home/me/movie.mp4", kMovie), "/share/up");
    // The first try: the device's check put it at 31.0MB; cut after some bytes.
    fake.script(up, FakeAnswer().withCheckedBytes({kHeld, kHeld + 2'000'000}).withCode(kQVLinkFailedCode));
    auto first = QVTransportUploadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return first->isClosed(); }));
    EXPECT_EQ(transferlist::sizeText(*task).toStdString(), "31.0MB/48.0MB");
    // The next try: its first report is its first block's, then the cut.
    fake.script(up, FakeAnswer().withBytes({16384}).withCode(kQVLinkFailedCode));
    auto second = QVTransportUploadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return second->isClosed(); }));
    EXPECT_EQ(task->taskStatus, QVTransportTaskStatusWait);
    EXPECT_DOUBLE_EQ(task->taskHeldProgress, static_cast<double>(kHeld) / kMovie);
    EXPECT_EQ(transferlist::sizeText(*task).toStdString(), "31.0MB/48.0MB");
    // A third try that stalls after its first block, then is paused.
    auto storage = std::make_shared<HandStorage>();
    auto third = QVTransportUploadManage::initWithData(task, recorder(), storage, stores());
    ASSERT_TRUE(storage->waitSent(1));
    storage->bytes(16384);
    clock.advance(QVTransportFileRunner::kStallMs + 1000);
    ASSERT_TRUE(task->taskWait.forDevice());
    EXPECT_EQ(task->taskStatus, QVTransportTaskStatusTransport);
    EXPECT_EQ(transferlist::sizeText(*task).toStdString(), "31.0MB/48.0MB");
    third->pauseTask();
    EXPECT_EQ(transferlist::sizeText(*task).toStdString(), "31.0MB/48.0MB");
    storage->forget();
}

// A waiting upload shows what it sent until the device's check says what it holds, then that: a first try
// (no check answered: its first report is its first block's) shows the megabytes that went, not that block;
// a later check answering less than was sent (the device kept less, or dropped its partial) lowers it.
TEST_F(TransportRunner, AWaitingUploadShowsWhatItSentUntilTheDevicesCheckSaysWhatItHolds) {
    const QString up = "qvNasFilePathUploadWithData";
    constexpr uint64_t kMovie = 50'331'648;  // 48.0MB
    constexpr int64_t kMiB = 1024 * 1024;
    auto task = fileTask(QVTransportTaskTypeUpload, entry("/home/me/movie.mp4", kMovie), "/share/up");
    const struct {
        const char *what;
        QList<int64_t> bytes;  // the try's reports until the road fails
        double held;           // the device's figure afterwards (-1: none said)
        const char *size_text;
    } tries[] = {
        {"a first try, cut after 23 MiB went", {16384, 8 * kMiB, 23 * kMiB}, -1, "23.0MB/48.0MB"},
        {"the next try: the check says 20 MiB", {20 * kMiB, 21 * kMiB}, 20.0 / 48, "20.0MB/48.0MB"},
        {"the next try: the check says 12 MiB", {12 * kMiB, 12 * kMiB + 16384}, 12.0 / 48, "12.0MB/48.0MB"},
    };
    for (const auto &t : tries) {
        SCOPED_TRACE(t.what);
        // The check's figure is said so (its report's status); a first block's is not.
        fake.script(up,
                    (t.held >= 0 ? FakeAnswer().withCheckedBytes(t.bytes) : FakeAnswer().withBytes(t.bytes))
                        .withCode(kQVLinkFailedCode));
        auto r = QVTransportUploadManage::initWithData(task, recorder(), nullptr, stores());
        ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
        ASSERT_EQ(task->taskStatus, QVTransportTaskStatusWait);
        ASSERT_TRUE(task->taskWait.forDevice());
        EXPECT_DOUBLE_EQ(task->taskHeldProgress, t.held);
        EXPECT_EQ(transferlist::sizeText(*task).toStdString(), t.size_text);
    }
}

TEST_F(TransportRunner, ProgressReportsAreTenASecondAtMostAndTheLatestFollows) {
    auto storage = std::make_shared<HandStorage>();
    auto task = fileTask(2, entry("/big.bin", 100000), tmp.path());
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), storage, stores());
    ASSERT_TRUE(storage->waitSent(1));
    // A report every 10 ms for two seconds: at most ten in each second.
    QMap<int64_t, int> perSecond;
    int64_t t = 0;
    for (int i = 1; i <= 200; ++i) {
        const qsizetype before = progress.size();
        storage->bytes(i * 100);
        if (progress.size() > before) ++perSecond[t / 1000];
        clock.advance(10);
        t += 10;
        if (progress.size() > before + 1) ++perSecond[t / 1000];
    }
    for (auto it = perSecond.begin(); it != perSecond.end(); ++it) EXPECT_LE(it.value(), 10) << it.key();
    EXPECT_GE(progress.size(),
              2000 / QVTransportFileRunner::kReportIntervalMs);  // one an interval still goes
    // Reports held back are not lost: the latest state comes when the interval ends.
    clock.advance(QVTransportFileRunner::kReportIntervalMs);
    storage->bytes(30000);
    clock.advance(QVTransportFileRunner::kReportIntervalMs / 2);
    storage->bytes(40000);
    const double held = task->taskProgress;
    EXPECT_NE(progress.last(), held);
    clock.advance(QVTransportFileRunner::kReportIntervalMs);
    EXPECT_EQ(progress.last(), held);
    // A status change is never held back.
    r->pauseDownloadTask();
    EXPECT_EQ(statuses.last(), 3);
    EXPECT_EQ(clock.pending(), 0);
    storage->forget();
}

TEST_F(TransportRunner, FolderDownloadBooksFailuresAndRetriesOnlyThose) {
    QString to = tmp.path() + "/album";
    fake.script("qvNasDownloadFileToLocalPath", FakeAnswer());
    fake.script("qvNasDownloadFileToLocalPath", FakeAnswer().withCode(110201));
    fake.script("qvNasDownloadFileToLocalPath", FakeAnswer().withCode(110010).withBytes({4}));
    fake.script("qvNasDownloadFileToLocalPath", FakeAnswer());
    auto task = folderTask(2, {"a.txt", "b.txt", "c.txt", "d.txt"}, to);
    folderOf(task)->fileInfos[2].fileInfo->size = 100000;  // more than one block: its bytes are reported
    folderOf(task)->isScanProcess = true;                  // its count of files left shown
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    EXPECT_TRUE(QDir(to).exists());
    EXPECT_EQ(task->taskStatus, 6);
    EXPECT_EQ(task->getTaskTitle(), "album");  // none to come: the failed ones are not left
    auto f = folderOf(task);
    EXPECT_EQ(f->freeCount, 0);  // a failed file counts as processed too
    ASSERT_EQ(f->errorFileInfos.size(), 2);
    EXPECT_EQ(f->errorFileInfos[0].errorCode, 110201);
    EXPECT_EQ(f->errorFileInfos[1].alreadySize, 4);

    // The next start sends only the two failed files; a pause after the first keeps the second booked.
    fake.clearCalls();
    fake.script("qvNasDownloadFileToLocalPath", FakeAnswer());
    fake.script("qvNasDownloadFileToLocalPath", FakeAnswer().withCode(120008).held());
    statuses.clear();
    r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    // b booked (its report), c under way.
    ASSERT_TRUE(spinUntil(
        [&] { return fake.callCount("qvNasDownloadFileToLocalPath") == 2 && !statuses.isEmpty(); }));
    // The failed files tried again are what is left (not the folder's cursor, which stays at its end).
    EXPECT_EQ(task->getTaskTitle(), "album(1 left)");
    r->pauseDownloadTask();
    fake.releaseAllHeld();
    drain();
    EXPECT_EQ(task->taskStatus, 3);
    EXPECT_EQ(task->getTaskTitle(), "album(1 left)");
    EXPECT_EQ(sentPaths("qvNasDownloadFileToLocalPath"), (QStringList{"/album/b.txt", "/album/c.txt"}));
    ASSERT_EQ(folderOf(task)->errorFileInfos.size(), 1);
    EXPECT_EQ(folderOf(task)->errorFileInfos[0].fileInfo->name, "c.txt");

    // Resumed: c.txt alone, and the task ends done.
    fake.clearCalls();
    r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    EXPECT_EQ(sentPaths("qvNasDownloadFileToLocalPath"), (QStringList{"/album/c.txt"}));
    EXPECT_EQ(task->taskStatus, 5);
}

TEST_F(TransportRunner, PauseMidFileResumesAtThatFileAndItsLateCancelChangesNothing) {
    fake.script("qvNasDownloadFileToLocalPath", FakeAnswer());
    fake.script("qvNasDownloadFileToLocalPath", FakeAnswer().withBytes({5}).withCode(120008).held());
    auto task = folderTask(2, {"a", "b", "c"}, tmp.path() + "/album");
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    // b held mid-file and c sent beside it (by a worker: waited for, or its call could land after the
    // calls are cleared below and read as the second run's).
    ASSERT_TRUE(spinUntil([&] {
        return fake.heldCount() == 1 && folderOf(task)->freeCount == 2 &&
               fake.callCount("qvNasDownloadFileToLocalPath") == 3;
    }));
    r->pauseDownloadTask();
    const int reports = statuses.size();
    EXPECT_EQ(statuses.last(), 3);
    fake.releaseAllHeld();
    drain();
    EXPECT_EQ(statuses.size(), reports);
    EXPECT_EQ(task->taskStatus, 3);
    EXPECT_EQ(folderOf(task)->freeCount, 2);

    fake.clearCalls();
    r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    EXPECT_EQ(sentPaths("qvNasDownloadFileToLocalPath"), (QStringList{"/album/b", "/album/c"}));
    EXPECT_EQ(task->taskStatus, 5);
}

TEST_F(TransportRunner, UnaskedCancelEndsTheRunAsWaiting) {
    fake.script("qvNasDownloadFileToLocalPath", FakeAnswer().withCode(120008));
    auto task = fileTask(2, entry("/x.bin"), tmp.path());
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    EXPECT_EQ(statuses, (QList<int64_t>{4}));  // reported, so the direction is freed
}

TEST_F(TransportRunner, RefusedPathsAreNeverSent) {
    // Download: "." and ".." device path components (-3); a target outside the chosen folder, names
    // that cannot be local names (-4); a link where the file or its side file goes (-5).
    QTemporaryDir outside;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/in"));
    for (const char *link : {"/in/linked.bin", "/in/side.bin.qvc", "/linkdir"})
        ASSERT_EQ(::symlink(QFile::encodeName(outside.path() + "/t").constData(),
                            QFile::encodeName(tmp.path() + link).constData()),
                  0);
    auto named = [](const QString &path, const QString &name) {
        auto e = entry(path);
        e->name = name;
        return e;
    };
    const auto at = [&](const QString &sub) { return QVNasPathInfo::sharePath(tmp.path() + sub, 0); };
    struct Case {
        QVFileInfoPtr file;
        QVNasPathInfoPtr to;
        int64_t code;
    } cases[] = {
        {entry("/a/../etc/passwd"), at(""), -3},
        {entry("/a/./x"), at(""), -3},
        {entry("/a/ok"), at("/../out"), -4},
        {named("/a/..", ".."), at(""), -4},
        {named("/a/b", "a/b"), at(""), -4},
        {named("/a/c", "c\x01"), at(""), -4},
        {entry("/a/" + QString(256, 'n')), at(""), -4},  // past the system's 255 bytes
        {entry("/a/linked.bin"), at("/in"), -5},
        {entry("/a/side.bin"), at("/in"), -5},
        {entry("/a/f.bin"), at("/linkdir/deeper"), -5},
    };
    auto f = std::make_shared<QVTaskFolderInfo>();
    f->taskId = 9;
    for (const Case &c : cases) f->fileInfos.append({c.file, c.to});
    f->freeCount = f->fileInfos.size();
    auto task = folderTask(2, {}, tmp.path());
    task->setTaskOperateInfo(f);
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    // The checks of a file's own names run where the request runs: their refusals are its answers.
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    EXPECT_EQ(fake.callCount("qvNasDownloadFileToLocalPath"), 0);
    EXPECT_EQ(task->taskStatus, 6);
    ASSERT_EQ(folderOf(task)->errorFileInfos.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(folderOf(task)->errorFileInfos[i].errorCode, cases[i].code)
            << cases[i].file->path.toStdString();
    EXPECT_FALSE(QDir(tmp.path() + "/../out").exists());
    EXPECT_TRUE(QDir(outside.path()).isEmpty());

    // Upload into a folder whose name holds ":": every file fails with -3, nothing sent; the first
    // report is 0.01.
    statuses.clear();
    progress.clear();
    task = folderTask(1, {"a", "b"}, "/share/bad:name");
    auto u = QVTransportUploadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return u->isClosed(); }));
    EXPECT_EQ(fake.callCount("qvNasFilePathUploadWithData"), 0);
    EXPECT_EQ(progress.first(), static_cast<double>(0.01f));
    EXPECT_EQ(statuses, (QList<int64_t>{1, 6}));
    EXPECT_EQ(folderOf(task)->errorFileInfos.size(), 2);

    // Upload entries named "." or ".." (or going into such a folder) never reach the device: -3.
    task = folderTask(1, {"..", "."}, "/share/in");
    folderOf(task)->fileInfos.append({entry("/album/x"), QVNasPathInfo::sharePath("/share/in/../etc", 1)});
    folderOf(task)->freeCount = 3;
    u = QVTransportUploadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return u->isClosed(); }));
    EXPECT_EQ(fake.callCount("qvNasFilePathUploadWithData"), 0);
    ASSERT_EQ(folderOf(task)->errorFileInfos.size(), 3);
    for (const auto &e : folderOf(task)->errorFileInfos) EXPECT_EQ(e.errorCode, -3);
}

TEST_F(TransportRunner, EmptyUploadFolderOutcomeByName) {
    const struct {
        const char *name;
        int64_t status, error;
    } cases[] = {{"plain", 5, 0}, {"what?", 6, -3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto task = folderTask(1, {}, "/share");
        folderOf(task)->name = c.name;
        auto u = QVTransportUploadManage::initWithData(task, recorder(), nullptr, stores());
        EXPECT_EQ(task->taskStatus, c.status);
        EXPECT_EQ(task->taskErrorCode, c.error);
    }
}

TEST_F(TransportRunner, UploadSendsEachFileToItsDeviceFolder) {
    fake.script("qvNasFilePathUploadWithData", FakeAnswer().withBytes({4}).withCode(110001));
    auto task = folderTask(1, {"写真 1.jpg", "a.b.c.txt"}, "/share/up");
    for (auto &e : folderOf(task)->fileInfos) e.fileInfo->size = 100000;  // bytes reported as they go
    auto u = QVTransportUploadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return u->isClosed(); }));
    EXPECT_EQ(sentPaths("qvNasFilePathUploadWithData"),
              (QStringList{"/share/up/写真 1.jpg", "/share/up/a.b.c.txt"}));
    EXPECT_EQ(task->taskStatus, 6);
    ASSERT_EQ(folderOf(task)->errorFileInfos.size(), 1);
    EXPECT_EQ(folderOf(task)->errorFileInfos[0].alreadySize, 4);
    EXPECT_EQ(folderOf(task)->errorFileInfos[0].errorCode, 110001);
}

TEST_F(TransportRunner, EachUploadedFileAnnouncesItsDeviceFolder) {
    fake.script("qvNasFilePathUploadWithData", FakeAnswer().withCode(110001));
    auto task = folderTask(1, {"failed.txt", "arrived.txt"}, "/share/up");
    drain();  // what earlier runs posted is heard before listening
    QStringList heard;
    QObject context;
    QObject::connect(
        &QVFolderChanges::shared(), &QVFolderChanges::folderChanged, &context,
        [&](qint64 bucket, const QString &path) { heard << QStringLiteral("%1:%2").arg(bucket).arg(path); });
    auto u = QVTransportUploadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return u->isClosed(); }));
    drain();
    // Only the file that arrived; the failed one changed nothing there.
    EXPECT_EQ(heard, QStringList{"0:/share/up"});
}

TEST_F(TransportRunner, AnUploadFileThatBecameALinkSinceTheScanIsNotSent) {
    QTemporaryDir outside;
    const QString up = tmp.path() + "/up";
    touch(up + "/real.txt", 10);
    touch(outside.path() + "/secret.txt", 10);
    ASSERT_TRUE(QFile::link(outside.path() + "/secret.txt", up + "/swapped.txt"));
    ASSERT_TRUE(QFile::link(outside.path(), up + "/sub"));
    auto task = folderTask(1, {}, "/share/up");
    auto f = folderOf(task);
    f->path = up + "/";
    for (const char *name : {"real.txt", "swapped.txt", "sub/secret.txt"}) {
        auto e = entry(up + "/" + name);
        f->fileInfos.append({e, QVNasPathInfo::sharePath("/share/up", 1)});
    }
    f->freeCount = f->fileInfos.size();
    auto u = QVTransportUploadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return u->isClosed(); }));
    EXPECT_EQ(sentPaths("qvNasFilePathUploadWithData"), (QStringList{"/share/up/real.txt"}));
    EXPECT_EQ(task->taskStatus, 6);
    ASSERT_EQ(f->errorFileInfos.size(), 2);
    for (const auto &e : f->errorFileInfos) EXPECT_EQ(e.errorCode, -5) << e.fileInfo->path.toStdString();
}

TEST_F(TransportRunner, ADeviceFileChangedBetweenAttemptsIsFetchedOnceMoreFromZero) {
    const struct {
        int64_t second;
        int64_t status;
    } cases[] = {{0, 5}, {110258, 6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        fake.clearCalls();
        for (const char *s : {".qvc", ".qvc.cfg", ".qvc.uuid"}) touch(tmp.path() + "/movie.mkv" + s);
        fake.script("qvNasDownloadFileToLocalPath", FakeAnswer().withCode(110258).withBytes({7}));
        fake.script("qvNasDownloadFileToLocalPath", FakeAnswer().withCode(c.second));
        auto task = fileTask(2, entry("/v/movie.mkv", 10), tmp.path());
        auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
        ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
        EXPECT_EQ(fake.callCount("qvNasDownloadFileToLocalPath"), 2);  // once more, not forever
        EXPECT_EQ(task->taskStatus, c.status);
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{});
    }
}

// Side files of another id at a file's name: the file starts over, and just before, they are removed
// unless a download is at work on them (its partial file locked: here a descriptor of the test's own,
// as another download's). Found once more after the start over, the file fails in words of its own.
TEST_F(TransportRunner, AStartOverNeverRemovesSideFilesADownloadIsAtWorkOn) {
    const struct {
        bool locked;
        int64_t second;
        int64_t status, code;
        bool kept;
    } cases[] = {
        {false, 0, 5, 0, false}, {true, 0, 5, 0, true}, {false, 110258, 6, kQVPartialOfAnotherCode, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("locked %1, then %2").arg(c.locked).arg(c.second).toStdString());
        fake.clearCalls();
        for (const char *s : {".qvc", ".qvc.cfg", ".qvc.uuid"}) touch(tmp.path() + "/movie.mkv" + s);
        const int fd =
            ::open(QFile::encodeName(tmp.path() + "/movie.mkv.qvc").constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (c.locked) {
            ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
        }
        fake.script("qvNasDownloadFileToLocalPath", FakeAnswer().withCode(110258));
        fake.script("qvNasDownloadFileToLocalPath", FakeAnswer().withCode(c.second));
        auto task = fileTask(2, entry("/v/movie.mkv", 10), tmp.path());
        auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
        ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
        ::close(fd);
        EXPECT_EQ(fake.callCount("qvNasDownloadFileToLocalPath"), 2);
        EXPECT_EQ(task->taskStatus, c.status);
        EXPECT_EQ(task->taskErrorCode, c.code);
        const QStringList side = {"movie.mkv.qvc", "movie.mkv.qvc.cfg", "movie.mkv.qvc.uuid"};
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), c.kept ? side : QStringList{});
        for (const QString &n : side) QFile::remove(tmp.path() + "/" + n);
    }
    EXPECT_EQ(QVPrivateTools::getErrorMessage(kQVPartialOfAnotherCode),
              QStringLiteral("Another download is using this name. Try again once it has finished"));
}

// A placement killed between the claim of the name (an empty file, where the disk has neither a no-replace
// rename nor hard links) and the rename over it leaves the claim beside the complete partial file, its id
// and its resume file (removed only once the file is in place): deleting the task removes it with the side
// files (also when the resume file went first). A file of the user's at the name never goes: one with
// content, one older than the partial file's last write, one beside a download still short of its end,
// beside side files not of a download, or while a download is at work.
TEST_F(TransportRunner, DeletingADownloadRemovesTheClaimAKilledPlacementLeftAndNeverAUsersFile) {
    enum class Odd { None, NoRecord, Content, Older, Short, NotAnId, AtWork };
    const struct {
        const char *name;
        Odd odd;
        bool claimRemoved;
    } cases[] = {{"the claim", Odd::None, true},     {"no resume file", Odd::NoRecord, true},
                 {"content", Odd::Content, false},   {"older", Odd::Older, false},
                 {"still short", Odd::Short, false}, {"not an id", Odd::NotAnId, false},
                 {"at work", Odd::AtWork, false}};
    constexpr qint64 kSize = 4096;  // the device file's
    const QString dir = tmp.path();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = dir + "/film.mkv";
        touch(name + ".qvc", c.odd == Odd::Short ? kSize / 2 : kSize);
        {
            QFile id(name + ".qvc.uuid");
            ASSERT_TRUE(id.open(QIODevice::WriteOnly));
            id.write(c.odd == Odd::NotAnId ? "not an id at all" : "0123456789ABCDEF0123456789ABCDEF");
        }
        if (c.odd != Odd::NoRecord) touch(name + ".qvc.cfg", 40);
        touch(name, c.odd == Odd::Content ? 10 : 0);
        const QByteArray claim = QFile::encodeName(name);
        if (c.odd == Odd::Older) {
            const timespec then[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, claim.constData(), then, 0), 0);
        }
        int held = -1;
        if (c.odd == Odd::AtWork) {
            held = ::open(QFile::encodeName(name + ".qvc").constData(), O_WRONLY | O_CLOEXEC);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &fl), 0);
        }
        QVTransportDownloadManage::removeSideFiles(dir, "film.mkv", kSize);
        if (held >= 0) ::close(held);
        EXPECT_EQ(QDir(dir).entryList(QDir::Files), c.claimRemoved ? QStringList{} : QStringList{"film.mkv"});
        for (const QString &n : QDir(dir).entryList(QDir::Files)) QFile::remove(dir + "/" + n);
    }
}

TEST_F(TransportRunner, AFolderSendsTheNextFilesWhileTheFirstIsUnderWayAndBooksThemInOrder) {
    const QString dl = "qvNasDownloadFileToLocalPath";
    fake.script(dl, FakeAnswer().held());            // a
    fake.script(dl, FakeAnswer().withCode(110201));  // b: ends before a
    fake.script(dl, FakeAnswer());                   // c: ends before a
    fake.script(dl, FakeAnswer().withCode(110201));  // d: ends before a
    fake.script(dl, FakeAnswer().held());            // e
    auto task = folderTask(2, {"a", "b", "c", "d", "e"}, tmp.path() + "/album");
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(dl) == 5; }));  // files of one block: all out
    drain();                                                          // b, c and d answered
    EXPECT_TRUE(folderOf(task)->errorFileInfos.isEmpty());            // and wait for a
    EXPECT_EQ(folderOf(task)->freeCount, 5);
    ASSERT_TRUE(fake.releaseHeld());  // a
    // a booked, then b, c and d, already in, booked after it in their order.
    ASSERT_TRUE(spinUntil([&] { return folderOf(task)->freeCount == 1; }));
    ASSERT_EQ(folderOf(task)->errorFileInfos.size(), 2);
    EXPECT_EQ(folderOf(task)->errorFileInfos[0].fileInfo->name, "b");
    EXPECT_EQ(folderOf(task)->errorFileInfos[1].fileInfo->name, "d");
    ASSERT_TRUE(fake.releaseHeld());  // e
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    EXPECT_EQ(sentPaths(dl), (QStringList{"/album/a", "/album/b", "/album/c", "/album/d", "/album/e"}));
    EXPECT_EQ(task->taskStatus, 6);  // two failed
}

TEST_F(TransportRunner, FilesOfOneBlockGoOutAsManyAtOnceAsTheLaneRunsAndOneMoreForEachAnswer) {
    const QString dl = "qvNasDownloadFileToLocalPath";
    const int count = QVTransportFileRunner::kLaneWidth + 4;
    auto task = heldSmallFolder(count);
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    const int bound = QVTransportFileRunner::kLaneWidth;
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(dl) == bound; }));
    drain();
    EXPECT_EQ(fake.callCount(dl), bound);  // no answer yet: no more
    ASSERT_TRUE(fake.releaseHeld());       // the first answered: one more out
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(dl) == bound + 1; }));
    drain();
    EXPECT_EQ(fake.callCount(dl), bound + 1);
    while (!r->isClosed()) {
        fake.releaseAllHeld();
        drain();
    }
    QStringList expected;
    for (int i = 0; i < count; ++i) expected << QStringLiteral("/album/f%1").arg(i, 2, 10, QLatin1Char('0'));
    EXPECT_EQ(sentPaths(dl), expected);
    EXPECT_EQ(task->taskStatus, 5);
}

// A device that stops answering fails no file: the current one times out, nothing moved since, so the run
// stops waiting for the device with every file still to do and takes back the ones it sent ahead.
TEST_F(TransportRunner, ASilentDeviceFailsNoFileAndTheRunWaitsForItWithEveryFileStillToDo) {
    const QString dl = "qvNasDownloadFileToLocalPath";
    const int bound = QVTransportFileRunner::kLaneWidth;
    const int count = bound + 4;
    auto task = heldSmallFolder(count);
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(dl) == bound; }));
    clock.advance(QVTransportFileRunner::kTimeoutMs + 1);
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    EXPECT_EQ(task->taskStatus, QVTransportTaskStatusWait);
    EXPECT_TRUE(task->taskWait.forDevice());
    EXPECT_TRUE(folderOf(task)->errorFileInfos.isEmpty());
    EXPECT_EQ(folderOf(task)->freeCount, count);
    // Every one under way, also one a worker was still sending when the clock moved.
    EXPECT_TRUE(spinUntil([&] { return fake.callCount("qvNasCancelDownloadFileWithRequest") == bound; }));
    fake.releaseAllHeld();
    drain();
    EXPECT_EQ(fake.callCount(dl), bound);  // nothing more went out

    // The next run (the device back) sends every file from the first, and the task ends done.
    fake.clearCalls();
    r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    while (!r->isClosed()) {
        fake.releaseAllHeld();
        drain();
    }
    EXPECT_EQ(fake.callCount(dl), count);
    EXPECT_EQ(task->taskStatus, QVTransportTaskStatusFinish);
    EXPECT_FALSE(task->taskWait.forDevice());
}

// A connection cut mid-file stops the run at once, waiting for the device, with no file booked as failed and
// nothing more sent: its job decides when it goes again. The run tells what it did before: whether the
// device answered (bytes moved) and whether something stayed (a file arrived; a transfer that started
// further on than the file's earlier attempts).
TEST_F(TransportRunner, ARoadFailureStopsTheRunAndTellsWhatMovedAndWhatStayed) {
    const QString dl = "qvNasDownloadFileToLocalPath";
    fake.setDefaultAnswer(dl, FakeAnswer().withCode(-9003));     // the device gone from the third call
    fake.script(dl, FakeAnswer());                               // a
    fake.script(dl, FakeAnswer().withCode(kQVDownloadCutCode));  // b: cut (a arrived since the start)
    auto task = folderTask(2, {"a", "b", "c"}, tmp.path() + "/album");
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores(), plan());
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    EXPECT_EQ(task->taskStatus, QVTransportTaskStatusWait);
    EXPECT_TRUE(task->taskWait.forDevice());
    EXPECT_EQ(lastEnd.status, QVTransportTaskStatusWait);
    EXPECT_EQ(lastEnd.roadCode, kQVDownloadCutCode);
    EXPECT_EQ(lastEnd.file, "/album/b");
    EXPECT_EQ(lastEnd.fileName, "b");
    EXPECT_TRUE(lastEnd.kept);  // a arrived
    EXPECT_GE(lastEnd.arrived, 1);
    EXPECT_TRUE(folderOf(task)->errorFileInfos.isEmpty());
    EXPECT_EQ(folderOf(task)->freeCount, 2);  // a done; b and c to do
    // A request the stop found under way (c's, sent beside b's) is cancelled, but the fake answers it all
    // the same: its answer must come before the answers scripted below, or it takes the first of them.
    apptest::settleWorkers();
    EXPECT_EQ(sentPaths(dl).count("/album/b"), 1);  // not sent again by the run

    // A big file cut after bytes came: the device answered, nothing kept; the next attempt starting further
    // on (its partial grew) kept something; one starting where an earlier one did kept nothing.
    const struct {
        const char *what;
        QList<int64_t> bytes;
        bool kept;
    } attempts[] = {{"first cut", {16384, 40000}, false},
                    {"from the start again", {16384, 30000}, false},
                    {"from its partial", {40000 + 16384, 60000}, true},
                    {"from the same partial", {40000 + 16384, 70000}, false}};
    fake.clearCalls();
    auto big = fileTask(2, entry("/big.bin", 100000), tmp.path());
    for (const auto &a : attempts) {
        SCOPED_TRACE(a.what);
        fake.script(dl, FakeAnswer().withCode(kQVLinkFailedCode).withBytes(a.bytes));
        r = QVTransportDownloadManage::initWithData(big, recorder(), nullptr, stores(), plan());
        ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
        EXPECT_EQ(big->taskStatus, QVTransportTaskStatusWait);
        EXPECT_TRUE(lastEnd.answered);
        EXPECT_EQ(lastEnd.kept, a.kept);
        EXPECT_EQ(lastEnd.arrived, 0);
    }
    EXPECT_EQ(fake.callCount(dl), static_cast<int>(std::size(attempts)));
    fake.setDefaultAnswer(dl, FakeAnswer());
    r = QVTransportDownloadManage::initWithData(big, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    EXPECT_EQ(big->taskStatus, QVTransportTaskStatusFinish);
    EXPECT_EQ(big->taskErrorCode, 0);
}

// A folder's files fail on the road to the device one connect each at most: the first such end stops the
// sending, and a run trying the device again asks it with one request until it answers.
TEST_F(TransportRunner, ARefusedRoadStopsTheSendingAndARetryAsksOnce) {
    const QString dl = "qvNasDownloadFileToLocalPath";
    fake.setDefaultAnswer(dl, FakeAnswer().withCode(kQVLinkFailedCode));
    auto task = folderTask(2, {"a", "b", "c", "d", "e", "f"}, tmp.path() + "/album",
                           static_cast<uint64_t>(QVTransportFileRunner::kOneBlockBytes) + 1);
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores(), plan());
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    drain();
    EXPECT_LE(fake.callCount(dl), QVTransportFileRunner::kLaneWidth);  // not one per file
    EXPECT_FALSE(lastEnd.answered);
    EXPECT_EQ(folderOf(task)->freeCount, 6);

    fake.clearCalls();
    r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores(), plan(true));
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    drain();
    EXPECT_EQ(fake.callCount(dl), 1);

    // Once the device answers, the lane fills again.
    fake.clearCalls();
    fake.setDefaultAnswer(dl, FakeAnswer().held());
    r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores(), plan(true));
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(dl) == 1; }));
    drain();
    EXPECT_EQ(fake.callCount(dl), 1);  // the probe alone
    ASSERT_TRUE(fake.releaseHeld());
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(dl) == 1 + QVTransportFileRunner::kLaneWidth; }));
    while (!r->isClosed()) {
        fake.releaseAllHeld();
        drain();
    }
    EXPECT_EQ(task->taskStatus, QVTransportTaskStatusFinish);
}

TEST_F(TransportRunner, FilesWithProgressOfTheirOwnGoOutAsManyAtOnceAsTheLaneRunsToo) {
    const QString dl = "qvNasDownloadFileToLocalPath";
    for (int i = 0; i < 4; ++i) fake.script(dl, FakeAnswer().held());
    auto task = folderTask(2, {"a", "b", "c", "d"}, tmp.path() + "/album",
                           static_cast<uint64_t>(QVTransportFileRunner::kOneBlockBytes) + 1);
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(dl) == 2; }));
    drain();
    EXPECT_EQ(fake.callCount(dl), 2);
    ASSERT_TRUE(fake.releaseHeld());  // a
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(dl) == 3; }));
    drain();
    EXPECT_EQ(fake.callCount(dl), 3);
    while (!r->isClosed()) {
        fake.releaseAllHeld();
        drain();
    }
    EXPECT_EQ(task->taskStatus, 5);
}

TEST_F(TransportRunner, AStopTakesBackEveryFileSentAheadAndTheirLateAnswersChangeNothing) {
    const QString dl = "qvNasDownloadFileToLocalPath";
    const int count = QVTransportFileRunner::kLaneWidth + 4;
    auto task = heldSmallFolder(count);
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    const int bound = QVTransportFileRunner::kLaneWidth;
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(dl) == bound; }));
    r->pauseDownloadTask();
    // Every one under way, also one a worker was still sending when the clock moved.
    EXPECT_TRUE(spinUntil([&] { return fake.callCount("qvNasCancelDownloadFileWithRequest") == bound; }));
    EXPECT_EQ(task->taskStatus, 3);
    fake.releaseAllHeld();
    drain();
    EXPECT_EQ(fake.callCount(dl), bound);  // nothing more went out
    EXPECT_EQ(folderOf(task)->freeCount, count);
    EXPECT_TRUE(folderOf(task)->errorFileInfos.isEmpty());
    EXPECT_EQ(task->taskStatus, 3);
}

TEST_F(TransportRunner, FolderFileEndsAreHandedOverTogetherTheLastBeforeTheEndAndNothingAfter) {
    const QString dl = "qvNasDownloadFileToLocalPath";
    fake.script(dl, FakeAnswer().withCode(110201));  // a
    fake.script(dl, FakeAnswer());                   // b
    fake.script(dl, FakeAnswer().held());            // c
    fake.script(dl, FakeAnswer().held());            // d
    auto task = folderTask(2, {"a", "b", "c", "d"}, tmp.path() + "/album");
    auto f = folderOf(task);
    f->isInsertDatabase = true;  // its rows stored: each end is stored as it comes
    qsizetype reportsAtEnd = -1;
    auto r =
        QVTransportDownloadManage::initWithData(task, recorder(), nullptr, [&](QVFolderStore s, bool atEnd) {
            if (atEnd) reportsAtEnd = statuses.size();
            handed.append({std::move(s), atEnd});
        });
    const auto freeCountIn = [](const QVFolderStore &s) {
        auto item = plat::KeyedUnarchiver::unarchiveObjectWithData<QVTaskFolderInfo>(s.item);
        return item ? item->freeCount : -1;
    };
    ASSERT_TRUE(spinUntil([&] { return f->freeCount == 2 && fake.heldCount() == 2; }));  // c and d under way
    EXPECT_TRUE(handed.isEmpty());  // nothing stored per file

    // The interval's store: a's failure and the item as it stands.
    clock.advance(QVTransportFileRunner::kStoreIntervalMs);
    ASSERT_EQ(handed.size(), 1);
    EXPECT_FALSE(handed[0].second);
    EXPECT_EQ(handed[0].first.taskId, task->task_id);
    ASSERT_EQ(handed[0].first.failed.size(), 1);
    EXPECT_EQ(handed[0].first.failed[0].path, "/album/a");
    EXPECT_EQ(handed[0].first.failed[0].errorCode, 110201);
    EXPECT_EQ(freeCountIn(handed[0].first), 2);

    // c is booked, then the pause: its end goes as the runner ends, before the paused report.
    ASSERT_TRUE(fake.releaseHeld());
    ASSERT_TRUE(spinUntil([&] { return f->freeCount == 1; }));
    const qsizetype reportsBefore = statuses.size();
    r->pauseDownloadTask();
    ASSERT_EQ(handed.size(), 2);
    EXPECT_TRUE(handed[1].second);
    EXPECT_TRUE(handed[1].first.failed.isEmpty());
    EXPECT_EQ(freeCountIn(handed[1].first), 1);
    EXPECT_EQ(reportsAtEnd, reportsBefore);  // before the paused report
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.last(), 3);
    fake.releaseAllHeld();
    drain();
    clock.advance(QVTransportFileRunner::kStoreIntervalMs);
    EXPECT_EQ(handed.size(), 2);  // nothing after the end
}

TEST_F(TransportRunner, AResumedFolderCountsFilesWholeAtTheirTargetUntilTwoAreNot) {
    // A run killed between stores: a and b had arrived, c was under way and d, sent ahead, had arrived.
    const QString to = tmp.path() + "/album";
    for (const char *n : {"a", "b", "d"}) touch(to + "/" + n, 10);
    touch(to + "/c", 3);  // partial: sent again
    auto task = folderTask(2, {"a", "b", "c", "d", "e", "f"}, to);
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    EXPECT_EQ(sentPaths("qvNasDownloadFileToLocalPath"), (QStringList{"/album/c", "/album/e", "/album/f"}));
    EXPECT_EQ(task->taskStatus, 5);
}

TEST_F(TransportRunner, AResumedFolderChecksFilesWholeUntilAsManyAsCanBeInFlightAreNot) {
    // A run killed with b current and the eight after it sent ahead: a had been booked, not stored, and
    // of those in flight c, e, g and j had arrived in any order; k and l were never sent.
    const QString to = tmp.path() + "/album";
    for (const char *n : {"a", "c", "e", "g", "j"}) touch(to + "/" + n, 10);
    touch(to + "/f", 3);  // partial
    auto task = folderTask(2, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}, to);
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    // Nothing that had arrived is fetched again.
    EXPECT_EQ(
        sentPaths("qvNasDownloadFileToLocalPath"),
        (QStringList{"/album/b", "/album/d", "/album/f", "/album/h", "/album/i", "/album/k", "/album/l"}));
    EXPECT_EQ(task->taskStatus, 5);
}

TEST_F(TransportRunner, AFileOfOneBlockPostsNoProgressOfItsOwn) {
    const struct {
        uint64_t size;
        int64_t bytes;
        QList<double> progress;
    } cases[] = {
        {10, 4, {1.0}}, {QVTransportFileRunner::kOneBlockBytes, 4096, {1.0}}, {100000, 10000, {0.1f, 1.0}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        progress.clear();
        fake.script("qvNasDownloadFileToLocalPath", FakeAnswer().withBytes({c.bytes}).held());
        auto task = fileTask(2, entry("/f.bin", c.size), tmp.path());
        auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
        ASSERT_TRUE(spinUntil([&] { return fake.heldCount() == 1; }));
        ASSERT_TRUE(fake.releaseHeld());
        ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
        EXPECT_EQ(progress, c.progress);
    }
}

TEST_F(TransportRunner, ALocalFolderSwappedForALinkBetweenFilesRefusesTheFilesAfter) {
    const QString dl = "qvNasDownloadFileToLocalPath";
    QTemporaryDir outside;
    const QString to = tmp.path() + "/album";
    // The files in flight at once held, and one more after them.
    const int inFlight = QVTransportFileRunner::kLaneWidth;
    QStringList names, sent;
    for (int i = 0; i <= inFlight; ++i) names << QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
    for (int i = 0; i < inFlight; ++i) {
        fake.script(dl, FakeAnswer().held());
        sent << "/album/" + names[i];
    }
    auto task = folderTask(2, names, to);
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return fake.callCount(dl) == inFlight; }));
    ASSERT_TRUE(QDir().rename(to, tmp.path() + "/moved"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(to).constData()), 0);
    fake.releaseAllHeld();
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    EXPECT_EQ(sentPaths(dl), sent);
    ASSERT_EQ(folderOf(task)->errorFileInfos.size(), 1);
    EXPECT_EQ(folderOf(task)->errorFileInfos[0].errorCode, kQVLocalLinkCode);
}

TEST_F(TransportRunner, EachLocalFolderIsResolvedOnceForAllItsFiles) {
    // Files of two folders taken in turn: each folder is walked (and made) once, not once per file.
    const QString dl = "qvNasDownloadFileToLocalPath";
    auto f = std::make_shared<QVTaskFolderInfo>();
    f->taskId = 9;
    for (int i = 0; i < 8; ++i)
        f->fileInfos.append({entry(QStringLiteral("/album/f%1").arg(i)),
                             QVNasPathInfo::sharePath(tmp.path() + (i % 2 ? "/album/x" : "/album/y"), 0)});
    f->freeCount = f->fileInfos.size();
    auto task = folderTask(2, {}, tmp.path());
    task->setTaskOperateInfo(f);
    const int64_t before = QVTransportDownloadManage::localFolderResolutions();
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores());
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    EXPECT_EQ(task->taskStatus, 5);
    EXPECT_EQ(fake.callCount(dl), 8);
    EXPECT_EQ(QVTransportDownloadManage::localFolderResolutions() - before, 2);
    EXPECT_TRUE(QDir(tmp.path() + "/album/x").exists());
    EXPECT_TRUE(QDir(tmp.path() + "/album/y").exists());
}

// A file its job set aside is not sent: it ends at once with its own code and words, the run goes on with
// the rest and ends failed with that file alone. And a file that ended no longer has a resume mark: the
// marks stay as few as the files under way, not one per file of the folder.
TEST_F(TransportRunner, AFileSetAsideIsNotSentAndFailsInWordsWhileTheRestGoesAndEndedFilesLeaveNoMark) {
    const QString dl = "qvNasDownloadFileToLocalPath";
    const auto size = static_cast<uint64_t>(QVTransportFileRunner::kOneBlockBytes) * 4;  // with progress
    fake.setDefaultAnswer(dl, FakeAnswer().withBytes({16384, 32384, static_cast<int64_t>(size)}));
    auto task = folderTask(2, {"a", "b", "c", "d"}, tmp.path() + "/album", size);
    QVTransportFileRunner::Plan p = plan();
    p.setAside = {{"/album/b", kQVFileCutCode}};
    auto r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores(), std::move(p));
    ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
    drain();
    EXPECT_TRUE(task->retryResumeMarks.isEmpty()) << task->retryResumeMarks.size();
    EXPECT_EQ(sentPaths(dl), QStringList({"/album/a", "/album/c", "/album/d"}));
    EXPECT_EQ(task->taskStatus, QVTransportTaskStatusFail);
    EXPECT_EQ(lastEnd.status, QVTransportTaskStatusFail);
    EXPECT_EQ(lastEnd.arrived, 3);
    EXPECT_EQ(lastEnd.roadCode, 0);
    ASSERT_EQ(folderOf(task)->errorFileInfos.size(), 1);
    EXPECT_EQ(folderOf(task)->errorFileInfos[0].fileInfo->path, "/album/b");
    EXPECT_EQ(folderOf(task)->errorFileInfos[0].errorCode, kQVFileCutCode);
    EXPECT_FALSE(qvIsTransientCode(kQVFileCutCode));
    EXPECT_EQ(QVPrivateTools::getErrorMessage(kQVFileCutCode), "The device cut this file 6 times");
}

// Whether the device answered in a run is read once, where the replies are (the run's feed), and the run's
// end record carries it: a reply of another file, an upload's check, bytes of the file, a probe the device
// answered make it so; a run with no reply (a cut before any byte, a refused road, a probe refused, files
// found whole or set aside without a request) does not.
TEST_F(TransportRunner, TheRunsEndRecordSaysWhetherTheDeviceAnsweredInIt) {
    const QString dl = "qvNasDownloadFileToLocalPath", up = "qvNasFilePathUploadWithData";
    const FakeAnswer cutBare = FakeAnswer().withCode(kQVDownloadCutCode);
    const struct {
        const char *what;
        int64_t type;
        QStringList files;
        QList<FakeAnswer> answers;  // in the order the files go out
        bool probe;
        QStringList setAside;
        bool answered;
    } cases[] = {
        {"a reply of another file", 2, {"a", "b"}, {FakeAnswer(), cutBare}, false, {}, true},
        {"the device's reply refusing another file",
         2,
         {"a", "b"},
         {FakeAnswer().withCode(110202), cutBare},
         false,
         {},
         true},
        {"an upload's check",
         1,
         {"a"},
         {FakeAnswer().withCheckedBytes({0}).withCode(kQVLinkNoReplyCode)},
         false,
         {},
         true},
        {"bytes of the file",
         2,
         {"a"},
         {FakeAnswer().withBytes({16384}).withCode(kQVDownloadCutCode)},
         false,
         {},
         true},
        {"none: cut before any byte", 2, {"a"}, {cutBare}, false, {}, false},
        {"none: the road refused",
         2,
         {"a", "b"},
         {FakeAnswer().withCode(kQVLinkFailedCode)},
         false,
         {},
         false},
        {"none: a reset", 2, {"a"}, {FakeAnswer().withCode(kQVConnectionLostCode)}, false, {}, false},
        {"none: a file set aside, the next cut", 2, {"a", "b"}, {cutBare}, false, {"a"}, false},
        {"a probe answered", 2, {"a", "b"}, {FakeAnswer(), cutBare}, true, {}, true},
        {"a probe refused", 2, {"a", "b"}, {FakeAnswer().withCode(kQVLinkFailedCode)}, true, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString call = c.type == 2 ? dl : up;
        fake.clearCalls();
        fake.setDefaultAnswer(call, cutBare);
        for (const FakeAnswer &a : c.answers) fake.script(call, a);
        const auto size = static_cast<uint64_t>(QVTransportFileRunner::kOneBlockBytes) * 4;
        // An upload's: a single file (the check is its request's first report).
        auto task = c.type == 2 ? folderTask(c.type, c.files, tmp.path() + "/answered", size)
                                : fileTask(c.type, entry("/home/me/a.bin", size), "/share/up");
        QVTransportFileRunner::Plan p = plan(c.probe);
        for (const QString &f : c.setAside) p.setAside.insert("/album/" + f, kQVFileCutCode);
        lastEnd = QVRunEnd{};
        std::shared_ptr<QVTransportFileRunner> r;
        if (c.type == 2)
            r = QVTransportDownloadManage::initWithData(task, recorder(), nullptr, stores(), std::move(p));
        else
            r = QVTransportUploadManage::initWithData(task, recorder(), nullptr, stores(), std::move(p));
        ASSERT_TRUE(spinUntil([&] { return r->isClosed(); }));
        apptest::settleWorkers();
        drain();
        EXPECT_NE(lastEnd.roadCode, 0);
        EXPECT_EQ(lastEnd.answered, c.answered);
    }
    fake.setDefaultAnswer(dl, FakeAnswer());
    fake.setDefaultAnswer(up, FakeAnswer());
}
