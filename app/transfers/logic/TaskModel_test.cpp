#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/Locale.h"
#include "platform/Log.h"
#include "session/QVAccessData.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVBookmarkAccessManage.h"
#include "transfers/logic/QVTaskInfo.h"
#include "transfers/logic/QVTransferRows.h"
#include "transfers/logic/QVTransportInfo.h"
#include "transfers/logic/transfers_test_util.h"

using namespace transfertest;

namespace {

QString md5(const QString &s) {
    return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
}

QVTaskInfoPtr folderTask(QVTaskDBMannager &db, int64_t status, int64_t freeCount, int failed,
                         bool scanned = true, int64_t failedCode = 1) {
    auto t = std::make_shared<QVTaskInfo>();
    t->task_id = 42;
    t->taskType = 2;
    t->taskFileType = QVTransportTaskFileTypeFolder;
    t->taskStatus = status;
    auto folder = std::make_shared<QVTaskFolderInfo>();
    folder->transformFolderInfo(entry("/album", 0, true));
    folder->freeCount = freeCount;
    folder->isScanProcess = scanned;
    for (int i = 0; i < failed; ++i)
        folder->errorFileInfos.append(
            {entry(QString("/album/f%1.bin").arg(200 + i)), nullptr, true, failedCode});
    t->setTaskOperateInfo(folder);
    (void)db;
    return t;
}

}  // namespace

TEST(TaskModel, DeduplicationKeyEscapesExactlyItsCharacterSet) {
    // The key of path, name, size and date, with "+" between them escaped like the rest of the set.
    EXPECT_EQ(QVTaskInfo::uuidForFile("/a b", "n", 1, 2), md5("%2Fa%20b%2Bn%2B1%2B2"));
    EXPECT_EQ(QVTaskInfo::uuidForFile("/x", "é", 0, 0), md5("%2Fx%2Bé%2B0%2B0"));  // non-ASCII stays
    EXPECT_EQ(
        QVTaskInfo::uuidForFile("?!@#$^&%*,:;='\"`<>()[]{}\\|", "-._~", 0, 0),
        md5("%3F%21%40%23%24%5E%26%25%2A%2C%3A%3B%3D%27%22%60%3C%3E%28%29%5B%5D%7B%7D%5C%7C%2B-._~%2B0%2B0"));
    // A blank and the three characters "%20" in its place give different keys.
    EXPECT_NE(QVTaskInfo::uuidForFile("/a b", "a b", 1, 1), QVTaskInfo::uuidForFile("/a%20b", "a%20b", 1, 1));
    // One rule for a request and its task: a folder is keyed with size 0 whatever size its listing gave
    // (its task's item carries none), a file with its size.
    OwnDatabase own;
    auto t = folderTask(own.db, 4, 0, 0);
    const QString folderKey = md5("%2Falbum%2Balbum%2B0%2B1600000000");
    EXPECT_EQ(t->taskUUID(), folderKey);
    EXPECT_EQ(QVTaskInfo::uuidForItem(*entry("/album", 7, true), true), folderKey);
    // A stored folder item is keyed the same, also one that carries a size (as a request's item would).
    QVTaskFolderInfo stored;
    stored.transformFolderInfo(entry("/album", 7, true));
    EXPECT_EQ(QVTaskInfo::uuidForStoredItem(plat::KeyedArchiver::archivedDataWithRootObject(stored),
                                            QVTransportTaskFileTypeFolder),
              folderKey);
    stored.size = 7;
    EXPECT_EQ(QVTaskInfo::uuidForStoredItem(plat::KeyedArchiver::archivedDataWithRootObject(stored),
                                            QVTransportTaskFileTypeFolder),
              folderKey);
    EXPECT_EQ(QVTaskInfo::uuidForItem(*entry("/album", 7), false), md5("%2Falbum%2Balbum%2B7%2B1600000000"));
}

TEST(TaskModel, FolderTitlesAndDetails) {
    OwnDatabase own;
    struct Case {
        int64_t status, freeCount;
        int failed;
        QString title, detail;
        bool scanned = true;
        int64_t runLeft = -1;  // the run's count of files still to come; -1: none (the stored cursor's)
    } cases[] = {
        {2, 12, 0, "album(12 left)", QStringLiteral("Processing…")},
        // Failed: the files still to come are left, the failed ones are not.
        {6, 12, 3, "album(12 left)", QStringLiteral("3 files failed")},
        {6, 0, 2, "album", QStringLiteral("2 files failed")},
        // Waiting for its turn or for the device: the count stays.
        {4, 12, 0, "album(12 left)", QStringLiteral("Waiting")},
        {7, 12, 0, "album", QStringLiteral("A folder of that name already exists")},
        {3, 5, 0, "album(5 left)", QStringLiteral("Paused")},
        {9, 5, 0, "album(5 left)", "unknown"},
        {1, 0, 0, "album(0 left)", QStringLiteral("Downloading"), true},  // every file sent: 0 is true
        // Not scanned yet: how many files are left is not known, and no count is shown.
        {3, 0, 0, "album", QStringLiteral("Paused"), false},
        {2, 0, 0, "album", QStringLiteral("Processing…"), false},
        {4, 0, 0, "album", QStringLiteral("Waiting"), false},
        {1, 0, 0, "album", QStringLiteral("Downloading"), false},
        // A run's count: files that arrived (or failed for good) past the one tried are not left, whatever
        // the stored cursor says; in a run over the failed files alone, those still to come of them.
        {1, 400, 0, "album(2 left)", QStringLiteral("Downloading"), true, 2},
        {4, 400, 0, "album(2 left)", QStringLiteral("Waiting"), true, 2},
        {3, 400, 0, "album(1 left)", QStringLiteral("Paused"), true, 1},
        {1, 0, 0, "album(3 left)", QStringLiteral("Downloading"), true, 3},
        {6, 0, 2, "album", QStringLiteral("2 files failed"), true, 0},
    };
    for (const Case &c : cases) {
        auto t = folderTask(own.db, c.status, c.freeCount, c.failed, c.scanned);
        std::dynamic_pointer_cast<QVTaskFolderInfo>(t->heldItem())->runLeft = c.runLeft;
        EXPECT_EQ(t->getTaskTitle(), c.title) << c.status << " scanned " << c.scanned;
        EXPECT_EQ(t->rowCopy()->getTaskTitle(), c.title) << c.status << " (the row's copy)";
        EXPECT_EQ(t->getTaskDetail(), c.detail) << c.status;
        EXPECT_EQ(t->getTaskImage(), "file_folder");
    }
    // A folder that failed as a whole, before any file was counted, has no count either.
    auto whole = folderTask(own.db, 6, 0, 0, false);
    whole->taskErrorCode = -4;
    EXPECT_EQ(whole->getTaskTitle(), "album");
    // A folder that failed before any file (its scan met a crafted name or a link): the reason itself.
    for (int64_t code : {-4, -5}) {
        auto f = folderTask(own.db, 6, 12, 0);
        f->taskErrorCode = code;
        EXPECT_EQ(f->getTaskDetail(), QVPrivateTools::getErrorMessage(code)) << code;
    }
    auto t = folderTask(own.db, 2, 0, 0);
    t->taskRelaxAuthValueProgress = 0.379;
    EXPECT_EQ(t->getTaskDetail(), QStringLiteral("Processing…") + "(37%)");
}

// A full disk, a read-only folder and one the user may not write in say so; a download names its folder.
TEST(TaskModel, LocalWriteFaultsSayWhatHappened) {
    plat::Locale::setPreferredLanguages({"en-GB"});
    QVPrivateTools::resetLanguageForTests();
    const struct {
        int64_t type;
        int64_t code;
        QString detail;
    } cases[] = {
        {QVTransportTaskTypeDownload, 120006, QStringLiteral("The disk is full")},
        {QVTransportTaskTypeDownload, 120011, QStringLiteral("Cannot write to the folder Downloads")},
        {QVTransportTaskTypeUpload, 120011, QStringLiteral("The folder cannot be written")},
        {QVTransportTaskTypeDownload, kQVLocalNoPermissionCode,
         QStringLiteral("You have no permission to write to the folder Downloads")},
        {QVTransportTaskTypeUpload, kQVLocalNoPermissionCode,
         QStringLiteral("You have no permission to write to this folder")},
    };
    for (const auto &c : cases) {
        auto t = std::make_shared<QVTaskInfo>();
        t->taskType = c.type;
        t->taskFileType = QVTransportTaskFileTypeFile;
        t->taskStatus = QVTransportTaskStatusFail;
        t->taskErrorCode = c.code;
        t->storeTaskTargetPath(QStringLiteral("/home/me/Downloads"));
        EXPECT_EQ(t->getTaskDetail(), c.detail) << c.code;
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// A failed folder counts its failed files in words, one file in the singular, in every language.
TEST(TaskModel, AFailedFolderCountsItsFailedFilesWithAProperPlural) {
    OwnDatabase own;
    const struct {
        const char *language;
        int failed;
        QString detail;
    } cases[] = {
        {"en-GB", 1, QStringLiteral("1 file failed")},
        {"en-GB", 3, QStringLiteral("3 files failed")},
        {"zh-CN", 1, QStringLiteral("1个文件失败")},
        {"zh-TW", 1, QStringLiteral("1個檔案失敗")},
        {"ja-JP", 1, QStringLiteral("1件のファイルが失敗しました")},
        {"ja-JP", 2, QStringLiteral("2件のファイルが失敗しました")},
    };
    for (const auto &c : cases) {
        plat::Locale::setPreferredLanguages({QString::fromLatin1(c.language)});
        QVPrivateTools::resetLanguageForTests();
        EXPECT_EQ(folderTask(own.db, QVTransportTaskStatusFail, 0, c.failed)->getTaskDetail(), c.detail)
            << c.language << " " << c.failed;
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// A folder's files the device cut on every try: its row names the file when one alone failed (beside the
// folder's name, "this file" would name none), in the row's own copy of the folder too.
TEST(TaskModel, AFolderRowNamesTheFileTheDeviceCut) {
    OwnDatabase own;
    const struct {
        const char *language;
        int failed;
        QString detail;
        int64_t code = kQVFileCutCode;
    } cases[] = {
        {"en-GB", 1, QStringLiteral("f200.bin: the device cut it 6 times (1 file failed)")},
        {"en-GB", 3, QStringLiteral("The device cut each failed file 6 times (3 files failed)")},
        {"ja-JP", 1, QStringLiteral("f200.bin：デバイスがこのファイルの転送を 6 回中断しました（1件失敗）")},
        {"zh-CN", 1, QStringLiteral("f200.bin：设备 6 次中断了此文件的传输（1个文件失败）")},
        {"zh-TW", 2, QStringLiteral("裝置對每個失敗的檔案各中斷了 6 次傳輸（2個檔案失敗）")},
        // A file the device never answered for (hung) did not answer; it was not cut.
        {"en-GB", 1, QStringLiteral("f200.bin: the device did not answer for it 6 times (1 file failed)"),
         kQVFileSilentCode},
        {"en-GB", 2,
         QStringLiteral("The device did not answer for each failed file 6 times (2 files failed)"),
         kQVFileSilentCode},
        {"zh-CN", 1, QStringLiteral("f200.bin：设备 6 次未响应此文件（1个文件失败）"), kQVFileSilentCode},
    };
    for (const auto &c : cases) {
        plat::Locale::setPreferredLanguages({QString::fromLatin1(c.language)});
        QVPrivateTools::resetLanguageForTests();
        auto t = folderTask(own.db, QVTransportTaskStatusFail, 0, c.failed, true, c.code);
        EXPECT_EQ(t->getTaskDetail(), c.detail) << c.language << " " << c.failed;
        EXPECT_EQ(t->rowCopy()->getTaskDetail(), c.detail) << "the row's copy, " << c.language;
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
    // A file task keeps the words of the file itself.
    QVTaskInfo file;
    file.taskFileType = QVTransportTaskFileTypeFile;
    file.taskStatus = QVTransportTaskStatusFail;
    file.taskErrorCode = kQVFileCutCode;
    EXPECT_EQ(file.getTaskDetail(), QStringLiteral("The device cut this file 6 times"));
    file.taskErrorCode = kQVFileSilentCode;
    EXPECT_EQ(file.getTaskDetail(), QStringLiteral("The device did not answer for this file 6 times"));
}

// A folder's failed files are named by their paths in it (photos of one name in several subfolders told
// apart): the row's words for one, the tooltip under them for more (the first few), the row's copy too.
TEST(TaskModel, AFolderNamesItsFailedFilesByTheirPathsInIt) {
    plat::Locale::setPreferredLanguages({"en-GB"});
    QVPrivateTools::resetLanguageForTests();
    const struct {
        const char *what;
        QStringList files;
        QString detail;
        QStringList tooltipBelow;  // the lines under the words
    } cases[] = {
        {"one, in a subfolder",
         {"/album/2019/f025.dat"},
         "2019/f025.dat: the device cut it 6 times (1 file failed)",
         {}},
        {"two of one name",
         {"/album/2019/f025.dat", "/album/2020/f025.dat"},
         "The device cut each failed file 6 times (2 files failed)",
         {"2019/f025.dat", "2020/f025.dat"}},
        {"five: the first three",
         {"/album/a/1.jpg", "/album/b/1.jpg", "/album/2.jpg", "/album/c/d/3.jpg", "/album/4.jpg"},
         "The device cut each failed file 6 times (5 files failed)",
         {"a/1.jpg", "b/1.jpg", "2.jpg", "…"}},
        {"a path outside the folder: its name",
         {"/other/f1.bin", "/albumx/f2.bin"},
         "The device cut each failed file 6 times (2 files failed)",
         {"f1.bin", "f2.bin"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto t = std::make_shared<QVTaskInfo>();
        t->taskType = QVTransportTaskTypeDownload;
        t->taskFileType = QVTransportTaskFileTypeFolder;
        t->taskStatus = QVTransportTaskStatusFail;
        auto folder = std::make_shared<QVTaskFolderInfo>();
        folder->transformFolderInfo(entry("/album", 0, true));
        folder->isScanProcess = true;
        for (const QString &f : c.files)
            folder->errorFileInfos.append({entry(f), nullptr, true, kQVFileCutCode});
        t->setTaskOperateInfo(folder);
        const QString tooltip =
            c.tooltipBelow.isEmpty()
                ? c.detail
                : QStringList(QStringList{c.detail} + c.tooltipBelow).join(QLatin1Char('\n'));
        for (const QVTaskInfoPtr &row : {t, t->rowCopy()}) {
            EXPECT_EQ(row->getTaskDetail(), c.detail);
            EXPECT_EQ(transferlist::stateTooltip(*row), tooltip);
            EXPECT_EQ(row->getTaskTitle(), "album") << "every file tried: none left";
        }
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// A name the disk refused, or found too long, is named: a file's row names its file, a folder's row the
// file when one alone failed so, and in the row's own copy too; in every language.
TEST(TaskModel, ANameTheDiskRefusedIsNamedInTheRow) {
    OwnDatabase own;
    const struct {
        const char *language;
        int64_t code;
        QString file, folder;
    } cases[] = {
        {"en-GB", kQVLocalNameNotAcceptedCode, QStringLiteral("The disk refused the name café n°0055.txt"),
         QStringLiteral("The disk refused the name f200.bin (1 file failed)")},
        {"en-GB", kQVLocalNameTooLongCode,
         QStringLiteral("The name café n°0055.txt is too long for the disk of this folder"),
         QStringLiteral("The name f200.bin is too long for the disk of this folder (1 file failed)")},
        {"ja-JP", kQVLocalNameNotAcceptedCode,
         QStringLiteral("ディスクが名前 café n°0055.txt を受け付けませんでした"),
         QStringLiteral("ディスクが名前 f200.bin を受け付けませんでした（1件失敗）")},
        {"zh-CN", kQVLocalNameNotAcceptedCode, QStringLiteral("磁盘拒绝了名称 café n°0055.txt"),
         QStringLiteral("磁盘拒绝了名称 f200.bin（1个文件失败）")},
        {"zh-TW", kQVLocalNameTooLongCode,
         QStringLiteral("對於此資料夾所在的磁碟，名稱 café n°0055.txt 太長"),
         QStringLiteral("對於此資料夾所在的磁碟，名稱 f200.bin 太長（1個檔案失敗）")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.code));
        plat::Locale::setPreferredLanguages({QString::fromLatin1(c.language)});
        QVPrivateTools::resetLanguageForTests();
        auto file = std::make_shared<QVTaskInfo>();
        file->taskType = QVTransportTaskTypeDownload;
        file->taskFileType = QVTransportTaskFileTypeFile;
        file->taskStatus = QVTransportTaskStatusFail;
        file->taskErrorCode = c.code;
        file->setTaskOperateInfo(entry(QStringLiteral("/share/café n°0055.txt")));
        EXPECT_EQ(file->getTaskDetail(), c.file);
        EXPECT_EQ(file->rowCopy()->getTaskDetail(), c.file);
        auto folder = folderTask(own.db, QVTransportTaskStatusFail, 0, 1, true, c.code);
        EXPECT_EQ(folder->getTaskDetail(), c.folder);
        EXPECT_EQ(folder->rowCopy()->getTaskDetail(), c.folder);
        // Two failed files: no one name, the words of the cause alone.
        auto two = folderTask(own.db, QVTransportTaskStatusFail, 0, 2, true, c.code);
        EXPECT_TRUE(two->getTaskDetail().startsWith(QVPrivateTools::getErrorMessage(c.code)))
            << two->getTaskDetail().toStdString();
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// A download names the folder of this computer it went to as its path; an upload names the device's
// space and folder.
TEST(TaskModel, FinishedLocationFollowsTheTargetFolder) {
    const QString docs = QVFileManager::getDocumentsPath();
    struct Case {
        int64_t type;
        QString target;
        int64_t userType;
        QString detail;
    } cases[] = {
        {2, docs + "/Movies/2024", 2, "Downloaded to " + docs + "/Movies/2024"},
        {2, "/home/me/Downloads", 2, "Downloaded to /home/me/Downloads"},
        {2, "/media/me/CARD/Music", 1, "Downloaded to /media/me/CARD/Music"},
        {1, "/srv/elsewhere", 1, "Uploaded to /Public space/srv/elsewhere"},
        {1, "/Photos/2024", 2, "Uploaded to /My space/Photos/2024"},
    };
    for (const Case &c : cases) {
        QVTaskInfo t;
        t.taskType = c.type;
        t.taskStatus = 5;
        t.taskUserType = c.userType;
        t.setTaskTargetPath(c.target);
        EXPECT_EQ(t.getTaskDetail(), c.detail) << c.target.toStdString();
    }
}

TEST(TaskModel, ItemThatCannotBeReadReadsAsUnknown) {
    OwnDatabase own;
    for (const QByteArray &data : {QByteArray(), QByteArray("not an archive"),
                                   plat::KeyedArchiver::archivedDataWithRootObject(QVNasPathInfo())}) {
        QVTaskInfo t;
        t.taskFileType = 2;
        t.taskStatus = 4;
        t.serializationData = data;
        EXPECT_EQ(t.getTaskOperateInfo(own.db), nullptr);
        EXPECT_EQ(t.getTaskTitle(), "unknown");
        EXPECT_EQ(t.getTaskImage(), "file_unknown");
        EXPECT_EQ(t.getTaskTotalBytes(), 0);
    }
    QVTaskInfo file;
    file.taskFileType = 2;
    file.serializationData = plat::KeyedArchiver::archivedDataWithRootObject(*entry("/docs/a.pdf", 1234));
    EXPECT_EQ(file.getTaskOperateInfo(own.db)->name, "a.pdf");
    EXPECT_EQ(file.getTaskTotalBytes(), 1234);
    EXPECT_EQ(file.getTaskTitle(), "a.pdf");
}

TEST(TaskModel, FolderItemStoresItsListsAndKeepsFailuresThatLeftTheList) {
    OwnDatabase own;
    auto folder = std::make_shared<QVTaskFolderInfo>();
    folder->transformFolderInfo(entry("/album", 0, true, 5));
    EXPECT_TRUE(folder->isFolder);
    EXPECT_EQ(folder->userId, 5);

    // Not stored yet: the archive writes no rows and reads back with empty lists.
    QVTaskInfo t;
    t.task_id = 77;
    t.taskFileType = 1;
    t.archiveTaskOperateInfo(folder, own.db);
    EXPECT_TRUE(own.db.selectFolderFileInfoList(77)->isEmpty());
    t.resetTaskOperateInfo();
    auto back = std::dynamic_pointer_cast<QVTaskFolderInfo>(t.getTaskOperateInfo(own.db));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->isInsertDatabase);
    EXPECT_TRUE(back->fileInfos.isEmpty());
    EXPECT_EQ(back->taskId, 77);

    // Scanned: three files; then one of them fails and leaves fileInfos (as a runner books it).
    for (int i = 0; i < 3; ++i)
        back->fileInfos.append(
            {entry(QString("/album/%1.jpg").arg(i), 100), QVNasPathInfo::sharePath("/local/album", 0)});
    back->freeCount = 3;
    back->taskSize = 300;
    back->isScanProcess = true;
    t.archiveTaskOperateInfo(back, own.db);
    QVFolderTaskFileEntry failed = back->fileInfos.takeAt(1);
    failed.hasError = true;
    failed.errorCode = 110202;
    back->errorFileInfos.append(failed);
    t.archiveTaskOperateInfo(back, own.db);

    t.resetTaskOperateInfo();
    auto again = std::dynamic_pointer_cast<QVTaskFolderInfo>(t.getTaskOperateInfo(own.db));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isInsertDatabase);
    EXPECT_TRUE(again->isScanProcess);
    EXPECT_EQ(again->taskSize, 300);
    EXPECT_EQ(again->fileInfos.size(), 3);  // every stored row, the failed one included
    ASSERT_EQ(again->errorFileInfos.size(), 1);
    EXPECT_EQ(again->errorFileInfos[0].fileInfo->name, "1.jpg");
    EXPECT_EQ(again->errorFileInfos[0].errorCode, 110202);
    EXPECT_EQ(again->fileInfos[0].toPathInfo->operatePath, "/local/album");
}

TEST(TaskModel, ListsDropAFileTaskWithItsBookmark) {
    OwnDatabase own;
    QVTransportInfo list(&own.db);
    list.getTransportDatas(1);
    const QString local = QDir::tempPath() + "/picked.txt";
    QVBookmarkAccessManage::saveBookmarkForPath(local);
    auto t = std::make_shared<QVTaskInfo>();
    t->taskType = 1;
    t->taskFileType = 2;
    t->taskStatus = 4;
    t->archiveTaskOperateInfo(entry(local), own.db);
    ASSERT_EQ(list.insertNewTasks({t}).size(), 1);
    EXPECT_GT(t->task_id, 0);
    EXPECT_EQ(list.getNowMaxTaskId(), t->task_id);
    EXPECT_TRUE(
        QVAccessData::getQvUserDefaults()->contains(QVBookmarkAccessManage::bookmarkKeyForPath(local)));
    EXPECT_TRUE(list.deleteTaskToDatabase(t));
    EXPECT_TRUE(list.transportDatas().isEmpty());
    EXPECT_FALSE(
        QVAccessData::getQvUserDefaults()->contains(QVBookmarkAccessManage::bookmarkKeyForPath(local)));
    EXPECT_TRUE(own.db.selectAllTaskData(1, false)->isEmpty());
}

TEST(TaskModel, ClearingByStatusClassEmptiesTheMatchingTasksOnly) {
    OwnDatabase own;
    QVTransportInfo list(&own.db);
    list.getTransportDatas(2);
    QList<QVTaskInfoPtr> tasks;
    for (int64_t s : {4, 7, 6, 7, 5}) {
        auto t = std::make_shared<QVTaskInfo>();
        t->taskType = 2;
        t->taskFileType = 2;
        t->taskStatus = s;
        t->archiveTaskOperateInfo(entry(QString("/s%1-%2").arg(s).arg(tasks.size())), own.db);
        tasks << t;
    }
    list.insertNewTasks(tasks);
    list.getTransportDatas(2);  // the finished one moves to its list
    EXPECT_EQ(list.transportDatas().size(), 4);
    EXPECT_EQ(list.successDatas().size(), 1);
    EXPECT_TRUE(list.clearTaskListToDatabase(7));
    QList<int64_t> left;
    for (const auto &t : list.transportDatas()) left << t->taskStatus;
    EXPECT_EQ(left, (QList<int64_t>{6, 4}));
    EXPECT_TRUE(list.clearTaskListToDatabase(5));
    EXPECT_TRUE(list.successDatas().isEmpty());
    list.getTransportDatas(2);
    EXPECT_EQ(list.transportDatas().size(), 2);
    EXPECT_TRUE(list.successDatas().isEmpty());
    EXPECT_TRUE(list.clearTaskListToDatabase(1));
    list.getTransportDatas(2);
    EXPECT_TRUE(list.transportDatas().isEmpty());
}

TEST(BookmarkAccess, StartsOncePerPathAndFailsWithoutAUsableBookmark) {
    auto &m = QVBookmarkAccessManage::sharedManager();
    EXPECT_FALSE(m.qvStartAccessingSecurityScopedResourceByPath(""));

    const QString folder = QDir::tempPath() + "/bookmarked-folder";
    QDir().mkpath(folder);
    {
        plat::LogCapture log;
        EXPECT_FALSE(m.qvStartAccessingSecurityScopedResourceByPath(folder));  // nothing stored
        EXPECT_TRUE(log.lines().isEmpty());
    }
    QVBookmarkAccessManage::saveBookmarkForPath(folder);
    EXPECT_TRUE(m.qvStartAccessingSecurityScopedResourceByPath(folder));
    EXPECT_TRUE(QVBookmarkAccessManage::removeBookmarkForPath(folder));
    EXPECT_TRUE(m.qvStartAccessingSecurityScopedResourceByPath(folder));  // held: the store is not read again
    EXPECT_EQ(m.startAccessingPathList().count(folder), 1);

    const QString gone = QDir::tempPath() + "/bookmarked-then-deleted";
    QDir().mkpath(gone);
    QVBookmarkAccessManage::saveBookmarkForPath(gone);
    QDir(gone).removeRecursively();
    plat::LogCapture log;
    EXPECT_FALSE(m.qvStartAccessingSecurityScopedResourceByPath(gone));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].contains("获取授权信息失败")) << log.lines()[0].toStdString();
    EXPECT_TRUE(log.lines()[0].contains("no file or folder")) << log.lines()[0].toStdString();
    EXPECT_FALSE(m.startAccessingPathList().contains(gone));
}

// Loading a task checks its local path's access and logs the outcome as one line of its own, and only for
// a verbose log: a path without a bookmark is the rule on this platform.
TEST(BookmarkAccess, ATasksPathCheckIsOneDebugLine) {
    OwnDatabase own;
    const QString path = QDir::tempPath() + "/never-bookmarked.txt";
    struct Case {
        const char *name;
        int64_t type;
        const char *line;
    } cases[] = {
        {"an upload's item loaded", QVTransportTaskTypeUpload, "[DEBUG] upload path access not held: "},
        {"a download's target set", QVTransportTaskTypeDownload, "[DEBUG] download path access not held: "},
    };
    for (const Case &c : cases) {
        QVTaskInfo t;
        t.taskType = c.type;
        t.archiveTaskOperateInfo(entry(path), own.db);
        t.resetTaskOperateInfo();
        plat::LogCapture log;
        if (c.type == QVTransportTaskTypeUpload)
            ASSERT_TRUE(t.getTaskOperateInfo(own.db)) << c.name;
        else
            t.setTaskTargetPath(path);
        const QStringList lines = log.lines();
        ASSERT_EQ(lines.size(), 1) << c.name << ": " << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].endsWith(QLatin1String(c.line) + path))
            << c.name << ": " << lines[0].toStdString();
    }
}

TEST(TaskModel, RowTextsNeverShowAKey) {
    OwnDatabase own;
    for (int64_t type : {1, 2, 3})
        for (int64_t status = 1; status <= 7; ++status)
            for (bool folder : {false, true}) {
                auto t = folder ? folderTask(own.db, status, 4, 1) : std::make_shared<QVTaskInfo>();
                if (!folder) {
                    t->taskFileType = 2;
                    t->setTaskOperateInfo(entry("/a.txt"));
                }
                t->taskType = type;
                t->taskStatus = status;
                t->taskUserType = 1;
                t->taskRelaxAuthValueProgress = 0.5;
                for (const QString &text : {t->getTaskTitle(), t->getTaskDetail()})
                    EXPECT_FALSE(text.contains("QV_")) << type << " " << status << " " << text.toStdString();
            }
}

TEST(TaskModel, TaskArchiveKeepsEveryStoredField) {
    OwnDatabase own;
    QVTaskInfo t;
    t.task_id = 12;
    t.taskType = 1;
    t.taskFileType = 2;
    t.taskUserType = 2;
    t.taskStatus = 6;
    t.taskErrorCode = -3;
    t.taskProgress = 0.625;
    t.taskFinishDate = 1'700'000'123;
    t.setTaskTargetPath("/dev/target");
    t.archiveTaskOperateInfo(entry("/local/a b.txt", 77), own.db);
    const auto back = plat::KeyedUnarchiver::unarchiveObjectWithData<QVTaskInfo>(
        plat::KeyedArchiver::archivedDataWithRootObject(t));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->task_id, 12);
    EXPECT_EQ(back->serializationData, t.serializationData);
    EXPECT_EQ(back->taskType, 1);
    EXPECT_EQ(back->taskFileType, 2);
    EXPECT_EQ(back->taskUserType, 2);
    EXPECT_EQ(back->taskStatus, 6);
    EXPECT_EQ(back->taskErrorCode, -3);
    EXPECT_DOUBLE_EQ(back->taskProgress, 0.625);
    EXPECT_EQ(back->taskFinishDate, 1'700'000'123);
    EXPECT_EQ(back->taskTargetPath(), "/dev/target");
    EXPECT_EQ(back->getTaskOperateInfo(own.db)->name, "a b.txt");
}

TEST(TaskModel, RowImageIsKeptUntilTheStatusOrItemChanges) {
    QVTaskInfo t;
    t.taskType = QVTransportTaskTypeDownload;
    t.taskFileType = QVTransportTaskFileTypeFile;
    t.taskStatus = QVTransportTaskStatusWait;
    // Own name per process: the thumbnail cache folder is shared by the test processes.
    auto file = entry(QStringLiteral("/pictures/row-image-%1.jpg").arg(QCoreApplication::applicationPid()));
    t.setTaskOperateInfo(file);
    const QString plain = file->default_imageName();
    const QString thumbnail = file->thumbnail_path();
    QFile::remove(thumbnail);
    EXPECT_EQ(t.getTaskImage(), plain);

    // The thumbnail arrives: the row keeps its image while nothing about the task changed.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(thumbnail).path()));
    QFile out(thumbnail);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("x");
    out.close();
    EXPECT_EQ(t.getTaskImage(), plain);
    t.taskStatus = QVTransportTaskStatusTransport;
    EXPECT_EQ(t.getTaskImage(), thumbnail);

    // Gone again: seen after a new item or when asked to forget.
    QFile::remove(thumbnail);
    EXPECT_EQ(t.getTaskImage(), thumbnail);
    t.forgetTaskImage();
    EXPECT_EQ(t.getTaskImage(), plain);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.close();
    t.setTaskOperateInfo(file);
    EXPECT_EQ(t.getTaskImage(), thumbnail);
    QFile::remove(thumbnail);
}
