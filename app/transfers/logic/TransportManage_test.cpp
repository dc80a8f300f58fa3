#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "testing/app_test_util.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVOperateTransportManage.h"
#include "transfers/logic/QVTransportInfo.h"
#include "transfers/logic/transfer_queue_test_util.h"
#include "transfers/logic/transfers_test_util.h"

using namespace transfertest;

namespace {

// The shared progress box, as lines: "show <text>", "remove". The queue's logic never shows it (the window
// reacts to the request's job).
struct BoxRecorder final : QVProgressBoxHost {
    QStringList events;
    void removeBox() override { events << "remove"; }
    void showBox(QObject *, bool, const QString &text, Mode, int) override { events << "show " + text; }
    void finishBox(const QString &text, int) override { events << "finish " + text; }
};

QStringList namesOf(const QList<QVTaskInfoPtr> &tasks) {
    QStringList out;
    for (const auto &t : tasks) out << t->getTaskOperateInfo()->name;
    return out;
}

class TransportManage : public ::testing::Test {
  protected:
    void SetUp() override {
        QVPrivateTools::setProgressBoxHost(&box);
        signIn(freshCode());
        token = plat::NotificationCenter::defaultCenter().addObserver(
            kNotif_QVTransportCountChangeNotification, nullptr,
            [this](const plat::Notification &) { ++countChanges; });
    }
    void TearDown() override {
        m().setApplyBudgetNs(QVOperateTransportManage::kApplyBudgetNs);
        m().setPicking(false);
        m().setRunHandle({});
        m().quitTransportLifeCycle();
        signInAs(QString());
        QVPrivateTools::setProgressBoxHost(nullptr);
    }
    // Signs in as `code` and loads that account's lists (as a logout and a login do). The run hook records
    // the direction of each task the queue hands over and starts none (unless `claims` says it runs).
    void signIn(const QString &code) {
        QVOperateTransportManage::shareTransportInstance().quitTransportLifeCycle();
        signInAs(code);
        m().setRunHandle([this](const QVTaskInfoPtr &task) {
            starts << task->taskType;
            handed << task;
            return claims;
        });
        m().setPicking(true);
        m().startAllTransportTask();  // the device's login starts the transfers again
        settle(m());
    }
    static QVOperateTransportManage &m() { return QVOperateTransportManage::shareTransportInstance(); }
    // Queues and waits for the insertion; the tasks that joined.
    QList<QVTaskInfoPtr> add(const QList<QVFileInfoPtr> &files, int64_t type = 2,
                             const QString &target = QStringLiteral("/home/me/Downloads")) {
        const QList<QVTaskInfoPtr> added = addAndWait(m(), files, type, entry(target, 0, true));
        settle(m());  // and the direction's pick that followed
        return added;
    }

    BoxRecorder box;
    plat::ObserverToken token;
    int countChanges = 0;
    QList<int64_t> starts;
    QList<QVTaskInfoPtr> handed;
    bool claims = false;
};

}  // namespace

// A task database whose queue is lost (not a database; emptied; cut to its first 1,000 bytes; a folder in
// its place): kept aside as it was, a new one started, and the user told once, with the kept file's name
// (the main window takes the notice); the new file takes tasks, and the next start, on it, tells nothing.
TEST_F(TransportManage, ALostTaskDatabaseIsToldOnceWithTheKeptFilesName) {
    enum Kind { Garbage, Empty, Cut, Folder };
    for (const Kind kind : {Garbage, Empty, Cut, Folder}) {
        SCOPED_TRACE(kind);
        int notices = 0;
        const plat::ObserverToken seen = plat::NotificationCenter::defaultCenter().addObserver(
            kNotif_QVTransferListKeptAsideNotification, nullptr,
            [&](const plat::Notification &) { ++notices; });
        const QString code = freshCode("lost");
        const QString path = QVFileManager::getTaskDatabasePath(QVTaskDBMannager::databaseFileName(code));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QByteArray content;
        if (kind == Cut) {
            // A queue of this account's own, its file closed whole, then cut.
            signIn(code);
            ASSERT_EQ(add({entry("/a.bin", 5), entry("/b.bin", 6), entry("/c.bin", 7)}).size(), 3);
            signIn(freshCode("elsewhere"));
            ASSERT_TRUE(QVTaskDBMannager::shareTaskDBInstance().lane().drain(10000));
            ASSERT_EQ(notices, 0);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            content = f.readAll().left(1000);
            ASSERT_EQ(content.size(), 1000);
        } else if (kind == Garbage) {
            content = QByteArray("not a database at all ").repeated(500);
        }
        if (kind == Folder) {
            ASSERT_TRUE(QDir().mkpath(path + "/inside"));
        } else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(content), content.size());
        }
        signIn(code);
        EXPECT_EQ(notices, 1);
        const QString kept = QVOperateTransportManage::takeKeptAsideNotice();
        EXPECT_TRUE(QFileInfo(kept).fileName().startsWith(QFileInfo(path).fileName() + ".unreadable-"))
            << kept.toStdString();
        if (kind == Folder) {
            EXPECT_TRUE(QFileInfo(kept + "/inside").isDir());  // nothing lost
        } else {
            QFile f(kept);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), content);  // nothing lost
        }
        EXPECT_TRUE(QVOperateTransportManage::takeKeptAsideNotice().isEmpty());  // told once
        EXPECT_TRUE(m().rows(2).isEmpty());
        EXPECT_EQ(add({entry("/after.bin", 5)}).size(), 1);  // the new file takes tasks

        signIn(code);  // the next start
        EXPECT_EQ(notices, 1);
        EXPECT_TRUE(QVOperateTransportManage::takeKeptAsideNotice().isEmpty());
        EXPECT_EQ(m().rows(2).size(), 1);
    }
}

// The rest of a scope as the user "nobody", in every thread of the process (the queue's lane opens the
// file): a user whom the files' modes bind, as root's are not. Back to root at its end. Without root the
// process is such a user already.
class AsNobody {
  public:
    AsNobody() {
        if (geteuid() != 0) {
            m_ok = true;
            return;
        }
        m_groups.resize(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
        if (getgroups(static_cast<int>(m_groups.size()), m_groups.data()) < 0) m_groups.clear();
        m_ok =
            setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 0) == 0 && setresuid(65534, 65534, 0) == 0;
        m_changed = true;
    }
    ~AsNobody() {
        if (!m_changed) return;
        // The saved user id stays root's: the way back.
        EXPECT_EQ(setresuid(0, 0, 0), 0);
        EXPECT_EQ(setresgid(0, 0, 0), 0);
        EXPECT_EQ(setgroups(m_groups.size(), m_groups.data()), 0);
    }
    AsNobody(const AsNobody &) = delete;
    AsNobody &operator=(const AsNobody &) = delete;
    bool ok() const { return m_ok; }

  private:
    bool m_ok = false, m_changed = false;
    std::vector<gid_t> m_groups;
};

// A task database that cannot be opened or written (the file's mode 000 or 0444; its folder read-only, with
// the file or before there is one): the user is told once, with the file's path and the system's reason,
// and each Download or Upload says that it cannot be stored instead of doing nothing. Nothing of the file is
// lost: once its rights are back, the next start opens it with its tasks.
TEST_F(TransportManage, ATaskDatabaseThatCannotBeOpenedIsToldOnceAndEveryRequestSaysSo) {
    enum Kind { FileMode000, FileReadOnly, FolderReadOnly, NewInReadOnlyFolder };
    for (const Kind kind : {FileMode000, FileReadOnly, FolderReadOnly, NewInReadOnlyFolder}) {
        SCOPED_TRACE(kind);
        const QString code = freshCode("refused");
        const QString path = QVFileManager::getTaskDatabasePath(QVTaskDBMannager::databaseFileName(code));
        const QString folder = QFileInfo(path).path();
        const bool hasFile = kind != NewInReadOnlyFolder;
        if (hasFile) {
            signIn(code);
            ASSERT_EQ(add({entry("/kept.bin", 5)}).size(), 1);
            signIn(freshCode("elsewhere"));  // the file closed
            ASSERT_TRUE(QVTaskDBMannager::shareTaskDBInstance().lane().drain(10000));
        }
        // The folders above it let anybody through; the file and its folder have the modes of the case.
        for (QDir d(folder); d.path() != QDir::rootPath() && d.path() != QDir::tempPath(); d.cdUp())
            ASSERT_EQ(chmod(QFile::encodeName(d.path()).constData(), 0755), 0) << d.path().toStdString();
        if (hasFile) {
            const mode_t mode = kind == FileMode000 ? 0 : kind == FileReadOnly ? 0444 : 0666;
            ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0);
        }
        if (kind == FolderReadOnly || kind == NewInReadOnlyFolder) {
            ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);
        }
        {
            int notices = 0;
            const plat::ObserverToken seen = plat::NotificationCenter::defaultCenter().addObserver(
                kNotif_QVTransferListCannotOpenNotification, nullptr,
                [&](const plat::Notification &) { ++notices; });
            AsNobody nobody;
            if (!nobody.ok())
                GTEST_SKIP() << "cannot act as a user without root's rights: " << strerror(errno);
            signIn(code);
            EXPECT_EQ(notices, 1);
            const QVTaskDBMannager::OpenFault fault = QVOperateTransportManage::takeOpenFaultNotice();
            EXPECT_EQ(fault.path, path);
            // In the catalogue's words (the session reads English), never the system's.
            const QString denied = QStringLiteral("no permission");
            EXPECT_EQ(fault.reason, denied);
            for (const QVTransferDirection direction :
                 {QVTransferDirection::Download, QVTransferDirection::Upload}) {
                const Enqueued e = waitFor(m().addTransfers({entry("/a.bin", 1, false, 3)},
                                                            entry("/home/me/Downloads", 0, true), direction));
                EXPECT_NE(e.code, kQVSuccessCode);
                EXPECT_TRUE(e.text.startsWith(QStringLiteral("This transfer cannot be stored")))
                    << e.text.toStdString();
                EXPECT_TRUE(e.text.contains(path) && e.text.contains(denied)) << e.text.toStdString();
                EXPECT_TRUE(e.added.isEmpty());
            }
            signIn(code);  // the next start, the file as it was: not told again
            EXPECT_EQ(notices, 1);
            EXPECT_TRUE(QVOperateTransportManage::takeOpenFaultNotice().isNull());
            const Enqueued again =
                waitFor(m().addTransfers({entry("/b.bin", 1, false, 3)}, entry("/home/me/Downloads", 0, true),
                                         QVTransferDirection::Download));
            EXPECT_TRUE(again.text.startsWith(QStringLiteral("This transfer cannot be stored")));
        }
        ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0700), 0);
        if (hasFile) {
            ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0600), 0);
        }
        // Its rights back (as root): the next request opens it, its tasks listed again, and is stored;
        // nothing was set aside.
        EXPECT_EQ(add({entry("/after.bin", 5)}).size(), 1);
        EXPECT_EQ(m().rows(2).size(), hasFile ? 2 : 1);
        EXPECT_TRUE(QVOperateTransportManage::takeOpenFaultNotice().isNull());
        EXPECT_TRUE(QDir(folder).entryList({QFileInfo(path).fileName() + ".unreadable-*"}).isEmpty());
    }
}

// A new account (no file yet) and an account whose file is whole start without a word.
TEST_F(TransportManage, ANewOrAWholeTaskDatabaseTellsNothing) {
    int notices = 0;
    const plat::ObserverToken seen = plat::NotificationCenter::defaultCenter().addObserver(
        kNotif_QVTransferListKeptAsideNotification, nullptr, [&](const plat::Notification &) { ++notices; });
    const QString code = freshCode("new");
    const QString path = QVFileManager::getTaskDatabasePath(QVTaskDBMannager::databaseFileName(code));
    ASSERT_FALSE(QFileInfo::exists(path));
    signIn(code);
    EXPECT_TRUE(m().rows(2).isEmpty());
    EXPECT_EQ(add({entry("/kept.bin", 5)}).size(), 1);
    signIn(code);  // the whole file, again
    EXPECT_EQ(m().rows(2).size(), 1);
    EXPECT_EQ(notices, 0);
    EXPECT_TRUE(QVOperateTransportManage::takeKeptAsideNotice().isEmpty());
    EXPECT_TRUE(
        QDir(QFileInfo(path).path()).entryList({QFileInfo(path).fileName() + ".unreadable-*"}).isEmpty());
}

TEST_F(TransportManage, SameFileTwiceWhileWaitingGivesOneTask) {
    const auto a = entry("/photos/a.jpg", 100, false, 3);
    const auto first = add({a});
    ASSERT_EQ(first.size(), 1);
    EXPECT_GT(first[0]->task_id, 0);
    EXPECT_EQ(countChanges, 1);
    EXPECT_EQ(m().lastInsertType(), 2);
    box.events.clear();
    const Enqueued again =
        waitFor(m().addTransfers({entry("/photos/a.jpg", 100, false, 3)},
                                 entry("/home/me/Downloads", 0, true), QVTransferDirection::Download));
    settle(m());
    EXPECT_EQ(again.code, kQVSuccessCode);  // nothing to say: the window's box just goes
    EXPECT_EQ(again.text, QString());
    EXPECT_TRUE(again.added.isEmpty());
    EXPECT_EQ(countChanges, 1);            // nothing new, nothing announced
    EXPECT_EQ(box.events, QStringList{});  // the logic shows no box of its own
    EXPECT_EQ(m().rows(2).size(), 1);
    // The other direction does not count.
    EXPECT_EQ(add({a}, 1).size(), 1);
}

// The same file while it waits, sent elsewhere: another target folder, or the same path in the other space,
// is a request of its own.
TEST_F(TransportManage, TheSameFileToAnotherFolderOrFromTheOtherSpaceIsANewTask) {
    int64_t &privateId = QVSingletonData::sharedManager().privateUserId;
    const int64_t before = std::exchange(privateId, 3);
    const auto mine = entry("/photos/a.jpg", 100, false, 3);
    ASSERT_EQ(add({mine}).size(), 1);
    EXPECT_EQ(add({mine}, 2, QStringLiteral("/home/me/Pictures")).size(), 1);
    const auto shared = entry("/photos/a.jpg", 100, false, 5);  // another space's bucket
    EXPECT_EQ(add({shared}).size(), 1);
    // Each of them again: nothing new.
    EXPECT_TRUE(add({mine}, 2, QStringLiteral("/home/me/Pictures")).isEmpty());
    EXPECT_TRUE(add({shared}).isEmpty());
    EXPECT_EQ(m().rows(2).size(), 3);
    privateId = before;
}

TEST_F(TransportManage, BackToBackRequestsForTheSameFileGiveOneTask) {
    const auto a = entry("/photos/a.jpg", 100, false, 3);
    QList<QVTransferEnqueueJob *> jobs;
    for (int i = 0; i < 2; ++i)  // the second is de-duplicated before the first is stored
        jobs << m().addTransfers({a}, entry("/dl", 0, true), QVTransferDirection::Download);
    QList<QVTaskInfoPtr> all;
    for (QVTransferEnqueueJob *job : jobs) all << waitFor(job).added;
    EXPECT_EQ(all.size(), 1);
    EXPECT_EQ(m().rows(2).size(), 1);
}

TEST_F(TransportManage, FinishedTaskDoesNotStopTheSameFileFromBeingQueuedAgain) {
    const auto a = entry("/photos/a.jpg", 100, false, 3);
    const auto first = add({a});
    ASSERT_EQ(first.size(), 1);
    m().queue().report(reportOf(first[0], 5));  // as its run reports its end
    settle(m());
    signIn(QVSingletonData::sharedManager().userInfo->authorizationCode());  // reload
    EXPECT_EQ(m().finishedRows(2).size(), 1);
    EXPECT_TRUE(m().rows(2).isEmpty());
    EXPECT_EQ(add({a}).size(), 1);
}

TEST_F(TransportManage, QueuedFileInTheMiddleIsLeftOutAndTheOrderKept) {
    const auto a = entry("/a", 1, false, 3), b = entry("/b", 2, false, 3), c = entry("/c", 3, false, 3);
    add({b});
    EXPECT_EQ(namesOf(add({a, b, c})), (QStringList{"a", "c"}));
    EXPECT_EQ(namesOf(m().rows(2)), (QStringList{"b", "a", "c"}));
}

TEST_F(TransportManage, TasksTakeTheirSpaceDirectionAndTarget) {
    const int64_t priv = 100;
    struct Case {
        int64_t type;
        int64_t fileBucket, targetBucket;
        bool folder;
        int64_t userType, fileType;
    } cases[] = {
        {2, priv, 0, false, 2, 2}, {2, 5, 0, false, 1, 2}, {2, priv, 0, true, 2, 1},
        {1, 0, priv, false, 2, 2}, {1, 0, 5, true, 1, 1},
    };
    for (const Case &c : cases) {
        const auto file = entry("/x/item", 9, c.folder, c.fileBucket);
        const auto target = entry("/target/folder", 0, true, c.targetBucket);
        const auto tasks = QVOperateTransportManage::makeTasks(
            {file}, target, static_cast<QVTransferDirection>(c.type), priv);
        ASSERT_EQ(tasks.size(), 1);
        const auto &t = tasks[0];
        EXPECT_EQ(t->taskUserType, c.userType) << c.type << c.fileBucket << c.targetBucket;
        EXPECT_EQ(t->taskFileType, c.fileType);
        EXPECT_EQ(t->taskType, c.type);
        EXPECT_EQ(t->taskStatus, 4);
        EXPECT_EQ(t->task_id, 0);
        EXPECT_EQ(t->taskTargetPath(), "/target/folder");
        // The item is held in memory (a copy of the caller's entry) and archived for the table.
        const auto item = t->heldItem();
        ASSERT_TRUE(item);
        EXPECT_NE(item, file);
        EXPECT_EQ(item->name, "item");
        EXPECT_FALSE(t->serializationData.isEmpty());
        if (c.folder) {
            auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(item);
            ASSERT_TRUE(folder);
            EXPECT_EQ(folder->size, 0u);  // a folder item carries no size
            EXPECT_FALSE(folder->isScanProcess);
        }
    }
}

TEST_F(TransportManage, EachAccountSeesItsOwnTasks) {
    const QString first = QVSingletonData::sharedManager().userInfo->authorizationCode();
    add({entry("/mine", 1, false, 3)});
    signIn(freshCode("other"));
    EXPECT_TRUE(m().rows(2).isEmpty());
    add({entry("/theirs", 1, false, 3)});
    signIn(first);
    EXPECT_EQ(namesOf(m().rows(2)), QStringList{"mine"});
}

TEST_F(TransportManage, AutoStartRunsForAFreeDirectionWithTasksOnly) {
    m().startAllTransportTask();
    settle(m());
    EXPECT_TRUE(starts.isEmpty());  // both lists empty
    claims = true;                  // the hook runs what it is handed: the direction is busy until its end
    add({entry("/a", 1, false, 3)});
    EXPECT_EQ(starts, QList<int64_t>{2});
    EXPECT_TRUE(m().getIsInsertNewTransportTask(1));
    EXPECT_FALSE(m().getIsInsertNewTransportTask(3));
    add({entry("/b", 1, false, 3)});
    m().startAllTransportTask();
    settle(m());
    EXPECT_EQ(starts, QList<int64_t>{2});  // busy: nothing started
    claims = false;
    m().queue().report(reportOf(handed.last(), QVTransportTaskStatusPause, true));  // its run ended
    settle(m());
    add({entry("/c", 1, false, 3)}, 1);
    starts.clear();
    m().startAllTransportTask();
    settle(m());
    EXPECT_EQ(starts, (QList<int64_t>{1, 2}));
}

TEST_F(TransportManage, QuitStopsTheRunsAndDropsTheStateButNotTheTasks) {
    claims = true;  // the task handed over is under way when the quit comes
    add({entry("/a", 1, false, 3)});
    ASSERT_EQ(handed.size(), 1);
    const QString code = QVSingletonData::sharedManager().userInfo->authorizationCode();
    QVOperateTransportManage &manager = QVOperateTransportManage::shareTransportInstance();
    manager.quitTransportLifeCycle();
    EXPECT_FALSE(manager.isInitTransportData());
    EXPECT_TRUE(manager.rows(2).isEmpty());
    claims = false;
    signIn(code);
    ASSERT_EQ(m().rows(2).size(), 1);
    EXPECT_EQ(m().rows(2)[0]->taskStatus, QVTransportTaskStatusWait);  // waits again for the next start
    EXPECT_TRUE(m().getIsInsertNewTransportTask(1));
}

TEST_F(TransportManage, ListsReadWhileSignedOutGiveWayToTheNextAccount) {
    const QString code = QVSingletonData::sharedManager().userInfo->authorizationCode();
    add({entry("/kept", 1, false, 3)});
    m().quitTransportLifeCycle();
    QVSingletonData::sharedManager().userInfo->setAuthorizationCode(QString());  // as the sign-out does
    (void)QVOperateTransportManage::shareTransportInstance();                    // a window counts meanwhile
    settle(m());
    EXPECT_TRUE(m().rows(2).isEmpty());
    QVSingletonData::sharedManager().userInfo->setAuthorizationCode(code);
    m().startAllTransportTask();  // the next device login
    settle(m());
    EXPECT_EQ(namesOf(m().rows(2)), QStringList{"kept"});
}

TEST_F(TransportManage, TasksThatCannotBeStoredAreReportedNotLost) {
    signIn(QString(""));  // an account without its database: nothing can be stored
    countChanges = 0;     // the (empty) lists' arrival
    plat::LogCapture log;
    const Enqueued e =
        waitFor(m().addTransfers({entry("/a", 1, false, 3), entry("/b", 1, false, 3)},
                                 entry("/home/me/Downloads", 0, true), QVTransferDirection::Download));
    settle(m());
    EXPECT_TRUE(e.added.isEmpty());
    EXPECT_NE(e.code, kQVSuccessCode);
    EXPECT_EQ(e.text, QStringLiteral("Operation failed"));  // the window shows the job's failure in words
    EXPECT_TRUE(log.contains("2 of 2 new transfer tasks could not be stored"));
    EXPECT_EQ(countChanges, 0);
    EXPECT_TRUE(starts.isEmpty());
    // Asked again, the same files are tried again (the first request left no claim on them behind).
    plat::LogCapture again;
    const Enqueued e2 =
        waitFor(m().addTransfers({entry("/a", 1, false, 3), entry("/b", 1, false, 3)},
                                 entry("/home/me/Downloads", 0, true), QVTransferDirection::Download));
    settle(m());
    EXPECT_NE(e2.code, kQVSuccessCode);
    EXPECT_TRUE(again.contains("2 of 2 new transfer tasks could not be stored"));
}

// A request of thousands of files, made into tasks in many slices: a file twice in it (in slices far apart)
// or already waiting is left out, once, and the rest keep the request's order.
TEST_F(TransportManage, ABigRequestLeavesOutRepeatsAcrossItsSlicesAndKeepsItsOrder) {
    constexpr int kFiles = 5000;
    const auto file = [](int i) {
        return entry(QStringLiteral("/photos/p%1.jpg").arg(i), 100 + i, false, 3);
    };
    ASSERT_EQ(add({file(10), file(4000)}).size(), 2);
    QList<QVFileInfoPtr> files;
    QStringList expected;
    for (int i = 0; i < kFiles; ++i) {
        files << file(i);
        if (i != 10 && i != 4000) expected << QStringLiteral("p%1.jpg").arg(i);
    }
    files << file(3) << file(4999) << file(2500);  // repeats, at the end
    files.insert(1200, file(7));                   // a repeat in another slice
    const QList<QVTaskInfoPtr> added = add(files);
    EXPECT_EQ(namesOf(added), expected);
    EXPECT_EQ(m().rows(2).size(), kFiles);
    EXPECT_TRUE(add({file(3), file(10), file(4999)}).isEmpty());
}

// The files of a big request are let go of on a worker once it is answered, not on the queue's lane, so
// that the next command does not wait behind thousands of them.
TEST_F(TransportManage, ABigRequestsFilesAreLetGoOfOffTheLane) {
    constexpr int kFiles = 3000;
    auto dropped = std::make_shared<std::atomic<int>>(0);
    auto onLane = std::make_shared<std::atomic<int>>(0);
    QVTransferQueue *queue = &m().queue();
    QList<QVFileInfoPtr> files;
    for (int i = 0; i < kFiles; ++i) {
        QVFileInfoPtr made = entry(QStringLiteral("/photos/q%1.jpg").arg(i), 100 + i, false, 3);
        files << QVFileInfoPtr(new QVFileInfo(*made), [dropped, onLane, queue](QVFileInfo *f) {
            if (queue->lane().isCurrent()) ++*onLane;
            ++*dropped;
            delete f;
        });
    }
    QVTransferEnqueueJob *job =
        m().addTransfers(files, entry("/home/me/Downloads", 0, true), QVTransferDirection::Download);
    files.clear();  // the request holds the only references now
    EXPECT_EQ(waitFor(job).added.size(), kFiles);
    ASSERT_TRUE(apptest::spinUntil([&] { return dropped->load() == kFiles; }, 20000)) << dropped->load();
    EXPECT_EQ(onLane->load(), 0);
}

// The waiting keys follow the unfinished list through every change of it: a task that left lets the
// same file be queued again, one that stays (loaded again from the file, or changed by its run) does not.
TEST_F(TransportManage, AFileCanBeQueuedAgainExactlyWhenItsTaskLeftTheWaitingList) {
    struct Case {
        const char *what;
        std::function<void(const QVTaskInfoPtr &)> change;
        bool queuesAgain;
    };
    const QString code = QVSingletonData::sharedManager().userInfo->authorizationCode();
    const std::vector<Case> cases = {
        {"finished", [](auto t) { m().queue().report(reportOf(t, QVTransportTaskStatusFinish)); }, true},
        {"deleted", [](auto t) { m().queue().clearOne(t->task_id, 2); }, true},
        {"unfinished cleared", [](auto) { m().queue().clearAll(2); }, true},
        {"same-name cleared",
         [](auto t) {
             m().queue().report(reportOf(t, QVTransportTaskStatusSameName));
             m().queue().clearAll(2);
         },
         true},
        {"loaded again", [this, code](auto) { signIn(code); }, false},
        {"changed by its run", [](auto t) { m().queue().report(reportOf(t, QVTransportTaskStatusPause)); },
         false},
        {"paused", [](auto t) { m().queue().pauseOne(t->task_id, 2); }, false},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = entry(QStringLiteral("/photos/%1.jpg").arg(i++), 100, false, 3);
        const auto first = add({file});
        ASSERT_EQ(first.size(), 1);
        ASSERT_TRUE(add({file}).isEmpty());
        c.change(first[0]);
        settle(m());
        EXPECT_EQ(add({file}).size(), c.queuesAgain ? 1 : 0);
        // A loaded list too: its keys are read from the stored items at the next request.
        signIn(code);
        EXPECT_TRUE(add({file}).isEmpty());
    }
}

// The list's own index, change by change (the queue's lane owns the list; here one without a lane).
TEST_F(TransportManage, TheListsKeyIndexFollowsEveryChangeOfTheList) {
    struct Case {
        const char *what;
        std::function<void(QVTransportInfo &, const QVTaskInfoPtr &)> change;
        bool keyGone;
    };
    const std::vector<Case> cases = {
        {"finished",
         [](auto &list, auto t) {
             t->taskStatus = 5;
             EXPECT_TRUE(list.moveTaskToFinished(t));
         },
         true},
        {"deleted", [](auto &list, auto t) { EXPECT_TRUE(list.deleteTaskToDatabase(t)); }, true},
        {"unfinished cleared", [](auto &list, auto) { EXPECT_TRUE(list.clearTaskListToDatabase(0)); }, true},
        {"same-name cleared",
         [](auto &list, auto t) {
             t->taskStatus = 7;
             EXPECT_TRUE(list.clearTaskListToDatabase(7));
         },
         true},
        {"list set without it", [](auto &list, auto) { list.setTransportDatas({}); }, true},
        {"replaced by its copy",
         [](auto &list, auto t) {
             auto copy = std::make_shared<QVTaskInfo>(*t);
             EXPECT_TRUE(list.replaceListedTask(copy));
         },
         false},
        {"other status kept",
         [](auto &list, auto t) {
             t->taskStatus = 3;
             EXPECT_TRUE(list.replaceListedTask(t));
         },
         false},
    };
    OwnDatabase own;
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QVTransportInfo list(&own.db);
        list.getTransportDatas(2);
        const auto file = entry(QStringLiteral("/photos/%1.jpg").arg(i++), 100, false, 3);
        const auto tasks = QVOperateTransportManage::makeTasks({file}, entry("/dl", 0, true),
                                                               QVTransferDirection::Download, 1);
        ASSERT_EQ(list.insertNewTasks(tasks).size(), 1);
        const auto key = QVTransportInfo::RequestKey::of(tasks[0]);
        ASSERT_TRUE(list.hasRequestKey(key));
        c.change(list, tasks[0]);
        EXPECT_EQ(list.hasRequestKey(key), !c.keyGone);
    }
}

// A device that lists folder sizes: the same folder asked for again is one task, while it waits and once
// its list was loaded again from the file (whose folder item carries no size), whatever size it lists.
TEST_F(TransportManage, AFolderListedWithASizeIsQueuedOnce) {
    const QString code = QVSingletonData::sharedManager().userInfo->authorizationCode();
    ASSERT_EQ(add({entry("/photos/album", 7, true, 3)}).size(), 1);
    EXPECT_TRUE(add({entry("/photos/album", 7, true, 3)}).isEmpty());
    signIn(code);  // loaded again from the file
    EXPECT_TRUE(add({entry("/photos/album", 7, true, 3)}).isEmpty());
    EXPECT_TRUE(add({entry("/photos/album", 9, true, 3)}).isEmpty()) << "its contents grew meanwhile";
    EXPECT_EQ(m().rows(2).size(), 1);
    // A file's size stays in its key: another size is another file.
    ASSERT_EQ(add({entry("/photos/a.jpg", 7, false, 3)}).size(), 1);
    EXPECT_EQ(add({entry("/photos/a.jpg", 9, false, 3)}).size(), 1);
}

// Many files in one request: main takes their rows a portion at each turn of its loop (here as if every
// portion took longer than a turn allows), so its loop keeps turning meanwhile; the request's job ends only
// once every row is in, and a session ended half way still ends the job, once.
TEST_F(TransportManage, ARequestsRowsGoInOverSeveralTurnsAndItsJobEndsAfterThem) {
    constexpr int kFiles = 2000;
    QList<QVFileInfoPtr> files;
    for (int i = 0; i < kFiles; ++i)
        files << entry(QStringLiteral("/photos/p%1.jpg").arg(i), 100 + i, false, 3);
    const QVFileInfoPtr target = entry(QStringLiteral("/home/me/Downloads"), 0, true);
    for (const bool endHalfWay : {false, true}) {
        SCOPED_TRACE(endHalfWay ? "the session ends half way" : "to the end");
        if (endHalfWay) signIn(freshCode());
        m().setApplyBudgetNs(0);
        QList<qsizetype> turns;  // the rows main holds at turns of its loop while the job runs
        QTimer turn;
        turn.setInterval(0);
        QObject::connect(&turn, &QTimer::timeout, [&] { turns << m().rows(2).size(); });
        turn.start();
        QVTransferEnqueueJob *job = m().addTransfers(files, target, QVTransferDirection::Download);
        int results = 0;
        qsizetype rowsAtResult = -1, added = -1;
        QObject::connect(job, &QVJob::result, [&](qint64, const QString &) {
            ++results;
            rowsAtResult = m().rows(2).size();
            added = job->added().size();  // the job is deleted after its result
        });
        if (endHalfWay) {
            ASSERT_TRUE(apptest::spinUntil([&] { return m().rows(2).size() > 0 || results > 0; }, 60000));
            ASSERT_EQ(results, 0);
            ASSERT_LT(m().rows(2).size(), kFiles);
            m().resetTransportData();
            EXPECT_TRUE(m().rows(2).isEmpty());
            EXPECT_FALSE(m().isApplying());
        }
        ASSERT_TRUE(apptest::spinUntil([&] { return results > 0; }, 60000));
        turn.stop();
        apptest::drain();
        EXPECT_EQ(results, 1);
        if (endHalfWay) {
            EXPECT_EQ(rowsAtResult, 0);
            continue;
        }
        EXPECT_EQ(rowsAtResult, kFiles);
        EXPECT_EQ(added, kFiles);
        EXPECT_TRUE(std::any_of(turns.cbegin(), turns.cend(), [](qsizetype n) {
            return n > 0 && n < kFiles;
        })) << "every row went in at one turn";
    }
}

// A big request beside a long list: the bigger list it needs is made beside the one shown, a portion at a
// turn of main's loop, and takes its place once (not grown again and again by appends, each moving every row
// into fresh memory at one turn); the list shown is whole and in order at every turn, and a copy a window
// holds stays as it was.
TEST_F(TransportManage, ALongListMakesRoomForABigRequestOnceAndIsWholeAtEveryTurn) {
    constexpr int kWaiting = 10000, kNew = 30000;
    const QVFileInfoPtr target = entry(QStringLiteral("/home/me/Downloads"), 0, true);
    QList<QVFileInfoPtr> files;
    for (int i = 0; i < kWaiting + kNew; ++i)
        files << entry(QStringLiteral("/photos/p%1.jpg").arg(i), 100 + i, false, 3);
    for (const bool windowHolds : {false, true}) {
        SCOPED_TRACE(windowHolds ? "a window holds the rows" : "main alone holds the rows");
        signIn(freshCode());
        m().setApplyBudgetNs(QVOperateTransportManage::kApplyBudgetNs);
        ASSERT_EQ(add(files.mid(0, kWaiting)).size(), kWaiting);
        QList<QVTaskInfoPtr> window = m().rows(2);                              // shares main's list
        const QList<QVTaskInfoPtr> beforeCopy(window.cbegin(), window.cend());  // a list of its own
        QList<qsizetype> capacities{window.capacity()};
        if (!windowHolds) window = {};
        m().setApplyBudgetNs(0);
        int brokenTurns = 0;
        QTimer turn;
        turn.setInterval(0);
        QObject::connect(&turn, &QTimer::timeout, [&] {
            const QList<QVTaskInfoPtr> rows = m().rows(2);
            if (rows.capacity() != capacities.last()) capacities << rows.capacity();
            for (qsizetype k = 0; k < rows.size(); ++k)
                if (!rows[k] || (k > 0 && rows[k]->task_id <= rows[k - 1]->task_id)) {
                    ++brokenTurns;
                    break;
                }
        });
        turn.start();
        const QList<QVTaskInfoPtr> added = addAndWait(m(), files.mid(kWaiting), 2, target, 60000);
        turn.stop();
        ASSERT_EQ(added.size(), kNew);
        const QList<QVTaskInfoPtr> rows = m().rows(2);
        ASSERT_EQ(rows.size(), kWaiting + kNew);
        EXPECT_EQ(brokenTurns, 0);
        EXPECT_EQ(capacities.size(), 2) << "capacities seen: " << capacities.size();
        EXPECT_GE(capacities.last(), kWaiting + kNew);
        for (qsizetype k = 0; k < kWaiting; ++k) ASSERT_EQ(rows[k], beforeCopy[k]);
        if (windowHolds) {
            ASSERT_EQ(window.size(), kWaiting);
            for (qsizetype k = 0; k < kWaiting; ++k) ASSERT_EQ(window[k], beforeCopy[k]);
        }
    }
}

// A long list a window holds (a copy of main's): a request of one file does not copy every row at one turn to
// leave the window's as it was; main makes a list of its own over several turns, the window's copy stays as
// it was and the new row joins the end.
TEST_F(TransportManage, ALongListAWindowHoldsIsCopiedOverSeveralTurnsForANewRow) {
    constexpr int kWaiting = 10000;
    const QVFileInfoPtr target = entry(QStringLiteral("/home/me/Downloads"), 0, true);
    QList<QVFileInfoPtr> files;
    for (int i = 0; i <= kWaiting; ++i)
        files << entry(QStringLiteral("/photos/p%1.jpg").arg(i), 100 + i, false, 3);
    ASSERT_EQ(add(files.mid(0, kWaiting)).size(), kWaiting);
    const QList<QVTaskInfoPtr> window = m().rows(2);
    const QList<QVTaskInfoPtr> beforeCopy(window.cbegin(), window.cend());
    m().setApplyBudgetNs(0);
    int applyingTurns = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] { applyingTurns += m().isApplying() ? 1 : 0; });
    turn.start();
    ASSERT_EQ(addAndWait(m(), files.mid(kWaiting), 2, target).size(), 1);
    turn.stop();
    EXPECT_GE(applyingTurns, 3);
    const QList<QVTaskInfoPtr> rows = m().rows(2);
    ASSERT_EQ(rows.size(), kWaiting + 1);
    EXPECT_EQ(rows.last()->getTaskOperateInfo()->name, files.last()->name);
    ASSERT_EQ(window.size(), kWaiting);
    for (qsizetype k = 0; k < kWaiting; ++k) {
        ASSERT_EQ(window[k], beforeCopy[k]);
        ASSERT_EQ(rows[k], beforeCopy[k]);
    }
}
