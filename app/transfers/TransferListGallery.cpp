/*
 * Builds the transfer lists and their popovers in fixed states, so that each can be shown without
 * a scheduler or a device. Small builders make tasks and folders in memory, and CannedCommands
 * holds them and answers in place of the real transfer commands. Each scene function first
 * installs its commands with setShared and then creates the view, because the view reads whatever
 * commands are shared. That pointer is one for the whole process, so the scene built last decides
 * what any list reads. The command objects are made once, on first use, and kept until the program
 * ends, so views can go on using them after a scene function has returned.
 */
#include "transfers/TransferListGallery.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QTableView>
#include <QTimer>

#include "appkit/Make.h"
#include "appkit/Workspace.h"
#include "tools/QVPrivateTools.h"
#include "transfers/QVOperateCells.h"
#include "transfers/QVTransferListViewController.h"
#include "transfers/QVTransferTaskModel.h"
#include "transfers/QVTransportFinishedViewController.h"
#include "transfers/QVTransportShowErrorViewController.h"
#include "transfers/logic/QVTransferCommands.h"

namespace {

// One fixed date for all files keeps the scenes the same from run to run.
QVFileInfoPtr file(const QString &path, uint64_t size) {
    auto f = std::make_shared<QVFileInfo>();
    f->path = path;
    // The name is the last part of the path: "/Photos/IMG_2042.jpg" gives "IMG_2042.jpg". Callers
    // that need a name with a slash in it must set it afterwards.
    f->name = path.section(QLatin1Char('/'), -1);
    f->size = size;
    f->date = 1'760'000'000;
    return f;
}

// A single-file task of the private user type aimed at "/Photos". Everything a state needs beyond
// that, such as error code, rate, time left or wait, is set by the caller on the returned task.
QVTaskInfoPtr task(int64_t id, int64_t type, int64_t status, const QString &path, uint64_t size,
                   double progress) {
    auto t = std::make_shared<QVTaskInfo>();
    t->task_id = id;
    t->taskType = type;
    t->taskStatus = status;
    t->taskFileType = QVTransportTaskFileTypeFile;
    t->taskProgress = progress;
    t->taskUserType = QVTransportTaskUserTypePrivate;
    t->setTaskTargetPath(QStringLiteral("/Photos"));
    t->setTaskOperateInfo(file(path, size));
    return t;
}

// A folder at 80 % with four failed files. Each call builds new objects, so a scene may change its
// folder without touching another scene's.
QVTaskInfoPtr failedFolder(int64_t id, int64_t type) {
    auto t = std::make_shared<QVTaskInfo>();
    t->task_id = id;
    t->taskType = type;
    t->taskStatus = QVTransportTaskStatusFail;
    t->taskFileType = QVTransportTaskFileTypeFolder;
    t->taskProgress = 0.8;
    t->setTaskTargetPath(QStringLiteral("/tmp"));
    auto folder = std::make_shared<QVTaskFolderInfo>();
    folder->taskId = id;
    folder->name = QStringLiteral("Holiday 2025");
    folder->path = QStringLiteral("/Holiday 2025");
    folder->isFolder = true;
    // The names cover a short one, one with a colon, one too long for its row and a video; each
    // has another code, so the popover shows four different error lines.
    const struct {
        const char *name;
        uint64_t size;
        int64_t code;
    } failed[] = {{"IMG_0012.jpg", 3'412'000, -1},
                  {"beach:sunset.jpg", 2'871'000, -3},
                  {"IMG_0047 with a rather long name for one row.jpg", 5'100'000, 110007},
                  {"clip.mp4", 84'000'000, 120500}};
    for (const auto &f : failed) {
        QVFolderTaskFileEntry e;
        e.fileInfo = file(QStringLiteral("/Holiday 2025/%1").arg(QString::fromUtf8(f.name)), f.size);
        // The text of the size is stored apart from the number, so both have to be set from the
        // same value.
        e.fileInfo->setSizeStr(QVPrivateTools::formattedFileSize(f.size));
        e.hasError = true;
        e.errorCode = f.code;
        // The entry is completed before it is appended, since each list takes its own copy. A
        // later change to a code in errorFileInfos therefore leaves fileInfos as it was, while
        // both copies still share one file info.
        folder->fileInfos.append(e);
        folder->errorFileInfos.append(e);
    }
    folder->taskSize = 420'000'000;
    t->setTaskOperateInfo(folder);
    return t;
}

// A folder download whose device listed names this computer must not take, and whose target held a link.
QVTaskInfoPtr craftedFolder() {
    // The base folder supplies the task, the name and the path; only its files are exchanged, so
    // both lists are emptied first.
    QVTaskInfoPtr t = failedFolder(13, QVTransportTaskTypeDownload);
    auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(t->getTaskOperateInfo());
    folder->fileInfos.clear();
    folder->errorFileInfos.clear();
    // The refused names hold a slash, a backslash, a control character and a great length. The
    // last file has an ordinary name in a subfolder and another code, so its row shows a path and
    // a different error.
    const struct {
        const char *path, *name;
        int64_t code;
    } failed[] = {{"/Holiday 2025/a/b", "a/b", -4},
                  {"/Holiday 2025/x\\y", "x\\y", -4},
                  {"/Holiday 2025/name\x01", "name\x01", -4},
                  {"/Holiday 2025/nnnn",
                   "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", -4},
                  {"/Holiday 2025/sub/IMG_0101.jpg", "IMG_0101.jpg", -5}};
    for (const auto &f : failed) {
        QVFolderTaskFileEntry e;
        e.fileInfo = file(QString::fromUtf8(f.path), 5);
        // file() would cut "/Holiday 2025/a/b" down to "b", so the listed name is put back whole.
        e.fileInfo->name = QString::fromUtf8(f.name);
        e.fileInfo->setSizeStr(QVPrivateTools::formattedFileSize(5));
        e.hasError = true;
        e.errorCode = f.code;
        folder->fileInfos.append(e);
        folder->errorFileInfos.append(e);
    }
    t->setTaskOperateInfo(folder);
    return t;
}

// Downloads that the local side stopped: a name the folder already holds, a full disk, a folder that cannot
// be written, and a folder whose files met both.
QList<QVTaskInfoPtr> localFaultDownloads() {
    // The folder must stay last in the returned list: the scene opens its popover on
    // downloads.last().
    const int64_t down = QVTransportTaskTypeDownload;
    auto clash =
        task(31, down, QVTransportTaskStatusSameName, QStringLiteral("/Photos/IMG_2042.jpg"), 4'100'000, 0);
    auto full =
        task(32, down, QVTransportTaskStatusFail, QStringLiteral("/Videos/Concert.mkv"), 3'900'000'000, 0.31);
    full->taskErrorCode = kQVDiskFullCode;
    auto readOnly =
        task(33, down, QVTransportTaskStatusFail, QStringLiteral("/Music/Live.flac"), 61'000'000, 0);
    // Replaces the "/Photos" that task() sets.
    readOnly->setTaskTargetPath(QStringLiteral("/media/me/CARD/Concert recordings 2024"));
    readOnly->taskErrorCode = kQVFolderNotWritableCode;
    QVTaskInfoPtr folder = failedFolder(34, down);
    auto item = std::dynamic_pointer_cast<QVTaskFolderInfo>(folder->getTaskOperateInfo());
    // The first and third files get the two local causes; the second and fourth keep their codes
    // from failedFolder, so the popover mixes both kinds.
    item->errorFileInfos[0].errorCode = kQVDiskFullCode;
    item->errorFileInfos[2].errorCode = kQVFolderNotWritableCode;
    folder->setTaskOperateInfo(item);
    return {clash, full, readOnly, folder};
}

// Folder downloads on their way: paused before their scan and being scanned (no file count yet: it is not
// known), moving data with the files left counted (one of them with a name too long for its row beside its
// count), and waiting.
QList<QVTaskInfoPtr> folderDownloads() {
    // Scenes pick these by position: 0 is "Holiday 2025", 1 "Scans", 2 "Music", 3 the long family
    // name and 4 "Projects". The ids do not follow that order (65 stands before 64), so a new row
    // belongs at the end.
    const struct {
        int64_t id, status;
        const char *name;
        bool scanned;
        int64_t left;
        double progress;
    } rows[] = {{61, QVTransportTaskStatusPause, "Holiday 2025", false, 0, 0},
                {62, QVTransportTaskStatusPrepare, "Scans", false, 0, 0},
                {63, QVTransportTaskStatusTransport, "Music", true, 214, 0.37},
                {65, QVTransportTaskStatusTransport,
                 "Family photos and videos of the summer holidays 2019 to 2025", true, 600, 0.12},
                {64, QVTransportTaskStatusWait, "Projects", false, 0, 0}};
    QList<QVTaskInfoPtr> out;
    for (const auto &r : rows) {
        auto t = std::make_shared<QVTaskInfo>();
        t->task_id = r.id;
        t->taskType = QVTransportTaskTypeDownload;
        t->taskStatus = r.status;
        t->taskFileType = QVTransportTaskFileTypeFolder;
        t->taskProgress = r.progress;
        t->setTaskTargetPath(QStringLiteral("/home/me/Downloads"));
        auto folder = std::make_shared<QVTaskFolderInfo>();
        folder->taskId = r.id;
        folder->name = QString::fromUtf8(r.name);
        folder->path = QStringLiteral("/") + folder->name;
        folder->isFolder = true;
        // True once the scan is over, which makes the count of files left and the size meaningful;
        // before it both are 0 here.
        folder->isScanProcess = r.scanned;
        folder->freeCount = r.left;
        folder->taskSize = r.scanned ? 1'900'000'000 : 0;
        t->setTaskOperateInfo(folder);
        // Only moving rows get a rate and a time left. A scene that later turns such a row into a
        // waiting or failed one leaves these values in the task.
        if (r.status == QVTransportTaskStatusTransport) {
            t->taskTransportSpeed = 11'534'336;
            t->taskResidueTimeStr = QStringLiteral("00:01:43");
        }
        out << t;
    }
    return out;
}

// Downloads at rest and under way, each with its size: being checked ("Processing…", a pause offered), a
// device name of 256 bytes this computer cannot take (its start grey), paused part-way, a clash, failed
// part-way and waiting.
QList<QVTaskInfoPtr> rowStateDownloads() {
    // One task for each state, with differing sizes, so the button and the size of every state can
    // be compared in one list.
    const int64_t down = QVTransportTaskTypeDownload;
    auto checking =
        task(71, down, QVTransportTaskStatusPrepare, QStringLiteral("/Videos/Wedding.mov"), 2'300'000'000, 0);
    // 35 characters, 217 times "x" and the 4 of ".pdf" make 256 bytes, one more than the 255 that
    // common file systems allow for a name.
    const QString longName = QStringLiteral("Scan of the signed lease agreement ") +
                             QString(217, QLatin1Char('x')) + QStringLiteral(".pdf");
    auto refused =
        task(72, down, QVTransportTaskStatusFail, QStringLiteral("/Documents/") + longName, 880'000, 0);
    refused->taskErrorCode = kQVUnsafeLocalNameCode;
    auto paused = task(73, down, QVTransportTaskStatusPause, QStringLiteral("/Music/Live at the Hall.flac"),
                       61'000'000, 0.4);
    auto clash =
        task(74, down, QVTransportTaskStatusSameName, QStringLiteral("/Photos/IMG_2042.jpg"), 4'100'000, 0);
    auto failed =
        task(75, down, QVTransportTaskStatusFail, QStringLiteral("/Videos/Concert.mkv"), 3'900'000'000, 0.31);
    failed->taskErrorCode = 110201;
    auto waiting =
        task(76, down, QVTransportTaskStatusWait, QStringLiteral("/Photos/IMG_2043.jpg"), 3'800'000, 0);
    return {checking, refused, paused, clash, failed, waiting};
}

// Uploads that failed: a folder with one failed file, a folder with three, a single file.
QList<QVTaskInfoPtr> failedUploads() {
    // The folder with one failed file must stay first: one scene selects row 0 and another opens
    // its popover on uploads.first().
    const int64_t up = QVTransportTaskTypeUpload;
    QVTaskInfoPtr one = failedFolder(41, up);
    auto item = std::dynamic_pointer_cast<QVTaskFolderInfo>(one->getTaskOperateInfo());
    item->name = QStringLiteral("Scans");
    // Shortened to its first entry; fileInfos keeps all four files, so the folder still has more
    // files than failures.
    item->errorFileInfos = {item->errorFileInfos[0]};
    item->errorFileInfos[0].errorCode = 110201;  // the device could not create the file
    one->setTaskOperateInfo(item);
    one->setTaskTargetPath(QStringLiteral("/Documents"));
    QVTaskInfoPtr three = failedFolder(42, up);
    auto more = std::dynamic_pointer_cast<QVTaskFolderInfo>(three->getTaskOperateInfo());
    // Drops clip.mp4, which leaves three failed files.
    more->errorFileInfos.removeLast();
    three->setTaskOperateInfo(more);
    // Within this function the local name hides the helper file(), so no file info can be built
    // with it below this line.
    auto file = task(43, up, QVTransportTaskStatusFail, QStringLiteral("/home/me/Videos/Lecture.mp4"),
                     900'000'000, 0.2);
    file->taskErrorCode = 110201;
    return {one, three, file};
}

// Once the list shows its rows, `rows` of it are selected and the state stands.
void selectWhenShown(QWidget *frame, QVTransferListViewController *list, QList<int> rows) {
    // The frame is marked as not ready until the selection is made; whoever takes the picture can
    // watch this property.
    frame->setProperty("galleryReady", false);
    // Has to be connected before the list receives its rows, since a reset that is already past is
    // not seen. With the frame as context the connection ends when the frame is destroyed. It
    // stays for later resets, so the selection is made again after each one that brings rows.
    QObject::connect(list->model(), &QAbstractItemModel::modelReset, frame, [frame, list, rows] {
        // A reset without rows has nothing to select and must not mark the frame as ready.
        if (list->model()->rowCount() == 0) return;
        // After the list's own handling of the new rows, which clears the selection.
        QTimer::singleShot(0, frame, [frame, list, rows] {
            for (int r : rows) list->tableView()->selectRow(r);
            frame->setProperty("galleryReady", true);
        });
    });
}

// The scheduler's lists from memory.
class CannedCommands final : public QVTransferCommands {
  public:
    // Filled by the scene that creates the object. The lists hold shared pointers, so a view gets
    // the very tasks kept here.
    QList<QVTaskInfoPtr> uploads, downloads, finished;
    // This and the commands below do nothing, so a button pressed in a scene cannot change what it
    // shows.
    void startSingleTransportTask(const QVTaskInfoPtr &) override {}
    void pauseSingleTask(const QVTaskInfoPtr &) override {}
    void clearSingleTaskInfo(const QVTaskInfoPtr &) override {}
    void startAllTransportTaskByType(int64_t) override {}
    void pauseAllTaskByType(int64_t) override {}
    void clearAllTaskByType(int64_t) override {}
    void clearSingleFinishedTask(const QVTaskInfoPtr &) override {}
    void clearAllSuccessTask() override {}
    // Type 1 gets the uploads; any other value gets the downloads.
    QList<QVTaskInfoPtr> transportDatas(int64_t type) override { return type == 1 ? uploads : downloads; }
    // Both directions are kept in one list and picked by type, in the order they were added: the
    // canned records 21 to 24 give 21 and 24 for uploads, 22 and 23 for downloads.
    QList<QVTaskInfoPtr> successDatas(int64_t type) override {
        QList<QVTaskInfoPtr> out;
        for (const auto &t : finished)
            if (t->taskType == type) out.append(t);
        return out;
    }
    // The failed files from the task in memory, at once.
    void failedFiles(const QVTaskInfoPtr &task,
                     std::function<void(QList<QVFolderTaskFileEntry>)> done) override {
        // No task, or one whose item is not a folder, gives an empty list; the answer is sent all
        // the same, because the popover stays hidden until it comes.
        auto folder =
            task ? std::dynamic_pointer_cast<QVTaskFolderInfo>(task->getTaskOperateInfo()) : nullptr;
        // Called before this function returns, so a popover has its rows as soon as setTaskInfo is
        // done and needs no event loop.
        done(folder ? folder->errorFileInfos : QList<QVFolderTaskFileEntry>{});
    }
    // Each removal is refused, so the popover reports a failed operation and reads the same rows
    // again.
    void removeFailedFile(const QVTaskInfoPtr &, const QString &, std::function<void(bool)> done) override {
        done(false);
    }
};

// Built on the first call and never deleted. Several scenes share it, so a change to one of its
// tasks would be seen in all of them.
CannedCommands &canned() {
    static auto *const c = [] {
        auto *c = new CannedCommands;
        const int64_t up = QVTransportTaskTypeUpload;
        // The figures fit together: 58 % of 1,288,490,188 bytes are left, about 747 million, and
        // at 6,815,744 bytes a second that takes some 110 seconds, or 00:01:50.
        auto moving = task(1, up, QVTransportTaskStatusTransport,
                           QStringLiteral("/home/me/Videos/Family trip.mp4"), 1'288'490'188, 0.42);
        moving->taskTransportSpeed = 6'815'744;
        moving->taskResidueTimeStr = QStringLiteral("00:01:50");
        auto preparing = task(2, up, QVTransportTaskStatusPrepare,
                              QStringLiteral("/home/me/Music/Album.flac"), 41'000'000, 0);
        // A preparing upload has a progress of its own, apart from taskProgress, which stays 0.
        preparing->taskRelaxAuthValueProgress = 0.35;
        // One row for each status. The order matters to users of an index: 5 is the failed
        // archive, which gets its code below, and 2 is the paused report that the delete question
        // asks about.
        c->uploads = {
            moving,
            preparing,
            task(3, up, QVTransportTaskStatusPause, QStringLiteral("/home/me/Documents/Report 2025.pdf"),
                 2'400'000, 0.6),
            task(4, up, QVTransportTaskStatusWait, QStringLiteral("/home/me/Pictures/照片 001.jpg"),
                 3'100'000, 0),
            task(5, up, QVTransportTaskStatusFinish, QStringLiteral("/home/me/Notes.txt"), 12'000, 1),
            task(6, up, QVTransportTaskStatusFail, QStringLiteral("/home/me/Archive.zip"), 512'000'000, 0.1),
            task(7, up, QVTransportTaskStatusSameName, QStringLiteral("/home/me/Slides.pptx"), 8'000'000, 0)};
        c->uploads[5]->taskErrorCode = -1;
        const int64_t down = QVTransportTaskTypeDownload;
        // The failed folder must come first: the popover scene opens on downloads.first().
        c->downloads = {failedFolder(11, down), task(12, down, QVTransportTaskStatusWait,
                                                     QStringLiteral("/Photos/IMG_2041.jpg"), 4'200'000, 0)};
        const int64_t base = 1'765'000'000;
        // Deliberately out of time order, so the list has to sort: 22 is earliest, then 21 an hour
        // later, then 23 and 24, which share one time.
        const struct {
            int64_t id, type, at;
            const char *path;
            uint64_t size;
        } done[] = {{21, up, base + 3600, "/home/me/Pictures/Cat.png", 830'000},
                    {22, down, base, "/Photos/Beach.jpg", 2'900'000},
                    {23, down, base + 7200, "/Music/Song 01.mp3", 7'400'000},
                    {24, up, base + 7200, "/home/me/Documents/Tax 2025.pdf", 1'100'000}};
        for (const auto &d : done) {
            auto t = task(d.id, d.type, QVTransportTaskStatusFinish, QString::fromUtf8(d.path), d.size, 1);
            t->taskFinishDate = d.at;
            c->finished.append(t);
        }
        return c;
    }();
    return *c;
}

// Hands the widget back, so a scene can create, size and return it in one expression.
QWidget *sized(QWidget *w, int width, int height) {
    w->resize(width, height);
    return w;
}

}  // namespace

// Only "failed" selects the failed rows; any other text gives the waiting ones. Both sets are
// built on the first call, whichever is asked for. This only exchanges the shared commands, so a
// list has to be created or read again to show them.
void useGalleryDownloadRows(const QString &which) {
    static auto *const waiting = [] {
        auto *c = new CannedCommands;
        const int64_t down = QVTransportTaskTypeDownload;
        // Built from local date and time, so the clock reads 10:42:15 in whatever time zone the
        // program runs.
        const int64_t at = QDateTime(QDate(2026, 12, 15), QTime(10, 42, 15)).toSecsSinceEpoch();
        // New tasks from each call: giving these another status does not change the folders of
        // other scenes.
        QList<QVTaskInfoPtr> folders = folderDownloads();
        QVTaskInfoPtr photos = folders[3];
        photos->taskStatus = QVTransportTaskStatusWait;
        // The file its tries stopped at by its path in the folder, too long for the row: cut in its middle.
        photos->taskWait = QVTaskWait::device(at, QStringLiteral("2019/04 Qingdao/IMG_20190412_183512.jpg"));
        QVTaskInfoPtr music = folders[2];
        music->taskStatus = QVTransportTaskStatusWait;
        // Eight seconds after the first row's time, so 10:42:23; the file below stands at
        // 10:42:35. Different times show that each row reads its own wait.
        music->taskWait = QVTaskWait::device(at + 8, QStringLiteral("f003.dat"), true);
        auto file =
            task(71, down, QVTransportTaskStatusWait, QStringLiteral("/Videos/Holiday.mp4"), 52'428'800, 0.3);
        file->taskWait = QVTaskWait::device(at + 20);
        c->downloads = {
            photos, music, file,
            task(72, down, QVTransportTaskStatusWait, QStringLiteral("/Photos/IMG_2042.jpg"), 4'100'000, 0)};
        return c;
    }();
    static auto *const failed = [] {
        auto *c = new CannedCommands;
        QList<QVTaskInfoPtr> folders = folderDownloads();
        // Turns a folder on its way into a failed one. The count is passed apart from the paths
        // because it may be larger than the number of paths kept.
        const auto fail = [](const QVTaskInfoPtr &t, int64_t code, const QStringList &paths, int64_t count) {
            t->taskStatus = QVTransportTaskStatusFail;
            auto item = std::dynamic_pointer_cast<QVTaskFolderInfo>(t->getTaskOperateInfo());
            item->freeCount = 0;
            item->failedCount = count;
            item->commonErrorCode = code;
            item->firstFailed = paths;
        };
        fail(folders[3], kQVFileCutCode, {QStringLiteral("2019/f025.dat"), QStringLiteral("2020/f025.dat")},
             2);
        fail(folders[2], kQVFileSilentCode, {QStringLiteral("Live/2018/Encore (take 2).flac")}, 1);
        // Four failed files with only three paths, so the row has to speak for more files than it
        // can name. "a/1.jpg" and "b/1.jpg" differ only by their folder.
        fail(folders[0], kQVDiskFullCode,
             {QStringLiteral("a/1.jpg"), QStringLiteral("b/1.jpg"), QStringLiteral("2.jpg")}, 4);
        // Two causes from the device's side come first, then the full disk; this is the order of
        // the rows.
        c->downloads = {folders[3], folders[2], folders[0]};
        return c;
    }();
    // Both objects outlive the call, as the shared commands must.
    QVTransferCommands::setShared(which == QLatin1String("failed") ? failed : waiting);
}

// Adds one function for each scene under its name; nothing is built until that function is called.
// The functions capture nothing and reach their tasks through statics, so the map may be kept
// after this function has returned. An entry already stored under the same name is replaced.
void addTransferListGalleryStates(QMap<QString, std::function<QWidget *()>> &m) {
    m["transfers-upload-statuses"] = [] {
        // Set before the view is created, here and in each scene below; the other way round the
        // view could read the commands of the scene before.
        QVTransferCommands::setShared(&canned());
        return sized(appkit::make<QVUploadViewController>(), 900, 480);
    };
    m["transfers-failed-folder-popover"] = [] {
        QVTransferCommands::setShared(&canned());
        auto *frame = new QWidget;
        frame->resize(900, 480);
        auto *list = appkit::make<QVDownloadViewController>(frame);
        list->setGeometry(0, 0, 900, 480);
        // The popover drawn inside the frame, where the picture can hold it.
        auto *popover = new QVTransportShowErrorViewController(frame);
        // Replaces the Qt::Popup flag set in the constructor, so the popover becomes an ordinary
        // child and not a window of its own.
        popover->setWindowFlags(Qt::Widget);
        // Called by hand because the popover is created with plain new. It must come before
        // setTaskInfo, which needs the model, and before setGeometry, since it sets a size of its
        // own.
        popover->viewDidLoad();
        popover->setTaskInfo(canned().downloads.first());
        popover->setGeometry(24, 96, 600, 300);
        // A child widget does not paint its background by itself; without this the list would show
        // through between the popover's parts.
        popover->setAutoFillBackground(true);
        // Keeps the popover above the list, its sibling in the frame.
        popover->raise();
        return frame;
    };
    m["transfers-failed-crafted-names-popover"] = [] {
        QVTransferCommands::setShared(&canned());
        auto *frame = new QWidget;
        frame->resize(900, 480);
        auto *list = appkit::make<QVDownloadViewController>(frame);
        list->setGeometry(0, 0, 900, 480);
        auto *popover = new QVTransportShowErrorViewController(frame);
        popover->setWindowFlags(Qt::Widget);
        popover->viewDidLoad();
        // Built anew at each call and given straight to the popover; the list behind it still
        // shows the canned downloads, and this folder is not among them.
        popover->setTaskInfo(craftedFolder());
        popover->setGeometry(24, 96, 700, 300);
        popover->setAutoFillBackground(true);
        popover->raise();
        return frame;
    };
    m["transfers-download-local-faults"] = [] {
        // Kept in a static because setShared stores only a pointer and the list goes on using the
        // commands after the scene is returned.
        static auto *const faults = [] {
            auto *c = new CannedCommands;
            c->downloads = localFaultDownloads();
            return c;
        }();
        QVTransferCommands::setShared(faults);
        auto *frame = new QWidget;
        frame->resize(900, 480);
        auto *list = appkit::make<QVDownloadViewController>(frame);
        list->setGeometry(0, 0, 900, 480);
        auto *popover = new QVTransportShowErrorViewController(frame);
        popover->setWindowFlags(Qt::Widget);
        popover->viewDidLoad();
        // The last download is the folder whose files met both local faults.
        popover->setTaskInfo(faults->downloads.last());
        // Placed low, from 230 to 470 in a frame 480 high, so the upper rows of the list stay in
        // view with their own errors.
        popover->setGeometry(24, 230, 640, 240);
        popover->setAutoFillBackground(true);
        popover->raise();
        return frame;
    };
    // Failed uploads, the first (a folder with one failed file) selected: the failure reads on the selection.
    m["transfers-upload-failed-selected"] = [] {
        static auto *const failed = [] {
            auto *c = new CannedCommands;
            c->uploads = failedUploads();
            return c;
        }();
        QVTransferCommands::setShared(failed);
        auto *frame = new QWidget;
        frame->resize(900, 300);
        auto *list = appkit::make<QVUploadViewController>(frame);
        list->setGeometry(0, 0, 900, 300);
        // Row 0 is the folder with one failed file; the list receives its rows later, so the
        // selection waits for them.
        selectWhenShown(frame, list, {0});
        return frame;
    };
    // The popover of the folder with one failed file: the count in the singular, the error in words.
    m["transfers-failed-one-file-popover"] = [] {
        // Its own tasks, apart from those of the scene above, though they come from the same
        // builder.
        static auto *const failed = [] {
            auto *c = new CannedCommands;
            c->uploads = failedUploads();
            return c;
        }();
        QVTransferCommands::setShared(failed);
        auto *frame = new QWidget;
        frame->resize(900, 400);
        auto *list = appkit::make<QVUploadViewController>(frame);
        list->setGeometry(0, 0, 900, 400);
        selectWhenShown(frame, list, {0});
        auto *popover = new QVTransportShowErrorViewController(frame);
        popover->setWindowFlags(Qt::Widget);
        popover->viewDidLoad();
        // The same task as the selected row 0, so the row and the popover speak of one folder.
        popover->setTaskInfo(failed->uploads.first());
        popover->setGeometry(24, 140, 600, 200);
        popover->setAutoFillBackground(true);
        popover->raise();
        return frame;
    };
    // Downloads whose bytes stopped a while ago (the relay gone): the running row says it waits for the
    // device, without its last rate or a time left; the row below still moves.
    m["transfers-download-waiting-device"] = [] {
        static auto *const stalled = [] {
            auto *c = new CannedCommands;
            const int64_t down = QVTransportTaskTypeDownload;
            // The status is still the running one; taskWait alone marks the row as stalled. The
            // rate and the time left are filled in on purpose, so the scene shows that they are
            // not displayed.
            auto silent = task(61, down, QVTransportTaskStatusTransport,
                               QStringLiteral("/Videos/Holiday.mp4"), 52'428'800, 0.3);
            silent->taskTransportSpeed = 1'122'000;
            silent->taskResidueTimeStr = QStringLiteral("00:00:34");
            silent->taskWait = QVTaskWait::stalled({});
            // A healthy row for comparison: 45 % of 7,400,000 bytes at 2,097,152 a second is about
            // 1.6 seconds, written as 00:00:02.
            auto moving = task(62, down, QVTransportTaskStatusTransport, QStringLiteral("/Music/Song 02.mp3"),
                               7'400'000, 0.55);
            moving->taskTransportSpeed = 2'097'152;
            moving->taskResidueTimeStr = QStringLiteral("00:00:02");
            c->downloads = {silent, moving,
                            task(63, down, QVTransportTaskStatusWait, QStringLiteral("/Photos/IMG_2042.jpg"),
                                 4'100'000, 0)};
            return c;
        }();
        QVTransferCommands::setShared(stalled);
        return sized(appkit::make<QVDownloadViewController>(), 900, 300);
    };
    // Uploads in the Uploading list as wide as the main window leaves it: one under way below 1 %, one whose
    // bytes stopped and one cut on the road (each showing what the device holds, not what was sent), a
    // scanned folder waiting with its files left, and a paused one; the short names whole.
    m["transfers-upload-rows"] = [] {
        static auto *const rows = [] {
            auto *c = new CannedCommands;
            const int64_t up = QVTransportTaskTypeUpload;
            // 0.005 is half a percent, which a display in whole percents has to treat with care:
            // work has begun, but 1 % is not reached.
            auto slow = task(81, up, QVTransportTaskStatusTransport, QStringLiteral("/home/me/small.bin"),
                             5'046'586'573, 0.005);
            slow->taskTransportSpeed = 2 * 1024 * 1024;
            slow->taskResidueTimeStr = QStringLiteral("00:39:12");
            // The size is 48 MiB. 11 of them were sent (22.9 %), but the device holds only 8.1
            // (16.9 %); the gap makes it visible which figure the row uses.
            auto stalled = task(82, up, QVTransportTaskStatusTransport,
                                QStringLiteral("/home/me/welcome.txt"), 50'331'648, 11.0 / 48);
            stalled->taskWait = QVTaskWait::stalled({});
            stalled->taskHeldProgress = 8.1 / 48;
            // The progress is at its floor while the device holds nothing, so here too the two
            // figures differ.
            auto cut = task(83, up, QVTransportTaskStatusWait, QStringLiteral("/home/me/disk.bin"), 1'000'000,
                            kQVProgressFloor);
            cut->taskHeldProgress = 0;
            cut->taskWait =
                QVTaskWait::device(QDateTime(QDate(2026, 12, 15), QTime(10, 42, 15)).toSecsSinceEpoch());
            // task() makes a file task, so the type is changed and a folder item takes the place
            // of the file. The size 0 given here goes with the file info; the folder brings its
            // own.
            auto folder = task(84, up, QVTransportTaskStatusWait, QStringLiteral("/home/me/Scans"), 0, 0.25);
            folder->taskFileType = QVTransportTaskFileTypeFolder;
            auto item = std::make_shared<QVTaskFolderInfo>();
            item->taskId = 84;
            item->name = QStringLiteral("Scans");
            item->path = QStringLiteral("/home/me/Scans");
            item->isFolder = true;
            // The scan is marked as done, so the 12 files left count as known.
            item->isScanProcess = true;
            item->freeCount = 12;
            item->taskSize = 48'000'000;
            folder->setTaskOperateInfo(item);
            auto paused =
                task(85, up, QVTransportTaskStatusPause, QStringLiteral("/home/me/notes.txt"), 404'480, 0);
            c->uploads = {slow, stalled, cut, folder, paused};
            return c;
        }();
        QVTransferCommands::setShared(rows);
        return sized(appkit::make<QVUploadViewController>(), 700, 360);
    };
    // The road to the device failed: the rows wait and name their next try (a file and a folder), or try it
    // again; a folder whose failed files share one final cause names it; a folder failed as a whole names its
    // cause; a folder whose one failed file the device cut names that file.
    m["transfers-download-retrying"] = [] {
        static auto *const retrying = [] {
            auto *c = new CannedCommands;
            const int64_t down = QVTransportTaskTypeDownload;
            // The first row's next try. The folder's is set eight seconds later, so the two rows
            // name different times.
            const int64_t at = QDateTime(QDate(2026, 12, 15), QTime(10, 42, 15)).toSecsSinceEpoch();
            auto file = task(71, down, QVTransportTaskStatusWait, QStringLiteral("/Videos/Holiday.mp4"),
                             52'428'800, 0.3);
            file->taskWait = QVTaskWait::device(at);
            // Four of the five folders are used, each turned into another case by its index; the
            // waiting "Projects" is left out.
            QList<QVTaskInfoPtr> folders = folderDownloads();
            QVTaskInfoPtr folder = folders[2];
            folder->taskStatus = QVTransportTaskStatusWait;
            folder->taskWait = QVTaskWait::device(at + 8);
            QVTaskInfoPtr full = folders[0];
            full->taskStatus = QVTransportTaskStatusFail;
            auto fullItem = std::dynamic_pointer_cast<QVTaskFolderInfo>(full->getTaskOperateInfo());
            // Four failures with one code in common: the cause is kept on the folder item, not on
            // the task.
            fullItem->failedCount = 4;
            fullItem->commonErrorCode = kQVDiskFullCode;
            QVTaskInfoPtr whole = folders[3];
            whole->taskStatus = QVTransportTaskStatusFail;
            // The opposite case: the code is on the task itself and no single file counts as
            // failed, so the folder failed as a whole.
            whole->taskErrorCode = 110201;
            std::dynamic_pointer_cast<QVTaskFolderInfo>(whole->getTaskOperateInfo())->failedCount = 0;
            // Its pause over, a file tries the device again: no rate yet.
            auto again = task(72, down, QVTransportTaskStatusTransport, QStringLiteral("/Music/Concert.flac"),
                              31'457'280, 0.25);
            again->taskWait = QVTaskWait::retrying();
            // A folder with one file the device cut on every try: the row names that file.
            QVTaskInfoPtr cut = folders[1];
            cut->taskStatus = QVTransportTaskStatusFail;
            auto cutItem = std::dynamic_pointer_cast<QVTaskFolderInfo>(cut->getTaskOperateInfo());
            // Exactly one failed file with its path given, which lets the row name the file and
            // not a number of files.
            cutItem->failedCount = 1;
            cutItem->commonErrorCode = kQVFileCutCode;
            cutItem->firstFailed = {QStringLiteral("f200.bin")};
            // The order of the rows: the two files first, then the waiting folder, then the three
            // failed ones.
            c->downloads = {file, again, folder, full, whole, cut};
            return c;
        }();
        QVTransferCommands::setShared(retrying);
        return sized(appkit::make<QVDownloadViewController>(), 900, 360);
    };
    // A clash is the only row: start all offers it, pause all has nothing to do.
    m["transfers-upload-clash-only"] = [] {
        static auto *const clash = [] {
            auto *c = new CannedCommands;
            c->uploads = {task(51, QVTransportTaskTypeUpload, QVTransportTaskStatusSameName,
                               QStringLiteral("/home/me/Slides.pptx"), 8'000'000, 0)};
            return c;
        }();
        QVTransferCommands::setShared(clash);
        return sized(appkit::make<QVUploadViewController>(), 900, 300);
    };
    // Folder downloads before and after their scan: a count of files left only once it is known.
    m["transfers-download-folders"] = [] {
        static auto *const folders = [] {
            auto *c = new CannedCommands;
            // The folders as the builder makes them, without the changes that other scenes apply.
            c->downloads = folderDownloads();
            return c;
        }();
        QVTransferCommands::setShared(folders);
        return sized(appkit::make<QVDownloadViewController>(), 900, 380);
    };
    // Every state's start/pause button and size.
    m["transfers-download-row-states"] = [] {
        static auto *const states = [] {
            auto *c = new CannedCommands;
            c->downloads = rowStateDownloads();
            return c;
        }();
        QVTransferCommands::setShared(states);
        return sized(appkit::make<QVDownloadViewController>(), 900, 400);
    };
    m["transfers-finished"] = [] {
        QVTransferCommands::setShared(&canned());
        return sized(appkit::make<QVTransportFinishedViewController>(), 900, 400);
    };
    // In a narrow window the state column keeps the width of its line: the names have the rest.
    m["transfers-finished-narrow"] = [] {
        QVTransferCommands::setShared(&canned());
        // The same records as the scene above at 640 instead of 900 pixels, so the two pictures
        // differ only by width.
        return sized(appkit::make<QVTransportFinishedViewController>(), 640, 300);
    };
    // "Show in folder" where no file manager answers and no program opens folders: the sheet names the
    // folder.
    m["transfers-show-in-folder-failed"] = [] {
        QVTransferCommands::setShared(&canned());
        auto *list = sized(appkit::make<QVTransportFinishedViewController>(), 900, 400);
        const QString folder = QDir::temp().filePath(QStringLiteral("Tessera gallery/Downloads"));
        // Folder and file are really created in the temporary directory, so the failure shown
        // comes from the folder program and not from a missing path. Running the scene again finds
        // them there and does no harm to the picture.
        QDir().mkpath(folder);
        QFile(folder + QStringLiteral("/Holiday 2024.jpg")).open(QIODevice::WriteOnly);
        auto t = task(40, QVTransportTaskTypeDownload, QVTransportTaskStatusFinish,
                      QStringLiteral("/Photos/Holiday 2024.jpg"), 2'400'000, 1);
        // With this target the file lies at the folder plus its name, where it was just created.
        t->setTaskTargetPath(folder);
        // "false" is the Unix command that does nothing but exit with a failure. It has to be set
        // before the action below, which starts the folder program.
        appkit::Workspace::setFolderProgramForTests(QStringLiteral("false"));
        // The task need not be in the list; the list is passed as the widget the sheet belongs to.
        QVOperateButtonsCell::showFileLocationButtonAction(t, list);
        // The sheet comes once the program has failed.
        QMessageBox *sheet = nullptr;
        // The failure arrives through events, so a local loop runs and looks for the sheet every
        // 20 ms. It ends when the sheet is found or after 10 seconds.
        QEventLoop wait;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            sheet = list->findChild<QMessageBox *>(QStringLiteral("transfers.showInFolderFailed"));
            if (sheet) wait.quit();
        });
        poll.start(20);
        // Bound to the loop object, so if the sheet comes early this timer has no effect once the
        // loop is destroyed.
        QTimer::singleShot(10'000, &wait, &QEventLoop::quit);
        wait.exec();
        // The sheet was found among the list's descendants, so the list still owns it. Without a
        // sheet the list itself is returned, and the picture shows that none came.
        return sheet ? static_cast<QWidget *>(sheet) : list;
    };
    // The question before a task is deleted (its delete button): files already transferred stay.
    m["transfers-delete-question"] = [] {
        QVTransferCommands::setShared(&canned());
        auto *list = appkit::make<QVUploadViewController>();
        list->resize(900, 480);
        // The question is asked by the cell object that serves the operate column, so it is
        // fetched from the table. If it is of another type the pointer is null and the plain list
        // is returned.
        auto *cell = dynamic_cast<QVOperateButtonsCell *>(
            list->tableView()->itemDelegateForColumn(QVTransferTaskModel::OperateColumn));
        // Task and row have to match: uploads[2] is the paused report, shown in row 2.
        if (cell) cell->deleteButtonAction(canned().uploads[2], 2);
        // Looked for at once, with no waiting loop: the box is expected to exist when
        // deleteButtonAction returns.
        auto *box = list->findChild<QMessageBox *>(QStringLiteral("transfers.deleteConfirm"));
        return box ? static_cast<QWidget *>(box) : list;
    };
    // No task at all: each list says so in words.
    static CannedCommands *const none = new CannedCommands;
    // `none` is a static, so these functions can use it without a capture after the registration
    // is over. Its lists are empty because nothing is ever added, and all three empty scenes share
    // it.
    m["transfers-upload-empty"] = [] {
        QVTransferCommands::setShared(none);
        return sized(appkit::make<QVUploadViewController>(), 900, 400);
    };
    m["transfers-download-empty"] = [] {
        QVTransferCommands::setShared(none);
        return sized(appkit::make<QVDownloadViewController>(), 900, 400);
    };
    // successDatas filters an empty list here, so both directions come back without a record.
    m["transfers-finished-empty"] = [] {
        QVTransferCommands::setShared(none);
        return sized(appkit::make<QVTransportFinishedViewController>(), 900, 400);
    };
}
