// The terminal's lines of the transfers. A try the road to the device fails is information (the SDK's lines
// of it and the job's, in the log file): the program tries again by itself. What the user may act on is an
// error line naming the file, once per cause: a task that waits for the device with a pause between its
// tries (a download the device holds, a file it cuts on every try), said when the wait begins and not at each
// try, until the task ends (a stop the program resumes by itself keeps what was said); a file that fails for
// good after its tries.
#pragma once

#include <QString>
#include <cstdint>

class QVTransferFailureLines {
  public:
    // What a task's line names: its direction (QVTransportTaskTypeUpload or ...Download), its item's name,
    // and the file of a folder the tries stopped at (its path in the folder; empty: the item itself).
    struct Subject {
        int64_t taskId = 0;
        int64_t type = 0;
        QString item;
        QString file;
    };
    // The task waits for the device after `code` (a transient code) met its file, `pauseMs` before its next
    // try. An error line when the wait is the user's to see and the road reached the device (`reached`: the
    // device answered in the try, or the failure was not a refusal on the way): a pause before the next try,
    // or the same file and cause twice in a row (a try at once did not mend it: a download the device holds,
    // a file it cuts at the same place); once per file and cause of the task until it ends (forget). Else
    // information: a cut mended by the next try is nothing the user acts on.
    static void waits(const Subject &s, int64_t code, bool reached, int64_t pauseMs);
    // The file failed for good with `code` (kQVFileCutCode, kQVFileSilentCode) after `tries` tries the device
    // answered: an error line. A folder sets it aside and goes on.
    static void failed(const Subject &s, int64_t code, int tries);
    // The task ended (finished, failed, paused by the user, its name taken): its next run says its causes
    // again, and nothing of it is kept.
    static void forget(int64_t taskId);

    // The words of a transient `code` as the line says them ("the device cut the connection").
    static QString roadWords(int64_t code);
};
