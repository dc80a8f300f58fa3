/*
 * Words and logs a transfer's waits for the device and its final failures. waits() keeps a record
 * for each task id, under a mutex, to decide whether a wait is logged as an error or only as
 * information; forget() drops that record. failed() logs an error each time and leaves the record
 * alone.
 */
#include "transfers/logic/QVTransferFailureLines.h"

#include <QHash>
#include <QSet>
#include <mutex>

#include "platform/Log.h"
#include "tools/QVResultCodes.h"
#include "transfers/logic/QVTaskInfo.h"

namespace {

std::mutex g_mu;
// Each task's last wait (its direction, item, file and cause), how many waits in a row they stopped it, and
// the causes its error lines said.
struct LastWait {
    QString key;
    int count = 0;
    // Holds whole keys, not causes alone: the same cause on another file of the folder can still
    // be said.
    QSet<QString> said;
};
QHash<int64_t, LastWait> g_last;

QString what(const QVTransferFailureLines::Subject &s) {
    const QString direction =
        s.type == QVTransportTaskTypeUpload ? QStringLiteral("upload") : QStringLiteral("download");
    // Both names go into one arg() call, so a "%1" inside a file name is not taken for a
    // placeholder.
    if (s.file.isEmpty()) return QStringLiteral("the %1 of \"%2\"").arg(direction, s.item);
    return QStringLiteral("the %1 of \"%2\" in the folder \"%3\"").arg(direction, s.file, s.item);
}

QString capitalised(QString text) {
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

}  // namespace

// Codes that share words count as one cause in waits(), since its key is built from these words: a
// closed socket followed by a lost connection continues the same count.
QString QVTransferFailureLines::roadWords(int64_t code) {
    switch (code) {
        case kQVDownloadCutCode:
        case kQVSocketClosedCode:
        case kQVConnectionLostCode:
        case kQVConnectionLostOtherCode:
        case kQVSocketIoCode:
            return QStringLiteral("the device cut the connection");
        case kQVLinkFailedCode:
            return QStringLiteral("the connection to the device failed");
        case kQVDeviceUnreachableCode:
            return QStringLiteral("the device cannot be reached");
        default:
            return QStringLiteral("the device did not answer");
    }
}

void QVTransferFailureLines::waits(const Subject &s, int64_t code, bool reached, int64_t pauseMs) {
    const QString cause = roadWords(code);
    bool say = false;
    {
        // The task's item too: task ids start again with another account's queue.
        const QString key = QStringLiteral("%1\n%2\n%3\n%4").arg(s.type).arg(s.item, s.file, cause);
        std::lock_guard lk(g_mu);
        LastWait &last = g_last[s.taskId];
        // Another file or cause restarts the count, but `said` stays: going from file A to B and
        // back to A does not repeat A's error line.
        if (last.key != key) {
            last.key = key;
            last.count = 0;
        }
        ++last.count;
        // With no pause, the first wait (count 1) is information, the second (count 2) an error,
        // the third information again because its key is in `said`. With a pause of 5000 ms the
        // first is already an error. Waits with `reached` false still raise the count.
        say = reached && !last.said.contains(key) && (pauseMs > 0 || last.count >= 2);
        if (say) last.said.insert(key);
    }
    const QString line =
        QStringLiteral("%1 waits: %2; it is tried again by itself").arg(capitalised(what(s)), cause);
    if (say)
        PLAT_LOG(::plat::LogLevel::Error, "QV_APP", line);
    else
        PLAT_LOG(::plat::LogLevel::Info, "QV_APP",
                 QStringLiteral("task %1: %2 (%3, next try in %4 ms)")
                     .arg(s.taskId)
                     .arg(line)
                     .arg(code)
                     .arg(pauseMs));
}

// Clears the count and the causes said, so the id's next wait can be logged as an error again.
void QVTransferFailureLines::forget(int64_t taskId) {
    std::lock_guard lk(g_mu);
    g_last.remove(taskId);
}

void QVTransferFailureLines::failed(const Subject &s, int64_t code, int tries) {
    const QString how = code == kQVFileSilentCode
                            ? QStringLiteral("the device did not answer for it %1 times")
                            : QStringLiteral("the device cut it %1 times");
    PLAT_LOG(
        ::plat::LogLevel::Error, "QV_APP",
        QStringLiteral("%1 failed: %2; %3")
            .arg(capitalised(what(s)), how.arg(tries),
                 s.file.isEmpty() ? QStringLiteral("Start tries it again")
                                  : QStringLiteral("the folder goes on without it, Start tries it again")));
}
