// The download runner: fetches a download task's files one by one into the local folder the user chose
// (framework command 51), each target checked to lie inside the task's folder first.
#pragma once

#include <sys/types.h>

#include <QHash>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "transfers/logic/QVSafeLocalPath.h"
#include "transfers/logic/QVTransportFileRunner.h"

class QVTransportDownloadManage final : public QVTransportFileRunner {
  public:
    // Builds the file list, creates the missing local folders and starts the first file.
    static std::shared_ptr<QVTransportDownloadManage> initWithData(const QVTaskInfoPtr &task,
                                                                   Completion completion,
                                                                   QVNasStorageServicePtr storage = nullptr,
                                                                   Store store = nullptr, Plan plan = {});
    // A file of a download task whose side files may stand: its local folder and name, and the size of the
    // device file (-1: not known).
    struct SideFilesOf {
        QString folder;
        QString name;
        qint64 size = -1;
    };
    // The download's side files of `name` in `folder` (data so far, resume records, id), and the empty claim
    // of the name that a placement killed before its rename left (removeLeftClaim; `size` the device file's).
    static void removeSideFiles(const QString &folder, const QString &name, qint64 size);
    // As removeSideFiles, saying whether they are gone (or were not there): false when the disk failed,
    // or a download is still at work on them (a stopped run's request ending): tried again later. The id
    // file goes last, so that what stays is still known as this program's by it.
    static bool removeLeft(const QString &folder, const QString &name, qint64 size);
    // Removes `root` (a folder download's own folder, made by its run) and the folders below it, deepest
    // first, each that is empty then; no link is followed, and a folder that holds anything stays. False
    // when the disk failed.
    static bool removeEmptyFolders(const QString &root);
    // Removes the empty file at `name` in the folder `folderFd` when it is the claim of the name a placement
    // made and did not finish (a kill between the claim and the rename over it) for a file of `size` bytes,
    // never another file. True when removed.
    static bool removeLeftClaim(int folderFd, const std::string &name, qint64 size);
    // Every file of a download task whose side files may stand, its item read with `db` (on the database's
    // lane); removed with removeSideFiles elsewhere.
    static QList<SideFilesOf> taskSideFiles(const QVTaskInfoPtr &task, QVTaskDBMannager &db);
    // Removes the side files of `name` in the folder `folderFd` unless a download is at work on them (its
    // partial file locked, in this process or another): then nothing is touched. True when removed (or
    // none there). On the request's worker.
    static bool removeIdleSideFiles(int folderFd, const std::string &name);
    // Whether the local folder `path` (itself no link) holds, at any depth, a partial download of this
    // program that no download is at work on: a partial file beside its id file, which names the device
    // file it is part of (its digest of the planned path, size and date). Such a folder is the work of a
    // download whose task was lost (its queue set aside): a new download of the same folder goes on in
    // it, each partial resumed where its id is the device file's, and nothing there is replaced. A folder
    // of the user's own holds none. At most kPartialLookEntries entries are looked at; no link is followed.
    // On a worker.
    static bool holdsIdlePartials(const QString &path);
    static constexpr int kPartialLookEntries = 100'000;
    // Side files at a file's name hold another id (see kQVDownloadIdMismatchCode).
    static constexpr int64_t kDeviceFileChanged = kQVDownloadIdMismatchCode;

    // Stops with status 3.
    void pauseDownloadTask() { pauseTask(); }

  private:
    using QVTransportFileRunner::QVTransportFileRunner;
    QVNasRequestInfoPtr sendFile(const QVFolderTaskFileEntry &entry, const QVNasLane &lane,
                                 QVNasTransportProgressBlock progress, QVNasCompletionBlock completion,
                                 int64_t *refusal) override;
    void cancelRequest(const QVNasRequestInfoPtr &request) override;
    const char *directionName() const override { return "下载"; }
    bool isWholeAtTarget(const QVFolderTaskFileEntry &entry) const override;
    // A local folder resolved below the task's folder: the descriptor reached without following a link,
    // its path and its identity (the SDK writes by path: the path must still lead there). Shared with the
    // workers that check a file's names in it.
    struct LocalFolder {
        qvsafe::Resolved dir;
        QString path;
        std::pair<dev_t, ino_t> id{};
        bool stillNamed() const;
    };
    // The local folder of `entry` (whose device name is `deviceName`), from this run's folders or resolved
    // now (a walk, on the feed's thread); null with the code to book when no file may be written there.
    std::shared_ptr<const LocalFolder> localFolderFor(const QVFolderTaskFileEntry &entry,
                                                      const QString &deviceName, int64_t *refusal);
    // Resolves (and makes) the local folder of `operatePath` below `root` (cleaned); null with the code to
    // book when no file may be written there. Any thread.
    static std::shared_ptr<const LocalFolder> resolveLocalFolder(const QString &root,
                                                                 const QString &operatePath,
                                                                 int64_t *refusal);
    // What stands in the way of writing `file` (and its side files) into `folder`: 0 or the code to book.
    // On the worker, before the exchange.
    static int64_t localRefusal(std::shared_ptr<const LocalFolder> folder, const QString &root,
                                const QString &operatePath, const std::string &file);
    // A failed file's folder is resolved again for the next file there.
    void fileFailed(const QVFolderTaskFileEntry &entry) override;

    // The local folders of this run, each resolved once for all its files (by entry folder text), for
    // the task's folder `m_localFoldersRoot`. A run lives for one start of its task: a restart resolves
    // anew. At most kMaxLocalFolders are kept (their descriptors stay open).
    static constexpr int kMaxLocalFolders = 32;
    std::mutex m_localFoldersMu;  // the feed's threads send; main drops a failed file's folder
    QHash<QString, std::shared_ptr<const LocalFolder>> m_localFolders;
    QString m_localFoldersRoot;

  public:
    // How many times a local folder was resolved below a task's folder (tests).
    static int64_t localFolderResolutions() { return s_localFolderResolutions.load(); }
    // How many times a file's own names were checked in its local folder, and how many of those on the
    // main thread (tests: none).
    static int64_t fileChecks() { return s_fileChecks.load(); }
    static int64_t fileChecksOnMain() { return s_fileChecksOnMain.load(); }

  private:
    static inline std::atomic<int64_t> s_localFolderResolutions{0};
    static inline std::atomic<int64_t> s_fileChecks{0};
    static inline std::atomic<int64_t> s_fileChecksOnMain{0};
    // Side files with another id at the file's name (the device file changed between attempts, or another
    // file's download left them): the file is sent again, and just before, on the request's worker, they
    // go unless a download is at work on them (then the SDK takes the next free name).
    bool restartAfter(int64_t code, const QVFolderTaskFileEntry &entry) override;
    // The file whose next send starts over (restartAfter); null: none. Under m_localFoldersMu.
    QVNasFileInfoPtr m_startOver;
};
