#include "transfers/logic/QVTransferRows.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVSafeLocalPath.h"
#include "transfers/logic/QVTaskDBMannager.h"

namespace transferlist {

QString sizeFigure(uint64_t bytes) {
    // The zero of the size texts is written with a space ("0 KB"); beside the other figures of a row it
    // reads as they do.
    if (bytes == 0) return QStringLiteral("0KB");
    return QVPrivateTools::formattedFileSize(bytes);
}

namespace {
bool stands(const QVTaskInfo &task) {
    return task.taskStatus == QVTransportTaskStatusPause || task.taskStatus == QVTransportTaskStatusWait;
}
}  // namespace

bool showsDiskBytes(const QVTaskInfo &task) {
    return task.taskType == QVTransportTaskTypeDownload && task.taskFileType == QVTransportTaskFileTypeFile &&
           stands(task);
}

QString partialFilePath(QVTaskInfo &task) {
    const QVNasFileInfoPtr item = task.getTaskOperateInfo();
    if (!item || task.taskTargetPath().isEmpty() || !qvsafe::safeChildName(item->name)) return QString();
    const std::vector<std::string> side = qvsafe::downloadSideNames(item->name.toStdString());
    if (side.empty()) return QString();
    return QDir(task.taskTargetPath()).filePath(QString::fromStdString(side.front()));
}

double shownProgress(const QVTaskInfo &task) {
    double progress = task.taskProgress;
    if (task.taskType == QVTransportTaskTypeUpload && task.taskHeldProgress >= 0) {
        // Standing still (paused, waiting for its turn, the device or a session) or its bytes stopped under
        // way, the device's figure whatever the last run reported: what left may not have reached the
        // device, and a new try's first block, sent from the file's start, is not what the device holds.
        if (stands(task) || task.taskWait.standsStill())
            progress = task.taskHeldProgress > 0 ? task.taskHeldProgress : kQVProgressFloor;
    }
    if (showsDiskBytes(task) && task.taskDiskBytes >= 0 && task.heldItem() && task.heldItem()->size > 0)
        progress = task.taskDiskBytes > 0
                       ? static_cast<double>(task.taskDiskBytes) / static_cast<double>(task.heldItem()->size)
                       : kQVProgressFloor;
    if (progress == kQVProgressFloor) return 0;
    return std::clamp(progress, 0.0, 1.0);
}

QString sizeText(QVTaskInfo &task) {
    const int64_t total = task.getTaskTotalBytes();
    const bool moving = task.taskStatus == QVTransportTaskStatusTransport;
    // A folder's total is its scan's: none before it.
    if (!moving && total <= 0 && task.taskFileType == QVTransportTaskFileTypeFolder) return QString();
    const auto done = static_cast<uint64_t>(static_cast<double>(total) * shownProgress(task));
    const QString all = sizeFigure(static_cast<uint64_t>(std::max<int64_t>(total, 0)));
    // Nothing moved yet, or all of it: the total alone.
    if (!moving && (done == 0 || task.taskStatus == QVTransportTaskStatusFinish)) return all;
    return QStringLiteral("%1/%2").arg(sizeFigure(done), all);
}

StateText stateText(QVTaskInfo &task) {
    return task.rowWords();
}

QString stateTooltip(QVTaskInfo &task) {
    const QString text = stateText(task).text;
    const auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(task.heldItem());
    if (!folder || task.taskFileType != QVTransportTaskFileTypeFolder) return text;
    const QStringList named = folder->firstFailedPaths();
    if (named.isEmpty() || (named.size() == 1 && text.contains(named.first()))) return text;
    QStringList lines{text};
    lines += named;
    if (folder->errorCount() > named.size()) lines << QStringLiteral("…");
    return lines.join(QLatin1Char('\n'));
}

bool failsWhateverTheStart(int64_t status, int64_t errorCode) {
    return status == QVTransportTaskStatusFail &&
           (errorCode == kQVRefusedNameCode || errorCode == kQVUnsafeLocalNameCode);
}

TopButtons topButtons(const QList<RowStatus> &rows) {
    TopButtons b;
    if (rows.isEmpty()) return b;
    b.deleteAll = true;
    for (const RowStatus &r : rows) {
        switch (r.status) {
            case QVTransportTaskStatusPause:
            case QVTransportTaskStatusSameName:
                b.startAll = true;
                break;
            case QVTransportTaskStatusFail:
                if (!failsWhateverTheStart(r.status, r.errorCode)) b.startAll = true;
                break;
            // Pause all stops what is under way; paused, clashing, failed and finished tasks it leaves.
            case QVTransportTaskStatusWait:
                if (r.standsStill) b.startAll = true;
                b.pauseAll = true;
                break;
            case QVTransportTaskStatusTransport:
            case QVTransportTaskStatusPrepare:
                // Under way but showing no progress (waiting for the device or its disk): Start tries now.
                if (r.standsStill) b.startAll = true;
                b.pauseAll = true;
                break;
            default:
                break;
        }
    }
    return b;
}

BeginButton beginButton(int64_t status, int64_t errorCode) {
    switch (status) {
        case QVTransportTaskStatusTransport:
        case QVTransportTaskStatusPrepare:  // being checked or scanned: a click pauses it
        case QVTransportTaskStatusWait:
            return {true, "transport_pause", "QV_MAC_Music_Pause"};
        case QVTransportTaskStatusSameName:
            // Stopped until the user chooses: starting it saves the item under a free "name(n)".
            return {false, "transport_start", "QV_Tasklist_Start_New_Name"};
        default:
            if (failsWhateverTheStart(status, errorCode))
                return {false, "transport_start", "QV_Tasklist_Start_Name_Refused", false};
            return {false, "transport_start", "QV_MAC_Transfer_Start"};
    }
}

BeginAction beginAction(int64_t status, bool buttonOnAfterClick) {
    // A task being checked is always paused, whatever the button showed.
    if (status == QVTransportTaskStatusPrepare) return BeginAction::Pause;
    return buttonOnAfterClick ? BeginAction::Start : BeginAction::Pause;
}

QString localPath(QVTaskInfo &task) {
    const QVNasFileInfoPtr item = task.getTaskOperateInfo();
    if (!item) return QString();
    if (task.taskType == QVTransportTaskTypeUpload) return item->path;
    if (!task.taskTargetPath().isEmpty() && !item->name.isEmpty())
        return QDir(task.taskTargetPath()).filePath(item->name);
    return QString();
}

QString existingLocalPath(QVTaskInfo &task) {
    const QString path = localPath(task);
    if (path.isEmpty() || !QFileInfo::exists(path)) return QString();
    return path;
}

QList<QVTaskInfoPtr> finishedRows(const QList<QVTaskInfoPtr> &uploads,
                                  const QList<QVTaskInfoPtr> &downloads) {
    QList<QVTaskInfoPtr> rows = uploads + downloads;
    rows.removeAll(nullptr);
    std::stable_sort(rows.begin(), rows.end(), [](const QVTaskInfoPtr &a, const QVTaskInfoPtr &b) {
        if (a->taskFinishDate != b->taskFinishDate) return a->taskFinishDate < b->taskFinishDate;
        return a->task_id < b->task_id;
    });
    return rows;
}

QString failedFileErrorText(int64_t errorCode, const QString &fileName) {
    return QVPrivateTools::getErrorMessageNaming(errorCode, fileName);
}

bool canEditFailedFiles(const QVTaskInfo &task) {
    return task.taskStatus != QVTransportTaskStatusTransport &&
           task.taskStatus != QVTransportTaskStatusPrepare && task.taskStatus != QVTransportTaskStatusWait;
}

bool removeFailedFile(QVTaskInfo &task, const QString &cacheName, QVTaskDBMannager &db) {
    if (!canEditFailedFiles(task) || cacheName.isEmpty()) return false;
    const auto folder = std::dynamic_pointer_cast<QVTaskFolderInfo>(task.getTaskOperateInfo(db));
    if (!folder) return false;
    const auto hasKey = [&](const QVFolderTaskFileEntry &e) {
        return e.fileInfo && e.fileInfo->cacheName() == cacheName;
    };
    const auto failed = std::find_if(folder->errorFileInfos.begin(), folder->errorFileInfos.end(), hasKey);
    if (failed == folder->errorFileInfos.end()) return false;
    folder->errorFileInfos.erase(failed);
    for (qsizetype i = folder->fileInfos.size() - 1; i >= 0; --i) {
        if (hasKey(folder->fileInfos[i])) {
            folder->fileInfos.removeAt(i);
            break;
        }
    }
    // The failed files are rows of the folder file table too: the removal outlives the program.
    folder->deleteFileInfo(cacheName, db);
    return true;
}

}  // namespace transferlist
