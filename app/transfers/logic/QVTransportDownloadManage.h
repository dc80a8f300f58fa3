// The download runner: fetches a download task's files one by one into the local folder the user chose
// (framework command 51), each target checked to lie inside the task's folder first.
#pragma once

#include <sys/types.h>

#include <utility>

#include "transfers/logic/QVSafeLocalPath.h"
#include "transfers/logic/QVTransportFileRunner.h"

class QVTransportDownloadManage final : public QVTransportFileRunner {
  public:
    // Builds the file list, creates the missing local folders and starts the first file.
    static std::shared_ptr<QVTransportDownloadManage> initWithData(const QVTaskInfoPtr &task,
                                                                   Completion completion,
                                                                   QVNasStorageServicePtr storage = nullptr,
                                                                   QVTaskDBMannager *db = nullptr,
                                                                   QObject *jobParent = nullptr);
    // The download's side files of `name` in `folder` (data so far, resume records, id).
    static void removeSideFiles(const QString &folder, const QString &name);
    // Those of every file of a download task.
    static void removeTaskSideFiles(const QVTaskInfoPtr &task);
    // The (folder, name) of every file of a download task whose side files may stand, its item read with
    // `db` (on the database's lane); removed with removeSideFiles elsewhere.
    static QList<QPair<QString, QString>> taskSideFiles(const QVTaskInfoPtr &task, QVTaskDBMannager &db);
    static constexpr int64_t kDeviceFileChanged = kQVDownloadIdMismatchCode;

    // Stops with status 3.
    void pauseDownloadTask() { pauseTask(); }

  private:
    using QVTransportFileRunner::QVTransportFileRunner;
    QVNasRequestInfoPtr sendFile(const QVFolderTaskFileEntry &entry, QVNasTransportProgressBlock progress,
                                 QVNasCompletionBlock completion) override;
    void cancelRequest(const QVNasRequestInfoPtr &request) override;
    const char *directionName() const override { return "下载"; }
    bool isWholeAtTarget(const QVFolderTaskFileEntry &entry) const override;
    QString localFolderFor(const QVFolderTaskFileEntry &entry, int64_t *refusal);
    // Resolves (and makes) the local folder of `operatePath` below the task's folder; false with the code
    // to book when no file may be written there.
    bool openLocalFolder(const QString &operatePath, int64_t *refusal);
    void fileFailed() override { m_localFolder = {}; }  // resolved again for the next file
    bool stillNamesLocalFolder() const;

    // The local folder of the last file, resolved once for all its files: its entry's folder text, the
    // descriptor reached without following a link, and its path.
    QString m_localFolderKey;
    qvsafe::Resolved m_localFolder;
    QString m_localFolderPath;
    std::pair<dev_t, ino_t> m_localFolderId{};
    // The device file changed between attempts: the side files go and the file is fetched from zero.
    bool restartAfter(int64_t code, const QVFolderTaskFileEntry &entry) override;
};
