#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>

#include "platform/Locale.h"
#include "platform/Log.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVTransferFailureLines.h"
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
    using R = transferlist::RowStatus;
    const struct {
        const char *what;
        QList<R> rows;
        B expected;
    } cases[] = {
        {"no rows", {}, B{false, false, false}},
        {"all paused", {3, 3, 3}, B{true, false, true}},
        // A failed task is started again; there is nothing under way to pause.
        {"one failed", {6}, B{true, false, true}},
        {"failed and paused", {6, 3, 6}, B{true, false, true}},
        {"preparing and waiting", {2, 4}, B{false, true, true}},
        {"preparing alone", {2}, B{false, true, true}},
        {"paused and moving", {3, 1}, B{true, true, true}},
        {"a failure and a moving task", {6, 1}, B{true, true, true}},
        // Pause all leaves a clash as it is: with clashes alone it has nothing to do.
        {"name exists", {7}, B{true, false, true}},
        {"clashes and paused", {7, 3, 7}, B{true, false, true}},
        {"a clash and a waiting task", {7, 4}, B{true, true, true}},
        // A name refused (the device's or this computer's) fails again whatever the start.
        {"a refused name alone", {R(6, kQVUnsafeLocalNameCode)}, B{false, false, true}},
        {"refused names both ways",
         {R(6, kQVRefusedNameCode), R(6, kQVUnsafeLocalNameCode)},
         B{false, false, true}},
        {"a refused name and another failure",
         {R(6, kQVUnsafeLocalNameCode), R(6, -1)},
         B{true, false, true}},
        // A link in the way can be taken away: the start may then succeed.
        {"a link in the way", {R(6, kQVLocalLinkCode)}, B{true, false, true}},
        // Waiting for the device to answer again: start all tries at once, pause all stops the trying.
        {"waiting for the device", {R(4, 0, true)}, B{true, true, true}},
        {"waiting in the queue", {R(4, 0, false)}, B{false, true, true}},
        // Under way with nothing moving (the device or its own disk silent): start all is there too.
        {"under way, nothing moving", {R(1, 0, true)}, B{true, true, true}},
        {"being checked, nothing moving", {R(2, 0, true)}, B{true, true, true}},
        {"under way, moving", {R(1, 0, false)}, B{false, true, true}},
    };
    for (const auto &c : cases) EXPECT_EQ(transferlist::topButtons(c.rows), c.expected) << c.what;
}

// The Size column: the total and, once bytes have moved, the bytes so far at every status; nothing while
// the total is not known (a folder before its scan).
TEST(TransferRows, SizeTextShowsTheTotalAndTheBytesSoFar) {
    const QString half = QStringLiteral("%1/%2").arg(QVPrivateTools::formattedFileSize(1000),
                                                     QVPrivateTools::formattedFileSize(2000));
    const QString whole = QVPrivateTools::formattedFileSize(2000);
    const QString none = QStringLiteral("0KB");
    const struct {
        int64_t status;
        double progress;
        QString text;
    } cases[] = {
        {QVTransportTaskStatusTransport, 0.5, half},
        {QVTransportTaskStatusTransport, 0, none + "/" + whole},
        {QVTransportTaskStatusPrepare, 0, whole},
        {QVTransportTaskStatusPause, 0.5, half},
        {QVTransportTaskStatusPause, 0, whole},
        {QVTransportTaskStatusWait, 0.5, half},
        {QVTransportTaskStatusWait, 0, whole},
        {QVTransportTaskStatusFail, 0.5, half},
        {QVTransportTaskStatusFail, 0, whole},
        {QVTransportTaskStatusSameName, 0, whole},
        {QVTransportTaskStatusFinish, 1, whole},
        // A run's floor (stored above 0 so that it resumes without a new name check) is no byte moved.
        {QVTransportTaskStatusTransport, static_cast<double>(0.01f), none + "/" + whole},
        {QVTransportTaskStatusWait, static_cast<double>(0.01f), whole},
        {QVTransportTaskStatusFail, static_cast<double>(0.01f), whole},
    };
    for (const auto &c : cases) {
        auto t = fileTask(1, c.status, 2000);
        t->taskProgress = c.progress;
        EXPECT_EQ(transferlist::sizeText(*t).toStdString(), c.text.toStdString())
            << "status " << c.status << " at " << c.progress;
    }
    // A folder: its total once scanned; before, nothing.
    auto folder = std::make_shared<QVTaskInfo>();
    folder->taskType = QVTransportTaskTypeDownload;
    folder->taskFileType = QVTransportTaskFileTypeFolder;
    auto item = std::make_shared<QVTaskFolderInfo>();
    item->name = QStringLiteral("album");
    item->isFolder = true;
    folder->setTaskOperateInfo(item);
    for (const int64_t status : {QVTransportTaskStatusPrepare, QVTransportTaskStatusPause,
                                 QVTransportTaskStatusWait, QVTransportTaskStatusSameName}) {
        folder->taskStatus = status;
        EXPECT_TRUE(transferlist::sizeText(*folder).isEmpty()) << status;
    }
    item->taskSize = 2000;
    folder->setTaskOperateInfo(item);
    folder->taskStatus = QVTransportTaskStatusPause;
    folder->taskProgress = 0.5;
    EXPECT_EQ(transferlist::sizeText(*folder), half);
}

// What a row says of its task, as a user reads it: the name, the Size column, the bar. A waiting upload
// shows what the device holds (its last answer), not what left this computer; progress below 1 % shows; a
// scanned folder keeps its count of files left while it waits; every figure is written the same way.
TEST(TransferRows, ARowShowsWhatTheDeviceHoldsRealProgressAndTheFilesLeft) {
    plat::Locale::setPreferredLanguages({"en-GB"});
    QVPrivateTools::resetLanguageForTests();
    constexpr uint64_t kBig = 5'046'586'573;  // 4.70GB
    constexpr uint64_t kMovie = 50'331'648;   // 48.0MB
    constexpr uint64_t kSmall = 1'000'000;    // 977KB
    const double floor = kQVProgressFloor;
    const struct {
        const char *what;
        int64_t type, status;
        uint64_t size;
        double progress, held;
        bool waits;
        const char *size_text;
        int bar;
    } cases[] = {
        // Sent 11.0MB; the device's last check said it holds 8.10MB.
        {"an upload whose bytes stopped", 1, 1, kMovie, 11.0 / 48, 8.1 / 48, true, "8.10MB/48.0MB", 16},
        {"the same upload moving", 1, 1, kMovie, 11.0 / 48, 8.1 / 48, false, "11.0MB/48.0MB", 22},
        {"an upload waiting to try again", 1, 4, kMovie, 11.0 / 48, 8.1 / 48, true, "8.10MB/48.0MB", 16},
        // The device said it holds 31.0MB; a new try in an outage reported its first block, sent from the
        // file's start.
        {"an upload whose new try stopped after its first block", 1, 1, kMovie, 16384.0 / kMovie, 31.0 / 48,
         true, "31.0MB/48.0MB", 64},
        {"the same upload waiting to try again", 1, 4, kMovie, 16384.0 / kMovie, 31.0 / 48, true,
         "31.0MB/48.0MB", 64},
        {"the same upload paused", 1, 3, kMovie, 16384.0 / kMovie, 31.0 / 48, false, "31.0MB/48.0MB", 64},
        // Every byte sent, none taken by the device when the road failed: no full bar.
        {"a cut upload the device holds none of", 1, 4, kSmall, 1, 0, true, "977KB", 0},
        {"a cut upload before any check", 1, 4, kSmall, floor, -1, true, "977KB", 0},
        // A download's bytes are on this computer's disk: what it has is what it shows.
        {"a download whose bytes stopped", 2, 1, kMovie, 11.0 / 48, 8.1 / 48, true, "11.0MB/48.0MB", 22},
        {"half a percent moving", 2, 1, kBig, 0.005, -1, false, "24.1MB/4.70GB", 0},
        {"half a percent paused", 1, 3, kBig, 0.005, -1, false, "24.1MB/4.70GB", 0},
        {"nothing moved yet", 2, 1, kBig, floor, -1, false, "0KB/4.70GB", 0},
        {"nothing moved, waiting", 2, 4, kBig, floor, -1, false, "4.70GB", 0},
        {"a few bytes", 1, 1, kSmall, 569.5 / kSmall, -1, false, "569 bytes/977KB", 0},
        {"finished", 1, 5, kSmall, 1, -1, false, "977KB", 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto t = fileTask(c.type, c.status, c.size);
        t->taskProgress = c.progress;
        t->taskHeldProgress = c.held;
        t->taskWait = c.waits ? QVTaskWait::stalled({}) : QVTaskWait{};
        EXPECT_EQ(transferlist::sizeText(*t).toStdString(), c.size_text);
        EXPECT_EQ(static_cast<int>(transferlist::shownProgress(*t) * 100), c.bar);
        EXPECT_EQ(t->getTaskTitle(), QStringLiteral("a.bin"));
    }
    // The rate beside the sizes is written as they are.
    auto moving = fileTask(2, QVTransportTaskStatusTransport, kBig);
    moving->taskProgress = 0.005;
    moving->taskTransportSpeed = 2 * 1024 * 1024;
    EXPECT_TRUE(transferlist::stateText(*moving).text.startsWith(QStringLiteral("2.00MB/S")))
        << transferlist::stateText(*moving).text.toStdString();
    EXPECT_EQ(transferlist::sizeFigure(0), QStringLiteral("0KB"));
    EXPECT_EQ(transferlist::sizeFigure(404'480), QStringLiteral("395KB"));

    // A scanned folder keeps its count of files left while it waits, for its turn or for the device.
    auto folder = std::make_shared<QVTaskInfo>();
    folder->taskType = QVTransportTaskTypeUpload;
    folder->taskFileType = QVTransportTaskFileTypeFolder;
    auto item = std::make_shared<QVTaskFolderInfo>();
    item->name = QStringLiteral("album");
    item->isFolder = true;
    item->isScanProcess = true;
    item->freeCount = 214;
    item->taskSize = static_cast<int64_t>(kMovie);
    folder->setTaskOperateInfo(item);
    folder->taskProgress = 0.25;
    for (const bool device : {false, true}) {
        folder->taskStatus = QVTransportTaskStatusWait;
        folder->taskWait = device ? QVTaskWait::device() : QVTaskWait{};
        EXPECT_EQ(folder->getTaskTitle().toStdString(), "album(214 left)") << device;
        EXPECT_EQ(transferlist::sizeText(*folder).toStdString(), "12.0MB/48.0MB") << device;
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// Standing still, whatever the reason (waiting for the device, paused, waiting after the session ended),
// a row shows what is held where its bytes go: an upload what the device's check answered, a download what
// its partial file holds on the disk, not the last figure a run reported.
TEST(TransferRows, AStandingRowShowsWhatTheDeviceOrTheDiskHolds) {
    plat::Locale::setPreferredLanguages({"en-GB"});
    QVPrivateTools::resetLanguageForTests();
    constexpr uint64_t kMovie = 50'331'648;     // 48.0MB
    constexpr uint64_t kImage = 2'147'483'648;  // 2.00GB
    const struct {
        const char *state;
        int64_t status;
        bool waits;
    } states[] = {
        {"waiting for the device", QVTransportTaskStatusWait, true},
        {"paused", QVTransportTaskStatusPause, false},
        {"waiting after the session ended", QVTransportTaskStatusWait, false},
    };
    for (const auto &s : states) {
        SCOPED_TRACE(s.state);
        // The last report said 16.0KB; the device's check answered that it holds 31.0MB.
        auto up = fileTask(QVTransportTaskTypeUpload, s.status, kMovie);
        up->taskProgress = 16384.0 / kMovie;
        up->taskHeldProgress = 31.0 / 48;
        up->taskWait = s.waits ? QVTaskWait::device() : QVTaskWait{};
        EXPECT_EQ(transferlist::sizeText(*up).toStdString(), "31.0MB/48.0MB");
        EXPECT_EQ(static_cast<int>(transferlist::shownProgress(*up) * 100), 64);
        // The last report said 1.61GB; the partial file holds 1.63GB.
        auto down = fileTask(QVTransportTaskTypeDownload, s.status, kImage);
        down->taskProgress = 1.61 / 2;
        down->taskWait = s.waits ? QVTaskWait::device() : QVTaskWait{};
        EXPECT_TRUE(transferlist::showsDiskBytes(*down));
        down->taskDiskBytes = static_cast<int64_t>(1.63 * 1024 * 1024 * 1024);
        EXPECT_EQ(transferlist::sizeText(*down).toStdString(), "1.63GB/2.00GB");
        EXPECT_EQ(static_cast<int>(transferlist::shownProgress(*down) * 100), 81);
        // Nothing known of either: the last report.
        up->taskHeldProgress = -1;
        down->taskDiskBytes = -1;
        EXPECT_EQ(transferlist::sizeText(*up).toStdString(), "16.0KB/48.0MB");
        EXPECT_EQ(transferlist::sizeText(*down).toStdString(), "1.61GB/2.00GB");
    }
    // Under way, the bytes as they move; a folder's progress sums its files: no single partial file.
    auto moving = fileTask(QVTransportTaskTypeDownload, QVTransportTaskStatusTransport, kImage);
    EXPECT_FALSE(transferlist::showsDiskBytes(*moving));
    moving->taskFileType = QVTransportTaskFileTypeFolder;
    moving->taskStatus = QVTransportTaskStatusPause;
    EXPECT_FALSE(transferlist::showsDiskBytes(*moving));
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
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
    t->taskWait = QVTaskWait::stalled({});
    EXPECT_EQ(transferlist::stateText(*t).text,
              QVPrivateTools::localizedOrKey(QStringLiteral("QV_Tasklist_Remind_Waiting_Device")));
    EXPECT_FALSE(transferlist::stateText(*t).text.contains(QStringLiteral("00:00:09")));
    EXPECT_FALSE(transferlist::stateText(*t).red);
    // Its own disk holds a write (a download's) or a read (an upload's source): the disk, not the device.
    t->taskWait = QVTaskWait::disk(t->taskWait);
    for (const int64_t type : {QVTransportTaskTypeDownload, QVTransportTaskTypeUpload}) {
        t->taskType = type;
        EXPECT_EQ(transferlist::stateText(*t).text,
                  QVPrivateTools::localizedOrKey(QString::fromLatin1(
                      type == QVTransportTaskTypeDownload ? "QV_Tasklist_Remind_Disk_Not_Answering"
                                                          : "QV_Tasklist_Remind_Source_Disk_Not_Answering")));
        EXPECT_FALSE(transferlist::stateText(*t).red);
    }
    t->taskType = QVTransportTaskTypeDownload;
    t->taskWait = t->taskWait.diskOver();
    // The same task object reused for another status: red only while failed.
    t->taskStatus = QVTransportTaskStatusFail;
    t->taskErrorCode = -1;
    EXPECT_TRUE(transferlist::stateText(*t).red);
    EXPECT_EQ(transferlist::stateText(*t).text, t->getTaskDetail());
    t->taskStatus = QVTransportTaskStatusPause;
    EXPECT_FALSE(transferlist::stateText(*t).red);
}

// A folder's waiting row names the file its tries stopped at, too.
TEST(TransferRows, AWaitingRowNamesTheDeviceAndItsNextTryInTheUsersLanguage) {
    auto t = fileTask(2, QVTransportTaskStatusWait);
    const int64_t at = QDateTime(QDate(2026, 12, 15), QTime(10, 42, 15)).toSecsSinceEpoch();
    const struct {
        const char *language;
        const char *words;
        const char *withFile;
    } cases[] = {
        {"en_US.UTF-8", "Waiting for the device… retry at 10:42:15",
         "Waiting for the device… retry at 10:42:15 (f 150.bin)"},
        {"ja_JP.UTF-8", "デバイスの応答を待っています… 10:42:15 に再試行",
         "デバイスの応答を待っています… 10:42:15 に再試行（f 150.bin）"},
        {"zh_CN.UTF-8", "正在等待设备响应… 10:42:15 重试", "正在等待设备响应… 10:42:15 重试（f 150.bin）"},
        {"zh_TW.UTF-8", "正在等待裝置回應… 10:42:15 重試", "正在等待裝置回應… 10:42:15 重試（f 150.bin）"}};
    for (const auto &c : cases) {
        plat::Locale::setPreferredLanguages({plat::Locale::localeNameToTag(QString::fromLatin1(c.language))});
        QVPrivateTools::resetLanguageForTests();
        for (const QString &file : {QString(), QStringLiteral("f 150.bin")}) {
            t->taskWait = QVTaskWait::device(at, file);
            const transferlist::StateText state = transferlist::stateText(*t);
            EXPECT_EQ(state.text.toStdString(), file.isEmpty() ? c.words : c.withFile) << c.language;
            EXPECT_FALSE(state.red);
            // Its two lines where one does not hold it: the cause, then the try naming the file.
            EXPECT_EQ(state.cause + QLatin1Char(' ') + state.fileLine(state.file), state.text) << c.language;
            EXPECT_EQ(state.file, file);
        }
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
    // Waiting in the queue only: the plain words.
    t->taskWait = {};
    EXPECT_EQ(transferlist::stateText(*t).text, t->getTaskDetail());
}

// A task trying the device again after waiting for it says so, not "Downloading" without a rate, until
// bytes move; once they stop again, it waits for the device.
TEST(TransferRows, ARetryInFlightSaysItTriesTheDeviceAgain) {
    plat::Locale::setPreferredLanguages({"en-US"});
    QVPrivateTools::resetLanguageForTests();
    for (const int64_t status : {QVTransportTaskStatusPrepare, QVTransportTaskStatusTransport}) {
        auto t = fileTask(2, status);
        t->taskWait = QVTaskWait::retrying();
        EXPECT_EQ(transferlist::stateText(*t).text.toStdString(), "Trying the device again…") << status;
        EXPECT_FALSE(transferlist::stateText(*t).red);
        if (status == QVTransportTaskStatusTransport) {
            t->taskWait = QVTaskWait::stalled(t->taskWait);  // its bytes stopped again
            EXPECT_EQ(transferlist::stateText(*t).text.toStdString(), "Waiting for the device…");
            // A new file starts: still a try of the device until bytes move.
            t->taskWait = t->taskWait.stallOver();
            EXPECT_EQ(transferlist::stateText(*t).text.toStdString(), "Trying the device again…");
            // Its own disk holds a write: the disk's words, whatever bytes another request moves meanwhile;
            // once it answers, still a try of the device.
            t->taskWait = QVTaskWait::disk(t->taskWait);
            EXPECT_EQ(transferlist::stateText(*t).text.toStdString(),
                      "The disk of this folder does not answer");
            EXPECT_EQ(t->taskWait.moved().kind, QVTaskWait::Kind::Disk);
            t->taskWait = t->taskWait.diskOver();
            EXPECT_EQ(transferlist::stateText(*t).text.toStdString(), "Trying the device again…");
        }
        t->taskWait = {};
        EXPECT_EQ(transferlist::stateText(*t).text, t->getTaskDetail()) << status;
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

// The fields that tell a row's state are read in one place; the text, the detail and the colour follow from
// the state it gives. A task that waits is one of six states; the flags of another status do not count.
TEST(TransferRows, EachRowStateIsToldFromTheTasksFieldsAndDrawnFromIt) {
    plat::Locale::setPreferredLanguages({"en-US"});
    QVPrivateTools::resetLanguageForTests();
    using S = QVTaskRowState;
    const int64_t at = QDateTime(QDate(2026, 12, 15), QTime(10, 42, 15)).toSecsSinceEpoch();
    const struct {
        const char *what;
        int64_t status;
        bool waits, retrying;
        int64_t retryAt;
        const char *file;
        int64_t speed;
        S state;
        const char *text;
        bool red;
        bool everyFileFails = false;
    } cases[] = {
        {"moving at a rate", 1, false, false, 0, "", 2048, S::Moving, "2.00KB/S  00:00:09", false},
        {"under way, no rate yet", 1, false, false, 0, "", 0, S::Transferring, "Downloading", false},
        {"being checked", 2, false, false, 0, "", 0, S::Preparing, "Processing…", false},
        {"paused", 3, false, false, 0, "", 0, S::Paused, "Paused", false},
        {"paused, its wait's flags left", 3, true, false, at, "f.bin", 0, S::Paused, "Paused", false},
        {"waiting for its turn", 4, false, false, 0, "", 0, S::Queued, "Waiting", false},
        {"waiting for its turn, a try's flag left", 4, false, true, 0, "", 0, S::Queued, "Waiting", false},
        {"trying the device again", 1, false, true, 0, "", 0, S::Retrying, "Trying the device again…", false},
        {"trying the device again, checked", 2, false, true, 0, "", 0, S::Retrying,
         "Trying the device again…", false},
        {"its bytes stopped", 1, true, false, 0, "", 2048, S::Stalled, "Waiting for the device…", false},
        {"its bytes stopped on a try", 1, true, true, 0, "", 0, S::Stalled, "Waiting for the device…", false},
        {"waiting for the device, no time", 4, true, false, 0, "", 0, S::WaitsForDevice,
         "Waiting for the device…", false},
        {"waiting for the device until a time", 4, true, false, at, "", 0, S::RetryAt,
         "Waiting for the device… retry at 10:42:15", false},
        {"a folder waiting at a file", 4, true, false, at, "f.bin", 0, S::RetryAtFile,
         "Waiting for the device… retry at 10:42:15 (f.bin)", false},
        {"a folder whose every file tried fails", 4, true, false, at, "f.bin", 0, S::EveryFileFails,
         "The device answers but fails every file of this folder… retry at 10:42:15 (f.bin)", false, true},
        {"being checked, the bytes' flag left", 2, true, false, 0, "", 0, S::Preparing, "Processing…", false},
        {"failed", 6, false, false, 0, "", 0, S::Failed, "", true},
        {"name taken", 7, false, false, 0, "", 0, S::NameTaken, "The name already exists", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto t = fileTask(QVTransportTaskTypeDownload, c.status);
        // Waiting with a time or a file: the job's wait for the device; else a run's (its bytes stopped).
        const bool job = c.retryAt != 0 || *c.file != 0 || c.status != QVTransportTaskStatusTransport;
        t->taskWait = !c.waits ? (c.retrying ? QVTaskWait::retrying() : QVTaskWait{})
                      : job    ? QVTaskWait::device(c.retryAt, QString::fromUtf8(c.file), c.everyFileFails)
                               : QVTaskWait::stalled(c.retrying ? QVTaskWait::retrying() : QVTaskWait{});
        t->taskTransportSpeed = c.speed;
        t->taskResidueTimeStr = QStringLiteral("00:00:09");
        t->taskErrorCode = -1;
        EXPECT_EQ(t->rowState(), c.state);
        const QVTaskRowWords words = t->rowWords();
        // A failure's words are the error's (the detail tests have them).
        const std::string text = c.state == S::Failed ? words.text.toStdString() : c.text;
        EXPECT_EQ(words.text.toStdString(), text);
        EXPECT_FALSE(words.text.isEmpty());
        EXPECT_EQ(words.red, c.red);
        // The detail is the same words, without a rate.
        EXPECT_EQ(words.detail, c.state == S::Moving ? QStringLiteral("Downloading") : words.text);
        EXPECT_EQ(t->getTaskDetail(), words.detail);
        const transferlist::StateText state = transferlist::stateText(*t);
        EXPECT_EQ(state.text, words.text);
        EXPECT_EQ(state.red, words.red);
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
}

TEST(TransferRows, StartPauseButtonByStatus) {
    const struct {
        int64_t status;
        int64_t code;
        bool on;
        const char *image;
        bool enabled;
    } cases[] = {{1, 0, true, "transport_pause", true},
                 // Being checked or scanned ("Processing…"): under way, a click pauses it.
                 {2, 0, true, "transport_pause", true},
                 {3, 0, false, "transport_start", true},
                 {4, 0, true, "transport_pause", true},
                 {5, 0, false, "transport_start", true},
                 {6, -1, false, "transport_start", true},
                 {6, 110201, false, "transport_start", true},
                 {6, kQVLocalLinkCode, false, "transport_start", true},
                 // A refused name: a start would fail again; the button is grey and does nothing.
                 {6, kQVUnsafeLocalNameCode, false, "transport_start", false},
                 {6, kQVRefusedNameCode, false, "transport_start", false},
                 {7, 0, false, "transport_start", true}};
    for (const auto &c : cases) {
        const transferlist::BeginButton b = transferlist::beginButton(c.status, c.code);
        EXPECT_EQ(b.on, c.on) << c.status << " " << c.code;
        EXPECT_STREQ(b.image, c.image) << c.status << " " << c.code;
        EXPECT_EQ(b.enabled, c.enabled) << c.status << " " << c.code;
    }
    // A name clash has stopped the task: its button offers the way on, never a pause.
    EXPECT_STREQ(transferlist::beginButton(7).tooltip, "QV_Tasklist_Start_New_Name");
    EXPECT_STREQ(transferlist::beginButton(6, kQVUnsafeLocalNameCode).tooltip,
                 "QV_Tasklist_Start_Name_Refused");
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

// A failed file whose name the disk refused (or found too long) is named in its words; the file's name
// changes nothing in any other code's words.
TEST(TransferRows, AFailedFileWhoseNameTheDiskRefusedIsNamed) {
    const QString name = QStringLiteral("café n°0055.txt");
    const struct {
        const char *language;
        int64_t code;
        QString text;
    } cases[] = {
        {"en-GB", kQVLocalNameNotAcceptedCode, QStringLiteral("The disk refused the name café n°0055.txt")},
        {"en-GB", kQVLocalNameTooLongCode,
         QStringLiteral("The name café n°0055.txt is too long for the disk of this folder")},
        {"en-GB", kQVLocalNoPermissionCode, QStringLiteral("You have no permission to write to this folder")},
        {"en-GB", kQVDiskFullCode, QStringLiteral("The disk is full")},
        {"ja-JP", kQVLocalNameNotAcceptedCode,
         QStringLiteral("ディスクが名前 café n°0055.txt を受け付けませんでした")},
        {"ja-JP", kQVLocalNameTooLongCode,
         QStringLiteral("名前 café n°0055.txt はこのフォルダーのディスクには長すぎます")},
        {"zh-CN", kQVLocalNameNotAcceptedCode, QStringLiteral("磁盘拒绝了名称 café n°0055.txt")},
        {"zh-TW", kQVLocalNameNotAcceptedCode, QStringLiteral("磁碟拒絕了名稱 café n°0055.txt")},
    };
    for (const auto &c : cases) {
        plat::Locale::setPreferredLanguages({QString::fromLatin1(c.language)});
        QVPrivateTools::resetLanguageForTests();
        EXPECT_EQ(transferlist::failedFileErrorText(c.code, name), c.text) << c.language << " " << c.code;
    }
    plat::Locale::reset();
    QVPrivateTools::resetLanguageForTests();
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

// A task's cause is said once while it waits, however many tries; once the task has ended (finished,
// failed, paused by the user) its next run says it again: a task of another account's queue, or the same
// download queued again, can have the same number and file.
TEST(TransferFailureLines, ACauseIsSaidOnceUntilItsTaskEnds) {
    const plat::LogCapture log;
    const auto said = [&] { return log.lines().filter(QStringLiteral("[ERROR]")).size(); };
    const QVTransferFailureLines::Subject held{
        424242, QVTransportTaskTypeDownload, QStringLiteral("held.bin"), {}};
    for (int i = 0; i < 3; ++i) QVTransferFailureLines::waits(held, kQVTimedOutCode, true, 2000);
    EXPECT_EQ(said(), 1);
    QVTransferFailureLines::forget(held.taskId);
    for (int i = 0; i < 3; ++i) QVTransferFailureLines::waits(held, kQVTimedOutCode, true, 2000);
    EXPECT_EQ(said(), 2);
    QVTransferFailureLines::forget(held.taskId);
}
