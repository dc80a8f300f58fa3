// The transfer queue against the road to the device failing for a while, end to end (and a download disk that
// fails under a download): the emulator in this
// process on 127.0.0.2, the real framework and SDK, the scheduler and its runs. A device gone for seconds or
// a connection cut mid-file is no failure: nothing is counted failed, no row turns red, and every file
// arrives whole without a click. A final cause (a folder that cannot be written, a full disk) is not tried
// again, and its row names it. ctest runs it as app_transfer_blips_e2e, in a network namespace of its own.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "bridge/DeviceSdk.h"
#include "platform/Log.h"
#include "testing/FaultyStick.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVTransferRows.h"
#include "transfers/logic/QVTransferTaskJob.h"
#include "transfers/logic/QVTransportFileRunner.h"
#include "transfers/logic/transfer_queue_e2e_util.h"
#include "transfers/logic/transfers_test_util.h"

using namespace transfertest;
using namespace queuee2e;

namespace {

class TransferBlipsEndToEnd : public QueueOnEmulator {
  protected:
    // Every row as the user sees it, looked at on each turn of a wait: a failed status, a red state or a
    // folder with failed files is remembered (none may ever show for a cause the program mends).
    void look() {
        for (int64_t type : {1, 2})
            for (const QVTaskInfoPtr &t : m().rows(type)) {
                const auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(t->getTaskOperateInfo());
                const transferlist::StateText state = transferlist::stateText(*t);
                if (t->taskStatus == QVTransportTaskStatusFail || state.red ||
                    (folder && folder->errorCount() > 0))
                    red << QStringLiteral("type %1 status %2 code %3: %4")
                               .arg(type)
                               .arg(t->taskStatus)
                               .arg(t->taskErrorCode)
                               .arg(state.text);
                if (t->taskStatus == QVTransportTaskStatusWait && t->taskWait.forDevice())
                    waited.insert(type);
            }
    }
    bool spinLooking(const std::function<bool()> &done, int ms) {
        return spinUntil(
            [&] {
                look();
                return done();
            },
            ms);
    }
    // The files of `dir` (relative), without the download's side files.
    static QStringList wholeFilesUnder(const QString &dir) {
        QStringList out;
        for (const QString &f : filesUnder(dir))
            if (!f.endsWith(".qvc") && !QFileInfo(f).fileName().startsWith('.')) out << f;
        return out;
    }

    // The device file /share/`name` landed whole in `folder`, its data asked for again since `asked` asks:
    // every ask (empty when none came).
    std::vector<qvemu::DownloadAsk> landedAskingAgain(const QString &name, const QString &folder,
                                                      size_t asked) {
        expectSame(devicePath("/share/" + name), folder + "/" + name);
        const auto asks = device->download->copy_asks();
        EXPECT_GT(asks.size(), asked);
        return asks.size() > asked ? asks : std::vector<qvemu::DownloadAsk>{};
    }
    // Every task of `type` and every finished row cleared.
    static void clearRows(int64_t type) {
        m().clearAllTaskByType(type);
        m().clearAllSuccessTask();
        settle(m());
    }

    QStringList red;
    QSet<int64_t> waited;
};

// The row of task `id` failed.
bool failed(int64_t id) {
    const QVTaskInfoPtr row = m().row(id);
    return row && row->taskStatus == QVTransportTaskStatusFail;
}

// 1,000 small files and 4 large ones each way (and a small folder queued behind each), while the device goes
// away for a few seconds once a good part has arrived, or while it cuts the first request of every third
// file half-way.
TEST_F(TransferBlipsEndToEnd, AFolderRidesOutADeviceGoneForSecondsAndFilesCutMidWay) {
    enum class Blip { DeviceGone, CutEveryThird };
    const struct {
        const char *name;
        Blip blip;
    } cases[] = {{"device gone", Blip::DeviceGone}, {"every third cut", Blip::CutEveryThird}};
    constexpr int kSmall = 1000;
    constexpr int kLarge = 4;
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        red.clear();
        waited.clear();
        const QString down = QStringLiteral("/share/down%1").arg(round);
        const QString up = local() + QStringLiteral("/up%1").arg(round);
        QStringList names;
        for (int i = 0; i < kSmall + kLarge; ++i) {
            const bool large = i >= kSmall;
            const QString name =
                QStringLiteral("d%1/%2 %3.bin").arg(i % 7).arg(large ? "large" : "small").arg(i);
            const qint64 size = large ? 1536 * 1024 + i : 1 + (i * 53) % 4096;
            writeRandom(devicePath(down + "/" + name), size, 100 + i);
            writeRandom(up + "/" + name, size + 1, 5000 + i);
            names << name;
        }
        for (int i = 0; i < 10; ++i) {
            writeRandom(devicePath(down + QStringLiteral("-behind/b%1.bin").arg(i)), 100 + i, 9000 + i);
            writeRandom(up + QStringLiteral("-behind/b%1.bin").arg(i), 200 + i, 9100 + i);
        }
        QDir().mkpath(devicePath("/share/in"));
        // Each reply a little late, so that the device goes while both folders are under way.
        qvemu::Faults slow = device->dev.faults();
        slow.reply_delay_ms = c.blip == Blip::DeviceGone ? 2 : 0;
        device->dev.set_faults(slow);
        if (c.blip == Blip::CutEveryThird) device->cutEvery(3);

        queue({deviceEntry(down, true), deviceEntry(down + "-behind", true)}, 2, local() + "/dl");
        queue({localEntry(up, true), localEntry(up + "-behind", true)}, 1, "/share/in");
        const QString downTarget = local() + "/dl" + down.mid(down.lastIndexOf('/'));
        const QString upTarget = devicePath("/share/in" + up.mid(up.lastIndexOf('/')));

        if (c.blip == Blip::DeviceGone) {
            // Gone once a good part of a folder arrived, and back once every direction still under way waits
            // for it.
            ASSERT_TRUE(spinLooking(
                [&] {
                    return wholeFilesUnder(downTarget).size() >= 150 || filesUnder(upTarget).size() >= 150;
                },
                300000));
            device->dev.stop();
            ASSERT_TRUE(spinLooking(
                [&] {
                    for (int64_t type : {1, 2})
                        if (!m().rows(type).isEmpty() && !waited.contains(type)) return false;
                    return true;
                },
                120000))
                << "the rows did not say that they wait for the device";
            EXPECT_FALSE(waited.isEmpty());
            for (int64_t type : {1, 2})
                for (const QVTaskInfoPtr &t : m().rows(type))
                    if (t->taskWait.forDevice() && t->taskStatus == QVTransportTaskStatusWait) {
                        const QString words = transferlist::stateText(*t).text;
                        EXPECT_TRUE(words.startsWith("Waiting for the device… retry at"))
                            << words.toStdString();
                    }
            slow.reply_delay_ms = 0;
            device->dev.set_faults(slow);
            ASSERT_TRUE(device->dev.start()) << device->dev.last_error();
        }
        // Done by themselves, nothing failed on the way.
        ASSERT_TRUE(spinLooking([&] { return m().rows(1).isEmpty() && m().rows(2).isEmpty(); }, 600000))
            << "unfinished: " << m().rows(1).size() << " up, " << m().rows(2).size() << " down";
        EXPECT_TRUE(red.isEmpty()) << red.first(5).join('\n').toStdString();
        for (const QString &name : names) {
            expectSame(devicePath(down + "/" + name), downTarget + "/" + name);
            expectSame(up + "/" + name, upTarget + "/" + name);
        }
        // Nothing beside them (a partial or a second copy left behind), named when there is.
        const QSet<QString> expected(names.begin(), names.end());
        for (const QStringList &landed : {wholeFilesUnder(downTarget), filesUnder(upTarget)})
            for (const QString &f : landed) EXPECT_TRUE(expected.contains(f)) << f.toStdString();
        EXPECT_EQ(wholeFilesUnder(downTarget).size(), names.size());
        EXPECT_EQ(filesUnder(upTarget).size(), names.size());
        for (int i = 0; i < 10; ++i) {
            const QString b = QStringLiteral("/b%1.bin").arg(i);
            expectSame(devicePath(down + "-behind" + b), downTarget + "-behind" + b);
            expectSame(up + "-behind" + b, upTarget + "-behind" + b);
        }
        if (c.blip == Blip::CutEveryThird) {
            EXPECT_GE(device->download->cuts.load(), static_cast<uint64_t>((kSmall + kLarge) / 3));
            EXPECT_GE(device->uploadCuts(), static_cast<uint64_t>((kSmall + kLarge) / 3));
        }
        clearFaults();
        m().clearAllSuccessTask();
        apptest::drain();
    }
}

// A small file cut on every request (its reply half-way, or its upload body dropped): a few requests at once,
// then the task waits for the device with a pause between tries, its row saying so and the file's size
// alone (nothing of it stays); once the cuts stop it arrives by itself.
TEST_F(TransferBlipsEndToEnd, AFileCutOnEveryRequestIsNotAskedAgainAndAgainAndArrivesOnceTheCutsStop) {
    for (const int64_t type : {2, 1}) {
        SCOPED_TRACE(type == 2 ? "download" : "upload");
        red.clear();
        constexpr qint64 kSize = 64 * 1024;
        const QString name = QStringLiteral("cut%1.bin").arg(type);
        QDir().mkpath(devicePath("/share/in"));
        QList<QVTaskInfoPtr> tasks;
        QString sentAs, from, to;
        if (type == 2) {
            from = devicePath("/share/" + name);
            to = local() + "/dl/" + name;
            writeRandom(from, kSize, 11);
            device->download->drop_after = kSize / 2;
            sentAs = "106 /share/" + name;
            tasks = queue({deviceEntry("/share/" + name)}, 2, local() + "/dl");
        } else {
            from = local() + "/" + name;
            to = devicePath("/share/in/" + name);
            writeRandom(from, kSize, 12);
            device->fail(107, "/share/in/" + name, Fault::Drop);
            sentAs = "107 /share/in/" + name;
            tasks = queue({localEntry(from)}, 1, "/share/in");
        }
        ASSERT_EQ(tasks.size(), 1);
        ASSERT_TRUE(spinLooking(
            [&] {
                QVTransferTaskJob *job = m().runningJob(type);
                return job && job->pausesBeforeRetry();
            },
            120000));
        const int asked = device->sent().count(sentAs);
        EXPECT_GE(asked, 1);
        EXPECT_LE(asked, 1 + QVTransferTaskJob::kQuickRetries);
        settle(m());
        const QVTaskInfoPtr row = m().row(tasks[0]->task_id);
        ASSERT_NE(row, nullptr);
        const QString words = transferlist::stateText(*row).text;
        EXPECT_TRUE(words.startsWith("Waiting for the device… retry at")) << words.toStdString();
        if (type == 2) {
            EXPECT_EQ(transferlist::sizeText(*row), QVPrivateTools::formattedFileSize(kSize));
        }
        // The cuts stop: the next try takes it.
        device->download->drop_after = -1;
        clearFaults();
        ASSERT_TRUE(spinLooking([&] { return m().rows(type).isEmpty(); }, 300000));
        EXPECT_TRUE(red.isEmpty()) << red.first(5).join('\n').toStdString();
        expectSame(from, to);
        m().clearAllSuccessTask();
        apptest::drain();
    }
}

// A local fault the system reports without a code of the program's own (a folder that cannot be listed or
// made) is final too: the task fails once, in words that name it, and the task queued behind it runs.
TEST_F(TransferBlipsEndToEnd, ALocalFaultFailsOnceInWordsAndTheTaskBehindRuns) {
    for (const int64_t type : {1, 2}) {
        SCOPED_TRACE(type == 1 ? "upload: a subfolder that cannot be listed"
                               : "download: a local folder that cannot be made");
        QDir().mkpath(devicePath("/share/in"));
        QList<QVTaskInfoPtr> tasks;
        QString behindFrom, behindTo;
        std::unique_ptr<transfertest::UnreadableFolder> unreadable;
        if (type == 1) {
            const QString disk = local() + "/disk";
            writeRandom(disk + "/photos/a.jpg", 5000, 21);
            unreadable = std::make_unique<transfertest::UnreadableFolder>(disk + "/lost+found");
            behindFrom = local() + "/behind-up.bin";
            behindTo = devicePath("/share/in/behind-up.bin");
            writeRandom(behindFrom, 3000, 22);
            if (!unreadable->ok()) GTEST_SKIP() << unreadable->why().toStdString();
            tasks = queue({localEntry(disk, true), localEntry(behindFrom)}, 1, "/share/in");
        } else {
            for (int i = 0; i < 3; ++i)
                writeRandom(devicePath(QStringLiteral("/share/trip/Trip: Paris/p%1.jpg").arg(i)), 4000 + i,
                            30 + i);
            writeRandom(devicePath("/share/behind-down.bin"), 3000, 23);
            // The download folder chosen stands as a folder, but the system refuses to open it.
            unreadable = std::make_unique<transfertest::UnreadableFolder>(local() + "/refused");
            behindFrom = devicePath("/share/behind-down.bin");
            behindTo = local() + "/ok/behind-down.bin";
            if (!unreadable->ok()) GTEST_SKIP() << unreadable->why().toStdString();
            tasks = queue({deviceEntry("/share/trip", true)}, 2, local() + "/refused");
            tasks += queue({deviceEntry("/share/behind-down.bin")}, 2, local() + "/ok");
        }
        ASSERT_EQ(tasks.size(), 2);
        ASSERT_TRUE(spinUntil(
            [&] {
                const QVTaskInfoPtr row = m().row(tasks[0]->task_id);
                return row && row->taskStatus == QVTransportTaskStatusFail && QFileInfo::exists(behindTo);
            },
            120000));
        settle(m());
        const QVTaskInfoPtr row = m().row(tasks[0]->task_id);
        ASSERT_NE(row, nullptr);
        EXPECT_FALSE(row->taskWait.forDevice());
        const transferlist::StateText state = transferlist::stateText(*row);
        EXPECT_TRUE(state.red);
        if (type == 1)
            EXPECT_EQ(state.text.toStdString(), "Cannot read the folder disk/lost+found");
        else
            EXPECT_TRUE(state.text.startsWith("The disk of this folder reported an error"))
                << state.text.toStdString();
        expectSame(behindFrom, behindTo);
        // Failed once: nothing tries it again.
        const int sent = sentPaths().size();
        ASSERT_TRUE(spinUntil([&] { return m().runningJob(type) == nullptr; }, 60000));
        apptest::drain();
        EXPECT_EQ(sentPaths().size(), sent);
        unreadable.reset();
        m().clearAllTaskByType(type);
        m().clearAllSuccessTask();
        settle(m());
    }
}

// A final cause waits for the user: the task fails once, is not tried again, and its row names the cause.
TEST_F(TransferBlipsEndToEnd, AFinalCauseIsNotTriedAgainAndItsRowNamesIt) {
    enum class Cause { ReadOnlyFolder, FullDisk };
    const struct {
        const char *name;
        Cause cause;
        int64_t code;
    } cases[] = {{"read-only folder", Cause::ReadOnlyFolder, kQVFolderNotWritableCode},
                 {"full disk", Cause::FullDisk, kQVDiskFullCode}};
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const QString folder = QStringLiteral("/share/final%1").arg(round);
        for (int i = 0; i < 4; ++i)
            writeRandom(devicePath(folder + QStringLiteral("/f%1.bin").arg(i)), 400 * 1024 + i, 70 + i);
        const QString target = local() + QStringLiteral("/target%1").arg(round);
        QDir().mkpath(target);
        bool mounted = false;
        if (c.cause == Cause::ReadOnlyFolder) {
            // The folder the download makes inside the target cannot be made.
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0555), 0);
            if (::geteuid() == 0) {
                // Root writes everywhere: a read-only mount instead.
                mounted = ::mount("tmpfs", QFile::encodeName(target).constData(), "tmpfs", MS_RDONLY,
                                  "size=1m") == 0;
                if (!mounted) GTEST_SKIP() << "no read-only mount here: " << std::strerror(errno);
            }
        } else {
            mounted = ::mount("tmpfs", QFile::encodeName(target).constData(), "tmpfs", 0, "size=600k") == 0;
            if (!mounted)
                GTEST_SKIP() << "no tmpfs can be mounted here (root in a namespace of its own needed): "
                             << std::strerror(errno);
        }
        const auto tasks = queue({deviceEntry(folder, true)}, 2, target);
        ASSERT_EQ(tasks.size(), 1);
        ASSERT_TRUE(spinUntil([&] { return failed(tasks[0]->task_id); }, 120000));
        const int sent = sentPaths().size();
        const QVTaskInfoPtr row = m().row(tasks[0]->task_id);
        ASSERT_NE(row, nullptr);
        EXPECT_FALSE(row->taskWait.forDevice());
        EXPECT_EQ(m().runningJob(2), nullptr);  // nothing tries it again
        const transferlist::StateText state = transferlist::stateText(*row);
        EXPECT_TRUE(state.red);
        EXPECT_FALSE(state.text.startsWith("0 ")) << state.text.toStdString();
        // Every failed file for the one cause: the cause in words, with the count.
        // A user's folder without the right to write (not root) says so; a read-only mount (root) is
        // read-only.
        const char *words = c.cause == Cause::FullDisk ? "The disk is full ("
                            : mounted                  ? "The folder cannot be written ("
                                                       : "You have no permission to write to this folder (";
        EXPECT_TRUE(state.text.startsWith(words)) << state.text.toStdString();
        EXPECT_TRUE(state.text.contains("files failed)")) << state.text.toStdString();
        // Another request through the device goes and comes back (the queue's lane and main turned): still
        // none for this task.
        queue({deviceEntry(folder + "/f0.bin")}, 2, local() + "/elsewhere");
        ASSERT_TRUE(spinUntil([&] { return QFile::exists(local() + "/elsewhere/f0.bin"); }, 60000));
        for (const QString &p : sentPaths().mid(sent)) EXPECT_EQ(p, "106 " + folder + "/f0.bin");
        if (mounted) ::umount2(QFile::encodeName(target).constData(), MNT_DETACH);
        ::chmod(QFile::encodeName(target).constData(), 0755);
        m().clearAllTaskByType(2);
        m().clearAllSuccessTask();
        settle(m());
    }
}

// The download folder's disk goes away mid-file (its FUSE stick no longer answers): the row says the disk is
// gone, never that it is full, and keeps saying so after the program starts again; nothing tries it again.
// Start, once the disk is back, goes on from the partial file and the file lands whole.
TEST_F(TransferBlipsEndToEnd, ADiskGoneMidFileSaysSoAcrossARestartAndStartGoesOnFromThePartial) {
    FaultyStick stick(local());
    if (!stick.mounted()) GTEST_SKIP() << stick.why();
    constexpr qint64 kAt = 1200000;
    writeRandom(devicePath("/share/large.bin"), 3 * 1024 * 1024 + 17, 91);
    stick.set("write ENOTCONN " + QByteArray::number(kAt));
    const auto tasks = queue({deviceEntry("/share/large.bin")}, 2, stick.folder());
    ASSERT_EQ(tasks.size(), 1);
    const int64_t id = tasks[0]->task_id;
    const QString gone =
        QStringLiteral("The disk of this folder reported an error (the disk is no longer there)");
    const auto failedWith = [&](const QString &words) {
        const QVTaskInfoPtr row = m().row(id);
        return row && row->taskStatus == QVTransportTaskStatusFail &&
               transferlist::stateText(*row).text == words;
    };
    ASSERT_TRUE(spinUntil([&] { return failedWith(gone); }, 120000))
        << (m().row(id) ? transferlist::stateText(*m().row(id)).text.toStdString() : "no row");
    EXPECT_EQ(m().row(id)->taskErrorCode, kQVLocalErrnoCodeBase - ENOTCONN);
    EXPECT_GE(QFileInfo(stick.folder() + "/large.bin.qvc").size(), kAt);
    settle(m());
    const size_t asked = device->download->copy_asks().size();

    m().resetTransportData();  // as a program that quit and started again
    m().startAllTransportTask();
    ASSERT_TRUE(spinUntil([&] { return failedWith(gone); }, 60000)) << "the reason after the restart";
    apptest::drain();
    EXPECT_EQ(device->download->copy_asks().size(), asked) << "tried again by itself";

    stick.lift();
    m().startSingleTransportTask(m().row(id));
    ASSERT_TRUE(spinUntil([&] { return m().finishedRows(2).size() == 1; }, 120000));
    const auto asks = landedAskingAgain("large.bin", stick.folder(), asked);
    ASSERT_FALSE(asks.empty());
    EXPECT_GE(asks.back().offset, kAt - 262144) << "started over instead of going on from the partial";
    clearRows(2);
}

// Faults of the download folder's disk that wait for the user say what they are about, by name, also after
// the program starts again, and nothing tries them again by itself: no right to write in the folder (its
// name), a name the disk refuses (the file's; in a folder's row too, when that file alone failed). A
// placement the disk failed leaves the file complete beside its record: Start only places it, asking the
// device for no data again.
TEST_F(TransferBlipsEndToEnd, LocalFaultsNameWhatTheyAreAboutAcrossARestartAndStartFinishesTheFile) {
    FaultyStick stick(local());
    if (!stick.mounted()) GTEST_SKIP() << stick.why();
    const struct {
        const char *rule;
        const char *name;    // the file, below /share on the device and in the stick's folder
        const char *folder;  // the folder queued, its files named so in the folder's row (null: the file)
        int64_t code;        // the row's (0: a folder's, not looked at)
        const char *words;
        bool placesOnly;  // the file was whole when the fault struck
    } cases[] = {
        {"create EACCES", "denied.bin", nullptr, kQVLocalNoPermissionCode,
         "You have no permission to write to the folder stick", false},
        {"create EPERM non-ascii", "café n°0055.txt", nullptr, kQVLocalNameNotAcceptedCode,
         "The disk refused the name café n°0055.txt", false},
        {"create EPERM non-ascii", "names/café n°0056.txt", "names", 0,
         "The disk refused the name café n°0056.txt (1 file failed)", false},
        {"rename EIO", "placed.bin", nullptr, kQVLocalErrnoCodeBase - EIO,
         "The disk of this folder reported an error (input/output error)", true},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " " + c.name);
        const QString name = QString::fromUtf8(c.name);
        const QString words = QString::fromUtf8(c.words);
        writeRandom(devicePath("/share/" + name), 1536 * 1024 + 11, 120 + ++round);
        if (c.folder) writeRandom(devicePath(QStringLiteral("/share/%1/plain.bin").arg(c.folder)), 4096, 130);
        stick.set(c.rule);
        const auto tasks = queue({c.folder ? deviceEntry(QStringLiteral("/share/") + c.folder, true)
                                           : deviceEntry("/share/" + name)},
                                 2, stick.folder());
        ASSERT_EQ(tasks.size(), 1);
        const int64_t id = tasks[0]->task_id;
        const auto failedWith = [&] {
            const QVTaskInfoPtr row = m().row(id);
            return row && row->taskStatus == QVTransportTaskStatusFail &&
                   transferlist::stateText(*row).text == words;
        };
        ASSERT_TRUE(spinUntil(failedWith, 120000))
            << (m().row(id) ? transferlist::stateText(*m().row(id)).text.toStdString() : "no row");
        if (c.code != 0) {
            EXPECT_EQ(m().row(id)->taskErrorCode, c.code);
        }
        settle(m());
        const size_t asked = device->download->copy_asks().size();

        m().resetTransportData();  // as a program that quit and started again
        m().startAllTransportTask();
        ASSERT_TRUE(spinUntil(failedWith, 60000)) << "the words after the restart";
        apptest::drain();
        EXPECT_EQ(device->download->copy_asks().size(), asked) << "tried again by itself";

        stick.lift();
        m().startSingleTransportTask(m().row(id));
        ASSERT_TRUE(spinUntil([&] { return m().finishedRows(2).size() == 1; }, 120000));
        expectSame(devicePath("/share/" + name), stick.folder() + "/" + name);
        if (c.placesOnly) {
            EXPECT_EQ(device->download->copy_asks().size(), asked) << "the data asked for again";
        }
        m().clearAllTaskByType(2);
        m().clearAllSuccessTask();
        settle(m());
    }
}

// The words a row shows (empty: no row).
QString wordsOf(int64_t id) {
    const QVTaskInfoPtr row = m().row(id);
    return row ? transferlist::stateText(*row).text : QString();
}

bool failedWith(int64_t id, const QString &words) {
    const QVTaskInfoPtr row = m().row(id);
    return row && row->taskStatus == QVTransportTaskStatusFail && transferlist::stateText(*row).text == words;
}

qint64 sizeOf(const QString &path) {
    return QFileInfo(path).size();
}

// The download folder's disk fails every question mid-file (its metadata too), or its file system ends and
// is mounted again at the same place: the row names the fault while it lasts, and once the disk is healthy
// Start goes on from the partial file in the same process (nothing of it is kept "in use"); the file lands
// whole. QV_DISK_FAULT_MIB and QV_DISK_FAULT_SECONDS make it a measurement (a larger file, the fault held
// that long), printing the words and the time from the recovery to the resumed transfer.
TEST_F(TransferBlipsEndToEnd, ADiskThatFailedEverythingResumesInTheSameProcessOnceHealthy) {
    FaultyStick stick(local());
    if (!stick.mounted()) GTEST_SKIP() << stick.why();
    const qint64 mib = qEnvironmentVariableIsSet("QV_DISK_FAULT_MIB")
                           ? qEnvironmentVariableIntValue("QV_DISK_FAULT_MIB")
                           : 3;
    const int holdSeconds = qEnvironmentVariableIntValue("QV_DISK_FAULT_SECONDS");
    const qint64 at = mib >= 100 ? 30 * 1000 * 1000 : 1024 * 1024;  // the fault strikes past this byte
    const struct {
        const char *name;
        bool pulled;  // the file system ends and is mounted again (else: every operation fails with EIO)
        const char *words;
    } cases[] = {
        {"failing.bin", false, "The disk of this folder reported an error (input/output error)"},
        {"pulled.bin", true, "The disk of this folder reported an error (the disk is no longer there)"},
    };
    int seed = 200;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        writeRandom(devicePath("/share/" + name), mib * 1024 * 1024 + 17, ++seed);
        device->download->hold_after = at;
        const auto tasks = queue({deviceEntry("/share/" + name)}, 2, stick.folder());
        ASSERT_EQ(tasks.size(), 1);
        const int64_t id = tasks[0]->task_id;
        const QString partial = stick.back() + "/" + name + ".qvc";
        ASSERT_TRUE(spinUntil([&] { return sizeOf(partial) >= at; }, 120000)) << sizeOf(partial);
        QElapsedTimer failing;
        failing.start();
        if (c.pulled)
            stick.pull();
        else
            stick.set("all EIO");
        device->download->hold_after = -1;
        const QString words = QString::fromUtf8(c.words);
        ASSERT_TRUE(spinUntil([&] { return failedWith(id, words); }, 120000)) << wordsOf(id).toStdString();
        std::printf("while the disk fails: \"%s\"\n", wordsOf(id).toUtf8().constData());
        if (holdSeconds > 0)
            spinUntil([&] { return failing.elapsed() >= holdSeconds * 1000; }, holdSeconds * 1000 + 1000);
        const qint64 kept = sizeOf(partial);
        EXPECT_GE(kept, at);
        settle(m());
        const size_t asked = device->download->copy_asks().size();

        QElapsedTimer healthy;
        healthy.start();
        if (c.pulled)
            ASSERT_TRUE(stick.plugBack());
        else
            stick.lift();
        m().startSingleTransportTask(m().row(id));
        settle(m());  // the start is on the row
        qint64 resumedMs = -1;
        const auto ended = [&] {  // finished, or failed again
            if (resumedMs < 0 && device->download->copy_asks().size() > asked) resumedMs = healthy.elapsed();
            const QVTaskInfoPtr row = m().row(id);
            return m().finishedRows(2).size() == 1 || (row && row->taskStatus == QVTransportTaskStatusFail);
        };
        ASSERT_TRUE(spinUntil(ended, 600000));
        ASSERT_EQ(m().finishedRows(2).size(), 1) << "after Start: " << wordsOf(id).toStdString();
        std::printf(
            "%s: %lld MiB, failed for %lld ms; from healthy again: resumed in %lld ms, whole in %lld ms\n",
            c.name, static_cast<long long>(mib),
            static_cast<long long>(failing.elapsed() - healthy.elapsed()), static_cast<long long>(resumedMs),
            static_cast<long long>(healthy.elapsed()));
        const auto asks = landedAskingAgain(name, stick.folder(), asked);
        ASSERT_FALSE(asks.empty());
        EXPECT_GE(asks[asked].offset, kept - 262144) << "started over instead of going on from the partial";
        EXPECT_GT(asks[asked].offset, 0) << "started over";
        clearRows(2);
    }
}

// An upload whose source is on a disk that fails mid-file, then every question for a while (a Start then
// fails too, naming the fault): once the disk is healthy, Start sends the rest in the same process, going on
// from what the device has; the device's file is the source's.
TEST_F(TransferBlipsEndToEnd, AnUploadWhoseSourceDiskFailedEverythingGoesOnOnceHealthy) {
    FaultyStick stick(local());
    if (!stick.mounted()) GTEST_SKIP() << stick.why();
    constexpr qint64 kAt = 4 * 1024 * 1024;  // reads of the source reaching this byte fail first
    writeRandom(stick.back() + "/source.bin", 8 * 1024 * 1024 + 17, 231);
    QDir().mkpath(devicePath("/share/in"));
    stick.set("read EIO " + QByteArray::number(kAt));
    const auto tasks = queue({localEntry(stick.folder() + "/source.bin")}, 1, "/share/in");
    ASSERT_EQ(tasks.size(), 1);
    const int64_t id = tasks[0]->task_id;
    const QString words = QStringLiteral("The disk of this folder reported an error (input/output error)");
    ASSERT_TRUE(spinUntil([&] { return failedWith(id, words); }, 120000)) << wordsOf(id).toStdString();
    settle(m());
    stick.set("all EIO");
    m().startSingleTransportTask(m().row(id));
    settle(m());
    ASSERT_TRUE(spinUntil([&] { return failedWith(id, words); }, 120000)) << wordsOf(id).toStdString();
    std::printf("while the source's disk fails: \"%s\"\n", wordsOf(id).toUtf8().constData());
    settle(m());
    stick.lift();
    m().startSingleTransportTask(m().row(id));
    ASSERT_TRUE(spinUntil([&] { return m().finishedRows(1).size() == 1; }, 120000))
        << wordsOf(id).toStdString();
    expectSame(stick.back() + "/source.bin", devicePath("/share/in/source.bin"));
    clearRows(1);
}

// A placement stopped between the claim of the final name (an empty file: the stick has neither rename flags
// nor hard links) and the rename over it, as a kill there leaves it (the partial file complete, its resume
// file, its id file and the empty claim); after a restart, deleting the task leaves nothing it made: no
// file at the final name, no partial file, no record. The user's empty file beside it stays.
TEST_F(TransferBlipsEndToEnd, DeletingATaskStoppedBetweenTheClaimAndTheRenameLeavesNothingItMade) {
    FaultyStick stick(local());
    if (!stick.mounted()) GTEST_SKIP() << stick.why();
    constexpr qint64 kSize = 1536 * 1024 + 11;
    writeRandom(devicePath("/share/claim.bin"), kSize, 241);
    // The user's own file beside it, older than the download.
    writeRandom(stick.back() + "/mine.bin", 0, 242);
    stick.set("rename STALL");
    const auto tasks = queue({deviceEntry("/share/claim.bin")}, 2, stick.folder());
    ASSERT_EQ(tasks.size(), 1);
    const int64_t id = tasks[0]->task_id;
    // The claim made, the rename over it held: then the stick stops answering.
    const QString claim = stick.back() + "/claim.bin";
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(claim); }, 120000));
    stick.set("all ENOTCONN");
    ASSERT_TRUE(spinUntil([&] { return failed(id); }, 120000)) << wordsOf(id).toStdString();
    settle(m());
    stick.lift();
    // What a kill there leaves.
    EXPECT_EQ(sizeOf(claim), 0);
    EXPECT_EQ(sizeOf(claim + ".qvc"), kSize);
    EXPECT_TRUE(QFileInfo::exists(claim + ".qvc.cfg")) << "the resume file";
    EXPECT_TRUE(QFileInfo::exists(claim + ".qvc.uuid")) << "the id file";

    m().resetTransportData();  // as a program that quit and started again
    ASSERT_TRUE(spinUntil([&] { return m().row(id) != nullptr; }, 30000));
    m().clearSingleTaskInfo(m().row(id));
    EXPECT_TRUE(spinUntil([&] { return filesUnder(stick.back()) == QStringList{"mine.bin"}; }, 60000))
        << filesUnder(stick.back()).join(", ").toStdString();
    settle(m());
}

// A download deleted while its folder's disk fails every question, or while the stick is pulled: what the
// delete could not remove (the partial file and its two side files) goes once the disk is back, in the same
// process and after a restart; the user's own file at the download's name (made meanwhile) stays.
TEST_F(TransferBlipsEndToEnd, WhatADeleteCouldNotRemoveGoesOnceTheDiskIsBack) {
    FaultyStick stick(local());
    if (!stick.mounted()) GTEST_SKIP() << stick.why();
    constexpr qint64 kAt = 1024 * 1024;
    const struct {
        const char *name;
        bool pulled;     // the stick pulled (else: every operation fails with EIO)
        bool restarted;  // the program starts again while the disk fails
    } cases[] = {
        {"eio.bin", false, false},
        {"pulled.bin", true, false},
        {"eio-restart.bin", false, true},
        {"pulled-restart.bin", true, true},
    };
    int seed = 300;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        writeRandom(devicePath("/share/" + name), 3 * 1024 * 1024 + 17, ++seed);
        device->download->hold_after = kAt;
        const auto tasks = queue({deviceEntry("/share/" + name)}, 2, stick.folder());
        ASSERT_EQ(tasks.size(), 1);
        const int64_t id = tasks[0]->task_id;
        const QString partial = stick.back() + "/" + name + ".qvc";
        ASSERT_TRUE(spinUntil([&] { return sizeOf(partial) >= kAt; }, 120000)) << sizeOf(partial);
        // The user's own (empty) file at the download's name, made while the download is under way.
        writeRandom(stick.back() + "/" + name, 0, 0);
        if (c.pulled)
            stick.pull();
        else
            stick.set("all EIO");
        device->download->hold_after = -1;
        ASSERT_TRUE(spinUntil([&] { return failed(id); }, 120000)) << wordsOf(id).toStdString();
        m().clearSingleTaskInfo(m().row(id));
        ASSERT_TRUE(spinUntil([&] { return m().row(id) == nullptr; }, 30000));
        settle(m());
        EXPECT_TRUE(QFileInfo::exists(partial)) << "the disk let it go";
        if (c.restarted) {
            m().resetTransportData();  // as a program that quit and started again
            ASSERT_TRUE(spinUntil([] { return m().isLoaded(); }, 30000));
            settle(m());
        }
        if (c.pulled)
            ASSERT_TRUE(stick.plugBack());
        else
            stick.lift();
        EXPECT_TRUE(spinUntil([&] { return filesUnder(stick.back()) == QStringList{name}; }, 120000))
            << filesUnder(stick.back()).join(", ").toStdString();
        EXPECT_EQ(sizeOf(stick.back() + "/" + name), 0) << "the user's file";
        QFile::remove(stick.back() + "/" + name);
        settle(m());
    }
}

// A folder download whose stick is pulled while its files are under way: the write under way ends with
// ECONNABORTED, the other files with ENOTCONN, one cause in the same words, which the folder's row says.
TEST_F(TransferBlipsEndToEnd, AFolderWhoseDiskIsPulledSaysWhyItsFilesFailed) {
    FaultyStick stick(local());
    if (!stick.mounted()) GTEST_SKIP() << stick.why();
    constexpr int kFiles = 10;
    constexpr qint64 kAt = 512 * 1024;
    for (int i = 0; i < kFiles; ++i)
        writeRandom(devicePath(QStringLiteral("/share/pulled-folder/f%1.bin").arg(i)), 1536 * 1024 + i,
                    400 + i);
    device->download->hold_after = kAt;
    const auto tasks = queue({deviceEntry("/share/pulled-folder", true)}, 2, stick.folder());
    ASSERT_EQ(tasks.size(), 1);
    const int64_t id = tasks[0]->task_id;
    // A file's data under way, held by the device.
    ASSERT_TRUE(spinUntil(
        [&] {
            for (const QString &f : filesUnder(stick.back()))
                if (f.endsWith(".qvc") && sizeOf(stick.back() + "/" + f) >= kAt) return true;
            return false;
        },
        120000));
    stick.pull();
    device->download->hold_after = -1;
    const QString words =
        QStringLiteral(
            "The disk of this folder reported an error (the disk is no longer there) (%1 files "
            "failed)")
            .arg(kFiles);
    EXPECT_TRUE(spinUntil([&] { return failedWith(id, words); }, 120000)) << wordsOf(id).toStdString();
    ASSERT_TRUE(stick.plugBack());
    clearRows(2);
}

// A download whose stick is away, its mount point left as an empty folder on the disk under it: Start all
// writes nothing there and says the disk of the folder is not there; with the stick back, Start goes on
// from the partial file on the stick.
TEST_F(TransferBlipsEndToEnd, AFolderNowOnAnotherDiskIsNotWrittenAndTheDownloadGoesOnOnItsOwn) {
    FaultyStick stick(local());
    if (!stick.mounted()) GTEST_SKIP() << stick.why();
    constexpr qint64 kAt = 1024 * 1024;
    writeRandom(devicePath("/share/away.bin"), 3 * 1024 * 1024 + 17, 451);
    device->download->hold_after = kAt;
    const auto tasks = queue({deviceEntry("/share/away.bin")}, 2, stick.folder());
    ASSERT_EQ(tasks.size(), 1);
    const int64_t id = tasks[0]->task_id;
    const QString partial = stick.back() + "/away.bin.qvc";
    ASSERT_TRUE(spinUntil([&] { return sizeOf(partial) >= kAt; }, 120000)) << sizeOf(partial);
    stick.unplug();
    device->download->hold_after = -1;
    ASSERT_TRUE(spinUntil([&] { return failed(id); }, 120000)) << wordsOf(id).toStdString();
    settle(m());
    const qint64 kept = sizeOf(partial);
    ASSERT_GE(kept, kAt);
    const size_t asked = device->download->copy_asks().size();
    ASSERT_TRUE(QDir(stick.folder()).isEmpty()) << "the mount point";

    m().startAllTransportTaskByType(2);  // the user's Start all
    ASSERT_TRUE(spinUntil(
        [&] {
            const QVTaskInfoPtr row = m().row(id);
            return row && row->taskStatus == QVTransportTaskStatusFail &&
                   row->taskErrorCode == kQVLocalErrnoCodeBase - ENODEV;
        },
        120000))
        << wordsOf(id).toStdString();
    EXPECT_EQ(wordsOf(id),
              QStringLiteral("The disk of this folder reported an error (the disk is no longer there)"));
    settle(m());
    EXPECT_TRUE(QDir(stick.folder()).isEmpty()) << filesUnder(stick.folder()).join(", ").toStdString();
    EXPECT_EQ(device->download->copy_asks().size(), asked) << "asked for the data to write elsewhere";

    ASSERT_TRUE(stick.plugBack());
    m().startAllTransportTaskByType(2);  // the user's Start all
    ASSERT_TRUE(spinUntil([&] { return m().finishedRows(2).size() == 1; }, 120000))
        << wordsOf(id).toStdString();
    const auto asks = landedAskingAgain("away.bin", stick.folder(), asked);
    ASSERT_FALSE(asks.empty());
    EXPECT_GE(asks[asked].offset, kept - 262144) << "started over instead of going on from the partial";
    clearRows(2);
}

// Downloads queued behind another to a stick that goes away before they ever ran keep the stick they were
// queued to: its mount point left an empty folder (one that can be written, as a FUSE or network mount in
// the home leaves, or one that cannot, as the desktop's automount leaves), Start all writes nothing there
// and says of each that the disk is not there; with the stick back, Start all brings each whole onto it.
TEST_F(TransferBlipsEndToEnd, DownloadsQueuedBehindKeepTheDiskTheyWereQueuedTo) {
    const struct {
        const char *name;
        bool writable;
    } cases[] = {{"the mount point can be written", true}, {"the mount point cannot be written", false}};
    constexpr qint64 kAt = 1024 * 1024;
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        FaultyStick stick(local() + QStringLiteral("/r%1").arg(round));
        if (!stick.mounted()) GTEST_SKIP() << stick.why();
        QStringList names;
        for (const char *n : {"first", "behind", "behind too"})
            names << QStringLiteral("%1-%2.bin").arg(n).arg(round);
        for (qsizetype i = 0; i < names.size(); ++i)
            writeRandom(devicePath("/share/" + names[i]), 3 * 1024 * 1024 + 17 * i + round,
                        480 + 10 * round + i);
        // The first one runs and is held by the device; the other two (one request) wait behind it.
        device->download->hold_after = kAt;
        const auto first = queue({deviceEntry("/share/" + names[0])}, 2, stick.folder());
        const auto behind =
            queue({deviceEntry("/share/" + names[1]), deviceEntry("/share/" + names[2])}, 2, stick.folder());
        ASSERT_EQ(first.size(), 1);
        ASSERT_EQ(behind.size(), 2);
        const QList<int64_t> ids = {first[0]->task_id, behind[0]->task_id, behind[1]->task_id};
        ASSERT_TRUE(spinUntil([&] { return sizeOf(stick.back() + "/" + names[0] + ".qvc") >= kAt; }, 120000));
        for (int64_t id : ids.mid(1)) ASSERT_EQ(m().row(id)->taskStatus, QVTransportTaskStatusWait);

        // Away before the two behind ever ran; a mount point that cannot be written is one mounted read-only
        // over it (root writes any folder).
        stick.unplug();
        struct ReadOnlyOver {
            QByteArray point;
            bool on = false;
            ~ReadOnlyOver() {
                if (on) ::umount2(point.constData(), MNT_DETACH);
            }
        } readOnly{QFile::encodeName(stick.folder())};
        if (!c.writable) {
            const char *point = readOnly.point.constData();
            ASSERT_EQ(::mount(point, point, nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
            readOnly.on = true;
            ASSERT_EQ(::mount(nullptr, point, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
                << std::strerror(errno);
            ASSERT_FALSE(QFile(stick.folder() + "/probe").open(QIODevice::WriteOnly))
                << "the mount point can still be written";
        }
        device->download->hold_after = -1;
        // Each row failed or finished (the commands given before are on the rows).
        const auto allEnded = [&] {
            settle(m());
            return spinUntil(
                [&] {
                    for (int64_t id : ids) {
                        const bool finished =
                            std::any_of(m().finishedRows(2).cbegin(), m().finishedRows(2).cend(),
                                        [id](const QVTaskInfoPtr &t) { return t->task_id == id; });
                        if (!finished && !failed(id)) return false;
                    }
                    return true;
                },
                120000);
        };
        EXPECT_TRUE(allEnded());
        const size_t asked = device->download->copy_asks().size();

        m().startAllTransportTaskByType(2);  // the user's Start all
        EXPECT_TRUE(allEnded());
        settle(m());
        for (int64_t id : ids) {
            EXPECT_TRUE(failed(id) && m().row(id)->taskErrorCode == kQVLocalErrnoCodeBase - ENODEV);
            EXPECT_EQ(
                wordsOf(id),
                QStringLiteral("The disk of this folder reported an error (the disk is no longer there)"));
        }
        EXPECT_TRUE(QDir(stick.folder()).isEmpty()) << filesUnder(stick.folder()).join(", ").toStdString();
        EXPECT_EQ(device->download->copy_asks().size(), asked) << "asked for the data to write elsewhere";
        EXPECT_TRUE(m().finishedRows(2).isEmpty());

        if (readOnly.on) {
            ASSERT_EQ(::umount2(readOnly.point.constData(), 0), 0) << std::strerror(errno);
            readOnly.on = false;
        }
        ASSERT_TRUE(stick.plugBack());
        m().startAllTransportTaskByType(2);  // the user's Start all
        EXPECT_TRUE(allEnded());
        EXPECT_EQ(m().finishedRows(2).size(), 3) << wordsOf(ids[1]).toStdString();
        for (const QString &name : names)
            expectSame(devicePath("/share/" + name), stick.folder() + "/" + name);
        clearRows(2);
    }
}

// A stick never left hanging: the stick's process could not end, nor the requests held in it. The queue's
// bound for a disk's look goes back as shipped too.
struct Unhang {
    FaultyStick &stick;
    ~Unhang() {
        stick.lift();
        QVTransferQueue::setDiskLookMs(0);
    }
};

// A download queued to a folder whose disk hangs is stored once that disk is told (its tasks with it), while
// an upload queued meanwhile is stored and runs: the disk is looked at on a worker and holds no other
// direction.
TEST_F(TransferBlipsEndToEnd, ADownloadQueuedToAHungDiskHoldsNoUploadAndGoesOnItOnceItAnswers) {
    FaultyStick stick(local());
    if (!stick.mounted()) GTEST_SKIP() << stick.why();
    writeRandom(devicePath("/share/to-hung.bin"), 256 * 1024 + 3, 490);
    writeRandom(local() + "/up-while-hung.bin", 128 * 1024 + 5, 491);
    QDir().mkpath(devicePath("/share/in-hung"));
    stick.set("all STALL");
    // The look at the disk is not given up on here (the next test gives it up).
    QVTransferQueue::setDiskLookMs(24 * 3600 * 1000);
    // Lifted however the test ends: the stick's stalled operations hold its end.
    const Unhang unhang{stick};
    QVTransferEnqueueJob *down =
        m().addTransfers({deviceEntry("/share/to-hung.bin")}, entry(stick.folder(), 0, true, 0),
                         QVTransferDirection::Download);
    const auto up = queue({localEntry(local() + "/up-while-hung.bin")}, 1, "/share/in-hung");
    ASSERT_EQ(up.size(), 1);
    EXPECT_TRUE(spinUntil([&] { return m().finishedRows(1).size() == 1; }, 120000));
    expectSame(local() + "/up-while-hung.bin", devicePath("/share/in-hung/up-while-hung.bin"));
    EXPECT_FALSE(down->hasEnded()) << "stored before its disk was told";
    EXPECT_TRUE(m().rows(2).isEmpty());

    stick.lift();
    ASSERT_EQ(waitFor(down, 120000).added.size(), 1);
    EXPECT_TRUE(spinUntil([&] { return m().finishedRows(2).size() == 1; }, 120000));
    expectSame(devicePath("/share/to-hung.bin"), stick.folder() + "/to-hung.bin");
    clearRows(1);
    clearRows(2);
}

// A disk that does not answer the look when the download is queued holds the request only so long: the
// download is listed while the disk hangs, and lands on it once it answers.
TEST_F(TransferBlipsEndToEnd, ADownloadQueuedToADiskThatHangsOnIsListedAndLandsOnItOnceItAnswers) {
    FaultyStick stick(local());
    if (!stick.mounted()) GTEST_SKIP() << stick.why();
    writeRandom(devicePath("/share/to-long-hung.bin"), 256 * 1024 + 7, 492);
    stick.set("all STALL");
    QVTransferQueue::setDiskLookMs(300);
    const Unhang unhang{stick};
    QVTransferEnqueueJob *down =
        m().addTransfers({deviceEntry("/share/to-long-hung.bin")}, entry(stick.folder(), 0, true, 0),
                         QVTransferDirection::Download);
    ASSERT_EQ(waitFor(down, 120000).added.size(), 1) << "not listed while its disk hangs";
    EXPECT_TRUE(m().finishedRows(2).isEmpty());
    stick.lift();
    EXPECT_TRUE(spinUntil([&] { return m().finishedRows(2).size() == 1; }, 120000));
    expectSame(devicePath("/share/to-long-hung.bin"), stick.folder() + "/to-long-hung.bin");
    clearRows(2);
}

// Deleting a folder download none of whose files arrived takes the folder its run made (and its
// subfolders) with it; a folder that holds anything stays.
TEST_F(TransferBlipsEndToEnd, DeletingAFolderDownloadThatGotNothingTakesItsEmptyFolder) {
    for (int i = 0; i < 3; ++i)
        writeRandom(devicePath(QStringLiteral("/share/empty-end/sub%1/f.bin").arg(i)), 1536 * 1024, 470 + i);
    device->download->hold_after = 1;
    const auto tasks = queue({deviceEntry("/share/empty-end", true)}, 2, local());
    ASSERT_EQ(tasks.size(), 1);
    const int64_t id = tasks[0]->task_id;
    const QString made = local() + "/empty-end";
    ASSERT_TRUE(spinUntil([&] { return !filesUnder(made).isEmpty(); }, 120000));
    // The user's own folder beside it stays, empty as it is.
    QDir().mkpath(local() + "/mine");
    m().clearSingleTaskInfo(m().row(id));
    // Still held: a file let go now could land whole before its cancel, and a file that arrived stays.
    EXPECT_TRUE(spinUntil([&] { return !QFileInfo::exists(made); }, 60000))
        << filesUnder(made).join(", ").toStdString();
    device->download->hold_after = -1;
    EXPECT_TRUE(QFileInfo(local() + "/mine").isDir());
    settle(m());
}

}  // namespace

namespace {

// The hangs a table runs: QV_DISK_HANG_SECONDS ("90,150"), else one of 10 s.
QList<int> diskHangSeconds() {
    QList<int> out;
    for (const QString &s : qEnvironmentVariable("QV_DISK_HANG_SECONDS").split(',', Qt::SkipEmptyParts))
        if (s.trimmed().toInt() > 0) out << s.trimmed().toInt();
    return out.isEmpty() ? QList<int>{10} : out;
}

// The bound for a silent request while the table runs: QV_DISK_HANG_BOUND_MS (0: as shipped), else 3 s, so
// that a hang of 10 s outlasts it three times over. Put back as the table ends.
class SilenceBound {
  public:
    SilenceBound() {
        const bool set = qEnvironmentVariableIsSet("QV_DISK_HANG_BOUND_MS");
        ms_ = set ? qEnvironmentVariableIntValue("QV_DISK_HANG_BOUND_MS") : 3000;
        QVTransportFileRunner::setTimeoutMs(ms_);
    }
    ~SilenceBound() { QVTransportFileRunner::setTimeoutMs(0); }
    int64_t ms() const { return ms_ > 0 ? ms_ : QVTransportFileRunner::kTimeoutMs; }

  private:
    int64_t ms_ = 0;
};

}  // namespace

// The disk of a download's folder, or of an upload's source, hangs mid-file (every operation waits, as a
// share whose server is away or a FUSE daemon stopped), longer than the bound for a silent request: the try
// is the disk's. Its row says that the disk does not answer (never the device, never red), no try counts
// and no new request for the file goes out while it hangs; once the disk answers the transfer goes on by
// itself within seconds, from where it was, in the same process, and lands whole. QV_DISK_HANG_SECONDS and
// QV_DISK_HANG_BOUND_MS make it the long measurement (app_transfer_disk_hang_slow: 90 s and 150 s against
// the bound as shipped), printing the words, the time from the disk's answer to bytes moving, the tries.
TEST_F(TransferBlipsEndToEnd, ADiskThatHangsIsTheDisksAndTheTransferGoesOnByItselfOnceItAnswers) {
    FaultyStick stick(local());
    if (!stick.mounted()) GTEST_SKIP() << stick.why();
    const Unhang unhang{stick};
    const SilenceBound bound;
    QDir().mkpath(devicePath("/share/in"));
    constexpr qint64 kAt = 1024 * 1024;  // the hang strikes past this byte
    constexpr qint64 kSize = 48 * 1024 * 1024 + 17;
    int round = 0;
    for (const int seconds : diskHangSeconds()) {
        for (const int64_t type : {QVTransportTaskTypeDownload, QVTransportTaskTypeUpload}) {
            const bool down = type == QVTransportTaskTypeDownload;
            SCOPED_TRACE(QStringLiteral("%1, a hang of %2 s")
                             .arg(down ? "download" : "upload")
                             .arg(seconds)
                             .toStdString());
            red.clear();
            const QString name = QStringLiteral("hang%1.bin").arg(++round);
            const QString from = down ? devicePath("/share/" + name) : stick.back() + "/" + name;
            const QString to = down ? stick.back() + "/" + name : devicePath("/share/in/" + name);
            writeRandom(from, kSize, 300 + round);
            // The disk hangs once the transfer reaches kAt (a write of the partial there, a read of the
            // source), and every operation after it waits behind it.
            stick.set((down ? "write STALL " : "read STALL ") + QByteArray::number(kAt));
            const QString sentAs = down ? "106 /share/" + name : "107 /share/in/" + name;
            const auto tasks = down ? queue({deviceEntry("/share/" + name)}, type, stick.folder())
                                    : queue({localEntry(stick.folder() + "/" + name)}, type, "/share/in");
            ASSERT_EQ(tasks.size(), 1);
            const int64_t id = tasks[0]->task_id;
            const auto progress = [&] {
                const QVTaskInfoPtr row = m().row(id);
                return row ? row->taskProgress : 0.0;
            };
            const QString partial = stick.back() + "/" + name + ".qvc";
            QElapsedTimer hanging;  // from the row's words on (the hang struck kDiskHeldMs before)
            // The words while it hangs, the tries counted, and no request that overtakes the held one.
            const QString words = down
                                      ? QStringLiteral("The disk of this folder does not answer")
                                      : QStringLiteral("The disk of the file being uploaded does not answer");
            QSet<QString> said;
            int cutTries = 0, tries = 0;
            const auto lookAtTries = [&] {
                if (QVTransferTaskJob *job = m().runningJob(type)) {
                    cutTries = std::max(cutTries, job->retryState().cutTries);
                    tries = std::max(tries, job->retryState().tries);
                }
            };
            ASSERT_TRUE(spinLooking(
                [&] {
                    lookAtTries();
                    return wordsOf(id) == words;
                },
                60000))
                << wordsOf(id).toStdString();
            hanging.start();
            const int asked = device->sent().count(sentAs);
            spinLooking(
                [&] {
                    lookAtTries();
                    said.insert(wordsOf(id));
                    return hanging.elapsed() >= seconds * 1000;
                },
                seconds * 1000 + 5000);
            EXPECT_GT(hanging.elapsed() + QVTransportFileRunner::kDiskHeldMs, bound.ms())
                << "the hang did not outlast the bound";
            EXPECT_EQ(said, QSet<QString>{words});
            EXPECT_EQ(device->sent().count(sentAs), asked) << "a request went out while the disk hung";
            const double held = progress();
            const qint64 partialHeld = down ? sizeOf(partial) : 0;

            QElapsedTimer answering;
            answering.start();
            stick.lift();
            qint64 movingMs = -1;
            ASSERT_TRUE(spinLooking(
                [&] {
                    lookAtTries();
                    if (movingMs < 0 && (down ? sizeOf(partial) > partialHeld : progress() > held))
                        movingMs = answering.elapsed();
                    return m().finishedRows(type).size() == 1;
                },
                300000))
                << wordsOf(id).toStdString();
            std::printf(
                "%s, a hang of %d s (bound %lld ms): during it \"%s\"; from the disk's answer to bytes "
                "moving %lld ms, whole in %lld ms; tries counted %d (pause steps %d); requests %d\n",
                down ? "download" : "upload", seconds, static_cast<long long>(bound.ms()),
                words.toUtf8().constData(), static_cast<long long>(movingMs),
                static_cast<long long>(answering.elapsed()), cutTries, tries,
                static_cast<int>(device->sent().count(sentAs)));
            EXPECT_GE(movingMs, 0);
            EXPECT_LT(movingMs, 20000) << "not on by itself within seconds";
            EXPECT_EQ(cutTries, 0) << "a try counted against the file";
            EXPECT_EQ(tries, 0) << "a try counted against the device";
            EXPECT_TRUE(red.isEmpty())
                << red.first(std::min<qsizetype>(red.size(), 5)).join('\n').toStdString();
            expectSame(from, to);
            clearRows(type);
        }
    }
}

// The disk of a download's folder hangs before the download's first request, at the look that tells the
// folder's disk: its row names the disk within seconds, not "Processing…" for the whole hang, and once the
// disk answers the download goes on by itself and lands whole.
TEST_F(TransferBlipsEndToEnd, ADiskThatHangsAtADownloadsFirstLookIsNamedAsTheDisks) {
    FaultyStick stick(local());
    if (!stick.mounted()) GTEST_SKIP() << stick.why();
    const Unhang unhang{stick};
    constexpr qint64 kSize = 256 * 1024 + 5;
    writeRandom(devicePath("/share/ahead.bin"), kSize, 41);
    writeRandom(devicePath("/share/look.bin"), kSize, 42);
    // A download the device sits on holds the direction while the other one is queued to the stick.
    qvemu::Faults faults = device->dev.faults();
    faults.hang_paths = {"/share/ahead.bin"};
    device->dev.set_faults(faults);
    const auto ahead = queue({deviceEntry("/share/ahead.bin")}, QVTransportTaskTypeDownload, local() + "/dl");
    ASSERT_EQ(ahead.size(), 1);
    const auto tasks = queue({deviceEntry("/share/look.bin")}, QVTransportTaskTypeDownload, stick.folder());
    ASSERT_EQ(tasks.size(), 1);
    const int64_t id = tasks[0]->task_id;
    // The stick hangs; the download ahead paused: the other one's run begins with its look at the folder.
    stick.set("all STALL");
    settle(m());
    m().pauseSingleTask(m().row(ahead[0]->task_id));
    const QString words = QStringLiteral("The disk of this folder does not answer");
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(spinLooking([&] { return wordsOf(id) == words; }, 20000)) << wordsOf(id).toStdString();
    std::printf("the row names the disk %lld ms after the run began\n",
                static_cast<long long>(since.elapsed()));
    // It keeps saying so while the disk hangs.
    QSet<QString> said;
    QElapsedTimer hanging;
    hanging.start();
    spinLooking(
        [&] {
            said.insert(wordsOf(id));
            return hanging.elapsed() >= 3000;
        },
        8000);
    EXPECT_EQ(said, QSet<QString>{words});
    stick.lift();
    ASSERT_TRUE(
        spinLooking([&] { return m().finishedRows(QVTransportTaskTypeDownload).size() == 1; }, 120000))
        << wordsOf(id).toStdString();
    EXPECT_TRUE(red.isEmpty()) << red.first(std::min<qsizetype>(red.size(), 5)).join('\n').toStdString();
    expectSame(devicePath("/share/look.bin"), stick.back() + "/look.bin");
    clearRows(QVTransportTaskTypeDownload);
}

// A folder of 400 small files whose first two the device hangs on (no answer, the connection kept open):
// the other 398 arrive while the two are still tried, and within a second of the last of them landing the
// row counts the two as left and shows the others' bytes. The silence bound here is a second past the time
// after which a silent request counts as sat on, so that the two are given up sooner than the link's 20 s
// (QV_HEAD_HANG_AS_SHIPPED=1: the program's own bounds, for a measurement); what the row says each second
// meanwhile is printed.
TEST_F(TransferBlipsEndToEnd, TwoHungFilesFirstInAFolderHoldNeitherItsOtherFilesNorItsFigures) {
    constexpr int kFiles = 400, kBad = 2;
    constexpr qint64 kSize = 4096;
    const bool asShipped = qEnvironmentVariableIntValue("QV_HEAD_HANG_AS_SHIPPED") == 1;
    if (!asShipped) QVTransportFileRunner::setTimeoutMs(QVTransportFileRunner::kWaitedOutMs + 1000);
    struct Bound {
        ~Bound() { QVTransportFileRunner::setTimeoutMs(0); }
    } bound;
    QDir().mkpath(devicePath("/share/bad"));
    for (int i = 0; i < kFiles; ++i)
        writeRandom(devicePath(QStringLiteral("/share/bad/f%1.dat").arg(i, 3, 10, QLatin1Char('0'))), kSize,
                    i);
    qvemu::Faults faults = device->dev.faults();
    faults.hang_paths = {"/share/bad/f000.dat", "/share/bad/f001.dat"};
    device->dev.set_faults(faults);
    struct Unhang {
        EmulatedDevice &d;
        ~Unhang() {
            qvemu::Faults f = d.dev.faults();
            f.hang_paths.clear();
            d.dev.set_faults(f);
        }
    } unhang{*device};
    QElapsedTimer since;
    since.start();
    const QList<QVTaskInfoPtr> tasks = queue({deviceEntry("/share/bad", true)}, 2, local() + "/dl");
    ASSERT_EQ(tasks.size(), 1);
    const int64_t id = tasks[0]->task_id;
    const QString folder = local() + "/dl/bad";
    const auto arrived = [&] {
        int n = 0;
        for (const QString &f : wholeFilesUnder(folder))
            if (QFileInfo(folder + "/" + f).size() == kSize) ++n;
        return n;
    };
    const auto rowSays = [&] {
        settle(m());
        const QVTaskInfoPtr r = m().row(id);
        return r ? QStringLiteral("%1 %2 %3")
                       .arg(r->getTaskTitle(), transferlist::sizeText(*r), transferlist::stateText(*r).text)
                 : QStringLiteral("(no row)");
    };
    const auto badAsked = [&] {
        const QStringList sent = device->sent();
        return std::max(sent.count("106 /share/bad/f000.dat"), sent.count("106 /share/bad/f001.dat"));
    };
    int64_t nextLook = 0;
    ASSERT_TRUE(spinUntil(
        [&] {
            if (since.elapsed() >= nextLook) {
                std::printf("%5.1f s: %d of %d on the disk; the row: %s\n",
                            static_cast<double>(since.elapsed()) / 1000, arrived(), kFiles - kBad,
                            qPrintable(rowSays()));
                nextLook += 1000;
            }
            return arrived() == kFiles - kBad;
        },
        asShipped ? 300000 : 120000));
    const int64_t landed = since.elapsed();
    const int asked = badAsked();
    // Within a second: the two left, the others' bytes.
    QElapsedTimer second;
    second.start();
    const QString expected = QStringLiteral("bad(%1 left)").arg(kBad);
    const auto shows = [&] {
        settle(m());
        const QVTaskInfoPtr r = m().row(id);
        return r && r->getTaskTitle() == expected &&
               transferlist::shownProgress(*r) * static_cast<double>(r->getTaskTotalBytes()) >=
                   static_cast<double>((kFiles - kBad) * kSize);
    };
    const bool shown = spinUntil(shows, 1000);
    const int64_t showing = second.elapsed();
    std::printf(
        "the %d others on the disk at %.1f s (the bad ones asked %d times each at most); the row %s "
        "%lld ms later: %s\n",
        kFiles - kBad, static_cast<double>(landed) / 1000, asked, shown ? "showed it" : "did not show it",
        static_cast<long long>(showing), qPrintable(rowSays()));
    RecordProperty("othersLandedMs", std::to_string(landed));
    RecordProperty("rowShowedThemMs", std::to_string(showing));
    EXPECT_TRUE(shown) << rowSays().toStdString();
    // While the two are still tried: neither set aside yet, the folder not ended.
    EXPECT_LE(asked, 2);
    const QVTaskInfoPtr r = m().row(id);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->taskStatus, QVTransportTaskStatusFail);
    EXPECT_NE(r->taskStatus, QVTransportTaskStatusFinish);
    clearRows(2);
}

namespace {

// A folder stopped at its first set-aside, the device failing its last two files on every request.
class TransferStopsEndToEnd : public TransferBlipsEndToEnd {};

enum class Stop { Quit, SignOut, PauseStart, PauseAllStartAll };
const char *stopName(Stop s) {
    switch (s) {
        case Stop::Quit:
            return "quit and start again";
        case Stop::SignOut:
            return "sign-out and in";
        case Stop::PauseStart:
            return "the row's Pause, then Start";
        case Stop::PauseAllStartAll:
            return "Pause all, then Start all";
    }
    return "";
}

}  // namespace

// Every way the user stops a folder at its first file set aside (a quit and the program started again, a
// sign-out and in, the row's Pause then Start, Pause all then Start all), the device cutting, or sitting on,
// the folder's last two files on every request, and still failing them when the folder goes on, or mended
// before: the folder ends "2 files failed" with both in its failed list, or whole; never finished with a file
// missing. Then one Start, the device mended, brings both, and every file is identical. CI runs the cut files
// with a quit or a sign-out; QV_STOP_TABLE=all runs the whole table (half an hour on a loaded machine, label
// "slow").
TEST_F(TransferStopsEndToEnd,
       AFolderStoppedAtASetAsideEndsWithItsFailedFilesOrWholeAndOneStartBringsThemBack) {
    const bool all = qEnvironmentVariable("QV_STOP_TABLE") == QLatin1String("all");
    // A request the device sits on is given up sooner than as shipped: still waited out (the device's).
    QVTransportFileRunner::setTimeoutMs(QVTransportFileRunner::kWaitedOutMs + 1000);
    struct Bound {
        ~Bound() { QVTransportFileRunner::setTimeoutMs(0); }
    } bound;
    constexpr int kFiles = 40;
    int n = 0;
    for (const bool hung : {false, true})
        for (const Stop stop : {Stop::Quit, Stop::SignOut, Stop::PauseStart, Stop::PauseAllStartAll})
            for (const bool mendedBefore : {false, true}) {
                const bool inCi = !hung && (stop == Stop::Quit || stop == Stop::SignOut);
                if (!all && !inCi) continue;
                const std::string what = std::string(stopName(stop)) +
                                         (hung ? ", hung files" : ", cut files") +
                                         (mendedBefore ? ", mended before" : ", still failing");
                SCOPED_TRACE(what);
                const QString name = QStringLiteral("stops%1").arg(++n);
                const QString dev = "/share/" + name, landed = local() + "/dl/" + name;
                QStringList files, bad;
                for (int i = 0; i < kFiles; ++i) {
                    files << QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
                    writeRandom(devicePath(dev + "/" + files.last()), 3000 + i * 17, 300 + i);
                    if (i >= kFiles - 2) bad << dev + "/" + files.last();
                }
                const auto setFaults = [&](bool on) {
                    qvemu::Faults f = device->dev.faults();
                    for (const QString &b : bad) {
                        auto &paths = hung ? f.hang_paths : f.cut_paths;
                        if (on)
                            paths.insert(b.toStdString());
                        else
                            paths.erase(b.toStdString());
                    }
                    device->dev.set_faults(f);
                };
                setFaults(true);
                const auto asked = [&](const QString &path) { return device->sent().count("106 " + path); };
                const QList<QVTaskInfoPtr> tasks = queue({deviceEntry(dev, true)}, 2, local() + "/dl");
                ASSERT_EQ(tasks.size(), 1);
                const int64_t id = tasks[0]->task_id;
                const auto errors = [&] {
                    settle(m());
                    const QVTaskInfoPtr r = m().row(id);
                    const auto f =
                        r ? std::dynamic_pointer_cast<QVTaskFolderInfo>(r->getTaskOperateInfo()) : nullptr;
                    return f ? f->errorCount() : 0;
                };
                const auto rowSays = [&] {
                    settle(m());
                    const QVTaskInfoPtr r = m().row(id);
                    return r ? QStringLiteral("%1 %2 %3")
                                   .arg(r->getTaskTitle(), transferlist::sizeText(*r),
                                        transferlist::stateText(*r).text)
                             : QStringLiteral("(no row)");
                };
                const auto identical = [&](const QString &f) {
                    QFile a(devicePath(dev + "/" + f)), b(landed + "/" + f);
                    return a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) &&
                           a.readAll() == b.readAll();
                };
                // Finished only whole: looked at on every turn of every wait below.
                bool finishedMissing = false;
                const auto ended = [&] {
                    settle(m());
                    const QVTaskInfoPtr r = m().row(id);
                    if (r && m().finishedRows(2).contains(r)) {
                        for (const QString &f : files) finishedMissing = finishedMissing || !identical(f);
                        return true;
                    }
                    return r && r->taskStatus == QVTransportTaskStatusFail;
                };
                const int bound = hung ? 600000 : 180000;
                ASSERT_TRUE(spinUntil([&] { return errors() >= 1; }, bound)) << rowSays().toStdString();
                const QString code = QVSingletonData::sharedManager().userInfo->authorizationCode();
                switch (stop) {
                    case Stop::Quit:
                        m().setPicking(false);
                        m().quitTransportLifeCycle();
                        break;
                    case Stop::SignOut:
                        schedulerDown();
                        clientDown();
                        break;
                    case Stop::PauseStart:
                        m().pauseSingleTask(m().row(id));
                        break;
                    case Stop::PauseAllStartAll:
                        m().pauseAllTaskByType(2);
                        break;
                }
                ASSERT_TRUE(spinUntil([&] { return m().runningJob(2) == nullptr; }, 60000));
                if (mendedBefore) setFaults(false);
                switch (stop) {
                    case Stop::Quit:
                        m().setPicking(true);
                        m().startAllTransportTask();  // the program started again goes on by itself
                        ASSERT_TRUE(spinUntil([&] { return m().isLoaded(); }, 30000));
                        break;
                    case Stop::SignOut:
                        ASSERT_TRUE(clientUp());
                        schedulerUp(code, storage);
                        break;
                    case Stop::PauseStart:
                        m().startSingleTransportTask(m().row(id));
                        break;
                    case Stop::PauseAllStartAll:
                        m().startAllTransportTaskByType(2);
                        break;
                }
                ASSERT_TRUE(spinUntil(ended, bound)) << "stuck: " << rowSays().toStdString();
                EXPECT_FALSE(finishedMissing) << "finished with a file missing";
                const QVTaskInfoPtr row = m().row(id);
                ASSERT_NE(row, nullptr);
                std::printf("%s: the folder's row after the stop: %s\n", what.c_str(), qPrintable(rowSays()));
                if (mendedBefore) {
                    EXPECT_TRUE(m().finishedRows(2).contains(row)) << rowSays().toStdString();
                } else {
                    ASSERT_EQ(row->taskStatus, QVTransportTaskStatusFail) << rowSays().toStdString();
                    EXPECT_EQ(errors(), 2);
                    QStringList failedPaths;
                    for (const QVFolderTaskFileEntry &e : failedFilesOf(row)) failedPaths << e.fileInfo->path;
                    failedPaths.sort();
                    EXPECT_EQ(failedPaths, bad);
                    EXPECT_EQ(transferlist::stateText(*row).text,
                              QStringLiteral("The device %1 each failed file 6 times (2 files failed)")
                                  .arg(hung ? "did not answer for" : "cut"))
                        << rowSays().toStdString();
                    for (int i = 0; i < kFiles - 2; ++i)
                        EXPECT_TRUE(identical(files.at(i))) << files.at(i).toStdString();
                    // Mended: one Start asks for each once more.
                    setFaults(false);
                    std::map<QString, int> before;
                    for (const QString &b : bad) before[b] = asked(b);
                    m().startSingleTransportTask(row);
                    ASSERT_TRUE(spinUntil(ended, bound)) << "stuck: " << rowSays().toStdString();
                    EXPECT_TRUE(m().finishedRows(2).contains(m().row(id))) << rowSays().toStdString();
                    EXPECT_FALSE(finishedMissing) << "finished with a file missing";
                    for (const QString &b : bad) EXPECT_EQ(asked(b), before[b] + 1) << b.toStdString();
                    std::printf("%s: after one Start, the device mended: %s\n", what.c_str(),
                                qPrintable(rowSays()));
                }
                for (const QString &f : files) EXPECT_TRUE(identical(f)) << f.toStdString();
                clearRows(2);
            }
}

namespace {

// What the program's terminal shows while it lives: the error lines, the framework's and the app's and the
// SDK's (whose every line reaches the log file's sink, as in the program).
class Terminal {
  public:
    Terminal() {
        DeviceSdk::setLogFileSink([state = m_sdk](const QString &line) {
            std::lock_guard lk(state->mu);
            state->lines << line;
        });
    }
    ~Terminal() { DeviceSdk::setLogFileSink(nullptr); }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
    QStringList all() const {
        std::lock_guard lk(m_sdk->mu);
        return m_app.lines() + m_sdk->lines;
    }
    QStringList errors() const { return all().filter(QStringLiteral("[ERROR]")); }

  private:
    struct Lines {
        std::mutex mu;
        QStringList lines;
    };
    plat::LogCapture m_app;
    std::shared_ptr<Lines> m_sdk = std::make_shared<Lines>();
};

}  // namespace

// The terminal of a session whose service runs without messaging, with a download the device holds, a file
// it cuts at the same place on every try and an upload it cuts: one error line per cause, naming the file and
// saying what the device did, however many tries it takes (the tries' own lines are information, in the log
// file); for a session that works, none. Each file arrives once the device serves it.
TEST_F(TransferBlipsEndToEnd, TheTerminalSaysEachCauseOnceNamingItsFile) {
    enum class Cause { None, Held, Cut, UploadCut };
    const struct {
        const char *what;
        Cause cause;
        const char *file;
        const char *words;  // the one line's (none for a working session; empty: any words)
    } cases[] = {
        {"a working session", Cause::None, "fine.bin", nullptr},
        {"a download the device holds", Cause::Held, "held.bin", "the device did not answer"},
        {"a file the device cuts", Cause::Cut, "cut.bin", "the device cut the connection"},
        // (Cut as the device reads it: the reply never comes, or the send fails.)
        {"an upload the device cuts", Cause::UploadCut, "up.bin", ""},
    };
    QDir().mkpath(devicePath("/share/in"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        red.clear();
        const bool upload = c.cause == Cause::UploadCut;
        const int64_t type = upload ? 1 : 2;
        const QString name = QString::fromLatin1(c.file);
        const QString from = upload ? local() + "/" + name : devicePath("/share/" + name);
        const QString to = upload ? devicePath("/share/in/" + name) : local() + "/dl/" + name;
        const qint64 size = c.cause == Cause::Held ? 2 * 1024 * 1024 : 64 * 1024;
        writeRandom(from, size, 40 + static_cast<int>(c.cause));
        const QString sentAs = upload ? "107 /share/in/" + name : "106 /share/" + name;
        Terminal terminal;
        // Signed in, the user's status is listened for: without messaging it is not (said once at the start).
        answerOf([](auto d) { return broker().qvNasAddUserStatusChangedListenWithServiceUserId("1", d); });
        if (c.cause == Cause::Held) device->download->hold_after = 256 * 1024;
        if (c.cause == Cause::Cut) device->download->drop_after = 32 * 1024;
        if (c.cause == Cause::UploadCut) device->fail(107, "/share/in/" + name, Fault::Drop);
        const QList<QVTaskInfoPtr> tasks = upload
                                               ? queue({localEntry(from)}, 1, "/share/in")
                                               : queue({deviceEntry("/share/" + name)}, 2, local() + "/dl");
        ASSERT_EQ(tasks.size(), 1);
        if (c.cause != Cause::None) {
            // Tried again and again (a held try ends with its request's time-out), the row waiting for the
            // device: the cause said once.
            ASSERT_TRUE(spinLooking([&] { return device->sent().count(sentAs) >= 3; }, 240000))
                << device->sent().count(sentAs) << " requests";
            ASSERT_TRUE(spinLooking([&] { return !terminal.errors().isEmpty(); }, 60000))
                << terminal.all().join('\n').toStdString();
            device->download->hold_after = -1;
            device->download->drop_after = -1;
            clearFaults();
        }
        ASSERT_TRUE(spinLooking([&] { return m().rows(type).isEmpty(); }, 240000));
        expectSame(from, to);
        EXPECT_TRUE(red.isEmpty()) << red.first(5).join('\n').toStdString();
        const QStringList shown = terminal.errors();
        std::printf("%s: the terminal shows %lld line(s)\n", c.what, static_cast<long long>(shown.size()));
        for (const QString &line : shown) std::printf("  %s\n", qPrintable(line));
        if (!c.words) {
            EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
        } else {
            ASSERT_EQ(shown.size(), 1) << shown.join('\n').toStdString();
            EXPECT_TRUE(shown[0].contains("\"" + name + "\"")) << shown[0].toStdString();
            EXPECT_TRUE(shown[0].contains(QLatin1String(c.words))) << shown[0].toStdString();
            // The tries themselves are in the log file.
            EXPECT_GE(terminal.all().filter(QStringLiteral("task %1: ").arg(tasks[0]->task_id)).size(), 2);
        }
        m().clearAllSuccessTask();
        apptest::drain();
    }
}
