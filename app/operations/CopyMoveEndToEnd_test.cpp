// Copy and move end to end: the real framework and SDK against the device emulator (its own process on
// 127.0.0.2), in a network namespace of the test's own (ctest runs it through scripts/netns-run as
// app_copy_move_e2e). The served disk is checked afterwards, and what the emulator counted at its stop.
// Every test runs under NoExchangeOnMain: a device exchange on the main thread fails it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "broker/QVNasPrivateInterfaceProtocol.h"
#include "model/QVNasPathInfo.h"
#include "operations/QVOperateCopyToManage.h"
#include "platform/WorkPool.h"
#include "platform/sched_wait_test_util.h"
#include "service/QVNasDeviceUserService.h"
#include "service/QVNasStorageService.h"
#include "testing/EmulatorSession.h"
#include "testing/NoExchangeOnMain.h"
#include "testing/app_test_util.h"

namespace {

using apptest::answerOf;

constexpr char kAuth[] = "auth-copy-move-e2e";

void touch(const QString &path, int bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
}

QVFileInfoPtr device(const QString &path, bool folder, uint64_t size = 0) {
    auto f = std::make_shared<QVFileInfo>();
    f->path = path;
    f->name = path.section('/', -1, -1, QString::SectionSkipEmpty);
    f->isFolder = folder;
    f->size = size;
    f->userId = 1;
    return f;
}

class CopyMoveEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("QV_NETNS") != QLatin1String("1"))
            GTEST_SKIP() << "runs as the ctest app_copy_move_e2e, in a network namespace of its own "
                            "(scripts/netns-run)"
                         << qEnvironmentVariable("QV_NETNS_SKIP").toStdString();
        ASSERT_TRUE(root.isValid());
        const QString failed = session.start(QStringLiteral(QV_DEVICE_EMU), root.path(), kAuth, emulatorArgs);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    void TearDown() override {
        if (!session.isStarted()) return;
        EXPECT_GT(apptest::NoExchangeOnMain::offMain(), 0) << "the check saw none of the test's exchanges";
        const auto stop = session.stop();
        EXPECT_TRUE(stop && stop->responseCode == 0);
        plat::WorkPool::global().waitForDone(10000);
    }
    // A copy or a move over the emulator's device, kept after its end.
    QVCopyMoveJob *make(bool move, const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders,
                        const QVFileInfoPtr &target) {
        auto *op = new QVCopyMoveJob(move, files, folders, target, &owner);
        op->setAutoDelete(false);
        op->setServices(std::make_shared<QVNasStorageService>(), std::make_shared<QVNasDeviceUserService>());
        return op;
    }
    // Runs the operation to its end; its steps: 1 started, 2 the items go, then 4 done, 3 failed, 5
    // cancelled, 7 not enough space.
    static QList<int64_t> run(QVCopyMoveJob *op) {
        QList<int64_t> statuses;
        listen(op, statuses);
        op->start();
        EXPECT_TRUE(apptest::spinUntil([&] { return op->hasEnded(); }, 120000));
        return statuses;
    }
    static void listen(QVCopyMoveJob *op, QList<int64_t> &statuses) {
        QObject::connect(op, &QVJob::started, op, [&statuses] { statuses << 1; });
        QObject::connect(op, &QVCopyMoveJob::itemsStarted, op, [&statuses] { statuses << 2; });
        QObject::connect(op, &QVJob::result, op, [&statuses](qint64 code, const QString &) {
            statuses << (code == kQVSuccessCode       ? 4
                         : code == kQVCancelledCode   ? 5
                         : code == kQVNoUserSpaceCode ? 7
                                                      : 3);
        });
    }

    apptest::NoExchangeOnMain noExchangeOnMain;
    QObject owner;  // of the operations
    QStringList emulatorArgs;
    QTemporaryDir root;
    apptest::EmulatorSession session;
};

// The same with every streamed reply (copy and move progress) held after its second chunk until the client
// leaves it: a cancel surely lands in the middle of a copy.
class CopyMoveEndToEndHeld : public CopyMoveEndToEnd {
  protected:
    CopyMoveEndToEndHeld() { emulatorArgs = {"--stream-hold-after", "2"}; }
};

// Two devices for a name the target already holds: one replaces the entry there, the other refuses with
// its own code.
class CopyMoveEndToEndReplacing : public CopyMoveEndToEnd {
  protected:
    CopyMoveEndToEndReplacing() { emulatorArgs = {"--existing-target", "replace"}; }
};
class CopyMoveEndToEndRefusing : public CopyMoveEndToEnd {
  protected:
    CopyMoveEndToEndRefusing() { emulatorArgs = {"--existing-target", "refuse=10206"}; }
};

QString textOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(none)");
}

// "NAME: 104=2 159=1" -> {104: 2, 159: 1}, from the emulator's stop summary; empty when the line is absent.
QMap<int, qulonglong> countsOf(const QByteArray &summary, const QByteArray &name) {
    QMap<int, qulonglong> out;
    for (const QByteArray &line : summary.split('\n')) {
        if (!line.startsWith(name + ':')) continue;
        for (const QByteArray &pair : line.mid(name.size() + 1).split(' ')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq > 0) out.insert(pair.left(eq).toInt(), pair.mid(eq + 1).toULongLong());
        }
    }
    return out;
}

}  // namespace

TEST_F(CopyMoveEndToEnd, CopiesAFolderOf200FilesAndMovesThreeFiles) {
    for (int i = 0; i < 200; ++i)
        touch(root.path() + QString("/share/src/f%1.bin").arg(i, 3, 10, QChar('0')), 3);
    for (int i = 1; i <= 3; ++i) touch(root.path() + QString("/share/m%1.txt").arg(i), 4);
    QDir().mkpath(root.path() + "/share/dst");
    auto target = device("/share/dst", true);

    const auto copied = run(make(false, {}, {device("/share/src", true)}, target));
    EXPECT_EQ(copied, (QList<int64_t>{1, 2, 4}));
    EXPECT_EQ(QDir(root.path() + "/share/dst/src").entryList(QDir::Files).size(), 200);
    EXPECT_EQ(QDir(root.path() + "/share/src").entryList(QDir::Files).size(), 200);

    const auto moved = run(make(true,
                                {device("/share/m1.txt", false, 4), device("/share/m2.txt", false, 4),
                                 device("/share/m3.txt", false, 4)},
                                {}, target));
    EXPECT_EQ(moved, (QList<int64_t>{1, 2, 4}));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(QFile::exists(root.path() + QString("/share/dst/m%1.txt").arg(i)));
        EXPECT_FALSE(QFile::exists(root.path() + QString("/share/m%1.txt").arg(i)));
    }

    // Copying again into the same folder: the names are taken there and nothing is overwritten.
    QVCopyMoveJob *again = make(false, {}, {device("/share/src", true)}, target);
    const auto refused = run(again);
    EXPECT_EQ(refused.last(), 3);
    EXPECT_EQ(again->failedItems().size(), 1);
}

using testsched::runQueueWaitNs;

// The device stops (its process stopped) for 2 s while a copy's name check is out: the check waits on a
// worker and main keeps taking its turns, as a heartbeat of 1 ms on main measures; then the copy goes on.
// The gaps that count are those that begin or end while the device is stopped (a check made on main would
// hold it all that time), each without the time main stood ready but waited for a processor (a loaded
// machine's doing, not a wait of main's own). The copy's own start and end on main are not the question: a
// gap is counted from the stop at the earliest and to the resume at the latest (under a compile beside the
// suite, a gap that took in the copy's start once counted 102 ms of main's own). A check held on main would
// keep the stop and its gap open until the check's time-out: the resume is made on main.
TEST_F(CopyMoveEndToEnd, AStalledDeviceDuringTheNameCheckLeavesMainFree) {
    if (runQueueWaitNs() < 0)
        GTEST_SKIP() << "no scheduler statistics (/proc/thread-self/schedstat) to tell main's own gaps from "
                        "its waits for a processor";
    touch(root.path() + "/share/a.txt", 5);
    QDir().mkpath(root.path() + "/share/dst");
    QVCopyMoveJob *copy = make(false, {device("/share/a.txt", false, 5)}, {}, device("/share/dst", true));

    QElapsedTimer clock;
    clock.start();
    qint64 lastBeatNs = 0, lastWaitNs = 0;
    // When the device was stopped and resumed: a gap begun before the stop counts from it, one ended after
    // the resume up to it.
    qint64 stopNs = 0, stopWaitNs = 0, resumeNs = 0, resumeWaitNs = 0;
    qint64 longestGapNs = 0, longestOwnGapNs = 0, longestAnyGapNs = 0;
    bool held = false, beatHeld = false;  // the device stopped now, and at the previous beat
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 waited = runQueueWaitNs();
        longestAnyGapNs = std::max(longestAnyGapNs, now - lastBeatNs);
        if (held || beatHeld) {
            const qint64 fromNs = beatHeld ? lastBeatNs : stopNs;
            const qint64 fromWaitNs = beatHeld ? lastWaitNs : stopWaitNs;
            const qint64 toNs = held ? now : resumeNs;
            const qint64 toWaitNs = held ? waited : resumeWaitNs;
            longestGapNs = std::max(longestGapNs, toNs - fromNs);
            longestOwnGapNs = std::max(longestOwnGapNs, toNs - fromNs - (toWaitNs - fromWaitNs));
        }
        lastBeatNs = now;
        lastWaitNs = waited;
        beatHeld = held;
    });

    // The items start with the first name check: the device is stopped right before it goes out.
    int exchangesBefore = 0;
    bool stopped = false;
    QObject::connect(copy, &QVCopyMoveJob::itemsStarted, copy, [&] {
        exchangesBefore = apptest::NoExchangeOnMain::offMain();
        stopped = session.emulator.signal(SIGSTOP);
        held = stopped;
        stopNs = clock.nsecsElapsed();
        stopWaitNs = runQueueWaitNs();
    });
    struct Resume {
        fwtest::ChildProcess &emulator;
        ~Resume() { emulator.signal(SIGCONT); }
    } resume{session.emulator};
    heartbeat.start();
    lastBeatNs = clock.nsecsElapsed();
    lastWaitNs = runQueueWaitNs();
    copy->start();
    ASSERT_TRUE(apptest::spinUntil([&] { return stopped; }, 60000));
    // The check has gone out to the stopped device; it stays stopped for 2 s from there.
    ASSERT_TRUE(
        apptest::spinUntil([&] { return apptest::NoExchangeOnMain::offMain() > exchangesBefore; }, 30000));
    QElapsedTimer stall;
    stall.start();
    apptest::spinUntil([&] { return stall.elapsed() >= 2000; }, 10000);
    EXPECT_FALSE(copy->hasEnded()) << "the copy ended without the stopped device";
    resumeNs = clock.nsecsElapsed();
    resumeWaitNs = runQueueWaitNs();
    held = false;
    ASSERT_TRUE(session.emulator.signal(SIGCONT));
    ASSERT_TRUE(apptest::spinUntil([&] { return copy->hasEnded(); }, 60000));
    heartbeat.stop();

    EXPECT_TRUE(copy->succeeded()) << copy->code() << " " << copy->text().toStdString();
    EXPECT_TRUE(QFile::exists(root.path() + "/share/dst/a.txt"));
    EXPECT_LT(longestOwnGapNs / 1000000, 50)
        << "main's longest gap while the device was stopped, without its waits for a processor, ms (with "
           "them: "
        << longestGapNs / 1000000 << ")";
    std::printf(
        "main's longest gap while the device was stopped: %lld ms, %lld ms without its waits for a "
        "processor; over the whole copy: %lld ms\n",
        static_cast<long long>(longestGapNs / 1000000), static_cast<long long>(longestOwnGapNs / 1000000),
        static_cast<long long>(longestAnyGapNs / 1000000));
}

// Cancelled while the device streams the first folder's copy: status 5 at once, the open copy request left
// on the device, and nothing sent after it (neither the next folders' exists checks nor their copies); the
// folders after it never reach the target.
TEST_F(CopyMoveEndToEndHeld, CancelMidCopySendsNothingFurther) {
    for (int c = 1; c <= 3; ++c)
        for (int i = 0; i < 20; ++i) touch(root.path() + QString("/share/c%1/f%2.bin").arg(c).arg(i), 2);
    QDir().mkpath(root.path() + "/share/dst");

    QVCopyMoveJob *copy =
        make(false, {}, {device("/share/c1", true), device("/share/c2", true), device("/share/c3", true)},
             device("/share/dst", true));
    QList<int64_t> statuses;
    bool cancelled = false;
    listen(copy, statuses);
    QObject::connect(copy, &QVJob::progress, copy, [&, copy](qint64 done, qint64) {
        if (done > 0 && !cancelled) {
            cancelled = true;
            copy->kill();
        }
    });
    copy->start();
    ASSERT_TRUE(apptest::spinUntil([&] { return copy->hasEnded(); }, 120000));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(statuses, (QList<int64_t>{1, 2, 5}));

    // The open copy request is left on the device while the session still runs.
    QByteArray line = "waiting";
    while (!line.isEmpty() && !line.startsWith("qv-device-emu: client left"))
        line = session.emulator.readLine(30000);
    EXPECT_EQ(line, "qv-device-emu: client left 159");
    // A request of the test's own, answered: anything the operation still had on its way came before it.
    // Asked from a worker, as the program asks it.
    auto storage = std::make_shared<QVNasStorageService>();
    const auto probe = answerOf([&](auto d) {
        plat::WorkPool::global().async([storage, d] {
            storage->qvNasIsExistedWithPathInfo(QVNasPathInfo::sharePath("/share/dst/c2", 1), d);
        });
    });
    ASSERT_TRUE(probe);
    EXPECT_NE(probe->responseCode, 0) << "the second folder reached the target";
    EXPECT_FALSE(QFileInfo::exists(root.path() + "/share/dst/c3"));
    EXPECT_EQ(QDir(root.path() + "/share/c2").entryList(QDir::Files).size(), 20);

    const auto stop = session.stop();
    EXPECT_TRUE(stop && stop->responseCode == 0);
    const QByteArray summary = session.emulator.terminate(30000);
    const auto commands = countsOf(summary, "commands");
    const auto left = countsOf(summary, "left");
    const auto afterLeft = countsOf(summary, "after left");
    EXPECT_EQ(left.value(159), 1u) << summary.toStdString();
    EXPECT_TRUE(countsOf(summary, "timed out").isEmpty()) << summary.toStdString();
    EXPECT_EQ(commands.value(159), 1u) << summary.toStdString();
    // After the cancel only the probe: one exists check for the first folder before it.
    // (175 opens a pooled connection, which the client may do at any time.)
    for (auto it = afterLeft.cbegin(); it != afterLeft.cend(); ++it) {
        if (it.key() != 175) {
            EXPECT_EQ(it.key(), 104) << summary.toStdString();
        }
    }
    EXPECT_EQ(afterLeft.value(104), 1u) << summary.toStdString();
    EXPECT_EQ(commands.value(104), 2u) << summary.toStdString();
}

namespace {
// A copy and a move onto names the target already holds, the owner agreeing to replace them (as the picker's
// second OK does, in `run`): the requests go as for new names, and the device decides. Returns the two
// operations.
std::pair<QVCopyMoveJob *, QVCopyMoveJob *> replaceBoth(
    const QString &root,
    const std::function<QVCopyMoveJob *(bool, const QList<QVFileInfoPtr> &, const QVFileInfoPtr &)> &run) {
    const auto write = [](const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(text);
    };
    write(root + "/share/c.txt", "new copy");
    write(root + "/share/m.txt", "new move");
    write(root + "/share/dst/c.txt", "old copy");
    write(root + "/share/dst/m.txt", "old move");
    auto target = device("/share/dst", true);
    QVCopyMoveJob *copy = run(false, {device("/share/c.txt", false, 8)}, target);
    QVCopyMoveJob *move = run(true, {device("/share/m.txt", false, 8)}, target);
    return {copy, move};
}
}  // namespace

TEST_F(CopyMoveEndToEndReplacing, ATakenNameIsReplacedByTheDevice) {
    const auto [copy, move] = replaceBoth(root.path(), [this](bool move, const QList<QVFileInfoPtr> &files,
                                                              const QVFileInfoPtr &to) {
        QVCopyMoveJob *op = make(move, files, {}, to);
        op->setConflictHandle([](const QVFileInfoPtr &, std::function<void(QVOperateConflictChoice)> answer) {
            answer(QVOperateConflictReplace);
        });
        run(op);
        return op;
    });
    for (const auto &op : {copy, move}) {
        EXPECT_TRUE(op->failedItems().isEmpty());
        EXPECT_EQ(op->succeededItems().size(), 1);
    }
    EXPECT_EQ(textOf(root.path() + "/share/dst/c.txt"), "new copy");
    EXPECT_EQ(textOf(root.path() + "/share/c.txt"), "new copy");
    EXPECT_EQ(textOf(root.path() + "/share/dst/m.txt"), "new move");
    EXPECT_FALSE(QFile::exists(root.path() + "/share/m.txt"));
}

TEST_F(CopyMoveEndToEndRefusing, ARefusedReplacementIsReportedByNameAndNothingChanges) {
    const auto [copy, move] = replaceBoth(root.path(), [this](bool move, const QList<QVFileInfoPtr> &files,
                                                              const QVFileInfoPtr &to) {
        QVCopyMoveJob *op = make(move, files, {}, to);
        op->setConflictHandle([](const QVFileInfoPtr &, std::function<void(QVOperateConflictChoice)> answer) {
            answer(QVOperateConflictReplace);
        });
        run(op);
        return op;
    });
    for (const auto &[op, name] : {std::pair{copy, QString("c.txt")}, std::pair{move, QString("m.txt")}}) {
        ASSERT_EQ(op->failedItems().size(), 1);
        EXPECT_EQ(op->failureReasons(), QList<QVOperateItemFailure>{QVOperateItemFailure::NotReplaced});
        EXPECT_TRUE(op->failureReport().contains(QStringLiteral("\u201c%1\u201d").arg(name)))
            << op->failureReport().toStdString();
    }
    EXPECT_EQ(textOf(root.path() + "/share/dst/c.txt"), "old copy");
    EXPECT_EQ(textOf(root.path() + "/share/dst/m.txt"), "old move");
    EXPECT_EQ(textOf(root.path() + "/share/m.txt"), "new move");
}
