// The transfer queue killed with SIGKILL and restarted: a child process (this test program, running
// TransferQueueKillChild.Run) runs the real scheduler against the emulator, which stays in the parent, on
// a large download and folders down and up. The child stops on a seeded count of task reports, tells the
// parent, and is killed there; a fresh child carries on from the stored queue. At the end every task is
// finished and every file is at its target, byte-identical, once. ctest runs it in a network namespace of
// its own (app_transfer_queue_kill; more kills under the slow label).
#include <fcntl.h>
#include <unistd.h>

#include <QDirIterator>
#include <cstdio>
#include <functional>
#include <random>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "test_child.h"
#include "transfers/logic/QVTransportFileRunner.h"
#include "transfers/logic/transfer_queue_e2e_util.h"

using namespace queuee2e;

namespace {

constexpr char kAccount[] = "kill-test-account";

void enterHome(const QString &home) {
    for (const char *sub : {"/config", "/cache", "/data", "/runtime"}) QDir().mkpath(home + sub);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/cache").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home + "/runtime").toUtf8());
}

void say(const char *line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

// The child: one run of the scheduler from whatever the stored queue holds.
TEST(TransferQueueKillChild, Run) {
    const QString home = qEnvironmentVariable("QV_QUEUE_KILL_HOME");
    if (home.isEmpty()) GTEST_SKIP() << "the child of TransferQueueKill.*";
    const QString local = qEnvironmentVariable("QV_QUEUE_KILL_LOCAL");
    const int killAt = qEnvironmentVariable("QV_QUEUE_KILL_AT").toInt();
    if (!qEnvironmentVariableIsSet("QV_TEST_LOG")) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
        plat::Log::setEnabled(false);
    }
    enterHome(home);
    // The kill moments are counts of task reports: every progress report goes out.
    QVTransportFileRunner::setReportIntervalMs(0);
    QuietBox box;
    QVPrivateTools::setProgressBoxHost(&box);
    ASSERT_TRUE(clientUp());

    // The other mode: the big download alone, killed once its row waits for the device.
    const bool whenWaiting = qEnvironmentVariableIsSet("QV_QUEUE_KILL_WHEN_WAITING");
    int reports = 0;
    bool armed = false;  // counted once both directions are queued: a kill in between would lose one
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        kNotif_QVTransportFilesNotification, nullptr, [&](const plat::Notification &) {
            if (!armed || killAt <= 0) return;
            if (whenWaiting) {
                const auto rows = m().rows(2);
                if (rows.isEmpty() || !rows.first()->taskWait.forDevice() ||
                    rows.first()->taskStatus != QVTransportTaskStatusWait)
                    return;
            } else if (++reports != killAt) {
                return;
            }
            say("kill");
            for (;;) ::pause();  // killed here, with the work under way
        });
    auto storage = std::make_shared<QVNasStorageService>();
    if (whenWaiting) {
        // The stored queue as loaded, before anything runs.
        m().quitTransportLifeCycle();
        transfertest::signInAs(kAccount);
        QVSingletonData::sharedManager().privateUserId = 1;
        m().setStorage(storage);
        m().setPicking(false);
        m().startAllTransportTask();
        ASSERT_TRUE(spinUntil([] { return m().isLoaded(); }, 30000));
        const auto rows = m().rows(2);
        say(QStringLiteral("loaded %1")
                .arg(rows.isEmpty() ? -1 : rows.first()->taskStatus)
                .toUtf8()
                .constData());
        m().setPicking(true);
        m().startAllTransportTask();
    } else {
        schedulerUp(kAccount, storage);
    }
    const bool empty = m().rows(2).isEmpty() && m().finishedRows(2).isEmpty() && m().rows(1).isEmpty() &&
                       m().finishedRows(1).isEmpty();
    if (empty && whenWaiting) {
        queueTasks({transfertest::entry("/share/big.bin",
                                        QFileInfo(qEnvironmentVariable("QV_QUEUE_KILL_BIG")).size())},
                   2, local + "/dl");
    } else if (empty) {
        auto big = transfertest::entry("/share/big.bin",
                                       QFileInfo(qEnvironmentVariable("QV_QUEUE_KILL_BIG")).size());
        queueTasks({big, transfertest::entry("/share/down", 0, true)}, 2, local + "/dl");
        auto up = transfertest::entry(local + "/up/", 0, true);
        up->name = "up";
        queueTasks({up}, 1, "/share/in");
    }
    armed = true;
    const bool finished = spinUntil(
        [&] {
            for (int64_t type : {1, 2})
                for (const auto &t : m().rows(type))
                    if (t->taskStatus != QVTransportTaskStatusFail &&
                        t->taskStatus != QVTransportTaskStatusSameName &&
                        t->taskStatus != QVTransportTaskStatusPause)
                        return false;
            return true;
        },
        240000);
    QString result =
        QStringLiteral("done %1 %2").arg(m().finishedRows(1).size()).arg(m().finishedRows(2).size());
    for (int64_t type : {1, 2})
        for (const auto &t : m().rows(type))
            result += QStringLiteral(" left:%1/%2/%3").arg(type).arg(t->taskStatus).arg(t->taskErrorCode);
    if (!finished) result += QStringLiteral(" timed-out");
    say(result.toUtf8().constData());
    schedulerDown();
    clientDown();
    QVPrivateTools::setProgressBoxHost(nullptr);
}

// The parent: the emulator (in this process), a device folder, the child's local folder and home.
class TransferQueueKill : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("QV_NETNS") != QLatin1String("1"))
            GTEST_SKIP() << "runs as the ctest app_transfer_queue_kill, in a network namespace of its own "
                            "(scripts/netns-run)"
                         << qEnvironmentVariable("QV_NETNS_SKIP").toStdString();
        ASSERT_TRUE(root.isValid() && local.isValid() && home.isValid());
        ASSERT_TRUE(device.start()) << device.dev.last_error();
    }
    QTemporaryDir root, local, home;
    EmulatedDevice device{root.path().toStdString()};
};

TEST_F(TransferQueueKill, KilledOnProgressAndRestartedEndsWithEveryFileWholeAndOnce) {
    const QString dev = root.path();
    const qint64 bigMiB = qEnvironmentVariableIsSet("QV_QUEUE_KILL_BIG_MIB")
                              ? qEnvironmentVariable("QV_QUEUE_KILL_BIG_MIB").toLongLong()
                              : 64;
    writeRandom(dev + "/share/big.bin", bigMiB * 1024 * 1024 + 5, 1);
    std::mt19937 sizes(7);
    for (int i = 0; i < 300; ++i) {
        const QString rel = QStringLiteral("d%1/file %2.bin").arg(i % 3).arg(i);
        const qint64 n = i % 40 == 0 ? 0 : static_cast<qint64>(sizes() % 48000);
        writeRandom(dev + "/share/down/" + rel, n, 100 + i);
        writeRandom(local.path() + "/up/" + rel, n + 1, 1000 + i);
    }
    QDir().mkpath(dev + "/share/in");

    const int kills =
        qEnvironmentVariableIsSet("QV_QUEUE_KILLS") ? qEnvironmentVariable("QV_QUEUE_KILLS").toInt() : 10;
    std::mt19937 seeded(4242);
    auto runChild = [&](int killAt) -> QByteArray {
        qputenv("QV_QUEUE_KILL_HOME", home.path().toUtf8());
        qputenv("QV_QUEUE_KILL_LOCAL", local.path().toUtf8());
        qputenv("QV_QUEUE_KILL_BIG", (dev + "/share/big.bin").toUtf8());
        qputenv("QV_QUEUE_KILL_AT", QByteArray::number(killAt));
        fwtest::ChildProcess child;
        const bool started = child.start(QFileInfo("/proc/self/exe").canonicalFilePath(),
                                         {"--gtest_filter=TransferQueueKillChild.Run"});
        for (const char *v :
             {"QV_QUEUE_KILL_HOME", "QV_QUEUE_KILL_LOCAL", "QV_QUEUE_KILL_BIG", "QV_QUEUE_KILL_AT"})
            qunsetenv(v);
        if (!started) return "not started";
        for (;;) {
            const QByteArray line = child.readLine(300000).trimmed();
            if (line.isEmpty() || line == "kill" || line.startsWith("done")) return line;
        }
    };  // the child is killed (SIGKILL) and reaped as it goes
    int landed = 0;
    for (int k = 0; k < kills; ++k) {
        // Many kills come sooner each, so that most of them land before the work is done. A loaded machine
        // sends fewer reports for the same work (each one gathers more), so a late kill may find the work
        // done: the runs end there, and the files are checked all the same.
        const int at = std::uniform_int_distribution<int>(kills > 20 ? 1 : 3, kills > 20 ? 8 : 40)(seeded);
        const QByteArray line = runChild(at);
        ASSERT_TRUE(line == "kill" || line.startsWith("done"))
            << "run " << k << ": '" << line.toStdString() << "'";
        if (line != "kill") break;  // everything finished before this moment
        ++landed;
    }
    std::printf("%d of %d kills landed while work was under way\n", landed, kills);
    // The first kill comes within 40 reports, far fewer than the 64 MiB download and 600 files send.
    EXPECT_GE(landed, 1) << "no kill landed while work was under way";
    const QByteArray last = runChild(0);
    EXPECT_EQ(last.toStdString(), "done 1 2");

    // Every file at its target, whole, and nothing beside them (no renamed copy, no side file).
    QStringList expected;
    for (int i = 0; i < 300; ++i) expected << QStringLiteral("d%1/file %2.bin").arg(i % 3).arg(i);
    expected.sort();
    auto text = [](const QStringList &l) { return l.join('\n').toStdString(); };
    auto under = [&](const QString &prefix, QStringList extra) {
        for (const QString &rel : expected) extra << prefix + rel;
        extra.sort();
        return extra;
    };
    EXPECT_EQ(text(filesUnder(local.path() + "/dl")), text(under("down/", {"big.bin"})));
    EXPECT_EQ(text(filesUnder(dev + "/share/in")), text(under("up/", {})));
    expectSame(dev + "/share/big.bin", local.path() + "/dl/big.bin");
    for (const QString &rel : expected) {
        expectSame(dev + "/share/down/" + rel, local.path() + "/dl/down/" + rel);
        expectSame(local.path() + "/up/" + rel, dev + "/share/in/up/" + rel);
    }
    device.dev.stop();
    for (const auto &v : device.dev.violations()) ADD_FAILURE() << v.what << "\n" << v.request;
}

// Killed while its task waits for the device (the device gone mid-download): at the next start the task
// still waits, and it resumes by itself from its partial file once the device is back.
TEST_F(TransferQueueKill, KilledWhileATaskWaitsForTheDeviceItStillWaitsAndResumesFromItsPartial) {
    const QString dev = root.path();
    constexpr qint64 kHold = 8 * 1024 * 1024;
    writeRandom(dev + "/share/big.bin", 4 * kHold + 3, 11);
    device.download->hold_after = kHold;  // the download surely under way when the device goes

    // The lines a child says until its kill or its end.
    auto runChild = [&](bool kill, const std::function<void()> &meanwhile) -> QStringList {
        qputenv("QV_QUEUE_KILL_HOME", home.path().toUtf8());
        qputenv("QV_QUEUE_KILL_LOCAL", local.path().toUtf8());
        qputenv("QV_QUEUE_KILL_BIG", (dev + "/share/big.bin").toUtf8());
        qputenv("QV_QUEUE_KILL_AT", kill ? "1" : "0");
        qputenv("QV_QUEUE_KILL_WHEN_WAITING", "1");
        fwtest::ChildProcess child;
        const bool started = child.start(QFileInfo("/proc/self/exe").canonicalFilePath(),
                                         {"--gtest_filter=TransferQueueKillChild.Run"});
        for (const char *v : {"QV_QUEUE_KILL_HOME", "QV_QUEUE_KILL_LOCAL", "QV_QUEUE_KILL_BIG",
                              "QV_QUEUE_KILL_AT", "QV_QUEUE_KILL_WHEN_WAITING"})
            qunsetenv(v);
        QStringList lines;
        if (!started) return {"not started"};
        if (meanwhile) meanwhile();
        for (;;) {
            const QByteArray line = child.readLine(300000).trimmed();
            lines << QString::fromUtf8(line);
            if (line.isEmpty() || line == "kill" || line.startsWith("done")) return lines;
        }
    };
    // The partial file's bytes so far.
    const auto partialBytes = [&] {
        qint64 n = 0;
        QDirIterator it(local.path() + "/dl", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) n += QFileInfo(it.next()).size();
        return n;
    };
    qint64 atStop = 0;
    const QStringList first = runChild(true, [&] {
        ASSERT_TRUE(apptest::spinUntil([&] { return partialBytes() >= kHold / 2; }, 120000));
        atStop = partialBytes();
        device.dev.stop();
    });
    ASSERT_EQ(first.last().toStdString(), "kill") << first.join(" | ").toStdString();

    device.download->hold_after = -1;
    ASSERT_TRUE(device.dev.start()) << device.dev.last_error();
    const QStringList second = runChild(false, nullptr);
    EXPECT_TRUE(second.contains("loaded 4")) << second.join(" | ").toStdString();  // still waiting
    EXPECT_EQ(second.last().toStdString(), "done 0 1") << second.join(" | ").toStdString();
    expectSame(dev + "/share/big.bin", local.path() + "/dl/big.bin");
    // Resumed from the partial: the last request asked from where it stood, not from 0.
    const auto asks = device.download->copy_asks();
    ASSERT_FALSE(asks.empty());
    EXPECT_GE(asks.back().offset, atStop / 2)
        << "asked from " << asks.back().offset << " with " << atStop << " bytes kept";
    device.dev.stop();
    for (const auto &v : device.dev.violations()) ADD_FAILURE() << v.what << "\n" << v.request;
}
