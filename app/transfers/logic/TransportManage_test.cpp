#include <gtest/gtest.h>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVOperateTransportManage.h"
#include "transfers/logic/QVTransportScanDataManage.h"
#include "transfers/logic/transfers_test_util.h"

using namespace transfertest;

namespace {

// The shared progress box, as lines: "show <text>", "remove".
struct BoxRecorder final : QVProgressBoxHost {
    QStringList events;
    void removeBox() override { events << "remove"; }
    void showBox(QObject *, bool, const QString &text, Mode, int) override { events << "show " + text; }
    void finishBox(const QString &text, int) override { events << "finish " + text; }
};

QVariantMap request(const QList<QVFileInfoPtr> &files, const QVFileInfoPtr &target) {
    return {{"files", QVariant::fromValue(files)}, {"targetInfo", QVariant::fromValue(target)}};
}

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
        m().setStartProcessTransportTaskHandle({});
        m().quitTransportLifeCycle();
        signInAs(QString());
        QVPrivateTools::setProgressBoxHost(nullptr);
    }
    // Signs in as `code` and loads that account's lists (as a logout and a login do).
    void signIn(const QString &code) {
        QVOperateTransportManage::shareTransportInstance().quitTransportLifeCycle();
        signInAs(code);
        m().setStartProcessTransportTaskHandle([this](int64_t type) {
            starts << type;
            return false;
        });
    }
    static QVOperateTransportManage &m() { return QVOperateTransportManage::shareTransportInstance(); }
    // Queues and waits for the insertion; the tasks that joined.
    QList<QVTaskInfoPtr> add(const QList<QVFileInfoPtr> &files, int64_t type = 2,
                             const QString &target = QStringLiteral("/home/me/Downloads")) {
        std::optional<QList<QVTaskInfoPtr>> added;
        m().addNewTransportTasksWithCompletion(request(files, entry(target, 0, true)), type,
                                               [&](QList<QVTaskInfoPtr> a) { added = a; });
        EXPECT_TRUE(apptest::spinUntil([&] { return added.has_value(); }));
        return added.value_or(QList<QVTaskInfoPtr>{});
    }

    BoxRecorder box;
    plat::ObserverToken token;
    int countChanges = 0;
    QList<int64_t> starts;
};

}  // namespace

TEST_F(TransportManage, SameFileTwiceWhileWaitingGivesOneTask) {
    const auto a = entry("/photos/a.jpg", 100, false, 3);
    const auto first = add({a});
    ASSERT_EQ(first.size(), 1);
    EXPECT_GT(first[0]->task_id, 0);
    EXPECT_EQ(countChanges, 1);
    EXPECT_EQ(m().lastInsertType(), 2);
    box.events.clear();
    EXPECT_TRUE(add({entry("/photos/a.jpg", 100, false, 3)}).isEmpty());
    apptest::drain();
    EXPECT_EQ(countChanges, 1);  // nothing new, nothing announced
    EXPECT_EQ(box.events, (QStringList{"remove", "show " + QStringLiteral("Processing…"), "remove"}));
    EXPECT_EQ(m().downloadTransportInfo()->transportDatas().size(), 1);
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
    EXPECT_EQ(m().downloadTransportInfo()->transportDatas().size(), 3);
    privateId = before;
}

TEST_F(TransportManage, BackToBackRequestsForTheSameFileGiveOneTask) {
    const auto a = entry("/photos/a.jpg", 100, false, 3);
    int answered = 0;
    QList<QVTaskInfoPtr> all;
    for (int i = 0; i < 2; ++i)  // the second is de-duplicated before the first is stored
        m().addNewTransportTasksWithCompletion(request({a}, entry("/dl", 0, true)), 2,
                                               [&](QList<QVTaskInfoPtr> t) {
                                                   all << t;
                                                   ++answered;
                                               });
    ASSERT_TRUE(apptest::spinUntil([&] { return answered == 2; }));
    EXPECT_EQ(all.size(), 1);
    EXPECT_EQ(m().downloadTransportInfo()->transportDatas().size(), 1);
}

TEST_F(TransportManage, FinishedTaskDoesNotStopTheSameFileFromBeingQueuedAgain) {
    const auto a = entry("/photos/a.jpg", 100, false, 3);
    const auto first = add({a});
    ASSERT_EQ(first.size(), 1);
    first[0]->taskStatus = 5;
    first[0]->taskFinishDate = 1'700'000'000;
    ASSERT_TRUE(m().downloadTransportInfo()->updateTaskToDatabase(first[0]));
    signIn(QVSingletonData::sharedManager().userInfo->authorizationCode());  // reload
    EXPECT_EQ(m().downloadTransportInfo()->successDatas().size(), 1);
    EXPECT_TRUE(m().downloadTransportInfo()->transportDatas().isEmpty());
    EXPECT_EQ(add({a}).size(), 1);
}

TEST_F(TransportManage, QueuedFileInTheMiddleIsLeftOutAndTheOrderKept) {
    const auto a = entry("/a", 1, false, 3), b = entry("/b", 2, false, 3), c = entry("/c", 3, false, 3);
    add({b});
    EXPECT_EQ(namesOf(add({a, b, c})), (QStringList{"a", "c"}));
    EXPECT_EQ(namesOf(m().downloadTransportInfo()->transportDatas()), (QStringList{"b", "a", "c"}));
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
        const auto tasks =
            QVOperateTransportManage::processTransportTaskList(request({file}, target), c.type, priv);
        ASSERT_EQ(tasks.size(), 1);
        const auto &t = tasks[0];
        EXPECT_EQ(t->taskUserType, c.userType) << c.type << c.fileBucket << c.targetBucket;
        EXPECT_EQ(t->taskFileType, c.fileType);
        EXPECT_EQ(t->taskType, c.type);
        EXPECT_EQ(t->taskStatus, 4);
        EXPECT_EQ(t->task_id, 0);
        EXPECT_EQ(t->taskTargetPath(), "/target/folder");
        const auto item = t->getTaskOperateInfo();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->name, "item");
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
    EXPECT_TRUE(m().downloadTransportInfo()->transportDatas().isEmpty());
    add({entry("/theirs", 1, false, 3)});
    signIn(first);
    EXPECT_EQ(namesOf(m().downloadTransportInfo()->transportDatas()), QStringList{"mine"});
}

TEST_F(TransportManage, AutoStartRunsForAFreeDirectionWithTasksOnly) {
    m().startAllTransportTask();
    EXPECT_TRUE(starts.isEmpty());  // both lists empty
    add({entry("/a", 1, false, 3)});
    EXPECT_EQ(starts, QList<int64_t>{2});
    m().scanDictWithType(2).insert(1, std::make_shared<QVTransportScanDataManage>());
    EXPECT_FALSE(m().getIsInsertNewTransportTask(2));
    EXPECT_TRUE(m().getIsInsertNewTransportTask(1));
    EXPECT_FALSE(m().getIsInsertNewTransportTask(3));
    add({entry("/b", 1, false, 3)});
    EXPECT_EQ(starts, QList<int64_t>{2});  // busy: nothing started
    m().scanDictWithType(2).clear();
    add({entry("/c", 1, false, 3)}, 1);
    starts.clear();
    m().startAllTransportTask();
    EXPECT_EQ(starts, (QList<int64_t>{1, 2}));
}

TEST_F(TransportManage, QuitStopsTheScansAndDropsTheStateButNotTheTasks) {
    add({entry("/a", 1, false, 3)});
    auto scan = std::make_shared<QVTransportScanDataManage>();
    int stopped = 0;
    auto folder = std::make_shared<QVTaskFolderInfo>();
    folder->transformFolderInfo(entry("/never-listed", 0, true, 3));
    // A scan that waits for an answer that never comes (no framework: the request is not even sent).
    scan->setScanFolder(folder, QVNasPathInfo::sharePath("/upload/target", 7), {}, [&] { ++stopped; });
    m().scanDictWithType(1).insert(9, scan);
    const QString code = QVSingletonData::sharedManager().userInfo->authorizationCode();
    QVOperateTransportManage::shareTransportInstance().quitTransportLifeCycle();
    EXPECT_EQ(stopped, 1);
    EXPECT_TRUE(scan->isStopScan());
    signIn(code);
    EXPECT_EQ(m().downloadTransportInfo()->transportDatas().size(), 1);
    EXPECT_TRUE(m().getIsInsertNewTransportTask(1));
}

TEST_F(TransportManage, ListsReadWhileSignedOutGiveWayToTheNextAccount) {
    const QString code = QVSingletonData::sharedManager().userInfo->authorizationCode();
    add({entry("/kept", 1, false, 3)});
    m().quitTransportLifeCycle();
    QVSingletonData::sharedManager().userInfo->setAuthorizationCode(QString());  // as the sign-out does
    EXPECT_TRUE(m().downloadTransportInfo()->transportDatas().isEmpty());        // a window counts meanwhile
    QVSingletonData::sharedManager().userInfo->setAuthorizationCode(code);
    m().startAllTransportTask();  // the next device login
    EXPECT_EQ(namesOf(m().downloadTransportInfo()->transportDatas()), QStringList{"kept"});
}

TEST_F(TransportManage, TasksThatCannotBeStoredAreReportedNotLost) {
    signIn(QString(""));  // an account without its database: nothing can be stored
    plat::LogCapture log;
    box.events.clear();
    EXPECT_TRUE(add({entry("/a", 1, false, 3), entry("/b", 1, false, 3)}).isEmpty());
    EXPECT_EQ(box.events.last(), "finish " + QStringLiteral("Operation failed"));
    EXPECT_TRUE(log.contains("2 of 2 new transfer tasks could not be stored"));
    EXPECT_EQ(countChanges, 0);
    EXPECT_TRUE(starts.isEmpty());
}

// The waiting keys follow the unfinished list through every change of it: a task that left lets the
// same file be queued again, one that stays (loaded again from the file, or replaced by its copy) does
// not.
TEST_F(TransportManage, AFileCanBeQueuedAgainExactlyWhenItsTaskLeftTheWaitingList) {
    struct Case {
        const char *what;
        std::function<void(const QVTransportInfoPtr &, const QVTaskInfoPtr &)> change;
        bool queuesAgain;
    };
    const QString code = QVSingletonData::sharedManager().userInfo->authorizationCode();
    const std::vector<Case> cases = {
        {"finished",
         [](auto list, auto t) {
             t->taskStatus = 5;
             EXPECT_TRUE(list->moveTaskToFinished(t));
         },
         true},
        {"deleted", [](auto list, auto t) { EXPECT_TRUE(list->deleteTaskToDatabase(t)); }, true},
        {"unfinished cleared", [](auto list, auto) { EXPECT_TRUE(list->clearTaskListToDatabase(0)); }, true},
        {"same-name cleared",
         [](auto list, auto t) {
             t->taskStatus = 7;
             EXPECT_TRUE(list->clearTaskListToDatabase(7));
         },
         true},
        {"list set without it", [](auto list, auto) { list->setTransportDatas({}); }, true},
        {"loaded again", [this, code](auto, auto) { signIn(code); }, false},
        {"replaced by its copy",
         [](auto list, auto t) {
             auto copy = std::make_shared<QVTaskInfo>(*t);
             EXPECT_TRUE(list->replaceListedTask(copy));
         },
         false},
        {"other status kept",
         [](auto list, auto t) {
             t->taskStatus = 3;
             EXPECT_TRUE(list->replaceListedTask(t));
         },
         false},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = entry(QStringLiteral("/photos/%1.jpg").arg(i++), 100, false, 3);
        const auto first = add({file});
        ASSERT_EQ(first.size(), 1);
        ASSERT_TRUE(add({file}).isEmpty());
        c.change(m().downloadTransportInfo(), first[0]);
        EXPECT_EQ(add({file}).size(), c.queuesAgain ? 1 : 0);
        // A loaded list too: its keys are read from the stored items at the next request.
        signIn(code);
        EXPECT_TRUE(add({file}).isEmpty());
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
    EXPECT_EQ(m().downloadTransportInfo()->transportDatas().size(), 1);
    // A file's size stays in its key: another size is another file.
    ASSERT_EQ(add({entry("/photos/a.jpg", 7, false, 3)}).size(), 1);
    EXPECT_EQ(add({entry("/photos/a.jpg", 9, false, 3)}).size(), 1);
}
