// Fakes of the neighbouring services the file views use: each installs itself while it lives, records
// what it is given and answers as scripted.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>

#include "hiddenspace/logic/QVPasswordAlert.h"
#include "photos/logic/QVNasImageDownLibrary.h"
#include "players/logic/ZRMediaViewers.h"
#include "shares/logic/QVShareViewController.h"
#include "transfers/logic/QVOperateTransportManage.h"

class FakeTransportManage final : public QVOperateTransportManage {
  public:
    FakeTransportManage();
    ~FakeTransportManage() override;
    struct Request {
        QList<QVFileInfoPtr> files;
        QVFileInfoPtr target;
        QVTransferDirection direction;
    };
    QStringList calls;                        // "startAllTransportTask", "quitTransportLifeCycle", "add"
    QList<Request> added;                     // every addTransfers
    QList<QVFileInfoPtr> uploads, downloads;  // rows answers one waiting task per entry
    QString refusal;                          // nonempty: each request ends refused with these words

    void startAllTransportTask() override { calls << "startAllTransportTask"; }
    void quitTransportLifeCycle() override { calls << "quitTransportLifeCycle"; }
    // Records; the request's job ends with success on the main queue, after which
    // "QVTransportCountChangeNotification" is posted (or, with a `refusal`, refused with its words).
    QVTransferEnqueueJob *addTransfers(const QList<QVFileInfoPtr> &files, const QVFileInfoPtr &target,
                                       QVTransferDirection direction) override;
    QList<QVTaskInfoPtr> rows(int64_t type) const override;
};

// Every delete job made while it lives: on the main queue after its start, the scripted progress and its
// end (finalStatus 4: success, else a failure).
class FakeDeleteOperations final {
  public:
    struct Operation {
        QList<QVFileInfoPtr> files, folders;
        bool started = false;
    };
    FakeDeleteOperations();
    ~FakeDeleteOperations();
    int64_t finalStatus = 4;
    QList<float> progress = {1.0f};
    QList<std::shared_ptr<Operation>> operations;
};

class FakeImageDownLibrary final : public QVNasImageDownLibrary {
  public:
    FakeImageDownLibrary();
    ~FakeImageDownLibrary() override;
    QList<QVNasImageDownInfoPtr> requests;  // every accepted request, in order
    int dropped = 0;                        // requests for an address already waiting
    int closeCalls = 0;
    void insertToDownloadLibrary(const QVNasImageDownInfoPtr &info,
                                 QVNasImageDownCompletion completion) override;
    void closeRemoveAllRequest() override;                   // the waiting ones get 0, newest first
    void closeRemoveRequestsOf(const void *owner) override;  // the same for one owner's
    // Answers the waiting request of `imagePath` on the main queue (1.0 or 0 end it); false when none.
    bool answer(const QString &imagePath, float progress);
    int waitingCount() const { return static_cast<int>(m_waiting.size()); }

  private:
    void failNewestFirst(QList<QPair<QVNasImageDownInfoPtr, QVNasImageDownCompletion>> waiting);
    QList<QPair<QVNasImageDownInfoPtr, QVNasImageDownCompletion>> m_waiting;
};

// The video, music and photo windows and the photo manager, recording every call as a line
// ("movie init 0 a.mp4", "movie play 1", "movie delegate", "music init 0 a.mp3", "photo show 2",
// "photo window show", "photo window close", "copy a.jpg").
class FakeViewers final {
  public:
    FakeViewers();
    ~FakeViewers();
    QStringList events;
    QList<ZRFileModelPtr> lastModels;
    ZRMoviePlayerDelegate *movieDelegate = nullptr;
    ZRNewPhotoVCDelegate *photoDelegate = nullptr;
    std::shared_ptr<ZRNewPhotoController> lastPhotoController;

  private:
    std::unique_ptr<ZRPhotoFileManager> m_manager;
};

class FakePasswordAlerts final {
  public:
    struct Alert {
        QString messageText;
        QStringList buttons;
        bool existingPassword = false;  // one entry for the space's password (an unlock)
        QString errorText;              // the error line it opened with
    };
    FakePasswordAlerts();
    ~FakePasswordAlerts();
    // Answers in order (then 1001 and ""), on the main queue.
    QList<QPair<int64_t, QString>> answers;
    QList<Alert> shown;
};

class FakeShareWindows final {
  public:
    FakeShareWindows();
    ~FakeShareWindows();
    QList<QList<QVFileInfoPtr>> shared;  // the array of each share window
};
