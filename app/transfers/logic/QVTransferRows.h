// What the transfer lists show of a task and which of their commands apply, without a widget: the size and
// state texts of a row, the start/pause button's look, the bulk buttons, the local path a row reveals, the
// finished rows of both directions and the failed files of a folder task.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

#include "transfers/logic/QVTaskInfo.h"

class QVTaskDBMannager;

namespace transferlist {

// A count of bytes as every figure of the rows writes it: the number and its unit together ("0KB" as
// "395KB"), a count below 1 KB in the language's words.
QString sizeFigure(uint64_t bytes);

// The share (0 to 1) a row shows as done: a task that waits (for its turn, for the device, for a session)
// or is paused shows what is held where its bytes go: an upload what the device is known to hold (its
// last check's answer and the files it took), a download its partial file on the disk when looked at; an
// upload whose bytes stopped shows what the device holds too, not what left this computer; any other task
// its progress. The run's floor reads 0.
double shownProgress(const QVTaskInfo &task);
// Whether the row of `task` shows what the disk holds of it (a download of one file, paused or waiting):
// the list looks at its partial file on a worker.
bool showsDiskBytes(const QVTaskInfo &task);
// The partial file of such a download (empty: none can be named). Only the name: nothing is looked at.
QString partialFilePath(QVTaskInfo &task);

// "done/total" while the task moves data; at any other status "done/total" once bytes have moved, else (and
// once finished) the total; empty while the total is not known (a folder before its scan). Done is
// shownProgress's share of the total.
QString sizeText(QVTaskInfo &task);

// The state column's words and colour: QVTaskInfo::rowWords() ("speed/S  time left" while the task moves
// data at a speed, what it waits for while it waits for the device, else its detail; red while failed; a
// wait's two lines).
using StateText = QVTaskRowWords;
StateText stateText(QVTaskInfo &task);

// The state column's tooltip: its words, and below them the first few files of a folder that failed (by
// their paths in the folder) when the words do not name them.
QString stateTooltip(QVTaskInfo &task);

// A failure that starting again cannot undo: the name itself is refused (the device's, or one this
// computer cannot take), and stays what it is.
bool failsWhateverTheStart(int64_t status, int64_t errorCode);

// A row as the bulk buttons see it.
struct RowStatus {
    // Not explicit: a bare status is a row without an error code.
    RowStatus(int64_t s, int64_t code = 0, bool still = false)
        : status(s), errorCode(code), standsStill(still) {}
    int64_t status;
    int64_t errorCode;
    // Its bytes stand still for something besides its turn (QVTaskWait::standsStill): waiting to try again
    // after the road to the device failed, or under way with nothing moving, waiting for the device or for
    // its own disk.
    bool standsStill;
};

// Start all, pause all and delete all for a list's rows: start all for a paused, clashing or failed task
// (not one whose start cannot succeed) and for one waiting to try the device again (it tries at once),
// pause all for a task under way (checked, waiting or moving data), delete all for any.
struct TopButtons {
    bool startAll = false;
    bool pauseAll = false;
    bool deleteAll = false;
    bool operator==(const TopButtons &) const = default;
};
TopButtons topButtons(const QList<RowStatus> &rows);

// The start/pause button of a row: checked, its image, its tooltip key, and whether a click does anything
// (a start that cannot succeed is drawn grey and does nothing).
struct BeginButton {
    bool on = false;
    const char *image = "transport_start";
    const char *tooltip = "QV_MAC_Transfer_Start";
    bool enabled = true;
};
BeginButton beginButton(int64_t status, int64_t errorCode = 0);

// What a click on the start/pause button does, given the button's state after the click.
enum class BeginAction { Start, Pause };
BeginAction beginAction(int64_t status, bool buttonOnAfterClick);

// The local file or folder of a row: an upload's source, a download's target (empty: none). Only the
// name: nothing is looked at on the disk.
QString localPath(QVTaskInfo &task);
// The same, empty when nothing is there (it looks at the disk: not for the main thread).
QString existingLocalPath(QVTaskInfo &task);

// The finished tasks of both directions, earliest finish first; equal finish times by task id.
QList<QVTaskInfoPtr> finishedRows(const QList<QVTaskInfoPtr> &uploads, const QList<QVTaskInfoPtr> &downloads);

// The error column of the failed file `fileName`: the error table's words for its code, naming the file
// when they are about its name.
QString failedFileErrorText(int64_t errorCode, const QString &fileName = QString());

// A task whose files may be changed: not while it is checked, waits to run or moves data.
bool canEditFailedFiles(const QVTaskInfo &task);

// Drops the failed file with `cacheName` from a failed folder task: from its failed list, from its file
// list (the last entry of that key) and from the task database. False, changing nothing, while the task
// is active or when no failed file has that key.
bool removeFailedFile(QVTaskInfo &task, const QString &cacheName, QVTaskDBMannager &db);

}  // namespace transferlist
