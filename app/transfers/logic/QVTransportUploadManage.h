// The upload runner: sends an upload task's local files one by one into the chosen device folder
// (framework command 119); a file whose device path has a refused component is never sent (-3). Each
// file that arrives is posted with its device folder, so an open list of it shows the file.
#pragma once

#include "transfers/logic/QVTransportFileRunner.h"

class QVTransportUploadManage final : public QVTransportFileRunner {
  public:
    // Builds the file list, reports status 1 (at 0.01 at least) and starts the first file.
    static std::shared_ptr<QVTransportUploadManage> initWithData(const QVTaskInfoPtr &task,
                                                                 Completion completion,
                                                                 QVNasStorageServicePtr storage = nullptr,
                                                                 Store store = nullptr, Plan plan = {});
    // Stops with status 3.
    void pauseUploadTask() { pauseTask(); }

  private:
    using QVTransportFileRunner::QVTransportFileRunner;
    QVNasRequestInfoPtr sendFile(const QVFolderTaskFileEntry &entry, const QVNasLane &lane,
                                 QVNasTransportProgressBlock progress, QVNasCompletionBlock completion,
                                 int64_t *refusal) override;
    void cancelRequest(const QVNasRequestInfoPtr &request) override;
    void fileDone(const QVFolderTaskFileEntry &entry) override;
    static bool becameLink(const QString &top, const QString &path);
    const char *directionName() const override { return "上传"; }
};
