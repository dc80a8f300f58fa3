// The transfer lists driven like a user, over the real scheduler and its runs with the scripted framework.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <functional>
#include <memory>

#include "appkit/Make.h"
#include "appkit/Workspace.h"
#include "mainwindow/QVMainWindowController.h"
#include "platform/Locale.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/WindowManagerProbe.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"
#include "transfers/QVOperateCells.h"
#include "transfers/QVTaskRowThumbnails.h"
#include "transfers/QVTransferListViewController.h"
#include "transfers/QVTransportFinishedViewController.h"
#include "transfers/QVTransportShowErrorViewController.h"
#include "transfers/logic/QVTransferCommands.h"
#include "transfers/logic/QVTransferRows.h"
#include "transfers/logic/QVTransportInfo.h"
#include "transfers/logic/transfer_queue_test_util.h"
#include "transfers/logic/transfers_test_util.h"

using namespace transfertest;
using apptest::spinUntil;

namespace {

// What is queued on main now, and what the queue's lane does with it, its rows back on main.
void drain() {
    apptest::drain();
    settle(QVOperateTransportManage::shareTransportInstance());
}

// Forwards to the scheduler and notes on which thread each bulk command ran.
struct RecordingCommands final : QVTransferCommands {
    QStringList calls;
    bool allOnMain = true;
    void note(const char *what) {
        calls << QString::fromLatin1(what);
        allOnMain = allOnMain && plat::isMainThread();
    }
    void startAllTransportTaskByType(int64_t type) override {
        note("startAll");
        QVTransferCommands::startAllTransportTaskByType(type);
    }
    void pauseAllTaskByType(int64_t type) override {
        note("pauseAll");
        QVTransferCommands::pauseAllTaskByType(type);
    }
    void clearAllTaskByType(int64_t type) override {
        note("clearAll");
        QVTransferCommands::clearAllTaskByType(type);
    }
};

// Rows of a direction made by hand (statuses the runs would take time to reach), as the lists read them
// through the commands; a failed folder's files from the task in memory, removed there as the queue does
// (over a task database of the test's own). Everything else goes to the scheduler.
struct HandRows final : QVTransferCommands {
    QHash<int64_t, QList<QVTaskInfoPtr>> unfinished, finished;
    OwnDatabase own;
    QList<QVTaskInfoPtr> transportDatas(int64_t type) override {
        return unfinished.contains(type) ? unfinished.value(type) : QVTransferCommands::transportDatas(type);
    }
    QList<QVTaskInfoPtr> successDatas(int64_t type) override {
        return finished.contains(type) ? finished.value(type) : QVTransferCommands::successDatas(type);
    }
    // The tasks the rows' buttons started.
    QList<QVTaskInfoPtr> started;
    void startSingleTransportTask(const QVTaskInfoPtr &task) override {
        started << task;
        QVTransferCommands::startSingleTransportTask(task);
    }
    // While set, the failed files' answers wait here until the test lets them go (answerHeld()).
    bool holdFailedFiles = false;
    QList<std::function<void()>> heldAnswers;
    void answerHeld() {
        for (const auto &a : std::exchange(heldAnswers, {})) plat::MainQueue::post(a);
    }
    void failedFiles(const QVTaskInfoPtr &task,
                     std::function<void(QList<QVFolderTaskFileEntry>)> done) override {
        auto folder =
            task ? std::dynamic_pointer_cast<QVTaskFolderInfo>(task->getTaskOperateInfo()) : nullptr;
        auto answer = [done, rows = folder ? folder->errorFileInfos : QList<QVFolderTaskFileEntry>{}] {
            done(rows);
        };
        // Answered later, as the queue answers.
        if (holdFailedFiles)
            heldAnswers << answer;
        else
            plat::MainQueue::post(answer);
    }
    void removeFailedFile(const QVTaskInfoPtr &task, const QString &cacheName,
                          std::function<void(bool)> done) override {
        const bool removed = task && transferlist::removeFailedFile(*task, cacheName, own.db);
        plat::MainQueue::post([done, removed] { done(removed); });
    }
};

QVTaskInfoPtr madeTask(int64_t id, int64_t type, int64_t status, const QString &path) {
    auto t = std::make_shared<QVTaskInfo>();
    t->task_id = id;
    t->taskType = type;
    t->taskStatus = status;
    t->taskFileType = QVTransportTaskFileTypeFile;
    t->setTaskOperateInfo(entry(path));
    return t;
}

QVTaskInfoPtr failedFolderTask(int64_t id) {
    auto t = madeTask(id, QVTransportTaskTypeDownload, QVTransportTaskStatusFail, QStringLiteral("/album"));
    t->taskFileType = QVTransportTaskFileTypeFolder;
    auto folder = std::make_shared<QVTaskFolderInfo>();
    folder->taskId = id;
    folder->path = QStringLiteral("/album");
    folder->name = QStringLiteral("album");
    folder->isFolder = true;
    for (const auto &[name, code] : {std::pair{"a.jpg", -1}, std::pair{"b:c.jpg", -3}}) {
        QVFolderTaskFileEntry e;
        e.fileInfo = entry(QStringLiteral("/album/%1").arg(QLatin1String(name)));
        e.hasError = true;
        e.errorCode = code;
        folder->fileInfos.append(e);
        folder->errorFileInfos.append(e);
    }
    t->setTaskOperateInfo(folder);
    return t;
}

QPoint cellPart(QTableView *v, int row, int column, int button) {
    return operatecell::buttonRect(v->visualRect(v->model()->index(row, column)), button).center();
}

// A double click on row `row` of the list (on its size, as a user opens a folder's failed files).
void doubleClickRow(QTableView *v, int row) {
    const QPoint at = v->visualRect(v->model()->index(row, QVTransferTaskModel::SizeColumn)).center();
    QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    drain();
}

void clickAt(QTableView *v, const QPoint &p) {
    QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, p);
}

// Answers the open confirmation below `parent` with its first (true) or second button.
bool answer(QWidget *parent, const char *name, bool first) {
    QMessageBox *box = nullptr;
    if (!spinUntil([&] {
            box = parent->findChild<QMessageBox *>(QString::fromLatin1(name));
            return box != nullptr && box->isVisible();
        }))
        return false;
    for (QAbstractButton *b : box->buttons()) {
        const auto role = box->buttonRole(b);
        if ((first && role == QMessageBox::AcceptRole) || (!first && role == QMessageBox::RejectRole)) {
            QTest::mouseClick(b, Qt::LeftButton);
            drain();
            return true;
        }
    }
    return false;
}

class TransferLists : public ::testing::Test {
  protected:
    void SetUp() override {
        // The words on screen are checked in English.
        plat::Locale::setPreferredLanguages({QStringLiteral("en-GB")});
        QVPrivateTools::resetLanguageForTests();
        QVPrivateTools::setProgressBoxHost(&box);
        fake.setStarted(true);
        // Whatever starts stays where it is until the test lets it go.
        for (const char *m : {"qvNasIsExistedWithPathInfo", "qvNasFilePathUploadWithData",
                              "qvNasDownloadFileToLocalPath", "qvNasGetFileListWithStartIndex"})
            fake.setDefaultAnswer(QString::fromLatin1(m), FakeAnswer().held());
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        plat::Scheduler::setCurrent(&clock);
        m().quitTransportLifeCycle();
        signInAs(freshCode());
        m().setPicking(true);
        m().startAllTransportTask();
        appkit::Workspace::setRevealerForTests([this](const QString &p) {
            revealed << p;
            return true;
        });
    }
    void TearDown() override {
        lists.clear();
        QVTransferCommands::setShared(nullptr);
        appkit::Workspace::setRevealerForTests({});
        m().quitTransportLifeCycle();
        m().setPicking(false);
        fake.releaseAllHeld();
        drain();
        signInAs(QString());
        plat::Scheduler::setCurrent(nullptr);
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        QVPrivateTools::setProgressBoxHost(nullptr);
        plat::Locale::reset();
        QVPrivateTools::resetLanguageForTests();
    }
    static QVOperateTransportManage &m() { return QVOperateTransportManage::shareTransportInstance(); }
    QList<QVTaskInfoPtr> add(const QList<QVFileInfoPtr> &files, int64_t type, const QString &target) {
        const QList<QVTaskInfoPtr> added = addAndWait(m(), files, type, entry(target, 0, true));
        drain();
        return added;
    }
    template <typename T>
    T *shown() {
        auto list = std::unique_ptr<T>(appkit::make<T>());
        list->resize(900, 500);
        list->show();
        drain();
        T *raw = list.get();
        lists.push_back(std::unique_ptr<QWidget>(list.release()));
        return raw;
    }
    // The unfinished rows of a direction, filled by hand.
    void setRows(int64_t type, const QList<QVTaskInfoPtr> &rows) {
        hand.unfinished[type] = rows;
        QVTransferCommands::setShared(&hand);
        m().postTransprotTaskCountChange(type);
        drain();
    }
    // The finished rows of both directions, filled by hand.
    void setFinishedRows(const QList<QVTaskInfoPtr> &up, const QList<QVTaskInfoPtr> &down) {
        hand.finished[QVTransportTaskTypeUpload] = up;
        hand.finished[QVTransportTaskTypeDownload] = down;
        QVTransferCommands::setShared(&hand);
        m().postTransprotTaskCountChange(QVTransportTaskTypeUpload);
        drain();
    }
    // The downloads `rows` in a main window of 900 x 600 on its Downloading tab: its list, once it shows them
    // with its columns fitted to them (null if it never does).
    QTableView *downloadsAt900(std::unique_ptr<QVMainWindowController> &window,
                               const QList<QVTaskInfoPtr> &rows) {
        setRows(QVTransportTaskTypeDownload, rows);
        QVSingletonData::sharedManager().setSelectedType(2);  // the Downloading tab
        window = std::make_unique<QVMainWindowController>();
        window->resize(900, 600);
        window->show();
        drain();
        auto *v = window->findChild<QTableView *>(QStringLiteral("transfers.downloadList"));
        if (v == nullptr || !spinUntil([&] {
                drain();
                return v->isVisible() && v->model()->rowCount() == rows.size();
            }))
            return nullptr;
        drain();  // the columns fitted to the rows
        return v;
    }
    static void post(const QVTaskInfoPtr &task) {
        plat::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(kNotif_QVTransportFilesNotification), QVariant::fromValue(task));
    }

    // A paused download of /d/big.iso (40,000 bytes) into tmp, its run's last report at `progress`.
    QVTaskInfoPtr pausedDownload(double progress) {
        auto down = madeTask(1, QVTransportTaskTypeDownload, QVTransportTaskStatusPause,
                             QStringLiteral("/d/big.iso"));
        down->setTaskOperateInfo(entry(QStringLiteral("/d/big.iso"), 40'000));
        down->storeTaskTargetPath(tmp.path());
        down->taskProgress = progress;
        return down;
    }
    static QString sizeShown(QVTransferTaskModel &model) {
        return model.index(0, QVTransferTaskModel::SizeColumn).data(Qt::DisplayRole).toString();
    }

    QuietBox box;
    FakeFramework fake;
    plat::FakeScheduler clock;
    QTemporaryDir tmp;
    HandRows hand;
    QStringList revealed;
    std::vector<std::unique_ptr<QWidget>> lists;
};

}  // namespace

TEST_F(TransferLists, TopButtonsAreEvaluatedOnEveryReload) {
    auto *list = shown<QVUploadViewController>();
    using R = transferlist::RowStatus;
    const struct {
        const char *what;
        QList<R> statuses;
        bool start, pause, del;
    } cases[] = {{"one failed", {6}, true, false, true},
                 {"a refused name", {R(6, kQVUnsafeLocalNameCode)}, false, false, true},
                 {"all paused", {3, 3}, true, false, true},
                 {"a clash alone", {7}, true, false, true},
                 {"preparing and waiting", {2, 4}, false, true, true},
                 {"none", {}, false, false, false}};
    for (const auto &c : cases) {
        QList<QVTaskInfoPtr> rows;
        for (const R &s : c.statuses) {
            rows << madeTask(100 + rows.size(), QVTransportTaskTypeUpload, s.status,
                             QStringLiteral("/f%1").arg(rows.size()));
            rows.last()->taskErrorCode = s.errorCode;
        }
        setRows(QVTransportTaskTypeUpload, rows);  // a count change reloads the list
        EXPECT_EQ(list->model()->rowCount(), c.statuses.size()) << c.what;
        EXPECT_EQ(list->allStartButton()->isEnabled(), c.start) << c.what;
        EXPECT_EQ(list->allSupposedButton()->isEnabled(), c.pause) << c.what;
        EXPECT_EQ(list->allDeleteButton()->isEnabled(), c.del) << c.what;
    }
}

// The bulk buttons follow each row as the queue changes it, in the open list and without a reload: the
// only row finding its name taken can be started again and leaves nothing to pause; a row that fails can be
// started again, and has nothing to pause either.
TEST_F(TransferLists, TheBulkButtonsFollowTheRowsAsTheyChange) {
    auto *list = shown<QVUploadViewController>();
    touch(tmp.filePath("taken.txt"));
    fake.script("qvNasIsExistedWithPathInfo", FakeAnswer());  // the name is taken
    const QList<QVTaskInfoPtr> clash =
        add({entry(tmp.filePath("taken.txt"))}, QVTransportTaskTypeUpload, QStringLiteral("/up"));
    ASSERT_EQ(clash.size(), 1);
    ASSERT_TRUE(spinUntil([&] { return clash[0]->taskStatus == QVTransportTaskStatusSameName; }));
    EXPECT_TRUE(spinUntil([&] { return list->allStartButton()->isEnabled(); }))
        << "start all offers the clash";
    EXPECT_FALSE(list->allSupposedButton()->isEnabled()) << "nothing would be paused";
    EXPECT_TRUE(list->allDeleteButton()->isEnabled());

    m().clearAllTaskByType(QVTransportTaskTypeUpload);
    drain();
    ASSERT_EQ(list->model()->rowCount(), 0);
    touch(tmp.filePath("refused.txt"));
    fake.script("qvNasIsExistedWithPathInfo", FakeAnswer().withCode(110001));  // the name is free
    fake.script("qvNasFilePathUploadWithData", FakeAnswer().withCode(110201));
    const QList<QVTaskInfoPtr> failing =
        add({entry(tmp.filePath("refused.txt"))}, QVTransportTaskTypeUpload, QStringLiteral("/up"));
    ASSERT_EQ(failing.size(), 1);
    ASSERT_TRUE(spinUntil([&] { return failing[0]->taskStatus == QVTransportTaskStatusFail; }));
    EXPECT_TRUE(spinUntil([&] { return list->allStartButton()->isEnabled(); }))
        << "start all offers the failure";
    EXPECT_FALSE(list->allSupposedButton()->isEnabled()) << "nothing under way";
}

// A failure reads red on a row at rest; on a selected row, where red on the selection's blue can hardly be
// read, it takes the selected row's light text colour.
TEST_F(TransferLists, AFailureStaysReadableOnASelectedRow) {
    auto failed = madeTask(1, QVTransportTaskTypeUpload, QVTransportTaskStatusFail, QStringLiteral("/a.bin"));
    failed->taskErrorCode = 110201;
    setRows(QVTransportTaskTypeUpload, {failed});
    auto *list = shown<QVUploadViewController>();
    QTableView *v = list->tableView();
    const QRect cell = v->visualRect(v->model()->index(0, QVTransferTaskModel::StateColumn));
    const QRect text(cell.left(), cell.top(), cell.width(), cell.height() / 2 + 4);  // above the bar
    const auto pixels = [&](const std::function<bool(const QColor &)> &which) {
        const QImage img = v->viewport()->grab(text).toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += which(QColor(img.pixel(x, y))) ? 1 : 0;
        return n;
    };
    const auto red = [](const QColor &c) { return c.red() > 180 && c.green() < 100 && c.blue() < 100; };
    const auto light = [](const QColor &c) { return c.lightness() > 220; };
    EXPECT_GT(pixels(red), 0) << "red at rest";
    v->selectRow(0);
    drain();
    ASSERT_TRUE(v->selectionModel()->isRowSelected(0, {}));
    EXPECT_EQ(pixels(red), 0) << "no red on the selection";
    EXPECT_GT(pixels(light), 0) << "the words in the selected row's text colour";
}

// A failure's reason too long for one line of the state column is read: on two lines in place of the bar
// (whole when two hold it, as the read-only folder's does), and whole as the cell's tooltip; one that fits
// keeps its line and the bar.
TEST_F(TransferLists, AFailuresWholeReasonIsReadInItsRow) {
    auto readOnly = madeTask(1, QVTransportTaskTypeDownload, QVTransportTaskStatusFail,
                             QStringLiteral("/Music/Live.flac"));
    readOnly->setTaskTargetPath(QStringLiteral("/media/me/CARD/Holiday recordings 2024"));
    readOnly->taskErrorCode = kQVFolderNotWritableCode;
    auto silent =
        madeTask(2, QVTransportTaskTypeDownload, QVTransportTaskStatusFail, QStringLiteral("/Videos/a.mkv"));
    silent->taskErrorCode = kQVTimedOutCode;
    auto shortOne =
        madeTask(3, QVTransportTaskTypeDownload, QVTransportTaskStatusFail, QStringLiteral("/Videos/b.mkv"));
    shortOne->taskErrorCode = 110201;
    auto longName = madeTask(4, QVTransportTaskTypeDownload, QVTransportTaskStatusFail,
                             QStringLiteral("/Music/Summer.flac"));
    longName->setTaskTargetPath(
        QStringLiteral("/media/me/CARD/Family holiday pictures and videos from the summer of 2025"));
    longName->taskErrorCode = kQVFolderNotWritableCode;
    setRows(QVTransportTaskTypeDownload, {readOnly, silent, shortOne, longName});
    auto *list = shown<QVDownloadViewController>();
    QTableView *v = list->tableView();
    ASSERT_EQ(v->model()->rowCount(), 4);
    const struct {
        int row;
        const char *text;
        bool wraps;
        bool whole;  // on screen without a cut
    } cases[] = {
        {0, "Cannot write to the folder Holiday recordings 2024", true, true},
        {1, "The device is not answering. Check that it is switched on and connected, then try again.", true,
         false},
        {2, nullptr, false, true},
        // A name too long for two lines is what is cut: the words that say what is wrong stay on screen.
        {3, "Cannot write to the folder Family holiday pictures and videos from the summer of 2025", true,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        const QVTaskInfoPtr task = QVTransferTaskModel::taskOf(v->model()->index(c.row, 0));
        ASSERT_TRUE(task);
        const QString text = transferlist::stateText(*task).text;
        if (c.text) {
            EXPECT_EQ(text, QString::fromUtf8(c.text));
        }
        const QRect cell = v->visualRect(v->model()->index(c.row, QVTransferTaskModel::StateColumn));
        const QRect room = operatecell::stateTextRoom(cell);
        EXPECT_EQ(QFontMetrics(v->font()).horizontalAdvance(text) > room.width(), c.wraps)
            << "the column's width";
        const QStringList lines = operatecell::stateLines(v->font(), text, room.width(), true);
        EXPECT_EQ(lines.size(), c.wraps ? 2 : 1);
        EXPECT_EQ(lines.join(' ') == text, c.whole) << "nothing cut";
        if (!c.whole) {
            EXPECT_TRUE(text.startsWith(lines.join(' ').chopped(1))) << lines.join('|').toStdString();
        }
        if (task->taskErrorCode == kQVFolderNotWritableCode) {
            EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Cannot write to the folder")))
                << lines.join('|').toStdString();
        }
        for (const QString &line : lines)
            EXPECT_LE(QFontMetrics(v->font()).horizontalAdvance(line), room.width()) << line.toStdString();
        // On screen: a wrapped reason's second line is drawn where the bar would be; the tooltip holds it
        // all.
        const QRect lower(cell.left(), cell.center().y() + 2, cell.width(),
                          cell.bottom() - cell.center().y() - 2);
        const QImage img = v->viewport()->grab(lower).toImage();
        int red = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor px(img.pixel(x, y));
                red += px.red() > 180 && px.green() < 100 && px.blue() < 100 ? 1 : 0;
            }
        EXPECT_EQ(red > 0, c.wraps) << "red words below the middle";
        QToolTip::hideText();
        QHelpEvent tip(QEvent::ToolTip, cell.center(), v->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(v->viewport(), &tip);
        if (c.wraps) {
            EXPECT_EQ(QToolTip::text(), text);
        } else {
            EXPECT_NE(QToolTip::text(), text);  // no tooltip of its own
        }
    }
    QToolTip::hideText();
}

// A main window of 900 x 600, its Downloading tab: each waiting row keeps what it waits for in its state
// cell's room, in each language, however long the file's name or its path in the folder: the time of the
// next try whole, and the file whole or cut in its middle (its start and its extension in sight); a folder
// naming its one failed file keeps the words after the name whole.
TEST_F(TransferLists, ARowKeepsItsRetryTimeAndFileAtTheSmallestWindow) {
    const int64_t at = QDateTime(QDate(2026, 12, 15), QTime(20, 4, 39)).toSecsSinceEpoch();
    const QString time = QStringLiteral("20:04:39");
    const QString names[] = {
        QStringLiteral("f003.dat"), QStringLiteral("2019/04 Qingdao/IMG_20190412_183512.jpg"),
        QStringLiteral("Family holiday pictures and videos from the summer of 2025.mkv")};
    enum class Row { RetryAt, RetryAtFile, EveryFileFails, FailedFile };
    struct Case {
        Row row;
        QString file;
    };
    QList<Case> cases{{Row::RetryAt, {}}};
    for (const QString &name : names)
        cases << Case{Row::RetryAtFile, name} << Case{Row::EveryFileFails, name}
              << Case{Row::FailedFile, name};
    // What the cell shows, its lines' breaks aside.
    const auto letters = [](QString t) {
        t.removeIf([](QChar c) { return c.isSpace(); });
        return t;
    };
    for (const char *language : {"en_US.UTF-8", "ja_JP.UTF-8", "zh_CN.UTF-8"}) {
        SCOPED_TRACE(language);
        plat::Locale::setPreferredLanguages({plat::Locale::localeNameToTag(QString::fromLatin1(language))});
        QVPrivateTools::resetLanguageForTests();
        QList<QVTaskInfoPtr> rows;
        for (const Case &c : cases) {
            const int64_t id = rows.size() + 1;
            QVTaskInfoPtr t;
            if (c.row == Row::RetryAt) {
                t = madeTask(id, QVTransportTaskTypeDownload, QVTransportTaskStatusWait,
                             QStringLiteral("/Videos/Holiday.mp4"));
                t->heldItem()->size = 1'900'000'000;
            } else {
                t = failedFolderTask(id);
                auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(t->heldItem());
                // A name that takes what the names keep: the state column has no more than it leaves.
                folder->name = QStringLiteral("Family holiday 2025");
                folder->taskSize = 1'900'000'000;
                if (c.row == Row::FailedFile) {
                    folder->errorFileInfos.resize(1);
                    folder->errorFileInfos[0].fileInfo = entry(QStringLiteral("/album/") + c.file);
                    folder->errorFileInfos[0].errorCode = kQVFileSilentCode;
                    folder->fileInfos = folder->errorFileInfos;
                } else {
                    t->taskStatus = QVTransportTaskStatusWait;
                }
            }
            if (c.row != Row::FailedFile)
                t->taskWait = QVTaskWait::device(at, c.file, c.row == Row::EveryFileFails);
            // Sizes as wide as a large folder's part-way ("670MB/1.77GB"): they are never cut.
            t->taskProgress = 0.37;
            rows << t;
        }
        std::unique_ptr<QVMainWindowController> window;
        QTableView *v = downloadsAt900(window, rows);
        ASSERT_NE(v, nullptr);
        for (int row = 0; row < rows.size(); ++row) {
            const Case &c = cases[row];
            SCOPED_TRACE(c.file.toStdString() + (c.row == Row::EveryFileFails ? " (every file fails)"
                                                 : c.row == Row::FailedFile   ? " (failed)"
                                                                              : ""));
            const QVTaskInfoPtr task = QVTransferTaskModel::taskOf(v->model()->index(row, 0));
            ASSERT_EQ(task, rows[row]);
            const QRect room = operatecell::stateTextRoom(
                v->visualRect(v->model()->index(row, QVTransferTaskModel::StateColumn)));
            ASSERT_GT(room.width(), 0);
            const transferlist::StateText words = transferlist::stateText(*task);
            const QStringList lines = operatecell::stateLines(v->font(), words, room.width());
            ASSERT_LE(lines.size(), 2);
            const QFontMetrics fm(v->font());
            for (const QString &line : lines)
                EXPECT_LE(fm.horizontalAdvance(line), room.width()) << line.toStdString();
            const QString shown = letters(lines.join(QString())), file = letters(c.file);
            if (c.row == Row::FailedFile) {
                ASSERT_TRUE(words.text.startsWith(c.file)) << words.text.toStdString();
                EXPECT_TRUE(shown.endsWith(letters(words.text.mid(c.file.size()))))
                    << "the words after the name whole: " << lines.join('|').toStdString();
            } else {
                EXPECT_TRUE(shown.contains(time)) << "the time whole: " << lines.join('|').toStdString();
            }
            if (c.file.isEmpty() || shown.contains(file)) continue;
            // Cut: the name's start and its end on each side of one ellipsis.
            const QString ext = file.mid(file.lastIndexOf(QLatin1Char('.')));
            const qsizetype cut = shown.lastIndexOf(QChar(0x2026));
            ASSERT_GT(cut, 0) << lines.join('|').toStdString();
            qsizetype head = 0, tail = 0;  // the longest start of the name before it, end after it
            for (qsizetype k = 1; k <= cut; ++k)
                if (file.startsWith(shown.mid(cut - k, k))) head = k;
            for (qsizetype k = 1; cut + k < shown.size(); ++k)
                if (file.endsWith(shown.mid(cut + 1, k))) tail = k;
            EXPECT_GE(head, 2) << "the name's start: " << lines.join('|').toStdString();
            // A failure's words after the name leave it little room: its extension at least.
            EXPECT_GE(tail, ext.size() + (c.row == Row::FailedFile ? 0 : 1))
                << "the name's end and extension: " << lines.join('|').toStdString();
            EXPECT_LT(head + tail, file.size());
        }
    }
}

// A main window of 900 x 600, its Downloading tab: a folder waiting for the device (its next try naming the
// file it is on, one file or thousands left) and one whose file failed keep a part of their own name before
// their "(N left)", in each language; and the columns keep their widths as the words change (the next try's
// time and its file).
TEST_F(TransferLists, AFoldersRowKeepsItsOwnNameAtTheSmallestWindow) {
    const int64_t at = QDateTime(QDate(2026, 12, 15), QTime(20, 4, 39)).toSecsSinceEpoch();
    const QString files[] = {
        QStringLiteral("f003.dat"),
        QStringLiteral("Family holiday pictures and videos from the summer of 2025.mkv")};
    const struct {
        const char *language;
        QString folder;
    } languages[] = {
        {"en_US.UTF-8", QStringLiteral("Family holiday 2025")},
        {"ja_JP.UTF-8", QStringLiteral("家族旅行の写真 2025")},
        {"zh_CN.UTF-8", QStringLiteral("家庭旅行照片 2025")},
    };
    enum class Row { Waiting, Failed, WaitingLong };
    for (const auto &l : languages) {
        SCOPED_TRACE(l.language);
        plat::Locale::setPreferredLanguages({plat::Locale::localeNameToTag(QString::fromLatin1(l.language))});
        QVPrivateTools::resetLanguageForTests();
        QList<QVTaskInfoPtr> rows;
        for (const Row row : {Row::Waiting, Row::Failed, Row::WaitingLong}) {
            QVTaskInfoPtr t = failedFolderTask(rows.size() + 1);
            auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(t->heldItem());
            folder->name = l.folder;
            folder->taskSize = 1'900'000'000;
            folder->isScanProcess = true;
            folder->freeCount = row == Row::WaitingLong ? 12'345 : 1;  // "(1 left)", "(12345 left)"
            folder->errorFileInfos.resize(1);
            folder->errorFileInfos[0].fileInfo = entry(QStringLiteral("/album/") + files[1]);
            folder->errorFileInfos[0].errorCode = kQVFileSilentCode;
            folder->fileInfos = folder->errorFileInfos;
            if (row != Row::Failed) {
                t->taskStatus = QVTransportTaskStatusWait;
                t->taskWait = QVTaskWait::device(at, files[0]);
            }
            t->taskProgress = 0.37;
            rows << t;
        }
        std::unique_ptr<QVMainWindowController> window;
        QTableView *v = downloadsAt900(window, rows);
        ASSERT_NE(v, nullptr);
        const auto widths = [&] {
            QList<int> w;
            for (int c = 0; c < QVTransferTaskModel::ColumnCount; ++c) w << v->columnWidth(c);
            return w;
        };
        const auto keepsItsName = [&](const char *when) {
            SCOPED_TRACE(when);
            const QFontMetrics fm(v->font());
            for (int r = 0; r < rows.size(); ++r) {
                SCOPED_TRACE(r == 1 ? "failed" : "waiting");
                const QString title = rows[r]->getTaskTitle();
                ASSERT_TRUE(title.startsWith(l.folder) && title.size() > l.folder.size())
                    << title.toStdString();
                const QString addition = title.mid(l.folder.size());
                const QRect room = operatecell::nameTextRoom(
                    v->visualRect(v->model()->index(r, QVTransferTaskModel::NameColumn)));
                const QString drawn = operatecell::nameText(fm, title, l.folder, room.width());
                EXPECT_TRUE(drawn.endsWith(addition)) << drawn.toStdString();
                EXPECT_LE(fm.horizontalAdvance(drawn), room.width());
                // The name's start before its cut: four characters at least, or the name whole.
                const QString kept = drawn.chopped(addition.size());
                qsizetype head = 0;
                while (head < kept.size() && head < l.folder.size() && kept[head] == l.folder[head]) ++head;
                EXPECT_GE(head, std::min<qsizetype>(4, l.folder.size()))
                    << "the folder's own name: " << drawn.toStdString();
            }
        };
        keepsItsName("at first");
        const QList<int> before = widths();
        // The next try later and on another file, longer; then back.
        for (const QString &file : {files[1], files[0]}) {
            rows[0]->taskWait = QVTaskWait::device(at + 75, file);
            post(rows[0]);
            drain();
            drain();
            EXPECT_EQ(widths(), before) << file.toStdString();
        }
        keepsItsName("after the words changed");
    }
}

// A row's new values (a progress report, a task waiting for the device that tries again every few seconds)
// repaint that row's cells whose texts, bar or buttons changed and nothing else of the list: each cell is
// told alone, as a view repaints everything it shows for a range of cells, even one row's.
TEST_F(TransferLists, AChangedRowRepaintsOnlyItself) {
    auto *list = shown<QVDownloadViewController>();
    QList<QVTaskInfoPtr> rows;
    for (int i = 0; i < 6; ++i) rows << madeTask(i + 1, 2, 4, QStringLiteral("/f%1").arg(i));
    rows << failedFolderTask(7);
    setRows(QVTransportTaskTypeDownload, rows);
    QAbstractItemModel *model = list->model();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    using M = QVTransferTaskModel;
    const struct {
        const char *what;
        int row;
        std::function<void(QVTaskInfo &)> change;
        QList<int> columns;  // the cells told
    } cases[] = {
        {"progress", 1, [](QVTaskInfo &t) { t.taskProgress = 0.5; }, {M::SizeColumn, M::StateColumn}},
        {"waiting for the device",
         3,
         [](QVTaskInfo &t) { t.taskWait = QVTaskWait::device(1'800'000'000); },
         {M::StateColumn}},
        {"its next try later", 3, [](QVTaskInfo &t) { t.taskWait.retryAt += 30; }, {M::StateColumn}},
        {"nothing shown changed", 3, [](QVTaskInfo &t) { t.taskTransportSpeed = 0; }, {}},
        {"started",
         4,
         [](QVTaskInfo &t) { t.taskStatus = QVTransportTaskStatusTransport; },
         {M::SizeColumn, M::StateColumn}},
        {"paused",
         4,
         [](QVTaskInfo &t) { t.taskStatus = QVTransportTaskStatusPause; },
         {M::SizeColumn, M::StateColumn, M::OperateColumn}},
        // A folder's title carries its file count: its name repaints too.
        {"a folder's", 6, [](QVTaskInfo &t) { t.taskFinishDate = 1; }, {M::NameColumn}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every cell drawn as it stands.
        list->tableView()->viewport()->repaint();
        changed.clear();
        c.change(*rows[c.row]);
        post(rows[c.row]);
        QList<int> columns;
        for (const QList<QVariant> &signal : changed) {
            const QModelIndex from = signal[0].toModelIndex(), to = signal[1].toModelIndex();
            EXPECT_EQ(from, to) << "one cell at a time";
            EXPECT_EQ(from.row(), c.row);
            columns << from.column();
        }
        EXPECT_EQ(columns, c.columns);
    }

    changed.clear();
    post(madeTask(1, QVTransportTaskTypeUpload, 1, "/other direction"));  // same id, other direction
    post(madeTask(99, QVTransportTaskTypeDownload, 1, "/gone"));
    post(nullptr);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(TransferLists, AHiddenListCatchesUpWhenShown) {
    auto *list = shown<QVUploadViewController>();
    setRows(QVTransportTaskTypeUpload, {madeTask(1, 1, 3, "/a")});
    list->hide();
    drain();
    setRows(QVTransportTaskTypeUpload, {madeTask(1, 1, 3, "/a"), madeTask(2, 1, 3, "/b")});
    QSignalSpy changed(list->model(), &QAbstractItemModel::dataChanged);
    post(hand.unfinished.value(QVTransportTaskTypeUpload).first());
    EXPECT_EQ(list->model()->rowCount(), 1) << "hidden: nothing changes";
    EXPECT_EQ(changed.count(), 0);
    list->show();
    drain();
    EXPECT_EQ(list->model()->rowCount(), 2);
}

TEST_F(TransferLists, BulkCommandsRunOnTheMainThread) {
    RecordingCommands rec;
    QVTransferCommands::setShared(&rec);
    for (int i = 0; i < 3; ++i) touch(tmp.filePath(QStringLiteral("f%1").arg(i)));
    add({entry(tmp.filePath("f0")), entry(tmp.filePath("f1")), entry(tmp.filePath("f2"))},
        QVTransportTaskTypeUpload, QStringLiteral("/up"));
    auto *list = shown<QVUploadViewController>();
    ASSERT_EQ(list->model()->rowCount(), 3);
    ASSERT_TRUE(list->allSupposedButton()->isEnabled());

    QTest::mouseClick(list->allSupposedButton(), Qt::LeftButton);
    // The rows' new status reaches the list over a few turns: start all is enabled by the first paused row.
    const auto allPaused = [&] {
        const QList<QVTaskInfoPtr> rows = list->model()->rows();
        return std::all_of(rows.begin(), rows.end(), [](const QVTaskInfoPtr &t) {
            return t->taskStatus == QVTransportTaskStatusPause;
        });
    };
    ASSERT_TRUE(spinUntil([&] {
        return rec.calls.contains("pauseAll") && list->allStartButton()->isEnabled() && allPaused();
    }));
    EXPECT_FALSE(list->allSupposedButton()->isEnabled()) << "everything paused";

    QTest::mouseClick(list->allStartButton(), Qt::LeftButton);
    ASSERT_TRUE(
        spinUntil([&] { return rec.calls.contains("startAll") && list->allSupposedButton()->isEnabled(); }));

    QTest::mouseClick(list->allDeleteButton(), Qt::LeftButton);
    ASSERT_TRUE(answer(list, "transfers.deleteAllConfirm", false));
    EXPECT_FALSE(rec.calls.contains("clearAll")) << "the second button changes nothing";
    EXPECT_EQ(list->model()->rowCount(), 3);
    QTest::mouseClick(list->allDeleteButton(), Qt::LeftButton);
    ASSERT_TRUE(answer(list, "transfers.deleteAllConfirm", true));
    ASSERT_TRUE(spinUntil([&] { return rec.calls.contains("clearAll") && list->model()->rowCount() == 0; }));
    EXPECT_TRUE(m().rows(QVTransportTaskTypeUpload).isEmpty());
    EXPECT_FALSE(list->allDeleteButton()->isEnabled());
    EXPECT_FALSE(list->allStartButton()->isEnabled());
    EXPECT_TRUE(rec.allOnMain);
}

TEST_F(TransferLists, DeleteAsksFirstAndItsSecondButtonChangesNothing) {
    touch(tmp.filePath("a"));
    touch(tmp.filePath("b"));
    add({entry(tmp.filePath("a")), entry(tmp.filePath("b"))}, QVTransportTaskTypeUpload,
        QStringLiteral("/up"));
    auto *list = shown<QVUploadViewController>();
    ASSERT_EQ(list->model()->rowCount(), 2);
    const QVTaskInfoPtr second = list->model()->task(1);

    clickAt(list->tableView(), cellPart(list->tableView(), 1, QVTransferTaskModel::OperateColumn, 1));
    QMessageBox *box = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        box = list->findChild<QMessageBox *>(QStringLiteral("transfers.deleteConfirm"));
        return box != nullptr && box->isVisible();
    }));
    EXPECT_EQ(box->text(), "Delete this task? Files already transferred stay where they are.");
    ASSERT_TRUE(box->defaultButton());
    EXPECT_EQ(box->defaultButton()->text(), "OK");
    // Escape is the question's second button: nothing goes.
    QPointer<QMessageBox> asked(box);
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return asked.isNull(); }));
    EXPECT_EQ(list->model()->rowCount(), 2);
    clickAt(list->tableView(), cellPart(list->tableView(), 1, QVTransferTaskModel::OperateColumn, 1));
    ASSERT_TRUE(answer(list, "transfers.deleteConfirm", false));
    EXPECT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(m().rows(QVTransportTaskTypeUpload).size(), 2);

    clickAt(list->tableView(), cellPart(list->tableView(), 1, QVTransferTaskModel::OperateColumn, 1));
    ASSERT_TRUE(answer(list, "transfers.deleteConfirm", true));
    EXPECT_EQ(list->model()->rowCount(), 1);
    EXPECT_FALSE(m().rows(QVTransportTaskTypeUpload).contains(second));
    EXPECT_NE(list->model()->task(0), second);
}

TEST_F(TransferLists, StartPauseByStatusAndAPreparingTaskAlwaysPauses) {
    touch(tmp.filePath("a"));
    touch(tmp.filePath("b"));
    add({entry(tmp.filePath("a")), entry(tmp.filePath("b"))}, QVTransportTaskTypeUpload,
        QStringLiteral("/up"));
    auto *list = shown<QVUploadViewController>();
    const QVTaskInfoPtr first = list->model()->task(0);
    ASSERT_TRUE(spinUntil([&] { return first->taskStatus == QVTransportTaskStatusPrepare; }))
        << "the queue picked it and its run waits on its name check";

    // The row follows once the queue's lane has taken the command.
    clickAt(list->tableView(), cellPart(list->tableView(), 0, QVTransferTaskModel::OperateColumn, 0));
    EXPECT_TRUE(spinUntil([&] { return first->taskStatus == QVTransportTaskStatusPause; }))
        << first->taskStatus;

    clickAt(list->tableView(), cellPart(list->tableView(), 0, QVTransferTaskModel::OperateColumn, 0));
    EXPECT_TRUE(spinUntil([&] {
        return first->taskStatus == QVTransportTaskStatusWait ||
               first->taskStatus == QVTransportTaskStatusPrepare;
    })) << first->taskStatus;
}

// Each row's start/pause button and Size column by its state: a task being checked ("Processing…") offers
// a pause; a name refused offers a grey start that does nothing and says why; the size and the bytes so far
// stand on clashing, failed, paused and waiting rows too.
TEST_F(TransferLists, RowsOfferWhatCanWorkAndShowTheirSize) {
    const int64_t down = QVTransportTaskTypeDownload;
    const auto made = [&](int64_t id, int64_t status, uint64_t size, double progress, int64_t code = 0) {
        auto t = madeTask(id, down, status, QStringLiteral("/d/file%1.bin").arg(id));
        t->setTaskOperateInfo(entry(QStringLiteral("/d/file%1.bin").arg(id), size));
        t->taskProgress = progress;
        t->taskErrorCode = code;
        return t;
    };
    const QString mb = QVPrivateTools::formattedFileSize(4'000'000);
    const QString half = QVPrivateTools::formattedFileSize(2'000'000) + "/" + mb;
    const struct {
        QVTaskInfoPtr task;
        const char *button;
        bool startable;
        QString size;
    } cases[] = {
        {made(1, QVTransportTaskStatusPrepare, 4'000'000, 0), "Pause", true, mb},
        {made(2, QVTransportTaskStatusFail, 4'000'000, 0, kQVUnsafeLocalNameCode),
         "Cannot start: the name is refused. Rename the item, then transfer it again", false, mb},
        {made(3, QVTransportTaskStatusSameName, 4'000'000, 0), "Start: save under a new name", true, mb},
        {made(4, QVTransportTaskStatusFail, 4'000'000, 0.5, 110201), "Start", true, half},
        {made(5, QVTransportTaskStatusPause, 4'000'000, 0.5), "Start", true, half},
        {made(6, QVTransportTaskStatusWait, 4'000'000, 0), "Pause", true, mb},
    };
    QList<QVTaskInfoPtr> rows;
    for (const auto &c : cases) rows << c.task;
    setRows(down, rows);
    auto *list = shown<QVDownloadViewController>();
    QTableView *v = list->tableView();
    ASSERT_EQ(v->model()->rowCount(), rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        const auto &c = cases[r];
        SCOPED_TRACE(c.task->taskStatus);
        EXPECT_EQ(
            v->model()->index(r, QVTransferTaskModel::OperateColumn).data(Qt::AccessibleTextRole).toString(),
            QString::fromUtf8(c.button));
        EXPECT_EQ(v->model()->index(r, QVTransferTaskModel::SizeColumn).data().toString(), c.size);
        // The button's tooltip says the same.
        QToolTip::hideText();
        const QPoint at = cellPart(v, r, QVTransferTaskModel::OperateColumn, 0);
        QHelpEvent tip(QEvent::ToolTip, at, v->viewport()->mapToGlobal(at));
        QApplication::sendEvent(v->viewport(), &tip);
        EXPECT_EQ(QToolTip::text(), QString::fromUtf8(c.button));
    }
    QToolTip::hideText();
    // The refused row's start does nothing: nothing is started, the row stays as it was.
    clickAt(v, cellPart(v, 1, QVTransferTaskModel::OperateColumn, 0));
    drain();
    EXPECT_TRUE(hand.started.isEmpty());
    EXPECT_EQ(rows[1]->taskStatus, QVTransportTaskStatusFail);
    // The clash's start starts it.
    clickAt(v, cellPart(v, 2, QVTransferTaskModel::OperateColumn, 0));
    drain();
    EXPECT_EQ(hand.started, QList<QVTaskInfoPtr>{rows[2]});
}

TEST_F(TransferLists, ShowInFolderHandsOverThePathOrNothing) {
    touch(tmp.filePath("local.txt"));
    auto up = madeTask(1, QVTransportTaskTypeUpload, 3, tmp.filePath("local.txt"));
    setRows(QVTransportTaskTypeUpload, {up});
    auto *uploads = shown<QVUploadViewController>();
    clickAt(uploads->tableView(), cellPart(uploads->tableView(), 0, QVTransferTaskModel::OperateColumn, 2));
    // The path is looked at on a worker: the file manager gets it when the answer is back on main.
    ASSERT_TRUE(spinUntil([&] { return !revealed.isEmpty(); }));
    EXPECT_EQ(revealed, QStringList{tmp.filePath("local.txt")});

    auto down = madeTask(2, QVTransportTaskTypeDownload, 4, QStringLiteral("/device/photo.jpg"));
    down->setTaskTargetPath(tmp.path());
    setRows(QVTransportTaskTypeDownload, {down});
    auto *downloads = shown<QVDownloadViewController>();
    QSignalSpy looked(downloads->model(), &QAbstractItemModel::dataChanged);
    clickAt(downloads->tableView(),
            cellPart(downloads->tableView(), 0, QVTransferTaskModel::OperateColumn, 2));
    // Nothing there: the row is looked at again (its button greys), and nothing opens.
    ASSERT_TRUE(spinUntil([&] { return !looked.isEmpty(); }));
    drain();
    EXPECT_EQ(revealed.size(), 1) << "not on disk yet: nothing opens";
}

// The location button follows the disk without the main thread looking at it: a row reads "not there"
// until a worker's answer is in, and is looked at again when the list reloads, the row changes state or
// the user comes back to the program.
TEST_F(TransferLists, TheLocationButtonFollowsTheDiskLookedAtOffTheMainThread) {
    touch(tmp.filePath("done.jpg"));
    auto down =
        madeTask(1, QVTransportTaskTypeDownload, QVTransportTaskStatusFinish, QStringLiteral("/d/done.jpg"));
    down->setTaskTargetPath(tmp.path());
    QVTransferTaskModel model(true);
    model.setRows({down});
    const auto present = [&] {
        return model.index(0, QVTransferTaskModel::OperateColumn)
            .data(QVTransferTaskModel::LocalItemRole)
            .toBool();
    };
    EXPECT_FALSE(present()) << "not looked at on the drawing thread";
    ASSERT_TRUE(spinUntil(present));

    struct Case {
        const char *what;
        std::function<void()> change;
        bool after;
    };
    const Case cases[] = {
        {"removed, then the user comes back",
         [&] {
             QFile::remove(tmp.filePath("done.jpg"));
             model.recheckLocalItems();
         },
         false},
        {"there again, then the list reloads",
         [&] {
             touch(tmp.filePath("done.jpg"));
             model.setRows({down});
         },
         true},
        {"removed, then the row changes state",
         [&] {
             QFile::remove(tmp.filePath("done.jpg"));
             auto failed = madeTask(1, QVTransportTaskTypeDownload, QVTransportTaskStatusFail,
                                    QStringLiteral("/d/done.jpg"));
             failed->setTaskTargetPath(tmp.path());
             model.replaceRow(0, failed, QVTransferTaskModel::StateColumn, QVTransferTaskModel::StateColumn);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QSignalSpy repainted(&model, &QAbstractItemModel::dataChanged);
        c.change();
        EXPECT_EQ(present(), !c.after) << "the last answer shows until the new one is in";
        const qsizetype before = repainted.count();
        ASSERT_TRUE(spinUntil([&] { return present() == c.after; }));
        EXPECT_GT(repainted.count(), before) << "the button's cell repaints with the answer";
    }
}

// A paused or waiting download shows what its partial file holds, looked at off the main thread: the last
// report trails what was written before the run stopped. Under way, the reports again.
TEST_F(TransferLists, AStandingDownloadShowsWhatItsPartialFileHolds) {
    auto down =
        madeTask(1, QVTransportTaskTypeDownload, QVTransportTaskStatusPause, QStringLiteral("/d/big.iso"));
    down->setTaskOperateInfo(entry(QStringLiteral("/d/big.iso"), 40'000));
    down->storeTaskTargetPath(tmp.path());
    down->taskProgress = 0.25;
    const QString partial = transferlist::partialFilePath(*down);
    ASSERT_FALSE(partial.isEmpty());
    ASSERT_TRUE(partial.startsWith(tmp.path()));
    touch(partial, 30'000);
    QVTransferTaskModel model(false);
    model.setRows({down});
    const auto size = [&] {
        return model.index(0, QVTransferTaskModel::SizeColumn).data(Qt::DisplayRole).toString();
    };
    const QString reported = QStringLiteral("9.77KB/39.1KB"), held = QStringLiteral("29.3KB/39.1KB");
    EXPECT_EQ(size(), reported) << "not looked at on the drawing thread";
    ASSERT_TRUE(spinUntil([&] { return size() == held; })) << size().toStdString();
    // Started: the reports; paused again with more written, looked at again.
    auto moving = madeTask(1, QVTransportTaskTypeDownload, QVTransportTaskStatusTransport, "/d/big.iso");
    moving->setTaskOperateInfo(down->getTaskOperateInfo());
    moving->storeTaskTargetPath(tmp.path());
    moving->taskProgress = 0.5;
    model.replaceRow(0, moving, QVTransferTaskModel::SizeColumn, QVTransferTaskModel::OperateColumn);
    EXPECT_EQ(size(), QStringLiteral("19.5KB/39.1KB"));
    touch(partial, 35'000);
    auto paused = moving->rowCopy();
    paused->taskStatus = QVTransportTaskStatusWait;
    model.replaceRow(0, paused, QVTransferTaskModel::SizeColumn, QVTransferTaskModel::OperateColumn);
    ASSERT_TRUE(spinUntil([&] { return size() == QStringLiteral("34.2KB/39.1KB"); })) << size().toStdString();
}

// The row's own Pause and Start change the task the list holds in place (no change of state reaches
// replaceRow): paused a second time after its run wrote more, the row shows what the partial holds now, not
// the first pause's figure. Nothing reads the row while it runs (a list not on screen).
TEST_F(TransferLists, ADownloadPausedAgainInPlaceShowsWhatItsPartialHoldsNow) {
    const auto down = pausedDownload(0.25);
    const QString partial = transferlist::partialFilePath(*down);
    ASSERT_FALSE(partial.isEmpty());
    touch(partial, 20'000);
    QVTransferTaskModel model(false);
    model.setRows({down});
    const auto size = [&] { return sizeShown(model); };
    ASSERT_TRUE(spinUntil([&] { return size() == QStringLiteral("19.5KB/39.1KB"); })) << size().toStdString();
    // Started, run on, paused again: the same object throughout.
    down->taskStatus = QVTransportTaskStatusTransport;
    model.replaceRow(0, down, QVTransferTaskModel::SizeColumn, QVTransferTaskModel::OperateColumn);
    down->taskProgress = 0.75;
    touch(partial, 35'000);
    down->taskStatus = QVTransportTaskStatusPause;
    model.replaceRow(0, down, QVTransferTaskModel::SizeColumn, QVTransferTaskModel::OperateColumn);
    ASSERT_TRUE(spinUntil([&] { return size() == QStringLiteral("34.2KB/39.1KB"); })) << size().toStdString();
}

// Paused while its device had stopped sending: the last report trails far behind, and the stopped request
// may still write its last blocks after the row turned Paused. The row follows its partial file, looked at
// again a second after it was found grown.
TEST_F(TransferLists, APausedDownloadFollowsItsPartialFileUntilItStandsStill) {
    const auto down = pausedDownload(0.001);  // "16 KB" of a stalled run's reports
    const QString partial = transferlist::partialFilePath(*down);
    ASSERT_FALSE(partial.isEmpty());
    touch(partial, 20'000);
    QVTransferTaskModel model(false);
    model.setRows({down});
    const auto size = [&] { return sizeShown(model); };
    ASSERT_TRUE(spinUntil([&] { return size() == QStringLiteral("19.5KB/39.1KB"); })) << size().toStdString();
    // The request's last blocks land after the first look.
    touch(partial, 35'000);
    clock.advance(QVTransferTaskModel::kDiskFollowMs);
    ASSERT_TRUE(spinUntil([&] { return size() == QStringLiteral("34.2KB/39.1KB"); })) << size().toStdString();
}

// A failed file whose name the disk refused, or found too long, is named in the failed files' list.
TEST_F(TransferLists, TheFailedFilesListNamesAFileWhoseNameTheDiskRefused) {
    QVTransportShowErrorModel rows;
    QList<QVFolderTaskFileEntry> failed;
    for (const auto &[name, code] :
         {std::pair{"café n°0055.txt", kQVLocalNameNotAcceptedCode},
          std::pair{"long.txt", kQVLocalNameTooLongCode}, std::pair{"full.txt", kQVDiskFullCode}}) {
        QVFolderTaskFileEntry e;
        e.fileInfo = entry(QStringLiteral("/album/") + QString::fromUtf8(name));
        e.hasError = true;
        e.errorCode = code;
        failed.append(e);
    }
    rows.setRows(failed);
    const auto status = [&](int row) {
        return rows.index(row, QVTransportShowErrorModel::StatusColumn).data().toString();
    };
    EXPECT_EQ(status(0), QStringLiteral("The disk refused the name café n°0055.txt"));
    EXPECT_EQ(status(1), QStringLiteral("The name long.txt is too long for the disk of this folder"));
    EXPECT_EQ(status(2), QStringLiteral("The disk is full"));
}

TEST_F(TransferLists, AFailedFolderOpensItsFailedFilesAndAFileNothing) {
    const QVTaskInfoPtr folder = failedFolderTask(5);
    auto failedFile =
        madeTask(6, QVTransportTaskTypeDownload, QVTransportTaskStatusFail, QStringLiteral("/x.bin"));
    setRows(QVTransportTaskTypeDownload, {failedFile, folder});
    auto *list = shown<QVDownloadViewController>();
    QTableView *v = list->tableView();
    QSignalSpy doubleClicks(v, &QAbstractItemView::doubleClicked);
    doubleClickRow(v, 0);
    EXPECT_EQ(list->findChild<QVTransportShowErrorViewController *>(), nullptr);
    doubleClickRow(v, 1);
    ASSERT_EQ(doubleClicks.count(), 2);
    QVTransportShowErrorViewController *popover = list->showErrorCtrl();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->windowFlags() & Qt::Popup, Qt::Popup);
    QVTransportShowErrorModel *rows = popover->model();
    ASSERT_EQ(rows->rowCount(), 2);
    // Each failed file in the error table's words.
    EXPECT_EQ(rows->index(0, QVTransportShowErrorModel::StatusColumn).data().toString(),
              QStringLiteral("The device returned an error"));
    EXPECT_EQ(rows->index(1, QVTransportShowErrorModel::StatusColumn).data().toString(),
              QStringLiteral("The name cannot contain special characters"));
    EXPECT_EQ(popover->countLabel()->text(), QStringLiteral("2 failed files (Download)"));

    // While the task runs again, its files stay as they are.
    QTableView *pv = popover->tableView();
    const auto removeFirst = [&] {
        const QRect cell = pv->visualRect(rows->index(0, QVTransportShowErrorModel::OperationColumn));
        QTest::mouseClick(pv->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QVTransportShowErrorOperationCell::buttonRect(cell).center());
        drain();
    };
    folder->taskStatus = QVTransportTaskStatusTransport;
    removeFirst();
    EXPECT_EQ(rows->rowCount(), 2);
    folder->taskStatus = QVTransportTaskStatusFail;
    removeFirst();
    ASSERT_EQ(rows->rowCount(), 1);
    EXPECT_EQ(rows->rows().first().fileInfo->name, QStringLiteral("b:c.jpg"));
    EXPECT_EQ(popover->countLabel()->text(), QStringLiteral("1 failed file (Download)"));
    auto stored = std::dynamic_pointer_cast<QVTaskFolderInfo>(folder->getTaskOperateInfo());
    EXPECT_EQ(stored->errorFileInfos.size(), 1);
    EXPECT_EQ(stored->fileInfos.size(), 1);
}

// A nested folder's failed files are listed by their paths in the folder (photos of one name in two
// subfolders told apart), and the row's tooltip names them under its words.
TEST_F(TransferLists, TheFailedFilesListNamesEachFileByItsPathInTheFolder) {
    const QVTaskInfoPtr folder = failedFolderTask(5);
    auto item = std::dynamic_pointer_cast<QVTaskFolderInfo>(folder->heldItem());
    ASSERT_TRUE(item);
    item->errorFileInfos[0].fileInfo = entry(QStringLiteral("/album/2019/f025.dat"));
    item->errorFileInfos[1].fileInfo = entry(QStringLiteral("/album/2020/f025.dat"));
    item->fileInfos = item->errorFileInfos;
    setRows(QVTransportTaskTypeDownload, {folder});
    auto *list = shown<QVDownloadViewController>();
    QTableView *v = list->tableView();
    const QString tooltip =
        v->model()->index(0, QVTransferTaskModel::StateColumn).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tooltip.endsWith(QStringLiteral("\n2019/f025.dat\n2020/f025.dat"))) << tooltip.toStdString();
    doubleClickRow(v, 0);
    QVTransportShowErrorViewController *popover = list->showErrorCtrl();
    ASSERT_NE(popover, nullptr);
    QVTransportShowErrorModel *rows = popover->model();
    ASSERT_TRUE(spinUntil([&] { return rows->rowCount() == 2; }));
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(rows->index(r, QVTransportShowErrorModel::NameColumn).data().toString(),
                  r == 0 ? QStringLiteral("2019/f025.dat") : QStringLiteral("2020/f025.dat"));
}

// The failed files of a download folder: until the queue has answered, nothing shows (no "0 failed files",
// no direction guessed); then the popover with its rows and the count in the download's words.
TEST_F(TransferLists, TheFailedFilesPopoverShowsNothingUntilItsRowsAreIn) {
    const QVTaskInfoPtr folder = failedFolderTask(5);
    setRows(QVTransportTaskTypeDownload, {folder});
    auto *list = shown<QVDownloadViewController>();
    hand.holdFailedFiles = true;
    QTableView *v = list->tableView();
    doubleClickRow(v, 0);
    ASSERT_EQ(hand.heldAnswers.size(), 1) << "the failed files were asked for";
    QVTransportShowErrorViewController *popover = list->showErrorCtrl();
    ASSERT_NE(popover, nullptr);
    EXPECT_FALSE(popover->isVisible()) << "nothing on screen before the rows";
    EXPECT_TRUE(popover->countLabel()->text().isEmpty()) << popover->countLabel()->text().toStdString();
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w != list)
            if (auto *label = w->findChild<QLabel *>(QStringLiteral("countLabel")))
                ADD_FAILURE() << "a count shows: " << label->text().toStdString();

    hand.answerHeld();
    ASSERT_TRUE(spinUntil([&] { return popover->isVisible(); }));
    EXPECT_EQ(popover->model()->rowCount(), 2);
    EXPECT_TRUE(popover->tableView()->isVisible());
    EXPECT_EQ(popover->countLabel()->text().toStdString(), "2 failed files (Download)");
}

// A folder download being scanned, then paused by the user before its scan ended: how many files are left
// is not known, and its row says no count ("(0 left)" would be untrue).
TEST_F(TransferLists, AFolderNotScannedYetShowsNoCountOfFilesLeft) {
    auto *list = shown<QVDownloadViewController>();
    const QList<QVTaskInfoPtr> added =
        add({entry(QStringLiteral("/album"), 0, true)}, QVTransportTaskTypeDownload, tmp.path());
    ASSERT_EQ(added.size(), 1);
    const QVTaskInfoPtr folder = added[0];
    QTableView *v = list->tableView();
    const auto shownName = [&] {
        return v->model()->index(0, QVTransferTaskModel::NameColumn).data().toString().toStdString();
    };
    // Its listing is held: the scan is under way.
    ASSERT_TRUE(spinUntil([&] { return folder->taskStatus == QVTransportTaskStatusPrepare; }));
    drain();
    EXPECT_EQ(shownName(), "album");
    clickAt(v, cellPart(v, 0, QVTransferTaskModel::OperateColumn, 0));
    ASSERT_TRUE(spinUntil([&] { return folder->taskStatus == QVTransportTaskStatusPause; }));
    drain();
    EXPECT_EQ(shownName(), "album");
    EXPECT_EQ(v->model()->index(0, QVTransferTaskModel::StateColumn).data(Qt::ToolTipRole).toString(),
              QStringLiteral("Paused"));
}

// A folder under way whose name and count of files left do not fit its row together: the name is cut in its
// middle and the count stays whole, in the Downloading list as wide as the main window leaves it at its first
// size (900 less the navigation panel's 200) and as wide as that window itself.
TEST_F(TransferLists, AFolderRowKeepsItsCountOfFilesLeftWhenItsNameIsCut) {
    const QString name =
        QStringLiteral("Family photos and videos of the summer holidays 2019 to 2025 from the old camera");
    auto t =
        madeTask(1, QVTransportTaskTypeDownload, QVTransportTaskStatusTransport, QStringLiteral("/") + name);
    t->taskFileType = QVTransportTaskFileTypeFolder;
    auto folder = std::make_shared<QVTaskFolderInfo>();
    folder->taskId = 1;
    folder->name = name;
    folder->path = QStringLiteral("/") + name;
    folder->isFolder = true;
    folder->isScanProcess = true;
    folder->freeCount = 600;
    t->setTaskOperateInfo(folder);
    auto *list = shown<QVDownloadViewController>();
    setRows(QVTransportTaskTypeDownload, {t});
    QTableView *v = list->tableView();
    ASSERT_EQ(v->model()->rowCount(), 1);
    const QString title = t->getTaskTitle();
    ASSERT_TRUE(title.endsWith(QStringLiteral("(600 left)"))) << title.toStdString();
    const QFontMetrics fm(v->font());
    for (const int width : {700, 900}) {
        SCOPED_TRACE(width);
        list->resize(width, 500);
        drain();
        const QRect room =
            operatecell::nameTextRoom(v->visualRect(v->model()->index(0, QVTransferTaskModel::NameColumn)));
        ASSERT_GT(fm.horizontalAdvance(title), room.width()) << "the whole title fits: nothing to cut";
        const QString drawn = operatecell::nameText(fm, title, name, room.width());
        EXPECT_TRUE(drawn.endsWith(QStringLiteral("(600 left)"))) << drawn.toStdString();
        EXPECT_TRUE(drawn.contains(QChar(0x2026))) << drawn.toStdString();
        EXPECT_LE(fm.horizontalAdvance(drawn), room.width());
        if (width == 900) {
            EXPECT_TRUE(drawn.startsWith(QStringLiteral("Family"))) << drawn.toStdString();
        }
    }
    // A title that fits is drawn whole; one without the name's addition is cut in its middle.
    EXPECT_EQ(operatecell::nameText(fm, QStringLiteral("album(3 left)"), QStringLiteral("album"), 1000),
              QStringLiteral("album(3 left)"));
    const QString plain = operatecell::nameText(fm, name + name, QString(), 300);
    EXPECT_TRUE(plain.startsWith(QStringLiteral("Family")) && plain.endsWith(QStringLiteral("camera")))
        << plain.toStdString();
}

// Short names stand whole in the Uploading list as wide as the main window leaves it (700) and narrower:
// the state column is as wide as its rows' texts want, the names take the rest; a name is cut only when
// the state's texts take the room.
TEST_F(TransferLists, ShortNamesStandWholeWhileTheStateColumnHasRoom) {
    const int64_t up = QVTransportTaskTypeUpload;
    auto moving = madeTask(1, up, QVTransportTaskStatusTransport, QStringLiteral("/home/me/small.bin"));
    moving->taskProgress = 0.3;
    moving->taskTransportSpeed = 2 * 1024 * 1024;
    moving->taskResidueTimeStr = QStringLiteral("00:39:12");
    auto waiting = madeTask(2, up, QVTransportTaskStatusWait, QStringLiteral("/home/me/welcome.txt"));
    waiting->taskWait =
        QVTaskWait::device(QDateTime(QDate(2026, 12, 15), QTime(10, 42, 15)).toSecsSinceEpoch());
    auto paused = madeTask(3, up, QVTransportTaskStatusPause, QStringLiteral("/home/me/disk-image.bin"));
    auto *list = shown<QVUploadViewController>();
    setRows(up, {moving, waiting, paused});
    QTableView *v = list->tableView();
    ASSERT_EQ(v->model()->rowCount(), 3);
    const QFontMetrics fm(v->font());
    for (const int width : {700, 620}) {
        SCOPED_TRACE(width);
        list->resize(width, 500);
        drain();
        for (int r = 0; r < 3; ++r) {
            const QVTaskInfoPtr t = list->model()->task(r);
            const QString title = t->getTaskTitle();
            SCOPED_TRACE(title.toStdString());
            const QRect name = operatecell::nameTextRoom(
                v->visualRect(v->model()->index(r, QVTransferTaskModel::NameColumn)));
            EXPECT_EQ(operatecell::nameText(fm, title, t->getTaskOperateInfo()->name, name.width()), title);
            // At 700 the state's words whole beside it too; narrower, they give way before the names.
            if (width < 700) continue;
            const QRect state = operatecell::stateTextRoom(
                v->visualRect(v->model()->index(r, QVTransferTaskModel::StateColumn)));
            EXPECT_LE(fm.horizontalAdvance(transferlist::stateText(*t).text), state.width());
        }
    }
    // Names too long for any room: they give way down to their least, the state's words keep the rest.
    const QString longName =
        QStringLiteral("Family photos and videos of the summer holidays 2019 to 2025.zip");
    auto big = madeTask(4, up, QVTransportTaskStatusWait, QStringLiteral("/home/me/") + longName);
    setRows(up, {big, waiting});
    list->resize(900, 500);
    drain();
    const int nameWidth = v->columnWidth(QVTransferTaskModel::NameColumn);
    EXPECT_LT(nameWidth, operatecell::nameCellWidthFor(fm, longName));
    const QRect state =
        operatecell::stateTextRoom(v->visualRect(v->model()->index(1, QVTransferTaskModel::StateColumn)));
    EXPECT_LE(fm.horizontalAdvance(transferlist::stateText(*waiting).text), state.width());
}

// Sizes and states stand whole while the names have room: a size or a state text longer than a column
// used to be wide takes what it needs, and the names give way first, down to their least.
TEST_F(TransferLists, SizesAndStatesAreNotCutWhileTheNamesHaveRoom) {
    const int64_t up = QVTransportTaskTypeUpload;
    auto waiting = madeTask(1, up, QVTransportTaskStatusWait, QStringLiteral("/home/me/clip.mov"));
    waiting->setTaskOperateInfo(entry(QStringLiteral("/home/me/clip.mov"), 50'331'648));
    waiting->taskProgress = 16384.0 / 50'331'648;
    waiting->taskWait =
        QVTaskWait::device(QDateTime(QDate(2026, 12, 15), QTime(10, 42, 15)).toSecsSinceEpoch());
    auto folder = madeTask(2, up, QVTransportTaskStatusWait, QStringLiteral("/home/me/album"));
    folder->taskProgress = 0.5;
    folder->setTaskOperateInfo(entry(QStringLiteral("/home/me/album/f200.bin"), 2'147'483'648));
    folder->taskWait = QVTaskWait::device(waiting->taskWait.retryAt, QStringLiteral("f200.bin"));
    auto *list = shown<QVUploadViewController>();
    setRows(up, {waiting, folder});
    QTableView *v = list->tableView();
    const QFontMetrics fm(v->font());
    for (const int width : {900, 1100}) {
        SCOPED_TRACE(width);
        list->resize(width, 500);
        drain();
        for (int r = 0; r < 2; ++r) {
            const QVTaskInfoPtr t = list->model()->task(r);
            SCOPED_TRACE(t->getTaskTitle().toStdString());
            const QRect size = operatecell::sizeTextRoom(
                v->visualRect(v->model()->index(r, QVTransferTaskModel::SizeColumn)));
            EXPECT_LE(fm.horizontalAdvance(transferlist::sizeText(*t)), size.width());
            const QRect state = operatecell::stateTextRoom(
                v->visualRect(v->model()->index(r, QVTransferTaskModel::StateColumn)));
            EXPECT_LE(fm.horizontalAdvance(transferlist::stateText(*t).text), state.width());
            const QRect name = operatecell::nameTextRoom(
                v->visualRect(v->model()->index(r, QVTransferTaskModel::NameColumn)));
            // The names had room to give: more than their own text.
            EXPECT_GT(name.width(), fm.horizontalAdvance(t->getTaskTitle()));
        }
    }
    // The widths as a table: everything fits; the names give way first; then the states, to their least;
    // the sizes never.
    using W = operatecell::ColumnWidths;
    EXPECT_EQ(operatecell::listColumnWidths(800, 150, 130, 60, 300, 150, 200), (W{130, 300}));
    EXPECT_EQ(operatecell::listColumnWidths(600, 400, 130, 60, 300, 150, 200), (W{130, 270}));
    EXPECT_EQ(operatecell::listColumnWidths(400, 400, 130, 60, 300, 150, 200), (W{130, 150}));
    EXPECT_EQ(operatecell::listColumnWidths(400, 100, 40, 60, 100, 150, 200), (W{60, 150}));
}

TEST_F(TransferLists, FinishedListBothDirectionsEarliestFirstAndRemovingKeepsTheFiles) {
    touch(tmp.filePath("up.txt"));
    touch(tmp.filePath("down.jpg"));
    // Three tasks of the queue, finished as their runs report it (nothing runs meanwhile).
    m().setPicking(false);
    const auto finish = [&](const QVFileInfoPtr &file, int64_t type, const QString &target, int64_t date) {
        const QList<QVTaskInfoPtr> rows = add({file}, type, target);
        EXPECT_EQ(rows.size(), 1);
        if (rows.isEmpty()) return QVTaskInfoPtr();
        QVTransferReport r = reportOf(rows[0], QVTransportTaskStatusFinish);
        r.task->taskFinishDate = date;
        m().queue().report(r);
        settle(m());
        return rows[0];
    };
    const QVTaskInfoPtr up = finish(entry(tmp.filePath("up.txt")), QVTransportTaskTypeUpload, "/up", 36000);
    const QVTaskInfoPtr down = finish(entry("/d/down.jpg"), QVTransportTaskTypeDownload, tmp.path(), 32400);
    const QVTaskInfoPtr tie = finish(entry("/x"), QVTransportTaskTypeUpload, "/up", 32400);
    ASSERT_TRUE(up && down && tie);
    ASSERT_EQ(m().finishedRows(QVTransportTaskTypeUpload).size(), 2);
    auto *list = shown<QVTransportFinishedViewController>();
    ASSERT_EQ(list->model()->rowCount(), 3);
    EXPECT_EQ(list->model()->task(0), down);
    EXPECT_EQ(list->model()->task(1), tie);
    EXPECT_EQ(list->model()->task(2), up);
    EXPECT_TRUE(list->topClearRecordButton()->isEnabled());

    QTableView *v = list->tableView();
    clickAt(v, cellPart(v, 0, QVTransferTaskModel::OperateColumn, 0));
    ASSERT_TRUE(spinUntil([&] { return !revealed.isEmpty(); }));
    EXPECT_EQ(revealed, QStringList{tmp.filePath("down.jpg")});

    clickAt(v, cellPart(v, 0, QVTransferTaskModel::OperateColumn, 1));
    ASSERT_TRUE(answer(list, "transfers.deleteFinishedConfirm", false));
    EXPECT_EQ(list->model()->rowCount(), 3);
    clickAt(v, cellPart(v, 0, QVTransferTaskModel::OperateColumn, 1));
    ASSERT_TRUE(answer(list, "transfers.deleteFinishedConfirm", true));
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->task(0), tie);
    EXPECT_TRUE(QFile::exists(tmp.filePath("down.jpg")));

    QTest::mouseClick(list->topClearRecordButton(), Qt::LeftButton);
    ASSERT_TRUE(answer(list, "transfers.clearRecordsConfirm", true));
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_FALSE(list->topClearRecordButton()->isEnabled());
    EXPECT_TRUE(QFile::exists(tmp.filePath("up.txt")));
    EXPECT_TRUE(m().finishedRows(QVTransportTaskTypeUpload).isEmpty());
}

// The Finished list gives its state column the width of its widest line and the names the rest: in a
// window of 700 a short name stands whole, and so does each row's state line.
TEST_F(TransferLists, FinishedRowsShowShortNamesWholeBesideTheirStateLine) {
    auto up = madeTask(1, QVTransportTaskTypeUpload, QVTransportTaskStatusFinish, "/home/me/Report 2025.pdf");
    auto down =
        madeTask(2, QVTransportTaskTypeDownload, QVTransportTaskStatusFinish, "/Photos/Beach 042.jpg");
    up->taskFinishDate = 1'765'000'000;
    down->taskFinishDate = 1'765'003'600;
    setFinishedRows({up}, {down});
    auto *list = shown<QVTransportFinishedViewController>();
    list->resize(700, 400);
    drain();
    QTableView *v = list->tableView();
    ASSERT_EQ(v->model()->rowCount(), 2);
    const QFontMetrics fm(v->font());
    int widest = 0;
    for (int r = 0; r < 2; ++r) {
        const QVTaskInfoPtr task = list->model()->task(r);
        SCOPED_TRACE(task->getTaskTitle().toStdString());
        const QRect name =
            operatecell::nameTextRoom(v->visualRect(v->model()->index(r, QVTransferTaskModel::NameColumn)));
        EXPECT_LE(fm.horizontalAdvance(task->getTaskTitle()), name.width()) << "the name whole";
        widest = std::max(widest, QVOperateFinishedStateCell::widthFor(fm, *task));
    }
    // The state lines whole, and no more room than they take.
    EXPECT_EQ(v->columnWidth(QVTransferTaskModel::StateColumn), widest);

    // Narrower: the names keep their room, and the state's line gives way.
    list->resize(560, 400);
    drain();
    for (int r = 0; r < 2; ++r) {
        const QVTaskInfoPtr task = list->model()->task(r);
        SCOPED_TRACE(task->getTaskTitle().toStdString());
        const QRect name =
            operatecell::nameTextRoom(v->visualRect(v->model()->index(r, QVTransferTaskModel::NameColumn)));
        EXPECT_LE(fm.horizontalAdvance(task->getTaskTitle()), name.width()) << "the name whole";
    }
    EXPECT_LT(v->columnWidth(QVTransferTaskModel::StateColumn), widest);
    EXPECT_GE(v->columnWidth(QVTransferTaskModel::StateColumn),
              v->horizontalHeader()->sectionSizeHint(QVTransferTaskModel::StateColumn));
    // Wide again: the whole line again.
    list->resize(900, 400);
    drain();
    EXPECT_EQ(v->columnWidth(QVTransferTaskModel::StateColumn), widest);
}

// A task waiting for a gone device tries it every few seconds, its line going from "waiting, retry at ..."
// to "trying again" and back: after the first try the columns stand (no resize, which redraws the whole
// table and header), and each line still has the room it needs.
TEST_F(TransferLists, ATaskTryingAGoneDeviceAgainAndAgainResizesNoColumn) {
    const auto waiting = [](int64_t at) {
        auto t =
            madeTask(7, QVTransportTaskTypeDownload, QVTransportTaskStatusWait, QStringLiteral("/a.bin"));
        t->taskWait = QVTaskWait::device(at);
        return t;
    };
    const auto trying = [] {
        auto t =
            madeTask(7, QVTransportTaskTypeDownload, QVTransportTaskStatusPrepare, QStringLiteral("/a.bin"));
        t->taskWait = QVTaskWait::retrying();
        return t;
    };
    setRows(QVTransportTaskTypeDownload, {waiting(1'765'000'000)});
    auto *list = shown<QVDownloadViewController>();
    QTableView *v = list->tableView();
    ASSERT_EQ(v->model()->rowCount(), 1);
    QSignalSpy resized(v->horizontalHeader(), &QHeaderView::sectionResized);
    int afterFirst = -1, widest = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        SCOPED_TRACE(attempt);
        for (const QVTaskInfoPtr &t : {trying(), waiting(1'765'000'000 + 7 * (attempt + 1))}) {
            post(t);
            drain();
            // A try is shown once it lasts.
            if (t->taskWait.kind == QVTaskWait::Kind::Retrying) {
                clock.advance(QVTransferListViewController::kShowTryAfterMs);
                drain();
            }
            // The row shows this try's words, in a column at least as wide as at the first try's end.
            EXPECT_EQ(list->model()->task(0), t);
            if (attempt > 0) {
                EXPECT_GE(v->columnWidth(QVTransferTaskModel::StateColumn), widest);
            }
        }
        if (attempt == 0) {
            afterFirst = static_cast<int>(resized.count());
            widest = v->columnWidth(QVTransferTaskModel::StateColumn);
        }
    }
    EXPECT_EQ(resized.count(), afterFirst) << "columns resized on later tries";
}

// A task waiting for a gone device tries it after each pause. A try the device refuses at once leaves the
// row as it was until the try's end, which repaints the state's words alone (the next "retry at"); a try
// that lasts is shown trying. Between the tries no timer of the list is left to fire.
TEST_F(TransferLists, ATryAtAGoneDeviceIsShownOnlyWhenItLasts) {
    auto task = madeTask(7, QVTransportTaskTypeDownload, QVTransportTaskStatusWait, QStringLiteral("/a.bin"));
    task->taskWait = QVTaskWait::device(1'765'000'000);
    setRows(QVTransportTaskTypeDownload, {task});
    auto *list = shown<QVDownloadViewController>();
    QTableView *v = list->tableView();
    ASSERT_EQ(v->model()->rowCount(), 1);
    QSignalSpy changed(v->model(), &QAbstractItemModel::dataChanged);
    const auto toldColumns = [&] {
        QList<int> columns;
        for (const QList<QVariant> &signal : changed) columns << signal[0].toModelIndex().column();
        changed.clear();
        return columns;
    };
    // The scheduler's row changes in place, and each change is posted, as the queue does: the try begins,
    // then its run starts (nothing moved yet).
    const auto tries = [&] {
        task->taskWait = QVTaskWait::retrying();
        for (int64_t status : {QVTransportTaskStatusPrepare, QVTransportTaskStatusTransport}) {
            task->taskStatus = status;
            post(task);
            drain();
        }
    };
    const auto waitsAgain = [&](int64_t at) {
        task->taskStatus = QVTransportTaskStatusWait;
        task->taskWait = QVTaskWait::device(at);
        post(task);
        drain();
    };
    const int timersBetweenTries = clock.pending();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        v->viewport()->repaint();
        changed.clear();
        tries();
        EXPECT_EQ(toldColumns(), QList<int>{}) << "a try just begun";
        EXPECT_TRUE(list->allStartButton()->isEnabled()) << "the bulk buttons as before the try";
        waitsAgain(1'765'000'000 + 10 * attempt);
        EXPECT_EQ(toldColumns(), QList<int>{QVTransferTaskModel::StateColumn});
        EXPECT_EQ(clock.pending(), timersBetweenTries);
    }
    // A try that lasts: shown trying (nothing to start), and its end as it comes.
    v->viewport()->repaint();
    changed.clear();
    tries();
    clock.advance(QVTransferListViewController::kShowTryAfterMs - 1);
    drain();
    EXPECT_EQ(toldColumns(), QList<int>{});
    clock.advance(1);
    drain();
    EXPECT_TRUE(toldColumns().contains(QVTransferTaskModel::StateColumn));
    EXPECT_FALSE(list->allStartButton()->isEnabled());
    v->viewport()->repaint();
    waitsAgain(1'765'000'100);
    EXPECT_TRUE(toldColumns().contains(QVTransferTaskModel::StateColumn));
    EXPECT_TRUE(list->allStartButton()->isEnabled());
}

TEST_F(TransferLists, ARestartUnderAnOpenPopoverSendsEachRemainingFileOnce) {
    // A failed folder download whose files b and c failed (a came through before).
    auto task = std::make_shared<QVTaskInfo>();
    task->taskType = QVTransportTaskTypeDownload;
    task->taskFileType = QVTransportTaskFileTypeFolder;
    task->taskUserType = QVTransportTaskUserTypePrivate;
    task->taskStatus = QVTransportTaskStatusFail;
    task->taskProgress = 0.4;
    task->setTaskTargetPath(tmp.path());
    auto folder = std::make_shared<QVTaskFolderInfo>();
    folder->path = QStringLiteral("/album");
    folder->name = QStringLiteral("album");
    folder->isFolder = true;
    folder->isScanProcess = true;
    for (const char *name : {"b.jpg", "c.jpg"}) {
        QVFolderTaskFileEntry e;
        e.fileInfo = entry(QStringLiteral("/album/%1").arg(QLatin1String(name)), 4);
        e.toPathInfo = std::make_shared<QVNasPathInfo>();
        e.toPathInfo->operatePath = tmp.filePath(QStringLiteral("album"));
        e.hasError = true;
        e.errorCode = -1;
        folder->fileInfos.append(e);
        folder->errorFileInfos.append(e);
    }
    QDir().mkpath(tmp.filePath(QStringLiteral("album")));
    task->setTaskOperateInfo(folder);
    // Stored in the account's file as an earlier run left it (on the queue's lane, between two sessions),
    // then the lists loaded from the file.
    QVOperateTransportManage &manager = m();
    manager.resetTransportData();
    auto stored = std::make_shared<std::atomic<int>>(0);
    manager.queue().onLane([&manager, task, folder, stored] {
        QVTaskDBMannager &db = manager.queue().database();
        QVTransportInfo downloads(&db);
        downloads.getTransportDatas(QVTransportTaskTypeDownload);
        bool ok = downloads.insertNewTasks({task}).size() == 1;
        task->archiveTaskOperateInfo(folder, db);
        ok = ok && downloads.updateTaskToDatabase(task);
        stored->store(ok ? 1 : 2);
    });
    ASSERT_TRUE(spinUntil([&] { return stored->load() != 0; }));
    ASSERT_EQ(stored->load(), 1);
    manager.initTransportData();
    ASSERT_TRUE(spinUntil([&] { return manager.isLoaded(); }));
    const QVTaskInfoPtr row = manager.row(task->task_id);
    ASSERT_NE(row, nullptr);

    auto *list = shown<QVDownloadViewController>();
    ASSERT_EQ(list->model()->rowCount(), 1);
    QTableView *v = list->tableView();
    doubleClickRow(v, 0);
    QVTransportShowErrorViewController *popover = list->showErrorCtrl();
    ASSERT_NE(popover, nullptr);
    QTableView *pv = popover->tableView();
    const auto removeFirst = [&] {
        const QRect cell =
            pv->visualRect(popover->model()->index(0, QVTransportShowErrorModel::OperationColumn));
        QTest::mouseClick(pv->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QVTransportShowErrorOperationCell::buttonRect(cell).center());
        drain();
    };
    removeFirst();  // b leaves the task
    ASSERT_EQ(popover->model()->rowCount(), 1);

    // Restart from the list while the popover stays open; its delete is refused while the task runs.
    fake.clearCalls();
    fake.setDefaultAnswer("qvNasDownloadFileToLocalPath", FakeAnswer().held());
    clickAt(v, cellPart(v, 0, QVTransferTaskModel::OperateColumn, 0));
    ASSERT_TRUE(spinUntil([&] { return fake.heldCount() > 0; }));
    removeFirst();
    EXPECT_EQ(popover->model()->rowCount(), 1);
    while (fake.releaseHeld("qvNasDownloadFileToLocalPath")) drain();
    ASSERT_TRUE(spinUntil([&] {
        fake.releaseAllHeld();
        return row->taskStatus == QVTransportTaskStatusFinish || row->taskStatus == QVTransportTaskStatusFail;
    }));
    QStringList sent;
    for (const FakeCall &c : fake.calls())
        if (c.method == "qvNasDownloadFileToLocalPath")
            sent << c.args.at(1).value<QVNasPathInfoPtr>()->operatePath.section(QLatin1Char('/'), -1);
    EXPECT_EQ(sent, QStringList{QStringLiteral("c.jpg")});
}

TEST_F(TransferLists, AnEmptyListSaysSoAndAFullOneDoesNot) {
    auto *uploads = shown<QVUploadViewController>();
    auto *finished = shown<QVTransportFinishedViewController>();
    const auto emptyText = [](QWidget *list) {
        return list->findChild<QLabel *>(QStringLiteral("transfers.emptyText"));
    };
    ASSERT_NE(emptyText(uploads), nullptr);
    ASSERT_NE(emptyText(finished), nullptr);
    EXPECT_TRUE(emptyText(uploads)->isVisible());
    EXPECT_EQ(emptyText(uploads)->text(), QStringLiteral("No uploads"));
    EXPECT_TRUE(emptyText(finished)->isVisible());

    setRows(QVTransportTaskTypeUpload, {madeTask(1, QVTransportTaskTypeUpload, 3, QStringLiteral("/a"))});
    EXPECT_FALSE(emptyText(uploads)->isVisible());
    setRows(QVTransportTaskTypeUpload, {});
    EXPECT_TRUE(emptyText(uploads)->isVisible());
    // Clicks go through the text to the table.
    EXPECT_TRUE(emptyText(uploads)->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(TransferLists, ARowThumbnailIsDecodedOffTheMainThreadAndShown) {
    // A picture whose thumbnail is cached (own name per process: the cache folder is shared).
    auto task = madeTask(1, QVTransportTaskTypeDownload, QVTransportTaskStatusWait,
                         QStringLiteral("/pictures/red-%1.jpg").arg(QCoreApplication::applicationPid()));
    auto file = std::dynamic_pointer_cast<QVFileInfo>(task->getTaskOperateInfo());
    const QString thumbnail = file->thumbnail_path();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(thumbnail).path()));
    QImage red(300, 300, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(thumbnail + QStringLiteral(".part"), "PNG"));
    QFile::remove(thumbnail);
    ASSERT_TRUE(QFile::rename(thumbnail + QStringLiteral(".part"), thumbnail));
    ASSERT_EQ(task->getTaskImage(), thumbnail);

    QVTaskRowThumbnails &thumbs = QVTaskRowThumbnails::shared();
    thumbs.forget(thumbnail);
    const int before = thumbs.decodes();
    const int beforeOnMain = thumbs.decodesOnMain();
    setRows(QVTransportTaskTypeDownload, {task});
    auto *list = shown<QVDownloadViewController>();
    QTableView *v = list->tableView();
    const QRect cell = v->visualRect(v->model()->index(0, QVTransferTaskModel::NameColumn));
    // The icon sits right of the check box.
    const QPoint icon(operatecell::checkBoxRect(cell).right() + 8 + 12, cell.center().y());
    ASSERT_TRUE(spinUntil(
        [&] { return QColor(v->viewport()->grab().toImage().pixel(icon)) == QColor(Qt::red); }, 30000))
        << "the decoded thumbnail is drawn";
    EXPECT_EQ(thumbs.decodes(), before + 1);
    EXPECT_EQ(thumbs.decodesOnMain(), beforeOnMain);
    QFile::remove(thumbnail);
}

// "Show in folder" where no file manager answers on the session bus (none in tests) goes to the program for
// folders: when that fails too, a sheet says no program could open the folder and names it; when it opens
// the folder, nothing more is said.
TEST_F(TransferLists, ShowInFolderWithNoProgramForFoldersSaysSoAndNamesTheFolder) {
    appkit::Workspace::setRevealerForTests({});  // the desktop's road, as the user has it
    touch(tmp.filePath("down.jpg"));
    auto down =
        madeTask(2, QVTransportTaskTypeDownload, QVTransportTaskStatusFinish, QStringLiteral("/d/down.jpg"));
    down->setTaskTargetPath(tmp.path());
    setFinishedRows({}, {down});
    auto *list = shown<QVTransportFinishedViewController>();
    ASSERT_EQ(list->model()->rowCount(), 1);
    QTableView *v = list->tableView();
    // A program for folders that marks that it ran, then ends with `code`.
    auto program = [&](const char *name, int code) {
        const QString path = tmp.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\ntouch \"$0.ran\"\nexit %1\n").arg(code).toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    struct Case {
        QString program;
        bool said;
    };
    const Case cases[] = {{program("fails.sh", 1), true},
                          {program("opens.sh", 0), false},
                          {QStringLiteral("/nonexistent/program"), true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        appkit::Workspace::setFolderProgramForTests(c.program);
        clickAt(v, cellPart(v, 0, QVTransferTaskModel::OperateColumn, 0));
        auto sheetOf = [&] {
            return list->findChild<QMessageBox *>(QStringLiteral("transfers.showInFolderFailed"));
        };
        if (c.said) {
            ASSERT_TRUE(spinUntil([&] { return sheetOf() != nullptr; }));
        } else {
            // The program ran and ended (its process object goes then); nothing is said after its end.
            ASSERT_TRUE(spinUntil([&] {
                return QFileInfo::exists(c.program + QStringLiteral(".ran")) &&
                       qApp->findChildren<QProcess *>().isEmpty();
            }));
            drain();
            EXPECT_EQ(sheetOf(), nullptr);
            continue;
        }
        QMessageBox *sheet = sheetOf();
        EXPECT_EQ(sheet->text(), QStringLiteral("No program could open the folder “%1”.")
                                     .arg(QDir::toNativeSeparators(QDir(tmp.path()).absolutePath())));
        sheet->accept();
        ASSERT_TRUE(spinUntil([&] { return sheetOf() == nullptr; }));
    }
    appkit::Workspace::setFolderProgramForTests({});
}

namespace {
// The lists' fixture for a test of the window suite, in the desktop's language.
struct ListsForWindowTests : TransferLists {
    void TestBody() override {}
    void SetUp() override {
        TransferLists::SetUp();
        plat::Locale::reset();
        QVPrivateTools::resetLanguageForTests();
    }
    using TransferLists::shown;
    using TransferLists::TearDown;
};
}  // namespace

// Under a window manager (openbox): the transfer lists' questions name the list's window as theirs and stay
// over it after a click on it, which they keep from it; Escape gives the window back.
TEST(UnderWindowManager, TheTransferListsQuestionsStayOverTheirWindow) {
    if (const QString why = apptest::noWindowManager(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    for (bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "finished" : "uploading");
        ListsForWindowTests t;
        t.SetUp();
        QWidget *list = nullptr;
        std::function<QWidget *()> open;
        if (finished) {
            auto *l = t.shown<QVTransportFinishedViewController>();
            list = l;
            open = [l]() -> QWidget * {
                l->clearAllRecordListButtonAction();
                return l->findChild<QMessageBox *>(QStringLiteral("transfers.clearRecordsConfirm"));
            };
        } else {
            auto *l = t.shown<QVUploadViewController>();
            list = l;
            open = [l]() -> QWidget * {
                l->allDeleteAction();
                return l->findChild<QMessageBox *>(QStringLiteral("transfers.deleteAllConfirm"));
            };
        }
        apptest::expectTiedToItsWindow(list, open, true,
                                       finished ? QStringLiteral("transfers-clear-finished-question")
                                                : QStringLiteral("transfers-delete-all-question"));
        t.TearDown();
    }
}
