// Renaming one device entry (63) as a job, for every window that renames (the file browser, the hidden
// space): the request, a time-out when the device stops answering, the folder holding the entry as the
// changed folder (its open lists show the new name), and on success the entry itself takes its new name and
// path (a file also its type and icon) before the result is heard. replyKey() gives the words of an ending.
#pragma once

#include <QString>

#include "jobs/QVDeviceWait.h"
#include "jobs/QVRequestJob.h"
#include "model/QVFileInfo.h"
#include "service/QVNasStorageService.h"

class QVRenameJob final : public QVOperationJob {
  public:
    // Longer than the link's own wait on either road (QVDeviceWait.h).
    static constexpr int64_t kTimeoutMs = kQVDeviceAnswerTimeoutMs;

    // `storage` null: the signed-in device user's storage service.
    QVRenameJob(QVFileInfoPtr entry, QString newName, QString newPath, QObject *parent = nullptr,
                QVNasStorageServicePtr storage = nullptr);

    const QVFileInfoPtr &entry() const { return m_entry; }
    // The key of the words a window shows for a rename that ended with `code`.
    static QString replyKey(int64_t code);

  private:
    QVFileInfoPtr m_entry;
};
