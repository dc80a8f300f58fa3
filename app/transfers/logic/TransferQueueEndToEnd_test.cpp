// The transfer queue end to end: the scheduler and its runs on the main thread, the real framework and
// SDK, and the device emulator in this process on 127.0.0.2, in a network namespace of the test's own
// (ctest runs it through scripts/netns-run as app_transfer_queue_e2e, since the service's start binds the
// discovery ports).
#include <QDateTime>
#include <QDirIterator>

#include "bridge/DeviceSdk.h"
#include "jobs/QVFolderChanges.h"
#include "platform/Locale.h"
#include "platform/Log.h"
#include "session/QVSingletonData.h"
#include "testing/NoExchangeOnMain.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVOperateTransportManage.h"
#include "transfers/logic/QVSafeLocalPath.h"
#include "transfers/logic/QVTaskDBMannager.h"
#include "transfers/logic/QVTransferRows.h"
#include "transfers/logic/QVTransportFileRunner.h"
#include "transfers/logic/transfer_queue_e2e_util.h"

using namespace transfertest;
using namespace queuee2e;

namespace {

// A device exchange on the main thread fails the test.
class TransferQueueEndToEnd : public QueueOnEmulator {
  protected:
    void TearDown() override {
        if (up) {
            EXPECT_GT(apptest::NoExchangeOnMain::offMain(), 0)
                << "the check saw none of the test's exchanges";
        }
        QueueOnEmulator::TearDown();
    }
    apptest::NoExchangeOnMain noExchangeOnMain;
};

TEST_F(TransferQueueEndToEnd, FilesAndFoldersBothWaysArriveWholeOneTaskPerDirection) {
    // On the device: a folder with awkward names, an empty file, nested folders; and two single files.
    const QStringList downNames = {"a b.txt", "x.y.z.bin", "照片 一.jpg", "empty.txt", "sub/deeper/leaf.dat"};
    writeRandom(devicePath("/share/down/sub/.hidden"), 10, 0);  // dot names are left out of listings
    int seed = 1;
    for (const QString &n : downNames) {
        ++seed;
        writeRandom(devicePath("/share/down/" + n), n.startsWith("empty") ? 0 : 3000 + 7919 * seed, seed);
    }
    writeRandom(devicePath("/share/single file.bin"), 3 * 1024 * 1024 + 17, 99);
    writeRandom(devicePath("/share/中文.txt"), 4096, 98);
    // On this disk: a folder and two files to send up.
    const QStringList upNames = {"one two.txt", "v1.2.3.tar", "文件.doc", "zero.txt", "inner/most/deep.bin"};
    for (const QString &n : upNames) {
        ++seed;
        writeRandom(local() + "/up/" + n, n.startsWith("zero") ? 0 : 5000 + 131 * seed, seed);
    }
    writeRandom(local() + "/big up.bin", 2 * 1024 * 1024 + 3, 97);
    writeRandom(local() + "/dots.in.name.txt", 10, 96);
    QDir().mkpath(devicePath("/share/in"));

    queue({deviceEntry("/share/down", true), deviceEntry("/share/single file.bin"),
           deviceEntry("/share/中文.txt")},
          2, local() + "/dl");
    queue({localEntry(local() + "/up", true), localEntry(local() + "/big up.bin"),
           localEntry(local() + "/dots.in.name.txt")},
          1, "/share/in");
    ASSERT_TRUE(waitAllDone());

    EXPECT_EQ(m().finishedRows(2).size(), 3);
    EXPECT_EQ(m().finishedRows(1).size(), 3);
    for (const QString &n : downNames) expectSame(devicePath("/share/down/" + n), local() + "/dl/down/" + n);
    expectSame(devicePath("/share/single file.bin"), local() + "/dl/single file.bin");
    expectSame(devicePath("/share/中文.txt"), local() + "/dl/中文.txt");
    for (const QString &n : upNames) expectSame(local() + "/up/" + n, devicePath("/share/in/up/" + n));
    expectSame(local() + "/big up.bin", devicePath("/share/in/big up.bin"));
    expectSame(local() + "/dots.in.name.txt", devicePath("/share/in/dots.in.name.txt"));
    // Nothing beside them: no renamed copies, no side files left.
    EXPECT_EQ(filesUnder(local() + "/dl").size(), downNames.size() + 2);
    EXPECT_EQ(filesUnder(devicePath("/share/in")).size(), upNames.size() + 2);
    expectPeaksAtMostTwo();
}

TEST_F(TransferQueueEndToEnd, TakenNamesWaitAndARestartTakesTheNextFreeName) {
    writeRandom(devicePath("/share/photo.jpg"), 7000, 1);
    writeRandom(devicePath("/share/a.b.c.txt"), 100, 2);
    writeRandom(devicePath("/share/album/in.txt"), 50, 3);
    writeRandom(local() + "/dl/photo.jpg", 10, 4);     // taken here
    writeRandom(local() + "/dl/photo(1).jpg", 10, 5);  // and its first free name too
    writeRandom(local() + "/dl/a.b.c.txt", 10, 6);
    QDir().mkpath(local() + "/dl/album");
    // Up: the device already holds the names.
    writeRandom(local() + "/src/photo.jpg", 3000, 7);
    writeRandom(local() + "/src/album/x.txt", 30, 8);
    writeRandom(devicePath("/share/in/photo.jpg"), 1, 9);
    QDir().mkpath(devicePath("/share/in/album"));

    const auto downs = queue(
        {deviceEntry("/share/photo.jpg"), deviceEntry("/share/a.b.c.txt"), deviceEntry("/share/album", true)},
        2, local() + "/dl");
    const auto ups = queue({localEntry(local() + "/src/photo.jpg"), localEntry(local() + "/src/album", true)},
                           1, "/share/in");
    ASSERT_TRUE(spinUntil([&] { return allAt(downs + ups, QVTransportTaskStatusSameName); }, 60000));
    expectOnePerDirection();

    for (const QVTaskInfoPtr &t : downs + ups) m().startSingleTransportTask(t);
    ASSERT_TRUE(waitAllDone());
    expectSame(devicePath("/share/photo.jpg"), local() + "/dl/photo(2).jpg");
    expectSame(devicePath("/share/a.b.c.txt"), local() + "/dl/a.b.c(1).txt");
    expectSame(devicePath("/share/album/in.txt"), local() + "/dl/album(1)/in.txt");
    expectSame(local() + "/src/photo.jpg", devicePath("/share/in/photo(1).jpg"));
    expectSame(local() + "/src/album/x.txt", devicePath("/share/in/album(1)/x.txt"));
    EXPECT_EQ(readAll(local() + "/dl/photo.jpg").size(), 10);  // what stood there is untouched
    EXPECT_EQ(readAll(devicePath("/share/in/photo.jpg")).size(), 1);
    expectPeaksAtMostTwo();
}

// A download whose name was taken, started again: the file lands under the first free name of name,
// name(1)..., the name itself when the local copy was deleted meanwhile; the Finished row names that file,
// Show in folder opens it and the disk holds it. The Finished text names the local folder as its path.
TEST_F(TransferQueueEndToEnd, ARestartedClashNamesTheFileThatLandedInItsRowAndShowInFolder) {
    plat::Locale::setPreferredLanguages({QStringLiteral("en-GB")});
    QVPrivateTools::resetLanguageForTests();
    const struct {
        const char *what;
        bool deleteLocalCopy;
        QString landed;
    } cases[] = {{"local copy deleted", true, QStringLiteral("welcome.txt")},
                 {"local copy kept", false, QStringLiteral("welcome(1).txt")}};
    writeRandom(devicePath("/share/welcome.txt"), 700, 1);
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString dl = local() + QStringLiteral("/dl%1").arg(++n);
        const auto first = queue({deviceEntry("/share/welcome.txt")}, 2, dl);
        ASSERT_EQ(first.size(), 1);
        ASSERT_TRUE(waitAllDone());
        expectSame(devicePath("/share/welcome.txt"), dl + "/welcome.txt");

        const auto again = queue({deviceEntry("/share/welcome.txt")}, 2, dl);
        ASSERT_EQ(again.size(), 1);
        const QVTaskInfoPtr t = again[0];
        ASSERT_TRUE(spinUntil([&] { return t->taskStatus == QVTransportTaskStatusSameName; }, 60000));
        EXPECT_EQ(t->getTaskDetail().toStdString(), "The name already exists");
        if (c.deleteLocalCopy) {
            ASSERT_TRUE(QFile::remove(dl + "/welcome.txt"));
        }
        m().startSingleTransportTask(t);
        ASSERT_TRUE(waitAllDone());

        QVTaskInfoPtr row;
        for (const QVTaskInfoPtr &f : m().finishedRows(2)) {
            if (f->task_id == t->task_id) row = f;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->getTaskTitle().toStdString(), c.landed.toStdString());
        EXPECT_EQ(transferlist::existingLocalPath(*row).toStdString(), (dl + "/" + c.landed).toStdString())
            << "Show in folder's file";
        const QStringList expected =
            c.deleteLocalCopy ? QStringList{c.landed} : QStringList{"welcome(1).txt", "welcome.txt"};
        EXPECT_EQ(filesUnder(dl).join(", ").toStdString(), expected.join(", ").toStdString());
        expectSame(devicePath("/share/welcome.txt"), dl + "/" + c.landed);
        EXPECT_EQ(row->getTaskDetail().toStdString(),
                  ("Downloaded to " + QDir::toNativeSeparators(dl)).toStdString());
        m().clearAllSuccessTask();
        apptest::drain();
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// Files the device refuses fail and wait for the user (a connection that ends without an answer does not
// fail a file: the run goes on by itself, TransferBlipsEndToEnd).
TEST_F(TransferQueueEndToEnd, FailedFilesOfAFolderAreRetriedAloneUntilEveryFileIsAtItsTarget) {
    const QStringList names = {"ok-1.txt", "bad-json.txt", "ok-2.txt", "bad-other.txt", "ok-3.txt"};
    for (int i = 0; i < names.size(); ++i) {
        writeRandom(devicePath("/share/f/" + names[i]), 40000 + i, 10 + i);
        writeRandom(local() + "/upf/" + names[i], 30000 + i, 20 + i);
    }
    QDir().mkpath(devicePath("/share/in"));
    failDownload("/share/f/bad-json.txt", Fault::JsonError);
    failDownload("/share/f/bad-other.txt", Fault::JsonError);
    failUpload("/share/in/upf/bad-json.txt", Fault::JsonError);
    failUpload("/share/in/upf/bad-other.txt", Fault::JsonError);

    const auto down = queue({deviceEntry("/share/f", true)}, 2, local() + "/dl");
    const auto up = queue({localEntry(local() + "/upf", true)}, 1, "/share/in");
    ASSERT_TRUE(spinUntil([&] { return allAt(down + up, QVTransportTaskStatusFail); }, 60000));
    EXPECT_FALSE(QFile::exists(local() + "/dl/f/bad-json.txt"));
    EXPECT_FALSE(QFile::exists(devicePath("/share/in/upf/bad-json.txt")));

    // Fixed on the device: the retry sends exactly the failed files, each once.
    clearFaults();
    const auto sentBefore = sentPaths();
    for (const QVTaskInfoPtr &t : down + up) m().startSingleTransportTask(t);
    ASSERT_TRUE(waitAllDone());
    const auto sent = sentPaths().mid(sentBefore.size());
    QStringList expected = {"106 /share/f/bad-json.txt", "106 /share/f/bad-other.txt",
                            "107 /share/in/upf/bad-json.txt", "107 /share/in/upf/bad-other.txt"};
    QStringList got = sent;
    got.sort();
    EXPECT_EQ(got, expected);
    for (const QString &n : names) {
        expectSame(devicePath("/share/f/" + n), local() + "/dl/f/" + n);
        expectSame(local() + "/upf/" + n, devicePath("/share/in/upf/" + n));
    }
    expectPeaksAtMostTwo();
}

TEST_F(TransferQueueEndToEnd, DeleteRemovesDeviceEntriesWithProgressAndFolderDetailCounts) {
    for (int i = 0; i < 6; ++i) writeRandom(devicePath(QString("/share/del/f%1.txt").arg(i)), 10 + i, i);
    writeRandom(devicePath("/share/del/sub/x.bin"), 1000, 1);
    writeRandom(devicePath("/share/keep.txt"), 5, 2);
    writeRandom(devicePath("/share/gone.txt"), 5, 3);

    // Detail first: the device counts the whole subtree of each folder.
    std::optional<QVariantMap> detail;
    QVOperateDetailManage::initWithScanAlbumDetail(false, storage)
        ->setScanDict(
            {{"files", QVariant::fromValue(QList<QVFileInfoPtr>{deviceEntry("/share/keep.txt", false, 5)})},
             {"folders", QVariant::fromValue(QList<QVFileInfoPtr>{deviceEntry("/share/del", true)})}},
            [&](QVariantMap m) { detail = m; });
    ASSERT_TRUE(spinUntil([&] { return detail.has_value(); }, 30000));
    EXPECT_EQ(detail->value("failedFolderCount").toLongLong(), 0);
    EXPECT_GE(detail->value("fileCount").toLongLong(), 1);

    QList<int64_t> statuses;
    QList<float> progress;
    auto *op = new QVDeleteJob({deviceEntry("/share/gone.txt")}, {deviceEntry("/share/del", true)}, storage);
    QObject::connect(op, &QVJob::started, op, [&] { statuses << 2; });
    QObject::connect(op, &QVJob::result, op,
                     [&](qint64 code, const QString &) { statuses << (code == 0 ? 4 : 3); });
    QObject::connect(op, &QVJob::progress, op,
                     [&](qint64 done, qint64 total) { progress << float(done) / float(total); });
    op->start();
    ASSERT_TRUE(spinUntil([&] { return statuses.size() == 2; }, 30000));
    EXPECT_EQ(statuses, (QList<int64_t>{2, 4}));
    EXPECT_FALSE(progress.isEmpty());
    for (qsizetype i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
    EXPECT_FALSE(QFileInfo::exists(devicePath("/share/del")));
    EXPECT_FALSE(QFileInfo::exists(devicePath("/share/gone.txt")));
    EXPECT_TRUE(QFileInfo::exists(devicePath("/share/keep.txt")));
}

}  // namespace

namespace {

// The device's exists answers for `paths` are held (empty: none held).
void holdExists(qvemu::Device &dev, const QStringList &paths) {
    qvemu::Faults f = dev.faults();
    f.exists_delay_ms.clear();
    for (const QString &p : paths) f.exists_delay_ms[p.toStdString()] = -1;
    dev.set_faults(f);
}

uint64_t existsInFlight(const qvemu::Device &dev) {
    const auto c = dev.counters();
    const auto it = c.in_flight_by_cmd.find(104);
    return it == c.in_flight_by_cmd.end() ? 0 : it->second;
}

TEST_F(TransferQueueEndToEnd, PauseOrClearDuringAProbeOrANameSearchLeavesTheTaskAndSendsNothing) {
    const struct {
        const char *name;
        bool search;  // the name is taken and the task was restarted: the free-name search is out
        bool clear;
    } cases[] = {{"probe-pause", false, false},
                 {"probe-clear", false, true},
                 {"search-pause", true, false},
                 {"search-clear", true, true}};
    QDir().mkpath(devicePath("/share/in"));
    int serial = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("%1.txt").arg(c.name);
        writeRandom(local() + "/src/" + name, 2000, ++serial);
        if (c.search) writeRandom(devicePath("/share/in/" + name), 10, ++serial);  // taken
        const QString asked =
            c.search ? QStringLiteral("/share/in/%1(1).txt").arg(c.name) : "/share/in/" + name;
        holdExists(device->dev, {asked});
        const auto tasks = queue({localEntry(local() + "/src/" + name)}, 1, "/share/in");
        ASSERT_EQ(tasks.size(), 1);
        const QVTaskInfoPtr t = tasks[0];
        if (c.search) {
            ASSERT_TRUE(spinUntil([&] { return t->taskStatus == QVTransportTaskStatusSameName; }, 30000));
            m().startSingleTransportTask(t);
        }
        // The check is out and held at the device: the main thread goes on meanwhile.
        ASSERT_TRUE(spinUntil([&] { return existsInFlight(device->dev) == 1; }, 30000));
        if (c.clear)
            m().clearSingleTaskInfo(t);
        else
            m().pauseSingleTask(t);
        EXPECT_EQ(m().claimedTaskId(1), 0) << "the direction is free at once";
        holdExists(device->dev, {});  // the late answer comes

        // Another upload runs through after it and arrives.
        const QString next = QStringLiteral("next-%1.txt").arg(c.name);
        writeRandom(local() + "/src/" + next, 500, ++serial);
        const auto after = queue({localEntry(local() + "/src/" + next)}, 1, "/share/in");
        ASSERT_EQ(after.size(), 1);
        ASSERT_TRUE(spinUntil([&] { return after[0]->taskStatus == QVTransportTaskStatusFinish; }, 60000));
        ASSERT_TRUE(spinUntil([&] { return existsInFlight(device->dev) == 0; }, 30000));
        apptest::drain();

        const QStringList sent = sentPaths();
        EXPECT_FALSE(sent.contains("107 " + asked)) << sent.join(", ").toStdString();
        EXPECT_FALSE(sent.contains("107 /share/in/" + name)) << sent.join(", ").toStdString();
        EXPECT_FALSE(QFileInfo::exists(devicePath(asked)));
        const auto waiting = m().rows(1);
        if (c.clear) {
            EXPECT_FALSE(waiting.contains(t));
        } else {
            EXPECT_TRUE(waiting.contains(t));
            EXPECT_EQ(t->taskStatus, QVTransportTaskStatusPause);
        }
        m().clearAllTaskByType(1);
        apptest::drain();
    }
    EXPECT_EQ(device->peak(107), 1u) << "uploads at once";
}

// Every line of the log while it lives: the program's own and the SDK's.
class WholeLog {
  public:
    WholeLog() {
        DeviceSdk::setLogFileSink([st = m_sdk](const QString &line) {
            std::lock_guard lk(st->mu);
            st->lines << line;
        });
    }
    ~WholeLog() { DeviceSdk::setLogFileSink({}); }
    WholeLog(const WholeLog &) = delete;
    WholeLog &operator=(const WholeLog &) = delete;
    QStringList lines() const {
        std::lock_guard lk(m_sdk->mu);
        return m_program.lines() + m_sdk->lines;
    }

  private:
    struct Sdk {
        std::mutex mu;
        QStringList lines;
    };
    plat::LogCapture m_program;
    std::shared_ptr<Sdk> m_sdk = std::make_shared<Sdk>();
};

// A user's Pause while data moves, each way: the transfer's request is cancelled, which is no failure.
// The program says once, as information, that it stopped the task; no line of the exchange below it is
// an error.
TEST_F(TransferQueueEndToEnd, AUsersPauseIsLoggedOnceAsInformationNeverAsAnError) {
    QDir().mkpath(devicePath("/share/in"));
    writeRandom(devicePath("/share/paused.bin"), 4 * 1024 * 1024, 1);
    writeRandom(local() + "/paused up.bin", 4 * 1024 * 1024, 2);
    for (const int64_t type : {QVTransportTaskTypeDownload, QVTransportTaskTypeUpload}) {
        const bool down = type == QVTransportTaskTypeDownload;
        SCOPED_TRACE(down ? "download" : "upload");
        qvemu::Faults f = device->dev.faults();
        if (down) {
            device->download->hold_after = 256 * 1024;
        } else {
            f.upload_hold_after = 256 * 1024;
            device->dev.set_faults(f);
        }
        const auto tasks = down ? queue({deviceEntry("/share/paused.bin")}, type, local() + "/dl")
                                : queue({localEntry(local() + "/paused up.bin")}, type, "/share/in");
        ASSERT_EQ(tasks.size(), 1);
        const QVTaskInfoPtr t = tasks[0];
        // Data moves (and is held there until the pause).
        ASSERT_TRUE(spinUntil(
            [&] {
                return down ? QFileInfo(local() + "/dl/paused.bin.qvc").size() >= 200 * 1024
                            : t->taskStatus == QVTransportTaskStatusTransport && t->taskProgress > 0.05;
            },
            60000));

        WholeLog log;
        m().pauseSingleTask(t);
        // Paused, and the cancelled request has answered (the framework's line of its answer).
        ASSERT_TRUE(spinUntil(
            [&] {
                return t->taskStatus == QVTransportTaskStatusPause &&
                       log.lines().filter(QStringLiteral("code 120008")).size() == 1;
            },
            60000));
        apptest::drain();
        const QStringList lines = log.lines();
        for (const QString &line : lines) {
            if (!line.contains(QLatin1String("[ERROR]"))) continue;
            ADD_FAILURE() << "an error line: " << line.toStdString();
        }
        QStringList said;
        for (const QString &line : lines)
            if (line.startsWith(QLatin1String("[QV_APP]")) && line.contains(QLatin1String("[INFO]")))
                said << line;
        ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
        EXPECT_TRUE(said[0].contains(down ? QStringLiteral("停止下载任务") : QStringLiteral("停止上传任务")))
            << said[0].toStdString();

        device->download->hold_after = -1;
        f.upload_hold_after = -1;
        device->dev.set_faults(f);
        m().clearAllTaskByType(type);
        apptest::drain();
    }
}

// A stop while files of one block are under way: the device runs two of them (held there part-way), and no
// more were sent: the next goes out only as one of them ends. Both are cancelled and answer as cancelled;
// nothing else reached the device.
TEST_F(TransferQueueEndToEnd, AStopCancelsTheFilesTheDeviceRunsAndNothingMoreWasSent) {
    const int files = 12;
    for (int i = 0; i < files; ++i)
        writeRandom(devicePath(QStringLiteral("/share/many/f%1.bin").arg(i, 2, 10, QLatin1Char('0'))), 8000,
                    i);
    device->download->block = 512;
    device->download->hold_after = 1024;
    const auto inFlight = [&] {
        const auto c = device->dev.counters();
        const auto it = c.in_flight_by_cmd.find(106);
        return it == c.in_flight_by_cmd.end() ? uint64_t(0) : it->second;
    };
    WholeLog log;
    const auto count = [&](const QString &what) { return log.lines().filter(what).size(); };
    const auto tasks =
        queue({deviceEntry("/share/many", true)}, QVTransportTaskTypeDownload, local() + "/dl");
    ASSERT_EQ(tasks.size(), 1);
    const QVTaskInfoPtr t = tasks[0];
    // The lane's two at the device, held there.
    const int out = QVTransportFileRunner::kLaneWidth;
    // The device counts a download in flight as its request comes and records what it asks a moment later.
    ASSERT_TRUE(spinUntil(
        [&] {
            return inFlight() == 2 && device->download->copy_asks().size() == 2 &&
                   count(QStringLiteral("request command 51 ")) == out;
        },
        60000));
    apptest::drain();
    ASSERT_EQ(inFlight(), 2u);
    ASSERT_EQ(device->download->copy_asks().size(), 2u);

    m().pauseSingleTask(t);
    // Every file sent answers as cancelled: the two the device ran once their cancel has stopped them.
    ASSERT_TRUE(spinUntil(
        [&] {
            return t->taskStatus == QVTransportTaskStatusPause && inFlight() == 0 &&
                   count(QStringLiteral("answer command 51 ")) == out;
        },
        60000));
    apptest::drain();
    const QStringList lines = log.lines();
    EXPECT_EQ(lines.filter(QStringLiteral("answer command 51 ")).filter(QStringLiteral("code 120008")).size(),
              out);
    EXPECT_EQ(lines.filter(QStringLiteral("request command 346 ")).size(), 2)
        << lines.filter(QStringLiteral("346")).join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("never started, nothing sent")).size(), out - 2);
    EXPECT_EQ(device->download->copy_asks().size(), 2u) << "those taken back never reached the device";

    device->download->hold_after = -1;
    device->download->block = 65536;
    m().clearAllTaskByType(QVTransportTaskTypeDownload);
    apptest::drain();
}

uint64_t countOf(const std::map<int, uint64_t> &counts, int cmd) {
    const auto it = counts.find(cmd);
    return it == counts.end() ? 0 : it->second;
}

// Pause all or delete all while an upload waits on a silent device: its first try was cut, and the next one
// meets a device that takes the connection and stays silent on its open, or one that stays silent on the
// upload's check. The row is paused or gone at once; the try leaves the silent device on the cancel (within
// the request's own time, not at its time-out) and answers as cancelled, without the device answering. Once
// the device answers, no check goes out (one already out is abandoned), nothing of the file reaches the
// device, and the task stays paused or gone.
TEST_F(TransferQueueEndToEnd, PauseAllOrDeleteAllStopsAnUploadTryOnASilentDeviceBeforeItsCheck) {
    enum class Silent { OnConnect, OnCheck };
    const struct {
        const char *name;
        Silent silent;
        bool clear;
    } cases[] = {{"silent on connect, pause all", Silent::OnConnect, false},
                 {"silent on connect, delete all", Silent::OnConnect, true},
                 {"silent on the check, pause all", Silent::OnCheck, false},
                 {"silent on the check, delete all", Silent::OnCheck, true}};
    QDir().mkpath(devicePath("/share/in"));
    int serial = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("silent-%1.bin").arg(++serial);
        const QString target = "/share/in/" + name;
        writeRandom(local() + "/src/" + name, 512 * 1024, serial);
        WholeLog log;
        const auto cancelledAnswers = [&] {
            return log.lines()
                .filter(QStringLiteral("answer command 119 "))
                .filter(QStringLiteral("code 120008"))
                .size();
        };
        // The check is cut: the device answers otherwise, so the task tries again at once a few times, then
        // waits for the device, its pause before the next try running (a retry time still to come).
        device->fail(108, target, Fault::Drop);
        const auto tasks = queue({localEntry(local() + "/src/" + name)}, 1, "/share/in");
        ASSERT_EQ(tasks.size(), 1);
        const QVTaskInfoPtr t = tasks[0];
        ASSERT_TRUE(spinUntil(
            [&] {
                return t->taskStatus == QVTransportTaskStatusWait && t->taskWait.forDevice() &&
                       t->taskWait.retryAt > QDateTime::currentSecsSinceEpoch();
            },
            30000));
        const int held = c.silent == Silent::OnConnect ? 175 : 108;
        // Silent first, then no more cuts: no try can get through in between.
        qvemu::Faults f = device->dev.faults();
        f.held_cmds = {held};
        device->dev.set_faults(f);
        clearFaults();
        const qsizetype checksBefore = device->checks().count(target);
        const auto before = device->dev.counters();
        // The next try meets the silence (the pooled connections of the first one are closed by now).
        ASSERT_TRUE(spinUntil([&] { return countOf(device->dev.counters().held_by_cmd, held) == 1; }, 30000));
        ASSERT_EQ(cancelledAnswers(), 0) << "the first try's end was no cancel";

        if (c.clear)
            m().clearAllTaskByType(QVTransportTaskTypeUpload);
        else
            m().pauseAllTaskByType(QVTransportTaskTypeUpload);
        ASSERT_TRUE(spinUntil(
            [&] {
                return c.clear ? !m().rows(1).contains(t)
                               : m().rows(1).contains(t) && t->taskStatus == QVTransportTaskStatusPause;
            },
            30000));
        EXPECT_EQ(m().claimedTaskId(1), 0) << "the direction is free at once";
        ASSERT_TRUE(spinUntil(
            [&] {
                const auto counts = device->dev.counters();
                return countOf(counts.held_left_by_cmd, held) == countOf(before.held_left_by_cmd, held) + 1 &&
                       cancelledAnswers() == 1;
            },
            30000))
            << "the try waited for the silent device";
        EXPECT_EQ(countOf(device->dev.counters().held_timed_out_by_cmd, held),
                  countOf(before.held_timed_out_by_cmd, held));

        f.held_cmds.clear();
        device->dev.set_faults(f);  // the device answers again
        // A next upload runs through: whatever the stopped try could still have sent would be out by then.
        const QString next = QStringLiteral("after-%1.bin").arg(serial);
        writeRandom(local() + "/src/" + next, 1000, 100 + serial);
        const auto after = queue({localEntry(local() + "/src/" + next)}, 1, "/share/in");
        ASSERT_EQ(after.size(), 1);
        ASSERT_TRUE(spinUntil([&] { return after[0]->taskStatus == QVTransportTaskStatusFinish; }, 60000));
        apptest::drain();

        const QStringList sent = sentPaths();
        // Only the cut try's check was served: a check held unanswered was left before it was, and none
        // went out once the device answered again.
        EXPECT_EQ(device->checks().count(target), checksBefore) << device->checks().join(", ").toStdString();
        EXPECT_FALSE(sent.contains("107 " + target)) << sent.join(", ").toStdString();
        const QStringList there = filesUnder(devicePath("/share/in"));
        EXPECT_TRUE(there.filter(name).isEmpty()) << there.join(", ").toStdString();
        if (c.clear) {
            EXPECT_FALSE(m().rows(1).contains(t));
        } else {
            EXPECT_TRUE(m().rows(1).contains(t));
            EXPECT_EQ(t->taskStatus, QVTransportTaskStatusPause);
        }
        m().clearAllTaskByType(QVTransportTaskTypeUpload);
        apptest::drain();
    }
}

// A name of 254 bytes (legal, too long for "name.qvc.uuid"): it downloads whole, and while it is held
// part-way its side files stand under the short names the program reckons, so that clearing the task
// takes them away and leaves the folder empty.
TEST_F(TransferQueueEndToEnd, ALongestLegalNameDownloadsAndItsClearedTaskLeavesNoSideFiles) {
    const std::string name = "\xe5\x86\x99" + std::string(247, 'n') + ".bin";  // 写 and 251 more bytes
    ASSERT_EQ(name.size(), 254u);
    const QString qname = QString::fromStdString(name);
    writeRandom(devicePath("/share/" + qname), 3 * 1024 * 1024, 7);

    // Whole, byte for byte.
    const QString whole = local() + "/whole";
    ASSERT_EQ(queue({deviceEntry("/share/" + qname)}, QVTransportTaskTypeDownload, whole).size(), 1);
    ASSERT_TRUE(waitAllDone());
    expectSame(devicePath("/share/" + qname), whole + "/" + qname);
    EXPECT_EQ(filesUnder(whole).join(", ").toStdString(), name);
    m().clearAllSuccessTask();
    apptest::drain();

    // Held part-way, paused, then cleared.
    const QString held = local() + "/held";
    device->download->hold_after = 256 * 1024;
    const auto tasks = queue({deviceEntry("/share/" + qname)}, QVTransportTaskTypeDownload, held);
    ASSERT_EQ(tasks.size(), 1);
    const std::vector<std::string> side = qvsafe::downloadSideNames(name);
    ASSERT_TRUE(spinUntil(
        [&] { return QFileInfo(held + "/" + QString::fromStdString(side[0])).size() >= 200 * 1024; }, 60000))
        << filesUnder(held).join(", ").toStdString();
    m().pauseSingleTask(tasks[0]);
    ASSERT_TRUE(spinUntil([&] { return tasks[0]->taskStatus == QVTransportTaskStatusPause; }, 60000));
    device->download->hold_after = -1;
    m().clearAllTaskByType(QVTransportTaskTypeDownload);
    ASSERT_TRUE(spinUntil([&] { return filesUnder(held).isEmpty(); }, 60000))
        << filesUnder(held).join(", ").toStdString();
}

// The queue lost while a folder and a file were part-way (its file unreadable: set aside, a new one
// started): the same folder and file downloaded again into the same place go on from their partial files,
// each asked for from the partial's offset, into the folder that holds them (no "name(1)"), and arrive
// whole with no side file left. A folder of the user's own of the same name, also one with files named like
// a download's side files that are not one's, is never written: the task stops on the taken name.
TEST_F(TransferQueueEndToEnd, ALostQueuesPartialsAreResumedAndAUsersFolderIsNeverWritten) {
    constexpr qint64 kBig = 3 * 1024 * 1024;
    writeRandom(devicePath("/share/dbig/one.bin"), kBig, 1);
    writeRandom(devicePath("/share/dbig/small.txt"), 1000, 2);
    writeRandom(devicePath("/share/alone.bin"), kBig, 3);
    const QList<QVFileInfoPtr> asked = {deviceEntry("/share/dbig", true), deviceEntry("/share/alone.bin")};
    const auto partOf = [&](const QString &file) {
        return local() + "/" + QString::fromStdString(qvsafe::downloadSideNames(file.toStdString())[0]);
    };

    // Each held part-way and paused: the folder, then the file.
    device->download->hold_after = 256 * 1024;
    const auto first = queue(asked, QVTransportTaskTypeDownload, local());
    ASSERT_EQ(first.size(), 2);
    for (const auto &[task, partial] :
         {std::pair{first[0], partOf("dbig/one.bin")}, {first[1], partOf("alone.bin")}}) {
        ASSERT_TRUE(spinUntil([&] { return QFileInfo(partial).size() >= 200 * 1024; }, 60000))
            << filesUnder(local()).join(", ").toStdString();
        m().pauseSingleTask(task);
        ASSERT_TRUE(spinUntil([&] { return task->taskStatus == QVTransportTaskStatusPause; }, 60000));
    }
    device->download->hold_after = -1;

    // The queue's file lost: the next start sets it aside and starts a new, empty one.
    const QString code = QVSingletonData::sharedManager().userInfo->authorizationCode();
    const QString db = QVFileManager::getTaskDatabasePath(QVTaskDBMannager::databaseFileName(code));
    schedulerDown();
    {
        QFile f(db);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_GT(f.write(QByteArray("not a database at all ").repeated(500)), 0);
    }
    schedulerUp(code, storage);
    EXPECT_FALSE(QVOperateTransportManage::takeKeptAsideNotice().isEmpty());
    ASSERT_TRUE(m().rows(QVTransportTaskTypeDownload).isEmpty());

    const size_t before = device->download->copy_asks().size();
    ASSERT_EQ(queue(asked, QVTransportTaskTypeDownload, local()).size(), 2);
    ASSERT_TRUE(waitAllDone());
    expectSame(devicePath("/share/dbig/one.bin"), local() + "/dbig/one.bin");
    expectSame(devicePath("/share/dbig/small.txt"), local() + "/dbig/small.txt");
    expectSame(devicePath("/share/alone.bin"), local() + "/alone.bin");
    EXPECT_EQ(filesUnder(local()), (QStringList{"alone.bin", "dbig/one.bin", "dbig/small.txt"}));
    const std::vector<qvemu::DownloadAsk> asks = device->download->copy_asks();
    for (const QString file : {"/share/dbig/one.bin", "/share/alone.bin"}) {
        SCOPED_TRACE(file.toStdString());
        const auto again = std::find_if(
            asks.begin() + static_cast<std::ptrdiff_t>(before), asks.end(),
            [&](const qvemu::DownloadAsk &a) { return QString::fromStdString(a.path).endsWith(file); });
        ASSERT_NE(again, asks.end());
        EXPECT_GE(again->offset, 200 * 1024);  // from the partial's offset, not from byte 0
    }

    // Folders of the user's own: untouched, the tasks stop on the taken name.
    writeRandom(devicePath("/share/mine/keep.txt"), 100, 4);
    writeRandom(devicePath("/share/look/a.bin"), kBig, 5);
    writeRandom(local() + "/mine/keep.txt", 10, 6);
    writeRandom(local() + "/look/a.bin.qvc", 10, 7);
    writeRandom(local() + "/look/a.bin.qvc.uuid", 10, 8);  // named like a side file, not one
    const QStringList mine = filesUnder(local() + "/mine") + filesUnder(local() + "/look");
    const QByteArray kept = sha256Of(local() + "/mine/keep.txt") + sha256Of(local() + "/look/a.bin.qvc");
    const auto theirs = queue({deviceEntry("/share/mine", true), deviceEntry("/share/look", true)},
                              QVTransportTaskTypeDownload, local());
    ASSERT_TRUE(spinUntil([&] { return allAt(theirs, QVTransportTaskStatusSameName); }, 60000));
    EXPECT_EQ(filesUnder(local() + "/mine") + filesUnder(local() + "/look"), mine);
    EXPECT_EQ(sha256Of(local() + "/mine/keep.txt") + sha256Of(local() + "/look/a.bin.qvc"), kept);
}

// 1,000 files chosen at once, each its own task: every one arrives whole, once, and each announces its
// folder for the lists that show it.
TEST_F(TransferQueueEndToEnd, AThousandFilesChosenAtOnceAllArrive) {
    constexpr int kFiles = 1000;
    QList<QVFileInfoPtr> files;
    for (int i = 0; i < kFiles; ++i) {
        const QString p = local() + QStringLiteral("/many/f %1.txt").arg(i, 4, 10, QLatin1Char('0'));
        writeRandom(p, 1 + (i * 37) % 4096, 5000 + i);
        files << localEntry(p);
    }
    QDir().mkpath(devicePath("/share/many"));
    int announced = 0;
    auto c = QObject::connect(&QVFolderChanges::shared(), &QVFolderChanges::folderChanged,
                              [&](qint64, const QString &path) {
                                  if (path == QLatin1String("/share/many")) ++announced;
                              });
    const auto tasks = queue(files, 1, "/share/many");
    EXPECT_EQ(tasks.size(), kFiles);
    ASSERT_TRUE(waitAllDone(600000));
    apptest::drain();
    QObject::disconnect(c);
    EXPECT_EQ(m().finishedRows(1).size(), kFiles);
    EXPECT_EQ(filesUnder(devicePath("/share/many")).size(), kFiles);
    for (int i = 0; i < kFiles; ++i) {
        const QString n = QStringLiteral("/f %1.txt").arg(i, 4, 10, QLatin1Char('0'));
        expectSame(local() + "/many" + n, devicePath("/share/many" + n));
    }
    EXPECT_EQ(announced, kFiles);
    expectPeaksAtMostTwo();
}

TEST_F(TransferQueueEndToEnd, ADeleteFailingPartWayEndsFailedWithTheEntriesBeforeItGone) {
    QList<QVFileInfoPtr> files;
    for (int i = 0; i < 5; ++i) {
        const QString p = QStringLiteral("/share/dk/f%1.txt").arg(i);
        writeRandom(devicePath(p), 10 + i, i);
        files << deviceEntry(p);
    }
    qvemu::Faults f = device->dev.faults();
    f.delete_error_after = 2;
    device->dev.set_faults(f);

    QList<int64_t> statuses;
    auto *op = new QVDeleteJob(files, {}, storage);
    QObject::connect(op, &QVJob::started, op, [&] { statuses << 2; });
    QObject::connect(op, &QVJob::result, op,
                     [&](qint64 code, const QString &) { statuses << (code == 0 ? 4 : 3); });
    op->start();
    ASSERT_TRUE(spinUntil([&] { return statuses.size() == 2; }, 30000));
    EXPECT_EQ(statuses, (QList<int64_t>{2, 3}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(QFileInfo::exists(devicePath(QStringLiteral("/share/dk/f%1.txt").arg(i))), i >= 2) << i;
}

}  // namespace
