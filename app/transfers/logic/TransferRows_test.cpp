#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/Locale.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVTransferRows.h"
#include "transfers/logic/transfers_test_util.h"

using namespace transfertest;

namespace {

QVTaskInfoPtr fileTask(int64_t type, int64_t status, uint64_t size = 1000) {
    auto t = std::make_shared<QVTaskInfo>();
    t->taskType = type;
    t->taskStatus = status;
    t->taskFileType = QVTransportTaskFileTypeFile;
    t->setTaskOperateInfo(entry(QStringLiteral("/d/a.bin"), size));
    return t;
}

}  // namespace

TEST(TransferRows, TopButtonsFollowTheRowStatuses) {
    using B = transferlist::TopButtons;
    const struct {
        const char *what;
        QList<int64_t> statuses;
        B expected;
    } cases[] = {
        {"no rows", {}, B{false, false, false}},
        {"all paused", {3, 3, 3}, B{true, false, true}},
        {"one failed", {6}, B{true, true, true}},
        {"preparing and waiting", {2, 4}, B{false, true, true}},
        {"paused and moving", {3, 1}, B{true, true, true}},
        // Pause all leaves a clash as it is: with clashes alone it has nothing to do.
        {"name exists", {7}, B{true, false, true}},
        {"clashes and paused", {7, 3, 7}, B{true, false, true}},
        {"a clash and a waiting task", {7, 4}, B{true, true, true}},
    };
    for (const auto &c : cases) EXPECT_EQ(transferlist::topButtons(c.statuses), c.expected) << c.what;
}

TEST(TransferRows, SizeTextOnlyWhileMovingData) {
    for (int64_t status = 1; status <= 7; ++status) {
        auto t = fileTask(1, status, 2000);
        t->taskProgress = 0.5;
        const QString text = transferlist::sizeText(*t);
        if (status == QVTransportTaskStatusTransport)
            EXPECT_EQ(text, QStringLiteral("%1/%2").arg(QVPrivateTools::formattedFileSize(1000),
                                                        QVPrivateTools::formattedFileSize(2000)));
        else
            EXPECT_TRUE(text.isEmpty()) << status;
    }
}

TEST(TransferRows, StateTextShowsTheSpeedOnlyWhileMovingAtASpeed) {
    auto t = fileTask(2, QVTransportTaskStatusTransport);
    t->taskResidueTimeStr = QStringLiteral("00:00:09");
    EXPECT_EQ(transferlist::stateText(*t).text, t->getTaskDetail()) << "no speed yet: the detail";
    t->taskTransportSpeed = 2048;
    EXPECT_EQ(transferlist::stateText(*t).text,
              QStringLiteral("%1/S  00:00:09").arg(QVPrivateTools::formattedFileSize(2048)));
    EXPECT_FALSE(transferlist::stateText(*t).red);
    // Its bytes stopped: it waits for the device, without the last rate or a time left.
    t->taskWaitsForDevice = true;
    EXPECT_EQ(transferlist::stateText(*t).text,
              QVPrivateTools::localizedOrKey(QStringLiteral("QV_Tasklist_Remind_Waiting_Device")));
    EXPECT_FALSE(transferlist::stateText(*t).text.contains(QStringLiteral("00:00:09")));
    EXPECT_FALSE(transferlist::stateText(*t).red);
    // The same task object reused for another status: red only while failed.
    t->taskStatus = QVTransportTaskStatusFail;
    t->taskErrorCode = -1;
    EXPECT_TRUE(transferlist::stateText(*t).red);
    EXPECT_EQ(transferlist::stateText(*t).text, t->getTaskDetail());
    t->taskStatus = QVTransportTaskStatusPause;
    EXPECT_FALSE(transferlist::stateText(*t).red);
}

TEST(TransferRows, StartPauseButtonByStatus) {
    const struct {
        int64_t status;
        bool on;
        const char *image;
    } cases[] = {{1, true, "transport_pause"}, {2, false, "transport_start"}, {3, false, "transport_start"},
                 {4, true, "transport_pause"}, {5, false, "transport_start"}, {6, false, "transport_start"},
                 {7, false, "transport_start"}};
    for (const auto &c : cases) {
        const transferlist::BeginButton b = transferlist::beginButton(c.status);
        EXPECT_EQ(b.on, c.on) << c.status;
        EXPECT_STREQ(b.image, c.image) << c.status;
    }
    // A name clash has stopped the task: its button offers the way on, never a pause.
    EXPECT_STREQ(transferlist::beginButton(7).tooltip, "QV_Tasklist_Start_New_Name");
    // A click on a preparing task pauses it, whatever the button turned to.
    EXPECT_EQ(transferlist::beginAction(2, true), transferlist::BeginAction::Pause);
    EXPECT_EQ(transferlist::beginAction(2, false), transferlist::BeginAction::Pause);
    EXPECT_EQ(transferlist::beginAction(7, true), transferlist::BeginAction::Start);
    EXPECT_EQ(transferlist::beginAction(1, false), transferlist::BeginAction::Pause);
}

TEST(TransferRows, LocalPathOnlyWhenSomethingIsThere) {
    QTemporaryDir dir;
    touch(dir.filePath(QStringLiteral("up.txt")));
    auto up = fileTask(QVTransportTaskTypeUpload, 5);
    up->setTaskOperateInfo(entry(dir.filePath(QStringLiteral("up.txt"))));
    EXPECT_EQ(transferlist::existingLocalPath(*up), dir.filePath(QStringLiteral("up.txt")));

    auto down = fileTask(QVTransportTaskTypeDownload, 1);
    down->setTaskOperateInfo(entry(QStringLiteral("/device/photo.jpg")));
    down->setTaskTargetPath(dir.path());
    EXPECT_TRUE(transferlist::existingLocalPath(*down).isEmpty()) << "not yet on disk";
    touch(dir.filePath(QStringLiteral("photo.jpg")));
    EXPECT_EQ(transferlist::existingLocalPath(*down), dir.filePath(QStringLiteral("photo.jpg")));
}

TEST(TransferRows, FinishedRowsEarliestFirstTiesByTaskId) {
    const auto make = [](int64_t id, int64_t type, int64_t at) {
        auto t = std::make_shared<QVTaskInfo>();
        t->task_id = id;
        t->taskType = type;
        t->taskFinishDate = at;
        return t;
    };
    const QList<QVTaskInfoPtr> uploads = {make(9, 1, 36000), make(4, 1, 32400)};
    const QList<QVTaskInfoPtr> downloads = {make(7, 2, 32400), make(2, 2, 40000)};
    QList<int64_t> ids;
    for (const auto &t : transferlist::finishedRows(uploads, downloads)) ids.append(t->task_id);
    EXPECT_EQ(ids, (QList<int64_t>{4, 7, 9, 2}));
}

TEST(TransferRows, FailedFileErrorTexts) {
    // Every failed file reads the error table's words for its code; a code the table lacks shows itself.
    plat::Locale::setPreferredLanguages({"en-GB"});
    QVPrivateTools::resetLanguageForTests();
    const struct {
        int64_t code;
        QString text;
    } cases[] = {
        {110201, QStringLiteral("Could not create the file")},
        {-1, QStringLiteral("The device returned an error")},
        {120006, QStringLiteral("The disk is full")},
        {120500, QStringLiteral("Error Code : 120500")},
    };
    for (const auto &c : cases) EXPECT_EQ(transferlist::failedFileErrorText(c.code), c.text) << c.code;
    plat::Locale::setPreferredLanguages({"ja-JP"});
    QVPrivateTools::resetLanguageForTests();
    EXPECT_EQ(transferlist::failedFileErrorText(110201), QStringLiteral("ファイルを作成できませんでした"));
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
    // A device name that cannot be a local name, a link in the way locally, a full disk and a folder that
    // cannot be written: their own words.
    for (int64_t code : {-3, -4, -5, 120006, 120011}) {
        EXPECT_EQ(transferlist::failedFileErrorText(code), QVPrivateTools::getErrorMessage(code)) << code;
        EXPECT_FALSE(transferlist::failedFileErrorText(code).startsWith("ErrorCode")) << code;
    }
}

namespace {

// A failed folder task stored in `db` with files a, b (failed), c (failed) and a second entry of b's key.
QVTaskInfoPtr storedFailedFolder(QVTaskDBMannager &db) {
    auto t = std::make_shared<QVTaskInfo>();
    t->taskType = QVTransportTaskTypeDownload;
    t->taskFileType = QVTransportTaskFileTypeFolder;
    t->taskStatus = QVTransportTaskStatusFail;
    auto folder = std::make_shared<QVTaskFolderInfo>();
    folder->path = QStringLiteral("/album");
    folder->name = QStringLiteral("album");
    folder->isFolder = true;
    const auto fileEntry = [](const char *name, int64_t code) {
        QVFolderTaskFileEntry e;
        e.fileInfo = entry(QStringLiteral("/album/%1").arg(QLatin1String(name)), 10);
        e.toPathInfo = std::make_shared<QVNasPathInfo>();
        e.toPathInfo->operatePath = QStringLiteral("/tmp/album");
        if (code != 0) {
            e.hasError = true;
            e.errorCode = code;
        }
        return e;
    };
    folder->fileInfos = {fileEntry("a", 0), fileEntry("b", -1), fileEntry("c", 110007)};
    folder->errorFileInfos = {folder->fileInfos[1], folder->fileInfos[2]};
    t->task_id = 77;
    folder->taskId = 77;
    t->archiveTaskOperateInfo(folder, db);
    return t;
}

QStringList namesOf(const QList<QVFolderTaskFileEntry> &list) {
    QStringList out;
    for (const auto &e : list) out << e.fileInfo->name;
    return out;
}

}  // namespace

TEST(TransferRows, RemovingAFailedFileGoesByItsKeyAndIsStored) {
    OwnDatabase own;
    auto task = storedFailedFolder(own.db);
    auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(task->getTaskOperateInfo(own.db));
    ASSERT_TRUE(folder);
    const QString keyOfC = folder->errorFileInfos[1].fileInfo->cacheName();

    EXPECT_TRUE(transferlist::removeFailedFile(*task, keyOfC, own.db));
    EXPECT_EQ(namesOf(folder->errorFileInfos), QStringList{QStringLiteral("b")});
    EXPECT_EQ(namesOf(folder->fileInfos), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(transferlist::removeFailedFile(*task, keyOfC, own.db)) << "already gone: nothing else goes";

    // Read back from the database: c is gone there too.
    const auto stored = own.db.selectFolderFileInfoList(77);
    ASSERT_TRUE(stored.has_value());
    QStringList storedNames;
    for (const auto &e : *stored) storedNames << e.fileInfo->name;
    EXPECT_FALSE(storedNames.contains(QStringLiteral("c")));
    EXPECT_TRUE(storedNames.contains(QStringLiteral("a")));
}

TEST(TransferRows, RemovingIsRefusedWhileTheTaskIsActive) {
    OwnDatabase own;
    auto task = storedFailedFolder(own.db);
    auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(task->getTaskOperateInfo(own.db));
    const QString keyOfB = folder->errorFileInfos[0].fileInfo->cacheName();
    for (int64_t status :
         {QVTransportTaskStatusTransport, QVTransportTaskStatusPrepare, QVTransportTaskStatusWait}) {
        task->taskStatus = status;
        EXPECT_FALSE(transferlist::removeFailedFile(*task, keyOfB, own.db)) << status;
        EXPECT_EQ(folder->errorFileInfos.size(), 2) << status;
    }
    task->taskStatus = QVTransportTaskStatusPause;
    EXPECT_TRUE(transferlist::removeFailedFile(*task, keyOfB, own.db));
}

TEST(TransferRows, TwoEntriesOfOneKeyLoseOnlyTheLaterOne) {
    OwnDatabase own;
    auto task = storedFailedFolder(own.db);
    auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(task->getTaskOperateInfo(own.db));
    QVFolderTaskFileEntry twin = folder->fileInfos[1];
    twin.fileInfo = entry(QStringLiteral("/album/b"), 10);
    twin.toPathInfo = std::make_shared<QVNasPathInfo>();
    twin.toPathInfo->operatePath = QStringLiteral("/tmp/other");
    folder->fileInfos.append(twin);
    const QString key = twin.fileInfo->cacheName();
    ASSERT_EQ(key, folder->fileInfos[1].fileInfo->cacheName());
    EXPECT_TRUE(transferlist::removeFailedFile(*task, key, own.db));
    ASSERT_EQ(folder->fileInfos.size(), 3);
    EXPECT_EQ(folder->fileInfos[1].toPathInfo->operatePath, QStringLiteral("/tmp/album"))
        << "the earlier stays";
}
